// The crop engine's candidate side curves: one list per side, shared by a
// classic search with its estimator. Sides go 0 left, 1 top, 2 right, 3 bottom.
#pragma once

#include "image/lines/ImageCurve.h"

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

// Its record: version 0, then per side a 32-bit count and the curves as
// object records (empty entries kept).
class CSidesHypotheses : public virtual Twk::IObject {
public:
	static constexpr int SideCount = 4;

	Twk::CArray<Twk::CPtr<IImageCurve>> Sides[SideCount];

	void Serialize( Twk::CArchive& archive ) override;
};

} // namespace Image
