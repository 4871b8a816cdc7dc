// The typographic raster classifier: its 65 features beside a brute force
// written from their table (seeded random and shaped rectangles), the run
// trackers' cases, the gate on the share of mid-range pixels, the model's
// answer and refusal, clipping, RGB and black-white pages.
#include "image/quality/TypographicRasterClassifier.h"

#include "platform/ml/FloatVector.h"

#include "framework/Factory.h"

#include "tests/page-classifiers/ClassifierFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using namespace ClassifierTests;
using Image::CTypographicRasterClassifier;

const Twk::CUnicodeString ModelName( u"TypographicRasterClassifier.imodel" );

// The features of one rectangle, written from the table: per line and per
// tolerance, runs of mid-range pixels that stay within the tolerance of
// their running mean, at most ten long.
std::vector<float> BruteFeatures( const cv::Mat& gray, const cv::Rect& r )
{
	const float tolerances[6] = { 5, 10, 20, 40, 70, 100 };
	std::vector<double> runs( 60, 0 );
	double mid = 0;
	double sum = 0;
	double squares = 0;
	int lowest = 255;
	int highest = 0;
	const auto isMid = []( int v ) { return v >= 20 && v <= 235; };
	for( int y = r.y; y < r.y + r.height; y++ ) {
		const uint8_t* row = gray.ptr( y );
		for( int x = r.x; x < r.x + r.width; x++ ) {
			mid += isMid( row[x] ) ? 1 : 0;
			sum += row[x];
			squares += double( row[x] ) * row[x];
			lowest = std::min<int>( lowest, row[x] );
			highest = std::max<int>( highest, row[x] );
		}
		for( int g = 0; g < 6; g++ ) {
			int length = 0;
			float mean = 0;
			for( int x = r.x; x <= r.x + r.width; x++ ) {
				const bool end = x == r.x + r.width;
				const int v = end ? 0 : row[x];
				const bool joins = !end && isMid( v ) && length > 0 && length < 10 && std::fabs( float( v ) - mean ) <= tolerances[g];
				if( joins ) {
					mean = ( float( length ) * mean + float( v ) ) / float( length + 1 );
					length++;
					continue;
				}
				if( length > 0 ) {
					runs[size_t( 10 * g + length - 1 )]++;
				}
				length = !end && isMid( v ) ? 1 : 0;
				mean = float( v );
			}
		}
	}
	const double count = double( r.width ) * r.height;
	const double m = sum / count;
	const double variance = squares / count - m * m;
	std::vector<float> features = { float( mid / count ), float( lowest / 255.0 ), float( highest / 255.0 ), float( m / 255.0 ),
		float( variance > 0 ? std::sqrt( variance ) / 255.0 : 0.0 ) };
	for( const double n : runs ) {
		features.push_back( mid == 0 ? 1.f : float( n / mid ) );
	}
	return features;
}

std::vector<std::vector<float>> Features( const Twk::CPtr<Image::IImage>& image, const Twk::CArray<Twk::CRect>& rects )
{
	Twk::CArray<Orlix::CSparseFloatVector> vectors;
	CTypographicRasterClassifier::ComputeFeatures( image.Ptr(), rects, vectors );
	std::vector<std::vector<float>> result;
	for( const Orlix::CSparseFloatVector& v : vectors ) {
		EXPECT_EQ( v.NumberOfElements(), 65 );
		std::vector<float> values;
		for( int i = 0; i < 65; i++ ) {
			values.push_back( v.GetDesc().GetValue( i ) );
		}
		result.push_back( values );
	}
	return result;
}

std::vector<float> LineFeatures( const std::vector<uint8_t>& line )
{
	cv::Mat gray( 10, static_cast<int>( line.size() ), CV_8UC1 );
	for( int y = 0; y < 10; y++ ) {
		std::copy( line.begin(), line.end(), gray.ptr( y ) );
	}
	return Features( RasterImage( gray ), { Twk::CRect( 0, 0, gray.cols, 10 ) } ).at( 0 );
}

// Closed runs of length n of tracker g, per mid-range pixel.
float Runs( const std::vector<float>& features, int g, int n )
{
	return features[size_t( 5 + 10 * g + n - 1 )];
}

