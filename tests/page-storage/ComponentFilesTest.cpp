/*
 * Checks how single page components travel to BMP and TIFF entry files and back. Pages built by
 * the shared fixture are written through an entry writer or the TIFF helpers; the tests then
 * inspect the raw bytes, damage them, or read the entry back and compare pixels. Trouble has three
 * expected outcomes: null for missing or damaged entries, an internal error for misuse by the
 * caller, and a check error when the TIFF module is unavailable. Spies record TIFF parameters in a
 * shared log, which is cleared before each test.
 */
#include "tests/page-storage/StorageFixture.h"
#include "tests/support/TestSupport.h"

#include "image/document/ComponentFiles.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace StorageFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::ReadFileBytes;
using Image::CImageDocumentImpl;

// Reads a little-endian value. The top byte is widened to unsigned before its shift, because a
// byte of 0x80 or more, promoted to int, would not fit once shifted by 24. The caller must keep at
// + 3 inside the vector.
uint32_t U32( const std::vector<uint8_t>& bytes, size_t at )
{
	return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>( bytes[at + 3] ) << 24;
}

// Stores the low byte first, so 1082 (0x43A) becomes 3A 04 00 00. Four bytes are replaced, so
// changing a 16-bit header field means supplying its neighbour too.
void PutU32( std::vector<uint8_t>& bytes, size_t at, uint32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes[at + static_cast<size_t>( i )] = static_cast<uint8_t>( value >> ( 8 * i ) );
	}
}

void WriteBytes( const Twk::CUnicodeString& path, const std::vector<uint8_t>& bytes )
{
	// The temporary stream truncates an existing file and closes at the end of the statement, so a
	// following read finds the data flushed.
	std::ofstream( path.ToUtf8(), std::ios::binary ).write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
}

// Writes the image into a BMP component file at path.
void WriteBmp( IImage* image, const Twk::CUnicodeString& path )
{
	Image::CEntryFileWriter entry( path );
	{
		// Both pointers end with this scope, so the component image created on the entry is
		// released before Commit is called.
		const CPtr<Image::IImageInfo> info = image->GetImageInfo();
		const CPtr<IImage> file = CImageDocumentImpl::CreateBmpComponentFile( info.Ptr(), image->GetColorType(), entry );
		Image::GetImageServices()->CopyImageContent( image, file.Ptr() );
	}
	entry.Commit( false );
}

class ComponentFilesTest : public testing::Test {
protected:
	static void SetUpTestSuite() { InstallSpies(); }
	void SetUp() override { Log().clear(); }
	// The switch is shared by the whole process. Without this reset, a test that turns the module
	// off would leave it off for later tests, even when it returns early at a failed assertion.
	void TearDown() override { SetTiffModuleAvailable( true ); }

	CGivenFolder folder;
};

