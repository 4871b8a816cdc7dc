// The size reduction: result sizes in the box, the choice of the fetcher,
// the result resolution, black-white pages, the converter and refusals.
#include "tests/transform/TransformFixtures.h"

#include "image/model/ImagesCreator.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageSizeReduction.h"
#include "image/transform/StretchImpl.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"

#include "tests/support/TestSupport.h"

namespace {

using namespace TransformTests;
using Twk::CPtr;
using Twk::CSize;

CSize SizeOf( Image::IImage* image )
{
	const auto info = image->GetImageInfo();
	return CSize( info->GetWidth(), info->GetHeight() );
}

// Builds the reference picture by running one chosen fetcher directly through the image services.
// Comparing the output of ReduceImageSize with it shows which fetcher was used there.
template<class TFetcher>
cv::Mat ByFetcher( Image::IImage* source, CSize size )
{
	const CPtr<TFetcher> fetcher( new TFetcher( source, size.cx, size.cy ) );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	// Decided at compile time, so a fetcher is passed to the service call of its own kind and the
	// other branch is dropped.
	if constexpr( std::is_base_of_v<Image::IGrayImageFetcher, TFetcher> ) {
		return ImageMat( services->CreateCachedGrayImage( size.cx, size.cy, 1, fetcher.Ptr() ).Ptr() );
	} else {
		return ImageMat( services->CreateCachedRGBImage( size.cx, size.cy, 1, fetcher.Ptr() ).Ptr() );
	}
}

// The smaller of the two ratios of box to image scales both sides: 7 x 5 into 14 x 100 has ratios
// 2 and 20, so it becomes 14 x 10. Images smaller than the box are enlarged. A side does not drop
// below 1: 999 x 1 into 2 x 2 would give a height of 0.002.
TEST( ImageSizeReductionTest, ResultSizesFitTheBox )
{
	struct CCase {
		CSize Image;
		CSize Box;
		CSize Result;
	};
	const CCase cases[] = {
		{ { 1000, 500 }, { 100, 100 }, { 100, 50 } },
		{ { 1000, 500 }, { 3000, 3000 }, { 3000, 1500 } },
		{ { 500, 1000 }, { 100, 100 }, { 50, 100 } },
		{ { 3000, 2000 }, { 300, 300 }, { 300, 200 } },
		{ { 1000, 3 }, { 100, 100 }, { 100, 1 } }, // 0.3 rounds to 0, kept at 1
		{ { 999, 1 }, { 2, 2 }, { 2, 1 } },
		{ { 7, 5 }, { 14, 100 }, { 14, 10 } },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Image::FitIntoBox( c.Image, c.Box ), c.Result ) << c.Image.cx << " x " << c.Image.cy;
		// A uniform image, so whatever the resampling weights are, the result must be uniform with
		// the same value 9. cv::Mat takes rows before columns, hence cy first.
		const CPtr<Image::IImage> image = RasterImage( cv::Mat( c.Image.cy, c.Image.cx, CV_8UC1, cv::Scalar( 9 ) ) );
		const CPtr<Image::IImage> reduced = Image::ReduceImageSize( image.Ptr(), c.Box, nullptr );
		EXPECT_EQ( SizeOf( reduced.Ptr() ), c.Result );
		EXPECT_EQ( reduced->GetColorType(), Image::ICT_Gray );
		EXPECT_TRUE( SameMat( ImageMat( reduced.Ptr() ), cv::Mat( c.Result.cy, c.Result.cx, CV_8UC1, cv::Scalar( 9 ) ) ) );
	}
}

