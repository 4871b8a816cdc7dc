// The model data cache: loaded model objects by name, kept per calling thread
// (each thread loads a name once and is handed only its own objects), and the
// model data locator through which loaders find their data. A base class: the
// library's patterns manager derives from it and adds the model folders in
// InitLocator.
#pragma once

#include "core/drennix/models/ModelDataLocator.h"

#include "framework/Memory.h"
#include "framework/Object.h"
#include "framework/String.h"
#include "framework/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace Drennix {

struct CModelDataCacheThreadRecords;

class CModelDataCache {
public:
	// The lock of the cache's bookkeeping, held by every record as well.
	class CSharedGuard : public Twk::IObject {
	public:
		Twk::CCriticalSection Section;
	};

	// The heap of the model objects. It lives on until its last block is
	// freed, so that a model object may outlive the cache, its thread's
	// record and this heap object, and be freed by any thread.
	class CSharedHeap : public Twk::IObject {
	public:
		CSharedHeap();
		~CSharedHeap() override;
		Twk::IMemoryManager* GetManager() const;
		// Blocks not yet freed.
		int64_t GetBlockCount() const;

	private:
		class CBlocks;
		CBlocks* blocks;
	};

	// Called as loader(cache, name); null when it finds no data.
	using TLoader = std::function<Twk::CPtr<const Twk::IObject>( CModelDataCache& cache, const Twk::CUnicodeString& name )>;

	// Takes the current memory manager as the cache's.
	CModelDataCache();
	virtual ~CModelDataCache();
	CModelDataCache( const CModelDataCache& ) = delete;
	CModelDataCache& operator=( const CModelDataCache& ) = delete;

	// The calling thread's object of the name (names compare as file names),
	// loaded by loader with the cache's heap current when the thread has none
	// yet. A name whose load found nothing raises the file error ENOENT naming
	// it, and raises it again without loading until ReleaseUnused; a loader
	// that raises leaves nothing stored; a name asked for again by its own
	// loader raises ERR_BAD_ARCHIVE naming it. weight: the object stays pinned
	// until the thread's next ReleaseUnused, or for good with -infinity.
	void GetOrLoad( Twk::CPtr<const Twk::IObject>& object, const Twk::CUnicodeString& name, const TLoader& loader, double weight );
	// For the calling thread: unpins its objects, forgets missing names, and
	// lets go of every object that only the cache holds.
	void ReleaseUnused();
	// The locator, made and filled by InitLocator on first use (other threads
	// wait meanwhile); an InitLocator that raises stores nothing.
	Twk::CPtr<CModelDataLocator> GetLocator();
	// The locator's location of the name, or null.
	Twk::CPtr<CModelDataLocator::ILocation> OpenFile( const Twk::CUnicodeString& name );

protected:
	// Fills the new locator; the default adds nothing.
	virtual void InitLocator( CModelDataLocator& locator );

private:
	friend struct CModelDataCacheThreadRecords;
	struct CRecord;

	Twk::IMemoryManager* const memoryManager;
	Twk::CPtr<CSharedGuard> guard;
	Twk::CPtr<CModelDataLocator> locator;
	Twk::CPtr<CSharedHeap> heap;
	// The records of the threads that use this cache, by thread id.
	std::unordered_map<uint32_t, CRecord*> threadRecords;

	// The calling thread's record, made when missing; null while the thread's
	// records are being destroyed at its exit.
	CRecord* FindRecord();
	static void DestroyRecord( CRecord* record );
};

} // namespace Drennix
