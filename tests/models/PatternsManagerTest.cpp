// The patterns manager over the folders of the setting "PatternsFolders" and
// the shared "Image.Patterns" folder beside the library: one process-wide
// manager until released, the first folder searched first, the getters'
// kinds and classes, and the releaser.
#include "image/models/PatternsManager.h"
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "image/module/Settings.h"

#include "platform/ml/ClassicModels.h"

#include "framework/FileSystem.h"
#include "framework/Settings.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::CBytes;

class PatternsManagerTest : public ModelsTest::PackageTest {
public:
	const Twk::CPtr<Image::IPatternsReleaser> releaser = Image::CreateObject<Image::IPatternsReleaser>( u"Image.TolvarenCorePatternsReleaser" );

	void SetUp() override
	{
		Twk::FileSystem::CreateDirectory( Path( u"first" ) );
		Twk::FileSystem::CreateDirectory( Path( u"second" ) );
		UseFolders( Path( u"first" ) + u";" + Path( u"second" ) );
	}
	void TearDown() override
	{
		Twk::RemoveSetting( Image::Setup::Section, u"PatternsFolders" );
		releaser->ReleasePatternsManager();
	}

	// A new manager over the folders of the setting.
	void UseFolders( const Twk::CUnicodeString& folders )
	{
		Twk::SetSetting( Image::Setup::Section, u"PatternsFolders", folders );
		releaser->ReleasePatternsManager();
	}
	void Put( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name, const CBytes& bytes ) const
	{
		WriteFile( folder + u"/" + name, std::string( bytes.begin(), bytes.end() ) );
	}
};

// A CNN model of one dense layer whose first output is the mark.
CBytes MarkedCnnModel( float mark )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "dense", { "in" } )->SetWeights( 1, 1, { 0 }, { mark } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ProbsOutput", { "dense" } );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network ) );
}

float Mark( Image::Cnn::IStorage& storage )
{
	Image::Cnn::CRunner runner( &storage );
	runner.SetInput( "in", { { 1 } }, Image::Cnn::CInputDims{} );
	runner.Run( false );
	return ModelsTest::Values( runner.GetOutput( "ProbsOutput" ) )[0];
}

Twk::CPtr<Orlix::IModel> BoostModel()
{
	const Twk::CPtr<Orlix::CGradientBoostModel> model( new Orlix::CGradientBoostModel );
	model->SetEnsembles( 2, 1, { { { Orlix::CGradientBoostModel::CNode{ -1, 0, 0, 0, 2 } } } } );
	return Twk::CPtr<Orlix::IModel>( model.Ptr() );
}

TEST_F( PatternsManagerTest, OneManagerUntilReleased )
{
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	EXPECT_EQ( Image::CTolvarenCorePatternsManager::Get(), manager );
	EXPECT_EQ( Image::CreateObject<Image::CTolvarenCorePatternsManager>( u"Image.TolvarenCorePatternsManager" ), manager );
	releaser->ReleasePatternsManager();
	// The old one lives on while it is held; the next request makes another.
	EXPECT_NE( Image::CTolvarenCorePatternsManager::Get(), manager );
	EXPECT_NE( Image::CreateObject<Image::IPatternsReleaser>( u"Image.TolvarenCorePatternsReleaser" ), releaser );
}

TEST_F( PatternsManagerTest, TheFirstFolderOfTheListIsSearchedFirst )
{
	Put( u"first", u"CheckmarkClassifier.cnnmodel", MarkedCnnModel( 1 ) );
	Put( u"second", u"CheckmarkClassifier.cnnmodel", MarkedCnnModel( 2 ) );
	Put( u"second", u"TranslucentTextPageClassifier.cnnmodel", MarkedCnnModel( 3 ) );
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	EXPECT_EQ( Mark( *manager->GetCnnStorage( u"CheckmarkClassifier.cnnmodel" ) ), 1 );
	EXPECT_EQ( Mark( *manager->GetCnnStorage( u"TranslucentTextPageClassifier.cnnmodel" ) ), 3 );
	// A new manager reads the folders again; empty entries are skipped.
	UseFolders( Path( u"second" ) + u"; ;" + Path( u"first" ) );
	EXPECT_EQ( Mark( *Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( u"CheckmarkClassifier.cnnmodel" ) ), 2 );
	// Beside the library, the shared folder holds the example package.
	UseFolders( u"" );
	EXPECT_NE( Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( ExamplePatterns::CnnModelName ), nullptr );
	// A relative entry is taken from the library's folder; a zip serves too.
	UseFolders( u"../share/image/Image.Patterns.zip" );
	EXPECT_NE( Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( ExamplePatterns::CnnBlobModelName ), nullptr );
}

