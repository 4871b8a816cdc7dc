/*
 * Implements files over system descriptors and files in a growable byte vector behind one stream
 * interface. Disk calls go through an open check, retry or continue where the system may stop
 * early, and turn other failures into the file error with errno. The memory file follows the same
 * position rules by arithmetic on its buffer.
 */
#include "framework/File.h"
#include "framework/Errors.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Twk {

void CBaseFile::ReadExact( void* buffer, size_t count )
{
	// Read comes up short only at the end of the file, where errno says nothing, so EIO is given
	// explicitly.
	if( Read( buffer, count ) != count ) {
		GenerateFileException( EIO, GetFileName() );
	}
}

// CFile

CFile::~CFile()
{
	if( fd >= 0 ) {
		::close( fd );
	}
}

bool CFile::TryOpen( const CUnicodeString& name, unsigned flags )
{
	Close();
	int oflags = O_CLOEXEC;
	if( ( flags & modeReadWrite ) != 0 ) {
		oflags |= O_RDWR;
	} else if( ( flags & modeWrite ) != 0 ) {
		oflags |= O_WRONLY;
	} else {
		oflags |= O_RDONLY;
	}
	if( ( flags & modeCreate ) != 0 ) {
		oflags |= O_CREAT;
		// An exclusive create needs no truncation, since it succeeds only when the file is new.
		if( ( flags & modeExclusive ) != 0 ) {
			oflags |= O_EXCL;
		} else if( ( flags & modeNoTruncate ) == 0 ) {
			oflags |= O_TRUNC;
		}
	}
	if( ( flags & modeNoFollow ) != 0 ) {
		oflags |= O_NOFOLLOW;
	}
	if( ( flags & modeRegularOnly ) != 0 ) {
		// A FIFO or a device is not opened for good: O_NONBLOCK keeps the
		// open from waiting, and the type is checked before any read.
		oflags |= O_NONBLOCK;
	}
	const mode_t mode = ( flags & modePrivate ) != 0 ? 0600 : 0666;
	const std::string path = name.ToUtf8();
	int handle;
	do {
		handle = ::open( path.c_str(), oflags, mode );
	} while( handle < 0 && errno == EINTR );
	if( handle < 0 ) {
		return false;
	}
	if( ( flags & modeRegularOnly ) != 0 ) {
		struct stat info;
		if( ::fstat( handle, &info ) != 0 || !S_ISREG( info.st_mode ) ) {
			::close( handle );
			// Set after the close, which may change errno; a file of the wrong type also leaves no
			// errno of its own.
			errno = EINVAL;
			return false;
		}
		::fcntl( handle, F_SETFL, ::fcntl( handle, F_GETFL ) & ~O_NONBLOCK );
	}
	// The members change only once the open has fully succeeded; after a failure the object stays
	// closed.
	fd = handle;
	writable = ( flags & ( modeWrite | modeReadWrite ) ) != 0;
	fileName = name;
	return true;
}

void CFile::Open( const CUnicodeString& name, unsigned flags )
{
	if( !TryOpen( name, flags ) ) {
		GenerateFileException( errno, name );
	}
}

void CFile::Close()
{
	if( fd >= 0 ) {
		const int handle = fd;
		// Forgotten before the close, so that neither the destructor nor a second Close can close
		// a number the system may have given to another file.
		fd = -1;
		if( ::close( handle ) != 0 && errno != EINTR ) {
			GenerateFileException( errno, fileName );
		}
	}
}

void CFile::CheckOpen() const
{
	if( fd < 0 ) {
		GenerateInternalError( __FILE__, __LINE__, "file not open" );
	}
}

size_t CFile::Read( void* buffer, size_t count )
{
	CheckOpen();
	size_t done = 0;
	// One read may give less than was asked: for 10 bytes, a read of 4 is followed by one for the
	// remaining 6 at buffer + 4.
	while( done < count ) {
		const ssize_t n = ::read( fd, static_cast<char*>( buffer ) + done, count - done );
		if( n < 0 ) {
			if( errno == EINTR ) {
				continue;
			}
			GenerateFileException( errno, fileName );
		}
		// Zero bytes mean the end of the file; the caller gets the count so far.
		if( n == 0 ) {
			break;
		}
		done += static_cast<size_t>( n );
	}
	return done;
}

