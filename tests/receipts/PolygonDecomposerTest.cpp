// The rectangles generator (the rectangle outline, side distances, the
// angle allowance of long and short edges, the central part, the cross line
// pushed against the mask or else the outline) and the polygon decomposer
// (growing and fitting quadrangles, the inside filter, the fallback, the
// second test against the mask, touching receipts, refused input).
#include "image/receipts/PolygonDecomposer.h"
#include "image/receipts/ReceiptsRectsGenerator.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Image::CPolygonDecomposer;
using Image::CReceiptQuadrangle;
using Image::CReceiptsRectsGenerator;
using Image::IRegion;
using Twk::CPoint;
using Points = Twk::CArray<CPoint>;
using Quadrangles = Twk::CArray<CReceiptQuadrangle>;
using CLine2D = CReceiptsRectsGenerator::CLine2D;

Twk::CPtr<IRegion> Polygon( const Points& points )
{
	const Twk::CPtr<IRegion> region = new Image::CRegionImpl;
	region->AssignPolygon( points.data(), int( points.size() ) );
	return region;
}

Twk::CPtr<IRegion> Rect( int left, int top, int right, int bottom )
{
	const Twk::CPtr<IRegion> region = new Image::CRegionImpl;
	region->AssignRect( Twk::CRect( left, top, right, bottom ) );
	return region;
}

// A generator over the outline, its filled region and a mask.
CReceiptsRectsGenerator Generator( const Points& outline, IRegion* outlineRegion, IRegion* mask, const Twk::CRect& work )
{
	CReceiptsRectsGenerator generator;
	generator.Outline = outline;
	generator.PointCount = int( outline.size() );
	generator.OutlineRegion = outlineRegion;
	generator.Mask = mask;
	generator.WorkRect = work;
	return generator;
}

Quadrangles Generated( const Points& outline, IRegion* mask = nullptr, const Twk::CRect& work = Twk::CRect( -10, -10, 2000, 2000 ) )
{
	const auto region = Polygon( outline );
	CReceiptsRectsGenerator generator;
	Quadrangles result;
	generator.Generate( outline, region.Ptr(), mask != nullptr ? mask : region.Ptr(), work, result );
	return result;
}

double IoU( const CReceiptQuadrangle& a, const CReceiptQuadrangle& b )
{
	const auto ra = CReceiptsRectsGenerator::Fill( a );
	const auto rb = CReceiptsRectsGenerator::Fill( b );
	const double common = ra->GetIntersectionArea( rb.Ptr() );
	return common / ( double( ra->GetArea() ) + rb->GetArea() - common );
}

CReceiptQuadrangle Box( int left, int top, int right, int bottom )
{
	return { { CPoint( left, top ), CPoint( right, top ), CPoint( right, bottom ), CPoint( left, bottom ) } };
}

} // namespace

TEST( ReceiptsRectsGeneratorTest, ARectangleGivesItself )
{
	const Points outline{ CPoint( 0, 0 ), CPoint( 300, 0 ), CPoint( 300, 600 ), CPoint( 0, 600 ) };
	const auto region = Polygon( outline );
	CReceiptsRectsGenerator generator = Generator( outline, region.Ptr(), region.Ptr(), Twk::CRect( -10, -10, 400, 700 ) );
	EXPECT_TRUE( generator.IsSidePair( 0, 2 ) );
	EXPECT_TRUE( generator.IsSidePair( 1, 3 ) );
	EXPECT_FALSE( generator.IsSidePair( 0, 1 ) );
	EXPECT_FALSE( generator.IsSidePair( 0, 3 ) );
	const Quadrangles result = Generated( outline );
	ASSERT_EQ( result.size(), 1u );
	EXPECT_EQ( result[0], ( CReceiptQuadrangle{ { CPoint( 300, 0 ), CPoint( 300, 600 ), CPoint( 0, 600 ), CPoint( 0, 0 ) } } ) );
	// Appended after what the result held.
	Quadrangles filled{ Box( 1, 2, 3, 4 ) };
	CReceiptsRectsGenerator again;
	again.Generate( outline, region.Ptr(), region.Ptr(), Twk::CRect( -10, -10, 400, 700 ), filled );
	ASSERT_EQ( filled.size(), 2u );
	EXPECT_EQ( filled[0], Box( 1, 2, 3, 4 ) );
	EXPECT_EQ( filled[1], result[0] );
	// A triangle has no antiparallel sides.
	EXPECT_TRUE( Generated( { CPoint( 0, 0 ), CPoint( 400, 0 ), CPoint( 200, 300 ) } ).empty() );
}

