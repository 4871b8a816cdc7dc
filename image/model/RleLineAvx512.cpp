// The merge kernels with 512-bit vectors, on 16-bit boundary values, 32 a
// register. Values of both lines are laid out as one bitonic sequence across
// R registers (those of the second line reversed), sorted by a bitonic
// merging network whose compare-exchanges between registers are plain minima
// and maxima, and turned into the output by lane compares and compressed
// stores: the union and the intersection merge the Starts and the Ends of
// both lines apart, the symmetric difference all boundaries together. Longer
// lines are cut into segments by merge-path searches. No step depends on the
// data for its addresses, so the work of one line overlaps without stalls.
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
// The pieces of each kernel go inline: GCC's inliner would stop at its limit
// of growth for the unit. Clang inlines them unforced, and builds the forced
// ones far slower.
#if defined( __clang__ )
#define RLE_AVX512_INLINE RLE_AVX512 inline
#else
#define RLE_AVX512_INLINE RLE_AVX512 inline __attribute__( ( always_inline ) )
#endif
#define RLE_AVX512_VBMI2 __attribute__( ( target( "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt" ) ) )

namespace Image::RleKernels::Avx512 {

namespace {

// Registers of one segment.
constexpr int SegmentRegisters = 16;

// Lanes >= c of 32 for any c.
inline __mmask32 FromLane32( int c )
{
	return static_cast<__mmask32>( c <= 0 ? 0xFFFFFFFFu : c >= 32 ? 0u : 0xFFFFFFFFu << c );
}

RLE_AVX512_INLINE __m512i Reverse16( __m512i v )
{
	return _mm512_permutexvar_epi16( _mm512_set_epi16( 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
										 25, 26, 27, 28, 29, 30, 31 ),
		v );
}

RLE_AVX512_INLINE __m512i Exchange16( __m512i v, __m512i partner, __mmask32 hi )
{
	return _mm512_mask_max_epu16( _mm512_min_epu16( v, partner ), hi, v, partner );
}

// Sorts a bitonic register of 32 values of 16 bits ascending (distances 16,
// 8, 4, 2, 1).
RLE_AVX512_INLINE __m512i SortBitonic16( __m512i v )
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
template<int R>
RLE_AVX512_INLINE void MergeRegisters( __m512i* v )
{
	_Pragma( "GCC unroll 16" ) for( int d = NetworkRegisters<R> / 2; d >= 1; d /= 2 )
	{
		_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
		{
			if( ( r & d ) == 0 && r + d < R ) {
				const __m512i low = _mm512_min_epu16( v[r], v[r + d] );
				v[r + d] = _mm512_max_epu16( v[r], v[r + d] );
				v[r] = low;
			}
		}
	}
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		v[r] = SortBitonic16( v[r] );
	}
}

// The boundary values of b (2nb) reversed, then those of a (2na), then
// padding (all ones), 32 a register.
template<int R>
RLE_AVX512_INLINE void LoadBoundaries( const uint16_t* a, int na, const uint16_t* b, int nb, __m512i* v )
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

// Writes the kept lanes at output, packed, and answers their number; no word
// past them is written, unless Whole: then all 16 words from output, where the
// caller has the room.
template<bool Whole = false>
RLE_AVX512_INLINE int StoreKept( void* output, __mmask16 keep, __m512i values )
{
	const int n = __builtin_popcount( keep );
	if constexpr( Whole ) {
		_mm512_storeu_si512( output, _mm512_maskz_compress_epi32( keep, values ) );
	} else {
		_mm512_mask_storeu_epi32( output, static_cast<__mmask16>( _bzhi_u32( 0xFFFF, static_cast<unsigned>( n ) ) ), _mm512_maskz_compress_epi32( keep, values ) );
	}
	return n;
}

// The R registers of sorted boundary values of a segment of count values
// (padding after them): in each register, the lanes to keep, those not equal
// to a neighbour (equal pairs, one of each line, cancel) and not padding.
template<int R>
class CXorLanes {
public:
	RLE_AVX512_INLINE CXorLanes( const uint16_t* a, int na, const uint16_t* b, int nb ) : count( na + nb )
	{
		LoadBoundaries<R>( a, na, b, nb, v );
		MergeRegisters<R>( v );
		v[R] = _mm512_set1_epi32( -1 );
	}

