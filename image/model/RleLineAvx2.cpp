// The merge kernels with 256-bit vectors: the scheme of the 512-bit kernels
// (the 16-bit values of a segment of both lines as one bitonic sequence
// across registers, a merging network, outputs from lane compares), with
// lane masks as vectors and compression by table. The symmetric difference
// sorts sixteen boundary values a register; union and intersection sort the
// Starts and the Ends side by side, eight stroke words a register.
#include "image/model/RleLineKernels.h"

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>

#define RLE_AVX2 __attribute__( ( target( "avx2,bmi,bmi2,popcnt" ) ) )
// The pieces of each kernel go inline: GCC's inliner would stop at its limit
// of growth for the unit.
#if defined( __clang__ )
#define RLE_AVX2_INLINE RLE_AVX2 inline
#else
#define RLE_AVX2_INLINE RLE_AVX2 inline __attribute__( ( always_inline ) )
#endif

namespace Image::RleKernels::Avx2 {

namespace {

// FromLane( c ): lanes >= c of 8 all ones, read from a window over Window
// for c in [-MaskBias, MaskBias].
constexpr int MaskBias = 128;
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

RLE_AVX2_INLINE __m256i FromLane( int c )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( Tables.Window + MaskBias + 8 - c ) );
}

RLE_AVX2_INLINE __m256i Reverse16( __m256i v )
{
	const __m256i inLane = _mm256_shuffle_epi8(
		v, _mm256_setr_epi8( 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1 ) );
	return _mm256_permute4x64_epi64( inLane, _MM_SHUFFLE( 1, 0, 3, 2 ) );
}

RLE_AVX2_INLINE __m256i SwapHalves( __m256i v )
{
	return _mm256_shuffle_epi8(
		v, _mm256_setr_epi8( 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13 ) );
}

// One half cleaner step inside a register: the 32-bit lanes of Upper (an
// 8-bit blend mask) take the larger 16-bit values.
template<int Upper>
RLE_AVX2_INLINE __m256i Exchange( __m256i v, __m256i partner )
{
	return _mm256_blend_epi32( _mm256_min_epu16( v, partner ), _mm256_max_epu16( v, partner ), Upper );
}

// The in-register steps of the bitonic merges. Places: both 16-bit halves
// of eight 32-bit places a register are sorted, each its own sequence (the
// steps of distances 4, 2, 1 places); else sixteen 16-bit values (8, 4,
// 2, 1 values).

// Sorts one bitonic register.
template<bool Places>
RLE_AVX2_INLINE __m256i SortBitonic( __m256i v )
{
	v = Exchange<0xF0>( v, _mm256_permute4x64_epi64( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	v = Exchange<0xCC>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	v = Exchange<0xAA>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 2, 3, 0, 1 ) ) );
	if constexpr( Places ) {
		return v;
	}
	const __m256i p = SwapHalves( v );
	return _mm256_blend_epi16( _mm256_min_epu16( v, p ), _mm256_max_epu16( v, p ), 0xAA );
}

