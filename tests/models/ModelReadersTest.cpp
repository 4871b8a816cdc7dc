// The model readers through the cache: the example CNN model alike from a
// folder, a zip entry and a string blob; the fast-crop model's 40 items; and
// tables of damaged model files, each refused with the archive's error and
// nothing cached for it.
#include "image/models/FastCropModel.h"
#include "image/models/PassportPagesClassifier.h"
#include "image/models/PatternsManager.h"
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "platform/ml/ClassicModels.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using TestSupport::CBytes;

// Writes model files, whole, forged or cut, into a root folder and loads them through a cache over
// that folder, comparing either what the model computes or the name of the error raised. Write,
// Load and LoadError share the root and the cache, so a test may damage a name, see it refused,
// then write a good file under the same name and load it. That works only as long as a failed load
// leaves nothing cached. The free functions below build the bytes: a sample fast-crop model and
// storage records assembled field by field.
class ModelReadersTest : public ModelsTest::PackageTest {
public:
	// A cache over the folder package of the root.
	ModelsTest::CTestCache cache{ [this]( Drennix::CModelDataLocator& locator ) { locator.AddPackage( root, u"" ); } };

	// The string is built from the byte range, so zero bytes inside a model do not end it early.
	void Write( const Twk::CUnicodeString& name, const CBytes& bytes ) const { WriteFile( name, std::string( bytes.begin(), bytes.end() ) ); }
	Twk::CPtr<const Twk::IObject> Load( const Twk::CUnicodeString& name, Image::TModelFileReader reader )
	{
		Twk::CPtr<const Twk::IObject> object;
		cache.GetOrLoad( object, name, Image::CreateFileReaderLoader( reader ), 0 );
		return object;
	}
	std::string LoadError( const Twk::CUnicodeString& name, Image::TModelFileReader reader )
	{
		// The result is the name of the raised error, or an empty string when the load succeeds.
		return TestSupport::RaisedError( [&] { Load( name, reader ); } );
	}
};

// The example model's three outputs for an image.
ModelsTest::CExampleOutputs RunExample( const Twk::CPtr<const Twk::IObject>& object, Image::IImage& image )
{
	// The cast yields a temporary pointer, so it is the caller's object that keeps the storage
	// alive while the runner works.
	Image::Cnn::CImageRunner runner( Image::CastModelObject<Image::Cnn::IStorage>( object ).Ptr() );
	runner.SetImageInput( &image );
	runner.Run( false );
	return ModelsTest::CExampleOutputs{ ModelsTest::Values( runner.GetOutput( "ProbsOutput" ) ), ModelsTest::Values( runner.GetOutput( "ConfOut" ) ),
		ModelsTest::Values( runner.GetOutput( "XyMeanOut" ) ) };
}

