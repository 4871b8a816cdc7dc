// Line components: the starting line of one member, the geometry of two
// members on one row in both orders, the stroke order of a shared row, the
// union's room, a member added twice, merging, the cached hull, and the
// thickness and extent of random letters against their definition.
#include "image/text/LineComponent.h"

#include "image/text/LetterAreas.h"

#include "tests/support/TestSupport.h"
#include "tests/text-merger/MergerFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Image::CLineComponent;
using Image::CRleStroke;
using Twk::CRect;

// Components take the address of the returned array and name members by their index in it, so each
// test holds the array in a local declared before its components.
CLineComponent::CAreas Areas( const std::vector<CRect>& rects )
{
	CLineComponent::CAreas areas;
	for( const CRect& rect : rects ) {
		areas.push_back( Twk::CPtr<Image::CLetterArea>( new Image::CLetterArea( MergerTests::FilledLetter( rect ) ) ) );
	}
	return areas;
}

// The strokes of row y of a component.
std::vector<std::pair<int, int>> RowStrokes( const CLineComponent& component, int y )
{
	std::vector<std::pair<int, int>> strokes;
	// Runs carry no y of their own, so the row is counted from the top of the rectangle, one step
	// per terminator. Strokes come back in stored order, unsorted, which the shared-row test
	// depends on.
	int row = component.Rect.top;
	for( const CRleStroke& stroke : component.Runs() ) {
		if( Image::IsTerminator( stroke ) ) {
			row++;
		} else if( row == y ) {
			strokes.emplace_back( stroke.Start, stroke.End );
		}
	}
	return strokes;
}

void ExpectPoint( const CFPoint& p, double x, double y )
{
	EXPECT_NEAR( p.x, x, 1e-9 );
	EXPECT_NEAR( p.y, y, 1e-9 );
}

TEST( LineComponentTest, OneMemberKeepsTheStartingLine )
{
	// The height of 11 is odd: (20 + 31) / 2 is 25.5, and the expected centre takes 25, as integer
	// division gives.
	const auto areas = Areas( { CRect( 10, 20, 30, 31 ) } );
	// A line at 30 degrees through (0, 0).
	const CFloatLine start( CFPoint( 0, 0 ), CFPoint( std::cos( 0.5236 ), std::sin( 0.5236 ) ) );
	CLineComponent component( &areas, start );
	component.AddMember( 0 );
	// Compared exactly, not within a tolerance: a single centre gives no direction, so the
	// starting coefficients must come through untouched.
	EXPECT_EQ( component.Line.A(), start.A() );
	EXPECT_EQ( component.Line.B(), start.B() );
	EXPECT_EQ( component.Line.C(), start.C() );
	// The centre (20, 25) projected onto the line.
	const CFPoint foot = start.ProjectPoint( CFPoint( 20, 25 ) );
	ExpectPoint( component.Center, foot.x, foot.y );
	EXPECT_EQ( component.MemberCount(), 1 );
	EXPECT_EQ( component.Rect, CRect( 10, 20, 30, 31 ) );
	EXPECT_EQ( component.MaxSide, 20 );
}

