// Document folders that open and read back whole: they seed the document
// folder fuzzer's corpus (written to $FUZZ_CORPUS_DIR, else to this test's
// output folder), each folder as its list of entries: one byte naming the
// file, a 16-bit little-endian length, the bytes.
#include "tests/document/DocumentFixture.h"
#include "tests/document/LegacyFormsFixture.h"

#include "image/metadata/Metadata.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/module/StaticTables.h"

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

// Both seed documents, the auxiliary objects and the converters of the chain share this size, so
// nothing in a seed disagrees with its page.
const CSize Page( 40, 30 );

// In the fuzzer's order of entry names.
const char16_t* const EntryNames[] = { u"parameters.vxdat", u"converters.vxdat", u"properties.vxdat", u"metadata.vxdat", u"a.aux", u"b.aux" };

// The folder is packed by the names in EntryNames, so a new kind of entry reaches the seeds
// through a name there, at the place it has in the fuzzer's list.
std::vector<uint8_t> PackFolder( const CUnicodeString& folder )
{
	return PackFolderEntries( folder, std::vector<const char16_t*>( std::begin( EntryNames ), std::end( EntryNames ) ) );
}

// Writes two folders through the document classes, packs both as seeds, then opens the fuller one
// with a new document object. That last part shows that the seed starts the fuzzer from a folder
// the reader accepts to its end.
TEST( FuzzCorpusTest, DocumentFolderSeedsReadBack )
{
	const char* corpusFolder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is set but empty counts as unset. The null test has to stand first, since
	// the next one reads the first character.
	const CUnicodeString corpus = CUnicodeString::FromUtf8(
		corpusFolder != nullptr && corpusFolder[0] != '\0' ? std::string( corpusFolder ) : TestSupport::OutputFolder( "document-folder-fuzz-corpus" ) );

	// A whole document: every record and two auxiliary objects.
	CGivenFolder whole;
	{
		// The inner block ends this document before its folder is packed and reopened below; the
		// folder is declared outside and outlives it.
		const CPtr<CTestDocument> document( new CTestDocument );
		document->Create( whole.Path(), Page );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		const CPtr<Image::CSkewAngles> skew( new Image::CSkewAngles );
		skew->SetAttributes( 0, 0x10 );
		// 1/3 has no exact binary form, so the equal angle checked at the end speaks for a ratio
		// that went to the file and back unrounded.
		skew->SetAngles( { Twk::rational( 1, 3 ) }, Twk::rational( 1, 3 ) );
		document->Params().SkewAngles = skew;
		// The payloads 5, 1 and 2 differ, so a property or auxiliary object read in place of
		// another would show.
		document->Properties()->SetValue( u"layer", new CTestAuxiliaryData( Page, 5 ) );
		document->StoreProperties( true );
		// The metadata is loaded and stored back without a change, so that its record too comes
		// from the document's own writer.
		document->LoadMetadata();
		document->StoreMetadata( true );
		const CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Page );
		// From 40 x 30 to 40 x 30 the scale is 1: the chain gets a step to write without moving
		// any point.
		chain->Append( Image::CreateScaleCoordinatesConverter( Page, Page ).Ptr() );
		document->Converters().SourceConverter = Image::CreateIdentityCoordinatesConverter( Page );
		document->Converters().PageChain = chain;
		document->StoreConverters( true );
		// The lock covers the changes to the parameters, properties, metadata and converters, and
		// is given up before the auxiliary objects are set.
		lock.Release();
		document->SetAuxObject( u"a", new CTestAuxiliaryData( Page, 1 ) );
		document->SetAuxObject( u"b", new CTestAuxiliaryData( Page, 2 ) );
	}
	// A new document of its parameters alone.
	CGivenFolder bare;
	// The document is a temporary that dies at the end of this statement, so its folder is packed
	// with no document open on it.
	CPtr<CTestDocument>( new CTestDocument )->Create( bare.Path(), Page );

	const struct {
		const char16_t* name;
		const CGivenFolder& folder;
	} seeds[] = { { u"whole.folder", whole }, { u"bare.folder", bare } };
	// The file names are fixed, so another run writes to the same seeds instead of adding more to
	// the corpus.
	for( const auto& seed : seeds ) {
		const std::vector<uint8_t> packed = PackFolder( seed.folder.Path() );
		Twk::CFile file( Twk::FileSystem::Merge( corpus, seed.name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( packed.data(), packed.size() );
	}

	// The whole one reads back with everything in it.
	const CPtr<CTestDocument> opened( new CTestDocument );
	// A failed open stops the test here, since the lines below use the records of an open
	// document.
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
	// Stops the test if the names differ, because the next line uses the object \"b\" straight
	// away. The extra parentheses keep the comma inside the braces from splitting the macro's
	// arguments.
	ASSERT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"a", u"b" } ) );
	EXPECT_EQ( Twk::CheckedCast<CTestAuxiliaryData>( opened->GetAuxObject( u"b" ) )->Payload, 2 );
}

} // namespace

