// The edge picker of the defect analysis: the zero crossings of a band-pass
// response image (a gray image in which 128 stands for no response) between
// horizontal and between vertical neighbours with enough contrast across
// them, as a black-white image, and per image cell the statistics of the
// response's strength beside those edges. The sketch processor, the defect
// analyzer and the blur and glare tests read them.
#pragma once

#include "image/quality/MatrixContainer.h"

#include "framework/Object.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Image {

class IImage;

struct CImageEdgePickerParams {
	// The contrast an edge must exceed, 1 to 254.
	int32_t Threshold = 1;
	// The distance between an edge pixel and the two pixels whose difference
	// is its contrast, 1 to 49.
	int32_t Step = 1;
	// The sides of a statistics cell, at least 1.
	int32_t CellWidth = 1;
	int32_t CellHeight = 1;

	CImageEdgePickerParams() = default;
	// Both cell sides of cellSize; internal errors for a threshold, step or
	// cell size out of range.
	CImageEdgePickerParams( int32_t threshold, int32_t step, int32_t cellSize );
};

// Running statistics whose sums of values and of squares are held in
// TPending and moved into the floating totals every 256 values, so that
// adding stays in integers for integer values: the true sums are the totals
// plus the pending parts, which every reader folds in. Min and Max are
// compared from their start of 0.
template<class TPending>
struct CRunningStatistics {
	// The pending parts move when (Count AND FlushMask) is 0.
	uint32_t FlushMask = 255;
	TPending PendingSum = 0;
	double Sum = 0;
	TPending PendingSumOfSquares = 0;
	double SumOfSquares = 0;
	int32_t Count = 0;
	TPending Min = 0;
	TPending Max = 0;

	void Add( TPending value )
	{
		Count++;
		PendingSum += value;
		PendingSumOfSquares += value * value;
		if( ( static_cast<uint32_t>( Count ) & FlushMask ) == 0 && PendingSumOfSquares > 0 ) {
			Sum += static_cast<double>( PendingSum );
			SumOfSquares += static_cast<double>( PendingSumOfSquares );
			PendingSum = 0;
			PendingSumOfSquares = 0;
		}
		// Count is at least 1 here: the first value too is compared with 0.
		Min = std::min( Min, value );
		Max = std::max( Max, value );
	}

	// count values at once, of that sum, sum of squares, smallest and largest
	// value: the totals Add would give, the pending parts moved when Count
	// passes a multiple of 256 (so that they hold fewer than 256 + count
	// values).
	void AddValues( int32_t count, TPending sum, TPending squares, TPending least, TPending largest )
	{
		if( count <= 0 ) {
			return;
		}
		const uint32_t before = static_cast<uint32_t>( Count );
		Count += count;
		PendingSum += sum;
		PendingSumOfSquares += squares;
		if( ( before | FlushMask ) != ( static_cast<uint32_t>( Count ) | FlushMask ) && PendingSumOfSquares > 0 ) {
			Sum += static_cast<double>( PendingSum );
			SumOfSquares += static_cast<double>( PendingSumOfSquares );
			PendingSum = 0;
			PendingSumOfSquares = 0;
		}
		Min = std::min( Min, least );
		Max = std::max( Max, largest );
	}

	// The sums with the pending parts folded in.
	double TotalSum() const { return Sum + static_cast<double>( PendingSum ); }
	double TotalSumOfSquares() const { return SumOfSquares + static_cast<double>( PendingSumOfSquares ); }
	// Sum / Count, 0 without values.
	double Mean() const { return Count > 0 ? TotalSum() / Count : 0.0; }
	// sqrt (SumOfSquares / (Count - 1) - Mean^2) from two values on, else 0.
	double StandardDeviation() const
	{
		if( Count < 2 ) {
			return 0.0;
		}
		const double mean = Mean();
		return std::sqrt( std::max( 0.0, TotalSumOfSquares() / ( Count - 1 ) - mean * mean ) );
	}
};

// The statistics of one cell: edge strengths of at most 128, so that the 256
// pending values stay far inside 32 bits.
using CIntStatistics = CRunningStatistics<int32_t>;

class CImageEdgePicker {
public:
	// The edge image of the gray response image (a new black-white memory
	// image of its info, black at the edge pixels of both passes), kept and
	// returned through result; cells is resized to the image's cells (counts
	// rounded up) and filled. Internal error for a missing or non-gray image
	// or parameters out of range; a failed call leaves no result.
	void PickEdges( Twk::CPtr<IImage>& result, IImage* image, const CImageEdgePickerParams& params, CMatrixContainer<CIntStatistics>& cells );

	const Twk::CPtr<IImage>& GetEdgeImage() const { return edgeImage; }
	const CImageEdgePickerParams& GetParams() const { return params; }

private:
	Twk::CPtr<IImage> edgeImage;
	CImageEdgePickerParams params;
};

} // namespace Image
