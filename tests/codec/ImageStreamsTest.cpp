// File and archive streams: chunked reading, skips inside and beyond a chunk,
// the end of the data, files that shrink, archive bounds.
#include "image/codec/ImageStreams.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageFileFormat.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Image;

namespace {

// A memory file that counts the calls reaching it and may claim a length
// larger than its bytes (a file that shrank after opening).
class CCountingFile : public Twk::CMemoryFile {
public:
	// The claimed length is taken as given and never checked against the bytes, so a test can pass
	// 300 bytes and a length of 1000.
	CCountingFile( std::vector<uint8_t> bytes, int64_t claimedLength ) : CMemoryFile( std::move( bytes ) ), claimed( claimedLength ) {}
	size_t Read( void* buffer, size_t count ) override
	{
		Reads++;
		// The position is capped at the real size before the unsigned subtraction. A position past
		// the last real byte therefore gives 0 bytes left instead of wrapping to a huge count.
		const size_t left = Bytes().size() - static_cast<size_t>( std::min<int64_t>( GetPosition(), static_cast<int64_t>( Bytes().size() ) ) );
		return CMemoryFile::Read( buffer, std::min( count, left ) );
	}
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override
	{
		Seeks++;
		return CMemoryFile::Seek( offset, origin );
	}
	// Callers see the claimed length, while Read stops at the real bytes; the gap between the two
	// is what imitates a shrunken file.
	int64_t GetLength() const override { return claimed; }

	int Reads = 0;
	int Seeks = 0;

private:
	const int64_t claimed;
};

class COpener : public IBaseFileOpener {
public:
	// A negative claimed length means the real size. The size must come from this->bytes, because
	// the parameter of the same name has already been moved from; this works since the member
	// bytes is declared, and so initialized, before claimed.
	COpener( std::vector<uint8_t> bytes, int64_t claimedLength = -1 ) :
		bytes( std::move( bytes ) ), claimed( claimedLength < 0 ? static_cast<int64_t>( this->bytes.size() ) : claimedLength )
	{
	}
	std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override
	{
		// The member is const and is copied here, so every opened file starts from the same full
		// data.
		auto file = std::make_unique<CCountingFile>( bytes, claimed );
		file->SetFileName( u"page.raw" );
		Last = file.get();
		return file;
	}
	Twk::CUnicodeString GetFileName() const override { return u"page.raw"; }

