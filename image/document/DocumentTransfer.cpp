// Whole documents through archives. Records (framework archive encoding):
// - inline: version 1, entry count (int32), then each entry as its name
//   (string), its length (int64) and that many bytes;
// - shared: version 1, in-memory flag (bool); false: the folder path
//   (string), the end; true: the writer's process id (int32), the inline
//   count (int32) and inline entries, the shared count (int32) and shared
//   entries, each its name, its length (int64) and an 8-byte handle.
// Entries travel in the order parameters, converters, properties, metadata,
// black-white page, gray, colour, Cb and Cr components, preview, then the
// auxiliary files of the parameters; only those present are sent.
//
// A loaded record never writes outside a new folder in the temporary root:
// every name is checked before a byte is written, every length against what
// the archive still holds, and files are made exclusively without following
// links beside the folder's own descriptor.
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/MappedRasterImage.h"
#include "image/module/StaticTables.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/FileMapping.h"
#include "framework/FileSystem.h"
#include "framework/ProcessFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Image {

namespace {

constexpr int TransferVersion = 1;
// Bytes copied at a time between a file and an archive.
constexpr int64_t CopyBlockSize = 0x19000;

const Twk::CUnicodeString* const FixedEntries[] = { &ParametersEntryName, &ConvertersEntryName, &PropertiesEntryName, &MetadataEntryName,
	&BwPageEntryName, &GrayComponentEntryName, &ColorComponentEntryName, &CbComponentEntryName, &CrComponentEntryName, &PreviewEntryName };

bool IsFixedEntry( const Twk::CUnicodeString& name )
{
	return std::any_of( std::begin( FixedEntries ), std::end( FixedEntries ), [&]( const Twk::CUnicodeString* entry ) { return *entry == name; } );
}

bool IsComponentEntry( const Twk::CUnicodeString& name )
{
	return name == GrayComponentEntryName || name == ColorComponentEntryName || name == CbComponentEntryName || name == CrComponentEntryName;
}

bool Exists( const Twk::CUnicodeString& path )
{
	struct stat info;
	return ::lstat( path.ToUtf8().c_str(), &info ) == 0;
}

// The mapping behind a mapped gray or RGB image (also under info wrappers).
const Twk::CFileMapping* MappingOf( IImage* image )
{
	while( auto* wrapper = dynamic_cast<CImageWithModifiedInfo*>( image ) ) {
		image = wrapper->WrappedImage();
	}
	if( const auto* gray = dynamic_cast<const CMappedRasterImage<CGrayColor>*>( image ) ) {
		return gray->GetFileMapping();
	}
	if( const auto* rgb = dynamic_cast<const CMappedRasterImage<CRGBColor>*>( image ) ) {
		return rgb->GetFileMapping();
	}
	return nullptr;
}

// Whether the image maps the file at the path itself (not an older one).
bool MapsFile( IImage* image, const Twk::CUnicodeString& path )
{
	const Twk::CFileMapping* mapping = MappingOf( image );
	Twk::CFileIdentity mapped;
	Twk::CFileIdentity entry;
	return mapping != nullptr && Twk::IdentifyFile( mapping->FileDescriptor(), "", mapped )
		&& Twk::IdentifyFile( AT_FDCWD, path.ToUtf8().c_str(), entry ) && mapped.IsSameFile( entry );
}

void WriteAll( int fd, const uint8_t* data, size_t size, const Twk::CUnicodeString& path )
{
	while( size > 0 ) {
		const ssize_t written = ::write( fd, data, size );
		if( written < 0 && errno == EINTR ) {
			continue;
		}
		if( written <= 0 ) {
			Twk::GenerateFileException( written < 0 ? errno : EIO, path );
		}
		data += written;
		size -= static_cast<size_t>( written );
	}
}

// Moves length bytes in blocks of at most CopyBlockSize: read fills a block
// whole, write takes it.
template<class TRead, class TWrite>
void CopyInBlocks( int64_t length, const TRead& read, const TWrite& write )
{
	std::vector<uint8_t> buffer( static_cast<size_t>( std::min( length, CopyBlockSize ) ) );
	for( int64_t offset = 0; offset < length; ) {
		const size_t block = static_cast<size_t>( std::min( length - offset, CopyBlockSize ) );
		read( buffer.data(), block, offset );
		write( buffer.data(), block );
		offset += static_cast<int64_t>( block );
	}
}

struct CSharedEntry {
	IImage* Image;
	Twk::CUnicodeString Name;
};

} // namespace

