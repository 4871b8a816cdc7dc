// The sweep line's steps and state rules; contained objects and border
// pixels of edge objects against an O(n^2) brute force on pages of framed
// words, with the frame and three-quarter examples; the scores of both
// binarizers' classifications and the classes from the 64-pixel cells.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/toolkit/EdgeObjects.h"
#include "image/toolkit/EdgeObjectsClassifier.h"
#include "image/toolkit/SweepLine.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace {

using namespace BWToolkitTests;
using Image::CEdgeObject;
using Image::CEdgeObjectTree;
using Twk::CPtr;
namespace Classifier = Image::EdgeObjectsClassifier;
namespace Sweep = Image::SweepLine;

void Extract( const cv::Mat& page, CEdgeObjectTree& tree )
{
	Image::CEdgeObjectsExtractor extractor( BlackWhiteImage( page ).Ptr() );
	extractor.Extract( true, tree );
}

Image::CEdgeObjectsClassificationParams Params( int width, int height )
{
	Image::CEdgeObjectsClassificationParams params;
	params.SetImageSize( width, height );
	return params;
}

// The eight-connected objects of the page with their contained objects and
// border pixels counted.
std::vector<CEdgeObject*> CountedObjects( const cv::Mat& page, CEdgeObjectTree& tree )
{
	Extract( page, tree );
	const Image::CEdgeObjectsClassificationParams params = Params( page.cols, page.rows );
	Classifier::CountContainedObjects( params, tree, params.SmallPixelCount );
	Classifier::CountBorderPixels( params, tree );
	return Objects( tree );
}

struct CItem {
	Twk::CRect Rect;
};

TEST( SweepLineTest, StatesCombineAsBitSets )
{
	for( int a = 0; a < 4; a++ ) {
		for( int b = 0; b < 4; b++ ) {
			const int expected = b == 0 ? a : ( b == 1 ? ( a < 2 ? 1 : 3 ) : ( b == 2 ? ( a == 0 || a == 2 ? 2 : 3 ) : 3 ) );
			EXPECT_EQ( Sweep::CombineStates( a, b ), expected );
		}
	}
	EXPECT_INTERNAL_ERROR( Sweep::CombineStates( 4, 0 ) );
	EXPECT_INTERNAL_ERROR( Sweep::CombineStates( 0, -1 ) );
	Sweep::CState<CItem> state;
	EXPECT_INTERNAL_ERROR( Sweep::Step( state, -1 ) );
}

// Stepped through every row, an item is active from its top to its bottom
// - 1; the active list is sorted by left sides after additions.
TEST( SweepLineTest, ItemsCoverTheirRows )
{
	CItem items[] = { { Twk::CRect( 5, 0, 9, 3 ) }, { Twk::CRect( 1, 2, 4, 4 ) }, { Twk::CRect( 3, 2, 6, 3 ) }, { Twk::CRect( 0, 5, 2, 6 ) } };
	Sweep::CState<CItem> state;
	for( CItem& item : items ) {
		state.Add( &item );
	}
	state.SortEvents();
	const int expectedStates[] = { Sweep::SS_Added, Sweep::SS_Unchanged, Sweep::SS_Added, Sweep::SS_Removed, Sweep::SS_Removed,
		Sweep::SS_Added, Sweep::SS_Removed };
	for( int row = 0; row <= 6; row++ ) {
		EXPECT_EQ( Sweep::Step( state, row ), expectedStates[row] ) << row;
		for( const CItem& item : items ) {
			const bool active = std::find( state.Active.begin(), state.Active.end(), &item ) != state.Active.end();
			EXPECT_EQ( active, item.Rect.top <= row && row < item.Rect.bottom ) << row;
		}
	}
	// Advancing backwards starts again from row 0, then sorts by left sides.
	Sweep::AdvanceTo( state, 2 );
	EXPECT_EQ( state.Active, ( Twk::CArray<CItem*>{ &items[1], &items[2], &items[0] } ) );
	Sweep::AdvanceTo( state, 3 );
	EXPECT_EQ( state.Active, ( Twk::CArray<CItem*>{ &items[1] } ) );
}

