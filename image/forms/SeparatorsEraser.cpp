// The separators eraser: per band, the row bounds of the erasure from the
// runs that touch it, narrowed on the rows of strong protrusions (the outer
// column kept beside a character that sticks out, nothing erased where a
// stroke crosses, diagonal ramps between), then every row rewritten in
// place; leftovers are small connected areas attached to a piece.
#include "image/forms/SeparatorsEraser.h"
#include "image/model/ImageSize.h"

#include "image/forms/FieldMarkingTools.h"
#include "image/forms/FormArithmetic.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ConnectedAreas.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace {

// Side states of a band row.
constexpr int32_t Flush = 2;
constexpr int32_t Bump = 1;
constexpr int32_t Strong = 0;
// Areas at least this much taller and wider than the lines are never
// leftovers.
constexpr int LeftoverMargin = 8;
constexpr int MinimumTolerance = 5;
// Row alignment of the work copy.
constexpr int WorkRowAlignment = 4;

int32_t SideState( int out )
{
	return out >= 5 ? Strong : out >= 2 ? Bump : Flush;
}

int Distance( int aFirst, int aEnd, int bFirst, int bEnd )
{
	return std::max( { 0, bFirst - aEnd, aFirst - bEnd } );
}

// Whether a leftover area hangs on the piece.
bool IsAttached( const Twk::CRect& a, const CMarkingLinePiece& piece, int thickness1, int thickness2 )
{
	const Twk::CRect& p = piece.Rect;
	const int tol = std::max( std::min( p.Width(), p.Height() ), MinimumTolerance );
	if( a.Width() <= 2 * thickness1 && a.Height() <= 2 * thickness2 && Distance( a.left, a.right, p.left, p.right ) <= tol &&
		Distance( a.top, a.bottom, p.top, p.bottom ) <= tol ) {
		return true;
	}
	const int sides = piece.ProtectedSides;
	if( a.Height() < thickness1 + LeftoverMargin && a.left > p.left - tol && a.right < p.right + tol ) {
		if( ( ( sides & PS_Above ) == 0 && std::abs( a.bottom - p.top ) < tol ) || ( ( sides & PS_Below ) == 0 && std::abs( a.top - p.bottom ) < tol ) ) {
			return true;
		}
	}
	if( a.Width() < thickness2 + LeftoverMargin && p.top - tol < a.top && a.bottom < p.bottom + tol ) {
		if( ( ( sides & PS_Left ) == 0 && std::abs( a.right - p.left ) < tol ) || ( ( sides & PS_Right ) == 0 && std::abs( a.left - p.right ) < tol ) ) {
			return true;
		}
	}
	return false;
}

// The row bounds of one band: Left[i], Right[i] limit the erasure of band
// row i.
struct CBandBounds {
	Twk::CArray<int32_t> Left;
	Twk::CArray<int32_t> Right;
	Twk::CArray<int32_t> LeftStates;
	Twk::CArray<int32_t> RightStates;
};

// Raises (up) or lowers a bound to round (from + (i - i0) (to - from) /
// (i1 - i0)) on rows i0 to i1.
void Ramp( Twk::CArray<int32_t>& bounds, int i0, int i1, int from, int to, bool up )
{
	for( int i = i0; i <= i1; i++ ) {
		const double value = from + static_cast<double>( i - i0 ) * ( to - from ) / ( i1 - i0 );
		const int32_t rounded = static_cast<int32_t>( RoundHalfAway( value ) );
		int32_t& bound = bounds[static_cast<size_t>( i )];
		bound = up ? std::max( bound, rounded ) : std::min( bound, rounded );
	}
}