TEST( ReceiptsRectsGeneratorTest, SidePairs )
{
	const auto empty = Twk::CPtr<IRegion>( new Image::CRegionImpl );
	const struct {
		Points Outline;
		bool Pair;
	} cases[] = {
		// Two long opposite edges 40, 51, 999 and 1000 pixels apart.
		{ { CPoint( 0, 0 ), CPoint( 1200, 0 ), CPoint( 1200, 40 ), CPoint( 0, 40 ) }, false },
		{ { CPoint( 0, 0 ), CPoint( 1200, 0 ), CPoint( 1200, 51 ), CPoint( 0, 51 ) }, true },
		{ { CPoint( 0, 0 ), CPoint( 1200, 0 ), CPoint( 1200, 999 ), CPoint( 0, 999 ) }, true },
		{ { CPoint( 0, 0 ), CPoint( 1200, 0 ), CPoint( 1200, 1000 ), CPoint( 0, 1000 ) }, false },
		// 4 degrees off: long edges have a pixel allowance of about 0.1
		// degrees each, edges 14 pixels long of about 4.
		{ { CPoint( 0, 0 ), CPoint( 500, 0 ), CPoint( 500, 200 ), CPoint( 1, 165 ) }, false },
		{ { CPoint( 0, 0 ), CPoint( 14, 0 ), CPoint( 14, 100 ), CPoint( 0, 99 ) }, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::PrintToString( c.Outline[2] ) );
		CReceiptsRectsGenerator generator = Generator( c.Outline, empty.Ptr(), empty.Ptr(), Twk::CRect( 0, 0, 2000, 2000 ) );
		EXPECT_EQ( generator.IsSidePair( 0, 2 ), c.Pair );
	}
	CReceiptsRectsGenerator generator = Generator( cases[0].Outline, empty.Ptr(), empty.Ptr(), Twk::CRect( 0, 0, 2000, 2000 ) );
	EXPECT_INTERNAL_ERROR( generator.IsSidePair( 0, 4 ) );
	Quadrangles result;
	EXPECT_INTERNAL_ERROR( generator.Generate( {}, empty.Ptr(), empty.Ptr(), Twk::CRect( 0, 0, 10, 10 ), result ) );
	EXPECT_INTERNAL_ERROR( generator.Generate( cases[0].Outline, nullptr, empty.Ptr(), Twk::CRect( 0, 0, 10, 10 ), result ) );
	EXPECT_INTERNAL_ERROR( generator.Generate( cases[0].Outline, empty.Ptr(), nullptr, Twk::CRect( 0, 0, 10, 10 ), result ) );
	EXPECT_INTERNAL_ERROR( generator.AddPairCandidates( 2, 0, result ) );
	EXPECT_INTERNAL_ERROR( CReceiptsRectsGenerator::MakeQuadrangle( CLine2D( 1, 1, 0 ), CLine2D( 0, 1, 0 ), CLine2D( 1, 0, 0 ), CLine2D( 1, 0, 5 ) ) );
}

