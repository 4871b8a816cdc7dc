// The straight-line finder: preparation, the search and its tests, trimming,
// covered lines, regions, repeated searches and refusals.
#include "image/lines/LineFinderNew.h"

#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "tests/lines/LineFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Image::CCurvePoint;
using Image::CImageSegment;
using Image::CLineFinderNew;
using Image::CLineFinderNewParams;
using Image::CSegmentsLine;
using Image::IImageCurve;
using Twk::CPoint;
using namespace LineTests;

using CCurves = Twk::CArray<Twk::CPtr<IImageCurve>>;

// Paper with a dark block: edges along its four sides.
cv::Mat BlockPage( int width, int height, const cv::Rect& block, int darkness = 180 )
{
	// The matrix takes rows before columns, hence height first. Selecting the block gives a view
	// on the page's own pixels, so setTo writes into the page. The block must lie inside the page,
	// or OpenCV raises an error.
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 0 ) );
	page( block ).setTo( darkness );
	return page;
}

// Callers pass left, top, right and bottom. The result is counted by its smart pointer, so a
// region made inside a call's argument list lives until that statement ends.
Twk::CPtr<Image::IRegion> RectRegion( const Twk::CRect& rect )
{
	Twk::CPtr<Image::CRegionImpl> region = new Image::CRegionImpl;
	region->AssignRect( rect );
	return region;
}

// FindLines refuses an array that already holds curves, so each call starts with an empty one.
CCurves Find( CLineFinderNew& finder )
{
	CCurves curves;
	finder.FindLines( curves );
	return curves;
}

struct CEnds {
	CPoint First;
	CPoint Second;
};

CEnds EndsOf( IImageCurve& curve )
{
	CEnds ends;
	curve.GetEnds( ends.First, ends.Second );
	return ends;
}

// Whether a curve runs along the row (or column) within a pixel, over at
// least the given extent.
bool RunsAlongRow( IImageCurve& curve, int row, int extent )
{
	// The extent is a signed difference, so the first end must be the left one; a curve running
	// from right to left fails. With row 30 and extent 90, ends ( 45, 30 ) and ( 150, 31 ) pass:
	// the rows are off by 0 and 1, and the extent is 105.
	const CEnds e = EndsOf( curve );
	return std::abs( e.First.y - row ) <= 1 && std::abs( e.Second.y - row ) <= 1 && e.Second.x - e.First.x >= extent;
}

bool RunsAlongColumn( IImageCurve& curve, int column, int extent )
{
	// Here the first end must be the upper one, for the same reason.
	const CEnds e = EndsOf( curve );
	return std::abs( e.First.x - column ) <= 1 && std::abs( e.Second.x - column ) <= 1 && e.Second.y - e.First.y >= extent;
}

TEST( LineFinderNewTest, ImageWithoutEdgesHasNoSeedsAndNoCurves )
{
	const auto page = RasterImage( cv::Mat( 80, 100, CV_8UC1, cv::Scalar( 90 ) ) );
	CLineFinderNew finder;
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	EXPECT_TRUE( finder.IsPrepared() );
	EXPECT_TRUE( finder.Seeds().empty() );
	EXPECT_TRUE( Find( finder ).empty() );
	// A start point inside the page but without an edge gives null, not an error.
	EXPECT_EQ( finder.FindLineFrom( CPoint( 50, 40 ) ), nullptr );
}

