// The preprocessing: histogram variances (exact for the largest images), the
// working image's channel, the median rows against OpenCV, and the four
// images with their scales; bad input refused.
#include "image/fastcrop/Preprocessor.h"

#include "image/fastcrop/EdgeDetector.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

// Checks the preprocessing stage by stage, then as a whole. Histograms with known moments test the
// variance, and pictures whose channels differ in contrast test the choice of working channel. The
// median filter is held against OpenCV. The full run is compared with a chain of the same public
// steps: working image, median passes, edge detection, transposition. That chain works in place on
// one buffer, so each comparison has to come before the next step overwrites it.
THistogram Counts( std::initializer_list<std::pair<int, uint32_t>> bins )
{
	THistogram histogram{};
	for( const auto& [bin, count] : bins ) {
		histogram[static_cast<size_t>( bin )] = count;
	}
	return histogram;
}

TEST( PreprocessorTest, HistogramVariances )
{
	struct CCase {
		THistogram Histogram;
		int32_t Expected;
	} cases[] = {
		{ Counts( { { 77, 5 } } ), 0 },
		{ Counts( { { 0, 10 }, { 255, 10 } } ), 16256 },
		// S2 / S0 = 2, S1^2 / S0^2 = 1.
		{ Counts( { { 0, 1 }, { 2, 1 } } ), 1 },
		// Bright 8192 x 8192 images: S1^2 passes 2^64.
		{ Counts( { { 255, 1u << 26 } } ), 0 },
		{ Counts( { { 0, 1u << 25 }, { 255, 1u << 25 } } ), 16256 },
		{ Counts( { { 200, 1u << 26 }, { 255, 1u << 26 } } ), 756 },
	};
	// The variance is S2 / S0 - S1^2 / S0^2, with the fraction lost. Half the pixels at 0 and half
	// at 255 give 32512.5 - 16256.25 = 16256.25, hence 16256; equal counts at 200 and 255 give
	// 27.5^2 = 756.25, hence 756.
	for( const CCase& c : cases ) {
		EXPECT_EQ( CalculateHistogramVariance( c.Histogram ), c.Expected );
	}
	// With no pixels S0 is 0 and there is nothing to divide by, so this is refused instead of
	// answering 0.
	EXPECT_INTERNAL_ERROR( CalculateHistogramVariance( THistogram{} ) );
}

// A colour picture whose channels are the given mixes of two random planes.
cv::Mat Channels( double blue, double green, double red, unsigned seed )
{
	// All three planes come from this one picture and differ only in contrast.
	const cv::Mat strong = ShapesMat( 300, 280, seed );
	std::vector<cv::Mat> planes;
	for( const double share : { blue, green, red } ) {
		cv::Mat plane;
		// Each value v becomes 128 + share * ( v - 128 ), which shrinks the contrast around
		// mid-grey. A share of 0.2 maps 0 to 102 and 255 to 153, while 1 changes nothing; the
		// variance falls roughly with the square of the share.
		strong.convertTo( plane, CV_8UC1, share, 128 * ( 1 - share ) );
		planes.push_back( plane );
	}
	cv::Mat colour;
	cv::merge( planes, colour );
	return colour;
}

