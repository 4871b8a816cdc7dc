// Document objects opened before another object, of this process or another,
// made a new document in their folder: whatever they are asked to read from or
// write to the folder is refused with ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE
// and the new document stays as it was made; what they hold in memory they
// still answer. A copy has read what it needs before it is handed out.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include "image/module/ErrorIds.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace SafetyFixtures;
using CreationFixtures::OpenDocument;
using CreationFixtures::PlainMode;
using DocumentFixtures::CTestAuxiliaryData;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
namespace FS = Twk::FileSystem;

const CSize OldPage( 64, 48 );
const CSize NewPage( 50, 70 );

// Every file of the folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderBytes( const CUnicodeString& folder )
{
	std::map<std::string, std::vector<uint8_t>> files;
	for( const std::string& name : DocumentFixtures::FolderNames( folder ) ) {
		files[name] = DocumentFixtures::ReadFileBytes( FS::Merge( folder, CUnicodeString::FromUtf8( name ) ) );
	}
	return files;
}

// The old document: a gray page without its black-white page, a layer and a
// property. The new one: a black-white page only, of another size.
void MakeOldDocument( const CUnicodeString& folder )
{
	const CPtr<CCreationDocument> document = CreationFixtures::CreateDocument( RandomGrayPage( OldPage.cx, OldPage.cy, 1 ).Ptr(), PlainMode().Ptr(), folder );
	document->SetAuxObject( u"layer", Layer( OldPage, 1 ).Ptr() );
	document->SetValue( u"p", Layer( OldPage, 1 ).Ptr() );
}

void MakeNewDocument( const CUnicodeString& folder )
{
	CreationFixtures::CreateDocument( RandomBlackWhitePage( NewPage.cx, NewPage.cy, 2 ).Ptr(), PlainMode( Image::CDMB_BlackWhiteOnly ).Ptr(), folder );
}

// What a reader of the new document finds: its page and nothing of the old.
void ExpectNewDocument( const CUnicodeString& folder )
{
	const CPtr<CCreationDocument> reader = OpenDocument( folder );
	ASSERT_NE( reader, nullptr );
	EXPECT_TRUE( StorageFixtures::SamePixels( RandomBlackWhitePage( NewPage.cx, NewPage.cy, 2 ).Ptr(), reader->GetBlackWhiteImage().Ptr() ) );
	EXPECT_EQ( reader->GetAuxObject( u"layer" ), nullptr );
	EXPECT_EQ( reader->GetValue( u"p" ), nullptr );
	EXPECT_TRUE( reader->IsConsistent() );
}

struct CStaleCase {
	const char* Name;
	std::function<void( CCreationDocument& )> Work;
};

const CStaleCase StaleCases[] = {
	{ "black-white page made from the old gray page", []( CCreationDocument& stale ) { stale.GetBlackWhiteImage(); } },
	{ "object of the old page size", []( CCreationDocument& stale ) { stale.SetAuxObject( u"other", Layer( OldPage, 2 ).Ptr() ); } },
	{ "object removed", []( CCreationDocument& stale ) { stale.SetAuxObject( u"layer", nullptr ); } },
	{ "object read", []( CCreationDocument& stale ) { stale.GetAuxObject( u"layer" ); } },
	{ "converters read",
		[]( CCreationDocument& stale ) {
			CPtr<Image::ICoordinatesConverter> converter;
			stale.GetCoordinatesConverter( converter, 0, 2 );
		} },
	{ "property written", []( CCreationDocument& stale ) { stale.SetValue( u"q", Layer( OldPage, 3 ).Ptr() ); } },
	{ "properties read", []( CCreationDocument& stale ) { stale.HasValues(); } },
	{ "commit", []( CCreationDocument& stale ) { stale.Commit(); } },
	{ "clone elsewhere",
		[]( CCreationDocument& stale ) {
			CPtr<Image::IImageDocument> copy;
			stale.CloneToFolder( copy, CUnicodeString(), 0 );
		} },
};

TEST( StaleObjectsTest, AnObjectWhoseFolderHoldsANewDocumentRefusesItsEntries )
{
	for( const bool inChild : { false, true } ) {
		for( const CStaleCase& c : StaleCases ) {
			SCOPED_TRACE( std::string( c.Name ) + ( inChild ? ", made by another process" : ", made by another object" ) );
			const DocumentFixtures::CGivenFolder base;
			const CUnicodeString folder = base / u"doc";
			MakeOldDocument( folder );
			const CPtr<CCreationDocument> stale = OpenDocument( folder );
			ASSERT_NE( stale, nullptr );
			if( inChild ) {
				ASSERT_EQ( TestSupport::InChildProcess( [&] {
					MakeNewDocument( folder );
					return 0;
				} ),
					0 );
			} else {
				MakeNewDocument( folder );
			}
			const auto made = FolderBytes( folder );
			EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { c.Work( *stale ); } ),
				std::string( "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" ) + folder.ToUtf8() + ")" );
			// What it holds in memory it still answers.
			EXPECT_EQ( stale->GetResolution(), 300 );
			EXPECT_EQ( stale->GetFolderPath(), folder );
			EXPECT_EQ( FolderBytes( folder ), made );
			ExpectNewDocument( folder );
		}
	}
}

TEST( StaleObjectsTest, AStaleObjectLeavesTheNewDocumentAsItGoes )
{
	const DocumentFixtures::CGivenFolder base;
	const CUnicodeString folder = base / u"doc";
	MakeOldDocument( folder );
	CPtr<CCreationDocument> stale = OpenDocument( folder );
	ASSERT_NE( stale, nullptr );
	// Changes that its release would save.
	stale->GetValue( u"p" );
	stale->Params().BinarizationThreshold = 7;
	MakeNewDocument( folder );
	const auto made = FolderBytes( folder );
	stale.Release();
	EXPECT_EQ( FolderBytes( folder ), made );
	ExpectNewDocument( folder );
}

// A clone hands out a document that has read its converters under the
// locks: a writer that replaces the copy's folder afterwards changes nothing
// of what it answers (the undoable document's save takes its state so).
TEST( StaleObjectsTest, ACopyAnswersItsOwnConvertersAfterItsFolderIsReplaced )
{
	const DocumentFixtures::CGivenFolder base;
	MakeOldDocument( base / u"source" );
	const CPtr<CCreationDocument> source = OpenDocument( base / u"source" );
	ASSERT_NE( source, nullptr );
	for( const bool withImages : { false, true } ) {
		SCOPED_TRACE( withImages ? "CreateWithImages" : "CloneToFolder" );
		const CUnicodeString target = base / u"target";
		MakeNewDocument( target );
		CPtr<Image::IImageDocument> copy;
		if( withImages ) {
			source->CreateWithImages( copy, target, RandomGrayPage( OldPage.cx, OldPage.cy, 3 ).Ptr(), nullptr );
		} else {
			source->CloneToFolder( copy, target, 0 );
		}
		ASSERT_EQ( TestSupport::InChildProcess( [&] {
			MakeNewDocument( target );
			return 0;
		} ),
			0 );
		CPtr<Image::ICoordinatesConverter> converter;
		EXPECT_EQ( TestSupport::RaisedError( [&] { copy->GetCoordinatesConverter( converter, 0, 2 ); } ), "" );
		ASSERT_NE( converter, nullptr );
		EXPECT_EQ( converter->GetResultSize(), OldPage );
		Twk::CSize size;
		copy->GetImageSize( size, 0 );
		EXPECT_EQ( size, OldPage );
		ExpectNewDocument( target );
	}
}

} // namespace
