// Scores and classes of edge objects for the binarizers: how far each object
// looks like no text (a speck, a large or long box, a thin elongated shape, a
// sparse box, a rim-heavy box with objects inside, contact with the border),
// the classes that follow from the scores and the objects' neighbourhoods,
// and the two counts behind them, made with a sweep line over the boxes.
#pragma once

#include "framework/Geometry.h"
#include "framework/String.h"

#include <cstdint>

namespace Image {

struct CEdgeObjectTree;

struct CEdgeObjectsClassificationParams {
	int32_t Width = 0;
	int32_t Height = 0;
	// When set, the density terms apply only to objects whose longer side is above 32.
	uint8_t LongObjectsOnly = 0;
	// The binarizer's diagnostic folder; not used here.
	Twk::CUnicodeString DiagnosticFolder;
	// 64-pixel cells across and down.
	int32_t CellsX = 0;
	int32_t CellsY = 0;
	int32_t SmallPixelCount = 20;
	int32_t LargePixelCount = 102;
	int32_t DensityLow = 1;
	int32_t DensityHigh = 2;
	int32_t DensityScore = 70;

	// The size of the edge image and the cells that cover it.
	void SetImageSize( int width, int height );
};

namespace EdgeObjectsClassifier {

// ContainedCount of every object above smallThreshold pixels: the number of
// such objects whose box centre lies in its box and whose box lies at least
// three quarters inside it, itself included. Smaller objects keep -1.
void CountContainedObjects( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, int smallThreshold );
// BorderPixelCount of every object with another large object inside: its
// pixels within the four 4-pixel strips along the rim of its box, or all its
// pixels when the box is 8 pixels or less across. ContainedCount must be
// counted first.
void CountBorderPixels( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects );

// Scores for the main binarizer: Score, Small, Thin, LineLike and ContainedCount.
void Classify( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, bool elongation );
// Class after Classify: 0 not text by its own shape, 1 standing out from its
// 64 x 64 cells, 2 the rest.
void AssignClasses( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects );
// Scores for the recognition-line binarizer within the line rectangle (all
// zero for none): Score, ContrastScore, ContainedCount and BorderPixelCount.
void ClassifyWithSweepLine( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, const Twk::CRect& line, bool contrast );

} // namespace EdgeObjectsClassifier

} // namespace Image
