// The old single-file document: recognition, the header checks, conversion,
// the page and preview readers, and a table of damaged files.
#include "tests/document/LegacyFormsFixture.h"

#include "image/document/ComponentFiles.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace LegacyFixtures;
using DocumentFixtures::CGivenFolder;
using FormatFixtures::MakeImage;
using FormatFixtures::ReadPixels;
using LegacyWriters::CLegacyContent;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

// Drives the reader of the old single-file document, a BMP whose size field holds the offset of a
// trailer, which in turn holds the offsets of the other parts. The tests fill a legacy content,
// let the test writer turn it into bytes, put these into one given folder and then convert them
// into a second one or hand them to the page and preview readers. Three outcomes are kept apart:
// converted, not recognised (false with nothing raised) and refused with an error. The fixture's
// pixel members serve both as the source of the files and as the expected result, so a test that
// wants another page changes them before it builds its content.
constexpr uint32_t PagePixels = 1;
// Makes the fixture add a preview to the content. Whether the preview's pixels are RGB is told by
// the next bit, so a gray preview, as in Readers, is written with this bit alone.
constexpr uint32_t HasPreview = 2;
constexpr uint32_t RgbPreview = 4;
constexpr uint32_t Photo = 1u << 8;

// A single-file document of a 64 x 48 page in a given folder.
class SingleFileDocumentTest : public testing::Test {
protected:
	CGivenFolder files;
	// Conversions write here and the source files lie in the other folder, so a name found here
	// after a refusal can come from the conversion alone.
	CGivenFolder target;
	CPixels blackWhite = TextPixels( 64, 48, 21 );
	CPixels gray = TonePixels( 64, 48, Image::ICT_Gray, 4 );
	CPixels rgb = TonePixels( 64, 48, Image::ICT_Color, 5 );
	// A row of 17 RGB pixels takes 51 bytes, no multiple of four, so a wrong row length would
	// shift the pixels and show in the comparison.
	CPixels preview = TonePixels( 17, 13, Image::ICT_Color, 6, 75 );

	// Builds the content from the bits, so that the parameters and the pages present agree: bit 1
	// brings a colour page, bit 2 a preview, and the black-white page is there in either case. A
	// caller who wants them to disagree changes the result afterwards, as the damaged-file cases
	// do.
	CLegacyContent Content( uint32_t bits, bool rgbPage = false )
	{
		CLegacyContent content;
		content.Params = PlainLegacyParams( CSize( 64, 48 ), bits );
		content.BlackWhitePage = MakeImage( blackWhite );
		if( ( bits & PagePixels ) != 0 ) {
			// The default is the gray page, so a test that compares with rgb has to ask for it.
			content.ColorPage = MakeImage( rgbPage ? rgb : gray );
		}
		if( ( bits & HasPreview ) != 0 ) {
			content.Preview = MakeImage( preview );
		}
		content.Properties = new CPropertySetImpl;
		// One property of the document's own, by which the tests tell what must survive from the
		// header's values, which must not reach the converted document.
		content.Properties->SetValue( u"Own", new Image::CImageInfo( 1, 2, 3, 3 ) );
		return content;
	}
	CUnicodeString Write( const std::vector<uint8_t>& bytes, const char16_t* name = u"doc.bmp" )
	{
		const CUnicodeString path = files / name;
		WriteFileBytes( path, bytes );
		return path;
	}
	// Converts the file into the target folder and hands the document back for inspection. If the
	// conversion raises, converted keeps the value the caller gave it, so callers set it to false
	// first.
	CPtr<CConvertingDocument> Convert( const CUnicodeString& path, bool& converted )
	{
		// One test converts many files into the same folder. Without this clearing, entries of an
		// earlier success would still lie there and the check that a refused file leaves the
		// folder empty would fail.
		for( const std::string& name : DocumentFixtures::FolderNames( target.Path() ) ) {
			Twk::FileSystem::Remove( target / CUnicodeString::FromUtf8( name ) );
		}
		CPtr<CConvertingDocument> document( new CConvertingDocument );
		// The folder has to be bound before the conversion, as that is where the entries go; the
		// mutex locked next is the one of the bound document.
		document->Bind( target.Path() );
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		converted = document->OpenSingleFileDocument( path, false, true, false, true );
		return document;
	}
	// What converting the file raises: "" with converted set, or "false".
	std::string ConvertOutcome( const std::vector<uint8_t>& bytes )
	{
		const CUnicodeString path = Write( bytes, u"case.bmp" );
		bool converted = false;
		const std::string raised = TestSupport::RaisedError( [&] { Convert( path, converted ); } );
		// Nothing raised and nothing converted means the file was not recognised. That is told
		// apart from a raised error, whose name is returned, and from success, which gives the
		// empty string.
		return raised.empty() && !converted ? "false" : raised;
	}
};

