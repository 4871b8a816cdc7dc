// Region set operations and reshaping: the row operators, the append fast
// path, scaling and halving, growing and the row-span fills.
#include "image/regions/RegionOperations.h"
#include "tests/regions/RegionModel.h"
#include "tests/support/TestSupport.h"

#include "framework/Rational.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

using Rgn::CInterval;
using Rgn::CRegion;
using RegionTest::IsWellFormed;
using RegionTest::PixelsOf;
using RegionTest::Row;
using Twk::CRect;

// Runs a row operator on two terminated rows and returns what it wrote. The returned count
// includes the terminator, so the result compares directly with a row literal.
std::vector<CInterval> Apply( Rgn::TRowOperator rowOperator, const std::vector<CInterval>& a, const std::vector<CInterval>& b )
{
	// Rows of m and n runs have m + n + 2 entries with their terminators, and the output gets m +
	// n + 1: room for m + n runs and one terminator. The filler -7 makes entries that were counted
	// but not written show up in the comparison.
	std::vector<CInterval> out( a.size() + b.size() - 1, CInterval{ -7, -7 } );
	const int count = rowOperator( a.data(), b.data(), out.data() );
	out.resize( count );
	return out;
}

TEST( RegionOperationsTest, RowOperatorsGiveNormalizedRows )
{
	// Two operand rows and the expected row for the four operators.
	struct CCase {
		std::vector<CInterval> A;
		std::vector<CInterval> B;
		std::vector<CInterval> And;
		std::vector<CInterval> Or;
		std::vector<CInterval> Xor;
		std::vector<CInterval> Subtract;
	};
	// The rows cover touching, overlapping, empty, equal, nested and interleaved runs, and runs
	// that reach the ends of the int range. Results must be joined where they touch: [0, 5) and
	// [5, 10) give the single run [0, 10) both for the union and for the symmetric difference.
	const CCase cases[] = {
		{ Row( { { 0, 5 } } ), Row( { { 5, 10 } } ), Row( {} ), Row( { { 0, 10 } } ), Row( { { 0, 10 } } ), Row( { { 0, 5 } } ) },
		{ Row( { { 0, 5 }, { 10, 20 } } ), Row( { { 3, 12 }, { 15, 16 }, { 19, 30 } } ), Row( { { 3, 5 }, { 10, 12 }, { 15, 16 }, { 19, 20 } } ),
			Row( { { 0, 30 } } ), Row( { { 0, 3 }, { 5, 10 }, { 12, 15 }, { 16, 19 }, { 20, 30 } } ), Row( { { 0, 3 }, { 12, 15 }, { 16, 19 } } ) },
		{ Row( { { 0, 10 } } ), Row( {} ), Row( {} ), Row( { { 0, 10 } } ), Row( { { 0, 10 } } ), Row( { { 0, 10 } } ) },
		{ Row( {} ), Row( { { 2, 3 } } ), Row( {} ), Row( { { 2, 3 } } ), Row( { { 2, 3 } } ), Row( {} ) },
		{ Row( { { 0, 10 } } ), Row( { { 0, 10 } } ), Row( { { 0, 10 } } ), Row( { { 0, 10 } } ), Row( {} ), Row( {} ) },
		{ Row( { { 0, 10 } } ), Row( { { 2, 4 }, { 6, 8 } } ), Row( { { 2, 4 }, { 6, 8 } } ), Row( { { 0, 10 } } ),
			Row( { { 0, 2 }, { 4, 6 }, { 8, 10 } } ), Row( { { 0, 2 }, { 4, 6 }, { 8, 10 } } ) },
		{ Row( { { 0, 2 }, { 4, 6 } } ), Row( { { 2, 4 } } ), Row( {} ), Row( { { 0, 6 } } ), Row( { { 0, 6 } } ), Row( { { 0, 2 }, { 4, 6 } } ) },
		{ Row( { { INT_MIN, -3 }, { 5, INT_MAX } } ), Row( { { -10, 10 } } ), Row( { { -10, -3 }, { 5, 10 } } ), Row( { { INT_MIN, INT_MAX } } ),
			Row( { { INT_MIN, -10 }, { -3, 5 }, { 10, INT_MAX } } ), Row( { { INT_MIN, -10 }, { 10, INT_MAX } } ) },
		{ Row( { { 0, 4 }, { 6, 9 } } ), Row( { { INT_MIN, INT_MAX } } ), Row( { { 0, 4 }, { 6, 9 } } ), Row( { { INT_MIN, INT_MAX } } ),
			Row( { { INT_MIN, 0 }, { 4, 6 }, { 9, INT_MAX } } ), Row( {} ) },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Apply( Rgn::RowAnd, c.A, c.B ), c.And );
		EXPECT_EQ( Apply( Rgn::RowOr, c.A, c.B ), c.Or );
		EXPECT_EQ( Apply( Rgn::RowXor, c.A, c.B ), c.Xor );
		// Subtraction is checked in one order only, since swapping its operands changes the
		// result.
		EXPECT_EQ( Apply( Rgn::RowSubtract, c.A, c.B ), c.Subtract );
		// Intersection, union and symmetric difference do not depend on the order.
		EXPECT_EQ( Apply( Rgn::RowAnd, c.B, c.A ), c.And );
		EXPECT_EQ( Apply( Rgn::RowOr, c.B, c.A ), c.Or );
		EXPECT_EQ( Apply( Rgn::RowXor, c.B, c.A ), c.Xor );
	}
}

