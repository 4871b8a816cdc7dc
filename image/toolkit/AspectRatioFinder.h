// Width-to-height ratio of the real rectangle behind a perspective quadrangle,
// with a plausible range around it: from the pinhole camera model when a focal
// length is known, otherwise from side lengths and the shift of the diagonals'
// crossing. The crop pipelines judge quadrangle hypotheses by it.
#pragma once

#include "image/toolkit/Quadrangle.h"

namespace Image {

class CAspectRatioFinder {
public:
	// Focal length: unknown, use the default.
	static constexpr double UnknownFocalLength = -1;
	// Focal length: estimate without one.
	static constexpr double NoFocalLength = 0;

	struct CParams {
		// Corners in the corner convention, pixels.
		CIntQuadrangle Quadrangle;
		int ImageWidth = 0;
		int ImageHeight = 0;
		// Millimetres of the 35 mm equivalent (36 x 24 mm frame); -1 or 0 as above.
		double FocalLength = NoFocalLength;
	};

	struct CResult {
		double Ratio = 0;   // top side over left side of the real rectangle
		double Minimum = 0;
		double Maximum = 0;
	};

	// Internal error for a focal length that is negative but not -1, and for a
	// degenerate quadrangle in the estimate without focal length.
	static void FindAspectRatio( CResult& result, const CParams& params );

private:
	const CParams params;

	explicit CAspectRatioFinder( const CParams& params ) : params( params ) {}
	double PerspectiveRatio( double focalLength ) const;
	double EstimatedRatio() const;
	double EstimateSpread() const;
};

} // namespace Image
