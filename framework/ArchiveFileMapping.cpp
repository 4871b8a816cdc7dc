// File-mapping handles in archives: a process hands a mapped file to another
// process of the same user, which opens the writer's descriptor through /proc.
// The handle is the writer's process id (u32), its descriptor (i32) and the
// file's device and inode (u64 each), so that a descriptor number closed and
// reused for another file since is refused.
#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/FileMapping.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Twk {

namespace {

// Closes a descriptor when it goes.
class CDescriptorGuard {
public:
	explicit CDescriptorGuard( int fd ) : fd( fd ) {}
	~CDescriptorGuard()
	{
		if( fd >= 0 ) {
			::close( fd );
		}
	}
	CDescriptorGuard( const CDescriptorGuard& ) = delete;
	CDescriptorGuard& operator=( const CDescriptorGuard& ) = delete;
	int Get() const { return fd; }

private:
	const int fd;
};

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

std::unique_ptr<CFileMapping> CArchive::SerializeFileMappingObject( const CMapping* mapping, uint32_t processId, int64_t length )
{
	if( IsStoring() ) {
		TWK_ASSERT( mapping != nullptr && processId == static_cast<uint32_t>( ::getpid() ) );
		struct stat info;
		if( ::fstat( mapping->FileDescriptor(), &info ) != 0 ) {
			GenerateFileException( errno, u"mapping" );
		}
		*this << processId << static_cast<int32_t>( mapping->FileDescriptor() ) << static_cast<uint64_t>( info.st_dev )
			  << static_cast<uint64_t>( info.st_ino );
		return nullptr;
	}
	uint32_t writer = 0;
	int32_t descriptor = -1;
	uint64_t device = 0;
	uint64_t inode = 0;
	*this >> writer >> descriptor >> device >> inode;
	if( writer != processId || writer == 0 || writer > INT_MAX || descriptor < 0 || length < 0 ) {
		ThrowBadArchive();
	}
	// The folder stays bound to that process: a writer that dies meanwhile
	// fails the later lookups instead of being replaced by another process.
	const std::string folder = "/proc/" + std::to_string( writer );
	const CDescriptorGuard processFolder( ::open( folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC ) );
	long realUser = -1;
	long effectiveUser = -1;
	if( processFolder.Get() < 0 || !ReadProcessUsers( processFolder.Get(), realUser, effectiveUser )
		|| realUser != static_cast<long>( ::geteuid() ) || effectiveUser != static_cast<long>( ::geteuid() ) ) {
		ThrowBadArchive();
	}
	const std::string link = "fd/" + std::to_string( descriptor );
	const auto isTheFile = [&]( const struct stat& info ) {
		return S_ISREG( info.st_mode ) && static_cast<uint64_t>( info.st_dev ) == device
			&& static_cast<uint64_t>( info.st_ino ) == inode && info.st_size >= length;
	};
	// Looked at before it is opened, so that no device or pipe is ever opened.
	struct stat target;
	if( ::fstatat( processFolder.Get(), link.c_str(), &target, 0 ) != 0 || !isTheFile( target ) ) {
		ThrowBadArchive();
	}
	const CDescriptorGuard file( ::openat( processFolder.Get(), link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK ) );
	struct stat opened;
	if( file.Get() < 0 || ::fstat( file.Get(), &opened ) != 0 || !isTheFile( opened ) ) {
		ThrowBadArchive();
	}
	return std::make_unique<CFileMapping>( file.Get(), CMapping::MM_ReadOnly, length );
}

} // namespace Twk
