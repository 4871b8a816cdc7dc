// The text-area preparation: the reduction scale by resolution and FFT, the
// mask's growth and window, the blend formula, the mask of detected objects
// (clipped to the page, other object kinds included) and the blend of a page
// under it.
#include "image/skew/TextAreasPreparation.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/skew/DetectedWords.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

namespace {

using TransformTests::ImageMat;
using TransformTests::RasterImage;

// Checks the steps that ready a page for a skew search: shrinking it by a factor taken from its
// size and resolution, masking the detected objects, and blending the page with its own blur under
// that mask. Tables of numbers pin the scale, the growth and the blend formula, and whole images
// are then built and read back pixel by pixel. The last test computes its expected pixels with
// BlendPixel, so it relies on the fixed numbers in BlendFormula; when both fail, start with the
// formula. Arguments that must be refused are expected to raise an internal error.
Twk::CPtr<Image::IImage> Page( int width, int height, int resolution )
{
	// The pixels stay black because the expected scales vary only with the sides, the resolution
	// and the flag. Both axes get one resolution, as unequal ones are refused.
	return RasterImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 0 ) ), resolution, resolution );
}

TEST( TextAreasPreparationTest, ReductionScale )
{
	struct CCase {
		int Width;
		int Height;
		int Resolution;
		bool Fft;
		double Scale;
	};
	// A scale is the quotient of a whole reduced side and the original one, so the first page
	// expects 794 / 2480 = 0.32016 and not a plain 0.32. The flag matters at 600: the longer side
	// of 4000 may shrink to 640 without FFT but only to 1024 with it. Small pages are not
	// enlarged, and a resolution of 0 leaves the size alone.
	const CCase cases[] = {
		// The larger of 1123 / 3508 and 794 / 2480.
		{ 2480, 3508, 300, true, 794.0 / 2480 },
		{ 2480, 3508, 300, false, 794.0 / 2480 },
		{ 4000, 1000, 300, true, 0.32 },
		{ 4000, 1000, 600, true, 1024.0 / 4000 },
		{ 4000, 1000, 600, false, 640.0 / 4000 },
		{ 800, 600, 72, true, 1.0 },
		{ 800, 600, 72, false, 1.0 },
		{ 2480, 3508, 0, true, 1.0 },
		{ 2480, 3508, 0, false, 1.0 },
	};
	for( const CCase& c : cases ) {
		const Twk::CPtr<Image::IImage> page = Page( c.Width, c.Height, c.Resolution );
		EXPECT_DOUBLE_EQ( Image::GetSkewSearchReduction( page.Ptr(), c.Fft ), c.Scale ) << c.Width << " x " << c.Height << " at " << c.Resolution;
	}
	// The reduced page and the chain's step.
	const Twk::CPtr<Image::IImage> page = Page( 2480, 3508, 300 );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain =
		Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The call also appends its step to the chain passed in, so the chain's result size has to
	// match the reduced image exactly.
	const Twk::CPtr<Image::IImage> reduced = Image::ReduceImageForSkewSearch( page.Ptr(), chain.Ptr(), true );
	const Twk::CPtr<Image::IImageInfo> info = reduced->GetImageInfo();
	EXPECT_EQ( info->GetWidth(), 794 );
	EXPECT_EQ( info->GetHeight(), 1123 );
	EXPECT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), Twk::CSize( 794, 1123 ) );
	// Different horizontal and vertical resolutions, 204 and 196, are refused instead of being
	// averaged.
	EXPECT_INTERNAL_ERROR( Image::GetSkewSearchReduction( RasterImage( cv::Mat::zeros( 300, 300, CV_8UC1 ), 204, 196 ).Ptr(), false ) );
}

