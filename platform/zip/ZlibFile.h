// A stream of zlib data (RFC 1950 over deflate) on another stream: reading
// delivers the inflated bytes, writing deflates what is written. The model
// data locator reads string blobs through it; the package writer makes them.
#pragma once

#include "framework/File.h"

#include <cstdint>
#include <memory>

namespace Zlib {

class CZlibFile : public Twk::CBaseFile {
public:
	enum TDirection { D_Read = 0, D_Write = 1 };
	// The compression mode of zlib streams, the only one there is.
	static constexpr int ZlibMode = 2;

	CZlibFile();
	// A writer not closed is finished here; a failure then goes to the trace.
	~CZlibFile() override;
	CZlibFile( const CZlibFile& ) = delete;
	CZlibFile& operator=( const CZlibFile& ) = delete;

	// Works on the stream from its current position on; the stream must
	// outlive this file, and for reading allow seeking back to that position.
	// Inflated data longer than maxLength raise ERR_BAD_ARCHIVE, as do
	// damaged and cut streams (naming the stream).
	void Open( Twk::CBaseFile& stream, int direction, int mode, size_t bufferSize = 4096, int64_t maxLength = INT64_MAX );
	// A writer writes the end of the zlib stream.
	void Close();
	bool IsOpen() const { return state != nullptr; }

	size_t Read( void* buffer, size_t count ) override;
	void Write( const void* buffer, size_t count ) override;
	// Reading: any position (forward by inflating, back from the start);
	// writing: the current position only.
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override;
	int64_t GetPosition() const override;
	// Reading: the length of the inflated data, found once by inflating it
	// all; up to 16 MiB of it are kept for the reads that follow.
	int64_t GetLength() const override;
	void SetLength( int64_t length ) override;
	Twk::CUnicodeString GetFileName() const override;

private:
	struct CState;
	std::unique_ptr<CState> state;
};

} // namespace Zlib
