#include "image/model/RleLineVector.h"

// The intrinsics' own undefined-vector idiom warns when they are inlined into
// functions of another target.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

// Only these functions use the 512-bit instructions; callers check Enabled().
#define RLE_VECTOR_TARGET __attribute__( ( target( "avx512f" ) ) )

namespace Image::RleVector {

namespace {

bool Supported()
{
	static const bool supported = __builtin_cpu_supports( "avx512f" ) != 0;
	return supported;
}

std::atomic<bool>& Switch()
{
	static std::atomic<bool> enabled( Supported() );
	return enabled;
}

// Keys order strokes by Start, then End: the word turned by 16 bits. Keys of
// the second line of an intersection carry this tag (End is below 32767, so
// the bit is free); padding lanes hold NoKey, above every key.
constexpr uint32_t SecondLineTag = 0x8000;
constexpr uint32_t NoKey = 0xFFFFFFFF;

uint32_t KeyAt( const CRleStroke* line, int count, int index, uint32_t tag )
{
	if( index >= count ) {
		return NoKey;
	}
	const uint32_t word = StrokeWord( line[index] );
	return ( word << 16 | word >> 16 ) | tag;
}

RLE_VECTOR_TARGET inline __m512i LoadKeys( const CRleStroke* line, int count, int from, __m512i tag )
{
	const int remaining = count - from;
	const auto lanes = static_cast<__mmask16>( remaining >= 16 ? 0xFFFF : ( 1u << std::max( remaining, 0 ) ) - 1 );
	const __m512i words = _mm512_mask_loadu_epi32( _mm512_set1_epi32( -1 ), lanes, line + from );
	return _mm512_or_si512( _mm512_rol_epi32( words, 16 ), tag );
}

// Sorts a bitonic sequence of 16 keys ascending: half cleaners at distances
// 8, 4, 2 and 1, the upper lane of each pair taking the larger key.
RLE_VECTOR_TARGET inline __m512i SortBitonic( __m512i v )
{
	__m512i p = _mm512_shuffle_i32x4( v, v, _MM_SHUFFLE( 1, 0, 3, 2 ) );
	v = _mm512_mask_blend_epi32( 0xFF00, _mm512_min_epu32( v, p ), _mm512_max_epu32( v, p ) );
	p = _mm512_shuffle_i32x4( v, v, _MM_SHUFFLE( 2, 3, 0, 1 ) );
	v = _mm512_mask_blend_epi32( 0xF0F0, _mm512_min_epu32( v, p ), _mm512_max_epu32( v, p ) );
	p = _mm512_shuffle_epi32( v, _MM_PERM_BADC );
	v = _mm512_mask_blend_epi32( 0xCCCC, _mm512_min_epu32( v, p ), _mm512_max_epu32( v, p ) );
	p = _mm512_shuffle_epi32( v, _MM_PERM_CDAB );
	return _mm512_mask_blend_epi32( 0xAAAA, _mm512_min_epu32( v, p ), _mm512_max_epu32( v, p ) );
}

// Two sorted vectors into the 16 smallest and the 16 largest keys, sorted.
RLE_VECTOR_TARGET inline void MergeVectors( __m512i x, __m512i y, __m512i& low, __m512i& high )
{
	const __m512i reversed = _mm512_permutexvar_epi32( _mm512_set_epi32( 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 ), y );
	low = SortBitonic( _mm512_min_epu32( x, reversed ) );
	high = SortBitonic( _mm512_max_epu32( x, reversed ) );
}

// The inclusive running maximum of the lanes (shifts by 1, 2, 4 and 8 lanes).
RLE_VECTOR_TARGET inline __m512i RunningMax( __m512i v )
{
	const __m512i zero = _mm512_setzero_si512();
	v = _mm512_max_epu32( v, _mm512_alignr_epi32( v, zero, 15 ) );
	v = _mm512_max_epu32( v, _mm512_alignr_epi32( v, zero, 14 ) );
	v = _mm512_max_epu32( v, _mm512_alignr_epi32( v, zero, 12 ) );
	return _mm512_max_epu32( v, _mm512_alignr_epi32( v, zero, 8 ) );
}

// Lane 15 in every lane.
RLE_VECTOR_TARGET inline __m512i LastLane( __m512i v )
{
	return _mm512_permutexvar_epi32( _mm512_set1_epi32( 15 ), v );
}

RLE_VECTOR_TARGET inline void StoreFirst( void* output, __mmask16 keep, __m512i values, int& count )
{
	const int n = __builtin_popcount( keep );
	_mm512_mask_storeu_epi32( output, static_cast<__mmask16>( ( 1u << n ) - 1 ), _mm512_maskz_compress_epi32( keep, values ) );
	count = n;
}

// The keys of both lines in ascending order, 16 at a time, to the sink; the
// padding keys come last.
template<class TSink>
RLE_VECTOR_TARGET inline void MergeLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, uint32_t bTag, TSink& sink )
{
	const __m512i noTag = _mm512_setzero_si512();
	const __m512i tag = _mm512_set1_epi32( static_cast<int>( bTag ) );
	__m512i low;
	__m512i carry;
	MergeVectors( LoadKeys( a, na, 0, noTag ), LoadKeys( b, nb, 0, tag ), low, carry );
	sink.Take( low );
	int ia = 16;
	int ib = 16;
	while( ia < na || ib < nb ) {
		// The next block comes from the line whose next key is smaller, so
		// every key passed on is below every key not loaded yet. Chosen by
		// selects: which line it is cannot be predicted.
		const bool fromA = KeyAt( a, na, ia, 0 ) <= KeyAt( b, nb, ib, bTag );
		const __m512i next = LoadKeys( fromA ? a : b, fromA ? na : nb, fromA ? ia : ib, fromA ? noTag : tag );
		ia += fromA ? 16 : 0;
		ib += fromA ? 0 : 16;
		MergeVectors( carry, next, low, carry );
		sink.Take( low );
	}
	sink.Take( carry );
}

// Strokes sorted by Start join while they start at or before the largest End
// so far. A new stroke at lane i writes the pair (End so far, its Start) into
// the boundary sequence of the output, which is the output line itself.
struct CUniteSink {
	__m512i MaxEnd;
	int16_t* Pairs;

