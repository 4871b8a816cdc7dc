// A straight line fitted to weighted points by random sampling: pairs of
// points drawn by a caller-owned xorshift state propose lines, and the line
// whose inliers (points nearer than the tolerance) carry the largest share of
// the weight wins. The same points and state give the same line, score and
// final state in every run. The vanishing line and vanishing point finders
// fit their reference-plane points with it: the crossings of their lines
// with two opposite edges of the image.
#pragma once

#include "core/drennix/geometry/Line.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <cstdint>

namespace Image {

struct CRansacPoint {
	double X = 0;
	double Y = 0;
	double Weight = 0;
};

struct CRansacLineApproximatorParams {
	// A point is an inlier when its distance to the line is below this.
	double Tolerance = 0;
	// Expected share of inliers, only to choose the iteration count; 0 or
	// less: unknown. Below 1.
	double InlierRatio = 0;
	// Wished probability of one all-inlier pair, strictly between 0 and 1;
	// read only with a positive ratio.
	double Probability = 0;
	// Refuse horizontal, vertical and falling candidates.
	bool PositiveSlopeOnly = false;
};

// The best line, also written to line; score gets the inlier share of its
// weight, or the lowest double when no candidate was scored (the line then is
// (1, 0, 0)). Internal errors: fewer than 2 points, a ratio of 1 or more, a
// probability outside (0, 1) with a positive ratio, a state of 0 (xorshift
// would stay 0) and a total weight not above 0 in a scored iteration.
Drennix::Geometry::CFloatLine ApproximateLineByRansac( uint64_t& state, Drennix::Geometry::CFloatLine& line,
	const Twk::CArray<CRansacPoint>& points, const CRansacLineApproximatorParams& params, double& score );

// Steps, public for tests and reference searches.
// The number of iterations for this many points.
int64_t GetRansacIterationCount( int pointCount, const CRansacLineApproximatorParams& params );
// One xorshift step (13, 7, 17) of the state.
uint64_t AdvanceRansacState( uint64_t state );
// The inlier share of the weight of the line: inlier weight / total weight;
// the total must be above 0 (internal error otherwise).
double ScoreRansacLine( const Drennix::Geometry::CFloatLine& line, const Twk::CArray<CRansacPoint>& points, double tolerance );

// A line with a weight, to become a reference-plane point.
struct CWeightedLine {
	Drennix::Geometry::CFloatLine Line;
	double Weight = 0;
};

// The reference-plane points of the lines of one family, appended: each line
// crossed with the two edges of the rectangle it runs between. Lines of the
// vertical family cross the rows top and bottom - 1 (u and v the crossings'
// x), lines of the horizontal family the columns left and right - 1 (u and v
// their y). A line without two finite crossings gives no point.
void AppendReferencePoints( const Twk::CRect& rect, bool verticalFamily, const Twk::CArray<CWeightedLine>& lines,
	Twk::CArray<CRansacPoint>& points );

} // namespace Image