	RLE_AVX512_INLINE __m512i Values( int r ) const { return v[r]; }

	RLE_AVX512_INLINE uint32_t Keep( int r )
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

RLE_AVX512_INLINE int16_t* StoreKept16( int16_t* output, uint32_t keep, __m256i values )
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

// Union and intersection on sorted boundary values: the Starts of both
// lines merged into one ascending sequence S, their Ends into another, E (16
// bits a value, 32 a register). With n strokes in all, the union is the
// strokes from S[0] to E[n - 1] broken wherever E[k - 1] < S[k], and the
// intersection the strokes [S[k], E[k - 1]) where S[k] < E[k - 1]: k strokes
// start before S[k], and E[k - 1] is the last End of the first k. So each
// output pair is one lane's compare of S with E moved by one lane, with no
// running maximum.

// Lane indexes of the 16-bit permutes: of two 16-stroke loads, the Starts
// or Ends in order (or reversed); E moved up one lane, lane 0 from the
// previous register's lane 31; two registers' lanes 0-15 (or 16-31) as pairs.
struct CValueIndexes {
	alignas( 64 ) int16_t Of[2][2][32]; // [End][reversed]
	alignas( 64 ) int16_t Shift[32];
	alignas( 64 ) int16_t Pairs[2][32];
	constexpr CValueIndexes() : Of(), Shift(), Pairs()
	{
		for( int j = 0; j < 32; j++ ) {
			for( int end = 0; end < 2; end++ ) {
				Of[end][0][j] = static_cast<int16_t>( 2 * j + end );
				Of[end][1][j] = static_cast<int16_t>( 2 * ( 31 - j ) + end );
			}
			Shift[j] = static_cast<int16_t>( j == 0 ? 63 : j - 1 );
			for( int half = 0; half < 2; half++ ) {
				Pairs[half][j] = static_cast<int16_t>( ( j & 1 ) * 32 + 16 * half + j / 2 );
			}
		}
	}
};
constexpr CValueIndexes ValueIndexes;

RLE_AVX512_INLINE __m512i Indexes( const int16_t* indexes )
{
	return _mm512_load_si512( indexes );
}

// Padding of both sequences: not below any real value, and equal for S and
// E, so that padding lanes keep nothing (the union's first padding lane
// excepted, whose pair is the line's last End and the terminator's Start).
constexpr uint32_t PaddingWord = 0x7FFF7FFFu;

// The Starts (into starts, when not null) and the Ends (into ends, when not
// null) of nb strokes of b and na of a, each line in whole registers of its
// own, b's reversed and first: b's first register starts with padding, a's
// last one ends with it. R = ceil( nb / 32 ) + ceil( na / 32 ); either count
// may be 0. Each sequence is a rotation of a bitonic one, which the merging
// network sorts.
template<int R>
RLE_AVX512_INLINE void LoadValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m512i* starts, __m512i* ends )
{
	const __m512i padding = _mm512_set1_epi32( static_cast<int>( PaddingWord ) );
	const int rb = ( nb + 31 ) / 32;
	// Register r < rb holds b's strokes from 32 (rb - 1 - r) on, reversed; the
	// others a's from 32 (r - rb) on.
	const CRleStroke* bLast = b + 32 * ( rb - 1 );
	const CRleStroke* aFirst = a - 32 * rb;
	const uint32_t bLanes = _bzhi_u32( ~0u, static_cast<unsigned>( nb - 32 * ( rb - 1 ) ) );
	const uint32_t aLanes = _bzhi_u32( ~0u, static_cast<unsigned>( na - 32 * ( R - 1 - rb ) ) );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		// Selects by masks, no branches: the split changes from line to line.
		const unsigned ofB = static_cast<unsigned>( ( r - rb ) >> 31 );
		const auto aWords = reinterpret_cast<uintptr_t>( aFirst + 32 * r );
		const auto bWords = reinterpret_cast<uintptr_t>( bLast - 32 * r );
		const auto* words = reinterpret_cast<const CRleStroke*>( aWords ^ ( ( aWords ^ bWords ) & static_cast<uintptr_t>( -static_cast<intptr_t>( ofB & 1 ) ) ) );
		__m512i low;
		__m512i high;
		if( r == 0 || r == R - 1 ) {
			const uint32_t lanes = ( ( r == 0 ? bLanes : ~0u ) & ofB ) | ( ( r == R - 1 ? aLanes : ~0u ) & ~ofB );
			low = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( lanes ), words );
			high = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( lanes >> 16 ), words + 16 );
		} else {
			low = _mm512_loadu_si512( words );
			high = _mm512_loadu_si512( words + 16 );
		}
		const auto reversed = static_cast<__mmask32>( ofB );
		if( starts != nullptr ) {
			const __m512i order = _mm512_mask_blend_epi16( reversed, Indexes( ValueIndexes.Of[0][0] ), Indexes( ValueIndexes.Of[0][1] ) );
			starts[r] = _mm512_permutex2var_epi16( low, order, high );
		}
		if( ends != nullptr ) {
			const __m512i order = _mm512_mask_blend_epi16( reversed, Indexes( ValueIndexes.Of[1][0] ), Indexes( ValueIndexes.Of[1][1] ) );
			ends[r] = _mm512_permutex2var_epi16( low, order, high );
		}
	}
}