// The limit is inclusive: 1000 / 200 = 5 takes the rough compress, 1000 / 201 = 4.98 the stretch.
// Random pixels are used so that the two fetchers can be told apart, which a uniform image would
// not allow.
TEST( ImageSizeReductionTest, RoughCompressOnlyWhenShrinkingFiveTimesOnBothAxes )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const CPtr<Image::IImage> image = RasterImage( RandomRaster( 1000, 1000, type, 21 ) );
		// Compares the reduction into the box with the fetcher expected for it. The image and the
		// boxes are square, so the box is also the result size the fetcher needs.
		const auto expect = [&]( CSize box, bool rough ) {
			const cv::Mat reduced = ImageMat( Image::ReduceImageSize( image.Ptr(), box, nullptr ).Ptr() );
			const cv::Mat expected = type == CV_8UC1
				? ( rough ? ByFetcher<Image::CRoughCompressImpl<Image::CGrayColor>>( image.Ptr(), box )
						  : ByFetcher<Image::CStretchImpl<Image::CGrayColor>>( image.Ptr(), box ) )
				: ( rough ? ByFetcher<Image::CRoughCompressImpl<Image::CRGBColor>>( image.Ptr(), box )
						  : ByFetcher<Image::CStretchImpl<Image::CRGBColor>>( image.Ptr(), box ) );
			EXPECT_TRUE( SameMat( reduced, expected ) ) << box.cx << ( rough ? " rough compress" : " stretch" );
		};
		expect( CSize( 200, 200 ), true );
		expect( CSize( 201, 201 ), false );
		expect( CSize( 100, 100 ), true );
		expect( CSize( 1500, 1500 ), false );
		// The unchanged size also has to match what the stretch gives.
		expect( CSize( 1000, 1000 ), false );
	}
	// 1000 x 200 into 200 x 200: five times across, but 200 x 40 is five times down too.
	const CPtr<Image::IImage> wide = RasterImage( RandomRaster( 1000, 201, CV_8UC1, 4 ) );
	const CSize size = Image::FitIntoBox( CSize( 1000, 201 ), CSize( 200, 200 ) );
	// The comparison below relies on this size: 201 * 0.2 = 40.2 rounds to 40, and 201 / 40 is
	// just above five.
	ASSERT_EQ( size, CSize( 200, 40 ) );
	EXPECT_TRUE( SameMat( ImageMat( Image::ReduceImageSize( wide.Ptr(), CSize( 200, 200 ), nullptr ).Ptr() ),
		ByFetcher<Image::CRoughCompressImpl<Image::CGrayColor>>( wide.Ptr(), size ) ) );
}

// The resolution shrinks or grows with the picture: 300 * 300 / 3000 = 30. It is rounded and kept
// at 1 or more, except that a resolution of 0 stays 0.
TEST( ImageSizeReductionTest, ResultResolution )
{
	struct CCase {
		CSize Image;
		int Resolution;
		CSize Box;
		int Expected;
	};
	const CCase cases[] = {
		{ { 3000, 2000 }, 300, { 300, 300 }, 30 },
		{ { 3000, 2000 }, 0, { 300, 300 }, 0 },
		{ { 2000, 3000 }, 300, { 300, 300 }, 30 },  // the longer side is the height
		{ { 1000, 1000 }, 300, { 3, 3 }, 1 },       // 0.9 is at least 1
		{ { 100, 100 }, 200, { 150, 150 }, 300 },   // enlarged
		{ { 1000, 1000 }, 300, { 333, 333 }, 100 }, // 99.9 rounds to 100
	};
	for( const CCase& c : cases ) {
		const CPtr<Image::IImage> image = RasterImage( cv::Mat( c.Image.cy, c.Image.cx, CV_8UC3, cv::Scalar::all( 1 ) ), c.Resolution, c.Resolution );
		const CPtr<Image::IImage> reduced = Image::ReduceImageSize( image.Ptr(), c.Box, nullptr );
		EXPECT_EQ( reduced->GetImageInfo()->GetHorizontalResolution(), c.Expected ) << c.Image.cx << " at " << c.Resolution;
		EXPECT_EQ( reduced->GetImageInfo()->GetVerticalResolution(), c.Expected );
	}
	EXPECT_EQ( Image::ReducedImageResolution( 300, CSize( 3000, 2000 ), CSize( 300, 200 ) ), 30 );
	// The axes shrink differently here: the width gives 300 * 300 / 3000 = 30, the height 300 *
	// 300 / 2000 = 45, and the larger value is the result.
	EXPECT_EQ( Image::ReducedImageResolution( 300, CSize( 3000, 2000 ), CSize( 300, 300 ) ), 45 );
}

