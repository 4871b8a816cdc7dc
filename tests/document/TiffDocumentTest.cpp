// Document TIFFs: the TIFF module's document face and its writer, the
// conversion into a folder document, the page and preview readers, the
// legacy source formats and the raw legacy records turned into metadata.
#include "tests/document/LegacyFormsFixture.h"

#include "image/document/CreateDocumentMode.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageFileFormat.h"
#include "image/module/StaticTables.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace LegacyFixtures;
using DocumentFixtures::CGivenFolder;
using FormatFixtures::MakeImage;
using FormatFixtures::ReadPixels;
using ImageFormats::CTiffDocumentContent;
using ImageFormats::CTiffPrivateTag;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

// Checks the document TIFF, an ordinary TIFF whose private tags say which pages are the colour
// page and the preview and may add stored skew, scanner and EXIF records. Two levels of outcome
// run through the tests: tags of a wrong shape make the file no document at all, while well-shaped
// tags with impossible values raise an error. A recognised file is converted page by page if it
// has stored info and equal resolutions; otherwise its page goes to the creation pipeline, which
// the fixture's document cuts short by throwing. The last tests need no file: they call the
// mappings from raw legacy records to metadata directly.
std::vector<std::string> EntryNames( const Image::IMetadata& metadata )
{
	Twk::CArray<CUnicodeString> names;
	// With true the names come back as whole paths, such as img/sourceFileFormat, the form in
	// which MetadataOfEitherRecord compares them.
	metadata.GetEntryNames( names, true );
	std::vector<std::string> result;
	for( const CUnicodeString& name : names ) {
		result.push_back( name.ToUtf8() );
	}
	return result;
}

// Reads an integer entry and reports a missing or non-integer one as a failure that names the
// path. The test then goes on with -1, a value no caller expects, so the caller's own comparison
// fails as well.
int64_t IntegerEntry( const Image::IMetadata& metadata, const char16_t* path )
{
	const CPtr<Image::IMetadataEntry> entry = metadata.GetEntry( path );
	int64_t value = -1;
	EXPECT_TRUE( entry != nullptr && entry->GetIntegerValue( value ) ) << CUnicodeString( path ).ToUtf8();
	return value;
}

// The values are picked so that a conversion shows: source format 16 becomes 10 in the metadata
// and a flash of 2 becomes 1, while light source 17 stays as it is. The flags say which of the
// records are valid.
Image::CTiffDocumentInfo SampleInfo()
{
	Image::CTiffDocumentInfo info;
	info.Flags = Image::TiffInfoSourceFormatValid | Image::TiffInfoHasScanner | Image::TiffInfoHasExif;
	info.SourceFormat = 16;
	// Nine characters, which count in the length of the scanner record and so in the byte offsets
	// used by MisshapenTagsMakeNoDocument. Another name would shift those offsets.
	info.Scanner.ScannerName = u"Flatbed 9";
	info.Scanner.Threshold = 140;
	info.Exif.Brightness = -3;
	info.Exif.SubjectDistance = Twk::rational( 3, 2 );
	info.Exif.LightSource = 17;
	info.Exif.FlashFired = 2;
	info.Exif.FocalLength = 35;
	info.Exif.FocalPlaneXResolution = Twk::rational( 4000, 3 );
	info.Exif.FocalPlaneYResolution = Twk::rational( 5000, 3 );
	info.Exif.Make = u"Maker";
	// The letter outside ASCII makes the comparison after reading fail if the text's encoding is
	// lost on the way.
	info.Exif.Model = u"Model Ü";
	return info;
}

// A document TIFF in a given folder.
class TiffDocumentTest : public testing::Test {
protected:
	CGivenFolder files;
	CGivenFolder target;
	CPixels blackWhite = TextPixels( 120, 90, 7 );
	CPixels color = TonePixels( 120, 90, Image::ICT_Color, 3 );
	CPixels preview = TonePixels( 30, 22, Image::ICT_Gray, 5, 75 );

	CUnicodeString Write( const std::vector<uint8_t>& bytes, const char16_t* name = u"doc.tif" )
	{
		const CUnicodeString path = files / name;
		WriteFileBytes( path, bytes );
		return path;
	}
	// Takes the content by value, as it fills in the black-white page when the caller gave none.
	// The bytes are complete before bw is released, so the borrowed pointer does not outlive its
	// image. The pixels are taken at the time of the call, so a test may replace blackWhite
	// beforehand.
	CUnicodeString WriteDocument( CTiffDocumentContent content, const char16_t* name = u"doc.tif" )
	{
		const CPtr<Image::IImage> bw = MakeImage( blackWhite );
		if( content.BlackWhitePage == nullptr ) {
			content.BlackWhitePage = bw.Ptr();
		}
		return Write( TiffDocumentBytes( content ), name );
	}
	// Every page and record: a colour page, a preview, the sample info and a
	// stored property "Note".
	const CPtr<Image::IImage> colorPage = MakeImage( color );
	// Built from the pixel members declared further up. Members are initialised in order of
	// declaration, so these pages must stay below them.
	const CPtr<Image::IImage> previewPage = MakeImage( preview );
	const Image::CTiffDocumentInfo sampleInfo = SampleInfo();
	const CPtr<CPropertySetImpl> stored = [] {
		CPtr<CPropertySetImpl> set( new CPropertySetImpl );
		set->SetValue( u"Note", new Image::CImageInfo( 3, 4, 5, 5 ) );
		return set;
	}();
	// The content borrows plain pointers to the fixture's members, which live as long as the test;
	// its callers then set the skew or drop a page.
	CTiffDocumentContent FullContent() const
	{
		CTiffDocumentContent content;
		content.ColorPage = colorPage.Ptr();
		content.Preview = previewPage.Ptr();
		content.HasStoredInfo = true;
		content.DocumentInfo = &sampleInfo;
		content.Properties = stored.Ptr();
		return content;
	}
	// Unlike the helper for single-file documents, this one does not empty the target folder, so
	// checks for an empty folder hold only while no earlier conversion in the same test succeeded.
	CPtr<CConvertingDocument> Convert( const CUnicodeString& path, bool& converted )
	{
		CPtr<CConvertingDocument> document( new CConvertingDocument );
		document->Bind( target.Path() );
		// The folder is bound first and then locked through the document; the lock is held for the
		// whole conversion and ends with this function.
		Image::CDocumentFolderLock lock( document->FolderMutex() );
		converted = document->OpenTiffDocument( path, true, false, true, false );
		return document;
	}
};

