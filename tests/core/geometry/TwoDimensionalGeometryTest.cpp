// The strict plane geometry: lines, intersections, bisectors and motions.
#include "core/drennix/geometry/TwoDimensionalGeometry.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Drennix::TwoDimensionalGeometry;

// Checks lines given by coefficients A, B, C, together with the points and motions that work on
// them. ExpectLine compares all three coefficients within 1e-15, so sign and scale count: (0, -1,
// 0) does not pass for (0, 1, 0) although both describe one line. The tests use this to fix which
// way a normal points after each construction, normalisation, bisector or motion.
void ExpectLine( const CLine2D& line, double a, double b, double c )
{
	EXPECT_NEAR( line.A(), a, 1e-15 );
	EXPECT_NEAR( line.B(), b, 1e-15 );
	EXPECT_NEAR( line.C(), c, 1e-15 );
}

TEST( TwoDimensionalGeometryTest, LinesThroughPointsAndNormalisation )
{
	// The direction (0, 3) gives the normal (-3, 0), that is -dy and dx, scaled to length 1.
	CLine2D vertical( CFPoint( 0, 0 ), CFPoint( 0, 3 ) );
	ExpectLine( vertical, -1, 0, 0 );
	vertical.Normalize( true );
	ExpectLine( vertical, -1, 0, 0 );
	CLine2D horizontal( CFPoint( 0, 0 ), CFPoint( -3, 0 ) );
	ExpectLine( horizontal, 0, -1, 0 );
	// Passing true turns the normal so that B is not negative. The vertical line above has B = 0
	// and keeps its A of -1.
	horizontal.Normalize( true );
	ExpectLine( horizontal, 0, 1, 0 );
	const CLine2D slanted( CFPoint( 1, 1 ), CFPoint( 4, 5 ) );
	EXPECT_TRUE( slanted.IsNormalized() );
	EXPECT_NEAR( GetSignedDistance( CFPoint( 4, 5 ), slanted ), 0, 1e-15 );
	// The line is -0.8 x + 0.6 y + 0.2 = 0, so (5, 1) gives -4 + 0.6 + 0.2 = -3.2. The sign tells
	// the side.
	EXPECT_NEAR( GetSignedDistance( Twk::CPoint( 5, 1 ), slanted ), -3.2, 1e-15 );
	EXPECT_INTERNAL_ERROR( CLine2D( CFPoint( 1, 1 ), CFPoint( 1, 1 ) ) );
	// 1e-12 apart is a line here, unlike the tolerant geometry.
	EXPECT_TRUE( CLine2D( CFPoint( 1, 1 ), CFPoint( 1 + 1e-12, 1 ) ).IsNormalized() );
	CLine2D zero;
	EXPECT_INTERNAL_ERROR( zero.Normalize() );
}

TEST( TwoDimensionalGeometryTest, ConstructionsByNormalAndDirectionAreNotNormalised )
{
	// C follows from the point: -(0 * 1 + 2 * 3) = -6.
	const CLine2D byNormal = CLine2D::CreateByNormal( 0, 2, CFPoint( 1, 3 ) );
	ExpectLine( byNormal, 0, 2, -6 );
	EXPECT_FALSE( byNormal.IsNormalized() );
	// The normal here is dy and -dx, so (2, 0) gives (0, -2), the opposite turn from the
	// constructor that takes two points.
	const CLine2D byDirection = CLine2D::CreateByDirection( 2, 0, CFPoint( 1, 3 ) );
	ExpectLine( byDirection, 0, -2, 6 );
	EXPECT_NEAR( GetSignedDistance( CFPoint( 9, 3 ), byDirection ), 0, 1e-15 );
}

TEST( TwoDimensionalGeometryTest, Intersections )
{
	const CHomogeneousPoint crossing = GetIntersection( CLine2D( 1, 0, -2 ), CLine2D( 0, 1, -5 ) );
	EXPECT_FALSE( IsInfinite( crossing ) );
	EXPECT_EQ( ToPoint( crossing ), CFPoint( 2, 5 ) );
	const CLine2D line( 0.6, 0.8, -1 );
	// A line met with itself has no single crossing. The answer is a point at infinity along the
	// line's direction, (-B, A).
	const CHomogeneousPoint same = GetIntersection( line, line );
	EXPECT_TRUE( IsInfinite( same ) );
	EXPECT_EQ( same.X, -0.8 );
	EXPECT_EQ( same.Y, 0.6 );
	EXPECT_INTERNAL_ERROR( ToPoint( same ) );
	// W of 1e-12 is finite here.
	EXPECT_FALSE( IsInfinite( CHomogeneousPoint( 1, 1, 1e-12 ) ) );
}

TEST( TwoDimensionalGeometryTest, Bisectors )
{
	ExpectLine( GetBisector( CLine2D( 0, 1, 0 ), CLine2D( 0, 1, -2 ) ), 0, 1, -1 );
	// The second line is y = 2 again with its normal reversed. The bisector is the same y = 1,
	// with the normal of the first line.
	ExpectLine( GetBisector( CLine2D( 0, 1, 0 ), CLine2D( 0, -1, 2 ) ), 0, 1, -1 );
	// One line with opposite normals: the line itself.
	ExpectLine( GetBisector( CLine2D( 0, 1, -1 ), CLine2D( 0, -1, 1 ) ), 0, 1, -1 );
	const double h = std::sqrt( 0.5 );
	ExpectLine( GetBisector( CLine2D( 1, 0, 0 ), CLine2D( 0, 1, 0 ) ), h, h, 0 );
}

TEST( TwoDimensionalGeometryTest, Motions )
{
	const CLine2D line( 0.6, 0.8, -3 );
	// The first two arguments are a sine and a cosine: 0 and 1 turn nothing. Their squares must
	// add up to 1, so the pair 1, 1 at the end raises.
	const CMotion2D identity( 0, 1, CFPoint( 0, 0 ) );
	ExpectLine( identity.TransformLine( line ), 0.6, 0.8, -3 );
	// Shifting x = 0 by (3, 4) gives x = 3. The shift along y does not show, as the normal has no
	// y part.
	ExpectLine( CMotion2D( 0, 1, CFPoint( 3, 4 ) ).TransformLine( CLine2D( 1, 0, 0 ) ), 1, 0, -3 );
	const CMotion2D rotation( 0.6, 0.8, CFPoint( -2, 7 ) );
	const CLine2D moved = rotation.TransformLine( line );
	EXPECT_TRUE( moved.IsNormalized() );
	const CLine2D back = rotation.InverseTransformLine( moved );
	// Two motions round more than one, so the bound is 1e-14 and not that of ExpectLine.
	EXPECT_NEAR( back.A(), 0.6, 1e-14 );
	EXPECT_NEAR( back.B(), 0.8, 1e-14 );
	EXPECT_NEAR( back.C(), -3, 1e-14 );
	EXPECT_INTERNAL_ERROR( CMotion2D( 1, 1, CFPoint( 0, 0 ) ) );
}

} // namespace
