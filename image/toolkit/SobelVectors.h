// The 3 x 3 neighbourhoods of 16 gray pixels in SSE2 registers: the rows'
// bytes at x - 1, x and x + 1 widened to 16-bit lanes, low and high 8
// pixels apart. The gradient image and the oriented gradients compute their
// Sobel sums on them.
#pragma once

#include "image/module/RleStroke.h"

#include <emmintrin.h>

#include <utility>

namespace Image {

// kernel (pl, pm, pr, cl, cr, nl, nm, nr) of pixels x to x + 7 and of x + 8
// to x + 15 (1 <= x, x + 16 < width), p, c and n the rows above, at and below.
template<class TKernel>
inline auto SobelHalves16( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int x, TKernel&& kernel )
{
	const __m128i zero = _mm_setzero_si128();
	const auto load = []( const CGrayColor* at ) { return _mm_loadu_si128( reinterpret_cast<const __m128i*>( at ) ); };
	const __m128i p0 = load( p + x - 1 ), p1 = load( p + x ), p2 = load( p + x + 1 );
	const __m128i c0 = load( c + x - 1 ), c2 = load( c + x + 1 );
	const __m128i n0 = load( n + x - 1 ), n1 = load( n + x ), n2 = load( n + x + 1 );
	const auto lo = [zero]( __m128i v ) { return _mm_unpacklo_epi8( v, zero ); };
	const auto hi = [zero]( __m128i v ) { return _mm_unpackhi_epi8( v, zero ); };
	return std::pair( kernel( lo( p0 ), lo( p1 ), lo( p2 ), lo( c0 ), lo( c2 ), lo( n0 ), lo( n1 ), lo( n2 ) ),
		kernel( hi( p0 ), hi( p1 ), hi( p2 ), hi( c0 ), hi( c2 ), hi( n0 ), hi( n1 ), hi( n2 ) ) );
}

} // namespace Image
