// The two-dimensional FFT beside cv::dft: the real transform's full and half
// spectra, the complex transforms both ways, round trips, padded rows, and the
// refused sizes and steps.
#include "image/toolkit/FFTTwoDimensionalViaIPP.h"

#include "image/module/ErrorIds.h"
#include "platform/ipp/IppFFT.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Image::CFFTTwoDimensionalViaIPP;
using CComplex = std::complex<float>;

// Random matrices go through the forward transforms, whose spectra are compared with cv::dft, and
// then through the inverse ones, which must give the source back without any scaling by the
// caller. One transform object, built for a fixed width and height, serves all calls of a size.
// The helpers turn a cv::Mat into the raw pointer and the row step in bytes that the transforms
// take, and build padded views to catch writes past a row. The last tests cover refused arguments
// and a failed set-up.
cv::Mat RandomFloats( int width, int height, int type, unsigned seed )
{
	cv::Mat mat( height, width, type );
	cv::RNG random( seed );
	random.fill( mat, cv::RNG::UNIFORM, 0.0, 1.0 );
	return mat;
}

// The largest difference over the largest magnitude of the expected values (at least 1).
double RelativeError( const cv::Mat& actual, const cv::Mat& expected )
{
	EXPECT_EQ( actual.size(), expected.size() );
	EXPECT_EQ( actual.type(), expected.type() );
	return cv::norm( actual, expected, cv::NORM_INF ) / std::max( 1.0, cv::norm( expected, cv::NORM_INF ) );
}

// Views the matrix data as elements of T. A CV_32FC2 element is two floats, real then imaginary,
// which is the layout of std::complex<float>.
template<class T>
T* Row0( cv::Mat& mat )
{
	return reinterpret_cast<T*>( mat.data );
}

// The overload for const matrices, used for sources that a transform must not change.
template<class T>
const T* Row0( const cv::Mat& mat )
{
	return reinterpret_cast<const T*>( mat.data );
}

// The distance between row starts in bytes, padding included, not the number of elements.
int Step( const cv::Mat& mat )
{
	return static_cast<int>( mat.step[0] );
}

// A view of rows of width elements inside wider rows, the padding filled with
// a sentinel, so that writes past a row show.
cv::Mat Padded( int width, int height, int type, int paddingElements )
{
	cv::Mat full( height, width + paddingElements, type, cv::Scalar::all( 12345.0 ) );
	// The view shares the wider buffer and keeps it alive after full is gone. It also keeps the
	// wide step, which is what makes its rows padded.
	return full( cv::Rect( 0, 0, width, height ) );
}

// The padding count must be the one given to Padded, as the view itself does not tell how far its
// buffer reaches.
bool PaddingIntact( const cv::Mat& view, int paddingElements )
{
	for( int y = 0; y < view.rows; y++ ) {
		// The first float after the row's last visible element.
		const float* pad = reinterpret_cast<const float*>( view.ptr( y ) + view.elemSize() * static_cast<size_t>( view.cols ) );
		// The count is in floats: 5 padding elements of two channels are 10 floats.
		for( size_t i = 0; i < static_cast<size_t>( paddingElements ) * view.channels(); i++ ) {
			// 12345 is exact in a float, so the comparison needs no tolerance.
			if( pad[i] != 12345.0f ) {
				return false;
			}
		}
	}
	return true;
}

// Powers of two, with sides of 1 and both wide and tall shapes, so that swapped width and height
// would show.
const std::vector<cv::Size> Sizes = { { 1, 1 }, { 2, 1 }, { 1, 8 }, { 2, 2 }, { 4, 2 }, { 8, 32 }, { 64, 16 }, { 128, 256 }, { 1024, 1024 } };

