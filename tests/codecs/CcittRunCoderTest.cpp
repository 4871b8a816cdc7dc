// The CCITT run coder against libtiff's fax coders: what ours codes libtiff
// decodes to the page, and what libtiff codes ours decodes to the page, in
// every scheme, on pages of many kinds and widths.
#include "siblings/formats/CcittRunCoder.h"

#include "tests/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace CodecFixtures;
using namespace ImageCodecs;

// One row pairs the settings of our coder with the libtiff tags for the same coding, so both sides
// of a comparison are built from one entry. The two halves must agree: ByteAlignedEol goes with
// GROUP3OPT_FILLBITS and TwoDimensional with GROUP3OPT_2DENCODING. Name ends up in failure traces
// and in the gtest names, so it has to be unique.
struct CScheme {
	const char* Name;
	TCcittScheme Scheme;
	bool TwoDimensional;
	bool ByteAlignedEol;
	CTiffCcitt Tiff;
};

// The order matters to EncoderNormalisesAndRefusesLines, which takes T6 as Schemes[5] and MH as
// Schemes[0]. DamagedDataStayWithinBounds walks the table by round number, so a new row also
// changes which data each scheme meets there. T6 has TwoDimensional false although its lines refer
// to the line above; the flag only chooses between the two forms of T4.
const CScheme Schemes[] = {
	{ "MH", CS_ModifiedHuffman, false, false, { COMPRESSION_CCITTRLE, 0 } },
	{ "T4-1D", CS_T4, false, false, { COMPRESSION_CCITTFAX3, 0 } },
	{ "T4-1D-fill", CS_T4, false, true, { COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS } },
	{ "T4-2D", CS_T4, true, false, { COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING } },
	{ "T4-2D-fill", CS_T4, true, true, { COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS } },
	{ "T6", CS_T6, false, false, { COMPRESSION_CCITTFAX4, 0 } },
};

// WhiteStrokes is left at its default here; the one test that needs it sets it on the returned
// coding.
CCcittCoding CodingOf( const CScheme& scheme, int width )
{
	CCcittCoding coding;
	coding.Scheme = scheme.Scheme;
	coding.Width = width;
	coding.TwoDimensional = scheme.TwoDimensional;
	coding.ByteAlignedEol = scheme.ByteAlignedEol;
	return coding;
}

std::vector<uint8_t> Encode( const CCcittCoding& coding, const CStrokePage& page )
{
	CCcittRunEncoder encoder( coding );
	for( const auto& line : page ) {
		// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
		// not compile in a function that returns one. After a refused line the coding goes on, and
		// the test still fails.
		EXPECT_TRUE( encoder.EncodeLine( line.data() ) );
	}
	// Finish comes before Bytes, so the result holds the whole coding with whatever the scheme
	// writes at its end.
	encoder.Finish();
	return encoder.Bytes();
}

// Decodes up to height lines; stops at the first line that is not decoded.
CStrokePage Decode( const CCcittCoding& coding, const std::vector<uint8_t>& data, int height, TCcittLineResult* last = nullptr )
{
	CCcittRunDecoder decoder( coding );
	decoder.Start( data.data(), data.size() );
	CStrokePage page;
	// One buffer of the longest possible line serves every call. Words behind the terminator may
	// be left from an earlier line, so only the part up to the terminator is copied out.
	std::vector<Image::CRleStroke> line( Image::MaxRleLineWords( coding.Width ) );
	TCcittLineResult result = CLR_Line;
	for( int y = 0; y < height; y++ ) {
		result = decoder.DecodeLine( line.data() );
		if( result != CLR_Line ) {
			break;
		}
		// One more than the stroke count keeps the terminator, as the rows of PixelsToStrokes do;
		// without it no decoded row would equal a page row. A line with the single stroke 2 to 8
		// gives 1 + 1 = 2 words.
		const int words = Image::RleStrokeCount( line.data() ) + 1;
		page.emplace_back( line.begin(), line.begin() + words );
	}
	if( last != nullptr ) {
		*last = result;
	}
	return page;
}

