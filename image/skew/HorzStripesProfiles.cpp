#include "image/skew/HorzStripesProfiles.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/ImageRows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

constexpr double Pi = 3.141592653589793;
// The row of a stripe whose shift is 0 before the origin is applied.
constexpr double MiddleRow = 7.0;

// At most 15 x 255 a sum: 16 bits hold it. Sixteen pixels a step, widened
// to 16 bits, then the rest one by one.
void AddRow( uint16_t* target, const CGrayColor* row, int width )
{
	int x = 0;
	const __m128i zero = _mm_setzero_si128();
	for( ; x + 16 <= width; x += 16 ) {
		const __m128i pixels = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) );
		__m128i* low = reinterpret_cast<__m128i*>( target + x );
		__m128i* high = reinterpret_cast<__m128i*>( target + x + 8 );
		_mm_storeu_si128( low, _mm_add_epi16( _mm_loadu_si128( low ), _mm_unpacklo_epi8( pixels, zero ) ) );
		_mm_storeu_si128( high, _mm_add_epi16( _mm_loadu_si128( high ), _mm_unpackhi_epi8( pixels, zero ) ) );
	}
	for( ; x < width; x++ ) {
		target[x] = static_cast<uint16_t>( target[x] + row[x] );
	}
}

// The running sums of the first length differences, 255 times each, as the
// values (exact: at most 15 x 255); the differences read are left zero.
// Answers the last running sum. Four a step.
int32_t RunningDarkness( int32_t* differences, int length, float* out )
{
	const __m128i zero = _mm_setzero_si128();
	__m128i carry = zero;
	int i = 0;
	for( ; i + 4 <= length; i += 4 ) {
		__m128i* at = reinterpret_cast<__m128i*>( differences + i );
		__m128i running = _mm_loadu_si128( at );
		_mm_storeu_si128( at, zero );
		running = _mm_add_epi32( running, _mm_slli_si128( running, 4 ) );
		running = _mm_add_epi32( running, _mm_slli_si128( running, 8 ) );
		running = _mm_add_epi32( running, carry );
		carry = _mm_shuffle_epi32( running, 0xFF );
		_mm_storeu_ps( out + i, _mm_cvtepi32_ps( _mm_sub_epi32( _mm_slli_epi32( running, 8 ), running ) ) );
	}
	int32_t running = _mm_cvtsi128_si32( carry );
	for( ; i < length; i++ ) {
		running += differences[i];
		differences[i] = 0;
		out[i] = static_cast<float>( 255 * running );
	}
	return running;
}

} // namespace

std::vector<double> StripeSearchAngles( bool narrowRange )
{
	const double m = narrowRange ? 12 : 25;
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
	for( const double angle : StripeSearchAngles( narrowRange ) ) {
		auto profiles = std::make_unique<CHorzStripesProfiles>();
		profiles->Calculate( image, angle );
		set.push_back( std::move( profiles ) );
	}
}

void CHorzStripesProfiles::Calculate( IImage* image, double newAngle )
{
	TWK_ASSERT( !calculated );
	TWK_ASSERT( image != nullptr );
	const TImageColorType colorType = image->GetColorType();
	TWK_ASSERT( colorType == ICT_BlackWhite || colorType == ICT_Gray );
	angle = newAngle;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int height = info->GetHeight();
	width = info->GetWidth();
	const double t = std::tan( angle * Pi / 180 );

	const int stripeCount = height / StripeHeight;
	const int firstRow = ( height % StripeHeight ) / 2;

	shifts.resize( StripeHeight );
	for( int r = 0; r < StripeHeight; r++ ) {
		shifts[static_cast<size_t>( r )] = static_cast<int>( std::lround( ( r - MiddleRow ) * t ) );
	}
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
	if( colorType == ICT_BlackWhite ) {
		CalculateBlackWhite( image );
	} else {
		CalculateGray( image );
	}
	calculated = true;
}

void CHorzStripesProfiles::CalculateBlackWhite( IImage* image )
{
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	// Each stripe's pass over the differences leaves them zero.
	differences.assign( static_cast<size_t>( profileLength ) + 1, 0 );
	for( const CStripe& stripe : stripes ) {
		for( int r = 0; r < StripeHeight; r++ ) {
			const int shift = shifts[static_cast<size_t>( r )];
			UseRow( *reader, stripe.FirstRow + r, [&]( const CRleStroke* line ) {
				for( ; !IsTerminator( *line ); line++ ) {
					differences[static_cast<size_t>( line->Start + shift )]++;
					differences[static_cast<size_t>( line->End + shift )]--;
				}
			} );
		}
		const int32_t running = RunningDarkness( differences.data(), profileLength, values.get() + stripe.FirstValue );
		TWK_ASSERT( running + differences[static_cast<size_t>( profileLength )] == 0 );
		differences[static_cast<size_t>( profileLength )] = 0;
	}
}

void CHorzStripesProfiles::CalculateGray( IImage* image )
{
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	sums.resize( static_cast<size_t>( profileLength ) );
	for( const CStripe& stripe : stripes ) {
		std::fill( sums.begin(), sums.end(), uint16_t{ 0 } );
		for( int r = 0; r < StripeHeight; r++ ) {
			uint16_t* target = sums.data() + shifts[static_cast<size_t>( r )];
			UseRow( *reader, stripe.FirstRow + r, [&]( const CGrayColor* row ) { AddRow( target, row, width ); } );
		}
		std::copy( sums.begin(), sums.end(), values.get() + stripe.FirstValue );
	}
}

} // namespace Image
