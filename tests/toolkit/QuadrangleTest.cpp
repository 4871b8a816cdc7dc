// Quadrangles: corner ordering, exact and tolerant convexity, sides, areas.
#include "image/toolkit/Quadrangle.h"

#include "tests/core/geometry/GeometryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Drennix::Geometry;
using GeometryTest::FPolygon;
using GeometryTest::MaxInt;
using GeometryTest::Points;
using GeometryTest::Polygon;
using GeometryTest::Vertices;

// The integer and the floating sorter must give the same verdict and the same order. The expected
// lists start at the smallest x + y and go clockwise as seen on the image, with y growing
// downwards.
TEST( QuadrangleTest, SortingPutsCornersIntoTheConvention )
{
	const struct {
		std::vector<Twk::CPoint> corners;
		std::vector<Twk::CPoint> sorted;
		// The value both sorters return for the case. False does not mean the corners stay put:
		// the fourth case is reordered and still false.
		bool convex;
	} cases[] = {
		{ { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 } }, { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } }, true },
		// x + y ties between (5, 0) and (0, 5): the smaller y starts.
		{ { { 0, 5 }, { 5, 10 }, { 10, 5 }, { 5, 0 } }, { { 5, 0 }, { 10, 5 }, { 5, 10 }, { 0, 5 } }, true },
		{ { { 0, 0 }, { 0, 10 }, { 10, 10 }, { 10, 0 } }, { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } }, true },
		// Not convex: a corner inside the triangle of the others; kept in the new order.
		{ { { 0, 0 }, { 10, 0 }, { 4, 2 }, { 0, 10 } }, { { 0, 0 }, { 4, 2 }, { 10, 0 }, { 0, 10 } }, false },
		// A corner at the centre of the four: left as it was.
		{ { { 4, 4 }, { 0, 0 }, { 8, 0 }, { 4, 12 } }, { { 4, 4 }, { 0, 0 }, { 8, 0 }, { 4, 12 } }, false },
		// Near the int32 limit.
		{ { { MaxInt, MaxInt }, { MaxInt - 9, MaxInt - 9 }, { MaxInt, MaxInt - 9 }, { MaxInt - 9, MaxInt } },
			{ { MaxInt - 9, MaxInt - 9 }, { MaxInt, MaxInt - 9 }, { MaxInt, MaxInt }, { MaxInt - 9, MaxInt } }, true },
	};
	for( const auto& c : cases ) {
		CPolygon quadrangle( c.corners.data(), 4 );
		EXPECT_EQ( Image::SortQuadrangleCorners( quadrangle ), c.convex );
		EXPECT_EQ( Vertices( quadrangle ), c.sorted );
		// Built again from the unsorted corners, since the integer sorter has already rearranged
		// its own polygon in place.
		CFPolygon floating( CPolygon( c.corners.data(), 4 ) );
		EXPECT_EQ( Image::SortFloatQuadrangleCorners( floating ), c.convex );
		// Back in integers, the corners must match exactly, even MaxInt - 9, which single
		// precision would round up to 2147483648.
		EXPECT_EQ( Vertices( CPolygon( floating ) ), c.sorted );
	}
	CPolygon triangle = Polygon( { { 0, 0 }, { 1, 0 }, { 0, 1 } } );
	EXPECT_INTERNAL_ERROR( Image::SortQuadrangleCorners( triangle ) );
}

// The checks take the corners in the order given and sort nothing, so the square that passes in
// the first row fails once it is listed the other way round.
TEST( QuadrangleTest, ConvexityNeedsTheConventionsOrientation )
{
	const struct {
		std::vector<Twk::CPoint> corners;
		bool convex;
	} cases[] = {
		{ { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } }, true },
		{ { { 0, 0 }, { 0, 10 }, { 10, 10 }, { 10, 0 } }, false },   // counter-clockwise on the image
		{ { { 0, 0 }, { 10, 10 }, { 10, 0 }, { 0, 10 } }, false },   // crossing sides
		{ { { 0, 0 }, { 10, 0 }, { 0, 0 }, { 0, 10 } }, false },     // equal opposite corners
		{ { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 10, 0 } }, false },
		{ { { 0, 0 }, { 10, 0 }, { 5, 5 }, { 0, 10 } }, false },     // corner 2 on the diagonal 3-1
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( Image::IsConvexQuadrangle( CPolygon( c.corners.data(), 4 ) ), c.convex );
		EXPECT_EQ( Image::IsConvexFloatQuadrangle( CFPolygon( CPolygon( c.corners.data(), 4 ) ) ), c.convex );
	}
	// Within 1e-8 of a diagonal fails only the tolerant test.
	EXPECT_FALSE( Image::IsConvexFloatQuadrangle( FPolygon( { { 0, 0 }, { 10, 0 }, { 5 + 5e-9, 5 + 5e-9 }, { 0, 10 } } ) ) );
	// The distance from the diagonal x + y = 10 is the excess of the sum divided by the root of 2:
	// 2e-7 gives about 1.4e-7 and passes, while 1e-8 in the line above gives about 7e-9 and fails.
	EXPECT_TRUE( Image::IsConvexFloatQuadrangle( FPolygon( { { 0, 0 }, { 10, 0 }, { 5 + 1e-7, 5 + 1e-7 }, { 0, 10 } } ) ) );
}

