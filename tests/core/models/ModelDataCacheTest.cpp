// The model data cache: each thread loads a name once and keeps its objects
// until it releases the unused ones or ends; the locator is made once.
#include "core/drennix/models/ModelDataCache.h"

#include "tests/core/models/CacheFixture.h"
#include "tests/support/CountingMemoryManager.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadingSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Drennix::CModelDataCache;
using Drennix::CModelDataLocator;
using ModelsTest::AsModel;
using ModelsTest::CCountingLoader;
using ModelsTest::CModel;
using ModelsTest::CTestCache;

// Exercises the cache with two small model files and counts loader calls, locator fillings and
// live objects to see what it did. Get passes a request through GetOrLoad, which calls the loader
// only when the calling thread has no stored answer for the name; the loader in turn opens the
// file through the cache's locator, which is filled on first use. SetUp and TearDown both require
// that no model is alive, so every test also checks for leaks, including objects that other
// threads made.
class ModelDataCacheTest : public ModelsTest::PackageTest {
protected:
	void SetUp() override
	{
		WriteFile( u"models/a.imodel", "model a" );
		WriteFile( u"models/b.imodel", "model b" );
		ASSERT_EQ( CModel::Live, 0 );
	}
	// Runs after the test body has ended, when its caches and pointers are already gone. The live
	// count is static, so a leak would otherwise reach the next test.
	void TearDown() override { EXPECT_EQ( CModel::Live, 0 ); }

	std::function<void( CModelDataLocator& )> AddModels()
	{
		return [this]( CModelDataLocator& locator ) { locator.AddPackage( Path( u"models" ), u"" ); };
	}
	// A caller that ignores the result leaves the cache as the only holder of the object.
	Twk::CPtr<const Twk::IObject> Get( CModelDataCache& cache, const Twk::CUnicodeString& name, CCountingLoader& loader, double weight = 0.0 )
	{
		Twk::CPtr<const Twk::IObject> object;
		cache.GetOrLoad( object, name, loader.Loader(), weight );
		return object;
	}
};

TEST_F( ModelDataCacheTest, ARepeatedRequestIsOneLoadAndFileNamesAreOneEntry )
{
	CTestCache cache( AddModels() );
	CCountingLoader loader;
	const auto first = Get( cache, u"a.imodel", loader );
	const auto second = Get( cache, u"a.imodel", loader );
	// Letter case does not matter in names, so this finds the entry made by the first request.
	const auto otherSpelling = Get( cache, u"A.IMODEL", loader );
	EXPECT_EQ( loader.Calls, 1 );
	EXPECT_EQ( first, second );
	EXPECT_EQ( first, otherSpelling );
	EXPECT_EQ( AsModel( first ).Data, "model a" );
	EXPECT_EQ( cache.InitCalls, 1 );
	cache.ReleaseUnused();
}

TEST_F( ModelDataCacheTest, TwoThreadsLoadTwoObjects )
{
	CTestCache cache( AddModels() );
	CCountingLoader loader;
	const auto mine = Get( cache, u"a.imodel", loader );
	Twk::CPtr<const Twk::IObject> theirs;
	// The thread is joined at once, so nothing runs in parallel: the second load comes from the
	// cache keeping objects by thread, not from a race.
	std::thread( [&] { theirs = Get( cache, u"a.imodel", loader ); } ).join();
	EXPECT_EQ( loader.Calls, 2 );
	EXPECT_NE( mine, theirs );
	EXPECT_EQ( AsModel( theirs ).Data, "model a" );
	cache.ReleaseUnused();
}

TEST_F( ModelDataCacheTest, AMissingNameRaisesAgainWithoutLoadingUntilReleaseUnused )
{
	CTestCache cache( AddModels() );
	CCountingLoader loader;
	for( int request = 0; request < 2; request++ ) {
		// Both rounds must raise the same error with the name as asked for, though only the first
		// calls the loader.
		try {
			Get( cache, u"missing.imodel", loader );
			FAIL() << "a missing model was found";
		} catch( const Twk::CFileException& e ) {
			EXPECT_EQ( e.ErrorCode(), ENOENT );
			EXPECT_EQ( e.FileName(), Twk::CUnicodeString( u"missing.imodel" ) );
		}
	}
	EXPECT_EQ( loader.Calls, 1 );
	cache.ReleaseUnused();
	// ReleaseUnused also forgets that a name was missing, so the loader is asked again.
	EXPECT_CHECK_ERROR( Get( cache, u"MISSING.imodel", loader ), Twk::ERR_FILE_ERROR );
	EXPECT_EQ( loader.Calls, 2 );
	cache.ReleaseUnused();
}

