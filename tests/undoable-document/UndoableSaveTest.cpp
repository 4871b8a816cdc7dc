// Saving the undoable document into its home folder, the creation mode it
// takes from the document it opens, and what stays after it is released.
#include "tests/undoable-document/UndoableFixture.h"

#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include "framework/FaultPoints.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>

namespace {

using namespace UndoableFixtures;
using CreationFixtures::OpenDocument;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::FolderNames;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;

// Shared page size of the tests. It is larger than the 40 by 40 preview size that COpened passes
// to Open, and the save test widens it by ten pixels to tell an edited page from the original by
// size alone.
const CSize Page( 96, 64 );

TEST( UndoableSaveTest, SaveReplacesTheHomeDocumentAndKeepsTheHostsFiles )
{
	const CGivenFolder folder;
	const CUnicodeString home = folder / u"home";
	COpened opened( HomeDocument( home, RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	// The file and the subfolder are put in after the document was opened and belong to the host,
	// so the save has to carry both kinds of entry across when it replaces the folder's contents.
	DocumentFixtures::WriteTextFile( Twk::FileSystem::Merge( home, u"notes.txt" ), "kept" );
	Twk::FileSystem::CreateDirectory( Twk::FileSystem::Merge( home, u"own" ) );
	// 106 by 64 against the original 96 by 64, so the size checks further down cannot mistake one
	// page for the other.
	const CPtr<IImage> page = RandomGrayPage( Page.cx + 10, Page.cy, 2 );
	opened.Document->SetImage( page.Ptr(), nullptr );
	opened.Document->Save();
	EXPECT_FALSE( opened.Document->IsModified() );
	// The parent folder must list the home folder and nothing else: a sibling folder left behind
	// by the save would show up here.
	EXPECT_EQ( FolderNames( folder.Path() ), std::vector<std::string>{ "home" } );
	const std::vector<std::string> names = FolderNames( home );
	EXPECT_NE( std::find( names.begin(), names.end(), "notes.txt" ), names.end() );
	EXPECT_NE( std::find( names.begin(), names.end(), "own" ), names.end() );
	const std::vector<uint8_t> bytes = DocumentFixtures::ReadFileBytes( Twk::FileSystem::Merge( home, u"notes.txt" ) );
	EXPECT_EQ( std::string( bytes.begin(), bytes.end() ), "kept" );
	// Opened afresh from the folder, so the pixels compared are the ones written to storage and
	// not those the undoable document still holds.
	const CPtr<CreationFixtures::CCreationDocument> reopened = OpenDocument( home );
	ASSERT_NE( reopened, nullptr );
	EXPECT_TRUE( SamePixels( page.Ptr(), reopened->GetGrayImage().Ptr() ) );
	// The home document the host still holds reads its old pages.
	EXPECT_EQ( SizeOf( opened.Home->GetGrayImage().Ptr() ), Page );

	// Nothing to save: the folder is left alone.
	const std::string stamp = DocumentFixtures::FileStamp( Twk::FileSystem::Merge( home, u"parameters.vxdat" ) );
	// IsModified was false after the first save, so this second call must not rewrite anything;
	// the parameters file's stamp is compared across it.
	opened.Document->Save();
	EXPECT_EQ( DocumentFixtures::FileStamp( Twk::FileSystem::Merge( home, u"parameters.vxdat" ) ), stamp );
	// Undoing the edit takes the document before it, which is no longer saved.
	opened.Manager->Undo();
	// The modified state is relative to what was last saved, not to whether edits are in force:
	// stepping back past a saved edit makes the document modified again.
	EXPECT_TRUE( opened.Document->IsModified() );
	EXPECT_EQ( SizeOf( opened.Document->GetGrayImage().Ptr() ), Page );
}

TEST( UndoableSaveTest, SavingIntoTheTemporaryRootIsRefused )
{
	// An empty folder path puts the home document in the virtual root; the assertion below
	// confirms this before the test relies on it.
	COpened opened( HomeDocument( CUnicodeString(), RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	ASSERT_TRUE( Twk::FileSystem::IsVirtualObject( opened.Document->GetPath() ) );
	// An unmodified document has nothing to save, so an edit is needed for Save to get as far as
	// the refusal. The modified state must then survive the refused save.
	opened.Document->RotateOrMirror( 2 );
	EXPECT_INTERNAL_ERROR( opened.Document->Save() );
	EXPECT_TRUE( opened.Document->IsModified() );
}

TEST( UndoableSaveTest, ExchangingFolders )
{
	const CGivenFolder folder;
	const CUnicodeString a = folder / u"a";
	const CUnicodeString b = folder / u"b";
	Twk::FileSystem::CreateDirectory( a );
	Twk::FileSystem::CreateDirectory( b );
	DocumentFixtures::WriteTextFile( Twk::FileSystem::Merge( a, u"x" ), "a" );
	// Both folders exist here, so their contents swap: the file goes from a to b, and a gets the
	// emptiness of b.
	Image::ExchangeFolders( a, b );
	EXPECT_TRUE( FolderNames( a ).empty() );
	EXPECT_EQ( FolderNames( b ), std::vector<std::string>{ "x" } );
	// A missing target is taken by renaming; a missing source is the file error.
	const CUnicodeString c = folder / u"c";
	Image::ExchangeFolders( b, c );
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( b ) );
	EXPECT_EQ( FolderNames( c ), std::vector<std::string>{ "x" } );
	// The rename just above took b away, which makes it the missing source. The steps of this test
	// build on each other and cannot be reordered.
	EXPECT_CHECK_ERROR( Image::ExchangeFolders( b, folder / u"d" ), Twk::ERR_FILE_ERROR );
	// The trailing slash must not count as an empty last name: the sibling has to lie next to
	// home, not inside it, with a name that begins with ".home.".
	const CUnicodeString sibling = Image::MakeSaveSiblingPath( folder / u"home/" );
	EXPECT_EQ( Twk::FileSystem::GetFolder( sibling ), folder.Path() );
	EXPECT_TRUE( Twk::FileSystem::GetName( sibling ).StartsWith( u".home." ) );
}

// The home folder, whatever the moment of the kill, opens as the document
// saved before or the one being saved.
void CheckHome( const CUnicodeString& home, IImage* oldPage, IImage* newPage )
{
	const CPtr<CreationFixtures::CCreationDocument> opened = OpenDocument( home );
	// A failed assertion returns from this helper only; the calling test goes on with its next
	// step.
	ASSERT_NE( opened, nullptr );
	EXPECT_TRUE( opened->IsConsistent() );
	const CPtr<IImage> gray = opened->GetGrayImage();
	// Passing the same page for both arguments narrows the check to that one page, which is how
	// callers test a save that ran to its end.
	EXPECT_TRUE( SamePixels( oldPage, gray.Ptr() ) || SamePixels( newPage, gray.Ptr() ) );
}

// One full cycle of open, edit and save. The result serves as the child's exit status: 0 once the
// save is through, 3 if the home folder did not open. With an empty point nothing is armed, and
// the test also calls it that way in its own process.
int SaveInChild( const CUnicodeString& home, IImage* page, const std::string& point, int hit )
{
	const CPtr<CreationFixtures::CCreationDocument> document = OpenDocument( home );
	if( document == nullptr ) {
		return 3;
	}
	COpened opened( document.Ptr() );
	opened.Document->SetImage( page, nullptr );
	if( !point.empty() ) {
		// Armed after the open and the edit, so the kill cannot fall in those steps.
		Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill, hit );
	}
	opened.Document->Save();
	return 0;
}

TEST( UndoableSaveTest, KilledSavesLeaveTheOldOrTheNewDocument )
{
	const CGivenFolder folder = CGivenFolder::InMemory();
	const CUnicodeString home = folder / u"home";
	const CPtr<IImage> oldPage = RandomGrayPage( Page.cx, Page.cy, 11 );
	const CPtr<IImage> newPage = RandomGrayPage( Page.cx, Page.cy, 12 );
	// The returned document is dropped at once; only the folder it leaves is needed.
	HomeDocument( home, oldPage.Ptr() );
	// A complete save is run once to collect the names of the points it passes. The kill loop
	// below is driven by that list, so a new fault point on this path is covered without changing
	// the test.
	Twk::Testing::RecordFaultPoints();
	ASSERT_EQ( SaveInChild( home, newPage.Ptr(), std::string(), 0 ), 0 );
	const std::vector<std::string> points = Twk::Testing::RecordedFaultPoints();
	Twk::Testing::DisarmFaultPoints();
	// The loop would quietly test less if one of these steps stopped reporting its point, so their
	// presence is checked by name.
	for( const char* point : { "DocumentFolder.Built", "DocumentFolder.Exchanged", "DocumentFolder.ForeignNamesMoved" } ) {
		EXPECT_NE( std::find( points.begin(), points.end(), point ), points.end() ) << point;
	}
	CheckHome( home, newPage.Ptr(), newPage.Ptr() );

	int kills = 0;
	for( const std::string& point : points ) {
		// Kills at the first passage of the point, then the second, and so on until a child gets
		// through. For a point passed twice after arming, hits 1 and 2 kill, and hit 3 is never
		// reached, so the child exits with 0 and the loop ends.
		for( int hit = 1;; hit++ ) {
			SCOPED_TRACE( point + " #" + std::to_string( hit ) );
			// Each try starts from a rebuilt folder holding the old page, since the previous child
			// may have left a half-done save or the new page.
			Twk::FileSystem::RemoveDirectoryTree( folder.Path() );
			Twk::FileSystem::CreateDirectory( folder.Path() );
			HomeDocument( home, oldPage.Ptr() );
			const int status =
				TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] { return SaveInChild( home, newPage.Ptr(), point, hit ); } ) );
			if( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) {
				CheckHome( home, newPage.Ptr(), newPage.Ptr() );
				break;
			}
			// Any other ending, such as exit status 3 for a home folder that did not open, stops
			// the test.
			ASSERT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
			kills++;
			CheckHome( home, oldPage.Ptr(), newPage.Ptr() );
		}
	}
	// A lower bound on the kills, so that the loop cannot pass without having interrupted
	// anything.
	EXPECT_GE( kills, 5 );

