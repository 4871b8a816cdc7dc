// The character-box series finder: the series rectangle inside the frame,
// its tall strokes, the gaps of the reference line (the top or bottom line
// that spans the strokes), the grid of boundaries through the gaps, the
// gaps widened to the strokes beside them, and the strokes each boundary
// takes, assumed where none is near.
#include "image/forms/CharBoxSeriesFinder.h"

#include "image/forms/CellGridCompletion.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

constexpr int32_t BoxSideProtection = PS_Left | PS_Right;
constexpr int32_t AssumedBoxSide = 5;

} // namespace

CCharBoxSeriesFinder::CCharBoxSeriesFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params ) :
	CFrameFieldMarkingFinder( data, params )
{
}

CCharBoxSeriesFinder::~CCharBoxSeriesFinder() = default;

// The limits are strict and come from the side lines, else from the outermost ends of the top and
// bottom lines, else from the image. A left line over [10, 14) gives l = 13, so a range from 14 on
// passes this side and one from 13 fails.
bool CCharBoxSeriesFinder::IsInsideFrame( const CCandidateRange& range ) const
{
	const CMarkingLine* top = TopLine();
	const CMarkingLine* bottom = BottomLine();
	int l = 0;
	if( LeftLine() != nullptr ) {
		l = LeftLine()->Bounds.right - 1;
	} else if( top != nullptr && bottom != nullptr ) {
		l = std::min( top->Bounds.left, bottom->Bounds.left );
	} else if( top != nullptr || bottom != nullptr ) {
		l = ( top != nullptr ? top : bottom )->Bounds.left;
	}
	int r = Data().GetWidth();
	if( RightLine() != nullptr ) {
		r = RightLine()->Bounds.left + 1;
	} else if( top != nullptr && bottom != nullptr ) {
		r = std::max( top->Bounds.right, bottom->Bounds.right );
	} else if( top != nullptr || bottom != nullptr ) {
		r = ( top != nullptr ? top : bottom )->Bounds.right;
	}
	return range.First > l && range.Last < r;
}

// Integer mean over the gaps inside the frame. It is 0 when none is inside, which makes the search
// reach of FindBoundaryStrokes 0 too.
int CCharBoxSeriesFinder::MeanGapWidth( const CCandidateRanges& gaps ) const
{
	TWK_ASSERT( !gaps.IsEmpty() );
	int64_t sum = 0;
	int count = 0;
	for( const CCandidateRange& gap : gaps ) {
		if( IsInsideFrame( gap ) ) {
			sum += gap.Last - gap.First + 1;
			count++;
		}
	}
	return count == 0 ? 0 : static_cast<int>( sum / count );
}

// Rows run between the inner edges of the top and bottom lines, columns out to the outer edges of
// the side lines. With one horizontal line missing, half the remaining height is taken: a lone
// bottom line starting at row 90 gives rows 45 to 90.
Twk::CRect CCharBoxSeriesFinder::SeriesRect() const
{
	const int width = Data().GetWidth();
	const int height = Data().GetHeight();
	Twk::CRect s( 0, 0, width, height );
	const CMarkingLine* top = TopLine();
	const CMarkingLine* bottom = BottomLine();
	if( top != nullptr && bottom != nullptr ) {
		s.top = top->Bounds.bottom;
		s.bottom = bottom->Bounds.top;
	} else if( bottom != nullptr ) {
		s.bottom = bottom->Bounds.top;
		s.top = s.bottom / 2;
	} else if( top != nullptr ) {
		s.top = top->Bounds.bottom;
		s.bottom = ( height + s.top ) / 2;
	}
	if( LeftLine() != nullptr ) {
		s.left = LeftLine()->Bounds.left;
	}
	if( RightLine() != nullptr ) {
		s.right = RightLine()->Bounds.right;
	}
	TWK_ASSERT( !s.IsEmpty() && s.left >= 0 && s.top >= 0 && s.right <= width && s.bottom <= height );
	return s;
}