TEST_F( PatternsManagerTest, GettersTakeTheirKindsAndClassesOnly )
{
	Put( u"first", u"CnnCrop.Detector.Generic.cnnmodel", MarkedCnnModel( 1 ) );
	Put( u"first", u"CnnCrop.Detector.GenericWithID.cnnmodel", MarkedCnnModel( 2 ) );
	Put( u"first", u"CropClassifierPhoto.imodel", Image::SaveVtmModel( BoostModel().Ptr() ) );
	Put( u"first", u"CropClassifierScan.imodel", Image::SaveVtmModel( ExamplePatterns::CreateClassifier().Ptr() ) );
	Put( u"first", u"Image.TextSizeFinder.MergeDirectionClassifier.imodel", ExamplePatterns::ClassifierModelFile() );
	Put( u"first", u"CnnPassportPagesClassifier.cnnmodel", MarkedCnnModel( 4 ) );
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	EXPECT_EQ( Mark( *manager->GetCnnCropDetector( 1 ) ), 1 );
	EXPECT_EQ( manager->GetCnnCropDetector( 2 ), manager->GetCnnCropDetector( 3 ) );
	EXPECT_EQ( Mark( *manager->GetCnnCropDetector( 3 ) ), 2 );
	for( const int kind : { 0, 4, -1 } ) {
		EXPECT_INTERNAL_ERROR( manager->GetCnnCropDetector( kind ) );
	}
	EXPECT_EQ( manager->GetCropClassifier( 0 )->GetTreeCount(), 1 );
	for( const int kind : { 3, -1 } ) {
		EXPECT_INTERNAL_ERROR( manager->GetCropClassifier( kind ) );
	}
	// A linear model where boosted trees belong; one the folder lacks comes
	// from the shared package, fitted.
	EXPECT_INTERNAL_ERROR( manager->GetCropClassifier( 1 ) );
	EXPECT_GT( manager->GetCropClassifier( 2 )->GetTreeCount(), 1 );
	EXPECT_EQ( manager->GetMergeDirectionClassifier()->GetClassCount(), 2 );

	// The passport name cached as a storage is an object of another class.
	Twk::CPtr<Twk::IObject> first;
	Twk::CPtr<Twk::IObject> second;
	EXPECT_NE( manager->GetCnnStorage( u"CnnPassportPagesClassifier.cnnmodel" ), nullptr );
	EXPECT_INTERNAL_ERROR( manager->GetPassportPagesClassifier( first, second ) );
	EXPECT_EQ( first, nullptr );
}

TEST_F( PatternsManagerTest, MissingModelsRaiseTheFileErrorAndTheShippedOnesAreFound )
{
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	Twk::CPtr<Twk::IObject> first;
	Twk::CPtr<Twk::IObject> second;
	EXPECT_CHECK_ERROR( manager->GetCnnStorage( u"Absent.cnnmodel" ), Twk::ERR_FILE_ERROR );
	EXPECT_CHECK_ERROR( manager->GetCnnCropDetector( 1 ), Twk::ERR_FILE_ERROR );
	EXPECT_CHECK_ERROR( manager->GetPassportPagesClassifier( first, second ), Twk::ERR_FILE_ERROR );
	// The text-size road's models and the crop classifiers lie in the shared package.
	EXPECT_EQ( manager->GetMergeDirectionClassifier()->GetClassCount(), 2 );
	EXPECT_EQ( manager->GetConnectedComponentsClassifier()->GetClassCount(), 2 );
	for( const int kind : { 0, 1, 2 } ) {
		EXPECT_EQ( manager->GetCropClassifier( kind )->GetClassCount(), 2 );
	}
	EXPECT_NE( manager->GetCnnStorage( u"CropEnoughCriteria.cnnmodel" ), nullptr );
	// A model that arrives later in a folder of the list is found once the
	// missing names are released.
	Put( u"second", u"Absent.cnnmodel", MarkedCnnModel( 5 ) );
	EXPECT_CHECK_ERROR( manager->GetCnnStorage( u"Absent.cnnmodel" ), Twk::ERR_FILE_ERROR );
	releaser->ReleaseUnusedPatterns();
	EXPECT_EQ( Mark( *manager->GetCnnStorage( u"Absent.cnnmodel" ) ), 5 );
}

TEST_F( PatternsManagerTest, ReleaseUnusedPatternsDropsWhatNoOneHolds )
{
	// Before any request it makes the manager and releases nothing.
	releaser->ReleaseUnusedPatterns();
	Put( u"first", u"CheckmarkClassifier.cnnmodel", MarkedCnnModel( 1 ) );
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	Twk::CPtr<Image::Cnn::IStorage> held = manager->GetCnnStorage( u"CheckmarkClassifier.cnnmodel" );
	Put( u"first", u"CheckmarkClassifier.cnnmodel", MarkedCnnModel( 6 ) );
	releaser->ReleaseUnusedPatterns();
	EXPECT_EQ( manager->GetCnnStorage( u"CheckmarkClassifier.cnnmodel" ), held );
	held.Release();
	releaser->ReleaseUnusedPatterns();
	EXPECT_EQ( Mark( *manager->GetCnnStorage( u"CheckmarkClassifier.cnnmodel" ) ), 6 );
}

} // namespace
