// The curves merger: which pairs join, the merged curve of a group, the order
// of the result, seeded broken edges, the sort by point count and the
// settings object.
#include "image/crop/CurvesMerger.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numbers>
#include <random>
#include <set>

namespace {

using namespace CropTests;
using Image::CCurvesMerger;
using Image::CImageCurveArray;

// With the default minimum length ratio of 0.1 this size gives the limits of 100 px for horizontal
// and 80 px for vertical curves. The coordinates of the tests are chosen around these limits, so a
// new size would move the expected results.
const Twk::CSize PageSize( 1000, 800 );

// A merger that has run once on the page size with default settings.
struct CMergerOnPage {
	// CanMerge takes neither settings nor a page size; it works with those of the last Merge. A
	// merger that has not run yet has nothing to decide with, which is why the constructor runs
	// it.
	CCurvesMerger Merger;
	// The merger goes on reading this object after Merge, so a setting changed here takes effect
	// in the next CanMerge without another run.
	Twk::CPtr<Image::CCurvesMergerParams> Params = new Image::CCurvesMergerParams;
	CMergerOnPage()
	{
		CImageCurveArray result;
		// The curve serves to get the settings and the page size into the merger; the result is
		// thrown away.
		Merger.Merge( { RunCurve( CPoint( 0, 0 ), CPoint( 500, 0 ) ) }, Params.Ptr(), PageSize, result );
	}
	CImageCurveArray Merge( const CImageCurveArray& curves )
	{
		// Merge refuses a filled result when it is given curves, so each call starts with an empty
		// one.
		CImageCurveArray result;
		Merger.Merge( curves, Params.Ptr(), PageSize, result );
		return result;
	}
};

// The pairs lie on either side of each limit, mostly changing one property of a joining pair at a
// time, so a failing row points at the rule that moved.
TEST( CurvesMergerTest, WhichPairsJoin )
{
	// a runs along y = 400 from x = 100 to 300 with three nodes; the minimum
	// length is 100 for horizontal curves on the page and 80 for vertical ones.
	const auto a = RunCurve( CPoint( 100, 400 ), CPoint( 300, 400 ) );
	// 20 and 14 degrees lie on either side of the default maximum of 15. Cutting the end points to
	// whole pixels keeps them there: (187, 68) is still about 20 degrees and (194, 48) about 13.9.
	const double tilt = 20 * std::numbers::pi / 180;
	const double slight = 14 * std::numbers::pi / 180;
	// The order of A and B matters: A is the curve that comes first along the line, and a B that
	// starts before A does not join.
	struct CCase {
		const char* Name;
		Twk::CPtr<IImageCurve> A;
		Twk::CPtr<IImageCurve> B;
		bool Joins;
	};
	// Progress is how far b's end passes a's end at x = 300: an end at 321 gives 21 px and joins,
	// one at 320 gives exactly 20 and does not. A start must likewise be more than 20 px past a's
	// start. Lengths are those between the ends: 100 to 190 is 90 px, under the limit of 100, and
	// the vertical 100 to 175 is 75 px, under 80. Rows 8 and 12 are used by index below, so new
	// rows belong after them.
	const CCase cases[] = {
		{ "30 px after it on its line", a, RunCurve( CPoint( 330, 400 ), CPoint( 530, 400 ) ), true },
		{ "8 px off its line", a, RunCurve( CPoint( 330, 408 ), CPoint( 530, 408 ) ), false },
		{ "6 px off", a, RunCurve( CPoint( 330, 406 ), CPoint( 530, 406 ) ), true },
		{ "7 px off", a, RunCurve( CPoint( 330, 407 ), CPoint( 530, 407 ) ), false },
		{ "progress of 21 px", a, RunCurve( CPoint( 150, 400 ), CPoint( 321, 400 ) ), true },
		{ "progress of exactly 20 px", a, RunCurve( CPoint( 150, 400 ), CPoint( 320, 400 ) ), false },
		{ "starting 20 px after a's start", a, RunCurve( CPoint( 120, 400 ), CPoint( 500, 400 ) ), false },
		{ "before a", a, RunCurve( CPoint( 0, 400 ), CPoint( 200, 400 ) ), false },
		{ "a shorter than a tenth of the width", RunCurve( CPoint( 100, 400 ), CPoint( 190, 400 ) ), RunCurve( CPoint( 220, 400 ), CPoint( 420, 400 ) ),
			false },
		{ "b shorter", a, RunCurve( CPoint( 330, 400 ), CPoint( 420, 400 ) ), false },
		{ "two nodes", a, RunCurve( CPoint( 330, 400 ), CPoint( 530, 400 ), 2 ), false },
		{ "chords 14 degrees apart", a,
			RunCurve( CPoint( 330, 400 ), CPoint( 330 + int( 200 * std::cos( slight ) ), 400 + int( 200 * std::sin( slight ) ) ) ), true },
		{ "chords 20 degrees apart", a,
			RunCurve( CPoint( 330, 400 ), CPoint( 330 + int( 200 * std::cos( tilt ) ), 400 + int( 200 * std::sin( tilt ) ) ) ), false },
		// Both on a line of slope 0.2, 50 px apart: the continued line has the
		// curves' own direction.
		{ "on one slanted line", RunCurve( CPoint( 100, 100 ), CPoint( 300, 140 ) ), RunCurve( CPoint( 350, 150 ), CPoint( 550, 190 ) ), true },
		{ "vertical, on one line", RunCurve( CPoint( 400, 100 ), CPoint( 400, 300 ) ), RunCurve( CPoint( 400, 330 ), CPoint( 400, 530 ) ), true },
		{ "vertical, 8 px off", RunCurve( CPoint( 400, 100 ), CPoint( 400, 300 ) ), RunCurve( CPoint( 408, 330 ), CPoint( 408, 530 ) ), false },
		{ "vertical, shorter than a tenth of the height", RunCurve( CPoint( 400, 100 ), CPoint( 400, 175 ) ),
			RunCurve( CPoint( 400, 200 ), CPoint( 400, 400 ) ), false },
	};
	CMergerOnPage page;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( page.Merger.CanMerge( c.A.Ptr(), c.B.Ptr() ), c.Joins );
	}
	// The settings decide too.
	page.Params->SetMaxAngle( 25 );
	// Row 12 is the pair 20 degrees apart, refused in the loop at 15 and accepted at 25.
	EXPECT_TRUE( page.Merger.CanMerge( cases[12].A.Ptr(), cases[12].B.Ptr() ) );
	page.Params->SetMinLengthRatio( 0.05 );
	// Row 8 has an a of 90 px. The ratio 0.05 lowers the limit from 100 to 50 px, so it now
	// passes.
	EXPECT_TRUE( page.Merger.CanMerge( cases[8].A.Ptr(), cases[8].B.Ptr() ) );
}

