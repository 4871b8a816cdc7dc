// The fast crop's model family: "FastCrop.imodel" fitted on photo scenes by
// the library's own stages.
#pragma once

#include "tools/crop-models/CropModelFamilies.h"

namespace CropModels {

CModelFamily FastCropFamily();

} // namespace CropModels
