// The library's error ids (raised with Twk::GenerateCheck) and message ids
// (texts made with Twk::CMessage). Their texts live in the framework's message
// table under the same names. The DX ids belong to the core utilities and the
// model-package reader, which are part of the library.
#pragma once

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

namespace Drennix {

extern const Twk::CError ERR_DX_COROUTINE_EXCEPTION;
extern const Twk::CError ERR_DX_YAMLHELPER_SCALAR_EXPECTED;
extern const Twk::CError ERR_DX_YAMLHELPER_MAPPING_EXPECTED;

// Names a YAML description read from memory.
extern const Twk::CMessage MSG_DX_YAMLHELPER_YAML_IN_MEMORY;

// Descriptions of structured exceptions.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_DATATYPE_MISALIGNMENT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_BREAKPOINT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INVALID_HANDLE;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_NO_MEMORY;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_DENORMAL_OPERAND;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_INEXACT_RESULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_INVALID_OPERATION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_STACK_CHECK;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_UNDERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INT_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_PRIV_INSTRUCTION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_STACK_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_MICROSOFT_CPP;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_DESCRIPTION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS;

} // namespace Drennix
