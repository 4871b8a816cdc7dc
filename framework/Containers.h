// Framework containers: thin names over the standard library.
#pragma once

#include <algorithm>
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
};

} // namespace Twk
