// Connected areas: the builder's join rules (corners, U shapes, contact),
// the records and regions of the fillers, the two record stores of the
// builder giving the same areas, and agreement with OpenCV's labelling in
// both connectivities on seeded random pages and a text page.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/ConnectedAreas.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

using namespace BWToolkitTests;
using Image::CRleStroke;
using Twk::CPtr;

// Left, top, right, bottom, pixels.
using CStats = std::tuple<int, int, int, int, int>;

std::vector<CConnectedArea*> Areas( const Image::CConnectedAreasRoot& root )
{
	std::vector<CConnectedArea*> areas;
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		areas.push_back( area );
	}
	return areas;
}

std::vector<CStats> Sorted( std::vector<CStats> stats )
{
	std::sort( stats.begin(), stats.end() );
	return stats;
}

std::vector<CStats> OpenCVStats( const cv::Mat& page, int connectivity )
{
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( page, labels, stats, centroids, connectivity, CV_32S );
	std::vector<CStats> result;
	for( int i = 1; i < count; i++ ) {
		const int left = stats.at<int>( i, cv::CC_STAT_LEFT );
		const int top = stats.at<int>( i, cv::CC_STAT_TOP );
		result.emplace_back( left, top, left + stats.at<int>( i, cv::CC_STAT_WIDTH ), top + stats.at<int>( i, cv::CC_STAT_HEIGHT ),
			stats.at<int>( i, cv::CC_STAT_AREA ) );
	}
	return Sorted( result );
}

// The areas of a page and the records of its lines, eight- or four-connected.
struct CFilled {
	Image::CConnectedAreasRoot Root;
	Twk::CArray<Image::CConnectedAreaRun> Records;

	CFilled( Image::IImage* image, bool four )
	{
		if( four ) {
			Image::FillConnectedAreasTree4( image, Root, Records );
		} else {
			Image::FillConnectedAreasTree( image, Root, Records );
		}
	}
};

TEST( ConnectedAreasTest, CornersJoinOnlyEightConnected )
{
	// Previous (0, 5), current (5, 8).
	const CPtr<Image::IImage> image = Page( { "#####...", ".....###" } );
	const CFilled eight( image.Ptr(), false );
	ASSERT_EQ( Areas( eight.Root ).size(), 1u );
	const CConnectedArea& area = *Areas( eight.Root )[0];
	EXPECT_EQ( static_cast<const Twk::CRect&>( area ), Twk::CRect( 0, 0, 8, 2 ) );
	EXPECT_EQ( area.StrokeCount, 2 );
	EXPECT_EQ( area.PixelCount, 8 );
	EXPECT_EQ( area.ContactCount, 0 );
	EXPECT_EQ( Areas( CFilled( image.Ptr(), true ).Root ).size(), 2u );
}

