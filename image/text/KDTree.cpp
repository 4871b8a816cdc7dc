#include "image/text/KDTree.h"

#include "framework/Errors.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

int Coordinate( const CKDPoint& point, bool onX )
{
	return onX ? point.x : point.y;
}

bool AllEqual( const Twk::CArray<CKDPoint>& points )
{
	return std::all_of( points.begin(), points.end(),
		[&points]( const CKDPoint& p ) { return p.x == points.front().x && p.y == points.front().y; } );
}

// A list of points waiting to become a subtree: its parent node and side.
struct CPendingList {
	Twk::CArray<CKDPoint> points;
	int depth;
	int parent;  // -1 for the subtree's root
	bool right;
	// Known to hold equal points only.
	bool uniform;
};

} // namespace

uint64_t CKDTree::Draw( uint64_t bound )
{
	const uint64_t q = UINT64_MAX / bound;
	for( ;; ) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		const uint64_t r = ( state - 1 ) / q;
		if( r < bound ) {
			return r;
		}
	}
}

int CKDTree::SampleMedian( const Twk::CArray<CKDPoint>& points, bool onX )
{
	const size_t n = points.size();
	const size_t m = std::min<size_t>( n, SampleSize );
	Twk::CArray<size_t> positions( n );
	std::iota( positions.begin(), positions.end(), size_t{ 0 } );
	for( size_t i = 0; i < m; i++ ) {
		std::swap( positions[i], positions[i + Draw( n - i )] );
	}
	Twk::CArray<int> sample( m );
	for( size_t i = 0; i < m; i++ ) {
		sample[i] = Coordinate( points[positions[i]], onX );
	}
	std::sort( sample.begin(), sample.end() );
	return sample[m / 2];
}

void CKDTree::SkipSample( size_t n )
{
	const size_t m = std::min<size_t>( n, SampleSize );
	for( size_t i = 0; i < m; i++ ) {
		Draw( n - i );
	}
}

int CKDTree::Build( const Twk::CArray<CKDPoint>& points, int depth )
{
	if( points.empty() ) {
		return -1;
	}
	const int root = static_cast<int>( nodes.size() );
	// Lists wait on a stack, the right one under the left one, so nodes come
	// in the order of a recursive build without recursing once per point.
	Twk::CArray<CPendingList> pending;
	pending.push_back( { points, depth, -1, false, false } );
	while( !pending.empty() ) {
		CPendingList list = std::move( pending.back() );
		pending.pop_back();
		const int k = static_cast<int>( nodes.size() );
		if( list.parent >= 0 ) {
			( list.right ? nodes[static_cast<size_t>( list.parent )].right : nodes[static_cast<size_t>( list.parent )].left ) = k;
		}
		const size_t n = list.points.size();
		if( n >= 2 && !list.uniform && AllEqual( list.points ) ) {
			list.uniform = true;
		}
		if( list.uniform ) {
			// Equal points: each split keeps its first point as the pivot and
			// sends the rest right; only the draws of the samples remain.
			for( size_t i = 0; i < n; i++ ) {
				if( n - i >= 2 ) {
					SkipSample( n - i );
				}
				const CKDPoint& p = list.points[i];
				const int next = i + 1 < n ? static_cast<int>( nodes.size() ) + 1 : -1;
				nodes.push_back( { p.x, p.y, p.index, -1, next } );
			}
			continue;
		}
		if( n == 1 ) {
			const CKDPoint& p = list.points.front();
			nodes.push_back( { p.x, p.y, p.index, -1, -1 } );
			continue;
		}
		const bool onX = list.depth % 2 == 0;
		const int c = SampleMedian( list.points, onX );
		Twk::CArray<CKDPoint> left;
		Twk::CArray<CKDPoint> right;
		const CKDPoint* pivot = nullptr;
		for( const CKDPoint& p : list.points ) {
			const int value = Coordinate( p, onX );
			if( pivot == nullptr && value == c ) {
				pivot = &p;
			} else if( value < c ) {
				left.push_back( p );
			} else {
				right.push_back( p );
			}
		}
		TWK_ASSERT( pivot != nullptr );
		nodes.push_back( { pivot->x, pivot->y, pivot->index, -1, -1 } );
		if( !right.empty() ) {
			pending.push_back( { std::move( right ), list.depth + 1, k, true, false } );
		}
		if( !left.empty() ) {
			pending.push_back( { std::move( left ), list.depth + 1, k, false, false } );
		}
	}
	return root;
}

Twk::CArray<CKDPoint> CKDTree::FindInRect( const Twk::CRect& rect ) const
{
	Twk::CArray<CKDPoint> found;
	if( nodes.empty() || rect.left >= rect.right || rect.top >= rect.bottom ) {
		return found;
	}
	// Nodes to visit with their depths; the right child under the left one.
	Twk::CArray<std::pair<int, int>> toVisit{ { 0, 0 } };
	while( !toVisit.empty() ) {
		const auto [index, depth] = toVisit.back();
		toVisit.pop_back();
		const CKDTreeNode& node = nodes[static_cast<size_t>( index )];
		if( rect.left <= node.x && node.x < rect.right && rect.top <= node.y && node.y < rect.bottom ) {
			found.push_back( { node.x, node.y, node.index } );
		}
		const bool onX = depth % 2 == 0;
		const int c = onX ? node.x : node.y;
		const int lo = onX ? rect.left : rect.top;
		const int hi = onX ? rect.right : rect.bottom;
		const bool visitLeft = hi <= c || lo <= c;
		const bool visitRight = hi > c;
		if( visitRight && node.right >= 0 ) {
			toVisit.push_back( { node.right, depth + 1 } );
		}
		if( visitLeft && node.left >= 0 ) {
			toVisit.push_back( { node.left, depth + 1 } );
		}
	}
	return found;
}