TEST_F( ModelReadersTest, TheExampleModelRunsAlikeFromAFolderAZipAndAStringBlob )
{
	ExamplePatterns::FolderPackage().WriteFolder( Path( u"folder" ) );
	ExamplePatterns::ZipPackage().WriteZip( Path( u"models.zip" ) );
	// Each package gets its own cache, so the same model name is really read from the folder once
	// and from the zip once.
	ModelsTest::CTestCache folderCache( [&]( Drennix::CModelDataLocator& locator ) { locator.AddPackage( Path( u"folder" ), u"" ); } );
	ModelsTest::CTestCache zipCache( [&]( Drennix::CModelDataLocator& locator ) { locator.AddPackage( Path( u"models.zip" ), u"" ); } );
	const auto load = [&]( Drennix::CModelDataCache& from, const Twk::CUnicodeString& name ) {
		Twk::CPtr<const Twk::IObject> object;
		from.GetOrLoad( object, name, Image::CreateFileReaderLoader( &Image::LoadSerializedObject ), 0 );
		return object;
	};
	const Twk::CPtr<Image::IImage> image = ModelsTest::RgbImage( 4, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y, 3 ); } );
	const ModelsTest::CExampleOutputs expected = ModelsTest::ExpectedExampleOutputs( *image );
	const ModelsTest::CExampleOutputs fromFolder = RunExample( load( folderCache, ExamplePatterns::CnnModelName ), *image );
	// Against the expected values a tolerance is allowed; between the packages below the outputs
	// must be equal to the last bit, since the same network runs on the same image.
	ModelsTest::ExpectNear( fromFolder.Probs, expected.Probs );
	ModelsTest::ExpectNear( fromFolder.Conf, expected.Conf );
	ModelsTest::ExpectNear( fromFolder.XyMean, expected.XyMean );
	for( const Twk::CPtr<const Twk::IObject>& object :
		{ load( zipCache, ExamplePatterns::CnnModelName ), load( zipCache, ExamplePatterns::CnnBlobModelName ) } ) {
		const ModelsTest::CExampleOutputs outputs = RunExample( object, *image );
		EXPECT_EQ( outputs.Probs, fromFolder.Probs );
		EXPECT_EQ( outputs.Conf, fromFolder.Conf );
		EXPECT_EQ( outputs.XyMean, fromFolder.XyMean );
	}
	const Twk::CPtr<Orlix::IModel> classifier = Image::CastToModel( [&] {
		Twk::CPtr<const Twk::IObject> object;
		zipCache.GetOrLoad( object, ExamplePatterns::ClassifierModelName, Image::CreateModelLoader(), 0 );
		return object;
	}() );
	EXPECT_EQ( Orlix::GetModelName( *classifier ), "Orlix.LinearModel" );
	// A CNN storage loads as an object but is no classic model, so the cast refuses it.
	EXPECT_INTERNAL_ERROR( Image::CastToModel( load( folderCache, ExamplePatterns::CnnModelName ) ) );
}

// The 40 items of a fast-crop model whose model records are empty, in bytes.
const std::vector<size_t> FastCropItemSizes{ 1, 1, 4, 4, 8, 1, 8, 1, 24, 1, 4, 8, 1, 96, 1, 8, 8, 4, 1, 4, 4, 1, 1152, 128, 36864, 128, 36864,
	128, 4096, 128, 128, 4, 1, 8, 8, 1, 1, 4, 1, 4 };
// The items that are versions.
const std::vector<size_t> FastCropVersionItems{ 0, 1, 7, 9, 12, 18, 21, 35 };

// Adds up the sizes of the items before the given one: item 4 starts at 1 + 1 + 4 + 4 = 10. An
// index equal to the number of items gives the length of the whole file. The offsets hold only
// while the model records are empty, as a filled record is longer than its one byte in the table.
size_t ItemStart( size_t item )
{
	return std::accumulate( FastCropItemSizes.begin(), FastCropItemSizes.begin() + static_cast<std::ptrdiff_t>( item ), size_t{ 0 } );
}

// Builds a model with chosen values scattered over its parts, so that a field skipped or read from
// the wrong place shows. Without models the classifier pointers stay null, which is the form the
// table of item sizes describes.
Image::FastCrop::CFastCropModel SampleFastCropModel( bool withModels )
{
	Image::FastCrop::CFastCropModel model;
	model.Preprocessing.EdgeOutputOffset = -7;
	model.Lines.PatchRadius = 5;
	model.Lines.SimilarLineDistance = 2.5;
	model.Quadrangles.GeometryLimits[3] = 100;
	model.Quadrangles.CornerNetwork.back() = 0.25f;
	// 288 floats take 1152 bytes, the length of the first large item in the table, so this weight
	// lies just past such a block.
	model.Quadrangles.CornerNetwork[288] = -1;
	model.Quadrangles.SecondSuppressionDistance = 9;
	model.FalsePositive.SecondThreshold = 0.75f;
	if( withModels ) {
		// One classifier is shared by five places in the model; each is saved as a record in its
		// own right.
		const Twk::CPtr<Orlix::IModel> linear = ExamplePatterns::CreateClassifier();
		model.Lines.LineClassifier = linear;
		model.Quadrangles.FirstLevelClassifier = linear;
		model.Quadrangles.SecondLevelClassifier = linear;
		model.FalsePositive.Classifier = linear;
		model.FalsePositive.SecondClassifier = linear;
	}
	return model;
}

