// Total least-squares line fits.
#include "image/toolkit/OrthogonalRegression.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Drennix::Geometry;
using Image::OrthogonalRegression::FitLine;

// Compares the coefficients with their signs, so a line with the opposite normal fails even though
// it covers the same points.
void ExpectLine( const CFloatLine& line, double a, double b, double c )
{
	EXPECT_NEAR( line.A(), a, 1e-12 );
	EXPECT_NEAR( line.B(), b, 1e-12 );
	EXPECT_NEAR( line.C(), c, 1e-12 );
}

// The expected C is -( A x + B y ) at the centre, as in -( 0 x 10 + 1 x 5 ) = -5 for the row. Two
// points give a line directed from the first to the second, so reversing them flips all signs.
// Coinciding points have no direction and get the vertical line through them.
TEST( OrthogonalRegressionTest, WorkedCases )
{
	const double h = std::sqrt( 0.5 );
	const struct {
		const char* name;
		std::vector<CFPoint> points;
		double a, b, c;
		CFPoint center;
	} cases[] = {
		{ "row", { { 0, 5 }, { 10, 5 }, { 20, 5 } }, 0, 1, -5, { 10, 5 } },
		{ "column", { { 3, 0 }, { 3, 4 }, { 3, 11 } }, -1, 0, 3, { 3, 5 } },
		{ "equal points", { { 2, 7 }, { 2, 7 }, { 2, 7 } }, 1, 0, -2, { 2, 7 } },
		{ "diagonal", { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 5, 5 } }, -h, h, 0, { 2, 2 } },
		{ "one point", { { 4, -1 } }, 1, 0, -4, { 4, -1 } },
		{ "two equal points", { { 6, 1 }, { 6, 1 } }, 1, 0, -6, { 6, 1 } },
		{ "two points", { { 0, 0 }, { 4, 3 } }, -0.6, 0.8, 0, { 2, 1.5 } },
		{ "two points reversed", { { 4, 3 }, { 0, 0 } }, 0.6, -0.8, 0, { 2, 1.5 } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.name );
		CFloatLine line;
		CFPoint center;
		const CFloatLine& returned = FitLine( c.points, line, center );
		// The result is the caller's own line object, not a copy.
		EXPECT_EQ( &returned, &line );
		ExpectLine( line, c.a, c.b, c.c );
		EXPECT_NEAR( center.x, c.center.x, 1e-12 );
		EXPECT_NEAR( center.y, c.center.y, 1e-12 );
	}
}

TEST( OrthogonalRegressionTest, MinimisesPerpendicularDistances )
{
	std::mt19937 random( 5 );
	std::normal_distribution<double> noise( 0, 0.3 );
	std::vector<CFPoint> points;
	for( int i = 0; i < 200; i++ ) {
		const double t = i * 0.5;
		points.emplace_back( 10 + t * 0.8 + noise( random ), -3 + t * 0.6 + noise( random ) );
	}
	CFloatLine line;
	CFPoint center;
	FitLine( points, line, center );
	auto cost = [&points]( const CFloatLine& l ) {
		double sum = 0;
		for( const CFPoint& p : points ) {
			sum += l.GetSignedDistance( p ) * l.GetSignedDistance( p );
		}
		return sum;
	};
	// The cross product of two unit directions is the sine of the angle between them; its absolute
	// value accepts either orientation of the fitted line.
	EXPECT_NEAR( std::abs( CrossProduct( line.GetDirection(), CFVector( 0.8, 0.6 ) ) ), 0, 0.01 );
	EXPECT_NEAR( line.GetSignedDistance( center ), 0, 1e-9 );
	// No nearby rotation about the centre does better.
	for( const double turn : { -1e-3, 1e-3 } ) {
		const CFVector d = line.GetDirection();
		const CFVector rotated( d.x * std::cos( turn ) - d.y * std::sin( turn ), d.x * std::sin( turn ) + d.y * std::cos( turn ) );
		// Turning by 0.001 should raise the cost by roughly 0.17, since the squared spread along
		// the line is about 166,700; that is far above rounding errors.
		EXPECT_LT( cost( line ), cost( CFloatLine::CreateByDirection( rotated, center ) ) );
	}
}

TEST( OrthogonalRegressionTest, FailuresAreInternalErrors )
{
	CFloatLine line;
	CFPoint center;
	EXPECT_INTERNAL_ERROR( FitLine( std::vector<CFPoint>(), line, center ) );
	// Distinct points only 5e-9 apart are refused, while the exactly equal pair in the worked
	// cases is accepted.
	EXPECT_INTERNAL_ERROR( FitLine( std::vector<CFPoint>{ { 0, 0 }, { 5e-9, 0 } }, line, center ) );
}

} // namespace
