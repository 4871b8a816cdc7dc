// Connected components of black-white images: the worked shapes and their
// order, random pages against an 8-connected flood fill of the bitmap, and
// the refused arguments.
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "tests/regions/RegionModel.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Image::CRegionImpl;
using Image::IRegion;
using RegionTest::CPixels;
using TestSupport::CBitmap;
using Twk::CPtr;

// Returns the pixels of each region in the order the finder listed them, so callers can test the
// order or sort it away. The checks on the way are EXPECTs because an ASSERT cannot be used in a
// function that returns a value.
std::vector<CPixels> Components( const CBitmap& bitmap )
{
	const CPtr<TestSupport::CStoredBWImage> image = TestSupport::StoredBWImage( bitmap );
	Twk::CArray<CPtr<IRegion>> regions;
	Image::FindConnectedComponents( image.Ptr(), regions );
	// The finder must have released every line it locked by the time it returns.
	EXPECT_FALSE( image->HasLockedLines() );
	std::vector<CPixels> result;
	for( const CPtr<IRegion>& region : regions ) {
		const Rgn::CRegion& store = CRegionImpl::Of( region.Ptr() ).Region();
		EXPECT_TRUE( RegionTest::IsWellFormed( store ) );
		result.push_back( RegionTest::PixelsOf( store ) );
	}
	return result;
}

// Pixels are stored row first, then column, the same way as in FloodComponents, so that the sets
// can be compared directly.
CPixels Black( const CBitmap& bitmap )
{
	CPixels pixels;
	for( int y = 0; y < bitmap.Height; y++ ) {
		for( int x = 0; x < bitmap.Width; x++ ) {
			if( bitmap.Black( x, y ) ) {
				pixels.emplace( y, x );
			}
		}
	}
	return pixels;
}

TEST( ConnectedComponentsTest, WorkedShapesAndTheirOrder )
{
	const struct {
		const char* Name;
		std::vector<std::string> Rows;
		// Each component as the rows of the bitmap with its pixels marked.
		std::vector<std::vector<std::string>> Components;
	} cases[] = {
		{ "corner-touching pixels join", { "#.", ".#" }, { { "#.", ".#" } } },
		{ "a knight's move apart", { "#..", "..#" }, { { "#..", "..." }, { "...", "..#" } } },
		{ "a U shape is listed where its left arm began", { "#...#", "#...#", "#####" }, { { "#...#", "#...#", "#####" } } },
		// The right part starts first; the bottom run meets the left part first,
		// so the joined shape takes the left part's place, after the dot.
		{ "the leftmost run above survives", { "....#..", "....#.#", "#...#..", "#####.." },
			{ { ".......", "......#", ".......", "......." }, { "....#..", "....#..", "#...#..", "#####.." } } },
		{ "a ring and a dot in its hole", { "#####", "#...#", "#.#.#", "#...#", "#####" },
			{ { "#####", "#...#", "#...#", "#...#", "#####" }, { ".....", ".....", "..#..", ".....", "....." } } },
		{ "all white", { "....", "...." }, {} },
		{ "all black", { "###", "###" }, { { "###", "###" } } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		std::vector<CPixels> expected;
		for( const std::vector<std::string>& rows : c.Components ) {
			// Each expected component is drawn on a bitmap of the full page size, which keeps its
			// pixels at their page coordinates.
			expected.push_back( Black( CBitmap( rows ) ) );
		}
		// Nothing is sorted here: a right set of components in the wrong order fails. For the
		// all-white page both lists are empty.
		EXPECT_EQ( Components( CBitmap( c.Rows ) ), expected );
	}
}

// The 8-connected components of the black pixels by flood fill, sorted.
std::vector<CPixels> FloodComponents( const CBitmap& bitmap )
{
	// One entry per pixel, row after row: -1 until the pixel is reached, then the index of its
	// component.
	std::vector<int> label( bitmap.Pixels.size(), -1 );
	std::vector<CPixels> components;
	for( int y = 0; y < bitmap.Height; y++ ) {
		for( int x = 0; x < bitmap.Width; x++ ) {
			if( !bitmap.Black( x, y ) || label[y * bitmap.Width + x] >= 0 ) {
				continue;
			}
			CPixels component;
			std::vector<std::pair<int, int>> stack{ { x, y } };
			// Pixels are labelled when pushed, not when popped, so none enters the stack twice
			// although several neighbours may reach it.
			label[y * bitmap.Width + x] = static_cast<int>( components.size() );
			while( !stack.empty() ) {
				const auto [px, py] = stack.back();
				stack.pop_back();
				component.emplace( py, px );
				for( int dy = -1; dy <= 1; dy++ ) {
					for( int dx = -1; dx <= 1; dx++ ) {
						const int nx = px + dx;
						const int ny = py + dy;
						// The neighbour can lie one step outside the bitmap, for example at nx =
						// -1. Black is therefore asked first, and its false answer there is what
						// keeps label from being indexed with such a position. The centre, dx = dy
						// = 0, already has a label and is skipped.
						if( bitmap.Black( nx, ny ) && label[ny * bitmap.Width + nx] < 0 ) {
							label[ny * bitmap.Width + nx] = static_cast<int>( components.size() );
							stack.emplace_back( nx, ny );
						}
					}
				}
			}
			components.push_back( component );
		}
	}
	// The scan finds components by their first pixel in row order, which is not the finder's order
	// for some joined shapes, so both sides are sorted before comparison.
	std::sort( components.begin(), components.end() );
	return components;
}

TEST( ConnectedComponentsTest, RandomPagesAgreeWithFloodFill )
{
	std::mt19937 random( 17 );
	for( int round = 0; round < 200; round++ ) {
		const int width = 1 + static_cast<int>( random() % 90 );
		const int height = 1 + static_cast<int>( random() % 60 );
		CBitmap bitmap( width, height );
		// Between 0 and 69 percent black: from empty pages through scattered dots to pages where
		// most pixels join up.
		const int density = static_cast<int>( random() % 70 );
		for( int y = 0; y < height; y++ ) {
			for( int x = 0; x < width; x++ ) {
				bitmap.Set( x, y, static_cast<int>( random() % 100 ) < density );
			}
		}
		std::vector<CPixels> found = Components( bitmap );
		std::sort( found.begin(), found.end() );
		// The first disagreement ends the test, and the message gives the round and page size
		// needed to find it again.
		ASSERT_EQ( found, FloodComponents( bitmap ) ) << "round " << round << ", " << width << " x " << height;
	}
}

TEST( ConnectedComponentsTest, RefusesBadArguments )
{
	Twk::CArray<CPtr<IRegion>> regions;
	EXPECT_INTERNAL_ERROR( Image::FindConnectedComponents( nullptr, regions ) );
	// A real image of the wrong kind, with the list still empty, so the kind of image is the only
	// reason for refusal.
	const CPtr<TestSupport::CStoredGrayImage> gray = TestSupport::StoredGrayImage( 4, 4 );
	EXPECT_INTERNAL_ERROR( Image::FindConnectedComponents( gray.Ptr(), regions ) );
	const CPtr<TestSupport::CStoredBWImage> image = TestSupport::StoredBWImage( CBitmap( { "#." } ) );
	// Now the image is acceptable and the list is not empty, which alone must cause the refusal.
	// The size checked afterwards shows that the caller's entry was neither removed nor added to.
	regions.push_back( CPtr<IRegion>( new CRegionImpl ) );
	EXPECT_INTERNAL_ERROR( Image::FindConnectedComponents( image.Ptr(), regions ) );
	EXPECT_EQ( regions.size(), 1u );
}

} // namespace
