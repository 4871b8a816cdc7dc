/*
 * Turns model files into objects for the model cache. Each loader asks the cache for the name's
 * location, opens it and passes the stream to a reader, which wraps it in a loading archive. The
 * readers differ in what decides the class: a class name in the stream, a type fixed in the code,
 * or a model function of Orlix.
 */
#include "image/models/ModelReaders.h"
#include "image/models/FastCropModel.h"
#include "image/models/PassportPagesClassifier.h"

#include "platform/ml/Model.h"

#include "framework/Archive.h"

namespace Image {

namespace {

// Reads the object with a loading archive on the stream.
template<class TRead>
auto ReadArchive( Twk::CBaseFile& stream, TRead read )
{
	Twk::CArchive archive( stream, Twk::CArchive::load );
	return read( archive );
}

// The type is fixed by the caller, so the stream starts with the object's own data and no class
// name.
template<class T>
Twk::CPtr<const Twk::IObject> ReadNew( Twk::CBaseFile& stream )
{
	return ReadArchive( stream, []( Twk::CArchive& archive ) {
		const Twk::CPtr<T> object( new T );
		object->Serialize( archive );
		return Twk::CPtr<const Twk::IObject>( object.Ptr() );
	} );
}

// A loader that finds the name and reads its stream with read.
template<class TRead>
Drennix::CModelDataCache::TLoader CreateLoader( TRead read )
{
	return [read]( Drennix::CModelDataCache& cache, const Twk::CUnicodeString& name ) -> Twk::CPtr<const Twk::IObject> {
		// The location is held until read returns, so it outlives the use of the stream it opened.
		const Twk::CPtr<Drennix::CModelDataLocator::ILocation> location = cache.OpenFile( name );
		if( location == nullptr ) {
			return Twk::CPtr<const Twk::IObject>();
		}
		return read( location->Open() );
	};
}

} // namespace

Twk::CPtr<const Twk::IObject> LoadSerializedObject( Twk::CBaseFile& stream )
{
	return ReadArchive( stream, []( Twk::CArchive& archive ) {
		// Held by this pointer alone, a newly made object has a count of 1; a shared one counts
		// its other holders too.
		const Twk::CPtr<Twk::IObject> object = archive.BeginReadObject();
		// A process-wide object has other holders: a file may not reload it.
		if( object == nullptr || object->RefCount() != 1 ) {
			archive.ThrowBadArchive();
		}
		object->Serialize( archive );
		return Twk::CPtr<const Twk::IObject>( object.Ptr() );
	} );
}

Twk::CPtr<const Twk::IObject> LoadPassportPagesClassifier( Twk::CBaseFile& stream )
{
	return ReadNew<CPassportPagesClassifier>( stream );
}

Twk::CPtr<const Twk::IObject> LoadFastCropModel( Twk::CBaseFile& stream )
{
	return ReadNew<FastCrop::CFastCropModel>( stream );
}

Drennix::CModelDataCache::TLoader CreateFileReaderLoader( TModelFileReader reader )
{
	TWK_ASSERT( reader != nullptr );
	return CreateLoader( reader );
}

Drennix::CModelDataCache::TLoader CreateVtmModelLoader()
{
	return CreateLoader( []( Twk::CBaseFile& stream ) {
		return ReadArchive( stream, []( Twk::CArchive& archive ) { return Twk::CPtr<const Twk::IObject>( Orlix::LoadVtmModel( archive ).Ptr() ); } );
	} );
}

Drennix::CModelDataCache::TLoader CreateModelLoader()
{
	return CreateLoader( []( Twk::CBaseFile& stream ) {
		return ReadArchive( stream, []( Twk::CArchive& archive ) {
			// SerializeModel works in both directions; with a loading archive it fills this empty
			// pointer.
			Twk::CPtr<Orlix::IModel> model;
			Orlix::SerializeModel( archive, model );
			return Twk::CPtr<const Twk::IObject>( model.Ptr() );
		} );
	} );
}

Twk::CPtr<Orlix::IModel> CastToModel( const Twk::CPtr<const Twk::IObject>& object )
{
	return CastModelObject<Orlix::IModel>( object );
}

} // namespace Image