// Sorts two bitonic registers, the partners of every step brought into two
// registers by shuffles: a min and a max a step for both (the order
// restored at the end) instead of one shuffle, a min, a max and a blend
// for each.
template<bool Places>
RLE_AVX2_INLINE void SortBitonicPair( __m256i& x, __m256i& y )
{
	// 128 bits apart: x's and y's halves side by side. Then each 128-bit
	// lane holds the lower half (low) or upper half (high) of x (lane 0) or
	// y (lane 1).
	__m256i a = _mm256_permute2x128_si256( x, y, 0x20 );
	__m256i b = _mm256_permute2x128_si256( x, y, 0x31 );
	__m256i low = _mm256_min_epu16( a, b );
	__m256i high = _mm256_max_epu16( a, b );
	// 64 bits apart.
	a = _mm256_unpacklo_epi64( low, high );
	b = _mm256_unpackhi_epi64( low, high );
	low = _mm256_min_epu16( a, b );
	high = _mm256_max_epu16( a, b );
	// 32 bits apart: the quarters of each half side by side.
	a = _mm256_castps_si256( _mm256_shuffle_ps( _mm256_castsi256_ps( low ), _mm256_castsi256_ps( high ), _MM_SHUFFLE( 2, 0, 2, 0 ) ) );
	b = _mm256_castps_si256( _mm256_shuffle_ps( _mm256_castsi256_ps( low ), _mm256_castsi256_ps( high ), _MM_SHUFFLE( 3, 1, 3, 1 ) ) );
	low = _mm256_min_epu16( a, b );
	high = _mm256_max_epu16( a, b );
	__m256i first;
	__m256i second;
	if constexpr( Places ) {
		// low holds places 0 4 2 6 of each half, high 1 5 3 7.
		first = _mm256_unpacklo_epi32( low, high );
		second = _mm256_unpackhi_epi32( low, high );
	} else {
		// 16 bits apart: low lanes hold value pairs 0 1, 8 9, 4 5, 12 13,
		// high ones 2 3, 10 11, 6 7, 14 15.
		a = _mm256_blend_epi16( low, _mm256_slli_epi32( high, 16 ), 0xAA );
		b = _mm256_blend_epi16( _mm256_srli_epi32( low, 16 ), high, 0xAA );
		low = _mm256_min_epu16( a, b );
		high = _mm256_max_epu16( a, b );
		first = _mm256_unpacklo_epi16( low, high );
		second = _mm256_unpackhi_epi16( low, high );
	}
	// Each 128-bit lane's quarters, then the registers, in order.
	const __m256i quarters0 = _mm256_unpacklo_epi64( first, second );
	const __m256i quarters1 = _mm256_unpackhi_epi64( first, second );
	x = _mm256_permute2x128_si256( quarters0, quarters1, 0x20 );
	y = _mm256_permute2x128_si256( quarters0, quarters1, 0x31 );
}

template<int R>
constexpr int NetworkRegisters = R <= 1 ? 1 : R <= 2 ? 2 : R <= 4 ? 4 : R <= 8 ? 8 : 16;

// Sorts R registers of a bitonic sequence of 16-bit values whose padding
// (the largest value) fills the end: compare-exchanges with the padding
// registers of the network change nothing and are left out. Places: both
// 16-bit halves of eight 32-bit places a register, each its own sequence;
// else sixteen values a register.
template<int R, bool Places>
RLE_AVX2_INLINE void MergeRegisters( __m256i* v )
{
	_Pragma( "GCC unroll 16" ) for( int d = NetworkRegisters<R> / 2; d >= 1; d /= 2 )
	{
		_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
		{
			if( ( r & d ) == 0 && r + d < R ) {
				const __m256i low = _mm256_min_epu16( v[r], v[r + d] );
				v[r + d] = _mm256_max_epu16( v[r], v[r + d] );
				v[r] = low;
			}
		}
	}
	_Pragma( "GCC unroll 16" ) for( int r = 0; r + 1 < R; r += 2 )
	{
		SortBitonicPair<Places>( v[r], v[r + 1] );
	}
	if constexpr( R % 2 != 0 ) {
		v[R - 1] = SortBitonic<Places>( v[R - 1] );
	}
}

// The boundary values of b's strokes reversed, then of a's, then padding
// (all ones), sixteen a register.
template<int R>
RLE_AVX2_INLINE void LoadBoundaries( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* v )
{
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		const int s = nb - 8 * r;
		const __m256i bLanes = FromLane( 8 - s );
		const __m256i aLanes = _mm256_andnot_si256( FromLane( s + na ), FromLane( s ) );
		const __m256i bWords = _mm256_or_si256( _mm256_maskload_epi32( reinterpret_cast<const int*>( b + ( s - 8 ) ), bLanes ), ~bLanes );
		const __m256i aWords = _mm256_or_si256( _mm256_maskload_epi32( reinterpret_cast<const int*>( a - s ), aLanes ), ~aLanes );
		v[r] = _mm256_min_epu16( aWords, Reverse16( bWords ) );
	}
}

