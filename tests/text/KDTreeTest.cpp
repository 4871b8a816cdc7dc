// The centre tree: its node order and split rules on small point sets,
// queries beside a brute-force filter on seeded random points, and 100,000
// equal centres built and queried without deep recursion.
#include "image/text/KDTree.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Twk::CArray;
using Twk::CRect;

CArray<CKDPoint> BruteForce( const CArray<CKDPoint>& points, const CRect& rect )
{
	CArray<CKDPoint> inside;
	std::copy_if( points.begin(), points.end(), std::back_inserter( inside ), [&rect]( const CKDPoint& p ) {
		return rect.left <= p.x && p.x < rect.right && rect.top <= p.y && p.y < rect.bottom;
	} );
	return inside;
}

CArray<int> SortedIndices( const CArray<CKDPoint>& points )
{
	CArray<int> indices;
	for( const CKDPoint& p : points ) {
		indices.push_back( p.index );
	}
	std::sort( indices.begin(), indices.end() );
	return indices;
}

// Every node's subtrees hold coordinates below (left) and at least (right)
// its own on its axis; answers the nodes reached from the root.
size_t CheckSplits( const CArray<CKDTreeNode>& nodes, int index = 0, int depth = 0 )
{
	if( index < 0 ) {
		return 0;
	}
	const CKDTreeNode& node = nodes[static_cast<size_t>( index )];
	const bool onX = depth % 2 == 0;
	const int c = onX ? node.x : node.y;
	size_t count = 1;
	for( const bool right : { false, true } ) {
		const int child = right ? node.right : node.left;
		if( child < 0 ) {
			continue;
		}
		// The whole subtree lies on its side of c.
		CArray<int> stack{ child };
		while( !stack.empty() ) {
			const CKDTreeNode& n = nodes[static_cast<size_t>( stack.back() )];
			stack.pop_back();
			const int v = onX ? n.x : n.y;
			EXPECT_TRUE( right ? v >= c : v < c );
			for( const int next : { n.left, n.right } ) {
				if( next >= 0 ) {
					stack.push_back( next );
				}
			}
		}
		EXPECT_GT( child, index );  // a node before its subtrees
		count += CheckSplits( nodes, child, depth + 1 );
	}
	return count;
}

CArray<CKDPoint> RandomPoints( unsigned seed, int count, int range )
{
	std::mt19937 random( seed );
	std::uniform_int_distribution<int> coordinate( -range, range );
	CArray<CKDPoint> points;
	for( int i = 0; i < count; i++ ) {
		points.push_back( { coordinate( random ), coordinate( random ), i } );
	}
	return points;
}

// The build as a plain recursion, one call a list.
class CRecursiveTree {
public:
	CArray<CKDTreeNode> Nodes;

	int Build( const CArray<CKDPoint>& points, int depth )
	{
		const size_t n = points.size();
		if( n == 0 ) {
			return -1;
		}
		if( n == 1 ) {
			Nodes.push_back( { points[0].x, points[0].y, points[0].index, -1, -1 } );
			return static_cast<int>( Nodes.size() ) - 1;
		}
		const bool onX = depth % 2 == 0;
		const size_t m = std::min<size_t>( n, 20 );
		CArray<size_t> positions( n );
		for( size_t i = 0; i < n; i++ ) {
			positions[i] = i;
		}
		for( size_t i = 0; i < m; i++ ) {
			const uint64_t q = UINT64_MAX / ( n - i );
			uint64_t r = 0;
			do {
				state ^= state << 13;
				state ^= state >> 7;
				state ^= state << 17;
				r = ( state - 1 ) / q;
			} while( r >= n - i );
			std::swap( positions[i], positions[i + r] );
		}
		CArray<int> sample;
		for( size_t i = 0; i < m; i++ ) {
			sample.push_back( onX ? points[positions[i]].x : points[positions[i]].y );
		}
		std::sort( sample.begin(), sample.end() );
		const int c = sample[m / 2];
		CArray<CKDPoint> left;
		CArray<CKDPoint> right;
		int pivot = -1;
		for( size_t i = 0; i < n; i++ ) {
			const int v = onX ? points[i].x : points[i].y;
			if( pivot < 0 && v == c ) {
				pivot = static_cast<int>( i );
			} else if( v < c ) {
				left.push_back( points[i] );
			} else {
				right.push_back( points[i] );
			}
		}
		const CKDPoint& p = points[static_cast<size_t>( pivot )];
		Nodes.push_back( { p.x, p.y, p.index, -1, -1 } );
		const int k = static_cast<int>( Nodes.size() ) - 1;
		const int l = Build( left, depth + 1 );
		const int r = Build( right, depth + 1 );
		Nodes[static_cast<size_t>( k )].left = l;
		Nodes[static_cast<size_t>( k )].right = r;
		return k;
	}

private:
	uint64_t state = 42;
};