TEST_F( ComponentFilesTest, BmpFilesHaveTheTopDownLayout )
{
	// Gray: 14 + 40 header bytes and a 256 * 4 byte palette put the rows at 1078; 5 bytes per row
	// are padded to 8, and 1078 + 3 * 8 = 1102. Colour has no palette: 15 bytes per row are padded
	// to 16, and 54 + 3 * 16 = 102.
	struct {
		Image::TImageColorType Type;
		size_t FileSize;
		uint32_t Offset;
		int Bits;
		size_t Stride;
	} const cases[] = { { Image::ICT_Gray, 1102, 1078, 8, 8 }, { Image::ICT_Color, 102, 54, 24, 16 } };
	for( const auto& c : cases ) {
		const CPtr<IImage> page = c.Type == Image::ICT_Gray ? RandomGrayPage( 5, 3, 1, 96 ) : RandomRgbPage( 5, 3, 1, 96 );
		WriteBmp( page.Ptr(), folder / u"page.bmp" );
		const std::vector<uint8_t> bytes = ReadFileBytes( folder / u"page.bmp" );
		ASSERT_EQ( bytes.size(), c.FileSize );
		EXPECT_EQ( bytes[0], 'B' );
		EXPECT_EQ( bytes[1], 'M' );
		EXPECT_EQ( U32( bytes, 2 ), c.FileSize );
		EXPECT_EQ( U32( bytes, 6 ), 0u );
		EXPECT_EQ( U32( bytes, 10 ), c.Offset );
		EXPECT_EQ( U32( bytes, 14 ), 40u );
		EXPECT_EQ( U32( bytes, 18 ), 5u );
		// A negative height is how BMP marks rows stored from the top; the same value without the
		// sign would mean bottom-up.
		EXPECT_EQ( static_cast<int32_t>( U32( bytes, 22 ) ), -3 );
		EXPECT_EQ( bytes[26] | bytes[27] << 8, 1 );
		EXPECT_EQ( bytes[28] | bytes[29] << 8, c.Bits );
		EXPECT_EQ( U32( bytes, 30 ), 0u );
		EXPECT_EQ( U32( bytes, 34 ), 0u );
		// 96 / 0.0254 is about 3779.5 pixels per metre, rounded to 3780.
		EXPECT_EQ( U32( bytes, 38 ), 3780u );
		EXPECT_EQ( U32( bytes, 42 ), 3780u );
		EXPECT_EQ( U32( bytes, 46 ), 0u );
		EXPECT_EQ( U32( bytes, 50 ), 0u );
		if( c.Type == Image::ICT_Gray ) {
			// Gray pixels hold ink, not brightness, so the palette runs backwards: value 0 shows
			// as white and 255 as black in an ordinary viewer.
			for( int i = 0; i < 256; i++ ) {
				const size_t at = 54 + 4 * static_cast<size_t>( i );
				EXPECT_EQ( bytes[at], 255 - i );
				EXPECT_EQ( bytes[at + 1], 255 - i );
				EXPECT_EQ( bytes[at + 2], 255 - i );
				EXPECT_EQ( bytes[at + 3], 0 );
			}
		}
		// Rows from the top, each padded to 4 bytes.
		const auto reader = page->GetImageReader();
		for( int y = 0; y < 3; y++ ) {
			const void* row = c.Type == Image::ICT_Gray ? static_cast<const void*>( Twk::CheckedCast<Image::IGrayImageReader>( reader )->GetLine( y ) )
														: static_cast<const void*>( Twk::CheckedCast<Image::IRGBImageReader>( reader )->GetLine( y ) );
			// Compares just the pixel bytes, 5 or 15 per row; the padding after them is left out.
			EXPECT_EQ( std::memcmp( bytes.data() + c.Offset + y * c.Stride, row, c.Type == Image::ICT_Gray ? 5 : 15 ), 0 ) << y;
			reader->ReleaseLine( y );
		}
		const CPtr<IImage> read = CImageDocumentImpl::ReadBmpComponentFile( folder / u"page.bmp" );
		EXPECT_TRUE( SamePixels( page.Ptr(), read.Ptr() ) );
		EXPECT_EQ( read->GetImageInfo()->GetHorizontalResolution(), 96 );
	}
}

TEST_F( ComponentFilesTest, ResolutionsBecomePixelsPerMetreAndBack )
{
	// Rounded to the nearest whole number: 300 / 0.0254 = 11811.02 gives 11811, and 72 gives
	// 2834.6, hence 2835. Zero stays zero both ways.
	const std::pair<int, int> table[] = { { 72, 2835 }, { 96, 3780 }, { 200, 7874 }, { 300, 11811 }, { 600, 23622 }, { 0, 0 } };
	for( const auto& [dpi, ppm] : table ) {
		EXPECT_EQ( Image::PixelsPerMetreFromDpi( dpi ), ppm ) << dpi;
		EXPECT_EQ( Image::DpiFromPixelsPerMetre( ppm ), dpi ) << ppm;
	}
	// One pixel per metre is about 0.025 dpi, which plain rounding would turn into 0; a nonzero
	// density must not become zero.
	EXPECT_EQ( Image::DpiFromPixelsPerMetre( 1 ), 1 );
	// Rounding to a whole pixel per metre shifts the value by at most about 0.013 dpi, so rounding
	// back must restore each whole dpi.
	for( int dpi = 0; dpi <= 5000; dpi++ ) {
		EXPECT_EQ( Image::DpiFromPixelsPerMetre( Image::PixelsPerMetreFromDpi( dpi ) ), dpi );
	}
	// The same conversion through a real file: 301 dpi is stored as 11850, which reads as 300.99
	// and rounds to 301.
	for( const int dpi : { 0, 1, 301 } ) {
		WriteBmp( RandomGrayPage( 2, 2, 3, dpi ).Ptr(), folder / u"page.bmp" );
		EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( folder / u"page.bmp" )->GetImageInfo()->GetVerticalResolution(), dpi );
	}
}

