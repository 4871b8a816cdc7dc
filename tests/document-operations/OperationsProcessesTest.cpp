// Processes on shared document folders: mixed operations of eight processes
// on one folder, copies in opposite directions, and copies and commits
// killed at each fault point and at random times.
#include "tests/document-creation/CreationFixture.h"

#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/StaticTables.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/FaultPoints.h"
#include "framework/FileSystem.h"
#include "tests/support/ProcessSupport.h"

#include "tests/support/SectionLogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::CTestAuxiliaryData;
using DocumentFixtures::FolderNames;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using Twk::CUnicodeString;
namespace FS = Twk::FileSystem;

const Twk::CSize Page( 40, 30 );

using TestSupport::MonotonicNanoseconds;

// The dash keeps the two numbers apart: process 1 with k 12 gives "a1-12", while process 11 with k
// 2 gives "a11-2".
CUnicodeString Name( const char* kind, int process, int k )
{
	return CUnicodeString::FromUtf8( std::string( kind ) + std::to_string( process ) + "-" + std::to_string( k ) );
}

Twk::CSize SizeOf( const IImage& image )
{
	return Twk::CSize( image.GetImageInfo()->GetWidth(), image.GetImageInfo()->GetHeight() );
}

// Gives -1 for null and for an object of another class, because the pointer form of dynamic_cast
// returns null in both cases. The payloads expected below are not negative, so a missing object
// fails its comparison instead of crashing the test.
int Payload( const Twk::IObject* object )
{
	const auto* data = dynamic_cast<const CTestAuxiliaryData*>( object );
	return data != nullptr ? data->Payload : -1;
}

// The auxiliary names process p keeps after operation k: those added by the
// last two adding steps (step 1 of every four adds k and removes k - 8).
std::set<int> KeptObjects( int operations )
{
	std::set<int> kept;
	for( int k = 0; k < operations; k++ ) {
		if( k % 4 == 1 ) {
			kept.insert( k );
			// For k of 1 and 5 the erased name is negative and nothing happens. For 1000
			// operations the last adding step is 997, which erases 989 and leaves 993 and 997.
			kept.erase( k - 8 );
		}
	}
	return kept;
}

// Eight children change one folder under its lock, each following a fixed cycle of four steps on
// names of its own. Since no two processes write the same name, the final contents can be computed
// in advance, and a change lost to another process's commit shows up as a difference.
TEST( OperationsProcessesTest, EightProcessesKeepEachOthersChanges )
{
	constexpr int Processes = 8;
	constexpr int Operations = 1000;
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString folder = base / u"doc";
	CreateDocument( RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), PlainMode().Ptr(), folder );

	std::vector<pid_t> children;
	for( int p = 0; p < Processes; p++ ) {
		children.push_back( TestSupport::StartChildProcess( [&, p] {
			// The logs lie beside the document folder, not in it, so they do not appear among the
			// document's files listed at the end.
			std::ofstream log( ( base / CUnicodeString::FromUtf8( "log" + std::to_string( p ) ) ).ToUtf8(), std::ios::binary );
			// A child reports by its exit code: 3 when the folder does not open, 5 when an
			// operation throws, 4 when its log could not be written. The parent accepts 0 alone.
			const CPtr<CCreationDocument> document = OpenDocument( folder );
			if( document == nullptr ) {
				return 3;
			}
			// The try block is the body of the loop, so the lock is released at the end of each
			// operation, and the first exception ends the child.
			for( int k = 0; k < Operations; k++ ) try {
				const Image::CDocumentFolderLock lock( document->FolderMutex() );
				// Taken after the lock is acquired, as the closing time is taken before it is
				// released. The logged interval therefore lies inside the locked one, and two
				// logged intervals can overlap only if two processes held the lock together.
				const int64_t entered = MonotonicNanoseconds();
				switch( k % 4 ) {
					case 0:
						// The name does not depend on k, so each process keeps one value that it
						// overwrites. The last write is at k = 996.
						document->SetValue( Name( "v", p, 0 ), new CTestAuxiliaryData( Page, k ) );
						break;
					case 1:
						// The payload tells both the process and the operation: process 3 at k =
						// 997 stores 3997.
						document->SetAuxObject( Name( "a", p, k ), new CTestAuxiliaryData( Page, p * Operations + k ) );
						// The first removal is at k = 9 and takes away the object of k = 1;
						// setting null removes a name.
						if( k >= 8 ) {
							document->SetAuxObject( Name( "a", p, k - 8 ), nullptr );
						}
						break;
					case 2:
						// The last commit is operation 998, after the last value at 996 and the
						// last object at 997, so no change of a child is left without a commit.
						document->Commit();
						break;
					default:
						// Here k - 2 is an adding step of the neighbour, process 7 looking at
						// process 0. The result is ignored because the neighbour may not have got
						// that far or may have removed the object already; what matters is that
						// the reading does not throw.
						document->GetAuxObject( Name( "a", ( p + 1 ) % Processes, k - 2 ) );
						break;
				}
				const int64_t left = MonotonicNanoseconds();
				TestSupport::LogSection( log, entered, left );
			} catch( const std::exception& e ) {
				std::fprintf( stderr, "process %d, operation %d: %s\n", p, k, e.what() );
				return 5;
			}
			return log.good() ? 0 : 4;
		} ) );
	}
	for( const pid_t child : children ) {
		const int status = TestSupport::WaitChildProcess( child );
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
	}

	std::vector<std::string> logs;
	for( int p = 0; p < Processes; p++ ) {
		logs.push_back( ( base / CUnicodeString::FromUtf8( "log" + std::to_string( p ) ) ).ToUtf8() );
	}
	const std::vector<std::pair<int64_t, int64_t>> sections = TestSupport::ReadSortedSections( logs );
	// A fatal check, since with sections missing the comparison of neighbours below would prove
	// little.
	ASSERT_EQ( sections.size(), static_cast<size_t>( Processes * Operations ) );
	for( size_t i = 1; i < sections.size(); i++ ) {
		// Sorted sections may touch but not overlap: equal times at the border are allowed.
		ASSERT_GE( sections[i].first, sections[i - 1].second ) << i;
	}

	// Exactly the union of each process's last intent.
	const CPtr<CCreationDocument> reader = OpenDocument( folder );
	ASSERT_NE( reader, nullptr );
	Twk::CArray<CUnicodeString> names;
	reader->GetPropertyNames( names );
	// One value for each process, since the cycle reuses a single value name.
	EXPECT_EQ( names.size(), static_cast<size_t>( Processes ) );
	Image::CAuxiliaryFileMap expected;
	std::set<std::string> expectedFiles;
	for( int p = 0; p < Processes; p++ ) {
		EXPECT_EQ( Payload( static_cast<const IPropertySet&>( *reader ).GetValue( Name( "v", p, 0 ) ) ), Operations - 4 );
		for( const int k : KeptObjects( Operations ) ) {
			expected[Name( "a", p, k )] = Name( "a", p, k ) + u".aux";
			expectedFiles.insert( ( Name( "a", p, k ) + u".aux" ).ToUtf8() );
			EXPECT_EQ( Payload( reader->GetAuxObject( Name( "a", p, k ) ).Ptr() ), p * Operations + k );
		}
	}
	// Comparing whole maps also catches surplus entries. Two objects for each of eight processes
	// make 16.
	EXPECT_EQ( reader->Params().AuxiliaryFiles, expected );
	for( const std::string& name : FolderNames( folder ) ) {
		// Looks for files that removed objects left behind. A file that is missing has already
		// shown up in the payload check above.
		if( name.ends_with( ".aux" ) ) {
			EXPECT_EQ( expectedFiles.count( name ), 1u ) << name;
		}
	}
}

