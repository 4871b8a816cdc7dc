// The finder of a row of character boxes (type 11): the frame, the gaps that
// interrupt its top or bottom line between the boxes, a regular grid of box
// boundaries through them, and the box-side strokes beside every boundary.
// Sides that had to be assumed become cells.
#pragma once

#include "image/forms/FrameFieldMarkingFinder.h"

namespace Image {

class CCharBoxSeriesFinder : public CFrameFieldMarkingFinder {
public:
	CCharBoxSeriesFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params );
	~CCharBoxSeriesFinder() override;

	// True with the frame lines, the box-side lines, CellPitch, CellCount
	// and the assumed sides' cells set.
	bool Find() override;
	// The frame's description and the box-side lines' bounds (protected
	// left and right).
	Twk::CPtr<CFieldMarkingDescription> CreateDescription() const override;

	const Twk::CArray<CMarkingLine>& BoxSideLines() const { return boxSideLines; }

	// Steps of Find once the frame is found, public to be read apart: the
	// series rectangle inside the frame, and the gaps of the reference line
	// (merged, the side lines' outer edges added) around the strokes.
	Twk::CRect SeriesRect() const;
	void FindGaps( const CCandidateRanges& strokes, CCandidateRanges& gaps ) const;

	// True when the range lies between the frame's sides (or its top and
	// bottom lines' ends).
	bool IsInsideFrame( const CCandidateRange& range ) const;
	// The mean width of the gaps inside the frame; 0 for none, internal
	// error for an empty list.
	int MeanGapWidth( const CCandidateRanges& gaps ) const;

private:
	Twk::CArray<CMarkingLine> boxSideLines;

	void AdjustGaps( const CGridPositions& grid, CCandidateRanges& gaps );
	void FindBoundaryStrokes( const CGridPositions& grid, const CCandidateRanges& gaps, CCandidateRanges& strokes, CCandidateRanges& assumed ) const;
};

} // namespace Image