// Changes one thing at a time in a good file. A file that fails recognition must give false from
// the conversion and a null image from both readers, with no error raised, since it may simply be
// an ordinary BMP.
TEST_F( SingleFileDocumentTest, Recognition )
{
	const std::vector<uint8_t> good = LegacyWriters::WriteSingleFileDocument( Content( 0 ) );
	const auto recognized = []( std::vector<uint8_t> bytes ) {
		Twk::CMemoryFile file( bytes.data(), bytes.size() );
		Image::CSingleFileBmpHeaders headers;
		Image::CLegacyDocumentTrailer trailer;
		return Image::RecognizeSingleFileDocument( file, headers, trailer );
	};
	// Overwrites bytes in place and keeps the length, so the values must fit between the position
	// and the end of the file.
	const auto with = [&]( size_t at, std::vector<uint8_t> values ) {
		std::vector<uint8_t> bytes = good;
		std::copy( values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>( at ) );
		return bytes;
	};
	const auto u32 = []( uint32_t v ) {
		return std::vector<uint8_t>{ uint8_t( v ), uint8_t( v >> 8 ), uint8_t( v >> 16 ), uint8_t( v >> 24 ) };
	};
	// The BMP size field, bytes 2 to 5 in little-endian order, holds the trailer's offset here and
	// not the file's length. The cast of the last byte keeps its shift by 24 out of the sign bit
	// of int.
	const uint32_t trailer = good[2] | good[3] << 8 | good[4] << 16 | uint32_t( good[5] ) << 24;
	EXPECT_TRUE( recognized( good ) );
	struct CCase {
		const char* Name;
		std::vector<uint8_t> Bytes;
	};
	// The trailer starts with a signature of 5 bytes, so its version lies at +5 and its page
	// offset at +9. The page offset must equal the BMP's own offset to the pixels: 54 in the good
	// file, hence the refused 55. The cut to 53 bytes ends one byte short of the 14 + 40 bytes of
	// BMP headers.
	const std::vector<CCase> cases = {
		{ "size field at the length", with( 2, u32( static_cast<uint32_t>( good.size() ) ) ) },
		{ "size field past the length", with( 2, u32( static_cast<uint32_t>( good.size() ) + 100 ) ) },
		{ "size field of 2^31", with( 2, u32( 0x80000000u ) ) },
		{ "wrong signature", with( trailer, { 'Z', 'P', '4', 'M', 'N' } ) },
		{ "trailer version 2", with( trailer + 5, u32( 2 ) ) },
		{ "trailer version -1", with( trailer + 5, u32( 0xFFFFFFFFu ) ) },
		{ "page offset not OffBits", with( trailer + 9, u32( 55 ) ) },
		{ "not BM", with( 0, { 'B', 'A' } ) },
		{ "trailer cut", std::vector<uint8_t>( good.begin(), good.begin() + trailer + 20 ) },
		{ "headers cut", std::vector<uint8_t>( good.begin(), good.begin() + 53 ) },
		{ "empty", {} },
	};
	for( const CCase& c : cases ) {
		EXPECT_FALSE( recognized( c.Bytes ) ) << c.Name;
		EXPECT_EQ( ConvertOutcome( c.Bytes ), "false" ) << c.Name;
		CPtr<Image::IImage> image;
		// The file is written again because ConvertOutcome keeps the path it used to itself.
		const CUnicodeString path = Write( c.Bytes, u"case.bmp" );
		Image::ReadLegacyDocumentPageImage( image, path );
		EXPECT_EQ( image, nullptr ) << c.Name;
		Image::ReadLegacyDocumentPreview( image, path );
		EXPECT_EQ( image, nullptr ) << c.Name;
	}
	// Version 0 is read as well as the version 1 that is written; the table above shows 2 and -1
	// refused.
	EXPECT_TRUE( recognized( with( trailer + 5, u32( 0 ) ) ) );
	// The test itself: an empty file at offset 0, offsets outside.
	Twk::CMemoryFile empty;
	Image::CLegacyDocumentTrailer read;
	// Offsets at or beyond the end and negative ones must give false and not a read error, since
	// the offset comes straight from a field of a file that may be any BMP.
	EXPECT_FALSE( Image::IsLegacyDocumentFile( read, &empty, 0 ) );
	Twk::CMemoryFile file( good.data(), good.size() );
	EXPECT_TRUE( Image::IsLegacyDocumentFile( read, &file, trailer ) );
	// The 54 is the size of the BMP headers, directly after which the page's pixels begin.
	EXPECT_EQ( read.PageOffset, 54 );
	EXPECT_FALSE( Image::IsLegacyDocumentFile( read, &file, -1 ) );
	EXPECT_FALSE( Image::IsLegacyDocumentFile( read, &file, static_cast<int64_t>( good.size() ) ) );
	// Stored, the trailer is version 1 and seven values.
	Twk::CMemoryFile stored;
	{
		Twk::CArchive archive( stored, Twk::CArchive::store );
		Image::CLegacyDocumentTrailer written;
		// The value set here must not reach the file: storing writes version 1 whatever the field
		// holds, as the first four bytes below show.
		written.Version = 0;
		written.RowsOffset = 9;
		written.Serialize( archive );
	}
	// Seven values of 4 bytes make 28. The rows offset is the fifth, so its 9 stands at byte 16.
	// The signature is not among them, which makes the whole trailer 5 + 28 = 33 bytes long.
	EXPECT_EQ( stored.Bytes(), ( std::vector<uint8_t>{ 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } ) );
}

