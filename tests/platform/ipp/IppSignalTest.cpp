// The one-dimensional signal calls against references computed here
// independently: the Butterworth polynomial closed form taken through the
// bilinear transform, direct difference equations, sorted windows and a naive
// zero-stuffing up-sampler.
#include "platform/ipp/IppSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Owns a vector of the kit's allocator.
struct CIppBuffer {
	explicit CIppBuffer( int size ) : data( ippsMalloc_8u( size ) ) {}
	~CIppBuffer() { ippsFree( data ); }
	Ipp8u* data;
};

// Returns 2 * order + 2 taps, the feed-forward ones b first and the feedback ones a after them;
// for order 2, b is at 0 to 2 and a at 3 to 5. The cut-off is a fraction of the sampling
// frequency, strictly between 0 and 0.5. The 0.0 passed on is the ripple, which a Butterworth
// filter doesn't have.
std::vector<double> DesignLowpass( double cutoff, int order )
{
	int size = 0;
	EXPECT_EQ( ippsIIRGenGetBufferSize( order, &size ), ippStsNoErr );
	CIppBuffer buffer( size );
	std::vector<double> taps( 2 * order + 2 );
	EXPECT_EQ( ippsIIRGenLowpass_64f( cutoff, 0.0, order, taps.data(), ippButterworth, buffer.data ), ippStsNoErr );
	return taps;
}

// The analog Butterworth polynomial sum c[k] (s / w)^k, c[k + 1] = c[k] cos(k g) / sin((k + 1) g)
// with g = pi / (2 order), taken through s = (1 - q) / (1 + q) and normalised so that a0 = 1.
std::vector<double> ReferenceLowpass( double cutoff, int order )
{
	// The bilinear transform sends the digital frequency f to the analog tan(pi f), so the analog
	// cut-off is warped in advance to land on the wanted one. At a cut-off of 0.25, w is 1.
	const long double w = std::tan( std::numbers::pi_v<long double> * cutoff );
	const long double g = std::numbers::pi_v<long double> / ( 2 * order );
	std::vector<long double> c( order + 1 );
	c[0] = 1;
	for( int k = 0; k < order; k++ ) {
		// For order 2, g = pi / 4 gives c = 1, sqrt 2, 1, the familiar s^2 + sqrt 2 s + 1.
		c[k + 1] = c[k] * std::cos( k * g ) / std::sin( ( k + 1 ) * g );
	}
	// Multiplies a polynomial in q by (1 + sign q); the result is one coefficient longer.
	const auto product = []( const std::vector<long double>& p, long double sign ) {
		std::vector<long double> r( p.size() + 1, 0 );
		for( size_t i = 0; i < p.size(); i++ ) {
			r[i] += p[i];
			r[i + 1] += sign * p[i];
		}
		return r;
	};
	std::vector<long double> denominator( order + 1, 0 );
	for( int k = 0; k <= order; k++ ) {
		// The fraction is cleared by multiplying through by (1 + q)^order, so the term of s^k
		// becomes c[k] / w^k (1 - q)^k (1 + q)^(order - k). The two loops together multiply order
		// times, so every term ends with order + 1 coefficients. For order 2 at 0.25 the terms add
		// up to (2 + sqrt 2) + 0 q + (2 - sqrt 2) q^2.
		std::vector<long double> term{ c[k] / std::pow( w, static_cast<long double>( k ) ) };
		for( int i = 0; i < k; i++ ) {
			term = product( term, -1 );
		}
		for( int i = k; i < order; i++ ) {
			term = product( term, +1 );
		}
		for( int i = 0; i <= order; i++ ) {
			denominator[i] += term[i];
		}
	}
	// A low-pass is 1 over the polynomial, so the factor that cleared the fraction, (1 + q)^order,
	// is all that stands above.
	std::vector<long double> numerator{ 1 };
	for( int i = 0; i < order; i++ ) {
		numerator = product( numerator, +1 );
	}
	std::vector<double> taps;
	for( const long double b : numerator ) {
		// Both halves are divided by the same denominator[0]: this makes a0 exactly 1 and leaves
		// the response unchanged. The rounding to double happens here, at the end.
		taps.push_back( static_cast<double>( b / denominator[0] ) );
	}
	for( const long double a : denominator ) {
		taps.push_back( static_cast<double>( a / denominator[0] ) );
	}
	return taps;
}

