// Folder-level parts of the image document: the folder key, the lock, the
// identity of an open document's folder, folder builds beside a document and
// the leftovers of killed ones, the owner of a temporary folder, temporary
// paths, whole-or-nothing file writes, folder preparation and copies.
#include "image/document/ImageDocumentImpl.h"
#include "image/module/StaticTables.h"

#include "core/drennix/runtime/Sha1HashAlgorithm.h"
#include "platform/windows/Kernel.h"

#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Image {

namespace {

// Temporary files of the library in a document folder: ".vx-", a GUID, ".tmp".
const Twk::CUnicodeString TemporaryFilePrefix( u".vx-" );
const Twk::CUnicodeString TemporaryFileSuffix( u".tmp" );
// With this length a temporary file name has exactly 40 characters: 4 of prefix, 32 of GUID and 4
// of suffix.
constexpr int GuidTextLength = 32;

// Sibling builds: "." + the folder's name + ".", the process id, ".", a
// GUID, ".saving".
const Twk::CUnicodeString SiblingSuffix( u".saving" );

// The name must be longer than the suffix, so a bare extension with nothing before the dot does
// not count.
bool IsAuxiliaryFileName( const Twk::CUnicodeString& name )
{
	const Twk::CUnicodeString suffix = u"." + AuxiliaryObjectExtension;
	return name.Length() > suffix.Length() && name.Mid( name.Length() - suffix.Length() ).CompareNoCase( suffix ) == 0;
}

// Removes a name of the open folder unless it is a folder; links are removed
// themselves, never followed.
void RemoveFileAt( int folderFd, const std::string& name, const Twk::CUnicodeString& folderPath )
{
	struct stat info;
	if( ::fstatat( folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW ) != 0 ) {
		// A name that is already gone is the result wanted, so it is no failure.
		if( errno == ENOENT ) {
			return;
		}
		Twk::GenerateFileException( errno, Twk::FileSystem::Merge( folderPath, Twk::CUnicodeString::FromUtf8( name ) ) );
	}
	if( S_ISDIR( info.st_mode ) ) {
		return;
	}
	// The file may vanish between the status call and this one, hence ENOENT is accepted again.
	if( ::unlinkat( folderFd, name.c_str(), 0 ) != 0 && errno != ENOENT ) {
		Twk::GenerateFileException( errno, Twk::FileSystem::Merge( folderPath, Twk::CUnicodeString::FromUtf8( name ) ) );
	}
}

// The folder opened without following a link in its last part, or -1.
int OpenFolder( const Twk::CUnicodeString& folderPath )
{
	return ::open( folderPath.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC );
}

// The names in the open folder.
std::vector<std::string> ListFolder( int folderFd, const Twk::CUnicodeString& folderPath )
{
	// The directory stream takes over its descriptor and closes it, so it gets a duplicate and the
	// caller's folderFd stays open. Both share one read position, which is why the stream is
	// rewound before reading.
	const int listFd = ::dup( folderFd );
	// Closed also when a name cannot be kept.
	const std::unique_ptr<DIR, int ( * )( DIR* )> dir( listFd < 0 ? nullptr : ::fdopendir( listFd ), ::closedir );
	if( dir == nullptr ) {
		// Saved first, because the close below may change errno.
		const int error = errno;
		if( listFd >= 0 ) {
			::close( listFd );
		}
		Twk::GenerateFileException( error, folderPath );
	}
	::rewinddir( dir.get() );
	std::vector<std::string> names;
	while( struct dirent* entry = ::readdir( dir.get() ) ) {
		const std::string name = entry->d_name;
		if( name != "." && name != ".." ) {
			names.push_back( name );
		}
	}
	return names;
}

// Removes the document's files from the open folder: the entries in their
// order (the parameters first, so that the folder stops being a document
// before anything else goes), then auxiliary and temporary files.
void RemoveDocumentFiles( int folderFd, const Twk::CUnicodeString& folderPath )
{
	for( const Twk::CUnicodeString& entry : DocumentFolderEntryNames ) {
		RemoveFileAt( folderFd, entry.ToUtf8(), folderPath );
		if( entry == ParametersEntryName ) {
			Twk::FaultPoint( "DocumentFolder.ParametersRemoved" );
		}
	}
	RemoveFileAt( folderFd, ColorComponentEntryName.ToUtf8(), folderPath );
	// The names are collected in full before the first removal, so deleting does not disturb the
	// listing. Names that are neither auxiliary nor temporary stay, as they may belong to the
	// host.
	for( const std::string& name : ListFolder( folderFd, folderPath ) ) {
		const Twk::CUnicodeString unicodeName = Twk::CUnicodeString::FromUtf8( name );
		if( IsAuxiliaryFileName( unicodeName ) || CImageDocumentImpl::IsTemporaryFileName( unicodeName ) ) {
			RemoveFileAt( folderFd, name, folderPath );
		}
	}
}

// A rename lasts through a power loss only once the folder holding the name has been synced as
// well as the file. EINVAL is accepted because some file systems cannot sync a folder.
void SyncFolder( const Twk::CUnicodeString& folderPath )
{
	const Twk::CDescriptorGuard folder( ::open( folderPath.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC ) );
	if( folder.Get() < 0 ) {
		Twk::GenerateFileException( errno, folderPath );
	}
	if( ::fsync( folder.Get() ) != 0 && errno != EINVAL ) {
		Twk::GenerateFileException( errno, folderPath );
	}
}

// Uses lstat, so a link to a regular file is not taken for one.
bool IsRegularFile( const Twk::CUnicodeString& path )
{
	struct stat info;
	return ::lstat( path.ToUtf8().c_str(), &info ) == 0 && S_ISREG( info.st_mode );
}

// The folder path without its trailing separators.
Twk::CUnicodeString TrimmedFolderPath( const Twk::CUnicodeString& path )
{
	std::u16string units = path.Units();
	// Keeps at least one character: "/a/doc//" becomes "/a/doc", and "/" stays "/".
	while( units.size() > 1 && units.back() == u'/' ) {
		units.pop_back();
	}
	return Twk::CUnicodeString( units );
}

// The process id of a sibling build's name of the folder name, or 0 for
// another name.
pid_t SiblingBuildOwner( const Twk::CUnicodeString& name, const Twk::CUnicodeString& folderName )
{
	const Twk::CUnicodeString prefix = u"." + folderName + u".";
	if( !name.StartsWith( prefix ) || !name.EndsWith( SiblingSuffix ) ) {
		return 0;
	}
	// The rest: digits, a dot and the GUID.
	const std::string rest = name.Mid( prefix.Length(), name.Length() - prefix.Length() - SiblingSuffix.Length() ).ToUtf8();
	// For the folder "doc" and process 1234 the rest is "1234." and 32 hex digits: the dot is at
	// 4, the length is 37, and 37 - 4 - 1 gives the 32 required.
	const size_t dot = rest.find( '.' );
	// At most nine digits are accepted, so the number is below 1000000000 and fits a 32-bit
	// process id.
	if( dot == std::string::npos || dot == 0 || dot > 9 || rest.size() - dot - 1 != GuidTextLength ) {
		return 0;
	}
	for( size_t i = 0; i < rest.size(); i++ ) {
		const char c = rest[i];
		const bool digit = c >= '0' && c <= '9';
		const bool hex = digit || ( c >= 'A' && c <= 'F' );
		// Digits are required before the dot and upper-case hex digits after it, so a similar name
		// chosen by someone else is unlikely to be taken for a build.
		if( i == dot ? c != '.' : !( i < dot ? digit : hex ) ) {
			return 0;
		}
	}
	// The conversion stops at the dot. An id of 0 comes out like a foreign name, and the caller
	// skips both.
	return static_cast<pid_t>( std::strtol( rest.c_str(), nullptr, 10 ) );
}

// Moves the names that are none of a document's from one folder into
// another, where a name taken already stays the other folder's.
void MoveForeignNames( const Twk::CUnicodeString& from, const Twk::CUnicodeString& to )
{
	for( const Twk::CUnicodeString& name : Twk::FileSystem::ListDirectory( from ) ) {
		if( !IsForeignFileName( name ) ) {
			continue;
		}
		const Twk::CUnicodeString source = Twk::FileSystem::Merge( from, name );
		const Twk::CUnicodeString target = Twk::FileSystem::Merge( to, name );
		// The kernel refuses a taken name in the same step as the move, so no file of the target
		// is overwritten. The refused one stays behind and goes with its folder, which both
		// callers delete next.
		if( ::renameat2( AT_FDCWD, source.ToUtf8().c_str(), AT_FDCWD, target.ToUtf8().c_str(), RENAME_NOREPLACE ) != 0 && errno != EEXIST ) {
			Twk::GenerateFileException( errno, target );
		}
	}
}

// Copies in pieces of 1 MiB until a read gives 0 bytes. The target name appears only after the
// whole content is written, but without a flush to disk.
void CopyFile( const Twk::CUnicodeString& target, const Twk::CUnicodeString& source )
{
	Twk::CFile input;
	CImageDocumentImpl::OpenEntryFile( input, source );
	CImageDocumentImpl::WriteFileAtomically( target, [&input]( Twk::CBaseFile& output ) {
		std::vector<char> buffer( 1 << 20 );
		for( ;; ) {
			const size_t read = input.Read( buffer.data(), buffer.size() );
			if( read == 0 ) {
				break;
			}
			output.Write( buffer.data(), read );
		}
	}, false );
}

} // namespace

