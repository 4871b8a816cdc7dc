// The image-memory account and the collector: the default limit, the
// four-thirds threshold, per-thread consumer lists, largest-first release with
// its second chance, misuse refused, and the statistics object made by name.
#include "image/module/ImageMemory.h"
#include "image/module/ImageMemoryUsage.h"
#include "image/module/Module.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadingSupport.h"

#include "framework/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace GarbageCollector;

namespace {

constexpr int64_t MiB = int64_t{ 1 } << 20;

// A consumer that holds accounted bytes and gives back what its script says,
// one amount a request (nothing once the script is done); it logs each request.
class CScriptedConsumer : public IMemoryConsumer {
public:
	CScriptedConsumer( std::vector<std::string>& log, std::string name, int64_t held ) : log( log ), name( std::move( name ) ), held( held )
	{
		AddUsedMemory( held );
	}
	~CScriptedConsumer() override { ReleaseUsedMemory( held ); }

	int64_t ReleaseMemory( bool releaseAll ) override
	{
		log.push_back( name + ( releaseAll ? "!" : "" ) );
		if( throws ) {
			throw std::runtime_error( "consumer failed" );
		}
		int64_t amount = 0;
		if( !releases.empty() ) {
			amount = std::min( releases.front(), held );
			releases.pop_front();
		}
		held -= amount;
		ReleaseUsedMemory( amount );
		return amount;
	}
	int64_t GetMemorySize() const override { return held; }

	std::vector<std::string>& log;
	std::string name;
	int64_t held;
	std::deque<int64_t> releases;
	bool throws = false;
};

using CConsumerPtr = Twk::CPtr<CScriptedConsumer>;

// Each test starts with the default limit, no threshold and no consumer, and
// leaves them so.
class ImageMemoryTest : public testing::Test {
protected:
	void SetUp() override
	{
		SetMemoryLimit( DefaultMemoryLimit( Twk::PhysicalMemorySize() ) );
		ASSERT_TRUE( GetMemoryConsumers().empty() );
		usedAtStart = GetUsedMemory();
	}
	void TearDown() override
	{
		for( const CConsumerPtr& consumer : registered ) {
			UnregisterMemoryConsumer( consumer.Ptr() );
		}
		registered.clear();
		SetMemoryLimit( DefaultMemoryLimit( Twk::PhysicalMemorySize() ) );
	}

	CConsumerPtr AddConsumer( const std::string& name, int64_t held )
	{
		CConsumerPtr consumer( new CScriptedConsumer( log, name, held ) );
		RegisterMemoryConsumer( consumer.Ptr() );
		registered.push_back( consumer );
		return consumer;
	}