TEST( PreprocessorTest, TheWorkingImageIsTheLumaOrTheChannelThatVariesMost )
{
	struct CCase {
		const char* Name;
		cv::Mat Picture;
		int Percent;
		int Channel;
	} cases[] = {
		{ "equal channels", Channels( 1, 1, 1, 1 ), 100, WC_Luma },
		{ "blue strongest", Channels( 1, 0.2, 0.3, 2 ), 100, WC_Red },
		{ "green strongest", Channels( 0.3, 1, 0.2, 3 ), 100, WC_Green },
		{ "red strongest", Channels( 0.2, 0.3, 1, 4 ), 100, WC_Red },
		{ "green and red equal", Channels( 0.2, 1, 1, 5 ), 100, WC_Red },
		{ "blue strongest, high threshold", Channels( 1, 0.2, 0.3, 6 ), 1000, WC_Luma },
	};
	for( const CCase& c : cases ) {
		CImageBuffer working;
		int channel = 0;
		// The size exponent 7 gives a working image of 128 x 128, whatever the shape of the
		// picture.
		CreateWorkingImage( Settings( 7, 1, 4, 8, 0, c.Percent ), RasterImage( c.Picture ).Ptr(), working, channel );
		EXPECT_EQ( channel, c.Channel ) << c.Name;
		ASSERT_EQ( working.Width, 128 );
		ASSERT_EQ( working.Stride, 128 );
		CImageBuffer rows;
		CImageBuffer colour;
		CImageBuffer luma;
		THistogram histograms[4];
		// The expected image is rebuilt with the two stretching steps, rows first because the
		// vertical step reads their output. That step fills the colour image, the luma and the
		// four histograms together; only the image that matches the expected channel is compared.
		StretchColorHorizontally( RasterImage( c.Picture ).Ptr(), 128, rows );
		StretchColorVertically( rows, 128, colour, luma, histograms[0], histograms[1], histograms[2], histograms[3] );
		cv::Mat expected;
		if( c.Channel == WC_Luma ) {
			expected = BufferMat( luma );
		} else {
			cv::extractChannel( BufferMat( colour ), expected, c.Channel );
		}
		EXPECT_EQ( MaxDifference( BufferMat( working ), expected ), 0 ) << c.Name;
	}
	const cv::Mat gray = ShapesMat( 200, 150, 7 );
	CImageBuffer working;
	int channel = 0;
	// A gray picture has no channel to choose and reports the luma. Its reference goes through the
	// gray pair of stretching functions.
	CreateWorkingImage( Settings( 7 ), RasterImage( gray ).Ptr(), working, channel );
	EXPECT_EQ( channel, WC_Luma );
	CImageBuffer rows;
	CImageBuffer expected;
	StretchGrayHorizontally( RasterImage( gray ).Ptr(), 128, rows );
	StretchGrayVertically( rows, 128, expected );
	EXPECT_EQ( MaxDifference( BufferMat( working ), BufferMat( expected ) ), 0 );
}

TEST( PreprocessorTest, MedianPassesEqualOpenCV )
{
	// Width 4 is the narrowest here, since a row of 3 is refused below. With height 2 every row
	// lies on the border, so the border handling has to agree with OpenCV's too.
	for( const auto& [width, height] : { std::pair( 4, 3 ), std::pair( 5, 4 ), std::pair( 9, 6 ), std::pair( 10, 2 ), std::pair( 37, 23 ) } ) {
		const cv::Mat picture = RandomMat( width, height, CV_8UC1, static_cast<unsigned>( width * height ) );
		cv::Mat expected = picture.clone();
		for( int passes = 1; passes <= 3; passes++ ) {
			// The reference gains one pass per round, while the buffer starts afresh from the
			// picture and runs all its passes in one call. After round 3 both have been filtered
			// three times.
			cv::medianBlur( expected, expected, 3 );
			// The stride is 5 bytes wider than the row, so code that took the stride for the width
			// would show up here.
			CImageBuffer buffer = Buffer( picture, width + 5 );
			MedianPasses( buffer, passes );
			EXPECT_EQ( MaxDifference( BufferMat( buffer ), expected ), 0 ) << width << " x " << height << ", " << passes << " passes";
		}
	}
	// A spot goes, a step stays where it is.
	cv::Mat spot( 5, 8, CV_8UC1, cv::Scalar( 10 ) );
	spot.at<uint8_t>( 2, 4 ) = 250;
	uint8_t out[8];
	// Around the spot, eight of the nine values are 10, so the median is 10.
	MedianFilterRow( spot.ptr( 1 ), spot.ptr( 2 ), spot.ptr( 3 ), 8, out );
	EXPECT_EQ( std::count( out, out + 8, 10 ), 8 );
	const uint8_t step[8] = { 0, 0, 0, 0, 200, 200, 200, 200 };
	// With three equal rows, column 3 sees six values of 0 and three of 200 and stays 0; column 4
	// sees the reverse and stays 200.
	MedianFilterRow( step, step, step, 8, out );
	EXPECT_TRUE( std::equal( out, out + 8, step ) );
	EXPECT_INTERNAL_ERROR( MedianFilterRow( step, step, step, 3, out ) );
}