// The key is made from the canonical path, so different spellings of one folder agree. It has 40
// hex digits, the 20 bytes of a SHA-1 digest, whatever the path's length, and holds no separators,
// which suits the mutex name built from it in CFolderPairLock. Another way of computing it would
// give processes different locks for the same folder.
Twk::CUnicodeString CalculateDocumentFolderKey( const Twk::CUnicodeString& folderPath )
{
	TWK_ASSERT( !folderPath.IsEmpty() );
	const Twk::CUnicodeString canonical = Twk::FileSystem::CanonicalizePath( folderPath );
	std::vector<uint8_t> bytes;
	bytes.reserve( canonical.Units().size() * 2 );
	for( const char16_t unit : canonical.Units() ) {
		// Low byte first on every machine: the letter A, 0x0041, is hashed as 41 00.
		bytes.push_back( static_cast<uint8_t>( unit & 0xFF ) );
		bytes.push_back( static_cast<uint8_t>( unit >> 8 ) );
	}
	Drennix::CSha1HashAlgorithm hash;
	hash.Update( bytes.data(), static_cast<int>( bytes.size() ) );
	Twk::CArray<uint8_t> digest;
	hash.GetDigest( digest );
	static const char16_t digits[] = u"0123456789ABCDEF";
	Twk::CUnicodeString key;
	for( const uint8_t byte : digest ) {
		// The high half of the byte comes first, so 0x3F adds "3" and then "F".
		key += digits[byte >> 4];
		key += digits[byte & 15];
	}
	return key;
}

