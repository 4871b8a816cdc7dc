/*
 * Exercises how a document stores its black-white page: the run-length record, the fallback when
 * an entry cannot be read, and the choice of binarizer. Helpers build records word by word and
 * images stroke by stroke, so the tests compare exact bytes and can forge damage. The fixture
 * makes a document in a temporary folder. A second document opened on the same folder then shows
 * what reached the disk, as opposed to what the first still holds in memory. The spies' log is
 * shared by the whole suite and is cleared before each test.
 */
#include "tests/page-storage/StorageFixture.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

namespace {

using namespace StorageFixtures;
using DocumentFixtures::CGivenFolder;
using Image::CImageDocumentImpl;
using TestSupport::CBytes;

// Lays out each word low byte first, whatever the host's byte order: 0x00050002 becomes 02 00 05
// 00. A stroke word thus has its start in the low half and its end in the high half.
CBytes Words( std::initializer_list<uint32_t> words )
{
	CBytes bytes;
	for( const uint32_t word : words ) {
		for( int i = 0; i < 4; i++ ) {
			bytes.push_back( static_cast<uint8_t>( word >> ( 8 * i ) ) );
		}
	}
	return bytes;
}

// The head of a record: version 0 and the info of the size at 300 dpi.
CBytes RecordHead( int width, int height )
{
	// Only the head is written, so a test can follow it with any rows, or with none, and can give
	// sizes no real image could have.
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 0 );
		Image::CImageInfo( width, height, 300, 300 ).Serialize( archive );
	} );
}

// The first argument is taken by value, so it can grow and be returned while the caller's bytes
// stay as they were.
CBytes Concat( CBytes a, const CBytes& b )
{
	a.insert( a.end(), b.begin(), b.end() );
	return a;
}

// An error thrown by the writer passes through, which the refusal checks rely on.
CBytes RecordOf( IImage* image )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { CImageDocumentImpl::WriteBlackWhiteRecord( image, archive ); } );
}

// Builds a page from its strokes, one list per row; the page's height is the number of lists. A
// stroke { 2, 5 } covers pixels 2, 3 and 4, since the end is exclusive. The strokes must already
// be in order and apart, as nothing here sorts or merges them.
CPtr<IImage> ImageOfRows( int width, const std::vector<std::vector<Image::CRleStroke>>& rows )
{
	CPtr<IImage> image = Image::GetImagesCreator()->CreateMemoryImage( width, static_cast<int>( rows.size() ), 300, Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( size_t y = 0; y < rows.size(); y++ ) {
		Image::CRleStroke* line = writer->GetLineBuffer( static_cast<int>( y ) );
		Image::CRleStroke* end = std::copy( rows[y].begin(), rows[y].end(), line );
		*end++ = Image::RleTerminator;
		// The committed end lies one past the terminator, so the terminator counts as part of the
		// row. An empty list commits the terminator alone, which is a white row.
		writer->CommitLine( static_cast<int>( y ), end );
		writer->ReleaseLine( static_cast<int>( y ) );
	}
	return image;
}

// Puts raw bytes in place of an entry without going through the document's own writer, so that a
// damaged entry can be planted.
void WriteBytes( const Twk::CUnicodeString& path, const CBytes& bytes )
{
	Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeReadWrite );
	file.Write( bytes.data(), bytes.size() );
}

// Takes 64 bits although the entry's type is MET_SLong, so tests can hold values outside the
// 32-bit range, such as 2^32.
CPtr<Image::IMetadataEntry> IntegerEntry( int64_t value )
{
	const CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( value, Image::MET_SLong );
	return CPtr<Image::IMetadataEntry>( entry.Ptr() );
}

// Gives each test its own folder and an empty log. TearDown turns the TIFF module back on even
// after a failed assertion, so a test that switches it off cannot disturb the next one.
class BlackWhitePageTest : public testing::Test {
protected:
	static void SetUpTestSuite() { InstallSpies(); }
	void SetUp() override { Log().clear(); }
	void TearDown() override { SetTiffModuleAvailable( true ); }

