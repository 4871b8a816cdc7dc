// Model files of the library's model packages: a model's record written by
// the library's own writer into a package folder, and the packages that the
// library searches before its shared ones (the setting "PatternsFolders"),
// each change dropping the models cached so far.
#pragma once

#include "framework/String.h"

#include <cstdint>
#include <vector>

namespace Orlix {
class IModel;
}

namespace Fit {

// folder/name holds the model's record once this returns, whole (a
// temporary file renamed over it); the folder must exist.
void WriteModelFile( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name, const Orlix::IModel& model );
// folder/name holds the bytes once this returns, whole, as above.
void WriteFile( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name, const std::vector<uint8_t>& bytes );

// The folders, zip archives or description files (";" between them) are
// searched first by the model lookups that follow.
void SearchPatternsFirst( const Twk::CUnicodeString& packages );
// The shared packages alone are searched by the model lookups that follow.
void SearchSharedPatternsOnly();

} // namespace Fit
