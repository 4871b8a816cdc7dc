// The image-memory statistics object ("Image.ImageMemoryUsage") that hosts make
// by name: the peak of the image-memory account and two memory figures of the
// CNN module's math engine. It holds no data of its own.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImageMemoryUsage : public virtual Twk::IObject {
public:
	virtual int64_t GetPeakMemory() = 0;
	// The peak becomes the current use.
	virtual void ResetPeakMemory() = 0;
	// The math engine's peak use and the bytes in its pools.
	virtual int64_t GetCnnEngineMemoryFigure() = 0;
	virtual int64_t GetCnnEngineSecondMemoryFigure() = 0;
};

class CImageMemoryUsage : public IImageMemoryUsage {
public:
	int64_t GetPeakMemory() override;
	void ResetPeakMemory() override;
	int64_t GetCnnEngineMemoryFigure() override;
	int64_t GetCnnEngineSecondMemoryFigure() override;
};

} // namespace Image
