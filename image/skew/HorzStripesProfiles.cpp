/*
 * Cuts an image into stripes of 15 rows and sums each stripe's darkness along slanted lines, for
 * one angle or many in a single pass over the pixels. Each object first gets its own geometry from
 * Prepare. CalculateTogether then turns the rows of a stripe into running sums shared by all
 * angles, and each angle adds differences of those sums at its own row shifts. The 16-bit results
 * become floats in the object's value array. The inner loops exist in a plain and an AVX2 form,
 * chosen at run time with equal results.
 */
#include "image/skew/HorzStripesProfiles.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"

#include "core/drennix/ProcessorFeatures.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Image {

namespace {

constexpr double Pi = 3.141592653589793;
// The row of a stripe whose shift is 0 before the origin is applied.
constexpr int StripeHeight = CHorzStripesProfiles::StripeHeight;
// Rows count from 0 to 14, so offsets from this row run from -7 to 7 and the two end shifts are
// opposite.
constexpr double MiddleRow = 7.0;
// Sums of 16 bits a vector step; rows are padded to whole steps.
constexpr int Step = 16;

// Lets single functions use AVX2 instructions while the rest of the file keeps the baseline set;
// such functions may run only after UseAvx2 has returned true.
#define STRIPES_AVX2 __attribute__( ( target( "avx2" ) ) )

bool UseAvx2()
{
	// The processor is asked once, on the first call.
	static const bool supported = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return supported;
}

int RoundUp( int n )
{
	// For example 100 gives 115 / 16 * 16 = 112, and 96 stays 96.
	return ( n + Step - 1 ) / Step * Step;
}

// out[x] = below[x] + row[x] for x below width (at most 15 x 255: 16 bits
// hold it).
void AddGrayRow( uint16_t* out, const uint16_t* below, const CGrayColor* row, int width )
{
	int x = 0;
	const __m128i zero = _mm_setzero_si128();
	for( ; x + 16 <= width; x += 16 ) {
		const __m128i pixels = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) );
		const __m128i* low = reinterpret_cast<const __m128i*>( below + x );
		// Interleaving with zero bytes widens the pixels to 16 bits without a sign, so 255 stays
		// 255.
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), _mm_add_epi16( _mm_loadu_si128( low ), _mm_unpacklo_epi8( pixels, zero ) ) );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x + 8 ), _mm_add_epi16( _mm_loadu_si128( low + 1 ), _mm_unpackhi_epi8( pixels, zero ) ) );
	}
	for( ; x < width; x++ ) {
		out[x] = static_cast<uint16_t>( below[x] + row[x] );
	}
}

// acc[x] += high[x] - low[x] for x below count, a multiple of the step.
void AddDifference( uint16_t* acc, const uint16_t* high, const uint16_t* low, int count )
{
	// No scalar tail is needed because the count is a multiple of 16. The loads are unaligned
	// since acc may start at any shift.
	for( int x = 0; x < count; x += 8 ) {
		const __m128i d = _mm_sub_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( high + x ) ),
			_mm_loadu_si128( reinterpret_cast<const __m128i*>( low + x ) ) );
		__m128i* at = reinterpret_cast<__m128i*>( acc + x );
		_mm_storeu_si128( at, _mm_add_epi16( _mm_loadu_si128( at ), d ) );
	}
}

// The same addition 16 sums at a time, which is why the running sums are padded to multiples of 16
// and not 8.
STRIPES_AVX2 void AddDifferenceAvx2( uint16_t* acc, const uint16_t* high, const uint16_t* low, int count )
{
	for( int x = 0; x < count; x += 16 ) {
		const __m256i d = _mm256_sub_epi16( _mm256_loadu_si256( reinterpret_cast<const __m256i*>( high + x ) ),
			_mm256_loadu_si256( reinterpret_cast<const __m256i*>( low + x ) ) );
		__m256i* at = reinterpret_cast<__m256i*>( acc + x );
		_mm256_storeu_si256( at, _mm256_add_epi16( _mm256_loadu_si256( at ), d ) );
	}
}

// out[i] = acc[i] * scale for i below count (exact: small integers).
void ToFloats( float* out, const uint16_t* acc, int count, float scale )
{
	const __m128i zero = _mm_setzero_si128();
	const __m128 factor = _mm_set1_ps( scale );
	int i = 0;
	for( ; i + 8 <= count; i += 8 ) {
		const __m128i v = _mm_loadu_si128( reinterpret_cast<const __m128i*>( acc + i ) );
		_mm_storeu_ps( out + i, _mm_mul_ps( _mm_cvtepi32_ps( _mm_unpacklo_epi16( v, zero ) ), factor ) );
		_mm_storeu_ps( out + i + 4, _mm_mul_ps( _mm_cvtepi32_ps( _mm_unpackhi_epi16( v, zero ) ), factor ) );
	}
	// The tail goes one by one: a full vector store would run into the next stripe's values, or
	// past the array after the last stripe.
	for( ; i < count; i++ ) {
		out[i] = static_cast<float>( acc[i] ) * scale;
	}
}

