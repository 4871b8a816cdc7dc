// The contour smoother: the identity at scale 1 with the filters off, exact
// enlargement with the filters off, which contours each stage touches, the
// size limit, the parameter checks, and smooth edges on a jagged letter.
#include "image/contours/ContourSmoother.h"

#include "image/model/RleImageData.h"
#include "image/module/ErrorIds.h"
#include "image/module/RleStroke.h"

#include "tests/contours/BitmapFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using Image::CBWImageContourSmoother;
using TestSupport::CBitmap;

using Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG;

CBitmap Smooth( const CBWImageContourSmoother& smoother, const CBitmap& source )
{
	Twk::CPtr<CRLEImageData> result;
	smoother.Smooth( result, source.Block() );
	EXPECT_TRUE( CRLEImageData::IsValid( result.Ptr() ) );
	return CBitmap( *result );
}

CBitmap RandomPage( std::mt19937& random, int width, int height )
{
	CBitmap page( width, height );
	std::bernoulli_distribution black( std::uniform_real_distribution<double>( 0.1, 0.9 )( random ) );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			page.Set( x, y, black( random ) );
		}
	}
	return page;
}

// Every vertical edge becomes one mark per row, so nothing moves; with a
// larger scale every pixel becomes a square.
TEST( ContourSmootherTest, FiltersOffCopyOrEnlarge )
{
	std::mt19937 random( 1511 );
	for( const int scale : { 1, 2, 3, 5 } ) {
		const CBWImageContourSmoother smoother( 0, 0, 0, 0, scale );
		for( int page = 0; page < 30; page++ ) {
			const CBitmap source = RandomPage( random, std::uniform_int_distribution<int>( 1, 60 )( random ),
				std::uniform_int_distribution<int>( 1, 40 )( random ) );
			const CBitmap result = Smooth( smoother, source );
			ASSERT_EQ( result, source.Enlarged( scale ) ) << "scale " << scale << " page " << page;
		}
	}
}

// A single pixel has 4 vertices, a 2 x 2 square 8: the median and Deriche
// smoothing leave contours below 16 vertices alone, and a cut-off off the
// open interval (0, 0.5) turns the low-pass off for all.
TEST( ContourSmootherTest, StagesSkipShortContours )
{
	const CBitmap dots( { "#.....##..", "......##..", "..#.......", "........##" } );
	const struct {
		int medianRadius;
		double sigma;
		double cutoff;
	} cases[] = {
		{ 3, 2.0, 0.0 },
		{ 3, 2.0, 0.5 },
		{ 3, 2.0, -0.1 },
		{ 3, 2.0, 0.7 },
	};
	for( const auto& test : cases ) {
		EXPECT_EQ( Smooth( CBWImageContourSmoother( test.medianRadius, test.sigma, test.cutoff, 2, 1 ), dots ), dots ) << test.cutoff;
	}
	// The low-pass reaches contours of 7 or more vertices; a single pixel is
	// never filtered.
	const CBitmap pixel( { "...", ".#.", "..." } );
	EXPECT_EQ( Smooth( CBWImageContourSmoother( 3, 2.0, 0.1, 2, 1 ), pixel ), pixel );
	const CBitmap square( { "......", ".####.", ".####.", ".####.", ".####.", "......" } );
	EXPECT_NE( Smooth( CBWImageContourSmoother( 0, 0, 0.05, 2, 1 ), square ), square );
}

// At a cut-off of a quarter or more, twice the cut-off is past the highest
// frequency: the short contours go unfiltered, the long ones are still low-passed.
TEST( ContourSmootherTest, HighCutoffFiltersLongContoursOnly )
{
	const CBitmap square( { "......", ".##...", ".##...", "......" } );
	const CBWImageContourSmoother smoother( 0, 0, 0.3, 2, 1 );
	EXPECT_EQ( Smooth( smoother, square ), square );
	std::mt19937 random( 1513 );
	const CBitmap page = RandomPage( random, 40, 40 );
	EXPECT_NE( Smooth( smoother, page ), page );
}

TEST( ContourSmootherTest, WhitePageGivesWhiteLines )
{
	const CBWImageContourSmoother smoother( 2, 1.5, 0.1, 2, 3 );
	Twk::CPtr<CRLEImageData> result;
	smoother.Smooth( result, CBitmap( 7, 5 ).Block() );
	ASSERT_EQ( result->Width(), 21 );
	ASSERT_EQ( result->LineCount(), 15 );
	for( int line = 0; line < 15; line++ ) {
		EXPECT_TRUE( Image::IsTerminator( result->Lines()[line] ) );
	}
}

