// The colour finder's hue scale and hue masks: the hue, saturation and
// intensity of a colour on the library's one scale of 256 steps, hue windows
// made from a target hue and two tolerances, and gray masks of a colority map
// weighted by how well each pixel's hue fits a window. The colority layers
// splitter and the colour-area features measure every hue here.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

namespace ColorFinder {

struct CChromaAndBrightness {
	// Red at 0 and 255, yellow near 42, green 85, cyan 127, blue 170, magenta 212.
	uint8_t Hue = 0;
	// 255 (max - min) / max.
	uint8_t Saturation = 0;
	// (red + green + blue) / 3; the common level of a gray.
	uint8_t Intensity = 0;
};

// Grays have hue and saturation 0; pure red has hue 255.
void GetChromaAndBrightness( const CRGBColor& color, CChromaAndBrightness& result );

// The hue window of one target, all values shifted so that the window lies
// within 0 to 255 without wrapping.
struct CColorRange {
	int32_t Shift = 0;
	int32_t InnerLow = 0;
	int32_t InnerHigh = 0;
	int32_t OuterLow = 0;
	int32_t OuterHigh = 0;
	int32_t SquaredWidth = 1;
};

// Fills the window of the target hue (0 to 255) and the tolerances; the shift
// is set only where the outer window would leave 0 to 255, else kept. A hue
// above 255, a negative tolerance or an outer tolerance below the inner one is
// the internal error.
void MakeColorRange( int hue, int innerTolerance, int outerTolerance, CColorRange& range );

// The window's weight of a hue, 0 to 1: 1 inside the inner window, falling
// quadratically to 0 at the outer ends.
double GetHueWeight( const CColorRange& range, int hue );

// The gray mask of the pixels of the image near a target hue: target holds
// the hue (0 to 255), the inner and the outer tolerance. The window is made
// in range (fresh from the caller); without a colority map the image's map
// is built and its colority plane taken. An image that is not RGB is the
// result itself. Internal error for a null image or an outer tolerance
// below the inner one.
void FindColor( CColorRange& range, Twk::CPtr<IImage>& result, IImage* image, const uint8_t target[3], IImage* colorityMap );

// A new gray image of the source's info whose pixel is the colority map's
// pixel times the weight of the source pixel's hue, truncated. The source must
// be RGB and the map a gray image of its size (internal error otherwise).
void BuildColorMask( const CColorRange& range, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap );
// The same with the largest weight over the windows (0 for none).
void BuildColorMask2( const Twk::CArray<CColorRange>& ranges, Twk::CPtr<IImage>& result, IImage* source, IImage* colorityMap );

} // namespace ColorFinder

} // namespace Image
