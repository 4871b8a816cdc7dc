// Inpainting's mask preparation: before the fill, the filled areas of a mask
// are widened by a margin (modes 0 and 1) or re-shaped from the image's own
// content (mode 2), so that the fill takes its values from pixels farther
// from the objects being removed. Black pixels of a mask are kept (sources of
// the fill), white ones are filled. Inpaint uses it.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IImage;
class IImageServices;
class IRegion;

// The prepared black-white mask of the image's size:
// - mode 0: the kept areas contracted by 3 along columns, then rows;
// - mode 2: the filled areas re-shaped by the image's dark and light pixels,
//   then grown along its strong edges;
// - any other mode (1): C u (M - E), where C is M contracted by 1 and E is C
//   expanded by 8, both along columns, then rows: thin kept structures far
//   from the kept mass survive.
Twk::CPtr<IImage> PrepareInpaintingMask( IImageServices* services, IImage* image, IImage* mask, int mode );

// A new black-white image whose black runs are shortened by the amount at
// both ends ("Image.RLEStrokesContractionTransformer" along rows).
Twk::CPtr<IImage> ContractRLEStrokes( IImage* image, int amount );

// The mask with each filled area replaced by the binarized image's dark
// pixels around it when the area is mostly dark, by the light pixels
// around it when it is mostly light, within a third of the mean area height.
// The mask itself when nothing is filled, when more than 5000 areas are, or
// when the new kept region would not split into as many areas.
Twk::CPtr<IImage> ReshapeMaskByBinarization( IImage* image, IImage* mask );

// The kept region after the filled areas have grown in rings of 3 pixels
// while the gradient on the ring stays at least 2 above its level in a band
// inside the kept area. An empty region when nothing is filled.
Twk::CPtr<IRegion> GrowFilledAreasAlongGradient( IImage* gradient, const IRegion* kept );

// The largest half height of the bounding rectangles of some of the filled
// region's connected areas: the first max(n / 10, 10) of more than 10,
// else 10 drawn at random with replacement (the same draws at every call).
int EstimateFilledAreaHalfHeight( const IRegion* filled );

// The kept pixels between depth k and depth k + 3 from the kept region's
// border, away from the rectangle's border by k + 3.
Twk::CPtr<IRegion> CreateKeptBand( const Twk::CRect& rect, const IRegion* kept, int k );

// The mean of every second pixel of the region's runs on the even rows of
// the gray image, 0 for an empty sample.
int CalculateMeanOverRegion( IImage* grayImage, const IRegion* region );

} // namespace Image