// A given name is returned unchanged; an empty one gets a GUID name under the virtual root, and
// generated tells the caller which case it was.
Twk::CUnicodeString MakeTemporaryPath( const Twk::CUnicodeString& name, bool& generated )
{
	if( !name.IsEmpty() ) {
		generated = false;
		return name;
	}
	generated = true;
	const Twk::CUnicodeString guidText = Twk::UnicodeStr( Twk::CreateGuid() );
	TWK_ASSERT( !guidText.IsEmpty() );
	const Twk::CUnicodeString path = Twk::FileSystem::Merge( Twk::FileSystem::GetVirtualRootDir(), Twk::FileSystem::ReplaceExt( guidText, u"tmp" ) );
	TWK_ASSERT( Twk::FileSystem::IsAbsolute( path ) );
	return path;
}

// For "/a/doc" and process 1234 this gives "/a/.doc.1234.", a GUID and ".saving". Sharing the
// parent lets ExchangeFolders swap the two by renaming, and the process id lets
// RemoveLeftoverBuilds find out whether the builder still runs. SiblingBuildOwner parses this
// form, so the two must change together.
Twk::CUnicodeString MakeSaveSiblingPath( const Twk::CUnicodeString& folderPath )
{
	const Twk::CUnicodeString trimmed = TrimmedFolderPath( folderPath );
	const Twk::CUnicodeString name = u"." + Twk::FileSystem::GetName( trimmed ) + u"." + Twk::CUnicodeString::FromUtf8( std::to_string( ::getpid() ) )
		+ u"." + Twk::UnicodeStr( Twk::CreateGuid() ) + SiblingSuffix;
	return Twk::FileSystem::Merge( Twk::FileSystem::GetFolder( trimmed ), name );
}

