/*
 * Turns lines of black-white strokes into CCITT fax bits (Modified Huffman, T.4 or T.6) and back.
 * Both directions go through a list of changing elements, the columns where the colour flips; a
 * line counts as starting white, so even elements begin black runs and odd ones white runs. A line
 * is coded by run lengths alone or against the line before it, which is why coder and decoder each
 * keep two lists, current and reference, and swap them after a finished line. Lines must therefore
 * be passed in order, and the encoder needs Finish after the last one.
 */
#include "siblings/formats/CcittRunCoder.h"

#include "framework/Errors.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ImageCodecs {

namespace {

// The code words of the run lengths, as written in the recommendation.
struct CCodeText {
	int Run;
	const char* Bits;
};

constexpr CCodeText WhiteTerminating[] = { { 0, "00110101" }, { 1, "000111" }, { 2, "0111" }, { 3, "1000" }, { 4, "1011" },
	{ 5, "1100" }, { 6, "1110" }, { 7, "1111" }, { 8, "10011" }, { 9, "10100" }, { 10, "00111" }, { 11, "01000" },
	{ 12, "001000" }, { 13, "000011" }, { 14, "110100" }, { 15, "110101" }, { 16, "101010" }, { 17, "101011" },
	{ 18, "0100111" }, { 19, "0001100" }, { 20, "0001000" }, { 21, "0010111" }, { 22, "0000011" }, { 23, "0000100" },
	{ 24, "0101000" }, { 25, "0101011" }, { 26, "0010011" }, { 27, "0100100" }, { 28, "0011000" }, { 29, "00000010" },
	{ 30, "00000011" }, { 31, "00011010" }, { 32, "00011011" }, { 33, "00010010" }, { 34, "00010011" }, { 35, "00010100" },
	{ 36, "00010101" }, { 37, "00010110" }, { 38, "00010111" }, { 39, "00101000" }, { 40, "00101001" }, { 41, "00101010" },
	{ 42, "00101011" }, { 43, "00101100" }, { 44, "00101101" }, { 45, "00000100" }, { 46, "00000101" }, { 47, "00001010" },
	{ 48, "00001011" }, { 49, "01010010" }, { 50, "01010011" }, { 51, "01010100" }, { 52, "01010101" }, { 53, "00100100" },
	{ 54, "00100101" }, { 55, "01011000" }, { 56, "01011001" }, { 57, "01011010" }, { 58, "01011011" }, { 59, "01001010" },
	{ 60, "01001011" }, { 61, "00110010" }, { 62, "00110011" }, { 63, "00110100" } };

constexpr CCodeText WhiteMakeup[] = { { 64, "11011" }, { 128, "10010" }, { 192, "010111" }, { 256, "0110111" },
	{ 320, "00110110" }, { 384, "00110111" }, { 448, "01100100" }, { 512, "01100101" }, { 576, "01101000" },
	{ 640, "01100111" }, { 704, "011001100" }, { 768, "011001101" }, { 832, "011010010" }, { 896, "011010011" },
	{ 960, "011010100" }, { 1024, "011010101" }, { 1088, "011010110" }, { 1152, "011010111" }, { 1216, "011011000" },
	{ 1280, "011011001" }, { 1344, "011011010" }, { 1408, "011011011" }, { 1472, "010011000" }, { 1536, "010011001" },
	{ 1600, "010011010" }, { 1664, "011000" }, { 1728, "010011011" } };

constexpr CCodeText BlackTerminating[] = { { 0, "0000110111" }, { 1, "010" }, { 2, "11" }, { 3, "10" }, { 4, "011" },
	{ 5, "0011" }, { 6, "0010" }, { 7, "00011" }, { 8, "000101" }, { 9, "000100" }, { 10, "0000100" }, { 11, "0000101" },
	{ 12, "0000111" }, { 13, "00000100" }, { 14, "00000111" }, { 15, "000011000" }, { 16, "0000010111" },
	{ 17, "0000011000" }, { 18, "0000001000" }, { 19, "00001100111" }, { 20, "00001101000" }, { 21, "00001101100" },
	{ 22, "00000110111" }, { 23, "00000101000" }, { 24, "00000010111" }, { 25, "00000011000" }, { 26, "000011001010" },
	{ 27, "000011001011" }, { 28, "000011001100" }, { 29, "000011001101" }, { 30, "000001101000" }, { 31, "000001101001" },
	{ 32, "000001101010" }, { 33, "000001101011" }, { 34, "000011010010" }, { 35, "000011010011" }, { 36, "000011010100" },
	{ 37, "000011010101" }, { 38, "000011010110" }, { 39, "000011010111" }, { 40, "000001101100" }, { 41, "000001101101" },
	{ 42, "000011011010" }, { 43, "000011011011" }, { 44, "000001010100" }, { 45, "000001010101" }, { 46, "000001010110" },
	{ 47, "000001010111" }, { 48, "000001100100" }, { 49, "000001100101" }, { 50, "000001010010" }, { 51, "000001010011" },
	{ 52, "000000100100" }, { 53, "000000110111" }, { 54, "000000111000" }, { 55, "000000100111" }, { 56, "000000101000" },
	{ 57, "000001011000" }, { 58, "000001011001" }, { 59, "000000101011" }, { 60, "000000101100" }, { 61, "000001011010" },
	{ 62, "000001100110" }, { 63, "000001100111" } };

constexpr CCodeText BlackMakeup[] = { { 64, "0000001111" }, { 128, "000011001000" }, { 192, "000011001001" },
	{ 256, "000001011011" }, { 320, "000000110011" }, { 384, "000000110100" }, { 448, "000000110101" },
	{ 512, "0000001101100" }, { 576, "0000001101101" }, { 640, "0000001001010" }, { 704, "0000001001011" },
	{ 768, "0000001001100" }, { 832, "0000001001101" }, { 896, "0000001110010" }, { 960, "0000001110011" },
	{ 1024, "0000001110100" }, { 1088, "0000001110101" }, { 1152, "0000001110110" }, { 1216, "0000001110111" },
	{ 1280, "0000001010010" }, { 1344, "0000001010011" }, { 1408, "0000001010100" }, { 1472, "0000001010101" },
	{ 1536, "0000001011010" }, { 1600, "0000001011011" }, { 1664, "0000001100100" }, { 1728, "0000001100101" } };

// Shared by both colours.
constexpr CCodeText ExtendedMakeup[] = { { 1792, "00000001000" }, { 1856, "00000001100" }, { 1920, "00000001101" },
	{ 1984, "000000010010" }, { 2048, "000000010011" }, { 2112, "000000010100" }, { 2176, "000000010101" },
	{ 2240, "000000010110" }, { 2304, "000000010111" }, { 2368, "000000011100" }, { 2432, "000000011101" },
	{ 2496, "000000011110" }, { 2560, "000000011111" } };

// The longest run one makeup code can carry; PutRun repeats this code for longer runs.
constexpr int MaxMakeup = 2560;

// 2-D mode codes.
enum TMode : uint8_t { M_Invalid, M_Pass, M_Horizontal, M_Vertical, M_Extension };

struct CModeText {
	TMode Mode;
	int Offset; // a1 - b1 of the vertical modes
	const char* Bits;
};

constexpr CModeText ModeCodes[] = { { M_Pass, 0, "0001" }, { M_Horizontal, 0, "001" }, { M_Vertical, 0, "1" },
	{ M_Vertical, 1, "011" }, { M_Vertical, 2, "000011" }, { M_Vertical, 3, "0000011" }, { M_Vertical, -1, "010" },
	{ M_Vertical, -2, "000010" }, { M_Vertical, -3, "0000010" }, { M_Extension, 0, "0000001" } };

// Eleven zeros and a one. None of the run or mode codes begins with eleven zeros, so DecodeLine
// can tell an EOL or fill from the start of a line.
constexpr uint32_t EolCode = 1;
constexpr int EolLength = 12;

struct CCode {
	uint32_t Bits = 0;
	int Length = 0;
};

// The length has to be kept beside the value because leading zeros vanish in it: "0111" gives Bits
// 7 and Length 4, "00111" gives Bits 7 and Length 5.
CCode ParseCode( const char* text )
{
	CCode code;
	for( ; *text != '\0'; text++ ) {
		code.Bits = code.Bits << 1 | static_cast<uint32_t>( *text - '0' );
		code.Length++;
	}
	return code;
}

// One decoding table entry: the run (or makeup length) and the code's length;
// length 0 marks bits that begin no code.
struct CRunEntry {
	uint16_t Run;
	uint8_t Length;
	// 1 when the code ends the run, 0 for a makeup code, after which another code of the same
	// colour follows.
	uint8_t Terminating;
};

struct CModeEntry {
	TMode Mode;
	int8_t Offset;
	uint8_t Length;
};

// Each lookup width must be at least the longest code of its table, or the count of free bits in
// the constructor goes negative. White needs 12 because of the extended makeup codes, black has
// codes of 13 bits of its own.
constexpr int WhiteLookupBits = 12;
constexpr int BlackLookupBits = 13;
constexpr int ModeLookupBits = 7;

// Decoding tables are indexed by the next bits of the data, so one lookup gives both the meaning
// and the length of a code.
struct CTables {
	CRunEntry White[1 << WhiteLookupBits];
	CRunEntry Black[1 << BlackLookupBits];
	CModeEntry Modes[1 << ModeLookupBits];
	// Encoding: terminating codes by run, makeup codes by run / 64 (1 .. 40).
	CCode WhiteTerm[64];
	CCode BlackTerm[64];
	CCode WhiteMake[MaxMakeup / 64 + 1];
	CCode BlackMake[MaxMakeup / 64 + 1];
	// Indexed by a1 - b1 + 3, so offsets -3 .. 3 take places 0 .. 6.
	CCode Vertical[7];
	CCode Pass;
	CCode Horizontal;

