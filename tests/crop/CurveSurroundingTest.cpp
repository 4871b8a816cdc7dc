// The curve surrounding: the band of a straight and of a point curve on each
// side, pixels outside the image, clamped and reversed queries, a mapping
// converter, sums past 32 bits and the broken preconditions.
#include "image/crop/ImageCurveSurrounding.h"

#include "image/lines/ImageCurve.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace CropTests;
using Image::CCurveSurrounding;
using TransformTests::RasterImage;

Twk::CPtr<IImageCurve> Straight( const CPoint& a, const CPoint& b )
{
	Twk::CPtr<IImageCurve> curve;
	Image::CreateStraightCurve( curve, a, b );
	return curve;
}

// Gray level 3 x + 7 y + 1 (mod 256) at (x, y), so that every band pixel tells where it is.
cv::Mat Pattern( int width, int height )
{
	cv::Mat mat( height, width, CV_8UC1 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			mat.at<uint8_t>( y, x ) = uint8_t( ( 3 * x + 7 * y + 1 ) % 256 );
		}
	}
	return mat;
}

int Level( const CPoint& p )
{
	return ( 3 * p.x + 7 * p.y + 1 ) % 256;
}

// The band as a table of counts per position, from the running sums.
std::vector<int64_t> CountsPerPosition( const CCurveSurrounding& surrounding )
{
	std::vector<int64_t> counts;
	for( size_t i = 0; i < surrounding.CumulativeCounts.size(); i++ ) {
		counts.push_back( surrounding.CumulativeCounts[i] - ( i > 0 ? surrounding.CumulativeCounts[i - 1] : 0 ) );
	}
	return counts;
}

TEST( CurveSurroundingTest, MeasuresTheBandOfAStraightSide )
{
	const auto image = RasterImage( Pattern( 15, 22 ) );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 15, 22 ) );
	const Twk::CPtr<CCurveSurrounding> surrounding = new CCurveSurrounding;
	surrounding->Build( Straight( CPoint( 10, 20 ), CPoint( 14, 20 ) ).Ptr(), image.Ptr(), 0, 2, 1, identity.Ptr() );
	EXPECT_TRUE( surrounding->Built );
	EXPECT_TRUE( surrounding->Horizontal );
	EXPECT_EQ( surrounding->Extent, 15 );
	EXPECT_EQ( surrounding->ImageRect, Twk::CRect( 0, 0, 15, 22 ) );
	// The band is (10..14, 20) and (10..14, 21): two pixels at positions 10 to 14.
	std::vector<int64_t> expected( 15, 0 );
	for( int x = 10; x <= 14; x++ ) {
		expected[size_t( x )] = 2;
	}
	EXPECT_EQ( CountsPerPosition( *surrounding ), expected );
	EXPECT_EQ( surrounding->GetPointCount( CPoint( 10, 0 ), CPoint( 14, 0 ) ), 8 );
	EXPECT_EQ( surrounding->GetPointCount( CPoint( 0, 0 ), CPoint( 14, 0 ) ), 10 );
	int sum = 0;
	for( int x = 11; x <= 14; x++ ) {
		sum += Level( CPoint( x, 20 ) ) + Level( CPoint( x, 21 ) );
	}
	EXPECT_EQ( surrounding->GetGraySum( CPoint( 10, 0 ), CPoint( 14, 0 ) ), sum );
	// Beyond the image the queries clamp to the first and last positions.
	EXPECT_EQ( surrounding->GetPointCount( CPoint( -40, 3 ), CPoint( 90, 3 ) ), 10 );
	EXPECT_EQ( surrounding->GetPointCount( CPoint( 12, 0 ), CPoint( 90, 0 ) ), 4 );
	EXPECT_EQ( surrounding->GetPointCount( CPoint( 20, 0 ), CPoint( 30, 0 ) ), 0 );
	// The band grows inward from each side.
	const struct {
		int Side;
		CPoint From;
		CPoint To;
		std::vector<CPoint> Pixels;
	} sides[] = {
		{ 0, CPoint( 4, 3 ), CPoint( 4, 5 ), { CPoint( 5, 3 ), CPoint( 6, 3 ), CPoint( 5, 4 ), CPoint( 6, 4 ), CPoint( 5, 5 ), CPoint( 6, 5 ) } },
		{ 2, CPoint( 4, 3 ), CPoint( 4, 5 ), { CPoint( 3, 3 ), CPoint( 2, 3 ), CPoint( 3, 4 ), CPoint( 2, 4 ), CPoint( 3, 5 ), CPoint( 2, 5 ) } },
		{ 3, CPoint( 4, 9 ), CPoint( 5, 9 ), { CPoint( 4, 8 ), CPoint( 4, 7 ), CPoint( 5, 8 ), CPoint( 5, 7 ) } },
	};
	for( const auto& side : sides ) {
		SCOPED_TRACE( side.Side );
		const Twk::CPtr<CCurveSurrounding> band = new CCurveSurrounding;
		band->Build( Straight( side.From, side.To ).Ptr(), image.Ptr(), 1, 3, side.Side, identity.Ptr() );
		int64_t total = 0;
		int64_t gray = 0;
		for( const CPoint& pixel : side.Pixels ) {
			total++;
			gray += Level( pixel );
		}
		EXPECT_EQ( band->CumulativeCounts.back(), total );
		EXPECT_EQ( band->CumulativeGraySums.back(), gray );
	}
}