// The folder a loading document writes its entries into: made new by the
// load, removed again unless a document takes it over.
class CTransferFolder {
public:
	explicit CTransferFolder( const Twk::CUnicodeString& path ) :
		path( path )
	{
		TWK_ASSERT( Twk::FileSystem::IsVirtualObject( path ) );
		if( ::mkdir( path.ToUtf8().c_str(), 0700 ) != 0 ) {
			Twk::GenerateFileException( errno, path );
		}
		descriptor = ::open( path.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC );
		if( descriptor < 0 ) {
			const int error = errno;
			::rmdir( path.ToUtf8().c_str() );
			Twk::GenerateFileException( error, path );
		}
	}
	~CTransferFolder()
	{
		::close( descriptor );
		if( !handedOver ) {
			Twk::FileSystem::RemoveDirectoryTree( path );
		}
	}
	CTransferFolder( const CTransferFolder& ) = delete;
	CTransferFolder& operator=( const CTransferFolder& ) = delete;

	const Twk::CUnicodeString& Path() const { return path; }
	int Descriptor() const { return descriptor; }
	void HandOver() { handedOver = true; }

	// A name read from the archive as a file name of the folder: one of the
	// entry names or an auxiliary file name, not taken yet.
	std::string TakeName( const Twk::CArchive& archive, const Twk::CUnicodeString& name )
	{
		if( ( !IsFixedEntry( name ) && !IsUsableAuxiliaryFileName( name ) ) || !names.insert( name.ToUtf8() ).second ) {
			archive.ThrowBadArchive();
		}
		return name.ToUtf8();
	}
	// A new file of the folder for writing.
	int CreateFile( const std::string& name ) const
	{
		const int fd = ::openat( descriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600 );
		if( fd < 0 ) {
			Twk::GenerateFileException( errno, FilePath( name ) );
		}
		return fd;
	}
	Twk::CUnicodeString FilePath( const std::string& name ) const { return Twk::FileSystem::Merge( path, Twk::CUnicodeString::FromUtf8( name ) ); }

private:
	const Twk::CUnicodeString path;
	int descriptor = -1;
	bool handedOver = false;
	std::set<std::string> names;
};

namespace {

// Reads entries into a new temporary folder and opens the document there;
// a folder that does not open as a document is ERR_BAD_ARCHIVE.
template<class TLoadEntries>
void LoadIntoTemporaryFolder( CImageDocumentImpl& document, Twk::CArchive& archive, const TLoadEntries& loadEntries )
{
	bool generated = false;
	const Twk::CUnicodeString path = MakeTemporaryPath( Twk::CUnicodeString(), generated );
	TWK_ASSERT( generated && Twk::FileSystem::IsVirtualObject( path ) );
	CTransferFolder folder( path );
	loadEntries( folder );
	bool opened = false;
	try {
		opened = document.OpenFolder( path, true );
	} catch( ... ) {
		// Bound by then, the document removes the folder when it goes.
		if( document.IsTemporary() ) {
			folder.HandOver();
		}
		throw;
	}
	folder.HandOver();
	if( !opened ) {
		archive.ThrowBadArchive();
	}
}

// The entry count: at least 0, each entry at least a name and a length.
int32_t ReadEntryCount( Twk::CArchive& archive )
{
	int32_t count = 0;
	archive >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( count ), 1 + sizeof( int64_t ) );
	return count;
}

} // namespace

// Storing

void CImageDocumentImpl::StoreInlineEntry( Twk::CArchive& archive, const Twk::CUnicodeString& name )
{
	TWK_ASSERT( archive.IsStoring() );
	Twk::CFile file;
	OpenEntryFile( file, EntryPath( name ) );
	const int64_t length = file.GetLength();
	archive << name << length;
	CopyInBlocks(
		length, [&]( uint8_t* block, size_t size, int64_t ) { file.ReadExact( block, size ); },
		[&]( const uint8_t* block, size_t size ) { archive.Write( block, size ); } );
}

void CImageDocumentImpl::StoreSharedEntry( Twk::CArchive& archive, IImage* image, const Twk::CUnicodeString& name )
{
	TWK_ASSERT( archive.IsStoring() && image != nullptr );
	const Twk::CUnicodeString path = EntryPath( name );
	TWK_ASSERT( Twk::FileSystem::IsVirtualObject( path ) );
	struct stat info;
	TWK_ASSERT( ::lstat( path.ToUtf8().c_str(), &info ) == 0 && S_ISREG( info.st_mode ) );
	TWK_ASSERT( image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_Color );
	const Twk::CFileMapping* mapping = MappingOf( image );
	TWK_ASSERT( mapping != nullptr );
	const uint64_t handle = static_cast<uint32_t>( mapping->FileDescriptor() ) | ( static_cast<uint64_t>( info.st_ino & 0xFFFFFFFFu ) << 32 );
	archive << name << static_cast<int64_t>( info.st_size ) << handle;
}

