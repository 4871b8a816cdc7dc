// The facade's document operations: what a path holds, opening, creation
// with and without a mode, sub-documents, pages and previews of folders and
// files.
#include "tests/document-transfer/TransferFixture.h"

#include "tests/document/LegacyFormsFixture.h"
#include "tests/support/TestSupport.h"

#include "image/module/ErrorIds.h"
#include "image/module/ImageFileFormat.h"
#include "image/regions/RegionImpl.h"

#include <gtest/gtest.h>

namespace {

using namespace TransferFixtures;
using CreationFixtures::CreateDocument;
using CreationFixtures::PlainMode;
using Image::IImage;
using StorageFixtures::SamePixels;

// Gives each test a folder and one gray page of 60 by 40, with helpers that turn the page into the
// bytes of the file kinds under test. GoogleTest constructs the fixture anew for each test, so no
// test sees members that another has changed.
class FacadeDocumentsTest : public testing::Test {
protected:
	DocumentFixtures::CGivenFolder folder;
	CPtr<IImage> gray = StorageFixtures::RandomGrayPage( 60, 40, 11 );

	// Answers the full path of the written file, so that a call can stand in a table row or an
	// initializer where a path is wanted.
	CUnicodeString Write( const char16_t* name, const CBytes& bytes )
	{
		const CUnicodeString path = folder / name;
		DocumentFixtures::WriteFileBytes( path, bytes );
		return path;
	}
	CBytes Bmp() const { return FormatFixtures::WriteFile( Image::IFF_Bmp, { gray } ); }
	// The gray page goes in as the colour page of the legacy content. The parameters, the
	// black-white page and the gray page must agree on 60 by 40. Tests that read the file back
	// compare the result with the same gray member.
	CBytes LegacyDocument() const
	{
		LegacyWriters::CLegacyContent content;
		content.Params = LegacyFixtures::PlainLegacyParams( Twk::CSize( 60, 40 ), 1 );
		content.BlackWhitePage = StorageFixtures::RandomBlackWhitePage( 60, 40, 2 );
		content.ColorPage = gray;
		content.Properties = new CPropertySetImpl;
		return LegacyWriters::WriteSingleFileDocument( content );
	}
	CBytes TiffDocument() const
	{
		// The named local keeps the page alive until the bytes are made. A temporary would give up
		// its reference at the end of the assignment below, before the writer has run.
		const CPtr<IImage> blackWhite = StorageFixtures::RandomBlackWhitePage( 60, 40, 2 );
		ImageFormats::CTiffDocumentContent content;
		content.BlackWhitePage = blackWhite.Ptr();
		content.ColorPage = gray.Ptr();
		return LegacyFixtures::TiffDocumentBytes( content );
	}
};

TEST_F( FacadeDocumentsTest, WhatAPathHolds )
{
	Twk::FileSystem::CreateDirectory( folder / u"plain" );
	CreateDocument( gray.Ptr(), PlainMode().Ptr(), folder / u"doc" );
	const CBytes bmp = Bmp();
	// Type is the number that GetDocumentFileType must answer for Path; Name only labels a
	// failure.
	struct CCase {
		const char* Name;
		CUnicodeString Path;
		int Type;
	};
	// The files are written while the array is initialized, so all of them exist before the first
	// probe. The rows pin that neither name nor content decides alone: plain.bmp and legacy.bmp
	// share an extension but give 3 and 1, while missing.bmp has no content at all and still gives
	// 3. A TIFF likewise gives 0 with document content and 3 without it.
	const CCase cases[] = {
		{ "a folder without a document", folder / u"plain", 4 },
		{ "a document folder", folder / u"doc", 2 },
		{ "a missing file", folder / u"missing.bmp", 3 },
		{ "content and extension no module takes", Write( u"notes.qqq", { 'h', 'e', 'l', 'l', 'o' } ), 4 },
		{ "a BMP without trailer", Write( u"plain.bmp", bmp ), 3 },
		{ "a truncated BMP", Write( u"short.bmp", TestSupport::Truncated( bmp, 20 ) ), 3 },
		{ "a legacy document", Write( u"legacy.bmp", LegacyDocument() ), 1 },
		{ "a document TIFF", Write( u"doc.tif", TiffDocument() ), 0 },
		{ "a plain TIFF", Write( u"plain.tif", FormatFixtures::WriteFile( Image::IFF_Tiff, { gray } ) ), 3 },
		{ "a PNG", Write( u"page.png", FormatFixtures::WriteFile( Image::IFF_Png, { gray } ) ), 3 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Services()->GetDocumentFileType( c.Path ), c.Type ) << c.Name;
	}
	// The probe leaves the document folder as it was.
	EXPECT_NE( Services()->OpenImageDocument( folder / u"doc" ), nullptr );
}

TEST_F( FacadeDocumentsTest, Opening )
{
	// Both files have the extension .bmp, but only the legacy one can be opened as a document, so
	// the content has to decide.
	const CUnicodeString bmp = Write( u"plain.bmp", Bmp() );
	const CUnicodeString legacy = Write( u"legacy.bmp", LegacyDocument() );
	Twk::FileSystem::CreateDirectory( folder / u"plain" );
	// The expected text includes the path, so these checks also pin that the error names the file
	// or folder the caller passed. The form with a second argument and the form without it must
	// refuse the plain BMP alike.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Services()->OpenImageDocument( bmp, 0 ); } ),
		"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + bmp.ToUtf8() + ")" );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Services()->OpenImageDocument( folder / u"plain", 0 ); } ),
		"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + ( folder / u"plain" ).ToUtf8() + ")" );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Services()->OpenImageDocument( bmp ); } ),
		"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + bmp.ToUtf8() + ")" );
	// An empty path counts as a mistake of the caller: both forms raise an internal error and not
	// the invalid-file error used above for existing paths.
	EXPECT_INTERNAL_ERROR( Services()->OpenImageDocument( u"", 0 ) );
	EXPECT_INTERNAL_ERROR( Services()->OpenImageDocument( u"" ) );
	// A legacy file becomes a document in a temporary folder.
	const CPtr<Image::IImageDocument> converted = Services()->OpenImageDocument( legacy, 0 );
	EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( converted->GetFolderPath() ) );
	EXPECT_TRUE( SamePixels( gray.Ptr(), converted->GetGrayImage().Ptr() ) );
	// A folder opens in place.
	CreateDocument( gray.Ptr(), PlainMode().Ptr(), folder / u"doc" );
	// The path of the opened document equals the given one, so the folder was neither copied nor
	// moved to the temporary root. The document returned by the call lives until the end of the
	// statement, long enough to read its path.
	EXPECT_EQ( Services()->OpenImageDocument( folder / u"doc", 0 )->GetFolderPath(), folder / u"doc" );
	EXPECT_EQ( Services()->OpenImageDocument( folder / u"doc" )->GetFolderPath(), folder / u"doc" );
}

