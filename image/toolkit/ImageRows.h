// Row access shared by the gray-level toolkit: a row read and released around
// its use, a row written and released around its filling (or its whole
// overwriting), and the window of a
// row with its neighbours above and below (the first and last rows standing
// in for the rows outside), which the gradient calculators slide down a page.
#pragma once

#include "image/model/WholeLineWriter.h"
#include "image/module/Image.h"

#include "framework/Errors.h"

#include <algorithm>
#include <type_traits>

namespace Image {

// Reads row y, hands it to use and releases it, also when use raises.
template<class TReader, class TUse>
void UseRow( TReader& reader, int y, TUse&& use )
{
	const auto* row = reader.GetLine( y );
	try {
		use( row );
	} catch( ... ) {
		reader.ReleaseLine( y );
		throw;
	}
	reader.ReleaseLine( y );
}

// Hands row y's buffer to fill, then releases (stores) it; a fill that
// raises leaves the row released.
template<class TWriter, class TFill>
void FillRow( TWriter& writer, int y, TFill&& fill )
{
	auto* row = writer.GetLineBuffer( y );
	try {
		fill( row );
	} catch( ... ) {
		writer.ReleaseLine( y );
		throw;
	}
	writer.ReleaseLine( y );
}

// FillRow for a fill that writes every pixel of the row: a writer that can
// hands the row out without clearing it first.
template<class TWriter, class TFill>
void OverwriteRow( TWriter& writer, int y, TFill&& fill )
{
	using TPixel = std::remove_pointer_t<decltype( writer.GetLineBuffer( y ) )>;
	auto* row = GetLineBufferToOverwrite<TPixel>( writer, y );
	try {
		fill( row );
	} catch( ... ) {
		writer.ReleaseLine( y );
		throw;
	}
	writer.ReleaseLine( y );
}

// Rows y - 1, y and y + 1 of an image read top to bottom: each row is locked
// once, when the window first reaches it, and released when the window has
// passed it (or at destruction).
template<class T>
class CNeighbourRows {
public:
	CNeighbourRows( IImage* image, int height ) : reader( GetTypedImageReader<T>( image ) ), height( height ) {}
	~CNeighbourRows()
	{
		try {
			while( first <= last ) {
				reader->ReleaseLine( first++ );
			}
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a row could not be released" );
		}
	}
	CNeighbourRows( const CNeighbourRows& ) = delete;
	CNeighbourRows& operator=( const CNeighbourRows& ) = delete;

	// Moves to row y, at or below the last row moved to.
	void MoveTo( int y )
	{
		TWK_ASSERT( y >= 0 && y < height );
		const int top = std::max( y - 1, 0 );
		const int bottom = std::min( y + 1, height - 1 );
		while( first <= last && first < top ) {
			reader->ReleaseLine( first++ );
		}
		if( first > last ) {
			first = top;
			last = top - 1;
		}
		while( last < bottom ) {
			rows[( last + 1 ) % 3] = reader->GetLine( last + 1 );
			last++;
		}
		above = rows[top % 3];
		current = rows[y % 3];
		below = rows[bottom % 3];
	}
	const T* Above() const { return above; }
	const T* Current() const { return current; }
	const T* Below() const { return below; }

private:
	Twk::CPtr<typename CLineTraits<T>::TReader> reader;
	int height;
	// The locked rows first to last, row r at rows[r % 3].
	int first = 0;
	int last = -1;
	const T* rows[3] = {};
	const T* above = nullptr;
	const T* current = nullptr;
	const T* below = nullptr;
};

} // namespace Image
