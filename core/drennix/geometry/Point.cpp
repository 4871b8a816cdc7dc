// Angles between floating and integer vectors and the exact squared distances
// of integer points.
#include "core/drennix/geometry/ExactArithmetic.h"
#include "core/drennix/geometry/Point.h"

#include <cmath>

namespace Drennix::Geometry {

namespace {

double Clamp( double value )
{
	return Max( -1.0, Min( 1.0, value ) );
}

// The square root of the product of the squared lengths; internal error for a zero vector.
double LengthsProduct( const CFVector& a, const CFVector& b )
{
	const double product = std::sqrt( a.SquaredLength() * b.SquaredLength() );
	TWK_ASSERT( product > 0 );
	return product;
}

} // namespace

double CosAngle( const CFVector& a, const CFVector& b )
{
	const double product = LengthsProduct( a, b );
	return Clamp( DotProduct( a, b ) / product );
}

double SinAngle( const CFVector& a, const CFVector& b )
{
	const double product = LengthsProduct( a, b );
	return Clamp( CrossProduct( a, b ) / product );
}

double Angle( const CFVector& a, const CFVector& b )
{
	const double angle = std::acos( CosAngle( a, b ) );
	return CrossProduct( a, b ) < 0 ? -angle : angle;
}

double CosAngle( const CVector& a, const CVector& b )
{
	TWK_ASSERT( !a.IsZero() && !b.IsZero() );
	const Exact::CVector64 u( a.X, a.Y );
	const Exact::CVector64 v( b.X, b.Y );
	const double dot = static_cast<double>( Exact::Dot( u, v ) );
	const double lengths = static_cast<double>( static_cast<uint64_t>( Exact::SquaredLength( u ) ) )
		* static_cast<double>( static_cast<uint64_t>( Exact::SquaredLength( v ) ) );
	return Clamp( dot / std::sqrt( lengths ) );
}

double Angle( const CVector& a, const CVector& b )
{
	const double angle = std::acos( CosAngle( a, b ) );
	return Exact::Cross( Exact::CVector64( a.X, a.Y ), Exact::CVector64( b.X, b.Y ) ) < 0 ? -angle : angle;
}

CSquaredDistance SquaredDistance( const Twk::CPoint& a, const Twk::CPoint& b )
{
	return Exact::SaturatedSquaredDistance( Exact::SquaredLength( Exact::CVector64( a, b ) ) );
}

namespace Exact {

namespace {

constexpr UInt128 MaxUInt64 = UINT64_MAX;

UInt128 GreatestCommonDivisor( UInt128 a, UInt128 b )
{
	while( b != 0 ) {
		const UInt128 r = a % b;
		a = b;
		b = r;
	}
	return a;
}

} // namespace

CSquaredDistance SaturatedSquaredDistance( UInt128 squaredLength )
{
	return CSquaredDistance( static_cast<uint64_t>( squaredLength > MaxUInt64 ? MaxUInt64 : squaredLength ), 1 );
}

CSquaredDistance SquaredDistanceFromLine( Int128 value, UInt128 lengthSquared )
{
	TWK_ASSERT( lengthSquared != 0 );
	const UInt128 magnitude = Magnitude( value );
	if( magnitude <= MaxUInt64 ) {
		UInt128 numerator = magnitude * magnitude;
		UInt128 denominator = lengthSquared;
		if( numerator > MaxUInt64 || denominator > MaxUInt64 ) {
			const UInt128 divisor = GreatestCommonDivisor( numerator, denominator );
			numerator /= divisor;
			denominator /= divisor;
		}
		if( numerator <= MaxUInt64 && denominator <= MaxUInt64 ) {
			return CSquaredDistance( static_cast<uint64_t>( numerator ), static_cast<uint64_t>( denominator ) );
		}
	}
	// Far beyond image coordinates: the nearest fraction over a power of two.
	const long double m = static_cast<long double>( magnitude );
	const long double quotient = m / static_cast<long double>( lengthSquared ) * m;
	const long double limit = std::ldexp( 1.0L, 64 );
	if( !( quotient < limit ) ) {
		return CSquaredDistance( UINT64_MAX, 1 );
	}
	if( quotient < std::ldexp( 1.0L, -63 ) ) {
		// Below every fraction over 2^63 but not zero: one over the largest
		// denominator not above the inverse (at most 2^64 - 1), which keeps
		// the order with other results.
		const long double inverse = 1.0L / quotient;
		return CSquaredDistance( 1, inverse < limit - 1 ? static_cast<uint64_t>( inverse ) : UINT64_MAX );
	}
	int exponent = 0;
	std::frexp( quotient, &exponent );
	const int shift = Min( 63, 64 - exponent );
	return CSquaredDistance( static_cast<uint64_t>( std::ldexp( quotient, shift ) ), uint64_t{ 1 } << shift );
}

} // namespace Exact

} // namespace Drennix::Geometry
