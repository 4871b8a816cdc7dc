// Connected-component bookkeeping shared by the component searches of region
// stores (4-connected) and of black-white images (8-connected): the union-find
// links between component nodes, and the gathering of labelled runs into one
// region store per component.
#pragma once

#include "image/regions/Region.h"

#include "framework/Containers.h"

#include <cstdint>

namespace Rgn {

// A run [Start, End) on the rows Top to Bottom - 1.
struct CLabelledRun {
	int Top;
	int Bottom;
	int Start;
	int End;
};

// Component nodes numbered in creation order, each linked to a parent or
// itself (a root). Links are only ever made between roots.
class CComponentLinks {
public:
	int NodeCount() const { return static_cast<int>( parents.size() ); }
	// A new root.
	int AddNode()
	{
		const int node = NodeCount();
		parents.push_back( node );
		return node;
	}
	int Root( int node )
	{
		// Path halving: every visited node is linked to its grandparent.
		while( parents[node] != node ) {
			parents[node] = parents[parents[node]];
			node = parents[node];
		}
		return node;
	}
	// The root absorbed goes under root.
	void Link( int root, int absorbed ) { parents[absorbed] = root; }
	// numbers[node] becomes the number of the node's root, roots numbered in
	// creation order; answers the number of roots.
	int NumberRoots( Twk::CArray<int>& numbers );

private:
	Twk::CArray<int> parents;
};

// Labels runs given row by row (band by band for region stores), each row
// from the left: a run joins the components of the runs of the row above that
// come within reach columns of it (reach 0: sharing a column, 4-connected;
// reach 1: meeting at a corner too, 8-connected). The component of the
// leftmost of them survives; a run that meets none starts a new component.
class CRunLabeller {
public:
	CRunLabeller( int reach, size_t expectedRuns ) : reach( reach )
	{
		runs.reserve( expectedRuns );
		nodes.reserve( expectedRuns );
	}

	// The runs of the row just added become the row above.
	void BeginRow()
	{
		aboveFirst = rowFirst;
		aboveEnd = RunCount();
		rowFirst = aboveEnd;
		above = aboveFirst;
	}
	void AddRun( const CLabelledRun& run )
	{
		while( above < aboveEnd && int64_t{ runs[above].End } + reach <= run.Start ) {
			above++;
		}
		int node = -1;
		if( above < aboveEnd && runs[above].Start < int64_t{ run.End } + reach ) {
			node = links.Root( nodes[above] );
			for( int k = above + 1; k < aboveEnd && runs[k].Start < int64_t{ run.End } + reach; k++ ) {
				const int other = links.Root( nodes[k] );
				if( other != node ) {
					links.Link( node, other );
				}
			}
		} else {
			node = links.AddNode();
		}
		runs.push_back( run );
		nodes.push_back( node );
	}
	// Numbers the components in the creation order of their roots; Components
	// then holds the number of each run's component. Answers the count.
	int Finish()
	{
		Twk::CArray<int> numbers;
		const int count = links.NumberRoots( numbers );
		for( int& node : nodes ) {
			node = numbers[node];
		}
		return count;
	}

	int RunCount() const { return static_cast<int>( runs.size() ); }
	// The runs in the order added and, after Finish, their components; both
	// may be moved out at the end.
	Twk::CArray<CLabelledRun>& Runs() { return runs; }
	Twk::CArray<int>& Components() { return nodes; }

private:
	const int reach;
	Twk::CArray<CLabelledRun> runs;
	Twk::CArray<int> nodes;
	CComponentLinks links;
	int rowFirst = 0;
	int aboveFirst = 0;
	int aboveEnd = 0;
	int above = 0;
};

// The region of count runs given by their indices, in the order of their
// rows and, within a row, from the left; runs of one row share Top and Bottom
// and neither overlap nor touch.
void BuildRunsStore( const CLabelledRun* runs, const int* indices, int count, CRegion& region );

// Sorts the runs by component (component[i] from 0 to componentCount - 1,
// -1 to leave run i out), keeping their order, and hands each component's
// region to store( index, CRegion&& ) in component order.
template<class TStore>
void BuildComponentStores( const CLabelledRun* runs, const int* component, int runCount, int componentCount, TStore&& store )
{
	Twk::CArray<int> first( static_cast<size_t>( componentCount ) + 1, 0 );
	for( int i = 0; i < runCount; i++ ) {
		if( component[i] >= 0 ) {
			first[component[i] + 1]++;
		}
	}
	for( int c = 0; c < componentCount; c++ ) {
		first[c + 1] += first[c];
	}
	Twk::CArray<int> order( static_cast<size_t>( first[componentCount] ) );
	Twk::CArray<int> next( first.begin(), first.end() - 1 );
	for( int i = 0; i < runCount; i++ ) {
		if( component[i] >= 0 ) {
			order[next[component[i]]++] = i;
		}
	}
	for( int c = 0; c < componentCount; c++ ) {
		CRegion region;
		BuildRunsStore( runs, order.data() + first[c], first[c + 1] - first[c], region );
		store( c, std::move( region ) );
	}
}

} // namespace Rgn
