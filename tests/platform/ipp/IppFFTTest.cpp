// The two-dimensional FFT calls against a direct DFT computed here in double
// precision: the packed spectrum's layout, the full spectrum made from it and
// back, the complex transforms, the statuses of bad arguments, and set-ups and
// transforms on several threads at once.
#include "platform/ipp/IppFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

using CDouble = std::complex<double>;

// Copying is deleted because two owners would free the same block twice. The struct therefore
// can't be moved either, which is why CSetUp holds it through unique_ptr.
struct CIppBuffer {
	explicit CIppBuffer( int size ) : data( ippsMalloc_8u( size ) ) {}
	~CIppBuffer() { ippsFree( data ); }
	CIppBuffer( const CIppBuffer& ) = delete;
	CIppBuffer& operator=( const CIppBuffer& ) = delete;
	Ipp8u* data;
};

// A set-up real or complex specification with its work buffer.
template<class TSpec>
struct CSetUp {
	// Held by pointer so that a set-up can be returned from a function while the memory under the
	// specification stays at its address.
	std::unique_ptr<CIppBuffer> Spec;
	std::unique_ptr<CIppBuffer> Work;
	// Views the raw bytes as the specification type. The buffer keeps ownership, so the pointer is
	// good only while this set-up lives.
	TSpec* Get() const { return reinterpret_cast<TSpec*>( Spec->data ); }
};

// Shared by the real and the complex kinds, which differ in the two calls passed in. The order is
// fixed: ask for the sizes, allocate, then initialise in the allocated bytes. The checks are
// EXPECT and not ASSERT because a fatal check of GoogleTest can't be used in a function that
// returns a value.
template<class TSpec, class TGetSize, class TInit>
CSetUp<TSpec> SetUp( int orderX, int orderY, TGetSize getSize, TInit init )
{
	int specSize = 0;
	int initSize = 0;
	int workSize = 0;
	EXPECT_EQ( getSize( orderX, orderY, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &specSize, &initSize, &workSize ), ippStsNoErr );
	CSetUp<TSpec> setUp{ std::make_unique<CIppBuffer>( specSize ), std::make_unique<CIppBuffer>( workSize ) };
	// No initialisation buffer is passed, whatever initSize says; the call is expected to succeed
	// with null there.
	EXPECT_EQ( init( orderX, orderY, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, setUp.Get(), nullptr ), ippStsNoErr );
	return setUp;
}

CSetUp<IppiFFTSpec_R_32f> RealSetUp( int orderX, int orderY )
{
	return SetUp<IppiFFTSpec_R_32f>( orderX, orderY, ippiFFTGetSize_R_32f, ippiFFTInit_R_32f );
}

CSetUp<IppiFFTSpec_C_32fc> ComplexSetUp( int orderX, int orderY )
{
	return SetUp<IppiFFTSpec_C_32fc>( orderX, orderY, ippiFFTGetSize_C_32fc, ippiFFTInit_C_32fc );
}

// F[v][u] = sum over y, x of f[y][x] e^( -2 pi i ( u x / width + v y / height ) ).
std::vector<CDouble> DirectDft( const std::vector<CDouble>& f, int width, int height )
{
	// The cost is the square of the number of points, so the sizes must stay small: 16 x 8 already
	// takes 128 x 128 = 16384 terms.
	std::vector<CDouble> spectrum( f.size() );
	for( int v = 0; v < height; v++ ) {
		for( int u = 0; u < width; u++ ) {
			CDouble sum = 0;
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					// The conversions to double come before the divisions; in integers u * x /
					// width would lose its fraction and the angle would be wrong.
					const double angle = -2 * std::numbers::pi * ( double( u ) * x / width + double( v ) * y / height );
					// The forward sum carries no scale factor, which matches IPP_FFT_DIV_INV_BY_N:
					// the whole division by the number of points falls to the inverse.
					sum += f[y * width + x] * CDouble( std::cos( angle ), std::sin( angle ) );
				}
			}
			spectrum[v * width + u] = sum;
		}
	}
	return spectrum;
}

std::vector<float> RandomReals( int count, unsigned seed )
{
	// A fixed seed repeats the same values in every run, so a failure can be reproduced.
	std::mt19937 random( seed );
	std::uniform_real_distribution<float> uniform( -1, 1 );
	std::vector<float> values( static_cast<size_t>( count ) );
	for( float& v : values ) {
		v = uniform( random );
	}
	return values;
}

std::vector<CDouble> AsComplex( const std::vector<float>& reals )
{
	// Each real becomes a complex number with a zero imaginary part.
	return std::vector<CDouble>( reals.begin(), reals.end() );
}