TEST_F( ComponentFilesTest, PixelAreaSizesAreCountedIn64Bits )
{
	EXPECT_EQ( Image::GetBmpPixelDataSize( 5, 3, Image::ICT_Gray ), 24 );
	EXPECT_EQ( Image::GetBmpPixelDataSize( 5, 3, Image::ICT_Color ), 48 );
	// 33 one-bit pixels take 5 bytes, padded to 8, for each of 2 rows.
	EXPECT_EQ( Image::GetBmpPixelDataSize( 33, 2, Image::ICT_BlackWhite ), 16 );
	// The product is 3171090432, beyond a signed 32-bit integer, so a size computed in int would
	// overflow.
	EXPECT_EQ( Image::GetBmpPixelDataSize( 32512, 32512, Image::ICT_Color ), int64_t{ 97536 } * 32512 );
	// Empty dimensions and an unknown colour type are caller errors, not areas of size 0.
	EXPECT_INTERNAL_ERROR( Image::GetBmpPixelDataSize( 0, 3, Image::ICT_Gray ) );
	EXPECT_INTERNAL_ERROR( Image::GetBmpPixelDataSize( 3, 0, Image::ICT_Gray ) );
	EXPECT_INTERNAL_ERROR( Image::GetBmpPixelDataSize( 3, 3, static_cast<Image::TImageColorType>( 3 ) ) );
	// A component must have one resolution for both axes; the reader likewise refuses unequal
	// values.
	const CPtr<Image::IImageInfo> unequal( new Image::CImageInfo( 4, 4, 300, 200 ) );
	Image::CEntryFileWriter entry( folder / u"page.bmp" );
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::CreateBmpComponentFile( unequal.Ptr(), Image::ICT_Gray, entry ) );
	const CPtr<Image::IImageInfo> info( new Image::CImageInfo( 4, 4, 300, 300 ) );
	// The size function accepts black-white, but a BMP component cannot be created for it; those
	// pages go to TIFF.
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::CreateBmpComponentFile( info.Ptr(), Image::ICT_BlackWhite, entry ) );
}

// Every damaged or foreign form reads as null, never as a page whose rows lie
// beyond the file.
TEST_F( ComponentFilesTest, HostileBmpComponentsReadAsNull )
{
	WriteBmp( RandomGrayPage( 7, 5, 2 ).Ptr(), folder / u"good.bmp" );
	const std::vector<uint8_t> good = ReadFileBytes( folder / u"good.bmp" );
	ASSERT_EQ( good.size(), 1078u + 8 * 5 );
	const Twk::CUnicodeString path = folder / u"bad.bmp";
	// Tries each shorter prefix. Rows are 7 pixels padded to 8, so the longest prefix lacks just
	// one padding byte and must still be refused.
	for( size_t length = 0; length < good.size(); length++ ) {
		WriteBytes( path, std::vector<uint8_t>( good.begin(), good.begin() + static_cast<std::ptrdiff_t>( length ) ) );
		EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( path ), nullptr ) << length;
	}
	// Each case overwrites 32 bits of the intact file at one offset. With 40 bytes of rows in a
	// file of 1118, offset 1079 would need 1119 bytes, one too many. Offset 26 covers two 16-bit
	// fields: 0x00100002 sets planes to 2 and bits to 16. Sides of 32513 are one above the
	// accepted limit.
	struct {
		const char* Name;
		size_t At;
		uint32_t Value;
	} const changes[] = {
		{ "type", 0, 0x4D43 }, { "offset past the end", 10, 1079 }, { "offset far past the end", 10, 0xFFFFFFF0u },
		{ "offset inside the headers", 10, 53 }, { "width 0", 18, 0 }, { "width 32513", 18, 32513 },
		{ "height 0", 22, 0 }, { "height -32513", 22, static_cast<uint32_t>( -32513 ) }, { "height INT_MIN", 22, 0x80000000u },
		{ "bottom-up", 22, 5 }, { "planes 2 and 16 bits", 26, 0x00100002 }, { "16 bits", 26, 0x00100001 },
		{ "compressed", 30, 1 }, { "negative pixels per metre", 38, static_cast<uint32_t>( -11811 ) },
		{ "both negative", 38, static_cast<uint32_t>( -1 ) }, { "unequal pixels per metre", 42, 11812 },
	};
	for( const auto& change : changes ) {
		std::vector<uint8_t> bytes = good;
		PutU32( bytes, change.At, change.Value );
		// Both resolution fields have to change, otherwise the entry could be refused for being
		// unequal and the sign would go untested.
		if( std::string( change.Name ) == "both negative" ) {
			PutU32( bytes, 42, change.Value );
		}
		if( std::string( change.Name ) == "type" ) {
			bytes[0] = 'C';
		}
		WriteBytes( path, bytes );
		EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( path ), nullptr ) << change.Name;
	}
	// A longer file, a later offset with the rows there and ignored fields
	// are accepted.
	std::vector<uint8_t> longer = good;
	// Slips 4 bytes between palette and rows, and the offset moves with them from 1078 to 1082.
	longer.insert( longer.begin() + 1078, 4, 0 );
	PutU32( longer, 10, 1082 );
	// The header's own file size and the colour count at 46 are set to wrong values; the reader
	// must rely on the real length instead.
	PutU32( longer, 2, 7 );
	PutU32( longer, 46, 99 );
	longer.push_back( 0 );
	WriteBytes( path, longer );
	EXPECT_NE( CImageDocumentImpl::ReadBmpComponentFile( path ), nullptr );
	EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( folder / u"missing.bmp" ), nullptr );
	// A link is not followed, a folder is no file.
	ASSERT_EQ( ::symlink( ( folder / u"good.bmp" ).ToUtf8().c_str(), ( folder / u"link.bmp" ).ToUtf8().c_str() ), 0 );
	// The target is the intact file, so the link itself is the only reason for null.
	EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( folder / u"link.bmp" ), nullptr );
	Twk::FileSystem::CreateDirectory( folder / u"dir.bmp" );
	EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( folder / u"dir.bmp" ), nullptr );
}