void ExchangeFolders( const Twk::CUnicodeString& source, const Twk::CUnicodeString& target )
{
	const std::string from = source.ToUtf8();
	const std::string to = target.ToUtf8();
	// Swaps both names in one step, so at no moment is the target path without a folder.
	if( ::renameat2( AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE ) == 0 ) {
		return;
	}
	const int error = errno;
	// The target has disappeared, so there is nothing to swap with and a plain move is enough. It
	// refuses to replace a target that reappears meanwhile.
	if( error == ENOENT && Twk::FileSystem::DirectoryExists( source ) && !Twk::FileSystem::DirectoryExists( target ) ) {
		if( ::renameat2( AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE ) == 0 ) {
			return;
		}
		Twk::GenerateFileException( errno, target );
	}
	Twk::GenerateFileException( error, target );
}

// Decides by extension and not by the list of entries: "notes.txt" is foreign, while a
// "notes.vxdat" counts as the document's and is not moved along.
bool IsForeignFileName( const Twk::CUnicodeString& name )
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( name );
	return Twk::FileSystem::CmpNames( extension, u"vxdat" ) != 0 && Twk::FileSystem::CmpNames( extension, AuxiliaryObjectExtension ) != 0
		&& !CImageDocumentImpl::IsTemporaryFileName( name );
}

// Housekeeping that must not stop the build that starts with it: errors are traced and the
// leftovers wait for a later call.
void RemoveLeftoverBuilds( const Twk::CUnicodeString& folderPath ) noexcept
{
	try {
		if( Twk::FileSystem::IsVirtualObject( folderPath ) ) {
			return;
		}
		const Twk::CUnicodeString folder = Twk::FileSystem::CanonicalizePath( folderPath );
		const Twk::CUnicodeString parent = Twk::FileSystem::GetFolder( folder );
		const Twk::CUnicodeString folderName = Twk::FileSystem::GetName( folder );
		if( folderName.IsEmpty() || !Twk::FileSystem::DirectoryExists( parent ) ) {
			return;
		}
		for( const Twk::CUnicodeString& name : Twk::FileSystem::ListDirectory( parent ) ) {
			const pid_t owner = SiblingBuildOwner( name, folderName );
			// Signal 0 only asks whether the process exists. Success means it runs and EPERM that
			// it runs under another user; just ESRCH proves it gone. If the id has been reused,
			// the leftover stays until that process ends too.
			if( owner <= 0 || owner == ::getpid() || ::kill( owner, 0 ) == 0 || errno != ESRCH ) {
				continue;
			}
			const Twk::CUnicodeString sibling = Twk::FileSystem::Merge( parent, name );
			struct stat info;
			// Looks at the name itself, so a link is skipped, and so is a folder of another user.
			if( ::lstat( sibling.ToUtf8().c_str(), &info ) != 0 || !S_ISDIR( info.st_mode ) || info.st_uid != ::geteuid() ) {
				continue;
			}
			// Killed after the exchange, the sibling holds the old document and
			// may hold what the host kept beside it.
			if( Twk::FileSystem::DirectoryExists( folder ) ) {
				MoveForeignNames( sibling, folder );
			}
			Twk::FileSystem::RemoveDirectoryTree( sibling );
		}
	} catch( const std::exception& error ) {
		Twk::Trace( "WARNING: leftover folder builds of %s stay: %s", folderPath.ToUtf8().c_str(), error.what() );
	}
}

// CFolderIdentity

CFolderIdentity::~CFolderIdentity()
{
	if( descriptor >= 0 ) {
		::close( descriptor );
	}
}

void CFolderIdentity::Take( const Twk::CUnicodeString& path )
{
	const int opened = ::open( path.ToUtf8().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC );
	struct stat info;
	// The new folder is opened and examined before the old descriptor is closed, so a failure
	// keeps the identity taken earlier.
	if( opened < 0 || ::fstat( opened, &info ) != 0 ) {
		const int error = errno;
		if( opened >= 0 ) {
			::close( opened );
		}
		Twk::GenerateFileException( error, path );
	}
	if( descriptor >= 0 ) {
		::close( descriptor );
	}
	// Holding the descriptor keeps the inode alive even if the folder is deleted, so its number
	// cannot pass to a new folder and deceive IsAt.
	descriptor = opened;
	device = info.st_dev;
	inode = info.st_ino;
}

