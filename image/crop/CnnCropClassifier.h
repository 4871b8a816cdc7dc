// The CNN crop's classifier: a candidate quadrangle warped onto the inner
// rectangle of the network's input (a margin of its surroundings around it)
// and scored by one network. Also the readers of the crop models' key-value
// metaparameters, which the detector shares.
#pragma once

#include "core/drennix/geometry/Point.h"

#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <array>

namespace Image {

class ICropHypothesis;
class IImage;

namespace Cnn {
class IKeyValueMetaparams;
class IStorage;
} // namespace Cnn

namespace CnnCrop {

extern const Twk::CUnicodeString ClassifierModelName;

// The score of a quadrangle the classifier is not asked about.
constexpr double RejectedScore = -1.0;

// A size value ("cx,cy") of the model's metaparameters; a missing key or a
// value that does not parse is an internal error naming the key.
Twk::CSize GetSizeMetaparam( const Cnn::IKeyValueMetaparams& metaparams, const char* key );
// An integer value, so.
int GetIntegerMetaparam( const Cnn::IKeyValueMetaparams& metaparams, const char* key );
// Internal error naming the key unless both components are positive.
void CheckPositive( const Twk::CSize& size, const char* key );

// The classifier's score of the hypothesis's quadrangle in the image: -1.0,
// without the network, for a quadrangle that is not convex, covers less than
// 1/128 of the image or maps onto no rectangle, and for a score that is not
// finite. Internal errors: a null argument, missing or bad metaparameters
// ("ClassifierImageSize" positive, "ClassifierFieldsSize" not negative and
// leaving an inner rectangle), a network without its output.
double ClassifyCrop( IImage* image, ICropHypothesis* hypothesis, Cnn::IStorage* classifier );
// The image warped so that the quadrangle (corner order) fills the rectangle
// (Fcx, Fcy) - (Kcx - Fcx, Kcy - Fcy) of a Kcx x Kcy result.
Twk::CPtr<IImage> WarpQuadrangleToRect( IImage* image, const std::array<Drennix::Geometry::CFPoint, 4>& quadrangle, const Twk::CSize& inputSize,
	const Twk::CSize& fieldsSize );

} // namespace CnnCrop

} // namespace Image