std::vector<int> TestWidths()
{
	// The widths sit on both sides of byte boundaries and of the run lengths where the code words
	// change. On a white page the run is the width: 63 takes a terminating code alone, 64 needs a
	// make-up code, 2623 is 2560 + 63, and 2624 needs a second make-up code.
	std::vector<int> widths = { 1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 1727, 1728, 1729, 1791, 1792, 2559, 2560, 2561,
		2623, 2624, 4999, 5000 };
	// The standard fixes the output of mt19937, so a fixed seed gives the same extra widths on
	// every run and platform, and a failure can be repeated.
	std::mt19937 random( 41 );
	for( int i = 0; i < 6; i++ ) {
		widths.push_back( 1 + static_cast<int>( random() % 5000 ) );
	}
	return widths;
}

class CcittAgainstLibtiffTest : public testing::TestWithParam<CScheme> {
protected:
	static void SetUpTestSuite()
	{
		// The handlers are global to the process. Some strips are expected to fail in libtiff's
		// decoder, and without handlers these failures print nothing; the tests see them by the
		// number of rows that come back.
		TIFFSetWarningHandler( nullptr );
		TIFFSetErrorHandler( nullptr );
	}
};

TEST_P( CcittAgainstLibtiffTest, BothWaysOnEveryPageKindAndWidth )
{
	const CScheme& scheme = GetParam();
	// The seed starts again at 1 for each scheme and grows by one a page, so all schemes code the
	// same pages.
	unsigned seed = 1;
	for( const int width : TestWidths() ) {
		for( const TPageKind kind : { PK_Random, PK_TextLike, PK_White, PK_Black, PK_Alternating } ) {
			SCOPED_TRACE( testing::Message() << scheme.Name << " " << PageKindName( kind ) << " width " << width );
			const int height = 23;
			const auto pixels = MakePixels( kind, width, height, seed++ );
			const CStrokePage page = PixelsToPage( pixels );
			const CCcittCoding coding = CodingOf( scheme, width );

			// Ours coded, libtiff decodes. libtiff's 1-D decoders overflow
			// their run buffer on some lines that begin black and change at
			// every pixel, also when they decode libtiff's own coding; there
			// the two codings, which 1-D coding fixes, must be equal.
			const std::vector<uint8_t> ours = Encode( coding, page );
			const auto strip = TiffEncodeStrip( pixels, width, scheme.Tiff );
			// TiffDecodeStrip cuts its result at the first row libtiff fails on, so fewer rows
			// than the page has mean that libtiff could not read its own strip.
			if( TiffDecodeStrip( strip, width, height, scheme.Tiff ).size() < pixels.size() ) {
				// Only the one-dimensional schemes may take this way out. T6 is named apart
				// because its TwoDimensional is false.
				ASSERT_FALSE( scheme.TwoDimensional || scheme.Scheme == CS_T6 );
				ASSERT_EQ( ours, strip );
			} else {
				const auto decodedByLibtiff = TiffDecodeStrip( ours, width, height, scheme.Tiff );
				// The count is asserted before the loop, which would otherwise index rows that are
				// not there.
				ASSERT_EQ( decodedByLibtiff.size(), pixels.size() );
				for( int y = 0; y < height; y++ ) {
					// PackRow leaves the padding bits of the last byte zero, so the comparison
					// covers the padding as well as the pixels.
					ASSERT_EQ( decodedByLibtiff[y], PackRow( pixels[y] ) ) << "row " << y;
				}
			}

			// libtiff coded, ours decodes.
			const CStrokePage decoded = Decode( coding, strip, height );
			ASSERT_EQ( decoded.size(), page.size() );
			for( int y = 0; y < height; y++ ) {
				ASSERT_EQ( decoded[y], page[y] ) << "row " << y;
			}
		}
	}
}

TEST_P( CcittAgainstLibtiffTest, A4TextPage )
{
	const CScheme& scheme = GetParam();
	const int width = 2480;
	const auto pixels = MakePixels( PK_TextLike, width, 600, 7 );
	const CStrokePage page = PixelsToPage( pixels );
	const CCcittCoding coding = CodingOf( scheme, width );
	// This direction is an EXPECT, so a failure here still lets the other direction run and
	// report.
	EXPECT_EQ( Decode( coding, TiffEncodeStrip( pixels, width, scheme.Tiff ), 600 ), page );
	const auto decodedByLibtiff = TiffDecodeStrip( Encode( coding, page ), width, 600, scheme.Tiff );
	ASSERT_EQ( decodedByLibtiff.size(), pixels.size() );
	for( size_t y = 0; y < pixels.size(); y++ ) {
		ASSERT_EQ( decodedByLibtiff[y], PackRow( pixels[y] ) ) << "row " << y;
	}
}