// The packed spectrum as the layer's header lays it out.
std::vector<float> ExpectedPack( const std::vector<CDouble>& f, int width, int height )
{
	// The spectrum of a real array is conjugate symmetric, so width x height floats hold all of
	// it. For 4 x 4, column 0 holds, from the top, Re F[0][0], Re F[1][0], Im F[1][0], Re F[2][0];
	// column 3 holds the same for u = 2; columns 1 and 2 hold the real and imaginary parts of u =
	// 1 in every row.
	std::vector<float> pack( f.size() );
	const auto at = [&]( int x, int y ) { return f[y * width + x]; };
	// Columns u = 0 and u = width / 2 are their own mirror images, so each is packed along y into
	// a single column of floats. With width 1 the two coincide and one pass is enough.
	for( int side = 0; side < ( width >= 2 ? 2 : 1 ); side++ ) {
		const int column = side == 0 ? 0 : width - 1;
		const int x = side == 0 ? 0 : width / 2;
		pack[column] = static_cast<float>( at( x, 0 ).real() );
		// Row pairs 2k - 1 and 2k take the real and imaginary parts. For height 8, k runs from 1
		// to 3 and fills rows 1 to 6, leaving row 7 for y = 4.
		for( int k = 1; 2 * k < height; k++ ) {
			pack[( 2 * k - 1 ) * width + column] = static_cast<float>( at( x, k ).real() );
			pack[2 * k * width + column] = static_cast<float>( at( x, k ).imag() );
		}
		// The value at height / 2 is its own conjugate, so it has no imaginary part to store and
		// takes one row.
		if( height >= 2 ) {
			pack[( height - 1 ) * width + column] = static_cast<float>( at( x, height / 2 ).real() );
		}
	}
	for( int y = 0; y < height; y++ ) {
		// The inner columns mirror onto columns that aren't stored, so they need all their rows.
		// For width 8, x runs from 1 to 3 and fills columns 1 to 6; widths 1 and 2 have no inner
		// columns.
		for( int x = 1; x < width / 2; x++ ) {
			pack[y * width + 2 * x - 1] = static_cast<float>( at( x, y ).real() );
			pack[y * width + 2 * x] = static_cast<float>( at( x, y ).imag() );
		}
	}
	return pack;
}

// Pairs of base 2 logarithms of width and height. They include a single point, single rows and
// columns, and sides of 2, where parts of the packed layout vanish, besides wide and tall arrays.
const std::vector<std::pair<int, int>> Orders = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 1 }, { 1, 3 }, { 4, 3 }, { 0, 4 }, { 4, 0 } };

TEST( IppFFTTest, PackedSpectraOfRealArrays )
{
	for( const auto& [orderX, orderY] : Orders ) {
		const int width = 1 << orderX;
		const int height = 1 << orderY;
		SCOPED_TRACE( std::to_string( width ) + " x " + std::to_string( height ) );
		const std::vector<float> source = RandomReals( width * height, static_cast<unsigned>( width * 31 + height ) );
		const std::vector<CDouble> spectrum = DirectDft( AsComplex( source ), width, height );
		// The rounding error of an unscaled sum grows with its number of terms, so the bound does
		// too: 1.28e-3 for 16 x 8.
		const double tolerance = 1e-5 * width * height;
		const CSetUp<IppiFFTSpec_R_32f> real = RealSetUp( orderX, orderY );
		std::vector<float> pack( source.size() );
		// Steps are in bytes: 4 for a float here, 8 for a complex pair below.
		const int realStep = width * 4;
		ASSERT_EQ( ippiFFTFwd_RToPack_32f_C1R( source.data(), realStep, pack.data(), realStep, real.Get(), real.Work->data ), ippStsNoErr );
		const std::vector<float> expectedPack = ExpectedPack( spectrum, width, height );
		for( size_t i = 0; i < pack.size(); i++ ) {
			EXPECT_NEAR( pack[i], expectedPack[i], tolerance ) << i;
		}
		// The full spectrum from the pack, and the pack again from it.
		std::vector<Ipp32fc> full( source.size() );
		const int complexStep = width * 8;
		ASSERT_EQ( ippiPackToCplxExtend_32f32fc_C1R( pack.data(), realStep, IppiSize{ width, height }, full.data(), complexStep ), ippStsNoErr );
		// Compared over the full width, so the half that the pack leaves out, rebuilt by conjugate
		// symmetry, is checked as well.
		for( size_t i = 0; i < full.size(); i++ ) {
			EXPECT_NEAR( full[i].re, spectrum[i].real(), tolerance ) << i;
			EXPECT_NEAR( full[i].im, spectrum[i].imag(), tolerance ) << i;
		}
		// Filled with -1 so that an element the call failed to write would show up in the
		// comparison.
		std::vector<float> repacked( source.size(), -1 );
		ASSERT_EQ( ippiCplxExtendToPack_32fc32f_C1R( full.data(), complexStep, IppiSize{ width, height }, repacked.data(), realStep ), ippStsNoErr );
		// Exact equality: going to the full spectrum and back must change no value of the pack.
		EXPECT_EQ( repacked, pack );
		// The inverse divides by width x height.
		std::vector<float> back( source.size() );
		ASSERT_EQ( ippiFFTInv_PackToR_32f_C1R( pack.data(), realStep, back.data(), realStep, real.Get(), real.Work->data ), ippStsNoErr );
		for( size_t i = 0; i < back.size(); i++ ) {
			// The bound doesn't grow with the size here, because the division brings the values
			// back to the source's range of -1 to 1.
			EXPECT_NEAR( back[i], source[i], 1e-5 ) << i;
		}
	}
}

