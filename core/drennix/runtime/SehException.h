// Translation of hardware exceptions into framework exceptions. Inside a
// CSehGuard, a synchronous arithmetic trap of the thread (SIGFPE) becomes a
// Drennix::CSehException thrown from the faulting instruction, with the
// Windows exception code that matches the trap; the coroutine task processor
// guards every task this way. Memory faults are never resumed: they keep their
// default action. Code that may trap inside a guard must be compiled with
// -fnon-call-exceptions, so that its own frames can be unwound: every target
// of the project is.
#pragma once

#include "platform/windows/SehTypes.h"

#include "framework/Errors.h"

namespace Drennix {

class CSehException : public Twk::CException {
public:
	// The record is copied whole, its chained-record pointer cleared.
	CSehException( const Win::EXCEPTION_RECORD& record, const Win::CONTEXT& context );

	const Win::EXCEPTION_RECORD& Record() const { return record; }
	const Win::CONTEXT& Context() const { return context; }
	// The description built from the MSG_DX_SEH_EXCEPTION_* messages.
	Twk::CUnicodeString MessageText() const { return Message(); }

private:
	Win::EXCEPTION_RECORD record;
	Win::CONTEXT context;
};

// True for the codes that are translated: error severity or datatype
// misalignment, but not breakpoints and not the C++ runtime's own code.
bool IsTranslatedSehCode( Win::DWORD code );
// The filter: throws CSehException for a translated code (after clearing the
// floating-point status), answers EXCEPTION_CONTINUE_SEARCH for any other.
int TranslateSehException( const Win::EXCEPTION_POINTERS* pointers );
// The message text of an exception record and its context.
Twk::CUnicodeString DescribeSehException( const Win::EXCEPTION_RECORD& record, const Win::CONTEXT& context );

// While a guard lives, arithmetic traps of this thread are translated (a
// division whose quotient does not fit, INT_MIN / -1, as the integer overflow).
// Guards nest; outside every guard a trap keeps the action it had before, and
// so does a signal that no trap raised, without disturbing later translation.
class CSehGuard {
public:
	CSehGuard();
	~CSehGuard();
	CSehGuard( const CSehGuard& ) = delete;
	CSehGuard& operator=( const CSehGuard& ) = delete;
};

namespace Testing {

// dividend / divisor computed in the library's own code, in a frame with a
// local object whose destructor sets unwound: a trap there must unwind it.
__attribute__( ( noinline, no_sanitize( "undefined" ) ) ) int DivideInLibrary( int dividend, int divisor, bool& unwound );

} // namespace Testing

} // namespace Drennix
