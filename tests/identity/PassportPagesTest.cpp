// The page hypotheses of a fold candidate: the zones of the side candidates,
// cutting curves at the fold, the pairing of candidates and pages, and the
// spreads of a drawn two-page image.
#include "image/identity/PassportFinderNew.h"

#include "tests/identity/PassportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace PassportTests;
using CropTests::MakeCurve;
using CropTests::MakePoint;
using CropTests::RunCurve;
using CropTests::RunPoints;
using CropTests::SpreadNodes;
using Image::CCurvePoint;
using Image::CPassportCurveArray;
using Image::CPassportFinderNew;
using Image::CPassportHypothesisArray;
using Image::CPassportPageArray;
using Image::IImageCurve;

// Sets the working rectangle and no image, which is enough for the geometric steps: their curves
// and corners come from the caller. A search over pixels needs WorkingImage as well.
CPassportFinderNew FinderOfSize( int width, int height )
{
	CPassportFinderNew finder;
	finder.WorkingRect = Twk::CRect( 0, 0, width, height );
	return finder;
}

TEST( PassportPagesTest, SplitLinesAndZonesOfAnUprightFold )
{
	const CPassportFinderNew finder = FinderOfSize( 300, 200 );
	const CPoint top( 100, 0 );
	const CPoint bottom( 100, 200 );
	const CPassportFinderNew::CSplitLines split = finder.GetSplitLines( top, bottom );
	EXPECT_EQ( split.P1, CPoint( 0, 66 ) );
	EXPECT_EQ( split.P2, CPoint( 300, 66 ) );
	EXPECT_EQ( split.P3, CPoint( 0, 134 ) );
	EXPECT_EQ( split.P4, CPoint( 300, 134 ) );
	// The fold has to run from its upper end to its lower one; swapped or equal ends are an error.
	EXPECT_INTERNAL_ERROR( finder.GetSplitLines( bottom, top ) );
	EXPECT_INTERNAL_ERROR( finder.GetSplitLines( top, top ) );

	// Horizontal candidates: both ends on or above y = 66, or both below y = 134.
	struct CCase {
		CPoint From;
		CPoint To;
		int Zone; // 0 upper or left, 1 lower or right, -1 dropped
	};
	// The two bounds differ: a line on y = 66 is still upper, but one on y = 134 is dropped. The
	// line from y = 60 to y = 70 crosses a bound and gets no zone, since both ends have to
	// qualify.
	const CCase horizontalCases[] = {
		{ { 10, 66 }, { 90, 66 }, 0 },
		{ { 10, 20 }, { 290, 30 }, 0 },
		{ { 10, 60 }, { 90, 70 }, -1 },
		{ { 10, 100 }, { 90, 100 }, -1 },
		{ { 10, 134 }, { 90, 134 }, -1 },
		{ { 10, 135 }, { 290, 180 }, 1 },
	};
	// Returns the zones in input order, so the comparison does not depend on how the splitter
	// sorts its outputs.
	const auto zones = []( const CPassportCurveArray& lines, const CPassportCurveArray& first, const CPassportCurveArray& second ) {
		std::vector<int> result;
		for( const auto& line : lines ) {
			const bool inFirst = std::find( first.begin(), first.end(), line ) != first.end();
			const bool inSecond = std::find( second.begin(), second.end(), line ) != second.end();
			result.push_back( inFirst ? 0 : inSecond ? 1 : -1 );
		}
		return result;
	};
	CPassportCurveArray lines;
	std::vector<int> expected;
	for( const CCase& c : horizontalCases ) {
		lines.push_back( RunCurve( c.From, c.To ) );
		expected.push_back( c.Zone );
	}
	CPassportCurveArray upper;
	CPassportCurveArray lower;
	finder.SplitHorizontalLines( top, bottom, lines, upper, lower );
	EXPECT_EQ( zones( lines, upper, lower ), expected );

	// Vertical candidates: strictly left of x = 66, or on or right of x = 168.
	const CCase verticalCases[] = {
		{ { 65, 10 }, { 65, 190 }, 0 },
		{ { 20, 10 }, { 40, 190 }, 0 },
		{ { 66, 10 }, { 66, 190 }, -1 },
		{ { 120, 10 }, { 120, 190 }, -1 },
		{ { 167, 10 }, { 167, 190 }, -1 },
		{ { 168, 10 }, { 168, 190 }, 1 },
		{ { 60, 10 }, { 70, 190 }, -1 },
		{ { 250, 10 }, { 290, 190 }, 1 },
	};
	lines.clear();
	expected.clear();
	for( const CCase& c : verticalCases ) {
		lines.push_back( RunCurve( c.From, c.To ) );
		expected.push_back( c.Zone );
	}
	CPassportCurveArray left;
	CPassportCurveArray right;
	// The bounds follow the width on either side of the fold: of the 100 pixels to the left the
	// nearest 34 (66 to 99) are excluded, of the 200 to the right the nearest 68 (100 to 167).
	finder.SplitVerticalLines( top, bottom, lines, left, right );
	EXPECT_EQ( zones( lines, left, right ), expected );
	// Sorted by point count, most first.
	ASSERT_EQ( right.size(), 2u );
	EXPECT_GE( right[0]->GetPointCount(), right[1]->GetPointCount() );
}

