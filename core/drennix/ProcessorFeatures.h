// The processor's instruction-set extensions as a set of ten bits, asked of the
// processor once per process. The module frame keeps the word at load; the
// binarizers and inpainting choose their vector paths by it.
#pragma once

#include <cstdint>

namespace Drennix {

enum TProcessorFeature : uint32_t {
	PF_MMX = 0x1,
	PF_SSE = 0x2,
	PF_SSE2 = 0x4,
	PF_SSE3 = 0x8,
	PF_SSSE3 = 0x10,
	PF_POPCNT = 0x20,
	PF_SSE41 = 0x40,
	PF_AVX = 0x80,
	PF_AVX2 = 0x100,
	PF_AVX512F = 0x200
};

// The feature bits of this processor (bits 10 to 31 are 0). Computed on the
// first call; afterwards read without a lock.
uint32_t GetProcessorFeatures();

// The feature bits named by the registers that CPUID answers for leaf 1 (ECX,
// EDX) and leaf 7 sub-leaf 0 (EBX). Only what the processor reports counts:
// the operating system's support of the AVX state is not asked.
uint32_t ProcessorFeaturesFromCpuid( uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx );

} // namespace Drennix
