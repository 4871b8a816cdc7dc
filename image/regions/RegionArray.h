// A growable array of plain values with its first items held inside the
// object, so that small regions need no heap block. Used by the region store
// for its band index, its intervals and its cached run-length line.
#pragma once

#include "framework/Errors.h"
#include "framework/Memory.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Rgn {

template<class T, int InlineCount>
class CInlineArray {
	static_assert( std::is_trivially_copyable_v<T> && InlineCount > 0 );

public:
	CInlineArray() noexcept : items( inlineItems ) {}
	CInlineArray( const CInlineArray& other ) : CInlineArray() { CopyFrom( other ); }
	CInlineArray( CInlineArray&& other ) noexcept : CInlineArray() { MoveFrom( other ); }
	~CInlineArray() { FreeBlock(); }

	CInlineArray& operator=( const CInlineArray& other )
	{
		if( this != &other ) {
			CopyFrom( other );
		}
		return *this;
	}
	CInlineArray& operator=( CInlineArray&& other ) noexcept
	{
		if( this != &other ) {
			FreeBlock();
			items = inlineItems;
			capacity = InlineCount;
			size = 0;
			MoveFrom( other );
		}
		return *this;
	}

	int Size() const { return size; }
	int Capacity() const { return capacity; }
	bool IsEmpty() const { return size == 0; }
	T* Ptr() { return items; }
	const T* Ptr() const { return items; }
	T& operator[]( int index ) { return items[index]; }
	const T& operator[]( int index ) const { return items[index]; }
	T& Last() { return items[size - 1]; }
	const T& Last() const { return items[size - 1]; }
	const T* begin() const { return items; }
	const T* end() const { return items + size; }

	void Add( const T& item )
	{
		if( size == capacity ) {
			Grow( size + 1 );
		}
		items[size++] = item;
	}
	// Makes room for count more items without changing the size.
	void ReserveMore( int count ) { Reserve( size + count ); }
	void Reserve( int count )
	{
		if( count > capacity ) {
			Grow( count );
		}
	}
	// Sets the size, growing the capacity when needed; new items are unset.
	void SetSize( int newSize )
	{
		Reserve( newSize );
		size = newSize;
	}
	// Appends count items past the size (they must fit the capacity) and
	// answers where they start.
	T* Append( int count )
	{
		T* result = items + size;
		size += count;
		return result;
	}
	void Truncate( int newSize ) { size = newSize; }
	void Clear() { size = 0; }
	// Gives back a heap block that holds far more than the items; when no
	// smaller block can be had the array stays as it is.
	void ShrinkIfLoose() noexcept
	{
		if( items != inlineItems && capacity > 64 && size < capacity / 2 ) {
			try {
				Reallocate( size );
			} catch( const Twk::CMemoryException& ) {
			}
		}
	}
	bool operator==( const CInlineArray& other ) const
	{
		return size == other.size && std::memcmp( items, other.items, sizeof( T ) * size ) == 0;
	}

private:
	T* items;
	int size = 0;
	int capacity = InlineCount;
	T inlineItems[InlineCount];

	void FreeBlock() noexcept
	{
		if( items != inlineItems ) {
			Twk::Free( items );
		}
	}
	void Grow( int needed )
	{
		// Half again as much, so that appends cost amortised constant time.
		const long long wanted = std::max<long long>( needed, capacity + capacity / 2 + 4 );
		if( needed < 0 || wanted > ( 1LL << 31 ) - 1 ) {
			Twk::GenerateMemoryException();
		}
		Reallocate( static_cast<int>( wanted ) );
	}
	void Reallocate( int newCapacity )
	{
		T* block = newCapacity <= InlineCount ? inlineItems : static_cast<T*>( Twk::Allocate( sizeof( T ) * static_cast<size_t>( newCapacity ) ) );
		if( block != items ) {
			std::memcpy( static_cast<void*>( block ), items, sizeof( T ) * size );
			FreeBlock();
			items = block;
		}
		capacity = newCapacity <= InlineCount ? InlineCount : newCapacity;
	}
	void CopyFrom( const CInlineArray& other )
	{
		size = 0;
		Reserve( other.size );
		std::memcpy( static_cast<void*>( items ), other.items, sizeof( T ) * other.size );
		size = other.size;
	}
	// Takes the other's heap block, or copies its inline items; the other is
	// left empty. This array holds no heap block when called.
	void MoveFrom( CInlineArray& other ) noexcept
	{
		if( other.items != other.inlineItems ) {
			items = other.items;
			capacity = other.capacity;
			size = other.size;
		} else {
			std::memcpy( static_cast<void*>( inlineItems ), other.inlineItems, sizeof( T ) * other.size );
			size = other.size;
		}
		other.items = other.inlineItems;
		other.capacity = InlineCount;
		other.size = 0;
	}
};

} // namespace Rgn
