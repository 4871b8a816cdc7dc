/*
 * Proposes quadrangles that may each frame one receipt, starting from the outline polygon. Two
 * outline edges that run in nearly opposite directions at a suitable distance become the sides a
 * and b, and two lines across them, c and d, close the frame. A frame that lies almost wholly
 * within the outline has c and d pushed outwards as far as the mask or the outline permits;
 * another is kept unchanged if its middle part fits. Generate first stores the outline, the
 * regions and the work rectangle in members that the later steps read, and finally drops
 * near-duplicates.
 */
#include "image/receipts/ReceiptsRectsGenerator.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace Image {

namespace {

using namespace Drennix::TwoDimensionalGeometry;

constexpr double DegreesPerRadian = 180 / std::numbers::pi;
constexpr double DuplicateOverlap = 0.97;
constexpr double CentralShift = 0.1;

// How far one pixel turns an edge of this extent, in degrees.
double PixelAngle( int64_t x, int64_t y )
{
	const double w = static_cast<double>( x < 0 ? -x : x );
	const double h = static_cast<double>( y < 0 ? -y : y );
	// A zero-length edge has no direction, and the division below would be 0 / 0.
	if( w == 0 && h == 0 ) {
		return 0;
	}
	// Dividing by the larger extent keeps the ratio within 1. A horizontal edge of 100 pixels
	// gives atan( 1 / 100 ), about 0.57 degrees, and one of 10 pixels about 5.7.
	if( w > h ) {
		return std::fabs( std::atan( h / w ) - std::atan( ( h - 1 ) / w ) ) * DegreesPerRadian;
	}
	return std::fabs( std::atan( w / h ) - std::atan( ( w - 1 ) / h ) ) * DegreesPerRadian;
}

CFPoint Point( const Twk::CPoint& p )
{
	return CFPoint( p );
}

// The line with the normal of x through p.
CLine2D Parallel( const CLine2D& x, const CFPoint& p )
{
	return CLine2D::CreateByNormal( x.A(), x.B(), p );
}

Twk::CPoint Corner( const CLine2D& first, const CLine2D& second )
{
	const CFPoint p = ToPoint( GetIntersection( first, second ) );
	return Twk::CPoint( Drennix::Geometry::RoundToInt( p.x ), Drennix::Geometry::RoundToInt( p.y ) );
}

} // namespace

// Appends to result and leaves what it already holds; duplicates are looked for among the new
// quadrangles only.
void CReceiptsRectsGenerator::Generate( const Twk::CArray<Twk::CPoint>& outline, IRegion* outlineRegion, IRegion* mask, const Twk::CRect& workRect,
	Twk::CArray<CReceiptQuadrangle>& result )
{
	TWK_ASSERT( outlineRegion != nullptr && mask != nullptr && !outline.empty() );
	TWK_ASSERT( outline.size() <= static_cast<size_t>( INT32_MAX ) );
	Outline = outline;
	PointCount = static_cast<int32_t>( outline.size() );
	OutlineRegion = outlineRegion;
	Mask = mask;
	WorkRect = workRect;
	// Both bounds are exclusive, so sides exactly 50 apart are refused.
	MinSideDistance = 50;
	MaxSideDistance = 1000;

	Twk::CArray<std::pair<int, int>> pairs;
	for( int i = 0; i < PointCount; i++ ) {
		for( int j = i + 1; j < PointCount; j++ ) {
			if( IsSidePair( i, j ) ) {
				pairs.emplace_back( i, j );
			}
		}
	}
	Twk::CArray<CReceiptQuadrangle> list;
	for( const auto& [i, j] : pairs ) {
		AddPairCandidates( i, j, list );
	}
	RemoveDuplicates( list );
	result.insert( result.end(), list.begin(), list.end() );
}

