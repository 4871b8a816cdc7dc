/*
 * Tracks the shared objects built on the framework and takes each through announcement, attach,
 * start, stop and detach. A module's constructors open its static part and announce its entry;
 * StartUp (linked modules) or LoadModule (dlopened ones) later calls that entry, which registers
 * callbacks and reports whether static initialisation failed. StartModule and StopModule then run
 * those callbacks, and the entry is called again to detach, at unload or at process exit. All of
 * this shares the one state object behind State(), guarded by its lock, except the reported
 * version, which is a separate atomic.
 */
#include "framework/Module.h"
#include "framework/Errors.h"
#include "framework/FileSystem.h"
#include "framework/Trace.h"

#include <atomic>
#include <dlfcn.h>
#include <link.h>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

extern "C" int __cxa_atexit( void ( *function )( void* ), void* argument, void* dsoHandle );
extern "C" void* __dso_handle;

namespace Twk {

namespace {

// One entry per BeginStaticPart, removed by the EndStaticPart called from the same module.
struct CStaticPart {
	TModuleHandle module;
	bool hasError;
};

// Flags move in order: announced (entry set), attached, registered (set by the entry itself
// through RegisterModule), started. A record made by RegisterModule alone has no entry, so it is
// started and stopped but not attached or detached.
struct CModule {
	TModuleHandle handle = nullptr;
	TModuleEntry entry = nullptr;
	bool attached = false;
	bool registered = false;
	bool started = false;
	TModuleCallback onStart = nullptr;
	TModuleCallback onStop = nullptr;
	void* dlHandle = nullptr;  // set for the module LoadModule was asked for
	int loadCount = 0;
	int loadGroup = 0;         // the LoadModule call that mapped it; 0 for linked modules
};

struct CFrameworkState {
	// Recursive because entries and callbacks run with the lock held and call back into functions
	// here, such as RegisterModule, on the same thread; a plain mutex would deadlock.
	std::recursive_mutex lock;
	std::vector<CStaticPart> openParts;
	// Outlives the closed part, because a module's entry closes its part first and asks for the
	// error afterwards.
	bool lastPartHadError = false;
	std::vector<CModule*> modules;  // in announcement order; records are never freed
	std::vector<TModuleHandle> resourceModules;
	bool started = false;
	// Negative while dlopen runs in LoadModule: -3 means that modules announced now belong to
	// group 3.
	int nextLoadGroup = 1;
};

// Created on first use, so constructors that run very early can call it, and not destroyed, so
// exit handlers and late static destructors still find it.
CFrameworkState& State()
{
	static auto* state = new CFrameworkState;
	return *state;
}

// 0 means no override. It is constant-initialised, so a module's static initializer can read it at
// any time.
std::atomic<int> reportedVersion{ 0 };

// The caller holds the lock. Records left behind by an unload have neither entry nor registration
// and are skipped; otherwise a new module mapped at the same address would be taken for the old
// one.
CModule* FindModule( TModuleHandle handle )
{
	for( CModule* module : State().modules ) {
		if( module->handle == handle && ( module->entry != nullptr || module->registered ) ) {
			return module;
		}
	}
	return nullptr;
}

void DetachModule( CModule* module )
{
	if( !module->attached ) {
		return;
	}
	// Cleared before the call, so a second detach, such as the exit handler after an unload, does
	// nothing.
	module->attached = false;
	module->entry( module->handle, DLL_PROCESS_DETACH );
}

// Runs at exit before the module's own static destructors (it is registered
// after them), so a linked module is detached while it is still whole.
void DetachAtExit( void* argument )
{
	std::lock_guard<std::recursive_mutex> guard( State().lock );
	DetachModule( static_cast<CModule*>( argument ) );
}

// Attaches every announced module not yet attached; answers the modules that
// refused (their load failed).
std::vector<CModule*> AttachAnnounced( int loadGroup )
{
	std::vector<CModule*> refused;
	for( CModule* module : State().modules ) {
		if( module->attached || module->entry == nullptr || module->loadGroup != loadGroup ) {
			continue;
		}
		// Set before the entry runs, so a module that refuses still gets its detach call from
		// DetachLoadGroup or at exit.
		module->attached = true;
		// The handler stays registered after an unload; its argument remains valid because records
		// are not freed.
		__cxa_atexit( &DetachAtExit, module, &__dso_handle );
		if( !module->entry( module->handle, DLL_PROCESS_ATTACH ) ) {
			refused.push_back( module );
		}
	}
	return refused;
}

void StartModule( CModule* module )
{
	if( module->registered && !module->started && module->onStart != nullptr ) {
		module->onStart();
	}
	// A registered module without onStart counts as started too, so its onStop still runs. If
	// onStart raises, this line is not reached and onStop will not be called for it.
	module->started = module->registered;
}

void StopModule( CModule* module )
{
	if( module->started ) {
		// Cleared first, so a callback that raises is not run again by a later stop.
		module->started = false;
		if( module->onStop != nullptr ) {
			module->onStop();
		}
	}
}

// Runs one step of a shut-down; the first error is kept for after the last step.
template<class TStep>
void RunStep( std::exception_ptr& firstError, TStep&& step )
{
	try {
		step();
	} catch( ... ) {
		if( firstError == nullptr ) {
			firstError = std::current_exception();
		}
	}
}

// Detaches the modules one LoadModule call mapped, newest first, and forgets
// their entries (their code goes with the dlclose that follows).
void DetachLoadGroup( int group )
{
	std::vector<CModule*>& modules = State().modules;
	for( auto it = modules.rbegin(); it != modules.rend(); ++it ) {
		if( ( *it )->loadGroup == group ) {
			DetachModule( *it );
			( *it )->entry = nullptr;
			( *it )->registered = false;
		}
	}
}

struct CLoadBase {
	TModuleHandle handle = nullptr;
};

int FindLoadBase( struct dl_phdr_info* info, size_t, void* data )
{
	// The first object is the main program; its handle is its lowest mapped segment.
	for( int i = 0; i < info->dlpi_phnum; i++ ) {
		if( info->dlpi_phdr[i].p_type == PT_LOAD ) {
			// Load bias plus segment address: bias 0 with p_vaddr 0x400000 gives 0x400000.
			// Loadable segments are sorted by address in ELF, so the first one found is the
			// lowest.
			static_cast<CLoadBase*>( data )->handle = reinterpret_cast<TModuleHandle>( info->dlpi_addr + info->dlpi_phdr[i].p_vaddr );
			// A non-zero answer ends dl_iterate_phdr, so no object after the first is looked at.
			return 1;
		}
	}
	return 1;
}

// The newest open static part of a module.
std::vector<CStaticPart>::reverse_iterator FindOpenPart( CFrameworkState& state, TModuleHandle module )
{
	return std::find_if( state.openParts.rbegin(), state.openParts.rend(), [module]( const CStaticPart& part ) { return part.module == module; } );
}

} // namespace

// The module whose static part is open, for the factory's bookkeeping.
TModuleHandle StaticPartModule()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	return state.openParts.empty() ? nullptr : state.openParts.back().module;
}

