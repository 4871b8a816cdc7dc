// Processor feature flags: the CPUID register bits behind each feature, and
// the one word the process computes.
#include "core/drennix/ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <cpuid.h>
#endif

namespace {

using Drennix::ProcessorFeaturesFromCpuid;

struct CRegisterBit {
	int Register; // 0 leaf 1 ECX, 1 leaf 1 EDX, 2 leaf 7 EBX
	int Bit;
	uint32_t Feature;
};

uint32_t FeaturesOfOneBit( const CRegisterBit& row )
{
	const uint32_t word = 1u << row.Bit;
	return ProcessorFeaturesFromCpuid( row.Register == 0 ? word : 0, row.Register == 1 ? word : 0, row.Register == 2 ? word : 0 );
}

TEST( ProcessorFeaturesTest, EachFeatureComesFromItsRegisterBit )
{
	const CRegisterBit rows[] = {
		{ 1, 23, Drennix::PF_MMX },
		{ 1, 25, Drennix::PF_SSE },
		{ 1, 26, Drennix::PF_SSE2 },
		{ 0, 0, Drennix::PF_SSE3 },
		{ 0, 9, Drennix::PF_SSSE3 },
		{ 0, 23, Drennix::PF_POPCNT },
		{ 0, 19, Drennix::PF_SSE41 },
		{ 0, 28, Drennix::PF_AVX },
		{ 2, 5, Drennix::PF_AVX2 },
		{ 2, 16, Drennix::PF_AVX512F },
	};
	uint32_t all = 0;
	for( const CRegisterBit& row : rows ) {
		EXPECT_EQ( FeaturesOfOneBit( row ), row.Feature ) << "register " << row.Register << " bit " << row.Bit;
		all |= row.Feature;
	}
	EXPECT_EQ( all, 0x3FFu );
	// Every other register bit is ignored, so bits 10 to 31 stay clear.
	EXPECT_EQ( ProcessorFeaturesFromCpuid( ~0u, ~0u, ~0u ), 0x3FFu );
	EXPECT_EQ( ProcessorFeaturesFromCpuid( 0, 0, 0 ), 0u );
}

TEST( ProcessorFeaturesTest, AvxCountsWithoutTheOperatingSystemsStateSupport )
{
	// ECX bit 28 (AVX) without bit 27 (OSXSAVE): the processor's word alone decides.
	EXPECT_EQ( ProcessorFeaturesFromCpuid( 1u << 28, 0, 0 ), static_cast<uint32_t>( Drennix::PF_AVX ) );
}

#if defined( __x86_64__ ) || defined( __i386__ )
TEST( ProcessorFeaturesTest, WordIsThisProcessorsAndTheSameOnEveryThread )
{
	unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
	__cpuid_count( 1, 0, eax, ebx, ecx, edx );
	const uint32_t ecx1 = ecx, edx1 = edx;
	__cpuid_count( 7, 0, eax, ebx, ecx, edx );
	const uint32_t expected = ProcessorFeaturesFromCpuid( ecx1, edx1, ebx );

	std::vector<uint32_t> seen( 8 );
	std::vector<std::thread> threads;
	for( size_t i = 0; i < seen.size(); i++ ) {
		threads.emplace_back( [&seen, i] { seen[i] = Drennix::GetProcessorFeatures(); } );
	}
	for( auto& thread : threads ) {
		thread.join();
	}
	for( const uint32_t word : seen ) {
		EXPECT_EQ( word, expected );
	}
#if defined( __x86_64__ )
	// Every 64-bit x86 processor has SSE2.
	EXPECT_NE( Drennix::GetProcessorFeatures() & Drennix::PF_SSE2, 0u );
#endif
}
#endif

} // namespace
