// Grid completion: the search pitch from the given pitch or the cell count,
// the grid, whole steps appended and prepended out to a quarter step past
// the frame's ends, and the pitch fitted over the sorted positions.
#include "image/forms/CellGridCompletion.h"

#include "image/forms/FormArithmetic.h"
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/GridFinder.h"

#include <algorithm>

namespace Image {

namespace {

// The pitch the grid search is given: CellPitch, else the frame's or the
// ranges' span over CellCount, else -1.
int SearchPitch( const CCellGridFrame& frame, const CFieldMarkingParams& params, const CCandidateRanges& ranges )
{
	if( params.CellPitch != -1 ) {
		return params.CellPitch;
	}
	if( params.CellCount == -1 ) {
		return -1;
	}
	int span = 0;
	if( frame.Left != nullptr && frame.Right != nullptr ) {
		span = frame.Right->Bounds.right - frame.Left->Bounds.left;
	} else if( ranges.IsEmpty() ) {
		return -1;
	} else {
		span = ranges.Last().Last - ranges[0].First;
	}
	TWK_ASSERT( span >= 0 );
	TWK_ASSERT( params.CellCount >= 1 );
	return span / params.CellCount;
}

// Whole steps out to the limits widened by a quarter step, at the end and
// then at the front.
void ExtendGrid( const CCellGridFrame& frame, CGridPositions& positions )
{
	const int count = positions.Size();
	const int first = positions[0].Position;
	const int last = positions[count - 1].Position;
	// step = (last - first) / (count - 1), exactly: x = numerator / d.
	const int64_t d = count - 1;
	const int64_t stepNumerator = int64_t{ last } - first;
	if( stepNumerator <= 0 ) {
		// No step to repeat.
		return;
	}
	const int64_t q = RoundHalfUp( stepNumerator, 4 * d );
	int64_t leftLimit = 0;
	if( frame.Left != nullptr ) {
		leftLimit = frame.Left->Bounds.left;
	} else {
		leftLimit = frame.ImageWidth;
		for( const CMarkingLine* line : { frame.Top, frame.Bottom } ) {
			if( line != nullptr ) {
				leftLimit = std::min<int64_t>( leftLimit, line->Bounds.left );
			}
		}
	}
	int64_t rightLimit = 0;
	if( frame.Right != nullptr ) {
		rightLimit = frame.Right->Bounds.right;
	} else {
		for( const CMarkingLine* line : { frame.Top, frame.Bottom } ) {
			if( line != nullptr ) {
				rightLimit = std::max<int64_t>( rightLimit, line->Bounds.right );
			}
		}
	}
	for( int64_t x = int64_t{ last } * d + stepNumerator; x <= ( rightLimit + q ) * d; x += stepNumerator ) {
		positions.Add( CGridPosition{ static_cast<int32_t>( RoundHalfUp( x, d ) ), -1 } );
	}
	CGridPositions front;
	for( int64_t x = int64_t{ first } * d - stepNumerator; x >= ( leftLimit - q ) * d; x -= stepNumerator ) {
		front.Add( CGridPosition{ static_cast<int32_t>( RoundHalfUp( x, d ) ), -1 } );
	}
	if( !front.IsEmpty() ) {
		std::reverse( front.Ptr(), front.Ptr() + front.Size() );
		for( const CGridPosition& position : positions ) {
			front.Add( position );
		}
		positions = std::move( front );
	}
}

// The least-squares slope of the sorted positions over their indexes, the
// two ends left out when there are more than five.
int FittedPitch( const CGridPositions& positions )
{
	Twk::CArray<int> columns;
	for( const CGridPosition& position : positions ) {
		columns.push_back( position.Position );
	}
	// The slope is the pitch only over the positions in column order; the
	// interpolated dividers of a step come from its far end.
	std::sort( columns.begin(), columns.end() );
	size_t begin = 0;
	size_t end = columns.size();
	if( columns.size() > 5 ) {
		begin++;
		end--;
	}
	const int64_t n = static_cast<int64_t>( end - begin );
	const int64_t s1 = n * ( n - 1 ) / 2;
	const int64_t s2 = ( n - 1 ) * n * ( 2 * n - 1 ) / 6;
	int64_t sx = 0;
	int64_t sxi = 0;
	for( size_t i = begin; i < end; i++ ) {
		sx += columns[i];
		sxi += static_cast<int64_t>( i - begin ) * columns[i];
	}
	const int64_t denominator = s1 * s1 - n * s2;
	TWK_ASSERT( denominator != 0 );
	return static_cast<int>( RoundHalfAway( static_cast<double>( sx * s1 - sxi * n ) / static_cast<double>( denominator ) ) );
}

} // namespace

CCellGridFrame CellGridFrameOf( const CFrameFieldMarkingFinder& finder )
{
	TWK_ASSERT( finder.GetImageData() != nullptr );
	return CCellGridFrame{ finder.LeftLine(), finder.RightLine(), finder.TopLine(), finder.BottomLine(), finder.GetImageData()->GetWidth() };
}

bool CompleteCellGrid( const CCellGridFrame& frame, CFieldMarkingParams& params, const CCandidateRanges& ranges, int minimumPitch,
	CGridPositions& positions )
{
	const int pitch = SearchPitch( frame, params, ranges );
	if( !FindGrid( ranges, positions, pitch, minimumPitch ) ) {
		return false;
	}
	if( positions.Size() >= 2 ) {
		ExtendGrid( frame, positions );
	}
	if( positions.Size() < 2 ) {
		params.CellPitch = -1;
		params.CellCount = -1;
		return true;
	}
	params.CellPitch = FittedPitch( positions );
	params.CellCount = positions.Size() - 1;
	return true;
}

} // namespace Image
