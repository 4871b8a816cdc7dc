// The decompression side of libjpeg as the JPEG format module and the JPEG
// codec share it. libjpeg reports errors by longjmp: every call that can fail
// runs in a step function that sets the jump target and holds no C++ object;
// the source manager leaves its C++ work (the file read) before it raises.
// Steps answer false after an error, with its text in Error.Message.
#pragma once

#include "siblings/formats/FormatCommon.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>

namespace ImageFormats {

constexpr size_t BufferSize = size_t{ 1 } << 16;
// Progressive files with more scans than this are refused (each scan
// passes over the whole coefficient buffer).
constexpr int MaxScans = 100;
// libjpeg's own memory (coefficient buffers of progressive files): page
// images give their rows back above the image-memory limit, so this is what
// the decoding may add to it.
constexpr long MaxLibjpegMemory = long{ 56 } << 20;

using CJpegIo = CCallbackFile;

struct CJpegErrorManager {
	jpeg_error_mgr Public;
	jmp_buf Jump;
	char Message[JMSG_LENGTH_MAX];
};

// Errors jump to the manager's target; warnings are dropped except the end
// of the file inside the data, which is an error.
void SetErrorManager( CJpegErrorManager& error );

struct CJpegSource {
	jpeg_source_mgr Public;
	CJpegIo* Io;
	JOCTET Buffer[BufferSize];
};

// Plain data only: it lives across longjmp.
struct CJpegDecompress {
	jpeg_decompress_struct Info;
	CJpegErrorManager Error;
	CJpegSource Source;
	jpeg_progress_mgr Progress;
};

// Creates the decompressor reading io from its position, with the memory
// and scan limits; false only when libjpeg could not start.
bool StepCreateDecompress( CJpegDecompress* state, CJpegIo* io );
bool StepReadHeader( CJpegDecompress* state, int* result );
bool StepStartDecompress( CJpegDecompress* state, J_COLOR_SPACE outputSpace );
// False also when no row came.
bool StepReadRow( CJpegDecompress* state, JSAMPROW row );
// Up to count rows into rows, *read the rows that came; false also when none
// came.
bool StepReadRows( CJpegDecompress* state, JSAMPARRAY rows, int count, int* read );
bool StepFinishDecompress( CJpegDecompress* state );

} // namespace ImageFormats
