// How a found marking meets the rendered truth: its line pieces taken back
// through the slant correction's column shifts, and whether the pieces of a
// line's role (told by their protected sides) cover a true line. Shared by
// the tests and the benchmark.
#pragma once

#include "image/forms/FieldMarkingFinder.h"
#include "tests/forms/LinePeers.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include "pages/FormFields.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace FormTests {

// A rectangle of the straightened field as the bounds of its columns in the
// field given: column x was moved down by shifts[x].
inline Twk::CRect MappedBack( const Twk::CRect& r, const Twk::CArray<int>& shifts )
{
	int largest = INT_MIN;
	int smallest = INT_MAX;
	for( int x = std::max( r.left, 0 ); x < std::min<int>( r.right, static_cast<int>( shifts.size() ) ); x++ ) {
		largest = std::max( largest, shifts[static_cast<size_t>( x )] );
		smallest = std::min( smallest, shifts[static_cast<size_t>( x )] );
	}
	if( largest == INT_MIN ) {
		return r;
	}
	return Twk::CRect( r.left, r.top - largest, r.right, r.bottom - smallest );
}

inline bool IsHorizontal( RenderedPages::TFieldLineRole role )
{
	return role == RenderedPages::TFieldLineRole::Bottom || role == RenderedPages::TFieldLineRole::Top;
}

// The sides the finders protect on the pieces of a line of the role.
inline int32_t ProtectedSidesOf( RenderedPages::TFieldLineRole role )
{
	switch( role ) {
		case RenderedPages::TFieldLineRole::Bottom:
			return Image::PS_Above | Image::PS_Below;
		case RenderedPages::TFieldLineRole::Top:
			return Image::PS_Below;
		case RenderedPages::TFieldLineRole::Left:
			return Image::PS_Right;
		case RenderedPages::TFieldLineRole::Right:
			return Image::PS_Left;
		default:
			return Image::PS_Left | Image::PS_Right;
	}
}

// The description's pieces in the field given.
inline std::vector<Image::CMarkingLinePiece> MappedPieces( const Image::CFieldMarkingDescription& description, const Twk::CArray<int>& shifts )
{
	std::vector<Image::CMarkingLinePiece> mapped;
	for( const Image::CMarkingLinePiece& piece : description.Pieces ) {
		mapped.push_back( Image::CMarkingLinePiece{ MappedBack( piece.Rect, shifts ), piece.ProtectedSides } );
	}
	return mapped;
}

// The union of the pieces of the truth line's role that meet it, within the
// tolerance of it.
inline bool Covers( const std::vector<Image::CMarkingLinePiece>& mapped, const RenderedPages::CFieldLine& truth, int tolerance = 1 )
{
	const Twk::CRect rect( truth.Left, truth.Top, truth.Right, truth.Bottom );
	Twk::CRect grown = rect;
	grown.Inflate( tolerance, tolerance );
	Twk::CRect found;
	for( const Image::CMarkingLinePiece& piece : mapped ) {
		if( piece.ProtectedSides == ProtectedSidesOf( truth.Role ) && piece.Rect.Intersects( grown ) ) {
			found = Twk::CRect::Union( found, piece.Rect );
		}
	}
	return Near( found, rect, tolerance );
}

} // namespace FormTests
