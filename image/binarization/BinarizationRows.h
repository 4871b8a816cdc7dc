// A line of an image read and held for a scope: released at its end, also
// when the scope is left by an error. The binarizers' passes hold the few
// rows they work on this way.
#pragma once

#include "image/model/Image.h"

#include "framework/Errors.h"

namespace Image {

template<class T>
class CHeldLine {
public:
	using TReader = typename CLineTraits<T>::TReader;

	CHeldLine( TReader& reader, int y ) : reader( reader ), y( y ), line( reader.GetLine( y ) ) {}
	~CHeldLine()
	{
		try {
			reader.ReleaseLine( y );
		} catch( ... ) {
			Twk::ReportFault( __FILE__, __LINE__, "a line could not be released" );
		}
	}
	CHeldLine( const CHeldLine& ) = delete;
	CHeldLine& operator=( const CHeldLine& ) = delete;

	const T* Get() const { return line; }

private:
	TReader& reader;
	int y;
	const T* line;
};

using CHeldGrayLine = CHeldLine<CGrayColor>;

} // namespace Image
