// Writers of the model files that the readers take, for tests, tools and the
// example packages: an object record (".cnnmodel" storages and other
// serialized objects), the passport pages container's two records back to
// back, the fast-crop model, and classic models in the Vtm form and as model
// records. Each gives the file's bytes.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Orlix {
class CDnn;
class IModel;
} // namespace Orlix

namespace Image {

namespace FastCrop {
class CFastCropModel;
}

namespace Cnn {
class IImageSourceBlobFiller;
class IStorage;
} // namespace Cnn

std::vector<uint8_t> SaveSerializedObject( const Twk::IObject& object );
std::vector<uint8_t> SavePassportPagesClassifier( const Twk::IObject& first, const Twk::IObject& second );
std::vector<uint8_t> SaveFastCropModel( const FastCrop::CFastCropModel& model );
std::vector<uint8_t> SaveVtmModel( const Orlix::IModel* model );
std::vector<uint8_t> SaveModelRecord( const Orlix::IModel* model );

// A new CNN module storage over the network, with the image filler (or
// none) on its main source layer and the key-value metaparameters (none for
// no pairs).
Twk::CPtr<Cnn::IStorage> CreateCnnStorage( Orlix::CDnn& network, Cnn::IImageSourceBlobFiller* imageFiller = nullptr,
	const std::vector<std::pair<Twk::CString, Twk::CString>>& metaparams = {} );

} // namespace Image