// A frame of 100 x 60 one pixel thick around a word of 300 pixels: the frame
// holds the word (ContainedCount 2) and all its pixels lie in its strips;
// the word does not hold the frame, whose centre it covers; specks stay -1.
TEST( EdgeObjectsClassifierTest, AFrameAroundAWord )
{
	cv::Mat page = cv::Mat::zeros( 100, 160, CV_8UC1 );
	cv::rectangle( page, cv::Rect( 20, 10, 100, 60 ), 255, 1 );
	page( cv::Rect( 55, 35, 30, 10 ) ).setTo( 255 );
	page.at<uint8_t>( 90, 150 ) = 255;
	// An 8-pixel-wide frame around a bar: all its pixels count as rim.
	cv::rectangle( page, cv::Rect( 140, 20, 8, 40 ), 255, 1 );
	page( cv::Rect( 142, 25, 4, 25 ) ).setTo( 255 );
	CEdgeObjectTree tree;
	const std::vector<CEdgeObject*> objects = CountedObjects( page, tree );
	ASSERT_EQ( objects.size(), 5u );
	const CEdgeObject& frame = *objects[0];
	EXPECT_EQ( frame.PixelCount, 316 );
	EXPECT_EQ( frame.ContainedCount, 2 );
	EXPECT_EQ( frame.GetContainedCount(), 1 );
	EXPECT_EQ( frame.BorderPixelCount, 316 );
	const CEdgeObject& narrow = *objects[1];
	EXPECT_EQ( narrow.Rect, Twk::CRect( 140, 20, 148, 60 ) );
	EXPECT_EQ( narrow.ContainedCount, 2 );
	EXPECT_EQ( narrow.BorderPixelCount, narrow.PixelCount );
	for( const CEdgeObject* inner : { objects[2], objects[3] } ) {
		EXPECT_EQ( inner->ContainedCount, 1 );
		EXPECT_EQ( inner->BorderPixelCount, 0 );
	}
	EXPECT_EQ( objects[4]->PixelCount, 1 );
	EXPECT_EQ( objects[4]->ContainedCount, -1 );
}

// Objects made by hand: a box whose centre lies in a larger box counts for
// it only when at least three quarters of it lie inside.
TEST( EdgeObjectsClassifierTest, ThreeQuartersInsideCount )
{
	const struct {
		Twk::CRect Inner;
		int32_t Contained;
	} cases[] = {
		{ Twk::CRect( 10, 10, 20, 20 ), 2 },
		// Exactly three quarters inside.
		{ Twk::CRect( 35, 10, 43, 20 ), 2 },
		{ Twk::CRect( 35, 10, 44, 20 ), 1 },
		// Centre outside the box.
		{ Twk::CRect( 38, 10, 48, 20 ), 1 },
	};
	for( const auto& c : cases ) {
		CEdgeObjectTree tree;
		CEdgeObject* outer = tree.NewObject();
		outer->Rect = Twk::CRect( 0, 0, 41, 40 );
		outer->PixelCount = 100;
		CEdgeObject* inner = tree.NewObject();
		inner->Rect = c.Inner;
		inner->PixelCount = 30;
		CEdgeObject* speck = tree.NewObject();
		speck->Rect = Twk::CRect( 5, 5, 6, 6 );
		speck->PixelCount = 20;
		Classifier::CountContainedObjects( Params( 60, 40 ), tree, 20 );
		EXPECT_EQ( outer->ContainedCount, c.Contained ) << c.Inner.left << ", " << c.Inner.right;
		EXPECT_EQ( inner->ContainedCount, 1 );
		EXPECT_EQ( speck->ContainedCount, -1 );
	}
}

