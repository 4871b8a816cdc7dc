// Inpainting's mask preparation: the margin modes beside OpenCV's erosion and
// dilation and their pixel rules, the re-shaping by the binarized image and
// its refusals, the growth along the gradient ring by ring, the half-height
// estimate, the kept band and the sampled means.
#include "image/binarization/InpaintingMask.h"

#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"

#include "tests/inpainting/InpaintingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace InpaintingTests;

Twk::CPtr<Image::IRegion> RegionOf( const cv::Mat& mask )
{
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
	Twk::CPtr<Image::IRegion> region;
	Image::CreateRegionFromBWImage( region, image.Ptr() );
	return region;
}

cv::Mat MatOf( const Image::IRegion* region, cv::Size size )
{
	Twk::CPtr<Image::IImage> image;
	Image::CreateBWImageFromRegion( image, region, Twk::CSize( size.width, size.height ), 300 );
	return ImageMat( image.Ptr() );
}

cv::Mat Prepare( const cv::Mat& kept, int mode, const cv::Mat& image = cv::Mat() )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( image.empty() ? cv::Mat( kept.size(), CV_8UC1, cv::Scalar( 0 ) ) : image );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( kept );
	return ImageMat( Image::PrepareInpaintingMask( Services().Ptr(), source.Ptr(), mask.Ptr(), mode ).Ptr() );
}

// Box erosion where the outside counts as kept, as runs ending on the border stay.
cv::Mat Erode( const cv::Mat& mask, int amount )
{
	cv::Mat out;
	cv::erode( mask, out, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 2 * amount + 1, 2 * amount + 1 ) ) );
	return out;
}

cv::Mat Dilate( const cv::Mat& mask, int amount )
{
	cv::Mat out;
	cv::dilate( mask, out, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 2 * amount + 1, 2 * amount + 1 ) ) );
	return out;
}

