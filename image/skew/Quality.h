// The quality of the text skew search: a value from 0 to 1 held as an exact
// fraction, or unset. Products and comparisons are exact on the fractions,
// so that the search's choices do not depend on rounding.
#pragma once

#include "framework/Errors.h"
#include "framework/Rational.h"

namespace Image {

class CQuality {
public:
	// Unset.
	CQuality() = default;
	// Internal error outside 0..1.
	explicit CQuality( const Twk::rational& fraction );
	// The fraction within 1e-6 of the value; internal error outside 0..1.
	static CQuality FromDouble( double value );

	bool IsSet() const { return fraction.Numerator() >= 0; }
	// Internal error when unset.
	double Value() const;
	const Twk::rational& Fraction() const { return fraction; }

	// The exact product (the closest 32-bit fraction when it has no exact
	// 32-bit form); both must be set.
	friend CQuality operator*( const CQuality& a, const CQuality& b );
	// Exact, by cross-multiplying in 64 bits.
	friend bool operator==( const CQuality& a, const CQuality& b ) { return ( a.fraction <=> b.fraction ) == 0; }
	friend auto operator<=>( const CQuality& a, const CQuality& b ) { return a.fraction <=> b.fraction; }

private:
	Twk::rational fraction{ -1 };
};

} // namespace Image
