// The vanishing point of nearly parallel page lines, "Image.VPFinder": the
// axes of found document quadrangles and free line segments become points of
// a reference plane (their crossings with two opposite edges of the
// rectangle), a line fitted through them by random sampling describes their
// pencil, and two members of the pencil meet at the vanishing point. One
// call looks for the point of the near-vertical lines (above or below the
// page) or of the near-horizontal ones (left or right of it).
#pragma once

#include "image/crop/RansacLineApproximator.h"

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Polygon.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

// Kinds of a vanishing point result.
enum TVanishingPointKind : int32_t {
	VPK_Both = 0,        // outside the rectangle, from quadrangles and segments
	VPK_None = 1,        // none: too little input, or the point lies inside
	VPK_OneInput = 2,    // outside the rectangle, from one of the two inputs
	VPK_Parallel = 3,    // parallel lines, not tilted
	VPK_ParallelTilted = 4 // near-horizontal case: parallel and tilted
};

struct CVPFinderResult {
	int32_t Kind = VPK_None;
	// The point for kinds 0 and 2; for kind 4 the right edge and the height
	// at which the parallel through the bottom-left corner meets it.
	double X = 0;
	double Y = 0;
	double Score = 0;
};

class IVPFinder : public virtual Twk::IObject {
public:
	// vertical: the point of the near-vertical lines, else of the
	// near-horizontal ones.
	virtual CVPFinderResult FindVanishingPoint( CVPFinderResult& result, const Twk::CArray<Drennix::Geometry::CFSegment>& segments,
		const Twk::CArray<Drennix::Geometry::CFPolygon>& quadrangles, const Twk::CRect& rect, bool vertical ) = 0;
};

class CVPFinder : public IVPFinder {
public:
	// The rectangle of the last call.
	Twk::CRect ImageRect;

	CVPFinderResult FindVanishingPoint( CVPFinderResult& result, const Twk::CArray<Drennix::Geometry::CFSegment>& segments,
		const Twk::CArray<Drennix::Geometry::CFPolygon>& quadrangles, const Twk::CRect& rect, bool vertical ) override;

	// Codes of FitReferenceLine.
	enum TFitCode {
		FC_Fitted = 0,
		FC_Nothing = 1, // no line: too few points, or no candidate scored
		FC_TwoPoints = 2
	};

	// The steps, public for tests.
	// The line through the reference points of the counting quadrangles
	// (their side-0/side-2 axis when vertical, else side 1/side 3) and
	// segments, its score and a TFitCode.
	int FitReferenceLine( const Twk::CArray<Drennix::Geometry::CFSegment>& segments, const Twk::CArray<Drennix::Geometry::CFPolygon>& quadrangles,
		bool vertical, Drennix::Geometry::CFloatLine& line, double& score ) const;
	// The reference points of the lines in ImageRect.
	void BuildReferencePoints( const Twk::CArray<CWeightedLine>& lines, bool vertical, Twk::CArray<CRansacPoint>& points ) const;
	// The crossing of two members of the reference line's pencil; false for
	// parallel members (then the point is (0, 0)). Internal error for b = 0.
	bool GetVanishingPoint( const Drennix::Geometry::CFloatLine& line, bool vertical, Drennix::Geometry::CFPoint& point ) const;
	// The result for a fitted line; bothInputs: quadrangles and segments were given.
	CVPFinderResult MakeResult( const Drennix::Geometry::CFloatLine& line, double score, bool vertical, bool bothInputs ) const;

	static constexpr uint64_t RandomState = 42;
	// Reference-plane slopes of parallel members.
	static constexpr double MinParallelSlope = 0.97;
	static constexpr double MaxParallelSlope = 1.03;
};

} // namespace Image
