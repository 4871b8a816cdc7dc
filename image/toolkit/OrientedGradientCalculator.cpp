// The oriented gradient calculator: three source rows locked at a time, the
// columns 1 to width - 2 of the three output rows computed in integers (the
// RGB magnitude's square root aside; gray rows 16 pixels at a time in SSE2,
// to the same values), then the edge columns copied.
#include "image/toolkit/OrientedGradientCalculator.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"
#include "image/toolkit/SobelResponses.h"
#include "image/toolkit/SobelVectors.h"

#include "framework/Errors.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// 127 g / 1020 rounded half away from zero, around 127.
// The largest response of 3 x 3 Sobel sums of bytes.
constexpr int MaxResponse = 1020;

constexpr CGrayColor ComputeSignedLevel( int g )
{
	const int sign = 127 * g >= 1 ? 1 : -1;
	return static_cast<CGrayColor>( std::clamp( 127 + ( 127 * g + 510 * sign ) / 1020, 0, 255 ) );
}

// The levels of every response from -MaxResponse to MaxResponse.
struct CSignedLevels {
	CGrayColor Levels[2 * MaxResponse + 1] = {};
	constexpr CSignedLevels()
	{
		for( int g = -MaxResponse; g <= MaxResponse; g++ ) {
			Levels[g + MaxResponse] = ComputeSignedLevel( g );
		}
	}
};

constexpr CSignedLevels SignedLevels;

inline CGrayColor SignedLevel( int g )
{
	return SignedLevels.Levels[g + MaxResponse];
}

struct COutputRows {
	CGrayColor* Horizontal;
	CGrayColor* Vertical;
	CGrayColor* Magnitude;
};

inline void Store( const COutputRows& out, int x, const CSobelResponse& g, CGrayColor magnitude )
{
	out.Horizontal[x] = SignedLevel( g.Gx );
	out.Vertical[x] = SignedLevel( g.Gy );
	out.Magnitude[x] = magnitude;
}

constexpr int VectorWidth = 16;

// |v| of 16-bit values above -2^15.
inline __m128i Absolute( __m128i v )
{
	return _mm_max_epi16( v, _mm_sub_epi16( _mm_setzero_si128(), v ) );
}

// SignedLevel of 8 responses g (|g| <= 1020): with a = |g|, the quotient
// (127 a + 510) / 1020 is (u + 1 + (u >> 8)) >> 8 of u = 32 a + ((510 - a) >> 2),
// all in 16 bits; 127 plus it for g > 0, 127 minus it otherwise.
inline __m128i SignedLevels8( __m128i g )
{
	const __m128i a = Absolute( g );
	const __m128i u = _mm_add_epi16( _mm_slli_epi16( a, 5 ), _mm_srai_epi16( _mm_sub_epi16( _mm_set1_epi16( 510 ), a ), 2 ) );
	const __m128i q = _mm_srli_epi16( _mm_add_epi16( _mm_add_epi16( u, _mm_set1_epi16( 1 ) ), _mm_srli_epi16( u, 8 ) ), 8 );
	const __m128i positive = _mm_cmpgt_epi16( g, _mm_setzero_si128() );
	const __m128i base = _mm_set1_epi16( 127 );
	return _mm_or_si128( _mm_and_si128( positive, _mm_add_epi16( base, q ) ), _mm_andnot_si128( positive, _mm_sub_epi16( base, q ) ) );
}

struct CResponses8 {
	__m128i Horizontal;
	__m128i Vertical;
	__m128i Magnitude;
};

// The three outputs of 8 pixels from their rows' bytes at x - 1, x and x + 1,
// widened to 16 bits.
inline CResponses8 Responses8( __m128i pl, __m128i pm, __m128i pr, __m128i cl, __m128i cr, __m128i nl, __m128i nm, __m128i nr )
{
	const __m128i gx = _mm_sub_epi16( _mm_add_epi16( _mm_add_epi16( pl, nl ), _mm_slli_epi16( cl, 1 ) ),
		_mm_add_epi16( _mm_add_epi16( pr, nr ), _mm_slli_epi16( cr, 1 ) ) );
	const __m128i gy = _mm_sub_epi16( _mm_add_epi16( _mm_add_epi16( pl, pr ), _mm_slli_epi16( pm, 1 ) ),
		_mm_add_epi16( _mm_add_epi16( nl, nr ), _mm_slli_epi16( nm, 1 ) ) );
	// |g / 4| is |g| >> 2, at most 255.
	const __m128i magnitude = _mm_srli_epi16( _mm_add_epi16( _mm_srli_epi16( Absolute( gx ), 2 ), _mm_srli_epi16( Absolute( gy ), 2 ) ), 1 );
	return { SignedLevels8( gx ), SignedLevels8( gy ), magnitude };
}

// Pixels x to x + 15 (1 <= x, x + 16 < width).
inline void ComputeRow16( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int x, const COutputRows& out )
{
	const auto [low, high] = SobelHalves16( p, c, n, x, Responses8 );
	const auto store = [x]( CGrayColor* row, __m128i a, __m128i b ) {
		_mm_storeu_si128( reinterpret_cast<__m128i*>( row + x ), _mm_packus_epi16( a, b ) );
	};
	store( out.Horizontal, low.Horizontal, high.Horizontal );
	store( out.Vertical, low.Vertical, high.Vertical );
	store( out.Magnitude, low.Magnitude, high.Magnitude );
}

