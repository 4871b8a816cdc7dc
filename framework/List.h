// The framework's intrusive doubly linked list: a node knows its list, so
// destroying a node unlinks it. The list does not own its nodes unless its
// owner deletes them (CList::DeleteAll). Also the array of owned pointers.
#pragma once

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <memory>

namespace Twk {

class CListBase;

class CListNode {
public:
	CListNode() = default;
	CListNode( const CListNode& ) = delete;
	CListNode& operator=( const CListNode& ) = delete;
	virtual ~CListNode() { Unlink(); }

	// Takes the node out of its list; a node in no list stays as it is.
	void Unlink() noexcept;
	bool IsLinked() const { return owner != nullptr; }

private:
	friend class CListBase;
	CListBase* owner = nullptr;
	CListNode* prev = nullptr;
	CListNode* next = nullptr;
};

class CListBase {
public:
	CListBase() = default;
	CListBase( const CListBase& ) = delete;
	CListBase& operator=( const CListBase& ) = delete;
	~CListBase() { UnlinkAll(); }

	bool IsEmpty() const { return first == nullptr; }
	int Count() const { return count; }

protected:
	CListNode* FirstNode() const { return first; }
	CListNode* LastNode() const { return last; }
	static CListNode* NextNode( const CListNode* node ) { return node->next; }
	static CListNode* PrevNode( const CListNode* node ) { return node->prev; }
	// Links a node that is in no list after (before) position; a null
	// position means the end (the start) of the list.
	void LinkAfter( CListNode* node, CListNode* position );
	void LinkBefore( CListNode* node, CListNode* position );
	void UnlinkAll() noexcept;

private:
	friend class CListNode;
	CListNode* first = nullptr;
	CListNode* last = nullptr;
	int count = 0;
};

inline void CListNode::Unlink() noexcept
{
	if( owner == nullptr ) {
		return;
	}
	( prev != nullptr ? prev->next : owner->first ) = next;
	( next != nullptr ? next->prev : owner->last ) = prev;
	owner->count--;
	owner = nullptr;
	prev = nullptr;
	next = nullptr;
}

inline void CListBase::LinkAfter( CListNode* node, CListNode* position )
{
	TWK_ASSERT( node != nullptr && node->owner == nullptr && ( position == nullptr || position->owner == this ) );
	if( position == nullptr ) {
		position = last;
	}
	node->owner = this;
	node->prev = position;
	node->next = position != nullptr ? position->next : nullptr;
	( node->next != nullptr ? node->next->prev : last ) = node;
	( position != nullptr ? position->next : first ) = node;
	count++;
}

inline void CListBase::LinkBefore( CListNode* node, CListNode* position )
{
	TWK_ASSERT( node != nullptr && node->owner == nullptr && ( position == nullptr || position->owner == this ) );
	if( position == nullptr ) {
		position = first;
	}
	node->owner = this;
	node->next = position;
	node->prev = position != nullptr ? position->prev : nullptr;
	( node->prev != nullptr ? node->prev->next : first ) = node;
	( position != nullptr ? position->prev : last ) = node;
	count++;
}

inline void CListBase::UnlinkAll() noexcept
{
	while( first != nullptr ) {
		first->Unlink();
	}
}

// The typed list of nodes of class T (derived from CListNode).
template<class T>
class CList : public CListBase {
public:
	T* First() const { return static_cast<T*>( FirstNode() ); }
	T* Last() const { return static_cast<T*>( LastNode() ); }
	static T* Next( const T* node ) { return static_cast<T*>( NextNode( node ) ); }
	static T* Prev( const T* node ) { return static_cast<T*>( PrevNode( node ) ); }
	void AddFirst( T* node ) { LinkBefore( node, nullptr ); }
	void AddLast( T* node ) { LinkAfter( node, nullptr ); }
	void InsertAfter( T* node, T* position ) { LinkAfter( node, position ); }
	void InsertBefore( T* node, T* position ) { LinkBefore( node, position ); }
	// Deletes every node.
	void DeleteAll() noexcept
	{
		while( !IsEmpty() ) {
			delete First();
		}
	}
};

// An array of owned objects.
template<class T>
using CPointerArray = CArray<std::unique_ptr<T>>;

} // namespace Twk