int GetFrameworkVersion()
{
	const int version = reportedVersion.load();
	return version != 0 ? version : FrameworkVersion;
}

void Testing::SetReportedFrameworkVersion( int version )
{
	reportedVersion.store( version );
}

void BeginStaticPart()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	// The return address lies in the calling module's code, which is how the part gets its owner;
	// the call must therefore come directly from the module, not through a helper in another one.
	state.openParts.push_back( CStaticPart{ GetModuleHandleOf( __builtin_return_address( 0 ) ), false } );
}

void EndStaticPart()
{
	const TModuleHandle caller = GetModuleHandleOf( __builtin_return_address( 0 ) );
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	// The parts of one load close in announcement order, not as a stack: each
	// module closes its own.
	const auto part = FindOpenPart( state, caller );
	if( part == state.openParts.rend() ) {
		return;
	}
	state.lastPartHadError = part->hasError;
	// A reverse iterator's base() is one element further on. With parts A, B and part at A,
	// part.base() is B, while std::next( part ).base() is A, the one to erase.
	state.openParts.erase( std::next( part ).base() );
}

bool HasStaticPartError()
{
	const TModuleHandle caller = GetModuleHandleOf( __builtin_return_address( 0 ) );
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	const auto part = FindOpenPart( state, caller );
	return part == state.openParts.rend() ? state.lastPartHadError : part->hasError;
}

