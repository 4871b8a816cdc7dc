/*
 * Turns the CPUID register words into the PF_ mask through one table per register, and keeps the
 * processor's own mask in a function-local static.
 */
#include "core/drennix/ProcessorFeatures.h"

#include <cstddef>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <cpuid.h>
#endif

namespace Drennix {

namespace {

// Pairs a mask value with a bit index, not a second mask: AVX2 is bit 5 of its register but 0x100
// in the result.
struct CFeatureBit {
	uint32_t Feature;
	uint32_t Bit;
};

constexpr CFeatureBit leaf1EdxBits[] = { { PF_MMX, 23 }, { PF_SSE, 25 }, { PF_SSE2, 26 } };
constexpr CFeatureBit leaf1EcxBits[] = { { PF_SSE3, 0 }, { PF_SSSE3, 9 }, { PF_POPCNT, 23 }, { PF_SSE41, 19 }, { PF_AVX, 28 } };
constexpr CFeatureBit leaf7EbxBits[] = { { PF_AVX2, 5 }, { PF_AVX512F, 16 } };

template<size_t Count>
uint32_t CollectBits( uint32_t word, const CFeatureBit ( &bits )[Count] )
{
	uint32_t features = 0;
	for( const CFeatureBit& bit : bits ) {
		// An EDX word of 0x06000000 has bits 25 and 26 set, which gives PF_SSE | PF_SSE2 = 0x6.
		if( ( word >> bit.Bit ) & 1 ) {
			features |= bit.Feature;
		}
	}
	return features;
}

uint32_t QueryProcessorFeatures()
{
#if defined( __x86_64__ ) || defined( __i386__ )
	// The highest basic leaf is not asked first: a processor without leaf 7
	// answers with its highest leaf, and those bits are taken as they come.
	unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
	__cpuid_count( 1, 0, eax, ebx, ecx, edx );
	// Saved now because the leaf 7 query overwrites all four variables.
	const uint32_t leaf1Ecx = ecx;
	const uint32_t leaf1Edx = edx;
	__cpuid_count( 7, 0, eax, ebx, ecx, edx );
	return ProcessorFeaturesFromCpuid( leaf1Ecx, leaf1Edx, ebx );
#else
	return 0;
#endif
}

} // namespace

uint32_t ProcessorFeaturesFromCpuid( uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx )
{
	return CollectBits( leaf1Edx, leaf1EdxBits ) | CollectBits( leaf1Ecx, leaf1EcxBits ) | CollectBits( leaf7Ebx, leaf7EbxBits );
}

uint32_t GetProcessorFeatures()
{
	// Concurrent first callers wait for a single initialisation.
	static const uint32_t features = QueryProcessorFeatures();
	return features;
}

} // namespace Drennix
