// Edge objects: joins at corners and across U shapes, the run entries of
// every row pointing at final objects, merging with unset values, and
// agreement with OpenCV's labelling (count, boxes, pixels) and with a
// brute force over the labels (runs, top border) in both connectivities.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/toolkit/EdgeObjects.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

using namespace BWToolkitTests;
using Image::CEdgeObject;
using Image::CEdgeObjectTree;
using Twk::CPtr;

// Each test draws a small or random page, runs the extractor on it and checks the resulting tree
// from two sides: the objects with their boxes and counters, and the entries that list the runs
// row by row. Entries holds the runs of every row followed by a terminator, RowStarts points at
// the first entry of each row, and each run names the object that owns it. The expected values are
// counted by hand for the small pages and come from OpenCV's labels for the random ones.
void Extract( Image::IImage* image, bool eightConnected, CEdgeObjectTree& tree )
{
	Image::CEdgeObjectsExtractor extractor( image );
	extractor.Extract( eightConnected, tree );
}

TEST( EdgeObjectsTest, CornersJoinOnlyEightConnected )
{
	// The upper run covers columns 0 to 4 and the lower one columns 5 to 7, so they meet only at a
	// corner.
	const CPtr<Image::IImage> image = Page( { "#####...", ".....###" } );
	CEdgeObjectTree eight;
	Extract( image.Ptr(), true, eight );
	ASSERT_EQ( Objects( eight ).size(), 1u );
	const CEdgeObject& object = *Objects( eight )[0];
	// Right and bottom are exclusive: 8 columns and 2 rows.
	EXPECT_EQ( object.Rect, Twk::CRect( 0, 0, 8, 2 ) );
	EXPECT_EQ( object.PixelCount, 8 );
	EXPECT_EQ( object.RunCount, 2 );
	// The lower run touches only diagonally: all its 3 pixels are top border.
	EXPECT_EQ( object.TopBorderLength, 8 );
	CEdgeObjectTree four;
	Extract( image.Ptr(), false, four );
	EXPECT_EQ( Objects( four ).size(), 2u );
}

TEST( EdgeObjectsTest, AUShapeJoinsAtItsBottomRow )
{
	const CPtr<Image::IImage> image = Page( {
		"#....#",
		"#....#",
		"######",
	} );
	CEdgeObjectTree tree;
	Extract( image.Ptr(), false, tree );
	ASSERT_EQ( Objects( tree ).size(), 1u );
	CEdgeObject* const object = Objects( tree )[0];
	EXPECT_EQ( object->PixelCount, 10 );
	// Two runs in each of the upper rows and one in the last.
	EXPECT_EQ( object->RunCount, 5 );
	// The bottom row shares two columns with the legs.
	EXPECT_EQ( object->TopBorderLength, 2 + 6 - 2 );
	// Terminators count as entries: 3 + 3 + 2 = 8, so the rows start at 0, 3 and 6.
	ASSERT_EQ( tree.Entries.size(), 8u );
	// The legs meet only in the last row, yet the runs above it must already name the one joined
	// object. Terminators have no owner.
	for( const Image::CEdgeObjectEntry& entry : tree.Entries ) {
		EXPECT_EQ( entry.Owner, Image::IsTerminator( entry.Run ) ? nullptr : object );
	}
	EXPECT_EQ( object->Parent, nullptr );
	EXPECT_EQ( tree.RowStarts, ( Twk::CArray<Image::CEdgeObjectEntry*>{ &tree.Entries[0], &tree.Entries[3], &tree.Entries[6] } ) );
}

TEST( EdgeObjectsTest, WhitePagesAndSingleRows )
{
	CEdgeObjectTree tree;
	Extract( BlackWhiteImage( cv::Mat::zeros( 4, 7, CV_8UC1 ) ).Ptr(), true, tree );
	EXPECT_TRUE( Objects( tree ).empty() );
	// A row without runs still has its terminator, so four white rows give four entries.
	ASSERT_EQ( tree.Entries.size(), 4u );
	for( size_t y = 0; y < 4; y++ ) {
		EXPECT_TRUE( Image::IsTerminator( tree.Entries[y].Run ) );
		EXPECT_EQ( tree.RowStarts[y], &tree.Entries[y] );
	}
	// The tree is reused on purpose: a second extraction replaces the earlier result instead of
	// adding to it.
	Extract( Page( { "#.##..###.#" } ).Ptr(), true, tree );
	const std::vector<CEdgeObject*> objects = Objects( tree );
	ASSERT_EQ( objects.size(), 4u );
	EXPECT_EQ( objects[2]->Rect, Twk::CRect( 6, 0, 9, 1 ) );
	EXPECT_EQ( objects[2]->TopBorderLength, 3 );
}

