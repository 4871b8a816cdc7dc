// The vanishing point of segments and quadrangle axes: the result kinds, the
// records that count, the parallel and tilted cases, and refused fits.
#include "image/crop/VPFinder.h"

#include "image/module/Module.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFSegment;
using Image::CVPFinder;
using Image::CVPFinderResult;

const Twk::CRect Square( 0, 0, 100, 100 );

CVPFinderResult Find( const Twk::CArray<CFSegment>& segments, const Twk::CArray<CFPolygon>& quadrangles, bool vertical, const Twk::CRect& rect = Square )
{
	CVPFinder finder;
	CVPFinderResult result;
	const CVPFinderResult returned = finder.FindVanishingPoint( result, segments, quadrangles, rect, vertical );
	EXPECT_EQ( returned.Kind, result.Kind );
	EXPECT_EQ( returned.X, result.X );
	return result;
}

void ExpectNone( const CVPFinderResult& result )
{
	EXPECT_EQ( result.Kind, Image::VPK_None );
	EXPECT_EQ( result.X, 0 );
	EXPECT_EQ( result.Y, 0 );
	EXPECT_EQ( result.Score, 0 );
}

// Near-horizontal segments from x = 10 to x = 90 on lines of slope k
// through (x0, y0).
Twk::CArray<CFSegment> PencilSegments( double x0, double y0, const std::vector<double>& slopes )
{
	Twk::CArray<CFSegment> segments;
	for( const double k : slopes ) {
		segments.emplace_back( CFPoint( 10, y0 + k * ( 10 - x0 ) ), CFPoint( 90, y0 + k * ( 90 - x0 ) ) );
	}
	return segments;
}

// A quadrangle (top-left, top-right, bottom-right, bottom-left) 10 high
// whose left-right axis runs from (10, y1) to (90, y2).
CFPolygon AxisQuadrangle( double y1, double y2 )
{
	const CFPoint corners[] = { { 10, y1 - 5 }, { 90, y2 - 5 }, { 90, y2 + 5 }, { 10, y1 + 5 } };
	return CFPolygon( corners, 4 );
}

TEST( VPFinderTest, TooLittleInputFindsNothing )
{
	{
		CVPFinder finder;
		CVPFinderResult result;
		result.Kind = 7;
		finder.FindVanishingPoint( result, {}, {}, Square, false );
		ExpectNone( result );
		// No fit: the rectangle is not even taken.
		EXPECT_EQ( finder.ImageRect, Twk::CRect() );
	}
	SCOPED_TRACE( "one counting segment" );
	ExpectNone( Find( { CFSegment( { 0, 10 }, { 50, 20 } ), CFSegment( { 5, 0 }, { 6, 90 } ) }, {}, false ) );
	SCOPED_TRACE( "a rectangle without area" );
	ExpectNone( Find( PencilSegments( -500, 50, { -0.2, 0.1, 0.3 } ), {}, false, Twk::CRect( 0, 0, 0, 100 ) ) );
}

TEST( VPFinderTest, ParallelLines )
{
	// Horizontal segments: reference points on v = u, not tilted.
	const CVPFinderResult flat = Find( { CFSegment( { 5, 10 }, { 60, 10 } ), CFSegment( { 20, 40 }, { 90, 40 } ), CFSegment( { 0, 75 }, { 30, 75 } ) }, {}, false );
	EXPECT_EQ( flat.Kind, Image::VPK_Parallel );
	EXPECT_EQ( flat.X, 0 );
	EXPECT_EQ( flat.Y, 0 );
	EXPECT_DOUBLE_EQ( flat.Score, 1.0 );
	// y = 0.1 x + k: points on v = u + 9.9; the parallel through the
	// bottom-left corner meets the right edge at floor(109.9).
	Twk::CArray<CFSegment> tilted;
	for( const double k : { 5.0, 30.0, 55.0, 80.0 } ) {
		tilted.emplace_back( CFPoint( 0, k ), CFPoint( 80, 8 + k ) );
	}
	const CVPFinderResult leaning = Find( tilted, {}, false );
	EXPECT_EQ( leaning.Kind, Image::VPK_ParallelTilted );
	EXPECT_EQ( leaning.X, 100 );
	EXPECT_EQ( leaning.Y, 109 );
	EXPECT_DOUBLE_EQ( leaning.Score, 1.0 );
	// Near-vertical parallels are never tilted.
	Twk::CArray<CFSegment> upright;
	for( const double k : { 5.0, 30.0, 55.0, 80.0 } ) {
		upright.emplace_back( CFPoint( k, 0 ), CFPoint( 8 + k, 80 ) );
	}
	EXPECT_EQ( Find( upright, {}, true ).Kind, Image::VPK_Parallel );
}