TEST_F( FacadeDocumentsTest, Creation )
{
	// This page fits the gray one and is accepted further down. The next two each differ from it
	// in a single argument, the resolution or a width of 61 instead of 60, so that each refusal
	// has one cause.
	const CPtr<IImage> blackWhite = StorageFixtures::RandomBlackWhitePage( 60, 40, 3 );
	const CPtr<IImage> otherResolution = StorageFixtures::RandomBlackWhitePage( 60, 40, 3, 200 );
	const CPtr<IImage> otherSize = StorageFixtures::RandomBlackWhitePage( 61, 40, 3 );
	// Refused before any folder is made.
	const CUnicodeString target = folder / u"new";
	// In order: no companion, no page, a page that is black-white, a companion that is gray, and a
	// companion one pixel too wide. The pairs hold plain pointers; the smart pointers above own
	// the images and outlive the loop.
	for( const auto& [page, companion] : std::vector<std::pair<IImage*, IImage*>>{ { gray.Ptr(), nullptr }, { nullptr, blackWhite.Ptr() },
			 { blackWhite.Ptr(), blackWhite.Ptr() }, { gray.Ptr(), gray.Ptr() }, { gray.Ptr(), otherSize.Ptr() } } ) {
		EXPECT_INTERNAL_ERROR( Services()->CreateImageDocument( page, companion, PlainMode().Ptr(), target, nullptr ) );
	}
	// Only the vertical resolution differs.
	const CPtr<Image::IImageInfo> info = Services()->CreateImageInfo( 60, 40, 300, 200, nullptr, nullptr );
	// Size and horizontal resolution match the gray page, so a check that looked at the horizontal
	// value alone would let this pair through.
	const CPtr<IImage> tall = Services()->CreateBWMemoryImage( info.Ptr() );
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocument( gray.Ptr(), tall.Ptr(), PlainMode().Ptr(), target, nullptr ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocument( gray.Ptr(), otherResolution.Ptr(), PlainMode().Ptr(), target, nullptr ) );
	// The form without a companion must refuse a null page as well.
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocument( nullptr, PlainMode().Ptr(), target, nullptr ) );
	// Every refused call above named the same target, so this one check covers all of them. It
	// also shows that the path is still free for the creation that follows.
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( target ) );

	// The companion becomes the black-white page.
	const CPtr<Image::IImageDocument> paired = Services()->CreateImageDocument( gray.Ptr(), blackWhite.Ptr(), PlainMode().Ptr(), target, nullptr );
	EXPECT_TRUE( SamePixels( blackWhite.Ptr(), paired->GetBlackWhiteImage().Ptr() ) );

	// A null mode is a mode of default settings.
	const CPtr<IImage> page = StorageFixtures::TextGrayPage();
	// The two documents come from the same page and differ only in the mode, a null pointer here
	// and an untouched object from the factory below. Any difference between their folders would
	// therefore come from the mode.
	const CPtr<Image::IImageDocument> byDefault = Services()->CreateImageDocument( page.Ptr(), nullptr, folder / u"default", nullptr );
	const CPtr<Image::ICreateDocumentMode> mode = Twk::CreateObject<Image::ICreateDocumentMode>( u"Image.CreateDocumentMode" );
	const CPtr<Image::IImageDocument> given = Services()->CreateImageDocument( page.Ptr(), mode.Ptr(), folder / u"given", nullptr );
	// Equal name lists come first, so an entry that only one of the folders has is reported here.
	// The loop below then compares the bytes of the four named entries; other entries are compared
	// by name alone.
	EXPECT_EQ( DocumentFixtures::FolderNames( folder / u"default" ), DocumentFixtures::FolderNames( folder / u"given" ) );
	for( const char16_t* entry : { u"parameters.vxdat", u"converters.vxdat", u"bwPage.vxdat", u"grayComponent.vxdat" } ) {
		EXPECT_EQ( DocumentFixtures::ReadFileBytes( folder / u"default" + u"/" + entry ), DocumentFixtures::ReadFileBytes( folder / u"given" + u"/" + entry ) )
			<< CUnicodeString( entry ).ToUtf8();
	}
	// An empty folder name: a temporary folder.
	EXPECT_TRUE( Twk::FileSystem::IsVirtualObject( Services()->CreateImageDocument( gray.Ptr(), nullptr, u"", nullptr )->GetFolderPath() ) );
}

