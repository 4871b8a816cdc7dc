// "Image.Blending" mixes two gray or two RGB images of one size pixel by
// pixel with the weight of "Image.ImageBlendingParamsClass".
#pragma once

#include "framework/Object.h"

namespace Image {

class IImage;

class IImageBlendingParams : public virtual Twk::IObject {
public:
	// The share of the first image, used as weight x 256 kept within 0..256;
	// 50.0 by default. NaN and infinities are the internal error.
	virtual double GetWeight() const = 0;
	virtual void SetWeight( double weight ) = 0;
};

class IImageBlending : public virtual Twk::IObject {
public:
	// A new image of bytes (A w + B (256 - w)) >> 8; A itself when either
	// image is neither gray nor RGB. Sizes and colour types must match.
	virtual Twk::CPtr<IImage> Blend( IImage* a, IImage* b, Twk::IObject* params ) = 0;
};

} // namespace Image