// BMP rows are padded to a multiple of four bytes. Five RGB pixels take 15 bytes, padded to 16,
// and four rows make 64; five gray pixels take 5, padded to 8, and make 32.
TEST_F( SingleFileDocumentTest, PixelDataSize )
{
	EXPECT_EQ( Image::GetBmpPixelDataSize( 5, 4, Image::ICT_Color ), 64 );
	EXPECT_EQ( Image::GetBmpPixelDataSize( 5, 4, Image::ICT_Gray ), 32 );
	// A 5 x 4 RGB page reads back from its 64 bytes.
	blackWhite = TextPixels( 5, 4, 2 );
	rgb = TonePixels( 5, 4, Image::ICT_Color, 3 );
	CLegacyContent content;
	content.Params = PlainLegacyParams( CSize( 5, 4 ), PagePixels );
	content.BlackWhitePage = MakeImage( blackWhite );
	content.ColorPage = MakeImage( rgb );
	LegacyWriters::CSingleFileLayout layout;
	const CUnicodeString path = Write( LegacyWriters::WriteSingleFileDocument( content, &layout ) );
	// The trailer follows the last padded row directly, so the distance between the two is the
	// size computed above.
	EXPECT_EQ( layout.Trailer - layout.PagePixels, 64 );
	CPtr<Image::IImage> image;
	Image::ReadLegacyDocumentPageImage( image, path );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), rgb );
}

