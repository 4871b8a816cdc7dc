/*
 * Lists, reads and writes zip archives through minizip's unzip and zip handles. Opening an archive
 * walks its entries once and keeps two parallel arrays, the names and the records needed to find
 * each entry again; the handle used for the walk is closed when the walk ends. A stream for an
 * entry is then built from the archive path and one such record, and opens the archive anew. The
 * writer is separate: it holds one zip handle from construction until it is closed, and takes each
 * entry as a single block of memory.
 */
#include "platform/zip/ZipArchive.h"

#include "framework/Errors.h"
#include "framework/FileSystem.h"
#include "framework/Trace.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace Zlib {

// What the listing keeps of an entry: its place in the archive, so that a stream can go straight
// to it, and the sizes, method and flags that are checked before anything is inflated.
struct CZipArchive::CEntry {
	unz64_file_pos position;
	uint64_t compressedSize;
	uint64_t size;
	unsigned long method;
	unsigned long flags;
};

namespace {

// General-purpose flags: encryption, UTF-8 names.
constexpr unsigned long FlagEncrypted = 1;
constexpr unsigned long FlagUtf8Name = 1 << 11;
// Deflate makes at most about 1032 bytes of one.
constexpr uint64_t MaxDeflateRatio = 1032;

Twk::CUnicodeString EntryName( const std::string& bytes )
{
	Twk::CUnicodeString name;
	Twk::MultiByteToUnicode( bytes, Twk::CP_ACP, name );
	return name;
}

// The archive's stream of one entry, through an unzip handle of its own.
class CZipEntryFile : public Twk::CBaseFile {
public:
	CZipEntryFile( const Twk::CUnicodeString& archivePath, const Twk::CUnicodeString& entryName, const CZipArchive::CEntry& entry ) :
		name( archivePath + u"/" + entryName ),
		entry( entry )
	{
		// Encrypted entries are refused, and so are sizes that cannot be true. A stored entry must
		// have equal sizes; any other may claim at most 1032 times its compressed size plus 1024,
		// so 10 compressed bytes allow up to 11344. The division comes first so that the
		// multiplication cannot overflow.
		if( ( entry.flags & FlagEncrypted ) != 0 || !( entry.method == 0 ? entry.size == entry.compressedSize
					: entry.compressedSize <= UINT64_MAX / MaxDeflateRatio && entry.size <= entry.compressedSize * MaxDeflateRatio + 1024 ) ) {
			Twk::GenerateBadArchive( name );
		}
		zip = unzOpen64( archivePath.ToUtf8().c_str() );
		if( zip == nullptr ) {
			Twk::GenerateBadArchive( name );
		}
		// The destructor does not run for an object whose constructor throws, so the handle has to
		// be released here.
		try {
			OpenEntry();
		} catch( ... ) {
			if( entryOpen ) {
				unzCloseCurrentFile( zip );
			}
			unzClose( zip );
			throw;
		}
	}
	~CZipEntryFile() override
	{
		if( entryOpen ) {
			unzCloseCurrentFile( zip );
		}
		unzClose( zip );
	}

	// Reads until count bytes are there or the entry ends, so a short result means the end of the
	// entry.
	size_t Read( void* buffer, size_t count ) override
	{
		auto* out = static_cast<uint8_t*>( buffer );
		size_t done = 0;
		while( done < count && position < static_cast<int64_t>( entry.size ) ) {
			// minizip takes an unsigned length and returns the bytes read as an int, so one call
			// asks for at most 1 GiB.
			const size_t part = static_cast<size_t>( std::min<uint64_t>( { count - done, entry.size - static_cast<uint64_t>( position ), 1u << 30 } ) );
			const int read = unzReadCurrentFile( zip, out + done, static_cast<unsigned>( part ) );
			if( read <= 0 ) {
				// A damaged stream, or one shorter than the entry says.
				Twk::GenerateBadArchive( name );
			}
			done += static_cast<size_t>( read );
			position += read;
		}
		// minizip reports a CRC mismatch when the entry is closed, so closing belongs to the read
		// that reaches the end. The flag is cleared first, which keeps the destructor and a later
		// Seek from closing the entry a second time.
		if( position == static_cast<int64_t>( entry.size ) && entryOpen ) {
			// The whole entry is read: its CRC must match.
			entryOpen = false;
			if( unzCloseCurrentFile( zip ) != UNZ_OK ) {
				Twk::GenerateBadArchive( name );
			}
		}
		return done;
	}
	void Write( const void*, size_t ) override { TWK_INTERNAL_ERROR( "a zip entry is read-only" ); }
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override
	{
		int64_t target = offset;
		if( origin == SeekCurrent ) {
			target = position + offset;
		} else if( origin == SeekEnd ) {
			target = static_cast<int64_t>( entry.size ) + offset;
		}
		if( target < 0 ) {
			Twk::GenerateFileException( EINVAL, name );
		}
		// A target past the end becomes the end. The position therefore stays between 0 and the
		// size.
		target = std::min( target, static_cast<int64_t>( entry.size ) );
		// Entries can be read forward only. Going from 1000 back to 200 reopens the entry at 0 and
		// then reads and drops 200 bytes.
		if( target < position ) {
			if( entryOpen ) {
				unzCloseCurrentFile( zip );
				entryOpen = false;
			}
			OpenEntry();
		}
		uint8_t scratch[16 * 1024];
		while( position < target ) {
			Read( scratch, static_cast<size_t>( std::min<int64_t>( target - position, sizeof( scratch ) ) ) );
		}
		return position;
	}
	int64_t GetPosition() const override { return position; }
	int64_t GetLength() const override { return static_cast<int64_t>( entry.size ); }
	void SetLength( int64_t ) override { TWK_INTERNAL_ERROR( "a zip entry is read-only" ); }
	Twk::CUnicodeString GetFileName() const override { return name; }

private:
	const Twk::CUnicodeString name;
	const CZipArchive::CEntry entry;
	unzFile zip = nullptr;
	bool entryOpen = false;
	int64_t position = 0;

