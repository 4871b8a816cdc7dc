/*
 * Keeps loaded model objects in one record per thread and cache. GetOrLoad finds or loads an
 * object in the calling thread's record and pins it; ReleaseUnused drops pins and then whatever
 * only the record still holds. The guard covers the link between a cache and its records, which
 * either side may end first: a thread at its exit or the cache in its destructor. Whichever comes
 * first clears the link under the lock, and records are deleted outside it. Objects live in a
 * counted heap that can outlast both.
 */
#include "core/drennix/models/ModelDataCache.h"

#include "core/drennix/models/FileNames.h"

#include "framework/Errors.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <vector>

namespace Drennix {

// CSharedHeap

// Blocks from the runtime heap, counted; the heap object holds one count, so
// the last of it and of the blocks deletes this.
class CModelDataCache::CSharedHeap::CBlocks : public Twk::IMemoryManager {
public:
	void* Allocate( size_t size ) override
	{
		// A size of 0 becomes 1, because malloc( 0 ) may return null, and null means out of memory
		// here.
		void* block = std::malloc( size == 0 ? 1 : size );
		if( block == nullptr ) {
			Twk::GenerateMemoryException();
		}
		counts.fetch_add( 1, std::memory_order_relaxed );
		return block;
	}
	void Free( void* block ) override
	{
		std::free( block );
		Drop();
	}
	void Drop()
	{
		// Acquire-release order makes all earlier use of the blocks visible to the thread that
		// deletes. With the heap object gone and two blocks left the count is 2; the Free that
		// finds 1 deletes the manager.
		if( counts.fetch_sub( 1, std::memory_order_acq_rel ) == 1 ) {
			delete this;
		}
	}
	// Takes off the heap object's own count, so the result holds only while that object lives.
	int64_t BlockCount() const { return counts.load( std::memory_order_relaxed ) - 1; }

private:
	std::atomic<int64_t> counts{ 1 };
};

CModelDataCache::CSharedHeap::CSharedHeap() : blocks( new CBlocks ) {}

CModelDataCache::CSharedHeap::~CSharedHeap()
{
	blocks->Drop();
}

Twk::IMemoryManager* CModelDataCache::CSharedHeap::GetManager() const
{
	return blocks;
}

int64_t CModelDataCache::CSharedHeap::GetBlockCount() const
{
	return blocks->BlockCount();
}

// Records

struct CModelDataCache::CRecord {
	// Null once the cache is destroyed; set and cleared under the guard.
	std::atomic<CModelDataCache*> cache{ nullptr };
	uint32_t threadId = 0;
	// Held by the record so that DestroyRecord can still lock after the cache is gone.
	Twk::CPtr<CSharedGuard> guard;
	Twk::CPtr<CSharedHeap> heap;
	// Loaded objects; null for a name whose load found nothing.
	CFileNameHashMap<Twk::CPtr<const Twk::IObject>> objects;
	// A second reference beside the one in objects: it keeps the reference count above 1, so that
	// ReleaseUnused does not drop the object.
	struct CPin {
		Twk::CPtr<const Twk::IObject> object;
		double weight;
	};
	std::unordered_map<const Twk::IObject*, CPin> pins;
	// Names whose loaders run.
	CFileNameHashMap<int> loading;
	// ReleaseUnused runs (an object's destructor may call it again).
	bool releasing = false;

	void Clear()
	{
		objects.clear();
		pins.clear();
		loading.clear();
	}
};

namespace {

uint32_t CurrentThreadId()
{
	// Counted rather than taken from the system, so the id of an ended thread does not come back
	// until the 32-bit counter wraps.
	static std::atomic<uint32_t> lastId{ 0 };
	thread_local const uint32_t id = lastId.fetch_add( 1, std::memory_order_relaxed ) + 1;
	return id;
}

// Set once the calling thread's records are being destroyed.
thread_local bool threadRecordsGone = false;

} // namespace

// The calling thread's records by cache address, destroyed at thread exit.
struct CModelDataCacheThreadRecords {
	std::unordered_map<const CModelDataCache*, CModelDataCache::CRecord*> records;

	~CModelDataCacheThreadRecords()
	{
		// The flag is set and the table moved out first: an object's destructor that reaches a
		// cache again gets null from Get and cannot change the table being walked.
		threadRecordsGone = true;
		auto ending = std::move( records );
		for( const auto& [cache, record] : ending ) {
			CModelDataCache::DestroyRecord( record );
		}
	}