	std::vector<std::string> log;
	std::vector<CConsumerPtr> registered;
	int64_t usedAtStart = 0;
};

TEST( ImageMemoryLimitTest, DefaultLimitIsAnEighthOfPhysicalMemoryWithin64And256MiB )
{
	const struct {
		uint64_t physical;
		int64_t limit;
	} cases[] = {
		{ uint64_t{ 1 } << 30, 128 * MiB },
		{ uint64_t{ 256 } << 20, 64 * MiB },
		{ uint64_t{ 600 } << 20, 75 * MiB },
		{ uint64_t{ 4 } << 30, 256 * MiB },
		{ uint64_t{ 64 } << 30, 256 * MiB },
		{ 0, 64 * MiB },
	};
	for( const auto& row : cases ) {
		EXPECT_EQ( DefaultMemoryLimit( row.physical ), row.limit ) << row.physical;
	}
}

TEST_F( ImageMemoryTest, AccountKeepsUseAndPeakAndRefusesBadAmounts )
{
	AddUsedMemory( 1000 );
	AddUsedMemory( 500 );
	ReleaseUsedMemory( 1200 );
	EXPECT_EQ( GetUsedMemory() - usedAtStart, 300 );
	EXPECT_GE( GetPeakMemory(), usedAtStart + 1500 );

	EXPECT_INTERNAL_ERROR( AddUsedMemory( -1 ) );
	EXPECT_INTERNAL_ERROR( ReleaseUsedMemory( -1 ) );
	EXPECT_INTERNAL_ERROR( ReleaseUsedMemory( GetUsedMemory() + 1 ) );
	EXPECT_EQ( GetUsedMemory() - usedAtStart, 300 );

	ResetPeakMemory();
	EXPECT_EQ( GetPeakMemory(), GetUsedMemory() );
	ReleaseUsedMemory( 300 );
}

TEST_F( ImageMemoryTest, CollectionLeaving300MiBSetsThresholdTo400MiB )
{
	ASSERT_EQ( usedAtStart, 0 );
	SetMemoryLimit( 256 * MiB );
	CConsumerPtr big = AddConsumer( "big", 300 * MiB );
	CollectIfOverLimit();
	EXPECT_EQ( log, std::vector<std::string>{ "big" } );
	EXPECT_EQ( GetMemoryLimit(), 400 * MiB );

	// No further collection until the use passes four thirds of what was left.
	AddUsedMemory( 100 * MiB );
	CollectIfOverLimit();
	EXPECT_EQ( log.size(), 1u );
	AddUsedMemory( 1 );
	CollectIfOverLimit();
	EXPECT_EQ( log.size(), 2u );
	ReleaseUsedMemory( 100 * MiB + 1 );
}

TEST_F( ImageMemoryTest, LimitBelowTheUseCollectsAtOnceAndAboveItClearsTheThreshold )
{
	CConsumerPtr consumer = AddConsumer( "a", 10 * MiB );
	consumer->releases = { 4 * MiB };
	SetMemoryLimit( GetUsedMemory() - 1 );
	EXPECT_EQ( log, std::vector<std::string>{ "a" } );
	EXPECT_EQ( consumer->held, 6 * MiB );
	EXPECT_GT( GetMemoryLimit(), GetUsedMemory() );

	const int64_t limit = GetUsedMemory() + MiB;
	SetMemoryLimit( limit );
	EXPECT_EQ( log.size(), 1u );
	EXPECT_EQ( GetMemoryLimit(), limit );
}

TEST_F( ImageMemoryTest, CollectionAsksTheThreadsConsumersInRegistrationOrder )
{
	// More consumers than the list's first capacity; removing one keeps the order.
	for( int index = 0; index < 20; index++ ) {
		AddConsumer( std::to_string( index ), 1 );
	}
	UnregisterMemoryConsumer( registered[5].Ptr() );
	registered.erase( registered.begin() + 5 );
	CollectGarbage( false );
	std::vector<std::string> expected;
	for( int index = 0; index < 20; index++ ) {
		if( index != 5 ) {
			expected.push_back( std::to_string( index ) );
		}
	}
	EXPECT_EQ( log, expected );
}

TEST_F( ImageMemoryTest, OtherThreadsConsumersAreNeitherAskedNorUnregisteredFromHere )
{
	CConsumerPtr local = AddConsumer( "local", 100 );
	std::vector<std::string> otherLog;
	CConsumerPtr foreign( new CScriptedConsumer( otherLog, "foreign", 100 ) );
	TestSupport::CGate collected;
	TestSupport::CGate checked;
	std::thread other( [&] {
		RegisterMemoryConsumer( foreign.Ptr() );
		// This thread's collection sees its own consumer only.
		CollectGarbage( false );
		EXPECT_EQ( GetMemoryConsumers().size(), 1u );
		collected.Open();
		checked.Pass();
		UnregisterMemoryConsumer( foreign.Ptr() );
	} );
	collected.Pass();
	EXPECT_EQ( otherLog, std::vector<std::string>{ "foreign" } );

	CollectGarbage( true );
	EXPECT_EQ( log, std::vector<std::string>{ "local!" } );
	EXPECT_EQ( otherLog.size(), 1u );
	EXPECT_FALSE( IsRegisteredMemoryConsumer( foreign.Ptr() ) );
	EXPECT_INTERNAL_ERROR( UnregisterMemoryConsumer( foreign.Ptr() ) );
	EXPECT_INTERNAL_ERROR( RegisterMemoryConsumer( local.Ptr() ) );
	checked.Open();
	other.join();
}

TEST_F( ImageMemoryTest, AThreadWithoutConsumersOnlyMovesTheThreshold )
{
	ASSERT_EQ( usedAtStart, 0 );
	AddUsedMemory( 30 * MiB );
	SetMemoryLimit( MiB );
	EXPECT_EQ( GetMemoryLimit(), 40 * MiB );
	std::thread( [] {
		AddUsedMemory( 30 * MiB );
		CollectIfOverLimit();
	} ).join();
	EXPECT_EQ( GetMemoryLimit(), 80 * MiB );
	ReleaseUsedMemory( 60 * MiB );
}

TEST_F( ImageMemoryTest, AConsumerThatFailsEndsTheCollectionAndKeepsTheThreshold )
{
	SetMemoryLimit( 0 );
	AddConsumer( "first", 100 );
	AddConsumer( "failing", 100 )->throws = true;
	AddConsumer( "last", 100 );
	EXPECT_THROW( CollectGarbage( false ), std::runtime_error );
	EXPECT_EQ( log, ( std::vector<std::string>{ "first", "failing" } ) );
	EXPECT_EQ( GetMemoryLimit(), 0 );
}

TEST_F( ImageMemoryTest, FreeMemoryAsksTheLargestFirstAndTheFirstOfEqualOnes )
{
	AddConsumer( "a", 100 )->releases = { 100 };
	AddConsumer( "b", 300 )->releases = { 50, 250 };
	AddConsumer( "c", 100 )->releases = { 100 };
	AddConsumer( "d", 200 )->releases = { 200 };
	Twk::CArray<CMemoryConsumerRecord> records = GetMemoryConsumers();
	EXPECT_EQ( FreeMemory( records, 550 ), 600 );
	// b (300) gives 50 and stays largest (250), then d (200), then a before c.
	EXPECT_EQ( log, ( std::vector<std::string>{ "b", "b", "d", "a" } ) );
}

TEST_F( ImageMemoryTest, FreeMemoryGivesASecondChanceAndStopsAfterTwoFruitlessRequests )
{
	// The first request of "kept" gives nothing (recent lines are kept), the
	// second frees them; "stuck" never gives anything.
	AddConsumer( "kept", 500 )->releases = { 0, 500 };
	AddConsumer( "stuck", 400 );
	Twk::CArray<CMemoryConsumerRecord> records = GetMemoryConsumers();
	EXPECT_EQ( FreeMemory( records, 1000 ), 500 );
	// "kept" gets its second chance and gives; then each is asked twice in a
	// row for nothing and dropped.
	EXPECT_EQ( log, ( std::vector<std::string>{ "kept", "kept", "stuck", "stuck", "kept", "kept" } ) );
}

TEST_F( ImageMemoryTest, FreeMemoryDownToZeroCollectsEverythingAndATargetAboveTheUseDoesNothing )
{
	CConsumerPtr a = AddConsumer( "a", 40 * MiB );
	CConsumerPtr b = AddConsumer( "b", 20 * MiB );
	a->releases = { 40 * MiB };
	FreeMemoryDownTo( GetUsedMemory() );
	FreeMemoryDownTo( GetUsedMemory() + MiB );
	EXPECT_TRUE( log.empty() );

	FreeMemoryDownTo( 0 );
	EXPECT_EQ( log, ( std::vector<std::string>{ "a!", "b!" } ) );
	EXPECT_EQ( a->held, 0 );
	EXPECT_EQ( GetMemoryLimit(), std::max( DefaultMemoryLimit( Twk::PhysicalMemorySize() ), GetUsedMemory() * 4 / 3 ) );

	// A target between: the largest first, the threshold untouched.
	log.clear();
	b->releases = { 5 * MiB, 5 * MiB };
	const int64_t limitBefore = GetMemoryLimit();
	FreeMemoryDownTo( GetUsedMemory() - 8 * MiB );
	EXPECT_EQ( log, ( std::vector<std::string>{ "b", "b" } ) );
	EXPECT_EQ( b->held, 10 * MiB );
	EXPECT_EQ( GetMemoryLimit(), limitBefore );
}

// A registration is withdrawn only on its thread, but its destruction leaves
// the list it joined on any thread, also after that list's thread has ended.
TEST_F( ImageMemoryTest, DestroyedRegistrationLeavesItsListFromAnyThread )
{
	std::vector<std::string> traced;
	Twk::SetTraceSink( [&traced]( const std::string& text ) { traced.push_back( text ); } );
	std::vector<std::string> otherLog;
	CConsumerPtr consumer( new CScriptedConsumer( otherLog, "x", 0 ) );
	auto registration = std::make_unique<CConsumerRegistration>( consumer.Ptr() );
	std::thread( [&registration] { registration->Register(); } ).join();
	EXPECT_TRUE( registration->IsRegistered() );
	EXPECT_FALSE( IsRegisteredMemoryConsumer( consumer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( registration->Unregister() );
	EXPECT_TRUE( registration->IsRegistered() );
	registration.reset();
	Twk::SetTraceSink( {} );
	EXPECT_TRUE( traced.empty() );
}

// A consumer that joins its maker's list, as the images do.
class CSelfRegisteredConsumer : public CScriptedConsumer {
public:
	CSelfRegisteredConsumer( std::vector<std::string>& log, std::string name, int64_t held ) :
		CScriptedConsumer( log, std::move( name ), held ),
		registration( this )
	{
		registration.Register();
	}

private:
	CConsumerRegistration registration;
};

// Made on a thread that lives on, released here: the consumer leaves the
// maker's list, whose next collection asks nobody.
TEST_F( ImageMemoryTest, AConsumerReleasedOnAnotherThreadLeavesTheListOfItsLivingMaker )
{
	std::vector<std::string> makerLog;
	CConsumerPtr made;
	TestSupport::CGate madeGate;
	TestSupport::CGate releasedGate;
	size_t consumersAfterRelease = 99;
	std::thread maker( [&] {
		made = new CSelfRegisteredConsumer( makerLog, "made", 100 );
		madeGate.Open();
		releasedGate.Pass();
		consumersAfterRelease = GetMemoryConsumers().size();
		CollectGarbage( true );
	} );
	madeGate.Pass();
	EXPECT_FALSE( IsRegisteredMemoryConsumer( made.Ptr() ) );
	made.Release();
	releasedGate.Open();
	maker.join();
	EXPECT_EQ( consumersAfterRelease, 0u );
	EXPECT_TRUE( makerLog.empty() );
}

// The maker collects over and over while another thread releases what it made:
// a consumer is either asked while a reference holds it or skipped once its
// last reference is gone, never asked after.
TEST_F( ImageMemoryTest, CollectionsRaceWithReleasesOnAnotherThread )
{
	constexpr int count = 1000;
	std::vector<std::string> makerLog;
	std::vector<CConsumerPtr> made;
	TestSupport::CGate madeGate;
	std::atomic<bool> released{ false };
	std::thread maker( [&] {
		for( int i = 0; i < count; i++ ) {
			made.push_back( CConsumerPtr( new CSelfRegisteredConsumer( makerLog, "m", 1 ) ) );
		}
		madeGate.Open();
		while( !released ) {
			CollectGarbage( false );
		}
		CollectGarbage( false );
		EXPECT_TRUE( GetMemoryConsumers().empty() );
	} );
	madeGate.Pass();
	while( !made.empty() ) {
		made.pop_back();
	}
	released = true;
	maker.join();
	EXPECT_EQ( GetUsedMemory(), usedAtStart );
}

TEST_F( ImageMemoryTest, StatisticsObjectReportsPeakAndTheEngineFigures )
{
	auto usage = Image::CreateObject<Image::IImageMemoryUsage>( u"Image.ImageMemoryUsage" );
	EXPECT_NE( usage, Image::CreateObject<Image::IImageMemoryUsage>( u"Image.ImageMemoryUsage" ) );
	AddUsedMemory( 5000 );
	ReleaseUsedMemory( 5000 );
	EXPECT_GE( usage->GetPeakMemory(), usedAtStart + 5000 );
	usage->ResetPeakMemory();
	EXPECT_EQ( usage->GetPeakMemory(), GetUsedMemory() );
	// The stand-in engine runs no network.
	EXPECT_EQ( usage->GetCnnEngineMemoryFigure(), 0 );
	EXPECT_EQ( usage->GetCnnEngineSecondMemoryFigure(), 0 );
}

} // namespace
