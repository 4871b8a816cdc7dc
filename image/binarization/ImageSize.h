// The width and height of an image, from its info; shared by the texture
// smoother and inpainting.
#pragma once

#include "image/model/Image.h"
#include "image/model/ImageInfo.h"

#include "framework/Geometry.h"

namespace Image {

inline Twk::CSize ImageSizeOf( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

} // namespace Image