// The strokes must not be empty, since the first and last are read; Find returns earlier in that
// case. The gaps may stay empty.
void CCharBoxSeriesFinder::FindGaps( const CCandidateRanges& strokes, CCandidateRanges& gaps ) const
{
	const CMarkingLine* left = LeftLine();
	const CMarkingLine* right = RightLine();
	int x0 = strokes[0].First;
	int x1 = strokes.Last().First;
	if( left != nullptr ) {
		x0 = std::min( x0, left->Bounds.left );
	}
	if( right != nullptr ) {
		x1 = std::min( x1, right->Bounds.right );
	}
	// The reference line reaches within three of its heights of the strokes
	// at both ends.
	const auto spans = [&]( const CMarkingLine* line ) {
		if( line == nullptr ) {
			return false;
		}
		const int reach = 3 * line->Bounds.Height();
		return reach > line->Bounds.left - x0 && reach > x1 - line->Bounds.right;
	};
	const CMarkingLine* reference = spans( TopLine() ) ? TopLine() : spans( BottomLine() ) ? BottomLine() : nullptr;
	Twk::CRect band( 0, 0, Data().GetWidth(), Data().GetHeight() );
	if( reference != nullptr ) {
		const int t = reference->Thickness;
		band = Twk::CRect( reference->Bounds.left, std::max( 0, reference->Bounds.top - t ), reference->Bounds.right,
			std::min( Data().GetHeight(), reference->Bounds.bottom + t ) );
	}
	if( left != nullptr ) {
		band.left = std::max( band.left, left->Bounds.left - 1 );
	}
	if( right != nullptr ) {
		band.right = std::min( band.right, right->Bounds.right + 1 );
	}
	if( band.IsEmpty() ) {
		return;
	}
	CNaiveGapsFinder( ImageData.Ptr(), band ).FindCandidates( gaps );
	if( gaps.IsEmpty() ) {
		return;
	}
	// A short black fragment between two gaps of a boundary joins them.
	const int mean = MeanGapWidth( gaps );
	// Going from right to left lets a joined gap join its left neighbour as well, and removing
	// entry i + 1 moves no entry still to be visited. With a mean of 6, gaps 10..14 and 16..20
	// have span 10 <= 12 and a fragment of 2 <= 3, so they become 10..20.
	for( int i = gaps.Size() - 2; i >= 0; i-- ) {
		const int span = gaps[i + 1].Last - gaps[i].First;
		if( span <= 2 * mean && gaps[i + 1].First - gaps[i].Last <= span / 3 ) {
			gaps[i] = CCandidateRange{ gaps[i].First, gaps[i + 1].Last, 1 };
			for( int j = i + 1; j + 1 < gaps.Size(); j++ ) {
				gaps[j] = gaps[j + 1];
			}
			gaps.Truncate( gaps.Size() - 1 );
		}
	}
	// The left frame line is a boundary of its own when the first gap starts to its right. Its
	// range goes in front because SearchPitch may read the first and last entries as the ends of
	// the series.
	if( left != nullptr && left->Bounds.left < gaps[0].First ) {
		CCandidateRanges withLeft;
		withLeft.Add( CCandidateRange{ left->Bounds.left - 1, left->Bounds.left, 1 } );
		for( const CCandidateRange& gap : gaps ) {
			withLeft.Add( gap );
		}
		gaps = std::move( withLeft );
	}
	if( right != nullptr && right->Bounds.right > gaps.Last().Last ) {
		gaps.Add( CCandidateRange{ right->Bounds.right, right->Bounds.right + 1, 1 } );
	}
}

// Must follow CompleteCellGrid, which sets CellPitch, and precede FindBoundaryStrokes, which
// measures from the gap ends. Gaps are changed in place, so the RangeIndex values of the grid stay
// valid.
void CCharBoxSeriesFinder::AdjustGaps( const CGridPositions& grid, CCandidateRanges& gaps )
{
	const CMarkingLine* top = TopLine();
	const CMarkingLine* bottom = BottomLine();
	if( top == nullptr || bottom == nullptr || Params.CellPitch == -1 ) {
		return;
	}
	// A gap between two full-height strokes no more than a third of a cell
	// apart widens to them.
	const int b = ( bottom->Bounds.bottom - top->Bounds.top ) / 2;
	const int a = Params.CellPitch / 3;
	const CProfile& p = Data().GetColumnProfile();
	const int length = p.Size();
	for( const CGridPosition& position : grid ) {
		if( position.RangeIndex == -1 ) {
			continue;
		}
		CCandidateRange& gap = gaps[position.RangeIndex];
		if( !IsInsideFrame( gap ) ) {
			continue;
		}
		int x = position.Position;
		if( x < gap.First || x >= gap.Last ) {
			x = ( gap.First + gap.Last ) / 2;
		}
		// A column counts as a stroke from half the frame's outer height on: a frame over rows 10
		// to 90 gives b = 40.
		if( x < 0 || x >= length || p[x] >= b ) {
			continue;
		}
		// Both walks stop on a stroke column or just past the image edge. With l = 99, r = 108 and
		// a pitch of 30, the 8 free columns are within a = 10 and the gap becomes 100..108.
		int l = x - 1;
		while( l >= 0 && p[l] < b ) {
			l--;
		}
		int r = x + 1;
		while( r < length && p[r] < b ) {
			r++;
		}
		if( r - ( l + 1 ) <= a ) {
			gap = CCandidateRange{ l + 1, r, 1 };
		}
	}
}

