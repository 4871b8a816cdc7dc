/*
 * Maps ranges of a file into memory and keeps a table of the open views, so that a view can be
 * flushed or unmapped by the pointer that was handed out. The derived class opens or duplicates
 * the descriptor, checks or extends the file, and then attaches it to the base, which does the
 * mapping. The base only borrows the descriptor; the derived class closes it. The view table has
 * its own mutex.
 */
#include "framework/FileMapping.h"
#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/Memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Twk {

CMapping::~CMapping()
{
	CloseAllViews();
}

void CMapping::Attach( int newFd, TMappingMode newMode, int64_t newSize )
{
	fd = newFd;
	mode = newMode;
	size = newSize;
}

void* CMapping::MapView( int64_t offset, size_t length, bool writable )
{
	TWK_ASSERT( fd >= 0 && offset >= 0 && length > 0 );
	// The first test keeps size - offset from going negative, and subtracting avoids the overflow
	// that offset + length could have.
	TWK_ASSERT( static_cast<uint64_t>( offset ) <= static_cast<uint64_t>( size ) && length <= static_cast<uint64_t>( size - offset ) );
	const int64_t granularity = static_cast<int64_t>( AllocationGranularity() );
	// mmap takes only aligned offsets. With a granularity of 4096, offset 5000 and length 100,
	// start is 4096 and lead 904, so 1004 bytes are mapped and the caller gets base + 904.
	const int64_t start = offset / granularity * granularity;
	const size_t lead = static_cast<size_t>( offset - start );
	void* base = ::mmap( nullptr, length + lead, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, static_cast<off_t>( start ) );
	if( base == MAP_FAILED ) {
		if( errno == ENOMEM ) {
			GenerateMemoryException();
		}
		GenerateFileException( errno, u"mapping" );
	}
	void* view = static_cast<char*>( base ) + lead;
	try {
		std::lock_guard<std::mutex> guard( lock );
		views[view] = CView{ base, length + lead };
	} catch( ... ) {
		// Unrecorded, the view would never be unmapped.
		::munmap( base, length + lead );
		throw;
	}
	return view;
}

const void* CMapping::GetReadView( int64_t offset, size_t length )
{
	// On a read-write mapping the pages of a read view are writable too; only the const pointer
	// marks it as read-only.
	return MapView( offset, length, mode == MM_ReadWrite );
}

void* CMapping::GetWriteView( int64_t offset, size_t length )
{
	if( mode != MM_ReadWrite ) {
		GenerateInternalError( __FILE__, __LINE__, "write view of a read-only mapping" );
	}
	return MapView( offset, length, true );
}

void CMapping::CloseView( const void* view )
{
	// The entry is copied out so that the unmapping runs without the lock.
	CView entry;
	{
		std::lock_guard<std::mutex> guard( lock );
		const auto found = views.find( view );
		TWK_ASSERT( found != views.end() );
		entry = found->second;
		views.erase( found );
	}
	::munmap( entry.base, entry.length );
}

void CMapping::FlushView( const void* view )
{
	// Held through msync, so that another thread cannot unmap the view while it is being written.
	std::lock_guard<std::mutex> guard( lock );
	const auto found = views.find( view );
	TWK_ASSERT( found != views.end() );
	if( mode == MM_ReadWrite && ::msync( found->second.base, found->second.length, MS_SYNC ) != 0 ) {
		GenerateFileException( errno, u"mapping" );
	}
}

int CMapping::OpenViewCount() const
{
	std::lock_guard<std::mutex> guard( lock );
	return static_cast<int>( views.size() );
}

void CMapping::CloseAllViews() noexcept
{
	std::lock_guard<std::mutex> guard( lock );
	for( const auto& entry : views ) {
		::munmap( entry.second.base, entry.second.length );
	}
	views.clear();
}

CFileMapping::CFileMapping( const CUnicodeString& name, TMappingMode mode, int64_t size, unsigned createFlags ) :
	fileName( name )
{
	TWK_ASSERT( size >= 0 );
	int flags = O_CLOEXEC | ( mode == MM_ReadWrite ? O_RDWR : O_RDONLY );
	if( mode == MM_ReadWrite ) {
		// There is no O_TRUNC: an existing file keeps its contents.
		flags |= O_CREAT;
		if( ( createFlags & CFile::modeExclusive ) != 0 ) {
			flags |= O_EXCL;
		}
	}
	const mode_t permissions = ( createFlags & CFile::modePrivate ) != 0 ? 0600 : 0666;
	fd = ::open( name.ToUtf8().c_str(), flags, permissions );
	if( fd < 0 ) {
		GenerateFileException( errno, name );
	}
	struct stat info;
	if( ::fstat( fd, &info ) != 0 ) {
		// Saved because close may change errno. The close is done by hand because a constructor
		// that raises never gets its destructor run.
		const int error = errno;
		::close( fd );
		GenerateFileException( error, name );
	}
	// The file is only ever extended: one of 8192 bytes opened with size 4096 keeps its length. A
	// short file cannot be accepted read-only, since touching pages past its end raises SIGBUS.
	if( info.st_size < size ) {
		if( mode != MM_ReadWrite || ::ftruncate( fd, static_cast<off_t>( size ) ) != 0 ) {
			const int error = mode != MM_ReadWrite ? EINVAL : errno;
			::close( fd );
			GenerateFileException( error, name );
		}
	}
	Attach( fd, mode, size );
}

CFileMapping::CFileMapping( int fileDescriptor, TMappingMode mode, int64_t size )
{
	TWK_ASSERT( size >= 0 && fileDescriptor >= 0 );
	// The duplicate gives the mapping a lifetime independent of the caller's descriptor, which the
	// caller still has to close.
	fd = ::fcntl( fileDescriptor, F_DUPFD_CLOEXEC, 0 );
	if( fd < 0 ) {
		GenerateFileException( errno, u"mapping" );
	}
	struct stat info;
	const int access = ::fcntl( fd, F_GETFL ) & O_ACCMODE;
	int error = 0;
	if( ::fstat( fd, &info ) != 0 ) {
		// A shared writable mapping needs a descriptor open for both reading and writing; O_WRONLY
		// is not enough.
		error = errno;
	} else if( !S_ISREG( info.st_mode ) || info.st_size < size || ( mode == MM_ReadWrite && access != O_RDWR ) ) {
		error = EINVAL;
	}
	if( error != 0 ) {
		::close( fd );
		GenerateFileException( error, u"mapping" );
	}
	Attach( fd, mode, size );
}

CFileMapping::~CFileMapping()
{
	// Leaves the table empty, so the base destructor's own call finds nothing more to unmap.
	CloseAllViews();
	if( fd >= 0 ) {
		::close( fd );
	}
}

void CFileMapping::Flush()
{
	if( Mode() == MM_ReadWrite && ::fdatasync( fd ) != 0 && errno != EINVAL ) {
		GenerateFileException( errno, fileName );
	}
}

} // namespace Twk
