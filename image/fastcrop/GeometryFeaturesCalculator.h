// The fast crop's quadrangle candidates turned from four side lines into
// integer quadrangles with their shape features (corner angles, side
// lengths, area, opposite-side ratios, aspect ratio and two midline angles),
// and the candidates kept that are valid and inside the model's geometric
// limits, with their line scores and edge features.
#pragma once

#include "image/fastcrop/QuadrangleHypothesis.h"

namespace Image::FastCrop {

// Keeps, in order, the candidates with a valid quadrangle whose features lie
// within the six inclusive (minimum, maximum) pairs of limits: area; every
// side length; every corner angle; aspect ratio; both opposite-side ratios;
// both midline angles. Survivors get every feature, LineScores and the edge
// features for the edge image's rectangle.
void CalculateGeometryFeaturesAndLimits( const std::array<double, 12>& limits, IImage* edgeImage, Twk::CArray<CQuadrangleHypothesis>& candidates );

class CGeometryFeaturesCalculator {
public:
	// Vertex i at the crossing of side lines i and (i + 1) mod 4, rounded;
	// false, the candidate untouched, when two neighbouring lines are
	// parallel, a vertex lies outside (-w, -h, 2w, 2h) (left and top
	// included) or the quadrangle is not convex; else Quadrangle and the shape
	// features for the image's rectangle. Internal error for a missing line.
	static bool Calculate( IImage* image, CQuadrangleHypothesis& candidate );
	// The shape features of a valid Quadrangle; the rectangle's size is the
	// image's for the aspect ratio.
	static void CalculateFeatures( const Twk::CRect& rect, CQuadrangleHypothesis& candidate );
};

// |angle (d (L0), d (M)) + angle (d (L2), -d (M))| for the sides L0 = P0 -> P1
// and L2 = P2 -> P3, M from the diagonals' crossing to the crossing of the
// two sides' lines (0 for parallel sides); the same for L1 = P1 -> P2 and
// L3 = P3 -> P0. Internal error for parallel diagonals.
void CalculateMidlineAngles( const CIntQuadrangle& quadrangle, double& angle02, double& angle13 );

} // namespace Image::FastCrop