	void OpenEntry()
	{
		if( unzGoToFilePos64( zip, &entry.position ) != UNZ_OK || unzOpenCurrentFile( zip ) != UNZ_OK ) {
			Twk::GenerateBadArchive( name );
		}
		entryOpen = true;
		position = 0;
		// An empty entry is at its end as soon as it is opened; this read of nothing closes it and
		// checks its CRC.
		if( entry.size == 0 ) {
			Read( nullptr, 0 );
		}
	}
};

} // namespace

namespace {

// The first bytes of the file (fewer when it is shorter); empty when it
// cannot be read.
std::vector<uint8_t> FileHead( const Twk::CUnicodeString& path, size_t count )
{
	// A read error ends the loop as the end of the file does, leaving the bytes read so far.
	std::vector<uint8_t> head( count );
	const int fd = ::open( path.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC );
	if( fd < 0 ) {
		return {};
	}
	size_t done = 0;
	while( done < count ) {
		const ssize_t read = ::read( fd, head.data() + done, count - done );
		if( read <= 0 ) {
			break;
		}
		done += static_cast<size_t>( read );
	}
	::close( fd );
	head.resize( done );
	return head;
}

// An archive of no entries is its end record alone (which minizip does not open).
bool IsEmptyArchive( const Twk::CUnicodeString& path )
{
	// The record is 22 bytes followed by a comment of at most 0xFFFF. Reading one byte more than
	// that makes a file with data behind the longest record fail the size test below.
	constexpr size_t RecordSize = 22;
	const std::vector<uint8_t> head = FileHead( path, RecordSize + 0xFFFF + 1 );
	if( head.size() < RecordSize || head[0] != 'P' || head[1] != 'K' || head[2] != 5 || head[3] != 6 ) {
		return false;
	}
	// Numbers in the record are little-endian. Both entry counts, at 8 and 10, must be 0, and the
	// comment length at 20 must account for the rest of the file: a comment of 5 bytes needs a
	// file of exactly 27.
	const auto word = [&]( size_t at ) { return static_cast<size_t>( head[at] | head[at + 1] << 8 ); };
	return word( 8 ) == 0 && word( 10 ) == 0 && head.size() == RecordSize + word( 20 );
}

} // namespace

// Looks at the first four bytes only, so true does not promise that Open will succeed. A file that
// is shorter or cannot be read gives false.
bool CZipArchive::IsArchive( const Twk::CUnicodeString& path )
{
	const std::vector<uint8_t> head = FileHead( path, 4 );
	return head.size() == 4 && head[0] == 'P' && head[1] == 'K' && ( ( head[2] == 3 && head[3] == 4 ) || ( head[2] == 5 && head[3] == 6 ) );
}

// Defined here because the array of CEntry needs the complete type, which the header only
// declares.
CZipArchive::CZipArchive() = default;
CZipArchive::~CZipArchive() = default;

