// The one-time initialisation of the signal-processing kit and the holder of
// the host's processing-interrupt callback.
#include "image/module/Module.h"
#include "image/module/ProcessingServices.h"
#include "platform/ipp/IppCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Drives the one-time initialiser and the interrupt holder from several threads and checks what
// their callers share. The first fixture scripts the kit's answer and delay, then counts real
// initialisation calls as differences, because the counter runs on across tests. The second keeps
// one reference to the process-wide interrupt object, installs plain functions as callbacks and
// asks whether to continue. Both fixtures restore the shared state after each test, since the next
// one sees the same kit and the same interrupt.
class IppInitTest : public testing::Test {
protected:
	void TearDown() override { Ipp::Testing::SetInitBehaviour( ippStsNoErr, 0 ); }

	// Calls Initialize of one object from many threads released at once.
	static std::vector<int> InitializeFromRacingThreads( Image::IIppInit* init )
	{
		// The latch counts the same number as the threads, so none calls Initialize before all
		// have started; a larger latch count would block them forever.
		constexpr int threadCount = 8;
		std::vector<int> statuses( threadCount );
		std::latch start( threadCount );
		std::vector<std::thread> threads;
		for( int i = 0; i < threadCount; i++ ) {
			threads.emplace_back( [&, i] {
				start.arrive_and_wait();
				// Elements are distinct per thread and are read only after the joins.
				statuses[i] = init->Initialize();
			} );
		}
		for( auto& thread : threads ) {
			thread.join();
		}
		return statuses;
	}
};

TEST_F( IppInitTest, RacingCallersRunTheKitsInitialisationOnceAndShareItsStatus )
{
	// A slow initialisation that answers a warning: any second run would overlap.
	Ipp::Testing::SetInitBehaviour( ippStsNonIntelCpu, 50 );
	// A fresh object rather than the registered one, whose initialisation may already have run.
	const Twk::CPtr<Image::IIppInit> init( new Image::CIppInit );
	const int callsBefore = Ipp::Testing::InitCallCount();
	for( const int status : InitializeFromRacingThreads( init.Ptr() ) ) {
		EXPECT_EQ( status, ippStsNonIntelCpu );
	}
	EXPECT_EQ( Ipp::Testing::InitCallCount() - callsBefore, 1 );
}

TEST_F( IppInitTest, FailedInitialisationIsReportedToEveryLaterCaller )
{
	constexpr IppStatus failure = -9;
	Ipp::Testing::SetInitBehaviour( failure, 0 );
	const Twk::CPtr<Image::IIppInit> init( new Image::CIppInit );
	const int callsBefore = Ipp::Testing::InitCallCount();
	EXPECT_EQ( init->Initialize(), failure );
	// The kit would now succeed, yet the second call must still give -9: the first status is kept
	// and a failure is not retried.
	Ipp::Testing::SetInitBehaviour( ippStsNoErr, 0 );
	EXPECT_EQ( init->Initialize(), failure );
	EXPECT_EQ( Ipp::Testing::InitCallCount() - callsBefore, 1 );
}

TEST_F( IppInitTest, RegisteredNameIsOneProcessWideInitialiser )
{
	auto first = Image::CreateObject<Image::IIppInit>( u"Image.IppInit" );
	auto second = Image::CreateObject<Image::IIppInit>( u"Image.IppInit" );
	EXPECT_EQ( first.Ptr(), second.Ptr() );
	const int callsBefore = Ipp::Testing::InitCallCount();
	const int status = first->Initialize();
	EXPECT_EQ( second->Initialize(), status );
	// At most one rather than exactly one, because this shared initialiser may have been run
	// earlier in the process, and then the difference is 0.
	EXPECT_LE( Ipp::Testing::InitCallCount() - callsBefore, 1 );
}

