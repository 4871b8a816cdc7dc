// The contour tree: the worked examples with their exact codes and nesting,
// and on seeded random pages a comparison with a flood-fill labelling: every
// crack appears once, one outer contour per 8-connected black component, one
// hole per enclosed 4-connected white area, parents as the areas nest.
#include "image/contours/Contours.h"

#include "image/model/RleImageData.h"
#include "image/module/RleStroke.h"

#include "tests/contours/BitmapFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Image::CContour;
using Image::CContourImage;
using Image::CContourRect;
using Image::CRleStroke;
using Image::MakePointWord;
using Image::PointX;
using Image::PointY;

using TestSupport::CBitmap;

// Checks the contour tree that CContourImage builds from run-length lines. Contours makes it from
// a CBitmap, and the helpers after it list children, step codes and points for comparison with
// literal values on small shapes. For random pages, CLabels floods the same bitmap into black and
// white areas, and CheckAgainstLabels walks each contour with StepSides, comparing sides, boxes,
// counts and parents with those labels. Contours run with black on their right; outer ones have
// positive area and holes negative, so the areas add up to the number of black pixels.
std::unique_ptr<CContourImage> Contours( const CBitmap& bitmap )
{
	const std::vector<CRleStroke> lines = bitmap.Lines();
	return std::make_unique<CContourImage>( lines.data(), bitmap.Width, bitmap.Height );
}

std::vector<const CContour*> Children( const Twk::CTree<CContour, Twk::CTreeBase, CContour>& node )
{
	std::vector<const CContour*> children;
	for( const CContour* child = node.GetFirstChild(); child != nullptr; child = child->GetNextSibling() ) {
		children.push_back( child );
	}
	return children;
}

// Contours without a parent: one for each black component that lies in the background.
std::vector<const CContour*> TopLevel( const CContourImage& image )
{
	std::vector<const CContour*> children;
	for( const CContour* child = image.GetFirstChild(); child != nullptr; child = child->GetNextSibling() ) {
		children.push_back( child );
	}
	return children;
}

// Steps between pixel corners, with y growing downwards: 0 goes right, 1 down, 2 left, 3 up.
std::vector<int> Codes( const CContour& contour )
{
	return std::vector<int>( contour.Codes(), contour.Codes() + contour.CodeCount );
}

// Unlike StartPoint, which is a corner between pixels, these are coordinates of black pixels.
std::vector<std::pair<int, int>> Points( const CContour& contour )
{
	std::vector<std::pair<int, int>> points;
	for( const Image::TPointWord point : contour.Points ) {
		points.emplace_back( PointX( point ), PointY( point ) );
	}
	return points;
}

TEST( ContoursTest, WhitePageHasNoContour )
{
	const auto image = Contours( CBitmap( { "....", "...." } ) );
	EXPECT_FALSE( image->HasChildren() );
	EXPECT_EQ( image->Rect, CContourRect() );
	EXPECT_EQ( image->Area, 0 );
	const CContourImage noLines( nullptr, 5, 0 );
	EXPECT_FALSE( noLines.HasChildren() );
}

TEST( ContoursTest, SinglePixel )
{
	const auto image = Contours( CBitmap( { ".....", ".....", "...#.", "....." } ) );
	const auto top = TopLevel( *image );
	ASSERT_EQ( top.size(), 1u );
	const CContour& pixel = *top[0];
	// The bottom right corner of pixel (3, 2). From there the codes go left to (3, 3), up to (3,
	// 2), right to (4, 2) and down to (4, 3).
	EXPECT_EQ( pixel.StartPoint, MakePointWord( 4, 3 ) );
	// The extra parentheses keep the commas of the braces from splitting the macro's arguments.
	EXPECT_EQ( Codes( pixel ), ( std::vector<int>{ 2, 3, 0, 1 } ) );
	EXPECT_EQ( pixel.Rect, ( CContourRect{ 3, 2, 4, 3 } ) );
	EXPECT_EQ( pixel.Area, 1 );
	EXPECT_EQ( Points( pixel ), ( std::vector<std::pair<int, int>>{ { 3, 2 } } ) );
	EXPECT_FALSE( pixel.HasChildren() );
	EXPECT_EQ( pixel.Owner, image.get() );
	EXPECT_EQ( image->Rect, pixel.Rect );
	EXPECT_EQ( image->Area, 1 );
}