TEST( CurveSurroundingTest, ListsFourConnectedPixelsAndCurvePoints )
{
	const auto image = RasterImage( Pattern( 15, 22 ) );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 15, 22 ) );
	// The diagonal (0, 0) to (2, 2): (0, 0), (1, 0), (1, 1), (2, 1), (2, 2).
	const Twk::CPtr<CCurveSurrounding> byRows = new CCurveSurrounding;
	byRows->Build( Straight( CPoint( 0, 0 ), CPoint( 2, 2 ) ).Ptr(), image.Ptr(), 0, 1, 0, identity.Ptr() );
	std::vector<int64_t> rows( 22, 0 );
	rows[0] = rows[1] = 2;
	rows[2] = 1;
	EXPECT_EQ( CountsPerPosition( *byRows ), rows );
	const Twk::CPtr<CCurveSurrounding> byColumns = new CCurveSurrounding;
	byColumns->Build( Straight( CPoint( 0, 0 ), CPoint( 2, 2 ) ).Ptr(), image.Ptr(), 0, 1, 1, identity.Ptr() );
	std::vector<int64_t> columns( 15, 0 );
	columns[0] = 1;
	columns[1] = columns[2] = 2;
	EXPECT_EQ( CountsPerPosition( *byColumns ), columns );
	EXPECT_EQ( byColumns->CumulativeGraySums.back(),
		Level( CPoint( 0, 0 ) ) + Level( CPoint( 1, 0 ) ) + Level( CPoint( 1, 1 ) ) + Level( CPoint( 2, 1 ) ) + Level( CPoint( 2, 2 ) ) );

	// A point curve lists its points in order; a pixel met twice counts twice.
	const Twk::CArray<CCurvePoint> points{ MakePoint( CPoint( 3, 2 ) ), MakePoint( CPoint( 3, 2 ) ), MakePoint( CPoint( 4, 5 ) ), MakePoint( CPoint( 9, 5 ) ) };
	const Twk::CPtr<CCurveSurrounding> curve = new CCurveSurrounding;
	curve->Build( MakeCurve( points, { CPoint( 3, 2 ), CPoint( 9, 5 ) } ).Ptr(), image.Ptr(), 0, 1, 1, identity.Ptr() );
	std::vector<int64_t> expected( 15, 0 );
	expected[3] = 2;
	expected[4] = 1;
	expected[9] = 1;
	EXPECT_EQ( CountsPerPosition( *curve ), expected );
	EXPECT_EQ( curve->CumulativeGraySums.back(), 2 * Level( CPoint( 3, 2 ) ) + Level( CPoint( 4, 5 ) ) + Level( CPoint( 9, 5 ) ) );

	// Through a converter: a curve of a page four times as large.
	const auto scale = Image::CreateScaleCoordinatesConverter( Twk::CSize( 60, 88 ), Twk::CSize( 15, 22 ) );
	const Twk::CPtr<CCurveSurrounding> mapped = new CCurveSurrounding;
	mapped->Build( Straight( CPoint( 8, 40 ), CPoint( 8, 79 ) ).Ptr(), image.Ptr(), 0, 2, 0, scale.Ptr() );
	// Column 2 from row 10 to 19, two pixels wide.
	EXPECT_EQ( mapped->CumulativeCounts.back(), 20 );
	EXPECT_EQ( mapped->GetPointCount( CPoint( 0, 0 ), CPoint( 0, 87 ) ), 20 );
	EXPECT_EQ( mapped->GetPointCount( CPoint( 0, 40 ), CPoint( 0, 48 ) ), 4 );
	EXPECT_EQ( mapped->GetPosition( CPoint( 100, 48 ) ), 12 );
}

