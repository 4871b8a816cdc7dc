/*
 * Checks CSehException in two ways: by passing hand-made exception records to the translation and
 * description functions, and by provoking real processor traps under a CSehGuard. Descriptions are
 * compared with text put together from the message constants. In a guard, a division trap has to
 * arrive as a C++ exception that unwinds the trapping frames. Cases that may end the process run
 * as death tests, where a child's exit code or signal tells what happened.
 */
#include "core/drennix/runtime/DrennixIds.h"
#include "core/drennix/runtime/SehException.h"

#include "tests/support/TestSupport.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <functional>
#include <sys/wait.h>

using namespace Drennix;

namespace {

// Builds a record as the system would fill it in. NumberParameters starts at 0 and serves as the
// write index, so it ends as the count; the list must fit into ExceptionInformation.
Win::EXCEPTION_RECORD Record( Win::DWORD code, uint64_t address, std::initializer_list<uint64_t> params = {} )
{
	Win::EXCEPTION_RECORD record{};
	record.ExceptionCode = code;
	record.ExceptionAddress = reinterpret_cast<void*>( address );
	for( const uint64_t p : params ) {
		record.ExceptionInformation[record.NumberParameters++] = p;
	}
	return record;
}

std::string Describe( const Win::EXCEPTION_RECORD& record, const Win::CONTEXT& context = Win::CONTEXT{} )
{
	return DescribeSehException( record, context ).ToUtf8();
}

// The message text without parameters, for comparison with a description or a part of it.
std::string Text( const Twk::CMessage& message )
{
	return message.SubstParam( nullptr, 0 ).ToUtf8();
}

// The address line of a description; the caller passes the address already formatted, with 0x and
// sixteen digits.
std::string AddressLine( const char* address )
{
	const Twk::CUnicodeString param( address );
	return MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS.SubstParam( &param, 1 ).ToUtf8();
}

// The frames of a trapping task must unwind: this guard's destructor runs.
struct CUnwindWitness {
	// Points to a flag in the caller's frame, which must outlive the unwinding.
	bool* unwound;
	~CUnwindWitness() { *unwound = true; }
};

// Not instrumented: the sanitizers would report the division instead of trapping.
int __attribute__( ( noinline, no_sanitize( "undefined" ) ) ) DivideInGuard( int numerator, int denominator, bool* unwound )
{
	CSehGuard guard;
	// Declared after the guard and so destroyed before it: the flag is set while the guard still
	// stands.
	CUnwindWitness witness{ unwound };
	// The volatile read hides the divisor from the optimizer, so the division is really carried
	// out at run time.
	volatile int d = denominator;
	return numerator / d;
}

// Sets up no guard itself, so a trap here meets whatever state the calling thread is in.
int __attribute__( ( noinline, no_sanitize( "undefined" ) ) ) DivideInGuardless( int numerator, int denominator )
{
	volatile int d = denominator;
	return numerator / d;
}

// Divisions in each operand form the divide error can come from; none of these
// frames has a local to destroy.
int __attribute__( ( noinline ) ) IdivRegister( int dividend, int divisor )
{
	// cltd extends the sign of eax into edx, and idivl divides the pair edx:eax, leaving the
	// quotient in eax. Naming edx as clobbered also keeps the divisor out of that register.
	// INT_MIN / -1 would be 2147483648, one more than an int holds, so the processor traps.
	asm volatile( "cltd\n\tidivl %1" : "+a"( dividend ) : "r"( divisor ) : "edx", "cc" );
	return dividend;
}

int __attribute__( ( noinline ) ) IdivStack( int dividend, int divisor )
{
	// The "m" constraint makes the instruction read the divisor from memory, here the function's
	// own parameter.
	asm volatile( "cltd\n\tidivl %1" : "+a"( dividend ) : "m"( divisor ) : "edx", "cc" );
	return dividend;
}

// Gives the instruction a divisor in static storage, which is addressed differently from one on
// the stack.
int staticDivisor = 0;

int __attribute__( ( noinline ) ) IdivStatic( int dividend, int divisor )
{
	staticDivisor = divisor;
	asm volatile( "cltd\n\tidivl %1" : "+a"( dividend ) : "m"( staticDivisor ) : "edx", "cc" );
	return dividend;
}

// Gives the instruction a divisor in thread-local storage, a further way of addressing memory.
thread_local int threadDivisor = 0;

int __attribute__( ( noinline ) ) IdivThreadLocal( int dividend, int divisor )
{
	threadDivisor = divisor;
	asm volatile( "cltd\n\tidivl %1" : "+a"( dividend ) : "m"( threadDivisor ) : "edx", "cc" );
	return dividend;
}

int __attribute__( ( noinline ) ) Idiv64( int dividend, int divisor )
{
	// INT_MIN / -1 fits easily into 64 bits, so INT_MIN is replaced by INT64_MIN to make the wide
	// quotient overflow as well. Other dividends, such as 12, pass unchanged.
	int64_t quotient = dividend == INT_MIN ? INT64_MIN : dividend;
	const int64_t wide = divisor;
	asm volatile( "cqto\n\tidivq %1" : "+a"( quotient ) : "r"( wide ) : "rdx", "cc" );
	return static_cast<int>( quotient );
}

// Unsigned: a high half of the dividend at or above the divisor overflows.
int __attribute__( ( noinline ) ) DivWithHighHalf( int dividend, int divisor )
{
	uint32_t low = static_cast<uint32_t>( dividend );
	// The dividend is high:low. For INT_MIN and -1 both the high half and the divisor become 5, so
	// the quotient needs more than 32 bits. With a divisor of 0 the result is a division by zero,
	// and 12 / 4 runs with a high half of 0 and gives 3.
	uint32_t high = dividend == INT_MIN ? 5 : 0;
	const uint32_t by = static_cast<uint32_t>( divisor == -1 ? 5 : divisor );
	asm volatile( "divl %2" : "+a"( low ), "+d"( high ) : "r"( by ) : "cc" );
	return static_cast<int>( low );
}

// Exit code of a child that got past the critical point. It must differ from 1, which DiedOf
// accepts as a death.
constexpr int SurvivedCode = 42;

// Killed by the signal, or ended by a sanitizer's report of it (exit code 1).
std::function<bool( int )> DiedOf( int signal )
{
	// The predicate gets the raw wait status, so the signal and the exit code have to be taken out
	// with the wait macros.
	return [signal]( int status ) {
		return ( WIFSIGNALED( status ) && WTERMSIG( status ) == signal ) || ( WIFEXITED( status ) && WEXITSTATUS( status ) == 1 );
	};
}

} // namespace