// An exception leaving a static initializer would end the process, so it becomes a flag on the
// newest open part, which the module's entry later turns into a refused load. The message goes to
// the trace in either case.
void RunStaticInitializer( const std::function<void()>& work ) noexcept
{
	try {
		work();
	} catch( const std::exception& e ) {
		CFrameworkState& state = State();
		std::lock_guard<std::recursive_mutex> guard( state.lock );
		if( !state.openParts.empty() ) {
			state.openParts.back().hasError = true;
		}
		Trace( "Static initialisation failed: %s\n", e.what() );
	} catch( ... ) {
		CFrameworkState& state = State();
		std::lock_guard<std::recursive_mutex> guard( state.lock );
		if( !state.openParts.empty() ) {
			state.openParts.back().hasError = true;
		}
		Trace( "Static initialisation failed\n" );
	}
}

void AnnounceModule( TModuleHandle handle, TModuleEntry entry )
{
	TWK_ASSERT( handle != nullptr && entry != nullptr );
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	CModule* module = new CModule;
	module->handle = handle;
	module->entry = entry;
	// Modules mapped by a LoadModule call belong to it; the others are linked.
	module->loadGroup = state.nextLoadGroup < 0 ? -state.nextLoadGroup : 0;
	state.modules.push_back( module );
}

// Usually called from the entry during attach and fills the announced record; a handle with no
// live record gets a new one in group 0. Registering does not call onStart: StartUp or LoadModule
// does.
void RegisterModule( TModuleHandle handle, TModuleCallback onStart, TModuleCallback onStop )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	CModule* module = FindModule( handle );
	if( module == nullptr ) {
		module = new CModule;
		module->handle = handle;
		state.modules.push_back( module );
	}
	module->registered = true;
	module->onStart = onStart;
	module->onStop = onStop;
}

// Clears started without calling onStop, so a module must be stopped before it is detached if its
// callback is to run.
void UnregisterModule( TModuleHandle handle )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	CModule* module = FindModule( handle );
	if( module != nullptr ) {
		module->registered = false;
		module->started = false;
	}
}

void AddNotUnloadingResourceModule( TModuleHandle handle )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	state.resourceModules.push_back( handle );
}

// Removes every occurrence of the handle, so one call undoes repeated additions.
void RemoveResourceModule( TModuleHandle handle )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	std::erase( state.resourceModules, handle );
}

bool IsResourceModule( TModuleHandle handle )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	return std::find( state.resourceModules.begin(), state.resourceModules.end(), handle ) != state.resourceModules.end();
}

// Any address inside the mapping will do. Null, or an address dladdr cannot place, answers the
// main program's handle rather than null.
TModuleHandle GetModuleHandleOf( const void* address )
{
	Dl_info info;
	if( address != nullptr && dladdr( address, &info ) != 0 && info.dli_fbase != nullptr ) {
		return info.dli_fbase;
	}
	return GetMainModuleHandle();
}

TModuleHandle GetMainModuleHandle()
{
	CLoadBase base;
	dl_iterate_phdr( &FindLoadBase, &base );
	return base.handle;
}

CUnicodeString GetModulePath( TModuleHandle handle )
{
	Dl_info info;
	if( handle != nullptr && dladdr( handle, &info ) != 0 && info.dli_fname != nullptr ) {
		return CUnicodeString::FromUtf8( info.dli_fname );
	}
	return CUnicodeString();
}