	CTables()
	{
		// Zeroing marks every entry as no code: Length is 0 and, in Modes, Mode is M_Invalid. The
		// fill below and its asserts rely on this.
		std::memset( White, 0, sizeof( White ) );
		std::memset( Black, 0, sizeof( Black ) );
		std::memset( Modes, 0, sizeof( Modes ) );
		const auto addRun = []( CRunEntry* table, int lookupBits, const CCodeText& text, bool terminating, CCode* encoding ) {
			const CCode code = ParseCode( text.Bits );
			*encoding = code;
			// A code shorter than the lookup width owns all entries that begin with it. White run
			// 2, "0111", leaves 8 free bits, so entries 0x700 to 0x7FF all hold run 2 with length
			// 4.
			const int free = lookupBits - code.Length;
			const uint32_t first = code.Bits << free;
			for( uint32_t i = 0; i < ( 1u << free ); i++ ) {
				CRunEntry& entry = table[first | i];
				// Fires when two codes overlap, that is when one is the beginning of another and
				// decoding would be ambiguous.
				TWK_ASSERT( entry.Length == 0 );
				entry = CRunEntry{ static_cast<uint16_t>( text.Run ), static_cast<uint8_t>( code.Length ),
					static_cast<uint8_t>( terminating ) };
			}
		};
		for( const CCodeText& text : WhiteTerminating ) {
			addRun( White, WhiteLookupBits, text, true, &WhiteTerm[text.Run] );
		}
		for( const CCodeText& text : BlackTerminating ) {
			addRun( Black, BlackLookupBits, text, true, &BlackTerm[text.Run] );
		}
		for( const CCodeText& text : WhiteMakeup ) {
			addRun( White, WhiteLookupBits, text, false, &WhiteMake[text.Run / 64] );
		}
		for( const CCodeText& text : BlackMakeup ) {
			addRun( Black, BlackLookupBits, text, false, &BlackMake[text.Run / 64] );
		}
		for( const CCodeText& text : ExtendedMakeup ) {
			addRun( White, WhiteLookupBits, text, false, &WhiteMake[text.Run / 64] );
			addRun( Black, BlackLookupBits, text, false, &BlackMake[text.Run / 64] );
		}
		for( const CModeText& text : ModeCodes ) {
			const CCode code = ParseCode( text.Bits );
			const int free = ModeLookupBits - code.Length;
			for( uint32_t i = 0; i < ( 1u << free ); i++ ) {
				CModeEntry& entry = Modes[code.Bits << free | i];
				TWK_ASSERT( entry.Length == 0 );
				entry = CModeEntry{ text.Mode, static_cast<int8_t>( text.Offset ), static_cast<uint8_t>( code.Length ) };
			}
			// The extension code goes only into the decoding table, where it lets DecodeLine
			// report it apart from a bad code; the encoder has no entry for it.
			switch( text.Mode ) {
				case M_Pass:
					Pass = code;
					break;
				case M_Horizontal:
					Horizontal = code;
					break;
				case M_Vertical:
					Vertical[text.Offset + 3] = code;
					break;
				default:
					break;
			}
		}
	}
};

// Built on the first call; C++ makes that initialisation run once even with several threads. The
// coder constructors call it so that the work is done before the first line.
const CTables& Tables()
{
	static const CTables tables;
	return tables;
}

// Most significant bit first reader over a byte range; reads past the end
// give zero bits, which no code is made of, so decoding there stops soon.
class CBitReader {
public:
	CBitReader( const uint8_t* data, size_t size, size_t bitPosition ) : data( data ), size( size ), next( bitPosition >> 3 )
	{
		// Reading starts at a whole byte, then the 0 to 7 bits before the wanted position are
		// dropped.
		Refill();
		Skip( static_cast<int>( bitPosition & 7 ) );
	}

