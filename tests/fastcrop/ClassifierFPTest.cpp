// The fast crop's false-positive check: the moments of the pixel sets and
// the classifier's features against a direct computation, the shift of
// quadrangles off negative coordinates, the known moments of small sets, the
// empty outside of a quadrangle over the whole frame, and the classifier's
// strict threshold.
#include "image/fastcrop/ClassifierFP.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Twk::CPoint;

// Mean, deviation, variance, skewness and plain kurtosis of the values, by
// central moments.
CBrightnessMoments Direct( const std::vector<double>& values )
{
	// Returns the default record for an empty set, and the tests rely on that record being five
	// zeros when one side of a quadrangle has no pixels.
	CBrightnessMoments moments;
	if( values.empty() ) {
		return moments;
	}
	double mean = 0;
	for( const double v : values ) {
		mean += v;
	}
	mean /= static_cast<double>( values.size() );
	// The mean must be final before this second pass, because the central moments are sums of
	// powers of the distance from it.
	double m2 = 0, m3 = 0, m4 = 0;
	for( const double v : values ) {
		const double d = v - mean;
		m2 += d * d;
		m3 += d * d * d;
		m4 += d * d * d * d;
	}
	const double n = static_cast<double>( values.size() );
	m2 /= n;
	m3 /= n;
	m4 /= n;
	moments.Mean = static_cast<float>( mean );
	// A set of one level has no spread, so only the mean is filled and the divisions below are
	// skipped. The limit is above zero because rounding of the mean can leave a tiny m2 for equal
	// values.
	if( m2 > 1e-12 ) {
		moments.StandardDeviation = static_cast<float>( std::sqrt( m2 ) );
		moments.Variance = static_cast<float>( m2 );
		moments.Skewness = static_cast<float>( m3 / ( m2 * std::sqrt( m2 ) ) );
		// Plain kurtosis, with no 3 subtracted: for 0, 1, 0, 1 the distances are 0.5, m2 is 0.25,
		// m4 is 0.0625, and the result is 1.
		moments.Kurtosis = static_cast<float>( m4 / ( m2 * m2 ) );
	}
	return moments;
}

// Skewness and kurtosis get a tolerance a hundred times wider, since they divide by powers of the
// deviation and so magnify rounding. A tolerance of 0 still asks for exact equality of the five
// values.
void ExpectMoments( const CBrightnessMoments& actual, const CBrightnessMoments& expected, double tolerance )
{
	EXPECT_NEAR( actual.Mean, expected.Mean, tolerance );
	EXPECT_NEAR( actual.StandardDeviation, expected.StandardDeviation, tolerance );
	EXPECT_NEAR( actual.Variance, expected.Variance, tolerance );
	EXPECT_NEAR( actual.Skewness, expected.Skewness, tolerance * 100 );
	EXPECT_NEAR( actual.Kurtosis, expected.Kurtosis, tolerance * 100 );
}

// The pixel sets of the quadrangle: inside where the region of the shifted
// quadrangle holds the shifted pixel.
void Sets( const cv::Mat& image, const std::array<CPoint, 4>& q, std::vector<double>& inside, std::vector<double>& outside )
{
	// Starting from 0 means the shift is never negative: a quadrangle without negative coordinates
	// stays where it is. For one reaching to x = -12 and y = -7 the shift is (12, 7), so its
	// corner (-12, -7) becomes (0, 0) and image pixel (0, 0) is looked up at (12, 7).
	int dx = 0;
	int dy = 0;
	for( const CPoint& p : q ) {
		dx = std::max( dx, -p.x );
		dy = std::max( dy, -p.y );
	}
	std::array<CPoint, 4> shifted = q;
	for( CPoint& p : shifted ) {
		p = CPoint( p.x + dx, p.y + dy );
	}
	// Membership is decided by the region itself and not by a formula here, so pixels on the sides
	// are counted by the same rule the region uses.
	const auto region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignConvexPolygon( shifted.data(), 4 );
	for( int y = 0; y < image.rows; y++ ) {
		for( int x = 0; x < image.cols; x++ ) {
			// Brightness is scaled to 0..1, the scale in which the expected moments are given.
			// Reading bytes this way needs a single-channel 8-bit image.
			const double v = image.at<uint8_t>( y, x ) / 255.0;
			( region->ContainsPoint( CPoint( x + dx, y + dy ) ) ? inside : outside ).push_back( v );
		}
	}
}

// Takes the route of running sums, without a second pass over the values. The set must not be
// empty, since empty sums are refused.
CBrightnessMoments Moments( const std::vector<double>& values )
{
	CBrightnessSums sums;
	for( const double v : values ) {
		sums.Add( v );
	}
	CBrightnessMoments moments;
	CalculateBrightnessMoments( sums, moments );
	return moments;
}

