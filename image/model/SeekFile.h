// Checked positioning of a framework file: the readers of stored images and
// documents move to an offset read from the file itself, so a position outside
// the file is a damaged file, never a seek past its end.
#pragma once

#include <cstdint>

namespace Twk {
class CBaseFile;
}

namespace Image {

// Seeks to offset from origin (0 the beginning, 1 the current position, 2 the
// end) and returns the new position. The target must lie inside the file (0
// <= target < length; only 0 in an empty file), else ERR_IMAGE_INVALID_IMAGE_FILE
// with the file's name. Another origin is an internal error.
int64_t SeekFile( Twk::CBaseFile& file, int64_t offset, int origin );

} // namespace Image
