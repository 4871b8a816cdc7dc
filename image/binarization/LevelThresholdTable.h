// What local threshold goes with which gray level in one 64 x 64 cell of the
// main binarizer: per bin of four gray levels the sum (then the mean) of the
// thresholds seen and the number of pixels behind it, and the operations that
// clean a cell's record up and share it with neighbouring cells.
#pragma once

#include <cstdint>

namespace Image {

struct CLevelThresholdTable {
	static constexpr int BinCount = 64;
	// The bin of a gray level.
	static constexpr int Bin( int level ) { return level / 4; }

	// Sums of thresholds while filling; mean thresholds after TakeDominantSide.
	int32_t Values[BinCount];
	// Pixels behind each value; 0 for an empty bin.
	int32_t Counts[BinCount];

	void Clear();
	bool IsEmpty() const;
	// Per bin, the mean threshold of the side with more than ten times the
	// other side's pixels, or nothing; this table may be first itself.
	void TakeDominantSide( const CLevelThresholdTable& first, const CLevelThresholdTable& second );
	// Empties the bins of fewer than 20 pixels.
	void DropRareLevels();
	// Takes the neighbour's bins that have more pixels; an empty bin takes
	// half the neighbour's count (when it is at least 2).
	void AdoptStrongerLevels( const CLevelThresholdTable& neighbour );
	// Every non-empty bin lends its value to at most two empty bins on each
	// side, and to at most half of the gap up to the next non-empty bin.
	void SpreadLevels();
};

// A cell's tables: pixels at or below their threshold, and above it. After
// FinalizeCell only the first one carries meaning.
struct CLevelThresholdCell {
	CLevelThresholdTable First;
	CLevelThresholdTable Second;

	void Clear()
	{
		First.Clear();
		Second.Clear();
	}
	// The dominant side, without rare levels, spread.
	void FinalizeCell();
};

} // namespace Image