TEST( ContoursTest, SquareWithHole )
{
	const auto image = Contours( CBitmap( { "###", "#.#", "###" } ) );
	const auto top = TopLevel( *image );
	ASSERT_EQ( top.size(), 1u );
	const CContour& outer = *top[0];
	EXPECT_EQ( outer.StartPoint, MakePointWord( 3, 3 ) );
	EXPECT_EQ( Codes( outer ), ( std::vector<int>{ 2, 2, 2, 3, 3, 3, 0, 0, 0, 1, 1, 1 } ) );
	// The outer area includes the hole; the hole's own -1 brings the image to 8.
	EXPECT_EQ( outer.Area, 9 );
	EXPECT_EQ( outer.Rect, ( CContourRect{ 0, 0, 3, 3 } ) );
	// Twelve steps but eight points: each corner pixel borders two steps and appears once.
	EXPECT_EQ( Points( outer ), ( std::vector<std::pair<int, int>>{ { 2, 2 }, { 1, 2 }, { 0, 2 }, { 0, 1 }, { 0, 0 }, { 1, 0 }, { 2, 0 }, { 2, 1 } } ) );
	const auto holes = Children( outer );
	ASSERT_EQ( holes.size(), 1u );
	const CContour& hole = *holes[0];
	// The bottom left corner of the white pixel (1, 1). The codes go right, up, left and down,
	// against the direction of the outer contour, which keeps black on the right.
	EXPECT_EQ( hole.StartPoint, MakePointWord( 1, 2 ) );
	EXPECT_EQ( Codes( hole ), ( std::vector<int>{ 0, 3, 2, 1 } ) );
	EXPECT_EQ( hole.Area, -1 );
	EXPECT_TRUE( hole.IsHole() );
	EXPECT_FALSE( hole.HasChildren() );
	EXPECT_EQ( image->Area, 8 );
}

// Black pixels that touch at a corner are one component; the white pixels
// that touch at a corner stay apart.
TEST( ContoursTest, DiagonalContacts )
{
	// Both outlines pass the shared corner (1, 1) twice. The first runs (2, 2), (1, 2), (1, 1),
	// (0, 1), (0, 0), (1, 0), (1, 1), (2, 1) and closes.
	const struct {
		std::vector<std::string> rows;
		int startX;
		int startY;
		std::vector<int> codes;
	} cases[] = {
		{ { "#.", ".#" }, 2, 2, { 2, 3, 2, 3, 0, 1, 0, 1 } },
		{ { ".#", "#." }, 1, 2, { 2, 3, 0, 3, 0, 1, 2, 1 } },
	};
	for( const auto& test : cases ) {
		const auto image = Contours( CBitmap( test.rows ) );
		const auto top = TopLevel( *image );
		ASSERT_EQ( top.size(), 1u );
		EXPECT_EQ( top[0]->StartPoint, MakePointWord( test.startX, test.startY ) );
		EXPECT_EQ( Codes( *top[0] ), test.codes );
		EXPECT_EQ( top[0]->Area, 2 );
		EXPECT_FALSE( top[0]->HasChildren() );
	}
	// Four black pixels around a white centre that only touch it at corners
	// enclose no hole; a diamond of four whose white centre is 4-connected
	// to nothing encloses one.
	const auto cross = Contours( CBitmap( { "#.#", "...", "#.#" } ) );
	EXPECT_EQ( TopLevel( *cross ).size(), 4u );
	const auto diamond = Contours( CBitmap( { ".#.", "#.#", ".#." } ) );
	const auto top = TopLevel( *diamond );
	ASSERT_EQ( top.size(), 1u );
	ASSERT_EQ( Children( *top[0] ).size(), 1u );
	EXPECT_EQ( Children( *top[0] )[0]->Area, -1 );
}