TEST_F( ModelReadersTest, FastCropModelReadsItsFortyItemsBackBothWays )
{
	// Limits that nobody set are the lowest and the highest double, so they exclude no finite
	// value.
	EXPECT_EQ( Image::FastCrop::CFastCropModel().Quadrangles.GeometryLimits[0], -1.7976931348623157e308 );
	EXPECT_EQ( Image::FastCrop::CFastCropModel().Quadrangles.GeometryLimits[11], 1.7976931348623157e308 );
	const CBytes empty = Image::SaveFastCropModel( SampleFastCropModel( false ) );
	// The sum of the table must match the saved length, or the offsets used for cutting below
	// would point into the wrong items.
	EXPECT_EQ( empty.size(), ItemStart( FastCropItemSizes.size() ) );
	ASSERT_EQ( FastCropItemSizes.size(), 40u );
	Write( u"Empty.imodel", empty );
	const auto emptyModel = Image::CastModelObject<Image::FastCrop::CFastCropModel>( Load( u"Empty.imodel", &Image::LoadFastCropModel ) );
	// An empty record comes back as a null pointer, not as an error.
	EXPECT_EQ( emptyModel->Lines.LineClassifier, nullptr );
	EXPECT_EQ( emptyModel->Quadrangles.FirstLevelClassifier, nullptr );
	EXPECT_EQ( emptyModel->Quadrangles.SecondLevelClassifier, nullptr );
	EXPECT_EQ( emptyModel->FalsePositive.Classifier, nullptr );
	EXPECT_EQ( emptyModel->FalsePositive.SecondClassifier, nullptr );
	EXPECT_EQ( emptyModel->Preprocessing.EdgeOutputOffset, -7 );
	EXPECT_EQ( emptyModel->Quadrangles.GeometryLimits[3], 100 );
	// Its neighbour at index 3 was set to 100; this one must still hold the default after the
	// round trip.
	EXPECT_EQ( emptyModel->Quadrangles.GeometryLimits[2], -1.7976931348623157e308 );
	EXPECT_EQ( emptyModel->Quadrangles.CornerNetwork, SampleFastCropModel( false ).Quadrangles.CornerNetwork );
	EXPECT_EQ( emptyModel->FalsePositive.SecondThreshold, 0.75f );
	// Saving what was read must give the same bytes, which also covers the stored fields that are
	// not compared one by one.
	EXPECT_EQ( Image::SaveFastCropModel( *emptyModel ), empty );

	const CBytes full = Image::SaveFastCropModel( SampleFastCropModel( true ) );
	Write( u"FastCrop.imodel", full );
	const auto model = Image::CastModelObject<Image::FastCrop::CFastCropModel>( Load( u"FastCrop.imodel", &Image::LoadFastCropModel ) );
	EXPECT_EQ( Image::SaveFastCropModel( *model ), full );
	const float vector[] = { 1, 2, 3 };
	Orlix::CClassificationResult result;
	ASSERT_TRUE( model->FalsePositive.SecondClassifier->Classify( Orlix::CFloatVectorDesc{ 3, nullptr, vector }, result ) );
	// For the vector { 1, 2, 3 } the terms 0.5, -2 and 6 and the free term 0.25 sum to 4.75, and
	// the logistic function of that is about 0.991.
	EXPECT_DOUBLE_EQ( result.Probability[1], 1 / ( 1 + std::exp( -( 0.5 - 2 + 6 + 0.25 ) ) ) );
}

