// The moment descriptors of a set of points in the plane, added one point at
// a time: the raw sums of the first, second and third moments and, from them,
// the central moments. The glare detector describes a bright spot with it,
// the sketch processor the shape of a contour. Points are summed in 64-bit
// integers, cubes included, and flushed every eighth point into totals of
// extended precision, so that the per-point work stays in integers without
// overflow for any image coordinate (eight cubes of 32512 are 2.7e14).
#pragma once

#include <cstdint>

namespace Image {

class CFlatSignalDescriptors {
public:
	// The descriptor mask. The point count is always kept.
	static constexpr uint32_t FirstMoments = 0x2;
	static constexpr uint32_t SecondMoments = 0x4;
	// Summed only together with the second moments.
	static constexpr uint32_t ThirdMoments = 0x8;
	static constexpr uint32_t CentralSecondMoments = 0x10;
	static constexpr uint32_t CentralThirdMoments = 0x20;
	// The flush mask of a constructed accumulator: every eighth point.
	static constexpr uint32_t EveryEighthPoint = 7;

	// Zero sums with the flush mask and no descriptor.
	CFlatSignalDescriptors() = default;
	// Zero sums accumulating what the mask asks for, completed: bits 8 to 15
	// add the central moments (0x30), bit 7 the central third moments (0x20),
	// then the central second moments add the first and second raw sums
	// (0x6). A mask without any of bits 1 to 15 is an internal error.
	explicit CFlatSignalDescriptors( uint32_t mask );

	// The pending sums are flushed after a point when (sample counter AND
	// mask) is 0.
	uint32_t FlushMask = EveryEighthPoint;
	uint32_t MomentFlags = 0;

	// Since the last flush.
	int32_t PendingCount = 0;
	int64_t PendingSumX = 0;
	int64_t PendingSumY = 0;
	int64_t PendingSumXX = 0;
	int64_t PendingSumXY = 0;
	int64_t PendingSumYY = 0;
	int64_t PendingSumXXX = 0;
	int64_t PendingSumYYY = 0;
	int64_t PendingSumXXY = 0;
	int64_t PendingSumXYY = 0;

	// Totals, in extended precision: the third moments of points far from
	// the origin are small differences of large sums, which doubles would
	// round away (the cube sums of a few thousand pixels near x = 32512
	// exceed 2^53).
	long double Count = 0;
	long double SumX = 0;
	long double SumY = 0;
	long double SumXX = 0;
	long double SumXY = 0;
	long double SumYY = 0;
	long double SumXXX = 0;
	long double SumXXY = 0;
	long double SumXYY = 0;
	long double SumYYY = 0;

	// Points added since construction, read with the flush mask.
	int32_t SampleCounter = 0;

	void AddPoint( int32_t x, int32_t y )
	{
		PendingCount++;
		if( ( MomentFlags & FirstMoments ) != 0 ) {
			PendingSumX += x;
			PendingSumY += y;
		}
		if( ( MomentFlags & SecondMoments ) != 0 ) {
			const int64_t xx = int64_t{ x } * x;
			const int64_t xy = int64_t{ x } * y;
			const int64_t yy = int64_t{ y } * y;
			PendingSumXX += xx;
			PendingSumXY += xy;
			PendingSumYY += yy;
			if( ( MomentFlags & ThirdMoments ) != 0 ) {
				PendingSumXXX += xx * x;
				PendingSumYYY += yy * y;
				PendingSumXXY += xx * y;
				PendingSumXYY += yy * x;
			}
		}
		SampleCounter++;
		if( ( static_cast<uint32_t>( SampleCounter ) & FlushMask ) == 0 ) {
			Flush();
		}
	}

	// The points (x, y) for x from x0 up to x1 (exclusive), with the sums
	// AddPoint would give them one by one (every sum is exact), flushed at
	// the end when the count passed a multiple of the flush mask + 1.
	void AddRun( int32_t x0, int32_t x1, int32_t y );

	// Moves the pending sums of the kept moments into the totals and clears
	// them; the totals n, SumX and SumY are read after it.
	void Flush() { FlushSums(); }
	// The flush itself (also its older name).
	void FlushSums();

	// The central moment sums (not divided by n) after a flush, in this
	// order: mu20, mu11, mu02, mu30, mu21, mu12, mu03; all 0 unless points
	// were added, the central second moments are kept and n is not 0; the
	// third ones 0 without the central third moments. Internal error for a
	// mask with neither central moment, central second moments without the
	// first and second raw sums, central third moments without the third.
	void GetCentralMoments( double moments[7] );
};

} // namespace Image
