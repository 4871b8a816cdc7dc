// The edge detector: equal to a plain per-pixel model (integer square root,
// the two tangent comparisons, suppression across the edge and support) on
// random pictures and working images of photo scenes, and the examples of
// steps, spots, thresholds and offsets.
#include "image/fastcrop/EdgeDetector.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

// The stages of the model, kept apart so that tests can look at them: the code of each pixel (4 *
// magnitude + direction), the magnitudes left after suppression, and the final bytes. All have the
// size of the input, and the last two stay 0 on the border.
struct CReference {
	cv::Mat Codes;
	cv::Mat Magnitudes;
	cv::Mat Output;
};

// Works in three full passes, so suppression compares the original codes and support adds up only
// magnitudes that survived suppression. The arguments are the magnitude threshold, the support
// threshold and the offset taken from the output value.
CReference ReferenceEdges( const cv::Mat& in, int tm, int ts, int o )
{
	const int w = in.cols;
	const int h = in.rows;
	const auto I = [&]( int x, int y ) { return static_cast<int>( in.at<uint8_t>( y, x ) ); };
	// Smoothing with weights 1, 2, 1 along the edge, in whole numbers: 0, 0, 255 gives 255 / 4 =
	// 63. The first and last columns keep their raw value, as they lack a neighbour; V does the
	// same for rows.
	const auto H = [&]( int x, int y ) { return x == 0 || x == w - 1 ? I( x, y ) : ( I( x - 1, y ) + 2 * I( x, y ) + I( x + 1, y ) ) / 4; };
	const auto V = [&]( int x, int y ) { return y == 0 || y == h - 1 ? I( x, y ) : ( I( x, y - 1 ) + 2 * I( x, y ) + I( x, y + 1 ) ) / 4; };
	CReference r{ cv::Mat( h, w, CV_32S ), cv::Mat( h, w, CV_32S, cv::Scalar( 0 ) ), cv::Mat( h, w, CV_8UC1, cv::Scalar( 0 ) ) };
	for( int y = 0; y < h; y++ ) {
		for( int x = 0; x < w; x++ ) {
			// On the border the missing neighbour is replaced by the pixel itself, so the
			// difference spans one step instead of two.
			const int gx = V( std::min( x + 1, w - 1 ), y ) - V( std::max( x - 1, 0 ), y );
			const int gy = H( x, std::min( y + 1, h - 1 ) ) - H( x, std::max( y - 1, 0 ) );
			// The largest integer whose square does not exceed the sum: differences of 3 and 4
			// give 5.
			int root = 0;
			while( ( root + 1 ) * ( root + 1 ) <= gx * gx + gy * gy ) {
				root++;
			}
			// The cap keeps the code within a byte, 4 * 63 + 3 = 255, and makes strong edges of
			// different contrast equal in magnitude.
			const int m = std::min( root, 63 );
			const double ax = std::abs( gx );
			const double ay = std::abs( gy );
			// 27146 / 65536 is about 0.4142, the tangent of 22.5 degrees. Differences (100, 30)
			// give direction 0, since 41.4 exceeds 30; (100, 50) fail both comparisons and give 1,
			// the diagonal of equal signs. A flat pixel also gets 1.
			const int d = ay * 27146 > ax * 65536 ? 2 : ax * 27146 > ay * 65536 ? 0 : gx * gy >= 0 ? 1 : 3;
			r.Codes.at<int>( y, x ) = 4 * m + d;
		}
	}
	// Indexed by direction: the x and y steps to the first neighbour across the edge, then to the
	// second. Direction 0 looks left and right, 2 above and below, 1 and 3 along the diagonals.
	const int across[4][4] = { { -1, 0, 1, 0 }, { -1, -1, 1, 1 }, { 0, -1, 0, 1 }, { 1, -1, -1, 1 } };
	for( int y = 1; y < h - 1; y++ ) {
		for( int x = 1; x < w - 1; x++ ) {
			const int c = r.Codes.at<int>( y, x );
			const int* n = across[c % 4];
			// The second comparison is strict, so of equal codes in a row the last one stays and a
			// flat area keeps nothing. Whole codes are compared, so at equal magnitude the larger
			// direction wins. As the direction is below 4, the first test is the same as magnitude
			// >= tm.
			if( c >= 4 * tm && c >= r.Codes.at<int>( y + n[1], x + n[0] ) && c > r.Codes.at<int>( y + n[3], x + n[2] ) ) {
				r.Magnitudes.at<int>( y, x ) = c / 4;
			}
		}
	}
	for( int y = 1; y < h - 1; y++ ) {
		for( int x = 1; x < w - 1; x++ ) {
			int support = 0;
			for( int dy = -1; dy <= 1; dy++ ) {
				for( int dx = -1; dx <= 1; dx++ ) {
					support += dx == 0 && dy == 0 ? 0 : r.Magnitudes.at<int>( y + dy, x + dx );
				}
			}
			// The check for a kept magnitude is needed for thresholds of 0 and below, which would
			// otherwise let suppressed pixels through.
			if( r.Magnitudes.at<int>( y, x ) != 0 && support >= ts ) {
				// The shift drops the lowest direction bit. The result wraps to a byte, so a kept
				// pixel can still come out as 0: code 252 with offset 125 gives 126 - 125 - 1.
				r.Output.at<uint8_t>( y, x ) = static_cast<uint8_t>( ( ( r.Codes.at<int>( y, x ) >> 1 ) - o - 1 ) & 0xFF );
			}
		}
	}
	return r;
}

