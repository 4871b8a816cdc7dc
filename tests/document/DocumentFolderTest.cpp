// The document folder: its key and named lock, the owner that removes a
// temporary folder, temporary paths, whole-or-nothing file writes, folder
// preparation and copies.
#include "tests/document/DocumentFixture.h"

#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/StaticTables.h"

#include "platform/windows/Kernel.h"

#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadingSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace DocumentFixtures;
using Image::CDocumentFolderLock;
using Image::CImageDocumentImpl;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
namespace FS = Twk::FileSystem;

// The key as OpenSSL's SHA-1 gives it over the UTF-16LE units.
std::string OpenSslKey( const CUnicodeString& canonicalPath )
{
	std::vector<unsigned char> bytes;
	for( const char16_t unit : canonicalPath.Units() ) {
		// Low byte first: U+00E9 gives E9 00, and U+1F600, a surrogate pair D83D DE00, gives 3D D8
		// 00 DE.
		bytes.push_back( static_cast<unsigned char>( unit & 0xFF ) );
		bytes.push_back( static_cast<unsigned char>( unit >> 8 ) );
	}
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	EXPECT_EQ( EVP_Digest( bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr ), 1 );
	std::string key;
	// Two hex digits and the terminating zero. The 20 bytes of a SHA-1 digest thus make the 40
	// characters the key test expects.
	char hex[3];
	for( unsigned int i = 0; i < length; i++ ) {
		std::snprintf( hex, sizeof( hex ), "%02X", digest[i] );
		key += hex;
	}
	return key;
}

std::string Key( const CUnicodeString& path )
{
	return Image::CalculateDocumentFolderKey( path ).ToUtf8();
}

void Link( const CUnicodeString& target, const CUnicodeString& link )
{
	// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
	ASSERT_EQ( ::symlink( target.ToUtf8().c_str(), link.ToUtf8().c_str() ), 0 );
}

TEST( DocumentFolderTest, KeyIsTheDigestOfTheCanonicalPathShardByEverySpelling )
{
	const CGivenFolder given;
	// Letters beyond ASCII and beyond the first plane check the UTF-16 units.
	const CUnicodeString folder = given / u"Doc\u00E9\U0001F600";
	FS::CreateDirectory( folder );
	FS::CreateDirectory( given / u"sub" );
	Link( folder, given / u"link" );
	const CUnicodeString canonical = FS::CanonicalizePath( folder );
	const std::string key = Key( folder );
	// The expected value is computed apart from the library, so a change of the digest, the byte
	// order or the letter case of the digits shows here.
	EXPECT_EQ( key, OpenSslKey( canonical ) );
	EXPECT_EQ( key.size(), 40u );
	EXPECT_EQ( key.find_first_not_of( "0123456789ABCDEF" ), std::string::npos );

	// getcwd allocates the buffer itself when given null, hence the free at the end. The working
	// directory belongs to the whole process, so it is put back before the test ends.
	char* cwd = ::getcwd( nullptr, 0 );
	ASSERT_EQ( ::chdir( given.Path().ToUtf8().c_str() ), 0 );
	// Covers trailing and doubled slashes, dot and dot-dot steps, a symbolic link with and without
	// a slash, and paths relative to the directory just entered.
	const CUnicodeString spellings[] = { folder + u"/", folder + u"/.", given.Path() + u"//Doc\u00E9\U0001F600//", given / u"sub/../Doc\u00E9\U0001F600",
		given / u"link", given / u"link/", u"./Doc\u00E9\U0001F600", u"sub/../Doc\u00E9\U0001F600/./" };
	for( const CUnicodeString& spelling : spellings ) {
		SCOPED_TRACE( spelling.ToUtf8() );
		EXPECT_EQ( Key( spelling ), key );
	}
	// Letter case counts in the key. Neither of these two folders was created, so a key can be had
	// for a path that does not exist yet.
	EXPECT_NE( Key( given / u"doc\u00E9\U0001F600" ), key );
	EXPECT_NE( Key( given / u"DOC\u00E9\U0001F600" ), key );
	ASSERT_EQ( ::chdir( cwd ), 0 );
	std::free( cwd );
	EXPECT_INTERNAL_ERROR( Image::CalculateDocumentFolderKey( CUnicodeString() ) );
}

