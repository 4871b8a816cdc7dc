// The region store: the canonical arrays of the builders, the queries, the
// row cache, translation, transposition and the stretch table.
#include "image/regions/Region.h"
#include "tests/regions/RegionModel.h"
#include "tests/support/TestSupport.h"

#include "framework/Memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Rgn::CBandEntry;
using Rgn::CInterval;
using Rgn::CRegion;
using RegionTest::IsWellFormed;
using RegionTest::PixelsOf;
using Twk::CRect;

// Closes the interval list of a band. A band without pixels still holds one, so the expected
// arrays below have a T for the empty space above and below a shape as well.
constexpr CInterval T = Rgn::TerminatorInterval;

// Copies the entries into a vector so that a whole array can be compared with a braced list, the
// entries at INT_MIN and INT_MAX included.
std::vector<CBandEntry> BandsOf( const CRegion& region )
{
	return std::vector<CBandEntry>( region.Bands().begin(), region.Bands().end() );
}

std::vector<CInterval> IntervalsOf( const CRegion& region )
{
	return std::vector<CInterval>( region.Intervals().begin(), region.Intervals().end() );
}

// Lays the lines out back to back, each closed by its terminator, so an empty inner list becomes a
// blank line. Coordinates are narrowed to 16 bits and have to fit.
std::vector<Image::CRleStroke> Lines( std::initializer_list<std::initializer_list<std::pair<int, int>>> lines )
{
	std::vector<Image::CRleStroke> result;
	for( const auto& line : lines ) {
		for( const auto& [start, end] : line ) {
			result.push_back( Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
		}
		result.push_back( Image::RleTerminator );
	}
	return result;
}

// Counts the blocks taken through the framework's allocator.
class CCountingManager : public Twk::IMemoryManager {
public:
	// Free does not lower this, so a block that was taken and given back still shows.
	int Allocations = 0;
	void* Allocate( size_t size ) override
	{
		Allocations++;
		return Twk::GetDefaultMemoryManager()->Allocate( size );
	}
	void Free( void* block ) override { Twk::GetDefaultMemoryManager()->Free( block ); }
};

TEST( RegionStoreTest, EmptyRegionHasTwoBandsAndOneInterval )
{
	const CRegion region;
	EXPECT_TRUE( region.IsEmpty() );
	EXPECT_TRUE( region.IsRectangle() );
	EXPECT_EQ( region.GetBoundingRect(), CRect( 0, 0, 0, 0 ) );
	EXPECT_EQ( region.GetArea(), 0 );
	// Starts with a stale rectangle, which shows that GetRects clears its output even when it has
	// nothing to add.
	Twk::CArray<CRect> rects{ CRect( 1, 1, 2, 2 ) };
	region.GetRects( rects );
	EXPECT_TRUE( rects.empty() );
	// A band entry is a top row and the index of its first interval. The one empty band starts at
	// INT_MIN; the closing entry at INT_MAX carries the number of intervals, here 1.
	EXPECT_EQ( BandsOf( region ), ( std::vector<CBandEntry>{ { INT_MIN, 0 }, { INT_MAX, 1 } } ) );
	EXPECT_EQ( IntervalsOf( region ), std::vector<CInterval>{ T } );
}

TEST( RegionStoreTest, RectangleRegionArrays )
{
	const CRegion region( CRect( 2, 3, 7, 5 ) );
	// Rows 3 and 4 read from index 1: { 2, 7 } and its T. The empty band from row 5 therefore
	// starts at index 3, and the total is 4.
	EXPECT_EQ( BandsOf( region ), ( std::vector<CBandEntry>{ { INT_MIN, 0 }, { 3, 1 }, { 5, 3 }, { INT_MAX, 4 } } ) );
	EXPECT_EQ( IntervalsOf( region ), ( std::vector<CInterval>{ T, { 2, 7 }, T, T } ) );
	EXPECT_EQ( region.GetArea(), 10 );
	EXPECT_TRUE( region.IsRectangle() );
	EXPECT_EQ( region.GetBoundingRect(), CRect( 2, 3, 7, 5 ) );
	// The same arrays through the rectangle list and through the sweep.
	EXPECT_TRUE( CRegion( Twk::CArray<CRect>{ CRect( 2, 3, 7, 5 ) } ).IsEqual( region ) );
	// Row 3 joins 2..4 and 4..7, row 4 overlaps 2..4 and 3..7. Both rows come to 2..7, so they
	// have to fold into one band.
	EXPECT_TRUE( CRegion( Twk::CArray<CRect>{ CRect( 2, 3, 4, 5 ), CRect( 4, 3, 7, 4 ), CRect( 3, 4, 7, 5 ) } ).IsEqual( region ) );
}

TEST( RegionStoreTest, EmptyRectanglesAndListsGiveTheEmptyRegion )
{
	// Zero width, zero height, and a left edge beyond the right one.
	for( const CRect& rect : { CRect( 3, 1, 3, 9 ), CRect( 1, 4, 9, 4 ), CRect( 5, 5, 2, 9 ) } ) {
		EXPECT_TRUE( CRegion( rect ).IsEqual( CRegion() ) );
		EXPECT_TRUE( CRegion( Twk::CArray<CRect>{ rect, rect } ).IsEqual( CRegion() ) );
	}
	EXPECT_TRUE( CRegion( Twk::CArray<CRect>{} ).IsEqual( CRegion() ) );
}

TEST( RegionStoreTest, TouchingRectanglesMerge )
{
	const CRegion side( Twk::CArray<CRect>{ CRect( 0, 0, 5, 2 ), CRect( 5, 0, 9, 2 ) } );
	EXPECT_EQ( IntervalsOf( side ), ( std::vector<CInterval>{ T, { 0, 9 }, T, T } ) );
	// The lower rectangle is listed first, so the builder may not rely on sorted input. Rows 0..2
	// and 2..5 have equal intervals, hence no band entry at 2.
	const CRegion stacked( Twk::CArray<CRect>{ CRect( 0, 2, 4, 5 ), CRect( 0, 0, 4, 2 ) } );
	EXPECT_EQ( BandsOf( stacked ), ( std::vector<CBandEntry>{ { INT_MIN, 0 }, { 0, 1 }, { 5, 3 }, { INT_MAX, 4 } } ) );
	// Duplicates and nested rectangles.
	const CRegion nested( Twk::CArray<CRect>{ CRect( 0, 0, 9, 9 ), CRect( 2, 2, 4, 4 ), CRect( 0, 0, 9, 9 ) } );
	EXPECT_TRUE( nested.IsEqual( CRegion( CRect( 0, 0, 9, 9 ) ) ) );
}

TEST( RegionStoreTest, RunLengthLinesBuildBandsOfEqualLines )
{
	// The second line equals the first: a band of two rows, then one of one row.
	const auto lines = Lines( { { { 1, 4 }, { 6, 8 } }, { { 1, 4 }, { 6, 8 } }, { { 2, 3 } }, {} } );
	// The point is added to the strokes and gives the first line's row: 1..4 becomes 11..14 in row
	// 20.
	const CRegion region( lines.data(), 4, Twk::CPoint( 10, 20 ) );
	// Two intervals and a T move the index from 1 to 4, one interval and a T from 4 to 6. The
	// blank fourth line disappears into the empty band that starts at row 23.
	EXPECT_EQ( BandsOf( region ), ( std::vector<CBandEntry>{ { INT_MIN, 0 }, { 20, 1 }, { 22, 4 }, { 23, 6 }, { INT_MAX, 7 } } ) );
	EXPECT_EQ( IntervalsOf( region ), ( std::vector<CInterval>{ T, { 11, 14 }, { 16, 18 }, T, { 12, 13 }, T, T } ) );
	// Without the trailing empty line the arrays are the same.
	EXPECT_TRUE( CRegion( lines.data(), 3, Twk::CPoint( 10, 20 ) ).IsEqual( region ) );
	const auto blank = Lines( { {}, {} } );
	EXPECT_TRUE( CRegion( blank.data(), 2, Twk::CPoint() ).IsEmpty() );
	EXPECT_INTERNAL_ERROR( CRegion( nullptr, 1, Twk::CPoint() ) );
	// Blank lines are a valid empty region, but a line count of 0 is an error.
	EXPECT_INTERNAL_ERROR( CRegion( lines.data(), 0, Twk::CPoint() ) );
}

TEST( RegionStoreTest, BitRowsBuildRunsOfSetBits )
{
	Twk::CArray<Twk::CDynamicBitSet> rows( 3 );
	// Rows 0 and 1 hold the same bits in sets of different sizes.
	rows[0].SetSize( 70 );
	// Rows have to be compared by their set bits and not by their size, or rows 0 and 1 would not
	// share a band.
	rows[1].SetSize( 200 );
	rows[2].SetSize( 10 );
	// Bits 63 and 64 lie on either side of a 64-bit boundary and still have to form one run.
	for( const size_t bit : { 0, 1, 63, 64, 69 } ) {
		rows[0].Set( bit );
		rows[1].Set( bit );
	}
	const CRegion region( rows, Twk::CPoint( -1, 5 ) );
	EXPECT_EQ( BandsOf( region ), ( std::vector<CBandEntry>{ { INT_MIN, 0 }, { 5, 1 }, { 7, 5 }, { INT_MAX, 6 } } ) );
	// With x shifted by -1, bits 0 and 1 give -1..1, bits 63 and 64 give 62..64, and bit 69 gives
	// 68..69. Row 2 has no bits and adds nothing but emptiness.
	EXPECT_EQ( IntervalsOf( region ), ( std::vector<CInterval>{ T, { -1, 1 }, { 62, 64 }, { 68, 69 }, T, T } ) );
	// Unlike the run-length constructor, this one accepts zero rows.
	EXPECT_TRUE( CRegion( Twk::CArray<Twk::CDynamicBitSet>{}, Twk::CPoint() ).IsEmpty() );
}

TEST( RegionStoreTest, PointRectangleAndRegionQueries )
{
	// Three bands with pixels: rows 0..2 hold 0..10, rows 2..4 hold both intervals, rows 4..6 hold
	// 20..30. Right and bottom edges are exclusive in the queries below.
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 10, 4 ), CRect( 20, 2, 30, 6 ) } );
	EXPECT_TRUE( region.ContainsPoint( Twk::CPoint( 0, 0 ) ) );
	EXPECT_FALSE( region.ContainsPoint( Twk::CPoint( 10, 0 ) ) );
	EXPECT_TRUE( region.ContainsPoint( Twk::CPoint( 29, 5 ) ) );
	EXPECT_FALSE( region.ContainsPoint( Twk::CPoint( 29, 6 ) ) );
	// The two extreme rows coincide with the first and the closing band entry, so the band search
	// must not run off either end.
	EXPECT_FALSE( region.ContainsPoint( Twk::CPoint( 0, INT_MAX ) ) );
	EXPECT_FALSE( region.ContainsPoint( Twk::CPoint( 0, INT_MIN ) ) );

	// Crosses the band boundary at row 2, so both bands have to cover columns 2..10. One more
	// column or one more row breaks that.
	EXPECT_TRUE( region.ContainsRect( CRect( 2, 1, 10, 4 ) ) );
	EXPECT_FALSE( region.ContainsRect( CRect( 2, 1, 11, 4 ) ) );
	EXPECT_FALSE( region.ContainsRect( CRect( 2, 1, 10, 5 ) ) );
	// An empty rectangle is contained wherever it lies, yet it intersects nothing, as the last
	// IntersectsRect check shows.
	EXPECT_TRUE( region.ContainsRect( CRect( 40, 40, 40, 50 ) ) );
	EXPECT_TRUE( region.IntersectsRect( CRect( 9, 3, 21, 4 ) ) );
	// Fills the gap between columns 10 and 20 exactly; touching edges do not count as an
	// intersection.
	EXPECT_FALSE( region.IntersectsRect( CRect( 10, 0, 20, 9 ) ) );
	EXPECT_FALSE( region.IntersectsRect( CRect( 0, 0, 0, 4 ) ) );
	// Row 3 gives 5..10 and 20..25, row 4 only 20..25.
	EXPECT_EQ( region.GetAreaInRect( CRect( 5, 3, 25, 5 ) ), 5 + 5 + 5 );
	EXPECT_EQ( region.GetAreaInRect( CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) ), 80 );

	const CRegion other( CRect( 8, 3, 22, 4 ) );
	EXPECT_TRUE( region.Intersects( other ) );
	// Columns 8..10 and 20..22 of row 3. The gap between them is why Contains fails next.
	EXPECT_EQ( region.GetIntersectionArea( other ), 4 );
	EXPECT_FALSE( region.Contains( other ) );
	EXPECT_TRUE( region.Contains( CRegion( CRect( 21, 3, 23, 6 ) ) ) );
	EXPECT_TRUE( region.Contains( CRegion() ) );
	EXPECT_FALSE( CRegion().Contains( region ) );
	EXPECT_FALSE( region.Intersects( CRegion( CRect( 10, 0, 20, 9 ) ) ) );
}

