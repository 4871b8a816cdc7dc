// Error and message ids of the YAML reader; their texts are the framework's.
#pragma once

#include "framework/Errors.h"

namespace Drennix {

// The YAML reader: %1 the file name, %2 the node path (or the place in the
// text), %3 what went wrong (empty for the shape errors).
extern const Twk::CError ERR_DX_YAMLHELPER_SCALAR_EXPECTED;
extern const Twk::CError ERR_DX_YAMLHELPER_MAPPING_EXPECTED;
extern const Twk::CError ERR_DX_YAMLHELPER_SEQUENCE_EXPECTED;
extern const Twk::CError ERR_DX_YAMLHELPER_VIRTUAL_READONLY;
extern const Twk::CError ERR_DX_YAMLHELPER_PARSE_ERROR;
// Names YAML read from a text in memory.
extern const Twk::CMessage MSG_DX_YAMLHELPER_YAML_IN_MEMORY;
extern const Twk::CMessage MSG_DX_YAMLHELPER_INVALID_VALUE;

} // namespace Drennix
