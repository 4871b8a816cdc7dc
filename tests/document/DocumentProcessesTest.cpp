// Processes on one document folder: eight writers, each by its own spelling of
// the folder path, serialised by the folder lock; and writers killed at each
// fault point and at random times, after which every entry reads whole.
#include "tests/document/DocumentFixture.h"

#include "image/metadata/PropertySet.h"
#include "image/module/StaticTables.h"

#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include "tests/support/SectionLogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace DocumentFixtures;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
namespace FS = Twk::FileSystem;

const CSize Page( 40, 30 );

using TestSupport::MonotonicNanoseconds;

CUnicodeString ObjectName( int process, int k )
{
	return CUnicodeString::FromUtf8( "p" + std::to_string( process ) + "-" + std::to_string( k ) );
}

TEST( DocumentProcessesTest, EightProcessesOnEightSpellingsTakeTurns )
{
	constexpr int Processes = 8;
	constexpr int Operations = 1000;
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString folder = base / u"doc";
	FS::CreateDirectory( base / u"sub" );
	// The target doc is relative and resolved from the link's own folder, so it leads to the
	// folder under test.
	ASSERT_EQ( ::symlink( "doc", ( base / u"link" ).ToUtf8().c_str() ), 0 );
	CPtr<CTestDocument>( new CTestDocument )->Create( folder, Page );
	// The last spelling is relative to the working folder, which is why each child first changes
	// to base. A lock tied to the text of the path would not keep these processes apart.
	const CUnicodeString spellings[Processes] = { folder, folder + u"/", folder + u"/.", base.Path() + u"//doc//", base / u"sub/../doc",
		base / u"link", base / u"link/./", u"./doc" };

	std::vector<pid_t> children;
	for( int p = 0; p < Processes; p++ ) {
		children.push_back( TestSupport::StartChildProcess( [&, p] {
			if( ::chdir( base.Path().ToUtf8().c_str() ) != 0 ) {
				return 2;
			}
			std::ofstream log( ( base / CUnicodeString::FromUtf8( "log" + std::to_string( p ) ) ).ToUtf8(), std::ios::binary );
			CPtr<CTestDocument> document( new CTestDocument );
			if( !document->Open( spellings[p] ) ) {
				return 3;
			}
			for( int k = 0; k < Operations; k++ ) {
				const Image::CDocumentFolderLock lock( document->FolderMutex() );
				// Both times are read while the lock is held, so the sections of two processes can
				// overlap only if the lock let both in.
				const int64_t entered = MonotonicNanoseconds();
				document->SetAuxObject( ObjectName( p, k ), new CTestAuxiliaryData( Page, p * Operations + k ) );
				// Each step removes the object made two steps before: at k = 999 object 997 goes,
				// which leaves 998 and 999.
				if( k >= 2 ) {
					document->SetAuxObject( ObjectName( p, k - 2 ), nullptr );
				}
				const int64_t left = MonotonicNanoseconds();
				TestSupport::LogSection( log, entered, left );
			}
			document.Release();
			return log.good() ? 0 : 4;
		} ) );
	}
	for( const pid_t child : children ) {
		const int status = TestSupport::WaitChildProcess( child );
		// Exit code 2 means a failed change of folder, 3 a failed open and 4 a failed log; the
		// printed status is the raw one.
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
	}

	// No two critical sections overlap.
	std::vector<std::string> logs;
	for( int p = 0; p < Processes; p++ ) {
		logs.push_back( ( base / CUnicodeString::FromUtf8( "log" + std::to_string( p ) ) ).ToUtf8() );
	}
	const std::vector<std::pair<int64_t, int64_t>> sections = TestSupport::ReadSortedSections( logs );
	ASSERT_EQ( sections.size(), static_cast<size_t>( Processes * Operations ) );
	// The sections are sorted, so comparing neighbours is enough. This rests on a clock that the
	// processes share.
	for( size_t i = 1; i < sections.size(); i++ ) {
		ASSERT_GE( sections[i].first, sections[i - 1].second ) << i;
	}

	// Exactly each process's last two objects, each readable, and no other file.
	CPtr<CTestDocument> reader( new CTestDocument );
	ASSERT_TRUE( reader->Open( folder ) );
	std::set<std::string> expectedNames = { "parameters.vxdat" };
	Image::CAuxiliaryFileMap expected;
	for( int p = 0; p < Processes; p++ ) {
		// Eight processes with two objects each leave 16 files, and parameters.vxdat makes 17; a
		// leftover file would break the equality of the sets.
		for( const int k : { Operations - 2, Operations - 1 } ) {
			expected[ObjectName( p, k )] = ObjectName( p, k ) + u".aux";
			expectedNames.insert( ( ObjectName( p, k ) + u".aux" ).ToUtf8() );
			EXPECT_EQ( Twk::CheckedCast<CTestAuxiliaryData>( reader->GetAuxObject( ObjectName( p, k ) ) )->Payload, p * Operations + k );
		}
	}
	EXPECT_EQ( reader->Params().AuxiliaryFiles, expected );
	const std::vector<std::string> names = FolderNames( folder );
	EXPECT_EQ( std::set<std::string>( names.begin(), names.end() ), expectedNames );
}

