/*
 * Turns an RGB page into per-pixel measures of neutral ink, colour strength and darkness, using
 * integer arithmetic with an AVX2 path beside a plain one. WalkRows drives everything: it converts
 * each source row to luma and chroma, keeps three rows at a time, sums chroma down each column and
 * hands the middle row to a callback. Build maps that row into three images, while
 * WalkColorityRows passes on a view that computes colority only for the ranges asked for. Both
 * paths must give identical values, because the vector loops stop short of the row's end and the
 * plain loops finish it. The weight tables are shared by the process and must be filled before any
 * pixel is mapped, which WalkRows sees to.
 */
#include "image/toolkit/ColorityMap.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace Image {

namespace {

// Written only by FillTables under the once flag and read without a lock afterwards. ColorityOf
// and the mapping loops index it without checking that it is filled, so InitTables must have run
// first.
ColorityMap::CTables tables;
std::once_flag tablesFilled;
std::atomic<int> tablesFillCount{ 0 };

// The saturation and intensity weights are 15-bit fixed point, 32768 standing for 1; the luma and
// chroma weights go up to 255. ColorityAvx2 recomputes all but the luma weights by formula, so a
// change to those formulas must be made in both places.
void FillTables()
{
	for( int i = 0; i < 256; i++ ) {
		if( i <= 128 ) {
			tables.LumaGraynessWeights[i] = 255;
		} else if( i <= 190 ) {
			// Falls in a straight line from 255 at luma 128 to 51 at 190; at 159 it is 255 - 204 *
			// 31 / 62 = 153.
			tables.LumaGraynessWeights[i] = 255 - 204 * ( i - 128 ) / 62;
		} else {
			// Goes on from 51 at 190 down to 0 at 255, so pure white has no grayness at all.
			tables.LumaGraynessWeights[i] = 51 - 51 * ( i - 190 ) / 65;
		}
		// Both saturation curves reach full weight at 90, but the dark one is quadratic and holds
		// weak saturation down harder: at 45 it gives 8192 where the light one gives 16384.
		tables.DarkSaturationWeights[i] = i < 90 ? 32768 * i * i / 8100 : 32768;
		tables.LightSaturationWeights[i] = i < 90 ? 32768 * i / 90 : 32768;
		// The distance outside 80..175. It is 80 at both 0 and 255, where the weight below becomes
		// 32768 - 32768 * 6400 / 6400 = 0.
		const int d = std::max( { 80 - i, i - 175, 0 } );
		tables.IntensityWeights[i] = 32768 - 32768 * d * d / 6400;
		tables.ChromaWeights[i] = i < 20 ? 255 * i / 20 : 255;
	}
	// Relaxed order is enough for a bare counter; the once flag is what makes the filled tables
	// visible to other threads.
	tablesFillCount.fetch_add( 1, std::memory_order_relaxed );
}

// Luma and chroma of one source row.
struct CRowComponents {
	Twk::CArray<uint8_t> Y;
	// Signed, in -128..127. Held in 32 bits so that the column sums can be added lane by lane
	// without widening.
	Twk::CArray<int32_t> Cb;
	Twk::CArray<int32_t> Cr;

