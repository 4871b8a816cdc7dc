// Blob shapes reckoned in 64 bits and capped, blobs and their data exchange,
// and the math engine's pools, memory figures and pool blob-size limits.
#include "tests/support/TestSupport.h"

#include "image/module/MathEngineStorage.h"

#include "platform/ml/DnnBlob.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Sizes fill the dimensions in order from index 0, and those not listed stay 1. The first three
// multiply into the object count and the rest into the object size, so { 1, 3, 1, 1, 2 } is 3
// objects of 2 elements.
Orlix::CBlobDesc Desc( std::initializer_list<int> dims )
{
	Orlix::CBlobDesc desc;
	int dim = 0;
	for( const int size : dims ) {
		desc.SetDimSize( dim++, size );
	}
	return desc;
}

TEST( BlobTest, ShapeProductsAre64BitAndSaturateAboveTheLimit )
{
	// Distinct primes make each product show its own factors: 2 * 3 * 5 = 30 objects of 7 * 11 *
	// 13 * 17 = 17017 elements, 510510 in all. The geometrical size leaves out the 17 channels.
	const Orlix::CBlobDesc desc = Desc( { 2, 3, 5, 7, 11, 13, 17 } );
	EXPECT_EQ( desc.ObjectCount(), 30 );
	EXPECT_EQ( desc.ObjectSize(), 7 * 11 * 13 * 17 );
	EXPECT_EQ( desc.BlobSize(), 30 * 7 * 11 * 13 * 17 );
	EXPECT_EQ( desc.GeometricalSize(), 7 * 11 * 13 );
	EXPECT_TRUE( desc.FitsLimit() );
	// 2^14 to the seventh wraps 32 and 64 bits alike; the product stops
	// beyond the limit instead.
	const Orlix::CBlobDesc huge = Desc( { 1 << 14, 1 << 14, 1 << 14, 1 << 14, 1 << 14, 1 << 14, 1 << 14 } );
	EXPECT_GT( huge.BlobSize(), Orlix::CBlobDesc::MaxBlobSize );
	// One object alone is 2^56 elements, which 64 bits could hold but the limit does not.
	EXPECT_GT( huge.ObjectSize(), Orlix::CBlobDesc::MaxBlobSize );
	EXPECT_FALSE( huge.FitsLimit() );
	// 2^28 elements still fit and 2^29 do not.
	EXPECT_TRUE( Desc( { 1, 1, 1, 1 << 14, 1 << 14 } ).FitsLimit() );
	EXPECT_FALSE( Desc( { 2, 1, 1, 1 << 14, 1 << 14 } ).FitsLimit() );

	Orlix::CBlobDesc other = desc;
	// Equal dimensions disregard the data type, while operator== takes it into account.
	other.SetDataType( Orlix::CT_Int );
	EXPECT_TRUE( desc.HasEqualDimensions( other ) );
	EXPECT_FALSE( desc == other );
	other.SetDimSize( Orlix::BD_Channels, 16 );
	EXPECT_FALSE( desc.HasEqualDimensions( other ) );
	EXPECT_INTERNAL_ERROR( other.SetDimSize( Orlix::BD_Width, 0 ) );
	// A size of 1 is valid, so this refusal is for the dimension index.
	EXPECT_INTERNAL_ERROR( other.SetDimSize( Orlix::BD_Count, 1 ) );
}

TEST( BlobTest, BlobsAboveTheLimitAreTheMemoryExceptionBeforeAnyAllocation )
{
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	EXPECT_EQ( TestSupport::RaisedError( [&] { Orlix::CDnnBlob::CreateBlob( *engine, Desc( { 2, 1, 1, 1 << 14, 1 << 14 } ) ); } ), "memory" );
	// The peak is checked, not the memory in use: a block allocated and then released during
	// unwinding would leave the latter at 0 as well.
	EXPECT_EQ( engine->GetPeakMemoryUsage(), 0 );
}