// Areas beyond 2^31 - 1 pixels saturate there, in every area query; below it
// they stay exact.
TEST( RegionStoreTest, AreasAboveInt32Saturate )
{
	const CRegion big( CRect( 0, 0, 50000, 50000 ) );
	// Each side is 2^32 - 3 long, so neither the side fits an int nor the product a signed 64-bit
	// integer; the sum has to be capped on the way. The edges stay off the limits because GetArea
	// rejects a region that starts at INT_MIN.
	const CRegion widest( CRect( INT_MIN + 1, INT_MIN + 1, INT_MAX - 1, INT_MAX - 1 ) );
	EXPECT_EQ( big.GetArea(), INT_MAX );
	EXPECT_EQ( widest.GetArea(), INT_MAX );
	EXPECT_EQ( big.GetAreaInRect( CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) ), INT_MAX );
	EXPECT_EQ( widest.GetAreaInRect( CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX ) ), INT_MAX );
	EXPECT_EQ( big.GetAreaInRect( CRect( 0, 0, 40000, 40000 ) ), 1600000000 );
	EXPECT_EQ( big.GetIntersectionArea( widest ), INT_MAX );
	EXPECT_EQ( big.GetIntersectionArea( CRegion( CRect( 10000, 10000, 50000, 50000 ) ) ), 1600000000 );
	// The smallest square that saturates: 46341 squared is 2147488281, above INT_MAX, while 46340
	// squared is 2147395600 and stays exact.
	EXPECT_EQ( CRegion( CRect( 0, 0, 46341, 46341 ) ).GetArea(), INT_MAX );
	EXPECT_EQ( CRegion( CRect( 0, 0, 46340, 46340 ) ).GetArea(), 46340 * 46340 );
}

