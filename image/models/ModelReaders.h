// The model file readers and the loaders that the model cache calls with a
// name: each loader asks the cache for the name's location (none: null, which
// the cache raises as the missing model's file error), opens its stream and
// reads it through a loading framework archive. Damaged files raise the
// archive's errors (ERR_BAD_ARCHIVE, ERR_BAD_ARCHIVE_VERSION) and the cache
// keeps nothing for them.
#pragma once

#include "core/drennix/models/ModelDataCache.h"

#include "framework/File.h"
#include "framework/Object.h"

namespace Orlix {
class IModel;
}

namespace Image {

// A reader: a located stream in, the object it holds out.
using TModelFileReader = Twk::CPtr<const Twk::IObject> ( * )( Twk::CBaseFile& stream );

// One object record: the stored class name makes a new object of that
// registered class, which reads itself. An unknown class, and a class whose
// creation hands out a shared object (a process-wide one), are bad archives.
Twk::CPtr<const Twk::IObject> LoadSerializedObject( Twk::CBaseFile& stream );
// A new passport pages classifier read from the stream.
Twk::CPtr<const Twk::IObject> LoadPassportPagesClassifier( Twk::CBaseFile& stream );
// A new fast-crop model read from the stream.
Twk::CPtr<const Twk::IObject> LoadFastCropModel( Twk::CBaseFile& stream );

// The loader that reads the name's stream with reader.
Drennix::CModelDataCache::TLoader CreateFileReaderLoader( TModelFileReader reader );
// The loader of the Vtm form (Orlix::LoadVtmModel): the crop classifiers.
Drennix::CModelDataCache::TLoader CreateVtmModelLoader();
// The loader of a model record (Orlix::SerializeModel); every class a record
// names is a model, so its typed and untyped forms are one.
Drennix::CModelDataCache::TLoader CreateModelLoader();

// A cached model object as T; null stays null, an object of another class is
// an internal error.
template<class T>
Twk::CPtr<T> CastModelObject( const Twk::CPtr<const Twk::IObject>& object )
{
	return Twk::CheckedCast<T>( Twk::CPtr<Twk::IObject>( const_cast<Twk::IObject*>( object.Ptr() ) ) );
}

// The object as a classic model (CastModelObject).
Twk::CPtr<Orlix::IModel> CastToModel( const Twk::CPtr<const Twk::IObject>& object );

} // namespace Image
