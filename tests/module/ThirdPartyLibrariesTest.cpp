// The helper-module loader: finding modules beside the library, loading and
// initialising once, absence without error, unloading, and the forbidden heap
// around every module entry.
#include "image/module/Module.h"
#include "image/module/ThirdPartyLibraries.h"

#include "framework/Dll.h"
#include "framework/FileSystem.h"
#include "framework/Module.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Image::ThirdParty::ILibraries;
using Image::ThirdParty::TLibrary;

namespace {

// Runs the helper-module loader on real shared objects and checks what it loads, initialises and
// unloads. A counting helper module calls RecordHelperModuleEntry from its entries, which stores
// the entry's name and whether the forbidden heap was current; CountCalls reads that shared list
// back. The fixture starts each test with nothing loaded and an empty list, and most tests point
// the loader at a temporary folder holding just the modules they copied there. Checks that need a
// whole process to exit or shut down run in a forked child and answer through its exit status.
struct CEntryCall {
	std::string Entry;
	bool ForbiddenHeapCurrent;
};

// Guards entryCalls, since a load may run the entry on any racing thread. The two variables below
// the list have no lock: the test thread writes them while no load is running.
std::mutex entryCallsLock;
std::vector<CEntryCall> entryCalls;
Twk::IMemoryManager* forbiddenHeap = nullptr;
// Makes a recorded entry allocate, which raises while the forbidden heap is current.
bool allocateInEntry = false;

// Counting also checks that the forbidden heap was current in each matching call. It takes the
// lock itself, so a caller must not hold entryCallsLock.
int CountCalls( const std::string& entry )
{
	std::lock_guard<std::mutex> guard( entryCallsLock );
	int count = 0;
	for( const CEntryCall& call : entryCalls ) {
		if( call.Entry == entry ) {
			count++;
			EXPECT_TRUE( call.ForbiddenHeapCurrent ) << entry;
		}
	}
	return count;
}

} // namespace

// Called by the counting helper module from its entries.
extern "C" __attribute__( ( visibility( "default" ) ) ) void RecordHelperModuleEntry( const char* entry )
{
	{
		std::lock_guard<std::mutex> guard( entryCallsLock );
		// Recorded before the allocation below, so that an entry that then raises is still
		// counted.
		entryCalls.push_back( { entry, Twk::GetCurrentMemoryManager() == forbiddenHeap } );
	}
	if( allocateInEntry ) {
		Twk::Free( Twk::Allocate( 16 ) );
	}
}

namespace {

class ThirdPartyLibrariesTest : public testing::Test {
protected:
	void SetUp() override
	{
		libraries = Image::CreateObject<ILibraries>( u"Image.ThirdPartyLibraries" );
		forbiddenHeap = libraries->GetForbiddenHeap();
		libraries->UnloadAll();
		// Cleared after UnloadAll, so that entries recorded by that unloading do not count for the
		// new test. Taking the lock any earlier would deadlock, as a deinitialising entry locks
		// the same mutex.
		std::lock_guard<std::mutex> guard( entryCallsLock );
		entryCalls.clear();
	}
	void TearDown() override
	{
		// Must come before UnloadAll, or the deinitialising entries would raise during the
		// clean-up.
		allocateInEntry = false;
		libraries->UnloadAll();
		// Ends the override, so the next test takes modules from beside the library unless it sets
		// a folder of its own.
		Image::ThirdParty::Testing::SetModuleFolder( Twk::CUnicodeString() );
	}

	// A new, empty folder that the loader takes modules from.
	std::string UseEmptyModuleFolder()
	{
		const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
		Image::ThirdParty::Testing::SetModuleFolder( folder );
		return folder.ToUtf8();
	}
	static void PutModule( const std::string& folder, const char* builtModule, const char* moduleName )
	{
		// The loader looks for "lib" + name + ".so", so "Vessmar.CMS" becomes libVessmar.CMS.so.
		// Overwriting lets a test replace a bad file that it wrote under the same name.
		std::filesystem::copy_file( builtModule, folder + "/lib" + moduleName + ".so", std::filesystem::copy_options::overwrite_existing );
	}