// Frames of several thicknesses, some nested, with words and specks inside.
cv::Mat FramedPage( unsigned seed )
{
	std::mt19937 random( seed );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	cv::Mat page = RandomMask( 320, 260, seed, 4 );
	for( int i = 0; i < 16; i++ ) {
		const cv::Rect frame( uniform( 0, 260 ), uniform( 0, 200 ), uniform( 6, 120 ), uniform( 6, 100 ) );
		cv::rectangle( page, frame, 255, uniform( 1, 3 ) );
		for( int j = 0; j < 3; j++ ) {
			const cv::Rect word( frame.x + uniform( 2, 20 ), frame.y + uniform( 2, 20 ), uniform( 2, 40 ), uniform( 2, 14 ) );
			page( word & cv::Rect( 0, 0, page.cols, page.rows ) ).setTo( 255 );
		}
	}
	return page;
}

TEST( EdgeObjectsClassifierTest, CountsAgreeWithABruteForce )
{
	std::vector<cv::Mat> pages;
	for( unsigned seed = 0; seed < 40; seed++ ) {
		pages.push_back( FramedPage( seed ) );
	}
	pages.push_back( TextMask( 3 ) );
	int framesWithContent = 0;
	for( const cv::Mat& page : pages ) {
		CEdgeObjectTree tree;
		const std::vector<CEdgeObject*> objects = CountedObjects( page, tree );
		std::map<const CEdgeObject*, int> border;
		for( const Image::CEdgeObjectEntry& entry : tree.Entries ) {
			border[entry.Owner];
		}
		// Own pixels inside own strips, entry by entry.
		int y = 0;
		for( const Image::CEdgeObjectEntry& entry : tree.Entries ) {
			if( Image::IsTerminator( entry.Run ) ) {
				y++;
				continue;
			}
			const Twk::CRect& r = entry.Owner->Rect;
			const Twk::CRect strips[] = { Twk::CRect( r.left, r.top, r.right, r.top + 4 ), Twk::CRect( r.left, r.bottom - 4, r.right, r.bottom ),
				Twk::CRect( r.left, r.top + 4, r.left + 4, r.bottom - 4 ), Twk::CRect( r.right - 4, r.top + 4, r.right, r.bottom - 4 ) };
			for( const Twk::CRect& strip : strips ) {
				if( strip.top <= y && y < strip.bottom ) {
					border[entry.Owner] += std::max( 0, std::min<int>( entry.Run.End, strip.right ) - std::max<int>( entry.Run.Start, strip.left ) );
				}
			}
		}
		for( const CEdgeObject* o : objects ) {
			int32_t contained = -1;
			if( o->PixelCount > 20 ) {
				contained = 0;
				for( const CEdgeObject* q : objects ) {
					const Twk::CRect& b = q->Rect;
					const Twk::CPoint centre( ( b.left + b.right ) / 2, ( b.top + b.bottom ) / 2 );
					const Twk::CRect common = Twk::CRect::Intersection( o->Rect, b );
					if( q->PixelCount > 20 && o->Rect.Contains( centre )
						&& 3 * int64_t{ b.Width() } * b.Height() <= 4 * int64_t{ common.Width() } * common.Height() ) {
						contained++;
					}
				}
			}
			ASSERT_EQ( o->ContainedCount, contained );
			int32_t expectedBorder = 0;
			if( contained > 1 ) {
				framesWithContent++;
				expectedBorder = o->Rect.Width() > 8 && o->Rect.Height() > 8 ? border[o] : o->PixelCount;
			}
			EXPECT_EQ( o->BorderPixelCount, expectedBorder );
		}
	}
	EXPECT_GT( framesWithContent, 50 );
}

// Objects by hand for the score terms: box, pixels and the counters the
// terms read.
CEdgeObject* AddObject( CEdgeObjectTree& tree, const Twk::CRect& rect, int pixels, int runs = 1, int topBorder = 1 )
{
	CEdgeObject* object = tree.NewObject();
	object->Rect = rect;
	object->PixelCount = pixels;
	object->RunCount = runs;
	object->TopBorderLength = topBorder;
	object->CorePixelCount = pixels;
	return object;
}