TEST( ClassifierFPTest, MomentsEqualADirectComputationOverThePixelSets )
{
	// The first quadrangle lies within the 48 x 48 image, the second needs the shift, and the
	// third reaches past the right and bottom borders, where there are no pixels to count.
	const std::array<CPoint, 4> quadrangles[] = {
		{ CPoint( 5, 4 ), CPoint( 40, 8 ), CPoint( 36, 44 ), CPoint( 3, 40 ) },
		// Left of and above the image: shifted with the pixels.
		{ CPoint( -12, -7 ), CPoint( 30, -3 ), CPoint( 28, 25 ), CPoint( -9, 30 ) },
		{ CPoint( 20, 20 ), CPoint( 80, 10 ), CPoint( 70, 70 ), CPoint( 25, 60 ) },
	};
	for( unsigned seed = 1; seed <= 3; seed++ ) {
		const cv::Mat image = ShapesMat( 48, 48, seed );
		for( const auto& q : quadrangles ) {
			std::vector<double> inside;
			std::vector<double> outside;
			Sets( image, q, inside, outside );
			// An empty inside would compare zeros with zeros and prove nothing about the sums.
			ASSERT_FALSE( inside.empty() );
			CBrightnessMoments in;
			CBrightnessMoments out;
			CalculateFalsePositiveFeatures( Wrapper( image ).Ptr(), Quadrangle( q ), in, out );
			ExpectMoments( in, Direct( inside ), 1e-5 );
			ExpectMoments( out, Direct( outside ), 1e-5 );
			// The classifier's features: the same moments, inside then outside.
			const CClassifierFP::CFeatures features = CClassifierFP::Features( Wrapper( image ).Ptr(), Quadrangle( q ) );
			for( size_t half = 0; half < 2; half++ ) {
				// The ten features are two groups of five: indices 0 to 4 describe the inside and
				// 5 to 9 the outside, both in the order mean, deviation, variance, skewness,
				// kurtosis.
				const float* f = features.data() + 5 * half;
				ExpectMoments( CBrightnessMoments{ f[0], f[1], f[2], f[3], f[4] }, Direct( half == 0 ? inside : outside ), 1e-5 );
			}
		}
	}
}

TEST( ClassifierFPTest, KnownSetsGiveKnownMoments )
{
	// All zero: five zeros on both sides.
	CBrightnessMoments in;
	CBrightnessMoments out;
	CalculateFalsePositiveFeatures( Wrapper( cv::Mat::zeros( 20, 20, CV_8UC1 ) ).Ptr(),
		Quadrangle( { CPoint( 2, 2 ), CPoint( 10, 2 ), CPoint( 10, 10 ), CPoint( 2, 10 ) } ), in, out );
	ExpectMoments( in, CBrightnessMoments(), 0 );
	ExpectMoments( out, CBrightnessMoments(), 0 );
	// 0 and 255 in equal numbers.
	const CBrightnessMoments half = Moments( { 0.0, 1.0, 0.0, 1.0 } );
	// Two of four values are 1, so the mean is 0.5; each value is 0.5 away from it, which gives a
	// variance of 0.25 and no skew.
	EXPECT_FLOAT_EQ( half.Mean, 0.5f );
	EXPECT_FLOAT_EQ( half.StandardDeviation, 0.5f );
	EXPECT_FLOAT_EQ( half.Variance, 0.25f );
	EXPECT_NEAR( half.Skewness, 0.0f, 1e-6 );
	EXPECT_FLOAT_EQ( half.Kurtosis, 1.0f );
	// One level: the mean alone.
	const CBrightnessMoments flat = Moments( { 0.4, 0.4, 0.4 } );
	EXPECT_FLOAT_EQ( flat.Mean, 0.4f );
	// Exact zeros are expected: what rounding leaves in the sums of 0.4 must not count as spread,
	// or the kurtosis would be a quotient of rounding errors.
	EXPECT_EQ( flat.StandardDeviation, 0.0f );
	EXPECT_EQ( flat.Kurtosis, 0.0f );
	// Empty sums are an error here, while an empty side of a quadrangle gives zeros in the next
	// test, so the empty case has to be settled before the moments are calculated.
	EXPECT_INTERNAL_ERROR( CalculateBrightnessMoments( CBrightnessSums(), in ) );
}

