// The grid search: the pitch from the neighbours' distances, a path table in
// which each step spans at most three cells, the best path expanded with its
// interpolated dividers, and an exhaustive search over the subsets of a few
// candidates when the pitch is unknown.
#include "image/forms/GridFinder.h"

#include "image/forms/FormArithmetic.h"

#include <algorithm>
#include <climits>

namespace Image {

namespace {

// A step spans fewer cells than this.
constexpr int MaxStepCells = 4;
// Below this many candidates an unknown pitch is searched exhaustively.
constexpr int MaxExhaustiveCandidates = 6;
// Costs of a skipped candidate, of a spanned cell and saved by a step.
constexpr int SkippedCost = 10;

int Gap( const CCandidateRanges& r, int i, int j )
{
	return r[j].First - r[i].Last;
}

int Span( const CCandidateRanges& r, int i, int j )
{
	return r[j].Last - r[i].First;
}

int Centre( const CCandidateRanges& r, int i )
{
	return ( r[i].First + r[i].Last ) / 2;
}

// 150 a / pitch rounded half up.
int Scaled( int64_t a, int pitch )
{
	return static_cast<int>( RoundHalfUp( 150 * a, pitch ) );
}

// The distance of two neighbouring dividers: facing edges when either is at
// an end of the list, centres otherwise.
int NeighbourDistance( const CCandidateRanges& r, int a, int b )
{
	if( a == 0 || b == r.Size() - 1 ) {
		return Gap( r, a, b );
	}
	return ( Span( r, a, b ) + Gap( r, a, b ) ) / 2;
}

int CellsOfGap( int gap, int pitch )
{
	return static_cast<int>( RoundHalfAway( gap, pitch ) );
}

} // namespace

int EstimatePitch( const CCandidateRanges& ranges, int minimumDistance )
{
	Twk::CArray<int> distances;
	for( int i = 1; i < ranges.Size(); i++ ) {
		const int distance = NeighbourDistance( ranges, i - 1, i );
		if( distance >= minimumDistance ) {
			distances.push_back( distance );
		}
	}
	if( distances.empty() ) {
		return -1;
	}
	std::sort( distances.begin(), distances.end() );
	return distances[distances.size() / 2];
}

int StepCost( const CCandidateRanges& ranges, int i, int j, int pitch )
{
	TWK_ASSERT( pitch >= 1 );
	const int gap = Gap( ranges, i, j );
	const int span = Span( ranges, i, j );
	const int64_t kLow = FloorDivide( int64_t{ gap } - 1, pitch );
	const int64_t kHigh = FloorDivide( span, pitch ) + 1;
	const int k = CellsOfGap( gap, pitch );
	int mismatch = 0;
	if( kHigh - kLow < 2 ) {
		// No multiple of the pitch lies between the gap and the span.
		mismatch = Scaled( std::min( gap - kLow * pitch, kHigh * pitch - span ), pitch );
	}
	return mismatch + SkippedCost * ( j - i - 3 + 2 * k );
}

CGridTable BuildGridTable( const CCandidateRanges& ranges, int pitch )
{
	TWK_ASSERT( pitch >= 1 );
	const int n = ranges.Size();
	CGridTable table( static_cast<size_t>( n ) );
	int best = INT_MAX;
	for( int i = 0; i < n; i++ ) {
		CGridNode& node = table[static_cast<size_t>( i )];
		node.Cost = Scaled( int64_t{ ranges[i].First } - ranges[0].First, pitch );
		node.TailCost = Scaled( int64_t{ ranges[n - 1].Last } - ranges[i].Last, pitch );
		best = std::min( best, node.Cost + node.TailCost );
	}
	for( int i = 0; i + 1 < n; i++ ) {
		const CGridNode& from = table[static_cast<size_t>( i )];
		if( from.Cost >= best ) {
			continue;
		}
		for( int j = i + 1; j < n; j++ ) {
			const int k = CellsOfGap( Gap( ranges, i, j ), pitch );
			if( k >= MaxStepCells ) {
				break;
			}
			if( k == 0 ) {
				continue;
			}
			const int stepCost = StepCost( ranges, i, j, pitch );
			const int cost = from.Cost + stepCost;
			CGridNode& to = table[static_cast<size_t>( j )];
			if( cost < to.Cost ) {
				to.Cost = cost;
				to.Step = CGridStep{ i, j, k, stepCost };
				best = std::min( best, cost + to.TailCost );
			}
		}
	}
	TWK_ASSERT( static_cast<int>( table.size() ) == n );
	return table;
}

int ExtractBestPath( const CCandidateRanges& ranges, const CGridTable& table, CGridPositions& out )
{
	out.Clear();
	if( table.empty() ) {
		return INT_MAX;
	}
	int end = 0;
	int score = INT_MAX;
	for( int i = 0; i < static_cast<int>( table.size() ); i++ ) {
		const CGridNode& node = table[static_cast<size_t>( i )];
		if( node.Cost + node.TailCost <= score ) {
			score = node.Cost + node.TailCost;
			end = i;
		}
	}
	CGridSteps steps;
	for( int at = end; table[static_cast<size_t>( at )].Step.Prev != -1; at = table[static_cast<size_t>( at )].Step.Prev ) {
		steps.Add( table[static_cast<size_t>( at )].Step );
	}
	if( steps.IsEmpty() ) {
		out.Add( CGridPosition{ Centre( ranges, end ), end } );
		return score;
	}
	std::reverse( steps.Ptr(), steps.Ptr() + steps.Size() );
	ExpandPath( ranges, steps.Ptr(), steps.Size(), out );
	return score;
}

void ExpandPath( const CCandidateRanges& ranges, const CGridStep* steps, int count, CGridPositions& out )
{
	out.Clear();
	TWK_ASSERT( count >= 1 );
	out.Add( CGridPosition{ Centre( ranges, steps[0].Prev ), steps[0].Prev } );
	for( int s = 0; s < count; s++ ) {
		const CGridStep& step = steps[s];
		TWK_ASSERT( step.Prev < step.Self && step.Prev >= 0 && step.Self < ranges.Size() );
		TWK_ASSERT( s == 0 || step.Prev == steps[s - 1].Self );
		const int c = Centre( ranges, step.Self );
		// The previous divider's position, read before appending.
		const int b = out.Last().Position;
		for( int m = 1; m < step.CellSpan; m++ ) {
			const int64_t position = ( int64_t{ step.CellSpan - m } * c + int64_t{ m } * b ) / step.CellSpan;
			out.Add( CGridPosition{ static_cast<int32_t>( position ), -1 } );
		}
		out.Add( CGridPosition{ c, step.Self } );
	}
}

int SubsetPitch( const CCandidateRanges& ranges, const int* members, int count )
{
	TWK_ASSERT( count >= 2 );
	int64_t sum = 0;
	for( int m = 1; m < count; m++ ) {
		sum += NeighbourDistance( ranges, members[m - 1], members[m] );
	}
	return static_cast<int>( sum / ( count - 1 ) );
}

void SubsetSteps( const CCandidateRanges& ranges, const int* members, int count, int pitch, CGridSteps& steps )
{
	steps.Clear();
	for( int m = 1; m < count; m++ ) {
		const int a = members[m - 1];
		const int b = members[m];
		steps.Add( CGridStep{ a, b, CellsOfGap( Gap( ranges, a, b ), pitch ), StepCost( ranges, a, b, pitch ) } );
	}
}

int PathCost( const CCandidateRanges& ranges, const CGridStep* steps, int count, int pitch )
{
	TWK_ASSERT( count >= 1 );
	const int n = ranges.Size();
	int64_t cost = Scaled( int64_t{ ranges[steps[0].Prev].First } - ranges[0].First, pitch );
	cost += Scaled( int64_t{ ranges[n - 1].Last } - ranges[steps[count - 1].Self].Last, pitch );
	for( int s = 0; s < count; s++ ) {
		cost += steps[s].StepCost;
	}
	return static_cast<int>( cost );
}

void SearchAllSubsets( const CCandidateRanges& ranges, CGridPositions& out, int minimumPitch )
{
	const int n = ranges.Size();
	TWK_ASSERT( n >= 1 && n < MaxExhaustiveCandidates );
	out.Clear();
	int best = INT_MAX;
	CGridSteps bestSteps;
	CGridSteps steps;
	for( unsigned subset = 1; subset < ( 1u << n ); subset++ ) {
		// Candidate n - 1 is the lowest bit, candidate 0 the highest.
		int members[MaxExhaustiveCandidates];
		int count = 0;
		for( int i = 0; i < n; i++ ) {
			if( ( subset >> ( n - 1 - i ) ) & 1u ) {
				members[count++] = i;
			}
		}
		if( count < 2 ) {
			continue;
		}
		const int pitch = SubsetPitch( ranges, members, count );
		// The costs divide by the pitch, whatever the minimum asked.
		if( pitch < minimumPitch || pitch < 1 ) {
			continue;
		}
		SubsetSteps( ranges, members, count, pitch, steps );
		const int cost = PathCost( ranges, steps.Ptr(), steps.Size(), pitch );
		if( cost < best ) {
			best = cost;
			bestSteps = steps;
		}
	}
	if( !bestSteps.IsEmpty() ) {
		ExpandPath( ranges, bestSteps.Ptr(), bestSteps.Size(), out );
	}
}

bool FindGrid( const CCandidateRanges& ranges, CGridPositions& out, int pitch, int minimumPitch )
{
	out.Clear();
	const int n = ranges.Size();
	if( n == 0 ) {
		return false;
	}
	if( pitch == -1 ) {
		if( n < MaxExhaustiveCandidates ) {
			SearchAllSubsets( ranges, out, minimumPitch );
			return true;
		}
		pitch = EstimatePitch( ranges, 1 );
		if( pitch == -1 ) {
			return false;
		}
	}
	if( pitch < 1 ) {
		return false;
	}
	const int score = ExtractBestPath( ranges, BuildGridTable( ranges, pitch ), out );
	int interpolated = 0;
	for( const CGridPosition& position : out ) {
		interpolated += position.RangeIndex == -1 ? 1 : 0;
	}
	if( interpolated > out.Size() / 6 ) {
		// Too many made-up dividers: try the next larger pitch of the list.
		const int pitch2 = EstimatePitch( ranges, pitch + 1 );
		if( pitch2 != -1 ) {
			CGridPositions second;
			if( ExtractBestPath( ranges, BuildGridTable( ranges, pitch2 ), second ) < score ) {
				out = std::move( second );
			}
		}
	}
	return true;
}

} // namespace Image
