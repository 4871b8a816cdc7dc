// The record of one quadrangle candidate of the fast crop's quadrangle
// finder: its four side lines, the integer quadrangle they bound, the shape
// and edge features, the corner patches and scores and the two classifier
// scores. The generator sets the lines, the feature calculators, the corner
// scorer and the finder fill the rest; the fast crop reads Quadrangle and
// SecondLevelScore.
#pragma once

#include "image/fastcrop/LineHypothesesFinder.h"
#include "image/toolkit/Quadrangle.h"

#include <array>

namespace Image::FastCrop {

// Side lines are numbered 0 left, 1 top, 2 right, 3 bottom; vertex i lies on
// side lines i and (i + 1) mod 4 (top-left, top-right, bottom-right,
// bottom-left); side i runs from vertex i to vertex (i + 1) mod 4 (top,
// right, bottom, left), so side line i lies on side (i + 3) mod 4. A new
// record has null lines, four (0, 0) vertices, every number 0 and no patches;
// a copy shares the quadrangle's body until either is written and holds its
// own reference to each patch.
struct CQuadrangleHypothesis {
	// Into the caller's side-line lists, which outlive the record; not owned.
	std::array<const CLineHypothesis*, 4> Lines{};
	CIntQuadrangle Quadrangle;
	// In side-line order.
	std::array<double, 4> LineScores{};
	// Radians: the turning angle from side i to side (i + 1) mod 4.
	std::array<double, 4> CornerAngles{};
	// Pixels, in side order.
	std::array<double, 4> SideLengths{};
	double Area = 0;
	double OppositeSidesRatio02 = 0;
	double OppositeSidesRatio13 = 0;
	double AspectRatio = 0;
	// Radians.
	double MidlineAngle02 = 0;
	double MidlineAngle13 = 0;
	// In side-line order.
	std::array<float, 4> SideEdgeBalance{};
	std::array<float, 4> TrailingEdgeBalance{};
	double FirstLevelScore = 0;
	// In vertex order; null for a corner that has no patch.
	std::array<Twk::CPtr<IImage>, 4> CornerPatches;
	std::array<float, 4> CornerScores{};
	double SecondLevelScore = 0;
};

} // namespace Image::FastCrop