// The thread sanitizer takes every signal first and cannot follow a handler
// that leaves by an exception.
#if defined( __SANITIZE_THREAD__ )
#define SKIP_TRAPS_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "traps are not translated under the thread sanitizer"
#else
// Expands to nothing in other builds. Where it does skip, GTEST_SKIP returns from the enclosing
// function, so the macro has to stand in the test body itself.
#define SKIP_TRAPS_UNDER_THREAD_SANITIZER()
#endif

TEST( SehExceptionTest, OnlyErrorCodesAndMisalignmentAreTranslated )
{
	struct CCase {
		Win::DWORD code;
		bool translated;
	};
	// 0xC0001234 has no name here and is still translated, while 0x80000001 is not; misalignment
	// is translated although breakpoint, also a named code, is left alone.
	const CCase cases[] = {
		{ Win::EXCEPTION_INT_DIVIDE_BY_ZERO, true },
		{ Win::EXCEPTION_ACCESS_VIOLATION, true },
		{ 0xC0001234, true },
		{ Win::EXCEPTION_DATATYPE_MISALIGNMENT, true },
		{ Win::EXCEPTION_BREAKPOINT, false },
		{ Win::EXCEPTION_CPP, false },
		{ 0x80000001, false },
		{ 0x40010006, false },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( IsTranslatedSehCode( c.code ), c.translated ) << std::hex << c.code;
		Win::EXCEPTION_RECORD record = Record( c.code, 0x1000 );
		Win::EXCEPTION_RECORD chained{};
		// The chained record is a local of this loop. An exception may outlive the frame that
		// raised it, so its copy must not keep the pointer.
		record.ExceptionRecord = &chained;
		Win::CONTEXT context{};
		const Win::EXCEPTION_POINTERS pointers{ &record, &context };
		bool thrown = false;
		try {
			// For a translated code the call throws and the comparison is never reached; for the
			// others the return value lets the search for a handler go on.
			EXPECT_EQ( TranslateSehException( &pointers ), Win::EXCEPTION_CONTINUE_SEARCH );
		} catch( const CSehException& e ) {
			thrown = true;
			EXPECT_EQ( e.Record().ExceptionCode, c.code );
			EXPECT_EQ( e.Record().ExceptionRecord, nullptr );
		}
		EXPECT_EQ( thrown, c.translated ) << std::hex << c.code;
	}
}

