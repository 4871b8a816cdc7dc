// File-mapping handles in archives: a process hands a mapped file to another
// process of the same user, which opens the writer's descriptor through /proc.
// The handle is the writer's process id (u32), its descriptor (i32), the
// file's device and inode (u64 each) and its birth time (seconds i64,
// nanoseconds u32; 0 where the file system keeps none), so that a descriptor
// number closed and reused since for another file, even one that took the
// freed inode, is refused.
#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileMapping.h"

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

// What tells a file from another one.
struct CFileIdentity {
	uint64_t Device = 0;
	uint64_t Inode = 0;
	int64_t BirthSeconds = 0;
	uint32_t BirthNanoseconds = 0;
	bool IsRegular = false;
	int64_t Size = 0;

	bool IsSameFile( const CFileIdentity& other ) const
	{
		return Device == other.Device && Inode == other.Inode && BirthSeconds == other.BirthSeconds
			&& BirthNanoseconds == other.BirthNanoseconds;
	}
};

// The identity of path under folder (of folder itself for an empty path);
// false when it cannot be looked at.
bool Identify( int folder, const char* path, CFileIdentity& identity )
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
		CFileIdentity identity;
		if( !Identify( mapping->FileDescriptor(), "", identity ) ) {
			GenerateFileException( errno, u"mapping" );
		}
		*this << processId << static_cast<int32_t>( mapping->FileDescriptor() ) << identity.Device << identity.Inode << identity.BirthSeconds
			  << identity.BirthNanoseconds;
		return nullptr;
	}
	uint32_t writer = 0;
	int32_t descriptor = -1;
	CFileIdentity stored;
	*this >> writer >> descriptor >> stored.Device >> stored.Inode >> stored.BirthSeconds >> stored.BirthNanoseconds;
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
	const auto isTheFile = [&]( const CFileIdentity& found ) { return found.IsRegular && found.IsSameFile( stored ) && found.Size >= length; };
	// Looked at before it is opened, so that no device or pipe is ever opened.
	CFileIdentity target;
	if( !Identify( processFolder.Get(), link.c_str(), target ) || !isTheFile( target ) ) {
		ThrowBadArchive();
	}
	const CDescriptorGuard file( ::openat( processFolder.Get(), link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK ) );
	CFileIdentity opened;
	if( file.Get() < 0 || !Identify( file.Get(), "", opened ) || !isTheFile( opened ) ) {
		ThrowBadArchive();
	}
	return std::make_unique<CFileMapping>( file.Get(), CMapping::MM_ReadOnly, length );
}

} // namespace Twk
