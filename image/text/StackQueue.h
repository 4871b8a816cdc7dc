// A first-in first-out queue made of two stacks: elements are pushed onto the
// input stack and taken from the output stack, which is refilled from the
// input (its last element first) when it runs empty. Elements move between
// the stacks, so counted pointers keep their counts. The merger's work lists
// and the crop text checker use it.
#pragma once

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <algorithm>
#include <utility>

template<class T>
class CStackQueue {
public:
	CStackQueue() = default;
	// Takes the array over as the input stack: its first element is the front.
	explicit CStackQueue( Twk::CArray<T>&& elements ) : input( std::move( elements ) ) {}

	bool IsEmpty() const { return input.empty() && output.empty(); }
	size_t Size() const { return input.size() + output.size(); }

	void Push( T element )
	{
		Grow( input, 1 );
		input.push_back( std::move( element ) );
	}
	// The oldest element; internal error on an empty queue.
	T& Front()
	{
		Refill();
		return output.back();
	}
	// Takes the oldest element out; internal error on an empty queue.
	T Pop()
	{
		Refill();
		T element = std::move( output.back() );
		output.pop_back();
		return element;
	}

private:
	Twk::CArray<T> input;
	Twk::CArray<T> output;

	// Room for needed more elements: max( needed, capacity / 2, 8 ) more.
	static void Grow( Twk::CArray<T>& stack, size_t needed )
	{
		if( stack.size() + needed > stack.capacity() ) {
			stack.reserve( stack.capacity() + std::max( { needed, stack.capacity() / 2, size_t{ 8 } } ) );
		}
	}
	void Refill()
	{
		if( !output.empty() ) {
			return;
		}
		if( input.empty() ) {
			TWK_INTERNAL_ERROR( "an empty queue" );
		}
		Grow( output, input.size() );
		while( !input.empty() ) {
			output.push_back( std::move( input.back() ) );
			input.pop_back();
		}
	}
};
