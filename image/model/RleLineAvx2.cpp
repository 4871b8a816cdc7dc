// The merge kernels with 256-bit vectors: the scheme of the 512-bit kernels
// (a segment of both lines as one bitonic sequence across registers, a
// merging network, sinks with prefix maxima) on eight keys a register, with
// lane masks as vectors and compression by table.
#include "image/model/RleLineKernels.h"

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>

#define RLE_AVX2 __attribute__( ( target( "avx2,bmi,bmi2,popcnt" ) ) )

namespace Image::RleKernels::Avx2 {

namespace {

constexpr int SegmentRegisters = 8;
constexpr int LanesPerRegister = 8;

// FromLane( c ): lanes >= c of 8 all ones, read from a window over Window
// for c in [-MaskBias, MaskBias].
constexpr int MaskBias = 72;
struct CTables {
	int32_t Window[2 * MaskBias + 16];
	// The lanes set in an 8-bit mask, in order, as byte indexes of 32-bit lanes...
	uint64_t Lanes[256];
	// ... and as byte shuffles of 16-bit lanes.
	uint8_t Shuffle16[256][16];
	constexpr CTables() : Window(), Lanes(), Shuffle16()
	{
		for( int k = 0; k < 2 * MaskBias + 16; k++ ) {
			Window[k] = k >= MaskBias + 8 ? -1 : 0;
		}
		for( int m = 0; m < 256; m++ ) {
			uint64_t lanes = 0;
			int n = 0;
			for( int i = 0; i < 8; i++ ) {
				if( ( m >> i & 1 ) != 0 ) {
					lanes |= static_cast<uint64_t>( i ) << ( 8 * n );
					Shuffle16[m][2 * n] = static_cast<uint8_t>( 2 * i );
					Shuffle16[m][2 * n + 1] = static_cast<uint8_t>( 2 * i + 1 );
					n++;
				}
			}
			for( int i = n; i < 8; i++ ) {
				Shuffle16[m][2 * i] = 0x80;
				Shuffle16[m][2 * i + 1] = 0x80;
			}
			Lanes[m] = lanes;
		}
	}
};
constexpr CTables Tables;

RLE_AVX2 inline __m256i FromLane( int c )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( Tables.Window + MaskBias + 8 - c ) );
}

RLE_AVX2 inline __m256i Reverse32( __m256i v )
{
	return _mm256_permutevar8x32_epi32( v, _mm256_setr_epi32( 7, 6, 5, 4, 3, 2, 1, 0 ) );
}

RLE_AVX2 inline __m256i Reverse16( __m256i v )
{
	const __m256i inLane = _mm256_shuffle_epi8(
		v, _mm256_setr_epi8( 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1 ) );
	return _mm256_permute4x64_epi64( inLane, _MM_SHUFFLE( 1, 0, 3, 2 ) );
}

RLE_AVX2 inline __m256i SwapHalves( __m256i v )
{
	return _mm256_shuffle_epi8(
		v, _mm256_setr_epi8( 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13 ) );
}

// One half cleaner step inside a register: the lanes of Upper (an 8-bit
// blend of 32-bit lanes, or of 16-bit lanes with Halves) take the larger value.
template<bool Halves, int Upper>
RLE_AVX2 inline __m256i Exchange( __m256i v, __m256i partner )
{
	const __m256i low = Halves ? _mm256_min_epu16( v, partner ) : _mm256_min_epu32( v, partner );
	const __m256i high = Halves ? _mm256_max_epu16( v, partner ) : _mm256_max_epu32( v, partner );
	return _mm256_blend_epi32( low, high, Upper );
}

// Sorts a bitonic register of 8 keys (distances 4, 2, 1), or with Halves of
// 16 boundary values (distances 8, 4, 2, 1).
template<bool Halves>
RLE_AVX2 inline __m256i SortBitonic( __m256i v )
{
	if( Halves ) {
		v = Exchange<true, 0xF0>( v, _mm256_permute4x64_epi64( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
		v = Exchange<true, 0xCC>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
		v = Exchange<true, 0xAA>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 2, 3, 0, 1 ) ) );
		const __m256i p = SwapHalves( v );
		return _mm256_blend_epi16( _mm256_min_epu16( v, p ), _mm256_max_epu16( v, p ), 0xAA );
	}
	v = Exchange<false, 0xF0>( v, _mm256_permute4x64_epi64( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	v = Exchange<false, 0xCC>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	return Exchange<false, 0xAA>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 2, 3, 0, 1 ) ) );
}

