/*
 * Hashes a file name so that the case of the letters a to z, the kind of slash and any trailing
 * slashes make no difference; other letters keep their case.
 */
#include "core/drennix/models/FileNames.h"

namespace Drennix {

uint32_t FileNameHash( const Twk::CUnicodeString& name )
{
	const std::u16string& units = name.Units();
	size_t length = units.size();
	while( length > 0 && ( units[length - 1] == u'/' || units[length - 1] == u'\\' ) ) {
		length--;
	}
	uint32_t hash = 0;
	for( size_t i = 0; i < length; i++ ) {
		char16_t unit = units[i] == u'/' ? u'\\' : units[i];
		if( unit >= u'a' && unit <= u'z' ) {
			unit = static_cast<char16_t>( unit - 32 );
		}
		hash = hash * 33 + unit;
	}
	return hash;
}

} // namespace Drennix
