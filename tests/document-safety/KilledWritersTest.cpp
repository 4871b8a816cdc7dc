// Writers of one document folder killed at every fault point they pass, failed
// there, and killed at random times: the folder holds the version last
// completed or the one in progress, whole, never an older one, a mix of two,
// a lost object or no document.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"

#include "framework/FaultPoints.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <sys/mman.h>

namespace {

using namespace SafetyFixtures;
namespace FS = Twk::FileSystem;

void Report( const std::string& title, const COutcomeCounts* counts )
{
	COutcomeCounts total;
	for( int writer = 0; writer < WriterCount; writer++ ) {
		std::cout << title << ", " << WriterName( writer ) << ": " << counts[writer].Text() << "\n";
		for( int outcome = 0; outcome < OutcomeCount; outcome++ ) {
			total.Counts[outcome] += counts[writer].Counts[outcome];
		}
	}
	std::cout << title << ", all: " << total.Text() << std::endl;
}

// The points the writer passes from the version's template.
std::vector<std::string> PassedPoints( const CVersionFolders& folders, int version )
{
	folders.Restore( version );
	Twk::Testing::RecordFaultPoints();
	RunWriter( folders.Document, folders.Work, version );
	std::vector<std::string> points = Twk::Testing::RecordedFaultPoints();
	Twk::Testing::DisarmFaultPoints();
	return points;
}

// Runs each of the five writers from its version's template with each point
// it passes armed at each of its passages in turn, until one run completes.
void SweepFaultPoints( const CVersionFolders& folders,
	const std::function<bool( int version, const std::string& point, int hit )>& runCompletes )
{
	folders.MakeTemplates( FirstSweptVersion + WriterCount - 1 );
	for( int version = FirstSweptVersion; version < FirstSweptVersion + WriterCount; version++ ) {
		PrepareWriter( folders.Work, version );
		for( const std::string& point : PassedPoints( folders, version ) ) {
			for( int hit = 1;; hit++ ) {
				SCOPED_TRACE( std::string( WriterName( version % WriterCount ) ) + ": " + point + " #" + std::to_string( hit ) );
				folders.Restore( version );
				if( runCompletes( version, point, hit ) ) {
					EXPECT_EQ( OutcomeName( ClassifyFolder( folders.Document, version ) ), std::string( "new" ) );
					break;
				}
			}
		}
	}
}

TEST( KilledWritersTest, AWriterKilledAtEveryFaultPointLeavesTheOldOrTheNewVersion )
{
	const CVersionFolders folders;
	COutcomeCounts counts[WriterCount];
	SweepFaultPoints( folders, [&]( int version, const std::string& point, int hit ) {
		const int status = TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] {
			Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill, hit );
			RunWriter( folders.Document, folders.Work, version );
			return 0;
		} ) );
		if( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) {
			return true;
		}
		EXPECT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
		const TOutcome outcome = ClassifyFolder( folders.Document, version );
		counts[version % WriterCount].Add( outcome );
		EXPECT_TRUE( outcome == O_Old || outcome == O_New ) << OutcomeName( outcome );
		return false;
	} );
	Report( "fault-point kills", counts );
	for( const COutcomeCounts& count : counts ) {
		EXPECT_GT( count.Total(), 0 );
	}
}

TEST( KilledWritersTest, AWriterFailingAtEveryFaultPointLeavesTheOldVersionOrCompletes )
{
	const CVersionFolders folders;
	SweepFaultPoints( folders, [&]( int version, const std::string& point, int hit ) {
		Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Fail, hit );
		bool raised = false;
		try {
			RunWriter( folders.Document, folders.Work, version );
		} catch( const Twk::CFileException& ) {
			raised = true;
		}
		Twk::Testing::DisarmFaultPoints();
		if( raised ) {
			// A failure past the exchange of folders finds the new version in place.
			const TOutcome outcome = ClassifyFolder( folders.Document, version );
			EXPECT_TRUE( outcome == O_Old || outcome == O_New ) << OutcomeName( outcome );
		}
		return !raised;
	} );
}

int RandomKillCount()
{
	const char* count = std::getenv( "IMAGE_RANDOM_KILLS" );
	return count != nullptr && std::atoi( count ) > 0 ? std::atoi( count ) : 100;
}

TEST( KilledWritersTest, AWriterKilledAtRandomTimesLeavesTheLastCompletedVersionOrTheNext )
{
	const CVersionFolders folders;
	folders.MakeTemplates( 0 );
	// The span of the kills: twice the time of one round of the five writers.
	folders.Restore( 0 );
	const auto start = std::chrono::steady_clock::now();
	for( int version = 0; version < WriterCount; version++ ) {
		WriteNextVersion( folders.Document, folders.Work, version );
	}
	const auto round = std::chrono::duration_cast<std::chrono::microseconds>( std::chrono::steady_clock::now() - start );

	auto* completed =
		static_cast<std::atomic<int>*>( ::mmap( nullptr, sizeof( std::atomic<int> ), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0 ) );
	ASSERT_NE( completed, MAP_FAILED );
	std::mt19937 random( 97 );
	COutcomeCounts counts[WriterCount];
	const int kills = RandomKillCount();
	for( int kill = 0; kill < kills; kill++ ) {
		SCOPED_TRACE( kill );
		folders.Restore( 0 );
		completed->store( 0 );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			for( int version = 0;; version++ ) {
				WriteNextVersion( folders.Document, folders.Work, version );
				completed->store( version + 1 );
			}
			return 0;
		} );
		::usleep( std::uniform_int_distribution<useconds_t>( 0, static_cast<useconds_t>( 2 * round.count() ) )( random ) );
		::kill( child, SIGKILL );
		TestSupport::WaitChildProcess( child );
		const int last = completed->load();
		const TOutcome outcome = ClassifyFolder( folders.Document, last );
		counts[last % WriterCount].Add( outcome );
		EXPECT_TRUE( outcome == O_Old || outcome == O_New ) << WriterName( last % WriterCount ) << ": " << OutcomeName( outcome );
	}
	::munmap( completed, sizeof( std::atomic<int> ) );
	Report( "random kills", counts );
}

} // namespace