// Black runs up to the last column, so the page edge itself closes the contour and the exclusive
// right side is the width, 4.
TEST( ContoursTest, RunsEndingAtTheWidth )
{
	const auto image = Contours( CBitmap( { "..##", "####" } ) );
	const auto top = TopLevel( *image );
	ASSERT_EQ( top.size(), 1u );
	EXPECT_EQ( top[0]->Rect, ( CContourRect{ 0, 0, 4, 2 } ) );
	EXPECT_EQ( top[0]->Area, 6 );
	EXPECT_EQ( image->Rect, ( CContourRect{ 0, 0, 4, 2 } ) );
}

// Areas 25, -9 and 1 add up to 17: sixteen ring pixels and the dot.
TEST( ContoursTest, RingAroundDotNestsThreeLevels )
{
	const auto image = Contours( CBitmap( { "#####", "#...#", "#.#.#", "#...#", "#####" } ) );
	const auto top = TopLevel( *image );
	ASSERT_EQ( top.size(), 1u );
	EXPECT_EQ( top[0]->Area, 25 );
	const auto holes = Children( *top[0] );
	ASSERT_EQ( holes.size(), 1u );
	EXPECT_EQ( holes[0]->Area, -9 );
	const auto dots = Children( *holes[0] );
	ASSERT_EQ( dots.size(), 1u );
	EXPECT_EQ( dots[0]->Area, 1 );
	EXPECT_EQ( dots[0]->StartPoint, MakePointWord( 3, 3 ) );
	EXPECT_EQ( image->Area, 17 );
}

TEST( ContoursTest, BlockConstructorChecksTheBlock )
{
	EXPECT_INTERNAL_ERROR( CContourImage( Twk::CPtr<CRLEImageData>() ) );
	// Good lines for a 2 x 2 page, so the last two calls can only fail on the width they are
	// given.
	const std::vector<CRleStroke> lines = CBitmap( { "#.", ".#" } ).Lines();
	Twk::CPtr<CRLEImageData> block = CBitmap( { "#.", ".#" } ).Block();
	const CContourImage image( block );
	EXPECT_EQ( image.Area, 2 );
	// A stroke beyond the width: refused before it is read.
	block->Lines()[0] = CRleStroke{ 0, 3 };
	// Braces, since CContourImage( block ) as a statement would declare a variable named block.
	EXPECT_INTERNAL_ERROR( CContourImage{ block } );
	EXPECT_INTERNAL_ERROR( CContourImage( lines.data(), 0, 2 ) );
	EXPECT_INTERNAL_ERROR( CContourImage( lines.data(), 32767, 2 ) );
}

// Deep nesting builds and is destroyed without recursion.
TEST( ContoursTest, ConcentricRings )
{
	const int side = 801;
	CBitmap bitmap( side, side );
	for( int y = 0; y < side; y++ ) {
		for( int x = 0; x < side; x++ ) {
			// Distance to the nearest page edge; even rings are black. It runs from 0 to 400 at
			// the centre, and each ring adds one contour inside the last, 401 in all.
			const int ring = std::min( std::min( x, y ), std::min( side - 1 - x, side - 1 - y ) );
			bitmap.Set( x, y, ring % 2 == 0 );
		}
	}
	const auto image = Contours( bitmap );
	int depth = 0;
	const CContour* node = image->GetFirstChild();
	while( node != nullptr ) {
		EXPECT_EQ( node->IsHole(), depth % 2 == 1 );
		EXPECT_EQ( node->GetNextSibling(), nullptr );
		depth++;
		node = node->GetFirstChild();
	}
	EXPECT_EQ( depth, side / 2 + 1 );
}

// Reference labelling --------------------------------------------------------

// Components of a page padded by a white frame: black 8-connected, white
// 4-connected; white component 0 is the background around the page.
struct CLabels {
	// Width and Height stay first: members are initialised in declared order, and the label arrays
	// take their size from these two.
	int Width;
	int Height;
	std::vector<int> Black; // per padded pixel, -1 for white
	std::vector<int> White; // per padded pixel, -1 for black
	int BlackCount = 0;
	int WhiteCount = 0;