cv::Mat Detect( const cv::Mat& in, int tm, int ts, int o )
{
	// The detector works in place: the buffer holds the picture before the call and the edges
	// after it.
	CImageBuffer buffer = Buffer( in, in.cols + 3 );
	DetectEdges( buffer, tm, ts, o );
	return BufferMat( buffer );
}

TEST( EdgeDetectorTest, EqualsThePerPixelModel )
{
	// The extremes matter: negative values switch the thresholds off, magnitude 64 is above the
	// cap and leaves nothing, and support 200 needs at least four kept neighbours, since 3 * 63 is
	// only 189.
	struct CSettings {
		int Magnitude;
		int Support;
		int Offset;
	} settings[] = { { 0, 0, 0 }, { 4, 8, 0 }, { 12, 40, 127 }, { -3, -1, -300 }, { 64, 0, 0 }, { 1, 200, 255 } };
	// A picture of 2 x 2 has no inner pixels and must give zeros; one 3 wide has a single inner
	// column.
	std::vector<cv::Mat> pictures = { RandomMat( 2, 2, CV_8UC1, 1 ), RandomMat( 3, 5, CV_8UC1, 2 ), RandomMat( 40, 33, CV_8UC1, 3 ),
		ShapesMat( 64, 64, 4 ), ShapesMat( 97, 50, 5 ) };
	for( unsigned seed = 1; seed <= 3; seed++ ) {
		const PhotoScenes::CPhotoScene& scene = PhotoScenes::CachedScene( PhotoScenes::CSceneRequest{ PhotoScenes::TDocument::Page,
			PhotoScenes::TCapture::Photo, 640, 480, seed } );
		CImageBuffer working;
		int channel = 0;
		CreateWorkingImage( Settings( 8 ), RasterImage( scene.Rgb ).Ptr(), working, channel );
		pictures.push_back( BufferMat( working ) );
	}
	for( const cv::Mat& picture : pictures ) {
		for( const CSettings& s : settings ) {
			const CReference reference = ReferenceEdges( picture, s.Magnitude, s.Support, s.Offset );
			EXPECT_EQ( MaxDifference( Detect( picture, s.Magnitude, s.Support, s.Offset ), reference.Output ), 0 )
				<< picture.cols << " x " << picture.rows << ", thresholds " << s.Magnitude << " and " << s.Support;
		}
	}
}

TEST( EdgeDetectorTest, FlatImagesAndBordersGiveZeros )
{
	// Both thresholds let everything through, so the zeros come from the strict comparison alone:
	// equal codes suppress one another.
	EXPECT_EQ( cv::countNonZero( Detect( cv::Mat( 9, 12, CV_8UC1, cv::Scalar( 77 ) ), 0, -100, 5 ) ), 0 );
	const cv::Mat edges = Detect( RandomMat( 20, 16, CV_8UC1, 6 ), 0, -100, 9 );
	EXPECT_EQ( cv::countNonZero( edges.row( 0 ) ) + cv::countNonZero( edges.row( 15 ) ), 0 );
	EXPECT_EQ( cv::countNonZero( edges.col( 0 ) ) + cv::countNonZero( edges.col( 19 ) ), 0 );
	EXPECT_GT( cv::countNonZero( edges ), 0 );
	// The largest magnitude is 63.
	EXPECT_EQ( cv::countNonZero( Detect( RandomMat( 20, 16, CV_8UC1, 6 ), 64, -100, 9 ) ), 0 );
}