// Writes a full document and reads each part back through the module's own interface, without a
// conversion. Then come files that are no documents, which must give false and raise nothing.
TEST_F( TiffDocumentTest, ModuleGivesPagesAndRecordsBack )
{
	CTiffDocumentContent content = FullContent();
	content.Skew = { -7, 200, Image::TiffSkewNoAngleList };
	const CUnicodeString path = WriteDocument( content );

	CPtr<Image::ITiffImageFile> file;
	int colorIndex = -1;
	int previewIndex = -1;
	bool storedInfo = false;
	ASSERT_TRUE( Image::OpenTiffDocumentFile( path, file, colorIndex, previewIndex, storedInfo ) );
	// The black-white page is page 0, the colour page follows and the preview comes last.
	EXPECT_EQ( colorIndex, 1 );
	EXPECT_EQ( previewIndex, 2 );
	EXPECT_TRUE( storedInfo );
	EXPECT_EQ( file->GetPageCount(), 3 );
	EXPECT_EQ( ReadPixels( file->GetPageImage( 0 ).Ptr() ), blackWhite );
	// The black-white page is handed in as the measure for the colour page; a page of another size
	// gives null, as the check with index 2 shows further down.
	EXPECT_EQ( ReadPixels( file->GetColorPageImage( 1, file->GetPageImage( 0 ).Ptr() ).Ptr() ), color );
	EXPECT_EQ( file->GetSkewInfo().TangentNumerator, -7 );
	EXPECT_EQ( file->GetSkewInfo().TangentDenominator, 200 );
	EXPECT_EQ( file->GetSkewInfo().Flags, Image::TiffSkewNoAngleList );
	bool present = false;
	const Image::CTiffDocumentInfo& read = file->GetDocumentInfo( present );
	const Image::CTiffDocumentInfo& info = sampleInfo;
	ASSERT_TRUE( present );
	EXPECT_EQ( read.Flags, info.Flags );
	EXPECT_EQ( read.SourceFormat, 16 );
	EXPECT_EQ( read.Scanner.ScannerName, info.Scanner.ScannerName );
	EXPECT_EQ( read.Scanner.Threshold, 140 );
	// The length counts itself: 4 bytes for the length, 4 for the size of the name, 9 for its
	// characters and 4 for the threshold make 21.
	EXPECT_EQ( read.Scanner.Length, 4u + 4 + 9 + 4 );
	EXPECT_EQ( read.Exif.SubjectDistance, Twk::rational( 3, 2 ) );
	EXPECT_EQ( read.Exif.FlashFired, 2 );
	EXPECT_EQ( read.Exif.FocalPlaneYResolution, Twk::rational( 5000, 3 ) );
	EXPECT_EQ( read.Exif.Model, info.Exif.Model );
	const CPtr<IPropertySet> properties = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
	file->ReadStoredProperties( properties.Ptr() );
	const auto* note = dynamic_cast<const Image::IImageInfo*>( properties->GetValue( u"Note" ) );
	ASSERT_NE( note, nullptr );
	EXPECT_EQ( note->GetHeight(), 4 );
	// Another size is no colour page of this black-white page.
	EXPECT_EQ( file->GetColorPageImage( 2, file->GetPageImage( 0 ).Ptr() ), nullptr );

	auto* format = Twk::CheckedCast<Image::ITiffImageFileFormat>( FormatFixtures::Format( Image::IFF_Tiff ) );
	EXPECT_TRUE( format->IsDocumentFile( path ) );
	const CUnicodeString plain = Write( FormatFixtures::WriteFile( Image::IFF_Tiff, { MakeImage( blackWhite ) } ), u"plain.tif" );
	EXPECT_FALSE( format->IsDocumentFile( plain ) );
	EXPECT_FALSE( Image::OpenTiffDocumentFile( plain, file, colorIndex, previewIndex, storedInfo ) );
	// Files the services do not open, or of another format, are no documents.
	const CUnicodeString png = Write( FormatFixtures::WriteFile( Image::IFF_Png, { MakeImage( color ) } ), u"page.png" );
	EXPECT_FALSE( Image::OpenTiffDocumentFile( png, file, colorIndex, previewIndex, storedInfo ) );
	// The variable held the first document before, so null shows that a refusal clears it and no
	// stale file is left with the caller.
	EXPECT_EQ( file, nullptr );
	// Five bytes that begin like a little-endian TIFF but stop inside the header of 8. The service
	// that opens files turns them down, and the caller sees a plain false.
	EXPECT_FALSE( Image::OpenTiffDocumentFile( Write( { 'I', 'I', 42, 0, 9 }, u"cut.tif" ), file, colorIndex, previewIndex, storedInfo ) );
	EXPECT_FALSE( Image::OpenTiffDocumentFile( files / u"missing.tif", file, colorIndex, previewIndex, storedInfo ) );
}

