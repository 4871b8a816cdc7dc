/*
 * Provides path arithmetic, file and directory operations, and a private temporary root for each
 * process. The root is made on first request under the temporary folder, with the process id in
 * its name. That id lets a later process recognise and remove the roots of processes that have
 * ended. Temporary files and directories get random names inside the root, so removing the root
 * removes them too. Root state is shared under a mutex, while the path functions work on their
 * arguments and, for canonical forms, on the file system.
 */
#include "framework/FileSystem.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Twk {

namespace {

struct CRootState {
	std::mutex lock;
	CUnicodeString root;
	pid_t owner = 0;  // a forked child makes a root of its own
};

CRootState& RootState()
{
	static auto* state = new CRootState;
	return *state;
}

std::string TempBase()
{
	const char* tmp = std::getenv( "TMPDIR" );
	// A relative or unset TMPDIR is ignored, so the base does not depend on the current folder.
	std::string base = ( tmp != nullptr && *tmp == '/' ) ? tmp : "/tmp";
	// Trailing slashes go, but a lone "/" stays: "/var/tmp//" becomes "/var/tmp".
	while( base.size() > 1 && base.back() == '/' ) {
		base.pop_back();
	}
	return base;
}

const char RootPrefix[] = "twk.";

// Removes depth first, naming entries relative to an open parent descriptor. Failures are passed
// over, so whatever cannot be removed stays behind.
void RemoveTreeAt( int parentFd, const char* name ) noexcept
{
	// With O_NOFOLLOW a symbolic link fails to open here and is itself unlinked; its target is not
	// entered.
	const int fd = ::openat( parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC );
	if( fd < 0 ) {
		::unlinkat( parentFd, name, 0 );
		return;
	}
	// On success the stream owns fd and closedir closes it; on failure it must still be closed by
	// hand.
	DIR* dir = ::fdopendir( fd );
	if( dir == nullptr ) {
		::close( fd );
		return;
	}
	while( struct dirent* entry = ::readdir( dir ) ) {
		const std::string child = entry->d_name;
		if( child == "." || child == ".." ) {
			continue;
		}
		struct stat info;
		// The type is taken without following links, so a link to a directory is unlinked like a
		// file.
		if( ::fstatat( fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW ) == 0 && S_ISDIR( info.st_mode ) ) {
			RemoveTreeAt( fd, child.c_str() );
		} else {
			::unlinkat( fd, child.c_str(), 0 );
		}
	}
	::closedir( dir );
	::unlinkat( parentFd, name, AT_REMOVEDIR );
}

} // namespace

CGuid CreateGuid()
{
	CGuid guid;
	size_t done = 0;
	// getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until the
	// whole id is filled.
	while( done < guid.size() ) {
		const ssize_t n = ::getrandom( guid.data() + done, guid.size() - done, 0 );
		if( n < 0 ) {
			if( errno == EINTR ) {
				continue;
			}
			GenerateFileException( errno, u"getrandom" );
		}
		done += static_cast<size_t>( n );
	}
	return guid;
}

CUnicodeString UnicodeStr( const CGuid& guid )
{
	static const char digits[] = "0123456789ABCDEF";
	CUnicodeString text;
	for( const uint8_t byte : guid ) {
		// High half first: byte 0x3F gives "3F", so the text has two digits per byte.
		text += static_cast<char16_t>( digits[byte >> 4] );
		text += static_cast<char16_t>( digits[byte & 15] );
	}
	return text;
}