// A normalized row of random runs: coordinates near zero or at the ends of
// the int range, runs and gaps of one or more pixels.
std::vector<CInterval> RandomRow( std::mt19937& random )
{
	std::vector<int> values;
	// The values are run boundaries, a start and an end by turns, so an even number of them is
	// planned: 0 to 12, for up to six runs.
	const int count = 2 * static_cast<int>( random() % 7 );
	// Kept in 64 bits so that a step past INT_MAX can be noticed below instead of overflowing. One
	// row in four starts at INT_MIN, the others between -20 and -11.
	int64_t x = random() % 4 == 0 ? int64_t{ INT_MIN } : -20 + static_cast<int64_t>( random() % 10 );
	for( int i = 0; i < count; i++ ) {
		values.push_back( static_cast<int>( x ) );
		// A step of at least 1 keeps the values strictly ascending, so runs are not empty and
		// neighbouring runs do not touch.
		x += 1 + random() % 6;
		if( random() % 16 == 0 ) {
			// Jumps close to the upper end of the range. Taking the maximum keeps the values
			// ascending when x is already beyond that point.
			x = std::max<int64_t>( x, INT_MAX - 3 );
		}
		if( x > INT_MAX ) {
			break;
		}
	}
	if( values.size() % 2 != 0 ) {
		values.back() = INT_MAX;
		if( values.size() >= 2 && values[values.size() - 2] == INT_MAX ) {
			values.resize( values.size() - 2 );
		}
	}
	std::vector<CInterval> row;
	// Pairs the boundaries into runs; a value without a partner forms no run.
	for( size_t i = 0; i + 1 < values.size(); i += 2 ) {
		row.push_back( CInterval{ values[i], values[i + 1] } );
	}
	row.push_back( Rgn::TerminatorInterval );
	return row;
}

// Tells whether a run of the row holds x. The last entry is the terminator and is left out of the
// search. Runs are half-open, so [0, 5) covers 0 and 4 but not 5.
bool Covers( const std::vector<CInterval>& row, int64_t x )
{
	for( size_t i = 0; i + 1 < row.size(); i++ ) {
		if( row[i].Start <= x && x < row[i].End ) {
			return true;
		}
	}
	return false;
}

