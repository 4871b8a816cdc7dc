// The Roberts cross edge strength of a gray image, computed lazily band by
// band: pixel (x, y) is min(255, |p(x-1, y-1) - p(x, y)| + |p(x, y-1) - p(x-1, y)|),
// with row 0 and column 0 at 0. Whatever the polarity of the stored bytes,
// the result is an edge strength. The text skew finder reads it through a
// cached gray image of the source's info.
#pragma once

#include "image/module/Image.h"

namespace Image {

class CRobertsFilterImpl : public IGrayImageFetcher {
public:
	// Internal error for a null, not gray or empty source.
	explicit CRobertsFilterImpl( IImage* source );

	int GetBandHeight() const { return bandHeight; }
	// Writes the band of rows that holds y; y outside the image is the
	// internal error.
	void Fetch( int y, IGrayImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int width = 0;
	int height = 0;
	int bandHeight = 1;
};

// A cached gray image of the source's info over the filter.
Twk::CPtr<IImage> CreateRobertsFilteredImage( IImage* source );

} // namespace Image
