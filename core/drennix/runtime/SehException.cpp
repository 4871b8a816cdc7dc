#include "core/drennix/runtime/SehException.h"
#include "core/drennix/runtime/DrennixIds.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <ucontext.h>

namespace Drennix {

namespace {

struct CCodeMessage {
	Win::DWORD code;
	const Twk::CMessage* message;
};

const CCodeMessage codeMessages[] = {
	{ Win::EXCEPTION_ACCESS_VIOLATION, &MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION },
	{ Win::EXCEPTION_DATATYPE_MISALIGNMENT, &MSG_DX_SEH_EXCEPTION_DATATYPE_MISALIGNMENT },
	{ Win::EXCEPTION_BREAKPOINT, &MSG_DX_SEH_EXCEPTION_BREAKPOINT },
	{ Win::EXCEPTION_IN_PAGE_ERROR, &MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR },
	{ Win::EXCEPTION_INVALID_HANDLE, &MSG_DX_SEH_EXCEPTION_INVALID_HANDLE },
	{ Win::STATUS_NO_MEMORY, &MSG_DX_SEH_EXCEPTION_NO_MEMORY },
	{ Win::EXCEPTION_ILLEGAL_INSTRUCTION, &MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION },
	{ Win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED, &MSG_DX_SEH_EXCEPTION_ARRAY_BOUNDS_EXCEEDED },
	{ Win::EXCEPTION_FLT_DENORMAL_OPERAND, &MSG_DX_SEH_EXCEPTION_FLT_DENORMAL_OPERAND },
	{ Win::EXCEPTION_FLT_DIVIDE_BY_ZERO, &MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO },
	{ Win::EXCEPTION_FLT_INEXACT_RESULT, &MSG_DX_SEH_EXCEPTION_FLT_INEXACT_RESULT },
	{ Win::EXCEPTION_FLT_INVALID_OPERATION, &MSG_DX_SEH_EXCEPTION_FLT_INVALID_OPERATION },
	{ Win::EXCEPTION_FLT_OVERFLOW, &MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW },
	{ Win::EXCEPTION_FLT_STACK_CHECK, &MSG_DX_SEH_EXCEPTION_FLT_STACK_CHECK },
	{ Win::EXCEPTION_FLT_UNDERFLOW, &MSG_DX_SEH_EXCEPTION_FLT_UNDERFLOW },
	{ Win::EXCEPTION_INT_DIVIDE_BY_ZERO, &MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO },
	{ Win::EXCEPTION_INT_OVERFLOW, &MSG_DX_SEH_EXCEPTION_INT_OVERFLOW },
	{ Win::EXCEPTION_PRIV_INSTRUCTION, &MSG_DX_SEH_EXCEPTION_PRIV_INSTRUCTION },
	{ Win::EXCEPTION_STACK_OVERFLOW, &MSG_DX_SEH_EXCEPTION_STACK_OVERFLOW },
	{ Win::STATUS_FLOAT_MULTIPLE_FAULTS, &MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS },
	{ Win::STATUS_FLOAT_MULTIPLE_TRAPS, &MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS },
	{ Win::EXCEPTION_CPP, &MSG_DX_SEH_EXCEPTION_MICROSOFT_CPP },
};

// The unmasked MXCSR flags, in the order that decides the code.
struct CMxCsrFlag {
	int bit;
	Win::DWORD code;
};

const CMxCsrFlag mxCsrFlags[] = {
	{ 0, Win::EXCEPTION_FLT_INVALID_OPERATION },
	{ 2, Win::EXCEPTION_FLT_DIVIDE_BY_ZERO },
	{ 3, Win::EXCEPTION_FLT_OVERFLOW },
	{ 4, Win::EXCEPTION_FLT_UNDERFLOW },
	{ 1, Win::EXCEPTION_FLT_DENORMAL_OPERAND },
	{ 5, Win::EXCEPTION_FLT_INEXACT_RESULT },
};

// "0x" and 16 upper-case hexadecimal digits, as the system's "0x%p".
Twk::CUnicodeString FormatAddress( uint64_t value )
{
	return Twk::CUnicodeString::Format( "0x%016llX", static_cast<unsigned long long>( value ) );
}

Twk::CUnicodeString FormatCode( Win::DWORD code )
{
	return Twk::CUnicodeString::Format( "0x%08X", code );
}

Twk::CUnicodeString Text( const Twk::CMessage& message )
{
	return message.SubstParam( nullptr, 0 );
}

Twk::CUnicodeString Text( const Twk::CMessage& message, const Twk::CUnicodeString& p1 )
{
	return message.SubstParam( &p1, 1 );
}

Twk::CUnicodeString Text( const Twk::CMessage& message, const Twk::CUnicodeString& p1, const Twk::CUnicodeString& p2, const Twk::CUnicodeString& p3 )
{
	const Twk::CUnicodeString params[] = { p1, p2, p3 };
	return message.SubstParam( params, 3 );
}

const Twk::CMessage& AccessKindMessage( uint64_t kind )
{
	switch( kind ) {
		case 0:
			return MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT;
		case 1:
			return MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT;
		case 8:
			return MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT;
		default:
			return MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT;
	}
}

// --- Signals -------------------------------------------------------------

thread_local int guardDepth = 0;
struct sigaction previousAction {};
std::once_flag installOnce;

Win::DWORD TrapCode( int signalCode )
{
	switch( signalCode ) {
		case FPE_INTDIV:
			return Win::EXCEPTION_INT_DIVIDE_BY_ZERO;
		case FPE_INTOVF:
			return Win::EXCEPTION_INT_OVERFLOW;
		case FPE_FLTDIV:
			return Win::EXCEPTION_FLT_DIVIDE_BY_ZERO;
		case FPE_FLTOVF:
			return Win::EXCEPTION_FLT_OVERFLOW;
		case FPE_FLTUND:
			return Win::EXCEPTION_FLT_UNDERFLOW;
		case FPE_FLTRES:
			return Win::EXCEPTION_FLT_INEXACT_RESULT;
		case FPE_FLTINV:
			return Win::EXCEPTION_FLT_INVALID_OPERATION;
		case FPE_FLTSUB:
			return Win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
		default:
			// The MXCSR of the context tells which flag it was.
			return Win::STATUS_FLOAT_MULTIPLE_TRAPS;
	}
}

void FillContext( const void* signalContext, Win::CONTEXT& context )
{
#if defined( __x86_64__ )
	const auto* uc = static_cast<const ucontext_t*>( signalContext );
	const greg_t* r = uc->uc_mcontext.gregs;
	context.Rax = static_cast<uint64_t>( r[REG_RAX] );
	context.Rcx = static_cast<uint64_t>( r[REG_RCX] );
	context.Rdx = static_cast<uint64_t>( r[REG_RDX] );
	context.Rbx = static_cast<uint64_t>( r[REG_RBX] );
	context.Rsp = static_cast<uint64_t>( r[REG_RSP] );
	context.Rbp = static_cast<uint64_t>( r[REG_RBP] );
	context.Rsi = static_cast<uint64_t>( r[REG_RSI] );
	context.Rdi = static_cast<uint64_t>( r[REG_RDI] );
	context.R8 = static_cast<uint64_t>( r[REG_R8] );
	context.R9 = static_cast<uint64_t>( r[REG_R9] );
	context.R10 = static_cast<uint64_t>( r[REG_R10] );
	context.R11 = static_cast<uint64_t>( r[REG_R11] );
	context.R12 = static_cast<uint64_t>( r[REG_R12] );
	context.R13 = static_cast<uint64_t>( r[REG_R13] );
	context.R14 = static_cast<uint64_t>( r[REG_R14] );
	context.R15 = static_cast<uint64_t>( r[REG_R15] );
	context.Rip = static_cast<uint64_t>( r[REG_RIP] );
	context.EFlags = static_cast<uint64_t>( r[REG_EFL] );
	if( uc->uc_mcontext.fpregs != nullptr ) {
		context.MxCsr = uc->uc_mcontext.fpregs->mxcsr;
		context.ContextFlags |= Win::CONTEXT_FLOATING_POINT;
	}
#else
	static_cast<void>( signalContext );
	static_cast<void>( context );
#endif
}

// A trap outside every guard, or one the filter leaves alone, gets the action
// the process had before.
void PassOn( int signal, siginfo_t* info, void* signalContext )
{
	if( ( previousAction.sa_flags & SA_SIGINFO ) != 0 && previousAction.sa_sigaction != nullptr ) {
		previousAction.sa_sigaction( signal, info, signalContext );
	} else if( previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN ) {
		previousAction.sa_handler( signal );
	} else {
		// The faulting instruction runs again and the default action ends the process.
		std::signal( signal, SIG_DFL );
	}
}

void OnArithmeticTrap( int signal, siginfo_t* info, void* signalContext )
{
	if( guardDepth == 0 || info == nullptr || info->si_code <= 0 ) {
		// Not ours: outside a guard, or sent by a process rather than raised by a trap.
		PassOn( signal, info, signalContext );
		return;
	}
	Win::EXCEPTION_RECORD record{};
	record.ExceptionCode = TrapCode( info->si_code );
	record.ExceptionAddress = info->si_addr;
	Win::CONTEXT context{};
	FillContext( signalContext, context );
	const Win::EXCEPTION_POINTERS pointers{ &record, &context };
	// Throws for every code a trap gives; the guard's depth goes with the unwinding.
	TranslateSehException( &pointers );
	PassOn( signal, info, signalContext );
}

void InstallTrapHandler()
{
	struct sigaction action {};
	action.sa_sigaction = OnArithmeticTrap;
	// SA_NODEFER: the handler leaves by an exception, never by returning, so
	// the signal must not stay blocked afterwards.
	action.sa_flags = SA_SIGINFO | SA_NODEFER;
	sigemptyset( &action.sa_mask );
	sigaction( SIGFPE, &action, &previousAction );
}

} // namespace

CSehException::CSehException( const Win::EXCEPTION_RECORD& source, const Win::CONTEXT& sourceContext ) :
	record( source ),
	context( sourceContext )
{
	record.ExceptionRecord = nullptr;
	SetText( DescribeSehException( record, context ).ToUtf8() );
}

bool IsTranslatedSehCode( Win::DWORD code )
{
	if( code == Win::EXCEPTION_CPP || code == Win::EXCEPTION_BREAKPOINT ) {
		return false;
	}
	return ( code & 0xC0000000 ) == 0xC0000000 || code == Win::EXCEPTION_DATATYPE_MISALIGNMENT;
}

int TranslateSehException( const Win::EXCEPTION_POINTERS* pointers )
{
	TWK_ASSERT( pointers != nullptr && pointers->ExceptionRecord != nullptr && pointers->ContextRecord != nullptr );
	if( !IsTranslatedSehCode( pointers->ExceptionRecord->ExceptionCode ) ) {
		return Win::EXCEPTION_CONTINUE_SEARCH;
	}
	Win::_clearfp();
	throw CSehException( *pointers->ExceptionRecord, *pointers->ContextRecord );
}

Twk::CUnicodeString DescribeSehException( const Win::EXCEPTION_RECORD& source, const Win::CONTEXT& context )
{
	Win::EXCEPTION_RECORD record = source;
	record.NumberParameters = std::min( record.NumberParameters, Win::EXCEPTION_MAXIMUM_PARAMETERS );
	const uint64_t address = reinterpret_cast<uintptr_t>( record.ExceptionAddress );

	if( ( record.ExceptionCode == Win::STATUS_FLOAT_MULTIPLE_FAULTS || record.ExceptionCode == Win::STATUS_FLOAT_MULTIPLE_TRAPS )
		&& ( context.ContextFlags & Win::CONTEXT_FLOATING_POINT ) == Win::CONTEXT_FLOATING_POINT )
	{
		const Win::DWORD mxCsr = context.MxCsr;
		for( const CMxCsrFlag& flag : mxCsrFlags ) {
			// A flag counts when its mask bit (seven above it) is clear.
			if( ( mxCsr >> flag.bit & 1 ) != 0 && ( mxCsr >> ( flag.bit + 7 ) & 1 ) == 0 ) {
				record.ExceptionCode = flag.code;
				record.NumberParameters = 0;
				break;
			}
		}
	}
	if( record.ExceptionCode == Win::EXCEPTION_ACCESS_VIOLATION && record.NumberParameters == 2 ) {
		return Text( MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS, FormatAddress( address ),
			FormatAddress( record.ExceptionInformation[1] ), Text( AccessKindMessage( record.ExceptionInformation[0] ) ) );
	}
	if( record.ExceptionCode == Win::EXCEPTION_IN_PAGE_ERROR && record.NumberParameters == 3 ) {
		return Text( MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS, FormatAddress( address ),
			FormatAddress( record.ExceptionInformation[1] ), FormatCode( static_cast<Win::DWORD>( record.ExceptionInformation[2] ) ) );
	}
	Twk::CUnicodeString text;
	for( const CCodeMessage& entry : codeMessages ) {
		if( entry.code == record.ExceptionCode ) {
			text = Text( *entry.message );
			break;
		}
	}
	if( text.IsEmpty() ) {
		text = Text( MSG_DX_SEH_EXCEPTION_GENERIC_DESCRIPTION, FormatCode( record.ExceptionCode ) );
	}
	text += u"\r\n";
	text += Text( MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS, FormatAddress( address ) );
	if( record.NumberParameters > 0 ) {
		text += u"\r\n";
		text += Text( MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS );
		for( Win::DWORD i = 0; i < record.NumberParameters; i++ ) {
			text += u"\r\n\t";
			text += FormatAddress( record.ExceptionInformation[i] );
		}
	}
	return text;
}

CSehGuard::CSehGuard()
{
	std::call_once( installOnce, InstallTrapHandler );
	guardDepth++;
}

CSehGuard::~CSehGuard()
{
	guardDepth--;
}

} // namespace Drennix
