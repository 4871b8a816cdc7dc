// The interpolating stretch and the rough compress of gray and RGB rows. A
// band of target lines is made from the source lines its entries cover: the
// stretch sums weighted source lines into a float line and then weighted
// runs of it along the line; the rough compress sums whole source lines into
// integers and takes box means from running sums along the line.
#include "image/transform/StretchImpl.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/transform/LazyResult.h"
#include "image/transform/LockedLineWindow.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace Image {

namespace {

template<class T>
constexpr int ChannelsOf = std::is_same_v<T, CRGBColor> ? 3 : 1;

int WidthOf( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return image->GetImageInfo()->GetWidth();
}

int HeightOf( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return image->GetImageInfo()->GetHeight();
}

void CheckTargetSize( int width, int height )
{
	if( width > MaxImageSide || height > MaxImageSide ) {
		RaiseImageTooBig();
	}
	TWK_ASSERT( width >= 1 && height >= 1 );
}

// The source height, once both sizes are checked.
int CheckedSourceHeight( int sourceWidth, int sourceHeight, int targetWidth, int targetHeight )
{
	TWK_ASSERT( sourceWidth >= 1 && sourceHeight >= 1 );
	CheckTargetSize( targetWidth, targetHeight );
	return sourceHeight;
}

// Both sides exactly halved or doubled: the integer paths.
bool IsHalving( int sourceWidth, int sourceHeight, int targetWidth, int targetHeight )
{
	return sourceWidth == 2 * targetWidth && sourceHeight == 2 * targetHeight;
}

bool IsDoubling( int sourceWidth, int sourceHeight, int targetWidth, int targetHeight )
{
	return targetWidth == 2 * sourceWidth && targetHeight == 2 * sourceHeight;
}

// The sixteen bytes at line as four vectors of 32-bit integers.
inline void UnpackBytes( const uint8_t* line, __m128i words[4] )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i*>( line ) );
	const __m128i low = _mm_unpacklo_epi8( bytes, zero );
	const __m128i high = _mm_unpackhi_epi8( bytes, zero );
	words[0] = _mm_unpacklo_epi16( low, zero );
	words[1] = _mm_unpackhi_epi16( low, zero );
	words[2] = _mm_unpacklo_epi16( high, zero );
	words[3] = _mm_unpackhi_epi16( high, zero );
}

// acc[k] = w * line[k] (first) or acc[k] += w * line[k], sixteen bytes at a time.
template<bool First>
void AccumulateLine( float* acc, const uint8_t* line, int count, float w )
{
	const __m128 weight = _mm_set1_ps( w );
	int k = 0;
	for( ; k + 16 <= count; k += 16 ) {
		__m128i words[4];
		UnpackBytes( line + k, words );
		for( int part = 0; part < 4; part++ ) {
			const __m128 product = _mm_mul_ps( weight, _mm_cvtepi32_ps( words[part] ) );
			float* out = acc + k + 4 * part;
			_mm_storeu_ps( out, First ? product : _mm_add_ps( _mm_loadu_ps( out ), product ) );
		}
	}
	for( ; k < count; k++ ) {
		const float product = w * static_cast<float>( line[k] );
		acc[k] = First ? product : acc[k] + product;
	}
}

// sums[k] = line[k] (first) or sums[k] += line[k], sixteen bytes at a time.
template<bool First>
void SumLine( uint32_t* sums, const uint8_t* line, int count )
{
	int k = 0;
	for( ; k + 16 <= count; k += 16 ) {
		__m128i words[4];
		UnpackBytes( line + k, words );
		for( int part = 0; part < 4; part++ ) {
			__m128i* out = reinterpret_cast<__m128i*>( sums + k + 4 * part );
			_mm_storeu_si128( out, First ? words[part] : _mm_add_epi32( _mm_loadu_si128( out ), words[part] ) );
		}
	}
	for( ; k < count; k++ ) {
		sums[k] = First ? line[k] : sums[k] + line[k];
	}
}

inline uint8_t ToByte( float acc )
{
	// The normalised weights keep acc below 256; the bound only guards rounding.
	const int value = static_cast<int>( acc );
	return static_cast<uint8_t>( value > 255 ? 255 : value );
}

// Bytes of four sums (each at least 0) in the low 32 bits: truncated, at most 255.
inline __m128i SumBytes( __m128 sums )
{
	const __m128i words = _mm_packs_epi32( _mm_cvttps_epi32( sums ), _mm_setzero_si128() );
	return _mm_packus_epi16( words, words );
}

// Output components of columns of at most two taps: out[j] = (0.5 + w0[j] x
// in[index[j]]) + w1[j] x in[index[j] + Channels]. The second tap is the next
// source pixel; where a column has one tap its weight is 0, and the next
// value (or a zero past the line) adds an exact zero.
inline uint8_t TwoTapComponent( const float* in, int channels, int32_t index, float w0, float w1 )
{
	float sum = 0.5f + w0 * in[index];
	sum += w1 * in[index + channels];
	return ToByte( sum );
}