template<int R>
constexpr int NetworkRegisters = R <= 1 ? 1 : R <= 2 ? 2 : R <= 4 ? 4 : 8;

template<int R, bool Boundaries>
RLE_AVX2 inline void MergeRegisters( __m256i* v )
{
	_Pragma( "GCC unroll 8" ) for( int d = NetworkRegisters<R> / 2; d >= 1; d /= 2 )
	{
		_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
		{
			if( ( r & d ) == 0 && r + d < R ) {
				const __m256i low = Boundaries ? _mm256_min_epu16( v[r], v[r + d] ) : _mm256_min_epu32( v[r], v[r + d] );
				v[r + d] = Boundaries ? _mm256_max_epu16( v[r], v[r + d] ) : _mm256_max_epu32( v[r], v[r + d] );
				v[r] = low;
			}
		}
	}
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		v[r] = SortBitonic<Boundaries>( v[r] );
	}
}

// Stroke words of b reversed, then of a, then padding (all ones), eight a
// register; Keys turns them into keys (or leaves them as boundary pairs).
template<int R, bool Boundaries>
RLE_AVX2 inline void LoadStrokes( const CRleStroke* a, int na, const CRleStroke* b, int nb, uint32_t bTag, __m256i* v )
{
	const __m256i tag = _mm256_set1_epi32( static_cast<int>( bTag ) );
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		const int s = nb - 8 * r;
		const __m256i bLanes = FromLane( 8 - s );
		const __m256i aLanes = _mm256_andnot_si256( FromLane( s + na ), FromLane( s ) );
		const __m256i bWords = _mm256_or_si256( _mm256_maskload_epi32( reinterpret_cast<const int*>( b + ( s - 8 ) ), bLanes ), ~bLanes );
		const __m256i aWords = _mm256_or_si256( _mm256_maskload_epi32( reinterpret_cast<const int*>( a - s ), aLanes ), ~aLanes );
		if( Boundaries ) {
			v[r] = _mm256_min_epu16( aWords, Reverse16( bWords ) );
		} else {
			v[r] = _mm256_min_epu32( SwapHalves( aWords ), Reverse32( _mm256_or_si256( SwapHalves( bWords ), tag ) ) );
		}
	}
}

template<bool Halves>
RLE_AVX2 inline __m256i Max( __m256i x, __m256i y )
{
	return Halves ? _mm256_max_epu16( x, y ) : _mm256_max_epu32( x, y );
}

template<bool Halves>
RLE_AVX2 inline __m256i RunningMax( __m256i v )
{
	v = Max<Halves>( v, _mm256_slli_si256( v, 4 ) );
	v = Max<Halves>( v, _mm256_slli_si256( v, 8 ) );
	return Max<Halves>( v, _mm256_permutevar8x32_epi32( v, _mm256_setr_epi32( 0, 0, 0, 0, 3, 3, 3, 3 ) ) );
}

RLE_AVX2 inline __m256i LastLane( __m256i v )
{
	return _mm256_permutevar8x32_epi32( v, _mm256_set1_epi32( 7 ) );
}

RLE_AVX2 inline unsigned MaskBits( __m256i v )
{
	return static_cast<unsigned>( _mm256_movemask_ps( _mm256_castsi256_ps( v ) ) );
}

// Writes the kept lanes at output, packed, and answers their number. Where
// all eight lanes fit below room they are stored whole (past the kept ones),
// else no word past the kept ones is written: masked stores are slow.
RLE_AVX2 inline int StoreKept( void* output, const void* room, unsigned keep, __m256i values )
{
	const int n = std::popcount( keep );
	const __m256i lanes = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( &Tables.Lanes[keep] ) ) );
	const __m256i packed = _mm256_permutevar8x32_epi32( values, lanes );
	if( static_cast<const char*>( output ) + sizeof( __m256i ) <= static_cast<const char*>( room ) ) {
		_mm256_storeu_si256( static_cast<__m256i*>( output ), packed );
	} else {
		_mm256_maskstore_epi32( static_cast<int*>( output ), _mm256_andnot_si256( FromLane( n ), _mm256_set1_epi32( -1 ) ), packed );
	}
	return n;
}

