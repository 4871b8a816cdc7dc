// The quarter-turn kernels and the transposition of gray and RGB rasters:
// the small examples, agreement with cv::rotate and cv::transpose across tile
// borders and on A4 pages, the transposition followed by a mirror, exchanged
// resolutions, and the line protocol on the source.
#include "tests/transform/TransformFixtures.h"

#include "image/transform/Rotate90DegreesRaster.h"
#include "image/transform/TransformerHelpers.h"

#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

namespace {

using namespace TransformTests;

TEST( Rotate90DegreesRasterTest, SmallExamples )
{
	// a b c / d e f
	const cv::Mat source = ( cv::Mat_<uint8_t>( 2, 3 ) << 'a', 'b', 'c', 'd', 'e', 'f' );
	// Each result row is a source column read from the bottom up: column 0 holds a over d, so the
	// first row is d, a.
	const cv::Mat clockwise = ( cv::Mat_<uint8_t>( 3, 2 ) << 'd', 'a', 'e', 'b', 'f', 'c' );
	// Here the source columns are taken from the last to the first and read from the top down, so
	// the first row is c, f.
	const cv::Mat counterClockwise = ( cv::Mat_<uint8_t>( 3, 2 ) << 'c', 'f', 'b', 'e', 'a', 'd' );
	// Rows and columns change places with no reversal: column 0, read from the top down, becomes
	// the row a, d.
	const cv::Mat transposed = ( cv::Mat_<uint8_t>( 3, 2 ) << 'a', 'd', 'b', 'e', 'c', 'f' );
	const Twk::CPtr<Image::IImage> gray = RasterImage( source );
	EXPECT_TRUE( SameMat( ImageMat( Image::RotateGrayClockwise( gray.Ptr() ).Ptr() ), clockwise ) );
	EXPECT_TRUE( SameMat( ImageMat( Image::RotateGrayCounterClockwise( gray.Ptr() ).Ptr() ), counterClockwise ) );
	EXPECT_TRUE( SameMat( ImageMat( Image::TransposeRaster( gray.Ptr() ).Ptr() ), transposed ) );

	// The same with three distinct bytes a pixel.
	cv::Mat rgbSource;
	// The added 1 and 2 make the bytes of a pixel differ, 'a' becoming a, b, c. A kernel that
	// mixed up the channel order or moved single bytes instead of whole pixels would fail.
	cv::merge( std::vector<cv::Mat>{ source, source + 1, source + 2 }, rgbSource );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( rgbSource );
	cv::Mat expected;
	cv::merge( std::vector<cv::Mat>{ clockwise, clockwise + 1, clockwise + 2 }, expected );
	EXPECT_TRUE( SameMat( ImageMat( Image::RotateRGBClockwise( rgb.Ptr() ).Ptr() ), expected ) );
	cv::merge( std::vector<cv::Mat>{ counterClockwise, counterClockwise + 1, counterClockwise + 2 }, expected );
	EXPECT_TRUE( SameMat( ImageMat( Image::RotateRGBCounterClockwise( rgb.Ptr() ).Ptr() ), expected ) );

	// One pixel is its own quarter turn, the smallest raster a kernel has to handle.
	const cv::Mat single = ( cv::Mat_<uint8_t>( 1, 1 ) << 77 );
	EXPECT_TRUE( SameMat( ImageMat( Image::RotateGrayClockwise( RasterImage( single ).Ptr() ).Ptr() ), single ) );
}

// Sizes around the 256-pixel tiles and the 8-pixel blocks, and an A4 page.
TEST( Rotate90DegreesRasterTest, EqualsOpenCVAcrossTiles )
{
	// Sizes are width by height. 257 and 255 lie one pixel either side of a tile, 513 is two tiles
	// and one pixel, 264 is a tile and one block, and 7 is less than a block. The remainders at
	// the right and bottom edges are thus covered as well as the full tiles.
	const cv::Size sizes[] = { { 1, 1 }, { 1, 9 }, { 9, 1 }, { 7, 13 }, { 300, 600 }, { 257, 255 }, { 513, 264 }, { 2480, 3508 } };
	unsigned seed = 1;
	for( const cv::Size& size : sizes ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			SCOPED_TRACE( testing::Message() << size.width << " x " << size.height << ( type == CV_8UC1 ? " gray" : " RGB" ) );
			const cv::Mat pixels = RandomRaster( size.width, size.height, type, seed++ );
			const Twk::CPtr<Image::IImage> image = RasterImage( pixels );
			// The turns have separate kernels for gray and RGB, so the type picks the function.
			// TransposeRaster takes both.
			const bool gray = type == CV_8UC1;
			cv::Mat expected;
			cv::rotate( pixels, expected, cv::ROTATE_90_CLOCKWISE );
			EXPECT_TRUE( SameMat( ImageMat( ( gray ? Image::RotateGrayClockwise( image.Ptr() ) : Image::RotateRGBClockwise( image.Ptr() ) ).Ptr() ),
				expected ) );
			cv::rotate( pixels, expected, cv::ROTATE_90_COUNTERCLOCKWISE );
			EXPECT_TRUE( SameMat(
				ImageMat( ( gray ? Image::RotateGrayCounterClockwise( image.Ptr() ) : Image::RotateRGBCounterClockwise( image.Ptr() ) ).Ptr() ),
				expected ) );
			cv::transpose( pixels, expected );
			EXPECT_TRUE( SameMat( ImageMat( Image::TransposeRaster( image.Ptr() ).Ptr() ), expected ) );
		}
	}
}

