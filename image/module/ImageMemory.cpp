#include "image/module/ImageMemory.h"
#include "image/module/SourceCheck.h"

#include "framework/Errors.h"
#include "framework/Thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#define GC_CHECK( condition ) IMAGE_SOURCE_CHECK( "GarbageCollector", condition )

namespace GarbageCollector {

namespace {

constexpr int64_t MiB = int64_t{ 1 } << 20;
constexpr int64_t SmallestDefaultLimit = 64 * MiB;
constexpr int64_t LargestDefaultLimit = 256 * MiB;
// Four thirds, as the threshold rule computes it in double precision.
constexpr double ThresholdFactor = 1.3333333333333333;

// Guards the four counters and nothing else; never held while a consumer runs.
Twk::CCriticalSection memoryLock;
int64_t usedMemory = 0;
int64_t peakMemory = 0;
int64_t memoryLimit = DefaultMemoryLimit( Twk::PhysicalMemorySize() );
int64_t collectionThreshold = 0;

} // namespace

// The consumers registered on one thread. The thread's slot holds the list
// until the thread ends, each consumer in it until it leaves; whichever goes
// last frees it. Its lock guards the items and is never held while a consumer
// runs. Allocated from the runtime library's heap, whatever memory manager is
// current.
struct CConsumerList {
	std::mutex Lock;
	std::vector<IMemoryConsumer*> Items;
	bool ThreadEnded = false;
};

namespace {

// Takes a consumer out of a list; false when the list does not hold it.
bool Leave( CConsumerList* list, const IMemoryConsumer* consumer )
{
	bool found = false;
	bool last = false;
	{
		std::lock_guard<std::mutex> guard( list->Lock );
		const auto item = std::find( list->Items.begin(), list->Items.end(), consumer );
		found = item != list->Items.end();
		if( found ) {
			list->Items.erase( item );
		}
		last = list->ThreadEnded && list->Items.empty();
	}
	if( last ) {
		delete list;
	}
	return found;
}

// The slot's destructor at the thread's end.
void EndThreadList( void* value )
{
	auto* list = static_cast<CConsumerList*>( value );
	bool last = false;
	{
		std::lock_guard<std::mutex> guard( list->Lock );
		list->ThreadEnded = true;
		last = list->Items.empty();
	}
	if( last ) {
		delete list;
	}
}

class CConsumerListSlot {
public:
	CConsumerListSlot() : slot( Twk::ThreadObjectInternal::GetThreadDataStorage()->AllocSlot() ) {}
	// At unload: no thread's end calls into this module any more.
	~CConsumerListSlot() { Twk::ThreadObjectInternal::GetThreadDataStorage()->FreeSlot( slot ); }