template<int Channels>
void TwoTapColumns( uint8_t* out, const float* in, int count, const int32_t* index, const int32_t*, const float* w0, const float* w1 )
{
	const __m128 half = _mm_set1_ps( 0.5f );
	int j = 0;
	for( ; j + 4 <= count; j += 4 ) {
		const __m128 a = _mm_set_ps( in[index[j + 3]], in[index[j + 2]], in[index[j + 1]], in[index[j]] );
		const __m128 b = _mm_set_ps( in[index[j + 3] + Channels], in[index[j + 2] + Channels], in[index[j + 1] + Channels], in[index[j] + Channels] );
		const __m128 sums = _mm_add_ps( _mm_add_ps( half, _mm_mul_ps( _mm_loadu_ps( w0 + j ), a ) ), _mm_mul_ps( _mm_loadu_ps( w1 + j ), b ) );
		const int bytes = _mm_cvtsi128_si32( SumBytes( sums ) );
		std::memcpy( out + j, &bytes, 4 );
	}
	for( ; j < count; j++ ) {
		out[j] = TwoTapComponent( in, Channels, index[j], w0[j], w1[j] );
	}
}

// acc[k] = w0 x first[k] + w1 x second[k]: the two lines of an entry in one
// pass, the sum rounded as when they are added one after the other.
void AccumulateTwoLines( float* acc, const uint8_t* first, const uint8_t* second, int count, float w0, float w1 )
{
	const __m128 weight0 = _mm_set1_ps( w0 );
	const __m128 weight1 = _mm_set1_ps( w1 );
	int k = 0;
	for( ; k + 16 <= count; k += 16 ) {
		__m128i a[4];
		__m128i b[4];
		UnpackBytes( first + k, a );
		UnpackBytes( second + k, b );
		for( int part = 0; part < 4; part++ ) {
			const __m128 sum =
				_mm_add_ps( _mm_mul_ps( weight0, _mm_cvtepi32_ps( a[part] ) ), _mm_mul_ps( weight1, _mm_cvtepi32_ps( b[part] ) ) );
			_mm_storeu_ps( acc + k + 4 * part, sum );
		}
	}
	for( ; k < count; k++ ) {
		const float sum = w0 * static_cast<float>( first[k] );
		acc[k] = sum + w1 * static_cast<float>( second[k] );
	}
}

// The same kernels eight values at a time, for processors with AVX2. No
// fused multiply-add: every product is rounded before it is added.
#define STRETCH_AVX2 __attribute__( ( target( "avx2" ) ) )

STRETCH_AVX2 inline __m256 BytesToFloats8( const uint8_t* bytes )
{
	return _mm256_cvtepi32_ps( _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( bytes ) ) ) );
}

template<bool First>
STRETCH_AVX2 void AccumulateLineAvx2( float* acc, const uint8_t* line, int count, float w )
{
	const __m256 weight = _mm256_set1_ps( w );
	int k = 0;
	for( ; k + 8 <= count; k += 8 ) {
		const __m256 product = _mm256_mul_ps( weight, BytesToFloats8( line + k ) );
		_mm256_storeu_ps( acc + k, First ? product : _mm256_add_ps( _mm256_loadu_ps( acc + k ), product ) );
	}
	for( ; k < count; k++ ) {
		const float product = w * static_cast<float>( line[k] );
		acc[k] = First ? product : acc[k] + product;
	}
}

STRETCH_AVX2 void AccumulateTwoLinesAvx2( float* acc, const uint8_t* first, const uint8_t* second, int count, float w0, float w1 )
{
	const __m256 weight0 = _mm256_set1_ps( w0 );
	const __m256 weight1 = _mm256_set1_ps( w1 );
	int k = 0;
	for( ; k + 8 <= count; k += 8 ) {
		const __m256 sum = _mm256_add_ps( _mm256_mul_ps( weight0, BytesToFloats8( first + k ) ), _mm256_mul_ps( weight1, BytesToFloats8( second + k ) ) );
		_mm256_storeu_ps( acc + k, sum );
	}
	for( ; k < count; k++ ) {
		const float sum = w0 * static_cast<float>( first[k] );
		acc[k] = sum + w1 * static_cast<float>( second[k] );
	}
}

// Bytes of eight sums (each at least 0): truncated, at most 255.
STRETCH_AVX2 inline __m128i SumBytes8( __m256 sums )
{
	const __m256i words = _mm256_cvttps_epi32( sums );
	const __m128i halves = _mm_packs_epi32( _mm256_castsi256_si128( words ), _mm256_extracti128_si256( words, 1 ) );
	return _mm_packus_epi16( halves, halves );
}