// Sends a page through every step the old parameters can describe and checks that pages,
// converters, properties and metadata all arrive. The sizes must link up: 100 x 80 is stretched to
// 70 x 50, rotated to 66 x 52, passes the bit-13 step at that size and is deskewed to the page's
// 64 x 48.
TEST_F( SingleFileDocumentTest, ConversionKeepsPagesAndRecords )
{
	// Bits 12 and 13 switch on the stretch and the step named after its bit. No bit is set for the
	// rotation and the deskew, which are told by their angles.
	CLegacyContent content = Content( PagePixels | HasPreview | RgbPreview | Photo | ( 1u << 12 ) | ( 1u << 13 ) );
	ImageLegacy::CDocumentParams& legacy = *content.Params;
	legacy.SourceSize = CSize( 100, 80 );
	legacy.StretchSourceSize = CSize( 100, 80 );
	legacy.StretchResultSize = CSize( 70, 50 );
	legacy.RotationSourceSize = CSize( 70, 50 );
	legacy.RotationResultSize = CSize( 66, 52 );
	legacy.RotationAngle = Twk::rational( 3, 2 );
	legacy.Bit13StepSize = CSize( 66, 52 );
	legacy.DeskewSourceSize = CSize( 66, 52 );
	legacy.SkewAngle = Twk::rational( 1, 10 );
	// A list of one angle has to hold the same value as the single angle above, or the file is
	// refused; see SkewAnglesFromTheHeader.
	legacy.SkewAngles = { Twk::rational( 1, 10 ) };
	const CPtr<Image::CImageInfo> bwInfo( new Image::CImageInfo( 64, 48, 300, 300 ) );
	const CPtr<Image::IMetadata> own = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	const CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( 7, Image::MET_SLong );
	own->SetEntry( u"img/custom", entry.Ptr() );
	// The entry is attached to the info of the black-white page, so finding it later in the
	// document's metadata shows that it was carried over from there.
	bwInfo->SetMetadata( own.Ptr() );
	content.BlackWhiteInfo = bwInfo;
	const CUnicodeString path = Write( LegacyWriters::WriteSingleFileDocument( content ) );
	const std::vector<uint8_t> before = DocumentFixtures::ReadFileBytes( path );
	bool converted = false;
	const CPtr<CConvertingDocument> document = Convert( path, converted );
	ASSERT_TRUE( converted );
	// Conversion reads the old file and leaves every byte of it as it was.
	EXPECT_EQ( DocumentFixtures::ReadFileBytes( path ), before );

	EXPECT_EQ( ReadPixels( document->StoredColor.Ptr() ), gray );
	EXPECT_EQ( ReadPixels( document->StoredBlackWhite.Ptr() ), blackWhite );
	CPixels previewAt300 = preview;
	EXPECT_EQ( ReadPixels( document->StoredPreview.Ptr() ), previewAt300 );
	// These entries are in the folder before the pages are stored. The parameters are not among
	// them: they are written after the pages, so a folder that has them has the rest.
	EXPECT_EQ( document->NamesAtPages, ( std::vector<std::string>{ "converters.vxdat", "metadata.vxdat", "properties.vxdat" } ) );

	const Image::CDocumentParams& params = document->Params();
	// The comparison is exact, so bits 12 and 13 must not be carried into the new attributes; what
	// they stood for lives on in the converter chain.
	EXPECT_EQ( params.GetAttributes(), Image::DPB_Photo | Image::DPB_HasPreview | Image::DPB_TiffBlackWhitePage | Image::DPB_WholeColorComponent );
	EXPECT_EQ( params.PageSize, CSize( 64, 48 ) );
	EXPECT_EQ( params.PageResolution, 300 );
	EXPECT_EQ( params.BinarizationThreshold, -1 );
	EXPECT_EQ( params.SkewAngles->GetAngle(), Twk::rational( 1, 10 ) );
	EXPECT_EQ( params.SkewAngles->GetAttributes(), 16u );

	const auto* chain = Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( document->Converters().PageChain.Ptr() );
	EXPECT_EQ( chain->GetSourceSize(), CSize( 100, 80 ) );
	// One converter for each step, in the order stretch, rotation, bit-13 step, deskew, so index 1
	// is the rotation and index 2 the mirroring.
	ASSERT_EQ( chain->GetCount(), 4 );
	EXPECT_EQ( chain->GetAt( 1 )->GetResultSize(), CSize( 66, 52 ) );
	// The bit-13 step mirrors the rows.
	EXPECT_EQ( chain->GetAt( 2 )->ForwardPoint( Twk::CPoint( 3, 0 ) ), Twk::CPoint( 3, 51 ) );
	EXPECT_EQ( chain->GetResultSize(), CSize( 64, 48 ) );
	// The source converter ends at the size the page chain starts from, so the two can be applied
	// one after the other.
	EXPECT_EQ( document->Converters().SourceConverter->GetResultSize(), CSize( 100, 80 ) );
	EXPECT_EQ( document->Converters().PreviewConverter->GetResultSize(), CSize( 17, 13 ) );

	// The header's values are gone, the document's own stay; the page info's
	// metadata is copied with the document tag.
	Twk::CArray<CUnicodeString> names;
	document->Properties()->GetPropertyNames( names );
	EXPECT_EQ( names, Twk::CArray<CUnicodeString>{ u"Own" } );
	int64_t value = 0;
	EXPECT_TRUE( document->Metadata()->GetEntry( u"img/custom" )->GetIntegerValue( value ) );
	EXPECT_EQ( value, 7 );
	EXPECT_NE( document->Metadata()->GetEntry( u"doc/documentTag" ), nullptr );
}