TEST( IppFFTTest, ComplexTransformsBothWays )
{
	for( const auto& [orderX, orderY] : Orders ) {
		const int width = 1 << orderX;
		const int height = 1 << orderY;
		SCOPED_TRACE( std::to_string( width ) + " x " + std::to_string( height ) );
		// Two reals per point: the even places become real parts, the odd ones imaginary parts.
		const std::vector<float> parts = RandomReals( 2 * width * height, 5 );
		std::vector<Ipp32fc> source( static_cast<size_t>( width * height ) );
		std::vector<CDouble> input( source.size() );
		for( size_t i = 0; i < source.size(); i++ ) {
			source[i] = Ipp32fc{ parts[2 * i], parts[2 * i + 1] };
			input[i] = CDouble( parts[2 * i], parts[2 * i + 1] );
		}
		const std::vector<CDouble> spectrum = DirectDft( input, width, height );
		const CSetUp<IppiFFTSpec_C_32fc> complex = ComplexSetUp( orderX, orderY );
		const int step = width * 8;
		std::vector<Ipp32fc> out( source.size() );
		ASSERT_EQ( ippiFFTFwd_CToC_32fc_C1R( source.data(), step, out.data(), step, complex.Get(), complex.Work->data ), ippStsNoErr );
		for( size_t i = 0; i < out.size(); i++ ) {
			EXPECT_NEAR( out[i].re, spectrum[i].real(), 1e-5 * width * height );
			EXPECT_NEAR( out[i].im, spectrum[i].imag(), 1e-5 * width * height );
		}
		// In place back to the source.
		ASSERT_EQ( ippiFFTInv_CToC_32fc_C1R( out.data(), step, out.data(), step, complex.Get(), complex.Work->data ), ippStsNoErr );
		// The transform above read and overwrote the same array, so out now holds the restored
		// source.
		for( size_t i = 0; i < out.size(); i++ ) {
			EXPECT_NEAR( out[i].re, source[i].re, 1e-5 );
			EXPECT_NEAR( out[i].im, source[i].im, 1e-5 );
		}
	}
}

