// What killed writers leave does not stay: the sibling folder of a killed save
// goes at the next opening or save of its folder (what the host kept there
// back in it), the undoable document's temporary folders of a killed process
// go at the next opening in that temporary folder, and the lock folder does
// not grow with the documents made, saved and released.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"

#include "image/document/UndoableImageDocument.h"

#include "platform/windows/Kernel.h"

#include "framework/FaultPoints.h"
#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace SafetyFixtures;
using DocumentFixtures::FolderNames;
using StorageFixtures::RandomGrayPage;
namespace FS = Twk::FileSystem;

// The pages of these tests share this size and differ by their seed alone, so a comparison of
// pixels tells which write a folder holds.
const CSize Page( 48, 40 );

CPtr<Image::IUndoableImageDocument> OpenUndoable( Image::IImageDocument* home, bool temporaryFiles = false,
	const CUnicodeString& temporaryFolder = CUnicodeString() )
{
	const CPtr<Image::IUndoableImageDocument> undoable = Twk::CreateObject<Image::IUndoableImageDocument>( u"Image.ImageDocumentUndoable" );
	undoable->Open( home, CSize( 40, 40 ), temporaryFiles, temporaryFolder );
	return undoable;
}

// A save of a new page into the home folder, killed at the point.
int KilledSave( const CUnicodeString& home, const char* point )
{
	// The child returns 0 only when the save runs through without meeting the point, so the caller
	// has to check that the status is a SIGKILL.
	return TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] {
		const CPtr<Image::IUndoableImageDocument> undoable = OpenUndoable( CreationFixtures::OpenDocument( home ).Ptr() );
		undoable->SetImage( RandomGrayPage( Page.cx, Page.cy, 2 ).Ptr(), nullptr );
		// Armed after the opening and SetImage, so that the kill can fall only in the save.
		Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill );
		undoable->Save();
		return 0;
	} ) );
}

std::vector<std::string> Siblings( const DocumentFixtures::CGivenFolder& base )
{
	std::vector<std::string> names;
	for( const std::string& name : FolderNames( base.Path() ) ) {
		if( name.ends_with( ".saving" ) ) {
			names.push_back( name );
		}
	}
	return names;
}

