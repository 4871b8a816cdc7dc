// The fast Hough transform stand-in: its cells are the lines that OpenCV's
// own mapping names, as means of their paths; a line drawn whole peaks at
// its cell; bad sources and settings are refused.
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include <gtest/gtest.h>

namespace {

using namespace FastCropTests;
using namespace Image;

cv::Mat Accumulator( const Twk::CPtr<IImage>& image, int pad )
{
	const auto params = Twk::CreateObject<IFastHoughTransformerParams>( u"Image.FastHoughTransformerParams" );
	params->SetPadding( pad );
	EXPECT_EQ( params->GetPadding(), pad );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.FastHoughTransformerTransformer", params.Ptr() );
	return ImageMat( ApplyAlgorithm( image.Ptr(), algorithm.Ptr(), nullptr ).Ptr() );
}

TEST( FastHoughTransformerTest, CellsAreTheMeansOfTheLinesOpenCVNames )
{
	const int h = 9;
	const cv::Mat source = RandomMat( 20, h, CV_8UC1, 1 );
	const cv::Mat accumulator = Accumulator( Wrapper( source ), 4 );
	ASSERT_EQ( accumulator.size(), cv::Size( 20, 2 * h - 1 ) );
	cv::Mat sums;
	cv::ximgproc::FastHoughTransform( source, sums, CV_32S, cv::ximgproc::ARO_315_45, cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_RAW );
	for( int r = 0; r < 2 * h - 1; r++ ) {
		for( int c = 0; c < 20; c++ ) {
			const cv::Point theirs( c, 2 * ( h - 1 ) - r );
			const cv::Vec4i line = cv::ximgproc::HoughPoint2Line( theirs, source, cv::ximgproc::ARO_315_45, cv::ximgproc::HDO_RAW,
				cv::ximgproc::RO_IGNORE_BORDERS );
			EXPECT_EQ( line, cv::Vec4i( c + r - ( h - 1 ), h - 1, c, 0 ) ) << c << ", " << r;
			EXPECT_EQ( accumulator.at<uint8_t>( r, c ), ( sums.at<int>( theirs ) + h / 2 ) / h ) << c << ", " << r;
		}
	}
	const auto transformer = Twk::CreateObject<IImageTransformer>( u"Image.FastHoughTransformerTransformer" );
	Twk::CSize size;
	EXPECT_TRUE( transformer->GetResultSize( Twk::CSize( 20, h ), nullptr, size ) );
	EXPECT_EQ( size, Twk::CSize( 20, 2 * h - 1 ) );
}

// The dyadic path keeps within a pixel of the line: a line one pixel wide
// keeps more than half its value, three pixels wide all of it.
TEST( FastHoughTransformerTest, ALineDrawnWholePeaksAtItsCell )
{
	const int h = 256;
	const int pad = h / 2;
	const int width = h + 2 * pad;
	cv::RNG random( 2 );
	for( int i = 0; i < 12; i++ ) {
		const int top = random.uniform( pad, width - pad );
		const int bottom = std::clamp( top + random.uniform( -( h - 1 ), h ), 0, width - 1 );
		for( const int thickness : { 1, 3 } ) {
			cv::Mat source( h, width, CV_8UC1, cv::Scalar( 0 ) );
			cv::line( source, cv::Point( top, 0 ), cv::Point( bottom, h - 1 ), cv::Scalar( 100 ), thickness, cv::LINE_8 );
			const cv::Mat accumulator = Accumulator( Wrapper( source ), pad );
			const cv::Point own( top, bottom - top + h - 1 );
			const cv::Rect near = cv::Rect( own.x - 1, own.y - 1, 3, 3 ) & cv::Rect( 0, 0, accumulator.cols, accumulator.rows );
			double peak = 0;
			double nearPeak = 0;
			cv::minMaxLoc( accumulator, nullptr, &peak );
			cv::minMaxLoc( accumulator( near ), nullptr, &nearPeak );
			if( thickness == 1 ) {
				EXPECT_EQ( nearPeak, peak ) << top << " to " << bottom << ": the peak within a cell of its own";
				EXPECT_GT( nearPeak, 50 ) << top << " to " << bottom;
			} else {
				EXPECT_GE( accumulator.at<uint8_t>( own ), 99 ) << top << " to " << bottom;
			}
		}
	}
}

TEST( FastHoughTransformerTest, BadSourcesAndSettingsAreRefused )
{
	const auto params = Twk::CreateObject<IFastHoughTransformerParams>( u"Image.FastHoughTransformerParams" );
	const auto transformer = Twk::CreateObject<IImageTransformer>( u"Image.FastHoughTransformerTransformer" );
	const auto gray = Wrapper( RandomMat( 10, 6, CV_8UC1, 3 ) );
	params->SetPadding( -1 );
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), params.Ptr(), nullptr ) );
	params->SetPadding( 5 );
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), params.Ptr(), nullptr ) );
	params->SetPadding( 4 );
	EXPECT_NO_THROW( transformer->Transform( gray.Ptr(), params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( RasterImage( RandomMat( 10, 6, CV_8UC3, 4 ) ).Ptr(), params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( TransformTests::BlackWhiteImage( RandomMat( 10, 6, CV_8UC1, 5 ) ).Ptr(), params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), nullptr, nullptr ) );
	const auto chain = Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), params.Ptr(), chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( transformer->CreateCoordinatesConverter( Twk::CSize( 10, 6 ), params.Ptr() ) );
}

} // namespace
