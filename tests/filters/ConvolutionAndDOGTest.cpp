// The gray convolution beside cv::filter2D, the subtraction fetchers and the
// difference-of-Gaussians filter with its parameters' record.
#include "image/filters/DOGFilter.h"
#include "image/filters/GrayConvolutionTransformer.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using TestSupport::CBytes;
using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RandomRaster;
using TransformTests::RasterImage;

// The weights are listed row by row, and the height comes before the width in this helper as in
// SetKernel.
Twk::CPtr<Image::IGrayConvolutionTransformerParams> Kernel( const std::vector<double>& values, int height, int width )
{
	const auto params = Twk::CreateObject<Image::IGrayConvolutionTransformerParams>( u"Image.GrayConvolutionTransformerParams" );
	params->SetKernel( Twk::CArray<double>( values.begin(), values.end() ), height, width );
	return params;
}

cv::Mat Convolve( const cv::Mat& gray, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	const auto transformer = Twk::CreateObject<Image::IImageTransformer>( u"Image.GrayConvolutionTransformer" );
	return ImageMat( transformer->Transform( RasterImage( gray ).Ptr(), params, chain ).Ptr() );
}

// cv::filter2D on doubles with the kernel flipped and the anchor of the
// flipped kernel's (kw / 2, kh / 2), the border replicated, then rounded half
// away from zero and clamped.
cv::Mat ReferenceConvolution( const cv::Mat& gray, const std::vector<double>& values, int height, int width )
{
	cv::Mat kernel( height, width, CV_64F );
	for( int i = 0; i < height; i++ ) {
		for( int j = 0; j < width; j++ ) {
			// cv::filter2D computes a correlation, so turning the kernel by 180 degrees makes it a
			// convolution. With the anchor at width / 2, column j of the unflipped kernel reads x
			// + width - 1 - j - width / 2: for width 3 that is x + 1 - j, for width 2 it is x - j.
			kernel.at<double>( height - 1 - i, width - 1 - j ) = values[static_cast<size_t>( i ) * width + j];
		}
	}
	cv::Mat source, sums;
	// Filtering in doubles keeps fractions and negative sums until the explicit rounding below; an
	// 8-bit result would already be rounded and saturated by OpenCV.
	gray.convertTo( source, CV_64F );
	cv::filter2D( source, sums, CV_64F, kernel, cv::Point( width / 2, height / 2 ), 0, cv::BORDER_REPLICATE );
	cv::Mat out( gray.size(), CV_8UC1 );
	for( int y = 0; y < gray.rows; y++ ) {
		for( int x = 0; x < gray.cols; x++ ) {
			const double sum = sums.at<double>( y, x );
			// Adding the half by sign and cutting the fraction turns 2.5 into 3, where rounding
			// half to even would give 2.
			const double rounded = std::trunc( sum > 0 ? sum + 0.5 : sum - 0.5 );
			// The clamp has to come before the cast, since converting a double outside the range
			// of uint8_t is undefined.
			out.at<uint8_t>( y, x ) = static_cast<uint8_t>( std::clamp( rounded, 0.0, 255.0 ) );
		}
	}
	return out;
}