// The row of the pixels for which keep( in a, in b ) holds, built piece by
// piece between the boundaries of both rows.
std::vector<CInterval> ReferenceRow( const std::vector<CInterval>& a, const std::vector<CInterval>& b, bool ( *keep )( bool, bool ) )
{
	// Neither row changes between two neighbouring boundaries, so testing the left end of a piece
	// decides the whole piece. Pixels outside the outermost boundaries lie in neither row, and
	// none of the four rules keeps those.
	std::vector<int64_t> cuts;
	for( const auto* row : { &a, &b } ) {
		for( size_t i = 0; i + 1 < row->size(); i++ ) {
			cuts.push_back( ( *row )[i].Start );
			cuts.push_back( ( *row )[i].End );
		}
	}
	std::sort( cuts.begin(), cuts.end() );
	std::vector<CInterval> result;
	for( size_t k = 0; k + 1 < cuts.size(); k++ ) {
		// Equal boundaries enclose an empty piece. For [0, 5) and [5, 10) the cuts are 0, 5, 5,
		// 10, and the middle piece is skipped.
		if( cuts[k] == cuts[k + 1] || !keep( Covers( a, cuts[k] ), Covers( b, cuts[k] ) ) ) {
			continue;
		}
		// A kept piece that starts where the last run ends extends that run, as a normalized row
		// has no touching runs. In the example above the union becomes [0, 10).
		if( !result.empty() && result.back().End == cuts[k] ) {
			result.back().End = static_cast<int>( cuts[k + 1] );
		} else {
			result.push_back( CInterval{ static_cast<int>( cuts[k] ), static_cast<int>( cuts[k + 1] ) } );
		}
	}
	result.push_back( Rgn::TerminatorInterval );
	return result;
}

TEST( RegionOperationsTest, RowOperatorsAgreeWithPiecewiseReference )
{
	// Pairs an operator with the rule for one pixel that it has to carry out on whole rows.
	const struct {
		Rgn::TRowOperator rowOperator;
		bool ( *keep )( bool, bool );
	} operators[] = {
		{ Rgn::RowAnd, []( bool x, bool y ) { return x && y; } },
		{ Rgn::RowOr, []( bool x, bool y ) { return x || y; } },
		{ Rgn::RowXor, []( bool x, bool y ) { return x != y; } },
		{ Rgn::RowSubtract, []( bool x, bool y ) { return x && !y; } },
	};
	// The seed is fixed, so the trial number in a failure message leads back to the same two rows.
	std::mt19937 random( 20240614u );
	// Stops after the first trial that fails, to keep one fault from filling the log with
	// thousands of messages.
	for( int trial = 0; trial < 20000 && !HasFailure(); trial++ ) {
		const std::vector<CInterval> a = RandomRow( random );
		const std::vector<CInterval> b = RandomRow( random );
		for( const auto& o : operators ) {
			EXPECT_EQ( Apply( o.rowOperator, a, b ), ReferenceRow( a, b, o.keep ) ) << "trial " << trial;
		}
	}
}

TEST( RegionOperationsTest, EmptyOperandsAndSelfOperands )
{
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 5, 5 ), CRect( 7, 2, 9, 8 ) } );
	// A region made from a rectangle of zero width must behave like one that was constructed
	// empty.
	for( const CRegion& empty : { CRegion(), CRegion( CRect( 3, 3, 3, 9 ) ) } ) {
		CRegion a( region );
		a.Intersect( empty );
		EXPECT_TRUE( a.IsEmpty() );
		CRegion b( region );
		b.Unite( empty );
		EXPECT_TRUE( b.IsEqual( region ) );
		CRegion c( region );
		c.Subtract( empty );
		EXPECT_TRUE( c.IsEqual( region ) );
	}
	CRegion rect( region );
	rect.Intersect( CRect( 4, 4, 4, 4 ) );
	EXPECT_TRUE( rect.IsEmpty() );
	CRegion self( region );
	// The operand is the region being changed, so the operation must not overwrite rows that it
	// still has to read.
	self.Xor( self );
	EXPECT_TRUE( self.IsEmpty() );
	CRegion same( region );
	same.Unite( same );
	EXPECT_TRUE( same.IsEqual( region ) );
}

