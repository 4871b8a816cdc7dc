// Model names are file names: equal when they are equal after ignoring
// trailing slashes, taking '/' as '\' and ASCII letters without case
// (Twk::FileSystem::CmpNames). Tables keyed by such names for the model data
// locator and the model data cache.
#pragma once

#include "framework/FileSystem.h"
#include "framework/String.h"

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

namespace Drennix {

// hash = hash * 33 + unit over the name without its trailing slashes, '/' as
// '\' and letters in upper case, in unsigned 32-bit arithmetic.
uint32_t FileNameHash( const Twk::CUnicodeString& name );

struct CFileNameHasher {
	size_t operator()( const Twk::CUnicodeString& name ) const { return FileNameHash( name ); }
};
struct CFileNameEqual {
	bool operator()( const Twk::CUnicodeString& a, const Twk::CUnicodeString& b ) const { return Twk::FileSystem::CmpNames( a, b ) == 0; }
};
struct CFileNameLess {
	bool operator()( const Twk::CUnicodeString& a, const Twk::CUnicodeString& b ) const { return Twk::FileSystem::CmpNames( a, b ) < 0; }
};

// Tables of names from the program's own code.
template<class T>
using CFileNameHashMap = std::unordered_map<Twk::CUnicodeString, T, CFileNameHasher, CFileNameEqual>;
// Tables of names read from packages: ordered, so that no choice of names
// makes a lookup slow.
template<class T>
using CFileNameMap = std::map<Twk::CUnicodeString, T, CFileNameLess>;
using CFileNameSet = std::set<Twk::CUnicodeString, CFileNameLess>;

} // namespace Drennix
