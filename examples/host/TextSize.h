// The text size of a page as the text-size finder ("Image.TextSizeFinder")
// finds it: its letter height, and from the finder's line candidates of
// that height the text lines of the page, their number and the spacing of
// neighbouring lines.
#pragma once

namespace Image {
class IImage;
}

namespace ImageHost {

struct CPageTextSize {
	// In pixels of the page; -1 when the finder finds no text.
	int LetterHeight = -1;
	// The median distance between the middles of a line and of the next line
	// beside it (below it in horizontal text), in pixels; -1 without two such lines.
	int LineSpacing = -1;
	int TextLines = 0;
};

CPageTextSize FindPageTextSize( Image::IImage& page );

} // namespace ImageHost
