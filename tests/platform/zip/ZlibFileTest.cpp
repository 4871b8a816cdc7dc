// zlib streams: what the writer deflates zlib inflates and the other way
// round; the reader knows its length, seeks, and refuses damaged streams.
#include "platform/zip/ZlibFile.h"

#include "framework/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

namespace {

// Checks the zlib stream class against zlib itself in both directions, so a fault shared by its
// reader and writer cannot cancel out. Compress makes streams with zlib's compress2, and Inflated
// drains a stream through the class in chunks of a chosen size; damaged streams take the same path
// and have to raise an error. Sample seeds its generator with the size, so equal sizes give equal
// bytes.
std::vector<uint8_t> Sample( size_t size )
{
	std::mt19937 random( static_cast<unsigned>( size ) );
	std::vector<uint8_t> bytes( size );
	for( uint8_t& b : bytes ) {
		b = static_cast<uint8_t>( random() % 5 + 'a' );
	}
	return bytes;
}

std::vector<uint8_t> Compress( const std::vector<uint8_t>& bytes )
{
	uLongf size = compressBound( bytes.size() );
	std::vector<uint8_t> out( size );
	EXPECT_EQ( compress2( out.data(), &size, bytes.data(), bytes.size(), 9 ), Z_OK );
	out.resize( size );
	return out;
}

std::vector<uint8_t> Inflated( const std::vector<uint8_t>& stream, size_t chunk, int64_t maxLength = INT64_MAX )
{
	// Declared before zlib, so it is destroyed after the reader that was opened on it.
	Twk::CMemoryFile source( stream );
	Zlib::CZlibFile zlib;
	zlib.Open( source, Zlib::CZlibFile::D_Read, Zlib::CZlibFile::ZlibMode, 4096, maxLength );
	std::vector<uint8_t> out;
	std::vector<uint8_t> buffer( chunk );
	for( size_t read; ( read = zlib.Read( buffer.data(), buffer.size() ) ) > 0; ) {
		out.insert( out.end(), buffer.begin(), buffer.begin() + static_cast<long>( read ) );
	}
	return out;
}

TEST( ZlibFileTest, StreamsRoundTripWithZlibItself )
{
	for( const size_t size : { size_t{ 0 }, size_t{ 1 }, size_t{ 4095 }, size_t{ 4096 }, size_t{ 300001 } } ) {
		const std::vector<uint8_t> bytes = Sample( size );
		// zlib's stream read through the reader, in several chunk sizes.
		for( const size_t chunk : { size_t{ 1 }, size_t{ 1000 }, size_t{ 1 } << 20 } ) {
			// One-byte chunks are left out for the largest size, where they would take 300001
			// reads.
			if( chunk == 1 && size > 5000 ) {
				continue;
			}
			EXPECT_EQ( Inflated( Compress( bytes ), chunk ), bytes ) << size;
		}
		// The writer's stream read by zlib.
		Twk::CMemoryFile target;
		{
			// The block ends the writer's life before target is read. No Close is called, so the
			// destructor has to finish the stream; uncompress gives Z_OK only for a complete one.
			Zlib::CZlibFile zlib;
			zlib.Open( target, Zlib::CZlibFile::D_Write, Zlib::CZlibFile::ZlibMode );
			zlib.Write( bytes.data(), bytes.size() / 2 );
			zlib.Write( bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2 );
			EXPECT_EQ( zlib.GetLength(), static_cast<int64_t>( size ) );
		}
		// The spare byte keeps the buffer non-empty for size 0 and lets a stream that inflates to
		// one byte too many show up as a wrong size.
		std::vector<uint8_t> back( size + 1 );
		uLongf backSize = back.size();
		ASSERT_EQ( uncompress( back.data(), &backSize, target.Bytes().data(), target.Bytes().size() ), Z_OK ) << size;
		back.resize( backSize );
		EXPECT_EQ( back, bytes );
	}
}

TEST( ZlibFileTest, TheReaderKnowsItsLengthAndSeeks )
{
	const std::vector<uint8_t> bytes = Sample( 50000 );
	Twk::CMemoryFile source( Compress( bytes ) );
	Zlib::CZlibFile zlib;
	zlib.Open( source, Zlib::CZlibFile::D_Read, Zlib::CZlibFile::ZlibMode );
	uint8_t head[100];
	zlib.ReadExact( head, sizeof( head ) );
	EXPECT_EQ( zlib.GetLength(), 50000 );
	// The length was found without moving the reader.
	uint8_t next = 0;
	zlib.ReadExact( &next, 1 );
	EXPECT_EQ( next, bytes[100] );
	EXPECT_EQ( zlib.Seek( 40000, Twk::CBaseFile::SeekBegin ), 40000 );
	zlib.ReadExact( &next, 1 );
	EXPECT_EQ( next, bytes[40000] );
	// Goes back behind data already inflated. A deflate stream cannot be entered at any byte, so
	// this position has to be reached by other means than a jump in the source.
	EXPECT_EQ( zlib.Seek( 7, Twk::CBaseFile::SeekBegin ), 7 );
	zlib.ReadExact( &next, 1 );
	EXPECT_EQ( next, bytes[7] );
	EXPECT_EQ( zlib.Seek( -1, Twk::CBaseFile::SeekEnd ), 49999 );
	zlib.ReadExact( &next, 1 );
	EXPECT_EQ( next, bytes[49999] );
	EXPECT_EQ( zlib.Read( &next, 1 ), 0u );
	EXPECT_INTERNAL_ERROR( zlib.Write( head, 1 ) );
}

TEST( ZlibFileTest, TheLengthAskedFirstKeepsTheDataForTheReads )
{
	// Below and above the 16 MiB that are kept.
	for( const size_t size : { size_t{ 70000 }, ( size_t{ 16 } << 20 ) + 5 } ) {
		// The larger case pads the 70000 sampled bytes with 'z' up to 16777221. Five bytes then
		// lie past the 16 MiB, and the second ReadExact below has to cross that limit.
		std::vector<uint8_t> bytes = Sample( 70000 );
		bytes.resize( size, 'z' );
		Twk::CMemoryFile source( Compress( bytes ) );
		Zlib::CZlibFile zlib;
		zlib.Open( source, Zlib::CZlibFile::D_Read, Zlib::CZlibFile::ZlibMode );
		EXPECT_EQ( zlib.GetLength(), static_cast<int64_t>( size ) );
		std::vector<uint8_t> read( size );
		zlib.ReadExact( read.data(), 1000 );
		zlib.ReadExact( read.data() + 1000, size - 1000 );
		EXPECT_TRUE( read == bytes ) << size;
		EXPECT_EQ( zlib.Seek( 3, Twk::CBaseFile::SeekBegin ), 3 );
		uint8_t next = 0;
		zlib.ReadExact( &next, 1 );
		EXPECT_EQ( next, bytes[3] );
	}
}

TEST( ZlibFileTest, DamagedStreamsAreBadArchives )
{
	const std::vector<uint8_t> bytes = Sample( 20000 );
	const std::vector<uint8_t> valid = Compress( bytes );
	struct CDamage {
		const char* what;
		std::vector<uint8_t> stream;
		int64_t maxLength;
	};
	std::vector<uint8_t> flipped = valid;
	flipped[valid.size() / 2] ^= 0x10;
	ASSERT_GT( valid.size(), 10u );
	std::vector<uint8_t> badCheck = valid;
	// A zlib stream ends with a four-byte Adler-32 value, so here the data inflates in full and
	// the final comparison alone fails.
	badCheck[valid.size() - 1] = static_cast<uint8_t>( badCheck[valid.size() - 1] ^ 1 );
	std::vector<uint8_t> badHeader = valid;
	// The low four bits of the first byte name the method, 8 for deflate; 0x77 has 7 there.
	badHeader[0] = 0x77;
	const std::vector<uint8_t> bomb = Compress( std::vector<uint8_t>( 10 << 20, 0 ) );
	const CDamage cases[] = {
		{ "cut", std::vector<uint8_t>( valid.begin(), valid.end() - 10 ), INT64_MAX },
		{ "nothing", {}, INT64_MAX },
		{ "a flipped bit", flipped, INT64_MAX },
		{ "a wrong check value", badCheck, INT64_MAX },
		{ "not a zlib header", badHeader, INT64_MAX },
		{ "inflating past the limit", bomb, 1 << 20 },
	};
	for( const CDamage& c : cases ) {
		EXPECT_CHECK_ERROR( Inflated( c.stream, 4096, c.maxLength ), Twk::ERR_BAD_ARCHIVE ) << c.what;
		Twk::CMemoryFile source( c.stream );
		Zlib::CZlibFile zlib;
		zlib.Open( source, Zlib::CZlibFile::D_Read, Zlib::CZlibFile::ZlibMode, 4096, c.maxLength );
		// A fresh reader that is asked for its length has to meet the same damage without any Read
		// before it.
		EXPECT_CHECK_ERROR( zlib.GetLength(), Twk::ERR_BAD_ARCHIVE ) << c.what;
	}
	// The limit itself is allowed: 10 << 20 bytes pass under a limit of 10 << 20, while 1 << 20
	// refused them above.
	EXPECT_EQ( Inflated( bomb, 1 << 16, 10 << 20 ).size(), size_t{ 10 } << 20 );
}

} // namespace