	// The calling thread's list, or null.
	CConsumerList* Get() const { return static_cast<CConsumerList*>( Twk::ThreadObjectInternal::GetThreadDataStorage()->GetValue( slot ) ); }
	// The calling thread's list, made on first use. Late in the thread's end,
	// when its values are gone, a list is made that only its consumers hold.
	CConsumerList* GetOrMake() const
	{
		CConsumerList* list = Get();
		if( list == nullptr ) {
			auto made = std::make_unique<CConsumerList>();
			Twk::ThreadObjectInternal::GetThreadDataStorage()->SetValue( slot, made.get(), &EndThreadList );
			made->ThreadEnded = Get() != made.get();
			list = made.release();
		}
		return list;
	}

private:
	int slot;
};

const CConsumerListSlot threadConsumers;

// Puts a consumer in the calling thread's list.
CConsumerList* Enter( IMemoryConsumer* consumer )
{
	GC_CHECK( consumer != nullptr );
	CConsumerList* list = threadConsumers.GetOrMake();
	std::lock_guard<std::mutex> guard( list->Lock );
	GC_CHECK( std::find( list->Items.begin(), list->Items.end(), consumer ) == list->Items.end() );
	list->Items.push_back( consumer );
	return list;
}

// The consumer at index or after it in the calling thread's list, skipping
// those being destroyed on another thread; null past the end. A consumer that
// a reference counts is held by one; one that none ever counted (on the
// stack, or not handed out yet) lives on this thread and is answered as it is.
IMemoryConsumer* NextConsumer( size_t& index, Twk::CPtr<IMemoryConsumer>& held )
{
	// The last reference never goes while the lock is held.
	held.Release();
	CConsumerList* list = threadConsumers.Get();
	if( list == nullptr ) {
		return nullptr;
	}
	std::lock_guard<std::mutex> guard( list->Lock );
	for( ; index < list->Items.size(); index++ ) {
		IMemoryConsumer* consumer = list->Items[index];
		if( consumer->TryAddRef() ) {
			held = consumer;
			consumer->Release();
			return consumer;
		}
		if( !consumer->IsGoing() ) {
			return consumer;
		}
	}
	return nullptr;
}

// FreeMemory's max-heap on the records' sizes over the first count records.
void MoveUp( Twk::CArray<CMemoryConsumerRecord>& records, size_t index )
{
	while( index > 0 ) {
		const size_t parent = ( index - 1 ) / 2;
		if( !( records[parent].Size < records[index].Size ) ) {
			return;
		}
		std::swap( records[parent], records[index] );
		index = parent;
	}
}

void MoveDown( Twk::CArray<CMemoryConsumerRecord>& records, size_t index, size_t count )
{
	for( ;; ) {
		const size_t left = 2 * index + 1;
		if( left >= count ) {
			return;
		}
		size_t child = left;
		if( left + 1 < count && records[left + 1].Size > records[left].Size ) {
			child = left + 1;
		}
		if( records[index].Size >= records[child].Size ) {
			return;
		}
		std::swap( records[index], records[child] );
		index = child;
	}
}

} // namespace

void RegisterMemoryConsumer( IMemoryConsumer* consumer )
{
	Enter( consumer );
}

void UnregisterMemoryConsumer( IMemoryConsumer* consumer )
{
	CConsumerList* list = threadConsumers.Get();
	GC_CHECK( list != nullptr && Leave( list, consumer ) );
}

bool IsRegisteredMemoryConsumer( const IMemoryConsumer* consumer )
{
	CConsumerList* list = threadConsumers.Get();
	if( list == nullptr ) {
		return false;
	}
	std::lock_guard<std::mutex> guard( list->Lock );
	return std::find( list->Items.begin(), list->Items.end(), consumer ) != list->Items.end();
}

void AddUsedMemory( int64_t bytes )
{
	GC_CHECK( bytes >= 0 );
	Twk::CCriticalSectionLock guard( memoryLock );
	usedMemory += bytes;
	peakMemory = std::max( peakMemory, usedMemory );
}

void ReleaseUsedMemory( int64_t bytes )
{
	GC_CHECK( bytes >= 0 );
	Twk::CCriticalSectionLock guard( memoryLock );
	GC_CHECK( bytes <= usedMemory );
	usedMemory -= bytes;
}

void CollectIfOverLimit()
{
	bool overLimit;
	{
		Twk::CCriticalSectionLock guard( memoryLock );
		overLimit = usedMemory > memoryLimit && usedMemory > collectionThreshold;
	}
	if( overLimit ) {
		CollectGarbage( false );
	}
}

void CollectGarbage( bool releaseAll )
{
	// By index, reading the list afresh: consumers run without the lock, held
	// by a reference, and release through the account.
	Twk::CPtr<IMemoryConsumer> held;
	for( size_t index = 0;; index++ ) {
		IMemoryConsumer* consumer = NextConsumer( index, held );
		if( consumer == nullptr ) {
			break;
		}
		consumer->ReleaseMemory( releaseAll );
	}
	held.Release();
	Twk::CCriticalSectionLock guard( memoryLock );
	collectionThreshold = static_cast<int64_t>( static_cast<double>( usedMemory ) * ThresholdFactor );
}

Twk::CArray<CMemoryConsumerRecord> GetMemoryConsumers()
{
	Twk::CArray<CMemoryConsumerRecord> records;
	Twk::CPtr<IMemoryConsumer> held;
	for( size_t index = 0;; index++ ) {
		IMemoryConsumer* consumer = NextConsumer( index, held );
		if( consumer == nullptr ) {
			break;
		}
		records.push_back( CMemoryConsumerRecord{ consumer, consumer->GetMemorySize(), 0, held } );
	}
	held.Release();
	return records;
}

int64_t FreeMemory( Twk::CArray<CMemoryConsumerRecord>& records, int64_t bytesToFree )
{
	size_t count = records.size();
	for( size_t index = 1; index < count; index++ ) {
		MoveUp( records, index );
	}
	int64_t released = 0;
	while( count > 0 && released < bytesToFree ) {
		CMemoryConsumerRecord& top = records[0];
		const int64_t result = top.Consumer->ReleaseMemory( false );
		top.Size -= result;
		released += result;
		top.FruitlessCount++;
		if( result > 0 ) {
			top.FruitlessCount = 0;
		} else if( top.FruitlessCount > 1 ) {
			// Two requests in a row gave nothing: the consumer is done.
			count--;
			records[0] = records[count];
		}
		// A first fruitless request keeps the size, so the record stays on
		// top and is asked again at once: its second chance.
		MoveDown( records, 0, count );
	}
	return released;
}

int64_t GetMemoryLimit()
{
	Twk::CCriticalSectionLock guard( memoryLock );
	return std::max( memoryLimit, collectionThreshold );
}

void SetMemoryLimit( int64_t bytes )
{
	{
		Twk::CCriticalSectionLock guard( memoryLock );
		memoryLimit = bytes;
		collectionThreshold = 0;
	}
	CollectIfOverLimit();
}

int64_t GetUsedMemory()
{
	Twk::CCriticalSectionLock guard( memoryLock );
	return usedMemory;
}

void FreeMemoryDownTo( int64_t targetBytes )
{
	if( targetBytes == 0 ) {
		CollectGarbage( true );
		return;
	}
	const int64_t used = GetUsedMemory();
	if( used > targetBytes ) {
		Twk::CArray<CMemoryConsumerRecord> records = GetMemoryConsumers();
		FreeMemory( records, used - targetBytes );
	}
}

int64_t GetPeakMemory()
{
	Twk::CCriticalSectionLock guard( memoryLock );
	return peakMemory;
}

void ResetPeakMemory()
{
	Twk::CCriticalSectionLock guard( memoryLock );
	peakMemory = usedMemory;
}

int64_t DefaultMemoryLimit( uint64_t physicalMemory )
{
	const uint64_t eighth = physicalMemory / 8;
	return std::max( SmallestDefaultLimit, static_cast<int64_t>( std::min( eighth, static_cast<uint64_t>( LargestDefaultLimit ) ) ) );
}

// CConsumerRegistration

CConsumerRegistration::~CConsumerRegistration()
{
	if( list != nullptr && !Leave( list, consumer ) ) {
		Twk::ReportFault( "GarbageCollector", __LINE__, "a memory consumer is missing from the list it joined" );
	}
}

void CConsumerRegistration::Register()
{
	GC_CHECK( list == nullptr );
	list = Enter( consumer );
}

void CConsumerRegistration::Unregister()
{
	// Only the destruction leaves from another thread.
	GC_CHECK( list != nullptr && list == threadConsumers.Get() );
	CConsumerList* joined = std::exchange( list, nullptr );
	GC_CHECK( Leave( joined, consumer ) );
}

} // namespace GarbageCollector

namespace Image {

void* CImageHeapManager::Allocate( size_t size )
{
	void* block = std::malloc( size == 0 ? 1 : size );
	if( block == nullptr ) {
		Twk::GenerateMemoryException();
	}
	return block;
}

void CImageHeapManager::Free( void* block )
{
	std::free( block );
}

namespace {

// Built at load (constant initialisation), before any static that allocates.
CImageHeapManager imageHeap;

} // namespace

CImageHeapManager& ImageHeap()
{
	return imageHeap;
}

} // namespace Image