// Eight components whose first taps lie within eight values from their
// group's base take both taps from two loads by permutation (gathers are slow
// on many processors); when enlarging every group does, three channels
// included. bases[g]: the least first tap of components 8 g to 8 g + 7, or -1
// where they spread further. Four such groups are packed to bytes together.
template<int Channels>
STRETCH_AVX2 void TwoTapColumnsAvx2( uint8_t* out, const float* in, int count, const int32_t* index, const int32_t* bases, const float* w0,
	const float* w1 )
{
	const __m256 half = _mm256_set1_ps( 0.5f );
	// The truncated sums of the group from j (its base at least 0).
	const auto groupSums = [&]( int j ) STRETCH_AVX2 {
		const int base = bases[j / 8];
		const __m256i offsets = _mm256_sub_epi32( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( index + j ) ), _mm256_set1_epi32( base ) );
		const __m256 a = _mm256_permutevar8x32_ps( _mm256_loadu_ps( in + base ), offsets );
		const __m256 b = _mm256_permutevar8x32_ps( _mm256_loadu_ps( in + base + Channels ), offsets );
		return _mm256_add_ps( _mm256_add_ps( half, _mm256_mul_ps( _mm256_loadu_ps( w0 + j ), a ) ), _mm256_mul_ps( _mm256_loadu_ps( w1 + j ), b ) );
	};
	const auto group = [&]( int j ) STRETCH_AVX2 {
		if( bases[j / 8] < 0 ) {
			for( int k = j; k < j + 8; k++ ) {
				out[k] = TwoTapComponent( in, Channels, index[k], w0[k], w1[k] );
			}
			return;
		}
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + j ), SumBytes8( groupSums( j ) ) );
	};
	// The bytes of four groups come out of the packs as the low and the high
	// halves of each group in turn.
	const __m256i order = _mm256_setr_epi32( 0, 4, 1, 5, 2, 6, 3, 7 );
	int j = 0;
	for( ; j + 32 <= count; j += 32 ) {
		const int g = j / 8;
		if( ( bases[g] | bases[g + 1] | bases[g + 2] | bases[g + 3] ) < 0 ) {
			for( int k = j; k < j + 32; k += 8 ) {
				group( k );
			}
			continue;
		}
		const __m256i first = _mm256_packs_epi32( _mm256_cvttps_epi32( groupSums( j ) ), _mm256_cvttps_epi32( groupSums( j + 8 ) ) );
		const __m256i second = _mm256_packs_epi32( _mm256_cvttps_epi32( groupSums( j + 16 ) ), _mm256_cvttps_epi32( groupSums( j + 24 ) ) );
		const __m256i bytes = _mm256_permutevar8x32_epi32( _mm256_packus_epi16( first, second ), order );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + j ), bytes );
	}
	for( ; j + 8 <= count; j += 8 ) {
		group( j );
	}
	for( ; j < count; j++ ) {
		out[j] = TwoTapComponent( in, Channels, index[j], w0[j], w1[j] );
	}
}

// Halving both sides: each weight is 1/2, so every float sum of the two
// passes is exact and the byte is the rounded mean of the 2 x 2 block,
// (a + b + c + d + 2) >> 2, component by component.
template<int Channels>
void HalveRows( uint8_t* out, const uint8_t* top, const uint8_t* bottom, int pixels )
{
	for( int j = 0; j < pixels; j++ ) {
		for( int k = 0; k < Channels; k++ ) {
			const int left = 2 * Channels * j + k;
			out[Channels * j + k] = static_cast<uint8_t>( ( top[left] + top[left + Channels] + bottom[left] + bottom[left + Channels] + 2 ) >> 2 );
		}
	}
}

// Gray: 32 results from 64 bytes of each row (the last 16 from 32), pairs
// summed by a multiply-add with ones.
STRETCH_AVX2 void HalveGrayRowsAvx2( uint8_t* out, const uint8_t* top, const uint8_t* bottom, int pixels )
{
	const __m256i ones = _mm256_set1_epi8( 1 );
	const __m256i two = _mm256_set1_epi16( 2 );
	const auto sums = [&]( int at ) STRETCH_AVX2 {
		const __m256i a = _mm256_maddubs_epi16( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( top + at ) ), ones );
		const __m256i b = _mm256_maddubs_epi16( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( bottom + at ) ), ones );
		return _mm256_srli_epi16( _mm256_add_epi16( _mm256_add_epi16( a, b ), two ), 2 );
	};
	int j = 0;
	for( ; j + 32 <= pixels; j += 32 ) {
		const __m256i packed = _mm256_packus_epi16( sums( 2 * j ), sums( 2 * j + 32 ) );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + j ), _mm256_permute4x64_epi64( packed, 0xD8 ) );
	}
	// Sixteen results, then the last sixteen (again where they overlap); the
	// scalar means of a short line.
	const auto sixteen = [&]( int at ) STRETCH_AVX2 {
		const __m256i packed = _mm256_permute4x64_epi64( _mm256_packus_epi16( sums( 2 * at ), sums( 2 * at ) ), 0xD8 );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + at ), _mm256_castsi256_si128( packed ) );
	};
	if( j + 16 <= pixels ) {
		sixteen( j );
		j += 16;
	}
	if( j < pixels && pixels >= 16 ) {
		sixteen( pixels - 16 );
		j = pixels;
	}
	HalveRows<1>( out + j, top + 2 * j, bottom + 2 * j, pixels - j );
}

