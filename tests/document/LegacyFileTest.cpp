// Opening a single file as a document, the converters-entry check, and
// files converted by another process.
#include "tests/document/LegacyFormsFixture.h"

#include "image/metadata/MetadataEntry.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "tests/support/InterfaceSupport.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace LegacyFixtures;
using DocumentFixtures::CGivenFolder;
using FormatFixtures::MakeImage;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

// Takes the counted pointer itself, so an image returned by a getter as a temporary stays alive
// until its pixels are read.
CPixels ReadPixelsOf( const CPtr<Image::IImage>& image )
{
	return FormatFixtures::ReadPixels( image.Ptr() );
}

// Opening a file as a document: the single-file form first, then a document
// TIFF, the storage switches from the open flags.
TEST( LegacyFileTest, OpenLegacyFile )
{
	CGivenFolder files;
	const CPixels blackWhite = TextPixels( 40, 30, 3 );
	LegacyWriters::CLegacyContent content;
	content.Params = PlainLegacyParams( CSize( 40, 30 ), 0 );
	content.BlackWhitePage = MakeImage( blackWhite );
	const CUnicodeString single = files / u"single.bmp";
	WriteFileBytes( single, LegacyWriters::WriteSingleFileDocument( content ) );
	const CPtr<Image::IImage> bw = MakeImage( blackWhite );
	ImageFormats::CTiffDocumentContent tiffContent;
	tiffContent.BlackWhitePage = bw.Ptr();
	tiffContent.HasStoredInfo = true;
	const CUnicodeString tiff = files / u"document.tif";
	WriteFileBytes( tiff, TiffDocumentBytes( tiffContent ) );
	// An ordinary TIFF of the same page, without the data that makes a TIFF a document. It has to
	// be turned down although its image could be read.
	const CUnicodeString plain = files / u"plain.tif";
	WriteFileBytes( plain, FormatFixtures::WriteFile( Image::IFF_Tiff, { bw } ) );

	// Bits are the storage attributes expected from Flags. The row with ~0u sets every flag but
	// the four that choose the storage and expects no attribute, so other open flags must not leak
	// into it.
	struct CCase {
		CUnicodeString Path;
		uint32_t Flags;
		bool Opens;
		uint32_t Bits;
	};
	const CCase cases[] = {
		{ single, 0, true, 0 },
		{ single, 1u << 27 | 1u << 29, true, Image::DPB_CompressedComponents | Image::DPB_TiffBlackWhitePage },
		{ tiff, 1u << 26 | 1u << 19, true, Image::DPB_HalvedChroma | Image::DPB_WholeColorComponent },
		{ tiff, ~0u & ~( 1u << 19 | 1u << 26 | 1u << 27 | 1u << 29 ), true, 0 },
		{ plain, 0, false, 0 },
		{ files / u"missing.bmp", 0, false, 0 },
	};
	for( const CCase& c : cases ) {
		CPtr<CConvertingDocument> document( new CConvertingDocument );
		// The empty folder path asks for a temporary folder. A file that is no legacy document, or
		// is missing, gives false and raises nothing.
		ASSERT_EQ( document->OpenLegacyFile( c.Path, CUnicodeString(), c.Flags ), c.Opens ) << c.Path.ToUtf8();
		// Asked for while the document lives, and after a failed open too, because the folder has
		// to be gone in both cases.
		const CUnicodeString folder = document->FolderPath();
		EXPECT_TRUE( document->IsTemporary() );
		if( c.Opens ) {
			EXPECT_TRUE( document->IsOpen() );
			// DPB_Photo is masked out, so the comparison covers the attributes chosen by the flags
			// and no other property of the page.
			EXPECT_EQ( document->Params().GetAttributes() & ~Image::DPB_Photo, c.Bits ) << c.Path.ToUtf8() << " " << c.Flags;
			EXPECT_TRUE( Twk::FileSystem::FileExists( Twk::FileSystem::Merge( folder, u"parameters.vxdat" ) ) );
			// The converters entry reads back.
			EXPECT_EQ( TestSupport::RaisedError( [&] { document->ReadCoordinateConverters( folder ); } ), "" );
		}
		document.Release();
		EXPECT_FALSE( Twk::FileSystem::DirectoryExists( folder ) );
	}
	// Into a named folder, which stays.
	CGivenFolder named;
	{
		// The block destroys the document before the folder is looked at, since it is the end of a
		// document that removes a temporary folder.
		CPtr<CConvertingDocument> document( new CConvertingDocument );
		ASSERT_TRUE( document->OpenLegacyFile( single, named.Path(), 0 ) );
		EXPECT_FALSE( document->IsTemporary() );
	}
	EXPECT_TRUE( Twk::FileSystem::FileExists( named / u"parameters.vxdat" ) );
	// With its page entries: the folder is a whole document.
	CGivenFolder whole;
	{
		// The product's own class in place of the test's: it writes the black-white page as an
		// entry, so the list below has bwPage.vxdat in addition to the four records.
		CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
		ASSERT_TRUE( document->OpenLegacyFile( single, whole.Path(), 0 ) );
		EXPECT_TRUE( document->IsConsistent() );
	}
	EXPECT_EQ( DocumentFixtures::FolderNames( whole.Path() ),
		( std::vector<std::string>{ "bwPage.vxdat", "converters.vxdat", "metadata.vxdat", "parameters.vxdat", "properties.vxdat" } ) );
	CGivenFolder wholeTiff;
	{
		CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
		// The same flag is among those used for the single file above; whatever storage it
		// chooses, the pixels read back have to equal the source.
		ASSERT_TRUE( document->OpenLegacyFile( tiff, wholeTiff.Path(), 1u << 29 ) );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		EXPECT_EQ( ReadPixelsOf( document->GetBlackWhitePageImage() ), blackWhite );
	}
	EXPECT_EQ( DocumentFixtures::FolderNames( wholeTiff.Path() ),
		( std::vector<std::string>{ "bwPage.vxdat", "converters.vxdat", "metadata.vxdat", "parameters.vxdat", "properties.vxdat" } ) );
}

