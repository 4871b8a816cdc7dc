// The record entries of a document folder, the steps that hand properties and
// metadata to the pages, the document's invariants and what its release saves.
#include "tests/document/DocumentFixture.h"

#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/module/StaticTables.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

namespace {

using namespace DocumentFixtures;
using Image::CImageDocumentImpl;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;
namespace FS = Twk::FileSystem;

// The page size of every document here; sizes such as 41 by 30 or 40 by 31 are one pixel off it on
// purpose.
const CSize Page( 40, 30 );

// Each test starts from a new document in its own folder, which has a parameters entry but no
// properties, metadata or converters yet. Tests write to the folder directly to stage damaged
// entries.
class DocumentEntriesTest : public testing::Test {
protected:
	CGivenFolder folder;
	CPtr<CTestDocument> document{ new CTestDocument };

	void SetUp() override { document->Create( folder.Path(), Page ); }
	CUnicodeString Entry( const CUnicodeString& name ) const { return folder / name; }
	CPtr<CTestDocument> Reopen() const
	{
		CPtr<CTestDocument> other( new CTestDocument );
		EXPECT_TRUE( other->Open( folder.Path() ) );
		return other;
	}
};

TEST_F( DocumentEntriesTest, PropertiesAreTakenUpOnceAndAnAbsentEntryIsAnEmptySet )
{
	// A value set before the first load. Since the folder has no properties entry, the load must
	// replace it with an empty set and not keep it.
	document->Properties()->SetValue( u"stale", new CTestAuxiliaryData( Page, 0 ) );
	document->LoadProperties();
	EXPECT_FALSE( document->Properties()->HasValues() );

	CPtr<CTestDocument> writer = Reopen();
	writer->Properties()->SetValue( u"p", new CTestAuxiliaryData( Page, 5 ) );
	writer->StoreProperties( true );
	CPtr<CTestDocument> reader = Reopen();
	// The page is set before the load, so the load has a page to hand the properties to. The check
	// below expects the very same set object on the page, not a copy.
	reader->GrayPage() = reader->MakePageImage( GrayImage( Page, 300 ).Ptr() );
	reader->LoadProperties();
	EXPECT_TRUE( reader->Properties()->HasValues() );
	EXPECT_EQ( reader->GrayPage()->GetImageInfo()->GetProperties(), reader->Properties() );

	// A second load reads nothing, though another object rewrote the entry.
	writer->Properties()->RemoveAll();
	writer->StoreProperties( true );
	// The writer has just stored an empty set. If this call read the entry again, the reader would
	// lose its values.
	reader->LoadProperties();
	EXPECT_TRUE( reader->Properties()->HasValues() );

	// A damaged entry raises and leaves the set as it was, not taken up.
	WriteFileBytes( Entry( Image::PropertiesEntryName ), { 1, 1 } );
	CPtr<CTestDocument> damaged = Reopen();
	// Set before the failing load to show that the set in memory is replaced only after the entry
	// has been read completely.
	damaged->Properties()->SetValue( u"kept", new CTestAuxiliaryData( Page, 1 ) );
	EXPECT_CHECK_ERROR( damaged->LoadProperties(), Twk::ERR_BAD_ARCHIVE );
	EXPECT_FALSE( damaged->PropertiesLoaded() );
	EXPECT_NE( damaged->Properties()->GetValue( u"kept" ), nullptr );
}

TEST_F( DocumentEntriesTest, MetadataWithoutARecordIsARootHoldingTheDocumentTag )
{
	// Checks that the tree holds one entry, the tag with the integer value 1. A failed ASSERT in a
	// lambda only leaves the lambda, so the rest of the test still runs.
	const auto checkOnlyTag = []( Image::IMetadata& metadata ) {
		Twk::CArray<CUnicodeString> names;
		metadata.GetEntryNames( names, true );
		ASSERT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"doc/documentTag" } ) );
		const CPtr<Image::IMetadataEntry> tag = metadata.GetEntry( u"doc/documentTag" );
		EXPECT_EQ( tag->GetType(), Image::MET_SLong );
		int64_t value = 0;
		EXPECT_TRUE( tag->GetIntegerValue( value ) );
		EXPECT_EQ( value, 1 );
	};
	// No entry file.
	document->LoadMetadata();
	ASSERT_NE( document->Metadata(), nullptr );
	checkOnlyTag( *document->Metadata() );

	// A record that says there is none.
	WriteFileBytes( Entry( Image::MetadataEntryName ), TestSupport::Hex( "00 00000000" ) );
	CPtr<CTestDocument> reopened = Reopen();
	// As with the properties, the page is in place before the load and must receive the document's
	// own metadata object, even though the record held none and the tree was built afresh.
	reopened->BlackWhitePage() = reopened->MakePageImage( BlackWhiteImage( Page, 300 ).Ptr() );
	reopened->LoadMetadata();
	checkOnlyTag( *reopened->Metadata() );
	EXPECT_EQ( reopened->BlackWhitePage()->GetImageInfo()->GetMetadata(), reopened->Metadata() );

	// A tag already there keeps its value; the stored tree comes back.
	const CPtr<Image::CMetadataEntry> tag( new Image::CMetadataEntry );
	// A text in place of the integer 1, so the value and the type both differ from the default tag
	// and an overwritten tag would be noticed.
	tag->SetStringValue( u"mine", Image::MET_Ascii );
	reopened->Metadata()->SetEntry( u"doc/documentTag", tag.Ptr() );
	reopened->StoreMetadata( true );
	CPtr<CTestDocument> again = Reopen();
	// This load finds a tag in the stored tree and so must not put its own in place of it.
	again->LoadMetadata();
	CUnicodeString kept;
	EXPECT_TRUE( again->Metadata()->GetEntry( u"doc/documentTag" )->GetStringValue( kept ) );
	EXPECT_EQ( kept, CUnicodeString( u"mine" ) );

	// A document not open yet takes up nothing.
	CPtr<CTestDocument> closed( new CTestDocument );
	// The folder already holds a metadata entry, so it is the state of the document and not a
	// missing file that makes the load do nothing.
	closed->SetFolder( folder.Path() );
	closed->LoadMetadata();
	EXPECT_FALSE( closed->MetadataLoaded() );
}