namespace FileSystem {

CUnicodeString GetVirtualRootDir()
{
	CRootState& state = RootState();
	std::lock_guard<std::mutex> guard( state.lock );
	// After a fork the child inherits the parent's root text but not its process id, so it makes
	// its own root instead of sharing one the parent will remove.
	if( state.root.IsEmpty() || state.owner != ::getpid() ) {
		// Runs with the state lock held, so the sweep must not ask for the root or take that lock
		// itself.
		SweepAbandonedRoots();
		// Process 1234 gets a name such as "twk.1234." followed by hex digits; the sweep parses
		// this same shape, so the two must change together.
		const std::string path = TempBase() + "/" + RootPrefix + std::to_string( ::getpid() ) + "." + UnicodeStr( CreateGuid() ).ToUtf8();
		// An existing directory is an error here, not a success: the root must be newly made and
		// open to this user only.
		if( ::mkdir( path.c_str(), 0700 ) != 0 ) {
			GenerateFileException( errno, CUnicodeString::FromUtf8( path ) );
		}
		state.root = CUnicodeString::FromUtf8( path );
		state.owner = ::getpid();
	}
	return state.root;
}

void RemoveVirtualRootDir() noexcept
{
	CRootState& state = RootState();
	std::lock_guard<std::mutex> guard( state.lock );
	// The owner test keeps a forked child from deleting its parent's root. Once emptied, the next
	// request makes a new root.
	if( !state.root.IsEmpty() && state.owner == ::getpid() ) {
		RemoveDirectoryTree( state.root );
		state.root.Empty();
	}
}

void SweepAbandonedRoots() noexcept
{
	SweepAbandonedRoots( CUnicodeString::FromUtf8( TempBase() ) );
}

CUnicodeString MakeProcessFolderName( const CUnicodeString& extension )
{
	// Has the shape the sweep looks for, so a folder made under this name can be swept after its
	// process ends. Extension "tmp" only adds ".tmp" after the hex digits.
	const CUnicodeString name = CUnicodeString::FromUtf8( RootPrefix + std::to_string( ::getpid() ) + "." ) + UnicodeStr( CreateGuid() );
	return extension.IsEmpty() ? name : name + u"." + extension;
}

// Removes an entry only if its name carries a process id, it is a real directory of this user, and
// no process with that id exists. In any doubt the entry is kept.
void SweepAbandonedRoots( const CUnicodeString& folder ) noexcept
{
	std::string base;
	try {
		base = folder.ToUtf8();
	} catch( ... ) {
		return;
	}
	const int baseFd = ::open( base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC );
	if( baseFd < 0 ) {
		return;
	}
	DIR* dir = ::fdopendir( baseFd );
	if( dir == nullptr ) {
		::close( baseFd );
		return;
	}
	const uid_t self = ::getuid();
	while( struct dirent* entry = ::readdir( dir ) ) {
		const std::string name = entry->d_name;
		if( name.rfind( RootPrefix, 0 ) != 0 ) {
			continue;
		}
		// sizeof counts the terminating zero, hence the - 1. In "twk.1234.AB" the search starts at
		// index 4 and finds the dot at 8.
		const size_t dot = name.find( '.', sizeof( RootPrefix ) - 1 );
		if( dot == std::string::npos ) {
			continue;
		}
		char* end = nullptr;
		const long pid = std::strtol( name.c_str() + sizeof( RootPrefix ) - 1, &end, 10 );
		// The number must end exactly at the dot, so "twk.12x.AB" is passed over. Zero and
		// negative values are refused because kill would take them as process groups.
		if( end != name.c_str() + dot || pid <= 0 || pid == ::getpid() ) {
			continue;
		}
		struct stat info;
		if( ::fstatat( ::dirfd( dir ), name.c_str(), &info, AT_SYMLINK_NOFOLLOW ) != 0 || !S_ISDIR( info.st_mode ) || info.st_uid != self ) {
			continue;
		}
		// Signal 0 only asks whether the process exists. EPERM means it does, under another user,
		// so only ESRCH counts as ended. A reused id merely delays the removal.
		if( ::kill( static_cast<pid_t>( pid ), 0 ) == 0 || errno != ESRCH ) {
			continue;
		}
		RemoveTreeAt( ::dirfd( dir ), name.c_str() );
	}
	::closedir( dir );
}

CUnicodeString Merge( const CUnicodeString& folder, const CUnicodeString& name )
{
	if( folder.IsEmpty() ) {
		return name;
	}
	if( folder.EndsWith( u"/" ) ) {
		return folder + name;
	}
	return folder + u"/" + name;
}

namespace {

// Index of the dot of the extension, or -1.
int ExtensionDot( const CUnicodeString& path )
{
	const int slash = path.ReverseFind( u'/' );
	const int dot = path.ReverseFind( u'.' );
	// The dot must be in the last part and not be its first character: "a/b.txt" gives 3, while
	// "dir.d/file" and "a/.profile" give -1.
	return dot > slash + 1 ? dot : -1;
}

} // namespace

CUnicodeString ReplaceExt( const CUnicodeString& path, const CUnicodeString& extension )
{
	const int dot = ExtensionDot( path );
	// "a/b.txt" with "pdf" becomes "a/b.pdf"; an empty extension leaves "a/b".
	CUnicodeString stem = dot < 0 ? path : path.Left( dot );
	return extension.IsEmpty() ? stem : stem + u"." + extension;
}

CUnicodeString GetExt( const CUnicodeString& path )
{
	const int dot = ExtensionDot( path );
	return dot < 0 ? CUnicodeString() : path.Mid( dot + 1 );
}

CUnicodeString GetName( const CUnicodeString& path )
{
	const int slash = path.ReverseFind( u'/' );
	return slash < 0 ? path : path.Mid( slash + 1 );
}

CUnicodeString GetFolder( const CUnicodeString& path )
{
	const int slash = path.ReverseFind( u'/' );
	// The root's own slash is kept: "/a" gives "/", "a/b" gives "a", and a bare name gives an
	// empty folder.
	return slash < 0 ? CUnicodeString() : ( slash == 0 ? CUnicodeString( u"/" ) : path.Left( slash ) );
}

bool IsAbsolute( const CUnicodeString& path )
{
	return !path.IsEmpty() && path[0] == u'/';
}

namespace {

// Maps a code unit to its comparison form: both slashes become one, and ASCII letters become upper
// case. Other letters are compared as they are.
char16_t NameUnit( char16_t c )
{
	if( c == u'/' ) {
		return u'\\';
	}
	return ( c >= u'a' && c <= u'z' ) ? static_cast<char16_t>( c - 32 ) : c;
}

size_t LengthWithoutTrailingSlashes( const CUnicodeString& name )
{
	size_t length = name.Units().size();
	while( length > 0 && ( name.Units()[length - 1] == u'/' || name.Units()[length - 1] == u'\\' ) ) {
		length--;
	}
	return length;
}

} // namespace

// Orders names by their folded units, with trailing slashes left out: "Dir/A" and "dir\a/" compare
// equal. When one name is the beginning of the other, the shorter comes first.
int CmpNames( const CUnicodeString& a, const CUnicodeString& b )
{
	const size_t lengthA = LengthWithoutTrailingSlashes( a );
	const size_t lengthB = LengthWithoutTrailingSlashes( b );
	const size_t common = std::min( lengthA, lengthB );
	for( size_t i = 0; i < common; i++ ) {
		const char16_t unitA = NameUnit( a.Units()[i] );
		const char16_t unitB = NameUnit( b.Units()[i] );
		if( unitA != unitB ) {
			return unitA < unitB ? -1 : 1;
		}
	}
	return lengthA == lengthB ? 0 : ( lengthA < lengthB ? -1 : 1 );
}

CUnicodeString MergePath( const CUnicodeString& folder, const CUnicodeString& path )
{
	return IsAbsolute( path ) ? path : Merge( folder, path );
}

CUnicodeString GetDrivePath( const CUnicodeString& path )
{
	const int slash = path.ReverseFind( u'/' );
	// Unlike GetFolder, keeps the slash: "a/b.txt" gives "a/", so a name can be appended directly.
	return slash < 0 ? CUnicodeString() : path.Left( slash + 1 );
}

namespace {

// The resolved form of an existing path (links followed), or false.
bool RealPath( const std::string& path, std::string& resolved )
{
	// realpath allocates its result with malloc, so it has to be released with free.
	const std::unique_ptr<char, void ( * )( void* )> real( ::realpath( path.c_str(), nullptr ), std::free );
	if( real == nullptr ) {
		return false;
	}
	resolved = real.get();
	return true;
}

} // namespace

CUnicodeString CanonicalizePath( const CUnicodeString& path )
{
	if( path.IsEmpty() ) {
		return path;
	}
	std::string absolute = path.ToUtf8();
	if( absolute[0] != '/' ) {
		const std::unique_ptr<char, void ( * )( void* )> cwd( ::getcwd( nullptr, 0 ), std::free );
		if( cwd == nullptr ) {
			GenerateFileException( errno, path );
		}
		absolute = std::string( cwd.get() ) + "/" + absolute;
	}
	// The part that exists is resolved part by part through its links; from
	// the first part that does not, the rest is folded by its text, and a
	// ".." that climbs back into the existing part resumes the resolution.
	std::string resolved = "/";
	// The parts that follow the first missing one. While it is empty, resolved is the whole path
	// so far and names something that exists.
	std::vector<std::string> lexical;
	size_t start = 0;
	while( start <= absolute.size() ) {
		// Without a further slash find gives npos, which min turns into the end of the text; start
		// then passes the size and the loop ends.
		const size_t end = std::min( absolute.find( '/', start ), absolute.size() );
		const std::string part = absolute.substr( start, end - start );
		start = end + 1;
		if( part.empty() || part == "." ) {
			continue;
		}
		if( part == ".." ) {
			if( !lexical.empty() ) {
				lexical.pop_back();
			} else if( resolved != "/" ) {
				// Drops the last part but keeps the root slash: "/a/b" becomes "/a", and "/a"
				// becomes "/". Links are already resolved, so this climbs from a link's target, as
				// the system does.
				resolved.erase( std::max<size_t>( resolved.rfind( '/' ), 1 ) );
			}
			continue;
		}
		// With "/tmp/none/../a" and no "none", that part is stored and then popped by "..", after
		// which "a" is looked up on disk again.
		if( lexical.empty() ) {
			std::string next;
			if( RealPath( ( resolved == "/" ? "/" : resolved + "/" ) + part, next ) ) {
				resolved = next;
				continue;
			}
		}
		lexical.push_back( part );
	}
	std::string result = resolved;
	for( const std::string& part : lexical ) {
		if( result != "/" ) {
			result += "/";
		}
		result += part;
	}
	return CUnicodeString::FromUtf8( result );
}

bool IsVirtualObject( const CUnicodeString& path )
{
	CUnicodeString root;
	{
		CRootState& state = RootState();
		std::lock_guard<std::mutex> guard( state.lock );
		if( state.root.IsEmpty() || state.owner != ::getpid() ) {
			return false;
		}
		// Copied so that the file system calls below run without the lock.
		root = state.root;
	}
	if( path.IsEmpty() ) {
		return false;
	}
	// The root is made canonical as well, because the temporary folder may itself be reached
	// through a link.
	const CUnicodeString canonicalRoot = CanonicalizePath( root );
	const CUnicodeString canonical = CanonicalizePath( path );
	// The added slash keeps a sibling whose name merely begins with the root's name from matching.
	return canonical == canonicalRoot || canonical.StartsWith( canonicalRoot + u"/" );
}

// Turns a relative path with either kind of slash into a plain one: "a/./b\c" gives "a/b/c". When
// the answer is false, inner is empty.
bool GetInnerPath( const CUnicodeString& path, CUnicodeString& inner )
{
	inner.Empty();
	if( path.IsEmpty() || path[0] == u'/' || path[0] == u'\\' ) {
		return false;
	}
	const std::u16string& units = path.Units();
	size_t start = 0;
	while( start <= units.size() ) {
		size_t end = units.find_first_of( u"/\\", start );
		if( end == std::u16string::npos ) {
			end = units.size();
		}
		const std::u16string_view part( units.data() + start, end - start );
		// Refused even where the path would stay inside, as in "a/../b", so the result holds no
		// step upwards.
		if( part == u".." ) {
			inner.Empty();
			return false;
		}
		if( !part.empty() && part != u"." ) {
			if( !inner.IsEmpty() ) {
				inner += u'/';
			}
			inner += CUnicodeString( part );
		}
		start = end + 1;
	}
	return !inner.IsEmpty();
}

bool AccessFile( const CUnicodeString& path, int mode )
{
	return !path.IsEmpty() && ::access( path.ToUtf8().c_str(), mode ) == 0;
}

bool FileExists( const CUnicodeString& path )
{
	struct stat info;
	// stat follows links, so a link to a regular file counts. Failures, such as a folder that may
	// not be searched, also read as absent.
	return ::stat( path.ToUtf8().c_str(), &info ) == 0 && S_ISREG( info.st_mode );
}

bool DirectoryExists( const CUnicodeString& path )
{
	struct stat info;
	return ::stat( path.ToUtf8().c_str(), &info ) == 0 && S_ISDIR( info.st_mode );
}

bool AccessDir( const CUnicodeString& path, int mode )
{
	return DirectoryExists( path ) && ::access( path.ToUtf8().c_str(), mode ) == 0;
}

int64_t GetFileSize( const CUnicodeString& path )
{
	struct stat info;
	if( ::stat( path.ToUtf8().c_str(), &info ) != 0 ) {
		GenerateFileException( errno, path );
	}
	return static_cast<int64_t>( info.st_size );
}

void Remove( const CUnicodeString& path )
{
	// A file that is already gone counts as removed.
	if( ::unlink( path.ToUtf8().c_str() ) != 0 && errno != ENOENT ) {
		GenerateFileException( errno, path );
	}
}

void Rename( const CUnicodeString& from, const CUnicodeString& to )
{
	// An existing target file is replaced in one step. Between file systems rename fails, and
	// nothing is copied instead.
	if( ::rename( from.ToUtf8().c_str(), to.ToUtf8().c_str() ) != 0 ) {
		GenerateFileException( errno, from );
	}
}

void CreateDirectory( const CUnicodeString& path )
{
	const std::string full = path.ToUtf8();
	// Makes the parents in turn: "/a/b" tries "/a" and then "/a/b". Starting at 1 skips the
	// leading slash, which would give an empty part.
	for( size_t pos = 1; pos <= full.size(); pos++ ) {
		if( pos == full.size() || full[pos] == '/' ) {
			const std::string part = full.substr( 0, pos );
			if( ::mkdir( part.c_str(), 0700 ) != 0 && errno != EEXIST ) {
				GenerateFileException( errno, CUnicodeString::FromUtf8( part ) );
			}
		}
	}
	// EEXIST is also what mkdir reports when a plain file has the name, so the end result is
	// checked here.
	if( !DirectoryExists( path ) ) {
		GenerateFileException( ENOTDIR, path );
	}
}

void RemoveDirectoryTree( const CUnicodeString& path ) noexcept
{
	try {
		RemoveTreeAt( AT_FDCWD, path.ToUtf8().c_str() );
	} catch( ... ) {
	}
}

std::vector<CUnicodeString> ListDirectory( const CUnicodeString& path )
{
	std::vector<CUnicodeString> names;
	// Closed also when a name cannot be kept.
	const std::unique_ptr<DIR, int ( * )( DIR* )> dir( ::opendir( path.ToUtf8().c_str() ), ::closedir );
	if( dir == nullptr ) {
		GenerateFileException( errno, path );
	}
	while( struct dirent* entry = ::readdir( dir.get() ) ) {
		const std::string name = entry->d_name;
		if( name != "." && name != ".." ) {
			names.push_back( CUnicodeString::FromUtf8( name ) );
		}
	}
	// readdir gives entries in no set order; sorting makes the listing repeatable.
	std::sort( names.begin(), names.end() );
	return names;
}

CUnicodeString BuildModulePath( TModuleHandle module, const CUnicodeString& name )
{
	const CUnicodeString modulePath = GetModulePath( module );
	TWK_ASSERT( IsAbsolute( modulePath ) );
	// The name is placed beside the module's file: for "/opt/lib/x.so" and "data" the result is
	// "/opt/lib/data".
	return Merge( GetFolder( modulePath ), name );
}

CUnicodeString CreateTemporaryDirectory()
{
	const CUnicodeString path = Merge( GetVirtualRootDir(), UnicodeStr( CreateGuid() ) );
	if( ::mkdir( path.ToUtf8().c_str(), 0700 ) != 0 ) {
		GenerateFileException( errno, path );
	}
	return path;
}

} // namespace FileSystem