TEST( DocumentFolderTest, DocumentsOnTwoSpellingsShareOneLock )
{
	const CGivenFolder given;
	// The link stands beside the given folder, not in it, so the fixture does not remove it and
	// the test unlinks it at the end.
	Link( given.Path(), FS::GetFolder( given.Path() ) + u"/" + FS::GetName( given.Path() ) + u"-link" );
	CPtr<CTestDocument> first( new CTestDocument );
	CPtr<CTestDocument> second( new CTestDocument );
	first->SetFolder( given.Path() );
	// The two documents hold separate mutex objects bound through different texts; only the shared
	// key of the real folder can make them one lock.
	second->SetFolder( given.Path() + u"-link/." );
	std::atomic<bool> secondHolds{ false };
	// The optional lets the lock be released in mid-test by reset, without ending a scope.
	std::optional<CDocumentFolderLock> lock;
	lock.emplace( first->FolderMutex() );
	{
		// The owning thread may take it again.
		const CDocumentFolderLock again( first->FolderMutex() );
	}
	std::thread other( [&] {
		const CDocumentFolderLock otherLock( second->FolderMutex() );
		secondHolds = true;
	} );
	// Gives the other thread time to get through if nothing holds it back. The nested lock has
	// been released by now, so this also shows that its release left the outer hold in place.
	std::this_thread::sleep_for( std::chrono::milliseconds( 100 ) );
	EXPECT_FALSE( secondHolds );
	lock.reset();
	// The second thread can finish only after the reset above; joining it before that would wait
	// forever.
	EXPECT_TRUE( TestSupport::WaitFor( [&] { return secondHolds.load(); } ) );
	other.join();
	::unlink( ( given.Path() + u"-link" ).ToUtf8().c_str() );
}

TEST( DocumentFolderTest, LockOfAnOwnerThatEndedHoldingItIsTakenAbandoned )
{
	const CGivenFolder given;
	CPtr<CTestDocument> document( new CTestDocument );
	document->SetFolder( given.Path() );
	// The mutex is taken through its raw handle, because a CDocumentFolderLock would release it on
	// leaving its scope. The thread ends while still owning it, which is what makes a Windows
	// mutex abandoned.
	std::thread( [&] { EXPECT_EQ( Win::WaitForSingleObject( document->FolderMutex().Handle(), Win::INFINITE ), Win::WAIT_OBJECT_0 ); } ).join();
	{
		const CDocumentFolderLock lock( document->FolderMutex() );
		// Abandoned still means acquired: the lock is held here and is released normally at the
		// end of the block.
		EXPECT_TRUE( lock.WasAbandoned() );
	}
	const CDocumentFolderLock lock( document->FolderMutex() );
	// The state is reported once. After the normal release above, the next owner sees an ordinary
	// lock.
	EXPECT_FALSE( lock.WasAbandoned() );

	const CPtr<CTestDocument> unbound( new CTestDocument );
	// SetFolder was not called on this document, so its mutex has no folder to stand for.
	EXPECT_INTERNAL_ERROR( CDocumentFolderLock( unbound->FolderMutex() ) );
}

TEST( DocumentFolderTest, TemporaryPathsAreNewFoldersOfTheTemporaryRoot )
{
	// Starts as true so that the false expected below can only come from the call.
	bool generated = true;
	EXPECT_EQ( Image::MakeTemporaryPath( u"given", generated ), CUnicodeString( u"given" ) );
	EXPECT_FALSE( generated );
	const CUnicodeString first = Image::MakeTemporaryPath( CUnicodeString(), generated );
	EXPECT_TRUE( generated );
	const CUnicodeString second = Image::MakeTemporaryPath( CUnicodeString(), generated );
	// The first folder was not created in between, so the paths differ by name alone and not
	// because one was already taken.
	EXPECT_NE( first, second );
	EXPECT_TRUE( FS::IsAbsolute( first ) );
	EXPECT_EQ( FS::GetExt( first ), CUnicodeString( u"tmp" ) );
	EXPECT_TRUE( FS::IsVirtualObject( first ) );
	// Only a path is handed out; the caller creates the folder, as the tests below do.
	EXPECT_FALSE( FS::DirectoryExists( first ) );
}