TEST( ContourSmootherTest, ResultSidesStayBelowTheLimit )
{
	const CBWImageContourSmoother smoother( 0, 0, 0, 0, 2 );
	Twk::CPtr<CRLEImageData> result;
	for( const auto& [width, height] : { std::pair{ 16256, 1 }, std::pair{ 1, 16256 } } ) {
		try {
			smoother.Smooth( result, CBitmap( width, height ).Block() );
			ADD_FAILURE() << "no error for " << width << " x " << height;
		} catch( const Twk::CCheckError& error ) {
			EXPECT_TRUE( error.Is( ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ) );
			EXPECT_EQ( error.Param( 0 ), Twk::CUnicodeString() );
			EXPECT_EQ( error.Param( 1 ), Twk::CUnicodeString( u"32512 x 32512" ) );
		}
		EXPECT_EQ( result, nullptr );
	}
	CBitmap wide( 16255, 1 );
	wide.Set( 16254, 0, true );
	const CBitmap smoothed = Smooth( smoother, wide );
	EXPECT_EQ( smoothed.Width, 32510 );
	EXPECT_TRUE( smoothed.Black( 32509, 1 ) );
	// A scale that no image passes needs no kernel.
	EXPECT_CHECK_ERROR( CBWImageContourSmoother( 0, 0, 0, 0, 1 << 30 ).Smooth( result, CBitmap( 1, 1 ).Block() ),
		ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
}

TEST( ContourSmootherTest, RefusesBadParametersAndBlocks )
{
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 0, 0, 0, 0, 0 ) );
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 0, 0, 0.1, 0, 1 ) );
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 0, 0, 0.1, 13, 1 ) );
	// A pre-roll of ceil(6 * 0.5 / 1e-7) samples per contour: refused.
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 0, 0, 1e-7, 2, 1 ) );
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 0, 1e30, 0, 0, 1 ) );
	EXPECT_INTERNAL_ERROR( CBWImageContourSmoother( 1 << 30, 0, 0, 0, 1 ) );
	// Orders and cut-offs that are used only when the low-pass is on.
	EXPECT_NO_THROW( CBWImageContourSmoother( 0, 0, 0, 0, 1 ) );
	EXPECT_NO_THROW( CBWImageContourSmoother( 0, 0, 0.6, 50, 1 ) );
	EXPECT_NO_THROW( CBWImageContourSmoother( 0, 0, 6.0 / CBWImageContourSmoother::MaxPreRoll, 2, 1 ) );

	const CBWImageContourSmoother smoother( 0, 0, 0, 0, 1 );
	Twk::CPtr<CRLEImageData> result;
	EXPECT_INTERNAL_ERROR( smoother.Smooth( result, Twk::CPtr<CRLEImageData>() ) );
	Twk::CPtr<CRLEImageData> damaged = CBitmap( { "##.", ".##" } ).Block();
	damaged->Lines()[0] = Image::CRleStroke{ 2, 1 };
	EXPECT_INTERNAL_ERROR( smoother.Smooth( result, damaged ) );
}

// A letter O scanned with ragged edges: every run boundary of every row is
// off its true place by up to a pixel and a half.
CBitmap JaggedLetter( std::mt19937& random, double centre, double outer, double inner )
{
	const int side = static_cast<int>( 2 * centre );
	std::uniform_real_distribution<double> jitter( -1.5, 1.5 );
	CBitmap letter( side, side );
	const auto paint = [&]( double from, double to, int y ) {
		const int start = std::max( 0, static_cast<int>( std::lround( from + jitter( random ) ) ) );
		const int end = std::min( side, static_cast<int>( std::lround( to + jitter( random ) ) ) );
		for( int x = start; x < end; x++ ) {
			letter.Set( x, y, true );
		}
	};
	for( int y = 0; y < side; y++ ) {
		const double dy = y + 0.5 - centre;
		if( std::abs( dy ) >= outer ) {
			continue;
		}
		const double a = std::sqrt( outer * outer - dy * dy );
		if( std::abs( dy ) >= inner ) {
			paint( centre - a, centre + a, y );
			continue;
		}
		const double b = std::sqrt( inner * inner - dy * dy );
		paint( centre - a, centre - b, y );
		paint( centre + b, centre + a, y );
	}
	return letter;
}

