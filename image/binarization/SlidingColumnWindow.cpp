// The sliding column window: the changes of the count (and sum) from column
// to column, summed up into one count (and sum) per column when asked for.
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
	countChanges( static_cast<size_t>( std::max( width, 0 ) ) + 1, 0 ),
	sumChanges( withValues ? static_cast<size_t>( std::max( width, 0 ) ) + 1 : 0, 0 ),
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

const int32_t* CSlidingColumnWindow::Counts()
{
	SumUp();
	return counts.data();
}

const int64_t* CSlidingColumnWindow::Sums()
{
	SumUp();
	return withValues ? sums.data() : nullptr;
}

void CSlidingColumnWindow::SumUp()
{
	if( summed ) {
		return;
	}
	int32_t count = 0;
	for( int x = 0; x < width; x++ ) {
		count += countChanges[static_cast<size_t>( x )];
		counts[static_cast<size_t>( x )] = count;
	}
	if( withValues ) {
		int64_t sum = 0;
		for( int x = 0; x < width; x++ ) {
			sum += sumChanges[static_cast<size_t>( x )];
			sums[static_cast<size_t>( x )] = sum;
		}
	}
	summed = true;
}

void CSlidingColumnWindow::AddRow( int y, int sign )
{
	y = std::clamp( y, 0, height - 1 );
	for( const CEdgeObjectEntry* entry = objects.RowStarts[static_cast<size_t>( y )]; !IsTerminator( entry->Run ); entry++ ) {
		const CEdgeObject& object = *entry->Owner;
		if( object.Class != objectClass ) {
			continue;
		}
		const size_t x0 = static_cast<size_t>( std::max( entry->Run.Start - margin, 0 ) );
		const size_t x1 = static_cast<size_t>( std::min( entry->Run.End + margin, width ) );
		countChanges[x0] += sign;
		countChanges[x1] -= sign;
		if( withValues ) {
			const int64_t value = sign * int64_t{ object.MeanLevel };
			sumChanges[x0] += value;
			sumChanges[x1] -= value;
		}
		summed = false;
	}
}

} // namespace Image