TEST( PassportPagesTest, SideListsAreCutToTheLongest )
{
	const CPassportFinderNew finder = FinderOfSize( 300, 200 );
	CPassportCurveArray lines;
	// Line i covers the rows 100 - i to 101 + i, that is 2 + 2i points, so the lines arrive
	// shortest first. With x from 10 to 14 they all lie in the left zone.
	for( int i = 0; i < 60; i++ ) {
		lines.push_back( RunCurve( CPoint( 10 + i % 5, 100 - i ), CPoint( 10 + i % 5, 101 + i ) ) );
	}
	CPassportCurveArray left;
	CPassportCurveArray right;
	finder.SplitVerticalLines( CPoint( 100, 0 ), CPoint( 100, 200 ), lines, left, right );
	ASSERT_EQ( left.size(), size_t( CPassportFinderNew::MaxSideLinesCount ) );
	EXPECT_TRUE( right.empty() );
	EXPECT_EQ( left.front(), lines.back() );
	EXPECT_EQ( left.back()->GetPointCount(), lines[10]->GetPointCount() );
}

TEST( PassportPagesTest, CurvesAreCutAtTheFold )
{
	const CPoint top( 100, 0 );
	const CPoint bottom( 100, 200 );
	const Twk::CArray<CCurvePoint> points = RunPoints( CPoint( 20, 30 ), CPoint( 250, 40 ) );
	// A part needs two nodes of its own. Of these five, two fall left of x = 100 and three right
	// of it, so both parts can be built.
	const auto crossing = MakeCurve( points, SpreadNodes( points, 5 ) );
	Twk::CPtr<IImageCurve> left;
	Twk::CPtr<IImageCurve> right;
	CPassportFinderNew::CutCurveByLine( top, bottom, crossing.Ptr(), left, right );
	ASSERT_NE( left, nullptr );
	ASSERT_NE( right, nullptr );
	EXPECT_EQ( left->GetNodes().size(), 2u );
	EXPECT_EQ( right->GetNodes().size(), 3u );
	// The cut neither loses nor repeats a point. One lying on the fold itself, at x = 100, belongs
	// to the right part.
	EXPECT_EQ( left->GetPointCount() + right->GetPointCount(), crossing->GetPointCount() );
	EXPECT_EQ( left->GetFirstPoint().Point, CPoint( 20, 30 ) );
	EXPECT_EQ( left->GetLastPoint().Point.x, 99 );
	EXPECT_EQ( right->GetFirstPoint().Point.x, 100 );
	EXPECT_EQ( right->GetLastPoint().Point, CPoint( 250, 40 ) );
	EXPECT_DOUBLE_EQ( right->GetLength(), std::hypot( 250.0 - right->GetNodes().front().x, 40.0 - right->GetNodes().front().y ) );
	// The source keeps its points.
	EXPECT_EQ( crossing->GetPointCount(), static_cast<int>( points.size() ) );

	struct CCase {
		const char* Name;
		Twk::CPtr<IImageCurve> Curve;
	};
	// Two nodes on the left but a single point there; two nodes at one place.
	Twk::CArray<CCurvePoint> onePointLeft{ MakePoint( CPoint( 99, 30 ) ) };
	// Of the points, just x = 99 lies left of the fold, although two nodes (90 and 95) do, so
	// counting nodes alone would accept this left part.
	for( int x = 100; x <= 150; x++ ) {
		onePointLeft.push_back( MakePoint( CPoint( x, 30 ) ) );
	}
	// Points 97, 98 and 99 lie on the left, but both left nodes are at x = 98, and a line between
	// them has no direction.
	const Twk::CArray<CCurvePoint> shortRun = RunPoints( CPoint( 97, 30 ), CPoint( 130, 30 ) );
	const CCase noParts[] = {
		{ "two nodes", RunCurve( CPoint( 20, 30 ), CPoint( 250, 40 ), 2 ) },
		{ "one point on the left", MakeCurve( onePointLeft, { CPoint( 90, 30 ), CPoint( 95, 30 ), CPoint( 150, 30 ) } ) },
		{ "equal nodes on the left", MakeCurve( shortRun, { CPoint( 98, 30 ), CPoint( 98, 30 ), CPoint( 130, 30 ) } ) },
	};
	for( const CCase& c : noParts ) {
		SCOPED_TRACE( c.Name );
		// The outputs start out filled, so null afterwards shows that a refused cut clears them
		// rather than leaving them untouched.
		Twk::CPtr<IImageCurve> leftPart = crossing;
		Twk::CPtr<IImageCurve> rightPart = crossing;
		CPassportFinderNew::CutCurveByLine( top, bottom, c.Curve.Ptr(), leftPart, rightPart );
		EXPECT_EQ( leftPart, nullptr );
		EXPECT_EQ( rightPart, nullptr );
	}

	// Whole curves on one side are taken as they are.
	const auto leftWhole = RunCurve( CPoint( 10, 20 ), CPoint( 90, 25 ) );
	const auto rightWhole = RunCurve( CPoint( 100, 20 ), CPoint( 190, 25 ) );
	CPassportCurveArray leftList;
	CPassportCurveArray rightList;
	// Pieces keep the place of their curve: the left one follows leftWhole, the right one precedes
	// rightWhole. The latter starts exactly on the fold and still counts as wholly right.
	CPassportFinderNew::SplitByCentralLine( top, bottom, { leftWhole, crossing, rightWhole }, leftList, rightList );
	ASSERT_EQ( leftList.size(), 2u );
	ASSERT_EQ( rightList.size(), 2u );
	EXPECT_EQ( leftList[0], leftWhole );
	EXPECT_EQ( rightList[0]->GetFirstPoint().Point.x, 100 );
	EXPECT_EQ( rightList[1], rightWhole );
}

