// The hue scale and the colour finder's hue windows and masks.
#include "image/color/ColorFinder.h"
#include "image/toolkit/ColorityMap.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

using namespace ColorityTests;
using Image::ColorFinder::CChromaAndBrightness;
using Image::ColorFinder::CColorRange;

// Checks how colours are measured, how a target hue and two tolerances become a window, how a
// window weighs a hue, and how masks scale a colority map by that weight. Hues run from 0 to 255
// on a circle of 255 steps, so both ends are the same place. ReferenceHue recomputes the hue
// independently, ColorOfHue searches through this measurement for a colour of a wanted hue, and
// FoundRow runs FindColor over one row. Later tests hold FindColor against its separate steps, the
// reference rule and OpenCV's hue.
CChromaAndBrightness Measure( int red, int green, int blue )
{
	CChromaAndBrightness result;
	Image::ColorFinder::GetChromaAndBrightness( RgbColor( red, green, blue ), result );
	return result;
}

// The hue by its defining rule, divisions done plainly.
int ReferenceHue( int red, int green, int blue )
{
	const int high = std::max( { red, green, blue } );
	const int low = std::min( { red, green, blue } );
	const int d = high - low;
	// Grays have no hue and count as 0; leaving here also keeps the division by 6 x d below from
	// dividing by zero.
	if( d == 0 ) {
		return 0;
	}
	int n;
	// The order settles ties: yellow (red and green both highest) is taken here and gives n = d,
	// cyan goes to the green branch and gives n = 3 x d.
	if( red == high ) {
		// With green lowest, n runs from 5d to 6d, so pure red gives 6d and hue 255, not 0.
		// Otherwise blue is lowest and n equals green - low, from just above 0 up to d.
		n = green == low ? 5 * d + red - blue : d + green - red;
	} else if( green == high ) {
		n = blue == low ? d + green - red : 3 * d + blue - green;
	} else {
		n = red == low ? 3 * d + blue - green : 5 * d + red - blue;
	}
	// The division truncates: orange (255, 128, 0) has d = 255 and n = 128, so 32640 / 1530 = 21.3
	// becomes 21. A reddish colour such as (255, 1, 0) can therefore also get hue 0.
	return 255 * n / ( 6 * d );
}

TEST( ColorFinderTest, HuesOfTheNamedColours )
{
	struct CCase {
		int Red, Green, Blue;
		int Hue, Saturation, Intensity;
	};
	// Saturation and intensity truncate too: for (200, 150, 150) they are 255 x 50 / 200 = 63.75,
	// kept as 63, and 500 / 3 = 166.7, kept as 166.
	const CCase cases[] = {
		{ 255, 0, 0, 255, 255, 85 },   // pure red at the end of the circle
		{ 255, 128, 0, 21, 255, 127 }, // orange
		{ 0, 255, 0, 85, 255, 85 },    // green
		{ 0, 0, 255, 170, 255, 85 },   // blue
		{ 255, 255, 0, 42, 255, 170 }, // yellow
		{ 0, 255, 255, 127, 255, 170 }, // cyan
		{ 255, 0, 255, 212, 255, 170 }, // magenta
		{ 200, 150, 150, 255, 63, 166 }, // pale red: green and blue equal
		{ 0, 0, 0, 0, 0, 0 },
		{ 255, 255, 255, 0, 0, 255 },
		{ 77, 77, 77, 0, 0, 77 },
	};
	for( const CCase& c : cases ) {
		const CChromaAndBrightness measured = Measure( c.Red, c.Green, c.Blue );
		EXPECT_EQ( measured.Hue, c.Hue ) << c.Red << " " << c.Green << " " << c.Blue;
		EXPECT_EQ( measured.Saturation, c.Saturation ) << c.Red << " " << c.Green << " " << c.Blue;
		EXPECT_EQ( measured.Intensity, c.Intensity ) << c.Red << " " << c.Green << " " << c.Blue;
	}
}