TEST( TextAreasPreparationTest, GrowthAndWindowFromTheLength )
{
	// Even lengths go up to the next odd number (8 gives 9, 100 gives 101), and the result stays
	// within 5 to 101. A length of -1 or 0 therefore ends at the lower limit.
	const std::pair<int, int> cases[] = { { -1, 5 }, { 0, 5 }, { 4, 5 }, { 5, 5 }, { 8, 9 }, { 9, 9 }, { 99, 99 }, { 100, 101 }, { 150, 101 } };
	for( const auto& [length, k] : cases ) {
		EXPECT_EQ( Image::GetTextAreasGrowth( length ), k ) << length;
	}
	// The window is twice the growth plus one, which keeps it odd and centred on a pixel.
	EXPECT_EQ( 2 * Image::GetTextAreasGrowth( -1 ) + 1, 11 );
	EXPECT_EQ( 2 * Image::GetTextAreasGrowth( 8 ) + 1, 19 );
	EXPECT_EQ( 2 * Image::GetTextAreasGrowth( 150 ) + 1, 203 );
}

TEST( TextAreasPreparationTest, BlendFormula )
{
	struct CCase {
		int G;
		int M;
		int B;
		int Result;
	};
	// A full mask keeps the page, an empty one gives the blur.
	const CCase cases[] = { { 200, 255, 10, 200 }, { 200, 0, 10, 10 }, { 200, 128, 10, 105 }, { 255, 255, 255, 255 }, { 255, 0, 255, 255 },
		{ 0, 0, 0, 0 }, { 255, 128, 0, 128 }, { 1, 1, 0, 0 } };
	// The values fit (G * M + B * (255 - M)) / 255: for 200, 128, 10 that is 26870 / 255 = 105.4,
	// giving 105, and for 1, 1, 0 it is below one half and gives 0.
	for( const CCase& c : cases ) {
		EXPECT_EQ( Image::BlendPixel( c.G, c.M, c.B ), c.Result ) << c.G << " " << c.M << " " << c.B;
	}
}

