// Write parameters shared by the format modules.
#include "image/module/ImageFileFormat.h"

namespace Image {

void CImageWriteParams::SetQuality( int value )
{
	TWK_ASSERT( value >= 1 && value <= 100 );
	quality = value;
}

void CImageWriteParams::SetCompressionLevel( int value )
{
	TWK_ASSERT( value >= 1 && value <= 9 );
	compressionLevel = value;
}

} // namespace Image