bool CReceiptsRectsGenerator::IsSidePair( int i, int j ) const
{
	TWK_ASSERT( i >= 0 && i < PointCount && j >= 0 && j < PointCount );
	const Twk::CPoint& pi = point( i );
	const Twk::CPoint& pi1 = point( i + 1 );
	const Twk::CPoint& pj = point( j );
	const Twk::CPoint& pj1 = point( j + 1 );
	// 64-bit differences and products: the outline is any array of points.
	const int64_t ax = int64_t{ pi1.x } - pi.x;
	const int64_t ay = int64_t{ pi1.y } - pi.y;
	const int64_t bx = int64_t{ pj1.x } - pj.x;
	const int64_t by = int64_t{ pj1.y } - pj.y;
	// Opposite sides of one outline are walked in opposite directions, hence the test against 180:
	// edges ( 100, 0 ) and ( -100, 0 ) give acos( -1 ). A zero-length edge keeps 0 and so does not
	// qualify.
	double angle = 0;
	if( ( ax != 0 || ay != 0 ) && ( bx != 0 || by != 0 ) ) {
		const double dot = static_cast<double>( ax ) * static_cast<double>( bx ) + static_cast<double>( ay ) * static_cast<double>( by );
		const double lengths = std::hypot( double( ax ), double( ay ) ) * std::hypot( double( bx ), double( by ) );
		// Rounding can carry the quotient just past 1 or -1, where acos returns NaN.
		angle = std::acos( std::clamp( dot / lengths, -1.0, 1.0 ) ) * DegreesPerRadian;
		const double cross = static_cast<double>( by ) * static_cast<double>( ax ) - static_cast<double>( ay ) * static_cast<double>( bx );
		if( cross < 0 ) {
			angle = 360 - angle;
		}
	}
	// Short edges have less certain directions and get more room: two horizontal edges of 100
	// pixels add about 1.15 degrees to AngleTolerance.
	const double tolerance = PixelAngle( -ax, -ay ) + PixelAngle( -bx, -by ) + AngleTolerance;
	if( std::fabs( angle - 180 ) > tolerance ) {
		return false;
	}
	const CLine2D li( Point( pi ), Point( pi1 ) );
	const CLine2D lj( Point( pj ), Point( pj1 ) );
	// Averages the distance of each edge's ends from the other edge's line, so slightly converging
	// sides are judged by their mean gap, whichever edge comes first.
	const double distance = ( std::fabs( GetSignedDistance( pj1, li ) ) + std::fabs( GetSignedDistance( pj, li ) ) +
								std::fabs( GetSignedDistance( pi, lj ) ) + std::fabs( GetSignedDistance( pi1, lj ) ) ) /
		4;
	return MinSideDistance < distance && distance < MaxSideDistance;
}

void CReceiptsRectsGenerator::GetFrameLines( int i, int j, CLine2D& a, CLine2D& b, CLine2D& c, CLine2D& d ) const
{
	const Twk::CPoint& pi = point( i );
	const Twk::CPoint& pi1 = point( i + 1 );
	const Twk::CPoint& pj = point( j );
	const Twk::CPoint& pj1 = point( j + 1 );
	a = CLine2D( Point( pi ), Point( pi1 ) );
	b = CLine2D( Point( pj ), Point( pj1 ) );
	CLine2D fixedA = a;
	CLine2D fixedB = b;
	fixedA.Normalize( true );
	fixedB.Normalize( true );
	const CLine2D bisector = GetBisector( fixedA, fixedB );
	// Taking the bisector's normal as the direction makes the line perpendicular to the bisector.
	const auto cross = [&bisector]( const Twk::CPoint& p ) { return CLine2D::CreateByDirection( bisector.A(), bisector.B(), Point( p ) ); };
	// Each cross line goes through the outermost of two edge ends. With pi, pi1, pj and pj1 at 0,
	// 100, 120 and 10 along the bisector, d starts at 100, finds pj and pi on opposite sides and
	// moves to 120; c stays at 0.
	d = cross( pi1 );
	if( GetSignedDistance( pj, d ) * GetSignedDistance( pi, d ) < 0 ) {
		d = cross( pj );
	}
	c = cross( pi );
	if( GetSignedDistance( pj1, c ) * GetSignedDistance( pi1, c ) < 0 ) {
		c = cross( pj1 );
	}
	c.Normalize();
	d.Normalize();
}

// Consecutive corners share a line, so the polygon runs around the frame; another order could make
// it cross itself.
CReceiptQuadrangle CReceiptsRectsGenerator::MakeQuadrangle( const CLine2D& a, const CLine2D& b, const CLine2D& c, const CLine2D& d )
{
	TWK_ASSERT( a.IsNormalized() && b.IsNormalized() && c.IsNormalized() && d.IsNormalized() );
	return CReceiptQuadrangle{ { Corner( a, d ), Corner( d, b ), Corner( b, c ), Corner( c, a ) } };
}

