// The region store against a plain pixel-set model: on seeded random regions,
// every set operation, scaling, halving, growing, translation and
// transposition gives the model's pixels, the arrays stay canonical, and
// equal pixel sets give equal arrays whatever the way they were built.
#include "image/regions/Region.h"
#include "image/regions/RegionOperations.h"
#include "image/model/RleLine.h"
#include "tests/regions/RegionModel.h"

#include "framework/Rational.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

namespace {

using RegionTest::CPixels;
using RegionTest::IsWellFormed;
using RegionTest::PixelsOf;
using RegionTest::RegionOf;

// Rows of a pixel set: y -> sorted x.
std::map<int, std::vector<int>> RowsOf( const CPixels& pixels )
{
	std::map<int, std::vector<int>> rows;
	// The set is ordered by y and then by x, so appending gives sorted rows without a sort. Rows
	// without pixels get no entry.
	for( const auto& [y, x] : pixels ) {
		rows[y].push_back( x );
	}
	return rows;
}

// The runs of one row of sorted x.
std::vector<std::pair<int, int>> RunsOf( const std::vector<int>& xs )
{
	std::vector<std::pair<int, int>> runs;
	for( const int x : xs ) {
		// The second number is the end of the run, one past its last pixel, so an x equal to it
		// extends the run. The values 2, 3, 4, 7 give [2, 5) and [7, 8). The input has to be
		// ascending.
		if( !runs.empty() && runs.back().second == x ) {
			runs.back().second++;
		} else {
			runs.emplace_back( x, x + 1 );
		}
	}
	return runs;
}

// The band rectangles of a pixel set, found without the region store:
// maximal runs of consecutive equal rows, one rectangle per run.
std::vector<Twk::CRect> BandRectsOf( const CPixels& pixels )
{
	std::vector<Twk::CRect> rects;
	const auto rows = RowsOf( pixels );
	for( auto it = rows.begin(); it != rows.end(); ) {
		auto end = std::next( it );
		int bottom = it->first + 1;
		// A band goes on while the next row is directly below and holds the same pixels. A missing
		// row ends it, because the next entry then has a y greater than the expected bottom.
		while( end != rows.end() && end->first == bottom && end->second == it->second ) {
			++end;
			bottom++;
		}
		for( const auto& [start, stop] : RunsOf( it->second ) ) {
			rects.emplace_back( start, it->first, stop, bottom );
		}
		// Goes on with the first row outside the band, so no row is put into two bands.
		it = end;
	}
	return rects;
}

// The right and bottom edges are exclusive, so a rectangle of zero width or height gives an empty
// set.
CPixels PixelsOfRect( const Twk::CRect& rect )
{
	CPixels pixels;
	for( int y = rect.top; y < rect.bottom; y++ ) {
		for( int x = rect.left; x < rect.right; x++ ) {
			pixels.emplace( y, x );
		}
	}
	return pixels;
}

// The standard set algorithms need both inputs sorted by the same order, which the ordered sets
// supply. This holds for the three functions below as well.
CPixels Intersection( const CPixels& a, const CPixels& b )
{
	CPixels result;
	std::set_intersection( a.begin(), a.end(), b.begin(), b.end(), std::inserter( result, result.end() ) );
	return result;
}

CPixels Union( const CPixels& a, const CPixels& b )
{
	CPixels result;
	std::set_union( a.begin(), a.end(), b.begin(), b.end(), std::inserter( result, result.end() ) );
	return result;
}

// The pixels of a that are not in b; unlike in the other three operations, the order of the
// operands matters.
CPixels Difference( const CPixels& a, const CPixels& b )
{
	CPixels result;
	std::set_difference( a.begin(), a.end(), b.begin(), b.end(), std::inserter( result, result.end() ) );
	return result;
}

CPixels SymmetricDifference( const CPixels& a, const CPixels& b )
{
	CPixels result;
	std::set_symmetric_difference( a.begin(), a.end(), b.begin(), b.end(), std::inserter( result, result.end() ) );
	return result;
}

// Swaps the coordinates of every pixel; the result set sorts them again by their new row.
CPixels Transposed( const CPixels& pixels )
{
	CPixels result;
	for( const auto& [y, x] : pixels ) {
		result.emplace( x, y );
	}
	return result;
}

// Integer division in C++ rounds toward zero, while the pixel grid needs rounding down on both
// sides of it. For -3 / 2 the quotient is -1 with a remainder and the signs differ, so the result
// is corrected to -2.
int FloorDiv( int64_t a, int64_t b )
{
	int64_t q = a / b;
	if( a % b != 0 && ( a < 0 ) != ( b < 0 ) ) {
		q--;
	}
	return static_cast<int>( q );
}

// Horizontal growth by n (n < 0: a pixel stays when its n neighbours on each
// side are set).
CPixels InflatedHorizontally( const CPixels& pixels, int n )
{
	CPixels result;
	for( const auto& [y, x] : pixels ) {
		// Zero takes the growing branch and copies the set.
		if( n >= 0 ) {
			for( int dx = -n; dx <= n; dx++ ) {
				result.emplace( y, x + dx );
			}
		} else {
			bool keep = true;
			// Here n is negative, so the loop runs from n to -n and includes the pixel itself; it
			// stops at the first neighbour that is not set.
			for( int dx = n; dx <= -n && keep; dx++ ) {
				keep = pixels.count( { y, x + dx } ) != 0;
			}
			if( keep ) {
				result.emplace( y, x );
			}
		}
	}
	return result;
}

// Vertical growth is horizontal growth on the transposed set. The horizontal step comes first, and
// with opposite signs that order shows: with row 0 holding x 0 and 1, row 1 holding x 2, dx -1 and
// dy 1, this order leaves nothing, while the other would keep x 1 on two rows.
CPixels Inflated( const CPixels& pixels, int dx, int dy )
{
	return Transposed( InflatedHorizontally( Transposed( InflatedHorizontally( pixels, dx ) ), dy ) );
}

// Result pixel (u, v) from source pixels (2u .. 2u + 1, 2v .. 2v + 1): any of
// them set, or all of them set.
CPixels Halved( const CPixels& pixels, bool all )
{
	std::map<std::pair<int, int>, int> counts;
	for( const auto& [y, x] : pixels ) {
		// Rounds down so that pixels -2 and -1 share half-pixel -1. Plain division would put -1
		// together with 0 and 1.
		counts[{ FloorDiv( y, 2 ), FloorDiv( x, 2 ) }]++;
	}
	CPixels result;
	for( const auto& [pixel, count] : counts ) {
		// A block has four source pixels and a set holds a pixel once, so a count of 4 means that
		// the block is full.
		if( !all || count == 4 ) {
			result.insert( pixel );
		}
	}
	return result;
}

CPixels Doubled( const CPixels& pixels )
{
	CPixels result;
	for( const auto& [y, x] : pixels ) {
		// The four values of k walk the 2 by 2 block: k / 2 selects the row and k % 2 the column.
		for( int k = 0; k < 4; k++ ) {
			result.emplace( 2 * y + k / 2, 2 * x + k % 2 );
		}
	}
	return result;
}

// Scaling by exact fractions, on the band rectangles as the region stores them.
CPixels Scaled( const CPixels& pixels, int sxNum, int sxDen, int syNum, int syDen )
{
	// An empty set has no largest coordinate from which to derive the limits below.
	if( pixels.empty() ) {
		return {};
	}
	int maxX = INT_MIN;
	int maxY = INT_MIN;
	for( const auto& [y, x] : pixels ) {
		maxX = std::max( maxX, x + 1 );
		maxY = std::max( maxY, y + 1 );
	}
	// The scaled right and bottom edges of the whole set, which bound the widening of thin
	// rectangles.
	const int rightLimit = FloorDiv( static_cast<int64_t>( maxX ) * sxNum, sxDen );
	const int bottomLimit = FloorDiv( static_cast<int64_t>( maxY ) * syNum, syDen );
	CPixels result;
	// Rounding acts on rectangle edges, so the result depends on how the set is divided. The bands
	// have to be the same ones the region stores, or the two would differ by pixels.
	for( const Twk::CRect& rect : BandRectsOf( pixels ) ) {
		Twk::CRect scaled( FloorDiv( static_cast<int64_t>( rect.left ) * sxNum, sxDen ), FloorDiv( static_cast<int64_t>( rect.top ) * syNum, syDen ),
			FloorDiv( static_cast<int64_t>( rect.right ) * sxNum, sxDen ), FloorDiv( static_cast<int64_t>( rect.bottom ) * syNum, syDen ) );
		// A rectangle that lost its width gets one column back unless that would pass the limit.
		// Halving [0, 1) gives [0, 0). If the set reaches x 4, the limit is 2 and the column [0,
		// 1) stays; if the set ends at 1, the limit is 0 and the rectangle vanishes.
		if( scaled.left == scaled.right ) {
			scaled.right = std::min( scaled.left + 1, rightLimit );
		}
		if( scaled.top == scaled.bottom ) {
			scaled.bottom = std::min( scaled.top + 1, bottomLimit );
		}
		const CPixels part = PixelsOfRect( scaled );
		result.insert( part.begin(), part.end() );
	}
	return result;
}

CPixels FilledRowSpans( const CPixels& pixels )
{
	CPixels result;
	for( const auto& [y, xs] : RowsOf( pixels ) ) {
		// A row is listed only when it has pixels, so both ends exist. The x values are sorted,
		// which makes them the smallest and the largest.
		for( int x = xs.front(); x <= xs.back(); x++ ) {
			result.emplace( y, x );
		}
	}
	return result;
}

// Random regions of a few shapes, coordinates on both sides of zero.
class CRandomRegions {
public:
	// The seed fixes the whole sequence, so a failing seed can be run again with the same standard
	// library. The distribution's results may differ from one library to another.
	explicit CRandomRegions( unsigned seed ) : random( seed ) {}

