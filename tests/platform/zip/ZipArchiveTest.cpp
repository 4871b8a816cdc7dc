// Zip archives written by the writer read back entry by entry, entries match
// as file names, and damaged archives raise ERR_BAD_ARCHIVE.
#include "platform/zip/ZipArchive.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes sample archives with the zip writer, reads them back through the archive class, and
// damages their bytes to see what is raised. The fixture holds the archive's path and contents
// made from fixed seeds, so a failure repeats; a test calls WriteSample before it opens anything
// at that path. For damage, FileBytes loads the written file, Patch or a resize alters a copy,
// WriteBytes stores it, and ReadEverything opens and drains it, so errors from opening and from
// reading count alike.
std::vector<uint8_t> RandomBytes( size_t size, unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<uint8_t> bytes( size );
	for( uint8_t& b : bytes ) {
		b = static_cast<uint8_t>( random() % 7 );  // compressible
	}
	return bytes;
}

std::vector<uint8_t> ReadAll( Twk::CBaseFile& file, size_t chunk = 1000 )
{
	std::vector<uint8_t> bytes;
	std::vector<uint8_t> buffer( chunk );
	// Read may return fewer bytes than asked, so the returned length decides how much is appended,
	// and 0 ends the loop. Appending the whole buffer would add stale bytes after a short read.
	for( size_t read; ( read = file.Read( buffer.data(), buffer.size() ) ) > 0; ) {
		bytes.insert( bytes.end(), buffer.begin(), buffer.begin() + static_cast<long>( read ) );
	}
	return bytes;
}

std::vector<uint8_t> FileBytes( const Twk::CUnicodeString& path )
{
	Twk::CFile file( path, Twk::CFile::modeRead );
	return ReadAll( file, 65536 );
}

void WriteBytes( const Twk::CUnicodeString& path, const std::vector<uint8_t>& bytes )
{
	Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	file.Write( bytes.data(), bytes.size() );
}

class ZipArchiveTest : public testing::Test {
protected:
	Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, u"models.zip" );
	std::vector<uint8_t> big = RandomBytes( 300000, 1 );
	std::vector<uint8_t> small = RandomBytes( 100, 2 );

	void WriteSample( bool deflate )
	{
		// Close comes last so that the file is finished before a test reads it; a second call
		// writes the same path anew.
		Zlib::CZipArchiveWriter writer( path );
		writer.AddFile( u"dir/", nullptr, 0 );
		writer.AddFile( u"dir/Model.bin", big.data(), big.size(), deflate );
		writer.AddFile( u"mod\u00E8le.txt", small.data(), small.size(), deflate );
		writer.AddFile( u"empty", nullptr, 0, deflate );
		writer.Close();
	}
};

TEST_F( ZipArchiveTest, EntriesReadBackAndMatchAsFileNames )
{
	for( const bool deflate : { true, false } ) {
		WriteSample( deflate );
		EXPECT_TRUE( Zlib::CZipArchive::IsArchive( path ) );
		Zlib::CZipArchive archive;
		archive.Open( path );
		EXPECT_EQ( archive.GetContents(), ( Twk::CArray<Twk::CUnicodeString>{ u"dir/", u"dir/Model.bin", u"mod\u00E8le.txt", u"empty" } ) );
		// The stored name is dir/Model.bin. A backslash for the slash and other letter case still
		// find it, yet GetFileName below gives the stored spelling.
		const auto model = archive.OpenFile( u"DIR\\model.BIN" );
		ASSERT_NE( model, nullptr );
		EXPECT_EQ( model->GetLength(), static_cast<int64_t>( big.size() ) );
		EXPECT_EQ( model->GetFileName(), path + u"/dir/Model.bin" );
		// 777 does not divide 300000: 386 full chunks leave 78 bytes, so the last read has to come
		// back short.
		EXPECT_EQ( ReadAll( *model, 777 ), big );
		// Back to a position inside, then on to the end again.
		EXPECT_EQ( model->Seek( 1000, Twk::CBaseFile::SeekBegin ), 1000 );
		std::vector<uint8_t> part( 10 );
		model->ReadExact( part.data(), part.size() );
		EXPECT_TRUE( std::equal( part.begin(), part.end(), big.begin() + 1000 ) );
		EXPECT_EQ( model->Seek( -5, Twk::CBaseFile::SeekEnd ), static_cast<int64_t>( big.size() ) - 5 );
		EXPECT_EQ( ReadAll( *model ).size(), 5u );
		// Only ASCII letters fold.
		EXPECT_EQ( archive.OpenFile( u"mod\u00C8le.txt" ), nullptr );
		EXPECT_EQ( ReadAll( *archive.OpenFile( u"mod\u00E8le.txt" ) ), small );
		EXPECT_TRUE( ReadAll( *archive.OpenFile( u"empty" ) ).empty() );
		EXPECT_EQ( archive.OpenFile( u"dir/Model" ), nullptr );
	}
}

