// The geometry and weight features of quadrangle candidates: the worked
// rectangle, the valid and invalid quadrangles (parallel neighbours, the
// window, a crossing beyond the integers), the limits with equal ends, the
// edge balances of sides inside and outside the range, a double-precision
// reference on seeded convex quadrangles, and the refusals.
#include "image/fastcrop/GeometryFeaturesCalculator.h"
#include "image/fastcrop/WeightFeaturesCalculator.h"
#include "image/toolkit/AspectRatioFinder.h"

#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Twk::CPoint;

// The image is black throughout, so the positive balances expected below cannot come from its
// pixels: they come from the EdgeBalance arrays the lines carry. The parameters run width first,
// while cv::Mat takes rows first.
Twk::CPtr<Image::IImage> EdgeImage( int width, int height )
{
	return RasterImage( cv::Mat::zeros( height, width, CV_8UC1 ) );
}

std::array<double, 12> OpenLimits()
{
	// Six pairs laid out minimum, maximum, minimum, maximum and so on. The tests need these
	// defaults wide enough to let the worked rectangle through, so that a rejection comes from the
	// one pair a test narrows or from an invalid shape.
	return CQuadrangleFinderSettings().GeometryLimits;
}

// The axis-parallel rectangle (10, 20), (90, 20), (90, 70), (10, 70).
CSideLines RectangleLines()
{
	// The four scores differ so that a mix-up of the sides shows in LineScores. Candidates refer
	// to line records by pointer, so the set built here has to outlive the candidates made from
	// it.
	CSideLines lines;
	lines.Left().push_back( VerticalLine( 10, 10, 100, 0.1 ) );
	lines.Top().push_back( HorizontalLine( 20, 20, 100, 0.2 ) );
	lines.Right().push_back( VerticalLine( 90, 90, 100, 0.3 ) );
	lines.Bottom().push_back( HorizontalLine( 70, 70, 100, 0.4 ) );
	return lines;
}

// Two orders meet here. Vertices start where left meets top, and side i runs from vertex i to
// vertex i + 1, so SideLengths[0] is the top side. Scores and edge balances follow the lines left,
// top, right, bottom, so their entry 0 belongs to the left side.
TEST( GeometryFeaturesTest, TheWorkedRectangle )
{
	const CSideLines lines = RectangleLines();
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateOf( lines ) };
	const Twk::CPtr<Image::IImage> edges = EdgeImage( 100, 100 );
	CalculateGeometryFeaturesAndLimits( OpenLimits(), edges.Ptr(), candidates );
	ASSERT_EQ( candidates.size(), 1u );
	const CQuadrangleHypothesis& c = candidates[0];
	const CPoint expected[4] = { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) };
	for( int i = 0; i < 4; i++ ) {
		EXPECT_EQ( c.Quadrangle[i], expected[i] );
		EXPECT_DOUBLE_EQ( c.CornerAngles[i], std::numbers::pi / 2 );
	}
	EXPECT_EQ( c.SideLengths, ( std::array<double, 4>{ 80, 50, 80, 50 } ) );
	EXPECT_EQ( c.Area, 4000 );
	EXPECT_EQ( c.OppositeSidesRatio02, 1 );
	EXPECT_EQ( c.OppositeSidesRatio13, 1 );
	// Opposite sides of the rectangle are parallel and have no crossing to measure a midline
	// against, which counts as an angle of exactly 0.
	EXPECT_EQ( c.MidlineAngle02, 0 );
	EXPECT_EQ( c.MidlineAngle13, 0 );
	EXPECT_EQ( c.LineScores, ( std::array<double, 4>{ 0.1, 0.2, 0.3, 0.4 } ) );
	// The finder is run directly on the same vertices and image size as the reference, which is
	// why exact equality can be asked for.
	Image::CAspectRatioFinder::CParams params;
	params.Quadrangle = c.Quadrangle;
	params.ImageWidth = 100;
	params.ImageHeight = 100;
	Image::CAspectRatioFinder::CResult ratio;
	Image::CAspectRatioFinder::FindAspectRatio( ratio, params );
	EXPECT_EQ( c.AspectRatio, ratio.Ratio );
	EXPECT_GT( c.AspectRatio, 0 );
	// All-edge lines: +1 along the side, and beyond its far end.
	EXPECT_EQ( c.SideEdgeBalance, ( std::array<float, 4>{ 50.f / 51, 80.f / 81, 50.f / 51, 80.f / 81 } ) );
	// The left side covers rows 20 to 70 of a line with balance k at position k: (70 - 20) / 51
	// along the side, then (100 - 70) / 31 beyond it. The top covers columns 10 to 90 and gives 80
	// / 81 and 10 / 11. The divisor counts both end positions, hence the extra 1.
	EXPECT_EQ( c.TrailingEdgeBalance, ( std::array<float, 4>{ 30.f / 31, 10.f / 11, 30.f / 31, 10.f / 11 } ) );
}

