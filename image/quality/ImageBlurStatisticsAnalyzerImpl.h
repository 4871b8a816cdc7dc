// The blur statistics analyzer: the blur detector's block statistics turned
// into a feature vector per block (descriptors over the eight directions of
// the peak distances, heights, their shares and correlations), a class per
// block from a decision tree, and the blur result of the page.
#pragma once

#include "image/quality/BlurDecisionTree.h"
#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageDefectDetectorResults.h"

#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image {

// Seven values describing an 8-vector (one value per direction) as points
// along the directions: anisotropy, second-moment sum, mean, standard
// deviation and third moment of the non-zero entries, and two third-order
// moment invariants.
using CBlurDescriptor = std::array<double, 7>;
CBlurDescriptor DescribeDirections( const std::array<double, BlurDirectionCount>& values );

class CImageBlurStatisticsAnalyzer {
public:
	// t: the noise parameter the blur detector was given. Without a tree the
	// built-in one classes the blocks; a given tree must outlive the analyzer.
	explicit CImageBlurStatisticsAnalyzer( double t, const CBlurDecisionTree* tree = nullptr );

	// Classes every block of the grid (after the detector's OrderHalves) and
	// returns the page's result. Internal error for a class outside 0 to 4.
	void Analyze( Twk::CPtr<CImageBlurDetectorResult>& result, CBlurBlockGrid& blocks );

	// Takes the grid's size and sets MinBlockCount from its fullest block:
	// the first step of Analyze.
	void PrepareGrid( const CBlurBlockGrid& blocks );
	// The vector of one block; MinDirectionCount applies.
	CBlurFeatureVector ComputeFeatures( CBlurBlockStatistics& block ) const;
	// Whether either half's total of the vector exceeds MinBlockCount.
	bool IsDecided( const CBlurFeatureVector& vector ) const;
	// 1 when both halves' totals are at most MinBlockCount, else the tree's.
	int32_t ClassifyBlock( CBlurBlockStatistics& block ) const;

	int32_t GetMinBlockCount() const { return minBlockCount; }

private:
	double t;
	int32_t columns = 0;
	int32_t rows = 0;
	// A block is undecided when neither half holds more samples.
	int32_t minBlockCount = 0;
	// A direction takes part in the features when it holds more samples.
	int32_t minDirectionCount = 0;
	const CBlurDecisionTree* tree;
};

} // namespace Image