	// At least 56 bits in the accumulator afterwards.
	void Refill()
	{
		// Away from the end, eight bytes are loaded at once and placed behind the held bits, but
		// only whole bytes that fit are counted. With 13 bits held, next moves by (63 - 13) >> 3 =
		// 6 bytes and count becomes 13 | 56 = 61. Bits of the next byte may already lie below the
		// counted ones; the later load ORs the same values there, so they do no harm.
		if( next + 8 <= size ) {
			uint64_t word;
			std::memcpy( &word, data + next, sizeof( word ) );
			accumulator |= __builtin_bswap64( word ) >> count;
			next += static_cast<size_t>( 63 - count ) >> 3;
			count |= 56;
		} else {
			// Near the end bytes are added singly. next keeps counting past size, so Position can
			// exceed the data length, which is how DecodeLine notices that a line used bits that
			// are not there.
			while( count < 56 ) {
				const uint64_t byte = next < size ? data[next] : 0;
				accumulator |= byte << ( 56 - count );
				next++;
				count += 8;
			}
		}
	}
	void RefillIfBelow( int bits )
	{
		if( count < bits ) {
			Refill();
		}
	}
	// bits must be 1 to 32: 0 would shift by the full 64 bits, which is undefined.
	uint32_t Peek( int bits ) const { return static_cast<uint32_t>( accumulator >> ( 64 - bits ) ); }
	void Skip( int bits )
	{
		accumulator <<= bits;
		count -= bits;
	}
	// Leading zero bits among those held (64 when all are zero).
	int LeadingZeros() const { return std::countl_zero( accumulator ); }
	int Held() const { return count; }
	// Bit offset of the first bit not yet skipped, from the start of the range.
	size_t Position() const { return next * 8 - static_cast<size_t>( count ); }

private:
	const uint8_t* data;
	size_t size;
	size_t next;
	uint64_t accumulator = 0;
	int count = 0;
};

// Appends a changing element; one equal to the last cancels it (a run of
// length 0 between them).
inline void PushChange( int32_t* changes, int& count, int32_t x )
{
	// Dropping both elements keeps the parity of those that follow. White 10, black 0, white 5
	// pushes 10, 10, 15 and leaves only 15, one white run. The list stays strictly increasing as
	// long as x never goes below the last element.
	if( count > 0 && changes[count - 1] == x ) {
		count--;
	} else {
		changes[count++] = x;
	}
}

// Decodes one run of the colour (0 white, 1 black) of at most limit pixels;
// -1 for a bad code or a run beyond the limit.
inline int DecodeRun( CBitReader& bits, int color, int limit )
{
	const CTables& tables = Tables();
	int run = 0;
	for( ;; ) {
		// Needed for every code and not once per run, as a run may be a chain of makeup codes.
		// White 70 is "11011" (64) and then "1110" (6).
		bits.RefillIfBelow( BlackLookupBits );
		const CRunEntry entry =
			color == 0 ? tables.White[bits.Peek( WhiteLookupBits )] : tables.Black[bits.Peek( BlackLookupBits )];
		// The bad code is not skipped, so the reader's position still points at it and the caller
		// can judge whether it was merely cut off by the end of the data.
		if( entry.Length == 0 ) {
			return -1;
		}
		bits.Skip( entry.Length );
		run += entry.Run;
		// Testing inside the loop also bounds a long chain of makeup codes, since each adds at
		// least 64.
		if( run > limit ) {
			return -1;
		}
		if( entry.Terminating != 0 ) {
			return run;
		}
	}
}

// Strokes of the changing elements (those at the width already dropped).
Image::CRleStroke* ChangesToStrokes( const int32_t* changes, int count, int width, bool whiteStrokes, Image::CRleStroke* output )
{
	// For width 10 and changes 3, 7 the black strokes are [3, 7) and the white ones [0, 3) and [7,
	// 10).
	int i = 0;
	int32_t start = 0;
	bool open = false;
	if( whiteStrokes ) {
		// White runs are [0, c0), [c1, c2), ...; an empty first one is dropped.
		if( count > 0 && changes[0] == 0 ) {
			i = 1;
		} else {
			open = true;
		}
	}
	for( ; i < count; i++ ) {
		if( open ) {
			*output++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( changes[i] ) };
		} else {
			start = changes[i];
		}
		open = !open;
	}
	// The last run reaches the right edge; its end is missing from the list because elements at
	// the width were dropped.
	if( open ) {
		*output++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( width ) };
	}
	*output++ = Image::RleTerminator;
	// Points just past the terminator, for which output needs room as well.
	return output;
}