	// Both ends are included. A call advances the generator, so adding or moving a call changes
	// all values drawn after it.
	int Uniform( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); }

	Twk::CRect Rect()
	{
		const int left = Uniform( -24, 24 );
		const int top = Uniform( -24, 24 );
		// Width and height may be 0, so the operations also get empty rectangles.
		return Twk::CRect( left, top, left + Uniform( 0, 14 ), top + Uniform( 0, 14 ) );
	}

	CPixels Pixels()
	{
		CPixels pixels;
		// Picks one of four shapes, since random rectangles alone would seldom give rows with many
		// short runs or bands one row high.
		switch( Uniform( 0, 3 ) ) {
			case 0: {
				// Overlapping and touching rectangles.
				const int count = Uniform( 0, 6 );
				for( int i = 0; i < count; i++ ) {
					const CPixels part = PixelsOfRect( Rect() );
					pixels.insert( part.begin(), part.end() );
				}
				break;
			}
			case 1: {
				// Scattered pixels.
				const int count = Uniform( 0, 60 );
				for( int i = 0; i < count; i++ ) {
					// The same pixel may be drawn twice, so the count is an upper limit for the
					// size of the set.
					pixels.emplace( Uniform( -16, 16 ), Uniform( -16, 16 ) );
				}
				break;
			}
			case 2: {
				// Text-like: short strokes on a few lines, rows repeated.
				const int lines = Uniform( 1, 3 );
				for( int line = 0; line < lines; line++ ) {
					const int top = Uniform( -20, 20 );
					int x = Uniform( -20, 0 );
					const int glyphs = Uniform( 1, 6 );
					for( int g = 0; g < glyphs; g++ ) {
						// The top is at most 2 below the line and the bottom at least 3, so a
						// stroke has one row or more.
						const CPixels part = PixelsOfRect( Twk::CRect( x, top + Uniform( 0, 2 ), x + Uniform( 1, 3 ), top + Uniform( 3, 7 ) ) );
						pixels.insert( part.begin(), part.end() );
						// The step is 2 to 6 and a stroke is 1 to 3 wide, so neighbouring strokes
						// may overlap, touch or stand apart.
						x += Uniform( 2, 6 );
					}
				}
				break;
			}
			default: {
				// A dense block with holes.
				const Twk::CRect block = Rect();
				for( const auto& pixel : PixelsOfRect( block ) ) {
					// Leaves out about one pixel in five.
					if( Uniform( 0, 4 ) != 0 ) {
						pixels.insert( pixel );
					}
				}
				break;
			}
		}
		return pixels;
	}

private:
	std::mt19937 random;
};