	void Resize( int width )
	{
		Y.resize( static_cast<size_t>( width ) );
		Cb.resize( static_cast<size_t>( width ) );
		Cr.resize( static_cast<size_t>( width ) );
	}
};

// Luma and chroma of pixels from..width - 1 of a row.
void ConvertPixels( const CRGBColor* pixels, int from, int width, uint8_t* luma, int32_t* cb, int32_t* cr )
{
	for( int x = from; x < width; x++ ) {
		const int red = pixels[x].Red;
		const int green = pixels[x].Green;
		const int blue = pixels[x].Blue;
		// The weights add up to 32768, so a gray pixel keeps its value exactly (white gives 255);
		// 16384 rounds to nearest.
		luma[x] = static_cast<uint8_t>( ( 9798 * red + 19235 * green + 3735 * blue + 16384 ) >> 15 );
		// The weights of each chroma cancel out, so any gray gives exactly 0. The shift rounds
		// down and not towards zero: pure red gives -44 for -43.03. The vector version has to
		// round the same way.
		cb[x] = ( 16384 * blue - 5529 * red - 10855 * green ) >> 15;
		cr[x] = ( 16384 * red - 2664 * blue - 13720 * green ) >> 15;
	}
}

// The colority of a pixel of luma y whose 3 x 3 mean chroma is (mcb, mcr):
// the pixel's own luma with the smoothed chroma, weighed by its saturation,
// its intensity and the chroma's size. The largest rebuilt channel is never
// negative (a negative red needs Cr < 0, a negative blue Cb < 0, and then
// green is positive), so every index stays within the tables.
inline CGrayColor ColorityOf( int y, int mcb, int mcr )
{
	// Luma in 15-bit fixed point with the rounding half already added, shared by the three
	// channels. For y = 128, mcb = 0, mcr = 10 they come out as red 142, green 121, blue 128.
	const int base = 32768 * y + 16384;
	const int red = ( base + 45940 * mcr ) >> 15;
	const int green = ( base - 11275 * mcb - 23401 * mcr ) >> 15;
	const int blue = ( base + 58066 * mcb ) >> 15;
	const int largest = std::max( { red, green, blue } );
	const int smallest = std::min( { red, green, blue } );
	// Smoothed chroma on the pixel's own luma can rebuild channels outside 0..255, so they are
	// clamped before they take part in the saturation or index a table.
	const int high = std::min( largest, 255 );
	const int mid = std::clamp( red + green + blue - largest - smallest, 0, 255 );
	const int low = std::max( smallest, 0 );
	int saturation = 0;
	int intensity = high;
	// Also guards the division: low is at least 0, so high is at least 1 here. A pixel without
	// spread keeps saturation 0, hence weight 0.
	if( low < high ) {
		// Continuing the example 142, 128, 121: saturation is 255 * 21 / 142 = 37 and intensity
		// 391 / 3 = 130.
		saturation = 255 * ( high - low ) / high;
		intensity = ( low + mid + high ) / 3;
	}
	const int saturationWeight = intensity < 128 ? tables.DarkSaturationWeights[saturation] : tables.LightSaturationWeights[saturation];
	// The smaller weight decides, so strong saturation cannot make up for a nearly black or nearly
	// white pixel. In the example the light weight 13471 wins over the full intensity weight
	// 32768.
	const int weight = std::min( saturationWeight, tables.IntensityWeights[intensity] );
	const int chromaWeight = tables.ChromaWeights[std::max( std::abs( mcb ), std::abs( mcr ) )];
	// At most ( 32768 * 255 + 16384 ) >> 15 = 255, so the cast loses nothing. The example has
	// chroma weight 127 and ends at 52.
	return static_cast<CGrayColor>( ( weight * chromaWeight + 16384 ) >> 15 );
}

// The mean chroma of column x over its 3 x 3 neighbourhood from the column
// sums (sums[x + 1] for column x, the edge columns repeated).
inline int MeanChroma( const int32_t* sums, int x )
{
	// The division truncates towards zero, so a sum of -10 gives -1; MeanOfThreeSums takes the
	// absolute value first to match this.
	return ( sums[x] + sums[x + 1] + sums[x + 2] ) / 9;
}

// The three maps of pixels from..width - 1 of a row from the row's luma and
// chroma and the column sums of chroma.
void MapPixels( const uint8_t* luma, const int32_t* cb, const int32_t* cr, const int32_t* sumCb, const int32_t* sumCr, int from, int width,
	CGrayColor* grayness, CGrayColor* colority, CGrayColor* grayLevel )
{
	for( int x = from; x < width; x++ ) {
		const int y = luma[x];
		const int mcb = MeanChroma( sumCb, x );
		const int mcr = MeanChroma( sumCr, x );
		grayLevel[x] = static_cast<CGrayColor>( 255 - y );

		// Neutral when either the pixel's own chroma or its neighbourhood's is small.
		const int chroma = std::min( std::abs( cb[x] ) + std::abs( cr[x] ), std::abs( mcb ) + std::abs( mcr ) );
		// Fades linearly with chroma and reaches 0 at 30. With chroma 15 and luma 190 it is 15 *
		// 51 / 30 = 25.
		grayness[x] = static_cast<CGrayColor>( chroma <= 30 ? ( 30 - chroma ) * tables.LumaGraynessWeights[y] / 30 : 0 );
		colority[x] = ColorityOf( y, mcb, mcr );
	}
}

// The colority alone of pixels from..width - 1 of a row.
void MapColority( const uint8_t* luma, const int32_t* sumCb, const int32_t* sumCr, int from, int width, CGrayColor* colority )
{
	for( int x = from; x < width; x++ ) {
		// The same call with the same arguments as in MapPixels, which is what keeps
		// WalkColorityRows equal to the plane Build stores.
		colority[x] = ColorityOf( luma[x], MeanChroma( sumCb, x ), MeanChroma( sumCr, x ) );
	}
}

// The same eight pixels a step where the processor has AVX2; each returns the
// first pixel left to the plain loop. The divisions are exact over their
// operands' ranges: |s| / 9 as (|s| 7282) >> 16 for |s| <= 9 * 128, g / 30 as
// (g 34953) >> 20 for g <= 30 * 255, s / 3 as (s 43691) >> 17 for s <= 3 *
// 255, and the saturation quotient in single precision (its numerator is below
// 2^16 and a quotient that is not whole lies at least 1 / 255 from the next
// whole number).

__attribute__( ( target( "avx2" ) ) ) inline void StoreBytes( CGrayColor* to, __m256i values )
{
	// The two halves are packed as separate 128-bit registers because a 256-bit pack works within
	// lanes and would leave the pixels out of order.
	const __m128i words = _mm_packus_epi32( _mm256_castsi256_si128( values ), _mm256_extracti128_si256( values, 1 ) );
	// Writes exactly eight bytes, so a step never touches pixels beyond its own.
	_mm_storel_epi64( reinterpret_cast<__m128i*>( to ), _mm_packus_epi16( words, words ) );
}

__attribute__( ( target( "avx2" ) ) ) inline __m256i Load( const int32_t* from )
{
	return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( from ) );
}