// Called on a document that was never opened: the check works from the folder path it is given.
TEST( LegacyFileTest, ReadCoordinateConverters )
{
	CGivenFolder folder;
	const CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
	// The folder is still empty, so the missing entry is a file error. Once the entry exists with
	// two bytes that make no record, the error becomes one of a bad archive.
	EXPECT_CHECK_ERROR( document->ReadCoordinateConverters( folder.Path() ), Twk::ERR_FILE_ERROR );
	WriteFileBytes( folder / u"converters.vxdat", { 0, 5 } );
	EXPECT_CHECK_ERROR( document->ReadCoordinateConverters( folder.Path() ), Twk::ERR_BAD_ARCHIVE );
	// The class's own operations follow the interface's (and the
	// destructor's entries), the check right after IsPreprocessed.
	using TestSupport::SlotOffset;
	using Image::CImageDocumentImpl;
	// SlotOffset gives the place of a virtual method in the class's table, which callers compiled
	// against the class depend on.
	const std::ptrdiff_t preprocessed = SlotOffset( &CImageDocumentImpl::IsPreprocessed );
	EXPECT_GT( preprocessed, SlotOffset( &Image::IImageDocument::GetPageRegion ) );
	// One pointer further means the very next slot. Declaring another virtual method between the
	// two, or swapping them, breaks this line.
	EXPECT_EQ( SlotOffset( &CImageDocumentImpl::ReadCoordinateConverters ) - preprocessed, static_cast<std::ptrdiff_t>( sizeof( void* ) ) );
}


