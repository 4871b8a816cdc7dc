// The gray-level threshold analysis of the old binarizer: gives every pixel
// of a gray image (0 white, 255 black) its own threshold. One pass over the
// image cuts it into row bands and strips, finds each strip's threshold level
// from the histograms of its pixels and neighbour pairs, reconciles it with
// the neighbouring strips, and keeps the results as a grid of values at
// anchor points; the thresholds of any row are then interpolated from the grid.
#pragma once

#include "image/binarization/HistoRow.h"
#include "image/module/Settings.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Image {

class IGrayImageReader;

class CGreyAnal {
public:
	// Reads the settings of section "Binarization". Internal error for a
	// width below 1.
	CGreyAnal( const CStripGeometry& geometry, bool searchSingleClusterStrips );

	// The pass over the whole image, one band of rows at a time; afterwards
	// the grid is complete.
	void Analyze( IGrayImageReader& reader );
	// The thresholds of row y into the row buffer.
	void CalculateRowThresholds( int y );
	// Width bytes, from the last CalculateRowThresholds.
	const uint8_t* GetRowThresholds() const { return rowThresholds.data(); }

	const CStripGeometry& Geometry() const { return geometry; }
	const CGrayLevelAnalysisSettings& Settings() const { return settings; }
	// The grid: a value (gray level) per column anchor in each row of values,
	// one row of values per row anchor.
	const Twk::CArray<int>& ColumnAnchors() const { return columnAnchors; }
	const Twk::CArray<int>& RowAnchors() const { return rowAnchors; }
	const Twk::CArray<Twk::CArray<int>>& ThresholdRows() const { return thresholdRows; }

	// The strip steps of the current band between its neighbour bands, which
	// leave every strip of the current band with a threshold level.
	void ProcessStrips( CHistoRow& previous, CHistoRow& current, CHistoRow& next );

private:
	const CStripGeometry geometry;
	const bool searchSingleClusterStrips;
	const CGrayLevelAnalysisSettings settings;
	CHistoRow bands[3];
	Twk::CArray<int> columnAnchors;
	Twk::CArray<int> rowAnchors;
	Twk::CArray<Twk::CArray<int>> thresholdRows;
	Twk::CArray<uint8_t> rowThresholds;
	// The work curves of the strip being analysed: mean contrast and score.
	int64_t meanContrast[PositionCount] = {};
	int64_t score[PositionCount] = {};

	void AnalyseBand( CHistoRow& band );
	void BuildColumnAnchors();
	void AppendGridRows( const CHistoRow& band, int start, bool first, bool last );
};

} // namespace Image
