// Framework containers: thin names over the standard library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Twk {

template<class T>
using CArray = std::vector<T>;

template<class K, class V>
using CHashMap = std::unordered_map<K, V>;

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
