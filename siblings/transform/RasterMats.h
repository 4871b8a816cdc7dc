// Gray and RGB images of the sibling module's OpenCV-based transformers as
// cv::Mat and back: 8-bit rows of one byte (gray, the stored ink density) or
// three bytes (RGB, in OpenCV's blue-green-red order) a pixel.
#pragma once

#include "image/module/Image.h"

#include <opencv2/core.hpp>

namespace ImageSiblings {

// The pixels of a gray or RGB image (internal error for another kind).
cv::Mat ReadRaster( Image::IImage* image );
// A memory image of the pixels (CV_8UC1 gray, CV_8UC3 RGB) with the info of
// source (metadata, properties and resolutions) at the pixels' size.
Twk::CPtr<Image::IImage> WriteRaster( Image::IImage* source, const cv::Mat& mat );

} // namespace ImageSiblings