TEST( PassportPagesTest, CandidatesMustMeetTheFoldTogether )
{
	const CPassportFinderNew finder = FinderOfSize( 300, 200 );
	const CPoint top( 100, 0 );
	const CPoint bottom( 100, 200 );
	// Meeting the fold at y = at; the tolerance is 20.
	const auto meeting = []( int at, bool left ) {
		// The curves stop 10 pixels short of the fold, so the meeting point comes from extending
		// them; being level, they meet it at the y they are drawn at.
		return left ? RunCurve( CPoint( 10, at ), CPoint( 90, at ) ) : RunCurve( CPoint( 110, at ), CPoint( 290, at ) );
	};
	struct CCase {
		const char* Name;
		std::vector<int> Left;
		std::vector<int> Right;
		std::vector<int> KeptLeft;
		std::vector<int> KeptRight;
	};
	// The limit is strict: a gap of 19 is kept, 20 is not. With three lines a side, 10 pairs with
	// 25 and 50 with 65 at a gap of 15, while 100 is 30 away from its nearest candidate 130, so
	// both go. An empty list empties the other, as nothing there has a partner.
	const CCase cases[] = {
		{ "30 pixels apart", { 50 }, { 80, 20 }, {}, {} },
		{ "19 pixels apart", { 50 }, { 69 }, { 50 }, { 69 } },
		{ "20 pixels apart", { 50 }, { 70 }, {}, {} },
		{ "decided on the lists as given", { 10, 50, 100 }, { 25, 65, 130 }, { 10, 50 }, { 25, 65 } },
		{ "an empty right list", { 10, 50 }, {}, {}, {} },
		{ "an empty left list", {}, { 10 }, {}, {} },
	};
	const auto positions = []( const CPassportCurveArray& curves ) {
		std::vector<int> result;
		for( const auto& curve : curves ) {
			result.push_back( curve->GetFirstPoint().Point.y );
		}
		return result;
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPassportCurveArray left;
		CPassportCurveArray right;
		for( const int at : c.Left ) {
			left.push_back( meeting( at, true ) );
		}
		for( const int at : c.Right ) {
			right.push_back( meeting( at, false ) );
		}
		finder.KeepPairedLines( top, bottom, left, right );
		EXPECT_EQ( positions( left ), c.KeptLeft );
		EXPECT_EQ( positions( right ), c.KeptRight );
	}
}