TEST( LineFinderNewTest, FindsTheFourSidesOfABlockInGrayAndColour )
{
	// The block takes columns 40 to 159 and rows 30 to 129, which gives the rows and columns
	// expected below.
	const cv::Mat gray = BlockPage( 200, 160, cv::Rect( 40, 30, 120, 100 ) );
	cv::Mat color;
	// The colour page gets three equal channels, so both rounds must meet the same expectations.
	cv::cvtColor( gray, color, cv::COLOR_GRAY2BGR );
	for( const cv::Mat& mat : { gray, color } ) {
		SCOPED_TRACE( mat.channels() );
		const auto page = RasterImage( mat );
		CLineFinderNew finder;
		finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
		CCurves curves = Find( finder );
		int top = 0;
		int bottom = 0;
		int left = 0;
		int right = 0;
		// The sides are counted because the test does not rely on the order of the curves. The
		// extents of 90 and 70 are shorter than the sides of 120 and 100, which leaves room for
		// points lost near the corners.
		for( const auto& curve : curves ) {
			top += RunsAlongRow( *curve, 30, 90 ) ? 1 : 0;
			bottom += RunsAlongRow( *curve, 129, 90 ) ? 1 : 0;
			left += RunsAlongColumn( *curve, 40, 70 ) ? 1 : 0;
			right += RunsAlongColumn( *curve, 159, 70 ) ? 1 : 0;
			// 20 is the default minimum point count, and no settings were given to this finder.
			EXPECT_GE( curve->GetPointCount(), 20 );
			EXPECT_GE( curve->GetNodes().size(), 2u );
		}
		EXPECT_EQ( top, 1 );
		EXPECT_EQ( bottom, 1 );
		EXPECT_EQ( left, 1 );
		EXPECT_EQ( right, 1 );
		// Together with one hit per side, a total of four rules out duplicates and stray curves.
		EXPECT_EQ( curves.size(), 4u );
		// One orientation keeps its own two sides.
		for( const auto orientation : { Image::LO_Horizontal, Image::LO_Vertical } ) {
			// Preparing again is needed before another search, because the previous one has used
			// up its seeds.
			finder.Prepare( page.Ptr(), orientation, nullptr );
			curves = Find( finder );
			EXPECT_EQ( curves.size(), 2u );
			for( const auto& curve : curves ) {
				// Two truth values are compared, so the vertical round demands that IsHorizontal
				// is false.
				EXPECT_EQ( curve->IsHorizontal(), orientation == Image::LO_Horizontal );
			}
		}
	}
}

TEST( LineFinderNewTest, CurveKeepsEveryPointAndTheSegmentStarts )
{
	const auto page = RasterImage( HorizontalEdgePage( 150, 40, 20 ) );
	CLineFinderNew finder;
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	Twk::CPointerArray<CSegmentsLine> lines;
	// The search is run at the level of segments, so that the curve can be compared with the very
	// line it is made from.
	finder.FindSegmentsLines( lines );
	ASSERT_EQ( lines.size(), 1u );
	const CSegmentsLine& line = *lines[0];
	const auto curve = finder.CreateCurve( line );
	EXPECT_EQ( curve->GetPointCount(), line.PointCount() );
	// Two running positions: nodes advances once per segment, index once per point. The curve's
	// points must therefore be the segments' points joined in order.
	size_t nodes = 0;
	size_t index = 0;
	for( const CImageSegment* segment = line.Head(); segment != nullptr; segment = CSegmentsLine::Next( segment ) ) {
		EXPECT_EQ( curve->GetNodes()[nodes++], segment->FirstPoint() );
		for( const CCurvePoint& point : segment->Points() ) {
			EXPECT_EQ( curve->GetPoints()[index++], point );
		}
	}
	// The starts of the segments are followed by the end of the last one, so a line of two
	// segments has three nodes.
	EXPECT_EQ( curve->GetNodes().back(), line.Tail()->LastPoint() );
	EXPECT_EQ( curve->GetNodes().size(), nodes + 1 );
	const CPoint a = line.Head()->FirstPoint();
	const CPoint b = line.Tail()->LastPoint();
	// The length is the straight distance between the outer ends, not the sum along the segments.
	EXPECT_DOUBLE_EQ( curve->GetLength(), std::hypot( b.x - a.x, b.y - a.y ) );
	// A line without segments has no ends to build a curve from and is refused.
	EXPECT_INTERNAL_ERROR( (void)finder.CreateCurve( CSegmentsLine() ) );
	// The trimmed ends are closed.
	EXPECT_FALSE( line.Head()->IsOpenAtStart() );
	EXPECT_FALSE( line.Tail()->IsOpenAtEnd() );
	EXPECT_NE( line.Surrounding(), nullptr );
}

