// The polygon decomposer, "Image.PolygonDecomposerClass": splits the outline
// of a receipt-mask area that several receipts merged into into receipt
// quadrangles. Candidates between nearly antiparallel outline edges that lie
// almost wholly inside the outline go to a subset search (cover the outline,
// spill and overlap little); an accepted subset is fitted into the work
// rectangle and grown. Otherwise the outline's bounding rectangle is the
// answer.
#pragma once

#include "image/receipts/ReceiptQuadrangle.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IRegion;

class IPolygonDecomposer : public virtual Twk::IObject {
public:
	// Appends the receipts of the outline (points in order around it) and
	// answers true, or appends the bounding rectangle of the filled outline
	// and answers false. Internal errors: an empty outline, a null mask.
	virtual bool Decompose( const Twk::CArray<Twk::CPoint>& outline, IRegion* mask, const Twk::CRect& workRect,
		Twk::CArray<CReceiptQuadrangle>& result ) = 0;
};

class CPolygonDecomposer : public IPolygonDecomposer {
public:
	CPolygonDecomposer( const CPolygonDecomposer& ) = delete;
	CPolygonDecomposer& operator=( const CPolygonDecomposer& ) = delete;

	// One candidate: its quadrangle, the quadrangle filled and clipped to
	// the work rectangle, its pixels inside and outside the outline, and
	// inside / ( outline area + outside ).
	struct CReceiptCandidate {
		CReceiptQuadrangle Corners;
		Twk::CPtr<IRegion> Region;
		int32_t InsideArea = 0;
		int32_t OutsideArea = 0;
		double Coverage = 0;
	};

	// Held for the caller; no step reads them.
	double HeldValues[3] = { 5.0, 0.05, 0.5 };
	double OverlapWeight = 0.5;
	double UncoveredWeight = 2.0;
	double OutsideWeight = 2.0;
	double GrowDistance = 2.0;

	CPolygonDecomposer();
	~CPolygonDecomposer() override;

	bool Decompose( const Twk::CArray<Twk::CPoint>& outline, IRegion* mask, const Twk::CRect& workRect,
		Twk::CArray<CReceiptQuadrangle>& result ) override;

	// A quadrangle with two consecutive corners outside the rectangle becomes
	// the bounding box of its part inside, in the frame of its first side.
	static CReceiptQuadrangle FitQuadrangleToRect( const CReceiptQuadrangle& quadrangle, const Twk::CRect& rect );
	// Every side moved by distance along its normal (outward for corners
	// clockwise on the display); unchanged with two equal consecutive corners.
	static CReceiptQuadrangle GrowQuadrangle( const CReceiptQuadrangle& quadrangle, double distance );

	// The records of the last call, after the filter; not while a call runs.
	const Twk::CArray<CReceiptCandidate>& GetCandidates() const { return candidates; }

private:
	Twk::CArray<Twk::CPoint> outlinePoints;
	Twk::CPtr<IRegion> outlineRegion;
	Twk::CPtr<IRegion> mask;
	int32_t pointCount = 0;
	Twk::CRect workRect;
	Twk::CArray<CReceiptCandidate> candidates;
	// One call at a time: the call's state lives in the members.
	Twk::CCriticalSection callSection;
};

} // namespace Image
