// The Otsu threshold finder beside cv::threshold, and image blending beside
// the per-byte formula, with the parameters' record.
#include "image/filters/ImageBlending.h"
#include "image/filters/OtsuThresholdFinder.h"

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

// Runs the finder through its image interface on a gray matrix. The image is held in a local
// pointer so that it outlives the Find call, and a finder is created for each call, so one test
// image cannot influence the next.
Image::COtsuThresholdResult Otsu( const cv::Mat& gray )
{
	Image::COtsuThresholdResult result;
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	Twk::CreateObject<Image::IOtsuThresholdFinder>( u"Image.OtsuThresholdFinder" )->Find( result, image.Ptr() );
	return result;
}

// The between-class variance of the split after level t, in long double.
long double SplitVariance( const cv::Mat& gray, int t )
{
	// n and s are the pixel count and the sum of levels of the lower class; total and moment are
	// the same for the whole image, so the upper class follows by subtraction.
	long double n = 0, s = 0, total = 0, moment = 0;
	for( int y = 0; y < gray.rows; y++ ) {
		for( int x = 0; x < gray.cols; x++ ) {
			const int v = gray.at<uint8_t>( y, x );
			total += 1;
			moment += v;
			if( v <= t ) {
				n += 1;
				s += v;
			}
		}
	}
	// This equals n * ( total - n ) * ( lower mean - upper mean ). For twelve pixels of 10 and
	// four of 20 it is 120 * 4 - 80 * 12 = -480, and the result is 230400 / 48 = 4800. That is the
	// variance times total squared, a factor that cancels when two splits of one image are
	// compared.
	const long double d = s * ( total - n ) - ( moment - s ) * n;
	// When one class is empty both d and the product are 0; the lower bound of 1 then gives 0
	// instead of 0 / 0.
	return d * d / std::max( ( total - n ) * n, 1.0L );
}

