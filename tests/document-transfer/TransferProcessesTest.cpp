// Documents handed from one process to another: a colour document stored by
// a child in both forms is loaded here with equal pages, and the pages stay
// readable once the child has released its document and ended.
#include "tests/document-transfer/TransferFixture.h"

#include "tests/formats/FormatFixtures.h"
#include "tests/support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

using namespace TransferFixtures;
using Image::IImage;

// The pixels of the four pages (absent ones empty), one text.
std::string PageDigest( Image::IImageDocument& document )
{
	// Each page adds its width, height and a hash of its pixels, then a semicolon. An absent page
	// adds the semicolon alone, so a page that turns up in the wrong slot changes the text even
	// when its pixels are right.
	std::string digest;
	for( const CPtr<IImage>& page :
		{ document.GetBlackWhiteImage(), document.GetGrayImage(), document.GetColorImage(), document.GetPreviewImage() } ) {
		if( page != nullptr ) {
			const FormatFixtures::CPixels pixels = FormatFixtures::ReadPixels( page.Ptr() );
			digest += std::to_string( pixels.Width ) + "x" + std::to_string( pixels.Height ) + ":";
			digest += std::to_string( std::hash<std::string>()( std::string( pixels.Bytes.begin(), pixels.Bytes.end() ) ) );
		}
		digest += ";";
	}
	return digest;
}

bool WriteBlock( int fd, const std::string& block )
{
	// The length goes first as eight bytes in the machine's own order, which is enough between two
	// processes on one machine. ReadBlock relies on this layout.
	const uint64_t size = block.size();
	return TestSupport::WriteFully( fd, &size, sizeof( size ) ) && TestSupport::WriteFully( fd, block.data(), block.size() );
}

std::string ReadBlock( int fd )
{
	uint64_t size = 0;
	// The length is checked before memory is reserved for it; the limit is 2 to the power 30, or
	// 1,073,741,824 bytes. A failed read gives an empty string, just as an empty block does, so
	// callers must take empty as failure.
	if( !TestSupport::ReadFully( fd, &size, sizeof( size ) ) || size > ( uint64_t{ 1 } << 30 ) ) {
		return {};
	}
	std::string block( size, '\0' );
	return TestSupport::ReadFully( fd, block.data(), block.size() ) ? block : std::string();
}

TEST( TransferProcessesTest, AColourDocumentCrossesToAnotherProcess )
{
	// Every mode makes a preview, because the last part of the test needs a shared entry that
	// depends on the writer. The first value is converted explicitly since a braced list needs one
	// element type.
	for( const uint32_t mode : { uint32_t{ Image::CDMB_MakePreview }, Image::CDMB_MakePreview | Image::CDMB_HalvedChroma,
			 Image::CDMB_MakePreview | Image::CDMB_CompressedComponents | Image::CDMB_WholeCompressedColor } ) {
		// One pipe carries the digest and both records to the parent, the other a single byte back
		// to the child.
		int toParent[2];
		int toChild[2];
		ASSERT_EQ( ::pipe( toParent ), 0 );
		ASSERT_EQ( ::pipe( toChild ), 0 );
		// The value returned becomes the exit status: 3 when writing fails, 4 when no signal
		// arrives, 5 when the folder outlives the document, 0 on success. Failures in the child
		// are thus reported by number and not through test macros.
		const pid_t child = TestSupport::StartChildProcess( [&] {
			::close( toParent[0] );
			::close( toChild[1] );
			CPtr<Image::IImageDocument> document = Services()->CreateImageDocument(
				StorageFixtures::RandomRgbPage( 320, 240, 21 ).Ptr(), CreationFixtures::PlainMode( mode ).Ptr(), u"", nullptr );
			// The digest is taken before the records, so every page has been asked for by the time
			// the entries are stored.
			const std::string digest = PageDigest( *document );
			const CBytes inlineRecord = StoredRecord( document.Ptr(), false );
			const CBytes sharedRecord = StoredRecord( document.Ptr(), true );
			if( !WriteBlock( toParent[1], digest ) || !WriteBlock( toParent[1], std::string( inlineRecord.begin(), inlineRecord.end() ) )
				|| !WriteBlock( toParent[1], std::string( sharedRecord.begin(), sharedRecord.end() ) ) ) {
				return 3;
			}
			// Released as soon as the reader has loaded the records.
			char byte = 0;
			// Waits for the parent. The shared record refers to files of this document, so
			// releasing it earlier would leave the parent nothing to load. If the parent closes
			// its end without writing, the read gives 0 and the child ends instead of hanging.
			if( ::read( toChild[0], &byte, 1 ) != 1 ) {
				return 4;
			}
			// The path has to be taken first, as the pointer no longer leads to the document after
			// the release.
			const CUnicodeString folder = document->GetFolderPath();
			document.Release();
			return Twk::FileSystem::DirectoryExists( folder ) ? 5 : 0;
		} );
		::close( toParent[1] );
		::close( toChild[0] );
		// The blocks must be read in the order the child writes them. The parent has closed its
		// own writing end, so a child that ends early gives end of file here and not an endless
		// wait.
		const std::string digest = ReadBlock( toParent[0] );
		const std::string inlineRecord = ReadBlock( toParent[0] );
		const std::string sharedRecord = ReadBlock( toParent[0] );
		::close( toParent[0] );
		ASSERT_FALSE( sharedRecord.empty() ) << mode;
		CPtr<Image::IImageDocument> byInline;
		CPtr<Image::IImageDocument> byShared;
		// Both records are loaded before the byte is sent, while the child still holds its
		// document.
		EXPECT_EQ( LoadRecord( CBytes( inlineRecord.begin(), inlineRecord.end() ), false, byInline ), "" );
		EXPECT_EQ( LoadRecord( CBytes( sharedRecord.begin(), sharedRecord.end() ), true, byShared ), "" );
		EXPECT_EQ( ::write( toChild[1], "r", 1 ), 1 );
		::close( toChild[1] );
		// Waiting here makes sure that the child has ended before the digests are compared, so
		// reading the pages cannot lean on the writer.
		const int status = TestSupport::WaitChildProcess( child );
		ASSERT_TRUE( WIFEXITED( status ) );
		EXPECT_EQ( WEXITSTATUS( status ), 0 ) << mode;
		ASSERT_NE( byInline, nullptr );
		ASSERT_NE( byShared, nullptr );
		EXPECT_EQ( PageDigest( *byInline ), digest ) << mode;
		EXPECT_EQ( PageDigest( *byShared ), digest ) << mode;
		// The writer is gone: its shared preview no longer loads.
		CPtr<Image::IImageDocument> late;
		EXPECT_EQ( LoadRecord( CBytes( sharedRecord.begin(), sharedRecord.end() ), true, late ), "ERR_BAD_ARCHIVE(test.archive)" );
		// The inline record carries the bytes themselves and loads at any time, with or without
		// its writer.
		EXPECT_EQ( LoadRecord( CBytes( inlineRecord.begin(), inlineRecord.end() ), false, late ), "" );
	}
}

} // namespace
