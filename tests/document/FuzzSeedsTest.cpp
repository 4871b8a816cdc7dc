// Document folders that open and read back whole: they seed the document
// folder fuzzer's corpus (written to $FUZZ_CORPUS_DIR, else to this test's
// output folder), each folder as its list of entries: one byte naming the
// file, a 16-bit little-endian length, the bytes.
#include "tests/document/DocumentFixture.h"

#include "image/document/Metadata.h"
#include "image/document/PropertySet.h"
#include "image/module/StaticTables.h"
#include "image/skew/SkewAngles.h"

#include "framework/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

namespace {

using namespace DocumentFixtures;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

const CSize Page( 40, 30 );

// In the fuzzer's order of entry names.
const char16_t* const EntryNames[] = { u"parameters.vxdat", u"converters.vxdat", u"properties.vxdat", u"metadata.vxdat", u"a.aux", u"b.aux" };

std::vector<uint8_t> PackFolder( const CUnicodeString& folder )
{
	return PackFolderEntries( folder, std::vector<const char16_t*>( std::begin( EntryNames ), std::end( EntryNames ) ) );
}

TEST( FuzzCorpusTest, DocumentFolderSeedsReadBack )
{
	const char* corpusFolder = std::getenv( "FUZZ_CORPUS_DIR" );
	const CUnicodeString corpus = CUnicodeString::FromUtf8(
		corpusFolder != nullptr && corpusFolder[0] != '\0' ? std::string( corpusFolder ) : TestSupport::OutputFolder( "document-folder-fuzz-corpus" ) );

	// A whole document: every record and two auxiliary objects.
	CGivenFolder whole;
	{
		const CPtr<CTestDocument> document( new CTestDocument );
		document->Create( whole.Path(), Page );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		const CPtr<Image::CSkewAngles> skew( new Image::CSkewAngles );
		skew->SetAttributes( 0, 0x10 );
		skew->SetAngles( { Twk::rational( 1, 3 ) }, Twk::rational( 1, 3 ) );
		document->Params().SkewAngles = skew;
		document->Properties()->SetValue( u"layer", new CTestAuxiliaryData( Page, 5 ) );
		document->StoreProperties( true );
		document->LoadMetadata();
		document->StoreMetadata( true );
		const CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Page );
		chain->Append( Image::CreateScaleCoordinatesConverter( Page, Page ).Ptr() );
		document->Converters().SourceConverter = Image::CreateIdentityCoordinatesConverter( Page );
		document->Converters().PageChain = chain;
		document->StoreConverters( true );
		lock.Release();
		document->SetAuxObject( u"a", new CTestAuxiliaryData( Page, 1 ) );
		document->SetAuxObject( u"b", new CTestAuxiliaryData( Page, 2 ) );
	}
	// A new document of its parameters alone.
	CGivenFolder bare;
	CPtr<CTestDocument>( new CTestDocument )->Create( bare.Path(), Page );

	const struct {
		const char16_t* name;
		const CGivenFolder& folder;
	} seeds[] = { { u"whole.folder", whole }, { u"bare.folder", bare } };
	for( const auto& seed : seeds ) {
		const std::vector<uint8_t> packed = PackFolder( seed.folder.Path() );
		Twk::CFile file( Twk::FileSystem::Merge( corpus, seed.name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( packed.data(), packed.size() );
	}

	// The whole one reads back with everything in it.
	const CPtr<CTestDocument> opened( new CTestDocument );
	ASSERT_TRUE( opened->Open( whole.Path() ) );
	{
		Image::CDocumentFolderLock lock( opened->FolderMutex() );
		opened->LoadProperties();
		opened->LoadMetadata();
		opened->LoadConverters();
	}
	EXPECT_TRUE( opened->Properties()->HasValues() );
	EXPECT_EQ( opened->Params().SkewAngles->GetAngle(), Twk::rational( 1, 3 ) );
	Twk::CArray<CUnicodeString> names;
	opened->GetAuxObjectNames( names );
	ASSERT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"a", u"b" } ) );
	EXPECT_EQ( Twk::CheckedCast<CTestAuxiliaryData>( opened->GetAuxObject( u"b" ) )->Payload, 2 );
}

} // namespace