class InterruptTest : public testing::Test {
protected:
	void SetUp() override { interrupt = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" ); }
	// The object outlives the test, so a callback left in place would answer for the next one;
	// null means continue.
	void TearDown() override { interrupt->SetCallback( nullptr ); }
	// Drops the static reference at the end of the suite instead of leaving it to static
	// destruction at process exit.
	static void TearDownTestSuite() { interrupt.Release(); }

public:
	// Public and static so that free callback functions and lambdas without captures can reach it.
	static Twk::CPtr<Image::IImageProcessingInterrupt> interrupt;
};

Twk::CPtr<Image::IImageProcessingInterrupt> InterruptTest::interrupt;

bool AnswerFalse()
{
	return false;
}

TEST_F( InterruptTest, CallbackIsSharedThroughEveryReference )
{
	auto other = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" );
	EXPECT_EQ( other.Ptr(), interrupt.Ptr() );
	EXPECT_TRUE( other->ShouldContinue() );
	interrupt->SetCallback( &AnswerFalse );
	EXPECT_FALSE( other->ShouldContinue() );
	interrupt->SetCallback( nullptr );
	EXPECT_TRUE( other->ShouldContinue() );
}

int reentryDepth = 0;

bool AskAgainOnce()
{
	// The callback asks the interrupt again on its own thread, and on the
	// inner call replaces itself: neither may wait for the lock it holds.
	reentryDepth++;
	// The outer call sees depth 1 and asks again; the inner one sees depth 2, installs AnswerFalse
	// and answers false. The outer call still returns its own true, so one question from the test
	// gives depth 2.
	if( reentryDepth == 1 ) {
		const bool inner = InterruptTest::interrupt->ShouldContinue();
		EXPECT_FALSE( inner );
		return true;
	}
	InterruptTest::interrupt->SetCallback( &AnswerFalse );
	return false;
}

TEST_F( InterruptTest, CallbackMayReEnterOnItsThread )
{
	reentryDepth = 0;
	interrupt->SetCallback( &AskAgainOnce );
	EXPECT_TRUE( interrupt->ShouldContinue() );
	EXPECT_EQ( reentryDepth, 2 );
	EXPECT_FALSE( interrupt->ShouldContinue() ); // now AnswerFalse
}

bool Raise()
{
	throw std::runtime_error( "stop" );
}

TEST_F( InterruptTest, RaisingCallbackPassesItsErrorAndLeavesTheLock )
{
	interrupt->SetCallback( &Raise );
	EXPECT_THROW( interrupt->ShouldContinue(), std::runtime_error );
	// Another thread can take the lock again.
	auto other = std::async( std::launch::async, [] { interrupt->SetCallback( nullptr ); } );
	// A different thread is needed because the holder lets its own thread re-enter, which would
	// hide a lock left held. The time limit turns such a lock into a failed check.
	ASSERT_EQ( other.wait_for( std::chrono::seconds( 10 ) ), std::future_status::ready );
	EXPECT_TRUE( interrupt->ShouldContinue() );
}

std::atomic<int> callbacksRunning{ 0 };
std::atomic<bool> overlapSeen{ false };

bool CheckNotOverlapping()
{
	// fetch_add returns the value before the addition, so anything but 0 means another call is
	// still inside.
	if( callbacksRunning.fetch_add( 1 ) != 0 ) {
		overlapSeen = true;
	}
	// Widens the window in which an overlap could be seen.
	std::this_thread::sleep_for( std::chrono::microseconds( 50 ) );
	callbacksRunning.fetch_sub( 1 );
	return true;
}

TEST_F( InterruptTest, CallbackNeverRunsConcurrentlyWithItself )
{
	interrupt->SetCallback( &CheckNotOverlapping );
	std::vector<std::thread> threads;
	for( int i = 0; i < 4; i++ ) {
		threads.emplace_back( [] {
			// Four threads make 400 calls in all; an exclusive callback never finds the counter
			// above 0 on entry.
			for( int call = 0; call < 100; call++ ) {
				interrupt->ShouldContinue();
			}
		} );
	}
	for( auto& thread : threads ) {
		thread.join();
	}
	EXPECT_FALSE( overlapSeen.load() );
}

} // namespace