TEST( LeftoversTest, AKilledSavesSiblingGoesAtTheNextOpeningOrSave )
{
	struct CCase {
		const char* Point;
		// Whether the kill comes after the exchange: the new page is home.
		bool Exchanged;
		// The opening takes place in both cases; this adds a save through the undoable document
		// after it.
		bool NextIsSave;
	};
	const CCase cases[] = {
		{ "DocumentFolder.Built", false, false },
		{ "DocumentFolder.Exchanged", true, false },
		{ "DocumentFolder.Built", false, true },
		{ "DocumentFolder.Exchanged", true, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( std::string( c.Point ) + ( c.NextIsSave ? ", then a save" : ", then an opening" ) );
		const DocumentFixtures::CGivenFolder base;
		const CUnicodeString home = base / u"home";
		CreationFixtures::CreateDocument( RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
		// A file and a folder that the document did not write stand for the host's own content.
		// Both must be in the home folder at the end, whichever side of the exchange the kill fell
		// on.
		DocumentFixtures::WriteTextFile( FS::Merge( home, u"notes.txt" ), "kept" );
		FS::CreateDirectory( FS::Merge( home, u"own" ) );
		const int status = KilledSave( home, c.Point );
		ASSERT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
		// Without a sibling left here, the later check that none remains would prove nothing.
		ASSERT_EQ( Siblings( base ).size(), 1u );

		const CPtr<CCreationDocument> opened = CreationFixtures::OpenDocument( home );
		ASSERT_NE( opened, nullptr );
		if( c.NextIsSave ) {
			const CPtr<Image::IUndoableImageDocument> undoable = OpenUndoable( opened.Ptr() );
			undoable->SetImage( RandomGrayPage( Page.cx, Page.cy, 3 ).Ptr(), nullptr );
			undoable->Save();
		}
		EXPECT_TRUE( Siblings( base ).empty() );
		// Seed 1 is the created page, 2 the page of the killed save and 3 that of the save after
		// it. A kill at DocumentFolder.Built followed by an opening alone expects 1, one at
		// DocumentFolder.Exchanged expects 2, and a following save expects 3 in either case.
		const unsigned expectedSeed = c.NextIsSave ? 3 : c.Exchanged ? 2 : 1;
		// A second document object reads the page, so the comparison does not rest on what the
		// first one holds after the save.
		const CPtr<CCreationDocument> reader = CreationFixtures::OpenDocument( home );
		ASSERT_NE( reader, nullptr );
		EXPECT_TRUE( StorageFixtures::SamePixels( RandomGrayPage( Page.cx, Page.cy, expectedSeed ).Ptr(), reader->GetGrayImage().Ptr() ) );
		const std::vector<std::string> names = FolderNames( home );
		EXPECT_NE( std::find( names.begin(), names.end(), "notes.txt" ), names.end() );
		EXPECT_NE( std::find( names.begin(), names.end(), "own" ), names.end() );
	}
}

TEST( LeftoversTest, ALiveWritersSiblingStays )
{
	const DocumentFixtures::CGivenFolder base;
	const CUnicodeString home = base / u"home";
	CreationFixtures::CreateDocument( RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
	// A sibling named for this process, and one for a process that runs.
	const CUnicodeString own = Image::MakeSaveSiblingPath( home );
	FS::CreateDirectory( own );
	// The parent runs as long as it waits for this test, and its id differs from this process's.
	// The name is a dot, the folder's name, the process id, 32 hexadecimal digits and the suffix:
	// for parent 4321 it starts with ".home.4321.".
	const CUnicodeString parentName = base / CUnicodeString::FromUtf8( ".home." + std::to_string( ::getppid() ) + ".0123456789ABCDEF0123456789ABCDEF.saving" );
	FS::CreateDirectory( parentName );
	// This opening is what would remove a dead writer's sibling, so the two folders are looked for
	// only after it.
	ASSERT_NE( CreationFixtures::OpenDocument( home ), nullptr );
	EXPECT_TRUE( FS::DirectoryExists( own ) );
	EXPECT_TRUE( FS::DirectoryExists( parentName ) );
}

TEST( LeftoversTest, TemporaryFoldersOfAKilledProcessGoAtTheNextOpening )
{
	const DocumentFixtures::CGivenFolder base;
	const CUnicodeString temporary = base / u"temporary";
	FS::CreateDirectory( temporary );
	const CUnicodeString home = base / u"home";
	CreationFixtures::CreateDocument( RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
	// A file that belongs to no document, to show that the cleaning of the temporary folder leaves
	// the host's files alone.
	DocumentFixtures::WriteTextFile( FS::Merge( temporary, u"host.txt" ), "kept" );
	const pid_t child = TestSupport::StartChildProcess( [&] {
		const CPtr<Image::IUndoableImageDocument> undoable = OpenUndoable( CreationFixtures::OpenDocument( home ).Ptr(), true, temporary );
		undoable->SetImage( RandomGrayPage( Page.cx, Page.cy, 2 ).Ptr(), nullptr );
		// Asks for the document before the kill, so that its temporary folder exists when the
		// process dies.
		undoable->GetDocument();
		::kill( ::getpid(), SIGKILL );
		return 0;
	} );
	TestSupport::WaitChildProcess( child );
	// The two names are host.txt and the folder the dead child left. This has to hold before the
	// next opening, or there would be nothing to clean.
	EXPECT_EQ( FolderNames( temporary ).size(), 2u );
	// A live process's folder stays.
	const CPtr<Image::IUndoableImageDocument> undoable = OpenUndoable( CreationFixtures::OpenDocument( home ).Ptr(), true, temporary );
	undoable->SetImage( RandomGrayPage( Page.cx, Page.cy, 3 ).Ptr(), nullptr );
	undoable->GetDocument();
	// The count is again two, because the dead child's folder has gone while this process's folder
	// has come. The number alone cannot tell the one from the other, so the names are checked as
	// well.
	EXPECT_EQ( FolderNames( temporary ).size(), 2u );
	const std::vector<std::string> names = FolderNames( temporary );
	EXPECT_NE( std::find( names.begin(), names.end(), "host.txt" ), names.end() );
	const std::string own = FS::GetName( undoable->GetDocument()->GetFolderPath() ).ToUtf8();
	EXPECT_NE( std::find( names.begin(), names.end(), own ), names.end() );
}

TEST( LeftoversTest, TheLockFolderDoesNotGrowWithUse )
{
	const DocumentFixtures::CGivenFolder base;
	const CUnicodeString locks = base / u"locks";
	const CUnicodeString home = base / u"home";
	// In a child, which takes a lock folder of its own.
	const int code = TestSupport::InChildProcess( [&] {
		// Set before the child makes its first document, so that the home document's locks are
		// already counted in this folder.
		Twk::SetSetting( u"Image", u"LockDirectory", locks );
		CreationFixtures::CreateDocument( RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), CreationFixtures::PlainMode().Ptr(), home );
		// The baseline is taken with the home document already made, so what that creation leaves
		// in the lock folder does not count as growth.
		const size_t before = FolderNames( locks ).size();
		// The pointers of a round are released at its end, so a lock file left behind by each
		// document would show as growth after ten rounds. The seeds run from 10 to 19 and from 20
		// to 29, so no page is used twice.
		for( int round = 0; round < 10; round++ ) {
			// Temporary documents, a sub-document, copies and saves.
			const CPtr<CCreationDocument> temporary =
				CreationFixtures::CreateDocument( RandomGrayPage( Page.cx, Page.cy, 10 + round ).Ptr(), CreationFixtures::PlainMode().Ptr(), CUnicodeString() );
			CPtr<Image::IImageDocument> copy;
			temporary->CloneToFolder( copy, CUnicodeString(), 0 );
			const CPtr<Image::IUndoableImageDocument> undoable = OpenUndoable( CreationFixtures::OpenDocument( home ).Ptr() );
			undoable->SetImage( RandomGrayPage( Page.cx, Page.cy, 20 + round ).Ptr(), nullptr );
			undoable->RotateOrMirror( 2 );
			undoable->Save();
		}
		return FolderNames( locks ).size() == before ? 0 : 1;
	} );
	EXPECT_EQ( code, 0 );
}

} // namespace
