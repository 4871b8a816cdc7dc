// Files that another process of the same user hands over by its process id
// and a descriptor number: the reader opens the writer's descriptor through
// /proc, which never opens anything but the regular file it checked.
#pragma once

#include <cstdint>
#include <functional>

namespace Twk {

// What tells a file from another one: device, inode and birth time (0 where
// the file system keeps none), with its kind and size.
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

// The identity of path under the folder descriptor (of the descriptor itself
// for an empty path), links followed; false when it cannot be looked at.
bool IdentifyFile( int folder, const char* path, CFileIdentity& identity );

// Opens descriptor of the process read-only (close-on-exec): the process must
// be alive and run as this process's user (real and effective), and accept
// must take the file behind the descriptor, both before it is opened and once
// it is open (accept sees only regular files). Answers the new descriptor,
// which the caller closes, or -1.
int OpenProcessFile( uint32_t processId, int descriptor, const std::function<bool( const CFileIdentity& )>& accept );

} // namespace Twk
