// Inpainting's entry points: masks without kept pixels, the polarity flag,
// the fallback to the unprepared mask, kept pixels staying, gray and equal
// RGB channels alike, the colour planes' kernels, painting over a rectangle,
// and the refusals. Thread counts above one are compared in
// tests/binarization-threads.
#include "image/binarization/Inpainting.h"

#include "image/binarization/InpaintingMask.h"
#include "image/binarization/RgbPlanes.h"
#include "image/transform/TransformerHelpers.h"

#include "tests/inpainting/InpaintingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace InpaintingTests;

// Set pixels of keptMask are the ones to keep, which is what the true passed to Inpaint says.
// Tests of the opposite polarity call Inpaint themselves.
cv::Mat InpaintMat( const cv::Mat& image, const cv::Mat& keptMask, int mode, int threads = 1 )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( image );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( keptMask );
	return ImageMat( Image::Inpaint( Services().Ptr(), source.Ptr(), mask.Ptr(), true, mode, threads ).Ptr() );
}

// Kept everywhere but inside the rectangles.
cv::Mat KeptOutside( int width, int height, std::initializer_list<cv::Rect> holes )
{
	cv::Mat mask( height, width, CV_8UC1, cv::Scalar( 255 ) );
	for( const cv::Rect& hole : holes ) {
		// The sub-matrix shares its pixels with mask, so setTo writes into the mask itself. A hole
		// must lie inside the mask, as OpenCV throws on a rectangle that leaves it.
		mask( hole ).setTo( 0 );
	}
	return mask;
}

TEST( InpaintingTest, MasksWithoutKeptPixelsGiveWhiteOfTheImagesKind )
{
	const cv::Mat empty = cv::Mat::zeros( 12, 17, CV_8UC1 );
	const cv::Mat full( 12, 17, CV_8UC1, cv::Scalar( 255 ) );
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		// Only the image is given 204 x 196; the masks below are made without a resolution. Two
		// unequal numbers also reveal a result that swaps the axes or copies one of them to both.
		const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 17, 12, type, 1 ), 204, 196 );
		// No black pixel, or all black and the polarity flag: nothing kept.
		const struct {
			cv::Mat Mask;
			bool Kept;
		} masks[] = { { empty, true }, { full, false } };
		for( const auto& mask : masks ) {
			const Twk::CPtr<Image::IImage> bw = BlackWhiteImage( mask.Mask );
			const Twk::CPtr<Image::IImage> result = Image::Inpaint( Services().Ptr(), image.Ptr(), bw.Ptr(), mask.Kept, 1, 1 );
			ASSERT_EQ( result->GetColorType(), image->GetColorType() );
			const Twk::CPtr<Image::IImageInfo> info = result->GetImageInfo();
			EXPECT_EQ( info->GetWidth(), 17 );
			EXPECT_EQ( info->GetHeight(), 12 );
			EXPECT_EQ( info->GetHorizontalResolution(), 204 );
			EXPECT_EQ( info->GetVerticalResolution(), 196 );
			// White: gray 0, RGB 255.
			const cv::Mat pixels = ImageMat( result.Ptr() );
			// The two kinds store white as opposite numbers, so a fill with one constant for both
			// would fail for one of them.
			EXPECT_TRUE( SameMat( pixels, cv::Mat( 12, 17, type, cv::Scalar::all( type == CV_8UC1 ? 0 : 255 ) ) ) );
		}
	}
}

TEST( InpaintingTest, ThePolarityFlagFillsTheBlackPixels )
{
	const cv::Mat gray = RandomRaster( 40, 30, CV_8UC1, 2 );
	const cv::Mat kept = KeptOutside( 40, 30, { cv::Rect( 10, 8, 12, 9 ) } );
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	cv::Mat marked;
	cv::bitwise_not( kept, marked );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( marked );
	// The mask is inverted and the flag is false, so the two changes cancel and the result must
	// equal the plain call pixel for pixel.
	EXPECT_TRUE( SameMat( ImageMat( Image::Inpaint( Services().Ptr(), image.Ptr(), mask.Ptr(), false, 1, 1 ).Ptr() ), InpaintMat( gray, kept, 1 ) ) );
}