TEST( CurvesMergerTest, PiecesOfOneLineBecomeOneCurve )
{
	// The two pieces are on one line with a gap of 30 px; each has 201 points, 3 nodes and a
	// length of 200.
	const auto a = RunCurve( CPoint( 100, 400 ), CPoint( 300, 400 ) );
	const auto b = RunCurve( CPoint( 330, 400 ), CPoint( 530, 400 ) );
	CMergerOnPage page;
	// Given in either order, the right one right to left.
	Twk::CPtr<IImageCurve> reversed;
	// Merge has to turn this curve left to right before it can compare the pair, since CanMerge
	// depends on which curve comes first.
	b->CreateReversed( reversed );
	const CImageCurveArray merged = page.Merge( { reversed, a } );
	ASSERT_EQ( merged.size(), 1u );
	const IImageCurve& curve = *merged[0];
	// 201 + 201 = 402 points: the gap from x = 301 to 329 is not filled with new ones. The length
	// checked below leaves the gap out in the same way: 200 + 200 = 400, not the 430 between the
	// outer ends.
	EXPECT_EQ( curve.GetPointCount(), a->GetPointCount() + b->GetPointCount() );
	EXPECT_EQ( curve.GetFirstPoint().Point, CPoint( 100, 400 ) );
	EXPECT_EQ( curve.GetLastPoint().Point, CPoint( 530, 400 ) );
	// The three nodes of each piece are all kept, and they must come out in order along x although
	// one input ran the other way.
	EXPECT_EQ( curve.GetNodes().size(), 6u );
	EXPECT_TRUE( std::is_sorted( curve.GetNodes().begin(), curve.GetNodes().end(), []( const CPoint& p, const CPoint& q ) { return p.x < q.x; } ) );
	// The pieces' lengths from their first to their last points.
	EXPECT_DOUBLE_EQ( curve.GetLength(), 400.0 );
	// The inputs are not changed.
	EXPECT_EQ( reversed->GetFirstPoint().Point, CPoint( 530, 400 ) );

	// 8 px off the line: two curves, the larger first.
	const auto off = RunCurve( CPoint( 330, 408 ), CPoint( 560, 408 ) );
	// The second curve has 231 points against 201, so it comes first although it was given last.
	const CImageCurveArray apart = page.Merge( { a, off } );
	ASSERT_EQ( apart.size(), 2u );
	// The handles are compared, not the points: a curve that joins nothing and already runs left
	// to right is returned as the same object.
	EXPECT_EQ( apart[0], off );
	EXPECT_EQ( apart[1], a );
}