// Colour: the two rows' sums in 16 bits, then each pixel's with the next
// pixel's (three components on), of which every other pixel's are kept:
// four results from the 24 components of eight source pixels per half.
STRETCH_AVX2 void HalveColorRowsAvx2( uint8_t* out, const uint8_t* top, const uint8_t* bottom, int pixels )
{
	const __m128i keep = _mm_setr_epi8( 0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1 );
	const __m256i two = _mm256_set1_epi16( 2 );
	const auto columnSums = [&]( int at ) STRETCH_AVX2 {
		const __m256i a = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( top + at ) ) );
		return _mm256_add_epi16( a, _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( bottom + at ) ) ) );
	};
	int j = 0;
	// Six source pixels (18 components) give three results; the second load
	// reads 16 components from 6 j + 3.
	for( ; 6 * j + 19 <= 6 * pixels; j += 3 ) {
		const int at = 6 * j;
		const __m256i here = columnSums( at );
		const __m256i next = columnSums( at + 3 );
		const __m256i means = _mm256_srli_epi16( _mm256_add_epi16( _mm256_add_epi16( here, next ), two ), 2 );
		const __m128i bytes = _mm_packus_epi16( _mm256_castsi256_si128( means ), _mm256_extracti128_si256( means, 1 ) );
		const __m128i kept = _mm_shuffle_epi8( bytes, keep );
		std::memcpy( out + 3 * j, &kept, 9 );
	}
	HalveRows<3>( out + 3 * j, top + 6 * j, bottom + 6 * j, pixels - j );
}

// Doubling both sides: the weights are 1, 3/4 and 1/4, so every float sum
// of the two passes is exact in sixteenths. Each result row is first the
// 16-bit sum qa a + qb b of its source rows in quarters (qa + qb = 4), then
// each result component (q0 v0 + q1 v1 + 8) >> 4 of two neighbours' sums:
// result pixel 2k + 1 takes 3 v[k] + v[k + 1], pixel 2k + 2 v[k] + 3 v[k + 1],
// the end pixels 4 v of the end source pixels.
void DoubledRowSums( uint16_t* sums, const uint8_t* a, const uint8_t* b, int qa, int qb, int count )
{
	for( int k = 0; k < count; k++ ) {
		sums[k] = static_cast<uint16_t>( qa * a[k] + qb * b[k] );
	}
}

template<int Channels>
void DoubledInterior( uint8_t* out, const uint16_t* sums, int from, int pairs )
{
	for( int k = from; k < pairs; k++ ) {
		for( int c = 0; c < Channels; c++ ) {
			const int here = sums[Channels * k + c];
			const int next = sums[Channels * ( k + 1 ) + c];
			out[Channels * ( 2 * k + 1 ) + c] = static_cast<uint8_t>( ( 3 * here + next + 8 ) >> 4 );
			out[Channels * ( 2 * k + 2 ) + c] = static_cast<uint8_t>( ( here + 3 * next + 8 ) >> 4 );
		}
	}
}

template<int Channels>
void DoubleRow( uint8_t* out, const uint16_t* sums, int pixels )
{
	DoubledInterior<Channels>( out, sums, 0, pixels - 1 );
	for( int c = 0; c < Channels; c++ ) {
		out[c] = static_cast<uint8_t>( ( 4 * sums[c] + 8 ) >> 4 );
		out[Channels * ( 2 * pixels - 1 ) + c] = static_cast<uint8_t>( ( 4 * sums[Channels * ( pixels - 1 ) + c] + 8 ) >> 4 );
	}
}

STRETCH_AVX2 void DoubledRowSumsAvx2( uint16_t* sums, const uint8_t* a, const uint8_t* b, int qa, int qb, int count )
{
	const __m256i wa = _mm256_set1_epi16( static_cast<int16_t>( qa ) );
	const __m256i wb = _mm256_set1_epi16( static_cast<int16_t>( qb ) );
	int k = 0;
	for( ; k + 16 <= count; k += 16 ) {
		const __m256i x = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( a + k ) ) );
		const __m256i y = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( b + k ) ) );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( sums + k ), _mm256_add_epi16( _mm256_mullo_epi16( x, wa ), _mm256_mullo_epi16( y, wb ) ) );
	}
	DoubledRowSums( sums + k, a + k, b + k, qa, qb, count - k );
}

// Sixteen components from c on and the sixteen a pixel later, as the bytes
// of the odd and the even result pixels.
STRETCH_AVX2 inline void DoubledBytes( const uint16_t* sums, int c, int channels, __m128i& odd, __m128i& even )
{
	const __m256i here = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( sums + c ) );
	const __m256i next = _mm256_loadu_si256( reinterpret_cast<const __m256i*>( sums + c + channels ) );
	const __m256i eight = _mm256_set1_epi16( 8 );
	const __m256i twice = _mm256_add_epi16( here, next );
	const __m256i oddSums = _mm256_srli_epi16( _mm256_add_epi16( _mm256_add_epi16( twice, _mm256_add_epi16( here, here ) ), eight ), 4 );
	const __m256i evenSums = _mm256_srli_epi16( _mm256_add_epi16( _mm256_add_epi16( twice, _mm256_add_epi16( next, next ) ), eight ), 4 );
	odd = _mm_packus_epi16( _mm256_castsi256_si128( oddSums ), _mm256_extracti128_si256( oddSums, 1 ) );
	even = _mm_packus_epi16( _mm256_castsi256_si128( evenSums ), _mm256_extracti128_si256( evenSums, 1 ) );
}

// Gray: sixteen pairs of result pixels per step, odd and even interleaved.
// The sums hold sixteen zeros past the line.
STRETCH_AVX2 void DoubleGrayRowAvx2( uint8_t* out, const uint16_t* sums, int pixels )
{
	int k = 0;
	for( ; k + 16 <= pixels - 1; k += 16 ) {
		__m128i odd;
		__m128i even;
		DoubledBytes( sums, k, 1, odd, even );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + 2 * k + 1 ), _mm_unpacklo_epi8( odd, even ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + 2 * k + 17 ), _mm_unpackhi_epi8( odd, even ) );
	}
	DoubledInterior<1>( out, sums, k, pixels - 1 );
	out[0] = static_cast<uint8_t>( ( 4 * sums[0] + 8 ) >> 4 );
	out[2 * pixels - 1] = static_cast<uint8_t>( ( 4 * sums[pixels - 1] + 8 ) >> 4 );
}