void GetSharedFilesFolders( const CUnicodeString& moduleFolder, std::vector<CUnicodeString>& folders, const CUnicodeString& name,
	const CUnicodeString& subPath )
{
	folders.clear();
	// The order of the candidates is the order of the result, with the module's own folder first.
	for( const CUnicodeString& root : { moduleFolder, FileSystem::Merge( moduleFolder, u"../share/image" ) } ) {
		CUnicodeString folder = FileSystem::Merge( root, name );
		if( !subPath.IsEmpty() ) {
			folder = FileSystem::Merge( folder, subPath );
		}
		if( !FileSystem::DirectoryExists( folder ) ) {
			continue;
		}
		// Made canonical before the comparison, so that two routes to one folder, through ".." or
		// a link, are listed once.
		folder = FileSystem::CanonicalizePath( folder );
		if( std::none_of( folders.begin(), folders.end(), [&]( const CUnicodeString& known ) { return FileSystem::CmpNames( known, folder ) == 0; } ) ) {
			folders.push_back( folder );
		}
	}
}

CTemporaryFileName::CTemporaryFileName( const CUnicodeString& extension ) :
	name( FileSystem::ReplaceExt( FileSystem::Merge( FileSystem::GetVirtualRootDir(), UnicodeStr( CreateGuid() ) ), extension ) )
{
}

CTemporaryFileName::~CTemporaryFileName()
{
	// The result of unlink is ignored, since the file may never have been made or may have been
	// moved away.
	if( !name.IsEmpty() ) {
		::unlink( name.ToUtf8().c_str() );
	}
}

} // namespace Twk
