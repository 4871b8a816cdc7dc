/*
 * Exercises named and unnamed mutexes across threads and forked processes, with CMutex making the
 * handle and the Win functions waiting on it and releasing it. Ownership belongs to a thread, so a
 * busy mutex is probed from a second thread or process; the owner itself would simply re-enter.
 * Names come from a digest over a tag and a fresh GUID, so that tests and parallel runs do not
 * meet in the same lock file. Forked children report through their exit code, since a failed
 * expectation in a child would not reach the parent's results.
 */
#include "core/drennix/runtime/Mutex.h"
#include "core/drennix/runtime/Sha1HashAlgorithm.h"

#include "platform/windows/Kernel.h"

#include "tests/support/TestSupport.h"

#include "framework/FileSystem.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Drennix::CMutex;

namespace {

// A name of the image document's form: "Global\" and 40 hexadecimal digits.
Twk::CUnicodeString DocumentMutexName( const Twk::CUnicodeString& folder )
{
	Drennix::CSha1HashAlgorithm hash;
	// Length() counts UTF-16 units and Update takes bytes, hence the doubling.
	hash.Update( folder.Ptr(), folder.Length() * 2 );
	Twk::CArray<uint8_t> digest;
	hash.GetDigest( digest );
	Twk::CUnicodeString name( u"Global\\" );
	for( const uint8_t b : digest ) {
		name += Twk::CUnicodeString::Format( "%02X", b );
	}
	return name;
}

// The GUID makes the name new in every call, so a lock file left by an earlier run cannot turn the
// first Create into an open of an existing mutex.
Twk::CUnicodeString UniqueName( const char* tag )
{
	return DocumentMutexName( Twk::CUnicodeString( tag ) + Twk::UnicodeStr( Twk::CreateGuid() ) );
}

} // namespace

TEST( MutexTest, CreateTellsWhetherTheMutexExisted )
{
	const Twk::CUnicodeString name = UniqueName( "exists" );
	CMutex first;
	CMutex second;
	EXPECT_TRUE( first.Create( name ) );
	EXPECT_FALSE( second.Create( name ) );
	EXPECT_NE( first.Handle(), second.Handle() );
	// Both handles are one mutex: owned through one, it is busy through the other.
	ASSERT_EQ( Win::WaitForSingleObject( first.Handle(), Win::INFINITE ), Win::WAIT_OBJECT_0 );
	// Asked from another thread because the owner would be let in again through either handle. A
	// timeout of 0 polls without blocking.
	std::thread( [&] { EXPECT_EQ( Win::WaitForSingleObject( second.Handle(), 0 ), Win::WAIT_TIMEOUT ); } ).join();
	EXPECT_TRUE( Win::ReleaseMutex( first.Handle() ) );
	std::thread( [&] {
		EXPECT_EQ( Win::WaitForSingleObject( second.Handle(), 0 ), Win::WAIT_OBJECT_0 );
		EXPECT_TRUE( Win::ReleaseMutex( second.Handle() ) );
	} ).join();
	// An object that already holds a handle refuses a second Create.
	EXPECT_INTERNAL_ERROR( first.Create( name ) );
	// The lock file carries the name in the user's lock folder.
	const Twk::CUnicodeString file = Twk::FileSystem::Merge( Win::GetMutexLockDirectory(), u"Global_" + name.Mid( 7 ) + u".lock" );
	// Mid( 7 ) drops the seven characters of "Global\"; in the file name an underscore takes the
	// place of the backslash.
	EXPECT_TRUE( Twk::FileSystem::FileExists( file ) ) << file.ToUtf8();
}

TEST( MutexTest, UnnamedMutexIsAlwaysNew )
{
	CMutex a;
	CMutex b;
	EXPECT_TRUE( a.Create( u"" ) );
	EXPECT_TRUE( b.Create( u"" ) );
	ASSERT_EQ( Win::WaitForSingleObject( a.Handle(), Win::INFINITE ), Win::WAIT_OBJECT_0 );
	// While this thread owns the first mutex, another thread gets the second at once, which shows
	// that the empty name does not join the two.
	std::thread( [&] {
		EXPECT_EQ( Win::WaitForSingleObject( b.Handle(), 0 ), Win::WAIT_OBJECT_0 );
		Win::ReleaseMutex( b.Handle() );
	} ).join();
	Win::ReleaseMutex( a.Handle() );
}

