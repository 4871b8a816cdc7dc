/*
 * Checks the geometric limitations and features on segments placed by hand, where the expected
 * values can be worked out on paper. The tests put candidates into CSideSegments, build a
 * CCropEstimatorGeometryHelper from them and evaluate a selection of one index per side. The sides
 * run clockwise, Left up, Top right, Right down, Bottom left, and several results depend on that
 * direction. Bounds are probed at the exact value and just beyond it, to fix which are inclusive.
 * The last test covers null helpers, empty dimensions, missing crossings and an index out of
 * range.
 */
#include "image/crop/CropGeometryFeatures.h"

#include "tests/crop/CropEstimatorFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace CropTests;
using Drennix::Geometry::CFPoint;
using Image::CCropEstimatorDefaultSidesHelper;
using Image::CCropEstimatorGeometryHelper;
using Image::CSideSegments;

constexpr double Pi = std::numbers::pi;
// 65 and 125 degrees in radians, symmetric about neither side of a right angle: 25 below and 35
// above.
constexpr double MinAngle = 1.1344640137963142;
constexpr double MaxAngle = 2.1816615649929116;

// The segment of the side through p along the direction at the angle
// (degrees, y downwards), 100 long and ending at p.
Drennix::Geometry::CFSegment Towards( const CFPoint& p, double degrees )
{
	// With y downwards, 0 degrees points right and 90 points down the screen, so 245 points up and
	// to the left.
	const double a = degrees * Pi / 180;
	return Segment( p.x - 100 * std::cos( a ), p.y - 100 * std::sin( a ), p.x, p.y );
}

// Candidates of the rectangle (10, 10), (90, 10), (90, 60), (10, 60), each
// side's first candidate its own line.
CSideSegments Rectangle()
{
	// The directions matter as much as the positions: reversing the order of the corners changes
	// the outcome of the convexity and area limitations.
	CSideSegments segments;
	segments[0] = { Segment( 10, 60, 10, 10 ) };
	segments[1] = { Segment( 10, 10, 90, 10 ) };
	segments[2] = { Segment( 90, 10, 90, 60 ) };
	segments[3] = { Segment( 90, 60, 10, 60 ) };
	return segments;
}

// The six limitations as the feature set sets them for a W x H image.
struct CLimitations {
	// For 100 x 100 the corners may lie from -20 to 99 + 20 = 119. The vertical length limit comes
	// from the height and the horizontal one from the width.
	CLimitations( CCropEstimatorGeometryHelper* helper, int w, int h ) :
		Existence( new Image::CQuadrangleExistence( helper, -0.2 * w, -0.2 * h, ( w - 1 ) + 0.2 * w, ( h - 1 ) + 0.2 * h ) ),
		Mismatch( new Image::CCornersMismatch( helper ) ),
		Convexity( new Image::CQuadrangleConvexity( helper ) ),
		Area( new Image::CAreaLimitation( helper, 0.05 * w * h ) ),
		Lengths( new Image::CSideLengthLimitation( helper, 0.1 * h, 0.1 * w ) ),
		Angles( new Image::CAngleLimitation( helper, MinAngle, MaxAngle ) )
	{
	}
	// Which pass, as a string of six 0 or 1.
	std::string Passed( const int* selection ) const
	{
		// Runs the six checks even after one has failed, so that a case shows exactly which
		// limitations reject it. A selection with a corner at infinity must not be passed in,
		// because the mismatch check raises on it.
		std::string result;
		for( const Image::ISheetHypothesisLimitation* limitation :
			{ Existence.Ptr(), Mismatch.Ptr(), Convexity.Ptr(), Area.Ptr(), Lengths.Ptr(), Angles.Ptr() } ) {
			result += limitation->Check( selection ) ? '1' : '0';
		}
		return result;
	}
	Twk::CPtr<Image::ISheetHypothesisLimitation> Existence;
	Twk::CPtr<Image::ISheetHypothesisLimitation> Mismatch;
	Twk::CPtr<Image::ISheetHypothesisLimitation> Convexity;
	Twk::CPtr<Image::ISheetHypothesisLimitation> Area;
	Twk::CPtr<Image::ISheetHypothesisLimitation> Lengths;
	Twk::CPtr<Image::ISheetHypothesisLimitation> Angles;
};

