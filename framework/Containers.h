// Framework containers: thin names over the standard library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Twk {

// The framework's allocator (framework/Memory.h).
void* Allocate( size_t size );
void Free( void* block ) noexcept;

template<class T>
using CArray = std::vector<T>;

template<class K, class V>
using CHashMap = std::unordered_map<K, V>;

// A growable array of trivially copyable elements whose first N elements live
// inside the object, so that short arrays allocate nothing. Heap blocks come
// from the framework's allocator (its memory exception when none is left).
template<class T, size_t N>
class CInlineArray {
	static_assert( std::is_trivially_copyable_v<T> && N > 0 );

public:
	CInlineArray() = default;
	CInlineArray( const CInlineArray& other ) { Append( other.data(), other.size() ); }
	CInlineArray& operator=( const CInlineArray& other )
	{
		if( this != &other ) {
			count = 0;
			Append( other.data(), other.size() );
		}
		return *this;
	}
	~CInlineArray()
	{
		if( items != inlineItems ) {
			Free( items );
		}
	}

	size_t size() const { return count; }
	bool empty() const { return count == 0; }
	T* data() { return items; }
	const T* data() const { return items; }
	T* begin() { return items; }
	T* end() { return items + count; }
	const T* begin() const { return items; }
	const T* end() const { return items + count; }
	T& operator[]( size_t i ) { return items[i]; }
	const T& operator[]( size_t i ) const { return items[i]; }

	void clear() { count = 0; }
	void push_back( const T& value )
	{
		if( count == capacity ) {
			// The value may live in the array.
			const T copy = value;
			reserve( count + 1 );
			items[count++] = copy;
			return;
		}
		items[count++] = value;
	}
	// Grows by at least half the capacity at a time.
	void reserve( size_t size )
	{
		if( size <= capacity ) {
			return;
		}
		const size_t newCapacity = std::max( size, capacity + capacity / 2 );
		T* block = static_cast<T*>( Allocate( newCapacity * sizeof( T ) ) );
		if( count > 0 ) {
			std::memcpy( static_cast<void*>( block ), items, count * sizeof( T ) );
		}
		if( items != inlineItems ) {
			Free( items );
		}
		items = block;
		capacity = newCapacity;
	}
	// New elements are value-initialised (zeroed).
	void resize( size_t size )
	{
		reserve( size );
		for( size_t i = count; i < size; i++ ) {
			items[i] = T{};
		}
		count = size;
	}

private:
	T inlineItems[N];
	T* items = inlineItems;
	size_t count = 0;
	size_t capacity = N;

	void Append( const T* source, size_t size )
	{
		reserve( count + size );
		if( size > 0 ) {
			std::memcpy( static_cast<void*>( items + count ), source, size * sizeof( T ) );
		}
		count += size;
	}
};

// A bit set whose size is chosen at run time.
class CDynamicBitSet {
public:
	CDynamicBitSet() = default;
	explicit CDynamicBitSet( size_t size ) : bits( ( size + 63 ) / 64 ), size( size ) {}
	size_t Size() const { return size; }
	void SetSize( size_t newSize )
	{
		bits.assign( ( newSize + 63 ) / 64, 0 );
		size = newSize;
	}
	bool Has( size_t i ) const { return ( bits[i / 64] >> ( i % 64 ) & 1 ) != 0; }
	void Set( size_t i ) { bits[i / 64] |= uint64_t{ 1 } << ( i % 64 ); }
	void Reset( size_t i ) { bits[i / 64] &= ~( uint64_t{ 1 } << ( i % 64 ) ); }
	void ResetAll() { std::fill( bits.begin(), bits.end(), 0 ); }
	// The first set bit at or after from; Size() when there is none.
	size_t FindNextSet( size_t from ) const { return FindNext( from, 0 ); }
	// The first clear bit at or after from; Size() when there is none.
	size_t FindNextClear( size_t from ) const { return FindNext( from, ~uint64_t{ 0 } ); }
	// Same set bits, whatever the two sizes.
	bool HasSameBits( const CDynamicBitSet& other ) const
	{
		const size_t common = std::min( bits.size(), other.bits.size() );
		if( !std::equal( bits.begin(), bits.begin() + common, other.bits.begin() ) ) {
			return false;
		}
		const std::vector<uint64_t>& longer = bits.size() > common ? bits : other.bits;
		return std::all_of( longer.begin() + common, longer.end(), []( uint64_t word ) { return word == 0; } );
	}
	// Sets every bit that other has, over the bits both sets cover.
	void Unite( const CDynamicBitSet& other )
	{
		const size_t common = std::min( bits.size(), other.bits.size() );
		for( size_t word = 0; word < common; word++ ) {
			bits[word] |= other.bits[word];
		}
		ClearTail();
	}
	// Flips every bit below Size().
	void Complement()
	{
		for( uint64_t& word : bits ) {
			word = ~word;
		}
		ClearTail();
	}
	bool IsEmpty() const
	{
		for( const uint64_t word : bits ) {
			if( word != 0 ) {
				return false;
			}
		}
		return true;
	}

private:
	std::vector<uint64_t> bits;
	size_t size = 0;

	// Bits at or beyond size stay clear.
	void ClearTail()
	{
		if( size % 64 != 0 ) {
			bits.back() &= ( uint64_t{ 1 } << ( size % 64 ) ) - 1;
		}
	}
	// The first bit at or after from that differs from the bits of flip.
	size_t FindNext( size_t from, uint64_t flip ) const
	{
		if( from >= size ) {
			return size;
		}
		size_t word = from / 64;
		uint64_t current = ( bits[word] ^ flip ) & ( ~uint64_t{ 0 } << ( from % 64 ) );
		while( current == 0 ) {
			if( ++word == bits.size() ) {
				return size;
			}
			current = bits[word] ^ flip;
		}
		return std::min( size, word * 64 + static_cast<size_t>( std::countr_zero( current ) ) );
	}
};

} // namespace Twk
