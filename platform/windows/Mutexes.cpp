// Mutexes of the Windows-call layer. A mutex has one owning thread and a
// recursion count; a named one adds a lock file in the user's lock folder,
// held with flock(LOCK_EX) while a thread of this process owns it, so the
// kernel releases it when the owning process dies. A byte written to the file
// while it is held tells the next owner that the last one died holding it
// (WAIT_ABANDONED). Every process that has the name open holds a shared
// open-file-description lock on the file's first byte; the one that takes that
// byte exclusively first has created the mutex. A lock file goes with the
// last process that has it open, unless its last owner died holding it: the
// folder's own lock (a lock on the lock folder) keeps the openings of the
// files and their removal apart, so no process opens a file that is being
// removed.
//
// Ownership is tied to the owning thread's life, not to its reusable id: each
// thread gets a number never given to another, and keeps a list of the
// mutexes it owns; when it ends, each of them is abandoned (the lock file is
// unlocked with its mark kept), so the next waiter of this or another process
// gets it with WAIT_ABANDONED.
#include "platform/windows/KernelObject.h"

#include "framework/Settings.h"
#include "framework/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Win {

namespace {

using namespace Internal;

constexpr size_t MaxMutexNameLength = 260;

const Twk::CSetup<Twk::CUnicodeString> lockDirectorySetting( u"Image", u"LockDirectory", Twk::CUnicodeString() );

DWORD ErrnoToError( int error )
{
	switch( error ) {
		case ENOMEM:
		case ENOSPC:
		case EMFILE:
		case ENFILE:
			return ERROR_NOT_ENOUGH_MEMORY;
		case ENAMETOOLONG:
			return ERROR_FILENAME_EXCED_RANGE;
		default:
			return ERROR_ACCESS_DENIED;
	}
}

class CMutexObject;

// The calling thread's number; 0 is nobody.
std::atomic<uint64_t> lastThreadNumber{ 0 };
thread_local uint64_t threadNumber = 0;

uint64_t ThisThread()
{
	if( threadNumber == 0 ) {
		threadNumber = lastThreadNumber.fetch_add( 1 ) + 1;
	}
	return threadNumber;
}

// The mutexes a thread owns, abandoned by the slot's destructor when the
// thread ends.
struct COwnedMutexes {
	uint64_t Thread = 0;
	std::vector<std::weak_ptr<CMutexObject>> Mutexes;
};

void AbandonOwnedMutexes( void* value );

class COwnedMutexesSlot {
public:
	COwnedMutexesSlot() : slot( Twk::ThreadObjectInternal::GetThreadDataStorage()->AllocSlot() ) {}
	// At unload: no thread's exit calls into this module any more.
	~COwnedMutexesSlot() { Twk::ThreadObjectInternal::GetThreadDataStorage()->FreeSlot( slot ); }

	// The calling thread's list, made on first use (null late in the thread's
	// exit, when its values are gone).
	COwnedMutexes* Get() const
	{
		auto* storage = Twk::ThreadObjectInternal::GetThreadDataStorage();
		auto* owned = static_cast<COwnedMutexes*>( storage->GetValue( slot ) );
		if( owned == nullptr ) {
			auto made = std::make_unique<COwnedMutexes>();
			made->Thread = ThisThread();
			storage->SetValue( slot, made.get(), &AbandonOwnedMutexes );
			if( storage->GetValue( slot ) == made.get() ) {
				owned = made.release();
			}
		}
		return owned;
	}

private:
	int slot;
};

const COwnedMutexesSlot ownedMutexes;

// The named mutexes open in this process, by lock-file path.
struct CNamedMutexTable {
	std::mutex lock;
	std::map<std::string, std::weak_ptr<CMutexObject>> mutexes;
};

CNamedMutexTable& NamedMutexTable()
{
	static auto* table = new CNamedMutexTable;
	return *table;
}

class CMutexObject : public CKernelObject, public std::enable_shared_from_this<CMutexObject> {
public:
	// fd is the open lock file of a named mutex, -1 for an unnamed one.
	CMutexObject( std::string path, int fd ) : path( std::move( path ) ), fd( fd ) {}
	~CMutexObject() override;

	DWORD Wait( DWORD milliseconds ) override;
	BOOL Release();
	// The owning thread ended: the mutex passes to the next waiter, abandoned.
	void Abandon( uint64_t thread );
	// Forgets the lock file in a forked child without touching the parent's locks.
	void DropAfterFork()
	{
		if( fd >= 0 ) {
			close( fd );
		}
		fd = -2;
	}

private:
	const std::string path;
	int fd;
	std::mutex lock;
	std::condition_variable released;
	uint64_t owner = 0;
	int recursion = 0;
	// An unnamed mutex's owner ended holding it (a named one keeps the mark).
	bool abandoned = false;