// A metadata record whose tree is depth levels deep.
std::vector<uint8_t> DeepMetadataRecord( int depth )
{
	// Builds the bytes by hand in a loop, so no tree of real objects has to be made and a depth of
	// 10000 costs no recursion here. Each level has no entries and one child named c. The last
	// node has neither, so a depth of 2 gives the root, c and c inside c.
	return TestSupport::StoreBytes( [depth]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 0 );
		archive << int32_t( 1 ) << CUnicodeString( u"Image.RootMetadata" );
		for( int level = 0; level < depth; level++ ) {
			archive.SerializeVersion( 0 );
			archive << int32_t( 0 ) << int32_t( 1 ) << CUnicodeString( u"c" );
		}
		archive.SerializeVersion( 0 );
		archive << int32_t( 0 ) << int32_t( 0 );
	} );
}

TEST_F( DocumentEntriesTest, DamagedEntriesRaiseTheirErrorsAndChangeNothing )
{
	const CUnicodeString metadataPath = Entry( Image::MetadataEntryName );
	const CUnicodeString convertersPath = Entry( Image::ConvertersEntryName );
	struct CCase {
		const char* name;
		CUnicodeString path;
		std::vector<uint8_t> bytes;
		std::string error;
		// The loader that reads the damaged entry, as a member pointer, so metadata and converters
		// can share one table.
		void ( CImageDocumentImpl::*load )();
	};
	const std::string metadataError = "ERR_BAD_ARCHIVE(" + metadataPath.ToUtf8() + ")";
	const std::string convertersError = "ERR_BAD_ARCHIVE(" + convertersPath.ToUtf8() + ")";
	// Makes a converters record with a chosen source: none, one of a foreign class, or a real
	// converter of the given size. The page chain is a real converter in each of them.
	const auto converterRecord = []( const CUnicodeString& sourceClass, CSize pageSize ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.SerializeVersion( 0 );
			archive << uint32_t( 0 );
			if( sourceClass.IsEmpty() ) {
				archive.WriteObject( nullptr );
			} else if( sourceClass == u"Test.AuxiliaryData" ) {
				const CPtr<CTestAuxiliaryData> foreign( new CTestAuxiliaryData( pageSize, 0 ) );
				archive.WriteObject( foreign.Ptr() );
			} else {
				const CPtr<CSizeConverter> source( new CSizeConverter( pageSize, pageSize ) );
				archive.WriteObject( source.Ptr() );
			}
			// Made with the same size as the source. For 41 by 30 the two therefore agree with
			// each other, and only the comparison with the page of 40 by 30 can refuse them.
			const CPtr<CSizeConverter> chain( new CSizeConverter( pageSize, pageSize ) );
			archive.WriteObject( chain.Ptr() );
		} );
	};
	const CCase cases[] = {
		{ "metadata foreign", metadataPath,
			TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
				archive.SerializeVersion( 0 );
				// The 1 says that a metadata object follows. What follows is readable but of
				// another class, so the class check is what must raise.
				archive << int32_t( 1 );
				const CPtr<CTestAuxiliaryData> foreign( new CTestAuxiliaryData( Page, 0 ) );
				archive.WriteObject( foreign.Ptr() );
			} ),
			metadataError, &CImageDocumentImpl::LoadMetadata },
		{ "metadata missing", metadataPath, TestSupport::Hex( "00 01000000 00" ), metadataError, &CImageDocumentImpl::LoadMetadata },
		{ "metadata 10000 deep", metadataPath, DeepMetadataRecord( 10000 ), metadataError, &CImageDocumentImpl::LoadMetadata },
		{ "metadata version 1", metadataPath, TestSupport::Hex( "01 00000000" ), "ERR_BAD_ARCHIVE_VERSION(" + metadataPath.ToUtf8() + ")",
			&CImageDocumentImpl::LoadMetadata },
		{ "converters missing", convertersPath, converterRecord( u"", Page ), convertersError, &CImageDocumentImpl::LoadConverters },
		{ "converters foreign", convertersPath, converterRecord( u"Test.AuxiliaryData", Page ), convertersError,
			&CImageDocumentImpl::LoadConverters },
		{ "converters unfitting", convertersPath, converterRecord( u"Test.SizeConverter", CSize( 41, 30 ) ),
			"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + folder.Path().ToUtf8() + ")", &CImageDocumentImpl::LoadConverters },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		WriteFileBytes( c.path, c.bytes );
		// Opening has to succeed with the damaged entry already in place, since these entries are
		// read only by their own load calls.
		CPtr<CTestDocument> opened = Reopen();
		// The objects held before the load are kept for comparison, so a failed load that put in a
		// new object, even an empty one, is found out.
		const CPtr<Image::IMetadata> metadataBefore = opened->Metadata();
		const CPtr<Image::ICoordinatesConverter> sourceBefore = opened->Converters().SourceConverter;
		// The text names the path as well as the error. Unfitting converters report the folder of
		// the document, while the unreadable entries report their own file.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ( opened.Ptr()->*c.load )(); } ), c.error );
		EXPECT_EQ( opened->Metadata(), metadataBefore );
		EXPECT_EQ( opened->Converters().SourceConverter, sourceBefore );
		EXPECT_FALSE( opened->MetadataLoaded() );
		EXPECT_FALSE( opened->ConvertersLoaded() );
		::unlink( c.path.ToUtf8().c_str() );
	}
	// The deepest tree a record may hold still loads.
	WriteFileBytes( metadataPath, DeepMetadataRecord( 255 ) );
	CPtr<CTestDocument> opened = Reopen();
	// With 255 levels accepted and 10000 refused, the limit on depth is tested from both sides.
	opened->LoadMetadata();
	EXPECT_TRUE( opened->MetadataLoaded() );
	// No converters entry: the file error.
	EXPECT_CHECK_ERROR( opened->LoadConverters(), Twk::ERR_FILE_ERROR );
}