TEST_F( ModelDataCacheTest, ReleaseUnusedKeepsWhatIsHeldOrPinnedForGood )
{
	CTestCache cache( AddModels() );
	CCountingLoader loader;
	// A thread that never asked: nothing happens.
	cache.ReleaseUnused();
	Twk::CPtr<const Twk::IObject> held = Get( cache, u"a.imodel", loader );
	// The result is dropped, so this model is the one that the next release frees.
	Get( cache, u"b.imodel", loader );
	EXPECT_EQ( CModel::Live, 2 );
	cache.ReleaseUnused();
	EXPECT_EQ( CModel::Live, 1 );
	EXPECT_EQ( Get( cache, u"a.imodel", loader ), held );
	EXPECT_EQ( loader.Calls, 2 );
	held.Release();
	cache.ReleaseUnused();
	EXPECT_EQ( CModel::Live, 0 );

	// Weight -infinity pins for good; the lowest weight asked with counts.
	Get( cache, u"a.imodel", loader, 5.0 );
	// No load happens here, but the entry's weight falls from 5 to -infinity and pins it.
	Get( cache, u"a.imodel", loader, -std::numeric_limits<double>::infinity() );
	// The lowest finite weight does not pin, so this model goes with the release.
	Get( cache, u"b.imodel", loader, -std::numeric_limits<double>::max() );
	cache.ReleaseUnused();
	EXPECT_EQ( CModel::Live, 1 );
	// Two loads came before and two after everything was released; the repeated request for
	// a.imodel added none.
	EXPECT_EQ( loader.Calls, 4 );
}

TEST_F( ModelDataCacheTest, LoaderFaultsStoreNothing )
{
	CTestCache cache( AddModels() );
	int calls = 0;
	// Raises instead of returning, so there is no object to store.
	const CModelDataCache::TLoader failing = [&]( CModelDataCache&, const Twk::CUnicodeString& name ) -> Twk::CPtr<const Twk::IObject> {
		calls++;
		Twk::GenerateBadArchive( name );
	};
	Twk::CPtr<const Twk::IObject> object;
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"a.imodel", failing, 0.0 ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"a.imodel", failing, 0.0 ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_EQ( calls, 2 );
	// The name is not stored at this point, so the loader would really be needed.
	EXPECT_INTERNAL_ERROR( cache.GetOrLoad( object, u"a.imodel", nullptr, 0.0 ) );
	// A loader that needs its own model (directly or through others).
	const CModelDataCache::TLoader recursive = [&]( CModelDataCache& self, const Twk::CUnicodeString& name ) -> Twk::CPtr<const Twk::IObject> {
		Twk::CPtr<const Twk::IObject> inner;
		// Goes from x to Y and back to X in other letter case. The cache has to see that this name
		// is already being loaded, or the calls would nest without end.
		self.GetOrLoad( inner, name == Twk::CUnicodeString( u"x.imodel" ) ? u"Y.imodel" : u"X.IMODEL", recursive, 0.0 );
		return inner;
	};
	EXPECT_CHECK_ERROR( cache.GetOrLoad( object, u"x.imodel", recursive, 0.0 ), Twk::ERR_BAD_ARCHIVE );
	CCountingLoader loader;
	// The name that failed twice now loads normally, so neither fault left anything behind.
	EXPECT_EQ( AsModel( Get( cache, u"a.imodel", loader ) ).Data, "model a" );
	cache.ReleaseUnused();
}

TEST_F( ModelDataCacheTest, LoadersRunOnTheCachesHeapWithItsManagerRestoredAfter )
{
	// Both managers are declared before the cache, so they outlive it and the memory it took from
	// them.
	TestSupport::CCountingManager constructionManager;
	TestSupport::CCountingManager callerManager;
	std::unique_ptr<CTestCache> cache;
	{
		const Twk::CMemoryManagerSwitcher during( &constructionManager );
		cache = std::make_unique<CTestCache>( AddModels() );
	}
	Twk::IMemoryManager* seen = nullptr;
	const CModelDataCache::TLoader loader = [&]( CModelDataCache&, const Twk::CUnicodeString& ) -> Twk::CPtr<const Twk::IObject> {
		// Records which manager is current while the loader runs.
		seen = Twk::GetCurrentMemoryManager();
		return new CModel( "on the heap" );
	};
	{
		const Twk::CMemoryManagerSwitcher during( &callerManager );
		Twk::CPtr<const Twk::IObject> object;
		cache->GetOrLoad( object, u"a.imodel", loader, 0.0 );
		// The caller's manager must be back as soon as the call returns.
		EXPECT_EQ( Twk::GetCurrentMemoryManager(), &callerManager );
		// The locator is made with the cache's manager current.
		cache->GetLocator();
	}
	// Together these three rule out each manager known to the test, so the loader ran on a heap of
	// the cache's own.
	EXPECT_NE( seen, &callerManager );
	EXPECT_NE( seen, &constructionManager );
	EXPECT_NE( seen, Twk::GetDefaultMemoryManager() );
	// Neither the load nor making the locator may charge the caller.
	EXPECT_EQ( callerManager.allocations, 0 );
	EXPECT_GT( constructionManager.allocations, 0 );
	cache->ReleaseUnused();
	cache.reset();
}

