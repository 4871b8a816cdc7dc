// The facade's opening operations: explicit and content-chosen formats, the
// refused ids, PDF only by name, the probe that keeps a caller's position and
// only reads, choice by name, openers and the module's list.
#include "tests/formats/FormatFixtures.h"
#include "tests/module/FakeFormats.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

namespace {

using namespace FakeFormats;
using Twk::CPtr;

// N makes every instance a type of its own, with its own Settings and its own typeid, which is
// what registration and removal go by.
template<int N>
using CInstalledFake = CRegisteredFake<CFakePdfFormat, N>;
template<int N>
using CPlainFake = CRegisteredFake<CFakeFormat, N>;

// The module's list rebuilt with fake formats beside the real ones, and
// rebuilt without them afterwards.
class OpenImageFileTest : public testing::Test {
protected:
	// The settings and registrations come before Rebuild, which makes the list from what is
	// registered by then. The log is cleared last, so a test sees just the calls it causes itself.
	void SetUp() override
	{
		CPlainFake<3>::Settings() = { .Name = "three", .Id = 3, .TakesContent = StartsWith( "" ) };
		CPlainFake<15>::Settings() = { .Name = "fifteen", .Id = 15 };
		// Prepared here but not installed; the probe test does that. Its signature check writes a
		// byte to the file and then claims the content.
		CPlainFake<99>::Settings() = { .Name = "writer", .Id = 99, .Priority = 1000, .TakesContent = []( Twk::CBaseFile& file ) {
			file.Write( "x", 1 );
			return true;
		} };
		// Ahead of the sibling module's PDF format.
		CInstalledFake<20>::Settings() = { .Name = "pdf", .Id = 20, .Priority = 200, .Extensions = { u"pdf" }, .TakesName = true,
			.NameSuffix = u".pdf", .TakesContent = StartsWith( "%PDF" ) };
		// Names of the table that no sibling module registers; "fifteen" is
		// listed ahead of the NV21 module, which reports 15 too.
		Install<CPlainFake<3>>( u"Image.Format.DjVuImageFileFormat" );
		Install<CPlainFake<15>>( u"Image.Format.WdpImageFileFormat" );
		Install<CInstalledFake<20>>( u"Image.Format.WicImageFileFormat" );
		Rebuild();
		Log().clear();
	}
	void TearDown() override
	{
		// The fakes are unregistered before the rebuild; in the other order the new list would
		// contain them again and carry them into later tests.
		for( const std::type_info* type : types ) {
			Twk::UnregisterCreateObjectFunction( *type );
		}
		Rebuild();
	}
	// Registers T under a name of the module's table and remembers its type for TearDown. The list
	// in force does not change; the fake takes part after the next Rebuild.
	template<class T>
	void Install( const char16_t* name )
	{
		Twk::RegisterCreateObjectFunction( &T::Create, typeid( T ), name );
		types.push_back( &typeid( T ) );
	}
	static void Rebuild()
	{
		Image::ReleaseExtensionsManager();
		Image::CreateExtensionsManager();
	}
	// The content comes from memory, so the name is just text that the opener reports and no such
	// file has to exist.
	static CPtr<Image::IBaseFileOpener> Opener( std::string content, const Twk::CUnicodeString& name = u"probe.bin" )
	{
		return FormatFixtures::MemoryOpener( std::vector<uint8_t>( content.begin(), content.end() ), name );
	}

