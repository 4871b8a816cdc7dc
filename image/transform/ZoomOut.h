// Zooming out by an integer factor k >= 2 on both axes, cells aligned to the
// top-left corner (the last W mod k columns and H mod k rows are not used):
// black-white images by the majority of black in each k x k cell, gray
// images by the truncated mean level of the cell. Fetchers of cached images
// whose result info, of the reduced size and resolutions, they make.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include <cstdint>
#include <vector>

namespace Image {

// A result pixel is black when more than (k k) / 2 of its cell's pixels are.
// One Fetch at a time: the cell counts are the fetcher's own.
class CZoomOutRle : public IRLEImageFetcher {
public:
	// A null or not black-white source, k below 2 or a source side below k
	// is the internal error.
	CZoomOutRle( IImage* source, int k );

	Twk::CPtr<IImageInfo> GetResultInfo() const { return resultInfo; }
	int GetBandHeight() const { return bandHeight; }
	void Fetch( int y, IRLEImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int k;
	int resultWidth = 0;
	int resultHeight = 0;
	int bandHeight = 1;
	int threshold = 0;
	Twk::CPtr<IImageInfo> resultInfo;
	int sourceWidth = 0;
	// Black pixels per cell of the row being made, all 0 between rows.
	std::vector<int32_t> cellCounts;
	// The cell of each source column x (x / k), for x up to the width.
	std::vector<int32_t> cellOfColumn;
	// Packed rows of the zoom by 2, 64 pixels a word, and the cells as bytes.
	std::vector<uint64_t> upperBits;
	std::vector<uint64_t> lowerBits;
	std::vector<uint8_t> cellBits;
};

class CZoomOutImpl : public IGrayImageFetcher {
public:
	// A null or not gray source, k below 2 or a source side below k is the
	// internal error.
	CZoomOutImpl( IImage* source, int k );

	Twk::CPtr<IImageInfo> GetResultInfo() const { return resultInfo; }
	int GetBandHeight() const { return bandHeight; }
	void Fetch( int y, IGrayImageWriter* writer ) override;

private:
	const Twk::CPtr<IImage> source;
	int k;
	int resultWidth = 0;
	int resultHeight = 0;
	int bandHeight = 1;
	Twk::CPtr<IImageInfo> resultInfo;
};

} // namespace Image
