// The book page crop, "Image.BookCrop": the rectangle of one page of an open
// book whose spine lies at one side of the image. The page is reduced to a
// smoothed 500 x 500 brightness picture; the rows nearest the top and the
// bottom and the column nearest the page's outer side that are brightest win,
// and the spine side is the image's border.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;

class IBookPageCrop : public virtual Twk::IObject {
public:
	// The page's rectangle in the image; leftPage: the page's outer edge is
	// at the image's left (the spine at the right). A null image is an
	// internal error.
	virtual Twk::CRect FindPageRect( IImage* image, bool leftPage ) = 0;
};

class CBookPageCrop : public IBookPageCrop {
public:
	// The working picture's side and the margin added to the edges found.
	static constexpr int WorkingSide = 500;
	static constexpr int EdgeMargin = 5;

	Twk::CRect FindPageRect( IImage* image, bool leftPage ) override;

	// The steps, public for tests.
	// The gray morphology's side for an image of the size.
	static int MorphologySide( const Twk::CSize& size );
	// The page's rectangle in the 500 x 500 gray working picture (internal
	// error for another size), before the mapping into the image.
	static Twk::CRect FindWorkingRect( IImage* working, bool leftPage );
};

} // namespace Image
