/*
 * Keeps a vector of values per thread, indexed by slot number, so reading and setting a value take
 * no lock. The slot counter and the freed marks are shared by all threads, each under its own
 * mutex. At thread exit the values go through RunExitDestructor, which skips freed slots; FreeSlot
 * marks under the same mutex, so once it returns no exit destructor starts for that slot.
 */
#include "framework/Thread.h"
#include "framework/Errors.h"

#include <vector>

namespace Twk::ThreadObjectInternal {

namespace {

struct CSlotValue {
	void* value = nullptr;
	TSlotDestructor destructor = nullptr;
};

// Set once the thread's values are destroyed (at thread exit, and for the main
// thread at process exit before the statics): later calls see no values.
thread_local bool threadValuesGone = false;

struct CThreadValues {
	std::vector<CSlotValue> values;
	~CThreadValues()
	{
		// The size is read on each pass and the entry copied, since a destructor may set another
		// slot and reallocate the vector.
		for( size_t slot = 0; slot < values.size(); slot++ ) {
			const CSlotValue v = values[slot];
			if( v.value != nullptr && v.destructor != nullptr ) {
				GetThreadDataStorage()->RunExitDestructor( slot, v.destructor, v.value );
			}
		}
		threadValuesGone = true;
	}
};

thread_local CThreadValues threadValues;

} // namespace

int CThreadDataStorage::AllocSlot()
{
	std::lock_guard<std::mutex> guard( lock );
	// Numbers are not reused, so a value another thread left in a freed slot cannot appear in a
	// new one.
	return static_cast<int>( nextSlot++ );
}

void CThreadDataStorage::FreeSlot( int slot )
{
	TWK_ASSERT( slot >= 0 );
	{
		std::lock_guard<std::recursive_mutex> guard( exitLock );
		if( static_cast<size_t>( slot ) >= freedSlots.size() ) {
			freedSlots.resize( static_cast<size_t>( slot ) + 1 );
		}
		freedSlots[static_cast<size_t>( slot )] = true;
	}
	if( threadValuesGone ) {
		return;
	}
	auto& values = threadValues.values;
	if( static_cast<size_t>( slot ) < values.size() ) {
		CSlotValue v = values[static_cast<size_t>( slot )];
		// Emptied before the destructor runs, so code it calls reads null here, not the dying
		// value.
		values[static_cast<size_t>( slot )] = CSlotValue();
		if( v.value != nullptr && v.destructor != nullptr ) {
			v.destructor( v.value );
		}
	}
}

void CThreadDataStorage::RunExitDestructor( size_t slot, TSlotDestructor destructor, void* value )
{
	// The mutex is recursive so that the destructor may itself free a slot.
	std::lock_guard<std::recursive_mutex> guard( exitLock );
	if( slot >= freedSlots.size() || !freedSlots[slot] ) {
		destructor( value );
	}
}

void* CThreadDataStorage::GetValue( int slot ) const
{
	TWK_ASSERT( slot >= 0 );
	if( threadValuesGone ) {
		return nullptr;
	}
	const auto& values = threadValues.values;
	return static_cast<size_t>( slot ) < values.size() ? values[static_cast<size_t>( slot )].value : nullptr;
}

void CThreadDataStorage::SetValue( int slot, void* value, TSlotDestructor destructor )
{
	TWK_ASSERT( slot >= 0 );
	if( threadValuesGone ) {
		// The thread is ending: the value is not kept, and left to its maker.
		return;
	}
	auto& values = threadValues.values;
	if( static_cast<size_t>( slot ) >= values.size() ) {
		values.resize( static_cast<size_t>( slot ) + 1 );
	}
	CSlotValue old = values[static_cast<size_t>( slot )];
	values[static_cast<size_t>( slot )] = CSlotValue{ value, destructor };
	// Setting the same pointer again only replaces its destructor; the object lives on.
	if( old.value != nullptr && old.value != value && old.destructor != nullptr ) {
		old.destructor( old.value );
	}
}

CThreadDataStorage* GetThreadDataStorage()
{
	// Not deleted, so threads and statics that end late still find it.
	static auto* storage = new CThreadDataStorage;
	return storage;
}

} // namespace Twk::ThreadObjectInternal