// The orientation and slope rules on end points (the search's and the filter's).
TEST( LineFinderNewTest, SlopeAndOrientationRules )
{
	struct CCase {
		Image::TLineOrientation Orientation;
		double MaxSlope;
		CPoint A;
		CPoint B;
		bool Kept;
	};
	// The cases fit one rule: the smaller extent divided by the larger must stay strictly below
	// MaxSlope. With 0.5, ( 100, 40 ) gives 0.4 and is kept, while ( 100, 50 ) gives exactly 0.5
	// and is dropped. An exact diagonal gives 1.0 and fails for every orientation, and coinciding
	// ends are refused. The sign does not matter: ( 40, -100 ) counts as vertical with 0.4.
	const CCase cases[] = {
		{ Image::LO_Any, 1.0, { 0, 0 }, { 100, 100 }, false },
		{ Image::LO_Horizontal, 1.0, { 0, 0 }, { 100, 100 }, false },
		{ Image::LO_Vertical, 1.0, { 0, 0 }, { 100, 100 }, false },
		{ Image::LO_Any, 1.0, { 0, 0 }, { 100, 99 }, true },
		{ Image::LO_Any, 0.5, { 0, 0 }, { 100, 60 }, false },
		{ Image::LO_Any, 0.5, { 0, 0 }, { 100, 40 }, true },
		{ Image::LO_Any, 0.5, { 0, 0 }, { 100, 50 }, false },
		{ Image::LO_Any, 0.5, { 0, 0 }, { 40, -100 }, true },
		{ Image::LO_Horizontal, 1.0, { 0, 0 }, { 40, -100 }, false },
		{ Image::LO_Vertical, 1.0, { 0, 0 }, { 40, -100 }, true },
		{ Image::LO_Horizontal, 1.0, { 0, 0 }, { 100, 0 }, true },
		{ Image::LO_Vertical, 1.0, { 0, 0 }, { 100, 0 }, false },
		{ Image::LO_Any, 1.0, { 7, 7 }, { 7, 7 }, false },
	};
	// A blank page is enough, as the rules look at end points alone and Prepare is called just to
	// set the orientation.
	const auto page = RasterImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Orientation << " " << c.MaxSlope << " (" << c.B.x << ", " << c.B.y << ")" );
		CLineFinderNewParams params;
		params.SetMaxSlope( c.MaxSlope );
		CLineFinderNew finder;
		finder.SetParams( &params );
		finder.Prepare( page.Ptr(), c.Orientation, nullptr );
		EXPECT_EQ( finder.PassesSlope( c.A, c.B ), c.Kept );
		// The filter reads the curve's ends: a two-point curve has its points as ends.
		Twk::CPtr<Image::CImageCurve> curve = new Image::CImageCurve;
		CCurvePoint a;
		a.Point = c.A;
		CCurvePoint b;
		b.Point = c.B;
		if( c.A == c.B ) {
			curve->Initialize( { a, b }, { c.A, c.B }, 1.0 );
		} else {
			curve->Initialize( { a, b }, { c.A, c.B }, 5.0 );
		}
		CCurves curves = { curve };
		// The filter works in place, and its verdict must agree with PassesSlope for the same two
		// ends.
		finder.FilterCurvesBySlope( curves );
		EXPECT_EQ( curves.size(), c.Kept ? 1u : 0u );
	}
}

TEST( LineFinderNewTest, FilterKeepsTheOrderAndRefusesNullCurves )
{
	const auto page = RasterImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	CLineFinderNew finder;
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	// The array starts with four null slots, which the calls below fill. With the default limit of
	// 1.0 the second curve goes, as its ratio is 50 / 50. The others have ratios of 3 / 50, 1 / 50
	// and 2 / 50 and stay, the steep one too because any orientation is allowed.
	CCurves curves( 4 );
	Image::CreateStraightCurve( curves[0], CPoint( 0, 0 ), CPoint( 50, 3 ) );
	Image::CreateStraightCurve( curves[1], CPoint( 0, 0 ), CPoint( 50, 50 ) );
	Image::CreateStraightCurve( curves[2], CPoint( 9, 0 ), CPoint( 10, 50 ) );
	Image::CreateStraightCurve( curves[3], CPoint( 0, 4 ), CPoint( 50, 2 ) );
	const CCurves expected = { curves[0], curves[2], curves[3] };
	finder.FilterCurvesBySlope( curves );
	EXPECT_EQ( curves, expected );
	// A null entry is an internal error and is not skipped.
	curves.push_back( nullptr );
	EXPECT_INTERNAL_ERROR( finder.FilterCurvesBySlope( curves ) );
}

