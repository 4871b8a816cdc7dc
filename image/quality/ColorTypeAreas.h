// The connected areas that the colour-type detector's two tests count:
// 8-connected areas of black runs with flags and a mean weight, built with
// one run record per run so that the colour test can sum its weight image
// over each area.
#pragma once

#include "image/toolkit/ConnectedAreas.h"

#include <cstdint>

namespace Image {

class CConnectedAreaForColorTypeDetector : public CConnectedArea {
public:
	enum TFlags : uint32_t {
		F_Small = 1,  // narrower and lower than 5 pixels
		F_Thin = 2,   // a line, not counted
		F_Counted = 4 // counted by a test
	};
	uint32_t Flags = 0;
	// The weight image's mean over the area (colour test only).
	double MeanWeight = 0.0;
	// The weight image's sum over the area, while it is accumulated.
	int64_t WeightSum = 0;

	bool IsSmall() const { return ( Flags & F_Small ) != 0; }
};

// The areas of the black-white image as the children of root (it must be
// empty) and the run records of all its lines, each pointing at its area;
// every area with right - left < 5 and bottom - top < 5 gets the small flag,
// every other has it cleared. Internal error for a non-black-white image.
void BuildAreas( IImage* image, Twk::CArray<CConnectedAreaRun>& runs, CConnectedAreasRoot& root );

// The areas of root in list order.
template<class TVisit>
void ForEachColorTypeArea( CConnectedAreasRoot& root, TVisit&& visit )
{
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		visit( static_cast<CConnectedAreaForColorTypeDetector&>( *area ) );
	}
}

} // namespace Image
