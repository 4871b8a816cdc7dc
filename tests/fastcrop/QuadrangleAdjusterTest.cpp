// The fast crop's refit: the weighted fit against a double-precision
// reference (coordinates past 2^31 in their products included), the samples
// of the raster walk, quadrangles on clean edges, edgeless sides, the
// fallbacks to the unadjusted quadrangle, and quadrangles moved off the
// edges of rendered working images that snap back.
#include "image/fastcrop/Preprocessor.h"
#include "image/fastcrop/QuadrangleAdjuster.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/fastcrop/FastCropModelFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Image::CFloatQuadrangle;
using Twk::CPoint;

// x = a y + b of the line (-1, a, b) normalised, at row y.
double LineX( const CFloatLine& line, double y )
{
	return -( line.B() * y + line.C() ) / line.A();
}

// The same fit with every product and sum in doubles.
bool ReferenceFit( const Twk::CArray<CWeightedSample>& samples, double& a, double& b )
{
	double sw = 0, sy = 0, syy = 0, sx = 0, sxy = 0;
	for( const CWeightedSample& s : samples ) {
		const double w = s.weight;
		sw += w;
		sy += w * s.y;
		syy += w * s.y * static_cast<double>( s.y );
		sx += w * s.x;
		sxy += w * s.x * static_cast<double>( s.y );
	}
	const double det = sw * syy - sy * sy;
	if( std::abs( det ) < 1.1920928955078125e-7 ) {
		return false;
	}
	a = ( sxy * sw - sx * sy ) / det;
	b = ( sx * syy - sxy * sy ) / det;
	return true;
}

TEST( QuadrangleAdjusterTest, WeightedFitEqualsTheDoubleReference )
{
	std::mt19937 random( 7 );
	// Working sizes up to 8192: 255 * 8191^2 is past 2^31.
	for( const int size : { 64, 1024, 8192 } ) {
		for( int trial = 0; trial < 50; trial++ ) {
			std::uniform_int_distribution<int> coordinate( 0, size - 1 );
			std::uniform_int_distribution<int> weight( 0, 255 );
			Twk::CArray<CWeightedSample> samples;
			const int count = 2 + trial * 7;
			for( int i = 0; i < count; i++ ) {
				samples.push_back( CWeightedSample{ coordinate( random ), coordinate( random ), static_cast<uint8_t>( weight( random ) ) } );
			}
			samples.push_back( CWeightedSample{ size - 1, size - 1, 255 } );
			samples.push_back( CWeightedSample{ 0, 0, 255 } );
			double a = 0;
			double b = 0;
			ASSERT_TRUE( ReferenceFit( samples, a, b ) );
			CFloatLine line;
			ASSERT_TRUE( FitLineToWeightedPoints( samples, line ) );
			const double scale = std::hypot( 1.0, a );
			EXPECT_NEAR( line.A(), -1 / scale, 1e-9 );
			EXPECT_NEAR( line.B(), a / scale, 1e-9 );
			EXPECT_NEAR( line.C(), b / scale, 1e-9 * size );
		}
	}
}

TEST( QuadrangleAdjusterTest, WeightedFitFailsOnSingularSamplesAndRefusesNone )
{
	CFloatLine line( -1, 0, 5 );
	// No weight, or every weight on one row: the system is singular.
	EXPECT_FALSE( FitLineToWeightedPoints( { { 1, 2, 0 }, { 3, 4, 0 } }, line ) );
	EXPECT_FALSE( FitLineToWeightedPoints( { { 1, 2, 255 }, { 9, 2, 7 } }, line ) );
	EXPECT_EQ( line.C(), CFloatLine( -1, 0, 5 ).C() );
	EXPECT_INTERNAL_ERROR( FitLineToWeightedPoints( {}, line ) );
}