TEST_F( DocumentEntriesTest, ConvertersFitThePageAndThePreview )
{
	// A reference to the document's own record, so each assignment below changes what the next
	// consistency check sees.
	Image::CDocumentCoordinateConverters& record = document->Converters();
	// The source converter has 80 by 60 on both sides, and the chain leads from there to the page
	// of 40 by 30. The two must meet at 80 by 60.
	record.SourceConverter = new CSizeConverter( CSize( 80, 60 ), CSize( 80, 60 ) );
	record.PageChain = new CSizeConverter( CSize( 80, 60 ), Page );
	document->StoreConverters( true );
	EXPECT_TRUE( document->AreConvertersConsistent() );
	CPtr<CTestDocument> reopened = Reopen();
	reopened->LoadConverters();
	EXPECT_EQ( reopened->Converters().PageChain->GetSourceSize(), CSize( 80, 60 ) );

	// With a preview, its converter must lead from the page to its size.
	document->Params().SetAttributes( 0, Image::DPB_HasPreview );
	document->Preview() = GrayImage( CSize( 4, 3 ), 30 );
	// The parameters now announce a preview and there is an image of 4 by 3, but no converter
	// leads to it, which is already inconsistent.
	EXPECT_FALSE( document->AreConvertersConsistent() );
	record.PreviewConverter = new CSizeConverter( Page, CSize( 4, 3 ) );
	EXPECT_TRUE( document->AreConvertersConsistent() );
	// Ends at 4 by 2 where the preview is 4 by 3.
	record.PreviewConverter = new CSizeConverter( Page, CSize( 4, 2 ) );
	EXPECT_FALSE( document->AreConvertersConsistent() );
	// Ends at the right size but starts one pixel lower than the page.
	record.PreviewConverter = new CSizeConverter( CSize( 40, 31 ), CSize( 4, 3 ) );
	EXPECT_FALSE( document->AreConvertersConsistent() );
	// The chain now starts at 81 while the source has 80. The preview converter is made good again
	// on the next line, so the chain is the only cause of the refusal.
	record.PageChain = new CSizeConverter( CSize( 81, 60 ), Page );
	record.PreviewConverter = new CSizeConverter( Page, CSize( 4, 3 ) );
	EXPECT_FALSE( document->AreConvertersConsistent() );
}

