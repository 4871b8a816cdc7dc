// The comb finder: teeth are the columns of a band one and a half line
// thicknesses high above the bottom line that are black over a line
// thickness, completed to a regular grid; their top row is found over the
// teeth themselves.
#include "image/forms/CombFieldMarkingFinder.h"

#include "image/forms/CellGridCompletion.h"
#include "image/forms/FormArithmetic.h"

#include <algorithm>

namespace Image {

namespace {

constexpr int32_t ToothProtection = PS_Left | PS_Right;

} // namespace

CCombFieldMarkingFinder::CCombFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params ) :
	CFrameFieldMarkingFinder( data, params )
{
}

CCombFieldMarkingFinder::~CCombFieldMarkingFinder() = default;

bool CCombFieldMarkingFinder::Find()
{
	toothLines.clear();
	teethTop = -1;
	if( !CFrameFieldMarkingFinder::Find() ) {
		return false;
	}
	// A single cell has no teeth.
	if( Params.CellCount == 1 ) {
		return true;
	}
	const CMarkingLine* bottom = BottomLine();
	if( bottom == nullptr ) {
		return false;
	}
	const int h = static_cast<int>( RoundHalfAway( 3 * int64_t{ Thickness1() }, 2 ) );
	Twk::CRect band( 0, std::max( 0, bottom->Bounds.top - h ), Data().GetWidth(), bottom->Bounds.top );
	if( LeftLine() != nullptr ) {
		band.left = LeftLine()->Bounds.left;
	}
	if( RightLine() != nullptr ) {
		band.right = RightLine()->Bounds.right;
	}
	if( band.IsEmpty() ) {
		return false;
	}
	CCandidateRanges teeth;
	CNaiveCombFinder( ImageData.Ptr(), band, std::min( band.Height(), Thickness1() ) ).FindCandidates( teeth );
	CGridPositions grid;
	if( !CompleteCellGrid( CellGridFrameOf( *this ), Params, teeth, 1, grid ) ) {
		return false;
	}
	CSearchBand search{ ImageData.Ptr(), -1, bottom->Bounds.bottom, Thickness2() };
	RebuildRanges( search, teeth, grid );
	ClipRangesToFrame( teeth );
	if( !FindLinesInRanges( search, teeth, toothLines ) ) {
		return false;
	}
	teethTop = search.FoundTop;
	return true;
}

Twk::CPtr<CFieldMarkingDescription> CCombFieldMarkingFinder::CreateDescription() const
{
	Twk::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::CreateDescription();
	for( const CMarkingLine& line : toothLines ) {
		if( !line.Bounds.IsEmpty() ) {
			description->Pieces.push_back( CMarkingLinePiece{ line.Bounds, ToothProtection } );
		}
	}
	if( teethTop != -1 && BottomLine() != nullptr ) {
		TWK_ASSERT( !BottomLine()->Bounds.IsEmpty() );
		description->Params.DividerHeight = BottomLine()->Bounds.top - teethTop;
	}
	return description;
}

} // namespace Image
