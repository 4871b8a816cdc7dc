// Auxiliary objects of a document: file names, reading back with class and
// size checks, replacing and removing, objects kept in memory only, pending
// objects of a document being made, and two objects on one folder.
#include "tests/document/DocumentFixture.h"

#include "image/metadata/MetadataEntry.h"
#include "image/metadata/RootMetadata.h"
#include "image/module/StaticTables.h"

#include "framework/Archive.h"
#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace DocumentFixtures;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
namespace FS = Twk::FileSystem;

// The page size behind every object made here. Objects of 41 by 30 or 30 by 40 are the misfits the
// tests use against it.
const CSize Page( 40, 30 );

CPtr<CTestAuxiliaryData> Layer( int payload, CSize size = Page )
{
	return new CTestAuxiliaryData( size, payload );
}

// Compares objects by content, so an object read back from disk can be checked against the one
// that was stored.
int Payload( const CPtr<Image::IAuxiliaryData>& object )
{
	return Twk::CheckedCast<CTestAuxiliaryData>( object )->Payload;
}

// Gives each test a folder with a freshly created document in it. The document is declared after
// the folder, so C++ destroys it first, while the folder object still exists.
class AuxiliaryObjectsTest : public testing::Test {
protected:
	CGivenFolder folder;
	CPtr<CTestDocument> document{ new CTestDocument };

	void SetUp() override { document->Create( folder.Path(), Page ); }
	// Opens a second document object on the same folder, with nothing in memory from the first, so
	// what it returns has come from disk. An empty spelling means the fixture's own path. The
	// check is EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns
	// a value.
	CPtr<CTestDocument> Reopen( const CUnicodeString& spelling = CUnicodeString() ) const
	{
		CPtr<CTestDocument> other( new CTestDocument );
		EXPECT_TRUE( other->Open( spelling.IsEmpty() ? folder.Path() : spelling ) );
		return other;
	}
	// The records of the stored parameters.
	Image::CAuxiliaryFileMap StoredRecords() const { return Reopen()->Params().AuxiliaryFiles; }
	// Overwrites an object's file behind the document's back. The record in the parameters stays
	// as it was, so only the read can notice the change. A null object is written as such, which
	// one of the damage cases relies on.
	void WriteObjectFile( const CUnicodeString& name, Twk::IObject* object ) const
	{
		Twk::CFile file( folder / name, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		Twk::CArchive archive( file, Twk::CArchive::store );
		archive.WriteObject( object );
		archive.Flush();
	}
};

TEST_F( AuxiliaryObjectsTest, FilesAreNamedAfterTheObjectWhenTheNameIsFree )
{
	// Put there before any object is stored, so the later object named orphan finds its natural
	// file name occupied by a file no record mentions.
	WriteTextFile( folder / u"orphan.aux", "left by a crash" );
	// Thirty-two upper-case hexadecimal digits without braces or hyphens. regex_match has to match
	// the whole name, so a prefix or suffix would fail.
	const std::regex guidName( "[0-9A-F]{32}\\.aux" );
	struct CCase {
		const char16_t* name;
		const char* file;  // null: a GUID name
	};
	const CCase cases[] = {
		{ u"mask", "mask.aux" },
		{ u"MASK", nullptr },       // mask.aux is taken, whatever the case
		{ u"a:b", nullptr },        // characters a file name cannot hold
		{ u"what?", nullptr },
		{ u"x.", nullptr },         // "x..aux" would not be read back
		{ u"orphan", nullptr },     // a file without record keeps its name
		{ u"\u00E9t\u00E9", "\u00E9t\u00E9.aux" },
	};
	// The cases share one document and build on each other: the first takes mask.aux, which is
	// what drives MASK to a GUID name. Reordering them changes the expected names.
	for( const CCase& c : cases ) {
		SCOPED_TRACE( CUnicodeString( c.name ).ToUtf8() );
		document->SetAuxObject( c.name, Layer( 1 ).Ptr() );
		// Throws when no record was made, so a missing record fails the test instead of being
		// compared as an empty name.
		const CUnicodeString fileName = document->Params().AuxiliaryFiles.at( c.name );
		if( c.file != nullptr ) {
			EXPECT_EQ( fileName.ToUtf8(), c.file );
		} else {
			EXPECT_TRUE( std::regex_match( fileName.ToUtf8(), guidName ) ) << fileName.ToUtf8();
		}
		EXPECT_TRUE( FS::FileExists( folder / fileName ) );
	}
	// The document is still open here, so the records must have been stored by the SetAuxObject
	// calls themselves and not by a release.
	EXPECT_EQ( StoredRecords(), document->Params().AuxiliaryFiles );
	Twk::CArray<CUnicodeString> names;
	document->GetAuxObjectNames( names );
	// Names come back ordered by character code: the upper-case M sorts before the small letters,
	// and the accented name comes last. MASK and mask are two separate objects.
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"MASK", u"a:b", u"mask", u"orphan", u"what?", u"x.", u"\u00E9t\u00E9" } ) );
	// A name made only of blanks, and an empty one, are errors of the caller and not names that
	// fall back to a GUID.
	EXPECT_INTERNAL_ERROR( document->IsAuxFileNameFree( u"   " ) );
	EXPECT_INTERNAL_ERROR( document->SetAuxObject( CUnicodeString(), Layer( 1 ).Ptr() ) );
}

