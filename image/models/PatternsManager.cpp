/*
 * Gives typed access to model files through one process-wide cache. Each getter hands a file name
 * and a loader to GetOrLoad and casts the object it gets back to the wanted interface, while
 * InitLocator supplies the folders in which names are looked up. The manager is requested by its
 * registered name and tied to managerHolder, which ReleasePatternsManager empties, either called
 * directly or through the releaser class.
 */
#include "image/models/PatternsManager.h"
#include "image/models/CnnStorage.h"
#include "image/models/FastCropModel.h"
#include "image/models/ModelReaders.h"
#include "image/models/PassportPagesClassifier.h"
#include "image/module/Module.h"
#include "image/module/Settings.h"

#include "platform/ml/Model.h"

#include "framework/FileSystem.h"

namespace Image {

namespace {

const Twk::CUnicodeString SharedFolderName( u"Image.Patterns" );
const Twk::CUnicodeString PassportPagesClassifierName( u"CnnPassportPagesClassifier.cnnmodel" );
const Twk::CUnicodeString MergeDirectionClassifierName( u"Image.TextSizeFinder.MergeDirectionClassifier.imodel" );
const Twk::CUnicodeString ConnectedComponentsClassifierName( u"Image.ConnectedComponentsClassifier.imodel" );
const Twk::CUnicodeString TypographicRasterClassifierName( u"TypographicRasterClassifier.imodel" );
const Twk::CUnicodeString FastCropModelName( u"FastCrop.imodel" );

// Declared before the registration below, which names it.
Twk::CSingletonHolder<CTolvarenCorePatternsManager> managerHolder;
TWK_REGISTER_SINGLETON( CTolvarenCorePatternsManager, u"Image.TolvarenCorePatternsManager", managerHolder );

class CTolvarenCorePatternsReleaser : public IPatternsReleaser {
public:
	// The qualified name picks the namespace function; without Image:: the method would call
	// itself without end.
	void ReleasePatternsManager() override { Image::ReleasePatternsManager(); }
	void ReleaseUnusedPatterns() override { CTolvarenCorePatternsManager::Get()->ReleaseUnused(); }
};

TWK_REGISTER_CLASS( CTolvarenCorePatternsReleaser, u"Image.TolvarenCorePatternsReleaser" );

// The folders of "PatternsFolders", in their order.
std::vector<Twk::CUnicodeString> SettingFolders( const Twk::CUnicodeString& moduleFolder )
{
	std::vector<Twk::CUnicodeString> folders;
	const Twk::CUnicodeString text = Setup::PatternsFolders.Get();
	// The bound includes the length, so an empty text or a trailing separator still yields a last,
	// empty piece, which the check below drops. "a; b;;" is cut into "a", " b", "" and "", and
	// leaves the folders a and b.
	for( int begin = 0; begin <= text.Length(); ) {
		int end = text.Find( u";", begin );
		// With no separator left the last piece runs to the end of the text; begin then passes the
		// length and the loop stops.
		if( end < 0 ) {
			end = text.Length();
		}
		const Twk::CUnicodeString folder = text.Mid( begin, end - begin ).Trimmed();
		if( !folder.IsEmpty() ) {
			folders.push_back( Twk::FileSystem::MergePath( moduleFolder, folder ) );
		}
		begin = end + 1;
	}
	return folders;
}

} // namespace

void ReleasePatternsManager()
{
	managerHolder.Reset();
}

Twk::CPtr<CTolvarenCorePatternsManager> CTolvarenCorePatternsManager::Get()
{
	// The name must match the one given to TWK_REGISTER_SINGLETON; a different spelling would show
	// only at run time.
	return CreateObject<CTolvarenCorePatternsManager>( u"Image.TolvarenCorePatternsManager" );
}

void CTolvarenCorePatternsManager::InitLocator( Drennix::CModelDataLocator& locator )
{
	const Twk::TModuleHandle module = CurrentModuleHandle();
	TWK_ASSERT( module != nullptr );
	const Twk::CUnicodeString moduleFolder = Twk::FileSystem::GetFolder( Twk::GetModulePath( module ) );
	std::vector<Twk::CUnicodeString> folders = SettingFolders( moduleFolder );
	std::vector<Twk::CUnicodeString> shared;
	Twk::GetSharedFilesFolders( moduleFolder, shared, SharedFolderName, Twk::CUnicodeString() );
	// The setting's folders stay ahead of the shared ones, so a model found there hides a shared
	// one of the same name. With folders A and B and the shared S, the loop below adds S, B, A,
	// and the search goes A, B, S.
	folders.insert( folders.end(), shared.begin(), shared.end() );
	// Every package goes in front: the last first leaves the first searched first.
	for( auto folder = folders.rbegin(); folder != folders.rend(); ++folder ) {
		locator.AddPackage( *folder, Twk::CUnicodeString() );
	}
}

// The name goes to the cache unchanged, so callers give it with its extension. The loader is not
// told which interface is wanted; the cast is where an object of another class is refused.
Twk::CPtr<Cnn::IStorage> CTolvarenCorePatternsManager::GetCnnStorage( const Twk::CUnicodeString& name )
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, name, CreateFileReaderLoader( &LoadSerializedObject ), 0.0 );
	return CastModelObject<Cnn::IStorage>( object );
}