	// An open document of the size with its properties and metadata taken up.
	std::unique_ptr<CStorageDocument> Document( Twk::CSize size, uint32_t bits = 0, const Twk::CUnicodeString& path = Twk::CUnicodeString() )
	{
		// The parameters are set before StoreParameters, so a second document opened on the folder
		// finds the same page form and resolution. An empty path stands for the fixture's folder;
		// tests that loop over cases pass a folder of their own to keep the cases apart.
		auto document = std::make_unique<CStorageDocument>();
		document->Create( path.IsEmpty() ? folder.Path() : path, size );
		document->Params().SetAttributes( 0xFFFFFFFFu, bits );
		document->Params().WorkingResolution = 300;
		document->StoreParameters( false );
		document->LoadProperties();
		document->LoadMetadata();
		return document;
	}

	CGivenFolder folder;
};

TEST_F( BlackWhitePageTest, RecordsHoldTheRunWordsOfEachRow )
{
	// Each row is a word count followed by that many words, the terminator included. A white row
	// is therefore 1 and 0xFFFF7FFF, never a count of 0.
	const CBytes white = RecordOf( ImageOfRows( 10, { {}, {} } ).Ptr() );
	EXPECT_EQ( white, Concat( RecordHead( 10, 2 ), Words( { 1, 0xFFFF7FFF, 1, 0xFFFF7FFF } ) ) );
	// Two strokes and the terminator make a count of 3. { 7, 10 } becomes 0x000A0007, and its end
	// may equal the width of 10.
	const CBytes strokes = RecordOf( ImageOfRows( 10, { { { 2, 5 }, { 7, 10 } } } ).Ptr() );
	EXPECT_EQ( strokes, Concat( RecordHead( 10, 1 ), Words( { 3, 0x00050002, 0x000A0007, 0xFFFF7FFF } ) ) );
	// Infos with metadata or properties, and other kinds, are refused.
	const CPtr<Image::CImageWithModifiedInfo> withMetadata( new Image::CImageWithModifiedInfo( ImageOfRows( 4, { {} } ).Ptr() ) );
	// The pixels are fine here; the metadata alone makes the writer refuse the image.
	withMetadata->SetMetadata( Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" ).Ptr() );
	EXPECT_INTERNAL_ERROR( RecordOf( withMetadata.Ptr() ) );
	EXPECT_INTERNAL_ERROR( RecordOf( RandomGrayPage( 4, 4, 1 ).Ptr() ) );
}

TEST_F( BlackWhitePageTest, RecordsRoundTripExactly )
{
	for( const auto& [width, height] : { std::pair{ 1, 1 }, std::pair{ 1, 17 }, std::pair{ 7, 9 }, std::pair{ 8, 3 }, std::pair{ 2480, 3508 } } ) {
		// The width also seeds the random pages, so a failure repeats with the same pixels. The
		// large size takes the text page instead.
		const CPtr<IImage> page = width > 100 ? TextBlackWhitePage() : RandomBlackWhitePage( width, height, static_cast<unsigned>( width ) );
		CPtr<IImage> read;
		EXPECT_EQ( TestSupport::LoadBytes( RecordOf( page.Ptr() ), [&]( Twk::CArchive& archive ) { read = CImageDocumentImpl::ReadBlackWhiteRecord( archive ); } ), 0 );
		EXPECT_TRUE( SamePixels( page.Ptr(), read.Ptr() ) ) << width;
	}
	// Every possible full row of a narrow page.
	const CPtr<IImage> full = ImageOfRows( 5, { { { 0, 1 }, { 2, 3 }, { 4, 5 } }, { { 0, 5 } }, { { 1, 4 } } } );
	CPtr<IImage> read;
	// The first row is the fullest a width of 5 allows: three one-pixel strokes and the terminator
	// make 4 words, exactly the limit (5 + 3) / 2. The second row is one stroke over the whole
	// width, and the third touches neither edge.
	TestSupport::LoadBytes( RecordOf( full.Ptr() ), [&]( Twk::CArchive& archive ) { read = CImageDocumentImpl::ReadBlackWhiteRecord( archive ); } );
	EXPECT_TRUE( SamePixels( full.Ptr(), read.Ptr() ) );
}

// Forged sizes and rows are bad archives, before anything large is made.
TEST_F( BlackWhitePageTest, DamagedRecordsAreBadArchives )
{
	// Each record breaks one rule of the reader. Strokes need start < end, a start of at least 0,
	// an end within the width and a white gap before the next: 2-5 and 5-7 touch and should have
	// been one stroke 2-7. A width of 10 holds at most five strokes, so with the terminator a
	// count may reach (10 + 3) / 2 = 6, and 7 is refused. 0x0003FFFF starts at -1, as the halves
	// are signed. The cut records promise more words or rows than follow.
	struct {
		const char* Name;
		CBytes Bytes;
	} const cases[] = {
		{ "width 0", Concat( RecordHead( 0, 1 ), Words( { 1, 0xFFFF7FFF } ) ) },
		{ "width 32767", Concat( RecordHead( 32767, 1 ), Words( { 1, 0xFFFF7FFF } ) ) },
		{ "height 0", RecordHead( 10, 0 ) },
		{ "height -1", Concat( RecordHead( 10, -1 ), Words( { 1, 0xFFFF7FFF } ) ) },
		{ "forged height", Concat( RecordHead( 32766, 0x7FFFFFFF ), Words( { 1, 0xFFFF7FFF } ) ) },
		{ "count 0", Concat( RecordHead( 10, 1 ), Words( { 0 } ) ) },
		{ "count -1", Concat( RecordHead( 10, 1 ), Words( { 0xFFFFFFFF, 0xFFFF7FFF } ) ) },
		{ "count above (width + 3) / 2", Concat( RecordHead( 10, 1 ), Words( { 7, 0x00010000, 0x00030002, 0x00050004, 0x00070006, 0x00090008, 0xFFFF7FFF, 0xFFFF7FFF } ) ) },
		{ "touching strokes", Concat( RecordHead( 10, 1 ), Words( { 3, 0x00050002, 0x00070005, 0xFFFF7FFF } ) ) },
		{ "end past the width", Concat( RecordHead( 10, 1 ), Words( { 2, 0x000B0007, 0xFFFF7FFF } ) ) },
		{ "empty stroke", Concat( RecordHead( 10, 1 ), Words( { 2, 0x00030003, 0xFFFF7FFF } ) ) },
		{ "negative start", Concat( RecordHead( 10, 1 ), Words( { 2, 0x0003FFFF, 0xFFFF7FFF } ) ) },
		{ "no terminator last", Concat( RecordHead( 10, 1 ), Words( { 2, 0xFFFF7FFF, 0x00030001 } ) ) },
		{ "cut in a row", Concat( RecordHead( 10, 2 ), Words( { 1, 0xFFFF7FFF, 2, 0x00030001 } ) ) },
		{ "rows missing", Concat( RecordHead( 10, 3 ), Words( { 1, 0xFFFF7FFF } ) ) },
	};
	for( const auto& c : cases ) {
		EXPECT_CHECK_ERROR(
			TestSupport::LoadBytes( c.Bytes, []( Twk::CArchive& archive ) { CImageDocumentImpl::ReadBlackWhiteRecord( archive ); } ), Twk::ERR_BAD_ARCHIVE )
			<< c.Name;
	}
	// A newer version has an error of its own, distinct from damage. The 64 zero bytes leave data
	// to read after the version, so the refusal does not come from the end of the archive.
	const CBytes newer = Concat( TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive.SerializeVersion( 1 ); } ), CBytes( 64, 0 ) );
	EXPECT_CHECK_ERROR(
		TestSupport::LoadBytes( newer, []( Twk::CArchive& archive ) { CImageDocumentImpl::ReadBlackWhiteRecord( archive ); } ), Twk::ERR_BAD_ARCHIVE_VERSION );
}

