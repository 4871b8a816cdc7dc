// Image streams over bytes in memory for the stream and codec tests and
// benchmarks: a read stream that counts its resets and a write stream that
// keeps what it is given and the size of each write.
#pragma once

#include "image/codec/ImageStreams.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TestSupport {

class CBytesReadStream : public Image::CReadImageStream {
public:
	explicit CBytesReadStream( std::vector<uint8_t> bytes, const char16_t* name = u"source" ) : bytes( std::move( bytes ) ), name( name ) {}
	void Reset() override
	{
		position = 0;
		Resets++;
	}
	int Read( void* buffer, int size ) override
	{
		const size_t count = std::min( static_cast<size_t>( size ), bytes.size() - position );
		if( count > 0 ) {
			std::memcpy( buffer, bytes.data() + position, count );
		}
		position += count;
		return static_cast<int>( count );
	}
	int Skip( int size ) override { return Image::SkipByReading( *this, size ); }
	Twk::CUnicodeString GetName() override { return name; }

	int Resets = 0;

private:
	const std::vector<uint8_t> bytes;
	const Twk::CUnicodeString name;
	size_t position = 0;
};

class CBytesWriteStream : public Image::CWriteImageStream {
public:
	void Write( const void* data, int size ) override
	{
		Pieces.push_back( size );
		Bytes.insert( Bytes.end(), static_cast<const uint8_t*>( data ), static_cast<const uint8_t*>( data ) + size );
	}
	void Begin() override { Begins++; }
	void End() override { Ends++; }

	std::vector<uint8_t> Bytes;
	std::vector<int> Pieces;
	int Begins = 0;
	int Ends = 0;
};

} // namespace TestSupport