// The state a killed writer starts from, and what it changes: the threshold
// 10 -> 20, the property "p" 1 -> 2, object "a" 1 -> 2, "b" added as 3, "c"
// (1) removed.
void MakeStartingState( const CUnicodeString& folder )
{
	CPtr<CTestDocument> document( new CTestDocument );
	document->Create( folder, Page );
	document->Params().BinarizationThreshold = 10;
	document->Properties()->SetValue( u"p", new CTestAuxiliaryData( Page, 1 ) );
	document->StoreProperties( true );
	document->SetAuxObject( u"a", new CTestAuxiliaryData( Page, 1 ) );
	document->SetAuxObject( u"c", new CTestAuxiliaryData( Page, 1 ) );
}

// Round 1 gives threshold 11, p and a 2, and b 3, as b runs one ahead. The lock spans all the
// steps, so writers that take it cannot come between them, but a kill can, and the entries may
// then come from different rounds.
void RunWorkload( CTestDocument& document, int round )
{
	const Image::CDocumentFolderLock lock( document.FolderMutex() );
	document.Params().BinarizationThreshold = 10 + round;
	document.SaveChangedEntries();
	document.LoadProperties();
	document.Properties()->SetValue( u"p", new CTestAuxiliaryData( Page, 1 + round ) );
	document.StoreProperties( true );
	document.SetAuxObject( u"a", new CTestAuxiliaryData( Page, 1 + round ) );
	document.SetAuxObject( u"b", new CTestAuxiliaryData( Page, 2 + round ) );
	// Later rounds get here with c already gone, so removing an absent object has to work too.
	document.SetAuxObject( u"c", nullptr );
}

int Payload( const Twk::IObject* object )
{
	const auto* data = dynamic_cast<const CTestAuxiliaryData*>( object );
	// The cast gives null for a null pointer and for another class; -1 lies outside the accepted
	// ranges, so both fail the caller's check.
	return data != nullptr ? data->Payload : -1;
}

// Every entry of the folder reads whole; values are the old or the new ones
// (within the rounds); every record's file exists; temporary files are left
// over at most and count for nothing.
void CheckFolderReadsWhole( const CUnicodeString& folder, int lastRound )
{
	CPtr<CTestDocument> reader( new CTestDocument );
	ASSERT_TRUE( reader->Open( folder ) );
	const int threshold = reader->Params().BinarizationThreshold;
	// The kill may fall before or after the entry was replaced, so a range is accepted: 10 to 11
	// for lastRound 1, 10 to 109 for 99.
	EXPECT_TRUE( threshold >= 10 && threshold <= 10 + lastRound ) << threshold;
	reader->LoadProperties();
	const int property = Payload( reader->Properties()->GetValue( u"p" ) );
	EXPECT_TRUE( property >= 1 && property <= 1 + lastRound ) << property;
	const Image::CAuxiliaryFileMap records = reader->Params().AuxiliaryFiles;
	for( const auto& [name, fileName] : records ) {
		SCOPED_TRACE( name.ToUtf8() );
		EXPECT_TRUE( FS::FileExists( FS::Merge( folder, fileName ) ) );
		const int payload = Payload( reader->GetAuxObject( name ).Ptr() );
		if( name == u"a" || name == u"c" ) {
			EXPECT_TRUE( payload >= 1 && payload <= 1 + lastRound ) << payload;
		} else {
			EXPECT_EQ( name, CUnicodeString( u"b" ) );
			EXPECT_TRUE( payload >= 2 && payload <= 2 + lastRound ) << payload;
		}
	}
	for( const std::string& name : FolderNames( folder ) ) {
		const CUnicodeString unicodeName = CUnicodeString::FromUtf8( name );
		EXPECT_TRUE( name.ends_with( ".vxdat" ) || name.ends_with( ".aux" ) || Image::CImageDocumentImpl::IsTemporaryFileName( unicodeName ) ) << name;
	}
	// The folder takes further writes.
	RunWorkload( *reader, 1 );
}