TEST( SehExceptionTest, MessageTextsByCode )
{
	// Description, line break, address line; parameter lines when there are parameters.
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_INT_DIVIDE_BY_ZERO, 0x1234 ) ),
		Text( MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO ) + "\r\n" + AddressLine( "0x0000000000001234" ) );
	// A code without a text of its own is shown as a number with eight hexadecimal digits.
	EXPECT_EQ( Describe( Record( 0xC0001234, 0x10 ) ), "Exception 0xC0001234\r\n" + AddressLine( "0x0000000000000010" ) );
	// Each parameter gets its own line, with a tab and sixteen digits, after the heading line.
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_ILLEGAL_INSTRUCTION, 0x20, { 1, 0xDEADBEEF } ) ),
		Text( MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION ) + "\r\n" + AddressLine( "0x0000000000000020" ) + "\r\n"
			+ Text( MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS ) + "\r\n\t0x0000000000000001\r\n\t0x00000000DEADBEEF" );
}

TEST( SehExceptionTest, AccessViolationAndInPageErrorWithTheirParameters )
{
	// Substitution order: the address of the instruction, the address it accessed, the kind of
	// access. The record's parameters hold the kind (0 for a read) and then the accessed address.
	const Twk::CUnicodeString read[] = { u"0x0000000000401000", u"0x0000000000000000", MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT.UnicodeStr() };
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_ACCESS_VIOLATION, 0x401000, { 0, 0 } ) ),
		MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS.SubstParam( read, 3 ).ToUtf8() );
	struct CKind {
		uint64_t kind;
		const Twk::CMessage* message;
	};
	// Kind 1 is a write and 8 an execution; 3 stands for a value outside the known ones and must
	// get the general text.
	for( const CKind& k : { CKind{ 1, &MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT }, CKind{ 8, &MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT },
			 CKind{ 3, &MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT } } )
	{
		EXPECT_NE( Describe( Record( Win::EXCEPTION_ACCESS_VIOLATION, 0x10, { k.kind, 0x20 } ) ).find( Text( *k.message ) ), std::string::npos );
	}
	// With another parameter count the generic form applies.
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_ACCESS_VIOLATION, 0x10 ) ), Text( MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION ) + "\r\n" + AddressLine( "0x0000000000000010" ) );

	// The message takes the instruction address, the accessed address (second parameter) and the
	// status (third parameter, with eight digits); the access kind in the first parameter does not
	// appear.
	const Twk::CUnicodeString inPage[] = { u"0x0000000000000010", u"0x0000000000002000", u"0xC000009C" };
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_IN_PAGE_ERROR, 0x10, { 0, 0x2000, 0xC000009C } ) ),
		MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS.SubstParam( inPage, 3 ).ToUtf8() );
	// Two parameters instead of three lead to the generic form. rfind with position 0 can match
	// only at the start, so a result of 0 means that the text begins this way.
	EXPECT_EQ( Describe( Record( Win::EXCEPTION_IN_PAGE_ERROR, 0x10, { 0, 0x2000 } ) ).rfind( Text( MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR ) + "\r\n", 0 ), 0u );
}

