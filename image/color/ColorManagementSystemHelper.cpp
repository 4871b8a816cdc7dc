// The colour-management helper: the module's six functions, looked up by
// name at every call and called with the loader's forbidden heap current,
// and the built-in CMYK table through the model cache.
#include "image/color/ColorManagementSystemHelper.h"

#include "image/color/ImageColorTransformManager.h"
#include "image/models/ModelReaders.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/module/ThirdPartyLibraries.h"

#include "framework/Dll.h"
#include "framework/FileSystem.h"
#include "framework/Memory.h"

#include <atomic>
#include <vector>

namespace Image {

namespace {

using namespace ColorManagement;

// Hands out ICC profiles and colour transforms through one shared object that looks for its module
// once, in its constructor, and keeps the answer for life. Module operations go through call,
// which finds the entry, switches heaps and runs it; results come back through an out pointer that
// starts as null. A CMYK request without a source profile bypasses the module and uses a cached
// table, so a transform can have one of two owners and its release has to ask which. The absence
// flag is read only while a helper is being made, so a change takes effect only once the holder is
// reset.
const Twk::CUnicodeString DefaultCMYKProfileName( u"USWebCoatedSWOP.icc" );
const Twk::CUnicodeString ColorTransformTableName( u"USWebCoatedSWOP.arc" );
const Twk::CUnicodeString SharedFolderName( u"Image.Patterns" );

std::atomic<bool> moduleAbsent{ false };

class CColorManagementSystemHelper : public IColorManagementSystemHelper {
public:
	CColorManagementSystemHelper();

	bool IsAvailable() const override { return module != nullptr; }
	TProfile OpenEmbeddedProfile( const void* data, size_t size ) override;
	TProfile OpenProfile( const std::string& path ) override;
	TProfile GetDefaultCMYKProfile() override;
	TProfile CreateRGBProfile() override { return createPredefined( PP_Rgb ); }
	TProfile CreateLabProfile() override { return createPredefined( PP_Xyz ); }
	TProfile CreateGrayProfile() override { return createPredefined( PP_Gray ); }
	void ReleaseProfile( TProfile profile ) override;
	IColorTransform* CreateColorTransform( TProfile source, uint32_t sourceFormat, TProfile destination, uint32_t destinationFormat ) override;
	void ReleaseColorTransform( IColorTransform* transform ) override;

private:
	// The loaded module, not owned: the loader keeps it until its UnloadAll.
	Twk::CDll* module = nullptr;

