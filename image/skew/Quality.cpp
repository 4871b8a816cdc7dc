/*
 * Keeps a skew quality as a fraction: values built from a fraction, products included, pass one
 * range check.
 */
#include "image/skew/Quality.h"

namespace Image {

namespace {

constexpr double QualityPrecision = 1e-6;

} // namespace

CQuality::CQuality( const Twk::rational& value ) : fraction( value )
{
	TWK_ASSERT( value.Numerator() >= 0 && value.Numerator() <= value.Denominator() );
}

CQuality CQuality::FromDouble( double value )
{
	return CQuality( Twk::rational::FromDoubleWithPrecision( value, QualityPrecision ) );
}

double CQuality::Value() const
{
	TWK_ASSERT( IsSet() );
	return fraction.ToDouble();
}

CQuality operator*( const CQuality& a, const CQuality& b )
{
	TWK_ASSERT( a.IsSet() && b.IsSet() );
	// The 32-bit parts are widened first, so neither product overflows: 1/2 times 2/3 goes in as 2
	// over 6.
	return CQuality( Twk::rational::Nearest( static_cast<int64_t>( a.fraction.Numerator() ) * b.fraction.Numerator(),
		static_cast<int64_t>( a.fraction.Denominator() ) * b.fraction.Denominator() ) );
}

} // namespace Image