// Building a line by hand: segments of the points between a and b on a row or column.
CImageSegment* Segment( const CPoint& a, const CPoint& b, uint8_t weight )
{
	Twk::CArray<CCurvePoint> points;
	// The longer extent sets the number of steps, and both ends are included: from column 0 to
	// column 20 there are 21 points.
	const int steps = std::max( std::abs( b.x - a.x ), std::abs( b.y - a.y ) );
	for( int i = 0; i <= steps; i++ ) {
		CCurvePoint point;
		// Multiplying before the integer division keeps the last point exactly on b. The lower
		// bound of 1 avoids a division by zero when a and b coincide; the segment then has a
		// single point.
		point.Point = CPoint( a.x + ( b.x - a.x ) * i / std::max( steps, 1 ), a.y + ( b.y - a.y ) * i / std::max( steps, 1 ) );
		point.Weight = weight;
		points.push_back( point );
	}
	auto segment = new CImageSegment;
	segment->SetPoints( points );
	return segment;
}

std::unique_ptr<CSegmentsLine> LineAlong( const CPoint& a, const CPoint& b, int width )
{
	auto line = std::make_unique<CSegmentsLine>();
	line->AddLast( Segment( a, b, 10 ) );
	// The surrounding is computed from the line's segments, so the segment has to be added first.
	line->SetSurrounding( Image::CSegmentsLineSurroundingCreator::CreateForLine( line.get(), width ) );
	return line;
}

TEST( LineFinderNewTest, CoveredLinesAreDroppedAndTheRestReversed )
{
	Twk::CPointerArray<CSegmentsLine> lines;
	lines.push_back( LineAlong( CPoint( 0, 50 ), CPoint( 20, 50 ), 1 ) );   // elsewhere
	lines.push_back( LineAlong( CPoint( 10, 11 ), CPoint( 30, 11 ), 1 ) );  // covered
	lines.push_back( LineAlong( CPoint( 0, 80 ), CPoint( 20, 80 ), 1 ) );   // elsewhere
	lines.push_back( LineAlong( CPoint( 90, 12 ), CPoint( 120, 12 ), 1 ) ); // its tail end outside
	// Plain addresses are noted before the call, since AddLine reorders the array and the owners
	// move while the lines stay in place.
	const CSegmentsLine* first = lines[0].get();
	const CSegmentsLine* third = lines[2].get();
	const CSegmentsLine* fourth = lines[3].get();
	// This line covers columns 0 to 100 on row 10. The one on row 11 from column 10 to 30 lies
	// wholly in its surrounding. The one on row 12 starts inside at column 90 but runs on to 120,
	// and having one end inside is not enough to be dropped.
	auto longLine = LineAlong( CPoint( 0, 10 ), CPoint( 100, 10 ), 3 );
	// The address must be taken before std::move, which leaves longLine empty.
	const CSegmentsLine* added = longLine.get();
	CLineFinderNew::AddLine( lines, std::move( longLine ) );
	ASSERT_EQ( lines.size(), 4u );
	// Survivors come out in reverse and the added line goes last: first, covered, third, fourth
	// becomes fourth, third, first, added. Code that keeps positions in this array across a call
	// would go wrong.
	EXPECT_EQ( lines[0].get(), fourth );
	EXPECT_EQ( lines[1].get(), third );
	EXPECT_EQ( lines[2].get(), first );
	EXPECT_EQ( lines[3].get(), added );
	EXPECT_INTERNAL_ERROR( CLineFinderNew::AddLine( lines, std::make_unique<CSegmentsLine>() ) );
	EXPECT_INTERNAL_ERROR( CLineFinderNew::AddLine( lines, nullptr ) );
}

