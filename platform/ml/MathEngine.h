// The math engine of the machine-learning layer as the image library sees it:
// the engine that runs networks, reached through the CNN module's engine-owner
// storage. Only the two memory reports that the image-memory statistics read.
#pragma once

#include <cstdint>

namespace Orlix {

class IMathEngine {
public:
	virtual ~IMathEngine() = default;
	// The most bytes the engine has held at once.
	virtual int64_t GetPeakMemoryUsage() const = 0;
	// Bytes kept in the engine's pools for reuse.
	virtual int64_t GetMemoryInPools() const = 0;
};

} // namespace Orlix