TEST( CropGeometryLimitationsTest, RectangleClockwiseAndCounterClockwise )
{
	// Candidates 1 swap Left and Right: the same rectangle counter-clockwise.
	CSideSegments segments = Rectangle();
	// This Left lies at x = 90 and the new Right at x = 10, so the corners come in the order (90,
	// 10), (10, 10), (10, 60), (90, 60).
	segments[0].push_back( Segment( 90, 60, 90, 10 ) );
	segments[2].push_back( Segment( 10, 10, 10, 60 ) );
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( segments );
	const CLimitations limitations( helper.Ptr(), 100, 100 );
	const int clockwise[4] = { 0, 0, 0, 0 };
	EXPECT_EQ( limitations.Passed( clockwise ), "111111" );
	const int counterClockwise[4] = { 1, 0, 1, 0 };
	// Convexity and area fail because they depend on the orientation; the area of 4000 does not
	// count when the corners run the wrong way. Position, mismatch, lengths and angles do not
	// depend on it.
	EXPECT_EQ( limitations.Passed( counterClockwise ), "110011" );
}

TEST( CropGeometryLimitationsTest, BoundsOfEachLimitation )
{
	// 100 x 100: corners up to 119, segments longer than 10, area above 500.
	CSideSegments segments = Rectangle();
	// A corner exactly at 119 passes and one 1e-9 further out fails, so the bound on the position
	// is inclusive.
	segments[2].push_back( Segment( 119, 10, 119, 60 ) );
	segments[2].push_back( Segment( 119 + 1e-9, 10, 119 + 1e-9, 60 ) );
	// Exactly 10 long, and a little more.
	segments[0].push_back( Segment( 10, 50, 10, 40 ) );
	// Both short segments lie on the Left's own line x = 10, so the corners stay those of the
	// rectangle. What is measured is the candidate segment, not the 50 between the corners; a
	// length of exactly 10 fails and 10.5 passes.
	segments[0].push_back( Segment( 10, 50.5, 10, 40 ) );
	// Parallel to the Top: a corner at infinity.
	segments[0].push_back( Segment( 0, 30, 50, 30 ) );
	// Through the Top's crossing with the Left: two corners in one.
	segments[2].push_back( Segment( 10, 10, 60, 60 ) );
	// A Bottom at y = 16.25: an area of exactly 500 (80 x 6.25).
	segments[3].push_back( Segment( 90, 16.25, 10, 16.25 ) );
	// A top-right corner at (58, 40.3), rounded onto the diagonal from
	// (10, 10) to (90, 60): not strictly convex.
	segments[1].push_back( Segment( 10, 10, 58, 40.3 ) );
	segments[2].push_back( Segment( 58, 40.3, 90, 60 ) );
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( segments );
	const CLimitations limitations( helper.Ptr(), 100, 100 );
	struct CCase {
		int Selection[4];
		const char* Passed;
	};
	// The digits follow the order existence, mismatch, convexity, area, lengths, angles. In the
	// fifth case two corners meet at (10, 10), leaving a triangle of area 1250: large enough for
	// the area, but it fails mismatch, convexity and angles. The sixth has an area of exactly 500
	// and fails, so that bound is strict.
	const CCase cases[] = {
		{ { 0, 0, 1, 0 }, "111111" },
		{ { 0, 0, 2, 0 }, "011111" },
		{ { 1, 0, 0, 0 }, "111101" },
		{ { 2, 0, 0, 0 }, "111111" },
		{ { 0, 0, 3, 0 }, "100110" },
		{ { 0, 0, 0, 1 }, "111011" },
		{ { 0, 1, 4, 0 }, "110110" },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( limitations.Passed( c.Selection ), c.Passed ) << c.Selection[0] << c.Selection[1] << c.Selection[2] << c.Selection[3];
	}
	// A corner at infinity fails the existence; the later limitations would
	// raise on it.
	const int infinite[4] = { 3, 0, 0, 0 };
	EXPECT_FALSE( limitations.Existence->Check( infinite ) );
	EXPECT_INTERNAL_ERROR( limitations.Mismatch->Check( infinite ) );
}

