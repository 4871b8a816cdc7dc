// Pieces the codec stand-ins share: the queue of input bytes a codec copies
// out of the buffers it is handed, the queue of output bytes still to give,
// and the report of a failure through the codec's callback.
#pragma once

#include "image/codec/Codecs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ImageCodecs {

class CByteQueue {
public:
	void Append( const uint8_t* data, size_t count )
	{
		if( offset > 0 && offset == bytes.size() ) {
			bytes.clear();
			offset = 0;
		} else if( offset >= 0x10000 && offset * 2 >= bytes.size() ) {
			bytes.erase( bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>( offset ) );
			offset = 0;
		}
		if( count > 0 ) {
			bytes.insert( bytes.end(), data, data + count );
		}
	}
	void Append( Image::ICodecBuffer* buffer )
	{
		TWK_ASSERT( buffer != nullptr );
		Append( buffer->GetData(), static_cast<size_t>( buffer->GetSize() ) );
	}
	const uint8_t* Data() const { return bytes.data() + offset; }
	uint8_t* Data() { return bytes.data() + offset; }
	size_t Size() const { return bytes.size() - offset; }
	bool Empty() const { return Size() == 0; }
	void Consume( size_t count ) { offset += std::min( count, Size() ); }

	// Moves what fits into the output buffer after its size; true when the
	// queue is empty afterwards.
	bool MoveTo( Image::ICodecBuffer* output )
	{
		const size_t room = static_cast<size_t>( output->GetCapacity() - output->GetSize() );
		const size_t count = std::min( room, Size() );
		if( count == 0 ) {
			return Empty();
		}
		std::memcpy( output->GetData() + output->GetSize(), Data(), count );
		output->SetSize( output->GetSize() + static_cast<int>( count ) );
		Consume( count );
		return Empty();
	}

private:
	std::vector<uint8_t> bytes;
	size_t offset = 0;
};

inline bool IsFull( Image::ICodecBuffer* output )
{
	return output->GetSize() >= output->GetCapacity();
}

// Reports through the callback, which raises; without one, or should it
// return, raises fallbackId with an empty name and the message.
[[noreturn]] inline void RaiseCodecError( Image::IProcessingCallback* callback, const Twk::CError& fallbackId, const char* message )
{
	const Twk::CUnicodeString text( message );
	if( callback != nullptr ) {
		callback->OnError( text );
	}
	Twk::GenerateCheck( fallbackId, Twk::CUnicodeString(), text );
}

} // namespace ImageCodecs
