// The partitioned-frame finder: partitions are the columns of a band three
// line thicknesses below the top line (or one and a half above the bottom
// line) that are black over half of it, completed to a regular grid; their
// lines run from the top line's top to the bottom line's bottom.
#include "image/forms/PartitionedFrameMarkingFinder.h"

#include "image/forms/CellGridCompletion.h"
#include "image/forms/FormArithmetic.h"

#include <algorithm>

namespace Image {

namespace {

constexpr int32_t PartitionProtection = PS_Left | PS_Right;

} // namespace

CPartitionedFrameMarkingFinder::CPartitionedFrameMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params ) :
	CFrameFieldMarkingFinder( data, params )
{
}

CPartitionedFrameMarkingFinder::~CPartitionedFrameMarkingFinder() = default;

bool CPartitionedFrameMarkingFinder::FindPartitions( TSide side, CCandidateRanges& partitions ) const
{
	const int height = Data().GetHeight();
	Twk::CRect band( 0, 0, Data().GetWidth(), height );
	if( side == TSide::Top && TopLine() != nullptr ) {
		band.top = TopLine()->Bounds.bottom;
		band.bottom = std::min( height, band.top + 3 * Thickness1() );
	} else if( side == TSide::Bottom && BottomLine() != nullptr ) {
		const int h = static_cast<int>( RoundHalfAway( 3 * int64_t{ Thickness1() }, 2 ) );
		band.top = std::max( 0, BottomLine()->Bounds.top - h );
		band.bottom = BottomLine()->Bounds.top;
	}
	if( LeftLine() != nullptr ) {
		band.left = LeftLine()->Bounds.left;
	}
	if( RightLine() != nullptr ) {
		band.right = RightLine()->Bounds.right;
	}
	partitions.Clear();
	if( band.IsEmpty() ) {
		return false;
	}
	CNaiveCombFinder( ImageData.Ptr(), band, band.Height() / 2 ).FindCandidates( partitions );
	// The side lines stand in every band and are candidates too (the grid
	// keeps them as its ends); a partition is a candidate between them.
	CCandidateRanges inside = partitions;
	ClipRangesToFrame( inside );
	return !inside.IsEmpty();
}

bool CPartitionedFrameMarkingFinder::Find()
{
	partitionLines.clear();
	if( !CFrameFieldMarkingFinder::Find() ) {
		return false;
	}
	CCandidateRanges partitions;
	if( !FindPartitions( TSide::Top, partitions ) && !FindPartitions( TSide::Bottom, partitions ) ) {
		return false;
	}
	CGridPositions grid;
	if( !CompleteCellGrid( CellGridFrameOf( *this ), Params, partitions, 1, grid ) ) {
		return false;
	}
	const int yTop = TopLine() != nullptr ? TopLine()->Bounds.top : 0;
	const int yBottom = BottomLine() != nullptr ? BottomLine()->Bounds.bottom : Data().GetHeight();
	CSearchBand band{ ImageData.Ptr(), yTop, yBottom, Thickness2() };
	RebuildRanges( band, partitions, grid );
	ClipRangesToFrame( partitions );
	return FindLinesInRanges( band, partitions, partitionLines );
}

Twk::CPtr<CFieldMarkingDescription> CPartitionedFrameMarkingFinder::CreateDescription() const
{
	Twk::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::CreateDescription();
	for( const CMarkingLine& line : partitionLines ) {
		if( !line.Bounds.IsEmpty() ) {
			description->Pieces.push_back( CMarkingLinePiece{ line.Bounds, PartitionProtection } );
		}
	}
	return description;
}

} // namespace Image
