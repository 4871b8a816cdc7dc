// The hand-set network fronts of the fitting tools: a front's last layer
// sunk as "Features" in a CNN storage, and its outputs for one image.
#pragma once

#include "image/models/CnnStorage.h"

#include "framework/Object.h"

#include <vector>

namespace Image {
class IImage;
}

namespace Orlix {
class CDnn;
}

namespace FitNetworks {

// The storage of the network with its layer last sunk as "Features", fed by
// the filler.
Twk::CPtr<Image::Cnn::IStorage> FeatureStorage( Orlix::CDnn& network, const char* last, Image::Cnn::IImageSourceBlobFiller* filler );

// The "Features" output of the storage for the image through the CNN
// runner: count values (internal error for another count).
std::vector<float> FrontFeatures( Image::Cnn::IStorage& front, Image::IImage* image, int count );

} // namespace FitNetworks
