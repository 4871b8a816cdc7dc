/*
 * Checks the SHA-1 implementation against known digests and pins down how its calls work together:
 * Update may be repeated with pieces of different sizes, GetDigest leaves the running state alone,
 * and Reset starts an empty message. Digests are compared as lowercase hexadecimal text.
 */
#include "core/drennix/runtime/Sha1HashAlgorithm.h"

#include "tests/support/TestSupport.h"

#include <cstring>
#include <string>

using Drennix::CSha1HashAlgorithm;

namespace {

std::string Hex( const Twk::CArray<uint8_t>& bytes )
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for( const uint8_t b : bytes ) {
		text += digits[b >> 4];
		text += digits[b & 15];
	}
	return text;
}

// Takes the hash as const, so reading a digest in the middle of a message cannot end that message.
std::string Digest( const CSha1HashAlgorithm& hash )
{
	Twk::CArray<uint8_t> digest;
	hash.GetDigest( digest );
	return Hex( digest );
}

} // namespace

TEST( Sha1HashAlgorithmTest, StandardTestVectors )
{
	struct CVector {
		std::string message;
		int repeat;
		const char* digest;
	};
	// Padding adds one byte and an eight-byte length: 55 bytes fill a 64-byte block exactly, 56
	// spill into a second one. The repeated entry makes 1000 updates of 1000 bytes, a million in
	// total, whose borders mostly fall inside a block.
	const CVector vectors[] = {
		{ "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
		{ "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
		{ "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 1,
			"a49b2446a02c645bf419f995b67091253a04a259" },
		{ std::string( 1000, 'a' ), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
		// Messages whose padding ends exactly at, or just past, a block end.
		{ std::string( 55, 'a' ), 1, "c1c8bbdc22796e28c0e15163d20899b65621d65a" },
		{ std::string( 56, 'a' ), 1, "c2db330f6083854c99d4b5bfb6e8f29f201be699" },
		{ std::string( 64, 'a' ), 1, "0098ba824b5c16427bd7a1122a5a442a25ec644d" },
	};
	for( const CVector& v : vectors ) {
		CSha1HashAlgorithm hash;
		for( int i = 0; i < v.repeat; i++ ) {
			hash.Update( v.message.data(), static_cast<int>( v.message.size() ) );
		}
		EXPECT_EQ( Digest( hash ), v.digest ) << v.message.substr( 0, 20 ) << " x" << v.repeat;
	}
}

TEST( Sha1HashAlgorithmTest, DigestKeepsTheStateAndUpdateContinues )
{
	CSha1HashAlgorithm hash;
	hash.Update( "ab", 2 );
	// Two reads in a row must agree, which fails if the padding is written into the live state.
	EXPECT_EQ( Digest( hash ), Digest( hash ) );
	hash.Update( "c", 1 );
	EXPECT_EQ( Digest( hash ), "a9993e364706816aba3e25717850c26c9cd0d89d" );
	hash.Reset();
	EXPECT_EQ( Digest( hash ), "da39a3ee5e6b4b0d3255bfef95601890afd80709" );
	// Byte-wise updates across block borders give the same digest.
	const std::string text( 200, 'q' );
	CSha1HashAlgorithm whole;
	whole.Update( text.data(), static_cast<int>( text.size() ) );
	// Continues from the reset state. 200 bytes are three full blocks and 8 bytes left over.
	for( const char c : text ) {
		hash.Update( &c, 1 );
	}
	EXPECT_EQ( Digest( hash ), Digest( whole ) );
}

TEST( Sha1HashAlgorithmTest, DigestArrayIsResizedToTwentyBytes )
{
	CSha1HashAlgorithm hash;
	// The filler and the wrong sizes, 32 and 4, would show if GetDigest appended to the array or
	// kept its length.
	Twk::CArray<uint8_t> longArray( 32, 0xEE );
	hash.GetDigest( longArray );
	EXPECT_EQ( longArray.size(), 20u );
	Twk::CArray<uint8_t> shortArray( 4, 0xEE );
	hash.GetDigest( shortArray );
	EXPECT_EQ( shortArray, longArray );
}

TEST( Sha1HashAlgorithmTest, Utf16TextIsHashedLowByteFirst )
{
	const Twk::CUnicodeString text( u"abc" );
	CSha1HashAlgorithm units;
	units.Update( text.Ptr(), text.Length() * 2 );
	// Three units make six bytes, each with its zero high byte second. Text hashed from memory in
	// this way depends on a little-endian machine.
	const uint8_t bytes[] = { 0x61, 0x00, 0x62, 0x00, 0x63, 0x00 };
	CSha1HashAlgorithm plain;
	plain.Update( bytes, sizeof( bytes ) );
	EXPECT_EQ( Digest( units ), Digest( plain ) );
}

TEST( Sha1HashAlgorithmTest, BadArgumentsAreInternalErrors )
{
	CSha1HashAlgorithm hash;
	EXPECT_INTERNAL_ERROR( hash.Update( "a", -1 ) );
	EXPECT_INTERNAL_ERROR( hash.Update( nullptr, 3 ) );
	// A null pointer is accepted with length 0. The digest below is that of the empty message, so
	// the two refused calls have left no trace in the state.
	hash.Update( nullptr, 0 );
	EXPECT_EQ( Digest( hash ), "da39a3ee5e6b4b0d3255bfef95601890afd80709" );
}