TEST( BlobTest, CopiesAreIndependentAndObjectsAreExchangedInPlace )
{
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( *engine, Desc( { 1, 3, 1, 1, 2 } ) );
	EXPECT_EQ( blob->GetObjectCount(), 3 );
	EXPECT_EQ( blob->GetObjectSize(), 2 );
	const float object[] = { 4, 5 };
	// Object 1 starts at 1 * 2, so it covers elements 2 and 3 of the six.
	blob->SetObjectData( 1, object );
	float all[6] = {};
	blob->CopyTo( all, 6 );
	EXPECT_EQ( std::vector<float>( all, all + 6 ), ( std::vector<float>{ 0, 0, 4, 5, 0, 0 } ) );

	// The copy has its own data: writing 7, 8 to it must leave 4, 5 in the source.
	const Twk::CPtr<Orlix::CDnnBlob> copy = blob->GetCopy();
	const float changed[] = { 7, 8 };
	copy->SetObjectData( 1, changed );
	float read[2] = {};
	blob->GetObjectData( 1, read );
	EXPECT_EQ( read[0], 4 );
	copy->GetObjectData( 1, read );
	EXPECT_EQ( read[1], 8 );

	// Valid object indexes are 0 to 2.
	EXPECT_INTERNAL_ERROR( blob->SetObjectData( 3, object ) );
	EXPECT_INTERNAL_ERROR( blob->GetObjectData( -1, read ) );
	// Both the blob and the array hold six floats, so the refusal must come before any element is
	// written.
	EXPECT_INTERNAL_ERROR( blob->CopyTo( all, 7 ) );
	// The sizes and index used below are valid, so only the CT_Int type can cause the refusals of
	// float exchange.
	const Twk::CPtr<Orlix::CDnnBlob> integers = Orlix::CDnnBlob::CreateBlob( *engine, Orlix::CT_Int, Desc( { 1, 1, 1, 1, 2 } ) );
	EXPECT_INTERNAL_ERROR( integers->CopyTo( all, 2 ) );
	EXPECT_INTERNAL_ERROR( integers->SetObjectData( 0, object ) );
}

TEST( BlobTest, FreedBlocksArePooledUpToTheLimitOfTheFreeingThread )
{
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	const size_t small = 1000;
	const size_t large = size_t{ 2 } << 20;
	void* block = engine->AllocBlock( small );
	// Memory is counted by the rounded block, so 1000 bytes count as 1024.
	EXPECT_EQ( engine->GetMemoryInUse(), 1024 );
	engine->FreeBlock( block, small );
	EXPECT_EQ( engine->GetMemoryInUse(), 0 );
	EXPECT_EQ( engine->GetMemoryInPools(), 1024 );
	// The same size comes back from the pool.
	EXPECT_EQ( engine->AllocBlock( small ), block );
	EXPECT_EQ( engine->GetMemoryInPools(), 0 );
	engine->FreeBlock( block, small );

	// Above the default 1 MiB a freed block goes back to the system...
	engine->FreeBlock( engine->AllocBlock( large ), large );
	EXPECT_EQ( engine->GetMemoryInPools(), 1024 );
	// The peak includes pooled memory: the 1024 bytes lay in the pool while the large block was in
	// use.
	EXPECT_EQ( engine->GetPeakMemoryUsage(), static_cast<int64_t>( large ) + 1024 );
	{
		// ...unless the thread's limit admits it.
		Orlix::CPoolBlobSizeLimitSwitcher limit( *engine, Orlix::PBSL_Large );
		EXPECT_EQ( Orlix::CPoolBlobSizeLimitSwitcher::CurrentLimit(), SIZE_MAX );
		// The limit belongs to the thread that set it; a new thread starts with the default 1 MiB.
		std::thread other( [&] { EXPECT_EQ( Orlix::CPoolBlobSizeLimitSwitcher::CurrentLimit(), size_t{ 1 } << 20 ); } );
		other.join();
		engine->FreeBlock( engine->AllocBlock( large ), large );
		EXPECT_EQ( engine->GetMemoryInPools(), static_cast<int64_t>( large ) + 1024 );
	}
	EXPECT_EQ( Orlix::CPoolBlobSizeLimitSwitcher::CurrentLimit(), size_t{ 1 } << 20 );
	engine->CleanUp();
	EXPECT_EQ( engine->GetMemoryInPools(), 0 );
}

TEST( BlobTest, TheEngineOwnerHandsOutTheProcessEngine )
{
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::GetDefaultMathEngine();
	EXPECT_EQ( Image::Cnn::ReadMathEngine( []( Orlix::IMathEngine& owned ) { return &owned; } ), engine.Ptr() );
	// The process engine is shared and may already hold memory, so usage is compared with this
	// figure and not with 0.
	const int64_t before = engine->GetMemoryInUse();
	{
		const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( *engine, Desc( { 1, 1, 1, 16, 16 } ) );
		// 16 * 16 floats of 4 bytes are exactly 1024 bytes.
		EXPECT_EQ( engine->GetMemoryInUse(), before + 1024 );
	}
	EXPECT_EQ( engine->GetMemoryInUse(), before );
}

} // namespace
