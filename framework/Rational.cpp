/*
 * Arithmetic, rounding and conversion for fractions held as two 32-bit ints in one canonical form.
 * The operators build their result in 128-bit integers and pass it to MakeReduced, which cancels
 * common factors before testing the 32-bit range, so a large intermediate product is no error by
 * itself. Doubles, and 64-bit pairs too large to store, go through continued-fraction expansions
 * that stop at the last convergent still accepted. Equality in the class compares the two fields
 * directly, so a value left unreduced would differ from its own reduced form.
 */
#include "framework/Rational.h"
#include "framework/Errors.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace Twk {

namespace {

// The fraction with a positive denominator and no common factor; the
// denominator is not 0.
void Reduce( __int128& numerator, __int128& denominator )
{
	if( denominator < 0 ) {
		numerator = -numerator;
		denominator = -denominator;
	}
	// Euclid's algorithm leaves the greatest common divisor in a. For numerator 0 that is the
	// denominator itself, so 0/6 becomes 0/1.
	__int128 a = numerator < 0 ? -numerator : numerator;
	__int128 b = denominator;
	while( b != 0 ) {
		const __int128 t = a % b;
		a = b;
		b = t;
	}
	if( a > 1 ) {
		numerator /= a;
		denominator /= a;
	}
}

rational MakeReduced( __int128 numerator, __int128 denominator )
{
	TWK_ASSERT( denominator != 0 );
	Reduce( numerator, denominator );
	TWK_ASSERT( numerator >= INT32_MIN && numerator <= INT32_MAX && denominator <= INT32_MAX );
	return rational( static_cast<int64_t>( numerator ), static_cast<int64_t>( denominator ) );
}

// Division in C++ truncates toward zero, so a remainder with operands of opposite sign needs one
// step down: -7 / 2 gives -3, corrected to -4. b must not be 0.
int64_t FloorDiv( int64_t a, int64_t b )
{
	int64_t q = a / b;
	if( ( a % b != 0 ) && ( ( a < 0 ) != ( b < 0 ) ) ) {
		q--;
	}
	return q;
}

// The continued-fraction convergents of value while they fit 32 bits and
// their denominators are accepted, up to the first that is close enough;
// the last one reached.
template<class TAccept, class TEnough>
rational LastConvergent( double value, TAccept&& accept, TEnough&& enough )
{
	TWK_ASSERT( std::isfinite( value ) );
	TWK_ASSERT( std::fabs( value ) < static_cast<double>( INT32_MAX ) );
	// p1/q1 is the newest convergent and p0/q0 the one before it. Starting from 1/0 and 0/1 makes
	// the first step yield floor( value ) over 1; for 0.75 the terms 0, 1, 3 give 0/1, 1/1, 3/4.
	int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
	double x = value;
	for( int step = 0; step < 64; step++ ) {
		const double a = std::floor( x );
		const int64_t ai = static_cast<int64_t>( a );
		const int64_t p2 = ai * p1 + p0;
		const int64_t q2 = ai * q1 + q0;
		// Tested before the shift below, so p1/q1 still holds the last accepted convergent after
		// the break.
		if( q2 > INT32_MAX || std::llabs( p2 ) > INT32_MAX || !accept( q2 ) ) {
			break;
		}
		p0 = p1;
		q0 = q1;
		p1 = p2;
		q1 = q2;
		const double frac = x - a;
		// A remainder this small counts as zero; going on would divide by it and expand rounding
		// noise.
		if( frac < 1e-12 || enough( p1, q1 ) ) {
			break;
		}
		x = 1.0 / frac;
	}
	if( q1 == 0 ) {
		return rational( static_cast<int64_t>( std::llround( value ) ), 1 );
	}
	return rational( p1, q1 );
}

} // namespace

bool rational::FromStored( int32_t numerator, int32_t denominator, rational& value )
{
	if( denominator == 0 ) {
		return false;
	}
	int64_t n = numerator;
	int64_t d = denominator;
	// The denominator is not 0 here, so neither is the divisor. 64 bits are needed because -2^31
	// has no 32-bit negation. 4/-6 becomes 2/-3, then -2/3.
	const int64_t g = std::gcd( n, d );
	n /= g;
	d /= g;
	if( d < 0 ) {
		n = -n;
		d = -d;
	}
	// Only -2^31 / -1 does not fit.
	if( n > INT32_MAX || d > INT32_MAX ) {
		return false;
	}
	value = rational( n, d );
	return true;
}