	// The second part kills at arbitrary moments, not only at fault points. The fixed seed repeats
	// the delays, though where a kill lands still depends on scheduling.
	std::mt19937 random( 59 );
	for( int kill = 0; kill < 30; kill++ ) {
		SCOPED_TRACE( kill );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			// The folder is not rebuilt between kills, so each child starts from what the last one
			// left. The round count is meant to outlast the longest delay of 40 milliseconds.
			for( int round = 0; round < 100000; round++ ) {
				// Pages alternate by round, so successive saves write different pixels and either
				// page is a valid find after the kill.
				if( SaveInChild( home, round % 2 == 0 ? newPage.Ptr() : oldPage.Ptr(), std::string(), 0 ) != 0 ) {
					return 3;
				}
			}
			return 0;
		} );
		::usleep( std::uniform_int_distribution<useconds_t>( 0, 40000 )( random ) );
		::kill( child, SIGKILL );
		// The child must have ended before the home folder is read, or the check would race with
		// it.
		TestSupport::WaitChildProcess( child );
		CheckHome( home, oldPage.Ptr(), newPage.Ptr() );
	}
}

TEST( UndoableSaveTest, CreationModeTakesTheDocumentsStorage )
{
	using namespace Image;
	// The bits whose value this test decides. They are masked out of the default attributes, so a
	// default that happens to contain one cannot hide a wrong result.
	const uint32_t touched = CDMB_TemporaryFolder | CDMB_MakePreview | CDMB_WholeCompressedColor | CDMB_FlushWhenMemoryShort | CDMB_PhotoForced
		| CDMB_NotPhotoForced | CDMB_HalvedChroma | CDMB_CompressedComponents | CDMB_CompressedTextLayerComponents | CDMB_BlackWhitePageAsFile
		| CDMB_FastBinarizer;
	struct CCase {
		const char* Name;
		uint32_t HomeBits;
		uint32_t Expected;
	};
	// Most storage bits carry over unchanged, but whole compressed colour also brings compressed
	// components, while the text-layer and flush bits are dropped. CDMB_NotPhotoForced is expected
	// in exactly the rows without CDMB_PhotoForced.
	const CCase cases[] = {
		{ "plain", 0, CDMB_NotPhotoForced },
		{ "preview", CDMB_MakePreview, CDMB_MakePreview | CDMB_NotPhotoForced },
		{ "photo", CDMB_PhotoForced, CDMB_PhotoForced },
		{ "photo with preview", CDMB_PhotoForced | CDMB_MakePreview, CDMB_PhotoForced | CDMB_MakePreview },
		{ "halved chroma", CDMB_HalvedChroma, CDMB_HalvedChroma | CDMB_NotPhotoForced },
		{ "compressed", CDMB_CompressedComponents, CDMB_CompressedComponents | CDMB_NotPhotoForced },
		{ "whole colour", CDMB_WholeCompressedColor, CDMB_WholeCompressedColor | CDMB_CompressedComponents | CDMB_NotPhotoForced },
		{ "text-layer components", CDMB_CompressedTextLayerComponents, CDMB_NotPhotoForced },
		{ "black-white file", CDMB_BlackWhitePageAsFile, CDMB_BlackWhitePageAsFile | CDMB_NotPhotoForced },
		{ "fast binarizer", CDMB_FastBinarizer, CDMB_FastBinarizer | CDMB_NotPhotoForced },
		{ "flush", CDMB_FlushWhenMemoryShort, CDMB_NotPhotoForced },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CGivenFolder folder;
		COpened opened( HomeDocument( folder / u"home", RandomRgbPage( Page.cx, Page.cy, 1 ).Ptr(), c.HomeBits ).Ptr() );
		const ICreateDocumentMode* mode = Impl( opened.Document.Ptr() ).CreationMode();
		// For the "flush" row this gives the defaults without the touched bits, plus
		// CDMB_TemporaryFolder and CDMB_NotPhotoForced; the home document's own flush bit does not
		// appear.
		const uint32_t expected = ( CCreateDocumentMode::DefaultAttributes & ~touched ) | CDMB_TemporaryFolder | c.Expected;
		EXPECT_EQ( mode->GetAttributes(), expected ) << std::hex << mode->GetAttributes() << " " << expected;
		EXPECT_EQ( mode->GetSkewSearchFlags(), 0 );
		EXPECT_EQ( mode->GetPreviewSize(), CSize( 40, 40 ) );
		// Materialised documents are stored the same way.
		opened.Document->RotateOrMirror( 2 );
		// Asked for after a rotation, so the mode is checked by its effect on a newly made
		// document as well as by its bits.
		const CPtr<IImageDocument> made = opened.Document->GetDocument();
		EXPECT_EQ( made->GetPreviewImage() != nullptr, ( c.HomeBits & CDMB_MakePreview ) != 0 );
		EXPECT_EQ( made->IsPhoto(), ( c.HomeBits & CDMB_PhotoForced ) != 0 );
	}
}