TEST_F( ComponentFilesTest, ForeignGrayFilesAreTakenByteForByte )
{
	// An ordinary palette (entry i shows brightness i): the bytes are still
	// ink densities, so the page reads inverted.
	WriteBmp( RandomGrayPage( 4, 2, 5 ).Ptr(), folder / u"page.bmp" );
	std::vector<uint8_t> bytes = ReadFileBytes( folder / u"page.bmp" );
	for( int i = 0; i < 256; i++ ) {
		// Sets the three colour bytes of entry i and leaves the fourth, which stays 0.
		std::memset( bytes.data() + 54 + 4 * i, i, 3 );
	}
	// Rows of 4 pixels need no padding.
	const std::vector<uint8_t> pixels = { 0, 10, 200, 255, 1, 2, 3, 4 };
	// Replaces both rows in place, so the file keeps its length of 1078 + 8 bytes.
	std::copy( pixels.begin(), pixels.end(), bytes.begin() + 1078 );
	WriteBytes( folder / u"page.bmp", bytes );
	const CPtr<IImage> read = CImageDocumentImpl::ReadBmpComponentFile( folder / u"page.bmp" );
	ASSERT_NE( read, nullptr );
	const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( read.Ptr() );
	// Value 10 must come back as 10, not as 245, which applying the palette would give. The extra
	// parentheses keep the commas in the braces from splitting the macro arguments.
	EXPECT_EQ( std::vector<uint8_t>( reader->GetLine( 0 ), reader->GetLine( 0 ) + 4 ), ( std::vector<uint8_t>{ 0, 10, 200, 255 } ) );
	EXPECT_EQ( std::vector<uint8_t>( reader->GetLine( 1 ), reader->GetLine( 1 ) + 4 ), ( std::vector<uint8_t>{ 1, 2, 3, 4 } ) );
	reader->ReleaseLine( 0 );
	reader->ReleaseLine( 1 );
}