rational::rational( int64_t numerator, int64_t denominator )
{
	TWK_ASSERT( denominator != 0 );
	if( denominator < 0 ) {
		numerator = -numerator;
		denominator = -denominator;
	}
	const int64_t g = std::gcd( numerator, denominator );
	if( g > 1 ) {
		numerator /= g;
		denominator /= g;
	}
	TWK_ASSERT( numerator >= INT32_MIN && numerator <= INT32_MAX && denominator <= INT32_MAX );
	num = static_cast<int>( numerator );
	den = static_cast<int>( denominator );
}

int64_t rational::Floor() const
{
	return FloorDiv( num, den );
}

int64_t rational::Ceil() const
{
	// The ceiling is the negated floor of the negated value: 7/2 gives -floor( -7/2 ) = 4. The
	// cast comes first because -2^31 cannot be negated as an int.
	return -FloorDiv( -static_cast<int64_t>( num ), den );
}

int64_t rational::Round() const
{
	// Adds one half and floors, on the magnitude for negative values so that halves go away from
	// zero: 5/2 gives (10 + 2) / 4 = 3, and -5/2 gives -3.
	const int64_t twice = 2 * static_cast<int64_t>( num );
	return num >= 0 ? FloorDiv( twice + den, 2 * static_cast<int64_t>( den ) ) : -FloorDiv( -twice + den, 2 * static_cast<int64_t>( den ) );
}

rational operator+( const rational& a, const rational& b )
{
	return MakeReduced( static_cast<__int128>( a.num ) * b.den + static_cast<__int128>( b.num ) * a.den, static_cast<__int128>( a.den ) * b.den );
}

rational operator-( const rational& a, const rational& b )
{
	return MakeReduced( static_cast<__int128>( a.num ) * b.den - static_cast<__int128>( b.num ) * a.den, static_cast<__int128>( a.den ) * b.den );
}

rational operator*( const rational& a, const rational& b )
{
	return MakeReduced( static_cast<__int128>( a.num ) * b.num, static_cast<__int128>( a.den ) * b.den );
}

rational operator/( const rational& a, const rational& b )
{
	TWK_ASSERT( b.num != 0 );
	// A negative b.num makes the denominator negative, and Reduce moves the sign up: 1/2 divided
	// by -3/4 is 4/-6, so -2/3.
	return MakeReduced( static_cast<__int128>( a.num ) * b.den, static_cast<__int128>( a.den ) * b.num );
}

rational rational::operator-() const
{
	return MakeReduced( -static_cast<__int128>( num ), den );
}

rational rational::FromDouble( double value, int maxDenominator )
{
	TWK_ASSERT( maxDenominator >= 1 );
	// The enough test is constantly false, so the denominator limit usually ends the expansion: pi
	// with a limit of 100 stops at 22/7, since the next denominator is 106.
	return LastConvergent( value, [maxDenominator]( int64_t q ) { return q <= maxDenominator; }, []( int64_t, int64_t ) { return false; } );
}

rational rational::FromDoubleWithPrecision( double value, double precision )
{
	TWK_ASSERT( precision > 0 );
	return LastConvergent(
		value, []( int64_t ) { return true; },
		[value, precision]( int64_t p, int64_t q ) { return std::fabs( value - static_cast<double>( p ) / static_cast<double>( q ) ) <= precision; } );
}

rational rational::Nearest( int64_t numerator, int64_t denominator )
{
	TWK_ASSERT( denominator != 0 );
	__int128 n = numerator;
	__int128 d = denominator;
	Reduce( n, d );
	// The sign is set aside so that the truncating division below acts as a floor.
	const bool negative = n < 0;
	if( negative ) {
		n = -n;
	}
	if( n <= INT32_MAX && d <= INT32_MAX ) {
		return rational( static_cast<int64_t>( negative ? -n : n ), static_cast<int64_t>( d ) );
	}
	// Convergents of n / d in exact integers, while they fit.
	__int128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
	while( d != 0 ) {
		const __int128 a = n / d;
		const __int128 p2 = a * p1 + p0;
		const __int128 q2 = a * q1 + q0;
		if( p2 > INT32_MAX || q2 > INT32_MAX ) {
			break;
		}
		p0 = p1;
		q0 = q1;
		p1 = p2;
		q1 = q2;
		const __int128 r = n - a * d;
		n = d;
		d = r;
	}
	// q1 is still 0 only if the integer part alone exceeds INT32_MAX. Otherwise at least that
	// integer over 1 was reached: 3000000001/3000000000 gives 1/1.
	TWK_ASSERT( q1 != 0 );
	return rational( static_cast<int64_t>( negative ? -p1 : p1 ), static_cast<int64_t>( q1 ) );
}

} // namespace Twk