RLE_AVX2_INLINE unsigned MaskBits( __m256i v )
{
	return static_cast<unsigned>( _mm256_movemask_ps( _mm256_castsi256_ps( v ) ) );
}

// Writes the kept lanes at output, packed, and answers their number. Where
// all eight lanes fit below room they are stored whole (past the kept ones),
// else no word past the kept ones is written: masked stores are slow.
RLE_AVX2_INLINE int StoreKept( void* output, const void* room, unsigned keep, __m256i values )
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

// Union and intersection on sorted boundary values: the Starts of both
// lines merged into one ascending sequence S, their Ends into another, E.
// With n strokes in all, the union is the strokes from S[0] to E[n - 1]
// broken wherever E[k - 1] < S[k], and the intersection the strokes [S[k],
// E[k - 1]) where S[k] < E[k - 1]: k strokes start before S[k], and E[k - 1]
// is the last End of the first k. So each output stroke comes from one
// lane's compare, with no running maximum.
//
// Both sequences go through one network side by side: each 32-bit lane
// holds S[k] in its low half and E[k] in its high one, eight places a
// register, as the strokes lie in memory. The 16-bit minima and maxima
// order both halves at once, so a stroke word loads as it stands, and one
// set of shuffles serves both sequences.

// Padding of both sequences: above every real value but equal to the
// terminator's Start (an End of a complement read in place).
constexpr uint32_t PaddingWord = 0x7FFF7FFFu;

// Places a register.
constexpr int RegisterPlaces = 8;

// Eight words from words on, those from count on read as padding; count
// within [-MaskBias, MaskBias].
RLE_AVX2_INLINE __m256i LoadWords( const CRleStroke* words, int count )
{
	const __m256i lanes = _mm256_xor_si256( FromLane( count ), _mm256_set1_epi32( -1 ) );
	return _mm256_blendv_epi8( _mm256_set1_epi32( static_cast<int>( PaddingWord ) ), _mm256_maskload_epi32( reinterpret_cast<const int*>( words ), lanes ), lanes );
}

// Registers of the layout below.
constexpr int PlaceRegisters( int na, int nb )
{
	return ( na + RegisterPlaces - 1 ) / RegisterPlaces + ( nb + RegisterPlaces - 1 ) / RegisterPlaces;
}

// The strokes of each line in registers of its own, b's first and
// reversed: register r below rb = ceil( nb / 8 ) holds b's strokes from
// 8 ( rb - 1 - r ) on (padding before them in register 0), the next ones
// a's from 8 ( r - rb ) on (padding after them in the last), the rest
// padding. Both halves are rotations of bitonic sequences, which the
// network sorts.
template<int R>
RLE_AVX2_INLINE void LoadPlaces( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* v )
{
	const int rb = ( nb + RegisterPlaces - 1 ) / RegisterPlaces;
	const int ra = ( na + RegisterPlaces - 1 ) / RegisterPlaces;
	const __m256i reverse = _mm256_setr_epi32( 7, 6, 5, 4, 3, 2, 1, 0 );
	// Only the last register of each line is partly padding: the others
	// load whole. (A single register is one of them.)
	if( R == 1 ) {
		v[0] = rb > 0 ? _mm256_permutevar8x32_epi32( LoadWords( b, nb ), reverse ) : LoadWords( a, na );
		return;
	}
	if( rb > 0 ) {
		const int last = RegisterPlaces * ( rb - 1 );
		v[0] = _mm256_permutevar8x32_epi32( LoadWords( b + last, nb - last ), reverse );
		for( int r = 1; r < rb; r++ ) {
			v[r] = _mm256_permutevar8x32_epi32( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( b + last - RegisterPlaces * r ) ), reverse );
		}
	}
	if( ra > 0 ) {
		for( int r = 0; r + 1 < ra; r++ ) {
			v[rb + r] = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( a + RegisterPlaces * r ) );
		}
		const int last = RegisterPlaces * ( ra - 1 );
		v[rb + ra - 1] = LoadWords( a + last, na - last );
	}
	for( int r = ra + rb; r < R; r++ ) {
		v[r] = _mm256_set1_epi32( static_cast<int>( PaddingWord ) );
	}
}

