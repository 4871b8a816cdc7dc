// The CNN passport crop classifier: a stored network that gives one value per
// page image (the checker's 1 - score), with an image filler for its image
// input and at most one geometry-features filler. Registered as
// "Image.CCnnPassportCropClassifier"; the pages classifier model holds two.
#pragma once

#include "platform/ml/DnnWrapper.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IImage;

class ICnnPassportCropClassifier : public virtual Twk::IObject, public Orlix::CDnnCopyableWeights, public Orlix::CDnnLoadableWrapper {
public:
	// One value; the features as for a batch.
	virtual float Classify( IImage* image, const Twk::CArray<float>& features ) = 0;
	// One value per image in their order; as many feature arrays as images
	// (internal error otherwise). A network of no geometry filler ignores them.
	virtual void Classify( const Twk::CArray<Twk::CPtr<IImage>>& images, const Twk::CArray<Twk::CArray<float>>& features,
		Twk::CArray<float>& values ) = 0;
	virtual int32_t GetTag() const = 0;
	virtual void SetTag( int32_t tag ) = 0;
	// A valid network whose fillers are all image or geometry-features fillers.
	virtual bool IsValid() const = 0;
};

// Record: version 0, the network wrapper's record (on the CNN module's math
// engine), the tag as 4 bytes; an invalid classifier either way is a bad
// archive. One classification runs at a time on an object: the others wait.
class CCnnPassportCropClassifier : public ICnnPassportCropClassifier {
public:
	float Classify( IImage* image, const Twk::CArray<float>& features ) override;
	void Classify( const Twk::CArray<Twk::CPtr<IImage>>& images, const Twk::CArray<Twk::CArray<float>>& features,
		Twk::CArray<float>& values ) override;
	int32_t GetTag() const override { return Tag; }
	void SetTag( int32_t tag ) override { Tag = tag; }
	bool IsValid() const override;

	Orlix::CDnnWrapper& GetDnnWrapper() override { return Network; }
	const Orlix::CDnnWrapper& GetDnnWrapper() const override { return Network; }

	void Serialize( Twk::CArchive& archive ) override;

	Orlix::CDnnWrapper Network;
	int32_t Tag = -1;

private:
	Twk::CCriticalSection runSection;
};

} // namespace Image
