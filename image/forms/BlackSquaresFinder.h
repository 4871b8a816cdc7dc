// "Image.BlackSquaresFinder": the solid black squares (registration marks)
// of a black-white page, as the black-square skew finder finds them, in the
// order of their vertical centres. Created by the host by name.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class IBlackSquaresFinder : public virtual Twk::IObject {
public:
	// squares is emptied, then gets each square's rectangle (right and bottom
	// exclusive) by ascending (top + bottom) / 2, equal centres in the
	// order found. Internal errors of the search: no image, one that is not
	// black-white, unequal resolutions.
	virtual void FindBlackSquares( IImage* image, Twk::CArray<Twk::CRect>& squares ) = 0;
};

class CBlackSquaresFinder : public IBlackSquaresFinder {
public:
	void FindBlackSquares( IImage* image, Twk::CArray<Twk::CRect>& squares ) override;
};

} // namespace Image
