#include "image/skew/IntensityProfile.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Errors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// Energies at or below this are a flat profile.
constexpr double MinEnergy = 1e-14;
constexpr float MinAutocorrelation = 1e-7f;
// Autocorrelation lags are this many samples apart.
constexpr int LagStep = 4;

// The eight running sums of the products e[k] e[k + 2 j] over the whole
// blocks of 8 below count[j], lane u summing k = u mod 8, four lags at a
// time where the shortest has the blocks (the lags' sums their own).
void BlockSums( const float* e, const int* count, int lags, float* sums )
{
	int j = 0;
	for( ; j + 4 <= lags; j += 4 ) {
		__m128 low[4];
		__m128 high[4];
		for( int q = 0; q < 4; q++ ) {
			low[q] = _mm_setzero_ps();
			high[q] = _mm_setzero_ps();
		}
		int k = 0;
		for( ; k + 8 <= count[j + 3]; k += 8 ) {
			const __m128 e0 = _mm_loadu_ps( e + k );
			const __m128 e1 = _mm_loadu_ps( e + k + 4 );
			for( int q = 0; q < 4; q++ ) {
				const float* shifted = e + LagStep / 2 * ( j + q ) + k;
				low[q] = _mm_add_ps( low[q], _mm_mul_ps( e0, _mm_loadu_ps( shifted ) ) );
				high[q] = _mm_add_ps( high[q], _mm_mul_ps( e1, _mm_loadu_ps( shifted + 4 ) ) );
			}
		}
		for( int q = 0; q < 4; q++ ) {
			const float* shifted = e + LagStep / 2 * ( j + q );
			for( int b = k; b + 8 <= count[j + q]; b += 8 ) {
				low[q] = _mm_add_ps( low[q], _mm_mul_ps( _mm_loadu_ps( e + b ), _mm_loadu_ps( shifted + b ) ) );
				high[q] = _mm_add_ps( high[q], _mm_mul_ps( _mm_loadu_ps( e + b + 4 ), _mm_loadu_ps( shifted + b + 4 ) ) );
			}
			_mm_storeu_ps( sums + 8 * ( j + q ), low[q] );
			_mm_storeu_ps( sums + 8 * ( j + q ) + 4, high[q] );
		}
	}
	for( ; j < lags; j++ ) {
		const float* shifted = e + LagStep / 2 * j;
		__m128 low = _mm_setzero_ps();
		__m128 high = _mm_setzero_ps();
		for( int b = 0; b + 8 <= count[j]; b += 8 ) {
			low = _mm_add_ps( low, _mm_mul_ps( _mm_loadu_ps( e + b ), _mm_loadu_ps( shifted + b ) ) );
			high = _mm_add_ps( high, _mm_mul_ps( _mm_loadu_ps( e + b + 4 ), _mm_loadu_ps( shifted + b + 4 ) ) );
		}
		_mm_storeu_ps( sums + 8 * j, low );
		_mm_storeu_ps( sums + 8 * j + 4, high );
	}
}

#define PROFILE_AVX2 __attribute__( ( target( "avx2" ) ) )

// The same sums, the eight lanes of a block in one register.
PROFILE_AVX2 void BlockSumsAvx2( const float* e, const int* count, int lags, float* sums )
{
	int j = 0;
	for( ; j + 4 <= lags; j += 4 ) {
		__m256 lanes[4];
		for( int q = 0; q < 4; q++ ) {
			lanes[q] = _mm256_setzero_ps();
		}
		int k = 0;
		for( ; k + 8 <= count[j + 3]; k += 8 ) {
			const __m256 e0 = _mm256_loadu_ps( e + k );
			for( int q = 0; q < 4; q++ ) {
				lanes[q] = _mm256_add_ps( lanes[q], _mm256_mul_ps( e0, _mm256_loadu_ps( e + LagStep / 2 * ( j + q ) + k ) ) );
			}
		}
		for( int q = 0; q < 4; q++ ) {
			const float* shifted = e + LagStep / 2 * ( j + q );
			for( int b = k; b + 8 <= count[j + q]; b += 8 ) {
				lanes[q] = _mm256_add_ps( lanes[q], _mm256_mul_ps( _mm256_loadu_ps( e + b ), _mm256_loadu_ps( shifted + b ) ) );
			}
			_mm256_storeu_ps( sums + 8 * ( j + q ), lanes[q] );
		}
	}
	for( ; j < lags; j++ ) {
		const float* shifted = e + LagStep / 2 * j;
		__m256 lane = _mm256_setzero_ps();
		for( int b = 0; b + 8 <= count[j]; b += 8 ) {
			lane = _mm256_add_ps( lane, _mm256_mul_ps( _mm256_loadu_ps( e + b ), _mm256_loadu_ps( shifted + b ) ) );
		}
		_mm256_storeu_ps( sums + 8 * j, lane );
	}
}