// The header has both a single angle and a list, and the table fixes how they are reconciled. A
// list of one must equal the angle. An angle with no list becomes a list of one. Attributes of 0
// beside a nonzero angle are replaced by 48, while others, such as 4, are kept; with no angle at
// all they stay 0.
TEST_F( SingleFileDocumentTest, SkewAnglesFromTheHeader )
{
	struct CCase {
		const char* Name;
		std::vector<Twk::rational> List;
		Twk::rational Angle;
		uint32_t Attributes;
		bool Valid;
		uint32_t Expected;
		size_t ListSize;
	};
	const CCase cases[] = {
		{ "one angle equal", { Twk::rational( 1, 10 ) }, Twk::rational( 1, 10 ), 0, true, 48, 1 },
		{ "one angle unequal", { Twk::rational( 1, 10 ) }, Twk::rational( 1, 20 ), 0, false, 0, 0 },
		{ "attributes kept", { Twk::rational( 1, 10 ) }, Twk::rational( 1, 10 ), 4, true, 4, 1 },
		{ "no angle", {}, Twk::rational(), 0, true, 0, 0 },
		{ "an angle without its list", {}, Twk::rational( 1, 10 ), 0, true, 48, 1 },
		{ "two angles", { Twk::rational( 1, 10 ), Twk::rational( 1, 5 ) }, Twk::rational( 1, 10 ), 0, true, 48, 2 },
	};
	for( const CCase& c : cases ) {
		CLegacyContent content = Content( 0 );
		content.Params->SkewAngles.assign( c.List.begin(), c.List.end() );
		content.Params->SkewAngle = c.Angle;
		content.Params->SkewAttributes = c.Attributes;
		// With no other step the deskew starts from the source's own 64 x 48. Another size would
		// break the chain and hide what the case is about.
		content.Params->DeskewSourceSize = CSize( 64, 48 );
		const std::vector<uint8_t> bytes = LegacyWriters::WriteSingleFileDocument( content );
		if( !c.Valid ) {
			EXPECT_EQ( ConvertOutcome( bytes ), Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE.Name() ) << c.Name;
			continue;
		}
		bool converted = false;
		const CPtr<CConvertingDocument> document = Convert( Write( bytes ), converted );
		ASSERT_TRUE( converted ) << c.Name;
		const Image::ISkewAngles& skew = *document->Params().SkewAngles;
		EXPECT_EQ( skew.GetAttributes(), c.Expected ) << c.Name;
		Twk::CArray<Twk::rational> angles;
		skew.GetAngles( angles );
		EXPECT_EQ( angles.size(), c.ListSize ) << c.Name;
		// The parameters entry reads back.
		Image::CDocumentParams stored;
		// Reads the entry the conversion has just written. This must come before the next round,
		// as Convert begins by emptying the folder.
		Twk::CFile file( target / u"parameters.vxdat", Twk::CFile::modeRead );
		Twk::CArchive archive( file, Twk::CArchive::load );
		EXPECT_EQ( TestSupport::RaisedError( [&] { stored.Serialize( archive ); } ), "" ) << c.Name;
	}
}

