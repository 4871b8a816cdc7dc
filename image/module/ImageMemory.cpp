#include "image/module/ImageMemory.h"
#include "image/model/SourceCheck.h"

#include "framework/Errors.h"
#include "framework/Thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// A thread's consumers: a header and the pointers after it, in one block of
// the runtime library's heap, whatever memory manager is current. The block
// lives in a framework thread-data slot whose destructor is the C library's
// free, so a thread that exits after this module is unloaded frees it safely.
// The slot itself is never given back: at process exit the main thread's
// values are gone before the statics, and a slot number is all it costs.
struct CConsumerList {
	int32_t Count;
	int32_t Capacity;

	IMemoryConsumer** Items() { return reinterpret_cast<IMemoryConsumer**>( this + 1 ); }
	IMemoryConsumer** End() { return Items() + Count; }
};

class CConsumerListSlot {
public:
	CConsumerListSlot() : slot( Twk::ThreadObjectInternal::GetThreadDataStorage()->AllocSlot() ) {}

	CConsumerList* Get() const { return static_cast<CConsumerList*>( Twk::ThreadObjectInternal::GetThreadDataStorage()->GetValue( slot ) ); }
	// Replaces the thread's block (the old one is freed).
	void Set( CConsumerList* list ) const
	{
		Twk::ThreadObjectInternal::GetThreadDataStorage()->SetValue( slot, list, static_cast<void ( * )( void* )>( &::free ) );
	}

private:
	int slot;
};

const CConsumerListSlot threadConsumers;

// The calling thread's list with room for one more consumer; grows by the
// framework's array rule (half the capacity more, at least 8).
CConsumerList* ListWithRoom()
{
	CConsumerList* list = threadConsumers.Get();
	if( list != nullptr && list->Count < list->Capacity ) {
		return list;
	}
	const int32_t count = list != nullptr ? list->Count : 0;
	const int32_t capacity = list != nullptr ? list->Capacity : 0;
	const int32_t newCapacity = std::max( 8, capacity + std::max( 1, capacity / 2 ) );
	auto* grown = static_cast<CConsumerList*>( std::malloc( sizeof( CConsumerList ) + sizeof( IMemoryConsumer* ) * static_cast<size_t>( newCapacity ) ) );
	if( grown == nullptr ) {
		Twk::GenerateMemoryException();
	}
	grown->Count = count;
	grown->Capacity = newCapacity;
	if( count > 0 ) {
		std::memcpy( grown->Items(), list->Items(), sizeof( IMemoryConsumer* ) * static_cast<size_t>( count ) );
	}
	threadConsumers.Set( grown );
	return grown;
}

IMemoryConsumer** Find( CConsumerList* list, const IMemoryConsumer* consumer )
{
	if( list == nullptr ) {
		return nullptr;
	}
	IMemoryConsumer** found = std::find( list->Items(), list->End(), consumer );
	return found != list->End() ? found : nullptr;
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
	GC_CHECK( consumer != nullptr );
	GC_CHECK( Find( threadConsumers.Get(), consumer ) == nullptr );
	CConsumerList* list = ListWithRoom();
	list->Items()[list->Count] = consumer;
	list->Count++;
}

void UnregisterMemoryConsumer( IMemoryConsumer* consumer )
{
	CConsumerList* list = threadConsumers.Get();
	IMemoryConsumer** found = Find( list, consumer );
	GC_CHECK( found != nullptr );
	std::copy( found + 1, list->End(), found );
	list->Count--;
}

bool IsRegisteredMemoryConsumer( const IMemoryConsumer* consumer )
{
	return Find( threadConsumers.Get(), consumer ) != nullptr;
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
	// By index, reading the list afresh: consumers run without the lock and
	// release through the account.
	for( int32_t index = 0;; index++ ) {
		CConsumerList* list = threadConsumers.Get();
		if( list == nullptr || index >= list->Count ) {
			break;
		}
		list->Items()[index]->ReleaseMemory( releaseAll );
	}
	Twk::CCriticalSectionLock guard( memoryLock );
	collectionThreshold = static_cast<int64_t>( static_cast<double>( usedMemory ) * ThresholdFactor );
}

Twk::CArray<CMemoryConsumerRecord> GetMemoryConsumers()
{
	Twk::CArray<CMemoryConsumerRecord> records;
	CConsumerList* list = threadConsumers.Get();
	if( list == nullptr ) {
		return records;
	}
	records.reserve( static_cast<size_t>( list->Count ) );
	for( IMemoryConsumer** consumer = list->Items(); consumer != list->End(); consumer++ ) {
		records.push_back( CMemoryConsumerRecord{ *consumer, ( *consumer )->GetMemorySize(), 0 } );
	}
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
	if( !registered ) {
		return;
	}
	if( !IsRegisteredMemoryConsumer( consumer ) ) {
		// Destroyed on a thread other than the one that made it: its list
		// still points here, which is the caller's broken precondition.
		Twk::ReportFault( "GarbageCollector", __LINE__, "a memory consumer is destroyed on a thread that did not register it" );
		return;
	}
	UnregisterMemoryConsumer( consumer );
}

void CConsumerRegistration::Register()
{
	GC_CHECK( !registered );
	RegisterMemoryConsumer( consumer );
	registered = true;
}

void CConsumerRegistration::Unregister()
{
	GC_CHECK( registered );
	UnregisterMemoryConsumer( consumer );
	registered = false;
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
