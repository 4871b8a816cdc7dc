// The process-wide image-memory account (used, peak, limit, collection
// threshold) and the garbage collector of memory consumers, and the image heap.
// Images that take memory for lines (memory run-length, file-mapped and cached
// images) account it here and give it back when a collection asks them.
#pragma once

#include "framework/Containers.h"
#include "framework/Memory.h"
#include "framework/Object.h"

#include <cstdint>

namespace GarbageCollector {

// An object that holds accounted memory and can give some back on request.
//
// The contract of a consumer:
// 1. It registers itself, on the thread that makes it, when it is made
//    (CConsumerRegistration below does it and remembers the list it joined).
// 2. It accounts every byte it takes for lines with AddUsedMemory and every
//    byte it gives back with ReleaseUsedMemory, by the same amounts.
// 3. It calls CollectIfOverLimit after each step that acquired memory, at a
//    moment when the lines being read or written are protected from release.
// 4. ReleaseMemory gives back what no reader holds and no writer is filling;
//    with releaseAll false it may keep what was used recently (a second
//    request then frees what the first kept), with releaseAll true it forgets
//    recent use. It returns exactly the bytes it took out of the account (0
//    when nothing could go). It must not register or unregister consumers.
// 5. GetMemorySize reports the bytes held now; it only orders consumers.
// 6. It leaves its list when it is destroyed, on whichever thread, or made
//    immutable (prepared for concurrent reading). A collection skips a
//    consumer whose last reference is gone, and holds a reference to each
//    counted consumer while it runs.
class IMemoryConsumer : public virtual Twk::IObject {
public:
	virtual int64_t ReleaseMemory( bool releaseAll ) = 0;
	virtual int64_t GetMemorySize() const = 0;
};

// A consumer with its size as last known and its count of consecutive
// requests that released nothing (used by FreeMemory). Keep holds a counted
// consumer while the record lives (null for others and in records made by hand).
struct CMemoryConsumerRecord {
	IMemoryConsumer* Consumer = nullptr;
	int64_t Size = 0;
	int32_t FruitlessCount = 0;
	Twk::CPtr<IMemoryConsumer> Keep;
};

// A thread's consumer list: it lives while its thread runs or a consumer is
// in it.
struct CConsumerList;

// The calling thread's consumer list (not owning, in registration order).
// Registering a consumer twice, or unregistering one that this thread's list
// does not hold, is an internal error.
void RegisterMemoryConsumer( IMemoryConsumer* consumer );
void UnregisterMemoryConsumer( IMemoryConsumer* consumer );
bool IsRegisteredMemoryConsumer( const IMemoryConsumer* consumer );

// The account. Negative amounts, or releasing more than is used, are internal
// errors that change nothing.
void AddUsedMemory( int64_t bytes );
void ReleaseUsedMemory( int64_t bytes );

// Collects on the calling thread when the use is above both the limit and the
// collection threshold. Every image calls it after acquiring accounted memory.
void CollectIfOverLimit();
// Asks every consumer of the calling thread, first registered first, to
// release memory, then sets the threshold to four thirds of the use left. No
// lock is held while consumers run; an error of a consumer ends the collection
// and leaves the threshold as it was.
void CollectGarbage( bool releaseAll );

// One record per consumer of the calling thread, in list order.
Twk::CArray<CMemoryConsumerRecord> GetMemoryConsumers();
// Releases at least bytesToFree (when the consumers can) from the largest
// consumers first; a consumer is dropped after two requests in a row that
// released nothing. Returns the bytes released.
int64_t FreeMemory( Twk::CArray<CMemoryConsumerRecord>& records, int64_t bytesToFree );

// The memory operations of the image-services facade.
// The larger of the limit and the threshold: the use above which the next
// collection starts.
int64_t GetMemoryLimit();
// Sets the limit, clears the threshold and collects when the use is above it.
void SetMemoryLimit( int64_t bytes );
int64_t GetUsedMemory();
// 0: a full collection; else frees the use down to the target, largest
// consumers first, leaving the threshold as it is.
void FreeMemoryDownTo( int64_t targetBytes );

// Statistics of "Image.ImageMemoryUsage".
int64_t GetPeakMemory();
void ResetPeakMemory();

// The limit set at load: an eighth of the physical memory, kept within 64 MiB
// and 256 MiB.
int64_t DefaultMemoryLimit( uint64_t physicalMemory );

// A consumer's place in the list of the thread that made it. The consumer
// calls Register as the last step of its construction, so that a failed
// construction leaves nothing registered; the destructor leaves the list it
// joined, on whichever thread the consumer goes. Lives inside its consumer.
class CConsumerRegistration {
public:
	explicit CConsumerRegistration( IMemoryConsumer* consumer ) : consumer( consumer ) {}
	~CConsumerRegistration();
	CConsumerRegistration( const CConsumerRegistration& ) = delete;
	CConsumerRegistration& operator=( const CConsumerRegistration& ) = delete;

	bool IsRegistered() const { return list != nullptr; }
	// Joins the calling thread's list; internal error when already registered.
	void Register();
	// Leaves the calling thread's list; internal error when not registered or
	// registered by another thread.
	void Unregister();
	// Unregisters, then runs work (a preparation for concurrent reading);
	// when work raises, registers again, so the consumer stays collectable.
	template<class TWork>
	void UnregisterThen( TWork&& work )
	{
		Unregister();
		try {
			work();
		} catch( ... ) {
			Register();
			throw;
		}
	}

private:
	IMemoryConsumer* consumer;
	CConsumerList* list = nullptr;
};

} // namespace GarbageCollector

namespace Image {

// The image heap: the runtime library's malloc and free behind the framework's
// memory-manager interface, made current while image pixels are allocated,
// cached lines fetched or image views mapped. One instance (ImageHeap).
class CImageHeapManager : public Twk::IMemoryManager {
public:
	// A null result of malloc raises the memory exception.
	void* Allocate( size_t size ) override;
	void Free( void* block ) override;
};

CImageHeapManager& ImageHeap();

} // namespace Image