TEST( CropGeometryLimitationsTest, AnglesAtTheBoundsPass )
{
	// Turns of 115, 55, 95 and 95 degrees round the quadrangle: corners of
	// 65, 125, 85 and 85.
	CSideSegments segments;
	// The directions are 245, 0, 55 and 150 degrees. A corner is 180 less the turn between its two
	// sides: from 245 to 360 the turn is 115, which leaves 65.
	segments[0] = { Towards( { 0, 0 }, 245 ) };
	segments[1] = { Towards( { 200, 0 }, 0 ) };
	segments[2] = { Towards( { 286, 123 }, 55 ) };
	segments[3] = { Towards( { 106, 227 }, 150 ) };
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( segments );
	// The computed angles themselves serve as bounds below, since they may differ from the
	// constants in the last bits and equality could not be tested otherwise.
	const double low = helper->GetCornerAngle( 0, 0, 0 );
	const double high = helper->GetCornerAngle( 1, 0, 0 );
	EXPECT_NEAR( low, MinAngle, 1e-12 );
	EXPECT_NEAR( high, MaxAngle, 1e-12 );
	const int selection[4] = { 0, 0, 0, 0 };
	EXPECT_TRUE( Image::CAngleLimitation( helper.Ptr(), low, high ).Check( selection ) );
	// Moving either bound inwards by a single representable step rejects the quadrangle, which
	// shows that the comparison is inclusive and has no hidden tolerance.
	EXPECT_FALSE( Image::CAngleLimitation( helper.Ptr(), std::nextafter( low, 4.0 ), high ).Check( selection ) );
	EXPECT_FALSE( Image::CAngleLimitation( helper.Ptr(), low, std::nextafter( high, 0.0 ) ).Check( selection ) );
	EXPECT_TRUE( Image::CAngleLimitation( helper.Ptr(), MinAngle - 1e-12, MaxAngle + 1e-12 ).Check( selection ) );
}

TEST( CropGeometryFeaturesTest, RectangleInAHundredByHundredImage )
{
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( Rectangle() );
	const Twk::CSize size( 100, 100 );
	const Twk::CRect rect( 0, 0, 100, 100 );
	const int selection[4] = { 0, 0, 0, 0 };
	// 80 x 50 = 4000 of 10000 pixels. The side parts below divide the Top's 80 by the width and
	// the Left's 50 by the height.
	EXPECT_DOUBLE_EQ( Image::CAreaPartFeature( helper.Ptr(), 100 * 100 ).Calculate( selection ), 0.4 );
	EXPECT_DOUBLE_EQ( Image::CSidePartFeature( helper.Ptr(), Image::CS_Top, size ).Calculate( selection ), 0.8 );
	EXPECT_DOUBLE_EQ( Image::CSidePartFeature( helper.Ptr(), Image::CS_Left, size ).Calculate( selection ), 0.5 );
	for( int corner = 0; corner < 4; corner++ ) {
		EXPECT_DOUBLE_EQ( Image::CAngleFeature( helper.Ptr(), corner ).Calculate( selection ), Pi / 2 );
	}
	// The flag picks the pair of opposite sides: false compares Left and Right, true compares Top
	// and Bottom. Parallel pairs give exactly zero.
	EXPECT_EQ( Image::CConvergenceAngleFeature( helper.Ptr(), false ).Calculate( selection ), 0 );
	EXPECT_EQ( Image::CConvergenceAngleFeature( helper.Ptr(), true ).Calculate( selection ), 0 );
	// The last argument chooses the coordinate: true takes x, 90 / 100, and false takes y, 60 /
	// 100.
	EXPECT_DOUBLE_EQ( Image::CCornerPositionFeature( helper.Ptr(), rect, Image::CC_TopRight, true ).Calculate( selection ), 0.9 );
	EXPECT_DOUBLE_EQ( Image::CCornerPositionFeature( helper.Ptr(), rect, Image::CC_BottomLeft, false ).Calculate( selection ), 0.6 );
	// The corner position is not offset by the rectangle.
	EXPECT_DOUBLE_EQ( Image::CCornerPositionFeature( helper.Ptr(), Twk::CRect( 50, 50, 150, 150 ), Image::CC_TopRight, true ).Calculate( selection ), 0.9 );
	// 80 x 50 without perspective.
	EXPECT_DOUBLE_EQ( Image::CAspectRatioFeature( helper.Ptr(), rect ).Calculate( selection ), 1.6 );
	// A vertical side gives 1 and a horizontal one 0; the slanted Right of the next test gives the
	// square root of one half at 45 degrees.
	EXPECT_DOUBLE_EQ( Image::CSideAngleFeature( helper.Ptr(), Image::CS_Left ).Calculate( selection ), 1.0 );
	EXPECT_DOUBLE_EQ( Image::CSideAngleFeature( helper.Ptr(), Image::CS_Top ).Calculate( selection ), 0.0 );
}

