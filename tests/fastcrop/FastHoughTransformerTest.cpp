// The fast Hough transform stand-in: its cells are the lines that OpenCV's
// own mapping names, as means of their paths; a line drawn whole peaks at
// its cell; bad sources and settings are refused.
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/fastcrop/Preprocessor.h"
#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace FastCropTests;
using namespace Image;

// Runs the transform by its registered names, as an algorithm with its own params, and returns the
// accumulator as a matrix: one column for each source column and 2h - 1 rows for a source of
// height h. The check on the padding catches a setter that drops the value.
cv::Mat Accumulator( const Twk::CPtr<IImage>& image, int pad )
{
	const auto params = Twk::CreateObject<IFastHoughTransformerParams>( u"Image.FastHoughTransformerParams" );
	params->SetPadding( pad );
	EXPECT_EQ( params->GetPadding(), pad );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.FastHoughTransformerTransformer", params.Ptr() );
	return ImageMat( ApplyAlgorithm( image.Ptr(), algorithm.Ptr(), nullptr ).Ptr() );
}

// OpenCV's sums as the stand-in's cells: its rows run the other way.
cv::Mat OpenCVMeans( const cv::Mat& source )
{
	cv::Mat sums;
	// Raw sums over lines from 45 degrees on one side of the vertical to 45 on the other, in 32
	// bits so that tall pictures do not overflow.
	cv::ximgproc::FastHoughTransform( source, sums, CV_32S, cv::ximgproc::ARO_315_45, cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_RAW );
	const int h = source.rows;
	cv::Mat means( 2 * h - 1, source.cols, CV_8UC1 );
	for( int r = 0; r < means.rows; r++ ) {
		for( int c = 0; c < means.cols; c++ ) {
			// Adding h / 2 before the division rounds to the nearest mean: with h = 9 a sum of 40
			// gives 44 / 9 = 4, and 41 gives 45 / 9 = 5. Row r reads row 2h - 2 - r of the sums,
			// so row 0 reads row 16.
			means.at<uint8_t>( r, c ) = static_cast<uint8_t>( std::min( 255, ( sums.at<int>( means.rows - 1 - r, c ) + h / 2 ) / h ) );
		}
	}
	return means;
}

// The comparison is exact, with no tolerance. Only the transform receives the padding, so equality
// also shows that a padding it accepts leaves the cells unchanged. Differences are counted and
// reported once per picture, with the first place, instead of once per cell.
void ExpectOpenCVMeans( const cv::Mat& source, int pad, const std::string& what )
{
	const cv::Mat ours = Accumulator( Wrapper( source ), pad );
	const cv::Mat theirs = OpenCVMeans( source );
	ASSERT_EQ( ours.size(), theirs.size() ) << what;
	cv::Mat differs;
	cv::compare( ours, theirs, differs, cv::CMP_NE );
	const int count = cv::countNonZero( differs );
	if( count > 0 ) {
		std::vector<cv::Point> where;
		cv::findNonZero( differs, where );
		ADD_FAILURE() << what << ": " << count << " cells differ, the first at (" << where[0].x << ", " << where[0].y << "): "
					  << int{ ours.at<uint8_t>( where[0] ) } << " beside " << int{ theirs.at<uint8_t>( where[0] ) };
	}
}