void NarrowBounds( CBandBounds& b, int left, int right )
{
	const Twk::CArray<CProtrusionRun> leftRuns = FindProtrusionRuns( b.LeftStates );
	const Twk::CArray<CProtrusionRun> rightRuns = FindProtrusionRuns( b.RightStates );
	// The outer column stays with a character that sticks out.
	for( const CProtrusionRun& run : leftRuns ) {
		if( run.Strength == Strong ) {
			std::fill( b.Left.begin() + run.First, b.Left.begin() + run.Last + 1, left + 1 );
		}
	}
	for( const CProtrusionRun& run : rightRuns ) {
		if( run.Strength == Strong ) {
			std::fill( b.Right.begin() + run.First, b.Right.begin() + run.Last + 1, right - 1 );
		}
	}
	// Strong runs on both sides are a crossing: kept whole where they
	// overlap, the erasure ramping between the line's sides around it.
	size_t start = 0;
	for( const CProtrusionRun& l : leftRuns ) {
		if( l.Strength != Strong ) {
			continue;
		}
		while( start < rightRuns.size() && rightRuns[start].Last < l.First ) {
			start++;
		}
		for( size_t k = start; k < rightRuns.size(); k++ ) {
			const CProtrusionRun& r = rightRuns[k];
			if( r.Last < l.First || r.Strength != Strong ) {
				continue;
			}
			if( r.First > l.Last ) {
				break;
			}
			if( l.First < r.First ) {
				Ramp( b.Left, l.First, r.First, left, right, true );
			}
			if( r.First < l.First ) {
				Ramp( b.Right, r.First, l.First, right, left, false );
			}
			for( int i = std::max( l.First, r.First ); i <= std::min( l.Last, r.Last ); i++ ) {
				b.Left[static_cast<size_t>( i )] = right;
				b.Right[static_cast<size_t>( i )] = left;
			}
			if( l.Last < r.Last ) {
				Ramp( b.Right, l.Last, r.Last, left, right, false );
			}
			if( r.Last < l.Last ) {
				Ramp( b.Left, r.Last, l.Last, right, left, true );
			}
		}
	}
}

// Rewrites a line in place: what lies in [l, r) goes, runs that stick out
// keep their outside part, runs across the whole bound stay.
void EraseRow( CRleStroke* line, int l, int r )
{
	CRleStroke* out = line;
	for( const CRleStroke* run = line; !IsTerminator( *run ); run++ ) {
		const int s = run->Start;
		const int e = run->End;
		if( e <= l || s >= r ) {
			*out++ = *run;
		} else if( e - s < 2 ) {
			// A one-pixel run touching the band goes.
		} else if( s < l && e > r ) {
			*out++ = *run;
		} else if( s < l ) {
			*out++ = CRleStroke{ run->Start, static_cast<int16_t>( l ) };
		} else if( e > r ) {
			*out++ = CRleStroke{ static_cast<int16_t>( r ), run->End };
		}
	}
	*out = RleTerminator;
}

} // namespace

Twk::CArray<CProtrusionRun> FindProtrusionRuns( const Twk::CArray<int32_t>& states )
{
	Twk::CArray<CProtrusionRun> runs;
	const int h = static_cast<int>( states.size() );
	const auto state = [&]( int i ) { return states[static_cast<size_t>( i )]; };
	for( int i = 0; i < h; ) {
		if( state( i ) == Flush ) {
			i++;
			continue;
		}
		CProtrusionRun run{ i, h - 1, state( i ) };
		// Without two rows of state 2 the run goes to the last row.
		int next = h;
		for( int j = i + 1; j < h; j++ ) {
			if( j + 1 < h && state( j ) == Flush && state( j + 1 ) == Flush ) {
				run.Last = j;
				next = j;
				break;
			}
			if( state( j ) == Strong ) {
				run.Strength = Strong;
			}
		}
		runs.push_back( run );
		// The next run is sought from the run's last row on.
		i = next;
	}
	return runs;
}

CSeparatorsEraser::CSeparatorsEraser( IImage* image, const Twk::CArray<CMarkingLinePiece>& pieces, int thickness1, int thickness2 ) :
	Image( image ), Pieces( pieces ), Thickness1( thickness1 ), Thickness2( thickness2 )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_BlackWhite );
}