TEST( IppSignalTest, VectorsAreAlignedAndRefuseEmptySizes )
{
	for( const int len : { 1, 3, 64, 1000 } ) {
		Ipp8u* bytes = ippsMalloc_8u( len );
		Ipp32f* floats = ippsMalloc_32f( len );
		ASSERT_NE( bytes, nullptr );
		ASSERT_NE( floats, nullptr );
		// Both allocators are held to an alignment of 64 bytes, whatever the length.
		EXPECT_EQ( reinterpret_cast<uintptr_t>( bytes ) % 64, 0u );
		EXPECT_EQ( reinterpret_cast<uintptr_t>( floats ) % 64, 0u );
		// Writes to the last element, since the length counts floats and not bytes.
		floats[len - 1] = 1.0f;
		ippsFree( bytes );
		ippsFree( floats );
	}
	EXPECT_EQ( ippsMalloc_8u( 0 ), nullptr );
	EXPECT_EQ( ippsMalloc_32f( -1 ), nullptr );
	// This many floats would take almost 8 GiB, a byte count that doesn't fit in 32 bits; the
	// allocator must refuse it and not wrap around to a small block.
	EXPECT_EQ( ippsMalloc_32f( 0x7FFFFFFF ), nullptr );
	// Freeing null must do nothing; the check is that the test goes on.
	ippsFree( nullptr );
}

TEST( IppSignalTest, ConvertRoundsToNearestFloat )
{
	// -1e-50 is smaller in magnitude than any float and becomes zero. 16777217 is 2^24 + 1,
	// halfway between two floats, and goes to the even one, 16777216.
	const double source[] = { 0.1, -1e-50, 1.0 / 3, 16777217.0 };
	float target[4] = {};
	ASSERT_EQ( ippsConvert_64f32f( source, target, 4 ), ippStsNoErr );
	EXPECT_EQ( target[0], 0.1f );
	EXPECT_EQ( target[1], -0.0f );
	EXPECT_EQ( target[2], 1.0f / 3 );
	EXPECT_EQ( target[3], 16777216.0f );
	EXPECT_EQ( ippsConvert_64f32f( source, target, 0 ), ippStsSizeErr );
	EXPECT_EQ( ippsConvert_64f32f( nullptr, target, 1 ), ippStsNullPtrErr );
}

// Exact designs: order 1 in closed form, and at a quarter of the sampling
// frequency b = (1, 2, 1) / (2 + sqrt 2), a = (1, 0, (2 - sqrt 2) / (2 + sqrt 2)) for
// order 2 and b = (1, 3, 3, 1) / 6, a = (1, 0, 1 / 3, 0) for order 3.
TEST( IppSignalTest, ButterworthDesignMatchesKnownTaps )
{
	struct CCase {
		double cutoff;
		int order;
		std::vector<double> taps;
	};
	// Order 1 at cut-off 0.1: k is about 0.3249, so both b taps are about 0.2452 and a1 is about
	// -0.5095.
	const double k = std::tan( std::numbers::pi * 0.1 );
	const double s2 = std::sqrt( 2.0 );
	const CCase cases[] = {
		{ 0.1, 1, { k / ( 1 + k ), k / ( 1 + k ), 1, ( k - 1 ) / ( k + 1 ) } },
		{ 0.25, 2, { 1 / ( 2 + s2 ), 2 / ( 2 + s2 ), 1 / ( 2 + s2 ), 1, 0, ( 2 - s2 ) / ( 2 + s2 ) } },
		{ 0.25, 3, { 1.0 / 6, 0.5, 0.5, 1.0 / 6, 1, 0, 1.0 / 3, 0 } },
	};
	for( const CCase& test : cases ) {
		const std::vector<double> taps = DesignLowpass( test.cutoff, test.order );
		// Fatal, because the loop below indexes the expected taps by the size of the computed
		// ones.
		ASSERT_EQ( taps.size(), test.taps.size() );
		for( size_t i = 0; i < taps.size(); i++ ) {
			EXPECT_NEAR( taps[i], test.taps[i], 1e-14 ) << "order " << test.order << " tap " << i;
		}
	}
}