TEST( ColorFinderTest, EveryColourHasTheHueAndSaturationOfTheRule )
{
	for( int red = 0; red < 256; red++ ) {
		for( int green = 0; green < 256; green++ ) {
			for( int blue = 0; blue < 256; blue++ ) {
				const CChromaAndBrightness measured = Measure( red, green, blue );
				const int high = std::max( { red, green, blue } );
				// Black has no highest component to divide by, so its saturation is defined as 0.
				const int saturation = high == 0 ? 0 : 255 * ( high - std::min( { red, green, blue } ) ) / high;
				// A plain comparison with FAIL stops at the first wrong colour, where an
				// expectation for each of the 16.7 million colours could flood the log.
				if( measured.Hue != ReferenceHue( red, green, blue ) || measured.Saturation != saturation ) {
					FAIL() << red << " " << green << " " << blue;
				}
			}
		}
	}
}

TEST( ColorFinderTest, WindowsNearTheEndsAreShiftedByTheOuterTolerance )
{
	struct CCase {
		int Hue, Inner, Outer;
		CColorRange Expected;
	};
	// A window that would cross an end of the scale is moved inwards by the outer tolerance. For
	// hue 10 with 5 and 20, 10 - 20 is below 0, so the shift is 20 and the centre 30: inner 25 to
	// 35, outer 10 to 50, squared ramp width (20 - 5)^2 = 225. Hue 250 with the same tolerances
	// passes 255 and shifts by -20 to 230.
	const CCase cases[] = {
		{ 10, 5, 20, { 20, 25, 35, 10, 50, 225 } },
		{ 250, 5, 20, { -20, 225, 235, 210, 250, 225 } },
		{ 100, 10, 30, { 0, 90, 110, 70, 130, 400 } },
		{ 0, 20, 40, { 40, 20, 60, 0, 80, 400 } },
		{ 255, 20, 40, { -40, 195, 235, 175, 255, 400 } },
		{ 30, 7, 7, { 0, 23, 37, 23, 37, 0 } },
	};
	for( const CCase& c : cases ) {
		CColorRange range;
		Image::ColorFinder::MakeColorRange( c.Hue, c.Inner, c.Outer, range );
		EXPECT_EQ( range.Shift, c.Expected.Shift ) << c.Hue;
		EXPECT_EQ( range.InnerLow, c.Expected.InnerLow ) << c.Hue;
		EXPECT_EQ( range.InnerHigh, c.Expected.InnerHigh ) << c.Hue;
		EXPECT_EQ( range.OuterLow, c.Expected.OuterLow ) << c.Hue;
		EXPECT_EQ( range.OuterHigh, c.Expected.OuterHigh ) << c.Hue;
		EXPECT_EQ( range.SquaredWidth, c.Expected.SquaredWidth ) << c.Hue;
	}
	CColorRange range;
	// Three refusals: a hue above 255, an inner tolerance larger than the outer one, and a
	// negative tolerance.
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 256, 5, 25, range ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 100, 30, 10, range ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::MakeColorRange( 100, -1, 10, range ) );
}