struct CUniteSink {
	static constexpr uint32_t Tag = 0;
	__m256i MaxEnd; // in every lane
	int16_t* Pairs;
	const CRleStroke* Room;

	RLE_AVX2 static CUniteSink Begin( const CRleStroke* a, const CRleStroke* b, CRleStroke* output, const CRleStroke* room )
	{
		auto* boundaries = reinterpret_cast<int16_t*>( output );
		boundaries[0] = std::min( a->Start, b->Start );
		return CUniteSink{ _mm256_set1_epi32( boundaries[0] ), boundaries + 1, room };
	}

	RLE_AVX2 CRleStroke* Finish( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const
	{
		Pairs[0] = std::max( a[na - 1].End, b[nb - 1].End );
		auto* end = reinterpret_cast<CRleStroke*>( Pairs + 1 );
		*end = RleTerminator;
		return end + 1;
	}

	RLE_AVX2 void Take( __m256i keys, __m256i real )
	{
		const __m256i local = RunningMax<false>( _mm256_and_si256( _mm256_and_si256( keys, _mm256_set1_epi32( 0xFFFF ) ), real ) );
		const __m256i maxEnd = _mm256_max_epu32( local, MaxEnd );
		const __m256i before = _mm256_blend_epi32( _mm256_permutevar8x32_epi32( maxEnd, _mm256_setr_epi32( 0, 0, 1, 2, 3, 4, 5, 6 ) ), MaxEnd, 1 );
		const __m256i opens = _mm256_and_si256( _mm256_cmpgt_epi32( _mm256_srli_epi32( keys, 16 ), before ), real );
		const __m256i pairs = _mm256_blend_epi16( before, keys, 0xAA );
		Pairs += 2 * StoreKept( Pairs, Room, MaskBits( opens ), pairs );
		MaxEnd = _mm256_max_epu32( MaxEnd, LastLane( local ) );
	}
};

struct CIntersectSink {
	static constexpr uint32_t Tag = SecondLineTag;
	__m256i Ends; // a's largest End in the low half, b's in the high half
	uint32_t* Output;
	const CRleStroke* Room;

	RLE_AVX2 static CIntersectSink Begin( const CRleStroke*, const CRleStroke*, CRleStroke* output, const CRleStroke* room )
	{
		return CIntersectSink{ _mm256_setzero_si256(), reinterpret_cast<uint32_t*>( output ), room };
	}

	RLE_AVX2 CRleStroke* Finish( const CRleStroke*, int, const CRleStroke*, int ) const
	{
		auto* end = reinterpret_cast<CRleStroke*>( Output );
		*end = RleTerminator;
		return end + 1;
	}