TEST( ReceiptsRectsGeneratorTest, CentralPartAndExtension )
{
	// A strip cut slantwise at its foot: the rectangle between its sides
	// spills 8 %, its central 80 % under 2 %: added as it is.
	const Quadrangles cut = Generated( { CPoint( 0, 0 ), CPoint( 300, 0 ), CPoint( 300, 600 ), CPoint( 0, 500 ) } );
	ASSERT_EQ( cut.size(), 1u );
	EXPECT_EQ( cut[0], ( CReceiptQuadrangle{ { CPoint( 300, 600 ), CPoint( 0, 600 ), CPoint( 0, 0 ), CPoint( 300, 0 ) } } ) );
	// Cut deeper, even the central part spills: nothing.
	EXPECT_TRUE( Generated( { CPoint( 0, 0 ), CPoint( 300, 0 ), CPoint( 300, 600 ), CPoint( 0, 300 ) } ).empty() );

	// The cross line y = 300 pushed down between x = 0 and x = 300: every
	// position lies at y = 600. Against a full mask it goes there; against a
	// mask of the upper half only through the outline region; with both
	// halves it stays.
	const Points outline{ CPoint( 0, 0 ), CPoint( 300, 0 ), CPoint( 300, 600 ), CPoint( 0, 600 ) };
	// Filled polygons hold their last row and column.
	const auto full = Rect( 0, 0, 301, 601 );
	const auto upper = Rect( 0, 0, 301, 300 );
	const CLine2D a( 1, 0, 0 );
	const CLine2D b( 1, 0, -300 );
	const CLine2D x( 0, 1, -300 );
	const struct {
		IRegion* OutlineRegion;
		IRegion* Mask;
		double C;
	} cases[] = {
		{ full.Ptr(), full.Ptr(), -600 },
		{ full.Ptr(), upper.Ptr(), -600 },
		{ upper.Ptr(), upper.Ptr(), -300 },
	};
	for( const auto& c : cases ) {
		CReceiptsRectsGenerator generator = Generator( outline, c.OutlineRegion, c.Mask, Twk::CRect( 0, 0, 1000, 1000 ) );
		const CLine2D moved = generator.ExtendCrossLine( a, b, x, 1, 1, 3, 100 );
		EXPECT_DOUBLE_EQ( moved.A(), 0.0 );
		EXPECT_DOUBLE_EQ( moved.B(), 1.0 );
		EXPECT_DOUBLE_EQ( moved.C(), c.C );
	}
}

TEST( PolygonDecomposerTest, GrowAndFit )
{
	const CReceiptQuadrangle clockwise{ { CPoint( 110, 10 ), CPoint( 110, 70 ), CPoint( 10, 70 ), CPoint( 10, 10 ) } };
	EXPECT_EQ( CPolygonDecomposer::GrowQuadrangle( clockwise, 2 ),
		( CReceiptQuadrangle{ { CPoint( 112, 8 ), CPoint( 112, 72 ), CPoint( 8, 72 ), CPoint( 8, 8 ) } } ) );
	const CReceiptQuadrangle reversed{ { CPoint( 10, 10 ), CPoint( 10, 70 ), CPoint( 110, 70 ), CPoint( 110, 10 ) } };
	EXPECT_EQ( CPolygonDecomposer::GrowQuadrangle( reversed, 2 ),
		( CReceiptQuadrangle{ { CPoint( 12, 12 ), CPoint( 12, 68 ), CPoint( 108, 68 ), CPoint( 108, 12 ) } } ) );
	const CReceiptQuadrangle repeated{ { CPoint( 110, 10 ), CPoint( 110, 10 ), CPoint( 10, 70 ), CPoint( 10, 10 ) } };
	EXPECT_EQ( CPolygonDecomposer::GrowQuadrangle( repeated, 2 ), repeated );

	const Twk::CRect rect( 0, 0, 200, 100 );
	// One corner outside: unchanged.
	const CReceiptQuadrangle one{ { CPoint( 10, 10 ), CPoint( 250, 10 ), CPoint( 150, 80 ), CPoint( 10, 80 ) } };
	EXPECT_EQ( CPolygonDecomposer::FitQuadrangleToRect( one, rect ), one );
	// Two consecutive corners outside: the box of the part inside.
	const CReceiptQuadrangle two{ { CPoint( -50, 10 ), CPoint( 100, 10 ), CPoint( 100, 80 ), CPoint( -50, 80 ) } };
	const auto inside = CReceiptsRectsGenerator::Fill( two );
	inside->Intersect( rect );
	const Twk::CRect box = inside->GetBoundingRect();
	EXPECT_EQ( CPolygonDecomposer::FitQuadrangleToRect( two, rect ), Box( box.left, box.top, box.right, box.bottom ) );
	EXPECT_EQ( box.left, 0 );
	// Tilted by its first side: the fitted quadrangle is about the part
	// inside and keeps the quadrangle's direction.
	const CReceiptQuadrangle tilted{ { CPoint( -40, 20 ), CPoint( 160, 40 ), CPoint( 155, 90 ), CPoint( -45, 70 ) } };
	const CReceiptQuadrangle fitted = CPolygonDecomposer::FitQuadrangleToRect( tilted, rect );
	const auto clipped = CReceiptsRectsGenerator::Fill( tilted );
	clipped->Intersect( rect );
	const auto fittedRegion = CReceiptsRectsGenerator::Fill( fitted );
	const double common = fittedRegion->GetIntersectionArea( clipped.Ptr() );
	EXPECT_GT( common / ( double( fittedRegion->GetArea() ) + clipped->GetArea() - common ), 0.9 );
	const double angle = std::atan2( double( fitted.Corners[1].y - fitted.Corners[0].y ), double( fitted.Corners[1].x - fitted.Corners[0].x ) );
	EXPECT_NEAR( angle, std::atan2( 20.0, 200.0 ), 0.02 );
}

