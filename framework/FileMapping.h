// File mappings with read and write views at any offset: a view maps the
// page-aligned range around the asked bytes and hands out a pointer adjusted
// to the asked offset. Offsets and sizes are 64-bit.
#pragma once

#include "framework/String.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace Twk {

class CMapping {
public:
	enum TMappingMode { MM_ReadOnly = 0, MM_ReadWrite = 1 };

	virtual ~CMapping();
	CMapping( const CMapping& ) = delete;
	CMapping& operator=( const CMapping& ) = delete;

	TMappingMode Mode() const { return mode; }
	int64_t Size() const { return size; }
	// A view of size bytes at offset; both must lie inside the mapping.
	const void* GetReadView( int64_t offset, size_t size );
	// A writable view (internal error on a read-only mapping).
	void* GetWriteView( int64_t offset, size_t size );
	void CloseView( const void* view );
	// Writes a view's changed pages to the file.
	void FlushView( const void* view );
	int OpenViewCount() const;
	// The descriptor of the mapped file, to hand the mapping to another process.
	int FileDescriptor() const { return fd; }

protected:
	CMapping() = default;
	void Attach( int fd, TMappingMode mode, int64_t size );
	void CloseAllViews() noexcept;

private:
	struct CView {
		void* base;
		size_t length;
	};
	int fd = -1;
	TMappingMode mode = MM_ReadOnly;
	int64_t size = 0;
	mutable std::mutex lock;
	std::map<const void*, CView> views;

	void* MapView( int64_t offset, size_t size, bool writable );
};

// A mapping of a file by name. Read-write opens the file or makes it (with the
// given CFile creation flags) and extends it to at least size bytes; read-only
// needs a file of at least size bytes.
class CFileMapping : public CMapping {
public:
	CFileMapping( const CUnicodeString& fileName, TMappingMode mode, int64_t size, unsigned createFlags = 0 );
	// A mapping of the file behind a descriptor received from another process
	// (or another mapping); the mapping keeps a duplicate of it. The file must
	// hold at least size bytes and allow the mode. The file name is empty.
	CFileMapping( int fileDescriptor, TMappingMode mode, int64_t size );
	~CFileMapping() override;

	const CUnicodeString& FileName() const { return fileName; }
	// Writes every open view's changed pages to the file.
	void Flush();

private:
	CUnicodeString fileName;
	int fd = -1;
};

} // namespace Twk