TEST( GrayConvolutionTest, PartExamples )
{
	const cv::Mat source = RandomRaster( 9, 7, CV_8UC1, 3 );
	// One weight of 1 reproduces the page, so neither an offset nor a scale is added on the way.
	EXPECT_TRUE( TransformTests::SameMat( Convolve( source, Kernel( { 1.0 }, 1, 1 ).Ptr() ), source ) );

	const cv::Mat five( 2, 3, CV_8UC1, cv::Scalar( 5 ) );
	// 5 x 0.5 = 2.5 lies exactly on the half and has to go up to 3.
	EXPECT_EQ( cv::countNonZero( Convolve( five, Kernel( { 0.5 }, 1, 1 ).Ptr() ) != 3 ), 0 );

	// The 1/9 box at the top-left corner: the missing neighbours repeat the corner.
	cv::Mat corner = cv::Mat::zeros( 5, 5, CV_8UC1 );
	corner.at<uint8_t>( 0, 0 ) = 90;
	corner.at<uint8_t>( 0, 1 ) = 9;
	const cv::Mat boxed = Convolve( corner, Kernel( std::vector<double>( 9, 1.0 / 9 ), 3, 3 ).Ptr() );
	// (4 x 90 + 2 x 9) / 9 = 42; at (1, 0): (2 x 90 + 2 x 9) / 9 = 22.
	EXPECT_EQ( boxed.at<uint8_t>( 0, 0 ), 42 );
	EXPECT_EQ( boxed.at<uint8_t>( 0, 1 ), 22 );
	// The row above the page repeats row 0, so the 9 counts twice: 2 x 9 / 9 = 2. The 90 is out of
	// reach here.
	EXPECT_EQ( boxed.at<uint8_t>( 0, 2 ), 2 );
	EXPECT_EQ( boxed.at<uint8_t>( 2, 2 ), 0 );

	// A Laplacian: negative sums are 0, large ones 255.
	cv::Mat dot( 5, 5, CV_8UC1, cv::Scalar( 100 ) );
	dot.at<uint8_t>( 2, 2 ) = 200;
	const cv::Mat laplacian = Convolve( dot, Kernel( { 0, 1, 0, 1, -4, 1, 0, 1, 0 }, 3, 3 ).Ptr() );
	// 4 x 100 - 4 x 200 = -400, which clamps to 0.
	EXPECT_EQ( laplacian.at<uint8_t>( 2, 2 ), 0 );
	// Above the dot the neighbours are three 100s and the 200, so 500 - 4 x 100 = 100.
	EXPECT_EQ( laplacian.at<uint8_t>( 1, 2 ), 100 );
	// In the corner the replicated border supplies the missing neighbours, so a flat area sums to
	// 400 - 400 = 0 there too; a black border would give -200.
	EXPECT_EQ( laplacian.at<uint8_t>( 0, 0 ), 0 );
	const cv::Mat sharpened = Convolve( dot, Kernel( { 0, -1, 0, -1, 5, -1, 0, -1, 0 }, 3, 3 ).Ptr() );
	// 5 x 200 - 4 x 100 = 600, which clamps to 255.
	EXPECT_EQ( sharpened.at<uint8_t>( 2, 2 ), 255 );

	// An even 2 x 2 kernel: row 0 meets y, row 1 y - 1; column 0 x, column 1 x - 1.
	cv::Mat single = cv::Mat::zeros( 4, 4, CV_8UC1 );
	single.at<uint8_t>( 1, 1 ) = 100;
	// Weights a factor of ten apart show which one reached each output pixel: 100 at (1, 1), 10 to
	// its right, 1 below it, and 0.1 on the diagonal, which rounds to 0. A swapped axis or an
	// unflipped kernel would move or exchange these values.
	const cv::Mat even = Convolve( single, Kernel( { 1, 0.1, 0.01, 0.001 }, 2, 2 ).Ptr() );
	const cv::Mat expected = ( cv::Mat_<uint8_t>( 4, 4 ) << 0, 0, 0, 0, 0, 100, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0 );
	EXPECT_TRUE( TransformTests::SameMat( even, expected ) ) << even;
}

TEST( GrayConvolutionTest, EqualsFilter2DOnSeededPages )
{
	for( unsigned seed = 1; seed <= 16; seed++ ) {
		cv::RNG random( seed );
		// The upper bound of cv::RNG::uniform is exclusive, so both sides run from 1 to 7, odd and
		// even.
		const int kh = random.uniform( 1, 8 ), kw = random.uniform( 1, 8 );
		std::vector<double> values( static_cast<size_t>( kh * kw ) );
		for( double& v : values ) {
			// Weights of both signs make sums that fall below 0 as well as above 255, so both ends
			// of the clamp can be reached.
			v = random.uniform( -0.6, 0.9 );
		}
		// Images narrower or lower than the kernel replicate the border on both sides.
		const cv::Mat gray = RandomRaster( random.uniform( 1, 70 ), random.uniform( 1, 40 ), CV_8UC1, seed );
		EXPECT_TRUE( TransformTests::SameMat( Convolve( gray, Kernel( values, kh, kw ).Ptr() ), ReferenceConvolution( gray, values, kh, kw ) ) )
			<< "seed " << seed << " kernel " << kh << " x " << kw;
	}
}