TEST( InpaintingTest, PixelsThatThePreparedMaskKeepsStay )
{
	std::mt19937 random( 3 );
	for( int seed = 0; seed < 12; seed++ ) {
		// The mode repeats after three seeds and the image kind after two, so twelve seeds run
		// each of the six combinations twice.
		const int mode = seed % 3;
		const cv::Mat image = RandomRaster( 60 + seed, 50, seed % 2 ? CV_8UC3 : CV_8UC1, static_cast<unsigned>( seed ) );
		cv::Mat kept( 50, 60 + seed, CV_8UC1, cv::Scalar( 255 ) );
		for( int hole = 0; hole < 4; hole++ ) {
			// The ranges keep the holes inside the smallest mask: the right edge is at most 44 +
			// 14 = 58 of 60 columns and the bottom at most 37 + 11 = 48 of 50 rows.
			kept( cv::Rect( static_cast<int>( random() % 45 ), static_cast<int>( random() % 38 ), 3 + static_cast<int>( random() % 12 ),
				2 + static_cast<int>( random() % 10 ) ) )
				.setTo( 0 );
		}
		const Twk::CPtr<Image::IImage> source = RasterImage( image );
		const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( kept );
		Twk::CPtr<Image::IImage> prepared = Image::PrepareInpaintingMask( Services().Ptr(), source.Ptr(), mask.Ptr(), mode );
		// The pixels expected to stay are read from the mask after this step in modes 0 and 2, and
		// straight from the preparation in mode 1. Changing the modes here changes which pixels
		// the test demands.
		if( mode != 1 ) {
			prepared = Image::RemoveGarbage( prepared.Ptr(), nullptr, 10, nullptr );
		}
		const cv::Mat keptPixels = ImageMat( prepared.Ptr() );
		// An empty mask would make the check of kept pixels pass without comparing anything, and
		// would lead into the fallback that the next test covers.
		ASSERT_GT( cv::countNonZero( keptPixels ), 0 );
		const cv::Mat result = InpaintMat( image, kept, mode );
		cv::Mat difference;
		cv::absdiff( result, image, difference );
		// The mask has one channel, so a colour difference is brought down to one before the two
		// are combined. The mask's 255 then lets a difference through and its 0 blocks it.
		if( difference.channels() == 3 ) {
			cv::cvtColor( difference, difference, cv::COLOR_BGR2GRAY );
		}
		EXPECT_EQ( cv::countNonZero( difference & keptPixels ), 0 ) << "mode " << mode;
		// Without this check an Inpaint that returned its input untouched would pass.
		EXPECT_GT( cv::countNonZero( difference ), 0 ) << "mode " << mode;
	}
}

TEST( InpaintingTest, APreparedMaskThatLostEveryKeptPixelIsUsedUnprepared )
{
	// Kept stripes four pixels wide vanish when contracted by three.
	cv::Mat kept = cv::Mat::zeros( 40, 40, CV_8UC1 );
	// The stripes stay clear of the left and right borders on purpose, because the contraction
	// keeps a run's end that lies on the border. Each loses three pixels from either side, more
	// than its four.
	kept.colRange( 5, 9 ).setTo( 255 );
	kept.colRange( 25, 29 ).setTo( 255 );
	const cv::Mat gray = RandomRaster( 40, 40, CV_8UC1, 4 );
	const Twk::CPtr<Image::IImage> source = RasterImage( gray );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( kept );
	// The fallback is reached only if the preparation leaves nothing, so this is asserted before
	// the result is looked at.
	ASSERT_EQ( cv::countNonZero( ImageMat( Image::PrepareInpaintingMask( Services().Ptr(), source.Ptr(), mask.Ptr(), 0 ).Ptr() ) ), 0 );
	const cv::Mat result = InpaintMat( gray, kept, 0 );
	// InpaintWithMask takes the mask as a gray image and refuses a black-white one, so the same
	// stripes are wrapped a second time. It gets them unprepared, and equality shows that Inpaint
	// used them the same way.
	const Twk::CPtr<Image::IImage> grayMask = RasterImage( kept );
	EXPECT_TRUE( SameMat( result, ImageMat( Image::InpaintWithMask( Services().Ptr(), source.Ptr(), grayMask.Ptr(), 1 ).Ptr() ) ) );
	// The stripes themselves stay.
	EXPECT_TRUE( SameMat( result.colRange( 5, 9 ), gray.colRange( 5, 9 ) ) );
}

TEST( InpaintingTest, EqualChannelsFillAsTheGrayImage )
{
	for( int seed = 0; seed < 6; seed++ ) {
		const cv::Mat gray = RandomRaster( 50, 45, CV_8UC1, static_cast<unsigned>( seed ) );
		cv::Mat rgb;
		cv::cvtColor( gray, rgb, cv::COLOR_GRAY2BGR );
		const cv::Mat kept = KeptOutside( 50, 45, { cv::Rect( 5, 5, 20, 6 ), cv::Rect( 30, 20, 7, 18 ) } );
		const int mode = seed % 3;
		cv::Mat expected;
		// GRAY2BGR copies the gray number into the three channels without inverting it, so filling
		// the colour image must give the gray result in each channel.
		cv::cvtColor( InpaintMat( gray, kept, mode ), expected, cv::COLOR_GRAY2BGR );
		EXPECT_TRUE( SameMat( InpaintMat( rgb, kept, mode ), expected ) ) << "mode " << mode;
	}
}

