// Damaged and hostile records: each refused with the bad-archive error of
// the record, nothing written outside the new temporary folder, which goes
// with the refused document; folders named by the shared form are opened only
// when they are this user's documents, and never removed.
#include "tests/document-transfer/TransferFixture.h"

#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TransferFixtures;
using CreationFixtures::CCreationDocument;
using CreationFixtures::CreateDocument;
using CreationFixtures::PlainMode;

// Writes inline, shared and folder records field by field, loads them, and checks both the error
// raised and what is left on disk. The fixture stores a real document and splits its record into
// entries, so an inline case can start from a loadable record and change one thing. Refusal does
// the loading for the damaged cases and compares the temporary folders before and after. Two of
// the tests also load an unaltered record, which shows that the refusals come from the damage.
struct CEntry {
	std::u16string Name;
	// The length the record declares. It is written as given and may disagree with Bytes, which is
	// how a case claims 1048576 bytes and supplies one.
	int64_t Length;
	CBytes Bytes;
};

void PutEntry( Twk::CArchive& archive, const CEntry& entry )
{
	archive << CUnicodeString( entry.Name ) << entry.Length;
	archive.Write( entry.Bytes.data(), entry.Bytes.size() );
}

// An inline record of the entries under the given count (none: their number).
CBytes InlineRecord( const std::vector<CEntry>& entries, std::optional<int32_t> count = std::nullopt )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 1 );
		// A given count changes only this number; the entries that follow are still all written.
		// With good.size() + 1 the record ends one entry before its count does.
		archive << count.value_or( static_cast<int32_t>( entries.size() ) );
		for( const CEntry& entry : entries ) {
			PutEntry( archive, entry );
		}
	} );
}

// A shared record of a folder in the writer's temporary root: no inline
// entries, one shared entry.
CBytes SharedRecord( int32_t writer, const std::u16string& name, int64_t length, uint64_t handle )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 1 );
		// The leading true selects the form with a writer's process id; FolderRecord writes false
		// there and then only a path. The braced int32_t values fix the width of the two counts in
		// the stream.
		archive << true << writer << int32_t{ 0 } << int32_t{ 1 } << CUnicodeString( name ) << length << handle;
	} );
}

CBytes FolderRecord( const CUnicodeString& path )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.SerializeVersion( 1 );
		archive << false << path;
	} );
}

// Packs the descriptor into the low 32 bits and the low half of the file's inode number into the
// high 32. Descriptor 5 on inode 0x12 gives 0x1200000005. The descriptor must be open, since the
// inode comes from fstat.
uint64_t HandleOf( int fd )
{
	struct stat info;
	EXPECT_EQ( ::fstat( fd, &info ), 0 );
	return static_cast<uint32_t>( fd ) | ( static_cast<uint64_t>( info.st_ino & 0xFFFFFFFFu ) << 32 );
}

// Files that a record naming "../x", "a/b.aux" and the like would leave in
// the temporary root or beside it (where other processes' roots come and go).
std::vector<std::string> StrayFiles()
{
	std::vector<std::string> found;
	const CUnicodeString root = Twk::FileSystem::GetVirtualRootDir();
	// From a new folder inside the root, "../x" lands in the root; from the root itself it lands
	// in the parent, so both are searched.
	for( const CUnicodeString& folder : { root, Twk::FileSystem::GetFolder( root ) } ) {
		for( const char16_t* name : { u"x", u"x.aux", u"a.aux", u"b.aux", u"preview.vxdat", u"parameters.vxdat" } ) {
			if( Twk::FileSystem::FileExists( Twk::FileSystem::Merge( folder, name ) ) ) {
				found.push_back( Twk::FileSystem::Merge( folder, name ).ToUtf8() );
			}
		}
	}
	return found;
}

// Loads the record and releases the document; answers the error raised.
// The temporary root holds no new folder afterwards, and nothing strays.
std::string Refusal( const CBytes& record, bool shared )
{
	const std::vector<std::string> before = TemporaryFolders();
	struct stat passwd;
	const bool hasPasswd = ::stat( "/etc/passwd", &passwd ) == 0;
	CPtr<Image::IImageDocument> document;
	const std::string raised = LoadRecord( record, shared, document );
	// EXPECT rather than ASSERT, because ASSERT macros need a function that returns void.
	EXPECT_EQ( document, nullptr );
	document.Release();
	EXPECT_EQ( TemporaryFolders(), before );
	EXPECT_EQ( StrayFiles(), std::vector<std::string>() );
	struct stat after;
	if( hasPasswd && ::stat( "/etc/passwd", &after ) == 0 ) {
		EXPECT_EQ( after.st_mtim.tv_nsec, passwd.st_mtim.tv_nsec );
		EXPECT_EQ( after.st_size, passwd.st_size );
	}
	return raised;
}