TEST( RegionStoreTest, RectangleTestsCountBandsAndIntervals )
{
	struct CCase {
		Twk::CArray<CRect> Rects;
		bool IsRectangle;
	};
	// A rectangle that starts at INT_MIN has no empty band above it, and one that ends at INT_MAX
	// none below, so the number of bands differs between the true cases. The false ones have a
	// second band of another width, or two intervals in one band.
	const CCase cases[] = {
		{ { CRect( 0, 0, 3, 3 ) }, true },
		{ { CRect( 0, INT_MIN, 3, 3 ) }, true },
		{ { CRect( 0, 4, 3, INT_MAX ) }, true },
		{ { CRect( 0, INT_MIN, 3, INT_MAX ) }, true },
		{ { CRect( 0, 0, 3, 3 ), CRect( 0, 3, 4, 4 ) }, false },
		{ { CRect( 0, 0, 3, 3 ), CRect( 4, 0, 5, 3 ) }, false },
	};
	for( const CCase& c : cases ) {
		const CRegion region( c.Rects );
		EXPECT_TRUE( IsWellFormed( region ) );
		EXPECT_EQ( region.IsRectangle(), c.IsRectangle );
	}
	// A region unbounded above has no area; its bounding rectangle reaches the limit.
	const CRegion unbounded( CRect( 1, INT_MIN, 3, 3 ) );
	EXPECT_EQ( unbounded.GetBoundingRect(), CRect( 1, INT_MIN, 3, 3 ) );
	EXPECT_EQ( CRegion( CRect( 1, 4, 3, INT_MAX ) ).GetBoundingRect(), CRect( 1, 4, 3, INT_MAX ) );
	EXPECT_INTERNAL_ERROR( unbounded.GetArea() );
}