TEST( LineFinderNewTest, TrimmingDropsWeakEndsAndClosesThem )
{
	CSegmentsLine line;
	// Head weights 0 0 1 9 9 (mean 3.8, T 4): 0 + 0 + 1 stays at most 4, so three go.
	auto head = new CImageSegment;
	// The head takes columns 0 to 4 and the tail goes on from column 5, so a column number tells
	// which points were cut.
	Twk::CArray<CCurvePoint> points( 5 );
	const uint8_t weights[] = { 0, 0, 1, 9, 9 };
	for( int i = 0; i < 5; i++ ) {
		points[static_cast<size_t>( i )].Point = CPoint( i, 0 );
		points[static_cast<size_t>( i )].Weight = weights[i];
	}
	head->SetPoints( points );
	line.AddLast( head );
	// Tail weights 8 8 2 2 (mean 5, T 5): from the end 2 + 2 stays at most 5, two go.
	auto tail = new CImageSegment;
	Twk::CArray<CCurvePoint> tailPoints( 4 );
	const uint8_t tailWeights[] = { 8, 8, 2, 2 };
	for( int i = 0; i < 4; i++ ) {
		tailPoints[static_cast<size_t>( i )].Point = CPoint( 5 + i, 0 );
		tailPoints[static_cast<size_t>( i )].Weight = tailWeights[i];
	}
	tail->SetPoints( tailPoints );
	// Opened on purpose, so that the closed state checked below must come from the trimming.
	tail->SetOpenAtEnd( true );
	line.AddLast( tail );
	CLineFinderNew::TrimLineEnds( &line );
	ASSERT_EQ( line.Count(), 2 );
	// Three of five points are gone because adding the next weight, 9, would bring the sum to 10,
	// above 4. Columns 3 and 4 remain, and the weight sum must follow: 9 + 9 = 18.
	EXPECT_EQ( line.Head()->PointCount(), 2 );
	EXPECT_EQ( line.Head()->FirstPoint(), CPoint( 3, 0 ) );
	EXPECT_EQ( line.Head()->WeightSum(), 18 );
	EXPECT_FALSE( line.Head()->IsOpenAtStart() );
	EXPECT_EQ( line.Tail()->PointCount(), 2 );
	// The tail held columns 5 to 8. Its next weight from the end, 8, would make 12, above 5, so
	// the cut stops after columns 8 and 7.
	EXPECT_EQ( line.Tail()->LastPoint(), CPoint( 6, 0 ) );
	EXPECT_FALSE( line.Tail()->IsOpenAtEnd() );
	// A weightless head goes whole; an empty line stays empty.
	CSegmentsLine weightless;
	weightless.AddLast( Segment( CPoint( 0, 0 ), CPoint( 9, 0 ), 0 ) );
	CLineFinderNew::TrimLineEnds( &weightless );
	EXPECT_TRUE( weightless.IsEmpty() );
	CLineFinderNew::TrimLineEnds( &weightless );
	EXPECT_TRUE( weightless.IsEmpty() );
	EXPECT_INTERNAL_ERROR( CLineFinderNew::TrimLineEnds( nullptr ) );
}

TEST( LineFinderNewTest, SeedsInsideAcceptedSurroundingsAreUsedUp )
{
	const auto page = RasterImage( BlockPage( 200, 160, cv::Rect( 40, 30, 120, 100 ) ) );
	CLineFinderNew finder;
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	Twk::CPointerArray<CSegmentsLine> lines;
	finder.FindSegmentsLines( lines );
	ASSERT_FALSE( lines.empty() );
	int inside = 0;
	// Seeds and mask run in parallel: entry i of the mask belongs to seed i, and 0 marks a seed
	// that will not be tried again.
	for( size_t i = 0; i < finder.Seeds().size(); i++ ) {
		const CPoint seed( finder.Seeds()[i].X, finder.Seeds()[i].Y );
		for( const auto& line : lines ) {
			if( line->Surrounding()->ContainsPoint( seed ) ) {
				EXPECT_EQ( finder.SeedMask()[i], 0 );
				inside++;
			}
		}
	}
	// Without this count the check above could pass by never running. A seed lying in two
	// surroundings is counted twice.
	EXPECT_GT( inside, 100 );
	// Seeds come strongest first, equal ones by row and column.
	for( size_t i = 1; i < finder.Seeds().size(); i++ ) {
		// Comparing neighbours is enough to prove the whole order. The last comparison is strict,
		// so two seeds with the same value and position would fail too.
		const auto& a = finder.Seeds()[i - 1];
		const auto& b = finder.Seeds()[i];
		EXPECT_TRUE( a.Value > b.Value || ( a.Value == b.Value && ( a.Y < b.Y || ( a.Y == b.Y && a.X < b.X ) ) ) );
	}
}

