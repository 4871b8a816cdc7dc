#include "core/drennix/runtime/SehException.h"
#include "core/drennix/runtime/DrennixIds.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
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

#if defined( __x86_64__ )
// A general register by its instruction encoding (0 rax .. 15 r15).
uint64_t Register( const ucontext_t& uc, int encoding )
{
	static const int order[16] = { REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8, REG_R9, REG_R10,
		REG_R11, REG_R12, REG_R13, REG_R14, REG_R15 };
	return static_cast<uint64_t>( uc.uc_mcontext.gregs[order[encoding & 15]] );
}

int32_t Displacement32( const uint8_t* bytes )
{
	int32_t value = 0;
	std::memcpy( &value, bytes, sizeof( value ) );
	return value;
}

// Whether the division that raised a divide error had a non-zero divisor, so
// that its quotient overflowed (INT_MIN / -1). Decodes the div or idiv at the
// faulting address and reads its divisor from the register or memory that it
// has just read; answers false for anything it cannot decode.
bool DivisorIsNonZero( const ucontext_t& uc )
{
	const uint64_t rip = static_cast<uint64_t>( uc.uc_mcontext.gregs[REG_RIP] );
	const auto* code = reinterpret_cast<const uint8_t*>( rip );
	bool operand16 = false;
	bool address32 = false;
	uint8_t segment = 0;
	size_t i = 0;
	for( ;; i++ ) {
		const uint8_t b = code[i];
		if( b == 0x66 ) {
			operand16 = true;
		} else if( b == 0x67 ) {
			address32 = true;
		} else if( b == 0x64 || b == 0x65 ) {
			segment = b;
		} else if( b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x26 ) {
			break;
		}
		if( i == 14 ) {
			return false;
		}
	}
	const uint8_t rex = ( code[i] & 0xF0 ) == 0x40 ? code[i++] : 0;
	const uint8_t opcode = code[i++];
	const uint8_t modrm = code[i++];
	const int mod = modrm >> 6;
	const int rm = modrm & 7;
	if( ( opcode != 0xF6 && opcode != 0xF7 ) || ( ( modrm >> 3 ) & 7 ) < 6 ) {
		return false;
	}
	const size_t width = opcode == 0xF6 ? 1 : ( rex & 8 ) != 0 ? 8 : operand16 ? 2 : 4;
	uint64_t divisor = 0;
	if( mod == 3 ) {
		const int encoding = rm | ( ( rex & 1 ) << 3 );
		// Without a REX prefix, byte registers 4 to 7 are ah, ch, dh, bh.
		divisor = width == 1 && rex == 0 && encoding >= 4 ? Register( uc, encoding - 4 ) >> 8 : Register( uc, encoding );
	} else {
		uint64_t address = 0;
		if( rm == 4 ) {
			const uint8_t sib = code[i++];
			const int index = ( ( sib >> 3 ) & 7 ) | ( ( rex & 2 ) << 2 );
			if( index != 4 ) {
				address += Register( uc, index ) << ( sib >> 6 );
			}
			if( ( sib & 7 ) == 5 && mod == 0 ) {
				address += static_cast<uint64_t>( static_cast<int64_t>( Displacement32( code + i ) ) );
				i += 4;
			} else {
				address += Register( uc, ( sib & 7 ) | ( ( rex & 1 ) << 3 ) );
			}
		} else if( rm == 5 && mod == 0 ) {
			// Relative to the next instruction: div and idiv have no immediate.
			const int32_t displacement = Displacement32( code + i );
			i += 4;
			address = rip + i + static_cast<uint64_t>( static_cast<int64_t>( displacement ) );
		} else {
			address = Register( uc, rm | ( ( rex & 1 ) << 3 ) );
		}
		if( mod == 1 ) {
			address += static_cast<uint64_t>( static_cast<int64_t>( static_cast<int8_t>( code[i] ) ) );
		} else if( mod == 2 ) {
			address += static_cast<uint64_t>( static_cast<int64_t>( Displacement32( code + i ) ) );
		}
		if( address32 ) {
			address &= 0xFFFFFFFF;
		}
		if( segment == 0x64 ) {
			// The thread pointer: the first word of the block fs points at.
			uint64_t fsBase = 0;
			asm( "mov %%fs:0, %0" : "=r"( fsBase ) );
			address += fsBase;
		} else if( segment == 0x65 ) {
			return false;
		}
		std::memcpy( &divisor, reinterpret_cast<const void*>( address ), width );
	}
	return ( width == 8 ? divisor : divisor & ( ( uint64_t{ 1 } << ( 8 * width ) ) - 1 ) ) != 0;
}
#endif

Win::DWORD TrapCode( const siginfo_t& info, const void* signalContext )
{
#if defined( __x86_64__ )
	// The processor raises one divide error for a zero divisor and for a
	// quotient that does not fit; the second is an integer overflow.
	if( info.si_code == FPE_INTDIV && signalContext != nullptr && DivisorIsNonZero( *static_cast<const ucontext_t*>( signalContext ) ) ) {
		return Win::EXCEPTION_INT_OVERFLOW;
	}
#else
	static_cast<void>( signalContext );
#endif
	return TrapCode( info.si_code );
}

// The default action of a signal that is no trap of guarded code, taken while
// the handler stays installed for later traps: a trap outside a guard runs its
// instruction again under the default action, a signal sent by a process is
// raised again under it.
void TakeDefaultAction( int signal, const siginfo_t* info )
{
	struct sigaction defaultAction {};
	defaultAction.sa_handler = SIG_DFL;
	sigemptyset( &defaultAction.sa_mask );
	if( info != nullptr && info->si_code > 0 ) {
		sigaction( signal, &defaultAction, nullptr );
		return;
	}
	struct sigaction ownAction {};
	sigaction( signal, &defaultAction, &ownAction );
	sigset_t signals;
	sigemptyset( &signals );
	sigaddset( &signals, signal );
	pthread_sigmask( SIG_UNBLOCK, &signals, nullptr );
	raise( signal );
	sigaction( signal, &ownAction, nullptr );
}

// A signal outside every guard, or one the filter leaves alone, gets the action
// the process had before.
void PassOn( int signal, siginfo_t* info, void* signalContext )
{
	const bool isTrap = info != nullptr && info->si_code > 0;
	if( ( previousAction.sa_flags & SA_SIGINFO ) != 0 && previousAction.sa_sigaction != nullptr ) {
		previousAction.sa_sigaction( signal, info, signalContext );
	} else if( previousAction.sa_handler == SIG_IGN && !isTrap ) {
		// Ignored, as before; a trap cannot be ignored.
	} else if( previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN ) {
		previousAction.sa_handler( signal );
	} else {
		TakeDefaultAction( signal, info );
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
	record.ExceptionCode = TrapCode( *info, signalContext );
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

namespace Testing {

int DivideInLibrary( int dividend, int divisor, bool& unwound )
{
	// Destroyed before the end only by an unwinding.
	struct CWitness {
		bool& unwound;
		bool finished = false;
		~CWitness()
		{
			if( !finished ) {
				unwound = true;
			}
		}
	} witness{ unwound };
	volatile int d = divisor;
	const int quotient = dividend / d;
	witness.finished = true;
	return quotient;
}

} // namespace Testing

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