// Groups of one skip the merging, so these curves keep their points, and their nodes and lengths
// are not worked out anew.
TEST( CurvesMergerTest, CurvesThatDoNotJoinComeBackAlone )
{
	CMergerOnPage page;
	// Short curves and two-node curves, in groups of one: the same objects.
	const auto shortA = RunCurve( CPoint( 100, 400 ), CPoint( 180, 400 ) );
	const auto shortB = RunCurve( CPoint( 200, 400 ), CPoint( 290, 400 ) );
	const auto straightA = RunCurve( CPoint( 400, 400 ), CPoint( 600, 400 ), 2 );
	const auto straightB = RunCurve( CPoint( 620, 400 ), CPoint( 900, 400 ), 2 );
	// The input is in neither position nor size order, so the order checked below is made by
	// Merge.
	const CImageCurveArray result = page.Merge( { straightA, shortB, straightB, shortA } );
	ASSERT_EQ( result.size(), 4u );
	// By point count: 281, 201, 91, 81.
	EXPECT_EQ( result[0], straightB );
	EXPECT_EQ( result[1], straightA );
	EXPECT_EQ( result[2], shortB );
	EXPECT_EQ( result[3], shortA );

	// A right-to-left curve alone comes back reversed.
	const auto leftward = MakeCurve( RunPoints( CPoint( 600, 300 ), CPoint( 200, 310 ) ), { CPoint( 600, 300 ), CPoint( 400, 305 ), CPoint( 200, 310 ) } );
	// The direction is set for each curve, not just for those that join. Here the result is a
	// turned curve and not the input object, so the test compares end points.
	const CImageCurveArray turned = page.Merge( { leftward } );
	ASSERT_EQ( turned.size(), 1u );
	EXPECT_EQ( turned[0]->GetFirstPoint().Point, CPoint( 200, 310 ) );
	EXPECT_EQ( turned[0]->GetLastPoint().Point, CPoint( 600, 300 ) );

	// An empty input leaves the result as it was, even a filled one.
	CImageCurveArray kept{ shortA };
	// With no curves the filled result is accepted and left alone, while the same result with a
	// curve to merge is an internal error.
	page.Merger.Merge( {}, page.Params.Ptr(), PageSize, kept );
	ASSERT_EQ( kept.size(), 1u );
	EXPECT_EQ( kept[0], shortA );
}