// The rotation transformer's road for black-white images: the transposition
// then the mirror gives each kernel's turn.
TEST( Rotate90DegreesRasterTest, TranspositionThenMirrorEqualsKernels )
{
	for( const cv::Size size : { cv::Size( 300, 600 ), cv::Size( 2480, 3508 ) } ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( size.width, size.height, type, 7 ) );
			const bool gray = type == CV_8UC1;
			// On the small example the transposition is a d / b e / c f. Reversing each row
			// (direction 0) gives d a / e b / f c, the clockwise turn. Reversing the order of the
			// rows (direction 1) gives c f / b e / a d, the counterclockwise one.
			const Twk::CPtr<Image::IImage> transposed = Image::Transposition( image.Ptr() );
			EXPECT_TRUE( SameMat( ImageMat( Image::MirrorImage( transposed.Ptr(), 0, nullptr ).Ptr() ),
				ImageMat( ( gray ? Image::RotateGrayClockwise( image.Ptr() ) : Image::RotateRGBClockwise( image.Ptr() ) ).Ptr() ) ) );
			EXPECT_TRUE( SameMat( ImageMat( Image::MirrorImage( transposed.Ptr(), 1, nullptr ).Ptr() ),
				ImageMat( ( gray ? Image::RotateGrayCounterClockwise( image.Ptr() ) : Image::RotateRGBCounterClockwise( image.Ptr() ) ).Ptr() ) ) );
		}
	}
}

TEST( Rotate90DegreesRasterTest, ResultInfoExchangesSizeAndResolutions )
{
	// Width and height differ, and so do the two resolutions, so a value that was not exchanged
	// shows up. The horizontal 300 has to come back as the vertical one.
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 30, 20, CV_8UC1, 3 ), 300, 200 );
	for( const Twk::CPtr<Image::IImage>& result :
		{ Image::RotateGrayClockwise( image.Ptr() ), Image::RotateGrayCounterClockwise( image.Ptr() ), Image::TransposeRaster( image.Ptr() ) } ) {
		const Twk::CPtr<Image::IImageInfo> info = result->GetImageInfo();
		EXPECT_EQ( info->GetWidth(), 20 );
		EXPECT_EQ( info->GetHeight(), 30 );
		EXPECT_EQ( info->GetHorizontalResolution(), 200 );
		EXPECT_EQ( info->GetVerticalResolution(), 300 );
		EXPECT_EQ( result->GetColorType(), Image::ICT_Gray );
	}
}

// Every source line is read once and given back.
TEST( Rotate90DegreesRasterTest, ReadsEachSourceLineOnce )
{
	// The source is more than two 256-pixel tiles wide and high. A kernel that fetched its lines
	// anew for each tile would read a line three times, and the count below would show it.
	const Twk::CPtr<TestSupport::CStoredGrayImage> source = TestSupport::StoredGrayImage( 600, 530 );
	const Twk::CPtr<Image::IImage> result = Image::RotateGrayClockwise( source.Ptr() );
	for( int y = 0; y < 530; y++ ) {
		EXPECT_EQ( source->Reads( y ), 1 ) << y;
	}
	// Each line taken from the source must also have been released by the time the kernel returns.
	EXPECT_FALSE( source->HasLockedLines() );
	const cv::Mat turned = ImageMat( result.Ptr() );
	// A clockwise turn moves the pixel at column x, row y to column 529 - y, row x. The top left
	// source pixel therefore lands in the last column of row 0.
	EXPECT_EQ( turned.at<uint8_t>( 0, 529 ), source->Line( 0 )[0] );
	// The opposite corner, column 599 of row 529, lands in column 0 of row 599. Together the two
	// corners tell this turn from the counterclockwise one.
	EXPECT_EQ( turned.at<uint8_t>( 599, 0 ), source->Line( 529 )[599] );
}

TEST( Rotate90DegreesRasterTest, OtherColourTypesAreRefused )
{
	// The three images have the same ordinary size, so the colour type is the only ground for
	// refusing them.
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 4, 3, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( RandomRaster( 4, 3, CV_8UC3, 1 ) );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( RandomMask( 4, 3, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::RotateGrayClockwise( rgb.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::RotateGrayCounterClockwise( blackWhite.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::RotateRGBClockwise( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::RotateRGBCounterClockwise( blackWhite.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::TransposeRaster( blackWhite.Ptr() ) );
	// A null source has to end in the same internal error and not in a crash.
	EXPECT_INTERNAL_ERROR( Image::RotateGrayClockwise( nullptr ) );
}

} // namespace
