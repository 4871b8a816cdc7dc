// The merge kernels with 512-bit vectors. A segment of both lines (up to 256
// strokes) is laid out as one bitonic sequence across R registers (the second
// line reversed, then the first, then padding), sorted by a bitonic merging
// network whose compare-exchanges between registers are plain minima and
// maxima, and handed register by register to a sink that finds the output
// strokes with prefix maxima and compressed stores. Longer lines are cut into
// segments by merge-path searches. No step depends on the data for its
// addresses, so the work of one line overlaps without stalls.
#include "image/model/RleLineKernels.h"

// The intrinsics' own undefined-vector idiom warns when they are inlined into
// functions of another target.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>

#define RLE_AVX512 __attribute__( ( target( "avx512f,avx512bw,avx512vl,bmi,bmi2,popcnt" ) ) )
// The symmetric difference compresses 16-bit lanes directly where the
// processor has VBMI2.
#define RLE_AVX512_VBMI2 __attribute__( ( target( "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt" ) ) )

namespace Image::RleKernels::Avx512 {

namespace {

// Registers of one segment.
constexpr int SegmentRegisters = 16;
constexpr int LanesPerRegister = 16;
// Each line of a segment takes whole registers.
constexpr int KeyRegisters( int na, int nb )
{
	return ( na + 15 ) / 16 + ( nb + 15 ) / 16;
}
// At most SegmentRegisters whatever the split.
constexpr int SegmentStrokes = 16 * ( SegmentRegisters - 1 );

// Lanes >= c of 16, for c in [-MaskBias, MaskBias + 32): the mask indexes
// of a segment never leave that range.
constexpr int MaskBias = 256;
struct CLaneMasks {
	uint16_t FromLane[2 * MaskBias + 32];
	constexpr CLaneMasks() : FromLane()
	{
		for( int i = 0; i < 2 * MaskBias + 32; i++ ) {
			const int c = i - MaskBias;
			FromLane[i] = static_cast<uint16_t>( c <= 0 ? 0xFFFF : c >= 16 ? 0 : ( 0xFFFF << c ) & 0xFFFF );
		}
	}
};
constexpr CLaneMasks LaneMasks;

inline __mmask16 FromLane( int c )
{
	return static_cast<__mmask16>( LaneMasks.FromLane[c + MaskBias] );
}

// Lanes >= c of 32 for any c.
inline __mmask32 FromLane32( int c )
{
	return static_cast<__mmask32>( c <= 0 ? 0xFFFFFFFFu : c >= 32 ? 0u : 0xFFFFFFFFu << c );
}

RLE_AVX512 inline __m512i Reverse32( __m512i v )
{
	return _mm512_permutexvar_epi32( _mm512_set_epi32( 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 ), v );
}

RLE_AVX512 inline __m512i Reverse16( __m512i v )
{
	return _mm512_permutexvar_epi16( _mm512_set_epi16( 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
										 25, 26, 27, 28, 29, 30, 31 ),
		v );
}

// One half cleaner step inside a register: the lanes of hi take the larger key.
RLE_AVX512 inline __m512i Exchange32( __m512i v, __m512i partner, __mmask16 hi )
{
	return _mm512_mask_max_epu32( _mm512_min_epu32( v, partner ), hi, v, partner );
}

RLE_AVX512 inline __m512i Exchange16( __m512i v, __m512i partner, __mmask32 hi )
{
	return _mm512_mask_max_epu16( _mm512_min_epu16( v, partner ), hi, v, partner );
}

// Sorts a bitonic register of 16 keys ascending (distances 8, 4, 2, 1).
RLE_AVX512 inline __m512i SortBitonic32( __m512i v )
{
	v = Exchange32( v, _mm512_shuffle_i32x4( v, v, _MM_SHUFFLE( 1, 0, 3, 2 ) ), 0xFF00 );
	v = Exchange32( v, _mm512_shuffle_i32x4( v, v, _MM_SHUFFLE( 2, 3, 0, 1 ) ), 0xF0F0 );
	v = Exchange32( v, _mm512_shuffle_epi32( v, _MM_PERM_BADC ), 0xCCCC );
	return Exchange32( v, _mm512_shuffle_epi32( v, _MM_PERM_CDAB ), 0xAAAA );
}

// The same for 32 boundary values of 16 bits (distances 16, 8, 4, 2, 1).
RLE_AVX512 inline __m512i SortBitonic16( __m512i v )
{
	v = Exchange16( v, _mm512_shuffle_i64x2( v, v, _MM_SHUFFLE( 1, 0, 3, 2 ) ), 0xFFFF0000u );
	v = Exchange16( v, _mm512_shuffle_i64x2( v, v, _MM_SHUFFLE( 2, 3, 0, 1 ) ), 0xFF00FF00u );
	v = Exchange16( v, _mm512_shuffle_epi32( v, _MM_PERM_BADC ), 0xF0F0F0F0u );
	v = Exchange16( v, _mm512_shuffle_epi32( v, _MM_PERM_CDAB ), 0xCCCCCCCCu );
	return Exchange16( v, _mm512_rol_epi32( v, 16 ), 0xAAAAAAAAu );
}

// Registers of a network of P registers, P the power of two at or above R.
template<int R>
constexpr int NetworkRegisters = R <= 1 ? 1 : R <= 2 ? 2 : R <= 4 ? 4 : R <= 8 ? 8 : 16;

// Sorts the R registers of a bitonic sequence whose padding (the largest
// value) fills the end: compare-exchanges with the padding registers of the
// network change nothing and are left out.
template<int R, bool Boundaries>
RLE_AVX512 inline void MergeRegisters( __m512i* v )
{
	_Pragma( "GCC unroll 16" ) for( int d = NetworkRegisters<R> / 2; d >= 1; d /= 2 )
	{
		_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
		{
			if( ( r & d ) == 0 && r + d < R ) {
				const __m512i low = Boundaries ? _mm512_min_epu16( v[r], v[r + d] ) : _mm512_min_epu32( v[r], v[r + d] );
				v[r + d] = Boundaries ? _mm512_max_epu16( v[r], v[r + d] ) : _mm512_max_epu32( v[r], v[r + d] );
				v[r] = low;
			}
		}
	}
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		v[r] = Boundaries ? SortBitonic16( v[r] ) : SortBitonic32( v[r] );
	}
}

// The keys of nb strokes of b reversed, then those of na strokes of a, each
// line in whole registers of its own: b's first register starts with padding,
// a's last one ends with it (all ones), so every register takes one load and
// only those two are masked. R = ceil( nb / 16 ) + ceil( na / 16 ); either
// count may be 0. The sequence is a rotation of a bitonic one (padding, b
// falling, a rising, padding), which the merging network sorts. b's keys
// carry bTag.
template<int R>
RLE_AVX512 inline void LoadStrokes( const CRleStroke* a, int na, const CRleStroke* b, int nb, uint32_t bTag, __m512i* v )
{
	const __m512i none = _mm512_set1_epi32( -1 );
	const __m512i tag = _mm512_set1_epi32( static_cast<int>( bTag ) );
	const __m512i reverse = _mm512_set_epi32( 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 );
	const int rb = ( nb + 15 ) / 16;
	// Register r < rb holds b's strokes from 16 (rb - 1 - r) on, reversed; the
	// others a's from 16 (r - rb) on.
	const CRleStroke* bLast = b + 16 * ( rb - 1 );
	const CRleStroke* aFirst = a - 16 * rb;
	const auto bLanes = static_cast<__mmask16>( _bzhi_u32( 0xFFFF, static_cast<unsigned>( nb - 16 * ( rb - 1 ) ) ) );
	const auto aLanes = static_cast<__mmask16>( _bzhi_u32( 0xFFFF, static_cast<unsigned>( na - 16 * ( R - 1 - rb ) ) ) );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		// A branch per register costs less than selects of the address and
		// the masks: it mispredicts about once a line.
		if( r < rb ) {
			const __m512i keys = _mm512_rol_epi32( r == 0 ? _mm512_mask_loadu_epi32( none, bLanes, bLast ) : _mm512_loadu_si512( bLast - 16 * r ), 16 );
			v[r] = _mm512_permutexvar_epi32( reverse, bTag != 0 ? _mm512_or_si512( keys, tag ) : keys );
		} else {
			const CRleStroke* words = aFirst + 16 * r;
			v[r] = _mm512_rol_epi32( r == R - 1 ? _mm512_mask_loadu_epi32( none, aLanes, words ) : _mm512_loadu_si512( words ), 16 );
		}
	}
}