TEST( EdgeObjectsTest, MergeAddsCountersAndKeepsUnsetValues )
{
	// -1 stands for an unset value. It must not enter the sum: -1 with 4 gives 4, not 3. Two set
	// values are added, the mean levels included.
	const struct {
		int32_t A;
		int32_t B;
		int32_t Merged;
	} unsetCases[] = { { -1, -1, -1 }, { -1, 4, 4 }, { 3, -1, 3 }, { 3, 4, 7 } };
	for( const auto& c : unsetCases ) {
		CEdgeObject a;
		CEdgeObject b;
		a.ContainedCount = a.MeanLevel = a.CoreMeanLevel = c.A;
		b.ContainedCount = b.MeanLevel = b.CoreMeanLevel = c.B;
		a.Merge( b );
		EXPECT_EQ( a.ContainedCount, c.Merged );
		EXPECT_EQ( a.MeanLevel, c.Merged );
		EXPECT_EQ( a.CoreMeanLevel, c.Merged );
	}
	CEdgeObject a;
	CEdgeObject b;
	a.PixelCount = 5;
	a.Rect = Twk::CRect( 0, 0, 2, 3 );
	b.PixelCount = 7;
	b.Rect = Twk::CRect( 4, 1, 6, 9 );
	b.RunCount = 2;
	b.TopBorderLength = 3;
	b.Score = 11;
	// Beyond 32 bits, as is the core sum below, so a narrower total would lose it.
	b.LevelSum = int64_t{ 1 } << 40;
	b.CorePixelCount = 6;
	b.CoreLevelSum = int64_t{ 3 } << 33;
	b.ContrastScore = 9;
	b.BorderPixelCount = 4;
	a.Merge( b );
	EXPECT_EQ( a.PixelCount, 12 );
	// The smallest box around both: the left and top come from a, the right and bottom from b.
	EXPECT_EQ( a.Rect, Twk::CRect( 0, 0, 6, 9 ) );
	EXPECT_EQ( std::make_tuple( a.RunCount, a.TopBorderLength, a.Score, a.CorePixelCount, a.ContrastScore, a.BorderPixelCount ),
		std::make_tuple( 2, 3, 11, 6, 9, 4 ) );
	EXPECT_EQ( a.LevelSum, int64_t{ 1 } << 40 );
	EXPECT_EQ( a.CoreLevelSum, int64_t{ 3 } << 33 );
	// An empty box takes the other's.
	CEdgeObject empty;
	// A plain union with an empty box at the origin would stretch the result to (0, 0, 6, 9).
	empty.Merge( b );
	EXPECT_EQ( empty.Rect, b.Rect );
	// No count was assigned to b so far, and it reads as 0. A stored 3 reads as 2: the getter
	// gives one less than the field.
	EXPECT_EQ( b.GetContainedCount(), 0 );
	b.ContainedCount = 3;
	EXPECT_EQ( b.GetContainedCount(), 2 );
}

// Left, top, right, bottom, pixels, runs, top border.
using CStats = std::tuple<int, int, int, int, int, int, int>;

