// How the merger's line records cover the rendered lines of a page: each
// record lies on the line that holds the largest share of its quadrangle
// (when that share is 0.6 or more), and a line's ink counts as covered
// where a record lying on it covers it.
#pragma once

#include "examples/pages/RenderedPages.h"

#include "framework/Containers.h"

#include <cstdint>
#include <vector>

namespace Image {
struct CLineComponentImage;
}

namespace TextModels {

struct CLineCoverage {
	// Per record: the line it lies on (-1 for none), the share of its
	// quadrangle inside that line's box, and the lines that hold 0.15 of it
	// or more.
	std::vector<int> RecordLine;
	std::vector<double> RecordShare;
	std::vector<int> RecordLinesTouched;
	// Per rendered line: its ink pixels and those covered.
	std::vector<int64_t> LineInk;
	std::vector<int64_t> LineCovered;

	// The covered share of all lines' ink (1 without ink).
	double InkShare() const;
	// The covered share of a line's ink (1 without ink).
	double LineShare( size_t line ) const;
	// The smallest share of a line (1 without lines).
	double LeastLineShare() const;
	// The lines of which at least the share is covered.
	size_t LinesCovered( double share ) const;
	// Records that lie on no line, and those touching two lines or more.
	size_t RecordsOffLines() const;
	size_t RecordsAcrossLines() const;
};

// The records' quadrangles are in the page's pixels (records of a merger
// run on the page itself); internal error for a record without one.
CLineCoverage MeasureLineCoverage( const RenderedPages::CRenderedPage& page, const Twk::CArray<Image::CLineComponentImage>& records );

} // namespace TextModels