TEST( PolygonDecomposerTest, Decomposes )
{
	const auto decomposer = Image::CreateObject<Image::IPolygonDecomposer>( u"Image.PolygonDecomposerClass" );
	const auto* direct = dynamic_cast<CPolygonDecomposer*>( decomposer.Ptr() );
	ASSERT_NE( direct, nullptr );
	EXPECT_EQ( direct->HeldValues[0], 5.0 );
	EXPECT_EQ( direct->HeldValues[1], 0.05 );
	EXPECT_EQ( direct->HeldValues[2], 0.5 );
	EXPECT_EQ( direct->OverlapWeight, 0.5 );
	EXPECT_EQ( direct->UncoveredWeight, 2.0 );
	EXPECT_EQ( direct->OutsideWeight, 2.0 );
	EXPECT_EQ( direct->GrowDistance, 2.0 );
	const Twk::CRect work( 0, 0, 1000, 1000 );

	// A triangle: its filled bounding rectangle, false.
	{
		const Points triangle{ CPoint( 10, 10 ), CPoint( 410, 10 ), CPoint( 210, 310 ) };
		const Twk::CRect box = Polygon( triangle )->GetBoundingRect();
		Quadrangles result{ Box( 1, 2, 3, 4 ) };
		EXPECT_FALSE( decomposer->Decompose( triangle, Polygon( triangle ).Ptr(), work, result ) );
		ASSERT_EQ( result.size(), 2u );
		EXPECT_EQ( result[0], Box( 1, 2, 3, 4 ) );
		EXPECT_EQ( result[1], Box( box.left, box.top, box.right, box.bottom ) );
	}
	// A strip cut slantwise at its foot by h: the rectangle between its
	// sides stays when at least 95 % of it lies inside.
	for( const int h : { 80, 40 } ) {
		SCOPED_TRACE( h );
		const Points outline{ CPoint( 100, 100 ), CPoint( 400, 100 ), CPoint( 400, 700 ), CPoint( 100, 700 - h ) };
		Quadrangles result;
		const bool accepted = decomposer->Decompose( outline, Polygon( outline ).Ptr(), work, result );
		ASSERT_EQ( result.size(), 1u );
		const auto& records = direct->GetCandidates();
		if( h == 80 ) {
			EXPECT_FALSE( accepted );
			EXPECT_TRUE( records.empty() );
			continue;
		}
		EXPECT_TRUE( accepted );
		ASSERT_EQ( records.size(), 1u );
		EXPECT_GE( double( records[0].InsideArea ) / ( records[0].InsideArea + records[0].OutsideArea ), 0.95 );
		EXPECT_EQ( result[0], ( CReceiptQuadrangle{ { CPoint( 402, 702 ), CPoint( 98, 702 ), CPoint( 98, 98 ), CPoint( 402, 98 ) } } ) );
	}
	// The cut of 80 measured: 94 % inside.
	{
		const Points outline{ CPoint( 100, 100 ), CPoint( 400, 100 ), CPoint( 400, 700 ), CPoint( 100, 620 ) };
		const auto region = Polygon( outline );
		const auto rect = CReceiptsRectsGenerator::Fill( Box( 100, 100, 400, 700 ) );
		const double share = double( rect->GetIntersectionArea( region.Ptr() ) ) / rect->GetArea();
		EXPECT_GT( share, 0.93 );
		EXPECT_LT( share, 0.95 );
	}
}