// Each call breaks one precondition and keeps the others, because the check tells that an internal
// error was raised but not which rule raised it.
TEST( CurvesMergerTest, BrokenPreconditionsAreInternalErrors )
{
	CMergerOnPage page;
	const auto horizontal = RunCurve( CPoint( 100, 400 ), CPoint( 300, 400 ) );
	const auto vertical = RunCurve( CPoint( 100, 100 ), CPoint( 100, 300 ) );
	Twk::CPtr<IImageCurve> straight;
	// The straight curve is horizontal and long, so its kind is the one thing wrong with it next
	// to the horizontal curve.
	Image::CreateStraightCurve( straight, CPoint( 0, 0 ), CPoint( 999, 0 ) );
	CImageCurveArray result;
	// One call handles curves of one direction; horizontal and vertical ones have to be merged
	// separately.
	EXPECT_INTERNAL_ERROR( page.Merger.Merge( { horizontal, vertical }, page.Params.Ptr(), PageSize, result ) );
	EXPECT_INTERNAL_ERROR( page.Merger.Merge( { horizontal, straight }, page.Params.Ptr(), PageSize, result ) );
	EXPECT_INTERNAL_ERROR( page.Merger.Merge( { horizontal, nullptr }, page.Params.Ptr(), PageSize, result ) );
	EXPECT_INTERNAL_ERROR( page.Merger.Merge( { horizontal }, nullptr, PageSize, result ) );
	CImageCurveArray filled{ horizontal };
	EXPECT_INTERNAL_ERROR( page.Merger.Merge( { horizontal }, page.Params.Ptr(), PageSize, filled ) );
	// The merger has already run, so this error comes from giving the same curve twice and not
	// from missing settings.
	EXPECT_INTERNAL_ERROR( page.Merger.CanMerge( horizontal.Ptr(), horizontal.Ptr() ) );
	EXPECT_INTERNAL_ERROR( page.Merger.CanMerge( horizontal.Ptr(), vertical.Ptr() ) );
	EXPECT_INTERNAL_ERROR( page.Merger.MergeGroup( {} ) );
	CImageCurveArray prepared;
	EXPECT_INTERNAL_ERROR( CCurvesMerger::PrepareCurves( {}, prepared ) );
}

