/*
 * Turns origin and offset into an absolute target and checks it against the file's length before
 * moving the file.
 */
#include "image/model/SeekFile.h"
#include "image/module/ErrorIds.h"

#include "framework/Errors.h"
#include "framework/File.h"

namespace Image {

int64_t SeekFile( Twk::CBaseFile& file, int64_t offset, int origin )
{
	TWK_ASSERT( origin >= Twk::CBaseFile::SeekBegin && origin <= Twk::CBaseFile::SeekEnd );
	const int64_t length = file.GetLength();
	int64_t base = 0;
	if( origin == Twk::CBaseFile::SeekCurrent ) {
		base = file.GetPosition();
	} else if( origin == Twk::CBaseFile::SeekEnd ) {
		base = length;
	}
	int64_t target;
	const bool overflow = __builtin_add_overflow( base, offset, &target );
	// The end itself is outside: with length 100, offset -1 from the end gives 99 and passes,
	// offset 0 gives 100 and fails.
	const bool inside = length == 0 ? target == 0 : target >= 0 && target < length;
	if( overflow || !inside ) {
		Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, file.GetFileName() );
	}
	return file.Seek( target, Twk::CBaseFile::SeekBegin );
}

} // namespace Image