// The same values packed: b's strokes reversed in lanes [0, nb) of the
// registers taken as one sequence, a's in [nb, nb + na), padding after them;
// R = ceil( ( na + nb ) / 32 ), which saves a register where both lines end
// within a register of their own. Each register takes its lanes from both
// lines (one of the masks empty but at the seam).
template<int R>
RLE_AVX512_INLINE void LoadPackedValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m512i* starts, __m512i* ends )
{
	const __m512i padding = _mm512_set1_epi32( static_cast<int>( PaddingWord ) );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		// Lane j of register r: b[nb - 1 - 32 r - j], read as lane 31 - j of the
		// 32 strokes from nb - 32 - 32 r; a[32 r + j - nb].
		const int bFirst = nb - 32 - 32 * r;
		const int aFirst = 32 * r - nb;
		const uint32_t bLanes = FromLane32( -bFirst );
		const uint32_t aLanes = FromLane32( -aFirst ) & ~FromLane32( na - aFirst );
		const CRleStroke* bWords = b + bFirst;
		const CRleStroke* aWords = a + aFirst;
		const __m512i bLow = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( bLanes ), bWords );
		const __m512i bHigh = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( bLanes >> 16 ), bWords + 16 );
		const __m512i aLow = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( aLanes ), aWords );
		const __m512i aHigh = _mm512_mask_loadu_epi32( padding, static_cast<__mmask16>( aLanes >> 16 ), aWords + 16 );
		starts[r] = _mm512_min_epu16( _mm512_permutex2var_epi16( aLow, Indexes( ValueIndexes.Of[0][0] ), aHigh ),
			_mm512_permutex2var_epi16( bLow, Indexes( ValueIndexes.Of[0][1] ), bHigh ) );
		ends[r] = _mm512_min_epu16( _mm512_permutex2var_epi16( aLow, Indexes( ValueIndexes.Of[1][0] ), aHigh ),
			_mm512_permutex2var_epi16( bLow, Indexes( ValueIndexes.Of[1][1] ), bHigh ) );
	}
}

// Writes the pairs of the real lanes where low < high at output, packed, as
// 32-bit words low | high << 16, and answers their number. Whole: 32 words
// written from output in all (see StoreKept).
template<bool Whole>
RLE_AVX512_INLINE int StorePairs( uint32_t* output, uint32_t real, __m512i low, __m512i high )
{
	const uint32_t keep = _mm512_mask_cmplt_epu16_mask( real, low, high );
	const int n = StoreKept<Whole>( output, static_cast<__mmask16>( keep ), _mm512_permutex2var_epi16( low, Indexes( ValueIndexes.Pairs[0] ), high ) );
	return n + StoreKept<Whole>( output + n, static_cast<__mmask16>( keep >> 16 ), _mm512_permutex2var_epi16( low, Indexes( ValueIndexes.Pairs[1] ), high ) );
}

// E[k - 1] for each lane k of ends, lane 0 from lane 31 of the register before.
RLE_AVX512_INLINE __m512i PreviousValues( __m512i ends, __m512i before )
{
	return _mm512_permutex2var_epi16( ends, Indexes( ValueIndexes.Shift ), before );
}

// Union pairs (E[k - 1], S[k]) where E[k - 1] < S[k], as words of the output's
// boundary sequence after S[0].
struct CUnionPairs {
	__m512i PreviousEnds; // lane 31: E[k - 1] for lane 0 of the next register
	uint32_t* Output;