TEST( InpaintingTest, GrayImagesFillOnTheCallingThreadWhateverTheCount )
{
	const cv::Mat gray = RandomRaster( 30, 30, CV_8UC1, 5 );
	const cv::Mat kept = KeptOutside( 30, 30, { cv::Rect( 10, 10, 8, 8 ) } );
	const cv::Mat one = InpaintMat( gray, kept, 1, 1 );
	for( const int threads : { 0, -3, 4 } ) {
		EXPECT_TRUE( SameMat( InpaintMat( gray, kept, 1, threads ), one ) ) << threads;
	}
	// A colour count below one runs on the calling thread too.
	cv::Mat rgb;
	cv::cvtColor( gray, rgb, cv::COLOR_GRAY2BGR );
	cv::Mat expected;
	cv::cvtColor( one, expected, cv::COLOR_GRAY2BGR );
	// The expected image is built from the gray result, which relies on equal channels filling
	// like the gray image, as the test above checks.
	EXPECT_TRUE( SameMat( InpaintMat( rgb, kept, 1, 0 ), expected ) );
}

TEST( InpaintingTest, RefusedArguments )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 20, 10, CV_8UC1, 6 ) );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( KeptOutside( 20, 10, { cv::Rect( 2, 2, 3, 3 ) } ) );
	// Each refused call starts from a valid one and spoils one thing. This mask is a single column
	// too wide and otherwise fits, so only the size comparison can refuse it.
	const Twk::CPtr<Image::IImage> wider = BlackWhiteImage( KeptOutside( 21, 10, { cv::Rect( 2, 2, 3, 3 ) } ) );
	const Twk::CPtr<Image::IImage> grayMask = RasterImage( KeptOutside( 20, 10, {} ) );
	const auto services = Services();
	const struct {
		const char* Name;
		// The calls capture the images by reference and run in the loop below, while those images
		// are still in scope.
		std::function<void()> Call;
	} cases[] = {
		{ "a mask of another width", [&] { Image::Inpaint( services.Ptr(), gray.Ptr(), wider.Ptr(), true, 1, 1 ); } },
		{ "a gray mask", [&] { Image::Inpaint( services.Ptr(), gray.Ptr(), grayMask.Ptr(), true, 1, 1 ); } },
		{ "a black-white image", [&] { Image::Inpaint( services.Ptr(), mask.Ptr(), mask.Ptr(), true, 1, 1 ); } },
		{ "no mask", [&] { Image::Inpaint( services.Ptr(), gray.Ptr(), nullptr, true, 1, 1 ); } },
		{ "a rectangle past the right", [&] { Image::PaintOverRegions( services.Ptr(), gray.Ptr(), Twk::CRect( 15, 2, 21, 5 ) ); } },
		{ "a rectangle above the top", [&] { Image::PaintOverRegions( services.Ptr(), gray.Ptr(), Twk::CRect( 1, -1, 5, 5 ) ); } },
		{ "painting a black-white image", [&] { Image::PaintOverRegions( services.Ptr(), mask.Ptr(), Twk::CRect( 1, 1, 5, 5 ) ); } },
		{ "a black-white gray mask", [&] { Image::InpaintWithMask( services.Ptr(), gray.Ptr(), mask.Ptr(), 1 ); } },
	};
	for( const auto& test : cases ) {
		EXPECT_THROW( test.Call(), Twk::CInternalError ) << test.Name;
	}
}