// Changing elements of a stroke line, or -1 when the line is not valid for
// the width (strokes out of order or range, or no terminator within room).
int StrokesToChanges( const Image::CRleStroke* line, int width, bool whiteStrokes, int32_t* changes )
{
	int count = 0;
	// White strokes are entered as if the line were black from column 0; a stroke that starts at 0
	// cancels this element. For width 10, [0, 3) and [7, 10) give 3, 7, the same list as the black
	// stroke [3, 7).
	if( whiteStrokes ) {
		changes[count++] = 0;
	}
	int32_t lastEnd = 0;
	const int maxStrokes = Image::MaxRleLineWords( width );
	for( int k = 0;; k++ ) {
		const Image::CRleStroke stroke = line[k];
		if( Image::IsTerminator( stroke ) ) {
			break;
		}
		// The test on k stops the reading of a line without a terminator. A stroke may start
		// exactly where the last one ended; PushChange then joins the two.
		if( k >= maxStrokes || stroke.Start < lastEnd || stroke.End < stroke.Start || stroke.End > width ) {
			return -1;
		}
		if( stroke.Start == stroke.End ) {
			continue;
		}
		PushChange( changes, count, stroke.Start );
		PushChange( changes, count, stroke.End );
		lastEnd = stroke.End;
	}
	// A change at the right edge is implied; the sentinels stand for it.
	if( count > 0 && changes[count - 1] == width ) {
		count--;
	}
	return count;
}