// Private tags of a shape no writer makes: the file is no document TIFF.
TEST_F( TiffDocumentTest, MisshapenTagsMakeNoDocument )
{
	const CPtr<Image::IImage> bw = MakeImage( blackWhite );
	const auto pages = ImageFormats::EncodeDocumentPages;
	const std::vector<uint8_t> skew = ImageFormats::EncodeSkewInfo( { 1, 10, 0 } );
	std::vector<uint8_t> info = ImageFormats::EncodeDocumentInfo( SampleInfo() );
	std::vector<uint8_t> longerScanner = info;
	// The record's length starts at byte 12, after flags, classification and source format of 4
	// bytes each. It becomes 22 where the record takes 21.
	longerScanner[12] += 1;
	std::vector<uint8_t> zeroDenominator = info;
	// The subject distance's denominator, after flags, class, format, the
	// scanner record (21 bytes), the EXIF length and brightness.
	std::fill( zeroDenominator.begin() + 12 + 21 + 8 + 4, zeroDenominator.begin() + 12 + 21 + 8 + 8, 0 );
	struct CCase {
		const char* Name;
		std::vector<CTiffPrivateTag> Tags;
	};
	// A pages tag is 9 bytes: two 32-bit indexes and a flag. The file below has pages 0 and 1, so
	// the colour page can be 1, or -1 for none; 0 is the black-white page and 2 lies past the
	// file. The two indexes must differ, and the flag may be 0 or 1. With the flag set a skew tag
	// must be present, and the info record, if there is one, must be used up to its last byte.
	const std::vector<CCase> cases = {
		{ "no pages tag", { { Image::TiffSkewTag, skew } } },
		{ "pages tag of 8 bytes", { { Image::TiffDocumentPagesTag, { 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF } } } },
		{ "pages tag of 10 bytes", { { Image::TiffDocumentPagesTag, [&] { auto b = pages( 1, -1, false ); b.push_back( 0 ); return b; }() } } },
		{ "colour page 0", { { Image::TiffDocumentPagesTag, pages( 0, -1, false ) } } },
		{ "colour page past the file", { { Image::TiffDocumentPagesTag, pages( 2, -1, false ) } } },
		{ "preview -2", { { Image::TiffDocumentPagesTag, pages( -1, -2, false ) } } },
		{ "equal indexes", { { Image::TiffDocumentPagesTag, pages( 1, 1, false ) } } },
		{ "flag 2", { { Image::TiffDocumentPagesTag, [&] { auto b = pages( 1, -1, false ); b[8] = 2; return b; }() } } },
		{ "stored info without skew", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) } } },
		{ "skew of 8 bytes", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, { 1, 0, 0, 0, 10, 0, 0, 0 } } } },
		{ "info cut", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew },
						  { Image::TiffDocumentInfoTag, std::vector<uint8_t>( info.begin(), info.end() - 1 ) } } },
		{ "info with a byte more", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew },
									   { Image::TiffDocumentInfoTag, [&] { auto b = info; b.push_back( 0 ); return b; }() } } },
		{ "scanner length wrong", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew },
									  { Image::TiffDocumentInfoTag, longerScanner } } },
		{ "zero denominator", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew },
								  { Image::TiffDocumentInfoTag, zeroDenominator } } },
		{ "string past the end", { { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew },
									 { Image::TiffDocumentInfoTag, [&] { auto b = info; b[16] = 0xFF; return b; }() } } },
	};
	for( const CCase& c : cases ) {
		// The tags are written as given, without the document writer, which would produce
		// well-shaped ones.
		const CUnicodeString path = Write( TiffPagesBytes( { bw.Ptr(), colorPage.Ptr() }, c.Tags ), u"forged.tif" );
		CPtr<Image::ITiffImageFile> file;
		int colorIndex = -1;
		int previewIndex = -1;
		bool storedInfo = false;
		EXPECT_FALSE( Image::OpenTiffDocumentFile( path, file, colorIndex, previewIndex, storedInfo ) ) << c.Name;
		CPtr<Image::IImage> image;
		Image::ReadTiffDocumentPageImage( image, path );
		EXPECT_EQ( image, nullptr ) << c.Name;
		// Starts as true, so the false expected below must have been set by the conversion.
		bool converted = true;
		const CPtr<CConvertingDocument> document = Convert( path, converted );
		EXPECT_FALSE( converted ) << c.Name;
		EXPECT_TRUE( DocumentFixtures::FolderNames( target.Path() ).empty() ) << c.Name;
	}
	// The well-shaped record is taken.
	const CUnicodeString good = Write( TiffPagesBytes( { bw.Ptr(), colorPage.Ptr() },
		{ { Image::TiffDocumentPagesTag, pages( 1, -1, true ) }, { Image::TiffSkewTag, skew }, { Image::TiffDocumentInfoTag, info } } ) );
	CPtr<Image::ITiffImageFile> file;
	int colorIndex = -1;
	int previewIndex = -1;
	bool storedInfo = false;
	// The same tags unspoiled are accepted, which ties each refusal above to its own change.
	EXPECT_TRUE( Image::OpenTiffDocumentFile( good, file, colorIndex, previewIndex, storedInfo ) );
}

// Other private tags beside the document's: written, read back, and no
// hindrance; a tag the page lacks reads as absent.
TEST_F( TiffDocumentTest, OtherPrivateTags )
{
	const CPtr<Image::IImage> bw = MakeImage( blackWhite );
	const std::vector<uint8_t> bytes = TiffPagesBytes( { bw.Ptr() },
		{ { 65000, { 1, 2, 3 } }, { Image::TiffDocumentPagesTag, ImageFormats::EncodeDocumentPages( -1, -1, false ) } } );
	Twk::CMemoryFile file( bytes.data(), bytes.size() );
	// Uses the reader directly to look at single tags, below the level at which a file counts as a
	// document or not.
	ImageFormats::CTiffReader reader( file );
	std::vector<uint8_t> read;
	ASSERT_TRUE( reader.ReadPrivateTag( 0, 65000, read ) );
	EXPECT_EQ( read, ( std::vector<uint8_t>{ 1, 2, 3 } ) );
	// Neither tag is on the page: 65010 was not written, and a skew tag is not needed because the
	// stored-info flag is off. Absence is a false result, not an error.
	EXPECT_FALSE( reader.ReadPrivateTag( 0, 65010, read ) );
	EXPECT_FALSE( reader.ReadPrivateTag( 0, Image::TiffSkewTag, read ) );
	FormatFixtures::CRowsSink sink;
	// The pixels must decode as usual beside the private tags.
	reader.DecodePage( 0, sink, false );
	EXPECT_EQ( sink.pixels, blackWhite );
	CPtr<Image::ITiffImageFile> tiff;
	// The variables start with values other than the expected -1 and false, so the checks show
	// that the call sets them when a document has neither colour page nor stored info.
	int colorIndex = 0;
	int previewIndex = 0;
	bool storedInfo = true;
	EXPECT_TRUE( Image::OpenTiffDocumentFile( Write( bytes ), tiff, colorIndex, previewIndex, storedInfo ) );
	EXPECT_EQ( colorIndex, -1 );
	EXPECT_FALSE( storedInfo );
}

