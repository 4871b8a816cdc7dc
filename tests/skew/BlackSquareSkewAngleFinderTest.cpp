// The black-square skew finder: the minimum side by resolution, pairs of
// squares giving status 1 and 2 in both directions, the shapes and pairs it
// refuses, its exact tests at their limits, and the direction-merge table.
#include "image/skew/BlackSquareSkewAngleFinder.h"
#include "image/skew/SkewDirections.h"

#include "image/module/Image.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using Image::CBlackSquareSkewAngleFinder;
using SkewTests::BlackWhiteImage;
using SkewTests::Square;
using Twk::rational;

// Tests a finder that derives a page's skew from pairs of black squares, from drawn pages down to
// its single decisions. Pages go through Find, which locates the squares first and then asks for
// the angle. Hand-made areas go straight to the static checks, where one pixel or one run more or
// less decides the answer. Slopes are compared as exact fractions, so a value lying on a limit is
// not blurred by floating-point error. A status of 0 stands for no usable angle.
constexpr uint32_t Horizontal = CBlackSquareSkewAngleFinder::HorizontalPairs;
// The two constants are bits that can be joined with | to search both ways; a mask of 4 is
// refused.
constexpr uint32_t Vertical = CBlackSquareSkewAngleFinder::VerticalPairs;

double Degrees( double slope )
{
	return std::atan( slope ) * 180 / std::numbers::pi;
}

struct CResult {
	int Squares = 0;
	int Status = 0;
	// Stays at -1000 when fewer than two squares are found. With two squares that form no pair the
	// finder writes 0, so the two failures can be told apart.
	double Angle = -1000;  // not written
};

CResult Find( const cv::Mat& page, uint32_t mask, int resolution = 300 )
{
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( page, resolution, resolution );
	CBlackSquareSkewAngleFinder finder( image.Ptr(), mask );
	// Has to come before both the count and the angle, which read the squares it collects.
	finder.FindSquares();
	CResult result;
	// The accepted squares hang as a sibling chain under one root area, so they are counted by
	// walking it.
	for( const CConnectedArea* s = finder.GetSquares().GetFirstChild(); s != nullptr; s = s->GetNextSibling() ) {
		result.Squares++;
	}
	result.Status = finder.CalculateSkewAngle( result.Angle );
	return result;
}

cv::Mat EmptyPage()
{
	// Zero is white here; squares are drawn as non-zero pixels. The matrix is given as rows by
	// columns, so the page is 2400 wide.
	return cv::Mat::zeros( 3000, 2400, CV_8UC1 );
}

// Four 40 x 40 squares near the corners; the right ones dy lower, the lower
// ones dx to the left, 2000 pixels between centres both ways.
cv::Mat FourSquares( int dy, int dx, int bottomDy = -1000 )
{
	cv::Mat page = EmptyPage();
	Square( page, 200, 200, 40, 40 );
	Square( page, 2200, 200 + dy, 40, 40 );
	// Both lower squares move by dx, so the horizontal distance within each row stays 2000 and dx
	// does not alter the horizontal slopes.
	Square( page, 200 - dx, 2200, 40, 40 );
	// The -1000 default means the lower pair tilts like the upper one. Passing 40 with dy = 10
	// gives slopes 0.005 and 0.02, which are more than 1/100 apart and yield status 0.
	Square( page, 2200 - dx, 2200 + ( bottomDy == -1000 ? dy : bottomDy ), 40, 40 );
	return page;
}

TEST( BlackSquareSkewAngleFinderTest, MinimumSideByResolution )
{
	// The values follow resolution / 8 with halves rounded up and a floor of 10: 300 gives 37.5
	// and so 38, 84 gives 10.5 and so 11, while 50 would give 6 and is raised to 10.
	const std::pair<int, int> cases[] = { { 0, 10 }, { 50, 10 }, { 200, 25 }, { 300, 38 }, { 84, 11 }, { 600, 75 } };
	for( const auto& [resolution, side] : cases ) {
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( cv::Mat::zeros( 10, 10, CV_8UC1 ), resolution, resolution );
		EXPECT_EQ( CBlackSquareSkewAngleFinder( image.Ptr(), Horizontal ).GetMinimumSide(), side ) << resolution;
	}
}