TEST( RegionStoreTest, DecompositionsListBandRectanglesAndRowSpans )
{
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 2, 2 ), CRect( 4, 1, 6, 3 ), CRect( 1, 5, 3, 6 ) } );
	Twk::CArray<CRect> rects;
	region.GetRects( rects );
	// One rectangle for each interval of a band, top to bottom and then left to right. The first
	// input is split at row 1 because the second one starts there.
	EXPECT_EQ( rects, ( Twk::CArray<CRect>{ CRect( 0, 0, 2, 1 ), CRect( 0, 1, 2, 2 ), CRect( 4, 1, 6, 2 ), CRect( 4, 2, 6, 3 ), CRect( 1, 5, 3, 6 ) } ) );
	Twk::CArray<CRect> spans;
	region.GetRowSpans( spans );
	// One span for each band with pixels, from its first left edge to its last right edge: row 1
	// gives 0..6 across the gap 2..4. The empty rows 3 and 4 give none.
	EXPECT_EQ( spans, ( Twk::CArray<CRect>{ CRect( 0, 0, 2, 1 ), CRect( 0, 1, 6, 2 ), CRect( 4, 2, 6, 3 ), CRect( 1, 5, 3, 6 ) } ) );
}

TEST( RegionStoreTest, RunLengthLineOfARowIsCachedPerBand )
{
	// 32766 is the largest right edge a line accepts; 32767 fails further down.
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 5, 3 ), CRect( 7, 0, 32766, 3 ) } );
	const Image::CRleStroke* line = region.GetRLELine( 0 );
	EXPECT_EQ( line[0].Start, 0 );
	EXPECT_EQ( line[0].End, 5 );
	EXPECT_EQ( line[1].Start, 7 );
	EXPECT_EQ( line[1].End, 32766 );
	EXPECT_EQ( line[2].Start, 0x7FFF );
	EXPECT_EQ( line[2].End, -1 );
	// Compares pointers: rows 0 and 2 share a band, so the second call has to return the same
	// buffer.
	EXPECT_EQ( region.GetRLELine( 2 ), line );
	const Image::CRleStroke* below = region.GetRLELine( 3 );
	EXPECT_EQ( below[0].Start, 0x7FFF );
	EXPECT_EQ( region.GetRLELine( -100 )[0].Start, 0x7FFF );

	// Pixels at x = -1 or x = 32766 lie outside the run-length range.
	EXPECT_INTERNAL_ERROR( CRegion( CRect( -1, 0, 3, 1 ) ).GetRLELine( 0 ) );
	EXPECT_INTERNAL_ERROR( CRegion( CRect( 32760, 0, 32767, 1 ) ).GetRLELine( 0 ) );
	// A failed row leaves the cached one in place.
	CRegion mixed( Twk::CArray<CRect>{ CRect( 3, 0, 4, 1 ), CRect( -1, 1, 3, 2 ) } );
	const Image::CRleStroke* first = mixed.GetRLELine( 0 );
	EXPECT_INTERNAL_ERROR( mixed.GetRLELine( 1 ) );
	// The same pointer alone would not prove much; the stroke read next shows that the failed
	// conversion did not overwrite the contents either.
	EXPECT_EQ( mixed.GetRLELine( 0 ), first );
	EXPECT_EQ( first[0].Start, 3 );
	// A change empties the cache.
	mixed.Offset( 1, 0 );
	EXPECT_EQ( mixed.GetRLELine( 0 )[0].Start, 4 );
}