TEST( CropGeometryFeaturesTest, ConvergenceSideAngleAndTracedPart )
{
	CSideSegments segments = Rectangle();
	// A Right leaning in at the bottom, and one at 45 degrees.
	segments[2].push_back( Segment( 90, 10, 80, 60 ) );
	segments[2].push_back( Segment( 90, 10, 140, 60 ) );
	// Top segments: the whole side and more, half of it, wholly beyond the
	// right corner; Bottom: the image edge.
	segments[1].push_back( Segment( 0, 10, 100, 10 ) );
	segments[1].push_back( Segment( 30, 10, 70, 10 ) );
	segments[1].push_back( Segment( 95, 10, 120, 10 ) );
	segments[3].push_back( Segment( 99, 99, 0, 99 ) );
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( segments );
	// These lists repeat the segments in the same order, because one index selects from both
	// helpers. The image edge can be told apart here only, as a bare segment carries no such mark.
	const auto sides = MakeSides( { { Candidate( { 10, 60 }, { 10, 10 } ) },
		{ Candidate( { 10, 10 }, { 90, 10 } ), Candidate( { 0, 10 }, { 100, 10 } ), Candidate( { 30, 10 }, { 70, 10 } ), Candidate( { 95, 10 }, { 120, 10 } ) },
		{ Candidate( { 90, 10 }, { 90, 60 } ), Candidate( { 90, 10 }, { 80, 60 } ), Candidate( { 90, 10 }, { 140, 60 } ) },
		{ Candidate( { 90, 60 }, { 10, 60 } ), ImageEdge( { 99, 99 }, { 0, 99 } ) } } );
	const Twk::CPtr<CCropEstimatorDefaultSidesHelper> defaults = new CCropEstimatorDefaultSidesHelper( sides.Ptr() );

	const int leaning[4] = { 0, 0, 1, 0 };
	// From up (0, -1) to the reversed Right (0.196, -0.981): clockwise, positive.
	EXPECT_NEAR( Image::CConvergenceAngleFeature( helper.Ptr(), false ).Calculate( leaning ), std::atan2( 10.0, 50.0 ), 1e-12 );
	const int slanted[4] = { 0, 0, 2, 0 };
	EXPECT_NEAR( Image::CSideAngleFeature( helper.Ptr(), Image::CS_Right ).Calculate( slanted ), std::sqrt( 0.5 ), 1e-12 );

	const Twk::CPtr<Image::ISheetHypothesisFeature> traced = new Image::CCoveredPartRatioFeature( helper.Ptr(), defaults.Ptr(), Image::CS_Top );
	struct CCase {
		int Top;
		double Value;
	};
	// The Top between its corners is 80 long, from x = 10 to 90. The segment 0..100 is cut to that
	// range and gives 1, 30..70 gives 40 / 80 = 0.5, and 95..120 has no overlap and gives 0, not a
	// negative part.
	const CCase cases[] = { { 0, 1.0 }, { 1, 1.0 }, { 2, 0.5 }, { 3, 0.0 } };
	for( const CCase& c : cases ) {
		const int selection[4] = { 0, c.Top, 0, 0 };
		EXPECT_DOUBLE_EQ( traced->Calculate( selection ), c.Value ) << c.Top;
	}
	const int edge[4] = { 0, 0, 0, 1 };
	EXPECT_EQ( Image::CCoveredPartRatioFeature( helper.Ptr(), defaults.Ptr(), Image::CS_Bottom ).Calculate( edge ), -1.0 );
	// The leaning Right shortens the Bottom to x = 10..80, which its traced segment still covers
	// entirely.
	EXPECT_EQ( Image::CCoveredPartRatioFeature( helper.Ptr(), defaults.Ptr(), Image::CS_Bottom ).Calculate( leaning ), 1.0 );
}

