// Error and message ids of the core library; their texts are the framework's.
#pragma once

#include "platform/yaml/YamlIds.h"

#include "framework/Errors.h"

namespace Drennix {

// %1: the failed task's message text.
extern const Twk::CError ERR_DX_COROUTINE_EXCEPTION;

// Declarations only: an id that is used needs its definition in one source file, or the program
// does not link.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_DATATYPE_MISALIGNMENT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_BREAKPOINT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INVALID_HANDLE;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_NO_MEMORY;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
// Floating-point exceptions are masked by default in Windows programs, where the operation yields
// a value such as infinity or NaN instead; these kinds arise where they have been unmasked.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_DENORMAL_OPERAND;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_INEXACT_RESULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_INVALID_OPERATION;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_STACK_CHECK;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLT_UNDERFLOW;
// Integer division traps on x86 both for a zero divisor and for a quotient that does not fit:
// -2147483648 / -1 would be 2147483648, one above the 32-bit maximum.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_INT_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_PRIV_INSTRUCTION;
// The thread has little stack left when this is raised, so code that reports it must use little.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_STACK_OVERFLOW;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS;
// Visual C++ implements throw through structured exceptions, so a C++ exception can show up as
// one.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_MICROSOFT_CPP;
// %1: the exception code as "0x%08X".
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_DESCRIPTION;
// %1: the exception address.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS;
// %1: code address, %2: data address, %3: kind text.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS;
// Texts for the kind of access, as %3 above takes it; OTHER serves a kind that is none of the
// three.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT;
// %1: code address, %2: data address, %3: status text.
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS;
extern const Twk::CMessage MSG_DX_SEH_EXCEPTION_EXCEPTION_WITH_STACK;

} // namespace Drennix