class DamagedRecordsTest : public testing::Test {
protected:
	void SetUp() override
	{
		source = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 9 ).Ptr(), PlainMode().Ptr(), u"" );
		// Stored in the inline form, so these entries go back through InlineRecord unchanged.
		for( const CRecordEntry& entry : RecordEntries( StoredRecord( source.Ptr(), false ), false ) ) {
			good.push_back( { CUnicodeString::FromUtf8( entry.Name ).Units(), entry.Length, entry.Bytes } );
		}
		// The cases below use good.back() and good.begin() + 1, which need a list that is not
		// empty.
		ASSERT_GE( good.size(), 4u );
	}

	CPtr<CCreationDocument> source;
	std::vector<CEntry> good;

	// Works on a copy, so good stays the same for the next case. The added entry comes first and
	// is counted, leaving it as the only difference from a loadable record.
	std::vector<CEntry> WithFirst( const CEntry& first ) const
	{
		std::vector<CEntry> entries = good;
		entries.insert( entries.begin(), first );
		return entries;
	}
};

TEST_F( DamagedRecordsTest, InlineRecords )
{
	// One byte, matching the declared length of 1, so that in the cases using it with a bad name
	// only the name is wrong.
	const CBytes x = TestSupport::Hex( "78" );
	struct CCase {
		const char* Name;
		CBytes Record;
	};
	CBytes truncated = InlineRecord( good );
	// Drops the last byte while the count and the declared lengths stay as they were.
	truncated.resize( truncated.size() - 1 );
	// The case of a length beyond the archive stands alone, without the good entries, whose bytes
	// could otherwise count towards that length. The case without parameters relies on their entry
	// being the first of good.
	const CCase cases[] = {
		{ "a parent folder", InlineRecord( WithFirst( { u"../x", 1, x } ) ) },
		{ "an absolute path", InlineRecord( WithFirst( { u"/etc/passwd", 1, x } ) ) },
		{ "a separator", InlineRecord( WithFirst( { u"a/b.aux", 1, x } ) ) },
		{ "a backslash", InlineRecord( WithFirst( { u"..\\x.aux", 1, x } ) ) },
		{ "an unknown name", InlineRecord( WithFirst( { u"other.vxdat", 1, x } ) ) },
		{ "an empty name", InlineRecord( WithFirst( { u"", 1, x } ) ) },
		{ "a temporary file", InlineRecord( WithFirst( { u".vx-00000000000000000000000000000000.tmp", 1, x } ) ) },
		{ "a duplicate", InlineRecord( WithFirst( good.back() ) ) },
		{ "a negative length", InlineRecord( WithFirst( { u"a.aux", -1, {} } ) ) },
		{ "a length beyond the archive", InlineRecord( { { u"a.aux", 1 << 20, x } } ) },
		{ "a count beyond", InlineRecord( good, static_cast<int32_t>( good.size() + 1 ) ) },
		{ "a huge count", InlineRecord( good, 0x7FFFFFFF ) },
		{ "a negative count", InlineRecord( good, -2 ) },
		{ "no entries", InlineRecord( {} ) },
		{ "no parameters", InlineRecord( std::vector<CEntry>( good.begin() + 1, good.end() ) ) },
		{ "a short last entry", truncated },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Refusal( c.Record, false ), "ERR_BAD_ARCHIVE(test.archive)" ) << c.Name;
	}
	// A newer version.
	EXPECT_EQ( Refusal( TestSupport::Hex( "02 00000000" ), false ), "ERR_BAD_ARCHIVE_VERSION(test.archive)" );
	// The good entries make a document.
	CPtr<Image::IImageDocument> document;
	// An empty string means that no error was raised. Without this check, entries that never load
	// would let the refusals above pass.
	EXPECT_EQ( LoadRecord( InlineRecord( good ), false, document ), "" );
}

