/*
 * Computes SHA-1 digests of a message that arrives in pieces. Update gathers bytes in block and
 * folds each full block into chain through Compress, so fewer than 64 bytes wait between calls and
 * the way the message is cut up does not change the digest. GetDigest pads and finishes a copy,
 * which leaves the running state untouched.
 */
#include "core/drennix/runtime/Sha1HashAlgorithm.h"

#include "framework/Errors.h"

#include <cstring>

namespace Drennix {

namespace {

// The message length in bits must fit 64 bits.
constexpr uint64_t MaxMessageBytes = uint64_t{ 1 } << 61;

// bits must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t RotateLeft( uint32_t value, int bits )
{
	return value << bits | value >> ( 32 - bits );
}

} // namespace

void CSha1HashAlgorithm::Reset()
{
	chain[0] = 0x67452301;
	chain[1] = 0xEFCDAB89;
	chain[2] = 0x98BADCFE;
	chain[3] = 0x10325476;
	chain[4] = 0xC3D2E1F0;
	blockSize = 0;
	totalSize = 0;
}

void CSha1HashAlgorithm::Compress( uint32_t* h, const uint8_t* data )
{
	uint32_t w[80];
	for( int i = 0; i < 16; i++ ) {
		// Words are read most significant byte first whatever the host's order: 01 02 03 04 gives
		// 0x01020304.
		w[i] = static_cast<uint32_t>( data[4 * i] ) << 24 | static_cast<uint32_t>( data[4 * i + 1] ) << 16
			| static_cast<uint32_t>( data[4 * i + 2] ) << 8 | data[4 * i + 3];
	}
	for( int i = 16; i < 80; i++ ) {
		w[i] = RotateLeft( w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1 );
	}
	uint32_t a = h[0];
	uint32_t b = h[1];
	uint32_t c = h[2];
	uint32_t d = h[3];
	uint32_t e = h[4];
	for( int i = 0; i < 80; i++ ) {
		uint32_t f;
		uint32_t k;
		if( i < 20 ) {
			f = ( b & c ) | ( ~b & d );
			k = 0x5A827999;
		} else if( i < 40 ) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if( i < 60 ) {
			f = ( b & c ) | ( b & d ) | ( c & d );
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		const uint32_t t = RotateLeft( a, 5 ) + f + e + k + w[i];
		e = d;
		d = c;
		c = RotateLeft( b, 30 );
		b = a;
		a = t;
	}
	h[0] += a;
	h[1] += b;
	h[2] += c;
	h[3] += d;
	h[4] += e;
}

void CSha1HashAlgorithm::Update( const void* data, int length )
{
	TWK_ASSERT( length >= 0 );
	TWK_ASSERT( length == 0 || data != nullptr );
	const auto* bytes = static_cast<const uint8_t*>( data );
	size_t left = static_cast<size_t>( length );
	while( left > 0 ) {
		const size_t take = std::min<size_t>( left, sizeof( block ) - blockSize );
		std::memcpy( block + blockSize, bytes, take );
		blockSize += static_cast<uint32_t>( take );
		bytes += take;
		left -= take;
		if( blockSize == sizeof( block ) ) {
			Compress( chain, block );
			blockSize = 0;
		}
	}
	totalSize += static_cast<uint64_t>( length );
	TWK_ASSERT( totalSize < MaxMessageBytes );
}

void CSha1HashAlgorithm::GetDigest( Twk::CArray<uint8_t>& digest ) const
{
	TWK_ASSERT( totalSize <= MaxMessageBytes - 1 );
	// The padding goes into a copy, so the message can go on.
	CSha1HashAlgorithm copy( *this );
	const uint64_t bitLength = totalSize * 8;
	uint8_t padding[72] = { 0x80 };
	// The 0x80 byte, the zeros and the eight length bytes must end a block. With 3 bytes held,
	// zeros is 52 and 3 + 1 + 52 + 8 = 64; with 56 held the length no longer fits, so zeros is 63
	// and the end moves to 128, using all 72 bytes of padding.
	const uint32_t zeros = copy.blockSize < 56 ? 55 - copy.blockSize : 119 - copy.blockSize;
	for( int i = 0; i < 8; i++ ) {
		padding[1 + zeros + i] = static_cast<uint8_t>( bitLength >> ( 56 - 8 * i ) );
	}
	// bitLength is already taken; a count near the limit plus the padding would trip the assertion
	// in Update.
	copy.totalSize = 0;
	copy.Update( padding, static_cast<int>( 1 + zeros + 8 ) );
	TWK_ASSERT( copy.blockSize == 0 );
	digest.resize( DigestSize );
	for( int i = 0; i < 5; i++ ) {
		for( int j = 0; j < 4; j++ ) {
			digest[static_cast<size_t>( 4 * i + j )] = static_cast<uint8_t>( copy.chain[i] >> ( 24 - 8 * j ) );
		}
	}
}

} // namespace Drennix
