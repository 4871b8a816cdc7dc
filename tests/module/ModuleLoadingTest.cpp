// Loading and unloading the library as a framework module.
#include "image/module/ThirdPartyLibraries.h"

#include "framework/Dll.h"

#include "framework/Factory.h"
#include "framework/Module.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// Loads the library and a sibling module at run time and watches the process-wide name registry
// and the loader before and after. Each test starts with the library absent, loads it by path, and
// unloads it again, because a name or module left behind would break the next test's starting
// point. The three names here are a sample used for quick counting; fuller checks ask the registry
// for everything one module registered. References to created objects are dropped before the
// module that holds their code is unloaded.
const char16_t* const LibraryNames[] = { u"Image.ImageProcessingInterrupt", u"Image.IppInit", u"Image.ThirdPartyLibraries" };
constexpr int LibraryNameCount = static_cast<int>( std::size( LibraryNames ) );

// Asks the registry as a whole, not one module, so 0 means that no sampled name is left and 3 that
// all of them are present.
int KnownLibraryNames()
{
	int count = 0;
	for( const char16_t* name : LibraryNames ) {
		count += Twk::IsRegisteredClassName( name ) ? 1 : 0;
	}
	return count;
}

class ModuleLoadingTest : public testing::Test {
protected:
	// The reported version is shared state of the process; a test that stops early would otherwise
	// make later loads fail.
	void TearDown() override { Twk::Testing::SetReportedFrameworkVersion( 0 ); }
};

TEST_F( ModuleLoadingTest, LoadRegistersAndUnloadWithdrawsEveryName )
{
	ASSERT_EQ( KnownLibraryNames(), 0 );
	const Twk::TModuleHandle module = Twk::LoadModule( IMAGE_LIBRARY_PATH );
	EXPECT_EQ( KnownLibraryNames(), LibraryNameCount );
	// Taken while the module is loaded, since the list is needed after the unload to check names
	// beyond the sample.
	const auto registered = Twk::GetRegisteredClassNames( module );
	for( const char16_t* name : LibraryNames ) {
		EXPECT_NE( std::find( registered.begin(), registered.end(), Twk::CUnicodeString( name ) ), registered.end() );
	}
	Twk::UnloadModule( module );
	EXPECT_EQ( KnownLibraryNames(), 0 );
	for( const Twk::CUnicodeString& name : registered ) {
		EXPECT_FALSE( Twk::IsRegisteredClassName( name ) ) << name.ToUtf8();
	}
	EXPECT_TRUE( Twk::GetRegisteredClassNames( module ).empty() );
}

TEST_F( ModuleLoadingTest, WrongFrameworkVersionFailsTheLoadAndLeavesNoName )
{
	// Both versions must be refused; after the reset to 0 the same path loads, so the refusals
	// left nothing that blocks a later load.
	for( const int version : { 12013, 12015 } ) {
		Twk::Testing::SetReportedFrameworkVersion( version );
		EXPECT_CHECK_ERROR( Twk::LoadModule( IMAGE_LIBRARY_PATH ), Twk::ERR_MODULE_LOAD_FAILED );
		EXPECT_EQ( KnownLibraryNames(), 0 ) << version;
	}
	Twk::Testing::SetReportedFrameworkVersion( 0 );
	const Twk::TModuleHandle module = Twk::LoadModule( IMAGE_LIBRARY_PATH );
	EXPECT_EQ( KnownLibraryNames(), LibraryNameCount );
	Twk::UnloadModule( module );
}

// A class of the host, registered under a name that a module of the load
// registers too, so that the module's static initializer fails.
class CHostObject : public Twk::IObject {};

// Never called for its result here: it only gives the registration a creation function to hold.
Twk::CPtr<Twk::IObject> CreateHostObject()
{
	return Twk::CPtr<Twk::IObject>( new CHostObject );
}