// A step from 0 to 255 between columns 4 and 5: columns 4 and 5 both have
// the code 4 * 63 + 0 = 252, only the right one survives, with the value
// (252 >> 1) - o - 1 modulo 256.
TEST( EdgeDetectorTest, OfTwoEqualCodesAcrossAStepTheRightSurvives )
{
	cv::Mat step( 8, 10, CV_8UC1, cv::Scalar( 0 ) );
	step.colRange( 5, 10 ).setTo( 255 );
	EXPECT_EQ( ReferenceEdges( step, 0, 0, 0 ).Codes.at<int>( 3, 4 ), 252 );
	EXPECT_EQ( ReferenceEdges( step, 0, 0, 0 ).Codes.at<int>( 3, 5 ), 252 );
	for( const auto& [offset, value] : { std::pair( 0, 125 ), std::pair( 127, 254 ), std::pair( 127 + 256, 254 ) } ) {
		// The edge's end pixels have a support of exactly 63, so this is the largest threshold
		// that keeps the whole column. Offsets 127 and 383 differ by 256 and give the same byte.
		const cv::Mat edges = Detect( step, 10, 63, offset );
		for( int y = 1; y < 7; y++ ) {
			for( int x = 0; x < 10; x++ ) {
				EXPECT_EQ( edges.at<uint8_t>( y, x ), x == 5 ? value : 0 ) << x << ", " << y;
			}
		}
	}
	// The ends of the edge have one kept neighbour only (63), the others two.
	const cv::Mat supported = Detect( step, 10, 64, 0 );
	EXPECT_EQ( supported.at<uint8_t>( 1, 5 ), 0 );
	EXPECT_EQ( supported.at<uint8_t>( 6, 5 ), 0 );
	EXPECT_EQ( supported.at<uint8_t>( 3, 5 ), 125 );
}

// A pixel kept with all eight neighbours suppressed survives only while
// the support threshold is at most 0.
TEST( EdgeDetectorTest, AnIsolatedEdgePixelNeedsNoSupportThreshold )
{
	cv::Mat isolated;
	cv::Point at( -1, -1 );
	// Tries seeded pictures until the centre is the only pixel kept. The negative position means
	// not found yet and also ends the loop, so the picture found is not overwritten.
	for( unsigned seed = 1; seed < 2000 && at.x < 0; seed++ ) {
		isolated = RandomMat( 5, 5, CV_8UC1, seed );
		const CReference r = ReferenceEdges( isolated, 0, -1, 0 );
		if( r.Magnitudes.at<int>( 2, 2 ) != 0 && cv::countNonZero( r.Magnitudes ) == 1 ) {
			at = cv::Point( 2, 2 );
		}
	}
	ASSERT_GE( at.x, 0 );
	// With offset 0 a kept pixel cannot turn into 0: its magnitude is at least 1, its code at
	// least 4, and the output at least 2 - 1 = 1.
	EXPECT_NE( Detect( isolated, 0, 0, 0 ).at<uint8_t>( at ), 0 );
	EXPECT_NE( Detect( isolated, 0, -5, 0 ).at<uint8_t>( at ), 0 );
	EXPECT_EQ( Detect( isolated, 0, 1, 0 ).at<uint8_t>( at ), 0 );
}

TEST( EdgeDetectorTest, BadBuffersAreRefused )
{
	// A single row is refused, although two rows are accepted above.
	CImageBuffer line = Buffer( RandomMat( 9, 1, CV_8UC1, 7 ) );
	EXPECT_INTERNAL_ERROR( DetectEdges( line, 0, 0, 0 ) );
	CImageBuffer colour = Buffer( RandomMat( 9, 9, CV_8UC3, 8 ) );
	EXPECT_INTERNAL_ERROR( DetectEdges( colour, 0, 0, 0 ) );
}

} // namespace