// One child copies a over b while the other copies b over a. Each copy needs both folders, so
// taking their locks in the order source, target could leave each child waiting for the other.
TEST( OperationsProcessesTest, CopiesInOppositeDirectionsFinish )
{
	constexpr int Rounds = 200;
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString folders[2] = { base / u"a", base / u"b" };
	const CPtr<IImage> page = RandomRgbPage( Page.cx, Page.cy, 2 );
	for( const CUnicodeString& folder : folders ) {
		CreateDocument( page.Ptr(), PlainMode().Ptr(), folder );
	}
	std::vector<pid_t> children;
	for( int p = 0; p < 2; p++ ) {
		children.push_back( TestSupport::StartChildProcess( [&, p] {
			::alarm( 120 );  // a deadlock ends by SIGALRM
			for( int round = 0; round < Rounds; round++ ) {
				// Opened anew in each round, because the other child keeps replacing this folder.
				// A null result counts as failure: a folder being replaced must still open as a
				// document.
				const CPtr<CCreationDocument> source = OpenDocument( folders[p] );
				if( source == nullptr ) {
					return 3;
				}
				CPtr<Image::IImageDocument> copy;
				try {
					source->CloneToFolder( copy, folders[1 - p], round % 2 );
				} catch( const Twk::CCheckError& error ) {
					// The other copy replaced the source between its opening and
					// the lock: the stale object refuses.
					if( !( error.ErrorId() == Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE ) ) {
						throw;
					}
				}
			}
			return 0;
		} ) );
	}
	for( const pid_t child : children ) {
		const int status = TestSupport::WaitChildProcess( child );
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
	}
	for( const CUnicodeString& folder : folders ) {
		EXPECT_NE( OpenDocument( folder ), nullptr );
	}
}

