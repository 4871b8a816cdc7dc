// Quarter turns and the transposition of gray and RGB rasters, in tiles: a
// band of at most 256 source lines is locked, and for each block of at most
// 256 of its columns the result lines that receive the block are locked,
// written and released. Gray blocks move in 8 x 8 transposes.
#include "image/transform/Rotate90DegreesRaster.h"

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined( __SSE2__ )
#include <emmintrin.h>
#endif

namespace Image {

namespace {

constexpr int TileSide = 256;

// Where source pixel (x, y) of a W x H source goes: transposition to (y, x);
// clockwise to (H - 1 - y, x); counter-clockwise to (y, W - 1 - x).
enum class TTurn { Transpose, Clockwise, CounterClockwise };

// Result column of source line y and result line of source column x.
template<TTurn Turn>
struct CTurnMap {
	int Width;
	int Height;
	int Column( int y ) const { return Turn == TTurn::Clockwise ? Height - 1 - y : y; }
	int Line( int x ) const { return Turn == TTurn::CounterClockwise ? Width - 1 - x : x; }
};

// Writes the transposed n x n block (n <= 8) of source lines src[0..n) at
// column x0 into the result lines dst[0..n) (dst[j] receives source column
// x0 + j) at result column c0, the source lines in increasing (forward) or
// decreasing (reversed) columns.
template<class T>
void TransposeSmallBlock( const T* const* src, int rows, int x0, T* const* dst, int columns, int c0, bool reversed )
{
	for( int j = 0; j < columns; j++ ) {
		T* out = dst[j] + c0;
		if( reversed ) {
			for( int i = 0; i < rows; i++ ) {
				out[rows - 1 - i] = src[i][x0 + j];
			}
		} else {
			for( int i = 0; i < rows; i++ ) {
				out[i] = src[i][x0 + j];
			}
		}
	}
}

#if defined( __SSE2__ )
// The full 8 x 8 gray block.
inline void TransposeGray8x8( const CGrayColor* const* src, int x0, CGrayColor* const* dst, int c0, bool reversed )
{
	const auto load = [&]( int i ) { return _mm_loadl_epi64( reinterpret_cast<const __m128i*>( src[i] + x0 ) ); };
	const __m128i t0 = _mm_unpacklo_epi8( load( 0 ), load( 1 ) );
	const __m128i t1 = _mm_unpacklo_epi8( load( 2 ), load( 3 ) );
	const __m128i t2 = _mm_unpacklo_epi8( load( 4 ), load( 5 ) );
	const __m128i t3 = _mm_unpacklo_epi8( load( 6 ), load( 7 ) );
	const __m128i u0 = _mm_unpacklo_epi16( t0, t1 );
	const __m128i u1 = _mm_unpackhi_epi16( t0, t1 );
	const __m128i u2 = _mm_unpacklo_epi16( t2, t3 );
	const __m128i u3 = _mm_unpackhi_epi16( t2, t3 );
	const __m128i columns[4] = { _mm_unpacklo_epi32( u0, u2 ), _mm_unpackhi_epi32( u0, u2 ), _mm_unpacklo_epi32( u1, u3 ),
		_mm_unpackhi_epi32( u1, u3 ) };
	for( int k = 0; k < 4; k++ ) {
		uint64_t pair[2];
		_mm_storeu_si128( reinterpret_cast<__m128i*>( pair ), columns[k] );
		for( int h = 0; h < 2; h++ ) {
			const uint64_t word = reversed ? __builtin_bswap64( pair[h] ) : pair[h];
			std::memcpy( dst[2 * k + h] + c0, &word, sizeof( word ) );
		}
	}
}
#endif

template<class T, TTurn Turn>
void CopyTurned( IImage* source, IImage* result, int width, int height )
{
	const CTurnMap<Turn> map{ width, height };
	const Twk::CPtr<typename CLineTraits<T>::TReader> reader = GetTypedImageReader<T>( source );
	const Twk::CPtr<typename CLineTraits<T>::TWriter> writer = GetTypedImageWriter<T>( result );
	constexpr bool reversed = Turn == TTurn::Clockwise;
	std::vector<const T*> sourceLines( TileSide );
	std::vector<T*> resultLines( TileSide );
	for( int r0 = 0; r0 < height; r0 += TileSide ) {
		const int nr = std::min( TileSide, height - r0 );
		for( int i = 0; i < nr; i++ ) {
			sourceLines[i] = reader->GetLine( r0 + i );
		}
		// Result columns of the band: [first, first + nr).
		const int first = reversed ? map.Column( r0 + nr - 1 ) : r0;
		for( int c0 = 0; c0 < width; c0 += TileSide ) {
			const int nc = std::min( TileSide, width - c0 );
			for( int j = 0; j < nc; j++ ) {
				resultLines[j] = writer->GetLineBuffer( map.Line( c0 + j ) );
			}
			for( int i = 0; i < nr; i += 8 ) {
				const int rows = std::min( 8, nr - i );
				// Source lines r0 + i .. r0 + i + rows - 1 land in result
				// columns that run up (forward) or down (reversed).
				const int column = reversed ? first + ( nr - i - rows ) : first + i;
				for( int j = 0; j < nc; j += 8 ) {
					const int columns = std::min( 8, nc - j );
#if defined( __SSE2__ )
					if constexpr( std::is_same_v<T, CGrayColor> ) {
						if( rows == 8 && columns == 8 ) {
							TransposeGray8x8( sourceLines.data() + i, c0 + j, resultLines.data() + j, column, reversed );
							continue;
						}
					}
#endif
					TransposeSmallBlock<T>( sourceLines.data() + i, rows, c0 + j, resultLines.data() + j, columns, column, reversed );
				}
			}
			for( int j = 0; j < nc; j++ ) {
				writer->ReleaseLine( map.Line( c0 + j ) );
			}
		}
		for( int i = 0; i < nr; i++ ) {
			reader->ReleaseLine( r0 + i );
		}
	}
}

template<class T, TTurn Turn>
Twk::CPtr<IImage> MakeTurned( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	TWK_ASSERT( source->GetColorType() == CLineTraits<T>::ColorType );
	const Twk::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
	const int width = sourceInfo->GetWidth();
	const int height = sourceInfo->GetHeight();
	// Size and resolutions exchanged; metadata and properties shared.
	const Twk::CPtr<IImageInfoEditor> editor = GetImageInfoEditor();
	const Twk::CPtr<IImageInfo> info = editor->CreateImageInfoCopy( sourceInfo.Ptr(), false, false );
	editor->SetSize( info.Ptr(), height, width );
	editor->SetResolution( info.Ptr(), sourceInfo->GetVerticalResolution(), sourceInfo->GetHorizontalResolution() );
	const Twk::CPtr<IImage> result = CreateMemoryImageFromInfo( info.Ptr(), CLineTraits<T>::ColorType, 4 );
	CopyTurned<T, Turn>( source, result.Ptr(), width, height );
	return result;
}

} // namespace

Twk::CPtr<IImage> RotateGrayClockwise( IImage* source )
{
	return MakeTurned<CGrayColor, TTurn::Clockwise>( source );
}

Twk::CPtr<IImage> RotateRGBClockwise( IImage* source )
{
	return MakeTurned<CRGBColor, TTurn::Clockwise>( source );
}

Twk::CPtr<IImage> RotateGrayCounterClockwise( IImage* source )
{
	return MakeTurned<CGrayColor, TTurn::CounterClockwise>( source );
}

Twk::CPtr<IImage> RotateRGBCounterClockwise( IImage* source )
{
	return MakeTurned<CRGBColor, TTurn::CounterClockwise>( source );
}

Twk::CPtr<IImage> TransposeRaster( IImage* source )
{
	TWK_ASSERT( source != nullptr );
	switch( source->GetColorType() ) {
		case ICT_Gray:
			return MakeTurned<CGrayColor, TTurn::Transpose>( source );
		case ICT_Color:
			return MakeTurned<CRGBColor, TTurn::Transpose>( source );
		default:
			TWK_INTERNAL_ERROR( "a gray or RGB image is transposed" );
	}
}

} // namespace Image
