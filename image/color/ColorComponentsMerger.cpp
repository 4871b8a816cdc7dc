// The mergers read each plane through its own gray reader for the length of
// a fetch and write the band's lines in order. Rows are converted with the
// plain formula sixteen pixels a step where the processor has SSSE3; a group
// of pixels sharing a chroma sample whose channels all stay within -1..256
// keeps that result, since the gamut fit and the contrast functions change
// nothing there.
#include "image/color/ColorComponentsMerger.h"

#include "image/color/ChromaGamutFit.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/toolkit/ImageRows.h"

#include <tmmintrin.h>

#include <algorithm>
#include <vector>

namespace Image {

namespace {

using namespace ChromaGamut;

constexpr int BandBytes = 260000;

Twk::CSize PlaneSize( IImage* plane )
{
	TWK_ASSERT( plane != nullptr && plane->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> info = plane->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

uint8_t* Bytes( CRGBColor* pixel )
{
	return reinterpret_cast<uint8_t*>( pixel );
}

// The gray readers of the three planes during one fetch; rows are read and
// released around their use.
class CPlaneReaders {
public:
	CPlaneReaders( IImage* luma, IImage* cb, IImage* cr ) :
		luma( GetTypedImageReader<CGrayColor>( luma ) ),
		cb( GetTypedImageReader<CGrayColor>( cb ) ),
		cr( GetTypedImageReader<CGrayColor>( cr ) )
	{
	}
	IGrayImageReader& Luma() { return *luma; }
	// Chroma row c of both planes handed to use.
	template<class TUse>
	void UseChroma( int c, TUse&& use )
	{
		UseRow( *cb, c, [&]( const CGrayColor* cbRow ) { UseRow( *cr, c, [&]( const CGrayColor* crRow ) { use( cbRow, crRow ); } ); } );
	}

private:
	const Twk::CPtr<IGrayImageReader> luma;
	const Twk::CPtr<IGrayImageReader> cb;
	const Twk::CPtr<IGrayImageReader> cr;
};

// The plain conversion of a row whose pixels have their own chroma bytes;
// with outside, each pixel's byte is 0xFF where a channel left -1..256
// before clamping (the gamut fit would change it), else 0.
void ConvertRowScalar( const CGrayColor* levels, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, uint8_t* outside, int from, int n )
{
	for( int x = from; x < n; x++ ) {
		const int32_t y15 = ( 255 - levels[x] ) * 32768 + 16384;
		const int32_t red = ( y15 + RedTerm( cr[x] ) ) >> 15;
		const int32_t green = ( y15 + GreenTerm( cb[x], cr[x] ) ) >> 15;
		const int32_t blue = ( y15 + BlueTerm( cb[x] ) ) >> 15;
		out[x] = CRGBColor{ Clamp( blue ), Clamp( green ), Clamp( red ) };
		if( outside != nullptr ) {
			const int32_t low = std::min( { red, green, blue } );
			const int32_t high = std::max( { red, green, blue } );
			outside[x] = low < -1 || high > 256 ? 0xFF : 0;
		}
	}
}

// Byte shuffles that interleave sixteen blue, green and red bytes into three
// vectors of pixels: Masks[chunk][channel].
struct CInterleaveMasks {
	alignas( 16 ) uint8_t Masks[3][3][16];
	CInterleaveMasks()
	{
		for( int chunk = 0; chunk < 3; chunk++ ) {
			for( int channel = 0; channel < 3; channel++ ) {
				for( int t = 0; t < 16; t++ ) {
					const int j = 16 * chunk + t;
					Masks[chunk][channel][t] = j % 3 == channel ? static_cast<uint8_t>( j / 3 ) : 0x80;
				}
			}
		}
	}
};
const CInterleaveMasks interleaveMasks;

bool HasSsse3()
{
	static const bool has = __builtin_cpu_supports( "ssse3" );
	return has;
}

// The same sixteen pixels a step in 16-bit lanes: with c = Cr - 128 and
// d = Cb - 128, (32768 Y + 45940 c + 16384) >> 15 = Y + c + ((13172 c +
// 16384) >> 15), which is the rounding high product; blue likewise with
// 25298 = 58066 - 32768; green's two products summed in 32 bits. Answers
// the pixels done.
__attribute__( ( target( "ssse3" ) ) ) int ConvertRowSsse3( const CGrayColor* levels, const uint8_t* cb, const uint8_t* cr, CRGBColor* out,
	uint8_t* outside, int n )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i white = _mm_set1_epi16( 255 );
	const __m128i middle = _mm_set1_epi16( 128 );
	const __m128i redFactor = _mm_set1_epi16( 13172 );
	const __m128i blueFactor = _mm_set1_epi16( 25298 );
	const __m128i greenFactors = _mm_set1_epi32( static_cast<int32_t>( static_cast<uint32_t>( static_cast<uint16_t>( -23401 ) ) |
		( static_cast<uint32_t>( static_cast<uint16_t>( -11275 ) ) << 16 ) ) );
	const __m128i half = _mm_set1_epi32( 16384 );
	const __m128i below = _mm_set1_epi16( -1 );
	const __m128i above = _mm_set1_epi16( 256 );
	const auto& masks = interleaveMasks.Masks;
	int x = 0;
	for( ; x + 16 <= n; x += 16 ) {
		const __m128i g8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( levels + x ) );
		const __m128i cb8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( cb + x ) );
		const __m128i cr8 = _mm_loadu_si128( reinterpret_cast<const __m128i*>( cr + x ) );
		__m128i channels[3][2]; // blue, green, red; low and high eight pixels
		__m128i flags[2];
		for( int h = 0; h < 2; h++ ) {
			const __m128i g = h == 0 ? _mm_unpacklo_epi8( g8, zero ) : _mm_unpackhi_epi8( g8, zero );
			const __m128i c = _mm_sub_epi16( h == 0 ? _mm_unpacklo_epi8( cr8, zero ) : _mm_unpackhi_epi8( cr8, zero ), middle );
			const __m128i d = _mm_sub_epi16( h == 0 ? _mm_unpacklo_epi8( cb8, zero ) : _mm_unpackhi_epi8( cb8, zero ), middle );
			const __m128i y = _mm_sub_epi16( white, g );
			const __m128i red = _mm_add_epi16( _mm_add_epi16( y, c ), _mm_mulhrs_epi16( c, redFactor ) );
			const __m128i blue = _mm_add_epi16( _mm_add_epi16( y, d ), _mm_mulhrs_epi16( d, blueFactor ) );
			const __m128i greenLow = _mm_srai_epi32( _mm_add_epi32( _mm_madd_epi16( _mm_unpacklo_epi16( c, d ), greenFactors ), half ), 15 );
			const __m128i greenHigh = _mm_srai_epi32( _mm_add_epi32( _mm_madd_epi16( _mm_unpackhi_epi16( c, d ), greenFactors ), half ), 15 );
			const __m128i green = _mm_add_epi16( y, _mm_packs_epi32( greenLow, greenHigh ) );
			channels[0][h] = blue;
			channels[1][h] = green;
			channels[2][h] = red;
			__m128i flag = zero;
			for( const __m128i v : { blue, green, red } ) {
				flag = _mm_or_si128( flag, _mm_or_si128( _mm_cmplt_epi16( v, below ), _mm_cmpgt_epi16( v, above ) ) );
			}
			flags[h] = flag;
		}
		const __m128i bytes[3] = { _mm_packus_epi16( channels[0][0], channels[0][1] ), _mm_packus_epi16( channels[1][0], channels[1][1] ),
			_mm_packus_epi16( channels[2][0], channels[2][1] ) };
		uint8_t* target = reinterpret_cast<uint8_t*>( out + x );
		for( int chunk = 0; chunk < 3; chunk++ ) {
			__m128i pixels = zero;
			for( int channel = 0; channel < 3; channel++ ) {
				pixels = _mm_or_si128( pixels,
					_mm_shuffle_epi8( bytes[channel], _mm_load_si128( reinterpret_cast<const __m128i*>( masks[chunk][channel] ) ) ) );
			}
			_mm_storeu_si128( reinterpret_cast<__m128i*>( target + 16 * chunk ), pixels );
		}
		if( outside != nullptr ) {
			_mm_storeu_si128( reinterpret_cast<__m128i*>( outside + x ), _mm_packs_epi16( flags[0], flags[1] ) );
		}
	}
	return x;
}

void ConvertRow( const CGrayColor* levels, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, uint8_t* outside, int n )
{
	const int done = HasSsse3() ? ConvertRowSsse3( levels, cb, cr, out, outside, n ) : 0;
	ConvertRowScalar( levels, cb, cr, out, outside, done, n );
}

// Whether any of count flags from at is set.
bool AnyOutside( const uint8_t* flags, int at, int count )
{
	for( int i = 0; i < count; i++ ) {
		if( flags[at + i] != 0 ) {
			return true;
		}
	}
	return false;
}

void FitSingle( CGrayColor level, uint8_t cb, uint8_t cr, CRGBColor& out )
{
	const uint8_t in[3] = { static_cast<uint8_t>( 255 - level ), cb, cr };
	double scale = 1.0;
	GetChromaScaleToFitGamut( in, Bytes( &out ), scale );
}

// A row's chroma samples repeated over the luma columns they cover.
void SpreadChroma( const uint8_t* samples, int phase, int width, uint8_t* spread )
{
	int x = 0;
	if( phase == 1 ) {
		spread[x++] = samples[0];
	}
	for( int k = phase; x < width; k++ ) {
		spread[x++] = samples[k];
		if( x < width ) {
			spread[x++] = samples[k];
		}
	}
}

} // namespace

