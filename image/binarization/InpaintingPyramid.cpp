// The inpainting pyramid. Both reductions and both expansions work row by
// row: the height step combines whole rows the way the width step combines
// neighbouring pixels. Expansions blend the new values into the old ones
// through the flag bytes (keep where 255, take the new value where 0).
#include "image/binarization/InpaintingPyramid.h"

#include "image/model/ImageSize.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <emmintrin.h>

namespace Image {

namespace {

// Fills the missing pixels of a gray plane by recursion over ever smaller copies. InpaintStep
// reduces one side to half, calls itself on the half planes for the other side, and on return
// expands the filled half plane into the missing pixels of its own level. A level's values are
// therefore complete before the level above reads them. The flags steer both directions:
// reductions average known pixels and derive the half flags, expansions write only where the flag
// is 0. They have to be exactly 0 or 255, because the vector code uses them as bit masks.
constexpr int LevelRowAlignment = 4;
constexpr uint8_t Known = 255;
constexpr int Lanes = 16;
// A missing row of the height reduction: value 0, not known.
constexpr int MaxLevelWidth = 32512;
alignas( 16 ) const uint8_t ZeroRow[MaxLevelWidth] = {};

inline int Average( int p, int q )
{
	// The added 1 rounds halves up: 10 and 21 give 32 / 2 = 16.
	return ( p + q + 1 ) / 2;
}

// Each pair is averaged over its known pixels first, then the two results are averaged, so the
// outer pair weighs as much as the centre pair however many pixels are known. Flags 255, 0, 255, 0
// with values 10, 0, 21, 0 give pair 21, outer 10 and the value 16.
inline void ReducedPixel( uint8_t& flag, uint8_t& value, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t v0, uint8_t v1, uint8_t v2,
	uint8_t v3 )
{
	// The centre alone decides. The centre pairs of neighbouring reduced pixels cover the line
	// without overlap, so a known pixel anywhere survives into the half plane. The OR of flags 0
	// and 255 is again 0 or 255.
	flag = static_cast<uint8_t>( f1 | f2 );
	// With both centre pixels missing this picks v2 whatever it holds. The flag is 0 then, and
	// InpaintStep has the value overwritten by an expansion before it serves as a source.
	const int pair = f1 != 0 && f2 != 0 ? Average( v1, v2 ) : ( f1 != 0 ? v1 : v2 );
	if( f0 == 0 && f3 == 0 ) {
		value = static_cast<uint8_t>( pair );
		return;
	}
	const int outer = f0 != 0 && f3 != 0 ? Average( v0, v3 ) : ( f0 != 0 ? v0 : v3 );
	value = static_cast<uint8_t>( Average( pair, outer ) );
}

// (3 a + b) >> 2 of 16 bytes, in 16-bit lanes.
inline __m128i Mix( __m128i a, __m128i b )
{
	const __m128i zero = _mm_setzero_si128();
	const auto half = []( __m128i a16, __m128i b16 ) {
		// 3 a + b is at most 1020, which fits a 16-bit lane, and its quarter at most 255, so the
		// pack below never saturates. For example, 100 and 50 give 350 >> 2 = 87.
		return _mm_srli_epi16( _mm_add_epi16( _mm_add_epi16( _mm_slli_epi16( a16, 1 ), a16 ), b16 ), 2 );
	};
	const __m128i low = half( _mm_unpacklo_epi8( a, zero ), _mm_unpacklo_epi8( b, zero ) );
	const __m128i high = half( _mm_unpackhi_epi8( a, zero ), _mm_unpackhi_epi8( b, zero ) );
	return _mm_packus_epi16( low, high );
}

// The old bytes where the flags are 255, the new ones where they are 0.
inline void Blend( uint8_t* target, const uint8_t* flags, __m128i fresh )
{
	// The mask works bit by bit: a flag other than 0 or 255 would mix bits of the old and the new
	// byte. All 16 bytes are stored, the known ones with what they held before.
	const __m128i mask = _mm_loadu_si128( reinterpret_cast<const __m128i*>( flags ) );
	const __m128i old = _mm_loadu_si128( reinterpret_cast<const __m128i*>( target ) );
	_mm_storeu_si128( reinterpret_cast<__m128i*>( target ), _mm_or_si128( _mm_and_si128( mask, old ), _mm_andnot_si128( mask, fresh ) ) );
}

// Missing pixels of a full row from two half rows: (3 a + b) >> 2.
void MixRows( uint8_t* full, const uint8_t* a, const uint8_t* b, const uint8_t* flags, int width )
{
	int x = 0;
	for( ; x + Lanes <= width; x += Lanes ) {
		const __m128i va = _mm_loadu_si128( reinterpret_cast<const __m128i*>( a + x ) );
		const __m128i vb = _mm_loadu_si128( reinterpret_cast<const __m128i*>( b + x ) );
		Blend( full + x, flags + x, Mix( va, vb ) );
	}
	// The last width % 16 pixels go one by one, since a vector step would touch bytes past the
	// width.
	for( ; x < width; x++ ) {
		if( flags[x] == 0 ) {
			full[x] = static_cast<uint8_t>( ( 3 * a[x] + b[x] ) >> 2 );
		}
	}
}

// A new level pair (values, flags) of the size.
struct CLevel {
	Twk::CPtr<IImage> Values;
	Twk::CPtr<IImage> Flags;
};

CLevel MakeLevel( IImageServices* services, int width, int height )
{
	return CLevel{ services->CreateGrayMemoryImage( width, height, 0, LevelRowAlignment ),
		services->CreateGrayMemoryImage( width, height, 0, LevelRowAlignment ) };
}

bool IsSinglePixelKnown( IImage* flags )
{
	const auto reader = GetTypedImageReader<CGrayColor>( flags );
	bool known = false;
	// Called for a 1 x 1 plane, so this pixel is the whole plane.
	UseRow( *reader, 0, [&]( const CGrayColor* row ) { known = row[0] == Known; } );
	return known;
}

// One step of the pyramid: halve the width (or the height), fill the half
// plane with the other step, expand back. A side of 1 hands on to the other
// step; at 1 x 1 the pixel's flag tells whether anything is known.
bool InpaintStep( IImage* values, IImage* flags, IImageServices* services, bool widthStep )
{
	TWK_ASSERT( values != nullptr && flags != nullptr && services != nullptr );
	const Twk::CSize size = ImageSizeOf( values );
	TWK_ASSERT( ImageSizeOf( flags ) == size );
	const int side = widthStep ? size.cx : size.cy;
	const int otherSide = widthStep ? size.cy : size.cx;
	// Halving a side of 1 gives 1 again, so a 1 x 1 plane would recurse without end. Starting with
	// the width, a 5 x 3 plane goes through 3 x 3, 3 x 2, 2 x 2 and 2 x 1 to 1 x 1.
	if( side == 1 ) {
		return otherSide == 1 ? IsSinglePixelKnown( flags ) : InpaintStep( values, flags, services, !widthStep );
	}
	// Rounding up gives the last pixel of an odd side a reduced pixel too: a side of 5 has the
	// centre pairs 0-1, 2-3 and 4-5, with pixel 5 outside and missing.
	const CLevel half = widthStep ? MakeLevel( services, ( size.cx + 1 ) / 2, size.cy ) : MakeLevel( services, size.cx, ( size.cy + 1 ) / 2 );
	( widthStep ? ReduceWidth : ReduceHeight )( values, half.Values.Ptr(), flags, half.Flags.Ptr() );
	// The call fills the missing pixels of half.Values in place, which the expansion below relies
	// on. The result is the same on all levels, since reductions keep a known pixel known; when it
	// is false no level expands and the values stay untouched.
	const bool known = InpaintStep( half.Values.Ptr(), half.Flags.Ptr(), services, !widthStep );
	if( known ) {
		( widthStep ? ExpandWidth : ExpandHeight )( values, half.Values.Ptr(), flags );
	}
	return known;
}

} // namespace

void CalculateReducedPixel( uint8_t& flag, uint8_t& value, const uint8_t flags[4], const uint8_t values[4] )
{
	// Runs the same code as the reductions, so its results match theirs exactly.
	ReducedPixel( flag, value, flags[0], flags[1], flags[2], flags[3], values[0], values[1], values[2], values[3] );
}

bool InpaintByHalvingWidth( IImage* values, IImage* flags, IImageServices* services )
{
	return InpaintStep( values, flags, services, true );
}

bool InpaintByHalvingHeight( IImage* values, IImage* flags, IImageServices* services )
{
	return InpaintStep( values, flags, services, false );
}

void ReduceWidth( IImage* values, IImage* halfValues, IImage* flags, IImage* halfFlags )
{
	const Twk::CSize size = ImageSizeOf( values );
	const int halfWidth = ( size.cx + 1 ) / 2;
	TWK_ASSERT( ImageSizeOf( halfValues ) == Twk::CSize( halfWidth, size.cy ) && ImageSizeOf( halfFlags ) == ImageSizeOf( halfValues ) );
	const auto valueReader = GetTypedImageReader<CGrayColor>( values );
	const auto flagReader = GetTypedImageReader<CGrayColor>( flags );
	const auto valueWriter = GetTypedImageWriter<CGrayColor>( halfValues );
	const auto flagWriter = GetTypedImageWriter<CGrayColor>( halfFlags );
	const int width = size.cx;
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *valueReader, y, [&]( const CGrayColor* v ) {
			UseRow( *flagReader, y, [&]( const CGrayColor* f ) {
				FillRow( *valueWriter, y, [&]( CGrayColor* hv ) {
					FillRow( *flagWriter, y, [&]( CGrayColor* hf ) {
						// Pixels outside the line: missing, value 0.
						const auto flag = [&]( int x ) { return x >= 0 && x < width ? f[x] : uint8_t{ 0 }; };
						const auto value = [&]( int x ) { return x >= 0 && x < width ? v[x] : uint8_t{ 0 }; };
						for( int i = 0; i < halfWidth; i++ ) {
							const int x = 2 * i;
							// All four pixels lie inside the line, so the bounds checks can be
							// skipped. For width 5 that holds only for x = 2; x = 0 lacks its left
							// neighbour and x = 4 its two right ones.
							if( x >= 1 && x + 2 < width ) {
								ReducedPixel( hf[i], hv[i], f[x - 1], f[x], f[x + 1], f[x + 2], v[x - 1], v[x], v[x + 1], v[x + 2] );
							} else {
								ReducedPixel( hf[i], hv[i], flag( x - 1 ), flag( x ), flag( x + 1 ), flag( x + 2 ), value( x - 1 ), value( x ),
									value( x + 1 ), value( x + 2 ) );
							}
						}
					} );
				} );
			} );
		} );
	}
}