TEST_F( DocumentEntriesTest, ConsistencyOfAnOpenDocument )
{
	struct CCase {
		const char* name;
		std::function<void( CTestDocument& )> change;
		bool consistent;
	};
	const auto page = []( CTestDocument& d, CSize size, int resolution ) { return d.MakePageImage( GrayImage( size, resolution ).Ptr() ); };
	// Each row makes a change to a document that is otherwise consistent. The rows expecting true
	// show that the change next to them fails for its own reason and not because a page or a load
	// was involved.
	const CCase cases[] = {
		{ "gray page", [&]( CTestDocument& d ) { d.GrayPage() = page( d, Page, 300 ); }, true },
		{ "one pixel wider", [&]( CTestDocument& d ) { d.GrayPage() = page( d, CSize( 41, 30 ), 300 ); }, false },
		{ "one pixel lower", [&]( CTestDocument& d ) { d.BlackWhitePage() = page( d, CSize( 40, 31 ), 300 ); }, false },
		{ "other resolution", [&]( CTestDocument& d ) { d.GrayPage() = page( d, Page, 200 ); }, false },
		{ "colour without gray", [&]( CTestDocument& d ) { d.ColorPage() = page( d, Page, 300 ); }, false },
		{ "no page at all", []( CTestDocument& d ) { d.HasBlackWhiteEntry() = false; }, false },
		{ "preview bit without preview", []( CTestDocument& d ) { d.Params().SetAttributes( 0, Image::DPB_HasPreview ); }, false },
		{ "preview without bit", []( CTestDocument& d ) { d.Preview() = GrayImage( CSize( 4, 3 ), 30 ); }, false },
		{ "properties not handed to a page", [&]( CTestDocument& d ) {
			 // The order matters: a page set after the load is not given the properties by anyone,
			 // so document and page disagree. The next row does the same two steps the other way
			 // round and passes.
			 d.LoadProperties();
			 d.GrayPage() = page( d, Page, 300 );
		 }, false },
		{ "properties handed to the pages", [&]( CTestDocument& d ) {
			 d.GrayPage() = page( d, Page, 300 );
			 d.LoadProperties();
		 }, true },
		{ "metadata not handed to a page", [&]( CTestDocument& d ) {
			 d.LoadMetadata();
			 d.BlackWhitePage() = page( d, Page, 300 );
		 }, false },
		{ "converters unfitting", []( CTestDocument& d ) {
			 d.Converters().SourceConverter = new CSizeConverter( Page, Page );
			 // The source matches the page, but the chain ends at 1 by 1.
			 d.Converters().PageChain = new CSizeConverter( Page, CSize( 1, 1 ) );
			 // Set by hand because no entry was read; the document must look as if its converters
			 // had been loaded.
			 d.ConvertersLoaded() = true;
		 }, false },
	};
	// The original bytes of the parameters, put back after each case so that a preview bit set in
	// one does not reach the next.
	const std::vector<uint8_t> stored = ReadFileBytes( Entry( Image::ParametersEntryName ) );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.name );
		CPtr<CTestDocument> opened = Reopen();
		// Gives each case a page to start from without an image in memory. The row with no page at
		// all takes exactly this away.
		opened->HasBlackWhiteEntry() = true;
		c.change( *opened );
		EXPECT_EQ( opened->IsConsistent(), c.consistent );
		// Its release saves the changed parameters: the next case starts anew.
		opened.Release();
		WriteFileBytes( Entry( Image::ParametersEntryName ), stored );
	}
	// A page whose two resolutions differ breaks a precondition.
	CPtr<CTestDocument> opened = Reopen();
	opened->GrayPage() = page( *opened, Page, 300 );
	// Resolutions of 300 and 200 on one page are a caller's error, so the check raises and does
	// not return false. A document that was never opened, below, simply gives false.
	opened->GrayPage()->SetResolution( 300, 200 );
	EXPECT_INTERNAL_ERROR( opened->IsConsistent() );
	CPtr<CTestDocument> closed( new CTestDocument );
	EXPECT_FALSE( closed->IsConsistent() );
}

