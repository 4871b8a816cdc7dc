// Zip archives over minizip: the archive test, the list of entries, entry
// streams, and a writer. Entry names are matched as file names (letter case
// and the kind of slash do not matter). The model data locator reads model
// packages through it; the package writer makes them.
#pragma once

#include "framework/Containers.h"
#include "framework/File.h"
#include "framework/String.h"

#include <cstdint>
#include <memory>

namespace Zlib {

class CZipArchive {
public:
	// True when the file begins as a zip archive does (a local header, or the
	// end record of an empty archive).
	static bool IsArchive( const Twk::CUnicodeString& path );

	CZipArchive();
	~CZipArchive();
	CZipArchive( const CZipArchive& ) = delete;
	CZipArchive& operator=( const CZipArchive& ) = delete;

	// Reads the archive's list of entries. A file that cannot be opened raises
	// the file error, a damaged archive ERR_BAD_ARCHIVE with its path.
	void Open( const Twk::CUnicodeString& path );
	bool IsOpen() const { return !path.IsEmpty(); }
	void Close();
	const Twk::CUnicodeString& GetPath() const { return path; }
	// The entry names in the order of the archive, folder entries (ending in
	// '/' or '\') included.
	const Twk::CArray<Twk::CUnicodeString>& GetContents() const { return names; }
	// A stream over the first entry whose name equals name as a file name,
	// read from its start and independent of this object; null when there is
	// none. A damaged entry raises ERR_BAD_ARCHIVE naming "archive/entry",
	// a CRC that does not match once the entry has been read to its end too.
	std::unique_ptr<Twk::CBaseFile> OpenFile( const Twk::CUnicodeString& name ) const;

	struct CEntry;

private:
	Twk::CUnicodeString path;
	Twk::CArray<Twk::CUnicodeString> names;
	Twk::CArray<CEntry> entries;
};

// Writes a new zip archive, entry by entry.
class CZipArchiveWriter {
public:
	// Creates the archive, replacing a file of that name.
	explicit CZipArchiveWriter( const Twk::CUnicodeString& path );
	// An archive not closed is closed here; a failure then goes to the trace.
	~CZipArchiveWriter();
	CZipArchiveWriter( const CZipArchiveWriter& ) = delete;
	CZipArchiveWriter& operator=( const CZipArchiveWriter& ) = delete;

	// An entry (a name ending in '/' makes a folder entry); deflated, or
	// stored as it is.
	void AddFile( const Twk::CUnicodeString& name, const void* data, size_t size, bool deflate = true );
	// Writes the central directory.
	void Close();

private:
	Twk::CUnicodeString path;
	void* zip;
};

} // namespace Zlib
