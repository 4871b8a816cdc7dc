// The corner patch scorer: patch quadrangles and their hash, patches beside
// cv::warpPerspective, the white corner at (b, b), the fill outside the
// working image, shared patches and scores, the corner too sharp for a
// patch, the network's saturation and its agreement with OpenCV's dnn, and
// the refusals.
#include "image/fastcrop/CornerPatchScorer.h"

#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/CornerNetworkPeer.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Twk::CPoint;

const int A = 10;
const int B = 5;

CQuadrangleHypothesis CandidateAt( const std::array<CPoint, 4>& p )
{
	CQuadrangleHypothesis candidate;
	candidate.Quadrangle = Quadrangle( p );
	return candidate;
}

std::array<CPoint, 4> Points( const Image::CIntQuadrangle& q )
{
	return { q[0], q[1], q[2], q[3] };
}

// The same patch by OpenCV: the points onto the corner pixels' centres.
cv::Mat OpenCVPatch( const cv::Mat& working, const Image::CIntQuadrangle& q )
{
	const cv::Point2f from[4] = { cv::Point2f( static_cast<float>( q[0].x ), static_cast<float>( q[0].y ) ),
		cv::Point2f( static_cast<float>( q[1].x ), static_cast<float>( q[1].y ) ), cv::Point2f( static_cast<float>( q[2].x ), static_cast<float>( q[2].y ) ),
		cv::Point2f( static_cast<float>( q[3].x ), static_cast<float>( q[3].y ) ) };
	const cv::Point2f to[4] = { cv::Point2f( 0, 0 ), cv::Point2f( 15, 0 ), cv::Point2f( 15, 15 ), cv::Point2f( 0, 15 ) };
	cv::Mat patch;
	cv::warpPerspective( working, patch, cv::getPerspectiveTransform( from, to ), cv::Size( 16, 16 ), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
		cv::Scalar( 0 ) );
	return patch;
}

// A dark table (200) with a white document (0) over [10, 90) x [20, 70).
cv::Mat DocumentMat()
{
	cv::Mat mat( 100, 120, CV_8UC1, cv::Scalar( 200 ) );
	mat( cv::Rect( 10, 20, 80, 50 ) ).setTo( 0 );
	return mat;
}

// Q0 = P - b u - b v, Q1 = P + a u - b v, Q2 = P + a (u + v), Q3 = P - b u + a v.
TEST( CornerPatchScorerTest, PatchQuadranglesAndTheirHash )
{
	const Image::CIntQuadrangle rectangle = Quadrangle( { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) } );
	const struct {
		int Vertex;
		std::array<CPoint, 4> Patch;
	} cases[] = {
		{ 0, { CPoint( 5, 15 ), CPoint( 20, 15 ), CPoint( 20, 30 ), CPoint( 5, 30 ) } },
		{ 1, { CPoint( 95, 15 ), CPoint( 95, 30 ), CPoint( 80, 30 ), CPoint( 80, 15 ) } },
		{ 2, { CPoint( 95, 75 ), CPoint( 80, 75 ), CPoint( 80, 60 ), CPoint( 95, 60 ) } },
		{ 3, { CPoint( 5, 75 ), CPoint( 5, 60 ), CPoint( 20, 60 ), CPoint( 20, 75 ) } },
	};
	for( const auto& c : cases ) {
		Image::CIntQuadrangle patch;
		GetCornerPatchQuadrangle( A, B, patch, rectangle, c.Vertex );
		EXPECT_EQ( Points( patch ), c.Patch ) << c.Vertex;
	}
	// A diagonal corner: u = (0.6, 0.8), v = (0.8, -0.6) from (50, 50).
	Image::CIntQuadrangle patch;
	GetCornerPatchQuadrangle( 5, 5, patch, Quadrangle( { CPoint( 50, 50 ), CPoint( 56, 58 ), CPoint( 0, 0 ), CPoint( 58, 44 ) } ), 0 );
	EXPECT_EQ( Points( patch ), ( std::array<CPoint, 4>{ CPoint( 43, 49 ), CPoint( 49, 57 ), CPoint( 57, 51 ), CPoint( 51, 43 ) } ) );

	const struct {
		std::array<CPoint, 4> Points;
		uint32_t Hash;
	} hashes[] = {
		{ { CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ) }, 0 },
		{ { CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 1 ) }, 1 },
		{ { CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 1, 0 ) }, 33 },
		{ { CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( -1, -1 ) }, 0xFFFFFFFFu * 33u + 0xFFFFFFFFu },
		// 33^7 = 42618442977 wraps to 42618442977 mod 2^32.
		{ { CPoint( 1, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ), CPoint( 0, 0 ) }, static_cast<uint32_t>( 42618442977ull ) },
	};
	for( const auto& h : hashes ) {
		EXPECT_EQ( HashPatchQuadrangle( Quadrangle( h.Points ) ), h.Hash );
	}
}

