#include "image/module/ThirdPartyLibraries.h"

#include "image/module/Module.h"

#include "framework/Dll.h"
#include "framework/FileSystem.h"

#include <exception>
#include <mutex>

namespace Image::ThirdParty {

namespace {

struct CLibraryEntry {
	TLibrary Library;
	const char16_t* Name;
};

// Searched in this order; closed by the entry without a name.
constexpr CLibraryEntry libraryTable[] = {
	{ L_WebP, u"Vessmar.WebP" },
	{ L_Heif, u"Vessmar.Heif" },
	{ L_OpenCV, u"Vessmar.openCV" },
	{ L_OpenCVNonfree, u"Vessmar.openCV.nonfree" },
	{ L_CMS, u"Vessmar.CMS" },
	{ L_Count, nullptr },
};

using TModuleEntry = void ( * )();

std::mutex moduleFolderLock;
Twk::CUnicodeString moduleFolder;

const char16_t* ModuleName( TLibrary library )
{
	for( const CLibraryEntry* entry = libraryTable; entry->Name != nullptr; entry++ ) {
		if( entry->Library == library ) {
			return entry->Name;
		}
	}
	TWK_INTERNAL_ERROR( "unknown helper module id" );
}

// The absolute path of the module file of an id, or the empty text when the
// file cannot be reached.
Twk::CUnicodeString ModulePath( TLibrary library )
{
	const Twk::CUnicodeString fileName = Twk::CUnicodeString( u"lib" ) + ModuleName( library ) + u".so";
	Twk::CUnicodeString folder;
	{
		std::lock_guard<std::mutex> guard( moduleFolderLock );
		folder = moduleFolder;
	}
	const Twk::CUnicodeString path =
		folder.IsEmpty() ? Twk::FileSystem::BuildModulePath( CurrentModuleHandle(), fileName ) : Twk::FileSystem::Merge( folder, fileName );
	TWK_ASSERT( Twk::FileSystem::IsAbsolute( path ) );
	return Twk::FileSystem::AccessFile( path, Twk::FileSystem::AM_Read ) ? path : Twk::CUnicodeString();
}

Twk::CSingletonHolder<CLibraries> librariesHolder;

} // namespace

TWK_REGISTER_SINGLETON( CLibraries, u"Image.ThirdPartyLibraries", librariesHolder );

void* CForbiddenHeap::Allocate( size_t )
{
	Twk::CMemoryManagerSwitcher defaultManager;
	TWK_INTERNAL_ERROR( "allocation during a call into a helper module" );
}

void CForbiddenHeap::Free( void* )
{
	Twk::CMemoryManagerSwitcher defaultManager;
	TWK_INTERNAL_ERROR( "free during a call into a helper module" );
}

CLibraries::CLibraries() = default;

CLibraries::~CLibraries()
{
	// Runs at static destruction when the host skipped the shut-down: the
	// helper modules' own libraries may be finalised already, so nothing is
	// called into them and they stay loaded until the process ends.
	for( std::unique_ptr<Twk::CDll>& slot : modules ) {
		if( slot != nullptr ) {
			slot->Abandon();
		}
	}
}

bool CLibraries::IsAvailable( TLibrary library )
{
	return !ModulePath( library ).IsEmpty();
}

Twk::CDll* CLibraries::GetModule( TLibrary library )
{
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CCriticalSectionLock guard( lock );
	ModuleName( library ); // an id outside the table is an internal error
	std::unique_ptr<Twk::CDll>& slot = modules[library];
	if( slot == nullptr ) {
		// A missing file leaves the slot empty, and so does a module that fails
		// to load or to initialise (it is unloaded again): a later call looks anew.
		const Twk::CUnicodeString path = ModulePath( library );
		if( !path.IsEmpty() ) {
			auto module = std::make_unique<Twk::CDll>();
			if( !module->Load( path ) ) {
				Twk::GenerateCheck( Twk::ERR_MODULE_LOAD_FAILED, path, module->LoadError() );
			}
			callEntry( *module, "InitializeModule" );
			slot = std::move( module );
		}
	}
	return slot.get();
}

void CLibraries::UnloadAll()
{
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CCriticalSectionLock guard( lock );
	// Every module is deinitialised and unloaded; the first error is raised
	// after the last.
	std::exception_ptr firstError;
	for( std::unique_ptr<Twk::CDll>& slot : modules ) {
		if( slot != nullptr ) {
			// Taken out of its slot first: the module is unloaded even when
			// its deinitialisation raises.
			const std::unique_ptr<Twk::CDll> module = std::move( slot );
			try {
				callEntry( *module, "DeinitializeModule" );
			} catch( ... ) {
				if( firstError == nullptr ) {
					firstError = std::current_exception();
				}
			}
		}
	}
	if( firstError != nullptr ) {
		std::rethrow_exception( firstError );
	}
}

void CLibraries::callEntry( const Twk::CDll& module, const char* name )
{
	// The loader's own heap is the singleton's (what GetForbiddenHeap answers);
	// it is taken directly so that unloading at library unload, after the
	// class is withdrawn from the factory, needs no creation by name.
	const auto entry = reinterpret_cast<TModuleEntry>( module.GetProcAddress( name ) );
	if( entry != nullptr ) {
		Twk::CMemoryManagerSwitcher forbidden( &forbiddenHeap );
		entry();
	}
}

Twk::IMemoryManager* GetForbiddenHeap()
{
	return CreateObject<ILibraries>( u"Image.ThirdPartyLibraries" )->GetForbiddenHeap();
}

namespace Testing {

void SetModuleFolder( const Twk::CUnicodeString& folder )
{
	TWK_ASSERT( folder.IsEmpty() || Twk::FileSystem::IsAbsolute( folder ) );
	std::lock_guard<std::mutex> guard( moduleFolderLock );
	moduleFolder = folder;
}

} // namespace Testing

} // namespace Image::ThirdParty