TEST( InpaintingMaskTest, ContractionShortensRunsAtBothEnds )
{
	const struct {
		std::vector<int> Row;
		int Amount;
		std::vector<int> Expected;
	} cases[] = {
		{ { 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0 }, 1, { 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0 } },
		{ { 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0 }, 3, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
		// An end on the border stays.
		{ { 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1 }, 1, { 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1 } },
		{ { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 5, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
		{ { 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, 0, { 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } },
	};
	for( const auto& test : cases ) {
		cv::Mat row( 1, 12, CV_8UC1 );
		for( int x = 0; x < 12; x++ ) {
			row.at<uint8_t>( 0, x ) = test.Row[static_cast<size_t>( x )] ? 255 : 0;
		}
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( row );
		const cv::Mat result = ImageMat( Image::ContractRLEStrokes( image.Ptr(), test.Amount ).Ptr() );
		for( int x = 0; x < 12; x++ ) {
			EXPECT_EQ( result.at<uint8_t>( 0, x ) != 0, test.Expected[static_cast<size_t>( x )] != 0 ) << "amount " << test.Amount << " x " << x;
		}
	}
}

TEST( InpaintingMaskTest, MarginModesBesideErosionAndDilation )
{
	for( int seed = 0; seed < 10; seed++ ) {
		cv::Mat kept;
		cv::bitwise_not( TransformTests::RandomMask( 70 + seed, 55, static_cast<unsigned>( seed ), 25 ), kept );
		EXPECT_TRUE( SameMat( Prepare( kept, 0 ), Erode( kept, 3 ) ) ) << seed;
		const cv::Mat contracted = Erode( kept, 1 );
		cv::Mat expected = contracted | ( kept & ~Dilate( contracted, 8 ) );
		const cv::Mat thin = Prepare( kept, 1 );
		EXPECT_TRUE( SameMat( thin, expected ) ) << seed;
		// Every other mode is mode 1.
		for( const int mode : { 5, -1, 3 } ) {
			EXPECT_TRUE( SameMat( Prepare( kept, mode ), thin ) ) << mode;
		}
	}
}

TEST( InpaintingMaskTest, ThinKeptStructuresSurviveFarFromTheKeptMass )
{
	cv::Mat kept = cv::Mat::zeros( 100, 90, CV_8UC1 );
	// A full-width band of rows 40 to 59, a block, a line far from both and one near the block.
	kept.rowRange( 40, 60 ).setTo( 255 );
	kept( cv::Rect( 10, 5, 20, 20 ) ).setTo( 255 );
	kept( cv::Rect( 70, 2, 1, 20 ) ).setTo( 255 );
	kept( cv::Rect( 34, 5, 1, 20 ) ).setTo( 255 );
	kept.at<uint8_t>( 90, 45 ) = 255;
	const cv::Mat result = Prepare( kept, 1 );
	const struct {
		cv::Point Pixel;
		bool Black;
		const char* Why;
	} cases[] = {
		{ { 70, 10 }, true, "white in E: stays" },
		{ { 34, 10 }, false, "white in C, black in E: filled" },
		{ { 10, 10 }, false, "the block's border: filled" },
		{ { 20, 15 }, true, "black in C: stays" },
		{ { 45, 90 }, true, "a speck far away stays" },
	};
	for( const auto& test : cases ) {
		EXPECT_EQ( result.at<uint8_t>( test.Pixel ) != 0, test.Black ) << test.Why;
	}
	// A row of E black everywhere is C's row, a row of E white everywhere is
	// C's row with M's.
	const cv::Mat contracted = Erode( kept, 1 );
	for( const int y : { 40, 41, 50, 59 } ) {
		EXPECT_TRUE( SameMat( result.row( y ), contracted.row( y ) ) ) << y;
	}
	EXPECT_TRUE( SameMat( result.row( 90 ), kept.row( 90 ) | contracted.row( 90 ) ) );
}

TEST( InpaintingMaskTest, ReshapingKeepsMasksItCannotReshape )
{
	const cv::Mat gray = RandomRaster( 150, 150, CV_8UC1, 1 );
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	// Nothing filled.
	const Twk::CPtr<Image::IImage> full = BlackWhiteImage( cv::Mat( 150, 150, CV_8UC1, cv::Scalar( 255 ) ) );
	EXPECT_EQ( Image::ReshapeMaskByBinarization( image.Ptr(), full.Ptr() ), full );
	// 5001 one-pixel holes.
	cv::Mat holes( 150, 150, CV_8UC1, cv::Scalar( 255 ) );
	for( int i = 0; i < 5001; i++ ) {
		holes.at<uint8_t>( 2 * ( i / 75 ), 2 * ( i % 75 ) ) = 0;
	}
	const Twk::CPtr<Image::IImage> many = BlackWhiteImage( holes );
	EXPECT_EQ( Image::ReshapeMaskByBinarization( image.Ptr(), many.Ptr() ), many );
	// A hole whose reshaped kept region falls apart: a filled band across the
	// page on dark text splits the kept pixels in two, and two bands in three.
	cv::Mat page( 60, 80, CV_8UC1, cv::Scalar( 0 ) );
	page.rowRange( 20, 40 ).setTo( 240 );
	cv::Mat across( 60, 80, CV_8UC1, cv::Scalar( 255 ) );
	across.rowRange( 28, 31 ).setTo( 0 );
	const Twk::CPtr<Image::IImage> pageImage = RasterImage( page );
	const Twk::CPtr<Image::IImage> acrossMask = BlackWhiteImage( across );
	EXPECT_EQ( Image::ReshapeMaskByBinarization( pageImage.Ptr(), acrossMask.Ptr() ), acrossMask );
}

TEST( InpaintingMaskTest, HolesTakeTheDarkOrLightPixelsAroundThem )
{
	// Dark text bars on light paper; a hole in a bar and a hole on the paper.
	cv::Mat page( 80, 120, CV_8UC1, cv::Scalar( 10 ) );
	page( cv::Rect( 20, 20, 60, 14 ) ).setTo( 235 );
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	const Twk::CPtr<Image::IImage> binarized = Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.FastBinarizer", nullptr ).Ptr(), nullptr );
	const cv::Mat dark = ImageMat( binarized.Ptr() );
	const struct {
		const char* Name;
		cv::Rect Hole;
		bool Dark;
	} cases[] = {
		{ "in the bar", cv::Rect( 40, 24, 12, 6 ), true },
		{ "on the paper", cv::Rect( 30, 55, 9, 9 ), false },
	};
	for( const auto& test : cases ) {
		cv::Mat kept( 80, 120, CV_8UC1, cv::Scalar( 255 ) );
		kept( test.Hole ).setTo( 0 );
		const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( kept );
		const cv::Mat reshaped = ImageMat( Image::ReshapeMaskByBinarization( image.Ptr(), mask.Ptr() ).Ptr() );
		// A third of the hole's height around it, within the pixels of its kind.
		const int margin = test.Hole.height / 3;
		const cv::Mat around = Dilate( ~kept, margin );
		const cv::Mat expectedFilled = around & ( test.Dark ? dark : ~dark );
		EXPECT_TRUE( SameMat( ~reshaped, expectedFilled ) ) << test.Name;
		EXPECT_GT( cv::countNonZero( ~reshaped ), cv::countNonZero( ~kept ) / 2 ) << test.Name;
	}
}

TEST( InpaintingMaskTest, FilledAreasGrowRingByRingAlongStrongEdges )
{
	// A hole of height h (half height k = h / 2) in the middle of the page;
	// the gradient is 255 up to k pixels from the hole and 0 beyond, so the
	// kept band (k + 1 to k + 3 away) is flat and every allowed ring is strong.
	const struct {
		int Height;
		int Rings;
	} cases[] = { { 2, 0 }, { 3, 0 }, { 4, 1 }, { 15, 1 }, { 16, 2 }, { 27, 2 }, { 28, 3 } };
	const cv::Size size( 160, 160 );
	for( const auto& test : cases ) {
		const cv::Rect hole( 60, 80 - test.Height / 2, 30, test.Height );
		cv::Mat holeMask = cv::Mat::zeros( size, CV_8UC1 );
		holeMask( hole ).setTo( 255 );
		const int k = test.Height / 2;
		const cv::Mat gradient = Dilate( holeMask, k );
		const Twk::CPtr<Image::IImage> gradientImage = RasterImage( gradient );
		const Twk::CPtr<Image::IRegion> kept = RegionOf( ~holeMask );
		const Twk::CPtr<Image::IRegion> grown = Image::GrowFilledAreasAlongGradient( gradientImage.Ptr(), kept.Ptr() );
		EXPECT_TRUE( SameMat( MatOf( grown.Ptr(), size ), ~Dilate( holeMask, 3 * test.Rings ) ) ) << test.Height;
		// A flat gradient stops before the first ring.
		const Twk::CPtr<Image::IImage> flat = RasterImage( cv::Mat( size, CV_8UC1, cv::Scalar( 90 ) ) );
		EXPECT_TRUE( SameMat( MatOf( Image::GrowFilledAreasAlongGradient( flat.Ptr(), kept.Ptr() ).Ptr(), size ), ~holeMask ) ) << test.Height;
	}
	// Nothing filled: an empty region.
	const Twk::CPtr<Image::IImage> flat = RasterImage( cv::Mat( size, CV_8UC1, cv::Scalar( 90 ) ) );
	EXPECT_TRUE( Image::GrowFilledAreasAlongGradient( flat.Ptr(), RegionOf( cv::Mat( size, CV_8UC1, cv::Scalar( 255 ) ) ).Ptr() )->IsEmpty() );
}

TEST( InpaintingMaskTest, HalfHeightsOfDrawnAndOfFirstAreas )
{
	// Three areas of heights 4, 9 and 20: ten draws among them.
	cv::Mat three = cv::Mat::zeros( 60, 60, CV_8UC1 );
	three( cv::Rect( 2, 2, 5, 4 ) ).setTo( 255 );
	three( cv::Rect( 20, 2, 5, 9 ) ).setTo( 255 );
	three( cv::Rect( 40, 2, 5, 20 ) ).setTo( 255 );
	const Twk::CPtr<Image::IRegion> threeRegion = RegionOf( three );
	const int drawn = Image::EstimateFilledAreaHalfHeight( threeRegion.Ptr() );
	EXPECT_TRUE( drawn == 2 || drawn == 4 || drawn == 10 ) << drawn;
	EXPECT_EQ( Image::EstimateFilledAreaHalfHeight( threeRegion.Ptr() ), drawn );
	// Eleven areas: the first ten are read, the tall one below them is not.
	cv::Mat eleven = cv::Mat::zeros( 90, 120, CV_8UC1 );
	for( int i = 0; i < 10; i++ ) {
		eleven( cv::Rect( 2 + 11 * i, 2, 5, 6 ) ).setTo( 255 );
	}
	eleven( cv::Rect( 2, 40, 5, 40 ) ).setTo( 255 );
	EXPECT_EQ( Image::EstimateFilledAreaHalfHeight( RegionOf( eleven ).Ptr() ), 3 );
	// One area: its own half height.
	cv::Mat one = cv::Mat::zeros( 30, 30, CV_8UC1 );
	one( cv::Rect( 3, 3, 4, 11 ) ).setTo( 255 );
	EXPECT_EQ( Image::EstimateFilledAreaHalfHeight( RegionOf( one ).Ptr() ), 5 );
}

TEST( InpaintingMaskTest, TheKeptBandLiesBetweenTwoDepths )
{
	for( int seed = 0; seed < 6; seed++ ) {
		const cv::Size size( 90, 70 );
		cv::Mat kept;
		cv::bitwise_not( TransformTests::RandomMask( size.width, size.height, static_cast<unsigned>( seed ), 8 ), kept );
		for( const int k : { 0, 1, 4 } ) {
			// Erosions here treat the outside as filled; the rectangle's border
			// is left out by k + 3 anyway.
			const auto erodeFilledOutside = [&]( int amount ) {
				cv::Mat out;
				cv::erode( kept, out, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 2 * amount + 1, 2 * amount + 1 ) ), cv::Point( -1, -1 ), 1,
					cv::BORDER_CONSTANT, cv::Scalar( 0 ) );
				return out;
			};
			cv::Mat expected = erodeFilledOutside( k ) & ~erodeFilledOutside( k + 3 );
			cv::Mat inner = cv::Mat::zeros( size, CV_8UC1 );
			inner( cv::Rect( k + 3, k + 3, size.width - 2 * ( k + 3 ), size.height - 2 * ( k + 3 ) ) ).setTo( 255 );
			expected &= inner;
			const Twk::CPtr<Image::IRegion> band = Image::CreateKeptBand( Twk::CRect( 0, 0, size.width, size.height ), RegionOf( kept ).Ptr(), k );
			EXPECT_TRUE( SameMat( MatOf( band.Ptr(), size ), expected ) ) << seed << " k " << k;
		}
	}
}

TEST( InpaintingMaskTest, MeansSampleEverySecondPixelOfEvenRows )
{
	cv::Mat gray( 6, 16, CV_8UC1 );
	for( int y = 0; y < 6; y++ ) {
		for( int x = 0; x < 16; x++ ) {
			gray.at<uint8_t>( y, x ) = static_cast<uint8_t>( 10 * y + x );
		}
	}
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	const auto mean = [&]( const cv::Mat& mask ) { return Image::CalculateMeanOverRegion( image.Ptr(), RegionOf( mask ).Ptr() ); };
	const auto runs = []( std::initializer_list<std::tuple<int, int, int>> list ) {
		cv::Mat mask = cv::Mat::zeros( 6, 16, CV_8UC1 );
		for( const auto& [y, start, end] : list ) {
			mask.row( y ).colRange( start, end ).setTo( 255 );
		}
		return mask;
	};
	// Row 0 runs [0, 3), [5, 6), [8, 12): samples 0, 2, then none, then 8, 10.
	EXPECT_EQ( mean( runs( { { 0, 0, 3 }, { 0, 5, 6 }, { 0, 8, 12 } } ) ), 5 );
	// The phase goes on into the next even row: [1, 4) on row 0 takes 1, 3,
	// then [6, 8) on row 2 takes 27 (after 2 pixels the phase is 1).
	EXPECT_EQ( mean( runs( { { 0, 1, 4 }, { 2, 6, 8 } } ) ), ( 1 + 3 + 27 ) / 3 );
	// Odd rows only: nothing sampled.
	EXPECT_EQ( mean( runs( { { 1, 0, 16 }, { 3, 2, 9 }, { 5, 0, 1 } } ) ), 0 );
	EXPECT_EQ( mean( cv::Mat::zeros( 6, 16, CV_8UC1 ) ), 0 );
}

TEST( InpaintingMaskTest, ReshapingModeTakesFaxPages )
{
	cv::Mat page( 60, 90, CV_8UC1, cv::Scalar( 5 ) );
	page( cv::Rect( 10, 20, 70, 12 ) ).setTo( 230 );
	cv::Mat kept( 60, 90, CV_8UC1, cv::Scalar( 255 ) );
	kept( cv::Rect( 30, 22, 10, 6 ) ).setTo( 0 );
	const Twk::CPtr<Image::IImage> image = RasterImage( page, 204, 196 );
	const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( kept, 204, 196 );
	const Twk::CPtr<Image::IImage> prepared = Image::PrepareInpaintingMask( Services().Ptr(), image.Ptr(), mask.Ptr(), 2 );
	const Twk::CPtr<Image::IImageInfo> info = prepared->GetImageInfo();
	EXPECT_EQ( info->GetHorizontalResolution(), 204 );
	EXPECT_EQ( info->GetVerticalResolution(), 204 );
	// The hole's pixels are still filled.
	EXPECT_EQ( cv::countNonZero( ImageMat( prepared.Ptr() )( cv::Rect( 30, 22, 10, 6 ) ) ), 0 );
	EXPECT_GT( cv::countNonZero( ImageMat( prepared.Ptr() ) ), 0 );
}

} // namespace