// Colour: five pairs of result pixels (30 bytes) from fifteen components per
// step, odd and even pixels' three bytes in turn. The 32-byte stores stay
// within the pixels the step and the next ones write, the last pixel
// included.
STRETCH_AVX2 void DoubleColorRowAvx2( uint8_t* out, const uint16_t* sums, int pixels )
{
	// Result bytes 0 to 15 and 16 to 29 of a step from the odd (O) and even
	// (E) bytes: O0 O1 O2 E0 E1 E2 O3 O4 O5 E3 ...
	const __m128i oddLow = _mm_setr_epi8( 0, 1, 2, -1, -1, -1, 3, 4, 5, -1, -1, -1, 6, 7, 8, -1 );
	const __m128i evenLow = _mm_setr_epi8( -1, -1, -1, 0, 1, 2, -1, -1, -1, 3, 4, 5, -1, -1, -1, 6 );
	const __m128i oddHigh = _mm_setr_epi8( -1, -1, 9, 10, 11, -1, -1, -1, 12, 13, 14, -1, -1, -1, -1, -1 );
	const __m128i evenHigh = _mm_setr_epi8( 7, 8, -1, -1, -1, 9, 10, 11, -1, -1, -1, 12, 13, 14, -1, -1 );
	int k = 0;
	// A step writes bytes 3 (2 k + 1) to 3 (2 k + 1) + 31: it needs
	// 2 k + 12 <= 2 pixels - 1 pixels' room.
	for( ; k + 5 <= pixels - 1 && 2 * k + 12 <= 2 * pixels - 1; k += 5 ) {
		__m128i odd;
		__m128i even;
		DoubledBytes( sums, 3 * k, 3, odd, even );
		uint8_t* at = out + 3 * ( 2 * k + 1 );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( at ), _mm_or_si128( _mm_shuffle_epi8( odd, oddLow ), _mm_shuffle_epi8( even, evenLow ) ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( at + 16 ), _mm_or_si128( _mm_shuffle_epi8( odd, oddHigh ), _mm_shuffle_epi8( even, evenHigh ) ) );
	}
	DoubledInterior<3>( out, sums, k, pixels - 1 );
	for( int c = 0; c < 3; c++ ) {
		out[c] = static_cast<uint8_t>( ( 4 * sums[c] + 8 ) >> 4 );
		out[3 * ( 2 * pixels - 1 ) + c] = static_cast<uint8_t>( ( 4 * sums[3 * ( pixels - 1 ) + c] + 8 ) >> 4 );
	}
}

using TAccumulateLine = void ( * )( float*, const uint8_t*, int, float );
using TAccumulateTwoLines = void ( * )( float*, const uint8_t*, const uint8_t*, int, float, float );
using TTwoTapColumns = void ( * )( uint8_t*, const float*, int, const int32_t*, const int32_t*, const float*, const float* );
using THalveRows = void ( * )( uint8_t*, const uint8_t*, const uint8_t*, int );
using TDoubledRowSums = void ( * )( uint16_t*, const uint8_t*, const uint8_t*, int, int, int );
using TDoubleRow = void ( * )( uint8_t*, const uint16_t*, int );

// The stretch's row kernels for this processor.
struct CStretchKernels {
	TAccumulateLine FirstLine;
	TAccumulateLine NextLine;
	TAccumulateTwoLines TwoLines;
	TTwoTapColumns GrayColumns;
	TTwoTapColumns ColorColumns;
	THalveRows HalveGray;
	THalveRows HalveColor;
	TDoubledRowSums DoubledSums;
	TDoubleRow DoubleGray;
	TDoubleRow DoubleColor;
};

constexpr CStretchKernels PlainKernels{ AccumulateLine<true>, AccumulateLine<false>, AccumulateTwoLines, TwoTapColumns<1>, TwoTapColumns<3>,
	HalveRows<1>, HalveRows<3>, DoubledRowSums, DoubleRow<1>, DoubleRow<3> };
constexpr CStretchKernels Avx2Kernels{ AccumulateLineAvx2<true>, AccumulateLineAvx2<false>, AccumulateTwoLinesAvx2, TwoTapColumnsAvx2<1>,
	TwoTapColumnsAvx2<3>, HalveGrayRowsAvx2, HalveColorRowsAvx2, DoubledRowSumsAvx2, DoubleGrayRowAvx2, DoubleColorRowAvx2 };

bool HasAvx2()
{
	static const bool supported = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports( "avx2" ) != 0;
	}();
	return supported;
}

std::atomic<const CStretchKernels*>& ActiveStretchKernels()
{
	static std::atomic<const CStretchKernels*> kernels( HasAvx2() ? &Avx2Kernels : &PlainKernels );
	return kernels;
}

const CStretchKernels& StretchKernels()
{
	return *ActiveStretchKernels().load( std::memory_order_relaxed );
}

} // namespace