// What the document and its history made is gone once they are released,
// and nothing they held is still counted.
TEST( UndoableSaveTest, ReleasedDocumentsLeaveNoFolderAndNoReference )
{
	for( const bool temporaryFiles : { false, true } ) {
		SCOPED_TRACE( temporaryFiles );
		const CGivenFolder folder;
		const CGivenFolder temporary;
		const CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
		// The virtual root is shared and may hold other entries already, so it is compared with
		// this listing and not with an empty one.
		const std::vector<std::string> rootBefore = FolderNames( root );
		const CPtr<IImageDocument> home = HomeDocument( folder / u"home", RandomRgbPage( Page.cx, Page.cy, 1 ).Ptr() );
		const CPtr<IImage> page = RandomGrayPage( Page.cx, Page.cy, 2 );
		// Counts are taken before the undoable document exists and compared after it is gone; a
		// reference cycle or a forgotten event would leave them higher.
		const long homeCount = home->RefCount();
		const long pageCount = page->RefCount();
		CPtr<TestSupport::CPlainUndoManager> manager( new TestSupport::CPlainUndoManager );
		{
			// The last argument keeps COpened from making its own manager: this one is declared
			// outside the scope so that it outlives the document.
			COpened opened( home.Ptr(), temporaryFiles, temporary.Path(), false );
			opened.Document->SetUndoManager( manager.Ptr() );
			opened.Document->SetImage( page.Ptr(), nullptr );
			opened.Document->GetBlackWhiteImage();
			opened.Document->RotateOrMirror( 0 );
			const CPtr<Image::IImageModification> modification = Twk::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
			modification->GetRegionsWithGarbage()->Add( Rect( CRect( 0, 0, 30, 30 ) ).Ptr(), 3, 0 );
			opened.Document->ApplyModification( modification.Ptr() );
			opened.Document->ChangeResolution( 200 );
			opened.Document->GetDocument();
			manager->Undo();
			manager->Undo();
			// Four edits were recorded: image, rotation, modification and resolution. Two undos
			// split them two and two; the calls that only fetch an image or a document add no
			// event.
			EXPECT_EQ( manager->GetUndoCount(), 2 );
			EXPECT_EQ( manager->GetRedoCount(), 2 );
			// The history's documents: all in the temporary root (those made in
			// the temporary folder are cloned there as they go into it).
			EXPECT_GT( FolderNames( root ).size(), rootBefore.size() );
			EXPECT_TRUE( FolderNames( temporary.Path() ).empty() );
			opened.Document->GetDocument();
			// Only the document made for the current state lies in the temporary folder, and only
			// when temporary files were asked for.
			EXPECT_EQ( FolderNames( temporary.Path() ).size(), temporaryFiles ? 1u : 0u );
		}
		// The host still holds the manager: it was told, and let the events go.
		EXPECT_EQ( manager->Detaches, 1 );
		EXPECT_EQ( manager->GetUndoCount() + manager->GetRedoCount(), 0 );
		EXPECT_EQ( FolderNames( root ), rootBefore );
		EXPECT_TRUE( FolderNames( temporary.Path() ).empty() );
		EXPECT_EQ( home->RefCount(), homeCount );
		EXPECT_EQ( page->RefCount(), pageCount );
		EXPECT_EQ( manager->RefCount(), 1 );
	}
}