TEST( EdgeObjectsClassifierTest, MainScores )
{
	const struct {
		const char* Name;
		int PageHeight;
		Twk::CRect Rect;
		int Pixels;
		int Runs;
		int TopBorder;
		int32_t Score;
		uint8_t LineLike;
	} cases[] = {
		// A one-pixel line of 300: elongation 33 x thin factor 10, length 50
		// on a page whose longer side is at most 600.
		{ "line of 300, page of 600", 600, Twk::CRect( 100, 100, 101, 400 ), 300, 300, 1, 380, 1 },
		// Length (300 - 64) x 50 / (500 - 64) = 27 on a page 1000 high.
		{ "line of 300, page of 1000", 1000, Twk::CRect( 100, 100, 101, 400 ), 300, 300, 1, 357, 1 },
		{ "a speck of 20", 600, Twk::CRect( 10, 10, 15, 14 ), 20, 4, 5, 100, 0 },
		// Size 100 - 40 x 100 / 82 = 52.
		{ "a letter of 60", 600, Twk::CRect( 10, 10, 18, 20 ), 60, 10, 8, 52, 0 },
		{ "a letter of 102", 600, Twk::CRect( 10, 10, 22, 22 ), 102, 12, 12, 0, 0 },
		// Sparse (F = 400 / 50 = 8): both density terms, 70 each for one run a row and column.
		{ "a sparse box", 600, Twk::CRect( 10, 10, 30, 30 ), 50, 20, 20, 100 - 30 * 100 / 82 + 140, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CEdgeObjectTree tree;
		CEdgeObject* object = AddObject( tree, c.Rect, c.Pixels, c.Runs, c.TopBorder );
		const Image::CEdgeObjectsClassificationParams params = Params( 500, c.PageHeight );
		Classifier::Classify( params, tree, false );
		EXPECT_EQ( object->Score, c.Score );
		EXPECT_EQ( object->LineLike, c.LineLike );
		EXPECT_EQ( object->Small, c.Pixels <= 20 ? 1 : 0 );
		EXPECT_EQ( object->Thin, 1 );
		Classifier::AssignClasses( params, tree );
		EXPECT_EQ( object->Class, c.Score >= 100 || c.LineLike != 0 ? 0 : 2 );
	}
	// The elongation flag makes every box five times longer than wide line-like.
	CEdgeObjectTree tree;
	CEdgeObject* bar = AddObject( tree, Twk::CRect( 0, 0, 50, 10 ), 500 );
	Classifier::Classify( Params( 500, 500 ), tree, true );
	EXPECT_EQ( bar->LineLike, 1 );
	EXPECT_EQ( bar->Thin, 1 );
}

// Objects in one 64-pixel cell: the threshold is their mean score + 20, at
// most 50 (50 for one alone); those above it go to class 1.
TEST( EdgeObjectsClassifierTest, CellsRaiseWhatStandsOut )
{
	const struct {
		std::vector<int32_t> Scores;
		std::vector<int32_t> Classes;
	} cases[] = {
		{ { 10, 20, 30 }, { 2, 2, 2 } },        // threshold 40
		{ { 10, 20, 30, 45 }, { 2, 2, 2, 2 } }, // threshold 46
		{ { 10, 20, 30, 60 }, { 2, 2, 2, 1 } }, // threshold 50
		{ { 51 }, { 1 } },
		{ { 50 }, { 2 } },
		{ { 10, 120 }, { 2, 0 } }, // class 0 first, out of the cell: 10 alone
	};
	for( const auto& c : cases ) {
		CEdgeObjectTree tree;
		std::vector<CEdgeObject*> objects;
		for( size_t i = 0; i < c.Scores.size(); i++ ) {
			objects.push_back( AddObject( tree, Twk::CRect( static_cast<int>( 10 * i ), 0, static_cast<int>( 10 * i + 5 ), 1 ), 30 ) );
			objects.back()->Score = c.Scores[i];
			tree.Entries.push_back( Image::CEdgeObjectEntry{ Image::CRleStroke{ static_cast<int16_t>( 10 * i ), static_cast<int16_t>( 10 * i + 5 ) }, objects.back() } );
		}
		tree.Entries.push_back( Image::CEdgeObjectEntry{ Image::RleTerminator, nullptr } );
		Classifier::AssignClasses( Params( 64, 1 ), tree );
		for( size_t i = 0; i < objects.size(); i++ ) {
			EXPECT_EQ( objects[i]->Class, c.Classes[i] ) << i;
		}
	}
	// An object across two cells is raised by the one where it stands out.
	CEdgeObjectTree tree;
	CEdgeObject* wide = AddObject( tree, Twk::CRect( 60, 0, 70, 1 ), 30 );
	CEdgeObject* left = AddObject( tree, Twk::CRect( 0, 0, 5, 1 ), 30 );
	wide->Score = 45;
	left->Score = 45;
	tree.Entries = { { { 0, 5 }, left }, { { 60, 70 }, wide }, { Image::RleTerminator, nullptr } };
	Classifier::AssignClasses( Params( 128, 1 ), tree );
	EXPECT_EQ( left->Class, 2 );
	EXPECT_EQ( wide->Class, 2 );
	wide->Score = 51;
	wide->Class = 3;
	left->Class = 3;
	Classifier::AssignClasses( Params( 128, 1 ), tree );
	EXPECT_EQ( wide->Class, 1 );
	// Without cells every object not in class 0 ends in class 2.
	Image::CEdgeObjectsClassificationParams none;
	wide->Class = 3;
	Classifier::AssignClasses( none, tree );
	EXPECT_EQ( wide->Class, 2 );
}

TEST( EdgeObjectsClassifierTest, CellsCoverStartedCells )
{
	const Image::CEdgeObjectsClassificationParams params = Params( 65, 64 );
	EXPECT_EQ( params.CellsX, 2 );
	EXPECT_EQ( params.CellsY, 1 );
	EXPECT_EQ( Params( 0, 10 ).CellsX, 0 );
	// A run beyond the cells is an internal error.
	CEdgeObjectTree tree;
	CEdgeObject* object = AddObject( tree, Twk::CRect( 0, 0, 5, 1 ), 30 );
	tree.Entries = { { { 60, 70 }, object }, { Image::RleTerminator, nullptr } };
	EXPECT_INTERNAL_ERROR( Classifier::AssignClasses( Params( 64, 1 ), tree ) );
}

TEST( EdgeObjectsClassifierTest, LineScores )
{
	const struct {
		const char* Name;
		Twk::CRect Rect;
		int Pixels;
		int Core;
		int32_t CoreMean;
		int Runs;
		Twk::CRect Line;
		int32_t Score;
		int32_t Contrast;
	} cases[] = {
		// Size 100 - 30 x 100 / 82 = 64 for 50 pixels away from the borders.
		{ "inside", Twk::CRect( 50, 50, 60, 60 ), 50, 50, 200, 10, Twk::CRect(), 64, 0 },
		{ "a fifth outside the line", Twk::CRect( 50, 50, 60, 60 ), 50, 40, 200, 10, Twk::CRect(), 64 + 25, 0 },
		{ "more than half outside", Twk::CRect( 50, 50, 60, 60 ), 50, 24, 200, 10, Twk::CRect(), 64 + 100, 0 },
		{ "on all four borders", Twk::CRect( 0, 0, 200, 100 ), 20000, 20000, 200, 100, Twk::CRect(), 10 + 10 + 26 + 26, 0 },
		// Flat: (50 - 3) x 100 / 97 = 48; sparse but wider than high, top margin not reached.
		{ "flat", Twk::CRect( 40, 40, 90, 44 ), 102, 102, 200, 4, Twk::CRect(), 48, 0 },
		// Tall: (60 - 20) x 30 / 80 = 15; sparse, left of the margin 20, one run a row: density 70.
		{ "tall at the left margin", Twk::CRect( 20, 10, 25, 70 ), 120, 120, 200, 60, Twk::CRect(), 15 + 70, 0 },
		{ "tall right of the margin", Twk::CRect( 21, 10, 26, 70 ), 120, 120, 200, 60, Twk::CRect(), 15, 0 },
		{ "tall left of a line's rectangle", Twk::CRect( 21, 10, 26, 70 ), 120, 120, 200, 60, Twk::CRect( 30, 5, 150, 95 ), 15 + 70, 0 },
		// Contrast: the darkest core mean is 200, T = 140; (140 - 70) x 100 / 140 = 50.
		{ "half the contrast", Twk::CRect( 50, 50, 60, 60 ), 102, 102, 70, 10, Twk::CRect(), 50, 50 },
		{ "no core mean", Twk::CRect( 50, 50, 60, 60 ), 102, 102, 0, 10, Twk::CRect(), 100, 100 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const bool contrast = std::string( c.Name ).find( "contrast" ) != std::string::npos || std::string( c.Name ).find( "core mean" ) != std::string::npos;
		CEdgeObjectTree tree;
		CEdgeObject* object = AddObject( tree, c.Rect, c.Pixels, c.Runs, 1 );
		object->CorePixelCount = c.Core;
		object->CoreMeanLevel = c.CoreMean;
		// The darkest object sets the contrast level.
		CEdgeObject* dark = AddObject( tree, Twk::CRect( 150, 80, 160, 90 ), 102 );
		dark->CoreMeanLevel = 200;
		Classifier::ClassifyWithSweepLine( Params( 200, 100 ), tree, c.Line, contrast );
		EXPECT_EQ( object->Score, c.Score );
		EXPECT_EQ( object->ContrastScore, c.Contrast );
		EXPECT_EQ( dark->ContrastScore, 0 );
	}
	// With no object whose core holds more than half its pixels, T = 0 and
	// no contrast score.
	CEdgeObjectTree tree;
	CEdgeObject* object = AddObject( tree, Twk::CRect( 50, 50, 60, 60 ), 102 );
	object->CorePixelCount = 51;
	object->CoreMeanLevel = 30;
	Classifier::ClassifyWithSweepLine( Params( 200, 100 ), tree, Twk::CRect(), true );
	EXPECT_EQ( object->ContrastScore, 0 );
}

// A frame with words inside: every pixel on the rim (100), sparse with more
// than two objects inside (100).
TEST( EdgeObjectsClassifierTest, FramesScoreHighOnTheLine )
{
	cv::Mat page = cv::Mat::zeros( 120, 200, CV_8UC1 );
	cv::rectangle( page, cv::Rect( 20, 10, 160, 100 ), 255, 1 );
	for( int i = 0; i < 3; i++ ) {
		page( cv::Rect( 40 + 45 * i, 50, 30, 10 ) ).setTo( 255 );
	}
	CEdgeObjectTree tree;
	Extract( page, tree );
	for( CEdgeObject* object : Objects( tree ) ) {
		object->CorePixelCount = object->PixelCount;
	}
	Classifier::ClassifyWithSweepLine( Params( page.cols, page.rows ), tree, Twk::CRect(), false );
	const CEdgeObject& frame = *Objects( tree )[0];
	ASSERT_EQ( frame.GetContainedCount(), 3 );
	EXPECT_EQ( frame.BorderPixelCount, frame.PixelCount );
	// Size 0; sparse and wider than high at the top margin, but its top
	// border (the top and bottom rows, 318 pixels over 160 columns) gives no
	// density score.
	EXPECT_EQ( frame.TopBorderLength, 318 );
	EXPECT_EQ( frame.Score, 100 + 100 );
}

} // namespace