TEST( QuadrangleAdjusterTest, SideFitReadsFiveColumnWindowsAlongTheWalk )
{
	const int h = 32;
	{
		// Edges at x = 11 on the rows before q, a stronger one at q's row
		// elsewhere: q is not sampled.
		cv::Mat edges = cv::Mat::zeros( h, h, CV_8UC1 );
		edges( cv::Rect( 11, 0, 1, 10 ) ).setTo( 200 );
		edges.at<uint8_t>( 10, 8 ) = 255;
		const CFloatLine line = FitLineAlongSegment( CPoint( 10, 0 ), CPoint( 10, 10 ), Wrapper( edges ).Ptr() );
		EXPECT_NEAR( LineX( line, 0 ), 11, 1e-9 );
		EXPECT_NEAR( LineX( line, 30 ), 11, 1e-9 );
	}
	{
		// Rows above and below the image are skipped.
		cv::Mat edges = cv::Mat::zeros( h, h, CV_8UC1 );
		edges.col( 20 ).setTo( 255 );
		const CFloatLine line = FitLineAlongSegment( CPoint( 19, -40 ), CPoint( 19, 80 ), Wrapper( edges ).Ptr() );
		EXPECT_NEAR( LineX( line, 0 ), 20, 1e-9 );
	}
	{
		// Right of the image fewer than two window columns are inside: the
		// pixel at column 0 is the sample.
		cv::Mat edges = cv::Mat::zeros( h, h, CV_8UC1 );
		edges.col( 0 ).setTo( 255 );
		const CFloatLine line = FitLineAlongSegment( CPoint( h + 4, 0 ), CPoint( h + 4, h ), Wrapper( edges ).Ptr() );
		EXPECT_NEAR( LineX( line, 5 ), 0, 1e-9 );
	}
	{
		// No edge: the line through the ends.
		const CFloatLine line = FitLineAlongSegment( CPoint( 3, 2 ), CPoint( 9, 30 ), Wrapper( cv::Mat::zeros( h, h, CV_8UC1 ) ).Ptr() );
		EXPECT_NEAR( line.GetSignedDistance( CFPoint( 3, 2 ) ), 0, 1e-9 );
		EXPECT_NEAR( line.GetSignedDistance( CFPoint( 9, 30 ) ), 0, 1e-9 );
	}
	EXPECT_INTERNAL_ERROR( FitLineAlongSegment( CPoint( 3, 2 ), CPoint( 3, 2 ), Wrapper( cv::Mat::zeros( h, h, CV_8UC1 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( FitLineAlongSegment( CPoint( 3, 2 ), CPoint( 3, 9 ), nullptr ) );
}

// The edge image of one-pixel lines along the quadrangle's left and right
// sides (of those asked for), and the transposed image of its top and
// bottom sides.
struct CEdgePair {
	cv::Mat Edges;
	cv::Mat Transposed;
};

CEdgePair CleanEdges( int n, const std::array<CPoint, 4>& q, std::array<bool, 4> sides = { true, true, true, true } )
{
	CEdgePair pair{ cv::Mat::zeros( n, n, CV_8UC1 ), cv::Mat::zeros( n, n, CV_8UC1 ) };
	const auto cv = []( const CPoint& p, bool swap ) { return swap ? cv::Point( p.y, p.x ) : cv::Point( p.x, p.y ); };
	// Side kinds: left 3 to 0, top 0 to 1, right 1 to 2, bottom 2 to 3.
	const int from[] = { 3, 0, 1, 2 };
	for( int kind = 0; kind < 4; kind++ ) {
		if( !sides[static_cast<size_t>( kind )] ) {
			continue;
		}
		const bool horizontal = kind % 2 == 1;
		const CPoint& a = q[static_cast<size_t>( from[kind] )];
		const CPoint& b = q[static_cast<size_t>( ( from[kind] + 1 ) % 4 )];
		cv::line( horizontal ? pair.Transposed : pair.Edges, cv( a, horizontal ), cv( b, horizontal ), cv::Scalar( 255 ), 1, cv::LINE_8 );
	}
	return pair;
}

CFloatQuadrangle Adjust( const std::array<CPoint, 4>& q, const CEdgePair& pair )
{
	return AdjustQuadrangle( Quadrangle( q ), Wrapper( pair.Edges ).Ptr(), Wrapper( pair.Transposed ).Ptr() );
}

void ExpectNear( const CFloatQuadrangle& result, const std::array<CPoint, 4>& q, double tolerance )
{
	for( int k = 0; k < 4; k++ ) {
		EXPECT_NEAR( result[k].x, q[static_cast<size_t>( k )].x, tolerance ) << "vertex " << k;
		EXPECT_NEAR( result[k].y, q[static_cast<size_t>( k )].y, tolerance ) << "vertex " << k;
	}
}

TEST( QuadrangleAdjusterTest, QuadranglesOnCleanEdgesComeBackUpToRounding )
{
	const int n = 128;
	const std::array<CPoint, 4> quadrangles[] = {
		{ CPoint( 20, 30 ), CPoint( 100, 30 ), CPoint( 100, 90 ), CPoint( 20, 90 ) },
		{ CPoint( 25, 18 ), CPoint( 104, 26 ), CPoint( 96, 110 ), CPoint( 14, 99 ) },
	};
	for( const auto& q : quadrangles ) {
		ExpectNear( Adjust( q, CleanEdges( n, q ) ), q, 0.75 );
	}
	// The rectangle exactly.
	ExpectNear( Adjust( quadrangles[0], CleanEdges( n, quadrangles[0] ) ), quadrangles[0], 1e-9 );
}

TEST( QuadrangleAdjusterTest, ASideWithoutEdgesKeepsTheLineOfItsCorners )
{
	const int n = 128;
	const std::array<CPoint, 4> q = { CPoint( 20, 30 ), CPoint( 100, 30 ), CPoint( 100, 90 ), CPoint( 20, 90 ) };
	// The bottom has no edge pixel; the edges of the others lie 2 pixels in.
	const std::array<CPoint, 4> inner = { CPoint( 22, 32 ), CPoint( 98, 32 ), CPoint( 98, 90 ), CPoint( 22, 90 ) };
	const CFloatQuadrangle result = Adjust( q, CleanEdges( n, inner, { true, true, true, false } ) );
	const std::array<CPoint, 4> expected = { CPoint( 22, 32 ), CPoint( 98, 32 ), CPoint( 98, 90 ), CPoint( 22, 90 ) };
	ExpectNear( result, expected, 1e-9 );
}

TEST( QuadrangleAdjusterTest, ANonConvexRefitKeepsTheQuadrangle )
{
	const int n = 128;
	// A narrow quadrangle whose left edges slant right and right edges slant
	// left within the windows, so that the fitted sides cross at the bottom.
	const std::array<CPoint, 4> q = { CPoint( 20, 30 ), CPoint( 25, 30 ), CPoint( 25, 70 ), CPoint( 20, 70 ) };
	CEdgePair pair = CleanEdges( n, q, { false, true, false, true } );
	pair.Edges( cv::Rect( 18, 30, 1, 20 ) ).setTo( 255 );
	pair.Edges( cv::Rect( 22, 50, 1, 21 ) ).setTo( 255 );
	pair.Edges( cv::Rect( 27, 30, 1, 20 ) ).setTo( 255 );
	pair.Edges( cv::Rect( 23, 50, 1, 21 ) ).setTo( 255 );
	ExpectNear( Adjust( q, pair ), q, 0 );
	// Degenerate input sides keep it too.
	const std::array<CPoint, 4> degenerate = { CPoint( 20, 30 ), CPoint( 20, 30 ), CPoint( 25, 70 ), CPoint( 20, 70 ) };
	ExpectNear( Adjust( degenerate, pair ), degenerate, 0 );
}

// Side lines crossing far outside (-w, -h, 2w, 2h), in a convex kite whose
// top-left vertex lies at (-1000, -1000), or just inside, or parallel.
TEST( QuadrangleAdjusterTest, CrossingsOutsideTheCandidatesRectangleKeepTheQuadrangle )
{
	const Twk::CSize size( 128, 128 );
	const std::array<CPoint, 4> q = { CPoint( 20, 20 ), CPoint( 60, 30 ), CPoint( 70, 70 ), CPoint( 30, 60 ) };
	const auto kite = []( const CFPoint& v0 ) {
		const std::array<CFPoint, 4> v = { v0, CFPoint( 60, 30 ), CFPoint( 70, 70 ), CFPoint( 30, 60 ) };
		return std::array<CFloatLine, 4>{ CFloatLine( v[3], v[0] ), CFloatLine( v[0], v[1] ), CFloatLine( v[1], v[2] ), CFloatLine( v[2], v[3] ) };
	};
	ASSERT_TRUE( Image::IsConvexFloatQuadrangle( Drennix::Geometry::CFPolygon( std::array<CFPoint, 4>{ CFPoint( -1000, -1000 ), CFPoint( 60, 30 ),
		CFPoint( 70, 70 ), CFPoint( 30, 60 ) }.data(), 4 ) ) );
	ExpectNear( IntersectSideLines( kite( CFPoint( -1000, -1000 ) ), Quadrangle( q ), size ), q, 0 );
	ExpectNear( IntersectSideLines( kite( CFPoint( -128.01, -100 ) ), Quadrangle( q ), size ), q, 0 );
	const CFloatQuadrangle inside = IntersectSideLines( kite( CFPoint( -127, -100 ) ), Quadrangle( q ), size );
	EXPECT_NEAR( inside[0].x, -127, 1e-9 );
	EXPECT_NEAR( inside[0].y, -100, 1e-9 );
	// Parallel left and top lines.
	std::array<CFloatLine, 4> parallel = kite( CFPoint( 0, 0 ) );
	parallel[1] = CFloatLine( CFPoint( 0, 10 ), CFPoint( 50, 60 ) );
	parallel[0] = CFloatLine( CFPoint( 0, 0 ), CFPoint( 50, 50 ) );
	ExpectNear( IntersectSideLines( parallel, Quadrangle( q ), size ), q, 0 );
}

TEST( QuadrangleAdjusterTest, RefusesMissingAndColourEdgeImages )
{
	const std::array<CPoint, 4> q = { CPoint( 2, 3 ), CPoint( 10, 3 ), CPoint( 10, 12 ), CPoint( 2, 12 ) };
	const auto gray = Wrapper( cv::Mat::zeros( 16, 16, CV_8UC1 ) );
	const auto colour = RasterImage( cv::Mat::zeros( 16, 16, CV_8UC3 ) );
	EXPECT_INTERNAL_ERROR( AdjustQuadrangle( Quadrangle( q ), nullptr, gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( AdjustQuadrangle( Quadrangle( q ), gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( AdjustQuadrangle( Quadrangle( q ), colour.Ptr(), gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( AdjustQuadrangle( Quadrangle( q ), gray.Ptr(), colour.Ptr() ) );
}

// On the working images of rendered documents the refit of the true
// quadrangle lies on the edges; that quadrangle moved 1 to 2 pixels off
// them (each corner its own way) snaps back within half a pixel.
TEST( QuadrangleAdjusterTest, QuadranglesMovedOffRenderedEdgesSnapBack )
{
	const int log2 = 8;
	std::mt19937 random( 11 );
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		SCOPED_TRACE( seed );
		const double t = seed * 7.0;
		const std::array<cv::Point2d, 4> corners = { cv::Point2d( 150 + t, 110 ), cv::Point2d( 640, 95 + t ), cv::Point2d( 660 - t, 500 ),
			cv::Point2d( 130, 480 - t ) };
		const cv::Mat frame = DocumentFrame( 800, 600, corners, seed );
		const CPreprocessedImage images = Preprocess( Settings( log2, 1, 4, 8, 0, 120 ), Wrapper( frame ).Ptr() );
		std::array<CPoint, 4> truth;
		for( size_t k = 0; k < 4; k++ ) {
			truth[k] = CPoint( static_cast<int>( std::lround( corners[k].x / images.ScaleX ) ),
				static_cast<int>( std::lround( corners[k].y / images.ScaleY ) ) );
		}
		const CFloatQuadrangle edges = AdjustQuadrangle( Quadrangle( truth ), images.EdgeImage.Ptr(), images.TransposedEdgeImage.Ptr() );
		for( int k = 0; k < 4; k++ ) {
			EXPECT_NEAR( edges[k].x, corners[static_cast<size_t>( k )].x / images.ScaleX, 2.5 );
			EXPECT_NEAR( edges[k].y, corners[static_cast<size_t>( k )].y / images.ScaleY, 2.5 );
		}
		for( int trial = 0; trial < 8; trial++ ) {
			// Integer coordinates 1 to 2 pixels from the edges' own.
			const auto off = [&]( double e ) {
				std::vector<int> choices;
				for( int c = static_cast<int>( std::floor( e ) ) - 2; c <= static_cast<int>( std::ceil( e ) ) + 2; c++ ) {
					if( std::abs( c - e ) >= 1 && std::abs( c - e ) <= 2 ) {
						choices.push_back( c );
					}
				}
				return choices[std::uniform_int_distribution<size_t>( 0, choices.size() - 1 )( random )];
			};
			std::array<CPoint, 4> moved;
			for( int k = 0; k < 4; k++ ) {
				moved[static_cast<size_t>( k )] = CPoint( off( edges[k].x ), off( edges[k].y ) );
			}
			const CFloatQuadrangle result = AdjustQuadrangle( Quadrangle( moved ), images.EdgeImage.Ptr(), images.TransposedEdgeImage.Ptr() );
			for( int k = 0; k < 4; k++ ) {
				EXPECT_NEAR( result[k].x, edges[k].x, 0.5 ) << "vertex " << k << " trial " << trial;
				EXPECT_NEAR( result[k].y, edges[k].y, 0.5 ) << "vertex " << k << " trial " << trial;
			}
		}
	}
}

} // namespace
