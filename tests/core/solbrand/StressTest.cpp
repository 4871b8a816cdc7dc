#include "core/solbrand/ThreadPool.h"

#include "tests/core/solbrand/SolbrandTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

using namespace Solbrand;

namespace {

// A target that counts its runs in one slot of a shared array.
class CCountingTarget : public ITaskTarget {
public:
	explicit CCountingTarget( std::atomic<uint8_t>* slot ) : slot( slot ) {}
	bool Run( ITaskHandle* ) override
	{
		slot->fetch_add( 1, std::memory_order_relaxed );
		return true;
	}
	bool Cancel( ITaskHandle* ) override { return false; }

private:
	std::atomic<uint8_t>* slot;
};

} // namespace

// Eight threads submit 100,000 short tasks each to a pool that spawns and
// retires threads under the load; every task runs exactly once.
TEST( ThreadPoolStressTest, EveryTaskOfEightSubmittersRunsExactlyOnce )
{
	constexpr int Submitters = 8;
	constexpr int TasksEach = 100000;
	// Handles still awaited per submitter; older ones are waited for first.
	constexpr size_t Window = 4096;
	CThreadPoolParams params;
	params.MinThreadCount = 2;
	params.MaxThreadCount = 8;
	params.QueueLengthThreshold = 64;
	params.SpawnDelay = 0;
	params.IdleTimeout = 20;
	Twk::CPtr<CThreadPoolImpl> pool( new CThreadPoolImpl( params, nullptr ) );
	pool->Start();

	auto counts = std::make_unique<std::atomic<uint8_t>[]>( static_cast<size_t>( Submitters ) * TasksEach );
	std::vector<std::thread> submitters;
	std::atomic<int> failures{ 0 };
	for( int s = 0; s < Submitters; s++ ) {
		submitters.emplace_back( [&, s] {
			std::deque<Twk::CPtr<ITaskHandle>> pending;
			for( int i = 0; i < TasksEach; i++ ) {
				Twk::CPtr<ITaskTarget> target( new CCountingTarget( &counts[static_cast<size_t>( s ) * TasksEach + i] ) );
				Twk::CPtr<ITaskHandle> handle = pool->AddTask( target.Ptr() );
				if( handle == nullptr ) {
					failures++;
					return;
				}
				pending.push_back( std::move( handle ) );
				if( pending.size() > Window ) {
					pending.front()->Wait();
					pending.pop_front();
				}
			}
			for( auto& handle : pending ) {
				handle->Wait();
				if( handle->GetState() != TS_Idle ) {
					failures++;
				}
			}
		} );
	}
	for( auto& t : submitters ) {
		t.join();
	}
	pool->Stop();
	EXPECT_TRUE( pool->WaitStopped() );
	EXPECT_EQ( failures.load(), 0 );
	int wrong = 0;
	for( size_t i = 0; i < static_cast<size_t>( Submitters ) * TasksEach; i++ ) {
		if( counts[i].load() != 1 ) {
			wrong++;
		}
	}
	EXPECT_EQ( wrong, 0 );
	EXPECT_LE( pool->ThreadCount(), params.MaxThreadCount );
}