Twk::CPtr<IImage> CSeparatorsEraser::Erase()
{
	const Twk::CSize size = ImageSizeOf( Image.Ptr() );
	// Every side of every piece, so that no band reads outside the image
	// (or its transposition).
	for( const CMarkingLinePiece& piece : Pieces ) {
		const Twk::CRect& p = piece.Rect;
		TWK_ASSERT( p.IsEmpty() || ( p.left >= 0 && p.top >= 0 && p.right <= size.cx && p.bottom <= size.cy ) );
	}
	WorkImage = GetImageServices()->CreateMemoryImage( Image.Ptr(), WorkRowAlignment );
	const auto horizontal = []( const Twk::CRect& p ) { return !p.IsEmpty() && p.Height() <= p.Width(); };
	if( std::any_of( Pieces.begin(), Pieces.end(), [&]( const CMarkingLinePiece& piece ) { return horizontal( piece.Rect ); } ) ) {
		WorkImage = TransposeBlackWhite( WorkImage.Ptr() );
		for( const CMarkingLinePiece& piece : Pieces ) {
			const Twk::CRect& p = piece.Rect;
			if( horizontal( p ) ) {
				EraseVerticalBand( Twk::CRect( p.top, p.left, p.bottom, p.right ) );
			}
		}
		WorkImage = TransposeBlackWhite( WorkImage.Ptr() );
	}
	for( const CMarkingLinePiece& piece : Pieces ) {
		const Twk::CRect& p = piece.Rect;
		if( !p.IsEmpty() && p.Width() < p.Height() ) {
			EraseVerticalBand( p );
		}
	}
	EraseLeftovers();
	return WorkImage;
}

void CSeparatorsEraser::EraseVerticalBand( const Twk::CRect& rect )
{
	if( rect.IsEmpty() ) {
		return;
	}
	const Twk::CSize size = ImageSizeOf( WorkImage.Ptr() );
	TWK_ASSERT( rect.left >= 0 && rect.top >= 0 && rect.right <= size.cx && rect.bottom <= size.cy );
	const int left = rect.left;
	const int right = rect.right;
	const int h = rect.Height();
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( WorkImage.Ptr() );

	// What touches the band on each row, and how far it sticks out.
	CBandBounds b;
	b.Left.assign( static_cast<size_t>( h ), left );
	b.Right.assign( static_cast<size_t>( h ), right );
	b.LeftStates.assign( static_cast<size_t>( h ), Flush );
	b.RightStates.assign( static_cast<size_t>( h ), Flush );
	for( int i = 0; i < h; i++ ) {
		const int y = rect.top + i;
		const CRleStroke* line = writer->LockLine( y );
		for( const CRleStroke* run = line; !IsTerminator( *run ) && run->Start <= right; run++ ) {
			const int s = run->Start;
			const int e = run->End;
			if( e < left ) {
				continue;
			}
			if( s < left ) {
				b.LeftStates[static_cast<size_t>( i )] = SideState( left - s );
			}
			if( e > right ) {
				b.RightStates[static_cast<size_t>( i )] = SideState( e - right );
			}
			b.Left[static_cast<size_t>( i )] = std::min( b.Left[static_cast<size_t>( i )], s );
			b.Right[static_cast<size_t>( i )] = std::max( b.Right[static_cast<size_t>( i )], e );
		}
		writer->ReleaseLine( y );
	}

	NarrowBounds( b, left, right );

	TWK_ASSERT( static_cast<int>( b.Left.size() ) == h && static_cast<int>( b.Right.size() ) == h );
	for( int i = 0; i < h; i++ ) {
		const int y = rect.top + i;
		EraseRow( writer->LockLine( y ), b.Left[static_cast<size_t>( i )], b.Right[static_cast<size_t>( i )] );
		writer->ReleaseLine( y );
	}
}

void CSeparatorsEraser::EraseLeftovers()
{
	CConnectedAreasRoot root;
	FillConnectedAreasTreeOf<CConnectedArea>( WorkImage.Ptr(), root, nullptr );
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		const Twk::CRect a = *area;
		if( a.Height() >= Thickness1 + LeftoverMargin && a.Width() >= Thickness2 + LeftoverMargin ) {
			continue;
		}
		for( const CMarkingLinePiece& piece : Pieces ) {
			if( IsAttached( a, piece, Thickness1, Thickness2 ) ) {
				EraseVerticalBand( a );
				break;
			}
		}
	}
}

} // namespace Image