TEST( RegionStoreTest, OffsetAndTransposeKeepTheCanonicalForm )
{
	const CRegion region( Twk::CArray<CRect>{ CRect( 0, 0, 2, 5 ), CRect( 3, 1, 9, 2 ), CRect( 1, 7, 4, 8 ) } );
	CRegion moved( region );
	moved.Offset( 0, 0 );
	EXPECT_EQ( BandsOf( moved ), BandsOf( region ) );
	EXPECT_EQ( IntervalsOf( moved ), IntervalsOf( region ) );
	moved.Offset( -5, 7 );
	// The expected region is built afresh from shifted rectangles, so it also shows that the outer
	// entries at INT_MIN and INT_MAX do not move with the shape.
	EXPECT_TRUE( moved.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( -5, 7, -3, 12 ), CRect( -2, 8, 4, 9 ), CRect( -4, 14, -1, 15 ) } ) ) );
	CRegion transposed( region );
	transposed.Transpose();
	EXPECT_TRUE( IsWellFormed( transposed ) );
	// Transposing swaps x and y: (3, 1, 9, 2) becomes (1, 3, 2, 9). The bands have to be built
	// anew, since columns turn into rows.
	EXPECT_TRUE( transposed.IsEqual( CRegion( Twk::CArray<CRect>{ CRect( 0, 0, 5, 2 ), CRect( 1, 3, 2, 9 ), CRect( 7, 1, 8, 4 ) } ) ) );
	transposed.Transpose();
	EXPECT_TRUE( transposed.IsEqual( region ) );
}

