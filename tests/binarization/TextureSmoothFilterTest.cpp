// The texture smoothing filter: the weights, the worked examples, both row
// kernels beside a plain model of the definition, and its errors.
#include "image/binarization/TextureSmoothFilter.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace BinarizationTests;
using Image::CTextureSmoothFilter;

// The image stays in a named pointer because the filter gets only the raw one.
cv::Mat Smooth( const cv::Mat& gray, bool inHeap = false )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	return ImageMat( CTextureSmoothFilter( image.Ptr() ).Smooth( inHeap ).Ptr() );
}

// The definition pixel by pixel: the rows beyond the image repeat its first
// and last rows, a missing column counts as three more copies of the centre.
cv::Mat ModelSmooth( const cv::Mat& gray )
{
	cv::Mat out( gray.size(), CV_8UC1 );
	for( int y = 0; y < gray.rows; y++ ) {
		for( int x = 0; x < gray.cols; x++ ) {
			const int c = gray.at<uint8_t>( y, x );
			// The centre itself has difference 0 and weight 25, so the denominator is never 0. The
			// quotient is a weighted mean and lies between the smallest and largest pixel used, so
			// the cast below loses nothing.
			int numerator = 0;
			int denominator = 0;
			for( int dy = -1; dy <= 1; dy++ ) {
				for( int dx = -1; dx <= 1; dx++ ) {
					const int yy = std::clamp( y + dy, 0, gray.rows - 1 );
					const int xx = x + dx;
					const int p = xx < 0 || xx >= gray.cols ? c : gray.at<uint8_t>( yy, xx );
					// Both divisions truncate: a difference of 100 gives 100 / 2 + 10 = 60 and 255
					// / 60 = 4. Halving first gives the differences 2k and 2k + 1 one weight.
					const int w = 255 / ( std::abs( p - c ) / 2 + 10 );
					numerator += p * w;
					denominator += w;
				}
			}
			out.at<uint8_t>( y, x ) = static_cast<uint8_t>( numerator / denominator );
		}
	}
	return out;
}

// The ranges join without gaps from 0 to 255, so each possible difference is checked with both
// signs. At the last border, 235 gives 255 / 127 = 2 and 236 gives 255 / 128 = 1.
TEST( TextureSmoothFilterTest, WeightsFallWithTheDifference )
{
	const struct {
		int Low;
		int High;
		int Weight;
	} ranges[] = { { 0, 1, 25 }, { 2, 3, 23 }, { 4, 5, 21 }, { 6, 7, 19 }, { 8, 9, 18 }, { 10, 11, 17 }, { 12, 15, 15 }, { 16, 17, 14 },
		{ 18, 19, 13 }, { 20, 23, 12 }, { 24, 27, 11 }, { 28, 31, 10 }, { 32, 37, 9 }, { 38, 43, 8 }, { 44, 53, 7 }, { 54, 65, 6 },
		{ 66, 83, 5 }, { 84, 107, 4 }, { 108, 151, 3 }, { 152, 235, 2 }, { 236, 255, 1 } };
	for( const auto& range : ranges ) {
		for( int d = range.Low; d <= range.High; d++ ) {
			EXPECT_EQ( CTextureSmoothFilter::Weight( d ), range.Weight ) << d;
			EXPECT_EQ( CTextureSmoothFilter::Weight( -d ), range.Weight ) << -d;
		}
	}
}

TEST( TextureSmoothFilterTest, WorkedExamples )
{
	// Both kernels: width 20 is scalar, width 60 vector.
	for( const int width : { 20, 60 } ) {
		SCOPED_TRACE( width );
		cv::Mat spike = cv::Mat::zeros( 9, width, CV_8UC1 );
		spike.at<uint8_t>( 4, 10 ) = 255;
		const cv::Mat smoothedSpike = Smooth( spike );
		// The eight zeros differ by 255 and weigh 255 / 137 = 1 each: 255 * 25 / (25 + 8) = 6375 /
		// 33 = 193.
		EXPECT_EQ( smoothedSpike.at<uint8_t>( 4, 10 ), 193 );
		for( int dy = -1; dy <= 1; dy++ ) {
			for( int dx = -1; dx <= 1; dx++ ) {
				if( dx != 0 || dy != 0 ) {
					// Seen from a zero neighbour, the spike weighs 1 and the other eight pixels 25
					// each: 255 / 201 = 1.
					EXPECT_EQ( smoothedSpike.at<uint8_t>( 4 + dy, 10 + dx ), 1 );
				}
			}
		}
		EXPECT_EQ( cv::countNonZero( smoothedSpike ), 9 );

		cv::Mat step = cv::Mat::zeros( 6, width, CV_8UC1 );
		step( cv::Rect( 10, 0, width - 10, 6 ) ).setTo( 100 );
		const cv::Mat smoothedStep = Smooth( step );
		for( int y = 0; y < 6; y++ ) {
			// Six zeros weigh 25 and three pixels of 100 weigh 4: 1200 / 162 = 7. On the other
			// side of the step, in column 10, the roles change: 6 * 100 * 25 / 162 = 92.
			EXPECT_EQ( smoothedStep.at<uint8_t>( y, 9 ), 7 );
			EXPECT_EQ( smoothedStep.at<uint8_t>( y, 10 ), 92 );
			EXPECT_EQ( smoothedStep.at<uint8_t>( y, 8 ), 0 );
			EXPECT_EQ( smoothedStep.at<uint8_t>( y, width - 1 ), 100 );
		}

		cv::Mat corner = cv::Mat::zeros( 5, width, CV_8UC1 );
		corner.at<uint8_t>( 1, 1 ) = 255;
		// The row above the image repeats row 0, not row 1, so the spike counts once: 255 / (8 *
		// 25 + 1) = 1.
		EXPECT_EQ( Smooth( corner ).at<uint8_t>( 0, 0 ), 1 );

		const cv::Mat uniform( 7, width, CV_8UC1, cv::Scalar( 137 ) );
		// Equal pixels all weigh 25, and 225 * 137 / 225 gives 137 back without a rounding loss,
		// at the borders too.
		EXPECT_TRUE( TransformTests::SameMat( Smooth( uniform ), uniform ) );
	}
}

