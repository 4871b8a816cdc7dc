// The images-regions iterator: the rows, active, started and ended regions of
// a table of region layouts, the three-line window against the images, the
// reads it makes and gives back, the active-only mode and the checks of Init.
#include "image/regions/ImagesRegionsIterator.h"
#include "image/regions/RegionImpl.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Image::CImagesRegionsIterator;
using Image::CImagesRegionsRow;
using Image::CRegionImpl;
using Image::IRegion;
using TestSupport::CStoredBWImage;
using TestSupport::CStoredGrayImage;
using Twk::CPtr;
using Twk::CRect;

// Walks region layouts over small stored images and compares what the iterator reports on each row
// with tables written by hand. Walk gives the regions letters, runs the iterator from Init to the
// end and returns one report a row, which the layout test checks against its events. The other
// tests drive the iterator directly, since they look at line pointers, locks and read counts kept
// by the stored images. Init already stands on the first row, so the loops read the row first and
// call Next afterwards.
constexpr int Width = 20;
// Rectangles have exclusive right and bottom sides, so a region may reach Width and Height
// themselves, and the last row that can be visited is 39.
constexpr int Height = 40;

// All the rectangles go into a single region, so pieces with a gap between them are still one
// object to the iterator. An empty list gives an empty region, which the test of refused input
// uses.
CPtr<IRegion> RegionOfRects( std::initializer_list<CRect> rects )
{
	CPtr<IRegion> region( new CRegionImpl );
	region->AssignRects( Twk::CArray<CRect>( rects ) );
	return region;
}

// A page of diagonal strokes, so that every line differs.
CPtr<CStoredBWImage> Page()
{
	TestSupport::CBitmap bitmap( Width, Height );
	for( int y = 0; y < Height; y++ ) {
		for( int x = 0; x < Width; x++ ) {
			// Row 0 has x = 0, 1, 5, 6 and so on set, row 1 has 0, 4, 5, 9. The pattern moves left
			// by one pixel a row, so the three rows of one window differ in content.
			bitmap.Set( x, y, ( x + y ) % 5 < 2 );
		}
	}
	return TestSupport::StoredBWImage( bitmap );
}

// What a walk reported on each row: the regions by their letters.
struct CRowReport {
	std::string Active;
	std::string Started;
	std::string Ended;
	// Compares the three strings member by member. EXPECT_EQ on reports needs it.
	friend bool operator==( const CRowReport&, const CRowReport& ) = default;
};

// Lets the test framework print a report in words when a comparison fails.
std::ostream& operator<<( std::ostream& out, const CRowReport& report )
{
	return out << "active '" << report.Active << "' started '" << report.Started << "' ended '" << report.Ended << "'";
}

// A region listed twice gives its letter twice, so a repeated entry shows up as "aa" and fails the
// comparison. A pointer that was not among the given regions makes names.at throw.
std::string Letters( const Twk::CArray<IRegion*>& regions, const std::map<const IRegion*, char>& names, bool sorted )
{
	std::string letters;
	for( const IRegion* region : regions ) {
		letters += names.at( region );
	}
	if( sorted ) {
		std::sort( letters.begin(), letters.end() );
	}
	return letters;
}

std::map<int, CRowReport> Walk( const std::vector<CPtr<IRegion>>& regions, Image::IImage* bw, Image::IImage* gray )
{
	std::map<const IRegion*, char> names;
	for( size_t i = 0; i < regions.size(); i++ ) {
		// Letters follow the order of the input, so the first region of a layout is "a" and the
		// second "b", as the event tables expect.
		names.emplace( regions[i].Ptr(), static_cast<char>( 'a' + i ) );
	}
	CImagesRegionsIterator iterator;
	iterator.Init( Twk::CArray<CPtr<IRegion>>( regions.begin(), regions.end() ), bw, gray, false );
	// Keyed by row number, so the rows come out in rising order when they are compared with the
	// expected list.
	std::map<int, CRowReport> reports;
	CImagesRegionsRow row;
	do {
		iterator.GetCurrentRow( row );
		// Regions with equal tops may come in any order.
		reports[row.Row] = CRowReport{ Letters( row.ActiveRegions, names, true ), Letters( row.StartedRegions, names, true ),
			Letters( row.EndedRegions, names, true ) };
	} while( iterator.Next() );
	// A further call after the end must again return false and not restart the walk or step past
	// it.
	EXPECT_FALSE( iterator.Next() );
	return reports;
}