TEST( FFTTwoDimensionalViaIPPTest, RealTransformsEqualOpenCV )
{
	for( const cv::Size& size : Sizes ) {
		SCOPED_TRACE( std::to_string( size.width ) + " x " + std::to_string( size.height ) );
		CFFTTwoDimensionalViaIPP fft( size.width, size.height );
		EXPECT_EQ( fft.GetWidth(), size.width );
		EXPECT_EQ( fft.GetHeight(), size.height );
		const cv::Mat source = RandomFloats( size.width, size.height, CV_32FC1, static_cast<unsigned>( size.area() ) );
		cv::Mat expected;
		// Without this flag cv::dft packs the spectrum of a real source into one channel. With it
		// the result is the full complex spectrum.
		cv::dft( source, expected, cv::DFT_COMPLEX_OUTPUT );
		cv::Mat full( size, CV_32FC2 );
		fft.ForwardReal( Row0<float>( source ), Step( source ), Row0<CComplex>( full ), Step( full ) );
		EXPECT_LT( RelativeError( full, expected ), 1e-6 );
		// The spectrum of a real source is conjugate symmetric, so rows 0 to height / 2 determine
		// the others: 17 rows for a height of 32, one row for a height of 1.
		cv::Mat half( size.height / 2 + 1, size.width, CV_32FC2 );
		fft.ForwardRealHalf( Row0<float>( source ), Step( source ), Row0<CComplex>( half ), Step( half ) );
		EXPECT_LT( RelativeError( half, expected.rowRange( 0, size.height / 2 + 1 ) ), 1e-6 );
		// Back from either, to float precision.
		cv::Mat back( size, CV_32FC1 );
		fft.InverseReal( Row0<CComplex>( full ), Step( full ), Row0<float>( back ), Step( back ) );
		EXPECT_LT( cv::norm( back, source, cv::NORM_INF ), 1e-5 );
		fft.InverseRealHalf( Row0<CComplex>( half ), Step( half ), Row0<float>( back ), Step( back ) );
		EXPECT_LT( cv::norm( back, source, cv::NORM_INF ), 1e-5 );
		// The inverse of a full spectrum reads only its columns 0 to width / 2.
		if( size.width >= 4 ) {
			// For a width of 8 this spoils columns 5 to 7. A NaN read from there would spread into
			// the output. Widths 1 and 2 have no such columns, hence the condition above.
			full.colRange( size.width / 2 + 1, size.width ).setTo( cv::Scalar::all( std::numeric_limits<float>::quiet_NaN() ) );
			fft.InverseReal( Row0<CComplex>( full ), Step( full ), Row0<float>( back ), Step( back ) );
			EXPECT_LT( cv::norm( back, source, cv::NORM_INF ), 1e-5 );
		}
	}
}

TEST( FFTTwoDimensionalViaIPPTest, ComplexTransformsEqualOpenCV )
{
	for( const cv::Size& size : Sizes ) {
		SCOPED_TRACE( std::to_string( size.width ) + " x " + std::to_string( size.height ) );
		CFFTTwoDimensionalViaIPP fft( size.width, size.height );
		const cv::Mat source = RandomFloats( size.width, size.height, CV_32FC2, 7 );
		cv::Mat expected;
		cv::dft( source, expected );
		cv::Mat spectrum( size, CV_32FC2 );
		fft.ForwardComplex( Row0<CComplex>( source ), Step( source ), Row0<CComplex>( spectrum ), Step( spectrum ) );
		EXPECT_LT( RelativeError( spectrum, expected ), 1e-6 );
		cv::Mat back( size, CV_32FC2 );
		fft.InverseComplex( Row0<CComplex>( spectrum ), Step( spectrum ), Row0<CComplex>( back ), Step( back ) );
		cv::Mat expectedBack;
		// The reference starts from the spectrum just computed, not from OpenCV's, so only the
		// inverse is measured here. DFT_SCALE divides by the number of elements, as the tested
		// inverse does.
		cv::dft( spectrum, expectedBack, cv::DFT_INVERSE | cv::DFT_SCALE );
		EXPECT_LT( RelativeError( back, expectedBack ), 1e-6 );
		EXPECT_LT( cv::norm( back, source, cv::NORM_INF ), 1e-5 );
		// In place.
		fft.ForwardComplex( Row0<CComplex>( back ), Step( back ), Row0<CComplex>( back ), Step( back ) );
		EXPECT_LT( RelativeError( back, expected ), 1e-5 );
	}
}