// One set operation in its region form, its rectangle form and as a model function. Plain function
// pointers are enough because the lambdas in the table capture nothing.
struct CSetOperation {
	void ( *WithRegion )( Rgn::CRegion& region, const Rgn::CRegion& other );
	void ( *WithRect )( Rgn::CRegion& region, const Twk::CRect& rect );
	CPixels ( *Model )( const CPixels& a, const CPixels& b );
};

// Indexed by the operation number modulo 4 in the sequence test, so the number of entries and the
// ranges tested there have to change together.
const CSetOperation SetOperations[] = {
	{ []( Rgn::CRegion& r, const Rgn::CRegion& o ) { r.Intersect( o ); }, []( Rgn::CRegion& r, const Twk::CRect& o ) { r.Intersect( o ); }, Intersection },
	{ []( Rgn::CRegion& r, const Rgn::CRegion& o ) { r.Unite( o ); }, []( Rgn::CRegion& r, const Twk::CRect& o ) { r.Unite( o ); }, Union },
	{ []( Rgn::CRegion& r, const Rgn::CRegion& o ) { r.Xor( o ); }, []( Rgn::CRegion& r, const Twk::CRect& o ) { r.Xor( o ); }, SymmetricDifference },
	{ []( Rgn::CRegion& r, const Rgn::CRegion& o ) { r.Subtract( o ); }, []( Rgn::CRegion& r, const Twk::CRect& o ) { r.Subtract( o ); }, Difference },
};

