// The merge kernels with 256-bit vectors: the scheme of the 512-bit kernels
// (the 16-bit values of a segment of both lines as one bitonic sequence
// across registers, a merging network, outputs from lane compares) sixteen
// values a register, with lane masks as vectors and compression by table.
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

// Sorts a bitonic register of 16 boundary values (distances 8, 4, 2, 1).
RLE_AVX2_INLINE __m256i SortBitonic( __m256i v )
{
	v = Exchange<0xF0>( v, _mm256_permute4x64_epi64( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	v = Exchange<0xCC>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 1, 0, 3, 2 ) ) );
	v = Exchange<0xAA>( v, _mm256_shuffle_epi32( v, _MM_SHUFFLE( 2, 3, 0, 1 ) ) );
	const __m256i p = SwapHalves( v );
	return _mm256_blend_epi16( _mm256_min_epu16( v, p ), _mm256_max_epu16( v, p ), 0xAA );
}

// Sorts two bitonic registers of 16 values each, the partners of every step
// brought into two registers by shuffles: a min and a max a step for both
// (the values' order restored at the end) instead of one shuffle, a min,
// a max and a blend for each.
RLE_AVX2_INLINE void SortBitonicPair( __m256i& x, __m256i& y )
{
	// Distance 8: x's and y's halves side by side.
	__m256i a = _mm256_permute2x128_si256( x, y, 0x20 );
	__m256i b = _mm256_permute2x128_si256( x, y, 0x31 );
	__m256i low = _mm256_min_epu16( a, b );
	__m256i high = _mm256_max_epu16( a, b );
	// Distance 4: each 128-bit lane holds values 0-7 (low) or 8-15 (high) of
	// x (lane 0) or y (lane 1).
	a = _mm256_unpacklo_epi64( low, high );
	b = _mm256_unpackhi_epi64( low, high );
	low = _mm256_min_epu16( a, b );
	high = _mm256_max_epu16( a, b );
	// Distance 2: low lanes hold 0-3, 8-11, high ones 4-7, 12-15.
	a = _mm256_castps_si256( _mm256_shuffle_ps( _mm256_castsi256_ps( low ), _mm256_castsi256_ps( high ), _MM_SHUFFLE( 2, 0, 2, 0 ) ) );
	b = _mm256_castps_si256( _mm256_shuffle_ps( _mm256_castsi256_ps( low ), _mm256_castsi256_ps( high ), _MM_SHUFFLE( 3, 1, 3, 1 ) ) );
	low = _mm256_min_epu16( a, b );
	high = _mm256_max_epu16( a, b );
	// Distance 1: low lanes hold pairs 0 1, 8 9, 4 5, 12 13, high ones 2 3,
	// 10 11, 6 7, 14 15.
	a = _mm256_blend_epi16( low, _mm256_slli_epi32( high, 16 ), 0xAA );
	b = _mm256_blend_epi16( _mm256_srli_epi32( low, 16 ), high, 0xAA );
	low = _mm256_min_epu16( a, b );
	high = _mm256_max_epu16( a, b );
	// Values 0-3, 8-11 and 4-7, 12-15 of each lane, then in order.
	const __m256i first = _mm256_unpacklo_epi16( low, high );
	const __m256i second = _mm256_unpackhi_epi16( low, high );
	const __m256i quarters0 = _mm256_unpacklo_epi64( first, second );
	const __m256i quarters1 = _mm256_unpackhi_epi64( first, second );
	x = _mm256_permute2x128_si256( quarters0, quarters1, 0x20 );
	y = _mm256_permute2x128_si256( quarters0, quarters1, 0x31 );
}

template<int R>
constexpr int NetworkRegisters = R <= 1 ? 1 : R <= 2 ? 2 : R <= 4 ? 4 : 8;