TEST( LineFinderNewTest, FindLineFromGrowsWithoutTestsAndLeavesTheSearchAlone )
{
	const auto page = RasterImage( HorizontalEdgePage( 150, 40, 20, 40 ) );
	CLineFinderNewParams params;
	// A limit that no line on this page can reach: the search must reject the edge, while growing
	// from a given point ignores the limit.
	params.SetMinLinePointCount( 1000 );
	CLineFinderNew finder;
	finder.SetParams( &params );
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	// A copy, not a reference; otherwise the later comparison would set the mask against itself.
	const Twk::CArray<uint8_t> mask = finder.SeedMask();
	// A line of 150 points, which the search rejects.
	const auto curve = finder.FindLineFrom( CPoint( 70, 20 ) );
	ASSERT_NE( curve, nullptr );
	EXPECT_TRUE( curve->IsHorizontal() );
	EXPECT_EQ( finder.SeedMask(), mask );
	EXPECT_TRUE( Find( finder ).empty() );
	// Column 150 is the first one past the right side of the page. The extreme integers check that
	// the bounds test copes with values where careless arithmetic would overflow. Points outside
	// give null, not an error.
	for( const CPoint outside : { CPoint( -1, 20 ), CPoint( 150, 20 ), CPoint( 70, -30 ), CPoint( INT_MIN, INT_MAX ) } ) {
		EXPECT_EQ( finder.FindLineFrom( outside ), nullptr );
	}
}

TEST( LineFinderNewTest, SecondSearchTriesOnlyUnusedSeeds )
{
	const auto page = RasterImage( BlockPage( 200, 160, cv::Rect( 40, 30, 120, 100 ) ) );
	CLineFinderNew finder;
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	const CCurves first = Find( finder );
	EXPECT_EQ( first.size(), 4u );
	EXPECT_TRUE( Find( finder ).empty() );
	// Zero attempts is a stronger statement than no curves: no seed was left to start from.
	EXPECT_EQ( finder.LastAttemptCount(), 0 );
	// Preparing the same page again restores the seeds, and the search must then repeat itself
	// point for point and in the same order.
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	const CCurves again = Find( finder );
	ASSERT_EQ( again.size(), first.size() );
	for( size_t i = 0; i < first.size(); i++ ) {
		EXPECT_EQ( again[i]->GetPoints(), first[i]->GetPoints() );
	}
}

TEST( LineFinderNewTest, ExclusionAndRestrictionRemoveEdges )
{
	const auto page = RasterImage( BlockPage( 200, 160, cv::Rect( 40, 30, 120, 100 ) ) );
	CLineFinderNew finder;
	// The top edge excluded.
	finder.Prepare( page.Ptr(), Image::LO_Horizontal, nullptr );
	// A region is excluded after Prepare and before the search. Rows 20 to 40 hide the edge on row
	// 30, and of the two horizontal sides the one on row 129 is left.
	finder.ExcludeRegion( RectRegion( Twk::CRect( 0, 20, 200, 40 ) ).Ptr() );
	CCurves curves = Find( finder );
	ASSERT_EQ( curves.size(), 1u );
	EXPECT_TRUE( RunsAlongRow( *curves[0], 129, 90 ) );
	// Restricted to a band around the left edge.
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	// The band also holds short pieces of the top and bottom edges, but from column 40 to 50 they
	// have about ten points, below the default minimum of 20. So one curve is expected.
	finder.RestrictToRegion( RectRegion( Twk::CRect( 30, 0, 50, 160 ) ).Ptr() );
	curves = Find( finder );
	ASSERT_EQ( curves.size(), 1u );
	EXPECT_TRUE( RunsAlongColumn( *curves[0], 40, 70 ) );
	// The same through Prepare's region.
	finder.Prepare( page.Ptr(), Image::LO_Any, RectRegion( Twk::CRect( 150, 0, 200, 160 ) ).Ptr() );
	curves = Find( finder );
	ASSERT_EQ( curves.size(), 1u );
	EXPECT_TRUE( RunsAlongColumn( *curves[0], 159, 70 ) );
}

