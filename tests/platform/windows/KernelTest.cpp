/*
 * Checks Win32-style events, mutexes, handles, tick counters and GUIDs that run on a POSIX system.
 * Results are judged as a Windows caller sees them, by the return value and then by GetLastError.
 * Named mutexes are backed by lock files in a folder private to the user, so several tests change
 * folder modes, the TMPDIR variable or the LockDirectory setting. These changes reach the whole
 * process and have to be undone before a test ends, or later tests would look for their locks
 * elsewhere. The tests of waiting use real threads with short sleeps.
 */
#include "platform/windows/Guid.h"
#include "platform/windows/Kernel.h"

#include "tests/support/AllocationFaults.h"
#include "tests/support/TestSupport.h"

#include "framework/FileSystem.h"
#include "framework/Settings.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Win;
using Twk::CUnicodeString;

TEST( KernelTest, ManualAndAutoResetEvents )
{
	// The second argument asks for manual reset and the third for the first state: this event
	// starts unset, the automatic one set.
	HANDLE manual = CreateEventW( nullptr, TRUE, FALSE, nullptr );
	HANDLE automatic = CreateEventW( nullptr, FALSE, TRUE, nullptr );
	ASSERT_NE( manual, nullptr );
	ASSERT_NE( automatic, nullptr );
	EXPECT_EQ( WaitForSingleObject( manual, 0 ), WAIT_TIMEOUT );
	EXPECT_TRUE( SetEvent( manual ) );
	// A manual-reset event stays set after a wait, so the next wait passes too, until ResetEvent.
	EXPECT_EQ( WaitForSingleObject( manual, 0 ), WAIT_OBJECT_0 );
	EXPECT_EQ( WaitForSingleObjectEx( manual, 10, FALSE ), WAIT_OBJECT_0 );
	EXPECT_TRUE( ResetEvent( manual ) );
	EXPECT_EQ( WaitForSingleObject( manual, 5 ), WAIT_TIMEOUT );
	// An auto-reset event lets one wait through per signal.
	EXPECT_EQ( WaitForSingleObject( automatic, 0 ), WAIT_OBJECT_0 );
	EXPECT_EQ( WaitForSingleObject( automatic, 0 ), WAIT_TIMEOUT );
	// The waits above have used up the signal, so only this thread can end the endless wait. The
	// order of the two does not matter, as a signal set early stays until a wait takes it.
	std::thread setter( [&] {
		std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
		SetEvent( automatic );
	} );
	EXPECT_EQ( WaitForSingleObject( automatic, INFINITE ), WAIT_OBJECT_0 );
	setter.join();
	EXPECT_TRUE( CloseHandle( manual ) );
	EXPECT_TRUE( CloseHandle( automatic ) );
}

TEST( KernelTest, ClosedAndForeignHandlesFailWithInvalidHandle )
{
	// Only the difference is checked, because other handles may be open in the process.
	const int before = GetOpenHandleCount();
	HANDLE event = CreateEventW( nullptr, TRUE, FALSE, nullptr );
	EXPECT_EQ( GetOpenHandleCount(), before + 1 );
	EXPECT_TRUE( CloseHandle( event ) );
	EXPECT_EQ( GetOpenHandleCount(), before );
	// A handle just closed, a null one and a value that was not handed out must fail alike. No
	// handle is made inside the loop, so the closed value cannot come into use again.
	for( HANDLE bad : { event, static_cast<HANDLE>( nullptr ), reinterpret_cast<HANDLE>( 0x7777 ) } ) {
		// Clears the error left by the previous round, so the code checked below comes from this
		// SetEvent.
		SetLastError( 0 );
		EXPECT_FALSE( SetEvent( bad ) );
		EXPECT_EQ( GetLastError(), ERROR_INVALID_HANDLE );
		EXPECT_EQ( WaitForSingleObject( bad, 0 ), WAIT_FAILED );
		EXPECT_FALSE( CloseHandle( bad ) );
	}
	// An event is not a mutex.
	HANDLE other = CreateEventW( nullptr, TRUE, FALSE, nullptr );
	// The handle is open but of the wrong kind, which gives the same error as a closed one.
	EXPECT_FALSE( ReleaseMutex( other ) );
	EXPECT_EQ( GetLastError(), ERROR_INVALID_HANDLE );
	CloseHandle( other );
	EXPECT_EQ( CreateEventW( nullptr, TRUE, FALSE, u"named" ), nullptr );
	EXPECT_EQ( GetLastError(), ERROR_INVALID_PARAMETER );
}

