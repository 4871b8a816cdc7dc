// The samples of the page classifiers' models, made from our rendered pages
// exactly as the classifiers make their inputs: tiles of show-through and
// clean pages (the translucent-text classifier's cut and reduction), check
// boxes (the check-mark classifier's prepared boxes), and screened and other
// blocks (the raster classifier's features). Each sample's group is the
// page, box or block it came from, so that fitting and judging sets never
// share one.
#pragma once

#include "tools/fit/Dataset.h"
#include "tools/page-models/PageNetworks.h"

#include "pages/CheckBoxes.h"
#include "pages/ScreenedBlocks.h"
#include "pages/ShowThrough.h"

#include "image/module/Image.h"

#include "framework/Object.h"

#include <opencv2/core.hpp>

#include <vector>

namespace PageModels {

// An image of the pixels: gray for CV_8UC1 (ink density), RGB for CV_8UC3
// (BGR), black-white for a mask (255 black) when blackWhite is set.
Twk::CPtr<Image::IImage> MatImage( const cv::Mat& mat, bool blackWhite = false );
// The ink-density page as its RGB twin.
cv::Mat RgbTwin( const cv::Mat& gray );

// A sheet: its front page, the page whose text shines through (by seed),
// and how.
struct CSheetRequest {
	RenderedPages::CPageRequest Front;
	unsigned BackSeed = 0;
	RenderedPages::CShowThroughRequest ShowThrough;

	bool IsTranslucent() const { return ShowThrough.InkShare > 0; }
};

// Half of the sheets show through (8 to 25 % of the ink, blurred 1 to 3
// pixels), the others are clean with photos, tables, tints or darker paper.
std::vector<CSheetRequest> SheetRequests( unsigned firstSeed, int count );
RenderedPages::CShowThroughPage RenderSheet( const CSheetRequest& request );

// A tile's label: 1 where enough of the other side's text lies in it, 0
// where none (or the sheet is clean), -1 between.
int TileLabel( const RenderedPages::CShowThroughPage& sheet, const cv::Rect& tile, bool translucent );
// The classifier's tiles of the sheet and, when extra is above 0, that many
// more at seeded places; labelled ones only.
void AddTileSamples( const CSheetRequest& request, const CFrontNetwork& front, int extra, int group, Fit::CDataset& samples );

// Check boxes of every mark in turn, 30 to 70 pixels, lines 2 to 4.
std::vector<RenderedPages::CCheckBoxRequest> CheckBoxRequests( unsigned firstSeed, int count );
// The box's page as the host gives it, of the request of the index: gray,
// black-white or the RGB twin by the index's group of four (the requests'
// marks cycle in fours, so every mark comes in every kind).
Twk::CPtr<Image::IImage> CheckBoxImage( const RenderedPages::CCheckBox& box, size_t index );
void AddCheckBoxSamples( const std::vector<RenderedPages::CCheckBoxRequest>& requests, const CFrontNetwork& front, int group, Fit::CDataset& samples );

struct CBlockSample {
	cv::Mat Gray;
	RenderedPages::TBlockKind Kind = RenderedPages::TBlockKind::Text;
};

// Screened blocks (65 to 150 lines per inch, 0, 15 and 45 degrees, round and
// elliptical dots, over photos and flat tones) and others (photos, tints,
// running text).
std::vector<CBlockSample> RasterBlocks( unsigned firstSeed, int count );
// The blocks' features, those the classifier gives to its model only
// (enough mid-range pixels); label 1 for screens.
void AddRasterSamples( const std::vector<CBlockSample>& blocks, int group, Fit::CDataset& samples );

} // namespace PageModels