// False before anything was taken and when the path leads nowhere. Links are followed here as in
// Take, so a path through a link compares the folder it leads to.
bool CFolderIdentity::IsAt( const Twk::CUnicodeString& path ) const
{
	struct stat info;
	return descriptor >= 0 && ::stat( path.ToUtf8().c_str(), &info ) == 0 && info.st_dev == device && info.st_ino == inode;
}

// CFolderBuild

CFolderBuild::CFolderBuild( const Twk::CUnicodeString& path ) :
	folderPath( path ),
	buildPath( path )
{
	RemoveLeftoverBuilds( path );
	struct stat info;
	// Only a folder that already holds a document is built beside, so that the old one stays
	// readable until Complete. Anything else is prepared in place.
	if( Twk::FileSystem::AccessFile( Twk::FileSystem::Merge( path, ParametersEntryName ) ) && ::stat( path.ToUtf8().c_str(), &info ) == 0 ) {
		// The folder itself, not a link to it, is exchanged.
		folderPath = Twk::FileSystem::CanonicalizePath( path );
		const Twk::CUnicodeString sibling = MakeSaveSiblingPath( folderPath );
		// The new folder will take the old one's name, so it is created with the same permission
		// bits, less the process's umask.
		if( ::mkdir( sibling.ToUtf8().c_str(), info.st_mode & 07777 ) == 0 ) {
			buildPath = sibling;
			beside = true;
			return;
		}
		// A folder whose parent takes no sibling is written in place.
		if( errno != EACCES && errno != EPERM && errno != EROFS ) {
			Twk::GenerateFileException( errno, sibling );
		}
		// Back to the path as given, since no exchange will take place.
		folderPath = path;
	}
	CImageDocumentImpl::PrepareFolder( path );
}

CFolderBuild::~CFolderBuild()
{
	// After the exchange a failure left the old document there, with what the
	// host kept beside it: it waits for the sweep of leftovers.
	if( beside && !exchanged ) {
		Twk::FileSystem::RemoveDirectoryTree( buildPath );
	}
}

void CFolderBuild::Complete()
{
	TWK_ASSERT( !completed );
	completed = true;
	if( !beside ) {
		return;
	}
	Twk::FaultPoint( "DocumentFolder.Built" );
	ExchangeFolders( buildPath, folderPath );
	// Set directly after the exchange, before anything else can throw: from here on buildPath
	// holds the old document, and the destructor must leave it alone.
	exchanged = true;
	Twk::FaultPoint( "DocumentFolder.Exchanged" );
	// The sibling now holds the old document.
	MoveForeignNames( buildPath, folderPath );
	Twk::FaultPoint( "DocumentFolder.ForeignNamesMoved" );
	// Comes after the foreign names have moved, because it deletes whatever is still in the old
	// folder.
	Twk::FileSystem::RemoveDirectoryTree( buildPath );
}

// CDocumentFolderLock

CDocumentFolderLock::CDocumentFolderLock( const Drennix::CMutex& mutex ) :
	handle( mutex.Handle() )
{
	TWK_ASSERT( mutex.IsOpen() );
	const Win::DWORD result = Win::WaitForSingleObject( handle, Win::INFINITE );
	if( result == Win::WAIT_FAILED ) {
		Win::ThrowLastError( Win::GetLastError() );
	}
	// An abandoned mutex is owned like any other and must be released, so it counts as held. The
	// flag set next records that the former owner ended without releasing, perhaps in the middle
	// of a change.
	held = result != Win::WAIT_TIMEOUT;
	abandoned = result == Win::WAIT_ABANDONED;
}

CDocumentFolderLock::~CDocumentFolderLock()
{
	// A destructor must not throw, so a failure is reported here, while Release throws it.
	if( held && Win::ReleaseMutex( handle ) == Win::FALSE ) {
		Twk::ReportFault( __FILE__, __LINE__, "the document folder's mutex could not be released" );
	}
}

void CDocumentFolderLock::Release()
{
	if( !held ) {
		return;
	}
	// Cleared before the call, so that the destructor does not try again after a failure.
	held = false;
	if( Win::ReleaseMutex( handle ) == Win::FALSE ) {
		Win::ThrowLastError( Win::GetLastError() );
	}
}