TEST( IppFFTTest, BadArgumentsGetTheirStatuses )
{
	int spec = 0;
	int init = 0;
	int work = 0;
	EXPECT_EQ( ippiFFTGetSize_R_32f( -1, 2, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &spec, &init, &work ), ippStsFftOrderErr );
	EXPECT_EQ( ippiFFTGetSize_C_32fc( 2, IppMaxFFTOrder + 1, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &spec, &init, &work ), ippStsFftOrderErr );
	EXPECT_EQ( ippiFFTGetSize_R_32f( 2, 2, 1, ippAlgHintNone, &spec, &init, &work ), ippStsFftFlagErr );
	EXPECT_EQ( ippiFFTGetSize_R_32f( 2, 2, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, nullptr, &init, &work ), ippStsNullPtrErr );
	EXPECT_EQ( ippiFFTInit_C_32fc( 2, 2, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, nullptr, nullptr ), ippStsNullPtrErr );
	// The largest sides still have sizes within 32 bits.
	EXPECT_EQ( ippiFFTGetSize_C_32fc( IppMaxFFTOrder, IppMaxFFTOrder, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &spec, &init, &work ), ippStsNoErr );
	// One complex value of 8 bytes for each point of the largest array is the least expected. The
	// shift is done in int, so 3 + 2 * IppMaxFFTOrder must stay below 31.
	EXPECT_GE( work, 8 << ( 2 * IppMaxFFTOrder ) );

	// Orders 3 and 2 mean 8 x 4, so 32 elements, with rows of 32 bytes for floats and 64 for
	// complex values. The steps 31 and 63 below are one byte too short.
	const CSetUp<IppiFFTSpec_R_32f> real = RealSetUp( 3, 2 );
	const CSetUp<IppiFFTSpec_C_32fc> complex = ComplexSetUp( 3, 2 );
	std::vector<float> reals( 32 );
	std::vector<Ipp32fc> complexes( 32 );
	EXPECT_EQ( ippiFFTFwd_RToPack_32f_C1R( reals.data(), 31, reals.data(), 32, real.Get(), real.Work->data ), ippStsStepErr );
	EXPECT_EQ( ippiFFTInv_PackToR_32f_C1R( reals.data(), 32, reals.data(), -32, real.Get(), real.Work->data ), ippStsStepErr );
	EXPECT_EQ( ippiFFTFwd_CToC_32fc_C1R( complexes.data(), 63, complexes.data(), 64, complex.Get(), complex.Work->data ), ippStsStepErr );
	EXPECT_EQ( ippiFFTFwd_RToPack_32f_C1R( nullptr, 32, reals.data(), 32, real.Get(), real.Work->data ), ippStsNullPtrErr );
	EXPECT_EQ( ippiFFTInv_CToC_32fc_C1R( complexes.data(), 64, complexes.data(), 64, complex.Get(), nullptr ), ippStsNullPtrErr );
	// A specification of the other kind.
	EXPECT_EQ( ippiFFTFwd_RToPack_32f_C1R( reals.data(), 32, reals.data(), 32, reinterpret_cast<const IppiFFTSpec_R_32f*>( complex.Get() ),
				   real.Work->data ),
		ippStsContextMatchErr );
	// A width of 6 isn't a power of two, and a height of 0 is empty; both are size errors even
	// though the steps are long enough.
	EXPECT_EQ( ippiPackToCplxExtend_32f32fc_C1R( reals.data(), 32, IppiSize{ 6, 4 }, complexes.data(), 64 ), ippStsSizeErr );
	EXPECT_EQ( ippiCplxExtendToPack_32fc32f_C1R( complexes.data(), 64, IppiSize{ 8, 0 }, reals.data(), 32 ), ippStsSizeErr );
	EXPECT_EQ( ippiCplxExtendToPack_32fc32f_C1R( complexes.data(), 63, IppiSize{ 8, 4 }, reals.data(), 32 ), ippStsStepErr );
	// A refused plan.
	Ipp::Testing::SetPlanFailure( true );
	CIppBuffer buffer( spec );
	EXPECT_EQ( ippiFFTInit_R_32f( 3, 2, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, reinterpret_cast<IppiFFTSpec_R_32f*>( buffer.data ), nullptr ),
		ippStsMemAllocErr );
	// Must be switched off again, or later set-ups would be refused too. The check above is
	// non-fatal, so this line is reached even when it fails.
	Ipp::Testing::SetPlanFailure( false );
	// A buffer whose initialisation was refused must not pass for a usable specification.
	EXPECT_EQ( ippiFFTFwd_RToPack_32f_C1R( reals.data(), 32, reals.data(), 32, reinterpret_cast<IppiFFTSpec_R_32f*>( buffer.data ), real.Work->data ),
		ippStsContextMatchErr );
}

TEST( IppFFTTest, SetUpsAndTransformsOnSeveralThreadsAtOnce )
{
	// Each thread sets up sizes that others set up too, and checks its
	// transforms against the direct DFT.
	constexpr int Threads = 8;
	// One counter per thread: no two threads write the same element, so no lock is needed.
	std::vector<int> failures( Threads, 0 );
	std::vector<std::thread> threads;
	for( int t = 0; t < Threads; t++ ) {
		// The thread number is captured by value, since the loop goes on changing t while the
		// thread runs.
		threads.emplace_back( [t, &failures] {
			for( int round = 0; round < 6; round++ ) {
				// Orders run from 1 to 4 here and from 1 to 3 below. Threads 0 and 4 pass through
				// the same sizes in the same rounds, which makes equal set-ups likely to meet.
				const int orderX = 1 + ( t + round ) % 4;
				const int orderY = 1 + ( t * 3 + round ) % 3;
				const int width = 1 << orderX;
				const int height = 1 << orderY;
				const std::vector<float> source = RandomReals( width * height, static_cast<unsigned>( t * 100 + round ) );
				const std::vector<float> expected = ExpectedPack( DirectDft( AsComplex( source ), width, height ), width, height );
				// The specification and work buffer belong to this thread alone, so what the
				// threads can share lies inside the layer.
				const CSetUp<IppiFFTSpec_R_32f> real = RealSetUp( orderX, orderY );
				std::vector<float> pack( source.size() );
				if( ippiFFTFwd_RToPack_32f_C1R( source.data(), width * 4, pack.data(), width * 4, real.Get(), real.Work->data ) != ippStsNoErr ) {
					failures[t]++;
				}
				for( size_t i = 0; i < pack.size(); i++ ) {
					if( std::abs( pack[i] - expected[i] ) > 1e-5 * width * height ) {
						failures[t]++;
					}
				}
			}
		} );
	}
	// Joining comes before the counters are read, and a thread still joinable when destroyed would
	// end the program.
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( failures, std::vector<int>( Threads, 0 ) );
}

} // namespace