	// Fetched when the fixture is constructed, before SetUp rebuilds the list, so this object has
	// to work with the list in force at the time of a call.
	CPtr<Image::IImageServices> services = Image::GetImageServices();
	std::vector<const std::type_info*> types;
};

TEST_F( OpenImageFileTest, ExplicitIdsOpenTheirModuleExceptTheRefusedOnes )
{
	// Id 3 is installed and accepts any content, so its refusal comes from the id and not from a
	// missing module.
	for( const Image::TImageFileFormat id : { 3, 8, 12, 13, 14 } ) {
		EXPECT_CHECK_ERROR( services->OpenImageFile( Opener( "" ).Ptr(), id ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT ) << id;
	}
	// 15 is never chosen by content but opens when asked for.
	EXPECT_EQ( services->OpenImageFile( Opener( "" ).Ptr(), 15 )->GetFormatId(), 15 );
	// The log holds this one call, so the refused id 3 did not reach its fake, and 15 was opened
	// without its signature being tested.
	EXPECT_EQ( Log(), std::vector<std::string>{ "fifteen.OpenFile" } );
	for( const Image::TImageFileFormat id : { 19, 40, -1 } ) {
		EXPECT_CHECK_ERROR( services->OpenImageFile( Opener( "" ).Ptr(), id ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT ) << id;
	}
	EXPECT_INTERNAL_ERROR( services->OpenImageFile( nullptr, 0 ) );
}

TEST_F( OpenImageFileTest, ContentChoiceNamesTheOpenersFileWhenNothingTakesIt )
{
	try {
		services->OpenImageFile( Opener( "not an image", u"/data/unknown.tif" ).Ptr(), Image::IFF_None );
		ADD_FAILURE() << "opened";
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT ) );
		EXPECT_EQ( e.Param( 0 ), u"/data/unknown.tif" );
	}
	// Id 3 takes any content but is excluded from the choice.
	EXPECT_EQ( std::count( Log().begin(), Log().end(), "three.TestSignature" ), 0 );
}

TEST_F( OpenImageFileTest, PdfFilesOpenOnlyByNameWithTheirOptions )
{
	// The fake accepts this content and the .pdf name below, yet neither an explicit id nor the
	// choice by content may reach it through an opener.
	EXPECT_CHECK_ERROR( services->OpenImageFile( Opener( "%PDF-1.7" ).Ptr(), 20 ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	EXPECT_CHECK_ERROR( services->OpenImageFile( Opener( "%PDF-1.7", u"a.pdf" ).Ptr(), 0 ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	const int options = 5;
	EXPECT_EQ( services->OpenImageFile( u"/nowhere/a.pdf", &options )->GetFormatId(), 20 );
	// Addresses are compared, not values: the caller's options must reach the module as the same
	// pointer.
	EXPECT_EQ( CFakePdfFormat::lastOptions, &options );
	EXPECT_EQ( Log().back(), "pdf.OpenPdfFileByName" );
}

TEST_F( OpenImageFileTest, ProbeKeepsThePositionAndRefusesToWrite )
{
	// Without the writing fake: a BMP positioned in its middle.
	const std::vector<uint8_t> bmp = FormatFixtures::WriteFile( Image::IFF_Bmp,
		{ FormatFixtures::MakeImage( FormatFixtures::TextPage( 9, 9, 1 ) ) } );
	Twk::CMemoryFile file( bmp.data(), bmp.size() );
	// A BMP is recognised by its first bytes, so the probe has to leave position 7 to find them
	// and then come back.
	file.Seek( 7, Twk::CBaseFile::SeekBegin );
	EXPECT_EQ( services->DetermineImageFileFormat( &file ), Image::IFF_Bmp );
	EXPECT_EQ( file.GetPosition(), 7 );
	Twk::CMemoryFile junk( "junk!", 5 );
	junk.Seek( 3, Twk::CBaseFile::SeekBegin );
	EXPECT_EQ( services->DetermineImageFileFormat( &junk ), Image::IFF_None );
	EXPECT_EQ( junk.GetPosition(), 3 );
	EXPECT_INTERNAL_ERROR( services->DetermineImageFileFormat( static_cast<Twk::CBaseFile*>( nullptr ) ) );

	// A module that writes to the probed file is refused; the file is unchanged.
	Install<CPlainFake<99>>( u"Image.Format.XpsFileFormatClass" );
	// The id must change before Rebuild makes the list. The priority of 1000 puts the fake ahead
	// of the BMP module, which would otherwise claim the file before the write is tried.
	CPlainFake<99>::Settings().Id = 19;
	Rebuild();
	EXPECT_INTERNAL_ERROR( services->DetermineImageFileFormat( &file ) );
	EXPECT_EQ( file.GetPosition(), 7 );
	EXPECT_EQ( file.Bytes(), bmp );
}

TEST_F( OpenImageFileTest, NamedFilesAreChosenByExtensionThenByContent )
{
	const std::string folder = TestSupport::OutputFolder( "OpenImageFileTest" );
	const Twk::CUnicodeString misnamed = Twk::CUnicodeString::FromUtf8( folder + "/really-a-png.bmp" );
	const FormatFixtures::CPixels page = FormatFixtures::TonePage( 11, 7, Image::ICT_Gray, 2 );
	{
		const std::vector<uint8_t> png = FormatFixtures::WriteFile( Image::IFF_Png, { FormatFixtures::MakeImage( page ) } );
		// The inner block ends the life of this file object, so the data is written and the file
		// closed before the facade opens it by name.
		Twk::CFile out( misnamed, Twk::CFile::modeWrite | Twk::CFile::modeCreate );
		out.Write( png.data(), png.size() );
	}
	// The extension points to the BMP module, which does not recognise these bytes, so the choice
	// has to go on to the content.
	EXPECT_EQ( services->DetermineImageFileFormat( misnamed ), Image::IFF_Png );
	const CPtr<Image::IImageFile> file = services->OpenImageFile( misnamed, nullptr );
	EXPECT_EQ( file->GetFormatId(), Image::IFF_Png );
	EXPECT_EQ( FormatFixtures::ReadPixels( file->GetPageImage( 0 ).Ptr() ), page );
	Twk::FileSystem::Remove( misnamed );

	// A missing file of a known extension fails when its module opens it.
	const Twk::CUnicodeString missing = Twk::CUnicodeString::FromUtf8( folder + "/missing.tif" );
	EXPECT_CHECK_ERROR( services->OpenImageFile( missing, nullptr ), Twk::ERR_FILE_ERROR );
	const Twk::CUnicodeString unknown = Twk::CUnicodeString::FromUtf8( folder + "/missing.xyz" );
	// An unknown extension leaves the content to decide, and a missing file has none. Opening then
	// gives the format error and not a file error, while DetermineImageFileFormat returns IFF_None
	// without throwing.
	EXPECT_CHECK_ERROR( services->OpenImageFile( unknown, nullptr ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	EXPECT_EQ( services->DetermineImageFileFormat( unknown ), Image::IFF_None );
}

TEST_F( OpenImageFileTest, OpenersOpenTheirFileEachTimeAsked )
{
	EXPECT_INTERNAL_ERROR( services->CreateFileOpener( u"" ) );
	// Creating an opener does not need the file: a missing path is accepted and reported back, and
	// the failure comes with OpenBaseFile.
	const CPtr<Image::IBaseFileOpener> missing = services->CreateFileOpener( u"/nowhere/at/all.bmp" );
	EXPECT_EQ( missing->GetFileName(), u"/nowhere/at/all.bmp" );
	EXPECT_CHECK_ERROR( missing->OpenBaseFile(), Twk::ERR_FILE_ERROR );
	const std::string path = TestSupport::OutputFolder( "OpenImageFileTest" ) + "/opener.bmp";
	const Twk::CUnicodeString name = Twk::CUnicodeString::FromUtf8( path );
	{
		const std::vector<uint8_t> bmp = FormatFixtures::WriteFile( Image::IFF_Bmp,
			{ FormatFixtures::MakeImage( FormatFixtures::TextPage( 5, 5, 2 ) ) } );
		Twk::CFile out( name, Twk::CFile::modeWrite | Twk::CFile::modeCreate );
		out.Write( bmp.data(), bmp.size() );
	}
	const CPtr<Image::IBaseFileOpener> opener = services->CreateFileOpener( name );
	EXPECT_EQ( services->OpenImageFile( opener.Ptr(), Image::IFF_None )->GetFormatId(), Image::IFF_Bmp );
	EXPECT_EQ( services->OpenImageFile( opener.Ptr(), Image::IFF_Bmp )->GetPageCount(), 1 );
	Twk::FileSystem::Remove( name );
}

TEST_F( OpenImageFileTest, TheListNeedsTheStartedModule )
{
	Image::IFileFormats* formats = services->GetFileFormats();
	EXPECT_EQ( formats, services->GetFileFormats() );
	EXPECT_NE( formats->GetFormatById( Image::IFF_Tiff ), nullptr );
	Image::ReleaseExtensionsManager();
	EXPECT_INTERNAL_ERROR( services->GetFileFormats() );
	EXPECT_INTERNAL_ERROR( services->OpenImageFile( u"a.tif", nullptr ) );
	// Started again because TearDown begins by releasing the module and expects to find it
	// running.
	Image::CreateExtensionsManager();
}

} // namespace
