// The ink of one row segment [start, end) seen through the band of rows
// y - 1, y and y + 1 over the window [start - 1, end + 1): the segment's ink
// runs, the ink among each pixel's 8 neighbours and the ink of each pixel's
// 2 x 2 chroma block. Rows are black-white run lines (ink black, or white
// when inverted) or gray rows (ink every level at or above a threshold, or
// below it when inverted); nothing outside the page is ever ink. The
// background and text colour finders own one for a pass and set its rows
// before every segment.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class CNeighbouringLinesProcessor {
public:
	// The page width, at least 1.
	void SetWidth( int newWidth );
	// Run-line mode with rows y - 1, y and y + 1; null for a row outside the page.
	void SetRunLineRows( const CRleStroke* above, const CRleStroke* line, const CRleStroke* below );
	// Gray mode with the threshold and rows y - 1, y and y + 1; null for a
	// row outside the page.
	void SetGrayRows( int newThreshold, const CGrayColor* above, const CGrayColor* row, const CGrayColor* below );

	// Band rows A, B and C, the neighbour counts of the segment's pixels
	// (neighbourCounts[i] for pixel start + i) and the ink runs of row y
	// inside [start, end) in image columns. Internal error for end - start < 1.
	void ProcessNeighbouringLines( Twk::CArray<CRleStroke>& inkRuns, Twk::CArray<int32_t>& neighbourCounts, bool inverted, int start, int end );
	// Band row B only, and the ink runs of row y inside [start, end).
	void ProcessCurrentLine( Twk::CArray<CRleStroke>& inkRuns, bool inverted, int start, int end );

	// The ink runs of a row over [from, to) in window columns (counted from
	// from); a null row gives none, also inverted.
	void ExtractRleWindow( const CRleStroke* line, int from, int to, Twk::CArray<CRleStroke>& out, bool inverted );
	void ExtractGrayWindow( const CGrayColor* row, int from, int to, int threshold, Twk::CArray<CRleStroke>& out, bool inverted ) const;

	// Per pixel of the segment, the ink among its 8 neighbours (0 to 8).
	void CountNeighbours( Twk::CArray<int32_t>& out );
	// Per pixel of the segment, the ink of its chroma pair's two columns
	// (pairs (ox + 2k, ox + 2k + 1)) over the band rows p and q (0 to 4).
	void CountBlockPixels( const CRleStroke* p, const CRleStroke* q, int ox, Twk::CArray<int32_t>& out );

	// Band row 0 (A, row y - 1), 1 (B) or 2 (C) of the last segment, in window columns.
	const CRleStroke* BandRow( int index ) const { return bandRows[index].data(); }

private:
	int width = 0;
	bool isRunLineMode = true;
	// Gray mode: ink is level >= threshold.
	int threshold = -1;
	const CRleStroke* runLineRows[3] = {};
	const CGrayColor* grayRows[3] = {};
	// Rows y - 1, y, y + 1 over the window; window column 0 is image column start - 1.
	Twk::CArray<CRleStroke> bandRows[3];
	// The runs of the inverted cases before their gaps are taken.
	Twk::CArray<CRleStroke> scratchRuns;
	// length + 3 entries: ink per window column.
	Twk::CArray<int32_t> columnCounts;
	int length = 0;
	int start = 0;
	int end = 0;

	void setSegment( int newStart, int newEnd );
	void extractBandRow( int index, bool inverted );
	void cutCurrentRow( Twk::CArray<CRleStroke>& inkRuns );
	// Ink per window column of the lines, summed, into columnCounts.
	void countColumns( const CRleStroke* const* lines, int count );
	// result[i] = sum(i) for the pixels near the lines' runs, 0 elsewhere.
	template<class TSum>
	void sumNearInk( const CRleStroke* const* lines, int count, int32_t* result, TSum&& sum ) const;
};

} // namespace Image