void ReduceHeight( IImage* values, IImage* halfValues, IImage* flags, IImage* halfFlags )
{
	const Twk::CSize size = ImageSizeOf( values );
	const int halfHeight = ( size.cy + 1 ) / 2;
	TWK_ASSERT( ImageSizeOf( halfValues ) == Twk::CSize( size.cx, halfHeight ) && ImageSizeOf( halfFlags ) == ImageSizeOf( halfValues ) );
	// ZeroRow is read over the full width of the plane, so a wider plane would read past its end.
	TWK_ASSERT( size.cx <= MaxLevelWidth );
	const auto valueReader = GetTypedImageReader<CGrayColor>( values );
	const auto flagReader = GetTypedImageReader<CGrayColor>( flags );
	const auto valueWriter = GetTypedImageWriter<CGrayColor>( halfValues );
	const auto flagWriter = GetTypedImageWriter<CGrayColor>( halfFlags );
	for( int i = 0; i < halfHeight; i++ ) {
		// Rows 2i - 1 .. 2i + 2, the ones outside the plane read as zero rows.
		const CGrayColor* v[4];
		const CGrayColor* f[4];
		// Rows locked so far, counted apart from k because the rows outside the plane are not
		// locked: for i = 0 the first entry is row 0, reached at k = 1.
		int locked[4];
		int lockedCount = 0;
		const auto release = [&] {
			for( int k = 0; k < lockedCount; k++ ) {
				valueReader->ReleaseLine( locked[k] );
				flagReader->ReleaseLine( locked[k] );
			}
		};
		try {
			for( int k = 0; k < 4; k++ ) {
				// With 3 rows, i = 0 takes rows -1 to 2 and i = 1 rows 1 to 4, where -1, 3 and 4
				// are zero rows.
				const int y = 2 * i - 1 + k;
				if( y >= 0 && y < size.cy ) {
					v[k] = valueReader->GetLine( y );
					try {
						f[k] = flagReader->GetLine( y );
					} catch( ... ) {
						// Row y is not in locked yet, so release would miss this value line.
						valueReader->ReleaseLine( y );
						throw;
					}
					// Recorded only once both lines are held, since release frees the pair.
					locked[lockedCount++] = y;
				} else {
					v[k] = ZeroRow;
					f[k] = ZeroRow;
				}
			}
			FillRow( *valueWriter, i, [&]( CGrayColor* hv ) {
				FillRow( *flagWriter, i, [&]( CGrayColor* hf ) {
					for( int x = 0; x < size.cx; x++ ) {
						ReducedPixel( hf[x], hv[x], f[0][x], f[1][x], f[2][x], f[3][x], v[0][x], v[1][x], v[2][x], v[3][x] );
					}
				} );
			} );
		} catch( ... ) {
			release();
			throw;
		}
		release();
	}
}