TEST_F( AuxiliaryObjectsTest, StoredObjectsReadBackWithTheirClassAndSizeChecked )
{
	document->SetAuxObject( u"mask", Layer( 7 ).Ptr() );
	CPtr<CTestDocument> reopened = Reopen();
	const CPtr<Image::IAuxiliaryData> read = reopened->GetAuxObject( u"mask" );
	EXPECT_EQ( Payload( read ), 7 );
	// The second call must return the object the first one read, so the file is read once and
	// callers share one instance.
	EXPECT_EQ( reopened->GetAuxObject( u"mask" ), read );
	// An unknown name gives null, not an error; errors are kept for a recorded object whose file
	// is bad.
	EXPECT_EQ( reopened->GetAuxObject( u"none" ), nullptr );

	struct CCase {
		const char* name;
		std::function<void( const CUnicodeString& file )> damage;
	};
	// Each case damages the file in one way. The size of 30 by 40 has the same area as the page,
	// 1200, so a check that compared only areas would let it through.
	const CCase cases[] = {
		{ "other class", [&]( const CUnicodeString& file ) {
			 const CPtr<Image::CRootMetadata> foreign( new Image::CRootMetadata );
			 WriteObjectFile( file, foreign.Ptr() );
		 } },
		{ "other size", [&]( const CUnicodeString& file ) { WriteObjectFile( file, Layer( 7, CSize( 30, 40 ) ).Ptr() ); } },
		{ "no object", [&]( const CUnicodeString& file ) { WriteObjectFile( file, nullptr ); } },
		{ "cut short", [&]( const CUnicodeString& file ) {
			 std::vector<uint8_t> bytes = ReadFileBytes( folder / file );
			 bytes.resize( bytes.size() - 1 );
			 Twk::CFile( folder / file, Twk::CFile::modeCreate | Twk::CFile::modeWrite ).Write( bytes.data(), bytes.size() );
		 } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		// Stores a good object again, because the previous round left the file damaged.
		document->SetAuxObject( u"mask", Layer( 7 ).Ptr() );
		const CUnicodeString file = document->Params().AuxiliaryFiles.at( u"mask" );
		c.damage( file );
		// A new document is needed: only one that does not yet hold the object has to read the
		// damaged file.
		CPtr<CTestDocument> damaged = Reopen();
		// All four kinds of damage end in the same error, which carries the full path of the
		// object's file.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { damaged->GetAuxObject( u"mask" ); } ),
			"ERR_BAD_ARCHIVE(" + ( folder / file ).ToUtf8() + ")" );
		EXPECT_FALSE( damaged->IsCached( u"mask" ) );
	}
}