TEST( CurvesMergerTest, PrincipalAxis )
{
	// Nodes from + i * step for i = 0 to count - 1, so the last one is count - 1 steps away.
	const auto line = []( CPoint from, CPoint step, int count ) {
		Twk::CArray<CPoint> nodes;
		for( int i = 0; i < count; i++ ) {
			nodes.push_back( CPoint( from.x + i * step.x, from.y + i * step.y ) );
		}
		return nodes;
	};
	const double pi = std::numbers::pi;
	// The centre is the mean of the nodes rounded to whole pixels, halves away from zero: x = 0,
	// 1, 2, 3 has the mean 1.5 and gives 2, while -1 and -2 give -2. The angle of the
	// anti-diagonal is 3 pi / 4 and not -pi / 4. A single node has no direction, and the value
	// expected for it is pi / 4. For 32000 nodes the squares sum to about 1.1e13, far past 32
	// bits.
	struct CCase {
		const char* Name;
		Twk::CArray<CPoint> Nodes;
		CPoint Centre;
		double Angle;
	};
	// The long ones' sums of squares need 64 bits.
	const CCase cases[] = {
		{ "horizontal", line( CPoint( 0, 5 ), CPoint( 1, 0 ), 4 ), CPoint( 2, 5 ), 0 },
		{ "vertical", line( CPoint( 7, 0 ), CPoint( 0, 1 ), 5 ), CPoint( 7, 2 ), pi / 2 },
		{ "diagonal", line( CPoint( 0, 0 ), CPoint( 1, 1 ), 3 ), CPoint( 1, 1 ), pi / 4 },
		{ "anti-diagonal", line( CPoint( 0, 2 ), CPoint( 1, -1 ), 3 ), CPoint( 1, 1 ), 3 * pi / 4 },
		{ "negative half rounds away from zero", { CPoint( -1, 0 ), CPoint( -2, 0 ) }, CPoint( -2, 0 ), 0 },
		{ "one node", { CPoint( 3, 4 ) }, CPoint( 3, 4 ), pi / 4 },
		{ "long horizontal", line( CPoint( 100, 30000 ), CPoint( 1, 0 ), 32000 ), CPoint( 16100, 30000 ), 0 },
		{ "long diagonal", line( CPoint( 0, 0 ), CPoint( 1, 1 ), 32000 ), CPoint( 16000, 16000 ), pi / 4 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CCurvesMerger::CPrincipalAxis axis = CCurvesMerger::FindPrincipalAxis( c.Nodes );
		EXPECT_EQ( axis.Centre, c.Centre );
		// The centre is in whole pixels and compared exactly; the angle comes from floating point
		// and gets a small tolerance.
		EXPECT_NEAR( axis.Angle, c.Angle, 1e-12 );
	}
}

TEST( CurvesMergerTest, PiecesAndTheirMerge )
{
	// On the x axis from centre 0: projections are x.
	CCurvesMerger::CPrincipalAxis axis;
	// The node at x = 200 is doubled on purpose, so that a stretch can hold two nodes and still
	// have no length.
	const auto curve = MakeCurve( RunPoints( CPoint( 100, 0 ), CPoint( 300, 0 ) ), { CPoint( 100, 0 ), CPoint( 200, 0 ), CPoint( 200, 0 ), CPoint( 300, 0 ) } );
	// Both bounds belong to the stretch: x = 150 to 300 gives 151 points. The nodes inside are
	// 200, 200 and 300, and the length is the 100 px between the first and last of them, not the
	// 150 px the points span.
	const auto piece = CCurvesMerger::ExtractPiece( *curve, axis, 150, 300 );
	ASSERT_NE( piece, nullptr );
	EXPECT_EQ( piece->GetPointCount(), 151 );
	EXPECT_EQ( piece->GetNodes().size(), 3u );
	EXPECT_DOUBLE_EQ( piece->GetLength(), 100.0 );
	// Fewer than two points or nodes, or end nodes that coincide: no piece.
	EXPECT_EQ( CCurvesMerger::ExtractPiece( *curve, axis, 150, 150 ), nullptr );
	// 81 points but no node lie between 110 and 190.
	EXPECT_EQ( CCurvesMerger::ExtractPiece( *curve, axis, 110, 190 ), nullptr );
	// There are enough points and two nodes here, but both nodes are at x = 200, so the piece
	// would have the length 0.
	EXPECT_EQ( CCurvesMerger::ExtractPiece( *curve, axis, 150, 250 ), nullptr );

	// Merged pieces: sorted along the axis, lengths from first to last point.
	const auto left = MakeCurve( RunPoints( CPoint( 50, 2 ), CPoint( 10, 2 ) ), { CPoint( 50, 2 ), CPoint( 30, 2 ), CPoint( 10, 2 ) } );
	// The pieces are given in the wrong order and the left one runs right to left; the result
	// still starts at x = 10. Its length is 40 for the left piece plus 150 for the other, from x =
	// 150 to 300, so the piece's own length of 100 is not the one added.
	const auto merged = CCurvesMerger::MergePieces( { piece, left }, true );
	ASSERT_NE( merged, nullptr );
	EXPECT_EQ( merged->GetFirstPoint().Point, CPoint( 10, 2 ) );
	EXPECT_EQ( merged->GetLastPoint().Point, CPoint( 300, 0 ) );
	EXPECT_DOUBLE_EQ( merged->GetLength(), 190.0 );
	// Pieces whose first and last points coincide sum to 0: no curve.
	const auto loop = MakeCurve( { MakePoint( CPoint( 5, 5 ) ), MakePoint( CPoint( 6, 5 ) ), MakePoint( CPoint( 5, 5 ) ) }, { CPoint( 5, 5 ), CPoint( 6, 5 ) } );
	// The nodes differ, so the input is a proper curve of length 1, but its first and last points
	// are both (5, 5) and add nothing to the sum.
	EXPECT_EQ( CCurvesMerger::MergePieces( { loop }, true ), nullptr );
}

// The ends cut the line into the stretches 100 to 300, 300 to 300 and 300 to 500, and the middle
// one is empty.
TEST( CurvesMergerTest, EqualEndsGiveNoStretch )
{
	// b starts where a ends, with its first point and node doubled: the
	// stretch between the equal ends gives no piece and the rest merges.
	const auto a = RunCurve( CPoint( 100, 400 ), CPoint( 300, 400 ), 4 );
	Twk::CArray<CCurvePoint> points = RunPoints( CPoint( 300, 400 ), CPoint( 500, 400 ) );
	// With the point and the node doubled, b has two of each at x = 300. The stretch there passes
	// the test for the number of points and nodes and is dropped because its end nodes coincide.
	points.insert( points.begin(), points.front() );
	const auto b = MakeCurve( points, { CPoint( 300, 400 ), CPoint( 300, 400 ), CPoint( 400, 400 ), CPoint( 500, 400 ) } );
	CMergerOnPage page;
	const CImageCurveArray merged = page.Merge( { a, b } );
	ASSERT_EQ( merged.size(), 1u );
	EXPECT_EQ( merged[0]->GetFirstPoint().Point, CPoint( 100, 400 ) );
	EXPECT_EQ( merged[0]->GetLastPoint().Point, CPoint( 500, 400 ) );
}

// A line from a to b cut into pieces with gaps; inner points (all points when
// ends too) moved across the line by up to jitter pixels.
CImageCurveArray BrokenEdge( std::mt19937& random, const CPoint& a, const CPoint& b, int pieceCount, int jitter, bool endsToo )
{
	// The draws come from the caller's generator, so adding or reordering one changes the data of
	// every later trial.
	std::uniform_int_distribution<int> gap( 25, 60 );
	std::uniform_int_distribution<int> shift( -jitter, jitter );
	const bool horizontal = std::abs( b.x - a.x ) > std::abs( b.y - a.y );
	// The line has one point per step of its major axis, so an index into it is also a distance
	// along the edge, and gaps and piece lengths can be counted in points.
	const Twk::CArray<CCurvePoint> line = RunPoints( a, b );
	Twk::CArray<int> gaps( static_cast<size_t>( pieceCount - 1 ) );
	int gapSum = 0;
	for( int& g : gaps ) {
		g = gap( random );
		gapSum += g;
	}
	// The gaps are drawn first and the pieces share the rest equally. The division may leave up to
	// pieceCount - 1 points unused at the far end. The tightest case in the test below is a
	// vertical edge of 741 points with 5 pieces and 4 gaps of 60: ( 741 - 240 ) / 5 = 100 points,
	// which is still over the 80 px limit.
	const int pieceLength = ( static_cast<int>( line.size() ) - gapSum ) / pieceCount;
	CImageCurveArray pieces;
	size_t at = 0;
	for( int p = 0; p < pieceCount; p++ ) {
		// The points are copied, so moving them leaves the line as it was for the next pieces.
		Twk::CArray<CCurvePoint> points( line.begin() + static_cast<ptrdiff_t>( at ), line.begin() + static_cast<ptrdiff_t>( at + pieceLength ) );
		for( size_t i = 0; i < points.size(); i++ ) {
			// Points move across the edge and not along it, so a piece keeps one point per step.
			// Without endsToo its first and last points stay exactly on the line.
			if( endsToo || ( i > 0 && i + 1 < points.size() ) ) {
				( horizontal ? points[i].Point.y : points[i].Point.x ) += shift( random );
			}
		}
		// The nodes are taken after the shift and so lie on points of the curve. Four of them keep
		// the piece clear of the rule that turns down curves with two nodes.
		const Twk::CArray<CPoint> nodes = SpreadNodes( points, 4 );
		pieces.push_back( MakeCurve( points, nodes ) );
		// No gap follows the last piece; reading one would go past the end of gaps, which has
		// pieceCount - 1 entries.
		at += static_cast<size_t>( pieceLength + ( p + 1 < pieceCount ? gaps[static_cast<size_t>( p )] : 0 ) );
	}
	return pieces;
}

std::multiset<std::pair<int, int>> PointSet( const CImageCurveArray& curves )
{
	// Coordinates are stored as pairs because a pair has the ordering that the set needs; weights
	// are left out of the comparison.
	std::multiset<std::pair<int, int>> set;
	for( const auto& curve : curves ) {
		for( const CCurvePoint& point : curve->GetPoints() ) {
			set.emplace( point.Point.x, point.Point.y );
		}
	}
	return set;
}

TEST( CurvesMergerTest, SeededBrokenEdgesMergeOnePerEdge )
{
	// The fixed seed repeats the same trials on each run. The generator's numbers are the same
	// everywhere, but the distributions and std::shuffle may differ between standard libraries, so
	// the checks must hold for any data of this form.
	std::mt19937 random( 2024 );
	CMergerOnPage page;
	for( int trial = 0; trial < 60; trial++ ) {
		SCOPED_TRACE( testing::Message() << "trial " << trial );
		const bool horizontal = trial % 2 == 0;
		std::uniform_int_distribution<int> drift( -40, 40 );
		std::uniform_int_distribution<int> count( 2, 5 );
		const int extent = horizontal ? PageSize.cx : PageSize.cy;
		const int across = 200 + drift( random );
		const CPoint a = horizontal ? CPoint( 40, across ) : CPoint( across, 30 );
		// The far end drifts by at most 40 px over 740 or more, about 3 degrees, so the edge stays
		// well within the angle limit and keeps its major axis.
		const CPoint b = horizontal ? CPoint( extent - 40, across + drift( random ) ) : CPoint( across + drift( random ), extent - 30 );
		const CImageCurveArray pieces = BrokenEdge( random, a, b, count( random ), 2, true );
		// The copy is shuffled while pieces keeps its order along the edge, as the end checks
		// below rely on its front and back.
		std::vector<Twk::CPtr<IImageCurve>> shuffled( pieces.begin(), pieces.end() );
		std::shuffle( shuffled.begin(), shuffled.end(), random );
		const CImageCurveArray merged = page.Merge( CImageCurveArray( shuffled.begin(), shuffled.end() ) );
		ASSERT_EQ( merged.size(), 1u );
		// Every point comes from the pieces; the nodes run along the axis.
		const auto all = PointSet( pieces );
		// The check goes one way: the merged curve may not contain invented points, but it is free
		// to leave some of the pieces' points out.
		for( const CCurvePoint& point : merged[0]->GetPoints() ) {
			EXPECT_TRUE( all.contains( { point.Point.x, point.Point.y } ) );
		}
		const Twk::CArray<CPoint>& nodes = merged[0]->GetNodes();
		EXPECT_TRUE( std::is_sorted( nodes.begin(), nodes.end(), [horizontal]( const CPoint& p, const CPoint& q ) { return Along( p, horizontal ) < Along( q, horizontal ); } ) );
		// Only the coordinate along the edge is compared, so the check says that the whole extent
		// is covered and leaves the jittered coordinate open.
		EXPECT_EQ( Along( merged[0]->GetFirstPoint().Point, horizontal ), Along( pieces.front()->GetFirstPoint().Point, horizontal ) );
		EXPECT_EQ( Along( merged[0]->GetLastPoint().Point, horizontal ), Along( pieces.back()->GetLastPoint().Point, horizontal ) );

		// With a parallel edge 8 px away, both along the axis and broken
		// apart, their ends on their lines: one curve each, none sharing
		// points of both.
		const CPoint offset = horizontal ? CPoint( 0, 8 ) : CPoint( 8, 0 );
		// The far end without its drift: both edges are then exactly parallel to the axis and 8 px
		// apart along their whole length.
		const CPoint level = horizontal ? CPoint( b.x, a.y ) : CPoint( a.x, b.y );
		// The shift of up to 2 px leaves the points of the first edge at -2 to 2 across and those
		// of the second at 6 to 10. The two sets cannot share a point, so membership below tells
		// for certain which edge a point is from. The ends stay unshifted because the joining
		// limit lies between 6 and 7 px, and shifted ends could come that close.
		const CImageCurveArray first = BrokenEdge( random, a, level, count( random ), 2, false );
		const CImageCurveArray second = BrokenEdge( random, a + offset, level + offset, count( random ), 2, false );
		CImageCurveArray both( first.begin(), first.end() );
		both.insert( both.end(), second.begin(), second.end() );
		std::shuffle( both.begin(), both.end(), random );
		const CImageCurveArray pair = page.Merge( both );
		ASSERT_EQ( pair.size(), 2u );
		const auto firstPoints = PointSet( first );
		const auto secondPoints = PointSet( second );
		for( const auto& curve : pair ) {
			const auto points = PointSet( { curve } );
			const bool inFirst = std::all_of( points.begin(), points.end(), [&]( const auto& p ) { return firstPoints.contains( p ); } );
			const bool inSecond = std::all_of( points.begin(), points.end(), [&]( const auto& p ) { return secondPoints.contains( p ); } );
			// One foreign point makes both flags false, so a curve mixed from the two edges fails
			// even when the number of curves is right.
			EXPECT_TRUE( inFirst || inSecond );
		}
	}
}

TEST( CurvesMergerTest, SortByPointCount )
{
	// A run from 0 to count - 1 has exactly count points, both ends included.
	const auto withCount = []( int count ) { return RunCurve( CPoint( 0, 0 ), CPoint( count - 1, 0 ) ); };
	Twk::CArray<Twk::CPtr<IImageCurve>> three{ withCount( 3 ), withCount( 7 ), withCount( 5 ) };
	Image::SortCurvesByPointCount( three.data(), 3 );
	EXPECT_EQ( three[0]->GetPointCount(), 7 );
	EXPECT_EQ( three[1]->GetPointCount(), 5 );
	EXPECT_EQ( three[2]->GetPointCount(), 3 );
	// A null array is accepted with the size 0, and a single curve needs no comparison.
	Image::SortCurvesByPointCount( nullptr, 0 );
	Image::SortCurvesByPointCount( three.data(), 1 );

	// Seeded lists past the selection sort's size, with repeated counts.
	std::mt19937 random( 7 );
	for( const int size : { 2, 8, 9, 10, 33, 200 } ) {
		// The range is kept narrow to force equal counts: for size 10 it is 2 to 8, seven values
		// for ten curves.
		std::uniform_int_distribution<int> counts( 2, size / 2 + 3 );
		Twk::CArray<Twk::CPtr<IImageCurve>> curves;
		for( int i = 0; i < size; i++ ) {
			curves.push_back( withCount( counts( random ) ) );
		}
		// The pointers themselves are collected, so a sort that lost one curve and doubled another
		// would be caught even if their point counts were equal.
		std::multiset<IImageCurve*> before;
		for( const auto& curve : curves ) {
			before.insert( curve.Ptr() );
		}
		Image::SortCurvesByPointCount( curves.data(), size );
		std::multiset<IImageCurve*> after;
		for( const auto& curve : curves ) {
			after.insert( curve.Ptr() );
		}
		EXPECT_EQ( before, after );
		// Equal neighbours pass, since the comparison is strict; the order among curves with the
		// same count is left open.
		EXPECT_TRUE( std::is_sorted( curves.begin(), curves.end(), []( const auto& p, const auto& q ) { return p->GetPointCount() > q->GetPointCount(); } ) );
	}
}

TEST( CurvesMergerTest, SettingsObjects )
{
	// Created by its registered name and used through the interface, the way code without access
	// to the class gets it.
	const auto params = Image::CreateObject<Image::ICurvesMergerParams>( u"Image.CurvesMergerParams" );
	// The join tests rest on these defaults: 15 degrees, and 0.1 of the page, which is 100 or 80
	// px.
	EXPECT_EQ( params->GetMaxAngle(), 15.0 );
	EXPECT_EQ( params->GetMinLengthRatio(), 0.1 );
	EXPECT_EQ( params->GetExtraRatio(), 0.02 );
	EXPECT_FALSE( params->GetExtraFlag() );
	// The setters neither check nor clamp: a negative angle and a ratio above 1 come back exactly
	// as given, so a sensible range is up to the caller.
	params->SetMaxAngle( -3 );
	params->SetMinLengthRatio( 0.15 );
	params->SetExtraRatio( 7 );
	params->SetExtraFlag( true );
	EXPECT_EQ( params->GetMaxAngle(), -3.0 );
	EXPECT_EQ( params->GetMinLengthRatio(), 0.15 );
	EXPECT_EQ( params->GetExtraRatio(), 7.0 );
	EXPECT_TRUE( params->GetExtraFlag() );
	const auto merger = Image::CreateObject<Image::ICurvesMerger>( u"Image.CurvesMerger" );
	EXPECT_NE( merger, nullptr );
	// Neither has an archive form.
	EXPECT_EQ( TestSupport::RaisedError( [&] { Twk::GetObjectRecord( *params ); } ), "internal" );
	EXPECT_EQ( TestSupport::RaisedError( [&] { Twk::GetObjectRecord( *merger ); } ), "internal" );
}

} // namespace
