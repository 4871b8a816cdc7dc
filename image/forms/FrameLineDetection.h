// Detection of one thin straight line of a field frame in a rectangle of the
// field, cut into axis-parallel pieces that follow its slope, and the rating
// of a line as a percentage. Vertical lines are found directly, horizontal
// ones on the transposed field. Used by the frame finder.
#pragma once

#include "image/forms/FieldMarkingTools.h"

#include <memory>

namespace Image {

struct CLineDetectionRequest {
	// Columns and rows searched, inside the field.
	Twk::CRect Rect;
	CFieldMarkingImageData* Data = nullptr;
	// True: the line is placed by the left ends of its runs; false: by the
	// right ends.
	bool OuterEdge = false;
	// The column projection at the line must exceed it.
	int MinLength = 0;
	// 1 on entry; the measured thickness when a line is found.
	int Thickness = 1;
	// Found pieces in increasing row order.
	Twk::CArray<Twk::CRect> Pieces;
};

enum class THorizontalSide { Bottom, Top };

// True when a vertical line was found in the request's rectangle.
bool DetectVerticalLine( CLineDetectionRequest& request );
// The line of rows [from, to) over all columns (internal error unless from
// < to inside the field), placed by its bottom or top edge; null for none.
std::unique_ptr<CMarkingLine> DetectHorizontalLine( CFieldMarkingImageData* data, int from, int to, int minLength, THorizontalSide side );
// The vertical line of the rectangle as a line record; null for none.
std::unique_ptr<CMarkingLine> DetectVerticalMarkingLine( CFieldMarkingImageData* data, const Twk::CRect& rect, int minLength, bool outerEdge );

struct CLineStatistics {
	// Largest distance of the quartiles from the median.
	int CentreSpread = 0;
	int WidthSpread = 0;
	int Width60 = 0;
	int EmptyRows = 0;
};

// The statistics of the rows of a vertical line's rectangle; false when no
// row's extent stays within a rectangle width of the rectangle.
bool CalculateLineStatistics( CFieldMarkingImageData* data, const Twk::CRect& rect, CLineStatistics& statistics );
// 0 to 100: 100 (1 - 10 c / H - w / (2 p) - 2 e / H) rounded, from the
// statistics' spreads less one, the 60th-percentile width and the empty rows.
int CalculateLineQuality( CFieldMarkingImageData* data, const Twk::CRect& rect );

} // namespace Image
