// Threads and locks: critical sections are recursive mutexes; thread-data
// slots give each thread its own value per slot.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace Twk {

using CCriticalSection = std::recursive_mutex;
using CCriticalSectionLock = std::lock_guard<std::recursive_mutex>;

namespace ThreadObjectInternal {

using TSlotDestructor = void ( * )( void* value );

class CThreadDataStorage {
public:
	// A new slot; every thread sees null in it until it sets a value.
	int AllocSlot();
	// Frees a slot: the calling thread's value there is destroyed, other
	// threads' values are never destroyed (their destructor may be code that
	// is being unloaded). Waits for a thread exit that is running a destructor.
	void FreeSlot( int slot );
	void* GetValue( int slot ) const;
	// The destructor runs at thread exit, while the slot is not freed (or when
	// the value is replaced). Once the thread's values are destroyed (late in
	// its exit) every slot reads null and a value set is not kept.
	void SetValue( int slot, void* value, TSlotDestructor destructor );

	// Runs a thread's exit destructor of a slot unless the slot is freed.
	void RunExitDestructor( size_t slot, TSlotDestructor destructor, void* value );

private:
	std::mutex lock;
	size_t nextSlot = 0;
	// Held while an exit destructor runs and while a slot is freed.
	std::recursive_mutex exitLock;
	std::vector<bool> freedSlots;
};

CThreadDataStorage* GetThreadDataStorage();

} // namespace ThreadObjectInternal

// One object of T per thread, made on the thread's first Get.
template<class T>
class CThreadObject {
public:
	CThreadObject() : slot( ThreadObjectInternal::GetThreadDataStorage()->AllocSlot() ) {}
	~CThreadObject() { ThreadObjectInternal::GetThreadDataStorage()->FreeSlot( slot ); }
	CThreadObject( const CThreadObject& ) = delete;
	CThreadObject& operator=( const CThreadObject& ) = delete;

	T& Get()
	{
		auto* storage = ThreadObjectInternal::GetThreadDataStorage();
		void* value = storage->GetValue( slot );
		if( value == nullptr ) {
			value = new T();
			storage->SetValue( slot, value, []( void* p ) { delete static_cast<T*>( p ); } );
		}
		return *static_cast<T*>( value );
	}
	int Slot() const { return slot; }

private:
	int slot;
};

} // namespace Twk
