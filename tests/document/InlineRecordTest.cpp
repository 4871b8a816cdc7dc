// The older inline record of a whole document, loaded into a new temporary
// folder.
#include "tests/document/LegacyFormsFixture.h"

#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"

#include "framework/Archive.h"
#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


namespace {

using namespace LegacyFixtures;
using FormatFixtures::MakeImage;
using FormatFixtures::ReadPixels;
using LegacyWriters::CLegacyContent;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

// Content hands these bits to the stored parameters and also picks the images by them, so the two
// agree unless a test changes one. PagePixels | RgbPage, for example, is a colour page without a
// preview. RgbPreview and RgbPage matter to the images only together with HasPreview and
// PagePixels.
constexpr uint32_t PagePixels = 1;
constexpr uint32_t HasPreview = 2;
constexpr uint32_t RgbPreview = 4;
constexpr uint32_t RgbPage = 8;

// A test builds a content, has LegacyWriters turn it into bytes and passes those to Load. The
// pixel fields stay as the expected values to compare with what the document received. GoogleTest
// makes a new fixture object for each test, so no test sees changes made by another.
class InlineRecordTest : public testing::Test {
protected:
	CPixels blackWhite = TextPixels( 50, 40, 31 );
	CPixels gray = TonePixels( 50, 40, Image::ICT_Gray, 4 );
	CPixels rgb = TonePixels( 50, 40, Image::ICT_Color, 5 );
	// A quarter of the page each way, 50 / 4 rounded up to 13 and 40 / 4 = 10. In gray that is 130
	// pixels, a number the cut records below rely on.
	CPixels preview = TonePixels( 13, 10, Image::ICT_Gray, 6, 75 );

	// Each call makes new parameters, images and properties, so a test may damage what it gets
	// without spoiling the next one.
	CLegacyContent Content( uint32_t bits )
	{
		CLegacyContent content;
		content.Params = PlainLegacyParams( CSize( 50, 40 ), bits );
		content.BlackWhitePage = MakeImage( blackWhite );
		if( ( bits & PagePixels ) != 0 ) {
			content.ColorPage = MakeImage( ( bits & RgbPage ) != 0 ? rgb : gray );
		}
		if( ( bits & HasPreview ) != 0 ) {
			content.Preview = MakeImage( ( bits & RgbPreview ) != 0 ? TonePixels( 13, 10, Image::ICT_Color, 6, 75 ) : preview );
		}
		content.Properties = new CPropertySetImpl;
		content.Properties->SetValue( u"Own", new Image::CImageInfo( 1, 2, 3, 3 ) );
		return content;
	}
	// Loads the record into a new document: what it raised.
	std::string Load( const std::vector<uint8_t>& bytes, CPtr<CConvertingDocument>& document )
	{
		// The document is handed out through the parameter even when loading fails, so that the
		// caller can still ask for its state and its folder.
		document = new CConvertingDocument;
		Twk::CMemoryFile file( bytes.data(), bytes.size() );
		// This name turns up in the error text, which is why the expected errors end in
		// \"(record)\".
		file.SetFileName( u"record" );
		Twk::CArchive archive( file, Twk::CArchive::load );
		// An empty string means that nothing was raised. The archive is declared after the file
		// and so is destroyed before the file it reads.
		const std::string raised = TestSupport::RaisedErrorWithName( [&] { document->LoadFromInlineArchive( archive ); } );
		return raised;
	}
};

TEST_F( InlineRecordTest, BlackWhiteDocument )
{
	CPtr<CConvertingDocument> document;
	CUnicodeString folder;
	ASSERT_EQ( Load( LegacyWriters::WriteInlineRecord( Content( 0 ) ), document ), "" );
	EXPECT_TRUE( document->IsOpen() );
	EXPECT_TRUE( document->IsTemporary() );
	EXPECT_EQ( ReadPixels( document->StoredBlackWhite.Ptr() ), blackWhite );
	EXPECT_EQ( document->StoredColor, nullptr );
	EXPECT_EQ( document->StoredPreview, nullptr );
	// Components as TIFF files at full size, the black-white page a TIFF file.
	EXPECT_EQ( document->Params().GetAttributes(), Image::DPB_CompressedComponents | Image::DPB_TiffBlackWhitePage );
	// Kept now because the path is needed after the document is gone.
	const CUnicodeString path = document->GetFolderPath();
	EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( path ) );
	// No page entry is listed: this document class keeps the pages it is given in its Stored
	// fields, where the lines above read them.
	EXPECT_EQ( DocumentFixtures::FolderNames( path ),
		( std::vector<std::string>{ "converters.vxdat", "metadata.vxdat", "parameters.vxdat", "properties.vxdat" } ) );
	Twk::CArray<CUnicodeString> names;
	document->Properties()->GetPropertyNames( names );
	EXPECT_EQ( names, Twk::CArray<CUnicodeString>{ u"Own" } );
	// This was the last reference, so the document ends here and has to take its temporary folder
	// with it.
	document.Release();
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( path ) );
}