TEST( TextureSmoothFilterTest, BothKernelsFollowTheDefinition )
{
	// The widths lie close together around 32 and 48, so that both kernels and different numbers
	// of leftover columns are met.
	for( const int width : { 3, 4, 17, 31, 32, 33, 34, 35, 47, 48, 49, 50, 64, 100, 257 } ) {
		for( const int height : { 3, 4, 9 } ) {
			SCOPED_TRACE( std::to_string( width ) + " x " + std::to_string( height ) );
			const cv::Mat random = TransformTests::RandomRaster( width, height, CV_8UC1, static_cast<unsigned>( width * 31 + height ) );
			EXPECT_TRUE( TransformTests::SameMat( Smooth( random ), ModelSmooth( random ) ) );
			// Mild differences, where the weights vary most.
			cv::Mat mild;
			// This maps 0..255 to about 100..138, so differences stay within 38 and the weights
			// run from 25 down to 8.
			random.convertTo( mild, CV_8UC1, 0.15, 100 );
			EXPECT_TRUE( TransformTests::SameMat( Smooth( mild ), ModelSmooth( mild ) ) );
		}
	}
	const TextPages::CDegradedPage& page = TextPages::StandardDegradedPage( 5 );
	// The clone gives the cut its own storage, with no pixels of the page beside its rows. Both
	// the filter and the model then treat the edges of the cut as image borders.
	const cv::Mat texture = BrightnessMat( page )( cv::Rect( 0, 0, 700, 300 ) ).clone();
	EXPECT_TRUE( TransformTests::SameMat( Smooth( texture ), ModelSmooth( texture ) ) );
}

TEST( TextureSmoothFilterTest, ScalarAndVectorWidthsAgreeOnTheSameColumns )
{
	const cv::Mat wide = TransformTests::RandomRaster( 33, 12, CV_8UC1, 5 );
	const cv::Mat narrow = wide( cv::Rect( 0, 0, 32, 12 ) ).clone();
	const cv::Mat a = Smooth( narrow );
	const cv::Mat b = Smooth( wide );
	// Column 31 is left out because it is the last one of the narrow image and has a right
	// neighbour in the wide one. Column 30 reads only columns 29 to 31, which both images share.
	EXPECT_TRUE( TransformTests::SameMat( a( cv::Rect( 0, 0, 31, 12 ) ), b( cv::Rect( 0, 0, 31, 12 ) ) ) );
}

TEST( TextureSmoothFilterTest, HeapAndFacadeResultsHoldEqualPixels )
{
	const cv::Mat random = TransformTests::RandomRaster( 70, 20, CV_8UC1, 9 );
	// Unequal resolutions show a swap of the horizontal and vertical values.
	const Twk::CPtr<Image::IImage> image = RasterImage( random, 200, 150 );
	for( const bool inHeap : { false, true } ) {
		const Twk::CPtr<Image::IImage> result = CTextureSmoothFilter( image.Ptr() ).Smooth( inHeap );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( result.Ptr() ), ModelSmooth( random ) ) );
		EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 200 );
		EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 150 );
	}
}

TEST( TextureSmoothFilterTest, SmallImagesComeBackThemselves )
{
	for( const cv::Size size : { cv::Size( 2, 40 ), cv::Size( 40, 2 ), cv::Size( 1, 1 ) } ) {
		const Twk::CPtr<Image::IImage> image = RasterImage( TransformTests::RandomRaster( size.width, size.height, CV_8UC1, 1 ) );
		// This compares pointers, not pixels: with a side below 3 the source object itself is
		// returned, so a caller can't count on getting a new image.
		EXPECT_EQ( CTextureSmoothFilter( image.Ptr() ).Smooth( false ), image );
		EXPECT_EQ( CTextureSmoothFilter( image.Ptr() ).Smooth( true ), image );
	}
}

TEST( TextureSmoothFilterTest, OnlyGrayImagesAreTaken )
{
	// The refusal comes from the constructor, before any call of Smooth. A black-white image is
	// refused as well as an RGB one, so callers must split or convert first.
	EXPECT_INTERNAL_ERROR( CTextureSmoothFilter( nullptr ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( TransformTests::RandomRaster( 8, 8, CV_8UC3, 1 ) );
	EXPECT_INTERNAL_ERROR( CTextureSmoothFilter( rgb.Ptr() ) );
	const Twk::CPtr<Image::IImage> blackWhite = TransformTests::BlackWhiteImage( cv::Mat::zeros( 8, 8, CV_8UC1 ) );
	EXPECT_INTERNAL_ERROR( CTextureSmoothFilter( blackWhite.Ptr() ) );
}

} // namespace
