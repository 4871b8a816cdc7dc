// The edge evidence of a fast-crop candidate along each side line: the mean
// edge balance over the stretch of the line that the quadrangle's side
// covers, and over the rest of the line beyond the side's far end.
#pragma once

#include "image/fastcrop/QuadrangleHypothesis.h"

namespace Image::FastCrop {

class CWeightFeaturesCalculator {
public:
	// For side line i, with lo and hi its two vertices' rows (left and right
	// lines) or columns (top and bottom lines) held to the rectangle's range
	// [s, e] (both 0 when lo >= hi) and B its EdgeBalance, in single
	// precision: SideEdgeBalance[i] = (B[hi] - B[lo]) / (hi - lo + 1) and
	// TrailingEdgeBalance[i] = (B[e] - B[hi]) / (e - hi + 1). Internal errors:
	// a missing line, an index outside s to e or outside EdgeBalance.
	static void Calculate( CQuadrangleHypothesis& candidate, const Twk::CRect& rect );
};

} // namespace Image::FastCrop