TEST_F( ModelReadersTest, FastCropModelRefusesNewerVersionsAndCutsInsideEveryItem )
{
	const CBytes bytes = Image::SaveFastCropModel( SampleFastCropModel( false ) );
	for( const size_t item : FastCropVersionItems ) {
		CBytes newer = bytes;
		// The version items are one byte each, so raising a single byte to 1 makes one part newer
		// and leaves the rest of the file as it was.
		newer[ItemStart( item )] = 1;
		Write( u"FastCrop.imodel", newer );
		EXPECT_EQ( LoadError( u"FastCrop.imodel", &Image::LoadFastCropModel ), Twk::ERR_BAD_ARCHIVE_VERSION.Name() ) << item;
	}
	// A cut inside each item, and before each one-byte item; a failed read
	// leaves nothing cached, so the same name loads again every time.
	for( size_t item = 0; item < FastCropItemSizes.size(); item++ ) {
		// Half of the size, rounded down, is the cut within the item: 2 bytes into one of 4, 576
		// into one of 1152, and 0 for one of a single byte. Item 0 thus leaves an empty file,
		// which is a bad archive too.
		Write( u"FastCrop.imodel", TestSupport::Truncated( bytes, ItemStart( item ) + FastCropItemSizes[item] / 2 ) );
		EXPECT_EQ( LoadError( u"FastCrop.imodel", &Image::LoadFastCropModel ), Twk::ERR_BAD_ARCHIVE.Name() ) << item;
	}
	// A cut inside a model record of the full form.
	const CBytes full = Image::SaveFastCropModel( SampleFastCropModel( true ) );
	Write( u"FastCrop.imodel", TestSupport::Truncated( full, 3 + 8 + 10 ) );
	EXPECT_EQ( LoadError( u"FastCrop.imodel", &Image::LoadFastCropModel ), Twk::ERR_BAD_ARCHIVE.Name() );
	Write( u"FastCrop.imodel", full );
	// After dozens of refused files under this name the good one still loads.
	EXPECT_NE( Load( u"FastCrop.imodel", &Image::LoadFastCropModel ), nullptr );
}

// A forged CNN storage record: the object's class name, the version, the
// network, the main names, then the fillers as given.
CBytes StorageRecord( Orlix::CDnn& network, const char* source, const char* sink, const std::function<void( Twk::CArchive& )>& fillers,
	const char16_t* className = u"Tolvaren.Cnn.Storage", int version = 0 )
{
	// The order of the writes is the layout of the record. Nothing is checked here, so names,
	// version and fillers may contradict the network, which is what the damaged cases need.
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive << Twk::CUnicodeString( className );
		archive.WriteCompact( static_cast<uint64_t>( version ) );
		network.Serialize( archive );
		archive << Twk::CString( source ) << Twk::CString( sink );
		fillers( archive );
	} );
}

// Fillers: a count, then (source name, writer of the filler record).
std::function<void( Twk::CArchive& )> Fillers( uint64_t count, std::vector<std::pair<const char*, std::function<void( Twk::CArchive& )>>> fillers )
{
	// The returned function runs after the arguments of this call are gone, so it captures copies.
	// The count is independent of the list: a count of 3 with an empty list announces three
	// fillers and writes none.
	return [=]( Twk::CArchive& archive ) {
		archive.WriteCompact( count );
		for( const auto& [name, write] : fillers ) {
			archive << Twk::CString( name );
			write( archive );
		}
	};
}

// The module's image filler record with its fields as given; from version 1
// with the target size.
std::function<void( Twk::CArchive& )> FillerRecord( uint64_t channels, float scale, int version = 0, Twk::CSize target = {} )
{
	return [=]( Twk::CArchive& archive ) {
		archive << Image::Cnn::ImageFillerClassName;
		archive.WriteCompact( static_cast<uint64_t>( version ) );
		archive.WriteCompact( channels );
		archive << scale << 0.f;
		// Version 0 records end after the shift. Writing a target size there would push the fields
		// that follow out of place.
		if( version >= 1 ) {
			archive.WriteCompact( static_cast<uint64_t>( target.cx ) );
			archive.WriteCompact( static_cast<uint64_t>( target.cy ) );
		}
	};
}

// The fillers, then (version 1 storages) a count of metaparameters and the
// key and value texts.
std::function<void( Twk::CArchive& )> WithMetaparams( const std::function<void( Twk::CArchive& )>& fillers, uint64_t count,
	const std::vector<std::pair<const char*, const char*>>& pairs )
{
	// Capturing by value copies the fillers and the pairs although they came in as references, so
	// temporaries may be passed.
	return [=]( Twk::CArchive& archive ) {
		fillers( archive );
		archive.WriteCompact( count );
		for( const auto& [key, value] : pairs ) {
			archive << Twk::CString( key ) << Twk::CString( value );
		}
	};
}

