// Quarter turns and the transposition of gray and RGB rasters, in tiles: a
// band of at most 256 source lines is locked, and for each block of at most
// 256 of its columns the result lines that receive the block are locked,
// written and released. Gray pixels move in 8 x 8 SSE2 transposes, colour
// pixels in 4 x 4 SSSE3 ones where the processor has them.
#include "image/transform/Rotate90DegreesRaster.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"

#include "core/drennix/ProcessorFeatures.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined( __SSE2__ )
#include <immintrin.h>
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

// One tile: source lines src[0..rows) from column x0, nc columns, into the
// result lines dst[0..nc) (dst[j] receives source column x0 + j) from result
// column first. Forward, source line i goes to column first + i; reversed, to
// first + rows - 1 - i. Each result line is written in blocks along the tile
// while the source bytes of the block's columns stay cached. Full blocks go
// to Block (side Side), the rest pixel by pixel.
// The count x columns block at source line i, column x, pixel by pixel.
template<class T, bool Reversed>
inline void CopyBlockByPixels( const T* const* src, int count, int x, T* const* dst, int columns, int column )
{
	for( int j = 0; j < columns; j++ ) {
		T* out = dst[j] + column;
		for( int k = 0; k < count; k++ ) {
			out[k] = src[Reversed ? count - 1 - k : k][x + j];
		}
	}
}

template<class T, bool Reversed, int Side, class TBlock>
inline void CopyTile( const T* const* src, int rows, int x0, T* const* dst, int nc, int first, TBlock&& block )
{
	const int lastBlock = ( rows - 1 ) / Side * Side;
	for( int j = 0; j < nc; j += Side ) {
		const int columns = std::min( Side, nc - j );
		// The blocks in the order of their result columns.
		for( int b = 0; b <= lastBlock; b += Side ) {
			const int i = Reversed ? lastBlock - b : b;
			const int count = std::min( Side, rows - i );
			// Lines i .. i + count - 1 land in columns from here up.
			const int column = Reversed ? first + ( rows - i - count ) : first + i;
			if( count < Side || columns < Side || !block( src + i, x0 + j, dst + j, column ) ) {
				CopyBlockByPixels<T, Reversed>( src + i, count, x0 + j, dst + j, columns, column );
			}
		}
	}
}

#if defined( __SSE2__ )
// The 8 x 8 gray block.
template<bool Reversed>
inline void TransposeGray8x8( const CGrayColor* const* src, int x0, CGrayColor* const* dst, int c0 )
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
			// Reversed, source line i lands at byte 7 - i.
			const uint64_t word = Reversed ? __builtin_bswap64( pair[h] ) : pair[h];
			std::memcpy( dst[2 * k + h] + c0, &word, sizeof( word ) );
		}
	}
}

// The 4 x 4 colour block with SSSE3: each line's four pixels spread to
// 32-bit lanes, a 4 x 4 lane transpose, each column packed back to 12 bytes.
// Only the 12 bytes of each line are read and written.
template<bool Reversed>
__attribute__( ( target( "ssse3" ), always_inline ) ) inline void TransposeRgb4x4( const CRGBColor* const* src, int x0, CRGBColor* const* dst,
	int c0 )
{
	const __m128i spread = _mm_setr_epi8( 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1 );
	const __m128i pack = Reversed ? _mm_setr_epi8( 12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1 )
								  : _mm_setr_epi8( 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1 );
	const auto load = [&]( int i ) __attribute__( ( target( "ssse3" ), always_inline ) ) {
		const auto* bytes = reinterpret_cast<const uint8_t*>( src[i] + x0 );
		uint32_t tail;
		std::memcpy( &tail, bytes + 8, sizeof( tail ) );
		const __m128i line =
			_mm_unpacklo_epi64( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( bytes ) ), _mm_cvtsi32_si128( static_cast<int>( tail ) ) );
		return _mm_shuffle_epi8( line, spread );
	};
	const __m128i l0 = load( 0 );
	const __m128i l1 = load( 1 );
	const __m128i l2 = load( 2 );
	const __m128i l3 = load( 3 );
	const __m128i t0 = _mm_unpacklo_epi32( l0, l1 );
	const __m128i t1 = _mm_unpackhi_epi32( l0, l1 );
	const __m128i t2 = _mm_unpacklo_epi32( l2, l3 );
	const __m128i t3 = _mm_unpackhi_epi32( l2, l3 );
	const __m128i columns[4] = { _mm_unpacklo_epi64( t0, t2 ), _mm_unpackhi_epi64( t0, t2 ), _mm_unpacklo_epi64( t1, t3 ),
		_mm_unpackhi_epi64( t1, t3 ) };
	for( int j = 0; j < 4; j++ ) {
		const __m128i packed = _mm_shuffle_epi8( columns[j], pack );
		auto* out = reinterpret_cast<uint8_t*>( dst[j] + c0 );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out ), packed );
		const uint32_t tail = static_cast<uint32_t>( _mm_cvtsi128_si32( _mm_srli_si128( packed, 8 ) ) );
		std::memcpy( out + 8, &tail, sizeof( tail ) );
	}
}

// A colour tile with the SSSE3 blocks (the tile loop compiled for SSSE3 so
// that the blocks inline).
template<bool Reversed>
__attribute__( ( target( "ssse3" ) ) ) void CopyRgbTileSsse3( const CRGBColor* const* src, int rows, int x0, CRGBColor* const* dst, int nc,
	int first )
{
	constexpr int Side = 4;
	const int lastBlock = ( rows - 1 ) / Side * Side;
	for( int j = 0; j < nc; j += Side ) {
		const int columns = std::min( Side, nc - j );
		for( int b = 0; b <= lastBlock; b += Side ) {
			const int i = Reversed ? lastBlock - b : b;
			const int count = std::min( Side, rows - i );
			const int column = Reversed ? first + ( rows - i - count ) : first + i;
			if( count == Side && columns == Side ) {
				TransposeRgb4x4<Reversed>( src + i, x0 + j, dst + j, column );
			} else {
				CopyBlockByPixels<CRGBColor, Reversed>( src + i, count, x0 + j, dst + j, columns, column );
			}
		}
	}
}

bool HasSsse3()
{
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_SSSE3 ) != 0;
	return has;
}
#endif

template<class T, bool Reversed>
void CopyTileOf( const T* const* src, int rows, int x0, T* const* dst, int nc, int first )
{
#if defined( __SSE2__ )
	if constexpr( std::is_same_v<T, CGrayColor> ) {
		CopyTile<T, Reversed, 8>( src, rows, x0, dst, nc, first, []( const T* const* s, int x, T* const* d, int c ) {
			TransposeGray8x8<Reversed>( s, x, d, c );
			return true;
		} );
		return;
	} else {
		if( HasSsse3() ) {
			CopyRgbTileSsse3<Reversed>( src, rows, x0, dst, nc, first );
			return;
		}
	}
#endif
	CopyTile<T, Reversed, 8>( src, rows, x0, dst, nc, first, []( const T* const*, int, T* const*, int ) { return false; } );
}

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
			CopyTileOf<T, reversed>( sourceLines.data(), nr, c0, resultLines.data(), nc, first );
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