TEST_F( ComponentFilesTest, MappedPagesKeepTheirFileWhenTheEntryIsReplaced )
{
	const CPtr<IImage> first = RandomRgbPage( 300, 200, 1 );
	WriteBmp( first.Ptr(), folder / u"page.bmp" );
	const CPtr<IImage> mapped = CImageDocumentImpl::ReadBmpComponentFile( folder / u"page.bmp" );
	// A mapped page is read-only, so asking for a writer is an internal error.
	EXPECT_INTERNAL_ERROR( mapped->GetImageWriter() );
	// A different page takes over the name and is then removed, while the mapped image must keep
	// showing the first. Rewriting the mapped file in place on commit could break this.
	WriteBmp( RandomRgbPage( 300, 200, 2 ).Ptr(), folder / u"page.bmp" );
	Twk::FileSystem::Remove( folder / u"page.bmp" );
	EXPECT_TRUE( SamePixels( first.Ptr(), mapped.Ptr() ) );

	// The free form maps a region past its own headers.
	WriteBmp( first.Ptr(), folder / u"page.bmp" );
	// 200 rows of 900 bytes make 180000, so the file has 180054. Offset 54 fits exactly; offset 55
	// or one more row runs past the end. Offset 0 is refused although the region would fit, and so
	// is width 32513. The last accepted case maps the final 900 bytes as one gray row.
	const int64_t size = Image::GetBmpPixelDataSize( 300, 200, Image::ICT_Color );
	EXPECT_TRUE( SamePixels( first.Ptr(), Image::CreateMappedPageImage( folder / u"page.bmp", 54, 300, 200, 300, Image::ICT_Color ).Ptr() ) );
	EXPECT_EQ( Image::CreateMappedPageImage( folder / u"page.bmp", 55, 300, 200, 300, Image::ICT_Color ), nullptr );
	EXPECT_EQ( Image::CreateMappedPageImage( folder / u"page.bmp", 54, 300, 201, 300, Image::ICT_Color ), nullptr );
	EXPECT_EQ( Image::CreateMappedPageImage( folder / u"page.bmp", 0, 300, 200, 300, Image::ICT_Color ), nullptr );
	EXPECT_EQ( Image::CreateMappedPageImage( folder / u"page.bmp", 54, 32513, 1, 300, Image::ICT_Gray ), nullptr );
	EXPECT_NE( Image::CreateMappedPageImage( folder / u"page.bmp", 54 + size - 900, 900, 1, 300, Image::ICT_Gray ), nullptr );
	EXPECT_EQ( Image::CreateMappedPageImage( folder / u"missing.bmp", 54, 1, 1, 300, Image::ICT_Gray ), nullptr );
}

TEST_F( ComponentFilesTest, TiffEntriesGetTheirWriteParameters )
{
	const CPtr<IImage> gray = RandomGrayPage( 9, 4, 1 );
	const CPtr<IImage> rgb = RandomRgbPage( 9, 4, 1 );
	const Twk::CUnicodeString path = folder / u"entry.tif";
	// The calls are compared as whole lists, so a changed order or an additional setter call fails
	// too. Booleans are logged as 1 or 0.
	struct {
		const char* Name;
		std::function<void()> Write;
		std::vector<std::string> Calls;
	} const cases[] = {
		{ "lossless gray", [&] { CImageDocumentImpl::WriteTiffComponentFile( gray.Ptr(), path, false, false ); },
			{ "tiff.SetPredictor 1", "tiff.SetCompression 12", "tiff.SetCompressionLevel 3" } },
		{ "lossy gray", [&] { CImageDocumentImpl::WriteTiffComponentFile( gray.Ptr(), path, true, false ); },
			{ "tiff.SetPredictor 1", "tiff.SetQuality 90", "tiff.SetCompression 10" } },
		{ "lossy colour", [&] { CImageDocumentImpl::WriteTiffComponentFile( rgb.Ptr(), path, true, false ); },
			{ "tiff.SetPredictor 1", "tiff.SetQuality 90", "tiff.SetCompression 16" } },
		{ "black-white", [&] { CImageDocumentImpl::WriteBlackWhiteTiff( RandomBlackWhitePage( 9, 4, 1 ).Ptr(), path, false ); },
			{ "tiff.SetCompression 4" } },
	};
	for( const auto& c : cases ) {
		// Drops the lines left by the previous case, which would otherwise precede this one's.
		Log().clear();
		c.Write();
		EXPECT_EQ( Log(), c.Calls ) << c.Name;
		EXPECT_NE( CImageDocumentImpl::ReadTiffComponentFile( path, false ), nullptr ) << c.Name;
	}
	// Colour is accepted only as lossy, so asking for lossless colour is a caller error.
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::WriteTiffComponentFile( rgb.Ptr(), path, false, false ) );
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::WriteBlackWhiteTiff( gray.Ptr(), path, false ) );
	EXPECT_INTERNAL_ERROR( CImageDocumentImpl::WriteTiffComponentFile( nullptr, path, true, false ) );
	// No temporary file is left behind.
	EXPECT_EQ( DocumentFixtures::FolderNames( folder.Path() ), std::vector<std::string>{ "entry.tif" } );
}