INSTANTIATE_TEST_SUITE_P( Schemes, CcittAgainstLibtiffTest, testing::ValuesIn( Schemes ),
	[]( const testing::TestParamInfo<CScheme>& info ) {
		std::string name = info.param.Name;
		// Test names in gtest may hold only letters, digits and underscores: "T4-1D-fill" becomes
		// "T4_1D_fill".
		std::replace( name.begin(), name.end(), '-', '_' );
		return name;
	} );

// Swapped colours code the white runs as strokes: the same bits as the
// page's complement.
TEST( CcittRunCoderTest, WhiteStrokesCodeTheComplement )
{
	const int width = 301;
	auto pixels = MakePixels( PK_Random, width, 30, 5 );
	auto inverted = pixels;
	for( auto& row : inverted ) {
		for( auto& pixel : row ) {
			pixel ^= 1;
		}
	}
	for( const CScheme& scheme : Schemes ) {
		CCcittCoding coding = CodingOf( scheme, width );
		const std::vector<uint8_t> plain = Encode( coding, PixelsToPage( inverted ) );
		// The flag is set after the inverted page was coded without it, so one coding object
		// serves both halves of the comparison.
		coding.WhiteStrokes = true;
		EXPECT_EQ( Encode( coding, PixelsToPage( pixels ) ), plain ) << scheme.Name;
		EXPECT_EQ( Decode( coding, plain, 30 ), PixelsToPage( pixels ) ) << scheme.Name;
	}
}

// Lines the encoder takes apart from the canonical form, and lines it refuses.
TEST( CcittRunCoderTest, EncoderNormalisesAndRefusesLines )
{
	using S = Image::CRleStroke;
	const CCcittCoding coding = CodingOf( Schemes[5], 20 );
	const std::vector<S> canonical = { { 2, 8 }, Image::RleTerminator };
	// The strokes 2 to 5 and 5 to 8 touch and count as the one run 2 to 8; 9 to 9 is empty and
	// vanishes. What remains is the canonical line.
	const std::vector<S> touching = { { 2, 5 }, { 5, 8 }, { 9, 9 }, Image::RleTerminator };
	EXPECT_EQ( Encode( coding, { touching } ), Encode( coding, { canonical } ) );

	const std::vector<std::vector<S>> refused = {
		{ { 5, 3 }, Image::RleTerminator },          // end before start
		{ { 2, 8 }, { 7, 9 }, Image::RleTerminator }, // overlap
		{ { -1, 3 }, Image::RleTerminator },          // left of the line
		{ { 18, 21 }, Image::RleTerminator },         // past the width
	};
	for( const auto& line : refused ) {
		// Each line gets a fresh encoder, so the empty Bytes below prove that this refusal wrote
		// nothing.
		CCcittRunEncoder encoder( coding );
		EXPECT_FALSE( encoder.EncodeLine( line.data() ) ) << line[0].Start << " " << line[0].End;
		EXPECT_TRUE( encoder.Bytes().empty() );
	}
	EXPECT_ANY_THROW( CCcittRunEncoder( CodingOf( Schemes[0], 0 ) ) );
	EXPECT_ANY_THROW( CCcittRunDecoder( CodingOf( Schemes[0], Image::MaxRleWidth + 1 ) ) );
}