TModuleHandle LoadModule( const CUnicodeString& path )
{
	// dlopen would look up a bare name in the library search path. The empty test comes first so
	// that path[0] is not read on an empty path.
	if( path.IsEmpty() || path[0] != u'/' ) {
		GenerateCheck( ERR_MODULE_LOAD_FAILED, path, u"the path is not absolute" );
	}
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	// With the counter at 3, group is 3, the counter is -3 during dlopen and 4 after it. It is
	// restored before the failure test, so a failed load leaves no negative counter behind.
	const int group = state.nextLoadGroup++;
	// Announcements during dlopen carry the group (a negative counter marks the load).
	state.nextLoadGroup = -group;
	// RTLD_NOW makes unresolved symbols fail here rather than at a later call. The module's
	// constructors run inside this call, so its announcements are in place when it returns.
	void* dlHandle = dlopen( path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL );
	state.nextLoadGroup = group + 1;
	if( dlHandle == nullptr ) {
		const char* reason = dlerror();
		GenerateCheck( ERR_MODULE_LOAD_FAILED, path, CUnicodeString::FromUtf8( reason == nullptr ? "" : reason ) );
	}
	struct link_map* map = nullptr;
	TModuleHandle handle = nullptr;
	if( dlinfo( dlHandle, RTLD_DI_LINKMAP, &map ) == 0 && map != nullptr ) {
		// The dynamic section lies inside the mapping, so this yields the same base address that
		// the module's raw entry recorded for itself.
		handle = GetModuleHandleOf( map->l_ld );
	}
	// Until a record holds the handle, a raise (a refused load, or no memory
	// for the records) detaches what was attached and unmaps the module.
	CModule* module = nullptr;
	try {
		if( !AttachAnnounced( group ).empty() ) {
			GenerateCheck( ERR_MODULE_LOAD_FAILED, path, u"static initialisation failed" );
		}
		module = FindModule( handle );
		if( module == nullptr ) {
			auto record = std::make_unique<CModule>();
			record->handle = handle;
			record->loadGroup = group;
			// The unique_ptr owns the record until push_back has succeeded, so running out of
			// memory there does not leak it.
			state.modules.push_back( record.get() );
			module = record.release();
		}
	} catch( ... ) {
		// Detaching calls into the module's code, so it has to come before dlclose.
		DetachLoadGroup( group );
		dlclose( dlHandle );
		throw;
	}
	// One dlopen reference is kept however often the module is loaded; a repeated load gives its
	// own back and only raises loadCount. Two loads leave loadCount at 2, so the first
	// UnloadModule just lowers it to 1 and the second does the work.
	if( module->dlHandle == nullptr ) {
		module->dlHandle = dlHandle;
		module->loadGroup = group;
	} else {
		dlclose( dlHandle );
	}
	module->loadCount++;
	// Before StartUp the module stays attached but not started, and StartUp picks it up. On a
	// repeated load no record carries the new group, so nothing is started twice.
	if( state.started ) {
		for( CModule* m : state.modules ) {
			if( m->loadGroup == group ) {
				StartModule( m );
			}
		}
	}
	return handle;
}

void UnloadModule( TModuleHandle handle )
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	CModule* module = FindModule( handle );
	TWK_ASSERT( module != nullptr && module->dlHandle != nullptr && module->loadCount > 0 );
	if( --module->loadCount > 0 ) {
		return;
	}
	const int group = module->loadGroup;
	void* dlHandle = std::exchange( module->dlHandle, nullptr );
	std::exception_ptr firstError;
	// All modules of the group are stopped before the first is detached: callbacks still find the
	// whole group attached, and detaching unregisters a module, which would make StopModule skip
	// it.
	for( auto it = state.modules.rbegin(); it != state.modules.rend(); ++it ) {
		if( ( *it )->loadGroup == group ) {
			RunStep( firstError, [it] { StopModule( *it ); } );
		}
	}
	DetachLoadGroup( group );
	dlclose( dlHandle );
	if( firstError != nullptr ) {
		std::rethrow_exception( firstError );
	}
}

void StartUp()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	const std::vector<CModule*> refused = AttachAnnounced( 0 );
	if( !refused.empty() ) {
		GenerateCheck( ERR_MODULE_LOAD_FAILED, GetModulePath( refused.front()->handle ), u"static initialisation failed" );
	}
	// Set before the callbacks, so a module that one of them loads is started at once by
	// LoadModule.
	state.started = true;
	// Goes by index because a callback may load modules and grow the vector, which would
	// invalidate iterators. Modules started that way are reached here again and skipped by their
	// started flag.
	for( size_t i = 0; i < state.modules.size(); i++ ) {
		StartModule( state.modules[i] );
	}
}

// Modules stay attached and registered, so a later StartUp would call their start callbacks again;
// linked ones are detached at exit. IsStarted still answers true while the callbacks run.
void ShutDown()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	std::exception_ptr firstError;
	for( auto it = state.modules.rbegin(); it != state.modules.rend(); ++it ) {
		RunStep( firstError, [it] { StopModule( *it ); } );
	}
	state.started = false;
	// Comes after the callbacks, so the temporary root is still there while modules shut down.
	FileSystem::RemoveVirtualRootDir();
	if( firstError != nullptr ) {
		std::rethrow_exception( firstError );
	}
}

bool IsStarted()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	return state.started;
}

// Answers a copy in announcement order, which later loads and unloads do not change.
std::vector<TModuleHandle> GetRegisteredModules()
{
	CFrameworkState& state = State();
	std::lock_guard<std::recursive_mutex> guard( state.lock );
	std::vector<TModuleHandle> handles;
	for( const CModule* module : state.modules ) {
		if( module->registered ) {
			handles.push_back( module->handle );
		}
	}
	return handles;
}

} // namespace Twk