int CComponentsMerger::BandHeight( int width )
{
	return std::max( 1, BandBytes / ( 3 * std::max( width, 1 ) ) );
}

CComponentsMergerBase::CComponentsMergerBase( IImage* lumaPlane, IImage* cbPlane, IImage* crPlane, int ( *bandHeightOf )( int width ) ) :
	luma( lumaPlane ), cb( cbPlane ), cr( crPlane )
{
	const Twk::CSize size = PlaneSize( luma.Ptr() );
	chromaSize = PlaneSize( cb.Ptr() );
	TWK_ASSERT( PlaneSize( cr.Ptr() ) == chromaSize );
	width = size.cx;
	height = size.cy;
	bandHeight = bandHeightOf( width );
	resultInfo = GetImageInfoEditor()->CreateImageInfoCopy( luma->GetImageInfo().Ptr(), false, false );
}

CComponentsMerger::CComponentsMerger( IImage* lumaPlane, IImage* cbPlane, IImage* crPlane ) :
	CComponentsMergerBase( lumaPlane, cbPlane, crPlane, &BandHeight )
{
	TWK_ASSERT( chromaSize == Twk::CSize( width, height ) );
}

void CComponentsMerger::Fetch( int y, IRGBImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < height && writer != nullptr );
	const int first = y / bandHeight * bandHeight;
	const int last = std::min( first + bandHeight, height );
	CPlaneReaders readers( luma.Ptr(), cb.Ptr(), cr.Ptr() );
	for( int r = first; r < last; r++ ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* levels ) {
			readers.UseChroma( r, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
				FillRow( *writer, r, [&]( CRGBColor* out ) { ConvertRow( levels, cbRow, crRow, out, nullptr, width ); } );
			} );
		} );
	}
}