	// The scan starts on the white frame at padded (0, 0), so the background, with the white of
	// the page that is joined to it, gets white label 0.
	explicit CLabels( const CBitmap& bitmap ) :
		Width( bitmap.Width + 2 ), Height( bitmap.Height + 2 ),
		Black( static_cast<size_t>( Width ) * Height, -1 ), White( static_cast<size_t>( Width ) * Height, -1 )
	{
		const auto black = [&]( int x, int y ) { return bitmap.Black( x - 1, y - 1 ); };
		std::vector<int> queue;
		for( int y = 0; y < Height; y++ ) {
			for( int x = 0; x < Width; x++ ) {
				const bool isBlack = black( x, y );
				std::vector<int>& labels = isBlack ? Black : White;
				if( labels[y * Width + x] >= 0 ) {
					continue;
				}
				const int label = isBlack ? BlackCount++ : WhiteCount++;
				labels[y * Width + x] = label;
				queue.assign( 1, y * Width + x );
				while( !queue.empty() ) {
					const int at = queue.back();
					queue.pop_back();
					const int ax = at % Width;
					const int ay = at / Width;
					for( int dy = -1; dy <= 1; dy++ ) {
						for( int dx = -1; dx <= 1; dx++ ) {
							// Diagonal neighbours join black pixels but not white ones; otherwise
							// a white area could leak through a black diagonal line.
							if( ( dx == 0 && dy == 0 ) || ( !isBlack && dx != 0 && dy != 0 ) ) {
								continue;
							}
							const int nx = ax + dx;
							const int ny = ay + dy;
							if( nx < 0 || ny < 0 || nx >= Width || ny >= Height || black( nx, ny ) != isBlack ||
								labels[ny * Width + nx] >= 0 ) {
								continue;
							}
							// Labelled when pushed, so no pixel is queued twice.
							labels[ny * Width + nx] = label;
							queue.push_back( ny * Width + nx );
						}
					}
				}
			}
		}
	}
	// Labels of page pixel (x, y), which may lie on the frame.
	int BlackAt( int x, int y ) const { return Black[( y + 1 ) * Width + x + 1]; }
	int WhiteAt( int x, int y ) const { return White[( y + 1 ) * Width + x + 1]; }
};

// Starts inside out, so the first Add sets all four sides. Right and Bottom are exclusive, as in
// the contour boxes: pixel (3, 2) alone gives 3, 2, 4, 3.
struct CBounds {
	int Left = INT32_MAX;
	int Top = INT32_MAX;
	int Right = INT32_MIN;
	int Bottom = INT32_MIN;

	void Add( int x, int y )
	{
		Left = std::min( Left, x );
		Top = std::min( Top, y );
		Right = std::max( Right, x + 1 );
		Bottom = std::max( Bottom, y + 1 );
	}
	bool Matches( const CContourRect& rect ) const
	{
		return rect.Left == Left && rect.Top == Top && rect.Right == Right && rect.Bottom == Bottom;
	}
};

// Pixels on the right and the left of a step from vertex (x, y).
void StepSides( int code, int x, int y, int& rx, int& ry, int& lx, int& ly )
{
	// Offsets from the step's starting corner, by code. A step right (0) from (x, y) has pixel (x,
	// y) below it, on its right hand, and (x, y - 1) above, on its left.
	static const int right[4][2] = { { 0, 0 }, { -1, 0 }, { -1, -1 }, { 0, -1 } };
	static const int left[4][2] = { { 0, -1 }, { 0, 0 }, { -1, 0 }, { -1, -1 } };
	rx = x + right[code][0];
	ry = y + right[code][1];
	lx = x + left[code][0];
	ly = y + left[code][1];
}