TEST( DocumentProcessesTest, AWriterKilledAtAnyFaultPointLeavesWholeEntries )
{
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString folder = base / u"doc";

	// The points the workload passes.
	MakeStartingState( folder );
	// Recording starts after the starting state is made, so that its writes add no points.
	Twk::Testing::RecordFaultPoints();
	{
		CPtr<CTestDocument> dry( new CTestDocument );
		ASSERT_TRUE( dry->Open( folder ) );
		RunWorkload( *dry, 1 );
	}
	const std::vector<std::string> points = Twk::Testing::RecordedFaultPoints();
	Twk::Testing::DisarmFaultPoints();
	EXPECT_EQ( std::set<std::string>( points.begin(), points.end() ),
		( std::set<std::string>{ "DocumentFiles.Created", "DocumentFiles.Synced", "DocumentFiles.BeforeRename", "DocumentFiles.AfterRename",
			"AuxiliaryObjects.FileWritten", "AuxiliaryObjects.RecordReplaced", "AuxiliaryObjects.RecordRemoved" } ) );

	int kills = 0;
	for( const std::string& point : points ) {
		// Kills a child at the first pass of the point, then at the second, and so on, until one
		// gets through the workload and exits with 0. The starting state is made again for each
		// child, so that the hits are counted alike.
		for( int hit = 1;; hit++ ) {
			SCOPED_TRACE( point + " #" + std::to_string( hit ) );
			Image::CImageDocumentImpl::PrepareFolder( folder );
			MakeStartingState( folder );
			const int status = TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] {
				CPtr<CTestDocument> document( new CTestDocument );
				if( !document->Open( folder ) ) {
					return 3;
				}
				// Armed after Open, so passes of the point while opening do not count as hits.
				Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill, hit );
				RunWorkload( *document, 1 );
				return 0;
			} ) );
			if( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) {
				break;  // the point is passed fewer times
			}
			ASSERT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
			kills++;
			CheckFolderReadsWhole( folder, 1 );
		}
	}
	// If arming had no effect, the first child for each point would exit with 0 and the loop would
	// end without a kill; the lower bound catches that.
	EXPECT_GE( kills, 20 );
}

TEST( DocumentProcessesTest, AWriterKilledAtRandomTimesLeavesWholeEntries )
{
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString folder = base / u"doc";
	MakeStartingState( folder );
	// The fixed seed repeats the waits, though where a kill lands still depends on scheduling.
	std::mt19937 random( 53 );
	constexpr int Rounds = 1000000;
	// The starting state is made once, so each child works on what the kills before it left.
	for( int kill = 0; kill < 40; kill++ ) {
		SCOPED_TRACE( kill );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			CPtr<CTestDocument> document( new CTestDocument );
			if( !document->Open( folder ) ) {
				return 3;
			}
			// A million rounds are there to outlast the wait of at most 20 ms. The remainder keeps
			// the round within 0 to 99, which is why the check allows 99.
			for( int round = 1; round < Rounds; round++ ) {
				RunWorkload( *document, round % 100 );
			}
			return 0;
		} );
		::usleep( std::uniform_int_distribution<useconds_t>( 0, 20000 )( random ) );
		::kill( child, SIGKILL );
		// The signal is only sent by kill; the wait makes sure the child is gone before the folder
		// is read.
		TestSupport::WaitChildProcess( child );
		CheckFolderReadsWhole( folder, 99 );
	}
}

} // namespace