TEST( KernelTest, WaitOnAClosedHandleKeepsTheObjectForTheWait )
{
	HANDLE event = CreateEventW( nullptr, TRUE, FALSE, nullptr );
	std::atomic<bool> waiting = false;
	std::thread waiter( [&] {
		waiting = true;
		EXPECT_EQ( WaitForSingleObject( event, 200 ), WAIT_TIMEOUT );
	} );
	// The handle goes while the waiter waits on it, not before it starts.
	while( !waiting ) {
		std::this_thread::yield();
	}
	// The flag is set just before the wait, not in it, so this pause lets the waiter get into the
	// wait. The 200 ms leave about 150 ms of waiting after the close, and the wait must end by
	// timeout, not by failure.
	std::this_thread::sleep_for( std::chrono::milliseconds( 50 ) );
	EXPECT_TRUE( CloseHandle( event ) );
	waiter.join();
}

TEST( KernelTest, InitiallyOwnedMutexAndReleaseByAnotherThread )
{
	HANDLE mutex = CreateMutexW( nullptr, TRUE, nullptr );
	ASSERT_NE( mutex, nullptr );
	// The thread is joined at once, so the mutex is still owned by the main thread during all its
	// checks.
	std::thread( [&] {
		EXPECT_EQ( WaitForSingleObject( mutex, 0 ), WAIT_TIMEOUT );
		EXPECT_FALSE( ReleaseMutex( mutex ) );
		EXPECT_EQ( GetLastError(), ERROR_NOT_OWNER );
	} ).join();
	EXPECT_TRUE( ReleaseMutex( mutex ) );
	CloseHandle( mutex );
}

TEST( KernelTest, LockDirectoryIsPrivateToTheUser )
{
	const CUnicodeString folder = GetMutexLockDirectory();
	struct stat status {};
	// lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
	ASSERT_EQ( lstat( folder.ToUtf8().c_str(), &status ), 0 );
	EXPECT_TRUE( S_ISDIR( status.st_mode ) );
	EXPECT_EQ( status.st_uid, geteuid() );
	EXPECT_EQ( status.st_mode & 0777, 0700u );
}

TEST( KernelTest, LockDirectoryOpenToOthersIsRefused )
{
	const std::string base = TestSupport::OutputFolder( "LockDirectoryOpenToOthers" );
	const std::string shared = base + "/twk-locks-" + std::to_string( geteuid() );
	mkdir( shared.c_str(), 0700 );
	// chmod sets the mode exactly, while the mode given to mkdir is cut by the umask and has no
	// effect on a folder left by an earlier run.
	chmod( shared.c_str(), 0777 );
	const char* oldTmp = std::getenv( "TMPDIR" );
	// The value is copied because setenv may invalidate the pointer that getenv returned.
	const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
	setenv( "TMPDIR", base.c_str(), 1 );
	EXPECT_EQ( CreateMutexW( nullptr, FALSE, u"Global\\refused" ), nullptr );
	EXPECT_EQ( GetLastError(), ERROR_ACCESS_DENIED );
	// The same folder is accepted once it is private, so its mode was the reason for the refusal.
	chmod( shared.c_str(), 0700 );
	HANDLE mutex = CreateMutexW( nullptr, FALSE, u"Global\\accepted" );
	EXPECT_NE( mutex, nullptr );
	CloseHandle( mutex );
	if( oldTmp != nullptr ) {
		setenv( "TMPDIR", savedTmp.c_str(), 1 );
	} else {
		unsetenv( "TMPDIR" );
	}
}