// The region under test and the pixels it should hold. A step that changes one must change the
// other in the same way before they are compared.
struct CState {
	Rgn::CRegion Region;
	CPixels Model;
};

// Bounds the cost of the model, which stores every pixel. Repeated doubling, growing and moving
// would otherwise let the sets increase from step to step.
bool IsSmall( const CPixels& pixels )
{
	for( const auto& [y, x] : pixels ) {
		if( std::abs( y ) > 60 || std::abs( x ) > 60 ) {
			return false;
		}
	}
	return pixels.size() < 3000;
}

// Checks the region against the model: pixels, canonical arrays, equality
// with the region built from the model's pixels, and every query.
void ExpectMatches( const Rgn::CRegion& region, const CPixels& model, CRandomRegions& random )
{
	// The first three checks are fatal, since the queries below mean little once the arrays or
	// pixels are wrong. A fatal check leaves only this function, so the caller has to ask for
	// failures itself.
	ASSERT_TRUE( IsWellFormed( region ) );
	ASSERT_EQ( PixelsOf( region ), model );
	// The model's region is built from single-pixel rectangles, a quite different way from the
	// operations that led here. Equality therefore shows that the arrays depend on the pixels
	// alone.
	ASSERT_TRUE( region.IsEqual( RegionOf( model ) ) );
	EXPECT_EQ( region.GetArea(), static_cast<int>( model.size() ) );
	EXPECT_EQ( region.IsEmpty(), model.empty() );
	Twk::CRect bounds;
	if( !model.empty() ) {
		// The set is ordered by y, so its first and last pixels give the top and the bottom. Left
		// and right need a pass over all pixels and start from opposite extremes.
		bounds = Twk::CRect( INT_MAX, model.begin()->first, INT_MIN, model.rbegin()->first + 1 );
		for( const auto& [y, x] : model ) {
			bounds.left = std::min( bounds.left, x );
			bounds.right = std::max( bounds.right, x + 1 );
		}
	}
	EXPECT_EQ( region.GetBoundingRect(), bounds );
	// A set is a rectangle when it fills its bounds. For an empty set both sizes are 0, so an
	// empty region is expected to answer true.
	EXPECT_EQ( region.IsRectangle(), model.size() == PixelsOfRect( bounds ).size() );
	for( int probe = 0; probe < 4; probe++ ) {
		const Twk::CPoint point( random.Uniform( -30, 30 ), random.Uniform( -30, 30 ) );
		EXPECT_EQ( region.ContainsPoint( point ), model.count( { point.y, point.x } ) != 0 );
		const Twk::CRect rect = random.Rect();
		const CPixels inside = Intersection( model, PixelsOfRect( rect ) );
		EXPECT_EQ( region.GetAreaInRect( rect ), static_cast<int>( inside.size() ) );
		EXPECT_EQ( region.IntersectsRect( rect ), !inside.empty() );
		// An empty rectangle counts as contained in any region, since both sizes are then 0.
		EXPECT_EQ( region.ContainsRect( rect ), inside.size() == PixelsOfRect( rect ).size() );
	}
}