// The file holds the page after deskewing and the tangent of the angle, and the conversion has to
// work out the source size from these. For 1000 x 2000 and 1/10 the expected width is 1000 - 2000
// / 10 = 800 and the height 2000 - 800 / 10 = 1920. The sign does not change the size, and it may
// stand in either the numerator or the denominator.
TEST_F( TiffDocumentTest, StoredSkewMakesSourceSizeAndRotation )
{
	struct CCase {
		CSize Page;
		int32_t Numerator;
		int32_t Denominator;
		CSize Source;
	};
	const CCase cases[] = {
		{ { 1000, 2000 }, 1, 10, { 800, 1920 } },
		{ { 1000, 2000 }, -1, 10, { 800, 1920 } },
		{ { 1000, 2000 }, 1, -10, { 800, 1920 } },
		{ { 1000, 2000 }, 0, 1, { 1000, 2000 } },
		{ { 120, 90 }, 0, 5, { 120, 90 } },
	};
	for( const CCase& c : cases ) {
		// WriteDocument takes its page from this member, so the file gets a page of the case's
		// size.
		blackWhite = TextPixels( c.Page.cx, c.Page.cy, 11 );
		CTiffDocumentContent content;
		content.HasStoredInfo = true;
		content.Skew = { c.Numerator, c.Denominator, 0 };
		bool converted = false;
		const CPtr<CConvertingDocument> document = Convert( WriteDocument( content ), converted );
		ASSERT_TRUE( converted );
		const Image::CDocumentCoordinateConverters& converters = document->Converters();
		EXPECT_EQ( converters.SourceConverter->GetResultSize(), c.Source );
		// The chain runs from the computed source to the page as stored, and the source converter
		// must end at the size where it starts.
		EXPECT_EQ( converters.PageChain->GetSourceSize(), c.Source );
		EXPECT_EQ( converters.PageChain->GetResultSize(), c.Page );
		EXPECT_EQ( document->Params().PageSize, c.Page );
		const auto* chain = Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( converters.PageChain.Ptr() );
		// The quotient is formed before the arc tangent, so 1 / -10 and -1 / 10 give the same
		// angle. The stored angle is a rational, hence the comparison within a small distance.
		const double degrees = std::atan( static_cast<double>( c.Numerator ) / c.Denominator ) * 180 / 3.14159265358979323846;
		EXPECT_NEAR( document->Params().SkewAngles->GetAngle().ToDouble(), degrees, 1e-8 );
		if( c.Numerator == 0 ) {
			// Without skew there is nothing to turn: the chain has no steps, yet it still reports
			// the page's size as source and result, as checked above.
			EXPECT_EQ( chain->GetCount(), 0 );
			continue;
		}
		ASSERT_EQ( chain->GetCount(), 1 );
		// The page turns back by the angle: as the creator's own rotation.
		const CPtr<Image::ICoordinatesConverter> expected = Image::CreateCoordinatesConvertersCreator()->CreateRotationConverter(
			c.Source, c.Page, -document->Params().SkewAngles->GetAngle() );
		// Three corners and the middle of the 800 x 1920 source. The last column is 799 and the
		// last row 1919.
		for( const Twk::CPoint point : { Twk::CPoint( 0, 0 ), Twk::CPoint( 799, 0 ), Twk::CPoint( 400, 960 ), Twk::CPoint( 0, 1919 ) } ) {
			EXPECT_EQ( chain->GetAt( 0 )->ForwardPoint( point ), expected->ForwardPoint( point ) );
		}
		// The arc tangent of 0.1 is 5.7106 degrees, the one nonzero size of angle in the table.
		EXPECT_NEAR( std::fabs( degrees ), 5.7106, 1e-4 );
		// Both bits of 0x30 must be set. That is 48, the value the single-file conversion also
		// gives to a nonzero angle without attributes of its own.
		EXPECT_EQ( document->Params().SkewAngles->GetAttributes() & 0x30, 0x30u );
	}
}

