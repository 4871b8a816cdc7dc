// A receipt quadrangle: four integer corners in order around it, as the
// polygon decomposer, the rectangles generator and the multiple-receipts
// finder exchange them.
#pragma once

#include "framework/Geometry.h"

#include <array>

namespace Image {

struct CReceiptQuadrangle {
	std::array<Twk::CPoint, 4> Corners;
	friend bool operator==( const CReceiptQuadrangle&, const CReceiptQuadrangle& ) = default;
};

} // namespace Image