// Sorts R registers of a bitonic sequence of 16-bit values whose padding
// (the largest value) fills the end: compare-exchanges with the padding
// registers of the network change nothing and are left out.
template<int R>
RLE_AVX2_INLINE void MergeRegisters( __m256i* v )
{
	_Pragma( "GCC unroll 8" ) for( int d = NetworkRegisters<R> / 2; d >= 1; d /= 2 )
	{
		_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
		{
			if( ( r & d ) == 0 && r + d < R ) {
				const __m256i low = _mm256_min_epu16( v[r], v[r + d] );
				v[r + d] = _mm256_max_epu16( v[r], v[r + d] );
				v[r] = low;
			}
		}
	}
	_Pragma( "GCC unroll 8" ) for( int r = 0; r + 1 < R; r += 2 )
	{
		SortBitonicPair( v[r], v[r + 1] );
	}
	if constexpr( R % 2 != 0 ) {
		v[R - 1] = SortBitonic( v[R - 1] );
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
// lines merged into one ascending sequence S, their Ends into another, E,
// sixteen values a register. With n strokes in all, the union is the strokes
// from S[0] to E[n - 1] broken wherever E[k - 1] < S[k], and the
// intersection the strokes [S[k], E[k - 1]) where S[k] < E[k - 1]: k strokes
// start before S[k], and E[k - 1] is the last End of the first k. So each
// output stroke comes from one lane's compare, with no running maximum.

// Padding of both sequences: above every real value but equal to the
// terminator's Start (an End of a complement read in place).
constexpr uint32_t PaddingWord = 0x7FFF7FFFu;

// Each 128-bit lane of four strokes as their Starts, then their Ends; for
// the second line in reverse order.
RLE_AVX2_INLINE __m256i SplitHalves( __m256i words, bool reversed )
{
	const __m256i order = reversed
		? _mm256_setr_epi8( 12, 13, 8, 9, 4, 5, 0, 1, 14, 15, 10, 11, 6, 7, 2, 3, 12, 13, 8, 9, 4, 5, 0, 1, 14, 15, 10, 11, 6, 7, 2, 3 )
		: _mm256_setr_epi8( 0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15 );
	return _mm256_shuffle_epi8( words, order );
}

RLE_AVX2_INLINE __m256i LoadWords( const CRleStroke* words, __m256i lanes )
{
	return _mm256_blendv_epi8( _mm256_set1_epi32( static_cast<int>( PaddingWord ) ), _mm256_maskload_epi32( reinterpret_cast<const int*>( words ), lanes ), lanes );
}

// The Starts and the Ends of the register r of nb strokes of b reversed, then
// na of a, then padding, sixteen values a register: lane j is b[nb - 1 - t]
// for t = 16 r + j below nb, else a[t - nb]. Starts or Ends may be null.
template<int R>
RLE_AVX2_INLINE void LoadValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* starts, __m256i* ends )
{
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		// b's 16 strokes from bFirst (reversed), a's from aFirst.
		const int bFirst = nb - 16 - 16 * r;
		const int aFirst = 16 * r - nb;
		const __m256i bLow = SplitHalves( LoadWords( b + bFirst, FromLane( -bFirst ) ), true );
		const __m256i bHigh = SplitHalves( LoadWords( b + bFirst + 8, FromLane( -bFirst - 8 ) ), true );
		const __m256i aLow = SplitHalves( LoadWords( a + aFirst, _mm256_andnot_si256( FromLane( na - aFirst ), FromLane( -aFirst ) ) ), false );
		const __m256i aHigh = SplitHalves( LoadWords( a + aFirst + 8, _mm256_andnot_si256( FromLane( na - aFirst - 8 ), FromLane( -aFirst - 8 ) ) ), false );
		// Quarters of b: 3..0 | 11..8 | 7..4 | 15..12 (values reversed within
		// each); of a: 0..3 | 8..11 | 4..7 | 12..15.
		if( starts != nullptr ) {
			starts[r] = _mm256_min_epu16( _mm256_permute4x64_epi64( _mm256_unpacklo_epi64( aLow, aHigh ), _MM_SHUFFLE( 3, 1, 2, 0 ) ),
				_mm256_permute4x64_epi64( _mm256_unpacklo_epi64( bLow, bHigh ), _MM_SHUFFLE( 0, 2, 1, 3 ) ) );
		}
		if( ends != nullptr ) {
			ends[r] = _mm256_min_epu16( _mm256_permute4x64_epi64( _mm256_unpackhi_epi64( aLow, aHigh ), _MM_SHUFFLE( 3, 1, 2, 0 ) ),
				_mm256_permute4x64_epi64( _mm256_unpackhi_epi64( bLow, bHigh ), _MM_SHUFFLE( 0, 2, 1, 3 ) ) );
		}
	}
}