TEST( GrayConvolutionTest, EmptyKernelAndSizes )
{
	const auto params = Twk::CreateObject<Image::IGrayConvolutionTransformerParams>( u"Image.GrayConvolutionTransformerParams" );
	EXPECT_EQ( params->GetKernelWidth(), 0 );
	EXPECT_EQ( params->GetKernelHeight(), 0 );
	// With no weights the sum at each pixel is empty, so the result is a black page rather than a
	// copy or an error.
	EXPECT_EQ( cv::countNonZero( Convolve( RandomRaster( 6, 5, CV_8UC1, 1 ), params.Ptr() ) ), 0 );

	// This valid 2 x 3 kernel is the state that each refused call below has to leave in place.
	params->SetKernel( Twk::CArray<double>( 6, 0.5 ), 2, 3 );
	EXPECT_EQ( params->GetKernelHeight(), 2 );
	EXPECT_EQ( params->GetKernelWidth(), 3 );
	// The value count alone is not enough of a check. 65536 x 65536 wraps to 0 in 32 bits and
	// would match an empty array, -1 x -1 = 1 matches one value, and 0 x -5 = 0 matches none, so
	// overflow and the sign of each side need their own tests.
	const struct {
		size_t Values;
		int Height, Width;
	} refused[] = { { 5, 2, 3 }, { 7, 2, 3 }, { 0, 65536, 65536 }, { 1, -1, -1 }, { 0, -1, 0 }, { 0, 0, -5 } };
	for( const auto& c : refused ) {
		EXPECT_INTERNAL_ERROR( params->SetKernel( Twk::CArray<double>( c.Values, 1.0 ), c.Height, c.Width ) ) << c.Height << " x " << c.Width;
		EXPECT_EQ( params->GetKernel().size(), 6u );
		EXPECT_EQ( params->GetKernelWidth(), 3 );
	}
	// Its own array is kept.
	params->SetKernel( params->GetKernel(), 3, 2 );
	EXPECT_EQ( params->GetKernel().size(), 6u );
	EXPECT_EQ( params->GetKernelWidth(), 2 );
	// A zero side with no values is a legal empty kernel, whatever the other side is, as long as
	// that one is not negative.
	params->SetKernel( {}, 0, 7 );
	EXPECT_EQ( cv::countNonZero( Convolve( RandomRaster( 6, 5, CV_8UC1, 1 ), params.Ptr() ) ), 0 );
	// A NaN weight gives 0, on the vector and the scalar pixels alike.
	EXPECT_EQ( cv::countNonZero( Convolve( RandomRaster( 21, 5, CV_8UC1, 1 ), Kernel( { std::nan( "" ) }, 1, 1 ).Ptr() ) ), 0 );
}

