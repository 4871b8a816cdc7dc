// Faults of the BMP, TIFF, PNG and JPEG modules found by use: the orientation
// kept on writing, a PNG without its end chunk, and the memory that an
// interlaced PNG or a progressive JPEG may take while it is decoded.
#include "tests/formats/FormatFixtures.h"
#include "tests/formats/LibjpegFiles.h"
#include "tests/support/MemorySupport.h"
#include "tests/support/TestSupport.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace FormatFixtures;

int OrientationOf( Image::IImage* image )
{
	return Image::GetImageServices()->GetImageOrientation( image );
}

TEST( LandedModulesTest, WritersCarryTheRecordedOrientation )
{
	const CPixels colour = TonePage( 40, 24, Image::ICT_Color, 4, 300, true );
	const Twk::CPtr<Image::IImage> turned = OpenFile( JpegWithOrientation( colour, 6 ) )->GetPageImage( 0 );
	ASSERT_EQ( OrientationOf( turned.Ptr() ), 6 );
	const CPixels pixels = ReadPixels( turned.Ptr() );
	for( const Image::TImageFileFormat id : { Image::IFF_Tiff, Image::IFF_Png, Image::IFF_Jpeg, Image::IFF_WebP } ) {
		SCOPED_TRACE( id );
		const Twk::CPtr<Image::IImage> read = OpenFile( WriteFile( id, { turned } ) )->GetPageImage( 0 );
		EXPECT_EQ( OrientationOf( read.Ptr() ), 6 );
		const CPixels back = ReadPixels( read.Ptr() );
		if( id == Image::IFF_Tiff || id == Image::IFF_Png ) {
			EXPECT_EQ( back, pixels );
		} else {
			EXPECT_LT( MeanDifference( back, pixels ), 4.0 );
		}
	}
	// A page that records none is written as it stands.
	const Twk::CPtr<Image::IImage> plain = OpenFile( WriteFile( Image::IFF_Tiff, { MakeImage( colour ) } ) )->GetPageImage( 0 );
	EXPECT_LE( OrientationOf( plain.Ptr() ), 1 );
}

TEST( LandedModulesTest, PngWithoutItsEndChunkOpens )
{
	const CPixels gray = TonePage( 33, 21, Image::ICT_Gray, 5 );
	std::vector<uint8_t> png = WriteFile( Image::IFF_Png, { MakeImage( gray ) } );
	// The IEND chunk is the last 12 bytes.
	ASSERT_EQ( std::string( png.end() - 8, png.end() - 4 ), "IEND" );
	png.resize( png.size() - 12 );
	EXPECT_EQ( ReadPage( png ), gray );
	// Cut inside the image data it is still damaged.
	png.resize( png.size() / 2 );
	EXPECT_NE( TestSupport::RaisedError( [&] { ReadPage( png ); } ), "" );
}

void AppendPng( png_structp png, png_bytep data, size_t length )
{
	auto* file = static_cast<std::FILE*>( png_get_io_ptr( png ) );
	ASSERT_EQ( std::fwrite( data, 1, length, file ), length );
}

// Writes an interlaced gray PNG of side x side, row y of value y % 251.
void WriteInterlacedPng( const std::string& path, uint32_t side )
{
	std::FILE* file = std::fopen( path.c_str(), "wb" );
	ASSERT_NE( file, nullptr );
	png_structp png = png_create_write_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop info = png_create_info_struct( png );
	png_set_write_fn( png, file, AppendPng, nullptr );
	png_set_IHDR( png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT );
	png_set_compression_level( png, 1 );
	png_write_info( png, info );
	std::vector<uint8_t> row( side );
	const int passes = png_set_interlace_handling( png );
	for( int pass = 0; pass < passes; pass++ ) {
		for( uint32_t y = 0; y < side; y++ ) {
			std::fill( row.begin(), row.end(), static_cast<uint8_t>( y % 251 ) );
			png_write_row( png, row.data() );
		}
	}
	png_write_end( png, info );
	png_destroy_write_struct( &png, &info );
	std::fclose( file );
}

// Reads every row of the page once, keeping the largest resident size seen.
int64_t ReadRowsForPeak( Image::IImage* image, const std::function<void( int, const Image::CGrayColor* )>& check )
{
	const int height = image->GetImageInfo()->GetHeight();
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	auto* gray = Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() );
	int64_t peak = 0;
	for( int y = 0; y < height; y++ ) {
		check( y, gray->GetLine( y ) );
		gray->ReleaseLine( y );
		if( y % 1024 == 0 ) {
			peak = std::max( peak, TestSupport::HeldBytes() );
		}
	}
	return peak;
}

TEST( LandedModulesTest, LargeInterlacedPngStaysWithinTheMemoryLimit )
{
	const int64_t limit = 128 * TestSupport::MiB;
	const TestSupport::CLimitScope scope( limit );
	const std::string path = TestSupport::OutputFolder( "LandedModulesTest" ) + "/interlaced-18000.png";
	WriteInterlacedPng( path, 18000 );
	const int64_t before = TestSupport::HeldBytes();
	int64_t peak = 0;
	{
		const Twk::CPtr<Image::IImageFile> file = Image::GetImageServices()->OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), nullptr );
		const Twk::CPtr<Image::IImage> page = file->GetPageImage( 0 );
		peak = std::max( TestSupport::HeldBytes(), ReadRowsForPeak( page.Ptr(), []( int y, const Image::CGrayColor* line ) {
			if( y % 997 == 0 ) {
				// Ink of light y % 251.
				ASSERT_EQ( line[y % 18000], 255 - y % 251 ) << "row " << y;
			}
		} ) );
	}
	std::remove( path.c_str() );
	RecordProperty( "PeakResidentMiB", static_cast<int>( peak / TestSupport::MiB ) );
	EXPECT_LT( peak - before, limit + 64 * TestSupport::MiB );
}

std::vector<uint8_t> ProgressiveJpeg( int side )
{
	std::vector<std::vector<uint8_t>> rows( static_cast<size_t>( side ), std::vector<uint8_t>( static_cast<size_t>( side ) ) );
	for( int y = 0; y < side; y++ ) {
		std::fill( rows[y].begin(), rows[y].end(), static_cast<uint8_t>( y ) );
	}
	return LibjpegFile( side, rows, JCS_GRAYSCALE, 1, []( jpeg_compress_struct& info ) { jpeg_simple_progression( &info ); } );
}

// A progressive JPEG keeps all its coefficients while it is decoded: a page
// whose coefficients pass the bound is refused with the size error, a smaller
// one opens.
TEST( LandedModulesTest, ProgressiveJpegBeyondTheDecoderBoundIsRefused )
{
	const std::vector<uint8_t> small = ProgressiveJpeg( 2000 );
	EXPECT_EQ( ReadPage( small ).Width, 2000 );
	const std::vector<uint8_t> large = ProgressiveJpeg( 6000 );
	try {
		ReadPage( large );
		ADD_FAILURE() << "opened";
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) ) << e.what();
		EXPECT_NE( e.Param( 1 ).Find( u"MiB" ), -1 );
	}
}

} // namespace