// Which quadrangles are valid: parallel neighbours, the window (-w, -h, 2w,
// 2h) with its left and top edges in, a crossing far beyond the integers,
// the wrong winding.
TEST( GeometryFeaturesTest, ValidQuadrangles )
{
	// Width and height differ so that exchanged axes would show: x = 199 is inside the window of
	// the width, but would lie outside one that ends at 160.
	const int w = 100;
	const int h = 80;
	// The window is applied to the rounded vertex. The line from (209, -30) to (190, 70) has x =
	// 209 - 0.19 * 50 = 199.5 at y = 20, which is below 200 but rounds to it and is refused; moved
	// left by one, it gives 198.5, rounds to 199 and stays.
	const struct {
		const char* Name;
		CLineHypothesis Left, Top, Right, Bottom;
		bool Valid;
	} cases[] = {
		{ "rectangle", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), VerticalLine( 90, 90, h ), HorizontalLine( 70, 70, w ), true },
		{ "top parallel to left", VerticalLine( 10, 10, h ), VerticalLine( 20, 20, h ), VerticalLine( 90, 90, h ), HorizontalLine( 70, 70, w ),
			false },
		{ "top on the bottom", VerticalLine( 10, 10, h ), HorizontalLine( 70, 70, w ), VerticalLine( 90, 90, h ), HorizontalLine( 70, 70, w ),
			false },
		{ "vertex at x = -w", VerticalLine( -w, -w, h ), HorizontalLine( 20, 20, w ), VerticalLine( 90, 90, h ), HorizontalLine( 70, 70, w ),
			true },
		{ "vertex at x = -w - 1", VerticalLine( -w - 1, -w - 1, h ), HorizontalLine( 20, 20, w ), VerticalLine( 90, 90, h ),
			HorizontalLine( 70, 70, w ), false },
		{ "vertex at x = 2w - 1", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), VerticalLine( 2 * w - 1, 2 * w - 1, h ),
			HorizontalLine( 70, 70, w ), true },
		{ "vertex at x = 2w", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), VerticalLine( 2 * w, 2 * w, h ), HorizontalLine( 70, 70, w ),
			false },
		{ "vertex at y = -h", VerticalLine( 10, 10, h ), HorizontalLine( -h, -h, w ), VerticalLine( 90, 90, h ), HorizontalLine( 70, 70, w ),
			true },
		{ "vertex at y = 2h", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), VerticalLine( 90, 90, h ), HorizontalLine( 2 * h, 2 * h, w ),
			false },
		// The right line meets the top at x = 199.5 and the bottom at 190.
		{ "vertex rounded to 2w", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), SideLine( CPoint( 209, -30 ), CPoint( 190, 70 ) ),
			HorizontalLine( 70, 70, w ), false },
		{ "vertex rounded to 2w - 1", VerticalLine( 10, 10, h ), HorizontalLine( 20, 20, w ), SideLine( CPoint( 208, -30 ), CPoint( 189, 70 ) ),
			HorizontalLine( 70, 70, w ), true },
		// The neighbours cross at y near -5e9, where no 32-bit vertex lies.
		{ "a hair from parallel", VerticalLine( 10, 10, h ), SideLine( CPoint( 110, 0 ), CPoint( 120, 500000000 ) ), VerticalLine( 90, 90, h ),
			HorizontalLine( 70, 70, w ), false },
		{ "left and right swapped", VerticalLine( 90, 90, h ), HorizontalLine( 20, 20, w ), VerticalLine( 10, 10, h ), HorizontalLine( 70, 70, w ),
			false },
	};
	const Twk::CPtr<Image::IImage> edges = EdgeImage( w, h );
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// A new candidate for every case, because the checks on refused ones below rely on its
		// vertices and area starting at zero.
		CQuadrangleHypothesis candidate;
		candidate.Lines = { &c.Left, &c.Top, &c.Right, &c.Bottom };
		EXPECT_EQ( CGeometryFeaturesCalculator::Calculate( edges.Ptr(), candidate ), c.Valid );
		// A refused quadrangle must leave no half-computed result behind: its first vertex and its
		// area still hold their initial zeros.
		if( !c.Valid ) {
			EXPECT_EQ( candidate.Quadrangle[0], CPoint( 0, 0 ) );
			EXPECT_EQ( candidate.Area, 0 );
		}
	}
}