TEST( ImagesRegionsIteratorTest, RowsAndRegionListsOfRegionLayouts )
{
	struct CEvent {
		int Row;
		// Ended names regions whose last row was passed since the previous visited row. With rows
		// 0-9 and 20-29, region "a" is therefore reported as ended on row 20, the next row
		// visited. A region that reaches the last visited row appears in no Ended list, as there
		// is no later row to carry it.
		CRowReport Report;
	};
	const struct {
		const char* Name;
		std::vector<std::vector<CRect>> Regions;
		// Pairs of first row and end row, the end excluded: { 0, 10 } stands for rows 0 to 9.
		std::vector<std::pair<int, int>> Rows;
		// Rows where the lists change; elsewhere nothing starts or ends.
		std::vector<CEvent> Events;
	} cases[] = {
		{ "two regions apart", { { { 0, 0, 5, 10 } }, { { 3, 20, 9, 30 } } }, { { 0, 10 }, { 20, 30 } },
			{ { 0, { "a", "a", "" } }, { 20, { "b", "b", "a" } } } },
		{ "one region in two pieces", { { { 0, 0, 5, 5 }, { 2, 10, 4, 15 } } }, { { 0, 5 }, { 10, 15 } }, { { 0, { "a", "a", "" } } } },
		{ "equal tops", { { { 0, 5, 5, 8 } }, { { 6, 5, 9, 12 } } }, { { 5, 12 } },
			{ { 5, { "ab", "ab", "" } }, { 8, { "b", "", "a" } } } },
		{ "nested rows", { { { 0, 2, 20, 10 } }, { { 4, 4, 6, 6 } } }, { { 2, 10 } },
			{ { 2, { "a", "a", "" } }, { 4, { "ab", "b", "" } }, { 6, { "a", "", "b" } } } },
		{ "touching rows", { { { 0, 3, 2, 6 } }, { { 0, 6, 2, 9 } } }, { { 3, 9 } },
			{ { 3, { "a", "a", "" } }, { 6, { "b", "b", "a" } } } },
		{ "the whole page", { { { 0, 0, Width, Height } } }, { { 0, Height } }, { { 0, { "a", "a", "" } } } },
	};
	const CPtr<CStoredBWImage> page = Page();
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		std::vector<CPtr<IRegion>> regions;
		for( const std::vector<CRect>& rects : c.Regions ) {
			CPtr<IRegion> region( new CRegionImpl );
			region->AssignRects( Twk::CArray<CRect>( rects.begin(), rects.end() ) );
			regions.push_back( region );
		}
		const std::map<int, CRowReport> reports = Walk( regions, page.Ptr(), nullptr );
		std::vector<int> expectedRows;
		for( const auto& [first, end] : c.Rows ) {
			for( int y = first; y < end; y++ ) {
				expectedRows.push_back( y );
			}
		}
		std::vector<int> rows;
		for( const auto& entry : reports ) {
			rows.push_back( entry.first );
		}
		EXPECT_EQ( rows, expectedRows );
		// The active letters carry over from one event to the next, while Started and Ended hold
		// for the event row alone. In "nested rows", row 4 expects "ab" with "b" started, row 5
		// still expects "ab" but nothing started, and row 6 expects "a" with "b" ended.
		CRowReport current;
		for( const int y : rows ) {
			const auto event = std::find_if( c.Events.begin(), c.Events.end(), [y]( const CEvent& e ) { return e.Row == y; } );
			if( event != c.Events.end() ) {
				current = event->Report;
			} else {
				current.Started.clear();
				current.Ended.clear();
			}
			EXPECT_EQ( reports.at( y ), current ) << "row " << y;
		}
		// The page is shared by the cases, so a line left locked by one walk would otherwise be
		// carried into the next.
		EXPECT_FALSE( page->HasLockedLines() );
	}
}

TEST( ImagesRegionsIteratorTest, OneRegionGivenTwiceIsReportedOnce )
{
	const CPtr<IRegion> region = RegionOfRects( { CRect( 0, 1, 3, 3 ) } );
	CImagesRegionsIterator iterator;
	const CPtr<CStoredBWImage> page = Page();
	// Both entries are the same object, not two equal regions, so each list must hold its pointer
	// a single time.
	iterator.Init( Twk::CArray<CPtr<IRegion>>{ region, region }, page.Ptr(), nullptr, false );
	CImagesRegionsRow row;
	iterator.GetCurrentRow( row );
	EXPECT_EQ( row.ActiveRegions, Twk::CArray<IRegion*>{ region.Ptr() } );
	EXPECT_EQ( row.StartedRegions, Twk::CArray<IRegion*>{ region.Ptr() } );
}

