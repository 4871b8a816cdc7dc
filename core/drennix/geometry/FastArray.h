// A growable array of trivially copyable elements that keeps its first few
// elements inside the object and allocates only beyond them. Polygon bodies
// hold their vertices in it, so that quadrangles never allocate.
#pragma once

#include "framework/Errors.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Drennix {

// Elements stay in a buffer inside the object until more than InlineCount are needed, then move to
// one heap buffer that the object owns. The data pointer tells which case holds: whenever it
// differs from inlineBuffer, the heap block must be freed. Growth goes through Reserve, which
// replaces the block, so pointers, references and iterators taken earlier become invalid. Elements
// are moved as raw bytes, which is why T must be trivially copyable.
template<class T, int InlineCount>
class CFastArray {
	static_assert( std::is_trivially_copyable_v<T> && InlineCount > 0 );

public:
	CFastArray() = default;
	CFastArray( const CFastArray& other ) { *this = other; }
	// Takes the other's elements over, leaving it empty: an allocated buffer
	// changes hands, inline elements are copied.
	CFastArray( CFastArray&& other ) noexcept { TakeOver( other ); }
	CFastArray& operator=( CFastArray&& other ) noexcept
	{
		if( this != &other ) {
			// TakeOver overwrites the data pointer without freeing it, so this object must be back
			// on its inline buffer first.
			FreeBuffer();
			size = 0;
			TakeOver( other );
		}
		return *this;
	}
	void Swap( CFastArray& other ) noexcept
	{
		CFastArray taken( std::move( other ) );
		other = std::move( *this );
		*this = std::move( taken );
	}
	CFastArray& operator=( const CFastArray& other )
	{
		if( this != &other ) {
			// Emptying first keeps Reserve from copying old elements that are about to be
			// overwritten.
			SetSize( 0 );
			Reserve( other.size );
			std::memcpy( static_cast<void*>( data ), other.data, sizeof( T ) * other.size );
			size = other.size;
		}
		return *this;
	}
	~CFastArray() { FreeBuffer(); }

	int Size() const { return size; }
	bool IsEmpty() const { return size == 0; }
	int Capacity() const { return capacity; }
	T* GetPtr() { return data; }
	const T* GetPtr() const { return data; }
	T* begin() { return data; }
	T* end() { return data + size; }
	const T* begin() const { return data; }
	const T* end() const { return data + size; }

	T& operator[]( int index )
	{
		TWK_ASSERT( index >= 0 && index < size );
		return data[index];
	}
	const T& operator[]( int index ) const
	{
		TWK_ASSERT( index >= 0 && index < size );
		return data[index];
	}
	T& Last() { return operator[]( size - 1 ); }
	const T& Last() const { return operator[]( size - 1 ); }

	void Add( const T& element )
	{
		if( size == capacity ) {
			const T copy = element; // the element may live in this array
			TWK_ASSERT( capacity < MaxCount );
			// Doubles the capacity, e.g. 4, 8, 16, and goes straight to MaxCount where doubling
			// would exceed it.
			Reserve( capacity <= MaxCount / 2 ? capacity * 2 : MaxCount );
			data[size++] = copy;
		} else {
			data[size++] = element;
		}
	}
	// New elements are value-initialised.
	void SetSize( int newSize )
	{
		TWK_ASSERT( newSize >= 0 );
		Reserve( newSize );
		// Growing again after a shrink resets the reused slots too, so old values don't reappear.
		for( int i = size; i < newSize; i++ ) {
			data[i] = T();
		}
		size = newSize;
	}
	void DeleteAt( int index )
	{
		TWK_ASSERT( index >= 0 && index < size );
		std::memmove( static_cast<void*>( data + index ), data + index + 1, sizeof( T ) * ( size - index - 1 ) );
		size--;
	}
	void DeleteLast() { DeleteAt( size - 1 ); }
	// Keeps the capacity, so refilling needs no new allocation.
	void DeleteAll() { size = 0; }
	void Reserve( int newCapacity )
	{
		if( newCapacity <= capacity ) {
			return;
		}
		TWK_ASSERT( newCapacity <= MaxCount );
		T* buffer = static_cast<T*>( ::operator new( sizeof( T ) * static_cast<size_t>( newCapacity ) ) );
		std::memcpy( static_cast<void*>( buffer ), data, sizeof( T ) * size );
		FreeBuffer();
		data = buffer;
		capacity = newCapacity;
	}

private:
	// Keeps the byte size of a full array within a 32-bit int.
	static constexpr int MaxCount = 0x7FFFFFFF / static_cast<int>( sizeof( T ) );

	T* data = inlineBuffer;
	int size = 0;
	int capacity = InlineCount;
	T inlineBuffer[InlineCount];

	void TakeOver( CFastArray& other ) noexcept
	{
		if( other.data == other.inlineBuffer ) {
			// Inline elements can't change owner, because their address belongs to the other
			// object.
			std::memcpy( static_cast<void*>( inlineBuffer ), other.inlineBuffer, sizeof( T ) * other.size );
		} else {
			data = other.data;
			capacity = other.capacity;
			other.data = other.inlineBuffer;
			other.capacity = InlineCount;
		}
		size = other.size;
		other.size = 0;
	}

	void FreeBuffer()
	{
		if( data != inlineBuffer ) {
			::operator delete( data );
			data = inlineBuffer;
			capacity = InlineCount;
		}
	}
};

} // namespace Drennix