// Survivors keep their order; a limit pair with equal ends keeps only that
// value; every pair bounds its features inclusively.
TEST( GeometryFeaturesTest, LimitsAreInclusivePairs )
{
	const CSideLines rectangle = RectangleLines();
	const Twk::CPtr<Image::IImage> edges = EdgeImage( 100, 100 );
	Twk::CArray<CQuadrangleHypothesis> probe{ CandidateOf( rectangle ) };
	CalculateGeometryFeaturesAndLimits( OpenLimits(), edges.Ptr(), probe );
	ASSERT_EQ( probe.size(), 1u );
	const CQuadrangleHypothesis& r = probe[0];
	// The angle and ratio are taken from a first run, bit for bit, so that a pair with both ends
	// equal to them can be met exactly and the next representable double already fails.
	const double angle = r.CornerAngles[0];
	const double ratio = r.AspectRatio;
	const struct {
		// Pair p occupies limits 2p and 2p + 1. The pairs bound, in order, the area, the side
		// lengths, the corner angles, the aspect ratio, the ratios of opposite sides and the
		// midline angles.
		int Pair;
		double Minimum, Maximum;
		// Where a pair covers several features, all of them must fit: the sides are 80, 50, 80,
		// 50, so [50, 80] keeps the rectangle while [50, 50] and [80, 80] each lose it to the
		// other two sides.
		bool Kept;
	} cases[] = {
		{ 0, 4000, 4000, true },
		{ 0, std::nextafter( 4000.0, 5000.0 ), 5000, false },
		{ 0, 0, std::nextafter( 4000.0, 0.0 ), false },
		{ 1, 50, 80, true },
		{ 1, 50, 50, false },
		{ 1, 80, 80, false },
		{ 2, angle, angle, true },
		{ 2, std::nextafter( angle, 2.0 ), 2, false },
		{ 3, ratio, ratio, true },
		{ 3, 0, std::nextafter( ratio, 0.0 ), false },
		{ 4, 1, 1, true },
		{ 4, 1.0001, 2, false },
		{ 5, 0, 0, true },
		{ 5, 1e-9, 1, false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( ::testing::Message() << "pair " << c.Pair << " [" << c.Minimum << ", " << c.Maximum << "]" );
		// Starting from the open limits each time leaves a single narrowed pair to decide the
		// case.
		std::array<double, 12> limits = OpenLimits();
		limits[static_cast<size_t>( 2 * c.Pair )] = c.Minimum;
		limits[static_cast<size_t>( 2 * c.Pair + 1 )] = c.Maximum;
		// The call removes rejected candidates from the array it is given, so each case needs a
		// new one.
		Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateOf( rectangle ) };
		CalculateGeometryFeaturesAndLimits( limits, edges.Ptr(), candidates );
		EXPECT_EQ( candidates.size(), c.Kept ? 1u : 0u );
	}
	// Invalid candidates drop out between valid ones, whose order stays.
	CSideLines parallel = RectangleLines();
	// A vertical top line at x = 50 is parallel to the left line, so this candidate has no first
	// vertex and is dropped whatever the limits are.
	parallel.Top().front() = VerticalLine( 50, 50, 100 );
	CSideLines wider = RectangleLines();
	// Moving the right side to x = 95 gives an area of 85 * 50 = 4250, which tells this survivor
	// from the plain rectangle of 4000 when the order is checked.
	wider.Right().front() = VerticalLine( 95, 95, 100 );
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateOf( wider ), CandidateOf( parallel ), CandidateOf( rectangle ) };
	CalculateGeometryFeaturesAndLimits( OpenLimits(), edges.Ptr(), candidates );
	ASSERT_EQ( candidates.size(), 2u );
	EXPECT_EQ( candidates[0].Area, 85 * 50 );
	EXPECT_EQ( candidates[1].Area, 4000 );
}