// Writes the kept lanes of the words at output, packed, and answers their
// number; kept: the sign bits of the high halves of keep.
RLE_AVX2_INLINE int StorePlaces( uint32_t* output, const void* room, int count, __m256i keep, __m256i words )
{
	// A count below 0 leaves padding only, kept nowhere; above 8 all lanes
	// are real.
	const unsigned lanes = MaskBits( keep ) & _bzhi_u32( 0xFF, static_cast<unsigned>( std::min( count, RegisterPlaces ) ) );
	return StoreKept( output, room, lanes, words );
}

// Each place's word from the place before, place 0's from place 7 of before.
RLE_AVX2_INLINE __m256i PreviousPlaces( __m256i values, __m256i before )
{
	return _mm256_alignr_epi8( values, _mm256_permute2x128_si256( before, values, 0x21 ), 12 );
}

// S[k] | E[k - 1] << 16 from the places and those before them.
RLE_AVX2_INLINE __m256i StartsAfterEnds( __m256i values, __m256i before )
{
	return _mm256_blend_epi16( values, PreviousPlaces( values, before ), 0xAA );
}

// Union pairs (E[k - 1], S[k]) where E[k - 1] < S[k], as words of the output's
// boundary sequence after S[0].
struct CUnionPairs {
	__m256i Previous; // place 7: E[k - 1] for place 0 of the next register
	uint32_t* Output;
	const void* Room;

	RLE_AVX2_INLINE static CUnionPairs Begin( const CRleStroke* a, const CRleStroke* b, CRleStroke* output, const void* room )
	{
		auto* boundaries = reinterpret_cast<int16_t*>( output );
		boundaries[0] = std::min( a->Start, b->Start );
		// Keeps nothing in place 0 of the first register.
		return CUnionPairs{ _mm256_set1_epi32( static_cast<int>( PaddingWord ) ), reinterpret_cast<uint32_t*>( boundaries + 1 ), room };
	}

	RLE_AVX2_INLINE void Take( __m256i values, int count )
	{
		const __m256i pairs = StartsAfterEnds( values, Previous );
		const __m256i words = SwapHalves( pairs );
		Output += StorePlaces( Output, Room, count, _mm256_cmpgt_epi16( words, pairs ), words );
		Previous = values;
	}

	RLE_AVX2_INLINE CRleStroke* Finish( const CRleStroke* a, int na, const CRleStroke* b, int nb ) const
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
	__m256i Previous;
	uint32_t* Output;
	const void* Room;

	RLE_AVX2_INLINE static CIntersectionPairs Begin( const CRleStroke*, const CRleStroke*, CRleStroke* output, const void* room )
	{
		return CIntersectionPairs{ _mm256_setzero_si256(), reinterpret_cast<uint32_t*>( output ), room };
	}

	RLE_AVX2_INLINE void Take( __m256i values, int )
	{
		// Padding (0x7FFF) never starts before an End: no count to heed.
		const __m256i words = StartsAfterEnds( values, Previous );
		Output += StoreKept( Output, Room, MaskBits( _mm256_cmpgt_epi16( words, SwapHalves( words ) ) ), words );
		Previous = values;
	}

	RLE_AVX2_INLINE CRleStroke* Finish( const CRleStroke*, int, const CRleStroke*, int ) const
	{
		auto* end = reinterpret_cast<CRleStroke*>( Output );
		*end = RleTerminator;
		return end + 1;
	}
};

// Registers of one network.
constexpr int ValueRegisters = 16;

