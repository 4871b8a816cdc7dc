// The sliding column window: one count (and sum) per column, changed over the
// widened run of every stroke that enters or leaves the window.
#include "image/binarization/SlidingColumnWindow.h"

#include "image/toolkit/EdgeObjects.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

CSlidingColumnWindow::CSlidingColumnWindow( const CEdgeObjectTree& objects, int width, int height, int objectClass, int margin,
	bool withValues ) :
	objects( objects ),
	width( width ),
	height( height ),
	objectClass( objectClass ),
	margin( margin ),
	withValues( withValues ),
	counts( static_cast<size_t>( std::max( width, 0 ) ), 0 ),
	sums( withValues ? static_cast<size_t>( std::max( width, 0 ) ) : 0, 0 )
{
	TWK_ASSERT( width > 0 && height > 0 && margin >= 0 );
	TWK_ASSERT( objects.RowStarts.size() == static_cast<size_t>( height ) );
	for( int y = -margin; y <= margin; y++ ) {
		AddRow( y, 1 );
	}
}

void CSlidingColumnWindow::MoveTo( int y )
{
	TWK_ASSERT( y >= row && y < height );
	for( ; row < y; row++ ) {
		AddRow( row - margin, -1 );
		AddRow( row + margin + 1, 1 );
	}
}

void CSlidingColumnWindow::AddRow( int y, int sign )
{
	y = std::clamp( y, 0, height - 1 );
	for( const CEdgeObjectEntry* entry = objects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
		const CEdgeObject& object = *entry->Owner;
		if( object.Class != objectClass ) {
			continue;
		}
		const int x0 = std::max( entry->Run.Start - margin, 0 );
		const int x1 = std::min( entry->Run.End + margin, width );
		for( int x = x0; x < x1; x++ ) {
			counts[static_cast<size_t>( x )] += sign;
		}
		if( withValues ) {
			const int64_t value = sign * int64_t{ object.MeanLevel };
			for( int x = x0; x < x1; x++ ) {
				sums[static_cast<size_t>( x )] += value;
			}
		}
	}
}

} // namespace Image