// CFolderPairLock

CFolderPairLock::CFolderPairLock( const Drennix::CMutex& sourceMutex, const Twk::CUnicodeString& sourcePath,
	const Twk::CUnicodeString& targetPath )
{
	// Without a target only the source is locked, and the second lock stays empty.
	if( targetPath.IsEmpty() ) {
		first.emplace( sourceMutex );
		return;
	}
	const Twk::CUnicodeString sourceKey = CalculateDocumentFolderKey( sourcePath );
	const Twk::CUnicodeString targetKey = CalculateDocumentFolderKey( targetPath );
	TWK_ASSERT( sourceKey != targetKey );
	targetMutex.Create( u"Global\\" + targetKey );
	// The lower key is locked first whatever the direction. Two processes copying A to B and B to
	// A therefore wait for the same mutex first, instead of each holding one and waiting for the
	// other.
	if( sourceKey < targetKey ) {
		first.emplace( sourceMutex );
		second.emplace( targetMutex );
	} else {
		first.emplace( targetMutex );
		second.emplace( sourceMutex );
	}
}

void CFolderPairLock::Release()
{
	// Released in the reverse order of locking; the first lock is set by both paths of the
	// constructor.
	if( second.has_value() ) {
		second->Release();
	}
	first->Release();
}

// CImageDocumentFolder

CImageDocumentFolder::CImageDocumentFolder( const Twk::CUnicodeString& path ) :
	folderPath( path ),
	generated( !path.IsEmpty() && Twk::FileSystem::IsVirtualObject( path ) )
{
	TWK_ASSERT( !folderPath.IsEmpty() );
}

CImageDocumentFolder::~CImageDocumentFolder()
{
	try {
		if( kept || !Twk::FileSystem::AccessDir( folderPath ) ) {
			return;
		}
		// A generated folder is deleted with everything in it. From a folder the caller named,
		// only the document's own files are removed.
		if( generated ) {
			Twk::FileSystem::RemoveDirectoryTree( folderPath );
			return;
		}
		{
			const Twk::CDescriptorGuard folder( OpenFolder( folderPath ) );
			// Also the case when the last part of the path is a link, which is left with its
			// contents.
			if( folder.Get() < 0 ) {
				return;
			}
			RemoveDocumentFiles( folder.Get(), folderPath );
		}
		// Fails, and leaves the folder, when it holds anything else.
		::rmdir( folderPath.ToUtf8().c_str() );
	} catch( const std::exception& ) {
		Twk::Trace( "WARNING: exception in ~CImageDocumentFolder: %s", folderPath.ToUtf8().c_str() );
	}
}

// Folder operations of the document

bool CImageDocumentImpl::IsTemporaryFileName( const Twk::CUnicodeString& name )
{
	return name.Length() == TemporaryFilePrefix.Length() + GuidTextLength + TemporaryFileSuffix.Length() && name.StartsWith( TemporaryFilePrefix )
		&& name.EndsWith( TemporaryFileSuffix );
}

// The temporary file lies in the folder of its target, so that the final rename stays within one
// file system.
CEntryFileWriter::CEntryFileWriter( const Twk::CUnicodeString& path ) :
	path( path ),
	temporaryPath( Twk::FileSystem::Merge( Twk::FileSystem::GetFolder( path ),
		TemporaryFilePrefix + Twk::UnicodeStr( Twk::CreateGuid() ) + TemporaryFileSuffix ) )
{
	file.Open( temporaryPath, Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modeReadWrite | Twk::CFile::modeNoFollow );
	// The destructor does not run for an object whose constructor throws, so the file just created
	// has to be discarded here.
	try {
		Twk::FaultPoint( "DocumentFiles.Created" );
	} catch( ... ) {
		Discard();
		throw;
	}
}

CEntryFileWriter::~CEntryFileWriter()
{
	if( !committed ) {
		Discard();
	}
}

void CEntryFileWriter::Discard() noexcept
{
	// The content is being dropped, so an error on closing is ignored and the name is removed all
	// the same.
	try {
		file.Close();
	} catch( const std::exception& ) {
	}
	::unlink( temporaryPath.ToUtf8().c_str() );
}