// A folder filled as a document's: every entry, auxiliary files, a temporary
// file, and what does not belong to the document.
void FillFolder( const CUnicodeString& folder )
{
	for( const CUnicodeString& entry : Image::DocumentFolderEntryNames ) {
		WriteTextFile( FS::Merge( folder, entry ), "entry" );
	}
	WriteTextFile( FS::Merge( folder, Image::ColorComponentEntryName ), "colour" );
	WriteTextFile( FS::Merge( folder, u"mask.aux" ), "aux" );
	// Capitals check that the extension is matched without regard to case.
	WriteTextFile( FS::Merge( folder, u"MASK2.AUX" ), "aux" );
	// Stands for what an interrupted write leaves behind; the tests expect it to go along with the
	// entries.
	WriteTextFile( FS::Merge( folder, u".vx-0123456789ABCDEF0123456789ABCDEF.tmp" ), "temporary" );
	WriteTextFile( FS::Merge( folder, u"notes.txt" ), "mine" );
	// A directory, despite its extension. Only auxiliary files belong to the document, so this one
	// has to stay.
	FS::CreateDirectory( FS::Merge( folder, u"folder.aux" ) );
}

// What remains of a filled folder once the document is taken out, in the sorted order FolderNames
// returns.
const std::vector<std::string> OtherFiles = { "folder.aux", "notes.txt" };

TEST( DocumentFolderTest, OwnerRemovesAGeneratedFolderWholeAndOnlyTheDocumentFromAGivenOne )
{
	bool generated = false;
	const CUnicodeString temporary = Image::MakeTemporaryPath( CUnicodeString(), generated );
	FS::CreateDirectory( temporary );
	FillFolder( temporary );
	// The owner gets nothing but the path, so it must recognise by itself a folder that
	// MakeTemporaryPath named.
	CPtr<Image::CImageDocumentFolder> owner( new Image::CImageDocumentFolder( temporary ) );
	EXPECT_TRUE( owner->IsGenerated() );
	// Drops the only reference; the removal happens as the owner is destroyed, so the disk is
	// looked at after this line.
	owner.Release();
	EXPECT_FALSE( FS::DirectoryExists( temporary ) );

	// A given folder keeps what is not the document's.
	const CGivenFolder given;
	FillFolder( given.Path() );
	owner = new Image::CImageDocumentFolder( given.Path() );
	EXPECT_FALSE( owner->IsGenerated() );
	owner.Release();
	// The two foreign names keep the folder itself alive as well; compare the case below, where
	// nothing is left.
	EXPECT_EQ( FolderNames( given.Path() ), OtherFiles );

	// Emptied, it goes.
	const CUnicodeString alone = given / u"alone";
	FS::CreateDirectory( alone );
	WriteTextFile( FS::Merge( alone, Image::ParametersEntryName ), "entry" );
	owner = new Image::CImageDocumentFolder( alone );
	owner.Release();
	EXPECT_FALSE( FS::DirectoryExists( alone ) );
	EXPECT_INTERNAL_ERROR( CPtr<Image::CImageDocumentFolder>( new Image::CImageDocumentFolder( CUnicodeString() ) ) );
}