// In the patch of the white document's top-left corner the vertex lies at
// (b, b) and the two sides run right and down from it; every corner of the
// document, on a buffer image of 0 dpi, is OpenCV's warp of its points.
TEST( CornerPatchScorerTest, AWhiteCornerLiesAtOuterExtent )
{
	const cv::Mat working = DocumentMat();
	const Twk::CPtr<Image::IImage> image = Wrapper( working );
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) } ) };
	CalculateCornerPatches( A, B, image.Ptr(), candidates );
	const cv::Mat patch = ImageMat( candidates[0].CornerPatches[0].Ptr() );
	ASSERT_EQ( patch.size(), cv::Size( 16, 16 ) );
	for( int y = 0; y < 16; y++ ) {
		for( int x = 0; x < 16; x++ ) {
			EXPECT_EQ( patch.at<uint8_t>( y, x ), x >= B && y >= B ? 0 : 200 ) << x << "," << y;
		}
	}
	for( int i = 0; i < 4; i++ ) {
		Image::CIntQuadrangle q;
		GetCornerPatchQuadrangle( A, B, q, candidates[0].Quadrangle, i );
		EXPECT_LE( MaxDifference( ImageMat( candidates[0].CornerPatches[i].Ptr() ), OpenCVPatch( working, q ) ), 1 ) << i;
	}
}

// Pixels beyond the working image take the white fill: byte 0 of a gray patch.
TEST( CornerPatchScorerTest, APatchReachingOutsideIsFilled )
{
	const cv::Mat working( 60, 60, CV_8UC1, cv::Scalar( 200 ) );
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( { CPoint( 3, 2 ), CPoint( 50, 2 ), CPoint( 50, 50 ), CPoint( 3, 50 ) } ) };
	CalculateCornerPatches( A, B, RasterImage( working ).Ptr(), candidates );
	const cv::Mat patch = ImageMat( candidates[0].CornerPatches[0].Ptr() );
	// Patch pixel (x, y) is source pixel (x - 2, y - 3).
	for( int y = 0; y < 16; y++ ) {
		for( int x = 0; x < 16; x++ ) {
			EXPECT_EQ( patch.at<uint8_t>( y, x ), x >= 2 && y >= 3 ? 200 : 0 ) << x << "," << y;
		}
	}
}

