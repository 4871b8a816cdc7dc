// "Image.GrayConvolutionTransformer" convolves a gray image with the kernel of
// "Image.GrayConvolutionTransformerParams" (a true convolution, the border
// replicated, rounded half away from zero and clamped to 0..255) into a new
// memory image.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

namespace Image {

class IGrayConvolutionTransformerParams : public virtual Twk::IObject {
public:
	// Row-major values, height x width of them (internal error otherwise, and
	// for negative sizes); nothing changes on an error.
	virtual void SetKernel( const Twk::CArray<double>& kernel, int height, int width ) = 0;
	virtual const Twk::CArray<double>& GetKernel() const = 0;
	virtual int GetKernelWidth() const = 0;
	virtual int GetKernelHeight() const = 0;
};

} // namespace Image
