// Quarter turns of gray and RGB rasters into new memory images, copied in
// tiles of 256 x 256 pixels: the rotation transformer's kernels for 90 and
// 270 degrees, and the transposition that the transposition transformer
// hands out. The result's info is a copy of the source's with width and
// height exchanged and the two resolutions exchanged with them.
#pragma once

#include "framework/Object.h"

namespace Image {

class IImage;

// Source W x H, result H x W; x to the right, y downwards.
// Clockwise: result pixel (x, y) = source pixel (y, H - 1 - x).
Twk::CPtr<IImage> RotateGrayClockwise( IImage* source );
Twk::CPtr<IImage> RotateRGBClockwise( IImage* source );
// Counter-clockwise: result pixel (x, y) = source pixel (W - 1 - y, x).
Twk::CPtr<IImage> RotateGrayCounterClockwise( IImage* source );
Twk::CPtr<IImage> RotateRGBCounterClockwise( IImage* source );
// Gray or RGB: result pixel (x, y) = source pixel (y, x).
Twk::CPtr<IImage> TransposeRaster( IImage* source );

} // namespace Image
