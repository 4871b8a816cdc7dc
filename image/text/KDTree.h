// The centre tree: a two-dimensional tree over the centres of a layer's
// letters for the connected-area merger's range queries. Split values are
// medians of small samples drawn from a fixed-seed generator, so equal input
// gives equal trees.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"

#include <cstdint>

struct CKDPoint {
	int x;
	int y;
	// The letter's index in its layer.
	int index;

	friend bool operator==( const CKDPoint&, const CKDPoint& ) = default;
};

struct CKDTreeNode {
	int x;
	int y;
	int index;
	// Node indices; -1 for none.
	int left;
	int right;

	friend bool operator==( const CKDTreeNode&, const CKDTreeNode& ) = default;
};

// Nodes are appended in build order (a node before its left subtree, the left
// subtree before the right one) and never removed; the root is node 0.
class CKDTree {
public:
	// The generator's state when a tree is made.
	static constexpr uint64_t Seed = 42;
	// Points sampled for a split value.
	static constexpr int SampleSize = 20;

	// Appends the subtree of the points, splitting on x at even depths and on
	// y at odd ones; answers the index of its root node, -1 for no points.
	int Build( const Twk::CArray<CKDPoint>& points, int depth );
	// Every point with left <= x < right and top <= y < bottom, in the order
	// of the nodes' pre-order walk.
	Twk::CArray<CKDPoint> FindInRect( const Twk::CRect& rect ) const;

	const Twk::CArray<CKDTreeNode>& Nodes() const { return nodes; }
	bool IsEmpty() const { return nodes.empty(); }

private:
	Twk::CArray<CKDTreeNode> nodes;
	uint64_t state = Seed;

	// A number drawn uniformly from 0 to bound - 1.
	uint64_t Draw( uint64_t bound );
	// The split value of the points' coordinate at the depth: the median of a sample.
	int SampleMedian( const Twk::CArray<CKDPoint>& points, bool onX );
	// Advances the generator as sampling n points does.
	void SkipSample( size_t n );
};
