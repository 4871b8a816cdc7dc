#include "framework/ProcessFiles.h"
#include "framework/File.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Twk {

namespace {

// The real and effective user of the process whose /proc folder is open:
// the "Uid:" line of its status (the folder's owner is root for a process
// that changed its user).
bool ReadProcessUsers( int processFolder, long& realUser, long& effectiveUser )
{
	const CDescriptorGuard status( ::openat( processFolder, "status", O_RDONLY | O_CLOEXEC ) );
	if( status.Get() < 0 ) {
		return false;
	}
	char text[4096];
	size_t length = 0;
	for( ;; ) {
		const ssize_t count = ::read( status.Get(), text + length, sizeof( text ) - 1 - length );
		if( count < 0 && errno == EINTR ) {
			continue;
		}
		if( count <= 0 ) {
			break;
		}
		length += static_cast<size_t>( count );
		if( length == sizeof( text ) - 1 ) {
			break;
		}
	}
	text[length] = '\0';
	const char* line = std::strstr( text, "\nUid:" );
	return line != nullptr && std::sscanf( line + 5, "%ld %ld", &realUser, &effectiveUser ) == 2;
}

} // namespace

bool IdentifyFile( int folder, const char* path, CFileIdentity& identity )
{
	struct statx info;
	const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
	if( ::statx( folder, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info ) != 0 ) {
		return false;
	}
	identity.Device = makedev( info.stx_dev_major, info.stx_dev_minor );
	identity.Inode = info.stx_ino;
	if( ( info.stx_mask & STATX_BTIME ) != 0 ) {
		identity.BirthSeconds = info.stx_btime.tv_sec;
		identity.BirthNanoseconds = info.stx_btime.tv_nsec;
	}
	identity.IsRegular = S_ISREG( info.stx_mode );
	identity.Size = static_cast<int64_t>( info.stx_size );
	return true;
}

int OpenProcessFile( uint32_t processId, int descriptor, const std::function<bool( const CFileIdentity& )>& accept )
{
	if( processId == 0 || processId > INT_MAX || descriptor < 0 ) {
		return -1;
	}
	// The folder stays bound to that process: a writer that dies meanwhile
	// fails the later lookups instead of being replaced by another process.
	const std::string folder = "/proc/" + std::to_string( processId );
	const CDescriptorGuard processFolder( ::open( folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC ) );
	long realUser = -1;
	long effectiveUser = -1;
	if( processFolder.Get() < 0 || !ReadProcessUsers( processFolder.Get(), realUser, effectiveUser )
		|| realUser != static_cast<long>( ::geteuid() ) || effectiveUser != static_cast<long>( ::geteuid() ) ) {
		return -1;
	}
	const std::string link = "fd/" + std::to_string( descriptor );
	const auto isTheFile = [&]( const CFileIdentity& found ) { return found.IsRegular && accept( found ); };
	// Looked at before it is opened, so that no device or pipe is ever opened.
	CFileIdentity target;
	if( !IdentifyFile( processFolder.Get(), link.c_str(), target ) || !isTheFile( target ) ) {
		return -1;
	}
	const int file = ::openat( processFolder.Get(), link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK );
	CFileIdentity opened;
	if( file < 0 || !IdentifyFile( file, "", opened ) || !isTheFile( opened ) ) {
		if( file >= 0 ) {
			::close( file );
		}
		return -1;
	}
	return file;
}

} // namespace Twk
