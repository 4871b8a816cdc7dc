// Where area nodes come from: a builder's own allocator, the thread's slot,
// the heap for nodes that do not fit, the process-wide pools, and the fold
// of a derived area's own statistics when areas are united.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/toolkit/AreaNodeAllocator.h"
#include "image/toolkit/ConnectedAreas.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace BWToolkitTests;
using Image::CAreaNodeAllocator;

class CCountingAllocator : public CAreaNodeAllocator {
public:
	CCountingAllocator( size_t nodeSize ) : CAreaNodeAllocator( nodeSize, 4096 ) {}
	int Taken = 0;
	int Returned = 0;

	void* Allocate( size_t size ) override
	{
		Taken++;
		return CAreaNodeAllocator::Allocate( size );
	}
	void Free( void* block ) override
	{
		Returned++;
		CAreaNodeAllocator::Free( block );
	}
};

// Sums its runs' lengths itself and folds the sums of areas united into it.
class CSummingArea : public CConnectedArea {
public:
	int64_t Sum = 0;
	int Folds = 0;

	void AddStroke( const Image::CRleStroke* stroke ) override { Sum += stroke->End - stroke->Start; }
	void FoldStatistics( const CSummingArea& area )
	{
		Sum += area.Sum;
		Folds++;
	}
};

const std::vector<std::string> TwoAreas = {
	"#...#..#",
	"#...#...",
	"#####...",
};

TEST( AreaNodeAllocatorTest, NodesComeFromTheBuildersAllocatorAndGoBack )
{
	CCountingAllocator allocator( sizeof( CSummingArea ) );
	{
		Image::CConnectedAreasRoot root;
		Image::FillConnectedAreasTreeOf<CSummingArea>( Page( TwoAreas ).Ptr(), root, nullptr, &allocator );
		EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );
		// Three areas made, one united away and freed after its line.
		EXPECT_EQ( allocator.Taken, 3 );
		EXPECT_EQ( allocator.Returned, 1 );
	}
	EXPECT_EQ( allocator.Returned, 3 );
}

TEST( AreaNodeAllocatorTest, TheThreadsSlotServesNodesThatFit )
{
	CCountingAllocator small( sizeof( CConnectedArea ) );
	{
		const Image::CThreadAreaNodeAllocatorScope scope( &small );
		EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), &small );
		Image::CConnectedAreasRoot root;
		Twk::CArray<Image::CConnectedAreaRun> records;
		Image::FillConnectedAreasTree( Page( TwoAreas ).Ptr(), root, records );
		EXPECT_EQ( small.Taken, 3 );
		// A larger node type goes to the heap.
		Image::CConnectedAreasRoot summed;
		Image::FillConnectedAreasTreeOf<CSummingArea>( Page( TwoAreas ).Ptr(), summed, nullptr );
		EXPECT_EQ( small.Taken, 3 );
	}
	EXPECT_EQ( small.Returned, 3 );
	EXPECT_EQ( Image::GetThreadAreaNodeAllocator(), nullptr );
}

TEST( AreaNodeAllocatorTest, UnitedAreasFoldTheirOwnStatistics )
{
	for( const bool withRecords : { false, true } ) {
		Image::CConnectedAreasRoot root;
		Twk::CArray<Image::CConnectedAreaRun> records;
		Image::FillConnectedAreasTreeOf<CSummingArea>( Page( TwoAreas ).Ptr(), root, withRecords ? &records : nullptr );
		const auto* u = static_cast<const CSummingArea*>( root.GetFirstChild() );
		const auto* dot = static_cast<const CSummingArea*>( u->GetNextSibling() );
		EXPECT_EQ( u->Sum, u->PixelCount );
		EXPECT_EQ( u->Sum, 9 );
		EXPECT_EQ( u->Folds, 1 );
		EXPECT_EQ( dot->Sum, 1 );
	}
}

TEST( AreaNodeAllocatorTest, ASharedPoolLivesFromItsFirstUserToItsLast )
{
	Image::CSharedAreaNodePool pool( 64, 65536 );
	EXPECT_EQ( pool.Users(), 0 );
	CAreaNodeAllocator* first = nullptr;
	{
		const Image::CSharedAreaNodePoolUse a( pool );
		const Image::CSharedAreaNodePoolUse b( pool );
		EXPECT_EQ( a.Allocator(), b.Allocator() );
		EXPECT_EQ( pool.Users(), 2 );
		first = a.Allocator();
		void* block = first->Allocate( 64 + Twk::AllocationPrefix );
		first->Free( block );
		EXPECT_INTERNAL_ERROR( first->Allocate( 65 + Twk::AllocationPrefix ) );
	}
	EXPECT_EQ( pool.Users(), 0 );
	const Image::CSharedAreaNodePoolUse again( pool );
	EXPECT_EQ( pool.Users(), 1 );
	EXPECT_NE( again.Allocator(), nullptr );
}

} // namespace