TEST( FastHoughTransformerTest, CellsAreTheMeansOfTheLinesOpenCVNames )
{
	const int h = 9;
	const cv::Mat source = RandomMat( 20, h, CV_8UC1, 1 );
	const cv::Mat accumulator = Accumulator( Wrapper( source ), 4 );
	ASSERT_EQ( accumulator.size(), cv::Size( 20, 2 * h - 1 ) );
	const cv::Mat theirs = OpenCVMeans( source );
	for( int r = 0; r < 2 * h - 1; r++ ) {
		for( int c = 0; c < 20; c++ ) {
			const cv::Point named( c, 2 * ( h - 1 ) - r );
			const cv::Vec4i line = cv::ximgproc::HoughPoint2Line( named, source, cv::ximgproc::ARO_315_45, cv::ximgproc::HDO_RAW,
				cv::ximgproc::RO_IGNORE_BORDERS );
			// Column c is where the line meets the top row, and r - (h - 1) is its shift by the
			// bottom row. With h = 9, row 8 is vertical; cell (5, 10) runs from x = 5 at the top
			// to x = 7 at the bottom. Borders are ignored, so the lower end may lie outside: cell
			// (0, 0) ends at x = -8.
			EXPECT_EQ( line, cv::Vec4i( c + r - ( h - 1 ), h - 1, c, 0 ) ) << c << ", " << r;
			EXPECT_EQ( accumulator.at<uint8_t>( r, c ), theirs.at<uint8_t>( r, c ) ) << c << ", " << r;
		}
	}
	const auto transformer = Twk::CreateObject<IImageTransformer>( u"Image.FastHoughTransformerTransformer" );
	Twk::CSize size;
	// The size is known without params because the padding does not enter it.
	EXPECT_TRUE( transformer->GetResultSize( Twk::CSize( 20, h ), nullptr, size ) );
	EXPECT_EQ( size, Twk::CSize( 20, 2 * h - 1 ) );
}