TEST( CurveSurroundingTest, DropsPixelsOutsideTheImage )
{
	const auto image = RasterImage( Pattern( 15, 22 ) );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 15, 22 ) );
	const auto count = [&]( const CPoint& a, const CPoint& b, int from, int to, int side ) {
		const Twk::CPtr<CCurveSurrounding> surrounding = new CCurveSurrounding;
		surrounding->Build( Straight( a, b ).Ptr(), image.Ptr(), from, to, side, identity.Ptr() );
		return surrounding->CumulativeCounts.back();
	};
	// On the right border: side 0 keeps only the curve's own column, side 2
	// its inward pixels.
	EXPECT_EQ( count( CPoint( 14, 3 ), CPoint( 14, 12 ), 0, 4, 0 ), 10 );
	EXPECT_EQ( count( CPoint( 14, 3 ), CPoint( 14, 12 ), 0, 4, 2 ), 40 );
	// Half the curve outside on the left, a band leaving the bottom.
	EXPECT_EQ( count( CPoint( -5, 20 ), CPoint( 4, 20 ), 0, 3, 1 ), 10 );
	EXPECT_EQ( count( CPoint( -5, 20 ), CPoint( 4, 20 ), 0, 3, 3 ), 15 );
	// A curve wholly outside, offsets bringing it in, an empty or reversed band.
	EXPECT_EQ( count( CPoint( -3, 4 ), CPoint( -3, 8 ), 0, 5, 0 ), 10 );
	EXPECT_EQ( count( CPoint( 3, 4 ), CPoint( 3, 8 ), 2, 2, 0 ), 0 );
	EXPECT_EQ( count( CPoint( 3, 4 ), CPoint( 3, 8 ), 3, 1, 0 ), 0 );
	EXPECT_EQ( count( CPoint( 3, 4 ), CPoint( 3, 8 ), -2, 1, 0 ), 15 );
	// A huge band only visits the offsets that land inside.
	EXPECT_EQ( count( CPoint( 3, 4 ), CPoint( 3, 8 ), INT_MIN, INT_MAX, 2 ), 5 * 15 );
}

TEST( CurveSurroundingTest, RefusesBrokenPreconditions )
{
	const auto gray = RasterImage( Pattern( 15, 22 ) );
	const auto rgb = RasterImage( cv::Mat( 22, 15, CV_8UC3, cv::Scalar::all( 9 ) ) );
	const auto blackWhite = TransformTests::BlackWhiteImage( cv::Mat( 22, 15, CV_8UC1, cv::Scalar( 0 ) ) );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 15, 22 ) );
	const auto curve = Straight( CPoint( 2, 2 ), CPoint( 2, 9 ) );
	const Twk::CPtr<Image::CImageCurve> closed = new Image::CImageCurve;
	closed->Initialize( { MakePoint( CPoint( 4, 4 ) ), MakePoint( CPoint( 4, 4 ) ) }, { CPoint( 4, 4 ), CPoint( 4, 4 ) }, 1 );
	closed->SetStraight( true );
	const Twk::CPtr<CCurveSurrounding> s = new CCurveSurrounding;
	EXPECT_INTERNAL_ERROR( s->GetPointCount( CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
	EXPECT_INTERNAL_ERROR( s->GetGraySum( CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
	EXPECT_INTERNAL_ERROR( s->Build( nullptr, gray.Ptr(), 0, 2, 0, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), nullptr, 0, 2, 0, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), gray.Ptr(), 0, 2, 0, nullptr ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), rgb.Ptr(), 0, 2, 0, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), blackWhite.Ptr(), 0, 2, 0, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), gray.Ptr(), 0, 2, 4, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( curve.Ptr(), gray.Ptr(), 0, 2, -1, identity.Ptr() ) );
	EXPECT_INTERNAL_ERROR( s->Build( closed.Ptr(), gray.Ptr(), 0, 2, 0, identity.Ptr() ) );
	EXPECT_FALSE( s->Built );
	s->Build( curve.Ptr(), gray.Ptr(), 0, 2, 0, identity.Ptr() );
	EXPECT_INTERNAL_ERROR( s->GetPointCount( CPoint( 0, 5 ), CPoint( 0, 5 ) ) );
	EXPECT_INTERNAL_ERROR( s->GetGraySum( CPoint( 0, 6 ), CPoint( 0, 5 ) ) );
	EXPECT_EQ( s->GetPointCount( CPoint( 0, 5 ), CPoint( 0, 6 ) ), 2 );
}

// A band of 3000 x 3000 black pixels sums to 2.3e9: a query past 32 bits
// is refused, not wrapped; smaller stretches still answer.
TEST( CurveSurroundingTest, RefusesSumsPast32Bits )
{
	const int side = 3000;
	const auto image = RasterImage( cv::Mat( side, side, CV_8UC1, cv::Scalar( 255 ) ) );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( side, side ) );
	const Twk::CPtr<CCurveSurrounding> s = new CCurveSurrounding;
	s->Build( Straight( CPoint( 0, 0 ), CPoint( side - 1, 0 ) ).Ptr(), image.Ptr(), 0, side, 1, identity.Ptr() );
	EXPECT_EQ( s->CumulativeGraySums.back(), int64_t{ 255 } * side * side );
	EXPECT_EQ( s->GetPointCount( CPoint( 0, 0 ), CPoint( side - 1, 0 ) ), side * side );
	EXPECT_INTERNAL_ERROR( s->GetGraySum( CPoint( 0, 0 ), CPoint( side - 1, 0 ) ) );
	EXPECT_EQ( s->GetGraySum( CPoint( 0, 0 ), CPoint( 999, 0 ) ), 255 * 1000 * side );
}

} // namespace