CStretchTable::CStretchTable( int n, int m )
{
	TWK_ASSERT( n >= 1 && m >= 1 );
	entries.resize( static_cast<size_t>( m ) );
	weights.reserve( static_cast<size_t>( m < n ? n + 2 * m : 2 * m ) );
	const auto add = [this]( int i, int first, int last, const float* values ) {
		CEntry& entry = entries[static_cast<size_t>( i )];
		entry.First = first;
		entry.Last = last;
		entry.Weights = static_cast<int32_t>( weights.size() );
		maxTaps = std::max( maxTaps, last - first + 1 );
		for( int k = 0; k <= last - first; k++ ) {
			weights.push_back( values[k] );
		}
	};
	const float one = 1.0f;
	if( n == 1 ) {
		for( int i = 0; i < m; i++ ) {
			add( i, 0, 0, &one );
		}
		return;
	}
	if( m == 1 ) {
		const std::vector<float> mean( static_cast<size_t>( n ), 1.0f / static_cast<float>( n ) );
		add( 0, 0, n - 1, mean.data() );
		return;
	}
	if( m < n && n % m == 0 ) {
		// Whole cells of k indexes: both ends covered wholly, each weight one
		// over the exact float sum k of ones.
		const int k = n / m;
		weights.assign( static_cast<size_t>( n ), 1.0f / static_cast<float>( k ) );
		for( int i = 0; i < m; i++ ) {
			entries[static_cast<size_t>( i )] = CEntry{ i * k, i * k + k - 1, i * k };
		}
		maxTaps = k;
		return;
	}
	const double f = static_cast<double>( n ) / m;
	// Positions here are at least 0 (floor is the truncation) and below n.
	const auto floorOf = []( double x ) { return static_cast<int>( x ); };
	const auto ceilOf = []( double x ) {
		const int whole = static_cast<int>( x );
		return whole < x ? whole + 1 : whole;
	};
	if( m < n ) {
		// Every source index the target index covers, the two ends by the
		// part covered (one index: the last end's part), an end below
		// FLT_EPSILON dropped, the weights divided by their sum in order.
		for( int i = 0; i < m; i++ ) {
			const double a = i * f;
			const double b = a + f;
			int first = floorOf( a );
			const int end = std::min( n, ceilOf( b ) );
			int last = end - 1;
			float front = static_cast<float>( 1 - ( a - first ) );
			float back = static_cast<float>( 1 - ( end - b ) );
			if( last == first ) {
				front = back;
			} else if( back < FLT_EPSILON ) {
				last--;
				back = last == first ? front : 1.0f;
			}
			if( last > first && front < FLT_EPSILON ) {
				first++;
				front = last == first ? back : 1.0f;
			}
			const int inner = std::max( 0, last - first - 1 );
			float sum = 0;
			sum += front;
			for( int k = 0; k < inner; k++ ) {
				sum += 1.0f;
			}
			if( last > first ) {
				sum += back;
			}
			CEntry& entry = entries[static_cast<size_t>( i )];
			entry.First = first;
			entry.Last = last;
			entry.Weights = static_cast<int32_t>( weights.size() );
			maxTaps = std::max( maxTaps, last - first + 1 );
			weights.push_back( front / sum );
			for( int k = 0; k < inner; k++ ) {
				weights.push_back( 1.0f / sum );
			}
			if( last > first ) {
				weights.push_back( back / sum );
			}
		}
		return;
	}
	// Linear between the two source pixels nearest to the target pixel's centre.
	for( int i = 0; i < m; i++ ) {
		const double x = ( i + 0.5 ) * f - 0.5;
		if( x <= 0 ) {
			add( i, 0, 0, &one );
		} else if( x >= n - 1 ) {
			add( i, n - 1, n - 1, &one );
		} else {
			const int first = floorOf( x );
			const float fraction = static_cast<float>( x - first );
			const float pair[2] = { 1 - fraction, fraction };
			add( i, first, first + 1, pair );
		}
	}
}

CStretchImplBase::CStretchImplBase( IImage* source, int targetWidth, int targetHeight ) :
	source( source ),
	sourceWidth( WidthOf( source ) ),
	sourceHeight( HeightOf( source ) ),
	targetWidth( targetWidth ),
	targetHeight( targetHeight ),
	rows( CheckedSourceHeight( sourceWidth, sourceHeight, targetWidth, targetHeight ), targetHeight ),
	columns( sourceWidth, targetWidth )
{
}

CStretchImplBase::~CStretchImplBase() = default;

template<class T>
CStretchImpl<T>::CStretchImpl( IImage* source, int targetWidth, int targetHeight ) :
	CStretchImplBase( source, targetWidth, targetHeight ),
	stripeHeight( RowBandHeight( CLineTraits<T>::ColorType, targetWidth ) )
{
	// The integer paths of halving and doubling need no column taps.
	if( columns.MaxTaps() > 2 || IsHalving( sourceWidth, sourceHeight, targetWidth, targetHeight ) ||
		IsDoubling( sourceWidth, sourceHeight, targetWidth, targetHeight ) ) {
		return;
	}
	for( int c = 0; c < targetWidth; c++ ) {
		const CStretchTable::CEntry& column = columns[c];
		const float* w = columns.WeightsOf( column );
		for( int k = 0; k < ChannelsOf<T>; k++ ) {
			columnIndexes.push_back( ChannelsOf<T> * column.First + k );
			firstWeights.push_back( w[0] );
			secondWeights.push_back( column.Last > column.First ? w[1] : 0.0f );
		}
	}
	for( size_t j = 0; j + 8 <= columnIndexes.size(); j += 8 ) {
		const auto [low, high] = std::minmax_element( columnIndexes.begin() + static_cast<ptrdiff_t>( j ),
			columnIndexes.begin() + static_cast<ptrdiff_t>( j + 8 ) );
		groupBases.push_back( *high - *low <= 7 ? *low : -1 );
	}
}