TEST( GrayConvolutionTest, RefusedInputsAndConverters )
{
	const auto transformer = Twk::CreateObject<Image::IImageTransformer>( u"Image.GrayConvolutionTransformer" );
	const auto params = Kernel( { 1.0 }, 1, 1 );
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 6, 5, CV_8UC1, 1 ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( nullptr, params.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), nullptr, nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( RasterImage( RandomRaster( 6, 5, CV_8UC3, 1 ) ).Ptr(), params.Ptr(), nullptr ) );
	// The parameters must be of the transformer's own kind: an existing object of another class is
	// refused just as null is.
	EXPECT_INTERNAL_ERROR( transformer->Transform( gray.Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.DOGFilterParams" ).Ptr(), nullptr ) );
	Twk::CSize size;
	// Null parameters are refused here even though the result size equals the source size and does
	// not depend on the kernel.
	EXPECT_INTERNAL_ERROR( transformer->GetResultSize( Twk::CSize( 6, 5 ), nullptr, size ) );
	EXPECT_INTERNAL_ERROR( transformer->CreateCoordinatesConverter( Twk::CSize( 6, 5 ), nullptr ) );
	EXPECT_TRUE( transformer->GetResultSize( Twk::CSize( 6, 5 ), params.Ptr(), size ) );
	EXPECT_EQ( size, Twk::CSize( 6, 5 ) );
}

TEST( SubtractionFetcherTest, ValuesAndBands )
{
	// The expected value is A - B + 128, clamped to a byte: 255 - 0 + 128 = 383 gives 255, 0 - 255
	// + 128 = -127 gives 0, and 0 - 127 + 128 = 1 is the smallest result that is not clamped or
	// zero.
	const struct {
		int A, B, Expected;
	} cases[] = { { 77, 77, 128 }, { 255, 0, 255 }, { 0, 255, 0 }, { 0, 128, 0 }, { 0, 127, 1 }, { 10, 0, 138 } };
	for( const auto& c : cases ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const Twk::CPtr<Image::IImage> a = RasterImage( cv::Mat( 3, 4, type, cv::Scalar::all( c.A ) ) );
			const Twk::CPtr<Image::IImage> b = RasterImage( cv::Mat( 3, 4, type, cv::Scalar::all( c.B ) ) );
			Twk::CPtr<Image::IImage> result;
			if( type == CV_8UC1 ) {
				const Twk::CPtr<Image::CSubstractImagesForGrayImpl> fetcher( new Image::CSubstractImagesForGrayImpl( a.Ptr(), b.Ptr() ) );
				// The fetcher is exercised through an image built on it, which takes its
				// description from the first operand.
				result = Image::GetImageServices()->CreateCachedGrayImage( a->GetImageInfo().Ptr(), fetcher.Ptr() );
			} else {
				const Twk::CPtr<Image::CSubstractImagesForRGBImpl> fetcher( new Image::CSubstractImagesForRGBImpl( a.Ptr(), b.Ptr() ) );
				result = Image::GetImageServices()->CreateCachedRGBImage( a->GetImageInfo().Ptr(), fetcher.Ptr() );
			}
			const cv::Mat out = ImageMat( result.Ptr() );
			// The infinity norm is the largest single difference, so 0 means that all pixels in
			// all channels agree.
			EXPECT_EQ( cv::norm( out, cv::Mat( 3, 4, type, cv::Scalar::all( c.Expected ) ), cv::NORM_INF ), 0 ) << c.A << " - " << c.B;
		}
	}
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat::zeros( 2, 1000, CV_8UC1 ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( cv::Mat::zeros( 2, 1000, CV_8UC3 ) );
	// The band height follows from the width and the pixel size and is not cut to the image, which
	// has only 2 rows. Three bytes a pixel bring it down to about a third, from 260 to 86.
	EXPECT_EQ( Twk::CPtr<Image::CSubstractImagesForGrayImpl>( new Image::CSubstractImagesForGrayImpl( gray.Ptr(), gray.Ptr() ) )->GetBandHeight(), 260 );
	EXPECT_EQ( Twk::CPtr<Image::CSubstractImagesForRGBImpl>( new Image::CSubstractImagesForRGBImpl( rgb.Ptr(), rgb.Ptr() ) )->GetBandHeight(), 86 );

	const Twk::CPtr<Image::IImage> other = RasterImage( cv::Mat::zeros( 3, 1000, CV_8UC1 ) );
	// Operands must agree in height: 2 rows against 3 are refused, although the widths are equal.
	EXPECT_INTERNAL_ERROR( Twk::CPtr<Image::CSubstractImagesForGrayImpl>( new Image::CSubstractImagesForGrayImpl( gray.Ptr(), other.Ptr() ) ) );
	EXPECT_INTERNAL_ERROR( Twk::CPtr<Image::CSubstractImagesForGrayImpl>( new Image::CSubstractImagesForGrayImpl( gray.Ptr(), nullptr ) ) );
	EXPECT_INTERNAL_ERROR( Twk::CPtr<Image::CSubstractImagesForGrayImpl>( new Image::CSubstractImagesForGrayImpl( rgb.Ptr(), rgb.Ptr() ) ) );
	// One operand of the wrong colour type is enough for a refusal, even when the other one fits.
	EXPECT_INTERNAL_ERROR( Twk::CPtr<Image::CSubstractImagesForRGBImpl>( new Image::CSubstractImagesForRGBImpl( gray.Ptr(), rgb.Ptr() ) ) );
}

Twk::CPtr<Image::IDOGFilterParams> Sigmas( double first, double second )
{
	const auto params = Twk::CreateObject<Image::IDOGFilterParams>( u"Image.DOGFilterParams" );
	params->SetSigma1( first );
	params->SetSigma2( second );
	return params;
}

TEST( DOGFilterTest, DifferenceOfTheTwoSmoothings )
{
	const auto transformer = Twk::CreateObject<Image::IImageTransformer>( u"Image.DOGFilterTransformer" );
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 61, 47, type, 5 ) );
		const auto params = Sigmas( 2.5, 0.8 );
		const Twk::CPtr<Image::IImage> result = transformer->Transform( source.Ptr(), params.Ptr(), nullptr );
		EXPECT_EQ( result->GetColorType(), source->GetColorType() );
		cv::Mat first, second;
		// Signed 32-bit values keep negative differences alive; a subtraction of 8-bit matrices
		// would saturate at 0 before the 128 is added.
		ImageMat( Image::GaussSmoothing( source.Ptr(), 2.5, nullptr ).Ptr() ).convertTo( first, CV_32S );
		ImageMat( Image::GaussSmoothing( source.Ptr(), 0.8, nullptr ).Ptr() ).convertTo( second, CV_32S );
		cv::Mat expected;
		// Converting back to bytes saturates just as the subtraction fetchers do: 40 - 200 + 128 =
		// -32 becomes 0. The 128 goes to all channels.
		cv::Mat( first - second + cv::Scalar::all( 128 ) ).convertTo( expected, CV_8U );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( result.Ptr() ), expected ) );
	}
	// A flat page comes out as 128.
	const Twk::CPtr<Image::IImage> flat = RasterImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 40 ) ) );
	// Smoothing leaves a flat 40 at 40 for both sigmas, so 40 - 40 + 128 remains.
	EXPECT_EQ( cv::countNonZero( ImageMat( transformer->Transform( flat.Ptr(), Sigmas( 1.0, 0.7 ).Ptr(), nullptr ).Ptr() ) != 128 ), 0 );

	const Twk::CPtr<Image::IImage> bw = BlackWhiteImage( cv::Mat::zeros( 4, 4, CV_8UC1 ) );
	// The pointers are compared: a black-and-white source comes back as the same object, neither
	// filtered nor copied.
	EXPECT_EQ( transformer->Transform( bw.Ptr(), Sigmas( 1.0, 0.7 ).Ptr(), nullptr ).Ptr(), bw.Ptr() );
	EXPECT_INTERNAL_ERROR( transformer->Transform( nullptr, Sigmas( 1.0, 0.7 ).Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( flat.Ptr(), nullptr, nullptr ) );
	EXPECT_INTERNAL_ERROR( transformer->Transform( flat.Ptr(), Kernel( { 1.0 }, 1, 1 ).Ptr(), nullptr ) );
	Twk::CSize size;
	// Unlike the gray convolution, this transformer answers the size query without any parameters.
	EXPECT_TRUE( transformer->GetResultSize( Twk::CSize( 17, 3 ), nullptr, size ) );
	EXPECT_EQ( size, Twk::CSize( 17, 3 ) );
}