TEST( DocumentFolderTest, OwnerFollowsNoLink )
{
	const CGivenFolder outside;
	FillFolder( outside.Path() );
	// Taken before any owner exists. Should a removal pass through one of the links, entries would
	// be missing from the later lists.
	const std::vector<std::string> outsideNames = FolderNames( outside.Path() );

	// The folder itself a link: nothing behind it goes.
	const CGivenFolder given;
	Link( outside.Path(), given / u"link" );
	CPtr<Image::CImageDocumentFolder> owner( new Image::CImageDocumentFolder( given / u"link" ) );
	owner.Release();
	EXPECT_EQ( FolderNames( outside.Path() ), outsideNames );

	// Links inside, named as entries: the links go, their targets stay.
	const CUnicodeString folder = given / u"doc";
	FS::CreateDirectory( folder );
	Link( FS::Merge( outside.Path(), Image::ParametersEntryName ), FS::Merge( folder, Image::ParametersEntryName ) );
	// A link to a directory, named as an auxiliary file. Unlike the real directory folder.aux it
	// is removed, since the link itself is not a directory.
	Link( outside.Path(), FS::Merge( folder, u"x.aux" ) );
	owner = new Image::CImageDocumentFolder( folder );
	owner.Release();
	// The folder goes only when it is empty, so its absence proves that both links were removed.
	EXPECT_FALSE( FS::DirectoryExists( folder ) );
	EXPECT_EQ( FolderNames( outside.Path() ), outsideNames );

	// A generated folder holding a link to another folder.
	bool generated = false;
	const CUnicodeString temporary = Image::MakeTemporaryPath( CUnicodeString(), generated );
	FS::CreateDirectory( temporary );
	// A generated folder is removed whole, with all names in it, so here the removal must unlink
	// this one and not descend into it.
	Link( outside.Path(), FS::Merge( temporary, u"into" ) );
	owner = new Image::CImageDocumentFolder( temporary );
	owner.Release();
	EXPECT_FALSE( FS::DirectoryExists( temporary ) );
	EXPECT_EQ( FolderNames( outside.Path() ), outsideNames );
}

TEST( DocumentFolderTest, RefusedFolderIsKeptUnlessTheLibraryGeneratedIt )
{
	const CGivenFolder given;
	// There is no parameters entry, so Open refuses. Both names are ones an owner would delete
	// from a given folder, which makes their survival proof that the deletion was called off.
	WriteTextFile( given / Image::BwPageEntryName, "not a document" );
	WriteTextFile( given / u"x.aux", "not a document" );
	CPtr<CTestDocument> document( new CTestDocument );
	// The true asks for deletion on release; the refusal has to undo that, as the next check
	// shows.
	EXPECT_FALSE( document->Open( given.Path(), true ) );
	EXPECT_FALSE( document->IsTemporary() );
	document.Release();
	EXPECT_EQ( FolderNames( given.Path() ), ( std::vector<std::string>{ "bwPage.vxdat", "x.aux" } ) );

	bool generated = false;
	const CUnicodeString temporary = Image::MakeTemporaryPath( CUnicodeString(), generated );
	FS::CreateDirectory( temporary );
	// This file would be kept in a given folder. Here it goes too, because a generated folder is
	// removed whole even after a refused opening.
	WriteTextFile( FS::Merge( temporary, u"notes.txt" ), "left" );
	document = new CTestDocument;
	EXPECT_FALSE( document->Open( temporary, true ) );
	document.Release();
	EXPECT_FALSE( FS::DirectoryExists( temporary ) );
}

TEST( DocumentFolderTest, TemporaryDocumentGoesWithItsLastPageImage )
{
	bool generated = false;
	const CUnicodeString temporary = Image::MakeTemporaryPath( CUnicodeString(), generated );
	CPtr<CTestDocument> document( new CTestDocument );
	document->Create( temporary, CSize( 4, 3 ), 300, true );
	// The page shares ownership of the temporary folder, so its entries stay readable after the
	// document has gone.
	const CPtr<Image::CImageWithModifiedInfo> page = document->MakePageImage( GrayImage( CSize( 4, 3 ), 300 ).Ptr() );
	document.Release();
	EXPECT_TRUE( FS::FileExists( FS::Merge( temporary, Image::ParametersEntryName ) ) );
	// The pointer is const, so the cast is needed to drop the last reference before the scope ends
	// and look at the disk afterwards.
	const_cast<CPtr<Image::CImageWithModifiedInfo>&>( page ).Release();
	EXPECT_FALSE( FS::DirectoryExists( temporary ) );

	// A document in a given folder hands out pages that keep nothing.
	const CGivenFolder given;
	document = new CTestDocument;
	document->Create( given.Path(), CSize( 4, 3 ) );
	// Create was called without the temporary flag, so there is no owner for the page to share.
	EXPECT_EQ( document->MakePageImage( GrayImage( CSize( 4, 3 ), 300 ).Ptr() )->FolderOwner(), nullptr );
}

