// The sequence the cell finders share around the grid search: the pitch the
// search is given, the grid, its extension to the ends of the frame, and the
// least-squares cell pitch and cell count written back into the finder's
// parameters. Used by the character-box series, comb and partitioned-frame
// finders.
#pragma once

#include "image/forms/FieldMarkingFinder.h"
#include "image/forms/FieldMarkingTools.h"

namespace Image {

class CFrameFieldMarkingFinder;

// The frame a grid is completed in: its lines (null for a missing side) and
// the image width.
struct CCellGridFrame {
	const CMarkingLine* Left = nullptr;
	const CMarkingLine* Right = nullptr;
	const CMarkingLine* Top = nullptr;
	const CMarkingLine* Bottom = nullptr;
	int ImageWidth = 0;
};

CCellGridFrame CellGridFrameOf( const CFrameFieldMarkingFinder& finder );

// False, params untouched, when the grid search fails; otherwise true with
// the positions and params' CellPitch and CellCount written (-1 and -1 below
// two positions).
bool CompleteCellGrid( const CCellGridFrame& frame, CFieldMarkingParams& params, const CCandidateRanges& ranges, int minimumPitch,
	CGridPositions& positions );

} // namespace Image
