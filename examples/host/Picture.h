// The side-by-side picture of the host's main road: the page as opened on the
// left, the result on the right, both reduced to at most MaxPictureHeight
// rows, with the found text direction or a page's quadrangle drawn over the
// left one; and a photo alone with numbered outlines.
#pragma once

#include "image/module/Image.h"

#include "framework/Geometry.h"

#include <array>
#include <optional>
#include <vector>

namespace Image {
class IImageServices;
class IImageTransformationServices;
}

namespace ImageHost {

constexpr int MaxPictureHeight = 1600;
// Pixels between the two halves.
constexpr int PictureGap = 24;

// Corners in pixels of the page: top-left, top-right, bottom-right, bottom-left.
using QuadrangleCorners = std::array<Twk::CPoint, 4>;

// An RGB picture. page and result may differ in size and kind; angle (degrees,
// positive for lines that descend to the right), when given, is drawn as
// lines across the page, and the quadrangle as its four sides.
Twk::CPtr<Image::IImage> MakeSideBySidePicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, Image::IImage& result, std::optional<double> angle,
	const std::optional<QuadrangleCorners>& quadrangle = std::nullopt );

// An RGB picture of the page reduced to at most MaxPictureHeight rows, each
// outline (points in pixels of the page, the last joined to the first) drawn
// and numbered from 1 at the mean of its points.
Twk::CPtr<Image::IImage> MakeOutlinedPicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, const std::vector<std::vector<Twk::CPoint>>& outlines );

} // namespace ImageHost