TEST_F( SingleFileDocumentTest, Readers )
{
	// Without page pixels the BMP part is ignored: the page is black-white.
	const CUnicodeString bwOnly = Write( LegacyWriters::WriteSingleFileDocument( Content( 0 ) ), u"bw.bmp" );
	CPtr<Image::IImage> image;
	Image::ReadLegacyDocumentPageImage( image, bwOnly );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), blackWhite );
	ASSERT_NE( image->GetImageInfo()->GetProperties(), nullptr );
	EXPECT_NE( image->GetImageInfo()->GetProperties()->GetValue( u"Own" ), nullptr );
	// The parameters lie among the stored properties under this name. They belong to the old form,
	// so the image gets the property set without them.
	EXPECT_EQ( image->GetImageInfo()->GetProperties()->GetValue( u"DocumentParams" ), nullptr );
	EXPECT_NE( image->GetImageInfo()->GetMetadata()->GetEntry( u"doc/documentTag" ), nullptr );
	// The image still holds the page read above, so null shows that the reader clears it when the
	// file has no preview.
	Image::ReadLegacyDocumentPreview( image, bwOnly );
	EXPECT_EQ( image, nullptr );

	const CUnicodeString full = Write( LegacyWriters::WriteSingleFileDocument( Content( PagePixels | HasPreview | RgbPreview, true ) ), u"full.bmp" );
	// Goes through the general entry point, which TiffDocumentTest.cpp calls for document TIFFs
	// too. The file has both pages, and the colour one is preferred.
	Image::LoadDocumentPageImage( image, full );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), rgb );
	Image::ReadLegacyDocumentPreview( image, full );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), preview );
	// A gray preview.
	CLegacyContent grayPreview = Content( HasPreview );
	const CPixels grayPixels = TonePixels( 9, 7, Image::ICT_Gray, 8, 75 );
	grayPreview.Preview = MakeImage( grayPixels );
	Image::ReadLegacyDocumentPreview( image, Write( LegacyWriters::WriteSingleFileDocument( grayPreview ), u"gray.bmp" ) );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), grayPixels );
	// A plain BMP and a missing file are no documents.
	Image::LoadDocumentPageImage( image, Write( FormatFixtures::WriteFile( Image::IFF_Bmp, { MakeImage( gray ) } ), u"plain.bmp" ) );
	EXPECT_EQ( image, nullptr );
	Image::LoadDocumentPageImage( image, files / u"missing.bmp" );
	EXPECT_EQ( image, nullptr );
}