TEST( SehExceptionTest, MultipleTrapsAreNamedByTheUnmaskedMxCsrFlag )
{
	// In MXCSR the flags are bits 0 to 5 and the mask of a flag lies seven bits higher: overflow
	// is bit 3 with mask bit 10. 0x1F80 has the six masks set and no flag raised.
	Win::CONTEXT context{};
	context.ContextFlags = Win::CONTEXT_FLOATING_POINT;
	// Overflow (bit 3) and inexact (bit 5) raised, both unmasked (mask bits 10 and 12 clear).
	context.MxCsr = ( 0x1F80 & ~( 1u << 10 | 1u << 12 ) ) | 1u << 3 | 1u << 5;
	const Win::EXCEPTION_RECORD record = Record( Win::STATUS_FLOAT_MULTIPLE_TRAPS, 0x30, { 7 } );
	// Overflow is named ahead of inexact, and the record's parameter is not listed in the text.
	EXPECT_EQ( Describe( record, context ), Text( MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW ) + "\r\n" + AddressLine( "0x0000000000000030" ) );
	// Masked flags do not count; without the floating-point part the code stays.
	context.MxCsr = 0x1F80 | 1u << 3;
	EXPECT_EQ( Describe( record, context ).rfind( Text( MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS ) + "\r\n", 0 ), 0u );
	// Division by zero (bit 2) is raised and unmasked, but the context flags do not declare the
	// floating-point part valid, so the register must be ignored. Two lines further down the same
	// value counts.
	context.MxCsr = 1u << 2;
	context.ContextFlags = 0;
	EXPECT_EQ( Describe( Record( Win::STATUS_FLOAT_MULTIPLE_FAULTS, 0 ), context ).rfind( Text( MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS ), 0 ), 0u );
	context.ContextFlags = Win::CONTEXT_FLOATING_POINT;
	EXPECT_EQ( Describe( Record( Win::STATUS_FLOAT_MULTIPLE_FAULTS, 0 ), context ).rfind( Text( MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO ), 0 ), 0u );
}

TEST( SehExceptionTest, IntegerDivisionByZeroInAGuardBecomesAnException )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	// Repeated because the trap is left by an exception instead of a normal return from the
	// handler; a signal that stayed blocked afterwards would make the second round kill the
	// process.
	for( int round = 0; round < 3; round++ ) {
		bool unwound = false;
		try {
			DivideInGuard( 7, 0, &unwound );
			ADD_FAILURE() << "no exception";
		} catch( const CSehException& e ) {
			EXPECT_EQ( e.Record().ExceptionCode, Win::EXCEPTION_INT_DIVIDE_BY_ZERO );
			EXPECT_EQ( e.Record().NumberParameters, 0u );
			const std::string text = e.what();
			EXPECT_EQ( text.rfind( Text( MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO ) + "\r\n", 0 ), 0u );
			// Tabs occur only in parameter lines, and this record has no parameters.
			EXPECT_EQ( text.find( "\t" ), std::string::npos );
			EXPECT_NE( e.Context().Rip, 0u );
		}
		EXPECT_TRUE( unwound );
	}
	bool unwound = false;
	// A division that does not trap returns normally through the guard: 7 / 2 is 3.
	EXPECT_EQ( DivideInGuard( 7, 2, &unwound ), 3 );
}

// A zero divisor is a division by zero; a non-zero one whose quotient does not
// fit (INT_MIN / -1, or a high half at or above the divisor) is an overflow,
// whatever operand form the divisor has.
TEST( SehExceptionTest, QuotientOverflowIsTheIntegerOverflowCode )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	// The functions share one signature, so each operand form runs through the same checks; the
	// lambda captures nothing and therefore converts to the function pointer.
	const struct {
		const char* name;
		int ( *divide )( int, int );
	} forms[] = {
		{ "register", IdivRegister },
		{ "stack", IdivStack },
		{ "static", IdivStatic },
		{ "thread-local", IdivThreadLocal },
		{ "64-bit", Idiv64 },
		{ "unsigned", DivWithHighHalf },
		{ "compiled", []( int a, int b ) {
			bool unwound = false;
			return DivideInGuard( a, b, &unwound );
		} },
	};
	for( const auto& form : forms ) {
		for( const int divisor : { 0, -1 } ) {
			// Stays 0 if nothing is thrown, which matches neither expected code.
			Win::DWORD code = 0;
			try {
				// For the "compiled" form this is the outer of two nested guards, as DivideInGuard
				// sets up its own.
				CSehGuard guard;
				form.divide( INT_MIN, divisor );
			} catch( const CSehException& e ) {
				code = e.Record().ExceptionCode;
			}
			EXPECT_EQ( code, divisor == 0 ? Win::EXCEPTION_INT_DIVIDE_BY_ZERO : Win::EXCEPTION_INT_OVERFLOW ) << form.name << " " << divisor;
		}
		// After two translated traps an ordinary division must still give its result.
		CSehGuard guard;
		EXPECT_EQ( form.divide( 12, 4 ), 3 ) << form.name;
	}
	// This block's guard also covers the function called, and the flag must be set once the
	// exception has been caught.
	bool unwound = false;
	try {
		CSehGuard guard;
		Testing::DivideInLibrary( INT_MIN, -1, unwound );
		ADD_FAILURE() << "no exception";
	} catch( const CSehException& e ) {
		EXPECT_EQ( e.Record().ExceptionCode, Win::EXCEPTION_INT_OVERFLOW );
		EXPECT_EQ( std::string( e.what() ).rfind( Text( MSG_DX_SEH_EXCEPTION_INT_OVERFLOW ) + "\r\n", 0 ), 0u );
	}
	EXPECT_TRUE( unwound );
}