	static CModelDataCacheThreadRecords* Get()
	{
		if( threadRecordsGone ) {
			return nullptr;
		}
		thread_local CModelDataCacheThreadRecords threadRecords;
		return &threadRecords;
	}
};

void CModelDataCache::DestroyRecord( CRecord* record )
{
	// This reference keeps the section alive until after the record is deleted. Under the lock the
	// cache is either still linked, its destructor held up at the same lock, or already null.
	const Twk::CPtr<CSharedGuard> recordGuard = record->guard;
	if( recordGuard != nullptr ) {
		Twk::CCriticalSectionLock lock( recordGuard->Section );
		if( CModelDataCache* cache = record->cache.load( std::memory_order_relaxed ) ) {
			cache->threadRecords.erase( record->threadId );
			record->cache.store( nullptr, std::memory_order_relaxed );
		}
	}
	// The objects go outside the lock: their destructors may run anything.
	delete record;
}

CModelDataCache::CRecord* CModelDataCache::FindRecord()
{
	CModelDataCacheThreadRecords* threadRecordsOfThread = CModelDataCacheThreadRecords::Get();
	if( threadRecordsOfThread == nullptr ) {
		return nullptr;
	}
	CRecord*& slot = threadRecordsOfThread->records[this];
	if( slot == nullptr ) {
		slot = new CRecord;
	}
	CRecord* record = slot;
	if( record->cache.load( std::memory_order_relaxed ) == nullptr ) {
		// New, or left by a destroyed cache at the same address.
		record->Clear();
		// Objects of the old cache that are still held elsewhere are not disturbed by the change
		// of heap: their blocks keep their own manager alive.
		record->heap = heap;
		record->guard = guard;
		record->threadId = CurrentThreadId();
		Twk::CCriticalSectionLock lock( guard->Section );
		record->cache.store( this, std::memory_order_relaxed );
		// From here on the cache's destructor can find the record and clear its pointer.
		threadRecords[record->threadId] = record;
	}
	return record;
}

// The cache

CModelDataCache::CModelDataCache() :
	memoryManager( Twk::GetCurrentMemoryManager() ),
	guard( new CSharedGuard ),
	heap( new CSharedHeap )
{
}

CModelDataCache::~CModelDataCache()
{
	CRecord* own = nullptr;
	if( CModelDataCacheThreadRecords* threadRecordsOfThread = CModelDataCacheThreadRecords::Get() ) {
		const auto found = threadRecordsOfThread->records.find( this );
		if( found != threadRecordsOfThread->records.end() ) {
			own = found->second;
			// Taken out of the thread's table so that this thread's objects can go now instead of
			// at thread exit.
			threadRecordsOfThread->records.erase( found );
		}
	}
	{
		Twk::CCriticalSectionLock lock( guard->Section );
		// Other threads' records keep their objects until those threads end.
		for( const auto& [threadId, record] : threadRecords ) {
			if( record != own ) {
				record->cache.store( nullptr, std::memory_order_relaxed );
			}
		}
		threadRecords.clear();
		if( own != nullptr ) {
			own->cache.store( nullptr, std::memory_order_relaxed );
		}
	}
	if( own != nullptr ) {
		// The record's cache pointer is null by now, so DestroyRecord leaves threadRecords alone
		// and only deletes the record.
		DestroyRecord( own );
	}
}

void CModelDataCache::InitLocator( CModelDataLocator& )
{
}

void CModelDataCache::GetOrLoad( Twk::CPtr<const Twk::IObject>& object, const Twk::CUnicodeString& name, const TLoader& loader, double weight )
{
	const Twk::CMemoryManagerSwitcher managerSwitch( memoryManager );
	object.Release();
	CRecord* record = FindRecord();
	if( record == nullptr ) {
		// The thread is ending: load without keeping.
		TWK_ASSERT( loader );
		const Twk::CMemoryManagerSwitcher heapSwitch( heap->GetManager() );
		object = loader( *this, name );
	} else if( const auto found = record->objects.find( name ); found != record->objects.end() ) {
		// May be null for a name that was missing before; the check after the branches then raises
		// ENOENT without another load.
		object = found->second;
	} else {
		TWK_ASSERT( loader );
		// Loaders may ask the cache for further names. If a needs b and b needs a again, the
		// second request for a ends here instead of recursing without end.
		if( record->loading.count( name ) != 0 ) {
			Twk::GenerateBadArchive( name );
		}
		record->loading.emplace( name, 0 );
		// Takes the name off the list whether the loader returns or raises. While it is listed,
		// ReleaseUnused does not delete the record, so the record pointer stays valid across the
		// loader.
		struct CLoadEnd {
			CRecord& record;
			const Twk::CUnicodeString& name;
			~CLoadEnd() { record.loading.erase( name ); }
		} loadEnd{ *record, name };
		{
			const Twk::CMemoryManagerSwitcher heapSwitch( heap->GetManager() );
			object = loader( *this, name );
		}
		record->objects.emplace( name, object );
	}
	if( object == nullptr ) {
		Twk::GenerateFileException( ENOENT, name );
	}
	if( record != nullptr ) {
		// The lowest weight wins: 5 and then 2 leaves 2, and a later 7 changes nothing. Once
		// -infinity is given, the pin stays for good.
		const auto [pin, added] = record->pins.emplace( object.Ptr(), CRecord::CPin{ object, weight } );
		if( !added && weight < pin->second.weight ) {
			pin->second.weight = weight;
		}
	}
}

void CModelDataCache::ReleaseUnused()
{
	const Twk::CMemoryManagerSwitcher managerSwitch( memoryManager );
	CModelDataCacheThreadRecords* threadRecordsOfThread = CModelDataCacheThreadRecords::Get();
	if( threadRecordsOfThread == nullptr ) {
		return;
	}
	const auto found = threadRecordsOfThread->records.find( this );
	if( found == threadRecordsOfThread->records.end() || found->second->cache.load( std::memory_order_relaxed ) != this ) {
		return;
	}
	CRecord* record = found->second;
	if( record->releasing ) {
		return;
	}
	record->releasing = true;

	// Only pins of weight -infinity stay.
	std::vector<Twk::CPtr<const Twk::IObject>> released;
	for( auto pin = record->pins.begin(); pin != record->pins.end(); ) {
		// Only -infinity is below -DBL_MAX; finite weights and NaN fail the comparison and are
		// released.
		if( !( pin->second.weight < -DBL_MAX ) ) {
			// Objects are collected during the walk and destroyed by clear() after it, since their
			// destructors may change the tables under the iterator.
			released.push_back( std::move( pin->second.object ) );
			pin = record->pins.erase( pin );
		} else {
			++pin;
		}
	}
	released.clear();
	// Passes: an object let go in one may leave another one held by the cache
	// alone for the next.
	for( ;; ) {
		for( auto entry = record->objects.begin(); entry != record->objects.end(); ) {
			// If a holds b, the first pass sees counts 1 and 2 and takes a; clearing it brings b
			// down to 1 for the second pass, and the third finds nothing and ends the loop.
			if( entry->second == nullptr || entry->second->RefCount() == 1 ) {
				released.push_back( std::move( entry->second ) );
				entry = record->objects.erase( entry );
			} else {
				++entry;
			}
		}
		if( released.empty() ) {
			break;
		}
		released.clear();
	}
	record->releasing = false;
	if( record->pins.empty() && record->objects.empty() && record->loading.empty() ) {
		// Erased by key, not by the iterator found above, which insertions made by destructors may
		// have invalidated.
		threadRecordsOfThread->records.erase( this );
		DestroyRecord( record );
	}
}

Twk::CPtr<CModelDataLocator> CModelDataCache::GetLocator()
{
	// Records are linked under the same lock, so a thread's first GetOrLoad also waits while
	// InitLocator runs.
	Twk::CCriticalSectionLock lock( guard->Section );
	if( locator == nullptr ) {
		const Twk::CMemoryManagerSwitcher managerSwitch( memoryManager );
		const Twk::CPtr<CModelDataLocator> made = new CModelDataLocator;
		InitLocator( *made );
		locator = made;
	}
	return locator;
}

Twk::CPtr<CModelDataLocator::ILocation> CModelDataCache::OpenFile( const Twk::CUnicodeString& name )
{
	// The lock is let go when GetLocator returns, so searches by several threads run side by side.
	return GetLocator()->Open( name );
}

} // namespace Drennix