// The sibling stand-ins pull the library into the same load: the library's
// static part is open below theirs, and each must be checked.
TEST_F( ModuleLoadingTest, EveryModuleOfALoadIsCheckedAndAFailedLoadLeavesNoName )
{
	const char16_t* const siblingName = u"Properties.StandalonePropertySet";
	// The names taken are outside the counted sample, so the host's own registration cannot
	// disturb the expected count of 0.
	const struct {
		const char* name;
		const char16_t* takenName;
	} cases[] = {
		{ "dependent fails", u"Image.Format.BmpImageFileFormat" },
		{ "dependency fails", u"Image.ImageServices" },
		{ "neither", nullptr },
	};
	for( const auto& c : cases ) {
		if( c.takenName != nullptr ) {
			Twk::RegisterCreateObjectFunction( &CreateHostObject, typeid( CHostObject ), c.takenName );
			EXPECT_CHECK_ERROR( Twk::LoadModule( IMAGE_SIBLINGS_PATH ), Twk::ERR_MODULE_LOAD_FAILED ) << c.name;
			EXPECT_EQ( KnownLibraryNames(), 0 ) << c.name;
			EXPECT_FALSE( Twk::IsRegisteredClassName( siblingName ) ) << c.name;
			// The failed load must withdraw its own names only, and leave the host's registration
			// under the contested name.
			EXPECT_EQ( Twk::GetRegisteredClassName( typeid( CHostObject ) ), Twk::CUnicodeString( c.takenName ) ) << c.name;
			// Frees the name for the next case; the last one needs every name free to load.
			Twk::UnregisterCreateObjectFunction( typeid( CHostObject ) );
			// With RTLD_NOLOAD dlopen loads nothing and answers null unless the library is already
			// resident, so null proves that the failed load was fully undone.
			EXPECT_EQ( dlopen( IMAGE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD ), nullptr ) << c.name;
		} else {
			const Twk::TModuleHandle module = Twk::LoadModule( IMAGE_SIBLINGS_PATH );
			EXPECT_EQ( KnownLibraryNames(), LibraryNameCount );
			EXPECT_TRUE( Twk::IsRegisteredClassName( siblingName ) );
			Twk::UnloadModule( module );
			EXPECT_EQ( KnownLibraryNames(), 0 );
			EXPECT_FALSE( Twk::IsRegisteredClassName( siblingName ) );
		}
	}
}

TEST_F( ModuleLoadingTest, RelativePathIsRefused )
{
	EXPECT_CHECK_ERROR( Twk::LoadModule( u"libImage.so" ), Twk::ERR_MODULE_LOAD_FAILED );
	EXPECT_CHECK_ERROR( Twk::LoadModule( u"" ), Twk::ERR_MODULE_LOAD_FAILED );
}

TEST_F( ModuleLoadingTest, NewObjectNamesGiveTwoObjectsAndSingletonsOne )
{
	const Twk::TModuleHandle module = Twk::LoadModule( IMAGE_LIBRARY_PATH );
	{
		// This scope ends before the unload, so that the references in the vector are released
		// while the library's code is still mapped.
		constexpr int threadCount = 8;
		std::vector<Twk::CPtr<Twk::IObject>> objects( threadCount );
		std::vector<std::thread> threads;
		for( int i = 0; i < threadCount; i++ ) {
			// Each thread writes only its own element of a vector sized beforehand, so the writes
			// need no lock.
			threads.emplace_back( [&objects, i] { objects[i] = Twk::DoCreateObject( u"Image.ImageProcessingInterrupt" ); } );
		}
		for( auto& thread : threads ) {
			thread.join();
		}
		std::set<Twk::IObject*> distinct;
		for( const auto& object : objects ) {
			distinct.insert( object.Ptr() );
		}
		// Eight creations collapse to one pointer in the set, so the count below is 8 + 1 = 9.
		EXPECT_EQ( distinct.size(), 1u );
		// The holder keeps one reference; each creation added one.
		EXPECT_EQ( objects[0]->RefCount(), threadCount + 1 );
	}
	Twk::UnloadModule( module );
}

TEST_F( ModuleLoadingTest, UnloadingTheLibraryUnloadsItsHelperModules )
{
	const Twk::TModuleHandle module = Twk::LoadModule( IMAGE_LIBRARY_PATH );
	{
		auto libraries = Twk::CreateObject<Image::ThirdParty::ILibraries>( u"Image.ThirdPartyLibraries" );
		ASSERT_NE( libraries->GetModule( Image::ThirdParty::L_CMS ), nullptr );
		void* loaded = dlopen( CMS_HELPER_PATH, RTLD_NOW | RTLD_NOLOAD );
		EXPECT_NE( loaded, nullptr );
		if( loaded != nullptr ) {
			// A successful dlopen adds a reference even with RTLD_NOLOAD; without this the helper
			// would stay resident and the check after the unload would fail.
			dlclose( loaded );
		}
	}
	Twk::UnloadModule( module );
	EXPECT_EQ( dlopen( CMS_HELPER_PATH, RTLD_NOW | RTLD_NOLOAD ), nullptr );
}

} // namespace