TEST( ColorFinderTest, WeightsWrapAroundTheCircleAndRampQuadratically )
{
	CColorRange low;
	Image::ColorFinder::MakeColorRange( 10, 5, 20, low );
	// Hue 250 lies 15 steps below 10 on the circle: v = 270 - 255 = 15.
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( low, 250 ), 25.0 / 225 );
	CColorRange high;
	Image::ColorFinder::MakeColorRange( 250, 5, 20, high );
	// Hue 5: v = -15 + 255 = 240, on the ramp above the inner window 225..235.
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( high, 5 ), 100.0 / 225 );

	CColorRange middle;
	Image::ColorFinder::MakeColorRange( 100, 10, 30, middle );
	for( int hue = 90; hue <= 110; hue++ ) {
		EXPECT_EQ( Image::ColorFinder::GetHueWeight( middle, hue ), 1.0 ) << hue;
	}
	// Both ramps are symmetric: (80 - 70)^2 / 400 and (130 - 120)^2 / 400 are each a quarter.
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( middle, 80 ), 0.25 );
	EXPECT_DOUBLE_EQ( Image::ColorFinder::GetHueWeight( middle, 120 ), 0.25 );
	// The outer edges 70 and 130 themselves already weigh nothing.
	for( const int hue : { 0, 70, 130, 200, 255 } ) {
		EXPECT_EQ( Image::ColorFinder::GetHueWeight( middle, hue ), 0.0 ) << hue;
	}

	CColorRange hard;
	// Equal tolerances leave a squared width of 0 and no ramp, so a weight is either 0 or 1. The
	// lower edge 90 is outside and the upper edge 110 inside, unlike the window above, where 90
	// weighs 1.
	Image::ColorFinder::MakeColorRange( 100, 10, 10, hard );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 89 ), 0.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 90 ), 0.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 91 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 110 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( hard, 111 ), 0.0 );

	// Red at 255 and grays at 0 both fit a window at red.
	CColorRange red;
	Image::ColorFinder::MakeColorRange( 0, 20, 40, red );
	// Hue 255 becomes 255 + 40 - 255 = 40 and hue 0 becomes 0 + 40 = 40, the centre of the inner
	// window 20 to 60.
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( red, 255 ), 1.0 );
	EXPECT_EQ( Image::ColorFinder::GetHueWeight( red, 0 ), 1.0 );
}