TEST_F( AuxiliaryObjectsTest, RemovingRewritesTheParametersBeforeTheFileGoes )
{
	document->SetAuxObject( u"mask", Layer( 1 ).Ptr() );
	const CUnicodeString parameters = folder / Image::ParametersEntryName;

	// An unrecorded name changes nothing on disk.
	const std::string stamp = FileStamp( parameters );
	// Both the stamp of the parameters and the list of files are compared, so neither a rewrite
	// nor a stray file goes unnoticed.
	const std::vector<std::string> names = FolderNames( folder.Path() );
	document->SetAuxObject( u"other", nullptr );
	EXPECT_EQ( FileStamp( parameters ), stamp );
	EXPECT_EQ( FolderNames( folder.Path() ), names );

	// A crash between the record and the file leaves a file without record.
	Twk::Testing::ArmFaultPoint( "AuxiliaryObjects.RecordRemoved", Twk::Testing::TFaultAction::Fail );
	// The failure strikes between the two steps of a removal. The record is already gone from disk
	// while mask.aux is still there, which fixes the order: the reverse would leave a record
	// pointing at no file.
	EXPECT_CHECK_ERROR( document->SetAuxObject( u"mask", nullptr ), Twk::ERR_FILE_ERROR );
	Twk::Testing::DisarmFaultPoints();
	EXPECT_TRUE( StoredRecords().empty() );
	EXPECT_TRUE( FS::FileExists( folder / u"mask.aux" ) );

	document->SetAuxObject( u"mask", Layer( 2 ).Ptr() );
	// The leftover mask.aux counts as taken, so the new object gets another file name and does not
	// overwrite it.
	EXPECT_NE( document->Params().AuxiliaryFiles.at( u"mask" ), CUnicodeString( u"mask.aux" ) );
	document->SetAuxObject( u"mask", nullptr );
	EXPECT_TRUE( StoredRecords().empty() );
	EXPECT_FALSE( document->IsCached( u"mask" ) );
	// Only the file of the second object was deleted. The leftover stays, since no record leads to
	// it.
	EXPECT_EQ( FolderNames( folder.Path() ), ( std::vector<std::string>{ "mask.aux", "parameters.vxdat" } ) );
}

TEST_F( AuxiliaryObjectsTest, AnObjectThatDoesNotFitChangesNothing )
{
	document->SetAuxObject( u"mask", Layer( 1 ).Ptr() );
	const std::vector<uint8_t> file = ReadFileBytes( folder / u"mask.aux" );
	// One pixel too wide for the page of 40 by 30. The checks below show that the refusal comes
	// before the object in memory, the file or the record is touched.
	EXPECT_INTERNAL_ERROR( document->SetAuxObject( u"mask", Layer( 2, CSize( 41, 30 ) ).Ptr() ) );
	EXPECT_EQ( Payload( document->GetAuxObject( u"mask" ) ), 1 );
	EXPECT_EQ( ReadFileBytes( folder / u"mask.aux" ), file );
	EXPECT_EQ( StoredRecords().count( u"mask" ), 1u );
	EXPECT_EQ( Payload( Reopen()->GetAuxObject( u"mask" ) ), 1 );
}

TEST_F( AuxiliaryObjectsTest, AFailedWriteLeavesNoRecordAndNothingPending )
{
	// Makes the store fail at a point before the record is kept. The test demands no record, no
	// object in memory and nothing pending, but makes no claim about a file left in the folder.
	Twk::Testing::ArmFaultPoint( "AuxiliaryObjects.FileWritten", Twk::Testing::TFaultAction::Fail );
	EXPECT_CHECK_ERROR( document->SetAuxObject( u"mask", Layer( 1 ).Ptr() ), Twk::ERR_FILE_ERROR );
	Twk::Testing::DisarmFaultPoints();
	EXPECT_TRUE( document->Params().AuxiliaryFiles.empty() );
	EXPECT_TRUE( StoredRecords().empty() );
	EXPECT_FALSE( document->IsCached( u"mask" ) );
	EXPECT_TRUE( document->HasNoPendingAuxObjects() );
}