TEST( ConnectedAreasTest, ContactSumsTheColumnsSharedWithJoinedRuns )
{
	const struct {
		const char* Name;
		std::vector<std::string> Rows;
		int Contact;
	} cases[] = {
		{ "stacked exactly", { "..####..", "..####.." }, 4 },
		{ "diagonal", { "##......", "..##...." }, 0 },
		{ "one run over two", { "##.##...", "#####..." }, 4 },
		{ "three lines", { ".###....", "..###...", "...###.." }, 4 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CFilled filled( Page( c.Rows ).Ptr(), false );
		ASSERT_EQ( Areas( filled.Root ).size(), 1u );
		EXPECT_EQ( Areas( filled.Root )[0]->ContactCount, c.Contact );
	}
}

// Two legs started apart are united by the bottom line; the survivor is the
// area of the leftmost run the bridge touches, and records of the upper
// lines point at it after CompressMergeChains.
TEST( ConnectedAreasTest, AUShapeBecomesOneArea )
{
	const CPtr<Image::IImage> image = Page( {
		"......#..",
		"#.....#..",
		"#.....#.#",
		"#######.#",
	} );
	const CFilled filled( image.Ptr(), true );
	const std::vector<CConnectedArea*> areas = Areas( filled.Root );
	ASSERT_EQ( areas.size(), 2u );
	// The right leg began first (line 0), the left leg on line 1; the bridge
	// touches the left leg first, so the left leg's area survives and the
	// right leg's is folded into it. The column at x = 8 came third.
	EXPECT_EQ( static_cast<const Twk::CRect&>( *areas[0] ), Twk::CRect( 0, 0, 7, 4 ) );
	EXPECT_EQ( areas[0]->PixelCount, 12 );
	EXPECT_EQ( areas[0]->StrokeCount, 6 );
	EXPECT_EQ( static_cast<const Twk::CRect&>( *areas[1] ), Twk::CRect( 8, 2, 9, 4 ) );
	for( const Image::CConnectedAreaRun& record : filled.Records ) {
		if( !Image::IsTerminator( record.Run ) ) {
			EXPECT_TRUE( record.Owner == areas[0] || record.Owner == areas[1] );
			EXPECT_EQ( record.Owner->MergedInto, nullptr );
		}
	}
	Twk::CArray<CPtr<Image::IRegion>> regions;
	Image::BuildConnectedAreasTree( image.Ptr(), regions, 1 );
	ASSERT_EQ( regions.size(), 2u );
	EXPECT_EQ( regions[0]->GetArea(), 12 );
	EXPECT_EQ( regions[1]->GetBoundingRect(), Twk::CRect( 8, 2, 9, 4 ) );
}

// Areas come in the order of creation of the survivors: the first met in
// raster order unless it was united into one that the joining run touched first.
TEST( ConnectedAreasTest, SurvivorsKeepTheirCreationOrder )
{
	const CPtr<Image::IImage> image = Page( {
		"...#..#...#",
		"..#..#...#.",
		".####....#.",
	} );
	Twk::CArray<CPtr<Image::IRegion>> regions;
	Image::BuildConnectedAreasTree( image.Ptr(), regions, 0 );
	ASSERT_EQ( regions.size(), 2u );
	// The runs at x = 3 and 6 of line 0 are united by line 2's run through
	// the left one: the area of x = 3 survives and stays first.
	EXPECT_EQ( regions[0]->GetBoundingRect(), Twk::CRect( 1, 0, 7, 3 ) );
	EXPECT_EQ( regions[1]->GetBoundingRect(), Twk::CRect( 9, 0, 11, 3 ) );
}

TEST( ConnectedAreasTest, ARegionKeepsTheImageRowsOfItsArea )
{
	std::vector<std::string> rows( 10, "........" );
	for( int y = 3; y <= 7; y++ ) {
		rows[static_cast<size_t>( y )] = "..##.#..";
	}
	rows[5] = "..####..";
	Twk::CArray<CPtr<Image::IRegion>> regions;
	Image::BuildConnectedAreasTree( Page( rows ).Ptr(), regions, 0 );
	ASSERT_EQ( regions.size(), 1u );
	EXPECT_EQ( regions[0]->GetBoundingRect(), Twk::CRect( 2, 3, 6, 8 ) );
	EXPECT_EQ( regions[0]->GetArea(), 16 );
	const CRleStroke* line = regions[0]->GetRLELine( 4 );
	EXPECT_EQ( ( std::vector<CRleStroke>( line, line + 3 ) ), Strokes( { { 2, 4 }, { 5, 6 } } ) );
}

TEST( ConnectedAreasTest, AWhiteImageHasNoArea )
{
	const CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( 5, 9, CV_8UC1 ) );
	const CFilled filled( white.Ptr(), false );
	EXPECT_FALSE( filled.Root.HasChildren() );
	EXPECT_EQ( filled.Records.size(), 5u );
	Twk::CArray<CPtr<Image::IRegion>> regions( 1, TransformTests::RegionOf( {} ) );
	Image::BuildConnectedAreasTree( white.Ptr(), regions, 1 );
	EXPECT_TRUE( regions.empty() );
}

TEST( ConnectedAreasTest, AgreesWithOpenCVInBothConnectivities )
{
	for( const cv::Mat& page : PropertyPages() ) {
		SCOPED_TRACE( testing::Message() << page.cols << " x " << page.rows );
		const CPtr<Image::IImage> image = BlackWhiteImage( page );
		const int words = Image::GetRLEWordCount( image.Ptr() );
		for( const int connectivity : { 0, 1 } ) {
			SCOPED_TRACE( connectivity );
			const std::vector<CStats> expected = OpenCVStats( page, connectivity == 0 ? 8 : 4 );
			// The tree's areas, and every record pointing at a live area that holds its run.
			const CFilled filled( image.Ptr(), connectivity == 1 );
			std::vector<CStats> areas;
			for( const CConnectedArea* area : Areas( filled.Root ) ) {
				areas.emplace_back( area->left, area->top, area->right, area->bottom, area->PixelCount );
				EXPECT_EQ( area->MergedInto, nullptr );
			}
			EXPECT_EQ( Sorted( areas ), expected );
			ASSERT_EQ( static_cast<int>( filled.Records.size() ), words );
			int y = 0;
			for( const Image::CConnectedAreaRun& record : filled.Records ) {
				if( Image::IsTerminator( record.Run ) ) {
					y++;
					continue;
				}
				ASSERT_EQ( record.Owner->MergedInto, nullptr );
				EXPECT_TRUE( record.Owner->top <= y && y < record.Owner->bottom && record.Owner->left <= record.Run.Start
					&& record.Run.End <= record.Owner->right );
			}
			// The regions, whose pixels are the areas'.
			Twk::CArray<CPtr<Image::IRegion>> regions;
			Image::BuildConnectedAreasTree( image.Ptr(), regions, connectivity );
			std::vector<CStats> regionStats;
			cv::Mat covered = cv::Mat::zeros( page.size(), CV_8UC1 );
			for( const CPtr<Image::IRegion>& region : regions ) {
				const Twk::CRect r = region->GetBoundingRect();
				regionStats.emplace_back( r.left, r.top, r.right, r.bottom, region->GetArea() );
				Twk::CArray<Twk::CRect> rects;
				region->GetRects( rects );
				for( const Twk::CRect& rect : rects ) {
					covered( cv::Rect( rect.left, rect.top, rect.Width(), rect.Height() ) ).setTo( 255 );
				}
			}
			EXPECT_EQ( Sorted( regionStats ), expected );
			// With the areas summing to the black pixels, the regions are disjoint.
			EXPECT_TRUE( TransformTests::SameMat( covered, page ) );
		}
	}
}