TEST( ImagesRegionsIteratorTest, WindowHoldsTheLinesAroundTheRow )
{
	const CPtr<CStoredBWImage> page = Page();
	const CPtr<CStoredGrayImage> gray = TestSupport::StoredGrayImage( Width, Height );
	// Rows 0-4, 20-22 and the last two rows.
	const CPtr<IRegion> region = RegionOfRects( { CRect( 0, 0, 4, 5 ), CRect( 0, 20, 4, 23 ), CRect( 5, 38, 6, 40 ) } );
	std::vector<int> visited;
	{
		CImagesRegionsIterator iterator;
		iterator.Init( Twk::CArray<CPtr<IRegion>>{ region }, page.Ptr(), gray.Ptr(), false );
		CImagesRegionsRow row;
		do {
			iterator.GetCurrentRow( row );
			const int y = row.Row;
			visited.push_back( y );
			const Image::CRleStroke* lines[3] = { row.LineAbove, row.Line, row.LineBelow };
			const Image::CGrayColor* grays[3] = { row.GrayRowAbove, row.GrayRow, row.GrayRowBelow };
			for( int k = 0; k < 3; k++ ) {
				// k = 0, 1, 2 gives the lines y - 1, y and y + 1. Row 0 has no line above and row
				// 39 none below.
				const int line = y - 1 + k;
				if( line < 0 || line >= Height ) {
					// Outside the image the black-white line is a real line with just a
					// terminator, while the gray row is null. The assertion stops the test before
					// the next check reads through the pointer.
					ASSERT_NE( lines[k], nullptr );
					EXPECT_TRUE( Image::IsTerminator( lines[k][0] ) ) << "row " << y;
					EXPECT_EQ( grays[k], nullptr ) << "row " << y;
				} else {
					// Addresses are compared, not contents: the iterator must hand out the image's
					// own line memory and not a copy.
					EXPECT_EQ( lines[k], page->Line( line ).data() ) << "row " << y;
					EXPECT_EQ( grays[k], gray->Line( line ).data() ) << "row " << y;
					EXPECT_TRUE( page->IsLineLocked( line ) && gray->IsLineLocked( line ) ) << "row " << y;
				}
			}
		} while( iterator.Next() );
		// The iterator is still alive here, so the rows must have been given back by the Next that
		// returned false, not by the destructor.
		EXPECT_FALSE( page->HasLockedLines() || gray->HasLockedLines() );
	}
	EXPECT_EQ( visited, ( std::vector<int>{ 0, 1, 2, 3, 4, 20, 21, 22, 38, 39 } ) );
	// Each row read once a window; rows far from the region never.
	for( int y = 0; y < Height; y++ ) {
		const bool near = y <= 5 || ( y >= 19 && y <= 23 ) || y >= 37;
		EXPECT_EQ( page->Reads( y ), near ? 1 : 0 ) << "row " << y;
		EXPECT_EQ( gray->Reads( y ), page->Reads( y ) ) << "row " << y;
	}
}

TEST( ImagesRegionsIteratorTest, MissingImageGivesNullRowsInside )
{
	const CPtr<IRegion> region = RegionOfRects( { CRect( 0, 0, 4, 2 ) } );
	// The same row object serves both iterators, so GetCurrentRow has to overwrite pointers left
	// from before. GrayRow is set by the first block and must be null in the second.
	CImagesRegionsRow row;
	{
		CImagesRegionsIterator grayOnly;
		const CPtr<CStoredGrayImage> gray = TestSupport::StoredGrayImage( Width, Height );
		grayOnly.Init( Twk::CArray<CPtr<IRegion>>{ region }, nullptr, gray.Ptr(), false );
		grayOnly.GetCurrentRow( row );
		// The line above row 0 is a terminator line even without a black-white image. Null
		// therefore means a missing image inside the page, not a position outside it.
		EXPECT_TRUE( Image::IsTerminator( row.LineAbove[0] ) );
		EXPECT_EQ( row.Line, nullptr );
		EXPECT_EQ( row.LineBelow, nullptr );
		EXPECT_EQ( row.GrayRow, gray->Line( 0 ).data() );
	}
	{
		CImagesRegionsIterator bwOnly;
		const CPtr<CStoredBWImage> page = Page();
		bwOnly.Init( Twk::CArray<CPtr<IRegion>>{ region }, page.Ptr(), nullptr, false );
		bwOnly.GetCurrentRow( row );
		EXPECT_EQ( row.Line, page->Line( 0 ).data() );
		EXPECT_EQ( row.GrayRow, nullptr );
		EXPECT_EQ( row.GrayRowBelow, nullptr );
	}
}