TEST( EdgeObjectsTest, AgreesWithOpenCVAndABruteForce )
{
	for( const cv::Mat& page : PropertyPages() ) {
		SCOPED_TRACE( testing::Message() << page.cols << " x " << page.rows );
		const CPtr<Image::IImage> image = BlackWhiteImage( page );
		const auto lines = Lines( image.Ptr() );
		for( const bool eight : { true, false } ) {
			SCOPED_TRACE( eight );
			cv::Mat labels;
			cv::Mat stats;
			cv::Mat centroids;
			// Label 0 is the background, so the objects are labels 1 to count - 1.
			const int count = cv::connectedComponentsWithStats( page, labels, stats, centroids, eight ? 8 : 4, CV_32S );
			// Runs and top borders of each label, counted pixel by pixel.
			std::vector<int> runs( static_cast<size_t>( count ), 0 );
			std::vector<int> tops( static_cast<size_t>( count ), 0 );
			for( int y = 0; y < page.rows; y++ ) {
				for( int x = 0; x < page.cols; x++ ) {
					const int label = labels.at<int>( y, x );
					if( label == 0 ) {
						continue;
					}
					// Neighbours in a row share a label in either connectivity, so a different
					// label on the left means that a run starts here. Testing x == 0 first keeps
					// the read inside the row.
					if( x == 0 || labels.at<int>( y, x - 1 ) != label ) {
						runs[static_cast<size_t>( label )]++;
					}
					// A pixel is top border when the one above it is not of its object. Pixels of
					// the first row always are.
					if( y == 0 || labels.at<int>( y - 1, x ) != label ) {
						tops[static_cast<size_t>( label )]++;
					}
				}
			}
			std::vector<CStats> expected;
			for( int i = 1; i < count; i++ ) {
				const int left = stats.at<int>( i, cv::CC_STAT_LEFT );
				const int top = stats.at<int>( i, cv::CC_STAT_TOP );
				// OpenCV gives a width and a height, while the object's box has exclusive right
				// and bottom edges.
				expected.emplace_back( left, top, left + stats.at<int>( i, cv::CC_STAT_WIDTH ), top + stats.at<int>( i, cv::CC_STAT_HEIGHT ),
					stats.at<int>( i, cv::CC_STAT_AREA ), runs[static_cast<size_t>( i )], tops[static_cast<size_t>( i )] );
			}
			CEdgeObjectTree tree;
			Extract( image.Ptr(), eight, tree );
			std::vector<CStats> found;
			for( const CEdgeObject* object : Objects( tree ) ) {
				const Twk::CRect& r = object->Rect;
				found.emplace_back( r.left, r.top, r.right, r.bottom, object->PixelCount, object->RunCount, object->TopBorderLength );
				EXPECT_EQ( object->Parent, nullptr );
			}
			// Labels and objects may be numbered differently, so both lists are sorted before they
			// are compared.
			std::sort( expected.begin(), expected.end() );
			std::sort( found.begin(), found.end() );
			EXPECT_EQ( found, expected );
			// Every entry is a run of its row owned by the object of its label.
			std::map<const CEdgeObject*, int> labelOf;
			ASSERT_EQ( tree.RowStarts.size(), static_cast<size_t>( page.rows ) );
			for( int y = 0; y < page.rows; y++ ) {
				const Image::CEdgeObjectEntry* entry = tree.RowStarts[static_cast<size_t>( y )];
				std::vector<Image::CRleStroke> row;
				// The terminator is the only bound of this walk.
				for( ; !Image::IsTerminator( entry->Run ); entry++ ) {
					row.push_back( entry->Run );
					const int label = labels.at<int>( y, entry->Run.Start );
					// The first run of an owner fixes its label, since emplace keeps an existing
					// pair. A later run with another label shows an owner spread over two
					// components.
					const auto [at, added] = labelOf.emplace( entry->Owner, label );
					EXPECT_EQ( at->second, label );
				}
				row.push_back( Image::RleTerminator );
				EXPECT_EQ( row, lines[static_cast<size_t>( y )] );
			}
			// Every label has at least one run, so as many owners as objects means one owner for
			// each label.
			EXPECT_EQ( labelOf.size(), found.size() );
		}
	}
}

TEST( EdgeObjectsTest, AFailureLeavesTheResultAsItWas )
{
	CEdgeObjectTree tree;
	// Two runs and a terminator, then a lone terminator: four entries, with the second row
	// starting at entry 3.
	Extract( Page( { "#.#", "..." } ).Ptr(), true, tree );
	// A page of another size, so that a partly stored result would differ from the first one.
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 40, 30, 2 ) );
	const CPtr<Image::IImage> failing( new CFailingImage( page.Ptr(), 25, 1 ) );
	EXPECT_INTERNAL_ERROR( Extract( failing.Ptr(), true, tree ) );
	EXPECT_EQ( Objects( tree ).size(), 2u );
	EXPECT_EQ( tree.Entries.size(), 4u );
	// The row pointers must still point into the tree's own entries, not only the counts match.
	EXPECT_EQ( tree.RowStarts[1], &tree.Entries[3] );
}

TEST( EdgeObjectsTest, OnlyBlackWhiteSources )
{
	// The constructor itself refuses the source, before any extraction.
	EXPECT_INTERNAL_ERROR( Image::CEdgeObjectsExtractor extractor( GrayPage( 4, 4 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CEdgeObjectsExtractor extractor( nullptr ) );
}

} // namespace