// Every order and a spread of cut-offs against the polynomial closed form; the
// magnitude response is also the Butterworth one, 1 / (1 + (tan(pi f) / tan(pi fc))^(2N)).
TEST( IppSignalTest, ButterworthDesignMatchesClosedFormForEveryOrder )
{
	for( int order = 1; order <= IppMaxIIRGenOrder; order++ ) {
		for( const double cutoff : { 0.002, 0.01, 0.05, 0.1, 0.2, 0.3, 0.45, 0.499 } ) {
			const std::vector<double> taps = DesignLowpass( cutoff, order );
			const std::vector<double> reference = ReferenceLowpass( cutoff, order );
			for( int i = 0; i < 2 * order + 2; i++ ) {
				// Relative for taps above 1 in magnitude, absolute below: a tap of 200 may be off
				// by 2e-7, one of 0.001 by 1e-9.
				const double scale = std::max( 1.0, std::abs( reference[i] ) );
				EXPECT_NEAR( taps[i], reference[i], 1e-9 * scale ) << "order " << order << " cut-off " << cutoff << " tap " << i;
			}
			// The direct form is ill-conditioned near 0 and 0.5: its response is
			// checked where the taps determine it to double precision.
			if( cutoff < 0.05 || cutoff > 0.45 ) {
				continue;
			}
			// At 0 the expected value is 1, and at the cut-off the ratio is 1, so the expected
			// value is one half for every order.
			for( const double f : { 0.0, cutoff / 2, cutoff, ( cutoff + 0.5 ) / 2, 0.49 } ) {
				std::complex<double> numerator = 0;
				std::complex<double> denominator = 0;
				for( int i = 0; i <= order; i++ ) {
					// The factor by which a delay of i samples turns a wave of frequency f.
					const std::complex<double> q = std::polar( 1.0, -2 * std::numbers::pi * f * i );
					numerator += taps[i] * q;
					// The feedback taps start after the order + 1 feed-forward ones.
					denominator += taps[order + 1 + i] * q;
				}
				const double ratio = std::tan( std::numbers::pi * f ) / std::tan( std::numbers::pi * cutoff );
				const double expected = 1 / ( 1 + std::pow( ratio, 2 * order ) );
				// std::norm is the squared magnitude, which is what the closed form gives.
				EXPECT_NEAR( std::norm( numerator / denominator ), expected, 1e-6 ) << "order " << order << " cut-off " << cutoff << " f " << f;
			}
		}
	}
}

TEST( IppSignalTest, ButterworthDesignRefusesBadArguments )
{
	int size = 0;
	// Sized for the highest order, so that the one buffer serves all the calls below.
	ASSERT_EQ( ippsIIRGenGetBufferSize( IppMaxIIRGenOrder, &size ), ippStsNoErr );
	CIppBuffer buffer( size );
	std::vector<double> taps( 2 * IppMaxIIRGenOrder + 4 );
	EXPECT_EQ( ippsIIRGenGetBufferSize( 0, &size ), ippStsIIROrderErr );
	EXPECT_EQ( ippsIIRGenGetBufferSize( IppMaxIIRGenOrder + 1, &size ), ippStsIIROrderErr );
	EXPECT_EQ( ippsIIRGenGetBufferSize( 2, nullptr ), ippStsNullPtrErr );
	EXPECT_EQ( ippsIIRGenLowpass_64f( 0.1, 0, 0, taps.data(), ippButterworth, buffer.data ), ippStsIIROrderErr );
	EXPECT_EQ( ippsIIRGenLowpass_64f( 0.1, 0, IppMaxIIRGenOrder + 1, taps.data(), ippButterworth, buffer.data ), ippStsIIROrderErr );
	// Both ends of the range are themselves refused. NaN is listed because every ordered
	// comparison with it is false, so a test for values outside the range would let it through.
	for( const double cutoff : { 0.0, -0.1, 0.5, 0.7, std::nan( "" ) } ) {
		EXPECT_EQ( ippsIIRGenLowpass_64f( cutoff, 0, 2, taps.data(), ippButterworth, buffer.data ), ippStsFilterFrequencyErr ) << cutoff;
	}
	EXPECT_EQ( ippsIIRGenLowpass_64f( 0.1, 0.5, 2, taps.data(), ippChebyshev1, buffer.data ), ippStsNotSupportedModeErr );
	EXPECT_EQ( ippsIIRGenLowpass_64f( 0.1, 0, 2, nullptr, ippButterworth, buffer.data ), ippStsNullPtrErr );
	EXPECT_EQ( ippsIIRGenLowpass_64f( 0.1, 0, 2, taps.data(), ippButterworth, nullptr ), ippStsNullPtrErr );
}

// An IIR filter made from float taps, with its state in a kit buffer.
class CIirFilter {
public:
	// The order follows from the number of taps, 2 * order + 2: four taps make order 1. A null
	// delay line starts the filter from silence.
	CIirFilter( const std::vector<float>& taps, const float* delay = nullptr )
	{
		const int order = static_cast<int>( taps.size() ) / 2 - 1;
		int size = 0;
		EXPECT_EQ( ippsIIRGetStateSize_32f( order, &size ), ippStsNoErr );
		buffer = ippsMalloc_8u( size );
		EXPECT_EQ( ippsIIRInit_32f( &state, taps.data(), order, delay, buffer ), ippStsNoErr );
	}
	// The state lives in the buffer, so freeing the buffer ends both, and state must not be used
	// after that.
	~CIirFilter() { ippsFree( buffer ); }
	// The state is kept between calls, so a second call continues the first signal; a test that
	// wants a fresh start makes a new filter. The input must not be empty, as a length of 0 is a
	// size error.
	std::vector<float> Run( const std::vector<float>& input )
	{
		std::vector<float> output( input.size() );
		EXPECT_EQ( ippsIIR_32f( input.data(), output.data(), static_cast<int>( input.size() ), state ), ippStsNoErr );
		return output;
	}
	// Public so that a test can call the filter directly, for example in place.
	IppsIIRState_32f* state = nullptr;

private:
	Ipp8u* buffer = nullptr;
};