namespace {

// Files and records of the older forms: they seed the legacy-forms fuzzer's
// corpus, each led by the byte that names its form.

void KeepLegacySeed( const char16_t* name, uint8_t form, const std::vector<uint8_t>& bytes )
{
	const char* corpusFolder = std::getenv( "FUZZ_CORPUS_DIR" );
	const CUnicodeString corpus = CUnicodeString::FromUtf8(
		corpusFolder != nullptr && corpusFolder[0] != '\0' ? std::string( corpusFolder ) : TestSupport::OutputFolder( "legacy-forms-fuzz-corpus" ) );
	// The form byte goes first and the file's own bytes follow unchanged: form 2 with a record of
	// 500 bytes makes a seed of 501.
	std::vector<uint8_t> seed = { form };
	seed.insert( seed.end(), bytes.begin(), bytes.end() );
	// The limit counts the form byte too, so the bytes of the form itself may number 65534 at
	// most. A longer seed fails the test but is still written.
	EXPECT_LT( seed.size(), 65536u );
	Twk::CFile file( Twk::FileSystem::Merge( corpus, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	file.Write( seed.data(), seed.size() );
}

// Form 0 is the single file, 1 the document TIFF and 2 the inline record. These bytes have to
// agree with the fuzzer's choice of reader, or a seed is handed to the wrong one.
TEST( LegacyFormsFuzzCorpusTest, SeedsOfEveryForm )
{
	using namespace LegacyFixtures;
	const CPixels blackWhite = TextPixels( 48, 32, 9 );
	// Bit 1 adds a colour page and bit 2 a preview; bit 8 turns the page from gray to colour and
	// bit 4 does so for the preview. With 1 | 2 | 8 the page is in colour and the preview gray.
	// Bits 4 and 8 add no image by themselves.
	const auto content = [&]( uint32_t bits ) {
		LegacyWriters::CLegacyContent made;
		made.Params = PlainLegacyParams( CSize( 48, 32 ), bits );
		made.Params->SkewAngle = Twk::rational( 1, 40 );
		made.Params->SkewAngles = { Twk::rational( 1, 40 ) };
		made.Params->DeskewSourceSize = CSize( 48, 32 );
		made.BlackWhitePage = FormatFixtures::MakeImage( blackWhite );
		if( ( bits & 1 ) != 0 ) {
			made.ColorPage = FormatFixtures::MakeImage( TonePixels( 48, 32, ( bits & 8 ) != 0 ? Image::ICT_Color : Image::ICT_Gray, 2 ) );
		}
		if( ( bits & 2 ) != 0 ) {
			made.Preview = FormatFixtures::MakeImage( TonePixels( 12, 8, ( bits & 4 ) != 0 ? Image::ICT_Color : Image::ICT_Gray, 3, 75 ) );
		}
		made.Properties = new CPropertySetImpl;
		made.Properties->SetValue( u"Own", new Image::CImageInfo( 1, 2, 3, 3 ) );
		return made;
	};
	KeepLegacySeed( u"single-bw", 0, LegacyWriters::WriteSingleFileDocument( content( 0 ) ) );
	KeepLegacySeed( u"single-gray-preview", 0, LegacyWriters::WriteSingleFileDocument( content( 1 | 2 ) ) );
	KeepLegacySeed( u"single-rgb-rgb-preview", 0, LegacyWriters::WriteSingleFileDocument( content( 1 | 2 | 4 | 8 ) ) );
	KeepLegacySeed( u"inline-bw", 2, LegacyWriters::WriteInlineRecord( content( 0 ) ) );
	KeepLegacySeed( u"inline-rgb-preview", 2, LegacyWriters::WriteInlineRecord( content( 1 | 2 | 8 ) ) );

	const CPtr<Image::IImage> bw = FormatFixtures::MakeImage( blackWhite );
	const CPtr<Image::IImage> color = FormatFixtures::MakeImage( TonePixels( 48, 32, Image::ICT_Color, 4 ) );
	const CPtr<Image::IImage> preview = FormatFixtures::MakeImage( TextPixels( 12, 8, 5, 75, 75 ) );
	Image::CTiffDocumentInfo info;
	info.Flags = Image::TiffInfoSourceFormatValid | Image::TiffInfoHasScanner | Image::TiffInfoHasExif;
	info.SourceFormat = 20;
	info.Scanner.ScannerName = u"scanner";
	info.Exif.Make = u"make";
	const CPtr<CPropertySetImpl> stored( new CPropertySetImpl );
	stored->SetValue( u"Own", new Image::CImageInfo( 1, 2, 3, 3 ) );
	// One content is filled step by step, and each seed is written from what it holds at that
	// moment, so the order of the assignments and writes matters. The images, info and properties
	// it points to are locals that live to the end of the test.
	ImageFormats::CTiffDocumentContent tiff;
	tiff.BlackWhitePage = bw.Ptr();
	KeepLegacySeed( u"tiff-bw", 1, TiffDocumentBytes( tiff ) );
	tiff.ColorPage = color.Ptr();
	tiff.Preview = preview.Ptr();
	tiff.HasStoredInfo = true;
	tiff.Skew = { 1, 20, 0 };
	tiff.DocumentInfo = &info;
	tiff.Properties = stored.Ptr();
	KeepLegacySeed( u"tiff-stored", 1, TiffDocumentBytes( tiff ) );
	// Just the compression changes here, so this seed and the one before it carry the same pages
	// and records packed in two ways.
	tiff.Compression = Image::IC_Zip;
	KeepLegacySeed( u"tiff-stored-zip", 1, TiffDocumentBytes( tiff ) );
}

} // namespace
