// The transformation-services operations over these fetchers: stretch twice
// and smooth, the black-white to gray stretch, and the size reduction of
// black-white pages that shrink.
#include "tests/stretch/StretchFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/ImageSizeReduction.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/NeighbourStretchers.h"
#include "image/transform/StretchTwiceAndSmooth.h"

#include "tests/support/TestSupport.h"

namespace {

using namespace StretchTests;

// Builds the expected picture by running the run-length stretcher directly, without the services.
// Comparing with it shows that a service uses this stretcher with the right size, not that the
// stretcher's own arithmetic is right.
cv::Mat ReducedToGray( IImage* source, CSize size )
{
	return ImageMat( CachedImage( size.cx, size.cy, new Image::CRleGrayscaleStretcher( source, size.cx, size.cy ) ).Ptr() );
}

TEST( TransformationServicesSlotsTest, StretchTwiceAndSmooth )
{
	// The two resolutions differ so that swapped axes would show: doubling must turn 40 x 30 at
	// 150 by 100 into 80 x 60 at 300 by 200.
	const CPtr<IImage> gray = RasterImage( RandomRaster( 40, 30, CV_8UC1, 150 ), 150, 100 );
	const cv::Mat mask = RandomMask( 40, 30, 151 );
	const CPtr<IImage> page = BlackWhiteImage( mask, 150, 100 );
	const CPtr<IImage> result = Image::GetImageTransformationServices()->StretchTwiceAndSmooth( gray.Ptr(), page.Ptr() );
	ASSERT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
	EXPECT_EQ( SizeOf( result.Ptr() ), CSize( 80, 60 ) );
	EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 300 );
	EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 200 );
	EXPECT_TRUE( Image::GetImageServices()->IsCachedImage( result.Ptr() ) );
	// The service's picture must equal the one its fetcher gives when cached directly under the
	// fetcher's own result info.
	const CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher( new Image::CStretchTwiceAndSmoothFetcher( gray.Ptr(), page.Ptr() ) );
	EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( CachedImage( fetcher->GetResultInfo().Ptr(), fetcher.Ptr() ).Ptr() ) ) );

	// A source side above 16256 doubles past 32512.
	const CPtr<IImage> wideGray = RasterImage( cv::Mat::zeros( 2, 16257, CV_8UC1 ) );
	// Same size as the gray image, so a mismatch of sizes can't be what raises the error; 2 *
	// 16257 = 32514 is.
	const CPtr<IImage> widePage = BlackWhiteImage( cv::Mat::zeros( 2, 16257, CV_8UC1 ) );
	EXPECT_CHECK_ERROR( Image::GetImageTransformationServices()->StretchTwiceAndSmooth( wideGray.Ptr(), widePage.Ptr() ),
		Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->StretchTwiceAndSmooth( nullptr, page.Ptr() ) );
	// One column wider than the 40-pixel page: the two sources must agree in size.
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->StretchTwiceAndSmooth( RasterImage( RandomRaster( 41, 30, CV_8UC1, 152 ) ).Ptr(), page.Ptr() ) );
}

TEST( TransformationServicesSlotsTest, StretchBWToGray )
{
	// The axes shrink by different factors: 60 to 30 halves 300 to 150, and 40 to 10 quarters 200
	// to 50.
	const CPtr<IImage> page = BlackWhiteImage( RandomMask( 60, 40, 153 ), 300, 200 );
	const CPtr<IImage> result = Image::GetImageTransformationServices()->StretchBWToGray( page.Ptr(), CSize( 30, 10 ) );
	ASSERT_EQ( result->GetColorType(), Image::ICT_Gray );
	EXPECT_EQ( SizeOf( result.Ptr() ), CSize( 30, 10 ) );
	EXPECT_EQ( result->GetImageInfo()->GetHorizontalResolution(), 150 );
	EXPECT_EQ( result->GetImageInfo()->GetVerticalResolution(), 50 );
	EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ReducedToGray( page.Ptr(), CSize( 30, 10 ) ) ) );
	// Two blank pictures would also compare equal, so the result must hold some black.
	EXPECT_GT( cv::countNonZero( ImageMat( result.Ptr() ) ), 0 );
	// The size itself is kept: every cell one pixel, black 255.
	const cv::Mat same = ImageMat( Image::GetImageTransformationServices()->StretchBWToGray( page.Ptr(), CSize( 60, 40 ) ).Ptr() );
	EXPECT_TRUE( SameMat( same, ImageMat( page.Ptr() ) ) );

	const CPtr<IImage> gray = RasterImage( RandomRaster( 60, 40, CV_8UC1, 154 ) );
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->StretchBWToGray( gray.Ptr(), CSize( 30, 10 ) ) );
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->StretchBWToGray( page.Ptr(), CSize( 0, 10 ) ) );
	// 41 rows from 40 would enlarge the height, which is refused even though the width shrinks.
	EXPECT_INTERNAL_ERROR( Image::GetImageTransformationServices()->StretchBWToGray( page.Ptr(), CSize( 30, 41 ) ) );
}

// A black-white page that shrinks on both axes becomes the share of black
// in each cell, with the reduced resolution.
TEST( TransformationServicesSlotsTest, ReduceImageSizeOfABlackWhitePage )
{
	const CPtr<IImage> page = BlackWhiteImage( RandomMask( 600, 400, 155 ), 300, 300 );
	// The chain starts at the page's size, and the reduction adds its own step to it, so the
	// chain's result size has to follow the reduced image.
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 600, 400 ) );
	// The size is a box to fit in with the proportions kept: the width needs 600 / 150 = 4, more
	// than the height's 400 / 150, so both sides are divided by 4, giving 150 x 100 at resolution
	// 300 / 4 = 75.
	const CPtr<IImage> reduced = Image::GetImageTransformationServices()->ReduceImageSize( page.Ptr(), CSize( 150, 150 ), chain.Ptr() );
	ASSERT_EQ( reduced->GetColorType(), Image::ICT_Gray );
	EXPECT_EQ( SizeOf( reduced.Ptr() ), CSize( 150, 100 ) );
	EXPECT_EQ( reduced->GetImageInfo()->GetHorizontalResolution(), 75 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 150, 100 ) );
	EXPECT_TRUE( SameMat( ImageMat( reduced.Ptr() ), ReducedToGray( page.Ptr(), CSize( 150, 100 ) ) ) );
}

} // namespace
