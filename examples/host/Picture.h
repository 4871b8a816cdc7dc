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

// A segment between two points in pixels of the page.
struct CMarkedSegment {
	Twk::CPoint From;
	Twk::CPoint To;
};

// An RGB picture. page and result may differ in size and kind; angle (degrees,
// positive for lines that descend to the right), when given, is drawn as
// lines across the page, and the quadrangle as its four sides.
Twk::CPtr<Image::IImage> MakeSideBySidePicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, Image::IImage& result, std::optional<double> angle,
	const std::optional<QuadrangleCorners>& quadrangle = std::nullopt );

// The page alone, reduced as the side-by-side picture's halves are, with the
// quadrangles' sides in the line colour, the segments in the mark colour and
// a dot of the mark colour at each point.
Twk::CPtr<Image::IImage> MakeMarkedPicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, const std::vector<QuadrangleCorners>& quadrangles, const std::vector<CMarkedSegment>& segments,
	const std::vector<Twk::CPoint>& dots );

// An RGB picture of the page reduced to at most MaxPictureHeight rows, each
// outline (points in pixels of the page, the last joined to the first) drawn
// and numbered from 1 at the mean of its points.
Twk::CPtr<Image::IImage> MakeOutlinedPicture( Image::IImageServices& services, Image::IImageTransformationServices& transformations,
	Image::IImage& page, const std::vector<std::vector<Twk::CPoint>>& outlines );

} // namespace ImageHost