	// Not owned: the file belongs to whoever called OpenBaseFile, and this pointer is valid only
	// as long as that owner keeps it. It is null until the first opening.
	CCountingFile* Last = nullptr;

private:
	const std::vector<uint8_t> bytes;
	const int64_t claimed;
};

std::vector<uint8_t> Sequence( size_t count )
{
	std::vector<uint8_t> bytes( count );
	for( size_t i = 0; i < count; i++ ) {
		// The i / 251 term breaks the 256-byte period that i * 7 alone would have. Byte 0 is 0 and
		// byte 256 is 1793 mod 256 = 1, so data taken from an offset wrong by 256 does not compare
		// equal.
		bytes[i] = static_cast<uint8_t>( i * 7 + i / 251 );
	}
	return bytes;
}

TEST( FileReadStreamTest, ReadsAFileOfOneChunkAndOneByteInTwoChunks )
{
	const int size = static_cast<int>( CFileReadStream::ChunkSize ) + 1;
	const std::vector<uint8_t> bytes = Sequence( static_cast<size_t>( size ) );
	const Twk::CPtr<COpener> opener( new COpener( bytes ) );
	const Twk::CPtr<CFileReadStream> stream( new CFileReadStream( opener.Ptr() ) );
	std::vector<uint8_t> read( static_cast<size_t>( size ) + 100 );
	EXPECT_EQ( stream->Read( read.data(), size + 100 ), size );
	read.resize( static_cast<size_t>( size ) );
	EXPECT_EQ( read, bytes );
	// One read for the full chunk and one for the last byte: the end is recognized without a third
	// call, although 100 more bytes were requested.
	EXPECT_EQ( opener.Ptr()->Last->Reads, 2 );
	EXPECT_EQ( stream->Read( read.data(), 10 ), 0 );
	// A null buffer is accepted when the count is zero; with a positive count it is refused.
	EXPECT_EQ( stream->Read( nullptr, 0 ), 0 );
	EXPECT_EQ( stream->Skip( 0 ), 0 );
	EXPECT_EQ( stream->GetName(), Twk::CUnicodeString( u"page.raw" ) );

	// Reset starts again at the first byte.
	stream->Reset();
	uint8_t first[3];
	EXPECT_EQ( stream->Read( first, 3 ), 3 );
	EXPECT_TRUE( std::equal( first, first + 3, bytes.begin() ) );
}

TEST( FileReadStreamTest, SkipsInsideAChunkLeaveTheFileAlone )
{
	const std::vector<uint8_t> bytes = Sequence( 3 * CFileReadStream::ChunkSize );
	const Twk::CPtr<COpener> opener( new COpener( bytes ) );
	const Twk::CPtr<CFileReadStream> stream( new CFileReadStream( opener.Ptr() ) );
	CCountingFile& file = *opener.Ptr()->Last;
	uint8_t byte = 0;
	// This read loads the first chunk. The counters are noted after it, so the checks below
	// measure differences and do not depend on what opening the file cost.
	ASSERT_EQ( stream->Read( &byte, 1 ), 1 );
	const int reads = file.Reads;
	const int seeks = file.Seeks;

	EXPECT_EQ( stream->Skip( 1000 ), 1000 );
	EXPECT_EQ( file.Reads, reads );
	EXPECT_EQ( file.Seeks, seeks );
	ASSERT_EQ( stream->Read( &byte, 1 ), 1 );
	EXPECT_EQ( byte, bytes[1001] );

	// Beyond the chunk: one seek and one refill.
	const int far = static_cast<int>( CFileReadStream::ChunkSize ) + 5000;
	EXPECT_EQ( stream->Skip( far ), far );
	EXPECT_EQ( file.Seeks, seeks + 1 );
	// Checked before the next Read, so the refill is part of Skip itself.
	EXPECT_EQ( file.Reads, reads + 1 );
	ASSERT_EQ( stream->Read( &byte, 1 ), 1 );
	EXPECT_EQ( byte, bytes[1002 + static_cast<size_t>( far )] );

	// A skip to exactly the end of the data succeeds; a further one passes nothing.
	const int rest = static_cast<int>( bytes.size() ) - 1003 - far;
	EXPECT_EQ( stream->Skip( rest + 10 ), rest );
	EXPECT_EQ( stream->Read( &byte, 1 ), 0 );
	EXPECT_EQ( stream->Skip( 10 ), 0 );
}

TEST( FileReadStreamTest, EmptyAndShrunkFilesEndTheData )
{
	const Twk::CPtr<COpener> empty( new COpener( {} ) );
	const Twk::CPtr<CFileReadStream> emptyStream( new CFileReadStream( empty.Ptr() ) );
	uint8_t buffer[64];
	EXPECT_EQ( emptyStream->Read( buffer, 64 ), 0 );
	EXPECT_EQ( emptyStream->Skip( 64 ), 0 );
	emptyStream->Reset();

	// The file claims 1000 bytes but yields 300.
	const std::vector<uint8_t> bytes = Sequence( 300 );
	const Twk::CPtr<COpener> shrunk( new COpener( bytes, 1000 ) );
	const Twk::CPtr<CFileReadStream> stream( new CFileReadStream( shrunk.Ptr() ) );
	std::vector<uint8_t> read( 1000 );
	// The stream has to go by the count the file actually returns, not by the claimed length.
	EXPECT_EQ( stream->Read( read.data(), 1000 ), 300 );
	EXPECT_TRUE( std::equal( bytes.begin(), bytes.end(), read.begin() ) );
	EXPECT_EQ( stream->Read( read.data(), 1000 ), 0 );
}

TEST( FileReadStreamTest, RefusedArguments )
{
	EXPECT_INTERNAL_ERROR( CFileReadStream( nullptr ) );
	const Twk::CPtr<COpener> opener( new COpener( Sequence( 10 ) ) );
	const Twk::CPtr<CFileReadStream> stream( new CFileReadStream( opener.Ptr() ) );
	EXPECT_INTERNAL_ERROR( stream->Read( nullptr, 4 ) );
	uint8_t byte;
	EXPECT_INTERNAL_ERROR( stream->Read( &byte, -1 ) );
	EXPECT_INTERNAL_ERROR( stream->Skip( -1 ) );
	EXPECT_INTERNAL_ERROR( CFileWriteStream( nullptr ) );
}

TEST( ArchiveStreamsTest, AReadStreamOfLBytesGivesAtMostL )
{
	const std::vector<uint8_t> bytes = Sequence( 300 );
	Twk::CMemoryFile file( bytes );
	file.SetFileName( u"store.arc" );
	Twk::CArchive archive( file, Twk::CArchive::load );
	uint8_t head[5];
	archive.Read( head, 5 );
	{
		// The archive already gave up 5 bytes, so this stream covers bytes 5 to 104: 60 are read,
		// 30 skipped (65 to 94), and the last 10 start at 95.
		const Twk::CPtr<CArchiveReadStream> stream( new CArchiveReadStream( archive, 100 ) );
		std::vector<uint8_t> read( 300 );
		EXPECT_EQ( stream->Read( read.data(), 60 ), 60 );
		EXPECT_EQ( stream->Skip( 30 ), 30 );
		EXPECT_EQ( stream->Read( read.data() + 60, 300 ), 10 );
		EXPECT_EQ( stream->Read( read.data(), 300 ), 0 );
		EXPECT_EQ( stream->Skip( 5 ), 0 );
		EXPECT_TRUE( std::equal( read.begin(), read.begin() + 60, bytes.begin() + 5 ) );
		EXPECT_TRUE( std::equal( read.begin() + 60, read.begin() + 70, bytes.begin() + 95 ) );
		EXPECT_EQ( stream->GetName(), Twk::CUnicodeString( u"store.arc" ) );
		EXPECT_INTERNAL_ERROR( stream->Reset() );
	}
	// What follows the stream's bytes is left for the archive.
	uint8_t next = 0;
	archive.Read( &next, 1 );
	EXPECT_EQ( next, bytes[105] );

	EXPECT_INTERNAL_ERROR( CArchiveReadStream( archive, 0 ) );
	Twk::CMemoryFile target;
	Twk::CArchive storing( target, Twk::CArchive::store );
	EXPECT_INTERNAL_ERROR( CArchiveReadStream( storing, 10 ) );
	// Braces are needed here, since with parentheses the statement would declare a variable named
	// archive.
	EXPECT_INTERNAL_ERROR( CArchiveWriteStream{ archive } );
}

TEST( ArchiveStreamsTest, WriteStreamsPassTheBytesOn )
{
	Twk::CMemoryFile file;
	{
		// The inner scope destroys the stream and then the archive before the file's bytes are
		// compared.
		Twk::CArchive archive( file, Twk::CArchive::store );
		const Twk::CPtr<CArchiveWriteStream> stream( new CArchiveWriteStream( archive ) );
		stream->Begin();
		stream->Write( "abc", 3 );
		stream->Write( "de", 2 );
		stream->End();
	}
	EXPECT_EQ( file.Bytes(), std::vector<uint8_t>( { 'a', 'b', 'c', 'd', 'e' } ) );

	Twk::CMemoryFile plain;
	// The stream gets the address of a local file, so it must not outlive it; declared later, it
	// is destroyed first. The bytes are expected in the file right after Write, with the stream
	// still alive.
	const Twk::CPtr<CFileWriteStream> stream( new CFileWriteStream( &plain ) );
	stream->Write( "xyz", 3 );
	EXPECT_EQ( plain.Bytes(), std::vector<uint8_t>( { 'x', 'y', 'z' } ) );
}

} // namespace