template<class T>
void CStretchImpl<T>::Fetch( int y, TWriter* writer )
{
	constexpr int Channels = ChannelsOf<T>;
	TWK_ASSERT( writer != nullptr );
	const auto reader = GetTypedImageReader<T>( source.Ptr() );
	const CRowBand band = RowBandOf( y, stripeHeight, targetHeight );
	const int components = Channels * sourceWidth;
	const CStretchKernels& kernels = StretchKernels();
	if( IsHalving( sourceWidth, sourceHeight, targetWidth, targetHeight ) ) {
		// Each source line serves one result line.
		const THalveRows halve = Channels == 1 ? kernels.HalveGray : kernels.HalveColor;
		for( int t = band.First; t < band.Last; t++ ) {
			const CLockedLine top( *reader, 2 * t );
			const CLockedLine bottom( *reader, 2 * t + 1 );
			uint8_t* out = reinterpret_cast<uint8_t*>( writer->GetLineBuffer( t ) );
			halve( out, reinterpret_cast<const uint8_t*>( top.Line() ), reinterpret_cast<const uint8_t*>( bottom.Line() ), targetWidth );
			writer->ReleaseLine( t );
		}
		return;
	}
	CLockedLineWindow<typename CLineTraits<T>::TReader, const uint8_t*> window( *reader, rows[band.First].First );
	if( IsDoubling( sourceWidth, sourceHeight, targetWidth, targetHeight ) ) {
		// Sixteen zeros past the line for the vector loads a pixel on.
		std::vector<uint16_t> sums( static_cast<size_t>( components ) + 3 + 16 );
		for( int t = band.First; t < band.Last; t++ ) {
			// Result row 2 k + 1 from source rows k and k + 1 (3 : 1), row 2 k
			// from k - 1 and k (1 : 3), the end rows from the end rows alone.
			const int k = t / 2;
			const bool single = t == 0 || t == targetHeight - 1;
			const int first = single ? ( t == 0 ? 0 : sourceHeight - 1 ) : ( t % 2 == 1 ? k : k - 1 );
			const int second = single ? first : first + 1;
			const int qa = single ? 4 : ( t % 2 == 1 ? 3 : 1 );
			window.Cover( first, second );
			kernels.DoubledSums( sums.data(), window[first], window[second], qa, 4 - qa, components );
			uint8_t* out = reinterpret_cast<uint8_t*>( writer->GetLineBuffer( t ) );
			( Channels == 1 ? kernels.DoubleGray : kernels.DoubleColor )( out, sums.data(), sourceWidth );
			writer->ReleaseLine( t );
		}
		return;
	}
	// Zeros past the line: the columns' second taps at the end and their
	// eight-float loads from the pixel after a first tap.
	std::vector<float> acc( static_cast<size_t>( components ) + 8 + 3 );
	for( int t = band.First; t < band.Last; t++ ) {
		const CStretchTable::CEntry& entry = rows[t];
		window.Cover( entry.First, entry.Last );
		// Vertical pass, in increasing source lines.
		const float* rowWeights = rows.WeightsOf( entry );
		if( entry.Last == entry.First + 1 ) {
			kernels.TwoLines( acc.data(), window[entry.First],
				window[entry.Last], components, rowWeights[0], rowWeights[1] );
		} else {
			for( int s = entry.First; s <= entry.Last; s++ ) {
				const uint8_t* line = window[s];
				( s == entry.First ? kernels.FirstLine : kernels.NextLine )( acc.data(), line, components, rowWeights[s - entry.First] );
			}
		}
		// Horizontal pass, in increasing source columns.
		uint8_t* out = reinterpret_cast<uint8_t*>( writer->GetLineBuffer( t ) );
		const float* in = acc.data();
		if( !columnIndexes.empty() ) {
			const int32_t* index = columnIndexes.data();
			const int32_t* bases = groupBases.data();
			const float* w0 = firstWeights.data();
			const float* w1 = secondWeights.data();
			// Locals only: the byte stores could alias any member.
			const int count = Channels * targetWidth;
			( Channels == 1 ? kernels.GrayColumns : kernels.ColorColumns )( out, in, count, index, bases, w0, w1 );
		} else {
			const int width = targetWidth;
			for( int c = 0; c < width; c++ ) {
				const CStretchTable::CEntry& column = columns[c];
				const float* w = columns.WeightsOf( column );
				const float* from = in + Channels * column.First;
				const int count = column.Last - column.First + 1;
				for( int k = 0; k < Channels; k++ ) {
					float sum = 0.5f;
					for( int i = 0; i < count; i++ ) {
						sum += w[i] * from[Channels * i + k];
					}
					out[Channels * c + k] = ToByte( sum );
				}
			}
		}
		writer->ReleaseLine( t );
	}
}