void ExpandRowScalar( uint8_t* full, const uint8_t* half, const uint8_t* flags, int pairs )
{
	for( int i = 0; i < pairs; i++ ) {
		const int a = half[i];
		const int b = half[i + 1];
		// Full pixel 2i + 1 lies nearer to half pixel i, and 2i + 2 nearer to i + 1, hence the
		// mirrored weights 3 and 1.
		if( flags[2 * i + 1] == 0 ) {
			full[2 * i + 1] = static_cast<uint8_t>( ( 3 * a + b ) >> 2 );
		}
		if( flags[2 * i + 2] == 0 ) {
			full[2 * i + 2] = static_cast<uint8_t>( ( a + 3 * b ) >> 2 );
		}
	}
}

void ExpandRow( uint8_t* full, const uint8_t* half, const uint8_t* flags, int pairs )
{
	int i = 0;
	// 16 half pixels give the 32 full pixels 2i + 1 .. 2i + 32; the last
	// step reads half[i + 16], at most half[pairs].
	for( ; i + Lanes <= pairs; i += Lanes ) {
		const __m128i a = _mm_loadu_si128( reinterpret_cast<const __m128i*>( half + i ) );
		const __m128i b = _mm_loadu_si128( reinterpret_cast<const __m128i*>( half + i + 1 ) );
		const __m128i odd = Mix( a, b );
		const __m128i even = Mix( b, a );
		// Interleaving puts the bytes in line order: odd[0] goes to 2i + 1, even[0] to 2i + 2,
		// odd[1] to 2i + 3. Both halves together cover 32 pixels.
		Blend( full + 2 * i + 1, flags + 2 * i + 1, _mm_unpacklo_epi8( odd, even ) );
		Blend( full + 2 * i + 1 + Lanes, flags + 2 * i + 1 + Lanes, _mm_unpackhi_epi8( odd, even ) );
	}
	// The remaining pairs, fewer than 16, with all three pointers moved on so that the scalar loop
	// can count from 0.
	ExpandRowScalar( full + 2 * i, half + i, flags + 2 * i, pairs - i );
}