// Follows a full document through the direct conversion: the pages go into the folder as they are,
// without the creation pipeline, and the stored records become metadata and properties.
TEST_F( TiffDocumentTest, ConversionWithStoredInfo )
{
	CTiffDocumentContent content = FullContent();
	// The flag at the end says that no list of angles exists. The conversion must then leave the
	// list empty, though the tangent of 1/50 does give an angle.
	content.Skew = { 1, 50, Image::TiffSkewNoAngleList };
	const CUnicodeString path = WriteDocument( content );
	const std::vector<uint8_t> before = DocumentFixtures::ReadFileBytes( path );
	bool converted = false;
	const CPtr<CConvertingDocument> document = Convert( path, converted );
	ASSERT_TRUE( converted );
	EXPECT_EQ( DocumentFixtures::ReadFileBytes( path ), before );

	// Pages as stored; the parameters come last.
	EXPECT_EQ( ReadPixels( document->StoredColor.Ptr() ), color );
	EXPECT_EQ( ReadPixels( document->StoredBlackWhite.Ptr() ), blackWhite );
	EXPECT_EQ( ReadPixels( document->StoredPreview.Ptr() ), preview );
	// The state of the folder when the pages are stored: three entries lie there already, and the
	// parameters are still to come.
	EXPECT_EQ( document->NamesAtPages, ( std::vector<std::string>{ "converters.vxdat", "metadata.vxdat", "properties.vxdat" } ) );
	const std::vector<std::string> names = DocumentFixtures::FolderNames( target.Path() );
	EXPECT_NE( std::find( names.begin(), names.end(), "parameters.vxdat" ), names.end() );

	const Image::CDocumentParams& params = document->Params();
	// Photo is copied from the parameters themselves, so this check takes it either way;
	// ClassificationDecidesPhoto settles when it is set. Every other bit must match exactly.
	EXPECT_EQ( params.GetAttributes(),
		Image::DPB_HasPreview | Image::DPB_CompressedComponents | Image::DPB_HalvedChroma | ( params.Has( Image::DPB_Photo ) ? uint32_t{ Image::DPB_Photo } : 0 ) );
	EXPECT_EQ( params.PageResolution, 300 );
	EXPECT_EQ( params.WorkingResolution, 300 );
	EXPECT_EQ( params.BinarizationThreshold, -1 );
	Twk::CArray<Twk::rational> angles;
	params.SkewAngles->GetAngles( angles );
	EXPECT_TRUE( angles.empty() );
	EXPECT_EQ( document->Converters().PageChain->GetResultSize(), CSize( 120, 90 ) );
	ASSERT_NE( document->Converters().PreviewConverter, nullptr );
	EXPECT_EQ( document->Converters().PreviewConverter->GetResultSize(), CSize( 30, 22 ) );

	// Metadata of the legacy records, with the document tag.
	const Image::IMetadata& metadata = *document->Metadata();
	// The file says 16, which the table of legacy source formats turns into 10.
	EXPECT_EQ( IntegerEntry( metadata, u"img/sourceFileFormat" ), 10 );
	EXPECT_EQ( IntegerEntry( metadata, u"img/scanThreshold" ), 140 );
	// These numbers are the EXIF tags of the light source and the flash. The light source of 17 is
	// kept, and the raw flash value of 2 is reduced to 1.
	EXPECT_EQ( IntegerEntry( metadata, u"ifd/exif/{id=37384}" ), 17 );
	EXPECT_EQ( IntegerEntry( metadata, u"ifd/exif/{id=37385}" ), 1 );
	EXPECT_EQ( IntegerEntry( metadata, u"doc/documentTag" ), 1 );
	// The stored properties are the document's, in the entry too.
	EXPECT_NE( document->Properties()->GetValue( u"Note" ), nullptr );
	// Reads the entry back from the folder, to show that the properties were written and are not
	// merely held in memory.
	Twk::CFile entry( target / Image::PropertiesEntryName, Twk::CFile::modeRead );
	Twk::CArchive archive( entry, Twk::CArchive::load );
	CPropertySetImpl written;
	written.Serialize( archive );
	EXPECT_NE( written.GetValue( u"Note" ), nullptr );
}

// The bit of value 4 decides: 12 is 8 + 4 and counts as a photo, 8 alone does not.
TEST_F( TiffDocumentTest, ClassificationDecidesPhoto )
{
	struct CCase {
		uint32_t Classification;
		bool Photo;
	};
	for( const CCase c : { CCase{ 0, false }, CCase{ 4, true }, CCase{ 8, false }, CCase{ 12, true } } ) {
		Image::CTiffDocumentInfo info;
		info.Classification = c.Classification;
		CTiffDocumentContent content;
		content.HasStoredInfo = true;
		content.DocumentInfo = &info;
		bool converted = false;
		const CPtr<CConvertingDocument> document = Convert( WriteDocument( content ), converted );
		ASSERT_TRUE( converted );
		EXPECT_EQ( document->Params().Has( Image::DPB_Photo ), c.Photo ) << c.Classification;
		// Neither record: only the source format.
		EXPECT_EQ( IntegerEntry( *document->Metadata(), u"img/sourceFileFormat" ), 0 );
	}
}

TEST_F( TiffDocumentTest, PagesOfOtherKinds )
{
	// A colour page that is black-white is ignored; a black-white preview
	// becomes gray.
	const CPixels otherBlackWhite = TextPixels( 120, 90, 99 );
	// Its pixels come from another seed than those of page 0, so the reader's result shows which
	// of the two black-white pages it took.
	const CPtr<Image::IImage> blackWhiteColor = MakeImage( otherBlackWhite );
	const CPixels bwPreview = TextPixels( 40, 30, 5, 100, 100 );
	const CPtr<Image::IImage> blackWhitePreview = MakeImage( bwPreview );
	CTiffDocumentContent content;
	content.ColorPage = blackWhiteColor.Ptr();
	content.Preview = blackWhitePreview.Ptr();
	content.HasStoredInfo = true;
	const CUnicodeString path = WriteDocument( content );
	bool converted = false;
	const CPtr<CConvertingDocument> document = Convert( path, converted );
	ASSERT_TRUE( converted );
	// A colour page without colour is dropped and raises nothing, so the document has its
	// black-white page alone.
	EXPECT_EQ( document->StoredColor, nullptr );
	ASSERT_NE( document->StoredPreview, nullptr );
	EXPECT_EQ( document->StoredPreview->GetColorType(), Image::ICT_Gray );
	CPtr<Image::IImage> image;
	Image::ReadTiffDocumentPageImage( image, path );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), blackWhite );
	// The reader turns the preview gray just as the conversion does, so both ways give the same
	// kind of image.
	Image::ReadTiffDocumentPreview( image, path );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( image->GetColorType(), Image::ICT_Gray );
}