TEST_F( DocumentEntriesTest, ReleaseSavesOnlyWhatChangedAndKeepsWhatOthersStored )
{
	// The fixture's own document goes first, so its release cannot touch the parameters after the
	// stamp is taken.
	document.Release();
	const CUnicodeString parameters = Entry( Image::ParametersEntryName );
	const std::string stamp = FileStamp( parameters );
	// Opened and released without a change: neither the stamp nor the list of files may differ.
	Reopen().Release();
	EXPECT_EQ( FileStamp( parameters ), stamp );
	EXPECT_EQ( FolderNames( folder.Path() ), ( std::vector<std::string>{ "parameters.vxdat" } ) );

	// Two objects on two spellings of the folder change different fields.
	CPtr<CTestDocument> first = Reopen();
	CPtr<CTestDocument> second( new CTestDocument );
	ASSERT_TRUE( second->Open( folder.Path() + u"/./" ) );
	first->Params().SetAttributes( 0, Image::DPB_Photo );
	second->Params().BinarizationThreshold = 7;
	// Setting the mark is enough to have the properties stored at release, though the set itself
	// is empty. The test looks for the file at the end.
	second->PropertiesModified() = true;
	// Stores the photo bit. The second document still holds parameters from before that, so its
	// own release must add the threshold to what is on disk and not write its old copy over it.
	first.Release();
	EXPECT_NE( FileStamp( parameters ), stamp );
	second.Release();
	const CPtr<CTestDocument> reader = Reopen();
	EXPECT_TRUE( reader->Params().Has( Image::DPB_Photo ) );
	EXPECT_EQ( reader->Params().BinarizationThreshold, 7 );
	EXPECT_TRUE( FS::FileExists( Entry( Image::PropertiesEntryName ) ) );

	// A temporary document writes nothing when it goes.
	bool generated = false;
	const CUnicodeString temporary = Image::MakeTemporaryPath( CUnicodeString(), generated );
	CPtr<CTestDocument> scratch( new CTestDocument );
	scratch->Create( temporary, Page, 300, true );
	// A real change, which a document that is not temporary would save at release.
	scratch->Params().BinarizationThreshold = 3;
	const std::string temporaryStamp = FileStamp( FS::Merge( temporary, Image::ParametersEntryName ) );
	// This page image outlives the document, and the stamp of the parameters is read while it is
	// still held.
	CPtr<Image::CImageWithModifiedInfo> keeper = scratch->MakePageImage( GrayImage( Page, 300 ).Ptr() );
	scratch.Release();
	EXPECT_EQ( FileStamp( FS::Merge( temporary, Image::ParametersEntryName ) ), temporaryStamp );
}

TEST_F( DocumentEntriesTest, DamagedParametersAreReportedAtReleaseNotRaised )
{
	CPtr<CTestDocument> opened = Reopen();
	// Gives the release something to save, which makes it meet the damaged entry written next.
	opened->Params().BinarizationThreshold = 9;
	WriteFileBytes( Entry( Image::ParametersEntryName ), { 4, 0 } );
	// Set up before the release so that the warning written during it is collected.
	TestSupport::CTraceCollector trace;
	// The save fails inside the destructor. An exception leaving a destructor ends the program by
	// default in C++, so it has to be caught there and turned into a warning that names the
	// folder.
	opened.Release();
	EXPECT_NE( trace.Text().find( "WARNING: exception in ~CImageDocumentImpl: " + folder.Path().ToUtf8() ), std::string::npos );
}

} // namespace
