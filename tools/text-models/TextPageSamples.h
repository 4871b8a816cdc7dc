// Samples of rendered pages for the text-size road's two models: direction
// features of letters that lie on a rendered line (the merge-direction
// model), the 141 features of the road's line candidates labelled by the
// page's lines (the connected-area classifier), and line features of
// shapes that are no text. Also the page images and letters they start
// from.
#pragma once

#include "image/text/LetterAreas.h"

#include "examples/pages/RenderedPages.h"

#include "framework/Object.h"

namespace Fit {
class CDataset;
}

namespace Image {
class IImage;
struct CLineComponentImage;
} // namespace Image

namespace TextModels {

// The rendered page as a black-white image (black where the page's Black is
// 1) or as its gray image, at the page's resolution.
Twk::CPtr<Image::IImage> PageImage( const RenderedPages::CRenderedPage& page, bool gray );

// The letters of a black-white page as the merger's plain callers take
// them: black areas (dark) and white areas (light) of 3 to 160 pixels on
// their longer side, without the holes of black letters.
void PageLetters( Image::IImage* image, Twk::CArray<Image::CLetterArea>& dark, Twk::CArray<Image::CLetterArea>& light );

// Where the letters of direction samples come from.
enum class TLetters {
	// The page's own letters (PageLetters of its black-white image).
	Plain,
	// The areas that the text-size finder merges: those of its filtered
	// working image, kept by its rules.
	TextSizeRoad,
};

// Direction features of every step-th dark letter whose centre lies on a
// rendered line, with the dominant direction that the merger estimates
// (label 1 when it runs along the page's lines, else 0) and with that
// direction turned by 90 degrees. The mergers made take the installed
// merge-direction model; any model will do.
void AddDirectionSamples( const RenderedPages::CRenderedPage& page, TLetters letters, int step, int group, Fit::CDataset& samples );

// Whether a line record of the page (its quadrangle in the page's pixels)
// lies on one rendered line: its centre inside the line's box and its
// image no taller than 2.5 of the line's height.
bool IsOnALine( const Image::CLineComponentImage& record, double scale, const RenderedPages::CRenderedPage& page );

// The line features of the text-size road's candidates on the page (gray
// or black-white), label 1 for those on a rendered line. The road's merger
// takes the installed merge-direction model.
void AddLineSamples( const RenderedPages::CRenderedPage& page, bool gray, int group, Fit::CDataset& samples );

// Line features of count shapes (rules, solid blocks, speckle, dithered
// patches) on an A4 page at 300 dpi, label 0.
void AddShapeSamples( int count, unsigned seed, int group, Fit::CDataset& samples );

} // namespace TextModels
