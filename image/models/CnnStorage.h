// The CNN module's model storage as the library sees it: a loaded network
// with its math engine, memory manager, named source and sink layers and an
// image filler per image input. ".cnnmodel" files hold one storage object
// ("Tolvaren.Cnn.Storage", made by that module); the patterns manager hands it
// out and the CNN runner feeds and runs it.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Memory.h"
#include "framework/Object.h"
#include "framework/String.h"
#include "framework/Thread.h"

#include <utility>

namespace Orlix {
class CBlobDesc;
class CDnn;
class CDnnBlob;
class CSinkLayer;
class CSourceLayer;
class IMathEngine;
} // namespace Orlix

namespace Image {

class IImage;

namespace Cnn {

// The registered names of the storage class and of the module's image filler.
extern const Twk::CUnicodeString StorageClassName;
extern const Twk::CUnicodeString ImageFillerClassName;

// Turns images into the objects of a source blob.
class IImageSourceBlobFiller : public virtual Twk::IObject {
public:
	// Writes object objectIndex of the blob from the image.
	virtual void FillObject( IImage* image, int objectIndex, Orlix::CDnnBlob& blob ) const = 0;
	// The shape and element type of a blob of objectCount objects made from
	// images of the size (width, height); a blob too large for the engine
	// raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
	virtual void DescribeBlob( Orlix::CBlobDesc& description, const Twk::CSize& imageSize, int objectCount ) const = 0;
};

// Sets up a new image filler of the module, for the model writers: each
// pixel's brightness channels (red, green, blue; for channels 1 an RGB image's
// luminance) times scale plus shift. Gray and black-white pixels give their
// brightness (255 - level; 0 black, 255 white) in every channel.
class IImageFillerSetup : public virtual Twk::IObject {
public:
	// channels: 1 or 3.
	virtual void SetFillParams( int channels, float scale, float shift ) = 0;
	// With a size (both sides 1 .. MaxImageSide), every image is resampled to
	// it before the scale and shift, and the blob is of that size whatever
	// the image's; 0 x 0 (the default) keeps each image's own size.
	virtual void SetTargetSize( const Twk::CSize& size ) = 0;
};

// A model's metaparameters: text values by key.
class IKeyValueMetaparams : public virtual Twk::IObject {
public:
	// The value of the key; false, the value unchanged, when there is none.
	virtual bool GetValue( const Twk::CString& key, Twk::CString& value ) const = 0;
};

// Metaparameters as the writers give them: (key, value) pairs, keys unique.
using CKeyValuePairs = Twk::CArray<std::pair<Twk::CString, Twk::CString>>;

class IStorage : public virtual Twk::IObject {
public:
	// The network, or null for a storage without one.
	virtual Orlix::CDnn* GetNetwork() const = 0;
	virtual Orlix::IMathEngine& GetMathEngine() const = 0;
	// The memory manager the storage was made under: blobs and runs use it.
	virtual Twk::IMemoryManager* GetMemoryManager() const = 0;
	virtual Orlix::CSourceLayer* GetMainSourceLayer() const = 0;
	// The source layer of the name, or null.
	virtual Orlix::CSourceLayer* GetSourceLayer( const Twk::CString& name ) const = 0;
	virtual Orlix::CSinkLayer* GetMainSinkLayer() const = 0;
	// The sink layer of the name, or null.
	virtual Orlix::CSinkLayer* GetSinkLayer( const Twk::CString& name ) const = 0;
	// The image filler of the source layer of the name, or null.
	virtual Twk::CPtr<Twk::IObject> GetImageSourceBlobFiller( const Twk::CString& name ) const = 0;
	virtual void GetSourceLayerNames( Twk::CArray<Twk::CString>& names ) const = 0;
	virtual void GetSinkLayerNames( Twk::CArray<Twk::CString>& names ) const = 0;
	// The lock of the network's layers: whoever writes its source blobs holds
	// it until the run's outputs are copied (the CNN runner does), so threads
	// sharing a storage run it one call at a time.
	virtual Twk::CCriticalSection& GetRunSection() const = 0;
	// The model's metaparameters object (key-value ones in this module), or
	// null for a storage without any.
	virtual Twk::CPtr<Twk::IObject> GetMetaparams() const = 0;
};

// Builds a new storage, for the model writers.
class IStorageSetup : public virtual Twk::IObject {
public:
	// The network; its first source and sink layers become the main ones.
	virtual void SetNetwork( const Twk::CPtr<Orlix::CDnn>& network ) = 0;
	// Main layers by name: a source and a sink of the network.
	virtual void SetMainLayers( const Twk::CString& sourceName, const Twk::CString& sinkName ) = 0;
	// The filler of a source layer of the network.
	virtual void SetImageSourceBlobFiller( const Twk::CString& sourceName, IImageSourceBlobFiller* filler ) = 0;
	// Key-value metaparameters (a repeated key is an internal error); no
	// pairs leave the storage without metaparameters.
	virtual void SetMetaparams( const CKeyValuePairs& pairs ) = 0;
};

// A new, empty storage made by name, with the setup interface; an object
// without it is an internal error.
Twk::CPtr<IStorageSetup> CreateStorage();
// A new image filler of the module made by name and set up; a target size as
// IImageFillerSetup::SetTargetSize takes it.
Twk::CPtr<IImageSourceBlobFiller> CreateImageFiller( int channels, float scale, float shift, const Twk::CSize& targetSize = Twk::CSize() );
// The storage's metaparameters object as key-value metaparameters; none, or
// an object of another kind, is an internal error.
Twk::CPtr<IKeyValueMetaparams> CastToKeyValueMetaparams( Twk::IObject* metaparams );

} // namespace Cnn

} // namespace Image
