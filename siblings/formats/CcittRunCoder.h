// Modified-Huffman, T.4 (1-D and 2-D) and T.6 coding straight between coded
// bits and run-length lines: lines are kept as their changing elements, so
// no bitmap is made and no pixel is visited. Decoding and encoding are table
// driven, one code a step.
//
// Decoding a strip held in memory (a TIFF strip of a G3 or G4 page):
//
//     CCcittCoding coding;
//     coding.Scheme = CS_T6;                // or CS_T4 with TwoDimensional, or CS_ModifiedHuffman
//     coding.Width = width;
//     CCcittRunDecoder decoder( coding );
//     decoder.Start( strip, stripSize );   // every strip starts from a white reference line
//     std::vector<Image::CRleStroke> line( Image::MaxRleLineWords( width ) );
//     for( int y = 0; y < rows; y++ ) {
//         if( decoder.DecodeLine( line.data() ) != CLR_Line ) { ... end of data or ErrorText() }
//         ... line holds the strokes and the terminator
//     }
//
// Data whose bits are sent least significant bit first (TIFF fill order 2)
// go through ReverseBitOrder first. Encoding is the mirror: EncodeLine for
// each line, then Finish, with the coded bytes in Bytes().
#pragma once

#include "image/module/RleStroke.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ImageCodecs {

enum TCcittScheme : int32_t {
	CS_ModifiedHuffman = 0, // 1-D runs, every line starting on a byte (TIFF compression 2)
	CS_T4 = 1,              // EOL before every line; 1-D or, with TwoDimensional, 2-D (TIFF compression 3)
	CS_T6 = 2,              // 2-D throughout, no EOL, EOFB at the end (TIFF compression 4)
};

struct CCcittCoding {
	TCcittScheme Scheme = CS_T6;
	// Pixels a line, 1 to Image::MaxRleWidth.
	int Width = 0;
	// T.4: lines carry a tag bit after the EOL and may be coded 2-D.
	bool TwoDimensional = false;
	// T.4: fill bits put before each EOL so that it ends on a byte boundary.
	bool ByteAlignedEol = false;
	// The strokes are the white runs (the coding's white and black swapped).
	bool WhiteStrokes = false;
	// T.4 2-D encoding: every K-th line is coded 1-D (K >= 1).
	int K = 4;
};

enum TCcittLineResult {
	CLR_Line,     // a line was decoded
	CLR_End,      // the data end before another line (EOFB, RTC, or only fill bits left)
	CLR_NeedData, // the line runs past the data given and more may come (Start or Continue with final false)
	CLR_Error,    // the data are damaged: ErrorText says how
};

// Reverses the bit order of every byte (fill order 2 to 1 and back).
void ReverseBitOrder( uint8_t* data, size_t size );

class CCcittRunDecoder {
public:
	// A width outside 1..MaxRleWidth is an internal error.
	explicit CCcittRunDecoder( const CCcittCoding& coding );

	const CCcittCoding& Coding() const { return coding; }

	// A new strip or page from its first bit; the reference line is white. The
	// bytes must stay valid and unchanged until the next Start or Continue.
	// With final false more bytes of the same data may follow.
	void Start( const uint8_t* data, size_t size, bool final = true );
	// More of the same data: data holds every byte from the byte
	// ConsumedBytes() reported on, followed by the new bytes.
	void Continue( const uint8_t* data, size_t size, bool final );
	// Whole bytes before the next line, which the caller need not keep.
	size_t ConsumedBytes() const { return bitPosition >> 3; }

	// Decodes the next line into output (room for MaxRleLineWords(width)
	// strokes): its strokes in order, then the terminator. On CLR_NeedData
	// nothing is consumed; on CLR_End and CLR_Error the output is undefined.
	TCcittLineResult DecodeLine( Image::CRleStroke* output );
	// Decoded lines since Start.
	int LineCount() const { return lineCount; }
	// Why the last DecodeLine answered CLR_Error.
	const char* ErrorText() const { return errorText; }

private:
	CCcittCoding coding;
	const uint8_t* data = nullptr;
	size_t size = 0;
	bool final = true;
	size_t bitPosition = 0;
	int lineCount = 0;
	const char* errorText = "";
	// Changing elements of the reference and the current line, each followed
	// by sentinels at the width.
	std::vector<int32_t> reference;
	std::vector<int32_t> current;
};

class CCcittRunEncoder {
public:
	// A width outside 1..MaxRleWidth or K below 1 is an internal error.
	explicit CCcittRunEncoder( const CCcittCoding& coding );

	const CCcittCoding& Coding() const { return coding; }

	// Codes one line: strokes in increasing order within [0, width), the
	// terminator last; touching strokes are joined and empty ones dropped.
	// Answers false, coding nothing, when the line is not valid for the width.
	bool EncodeLine( const Image::CRleStroke* line );
	// Ends the data: EOFB for T.6, then fill bits to a whole byte.
	void Finish();
	// The whole coded bytes so far; the caller may take them out.
	std::vector<uint8_t>& Bytes() { return bytes; }

private:
	CCcittCoding coding;
	std::vector<uint8_t> bytes;
	uint64_t accumulator = 0;
	int pendingBits = 0;
	int lineCount = 0;
	std::vector<int32_t> reference;
	std::vector<int32_t> current;

	void Put( uint32_t code, int length );
	void FlushBytes();
	void PutRun( int color, int run );
	void PutEol();
	void Encode1D( int count );
	void Encode2D();
};

} // namespace ImageCodecs
