// The math engine of the machine-learning layer: the memory of blob data, kept
// in pools of freed blocks for reuse, and the data exchange with it. One CPU
// engine serves the process (the CNN module's engine owner hands it out);
// engines are thread-safe and reference counted, and every blob holds its own.
#pragma once

#include "framework/Object.h"

#include <cstddef>
#include <cstdint>

namespace Orlix {

class IMathEngine : public virtual Twk::IObject {
public:
	// A block of at least size bytes aligned to 64 bytes; a pooled block of the
	// same size when there is one. The memory exception when none can be had.
	virtual void* AllocBlock( size_t size ) = 0;
	// Gives a block of AllocBlock (of that size) back: into the pool when the
	// calling thread's pool blob-size limit admits it, else to the system.
	virtual void FreeBlock( void* block, size_t size ) noexcept = 0;
	// Copies size bytes between blob memory and the caller's memory.
	virtual void DataExchange( void* to, const void* from, size_t size ) const = 0;
	// Frees every pooled block.
	virtual void CleanUp() = 0;

	// The most bytes the engine has held at once, pools included.
	virtual int64_t GetPeakMemoryUsage() const = 0;
	// Bytes kept in the engine's pools for reuse.
	virtual int64_t GetMemoryInPools() const = 0;
	// Bytes in blocks handed out and not given back.
	virtual int64_t GetMemoryInUse() const = 0;
};

// The process's CPU engine, made on first use.
Twk::CPtr<IMathEngine> GetDefaultMathEngine();
// A new CPU engine of its own (tests, tools).
Twk::CPtr<IMathEngine> CreateCpuMathEngine();

// Pool blob-size limits: freed blocks up to this size stay pooled.
enum TPoolBlobSizeLimit {
	PBSL_Default = 0, // blocks up to 1 MiB
	PBSL_Medium = 1,  // up to 16 MiB
	PBSL_Large = 2    // every block
};

// Sets the pool blob-size limit of the calling thread for a scope (every
// engine follows the limit of the thread that frees a block) and restores the
// previous one at its end.
class CPoolBlobSizeLimitSwitcher {
public:
	CPoolBlobSizeLimitSwitcher( IMathEngine& engine, TPoolBlobSizeLimit limit );
	~CPoolBlobSizeLimitSwitcher();
	CPoolBlobSizeLimitSwitcher( const CPoolBlobSizeLimitSwitcher& ) = delete;
	CPoolBlobSizeLimitSwitcher& operator=( const CPoolBlobSizeLimitSwitcher& ) = delete;

	// The calling thread's limit in bytes.
	static size_t CurrentLimit();

private:
	size_t previous;
};

} // namespace Orlix