// A damaged, missing or wrongly sized entry is made again from the gray page
// and written over the old one.
TEST_F( BlackWhitePageTest, DamagedEntriesAreRebinarizedAndRewritten )
{
	// The threshold of 100 is given to the document below as well, so the page it makes again must
	// match this one pixel for pixel.
	const CPtr<IImage> gray = RandomGrayPage( 10, 2, 4 );
	const CPtr<IImage> expected = Image::ConvertToBlackWhite( gray.Ptr(), 100 );
	// All but "another size" fail while the record is read. That one is a sound record of 10 x 1
	// in a document of 10 x 2, so only a comparison with the document's size can reject it.
	struct {
		const char* Name;
		CBytes Entry;
	} const cases[] = {
		{ "count 0", Concat( RecordHead( 10, 2 ), Words( { 0, 1, 0xFFFF7FFF } ) ) },
		{ "touching strokes", Concat( RecordHead( 10, 2 ), Words( { 3, 0x00050002, 0x00070005, 0xFFFF7FFF, 1, 0xFFFF7FFF } ) ) },
		{ "end past the width", Concat( RecordHead( 10, 2 ), Words( { 2, 0x000B0007, 0xFFFF7FFF, 1, 0xFFFF7FFF } ) ) },
		{ "another size", Concat( RecordHead( 10, 1 ), Words( { 1, 0xFFFF7FFF } ) ) },
		{ "truncated", RecordHead( 10, 2 ) },
		{ "empty", {} },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder place;
		const auto document = Document( Twk::CSize( 10, 2 ), 0, place.Path() );
		document->Params().BinarizationThreshold = 100;
		// The gray page is set in memory only. It is the source for the new black-white page, and
		// the second document below does not have it.
		document->GrayPage() = document->MakePageImage( gray.Ptr() );
		WriteBytes( document->Path( Image::BwPageEntryName ), c.Entry );
		// Reading reports a damaged entry as null, not as an error. The entry of another size is
		// still returned here; GetBlackWhitePage is what turns it down.
		EXPECT_EQ( document->ReadBlackWhitePage() == nullptr, std::string( c.Name ) != "another size" );
		// Taken before the getter runs, so that a changed stamp proves the entry was written again
		// and not just replaced in memory.
		const std::string before = DocumentFixtures::FileStamp( document->Path( Image::BwPageEntryName ) );
		document->GetBlackWhitePage();
		EXPECT_TRUE( SamePixels( expected.Ptr(), document->BlackWhitePage().Ptr() ) );
		EXPECT_NE( DocumentFixtures::FileStamp( document->Path( Image::BwPageEntryName ) ), before );
		// Reads the entry from the disk once more, since BlackWhitePage shows only what the
		// document holds.
		const CPtr<Image::CImageWithModifiedInfo> stored = document->ReadBlackWhitePage();
		EXPECT_TRUE( SamePixels( expected.Ptr(), stored.Ptr() ) );
		// Without a gray page the folder is no usable document.
		CStorageDocument other;
		ASSERT_TRUE( other.Open( place.Path() ) );
		// The getter above has repaired the entry, so it must be damaged again before the second
		// document asks for it.
		WriteBytes( document->Path( Image::BwPageEntryName ), c.Entry );
		other.LoadProperties();
		other.LoadMetadata();
		// Caught by hand because the error's parameter is checked too: it must name the document's
		// folder, not the entry.
		try {
			other.GetBlackWhitePage();
			ADD_FAILURE() << "no error";
		} catch( const Twk::CCheckError& error ) {
			EXPECT_TRUE( error.Is( Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE ) );
			EXPECT_EQ( error.Param( 0 ), place.Path() );
		}
	}
}