TEST( RegionPropertyTest, OperationSequencesMatchThePixelModel )
{
	const int seeds = 400;
	for( int seed = 1; seed <= seeds; seed++ ) {
		SCOPED_TRACE( "seed " + std::to_string( seed ) );
		CRandomRegions random( static_cast<unsigned>( seed ) );
		CState state{ Rgn::CRegion(), random.Pixels() };
		state.Region = RegionOf( state.Model );
		ExpectMatches( state.Region, state.Model, random );
		for( int step = 0; step < 8; step++ ) {
			// The second operand and the rectangle are drawn on every step, whether or not the
			// chosen operation uses them.
			const CPixels otherPixels = random.Pixels();
			const Rgn::CRegion other = RegionOf( otherPixels );
			const Twk::CRect rect = random.Rect();
			const CPixels rectPixels = PixelsOfRect( rect );
			// 21 and 22 both lead to the default branch, so the two-region queries are drawn twice
			// as often as any single operation.
			const int operation = random.Uniform( 0, 22 );
			SCOPED_TRACE( "step " + std::to_string( step ) + " operation " + std::to_string( operation ) );
			if( operation < 8 ) {
				// A set operation with a region (0 to 3) or a rectangle (4 to 7).
				const CSetOperation& set = SetOperations[operation % 4];
				if( operation < 4 ) {
					set.WithRegion( state.Region, other );
				} else {
					set.WithRect( state.Region, rect );
				}
				state.Model = set.Model( state.Model, operation < 4 ? otherPixels : rectPixels );
			}
			// Operations 0 to 7 were carried out above. Their cases are listed so that they do not
			// fall into the default branch.
			switch( operation ) {
				case 0:
				case 1:
				case 2:
				case 3:
				case 4:
				case 5:
				case 6:
				case 7:
					break;
				case 8:
					// Doubling multiplies the number of pixels by four, so it is used on small
					// sets only; larger ones are halved instead.
					if( IsSmall( state.Model ) && state.Model.size() < 800 ) {
						state.Region.ScaleTwice();
						state.Model = Doubled( state.Model );
					} else {
						state.Region.ScaleDownTwiceByUnion();
						state.Model = Halved( state.Model, false );
					}
					break;
				case 9:
					state.Region.ScaleDownTwice();
					// Plain halving rounds rectangle edges and widens thin ones, so its model is
					// scaling by 1/2 and not the block counting used for the two cases below.
					state.Model = Scaled( state.Model, 1, 2, 1, 2 );
					break;
				case 10:
					state.Region.ScaleDownTwiceByUnion();
					state.Model = Halved( state.Model, false );
					break;
				case 11:
					state.Region.ScaleDownTwiceByIntersection();
					state.Model = Halved( state.Model, true );
					break;
				case 12: {
					static const int fractions[][2] = { { 1, 3 }, { 2, 3 }, { 3, 4 }, { 1, 1 }, { 5, 4 }, { 3, 2 } };
					const auto& sx = fractions[random.Uniform( 0, 5 )];
					const auto& sy = fractions[random.Uniform( 0, 5 )];
					state.Region.Scale( Twk::rational( sx[0], sx[1] ), Twk::rational( sy[0], sy[1] ) );
					// The model gets numerators and denominators as integers, so it rounds exact
					// fractions and no floating-point error can enter the comparison.
					state.Model = Scaled( state.Model, sx[0], sx[1], sy[0], sy[1] );
					break;
				}
				case 13: {
					const int dx = random.Uniform( -3, 3 );
					const int dy = random.Uniform( -3, 3 );
					state.Region.Inflate( dx, dy );
					state.Model = Inflated( state.Model, dx, dy );
					break;
				}
				case 14: {
					const int n = random.Uniform( -3, 3 );
					state.Region.InflateHorizontally( n );
					state.Model = InflatedHorizontally( state.Model, n );
					break;
				}
				case 15: {
					const int n = random.Uniform( -3, 3 );
					state.Region.InflateVertically( n );
					state.Model = Inflated( state.Model, 0, n );
					break;
				}
				case 16: {
					const int dx = random.Uniform( -9, 9 );
					const int dy = random.Uniform( -9, 9 );
					state.Region.Offset( dx, dy );
					CPixels moved;
					for( const auto& [y, x] : state.Model ) {
						moved.emplace( y + dy, x + dx );
					}
					state.Model = moved;
					break;
				}
				case 17:
					state.Region.Transpose();
					state.Model = Transposed( state.Model );
					break;
				case 18:
					state.Region.FillRowSpans();
					state.Model = FilledRowSpans( state.Model );
					break;
				case 19:
					// The region is an operand and also receives the result, so the new bands have
					// to be complete before the old ones are replaced.
					state.Region = Rgn::CRegion::CombineBands( state.Region, other, Rgn::RowXor );
					state.Model = SymmetricDifference( state.Model, otherPixels );
					break;
				case 20:
					state.Region.CombineBands( other, Rgn::RowSubtract );
					state.Model = Difference( state.Model, otherPixels );
					break;
				default: {
					// The two-region queries.
					const CPixels common = Intersection( state.Model, otherPixels );
					EXPECT_EQ( state.Region.GetIntersectionArea( other ), static_cast<int>( common.size() ) );
					EXPECT_EQ( state.Region.Intersects( other ), !common.empty() );
					// One set contains another when their common part is as large as the contained
					// set. The next line asks the same the other way round.
					EXPECT_EQ( state.Region.Contains( other ), common.size() == otherPixels.size() );
					EXPECT_EQ( other.Contains( state.Region ), common.size() == state.Model.size() );
					break;
				}
			}
			ExpectMatches( state.Region, state.Model, random );
			// Once region and model differ, all further steps would fail too, so the test ends
			// with the first seed and step that went wrong.
			if( HasFatalFailure() || HasNonfatalFailure() ) {
				return;
			}
			// Starts again from a fresh set when the model has grown too large. Both halves of the
			// state are replaced, so they still agree.
			if( !IsSmall( state.Model ) ) {
				state.Model = random.Pixels();
				state.Region = RegionOf( state.Model );
			}
		}
	}
}