	Twk::CPtr<ILibraries> libraries;
};

// The names lack the "lib" prefix and the ".so" suffix that the file names on disk have.
const std::pair<TLibrary, const char*> libraryTable[] = {
	{ Image::ThirdParty::L_WebP, "Vessmar.WebP" },
	{ Image::ThirdParty::L_Heif, "Vessmar.Heif" },
	{ Image::ThirdParty::L_CMS, "Vessmar.CMS" },
	{ Image::ThirdParty::L_OpenCV, "Vessmar.openCV" },
	{ Image::ThirdParty::L_OpenCVNonfree, "Vessmar.openCV.nonfree" },
};

TEST_F( ThirdPartyLibrariesTest, EveryHelperModuleIsFoundBesideTheLibraryAndInitialises )
{
	const Twk::CUnicodeString libraryFolder = Twk::FileSystem::GetFolder( Twk::GetModulePath( Image::CurrentModuleHandle() ) );
	for( const auto& [library, name] : libraryTable ) {
		EXPECT_TRUE( libraries->IsAvailable( library ) ) << name;
		Twk::CDll* module = libraries->GetModule( library );
		ASSERT_NE( module, nullptr ) << name;
		// The full path is compared, so a module of the same name picked up from another folder
		// would fail here.
		EXPECT_EQ( module->Path(), Twk::FileSystem::Merge( libraryFolder, Twk::CUnicodeString( "lib" ) + name + ".so" ) );
		EXPECT_NE( module->GetProcAddress( "InitializeModule" ), nullptr ) << name;
		EXPECT_NE( module->GetProcAddress( "DeinitializeModule" ), nullptr ) << name;
	}
	Twk::CDll* cms = libraries->GetModule( Image::ThirdParty::L_CMS );
	for( const char* function :
		{ "OpenProfile", "OpenEmbeddedProfile", "CreatePredefinedProfile", "ReleaseProfile", "CreateColorTransform", "ReleaseColorTransform" } ) {
		EXPECT_NE( cms->GetProcAddress( function ), nullptr ) << function;
	}
}

TEST_F( ThirdPartyLibrariesTest, ModuleIsLoadedAndInitialisedOnceAndAgainAfterUnload )
{
	PutModule( UseEmptyModuleFolder(), COUNTING_HELPER_PATH, "Vessmar.CMS" );
	Twk::CDll* first = libraries->GetModule( Image::ThirdParty::L_CMS );
	ASSERT_NE( first, nullptr );
	// The same pointer shows that the second call answers from the slot; the count of 1 below
	// shows that it did not initialise again.
	EXPECT_EQ( libraries->GetModule( Image::ThirdParty::L_CMS ), first );
	EXPECT_EQ( CountCalls( "InitializeModule" ), 1 );
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 0 );
	// The caller's memory manager is current again after the entry.
	EXPECT_EQ( Twk::GetCurrentMemoryManager(), Twk::GetDefaultMemoryManager() );

	libraries->UnloadAll();
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 1 );
	// A second unloading finds an empty slot, so the count below stays at 1.
	libraries->UnloadAll();
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 1 );

	ASSERT_NE( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
	// The counts run over the whole test: one from the first load and one from the reload make 2.
	EXPECT_EQ( CountCalls( "InitializeModule" ), 2 );
}

TEST_F( ThirdPartyLibrariesTest, RacingCallersShareOneLoad )
{
	PutModule( UseEmptyModuleFolder(), COUNTING_HELPER_PATH, "Vessmar.Heif" );
	std::vector<Twk::CDll*> modules( 8 );
	std::vector<std::thread> threads;
	for( size_t i = 0; i < modules.size(); i++ ) {
		// Each thread writes just its own element, and the vector already has its full size, so
		// the results need no lock. The index is captured by value because the loop goes on
		// changing it.
		threads.emplace_back( [this, &modules, i] { modules[i] = libraries->GetModule( Image::ThirdParty::L_Heif ); } );
	}
	for( auto& thread : threads ) {
		thread.join();
	}
	EXPECT_NE( modules[0], nullptr );
	// A set of one element means that all eight pointers are equal. Eight nulls would pass this
	// too, which is why the first is checked against null above.
	EXPECT_EQ( std::set<Twk::CDll*>( modules.begin(), modules.end() ).size(), 1u );
	EXPECT_EQ( CountCalls( "InitializeModule" ), 1 );
}