// Works in passes: collect all contours with their parents, walk each one against the labels, then
// check the nesting and count the cracks from the bitmap. A failed ASSERT leaves only this
// function, so the caller has to look for failures.
void CheckAgainstLabels( const CBitmap& bitmap, const CContourImage& image )
{
	const CLabels labels( bitmap );
	// Every crack between a black pixel and a white one (or the frame), keyed
	// by its black pixel and direction, must be walked exactly once.
	std::map<std::tuple<int, int, int>, int> cracks;
	std::map<int, const CContour*> outerOfBlack;
	std::map<int, const CContour*> holeOfWhite;
	std::vector<CBounds> blackBounds( labels.BlackCount );
	std::vector<CBounds> whiteBounds( labels.WhiteCount );
	int blackPixels = 0;
	for( int y = 0; y < bitmap.Height; y++ ) {
		for( int x = 0; x < bitmap.Width; x++ ) {
			if( bitmap.Black( x, y ) ) {
				blackPixels++;
				blackBounds[labels.BlackAt( x, y )].Add( x, y );
			} else {
				whiteBounds[labels.WhiteAt( x, y )].Add( x, y );
			}
		}
	}
	ASSERT_EQ( image.Area, blackPixels );

	struct CVisit {
		const CContour* contour;
		const CContour* parent;
	};
	std::vector<CVisit> stack;
	for( const CContour* top = image.GetFirstChild(); top != nullptr; top = top->GetNextSibling() ) {
		stack.push_back( { top, nullptr } );
	}
	std::vector<CVisit> visits;
	while( !stack.empty() ) {
		const CVisit visit = stack.back();
		stack.pop_back();
		visits.push_back( visit );
		for( const CContour* child = visit.contour->GetFirstChild(); child != nullptr; child = child->GetNextSibling() ) {
			stack.push_back( { child, visit.contour } );
		}
	}
	std::map<const CContour*, std::pair<int, int>> sides; // black label, white label
	for( const CVisit& visit : visits ) {
		const CContour& contour = *visit.contour;
		ASSERT_GE( contour.CodeCount, 4 );
		EXPECT_EQ( contour.Owner, &image );
		int x = PointX( contour.StartPoint );
		int y = PointY( contour.StartPoint );
		int blackLabel = -1;
		int whiteLabel = -1;
		for( int i = 0; i < contour.CodeCount; i++ ) {
			const int code = contour.Codes()[i];
			int rx, ry, lx, ly;
			StepSides( code, x, y, rx, ry, lx, ly );
			ASSERT_TRUE( bitmap.Black( rx, ry ) ) << "step " << i << " has white on its right";
			ASSERT_FALSE( bitmap.Black( lx, ly ) ) << "step " << i << " has black on its left";
			// A missing entry starts at 0, so a crack walked twice ends at 2 and is caught in the
			// last pass.
			cracks[{ rx, ry, code }]++;
			const int b = labels.BlackAt( rx, ry );
			const int w = labels.WhiteAt( lx, ly );
			// The labels are -1 until the first step; after that all steps must agree.
			ASSERT_TRUE( blackLabel < 0 || blackLabel == b ) << "a contour touches two black components";
			ASSERT_TRUE( whiteLabel < 0 || whiteLabel == w ) << "a contour touches two white areas";
			blackLabel = b;
			whiteLabel = w;
			x += code == 0 ? 1 : code == 2 ? -1 : 0;
			y += code == 1 ? 1 : code == 3 ? -1 : 0;
		}
		ASSERT_EQ( MakePointWord( x, y ), contour.StartPoint ) << "contour not closed";
		// Bottom is exclusive in pixels, which makes it the corner row under the lowest pixels: 3
		// for a pixel in row 2.
		EXPECT_EQ( PointY( contour.StartPoint ), contour.Rect.Bottom ) << "a contour starts on its lowest row";
		sides[&contour] = { blackLabel, whiteLabel };
		if( contour.IsHole() ) {
			EXPECT_NE( whiteLabel, 0 ) << "the background is no hole";
			EXPECT_TRUE( holeOfWhite.emplace( whiteLabel, &contour ).second ) << "two holes for one white area";
			// A hole's box fits the white area inside it, not the black pixels round it.
			EXPECT_TRUE( whiteBounds[whiteLabel].Matches( contour.Rect ) );
		} else {
			EXPECT_GT( contour.Area, 0 );
			EXPECT_TRUE( outerOfBlack.emplace( blackLabel, &contour ).second ) << "two outer contours for one component";
			EXPECT_TRUE( blackBounds[blackLabel].Matches( contour.Rect ) );
		}
		for( const Image::TPointWord point : contour.Points ) {
			EXPECT_TRUE( bitmap.Black( PointX( point ), PointY( point ) ) );
			EXPECT_EQ( labels.BlackAt( PointX( point ), PointY( point ) ), blackLabel );
		}
	}
	EXPECT_EQ( static_cast<int>( outerOfBlack.size() ), labels.BlackCount );
	// White label 0 is the background and has no contour. As duplicates were refused above, equal
	// counts mean that no area was missed.
	EXPECT_EQ( static_cast<int>( holeOfWhite.size() ), labels.WhiteCount - 1 );
	// Nesting: a hole lies in the outer contour of its black component; an
	// outer contour lies in the hole of the white area around it.
	for( const CVisit& visit : visits ) {
		const auto [blackLabel, whiteLabel] = sides[visit.contour];
		// An outer contour whose left side is the background has no parent.
		const CContour* expected = visit.contour->IsHole() ? outerOfBlack[blackLabel] : whiteLabel == 0 ? nullptr : holeOfWhite[whiteLabel];
		EXPECT_EQ( visit.parent, expected );
	}
	// Each crack once: count the cracks of the bitmap.
	int crackCount = 0;
	for( int y = 0; y < bitmap.Height; y++ ) {
		for( int x = 0; x < bitmap.Width; x++ ) {
			if( !bitmap.Black( x, y ) ) {
				continue;
			}
			// Each neighbour with the code of the step along that side, black on the right: above
			// is 0, right 1, below 2, left 3.
			const int neighbours[4][3] = { { x, y - 1, 0 }, { x + 1, y, 1 }, { x, y + 1, 2 }, { x - 1, y, 3 } };
			for( const auto& n : neighbours ) {
				if( !bitmap.Black( n[0], n[1] ) ) {
					crackCount++;
					// Looking up a crack that was not walked adds it with 0, which fails here; a
					// map larger than crackCount then means a walked crack that the bitmap lacks.
					EXPECT_EQ( ( cracks[{ x, y, n[2] }] ), 1 ) << "crack of pixel (" << x << ", " << y << ") side " << n[2];
				}
			}
		}
	}
	EXPECT_EQ( static_cast<int>( cracks.size() ), crackCount );
}