TEST( KDTreeTest, NodesComeInTheOrderOfTheRecursiveBuild )
{
	for( unsigned seed = 0; seed < 12; seed++ ) {
		// Some sets with runs of equal centres, some with equal x only.
		CArray<CKDPoint> points = RandomPoints( seed, 200 + static_cast<int>( seed ) * 150, seed % 2 == 0 ? 30 : 1000 );
		for( int i = 0; i < static_cast<int>( seed ) * 40; i++ ) {
			points.insert( points.begin() + ( i * 7 ) % static_cast<int>( points.size() ),
				seed % 3 == 0 ? CKDPoint{ 3, i % 50, 10000 + i } : CKDPoint{ 3, 4, 10000 + i } );
		}
		CKDTree tree;
		CRecursiveTree reference;
		// Two builds into one tree: the generator goes on from the first.
		const CArray<CKDPoint> second = RandomPoints( seed + 100, 50, 5 );
		EXPECT_EQ( tree.Build( points, 0 ), reference.Build( points, 0 ) );
		EXPECT_EQ( tree.Build( second, 1 ), reference.Build( second, 1 ) );
		EXPECT_EQ( tree.Nodes(), reference.Nodes ) << seed;
	}
}

TEST( KDTreeTest, EqualInputGivesEqualTrees )
{
	const CArray<CKDPoint> points = RandomPoints( 7, 500, 100 );
	CKDTree a;
	CKDTree b;
	EXPECT_EQ( a.Build( points, 0 ), 0 );
	EXPECT_EQ( b.Build( points, 0 ), 0 );
	EXPECT_EQ( a.Nodes(), b.Nodes() );
	EXPECT_EQ( a.Nodes().size(), points.size() );
	EXPECT_EQ( CheckSplits( a.Nodes() ), points.size() );
	// Another order of the same points samples other medians.
	CArray<CKDPoint> reversed( points.rbegin(), points.rend() );
	CKDTree c;
	c.Build( reversed, 0 );
	EXPECT_NE( c.Nodes(), a.Nodes() );
}

TEST( KDTreeTest, SmallTrees )
{
	CKDTree empty;
	EXPECT_EQ( empty.Build( {}, 0 ), -1 );
	EXPECT_TRUE( empty.FindInRect( CRect( -100, -100, 100, 100 ) ).empty() );

	CKDTree one;
	EXPECT_EQ( one.Build( { { 5, 7, 3 } }, 0 ), 0 );
	EXPECT_EQ( one.Nodes(), ( CArray<CKDTreeNode>{ { 5, 7, 3, -1, -1 } } ) );
	const struct {
		CRect Rect;
		bool Found;
	} queries[] = {
		{ CRect( 5, 7, 6, 8 ), true },
		{ CRect( 0, 0, 5, 100 ), false },  // the right edge is exclusive
		{ CRect( 0, 0, 100, 7 ), false },  // so is the bottom
		{ CRect( 6, 0, 100, 100 ), false },
		{ CRect( 5, 7, 5, 8 ), false },  // empty
		{ CRect( 6, 7, 5, 8 ), false },
	};
	for( const auto& q : queries ) {
		EXPECT_EQ( one.FindInRect( q.Rect ).size(), q.Found ? 1u : 0u ) << q.Rect.left << " " << q.Rect.top << " " << q.Rect.right;
	}
}

// Three points share the split value x = 4: the first is the pivot and the
// other two go right, where a query starting at x = 4 still finds them.
TEST( KDTreeTest, EqualSplitValuesGoRight )
{
	const CArray<CKDPoint> points = { { 4, 0, 0 }, { 1, 1, 1 }, { 4, 5, 2 }, { 9, 2, 3 }, { 4, 9, 4 } };
	CKDTree tree;
	tree.Build( points, 0 );
	const CKDTreeNode& root = tree.Nodes()[0];
	ASSERT_EQ( root.x, 4 );  // the median of the whole sample
	EXPECT_EQ( root.index, 0 );
	CArray<int> rightIndices;
	CArray<int> stack{ root.right };
	while( !stack.empty() ) {
		const int i = stack.back();
		stack.pop_back();
		if( i < 0 ) {
			continue;
		}
		rightIndices.push_back( tree.Nodes()[static_cast<size_t>( i )].index );
		stack.push_back( tree.Nodes()[static_cast<size_t>( i )].left );
		stack.push_back( tree.Nodes()[static_cast<size_t>( i )].right );
	}
	std::sort( rightIndices.begin(), rightIndices.end() );
	EXPECT_EQ( rightIndices, ( CArray<int>{ 2, 3, 4 } ) );
	EXPECT_EQ( SortedIndices( tree.FindInRect( CRect( 4, 0, 5, 10 ) ) ), ( CArray<int>{ 0, 2, 4 } ) );
	EXPECT_EQ( SortedIndices( tree.FindInRect( CRect( 0, 0, 4, 10 ) ) ), ( CArray<int>{ 1 } ) );
}