// The builder's own two line arrays (inline up to 64 records, on the heap
// beyond) find the same areas as external records.
TEST( ConnectedAreasTest, InternalLineArraysFindTheSameAreas )
{
	for( const cv::Mat& page : { RandomMask( 60, 40, 3 ), RandomMask( 400, 50, 4, 200 ) } ) {
		const CPtr<Image::IImage> image = BlackWhiteImage( page );
		const auto lines = Lines( image.Ptr() );
		Image::CConnectedAreasRoot root;
		Image::CConnectedAreasBuilder<CConnectedArea> builder( root, page.cols );
		for( const auto& line : lines ) {
			EXPECT_EQ( builder.AddLine( line.data() ), line.data() + line.size() );
		}
		builder.CompressMergeChains();
		std::vector<CStats> areas;
		for( const CConnectedArea* area : Areas( root ) ) {
			areas.emplace_back( area->left, area->top, area->right, area->bottom, area->PixelCount );
		}
		EXPECT_EQ( Sorted( areas ), OpenCVStats( page, 8 ) );
		EXPECT_EQ( builder.GetAreaCount(), static_cast<int>( areas.size() ) );
		EXPECT_EQ( builder.GetLineIndex(), page.rows );
	}
}

// Derived areas see each run added to them once.
int seenPixels = 0;

TEST( ConnectedAreasTest, DerivedAreasSeeTheirRuns )
{
	struct CCountingArea : CConnectedArea {
		void AddStroke( const CRleStroke* stroke ) override { seenPixels += stroke->End - stroke->Start; }
	};
	const cv::Mat page = RandomMask( 80, 60, 11 );
	const auto lines = Lines( BlackWhiteImage( page ).Ptr() );
	Image::CConnectedAreasRoot root;
	Image::CConnectedAreasBuilder<CCountingArea> builder( root, page.cols );
	seenPixels = 0;
	for( const auto& line : lines ) {
		builder.AddLine( line.data() );
	}
	EXPECT_EQ( seenPixels, cv::countNonZero( page ) );
}

// A failure part way leaves the caller's tree, records and regions as they were.
TEST( ConnectedAreasTest, AFailureLeavesTheResultAsItWas )
{
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 50, 30, 5 ) );
	CFilled filled( Page( { "#.#" } ).Ptr(), false );
	Twk::CArray<CPtr<Image::IRegion>> regions( 1, TransformTests::RegionOf( { Twk::CRect( 0, 0, 2, 2 ) } ) );
	// Line 20 fails on its second read, while the areas are built.
	const CPtr<Image::IImage> failing( new CFailingImage( page.Ptr(), 20, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::FillConnectedAreasTree( failing.Ptr(), filled.Root, filled.Records ) );
	EXPECT_EQ( Areas( filled.Root ).size(), 2u );
	EXPECT_EQ( filled.Records.size(), 3u );
	const CPtr<Image::IImage> failingAgain( new CFailingImage( page.Ptr(), 20, 1 ) );
	EXPECT_INTERNAL_ERROR( Image::BuildConnectedAreasTree( failingAgain.Ptr(), regions, 0 ) );
	ASSERT_EQ( regions.size(), 1u );
	EXPECT_EQ( regions[0]->GetArea(), 4 );
}

TEST( ConnectedAreasTest, BadInputIsAnInternalError )
{
	const CPtr<Image::IImage> gray = GrayPage( 5, 5 );
	const CPtr<Image::IImage> bw = Page( { "#.#" } );
	Image::CConnectedAreasRoot root;
	Twk::CArray<Image::CConnectedAreaRun> records;
	Twk::CArray<CPtr<Image::IRegion>> regions;
	EXPECT_INTERNAL_ERROR( Image::FillConnectedAreasTree( gray.Ptr(), root, records ) );
	EXPECT_INTERNAL_ERROR( Image::FillConnectedAreasTree4( nullptr, root, records ) );
	EXPECT_INTERNAL_ERROR( Image::BuildConnectedAreasTree( gray.Ptr(), regions, 0 ) );
	EXPECT_INTERNAL_ERROR( Image::BuildConnectedAreasTree( bw.Ptr(), regions, 2 ) );
	EXPECT_INTERNAL_ERROR( Image::BuildConnectedAreasTree( bw.Ptr(), regions, -1 ) );
	EXPECT_FALSE( root.HasChildren() );
	EXPECT_TRUE( records.empty() );
	EXPECT_TRUE( regions.empty() );
	// A line that holds more runs than its width allows.
	Image::CConnectedAreasBuilder<CConnectedArea> builder( root, 3 );
	const std::vector<CRleStroke> tooLong = Strokes( { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 } } );
	EXPECT_INTERNAL_ERROR( builder.AddLine( tooLong.data() ) );
}

} // namespace
