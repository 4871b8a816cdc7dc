// The flush of the flat-signal moment sums.
#include "image/toolkit/FlatSignalDescriptors.h"

namespace Image {

namespace {

template<class T>
void MoveInto( double& total, T& pending )
{
	total += pending;
	pending = 0;
}

} // namespace

void CFlatSignalDescriptors::FlushSums()
{
	if( PendingCount != 0 ) {
		MoveInto( Count, PendingCount );
	}
	if( ( MomentFlags & FirstMoments ) != 0 && ( PendingSumX != 0 || PendingSumY != 0 ) ) {
		MoveInto( SumX, PendingSumX );
		MoveInto( SumY, PendingSumY );
	}
	// A pending sum of products with both squares 0 cannot come from integer
	// samples (all of them were 0); it waits for a later flush.
	if( ( MomentFlags & SecondMoments ) != 0 && ( PendingSumXX != 0 || PendingSumYY != 0 ) ) {
		MoveInto( SumXX, PendingSumXX );
		MoveInto( SumXY, PendingSumXY );
		MoveInto( SumYY, PendingSumYY );
		if( ( MomentFlags & ThirdMoments ) != 0 ) {
			MoveInto( SumXXX, PendingSumXXX );
			MoveInto( SumXXY, PendingSumXXY );
			MoveInto( SumXYY, PendingSumXYY );
			MoveInto( SumYYY, PendingSumYYY );
		}
	}
}

} // namespace Image