Twk::CPtr<IImageCurve> GradientCurve( bool horizontal, int gradientX, int gradientY )
{
	Twk::CArray<CCurvePoint> points = horizontal ? RunPoints( CPoint( 0, 5 ), CPoint( 40, 5 ) ) : RunPoints( CPoint( 5, 0 ), CPoint( 5, 40 ) );
	for( CCurvePoint& point : points ) {
		point.GradientX = gradientX;
		point.GradientY = gradientY;
	}
	return MakeCurve( points, SpreadNodes( points, 3 ) );
}

TEST( PassportPagesTest, EdgePolarityAcrossTheCurve )
{
	// The component across the curve decides: GradientY for a level curve, GradientX for an
	// upright one. The third curve is positive by its 2 across, whatever the -90 along it. A zero
	// gradient goes to the non-positive list.
	const CPassportCurveArray lines{ GradientCurve( true, 50, 3 ), GradientCurve( true, -50, -3 ), GradientCurve( false, 2, -90 ),
		GradientCurve( false, -2, 90 ), GradientCurve( false, 0, 0 ) };
	CPassportCurveArray nonPositive;
	CPassportCurveArray positive;
	CPassportFinderNew::SplitByEdgePolarity( lines, nonPositive, positive );
	EXPECT_EQ( positive, ( CPassportCurveArray{ lines[0], lines[2] } ) );
	EXPECT_EQ( nonPositive, ( CPassportCurveArray{ lines[1], lines[3], lines[4] } ) );
}

Twk::CPtr<Image::ISheetHypothesisNew> Page( const std::array<CPoint, 4>& corners, double confidence )
{
	const Twk::CPtr<Image::ISheetHypothesisNew> page = new Image::CSheetHypotesisNew;
	SetCorners( *page, corners );
	page->SetConfidence( confidence );
	Image::CSheetGeometryInfo info;
	info.AreaRatio = confidence / 2;
	page->SetGeometryInfo( info );
	return page;
}