bool UseStretchAvx2( bool use )
{
	const CStretchKernels* before = ActiveStretchKernels().exchange( use && HasAvx2() ? &Avx2Kernels : &PlainKernels );
	return before == &Avx2Kernels;
}

template class CStretchImpl<CGrayColor>;
template class CStretchImpl<CRGBColor>;

std::vector<int32_t> CRoughCompressBase::Boundaries( int n, int m )
{
	TWK_ASSERT( n >= 1 && m >= 1 && m <= n );
	const int q = n > m ? n / m : 0;
	const int r = n > m ? n % m : n;
	std::vector<int32_t> boundaries( static_cast<size_t>( m ) + 1 );
	int64_t accumulator = m / 2;
	for( int i = 1; i <= m; i++ ) {
		accumulator += r;
		int carry = 0;
		if( accumulator >= m ) {
			carry = 1;
			accumulator -= m;
		}
		boundaries[static_cast<size_t>( i )] = boundaries[static_cast<size_t>( i ) - 1] + q + carry;
	}
	for( int i = 0; i < m; i++ ) {
		TWK_ASSERT( boundaries[static_cast<size_t>( i )] < boundaries[static_cast<size_t>( i ) + 1] );
	}
	TWK_ASSERT( boundaries.back() == n );
	return boundaries;
}

CRoughCompressBase::CRoughCompressBase( IImage* source, int targetWidth, int targetHeight ) :
	source( source ), sourceWidth( WidthOf( source ) ), sourceHeight( HeightOf( source ) ), targetWidth( targetWidth ), targetHeight( targetHeight )
{
	CheckTargetSize( targetWidth, targetHeight );
	TWK_ASSERT( sourceWidth >= 1 && sourceHeight >= 1 );
	TWK_ASSERT( targetWidth <= sourceWidth && targetHeight <= sourceHeight );
	columnBoundaries = Boundaries( sourceWidth, targetWidth );
	rowBoundaries = Boundaries( sourceHeight, targetHeight );
	int widest = 1;
	for( int c = 0; c < targetWidth; c++ ) {
		widest = std::max( widest, columnBoundaries[static_cast<size_t>( c ) + 1] - columnBoundaries[static_cast<size_t>( c )] );
	}
	rowCap = std::max( 1, INT_MAX / ( widest * 255 ) );
}

CRoughCompressBase::~CRoughCompressBase() = default;

template<class T>
CRoughCompressImpl<T>::CRoughCompressImpl( IImage* source, int targetWidth, int targetHeight ) :
	CRoughCompressBase( source, targetWidth, targetHeight ), stripeHeight( RowBandHeight( CLineTraits<T>::ColorType, targetWidth ) )
{
}

template<class T>
void CRoughCompressImpl<T>::Fetch( int y, TWriter* writer )
{
	constexpr int Channels = ChannelsOf<T>;
	TWK_ASSERT( writer != nullptr );
	TWK_ASSERT( y >= 0 && y < targetHeight );
	const auto reader = GetTypedImageReader<T>( source.Ptr() );
	const CRowBand band = RowBandOf( y, stripeHeight, targetHeight );
	const int components = Channels * sourceWidth;
	std::vector<uint32_t> sums( static_cast<size_t>( components ) );
	for( int t = band.First; t < band.Last; t++ ) {
		const int r0 = rowBoundaries[static_cast<size_t>( t )];
		const int r1 = std::min( rowBoundaries[static_cast<size_t>( t ) + 1], r0 + rowCap );
		const int n = r1 - r0;
		// Column sums of the box rows, each source line given back at once.
		for( int s = r0; s < r1; s++ ) {
			const uint8_t* line = reinterpret_cast<const uint8_t*>( reader->GetLine( s ) );
			if( s == r0 ) {
				SumLine<true>( sums.data(), line, components );
			} else {
				SumLine<false>( sums.data(), line, components );
			}
			reader->ReleaseLine( s );
		}
		// Running sums along the line, modulo 2^32; differences of them are exact.
		for( int k = Channels; k < components; k++ ) {
			sums[static_cast<size_t>( k )] += sums[static_cast<size_t>( k - Channels )];
		}
		uint8_t* out = reinterpret_cast<uint8_t*>( writer->GetLineBuffer( t ) );
		for( int c = 0; c < targetWidth; c++ ) {
			const int a = columnBoundaries[static_cast<size_t>( c )];
			const int b = columnBoundaries[static_cast<size_t>( c ) + 1];
			const uint32_t count = static_cast<uint32_t>( b - a ) * static_cast<uint32_t>( n );
			TWK_ASSERT( count >= 1 );
			for( int k = 0; k < Channels; k++ ) {
				const uint32_t before = a == 0 ? 0 : sums[static_cast<size_t>( Channels * ( a - 1 ) + k )];
				out[Channels * c + k] = static_cast<uint8_t>( ( sums[static_cast<size_t>( Channels * ( b - 1 ) + k )] - before ) / count );
			}
		}
		writer->ReleaseLine( t );
	}
}

template class CRoughCompressImpl<CGrayColor>;
template class CRoughCompressImpl<CRGBColor>;

} // namespace Image
