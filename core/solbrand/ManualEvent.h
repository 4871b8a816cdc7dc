// A manual-reset event of the task library and the process-wide pool of
// reusable events lent out as counted leases; the condition variable puts
// every waiting thread to sleep on one leased event.
#pragma once

#include "platform/windows/WinTypes.h"

#include "framework/String.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace Solbrand {

class CManualEvent {
public:
	CManualEvent() = default;
	// Closes the event; a failure is reported as a warning.
	~CManualEvent();
	CManualEvent( const CManualEvent& ) = delete;
	CManualEvent& operator=( const CManualEvent& ) = delete;

	bool IsOpen() const { return handle != nullptr; }
	// A new event, not signalled; the event must be closed.
	void Create();
	void Set();
	void Reset();
	// WAIT_OBJECT_0 or WAIT_TIMEOUT; the limit is in milliseconds (INFINITE for none).
	Win::DWORD Wait( Win::DWORD milliseconds );
	void Close();

private:
	Win::HANDLE handle = nullptr;
	Twk::CUnicodeString name;
};

class CManualEventPool {
public:
	class CLease;
	// A counted pointer to a lease: the last count sends it back to its pool.
	class CLeasePtr {
	public:
		CLeasePtr() = default;
		explicit CLeasePtr( CLease* lease ) : lease( lease ) {}
		CLeasePtr( CLeasePtr&& other ) noexcept : lease( other.lease ) { other.lease = nullptr; }
		CLeasePtr& operator=( CLeasePtr&& other ) noexcept
		{
			std::swap( lease, other.lease );
			return *this;
		}
		CLeasePtr( const CLeasePtr& ) = delete;
		CLeasePtr& operator=( const CLeasePtr& ) = delete;
		~CLeasePtr();

		CLease* operator->() const { return lease; }
		CLease* Ptr() const { return lease; }
		// Drops the count now; raises what the release raises.
		void Release();

	private:
		CLease* lease = nullptr;
	};

	class CLease {
	public:
		CManualEvent& Event() { return event; }
		void AddRef() { count.fetch_add( 1, std::memory_order_relaxed ); }
		// Drops one count; at zero the lease goes back to its pool.
		void Release();
		int Count() const { return count.load( std::memory_order_relaxed ); }

	private:
		friend class CManualEventPool;
		explicit CLease( CManualEventPool* pool ) : pool( pool ) {}

		CLease* previous = nullptr;
		CLease* next = nullptr;
		CManualEventPool* pool;
		std::atomic<int> count{ 1 };
		CManualEvent event;
	};

	CManualEventPool() = default;
	~CManualEventPool();
	CManualEventPool( const CManualEventPool& ) = delete;
	CManualEventPool& operator=( const CManualEventPool& ) = delete;

	// The process's pool.
	static CManualEventPool& Instance();

	// A lease with one count whose event is not signalled.
	CLeasePtr Lease();
	// Leases waiting on the free list.
	int FreeCount() const;

private:
	mutable std::mutex lock;
	CLease* first = nullptr;
	CLease* last = nullptr;
	int freeCount = 0;

	void GiveBack( CLease* lease );
};

} // namespace Solbrand