TEST( OtsuThresholdTest, PartExamples )
{
	// With one level no split has any variance, so the threshold stays at 0 and the 600 pixels of
	// 77 count as above it.
	const cv::Mat flat( 20, 30, CV_8UC1, cv::Scalar( 77 ) );
	Image::COtsuThresholdResult result = Otsu( flat );
	EXPECT_EQ( result.Threshold, 0 );
	EXPECT_EQ( result.PixelsBelow, 0 );
	EXPECT_EQ( result.PixelsAbove, 600 );
	// One value of 0: nothing is above or below.
	result = Otsu( cv::Mat( 5, 5, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_EQ( result.Threshold, 0 );
	EXPECT_EQ( result.PixelsAbove, 0 );

	// Splits from 0 to 254 separate the halves equally well, yet the expected threshold is 1, not
	// 0. The 50 zeros therefore lie strictly below it and are counted.
	cv::Mat halves( 10, 10, CV_8UC1, cv::Scalar( 0 ) );
	halves( cv::Rect( 5, 0, 5, 10 ) ) = 255;
	result = Otsu( halves );
	EXPECT_EQ( result.Threshold, 1 );
	EXPECT_EQ( result.PixelsBelow, 50 );
	EXPECT_EQ( result.PixelsAbove, 50 );

	// Values 10 and 20 tie on every t from 10 to 19: the smallest wins, and
	// its own pixels are counted on neither side.
	cv::Mat two( 4, 4, CV_8UC1, cv::Scalar( 10 ) );
	two( cv::Rect( 0, 0, 4, 1 ) ) = 20;
	result = Otsu( two );
	EXPECT_EQ( result.Threshold, 10 );
	EXPECT_EQ( result.PixelsBelow, 0 );
	EXPECT_EQ( result.PixelsAbove, 4 );
}

TEST( OtsuThresholdTest, LargeCountsStayExact )
{
	// Over 8.4 million pixels of one value: the moments need 64 bits.
	int64_t histogram[256] = {};
	// Uses the histogram overload directly, without building an image. The upper moment is 200 *
	// 10,000,000 = 2 * 10^9, and multiplied by the lower count of 5,000,000 it reaches 10^16.
	// Splits from 3 to 199 tie, so 3 wins and its own five million pixels are on neither side.
	histogram[200] = 10'000'000;
	histogram[3] = 5'000'000;
	const Image::COtsuThresholdResult result = Image::FindOtsuThreshold( histogram );
	EXPECT_EQ( result.Threshold, 3 );
	EXPECT_EQ( result.PixelsBelow, 0 );
	EXPECT_EQ( result.PixelsAbove, 10'000'000 );
}

TEST( OtsuThresholdTest, EqualsOpenCVExceptOnTies )
{
	for( unsigned seed = 1; seed <= 40; seed++ ) {
		// Seeding from the loop index makes each image repeatable, so the seed printed on failure
		// is enough to rebuild it.
		cv::RNG random( seed );
		cv::Mat gray( 37 + random.uniform( 0, 60 ), 41 + random.uniform( 0, 60 ), CV_8UC1 );
		// Two clusters of varying spread, and now and then gaps in the levels.
		const int lowMean = random.uniform( 0, 120 ), highMean = random.uniform( 130, 256 );
		const double spread = random.uniform( 1.0, 40.0 );
		for( int y = 0; y < gray.rows; y++ ) {
			for( int x = 0; x < gray.cols; x++ ) {
				// The upper bound of uniform is exclusive, so about one pixel in three comes from
				// the low cluster and the classes are unequal in size.
				const int mean = random.uniform( 0, 3 ) == 0 ? lowMean : highMean;
				int v = std::clamp( static_cast<int>( std::lround( random.gaussian( spread ) ) ) + mean, 0, 255 );
				// Every fourth seed keeps multiples of 8, for example 77 becomes 72. The empty
				// levels between them make neighbouring splits identical, which produces ties on
				// purpose.
				if( seed % 4 == 0 ) {
					v &= ~7;
				}
				gray.at<uint8_t>( y, x ) = static_cast<uint8_t>( v );
			}
		}
		const Image::COtsuThresholdResult ours = Otsu( gray );
		cv::Mat out;
		const int theirs = static_cast<int>( cv::threshold( gray, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU ) );
		// A different threshold is accepted only when both splits have the same variance to within
		// 1e-9 of their ratio, since tied levels may be resolved differently by the two searches.
		if( ours.Threshold != theirs ) {
			const long double a = SplitVariance( gray, ours.Threshold ), b = SplitVariance( gray, theirs );
			EXPECT_NEAR( static_cast<double>( a / b ), 1.0, 1e-9 ) << "seed " << seed;
		}
		// Both comparisons are strict, so the two counts need not add up to the image size: pixels
		// equal to the threshold belong to neither.
		EXPECT_EQ( ours.PixelsBelow, cv::countNonZero( gray < ours.Threshold ) );
		EXPECT_EQ( ours.PixelsAbove, cv::countNonZero( gray > ours.Threshold ) );
	}
}

TEST( OtsuThresholdTest, RefusesOtherImages )
{
	Image::COtsuThresholdResult result;
	const auto finder = Twk::CreateObject<Image::IOtsuThresholdFinder>( u"Image.OtsuThresholdFinder" );
	// The finder takes gray rasters: a null image, three channels and a black-white image must
	// each raise an internal error.
	EXPECT_INTERNAL_ERROR( finder->Find( result, nullptr ) );
	EXPECT_INTERNAL_ERROR( finder->Find( result, RasterImage( cv::Mat( 4, 4, CV_8UC3, cv::Scalar::all( 9 ) ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( finder->Find( result, BlackWhiteImage( cv::Mat::zeros( 4, 4, CV_8UC1 ) ).Ptr() ) );
}

Twk::CPtr<Image::IImageBlendingParams> BlendingParams( double weight )
{
	const auto params = Twk::CreateObject<Image::IImageBlendingParams>( u"Image.ImageBlendingParamsClass" );
	params->SetWeight( weight );
	return params;
}

cv::Mat Blend( const cv::Mat& a, const cv::Mat& b, double weight )
{
	const Twk::CPtr<Image::IImage> imageA = RasterImage( a );
	const Twk::CPtr<Image::IImage> result =
		Twk::CreateObject<Image::IImageBlending>( u"Image.Blending" )->Blend( imageA.Ptr(), RasterImage( b ).Ptr(), BlendingParams( weight ).Ptr() );
	// For raster inputs the result must be a new image, not the first input returned again;
	// black-white inputs behave differently, as BlackWhiteAndRefusedInputs checks.
	EXPECT_NE( result.Ptr(), imageA.Ptr() );
	return ImageMat( result.Ptr() );
}

TEST( ImageBlendingTest, PartExamples )
{
	// The weight belongs to A. It becomes w = round( weight * 256 ), limited to 0..256, and the
	// result is ( A * w + B * ( 256 - w ) ) >> 8. For 0.25 w is 64 and ( 12800 + 19200 ) >> 8 =
	// 125. For 201 and 100 at 0.5 the exact 150.5 is cut to 150. Weights of -3 and 7 hit the
	// limits and give B and A unchanged.
	const struct {
		double Weight;
		int A, B, Expected;
	} cases[] = {
		{ 0.25, 200, 100, 125 },
		{ 0.5, 1, 0, 0 },
		{ 0.5, 201, 100, 150 },
		{ -3, 200, 100, 100 },
		{ 7, 200, 100, 200 },
		{ 50.0, 13, 250, 13 },
		{ 1.0, 13, 250, 13 },
		{ 0, 13, 250, 250 },
		// 0.001953125 x 256 = 0.5 rounds away from zero to w = 1.
		{ 0.001953125, 255, 0, 0 },
		{ 0.005859375, 255, 0, 1 },
	};
	for( const auto& c : cases ) {
		const cv::Mat a( 3, 5, CV_8UC1, cv::Scalar( c.A ) ), b( 3, 5, CV_8UC1, cv::Scalar( c.B ) );
		EXPECT_EQ( cv::countNonZero( Blend( a, b, c.Weight ) != c.Expected ), 0 ) << "weight " << c.Weight;
		// The same values in three channels must give the same bytes, as the formula knows nothing
		// of channels.
		const cv::Mat a3( 3, 5, CV_8UC3, cv::Scalar::all( c.A ) ), b3( 3, 5, CV_8UC3, cv::Scalar::all( c.B ) );
		EXPECT_EQ( cv::norm( Blend( a3, b3, c.Weight ), cv::Mat( 3, 5, CV_8UC3, cv::Scalar::all( c.Expected ) ), cv::NORM_INF ), 0 );
	}
}

TEST( ImageBlendingTest, EqualsPerByteFormula )
{
	for( unsigned seed = 1; seed <= 12; seed++ ) {
		const int type = seed % 2 == 0 ? CV_8UC1 : CV_8UC3;
		const int width = 1 + static_cast<int>( seed * 7 % 45 ), height = 1 + static_cast<int>( seed * 5 % 23 );
		const cv::Mat a = RandomRaster( width, height, type, seed ), b = RandomRaster( width, height, type, seed + 100 );
		// The range goes past both 0 and 1 so that the clamping of w can be reached as well as the
		// blend between.
		const double weight = cv::RNG( seed ).uniform( -0.2, 1.2 );
		// With w at 256 the factor of b is 0 and a comes back exactly; a limit of 255 would lose a
		// little of it.
		const int w = std::clamp( static_cast<int>( std::round( weight * 256 ) ), 0, 256 );
		const cv::Mat result = Blend( a, b, weight );
		cv::Mat expected( a.size(), a.type() );
		// Walks bytes rather than pixels, so one loop serves both types. This needs matrices whose
		// rows follow each other without padding.
		for( size_t i = 0; i < a.total() * a.elemSize(); i++ ) {
			expected.data[i] = static_cast<uint8_t>( ( a.data[i] * w + b.data[i] * ( 256 - w ) ) >> 8 );
		}
		EXPECT_EQ( cv::norm( result, expected, cv::NORM_INF ), 0 ) << "seed " << seed;
	}
}

TEST( ImageBlendingTest, BlackWhiteAndRefusedInputs )
{
	const auto blending = Twk::CreateObject<Image::IImageBlending>( u"Image.Blending" );
	const Twk::CPtr<Image::IImage> bw = BlackWhiteImage( cv::Mat::zeros( 4, 4, CV_8UC1 ) );
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 4, 4, CV_8UC1, cv::Scalar( 9 ) ) );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( cv::Mat( 4, 4, CV_8UC3, cv::Scalar::all( 9 ) ) );
	// If either input is black-white, the first image itself is returned, checked by pointer. The
	// second call passes null parameters, so this case must be settled before the parameters are
	// examined.
	EXPECT_EQ( blending->Blend( bw.Ptr(), gray.Ptr(), BlendingParams( 0.5 ).Ptr() ).Ptr(), bw.Ptr() );
	EXPECT_EQ( blending->Blend( gray.Ptr(), bw.Ptr(), nullptr ).Ptr(), gray.Ptr() );
	// For two rasters these must raise errors: different channel counts, different sizes, null
	// parameters, and an object that is not a blending parameters class.
	EXPECT_INTERNAL_ERROR( blending->Blend( gray.Ptr(), rgb.Ptr(), BlendingParams( 0.5 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( blending->Blend( gray.Ptr(), RasterImage( cv::Mat( 4, 5, CV_8UC1 ) ).Ptr(), BlendingParams( 0.5 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( blending->Blend( gray.Ptr(), gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( blending->Blend( gray.Ptr(), gray.Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.DOGFilterParams" ).Ptr() ) );
	const auto params = BlendingParams( 0.5 );
	for( const double bad : { std::nan( "" ), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() } ) {
		EXPECT_INTERNAL_ERROR( params->SetWeight( bad ) );
	}
	// The refused values must leave the earlier weight in place, so SetWeight has to check before
	// it stores.
	EXPECT_EQ( params->GetWeight(), 0.5 );
}

// Builds the expected archive bytes by hand: one version byte, then the weight as a double.
CBytes WeightRecord( uint8_t version, double weight )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive << version << weight; } );
}

TEST( ImageBlendingTest, ParametersRecord )
{
	const auto params = Twk::CreateObject<Image::IImageBlendingParams>( u"Image.ImageBlendingParamsClass" );
	// The default weight of 50 is far above 1, so blending with untouched parameters clamps w to
	// 256 and yields the first image.
	EXPECT_EQ( params->GetWeight(), 50.0 );
	params->SetWeight( 0.75 );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), WeightRecord( 1, 0.75 ) );
	const auto loaded = Twk::CreateObject<Image::IImageBlendingParams>( u"Image.ImageBlendingParamsClass" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, WeightRecord( 1, 0.75 ) ), 0 );
	EXPECT_EQ( loaded->GetWeight(), 0.75 );
	// Version 0 has the same layout and must still load. The weight -2.5 is kept as stored:
	// limiting it to the usable range happens during blending, not in the record.
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, WeightRecord( 0, -2.5 ) ), 0 );
	EXPECT_EQ( loaded->GetWeight(), -2.5 );

	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "version 2", WeightRecord( 2, 0.5 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "NaN", WeightRecord( 1, std::nan( "" ) ), Twk::ERR_BAD_ARCHIVE },
		{ "infinity", WeightRecord( 1, std::numeric_limits<double>::infinity() ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated", TestSupport::Truncated( WeightRecord( 1, 0.5 ), 5 ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *loaded, c.Bytes ), c.Error ) << c.Name;
		// The weight from the last good load must survive each failed one, so a loader may not
		// assign the field before the value has passed its checks.
		EXPECT_EQ( loaded->GetWeight(), -2.5 ) << c.Name;
	}
}

} // namespace