TEST( LineFinderNewTest, ExcludingFoundLinesWithdrawsTheirPixels )
{
	const auto page = RasterImage( BlockPage( 200, 160, cv::Rect( 40, 30, 120, 100 ) ) );
	CLineFinderNewParams params;
	// The settings are handed over before Prepare, and they are declared ahead of the finder, so
	// they outlive it.
	params.SetExcludeFoundLines( true );
	params.SetSurroundingWidth( 2 );
	CLineFinderNew finder;
	finder.SetParams( &params );
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	const CCurves curves = Find( finder );
	// Withdrawing the pixels of one side must not cost the block its other sides, even though they
	// meet at the corners.
	EXPECT_EQ( curves.size(), 4u );
	// A line grown again on a found edge finds no weight there.
	EXPECT_EQ( finder.FindLineFrom( CPoint( 100, 30 ) ), nullptr );
}

TEST( LineFinderNewTest, SearchStopsAfterFiveThousandAttempts )
{
	const auto page = RasterImage( TransformTests::RandomRaster( 300, 300, CV_8UC1, 7 ) );
	CLineFinderNewParams params;
	// A weight limit this high makes every attempt on this page fail, so no accepted line uses up
	// further seeds and each attempt costs exactly one.
	params.SetMinSeedSegmentWeight( 1000 );
	CLineFinderNew finder;
	finder.SetParams( &params );
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	const auto usable = std::count( finder.SeedMask().begin(), finder.SeedMask().end(), 1 );
	// An assertion that ends the test: with 5000 usable seeds or fewer the search would run out by
	// itself and the limit would not be shown.
	ASSERT_GT( usable, 5000 );
	EXPECT_TRUE( Find( finder ).empty() );
	EXPECT_EQ( finder.LastAttemptCount(), 5000 );
	// The weaker seeds were not tried.
	EXPECT_EQ( std::count( finder.SeedMask().begin(), finder.SeedMask().end(), 1 ), usable - 5000 );
}