TEST( ContoursTest, RandomPagesMatchFloodFillLabels )
{
	// A fixed seed repeats the same pages, though another standard library may draw others from
	// these distributions.
	std::mt19937 random( 1401 );
	for( int page = 0; page < 400; page++ ) {
		const int width = std::uniform_int_distribution<int>( 1, 70 )( random );
		const int height = std::uniform_int_distribution<int>( 1, 50 )( random );
		CBitmap bitmap( width, height );
		if( page % 2 == 0 ) {
			// Noise of every density: diagonal contacts, small holes, islands.
			const double density = std::uniform_real_distribution<double>( 0.05, 0.95 )( random );
			std::bernoulli_distribution black( density );
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					bitmap.Set( x, y, black( random ) );
				}
			}
		} else {
			// Overlaid rectangles and frames: long runs, nested rings, shapes
			// that join low down.
			const int shapes = std::uniform_int_distribution<int>( 1, 25 )( random );
			for( int s = 0; s < shapes; s++ ) {
				const int x0 = std::uniform_int_distribution<int>( 0, width - 1 )( random );
				const int y0 = std::uniform_int_distribution<int>( 0, height - 1 )( random );
				const int x1 = std::uniform_int_distribution<int>( x0, width - 1 )( random );
				const int y1 = std::uniform_int_distribution<int>( y0, height - 1 )( random );
				// Shapes 0, 3, 6 and so on are filled, the others are outlines; shapes 3, 7, 11
				// and so on are white and cut into what was drawn before. Shape 3 is both, a
				// filled white block.
				const bool frame = s % 3 != 0;
				const bool colour = s % 4 != 3;
				for( int y = y0; y <= y1; y++ ) {
					for( int x = x0; x <= x1; x++ ) {
						if( !frame || x == x0 || x == x1 || y == y0 || y == y1 ) {
							bitmap.Set( x, y, colour );
						}
					}
				}
			}
		}
		SCOPED_TRACE( "page " + std::to_string( page ) );
		CheckAgainstLabels( bitmap, *Contours( bitmap ) );
		// Stops at the first bad page, which the trace names.
		if( HasFatalFailure() || HasNonfatalFailure() ) {
			return;
		}
	}
}

} // namespace
