// The handle tables of the Windows-call layer: objects behind opaque handle
// values, kept alive by the table until their handle is closed and by any
// caller that is still using them. Private to the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Win::Internal {

template<class T>
class CHandleTable {
public:
	// Handle values start above firstValue, are multiples of 4 and are never reused.
	explicit CHandleTable( uintptr_t firstValue = 0 ) : nextValue( firstValue ) {}

	uintptr_t Insert( std::shared_ptr<T> object )
	{
		std::unique_lock<std::shared_mutex> guard( lock );
		nextValue += 4;
		objects.emplace( nextValue, std::move( object ) );
		return nextValue;
	}
	std::shared_ptr<T> Find( const void* handle ) const
	{
		std::shared_lock<std::shared_mutex> guard( lock );
		const auto found = objects.find( reinterpret_cast<uintptr_t>( handle ) );
		return found == objects.end() ? nullptr : found->second;
	}
	// Takes the object out when accept(object) holds; the caller lets it go
	// outside the table's lock.
	template<class TAccept>
	std::shared_ptr<T> Remove( const void* handle, TAccept accept )
	{
		std::unique_lock<std::shared_mutex> guard( lock );
		const auto found = objects.find( reinterpret_cast<uintptr_t>( handle ) );
		if( found == objects.end() || !accept( *found->second ) ) {
			return nullptr;
		}
		std::shared_ptr<T> object = std::move( found->second );
		objects.erase( found );
		return object;
	}
	int Count() const
	{
		std::shared_lock<std::shared_mutex> guard( lock );
		return static_cast<int>( objects.size() );
	}

private:
	mutable std::shared_mutex lock;
	uintptr_t nextValue;
	std::unordered_map<uintptr_t, std::shared_ptr<T>> objects;
};

} // namespace Win::Internal