// The same values with each line in registers of its own, b's first and
// reversed: register r below rb = ceil( nb / 16 ) holds b's strokes from
// 16 ( rb - 1 - r ) on (padding before them in register 0), the others a's
// from 16 ( r - rb ) on (padding after them in the last); R = rb +
// ceil( na / 16 ). Each sequence is a rotation of a bitonic one, which the
// network sorts; half the loads of the packed layout.
template<int R>
RLE_AVX2_INLINE void LoadSeparateValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* starts, __m256i* ends )
{
	const int rb = ( nb + 15 ) / 16;
	// Quarters 0..3 | 8..11 | 4..7 | 12..15 of a put in order, those of b
	// (values reversed within each) in reverse order.
	const __m256i forward = _mm256_setr_epi32( 0, 1, 4, 5, 2, 3, 6, 7 );
	const __m256i backward = _mm256_setr_epi32( 6, 7, 2, 3, 4, 5, 0, 1 );
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		const bool ofB = r < rb;
		const CRleStroke* words = ofB ? b + 16 * ( rb - 1 - r ) : a + 16 * ( r - rb );
		// Strokes of the line from words on.
		const int count = ofB ? nb - 16 * ( rb - 1 - r ) : na - 16 * ( r - rb );
		const __m256i low = SplitHalves( LoadWords( words, _mm256_xor_si256( FromLane( count ), _mm256_set1_epi32( -1 ) ) ), ofB );
		const __m256i high = SplitHalves( LoadWords( words + 8, _mm256_xor_si256( FromLane( count - 8 ), _mm256_set1_epi32( -1 ) ) ), ofB );
		const __m256i order = ofB ? backward : forward;
		if( starts != nullptr ) {
			starts[r] = _mm256_permutevar8x32_epi32( _mm256_unpacklo_epi64( low, high ), order );
		}
		if( ends != nullptr ) {
			ends[r] = _mm256_permutevar8x32_epi32( _mm256_unpackhi_epi64( low, high ), order );
		}
	}
}

template<int R, bool Packed>
RLE_AVX2_INLINE void LoadLayout( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* starts, __m256i* ends )
{
	if constexpr( Packed ) {
		LoadValues<R>( a, na, b, nb, starts, ends );
	} else {
		LoadSeparateValues<R>( a, na, b, nb, starts, ends );
	}
}

// Each lane's value from the lane before, lane 0's from lane 15 of before.
RLE_AVX2_INLINE __m256i PreviousValues( __m256i values, __m256i before )
{
	return _mm256_alignr_epi8( values, _mm256_permute2x128_si256( before, values, 0x21 ), 14 );
}

// Writes the words low | high << 16 of the lanes (below count) where low <
// high at output, packed, and answers their number.
RLE_AVX2_INLINE int StorePairs( uint32_t* output, const void* room, int count, __m256i low, __m256i high )
{
	const auto lanes = static_cast<unsigned>( _mm256_movemask_epi8( _mm256_cmpgt_epi16( high, low ) ) );
	const unsigned keep = _pext_u32( lanes, 0x55555555u ) & _bzhi_u32( 0xFFFF, static_cast<unsigned>( count ) );
	// Values 0..3, 8..11 | 4..7, 12..15: the pairs in order.
	const __m256i lowOrdered = _mm256_permute4x64_epi64( low, _MM_SHUFFLE( 3, 1, 2, 0 ) );
	const __m256i highOrdered = _mm256_permute4x64_epi64( high, _MM_SHUFFLE( 3, 1, 2, 0 ) );
	const int n = StoreKept( output, room, keep & 0xFF, _mm256_unpacklo_epi16( lowOrdered, highOrdered ) );
	return n + StoreKept( output + n, room, keep >> 8, _mm256_unpackhi_epi16( lowOrdered, highOrdered ) );
}

// Union pairs (E[k - 1], S[k]) where E[k - 1] < S[k], as words of the output's
// boundary sequence after S[0].
struct CUnionPairs {
	__m256i PreviousEnds; // lane 15: E[k - 1] for lane 0 of the next register
	uint32_t* Output;
	const void* Room;