TEST( PassportPagesTest, PagesPairWhenTheirFoldCornersMeet )
{
	const CPassportFinderNew finder = FinderOfSize( 300, 200 );
	const auto central = RunCurve( CPoint( 100, 0 ), CPoint( 100, 199 ) );
	const auto leftPage = Page( { CPoint( 10, 8 ), CPoint( 100, 10 ), CPoint( 12, 192 ), CPoint( 100, 190 ) }, 0.8 );
	const auto rightPage = Page( { CPoint( 103, 12 ), CPoint( 190, 10 ), CPoint( 101, 188 ), CPoint( 192, 190 ) }, 0.5 );
	// Its upper fold corner is about 30 pixels from the left page's, beyond a tolerance of about
	// 18. One distant corner refuses the pair, though the lower one fits and this page has the
	// highest confidence of the three.
	const auto farPage = Page( { CPoint( 130, 12 ), CPoint( 190, 10 ), CPoint( 101, 188 ), CPoint( 192, 190 ) }, 0.9 );
	CPassportHypothesisArray hypotheses;
	finder.PairPages( central.Ptr(), { leftPage }, { farPage, rightPage }, hypotheses );
	ASSERT_EQ( hypotheses.size(), 1u );
	// A tenth of the mean length of the two fold sides, 176.01 and 180. The corner gaps of 3.61
	// and 2.24 lower the score in proportion, 0.797 * 0.874 = 0.697, and with the confidences 0.8
	// and 0.5 the pair gets about 0.279.
	const double tolerance = ( std::hypot( 2.0, 176.0 ) + 180.0 ) / 2 * 0.1;
	EXPECT_NEAR( tolerance, 17.8, 0.01 );
	const double score = ( 1 - std::hypot( 3.0, 2.0 ) / tolerance ) * ( 1 - std::hypot( 1.0, 2.0 ) / tolerance );
	const auto& pair = hypotheses[0];
	EXPECT_NEAR( pair->GetConfidence(), 0.8 * 0.5 * score, 1e-12 );
	EXPECT_EQ( pair->GetLayout(), 1 );
	EXPECT_EQ( pair->GetOrientation(), 0 );
	EXPECT_EQ( Corners( *pair->GetFirstSheet() ), Corners( *leftPage ) );
	EXPECT_EQ( Corners( *pair->GetSecondSheet() ), Corners( *rightPage ) );
	// The pages are plain sheets with the measures but neither confidence nor border count.
	EXPECT_EQ( pair->GetFirstSheet()->GetConfidence(), 0.0 );
	EXPECT_EQ( pair->GetFirstSheet()->GetBorderSideCount(), 0 );
	Image::CSheetGeometryInfo info;
	pair->GetSecondSheet()->GetGeometryInfo( info );
	EXPECT_EQ( info.AreaRatio, 0.25 );

	// The list is sorted, earlier hypotheses included; degenerate fold sides pair nothing.
	const auto point = Page( { CPoint( 10, 8 ), CPoint( 100, 100 ), CPoint( 12, 192 ), CPoint( 100, 100 ) }, 1 );
	// The fold sides of both pages shrink to the point (100, 100). Their corners coincide, but the
	// mean side length is 0 and so is the tolerance, and the score would divide zero by zero.
	const auto pointRight = Page( { CPoint( 100, 100 ), CPoint( 190, 10 ), CPoint( 100, 100 ), CPoint( 192, 190 ) }, 1 );
	finder.PairPages( central.Ptr(), { point }, { pointRight }, hypotheses );
	EXPECT_EQ( hypotheses.size(), 1u );
	// Its fold corners are 1 and 0 pixels from those of rightPage, which gives about 0.94 * 1 *
	// 0.5 = 0.47. That beats the 0.279 already in the list, so the later pair has to move to the
	// front.
	const auto better = Page( { CPoint( 10, 8 ), CPoint( 102, 12 ), CPoint( 12, 192 ), CPoint( 101, 188 ) }, 1 );
	finder.PairPages( central.Ptr(), { better }, { rightPage }, hypotheses );
	ASSERT_EQ( hypotheses.size(), 2u );
	EXPECT_GT( hypotheses[0]->GetConfidence(), hypotheses[1]->GetConfidence() );
	EXPECT_EQ( Corners( *hypotheses[0]->GetFirstSheet() ), Corners( *better ) );

	EXPECT_INTERNAL_ERROR( finder.PairPages( central.Ptr(), {}, { rightPage }, hypotheses ) );
	EXPECT_INTERNAL_ERROR( finder.PairPages( central.Ptr(), { leftPage }, {}, hypotheses ) );
	EXPECT_INTERNAL_ERROR( finder.PairPages( central.Ptr(), { leftPage }, { nullptr }, hypotheses ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::CreatePassportHypotesis( nullptr, rightPage.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( CPassportFinderNew::CreatePassportHypotesis( leftPage.Ptr(), nullptr, 1 ) );
}

TEST( PassportPagesTest, SortIsStableByConfidence )
{
	CPassportHypothesisArray hypotheses;
	for( const double confidence : { 0.5, 0.9, 0.5, 0.1, 0.9 } ) {
		hypotheses.push_back( new Image::CPassportHypotesis );
		hypotheses.back()->SetConfidence( confidence );
	}
	// Copies the pointers, not the hypotheses, so equal confidences can be told apart after
	// sorting: first both 0.9 entries (1 and 4), then both 0.5 entries (0 and 2), in their old
	// order.
	const CPassportHypothesisArray original = hypotheses;
	Image::SortPassportHypoteses( hypotheses );
	EXPECT_EQ( hypotheses, ( CPassportHypothesisArray{ original[1], original[4], original[0], original[2], original[3] } ) );
	CPassportHypothesisArray empty;
	Image::SortPassportHypoteses( empty );
	EXPECT_TRUE( empty.empty() );
}

// Two light pages on a dark table, sharing a red fold.
struct CDrawnSpread {
	Twk::CPtr<Image::IImage> Image;
	std::array<CPoint, 4> Left;
	std::array<CPoint, 4> Right;
};

// Tests the point against four edges taken clockwise on the screen, which works for a convex
// shape. A point on an edge is inside, so the shared side x = 250 belongs to both pages.
bool Inside( const std::array<CPoint, 4>& q, int x, int y )
{
	// Corners row by row: top-left, top-right, bottom-left, bottom-right.
	const CPoint ring[4] = { q[0], q[1], q[3], q[2] };
	for( int i = 0; i < 4; i++ ) {
		const CPoint& a = ring[i];
		const CPoint& b = ring[( i + 1 ) % 4];
		// With y growing downwards the cross product is negative outside an edge. For the top edge
		// from (80, 55) to (250, 55), the point (100, 60) gives 170 * 5 = 850 and (100, 50) gives
		// -850.
		if( ( b.x - a.x ) * ( y - a.y ) - ( b.y - a.y ) * ( x - a.x ) < 0 ) {
			return false;
		}
	}
	return true;
}

CDrawnSpread DrawnSpread()
{
	CDrawnSpread spread;
	// Seen straight from above, the fold at x = 250.
	spread.Left = { CPoint( 80, 55 ), CPoint( 250, 55 ), CPoint( 80, 312 ), CPoint( 250, 312 ) };
	spread.Right = { CPoint( 250, 55 ), CPoint( 420, 55 ), CPoint( 250, 312 ), CPoint( 420, 312 ) };
	spread.Image = RgbImage( 500, 370, [&]( int x, int y ) {
		const bool left = Inside( spread.Left, x, y );
		const bool right = Inside( spread.Right, x, y );
		// The fold is tested before the paper colours, because its columns 249 to 251 lie inside
		// the pages and would be painted over. The page test keeps the stripe within the rows 55
		// to 312.
		if( ( left || right ) && std::abs( x - 250 ) <= 1 ) {
			return Image::CRGBColor{ 50, 40, 190 };
		}
		if( left ) {
			return Image::CRGBColor{ 215, 225, 230 };
		}
		if( right ) {
			return Image::CRGBColor{ 200, 222, 232 };
		}
		return Image::CRGBColor{ 40, 45, 50 };
	} );
	return spread;
}

double LargestCornerDistance( const std::array<CPoint, 4>& a, const std::array<CPoint, 4>& b )
{
	double largest = 0;
	for( int i = 0; i < 4; i++ ) {
		largest = std::max( largest, std::hypot( double( a[i].x - b[i].x ), double( a[i].y - b[i].y ) ) );
	}
	return largest;
}

TEST( PassportPagesTest, DrawnSpreadGivesItsPages )
{
	const CDrawnSpread spread = DrawnSpread();
	CPassportFinderNew finder;
	finder.WorkingImage = spread.Image;
	finder.WorkingRect = Twk::CRect( 0, 0, 500, 370 );
	CPassportCurveArray centralVertical;
	CPassportCurveArray centralHorizontal;
	finder.FindCentralLineCandidates( centralVertical, centralHorizontal, CPassportFinderNew::MaxCentralLinesCount );
	ASSERT_FALSE( centralVertical.empty() );
	CPassportCurveArray vertical;
	CPassportCurveArray horizontal;
	finder.FindSideLines( vertical, horizontal );
	CPassportHypothesisArray hypotheses;
	finder.GenerateHypotheses( centralVertical[0].Ptr(), vertical, horizontal, hypotheses );
	ASSERT_FALSE( hypotheses.empty() );
	const auto& best = hypotheses[0];
	// The diagonal of one page, about 308 pixels, so a corner may be off by about 6.
	const double diagonal = std::hypot( 170.0, 257.0 );
	EXPECT_LE( LargestCornerDistance( Corners( *best->GetFirstSheet() ), spread.Left ), 0.02 * diagonal );
	EXPECT_LE( LargestCornerDistance( Corners( *best->GetSecondSheet() ), spread.Right ), 0.02 * diagonal );
	EXPECT_GT( best->GetConfidence(), 0 );
	for( size_t i = 1; i < hypotheses.size(); i++ ) {
		EXPECT_GE( hypotheses[i - 1]->GetConfidence(), hypotheses[i]->GetConfidence() );
	}

	// A fold candidate that is missing or horizontal.
	EXPECT_INTERNAL_ERROR( finder.GenerateHypotheses( nullptr, vertical, horizontal, hypotheses ) );
	EXPECT_INTERNAL_ERROR( finder.GenerateHypotheses( RunCurve( CPoint( 10, 100 ), CPoint( 400, 110 ) ).Ptr(), vertical, horizontal, hypotheses ) );
	// Without side lines the fold gives nothing.
	CPassportHypothesisArray none;
	// Empty side lists are an ordinary input here, unlike the empty page lists that PairPages
	// rejects. Both calls write to the same list, so one check covers them.
	finder.GenerateHypotheses( centralVertical[0].Ptr(), {}, horizontal, none );
	finder.GenerateHypotheses( centralVertical[0].Ptr(), vertical, {}, none );
	EXPECT_TRUE( none.empty() );
}

} // namespace