// Damaged files: each refused with its error, the file and the folder left
// as they were.
TEST_F( SingleFileDocumentTest, DamagedFiles )
{
	const std::string invalidDocument = Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE.Name();
	const std::string invalidFile = Image::ERR_IMAGE_INVALID_IMAGE_FILE.Name();
	const std::string badArchive = Twk::ERR_BAD_ARCHIVE.Name();
	LegacyWriters::CSingleFileLayout layout;
	const std::vector<uint8_t> good = LegacyWriters::WriteSingleFileDocument( Content( PagePixels | HasPreview | RgbPreview, true ), &layout );
	// Patches one 32-bit value of the good file. The cases use it for fields of the BMP headers
	// and, through field, for those of the trailer.
	const auto with = [&]( int64_t at, uint32_t value ) {
		std::vector<uint8_t> bytes = good;
		LegacyWriters::Set32( bytes, static_cast<size_t>( at ), value );
		return bytes;
	};
	// Index 0 is the version, 1 the page offset, 2 the header, 3 the preview and 4 the rows. With
	// the signature's 5 bytes, field( 4 ) is the trailer's offset + 21.
	const auto field = [&]( int index ) { return layout.Trailer + 5 + 4 * index; };
	// Changes the content before it is written, so the file is well formed throughout and what is
	// wrong lies in the values it holds.
	const auto changed = [&]( const std::function<void( CLegacyContent& )>& change, bool rgbPage = true ) {
		CLegacyContent content = Content( PagePixels | HasPreview | RgbPreview, rgbPage );
		change( content );
		return LegacyWriters::WriteSingleFileDocument( content );
	};
	struct CCase {
		const char* Name;
		std::vector<uint8_t> Bytes;
		std::string Outcome;
	};
	// Every file here still passes recognition, so each case must raise and not give false. Among
	// the patched BMP fields, 22 is the height, where a positive value means bottom-up rows, 26
	// the planes, 28 the bits of a pixel, 30 the compression and 46 the palette size.
	const std::vector<CCase> cases = {
		{ "bottom-up rows", with( 22, 48 ), invalidDocument },
		{ "planes 2", [&] { auto b = good; b[26] = 2; return b; }(), invalidDocument },
		{ "16 bits", [&] { auto b = good; b[28] = 16; return b; }(), invalidDocument },
		{ "compressed", with( 30, 1 ), invalidDocument },
		{ "palette size", with( 46, 256 ), invalidDocument },
		{ "BMP width unlike the page", with( 18, 63 ), invalidDocument },
		{ "header offset past the end", with( field( 2 ), static_cast<uint32_t>( good.size() + 10 ) ), invalidFile },
		{ "header offset negative", with( field( 2 ), 0xFFFFFFF0u ), invalidFile },
		{ "header offset at the trailer", with( field( 2 ), static_cast<uint32_t>( layout.Trailer ) ), Twk::ERR_BAD_ARCHIVE_VERSION.Name() },
		{ "rows offset past the end", with( field( 4 ), static_cast<uint32_t>( good.size() ) ), invalidDocument },
		{ "rows offset negative", with( field( 4 ), 0x80000000u ), invalidDocument },
		{ "rows offset inside the preview", with( field( 4 ), static_cast<uint32_t>( layout.Preview + 10 ) ), invalidDocument },
		{ "preview offset negative", with( field( 3 ), 0xFFFFFF00u ), invalidDocument },
		{ "preview offset past the rows", with( field( 3 ), static_cast<uint32_t>( layout.Rows + 4 ) ), invalidDocument },
		{ "page pixels past the trailer", [&] {
			 // Both offsets move together, because recognition turns the file down when they
			 // differ. The RGB page takes 64 * 3 * 48 = 9216 bytes, so from 58 it would end 4
			 // bytes inside the trailer.
			 auto b = with( 10, 58 );
			 LegacyWriters::Set32( b, static_cast<size_t>( field( 1 ) ), 58 );
			 return b;
		 }(), invalidDocument },
		{ "OffBits inside the headers", [&] {
			 // Again both offsets change, so that the file is recognised; pixels from byte 50
			 // would overlap the 54 bytes of headers.
			 auto b = with( 10, 50 );
			 LegacyWriters::Set32( b, static_cast<size_t>( field( 1 ) ), 50 );
			 return b;
		 }(), invalidDocument },
		{ "rows cut", std::vector<uint8_t>( good.begin(), good.end() - 4 ), invalidDocument },
		{ "a row's stroke past the width", with( layout.Rows, 0x00FF0000u ), invalidDocument },
		{ "no parameters", changed( []( CLegacyContent& c ) { c.Params.Release(); } ), invalidDocument },
		{ "parameters of another class", changed( []( CLegacyContent& c ) {
			 // With the parameters released, their name is free for an object of another class:
			 // the entry is found but has the wrong type.
			 c.Params.Release();
			 c.Properties->SetValue( u"DocumentParams", new Image::CImageInfo( 64, 48, 300, 300 ) );
		 } ), invalidDocument },
		{ "page info of unequal resolutions", changed( []( CLegacyContent& c ) { c.BlackWhiteInfo = new Image::CImageInfo( 64, 48, 300, 200 ); } ),
			invalidDocument },
		{ "page info of side 0", changed( []( CLegacyContent& c ) { c.BlackWhiteInfo = new Image::CImageInfo( 0, 48, 300, 300 ); } ),
			invalidDocument },
		{ "colour info missing", changed( []( CLegacyContent& c ) { c.ColorPage.Release(); } ), invalidDocument },
		{ "colour info of another size", changed( []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 64, 47, 300, 300 ); } ),
			invalidDocument },
		{ "colour info of another resolution", changed( []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 64, 48, 200, 200 ); } ),
			invalidDocument },
		{ "colour info of unequal resolutions", changed( []( CLegacyContent& c ) { c.ColorInfo = new Image::CImageInfo( 64, 48, 300, 301 ); } ),
			invalidDocument },
		{ "preview of unequal resolutions", changed( []( CLegacyContent& c ) { c.PreviewInfo = new Image::CImageInfo( 17, 13, 75, 76 ); } ),
			invalidDocument },
		{ "preview info larger than its pixels", changed( []( CLegacyContent& c ) { c.PreviewInfo = new Image::CImageInfo( 17, 1300, 75, 75 ); } ),
			invalidDocument },
		{ "page size unlike the page", changed( []( CLegacyContent& c ) { c.Params->PageSize = CSize( 65, 48 ); } ), invalidDocument },
		{ "source size 0", changed( []( CLegacyContent& c ) { c.Params->SourceSize = CSize( 0, 48 ); } ), invalidDocument },
		{ "stretch that does not chain", changed( []( CLegacyContent& c ) {
			 // The stretch ends at the page's 64 x 48 but starts from 10 x 10, while the source is
			 // 64 x 48, so it is the link at its start that fails.
			 c.Params->SetAttributes( 0, 1u << 12 );
			 c.Params->StretchSourceSize = CSize( 10, 10 );
			 c.Params->StretchResultSize = CSize( 64, 48 );
		 } ), invalidDocument },
		{ "rotation to a side of 32513", changed( []( CLegacyContent& c ) {
			 // The rotation starts from the right size; the fault lies in its result, 32513 wide.
			 c.Params->RotationAngle = Twk::rational( 1 );
			 c.Params->RotationSourceSize = CSize( 64, 48 );
			 c.Params->RotationResultSize = CSize( 32513, 48 );
		 } ), invalidDocument },
		{ "deskew from another size", changed( []( CLegacyContent& c ) {
			 // List and angle agree here, so the skew itself is accepted and the refusal comes
			 // from the width of 60 against 64.
			 c.Params->SkewAngle = Twk::rational( 1, 10 );
			 c.Params->SkewAngles = { Twk::rational( 1, 10 ) };
			 c.Params->DeskewSourceSize = CSize( 60, 48 );
		 } ), invalidDocument },
	};
	for( const CCase& c : cases ) {
		const CUnicodeString path = Write( c.Bytes, u"case.bmp" );
		bool converted = false;
		const std::string raised = TestSupport::RaisedError( [&] { Convert( path, converted ); } );
		EXPECT_EQ( raised.empty() && !converted ? "false" : raised, c.Outcome ) << c.Name;
		// Convert emptied the folder first, so this shows that the refused conversion left no
		// entry of its own behind.
		EXPECT_TRUE( DocumentFixtures::FolderNames( target.Path() ).empty() ) << c.Name;
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( path ), c.Bytes ) << c.Name;
	}
	// Every cut of the file is refused with one of the damaged-file errors.
	const std::set<std::string> refusals = { "false", invalidDocument, invalidFile, badArchive, Twk::ERR_BAD_ARCHIVE_VERSION.Name() };
	// Tries each length within about 80 bytes of either end, where the headers and the last parts
	// lie, and every seventh in between. The full length is left out and checked after the loop.
	for( size_t length = 0; length < good.size(); length += ( length < 80 || length + 80 > good.size() ? 1 : 7 ) ) {
		const std::vector<uint8_t> cut( good.begin(), good.begin() + static_cast<std::ptrdiff_t>( length ) );
		const std::string outcome = ConvertOutcome( cut );
		EXPECT_TRUE( refusals.count( outcome ) != 0 ) << length << ": " << outcome;
		EXPECT_TRUE( DocumentFixtures::FolderNames( target.Path() ).empty() ) << length;
		// This is the file ConvertOutcome wrote a moment ago, so the readers see the same cut.
		const CUnicodeString path = files / u"case.bmp";
		CPtr<Image::IImage> image;
		const std::string read = TestSupport::RaisedError( [&] {
			Image::ReadLegacyDocumentPageImage( image, path );
			Image::ReadLegacyDocumentPreview( image, path );
		} );
		// A cut may lie behind all that a reader needs, so reading without an error is accepted
		// here, unlike an error of any other kind.
		EXPECT_TRUE( read.empty() || refusals.count( read ) != 0 ) << length << ": " << read;
	}
	// The uncut file converts, so the refusals above come from the changes and not from the file
	// they started from.
	EXPECT_EQ( ConvertOutcome( good ), "" );
}

} // namespace
