#include "image/skew/IntensityProfile.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Errors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The vectors below live in always-inlined code: how they would be passed
// between functions does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Vectors of N lanes in the compiler's generic form: the operations are
// those of the lanes one by one, lowered to the instructions of the function
// they are inlined into.
template<int N>
struct CLaneVectors {
	typedef float F __attribute__( ( vector_size( 4 * N ) ) );
	typedef int32_t I __attribute__( ( vector_size( 4 * N ) ) );
	// Half the lanes, as floats and as doubles.
	typedef float Q __attribute__( ( vector_size( 2 * N ) ) );
	typedef double H __attribute__( ( vector_size( 4 * N ) ) );
};

// The first or the second half of the lanes, widened to doubles.
template<int N, int Half>
[[gnu::always_inline]] inline typename CLaneVectors<N>::H HalfOf( typename CLaneVectors<N>::F v )
{
	constexpr int S = Half * N / 2;
	if constexpr( N == 4 ) {
		return __builtin_convertvector( __builtin_shufflevector( v, v, S, S + 1 ), typename CLaneVectors<N>::H );
	} else {
		return __builtin_convertvector( __builtin_shufflevector( v, v, S, S + 1, S + 2, S + 3 ), typename CLaneVectors<N>::H );
	}
}

template<class V>
[[gnu::always_inline]] inline V Load( const float* at )
{
	V v;
	std::memcpy( &v, at, sizeof( v ) );
	return v;
}

template<class V>
[[gnu::always_inline]] inline void Store( float* at, V v )
{
	std::memcpy( at, &v, sizeof( v ) );
}

// Samples i .. i + N - 1 of the N profiles, interleaved: out[t N + l] is
// p[l][i + t].
template<int N>
[[gnu::always_inline]] inline void Interleave( const float* const* p, int i, float* out );

template<>
[[gnu::always_inline]] inline void Interleave<4>( const float* const* p, int i, float* out )
{
	using F = CLaneVectors<4>::F;
	const F r0 = Load<F>( p[0] + i ), r1 = Load<F>( p[1] + i ), r2 = Load<F>( p[2] + i ), r3 = Load<F>( p[3] + i );
	const F t0 = __builtin_shufflevector( r0, r1, 0, 4, 1, 5 );
	const F t1 = __builtin_shufflevector( r0, r1, 2, 6, 3, 7 );
	const F t2 = __builtin_shufflevector( r2, r3, 0, 4, 1, 5 );
	const F t3 = __builtin_shufflevector( r2, r3, 2, 6, 3, 7 );
	Store( out, F( __builtin_shufflevector( t0, t2, 0, 1, 4, 5 ) ) );
	Store( out + 4, F( __builtin_shufflevector( t0, t2, 2, 3, 6, 7 ) ) );
	Store( out + 8, F( __builtin_shufflevector( t1, t3, 0, 1, 4, 5 ) ) );
	Store( out + 12, F( __builtin_shufflevector( t1, t3, 2, 3, 6, 7 ) ) );
}

template<>
[[gnu::always_inline]] inline void Interleave<8>( const float* const* p, int i, float* out )
{
	using F = CLaneVectors<8>::F;
	F r[8];
	for( int l = 0; l < 8; l++ ) {
		r[l] = Load<F>( p[l] + i );
	}
	F t[8];
	for( int q = 0; q < 4; q++ ) {
		t[2 * q] = __builtin_shufflevector( r[2 * q], r[2 * q + 1], 0, 8, 1, 9, 4, 12, 5, 13 );
		t[2 * q + 1] = __builtin_shufflevector( r[2 * q], r[2 * q + 1], 2, 10, 3, 11, 6, 14, 7, 15 );
	}
	F u[8];
	for( int q = 0; q < 2; q++ ) {
		const F& a = t[4 * q];
		const F& b = t[4 * q + 1];
		const F& c = t[4 * q + 2];
		const F& d = t[4 * q + 3];
		u[4 * q] = __builtin_shufflevector( a, c, 0, 1, 8, 9, 4, 5, 12, 13 );
		u[4 * q + 1] = __builtin_shufflevector( a, c, 2, 3, 10, 11, 6, 7, 14, 15 );
		u[4 * q + 2] = __builtin_shufflevector( b, d, 0, 1, 8, 9, 4, 5, 12, 13 );
		u[4 * q + 3] = __builtin_shufflevector( b, d, 2, 3, 10, 11, 6, 7, 14, 15 );
	}
	for( int j = 0; j < 4; j++ ) {
		Store( out + 8 * j, F( __builtin_shufflevector( u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11 ) ) );
		Store( out + 8 * ( j + 4 ), F( __builtin_shufflevector( u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15 ) ) );
	}
}