// The order matters: content to disk, close, rename, then the folder to disk. A crash before the
// rename leaves the old file under its name.
void CEntryFileWriter::Commit( bool flush )
{
	TWK_ASSERT( !committed );
	try {
		if( flush ) {
			// Without this the new name could reach the disk before the content and show an
			// incomplete file after a power loss.
			file.Flush();
			Twk::FaultPoint( "DocumentFiles.Synced" );
		}
		file.Close();
		Twk::FaultPoint( "DocumentFiles.BeforeRename" );
		Twk::FileSystem::Rename( temporaryPath, path );
	} catch( ... ) {
		Discard();
		// Set on failure too, because the file has been discarded already and the destructor must
		// not do it again.
		committed = true;
		throw;
	}
	committed = true;
	Twk::FaultPoint( "DocumentFiles.AfterRename" );
	if( flush ) {
		// A failure here is thrown although the new file is already in place under its final name.
		SyncFolder( Twk::FileSystem::GetFolder( path ) );
	}
}

// An exception from the callback skips the commit, and the writer's destructor removes the
// temporary file, so path keeps its former content.
void CImageDocumentImpl::WriteFileAtomically( const Twk::CUnicodeString& path, const std::function<void( Twk::CBaseFile& )>& write, bool flush )
{
	CEntryFileWriter writer( path );
	write( writer.File() );
	writer.Commit( flush );
}

void CImageDocumentImpl::OpenEntryFile( Twk::CFile& file, const Twk::CUnicodeString& path )
{
	file.Open( path, Twk::CFile::modeRead | Twk::CFile::modeNoFollow | Twk::CFile::modeRegularOnly );
}

// Creates a missing folder, or takes the document out of an existing one and leaves the host's
// files. A link to a folder is followed here, unlike in OpenFolder.
void CImageDocumentImpl::PrepareFolder( const Twk::CUnicodeString& path )
{
	if( !Twk::FileSystem::DirectoryExists( path ) ) {
		Twk::FileSystem::CreateDirectory( path );
		return;
	}
	const Twk::CDescriptorGuard folder( ::open( path.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC ) );
	if( folder.Get() < 0 ) {
		Twk::GenerateFileException( errno, path );
	}
	RemoveDocumentFiles( folder.Get(), path );
}

void CImageDocumentImpl::CopyFolderFiles( const Twk::CUnicodeString& targetFolder, const Twk::CUnicodeString& sourceFolder,
	bool skipBlackWhitePage, bool skipGrayComponent, bool skipChromaComponents )
{
	if( !Twk::FileSystem::DirectoryExists( targetFolder ) ) {
		Twk::FileSystem::CreateDirectory( targetFolder );
	}
	const auto is = []( const Twk::CUnicodeString& name, const Twk::CUnicodeString& entry ) { return Twk::FileSystem::CmpNames( name, entry ) == 0; };
	bool hasParameters = false;
	for( const Twk::CUnicodeString& name : Twk::FileSystem::ListDirectory( sourceFolder ) ) {
		const Twk::CUnicodeString source = Twk::FileSystem::Merge( sourceFolder, name );
		// Links and subfolders are not copied, nor are temporary files, which belong to a write
		// that is unfinished or was cut short.
		if( IsTemporaryFileName( name ) || !IsRegularFile( source ) ) {
			continue;
		}
		if( ( skipChromaComponents && ( is( name, CbComponentEntryName ) || is( name, CrComponentEntryName ) ) )
			|| ( skipGrayComponent && is( name, GrayComponentEntryName ) ) || ( skipBlackWhitePage && is( name, BwPageEntryName ) ) ) {
			continue;
		}
		if( name == ParametersEntryName ) {
			// Only noted here, because the listing may give this name before the others.
			hasParameters = true;
			continue;
		}
		CopyFile( Twk::FileSystem::Merge( targetFolder, name ), source );
	}
	if( hasParameters ) {
		// Last: the copy is a document only once everything else is there.
		Twk::FaultPoint( "DocumentFolder.BeforeParametersCopy" );
		CopyFile( Twk::FileSystem::Merge( targetFolder, ParametersEntryName ), Twk::FileSystem::Merge( sourceFolder, ParametersEntryName ) );
	}
}

} // namespace Image