// Seeded pictures and quadrangles, some corners beyond the picture: every
// patch is OpenCV's warp of the same points.
TEST( CornerPatchScorerTest, PatchesEqualOpenCVWarps )
{
	std::mt19937 random( 17 );
	std::uniform_int_distribution<int> coordinate( -10, 70 );
	const cv::Mat working = ShapesMat( 128, 128, 5 );
	const Twk::CPtr<Image::IImage> image = RasterImage( working );
	int checked = 0;
	while( checked < 40 ) {
		std::array<CPoint, 4> p{ CPoint( coordinate( random ), coordinate( random ) ), CPoint( 60 + coordinate( random ), coordinate( random ) ),
			CPoint( 60 + coordinate( random ), 60 + coordinate( random ) ), CPoint( coordinate( random ), 60 + coordinate( random ) ) };
		if( !Image::IsConvexQuadrangle( Quadrangle( p ) ) ) {
			continue;
		}
		checked++;
		Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( p ) };
		CalculateCornerPatches( A, B, image.Ptr(), candidates );
		for( int i = 0; i < 4; i++ ) {
			Image::CIntQuadrangle q;
			GetCornerPatchQuadrangle( A, B, q, candidates[0].Quadrangle, i );
			ASSERT_NE( candidates[0].CornerPatches[i], nullptr );
			EXPECT_LE( MaxDifference( ImageMat( candidates[0].CornerPatches[i].Ptr() ), OpenCVPatch( working, q ) ), 1 ) << checked << " " << i;
		}
	}
}

// Candidates that share a vertex and both side lines through it share the
// patch object and its score; other vertices have their own.
TEST( CornerPatchScorerTest, SharedCornersShareThePatchAndTheScore )
{
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) } ),
		CandidateAt( { CPoint( 10, 20 ), CPoint( 80, 20 ), CPoint( 80, 60 ), CPoint( 10, 60 ) } ) };
	CalculateCornerPatches( A, B, RasterImage( ShapesMat( 100, 100, 3 ) ).Ptr(), candidates );
	EXPECT_EQ( candidates[0].CornerPatches[0], candidates[1].CornerPatches[0] );
	for( int i = 1; i < 4; i++ ) {
		EXPECT_NE( candidates[0].CornerPatches[i], candidates[1].CornerPatches[i] );
	}
	const std::vector<float> weights = CornerNetworkPeer::SeededWeights( 4 );
	CalculateCornerScores( Twk::CArray<float>( weights.begin(), weights.end() ), candidates );
	EXPECT_EQ( candidates[0].CornerScores[0], candidates[1].CornerScores[0] );
	EXPECT_GT( candidates[0].CornerScores[0], 0 );
}

// A corner of about 3 degrees: its patch points lie on one row, no matrix
// maps them, so it has no patch and scores 0; the other corners go on.
TEST( CornerPatchScorerTest, ACornerTooSharpForAPatchScoresZero )
{
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( { CPoint( 20, 98 ), CPoint( 100, 100 ), CPoint( 20, 102 ), CPoint( 10, 100 ) } ) };
	Image::CIntQuadrangle q;
	GetCornerPatchQuadrangle( A, B, q, candidates[0].Quadrangle, 1 );
	EXPECT_EQ( Points( q ), ( std::array<CPoint, 4>{ CPoint( 110, 100 ), CPoint( 95, 100 ), CPoint( 80, 100 ), CPoint( 95, 100 ) } ) );
	CalculateCornerPatches( A, B, RasterImage( ShapesMat( 128, 128, 3 ) ).Ptr(), candidates );
	EXPECT_EQ( candidates[0].CornerPatches[1], nullptr );
	Twk::CArray<float> network( CCornerNetwork::WeightCount, 0.f );
	CalculateCornerScores( network, candidates );
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( candidates[0].CornerPatches[i] == nullptr, i == 1 );
		EXPECT_EQ( candidates[0].CornerScores[i], i == 1 ? 0.f : 0.5f ) << i;
	}
}

