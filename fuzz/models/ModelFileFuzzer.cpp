// libFuzzer target: bytes read as every kind of model file (an object record
// such as a CNN storage, the fast-crop model, a classic model in the Vtm form
// and as a model record, the passport pages container), and every classic
// model read is asked to classify. Damaged files may raise the framework's
// check errors; an internal error, a memory exception, a crash, a leak or a
// hang is a finding.
#include "fuzz/FuzzSupport.h"
#include "image/models/CnnStorage.h"
#include "image/models/FastCropModel.h"
#include "image/models/ModelReaders.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/Model.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/Module.h"

namespace {

void Classify( const Orlix::IModel* model, const uint8_t* data, size_t size )
{
	if( model == nullptr ) {
		return;
	}
	float values[16] = {};
	for( size_t i = 0; i < 16 && i < size; i++ ) {
		values[i] = static_cast<float>( data[i] ) - 128;
	}
	const int indexes[] = { 0, 3, 70000 };
	Orlix::CClassificationResult result;
	model->Classify( Orlix::CFloatVectorDesc{ 16, nullptr, values }, result );
	model->Classify( Orlix::CFloatVectorDesc{ 3, indexes, values }, result );
}

template<class TRead>
void Read( const uint8_t* data, size_t size, TRead read )
{
	FuzzSupport::Try( [&] {
		Twk::CMemoryFile file( data, size );
		file.SetFileName( u"fuzz.model" );
		read( file );
	} );
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	Read( data, size, []( Twk::CBaseFile& file ) {
		const Twk::CPtr<const Twk::IObject> object = Image::LoadSerializedObject( file );
		const auto storage = Twk::TryCast<Image::Cnn::IStorage>( Twk::CPtr<Twk::IObject>( const_cast<Twk::IObject*>( object.Ptr() ) ) );
		if( storage != nullptr && storage->GetNetwork() != nullptr ) {
			Twk::CArray<Twk::CString> names;
			storage->GetSourceLayerNames( names );
			for( const Twk::CString& name : names ) {
				storage->GetImageSourceBlobFiller( name );
			}
		}
	} );
	Read( data, size, [&]( Twk::CBaseFile& file ) {
		const auto model = Image::CastModelObject<Image::FastCrop::CFastCropModel>( Image::LoadFastCropModel( file ) );
		for( const auto* classifier : { &model->Lines.LineClassifier, &model->Quadrangles.FirstLevelClassifier, &model->Quadrangles.SecondLevelClassifier,
				 &model->FalsePositive.Classifier, &model->FalsePositive.SecondClassifier } ) {
			Classify( classifier->Ptr(), data, size );
		}
	} );
	Read( data, size, [&]( Twk::CBaseFile& file ) {
		Twk::CArchive archive( file, Twk::CArchive::load );
		Classify( Orlix::LoadVtmModel( archive ).Ptr(), data, size );
	} );
	Read( data, size, [&]( Twk::CBaseFile& file ) {
		Twk::CArchive archive( file, Twk::CArchive::load );
		Twk::CPtr<Orlix::IModel> model;
		Orlix::SerializeModel( archive, model );
		Classify( model.Ptr(), data, size );
	} );
	Read( data, size, []( Twk::CBaseFile& file ) { Image::LoadPassportPagesClassifier( file ); } );
	return 0;
}