TEST( ClassifierFPTest, AQuadrangleOverTheWholeFrameLeavesOutsideMomentsOfZeros )
{
	const cv::Mat image = ShapesMat( 32, 32, 5 );
	CBrightnessMoments in;
	CBrightnessMoments out;
	// The shift is 3 in both directions, so the frame's pixels fall on 3 to 34 within a square
	// from 0 to 43, and none is left for the outside.
	CalculateFalsePositiveFeatures( Wrapper( image ).Ptr(),
		Quadrangle( { CPoint( -3, -3 ), CPoint( 40, -3 ), CPoint( 40, 40 ), CPoint( -3, 40 ) } ), in, out );
	std::vector<double> all;
	for( int y = 0; y < image.rows; y++ ) {
		for( int x = 0; x < image.cols; x++ ) {
			all.push_back( image.at<uint8_t>( y, x ) / 255.0 );
		}
	}
	ExpectMoments( in, Direct( all ), 1e-5 );
	ExpectMoments( out, CBrightnessMoments(), 0 );
	// Nothing inside: the inside is zeros.
	CalculateFalsePositiveFeatures( Wrapper( image ).Ptr(),
		Quadrangle( { CPoint( 50, 50 ), CPoint( 60, 50 ), CPoint( 60, 60 ), CPoint( 50, 60 ) } ), in, out );
	// The records are reused from the call above, where the inside held the moments of the whole
	// frame; zeros here show that old values are overwritten and not left standing.
	ExpectMoments( in, CBrightnessMoments(), 0 );
	ExpectMoments( out, Direct( all ), 1e-5 );
	// Three channels and a null image are refused with an ordinary quadrangle, so the image is the
	// cause.
	EXPECT_INTERNAL_ERROR( CalculateFalsePositiveFeatures( RasterImage( cv::Mat::zeros( 8, 8, CV_8UC3 ) ).Ptr(),
		Quadrangle( { CPoint( 1, 1 ), CPoint( 5, 1 ), CPoint( 5, 5 ), CPoint( 1, 5 ) } ), in, out ) );
	EXPECT_INTERNAL_ERROR( CalculateFalsePositiveFeatures( nullptr,
		Quadrangle( { CPoint( 1, 1 ), CPoint( 5, 1 ), CPoint( 5, 5 ), CPoint( 1, 5 ) } ), in, out ) );
}

TEST( ClassifierFPTest, TheProbabilityMustExceedTheThreshold )
{
	const auto image = Wrapper( ShapesMat( 32, 32, 2 ) );
	const Image::CIntQuadrangle q = Quadrangle( { CPoint( 4, 4 ), CPoint( 20, 4 ), CPoint( 20, 20 ), CPoint( 4, 20 ) } );
	struct CCase {
		double Bias;
		float Threshold;
		bool Accepted;
	};
	// A zero-weight model of free term 0 answers exactly 0.5.
	const CCase cases[] = { { 0, 0.5f, false }, { 0, 0.4999f, true }, { 1, 0.5f, true }, { -1, 0.5f, false }, { 30, 1.0f, false } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Bias << " / " << c.Threshold );
		CFalsePositiveRecord record;
		record.Classifier = LinearModel( 10, -1, 0, c.Bias );
		record.Threshold = c.Threshold;
		EXPECT_EQ( CClassifierFP( record ).IsAccepted( image.Ptr(), q ), c.Accepted );
	}
	// The features in their order reach the classifier: the outside mean
	// (index 5) of a dark frame around a bright square.
	cv::Mat frame( 32, 32, CV_8UC1, cv::Scalar( 0 ) );
	frame( cv::Rect( 4, 4, 16, 16 ) ).setTo( 255 );
	CFalsePositiveRecord record;
	// The weighted sum is 10 times the inside mean minus 10 times the outside mean minus 5. The
	// bright square gives roughly 10 - 0 - 5 = 5, above the threshold, and the inverted frame
	// roughly 0 - 10 - 5 = -15, below it. If the two halves were swapped, both answers would flip.
	record.Classifier = LinearModel( 10, { { 0, 10.0 }, { 5, -10.0 } }, -5 );
	record.Threshold = 0.5f;
	EXPECT_TRUE( CClassifierFP( record ).IsAccepted( Wrapper( frame ).Ptr(), q ) );
	EXPECT_FALSE( CClassifierFP( record ).IsAccepted( Wrapper( cv::Mat( 255 - frame ) ).Ptr(), q ) );

	// The image and quadrangle are the ones accepted as input in the cases above, so the error
	// comes from the model, although one of its fixed answers is above the threshold.
	record.Classifier = Twk::CPtr<Orlix::IModel>( new CFixedModel( false, { 0.1, 0.9 } ) );
	EXPECT_INTERNAL_ERROR( CClassifierFP( record ).IsAccepted( image.Ptr(), q ) );
	record.Classifier = nullptr;
	EXPECT_INTERNAL_ERROR( CClassifierFP( record ).IsAccepted( image.Ptr(), q ) );
}

} // namespace