TEST( TypographicRasterClassifierTest, FeaturesEqualABruteForceOfTheirTable )
{
	std::mt19937 random( 11 );
	cv::Mat page( 300, 400, CV_8UC1 );
	cv::randu( page, 0, 256 );
	// Bands of smooth levels and a screen of dots beside the noise.
	cv::Mat smooth = page( cv::Rect( 0, 150, 400, 150 ) );
	cv::GaussianBlur( smooth, smooth, cv::Size( 0, 0 ), 2.5 );
	for( int y = 0; y < 100; y++ ) {
		for( int x = 200; x < 400; x++ ) {
			page.at<uint8_t>( y, x ) = ( x % 4 < 2 && y % 4 < 2 ) ? 230 : ( ( x + y ) % 4 == 1 ? 120 : 14 );
		}
	}
	std::uniform_int_distribution<int> left( 0, 380 );
	std::uniform_int_distribution<int> top( 0, 280 );
	Twk::CArray<Twk::CRect> rects;
	for( int i = 0; i < 60; i++ ) {
		const int x = left( random );
		const int y = top( random );
		std::uniform_int_distribution<int> width( 10, 400 - x );
		std::uniform_int_distribution<int> height( 10, 300 - y );
		rects.emplace_back( x, y, 0, 0 );
		rects.back().right = x + width( random );
		rects.back().bottom = y + height( random );
	}
	rects.emplace_back( 0, 0, 400, 300 );
	const auto features = Features( RasterImage( page ), rects );
	ASSERT_EQ( features.size(), rects.size() );
	for( size_t i = 0; i < rects.size(); i++ ) {
		const Twk::CRect& r = rects[i];
		const std::vector<float> expected = BruteFeatures( page, cv::Rect( r.left, r.top, r.Width(), r.Height() ) );
		for( size_t k = 0; k < 65; k++ ) {
			EXPECT_NEAR( features[i][k], expected[k], 1e-6 ) << "rectangle " << i << ", feature " << k;
		}
	}
}

TEST( TypographicRasterClassifierTest, RunTrackerCases )
{
	// 25 pixels of 100 then the line's end: runs of 10, 10 and 5 for every tracker.
	const std::vector<float> flat = LineFeatures( std::vector<uint8_t>( 25, 100 ) );
	for( int g = 0; g < 6; g++ ) {
		EXPECT_FLOAT_EQ( Runs( flat, g, 10 ), 2.f / 25 ) << g;
		EXPECT_FLOAT_EQ( Runs( flat, g, 5 ), 1.f / 25 ) << g;
		EXPECT_FLOAT_EQ( Runs( flat, g, 1 ), 0.f ) << g;
	}
	// 100, 104, 110: tracker 0 takes 104 (mean 102) and closes at 110; tracker 1
	// keeps one run of three.
	std::vector<uint8_t> line = { 100, 104, 110 };
	line.resize( 10, 0 );
	const std::vector<float> steps = LineFeatures( line );
	EXPECT_FLOAT_EQ( Runs( steps, 0, 2 ), 1.f / 3 );
	EXPECT_FLOAT_EQ( Runs( steps, 0, 1 ), 1.f / 3 );
	EXPECT_FLOAT_EQ( Runs( steps, 1, 3 ), 1.f / 3 );
	EXPECT_FLOAT_EQ( Runs( steps, 1, 2 ), 0.f );
	// 19 and 236 are outside the mid range: each closes every open run.
	for( const uint8_t outside : { uint8_t( 19 ), uint8_t( 236 ) } ) {
		std::vector<uint8_t> broken = { 100, 100, outside, 100, 100, 100 };
		broken.resize( 10, 0 );
		const std::vector<float> features = LineFeatures( broken );
		for( int g = 0; g < 6; g++ ) {
			EXPECT_FLOAT_EQ( Runs( features, g, 2 ), 1.f / 5 ) << g;
			EXPECT_FLOAT_EQ( Runs( features, g, 3 ), 1.f / 5 ) << g;
		}
		EXPECT_FLOAT_EQ( features[0], 5.f / 10 );
	}
	// 20 and 235 are inside it.
	std::vector<uint8_t> edges = { 20, 20, 235, 235 };
	edges.resize( 10, 255 );
	const std::vector<float> inside = LineFeatures( edges );
	EXPECT_FLOAT_EQ( inside[0], 4.f / 10 );
	EXPECT_FLOAT_EQ( Runs( inside, 0, 2 ), 2.f / 4 );
	EXPECT_FLOAT_EQ( Runs( inside, 5, 2 ), 2.f / 4 );  // |235 - 20| is more than 100
}

class RasterTest : public ModelTest {
public:
	static Twk::CArray<int32_t> Classify( const Twk::CPtr<Image::IImage>& image, const Twk::CArray<Twk::CRect>& rects )
	{
		Twk::CArray<int32_t> flags = { 7, 7, 7, 7, 7, 7, 7, 7, 7, 7 };
		Twk::CreateObject<Image::ITypographicRasterClassifier>( u"Image.TypographicRasterClassifier" )->Classify( image.Ptr(), rects, flags );
		return flags;
	}
};

