// The thread image wrapper, "Image.ThreadImageWrapperCreator": prepares an
// image for concurrent reading and hands it out in a holder that any number of
// threads may share, each reading through the one shared reader.
#pragma once

#include "framework/Object.h"

namespace Image {

class IImage;

class IThreadImageWrapper : public virtual Twk::IObject {
public:
	// The held image, prepared for concurrent reading.
	virtual Twk::CPtr<IImage> GetImage() const = 0;
};

// One process-wide object, safe to call from any thread.
class IThreadImageWrapperCreator : public virtual Twk::IObject {
public:
	// Prepares the image (on the calling thread, which for a cached or mapped
	// image must be the one that made it) and wraps it.
	virtual Twk::CPtr<const IThreadImageWrapper> CreateThreadImageWrapper( IImage* image ) const = 0;
};

class CThreadImageWrapperCreator : public IThreadImageWrapperCreator {
public:
	Twk::CPtr<const IThreadImageWrapper> CreateThreadImageWrapper( IImage* image ) const override;
};

} // namespace Image
