// The framework's object base and its reference-counting pointer. Every
// interface derives virtually from IObject; objects are allocated through the
// framework's allocator (the current memory manager) and freed when their last
// CPtr lets go.
#pragma once

#include "framework/Errors.h"
#include "framework/Memory.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace Twk {

class CArchive;

class IObject {
public:
	IObject() noexcept : refCount( 0 ) {}
	IObject( const IObject& ) noexcept : refCount( 0 ) {}
	IObject& operator=( const IObject& ) noexcept { return *this; }
	virtual ~IObject() = default;

	// Archive serialization; objects that persist override it. Without an
	// override, loading is a bad archive and storing an internal error.
	virtual void Serialize( CArchive& archive );

	void AddRef() const noexcept { refCount.fetch_add( 1, std::memory_order_relaxed ); }
	// Adds a reference to an object that some CPtr holds; false for one that no
	// reference ever counted and for one being destroyed.
	bool TryAddRef() const noexcept
	{
		long count = refCount.load( std::memory_order_relaxed );
		while( count > 0 ) {
			if( refCount.compare_exchange_weak( count, count + 1, std::memory_order_relaxed ) ) {
				return true;
			}
		}
		return false;
	}
	void Release() const noexcept
	{
		// The last reference makes the count negative in the same step, so an
		// object being destroyed is told from one never counted.
		long count = refCount.load( std::memory_order_relaxed );
		for( ;; ) {
			if( count == 1 ) {
				if( refCount.compare_exchange_weak( count, GoingCount, std::memory_order_acq_rel, std::memory_order_relaxed ) ) {
					delete this;
					return;
				}
			} else if( refCount.compare_exchange_weak( count, count - 1, std::memory_order_release, std::memory_order_relaxed ) ) {
				return;
			}
		}
	}
	// Whether the last reference has gone and the object is being destroyed.
	bool IsGoing() const noexcept { return refCount.load( std::memory_order_relaxed ) < 0; }
	long RefCount() const noexcept { return refCount.load( std::memory_order_relaxed ); }

	static void* operator new( size_t size ) { return Twk::Allocate( size ); }
	static void operator delete( void* block ) noexcept { Twk::Free( block ); }

private:
	static constexpr long GoingCount = -( 1L << 40 );

	mutable std::atomic<long> refCount;
};

// The base of single-thread objects (image streams): the same counting and
// allocation as IObject with a plain, non-atomic count.
class CFastObject {
public:
	CFastObject() noexcept = default;
	CFastObject( const CFastObject& ) noexcept {}
	CFastObject& operator=( const CFastObject& ) noexcept { return *this; }
	virtual ~CFastObject() = default;

	void AddRef() const noexcept { refCount++; }
	void Release() const noexcept
	{
		if( --refCount == 0 ) {
			delete this;
		}
	}
	long RefCount() const noexcept { return refCount; }

	static void* operator new( size_t size ) { return Twk::Allocate( size ); }
	static void operator delete( void* block ) noexcept { Twk::Free( block ); }

private:
	mutable long refCount = 0;
};

template<class T>
class CPtr {
public:
	CPtr() noexcept = default;
	CPtr( std::nullptr_t ) noexcept {}
	CPtr( T* object ) noexcept : ptr( object ) { AddRef(); }
	CPtr( const CPtr& other ) noexcept : ptr( other.ptr ) { AddRef(); }
	CPtr( CPtr&& other ) noexcept : ptr( std::exchange( other.ptr, nullptr ) ) {}
	template<class U>
	CPtr( const CPtr<U>& other ) noexcept : ptr( other.Ptr() ) { AddRef(); }
	~CPtr() { ReleaseRef(); }

	CPtr& operator=( const CPtr& other ) noexcept
	{
		CPtr( other ).Swap( *this );
		return *this;
	}
	CPtr& operator=( CPtr&& other ) noexcept
	{
		CPtr( std::move( other ) ).Swap( *this );
		return *this;
	}
	CPtr& operator=( T* object ) noexcept
	{
		CPtr( object ).Swap( *this );
		return *this;
	}

	T* Ptr() const noexcept { return ptr; }
	T* operator->() const
	{
		if( ptr == nullptr ) {
			GenerateInternalError( __FILE__, __LINE__, "null object" );
		}
		return ptr;
	}
	T& operator*() const { return *operator->(); }
	explicit operator bool() const noexcept { return ptr != nullptr; }
	bool IsNull() const noexcept { return ptr == nullptr; }
	void Release() noexcept { CPtr().Swap( *this ); }
	void Swap( CPtr& other ) noexcept { std::swap( ptr, other.ptr ); }

	friend bool operator==( const CPtr& a, const CPtr& b ) noexcept { return a.ptr == b.ptr; }
	friend bool operator==( const CPtr& a, std::nullptr_t ) noexcept { return a.ptr == nullptr; }

private:
	T* ptr = nullptr;

	// Objects count through IObject or, single-thread ones, CFastObject.
	static auto Counted( T* object ) noexcept
	{
		if constexpr( std::is_base_of_v<CFastObject, T> ) {
			return static_cast<const CFastObject*>( object );
		} else {
			return static_cast<const IObject*>( object );
		}
	}
	void AddRef() noexcept
	{
		if( ptr != nullptr ) {
			Counted( ptr )->AddRef();
		}
	}
	void ReleaseRef() noexcept
	{
		if( ptr != nullptr ) {
			Counted( ptr )->Release();
		}
	}
};

// Run-time cast of an object to an interface; null stays null, a failed cast of
// a non-null object is an internal error.
template<class T, class U>
CPtr<T> CheckedCast( const CPtr<U>& object )
{
	if( object == nullptr ) {
		return CPtr<T>();
	}
	T* result = dynamic_cast<T*>( object.Ptr() );
	if( result == nullptr ) {
		GenerateInternalError( __FILE__, __LINE__, "failed interface cast" );
	}
	return CPtr<T>( result );
}

template<class T, class U>
T* CheckedCast( U* object )
{
	if( object == nullptr ) {
		return nullptr;
	}
	T* result = dynamic_cast<T*>( object );
	if( result == nullptr ) {
		GenerateInternalError( __FILE__, __LINE__, "failed interface cast" );
	}
	return result;
}

// Run-time cast that answers null when the object does not implement T.
template<class T, class U>
CPtr<T> TryCast( const CPtr<U>& object )
{
	return CPtr<T>( dynamic_cast<T*>( object.Ptr() ) );
}

} // namespace Twk