// A manager that keeps the events of a document that went: they do nothing,
// and their documents go with the manager.
class CKeepingManager : public TestSupport::CPlainUndoManager {
public:
	// Counts the call without letting the events go, so they outlive their document.
	void OnDetach() override { Detaches++; }
};

TEST( UndoableSaveTest, EventsOfAGoneDocumentDoNothing )
{
	const CGivenFolder folder;
	const CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	const std::vector<std::string> rootBefore = FolderNames( root );
	CPtr<CKeepingManager> manager( new CKeepingManager );
	{
		COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr(), false, CUnicodeString(), false );
		opened.Document->SetUndoManager( manager.Ptr() );
		opened.Document->RotateOrMirror( 0 );
		opened.Document->RotateOrMirror( 3 );
		// Two edits and one undo leave an event on each side, so both stacks are populated when
		// the document goes.
		manager->Undo();
	}
	EXPECT_EQ( manager->Detaches, 1 );
	EXPECT_EQ( manager->GetUndoCount(), 1 );
	EXPECT_EQ( manager->GetRedoCount(), 1 );
	// The clone of the home document that the first event holds.
	EXPECT_NE( FolderNames( root ), rootBefore );
	manager->Redo();
	// The total falls from two to one: the redone event is used up without arriving on the undo
	// side, as it has no document left to act on.
	EXPECT_EQ( manager->GetUndoCount() + manager->GetRedoCount(), 1 );
	// This was the last reference to the manager, so the remaining event goes too, and with it the
	// cloned folder in the root.
	manager = nullptr;
	EXPECT_EQ( FolderNames( root ), rootBefore );
}

} // namespace
