// Two small process-wide services made by name: the one-time initialisation of
// the signal-processing kit ("Image.IppInit") and the holder of the host's
// processing-interrupt callback ("Image.ImageProcessingInterrupt").
#pragma once

#include "framework/Object.h"

#include <mutex>

namespace Image {

class IIppInit : public virtual Twk::IObject {
public:
	// The status of the kit's one initialisation: 0 success, positive a
	// warning, negative a failure.
	virtual int Initialize() = 0;
};

class IImageProcessingInterrupt : public virtual Twk::IObject {
public:
	using TCallback = bool ( * )();
	// Null removes the callback.
	virtual void SetCallback( TCallback callback ) = 0;
	// The callback's answer, or true when none is set.
	virtual bool ShouldContinue() = 0;
};

class CIppInit : public IIppInit {
public:
	int Initialize() override;

private:
	bool initialised = false;
	int status = 0;
};

class CImageProcessingInterrupt : public IImageProcessingInterrupt {
public:
	void SetCallback( TCallback callback ) override;
	bool ShouldContinue() override;

private:
	TCallback callback = nullptr;
};

} // namespace Image