Twk::CPtr<Cnn::IStorage> CTolvarenCorePatternsManager::GetCnnCropDetector( int kind )
{
	switch( kind ) {
		case 1:
			return GetCnnStorage( u"CnnCrop.Detector.Generic.cnnmodel" );
		case 2:
		case 3:
			return GetCnnStorage( u"CnnCrop.Detector.GenericWithID.cnnmodel" );
	}
	// Kinds start at 1 here but at 0 in GetCropClassifier, so a kind 0 ends in this error.
	TWK_INTERNAL_ERROR( "unknown CNN crop detector kind" );
}

Twk::CPtr<Orlix::IGradientBoostModel> CTolvarenCorePatternsManager::GetCropClassifier( int kind )
{
	static const Twk::CUnicodeString names[] = { u"CropClassifierPhoto.imodel", u"CropClassifierScan.imodel", u"CropClassifierGeneric.imodel" };
	// Has to come before names[kind]: the array has three entries, and a kind of -1 or 3 would
	// read outside it.
	if( kind < 0 || kind > 2 ) {
		TWK_INTERNAL_ERROR( "unknown crop classifier kind" );
	}
	Twk::CPtr<const Twk::IObject> object;
	// The extension .imodel does not tell the form of a file: these models, the three below read
	// with CreateModelLoader and the fast crop model each need their own loader, so a new name
	// must be paired with the right one.
	GetOrLoad( object, names[kind], CreateVtmModelLoader(), 0.0 );
	return CastModelObject<Orlix::IGradientBoostModel>( object );
}

void CTolvarenCorePatternsManager::GetPassportPagesClassifier( Twk::CPtr<Twk::IObject>& first, Twk::CPtr<Twk::IObject>& second )
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, PassportPagesClassifierName, CreateFileReaderLoader( &LoadPassportPagesClassifier ), 0.0 );
	const Twk::CPtr<CPassportPagesClassifier> container = CastModelObject<CPassportPagesClassifier>( object );
	// The caller's pointers are set only after the load and the cast have succeeded, so a failure
	// leaves them as they were.
	first = container->GetFirstClassifier();
	second = container->GetSecondClassifier();
}

Twk::CPtr<Orlix::IModel> CTolvarenCorePatternsManager::GetMergeDirectionClassifier()
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, MergeDirectionClassifierName, CreateModelLoader(), 0.0 );
	return CastToModel( object );
}

Twk::CPtr<Orlix::IModel> CTolvarenCorePatternsManager::GetConnectedComponentsClassifier()
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, ConnectedComponentsClassifierName, CreateModelLoader(), 0.0 );
	return CastToModel( object );
}

Twk::CPtr<Orlix::IModel> CTolvarenCorePatternsManager::GetTypographicRasterClassifier()
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, TypographicRasterClassifierName, CreateModelLoader(), 0.0 );
	return CastToModel( object );
}

Twk::CPtr<FastCrop::CFastCropModel> CTolvarenCorePatternsManager::GetFastCropModel()
{
	Twk::CPtr<const Twk::IObject> object;
	GetOrLoad( object, FastCropModelName, CreateFileReaderLoader( &LoadFastCropModel ), 0.0 );
	return CastModelObject<FastCrop::CFastCropModel>( object );
}

} // namespace Image
