// CSimpleGenerator: the combinations that take one variant of every variant
// set, given out lazily in decreasing total value (the sum of the chosen
// variants' values). The crop searches try side candidates with it, best
// first, and stop early on its upper bound of what is still to come.
//
// Every combination is a chain of changes against the best one (variant 0 of
// every set). The sets with a second variant are ordered by the loss of their
// first change; a change may be followed by the next variant of its set, by a
// first change of the next set in that order, or, when it is a first change,
// be replaced by that one. Each combination has one such parent and no child
// is worth more than its parent, so a max-heap of open changes gives them out
// in order, each once.
#pragma once

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace Orlix {

// T: a copyable record with a double member Value. Only the MaxVariants best
// variants of a set take part.
template<class T, int MaxVariants>
class CSimpleGenerator {
	static_assert( MaxVariants >= 1 && MaxVariants <= UINT16_MAX );

public:
	// Sets beyond this overflow the 16-bit step numbers.
	static constexpr size_t MaxSetCount = INT16_MAX;

	// One array per set, in the caller's order, filled before the first call
	// and left as it is afterwards. The first call sorts every set, largest
	// value first, and destroys its variants beyond MaxVariants.
	Twk::CArray<Twk::CArray<T>> VariantSets;

	// Clears out; on true out holds the next combination, one element per set
	// in set order. False once every combination has been given out. No set,
	// an empty set or more than MaxSetCount sets is an internal error at the
	// first call.
	bool GetNextSet( Twk::CArray<T>& out );
	// The value of the next combination at most: before the first call the
	// best value (the sets sorted if need be), then the value of the next
	// combination itself, and the minimum value (0.0) when none is left.
	double GetUpperBound();
	// The sum of the best values of all sets, once sorted.
	double GetBaseValue() const { return baseValue; }
	bool IsStarted() const { return started; }
	bool HasMore() const { return hasMore; }

private:
	// One change against the best combination, linked to the changes made
	// before it.
	struct CStep {
		uint16_t SetIndex = 0;
		uint16_t VariantIndex = 0;
		// The variant's value minus its set's best value.
		double Delta = 0.0;
		// The deltas of this step and of every step it is linked to.
		double Total = 0.0;
		// The linked step's place in the history, -1 for none.
		int32_t Previous = -1;
		// The place of the step's set among the initial steps, -1 for none.
		int16_t StepNumber = -1;
	};

	// A max-heap of steps by total, children of i at 2i + 1 and 2i + 2; its
	// first InlineCount steps take no allocation.
	class CStepQueue {
	public:
		bool IsEmpty() const { return count == 0; }
		size_t Size() const { return count; }
		const CStep& Top() const { return data()[0]; }
		// Room for size steps, so that the pushes up to it cannot fail.
		void Reserve( size_t size );
		// Appended, then moved up while its total is strictly larger than its
		// parent's. Needs the room reserved.
		void Push( const CStep& step );
		// Removes the top: the last step goes down from the root, to the right
		// child only when it is strictly larger than the left, while the child
		// is strictly larger than it.
		void Pop();

	private:
		static constexpr size_t InlineCount = 10;

		CStep inlineSteps[InlineCount];
		Twk::CArray<CStep> grown;
		bool isGrown = false;
		size_t count = 0;

		CStep* data() { return isGrown ? grown.data() : inlineSteps; }
		const CStep* data() const { return isGrown ? grown.data() : inlineSteps; }
	};

	double zeroValue = 0.0;
	double minValue = 0.0;
	Twk::CArray<CStep> initialSteps;
	CStepQueue queue;
	Twk::CArray<CStep> history;
	CStep currentStep;
	bool started = false;
	double baseValue = 0.0;
	bool hasMore = true;
	// Scratch of getLastSetVariantNumbers.
	Twk::CArray<int> variantNumbers;

	// Whether a goes before b, largest first; NaN goes last, so that a NaN
	// value cannot break the sorts.
	static bool isBetter( double a, double b ) { return a > b || ( std::isnan( b ) && !std::isnan( a ) ); }
	// Room for extra more items, growing geometrically.
	static void reserveMore( Twk::CArray<CStep>& steps, size_t extra );

	CStep startStep() const { return CStep{ 0, 0, zeroValue, zeroValue, -1, -1 }; }
	bool takeNextSet( Twk::CArray<T>& out );
	void sortVariants();
	Twk::CArray<CStep> initSteps() const;
	static void sortSteps( Twk::CArray<CStep>& steps );
	void pushSuccessors( const CStep& current );
	void appendStep( const CStep& step ) { history.push_back( step ); }
	double linkedTotal( int32_t previous ) const { return previous == -1 ? zeroValue : history[previous].Total; }
	void getLastSetVariantNumbers( const CStep& last, Twk::CArray<int>& numbers ) const;
};

template<class T, int MaxVariants>
bool CSimpleGenerator<T, MaxVariants>::GetNextSet( Twk::CArray<T>& out )
{
	out.clear();
	try {
		return takeNextSet( out );
	} catch( const std::bad_alloc& ) {
		out.clear();
		Twk::GenerateMemoryException();
	} catch( ... ) {
		out.clear();
		throw;
	}
}

template<class T, int MaxVariants>
double CSimpleGenerator<T, MaxVariants>::GetUpperBound()
{
	if( !started ) {
		if( baseValue == minValue ) {
			sortVariants();
		}
		return baseValue;
	}
	return queue.IsEmpty() ? minValue : baseValue + queue.Top().Total;
}

// The combination is made before anything changes, so that a failure (a
// copy of an element, memory) leaves the generator where it was.
template<class T, int MaxVariants>
bool CSimpleGenerator<T, MaxVariants>::takeNextSet( Twk::CArray<T>& out )
{
	if( !hasMore ) {
		return false;
	}
	CStep next;
	Twk::CArray<CStep> steps;
	if( !started ) {
		if( baseValue == minValue ) {
			sortVariants();
		}
		next = startStep();
		steps = initSteps();
	} else {
		if( queue.IsEmpty() ) {
			currentStep = startStep();
			hasMore = false;
			return false;
		}
		next = queue.Top();
		// The top leaves, up to three successors come.
		queue.Reserve( queue.Size() + 2 );
		reserveMore( history, 1 );
	}
	getLastSetVariantNumbers( next, variantNumbers );
	out.reserve( VariantSets.size() );
	for( size_t set = 0; set < VariantSets.size(); set++ ) {
		out.push_back( VariantSets[set][variantNumbers[set]] );
	}

	if( !started ) {
		initialSteps.swap( steps );
		if( !initialSteps.empty() ) {
			queue.Push( initialSteps[0] );
		}
		started = true;
	} else {
		queue.Pop();
		pushSuccessors( next );
		appendStep( next );
	}
	currentStep = next;
	return true;
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::sortVariants()
{
	TWK_ASSERT( !VariantSets.empty() );
	TWK_ASSERT( VariantSets.size() <= MaxSetCount );
	for( const Twk::CArray<T>& set : VariantSets ) {
		TWK_ASSERT( !set.empty() );
	}
	double base = zeroValue;
	for( Twk::CArray<T>& set : VariantSets ) {
		std::sort( set.begin(), set.end(), []( const T& a, const T& b ) { return isBetter( a.Value, b.Value ); } );
		base += set.front().Value;
		if( set.size() > static_cast<size_t>( MaxVariants ) ) {
			set.erase( set.begin() + MaxVariants, set.end() );
		}
	}
	baseValue = base;
}

// The first change of every set with a second variant, numbered in order of
// the smallest loss.
template<class T, int MaxVariants>
auto CSimpleGenerator<T, MaxVariants>::initSteps() const -> Twk::CArray<CStep>
{
	Twk::CArray<CStep> steps;
	for( size_t set = 0; set < VariantSets.size(); set++ ) {
		const Twk::CArray<T>& variants = VariantSets[set];
		if( variants.size() >= 2 ) {
			const double delta = variants[1].Value - variants[0].Value;
			steps.push_back( CStep{ static_cast<uint16_t>( set ), 1, delta, delta, -1, -1 } );
		}
	}
	sortSteps( steps );
	return steps;
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::sortSteps( Twk::CArray<CStep>& steps )
{
	std::sort( steps.begin(), steps.end(), []( const CStep& a, const CStep& b ) { return isBetter( a.Total, b.Total ); } );
	for( size_t i = 0; i < steps.size(); i++ ) {
		steps[i].StepNumber = static_cast<int16_t>( i );
	}
}

// The successors of current, which is about to enter the history.
template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::pushSuccessors( const CStep& current )
{
	const Twk::CArray<T>& variants = VariantSets[current.SetIndex];
	const size_t nextVariant = current.VariantIndex + size_t{ 1 };
	if( nextVariant < variants.size() ) {
		CStep step = current;
		step.VariantIndex = static_cast<uint16_t>( nextVariant );
		step.Delta = variants[nextVariant].Value - variants[0].Value;
		step.Total = step.Delta + linkedTotal( current.Previous );
		queue.Push( step );
	}
	const size_t nextNumber = static_cast<size_t>( current.StepNumber + 1 );
	if( nextNumber < initialSteps.size() ) {
		// A first change of the next set on top of current.
		CStep added = initialSteps[nextNumber];
		added.Previous = static_cast<int32_t>( history.size() );
		added.Total = added.Delta + current.Total;
		queue.Push( added );
		if( current.VariantIndex == 1 ) {
			// The first change of the next set in place of current's.
			CStep moved = initialSteps[nextNumber];
			moved.Previous = current.Previous;
			moved.Total = moved.Delta + linkedTotal( current.Previous );
			queue.Push( moved );
		}
	}
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::getLastSetVariantNumbers( const CStep& last, Twk::CArray<int>& numbers ) const
{
	numbers.assign( VariantSets.size(), 0 );
	numbers[last.SetIndex] = last.VariantIndex;
	// Every link goes back in the history, so the walk ends.
	size_t limit = history.size();
	for( int32_t i = last.Previous; i != -1; ) {
		TWK_ASSERT( i >= 0 && static_cast<size_t>( i ) < limit );
		const CStep& step = history[i];
		numbers[step.SetIndex] = step.VariantIndex;
		limit = static_cast<size_t>( i );
		i = step.Previous;
	}
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::reserveMore( Twk::CArray<CStep>& steps, size_t extra )
{
	if( steps.size() + extra > steps.capacity() ) {
		steps.reserve( std::max( steps.size() + extra, 2 * steps.capacity() ) );
	}
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::CStepQueue::Reserve( size_t size )
{
	if( !isGrown ) {
		if( size <= InlineCount ) {
			return;
		}
		Twk::CArray<CStep> steps;
		steps.reserve( std::max( size, 2 * InlineCount ) );
		steps.assign( inlineSteps, inlineSteps + count );
		grown.swap( steps );
		isGrown = true;
	} else if( size > grown.capacity() ) {
		grown.reserve( std::max( size, 2 * grown.capacity() ) );
	}
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::CStepQueue::Push( const CStep& step )
{
	if( isGrown ) {
		TWK_ASSERT( grown.size() < grown.capacity() );
		grown.push_back( step );
	} else {
		TWK_ASSERT( count < InlineCount );
	}
	CStep* steps = data();
	size_t i = count++;
	while( i > 0 ) {
		const size_t parent = ( i - 1 ) / 2;
		if( !( step.Total > steps[parent].Total ) ) {
			break;
		}
		steps[i] = steps[parent];
		i = parent;
	}
	steps[i] = step;
}

template<class T, int MaxVariants>
void CSimpleGenerator<T, MaxVariants>::CStepQueue::Pop()
{
	TWK_ASSERT( count > 0 );
	CStep* steps = data();
	const CStep last = steps[--count];
	if( isGrown ) {
		grown.pop_back();
	}
	if( count == 0 ) {
		return;
	}
	size_t i = 0;
	for( ;; ) {
		const size_t left = 2 * i + 1;
		if( left >= count ) {
			break;
		}
		size_t child = left;
		if( left + 1 < count && steps[left + 1].Total > steps[left].Total ) {
			child = left + 1;
		}
		if( !( steps[child].Total > last.Total ) ) {
			break;
		}
		steps[i] = steps[child];
		i = child;
	}
	steps[i] = last;
}

} // namespace Orlix
