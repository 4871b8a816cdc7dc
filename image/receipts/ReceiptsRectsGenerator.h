// The receipt rectangles generator: candidate quadrangles of an outline
// polygon between pairs of long, nearly antiparallel edges (the two long
// sides of a receipt strip) at a plausible distance, closed by cross lines
// perpendicular to their mean direction. A quadrangle almost inside the
// outline has its cross lines pushed outward along the outline as far as
// the receipt mask allows; near duplicates are dropped.
#pragma once

#include "image/receipts/ReceiptQuadrangle.h"
#include "image/regions/RegionImpl.h"

#include "core/drennix/geometry/TwoDimensionalGeometry.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <cstdint>

namespace Image {

class CReceiptsRectsGenerator {
public:
	using CLine2D = Drennix::TwoDimensionalGeometry::CLine2D;

	// Degrees by which two side edges may miss opposite directions, before
	// the pixel allowance.
	double AngleTolerance = 3.0;
	// Share of a quadrangle that may lie outside the outline.
	double OutsideFraction = 0.02;
	// The mean distance of two side edges lies strictly between these.
	int32_t MinSideDistance = 50;
	int32_t MaxSideDistance = 1000;
	Twk::CRect WorkRect;
	Twk::CArray<Twk::CPoint> Outline;
	int32_t PointCount = 0;
	Twk::CPtr<IRegion> OutlineRegion;
	Twk::CPtr<IRegion> Mask;

	// Appends the candidates. Internal errors: a null region, an empty outline.
	void Generate( const Twk::CArray<Twk::CPoint>& outline, IRegion* outlineRegion, IRegion* mask, const Twk::CRect& workRect,
		Twk::CArray<CReceiptQuadrangle>& result );

	// Edges i and j (from point k to point k + 1) as the two sides of a strip.
	bool IsSidePair( int i, int j ) const;
	// The side lines A and B of edges i and j and the cross lines C and D
	// over their outer ends.
	void GetFrameLines( int i, int j, CLine2D& a, CLine2D& b, CLine2D& c, CLine2D& d ) const;
	// Corners A∩D, D∩B, B∩C, C∩A; all four lines normalised (internal error).
	static CReceiptQuadrangle MakeQuadrangle( const CLine2D& a, const CLine2D& b, const CLine2D& c, const CLine2D& d );
	// The share of the filled quadrangle inside WorkRect and outside region.
	double GetOutsideShare( const CReceiptQuadrangle& quadrangle, const IRegion* region ) const;
	void AddPairCandidates( int i, int j, Twk::CArray<CReceiptQuadrangle>& list ) const;
	// Whether the central 80 % between C and D lies inside the outline.
	bool CentralPartFits( const CLine2D& a, const CLine2D& b, const CLine2D& c, const CLine2D& d ) const;
	// X pushed outward (side s) through the outline points and edge
	// crossings from point k1 + 1 on, while the band spills at most limit
	// pixels outside the mask, or else the outline region.
	CLine2D ExtendCrossLine( const CLine2D& a, const CLine2D& b, const CLine2D& x, int side, int from, int to, int64_t limit ) const;
	// Later candidates of IoU above 0.97 with an earlier one go.
	void RemoveDuplicates( Twk::CArray<CReceiptQuadrangle>& list ) const;

	// The quadrangle filled as a polygon.
	static Twk::CPtr<IRegion> Fill( const CReceiptQuadrangle& quadrangle );

private:
	const Twk::CPoint& point( int index ) const { return Outline[static_cast<size_t>( index % PointCount )]; }
	int64_t bandOutside( const CLine2D& a, const CLine2D& b, const CLine2D& y, const CLine2D& x, const IRegion* region ) const;
};

} // namespace Image