	RLE_AVX2_INLINE static CUnionPairs Begin( const CRleStroke* a, const CRleStroke* b, CRleStroke* output, const void* room )
	{
		auto* boundaries = reinterpret_cast<int16_t*>( output );
		boundaries[0] = std::min( a->Start, b->Start );
		// Keeps nothing in lane 0 of the first register.
		return CUnionPairs{ _mm256_set1_epi32( static_cast<int>( PaddingWord ) ), reinterpret_cast<uint32_t*>( boundaries + 1 ), room };
	}

	RLE_AVX2_INLINE void Take( __m256i starts, __m256i ends, int count )
	{
		Output += StorePairs( Output, Room, count, PreviousValues( ends, PreviousEnds ), starts );
		PreviousEnds = ends;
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
	__m256i PreviousEnds;
	uint32_t* Output;
	const void* Room;

	RLE_AVX2_INLINE static CIntersectionPairs Begin( const CRleStroke*, const CRleStroke*, CRleStroke* output, const void* room )
	{
		return CIntersectionPairs{ _mm256_setzero_si256(), reinterpret_cast<uint32_t*>( output ), room };
	}

	RLE_AVX2_INLINE void Take( __m256i starts, __m256i ends, int count )
	{
		Output += StorePairs( Output, Room, count, starts, PreviousValues( ends, PreviousEnds ) );
		PreviousEnds = ends;
	}

	RLE_AVX2_INLINE CRleStroke* Finish( const CRleStroke*, int, const CRleStroke*, int ) const
	{
		auto* end = reinterpret_cast<CRleStroke*>( Output );
		*end = RleTerminator;
		return end + 1;
	}
};

// Registers of the values of one segment.
constexpr int ValueRegisters = 8;

// Registers of each layout.
constexpr int PackedRegisters( int na, int nb )
{
	return ( na + nb + 15 ) / 16;
}

constexpr int SeparateRegisters( int na, int nb )
{
	return ( na + 15 ) / 16 + ( nb + 15 ) / 16;
}

// Lines whose values fit in R registers of the layout: S and E side by side.
template<int R, class TPairs, bool Packed>
RLE_AVX2 CRleStroke* MergeWholeLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	__m256i starts[R];
	__m256i ends[R];
	LoadLayout<R, Packed>( a, na, b, nb, starts, ends );
	MergeRegisters<R>( starts );
	MergeRegisters<R>( ends );
	TPairs pairs = TPairs::Begin( a, b, output, room );
	const int count = na + nb;
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		// The separate layout's last register may hold padding only.
		pairs.Take( starts[r], ends[r], std::max( count - 16 * r, 0 ) );
	}
	return pairs.Finish( a, na, b, nb );
}

// One segment of the Starts (or Ends) of both lines, sorted into values.
template<int R, bool End>
RLE_AVX2 void SortSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* values )
{
	__m256i v[R];
	LoadSeparateValues<R>( a, na, b, nb, End ? nullptr : v, End ? v : nullptr );
	MergeRegisters<R>( v );
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		_mm256_store_si256( values + r, v[r] );
	}
}

// Both sequences of a segment cut at the same place in both: one load.
template<int R>
RLE_AVX2 void SortBothSegments( const CRleStroke* a, int na, const CRleStroke* b, int nb, __m256i* values )
{
	__m256i starts[R];
	__m256i ends[R];
	LoadSeparateValues<R>( a, na, b, nb, starts, ends );
	MergeRegisters<R>( starts );
	MergeRegisters<R>( ends );
	_Pragma( "GCC unroll 8" ) for( int r = 0; r < R; r++ )
	{
		_mm256_store_si256( values + r, starts[r] );
		_mm256_store_si256( values + ValueRegisters + r, ends[r] );
	}
}

using TSortSegment = void ( * )( const CRleStroke*, int, const CRleStroke*, int, __m256i* );
using TWholeLines = CRleStroke* ( * )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke*, const void* );

template<class TPairs, class TSizes>
struct CValueTables;

template<class TPairs, int... R>
struct CValueTables<TPairs, std::integer_sequence<int, R...>> {
	// [Packed][R - 1]
	static constexpr TWholeLines Whole[2][ValueRegisters] = { { MergeWholeLines<R + 1, TPairs, false>... }, { MergeWholeLines<R + 1, TPairs, true>... } };
	// [End][R - 1]
	static constexpr TSortSegment Sort[2][ValueRegisters] = { { SortSegment<R + 1, false>... }, { SortSegment<R + 1, true>... } };
	// Both at once, into values[0] and values[1].
	static constexpr TSortSegment SortBoth[ValueRegisters] = { SortBothSegments<R + 1>... };
};