// Pixels 0..3 and 4..7 lie in the low 12 bytes of each lane; the second load
// reads four bytes past the eighth pixel, so a step needs two more pixels.
__attribute__( ( target( "avx2" ) ) ) int ConvertPixelsAvx2( const CRGBColor* pixels, int width, uint8_t* luma, int32_t* cb, int32_t* cr )
{
	// An index of -1 makes the shuffle write zero, which widens each picked byte to 32 bits. The
	// masks rely on CRGBColor being three packed bytes in the order blue, green, red.
	const __m256i pickBlue = _mm256_setr_epi8( 0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3, -1, -1, -1, 6, -1,
		-1, -1, 9, -1, -1, -1 );
	// Adding 1 to a 32-bit lane changes only its low index byte, since that is at most 9 and
	// cannot carry into the -1 bytes.
	const __m256i pickGreen = _mm256_add_epi32( pickBlue, _mm256_set1_epi32( 1 ) );
	const __m256i pickRed = _mm256_add_epi32( pickBlue, _mm256_set1_epi32( 2 ) );
	int x = 0;
	// A step reads 12 + 16 = 28 bytes; nine pixels are only 27, so ten must remain. A row of 17
	// pixels therefore gets one step and leaves nine to ConvertPixels.
	for( ; x + 10 <= width; x += 8 ) {
		const uint8_t* p = reinterpret_cast<const uint8_t*>( pixels + x );
		const __m256i bytes = _mm256_inserti128_si256( _mm256_castsi128_si256( _mm_loadu_si128( reinterpret_cast<const __m128i*>( p ) ) ),
			_mm_loadu_si128( reinterpret_cast<const __m128i*>( p + 12 ) ), 1 );
		const __m256i blue = _mm256_shuffle_epi8( bytes, pickBlue );
		const __m256i green = _mm256_shuffle_epi8( bytes, pickGreen );
		const __m256i red = _mm256_shuffle_epi8( bytes, pickRed );
		const __m256i y = _mm256_srli_epi32( _mm256_add_epi32( _mm256_add_epi32( _mm256_mullo_epi32( red, _mm256_set1_epi32( 9798 ) ),
														  _mm256_mullo_epi32( green, _mm256_set1_epi32( 19235 ) ) ),
												 _mm256_add_epi32( _mm256_mullo_epi32( blue, _mm256_set1_epi32( 3735 ) ), _mm256_set1_epi32( 16384 ) ) ),
			15 );
		// Chroma can be negative, so this shift must be the arithmetic one, which rounds down as
		// the plain loop does.
		const __m256i u = _mm256_srai_epi32( _mm256_sub_epi32( _mm256_slli_epi32( blue, 14 ),
												 _mm256_add_epi32( _mm256_mullo_epi32( red, _mm256_set1_epi32( 5529 ) ),
													 _mm256_mullo_epi32( green, _mm256_set1_epi32( 10855 ) ) ) ),
			15 );
		const __m256i v = _mm256_srai_epi32( _mm256_sub_epi32( _mm256_slli_epi32( red, 14 ),
												 _mm256_add_epi32( _mm256_mullo_epi32( blue, _mm256_set1_epi32( 2664 ) ),
													 _mm256_mullo_epi32( green, _mm256_set1_epi32( 13720 ) ) ) ),
			15 );
		StoreBytes( luma + x, y );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( cb + x ), u );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( cr + x ), v );
	}
	return x;
}