bool UseAvx2()
{
	static const bool supported = ( Drennix::GetProcessorFeatures() & Drennix::PF_AVX2 ) != 0;
	return supported;
}

// The total rise and fall of the normalised autocorrelation of a detail of
// n samples at lags 0, 4, .. (2 window of them), from its even samples.
double EvenOscillation( const float* e, int n, int window, CLagSums& work )
{
	const int lags = 2 * window;
	std::vector<float>& autocorrelation = work.Autocorrelation;
	autocorrelation.assign( static_cast<size_t>( lags ), 0.0f );
	// Every second product from index 0: the lags are even, so the products
	// are those of the even samples with the even samples 2 j further on.
	// Even indices i below n - lag: k below (n - lag + 1) / 2; lags from n
	// on stay 0.
	const int evenCount = ( n + 1 ) / 2;
	const int used = std::min( lags, ( n + LagStep - 1 ) / LagStep );
	work.Counts.resize( static_cast<size_t>( used ) );
	work.Sums.resize( 8 * static_cast<size_t>( used ) );
	for( int j = 0; j < used; j++ ) {
		work.Counts[static_cast<size_t>( j )] = std::min( evenCount, ( n - LagStep * j + 1 ) / 2 );
	}
	if( UseAvx2() ) {
		BlockSumsAvx2( e, work.Counts.data(), used, work.Sums.data() );
	} else {
		BlockSums( e, work.Counts.data(), used, work.Sums.data() );
	}
	for( int j = 0; j < used; j++ ) {
		const int count = work.Counts[static_cast<size_t>( j )];
		const float* shifted = e + LagStep / 2 * j;
		float sum = 0;
		for( int k = count - count % 8; k < count; k++ ) {
			sum += e[k] * shifted[k];
		}
		const float* sums = work.Sums.data() + 8 * j;
		sum += ( ( sums[0] + sums[1] ) + ( sums[2] + sums[3] ) ) + ( ( sums[4] + sums[5] ) + ( sums[6] + sums[7] ) );
		autocorrelation[static_cast<size_t>( j )] = 2 * sum;
	}
	if( autocorrelation[0] <= MinAutocorrelation ) {
		return 0;
	}
	TWK_ASSERT( lags >= 3 );
	const float scale = 1.0f / autocorrelation[0];
	for( float& a : autocorrelation ) {
		a *= scale;
	}
	const std::vector<float>& a = autocorrelation;
	bool rising = a[1] > a[0];
	int previous = -1;
	double oscillation = 0;
	for( int i = 2; i < lags; i++ ) {
		const bool turns = rising ? a[i] < a[i - 1] : a[i] > a[i - 1];
		if( !turns ) {
			continue;
		}
		if( previous >= 0 ) {
			oscillation += std::fabs( static_cast<double>( a[i - 1] ) - a[previous] );
		}
		previous = i - 1;
		rising = !rising;
	}
	if( previous >= 0 ) {
		oscillation += std::fabs( static_cast<double>( a[lags - 1] ) - a[previous] );
	}
	return oscillation;
}