TEST( MutexTest, TheOwningThreadReEnters )
{
	CMutex mutex;
	mutex.Create( UniqueName( "reenter" ) );
	// Three waits raise the ownership count to 3, and the mutex is free only after as many
	// releases.
	for( int i = 0; i < 3; i++ ) {
		ASSERT_EQ( Win::WaitForSingleObject( mutex.Handle(), 1000 ), Win::WAIT_OBJECT_0 );
	}
	// The count goes to 2 and then 1, so another thread still finds the mutex busy after both
	// releases.
	for( int i = 0; i < 2; i++ ) {
		EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
		std::thread( [&] { EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 0 ), Win::WAIT_TIMEOUT ); } ).join();
	}
	EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
	// The fourth release has no ownership left to give back. The error code is read straight
	// afterwards, before another call can replace it.
	EXPECT_FALSE( Win::ReleaseMutex( mutex.Handle() ) );
	EXPECT_EQ( Win::GetLastError(), Win::ERROR_NOT_OWNER );
}

// Ownership ends with the owning thread, named or not: a waiter already
// blocked and a thread that comes later (perhaps with the dead one's id) get
// the mutex abandoned, once; the owner after them gets it plainly.
TEST( MutexTest, AThreadThatEndsOwningTheMutexAbandonsIt )
{
	for( const bool named : { true, false } ) {
		CMutex mutex;
		mutex.Create( named ? UniqueName( "thread" ) : Twk::CUnicodeString() );
		// Returns without a release, so the thread running it ends as the owner.
		const auto takeAndEnd = [&mutex] { EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 1000 ), Win::WAIT_OBJECT_0 ); };

		std::thread( takeAndEnd ).join();
		std::thread( [&mutex] {
			EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 0 ), Win::WAIT_ABANDONED );
			EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
		} ).join();

		// The two flags fix the order: the owner has the mutex before the waiter starts, and ends
		// only after the waiter has had time to block.
		std::atomic<bool> ownerHasIt{ false };
		std::atomic<bool> ownerMayEnd{ false };
		std::thread owner( [&] {
			takeAndEnd();
			ownerHasIt = true;
			while( !ownerMayEnd ) {
				std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
			}
		} );
		while( !ownerHasIt ) {
			std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
		}
		std::thread waiter( [&mutex] {
			EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 5000 ), Win::WAIT_ABANDONED );
			EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
		} );
		// Gives the waiter time to block, without guaranteeing it. A late waiter must get the same
		// answer, so the result does not depend on this delay.
		std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
		ownerMayEnd = true;
		owner.join();
		waiter.join();

		// The waiter has consumed the abandoned mark and released properly, so this wait gets the
		// plain result.
		EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 0 ), Win::WAIT_OBJECT_0 ) << named;
		EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
	}
}

// Another process sees the mutex of a thread that ended as abandoned while
// the owner's process lives on.
TEST( MutexTest, AnotherProcessTakesTheMutexOfAThreadThatEnded )
{
	const Twk::CUnicodeString name = UniqueName( "ended" );
	CMutex mutex;
	mutex.Create( name );
	// Joined before the fork, so the owning thread is gone while its process, the parent, is still
	// running.
	std::thread( [&mutex] { EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 1000 ), Win::WAIT_OBJECT_0 ); } ).join();
	const pid_t child = fork();
	ASSERT_GE( child, 0 );
	if( child == 0 ) {
		// Exit codes of the child: 0 for abandoned, 1 for a timeout, 2 for another wait result,
		// and 3 when an exception came before the wait was judged.
		int code = 3;
		try {
			CMutex other;
			other.Create( name );
			const Win::DWORD result = Win::WaitForSingleObject( other.Handle(), 5000 );
			code = result == Win::WAIT_ABANDONED ? 0 : result == Win::WAIT_TIMEOUT ? 1 : 2;
			Win::ReleaseMutex( other.Handle() );
		} catch( ... ) {
		}
		// Leaves without running exit handlers or flushing the stdio buffers copied from the
		// parent, and keeps the child out of the remaining tests.
		_exit( code );
	}
	int status = 0;
	ASSERT_EQ( waitpid( child, &status, 0 ), child );
	EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
}

TEST( MutexTest, BadNamesRaiseTheLastErrorCheck )
{
	CMutex mutex;
	EXPECT_FALSE( TestSupport::RaisedError( [&] { mutex.Create( u"Global\\..\\..\\escape" ); } ).empty() );
	// A failed Create leaves the object closed.
	EXPECT_FALSE( mutex.IsOpen() );
	// Slashes and dots stay inside the lock folder.
	CMutex odd;
	odd.Create( u"Local\\../x" );
	// The backslash after "Local" becomes an underscore; each later dot or slash becomes a percent
	// sign and the four hexadecimal digits of its UTF-16 unit, 002E and 002F here.
	EXPECT_TRUE( Twk::FileSystem::FileExists( Twk::FileSystem::Merge( Win::GetMutexLockDirectory(), u"Local_%002E%002E%002Fx.lock" ) ) );
}

