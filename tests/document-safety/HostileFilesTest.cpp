// Files to open that are no regular files, and an entry larger than any
// document holds: each is refused with the invalid-document error at once,
// never waited on, read without end or read whole into memory. The children end by
// SIGALRM when something waits for ever.
#include "tests/document-safety/SafetyFixture.h"

#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include "image/document/LegacyDocuments.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageServices.h"
#include "image/module/FileFormats.h"
#include "image/module/StaticTables.h"
#include "image/services/FacadeDocuments.h"

#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace SafetyFixtures;
namespace FS = Twk::FileSystem;

// The work's answer in a child, within a minute.
int InChildWithAlarm( const std::function<int()>& work )
{
	// The alarm is armed inside the child because the default action of SIGALRM ends the process
	// that set it, which must not be the test runner.
	return TestSupport::InChildProcess( [&] {
		::alarm( 60 );
		return work();
	} );
}

void MakeFifo( const CUnicodeString& path )
{
	// Nothing opens this FIFO for writing, so a blocking open for reading would wait for ever.
	ASSERT_EQ( ::mkfifo( path.ToUtf8().c_str(), 0600 ), 0 );
}

void LinkToZero( const CUnicodeString& path )
{
	// The device gives zeros without an end of file, so a reader that loops until the end would
	// never stop.
	ASSERT_EQ( ::symlink( "/dev/zero", path.ToUtf8().c_str() ), 0 );
}

TEST( HostileFilesTest, AFileToOpenThatIsNoRegularFileIsNoDocument )
{
	const DocumentFixtures::CGivenFolder folder;
	struct CCase {
		const char* Name;
		std::function<void( const CUnicodeString& )> Make;
	};
	const CCase cases[] = {
		{ "FIFO", MakeFifo },
		{ "link to /dev/zero", LinkToZero },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CUnicodeString path = folder / CUnicodeString::FromUtf8( std::string( c.Name ) == "FIFO" ? "page.bmp" : "zero.tif" );
		c.Make( path );
		const std::string expected = "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + path.ToUtf8() + ")";
		// Each step has its own exit code, so a failure tells which way of opening went wrong: 1
		// when OpenLegacyFile accepts the file, 2 when a raising call gives another error or none,
		// 3 when a preview comes back, 4 when the file type is not DFT_None.
		EXPECT_EQ( InChildWithAlarm( [&] {
			const CPtr<CCreationDocument> document( new CCreationDocument );
			if( document->OpenLegacyFile( path, CUnicodeString(), 0 ) ) {
				return 1;
			}
			if( TestSupport::RaisedErrorWithName( [&] { Image::OpenImageDocument( path, 0 ); } ) != expected
				|| TestSupport::RaisedErrorWithName( [&] { Image::LoadDocumentImage( path ); } ) != expected ) {
				return 2;
			}
			if( Image::LoadDocumentPreview( path ) != nullptr ) {
				return 3;
			}
			return Image::GetDocumentFileType( Image::GetImageServices()->GetFileFormats(), path ) == Image::DFT_None ? 0 : 4;
		} ),
			0 );
		FS::Remove( path );
	}
}

TEST( HostileFilesTest, ASparsePropertiesEntryOfManyGigabytesIsNoDocument )
{
	const DocumentFixtures::CGivenFolder folder;
	CreationFixtures::CreateDocument( StorageFixtures::RandomGrayPage( 48, 40, 1 ).Ptr(), CreationFixtures::PlainMode().Ptr(), folder.Path() );
	const CUnicodeString entry = folder / Image::PropertiesEntryName;
	// The length becomes 64 * 2^30 = 68,719,476,736 bytes with no data written, so a file system
	// with sparse files needs no such space on disk.
	ASSERT_EQ( ::truncate( entry.ToUtf8().c_str(), int64_t{ 64 } << 30 ), 0 );
	// The opening itself must succeed: the refusal is expected from the first call that needs the
	// properties.
	const CPtr<CCreationDocument> document = CreationFixtures::OpenDocument( folder.Path() );
	ASSERT_NE( document, nullptr );
	const std::string expected = "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE(" + folder.Path().ToUtf8() + ")";
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { document->HasValues(); } ), expected );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { document->SetValue( u"p", nullptr ); } ), expected );
	// The refused SetValue must not have replaced or shortened the entry, so its length is still
	// the one set above.
	EXPECT_EQ( FS::GetFileSize( entry ), int64_t{ 64 } << 30 );
}

} // namespace