// The quality from the detail's mean square and fourth power, the zone's
// variance and the oscillation, asked for only by the modes that use it.
template<class Oscillation>
CQuality QualityOf( double m2, double m4, double variance, int mode, Oscillation&& oscillation )
{
	if( m2 <= MinEnergy || m4 <= MinEnergy ) {
		return CQuality( Twk::rational( 0 ) );
	}
	const double evenness = std::min( 1.0, m2 * m2 / m4 );
	const CQuality contrast = CQuality::FromDouble( ShapingFunction( m2 / variance ) );
	switch( mode ) {
		case 1:
			return contrast;
		case 0:
		case 2: {
			const CQuality rhythm = CQuality::FromDouble( ShapingFunction( 0.25 * oscillation() ) );
			if( mode == 0 ) {
				return contrast * rhythm;
			}
			const CQuality even = CQuality::FromDouble( ShapingFunction( 0.7 + 0.3 * std::max( 0.0, evenness / 0.15 ) ) );
			return rhythm * contrast * even;
		}
		default:
			TWK_INTERNAL_ERROR( "unknown profile quality mode" );
	}
}

} // namespace

double ShapingFunction( double x )
{
	const double m = std::max( 0.0, x );
	const double y = ( m * m ) * ( m * m );
	if( std::isinf( y ) ) {
		return 1.0;
	}
	return std::pow( y / ( y + 1 ), 0.25 );
}

CIntensityProfile::CIntensityProfile( const float* profile, int length, double mean, double variance, int window ) :
	profile( profile ), length( length ), mean( mean ), variance( variance ), window( window )
{
	TWK_ASSERT( profile != nullptr && length >= 1 );
	TWK_ASSERT( window >= 1 );
}

void CIntensityProfile::SplitBackground()
{
	const int n = length;
	const int h = 3 * window;
	background.assign( static_cast<size_t>( n ), 0.0f );
	if( 2 * h + 1 > n ) {
		float sum = 0;
		for( int i = 0; i < n; i++ ) {
			sum += profile[i];
		}
		std::fill( background.begin(), background.end(), sum / static_cast<float>( n ) );
	} else {
		// A moving mean over i - h .. i + h, cut at both ends.
		float sum = 0;
		for( int i = 0; i <= h; i++ ) {
			sum += profile[i];
		}
		for( int i = 0; i < n; i++ ) {
			const int first = std::max( 0, i - h );
			const int last = std::min( n - 1, i + h );
			background[static_cast<size_t>( i )] = sum / static_cast<float>( last - first + 1 );
			if( i + h + 1 < n ) {
				sum += profile[i + h + 1];
			}
			if( i - h >= 0 ) {
				sum -= profile[i - h];
			}
		}
	}
	detail.resize( static_cast<size_t>( n ) );
	for( int i = 0; i < n; i++ ) {
		detail[static_cast<size_t>( i )] = profile[i] - background[static_cast<size_t>( i )];
	}
}

double CIntensityProfile::Oscillation()
{
	if( detail.empty() ) {
		SplitBackground();
	}
	even.resize( static_cast<size_t>( ( length + 1 ) / 2 ) );
	for( size_t k = 0; k < even.size(); k++ ) {
		even[k] = detail[2 * k];
	}
	return EvenOscillation( even.data(), length, window, lagSums );
}

CQuality CIntensityProfile::CalculateQuality( int mode )
{
	SplitBackground();
	TWK_ASSERT( !detail.empty() );
	double m2 = 0;
	double m4 = 0;
	for( const float d : detail ) {
		const float d2 = d * d;
		m2 += d2;
		m4 += d2 * d2;
	}
	m2 /= static_cast<double>( detail.size() );
	m4 /= static_cast<double>( detail.size() );
	return QualityOf( m2, m4, variance, mode, [this] { return Oscillation(); } );
}

void CProfileQualities::Calculate( const float* const* profiles, const int* lengths, int count, double mean, double variance, int window,
	int mode, CQuality* qualities )
{
	TWK_ASSERT( count >= 0 && window >= 1 );
	for( int b = 0; b < count; b += Lanes ) {
		CalculateLanes( profiles + b, lengths + b, std::min( Lanes, count - b ), mean, variance, window, mode, qualities + b );
	}
}