// The same for boundary values: 2nb of b reversed, then 2na of a, 32 a register.
template<int R>
RLE_AVX512 inline void LoadBoundaries( const uint16_t* a, int na, const uint16_t* b, int nb, __m512i* v )
{
	const __m512i none = _mm512_set1_epi32( -1 );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		const int s = nb - 32 * r;
		const __m512i bValues = _mm512_mask_loadu_epi16( none, FromLane32( 32 - s ), b + ( s - 32 ) );
		const __m512i aValues = _mm512_mask_loadu_epi16( none, FromLane32( s ) & ~FromLane32( s + na ), a - s );
		v[r] = _mm512_min_epu16( aValues, Reverse16( bValues ) );
	}
}

// The inclusive running maximum of the lanes: within each 128-bit quarter,
// then across the quarters. Max is the 32-bit or the 16-bit maximum.
template<bool Halves>
RLE_AVX512 inline __m512i Max( __m512i x, __m512i y )
{
	return Halves ? _mm512_max_epu16( x, y ) : _mm512_max_epu32( x, y );
}

template<bool Halves>
RLE_AVX512 inline __m512i RunningMax( __m512i v )
{
	v = Max<Halves>( v, _mm512_bslli_epi128( v, 4 ) );
	v = Max<Halves>( v, _mm512_bslli_epi128( v, 8 ) );
	v = Max<Halves>( v, _mm512_permutexvar_epi32( _mm512_set_epi32( 11, 11, 11, 11, 7, 7, 7, 7, 3, 3, 3, 3, 0, 0, 0, 0 ), v ) );
	return Max<Halves>( v, _mm512_permutexvar_epi32( _mm512_set_epi32( 7, 7, 7, 7, 3, 3, 3, 3, 4, 4, 4, 4, 0, 0, 0, 0 ), v ) );
}

