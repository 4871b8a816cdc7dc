// The half turn: reversed runs and pixels, lines of one row or column, two
// half turns giving the source back, the bands of narrow images, and the
// private copy that keeps later changes of the source out.
#include "tests/rotation/RotationFixtures.h"

#include "image/model/RleLine.h"
#include "image/transform/Rotate180Degrees.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace RotationTests;
using Image::CRleStroke;

TEST( Rotate180Test, RunsAndPixelsReversed )
{
	// Strokes [0, 3) and [5, 10) of width 10, and an empty line.
	cv::Mat mask = cv::Mat::zeros( 2, 10, CV_8UC1 );
	mask( cv::Rect( 0, 1, 3, 1 ) ).setTo( 255 );
	mask( cv::Rect( 5, 1, 5, 1 ) ).setTo( 255 );
	const CPtr<IImage> turned = Image::Rotate180( BlackWhiteImage( mask ).Ptr() );
	const auto reader = Image::GetTypedImageReader<CRleStroke>( turned.Ptr() );
	const CRleStroke* first = reader->GetLine( 0 );
	ASSERT_EQ( Image::RleStrokeCount( first ), 2 );
	EXPECT_EQ( first[0], ( CRleStroke{ 0, 5 } ) );
	EXPECT_EQ( first[1], ( CRleStroke{ 7, 10 } ) );
	reader->ReleaseLine( 0 );
	EXPECT_EQ( Image::RleStrokeCount( reader->GetLine( 1 ) ), 0 );
	reader->ReleaseLine( 1 );

	// One row is reversed, one column turned upside down; twice gives the source.
	unsigned seed = 3;
	for( const cv::Size size : { cv::Size( 17, 1 ), cv::Size( 1, 13 ), cv::Size( 301, 203 ) } ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const cv::Mat pixels = RandomRaster( size.width, size.height, type, seed++ );
			cv::Mat expected;
			cv::flip( pixels, expected, -1 );
			const CPtr<IImage> once = Image::Rotate180( RasterImage( pixels ).Ptr() );
			EXPECT_TRUE( SameMat( ImageMat( once.Ptr() ), expected ) );
			EXPECT_TRUE( SameMat( ImageMat( Image::Rotate180( once.Ptr() ).Ptr() ), pixels ) );
		}
		const cv::Mat blackWhite = RandomMask( size.width, size.height, seed++ );
		const CPtr<IImage> once = Image::Rotate180( BlackWhiteImage( blackWhite ).Ptr() );
		EXPECT_TRUE( SameMat( ImageMat( Image::Rotate180( once.Ptr() ).Ptr() ), blackWhite ) );
	}
}

TEST( Rotate180Test, BandsOfNarrowImages )
{
	// Bands taller than any image: one fetch writes a whole column.
	const CPtr<IImage> rgb = RasterImage( RandomRaster( 1, 32512, CV_8UC3, 1 ) );
	const CPtr<Image::CRotate180Degrees<CRGBColor>> colour( new Image::CRotate180Degrees<CRGBColor>( rgb.Ptr() ) );
	EXPECT_EQ( colour->GetBandHeight(), 86666 );
	CRecordingWriter<CRGBColor> writer( 1 );
	colour->Fetch( 20000, &writer );
	EXPECT_TRUE( writer.Open.empty() );
	EXPECT_EQ( writer.Rows.size(), 32512u );
	EXPECT_INTERNAL_ERROR( colour->Fetch( 32512, &writer ) );

	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 1, 40, 1 ) );
	EXPECT_EQ( Image::CRotate180DegreesRLE( mask.Ptr() ).GetBandHeight(), 32500 );
	const CPtr<IImage> gray = RasterImage( RandomRaster( 1000, 4, CV_8UC1, 1 ) );
	EXPECT_EQ( Image::CRotate180Degrees<CGrayColor>( gray.Ptr() ).GetBandHeight(), 260 );
}

// The source is copied when the turn is made: what is written to it later
// does not reach the result.
TEST( Rotate180Test, LaterChangesOfTheSourceStayOut )
{
	const cv::Mat pixels = RandomRaster( 40, 30, CV_8UC1, 2 );
	const CPtr<IImage> source = RasterImage( pixels );
	const CPtr<IImage> turned = Image::Rotate180( source.Ptr() );
	{
		const auto writer = Image::GetGrayImageWriter( source.Ptr() );
		for( int y = 0; y < 30; y++ ) {
			std::fill_n( writer->GetLineBuffer( y ), 40, CGrayColor( 7 ) );
			writer->ReleaseLine( y );
		}
	}
	cv::Mat expected;
	cv::flip( pixels, expected, -1 );
	EXPECT_TRUE( SameMat( ImageMat( turned.Ptr() ), expected ) );
}

} // namespace