__attribute__( ( target( "avx2" ) ) ) int SumColumnsAvx2( const int32_t* previous, const int32_t* current, const int32_t* next, int width,
	int32_t* sum )
{
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		_mm256_storeu_si256(
			reinterpret_cast<__m256i*>( sum + x ), _mm256_add_epi32( _mm256_add_epi32( Load( previous + x ), Load( current + x ) ), Load( next + x ) ) );
	}
	return x;
}

// Means for eight columns at once from three overlapping loads. The last load ends at entry x + 9,
// which for x + 8 <= width is still inside the width + 2 sums.
__attribute__( ( target( "avx2" ) ) ) inline __m256i MeanOfThreeSums( const int32_t* sums )
{
	const __m256i sum = _mm256_add_epi32( _mm256_add_epi32( Load( sums ), Load( sums + 1 ) ), Load( sums + 2 ) );
	const __m256i quotient = _mm256_srli_epi32( _mm256_mullo_epi32( _mm256_abs_epi32( sum ), _mm256_set1_epi32( 7282 ) ), 16 );
	// Puts the sign back after dividing the absolute value, which gives truncation towards zero.
	return _mm256_sign_epi32( quotient, sum );
}

// floor(x / d) for 0 <= x < 2^27: the single-precision quotient is within one
// of it and is put right by the remainder.
__attribute__( ( target( "avx2" ) ) ) inline __m256i FloorDivideAvx2( __m256i x, int d )
{
	__m256i q = _mm256_cvttps_epi32( _mm256_mul_ps( _mm256_cvtepi32_ps( x ), _mm256_set1_ps( 1.0f / static_cast<float>( d ) ) ) );
	const __m256i divisor = _mm256_set1_epi32( d );
	const __m256i remainder = _mm256_sub_epi32( x, _mm256_mullo_epi32( q, divisor ) );
	// A negative remainder: one less; a remainder of d or more: one more.
	q = _mm256_add_epi32( q, _mm256_cmpgt_epi32( _mm256_setzero_si256(), remainder ) );
	// A comparison yields -1 where it holds, so adding the mask above lowers the quotient and
	// subtracting this one raises it.
	return _mm256_sub_epi32( q, _mm256_cmpgt_epi32( remainder, _mm256_sub_epi32( divisor, _mm256_set1_epi32( 1 ) ) ) );
}

