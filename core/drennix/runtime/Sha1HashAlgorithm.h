// Hash algorithms of the core library: the interface and SHA-1 (FIPS 180-4).
// The image document hashes its canonical folder path to name the folder's
// named mutex.
#pragma once

#include "framework/Containers.h"

#include <cstdint>

namespace Drennix {

class CHashAlgorithm {
public:
	virtual ~CHashAlgorithm() = default;
	// Adds length bytes (at least 0; data may be null only for 0) to the message.
	virtual void Update( const void* data, int length ) = 0;
	// Sets digest to the digest of the message so far; more bytes may follow.
	virtual void GetDigest( Twk::CArray<uint8_t>& digest ) const = 0;
	// Starts a new, empty message.
	virtual void Reset() = 0;
};

class CSha1HashAlgorithm : public CHashAlgorithm {
public:
	static constexpr int DigestSize = 20;

	CSha1HashAlgorithm() { Reset(); }

	void Update( const void* data, int length ) override;
	void GetDigest( Twk::CArray<uint8_t>& digest ) const override;
	void Reset() override;

private:
	uint32_t chain[5];
	uint8_t block[64];
	uint32_t blockSize;
	uint64_t totalSize;

	static void Compress( uint32_t* chain, const uint8_t* block );
};

} // namespace Drennix
