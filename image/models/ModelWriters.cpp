/*
 * Builds the bytes of the model files in memory, and a CNN storage from a network. Each writer
 * passes Save a function that stores its object through the archive it is given. The const_casts
 * on serialized objects are there because serializing is one operation for loading and storing and
 * so is not const.
 */
#include "image/models/ModelWriters.h"
#include "image/models/CnnStorage.h"
#include "image/models/FastCropModel.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/Model.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <functional>

namespace Image {

namespace {

std::vector<uint8_t> Save( const std::function<void( Twk::CArchive& )>& write )
{
	Twk::CMemoryFile file;
	{
		// The block closes the archive before the bytes are detached, so whatever it writes on
		// closing is among them.
		Twk::CArchive archive( file, Twk::CArchive::store );
		write( archive );
	}
	return file.DetachBytes();
}

} // namespace

std::vector<uint8_t> SaveSerializedObject( const Twk::IObject& object )
{
	return Save( [&]( Twk::CArchive& archive ) { archive.WriteObject( &object ); } );
}

std::vector<uint8_t> SavePassportPagesClassifier( const Twk::IObject& first, const Twk::IObject& second )
{
	// No count or separator is written here, so a reader must take the two records in this same
	// order.
	return Save( [&]( Twk::CArchive& archive ) {
		const_cast<Twk::IObject&>( first ).Serialize( archive );
		const_cast<Twk::IObject&>( second ).Serialize( archive );
	} );
}

std::vector<uint8_t> SaveFastCropModel( const FastCrop::CFastCropModel& model )
{
	return Save( [&]( Twk::CArchive& archive ) { const_cast<FastCrop::CFastCropModel&>( model ).Serialize( archive ); } );
}

std::vector<uint8_t> SaveVtmModel( const Orlix::IModel* model )
{
	return Save( [&]( Twk::CArchive& archive ) { Orlix::SaveVtmModel( archive, model ); } );
}

std::vector<uint8_t> SaveModelRecord( const Orlix::IModel* model )
{
	return Save( [&]( Twk::CArchive& archive ) {
		Twk::CPtr<Orlix::IModel> stored( const_cast<Orlix::IModel*>( model ) );
		Orlix::SerializeModel( archive, stored );
	} );
}

Twk::CPtr<Cnn::IStorage> CreateCnnStorage( Orlix::CDnn& network, Cnn::IImageSourceBlobFiller* imageFiller,
	const std::vector<std::pair<Twk::CString, Twk::CString>>& metaparams )
{
	const Twk::CPtr<Cnn::IStorageSetup> setup = Cnn::CreateStorage();
	// The network goes in first: this makes its first source layer the main one, which the filler
	// below is attached to. Setup and storage are two interfaces of one object, so the later setup
	// calls still reach the storage returned.
	setup->SetNetwork( Twk::CPtr<Orlix::CDnn>( &network ) );
	const Twk::CPtr<Cnn::IStorage> storage = Twk::CheckedCast<Cnn::IStorage>( setup );
	if( imageFiller != nullptr ) {
		Orlix::CSourceLayer* source = storage->GetMainSourceLayer();
		TWK_ASSERT( source != nullptr );
		setup->SetImageSourceBlobFiller( source->GetName(), imageFiller );
	}
	setup->SetMetaparams( metaparams );
	return storage;
}

} // namespace Image