TEST( KDTreeTest, FindInRectEqualsABruteForceFilter )
{
	std::mt19937 random( 11 );
	for( unsigned seed = 0; seed < 30; seed++ ) {
		// Small ranges make many equal coordinates.
		const int range = seed % 3 == 0 ? 3 : 200;
		const CArray<CKDPoint> points = RandomPoints( seed, 1 + static_cast<int>( seed ) * 67, range );
		CKDTree tree;
		tree.Build( points, 0 );
		ASSERT_EQ( CheckSplits( tree.Nodes() ), points.size() );
		std::uniform_int_distribution<int> coordinate( -range - 2, range + 2 );
		for( int q = 0; q < 60; q++ ) {
			const int x1 = coordinate( random );
			const int x2 = coordinate( random );
			const int y1 = coordinate( random );
			const int y2 = coordinate( random );
			const CRect rect( std::min( x1, x2 ), std::min( y1, y2 ), std::max( x1, x2 ), std::max( y1, y2 ) );
			const CArray<CKDPoint> found = tree.FindInRect( rect );
			EXPECT_EQ( SortedIndices( found ), SortedIndices( BruteForce( points, rect ) ) );
		}
	}
}

// Results come in pre-order: the node order of a walk that visits a node,
// then its left subtree, then its right one.
TEST( KDTreeTest, ResultsComeInPreOrder )
{
	const CArray<CKDPoint> points = RandomPoints( 3, 300, 50 );
	CKDTree tree;
	tree.Build( points, 0 );
	// Build appends in pre-order, so pre-order is increasing node index.
	const CArray<CKDPoint> found = tree.FindInRect( CRect( -20, -30, 25, 40 ) );
	ASSERT_GT( found.size(), 10u );
	CArray<size_t> positions;
	for( const CKDPoint& p : found ) {
		const auto node = std::find_if( tree.Nodes().begin(), tree.Nodes().end(), [&p]( const CKDTreeNode& n ) { return n.index == p.index; } );
		positions.push_back( static_cast<size_t>( node - tree.Nodes().begin() ) );
	}
	EXPECT_TRUE( std::is_sorted( positions.begin(), positions.end() ) );
}

TEST( KDTreeTest, ManyEqualCentres )
{
	constexpr int Count = 100000;
	CArray<CKDPoint> points;
	for( int i = 0; i < Count; i++ ) {
		points.push_back( { 12, -3, i } );
	}
	CKDTree tree;
	ASSERT_EQ( tree.Build( points, 0 ), 0 );
	ASSERT_EQ( tree.Nodes().size(), static_cast<size_t>( Count ) );
	// A chain to the right, in input order.
	for( int i = 0; i < Count; i++ ) {
		const CKDTreeNode& node = tree.Nodes()[static_cast<size_t>( i )];
		ASSERT_EQ( node.index, i );
		ASSERT_EQ( node.left, -1 );
		ASSERT_EQ( node.right, i + 1 < Count ? i + 1 : -1 );
	}
	const CArray<CKDPoint> found = tree.FindInRect( CRect( 12, -3, 13, -2 ) );
	ASSERT_EQ( found.size(), static_cast<size_t>( Count ) );
	EXPECT_EQ( found.back().index, Count - 1 );
	EXPECT_TRUE( tree.FindInRect( CRect( 13, -3, 14, -2 ) ).empty() );

	// Equal centres among others: the tree still splits and answers right.
	points.resize( 5000 );
	CArray<CKDPoint> mixed = RandomPoints( 5, 3000, 40 );
	for( CKDPoint p : points ) {
		p.index += 3000;
		mixed.push_back( p );
	}
	CKDTree other;
	other.Build( mixed, 0 );
	EXPECT_EQ( CheckSplits( other.Nodes() ), mixed.size() );
	EXPECT_EQ( SortedIndices( other.FindInRect( CRect( 0, -10, 20, 0 ) ) ), SortedIndices( BruteForce( mixed, CRect( 0, -10, 20, 0 ) ) ) );
}

} // namespace
