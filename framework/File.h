// Framework files: the stream base CBaseFile, files on disk (CFile) and files in
// memory (CMemoryFile). Positions and sizes are 64-bit; failed system calls
// raise the file error with errno and the file name.
#pragma once

#include "framework/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Twk {

class CBaseFile {
public:
	enum TSeekOrigin { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

	virtual ~CBaseFile() = default;
	// Reads up to count bytes; fewer only at the end of the file.
	virtual size_t Read( void* buffer, size_t count ) = 0;
	virtual void Write( const void* buffer, size_t count ) = 0;
	virtual int64_t Seek( int64_t offset, TSeekOrigin origin ) = 0;
	virtual int64_t GetPosition() const = 0;
	virtual int64_t GetLength() const = 0;
	virtual void SetLength( int64_t length ) = 0;
	virtual void Flush() {}
	virtual CUnicodeString GetFileName() const = 0;

	// Reads exactly count bytes; a short read raises the file error.
	void ReadExact( void* buffer, size_t count );
	int64_t SeekToBegin() { return Seek( 0, SeekBegin ); }
};

class CFile : public CBaseFile {
public:
	// Open flags, combined with |.
	enum TOpenFlags : unsigned {
		modeRead = 0x0000,
		modeWrite = 0x0001,
		modeReadWrite = 0x0002,
		modeCreate = 0x1000,      // create, truncating an existing file
		modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file
		modeExclusive = 0x4000,   // with modeCreate: fail when the file exists (O_EXCL)
		modePrivate = 0x8000,     // a created file gets mode 0600
		modeNoFollow = 0x10000,   // a symbolic link as the last part is not followed (ELOOP)
		modeRegularOnly = 0x20000,  // anything but a regular file is refused (EINVAL), never waited on
	};

	CFile() = default;
	CFile( const CUnicodeString& fileName, unsigned flags ) { Open( fileName, flags ); }
	~CFile() override;
	CFile( const CFile& ) = delete;
	CFile& operator=( const CFile& ) = delete;

	void Open( const CUnicodeString& fileName, unsigned flags );
	// As Open, but answers false with errno set instead of raising.
	bool TryOpen( const CUnicodeString& fileName, unsigned flags );
	void Close();
	bool IsOpen() const { return fd >= 0; }
	int Handle() const { return fd; }
	bool IsWritable() const { return writable; }

	size_t Read( void* buffer, size_t count ) override;
	void Write( const void* buffer, size_t count ) override;
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override;
	int64_t GetPosition() const override;
	int64_t GetLength() const override;
	void SetLength( int64_t length ) override;
	void Flush() override;
	CUnicodeString GetFileName() const override { return fileName; }

private:
	int fd = -1;
	bool writable = false;
	CUnicodeString fileName;

	void CheckOpen() const;
};

// Closes a system file descriptor when it goes (a negative one is none).
class CDescriptorGuard {
public:
	explicit CDescriptorGuard( int fd ) : fd( fd ) {}
	~CDescriptorGuard();
	CDescriptorGuard( const CDescriptorGuard& ) = delete;
	CDescriptorGuard& operator=( const CDescriptorGuard& ) = delete;
	int Get() const { return fd; }

private:
	const int fd;
};

// A file in memory: a growable byte buffer with a position.
class CMemoryFile : public CBaseFile {
public:
	CMemoryFile() = default;
	CMemoryFile( const void* data, size_t size );
	explicit CMemoryFile( std::vector<uint8_t> bytes ) : bytes( std::move( bytes ) ) {}

	size_t Read( void* buffer, size_t count ) override;
	void Write( const void* buffer, size_t count ) override;
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override;
	int64_t GetPosition() const override { return position; }
	int64_t GetLength() const override { return static_cast<int64_t>( bytes.size() ); }
	void SetLength( int64_t length ) override;
	CUnicodeString GetFileName() const override { return name; }
	void SetFileName( const CUnicodeString& newName ) { name = newName; }

	const std::vector<uint8_t>& Bytes() const { return bytes; }
	std::vector<uint8_t> DetachBytes();

private:
	std::vector<uint8_t> bytes;
	int64_t position = 0;
	CUnicodeString name = u"<memory>";
};

} // namespace Twk
