// Byte streams of image data: the read and write bases on which every stream
// chain is built, and the streams at the bottom of a chain, over a file or an
// archive. Streams are single-thread objects counted without atomics; a
// stream that wraps another holds it by a counted reference.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Twk {
class CArchive;
class CBaseFile;
}

namespace Image {

class IBaseFileOpener;

class CReadImageStream : public Twk::CFastObject {
public:
	// Back to the first byte of the data, where the stream supports it.
	virtual void Reset() = 0;
	// Delivers up to size bytes and answers how many; fewer only at the end of
	// the data, 0 there. A size of 0 answers 0.
	virtual int Read( void* buffer, int size ) = 0;
	// Passes over up to size bytes as if reading them and answers how many.
	virtual int Skip( int size ) = 0;
	// The name of the data's source, for errors about bad data.
	virtual Twk::CUnicodeString GetName() = 0;
	// The bytes of one unit of what Read and Skip count: 1 for byte streams;
	// the decoding streams that give 16-bit samples or floats count those.
	virtual int GetElementSize() const { return 1; }
};

class CWriteImageStream : public Twk::CFastObject {
public:
	virtual void Write( const void* data, int size ) = 0;
	// Called once before the first Write of a unit (an image or a region).
	virtual void Begin() = 0;
	// Called once after the last Write of the unit; pushes out what is buffered.
	virtual void End() = 0;
};

// Reads a file that an opener opens, in chunks of at most 512 KiB. A file
// that yields fewer bytes than its length at opening ends the data there.
class CFileReadStream : public CReadImageStream {
public:
	explicit CFileReadStream( IBaseFileOpener* opener );

	void Reset() override;
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return name; }

	static constexpr int64_t ChunkSize = 0x80000;

private:
	std::unique_ptr<Twk::CBaseFile> file;
	Twk::CUnicodeString name;
	int64_t startOffset = 0;
	int64_t length = 0;
	int64_t position = 0;
	std::vector<uint8_t> chunk;
	size_t chunkOffset = 0;
	size_t chunkCount = 0;

	void Refill();
};

// Writes into a file that the caller keeps open and alive.
class CFileWriteStream : public CWriteImageStream {
public:
	explicit CFileWriteStream( Twk::CBaseFile* file );

	void Write( const void* data, int size ) override;
	void Begin() override {}
	void End() override {}

private:
	Twk::CBaseFile* const file;
};

// The next length bytes of a loading archive, never more, so that what
// follows them stays intact. It cannot be reset.
class CArchiveReadStream : public CReadImageStream {
public:
	CArchiveReadStream( Twk::CArchive& archive, int64_t length );

	void Reset() override;
	int Read( void* buffer, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override;

private:
	Twk::CArchive& archive;
	const int64_t endPosition;

	int Available( int size ) const;
};

class CArchiveWriteStream : public CWriteImageStream {
public:
	explicit CArchiveWriteStream( Twk::CArchive& archive );

	void Write( const void* data, int size ) override;
	void Begin() override {}
	void End() override {}

private:
	Twk::CArchive& archive;
};

// Reads its source ahead in pieces of PieceSize bytes, so that small reads
// (lines read a stroke at a time) do not each go down a codec chain. It
// reads past what its caller takes: only for data read to their end.
class CReadAheadStream : public CReadImageStream {
public:
	static constexpr int PieceSize = 1 << 16;

	explicit CReadAheadStream( CReadImageStream* source );

	void Reset() override;
	int Read( void* target, int size ) override;
	int Skip( int size ) override;
	Twk::CUnicodeString GetName() override { return source->GetName(); }

private:
	const Twk::CPtr<CReadImageStream> source;
	std::vector<uint8_t> buffer;
	int start = 0;
	int end = 0;

	bool refill();
};

// Skips by reading into a bounded scratch buffer, so that a large size
// never becomes one large allocation; answers the bytes passed over.
int SkipByReading( CReadImageStream& stream, int size, int granule = 1 );

} // namespace Image
