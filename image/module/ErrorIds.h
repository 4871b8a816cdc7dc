// The library's error ids (raised with Twk::GenerateCheck) and message ids
// (texts made with Twk::CMessage). Their texts live in the framework's message
// table under the same names. The DX ids belong to the core utilities (the
// task, trap and YAML reader ids in core/drennix/runtime/DrennixIds.h), which
// are part of the library.
#pragma once

#include "core/drennix/runtime/DrennixIds.h"

#include "framework/Errors.h"

namespace Image {

extern const Twk::CError ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT; // %1: file name
extern const Twk::CError ERR_IMAGE_BMP_FORMAT_UNAVAILABE;
extern const Twk::CError ERR_IMAGE_INVALID_IMAGE_FILE;
extern const Twk::CError ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE; // %1: path
extern const Twk::CError ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG;       // %2: "%d x %d" of the limit
extern const Twk::CError ERR_IMAGE_COMPONENT_NOT_AVAILABLE;
extern const Twk::CError ERR_IMAGE_FILE_CODEC_ERROR;
extern const Twk::CError ERR_IMAGE_ZIP_CODEC_ERROR;
extern const Twk::CError ERR_IMAGE_CCITT_CODEC_ERROR;
extern const Twk::CError ERR_IMAGE_JPEG_CODEC_ERROR;
extern const Twk::CError ERR_IMAGE_MATH_IPP_NOT_INITIALIZED;
extern const Twk::CError ERR_IMAGE_MATH_IPP_INTERNAL_ERROR;

} // namespace Image