// Ends the list with elements at the width. FindB1 may stop at the first, step to the second for
// parity, and its callers then read one more for b2, so the readers need no bounds check. The
// buffer must have four places after count.
void SetSentinels( int32_t* changes, int count, int width )
{
	for( int i = 0; i < 4; i++ ) {
		changes[count + i] = width;
	}
}

// The first changing element of the reference line right of a0 (any from 0
// on while a0 is -1) whose colour is the opposite of colour: index parity
// equals colour. index is a hint carried between calls.
inline int FindB1( const int32_t* reference, int& index, int a0, int color )
{
	// The hint may lie too far right, as the parity step can pass over an element that the next
	// call, with the other colour, needs.
	int i = index;
	while( i > 0 && reference[i - 1] > a0 ) {
		i--;
	}
	// Stops at a sentinel at the latest, provided a0 is below the width.
	while( reference[i] <= a0 ) {
		i++;
	}
	// With reference 3, 7, 12, a0 = 4 and white, the search stops at 7 (index 1), which turns to
	// white; the next element, 12, is b1.
	if( ( i & 1 ) != color ) {
		i++;
	}
	index = i;
	return i;
}

} // namespace

void ReverseBitOrder( uint8_t* data, size_t size )
{
	// Built once, on the first call; the entry for 0x16 is 0x68.
	static const auto table = [] {
		struct CTable {
			uint8_t Bytes[256];
		} result{};
		for( int i = 0; i < 256; i++ ) {
			int r = 0;
			for( int b = 0; b < 8; b++ ) {
				r |= ( ( i >> b ) & 1 ) << ( 7 - b );
			}
			result.Bytes[i] = static_cast<uint8_t>( r );
		}
		return result;
	}();
	for( size_t i = 0; i < size; i++ ) {
		data[i] = table.Bytes[data[i]];
	}
}

// Decoder

CCcittRunDecoder::CCcittRunDecoder( const CCcittCoding& coding ) : coding( coding )
{
	if( coding.Width < 1 || coding.Width > Image::MaxRleWidth ) {
		TWK_INTERNAL_ERROR( "CCITT line width out of range" );
	}
	Tables();
	// A list can hold a change at each column and one at the width; the spare places take the
	// sentinels as well.
	reference.resize( static_cast<size_t>( coding.Width ) + 8 );
	current.resize( static_cast<size_t>( coding.Width ) + 8 );
	// Leaves a usable state: with no data and isFinal set, DecodeLine returns CLR_End.
	Start( nullptr, 0, true );
}

// Only the pointer is kept, so the buffer must stay valid while lines are decoded from it.
void CCcittRunDecoder::Start( const uint8_t* newData, size_t newSize, bool isFinal )
{
	data = newData;
	size = newSize;
	final = isFinal;
	bitPosition = 0;
	lineCount = 0;
	// The first 2-D line is coded against an imaginary all-white line.
	SetSentinels( reference.data(), 0, coding.Width );
	errorText = "";
}