TEST( RegionStoreTest, CopiesAreDeepAndSmallRegionsAllocateNothing )
{
	CCountingManager counting;
	{
		// Declared before the regions, so it is destroyed after them and their whole lifetime runs
		// under the counting manager.
		Twk::CMemoryManagerSwitcher switcher( &counting );
		CRegion region( CRect( 2, 3, 7, 5 ) );
		CRegion copy( region );
		copy.Offset( 1, 1 );
		CRegion assigned;
		assigned = region;
		// Row 3 is inside the rectangle, so filling the row cache is covered by the count as well.
		region.GetRLELine( 3 );
		EXPECT_TRUE( assigned.IsEqual( CRegion( CRect( 2, 3, 7, 5 ) ) ) );
		EXPECT_TRUE( copy.IsEqual( CRegion( CRect( 3, 4, 8, 6 ) ) ) );
	}
	EXPECT_EQ( counting.Allocations, 0 );

	// Needs six band entries and nine intervals, against four of each for a single rectangle.
	CRegion large( Twk::CArray<CRect>{ CRect( 0, 0, 1, 1 ), CRect( 2, 0, 3, 1 ), CRect( 4, 0, 5, 1 ), CRect( 0, 3, 9, 4 ) } );
	CRegion copy( large );
	large.Offset( 1, 0 );
	EXPECT_EQ( PixelsOf( copy ).count( { 0, 0 } ), 1u );
	CRegion moved( std::move( large ) );
	// The source of a move must remain a valid empty region, with its two bands and one interval,
	// and not merely bare arrays.
	EXPECT_TRUE( large.IsEmpty() );
	EXPECT_TRUE( IsWellFormed( large ) );
	EXPECT_EQ( moved.GetArea(), 12 );
}

TEST( RegionStoreTest, StretchTables )
{
	struct CCase {
		int Source;
		int Target;
		int Phase;
		// Holds Target + 1 entries; entry i is ( i * Source + Phase ) / Target rounded down. For
		// 10 -> 4, entry 1 is 10 / 4 = 2 and entry 3 is 30 / 4 = 7. With phase 3, 3 -> 6 starts 3
		// / 6 = 0, 6 / 6 = 1.
		std::vector<int> Table;
	};
	const CCase cases[] = {
		{ 10, 4, 0, { 0, 2, 5, 7, 10 } },
		{ 3, 6, 0, { 0, 0, 1, 1, 2, 2, 3 } },
		{ 5, 5, 0, { 0, 1, 2, 3, 4, 5 } },
		{ 3, 6, 3, { 0, 1, 1, 2, 2, 3, 3 } },
		{ 0, 0, 0, { 0 } },
	};
	for( const CCase& c : cases ) {
		// Filled with -1 so that an entry left unwritten fails the comparison.
		std::vector<int> table( c.Target + 1, -1 );
		Rgn::CalculateStretchTable( c.Source, c.Target, table.data(), c.Phase );
		EXPECT_EQ( table, c.Table ) << c.Source << " -> " << c.Target;
	}
	int table[2] = { -1, -1 };
	// A target of 0 is accepted only in the 0 -> 0 case above; with source pixels left to place it
	// is an error.
	EXPECT_INTERNAL_ERROR( Rgn::CalculateStretchTable( 4, 0, table, 0 ) );
}

} // namespace