TEST( ColorFinderTest, MasksWeighTheMapByTheBestWindow )
{
	// Columns of pure red (hue 255), hue 80, green (85) and a gray, over a
	// colority map of 200 everywhere.
	cv::Mat source( 2, 4, CV_8UC3 );
	for( int y = 0; y < 2; y++ ) {
		// Pixels are stored blue, green, red, so this one is pure red.
		source.at<cv::Vec3b>( y, 0 ) = cv::Vec3b( 0, 0, 255 );
		source.at<cv::Vec3b>( y, 1 ) = cv::Vec3b( 0, 255, 30 );
		source.at<cv::Vec3b>( y, 2 ) = cv::Vec3b( 0, 255, 0 );
		source.at<cv::Vec3b>( y, 3 ) = cv::Vec3b( 90, 90, 90 );
	}
	// Guards the expected values below: (30, 255, 0) gives n = 255 + 225 = 480 and 255 x 480 /
	// 1530 = 80.
	ASSERT_EQ( Measure( 30, 255, 0 ).Hue, 80 );
	const cv::Mat map( 2, 4, CV_8UC1, cv::Scalar( 200 ) );
	const auto sourceImage = RasterImage( source, 200, 100 );
	const auto mapImage = RasterImage( map );

	CColorRange green;
	Image::ColorFinder::MakeColorRange( 100, 10, 30, green );
	Twk::CPtr<Image::IImage> mask;
	Image::ColorFinder::BuildColorMask( green, mask, sourceImage.Ptr(), mapImage.Ptr() );
	// 200 x (10 / 20)^2 at hue 80, 200 x (15 / 20)^2 at 85.
	cv::Mat expected = ( cv::Mat_<uint8_t>( 2, 4 ) << 0, 50, 112, 0, 0, 50, 112, 0 );
	EXPECT_TRUE( SameMat( ImageMat( mask.Ptr() ), expected ) );
	// The mask carries the source's unequal resolutions, 200 by 100.
	EXPECT_EQ( mask->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_EQ( mask->GetImageInfo()->GetVerticalResolution(), 100 );

	CColorRange red;
	Image::ColorFinder::MakeColorRange( 0, 20, 40, red );
	// Each pixel takes the larger of the two weights: red and gray are filled by the red window,
	// while hues 80 and 85 keep their green values.
	Image::ColorFinder::BuildColorMask2( { green, red }, mask, sourceImage.Ptr(), mapImage.Ptr() );
	expected = ( cv::Mat_<uint8_t>( 2, 4 ) << 200, 50, 112, 200, 200, 50, 112, 200 );
	EXPECT_TRUE( SameMat( ImageMat( mask.Ptr() ), expected ) );
	// With no windows no pixel gets any weight, yet a mask is still produced, all zero.
	Image::ColorFinder::BuildColorMask2( {}, mask, sourceImage.Ptr(), mapImage.Ptr() );
	EXPECT_EQ( cv::countNonZero( ImageMat( mask.Ptr() ) ), 0 );

	// A gray source, or a map of another size, is refused and the slot kept.
	const Twk::CPtr<Image::IImage> kept = mask;
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::BuildColorMask( green, mask, mapImage.Ptr(), mapImage.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::BuildColorMask( green, mask, sourceImage.Ptr(), RasterImage( cv::Mat( 2, 3, CV_8UC1 ) ).Ptr() ) );
	EXPECT_EQ( mask, kept );
}

// A saturated colour of the hue on the 255-step circle.
Image::CRGBColor ColorOfHue( int hue )
{
	// The six candidates are the edges between fully saturated colours, where d is 255 and the hue
	// is simply n / 6 truncated. Hue 10, for example, is first met at a = 60, as (255, 60, 0).
	for( int a = 0; a < 256; a++ ) {
		for( const Image::CRGBColor color : { RgbColor( 255, a, 0 ), RgbColor( a, 255, 0 ), RgbColor( 0, 255, a ), RgbColor( 0, a, 255 ),
				 RgbColor( a, 0, 255 ), RgbColor( 255, 0, a ) } ) {
			if( Measure( color.Red, color.Green, color.Blue ).Hue == hue ) {
				return color;
			}
		}
	}
	// ADD_FAILURE is used because FAIL returns without a value and so cannot stand in a function
	// that returns a colour; the test goes on with a default one.
	ADD_FAILURE() << "no colour of hue " << hue;
	return {};
}

// FindColor over one row of pixels of the hues, with a map of 200 everywhere.
std::vector<int> FoundRow( const std::vector<Image::CRGBColor>& pixels, int target, int inner, int outer )
{
	cv::Mat row( 1, static_cast<int>( pixels.size() ), CV_8UC3 );
	for( size_t x = 0; x < pixels.size(); x++ ) {
		row.at<cv::Vec3b>( 0, static_cast<int>( x ) ) = cv::Vec3b( pixels[x].Blue, pixels[x].Green, pixels[x].Red );
	}
	const Twk::CPtr<Image::IImage> map = RasterImage( cv::Mat( 1, row.cols, CV_8UC1, cv::Scalar( 200 ) ) );
	// FindColor reads its parameters as three bytes in this order: target hue, inner tolerance,
	// outer tolerance.
	const uint8_t parameters[3] = { static_cast<uint8_t>( target ), static_cast<uint8_t>( inner ), static_cast<uint8_t>( outer ) };
	CColorRange range;
	Twk::CPtr<Image::IImage> found;
	Image::ColorFinder::FindColor( range, found, RasterImage( row ).Ptr(), parameters, map.Ptr() );
	const cv::Mat values = ImageMat( found.Ptr() );
	// Widened to int so that a failed comparison prints numbers rather than characters.
	return std::vector<int>( values.begin<uint8_t>(), values.end<uint8_t>() );
}

TEST( ColorFinderTest, FindColorWeighsTheMapByTheTargetsWindow )
{
	struct CCase {
		const char* Name;
		int Target, Inner, Outer;
		std::vector<int> Hues;
		std::vector<int> Values;
	};
	// Equal tolerances make the first two windows hard, with the lower edge out and the upper edge
	// in: for target 10, hue 30 becomes 50 and is kept, 31 becomes 51 and is dropped. For target
	// 250, hue 15 wraps to exactly 250 and is kept, while 230 becomes 210 and is dropped.
	const CCase cases[] = {
		// Shift 20: hue 250 is v = 15, inside the window 10 to 50; 240 is v = 5.
		{ "near 0", 10, 20, 20, { 250, 240, 10, 29, 30, 31 }, { 200, 0, 200, 200, 200, 0 } },
		// Shift -20: hue 5 is v = 240, inside 210 to 250 (the lower end out).
		{ "near 255", 250, 20, 20, { 5, 15, 16, 250, 231, 230 }, { 200, 200, 0, 200, 200, 0 } },
		// 90..110 the map, 80 and 120 a quarter (truncated), 70 and 130 nothing.
		{ "ramps", 100, 10, 30, { 90, 100, 110, 80, 120, 70, 130, 85, 60 }, { 200, 200, 200, 50, 50, 0, 0, 112, 0 } },
		{ "a hard window", 100, 10, 10, { 89, 90, 91, 110, 111 }, { 0, 0, 200, 200, 0 } },
	};
	for( const CCase& c : cases ) {
		std::vector<Image::CRGBColor> pixels;
		for( const int hue : c.Hues ) {
			pixels.push_back( ColorOfHue( hue ) );
		}
		EXPECT_EQ( FoundRow( pixels, c.Target, c.Inner, c.Outer ), c.Values ) << c.Name;
	}
	// A gray pixel has hue 0 and pure red 255, both matched as red.
	EXPECT_EQ( FoundRow( { RgbColor( 90, 90, 90 ), RgbColor( 255, 0, 0 ), ColorOfHue( 20 ) }, 0, 5, 10 ), ( std::vector<int>{ 200, 200, 0 } ) );
}

TEST( ColorFinderTest, FindColorBuildsTheColorityMapWhenNoneIsGiven )
{
	const CSyntheticPage page = SyntheticPage();
	const Twk::CPtr<Image::IImage> image = RasterImage( page.Bgr );
	// The stamp colour (220, 30, 40) has hue 255 x 1130 / 1140 = 252, the target itself; the ink
	// line's hue is 167, far outside the window.
	const uint8_t red[3] = { 252, 8, 20 };
	CColorRange range;
	Twk::CPtr<Image::IImage> found;
	Image::ColorFinder::FindColor( range, found, image.Ptr(), red, nullptr );
	// Read before the explicit Build below, so this test's own builder cannot have added to the
	// count.
	EXPECT_EQ( Image::ColorityMap::TablesFillCount(), 1 );
	// 252 + 20 passes 255, so the window moves down by the outer tolerance.
	EXPECT_EQ( range.Shift, -20 );

	// The same result is now made step by step: build the map, make the window, then weigh the
	// colority map by it.
	Image::ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness, colority, level;
	Image::ColorityMap::Build( builder, image.Ptr(), grayness, colority, level );
	CColorRange fresh;
	Image::ColorFinder::MakeColorRange( 252, 8, 20, fresh );
	Twk::CPtr<Image::IImage> expected;
	Image::ColorFinder::BuildColorMask( fresh, expected, image.Ptr(), colority.Ptr() );
	EXPECT_TRUE( SameMat( ImageMat( found.Ptr() ), ImageMat( expected.Ptr() ) ) );
	const cv::Mat mask = ImageMat( found.Ptr() );
	EXPECT_GT( cv::countNonZero( mask( page.Stamp ) ), page.Stamp.area() * 9 / 10 );
	EXPECT_EQ( cv::countNonZero( mask( page.BlueLine ) ), 0 );
}

// Red and green over their whole range, blue in steps of 5, beside a map of
// every colority value: each mask pixel is the table's value of the hue by
// its defining rule, for windows near both ends of the circle, in the
// middle, and two at once; and the mask FindColor makes without a map is
// that of the map Build makes.
TEST( ColorFinderTest, EveryColourIsMaskedByItsHueRule )
{
	// 832 rows of 4096 pixels hold exactly 256 x 256 x 52 colours; the 52 blue steps run from 0 to
	// 5 x 51 = 255.
	cv::Mat page( 256 * 52 / 16, 256 * 16, CV_8UC3 );
	for( int i = 0; i < page.rows * page.cols; i++ ) {
		const int red = i & 255;
		const int green = ( i >> 8 ) & 255;
		const int blue = std::min( 255, 5 * ( i >> 16 ) );
		page.at<cv::Vec3b>( i / page.cols, i % page.cols ) = cv::Vec3b( static_cast<uint8_t>( blue ), static_cast<uint8_t>( green ),
			static_cast<uint8_t>( red ) );
	}
	cv::Mat map( page.size(), CV_8UC1 );
	for( int i = 0; i < map.rows * map.cols; i++ ) {
		// The i / 7 term matters: 37 x i modulo 256 alone depends only on the low byte of i, which
		// is the red value, so the map would be tied to the colour.
		map.at<uint8_t>( i / map.cols, i % map.cols ) = static_cast<uint8_t>( ( i * 37 + i / 7 ) % 256 );
	}
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	const Twk::CPtr<Image::IImage> mapImage = RasterImage( map );
	// Recomputes each mask pixel from the reference hue, the largest weight among the windows and
	// the map. Mismatches are counted and reported once, since the page has over three million
	// pixels.
	const auto check = [&]( const Twk::CArray<CColorRange>& ranges, Image::IImage* mask ) {
		const cv::Mat found = ImageMat( mask );
		int64_t differing = 0;
		int64_t nonZero = 0;
		for( int y = 0; y < page.rows; y++ ) {
			for( int x = 0; x < page.cols; x++ ) {
				const cv::Vec3b p = page.at<cv::Vec3b>( y, x );
				const int hue = ReferenceHue( p[2], p[1], p[0] );
				double weight = 0;
				for( const CColorRange& range : ranges ) {
					weight = std::max( weight, Image::ColorFinder::GetHueWeight( range, hue ) );
				}
				// The cast truncates, as the mask is expected to: 200 x 0.5625 = 112.5 becomes
				// 112.
				const int expected = static_cast<uint8_t>( map.at<uint8_t>( y, x ) * weight );
				differing += found.at<uint8_t>( y, x ) != expected ? 1 : 0;
				nonZero += expected != 0 ? 1 : 0;
			}
		}
		EXPECT_EQ( differing, 0 );
		// Keeps the comparison from passing merely because both sides are zero nearly everywhere.
		EXPECT_GT( nonZero, 10000 );
	};
	// The first window shifts up by 30, the second down by 30, and the third stays put with an
	// inner window of the single hue 128 and long ramps on both sides.
	for( const auto& [target, inner, outer] : { std::tuple{ 5, 10, 30 }, std::tuple{ 250, 10, 30 }, std::tuple{ 128, 0, 60 } } ) {
		SCOPED_TRACE( target );
		CColorRange range;
		Image::ColorFinder::MakeColorRange( target, inner, outer, range );
		Twk::CPtr<Image::IImage> mask;
		Image::ColorFinder::BuildColorMask( range, mask, image.Ptr(), mapImage.Ptr() );
		check( { range }, mask.Ptr() );
	}
	CColorRange low;
	CColorRange high;
	// The low window is shifted by 25 and the high one not at all, so one mask has to apply a
	// different shift for each window.
	Image::ColorFinder::MakeColorRange( 20, 5, 25, low );
	Image::ColorFinder::MakeColorRange( 170, 5, 25, high );
	Twk::CPtr<Image::IImage> both;
	Image::ColorFinder::BuildColorMask2( { low, high }, both, image.Ptr(), mapImage.Ptr() );
	check( { low, high }, both.Ptr() );

	const uint8_t red[3] = { 250, 10, 30 };
	CColorRange range;
	Twk::CPtr<Image::IImage> found;
	Image::ColorFinder::FindColor( range, found, image.Ptr(), red, nullptr );
	Image::ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness, colority, level;
	Image::ColorityMap::Build( builder, image.Ptr(), grayness, colority, level );
	Twk::CPtr<Image::IImage> expected;
	// Uses the range FindColor filled in, so this also shows that the returned window is the one
	// its mask was made with.
	Image::ColorFinder::BuildColorMask( range, expected, image.Ptr(), colority.Ptr() );
	EXPECT_TRUE( SameMat( ImageMat( found.Ptr() ), ImageMat( expected.Ptr() ) ) );
}

TEST( ColorFinderTest, FindColorReturnsOtherImagesThemselvesAndChecksItsArguments )
{
	const uint8_t target[3] = { 100, 10, 30 };
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 9, 7, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( RandomMask( 9, 7, 1 ) );
	for( Image::IImage* image : { gray.Ptr(), blackWhite.Ptr() } ) {
		CColorRange range;
		Twk::CPtr<Image::IImage> found;
		Image::ColorFinder::FindColor( range, found, image, target, nullptr );
		// The very same object comes back, not a copy, for gray and black-and-white sources alike.
		EXPECT_EQ( found.Ptr(), image );
		// No window is applied to such images; the range comes back with a shift of 0 and a
		// squared width of 1.
		EXPECT_EQ( range.Shift, 0 );
		EXPECT_EQ( range.SquaredWidth, 1 );
	}
	CColorRange range;
	Twk::CPtr<Image::IImage> found;
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::FindColor( range, found, nullptr, target, nullptr ) );
	const uint8_t backwards[3] = { 100, 30, 10 };
	const Twk::CPtr<Image::IImage> colour = RasterImage( RandomRaster( 9, 7, CV_8UC3, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::ColorFinder::FindColor( range, found, colour.Ptr(), backwards, nullptr ) );
	// Neither refused call has put anything in the slot, which was empty from the start.
	EXPECT_EQ( found, nullptr );
}

TEST( ColorFinderTest, FoundPixelsAreThoseWhoseOpenCVHueLiesInTheWindow )
{
	const cv::Mat bgr = RandomRaster( 160, 120, CV_8UC3, 9 );
	const Twk::CPtr<Image::IImage> image = RasterImage( bgr );
	Image::ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness, colority, level;
	Image::ColorityMap::Build( builder, image.Ptr(), grayness, colority, level );
	const cv::Mat map = ImageMat( colority.Ptr() );
	cv::Mat hsv;
	cv::cvtColor( bgr, hsv, cv::COLOR_BGR2HSV_FULL );
	int inside = 0;
	int outside = 0;
	for( const int target : { 0, 10, 85, 170, 250 } ) {
		// Using one tolerance for both makes a hard window, so each pixel must equal either its
		// map value or 0.
		const int tolerance = 20;
		const uint8_t parameters[3] = { static_cast<uint8_t>( target ), tolerance, tolerance };
		CColorRange range;
		Twk::CPtr<Image::IImage> found;
		Image::ColorFinder::FindColor( range, found, image.Ptr(), parameters, colority.Ptr() );
		const cv::Mat mask = ImageMat( found.Ptr() );
		for( int y = 0; y < bgr.rows; y++ ) {
			for( int x = 0; x < bgr.cols; x++ ) {
				// Where the map is 0 the mask is 0 whatever the hue, so such pixels cannot tell
				// inside from outside and are not counted.
				if( map.at<uint8_t>( y, x ) == 0 ) {
					ASSERT_EQ( mask.at<uint8_t>( y, x ), 0 );
					continue;
				}
				// OpenCV's 256 steps on the 255-step circle.
				const double hue = hsv.at<cv::Vec3b>( y, x )[0] * 255.0 / 256.0;
				double distance = std::fabs( hue - target );
				// Takes the shorter way round the circle: hue 250 and target 0 are 5 steps apart,
				// not 250.
				distance = std::min( distance, 255 - distance );
				// Distances from 18 to 22 are left unchecked, because the two hue computations
				// round differently and a pixel near the edge may fall on either side.
				if( distance < tolerance - 2 ) {
					ASSERT_EQ( mask.at<uint8_t>( y, x ), map.at<uint8_t>( y, x ) ) << "target " << target << " at " << x << ", " << y;
					inside++;
				} else if( distance > tolerance + 2 ) {
					ASSERT_EQ( mask.at<uint8_t>( y, x ), 0 ) << "target " << target << " at " << x << ", " << y;
					outside++;
				}
			}
		}
	}
	// Both branches must have been reached often enough for the agreement to mean something.
	EXPECT_GT( inside, 1000 );
	EXPECT_GT( outside, 10000 );
}

} // namespace