// ColorityOf for eight pixels.
__attribute__( ( target( "avx2" ) ) ) inline __m256i ColorityAvx2( __m256i y, __m256i mcb, __m256i mcr )
{
	const __m256i zero = _mm256_setzero_si256();
	const __m256i max255 = _mm256_set1_epi32( 255 );
	const __m256i half = _mm256_set1_epi32( 16384 );
	const __m256i base = _mm256_add_epi32( _mm256_slli_epi32( y, 15 ), half );
	const __m256i red = _mm256_srai_epi32( _mm256_add_epi32( base, _mm256_mullo_epi32( mcr, _mm256_set1_epi32( 45940 ) ) ), 15 );
	const __m256i green = _mm256_srai_epi32( _mm256_sub_epi32( _mm256_sub_epi32( base, _mm256_mullo_epi32( mcb, _mm256_set1_epi32( 11275 ) ) ),
							 _mm256_mullo_epi32( mcr, _mm256_set1_epi32( 23401 ) ) ),
		15 );
	const __m256i blue = _mm256_srai_epi32( _mm256_add_epi32( base, _mm256_mullo_epi32( mcb, _mm256_set1_epi32( 58066 ) ) ), 15 );
	const __m256i largest = _mm256_max_epi32( _mm256_max_epi32( red, green ), blue );
	const __m256i smallest = _mm256_min_epi32( _mm256_min_epi32( red, green ), blue );
	const __m256i high = _mm256_min_epi32( largest, max255 );
	const __m256i middle = _mm256_sub_epi32( _mm256_add_epi32( _mm256_add_epi32( red, green ), blue ), _mm256_add_epi32( largest, smallest ) );
	const __m256i mid = _mm256_min_epi32( _mm256_max_epi32( middle, zero ), max255 );
	const __m256i low = _mm256_max_epi32( smallest, zero );
	// Stands for the low < high branch of ColorityOf: lanes where it fails get saturation 0 and
	// keep high as their intensity.
	const __m256i chromatic = _mm256_cmpgt_epi32( high, low );
	// The divisor is raised to at least 1 so that a black lane does not compute 0 / 0; its result
	// is masked out on the next line.
	const __m256 quotient = _mm256_div_ps( _mm256_cvtepi32_ps( _mm256_mullo_epi32( _mm256_sub_epi32( high, low ), max255 ) ),
		_mm256_cvtepi32_ps( _mm256_max_epi32( high, _mm256_set1_epi32( 1 ) ) ) );
	const __m256i saturation = _mm256_and_si256( _mm256_cvttps_epi32( quotient ), chromatic );
	const __m256i third = _mm256_srli_epi32(
		_mm256_mullo_epi32( _mm256_add_epi32( _mm256_add_epi32( low, mid ), high ), _mm256_set1_epi32( 43691 ) ), 17 );
	const __m256i intensity = _mm256_blendv_epi8( high, third, chromatic );
	// The tables' entries by their formulas (FillTables), exact: the
	// saturation weights saturate at 90, the intensity weight falls with the
	// distance d outside 80..175, the chroma weight saturates at 20.
	const __m256i dark = _mm256_cmpgt_epi32( _mm256_set1_epi32( 128 ), intensity );
	const __m256i s = _mm256_min_epi32( saturation, _mm256_set1_epi32( 90 ) );
	// 32768 * s / 90 with the fraction reduced by 2.
	const __m256i lightWeight = FloorDivideAvx2( _mm256_slli_epi32( s, 14 ), 45 );
	// 32768 * s * s / 8100 reduced by 4. The reduction is needed: at s = 90 the full numerator
	// would be above the 2^27 that FloorDivideAvx2 allows, while the reduced one is 66355200.
	const __m256i darkWeight = FloorDivideAvx2( _mm256_slli_epi32( _mm256_mullo_epi32( s, s ), 13 ), 2025 );
	const __m256i saturationWeight = _mm256_blendv_epi8( lightWeight, darkWeight, dark );
	const __m256i d = _mm256_max_epi32(
		_mm256_max_epi32( _mm256_sub_epi32( _mm256_set1_epi32( 80 ), intensity ), _mm256_sub_epi32( intensity, _mm256_set1_epi32( 175 ) ) ), zero );
	// 32768 * d * d / 6400 reduced by 256, again to stay within the range of FloorDivideAvx2 at d
	// = 80.
	const __m256i intensityWeight = _mm256_sub_epi32( _mm256_set1_epi32( 32768 ), FloorDivideAvx2( _mm256_slli_epi32( _mm256_mullo_epi32( d, d ), 7 ), 25 ) );
	const __m256i weight = _mm256_min_epi32( saturationWeight, intensityWeight );
	const __m256i largestChroma = _mm256_min_epi32( _mm256_max_epi32( _mm256_abs_epi32( mcb ), _mm256_abs_epi32( mcr ) ), _mm256_set1_epi32( 20 ) );
	// 255 * c / 20 written as 51 * c / 4, so a shift does the division: 10 gives 510 >> 2 = 127,
	// as in the table.
	const __m256i chromaWeight = _mm256_srli_epi32( _mm256_mullo_epi32( largestChroma, _mm256_set1_epi32( 51 ) ), 2 );
	return _mm256_srli_epi32( _mm256_add_epi32( _mm256_mullo_epi32( weight, chromaWeight ), half ), 15 );
}