void CImageDocumentImpl::StoreToArchive( Twk::CArchive& archive )
{
	CheckOpen();
	const CDocumentFolderLock lock( folderMutex );
	TWK_ASSERT( archive.IsStoring() );
	SaveChangedEntries();
	archive.SerializeVersion( TransferVersion );
	std::vector<Twk::CUnicodeString> names;
	for( const Twk::CUnicodeString* entry : FixedEntries ) {
		if( Exists( EntryPath( *entry ) ) ) {
			names.push_back( *entry );
		}
	}
	for( const auto& [auxName, fileName] : params->AuxiliaryFiles ) {
		if( Exists( EntryPath( fileName ) ) ) {
			names.push_back( fileName );
		}
	}
	archive << static_cast<int32_t>( names.size() );
	for( const Twk::CUnicodeString& name : names ) {
		StoreInlineEntry( archive, name );
	}
}

void CImageDocumentImpl::StoreSharedToArchive( Twk::CArchive& archive )
{
	CheckOpen();
	const CDocumentFolderLock lock( folderMutex );
	TWK_ASSERT( archive.IsStoring() );
	SaveChangedEntries();
	archive.SerializeVersion( TransferVersion );
	const bool inMemory = Twk::FileSystem::IsVirtualObject( folderPath );
	archive << inMemory;
	if( !inMemory ) {
		archive << Twk::FileSystem::CanonicalizePath( folderPath );
		return;
	}
	const bool mappableComponents = !params->Has( DPB_CompressedComponents );
	std::vector<CSharedEntry> shared;
	if( preview != nullptr ) {
		TWK_ASSERT( previewMapping != nullptr && Exists( EntryPath( PreviewEntryName ) ) );
		shared.push_back( { previewMapping.Ptr(), PreviewEntryName } );
	}
	if( mappableComponents ) {
		const std::pair<IImage*, const Twk::CUnicodeString*> components[] = { { grayComponent.Ptr(), &GrayComponentEntryName },
			{ colorComponent.Ptr(), &ColorComponentEntryName }, { cbComponent.Ptr(), &CbComponentEntryName },
			{ crComponent.Ptr(), &CrComponentEntryName } };
		for( const auto& [image, name] : components ) {
			if( image != nullptr ) {
				TWK_ASSERT( Exists( EntryPath( *name ) ) );
				shared.push_back( { image, *name } );
			}
		}
	}
	std::vector<Twk::CUnicodeString> inlineNames;
	for( const Twk::CUnicodeString* entry : FixedEntries ) {
		if( *entry != PreviewEntryName && !( mappableComponents && IsComponentEntry( *entry ) ) && Exists( EntryPath( *entry ) ) ) {
			inlineNames.push_back( *entry );
		}
	}
	for( const auto& [auxName, fileName] : params->AuxiliaryFiles ) {
		if( Exists( EntryPath( fileName ) ) ) {
			inlineNames.push_back( fileName );
		}
	}
	// An image that no longer maps its entry file sends the file's bytes.
	const auto moved = std::stable_partition( shared.begin(), shared.end(),
		[this]( const CSharedEntry& entry ) { return MapsFile( entry.Image, EntryPath( entry.Name ) ); } );
	for( auto entry = moved; entry != shared.end(); ++entry ) {
		inlineNames.push_back( entry->Name );
	}
	shared.erase( moved, shared.end() );

	archive << static_cast<int32_t>( ::getpid() ) << static_cast<int32_t>( inlineNames.size() );
	for( const Twk::CUnicodeString& name : inlineNames ) {
		StoreInlineEntry( archive, name );
	}
	archive << static_cast<int32_t>( shared.size() );
	for( const CSharedEntry& entry : shared ) {
		StoreSharedEntry( archive, entry.Image, entry.Name );
	}
}

// Loading

void CImageDocumentImpl::LoadInlineEntry( Twk::CArchive& archive, CTransferFolder& folder )
{
	TWK_ASSERT( archive.IsLoading() );
	Twk::CUnicodeString name;
	archive >> name;
	const std::string fileName = folder.TakeName( archive, name );
	int64_t length = 0;
	archive >> length;
	if( length < 0 || length > archive.BytesLeft() ) {
		archive.ThrowBadArchive();
	}
	const Twk::CDescriptorGuard file( folder.CreateFile( fileName ) );
	CopyInBlocks(
		length, [&]( uint8_t* block, size_t size, int64_t ) { archive.Read( block, size ); },
		[&]( const uint8_t* block, size_t size ) { WriteAll( file.Get(), block, size, folder.FilePath( fileName ) ); } );
}

