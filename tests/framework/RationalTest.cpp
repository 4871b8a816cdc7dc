// Fractions from 64-bit terms and from doubles.
#include "framework/Rational.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Twk::rational;

// Compares both terms, so the tests check the reduced form and the sign's place as well as the
// value. Exact inputs are reduced when the result fits an int and otherwise approximated by a
// continued-fraction convergent; doubles stop at the first convergent within the given precision.
void ExpectTerms( const rational& value, int numerator, int denominator )
{
	EXPECT_EQ( value.Numerator(), numerator );
	EXPECT_EQ( value.Denominator(), denominator );
}

TEST( RationalTest, NearestReducesAndFallsBackToTheLastFittingConvergent )
{
	// The common factor 2 is divided out and the sign moves to the numerator: 6/-4 becomes -3/2.
	ExpectTerms( rational::Nearest( 6, -4 ), -3, 2 );
	ExpectTerms( rational::Nearest( -6, -4 ), 3, 2 );
	ExpectTerms( rational::Nearest( 0, -5 ), 0, 1 );
	ExpectTerms( rational::Nearest( int64_t{ 1 } << 40, int64_t{ 1 } << 38 ), 4, 1 );
	// 3 + 2^-40: the next convergent's denominator is 2^40.
	ExpectTerms( rational::Nearest( 3 * ( int64_t{ 1 } << 40 ) + 1, int64_t{ 1 } << 40 ), 3, 1 );
	// A product of two fractions of large primes.
	const int64_t n = int64_t{ 1000000007 } * 999999937;
	const int64_t d = int64_t{ 999999929 } * 1000000009;
	// Both products are near 10^18, which fits 64 bits, but they share no factor that would bring
	// them down to int range, so a convergent is returned.
	ExpectTerms( rational::Nearest( n, d ), 999999911, 999999905 );
	ExpectTerms( rational::Nearest( -n, d ), -999999911, 999999905 );
}

TEST( RationalTest, FromDoubleWithPrecisionStopsAtTheFirstCloseConvergent )
{
	// The value is 1e-12 away from 1/2, well within 1e-8, so the search stops there.
	ExpectTerms( rational::FromDoubleWithPrecision( 0.5 + 1e-12, 1e-8 ), 1, 2 );
	ExpectTerms( rational::FromDoubleWithPrecision( -2.25, 1e-8 ), -9, 4 );
	// 22/7 is 1.3e-3 away from pi, 333/106 8.3e-5.
	ExpectTerms( rational::FromDoubleWithPrecision( 3.141592653589793, 1e-3 ), 333, 106 );
	ExpectTerms( rational::FromDoubleWithPrecision( 3.141592653589793, 2e-3 ), 22, 7 );
	ExpectTerms( rational::FromDoubleWithPrecision( 7.0, 1e-8 ), 7, 1 );
}

} // namespace
