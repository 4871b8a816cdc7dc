#include "image/skew/IntensityProfile.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

// Energies at or below this are a flat profile.
constexpr double MinEnergy = 1e-14;
constexpr float MinAutocorrelation = 1e-7f;
// Autocorrelation lags are this many samples apart.
constexpr int LagStep = 4;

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
	const int n = length;
	const int lags = 2 * window;
	autocorrelation.assign( static_cast<size_t>( lags ), 0.0f );
	// Every second product from index 0: the lags are even, so the products
	// are those of the even samples with the even samples 2 j further on,
	// summed in eight running sums.
	even.resize( static_cast<size_t>( ( n + 1 ) / 2 ) );
	for( size_t k = 0; k < even.size(); k++ ) {
		even[k] = detail[2 * k];
	}
	const int evenCount = static_cast<int>( even.size() );
	const float* e = even.data();
	for( int j = 0; j < lags; j++ ) {
		const int lag = LagStep * j;
		if( lag >= n ) {
			break;
		}
		// Even indices i below n - lag: k below (n - lag + 1) / 2.
		const int count = std::min( evenCount, ( n - lag + 1 ) / 2 );
		const float* shifted = e + lag / 2;
		float sums[8] = {};
		int k = 0;
		for( ; k + 8 <= count; k += 8 ) {
			for( int u = 0; u < 8; u++ ) {
				sums[u] += e[k + u] * shifted[k + u];
			}
		}
		float sum = 0;
		for( ; k < count; k++ ) {
			sum += e[k] * shifted[k];
		}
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
	for( int j = 2; j < lags; j++ ) {
		const bool turns = rising ? a[j] < a[j - 1] : a[j] > a[j - 1];
		if( !turns ) {
			continue;
		}
		if( previous >= 0 ) {
			oscillation += std::fabs( static_cast<double>( a[j - 1] ) - a[previous] );
		}
		previous = j - 1;
		rising = !rising;
	}
	if( previous >= 0 ) {
		oscillation += std::fabs( static_cast<double>( a[lags - 1] ) - a[previous] );
	}
	return oscillation;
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
			const CQuality rhythm = CQuality::FromDouble( ShapingFunction( 0.25 * Oscillation() ) );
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

CQuality CalculateProfileQuality( const float* profile, int length, double mean, double variance, int window, int mode )
{
	TWK_ASSERT( profile != nullptr && length >= 1 && window >= 1 );
	if( !( mean > 0 ) || !( variance > 0 ) ) {
		return CQuality( Twk::rational( 0 ) );
	}
	return CIntensityProfile( profile, length, mean, variance, window ).CalculateQuality( mode );
}

} // namespace Image