TEST( BlackSquareSkewAngleFinderTest, PairsOfSquares )
{
	cv::Mat two = EmptyPage();
	Square( two, 300, 300, 40, 40 );
	Square( two, 1340, 300, 40, 40 );
	cv::Mat steeper = EmptyPage();
	Square( steeper, 300, 300, 40, 40 );
	Square( steeper, 1800, 310, 40, 40 );
	const struct {
		const char* Name;
		cv::Mat Page;
		uint32_t Mask;
		int Status;
		double Angle;
	} cases[] = {
		{ "two squares at one height", two, Horizontal, 1, 0.0 },
		{ "four squares, right ones 10 lower", FourSquares( 10, 0 ), Horizontal, 2, Degrees( 1.0 / 200 ) },
		{ "four squares, lower ones 10 left", FourSquares( 0, 10 ), Vertical, 2, Degrees( 1.0 / 200 ) },
		{ "both directions agreeing", FourSquares( 10, 10 ), Horizontal | Vertical, 2, Degrees( 1.0 / 200 ) },
		{ "rising to the right", FourSquares( -30, 0 ), Horizontal, 2, Degrees( -3.0 / 200 ) },
		{ "top and bottom pairs disagreeing", FourSquares( 10, 0, 40 ), Horizontal, 0, 0.0 },
		// The slope 1/150 is rounded to 67/10000, the mean 13/4000 upwards to 33/10000.
		{ "a rounded slope", steeper, Horizontal, 1, Degrees( 0.0067 ) },
		{ "a half rounded upwards", FourSquares( 0, 0, 13 ), Horizontal, 2, Degrees( 0.0033 ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CResult result = Find( c.Page, c.Mask );
		EXPECT_EQ( result.Status, c.Status );
		// The tolerance absorbs only the arctangent's rounding. Leaving 1/150 unrounded would
		// shift the angle by about 0.002 degrees and fail.
		EXPECT_NEAR( result.Angle, c.Angle, 1e-12 );
	}
}

TEST( BlackSquareSkewAngleFinderTest, RefusedShapesAndPairs )
{
	cv::Mat frame = EmptyPage();
	Square( frame, 300, 300, 80, 80 );
	// Leaves a border 4 pixels thick: 6400 - 5184 = 1216 black pixels, about 19 percent of the box
	// and far below the required 7/10.
	frame( cv::Rect( 304, 304, 72, 72 ) ).setTo( 0 );
	Square( frame, 1500, 300, 40, 40 );
	cv::Mat bar = EmptyPage();
	// Twice as high as wide, beyond the 3/2 limit, so only the other square is left and no pair
	// can form.
	Square( bar, 300, 300, 40, 80 );
	Square( bar, 1500, 300, 40, 40 );
	cv::Mat near = EmptyPage();
	Square( near, 300, 300, 40, 40 );
	// The first square ends at 340, so the gap is 150; squares of 40 need more than 200.
	Square( near, 490, 300, 40, 40 );
	cv::Mat small = EmptyPage();
	Square( small, 300, 300, 30, 30 );
	Square( small, 1500, 300, 30, 30 );
	const struct {
		const char* Name;
		cv::Mat Page;
		int Squares;
		int Status;
		double Angle;
	} cases[] = {
		{ "a frame", frame, 1, 0, -1000 },
		{ "a 40 x 80 bar", bar, 1, 0, -1000 },
		{ "two squares 150 apart", near, 2, 0, 0.0 },
		{ "squares below the minimum side", small, 0, 0, -1000 },
		{ "a white page", EmptyPage(), 0, 0, -1000 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CResult result = Find( c.Page, Horizontal | Vertical );
		EXPECT_EQ( result.Squares, c.Squares );
		EXPECT_EQ( result.Status, c.Status );
		// Exact comparison works because the expected angles are plain constants, not computed
		// ones.
		EXPECT_EQ( result.Angle, c.Angle );
	}
}

// Builds an area without scanning an image, so a test can set the pixel, run and contact counts
// independently and push one check over its limit while the others hold.
std::unique_ptr<CConnectedArea> Area( int left, int top, int right, int bottom, int pixels, int runs, int contact )
{
	auto area = std::make_unique<CConnectedArea>();
	// Assigns through the rectangle base, leaving the area's other members untouched.
	static_cast<Twk::CRect&>( *area ) = Twk::CRect( left, top, right, bottom );
	area->PixelCount = pixels;
	area->StrokeCount = runs;
	area->ContactCount = contact;
	return area;
}

// A filled w x h rectangle at (left, top).
std::unique_ptr<CConnectedArea> Solid( int left, int top, int w, int h )
{
	// A solid rectangle has one run per row, and each pixel below the first row touches one above,
	// hence w * (h - 1) contacts. For 40 x 40 that is 1600 pixels, 40 runs and 1560 contacts.
	return Area( left, top, left + w, top + h, w * h, h, w * ( h - 1 ) );
}

TEST( BlackSquareSkewAngleFinderTest, TestsAtTheirLimits )
{
	// Top edges are pixels minus contacts. In the runs case 1600 - 1560 = 40 edges allow 60 runs,
	// and 61 fail. In the last case 1600 - 1519 = 81 edges exceed twice the width of 40, while its
	// 80 runs stay under 3/2 of 81.
	const struct {
		const char* Name;
		std::unique_ptr<CConnectedArea> Area;
		bool Square;
	} squares[] = {
		{ "solid at the minimum side", Solid( 0, 0, 38, 38 ), true },
		{ "one below the minimum side", Solid( 0, 0, 37, 40 ), false },
		{ "filled 7/10", Area( 0, 0, 40, 40, 1120, 40, 1080 ), true },
		{ "filled below 7/10", Area( 0, 0, 40, 40, 1119, 40, 1079 ), false },
		{ "height 3/2 of width", Solid( 0, 0, 40, 60 ), true },
		{ "height above 3/2 of width", Solid( 0, 0, 40, 61 ), false },
		{ "runs above 3/2 of the top edges", Area( 0, 0, 40, 40, 1600, 61, 1560 ), false },
		{ "top edges above twice the width", Area( 0, 0, 40, 40, 1600, 80, 1519 ), false },
	};
	for( const auto& c : squares ) {
		EXPECT_EQ( CBlackSquareSkewAngleFinder::IsSquare( *c.Area, 38 ), c.Square ) << c.Name;
	}

	rational slope;
	// Kept in a named pointer because the reference a is used until the pair checks end.
	const std::unique_ptr<CConnectedArea> square = Solid( 0, 0, 40, 40 );
	const CConnectedArea& a = *square;
	EXPECT_TRUE( CBlackSquareSkewAngleFinder::AreSimilar( a, *Solid( 0, 0, 60, 60 ) ) );  // 20 <= 60 / 3
	EXPECT_FALSE( CBlackSquareSkewAngleFinder::AreSimilar( a, *Solid( 0, 0, 61, 40 ) ) );  // 21 > 61 / 3
	EXPECT_FALSE( CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( a, *Solid( 240, 0, 40, 40 ), slope ) );  // gap 200
	// The gap is now 201, just enough, and the right square comes first: the order of the
	// arguments must not matter.
	EXPECT_TRUE( CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( *Solid( 241, 0, 40, 40 ), a, slope ) );
	EXPECT_EQ( slope, rational( 0 ) );
	// A drop of 200 over 1000 is exactly 1/5, the steepest slope accepted; one pixel more is
	// refused.
	EXPECT_TRUE( CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( a, *Solid( 1000, 200, 40, 40 ), slope ) );
	EXPECT_EQ( slope, rational( 1, 5 ) );
	EXPECT_FALSE( CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( a, *Solid( 1000, 201, 40, 40 ), slope ) );
	EXPECT_FALSE( CBlackSquareSkewAngleFinder::GetHorizontalPairSlope( a, *Solid( 1000, 0, 40, 20 ), slope ) );  // not similar
	EXPECT_FALSE( CBlackSquareSkewAngleFinder::GetVerticalPairSlope( a, *Solid( 0, 240, 40, 40 ), slope ) );
	// The lower square lies 100 to the right over a height of 1000. Vertical slopes count a shift
	// to the left as positive, so this one is -1/10.
	EXPECT_TRUE( CBlackSquareSkewAngleFinder::GetVerticalPairSlope( *Solid( 100, 1000, 40, 40 ), a, slope ) );
	EXPECT_EQ( slope, rational( -1, 10 ) );

	// Slopes exactly 1/100 apart still agree and give their mean, 3/200, with status 2; 11/1000
	// apart is too much. With one valid slope it is passed on unrounded and the other is ignored.
	const struct {
		bool FirstValid;
		rational First;
		bool LastValid;
		rational Last;
		int Status;
		rational Slope;
	} combined[] = {
		{ true, rational( 1, 100 ), true, rational( 2, 100 ), 2, rational( 3, 200 ) },
		{ true, rational( 1, 100 ), true, rational( 21, 1000 ), 0, rational( 0 ) },
		{ false, rational( 1, 100 ), true, rational( -1, 50 ), 1, rational( -1, 50 ) },
		{ true, rational( 1, 7 ), false, rational( 1 ), 1, rational( 1, 7 ) },
		{ false, rational( 1 ), false, rational( 1 ), 0, rational( 0 ) },
	};
	for( const auto& c : combined ) {
		rational result;
		EXPECT_EQ( CBlackSquareSkewAngleFinder::CombinePairSlopes( c.FirstValid, c.First, c.LastValid, c.Last, result ), c.Status );
		EXPECT_EQ( result, c.Slope );
	}
}

// The merge of the two directions, exact slopes within 1/100.
TEST( BlackSquareSkewAngleFinderTest, DirectionMergeTable )
{
	// Equal statuses need slopes within the tolerance and give the mean; 101/10000 apart fails.
	// With unequal statuses the higher one wins outright, even for 1/3 against 1/10.
	const struct {
		int HorizontalStatus;
		rational H;
		int VerticalStatus;
		rational V;
		int Status;
		rational Value;
	} cases[] = {
		{ 0, rational( 0 ), 0, rational( 0 ), 0, rational( 0 ) },
		{ 1, rational( 1, 100 ), 1, rational( 2, 100 ), 1, rational( 3, 200 ) },
		{ 2, rational( 1, 100 ), 2, rational( 2, 100 ), 2, rational( 3, 200 ) },
		{ 2, rational( 1, 100 ), 2, rational( 201, 10000 ), 0, rational( 0 ) },
		{ 0, rational( 0 ), 1, rational( 1, 10 ), 1, rational( 1, 10 ) },
		{ 0, rational( 0 ), 2, rational( 1, 10 ), 2, rational( 1, 10 ) },
		{ 1, rational( 1, 3 ), 2, rational( 1, 10 ), 2, rational( 1, 10 ) },
		{ 1, rational( 1, 3 ), 0, rational( 0 ), 1, rational( 1, 3 ) },
		{ 2, rational( 1, 3 ), 0, rational( 0 ), 2, rational( 1, 3 ) },
		{ 2, rational( 1, 3 ), 1, rational( 1, 10 ), 2, rational( 1, 3 ) },
	};
	for( const auto& c : cases ) {
		// Starts at 7 so that a merge ending in status 0 is seen to overwrite the value with 0.
		rational value( 7 );
		EXPECT_EQ( Image::MergeSkewDirections( c.HorizontalStatus, c.H, c.VerticalStatus, c.V, rational( 1, 100 ), value ), c.Status );
		EXPECT_EQ( value, c.Value ) << c.HorizontalStatus << " " << c.VerticalStatus;
	}
}

TEST( BlackSquareSkewAngleFinderTest, RefusedArguments )
{
	const cv::Mat page = cv::Mat::zeros( 20, 20, CV_8UC1 );
	EXPECT_INTERNAL_ERROR( CBlackSquareSkewAngleFinder( nullptr, Horizontal ) );
	EXPECT_INTERNAL_ERROR( CBlackSquareSkewAngleFinder( TransformTests::RasterImage( page ).Ptr(), Horizontal ) );
	EXPECT_INTERNAL_ERROR( CBlackSquareSkewAngleFinder( BlackWhiteImage( page, 300, 200 ).Ptr(), Horizontal ) );
	// Image and resolution are acceptable here, so the refusal can come only from the mask.
	EXPECT_INTERNAL_ERROR( CBlackSquareSkewAngleFinder( BlackWhiteImage( page ).Ptr(), 4 ) );
}

} // namespace