Twk::CPtr<IRegion> CReceiptsRectsGenerator::Fill( const CReceiptQuadrangle& quadrangle )
{
	const Twk::CPtr<IRegion> region = new CRegionImpl;
	region->AssignPolygon( quadrangle.Corners.data(), 4 );
	return region;
}

// The divisor is the whole frame, but parts beyond the work rectangle do not count as outside: of
// 1000 pixels, with 200 beyond it and 80 of the rest not in the region, the share is 0.08.
double CReceiptsRectsGenerator::GetOutsideShare( const CReceiptQuadrangle& quadrangle, const IRegion* region ) const
{
	const Twk::CPtr<IRegion> filled = Fill( quadrangle );
	const int area = filled->GetArea();
	if( area == 0 ) {
		return 0;
	}
	filled->Intersect( WorkRect );
	filled->Subtract( region );
	return static_cast<double>( filled->GetArea() ) / area;
}

void CReceiptsRectsGenerator::AddPairCandidates( int i, int j, Twk::CArray<CReceiptQuadrangle>& list ) const
{
	TWK_ASSERT( j > i );
	CLine2D a;
	CLine2D b;
	CLine2D c;
	CLine2D d;
	GetFrameLines( i, j, a, b, c, d );
	const CReceiptQuadrangle quadrangle = MakeQuadrangle( a, b, c, d );
	if( GetOutsideShare( quadrangle, OutlineRegion.Ptr() ) <= OutsideFraction ) {
		const double area = Fill( quadrangle )->GetArea();
		// The allowance for each extension is in pixels and comes from the frame before it is
		// extended.
		const auto limit = static_cast<int64_t>( std::llround( area * OutsideFraction ) );
		// Point j lies at the far end of the frame from c, so the outward side of c has the
		// opposite sign. For d, point i plays this part.
		const int sideC = GetSignedDistance( point( j ), c ) > 0 ? -1 : 1;
		const CLine2D extendedC = ExtendCrossLine( a, b, c, sideC, j, i, limit );
		const int sideD = GetSignedDistance( point( i ), d ) > 0 ? -1 : 1;
		const CLine2D extendedD = ExtendCrossLine( a, b, d, sideD, i, j, limit );
		list.push_back( MakeQuadrangle( a, b, extendedC, extendedD ) );
	} else if( CentralPartFits( a, b, c, d ) ) {
		list.push_back( quadrangle );
	}
}

// Moves c and d towards each other by a tenth of their distance along a: lines at 0 and 200 are
// tested at 20 and 180. Ragged ends therefore do not reject a frame whose middle fits.
bool CReceiptsRectsGenerator::CentralPartFits( const CLine2D& a, const CLine2D& b, const CLine2D& c, const CLine2D& d ) const
{
	const CFPoint x1 = ToPoint( GetIntersection( a, c ) );
	const CFPoint x2 = ToPoint( GetIntersection( a, d ) );
	const CMotion2D motion( 0, 1, CFPoint( CentralShift * ( x2.x - x1.x ), CentralShift * ( x2.y - x1.y ) ) );
	const CReceiptQuadrangle central = MakeQuadrangle( a, b, motion.TransformLine( c ), motion.InverseTransformLine( d ) );
	return GetOutsideShare( central, OutlineRegion.Ptr() ) < OutsideFraction;
}

// Measures what moving the cross line from x to y would add inside the work rectangle but outside
// the region.
int64_t CReceiptsRectsGenerator::bandOutside( const CLine2D& a, const CLine2D& b, const CLine2D& y, const CLine2D& x, const IRegion* region ) const
{
	const Twk::CPtr<IRegion> band = Fill( MakeQuadrangle( a, b, y, x ) );
	if( band->IsEmpty() ) {
		return 0;
	}
	band->Intersect( WorkRect );
	band->Subtract( region );
	return band->GetArea();
}