__attribute__( ( target( "avx2" ) ) ) int MapPixelsAvx2( const uint8_t* luma, const int32_t* cb, const int32_t* cr, const int32_t* sumCb,
	const int32_t* sumCr, int width, CGrayColor* grayness, CGrayColor* colority, CGrayColor* grayLevel )
{
	const __m256i zero = _mm256_setzero_si256();
	const __m256i max255 = _mm256_set1_epi32( 255 );
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		const __m256i y = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( luma + x ) ) );
		const __m256i mcb = MeanOfThreeSums( sumCb + x );
		const __m256i mcr = MeanOfThreeSums( sumCr + x );
		StoreBytes( grayLevel + x, _mm256_sub_epi32( max255, y ) );

		const __m256i chroma = _mm256_min_epi32( _mm256_add_epi32( _mm256_abs_epi32( Load( cb + x ) ), _mm256_abs_epi32( Load( cr + x ) ) ),
			_mm256_add_epi32( _mm256_abs_epi32( mcb ), _mm256_abs_epi32( mcr ) ) );
		// Clamping at zero replaces the plain loop's test for chroma <= 30.
		const __m256i neutral = _mm256_max_epi32( _mm256_sub_epi32( _mm256_set1_epi32( 30 ), chroma ), zero );
		// Luma weights are the one table the vector path reads, so the tables must be filled here
		// too. The scale of 4 matches their 32-bit entries.
		const __m256i gray = _mm256_mullo_epi32( neutral, _mm256_i32gather_epi32( tables.LumaGraynessWeights, y, 4 ) );
		StoreBytes( grayness + x, _mm256_srli_epi32( _mm256_mullo_epi32( gray, _mm256_set1_epi32( 34953 ) ), 20 ) );

		StoreBytes( colority + x, ColorityAvx2( y, mcb, mcr ) );
	}
	return x;
}

__attribute__( ( target( "avx2" ) ) ) int MapColorityAvx2( const uint8_t* luma, const int32_t* sumCb, const int32_t* sumCr, int width,
	CGrayColor* colority )
{
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		const __m256i y = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( luma + x ) ) );
		StoreBytes( colority + x, ColorityAvx2( y, MeanOfThreeSums( sumCb + x ), MeanOfThreeSums( sumCr + x ) ) );
	}
	return x;
}

// The processor is asked once; initialisation of a local static is thread-safe, so concurrent
// walks may call this.
bool HasAvx2()
{
	static const bool has = __builtin_cpu_supports( "avx2" );
	return has;
}

void ConvertRow( IRGBImageReader& reader, int y, int width, bool avx2, CRowComponents& row )
{
	UseRow( reader, y, [&]( const CRGBColor* pixels ) {
		// The vector version answers how many pixels it finished and the plain one continues from
		// there; without AVX2 the plain one starts at 0.
		const int from = avx2 ? ConvertPixelsAvx2( pixels, width, row.Y.data(), row.Cb.data(), row.Cr.data() ) : 0;
		ConvertPixels( pixels, from, width, row.Y.data(), row.Cb.data(), row.Cr.data() );
	} );
}

// Sums of chroma over the three rows of each column.
void SumColumns( const int32_t* previous, const int32_t* current, const int32_t* next, int width, bool avx2, int32_t* sum )
{
	for( int x = avx2 ? SumColumnsAvx2( previous, current, next, width, sum ) : 0; x < width; x++ ) {
		sum[x] = previous[x] + current[x] + next[x];
	}
}

} // namespace

void ColorityMap::InitTables()
{
	// Threads that arrive during the first fill wait until it is done, so each caller returns to
	// complete tables.
	std::call_once( tablesFilled, FillTables );
}

const ColorityMap::CTables& ColorityMap::Tables()
{
	InitTables();
	return tables;
}

int ColorityMap::TablesFillCount()
{
	// Does not trigger a fill, so it answers 0 until InitTables has run.
	return tablesFillCount.load( std::memory_order_relaxed );
}