namespace {

// State shared by the processes of the contention test.
struct CShared {
	// Number of processes between entering and leaving; above 1 means the mutex let two in.
	std::atomic<int> inside;
	std::atomic<int> overlaps;
	std::atomic<int> entries;
};

// Body of a contending child; it never returns. Exit code 0 means that the rounds went through, 2
// an unexpected wait result (an abandoned mutex included), 3 an exception.
void ContendAndExit( const Twk::CUnicodeString& name, CShared* shared, int rounds )
{
	int code = 0;
	try {
		CMutex mutex;
		mutex.Create( name );
		for( int i = 0; i < rounds; i++ ) {
			const Win::DWORD result = Win::WaitForSingleObject( mutex.Handle(), Win::INFINITE );
			if( result != Win::WAIT_OBJECT_0 ) {
				code = 2;
				break;
			}
			// fetch_add returns the value before the addition: 0 for a lone process, 1 if the
			// other is still inside.
			if( shared->inside.fetch_add( 1 ) != 0 ) {
				shared->overlaps++;
			}
			shared->entries++;
			// Stretches the stay inside, so that a mutex that fails to exclude would show as an
			// overlap.
			usleep( 200 );
			// Must come before the release; otherwise the other process could enter while the
			// count is still 1 and record a false overlap.
			shared->inside.fetch_sub( 1 );
			Win::ReleaseMutex( mutex.Handle() );
		}
	} catch( ... ) {
		code = 3;
	}
	_exit( code );
}

} // namespace

TEST( MutexTest, TwoProcessesNeverOverlapInTheCriticalSection )
{
	const Twk::CUnicodeString name = UniqueName( "processes" );
	// Mapped shared and before the fork, so both children and the parent work on the same
	// counters; ordinary memory would be copied for each child.
	void* memory = mmap( nullptr, sizeof( CShared ), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0 );
	ASSERT_NE( memory, MAP_FAILED );
	auto* shared = new( memory ) CShared{ { 0 }, { 0 }, { 0 } };
	constexpr int Rounds = 200;
	pid_t children[2];
	for( pid_t& child : children ) {
		child = fork();
		ASSERT_GE( child, 0 );
		if( child == 0 ) {
			ContendAndExit( name, shared, Rounds );
		}
	}
	for( const pid_t child : children ) {
		int status = 0;
		ASSERT_EQ( waitpid( child, &status, 0 ), child );
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
	}
	// Two children with 200 rounds each give 400 entries; fewer would mean that a child stopped
	// early.
	EXPECT_EQ( shared->entries.load(), 2 * Rounds );
	EXPECT_EQ( shared->overlaps.load(), 0 );
	munmap( memory, sizeof( CShared ) );
}

TEST( MutexTest, AHolderKilledBySigkillReleasesItToTheNextWaiter )
{
	const Twk::CUnicodeString name = UniqueName( "killed" );
	int ready[2];
	ASSERT_EQ( pipe( ready ), 0 );
	const pid_t child = fork();
	ASSERT_GE( child, 0 );
	if( child == 0 ) {
		CMutex mutex;
		mutex.Create( name );
		const bool owned = Win::WaitForSingleObject( mutex.Handle(), Win::INFINITE ) == Win::WAIT_OBJECT_0;
		const char answer = owned ? 'y' : 'n';
		if( write( ready[1], &answer, 1 ) != 1 ) {
			_exit( 1 );
		}
		// Keeps the mutex owned until the signal comes; SIGKILL cannot be handled, so no
		// destructor or release runs in the child.
		pause();
		_exit( 0 );
	}
	char answer = 0;
	// Blocks until the child has answered, so the checks below start only after it has finished
	// its own wait.
	ASSERT_EQ( read( ready[0], &answer, 1 ), 1 );
	EXPECT_EQ( answer, 'y' );
	CMutex mutex;
	EXPECT_FALSE( mutex.Create( name ) );
	EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 50 ), Win::WAIT_TIMEOUT );
	kill( child, SIGKILL );
	int status = 0;
	// Reaps the child first, so the wait below meets an owner that is certainly dead.
	ASSERT_EQ( waitpid( child, &status, 0 ), child );
	// The dead owner's mutex is handed over, marked as abandoned.
	EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 5000 ), Win::WAIT_ABANDONED );
	EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
	// The abandoned mark is reported once; after a proper release the next wait is plain.
	EXPECT_EQ( Win::WaitForSingleObject( mutex.Handle(), 5000 ), Win::WAIT_OBJECT_0 );
	EXPECT_TRUE( Win::ReleaseMutex( mutex.Handle() ) );
	close( ready[0] );
	close( ready[1] );
}