RLE_AVX512 inline __m512i LastLane( __m512i v )
{
	return _mm512_permutexvar_epi32( _mm512_set1_epi32( 15 ), v );
}

// Writes the kept lanes at output, packed, and answers their number; no word
// past them is written.
RLE_AVX512 inline int StoreKept( void* output, __mmask16 keep, __m512i values )
{
	const int n = __builtin_popcount( keep );
	_mm512_mask_storeu_epi32( output, static_cast<__mmask16>( _bzhi_u32( 0xFFFF, static_cast<unsigned>( n ) ) ), _mm512_maskz_compress_epi32( keep, values ) );
	return n;
}

// Sorted keys in order: strokes join while they start at or before the
// largest End so far; a stroke that starts after it writes the pair (End so
// far, its Start) into the output's boundary sequence.
struct CUniteSink {
	static constexpr uint32_t Tag = 0;
	__m512i MaxEnd; // in every lane
	int16_t* Pairs;

	RLE_AVX512 static CUniteSink Begin( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
	{
		// The first Start opens the output; the first key then joins it.
		auto* boundaries = reinterpret_cast<int16_t*>( output );
		boundaries[0] = std::min( a->Start, b->Start );
		return CUniteSink{ _mm512_set1_epi32( boundaries[0] ), boundaries + 1 };
	}

	RLE_AVX512 CRleStroke* Finish( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const
	{
		Pairs[0] = std::max( a[na - 1].End, b[nb - 1].End );
		auto* end = reinterpret_cast<CRleStroke*>( Pairs + 1 );
		*end = RleTerminator;
		return end + 1;
	}

	RLE_AVX512 void Take( __m512i keys, __mmask16 real )
	{
		const __m512i local = RunningMax<false>( _mm512_maskz_and_epi32( real, keys, _mm512_set1_epi32( 0xFFFF ) ) );
		const __m512i maxEnd = _mm512_max_epu32( local, MaxEnd );
		const __m512i before = _mm512_alignr_epi32( maxEnd, MaxEnd, 15 );
		const __mmask16 opens = _mm512_mask_cmpgt_epu32_mask( real, _mm512_srli_epi32( keys, 16 ), before );
		// before | (keys & 0xFFFF0000): the pair as one word.
		const __m512i pairs = _mm512_ternarylogic_epi32( before, keys, _mm512_set1_epi32( static_cast<int>( 0xFFFF0000u ) ), 0xF8 );
		Pairs += 2 * StoreKept( Pairs, opens, pairs );
		MaxEnd = _mm512_max_epu32( MaxEnd, LastLane( local ) );
	}
};

// Sorted keys in order, each line's Ends rising: the largest End so far of
// each line (a's in the low half of a lane, b's in the high half) tells how
// far the other line covers a stroke's Start; the covered part is output.
struct CIntersectSink {
	static constexpr uint32_t Tag = SecondLineTag;
	__m512i Ends; // in every lane
	uint32_t* Output;

	RLE_AVX512 static CIntersectSink Begin( const CRleStroke*, const CRleStroke*, CRleStroke* output )
	{
		return CIntersectSink{ _mm512_setzero_si512(), reinterpret_cast<uint32_t*>( output ) };
	}

	RLE_AVX512 CRleStroke* Finish( const CRleStroke*, int, const CRleStroke*, int ) const
	{
		auto* end = reinterpret_cast<CRleStroke*>( Output );
		*end = RleTerminator;
		return end + 1;
	}

	RLE_AVX512 void Take( __m512i keys, __mmask16 real )
	{
		const __m512i ends = _mm512_maskz_and_epi32( real, keys, _mm512_set1_epi32( 0x7FFF ) );
		const __mmask16 ofB = _mm512_test_epi32_mask( keys, _mm512_set1_epi32( static_cast<int>( SecondLineTag ) ) );
		const __m512i local = RunningMax<true>( _mm512_mask_slli_epi32( ends, ofB, ends, 16 ) );
		const __m512i both = _mm512_max_epu16( local, Ends );
		const __m512i other = _mm512_and_si512( _mm512_mask_mov_epi32( _mm512_rol_epi32( both, 16 ), ofB, both ), _mm512_set1_epi32( 0xFFFF ) );
		const __m512i starts = _mm512_srli_epi32( keys, 16 );
		const __mmask16 covered = _mm512_mask_cmpgt_epu32_mask( real, other, starts );
		const __m512i words = _mm512_or_si512( starts, _mm512_slli_epi32( _mm512_min_epu32( ends, other ), 16 ) );
		Output += StoreKept( Output, covered, words );
		Ends = _mm512_max_epu16( Ends, LastLane( local ) );
	}
};

template<int R>
RLE_AVX512 inline void LoadKeys( const CRleStroke* a, int na, const CRleStroke* b, int nb, uint32_t bTag, __m512i* v )
{
	LoadStrokes<R>( a, na, b, nb, bTag, v );
}

template<int R>
RLE_AVX512 inline void SortKeys( __m512i* v )
{
	MergeRegisters<R, false>( v );
}

// Lanes below count.
inline __mmask16 RealLanes( int count )
{
	return static_cast<__mmask16>( ~FromLane( count ) );
}

using TRegister = __m512i;
#define RLE_SEGMENT_TARGET RLE_AVX512
#include "image/model/RleLineSegments.h"
#undef RLE_SEGMENT_TARGET

// The R registers of sorted boundary values of a segment of count values
// (padding after them): in each register, the lanes to keep, those not equal
// to a neighbour (equal pairs, one of each line, cancel) and not padding.
template<int R>
class CXorLanes {
public:
	RLE_AVX512 CXorLanes( const uint16_t* a, int na, const uint16_t* b, int nb ) : count( na + nb )
	{
		LoadBoundaries<R>( a, na, b, nb, v );
		MergeRegisters<R, true>( v );
		v[R] = _mm512_set1_epi32( -1 );
	}

	RLE_AVX512 __m512i Values( int r ) const { return v[r]; }

	RLE_AVX512 uint32_t Keep( int r )
	{
		const __m512i nextIndex = _mm512_set_epi16( 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
			10, 9, 8, 7, 6, 5, 4, 3, 2, 1 );
		const uint32_t equal = _mm512_cmpeq_epu16_mask( v[r], _mm512_permutex2var_epi16( v[r], nextIndex, v[r + 1] ) );
		const uint32_t keep = ~( equal | equal << 1 | cancelled ) & ~FromLane32( count - 32 * r );
		cancelled = equal >> 31;
		return keep;
	}

private:
	__m512i v[R + 1];
	int count;
	// No equal pair spans two segments.
	uint32_t cancelled = 0;
};

RLE_AVX512 inline int16_t* StoreKept16( int16_t* output, uint32_t keep, __m256i values )
{
	// Widened to 32 bits to be compressed.
	const int n = std::popcount( keep );
	const __m512i packed = _mm512_maskz_compress_epi32( static_cast<__mmask16>( keep ), _mm512_cvtepu16_epi32( values ) );
	_mm256_mask_storeu_epi16( output, static_cast<__mmask16>( _bzhi_u32( 0xFFFF, static_cast<unsigned>( n ) ) ), _mm512_cvtepi32_epi16( packed ) );
	return output + n;
}

template<int R>
RLE_AVX512 int16_t* XorSegment( const uint16_t* a, int na, const uint16_t* b, int nb, int16_t* output )
{
	CXorLanes<R> lanes( a, na, b, nb );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		const uint32_t keep = lanes.Keep( r );
		output = StoreKept16( output, keep & 0xFFFF, _mm512_castsi512_si256( lanes.Values( r ) ) );
		output = StoreKept16( output, keep >> 16, _mm512_extracti64x4_epi64( lanes.Values( r ), 1 ) );
	}
	return output;
}

template<int R>
RLE_AVX512_VBMI2 int16_t* XorSegmentVbmi2( const uint16_t* a, int na, const uint16_t* b, int nb, int16_t* output )
{
	CXorLanes<R> lanes( a, na, b, nb );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		const uint32_t keep = lanes.Keep( r );
		const int n = std::popcount( keep );
		_mm512_mask_storeu_epi16( output, _bzhi_u32( 0xFFFFFFFFu, static_cast<unsigned>( n ) ), _mm512_maskz_compress_epi16( keep, lanes.Values( r ) ) );
		output += n;
	}
	return output;
}