// Each form converted by a child process into a given folder (the inline
// record, which goes to a temporary folder, copied there); this process
// opens the folder and finds the fixture's pages and the stored skew in the
// converters. A document TIFF without stored records is made by the
// creation, which keeps the page as it is.
TEST( LegacyFileTest, ConvertedByAnotherProcess )
{
	CGivenFolder files;
	// The page, 200 x 300, and the stored source size, 190 x 295, differ in both directions, so a
	// converter built with the two swapped would fail the size checks.
	const CSize page( 200, 300 );
	const CPixels blackWhite = TextPixels( page.cx, page.cy, 8 );
	const CPixels gray = TonePixels( page.cx, page.cy, Image::ICT_Gray, 9 );
	const CPixels preview = TonePixels( 20, 30, Image::ICT_Gray, 10, 30 );
	LegacyWriters::CLegacyContent content;
	content.Params = PlainLegacyParams( page, 1 );
	content.Params->SkewAngle = Twk::rational( 3, 2 );
	// The angle is given both as the single value and as the list, so a reader of either field
	// finds the same skew.
	content.Params->SkewAngles = { Twk::rational( 3, 2 ) };
	content.Params->SourceSize = CSize( 190, 295 );
	content.Params->DeskewSourceSize = CSize( 190, 295 );
	content.BlackWhitePage = MakeImage( blackWhite );
	content.ColorPage = MakeImage( gray );
	content.Properties = new CPropertySetImpl;
	const CUnicodeString single = files / u"single.bmp";
	WriteFileBytes( single, LegacyWriters::WriteSingleFileDocument( content ) );
	const CUnicodeString inlineRecord = files / u"inline.rec";
	WriteFileBytes( inlineRecord, LegacyWriters::WriteInlineRecord( content ) );
	const CPtr<Image::IImage> bw = MakeImage( blackWhite );
	const CPtr<Image::IImage> grayPage = MakeImage( gray );
	const CPtr<Image::IImage> previewPage = MakeImage( preview );
	ImageFormats::CTiffDocumentContent tiffContent;
	tiffContent.BlackWhitePage = bw.Ptr();
	tiffContent.ColorPage = grayPage.Ptr();
	tiffContent.Preview = previewPage.Ptr();
	tiffContent.HasStoredInfo = true;
	tiffContent.Skew = { 1, 10, 0 };
	const CUnicodeString tiff = files / u"document.tif";
	WriteFileBytes( tiff, TiffDocumentBytes( tiffContent ) );
	// The content is used again without its colour page and stored records. The preview and skew
	// are still set in it, yet its row below expects no preview and an identity step: without
	// stored records they are not taken over.
	tiffContent.ColorPage = nullptr;
	tiffContent.HasStoredInfo = false;
	const CUnicodeString unprocessed = files / u"unprocessed.tif";
	WriteFileBytes( unprocessed, TiffDocumentBytes( tiffContent ) );

	const auto creator = Image::CreateCoordinatesConvertersCreator();
	// The skew 1, 10 is a slope of 1/10, and atan( 0.1 ) is about 5.71 degrees. The expected
	// converter takes it as a ratio found to within 1e-8.
	const double tiffAngle = std::atan( 0.1 ) * 180 / 3.14159265358979323846;
	// The rotation has the opposite sign of the stored angle: a skew of 3/2 is undone by turning
	// by -3/2, from the source size to the page size.
	const CPtr<Image::ICoordinatesConverter> legacyStep = creator->CreateRotationConverter( CSize( 190, 295 ), page, -Twk::rational( 3, 2 ) );
	// Step is the one converter the stored chain should act like. Color points at the pixels
	// expected of the colour image, which for the unprocessed TIFF are the black-white page
	// itself. The TIFF's source size fits its slope: 200 - 300 / 10 = 170 and 300 - 170 / 10 =
	// 283.
	struct CCase {
		CUnicodeString Path;
		CSize Source;
		CPtr<Image::ICoordinatesConverter> Step;
		const CPixels* Color;
		bool Preview;
	};
	const CCase cases[] = {
		{ single, CSize( 190, 295 ), legacyStep, &gray, false },
		{ inlineRecord, CSize( 190, 295 ), legacyStep, &gray, false },
		{ tiff, CSize( 170, 283 ),
			creator->CreateRotationConverter( CSize( 170, 283 ), page, -Twk::rational::FromDoubleWithPrecision( tiffAngle, 1e-8 ) ), &gray, true },
		{ unprocessed, page, Image::CreateIdentityCoordinatesConverter( page ), &blackWhite, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Path.ToUtf8() );
		CGivenFolder folder;
		// The child has its own memory, so the folder on disk is all that passes from the
		// conversion to the checks below. The number returned becomes the exit code, 0 for
		// success.
		const int code = TestSupport::InChildProcess( [&] {
			if( c.Path != inlineRecord ) {
				const CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
				return document->OpenLegacyFile( c.Path, folder.Path(), 0 ) ? 0 : 1;
			}
			Twk::CFile file( c.Path, Twk::CFile::modeRead );
			Twk::CArchive archive( file, Twk::CArchive::load );
			const CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
			document->LoadFromInlineArchive( archive );
			CPtr<Image::IImageDocument> copy;
			// The inline record opens in a temporary folder that goes with its document, so the
			// copy has to be made before the child returns.
			document->CloneToFolder( copy, folder.Path(), 0 );
			return 0;
		} );
		ASSERT_EQ( code, 0 );
		const CPtr<DocumentFixtures::CTestDocument> reopened( new DocumentFixtures::CTestDocument );
		// Opening has to succeed before any page is read; a failure ends the test with the path of
		// the trace above.
		ASSERT_TRUE( reopened->OpenFolder( folder.Path(), false ) );
		EXPECT_EQ( ReadPixelsOf( reopened->GetBlackWhiteImage() ), blackWhite );
		EXPECT_EQ( ReadPixelsOf( reopened->GetColorImage() ), *c.Color );
		EXPECT_EQ( reopened->GetPreviewImage() != nullptr, c.Preview );
		if( c.Preview ) {
			EXPECT_EQ( ReadPixelsOf( reopened->GetPreviewImage() ), preview );
		}
		{
			// Converters and metadata are loaded explicitly and under the folder lock; the checks
			// below then work on the loaded records.
			Image::CDocumentFolderLock lock( reopened->FolderMutex() );
			reopened->LoadConverters();
			reopened->LoadMetadata();
		}
		EXPECT_EQ( reopened->Params().PageSize, page );
		const Image::ICoordinatesConverter& chain = *reopened->Converters().PageChain;
		EXPECT_EQ( chain.GetSourceSize(), c.Source );
		EXPECT_EQ( chain.GetResultSize(), page );
		// The points lie inside the smallest source, 170 x 283, with ( 169, 280 ) close to its far
		// corner, where an error in angle or size shifts the result most. Comparing mapped points
		// leaves open how many steps the chain is made of.
		for( const Twk::CPoint point : { Twk::CPoint( 0, 0 ), Twk::CPoint( 100, 10 ), Twk::CPoint( 169, 280 ), Twk::CPoint( 5, 250 ) } ) {
			EXPECT_EQ( chain.ForwardPoint( point ), c.Step->ForwardPoint( point ) );
		}
		// The conversion adds a document tag to the metadata in each form, the TIFF without stored
		// records included.
		EXPECT_NE( reopened->Metadata()->GetEntry( u"doc/documentTag" ), nullptr );
	}
}

} // namespace