TEST_F( FacadeDocumentsTest, DocumentOfARegion )
{
	const CPtr<Image::IImageDocument> source = Services()->CreateImageDocument( gray.Ptr(), PlainMode().Ptr(), folder / u"doc", nullptr );
	const CPtr<Image::IRegion> inside = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	// The rectangle gives the expected size of the part: 40 - 10 = 30 wide and 25 - 5 = 20 high.
	inside->AssignRect( Twk::CRect( 10, 5, 40, 25 ) );
	const CPtr<Image::IImageDocument> part = Services()->CreateImageDocumentForRect( source.Ptr(), inside.Ptr(), nullptr, 0, folder / u"part" );
	Twk::CSize size;
	part->GetImageSize( size, 2 );
	EXPECT_EQ( size, Twk::CSize( 30, 20 ) );
	const CPtr<Image::IRegion> outside = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	// The right edge, 61, passes the page width of 60 by one pixel while the rest lies inside. A
	// region that only partly overlaps the page is refused, not clipped.
	outside->AssignRect( Twk::CRect( 50, 5, 61, 25 ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocumentForRect( source.Ptr(), outside.Ptr(), nullptr, 0, folder / u"other" ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocumentForRect( nullptr, inside.Ptr(), nullptr, 0, folder / u"other" ) );
	EXPECT_INTERNAL_ERROR( Services()->CreateImageDocumentForRect( source.Ptr(), nullptr, nullptr, 0, folder / u"other" ) );
	// The three refused calls, for the region outside, the null source and the null region, share
	// this target, and none may leave a folder behind.
	EXPECT_FALSE( Twk::FileSystem::DirectoryExists( folder / u"other" ) );
}

TEST_F( FacadeDocumentsTest, PagesAndPreviews )
{
	const CPtr<IImage> rgb = StorageFixtures::RandomRgbPage( 60, 40, 12 );
	// The preview flag is needed because the stored preview is compared below. The document stays
	// open during both loads, so the facade reads pages from a folder that is in use.
	const CPtr<Image::IImageDocument> document =
		Services()->CreateImageDocument( rgb.Ptr(), PlainMode( Image::CDMB_MakePreview ).Ptr(), folder / u"doc", nullptr );
	EXPECT_TRUE( SamePixels( document->GetColorImage().Ptr(), Services()->LoadDocumentImage( folder / u"doc" ).Ptr() ) );
	EXPECT_TRUE( SamePixels( document->GetPreviewImage().Ptr(), Services()->LoadDocumentPreview( folder / u"doc" ).Ptr() ) );
	const CUnicodeString bmp = Write( u"plain.bmp", Bmp() );
	// A file that is no document simply has no preview and gives null, while asking the same file
	// for its page, as the next check does, raises an error.
	EXPECT_EQ( Services()->LoadDocumentPreview( bmp ), nullptr );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Services()->LoadDocumentImage( bmp ); } ),
		"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + bmp.ToUtf8() + ")" );
	Twk::FileSystem::CreateDirectory( folder / u"plain" );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Services()->LoadDocumentImage( folder / u"plain" ); } ),
		"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + ( folder / u"plain" ).ToUtf8() + ")" );
	const CUnicodeString legacy = Write( u"legacy.bmp", LegacyDocument() );
	EXPECT_TRUE( SamePixels( gray.Ptr(), Services()->LoadDocumentImage( legacy ).Ptr() ) );
	// A legacy document gives its page but no preview, although it is a valid document.
	EXPECT_EQ( Services()->LoadDocumentPreview( legacy ), nullptr );
	// An empty path is an internal error for both calls, even for the preview, which answers null
	// for a plain file.
	EXPECT_INTERNAL_ERROR( Services()->LoadDocumentImage( u"" ) );
	EXPECT_INTERNAL_ERROR( Services()->LoadDocumentPreview( u"" ) );
}

} // namespace