void ExpandWidth( IImage* values, IImage* halfValues, IImage* flags )
{
	const Twk::CSize size = ImageSizeOf( values );
	const int width = size.cx;
	const int halfWidth = ( width + 1 ) / 2;
	TWK_ASSERT( ImageSizeOf( halfValues ) == Twk::CSize( halfWidth, size.cy ) );
	const auto halfReader = GetTypedImageReader<CGrayColor>( halfValues );
	const auto flagReader = GetTypedImageReader<CGrayColor>( flags );
	const auto writer = GetTypedImageWriter<CGrayColor>( values );
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *halfReader, y, [&]( const CGrayColor* half ) {
			UseRow( *flagReader, y, [&]( const CGrayColor* f ) {
				FillRow( *writer, y, [&]( CGrayColor* full ) {
					// Pixel 0 has no half pixel on its left to mix with, so it copies the nearest
					// one.
					if( f[0] == 0 ) {
						full[0] = half[0];
					}
					ExpandRow( full, half, f, halfWidth - 1 );
					// Width 6 has 3 half pixels and 2 pairs, which reach pixels 1 to 4, so pixel 5
					// is left over and copies the last half pixel. With width 5 the pairs already
					// end at the last pixel, 4.
					if( width % 2 == 0 && f[width - 1] == 0 ) {
						full[width - 1] = half[halfWidth - 1];
					}
				} );
			} );
		} );
	}
}

void ExpandHeight( IImage* values, IImage* halfValues, IImage* flags )
{
	const Twk::CSize size = ImageSizeOf( values );
	const int height = size.cy;
	const int halfHeight = ( height + 1 ) / 2;
	TWK_ASSERT( ImageSizeOf( halfValues ) == Twk::CSize( size.cx, halfHeight ) );
	const auto halfReader = GetTypedImageReader<CGrayColor>( halfValues );
	const auto flagReader = GetTypedImageReader<CGrayColor>( flags );
	const auto writer = GetTypedImageWriter<CGrayColor>( values );
	// Full row y from half rows a and b: (3 a + b) >> 2 where missing.
	const auto mix = [&]( int y, const CGrayColor* rowA, const CGrayColor* rowB ) {
		UseRow( *flagReader, y, [&]( const CGrayColor* f ) {
			FillRow( *writer, y, [&]( CGrayColor* full ) { MixRows( full, rowA, rowB, f, size.cx ); } );
		} );
	};
	const auto expand = [&]( int y, int a, int b ) {
		UseRow( *halfReader, a, [&]( const CGrayColor* rowA ) {
			// One row serves as both sources and is used once; (3 a + a) >> 2 is a, so the mix
			// becomes a plain copy.
			if( a == b ) {
				mix( y, rowA, rowA );
				return;
			}
			UseRow( *halfReader, b, [&]( const CGrayColor* rowB ) { mix( y, rowA, rowB ); } );
		} );
	};
	expand( 0, 0, 0 );
	for( int i = 0; i + 1 < halfHeight; i++ ) {
		// The nearer half row comes first, as it gets the weight 3: full row 1 takes row 0 three
		// times and row 1 once, full row 2 the reverse.
		expand( 2 * i + 1, i, i + 1 );
		expand( 2 * i + 2, i + 1, i );
	}
	// An even height leaves the last row without a half row below it: height 4 gets rows 1 and 2
	// from the loop and row 3 here.
	if( height % 2 == 0 ) {
		expand( height - 1, halfHeight - 1, halfHeight - 1 );
	}
}

} // namespace Image
