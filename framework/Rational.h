// Exact fractions with 32-bit numerator and denominator, kept reduced with a
// positive denominator. Results that do not fit 32 bits are an internal error.
#pragma once

#include <compare>
#include <cstdint>

namespace Twk {

class rational {
public:
	constexpr rational() = default;
	constexpr rational( int value ) : num( value ), den( 1 ) {}
	rational( int64_t numerator, int64_t denominator );

	int Numerator() const { return num; }
	int Denominator() const { return den; }
	double ToDouble() const { return static_cast<double>( num ) / den; }
	// Rounded toward minus infinity, toward plus infinity, and to the nearest
	// integer (halves away from zero).
	int64_t Floor() const;
	int64_t Ceil() const;
	int64_t Round() const;

	friend rational operator+( const rational& a, const rational& b );
	friend rational operator-( const rational& a, const rational& b );
	friend rational operator*( const rational& a, const rational& b );
	friend rational operator/( const rational& a, const rational& b );
	rational operator-() const;
	rational& operator+=( const rational& o ) { return *this = *this + o; }
	rational& operator-=( const rational& o ) { return *this = *this - o; }
	rational& operator*=( const rational& o ) { return *this = *this * o; }
	rational& operator/=( const rational& o ) { return *this = *this / o; }

	friend bool operator==( const rational& a, const rational& b ) { return a.num == b.num && a.den == b.den; }
	friend std::strong_ordering operator<=>( const rational& a, const rational& b )
	{
		return static_cast<int64_t>( a.num ) * b.den <=> static_cast<int64_t>( b.num ) * a.den;
	}

	// The fraction nearest to value with a denominator of at most maxDenominator.
	static rational FromDouble( double value, int maxDenominator = 1000000 );
	// The first continued-fraction convergent of value that lies within
	// precision of it (the simplest such fraction along the expansion).
	static rational FromDoubleWithPrecision( double value, double precision );
	// numerator / denominator reduced; when that does not fit 32 bits, the
	// closest convergent of it that does.
	static rational Nearest( int64_t numerator, int64_t denominator );
	// The fraction numerator / denominator of two stored 32-bit values; false
	// for a zero denominator or one whose reduced form does not fit 32 bits.
	static bool FromStored( int32_t numerator, int32_t denominator, rational& value );

private:
	int num = 0;
	int den = 1;
};

} // namespace Twk
