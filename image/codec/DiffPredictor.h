// Horizontal differencing of 8-bit samples (the TIFF predictor 2): each
// sample becomes its difference, modulo 256, from the same channel of the
// pixel to its left; the first pixel of every row stays as it is. Rows run on
// across calls, which need only cover whole pixels.
#pragma once

#include "image/codec/ImageStreams.h"

#include <cstdint>
#include <vector>

namespace Image {

// Differences on the way into a write stream (normally a codec stream).
class CDiffPredictorWriteStream : public CWriteImageStream {
public:
	// target not null, rowLength (pixels) and channels at least 1.
	CDiffPredictorWriteStream( CWriteImageStream* target, int rowLength, int channels );

	// size a positive multiple of the channel count; one Write of the target.
	void Write( const void* data, int size ) override;
	void Begin() override { target->Begin(); }
	void End() override { target->End(); }

	static constexpr int InlineSize = 10000;

private:
	const Twk::CPtr<CWriteImageStream> target;
	const int channels;
	const int rowLength;
	std::vector<uint8_t> previous;
	uint8_t inlineBuffer[InlineSize];
	std::vector<uint8_t> heapBuffer;
	int positionInRow = 0;
};

// The samples back from the differences a read stream delivers.
class CDiffPredictor : public CReadImageStream {
public:
	// source not null, rowLength (pixels) and channels at least 1.
	CDiffPredictor( CReadImageStream* source, int rowLength, int channels );

	void Reset() override;
	// size a multiple of the channel count; fewer bytes from the source is
	// ERR_IMAGE_INVALID_IMAGE_FILE with its name.
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
	const int rowLength;
	const int channels;
	std::vector<uint8_t> previous;
	int remainingInRow;
};

} // namespace Image
