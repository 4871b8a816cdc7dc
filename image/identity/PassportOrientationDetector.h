// The passport orientation check: which way round a two-page spread lies.
// Each page is rectified and turned by a quarter-turn multiple that depends on
// the page and the layout; the probe rectangle at fixed fractions near the
// turned page's left edge (the data page's photo) is mapped back into a
// small binarized copy of the image, and the first page's probe is compared
// with the second's. Called by the passport search while it orients a
// hypothesis; needs no model.
#pragma once

#include "image/identity/PassportHypoteses.h"

#include "framework/Geometry.h"

#include <array>
#include <cstdint>

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

// Corners of the probe in the working image: the images of the probe
// rectangle's top-left, top-right, bottom-left and bottom-right.
using CProbeQuadrangle = std::array<Twk::CPoint, 4>;

class CPassportOrientationDetector {
public:
	// The image is scaled to about WorkingSize² pixels.
	int32_t WorkingSize = 500;
	// The rectified page's aspect ratio.
	double PageAspectRatio = 1.41;
	// The probe as fractions of the upright page's width and height.
	double ProbeLeft = 0.0638;
	double ProbeRight = 0.2861;
	double ProbeTop = 0.2267;
	double ProbeBottom = 0.6233;

	// Whether the first page's probe holds a strictly larger share of black
	// than the second page's.
	bool Detect( IImage* image, const IPassportHypotesis* hypothesis ) const;

	// The image scaled to the working size (the chain gets the step), then
	// binarized.
	Twk::CPtr<IImage> BinarizeForOrientation( IImage* image, ICompoundCoordinatesConverter* chain ) const;
	// The probe of a page whose corners the chain maps into a working image of the size.
	CProbeQuadrangle GetProbeQuadrangle( const Twk::CSize& workingSize, const ISheetHypotesis* sheet, const ICompoundCoordinatesConverter* chain,
		bool vertical, bool first ) const;
	// The probe rectangle in the rectified page of the size.
	Twk::CRect GetProbeRect( const Twk::CSize& pageSize, bool vertical, bool first ) const;
	// Black pixels over all pixels inside the probe (first run of each row),
	// 0 for an empty probe; the image black-white.
	static double GetBlackShare( IImage* image, const CProbeQuadrangle& probe );
};

} // namespace Image