// Computes y[n] = ( sum of b[k] x[n - k] - sum over k > 0 of a[k] y[n - k] ) / a0. Past outputs
// stay in long double, so the rounding to float isn't fed back into later samples.
std::vector<float> ReferenceIir( const std::vector<float>& taps, const std::vector<float>& x )
{
	const int order = static_cast<int>( taps.size() ) / 2 - 1;
	const long double a0 = taps[order + 1];
	std::vector<long double> y( x.size() );
	for( size_t n = 0; n < x.size(); n++ ) {
		long double sum = 0;
		// Stops at the first sample: inputs and outputs before it count as zero.
		for( int k = 0; k <= order && k <= static_cast<int>( n ); k++ ) {
			sum += taps[k] * static_cast<long double>( x[n - k] );
			if( k > 0 ) {
				sum -= taps[order + 1 + k] * y[n - k];
			}
		}
		y[n] = sum / a0;
	}
	return std::vector<float>( y.begin(), y.end() );
}

// The generator is taken by reference and moves on, so successive calls give different signals;
// adding or reordering calls in a test changes the data of those that follow.
std::vector<float> RandomSignal( std::mt19937& random, int length, float amplitude )
{
	std::uniform_real_distribution<float> value( -amplitude, amplitude );
	std::vector<float> signal( length );
	for( float& sample : signal ) {
		sample = value( random );
	}
	return signal;
}

TEST( IppSignalTest, IirFollowsTheDifferenceEquation )
{
	// y[n] = x[n] + 0.5 y[n - 1] gives the powers of one half for an impulse.
	CIirFilter onePole( { 1, 0, 1, -0.5f } );
	// Exact equality is possible because the powers of one half are exact in a float.
	EXPECT_EQ( onePole.Run( { 1, 0, 0, 0 } ), ( std::vector<float>{ 1, 0.5f, 0.25f, 0.125f } ) );
	// a0 other than 1 divides every tap.
	CIirFilter scaled( { 2, 2, 4, 0 } );
	// By hand: 2 / 4 = 0.5, then ( 2 + 2 ) / 4 = 1, then 2 / 4 = 0.5.
	EXPECT_EQ( scaled.Run( { 1, 1, 0 } ), ( std::vector<float>{ 0.5f, 1, 0.5f } ) );

	std::mt19937 random( 14 );
	for( int order = 1; order <= 8; order++ ) {
		for( const double cutoff : { 0.05, 0.2 } ) {
			const std::vector<double> design = DesignLowpass( cutoff, order );
			std::vector<float> taps( design.size() );
			ippsConvert_64f32f( design.data(), taps.data(), static_cast<int>( taps.size() ) );
			const std::vector<float> input = RandomSignal( random, 300, 1000 );
			const std::vector<float> expected = ReferenceIir( taps, input );
			// A new filter for each design, since the state left by the previous signal would
			// enter the first outputs.
			CIirFilter filter( taps );
			const std::vector<float> output = filter.Run( input );
			for( size_t n = 0; n < input.size(); n++ ) {
				// One part in a million of the signal's amplitude of 1000. The check is fatal
				// because a wrong output feeds into the ones after it and would repeat the
				// failure.
				ASSERT_NEAR( output[n], expected[n], 1e-3f ) << "order " << order << " sample " << n;
			}
		}
	}
}

// The state carries over: a sequence filtered in pieces, single samples
// included, gives exactly the output of one call; in place works the same.
TEST( IppSignalTest, IirCarriesItsStateBetweenCalls )
{
	const std::vector<double> design = DesignLowpass( 0.1, 4 );
	std::vector<float> taps( design.begin(), design.end() );
	std::mt19937 random( 15 );
	const std::vector<float> input = RandomSignal( random, 100, 50 );
	CIirFilter whole( taps );
	const std::vector<float> expected = whole.Run( input );

	CIirFilter pieces( taps );
	std::vector<float> output;
	size_t start = 0;
	// The lengths add up to the 100 input samples. The pieces of 1 are shorter than the filter's
	// order of 4, so the state must outlive several calls.
	for( const size_t length : { 1, 1, 7, 30, 1, 60 } ) {
		const std::vector<float> part = pieces.Run( std::vector<float>( input.begin() + start, input.begin() + start + length ) );
		output.insert( output.end(), part.begin(), part.end() );
		start += length;
	}
	// Exact, not near: cutting the signal must not change even the rounding.
	EXPECT_EQ( output, expected );

	CIirFilter inPlace( taps );
	std::vector<float> data = input;
	ASSERT_EQ( ippsIIR_32f( data.data(), data.data(), static_cast<int>( data.size() ), inPlace.state ), ippStsNoErr );
	EXPECT_EQ( data, expected );
}