// Every cell equals OpenCV's: seeded pictures of every height from 1 to 40
// (the splits of odd and even blocks), wide and narrow, the sizes the line
// finder sends, heights past 257 (32-bit sums), saturated pictures, single
// pixels at the corners and the edge images of photo scenes.
TEST( FastHoughTransformerTest, EveryCellEqualsOpenCVsTransform )
{
	// The seed grows with every picture, so the pictures differ but are the same in each run, and
	// a failure can be repeated.
	unsigned seed = 10;
	for( int h = 1; h <= 40; h++ ) {
		for( const int w : { 1, 2 * h + 3, 3 * h + 17 } ) {
			ExpectOpenCVMeans( RandomMat( w, h, CV_8UC1, seed++ ), 0, "random " + std::to_string( w ) + " x " + std::to_string( h ) );
		}
	}
	// A picture of side n with n / 2 columns added on the left and right is 2n wide, hence these
	// sizes and this padding.
	for( const int n : { 4, 16, 64, 256 } ) {
		ExpectOpenCVMeans( ShapesMat( 2 * n, n, seed++ ), n / 2, "shapes, side " + std::to_string( n ) );
		ExpectOpenCVMeans( RandomMat( 2 * n, n, CV_8UC1, seed++ ), n / 2, "random, side " + std::to_string( n ) );
	}
	// A column of 257 white pixels sums to 257 * 255 = 65535, the largest 16-bit value; 258 give
	// 65790. The saturated pictures reach these sums, which random ones stay well below.
	for( const cv::Size size : { cv::Size( 300, 257 ), cv::Size( 520, 258 ), cv::Size( 200, 301 ), cv::Size( 1030, 512 ) } ) {
		const std::string name = std::to_string( size.width ) + " x " + std::to_string( size.height );
		ExpectOpenCVMeans( RandomMat( size.width, size.height, CV_8UC1, seed++ ), 0, "random " + name );
		ExpectOpenCVMeans( cv::Mat( size, CV_8UC1, cv::Scalar( 255 ) ), 0, "saturated " + name );
	}
	for( const cv::Point corner : { cv::Point( 0, 0 ), cv::Point( 40, 0 ), cv::Point( 0, 31 ), cv::Point( 40, 31 ) } ) {
		cv::Mat dot( 32, 41, CV_8UC1, cv::Scalar( 0 ) );
		dot.at<uint8_t>( corner ) = 255;
		ExpectOpenCVMeans( dot, 0, "a dot at a corner" );
	}
	for( unsigned scene = 1; scene <= 3; scene++ ) {
		const PhotoScenes::CPhotoScene& photo = PhotoScenes::CachedScene(
			PhotoScenes::CSceneRequest{ PhotoScenes::TDocument::Page, PhotoScenes::TCapture::Photo, 800, 600, scene } );
		const FastCrop::CPreprocessedImage images = FastCrop::Preprocess( Settings( 8 ), RasterImage( photo.Rgb ).Ptr() );
		// Both edge images go through, so lines near the vertical and, by the transposed one, near
		// the horizontal are covered.
		for( IImage* edges : { images.EdgeImage.Ptr(), images.TransposedEdgeImage.Ptr() } ) {
			int pad = 0;
			const cv::Mat padded = ImageMat( FastCrop::CreatePaddedImage( edges, pad ).Ptr() );
			ExpectOpenCVMeans( padded, pad, "the edges of photo scene " + std::to_string( scene ) );
		}
	}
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
		// The upper bound of uniform is exclusive, so the shift runs from -255 to 255, the range
		// the accumulator's rows can hold. The clamp keeps the lower end in the picture: a top of
		// 128 with a shift of -200 ends at 0.
		const int bottom = std::clamp( top + random.uniform( -( h - 1 ), h ), 0, width - 1 );
		for( const int thickness : { 1, 3 } ) {
			cv::Mat source( h, width, CV_8UC1, cv::Scalar( 0 ) );
			cv::line( source, cv::Point( top, 0 ), cv::Point( bottom, h - 1 ), cv::Scalar( 100 ), thickness, cv::LINE_8 );
			const cv::Mat accumulator = Accumulator( Wrapper( source ), pad );
			// The cell follows from the mapping above: a line from x = 200 to x = 260 belongs to
			// column 200 and row 60 + 255 = 315.
			const cv::Point own( top, bottom - top + h - 1 );
			// The intersection is needed at the extreme slopes, where the cell lies in the first
			// or last row and its neighbourhood would leave the accumulator.
			const cv::Rect near = cv::Rect( own.x - 1, own.y - 1, 3, 3 ) & cv::Rect( 0, 0, accumulator.cols, accumulator.rows );
			double peak = 0;
			double nearPeak = 0;
			cv::minMaxLoc( accumulator, nullptr, &peak );
			cv::minMaxLoc( accumulator( near ), nullptr, &nearPeak );
			if( thickness == 1 ) {
				// The peak's value is compared and not its place, since several cells may share
				// the maximum.
				EXPECT_EQ( nearPeak, peak ) << top << " to " << bottom << ": the peak within a cell of its own";
				EXPECT_GT( nearPeak, 50 ) << top << " to " << bottom;
			} else {
				// The wide line must score at its own cell and not merely beside it; 99 allows one
				// gray level below the drawn 100.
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
	// On a picture 10 wide, 5 columns on each side would leave nothing between them, while the 4
	// accepted next leaves two.
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), params.Ptr(), nullptr ) );
	params->SetPadding( 4 );
	// This call succeeds with the same params that the next refusals use, so those can come only
	// from the one argument that differs.
	EXPECT_NO_THROW( transformer->Transform( gray.Ptr(), params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( RasterImage( RandomMat( 10, 6, CV_8UC3, 4 ) ).Ptr(), params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( TransformTests::BlackWhiteImage( RandomMat( 10, 6, CV_8UC1, 5 ) ).Ptr(), params.Ptr(), nullptr ) );
	// Params are required here, although the result size can be asked without them.
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), nullptr, nullptr ) );
	const auto chain = Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The transform has no conversion of coordinates to offer: it refuses to add to a chain and,
	// below, to create a converter.
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), params.Ptr(), chain.Ptr() ) );
	EXPECT_INTERNAL_ERROR( transformer->CreateCoordinatesConverter( Twk::CSize( 10, 6 ), params.Ptr() ) );
}

} // namespace
