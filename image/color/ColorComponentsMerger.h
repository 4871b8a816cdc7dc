// Row fetchers that merge the three planes of a full-range YCbCr page (a
// gray plane of luma stored as ink density, 255 - Y, and planes of Cb and
// Cr bytes) back into RGB lines for a cached RGB image. The plain merger
// converts every pixel alone and clamps its channels; the downsampled one
// reads chroma planes halved on both axes (with a phase per axis: 1 when
// chroma sample 0 covers luma index 0 alone) and converts the pixels that
// share a sample together, handing on the chroma that gamut clipping takes
// from one to the others. Both write bands of about 260000 bytes.
#pragma once

#include "image/module/Image.h"

#include "framework/Geometry.h"

namespace Image {

// The planes, the luma plane's size, the band height and the result info
// (the luma plane's size and resolutions, without metadata and properties).
class CComponentsMergerBase : public IRGBImageFetcher {
public:
	IImageInfo* GetResultInfo() const { return resultInfo.Ptr(); }
	int GetBandHeight() const { return bandHeight; }

protected:
	// Gray planes, not null (internal error otherwise).
	CComponentsMergerBase( IImage* luma, IImage* cb, IImage* cr, int ( *bandHeightOf )( int width ) );

	const Twk::CPtr<IImage> luma;
	const Twk::CPtr<IImage> cb;
	const Twk::CPtr<IImage> cr;
	int width = 0;
	int height = 0;
	int bandHeight = 1;
	Twk::CSize chromaSize;

private:
	Twk::CPtr<IImageInfo> resultInfo;
};

class CComponentsMerger : public CComponentsMergerBase {
public:
	// Three gray planes of one size (internal error otherwise).
	CComponentsMerger( IImage* luma, IImage* cb, IImage* cr );

	void Fetch( int y, IRGBImageWriter* writer ) override;

	// 260000 / (3 width), at least 1.
	static int BandHeight( int width );
};

class CDownsampledComponentsMerger : public CComponentsMergerBase {
public:
	// Chroma planes of one size, ChromaSize of the luma plane's on each axis
	// (internal error otherwise).
	CDownsampledComponentsMerger( IImage* luma, IImage* cb, IImage* cr, bool horizontalPhase, bool verticalPhase );

	void Fetch( int y, IRGBImageWriter* writer ) override;

	// CComponentsMerger's band rounded up to even.
	static int BandHeight( int width );
	// Chroma samples along an axis of n luma pixels: ceil((n - phase) / 2) + phase.
	static int ChromaSize( int n, int phase ) { return ( n - phase + 1 ) / 2 + phase; }

private:
	int horizontalPhase = 0;
	int verticalPhase = 0;
};

} // namespace Image
