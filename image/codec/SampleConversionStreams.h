// Streams that turn stored sample layouts into image rows while they are
// read (and one that turns RGB rows back while they are written): bit-packed
// samples to bytes, red-green-blue order to blue-green-red and back, CMYK and
// palette indices to RGB or gray. Each wraps another stream by a counted
// reference; Reset and GetName are the wrapped stream's. The RGB-producing
// and swapping streams count bytes in whole pixels of 3 (internal error
// otherwise).
#pragma once

#include "image/codec/ImageStreams.h"
#include "image/module/RleStroke.h"

#include <cstdint>
#include <vector>

namespace Image {

class ICMYKColorMap;
class IRGBColorMap;

// Rows of samples of 1 to 7 bits, most significant bit first, to one byte a
// sample (shifted into the high bits with the scale flag). Rows either start
// on a byte or run on from the bit where the previous one ended.
class CUnpackBitStream : public CReadImageStream {
public:
	// The longest row: four components of the widest image.
	static constexpr int MaxSamplesPerRow = 4 * 32512;

	// bitsPerSample 1 to 7 and samplesPerRow >= 0 (internal errors); a row of
	// more than MaxSamplesPerRow samples is ERR_IMAGE_INVALID_IMAGE_FILE with
	// the source's name.
	CUnpackBitStream( CReadImageStream* source, int bitsPerSample, int samplesPerRow, bool rowsStartOnByte, bool scaleToByte );

	void Reset() override;
	int Read( void* buffer, int size ) override;
	// Skipping into a byte reads it; a failed read is ERR_IMAGE_INVALID_IMAGE_FILE.
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
	const int bits;
	const int samplesPerRow;
	const bool rowsStartOnByte;
	const bool scale;
	const int shift;
	int sampleIndex = 0;
	// The bit of the row's first sample counted from the first bit of byte 0,
	// which holds what the previous row left in its last byte.
	int firstBit = 8;
	// Bytes of the row buffer read (or passed over) so far, byte 0 included.
	int64_t loadedBytes = 1;
	std::vector<uint8_t> row;

	void startRowIfComplete();
	int64_t bitOf( int64_t sample ) const { return firstBit + sample * bits; }
	// The samples from the current one whose bits are all loaded.
	int wholeSamplesLoaded() const;
};

// Exchanges the first and third byte of every pixel.
class CSwapColorComponentsReadStream : public CReadImageStream {
public:
	explicit CSwapColorComponentsReadStream( CReadImageStream* source );

	void Reset() override { source->Reset(); }
	// A trailing part of a pixel is not counted.
	int Read( void* buffer, int size ) override;
	// A shorter skip of the source is ERR_IMAGE_INVALID_IMAGE_FILE.
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
};

class CSwapColorComponentsWriteStream : public CWriteImageStream {
public:
	explicit CSwapColorComponentsWriteStream( CWriteImageStream* target );

	// One Write of the target.
	void Write( const void* data, int size ) override;
	void Begin() override { target->Begin(); }
	void End() override { target->End(); }

private:
	const Twk::CPtr<CWriteImageStream> target;
	std::vector<uint8_t> pixels;
};

// Red = (255 - C) x (255 - K) / 255, and so on, rounded down.
CRGBColor CMYKToRGB( uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t black );

// Four bytes C, M, Y, K a pixel to CRGBColor; short data is
// ERR_IMAGE_INVALID_IMAGE_FILE, also for Skip.
class CCMYKToRGBStream : public CReadImageStream {
public:
	explicit CCMYKToRGBStream( CReadImageStream* source );

	void Reset() override { source->Reset(); }
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
	std::vector<uint8_t> inks;
};

// Palette streams: an index byte a pixel. An index at or past the palette's
// end takes its last entry; an empty palette is ERR_IMAGE_INVALID_IMAGE_FILE
// with the source's name.
class CPaletteReadStream : public CReadImageStream {
public:
	void Reset() override { source->Reset(); }
	Twk::CUnicodeString GetName() override { return source->GetName(); }

protected:
	explicit CPaletteReadStream( CReadImageStream* source );

	const Twk::CPtr<CReadImageStream> source;
	std::vector<uint8_t> indices;

	// The entry count, checked not to be 0.
	int checkedSize( int size );
	// Up to pixels index bytes into the index buffer.
	int readIndices( int pixels );
};

// Entries copied as they are.
class CColorMapToRGB : public CPaletteReadStream {
public:
	CColorMapToRGB( CReadImageStream* source, IRGBColorMap* map );

	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;

private:
	const Twk::CPtr<IRGBColorMap> map;
};

// CMYK entries converted by CMYKToRGB.
class CCMYKColorMapToRGB : public CPaletteReadStream {
public:
	CCMYKColorMapToRGB( CReadImageStream* source, ICMYKColorMap* map );

	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;

private:
	const Twk::CPtr<ICMYKColorMap> map;
};

// A gray palette (internal error otherwise): index i gives 255 - the red byte
// of entry i, its CGrayColor. The table is made at construction.
class CColorMapToGray : public CPaletteReadStream {
public:
	CColorMapToGray( CReadImageStream* source, IRGBColorMap* map );

	int Read( void* buffer, int size ) override;
	int Skip( int size ) override { return source->Skip( size ); }

private:
	uint8_t table[256];
};

} // namespace Image