// Collects places where the cross line could move, from the outline points after from up to to,
// and from the crossings of a and b with the edges between them. It returns the farthest place
// reached before the added band exceeds the limit. The mask is asked first, the outline only if
// the mask accepts no place, and x comes back if neither does.
CReceiptsRectsGenerator::CLine2D CReceiptsRectsGenerator::ExtendCrossLine( const CLine2D& a, const CLine2D& b, const CLine2D& x, int side, int from,
	int to, int64_t limit ) const
{
	struct CPosition {
		CFPoint Point;
		double Distance;
	};
	Twk::CArray<CPosition> positions;
	const int n = PointCount;
	for( int v = ( from + 1 ) % n; v != ( to + 1 ) % n; v = ( v + 1 ) % n ) {
		const double distance = GetSignedDistance( point( v ), x );
		// Multiplying by side makes outward distances positive. Points on x or up to one pixel
		// inwards pass as well, while crossings must be at least one pixel outwards.
		if( side * distance >= -1 ) {
			positions.push_back( { Point( point( v ) ), distance } );
		}
	}
	// Half the sum of width and height, 800 for 1000 by 600. It drops the remote crossings that
	// nearly parallel lines produce.
	const double reach = ( ( double( WorkRect.right ) - WorkRect.left ) + ( double( WorkRect.bottom ) - WorkRect.top ) ) / 2;
	for( const CLine2D* line : { &a, &b } ) {
		for( int e = ( from + 1 ) % n; e != to; e = ( e + 1 ) % n ) {
			const CLine2D edge( Point( point( e ) ), Point( point( e + 1 ) ) );
			const auto crossing = GetIntersection( *line, edge );
			if( IsInfinite( crossing ) ) {
				continue;
			}
			const CFPoint p = ToPoint( crossing );
			if( !std::isfinite( p.x ) || !std::isfinite( p.y ) ) {
				continue;
			}
			const double distance = GetSignedDistance( p, x );
			if( side * distance >= 1 && std::fabs( distance ) < reach ) {
				positions.push_back( { p, distance } );
			}
		}
	}
	// The search below stops at the first place over the limit, so the nearest must come first.
	std::stable_sort( positions.begin(), positions.end(),
		[]( const CPosition& p, const CPosition& q ) { return std::fabs( p.Distance ) < std::fabs( q.Distance ); } );
	for( const IRegion* region : { Mask.Ptr(), OutlineRegion.Ptr() } ) {
		const CPosition* accepted = nullptr;
		for( const CPosition& position : positions ) {
			if( bandOutside( a, b, Parallel( x, position.Point ), x, region ) > limit ) {
				break;
			}
			accepted = &position;
		}
		if( accepted != nullptr ) {
			return Parallel( x, accepted->Point );
		}
	}
	return x;
}

// Compares common area with united area, and the earlier quadrangle survives. A 100 by 98 frame
// within one of 100 by 100 gives 0.98 and is removed; 100 by 96 gives 0.96 and stays.
void CReceiptsRectsGenerator::RemoveDuplicates( Twk::CArray<CReceiptQuadrangle>& list ) const
{
	Twk::CArray<Twk::CPtr<IRegion>> regions;
	Twk::CArray<int> areas;
	for( const CReceiptQuadrangle& quadrangle : list ) {
		Twk::CPtr<IRegion> region = Fill( quadrangle );
		region->Intersect( WorkRect );
		areas.push_back( region->GetArea() );
		regions.push_back( std::move( region ) );
	}
	for( size_t first = 0; first < list.size(); first++ ) {
		// Going backwards, an erase shifts only entries that were already compared with first.
		for( size_t second = list.size() - 1; second > first; second-- ) {
			const int64_t common = regions[first]->GetIntersectionArea( regions[second].Ptr() );
			const int64_t united = int64_t{ areas[first] } + areas[second] - common;
			// Two frames without pixels in the work rectangle have no united area; 0 keeps both
			// and avoids dividing by zero.
			const double overlap = united == 0 ? 0.0 : static_cast<double>( common ) / static_cast<double>( united );
			if( overlap > DuplicateOverlap ) {
				// The three arrays share indices, so they must shrink together.
				list.erase( list.begin() + static_cast<std::ptrdiff_t>( second ) );
				regions.erase( regions.begin() + static_cast<std::ptrdiff_t>( second ) );
				areas.erase( areas.begin() + static_cast<std::ptrdiff_t>( second ) );
			}
		}
	}
}

} // namespace Image