using TXorSegment = int16_t* ( * )( const uint16_t*, int, const uint16_t*, int, int16_t* );

struct CXorSegments {
	TXorSegment Plain[SegmentRegisters];
	TXorSegment Vbmi2[SegmentRegisters];
};

template<int... R>
constexpr CXorSegments MakeXorSegments( std::integer_sequence<int, R...> )
{
	return CXorSegments{ { XorSegment<R + 1>... }, { XorSegmentVbmi2<R + 1>... } };
}

constexpr CXorSegments XorSegments = MakeXorSegments( std::make_integer_sequence<int, SegmentRegisters>() );

const TXorSegment* XorSegmentsOfProcessor()
{
	static const TXorSegment* segments = __builtin_cpu_supports( "avx512vbmi2" ) ? XorSegments.Vbmi2 : XorSegments.Plain;
	return segments;
}

// Boundaries of one segment; one below the register room, so that a cut
// moved past an equal pair still fits.
constexpr int XorSegmentBoundaries = 32 * SegmentRegisters - 1;

} // namespace

RLE_AVX512 CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeLines<CUniteSink>( a, na, b, nb, output );
}

RLE_AVX512 CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeLines<CIntersectSink>( a, na, b, nb, output );
}

RLE_AVX512 CRleStroke* Xor( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	const uint16_t* x = BoundaryValues( a );
	const uint16_t* y = BoundaryValues( b );
	const int nx = 2 * na;
	const int ny = 2 * nb;
	const int total = nx + ny;
	int16_t* out = reinterpret_cast<int16_t*>( output );
	const TXorSegment* segments = XorSegmentsOfProcessor();
	int ix = 0;
	int iy = 0;
	for( int done = 0; done < total; ) {
		int next = std::min( total, done + XorSegmentBoundaries );
		int jx = next == total ? nx : SplitBoundaries( x, nx, y, ny, next );
		int jy = next - jx;
		// An equal pair stays within one segment.
		if( jx > 0 && jy < ny && x[jx - 1] == y[jy] ) {
			jy++;
			next++;
		} else if( jy > 0 && jx < nx && y[jy - 1] == x[jx] ) {
			jx++;
			next++;
		}
		const int count = next - done;
		out = segments[( count - 1 ) / 32]( x + ix, jx - ix, y + iy, jy - iy, out );
		ix = jx;
		iy = jy;
		done = next;
	}
	auto* end = reinterpret_cast<CRleStroke*>( out );
	*end = RleTerminator;
	return end + 1;
}

// The aligned loads also read words around the line, masked off, which may
// belong to other blocks (even of other threads): not for the sanitizers.
RLE_AVX512 __attribute__( ( no_sanitize( "address", "thread" ) ) ) int CountStrokes( const CRleStroke* line )
{
	const auto address = reinterpret_cast<uintptr_t>( line );
	if( address % 4 != 0 ) {
		return Scalar::CountStrokes( line );
	}
	// Whole aligned blocks, which never cross a page: the words before the
	// line are masked off.
	const auto* block = reinterpret_cast<const uint32_t*>( address & ~uintptr_t{ 63 } );
	auto lanes = static_cast<__mmask16>( 0xFFFF << ( address % 64 / 4 ) );
	const __m512i terminator = _mm512_set1_epi32( static_cast<int>( RleTerminatorWord ) );
	for( ;; block += 16 ) {
		const __mmask16 found = lanes & _mm512_cmpeq_epi32_mask( _mm512_load_si512( block ), terminator );
		if( found != 0 ) {
			return static_cast<int>( block + __builtin_ctz( found ) - reinterpret_cast<const uint32_t*>( line ) );
		}
		lanes = 0xFFFF;
	}
}

} // namespace Image::RleKernels::Avx512
