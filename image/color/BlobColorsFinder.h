// One colour for every region of a list: what dominates inside the region on
// the page. Without a gray image, white or black by a majority of the
// black-white pixels; with one, the dominant gray level of the majority
// class, or the undecided colour when no single level stands out. One sweep
// over the page's lines serves all regions. A work object of one call of the
// image-services facade.
#pragma once

#include "image/module/BlankImageColor.h"
#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IRegion;

class CBlobColorsFinder {
public:
	static constexpr int LevelBins = 64;

	// The statistics of one region.
	struct CBlobRecord {
		// Borrowed from the caller's list for the call.
		IRegion* Region = nullptr;
		int32_t BlackCount = 0;
		int32_t WhiteCount = 0;
		// Gray levels of the black and of the white pixels, bin = level >> 2.
		uint32_t BlackHistogram[LevelBins] = {};
		uint32_t WhiteHistogram[LevelBins] = {};
		// The region's bounding rectangle.
		Twk::CRect Rect;
	};

	// The colour answered when no single level stands out.
	static constexpr CBlankImageColor UndecidedColor = UndeterminedBlankImageColor;

	// gray: null or a gray image of the black-white image's size; blackWhite:
	// black-white; no region null. Internal error otherwise, before anything
	// is read. The regions must outlive the finder.
	CBlobColorsFinder( IImage* gray, IImage* blackWhite, const Twk::CArray<Twk::CPtr<IRegion>>& regions );

	// One colour per region in list order, white when more of its pixels are
	// white than black, else black.
	void FindBlobs( Twk::CArray<CBlankImageColor>& colors );
	// The same with the level colour of the majority class's gray levels;
	// internal error without a gray image.
	void FindBlobLevels( Twk::CArray<CBlankImageColor>& colors );

	// The level of a single clear peak (its two neighbours allowed), else the
	// undecided colour; also for a peak bin whose 90% share is below 10.
	static CBlankImageColor GetLevelColor( const uint32_t histogram[LevelBins] );

	const Twk::CArray<CBlobRecord>& GetRecords() const { return records; }

private:
	Twk::CPtr<IImage> grayImage;
	Twk::CPtr<IImage> blackWhiteImage;
	Twk::CSize size;
	Twk::CArray<CBlobRecord> records;
	// The runs of a region line inside or outside the black pixels.
	Twk::CArray<CRleStroke> intersection;
	// The white runs of the current black-white line.
	Twk::CArray<CRleStroke> complement;

	void sweep( bool withLevels );
	// Both passes: the colours of the records after the sweep.
	void collect( Twk::CArray<CBlankImageColor>& colors, bool withLevels );
};

} // namespace Image
