// Structured exceptions under their Windows names: the exception record, the
// processor context of the faulting thread (the registers that the kernel
// saves with a signal), the exception codes and the floating-point status.
// Filled by the core library's trap translation (Drennix SehException).
#pragma once

#include "platform/windows/WinTypes.h"

namespace Win {

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
constexpr int EXCEPTION_CONTINUE_SEARCH = 0;

constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD EXCEPTION_INVALID_HANDLE = 0xC0000008;
constexpr DWORD STATUS_NO_MEMORY = 0xC0000017;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
constexpr DWORD STATUS_FLOAT_MULTIPLE_FAULTS = 0xC00002B4;
constexpr DWORD STATUS_FLOAT_MULTIPLE_TRAPS = 0xC00002B5;
// The code of the C++ runtime's own exceptions.
constexpr DWORD EXCEPTION_CPP = 0xE06D7363;

struct EXCEPTION_RECORD {
	DWORD ExceptionCode;
	DWORD ExceptionFlags;
	EXCEPTION_RECORD* ExceptionRecord;
	void* ExceptionAddress;
	DWORD NumberParameters;
	uint64_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The context flags that say the floating-point part was saved.
constexpr DWORD CONTEXT_FLOATING_POINT = 0x100008;

struct CONTEXT {
	DWORD ContextFlags;
	DWORD MxCsr;
	uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
	uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
	uint64_t Rip;
	uint64_t EFlags;
};

struct EXCEPTION_POINTERS {
	EXCEPTION_RECORD* ExceptionRecord;
	CONTEXT* ContextRecord;
};

// Clears the floating-point exception flags; returns those that were set.
unsigned int _clearfp();

} // namespace Win