TEST( InpaintingTest, PaintingOverARectangleReplacesItsPixelsOnly )
{
	const cv::Mat gray = RandomRaster( 30, 20, CV_8UC1, 7 );
	const cv::Mat rgb = RandomRaster( 30, 20, CV_8UC3, 7 );
	const auto services = Services();
	for( const cv::Mat& mat : { gray, rgb } ) {
		const Twk::CPtr<Image::IImage> image = RasterImage( mat );
		// One pixel with neighbours on all sides, a block in the top left corner, and one that
		// ends exactly on the right and bottom edges, 20 + 10 = 30 and 5 + 15 = 20, the furthest a
		// rectangle may reach.
		for( const cv::Rect rect : { cv::Rect( 12, 9, 1, 1 ), cv::Rect( 0, 0, 6, 4 ), cv::Rect( 20, 5, 10, 15 ) } ) {
			const cv::Mat painted =
				ImageMat( Image::PaintOverRegions( services.Ptr(), image.Ptr(), Twk::CRect( rect.x, rect.y, rect.x + rect.width, rect.y + rect.height ) ).Ptr() );
			cv::Mat outside = cv::Mat( mat.size(), CV_8UC1, cv::Scalar( 255 ) );
			outside( rect ).setTo( 0 );
			// Zeroing the rectangle in both images leaves only the outside to compare. The clones
			// matter because setTo writes in place: painted is compared whole further down, and
			// mat shares its pixels with gray or rgb.
			EXPECT_TRUE( SameMat( painted.clone().setTo( 0, outside == 0 ), mat.clone().setTo( 0, outside == 0 ) ) ) << rect;
			// The same fill as the mask of the rectangle.
			const Twk::CPtr<Image::IImage> grayMask = RasterImage( outside );
			EXPECT_TRUE( SameMat( painted, ImageMat( Image::InpaintWithMask( services.Ptr(), image.Ptr(), grayMask.Ptr(), 1 ).Ptr() ) ) ) << rect;
		}
		// Nothing left to fill from, or nothing to fill: the image as it is.
		for( const Twk::CRect rect : { Twk::CRect( 0, 0, 30, 20 ), Twk::CRect( 4, 4, 4, 9 ) } ) {
			// The first rectangle covers the whole image, the second has equal left and right
			// edges and so no pixels. Neither is refused, unlike one that leaves the image.
			EXPECT_TRUE( SameMat( ImageMat( Image::PaintOverRegions( services.Ptr(), image.Ptr(), rect ).Ptr() ), mat ) );
		}
	}
	// One pixel between two values: their mean, half down.
	cv::Mat row = ( cv::Mat_<uint8_t>( 1, 3 ) << 10, 200, 30 );
	const Twk::CPtr<Image::IImage> image = RasterImage( row );
	const cv::Mat painted = ImageMat( Image::PaintOverRegions( services.Ptr(), image.Ptr(), Twk::CRect( 1, 0, 2, 1 ) ).Ptr() );
	EXPECT_EQ( painted.at<uint8_t>( 0, 0 ), 10 );
	EXPECT_EQ( painted.at<uint8_t>( 0, 2 ), 30 );
	// The checks accept 10 to 30, so the old 200 must not enter the fill. CPyramidModel gives 22:
	// the half values are 20 and 30, and (3 * 20 + 30) >> 2 = 22.
	EXPECT_GE( painted.at<uint8_t>( 0, 1 ), 10 );
	EXPECT_LE( painted.at<uint8_t>( 0, 1 ), 30 );
}

TEST( InpaintingTest, ColourRowKernelsAgreeWithTheScalarLoops )
{
	std::mt19937 random( 8 );
	// Running through the widths one by one gives a kernel that works in blocks many different
	// remainders, including rows shorter than a block.
	for( int width = 1; width <= 70; width++ ) {
		std::vector<Image::CRGBColor> row( static_cast<size_t>( width ) );
		for( Image::CRGBColor& pixel : row ) {
			pixel = Image::CRGBColor{ static_cast<uint8_t>( random() ), static_cast<uint8_t>( random() ), static_cast<uint8_t>( random() ) };
		}
		std::vector<uint8_t> planes[6];
		for( std::vector<uint8_t>& plane : planes ) {
			plane.assign( static_cast<size_t>( width ), 0 );
		}
		// Planes 0 to 2 come from the first kernel and 3 to 5 from the scalar loop, so plane c is
		// compared with plane c + 3.
		Image::SplitRGBRowToPlanes( row.data(), planes[0].data(), planes[1].data(), planes[2].data(), width );
		Image::SplitRGBRowToPlanesScalar( row.data(), planes[3].data(), planes[4].data(), planes[5].data(), width );
		for( int c = 0; c < 3; c++ ) {
			EXPECT_EQ( planes[c], planes[c + 3] ) << width;
		}
		// Agreement alone would not notice both kernels swapping red and blue, nor would the round
		// trip below if the merge swapped them back. These two lines tie plane 0 to red and plane
		// 2 to blue.
		EXPECT_EQ( planes[0][static_cast<size_t>( width ) - 1], row.back().Red );
		EXPECT_EQ( planes[2][0], row[0].Blue );
		std::vector<Image::CRGBColor> merged( static_cast<size_t>( width ) );
		std::vector<Image::CRGBColor> mergedScalar( static_cast<size_t>( width ) );
		// Merging the split planes must give back the original row, so both merges are compared
		// with row itself and not just with each other.
		Image::MergePlanesToRGBRow( planes[0].data(), planes[1].data(), planes[2].data(), merged.data(), width );
		Image::MergePlanesToRGBRowScalar( planes[0].data(), planes[1].data(), planes[2].data(), mergedScalar.data(), width );
		EXPECT_EQ( merged, row ) << width;
		EXPECT_EQ( mergedScalar, row ) << width;
	}
}

} // namespace