TEST( PreprocessorTest, PreprocessMakesTheFourImagesAndTheScales )
{
	const PhotoScenes::CPhotoScene& scene =
		PhotoScenes::CachedScene( PhotoScenes::CSceneRequest{ PhotoScenes::TDocument::Receipt, PhotoScenes::TCapture::Photo, 640, 480, 2 } );
	for( const cv::Mat& picture : { scene.Rgb, scene.Gray } ) {
		for( const int passes : { 0, 2 } ) {
			const CPreprocessingSettings settings = Settings( 8, passes, 5, 10, 3 );
			const auto image = RasterImage( picture );
			const CPreprocessedImage result = CPreprocessor( settings ).Preprocess( image.Ptr() );
			EXPECT_EQ( result.SourceImage, image );
			// Scales are source pixels per working pixel: 640 / 256 = 2.5 across and 480 / 256 =
			// 1.875 down.
			EXPECT_DOUBLE_EQ( result.ScaleX, 640 / 256.0 );
			EXPECT_DOUBLE_EQ( result.ScaleY, 480 / 256.0 );
			CImageBuffer working;
			int channel = 0;
			CreateWorkingImage( settings, image.Ptr(), working, channel );
			// The working image is kept as it was before the median, so it has to be compared
			// before the passes below change the buffer.
			EXPECT_EQ( MaxDifference( ImageMat( result.WorkingImage.Ptr() ), BufferMat( working ) ), 0 );
			MedianPasses( working, passes );
			DetectEdges( working, 5, 10, 3 );
			const cv::Mat edges = ImageMat( result.EdgeImage.Ptr() );
			EXPECT_EQ( MaxDifference( edges, BufferMat( working ) ), 0 );
			cv::Mat transposed;
			cv::transpose( edges, transposed );
			// The second edge image must be the exact transpose of the first, so that both
			// describe the same edges.
			EXPECT_EQ( MaxDifference( ImageMat( result.TransposedEdgeImage.Ptr() ), transposed ), 0 );
		}
	}
	const cv::Mat square = ShapesMat( 64, 64, 8 );
	// Exponent 6 gives 64, the picture's own size, so the scales are exactly 1 and the stretching
	// must return every pixel unchanged.
	const CPreprocessedImage same = Preprocess( Settings( 6 ), RasterImage( square ).Ptr() );
	EXPECT_EQ( same.ScaleX, 1 );
	EXPECT_EQ( same.ScaleY, 1 );
	EXPECT_EQ( MaxDifference( ImageMat( same.WorkingImage.Ptr() ), square ), 0 );
}

TEST( PreprocessorTest, BadInputIsRefused )
{
	const auto image = RasterImage( ShapesMat( 64, 40, 9 ) );
	// The size of 64 x 64 would fit exponent 5, which leaves the black-and-white format as the
	// reason.
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 5 ), TransformTests::BlackWhiteImage( ShapesMat( 64, 64, 10 ) ).Ptr() ) );
	// Neither side of the picture may be smaller than the working size: 40 is below 64, once as
	// one dimension and once as the other. Exponent 5 asks for only 32, so the calls below that
	// use it fail for their other argument.
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 6 ), image.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 6 ), RasterImage( ShapesMat( 40, 64, 11 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 1 ), image.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 14 ), image.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 5, -1 ), image.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Preprocess( Settings( 5 ), nullptr ) );
	CImageBuffer out;
	int channel = 0;
	// The exponent is checked here as well, not only when the whole preprocessing runs.
	EXPECT_INTERNAL_ERROR( CreateWorkingImage( Settings( 0 ), image.Ptr(), out, channel ) );
}

} // namespace