// Edge roughness: the boundary pixels of an edge (outer or inner) as distances
// from the centre by angle; the roughness is the root mean square of each
// distance less the mean distance of the edge within a few pixels of arc, so
// that the shape's slow bends do not count. In source pixels.
struct CEdge {
	std::vector<std::pair<double, double>> Points; // angle, distance
	double Mean = 0;

	double Roughness( double arc ) const
	{
		const double window = arc / Mean;
		double sum = 0;
		size_t first = 0;
		size_t last = 0;
		double windowSum = 0;
		for( size_t i = 0; i < Points.size(); i++ ) {
			while( last < Points.size() && Points[last].first <= Points[i].first + window ) {
				windowSum += Points[last++].second;
			}
			while( Points[first].first < Points[i].first - window ) {
				windowSum -= Points[first++].second;
			}
			const double deviation = Points[i].second - windowSum / static_cast<double>( last - first );
			sum += deviation * deviation;
		}
		return std::sqrt( sum / static_cast<double>( Points.size() ) );
	}
};

// The outer edge (0) and the inner edge (1) of a letter O.
std::array<CEdge, 2> Edges( const CBitmap& image, double centre, double split )
{
	std::array<CEdge, 2> edges;
	const double scale = image.Width / ( 2 * centre );
	for( int y = 0; y < image.Height; y++ ) {
		for( int x = 0; x < image.Width; x++ ) {
			if( !image.Black( x, y ) ||
				( image.Black( x - 1, y ) && image.Black( x + 1, y ) && image.Black( x, y - 1 ) && image.Black( x, y + 1 ) ) ) {
				continue;
			}
			const double dx = ( x + 0.5 ) / scale - centre;
			const double dy = ( y + 0.5 ) / scale - centre;
			const double distance = std::hypot( dx, dy );
			edges[distance > split ? 0 : 1].Points.emplace_back( std::atan2( dy, dx ), distance );
		}
	}
	for( CEdge& edge : edges ) {
		std::sort( edge.Points.begin(), edge.Points.end() );
		for( const auto& point : edge.Points ) {
			edge.Mean += point.second / static_cast<double>( edge.Points.size() );
		}
	}
	return edges;
}

TEST( ContourSmootherTest, JaggedLetterGetsSmoothEdges )
{
	std::mt19937 random( 1512 );
	const double centre = 64;
	const double outer = 56;
	const double inner = 32;
	const CBitmap letter = JaggedLetter( random, centre, outer, inner );
	const CBWImageContourSmoother smoother( 2, 2.0, 0.04, 2, 2 );
	const CBitmap smoothed = Smooth( smoother, letter );
	const std::string folder = TestSupport::OutputFolder( "ContourSmootherTest" );
	letter.WritePbm( folder + "/jagged-letter-before.pbm" );
	smoothed.WritePbm( folder + "/jagged-letter-after.pbm" );

	const double split = ( outer + inner ) / 2;
	const std::array<CEdge, 2> before = Edges( letter, centre, split );
	const std::array<CEdge, 2> after = Edges( smoothed, centre, split );
	for( int edge = 0; edge < 2; edge++ ) {
		SCOPED_TRACE( edge == 0 ? "outer edge" : "inner edge" );
		const double arc = 4;
		// The ragged edge is off by most of a pixel from its neighbourhood; the
		// smoothed one by a fraction of that, around the same place.
		EXPECT_GT( before[edge].Roughness( arc ), 0.4 );
		EXPECT_LT( after[edge].Roughness( arc ), before[edge].Roughness( arc ) * 0.4 );
		EXPECT_NEAR( after[edge].Mean, before[edge].Mean, 1.0 );
		testing::Test::RecordProperty( edge == 0 ? "OuterRoughness" : "InnerRoughness",
			std::to_string( before[edge].Roughness( arc ) ) + " -> " + std::to_string( after[edge].Roughness( arc ) ) );
	}
	// One letter, one hole.
	int black = 0;
	for( const uint8_t pixel : smoothed.Pixels ) {
		black += pixel;
	}
	const double area = std::numbers::pi * ( outer * outer - inner * inner ) * 4;
	EXPECT_NEAR( black, area, area * 0.05 );
}

} // namespace