TEST( RegionPropertyTest, BuildersFromLinesBitsAndRectanglesAgree )
{
	for( int seed = 1; seed <= 200; seed++ ) {
		SCOPED_TRACE( "seed " + std::to_string( seed ) );
		// The added 1000 gives seeds 1001 to 1200, apart from the 1 to 400 of the sequence test.
		CRandomRegions random( static_cast<unsigned>( seed ) + 1000 );
		CPixels pixels = random.Pixels();
		// Run-length lines hold x from 0; bit rows from 0 too.
		CPixels shifted;
		for( const auto& [y, x] : pixels ) {
			// Coordinates from the generator lie between -24 and 37, so after the shift they are
			// between 6 and 67. That fits the 80 lines and the smallest bit row of 100.
			shifted.emplace( y + 30, x + 30 );
		}
		const int lineCount = 80;
		std::vector<Image::CRleStroke> lines;
		Twk::CArray<Twk::CDynamicBitSet> bits( lineCount );
		const auto rows = RowsOf( shifted );
		for( int y = 0; y < lineCount; y++ ) {
			// Bit rows of varied sizes: trailing zero words do not count.
			bits[y].SetSize( static_cast<size_t>( 100 + random.Uniform( 0, 2 ) * 64 ) );
			const auto row = rows.find( y );
			if( row != rows.end() ) {
				for( const auto& [start, end] : RunsOf( row->second ) ) {
					lines.push_back( Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
					for( int x = start; x < end; x++ ) {
						bits[y].Set( static_cast<size_t>( x ) );
					}
				}
			}
			// Closes the line even when it has no strokes. The lines stand one after another in a
			// single array, and the terminators alone tell where the next begins.
			lines.push_back( Image::RleTerminator );
		}
		// Undoes the shift by 30, so the regions built from lines and from bits can be compared
		// with the one built from the original pixels.
		const Twk::CPoint offset( -30, -30 );
		const Rgn::CRegion fromLines( lines.data(), lineCount, offset );
		const Rgn::CRegion fromBits( bits, offset );
		const Rgn::CRegion fromRects( RegionOf( pixels ) );
		EXPECT_TRUE( IsWellFormed( fromLines ) );
		EXPECT_TRUE( IsWellFormed( fromBits ) );
		EXPECT_EQ( PixelsOf( fromLines ), pixels );
		EXPECT_TRUE( fromLines.IsEqual( fromRects ) );
		EXPECT_TRUE( fromBits.IsEqual( fromRects ) );
		// And back: every row as a run-length line.
		Rgn::CRegion moved( fromRects );
		moved.Offset( 30, 30 );
		std::vector<Image::CRleStroke> back;
		for( int y = 0; y < lineCount; y++ ) {
			for( const Image::CRleStroke* stroke = moved.GetRLELine( y );; stroke++ ) {
				// The terminator is copied before the loop stops at it, which gives the same
				// layout as the lines built above.
				back.push_back( *stroke );
				if( stroke->Start == 0x7FFF ) {
					break;
				}
			}
		}
		// Fatal on purpose: the loop below reads both arrays with the same index.
		ASSERT_EQ( back.size(), lines.size() );
		EXPECT_TRUE( Image::CheckRleLines( back.data(), 128, lineCount ) );
		for( size_t k = 0; k < back.size(); k++ ) {
			EXPECT_EQ( back[k].Start, lines[k].Start );
			EXPECT_EQ( back[k].End, lines[k].End );
		}
	}
}

} // namespace