template<class TPairs>
using CValueMerges = CValueTables<TPairs, std::make_integer_sequence<int, ValueRegisters>>;

// Strokes of a segment of longer lines: their values fit the registers in
// the separate layout whatever the split, and fill whole registers.
constexpr int SegmentValues = 16 * ( ValueRegisters - 1 );

// Longer lines: S and E cut at the same positions of the merged order (each by
// its own merge-path search), each segment of each sorted into a buffer, then
// the pairs.
template<class TPairs>
RLE_AVX2 __attribute__( ( noinline ) ) CRleStroke* MergeLongLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	const auto split = [a, na, b, nb]( bool end, int d ) {
		return end ? MergeSplit( na, nb, d, [a, b]( int i, int j ) { return static_cast<uint16_t>( a[i].End ) <= static_cast<uint16_t>( b[j].End ); } )
				   : MergeSplit( na, nb, d, [a, b]( int i, int j ) { return a[i].Start <= b[j].Start; } );
	};
	alignas( 32 ) __m256i values[2][ValueRegisters];
	TPairs pairs = TPairs::Begin( a, b, output, room );
	const int total = na + nb;
	int ia[2] = { 0, 0 };
	for( int done = 0; done < total; ) {
		const int next = std::min( total, done + SegmentValues );
		const int registers = ( next - done + 15 ) / 16;
		const int ja[2] = { next == total ? na : split( false, next ), next == total ? na : split( true, next ) };
		if( ia[0] == ia[1] && ja[0] == ja[1] ) {
			// The Starts and the Ends cut alike (mostly so): one load for both.
			const int countA = ja[0] - ia[0];
			const int countB = next - done - countA;
			CValueMerges<TPairs>::SortBoth[SeparateRegisters( countA, countB ) - 1]( a + ia[0], countA, b + ( done - ia[0] ), countB, values[0] );
		} else {
			for( int end = 0; end < 2; end++ ) {
				const int countA = ja[end] - ia[end];
				const int countB = next - done - countA;
				CValueMerges<TPairs>::Sort[end][SeparateRegisters( countA, countB ) - 1]( a + ia[end], countA, b + ( done - ia[end] ), countB, values[end] );
			}
		}
		ia[0] = ja[0];
		ia[1] = ja[1];
		if( next - done == SegmentValues ) {
			// Whole registers, unrolled.
			_Pragma( "GCC unroll 8" ) for( int r = 0; r < SegmentValues / 16; r++ )
			{
				pairs.Take( values[0][r], values[1][r], 16 );
			}
		} else {
			for( int r = 0; r < registers; r++ ) {
				pairs.Take( values[0][r], values[1][r], next - done - 16 * r );
			}
		}
		done = next;
	}
	return pairs.Finish( a, na, b, nb );
}

// Lines that fit the registers: in the separate layout where it takes no
// more registers than the packed one, or where it saves more loads than its
// extra register costs; the others by segments.
template<class TPairs>
RLE_AVX2_INLINE CRleStroke* MergeValues( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const void* room )
{
	const int packed = PackedRegisters( na, nb );
	if( packed > ValueRegisters ) {
		return MergeLongLines<TPairs>( a, na, b, nb, output, room );
	}
	const int separate = SeparateRegisters( na, nb );
	if( separate <= ValueRegisters && ( separate == packed || packed >= 5 ) ) {
		return CValueMerges<TPairs>::Whole[0][separate - 1]( a, na, b, nb, output, room );
	}
	return CValueMerges<TPairs>::Whole[1][packed - 1]( a, na, b, nb, output, room );
}

// Boundary values in sorted order, sixteen a register: equal neighbours
// (one of each line) cancel. Both lines' parts hold whole strokes. InRoom:
// the output has the room of the bound, which the stores may use.
template<int R, bool InRoom>
RLE_AVX2 int16_t* XorSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, int16_t* output )
{
	__m256i v[R + 1];
	LoadBoundaries<R>( a, na, b, nb, v );
	MergeRegisters<R>( v );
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