TEST( LineComponentTest, TwoMembersOnOneRowGiveAHorizontalLineInTheirOrder )
{
	const auto areas = Areas( { CRect( 0, 10, 20, 20 ), CRect( 40, 10, 60, 20 ) } );
	// The line x = 5 is at right angles to the expected result, so a horizontal direction can only
	// come from the two centres.
	const CFloatLine vertical( 1, 0, -5 );
	struct CCase {
		int first;
		int second;
		double directionX;
		double extentStart;
		double extentEnd;
	};
	// Second to the right: leftmost start to rightmost end; second to the
	// left: the rightmost stroke's start to the leftmost stroke's end.
	for( const CCase& c : { CCase{ 0, 1, 1, 0, 60 }, CCase{ 1, 0, -1, 40, 20 } } ) {
		CLineComponent component( &areas, vertical );
		component.AddMember( c.first );
		component.AddMember( c.second );
		EXPECT_NEAR( component.Line.GetDirection().x, c.directionX, 1e-12 );
		EXPECT_NEAR( component.Line.GetDirection().y, 0, 1e-12 );
		// Rows 10 to 19 hold ink and the bottom 20 is exclusive, so the thickness is 19 - 10 = 9,
		// not 10.
		EXPECT_NEAR( component.Thickness, 9, 1e-12 );
		// The extent runs from the least projected Start to the greatest projected End. With
		// direction -1 the starts 0 and 40 project to 0 and -40, which picks 40; the ends 20 and
		// 60 project to -20 and -60, which picks 20.
		ExpectPoint( component.Extent.Start(), c.extentStart, 15 );
		ExpectPoint( component.Extent.End(), c.extentEnd, 15 );
		ExpectPoint( component.Center, 30, 15 );
		// Widened by half the thickness on both sides, corners from the top left.
		const double left = std::min( c.extentStart, c.extentEnd );
		// In the second case the extent starts at 40 and ends at 20, so the sides are sorted
		// before the corners are compared.
		const double right = std::max( c.extentStart, c.extentEnd );
		ASSERT_EQ( component.Quadrangle.Size(), 4 );
		// The band is centred on the line at y = 15, not on the ink rows: 15 - 4.5 = 10.5 and 15 +
		// 4.5 = 19.5.
		ExpectPoint( component.Quadrangle[0], left, 10.5 );
		ExpectPoint( component.Quadrangle[1], right, 10.5 );
		ExpectPoint( component.Quadrangle[2], right, 19.5 );
		ExpectPoint( component.Quadrangle[3], left, 19.5 );
		// The rectangle is the union of the members' rectangles in either order, even where the
		// quadrangle spans only 20 to 40.
		EXPECT_EQ( component.Rect, CRect( 0, 10, 60, 20 ) );
	}
}

TEST( LineComponentTest, ASharedRowHoldsTheEarlierRectangleFirst )
{
	const auto areas = Areas( { CRect( 30, 0, 40, 10 ), CRect( 0, 5, 10, 15 ) } );
	CLineComponent component( &areas, CFloatLine( 0, 1, -5 ) );
	component.AddMember( 0 );
	component.AddMember( 1 );
	EXPECT_EQ( component.Rect, CRect( 0, 0, 40, 15 ) );
	EXPECT_EQ( RowStrokes( component, 4 ), ( std::vector<std::pair<int, int>>{ { 30, 40 } } ) );
	// Rows 5 to 9 belong to both letters. The higher one comes first although it lies to the
	// right, so a reader of the runs must not expect Start to ascend within a row.
	EXPECT_EQ( RowStrokes( component, 5 ), ( std::vector<std::pair<int, int>>{ { 30, 40 }, { 0, 10 } } ) );
	EXPECT_EQ( RowStrokes( component, 12 ), ( std::vector<std::pair<int, int>>{ { 0, 10 } } ) );
	// One terminator a row.
	EXPECT_EQ( std::count_if( component.Runs().begin(), component.Runs().end(), Image::IsTerminator ), 15 );
}

TEST( LineComponentTest, UnitedStrokesTakeTheRoomOfBothInputsAndARowEnd )
{
	const auto areas = Areas( { CRect( 0, 0, 3000, 2 ), CRect( 2990, 1, 3010, 4 ) } );
	const auto& a = *areas[0];
	const auto& b = *areas[1];
	// Row 1 holds 0 to 3000 and 2990 to 3010. They overlap but stay two strokes; joining them
	// would give 8 entries instead of 9.
	const Twk::CArray<CRleStroke> united = CLineComponent::UniteRuns( a, a.Runs, b, b.Runs );
	// 2 + 3 strokes and 4 terminators, not half the width a row.
	EXPECT_EQ( united.size(), 9u );
	EXPECT_EQ( united.capacity(), 9u );
}