// The data given in pieces decode as the whole: every piece boundary inside
// a line answers CLR_NeedData and consumes nothing.
TEST( CcittRunCoderTest, DataInPiecesDecodeAsTheWhole )
{
	const int width = 777;
	const int height = 60;
	const CStrokePage page = PixelsToPage( MakePixels( PK_Random, width, height, 9 ) );
	std::mt19937 random( 3 );
	for( const CScheme& scheme : Schemes ) {
		const CCcittCoding coding = CodingOf( scheme, width );
		const std::vector<uint8_t> data = Encode( coding, page );
		CCcittRunDecoder decoder( coding );
		std::vector<uint8_t> held;
		size_t given = 0;
		// The decoder starts with no bytes and the last argument false, which says that more will
		// come; the first call therefore has to ask for data.
		decoder.Start( held.data(), 0, false );
		CStrokePage decoded;
		std::vector<Image::CRleStroke> line( Image::MaxRleLineWords( width ) );
		// No height limits this loop, so in every scheme the decoder has to find the end of the
		// page itself.
		for( ;; ) {
			const TCcittLineResult result = decoder.DecodeLine( line.data() );
			if( result == CLR_Line ) {
				decoded.emplace_back( line.begin(), line.begin() + Image::RleStrokeCount( line.data() ) + 1 );
				continue;
			}
			if( result != CLR_NeedData ) {
				EXPECT_EQ( result, CLR_End ) << scheme.Name << ": " << decoder.ErrorText();
				break;
			}
			// Consumed bytes are dropped before new ones are added, so the unread rest of a line
			// stays at the front of the buffer. Continue then gets the pointer anew, because the
			// insertion may have moved the buffer.
			held.erase( held.begin(), held.begin() + static_cast<ptrdiff_t>( decoder.ConsumedBytes() ) );
			const size_t piece = std::min( data.size() - given, static_cast<size_t>( 1 + random() % 40 ) );
			held.insert( held.end(), data.begin() + static_cast<ptrdiff_t>( given ), data.begin() + static_cast<ptrdiff_t>( given + piece ) );
			given += piece;
			// The last argument turns true with the final piece. From then on the decoder must
			// answer something other than CLR_NeedData, or the loop would not end.
			decoder.Continue( held.data(), held.size(), given == data.size() );
		}
		EXPECT_EQ( decoded, page ) << scheme.Name;
	}
}

// Damaged data end in CLR_Error or CLR_End, never past the output room, and
// every line given out is valid for the width.
TEST( CcittRunCoderTest, DamagedDataStayWithinBounds )
{
	std::mt19937 random( 17 );
	const CStrokePage page = PixelsToPage( MakePixels( PK_TextLike, 500, 40, 2 ) );
	int errors = 0;
	for( int round = 0; round < 3000; round++ ) {
		const CScheme& scheme = Schemes[round % std::size( Schemes )];
		const int width = round % 2 == 0 ? 500 : 1 + static_cast<int>( random() % 3000 );
		const CCcittCoding coding = CodingOf( scheme, width );
		std::vector<uint8_t> data;
		if( round % 2 == 0 ) {
			data = Encode( coding, page );
			// The bound is drawn again at each check, giving one to four changes. Rewriting the
			// loop would shift the random sequence and so alter all later rounds.
			for( int k = 0; k < 1 + static_cast<int>( random() % 4 ); k++ ) {
				// The mask is 1 to 255, never 0, so each step really changes the byte it hits.
				data[random() % data.size()] ^= static_cast<uint8_t>( 1 + random() % 255 );
			}
			data.resize( random() % ( data.size() + 1 ) );
		} else {
			data.resize( random() % 400 );
			for( auto& byte : data ) {
				byte = static_cast<uint8_t>( random() );
			}
		}
		CCcittRunDecoder decoder( coding );
		decoder.Start( data.data(), data.size() );
		std::vector<Image::CRleStroke> line( Image::MaxRleLineWords( width ) );
		TCcittLineResult result = CLR_Line;
		for( int y = 0; y < 100 && result == CLR_Line; y++ ) {
			result = decoder.DecodeLine( line.data() );
			if( result == CLR_Line ) {
				ASSERT_TRUE( Image::CheckRleLines( line.data(), width, 1, line.size() ) );
			}
		}
		// All the data were given at the start, so asking for more would be a wrong answer.
		ASSERT_NE( result, CLR_NeedData );
		errors += result == CLR_Error ? 1 : 0;
	}
	// A decoder that called every damaged input a normal end would pass the checks above; the
	// count of errors rules that out.
	EXPECT_GT( errors, 1000 );
}

} // namespace