TEST_F( ModelDataCacheTest, AFinishedThreadFreesItsObjects )
{
	CTestCache cache( AddModels() );
	CCountingLoader loader;
	std::thread( [&] {
		Get( cache, u"a.imodel", loader );
		Get( cache, u"b.imodel", loader );
		// Both results were dropped, yet the objects live, held by this thread's part of the
		// cache. Nobody calls ReleaseUnused: the end of the thread has to free them.
		EXPECT_EQ( CModel::Live, 2 );
	} ).join();
	EXPECT_EQ( CModel::Live, 0 );
}

TEST_F( ModelDataCacheTest, ObjectsOutliveTheirThreadAndTheCache )
{
	CCountingLoader loader;
	Twk::CPtr<const Twk::IObject> kept;
	TestSupport::CGate loaded;
	TestSupport::CGate cacheGone;
	std::thread worker;
	{
		CTestCache cache( AddModels() );
		// The thread has ended when the join returns, so from here the object lives only through
		// this pointer.
		std::thread( [&] { kept = Get( cache, u"a.imodel", loader ); } ).join();
		// A thread whose record outlives the cache.
		worker = std::thread( [&] {
			const auto object = Get( cache, u"b.imodel", loader );
			loaded.Open();
			cacheGone.Pass();
			EXPECT_EQ( AsModel( object ).Data, "model b" );
		} );
		// Waits until the worker has its model, since the cache is destroyed at the end of this
		// block and must not go while a request is running.
		loaded.Pass();
	}
	// Only now may the worker go on, so it reads its model and ends with the cache already gone.
	cacheGone.Open();
	worker.join();
	EXPECT_EQ( AsModel( kept ).Data, "model a" );
	// The worker's model was freed when it ended; the one left is kept.
	EXPECT_EQ( CModel::Live, 1 );
	kept.Release();
}

TEST_F( ModelDataCacheTest, RacingThreadsMakeTheLocatorOnce )
{
	std::atomic<int> inside{ 0 };
	CTestCache cache( [&]( CModelDataLocator& locator ) {
		// Raised for as long as the locator is being filled. The sleep stretches that time so that
		// the other threads ask in the middle of it.
		inside++;
		std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
		locator.AddPackage( Path( u"models" ), u"" );
		inside--;
	} );
	TestSupport::CGate start;
	// Sized before the threads start, so each writes its own element and no lock is needed.
	std::vector<Twk::CPtr<CModelDataLocator>> seen( 8 );
	std::vector<std::thread> threads;
	for( size_t i = 0; i < seen.size(); i++ ) {
		threads.emplace_back( [&, i] {
			start.Pass();
			seen[i] = cache.GetLocator();
			// A thread that has its locator must not find the filling still under way, which would
			// mean it got one half filled.
			EXPECT_EQ( inside, 0 );
			EXPECT_NE( cache.OpenFile( u"b.imodel" ), nullptr );
		} );
	}
	start.Open();
	for( std::thread& thread : threads ) {
		thread.join();
	}
	EXPECT_EQ( cache.InitCalls, 1 );
	for( const auto& locator : seen ) {
		EXPECT_EQ( locator, seen[0] );
	}
}

TEST_F( ModelDataCacheTest, AFailedInitLocatorIsTriedAgain )
{
	bool fail = true;
	CTestCache cache( [&]( CModelDataLocator& locator ) {
		// The package is added before the error, so the failed locator was already partly filled
		// and must not be the one used later.
		locator.AddPackage( Path( u"models" ), u"" );
		if( fail ) {
			Twk::GenerateBadArchive( u"first" );
		}
	} );
	EXPECT_CHECK_ERROR( cache.GetLocator(), Twk::ERR_BAD_ARCHIVE );
	// The initialiser holds this flag by reference, so the next attempt succeeds.
	fail = false;
	EXPECT_NE( cache.OpenFile( u"a.imodel" ), nullptr );
	EXPECT_EQ( cache.InitCalls, 2 );
	// OpenFile answers null for a missing name and does not raise.
	EXPECT_EQ( cache.OpenFile( u"missing" ), nullptr );
}

} // namespace