TEST( RegionOperationsTest, RectanglesBelowTheRegionAreAppended )
{
	CRegion region;
	region.Unite( CRect( 0, 0, 4, 2 ) );
	// Starts right below the first rectangle with the same columns, so the last band has to be
	// extended instead of a second one being added.
	region.Unite( CRect( 0, 2, 4, 5 ) );
	EXPECT_TRUE( IsWellFormed( region ) );
	// The four are the empty band above row 0, the joined band from row 0, the empty band from row
	// 5, and the sentinel. Two separate bands for the rectangles would make five and break the
	// canonical form.
	EXPECT_EQ( region.Bands().Size(), 4 );
	EXPECT_TRUE( region.IsEqual( CRegion( CRect( 0, 0, 4, 5 ) ) ) );
	// A gap, a rectangle beside the last band's start, then an empty one.
	region.Unite( CRect( 1, 7, 3, 8 ) );
	region.Unite( CRect( 5, 8, 6, 9 ) );
	region.Unite( CRect( 5, 20, 5, 30 ) );
	EXPECT_TRUE( IsWellFormed( region ) );
	EXPECT_TRUE( region.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 4, 5 ), CRect( 1, 7, 3, 8 ), CRect( 5, 8, 6, 9 ) } ) ) );
	// A rectangle reaching the last row, and one not below: the general union.
	region.Unite( CRect( 0, 9, 1, INT_MAX ) );
	region.Unite( CRect( 0, 3, 9, 4 ) );
	EXPECT_TRUE( IsWellFormed( region ) );
	EXPECT_TRUE( region.ContainsPoint( Twk::CPoint( 0, 1000000 ) ) );
	EXPECT_TRUE( region.ContainsPoint( Twk::CPoint( 8, 3 ) ) );
	// The wide rectangle covers row 3 only, so column 8 of the row above must stay empty although
	// both rows came from one band.
	EXPECT_FALSE( region.ContainsPoint( Twk::CPoint( 8, 2 ) ) );
}

TEST( RegionOperationsTest, ScalingDownTwice )
{
	struct CCase {
		CRect Pixels;
		CRect Scaled;      // ScaleDownTwice
		// A result pixel is set when at least one of its four source pixels is.
		CRect ByUnion;
		// A result pixel is set only when all four of its source pixels are.
		CRect ByIntersection;
	};
	// In the fifth case x runs over [1, 6). Rounding the ends down gives [0, 3), and the union
	// gives the same. The intersection loses column 0, because source column 0 is not set, and
	// gives [1, 3). In the second case the right end 1 is halved to 0, so plain scaling leaves
	// nothing while the union keeps the pixel.
	const CCase cases[] = {
		{ CRect( 3, 3, 4, 4 ), CRect( 1, 1, 2, 2 ), CRect( 1, 1, 2, 2 ), CRect() },
		{ CRect( 0, 0, 1, 1 ), CRect(), CRect( 0, 0, 1, 1 ), CRect() },
		{ CRect( 1, 1, 2, 2 ), CRect( 0, 0, 1, 1 ), CRect( 0, 0, 1, 1 ), CRect() },
		{ CRect( 2, 2, 4, 4 ), CRect( 1, 1, 2, 2 ), CRect( 1, 1, 2, 2 ), CRect( 1, 1, 2, 2 ) },
		{ CRect( 1, 1, 6, 4 ), CRect( 0, 0, 3, 2 ), CRect( 0, 0, 3, 2 ), CRect( 1, 1, 3, 2 ) },
		// Negative coordinates halve like positive ones: pixel -1 stands in
		// half-pixel -1 (source pixels -2 and -1).
		{ CRect( -1, -1, 0, 0 ), CRect( -1, -1, 0, 0 ), CRect( -1, -1, 0, 0 ), CRect() },
		{ CRect( -4, -4, -2, -2 ), CRect( -2, -2, -1, -1 ), CRect( -2, -2, -1, -1 ), CRect( -2, -2, -1, -1 ) },
		{ CRect( -3, -3, 1, 1 ), CRect( -2, -2, 0, 0 ), CRect( -2, -2, 1, 1 ), CRect( -1, -1, 0, 0 ) },
	};
	for( const CCase& c : cases ) {
		// Adds the source rectangle to failure messages, since the checks below are the same for
		// all cases.
		SCOPED_TRACE( ::testing::PrintToString( std::vector<int>{ c.Pixels.left, c.Pixels.top, c.Pixels.right, c.Pixels.bottom } ) );
		CRegion scaled( c.Pixels );
		scaled.ScaleDownTwice();
		EXPECT_TRUE( scaled.IsEqual( CRegion( c.Scaled ) ) );
		CRegion byUnion( c.Pixels );
		byUnion.ScaleDownTwiceByUnion();
		EXPECT_TRUE( IsWellFormed( byUnion ) );
		EXPECT_TRUE( byUnion.IsEqual( CRegion( c.ByUnion ) ) );
		CRegion byIntersection( c.Pixels );
		byIntersection.ScaleDownTwiceByIntersection();
		EXPECT_TRUE( IsWellFormed( byIntersection ) );
		EXPECT_TRUE( byIntersection.IsEqual( CRegion( c.ByIntersection ) ) );
	}
}