// A file goes to the pipeline if it has no stored info, or if its page has unequal resolutions,
// like the 300 x 150 fax page, even with stored info. The page passed on is the colour page if
// there is one and the black-white page otherwise.
TEST_F( TiffDocumentTest, PipelineRoads )
{
	struct CCase {
		const char* Name;
		bool Color;
		bool StoredInfo;
		int YResolution;
		Image::TImageColorType PageType;
	};
	const CCase cases[] = {
		{ "no stored info, colour page", true, false, 300, Image::ICT_Color },
		{ "no stored info, black-white only", false, false, 300, Image::ICT_BlackWhite },
		{ "a fax page with stored info", false, true, 150, Image::ICT_BlackWhite },
	};
	for( const CCase& c : cases ) {
		blackWhite = TextPixels( 120, 90, 7, 300, c.YResolution );
		CTiffDocumentContent content;
		content.ColorPage = c.Color ? colorPage.Ptr() : nullptr;
		content.HasStoredInfo = c.StoredInfo;
		const CUnicodeString path = WriteDocument( content );
		CPtr<Image::IImage> page;
		try {
			bool converted = false;
			Convert( path, converted );
			// Reached when the conversion returns normally, which means that the file was not sent
			// to the pipeline.
			ADD_FAILURE() << c.Name;
		} catch( const CPipelineRoad& road ) {
			// The smart pointer keeps the page alive after the exception object is gone.
			page = road.Page;
		}
		ASSERT_NE( page, nullptr ) << c.Name;
		EXPECT_EQ( page->GetColorType(), c.PageType ) << c.Name;
		// The pipeline is entered before anything is written, so it starts with an untouched
		// folder.
		EXPECT_TRUE( DocumentFixtures::FolderNames( target.Path() ).empty() ) << c.Name;
	}
}

