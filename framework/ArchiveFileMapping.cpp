// File-mapping handles in archives: a process hands a mapped file to another
// process of the same user, which opens the writer's descriptor through /proc.
// The handle is the writer's process id (u32), its descriptor (i32), the
// file's device and inode (u64 each) and its birth time (seconds i64,
// nanoseconds u32; 0 where the file system keeps none), so that a descriptor
// number closed and reused since for another file, even one that took the
// freed inode, is refused (ProcessFiles.h opens it).
#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileMapping.h"
#include "framework/ProcessFiles.h"

#include <cerrno>
#include <unistd.h>

namespace Twk {

std::unique_ptr<CFileMapping> CArchive::SerializeFileMappingObject( const CMapping* mapping, uint32_t processId, int64_t length )
{
	if( IsStoring() ) {
		TWK_ASSERT( mapping != nullptr && processId == static_cast<uint32_t>( ::getpid() ) );
		CFileIdentity identity;
		if( !IdentifyFile( mapping->FileDescriptor(), "", identity ) ) {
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
	if( writer != processId || length < 0 ) {
		ThrowBadArchive();
	}
	const CDescriptorGuard file( OpenProcessFile( writer, descriptor,
		[&]( const CFileIdentity& found ) { return found.IsSameFile( stored ) && found.Size >= length; } ) );
	if( file.Get() < 0 ) {
		ThrowBadArchive();
	}
	return std::make_unique<CFileMapping>( file.Get(), CMapping::MM_ReadOnly, length );
}

} // namespace Twk