// Doubling turns a pixel into a full 2 by 2 block that starts at even coordinates. Such a block
// has any and all of its pixels set, so both ways of halving must give back the original, below
// zero too.
TEST( RegionOperationsTest, DoublingThenHalvingGivesTheRegionBack )
{
	const CRegion region( Twk::CArray<CRect>{ CRect( -3, -5, 2, -1 ), CRect( 4, 0, 5, 1 ), CRect( 0, 3, 9, 7 ), CRect( 2, 4, 3, 11 ) } );
	for( const bool byUnion : { true, false } ) {
		CRegion twice( region );
		twice.ScaleTwice();
		EXPECT_EQ( twice.GetArea(), 4 * region.GetArea() );
		byUnion ? twice.ScaleDownTwiceByUnion() : twice.ScaleDownTwiceByIntersection();
		EXPECT_TRUE( twice.IsEqual( region ) );
	}
}

TEST( RegionOperationsTest, ScalingByFractions )
{
	CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 4, 2 ), CRect( 6, 0, 7, 2 ) } );
	// The ends are multiplied by 3/2 and rounded down: 4 becomes 6, 6 becomes 9, and 7 becomes 10
	// from 10.5.
	region.Scale( Twk::rational( 3, 2 ), Twk::rational( 1, 1 ) );
	EXPECT_TRUE( region.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 6, 2 ), CRect( 9, 0, 10, 2 ) } ) ) );
	// A thin run keeps one pixel inside the scaled bounds.
	CRegion thin( Twk::CArray<CRect>{ CRect( 0, 0, 10, 1 ), CRect( 9, 1, 10, 2 ) } );
	// [0, 10) becomes [0, 1), and [9, 10) becomes [0, 1) as well, since 9/10 rounds down to 0. The
	// rows are now equal and form one rectangle two rows high.
	thin.Scale( Twk::rational( 1, 10 ), Twk::rational( 1, 1 ) );
	EXPECT_TRUE( thin.IsEqual( CRegion( CRect( 0, 0, 1, 2 ) ) ) );
}

