// The run-length line primitives: the listed edge cases, and agreement with a
// plain one-byte-a-pixel reference on seeded random lines of widths 1 to 32766.
#include "image/model/RleLine.h"
#include "image/model/RleLineVector.h"
#include "tests/model/RleReference.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace RleReference;
using Image::CRleStroke;

namespace {

// Checks the primitives that combine, mirror, cut, count, validate and pack black strokes held as
// half-open [Start, End) pairs closed by a terminator word. Tables of fixed cases come first;
// after them random pixels are encoded, passed through a primitive and compared with the same work
// done pixel by pixel and encoded again. Output lands in a COutput, whose Take checks the write
// limits and returns the line with its terminator, so equality covers the terminator too. A result
// must therefore have the very strokes that Encode gives, not merely cover the same pixels.
// RleLineLevelTest repeats the binary operations with the instruction level set in SetUp and
// restored in TearDown.
constexpr uint32_t SentinelWord = 0xA5A5A5A5u;

// Output room of a given bound filled and followed by sentinel words; Take
// checks that the primitive stayed within the bound (or, resultOnly, wrote
// nothing past its result) and ended with a terminator.
class COutput {
public:
	// The four words beyond the bound belong to the vector, so a small overrun changes a sentinel
	// that Take can report instead of damaging other memory.
	explicit COutput( size_t bound ) : bound( bound ), words( bound + 4, Image::StrokeFromWord( SentinelWord ) ) {}
	CRleStroke* Data() { return words.data(); }
	// The end pointer is what the primitive returned, one past the terminator it wrote. With a
	// bound of 6 and a result of 4 words, resultOnly checks words 4 to 9, otherwise only words 6
	// to 9, which leaves the primitive free to use words 4 and 5 as scratch.
	CLine Take( const CRleStroke* end, bool resultOnly = false )
	{
		const size_t used = static_cast<size_t>( end - words.data() );
		EXPECT_GE( used, 1u );
		EXPECT_LE( used, bound );
		for( size_t i = resultOnly ? used : bound; i < words.size(); i++ ) {
			EXPECT_EQ( Image::StrokeWord( words[i] ), SentinelWord ) << "written past the " << ( resultOnly ? "result" : "bound" ) << " at word " << i;
		}
		// The expectations above do not stop the function, so used is tested again here before it
		// serves as an index.
		EXPECT_TRUE( used >= 1 && Image::IsTerminator( words[used - 1] ) );
		return CLine( words.begin(), words.begin() + static_cast<std::ptrdiff_t>( used ) );
	}

private:
	size_t bound;
	std::vector<CRleStroke> words;
};

// Prints strokes as half-open intervals and each terminator as a bar: { 0, 5 }, { 7, 9 } becomes
// "[0,5)[7,9)|".
std::string Text( const CLine& line )
{
	std::string text;
	for( const CRleStroke& s : line ) {
		text += Image::IsTerminator( s ) ? std::string( "|" ) : "[" + std::to_string( s.Start ) + "," + std::to_string( s.End ) + ")";
	}
	return text;
}

// On a mismatch the arguments are evaluated a second time for the message, so an expression passed
// here must give the same line when run twice. That is why the in-place mirror calls are made
// outside the macro.
#define EXPECT_LINE( actual, expected ) EXPECT_TRUE( ( actual ) == ( expected ) ) << Text( actual ) << " != " << Text( expected )

using TBinary = CRleStroke* ( * )( const CRleStroke*, const CRleStroke*, CRleStroke* );

// Both sizes include a terminator and the result needs just one, hence the minus one: lines of 2
// and 3 strokes have 3 and 4 words and get room for 6. Take runs with resultOnly, so this form may
// not touch even the unused part of that room.
CLine Binary( TBinary operation, const CLine& a, const CLine& b )
{
	COutput output( a.size() + b.size() - 1 );
	return output.Take( operation( a.data(), b.data(), output.Data() ), true );
}

// ---------------------------------------------------------------------------
// Edge cases.

struct CBinaryCase {
	const char* name;
	TBinary operation;
	CLine a;
	CLine b;
	CLine expected;
};

TEST( RleLineTest, BinaryOperationsGiveTheListedResults )
{
	const CBinaryCase cases[] = {
		{ "and with empty", Image::IntersectRleLines, Line( { { 0, 5 }, { 7, 9 } } ), Line( {} ), Line( {} ) },
		{ "and of touching", Image::IntersectRleLines, Line( { { 0, 5 } } ), Line( { { 5, 10 } } ), Line( {} ) },
		{ "and of nested", Image::IntersectRleLines, Line( { { 0, 10 } } ), Line( { { 3, 4 } } ), Line( { { 3, 4 } } ) },
		{ "and of equal ends", Image::IntersectRleLines, Line( { { 0, 4 }, { 6, 9 } } ), Line( { { 2, 4 }, { 5, 9 } } ),
			Line( { { 2, 4 }, { 6, 9 } } ) },
		{ "or of touching", Image::UniteRleLines, Line( { { 0, 5 } } ), Line( { { 5, 10 } } ), Line( { { 0, 10 } } ) },
		{ "or with a gap", Image::UniteRleLines, Line( { { 0, 5 } } ), Line( { { 6, 10 } } ), Line( { { 0, 5 }, { 6, 10 } } ) },
		{ "or bridging", Image::UniteRleLines, Line( { { 0, 2 }, { 4, 6 }, { 8, 9 } } ), Line( { { 1, 4 }, { 6, 8 } } ),
			Line( { { 0, 9 } } ) },
		{ "or of empties", Image::UniteRleLines, Line( {} ), Line( {} ), Line( {} ) },
		{ "xor of equal", Image::XorRleLines, Line( { { 1, 3 }, { 5, 8 } } ), Line( { { 1, 3 }, { 5, 8 } } ), Line( {} ) },
		{ "xor overlapping", Image::XorRleLines, Line( { { 0, 10 } } ), Line( { { 5, 15 } } ), Line( { { 0, 5 }, { 10, 15 } } ) },
		{ "xor of touching", Image::XorRleLines, Line( { { 0, 5 } } ), Line( { { 5, 10 } } ), Line( { { 0, 10 } } ) },
	};
	// Intersection, union and exclusive or do not depend on the order of their operands, so each
	// case also runs with the lines swapped.
	for( const CBinaryCase& c : cases ) {
		SCOPED_TRACE( c.name );
		EXPECT_LINE( Binary( c.operation, c.a, c.b ), c.expected );
		EXPECT_LINE( Binary( c.operation, c.b, c.a ), c.expected );
	}
	// Subtraction depends on the order and gets its own table, run one way only. In "minus holes",
	// [3,12) shortens [0,5) to [0,3) and moves the start of [10,20) to 12; [15,16) then splits the
	// rest, and [19,30) ends it at 19.
	const CBinaryCase differences[] = {
		{ "minus touching", Image::SubtractRleLines, Line( { { 0, 5 } } ), Line( { { 5, 10 } } ), Line( { { 0, 5 } } ) },
		{ "minus empty", Image::SubtractRleLines, Line( { { 0, 5 } } ), Line( {} ), Line( { { 0, 5 } } ) },
		{ "empty minus", Image::SubtractRleLines, Line( {} ), Line( { { 0, 5 } } ), Line( {} ) },
		{ "minus itself", Image::SubtractRleLines, Line( { { 1, 3 }, { 5, 8 } } ), Line( { { 1, 3 }, { 5, 8 } } ), Line( {} ) },
		{ "minus holes", Image::SubtractRleLines, Line( { { 0, 5 }, { 10, 20 } } ), Line( { { 3, 12 }, { 15, 16 }, { 19, 30 } } ),
			Line( { { 0, 3 }, { 12, 15 }, { 16, 19 } } ) },
		{ "minus from the first pixel", Image::SubtractRleLines, Line( { { 0, 9 } } ), Line( { { 0, 2 }, { 4, 5 } } ),
			Line( { { 2, 4 }, { 5, 9 } } ) },
	};
	for( const CBinaryCase& c : differences ) {
		SCOPED_TRACE( c.name );
		EXPECT_LINE( Binary( c.operation, c.a, c.b ), c.expected );
	}
}

// A stroke [s, e) becomes [width - e, width - s) and the order of strokes reverses: at width 10,
// [2,4) turns into [6,8) and, coming from the left, ends up last.
TEST( RleLineTest, MirrorTurnsStrokesAroundTheWidth )
{
	const struct {
		CLine line;
		CLine expected;
	} cases[] = {
		{ Line( { { 0, 1 } } ), Line( { { 9, 10 } } ) },
		{ Line( { { 2, 4 }, { 6, 7 } } ), Line( { { 3, 4 }, { 6, 8 } } ) },
		{ Line( { { 0, 2 }, { 4, 5 }, { 7, 10 } } ), Line( { { 0, 3 }, { 5, 6 }, { 8, 10 } } ) },
		{ Line( {} ), Line( {} ) },
	};
	for( const auto& c : cases ) {
		COutput output( c.line.size() );
		const CLine mirrored = output.Take( Image::MirrorRleLine( c.line.data(), output.Data(), 10 ) );
		EXPECT_LINE( mirrored, c.expected );
		// In place, and back again.
		CLine inPlace = c.expected;
		// Source and destination are the same buffer here, so the primitive must not overwrite a
		// stroke it has yet to read. The returned pointer is one past the terminator.
		EXPECT_EQ( Image::MirrorRleLine( inPlace.data(), inPlace.data(), 10 ), inPlace.data() + inPlace.size() );
		EXPECT_LINE( inPlace, c.line );
	}
}

// Strokes are clipped to [left, right) first and then moved by shift. With window 4 to 16 and
// shift -4, [2,5) is clipped to [4,5) and lands on [0,1), while [15,18) becomes [15,16) and lands
// on [11,12).
TEST( RleLineTest, CutKeepsTheWindowAndShiftsIt )
{
	const struct {
		CLine line;
		int left, right, shift;
		CLine expected;
	} cases[] = {
		{ Line( { { 0, 100 } } ), 10, 20, -10, Line( { { 0, 10 } } ) },
		{ Line( { { 0, 100 } } ), 30, 30, 0, Line( {} ) },
		{ Line( { { 2, 5 }, { 8, 12 }, { 15, 18 } } ), 4, 16, -4, Line( { { 0, 1 }, { 4, 8 }, { 11, 12 } } ) },
		{ Line( { { 2, 5 }, { 8, 12 } } ), 5, 8, 0, Line( {} ) },
		{ Line( { { 2, 5 }, { 8, 12 } } ), 0, 12, 100, Line( { { 102, 105 }, { 108, 112 } } ) },
		{ Line( { { 0, 32766 } } ), 0, 32766, 0, Line( { { 0, 32766 } } ) },
	};
	for( const auto& c : cases ) {
		COutput output( c.line.size() );
		EXPECT_LINE( output.Take( Image::CutRleLine( c.line.data(), c.left, c.right, output.Data(), c.shift ) ), c.expected );
	}
}

// Lines back to back in one buffer.
CLine Concatenate( const std::vector<CLine>& lines )
{
	CLine all;
	for( const CLine& line : lines ) {
		all.insert( all.end(), line.begin(), line.end() );
	}
	return all;
}

TEST( RleLineTest, ColumnRunsCountVerticalRuns )
{
	// Column 0 black in lines 0, 1 and 3; column 1 in every line; column 2 never.
	const CLine lines = Concatenate( { Line( { { 0, 2 } } ), Line( { { 0, 2 } } ), Line( { { 1, 2 } } ), Line( { { 0, 2 } } ) } );
	// The preset 77 shows whether a count was really written, above all the zero of column 2. The
	// buffer has one entry more than the width, and that entry is not compared.
	std::vector<int32_t> counts( 4, 77 );
	Image::CountColumnRuns( lines.data(), counts.data(), 3, 4 );
	EXPECT_EQ( counts[0], 2 );
	EXPECT_EQ( counts[1], 1 );
	EXPECT_EQ( counts[2], 0 );

	std::fill( counts.begin(), counts.end(), 77 );
	// With no lines the counts must still be set to zero, not left at their old values.
	Image::CountColumnRuns( lines.data(), counts.data(), 3, 0 );
	EXPECT_EQ( std::vector<int32_t>( counts.begin(), counts.begin() + 3 ), std::vector<int32_t>( 3, 0 ) );
}

TEST( RleLineTest, CheckRefusesEveryBrokenInvariant )
{
	// The two bad line counts come with an empty vector, so they must be refused before any word
	// is read. "half a terminator" has only one word, so the check must refuse it there and not
	// look for a next one.
	const struct {
		const char* name;
		CLine lines;
		int width;
		int lineCount;
		bool valid;
	} cases[] = {
		{ "widest", Line( { { 0, 32766 } } ), 32766, 1, true },
		{ "too wide", Line( { { 0, 3 } } ), 32767, 1, false },
		{ "no width", Line( {} ), 0, 1, false },
		{ "no lines", CLine(), 10, 0, true },
		{ "too many lines", CLine(), 10, 32767, false },
		{ "negative line count", CLine(), 10, -1, false },
		{ "touching strokes", Line( { { 0, 5 }, { 5, 8 } } ), 10, 1, false },
		{ "empty stroke", Line( { { 3, 3 } } ), 10, 1, false },
		{ "reversed stroke", Line( { { 4, 3 } } ), 10, 1, false },
		{ "end above width", Line( { { 3, 11 } } ), 10, 1, false },
		{ "negative start", Line( { { -1, 3 } } ), 10, 1, false },
		{ "unsorted", Line( { { 5, 7 }, { 1, 3 } } ), 10, 1, false },
		{ "end at width", Line( { { 0, 1 }, { 9, 10 } } ), 10, 1, true },
		{ "fault in second line", Concatenate( { Line( { { 0, 1 } } ), Line( { { 2, 2 } } ) } ), 10, 2, false },
		{ "half a terminator", CLine{ { 0x7FFF, 0 } }, 10, 1, false },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( Image::CheckRleLines( c.lines.data(), c.width, c.lineCount ), c.valid ) << c.name;
	}
}

// The leftmost pixel is the highest bit of the first byte: one black pixel at width 8 gives 0x80
// when black is one and 0x7F when it is zero. Padding counts as white, so the second byte is 0x00
// or 0xFF to match.
TEST( RleLineTest, PackedBitsPadTo16BitsAndFollowThePolarity )
{
	EXPECT_EQ( Image::PackedBitRowSize( 1 ), 2 );
	EXPECT_EQ( Image::PackedBitRowSize( 16 ), 2 );
	EXPECT_EQ( Image::PackedBitRowSize( 17 ), 4 );
	const CLine empty = Line( {} );
	const CLine first = Line( { { 0, 1 } } );
	const struct {
		const CLine* line;
		int width;
		bool blackIsOne;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{ &empty, 17, false, { 0xFF, 0xFF, 0xFF, 0xFF } },
		{ &empty, 17, true, { 0, 0, 0, 0 } },
		{ &first, 8, false, { 0x7F, 0xFF } },
		{ &first, 8, true, { 0x80, 0x00 } },
	};
	for( const auto& c : cases ) {
		std::vector<uint8_t> bytes( c.bytes.size() + 2, 0x5A );
		// The return value points past the line's terminator, which is where the next line starts
		// when lines lie back to back.
		EXPECT_EQ( Image::RleLineToPackedBits( c.line->data(), bytes.data(), c.width, c.blackIsOne ), c.line->data() + c.line->size() );
		EXPECT_EQ( std::vector<uint8_t>( bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>( c.bytes.size() ) ), c.bytes );
		EXPECT_EQ( bytes[c.bytes.size()], 0x5A );
	}
}

// Valid lines whose last terminator is the last word before an unreadable
// page: validation stops at each terminator and never touches the page.
TEST( RleLineTest, CheckReadsNothingPastTheLastTerminatorOrTheGivenWords )
{
	const size_t page = static_cast<size_t>( sysconf( _SC_PAGESIZE ) );
	void* memory = mmap( nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 );
	ASSERT_NE( memory, MAP_FAILED );
	ASSERT_EQ( mprotect( static_cast<char*>( memory ) + page, page, PROT_NONE ), 0 );
	auto* pageEnd = reinterpret_cast<CRleStroke*>( static_cast<char*>( memory ) + page );

	const CLine lines = Concatenate( { Line( { { 0, 3 }, { 5, 9 } } ), Line( {} ), Line( { { 9, 10 } } ) } );
	// Placing the words against the page boundary turns a read of even one word too many into a
	// memory fault, so such an error ends the test program and is not reported as a failed
	// expectation.
	CRleStroke* start = pageEnd - lines.size();
	std::copy( lines.begin(), lines.end(), start );
	EXPECT_TRUE( Image::CheckRleLines( start, 10, 3 ) );
	// A fourth line would lie past the words the caller owns.
	EXPECT_FALSE( Image::CheckRleLines( start, 10, 4, lines.size() ) );
	// A line that never ends within its words.
	const size_t count = 64;
	CRleStroke* endless = pageEnd - count;
	// Strokes [0,1), [2,3) and so on up to [126,127) are sorted, apart and well inside the width,
	// so running out of words is the only reason left to refuse the line.
	for( size_t i = 0; i < count; i++ ) {
		endless[i] = { static_cast<int16_t>( 2 * i ), static_cast<int16_t>( 2 * i + 1 ) };
	}
	EXPECT_FALSE( Image::CheckRleLines( endless, 32766, 1, count ) );
	munmap( memory, 2 * page );
}

// ---------------------------------------------------------------------------
// Agreement with the reference model, one seeded property per primitive.

using TProperty = std::function<void( std::mt19937&, int width )>;

struct CPropertyCase {
	const char* name;
	int trials;
	TProperty check;
};

// Reversing the pixels is the reference for mirroring. The separate-output result is taken before
// line itself is mirrored in place, because that call overwrites the input.
void MirrorProperty( std::mt19937& random, int width )
{
	const CBits bits = RandomBits( random, width );
	CLine line = Encode( bits );
	COutput output( line.size() );
	const CLine mirrored = output.Take( Image::MirrorRleLine( line.data(), output.Data(), static_cast<int16_t>( width ) ) );
	EXPECT_LINE( mirrored, Encode( CBits( bits.rbegin(), bits.rend() ) ) );
	Image::MirrorRleLine( line.data(), line.data(), static_cast<int16_t>( width ) );
	EXPECT_LINE( line, mirrored );
}

void CutProperty( std::mt19937& random, int width )
{
	const CBits bits = RandomBits( random, width );
	const CLine line = Encode( bits );
	// Both edges range from 0 to width inclusive, so empty windows and windows over the full line
	// occur.
	int left = static_cast<int>( random() % static_cast<unsigned>( width + 1 ) );
	int right = static_cast<int>( random() % static_cast<unsigned>( width + 1 ) );
	if( left > right ) {
		std::swap( left, right );
	}
	// Any shift that keeps the window within 0 to 32766.
	const int shift = -left + static_cast<int>( random() % static_cast<unsigned>( Image::MaxRleWidth - ( right - left ) + 1 ) );
	// The window now ends at right + shift. The extra white pixel keeps the array from being empty
	// when that sum is 0, and adds no stroke.
	CBits expected( static_cast<size_t>( right + shift + 1 ), 0 );
	for( int x = left; x < right; x++ ) {
		expected[x + shift] = bits[x];
	}
	COutput output( line.size() );
	EXPECT_LINE( output.Take( Image::CutRleLine( line.data(), left, right, output.Data(), shift ) ), Encode( expected ) );
}

// Takes 0 to 8 lines, so the case without lines comes up here as well. The preset -5 can never be
// a valid count, so a column left unwritten fails.
void ColumnRunsProperty( std::mt19937& random, int width )
{
	const int lineCount = static_cast<int>( random() % 9 );
	std::vector<CBits> rows;
	std::vector<CLine> lines;
	for( int y = 0; y < lineCount; y++ ) {
		rows.push_back( RandomBits( random, width ) );
		lines.push_back( Encode( rows.back() ) );
	}
	const CLine all = Concatenate( lines );
	std::vector<int32_t> counts( static_cast<size_t>( width ) + 1, -5 );
	Image::CountColumnRuns( all.data(), counts.data(), width, lineCount );
	for( int x = 0; x < width; x++ ) {
		int runs = 0;
		for( int y = 0; y < lineCount; y++ ) {
			// A run is counted at its top pixel: black here, and either in the first line or below
			// a white pixel.
			runs += rows[y][x] != 0 && ( y == 0 || rows[y - 1][x] == 0 );
		}
		ASSERT_EQ( counts[x], runs ) << "column " << x;
	}
}

// Valid lines pass; a line with one word disturbed passes exactly when its
// strokes lie within the width and re-encode to themselves.
void CheckProperty( std::mt19937& random, int width )
{
	std::vector<CLine> lines;
	const int lineCount = 1 + static_cast<int>( random() % 4 );
	for( int y = 0; y < lineCount; y++ ) {
		lines.push_back( Encode( RandomBits( random, width ) ) );
	}
	CLine all = Concatenate( lines );
	EXPECT_TRUE( Image::CheckRleLines( all.data(), width, lineCount, all.size() ) );

	// The chosen word may be the terminator, and a delta of 0 leaves the line as it was, so both
	// outcomes occur. The reference into lines matters: the change must show when the lines are
	// joined again below.
	const size_t victim = random() % lines.size();
	CLine& line = lines[victim];
	const size_t word = random() % line.size();
	CRleStroke& stroke = line[word];
	const int delta = static_cast<int>( random() % 5 ) - 2;
	if( random() % 2 == 0 ) {
		stroke.Start = static_cast<int16_t>( stroke.Start + delta );
	} else {
		stroke.End = static_cast<int16_t>( stroke.End + delta );
	}
	// The range test comes first because the && below then keeps Decode away from strokes outside
	// the width and from a line without its terminator.
	bool expected = true;
	for( size_t i = 0; i + 1 < line.size(); i++ ) {
		expected = expected && line[i].Start >= 0 && line[i].Start < line[i].End && line[i].End <= width;
	}
	// Re-encoding finds what the range test cannot: strokes that touch, overlap or are out of
	// order. If [0,3), [5,9) is changed to [0,5), [5,9), each stroke is in range, but the pixels
	// encode to [0,9) and the lines differ.
	expected = expected && Image::IsTerminator( line.back() ) && Encode( Decode( line.data(), width ) ) == line;
	all = Concatenate( lines );
	// The word count is passed because a damaged terminator may leave the last line without an
	// end.
	EXPECT_EQ( Image::CheckRleLines( all.data(), width, lineCount, all.size() ), expected ) << Text( line );
}

void PackedBitsProperty( std::mt19937& random, int width )
{
	const CBits bits = RandomBits( random, width );
	const CLine line = Encode( bits );
	const bool blackIsOne = random() % 2 == 0;
	const size_t size = static_cast<size_t>( Image::PackedBitRowSize( width ) );
	std::vector<uint8_t> expected( size, 0 );
	// Runs over the whole padded row, with pixels past the width taken as white. A bit is set when
	// one is the value for that pixel's colour, so padding bits are ones when black is zero.
	for( size_t x = 0; x < size * 8; x++ ) {
		const bool black = x < bits.size() && bits[x] != 0;
		if( black == blackIsOne ) {
			expected[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
		}
	}
	std::vector<uint8_t> bytes( size + 1, 0x5A );
	EXPECT_EQ( Image::RleLineToPackedBits( line.data(), bytes.data(), width, blackIsOne ), line.data() + line.size() );
	EXPECT_EQ( bytes[size], 0x5A );
	bytes.pop_back();
	EXPECT_EQ( bytes, expected );
}

// Bits to strokes: garbage in the padding bits of the last byte is ignored,
// and the output never exceeds the longest line's words.
void BitsToLineProperty( std::mt19937& random, int width )
{
	const CBits bits = RandomBits( random, width );
	const bool blackIsOne = random() % 2 == 0;
	// The input is rounded up to whole bytes only, not to 16 bits as in the packing direction: 17
	// pixels take 3 bytes here and 4 there. The primitive must manage with those bytes.
	std::vector<uint8_t> bytes( static_cast<size_t>( ( width + 7 ) / 8 ), 0 );
	for( size_t x = 0; x < bytes.size() * 8; x++ ) {
		const bool black = x < bits.size() ? bits[x] != 0 : random() % 2 == 0;
		if( black == blackIsOne ) {
			bytes[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
		}
	}
	COutput output( static_cast<size_t>( Image::MaxRleLineWords( width ) ) );
	EXPECT_LINE( output.Take( Image::PackedBitsToRleLine( bytes.data(), width, blackIsOne, output.Data() ) ), Encode( bits ) );
}

// GoogleTest finds this function by the argument's type and uses it to show the parameter;
// otherwise it would print the raw bytes of the structure.
void PrintTo( const CPropertyCase& c, std::ostream* os )
{
	*os << c.name;
}

class RleLinePropertyTest : public testing::TestWithParam<CPropertyCase> {};

TEST_P( RleLinePropertyTest, AgreesWithTheBitReference )
{
	const CPropertyCase& c = GetParam();
	// The name is mixed into the seed so that the properties do not all start from the same random
	// sequence. The value of std::hash depends on the standard library, so a failing trial number
	// is only repeatable with the same one.
	std::mt19937 random( 20240517u + static_cast<unsigned>( std::hash<std::string>()( c.name ) % 1000 ) );
	// Stops after the first failing trial, so the log shows one width and trial and not thousands
	// of follow-on failures.
	for( int trial = 0; trial < c.trials && !HasFailure(); trial++ ) {
		// The narrowest and the widest line are always tried, as random widths might miss them.
		const int width = trial == 0 ? 1 : trial == 1 ? Image::MaxRleWidth : RandomWidth( random );
		SCOPED_TRACE( "trial " + std::to_string( trial ) + ", width " + std::to_string( width ) );
		c.check( random, width );
	}
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P( Primitives, RleLinePropertyTest,
	testing::Values(
		CPropertyCase{ "Mirror", 2000, MirrorProperty },
		CPropertyCase{ "Cut", 2000, CutProperty },
		CPropertyCase{ "ColumnRuns", 500, ColumnRunsProperty },
		CPropertyCase{ "Check", 3000, CheckProperty },
		CPropertyCase{ "PackedBits", 2000, PackedBitsProperty },
		CPropertyCase{ "BitsToLine", 2000, BitsToLineProperty } ),
	[]( const testing::TestParamInfo<CPropertyCase>& info ) { return std::string( info.param.name ); } );

// ---------------------------------------------------------------------------
// The binary operations at every instruction level: both forms (line ends
// found, stroke counts given) agree with the reference, on independent lines
// and on lines that share most of their boundaries.

using TCounted = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke* );

struct COperation {
	const char* name;
	TBinary line;
	TCounted counted;
	uint8_t ( *pixel )( uint8_t, uint8_t );
};

// Each primitive is named twice on purpose: the types of the two members pick the overload that
// finds the line ends and the one that takes stroke counts. The pixel functions rely on pixels
// being 0 or 1, since b ^ 1 inverts only the lowest bit.
const COperation Operations[] = {
	{ "Intersect", Image::IntersectRleLines, Image::IntersectRleLines, []( uint8_t a, uint8_t b ) -> uint8_t { return a & b; } },
	{ "Unite", Image::UniteRleLines, Image::UniteRleLines, []( uint8_t a, uint8_t b ) -> uint8_t { return a | b; } },
	{ "Xor", Image::XorRleLines, Image::XorRleLines, []( uint8_t a, uint8_t b ) -> uint8_t { return a ^ b; } },
	{ "Subtract", Image::SubtractRleLines, Image::SubtractRleLines, []( uint8_t a, uint8_t b ) -> uint8_t { return a & ( b ^ 1 ); } },
};

// Both arrays must have the same width, as the loop takes its length from a alone.
CBits Combine( const CBits& a, const CBits& b, uint8_t ( *op )( uint8_t, uint8_t ) )
{
	CBits result( a.size() );
	for( size_t x = 0; x < a.size(); x++ ) {
		result[x] = op( a[x], b[x] );
	}
	return result;
}

// The pixels with a few short pieces cleared, set or moved by one: the lines
// then share most boundaries and strokes, and touch where the pieces were.
CBits RelatedBits( std::mt19937& random, const CBits& bits )
{
	CBits related = bits;
	const int width = static_cast<int>( bits.size() );
	const int edits = 1 + static_cast<int>( random() % 12 );
	for( int e = 0; e < edits; e++ ) {
		const int x = static_cast<int>( random() % static_cast<unsigned>( width ) );
		const int end = std::min( width, x + 1 + static_cast<int>( random() % 4 ) );
		const unsigned kind = random() % 3;
		for( int i = x; i < end; i++ ) {
			// The third kind copies the right neighbour, which moves the piece one pixel left,
			// with white entering at the line's end. It reads from the original pixels, so one
			// edit does not shift the outcome of an earlier one.
			related[i] = kind == 0 ? 0 : kind == 1 ? 1 : i + 1 < width ? bits[i + 1] : 0;
		}
	}
	return related;
}

// Holds for a single line, where all words but the last are strokes.
size_t StrokeCount( const CLine& line )
{
	return line.size() - 1;
}

struct CLevelCase {
	Image::RleVector::TLevel level;
	const char* name;
};

class RleLineLevelTest : public testing::TestWithParam<CLevelCase> {
protected:
	// Levels compare in order, so anything above the supported one is skipped, not failed. The
	// assertion then makes sure the requested level really is in force; otherwise a test could
	// pass while running other code.
	void SetUp() override
	{
		if( GetParam().level > Image::RleVector::SupportedLevel() ) {
			GTEST_SKIP() << "the processor lacks this level";
		}
		previous = Image::RleVector::SetLevel( GetParam().level );
		ASSERT_EQ( Image::RleVector::ActiveLevel(), GetParam().level );
	}
	void TearDown() override { Image::RleVector::SetLevel( previous ); }

private:
	Image::RleVector::TLevel previous = Image::RleVector::RVL_Scalar;
};

TEST_P( RleLineLevelTest, BinaryOperationsAgreeWithTheBitReference )
{
	for( const COperation& operation : Operations ) {
		SCOPED_TRACE( operation.name );
		// Seeding inside the loop gives every operation the same sequence of lines, so failures of
		// different operations at one trial number can be compared.
		std::mt19937 random( 20240611u );
		for( int trial = 0; trial < 3000 && !HasFailure(); trial++ ) {
			const int width = trial == 0 ? 1 : trial == 1 ? Image::MaxRleWidth : RandomWidth( random );
			SCOPED_TRACE( "trial " + std::to_string( trial ) + ", width " + std::to_string( width ) );
			const CBits a = RandomBits( random, width );
			// Even trials use unrelated lines, odd ones a lightly edited copy, where equal and
			// touching boundaries are frequent.
			const CBits b = trial % 2 == 0 ? RandomBits( random, width ) : RelatedBits( random, a );
			const CLine x = Encode( a );
			const CLine y = Encode( b );
			const CLine expected = Encode( Combine( a, b, operation.pixel ) );
			EXPECT_LINE( Binary( operation.line, x, y ), expected );
			COutput counted( x.size() + y.size() - 1 );
			// Without resultOnly, the counted form may leave scratch words between its result and
			// the bound. It is held only to the bound, unlike the line form checked through
			// Binary.
			EXPECT_LINE( counted.Take( operation.counted( x.data(), static_cast<int>( StrokeCount( x ) ), y.data(),
							 static_cast<int>( StrokeCount( y ) ), counted.Data() ) ),
				expected );
			// The swapped order matters most for subtraction, where it gives a different result;
			// the expected pixels are swapped to match.
			EXPECT_LINE( Binary( operation.line, y, x ), Encode( Combine( b, a, operation.pixel ) ) );
		}
	}
}

// Lines of exactly the given stroke counts, strokes of one or two pixels
// every four, so that both lines' strokes overlap, touch and interleave: the
// counts fill vector registers and segments exactly or by one more or less.
CBits StrokesEveryFour( std::mt19937& random, int strokes, int width )
{
	CBits bits( static_cast<size_t>( width ), 0 );
	for( int i = 0; i < strokes; i++ ) {
		// Stroke i starts at 4i or 4i + 1 and ends by 4i + 3, while the next starts no earlier
		// than 4i + 4. At least one white pixel stays between them, so strokes never merge and the
		// encoded count is exactly the one asked for.
		const int start = 4 * i + static_cast<int>( random() % 2 );
		const int length = 1 + static_cast<int>( random() % 2 );
		for( int x = start; x < start + length; x++ ) {
			bits[static_cast<size_t>( x )] = 1;
		}
	}
	return bits;
}

TEST_P( RleLineLevelTest, StrokeCountsAtRegisterAndSegmentEdges )
{
	std::mt19937 random( 20241226u );
	const int counts[] = { 1, 15, 16, 17, 31, 32, 33, 63, 64, 96, 240, 256, 479, 480, 481, 512, 1024, 1500 };
	for( const int na : counts ) {
		for( const int nb : counts ) {
			SCOPED_TRACE( "strokes " + std::to_string( na ) + " and " + std::to_string( nb ) );
			// Both lines take the width of the longer one, as Combine needs equal lengths.
			const int width = 4 * std::max( na, nb ) + 4;
			const CBits a = StrokesEveryFour( random, na, width );
			const CBits b = StrokesEveryFour( random, nb, width );
			const CLine x = Encode( a );
			const CLine y = Encode( b );
			// The counts are handed straight to the counted form below, so they must match the
			// encoded lines before it is called.
			ASSERT_EQ( StrokeCount( x ), static_cast<size_t>( na ) );
			ASSERT_EQ( StrokeCount( y ), static_cast<size_t>( nb ) );
			for( const COperation& operation : Operations ) {
				SCOPED_TRACE( operation.name );
				const CLine expected = Encode( Combine( a, b, operation.pixel ) );
				EXPECT_LINE( Binary( operation.line, x, y ), expected );
				COutput counted( x.size() + y.size() - 1 );
				EXPECT_LINE( counted.Take( operation.counted( x.data(), na, y.data(), nb, counted.Data() ) ), expected );
			}
		}
	}
}

// Lines that end at an unreadable page or start right after one: no form
// reads a word outside them.
TEST_P( RleLineLevelTest, OperationsReadNothingOutsideTheirLines )
{
	const size_t page = static_cast<size_t>( sysconf( _SC_PAGESIZE ) );
	auto* memory = static_cast<char*>( mmap( nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 ) );
	// Four pages are mapped and the outer two made unreadable. One line ends exactly where the
	// last page begins, the other starts right after the first page.
	ASSERT_NE( memory, MAP_FAILED );
	ASSERT_EQ( mprotect( memory, page, PROT_NONE ), 0 );
	ASSERT_EQ( mprotect( memory + 3 * page, page, PROT_NONE ), 0 );
	auto* afterGuard = reinterpret_cast<CRleStroke*>( memory + page );
	auto* beforeGuard = reinterpret_cast<CRleStroke*>( memory + 3 * page );
	std::mt19937 random( 20240613u );
	for( const int strokes : { 1, 2, 15, 16, 17, 31, 33, 127, 200, 255, 256, 257, 300 } ) {
		SCOPED_TRACE( "strokes " + std::to_string( strokes ) );
		CBits a( static_cast<size_t>( 4 * strokes ), 0 );
		for( int i = 0; i < strokes; i++ ) {
			// Single black pixels at 4i or 4i + 1 never touch, so x has exactly the given number
			// of strokes; y may differ by the edits.
			a[4 * i + random() % 2] = 1;
		}
		const CBits b = RelatedBits( random, a );
		const CLine x = Encode( a );
		const CLine y = Encode( b );
		// x at the end of the readable pages, y at their start, and the other way round.
		for( int order = 0; order < 2; order++ ) {
			const CLine& last = order == 0 ? x : y;
			const CLine& first = order == 0 ? y : x;
			// Even the longest lines here, about 300 words each, are small beside the two readable
			// pages, so the copies at either end do not overlap.
			CRleStroke* lastCopy = beforeGuard - last.size();
			std::copy( last.begin(), last.end(), lastCopy );
			std::copy( first.begin(), first.end(), afterGuard );
			for( const COperation& operation : Operations ) {
				SCOPED_TRACE( operation.name );
				const CBits& pa = order == 0 ? a : b;
				const CBits& pb = order == 0 ? b : a;
				// This run uses the ordinary vectors; the two after it use the copies beside the
				// guard pages, so a wrong result can be told apart from a read outside the lines.
				EXPECT_LINE( Binary( operation.line, last, first ), Encode( Combine( pa, pb, operation.pixel ) ) );
				COutput output( last.size() + first.size() - 1 );
				EXPECT_LINE( output.Take( operation.line( lastCopy, afterGuard, output.Data() ) ), Encode( Combine( pa, pb, operation.pixel ) ) );
				COutput counted( last.size() + first.size() - 1 );
				EXPECT_LINE( counted.Take( operation.counted( lastCopy, static_cast<int>( StrokeCount( last ) ), afterGuard,
								 static_cast<int>( StrokeCount( first ) ), counted.Data() ) ),
					Encode( Combine( pa, pb, operation.pixel ) ) );
			}
		}
	}
	munmap( memory, 4 * page );
}

// A level the processor lacks shows up as skipped tests, so a passing run on one machine does not
// mean that all three were exercised.
INSTANTIATE_TEST_SUITE_P( Levels, RleLineLevelTest,
	testing::Values( CLevelCase{ Image::RleVector::RVL_Scalar, "Scalar" }, CLevelCase{ Image::RleVector::RVL_Avx2, "Avx2" },
		CLevelCase{ Image::RleVector::RVL_Avx512, "Avx512" } ),
	[]( const testing::TestParamInfo<CLevelCase>& info ) { return std::string( info.param.name ); } );

} // namespace