// Lines whose strokes fit R registers of the layout.
template<int R, class TPairs>
RLE_AVX2 CRleStroke* MergeWholeLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	__m256i v[R];
	LoadPlaces<R>( a, na, b, nb, v );
	MergeRegisters<R, true>( v );
	TPairs pairs = TPairs::Begin( a, b, output, room );
	const int count = na + nb;
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		pairs.Take( v[r], count - RegisterPlaces * r );
	}
	return pairs.Finish( a, na, b, nb );
}

// One segment of both sequences, sorted into values: the Starts of a's
// strokes from a + ia[0] and b's from b + ib[0], the Ends from a + ia[1] and
// b + ib[1], counts[0] and counts[1] of a's.
template<int R>
RLE_AVX2 void SortSegment( const CRleStroke* a, const int* ia, const int* countsA, const CRleStroke* b, const int* ib, int count, __m256i* values )
{
	__m256i v[R];
	LoadPlaces<R>( a + ia[0], countsA[0], b + ib[0], count - countsA[0], v );
	if( ia[0] != ia[1] || countsA[0] != countsA[1] ) {
		// The Ends cut elsewhere: their own layout in the high halves.
		__m256i ends[R];
		LoadPlaces<R>( a + ia[1], countsA[1], b + ib[1], count - countsA[1], ends );
		_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
		{
			v[r] = _mm256_blend_epi16( v[r], ends[r], 0xAA );
		}
	}
	MergeRegisters<R, true>( v );
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		_mm256_store_si256( values + r, v[r] );
	}
}

using TSortSegment = void ( * )( const CRleStroke*, const int*, const int*, const CRleStroke*, const int*, int, __m256i* );
using TWholeLines = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke*, const void* );

template<class TPairs, class TSizes>
struct CPlaceTables;

template<class TPairs, int... R>
struct CPlaceTables<TPairs, std::integer_sequence<int, R...>> {
	static constexpr TWholeLines Whole[ValueRegisters] = { MergeWholeLines<R + 1, TPairs>... };
	static constexpr TSortSegment Sort[ValueRegisters] = { SortSegment<R + 1>... };
};

template<class TPairs>
using CPlaceMerges = CPlaceTables<TPairs, std::make_integer_sequence<int, ValueRegisters>>;

// Strokes of a segment of longer lines: both cuts of it fit the registers
// whatever the split.
constexpr int SegmentPlaces = RegisterPlaces * ( ValueRegisters - 1 );

// True when a's first ia and b's first ib strokes hold the ia + ib lowest
// Ends of both: the cut of the Starts cuts the Ends too (mostly so).
RLE_AVX2_INLINE bool CutsEnds( const CRleStroke* a, int na, const CRleStroke* b, int nb, int ia, int ib )
{
	const auto end = []( const CRleStroke* line, int i ) { return static_cast<uint16_t>( line[i].End ); };
	return ( ia == 0 || ib == nb || end( a, ia - 1 ) <= end( b, ib ) ) && ( ib == 0 || ia == na || end( b, ib - 1 ) <= end( a, ia ) );
}

