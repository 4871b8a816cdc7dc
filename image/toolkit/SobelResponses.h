// The Sobel responses of a pixel from its 3 x 3 neighbourhood, as the gradient
// image and the oriented gradients take them: Gx left minus right, Gy top
// minus bottom, each -1020 to 1020.
#pragma once

#include "image/module/RleStroke.h"

namespace Image {

struct CSobelResponse {
	int Gx;
	int Gy;
};

// Column x of the rows above (p), at (c) and below (n), with the columns xl
// and xr beside it; channel picks blue (0), green (1) or red (2) of RGB rows.
inline CSobelResponse SobelResponse( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int xl, int x, int xr, int = 0 )
{
	return CSobelResponse{ ( p[xl] + 2 * c[xl] + n[xl] ) - ( p[xr] + 2 * c[xr] + n[xr] ), ( p[xl] + 2 * p[x] + p[xr] ) - ( n[xl] + 2 * n[x] + n[xr] ) };
}

inline CSobelResponse SobelResponse( const CRGBColor* p, const CRGBColor* c, const CRGBColor* n, int xl, int x, int xr, int channel )
{
	const auto at = [channel]( const CRGBColor* row, int i ) { return static_cast<int>( reinterpret_cast<const uint8_t*>( row )[3 * i + channel] ); };
	return CSobelResponse{ ( at( p, xl ) + 2 * at( c, xl ) + at( n, xl ) ) - ( at( p, xr ) + 2 * at( c, xr ) + at( n, xr ) ),
		( at( p, xl ) + 2 * at( p, x ) + at( p, xr ) ) - ( at( n, xl ) + 2 * at( n, x ) + at( n, xr ) ) };
}

} // namespace Image