int CDownsampledComponentsMerger::BandHeight( int width )
{
	const int band = CComponentsMerger::BandHeight( width );
	return band + ( band & 1 );
}

CDownsampledComponentsMerger::CDownsampledComponentsMerger( IImage* lumaPlane, IImage* cbPlane, IImage* crPlane, bool horizontal,
	bool vertical ) :
	CComponentsMergerBase( lumaPlane, cbPlane, crPlane, &BandHeight ), horizontalPhase( horizontal ? 1 : 0 ), verticalPhase( vertical ? 1 : 0 )
{
	TWK_ASSERT( chromaSize.cx == ChromaSize( width, horizontalPhase ) && chromaSize.cy == ChromaSize( height, verticalPhase ) );
}

void CDownsampledComponentsMerger::Fetch( int y, IRGBImageWriter* writer )
{
	TWK_ASSERT( y >= 0 && y < height && writer != nullptr );
	const int p = horizontalPhase;
	const int q = verticalPhase;
	const int pairs = ( width - p ) / 2;
	const bool oddEnd = ( width - p ) % 2 != 0;
	CPlaneReaders readers( luma.Ptr(), cb.Ptr(), cr.Ptr() );
	// Every pixel converted plainly with its sample's chroma first; the
	// groups with a pixel that leaves the gamut are done again together.
	std::vector<uint8_t> work( 4 * static_cast<size_t>( width ) );
	uint8_t* spreadCb = work.data();
	uint8_t* spreadCr = spreadCb + width;
	uint8_t* upperOutside = spreadCr + width;
	uint8_t* lowerOutside = upperOutside + width;

	// A line whose chroma row serves it alone.
	const auto singleLine = [&]( int r, int c ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* levels ) {
			readers.UseChroma( c, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
				SpreadChroma( cbRow, p, width, spreadCb );
				SpreadChroma( crRow, p, width, spreadCr );
				FillRow( *writer, r, [&]( CRGBColor* out ) {
					ConvertRow( levels, spreadCb, spreadCr, out, upperOutside, width );
					if( p == 1 && upperOutside[0] != 0 ) {
						FitSingle( levels[0], cbRow[0], crRow[0], out[0] );
					}
					for( int k = 0; k < pairs; k++ ) {
						const int x = p + 2 * k;
						if( AnyOutside( upperOutside, x, 2 ) ) {
							MakeContrastColors( levels[x], levels[x + 1], cbRow[p + k], crRow[p + k], Bytes( &out[x] ), Bytes( &out[x + 1] ) );
						}
					}
					if( oddEnd && upperOutside[width - 1] != 0 ) {
						FitSingle( levels[width - 1], cbRow[p + pairs], crRow[p + pairs], out[width - 1] );
					}
				} );
			} );
		} );
	};
	// Lines r and r + 1 sharing chroma row c.
	const auto linePair = [&]( int r, int c ) {
		UseRow( readers.Luma(), r, [&]( const CGrayColor* upper ) {
			UseRow( readers.Luma(), r + 1, [&]( const CGrayColor* lower ) {
				readers.UseChroma( c, [&]( const CGrayColor* cbRow, const CGrayColor* crRow ) {
					SpreadChroma( cbRow, p, width, spreadCb );
					SpreadChroma( crRow, p, width, spreadCr );
					FillRow( *writer, r, [&]( CRGBColor* top ) {
						FillRow( *writer, r + 1, [&]( CRGBColor* bottom ) {
							ConvertRow( upper, spreadCb, spreadCr, top, upperOutside, width );
							ConvertRow( lower, spreadCb, spreadCr, bottom, lowerOutside, width );
							const auto outside = [&]( int x, int count ) {
								return AnyOutside( upperOutside, x, count ) || AnyOutside( lowerOutside, x, count );
							};
							if( p == 1 && outside( 0, 1 ) ) {
								MakeContrastColors( upper[0], lower[0], cbRow[0], crRow[0], Bytes( &top[0] ), Bytes( &bottom[0] ) );
							}
							for( int k = 0; k < pairs; k++ ) {
								const int x = p + 2 * k;
								if( outside( x, 2 ) ) {
									MakeContrastColorsEx( upper[x], upper[x + 1], lower[x], lower[x + 1], cbRow[p + k], crRow[p + k], Bytes( &top[x] ),
										Bytes( &top[x + 1] ), Bytes( &bottom[x] ), Bytes( &bottom[x + 1] ) );
								}
							}
							if( oddEnd && outside( width - 1, 1 ) ) {
								const int x = width - 1;
								MakeContrastColors( upper[x], lower[x], cbRow[p + pairs], crRow[p + pairs], Bytes( &top[x] ), Bytes( &bottom[x] ) );
							}
						} );
					} );
				} );
			} );
		} );
	};

	if( y == 0 && q == 1 ) {
		singleLine( 0, 0 );
		return;
	}
	if( y == height - 1 && ( y - q ) % 2 == 0 ) {
		singleLine( y, q + ( y - q ) / 2 );
		return;
	}
	const int first = q + ( y - q ) / bandHeight * bandHeight;
	const int end = std::min( first + bandHeight, q + ( height - q ) / 2 * 2 );
	for( int r = first; r < end; r += 2 ) {
		linePair( r, q + ( r - q ) / 2 );
	}
}

} // namespace Image
