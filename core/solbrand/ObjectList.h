// The task library's intrusive object lists: the pool's ready and delayed
// queues of task handles and its lists of pool threads. A list holds a count
// on its first element and each element on the next one; an element is in at
// most one list at a time.
#pragma once

#include "framework/Object.h"

#include <atomic>

namespace Solbrand {

template<class T>
class CObjectList;

// The links of an element; T exposes it as ListNode().
template<class T>
class CObjectListNode {
public:
	CObjectList<T>* List() const { return list; }
	T* Next() const { return next.Ptr(); }
	T* Previous() const { return previous; }

private:
	friend class CObjectList<T>;
	CObjectList<T>* list = nullptr;
	T* previous = nullptr;
	Twk::CPtr<T> next;
};

template<class T>
class CObjectList {
public:
	CObjectList() = default;
	~CObjectList() { RemoveAll(); }
	CObjectList( const CObjectList& ) = delete;
	CObjectList& operator=( const CObjectList& ) = delete;

	T* First() const { return first.Ptr(); }
	T* Last() const { return last; }
	int Count() const { return count.load( std::memory_order_relaxed ); }
	bool IsEmpty() const { return first == nullptr; }
	bool Contains( const T* element ) const { return element->ListNode().List() == this; }

	void Append( T* element ) { InsertAfter( last, element ); }
	void Prepend( T* element ) { InsertAfter( nullptr, element ); }
	// Inserts after an element of this list; after null, at the front.
	void InsertAfter( T* after, T* element );
	void Remove( T* element );
	// Takes the first element out; null when the list is empty.
	Twk::CPtr<T> RemoveFirst();
	// Moves every element, in order, to the end of target.
	void MoveAllTo( CObjectList& target );
	// Removes every element, one after the other (never recursively).
	void RemoveAll();

private:
	Twk::CPtr<T> first;
	T* last = nullptr;
	std::atomic<int> count{ 0 };
};

template<class T>
void CObjectList<T>::InsertAfter( T* after, T* element )
{
	TWK_ASSERT( element != nullptr );
	CObjectListNode<T>& node = element->ListNode();
	TWK_ASSERT( node.list == nullptr );
	TWK_ASSERT( after == nullptr || after->ListNode().list == this );
	node.list = this;
	node.previous = after;
	if( after == nullptr ) {
		node.next = std::move( first );
		first = element;
	} else {
		node.next = std::move( after->ListNode().next );
		after->ListNode().next = element;
	}
	if( T* next = node.next.Ptr() ) {
		next->ListNode().previous = element;
	} else {
		last = element;
	}
	count.fetch_add( 1, std::memory_order_relaxed );
}

template<class T>
void CObjectList<T>::Remove( T* element )
{
	TWK_ASSERT( element != nullptr );
	CObjectListNode<T>& node = element->ListNode();
	TWK_ASSERT( node.list == this );
	// The list's count on the element goes with its link; keep it alive meanwhile.
	Twk::CPtr<T> keep( element );
	T* previous = node.previous;
	Twk::CPtr<T> next = std::move( node.next );
	if( next != nullptr ) {
		next->ListNode().previous = previous;
	} else {
		last = previous;
	}
	if( previous == nullptr ) {
		first = std::move( next );
	} else {
		previous->ListNode().next = std::move( next );
	}
	node.list = nullptr;
	node.previous = nullptr;
	count.fetch_sub( 1, std::memory_order_relaxed );
}

template<class T>
Twk::CPtr<T> CObjectList<T>::RemoveFirst()
{
	Twk::CPtr<T> element = first;
	if( element != nullptr ) {
		Remove( element.Ptr() );
	}
	return element;
}

template<class T>
void CObjectList<T>::MoveAllTo( CObjectList& target )
{
	TWK_ASSERT( &target != this );
	if( first == nullptr ) {
		return;
	}
	for( T* element = first.Ptr(); element != nullptr; element = element->ListNode().next.Ptr() ) {
		element->ListNode().list = &target;
	}
	T* moved = first.Ptr();
	moved->ListNode().previous = target.last;
	if( target.last == nullptr ) {
		target.first = std::move( first );
	} else {
		target.last->ListNode().next = std::move( first );
	}
	target.last = last;
	target.count.fetch_add( count.load( std::memory_order_relaxed ), std::memory_order_relaxed );
	last = nullptr;
	count.store( 0, std::memory_order_relaxed );
}

template<class T>
void CObjectList<T>::RemoveAll()
{
	while( first != nullptr ) {
		RemoveFirst();
	}
}

} // namespace Solbrand
