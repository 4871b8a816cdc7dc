// The crop-enough criterion, "Image.CropEnoughCriteria": whether an image is
// cropped well enough to count as the document itself, by the network of
// "CropEnoughCriteria.cnnmodel", which it loads at creation (the file error
// when no package holds it).
#pragma once

#include "framework/Object.h"
#include "framework/Thread.h"

#include <memory>
#include <thread>

namespace Image {

class IImage;

namespace Cnn {
class CImageRunner;
}

class ICropEnoughCriteria : public virtual Twk::IObject {
public:
	virtual bool IsCropEnough( IImage* image ) = 0;
};

class CCropEnoughCriteria : public ICropEnoughCriteria {
public:
	// The network's input side, and the score of the class cropped-enough
	// (output element 1) that it must pass.
	static constexpr int InputSide = 224;
	static constexpr float MinScore = 0.999f;

	CCropEnoughCriteria();
	~CCropEnoughCriteria() override;

	// Internal errors: a null image, a network without its output layer's
	// blob or with fewer than two output values.
	bool IsCropEnough( IImage* image ) override;

private:
	// The runner over the creating thread's network.
	std::unique_ptr<Cnn::CImageRunner> runner;
	std::thread::id creator;
	// One call at a time: the runner holds the running call's input.
	Twk::CCriticalSection callSection;
};

} // namespace Image