void ComputeRow( const CGrayColor* p, const CGrayColor* c, const CGrayColor* n, int width, const COutputRows& out )
{
	int x = 1;
	for( ; x + VectorWidth < width; x += VectorWidth ) {
		ComputeRow16( p, c, n, x, out );
	}
	for( ; x < width - 1; x++ ) {
		const CSobelResponse g = SobelResponse( p, c, n, x - 1, x, x + 1 );
		const int magnitude = ( std::min( std::abs( g.Gx / 4 ), 255 ) + std::min( std::abs( g.Gy / 4 ), 255 ) ) / 2;
		Store( out, x, g, static_cast<CGrayColor>( magnitude ) );
	}
}

// sqrt (energy) / 8 rounded half away from zero (energy at most 2 * 1020^2,
// so at most 181): the m with (8 m - 4)^2 <= energy < (8 m + 4)^2, from a
// float root corrected in integers.
inline CGrayColor RgbMagnitude( int energy )
{
	int m = static_cast<int>( std::sqrt( static_cast<float>( energy ) ) * 0.125f + 0.5f );
	if( ( 8 * m + 4 ) * ( 8 * m + 4 ) <= energy ) {
		m++;
	} else if( m > 0 && ( 8 * m - 4 ) * ( 8 * m - 4 ) > energy ) {
		m--;
	}
	return static_cast<CGrayColor>( m );
}

void ComputeRow( const CRGBColor* p, const CRGBColor* c, const CRGBColor* n, int width, const COutputRows& out )
{
	for( int x = 1; x < width - 1; x++ ) {
		// Blue, then green, then red on ties: a later channel must be strictly stronger.
		CSobelResponse best = SobelResponse( p, c, n, x - 1, x, x + 1, 0 );
		int bestEnergy = best.Gx * best.Gx + best.Gy * best.Gy;
		for( int channel = 1; channel < 3; channel++ ) {
			const CSobelResponse g = SobelResponse( p, c, n, x - 1, x, x + 1, channel );
			const int energy = g.Gx * g.Gx + g.Gy * g.Gy;
			if( energy > bestEnergy ) {
				best = g;
				bestEnergy = energy;
			}
		}
		Store( out, x, best, RgbMagnitude( bestEnergy ) );
	}
}

void CopyEdges( CGrayColor* row, int width )
{
	row[0] = row[1];
	row[width - 1] = row[width - 2];
}

template<class T>
void CalculateRows( IImage* source, int width, int height, IGrayImageWriter& horizontal, IGrayImageWriter& vertical,
	IGrayImageWriter& magnitude )
{
	CNeighbourRows<T> rows( source, height );
	for( int y = 0; y < height; y++ ) {
		rows.MoveTo( y );
		FillRow( horizontal, y, [&]( CGrayColor* h ) {
			FillRow( vertical, y, [&]( CGrayColor* v ) {
				FillRow( magnitude, y, [&]( CGrayColor* m ) {
					ComputeRow( rows.Above(), rows.Current(), rows.Below(), width, COutputRows{ h, v, m } );
					CopyEdges( h, width );
					CopyEdges( v, width );
					CopyEdges( m, width );
				} );
			} );
		} );
	}
}

} // namespace

void COrientedGradientCalculator::Calculate( IImage* source, IImage* horizontal, IImage* vertical, IImage* magnitude )
{
	if( source == nullptr || ( source->GetColorType() != ICT_Gray && source->GetColorType() != ICT_Color ) ) {
		TWK_INTERNAL_ERROR( "oriented gradients of a source neither gray nor RGB" );
	}
	for( IImage* output : { horizontal, vertical, magnitude } ) {
		if( output == nullptr || output->GetColorType() != ICT_Gray ) {
			TWK_INTERNAL_ERROR( "an oriented gradient output that is missing or not gray" );
		}
	}
	const Twk::CSize sourceSize = ImageSizeOf( source );
	if( sourceSize.cx < 3 || sourceSize.cy < 3 ) {
		TWK_INTERNAL_ERROR( "oriented gradients of a source below 3 x 3" );
	}
	for( IImage* output : { horizontal, vertical, magnitude } ) {
		if( ImageSizeOf( output ) != sourceSize ) {
			TWK_INTERNAL_ERROR( "an oriented gradient output of another size" );
		}
	}
	size = sourceSize;
	const Twk::CPtr<IGrayImageWriter> h = GetTypedImageWriter<CGrayColor>( horizontal );
	const Twk::CPtr<IGrayImageWriter> v = GetTypedImageWriter<CGrayColor>( vertical );
	const Twk::CPtr<IGrayImageWriter> m = GetTypedImageWriter<CGrayColor>( magnitude );
	if( source->GetColorType() == ICT_Gray ) {
		CalculateRows<CGrayColor>( source, size.cx, size.cy, *h, *v, *m );
	} else {
		CalculateRows<CRGBColor>( source, size.cx, size.cy, *h, *v, *m );
	}
}

} // namespace Image
