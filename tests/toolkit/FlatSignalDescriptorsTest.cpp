// The flush of the flat-signal moment sums: what each moment flag moves, a
// second flush, and samples that were all (0, 0).
#include "image/toolkit/FlatSignalDescriptors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Image::CFlatSignalDescriptors;

// The pending sums of samples (1, 2), (3, -1), (-2, 4).
CFlatSignalDescriptors Pending( int32_t flags )
{
	CFlatSignalDescriptors sums;
	sums.MomentFlags = flags;
	sums.PendingCount = 3;
	sums.PendingSumX = 2;
	sums.PendingSumY = 5;
	sums.PendingSumXX = 14;
	sums.PendingSumXY = -9;
	sums.PendingSumYY = 21;
	sums.PendingSumXXX = 20;
	sums.PendingSumYYY = 71;
	sums.PendingSumXXY = -1;
	sums.PendingSumXYY = -27;
	return sums;
}

TEST( FlatSignalDescriptorsTest, FlushMovesTheKeptMomentsIntoTheTotals )
{
	const int32_t all = CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments | CFlatSignalDescriptors::ThirdMoments;
	CFlatSignalDescriptors sums = Pending( all );
	sums.FlushSums();
	EXPECT_EQ( sums.Count, 3 );
	EXPECT_EQ( sums.SumX, 2 );
	EXPECT_EQ( sums.SumY, 5 );
	EXPECT_EQ( sums.SumXX, 14 );
	EXPECT_EQ( sums.SumXY, -9 );
	EXPECT_EQ( sums.SumYY, 21 );
	EXPECT_EQ( sums.SumXXX, 20 );
	EXPECT_EQ( sums.SumXXY, -1 );
	EXPECT_EQ( sums.SumXYY, -27 );
	EXPECT_EQ( sums.SumYYY, 71 );
	EXPECT_EQ( sums.PendingCount, 0 );
	EXPECT_EQ( sums.PendingSumXY, 0 );
	EXPECT_EQ( sums.PendingSumYYY, 0 );
	// A second flush changes nothing.
	const CFlatSignalDescriptors once = sums;
	sums.FlushSums();
	EXPECT_EQ( std::memcmp( &once, &sums, sizeof( sums ) ), 0 );
}

TEST( FlatSignalDescriptorsTest, MomentsNotKeptStayPending )
{
	// Without the third moments their totals never change.
	CFlatSignalDescriptors sums = Pending( CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments );
	sums.FlushSums();
	EXPECT_EQ( sums.SumXX, 14 );
	EXPECT_EQ( sums.SumXXX, 0 );
	EXPECT_EQ( sums.SumYYY, 0 );
	EXPECT_EQ( sums.PendingSumXXX, 20 );
	// Third moments only together with the second.
	sums = Pending( CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::ThirdMoments );
	sums.FlushSums();
	EXPECT_EQ( sums.SumX, 2 );
	EXPECT_EQ( sums.SumXX, 0 );
	EXPECT_EQ( sums.SumXXX, 0 );
	EXPECT_EQ( sums.PendingSumXX, 14 );
	// Samples that were all (0, 0) add only to the count.
	sums = CFlatSignalDescriptors();
	sums.MomentFlags = CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments | CFlatSignalDescriptors::ThirdMoments;
	sums.PendingCount = 5;
	sums.FlushSums();
	EXPECT_EQ( sums.Count, 5 );
	EXPECT_EQ( sums.SumX + sums.SumY + sums.SumXX + sums.SumXY + sums.SumYY + sums.SumXXX, 0 );
}

} // namespace