TEST( ImagesRegionsIteratorTest, ActiveOnlyLeavesTheCallersListsAlone )
{
	const CPtr<IRegion> first = RegionOfRects( { CRect( 0, 0, 4, 3 ) } );
	const CPtr<IRegion> second = RegionOfRects( { CRect( 0, 3, 4, 5 ) } );
	const CPtr<CStoredBWImage> page = Page();
	CImagesRegionsIterator iterator;
	iterator.Init( Twk::CArray<CPtr<IRegion>>{ first, second }, page.Ptr(), nullptr, true );
	CImagesRegionsRow row;
	// Marker values that a normal walk would not give on row 0, so any write to these lists would
	// show.
	row.StartedRegions = { second.Ptr() };
	row.EndedRegions = { first.Ptr(), first.Ptr() };
	int rows = 0;
	do {
		iterator.GetCurrentRow( row );
		// The first region covers rows 0-2 and the second rows 3-4, which makes the five rows
		// counted below.
		EXPECT_EQ( row.ActiveRegions, Twk::CArray<IRegion*>{ row.Row < 3 ? first.Ptr() : second.Ptr() } );
		EXPECT_EQ( row.StartedRegions, Twk::CArray<IRegion*>{ second.Ptr() } );
		EXPECT_EQ( row.EndedRegions.size(), 2u );
		rows++;
	} while( iterator.Next() );
	EXPECT_EQ( rows, 5 );
}

TEST( ImagesRegionsIteratorTest, DestroyedMidwayGivesItsRowsBack )
{
	const CPtr<CStoredBWImage> page = Page();
	{
		CImagesRegionsIterator iterator;
		iterator.Init( Twk::CArray<CPtr<IRegion>>{ RegionOfRects( { CRect( 0, 5, 4, 15 ) } ) }, page.Ptr(), nullptr, false );
		// One step leaves the iterator on row 6 of rows 5-14, well before the end, so the locks
		// have to be released by the destructor at the end of this block.
		EXPECT_TRUE( iterator.Next() );
		EXPECT_TRUE( page->HasLockedLines() );
	}
	EXPECT_FALSE( page->HasLockedLines() );
}

TEST( ImagesRegionsIteratorTest, InitRefusesBadInput )
{
	const CPtr<CStoredBWImage> page = Page();
	const CPtr<CStoredGrayImage> gray = TestSupport::StoredGrayImage( Width, Height );
	const CPtr<CStoredGrayImage> smallGray = TestSupport::StoredGrayImage( Width, Height - 1 );
	const CPtr<IRegion> inside = RegionOfRects( { CRect( 0, 0, 4, 4 ) } );
	// The bad region follows a valid one in the empty and null cases, so checking the first entry
	// alone would not be enough. A right side of 21 is one past the width of 20, and a top of -1
	// is one row too high.
	const struct {
		const char* Name;
		Twk::CArray<CPtr<IRegion>> Regions;
		Image::IImage* BlackWhite;
		Image::IImage* Gray;
	} cases[] = {
		{ "no regions", {}, page.Ptr(), nullptr },
		{ "no image", { inside }, nullptr, nullptr },
		{ "images of two sizes", { inside }, page.Ptr(), smallGray.Ptr() },
		{ "a gray image as the black-white one", { inside }, gray.Ptr(), nullptr },
		{ "a black-white image as the gray one", { inside }, nullptr, page.Ptr() },
		{ "an empty region", { inside, RegionOfRects( {} ) }, page.Ptr(), nullptr },
		{ "a region past the right side", { RegionOfRects( { CRect( 10, 0, Width + 1, 4 ) } ) }, page.Ptr(), nullptr },
		{ "a region above the image", { RegionOfRects( { CRect( 0, -1, 4, 4 ) } ) }, page.Ptr(), nullptr },
		{ "a null region", { inside, CPtr<IRegion>() }, page.Ptr(), nullptr },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CImagesRegionsIterator iterator;
		EXPECT_INTERNAL_ERROR( iterator.Init( c.Regions, c.BlackWhite, c.Gray, false ) );
		// Checked while the refused iterator still exists, so Init itself must leave no line
		// locked when it fails.
		EXPECT_FALSE( page->HasLockedLines() );
	}
}

} // namespace