STRIPES_AVX2 void ToFloatsAvx2( float* out, const uint16_t* acc, int count, float scale )
{
	const __m256 factor = _mm256_set1_ps( scale );
	int i = 0;
	for( ; i + 8 <= count; i += 8 ) {
		const __m256i v = _mm256_cvtepu16_epi32( _mm_loadu_si128( reinterpret_cast<const __m128i*>( acc + i ) ) );
		_mm256_storeu_ps( out + i, _mm256_mul_ps( _mm256_cvtepi32_ps( v ), factor ) );
	}
	for( ; i < count; i++ ) {
		out[i] = static_cast<float>( acc[i] ) * scale;
	}
}

// Rows r0 .. r1 - 1 of a stripe that share the shift.
struct CShiftGroup {
	int First;
	// One past the last row, so First and End serve directly as row numbers of the running sums.
	int End;
	int Shift;
};

// Shifts change in one direction down the stripe, so equal ones are neighbours and comparing with
// the last group is enough. At angle 0 one group covers all 15 rows; at 25 degrees there are 7
// groups.
std::vector<CShiftGroup> ShiftGroups( const std::vector<int>& shifts )
{
	std::vector<CShiftGroup> groups;
	for( int r = 0; r < StripeHeight; r++ ) {
		const int shift = shifts[static_cast<size_t>( r )];
		if( !groups.empty() && groups.back().Shift == shift ) {
			groups.back().End = r + 1;
		} else {
			groups.push_back( CShiftGroup{ r, r + 1, shift } );
		}
	}
	return groups;
}

} // namespace

std::vector<double> StripeSearchAngles( bool narrowRange )
{
	const double m = narrowRange ? 12 : 25;
	// Keeps the spacing at 5 degrees or less: 25 gives k = 5 and 11 angles 5 apart, 12 gives k = 3
	// and 7 angles 4 apart.
	const int k = static_cast<int>( std::ceil( m / 5 ) );
	std::vector<double> angles;
	for( int i = -k; i <= k; i++ ) {
		angles.push_back( i * m / k );
	}
	return angles;
}

void CalculateHorzStripesProfiles( CHorzStripesProfileSet& set, IImage* image, bool narrowRange )
{
	set.clear();
	const std::vector<double> angles = StripeSearchAngles( narrowRange );
	std::vector<CHorzStripesProfiles*> objects;
	for( size_t i = 0; i < angles.size(); i++ ) {
		set.push_back( std::make_unique<CHorzStripesProfiles>() );
		// The raw pointer stays valid when the set grows, because only the owning pointers move,
		// not the objects.
		objects.push_back( set.back().get() );
	}
	CHorzStripesProfiles::CalculateTogether( objects.data(), angles.data(), static_cast<int>( objects.size() ), image );
}

void CHorzStripesProfiles::Calculate( IImage* image, double newAngle )
{
	CHorzStripesProfiles* self = this;
	CalculateTogether( &self, &newAngle, 1, image );
}

void CHorzStripesProfiles::Prepare( IImage* image, double newAngle )
{
	TWK_ASSERT( !calculated );
	angle = newAngle;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int height = info->GetHeight();
	width = info->GetWidth();
	const double t = std::tan( angle * Pi / 180 );

	const int stripeCount = height / StripeHeight;
	// Half of the leftover rows is skipped at the top: height 100 gives 6 stripes, 10 rows over
	// and a first row of 5. Below 15 rows there are no stripes.
	const int firstRow = ( height % StripeHeight ) / 2;

	shifts.resize( StripeHeight );
	for( int r = 0; r < StripeHeight; r++ ) {
		// At 25 degrees the tangent is about 0.466, so row 0 gets -3.26, rounded to -3, and row 14
		// gets 3.
		shifts[static_cast<size_t>( r )] = static_cast<int>( std::lround( ( r - MiddleRow ) * t ) );
	}
	// The smallest shift is at one of the ends, the first row for positive angles and the last for
	// negative ones. Subtracting it makes all shifts usable as array offsets; -3 to 3 becomes 0 to
	// 6 with origin 3.
	const int smallest = std::min( shifts.front(), shifts.back() );
	shiftOrigin = -static_cast<double>( smallest );
	for( int& shift : shifts ) {
		shift -= smallest;
	}
	TWK_ASSERT( shifts.size() == StripeHeight );
	TWK_ASSERT( ( shifts.front() == 0 && shifts.back() >= 0 ) || ( shifts.back() == 0 && shifts.front() >= 0 ) );
	profileLength = width + std::max( shifts.front(), shifts.back() );

	values.reset( new float[static_cast<size_t>( stripeCount ) * static_cast<size_t>( profileLength )] );
	stripes.resize( static_cast<size_t>( stripeCount ) );
	for( int j = 0; j < stripeCount; j++ ) {
		stripes[static_cast<size_t>( j )] = CStripe{ j * profileLength, firstRow + StripeHeight * j };
	}
}

