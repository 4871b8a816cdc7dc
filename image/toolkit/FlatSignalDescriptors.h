// The moment sums of a stream of integer sample pairs (x, y) from which the
// glare detector derives the descriptors of a flat signal. Samples are summed
// in 32-bit integers (the third moments in doubles) and flushed regularly into
// double totals, so that the per-sample work stays in integers without
// overflow.
#pragma once

#include <cstdint>

namespace Image {

class CFlatSignalDescriptors {
public:
	// Which moments are kept.
	static constexpr int32_t FirstMoments = 2;
	static constexpr int32_t SecondMoments = 4;
	// Only together with the second moments.
	static constexpr int32_t ThirdMoments = 8;

	// The pending sums are flushed after a sample when (sample counter AND
	// mask) is 0.
	int32_t FlushMask = 0;
	int32_t MomentFlags = 0;

	// Since the last flush.
	int32_t PendingCount = 0;
	int32_t PendingSumX = 0;
	int32_t PendingSumY = 0;
	int32_t PendingSumXX = 0;
	int32_t PendingSumXY = 0;
	int32_t PendingSumYY = 0;
	double PendingSumXXX = 0;
	double PendingSumYYY = 0;
	double PendingSumXXY = 0;
	double PendingSumXYY = 0;

	// Totals.
	double Count = 0;
	double SumX = 0;
	double SumY = 0;
	double SumXX = 0;
	double SumXY = 0;
	double SumYY = 0;
	double SumXXX = 0;
	double SumXXY = 0;
	double SumXYY = 0;
	double SumYYY = 0;

	// Samples added, read with the flush mask.
	int32_t SampleCounter = 0;

	// Adds the pending sums of the kept moments to the totals and clears them.
	void FlushSums();
};

} // namespace Image