TEST_F( BlackWhitePageTest, StoredPagesComeBackInBothForms )
{
	// With no bits set the page is stored as a run-length record, with DPB_TiffBlackWhitePage as
	// TIFF. Both forms must give the same pixels back.
	for( const uint32_t bits : { 0u, static_cast<uint32_t>( Image::DPB_TiffBlackWhitePage ) } ) {
		for( const auto& [width, height] : { std::pair{ 1, 1 }, std::pair{ 7, 4 }, std::pair{ 8, 9 }, std::pair{ 2480, 3508 } } ) {
			CGivenFolder place;
			const CPtr<IImage> page = width > 100 ? TextBlackWhitePage() : RandomBlackWhitePage( width, height, 9, 200 );
			const auto document = Document( Twk::CSize( width, height ), bits, place.Path() );
			document->StoreBlackWhitePage( page.Ptr(), false );
			EXPECT_TRUE( document->HasBlackWhiteEntry() );
			EXPECT_EQ( document->BlackWhitePage()->GetImageInfo()->GetHorizontalResolution(), 300 );
			const CPtr<Image::CImageWithModifiedInfo> read = document->ReadBlackWhitePage();
			EXPECT_TRUE( SamePixels( page.Ptr(), read.Ptr() ) ) << width;
			EXPECT_EQ( read->GetImageInfo()->GetVerticalResolution(), 300 );
			// The entry itself brings no metadata. The getter of the second document attaches it
			// afterwards, as the checks below show.
			EXPECT_EQ( read->GetImageInfo()->GetMetadata(), nullptr );
			// Another document of the folder reads it and gives it its
			// properties and metadata.
			CStorageDocument other;
			// Nothing tells this document which form was used; it has to learn that from the
			// folder.
			ASSERT_TRUE( other.Open( place.Path() ) );
			const CPtr<IImage> handed = other.GetBlackWhitePageImage();
			EXPECT_TRUE( SamePixels( page.Ptr(), handed.Ptr() ) );
			EXPECT_NE( handed->GetImageInfo()->GetMetadata(), nullptr );
			EXPECT_NE( handed->GetImageInfo()->GetProperties(), nullptr );
			EXPECT_TRUE( other.IsConsistent() );
		}
	}
	// Without the TIFF module the TIFF form is not available either way.
	const auto document = Document( Twk::CSize( 8, 2 ), Image::DPB_TiffBlackWhitePage );
	// An entry is stored while the module is still there, so the later read fails for want of the
	// module and not for want of an entry.
	document->StoreBlackWhitePage( RandomBlackWhitePage( 8, 2, 1 ).Ptr(), false );
	SetTiffModuleAvailable( false );
	EXPECT_CHECK_ERROR( document->StoreBlackWhitePage( RandomBlackWhitePage( 8, 2, 1 ).Ptr(), false ), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	EXPECT_CHECK_ERROR( document->ReadBlackWhitePage(), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
}

TEST_F( BlackWhitePageTest, AttachedPagesAreCopiesAtThePageResolution )
{
	// Attaching keeps the page in memory and writes no entry. The wrapped image differs from the
	// one passed in, so the caller's page is not shared with the document.
	const auto document = Document( Twk::CSize( 9, 3 ) );
	const CPtr<IImage> page = RandomBlackWhitePage( 9, 3, 2, 150 );
	document->AttachBlackWhitePage( page.Ptr() );
	EXPECT_FALSE( document->HasBlackWhiteEntry() );
	EXPECT_NE( document->BlackWhitePage()->WrappedImage(), page.Ptr() );
	EXPECT_TRUE( SamePixels( page.Ptr(), document->BlackWhitePage().Ptr() ) );
	EXPECT_EQ( document->BlackWhitePage()->GetImageInfo()->GetHorizontalResolution(), 300 );
	// Attaching alone gives the page no properties; that is a separate step.
	EXPECT_EQ( document->BlackWhitePage()->GetImageInfo()->GetProperties(), nullptr );
	EXPECT_INTERNAL_ERROR( document->AttachBlackWhitePage( RandomGrayPage( 9, 3, 1 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( document->AttachBlackWhitePage( nullptr ) );
}

// The binarizer's choice, and the settings it makes, as the spies saw them.
TEST_F( BlackWhitePageTest, TheBinarizerFollowsTheParameters )
{
	using Image::DPB_FastBinarizer;
	using Image::DPB_NoTextLayerBinarization;
	using Image::DPB_Photo;
	// The calls expected when the main binarizer is chosen, in the order they must be made: the
	// parameters are created and filled before the transformer is. The flags turn into "0" or "1",
	// because std::to_string takes a bool as an int.
	const auto main = []( bool brightness, bool texture, bool elongated, int resolution ) {
		return std::vector<std::string>{ "params.Created", "params.SetBrightnessAdjustment " + std::to_string( brightness ),
			"params.SetTextureFiltering " + std::to_string( texture ), "params.SetElongatedEdgesAsLines " + std::to_string( elongated ),
			"params.SetResolution " + std::to_string( resolution ), "transformer Image.MainBinarizer with params" };
	};
	// The choice runs from the top: a threshold of 0 or more takes the plain conversion, else
	// DPB_FastBinarizer takes the fast binarizer, even with a text layer, else the main one is
	// used. For the main one DPB_Photo turns brightness adjustment on, and a text layer turns
	// texture filtering off and elongated edges on, unless DPB_NoTextLayerBinarization is set. A
	// working resolution of -1 is passed on unchanged.
	struct {
		const char* Name;
		int Threshold;
		uint32_t Bits;
		CPtr<Image::IMetadataEntry> TextLayer;
		int WorkingResolution;
		std::vector<std::string> Calls;
	} const cases[] = {
		{ "threshold 0 wins over bit 10", 0, DPB_FastBinarizer, nullptr, 300, { "transformer Image.ColorityConversionToRLETransformer with params" } },
		{ "threshold 255", 255, 0, nullptr, 300, { "transformer Image.ColorityConversionToRLETransformer with params" } },
		{ "fast binarizer", -1, DPB_FastBinarizer, IntegerEntry( 1 ), 300, { "transformer Image.FastBinarizer without params" } },
		{ "main", -1, 0, nullptr, 300, main( false, true, false, 300 ) },
		{ "photo", -1, DPB_Photo, nullptr, 150, main( true, true, false, 150 ) },
		{ "text layer", -1, 0, IntegerEntry( 1 ), 300, main( false, false, true, 300 ) },
		{ "text layer -7", -1, 0, IntegerEntry( -7 ), 300, main( false, false, true, 300 ) },
		{ "text layer 0", -1, 0, IntegerEntry( 0 ), 300, main( false, true, false, 300 ) },
		{ "text layer ignored", -1, DPB_NoTextLayerBinarization, IntegerEntry( 1 ), 300, main( false, true, false, 300 ) },
		{ "text layer 2^32", -1, 0, IntegerEntry( int64_t{ 1 } << 32 ), 300, main( false, true, false, 300 ) },
		{ "unset working resolution", -1, 0, nullptr, -1, main( false, true, false, -1 ) },
	};
	const CPtr<IImage> gray = RandomGrayPage( 40, 30, 3 );
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto document = Document( Twk::CSize( 40, 30 ), c.Bits );
		document->Params().BinarizationThreshold = c.Threshold;
		document->Params().WorkingResolution = c.WorkingResolution;
		if( c.TextLayer != nullptr ) {
			document->Metadata()->SetEntry( u"isPDFWithTextLayer", c.TextLayer.Ptr() );
		}
		// Cleared after the document is set up, so the log starts with the first call BinarizePage
		// makes.
		Log().clear();
		const CPtr<IImage> result = document->BinarizePage( gray.Ptr() );
		// What the binarizers call themselves follows.
		ASSERT_GE( Log().size(), c.Calls.size() );
		// Only the start of the log is compared. The size assertion before it keeps the range
		// inside the log when fewer calls were made.
		EXPECT_EQ( std::vector<std::string>( Log().begin(), Log().begin() + static_cast<std::ptrdiff_t>( c.Calls.size() ) ), c.Calls );
		ASSERT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
		EXPECT_EQ( result->GetImageInfo()->GetWidth(), 40 );
		EXPECT_EQ( result->GetImageInfo()->GetHeight(), 30 );
	}
	const auto document = Document( Twk::CSize( 4, 4 ) );
	document->Params().BinarizationThreshold = 0;
	// A page that is already black-white is refused, even with a threshold set.
	EXPECT_INTERNAL_ERROR( document->BinarizePage( RandomBlackWhitePage( 4, 4, 1 ).Ptr() ) );
}

TEST_F( BlackWhitePageTest, OnlyA32BitIntegerEntryIsATextLayer )
{
	// No metadata and metadata without the entry both mean no text layer, so callers need not test
	// for either first.
	EXPECT_FALSE( CImageDocumentImpl::HasPdfTextLayer( nullptr ) );
	const CPtr<Image::IMetadata> metadata = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	EXPECT_FALSE( CImageDocumentImpl::HasPdfTextLayer( metadata.Ptr() ) );
	const CPtr<Image::CMetadataEntry> text( new Image::CMetadataEntry );
	// The string "1" does not count, although the integer 1 does: the entry's type matters, not
	// just its content.
	text->SetStringValue( u"1", Image::MET_Ascii );
	metadata->SetEntry( u"isPDFWithTextLayer", text.Ptr() );
	EXPECT_FALSE( CImageDocumentImpl::HasPdfTextLayer( metadata.Ptr() ) );
	// Values outside 32 bits are rejected, not cut down. INT32_MAX + 1 would be cut to INT32_MIN
	// and INT32_MIN - 1 to INT32_MAX, both of which count as a text layer, so their false results
	// show that the range is tested.
	const std::pair<int64_t, bool> values[] = { { 1, true }, { 0, false }, { INT32_MAX, true }, { INT32_MIN, true },
		{ int64_t{ INT32_MAX } + 1, false }, { int64_t{ 1 } << 32, false }, { int64_t{ INT32_MIN } - 1, false } };
	for( const auto& [value, expected] : values ) {
		metadata->SetEntry( u"isPDFWithTextLayer", IntegerEntry( value ).Ptr() );
		EXPECT_EQ( CImageDocumentImpl::HasPdfTextLayer( metadata.Ptr() ), expected ) << value;
	}
}

TEST_F( BlackWhitePageTest, RotationFillTakesTheImageColourOnlyWhenAskedAndPossible )
{
	const Image::CBlankImageColor fill = Image::BlankImageColorFromColorRef( 0x00336699 );
	const CPtr<IImage> gray = RandomGrayPage( 30, 20, 1 );
	const CPtr<IImage> bw = RandomBlackWhitePage( 30, 20, 1 );
	// A black-white page keeps the given fill even when the image's colour is asked for.
	EXPECT_EQ( CImageDocumentImpl::ChooseRotationFill( bw.Ptr(), true, fill, nullptr ), fill );
	EXPECT_EQ( CImageDocumentImpl::ChooseRotationFill( gray.Ptr(), false, fill, nullptr ), fill );
	EXPECT_EQ( CImageDocumentImpl::ChooseRotationFill( gray.Ptr(), true, fill, nullptr ),
		Image::GetImageServices()->GetRegionColor( gray.Ptr(), false, nullptr ) );
	const CPtr<Image::IRegion> region( new Image::CRegionImpl );
	region->AssignRect( Twk::CRect( 2, 2, 9, 7 ) );
	// A region is handed on to the colour measurement, so the fill follows that part of the page;
	// null leaves the measurement without a region.
	EXPECT_EQ( CImageDocumentImpl::ChooseRotationFill( gray.Ptr(), true, fill, region.Ptr() ),
		Image::GetImageServices()->GetRegionColor( gray.Ptr(), false, region.Ptr() ) );
}

TEST_F( BlackWhitePageTest, PageGettersFallBackToTheNextPageDown )
{
	// A black-white document: the gray and colour getters give its page.
	{
		CGivenFolder place;
		const auto document = Document( Twk::CSize( 12, 5 ), 0, place.Path() );
		document->StoreBlackWhitePage( RandomBlackWhitePage( 12, 5, 1 ).Ptr(), false );
		CStorageDocument other;
		ASSERT_TRUE( other.Open( place.Path() ) );
		const CPtr<IImage> colour = other.GetColorPageImage();
		// These compare pointers: the three getters hand out one and the same image, not equal
		// copies.
		EXPECT_EQ( colour, other.GetGrayPageImage() );
		EXPECT_EQ( colour, other.GetBlackWhitePageImage() );
		EXPECT_EQ( colour->GetColorType(), Image::ICT_BlackWhite );
		EXPECT_TRUE( other.IsConsistent() );
	}
	// A gray document without a black-white entry: the page is binarized and
	// stored on first demand.
	{
		CGivenFolder place;
		const auto document = Document( Twk::CSize( 12, 5 ), 0, place.Path() );
		// Set by hand so that the getter finds no entry recorded and has to make the page.
		document->HasBlackWhiteEntry() = false;
		document->Params().BinarizationThreshold = 128;
		document->StoreColorImage( RandomGrayPage( 12, 5, 2 ).Ptr(), false );
		// The page was stored directly and not through a getter, so its properties and metadata
		// are attached here before the getters are compared.
		document->AttachPropertiesToPageImages();
		document->AttachMetadataToPageImages();
		EXPECT_EQ( document->GetColorPageImage(), document->GetGrayPageImage() );
		EXPECT_EQ( document->GetGrayPageImage()->GetColorType(), Image::ICT_Gray );
		// Asking for the colour and gray pages must not binarize anything; the entry appears only
		// after the black-white getter below.
		EXPECT_FALSE( Twk::FileSystem::AccessFile( document->Path( Image::BwPageEntryName ) ) );
		const CPtr<IImage> bw = document->GetBlackWhitePageImage();
		EXPECT_TRUE( Twk::FileSystem::AccessFile( document->Path( Image::BwPageEntryName ) ) );
		EXPECT_TRUE( document->HasBlackWhiteEntry() );
		// A second request returns the same image, so the page is binarized once and then kept.
		EXPECT_EQ( bw, document->GetBlackWhitePageImage() );
		// The comparison starts from the gray page the document holds, with the threshold of 128
		// set above.
		EXPECT_TRUE( SamePixels( Image::ConvertToBlackWhite( document->GrayPage().Ptr(), 128 ).Ptr(), bw.Ptr() ) );
		EXPECT_EQ( bw->GetImageInfo()->GetMetadata(), document->Metadata() );
		EXPECT_TRUE( document->IsConsistent() );
	}
	// A colour document hands out its colour page first.
	{
		CGivenFolder place;
		const auto document = Document( Twk::CSize( 12, 5 ), 0, place.Path() );
		// Storing one RGB page gives the document a gray page as well, so here the two getters no
		// longer return the same image.
		document->StoreColorImage( RandomRgbPage( 12, 5, 2 ).Ptr(), false );
		EXPECT_EQ( document->GetColorPageImage()->GetColorType(), Image::ICT_Color );
		EXPECT_EQ( document->GetGrayPageImage()->GetColorType(), Image::ICT_Gray );
	}
}

} // namespace
