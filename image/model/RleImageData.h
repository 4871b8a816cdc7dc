// Run-length lines of a whole image in one piece: the packed run block
// CRLEImageData (made by black-white conversions, the contour smoother and
// XorRleImages, handed to hosts by the facade) and the growable line store
// Image::CRLEImageData ("Image.RLEImageData") that hosts fill line by line.
#pragma once

#include "image/module/RleStroke.h"

#include "framework/Object.h"

#include <cstdint>

// One reference-counted allocation: word count n, line count, width, the
// marker word 0xFFFF7FFF, n run words (the lines back to back, each closed by
// its terminator; words after the last line carry no meaning), then the guard
// word 0x3C8A5BF3. Immutable once filled; it has no archive record.
class CRLEImageData : public Twk::IObject {
public:
	static constexpr uint32_t MarkerWord = 0xFFFF7FFFu;
	static constexpr uint32_t GuardWord = 0x3C8A5BF3u;

	// A block of wordCount run words (internal error when negative) with its
	// marker and guard written, line count and width 0 and the words zeroed.
	static Twk::CPtr<CRLEImageData> Create( int wordCount );
	// True when the block is null or valid: marker, guard, width and line
	// count in 1 to 32766, at most one line a word, held by a pointer, and
	// every line valid within the n words.
	static bool IsValid( const CRLEImageData* block );

	int WordCount() const { return wordCount; }
	int LineCount() const { return lineCount; }
	void SetLineCount( int count ) { lineCount = count; }
	int Width() const { return width; }
	void SetWidth( int newWidth ) { width = newWidth; }
	// The first run word; the guard is the word at WordCount().
	Image::CRleStroke* Lines() { return reinterpret_cast<Image::CRleStroke*>( &marker + 1 ); }
	const Image::CRleStroke* Lines() const { return reinterpret_cast<const Image::CRleStroke*>( &marker + 1 ); }
	uint32_t Marker() const { return marker; }
	uint32_t Guard() const { return reinterpret_cast<const uint32_t*>( &marker + 1 )[wordCount]; }
	// Words the line-count lines use, terminators included; internal error
	// when they run past the n words.
	int UsedWordCount() const;

	static void operator delete( void* block ) noexcept { Twk::IObject::operator delete( block ); }

private:
	int32_t wordCount;
	int32_t lineCount = 0;
	int32_t width = 0;
	uint32_t marker = MarkerWord;

	explicit CRLEImageData( int count ) : wordCount( count ) {}
	static void* operator new( size_t size, int wordCount );
	static void operator delete( void* block, int wordCount ) noexcept;
};

// The symmetric difference of two blocks, line by line, in a new block of the
// larger width and line count (lines beyond the shorter block are copied);
// null when both are null. The blocks must be valid.
Twk::CPtr<CRLEImageData> XorRleImages( const CRLEImageData* a, const CRLEImageData* b );

namespace Image {

using ::XorRleImages;

// A growable store of lines for hosts. Addresses from GetLine and AddLine stay
// valid until the next AddLine or Reserve that grows the buffer.
class IRLEImageData : public virtual Twk::IObject {
public:
	// The first byte of line index; null while the store holds no bytes.
	virtual void* GetLine( int index ) = 0;
	virtual const void* GetLine( int index ) const = 0;
	// Makes room for itemCount x itemSize bytes (both at least 1).
	virtual void Reserve( int itemCount, int itemSize ) = 0;
	// Starts a new line of itemCount x itemSize bytes and answers its first byte.
	virtual void* AddLine( int itemCount, int itemSize ) = 0;
	// Ends the last line at end (one past its last byte written); the room
	// reserved by AddLine beyond it is given back.
	virtual void EndLine( const void* end ) = 0;
};

class CRLEImageData : public IRLEImageData {
public:
	CRLEImageData() = default;
	~CRLEImageData() override;
	CRLEImageData( const CRLEImageData& ) = delete;
	CRLEImageData& operator=( const CRLEImageData& ) = delete;

	void* GetLine( int index ) override;
	const void* GetLine( int index ) const override;
	void Reserve( int itemCount, int itemSize ) override;
	void* AddLine( int itemCount, int itemSize ) override;
	void EndLine( const void* end ) override;

	int LineCount() const { return lineCount; }
	int UsedSize() const { return usedSize; }
	int Capacity() const { return capacity; }

private:
	uint8_t inlineBuffer[1] = {};
	uint8_t* buffer = inlineBuffer;
	int capacity = 1;
	int usedSize = 0;
	int32_t* offsets = nullptr;
	int lineCount = 0;
	int offsetCapacity = 0;

	void GrowBuffer( int64_t neededSize );
	const uint8_t* LineAddress( int index ) const;
};

} // namespace Image