TEST( CropGeometryFeaturesTest, BadConstructionAndCornersAtInfinity )
{
	const Twk::CPtr<CCropEstimatorGeometryHelper> helper = new CCropEstimatorGeometryHelper( Rectangle() );
	// Four empty lists are accepted, which is enough for a valid helper in the null checks.
	const auto sides = MakeSides( { {}, {}, {}, {} } );
	const Twk::CPtr<CCropEstimatorDefaultSidesHelper> defaults = new CCropEstimatorDefaultSidesHelper( sides.Ptr() );
	EXPECT_INTERNAL_ERROR( Image::CQuadrangleExistence( nullptr, 0, 0, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::CQuadrangleConvexity( nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CAngleFeature( nullptr, 0 ) );
	EXPECT_INTERNAL_ERROR( Image::CCoveredPartRatioFeature( helper.Ptr(), nullptr, 0 ) );
	EXPECT_INTERNAL_ERROR( Image::CCoveredPartRatioFeature( nullptr, defaults.Ptr(), 0 ) );
	// A side part needs a nonzero value in the dimension it divides by: the height for the Left,
	// the width for the Top. A zero in the other dimension is accepted, as the last check shows.
	EXPECT_INTERNAL_ERROR( Image::CSidePartFeature( helper.Ptr(), Image::CS_Left, Twk::CSize( 100, 0 ) ) );
	EXPECT_INTERNAL_ERROR( Image::CSidePartFeature( helper.Ptr(), Image::CS_Top, Twk::CSize( 0, 100 ) ) );
	EXPECT_NO_THROW( Image::CSidePartFeature( helper.Ptr(), Image::CS_Top, Twk::CSize( 1, 0 ) ) );

	CSideSegments segments = Rectangle();
	// This Right lies on the Top's own line, so the two have no single crossing.
	segments[2].push_back( Segment( 0, 10, 50, 10 ) );
	const Twk::CPtr<CCropEstimatorGeometryHelper> parallel = new CCropEstimatorGeometryHelper( segments );
	const int selection[4] = { 0, 0, 1, 0 };
	// Features that need the missing corner raise and return no marker such as -1.0, so existence
	// should be checked before they are calculated.
	EXPECT_INTERNAL_ERROR( Image::CCornerPositionFeature( parallel.Ptr(), Twk::CRect( 0, 0, 100, 100 ), Image::CC_TopRight, true ).Calculate( selection ) );
	EXPECT_INTERNAL_ERROR( Image::CAreaPartFeature( parallel.Ptr(), 10000 ).Calculate( selection ) );
	// The Right has two candidates, 0 and 1; index 2 raises and is not read beyond the list.
	const int outside[4] = { 0, 0, 2, 0 };
	EXPECT_INTERNAL_ERROR( Image::CSideAngleFeature( parallel.Ptr(), Image::CS_Right ).Calculate( outside ) );
}

} // namespace