TEST_F( RasterTest, BelowAFifthOfMidRangePixelsTheModelIsNotAsked )
{
	// The model declines every vector: asking it is an internal error.
	Install( ModelName, new TestModels::CDecliningModel );
	// A white rectangle: share 0, every run feature 1.0, flag 0.
	const cv::Mat white( 20, 20, CV_8UC1, cv::Scalar( 0 ) );
	const auto features = Features( RasterImage( white ), { Twk::CRect( 0, 0, 20, 20 ) } ).at( 0 );
	EXPECT_EQ( features[0], 0.f );
	for( size_t k = 5; k < 65; k++ ) {
		EXPECT_EQ( features[k], 1.f ) << k;
	}
	EXPECT_EQ( Classify( RasterImage( white ), { Twk::CRect( 0, 0, 20, 20 ) } ), Twk::CArray<int32_t>{ 0 } );
	// 19 of 100 pixels mid-range: below 0.2, not asked; 20: asked.
	cv::Mat gate( 10, 10, CV_8UC1, cv::Scalar( 0 ) );
	gate( cv::Rect( 0, 0, 10, 1 ) ).setTo( 128 );
	gate( cv::Rect( 0, 1, 9, 1 ) ).setTo( 128 );
	EXPECT_EQ( Classify( RasterImage( gate ), { Twk::CRect( 0, 0, 10, 10 ) } ), Twk::CArray<int32_t>{ 0 } );
	gate.at<uint8_t>( 1, 9 ) = 128;
	EXPECT_INTERNAL_ERROR( Classify( RasterImage( gate ), { Twk::CRect( 0, 0, 10, 10 ) } ) );
	// No rectangle: no flag.
	EXPECT_TRUE( Classify( RasterImage( gate ), {} ).empty() );
}

TEST_F( RasterTest, TheFlagIsTheModelsClassOneAboveAHalf )
{
	cv::Mat gray( 40, 60, CV_8UC1 );
	cv::randu( gray, 30, 200 );
	const Twk::CArray<Twk::CRect> rects = { Twk::CRect( 0, 0, 30, 40 ), Twk::CRect( 30, 0, 60, 40 ), Twk::CRect( 0, 0, 10, 10 ) };
	const struct {
		double Class0;
		int32_t Flag;
	} cases[] = { { 0.5, 0 }, { 0.49, 1 }, { 0.9, 0 }, { 0.0, 1 } };
	for( const auto& c : cases ) {
		Install( ModelName, new TestModels::CFixedAnswerModel( c.Class0 ) );
		EXPECT_EQ( Classify( RasterImage( gray ), rects ), Twk::CArray<int32_t>( 3, c.Flag ) ) << c.Class0;
		// An RGB page is read as its gray conversion.
		EXPECT_EQ( Classify( RasterImage( RgbTwin( gray ) ), rects ), Twk::CArray<int32_t>( 3, c.Flag ) ) << c.Class0;
	}
}

TEST_F( RasterTest, RectanglesAreClippedToTheImage )
{
	cv::Mat gray( 50, 50, CV_8UC1 );
	cv::randu( gray, 0, 256 );
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	EXPECT_EQ( Features( image, { Twk::CRect( -20, 30, 15, 70 ) } ), Features( image, { Twk::CRect( 0, 30, 15, 50 ) } ) );
	// What is left must still be 10 x 10.
	EXPECT_INTERNAL_ERROR( Features( image, { Twk::CRect( 41, 0, 60, 20 ) } ) );
	EXPECT_INTERNAL_ERROR( Features( image, { Twk::CRect( 60, 0, 80, 20 ) } ) );
	EXPECT_INTERNAL_ERROR( Features( image, { Twk::CRect( 0, 0, 9, 20 ) } ) );
	EXPECT_INTERNAL_ERROR( Features( image, { Twk::CRect( 0, 0, 20, 9 ) } ) );
	EXPECT_INTERNAL_ERROR( Features( image, { Twk::CRect( 20, 20, 0, 0 ) } ) );
	EXPECT_NO_THROW( Features( image, { Twk::CRect( 40, 40, 50, 50 ) } ) );
}

TEST_F( RasterTest, RefusedImagesAndModels )
{
	Install( ModelName, new TestModels::CFixedAnswerModel( 0.2 ) );
	EXPECT_INTERNAL_ERROR( Classify( BlackWhiteImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 0 ) ) ), { Twk::CRect( 0, 0, 20, 20 ) } ) );
	EXPECT_INTERNAL_ERROR( Classify( BlackWhiteImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 0 ) ) ), {} ) );
	EXPECT_INTERNAL_ERROR( Classify( Twk::CPtr<Image::IImage>(), {} ) );
	EXPECT_INTERNAL_ERROR( CTypographicRasterClassifier( Twk::CPtr<Orlix::IModel>() ) );
	// A model record of no class, searched first, is a missing model when the
	// classifier is made, though the shipped package holds one.
	Install( ModelName, std::vector<uint8_t>{ 0 } );
	EXPECT_CHECK_ERROR( Twk::CreateObject<Image::ITypographicRasterClassifier>( u"Image.TypographicRasterClassifier" ), Twk::ERR_FILE_ERROR );
}

} // namespace