TEST( TextAreasPreparationTest, MaskOfTheObjects )
{
	const Twk::CPtr<SkewTests::CDetectedCollection> objects( new SkewTests::CDetectedCollection );
	// A word, a picture block reaching past the page, and a word whose
	// region reaches outside the page.
	objects->Words.push_back( SkewTests::CDetectedWord::Horizontal( 100, 100, 200, 30 ) );
	objects->Blocks.push_back( Twk::CPtr<SkewTests::CDetectedBlock>( new SkewTests::CDetectedBlock( Twk::CRect( 500, 300, 700, 500 ) ) ) );
	objects->Words.push_back( SkewTests::CDetectedWord::Horizontal( 100, 350, 100, 20 ) );
	// Only GetRegion of the word includes this rectangle; its outline and bounding rectangle come
	// from the corners alone. The pixel at (5, 5) can therefore be set only if the mask is drawn
	// from regions.
	objects->Words.back()->ExtraRect = Twk::CRect( -50, -50, 20, 20 );
	const Twk::CPtr<Image::IImageInfo> info( new Image::CImageInfo( 600, 400, 96, 96 ) );
	const Twk::CPtr<Image::IImage> mask = Image::CreateTextAreasMask( info.Ptr(), objects.Ptr(), -1 );
	ASSERT_EQ( mask->GetColorType(), Image::ICT_Gray );
	const cv::Mat m = ImageMat( mask.Ptr() );
	ASSERT_EQ( m.size(), cv::Size( 600, 400 ) );
	// Mat::at takes the row first, so this is x = 200, y = 100, on the word's middle line.
	EXPECT_EQ( m.at<uint8_t>( 100, 200 ), 255 );   // inside the word
	EXPECT_EQ( m.at<uint8_t>( 380, 580 ), 255 );   // inside the block
	EXPECT_EQ( m.at<uint8_t>( 5, 5 ), 255 );       // the clipped extra region
	EXPECT_EQ( m.at<uint8_t>( 250, 200 ), 0 );     // far from everything
	// The word is 30 high around y = 100, so it ends at 115, and length -1 grows it by 5 to 120.
	// Smoothing must leave a value strictly between the two extremes there.
	const int edge = m.at<uint8_t>( 100 + 15 + 5, 200 );  // at the grown edge: soft
	EXPECT_GT( edge, 0 );
	EXPECT_LT( edge, 255 );
	// An empty collection gives an empty mask.
	const Twk::CPtr<SkewTests::CDetectedCollection> none( new SkewTests::CDetectedCollection );
	EXPECT_EQ( cv::countNonZero( ImageMat( Image::CreateTextAreasMask( info.Ptr(), none.Ptr(), 20 ).Ptr() ) ), 0 );
	EXPECT_INTERNAL_ERROR( Image::CreateTextAreasMask( nullptr, objects.Ptr(), -1 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateTextAreasMask( info.Ptr(), nullptr, -1 ) );
	const Twk::CPtr<Image::IImageInfo> fax( new Image::CImageInfo( 600, 400, 204, 196 ) );
	EXPECT_INTERNAL_ERROR( Image::CreateTextAreasMask( fax.Ptr(), objects.Ptr(), -1 ) );
}

TEST( TextAreasPreparationTest, BlendKeepsThePageUnderTheMask )
{
	cv::Mat page( 300, 400, CV_8UC1, cv::Scalar( 0 ) );
	cv::randu( page, 0, 256 );
	cv::Mat maskMat( 300, 400, CV_8UC1, cv::Scalar( 0 ) );
	// Three vertical bands cover the cases: full mask for x below 200, half mask up to 300, and no
	// mask beyond.
	maskMat( cv::Rect( 0, 0, 200, 300 ) ).setTo( 255 );
	maskMat( cv::Rect( 200, 0, 100, 300 ) ).setTo( 128 );
	const Twk::CPtr<Image::IImage> image = RasterImage( page, 96, 96 );
	// The blur is made separately with 30.0, so the comparison below holds only while the blend
	// smooths with the same value.
	const Twk::CPtr<Image::IImage> blurred = Image::GaussSmoothing( image.Ptr(), 30.0, nullptr );
	const cv::Mat b = ImageMat( blurred.Ptr() );
	const cv::Mat result = ImageMat( Image::BlendWithBlurredImage( image.Ptr(), RasterImage( maskMat, 96, 96 ).Ptr() ).Ptr() );
	for( int y = 0; y < 300; y += 7 ) {
		for( int x = 0; x < 400; x += 3 ) {
			const int expected = Image::BlendPixel( page.at<uint8_t>( y, x ), maskMat.at<uint8_t>( y, x ), b.at<uint8_t>( y, x ) );
			ASSERT_EQ( result.at<uint8_t>( y, x ), expected ) << x << ", " << y;
		}
	}
	// The loop samples every seventh row and third column; this compares the whole fully masked
	// band, which must be unchanged.
	EXPECT_EQ( cv::countNonZero( result( cv::Rect( 0, 0, 200, 300 ) ) != page( cv::Rect( 0, 0, 200, 300 ) ) ), 0 );
	// A colour page is blended as its gray.
	cv::Mat colour( 300, 400, CV_8UC3, cv::Scalar( 255, 255, 255 ) );
	const Twk::CPtr<Image::IImage> grayResult = Image::BlendWithBlurredImage( RasterImage( colour, 96, 96 ).Ptr(), RasterImage( maskMat, 96, 96 ).Ptr() );
	EXPECT_EQ( grayResult->GetColorType(), Image::ICT_Gray );
	EXPECT_INTERNAL_ERROR( Image::BlendWithBlurredImage( image.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::BlendWithBlurredImage( image.Ptr(), RasterImage( colour, 96, 96 ).Ptr() ) );
	// The mask must have the page's size; a 100 x 100 one is refused, not stretched.
	EXPECT_INTERNAL_ERROR( Image::BlendWithBlurredImage( image.Ptr(), RasterImage( maskMat( cv::Rect( 0, 0, 100, 100 ) ).clone(), 96, 96 ).Ptr() ) );
}

} // namespace
