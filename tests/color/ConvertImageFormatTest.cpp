// Row-format converters: their pixels, their bands and the cached images
// made over them.
#include "image/color/ConvertImageFormat.h"
#include "image/model/CachedImage.h"
#include "image/module/ImageMemory.h"
#include "tests/codec/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace Image;
using namespace CodecFixtures;

namespace {

// Checks converters that turn a colour page into inverted gray, where 0 is white and 255 is black,
// or into strokes of black. Pixel literals are packed in blue, green, red byte order and stored as
// a source image, then converted lines are read back and compared with literals or with arithmetic
// done in the test. Some tests drive a converter directly through SetLinesPerFetch and Fetch, with
// a recording writer in place of a cache. The last one reads through the cached images, so bands
// are loaded, dropped by the collector and loaded again.
CBytes Rgb( std::initializer_list<CRGBColor> pixels )
{
	CBytes bytes;
	for( const CRGBColor& pixel : pixels ) {
		bytes.insert( bytes.end(), { pixel.Blue, pixel.Green, pixel.Red } );
	}
	return bytes;
}

constexpr CRGBColor White{ 255, 255, 255 };
constexpr CRGBColor Black{ 0, 0, 0 };
constexpr CRGBColor Red{ 0, 0, 255 };   // blue, green, red
constexpr CRGBColor Cyan{ 255, 255, 0 };

TEST( ConvertImageFormatTest, PixelsOfTheThreeConverters )
{
	const Twk::CPtr<IImage> source = ImageFromLines( ICT_Color, 4, { Rgb( { White, Black, Red, Cyan } ) } );
	// Gray is 255 minus the weighted luminance. Pure red has 0.299 * 255, about 76, which gives
	// 179; cyan has the remaining 0.701 * 255, about 179, which gives 76.
	EXPECT_EQ( LineOf( CreateRGBToGrayImage( source.Ptr() ).Ptr(), 0 ), ( CBytes{ 0, 255, 179, 76 } ) );
	// The trivial converter looks at the red channel alone and returns 255 - red, so red comes out
	// like white (0) and cyan like black (255).
	EXPECT_EQ( LineOf( CreateTrivialRGBToGrayImage( source.Ptr() ).Ptr(), 0 ), ( CBytes{ 0, 255, 0, 255 } ) );
	// Black where red is 0: the black pixel and the cyan one, which ends the line.
	EXPECT_EQ( LineOf( CreateTrivialRGBToRLEImage( source.Ptr() ).Ptr(), 0 ),
		StrokeBytes( RleReference::Line( { { 1, 2 }, { 3, 4 } } ) ) );
	// Red is 255 in all three pixels, so the expected line is the encoding of an empty stroke
	// list.
	const Twk::CPtr<IImage> white = ImageFromLines( ICT_Color, 3, { Rgb( { White, White, Red } ) } );
	EXPECT_EQ( LineOf( CreateTrivialRGBToRLEImage( white.Ptr() ).Ptr(), 0 ), StrokeBytes( RleReference::Line( {} ) ) );
}

TEST( ConvertImageFormatTest, TheGeneralGrayFormulaOverEveryChannelValue )
{
	std::vector<CRGBColor> pixels;
	for( int v = 0; v < 256; v++ ) {
		// The fields are blue, green, red. The cast keeps v * 7 modulo 256, and as 7 is odd, red
		// also takes each value from 0 to 255 once, in a different order: v = 37 gives 259, stored
		// as 3.
		pixels.push_back( { static_cast<uint8_t>( v ), static_cast<uint8_t>( 255 - v ), static_cast<uint8_t>( v * 7 ) } );
	}
	// Copying the pixels as raw bytes relies on CRGBColor being three bytes without padding, in
	// the order of the source line.
	CBytes line( reinterpret_cast<const uint8_t*>( pixels.data() ), reinterpret_cast<const uint8_t*>( pixels.data() ) + pixels.size() * 3 );
	const Twk::CPtr<IImage> source = ImageFromLines( ICT_Color, 256, { line } );
	const CBytes gray = LineOf( CreateRGBToGrayImage( source.Ptr() ).Ptr(), 0 );
	for( int v = 0; v < 256; v++ ) {
		const double luminance = 0.299 * pixels[v].Red + 0.587 * pixels[v].Green + 0.114 * pixels[v].Blue;
		// Subtracting from 255 undoes the inversion. Rounding to a whole level can be off by 0.5;
		// the other 0.01 leaves room for weights that are not exactly these decimals.
		EXPECT_NEAR( 255 - gray[static_cast<size_t>( v )], luminance, 0.51 ) << v;
	}
}

// A gray writer that records the lines a fetch writes.
class CRecordingGrayWriter : public IGrayImageWriter {
public:
	explicit CRecordingGrayWriter( int width ) : line( static_cast<size_t>( width ) ) {}
	// One buffer serves all lines, so later pixels overwrite earlier ones. What remains to be
	// checked is which lines were asked for, and in which order.
	CGrayColor* GetLineBuffer( int y ) override
	{
		Lines.push_back( y );
		return line.data();
	}
	void ReleaseLine( int ) override {}
	void SetImageFlag() override {}
	std::vector<int> Lines;

private:
	std::vector<CGrayColor> line;
};

TEST( ConvertImageFormatTest, BandsOfAbout260000Bytes )
{
	// 260000 / 1000 is 260 gray lines. A line of 300000 bytes is over the budget by itself and
	// still gets a band of one, since a band of none could not make progress. The stroke counts
	// fit about two bytes per pixel: 2 * 32512 is 65024, and 260000 holds three of those.
	EXPECT_EQ( CConvertFormatImplBase::GrayLinesPerFetch( 1000 ), 260 );
	EXPECT_EQ( CConvertFormatImplBase::GrayLinesPerFetch( 300000 ), 1 );
	EXPECT_EQ( CConvertFormatImplBase::RLELinesPerFetch( 1000 ), 129 );
	EXPECT_EQ( CConvertFormatImplBase::RLELinesPerFetch( 32512 ), 3 );
	const Twk::CPtr<IImage> source = MemoryImage( ICT_Color, 1000, 600 );
	const Twk::CPtr<CConvertRGBToGrayImpl> converter( new CConvertRGBToGrayImpl( source.Ptr() ) );
	converter->SetLinesPerFetch( CConvertFormatImplBase::GrayLinesPerFetch( 1000 ) );
	const struct {
		int Line;
		int First;
		int Count;
	} cases[] = { { 0, 0, 260 }, { 259, 0, 260 }, { 260, 260, 260 }, { 599, 520, 80 } };
	for( const auto& c : cases ) {
		// A new writer for each case keeps the lines of earlier fetches out of the comparison.
		const Twk::CPtr<CRecordingGrayWriter> writer( new CRecordingGrayWriter( 1000 ) );
		converter->Fetch( c.Line, writer.Ptr() );
		std::vector<int> expected( static_cast<size_t>( c.Count ) );
		std::iota( expected.begin(), expected.end(), c.First );
		EXPECT_EQ( writer->Lines, expected ) << c.Line;
	}
	const Twk::CPtr<CRecordingGrayWriter> writer( new CRecordingGrayWriter( 1000 ) );
	EXPECT_INTERNAL_ERROR( converter->Fetch( -1, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( converter->Fetch( 600, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( converter->Fetch( 0, nullptr ) );
	// The refused fetches used this writer for lines just outside 0 to 599, so an empty list shows
	// that the range is checked before a line buffer is requested.
	EXPECT_TRUE( writer->Lines.empty() );
	EXPECT_INTERNAL_ERROR( converter->SetLinesPerFetch( 0 ) );
}

TEST( ConvertImageFormatTest, ConvertedInfoSharesTheSourcesMetadata )
{
	const Twk::CPtr<IImage> source = MemoryImage( ICT_Color, 5, 3, 200 );
	const Twk::CPtr<CConvertTrivialRGBToRLEImpl> converter( new CConvertTrivialRGBToRLEImpl( source.Ptr() ) );
	const auto* info = converter->GetImageInfo();
	EXPECT_EQ( info->GetWidth(), 5 );
	EXPECT_EQ( info->GetHeight(), 3 );
	EXPECT_EQ( info->GetHorizontalResolution(), 200 );
	EXPECT_EQ( info->GetMetadata(), source->GetImageInfo()->GetMetadata() );
	EXPECT_EQ( info->GetProperties(), source->GetImageInfo()->GetProperties() );
	const Twk::CPtr<IImage> gray = MemoryImage( ICT_Gray, 5, 3 );
	// The source must be a colour image and not null, whether the converter is constructed
	// directly or through the creating function.
	EXPECT_INTERNAL_ERROR( CConvertRGBToGrayImpl{ gray.Ptr() } );
	EXPECT_INTERNAL_ERROR( CConvertTrivialRGBToGrayImpl{ nullptr } );
	EXPECT_INTERNAL_ERROR( CreateTrivialRGBToRLEImage( gray.Ptr() ) );
}

// Random lines read in random order, and again after the collector dropped
// every band, equal one straight pass over the source.
TEST( ConvertImageFormatTest, LinesInAnyOrderAndAfterACollectionEqualOnePass )
{
	// At about 260000 bytes a band, 1301-pixel gray lines come 199 to a band, so 700 lines need
	// several bands and a shuffled order jumps between them.
	const int width = 1301;
	const int height = 700;
	std::mt19937 random( 5 );
	std::vector<CBytes> lines;
	for( int y = 0; y < height; y++ ) {
		CBytes line( static_cast<size_t>( width ) * 3 );
		for( int x = 0; x < width; x++ ) {
			// Red is forced to 0 in about a third of the pixels. A plain random byte would be 0
			// once in 256, leaving the black-white lines with hardly any strokes.
			const uint8_t v = random() % 3 == 0 ? 0 : static_cast<uint8_t>( random() );
			const bool gray = random() % 2 == 0;
			line[3 * x] = gray ? v : static_cast<uint8_t>( random() );
			line[3 * x + 1] = gray ? v : static_cast<uint8_t>( random() );
			line[3 * x + 2] = v;
		}
		lines.push_back( line );
	}
	const Twk::CPtr<IImage> source = ImageFromLines( ICT_Color, width, lines );
	// One straight pass, computed here.
	std::vector<CBytes> general;
	std::vector<CBytes> trivial;
	std::vector<CBytes> blackWhite;
	for( const CBytes& line : lines ) {
		CBytes g;
		CBytes t;
		RleReference::CBits bits;
		for( int x = 0; x < width; x++ ) {
			const uint32_t b = line[3 * x];
			const uint32_t gr = line[3 * x + 1];
			const uint32_t r = line[3 * x + 2];
			// Fixed-point luminance with 15 fraction bits. The weights add up to 32768, so white
			// gives exactly 255, and 16384 rounds to nearest. Pure red: ( 9798 * 255 + 16384 ) >>
			// 15 is 76, stored as 179.
			g.push_back( static_cast<uint8_t>( 255 - ( ( 9798 * r + 19235 * gr + 3735 * b + 16384 ) >> 15 ) ) );
			t.push_back( static_cast<uint8_t>( 255 - r ) );
			bits.push_back( r == 0 ? 1 : 0 );
		}
		general.push_back( g );
		trivial.push_back( t );
		blackWhite.push_back( StrokeBytes( RleReference::Encode( bits ) ) );
	}
	const struct {
		const char* Name;
		Twk::CPtr<IImage> Image;
		const std::vector<CBytes>& Expected;
	} converted[] = {
		{ "general", CreateRGBToGrayImage( source.Ptr() ), general },
		{ "trivial", CreateTrivialRGBToGrayImage( source.Ptr() ), trivial },
		{ "black-white", CreateTrivialRGBToRLEImage( source.Ptr() ), blackWhite },
	};
	std::vector<int> order( static_cast<size_t>( height ) );
	std::iota( order.begin(), order.end(), 0 );
	// The second pass starts with the bands dropped at the end of the first, so its lines have to
	// be converted anew.
	for( int pass = 0; pass < 2; pass++ ) {
		std::shuffle( order.begin(), order.end(), random );
		for( const auto& c : converted ) {
			// The reader goes out of scope before the collection below, so it cannot keep lines in
			// use there.
			const Twk::CPtr<IImageReader> reader = c.Image->GetImageReader();
			for( const int y : order ) {
				ASSERT_EQ( LineBytes( c.Image.Ptr(), reader.Ptr(), y ), c.Expected[static_cast<size_t>( y )] ) << c.Name << " " << y;
			}
		}
		GarbageCollector::FreeMemoryDownTo( 0 );
		// This line was read during the pass, so its absence shows that the collector dropped it,
		// not that it was never loaded.
		EXPECT_FALSE( dynamic_cast<CCachedImage<CGrayColor>&>( *converted[0].Image ).IsLinePresent( order[0] ) );
		EXPECT_FALSE( dynamic_cast<CCachedImage<CRleStroke>&>( *converted[2].Image ).IsLinePresent( order[0] ) );
	}
}

} // namespace