void CImageDocumentImpl::LoadSharedEntry( Twk::CArchive& archive, uint32_t writerProcessId, CTransferFolder& folder )
{
	TWK_ASSERT( archive.IsLoading() );
	Twk::CUnicodeString name;
	archive >> name;
	const std::string fileName = folder.TakeName( archive, name );
	int64_t length = 0;
	uint64_t handle = 0;
	archive >> length >> handle;
	const int descriptor = static_cast<int>( static_cast<uint32_t>( handle ) );
	const uint32_t inode = static_cast<uint32_t>( handle >> 32 );
	if( length < 0 ) {
		archive.ThrowBadArchive();
	}
	const Twk::CDescriptorGuard source( Twk::OpenProcessFile( writerProcessId, descriptor, [&]( const Twk::CFileIdentity& found ) {
		return found.Size >= length && static_cast<uint32_t>( found.Inode ) == inode;
	} ) );
	if( source.Get() < 0 ) {
		archive.ThrowBadArchive();
	}
	// A second name of the writer's file keeps it when the writer removes
	// its folder; across file systems the bytes are copied.
	const std::string sourcePath = "/proc/self/fd/" + std::to_string( source.Get() );
	if( ::linkat( AT_FDCWD, sourcePath.c_str(), folder.Descriptor(), fileName.c_str(), AT_SYMLINK_FOLLOW ) == 0 ) {
		return;
	}
	const Twk::CDescriptorGuard target( folder.CreateFile( fileName ) );
	CopyInBlocks(
		length,
		[&]( uint8_t* block, size_t size, int64_t offset ) {
			for( size_t done = 0; done < size; ) {
				const ssize_t read = ::pread( source.Get(), block + done, size - done, offset + static_cast<int64_t>( done ) );
				if( read < 0 && errno == EINTR ) {
					continue;
				}
				if( read <= 0 ) {
					// The writer's file shrank since it was looked at.
					archive.ThrowBadArchive();
				}
				done += static_cast<size_t>( read );
			}
		},
		[&]( const uint8_t* block, size_t size ) { WriteAll( target.Get(), block, size, folder.FilePath( fileName ) ); } );
}

void CImageDocumentImpl::LoadFromArchive( Twk::CArchive& archive )
{
	TWK_ASSERT( !open && archive.IsLoading() );
	const int version = archive.SerializeVersion( TransferVersion );
	if( version == 0 ) {
		const int64_t position = archive.GetPosition();
		const uint64_t next = archive.ReadCompact();
		archive.Seek( position );
		if( next == 1 ) {
			LoadFromInlineArchive( archive );
			return;
		}
	}
	LoadIntoTemporaryFolder( *this, archive, [&]( CTransferFolder& folder ) {
		const int32_t count = ReadEntryCount( archive );
		for( int32_t index = 0; index < count; ++index ) {
			LoadInlineEntry( archive, folder );
		}
	} );
}

void CImageDocumentImpl::LoadSharedFromArchive( Twk::CArchive& archive )
{
	TWK_ASSERT( !open && archive.IsLoading() );
	archive.SerializeVersion( TransferVersion );
	bool inMemory = false;
	archive >> inMemory;
	if( !inMemory ) {
		Twk::CUnicodeString path;
		archive >> path;
		// Only a folder of this user that a writer named exactly, in place.
		struct stat info;
		if( !Twk::FileSystem::IsAbsolute( path ) || Twk::FileSystem::CanonicalizePath( path ) != path
			|| ::lstat( path.ToUtf8().c_str(), &info ) != 0 || !S_ISDIR( info.st_mode ) || info.st_uid != ::geteuid()
			|| !OpenFolder( path, false ) ) {
			archive.ThrowBadArchive();
		}
		return;
	}
	LoadIntoTemporaryFolder( *this, archive, [&]( CTransferFolder& folder ) {
		int32_t writer = 0;
		archive >> writer;
		if( writer <= 0 ) {
			archive.ThrowBadArchive();
		}
		const int32_t inlineCount = ReadEntryCount( archive );
		for( int32_t index = 0; index < inlineCount; ++index ) {
			LoadInlineEntry( archive, folder );
		}
		const int32_t sharedCount = ReadEntryCount( archive );
		for( int32_t index = 0; index < sharedCount; ++index ) {
			LoadSharedEntry( archive, static_cast<uint32_t>( writer ), folder );
		}
	} );
}

} // namespace Image