TEST_F( AuxiliaryObjectsTest, ObjectsKeptInMemoryAreNeverStored )
{
	// The last argument, false, marks the object as one that is not to be stored.
	const CPtr<CTestAuxiliaryData> transient( new CTestAuxiliaryData( Page, 3, false ) );
	document->SetAuxObject( u"transient", transient.Ptr() );
	// The same pointer comes back, not a copy. There is no file to read it from, so a new document
	// on the folder finds nothing under this name.
	EXPECT_EQ( document->GetAuxObject( u"transient" ).Ptr(), transient.Ptr() );
	EXPECT_TRUE( document->Params().AuxiliaryFiles.empty() );
	EXPECT_TRUE( document->HasNoPendingAuxObjects() );
	EXPECT_EQ( FolderNames( folder.Path() ), ( std::vector<std::string>{ "parameters.vxdat" } ) );
	EXPECT_EQ( Reopen()->GetAuxObject( u"transient" ), nullptr );
}

TEST_F( AuxiliaryObjectsTest, ADocumentBeingMadeKeepsItsObjectsPendingUntilStored )
{
	CPtr<CTestDocument> making( new CTestDocument );
	const CGivenFolder other;
	// Setting the folder and page size by hand, without Create or Open, leaves the document in the
	// state of being made, in which objects are collected and not written.
	making->SetFolder( other.Path() );
	making->Params().PageSize = Page;
	making->SetAuxObject( u"b", Layer( 2 ).Ptr() );
	making->SetAuxObject( u"a", Layer( 1 ).Ptr() );
	EXPECT_FALSE( making->HasNoPendingAuxObjects() );
	// Saving is refused while objects are pending, and the refusal itself must leave the folder
	// empty.
	EXPECT_INTERNAL_ERROR( making->SaveChangedEntries() );
	EXPECT_TRUE( FolderNames( other.Path() ).empty() );
	making->StorePendingAuxObjects();
	EXPECT_TRUE( making->HasNoPendingAuxObjects() );
	// The files are there; the parameters wait for the end of the making.
	EXPECT_EQ( FolderNames( other.Path() ), ( std::vector<std::string>{ "a.aux", "b.aux" } ) );
	// Writes the records of a.aux and b.aux. The document reopened below finds its objects through
	// them.
	making->StoreParameters( true );

	CPtr<CTestDocument> reopened( new CTestDocument );
	ASSERT_TRUE( reopened->Open( other.Path() ) );
	// Brings every recorded object into memory without asking for it by name, as the two IsCached
	// checks confirm.
	reopened->LoadAllAuxObjects();
	EXPECT_TRUE( reopened->IsCached( u"a" ) && reopened->IsCached( u"b" ) );
	EXPECT_EQ( Payload( reopened->GetAuxObject( u"b" ) ), 2 );
}

TEST_F( AuxiliaryObjectsTest, TwoObjectsOnOneFolderKeepEachOthersRecords )
{
	CPtr<CTestDocument> first = Reopen();
	CPtr<CTestDocument> second = Reopen( folder.Path() + u"//" );
	first->SetAuxObject( u"first", Layer( 1 ).Ptr() );
	// The second document was opened before the first stored anything. Had it written its own old
	// records, the record of first would be lost and the count would be 1.
	second->SetAuxObject( u"second", Layer( 2 ).Ptr() );
	EXPECT_EQ( StoredRecords().size(), 2u );
	// Each sees what the other stored since it opened.
	EXPECT_EQ( Payload( second->GetAuxObject( u"first" ) ), 1 );
	first->SetAuxObject( u"first", nullptr );
	// The second document has already read the object that the first one just removed. Storing
	// third must not bring that record back.
	second->SetAuxObject( u"third", Layer( 3 ).Ptr() );
	// Both are released before the records are compared, so a release that wrote outdated records
	// would show up too.
	first.Release();
	second.Release();
	const Image::CAuxiliaryFileMap expected = { { u"second", u"second.aux" }, { u"third", u"third.aux" } };
	EXPECT_EQ( StoredRecords(), expected );
	EXPECT_EQ( FolderNames( folder.Path() ), ( std::vector<std::string>{ "parameters.vxdat", "second.aux", "third.aux" } ) );
}

} // namespace