	RLE_AVX512_INLINE static CUnionPairs Begin( const CRleStroke* a, const CRleStroke* b, CRleStroke* output )
	{
		auto* boundaries = reinterpret_cast<int16_t*>( output );
		boundaries[0] = std::min( a->Start, b->Start );
		// Keeps nothing in lane 0 of the first register.
		return CUnionPairs{ _mm512_set1_epi32( static_cast<int>( PaddingWord ) ), reinterpret_cast<uint32_t*>( boundaries + 1 ) };
	}

	template<bool Whole = false>
	RLE_AVX512_INLINE void Take( __m512i starts, __m512i ends, uint32_t real )
	{
		Output += StorePairs<Whole>( Output, real, PreviousValues( ends, PreviousEnds ), starts );
		PreviousEnds = ends;
	}

	// After lines taken whole: the last pair kept was (E[n - 1], padding),
	// the terminator's Start, unless no lane was padding.
	template<bool Packed>
	RLE_AVX512_INLINE CRleStroke* FinishWhole( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const
	{
		if( ( ( Packed ? na + nb : na | nb ) & 31 ) == 0 ) {
			return Finish( a, na, b, nb );
		}
		auto* end = reinterpret_cast<int16_t*>( Output ) - 1;
		end[1] = RleTerminatorEnd;
		return reinterpret_cast<CRleStroke*>( end + 2 );
	}

	RLE_AVX512_INLINE CRleStroke* Finish( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const
	{
		auto* end = reinterpret_cast<int16_t*>( Output );
		end[0] = std::max( a[na - 1].End, b[nb - 1].End );
		auto* terminator = reinterpret_cast<CRleStroke*>( end + 1 );
		*terminator = RleTerminator;
		return terminator + 1;
	}
};

// Intersection strokes [S[k], E[k - 1]) where S[k] < E[k - 1].
struct CIntersectionPairs {
	__m512i PreviousEnds;
	uint32_t* Output;

	RLE_AVX512_INLINE static CIntersectionPairs Begin( const CRleStroke*, const CRleStroke*, CRleStroke* output )
	{
		return CIntersectionPairs{ _mm512_setzero_si512(), reinterpret_cast<uint32_t*>( output ) };
	}

	template<bool Whole = false>
	RLE_AVX512_INLINE void Take( __m512i starts, __m512i ends, uint32_t real )
	{
		Output += StorePairs<Whole>( Output, real, starts, PreviousValues( ends, PreviousEnds ) );
		PreviousEnds = ends;
	}

	template<bool Packed>
	RLE_AVX512_INLINE CRleStroke* FinishWhole( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const { return Finish( a, na, b, nb ); }

	RLE_AVX512_INLINE CRleStroke* Finish( const CRleStroke*, int, const CRleStroke*, int ) const
	{
		auto* end = reinterpret_cast<CRleStroke*>( Output );
		*end = RleTerminator;
		return end + 1;
	}
};

constexpr int ValueRegisters( int na, int nb )
{
	return ( na + 31 ) / 32 + ( nb + 31 ) / 32;
}

// Lines whose values fit in R registers, S and E side by side, each line in
// registers of its own or both packed. InRoom: the output has room for n =
// na + nb words (the union n + 1), which the pairs may use: the values fill
// more than R - 2 registers (R - 1 packed) and the pairs of register r come
// after at most 32 r - 1 others, so the registers before the last two (the
// last one packed) store whole registers. (A flag, not a template argument:
// half the functions to build, and the branch goes the same way each call.)
template<int R, class TPairs, bool Packed>
RLE_AVX512 CRleStroke* MergeWholeLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, bool inRoom )
{
	__m512i starts[R];
	__m512i ends[R];
	if constexpr( Packed ) {
		LoadPackedValues<R>( a, na, b, nb, starts, ends );
	} else {
		LoadValues<R>( a, na, b, nb, starts, ends );
	}
	MergeRegisters<R>( starts );
	MergeRegisters<R>( ends );
	TPairs pairs = TPairs::Begin( a, b, output );
	const int wholeRegisters = inRoom ? R - ( Packed ? 1 : 2 ) : 0;
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		if( r < wholeRegisters ) {
			pairs.template Take<true>( starts[r], ends[r], ~0u );
		} else {
			pairs.Take( starts[r], ends[r], ~0u );
		}
	}
	return pairs.template FinishWhole<Packed>( a, na, b, nb );
}

// One segment of the Starts (or Ends) of both lines, sorted into values.
template<int R, bool End>
RLE_AVX512 void SortSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m512i* values )
{
	__m512i v[R];
	LoadValues<R>( a, na, b, nb, End ? nullptr : v, End ? v : nullptr );
	MergeRegisters<R>( v );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		_mm512_store_si512( values + r, v[r] );
	}
}