TEST( FFTTwoDimensionalViaIPPTest, OnesHaveAllTheirSpectrumAtTheOrigin )
{
	CFFTTwoDimensionalViaIPP fft( 1024, 1024 );
	const cv::Mat ones( 1024, 1024, CV_32FC1, cv::Scalar( 1 ) );
	cv::Mat spectrum( 1024, 1024, CV_32FC2 );
	fft.ForwardReal( Row0<float>( ones ), Step( ones ), Row0<CComplex>( spectrum ), Step( spectrum ) );
	cv::Mat expected = cv::Mat::zeros( 1024, 1024, CV_32FC2 );
	// The origin holds the sum of all samples, 1024 * 1024 = 1048576, which a float represents
	// exactly. Everywhere else the ones cancel out.
	expected.at<cv::Vec2f>( 0, 0 ) = cv::Vec2f( 1024.0f * 1024.0f, 0 );
	EXPECT_LT( cv::norm( spectrum, expected, cv::NORM_INF ), 1e-3 );
	cv::Mat back( 1024, 1024, CV_32FC1 );
	fft.InverseReal( Row0<CComplex>( spectrum ), Step( spectrum ), Row0<float>( back ), Step( back ) );
	EXPECT_LT( cv::norm( back, ones, cv::NORM_INF ), 1e-6 );
}

TEST( FFTTwoDimensionalViaIPPTest, PaddedRowsAreReadAndWrittenWithinTheirWidth )
{
	CFFTTwoDimensionalViaIPP fft( 16, 8 );
	// Three extra floats in each row: the step is 19 * 4 = 76 bytes for 64 bytes of data.
	cv::Mat source = Padded( 16, 8, CV_32FC1, 3 );
	// Size and type match, so copyTo fills the view in place. Otherwise it would allocate a new
	// matrix without padding.
	RandomFloats( 16, 8, CV_32FC1, 3 ).copyTo( source );
	cv::Mat expected;
	// The clone is a compact copy, so the reference does not depend on the padding.
	cv::dft( source.clone(), expected, cv::DFT_COMPLEX_OUTPUT );
	cv::Mat full = Padded( 16, 8, CV_32FC2, 5 );
	fft.ForwardReal( Row0<float>( source ), Step( source ), Row0<CComplex>( full ), Step( full ) );
	EXPECT_LT( RelativeError( full, expected ), 1e-6 );
	EXPECT_TRUE( PaddingIntact( full, 5 ) );
	// A height of 8 gives 8 / 2 + 1 = 5 rows in the half spectrum.
	cv::Mat half = Padded( 16, 5, CV_32FC2, 2 );
	fft.ForwardRealHalf( Row0<float>( source ), Step( source ), Row0<CComplex>( half ), Step( half ) );
	EXPECT_TRUE( PaddingIntact( half, 2 ) );
	cv::Mat back = Padded( 16, 8, CV_32FC1, 1 );
	fft.InverseRealHalf( Row0<CComplex>( half ), Step( half ), Row0<float>( back ), Step( back ) );
	EXPECT_LT( cv::norm( back, source, cv::NORM_INF ), 1e-5 );
	EXPECT_TRUE( PaddingIntact( back, 1 ) );
	cv::Mat complexBack = Padded( 16, 8, CV_32FC2, 1 );
	fft.InverseComplex( Row0<CComplex>( full ), Step( full ), Row0<CComplex>( complexBack ), Step( complexBack ) );
	EXPECT_TRUE( PaddingIntact( complexBack, 1 ) );
}