// Per stripe the running sums of its rows (row r of the sums holds rows 0 to
// r - 1 added), then each object's values from the rows grouped by shift:
// every group adds the difference of two running sums at its shift.
void CHorzStripesProfiles::CalculateTogether( CHorzStripesProfiles* const* profiles, const double* angles, int count, IImage* image )
{
	TWK_ASSERT( image != nullptr && count >= 1 );
	const TImageColorType colorType = image->GetColorType();
	TWK_ASSERT( colorType == ICT_BlackWhite || colorType == ICT_Gray );
	const bool blackWhite = colorType == ICT_BlackWhite;
	int longest = 0;
	std::vector<std::vector<CShiftGroup>> groups( static_cast<size_t>( count ) );
	for( int i = 0; i < count; i++ ) {
		profiles[i]->Prepare( image, angles[i] );
		longest = std::max( longest, profiles[i]->profileLength );
		groups[static_cast<size_t>( i )] = ShiftGroups( profiles[i]->shifts );
	}
	// Width and stripe rows depend on the image alone, so the first object's serve for all.
	const CHorzStripesProfiles& first = *profiles[0];
	const int width = first.width;
	// Whole steps over the width; the sums are 0 past it.
	const int stride = RoundUp( width );
	// One row more than the stripe has: row 0 stays zero, so a group starting at row 0 needs no
	// special case. Rows 1 to 15 are rewritten for each stripe.
	std::vector<uint16_t> sums( static_cast<size_t>( StripeHeight + 1 ) * static_cast<size_t>( stride ), 0 );
	std::vector<uint16_t> acc( static_cast<size_t>( RoundUp( longest ) + stride ), 0 );
	const auto sumsRow = [&]( int r ) { return sums.data() + static_cast<size_t>( r ) * static_cast<size_t>( stride ); };
	const bool avx2 = UseAvx2();
	// Black-white sums count black pixels, so they are scaled to the gray range: 15 black pixels
	// give 3825.
	const float scale = blackWhite ? 255.0f : 1.0f;

	Twk::CPtr<IRLEImageReader> runs;
	Twk::CPtr<IGrayImageReader> levels;
	if( blackWhite ) {
		runs = GetTypedImageReader<CRleStroke>( image );
	} else {
		levels = GetTypedImageReader<CGrayColor>( image );
	}
	for( const CStripe& stripe : first.stripes ) {
		for( int r = 0; r < StripeHeight; r++ ) {
			uint16_t* const out = sumsRow( r + 1 );
			const uint16_t* const below = sumsRow( r );
			if( blackWhite ) {
				std::memcpy( out, below, static_cast<size_t>( width ) * sizeof( uint16_t ) );
				UseRow( *runs, stripe.FirstRow + r, [&]( const CRleStroke* line ) {
					for( ; !IsTerminator( *line ); line++ ) {
						const int start = line->Start;
						const int end = line->End;
						TWK_ASSERT( start >= 0 && start < end && end <= width );
						for( int x = start; x < end; x++ ) {
							// Strokes exclude their end column; each adds 1 on top of the copied
							// sums of the rows above.
							out[x]++;
						}
					}
				} );
			} else {
				UseRow( *levels, stripe.FirstRow + r, [&]( const CGrayColor* row ) { AddGrayRow( out, below, row, width ); } );
			}
		}
		const size_t j = static_cast<size_t>( &stripe - first.stripes.data() );
		for( int i = 0; i < count; i++ ) {
			CHorzStripesProfiles& p = *profiles[i];
			const int length = p.profileLength;
			// The groups reach at most the largest shift past the stride.
			std::memset( acc.data(), 0, static_cast<size_t>( length - width + stride ) * sizeof( uint16_t ) );
			for( const CShiftGroup& group : groups[static_cast<size_t>( i )] ) {
				// Column x of a row lands at x plus its shift. A group of rows 2 and 3 with shift
				// 1 adds sums row 4 minus sums row 2, one place to the right.
				uint16_t* const target = acc.data() + group.Shift;
				if( avx2 ) {
					AddDifferenceAvx2( target, sumsRow( group.End ), sumsRow( group.First ), stride );
				} else {
					AddDifference( target, sumsRow( group.End ), sumsRow( group.First ), stride );
				}
			}
			// The offset comes from the object's own stripe, as profile lengths differ between
			// angles.
			float* const values = p.values.get() + p.stripes[j].FirstValue;
			if( avx2 ) {
				ToFloatsAvx2( values, acc.data(), length, scale );
			} else {
				ToFloats( values, acc.data(), length, scale );
			}
		}
	}
	// Set only after the last stripe, so IsCalculated does not report true for partly filled
	// values.
	for( int i = 0; i < count; i++ ) {
		profiles[i]->calculated = true;
	}
}

} // namespace Image