TEST_F( InlineRecordTest, ColourPageAndPreview )
{
	// Page and Preview name the colour type expected of each image; ICT_BlackWhite stands for no
	// such image at all.
	struct CCase {
		uint32_t Bits;
		Image::TImageColorType Page;
		Image::TImageColorType Preview;
	};
	// The last row has a preview but no colour page, so the reader cannot take the one for a sign
	// of the other.
	for( const CCase c : { CCase{ PagePixels | RgbPage, Image::ICT_Color, Image::ICT_BlackWhite },
			 CCase{ PagePixels | HasPreview, Image::ICT_Gray, Image::ICT_Gray },
			 CCase{ HasPreview | RgbPreview, Image::ICT_BlackWhite, Image::ICT_Color } } )
	{
		const CLegacyContent content = Content( c.Bits );
		CPtr<CConvertingDocument> document;
		ASSERT_EQ( Load( LegacyWriters::WriteInlineRecord( content ), document ), "" ) << c.Bits;
		if( c.Page == Image::ICT_BlackWhite ) {
			EXPECT_EQ( document->StoredColor, nullptr );
		} else {
			// A missing image stops the test here, before the next line reads its pixels.
			ASSERT_NE( document->StoredColor, nullptr );
			EXPECT_EQ( ReadPixels( document->StoredColor.Ptr() ), ReadPixels( content.ColorPage.Ptr() ) ) << c.Bits;
		}
		if( c.Preview == Image::ICT_BlackWhite ) {
			EXPECT_EQ( document->StoredPreview, nullptr );
		} else {
			ASSERT_NE( document->StoredPreview, nullptr );
			EXPECT_EQ( ReadPixels( document->StoredPreview.Ptr() ), ReadPixels( content.Preview.Ptr() ) ) << c.Bits;
			EXPECT_EQ( document->Converters().PreviewConverter->GetResultSize(), CSize( 13, 10 ) );
		}
	}
}

// Damaged records: each refused with the bad-archive error of the record,
// before any large image is made; the temporary folder goes with the
// document.
TEST_F( InlineRecordTest, DamagedRecords )
{
	const std::string badArchive = std::string( Twk::ERR_BAD_ARCHIVE.Name() ) + "(record)";
	// Starts from a sound content and changes one thing, so a refusal can be put down to that
	// change.
	const auto changed = [&]( uint32_t bits, const std::function<void( CLegacyContent& )>& change ) {
		CLegacyContent content = Content( bits );
		change( content );
		return LegacyWriters::WriteInlineRecord( content );
	};
	// The preview's rows come last, one byte for each of its 13 * 10 pixels. Cutting 1 byte
	// damages the preview, while cutting 130 + 1 takes the whole preview and the last byte of the
	// colour rows before it.
	const std::vector<uint8_t> good = LegacyWriters::WriteInlineRecord( Content( PagePixels | RgbPage | HasPreview ) );
	struct CCase {
		const char* Name;
		std::vector<uint8_t> Bytes;
	};
	const std::vector<CCase> cases = {
		{ "page info 300 x 200 dpi", changed( 0, []( CLegacyContent& c ) { c.BlackWhiteInfo = new Image::CImageInfo( 50, 40, 300, 200 ); } ) },
		{ "no parameters", changed( 0, []( CLegacyContent& c ) { c.Params.Release(); } ) },
		{ "parameters of another class", changed( 0, []( CLegacyContent& c ) {
			 c.Params.Release();
			 // An image info stored under the name of the parameters: the entry is found, but its
			 // class is wrong.
			 c.Properties->SetValue( u"DocumentParams", new Image::CImageInfo( 1, 1, 1, 1 ) );
		 } ) },
		{ "colour info missing", changed( PagePixels, []( CLegacyContent& c ) { c.ColorPage.Release(); } ) },
		{ "colour info of unequal resolutions", changed( PagePixels, []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 50, 40, 300, 150 ); } ) },
		{ "colour page of 32513 rows", changed( PagePixels, []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 50, 32513, 300, 300 ); } ) },
		{ "colour page unlike the page", changed( PagePixels, []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 32000, 32000, 300, 300 ); } ) },
		{ "preview of 30000 x 30000 over a few bytes", changed( HasPreview, []( CLegacyContent& c ) {
			 // The size claims 900,000,000 pixels where the record carries 130, so it has to be
			 // held against the bytes at hand before memory is taken for it.
			 c.PreviewInfo = new Image::CImageInfo( 30000, 30000, 75, 75 );
		 } ) },
		{ "preview info missing", changed( HasPreview, []( CLegacyContent& c ) { c.Preview.Release(); } ) },
		{ "page size unlike the page", changed( 0, []( CLegacyContent& c ) { c.Params->PageSize = CSize( 50, 41 ); } ) },
		{ "colour rows cut", std::vector<uint8_t>( good.begin(), good.end() - 13 * 10 - 1 ) },
		{ "preview rows cut", std::vector<uint8_t>( good.begin(), good.end() - 1 ) },
	};
	for( const CCase& c : cases ) {
		CPtr<CConvertingDocument> document;
		EXPECT_EQ( Load( c.Bytes, document ), badArchive ) << c.Name;
		// Read before the release, since the folder's absence is checked once the document is
		// gone.
		const CUnicodeString path = document->FolderPath();
		EXPECT_FALSE( document->IsOpen() ) << c.Name;
		document.Release();
		EXPECT_FALSE( Twk::FileSystem::DirectoryExists( path ) ) << c.Name;
	}
	// Every cut is a refused record.
	for( size_t length = 0; length < good.size(); length += length < 300 ? 1 : 97 ) {
		CPtr<CConvertingDocument> document;
		const std::string raised = Load( std::vector<uint8_t>( good.begin(), good.begin() + static_cast<std::ptrdiff_t>( length ) ), document );
		// Either error is a proper refusal at any length. An empty string, meaning a cut record
		// that loaded, fails the check.
		EXPECT_TRUE( raised == badArchive || raised == std::string( Twk::ERR_BAD_ARCHIVE_VERSION.Name() ) + "(record)" ) << length << ": " << raised;
	}
}

} // namespace