void CFile::Write( const void* buffer, size_t count )
{
	CheckOpen();
	size_t done = 0;
	// A write may also be partial, so the rest is offered again until all of it is taken.
	while( done < count ) {
		const ssize_t n = ::write( fd, static_cast<const char*>( buffer ) + done, count - done );
		if( n < 0 ) {
			if( errno == EINTR ) {
				continue;
			}
			GenerateFileException( errno, fileName );
		}
		done += static_cast<size_t>( n );
	}
}

int64_t CFile::Seek( int64_t offset, TSeekOrigin origin )
{
	CheckOpen();
	const int whence = origin == SeekBegin ? SEEK_SET : ( origin == SeekCurrent ? SEEK_CUR : SEEK_END );
	const off_t result = ::lseek( fd, static_cast<off_t>( offset ), whence );
	if( result < 0 ) {
		GenerateFileException( errno, fileName );
	}
	return static_cast<int64_t>( result );
}

int64_t CFile::GetPosition() const
{
	CheckOpen();
	const off_t result = ::lseek( fd, 0, SEEK_CUR );
	if( result < 0 ) {
		GenerateFileException( errno, fileName );
	}
	return static_cast<int64_t>( result );
}

int64_t CFile::GetLength() const
{
	CheckOpen();
	struct stat info;
	if( ::fstat( fd, &info ) != 0 ) {
		GenerateFileException( errno, fileName );
	}
	return static_cast<int64_t>( info.st_size );
}

void CFile::SetLength( int64_t length )
{
	CheckOpen();
	TWK_ASSERT( length >= 0 );
	if( ::ftruncate( fd, static_cast<off_t>( length ) ) != 0 ) {
		GenerateFileException( errno, fileName );
	}
}

void CFile::Flush()
{
	CheckOpen();
	// EINVAL means the descriptor's kind does not support syncing, which is not counted as a
	// failure.
	if( writable && ::fsync( fd ) != 0 && errno != EINVAL ) {
		GenerateFileException( errno, fileName );
	}
}

CDescriptorGuard::~CDescriptorGuard()
{
	if( fd >= 0 ) {
		::close( fd );
	}
}

// CMemoryFile

CMemoryFile::CMemoryFile( const void* data, size_t size ) :
	bytes( static_cast<const uint8_t*>( data ), static_cast<const uint8_t*>( data ) + size )
{
}

size_t CMemoryFile::Read( void* buffer, size_t count )
{
	// Seek may leave the position past the end, so left can be negative: at position 12 of 10
	// bytes it is -2 and nothing is read.
	const int64_t left = GetLength() - position;
	const size_t n = left <= 0 ? 0 : std::min( count, static_cast<size_t>( left ) );
	if( n > 0 ) {
		std::memcpy( buffer, bytes.data() + position, n );
		position += static_cast<int64_t>( n );
	}
	return n;
}

void CMemoryFile::Write( const void* buffer, size_t count )
{
	const size_t end = static_cast<size_t>( position ) + count;
	// Growing fills any gap with zeros. With 4 bytes held, writing 2 at position 6 resizes to 8,
	// and bytes 4 and 5 are zero.
	if( end > bytes.size() ) {
		bytes.resize( end );
	}
	if( count > 0 ) {
		std::memcpy( bytes.data() + position, buffer, count );
	}
	position = static_cast<int64_t>( end );
}

int64_t CMemoryFile::Seek( int64_t offset, TSeekOrigin origin )
{
	const int64_t base = origin == SeekBegin ? 0 : ( origin == SeekCurrent ? position : GetLength() );
	const int64_t target = base + offset;
	// Only a target before the start is refused; one past the end is kept, and the buffer does not
	// grow until a write.
	if( target < 0 ) {
		GenerateFileException( EINVAL, name );
	}
	position = target;
	return position;
}

void CMemoryFile::SetLength( int64_t length )
{
	TWK_ASSERT( length >= 0 );
	bytes.resize( static_cast<size_t>( length ) );
	// Shrinking pulls the position back to the new end, whereas ftruncate leaves a disk file's
	// position where it was.
	position = std::min( position, length );
}

std::vector<uint8_t> CMemoryFile::DetachBytes()
{
	position = 0;
	// The buffer is moved out and replaced by an empty one, so the object can be used again from
	// position 0.
	return std::exchange( bytes, {} );
}

} // namespace Twk