void CZipArchive::Open( const Twk::CUnicodeString& archivePath )
{
	// Closing first means that a failed Open leaves the object closed, not on the previous
	// archive.
	Close();
	const std::string utf8 = archivePath.ToUtf8();
	// unzOpen64 returns just null on failure, so access is asked first to tell a file that cannot
	// be read from a damaged one.
	if( ::access( utf8.c_str(), R_OK ) != 0 ) {
		Twk::GenerateFileException( errno, archivePath );
	}
	unzFile zip = unzOpen64( utf8.c_str() );
	if( zip == nullptr ) {
		if( !IsEmptyArchive( archivePath ) ) {
			Twk::GenerateBadArchive( archivePath );
		}
		// An empty archive counts as open, with no names, because IsOpen looks at the path alone.
		path = archivePath;
		return;
	}
	// Closed however the listing ends, also when keeping a name runs out of memory.
	struct CUnzipHolder {
		unzFile Zip;
		~CUnzipHolder() { unzClose( Zip ); }
	} holder{ zip };
	// The lists are built aside and moved into the members only after the whole walk has
	// succeeded.
	Twk::CArray<Twk::CUnicodeString> newNames;
	Twk::CArray<CEntry> newEntries;
	bool damaged = false;
	unz_global_info64 global{};
	if( unzGetGlobalInfo64( zip, &global ) != UNZ_OK ) {
		damaged = true;
	} else if( global.number_entry > 0 ) {
		std::string nameBytes;
		for( int result = unzGoToFirstFile( zip ); result != UNZ_END_OF_LIST_OF_FILE; result = unzGoToNextFile( zip ) ) {
			unz_file_info64 info{};
			CEntry entry{};
			// The first call learns the length of the name, the second fills a buffer of that
			// length.
			if( result != UNZ_OK || unzGetCurrentFileInfo64( zip, &info, nullptr, 0, nullptr, 0, nullptr, 0 ) != UNZ_OK ) {
				damaged = true;
				break;
			}
			nameBytes.assign( info.size_filename, '\0' );
			if( unzGetCurrentFileInfo64( zip, &info, nameBytes.data(), static_cast<uLong>( nameBytes.size() ), nullptr, 0, nullptr, 0 ) != UNZ_OK
				|| unzGetFilePos64( zip, &entry.position ) != UNZ_OK ) {
				damaged = true;
				break;
			}
			entry.compressedSize = info.compressed_size;
			entry.size = info.uncompressed_size;
			entry.method = info.compression_method;
			entry.flags = info.flag;
			newNames.push_back( EntryName( nameBytes ) );
			newEntries.push_back( entry );
		}
	}
	if( damaged ) {
		Twk::GenerateBadArchive( archivePath );
	}
	path = archivePath;
	names = std::move( newNames );
	entries = std::move( newEntries );
}

void CZipArchive::Close()
{
	path.Empty();
	names.clear();
	entries.clear();
}

std::unique_ptr<Twk::CBaseFile> CZipArchive::OpenFile( const Twk::CUnicodeString& name ) const
{
	TWK_ASSERT( IsOpen() );
	// The same index serves both arrays, since Open adds to them in pairs.
	for( size_t i = 0; i < names.size(); i++ ) {
		if( Twk::FileSystem::CmpNames( names[i], name ) == 0 ) {
			return std::make_unique<CZipEntryFile>( path, names[i], entries[i] );
		}
	}
	return nullptr;
}

CZipArchiveWriter::CZipArchiveWriter( const Twk::CUnicodeString& archivePath ) :
	path( archivePath ),
	zip( zipOpen64( archivePath.ToUtf8().c_str(), APPEND_STATUS_CREATE ) )
{
	if( zip == nullptr ) {
		Twk::GenerateFileException( errno != 0 ? errno : EIO, archivePath );
	}
}

CZipArchiveWriter::~CZipArchiveWriter()
{
	if( zip != nullptr ) {
		// An exception must not leave a destructor, so a failure to finish is only traced.
		try {
			Close();
		} catch( const std::exception& e ) {
			Twk::Trace( "zip archive not finished: %s", e.what() );
		}
	}
}

void CZipArchiveWriter::AddFile( const Twk::CUnicodeString& name, const void* data, size_t size, bool deflate )
{
	TWK_ASSERT( zip != nullptr );
	// The data go to minizip in one call whose length is an unsigned int.
	TWK_ASSERT( size <= UINT_MAX );
	const std::string nameBytes = name.ToUtf8();
	// Only names with a byte of 0x80 or above are flagged as UTF-8; plain ASCII reads the same
	// either way.
	const bool ascii = std::all_of( nameBytes.begin(), nameBytes.end(), []( char c ) { return static_cast<unsigned char>( c ) < 0x80; } );
	zip_fileinfo info{};
	const int method = deflate ? Z_DEFLATED : 0;
	// The negative window bits ask for raw deflate data without a zlib header, as zip entries hold
	// them.
	if( zipOpenNewFileInZip4_64( zip, nameBytes.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, Z_DEFAULT_COMPRESSION, 0,
			-MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : FlagUtf8Name, size >= 0xFFFFFFFFu ? 1 : 0 ) != ZIP_OK
		|| ( size > 0 && zipWriteInFileInZip( zip, data, static_cast<unsigned>( size ) ) != ZIP_OK ) || zipCloseFileInZip( zip ) != ZIP_OK ) {
		Twk::GenerateFileException( EIO, path );
	}
}

void CZipArchiveWriter::Close()
{
	if( zip == nullptr ) {
		return;
	}
	// The handle is given up before zipClose, so after a failure neither a second Close nor the
	// destructor uses it again.
	void* closing = zip;
	zip = nullptr;
	if( zipClose( closing, nullptr ) != ZIP_OK ) {
		Twk::GenerateFileException( EIO, path );
	}
}

} // namespace Zlib