// The N profiles' details and moments side by side, every lane in the single
// profile's order of operations. Every lane holds more than 2 h samples.
// Sample i of lane l at i N + l in the input, zero past the lane's end, with
// room for the moving sum's last look ahead.
template<int N>
[[gnu::always_inline]] inline void LaneDetails( const float* in, const int* n, int longest, int h, float* out, double* m2, double* m4 )
{
	using F = typename CLaneVectors<N>::F;
	using I = typename CLaneVectors<N>::I;
	using H = typename CLaneVectors<N>::H;
	int shortest = n[0];
	I ends;
	for( int l = 0; l < N; l++ ) {
		ends[l] = n[l];
		shortest = std::min( shortest, n[l] );
	}
	const I lasts = ends - 1;
	// The moments in doubles; past a lane's end 0 is added, which leaves its
	// sums as they are.
	H m2Low = {};
	H m2High = {};
	H m4Low = {};
	H m4High = {};
	const auto detailAt = [&]( int at, F sum, F cells, I inside ) __attribute__( ( always_inline ) ) {
		const F d = Load<F>( in + at * N ) - sum / cells;
		Store( out + at * N, d );
		const F d2 = d * d;
		const F d4 = F( inside & I( d2 * d2 ) );
		const F kept = F( inside & I( d2 ) );
		m2Low += HalfOf<N, 0>( kept );
		m2High += HalfOf<N, 1>( kept );
		m4Low += HalfOf<N, 0>( d4 );
		m4High += HalfOf<N, 1>( d4 );
	};
	const I all = I{} - 1;
	// Up to h the window is cut at the start alone, then whole while it ends
	// before the shortest lane's last sample, then cut at each lane's end.
	F sum = {};
	for( int k = 0; k <= h; k++ ) {
		sum += Load<F>( in + k * N );
	}
	int i = 0;
	for( ; i < h; i++ ) {
		detailAt( i, sum, F{} + static_cast<float>( i + h + 1 ), all );
		sum += Load<F>( in + ( i + h + 1 ) * N );
	}
	const F whole = F{} + static_cast<float>( 2 * h + 1 );
	for( ; i + h + 1 < shortest; i++ ) {
		detailAt( i, sum, whole, all );
		sum = ( sum + Load<F>( in + ( i + h + 1 ) * N ) ) - Load<F>( in + ( i - h ) * N );
	}
	for( ; i < longest; i++ ) {
		const int first = std::max( 0, i - h );
		const I reach = I{} + ( i + h );
		const I last = reach < lasts ? reach : lasts;
		// At least 1 in lanes already past their end, whose values are not used.
		const F counted = __builtin_convertvector( last - ( first - 1 ), F );
		const F cells = counted > 1.0f ? counted : F{} + 1.0f;
		detailAt( i, sum, cells, I{} + i < ends );
		const I adds = I{} + ( i + h + 1 ) < ends;
		const F added = sum + Load<F>( in + ( i + h + 1 ) * N );
		sum = F( ( adds & I( added ) ) | ( ~adds & I( sum ) ) );
		if( i - h >= 0 ) {
			sum -= Load<F>( in + ( i - h ) * N );
		}
	}
	for( int l = 0; l < N / 2; l++ ) {
		m2[l] = m2Low[l];
		m2[l + N / 2] = m2High[l];
		m4[l] = m4Low[l];
		m4[l + N / 2] = m4High[l];
	}
}

// Fills the interleaved input of N profiles: whole blocks of N samples where
// all lanes have them, then the rest lane by lane, zero past each end.
template<int N>
[[gnu::always_inline]] inline void InterleaveLanes( const float* const* p, const int* n, float* in, size_t size )
{
	int shortest = n[0];
	for( int l = 1; l < N; l++ ) {
		shortest = std::min( shortest, n[l] );
	}
	int i = 0;
	for( ; i + N <= shortest; i += N ) {
		Interleave<N>( p, i, in + i * N );
	}
	std::fill( in + static_cast<size_t>( i ) * N, in + size, 0.0f );
	for( int l = 0; l < N; l++ ) {
		for( int k = i; k < n[l]; k++ ) {
			in[k * N + l] = p[l][k];
		}
	}
}

void LaneDetails4( const float* const* p, const int* n, int longest, int h, float* in, size_t size, float* out, double* m2, double* m4 )
{
	InterleaveLanes<4>( p, n, in, size );
	LaneDetails<4>( in, n, longest, h, out, m2, m4 );
}

__attribute__( ( target( "avx2" ) ) ) void LaneDetails8( const float* const* p, const int* n, int longest, int h, float* in, size_t size,
	float* out, double* m2, double* m4 )
{
	InterleaveLanes<8>( p, n, in, size );
	LaneDetails<8>( in, n, longest, h, out, m2, m4 );
}

} // namespace

void CProfileQualities::Calculate( const float* const* profiles, const int* lengths, int count, double mean, double variance, int window,
	int mode, CQuality* qualities )
{
	TWK_ASSERT( count >= 0 && window >= 1 );
	const int lanes = !narrow && UseAvx2() ? WideLanes : Lanes;
	for( int b = 0; b < count; b += lanes ) {
		CalculateLanes( profiles + b, lengths + b, std::min( lanes, count - b ), lanes, mean, variance, window, mode, qualities + b );
	}
}

void CProfileQualities::CalculateLanes( const float* const* profiles, const int* lengths, int count, int width, double mean, double variance,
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
	const float* p[WideLanes];
	int n[WideLanes];
	int longest = 0;
	bool moving = true;
	for( int l = 0; l < width; l++ ) {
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
	const size_t size = static_cast<size_t>( longest + h + 1 ) * static_cast<size_t>( width );
	lanes.resize( size );
	details.resize( static_cast<size_t>( longest ) * static_cast<size_t>( width ) );
	float* const out = details.data();
	double m2[WideLanes];
	double m4[WideLanes];
	if( width == WideLanes ) {
		LaneDetails8( p, n, longest, h, lanes.data(), size, out, m2, m4 );
	} else {
		TWK_ASSERT( width == Lanes );
		LaneDetails4( p, n, longest, h, lanes.data(), size, out, m2, m4 );
	}
	for( int l = 0; l < count; l++ ) {
		qualities[l] = QualityOf( m2[l] / n[l], m4[l] / n[l], variance, mode, [&] {
			even.resize( static_cast<size_t>( ( n[l] + 1 ) / 2 ) );
			for( size_t k = 0; k < even.size(); k++ ) {
				even[k] = out[2 * k * static_cast<size_t>( width ) + static_cast<size_t>( l )];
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