// Each grid position adds two sides, left and right of its gap, to the found strokes or to
// assumed. The strokes must ascend in both First and Last for the binary searches, and are
// replaced after the loop because begin and end point into them.
void CCharBoxSeriesFinder::FindBoundaryStrokes( const CGridPositions& grid, const CCandidateRanges& gaps, CCandidateRanges& strokes,
	CCandidateRanges& assumed ) const
{
	const int reach = 2 * MeanGapWidth( gaps );
	const int t = Thickness2();
	CCandidateRanges found;
	const CCandidateRange* begin = strokes.begin();
	const CCandidateRange* end = strokes.end();
	for( const CGridPosition& position : grid ) {
		int gs = position.Position;
		int ge = position.Position;
		if( position.RangeIndex != -1 ) {
			gs = gaps[position.RangeIndex].First;
			ge = gaps[position.RangeIndex].Last;
		}
		// For a gap 100..104 and t = 3 the assumed sides are 97..100 and 104..107.
		const CCandidateRange assumedLeft{ gs - t, gs, 1 };
		const CCandidateRange assumedRight{ ge, ge + t, 1 };
		// The first stroke ending after gs - 2A' and the last starting by ge + 2A'.
		const int lo = static_cast<int>(
			std::partition_point( begin, end, [&]( const CCandidateRange& s ) { return s.Last <= gs - reach; } ) - begin );
		const int hi = static_cast<int>(
						   std::partition_point( begin, end, [&]( const CCandidateRange& s ) { return s.First <= ge + reach; } ) - begin ) -
					   1;
		if( lo == strokes.Size() || hi < 0 ) {
			assumed.Add( assumedLeft );
			assumed.Add( assumedRight );
			continue;
		}
		// When the first candidate ends by the end of the gap, the last one decides: if even that
		// starts before gs, it is the left side and the right one is assumed.
		const int chosen = strokes[lo].Last <= ge ? hi : lo;
		if( strokes[chosen].First < gs ) {
			found.Add( strokes[chosen] );
			assumed.Add( assumedRight );
		} else if( chosen == lo ) {
			assumed.Add( assumedLeft );
			found.Add( strokes[lo] );
		} else {
			int l = lo;
			int r = chosen;
			// Narrows to two adjacent strokes, dropping the one farther from its end of the gap.
			// For gap 100..104 with strokes ending at 90 and 99 and one starting at 106, 2 <= 10
			// drops the first.
			while( l + 1 < r ) {
				if( std::abs( strokes[r].First - ge ) <= std::abs( strokes[l].Last - gs ) ) {
					l++;
				} else {
					r--;
				}
			}
			found.Add( strokes[l] );
			found.Add( strokes[r] );
		}
	}
	strokes = std::move( found );
}

bool CCharBoxSeriesFinder::Find()
{
	// A failed search must not leave the sides of an earlier one for CreateDescription.
	boxSideLines.clear();
	if( !CFrameFieldMarkingFinder::Find() ) {
		return false;
	}
	const Twk::CRect series = SeriesRect();
	CCandidateRanges strokes;
	CNaiveCombFinder( ImageData.Ptr(), series, series.Height() / 3 ).FindCandidates( strokes );
	if( strokes.IsEmpty() ) {
		return false;
	}
	CCandidateRanges gaps;
	FindGaps( strokes, gaps );
	CGridPositions grid;
	// Params receives the pitch and count here and keeps them even if the line search below fails.
	if( !CompleteCellGrid( CellGridFrameOf( *this ), Params, gaps, 2 * Thickness2(), grid ) ) {
		return false;
	}
	AdjustGaps( grid, gaps );
	CCandidateRanges assumed;
	FindBoundaryStrokes( grid, gaps, strokes, assumed );

	const int yTop = TopLine() != nullptr ? TopLine()->Bounds.top : 0;
	const int yBottom = BottomLine() != nullptr ? BottomLine()->Bounds.bottom : Data().GetHeight();
	ClipRangesToFrame( strokes );
	CSearchBand band{ ImageData.Ptr(), yTop, yBottom, Thickness2() };
	if( !FindLinesInRanges( band, strokes, boxSideLines ) ) {
		return false;
	}
	// Assumed sides go to Cells, not to boxSideLines, so the loop in CreateDescription adds no
	// piece for them.
	for( const CCandidateRange& side : assumed ) {
		CMarkingCell cell( Twk::CRect( side.First, yTop, side.Last, yBottom ), AssumedBoxSide );
		cell.Width = Thickness2();
		Cells.push_back( cell );
	}
	return true;
}

Twk::CPtr<CFieldMarkingDescription> CCharBoxSeriesFinder::CreateDescription() const
{
	Twk::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::CreateDescription();
	for( const CMarkingLine& line : boxSideLines ) {
		if( !line.Bounds.IsEmpty() ) {
			description->Pieces.push_back( CMarkingLinePiece{ line.Bounds, BoxSideProtection } );
		}
	}
	return description;
}

} // namespace Image
