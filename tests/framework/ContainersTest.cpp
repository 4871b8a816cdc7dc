// The run-time sized bit set: union over the common bits and complement
// within its size. Children taken out of a tree node's list anywhere.
#include "framework/Containers.h"
#include "framework/Tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST( DynamicBitSetTest, UnionAndComplementStayWithinTheSize )
{
	Twk::CDynamicBitSet bits( 70 );
	bits.Set( 3 );
	Twk::CDynamicBitSet wider( 130 );
	wider.Set( 64 );
	wider.Set( 100 );
	bits.Unite( wider );
	EXPECT_TRUE( bits.Has( 3 ) && bits.Has( 64 ) );
	EXPECT_EQ( bits.FindNextSet( 65 ), bits.Size() );
	bits.Complement();
	EXPECT_FALSE( bits.Has( 3 ) || bits.Has( 64 ) );
	EXPECT_TRUE( bits.Has( 0 ) && bits.Has( 69 ) );
	// Nothing beyond the size is set: a set of that size with the same bits compares equal.
	Twk::CDynamicBitSet expected( 70 );
	for( size_t i = 0; i < 70; i++ ) {
		if( i != 3 && i != 64 ) {
			expected.Set( i );
		}
	}
	EXPECT_TRUE( bits.HasSameBits( expected ) );
	// Bits of a longer set beyond this size are not taken.
	Twk::CDynamicBitSet narrow( 5 );
	wider.Set( 10 );
	narrow.Unite( wider );
	EXPECT_TRUE( narrow.IsEmpty() );
	EXPECT_EQ( narrow.FindNextSet( 0 ), 5u );
}

struct CNode : Twk::CTree<CNode, Twk::CTreeBase, CNode> {
	explicit CNode( int id ) : Id( id ) {}
	int Id;
};

std::vector<int> Children( const Twk::CTree<CNode, Twk::CTreeBase, CNode>& parent )
{
	std::vector<int> ids;
	for( CNode* node = parent.GetFirstChild(); node != nullptr; node = node->GetNextSibling() ) {
		ids.push_back( node->Id );
	}
	return ids;
}

TEST( TreeTest, AChildLeavesItsListFromAnyPlace )
{
	const struct {
		std::vector<int> Detached;
		std::vector<int> Left;
	} cases[] = {
		{ { 1 }, { 0, 2, 3 } },
		{ { 0 }, { 1, 2, 3 } },
		{ { 3 }, { 0, 1, 2 } },
		{ { 0, 1, 2, 3 }, {} },
		{ { 3, 2 }, { 0, 1 } },
	};
	for( const auto& c : cases ) {
		CNode parent( -1 );
		CNode* nodes[4];
		for( int i = 0; i < 4; i++ ) {
			nodes[i] = new CNode( i );
			parent.AddChild( nodes[i] );
		}
		CNode other( -2 );
		for( const int id : c.Detached ) {
			parent.DetachChild( nodes[id] );
			other.AddChild( nodes[id] );
		}
		EXPECT_EQ( Children( parent ), c.Left );
		EXPECT_EQ( Children( other ), c.Detached );
		// The lists stay whole at both ends: appending and moving still work.
		parent.AddChild( new CNode( 9 ) );
		parent.MoveChildrenFrom( other );
		std::vector<int> expected = c.Left;
		expected.push_back( 9 );
		expected.insert( expected.end(), c.Detached.begin(), c.Detached.end() );
		EXPECT_EQ( Children( parent ), expected );
		if( !expected.empty() ) {
			CNode* last = nullptr;
			for( CNode* node = parent.GetFirstChild(); node != nullptr; node = node->GetNextSibling() ) {
				last = node;
			}
			parent.DetachChild( last );
			delete last;
			expected.pop_back();
			EXPECT_EQ( Children( parent ), expected );
		}
	}
}

} // namespace