using TSortSegment = void ( * )( const CRleStroke*, int, const CRleStroke*, int, __m512i* );
using TWholeLines = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke*, bool );

template<class TPairs, class TSizes>
struct CValueTables;

template<class TPairs, int... R>
struct CValueTables<TPairs, std::integer_sequence<int, R...>> {
	// [Packed][R - 1]
	static constexpr TWholeLines Whole[2][SegmentRegisters] = { { MergeWholeLines<R + 1, TPairs, false>... }, { MergeWholeLines<R + 1, TPairs, true>... } };
	static constexpr TSortSegment Sort[2][SegmentRegisters] = { { SortSegment<R + 1, false>... }, { SortSegment<R + 1, true>... } };
};

template<class TPairs>
using CValueMerges = CValueTables<TPairs, std::make_integer_sequence<int, SegmentRegisters>>;

// Values of one segment: at most SegmentRegisters registers whatever the split.
constexpr int SegmentValues = 32 * ( SegmentRegisters - 1 );

// Longer lines: S and E cut at the same positions of the merged order (each by
// its own merge-path search), each segment of each sorted into a buffer, then
// the pairs. Apart from the entry points, whose frames stay small.
template<class TPairs>
RLE_AVX512 __attribute__( ( noinline ) ) CRleStroke* MergeLongLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	const auto split = [a, na, b, nb]( bool end, int d ) {
		return end ? MergeSplit( na, nb, d, [a, b]( int i, int j ) { return static_cast<uint16_t>( a[i].End ) <= static_cast<uint16_t>( b[j].End ); } )
				   : MergeSplit( na, nb, d, [a, b]( int i, int j ) { return a[i].Start <= b[j].Start; } );
	};
	alignas( 64 ) __m512i values[2][SegmentRegisters];
	TPairs pairs = TPairs::Begin( a, b, output );
	const int total = na + nb;
	int ia[2] = { 0, 0 };
	for( int done = 0; done < total; ) {
		const int next = std::min( total, done + SegmentValues );
		for( int end = 0; end < 2; end++ ) {
			const int ja = next == total ? na : split( end != 0, next );
			const int countA = ja - ia[end];
			const int countB = next - done - countA;
			CValueMerges<TPairs>::Sort[end][ValueRegisters( countA, countB ) - 1]( a + ia[end], countA, b + ( done - ia[end] ), countB, values[end] );
			ia[end] = ja;
		}
		for( int r = 0; 32 * r < next - done; r++ ) {
			pairs.Take( values[0][r], values[1][r], _bzhi_u32( ~0u, static_cast<unsigned>( std::min( 32, next - done - 32 * r ) ) ) );
		}
		done = next;
	}
	return pairs.Finish( a, na, b, nb );
}

// Lines that fit the registers in the layout of fewer registers (packed where
// that saves one); the others by segments. Inlined into the entry points: it
// runs once a line.
template<class TPairs, bool InRoom>
RLE_AVX512_INLINE CRleStroke* MergeValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	const int registers = ValueRegisters( na, nb );
	if( registers > SegmentRegisters ) {
		return MergeLongLines<TPairs>( a, na, b, nb, output );
	}
	const int packed = ( na + nb + 31 ) / 32;
	const bool pack = packed < registers;
	return CValueMerges<TPairs>::Whole[pack][( pack ? packed : registers ) - 1]( a, na, b, nb, output, InRoom );
}

} // namespace

RLE_AVX512 CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeValues<CUnionPairs, false>( a, na, b, nb, output );
}

RLE_AVX512 CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeValues<CIntersectionPairs, false>( a, na, b, nb, output );
}

RLE_AVX512 CRleStroke* UniteInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeValues<CUnionPairs, true>( a, na, b, nb, output );
}

RLE_AVX512 CRleStroke* IntersectInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeValues<CIntersectionPairs, true>( a, na, b, nb, output );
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
