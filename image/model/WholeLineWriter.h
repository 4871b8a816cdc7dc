// Gray and RGB lines that their writer fills whole: a decoder's row, a
// filter's result row. The images' own writers hand such a line out without
// clearing its pixels first (a new line of a heap-first image would be
// zeroed, only to be overwritten).
#pragma once

#include "image/module/Image.h"

namespace Image {

template<class T>
class IWholeLineWriter {
public:
	// Locks line y as GetLineBuffer does; the caller writes every one of its
	// width pixels before it releases the line.
	virtual T* GetLineBufferToOverwrite( int y ) = 0;

protected:
	~IWholeLineWriter() = default;
};

// Line y of the writer for the caller to write whole: not cleared first where
// the writer allows it, else its GetLineBuffer.
template<class T>
T* GetLineBufferToOverwrite( typename CLineTraits<T>::TWriter& writer, int y )
{
	if( auto* whole = dynamic_cast<IWholeLineWriter<T>*>( &writer ) ) {
		return whole->GetLineBufferToOverwrite( y );
	}
	return writer.GetLineBuffer( y );
}

} // namespace Image