TEST( PolygonDecomposerTest, SplitsTouchingReceiptsAndTriesTheMask )
{
	const auto decomposer = Image::CreateObject<Image::IPolygonDecomposer>( u"Image.PolygonDecomposerClass" );
	const Twk::CRect work( 0, 0, 1000, 1000 );
	// Two receipts side by side, the second lower.
	const Points merged{ CPoint( 100, 100 ), CPoint( 300, 100 ), CPoint( 300, 200 ), CPoint( 500, 200 ), CPoint( 500, 700 ), CPoint( 300, 700 ),
		CPoint( 300, 600 ), CPoint( 100, 600 ) };
	Quadrangles result;
	EXPECT_TRUE( decomposer->Decompose( merged, Polygon( merged ).Ptr(), work, result ) );
	ASSERT_EQ( result.size(), 2u );
	const CReceiptQuadrangle truths[] = { Box( 100, 100, 300, 600 ), Box( 300, 200, 500, 700 ) };
	for( const CReceiptQuadrangle& truth : truths ) {
		double best = 0;
		for( const CReceiptQuadrangle& found : result ) {
			best = std::max( best, IoU( found, truth ) );
		}
		EXPECT_GT( best, 0.95 );
	}

	// A strip with a small bump on its side (3 % of the outline): the strip
	// leaves the bump uncovered, which fails against the outline; against
	// a mask without the bump it passes.
	const Points bumped{ CPoint( 100, 100 ), CPoint( 400, 100 ), CPoint( 400, 300 ), CPoint( 430, 300 ), CPoint( 430, 500 ), CPoint( 400, 500 ),
		CPoint( 400, 700 ), CPoint( 100, 700 ) };
	Quadrangles withMask;
	EXPECT_TRUE( decomposer->Decompose( bumped, Rect( 100, 100, 401, 701 ).Ptr(), work, withMask ) );
	ASSERT_EQ( withMask.size(), 1u );
	EXPECT_GT( IoU( withMask[0], Box( 100, 100, 400, 700 ) ), 0.97 );
	Quadrangles withOutline;
	EXPECT_FALSE( decomposer->Decompose( bumped, Polygon( bumped ).Ptr(), work, withOutline ) );
	ASSERT_EQ( withOutline.size(), 1u );
	const Twk::CRect box = Polygon( bumped )->GetBoundingRect();
	EXPECT_EQ( withOutline[0], Box( box.left, box.top, box.right, box.bottom ) );
}

TEST( PolygonDecomposerTest, RefusesBadInput )
{
	CPolygonDecomposer decomposer;
	const Twk::CRect work( 0, 0, 100, 100 );
	Quadrangles result;
	const Points line{ CPoint( 10, 10 ), CPoint( 60, 10 ), CPoint( 90, 10 ) };
	EXPECT_INTERNAL_ERROR( decomposer.Decompose( {}, Rect( 0, 0, 5, 5 ).Ptr(), work, result ) );
	EXPECT_INTERNAL_ERROR( decomposer.Decompose( line, nullptr, work, result ) );
	EXPECT_TRUE( result.empty() );
	// An outline of no area: no candidate, the fallback.
	EXPECT_FALSE( decomposer.Decompose( line, Rect( 0, 0, 5, 5 ).Ptr(), work, result ) );
	EXPECT_EQ( result.size(), 1u );
}
