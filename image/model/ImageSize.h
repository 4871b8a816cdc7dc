// The width and height of an image, from its info.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Geometry.h"

namespace Image {

inline Twk::CSize ImageSizeOf( const IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

inline Twk::CSize ImageSizeOf( const IImage& image )
{
	return ImageSizeOf( &image );
}

} // namespace Image