TEST_F( ComponentFilesTest, WithoutTheTiffModuleTiffEntriesAreNotAvailable )
{
	const Twk::CUnicodeString path = folder / u"entry.tif";
	// Written while the module is still available, so that the later read fails because of the
	// module and not because the entry is absent.
	CImageDocumentImpl::WriteTiffComponentFile( RandomGrayPage( 3, 3, 1 ).Ptr(), path, false, false );
	SetTiffModuleAvailable( false );
	EXPECT_CHECK_ERROR( CImageDocumentImpl::WriteTiffComponentFile( RandomGrayPage( 3, 3, 1 ).Ptr(), folder / u"new.tif", false, false ),
		Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	EXPECT_CHECK_ERROR( CImageDocumentImpl::WriteBlackWhiteTiff( RandomBlackWhitePage( 3, 3, 1 ).Ptr(), folder / u"new.tif", false ),
		Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	EXPECT_CHECK_ERROR( CImageDocumentImpl::ReadTiffComponentFile( path, false ), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	// A missing entry is absent before the module is looked for.
	EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( folder / u"missing.tif", false ), nullptr );
	// The refused writes must not leave even an empty file at the target.
	EXPECT_FALSE( Twk::FileSystem::AccessFile( folder / u"new.tif" ) );
}

TEST_F( ComponentFilesTest, DamagedTiffEntriesReadAsNull )
{
	const Twk::CUnicodeString path = folder / u"entry.tif";
	CImageDocumentImpl::WriteTiffComponentFile( RandomGrayPage( 64, 64, 1 ).Ptr(), path, false, false );
	const std::vector<uint8_t> good = ReadFileBytes( path );
	// Covers an empty file, a cut inside the 8-byte TIFF header, the header alone, half the file
	// and a single missing byte.
	for( const size_t length : { size_t{ 0 }, size_t{ 4 }, size_t{ 8 }, good.size() / 2, good.size() - 1 } ) {
		WriteBytes( path, std::vector<uint8_t>( good.begin(), good.begin() + static_cast<std::ptrdiff_t>( length ) ) );
		EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( path, false ), nullptr ) << length;
	}
	std::vector<uint8_t> scrambled = good;
	// Starts after the header, so the file still looks like TIFF. XOR with a nonzero value changes
	// each byte it touches.
	for( size_t i = 8; i < scrambled.size(); i += 3 ) {
		scrambled[i] ^= 0x5A;
	}
	WriteBytes( path, scrambled );
	EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( path, false ), nullptr );
	WriteBytes( path, { 'B', 'M', 0, 0 } );
	EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( path, true ), nullptr );
	// Neither a link nor a FIFO is read (nor waited on).
	CImageDocumentImpl::WriteTiffComponentFile( RandomGrayPage( 4, 4, 1 ).Ptr(), folder / u"good.tif", false, false );
	ASSERT_EQ( ::symlink( ( folder / u"good.tif" ).ToUtf8().c_str(), ( folder / u"link.tif" ).ToUtf8().c_str() ), 0 );
	EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( folder / u"link.tif", false ), nullptr );
	// Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
	// opened the path would hang the test.
	ASSERT_EQ( ::mkfifo( ( folder / u"fifo.tif" ).ToUtf8().c_str(), 0600 ), 0 );
	EXPECT_EQ( CImageDocumentImpl::ReadTiffComponentFile( folder / u"fifo.tif", false ), nullptr );
	ASSERT_EQ( ::mkfifo( ( folder / u"fifo.bmp" ).ToUtf8().c_str(), 0600 ), 0 );
	EXPECT_EQ( CImageDocumentImpl::ReadBmpComponentFile( folder / u"fifo.bmp" ), nullptr );
}