TEST_F( ThirdPartyLibrariesTest, MissingModuleIsAbsentWithoutErrorUntilItsFileIsThere )
{
	const std::string folder = UseEmptyModuleFolder();
	EXPECT_FALSE( libraries->IsAvailable( Image::ThirdParty::L_CMS ) );
	EXPECT_EQ( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
	EXPECT_EQ( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );

	PutModule( folder, COUNTING_HELPER_PATH, "Vessmar.CMS" );
	// Absence is not remembered: the file is found as soon as it is there, with no UnloadAll in
	// between.
	EXPECT_TRUE( libraries->IsAvailable( Image::ThirdParty::L_CMS ) );
	EXPECT_EQ( CountCalls( "InitializeModule" ), 0 ); // IsAvailable loads nothing
	EXPECT_NE( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
	EXPECT_EQ( CountCalls( "InitializeModule" ), 1 );
	// The other ids are still absent from this folder.
	EXPECT_EQ( libraries->GetModule( Image::ThirdParty::L_WebP ), nullptr );
}

TEST_F( ThirdPartyLibrariesTest, ModuleWithoutEntriesLoadsAndUnloads )
{
	PutModule( UseEmptyModuleFolder(), ENTRYLESS_HELPER_PATH, "Vessmar.openCV" );
	Twk::CDll* module = libraries->GetModule( Image::ThirdParty::L_OpenCV );
	ASSERT_NE( module, nullptr );
	using TAnswer = int ( * )();
	EXPECT_EQ( reinterpret_cast<TAnswer>( module->GetProcAddress( "HelperAnswer" ) )(), 42 );
	libraries->UnloadAll();
	// Both entries are optional. A module without them loads and unloads with no call recorded, so
	// the sum is 0.
	EXPECT_EQ( CountCalls( "InitializeModule" ) + CountCalls( "DeinitializeModule" ), 0 );
}

TEST_F( ThirdPartyLibrariesTest, FileThatIsNoModuleRaisesTheLoadErrorAndLeavesTheSlotEmpty )
{
	const std::string folder = UseEmptyModuleFolder();
	std::ofstream( folder + "/libVessmar.WebP.so" ) << "not a shared object";
	// Availability goes by the file's presence and not its content, so even this text file counts
	// as available; only loading it raises.
	EXPECT_TRUE( libraries->IsAvailable( Image::ThirdParty::L_WebP ) );
	EXPECT_CHECK_ERROR( libraries->GetModule( Image::ThirdParty::L_WebP ), Twk::ERR_MODULE_LOAD_FAILED );
	PutModule( folder, COUNTING_HELPER_PATH, "Vessmar.WebP" );
	EXPECT_NE( libraries->GetModule( Image::ThirdParty::L_WebP ), nullptr );
}

TEST_F( ThirdPartyLibrariesTest, IdOutsideTheTableIsAnInternalError )
{
	// The table holds five ids, so 5 is the first one past its end, and -1 tests the lower bound.
	for( const int id : { -1, 5, 6 } ) {
		EXPECT_INTERNAL_ERROR( libraries->IsAvailable( static_cast<TLibrary>( id ) ) );
		EXPECT_INTERNAL_ERROR( libraries->GetModule( static_cast<TLibrary>( id ) ) );
	}
}

TEST_F( ThirdPartyLibrariesTest, RelativeModuleFolderIsRefused )
{
	// The refused call must leave the current folder as it was, which the check below relies on.
	EXPECT_INTERNAL_ERROR( Image::ThirdParty::Testing::SetModuleFolder( u"relative/folder" ) );
	// The library's own folder still holds.
	EXPECT_TRUE( libraries->IsAvailable( Image::ThirdParty::L_CMS ) );
}

TEST_F( ThirdPartyLibrariesTest, ForbiddenHeapRefusesEveryAllocation )
{
	EXPECT_EQ( Image::ThirdParty::GetForbiddenHeap(), forbiddenHeap );
	EXPECT_INTERNAL_ERROR( forbiddenHeap->Allocate( 1 ) );
	int block = 0;
	// The block is a local variable that no heap gave out, so Free has to raise before it touches
	// it.
	EXPECT_INTERNAL_ERROR( forbiddenHeap->Free( &block ) );
	{
		// The switch lasts until the end of this scope, and the raised error inside must not
		// disturb the return to the default manager.
		Twk::CMemoryManagerSwitcher forbidden( forbiddenHeap );
		EXPECT_INTERNAL_ERROR( Twk::Allocate( 8 ) );
	}
	EXPECT_EQ( Twk::GetCurrentMemoryManager(), Twk::GetDefaultMemoryManager() );
}

TEST_F( ThirdPartyLibrariesTest, EntryThatAllocatesFailsTheLoadAndLeavesTheSlotEmpty )
{
	PutModule( UseEmptyModuleFolder(), COUNTING_HELPER_PATH, "Vessmar.CMS" );
	allocateInEntry = true;
	EXPECT_INTERNAL_ERROR( libraries->GetModule( Image::ThirdParty::L_CMS ) );
	// The manager has to be switched back on the failing path too, or every later allocation in
	// the process would raise.
	EXPECT_EQ( Twk::GetCurrentMemoryManager(), Twk::GetDefaultMemoryManager() );
	allocateInEntry = false;
	// Nothing was kept: the next call loads and initialises anew, and only that
	// load is deinitialised.
	EXPECT_NE( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
	// The failed attempt and the successful one make 2, while the single deinitialisation below
	// belongs to the successful one.
	EXPECT_EQ( CountCalls( "InitializeModule" ), 2 );
	libraries->UnloadAll();
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 1 );
}

TEST_F( ThirdPartyLibrariesTest, ShutDownCallbackUnloadsTheHelperModules )
{
	const std::string folder = UseEmptyModuleFolder();
	PutModule( folder, COUNTING_HELPER_PATH, "Vessmar.CMS" );
	ASSERT_NE( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
	Image::OnModuleStop();
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 1 );
	const std::string path = folder + "/libVessmar.CMS.so";
	// With RTLD_NOLOAD dlopen answers a handle only for an object already in the process, so null
	// proves that the module was really unmapped.
	EXPECT_EQ( dlopen( path.c_str(), RTLD_NOW | RTLD_NOLOAD ), nullptr );
	// With nothing loaded the callback finds nothing to unload.
	Image::OnModuleStop();
	EXPECT_EQ( CountCalls( "DeinitializeModule" ), 1 );
}

// Runs checks in a forked child that then leaves through exit without any
// clean-up of its own; answers the child's exit status (-1 when it did not
// exit normally).
int ExitStatusOfChild( const std::function<int()>& checks )
{
	// The child works on a copy of the process, so what it loads, records or shuts down does not
	// reach the parent's tests.
	const pid_t child = fork();
	if( child == 0 ) {
		int code = 0;
		try {
			code = checks();
		} catch( ... ) {
			// No set of failed checks gives 100: the bits used below add up to 63 at most, and the
			// missing modules to 5.
			code = 100;
		}
		// Unlike _exit, exit runs the static destructors and exit handlers, with whatever is still
		// loaded at that point.
		std::exit( code );
	}
	int status = 0;
	// The failed fork is tested first, because waitpid with -1 would wait for any child. A child
	// killed by a signal, as in a crash during exit, also gives -1.
	if( child < 0 || waitpid( child, &status, 0 ) != child || !WIFEXITED( status ) ) {
		return -1;
	}
	return WEXITSTATUS( status );
}

TEST_F( ThirdPartyLibrariesTest, AProcessThatExitsWithoutShutDownWithEveryHelperModuleLoadedExitsCleanly )
{
	EXPECT_EQ( ExitStatusOfChild( [this] {
		int missing = 0;
		for( const auto& [library, name] : libraryTable ) {
			missing += libraries->GetModule( library ) == nullptr ? 1 : 0;
		}
		// The loader's holder keeps the last reference, as in a host.
		libraries.Release();
		return missing;
	} ),
		0 );
}

TEST_F( ThirdPartyLibrariesTest, ShutDownRunsEveryStepWhenAModuleFailsToDeinitialise )
{
	const std::string folder = UseEmptyModuleFolder();
	PutModule( folder, COUNTING_HELPER_PATH, "Vessmar.WebP" );
	PutModule( folder, COUNTING_HELPER_PATH, "Vessmar.CMS" );
	// Each failed check sets one bit of the child's exit status.
	EXPECT_EQ( ExitStatusOfChild( [this, &folder] {
		int failed = 0;
		if( libraries->GetModule( Image::ThirdParty::L_WebP ) == nullptr || libraries->GetModule( Image::ThirdParty::L_CMS ) == nullptr ) {
			failed |= 1;
		}
		// Asked for while the framework is still running; the path is needed after the shut-down
		// to see that the folder is gone.
		const std::string root = Twk::FileSystem::GetVirtualRootDir().ToUtf8();
		// Both deinitialisations raise.
		allocateInEntry = true;
		if( TestSupport::RaisedError( [] { Twk::ShutDown(); } ) != "internal" ) {
			failed |= 2;
		}
		allocateInEntry = false;
		{
			std::lock_guard<std::mutex> guard( entryCallsLock );
			// Counted here rather than by CountCalls, whose failed expectation would stay in the
			// child unseen. Exactly 2 means that the first raising module did not keep the second
			// from its entry.
			if( std::count_if( entryCalls.begin(), entryCalls.end(), []( const CEntryCall& c ) { return c.Entry == "DeinitializeModule"; } ) != 2 ) {
				failed |= 4;
			}
		}
		for( const char* name : { "/libVessmar.WebP.so", "/libVessmar.CMS.so" } ) {
			if( dlopen( ( folder + name ).c_str(), RTLD_NOW | RTLD_NOLOAD ) != nullptr ) {
				failed |= 8;
			}
		}
		if( std::filesystem::exists( root ) ) {
			failed |= 16;
		}
		if( Twk::IsStarted() ) {
			failed |= 32;
		}
		// A status names the failed checks: 12 is 4 + 8, a wrong number of deinitialisations and a
		// module still loaded.
		return failed;
	} ),
		0 );
}

} // namespace