void CProfileQualities::CalculateLanes( const float* const* profiles, const int* lengths, int count, double mean, double variance,
	int window, int mode, CQuality* qualities )
{
	for( int l = 0; l < count; l++ ) {
		TWK_ASSERT( profiles[l] != nullptr && lengths[l] >= 1 );
	}
	if( !( mean > 0 ) || !( variance > 0 ) ) {
		std::fill( qualities, qualities + count, CQuality( Twk::rational( 0 ) ) );
		return;
	}
	const int h = 3 * window;
	// Missing lanes repeat the first profile.
	const float* p[Lanes];
	int n[Lanes];
	int longest = 0;
	bool moving = true;
	for( int l = 0; l < Lanes; l++ ) {
		p[l] = profiles[l < count ? l : 0];
		n[l] = lengths[l < count ? l : 0];
		longest = std::max( longest, n[l] );
		moving = moving && 2 * h + 1 <= n[l];
	}
	if( !moving ) {
		for( int l = 0; l < count; l++ ) {
			qualities[l] = CIntensityProfile( p[l], n[l], mean, variance, window ).CalculateQuality( mode );
		}
		return;
	}
	// Sample i of lane l at i * Lanes + l, zero past the lane's end, with
	// room for the moving sum's last look ahead.
	int shortest = n[0];
	for( int l = 1; l < Lanes; l++ ) {
		shortest = std::min( shortest, n[l] );
	}
	lanes.resize( static_cast<size_t>( longest + h + 1 ) * Lanes );
	float* const in = lanes.data();
	// Four samples of the four lanes a step where all have them.
	int i = 0;
	for( ; i + 4 <= shortest; i += 4 ) {
		__m128 r0 = _mm_loadu_ps( p[0] + i );
		__m128 r1 = _mm_loadu_ps( p[1] + i );
		__m128 r2 = _mm_loadu_ps( p[2] + i );
		__m128 r3 = _mm_loadu_ps( p[3] + i );
		_MM_TRANSPOSE4_PS( r0, r1, r2, r3 );
		_mm_storeu_ps( in + i * Lanes, r0 );
		_mm_storeu_ps( in + ( i + 1 ) * Lanes, r1 );
		_mm_storeu_ps( in + ( i + 2 ) * Lanes, r2 );
		_mm_storeu_ps( in + ( i + 3 ) * Lanes, r3 );
	}
	std::fill( lanes.begin() + static_cast<ptrdiff_t>( i ) * Lanes, lanes.end(), 0.0f );
	for( int l = 0; l < Lanes; l++ ) {
		for( int k = i; k < n[l]; k++ ) {
			in[k * Lanes + l] = p[l][k];
		}
	}
	details.resize( static_cast<size_t>( longest ) * Lanes );
	float* const out = details.data();
	const __m128i ends = _mm_setr_epi32( n[0], n[1], n[2], n[3] );
	const __m128i lasts = _mm_sub_epi32( ends, _mm_set1_epi32( 1 ) );
	// The moments in doubles, two lanes a register; past a lane's end 0 is
	// added, which leaves its sums as they are.
	__m128d m2Low = _mm_setzero_pd();
	__m128d m2High = _mm_setzero_pd();
	__m128d m4Low = _mm_setzero_pd();
	__m128d m4High = _mm_setzero_pd();
	const auto detailAt = [&]( int at, __m128 sum, __m128 cells, __m128 inside ) {
		const __m128 d = _mm_sub_ps( _mm_loadu_ps( in + at * Lanes ), _mm_div_ps( sum, cells ) );
		_mm_storeu_ps( out + at * Lanes, d );
		const __m128 d2 = _mm_mul_ps( d, d );
		const __m128 d4 = _mm_and_ps( inside, _mm_mul_ps( d2, d2 ) );
		const __m128 kept = _mm_and_ps( inside, d2 );
		m2Low = _mm_add_pd( m2Low, _mm_cvtps_pd( kept ) );
		m2High = _mm_add_pd( m2High, _mm_cvtps_pd( _mm_movehl_ps( kept, kept ) ) );
		m4Low = _mm_add_pd( m4Low, _mm_cvtps_pd( d4 ) );
		m4High = _mm_add_pd( m4High, _mm_cvtps_pd( _mm_movehl_ps( d4, d4 ) ) );
	};
	const __m128 all = _mm_castsi128_ps( _mm_set1_epi32( -1 ) );
	// Each lane's moving mean over i - h .. i + h, cut at both ends, in the
	// single profile's order of additions. Every lane holds more than 2 h
	// samples: up to h the window is cut at the start alone, then whole while
	// it ends before the shortest lane's last sample.
	__m128 sum = _mm_setzero_ps();
	for( int k = 0; k <= h; k++ ) {
		sum = _mm_add_ps( sum, _mm_loadu_ps( in + k * Lanes ) );
	}
	i = 0;
	for( ; i < h; i++ ) {
		detailAt( i, sum, _mm_set1_ps( static_cast<float>( i + h + 1 ) ), all );
		sum = _mm_add_ps( sum, _mm_loadu_ps( in + ( i + h + 1 ) * Lanes ) );
	}
	const __m128 whole = _mm_set1_ps( static_cast<float>( 2 * h + 1 ) );
	for( ; i + h + 1 < shortest; i++ ) {
		detailAt( i, sum, whole, all );
		sum = _mm_sub_ps( _mm_add_ps( sum, _mm_loadu_ps( in + ( i + h + 1 ) * Lanes ) ), _mm_loadu_ps( in + ( i - h ) * Lanes ) );
	}
	for( ; i < longest; i++ ) {
		const int first = std::max( 0, i - h );
		const __m128i reach = _mm_set1_epi32( i + h );
		const __m128i shorter = _mm_cmplt_epi32( reach, lasts );
		const __m128i last = _mm_or_si128( _mm_and_si128( shorter, reach ), _mm_andnot_si128( shorter, lasts ) );
		// At least 1 in lanes already past their end, whose values are not used.
		const __m128 cells = _mm_max_ps( _mm_cvtepi32_ps( _mm_sub_epi32( last, _mm_set1_epi32( first - 1 ) ) ), _mm_set1_ps( 1.0f ) );
		detailAt( i, sum, cells, _mm_castsi128_ps( _mm_cmplt_epi32( _mm_set1_epi32( i ), ends ) ) );
		const __m128 adds = _mm_castsi128_ps( _mm_cmplt_epi32( _mm_set1_epi32( i + h + 1 ), ends ) );
		const __m128 added = _mm_add_ps( sum, _mm_loadu_ps( in + ( i + h + 1 ) * Lanes ) );
		sum = _mm_or_ps( _mm_and_ps( adds, added ), _mm_andnot_ps( adds, sum ) );
		if( i - h >= 0 ) {
			sum = _mm_sub_ps( sum, _mm_loadu_ps( in + ( i - h ) * Lanes ) );
		}
	}
	double m2[Lanes];
	double m4[Lanes];
	_mm_storeu_pd( m2, m2Low );
	_mm_storeu_pd( m2 + 2, m2High );
	_mm_storeu_pd( m4, m4Low );
	_mm_storeu_pd( m4 + 2, m4High );
	for( int l = 0; l < count; l++ ) {
		qualities[l] = QualityOf( m2[l] / n[l], m4[l] / n[l], variance, mode, [&] {
			even.resize( static_cast<size_t>( ( n[l] + 1 ) / 2 ) );
			for( size_t k = 0; k < even.size(); k++ ) {
				even[k] = out[2 * k * Lanes + static_cast<size_t>( l )];
			}
			return EvenOscillation( even.data(), n[l], window, lagSums );
		} );
	}
}

CQuality CalculateProfileQuality( const float* profile, int length, double mean, double variance, int window, int mode )
{
	TWK_ASSERT( profile != nullptr && length >= 1 && window >= 1 );
	if( !( mean > 0 ) || !( variance > 0 ) ) {
		return CQuality( Twk::rational( 0 ) );
	}
	return CIntensityProfile( profile, length, mean, variance, window ).CalculateQuality( mode );
}

} // namespace Image