TEST_F( ComponentFilesTest, ColourTiffPagesReadAsGrayAreTheirLumaInk )
{
	const CPtr<IImage> rgb = RandomRgbPage( 37, 11, 4 );
	const Twk::CUnicodeString path = folder / u"entry.tif";
	CImageDocumentImpl::WriteTiffComponentFile( RandomGrayPage( 1, 1, 1 ).Ptr(), path, false, false );
	// Written lossless through the module's own parameters.
	{
		// WriteTiffComponentFile refuses lossless colour, so the format is driven directly. Lossy
		// pixels would make the exact comparison below impossible.
		Image::CEntryFileWriter entry( path );
		auto* format = dynamic_cast<Image::ITiffImageFileFormat*>( Image::GetImageServices()->GetFileFormats()->GetFormatById( Image::IFF_Tiff ) );
		const CPtr<Image::IImageWriteParams> params = format->CreateWriteParams();
		params->SetCompression( Image::IC_Zip );
		// The temporary writer is released at the end of this statement, before the commit.
		format->CreateWriter( &entry.File() )->WriteImage( rgb.Ptr(), params.Ptr() );
		entry.Commit( false );
	}
	const CPtr<IImage> color = CImageDocumentImpl::ReadTiffComponentFile( path, false );
	// Shows first that the entry holds the exact colours, so a later mismatch can only come from
	// the gray conversion.
	ASSERT_TRUE( SamePixels( rgb.Ptr(), color.Ptr() ) );
	const CPtr<IImage> gray = CImageDocumentImpl::ReadTiffComponentFile( path, true );
	ASSERT_EQ( gray->GetColorType(), Image::ICT_Gray );
	const auto rgbReader = Image::GetRGBImageReader( rgb.Ptr() );
	const auto grayReader = Image::GetTypedImageReader<Image::CGrayColor>( gray.Ptr() );
	for( int y = 0; y < 11; y++ ) {
		const Image::CRGBColor* c = rgbReader->GetLine( y );
		const Image::CGrayColor* g = grayReader->GetLine( y );
		for( int x = 0; x < 37; x++ ) {
			// The weights add up to 32768, and 16384 rounds to nearest before the shift by 15.
			// White gives 255 and so ink 0; pure red gives 76 and so ink 179.
			EXPECT_EQ( g[x], 255 - ( ( 9798 * c[x].Red + 19235 * c[x].Green + 3735 * c[x].Blue + 16384 ) >> 15 ) );
		}
		rgbReader->ReleaseLine( y );
		grayReader->ReleaseLine( y );
	}
}

// Gray components (BMP, lossless TIFF) and black-white pages (G4 TIFF) come
// back bit for bit.
TEST_F( ComponentFilesTest, PagesRoundTripExactly )
{
	// Widths 1 and 7 need row padding in gray BMP, 8 does not. The last pair merely selects the
	// text pages, which bring their own size.
	const std::pair<int, int> sizes[] = { { 1, 1 }, { 1, 9 }, { 7, 5 }, { 8, 3 }, { 2480, 3508 } };
	// Advances for each random page, so the gray, colour and black-white pages of a size come from
	// different seeds.
	unsigned seed = 10;
	for( const auto& [width, height] : sizes ) {
		const CPtr<IImage> gray = width > 100 ? TextGrayPage() : RandomGrayPage( width, height, seed++ );
		WriteBmp( gray.Ptr(), folder / u"gray.bmp" );
		EXPECT_TRUE( SamePixels( gray.Ptr(), CImageDocumentImpl::ReadBmpComponentFile( folder / u"gray.bmp" ).Ptr() ) ) << width;
		CImageDocumentImpl::WriteTiffComponentFile( gray.Ptr(), folder / u"gray.tif", false, false );
		EXPECT_TRUE( SamePixels( gray.Ptr(), CImageDocumentImpl::ReadTiffComponentFile( folder / u"gray.tif", false ).Ptr() ) ) << width;
		// Colour is checked through BMP alone, because the TIFF helper writes colour lossy.
		const CPtr<IImage> rgb = width > 100 ? TextColorPage() : RandomRgbPage( width, height, seed++ );
		WriteBmp( rgb.Ptr(), folder / u"rgb.bmp" );
		EXPECT_TRUE( SamePixels( rgb.Ptr(), CImageDocumentImpl::ReadBmpComponentFile( folder / u"rgb.bmp" ).Ptr() ) ) << width;
		const CPtr<IImage> bw = width > 100 ? TextBlackWhitePage() : RandomBlackWhitePage( width, height, seed++ );
		CImageDocumentImpl::WriteBlackWhiteTiff( bw.Ptr(), folder / u"bw.tif", false );
		const CPtr<IImage> read = CImageDocumentImpl::ReadTiffComponentFile( folder / u"bw.tif", false );
		EXPECT_TRUE( SamePixels( bw.Ptr(), read.Ptr() ) ) << width;
		EXPECT_EQ( read->GetImageInfo()->GetHorizontalResolution(), 300 );
	}
}

} // namespace