// What a killed copy or commit leaves: the source as it was, the target a
// whole document or refused.
void CheckAfterKill( const CUnicodeString& source, const CUnicodeString& target )
{
	// The assertion returns from this function only; the caller's loop goes on to the next kill.
	const CPtr<CCreationDocument> opened = OpenDocument( source );
	ASSERT_NE( opened, nullptr );
	EXPECT_TRUE( opened->IsConsistent() );
	// Object x was there before the copies began, so it must survive any kill. Object y is not
	// checked, as the kill may come before it is stored.
	EXPECT_EQ( Payload( opened->GetAuxObject( u"x" ).Ptr() ), 1 );
	const CPtr<CCreationDocument> copy = OpenDocument( target );
	// Null is an accepted outcome here: the target was not complete and is refused.
	if( copy != nullptr ) {
		EXPECT_TRUE( copy->IsConsistent() );
		EXPECT_NE( copy->GetColorImage(), nullptr );
		CPtr<Image::ICoordinatesConverter> converter;
		copy->GetCoordinatesConverter( converter, 0, 3 );
		// The size computed from the stored parameters must match the preview page itself, so
		// parameters of one copy beside pages of another are noticed.
		EXPECT_EQ( converter->GetResultSize(), SizeOf( *copy->GetPreviewImage() ) );
	}
}

void MakeSource( const CUnicodeString& folder )
{
	const CPtr<CCreationDocument> document =
		CreateDocument( RandomRgbPage( Page.cx, Page.cy, 3 ).Ptr(), PlainMode( Image::CDMB_MakePreview ).Ptr(), folder );
	document->SetAuxObject( u"x", new CTestAuxiliaryData( Page, 1 ) );
}

void RunCopies( CCreationDocument& source, const CUnicodeString& target )
{
	CPtr<Image::IImageDocument> copy;
	source.SetAuxObject( u"y", new CTestAuxiliaryData( Page, 2 ) );
	source.Commit();
	source.CloneToFolder( copy, target, 1 );
	// Drops the reference to the first copy before the same folder is written again and the
	// pointer is reused.
	copy.Release();
	source.CreateWithImages( copy, target, RandomGrayPage( Page.cx, Page.cy, 4 ).Ptr(), nullptr );
}

TEST( OperationsProcessesTest, KilledCopiesAreRefusedOrWhole )
{
	const CGivenFolder base = CGivenFolder::InMemory();
	const CUnicodeString source = base / u"source";
	const CUnicodeString target = base / u"target";
	MakeSource( source );
	// Recording starts after the source is made, so the points passed while making it are not
	// collected by this run.
	Twk::Testing::RecordFaultPoints();
	{
		// The block releases the document while recording is still on, so points passed on its
		// release are included.
		const CPtr<CCreationDocument> dry = OpenDocument( source );
		ASSERT_NE( dry, nullptr );
		RunCopies( *dry, target );
	}
	const std::vector<std::string> points = Twk::Testing::RecordedFaultPoints();
	Twk::Testing::DisarmFaultPoints();
	// Makes sure the recording really went through the copying code and is not empty.
	EXPECT_NE( std::find( points.begin(), points.end(), "DocumentCopy.ParametersRemoved" ), points.end() );

	int kills = 0;
	for( const std::string& point : points ) {
		// The number of passes through a point is not known beforehand. The loop raises the hit
		// until a child finishes with 0, which means that the point was not reached that often. A
		// point passed three times gives three kills and a fourth, complete run.
		for( int hit = 1;; hit++ ) {
			SCOPED_TRACE( point + " #" + std::to_string( hit ) );
			Image::CImageDocumentImpl::PrepareFolder( source );
			Image::CImageDocumentImpl::PrepareFolder( target );
			// The attempt before was killed midway, so each one gets a newly made source.
			MakeSource( source );
			const int status = TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] {
				const CPtr<CCreationDocument> document = OpenDocument( source );
				if( document == nullptr ) {
					return 3;
				}
				// Armed in the child and after the opening, so the kill falls in the copies and
				// the parent is not affected.
				Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill, hit );
				RunCopies( *document, target );
				return 0;
			} ) );
			if( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) {
				break;
			}
			// An exit code of 3 or another signal is a failure of its own and ends the test.
			ASSERT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
			kills++;
			CheckAfterKill( source, target );
		}
	}
	// Keeps the test from passing with hardly any point reached.
	EXPECT_GE( kills, 20 );

	// The fixed seed repeats the delays from run to run, though where the child stands when the
	// signal arrives still varies.
	std::mt19937 random( 56 );
	for( int kill = 0; kill < 30; kill++ ) {
		SCOPED_TRACE( kill );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			// The folders are not made anew in this part: each child starts from what the previous
			// kill left.
			const CPtr<CCreationDocument> document = OpenDocument( source );
			if( document == nullptr ) {
				return 3;
			}
			// Far more rounds than fit in the longest delay of 30 ms, so the child does not finish
			// before the signal.
			for( int round = 0; round < 100000; round++ ) {
				RunCopies( *document, target );
			}
			return 0;
		} );
		::usleep( std::uniform_int_distribution<useconds_t>( 0, 30000 )( random ) );
		::kill( child, SIGKILL );
		// The child must be gone before the folders are checked, or it could still be writing to
		// them.
		TestSupport::WaitChildProcess( child );
		CheckAfterKill( source, target );
	}
}

} // namespace