	// The module's function of the name; a missing module or function is the internal error.
	template<class TFunction>
	TFunction function( const char* name ) const;
	// Calls the module's function with the forbidden heap current.
	template<class TFunction, class... TArgs>
	void call( const char* name, TArgs... args ) const;
	TProfile createPredefined( int32_t kind );
};

Twk::CSingletonHolder<CColorManagementSystemHelper> helperHolder;
TWK_REGISTER_SINGLETON( CColorManagementSystemHelper, u"Image.ColorManagementSystemHelper", helperHolder );

CColorManagementSystemHelper::CColorManagementSystemHelper()
{
	if( moduleAbsent ) {
		return;
	}
	// On either early return module stays null. The object is still usable then:
	// CreateColorTransform without a source profile and ReleaseColorTransform for a transform the
	// module does not own never touch module.
	if( !CreateObject<ThirdParty::ILibraries>( u"Image.ThirdPartyLibraries" )->IsAvailable( ThirdParty::L_CMS ) ) {
		return;
	}
	module = CreateObject<ThirdParty::ILibraries>( u"Image.ThirdPartyLibraries" )->GetModule( ThirdParty::L_CMS );
}

template<class TFunction>
TFunction CColorManagementSystemHelper::function( const char* name ) const
{
	TWK_ASSERT( module != nullptr );
	void* address = module->GetProcAddress( name );
	TWK_ASSERT( address != nullptr );
	// The cast checks nothing, so TFunction has to match the exported entry's real signature and
	// calling convention.
	return reinterpret_cast<TFunction>( address );
}

template<class TFunction, class... TArgs>
void CColorManagementSystemHelper::call( const char* name, TArgs... args ) const
{
	const TFunction entry = function<TFunction>( name );
	// Made after the lookup, so the lookup and its assertions run under the caller's heap and only
	// the entry itself runs under the forbidden one. The scope ends right after the entry returns.
	const Twk::CMemoryManagerSwitcher forbidden( ThirdParty::GetForbiddenHeap() );
	entry( args... );
}

TProfile CColorManagementSystemHelper::OpenEmbeddedProfile( const void* data, size_t size )
{
	// Null is the failure signal: call drops whatever the entry returns, so a caller learns of a
	// failure only from a handle that was never written.
	TProfile profile = nullptr;
	call<TOpenEmbeddedProfile>( OpenEmbeddedProfileName, data, size, &profile );
	return profile;
}

TProfile CColorManagementSystemHelper::OpenProfile( const std::string& path )
{
	TProfile profile = nullptr;
	call<TOpenProfile>( OpenProfileName, path.c_str(), &profile );
	return profile;
}

TProfile CColorManagementSystemHelper::GetDefaultCMYKProfile()
{
	TWK_ASSERT( IsAvailable() );
	const Twk::TModuleHandle handle = CurrentModuleHandle();
	TWK_ASSERT( handle != nullptr );
	// The search starts from the folder of the binary this code runs in, not from the current
	// directory.
	const Twk::CUnicodeString moduleFolder = Twk::FileSystem::GetFolder( Twk::GetModulePath( handle ) );
	std::vector<Twk::CUnicodeString> folders;
	Twk::GetSharedFilesFolders( moduleFolder, folders, SharedFolderName, Twk::CUnicodeString() );
	for( const Twk::CUnicodeString& folder : folders ) {
		const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, DefaultCMYKProfileName );
		if( Twk::FileSystem::AccessFile( path, Twk::FileSystem::AM_Read ) ) {
			// The first readable file ends the search. If the module cannot open it, the result is
			// null and later folders are not tried.
			return OpenProfile( path.ToUtf8() );
		}
	}
	return nullptr;
}

TProfile CColorManagementSystemHelper::createPredefined( int32_t kind )
{
	TWK_ASSERT( IsAvailable() );
	TProfile profile = nullptr;
	call<TCreatePredefinedProfile>( CreatePredefinedProfileName, kind, &profile );
	return profile;
}

void CColorManagementSystemHelper::ReleaseProfile( TProfile profile )
{
	// There is no null test here, unlike in ReleaseColorTransform, so even a null profile is
	// passed on and needs the module to be loaded.
	call<TReleaseProfile>( ReleaseProfileName, profile );
}

IColorTransform* CColorManagementSystemHelper::CreateColorTransform( TProfile source, uint32_t sourceFormat, TProfile destination,
	uint32_t destinationFormat )
{
	// The source profile alone picks the path. The destination profile is used only here; the
	// table path below ignores it.
	if( source != nullptr ) {
		IColorTransform* transform = nullptr;
		call<TCreateColorTransform>( CreateColorTransformName, source, sourceFormat, destination, destinationFormat, 0u, &transform );
		return transform;
	}
	// The table has CMYK on its source side only, so other source formats end in null before the
	// table is loaded.
	if( sourceFormat != SF_Cmyk8 && sourceFormat != SF_CmykFloatPercent && sourceFormat != SF_CmykDoublePercent ) {
		return nullptr;
	}
	Twk::CPtr<const Twk::IObject> object;
	CTolvarenCorePatternsManager::Get()->GetOrLoad( object, ColorTransformTableName, CreateFileReaderLoader( &LoadSerializedObject ), 0.0 );
	return CastModelObject<IImageColorTransformManager>( object )->GetTransform( sourceFormat, destinationFormat );
}

void CColorManagementSystemHelper::ReleaseColorTransform( IColorTransform* transform )
{
	if( transform == nullptr ) {
		return;
	}
	// The transform itself knows its origin. Deleting one the module made, or handing a table
	// transform to the module, would free it with the wrong allocator.
	if( !transform->IsOwnedByHelperModule() ) {
		delete transform;
		return;
	}
	call<TReleaseColorTransform>( ReleaseColorTransformName, transform );
}

} // namespace

Twk::CPtr<IColorManagementSystemHelper> GetColorManagementSystemHelper()
{
	return CreateObject<IColorManagementSystemHelper>( u"Image.ColorManagementSystemHelper" );
}

void ReleaseColorManagementSystemHelper()
{
	helperHolder.Reset();
}

namespace ColorManagement::Testing {

void SetModuleAbsent( bool absent )
{
	// The flag is stored before the reset, so a helper made right after the reset already sees the
	// new value.
	moduleAbsent = absent;
	helperHolder.Reset();
}

} // namespace ColorManagement::Testing

} // namespace Image