// Keeps a window of three rows by rotating pointers instead of copying. The sums live in the
// builder, so mapRow must not start another walk on the same object: that would overwrite the sums
// it is reading.
template<class TMapRow>
void ColorityMap::WalkRows( IImage* source, TMapRow&& mapRow )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	InitTables();
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const auto reader = GetRGBImageReader( source );

	// Rows y - 1, y and y + 1; the first and last rows stand in for the rows
	// outside, and each row is converted once.
	CRowComponents rows[3];
	for( CRowComponents& row : rows ) {
		row.Resize( width );
	}
	CRowComponents* previous = &rows[0];
	CRowComponents* current = &rows[1];
	CRowComponents* next = &rows[2];
	sumCb.assign( static_cast<size_t>( width ) + 2, 0 );
	sumCr.assign( static_cast<size_t>( width ) + 2, 0 );
	int32_t* const cbSums = sumCb.data();
	int32_t* const crSums = sumCr.data();
	const bool avx2 = HasAvx2();

	for( int y = 0; y < height; y++ ) {
		if( y == 0 ) {
			// With a height of 1 this branch and the last-row branch below both run, and all three
			// rows hold row 0.
			ConvertRow( *reader, 0, width, avx2, *current );
			*previous = *current;
		} else {
			// The order of the swaps matters. From buffers A, B, C as previous, current and next,
			// the first gives B, A, C and the second B, C, A, so the oldest buffer A is free to
			// take the row read ahead.
			std::swap( previous, current );
			std::swap( current, next );
		}
		if( y == height - 1 ) {
			*next = *current;
		} else {
			ConvertRow( *reader, y + 1, width, avx2, *next );
		}

		// Written from entry 1 on, which leaves entry 0 for the repeated left edge.
		SumColumns( previous->Cb.data(), current->Cb.data(), next->Cb.data(), width, avx2, cbSums + 1 );
		SumColumns( previous->Cr.data(), current->Cr.data(), next->Cr.data(), width, avx2, crSums + 1 );
		// The edge entries have to be set after the sums and for each row. They let MeanChroma
		// divide by 9 at the borders too, with no special case.
		cbSums[0] = cbSums[1];
		crSums[0] = crSums[1];
		cbSums[width + 1] = cbSums[width];
		crSums[width + 1] = crSums[width];
		mapRow( y, width, avx2, current->Y.data(), current->Cb.data(), current->Cr.data(), cbSums, crSums );
	}
}

void ColorityMap::Build( ColorityMap& builder, IImage* source, Twk::CPtr<IImage>& grayness, Twk::CPtr<IImage>& colority,
	Twk::CPtr<IImage>& grayLevel )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const Twk::CPtr<IImage> graynessMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> colorityMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const Twk::CPtr<IImage> grayLevelMap = services->CreateGrayMemoryImage( info.Ptr(), 4 );
	const auto graynessWriter = GetGrayImageWriter( graynessMap.Ptr() );
	const auto colorityWriter = GetGrayImageWriter( colorityMap.Ptr() );
	const auto grayLevelWriter = GetGrayImageWriter( grayLevelMap.Ptr() );
	builder.WalkRows( source, [&]( int y, int width, bool avx2, const uint8_t* luma, const int32_t* cb, const int32_t* cr, const int32_t* cbSums,
								  const int32_t* crSums ) {
		// The three row buffers are open at the same time because one pass over the pixels writes
		// all three maps.
		FillRow( *graynessWriter, y, [&]( CGrayColor* graynessRow ) {
			FillRow( *colorityWriter, y, [&]( CGrayColor* colorityRow ) {
				FillRow( *grayLevelWriter, y, [&]( CGrayColor* grayLevelRow ) {
					const int from = avx2 ? MapPixelsAvx2( luma, cb, cr, cbSums, crSums, width, graynessRow, colorityRow, grayLevelRow ) : 0;
					MapPixels( luma, cb, cr, cbSums, crSums, from, width, graynessRow, colorityRow, grayLevelRow );
				} );
			} );
		} );
	} );
	grayness = graynessMap;
	colority = colorityMap;
	grayLevel = grayLevelMap;
}

void ColorityMap::CColorityRow::Compute( int from, int to, CGrayColor* out ) const
{
	TWK_ASSERT( from >= 0 && from <= to && to <= width );
	// The sums are offset by from as well, since entry from is the left neighbour of column from.
	// The vector count is relative to that start: for [3, 20) it does 16 pixels, and the plain
	// loop computes pixel 19.
	const int done = avx2 ? from + MapColorityAvx2( luma + from, sumCb + from, sumCr + from, to - from, out + from ) : from;
	MapColority( luma, sumCb, sumCr, done, to, out );
}

void ColorityMap::WalkColorityRows( ColorityMap& builder, IImage* source, const std::function<void( int y, const CColorityRow& row )>& use )
{
	// The row object only points into the buffers of WalkRows, which the next row overwrites, so
	// it must not be kept. The row's own chroma is ignored because only grayness needs it.
	builder.WalkRows( source, [&]( int y, int width, bool avx2, const uint8_t* luma, const int32_t*, const int32_t*, const int32_t* cbSums,
								  const int32_t* crSums ) { use( y, CColorityRow( luma, cbSums, crSums, width, avx2 ) ); } );
}

} // namespace Image