// The same roads taken for real: the creation makes the document from the
// file's page under the default settings, the file's preview unused, the
// page's own metadata left out; a fax page is equalised as the creation
// does it.
TEST_F( TiffDocumentTest, PipelineRoadsMakeTheDocumentFromThePage )
{
	const CPixels gray = TonePixels( 120, 90, Image::ICT_Gray, 11 );
	const CPixels rgb = FormatFixtures::TonePage( 120, 90, Image::ICT_Color, 12, 300, true );
	const CPixels fax = TextPixels( 120, 90, 13, 300, 150 );
	struct CCase {
		const char* Name;
		const CPixels* Page;
		bool StoredInfo;
		Image::TImageColorType Color;
		bool Lossless;
	};
	const CCase cases[] = {
		{ "gray page, no stored info", &gray, false, Image::ICT_Gray, true },
		// The default mode halves the chroma of a colour page.
		{ "colour page, no stored info", &rgb, false, Image::ICT_Color, false },
		{ "black-white only, no stored info", nullptr, false, Image::ICT_BlackWhite, true },
		{ "fax page with stored info", &fax, true, Image::ICT_BlackWhite, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// No page given, or a black-white one: in both cases the file has no colour page and page
		// 0 is what the creation works on.
		const bool onlyBlackWhite = c.Page == nullptr || c.Page->ColorType == Image::ICT_BlackWhite;
		// Set anew in each round, because the member still holds the page of the case before.
		blackWhite = c.Page != nullptr && onlyBlackWhite ? *c.Page : TextPixels( 120, 90, 7 );
		const CPtr<Image::IImage> page = onlyBlackWhite ? nullptr : MakeImage( *c.Page );
		CTiffDocumentContent content;
		content.ColorPage = page.Ptr();
		content.Preview = previewPage.Ptr();
		content.HasStoredInfo = c.StoredInfo;
		// Skew, preview and properties are handed to the writer in every case, so that the checks
		// below can show that none of them reaches the document.
		content.Skew = { 1, 10, 0 };
		content.DocumentInfo = c.StoredInfo ? &sampleInfo : nullptr;
		content.Properties = stored.Ptr();
		const CUnicodeString path = WriteDocument( content );
		CGivenFolder folder;
		{
			const CPtr<Image::CImageDocumentImpl> document( new Image::CImageDocumentImpl );
			ASSERT_TRUE( document->OpenLegacyFile( path, folder.Path(), 0 ) );
			EXPECT_TRUE( document->IsConsistent() );
		}
		// The first document has left its scope, so what this one shows was read from the folder
		// and not from memory.
		const CPtr<DocumentFixtures::CTestDocument> reopened( new DocumentFixtures::CTestDocument );
		ASSERT_TRUE( reopened->OpenFolder( folder.Path(), false ) );

		// The page as the creation makes it: a fax page stretched to equal
		// resolutions, any other as it is.
		CPixels expected = onlyBlackWhite ? blackWhite : *c.Page;
		// The fax page has 90 rows at 150 dots, which become 90 * 300 / 150 = 180 rows at 300; the
		// width of 120 stays.
		if( expected.XResolution != expected.YResolution ) {
			const CPtr<Image::IImage> stretched = Image::StretchImageToSize( MakeImage( expected ).Ptr(), CSize( 120, 180 ), 300, 300,
				Image::SM_Interpolating, nullptr );
			expected = ReadPixels( stretched.Ptr() );
			ASSERT_EQ( expected.Height, 180 );
		}
		const CPixels made = ReadPixels( reopened->GetColorImage().Ptr() );
		EXPECT_EQ( made.ColorType, c.Color );
		// A colour page loses detail with its halved chroma, so it cannot be compared with the
		// original. It is checked against a direct creation below instead.
		if( c.Lossless ) {
			EXPECT_EQ( made, expected );
		}
		// What the creation makes of the page under the default mode.
		CGivenFolder created;
		// Creates a document from the same image without the TIFF, in a folder of its own. Equal
		// pixels show that the way through the file adds and loses nothing, for the lossy case as
		// well.
		const CPtr<Image::CImageDocumentImpl> direct( new Image::CImageDocumentImpl );
		direct->CreateFromImage( MakeImage( onlyBlackWhite ? blackWhite : *c.Page ).Ptr(), nullptr,
			Twk::CreateObject<Image::ICreateDocumentMode>( u"Image.CreateDocumentMode" ).Ptr(), created.Path(), nullptr, true, false, false );
		EXPECT_EQ( made, ReadPixels( direct->GetColorImage().Ptr() ) );
		EXPECT_EQ( reopened->GetResolution(), 300 );
		// Nothing stored in the file counts: no preview, no stored skew,
		// properties or records.
		EXPECT_EQ( reopened->GetPreviewImage(), nullptr );
		EXPECT_FALSE( reopened->Params().Has( Image::DPB_HasPreview ) );
		CSize source;
		reopened->GetImageSize( source, 1 );
		// The size from before any step, so even the stretched fax page reports its 90 rows. Had
		// the stored tangent of 1/10 been used, the width would be 120 - 90 / 10 = 111.
		EXPECT_EQ( source, CSize( 120, 90 ) );
		EXPECT_EQ( reopened->GetPropertySet()->GetValue( u"Note" ), nullptr );
		{
			// The metadata is loaded under the folder's lock, the same one the conversions hold.
			Image::CDocumentFolderLock lock( reopened->FolderMutex() );
			reopened->LoadMetadata();
		}
		const CPtr<Image::IMetadataEntry> format = reopened->Metadata()->GetEntry( u"img/sourceFileFormat" );
		int64_t formatId = 0;
		// The entry may be absent or 0. The sample record's source format would show up here as
		// 10.
		EXPECT_TRUE( format == nullptr || ( format->GetIntegerValue( formatId ) && formatId == 0 ) ) << formatId;
		EXPECT_EQ( reopened->Metadata()->GetEntry( u"img/scanThreshold" ), nullptr );
		EXPECT_EQ( IntegerEntry( *reopened->Metadata(), u"doc/documentTag" ), 1 );
	}
}

// These files pass as document TIFFs by the shape of their tags, so their faults must raise an
// error that names the file and must not lead to a plain false. The file and the target folder
// stay as they were.
TEST_F( TiffDocumentTest, DamagedDocumentsAreInvalid )
{
	const CPixels grayFirst = TonePixels( 120, 90, Image::ICT_Gray, 1 );
	const CPtr<Image::IImage> gray = MakeImage( grayFirst );
	const CPtr<Image::IImage> bw = MakeImage( blackWhite );
	const CPtr<Image::IImage> smaller = MakeImage( TonePixels( 60, 90, Image::ICT_Color, 2 ) );
	const CPtr<Image::IImage> narrow = MakeImage( TextPixels( 20, 200, 3 ) );
	// Makes the two tags of a document with stored info and no page besides the black-white one,
	// so a case differs in its skew alone. Inside this test the name hides the fixture's property
	// set.
	const auto stored = [&]( Image::CTiffSkewInfo skew ) {
		return std::vector<CTiffPrivateTag>{ { Image::TiffDocumentPagesTag, ImageFormats::EncodeDocumentPages( -1, -1, true ) },
			{ Image::TiffSkewTag, ImageFormats::EncodeSkewInfo( skew ) } };
	};
	Image::CTiffDocumentInfo negative;
	negative.Flags = Image::TiffInfoHasExif;
	// The record can be written and has the right shape; it is the value that is refused.
	negative.Exif.FocalLength = -1;
	struct CCase {
		const char* Name;
		std::vector<uint8_t> Bytes;
	};
	// The tangent must lie between -1 and 1, both excluded. Even then a source must remain: for
	// the 20 x 200 page and 999/1000 the width would be 20 - 199.8, below zero. A zero denominator
	// in the skew is an error here, whereas one in the info record makes the file no document.
	const std::vector<CCase> cases = {
		{ "page 0 gray", TiffPagesBytes( { gray.Ptr() }, { { Image::TiffDocumentPagesTag, ImageFormats::EncodeDocumentPages( -1, -1, false ) } } ) },
		{ "colour page of another size", TiffPagesBytes( { bw.Ptr(), smaller.Ptr() },
											 { { Image::TiffDocumentPagesTag, ImageFormats::EncodeDocumentPages( 1, -1, false ) } } ) },
		{ "tangent 1", TiffPagesBytes( { bw.Ptr() }, stored( { 10, 10, 0 } ) ) },
		{ "tangent -3/2", TiffPagesBytes( { bw.Ptr() }, stored( { -3, 2, 0 } ) ) },
		{ "denominator 0", TiffPagesBytes( { bw.Ptr() }, stored( { 0, 0, 0 } ) ) },
		{ "tangent near 1 leaves no source", TiffPagesBytes( { narrow.Ptr() }, stored( { 999, 1000, 0 } ) ) },
		{ "negative focal length", [&] {
			 auto tags = stored( { 0, 1, 0 } );
			 tags.push_back( { Image::TiffDocumentInfoTag, ImageFormats::EncodeDocumentInfo( negative ) } );
			 return TiffPagesBytes( { bw.Ptr() }, tags );
		 }() },
	};
	for( const CCase& c : cases ) {
		const CUnicodeString path = Write( c.Bytes, u"damaged.tif" );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] {
			bool converted = false;
			Convert( path, converted );
		} ),
			std::string( Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE.Name() ) + "(" + path.ToUtf8() + ")" )
			<< c.Name;
		EXPECT_TRUE( DocumentFixtures::FolderNames( target.Path() ).empty() ) << c.Name;
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( path ), c.Bytes ) << c.Name;
	}
	// The readers refuse page 0 and the colour page alike.
	CPtr<Image::IImage> image;
	// The checks from here on pick their files by position, so the gray page 0 and the smaller
	// colour page must remain the first two cases.
	const CUnicodeString grayDocument = Write( cases[0].Bytes, u"gray.tif" );
	EXPECT_CHECK_ERROR( Image::ReadTiffDocumentPageImage( image, grayDocument ), Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE );
	const CUnicodeString otherSize = Write( cases[1].Bytes, u"other.tif" );
	EXPECT_CHECK_ERROR( Image::ReadTiffDocumentPageImage( image, otherSize ), Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE );
}