TEST( IppSignalTest, IirRefusesBadArguments )
{
	int size = 0;
	EXPECT_EQ( ippsIIRGetStateSize_32f( 0, &size ), ippStsIIROrderErr );
	EXPECT_EQ( ippsIIRGetStateSize_32f( 1, nullptr ), ippStsNullPtrErr );
	ASSERT_EQ( ippsIIRGetStateSize_32f( 1, &size ), ippStsNoErr );
	CIppBuffer buffer( size );
	IppsIIRState_32f* state = nullptr;
	// The order is b0, b1, a0, a1, so the zero is a0, by which the taps would be divided.
	const float zeroA0[] = { 1, 1, 0, 1 };
	EXPECT_EQ( ippsIIRInit_32f( &state, zeroA0, 1, nullptr, buffer.data ), ippStsDivByZeroErr );
	const float taps[] = { 1, 0, 1, 0 };
	EXPECT_EQ( ippsIIRInit_32f( &state, taps, 0, nullptr, buffer.data ), ippStsIIROrderErr );
	EXPECT_EQ( ippsIIRInit_32f( &state, taps, 1, nullptr, nullptr ), ippStsNullPtrErr );
	// This initialisation has to succeed, since the calls below use its state to show that length
	// and null state are refused on their own account.
	ASSERT_EQ( ippsIIRInit_32f( &state, taps, 1, nullptr, buffer.data ), ippStsNoErr );
	float sample = 1;
	EXPECT_EQ( ippsIIR_32f( &sample, &sample, 0, state ), ippStsSizeErr );
	EXPECT_EQ( ippsIIR_32f( &sample, &sample, 1, nullptr ), ippStsNullPtrErr );
}

// Runs the median filter with a buffer sized for its mask. Delay lines, where given, hold one
// sample less than the odd mask; without one the filter supplies copies of the first sample.
std::vector<float> Median( const std::vector<float>& input, int mask, const float* delayIn = nullptr, float* delayOut = nullptr )
{
	int size = 0;
	EXPECT_EQ( ippsFilterMedianGetBufferSize( mask, ipp32f, &size ), ippStsNoErr );
	CIppBuffer buffer( size );
	std::vector<float> output( input.size() );
	EXPECT_EQ( ippsFilterMedian_32f( input.data(), output.data(), static_cast<int>( input.size() ), mask, delayIn, delayOut, buffer.data ),
		ippStsNoErr );
	return output;
}

// The median of each window of an odd mask ending at the sample, the stream
// before the first sample being the delay line or copies of the first sample.
std::vector<float> ReferenceMedian( const std::vector<float>& input, int mask, const std::vector<float>& delay )
{
	// With mask - 1 samples put before the input, the window that starts at stream[n] ends exactly
	// at input[n]. A delay line of another length would shift every window. The mask must be odd
	// and, without a delay line, the input not empty.
	std::vector<float> stream = delay;
	if( stream.empty() ) {
		stream.assign( mask - 1, input[0] );
	}
	stream.insert( stream.end(), input.begin(), input.end() );
	std::vector<float> output;
	for( size_t n = 0; n < input.size(); n++ ) {
		std::vector<float> window( stream.begin() + n, stream.begin() + n + mask );
		std::sort( window.begin(), window.end() );
		// The middle of an odd window: index 1 for mask 3, 3 for mask 7.
		output.push_back( window[mask / 2] );
	}
	return output;
}

TEST( IppSignalTest, MedianOfEachWindowWithEdgeSamples )
{
	// Copies of the first sample stand before it: with mask 3, [5, 1, 9, 2] sees
	// windows (5 5 5) (5 5 1) (5 1 9) (1 9 2).
	EXPECT_EQ( Median( { 5, 1, 9, 2 }, 3 ), ( std::vector<float>{ 5, 5, 5, 2 } ) );
	// An even mask counts as the odd one below it; mask 1 and 2 copy the input.
	EXPECT_EQ( Median( { 5, 1, 9, 2 }, 4 ), ( std::vector<float>{ 5, 5, 5, 2 } ) );
	// The odd mask below 2 is 1, a window of the sample alone.
	EXPECT_EQ( Median( { 5, 1, 9, 2 }, 2 ), ( std::vector<float>{ 5, 1, 9, 2 } ) );

	std::mt19937 random( 16 );
	for( const int mask : { 1, 3, 5, 7, 9, 21 } ) {
		for( const int length : { 1, 2, 5, 16, 100 } ) {
			std::vector<float> input = RandomSignal( random, length, 20 );
			// Repeated values test the removal of equal samples from the window.
			for( float& sample : input ) {
				// Whole numbers from -20 to 20 leave at most 41 different values, so the longer
				// signals are bound to repeat some.
				sample = std::round( sample );
			}
			EXPECT_EQ( Median( input, mask ), ReferenceMedian( input, mask, {} ) ) << "mask " << mask << " length " << length;
			// For mask 1 the delay line is empty, and both sides then take the input as it is.
			const std::vector<float> delay = RandomSignal( random, mask - 1, 20 );
			EXPECT_EQ( Median( input, mask, delay.data() ), ReferenceMedian( input, mask, delay ) ) << "mask " << mask << " length " << length;
		}
	}
}