TEST_F( ModelReadersTest, DamagedCnnModelsAreRefusedAndNothingIsCached )
{
	const CBytes model = ExamplePatterns::CnnModelFile();
	// A cut at every byte, read straight from memory.
	for( size_t size = 0; size < model.size(); size++ ) {
		Twk::CMemoryFile file( TestSupport::Truncated( model, size ) );
		ASSERT_EQ( TestSupport::RaisedError( [&] { Image::LoadSerializedObject( file ); } ), Twk::ERR_BAD_ARCHIVE.Name() ) << size;
	}

	const Twk::CPtr<Orlix::CDnn> network = ModelsTest::TwoInputNetwork();
	const auto filler = []( uint64_t channels, float scale = 1, int version = 0, Twk::CSize target = {} ) {
		return FillerRecord( channels, scale, version, target );
	};
	// The count is given apart from the pairs, so it can promise more than follows. The storage
	// has to be version 1, as version 0 holds no metaparameters.
	const auto metaparams = [&]( uint64_t count, const std::vector<std::pair<const char*, const char*>>& pairs ) {
		return StorageRecord( *network, "a", "outA", WithMetaparams( Fillers( 0, {} ), count, pairs ), u"Tolvaren.Cnn.Storage", 1 );
	};
	// Writes a class name and nothing after it, so the record has to be refused by its name.
	const auto objectOf = []( const char16_t* name ) {
		return [=]( Twk::CArchive& archive ) { archive << Twk::CUnicodeString( name ); };
	};
	const std::string bad = Twk::ERR_BAD_ARCHIVE.Name();
	const std::string badVersion = Twk::ERR_BAD_ARCHIVE_VERSION.Name();
	// A forged record with valid fields loads without an error. Only with that shown do the
	// refusals below say something about the one field each row changes, not about the forging.
	ASSERT_EQ( TestSupport::RaisedError( [&] {
		Twk::CMemoryFile file( StorageRecord( *network, "a", "outA", Fillers( 2, { { "a", filler( 3 ) }, { "b", filler( 1 ) } } ) ) );
		Image::LoadSerializedObject( file );
	} ),
		"" );
	struct CCase {
		const char* Name;
		CBytes Bytes;
		std::string Error;
	};
	// Versions above the known ones, 2 for the storage and 2 for the filler, give the version
	// error; the other rows give the plain archive error. The network has the two inputs "a" and
	// "b", so a count of three fillers is already too many.
	const CCase cases[] = {
		{ "unknown class", StorageRecord( *network, "a", "outA", Fillers( 0, {} ), u"Tolvaren.Cnn.NoSuchStorage" ), bad },
		{ "a process-wide object", StorageRecord( *network, "a", "outA", Fillers( 0, {} ), u"Image.TolvarenCorePatternsManager" ), bad },
		{ "no object", CBytes{ 0 }, bad },
		{ "newer storage version", StorageRecord( *network, "a", "outA", Fillers( 0, {} ), u"Tolvaren.Cnn.Storage", 2 ), badVersion },
		{ "main source of no layer", StorageRecord( *network, "c", "outA", Fillers( 0, {} ) ), bad },
		{ "main source a sink", StorageRecord( *network, "outB", "outA", Fillers( 0, {} ) ), bad },
		{ "main sink a source", StorageRecord( *network, "a", "b", Fillers( 0, {} ) ), bad },
		{ "more fillers than sources", StorageRecord( *network, "a", "outA", Fillers( 3, {} ) ), bad },
		{ "filler of no source", StorageRecord( *network, "a", "outA", Fillers( 1, { { "da", filler( 3 ) } } ) ), bad },
		{ "filler twice", StorageRecord( *network, "a", "outA", Fillers( 2, { { "a", filler( 3 ) }, { "a", filler( 3 ) } } ) ), bad },
		{ "filler of a foreign class", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", objectOf( u"ImageSourceBlobFiller" ) } } ) ), bad },
		{ "null filler", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", objectOf( u"" ) } } ) ), bad },
		{ "filler of 2 channels", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 2 ) } } ) ), bad },
		{ "filler scale not a number", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 3, NAN ) } } ) ), bad },
		{ "newer filler version", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 3, 1, 2 ) } } ) ), badVersion },
		{ "target of no height", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 3, 1, 1, { 8, 0 } ) } } ) ), bad },
		{ "target of no width", StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 3, 1, 1, { 0, 8 } ) } } ) ), bad },
		{ "target beyond the largest image",
			StorageRecord( *network, "a", "outA", Fillers( 1, { { "a", filler( 3, 1, 1, { Image::MaxImageSide + 1, 8 } ) } } ) ), bad },
		{ "more metaparameters than bytes", metaparams( 1000, { { "a", "b" } } ), bad },
		{ "a key twice", metaparams( 2, { { "DetectorScale", "4" }, { "DetectorScale", "4" } } ), bad },
		{ "a version 1 storage without its count", StorageRecord( *network, "a", "outA", Fillers( 0, {} ), u"Tolvaren.Cnn.Storage", 1 ), bad },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		Write( u"Damaged.cnnmodel", test.Bytes );
		EXPECT_EQ( LoadError( u"Damaged.cnnmodel", &Image::LoadSerializedObject ), test.Error );
		// Nothing cached: the same error again, not the missing model's.
		EXPECT_EQ( LoadError( u"Damaged.cnnmodel", &Image::LoadSerializedObject ), test.Error );
	}
	// The name that was refused throughout the table now holds a good model and must load.
	Write( u"Damaged.cnnmodel", model );
	EXPECT_NE( Load( u"Damaged.cnnmodel", &Image::LoadSerializedObject ), nullptr );

	// A cut anywhere inside the metaparameters is a bad archive too.
	const CBytes withPairs = metaparams( 2, { { "DetectorImageSize", "512,512" }, { "DetectorScale", "4" } } );
	// The texts of the two pairs alone take 17 + 7 + 13 + 1 = 38 bytes, and their lengths and the
	// count come on top, so a cut in the last 40 bytes falls inside the metaparameters.
	for( size_t size = withPairs.size() - 40; size < withPairs.size(); size++ ) {
		Twk::CMemoryFile file( TestSupport::Truncated( withPairs, size ) );
		ASSERT_EQ( TestSupport::RaisedError( [&] { Image::LoadSerializedObject( file ); } ), bad ) << size;
	}
	// The uncut record loads, so the errors above come from the cuts.
	Twk::CMemoryFile whole( withPairs );
	EXPECT_NE( Image::LoadSerializedObject( whole ), nullptr );
}