	RLE_VECTOR_TARGET void Take( __m512i keys )
	{
		const __mmask16 valid = _mm512_cmpneq_epu32_mask( keys, _mm512_set1_epi32( -1 ) );
		const __m512i starts = _mm512_srli_epi32( keys, 16 );
		// The running maximum of this block alone keeps the carry's chain short.
		const __m512i local = RunningMax( _mm512_maskz_and_epi32( valid, keys, _mm512_set1_epi32( 0xFFFF ) ) );
		const __m512i maxEnd = _mm512_max_epu32( local, MaxEnd );
		const __m512i before = _mm512_alignr_epi32( maxEnd, MaxEnd, 15 );
		const __mmask16 opens = valid & _mm512_cmpgt_epu32_mask( starts, before );
		int count;
		StoreFirst( Pairs, opens, _mm512_or_si512( before, _mm512_and_si512( keys, _mm512_set1_epi32( static_cast<int>( 0xFFFF0000u ) ) ) ), count );
		Pairs += 2 * count;
		MaxEnd = _mm512_max_epu32( MaxEnd, LastLane( local ) );
	}
};

// Strokes sorted by Start, each line's ends rising: a stroke overlaps the
// other line where the other line's last End so far lies after its Start.
struct CIntersectSink {
	__m512i EndA;
	__m512i EndB;
	uint32_t* Output;

	RLE_VECTOR_TARGET void Take( __m512i keys )
	{
		const __mmask16 valid = _mm512_cmpneq_epu32_mask( keys, _mm512_set1_epi32( -1 ) );
		const __mmask16 ofB = valid & _mm512_test_epi32_mask( keys, _mm512_set1_epi32( SecondLineTag ) );
		const __mmask16 ofA = valid & static_cast<__mmask16>( ~ofB );
		const __m512i starts = _mm512_srli_epi32( keys, 16 );
		const __m512i ends = _mm512_and_si512( keys, _mm512_set1_epi32( 0x7FFF ) );
		const __m512i localA = RunningMax( _mm512_maskz_mov_epi32( ofA, ends ) );
		const __m512i localB = RunningMax( _mm512_maskz_mov_epi32( ofB, ends ) );
		const __m512i endA = _mm512_max_epu32( localA, EndA );
		const __m512i endB = _mm512_max_epu32( localB, EndB );
		const __m512i other = _mm512_mask_blend_epi32( ofB, _mm512_alignr_epi32( endB, EndB, 15 ), _mm512_alignr_epi32( endA, EndA, 15 ) );
		const __mmask16 overlaps = valid & _mm512_cmpgt_epu32_mask( other, starts );
		const __m512i words = _mm512_or_si512( starts, _mm512_slli_epi32( _mm512_min_epu32( ends, other ), 16 ) );
		int count;
		StoreFirst( Output, overlaps, words, count );
		Output += count;
		EndA = _mm512_max_epu32( EndA, LastLane( localA ) );
		EndB = _mm512_max_epu32( EndB, LastLane( localB ) );
	}
};

} // namespace

bool Enabled()
{
	return Switch().load( std::memory_order_relaxed );
}

bool SetEnabled( bool enabled )
{
	return Switch().exchange( enabled && Supported() );
}

RLE_VECTOR_TARGET __attribute__( ( no_sanitize_address ) ) int CountStrokes( const CRleStroke* line )
{
	const auto address = reinterpret_cast<uintptr_t>( line );
	if( address % 4 != 0 ) {
		int count = 0;
		while( !IsTerminator( line[count] ) ) {
			count++;
		}
		return count;
	}
	// Whole aligned blocks: the words before the line are masked off.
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

RLE_VECTOR_TARGET CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	auto* boundaries = reinterpret_cast<int16_t*>( output );
	// The first Start opens the output; the first key then joins it.
	boundaries[0] = std::min( a->Start, b->Start );
	CUniteSink sink{ _mm512_set1_epi32( boundaries[0] ), boundaries + 1 };
	MergeLines( a, na, b, nb, 0, sink );
	*sink.Pairs = static_cast<int16_t>( _mm_cvtsi128_si32( _mm512_castsi512_si128( sink.MaxEnd ) ) );
	auto* end = reinterpret_cast<CRleStroke*>( sink.Pairs + 1 );
	*end = RleTerminator;
	return end + 1;
}

RLE_VECTOR_TARGET CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	CIntersectSink sink{ _mm512_setzero_si512(), _mm512_setzero_si512(), reinterpret_cast<uint32_t*>( output ) };
	MergeLines( a, na, b, nb, SecondLineTag, sink );
	auto* end = reinterpret_cast<CRleStroke*>( sink.Output );
	*end = RleTerminator;
	return end + 1;
}

} // namespace Image::RleVector