// Long windows, and windows longer than the input, over signals with many
// repeated values: the same medians as sorting each window.
TEST( IppSignalTest, MedianOfLongWindowsMatchesTheSortedWindow )
{
	std::mt19937 random( 18 );
	// 4000 counts as 3999 and is longer than every input here, while 2001 is passed by the length
	// of 3000, so windows both with and without delayed samples occur.
	for( const int mask : { 2001, 4000 } ) {
		for( const int length : { 1, 700, 3000 } ) {
			std::vector<float> input = RandomSignal( random, length, 50 );
			for( float& sample : input ) {
				sample = std::round( sample );
			}
			// The reference takes odd masks only, so the rounding down is done here; the delay
			// lines are sized by it too.
			const int odd = mask % 2 == 0 ? mask - 1 : mask;
			EXPECT_EQ( Median( input, mask ), ReferenceMedian( input, odd, {} ) ) << "mask " << mask << " length " << length;
			const std::vector<float> delay = RandomSignal( random, odd - 1, 50 );
			std::vector<float> delayOut( odd - 1 );
			EXPECT_EQ( Median( input, mask, delay.data(), delayOut.data() ), ReferenceMedian( input, odd, delay ) )
				<< "mask " << mask << " length " << length;
			std::vector<float> stream = delay;
			stream.insert( stream.end(), input.begin(), input.end() );
			// The outgoing delay line is the end of delay and input together. With length 1 and
			// mask 2001 it keeps 1999 of the old delayed samples and adds the new one.
			EXPECT_EQ( delayOut, std::vector<float>( stream.end() - ( odd - 1 ), stream.end() ) );
		}
	}
	// NaN sorts after every number.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// The windows are (1 1 1), (1 1 nan), (1 nan 2), (nan 2 nan) and (2 nan nan). With NaN sorted
	// last their middles are 1, 1, 2, nan, nan.
	const std::vector<float> withNan = Median( { 1, nan, 2, nan, nan }, 3 );
	EXPECT_EQ( withNan[0], 1 );
	EXPECT_EQ( withNan[1], 1 );
	EXPECT_EQ( withNan[2], 2 );
	// NaN is unequal even to itself, so these two can't be checked with EXPECT_EQ.
	EXPECT_TRUE( std::isnan( withNan[3] ) );
	EXPECT_TRUE( std::isnan( withNan[4] ) );
}

// The destination delay line continues the stream: pieces give the whole
// output, also pieces shorter than the delay line.
TEST( IppSignalTest, MedianContinuesAcrossCalls )
{
	std::mt19937 random( 17 );
	const int mask = 7;
	const std::vector<float> input = RandomSignal( random, 60, 100 );
	const std::vector<float> expected = Median( input, mask );
	// Copies of the first sample, the same start that the single call makes for itself when given
	// no delay line.
	std::vector<float> delay( mask - 1, input[0] );
	std::vector<float> output;
	size_t start = 0;
	// The lengths add up to 60. The pieces of 2, 1 and 3 are shorter than the delay line of 6, so
	// part of the old line must be carried into the next one.
	for( const size_t length : { 2, 1, 20, 3, 34 } ) {
		std::vector<float> nextDelay( mask - 1 );
		const std::vector<float> part = Median( std::vector<float>( input.begin() + start, input.begin() + start + length ), mask,
			delay.data(), nextDelay.data() );
		output.insert( output.end(), part.begin(), part.end() );
		// The line leaving one call enters the next; without this each piece would start again
		// from the first copies.
		delay = nextDelay;
		start += length;
	}
	EXPECT_EQ( output, expected );
	EXPECT_EQ( delay, std::vector<float>( input.end() - ( mask - 1 ), input.end() ) );
}

TEST( IppSignalTest, MedianRefusesBadArguments )
{
	int size = 0;
	EXPECT_EQ( ippsFilterMedianGetBufferSize( 0, ipp32f, &size ), ippStsMaskSizeErr );
	// The data type is checked apart from the mask: 3 is a good mask, but doubles aren't
	// supported.
	EXPECT_EQ( ippsFilterMedianGetBufferSize( 3, ipp64f, &size ), ippStsNotSupportedModeErr );
	EXPECT_EQ( ippsFilterMedianGetBufferSize( 3, ipp32f, nullptr ), ippStsNullPtrErr );
	ASSERT_EQ( ippsFilterMedianGetBufferSize( 3, ipp32f, &size ), ippStsNoErr );
	CIppBuffer buffer( size );
	float data[2] = { 1, 2 };
	EXPECT_EQ( ippsFilterMedian_32f( data, data, 0, 3, nullptr, nullptr, buffer.data ), ippStsSizeErr );
	EXPECT_EQ( ippsFilterMedian_32f( data, data, 2, 0, nullptr, nullptr, buffer.data ), ippStsMaskSizeErr );
	EXPECT_EQ( ippsFilterMedian_32f( data, data, 2, 3, nullptr, nullptr, nullptr ), ippStsNullPtrErr );
}