// Longer lines: S and E cut at the same positions of the merged order (each
// by its own merge-path search where the cut of S does not cut E), each segment sorted into a buffer, then the
// pairs.
template<class TPairs>
RLE_AVX2 __attribute__( ( noinline ) ) CRleStroke* MergeLongLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	const auto split = [a, na, b, nb]( bool end, int d ) {
		return end ? MergeSplit( na, nb, d, [a, b]( int i, int j ) { return static_cast<uint16_t>( a[i].End ) <= static_cast<uint16_t>( b[j].End ); } )
				   : MergeSplit( na, nb, d, [a, b]( int i, int j ) { return a[i].Start <= b[j].Start; } );
	};
	alignas( 32 ) __m256i values[ValueRegisters];
	TPairs pairs = TPairs::Begin( a, b, output, room );
	const int total = na + nb;
	int ia[2] = { 0, 0 };
	for( int done = 0; done < total; ) {
		const int next = std::min( total, done + SegmentPlaces );
		const int jaStarts = next == total ? na : split( false, next );
		const int jaEnds = CutsEnds( a, na, b, nb, jaStarts, next - jaStarts ) ? jaStarts : split( true, next );
		const int ja[2] = { jaStarts, jaEnds };
		const int countsA[2] = { ja[0] - ia[0], ja[1] - ia[1] };
		const int ib[2] = { done - ia[0], done - ia[1] };
		const int count = next - done;
		const int registers = std::max( PlaceRegisters( countsA[0], count - countsA[0] ), PlaceRegisters( countsA[1], count - countsA[1] ) );
		CPlaceMerges<TPairs>::Sort[registers - 1]( a, ia, countsA, b, ib, count, values );
		// Only registers with real values: the next segment's first place
		// pairs with the last real one.
		if( count == SegmentPlaces ) {
			_Pragma( "GCC unroll 16" ) for( int r = 0; r < SegmentPlaces / RegisterPlaces; r++ )
			{
				pairs.Take( values[r], SegmentPlaces - RegisterPlaces * r );
			}
		} else {
			for( int r = 0; r * RegisterPlaces < count; r++ ) {
				pairs.Take( values[r], count - RegisterPlaces * r );
			}
		}
		ia[0] = ja[0];
		ia[1] = ja[1];
		done = next;
	}
	return pairs.Finish( a, na, b, nb );
}

// Lines that fit the registers whole, the others by segments.
template<class TPairs>
RLE_AVX2_INLINE CRleStroke* MergeValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	const int registers = PlaceRegisters( na, nb );
	if( registers > ValueRegisters ) {
		return MergeLongLines<TPairs>( a, na, b, nb, output, room );
	}
	return CPlaceMerges<TPairs>::Whole[registers - 1]( a, na, b, nb, output, room );
}

// Boundary values in sorted order, sixteen a register: equal neighbours
// (one of each line) cancel. Both lines' parts hold whole strokes. InRoom:
// the output has the room of the bound, which the stores may use.
template<int R, bool InRoom>
RLE_AVX2 int16_t* XorSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, int16_t* output )
{
	__m256i v[R + 1];
	LoadBoundaries<R>( a, na, b, nb, v );
	MergeRegisters<R, false>( v );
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

// Strokes of a segment of the symmetric difference: eight registers of
// boundaries.
constexpr int XorSegmentStrokes = 64;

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
		int next = std::min( total, done + XorSegmentStrokes - 16 );
		int ja = next == total ? na : SplitStrokes( a, na, b, nb, next );
		int jb = next - ja;
		for( ; next < total; next++ ) {
			const int endBefore = std::max( ja > 0 ? a[ja - 1].End : -1, jb > 0 ? b[jb - 1].End : -1 );
			const int startAfter = std::min( ja < na ? a[ja].Start : RleTerminatorStart, jb < nb ? b[jb].Start : RleTerminatorStart );
			if( endBefore < startAfter ) {
				break;
			}
			if( next - done == XorSegmentStrokes ) {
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
		return MergeValues<TSink>( a, na, b, nb, output, output );
	}
	CRleStroke staged[StagedWords];
	const CRleStroke* end = MergeValues<TSink>( a, na, b, nb, staged, staged + StagedWords );
	const auto words = static_cast<size_t>( end - staged );
	std::memcpy( output, staged, sizeof( CRleStroke ) * words );
	return output + words;
}

} // namespace

RLE_AVX2 CRleStroke* Unite( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeExactly<CUnionPairs>( a, na, b, nb, output );
}

RLE_AVX2 CRleStroke* Intersect( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeExactly<CIntersectionPairs>( a, na, b, nb, output );
}

RLE_AVX2 CRleStroke* UniteInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	return MergeValues<CUnionPairs>( a, na, b, nb, output, output + na + nb + 1 );
}

RLE_AVX2 CRleStroke* IntersectInRoom( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output )
{
	// Room for the most strokes an intersection has, na + nb - 1, and the
	// terminator (a difference passes no more).
	return MergeValues<CIntersectionPairs>( a, na, b, nb, output, output + na + nb );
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