// The action a trap had before the handler was installed: the system's, or the
// address sanitizer's, which aborts.
#if defined( __SANITIZE_ADDRESS__ )
constexpr int PreviousTrapActionSignal = SIGABRT;
#else
constexpr int PreviousTrapActionSignal = SIGFPE;
#endif

TEST( SehExceptionDeathTest, TrapOutsideAGuardKeepsItsDefaultAction )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	// The threadsafe style starts the test program anew for the child, so a handler installed by
	// an earlier test in this process is not inherited.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// If the division returned, the child would exit with 42 or 43, and DiedOf accepts neither.
	EXPECT_EXIT( {
		{
			// Installs the handler; the thread is not guarded afterwards.
			CSehGuard guard;
		}
		const int quotient = DivideInGuardless( 7, 0 );
		std::_Exit( quotient == 0 ? SurvivedCode : SurvivedCode + 1 );
	}, DiedOf( PreviousTrapActionSignal ), "" );
}

// A signal that another process sends is no trap: it takes the action the
// process had for it, and the handler stays for later traps.
TEST( SehExceptionDeathTest, SentSignalTakesTheDefaultAction )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// raise delivers the signal without a faulting instruction. If the handler swallowed it, the
	// child would reach the exit with 42 and fail the predicate.
	EXPECT_EXIT( {
		{
			CSehGuard guard;
		}
		raise( SIGFPE );
		std::_Exit( SurvivedCode );
	}, DiedOf( PreviousTrapActionSignal ), "" );
}

TEST( SehExceptionDeathTest, IgnoredSentSignalLeavesLaterTrapsTranslated )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The signal is sent once outside a guard and once inside, and must be ignored both times; the
	// real trap after that must still be translated. The child ends with 42 if the witness ran, 43
	// if it did not, and 44 if the division returned.
	EXPECT_EXIT( {
		// The process ignored the signal before the handler came.
		std::signal( SIGFPE, SIG_IGN );
		{
			CSehGuard guard;
		}
		raise( SIGFPE );
		{
			CSehGuard guard;
			raise( SIGFPE );
		}
		bool unwound = false;
		try {
			DivideInGuard( 7, 0, &unwound );
		} catch( const CSehException& ) {
			std::_Exit( unwound ? SurvivedCode : SurvivedCode + 1 );
		}
		std::_Exit( SurvivedCode + 2 );
	}, testing::ExitedWithCode( SurvivedCode ), "" );
}

TEST( SehExceptionDeathTest, MemoryFaultInAGuardIsNotResumed )
{
	SKIP_TRAPS_UNDER_THREAD_SANITIZER();
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The read goes through a volatile pointer so that it is not optimized away. A fault turned
	// into an uncaught exception would end in SIGABRT, which the predicate does not accept, so the
	// test also shows that the guard does not translate memory faults.
	EXPECT_EXIT( {
		CSehGuard guard;
		volatile int* nowhere = nullptr;
		const int value = *nowhere;
		std::_Exit( value == 0 ? SurvivedCode : SurvivedCode + 1 );
	}, DiedOf( SIGSEGV ), "" );
}