// One set of multirate parameters. Every input sample is followed through up slots, of which it
// fills the one at upPhase, and one filtered value out of every down is kept, starting at
// downPhase. The phases must lie in 0 to up - 1 and 0 to down - 1.
struct CFirMRCase {
	int tapsLen;
	int up;
	int upPhase;
	int down;
	int downPhase;
};

// Sizes, initialises and runs the filter once. The delay line holds tapsLen / up samples, rounded
// up; null stands for zeros.
std::vector<float> FirMR( const std::vector<float>& taps, const CFirMRCase& test, const std::vector<float>& input,
	const float* delayIn, float* delayOut = nullptr )
{
	int specSize = 0;
	int bufSize = 0;
	EXPECT_EQ( ippsFIRMRGetSize( test.tapsLen, test.up, test.down, ipp32f, &specSize, &bufSize ), ippStsNoErr );
	CIppBuffer spec( specSize );
	CIppBuffer work( bufSize );
	auto* firSpec = reinterpret_cast<IppsFIRSpec_32f*>( spec.data );
	EXPECT_EQ( ippsFIRMRInit_32f( taps.data(), test.tapsLen, test.up, test.upPhase, test.down, test.downPhase, firSpec ), ippStsNoErr );
	// An iteration takes down inputs and gives up outputs: 24 inputs with down 2 and up 3 make 12
	// iterations and 36 outputs. Inputs left over after the last whole iteration aren't used.
	const int iterations = static_cast<int>( input.size() ) / test.down;
	std::vector<float> output( static_cast<size_t>( iterations ) * test.up );
	EXPECT_EQ( ippsFIRMR_32f( input.data(), output.data(), iterations, firSpec, delayIn, delayOut, work.data ), ippStsNoErr );
	return output;
}

// Zero stuffing, full convolution and decimation, written out.
std::vector<float> ReferenceFirMR( const std::vector<float>& taps, const CFirMRCase& test, const std::vector<float>& input,
	const std::vector<float>& delay )
{
	const int delayLength = static_cast<int>( delay.size() );
	// Delayed samples and input form one stream, spread out with zeros between the samples.
	std::vector<double> stuffed( ( delayLength + input.size() ) * test.up, 0.0 );
	for( int j = 0; j < delayLength; j++ ) {
		stuffed[j * test.up + test.upPhase] = delay[j];
	}
	for( size_t j = 0; j < input.size(); j++ ) {
		stuffed[( delayLength + j ) * test.up + test.upPhase] = input[j];
	}
	// Output starts at the first slot of the input; the slots before it serve as history.
	const size_t origin = static_cast<size_t>( delayLength ) * test.up;
	std::vector<float> output;
	// The division comes first, so that whole iterations are counted, as in FirMR.
	const size_t count = input.size() / test.down * test.up;
	for( size_t m = 0; m < count; m++ ) {
		const size_t k = origin + m * test.down + test.downPhase;
		double sum = 0;
		// The second condition keeps the taps from reaching before the start of the stuffed
		// stream.
		for( int t = 0; t < test.tapsLen && t <= static_cast<int>( k ); t++ ) {
			sum += taps[t] * stuffed[k - t];
		}
		output.push_back( static_cast<float>( sum ) );
	}
	return output;
}

// Up-sampling by 2 with the triangle (1, 2, 1) and up phase 1, the delay line
// being the sequence's own last samples: the closed polygon scaled by 2 with the
// midpoints between its vertices, starting at the scaled last vertex.
TEST( IppSignalTest, FirMRUpSamplesAClosedSequence )
{
	const std::vector<float> input{ 0, 10, 20 };
	const float delay[] = { 10, 20 };
	// The stuffed stream is 0 10 0 20 | 0 0 0 10 0 20, with output starting at the bar. The first
	// value is 0 + 2 * 20 + 0 = 40, the second 0 + 0 + 20 = 20, halfway between the scaled
	// vertices 40 and 0.
	EXPECT_EQ( FirMR( { 1, 2, 1 }, { 3, 2, 1, 1, 0 }, input, delay ), ( std::vector<float>{ 40, 20, 0, 10, 20, 30 } ) );
}