// Builds the stored form by hand: the version, then sigma 1, then sigma 2. It bypasses the
// setters, so it can also hold values that they refuse.
CBytes SigmaRecord( uint8_t version, double first, double second )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive << version << first << second; } );
}

TEST( DOGFilterTest, ParametersAndRecord )
{
	const auto params = Twk::CreateObject<Image::IDOGFilterParams>( u"Image.DOGFilterParams" );
	EXPECT_EQ( params->GetSigma1(), 1.0 );
	EXPECT_EQ( params->GetSigma2(), 0.7 );
	// Only a test such as !( sigma > 0 ) catches all four: NaN compares false with everything, so
	// it would slip past sigma <= 0.
	for( const double bad : { 0.0, -1.0, std::nan( "" ), -std::numeric_limits<double>::infinity() } ) {
		EXPECT_INTERNAL_ERROR( params->SetSigma1( bad ) );
		EXPECT_INTERNAL_ERROR( params->SetSigma2( bad ) );
	}
	// A refused setter leaves the earlier value, here still the default.
	EXPECT_EQ( params->GetSigma1(), 1.0 );
	params->SetSigma1( 2.5 );
	params->SetSigma2( 0.5 );
	// Comparing with the hand-built bytes pins the field order and version 0; a round trip alone
	// would not notice if both directions changed together.
	EXPECT_EQ( TestSupport::StoreRecord( *params ), SigmaRecord( 0, 2.5, 0.5 ) );
	const auto loaded = Twk::CreateObject<Image::IDOGFilterParams>( u"Image.DOGFilterParams" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, SigmaRecord( 0, 2.5, 0.5 ) ), 0 );
	EXPECT_EQ( loaded->GetSigma1(), 2.5 );
	EXPECT_EQ( loaded->GetSigma2(), 0.5 );

	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "version 1", SigmaRecord( 1, 1, 1 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "sigma1 -1", SigmaRecord( 0, -1, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "sigma2 0", SigmaRecord( 0, 1, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "sigma2 NaN", SigmaRecord( 0, 1, std::nan( "" ) ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated", TestSupport::Truncated( SigmaRecord( 0, 1, 1 ), 12 ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *loaded, c.Bytes ), c.Error ) << c.Name;
		// A failed load must leave the object as it was. In the "sigma2 0" record sigma 1 is a
		// valid 1, so storing each field as it is read would change 2.5 to 1 before the error is
		// found; both values have to be checked first.
		EXPECT_EQ( loaded->GetSigma1(), 2.5 ) << c.Name;
		EXPECT_EQ( loaded->GetSigma2(), 0.5 ) << c.Name;
	}
}

} // namespace