TEST_F( DamagedRecordsTest, SharedDescriptors )
{
	const int32_t self = ::getpid();
	const DocumentFixtures::CGivenFolder folder;
	// Eight bytes, so a declared length of 8 is true and 9 is one too many.
	DocumentFixtures::WriteTextFile( folder / u"small", "12345678" );
	const Twk::CDescriptorGuard small( ::open( ( folder / u"small" ).ToUtf8().c_str(), O_RDONLY | O_CLOEXEC ) );
	int fds[2];
	ASSERT_EQ( ::pipe( fds ), 0 );
	const Twk::CDescriptorGuard pipeRead( fds[0] );
	const Twk::CDescriptorGuard pipeWrite( fds[1] );
	struct CCase {
		const char* Name;
		CBytes Record;
	};
	// The inode case flips bit 32, the lowest bit of the inode half: 0x12 becomes 0x13 while the
	// descriptor number stays valid.
	std::vector<CCase> cases = {
		{ "a pipe", SharedRecord( self, u"preview.vxdat", 1, static_cast<uint32_t>( fds[0] ) ) },
		{ "shorter than its length", SharedRecord( self, u"preview.vxdat", 9, HandleOf( small.Get() ) ) },
		{ "another file's inode", SharedRecord( self, u"preview.vxdat", 8, HandleOf( small.Get() ) ^ ( uint64_t{ 1 } << 32 ) ) },
		{ "a closed descriptor", SharedRecord( self, u"preview.vxdat", 1, 999999 ) },
		{ "a negative length", SharedRecord( self, u"preview.vxdat", -1, HandleOf( small.Get() ) ) },
		{ "a bad name", SharedRecord( self, u"../preview.vxdat", 8, HandleOf( small.Get() ) ) },
		{ "process 0", SharedRecord( 0, u"preview.vxdat", 8, HandleOf( small.Get() ) ) },
	};
	// A writer that has ended.
	const pid_t ended = TestSupport::StartChildProcess( [] { return 0; } );
	// Waiting reaps the child, so its id no longer names even a zombie process.
	TestSupport::WaitChildProcess( ended );
	cases.push_back( { "an ended writer", SharedRecord( ended, u"preview.vxdat", 8, HandleOf( small.Get() ) ) } );
	for( const CCase& c : cases ) {
		EXPECT_EQ( Refusal( c.Record, true ), "ERR_BAD_ARCHIVE(test.archive)" ) << c.Name;
	}
	// Only root can switch a child to another user.
	if( ::geteuid() == 0 ) {
		// A child under another user holds the same descriptor.
		int gate[2];
		// The gate keeps the child alive while the record is loaded. The child closes its own copy
		// of the write end, as otherwise its read would never see the end of the pipe.
		ASSERT_EQ( ::pipe( gate ), 0 );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			::close( gate[1] );
			// The group goes first: once the user id is no longer root, changing the group would
			// be refused.
			if( ::setgid( 65534 ) != 0 || ::setuid( 65534 ) != 0 ) {
				return 4;
			}
			char byte;
			while( ::read( gate[0], &byte, 1 ) > 0 ) {
			}
			return 0;
		} );
		::close( gate[0] );
		::usleep( 100000 );
		// The child inherited the descriptor under the same number and inode, so the handle is
		// right for it and the user is what differs.
		EXPECT_EQ( Refusal( SharedRecord( child, u"preview.vxdat", 8, HandleOf( small.Get() ) ), true ), "ERR_BAD_ARCHIVE(test.archive)" );
		::close( gate[1] );
		// Comes after the gate is closed; the other way round, parent and child would wait for
		// each other.
		TestSupport::WaitChildProcess( child );
	}
}

TEST_F( DamagedRecordsTest, NamedFolders )
{
	const DocumentFixtures::CGivenFolder given;
	const CPtr<CCreationDocument> onDisk = CreateDocument( StorageFixtures::RandomGrayPage( 40, 30, 9 ).Ptr(), PlainMode().Ptr(), given / u"doc" );
	// The canonical form keeps a link higher up in the given path from causing a refusal of its
	// own.
	const CUnicodeString path = Twk::FileSystem::CanonicalizePath( given / u"doc" );
	const std::vector<std::string> names = DocumentFixtures::FolderNames( path );
	Twk::FileSystem::CreateDirectory( given / u"empty" );
	ASSERT_EQ( ::symlink( path.ToUtf8().c_str(), ( given / u"link" ).ToUtf8().c_str() ), 0 );
	struct CCase {
		const char* Name;
		CUnicodeString Path;
	};
	// Several of these lead to the real document by another spelling: with path /t/doc, the second
	// case is /t/doc/../doc. The spelling alone has to be refused.
	const CCase cases[] = {
		{ "relative", CUnicodeString( u"doc" ) },
		{ "not canonical", path + u"/../doc" },
		{ "a trailing separator", path + u"/" },
		{ "through a link", given / u"link" },
		{ "not a document", Twk::FileSystem::CanonicalizePath( given / u"empty" ) },
		{ "missing", Twk::FileSystem::CanonicalizePath( given / u"missing" ) },
		{ "a file", Twk::FileSystem::Merge( path, u"parameters.vxdat" ) },
		{ "empty", CUnicodeString() },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Refusal( FolderRecord( c.Path ), true ), "ERR_BAD_ARCHIVE(test.archive)" ) << c.Name;
	}
	EXPECT_TRUE( Twk::FileSystem::DirectoryExists( given / u"empty" ) );
	if( ::geteuid() == 0 ) {
		// Root can still read the folder after this, so the refusal has to come from its owner and
		// not from a failed access.
		ASSERT_EQ( ::chown( path.ToUtf8().c_str(), 65534, 65534 ), 0 );
		EXPECT_EQ( Refusal( FolderRecord( path ), true ), "ERR_BAD_ARCHIVE(test.archive)" ) << "another user's";
		// The owner is put back because the same folder must load below.
		ASSERT_EQ( ::chown( path.ToUtf8().c_str(), 0, 0 ), 0 );
	}
	EXPECT_EQ( DocumentFixtures::FolderNames( path ), names );
	CPtr<Image::IImageDocument> document;
	ASSERT_EQ( LoadRecord( FolderRecord( path ), true, document ), "" );
	// Releasing a document that did load from a named folder must leave its files too, which the
	// last comparison checks.
	document.Release();
	EXPECT_EQ( DocumentFixtures::FolderNames( path ), names );
}

} // namespace