TEST( LineComponentTest, AMemberAddedTwiceIsRefusedAndLeavesTheComponent )
{
	const auto areas = Areas( { CRect( 0, 10, 20, 20 ), CRect( 40, 10, 60, 20 ) } );
	CLineComponent component( &areas, CFloatLine( 0, 1, -15 ) );
	component.AddMember( 0 );
	component.AddMember( 1 );
	// Copies, not references, so that the state before the refused calls can be compared with the
	// state after them.
	const auto runs = component.Runs();
	const auto centers = component.Centers;
	const auto extent = component.Extent;
	// A repeated member, an index one past the end and a negative index must all be refused before
	// anything is changed.
	EXPECT_INTERNAL_ERROR( component.AddMember( 1 ) );
	EXPECT_INTERNAL_ERROR( component.AddMember( 2 ) );
	EXPECT_INTERNAL_ERROR( component.AddMember( -1 ) );
	EXPECT_EQ( component.Runs(), runs );
	EXPECT_EQ( component.Centers, centers );
	EXPECT_EQ( component.Extent, extent );
	EXPECT_EQ( component.MemberCount(), 2 );
	// The sum of the centres' x. A second count of member 1 would make it 110.
	EXPECT_EQ( component.CenterSumX, 10 + 50 );
}

TEST( LineComponentTest, MergingTakesOverTheMembersOfTheSameAreas )
{
	const auto areas = Areas( { CRect( 0, 10, 20, 20 ), CRect( 40, 12, 60, 22 ), CRect( 80, 14, 100, 24 ) } );
	CLineComponent merged( &areas, CFloatLine( 0, 1, -15 ) );
	merged.AddMember( 0 );
	CLineComponent other( &areas, CFloatLine( 0, 1, -15 ) );
	other.AddMember( 1 );
	other.AddMember( 2 );
	merged.Merge( other );
	// The reference: the same three letters added one by one. Their centres (10, 15), (50, 17) and
	// (90, 19) lie on a slope, so the merged line has to leave the level starting line.
	CLineComponent added( &areas, CFloatLine( 0, 1, -15 ) );
	for( int i = 0; i < 3; i++ ) {
		added.AddMember( i );
	}
	EXPECT_EQ( merged.MemberCount(), 3 );
	EXPECT_TRUE( merged.Members.HasSameBits( added.Members ) );
	EXPECT_EQ( merged.Centers, added.Centers );
	// Strokes and centres must match exactly, order included; the line and thickness are
	// floating-point results and get a tolerance.
	EXPECT_EQ( merged.Runs(), added.Runs() );
	EXPECT_NEAR( merged.Line.A(), added.Line.A(), 1e-12 );
	EXPECT_NEAR( merged.Line.C(), added.Line.C(), 1e-9 );
	EXPECT_NEAR( merged.Thickness, added.Thickness, 1e-9 );
	EXPECT_EQ( merged.Rect, CRect( 0, 10, 100, 24 ) );
	EXPECT_EQ( merged.MaxSide, 20 );
	// Another array of the same letters is not the same areas.
	const auto copies = Areas( { CRect( 0, 10, 20, 20 ) } );
	CLineComponent foreign( &copies, CFloatLine( 0, 1, -15 ) );
	foreign.AddMember( 0 );
	EXPECT_INTERNAL_ERROR( merged.Merge( foreign ) );
}

// Letters of random strokes, 1 to 3 a row (some rows empty).
CLineComponent::CAreas RandomAreas( std::mt19937& random, int count )
{
	CLineComponent::CAreas areas;
	for( int i = 0; i < count; i++ ) {
		const int left = static_cast<int>( random() % 400 );
		const int top = static_cast<int>( random() % 100 );
		// At least one row, so no rectangle is empty.
		const int height = 1 + static_cast<int>( random() % 30 );
		Twk::CPtr<Image::CLetterArea> area( new Image::CLetterArea( CRect( left, top, left + 40, top + height ), 0 ) );
		for( int y = 0; y < height; y++ ) {
			int x = left + static_cast<int>( random() % 5 );
			for( int k = static_cast<int>( random() % 4 ); k > 0 && x < left + 38; k-- ) {
				// A stroke is at least one pixel wide and is cut at the rectangle's right edge.
				const int end = std::min( left + 40, x + 1 + static_cast<int>( random() % 12 ) );
				area->Runs.push_back( CRleStroke{ static_cast<int16_t>( x ), static_cast<int16_t>( end ) } );
				// The gap of at least one pixel keeps the strokes of a row apart and ascending.
				x = end + 1 + static_cast<int>( random() % 6 );
			}
			// Written for empty rows too, since a missing terminator would shift every later row
			// up by one.
			area->Runs.push_back( Image::RleTerminator );
		}
		areas.push_back( area );
	}
	return areas;
}