TEST( IppSignalTest, FirMRMatchesZeroStuffingReference )
{
	const CFirMRCase cases[] = {
		{ 3, 2, 1, 1, 0 },
		{ 5, 3, 1, 1, 0 },
		{ 15, 8, 1, 1, 0 },
		{ 81, 41, 1, 1, 0 },
		{ 7, 3, 0, 1, 0 },
		{ 7, 3, 2, 1, 0 },
		{ 1, 1, 0, 1, 0 },
		{ 6, 1, 0, 1, 0 },
		{ 9, 3, 2, 2, 1 },
		{ 4, 2, 1, 3, 2 },
	};
	std::mt19937 random( 18 );
	for( const CFirMRCase& test : cases ) {
		const std::vector<float> taps = RandomSignal( random, test.tapsLen, 2 );
		// Rounded up: 15 taps at up 8 reach back over 2 samples, 81 taps at up 41 also over 2.
		const int delayLength = ( test.tapsLen + test.up - 1 ) / test.up;
		// A multiple of down, so no input is left over, and long enough that the outgoing delay
		// line checked below comes wholly from the input.
		const std::vector<float> input = RandomSignal( random, 12 * test.down, 100 );
		const std::vector<float> delay = RandomSignal( random, delayLength, 100 );
		std::vector<float> delayOut( delayLength );
		const std::vector<float> output = FirMR( taps, test, input, delay.data(), delayOut.data() );
		const std::vector<float> expected = ReferenceFirMR( taps, test, input, delay );
		ASSERT_EQ( output.size(), expected.size() );
		for( size_t m = 0; m < output.size(); m++ ) {
			EXPECT_NEAR( output[m], expected[m], 1e-3f ) << "taps " << test.tapsLen << " up " << test.up << " sample " << m;
		}
		EXPECT_EQ( delayOut, std::vector<float>( input.end() - delayLength, input.end() ) );
		// No delay line reads zeros before the first sample.
		const std::vector<float> zeros( delayLength, 0.0f );
		// Both sides run the same code on the same numbers, so they must agree exactly.
		EXPECT_EQ( FirMR( taps, test, input, nullptr ), FirMR( taps, test, input, zeros.data() ) );
	}
}

TEST( IppSignalTest, FirMRRefusesBadArguments )
{
	int specSize = 0;
	int bufSize = 0;
	EXPECT_EQ( ippsFIRMRGetSize( 0, 2, 1, ipp32f, &specSize, &bufSize ), ippStsFIRLenErr );
	EXPECT_EQ( ippsFIRMRGetSize( 3, 0, 1, ipp32f, &specSize, &bufSize ), ippStsFIRMRFactorErr );
	EXPECT_EQ( ippsFIRMRGetSize( 3, 2, 0, ipp32f, &specSize, &bufSize ), ippStsFIRMRFactorErr );
	EXPECT_EQ( ippsFIRMRGetSize( 3, 2, 1, ipp64f, &specSize, &bufSize ), ippStsNotSupportedModeErr );
	EXPECT_EQ( ippsFIRMRGetSize( 3, 2, 1, ipp32f, nullptr, &bufSize ), ippStsNullPtrErr );
	ASSERT_EQ( ippsFIRMRGetSize( 3, 2, 1, ipp32f, &specSize, &bufSize ), ippStsNoErr );
	CIppBuffer spec( specSize );
	CIppBuffer work( bufSize );
	auto* firSpec = reinterpret_cast<IppsFIRSpec_32f*>( spec.data );
	const float taps[] = { 1, 2, 1 };
	// With up 2 the phases 0 and 1 are allowed, so 2 and -1 fall just outside; below, with down 1,
	// a down phase of 1 does.
	EXPECT_EQ( ippsFIRMRInit_32f( taps, 3, 2, 2, 1, 0, firSpec ), ippStsFIRMRPhaseErr );
	EXPECT_EQ( ippsFIRMRInit_32f( taps, 3, 2, -1, 1, 0, firSpec ), ippStsFIRMRPhaseErr );
	EXPECT_EQ( ippsFIRMRInit_32f( taps, 3, 2, 1, 1, 1, firSpec ), ippStsFIRMRPhaseErr );
	EXPECT_EQ( ippsFIRMRInit_32f( nullptr, 3, 2, 1, 1, 0, firSpec ), ippStsNullPtrErr );
	// Succeeds, so that the last two checks meet a good specification. The arrays suit two
	// iterations: 2 inputs give 4 outputs at up 2 and down 1.
	ASSERT_EQ( ippsFIRMRInit_32f( taps, 3, 2, 1, 1, 0, firSpec ), ippStsNoErr );
	float source[2] = {};
	float target[4] = {};
	EXPECT_EQ( ippsFIRMR_32f( source, target, 0, firSpec, nullptr, nullptr, work.data ), ippStsSizeErr );
	EXPECT_EQ( ippsFIRMR_32f( source, target, 2, firSpec, nullptr, nullptr, nullptr ), ippStsNullPtrErr );
}

} // namespace