	RLE_AVX2 void Take( __m256i keys, __m256i real )
	{
		const __m256i ends = _mm256_and_si256( _mm256_and_si256( keys, _mm256_set1_epi32( 0x7FFF ) ), real );
		const __m256i ofB = _mm256_srai_epi32( _mm256_slli_epi32( keys, 16 ), 31 );
		const __m256i local = RunningMax<true>( _mm256_blendv_epi8( ends, _mm256_slli_epi32( ends, 16 ), ofB ) );
		const __m256i both = _mm256_max_epu16( local, Ends );
		const __m256i other = _mm256_and_si256( _mm256_blendv_epi8( SwapHalves( both ), both, ofB ), _mm256_set1_epi32( 0xFFFF ) );
		const __m256i starts = _mm256_srli_epi32( keys, 16 );
		const __m256i covered = _mm256_and_si256( _mm256_cmpgt_epi32( other, starts ), real );
		const __m256i words = _mm256_or_si256( starts, _mm256_slli_epi32( _mm256_min_epu32( ends, other ), 16 ) );
		Output += StoreKept( Output, Room, MaskBits( covered ), words );
		Ends = _mm256_max_epu16( Ends, LastLane( local ) );
	}
};

template<int R>
RLE_AVX2 inline void LoadKeys( const CRleStroke* a, int na, const CRleStroke* b, int nb, uint32_t bTag, __m256i* v )
{
	LoadStrokes<R, false>( a, na, b, nb, bTag, v );
}

template<int R>
RLE_AVX2 inline void SortKeys( __m256i* v )
{
	MergeRegisters<R, false>( v );
}

// Lanes below count.
RLE_AVX2 inline __m256i RealLanes( int count )
{
	return _mm256_andnot_si256( FromLane( count ), _mm256_set1_epi32( -1 ) );
}

using TRegister = __m256i;
#define RLE_SEGMENT_TARGET RLE_AVX2
#include "image/model/RleLineSegments.h"
#undef RLE_SEGMENT_TARGET

// Boundary values in sorted order, sixteen a register: equal neighbours
// (one of each line) cancel. Both lines' parts hold whole strokes. InRoom:
// the output has the room of the bound, which the stores may use.
template<int R, bool InRoom>
RLE_AVX2 int16_t* XorSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, int16_t* output )
{
	__m256i v[R + 1];
	LoadStrokes<R, true>( a, na, b, nb, 0, v );
	MergeRegisters<R, true>( v );
	v[R] = _mm256_set1_epi32( -1 );
	const int count = 2 * ( na + nb );
	uint32_t cancelled = 0;
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		// Each value beside the one after it (the next register's first).
		const __m256i next = _mm256_alignr_epi8( _mm256_permute2x128_si256( v[r], v[r + 1], 0x21 ), v[r], 2 );
		const uint32_t equal = _pext_u32( static_cast<uint32_t>( _mm256_movemask_epi8( _mm256_cmpeq_epi16( v[r], next ) ) ), 0x55555555u );
		const int left = count - 16 * r;
		const uint32_t real = left >= 16 ? 0xFFFFu : ( 1u << std::max( left, 0 ) ) - 1;
		const uint32_t keep = ~( equal | equal << 1 | cancelled ) & real;
		cancelled = equal >> 15 & 1;
		const uint32_t keepLow = keep & 0xFF;
		const uint32_t keepHigh = keep >> 8 & 0xFF;
		const __m128i low = _mm_shuffle_epi8( _mm256_castsi256_si128( v[r] ), _mm_loadu_si128( reinterpret_cast<const __m128i*>( Tables.Shuffle16[keepLow] ) ) );
		const __m128i high = _mm_shuffle_epi8( _mm256_extracti128_si256( v[r], 1 ), _mm_loadu_si128( reinterpret_cast<const __m128i*>( Tables.Shuffle16[keepHigh] ) ) );
		// Eight values are stored each time; the room of the output bound
		// covers them except near its end, where the kept ones are copied
		// (as everywhere without that room).
		alignas( 16 ) int16_t staged[16];
		const int nLow = std::popcount( keepLow );
		const int nHigh = std::popcount( keepHigh );
		if( InRoom && r + 1 < R ) {
			_mm_storeu_si128( reinterpret_cast<__m128i*>( output ), low );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( output + nLow ), high );
		} else {
			_mm_store_si128( reinterpret_cast<__m128i*>( staged ), low );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( staged + nLow ), high );
			std::memcpy( output, staged, sizeof( int16_t ) * static_cast<size_t>( nLow + nHigh ) );
		}
		output += nLow + nHigh;
	}
	return output;
}

using TXorSegment = int16_t* ( * )( const CRleStroke*, int, const CRleStroke*, int, int16_t* );

template<bool InRoom>
constexpr TXorSegment XorSegments[] = { nullptr, XorSegment<1, InRoom>, XorSegment<2, InRoom>, XorSegment<3, InRoom>, XorSegment<4, InRoom>,
	XorSegment<5, InRoom>, XorSegment<6, InRoom>, XorSegment<7, InRoom>, XorSegment<8, InRoom> };