// A black-white page cannot hold the intermediate shades of a resampled picture, so the result is
// gray. The box gives 150 / 60 = 2.5, hence 150 x 100.
TEST( ImageSizeReductionTest, BlackWhitePageEnlargedAsGray )
{
	const cv::Mat mask = RandomMask( 60, 40, 5 );
	const CPtr<Image::IImage> page = BlackWhiteImage( mask );
	const CPtr<Image::IImage> reduced = Image::ReduceImageSize( page.Ptr(), CSize( 150, 150 ), nullptr );
	ASSERT_EQ( reduced->GetColorType(), Image::ICT_Gray );
	ASSERT_EQ( SizeOf( reduced.Ptr() ), CSize( 150, 100 ) );
	// The reference goes the same way in two steps, to gray first and then through the stretch.
	const CPtr<Image::IImage> gray = Image::ConvertColorityToGray( page.Ptr(), nullptr );
	EXPECT_TRUE( SameMat( ImageMat( reduced.Ptr() ), ByFetcher<Image::CStretchImpl<Image::CGrayColor>>( gray.Ptr(), CSize( 150, 100 ) ) ) );

}

TEST( ImageSizeReductionTest, ConverterMapsCornersToCorners )
{
	const CPtr<Image::IImage> image = RasterImage( RandomRaster( 1000, 500, CV_8UC1, 2 ) );
	const CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 1000, 500 ) );
	const CPtr<Image::IImage> reduced = Image::ReduceImageSize( image.Ptr(), CSize( 100, 100 ), chain.Ptr() );
	// One converter is added for the whole reduction. The checks below need it, so the test stops
	// here if it is absent.
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), CSize( 100, 50 ) );
	// The far corner of the image, not the centre of the last pixel: (1000, 500) * 0.1 = (100,
	// 50). With the origin staying at 0 this rules out a half-pixel shift.
	const Drennix::Geometry::CFPoint end = chain->ForwardPosition( Drennix::Geometry::CFPoint( 1000, 500 ) );
	EXPECT_NEAR( end.x, 100, 1e-9 );
	EXPECT_NEAR( end.y, 50, 1e-9 );
	const Drennix::Geometry::CFPoint origin = chain->ForwardPosition( Drennix::Geometry::CFPoint( 0, 0 ) );
	EXPECT_NEAR( origin.x, 0, 1e-9 );
	EXPECT_NEAR( origin.y, 0, 1e-9 );
}

TEST( ImageSizeReductionTest, Refusals )
{
	const CPtr<Image::IImage> image = RasterImage( RandomRaster( 1000, 500, CV_8UC1, 2 ) );
	EXPECT_INTERNAL_ERROR( Image::ReduceImageSize( nullptr, CSize( 10, 10 ), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::ReduceImageSize( image.Ptr(), CSize( 0, 10 ), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::ReduceImageSize( image.Ptr(), CSize( 10, -1 ), nullptr ) );
	// A result too large is refused before the chain grows.
	const CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( CSize( 1000, 500 ) );
	// The box would give 40000 x 20000.
	EXPECT_CHECK_ERROR( Image::ReduceImageSize( image.Ptr(), CSize( 40000, 40000 ), chain.Ptr() ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	EXPECT_EQ( chain->GetCount(), 0 );
	// The largest side that is still accepted: 500 * 32.512 = 16256. The call really builds this
	// picture of about 528 million pixels, which makes it costly in memory and time.
	EXPECT_EQ( SizeOf( Image::ReduceImageSize( image.Ptr(), CSize( 32512, 32512 ), nullptr ).Ptr() ), CSize( 32512, 16256 ) );
	// Unequal resolutions go through the processing parameters of the image services.
	const CPtr<Image::IImage> fax = RasterImage( RandomRaster( 100, 50, CV_8UC1, 2 ), 204, 196 );
	// Only the bounds are checked, because the exact size depends on how the services even out 204
	// by 196.
	const CSize faxSize = SizeOf( Image::ReduceImageSize( fax.Ptr(), CSize( 10, 10 ), nullptr ).Ptr() );
	EXPECT_TRUE( faxSize.cx >= 1 && faxSize.cx <= 10 && faxSize.cy >= 1 && faxSize.cy <= 10 ) << faxSize.cx << " x " << faxSize.cy;
}

} // namespace