TEST( LineComponentTest, ThicknessAndExtentEqualTheirDefinitionOverEveryStroke )
{
	// The fixed seed and plain remainders, without a library distribution, give the same letters
	// on each run.
	std::mt19937 random( 7 );
	for( int round = 0; round < 200; round++ ) {
		const auto areas = RandomAreas( random, 1 + static_cast<int>( random() % 6 ) );
		// A lone member keeps this line, so turning it by 0.1 radian a round tests slanted lines
		// even when there is one letter.
		CLineComponent component( &areas, CFloatLine( CFPoint( 0, 0 ), CFPoint( std::cos( round * 0.1 ), std::sin( round * 0.1 ) ) ) );
		for( int i = 0; i < static_cast<int>( areas.size() ); i++ ) {
			component.AddMember( i );
		}
		double cmin = 1e300;
		double cmax = -1e300;
		double lmin = 1e300;
		double lmax = -1e300;
		for( const auto& area : areas ) {
			// Measured from the letters themselves, not from the component's united runs, so a
			// mistake in uniting them would show.
			int y = area->top;
			for( const CRleStroke& stroke : area->Runs ) {
				if( Image::IsTerminator( stroke ) ) {
					y++;
					continue;
				}
				// Thickness looks at both ends of a stroke, because on a slanted line either may
				// be the farther one across.
				for( const int x : { int{ stroke.Start }, int{ stroke.End } } ) {
					cmin = std::min( cmin, component.CrossLine.GetProjection( CFPoint( x, y ) ) );
					cmax = std::max( cmax, component.CrossLine.GetProjection( CFPoint( x, y ) ) );
				}
				// Extent takes only Start for the minimum and only End for the maximum, also when
				// the line points left.
				lmin = std::min( lmin, component.Line.GetProjection( CFPoint( stroke.Start, y ) ) );
				lmax = std::max( lmax, component.Line.GetProjection( CFPoint( stroke.End, y ) ) );
			}
		}
		// The bounds are still crossed when no letter got a stroke; there is nothing to measure
		// then.
		if( cmin > cmax ) {
			continue;
		}
		EXPECT_NEAR( component.Thickness, cmax - cmin, 1e-9 ) << round;
		const CFPoint start = component.Line.GetPoint( lmin );
		const CFPoint end = component.Line.GetPoint( lmax );
		ExpectPoint( component.Extent.Start(), start.x, start.y );
		ExpectPoint( component.Extent.End(), end.x, end.y );
	}
}

TEST( LineComponentTest, TheHullIsTheQuadrangleInHullOrderAndFollowsChanges )
{
	const auto areas = Areas( { CRect( 0, 10, 20, 20 ), CRect( 40, 10, 60, 20 ) } );
	CLineComponent component( &areas, CFloatLine( 0, 1, -15 ) );
	component.AddMember( 0 );
	EXPECT_NEAR( component.GetConvexHull().GetArea(), 20 * 9, 1e-9 );
	// The same address twice: without a change in between, the stored hull is returned, not a new
	// one.
	EXPECT_EQ( &component.GetConvexHull(), &component.GetConvexHull() );
	component.AddMember( 1 );
	// Fetched again after the second member. A hull kept from before would still have the area 180
	// instead of 540.
	const auto& hull = component.GetConvexHull();
	EXPECT_EQ( hull.Size(), 4 );
	EXPECT_NEAR( hull.GetArea(), 60 * 9, 1e-9 );
}

} // namespace
