// Rows of the binarizers: a line of an image read and held for a scope
// (released at its end, also when the scope is left by an error), and the
// black runs of a row from two rows of levels or from a row of 0 and 1 bytes.
#pragma once

#include "image/module/Image.h"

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

// Writes the black runs of a row of width pixels, black where low[x] <=
// high[x], and the terminator; returns the word after it (at most
// MaxRleLineWords (width) words).
CRleStroke* WriteBlackRuns( const uint8_t* low, const uint8_t* high, int width, CRleStroke* out );
// The same for a row of bytes, black where the byte is not 0.
CRleStroke* MaskToRuns( const uint8_t* mask, int width, CRleStroke* out );

} // namespace Image