TEST_F( ModelReadersTest, ClassicModelLoadersTreatAnEmptyClassNameAsAMissingModel )
{
	// A single zero byte is read as a class name of no characters, and the loader then reports the
	// same error as for a name without a file.
	Write( u"Empty.imodel", CBytes{ 0 } );
	Write( u"Unknown.imodel", Image::SaveVtmModel( nullptr ) );
	Twk::CPtr<const Twk::IObject> object;
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"Empty.imodel", Image::CreateModelLoader(), 0 ), Twk::ERR_FILE_ERROR );
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"Unknown.imodel", Image::CreateVtmModelLoader(), 0 ), Twk::ERR_FILE_ERROR );
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"Missing.imodel", Image::CreateVtmModelLoader(), 0 ), Twk::ERR_FILE_ERROR );
	// The name of a class that is no classic model is a damaged archive, not a missing model, so
	// the error differs from the three above.
	Write( u"Foreign.imodel", TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive << Twk::CString( "Orlix.ConvLayer" ); } ) );
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"Foreign.imodel", Image::CreateModelLoader(), 0 ), Twk::ERR_BAD_ARCHIVE );
	Write( u"Classifier.imodel", Image::SaveVtmModel( ExamplePatterns::CreateClassifier().Ptr() ) );
	// The failed loads before used the same variable; this one must fill it with a classifier that
	// passes the cast.
	cache.GetOrLoad( object, u"Classifier.imodel", Image::CreateVtmModelLoader(), 0 );
	EXPECT_NE( Image::CastToModel( object ), nullptr );
}

} // namespace