	DWORD LockFile( std::chrono::steady_clock::time_point deadline, bool infinite );
	void UnlockFile();
	void RemoveUnusedLockFile() noexcept;
};

// The lock folder's own lock (flock on the folder of the lock file), held
// from construction to destruction: shared while a lock file is opened,
// exclusive while one is removed.
class CLockFolderLock {
public:
	CLockFolderLock( const std::string& lockFilePath, int operation )
	{
		const std::string folder = lockFilePath.substr( 0, lockFilePath.rfind( '/' ) );
		fd = open( folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC );
		while( fd >= 0 && flock( fd, operation ) != 0 ) {
			if( errno != EINTR ) {
				close( fd );
				fd = -1;
			}
		}
	}
	// Closing the folder drops its lock.
	~CLockFolderLock()
	{
		if( fd >= 0 ) {
			close( fd );
		}
	}
	CLockFolderLock( const CLockFolderLock& ) = delete;
	CLockFolderLock& operator=( const CLockFolderLock& ) = delete;

	bool IsHeld() const { return fd >= 0; }

private:
	int fd = -1;
};

bool SetRangeLock( int fd, short type, bool wait );

CMutexObject::~CMutexObject()
{
	if( fd >= 0 ) {
		if( !path.empty() && owner == 0 ) {
			RemoveUnusedLockFile();
		}
		// Closing the last descriptor drops both locks; an owned mutex stays
		// marked, so its next owner sees it abandoned.
		close( fd );
	}
	if( !path.empty() ) {
		CNamedMutexTable& table = NamedMutexTable();
		std::lock_guard<std::mutex> guard( table.lock );
		const auto found = table.mutexes.find( path );
		if( found != table.mutexes.end() && found->second.expired() ) {
			table.mutexes.erase( found );
		}
	}
}

void CMutexObject::RemoveUnusedLockFile() noexcept
{
	const CLockFolderLock folderLock( path, LOCK_EX );
	// Every process that has the file open holds a shared lock on its first
	// byte, so taking it exclusively tells that none does; a file marked by an
	// owner that died holding the mutex stays for its next owner to see.
	struct stat opened {};
	struct stat named {};
	if( !folderLock.IsHeld() || !SetRangeLock( fd, F_WRLCK, false ) || fstat( fd, &opened ) != 0 || opened.st_size != 0
		|| lstat( path.c_str(), &named ) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino ) {
		return;
	}
	unlink( path.c_str() );
}

DWORD CMutexObject::Wait( DWORD milliseconds )
{
	const uint64_t self = ThisThread();
	const bool infinite = milliseconds == INFINITE;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds( infinite ? 0 : milliseconds );
	std::unique_lock<std::mutex> guard( lock );
	if( fd == -2 ) {
		SetLastError( ERROR_INVALID_HANDLE );
		return WAIT_FAILED;
	}
	if( owner == self ) {
		if( recursion == 0x7FFFFFFF ) {
			SetLastError( ERROR_NOT_ENOUGH_MEMORY );
			return WAIT_FAILED;
		}
		recursion++;
		return WAIT_OBJECT_0;
	}
	const auto isFree = [this] { return owner == 0; };
	if( infinite ) {
		released.wait( guard, isFree );
	} else if( !released.wait_until( guard, deadline, isFree ) ) {
		return WAIT_TIMEOUT;
	}
	// The thread owns the mutex within the process; other threads wait above
	// while it takes the lock file.
	owner = self;
	DWORD result = WAIT_OBJECT_0;
	if( fd >= 0 ) {
		guard.unlock();
		result = LockFile( deadline, infinite );
		guard.lock();
	} else if( std::exchange( abandoned, false ) ) {
		result = WAIT_ABANDONED;
	}
	if( result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ) {
		recursion = 1;
		guard.unlock();
		if( COwnedMutexes* owned = ownedMutexes.Get() ) {
			owned->Mutexes.push_back( weak_from_this() );
		}
	} else {
		owner = 0;
		released.notify_one();
	}
	return result;
}

DWORD CMutexObject::LockFile( std::chrono::steady_clock::time_point deadline, bool infinite )
{
	auto pause = std::chrono::milliseconds( 1 );
	for( ;; ) {
		if( flock( fd, infinite ? LOCK_EX : LOCK_EX | LOCK_NB ) == 0 ) {
			break;
		}
		if( errno == EINTR ) {
			continue;
		}
		if( errno != EWOULDBLOCK ) {
			SetLastError( ErrnoToError( errno ) );
			return WAIT_FAILED;
		}
		const auto now = std::chrono::steady_clock::now();
		if( now >= deadline ) {
			return WAIT_TIMEOUT;
		}
		std::this_thread::sleep_for( std::min<std::chrono::steady_clock::duration>( pause, deadline - now ) );
		pause = std::min( pause * 2, std::chrono::milliseconds( 20 ) );
	}
	struct stat status {};
	const bool abandoned = fstat( fd, &status ) == 0 && status.st_size > 0;
	const char mark = 'H';
	if( pwrite( fd, &mark, 1, 0 ) != 1 ) {
		// Without the mark only the abandoned answer is lost; the lock holds.
	}
	return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

void CMutexObject::UnlockFile()
{
	if( ftruncate( fd, 0 ) != 0 ) {
		// The next owner will see the mutex abandoned; it still gets it.
	}
	flock( fd, LOCK_UN );
}

BOOL CMutexObject::Release()
{
	{
		std::lock_guard<std::mutex> guard( lock );
		if( owner != ThisThread() || recursion == 0 ) {
			SetLastError( ERROR_NOT_OWNER );
			return FALSE;
		}
		if( --recursion > 0 ) {
			return TRUE;
		}
		if( fd >= 0 ) {
			UnlockFile();
		}
		owner = 0;
		released.notify_one();
	}
	if( COwnedMutexes* owned = ownedMutexes.Get() ) {
		std::erase_if( owned->Mutexes, [this]( const std::weak_ptr<CMutexObject>& m ) {
			const auto mutex = m.lock();
			return mutex == nullptr || mutex.get() == this;
		} );
	}
	return TRUE;
}

void CMutexObject::Abandon( uint64_t thread )
{
	std::lock_guard<std::mutex> guard( lock );
	if( owner != thread || recursion == 0 ) {
		return;
	}
	if( fd >= 0 ) {
		// The mark stays: whoever locks the file next sees the mutex abandoned.
		flock( fd, LOCK_UN );
	} else {
		abandoned = true;
	}
	recursion = 0;
	owner = 0;
	released.notify_one();
}

void AbandonOwnedMutexes( void* value )
{
	const std::unique_ptr<COwnedMutexes> owned( static_cast<COwnedMutexes*>( value ) );
	for( const std::weak_ptr<CMutexObject>& m : owned->Mutexes ) {
		if( const auto mutex = m.lock() ) {
			mutex->Abandon( owned->Thread );
		}
	}
}

// Lock-file name of a mutex name: the namespace prefix becomes "Global_" or
// "Local_", every character but letters, digits, '-' and '_' is escaped as %XXXX,
// so a name can never reach outside the lock folder.
bool LockFileName( const std::u16string& name, std::string& fileName )
{
	std::u16string_view rest( name );
	fileName = "Local_";
	if( rest.starts_with( u"Global\\" ) ) {
		fileName = "Global_";
		rest.remove_prefix( 7 );
	} else if( rest.starts_with( u"Local\\" ) ) {
		rest.remove_prefix( 6 );
	}
	for( const char16_t c : rest ) {
		if( c == u'\\' ) {
			SetLastError( ERROR_BAD_PATHNAME );
			return false;
		}
		if( ( c >= u'0' && c <= u'9' ) || ( c >= u'A' && c <= u'Z' ) || ( c >= u'a' && c <= u'z' ) || c == u'-' || c == u'_' ) {
			fileName += static_cast<char>( c );
		} else {
			static const char digits[] = "0123456789ABCDEF";
			fileName += '%';
			for( int shift = 12; shift >= 0; shift -= 4 ) {
				fileName += digits[( c >> shift ) & 0xF];
			}
		}
	}
	fileName += ".lock";
	return true;
}

bool SetRangeLock( int fd, short type, bool wait )
{
	struct flock range {};
	range.l_type = type;
	range.l_whence = SEEK_SET;
	range.l_start = 0;
	range.l_len = 1;
	for( ;; ) {
		if( fcntl( fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range ) == 0 ) {
			return true;
		}
		if( errno != EINTR ) {
			return false;
		}
	}
}

// Opens the lock file and marks this process as one that has it open; created
// tells whether no other process had it open.
int OpenLockFile( const std::string& path, bool& created )
{
	const CLockFolderLock folderLock( path, LOCK_SH );
	const int fd = open( path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600 );
	if( fd < 0 ) {
		SetLastError( ErrnoToError( errno ) );
		return -1;
	}
	// The exclusive byte lock is turned into a shared one atomically, so two
	// processes can never both see themselves first.
	created = SetRangeLock( fd, F_WRLCK, false );
	if( !SetRangeLock( fd, F_RDLCK, true ) && errno != EINVAL ) {
		SetLastError( ErrnoToError( errno ) );
		close( fd );
		return -1;
	}
	return fd;
}

void PrepareFork()
{
	NamedMutexTable().lock.lock();
}

void ParentAfterFork()
{
	NamedMutexTable().lock.unlock();
}

void ChildAfterFork()
{
	CNamedMutexTable& table = NamedMutexTable();
	for( auto& entry : table.mutexes ) {
		if( const auto mutex = entry.second.lock() ) {
			mutex->DropAfterFork();
		}
	}
	table.mutexes.clear();
	table.lock.unlock();
}

const int forkHandlers = pthread_atfork( PrepareFork, ParentAfterFork, ChildAfterFork );

// A real folder (not a link) of this user that nobody else may enter.
bool IsPrivateDirectory( const std::string& path )
{
	struct stat status {};
	return lstat( path.c_str(), &status ) == 0 && S_ISDIR( status.st_mode ) && status.st_uid == geteuid() && ( status.st_mode & 077 ) == 0;
}

} // namespace

Twk::CUnicodeString GetMutexLockDirectory()
{
	const Twk::CUnicodeString configured = lockDirectorySetting.Get();
	if( !configured.IsEmpty() ) {
		// A configured folder gets the same checks as the default one.
		const std::string path = configured.ToUtf8();
		if( path.front() != '/' ) {
			ThrowLastError( ERROR_ACCESS_DENIED );
		}
		mkdir( path.c_str(), 0700 );
		if( !IsPrivateDirectory( path ) ) {
			ThrowLastError( ERROR_ACCESS_DENIED );
		}
		return configured;
	}
	const char* tmp = std::getenv( "TMPDIR" );
	std::string path = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
	while( path.size() > 1 && path.back() == '/' ) {
		path.pop_back();
	}
	path += "/twk-locks-" + std::to_string( geteuid() );
	mkdir( path.c_str(), 0700 );
	if( !IsPrivateDirectory( path ) ) {
		ThrowLastError( ERROR_ACCESS_DENIED );
	}
	return Twk::CUnicodeString::FromUtf8( path );
}

HANDLE CreateMutexW( SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name )
{
	static_cast<void>( forkHandlers );
	if( attributes != nullptr ) {
		SetLastError( ERROR_INVALID_PARAMETER );
		return nullptr;
	}
	try {
		const std::u16string nameText = name == nullptr ? std::u16string() : std::u16string( name );
		std::shared_ptr<CMutexObject> mutex;
		bool created = true;
		if( nameText.empty() ) {
			mutex = std::make_shared<CMutexObject>( std::string(), -1 );
		} else {
			std::string fileName;
			if( nameText.size() > MaxMutexNameLength ) {
				SetLastError( ERROR_FILENAME_EXCED_RANGE );
				return nullptr;
			}
			if( !LockFileName( nameText, fileName ) ) {
				return nullptr;
			}
			const std::string path = GetMutexLockDirectory().ToUtf8() + "/" + fileName;
			CNamedMutexTable& table = NamedMutexTable();
			std::lock_guard<std::mutex> guard( table.lock );
			mutex = table.mutexes[path].lock();
			if( mutex != nullptr ) {
				created = false;
			} else {
				const int fd = OpenLockFile( path, created );
				if( fd < 0 ) {
					return nullptr;
				}
				try {
					mutex = std::make_shared<CMutexObject>( path, fd );
				} catch( ... ) {
					// The object that would close it was not made.
					close( fd );
					throw;
				}
				table.mutexes[path] = mutex;
			}
		}
		if( initialOwner != FALSE && created && mutex->Wait( INFINITE ) == WAIT_FAILED ) {
			return nullptr;
		}
		HANDLE handle = InsertHandle( std::move( mutex ) );
		SetLastError( created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS );
		return handle;
	} catch( const CLastErrorException& e ) {
		SetLastError( e.Code() );
		return nullptr;
	} catch( const std::bad_alloc& ) {
		SetLastError( ERROR_NOT_ENOUGH_MEMORY );
		return nullptr;
	}
}

BOOL ReleaseMutex( HANDLE mutex )
{
	const auto object = LookupHandleAs<CMutexObject>( mutex );
	return object == nullptr ? FALSE : object->Release();
}

} // namespace Win