TEST( DocumentFolderTest, PreparingEmptiesTheDocumentParametersFirstAndKeepsTheRest )
{
	const CGivenFolder given;
	FillFolder( given.Path() );
	CImageDocumentImpl::PrepareFolder( given.Path() );
	EXPECT_EQ( FolderNames( given.Path() ), OtherFiles );

	// The parameters go before anything else.
	FillFolder( given.Path() );
	// Stops the preparation right after its first removal, which makes the order visible: the
	// parameters are gone while the converters are still there. A folder left in that state is
	// refused by Open and not taken for a whole document.
	Twk::Testing::ArmFaultPoint( "DocumentFolder.ParametersRemoved", Twk::Testing::TFaultAction::Fail );
	EXPECT_CHECK_ERROR( CImageDocumentImpl::PrepareFolder( given.Path() ), Twk::ERR_FILE_ERROR );
	// An armed point outlasts the call that hit it, so it is cleared before the next preparation.
	Twk::Testing::DisarmFaultPoints();
	EXPECT_FALSE( FS::FileExists( given / Image::ParametersEntryName ) );
	EXPECT_TRUE( FS::FileExists( given / Image::ConvertersEntryName ) );

	// A missing folder is made with its missing parent, private.
	const CUnicodeString nested = given / u"a/b";
	// Neither a nor b exists, so the parent has to be made as well.
	CImageDocumentImpl::PrepareFolder( nested );
	struct stat info {};
	ASSERT_EQ( ::stat( nested.ToUtf8().c_str(), &info ), 0 );
	// The mask cuts off the file type bits; 0700 leaves access to the owner alone.
	EXPECT_EQ( info.st_mode & 0777, 0700u );
}

TEST( DocumentFolderTest, CopyTakesRegularFilesAsAskedAndTheParametersLast )
{
	const CGivenFolder source;
	FillFolder( source.Path() );
	::unlink( ( source / Image::GrayComponentEntryName ).ToUtf8().c_str() );
	// Takes the place of the entry removed above, so the copy has to recognise the gray component
	// by a name in other letter case.
	WriteTextFile( source / u"GRAYCOMPONENT.VXDAT", "capitals" );
	Link( source / u"notes.txt", source / u"link.txt" );
	const CGivenFolder target;
	// With these flags the gray component is left out, capitals or not. The link, the directory
	// folder.aux and the temporary file are missing from the list below too, while the foreign
	// notes.txt is copied.
	CImageDocumentImpl::CopyFolderFiles( target / u"copy", source.Path(), true, true, false );
	EXPECT_EQ( FolderNames( target / u"copy" ), ( std::vector<std::string>{ "MASK2.AUX", "cbComponent.vxdat", "colorComponent.vxdat",
													   "converters.vxdat", "crComponent.vxdat", "mask.aux", "metadata.vxdat",
													   "notes.txt", "parameters.vxdat", "preview.vxdat", "properties.vxdat" } ) );
	EXPECT_EQ( ReadFileBytes( target / u"copy/notes.txt" ), ReadFileBytes( source / u"notes.txt" ) );

	CImageDocumentImpl::CopyFolderFiles( target / u"chroma", source.Path(), false, false, true );
	const std::vector<std::string> names = FolderNames( target / u"chroma" );
	// The two counts are added, so one check covers both chroma components.
	EXPECT_EQ( std::count( names.begin(), names.end(), "cbComponent.vxdat" ) + std::count( names.begin(), names.end(), "crComponent.vxdat" ), 0 );
	// The copy keeps the name as it was spelled in the source.
	EXPECT_EQ( std::count( names.begin(), names.end(), "GRAYCOMPONENT.VXDAT" ), 1 );

	// A copy stopped before its last file is no document.
	Twk::Testing::ArmFaultPoint( "DocumentFolder.BeforeParametersCopy", Twk::Testing::TFaultAction::Fail );
	// The fault strikes when all but the parameters has been copied. The converters have arrived,
	// yet the folder lacks the one entry that would let it be opened.
	EXPECT_CHECK_ERROR( CImageDocumentImpl::CopyFolderFiles( target / u"stopped", source.Path(), false, false, false ), Twk::ERR_FILE_ERROR );
	Twk::Testing::DisarmFaultPoints();
	EXPECT_FALSE( FS::FileExists( target / u"stopped/parameters.vxdat" ) );
	EXPECT_TRUE( FS::FileExists( target / u"stopped/converters.vxdat" ) );
}