TEST( RegionOperationsTest, GrowingAndShrinking )
{
	CRegion row( Twk::CArray<CRect>{ CRect( 0, 0, 3, 1 ), CRect( 7, 0, 9, 1 ) } );
	// The runs grow to [-2, 5) and [5, 11). They touch now, so they have to be joined into one.
	row.InflateHorizontally( 2 );
	EXPECT_TRUE( row.IsEqual( CRegion( CRect( -2, 0, 11, 1 ) ) ) );
	CRegion thin( CRect( 0, 0, 3, 1 ) );
	// Taking 2 pixels from both ends of a run of 3 puts its start at 2 and its end at 1, so the
	// run has to disappear.
	thin.InflateHorizontally( -2 );
	EXPECT_TRUE( thin.IsEmpty() );
	CRegion pixel( CRect( 5, 5, 6, 6 ) );
	pixel.Inflate( 1, 1 );
	EXPECT_TRUE( pixel.IsEqual( CRegion( CRect( 4, 4, 7, 7 ) ) ) );
	CRegion block( CRect( 0, 0, 10, 10 ) );
	block.Inflate( -2, -3 );
	EXPECT_TRUE( block.IsEqual( CRegion( CRect( 2, 3, 8, 7 ) ) ) );
	CRegion tall( CRect( 0, 0, 4, 10 ) );
	// The two directions may have opposite signs: the columns shrink to [1, 3) while the rows grow
	// to [-2, 12).
	tall.Inflate( -1, 2 );
	EXPECT_TRUE( tall.IsEqual( CRegion( CRect( 1, -2, 3, 12 ) ) ) );
	tall.InflateVertically( -5 );
	EXPECT_TRUE( tall.IsEqual( CRegion( CRect( 1, 3, 3, 7 ) ) ) );
	tall.Inflate( 0, 0 );
	EXPECT_TRUE( tall.IsEqual( CRegion( CRect( 1, 3, 3, 7 ) ) ) );
	// Growth stops at the ends of the coordinate range.
	CRegion wide( CRect( INT_MIN + 1, 0, INT_MAX - 1, 1 ) );
	// Subtracting 5 from INT_MIN + 1 would overflow, so the ends must be clamped and not computed
	// in plain int.
	wide.InflateHorizontally( 5 );
	EXPECT_TRUE( IsWellFormed( wide ) );
	EXPECT_TRUE( wide.IsEqual( CRegion( CRect( INT_MIN, 0, INT_MAX, 1 ) ) ) );
}

TEST( RegionOperationsTest, RowSpanFills )
{
	// Rows 0-1: [0, 2) and [4, 6); row 2: empty; rows 3-4: [8, 10).
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 2, 2 ), CRect( 4, 0, 6, 2 ), CRect( 8, 3, 10, 5 ) } );
	CRegion filled( region );
	filled.FillRowSpans();
	EXPECT_TRUE( filled.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 6, 2 ), CRect( 8, 3, 10, 5 ) } ) ) );

	CRegion bridged( region );
	// The empty row 2 gets the columns between the span above, which ends at 6, and the span
	// below, which starts at 8.
	bridged.FillRowSpansBridged();
	EXPECT_TRUE( bridged.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 6, 2 ), CRect( 6, 2, 8, 3 ), CRect( 8, 3, 10, 5 ) } ) ) );

	CRegion gapped( region );
	// This fill expects a span on every row between the first and the last; the empty row 2 makes
	// it an error.
	EXPECT_INTERNAL_ERROR( gapped.FillRowSpansConnected() );

	Twk::CArray<CRect> spans;
	region.GetConnectedRowSpans( spans );
	// Starts from the bridged spans [0, 6), [6, 8) and [8, 10). Row 1 is widened to [0, 8) to
	// cover the span below it, and the one-row bridge to [6, 10). The last span has nothing below
	// it and stays.
	EXPECT_EQ( spans, ( Twk::CArray<CRect>{ CRect( 0, 0, 6, 1 ), CRect( 0, 1, 8, 2 ), CRect( 6, 2, 10, 3 ), CRect( 8, 3, 10, 5 ) } ) );

	// Spans that touch: the last row of each reaches the next span; a
	// one-row span widens whole.
	CRegion stairs( Twk::CArray<CRect>{ CRect( 0, 0, 2, 3 ), CRect( 5, 3, 7, 4 ), CRect( 1, 4, 3, 6 ), CRect( 2, 6, 4, 7 ) } );
	stairs.FillRowSpansConnected();
	// Row 2 grows from [0, 2) to [0, 7) to take in [5, 7), and row 3 grows back to [1, 7). Row 5,
	// [1, 3), already overlaps [2, 4) below it, so it is not widened.
	EXPECT_TRUE( stairs.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 2, 2 ), CRect( 0, 2, 7, 3 ), CRect( 1, 3, 7, 4 ), CRect( 1, 4, 3, 6 ),
		CRect( 2, 6, 4, 7 ) } ) ) );
}