TEST_F( ZipArchiveTest, TheArchiveTestLooksAtTheFirstBytes )
{
	// With no entries there is no local header. By the zip format the file then starts with the
	// end record's signature, PK 5 6 instead of PK 3 4, and has to count as an archive too.
	Zlib::CZipArchiveWriter( Twk::FileSystem::Merge( folder, u"empty.zip" ) ).Close();
	EXPECT_TRUE( Zlib::CZipArchive::IsArchive( Twk::FileSystem::Merge( folder, u"empty.zip" ) ) );
	Zlib::CZipArchive empty;
	empty.Open( Twk::FileSystem::Merge( folder, u"empty.zip" ) );
	EXPECT_TRUE( empty.GetContents().empty() );
	WriteBytes( Twk::FileSystem::Merge( folder, u"text.zip" ), { 'R', 'e', 'd', 'i' } );
	EXPECT_FALSE( Zlib::CZipArchive::IsArchive( Twk::FileSystem::Merge( folder, u"text.zip" ) ) );
	EXPECT_FALSE( Zlib::CZipArchive::IsArchive( folder ) );
	EXPECT_FALSE( Zlib::CZipArchive::IsArchive( Twk::FileSystem::Merge( folder, u"missing.zip" ) ) );
	Zlib::CZipArchive missing;
	EXPECT_CHECK_ERROR( missing.Open( Twk::FileSystem::Merge( folder, u"missing.zip" ) ), Twk::ERR_FILE_ERROR );
}

// Replaces the bytes of pattern's first place in the file.
void Patch( std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, size_t offset, uint8_t value )
{
	const auto found = std::search( bytes.begin(), bytes.end(), pattern.begin(), pattern.end() );
	// A failed assertion returns from Patch alone, before the write through the end iterator; the
	// calling test goes on with unpatched bytes and is marked failed.
	ASSERT_NE( found, bytes.end() );
	*( found + static_cast<long>( offset ) ) = value;
}

// Opens the archive and reads every entry to its end.
void ReadEverything( const Twk::CUnicodeString& path )
{
	Zlib::CZipArchive archive;
	archive.Open( path );
	for( const Twk::CUnicodeString& name : archive.GetContents() ) {
		// An entry's CRC covers its whole content, so changed data may not show before the last
		// byte is read.
		ReadAll( *archive.OpenFile( name ) );
	}
}

TEST_F( ZipArchiveTest, DamagedArchivesRaiseTheBadArchiveError )
{
	WriteSample( false );
	const std::vector<uint8_t> valid = FileBytes( path );
	const std::vector<uint8_t> smallHead( small.begin(), small.begin() + 16 );
	struct CDamage {
		const char* what;
		std::function<void( std::vector<uint8_t>& )> damage;
	};
	// Offsets follow the zip format. The end record takes the last 22 bytes: size - 12 is the low
	// byte of its total entry count, size - 5 the second byte of the directory's offset. In a
	// central header, marked PK 1 2, byte 8 holds the flags, whose bit 0 means encrypted, and byte
	// 24 is the low byte of the uncompressed size. The CRC case needs stored data, where smallHead
	// can be found, and writes 0x55 because sample bytes lie in 0 to 6.
	const CDamage cases[] = {
		{ "cut in the central directory", []( std::vector<uint8_t>& b ) { b.resize( b.size() - 40 ); } },
		{ "cut in the data", []( std::vector<uint8_t>& b ) { b.resize( b.size() / 2 ); } },
		{ "only the first bytes", []( std::vector<uint8_t>& b ) { b.resize( 30 ); } },
		{ "a byte of stored data changed (CRC)", [&]( std::vector<uint8_t>& b ) { Patch( b, smallHead, 3, 0x55 ); } },
		{ "the end record's entry count", []( std::vector<uint8_t>& b ) { b[b.size() - 12] = 0x99; } },
		{ "the central directory's offset", []( std::vector<uint8_t>& b ) { b[b.size() - 5] = 0x7F; } },
		{ "a local header's signature", []( std::vector<uint8_t>& b ) { b[31] ^= 0xFF; Patch( b, { 'P', 'K', 3, 4 }, 2, 9 ); } },
		{ "an encrypted entry", []( std::vector<uint8_t>& b ) { Patch( b, { 'P', 'K', 1, 2 }, 8, 1 ); } },
		{ "a stored entry whose sizes differ", []( std::vector<uint8_t>& b ) { Patch( b, { 'P', 'K', 1, 2 }, 24, 0x40 ); } },
	};
	for( const CDamage& c : cases ) {
		std::vector<uint8_t> bytes = valid;
		c.damage( bytes );
		const Twk::CUnicodeString damaged = Twk::FileSystem::Merge( folder, u"damaged.zip" );
		WriteBytes( damaged, bytes );
		EXPECT_CHECK_ERROR( ReadEverything( damaged ), Twk::ERR_BAD_ARCHIVE ) << c.what;
	}
	// A deflated entry that claims far more than deflate can make.
	WriteSample( true );
	std::vector<uint8_t> bomb = FileBytes( path );
	// Byte 27 is the top byte of the uncompressed size, so 0x7F claims at least 0x7F000000, or
	// 2130706432, bytes.
	Patch( bomb, { 'P', 'K', 1, 2 }, 27, 0x7F );
	WriteBytes( path, bomb );
	EXPECT_CHECK_ERROR( ReadEverything( path ), Twk::ERR_BAD_ARCHIVE );
}

// Whichever allocation fails, opening an archive and reading its entries give
// back every descriptor (and, under the leak checker, minizip's memory).
TEST_F( ZipArchiveTest, OpeningAndReadingLeakNothingWhenAnAllocationFails )
{
	WriteSample( true );
	const int descriptors = TestSupport::OpenDescriptorCount();
	const int allocations = TestSupport::RunWithEachAllocationFailing( [&] { ReadEverything( path ); },
		[&] { EXPECT_EQ( TestSupport::OpenDescriptorCount(), descriptors ); } );
	// Guards against a run that met hardly any allocation, in which the descriptor check would
	// prove little.
	EXPECT_GT( allocations, 4 );
}

} // namespace
