// The edge-profile statistics of the blur detector, per 256 x 256 block and
// per direction: moments of the peak distances and heights of both halves of
// each edge's profile, their product sums and irregular counts. The blur
// detector fills them; the blur statistics analyzer reads them.
#pragma once

#include <array>
#include <cstdint>

namespace Image {

// Running moments of doubles up to the third, the sums held in pending parts
// moved into the totals every 128 values; readers fold them first.
struct CMomentStatistics {
	uint32_t FlushMask = 127;
	double PendingSum = 0;
	double Sum = 0;
	double PendingSumOfSquares = 0;
	double SumOfSquares = 0;
	int32_t Count = 0;
	// Compared from their start of 0.
	double Min = 0;
	double Max = 0;
	uint32_t CubeFlushMask = 127;
	double PendingSumOfCubes = 0;
	double SumOfCubes = 0;

	void Add( double value )
	{
		Count++;
		PendingSum += value;
		PendingSumOfSquares += value * value;
		if( ( static_cast<uint32_t>( Count ) & FlushMask ) == 0 && PendingSumOfSquares > 0 ) {
			Fold();
		}
		// Count is at least 1 here: the first value too is compared with 0.
		Min = value < Min ? value : Min;
		Max = value > Max ? value : Max;
		PendingSumOfCubes += value * value * value;
		if( ( static_cast<uint32_t>( Count ) & CubeFlushMask ) == 0 && PendingSumOfCubes > 0 ) {
			SumOfCubes += PendingSumOfCubes;
			PendingSumOfCubes = 0;
		}
	}
	// Moves the pending sum and sum of squares into the totals.
	void Fold()
	{
		if( PendingSumOfSquares > 0 ) {
			Sum += PendingSum;
			SumOfSquares += PendingSumOfSquares;
			PendingSum = 0;
			PendingSumOfSquares = 0;
		}
	}
	// Sum / Count, 0 without values.
	double Mean();
	// sqrt (SumOfSquares / (Count - 1) - Mean^2) from two values on, else 0.
	double StdDev();
	// (SumOfCubes / Count - 3 m s + 2 m^3) / (s^3 + epsilon) with the mean m
	// and the deviation s from two values on, else 0.
	double ThirdMoment();
};

// A sum of doubles with a pending part moved every 256 values.
struct CProductSum {
	uint32_t FlushMask = 255;
	double PendingSum = 0;
	double Sum = 0;
	int32_t Count = 0;

	void Add( double value )
	{
		Count++;
		PendingSum += value;
		if( ( static_cast<uint32_t>( Count ) & FlushMask ) == 0 ) {
			Sum += PendingSum;
			PendingSum = 0;
		}
	}
	double Total() const { return Sum + PendingSum; }
};

// One direction of one block. The first half is, as collected, the rising
// half of each profile (towards the positive peak), the second the falling
// half; the distances and amplitudes of a half are added together, so their
// counts agree, which every reader checks (internal error otherwise).
struct CBlurDirectionStatistics {
	CMomentStatistics FirstDistance;
	CMomentStatistics SecondDistance;
	CMomentStatistics FirstAmplitude;
	CMomentStatistics SecondAmplitude;
	CProductSum DistanceProducts;
	CProductSum AmplitudeProducts;
	int32_t FirstIrregularCount = 0;
	int32_t SecondIrregularCount = 0;

	void CheckCounts() const;
	// The larger of the two halves' counts, the counts checked.
	int32_t SampleCount() const;
};

constexpr int BlurDirectionCount = 8;

struct CBlurBlockStatistics {
	std::array<CBlurDirectionStatistics, BlurDirectionCount> Directions;
};

} // namespace Image