// One of the two forms of GetCorner that QuadrangleFromCorners accepts: the corner comes back
// through the first argument.
struct CCornerObject {
	Twk::CPoint corners[4];
	void GetCorner( Twk::CPoint& point, int index ) const { point = corners[index]; }
};

// The other form, returning the corner. The point is made from the index, so corner 3 must be (3,
// -3).
struct CReturningCornerObject {
	Twk::CPoint GetCorner( int index ) const { return Twk::CPoint( index, -index ); }
};

TEST( QuadrangleTest, ConstructionSidesAndArea )
{
	// The rectangle's right and bottom go in as they are, without subtracting 1, so the area is 5
	// * 6 = 30.
	const Image::CIntQuadrangle quadrangle = Image::QuadrangleFromRect( Twk::CRect( 2, 3, 7, 9 ) );
	EXPECT_EQ( Vertices( quadrangle ), Points<Twk::CPoint>( { { 2, 3 }, { 7, 3 }, { 7, 9 }, { 2, 9 } } ) );
	EXPECT_EQ( Image::GetPolygonArea( quadrangle ), 30 );
	EXPECT_EQ( Image::GetPolygonArea( Polygon( { { 0, 0 }, { 5, 5 } } ) ), 0 );
	// These corners run counter-clockwise on the image; the area is positive all the same.
	EXPECT_EQ( Image::GetPolygonArea( Polygon( { { 0, 0 }, { 0, 4 }, { 3, 0 } } ) ), 6 );
	EXPECT_EQ( Image::GetPolygonArea( Polygon( { { 0, 0 }, { 32512, 0 }, { 32512, 32512 }, { 0, 32512 } } ) ), 32512.0 * 32512.0 );
	const struct {
		int kind;
		// Sides are directed along the corner order, each ending where the next begins. The left
		// one closes the ring, from corner 3 to corner 0.
		CSegment side;
	} sides[] = {
		{ Image::QSK_Left, { { 2, 9 }, { 2, 3 } } },
		{ Image::QSK_Top, { { 2, 3 }, { 7, 3 } } },
		{ Image::QSK_Right, { { 7, 3 }, { 7, 9 } } },
		{ Image::QSK_Bottom, { { 7, 9 }, { 2, 9 } } },
	};
	for( const auto& s : sides ) {
		EXPECT_EQ( Image::GetQuadrangleSide( quadrangle, s.kind ), s.side );
	}
	EXPECT_INTERNAL_ERROR( Image::GetQuadrangleSide( quadrangle, 4 ) );
	EXPECT_INTERNAL_ERROR( Image::GetQuadrangleSide( quadrangle, -1 ) );

	const CCornerObject object = { { { 1, 1 }, { 5, 1 }, { 5, 4 }, { 1, 4 } } };
	EXPECT_EQ( Vertices( Image::QuadrangleFromCorners( &object ) ), Points<Twk::CPoint>( { { 1, 1 }, { 5, 1 }, { 5, 4 }, { 1, 4 } } ) );
	const CReturningCornerObject returning;
	EXPECT_EQ( Image::QuadrangleFromCorners( &returning )[3], Twk::CPoint( 3, -3 ) );
	// The cast gives the null pointer an object type, which a bare nullptr would not carry.
	EXPECT_INTERNAL_ERROR( Image::QuadrangleFromCorners( static_cast<const CCornerObject*>( nullptr ) ) );
}

} // namespace