// All weights 0 but b5 = z: the logistic of z, exactly 0 below
// -87.3365478515625 and exactly 1 above 88.
TEST( CornerPatchScorerTest, TheNetworkSaturatesBeyondItsLimits )
{
	const struct {
		float Z;
		bool Exact;
		float Expected;
	} cases[] = {
		{ 0, true, 0.5f },
		{ 2, false, 1.f / ( 1.f + std::exp( -2.f ) ) },
		{ -87.3365478515625f, false, 1.f / ( 1.f + std::exp( 87.3365478515625f ) ) },
		{ std::nextafter( -87.3365478515625f, -100.f ), true, 0.f },
		{ -1000, true, 0.f },
		// Not saturated, but 1 in single precision already.
		{ 88, true, 1.f / ( 1.f + std::exp( -88.f ) ) },
		{ std::nextafter( 88.f, 100.f ), true, 1.f },
		{ 1000, true, 1.f },
	};
	Twk::CArray<float> weights( CCornerNetwork::WeightCount, 0.f );
	std::array<float, CornerPatchPixels> patch;
	patch.fill( 128 );
	for( const auto& c : cases ) {
		weights.back() = c.Z;
		CCornerNetwork network( weights );
		const float score = network.Run( patch );
		EXPECT_EQ( score, c.Expected ) << c.Z;
		if( !c.Exact ) {
			EXPECT_GT( score, 0.f );
			EXPECT_LT( score, 1.f );
		}
	}
}

// Seeded weights and patches: the same network in OpenCV's dnn within 1e-5.
TEST( CornerPatchScorerTest, TheNetworkEqualsOpenCVsDnn )
{
	std::mt19937 random( 8 );
	int lively = 0;
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		const std::vector<float> weights = CornerNetworkPeer::SeededWeights( seed );
		const Twk::CArray<float> stored( weights.begin(), weights.end() );
		CCornerNetwork network( stored );
		cv::dnn::Net peer = CornerNetworkPeer::Build( weights );
		for( int i = 0; i < 20; i++ ) {
			std::array<float, CornerPatchPixels> patch;
			const cv::Mat shapes = ShapesMat( 16, 16, static_cast<unsigned>( random() ) );
			for( int k = 0; k < CornerPatchPixels; k++ ) {
				patch[static_cast<size_t>( k )] =
					i % 2 == 0 ? static_cast<float>( random() % 256 ) : static_cast<float>( shapes.at<uint8_t>( k / 16, k % 16 ) );
			}
			const float ours = network.Run( patch );
			const float theirs = CornerNetworkPeer::Run( peer, patch.data() );
			EXPECT_NEAR( ours, theirs, 1e-5 ) << seed << " " << i;
			lively += ours > 0.02f && ours < 0.98f ? 1 : 0;
		}
	}
	EXPECT_GT( lively, 30 );
}

TEST( CornerPatchScorerTest, BadInputIsRefused )
{
	std::array<float, CornerPatchPixels> pixels;
	EXPECT_INTERNAL_ERROR( GetPatchPixels( RasterImage( cv::Mat::zeros( 16, 15, CV_8UC1 ) ).Ptr(), pixels ) );
	EXPECT_INTERNAL_ERROR( GetPatchPixels( RasterImage( cv::Mat::zeros( 16, 16, CV_8UC3 ) ).Ptr(), pixels ) );
	GetPatchPixels( RasterImage( cv::Mat( 8, 32, CV_8UC1, cv::Scalar( 7 ) ) ).Ptr(), pixels );
	EXPECT_EQ( pixels[255], 7.f );
	EXPECT_INTERNAL_ERROR( CCornerNetwork( Twk::CArray<float>( CCornerNetwork::WeightCount - 1, 0.f ) ) );
	// A patch of other than 256 pixels reaches the network as the error.
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateAt( { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) } ) };
	const Twk::CPtr<Image::IImage> working = RasterImage( DocumentMat() );
	CalculateCornerPatches( 10, 6, working.Ptr(), candidates );
	EXPECT_INTERNAL_ERROR( CalculateCornerScores( Twk::CArray<float>( CCornerNetwork::WeightCount, 0.f ), candidates ) );
	for( const auto& [a, b] : { std::pair{ -1, 0 }, std::pair{ 0, -2 }, std::pair{ 32512, 0 }, std::pair{ INT32_MAX, INT32_MAX } } ) {
		EXPECT_INTERNAL_ERROR( CalculateCornerPatches( a, b, working.Ptr(), candidates ) );
	}
}

} // namespace