TEST( VPFinderTest, PencilsOutsideTheRectangle )
{
	// Members drawn to the full right edge meet at x = 100 x0 / 99.
	const Twk::CArray<CFSegment> segments = PencilSegments( -500, 50, { -0.2, -0.1, 0.05, 0.15, 0.3 } );
	const CVPFinderResult fromSegments = Find( segments, {}, false );
	EXPECT_EQ( fromSegments.Kind, Image::VPK_OneInput );
	EXPECT_NEAR( fromSegments.X, -50000.0 / 99, 1e-6 );
	EXPECT_NEAR( fromSegments.Y, 50, 1e-6 );
	EXPECT_DOUBLE_EQ( fromSegments.Score, 1.0 );

	// Quadrangle axes of the same pencil, alone and with the segments.
	Twk::CArray<CFPolygon> quadrangles;
	for( const double k : { -0.15, 0.1, 0.25 } ) {
		quadrangles.push_back( AxisQuadrangle( 50 + k * 510, 50 + k * 590 ) );
	}
	const CVPFinderResult fromQuadrangles = Find( {}, quadrangles, false );
	EXPECT_EQ( fromQuadrangles.Kind, Image::VPK_OneInput );
	EXPECT_NEAR( fromQuadrangles.X, -50000.0 / 99, 1e-6 );
	const CVPFinderResult fromBoth = Find( segments, quadrangles, false );
	EXPECT_EQ( fromBoth.Kind, Image::VPK_Both );
	EXPECT_NEAR( fromBoth.X, -50000.0 / 99, 1e-6 );
	EXPECT_NEAR( fromBoth.Y, 50, 1e-6 );

	// Two points suffice.
	CVPFinder finder;
	finder.ImageRect = Square;
	CFloatLine line;
	double score = 0;
	EXPECT_EQ( finder.FitReferenceLine( PencilSegments( -500, 50, { -0.2, 0.3 } ), {}, false, line, score ), CVPFinder::FC_TwoPoints );
	EXPECT_EQ( Find( PencilSegments( -500, 50, { -0.2, 0.3 } ), {}, false ).Kind, Image::VPK_OneInput );
}

TEST( VPFinderTest, OnlyQuadranglesAndSegmentsOfTheWantedDirectionCount )
{
	CVPFinder finder;
	finder.ImageRect = Square;
	CFloatLine line;
	double score = 0;
	// Quadrangles whose side-0/side-2 axis is more horizontal than vertical
	// (wide ones) and horizontal segments do not count when vertical.
	const Twk::CArray<CFPolygon> wide = { AxisQuadrangle( 20, 30 ), AxisQuadrangle( 60, 55 ) };
	EXPECT_EQ( finder.FitReferenceLine( {}, wide, true, line, score ), CVPFinder::FC_Nothing );
	EXPECT_EQ( finder.FitReferenceLine( PencilSegments( -500, 50, { 0.1, 0.2 } ), {}, true, line, score ), CVPFinder::FC_Nothing );
	ExpectNone( Find( {}, wide, true ) );
	// A 45-degree segment runs neither way.
	EXPECT_EQ( finder.FitReferenceLine( { CFSegment( { 0, 0 }, { 50, 50 } ), CFSegment( { 10, 0 }, { 60, 50 } ) }, {}, false, line, score ),
		CVPFinder::FC_Nothing );
	// The same quadrangles count for the horizontal point, each weighing its
	// axis length (the distance of the side-1 and side-3 midpoints).
	EXPECT_EQ( finder.FitReferenceLine( {}, wide, false, line, score ), CVPFinder::FC_TwoPoints );
	// Upright quadrangles count when vertical, each weighing its width: the
	// best lines hold the wide one (21) and one narrow one (2) of 25.
	const CFPoint tall[] = { { 40, 10 }, { 60, 10 }, { 61, 90 }, { 39, 90 } };
	const CFPoint narrowA[] = { { 10, 10 }, { 12, 10 }, { 12, 90 }, { 10, 90 } };
	const CFPoint narrowB[] = { { 80, 10 }, { 82, 10 }, { 88, 90 }, { 86, 90 } };
	const Twk::CArray<CFPolygon> upright = { CFPolygon( narrowA, 4 ), CFPolygon( tall, 4 ), CFPolygon( narrowB, 4 ) };
	EXPECT_EQ( finder.FitReferenceLine( {}, upright, true, line, score ), CVPFinder::FC_Fitted );
	EXPECT_DOUBLE_EQ( score, 23.0 / 25 );
	const CFPoint triangle[] = { { 0, 0 }, { 10, 0 }, { 5, 10 } };
	EXPECT_EQ( TestSupport::RaisedError( [&] { finder.FitReferenceLine( {}, { CFPolygon( triangle, 3 ) }, true, line, score ); } ), "internal" );
}

TEST( VPFinderTest, PointsInsideAndRefusedFits )
{
	CVPFinder finder;
	finder.ImageRect = Square;
	// v = 100 - u: the members y = x and y = 100 - x meet at (50, 50), inside.
	Drennix::Geometry::CFPoint point;
	EXPECT_TRUE( finder.GetVanishingPoint( CFloatLine( 1, 1, -100 ), false, point ) );
	EXPECT_NEAR( point.x, 50, 1e-9 );
	EXPECT_NEAR( point.y, 50, 1e-9 );
	ExpectNone( finder.MakeResult( CFloatLine( 1, 1, -100 ), 0.8, false, true ) );
	// b = 0 has no slope.
	EXPECT_EQ( TestSupport::RaisedError( [&] { finder.GetVanishingPoint( CFloatLine( 1, 0, 0 ), false, point ); } ), "internal" );
	// Lines through (50, 50) give falling reference points, every pair refused.
	ExpectNone( Find( PencilSegments( 50, 50, { -0.3, -0.1, 0.2, 0.4 } ), {}, false ) );
	// All points equal: no pair scored either.
	ExpectNone( Find( { CFSegment( { 0, 10 }, { 50, 20 } ), CFSegment( { 0, 10 }, { 50, 20 } ), CFSegment( { 50, 20 }, { 0, 10 } ) }, {}, false ) );
}

TEST( VPFinderTest, CreatedByName )
{
	const Twk::CPtr<Image::IVPFinder> finder = Image::CreateObject<Image::IVPFinder>( u"Image.VPFinder" );
	CVPFinderResult result;
	finder->FindVanishingPoint( result, PencilSegments( -500, 50, { -0.2, -0.1, 0.05, 0.15, 0.3 } ), {}, Square, false );
	EXPECT_EQ( result.Kind, Image::VPK_OneInput );
	EXPECT_EQ( Twk::CheckedCast<CVPFinder>( finder.Ptr() )->ImageRect, Square );
}

} // namespace
