// Numbering of component roots and the building of one region store from the
// runs of a component, band by band through the region builder.
#include "image/regions/ComponentStores.h"

#include "image/regions/RegionBuilder.h"

namespace Rgn {

int CComponentLinks::NumberRoots( Twk::CArray<int>& numbers )
{
	const int count = NodeCount();
	numbers.assign( static_cast<size_t>( count ), -1 );
	int roots = 0;
	for( int node = 0; node < count; node++ ) {
		if( parents[node] == node ) {
			numbers[node] = roots++;
		}
	}
	for( int node = 0; node < count; node++ ) {
		numbers[node] = numbers[Root( node )];
	}
	return roots;
}

void BuildRunsStore( const CLabelledRun* runs, const int* indices, int count, CRegion& region )
{
	if( count == 0 ) {
		region.AssignEmpty();
		return;
	}
	int rows = 1;
	for( int k = 1; k < count; k++ ) {
		if( runs[indices[k]].Top != runs[indices[k - 1]].Top ) {
			rows++;
		}
	}
	CRegionBuilder builder;
	// A band and a terminator per row, one empty band above and one below.
	builder.Reserve( rows + 2, count + rows + 2 );
	if( runs[indices[0]].Top != FirstBandY ) {
		builder.AppendEmptyBand( FirstBandY );
	}
	int bottom = runs[indices[0]].Top;
	for( int k = 0; k < count; ) {
		const CLabelledRun& first = runs[indices[k]];
		int end = k + 1;
		while( end < count && runs[indices[end]].Top == first.Top ) {
			end++;
		}
		if( first.Top != bottom ) {
			builder.AppendEmptyBand( bottom );
		}
		CInterval* row = builder.BeginRow( end - k + 1 );
		for( int i = k; i < end; i++ ) {
			row[i - k] = CInterval{ runs[indices[i]].Start, runs[indices[i]].End };
		}
		row[end - k] = TerminatorInterval;
		builder.EndBand( first.Top, end - k + 1 );
		bottom = first.Bottom;
		k = end;
	}
	if( bottom != SentinelY ) {
		builder.AppendEmptyBand( bottom );
	}
	builder.Finish( region );
}

} // namespace Rgn