TEST( KernelTest, LockDirectorySetting )
{
	const std::string folder = TestSupport::OutputFolder( "LockDirectorySetting" ) + "/locks";
	Twk::SetSetting( u"Image", u"LockDirectory", CUnicodeString::FromUtf8( folder ) );
	HANDLE mutex = CreateMutexW( nullptr, FALSE, u"Global\\0123ABCD" );
	EXPECT_NE( mutex, nullptr );
	// The backslash of the name becomes an underscore in the file name. The check comes while the
	// mutex is still open.
	EXPECT_TRUE( Twk::FileSystem::FileExists( CUnicodeString::FromUtf8( folder + "/Global_0123ABCD.lock" ) ) );
	CloseHandle( mutex );
	// The folder gets the checks of the default one: a relative path, a folder
	// open to others and a link to a private folder are refused.
	const std::string link = folder + "-link";
	// Removes a link left by an earlier run, which would make symlink fail.
	unlink( link.c_str() );
	ASSERT_EQ( symlink( folder.c_str(), link.c_str() ), 0 );
	// The folder is open to others only in its own round and private again after it. The link's
	// target is therefore private when its turn comes, and the link is refused for being a link.
	for( const std::string& refused : { std::string( "relative/locks" ), folder, link } ) {
		Twk::SetSetting( u"Image", u"LockDirectory", CUnicodeString::FromUtf8( refused ) );
		if( refused == folder ) {
			chmod( folder.c_str(), 0777 );
		}
		EXPECT_EQ( CreateMutexW( nullptr, FALSE, u"Global\\0123ABCD" ), nullptr ) << refused;
		EXPECT_EQ( GetLastError(), ERROR_ACCESS_DENIED ) << refused;
		chmod( folder.c_str(), 0700 );
	}
	Twk::RemoveSetting( u"Image", u"LockDirectory" );
}

TEST( KernelTest, MutexNamesOutsideTheNamespaceRulesAreRefused )
{
	// The backslash after Global is part of the prefix; a second one is refused.
	EXPECT_EQ( CreateMutexW( nullptr, FALSE, u"Global\\a\\b" ), nullptr );
	EXPECT_EQ( GetLastError(), ERROR_BAD_PATHNAME );
	const std::u16string tooLong( 300, u'x' );
	EXPECT_EQ( CreateMutexW( nullptr, FALSE, tooLong.c_str() ), nullptr );
	EXPECT_EQ( GetLastError(), ERROR_FILENAME_EXCED_RANGE );
}

TEST( KernelTest, TickCountersAgree )
{
	const uint64_t wide = GetTickCount64();
	const DWORD narrow = GetTickCount();
	// The 32-bit counter wraps after about 49.7 days, and unsigned subtraction stays right across
	// that: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms. The wide counter must be read first, or the
	// difference could fall below zero and become huge.
	EXPECT_LE( static_cast<DWORD>( narrow - static_cast<DWORD>( wide ) ), 1000u );
}

TEST( KernelTest, GuidsAreRandomVersionFour )
{
	GUID a{};
	GUID b{};
	EXPECT_EQ( CoCreateGuid( &a ), S_OK );
	EXPECT_EQ( CoCreateGuid( &b ), S_OK );
	EXPECT_NE( std::memcmp( &a, &b, sizeof( GUID ) ), 0 );
	// The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be 10, so
	// that byte lies between 0x80 and 0xBF.
	EXPECT_EQ( a.Data3 >> 12, 4 );
	EXPECT_EQ( a.Data4[0] & 0xC0, 0x80 );
	EXPECT_EQ( CoCreateGuid( nullptr ), E_POINTER );
}

// Whichever allocation fails, a named mutex that cannot be made leaves no lock
// file open.
TEST( KernelTest, NamedMutexLeaksNoDescriptorWhenAnAllocationFails )
{
	// The lock folder is made once, outside the count.
	CloseHandle( CreateMutexW( nullptr, FALSE, u"Global\allocations" ) );
	const int descriptors = TestSupport::OpenDescriptorCount();
	const int allocations = TestSupport::RunWithEachAllocationFailing(
		[] {
			// A null result is fine here. A mutex that was made must be closed, as its open lock
			// file would count as a leak in the check after each run.
			HANDLE mutex = CreateMutexW( nullptr, FALSE, u"Global\allocations" );
			if( mutex != nullptr ) {
				CloseHandle( mutex );
			}
		},
		[&] { EXPECT_EQ( TestSupport::OpenDescriptorCount(), descriptors ); } );
	EXPECT_GT( allocations, 2 );
}