TEST( DocumentFolderTest, FilesAreReplacedWholeByRenameOrNotAtAll )
{
	const CGivenFolder given;
	const CUnicodeString path = given / u"entry.vxdat";
	WriteTextFile( path, "old" );
	// Keeps the old file reachable after its name has passed to the new one; it is read again
	// further down.
	const int oldFile = ::open( path.ToUtf8().c_str(), O_RDONLY );
	ASSERT_GE( oldFile, 0 );
	const auto write = []( Twk::CBaseFile& file ) { file.Write( "new!", 4 ); };

	// One failure just after the temporary file is made, one when it is ready to be renamed. After
	// either, the old bytes must stand and no second name may be left in the folder.
	for( const char* point : { "DocumentFiles.Created", "DocumentFiles.BeforeRename" } ) {
		SCOPED_TRACE( point );
		Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Fail );
		EXPECT_CHECK_ERROR( CImageDocumentImpl::WriteFileAtomically( path, write, true ), Twk::ERR_FILE_ERROR );
		Twk::Testing::DisarmFaultPoints();
		EXPECT_EQ( ReadFileBytes( path ), ( std::vector<uint8_t>{ 'o', 'l', 'd' } ) );
		EXPECT_EQ( FolderNames( given.Path() ), ( std::vector<std::string>{ "entry.vxdat" } ) );
	}
	CImageDocumentImpl::WriteFileAtomically( path, write, true );
	EXPECT_EQ( ReadFileBytes( path ), ( std::vector<uint8_t>{ 'n', 'e', 'w', '!' } ) );
	// The old file is not rewritten in place: what held it still reads it.
	char old[8] = {};
	// Reads from the start whatever the offset is. Three bytes are the old text; a write in place
	// would have given the four of "new!". The zeroed buffer ends the string for the comparison
	// below.
	EXPECT_EQ( ::pread( oldFile, old, sizeof( old ), 0 ), 3 );
	EXPECT_STREQ( old, "old" );
	::close( oldFile );

	// A link in the entry's place is replaced, not written through.
	const CGivenFolder outside;
	WriteTextFile( outside / u"target", "outside" );
	Link( outside / u"target", given / u"linked.vxdat" );
	CImageDocumentImpl::WriteFileAtomically( given / u"linked.vxdat", write, false );
	// "outside" has 7 bytes; writing through the link would have left 4.
	EXPECT_EQ( ReadFileBytes( outside / u"target" ).size(), 7u );
	struct stat info {};
	// lstat looks at the name itself. stat would follow a link that was still there and report its
	// regular target.
	ASSERT_EQ( ::lstat( ( given / u"linked.vxdat" ).ToUtf8().c_str(), &info ), 0 );
	EXPECT_TRUE( S_ISREG( info.st_mode ) );

	// Entries are read only as regular files, no link followed, no FIFO waited on.
	ASSERT_EQ( ::mkfifo( ( given / u"fifo.vxdat" ).ToUtf8().c_str(), 0600 ), 0 );
	Link( outside / u"target", given / u"again.vxdat" );
	Twk::CFile file;
	// Opening a FIFO for reading normally waits for a writer, and there is none here, so an
	// ordinary open would hang the test.
	EXPECT_CHECK_ERROR( CImageDocumentImpl::OpenEntryFile( file, given / u"fifo.vxdat" ), Twk::ERR_FILE_ERROR );
	// The target is a regular file that could be read, so the refusal is due to the link alone.
	EXPECT_CHECK_ERROR( CImageDocumentImpl::OpenEntryFile( file, given / u"again.vxdat" ), Twk::ERR_FILE_ERROR );
}

} // namespace