// Goes on after CLR_NeedData with the reference line kept. Only the bit offset within a byte
// survives, so newData must begin with the byte that holds the first undecoded bit: from position
// 43, bit 3 of old byte 5, decoding resumes at bit 3 of the new data.
void CCcittRunDecoder::Continue( const uint8_t* newData, size_t newSize, bool isFinal )
{
	data = newData;
	size = newSize;
	final = isFinal;
	bitPosition &= 7;
}

// The position and the reference line change only when a whole line succeeded. After CLR_NeedData
// the same line is thus decoded again from its start, and output holds strokes only for CLR_Line.
TCcittLineResult CCcittRunDecoder::DecodeLine( Image::CRleStroke* output )
{
	const int width = coding.Width;
	const size_t totalBits = size * 8;
	size_t lineStart = bitPosition;
	if( coding.Scheme == CS_ModifiedHuffman ) {
		// Modified Huffman lines start on a byte boundary, so position 13 becomes 16.
		lineStart = ( lineStart + 7 ) & ~size_t{ 7 };
	}
	// An incomplete code near the end of data that may still grow.
	const auto runsOut = [&]( size_t position, int reach ) { return !final && position + static_cast<size_t>( reach ) > totalBits; };
	const auto fail = [&]( const char* text ) {
		errorText = text;
		return CLR_Error;
	};

	CBitReader bits( data, size, lineStart );
	// Fill bits, EOLs and the end of the data before the line.
	bool twoD = coding.Scheme == CS_T6;
	bits.Refill();
	if( bits.LeadingZeros() >= 11 ) {
		for( ;; ) {
			bits.Refill();
			const int zeros = bits.LeadingZeros();
			if( bits.Position() >= totalBits ) {
				break;
			}
			// The one bit that ends the zeros counts only if it lies among the held bits;
			// otherwise they are all zero and are dropped, so that fill of any length is passed
			// over.
			if( zeros < bits.Held() ) {
				bits.Skip( zeros );
				break;
			}
			bits.Skip( bits.Held() );
		}
		if( bits.Position() >= totalBits ) {
			// The zeros may be the beginning of fill or an EOL that continues in the next piece.
			if( !final ) {
				return CLR_NeedData;
			}
			return CLR_End;
		}
		const size_t zerosEnd = bits.Position();
		if( zerosEnd - lineStart < 11 ) {
			return fail( "bad code at the start of a line" );
		}
		// An EOL: the end of the data except before a T.4 line.
		bits.Skip( 1 );
		// T.6 and Modified Huffman lines carry no EOL, so one here closes the data.
		if( coding.Scheme != CS_T4 ) {
			return CLR_End;
		}
		bits.Refill();
		if( coding.TwoDimensional ) {
			// The tag bit after an EOL is 1 for a line coded by runs and 0 for one coded against
			// the reference line.
			twoD = bits.Peek( 1 ) == 0;
			bits.Skip( 1 );
		}
		// A second EOL straight after the first ends T.4 data. When more data may come, the zeros
		// could be just the reader's padding, hence the check below.
		if( bits.LeadingZeros() >= 11 ) {
			if( runsOut( bits.Position(), EolLength ) ) {
				return CLR_NeedData;
			}
			return CLR_End;
		}
	} else if( coding.Scheme == CS_T4 && coding.TwoDimensional ) {
		// A 2-D T.4 line without its EOL still carries its tag bit.
		twoD = bits.Peek( 1 ) == 0;
		bits.Skip( 1 );
	}

	int32_t* changes = current.data();
	int count = 0;
	if( !twoD ) {
		int position = 0;
		int color = 0;
		// Runs alternate from white until the line is full; a line that starts black has a white
		// run of 0 first. Runs 0, 3, 7 at width 10 push 0, 3, 10.
		while( position < width ) {
			const int run = DecodeRun( bits, color, width - position );
			if( run < 0 ) {
				if( runsOut( bits.Position(), BlackLookupBits ) ) {
					return CLR_NeedData;
				}
				return fail( "bad run code" );
			}
			position += run;
			PushChange( changes, count, position );
			color ^= 1;
		}
	} else {
		const CTables& tables = Tables();
		const int32_t* ref = reference.data();
		// Stands before the first pixel, so that a change of the reference line at column 0 can
		// still be b1.
		int a0 = -1;
		int color = 0;
		int index = 0;
		while( a0 < width ) {
			bits.RefillIfBelow( ModeLookupBits );
			const CModeEntry mode = tables.Modes[bits.Peek( ModeLookupBits )];
			if( mode.Mode == M_Invalid || mode.Mode == M_Extension ) {
				if( runsOut( bits.Position(), EolLength ) ) {
					return CLR_NeedData;
				}
				return fail( mode.Mode == M_Extension ? "uncompressed mode is not supported" : "bad mode code" );
			}
			bits.Skip( mode.Length );
			const int b1Index = FindB1( ref, index, a0, color );
			if( mode.Mode == M_Vertical ) {
				const int a1 = ref[b1Index] + mode.Offset;
				// a1 may equal a0: that is a run of length 0, which PushChange cancels. Going left
				// of a0 would break the rising order of the list.
				if( a1 < 0 || a1 < a0 || a1 > width ) {
					return fail( "vertical mode outside the line" );
				}
				PushChange( changes, count, a1 );
				a0 = a1;
				color ^= 1;
			} else if( mode.Mode == M_Pass ) {
				// The colour stays and no change is stored: the run simply continues to below b2.
				a0 = ref[b1Index + 1];
			} else {
				// At the start of the line a0 is -1, but the first run is counted from column 0.
				const int start = std::max( a0, 0 );
				const int run1 = DecodeRun( bits, color, width - start );
				// A failed first run makes the second -1 too, so one test covers both. Two runs
				// bring the colour back, so color is left alone.
				const int run2 = run1 < 0 ? -1 : DecodeRun( bits, color ^ 1, width - start - run1 );
				if( run2 < 0 ) {
					if( runsOut( bits.Position(), BlackLookupBits ) ) {
						return CLR_NeedData;
					}
					return fail( "bad run code" );
				}
				PushChange( changes, count, start + run1 );
				PushChange( changes, count, start + run1 + run2 );
				a0 = start + run1 + run2;
			}
		}
	}
	// Padding zeros can complete a code that was cut off, so a full line still has to be checked
	// against the real end.
	if( bits.Position() > totalBits ) {
		if( !final ) {
			return CLR_NeedData;
		}
		return fail( "the data end inside a line" );
	}
	if( count > 0 && changes[count - 1] == width ) {
		count--;
	}
	ChangesToStrokes( changes, count, width, coding.WhiteStrokes, output );
	// Makes the list fit to serve as reference for the next line; the swap exchanges the buffers
	// without copying.
	SetSentinels( changes, count, width );
	current.swap( reference );
	bitPosition = bits.Position();
	lineCount++;
	return CLR_Line;
}