TEST( FFTTwoDimensionalViaIPPTest, BadSizesAndStepsAreRefused )
{
	// Sides that are no power of two, zero or negative, and 16384, a power of two that is refused
	// for its size on either axis. INT32_MIN has a single bit set like a power of two, so a bit
	// test alone could let it through.
	for( const auto& [width, height] : { std::pair{ 3, 4 }, std::pair{ 4, 6 }, std::pair{ 0, 4 }, std::pair{ -4, 4 }, std::pair{ 16384, 2 },
			 std::pair{ 2, 16384 }, std::pair{ INT32_MIN, 2 } } ) {
		EXPECT_INTERNAL_ERROR( CFFTTwoDimensionalViaIPP( width, height ) );
	}
	CFFTTwoDimensionalViaIPP fft( 8, 4 );
	const cv::Mat real = RandomFloats( 8, 4, CV_32FC1, 1 );
	const cv::Mat complex = RandomFloats( 8, 4, CV_32FC2, 1 );
	// Filled with a known value, so that a write before the refusal can be found at the end.
	cv::Mat out( 4, 8, CV_32FC2, cv::Scalar::all( 5 ) );
	cv::Mat realOut( 4, 8, CV_32FC1, cv::Scalar::all( 5 ) );
	// The smallest steps for 8 elements: 32 bytes of floats and 64 bytes of complex values. The
	// calls below go under them by a byte or by one element.
	const int realRow = 8 * 4;
	const int complexRow = 8 * 8;
	EXPECT_INTERNAL_ERROR( fft.ForwardReal( Row0<float>( real ), realRow - 1, Row0<CComplex>( out ), complexRow ) );
	EXPECT_INTERNAL_ERROR( fft.ForwardReal( Row0<float>( real ), realRow, Row0<CComplex>( out ), complexRow - 1 ) );
	EXPECT_INTERNAL_ERROR( fft.ForwardRealHalf( Row0<float>( real ), realRow - 1, Row0<CComplex>( out ), complexRow ) );
	EXPECT_INTERNAL_ERROR( fft.ForwardComplex( Row0<CComplex>( complex ), complexRow - 1, Row0<CComplex>( out ), complexRow ) );
	// A negative step is refused even when its size would be enough.
	EXPECT_INTERNAL_ERROR( fft.InverseComplex( Row0<CComplex>( complex ), complexRow, Row0<CComplex>( out ), -complexRow ) );
	EXPECT_INTERNAL_ERROR( fft.InverseReal( Row0<CComplex>( complex ), complexRow, Row0<float>( realOut ), realRow - 1 ) );
	EXPECT_INTERNAL_ERROR( fft.InverseRealHalf( Row0<CComplex>( complex ), complexRow - 8, Row0<float>( realOut ), realRow ) );
	EXPECT_INTERNAL_ERROR( fft.ForwardReal( nullptr, realRow, Row0<CComplex>( out ), complexRow ) );
	EXPECT_INTERNAL_ERROR( fft.InverseComplex( Row0<CComplex>( complex ), complexRow, nullptr, complexRow ) );
	// Nothing was written.
	EXPECT_EQ( cv::countNonZero( out.reshape( 1 ) != 5 ), 0 );
	EXPECT_EQ( cv::countNonZero( realOut != 5 ), 0 );
}

TEST( FFTTwoDimensionalViaIPPTest, AFailedSetUpIsTheKitsInitialisationError )
{
	// The switch stays on until it is reset, so it must go off again before any other transform is
	// built.
	Ipp::Testing::SetPlanFailure( true );
	EXPECT_CHECK_ERROR( CFFTTwoDimensionalViaIPP( 32, 32 ), Image::ERR_IMAGE_MATH_IPP_NOT_INITIALIZED );
	Ipp::Testing::SetPlanFailure( false );
	// The same size now succeeds: the failed attempt leaves nothing behind that would block a
	// later one.
	CFFTTwoDimensionalViaIPP fft( 32, 32 );
	EXPECT_EQ( fft.GetWidth(), 32 );
}

} // namespace