// The page reader has to give the image the same metadata and properties that a conversion would
// give the document, though no folder document is made.
TEST_F( TiffDocumentTest, PageImageCarriesMetadataAndProperties )
{
	CTiffDocumentContent content = FullContent();
	content.Preview = nullptr;
	const CUnicodeString path = WriteDocument( content );
	CPtr<Image::IImage> image;
	Image::ReadTiffDocumentPageImage( image, path );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), color );
	const CPtr<Image::IImageInfo> imageInfo = image->GetImageInfo();
	ASSERT_NE( imageInfo->GetMetadata(), nullptr );
	EXPECT_EQ( IntegerEntry( *imageInfo->GetMetadata(), u"img/sourceFileFormat" ), 10 );
	EXPECT_EQ( IntegerEntry( *imageInfo->GetMetadata(), u"doc/documentTag" ), 1 );
	ASSERT_NE( imageInfo->GetProperties(), nullptr );
	EXPECT_NE( imageInfo->GetProperties()->GetValue( u"Note" ), nullptr );
	// The same through the single-file reader's fallback.
	Image::LoadDocumentPageImage( image, path );
	ASSERT_NE( image, nullptr );
	EXPECT_EQ( ReadPixels( image.Ptr() ), color );
	// The document was written without a preview, and the image still holds the page, so null
	// shows that the reader clears it.
	Image::ReadTiffDocumentPreview( image, path );
	EXPECT_EQ( image, nullptr );
	const CUnicodeString plain = Write( FormatFixtures::WriteFile( Image::IFF_Tiff, { MakeImage( color ) } ), u"plain.tif" );
	// A TIFF without the document tags is no error here; the loader leaves the image null, and the
	// caller can open the file as an ordinary one.
	Image::LoadDocumentPageImage( image, plain );
	EXPECT_EQ( image, nullptr );
}

TEST( LegacySourceFormatTest, Table )
{
	// The pairs mark the ends of runs of codes that share a format: 9 and 11 both give 7, while 12
	// starts the run for 9. Codes on either side of the table, -1, 43 and the largest integer,
	// fall back to 0.
	const std::pair<int32_t, int32_t> cases[] = { { 0, 0 }, { 1, 1 }, { 3, 1 }, { 4, 2 }, { 6, 2 }, { 7, 5 }, { 8, 5 }, { 9, 7 }, { 11, 7 },
		{ 12, 9 }, { 14, 9 }, { 15, 10 }, { 16, 10 }, { 30, 10 }, { 31, 8 }, { 32, 6 }, { 33, 6 }, { 34, 10 }, { 36, 10 }, { 37, 4 },
		{ 39, 4 }, { 40, 3 }, { 42, 3 }, { 43, 0 }, { -1, 0 }, { INT32_MAX, 0 } };
	for( const auto& [code, format] : cases ) {
		EXPECT_EQ( Image::ConvertLegacySourceFormat( code ), format ) << code;
	}
}

TEST( LegacyInfoRecordsTest, LightSourcesAndFlash )
{
	// The values 3, 17 and 22 are kept as they are. The rest tested, among them the neighbours 4,
	// 16 and 23, become 0, and so does a negative one, which must not turn into a huge unsigned
	// number.
	const std::pair<int32_t, uint32_t> lights[] = { { 0, 0 }, { 3, 3 }, { 4, 0 }, { 10, 0 }, { 16, 0 }, { 17, 17 }, { 22, 22 }, { 23, 0 },
		{ 24, 0 }, { 255, 0 }, { -1, 0 } };
	for( const auto& [raw, mapped] : lights ) {
		Image::CTiffExifData exif;
		exif.LightSource = raw;
		EXPECT_EQ( Image::CImageDocumentImpl::MakeLegacyExifInfo( exif )->GetLightSource(), mapped ) << raw;
	}
	for( const uint8_t flash : { 0, 1, 2, 255 } ) {
		Image::CTiffExifData exif;
		exif.FlashFired = flash;
		// Any value but 0 counts as fired and gives the same attribute of 1. The cast makes a
		// failure print the number and not a character.
		EXPECT_EQ( Image::CImageDocumentImpl::MakeLegacyExifInfo( exif )->GetAttributes(), flash != 0 ? 1u : 0u ) << int( flash );
	}
	const Image::CTiffDocumentInfo info = SampleInfo();
	const CPtr<ImageLegacy::CScannerInfo> scanner = Image::CImageDocumentImpl::MakeLegacyScannerInfo( info.Scanner );
	EXPECT_EQ( scanner->GetScannerName(), info.Scanner.ScannerName );
	EXPECT_EQ( scanner->GetThreshold(), 140 );
	EXPECT_EQ( scanner->GetAttributes(), 0u );
	const CPtr<ImageLegacy::CExifInfo> exif = Image::CImageDocumentImpl::MakeLegacyExifInfo( info.Exif );
	EXPECT_EQ( exif->GetBrightness(), -3 );
	EXPECT_EQ( exif->GetFocalLength(), 35 );
	EXPECT_EQ( exif->GetMake(), info.Exif.Make );
	EXPECT_EQ( exif->GetFocalPlaneXResolution(), Twk::rational( 4000, 3 ) );
}

TEST( LegacyInfoRecordsTest, MetadataOfEitherRecord )
{
	const Image::CTiffDocumentInfo info = SampleInfo();
	struct CCase {
		bool Scanner;
		bool Exif;
		size_t Entries;
	};
	// The source format makes one entry by itself, the scanner record adds 2 and the EXIF record
	// 10, so both together give 1 + 2 + 10 = 13.
	for( const CCase c : { CCase{ false, false, 1 }, CCase{ true, false, 3 }, CCase{ false, true, 11 }, CCase{ true, true, 13 } } ) {
		CPtr<Image::IMetadata> metadata;
		// Both records are filled in every case and the two booleans say which to use, so an entry
		// from a record that is switched off would raise the count.
		Image::CImageDocumentImpl::CreateMetadataFromLegacyRecords( metadata, 10, info.Scanner, c.Scanner, info.Exif, c.Exif );
		ASSERT_NE( metadata, nullptr );
		const std::vector<std::string> names = EntryNames( *metadata );
		EXPECT_EQ( names.size(), c.Entries ) << c.Scanner << c.Exif;
		EXPECT_EQ( IntegerEntry( *metadata, u"img/sourceFileFormat" ), 10 );
		if( !c.Scanner && !c.Exif ) {
			EXPECT_EQ( names, std::vector<std::string>{ "img/sourceFileFormat" } );
		}
	}
}

} // namespace