// Encoder

CCcittRunEncoder::CCcittRunEncoder( const CCcittCoding& coding ) : coding( coding )
{
	// K is a divisor in EncodeLine, so 0 has to be refused here.
	if( coding.Width < 1 || coding.Width > Image::MaxRleWidth || coding.K < 1 ) {
		TWK_INTERNAL_ERROR( "CCITT coding out of range" );
	}
	Tables();
	reference.resize( static_cast<size_t>( coding.Width ) + 8 );
	current.resize( static_cast<size_t>( coding.Width ) + 8 );
	SetSentinels( reference.data(), 0, coding.Width );
}

// code must have no bits above length, or it would damage bits already queued. Fewer than 32 bits
// are pending between calls and the longest code has 13, so the new ones fit the accumulator; bits
// already written drop out in the cast to 32 bits.
void CCcittRunEncoder::Put( uint32_t code, int length )
{
	accumulator = accumulator << length | code;
	pendingBits += length;
	if( pendingBits >= 32 ) {
		pendingBits -= 32;
		const uint32_t word = static_cast<uint32_t>( accumulator >> pendingBits );
		const uint8_t out[4] = { static_cast<uint8_t>( word >> 24 ), static_cast<uint8_t>( word >> 16 ),
			static_cast<uint8_t>( word >> 8 ), static_cast<uint8_t>( word ) };
		bytes.insert( bytes.end(), out, out + 4 );
	}
}

// Up to 7 bits stay pending, so that the next line can begin within the same byte.
void CCcittRunEncoder::FlushBytes()
{
	while( pendingBits >= 8 ) {
		pendingBits -= 8;
		bytes.push_back( static_cast<uint8_t>( accumulator >> pendingBits ) );
	}
}

void CCcittRunEncoder::PutRun( int color, int run )
{
	const CTables& tables = Tables();
	const CCode* make = color == 0 ? tables.WhiteMake : tables.BlackMake;
	// A run of 5200 becomes 2560, 2560, 64 and the terminating code 16. Exactly 2560 skips the
	// loop and becomes makeup 2560 and terminating 0, as a run must end with a terminating code.
	while( run > MaxMakeup ) {
		Put( make[MaxMakeup / 64].Bits, make[MaxMakeup / 64].Length );
		run -= MaxMakeup;
	}
	if( run >= 64 ) {
		Put( make[run / 64].Bits, make[run / 64].Length );
		run &= 63;
	}
	const CCode& term = color == 0 ? tables.WhiteTerm[run] : tables.BlackTerm[run];
	Put( term.Bits, term.Length );
}