TEST( RegionOperationsTest, BridgesCoverOverlapGapOrTouchingColumn )
{
	struct CCase {
		CRect Above;
		CRect Below;
		CRect Bridge;
	};
	// Overlapping spans are bridged by their common columns: [0, 6) and [4, 9) give [4, 6). Spans
	// apart are bridged by the gap between them, on either side. Spans that only touch at 3 have
	// neither, so the bridge is the single column 2.
	const CCase cases[] = {
		{ CRect( 0, 0, 6, 1 ), CRect( 4, 3, 9, 4 ), CRect( 4, 1, 6, 3 ) },
		{ CRect( 0, 0, 2, 1 ), CRect( 5, 4, 9, 5 ), CRect( 2, 1, 5, 4 ) },
		{ CRect( 5, 0, 9, 1 ), CRect( 0, 2, 2, 3 ), CRect( 2, 1, 5, 2 ) },
		{ CRect( 0, 0, 3, 1 ), CRect( 3, 2, 6, 3 ), CRect( 2, 1, 3, 2 ) },
	};
	for( const CCase& c : cases ) {
		Twk::CArray<CRect> spans{ c.Above, c.Below };
		// Works in place: the bridge goes between the two spans and fills the rows from the bottom
		// of the upper one to the top of the lower one.
		CRegion::BridgeRowGaps( spans );
		EXPECT_EQ( spans, ( Twk::CArray<CRect>{ c.Above, c.Bridge, c.Below } ) );
	}
}

TEST( RegionOperationsTest, VerticalRunChains )
{
	struct CCase {
		Twk::CArray<CRect> Rects;
		bool IsChain;
	};
	// A chain has one run on every row from first to last, and neighbouring rows share a column.
	// [0, 3) above [3, 5) meets only at a corner and fails, as do an empty row between runs and
	// two runs on one row. An empty region counts as a chain.
	const CCase cases[] = {
		{ {}, true },
		{ { CRect( 0, 0, 3, 3 ) }, true },
		{ { CRect( 0, 0, 3, 1 ), CRect( 2, 1, 5, 2 ), CRect( 4, 2, 6, 4 ) }, true },
		{ { CRect( 0, 0, 3, 1 ), CRect( 3, 1, 5, 2 ) }, false },
		{ { CRect( 0, 0, 3, 1 ), CRect( 0, 2, 3, 3 ) }, false },
		{ { CRect( 0, 0, 1, 1 ), CRect( 3, 0, 4, 1 ) }, false },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CRegion( c.Rects ).IsVerticalRunChain(), c.IsChain );
	}
}

TEST( RegionOperationsTest, CombineBandsBuildsANewRegionFromTwo )
{
	const CRegion a( CRect( 0, 0, 10, 10 ) );
	const CRegion b( CRect( 5, 5, 15, 15 ) );
	// The form with two regions returns a new one and leaves its operands alone; the member form
	// used below changes its own region.
	const CRegion difference = CRegion::CombineBands( a, b, Rgn::RowSubtract );
	EXPECT_EQ( difference.GetArea(), 75 );
	EXPECT_TRUE( IsWellFormed( difference ) );
	EXPECT_TRUE( a.IsEqual( CRegion( CRect( 0, 0, 10, 10 ) ) ) );
	CRegion c( a );
	// The missing operator has to be noticed before any band is rewritten, so that the region is
	// still equal to its source afterwards.
	EXPECT_INTERNAL_ERROR( c.CombineBands( b, nullptr ) );
	EXPECT_TRUE( c.IsEqual( a ) );
}

} // namespace