TEST( LineFinderNewTest, RefusesBrokenPreconditions )
{
	CLineFinderNew finder;
	Twk::CPointerArray<CSegmentsLine> lines;
	// Never prepared: no seeds, so the search finds nothing without error.
	finder.FindSegmentsLines( lines );
	EXPECT_TRUE( lines.empty() );
	CCurves curves;
	// Unlike the search for segment lines just above, this call insists on a prepared finder.
	EXPECT_INTERNAL_ERROR( finder.FindLines( curves ) );
	const auto region = RectRegion( Twk::CRect( 0, 0, 5, 5 ) );
	EXPECT_INTERNAL_ERROR( finder.ExcludeRegion( region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder.RestrictToRegion( region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( (void)finder.FindLineFrom( CPoint( 1, 1 ) ) );
	EXPECT_INTERNAL_ERROR( finder.SetParams( nullptr ) );
	EXPECT_INTERNAL_ERROR( finder.Prepare( nullptr, Image::LO_Any, nullptr ) );
	const auto blackWhite = TransformTests::BlackWhiteImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_INTERNAL_ERROR( finder.Prepare( blackWhite.Ptr(), Image::LO_Any, nullptr ) );
	// Two rows are too few, while the page of 10 by 10 below is accepted.
	const auto tiny = RasterImage( cv::Mat( 2, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_INTERNAL_ERROR( finder.Prepare( tiny.Ptr(), Image::LO_Any, nullptr ) );
	const auto page = RasterImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_INTERNAL_ERROR( finder.Prepare( page.Ptr(), static_cast<Image::TLineOrientation>( 3 ), nullptr ) );
	// None of the refused calls may leave the finder marked as prepared.
	EXPECT_FALSE( finder.IsPrepared() );
	// The plus sign turns each lambda into a function pointer, which gives the list one element
	// type. The setters accept these values; it is Prepare that checks them.
	for( const auto set : { +[]( CLineFinderNewParams& p ) { p.SetStepLength( 0 ); }, +[]( CLineFinderNewParams& p ) { p.SetMaxSlope( 0 ); },
			 +[]( CLineFinderNewParams& p ) { p.SetDirectionBinCount( 0 ); }, +[]( CLineFinderNewParams& p ) { p.SetDirectionBinCount( 53 ); },
			 +[]( CLineFinderNewParams& p ) { p.SetMaximaRadius( -1 ); } } ) {
		// Fresh settings for every round, so that a single bad value is responsible for each
		// refusal.
		CLineFinderNewParams params;
		set( params );
		CLineFinderNew refusing;
		refusing.SetParams( &params );
		EXPECT_INTERNAL_ERROR( refusing.Prepare( page.Ptr(), Image::LO_Any, nullptr ) );
	}
	// Now the finder is prepared, so the errors that follow come from the arguments and not from a
	// missing preparation.
	finder.Prepare( page.Ptr(), Image::LO_Any, nullptr );
	EXPECT_INTERNAL_ERROR( finder.ExcludeRegion( nullptr ) );
	EXPECT_INTERNAL_ERROR( finder.RestrictToRegion( nullptr ) );
	// The new slot is filled through the returned reference. An output array that is not empty is
	// refused, here and for segment lines below.
	Image::CreateStraightCurve( curves.emplace_back(), CPoint( 0, 0 ), CPoint( 5, 0 ) );
	EXPECT_INTERNAL_ERROR( finder.FindLines( curves ) );
	lines.push_back( std::make_unique<CSegmentsLine>() );
	EXPECT_INTERNAL_ERROR( finder.FindSegmentsLines( lines ) );
	// Tolerances checked when a line grows, widths when one is accepted.
	const auto edge = RasterImage( HorizontalEdgePage( 150, 40, 20 ) );
	// Both values pass Prepare and fail during the search, so the page needs a real edge from
	// which a line can grow.
	for( const double tolerance : { 0.0, 91.0 } ) {
		CLineFinderNewParams params;
		params.SetExtensionAngleTolerance( tolerance );
		CLineFinderNew growing;
		growing.SetParams( &params );
		growing.Prepare( edge.Ptr(), Image::LO_Any, nullptr );
		CCurves found;
		EXPECT_INTERNAL_ERROR( growing.FindLines( found ) ) << tolerance;
	}
	CLineFinderNewParams params;
	// Zero also gets through the setter and Prepare. The error comes when a found line is about to
	// receive its surrounding.
	params.SetSurroundingWidth( 0 );
	CLineFinderNew accepting;
	accepting.SetParams( &params );
	accepting.Prepare( edge.Ptr(), Image::LO_Any, nullptr );
	CCurves found;
	EXPECT_INTERNAL_ERROR( accepting.FindLines( found ) );
}

TEST( LineFinderNewTest, CreatedByNameWithDefaults )
{
	// The finder is used through its interface and without SetParams, so it must work with its
	// built-in defaults.
	const auto finder = Image::CreateObject<Image::ILineFinderNew>( u"Image.LineFinderNew" );
	const auto page = RasterImage( HorizontalEdgePage( 150, 40, 20 ) );
	finder->Prepare( page.Ptr(), Image::LO_Any, nullptr );
	CCurves curves;
	finder->FindLines( curves );
	ASSERT_EQ( curves.size(), 1u );
	// An extent of 130 on a page 150 wide allows for some loss at both ends.
	EXPECT_TRUE( RunsAlongRow( *curves[0], 20, 130 ) );
}

} // namespace