void CCcittRunEncoder::PutEol()
{
	if( coding.ByteAlignedEol ) {
		// Zeros are put before the EOL so that its one bit ends a byte: with 3 bits pending, 3 +
		// 12 = 15, so one zero is added. Whole bytes already written do not alter the remainder.
		const int used = static_cast<int>( ( static_cast<unsigned>( pendingBits ) + EolLength ) & 7 );
		if( used != 0 ) {
			Put( 0, 8 - used );
		}
	}
	Put( EolCode, EolLength );
}

void CCcittRunEncoder::Encode1D( int count )
{
	const int32_t* changes = current.data();
	int previous = 0;
	// Parity of the index is the colour of the run that ends at the element. A change at column 0
	// gives the white run of 0 that a line starting black needs.
	for( int i = 0; i < count; i++ ) {
		PutRun( i & 1, changes[i] - previous );
		previous = changes[i];
	}
	// The run to the right edge has no element of its own. An all-white line of 1728 is this run
	// alone.
	PutRun( count & 1, coding.Width - previous );
}

void CCcittRunEncoder::Encode2D()
{
	const CTables& tables = Tables();
	const int width = coding.Width;
	const int32_t* cur = current.data();
	const int32_t* ref = reference.data();
	int a0 = -1;
	int color = 0;
	int next = 0;  // index of a1 in the coding line
	int index = 0; // hint for b1
	while( a0 < width ) {
		// Once the changes are used up this reads a sentinel, so the right edge is coded like any
		// other change and the loop ends there.
		const int a1 = cur[next];
		const int b1Index = FindB1( ref, index, a0, color );
		const int b1 = ref[b1Index];
		const int b2 = ref[b1Index + 1];
		// The reference run b1 .. b2 ends before the next change here, so it has no counterpart in
		// this line and is passed over.
		if( b2 < a1 ) {
			Put( tables.Pass.Bits, tables.Pass.Length );
			a0 = b2;
		} else if( a1 - b1 >= -3 && a1 - b1 <= 3 ) {
			const CCode& code = tables.Vertical[a1 - b1 + 3];
			Put( code.Bits, code.Length );
			a0 = a1;
			color ^= 1;
			next++;
		} else {
			// May be a sentinel, when the second run goes to the right edge.
			const int a2 = cur[next + 1];
			const int start = std::max( a0, 0 );
			Put( tables.Horizontal.Bits, tables.Horizontal.Length );
			PutRun( color, a1 - start );
			PutRun( color ^ 1, a2 - a1 );
			a0 = a2;
			next += 2;
		}
	}
}

bool CCcittRunEncoder::EncodeLine( const Image::CRleStroke* line )
{
	const int count = StrokesToChanges( line, coding.Width, coding.WhiteStrokes, current.data() );
	// A bad line is refused before any bit is written, and the reference line and lineCount stay
	// as they were.
	if( count < 0 ) {
		return false;
	}
	SetSentinels( current.data(), count, coding.Width );
	bool twoD = coding.Scheme == CS_T6;
	if( coding.Scheme == CS_T4 ) {
		PutEol();
		if( coding.TwoDimensional ) {
			twoD = lineCount % coding.K != 0;
			Put( twoD ? 0 : 1, 1 );
		}
	}
	if( twoD ) {
		Encode2D();
	} else {
		Encode1D( count );
	}
	// Matches the decoder, which rounds the start of a Modified Huffman line up to a byte.
	if( coding.Scheme == CS_ModifiedHuffman && ( pendingBits & 7 ) != 0 ) {
		Put( 0, 8 - ( pendingBits & 7 ) );
	}
	current.swap( reference );
	lineCount++;
	FlushBytes();
	return true;
}

void CCcittRunEncoder::Finish()
{
	// Two EOLs in a row close T.6 data; the decoder stops at the first.
	if( coding.Scheme == CS_T6 ) {
		Put( EolCode, EolLength );
		Put( EolCode, EolLength );
	}
	// The last byte is filled with zeros, as FlushBytes writes whole bytes only.
	if( ( pendingBits & 7 ) != 0 ) {
		Put( 0, 8 - ( pendingBits & 7 ) );
	}
	FlushBytes();
}

} // namespace ImageCodecs
