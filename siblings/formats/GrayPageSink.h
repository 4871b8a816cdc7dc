// A row sink that turns colour pages gray on their way to another sink: each
// pixel becomes the ink density 255 - Y, Y = (9798 R + 19235 G + 3735 B +
// 16384) >> 15 (full-range BT.601 luma with 15 fractional bits, the luma of
// the image document's colour components). Other pages pass unchanged.
#pragma once

#include "siblings/formats/FormatCommon.h"

#include <vector>

namespace ImageFormats {

class CGrayPageSink : public CPageSink {
public:
	explicit CGrayPageSink( CPageSink& target ) : target( target ) {}

	void Begin( const CPageLayout& layout ) override;
	void PutBitsRow( int y, const uint8_t* bits, bool blackIsOne ) override { target.PutBitsRow( y, bits, blackIsOne ); }
	void PutGrayRow( int y, const uint8_t* row, bool brightness ) override { target.PutGrayRow( y, row, brightness ); }
	void PutRgbRow( int y, const uint8_t* row, bool rgbOrder ) override;
	void PutRunsRow( int y, const Image::CRleStroke* line ) override { target.PutRunsRow( y, line ); }

private:
	CPageSink& target;
	bool graying = false;
	std::vector<uint8_t> ink;
};

} // namespace ImageFormats