template<bool InRoom>
RLE_AVX2 CRleStroke* XorLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// Segments of whole strokes, cut where every stroke before the cut ends
	// before every stroke after it starts, so that no equal pair of
	// boundaries is cut apart: the first such place at or after a point some
	// strokes below the room of a segment. Where none comes within the room
	// the rest goes the scalar way.
	const int total = na + nb;
	int16_t* out = reinterpret_cast<int16_t*>( output );
	int ia = 0;
	int ib = 0;
	for( int done = 0; done < total; ) {
		int next = std::min( total, done + SegmentStrokes - 16 );
		int ja = next == total ? na : SplitStrokes( a, na, b, nb, next );
		int jb = next - ja;
		for( ; next < total; next++ ) {
			const int endBefore = std::max( ja > 0 ? a[ja - 1].End : -1, jb > 0 ? b[jb - 1].End : -1 );
			const int startAfter = std::min( ja < na ? a[ja].Start : RleTerminatorStart, jb < nb ? b[jb].Start : RleTerminatorStart );
			if( endBefore < startAfter ) {
				break;
			}
			if( next - done == SegmentStrokes ) {
				return Scalar::Xor( a + ia, na - ia, b + ib, nb - ib, reinterpret_cast<CRleStroke*>( out ) );
			}
			const bool takeA = jb == nb || ( ja < na && StrokeKey( a, ja ) <= StrokeKey( b, jb ) );
			ja += takeA ? 1 : 0;
			jb += takeA ? 0 : 1;
		}
		out = XorSegments<InRoom>[( next - done + 7 ) / 8]( a + ia, ja - ia, b + ib, jb - ib, out );
		ia = ja;
		ib = jb;
		done = next;
	}
	auto* end = reinterpret_cast<CRleStroke*>( out );
	*end = RleTerminator;
	return end + 1;
}

// Results of lines up to this many words together go through a buffer of
// that room and are copied: whole stores there, the masked ones only for
// longer lines.
constexpr int StagedWords = 512;

template<class TSink>
RLE_AVX2 inline CRleStroke* MergeExactly( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	if( na + nb + 1 > StagedWords ) {
		return MergeLines<TSink>( a, na, b, nb, output, output );
	}
	CRleStroke staged[StagedWords];
	const CRleStroke* end = MergeLines<TSink>( a, na, b, nb, staged, staged + StagedWords );
	const auto words = static_cast<size_t>( end - staged );
	std::memcpy( output, staged, sizeof( CRleStroke ) * words );
	return output + words;
}

} // namespace

RLE_AVX2 CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeExactly<CUniteSink>( a, na, b, nb, output );
}

RLE_AVX2 CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeExactly<CIntersectSink>( a, na, b, nb, output );
}

RLE_AVX2 CRleStroke* UniteInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeLines<CUniteSink>( a, na, b, nb, output, output + na + nb + 1 );
}

RLE_AVX2 CRleStroke* IntersectInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// Room for the most strokes an intersection has, na + nb - 1, and the
	// terminator (a difference passes no more).
	return MergeLines<CIntersectSink>( a, na, b, nb, output, output + na + nb );
}

RLE_AVX2 CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return XorLines<false>( a, na, b, nb, output );
}

RLE_AVX2 CRleStroke* XorInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return XorLines<true>( a, na, b, nb, output );
}

// The aligned loads also read words around the line, masked off, which may
// belong to other blocks (even of other threads): not for the sanitizers.
RLE_AVX2 __attribute__( ( no_sanitize( "address", "thread" ) ) ) int CountStrokes( const CRleStroke* line )
{
	const auto address = reinterpret_cast<uintptr_t>( line );
	if( address % 4 != 0 ) {
		return Scalar::CountStrokes( line );
	}
	// Whole aligned blocks of 32 bytes, which never cross a page.
	const auto* block = reinterpret_cast<const uint32_t*>( address & ~uintptr_t{ 31 } );
	const auto* words = reinterpret_cast<const uint32_t*>( line );
	unsigned lanes = 0xFFu << ( address % 32 / 4 ) & 0xFF;
	const __m256i terminator = _mm256_set1_epi32( static_cast<int>( RleTerminatorWord ) );
	for( ;; block += 8 ) {
		const unsigned hit = lanes & MaskBits( _mm256_cmpeq_epi32( _mm256_load_si256( reinterpret_cast<const __m256i*>( block ) ), terminator ) );
		if( hit != 0 ) {
			return static_cast<int>( block + std::countr_zero( hit ) - words );
		}
		lanes = 0xFF;
	}
}

} // namespace Image::RleKernels::Avx2