// Running sums of +1 at positions 20 to 79 and -1 elsewhere, 100 positions:
// B[k] is -k up to 20, k - 40 up to 80, then 120 - k.
CLineHypothesis BalancedLine()
{
	CLineHypothesis line = VerticalLine( 10, 10, 100 );
	// 100 positions need 101 sums, so that the difference of two entries gives any stretch. The
	// pieces join at B[20] = -20 and B[80] = 40, and the line ends at B[100] = 20.
	for( int k = 0; k <= 100; k++ ) {
		line.EdgeBalance[static_cast<size_t>( k )] = k <= 20 ? -k : k <= 80 ? k - 40 : 120 - k;
	}
	return line;
}

// Each side line's two vertices held to the range 0 to 100; a side outside
// it gives 0 along the side and the whole line's mean beyond.
TEST( GeometryFeaturesTest, EdgeBalancesAlongAndBeyondTheSides )
{
	const CLineHypothesis line = BalancedLine();
	// For 20 to 70 the side gives (30 + 20) / 51 and the rest (20 - 30) / 31. From -20 to 50 the
	// start is held to 0, giving 10 / 51 twice. If both ends fall on one position, as 120 and 130
	// do at 100, the side is 0 and the trailing value is B[100] / 101 = 20 / 101.
	const struct {
		const char* Name;
		int First, Second;
		float Side, Trailing;
	} cases[] = {
		{ "inside", 20, 70, 50.f / 51, -10.f / 31 },
		{ "inside, reversed", 70, 20, 50.f / 51, -10.f / 31 },
		{ "wholly before", -50, -10, 0, 20.f / 101 },
		{ "wholly beyond", 120, 130, 0, 20.f / 101 },
		{ "through the start", -20, 50, 10.f / 51, 10.f / 51 },
		{ "through the end", 90, 130, -10.f / 11, 0 },
		{ "one point", 40, 40, 0, 20.f / 101 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CQuadrangleHypothesis candidate;
		candidate.Lines = { &line, &line, &line, &line };
		// Line 0 reads the rows of vertices 3 and 0, line 1 the columns of
		// vertices 0 and 1.
		candidate.Quadrangle = Quadrangle( { CPoint( c.First, c.Second ), CPoint( c.Second, 0 ), CPoint( 0, 0 ), CPoint( 0, c.First ) } );
		CWeightFeaturesCalculator::Calculate( candidate, Twk::CRect( 0, 0, 100, 100 ) );
		EXPECT_EQ( candidate.SideEdgeBalance[0], c.Side );
		EXPECT_EQ( candidate.TrailingEdgeBalance[0], c.Trailing );
		EXPECT_EQ( candidate.SideEdgeBalance[1], c.Side );
		EXPECT_EQ( candidate.TrailingEdgeBalance[1], c.Trailing );
	}
}

// The shape features of seeded convex quadrangles equal a plain reference in
// doubles: atan2 angles, hypotenuses, the shoelace area and the midline
// angles from parametric crossings.
TEST( GeometryFeaturesTest, FeaturesEqualADoublePrecisionReference )
{
	std::mt19937 random( 99 );
	// Directions lie a quarter turn apart and shift by at most half a radian, so neighbours stay
	// between 0.57 and 2.57 radians apart and the vertices keep their order round the centre. That
	// alone does not make the outline convex.
	std::uniform_real_distribution<double> jitter( -0.5, 0.5 );
	// A radius of at most 48 about (50, 50) keeps the vertices inside the 100 by 100 image.
	std::uniform_real_distribution<double> radius( 15, 48 );
	const Twk::CPtr<Image::IImage> edges = EdgeImage( 100, 100 );
	using P = std::array<double, 2>;
	const auto sub = []( const P& a, const P& b ) { return P{ a[0] - b[0], a[1] - b[1] }; };
	const auto cross = []( const P& a, const P& b ) { return a[0] * b[1] - a[1] * b[0]; };
	const auto dot = []( const P& a, const P& b ) { return a[0] * b[0] + a[1] * b[1]; };
	const auto unit = []( const P& a ) { return P{ a[0] / std::hypot( a[0], a[1] ), a[1] / std::hypot( a[0], a[1] ) }; };
	// The signed turn from a to b, independent of their lengths. For sides (80, 0) and (0, 50) the
	// cross product is 4000 and the dot product 0, which gives a quarter turn.
	const auto angle = [&]( const P& a, const P& b ) { return std::atan2( cross( a, b ), dot( a, b ) ); };
	// The crossing of p + s d with q + t e.
	const auto crossing = [&]( const P& p, const P& d, const P& q, const P& e, P& at ) {
		const double denominator = cross( d, e );
		// Each direction passed in is a difference of integer vertices, so the cross product is
		// either 0 or at least 1 in size; the threshold only separates parallel lines from the
		// rest. The output point is left unset when they are parallel.
		if( std::fabs( denominator ) < 1e-12 ) {
			return false;
		}
		const double s = cross( sub( q, p ), e ) / denominator;
		at = P{ p[0] + s * d[0], p[1] + s * d[1] };
		return true;
	};
	int checked = 0;
	while( checked < 200 ) {
		std::array<CPoint, 4> p;
		const double base = std::uniform_real_distribution<double>( 0, 2 * std::numbers::pi )( random );
		for( int i = 0; i < 4; i++ ) {
			const double theta = base + i * std::numbers::pi / 2 + jitter( random );
			const double r = radius( random );
			p[static_cast<size_t>( i )] = CPoint( static_cast<int>( std::lround( 50 + r * std::cos( theta ) ) ),
				static_cast<int>( std::lround( 50 + r * std::sin( theta ) ) ) );
		}
		// Outlines that are not convex are drawn again without being counted, so the loop ends
		// after 200 real comparisons.
		if( !Image::IsConvexQuadrangle( Quadrangle( p ) ) ) {
			continue;
		}
		checked++;
		const CSideLines lines = QuadrangleLines( p );
		CQuadrangleHypothesis c = CandidateOf( lines );
		ASSERT_TRUE( CGeometryFeaturesCalculator::Calculate( edges.Ptr(), c ) );
		std::array<P, 4> q;
		for( int i = 0; i < 4; i++ ) {
			// The lines were built through these integer vertices, so crossing neighbouring lines
			// must return them exactly, with no rounding drift.
			EXPECT_EQ( c.Quadrangle[i], p[static_cast<size_t>( i )] );
			q[static_cast<size_t>( i )] = P{ static_cast<double>( p[static_cast<size_t>( i )].x ), static_cast<double>( p[static_cast<size_t>( i )].y ) };
		}
		double area = 0;
		for( size_t i = 0; i < 4; i++ ) {
			const P side = sub( q[( i + 1 ) % 4], q[i] );
			const P next = sub( q[( i + 2 ) % 4], q[( i + 1 ) % 4] );
			// Entry i is the turn from side i to side i + 1, so it belongs to vertex i + 1 and is
			// the outer angle, not the inner one. On a rectangle the two are equal; only skewed
			// shapes like these tell them apart.
			EXPECT_NEAR( c.CornerAngles[i], angle( side, next ), 1e-7 );
			EXPECT_NEAR( c.SideLengths[i], std::hypot( side[0], side[1] ), 1e-12 );
			area += cross( q[i], q[( i + 1 ) % 4] ) / 2;
		}
		EXPECT_NEAR( c.Area, std::fabs( area ), 1e-9 );
		EXPECT_NEAR( c.OppositeSidesRatio02, c.SideLengths[0] / c.SideLengths[2], 1e-12 );
		EXPECT_NEAR( c.OppositeSidesRatio13, c.SideLengths[1] / c.SideLengths[3], 1e-12 );
		P centre;
		// The centre is the crossing of the diagonals, not the mean of the vertices.
		ASSERT_TRUE( crossing( q[1], sub( q[3], q[1] ), q[0], sub( q[2], q[0] ), centre ) );
		const auto midline = [&]( const P& a0, const P& a1, const P& b0, const P& b1 ) {
			P vanishing;
			if( !crossing( a0, sub( a1, a0 ), b0, sub( b1, b0 ), vanishing ) ) {
				return 0.0;
			}
			// The direction from the centre to where the two extended sides meet. The second side
			// runs the other way round the outline, so it is compared with the opposite direction;
			// when the sides lie symmetrically about the midline the two signed angles cancel to
			// 0.
			const P m = unit( sub( vanishing, centre ) );
			return std::fabs( angle( unit( sub( a1, a0 ) ), m ) + angle( unit( sub( b1, b0 ) ), P{ -m[0], -m[1] } ) );
		};
		EXPECT_NEAR( c.MidlineAngle02, midline( q[0], q[1], q[2], q[3] ), 1e-7 );
		EXPECT_NEAR( c.MidlineAngle13, midline( q[1], q[2], q[3], q[0] ), 1e-7 );
	}
}

TEST( GeometryFeaturesTest, BrokenInvariantsAreRefused )
{
	const CSideLines lines = RectangleLines();
	const Twk::CPtr<Image::IImage> edges = EdgeImage( 100, 100 );
	for( size_t missing = 0; missing < 4; missing++ ) {
		CQuadrangleHypothesis candidate = CandidateOf( lines );
		candidate.Lines[missing] = nullptr;
		EXPECT_INTERNAL_ERROR( CGeometryFeaturesCalculator::Calculate( edges.Ptr(), candidate ) );
		Twk::CArray<CQuadrangleHypothesis> candidates{ candidate };
		EXPECT_INTERNAL_ERROR( CalculateGeometryFeaturesAndLimits( OpenLimits(), edges.Ptr(), candidates ) );
		candidate = CandidateOf( lines );
		// The weight features read finished vertices instead of computing them, so these are
		// filled in to leave the missing line as the only defect.
		candidate.Quadrangle = Quadrangle( { CPoint( 10, 20 ), CPoint( 90, 20 ), CPoint( 90, 70 ), CPoint( 10, 70 ) } );
		candidate.Lines[missing] = nullptr;
		EXPECT_INTERNAL_ERROR( CWeightFeaturesCalculator::Calculate( candidate, Twk::CRect( 0, 0, 100, 100 ) ) );
	}
	// A balance shorter than the range.
	CSideLines shortLines = RectangleLines();
	// The top side ends at column 90 and its trailing part at 100, both past the 50 sums left
	// here.
	shortLines.Top().front().EdgeBalance.resize( 50 );
	Twk::CArray<CQuadrangleHypothesis> candidates{ CandidateOf( shortLines ) };
	EXPECT_INTERNAL_ERROR( CalculateGeometryFeaturesAndLimits( OpenLimits(), edges.Ptr(), candidates ) );
	// Diagonals of a degenerate outline cross nowhere.
	double a02 = 0;
	double a13 = 0;
	// All four points lie on one horizontal line, so the diagonals from 0 to 20 and from 10 to 30
	// overlap and have no single crossing to serve as centre.
	EXPECT_INTERNAL_ERROR( CalculateMidlineAngles( Quadrangle( { CPoint( 0, 0 ), CPoint( 10, 0 ), CPoint( 20, 0 ), CPoint( 30, 0 ) } ), a02, a13 ) );
}

} // namespace
