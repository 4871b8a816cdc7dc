// The smallest colority that holds an image (or its part inside a region)
// without loss: black-white when every pixel is pure black or white, gray
// when every pixel is gray, colour otherwise; and the image made in that
// colority. A work object of one caller on one image.
#pragma once

#include "image/module/Image.h"

namespace Image {

class IRegion;

class CImageColorityAdjuster {
public:
	// image: not null.
	explicit CImageColorityAdjuster( IImage* image );

	// The colority of the whole image; a gray or colour image that proves
	// black-white keeps its black-white copy as the adjusted image.
	TImageColorType GetImageColority();
	// Null, or a rectangle of the whole image: GetImageColority. Otherwise
	// the region (inside the image, internal error otherwise) is scanned row
	// by row and nothing is kept.
	TImageColorType GetColorityInRegion( const IRegion* region );
	// Makes the adjusted image: the black-white copy, the image itself in its
	// own colority, or a lazy gray image (255 - red) of a gray-valued colour
	// image.
	void GetAdjustedImage();
	// The adjusted image made; internal error before.
	const Twk::CPtr<IImage>& AdjustedImage() const;

private:
	const Twk::CPtr<IImage> image;
	Twk::CPtr<IImage> adjusted;
	int width = 0;
	int height = 0;

	// Each writes the black-white copy while it tests; answers the colority.
	TImageColorType copyGrayToBlackWhite( IRLEImageWriter& writer );
	TImageColorType copyRGBToBlackWhite( IRLEImageWriter& writer );
	TImageColorType grayColorityInRegion( const IRegion& region );
	TImageColorType rgbColorityInRegion( const IRegion& region );
};

} // namespace Image
