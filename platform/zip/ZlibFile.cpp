/*
 * Turns another stream into a reader that inflates or a writer that deflates, keeping everything
 * about the open stream in one state object. A reader pulls compressed input through a fixed
 * buffer, and hands out bytes inflated ahead before it makes new ones. Asking for the length may
 * fill that store of bytes or run a second inflater over the same data. A writer passes on
 * deflated output as the buffer fills, and its data are complete only after Close has written the
 * tail.
 */
#include "platform/zip/ZlibFile.h"

#include "framework/Errors.h"
#include "framework/Trace.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Zlib {

namespace {

// The most that finding the length keeps in memory; a longer stream is
// inflated once more to count its bytes.
constexpr size_t AheadLimit = size_t{ 16 } << 20;

} // namespace

// The state lives on the heap and only its pointer is moved, because zlib's internal state points
// back at the z_stream, which must therefore keep its address.
struct CZlibFile::CState {
	// Borrowed from the caller of Open and not closed or freed here.
	Twk::CBaseFile* stream = nullptr;
	int direction = D_Read;
	z_stream z{};
	std::vector<uint8_t> buffer;
	int64_t start = 0;      // reading: the stream's position of the first zlib byte
	int64_t position = 0;   // bytes delivered (reading) or taken (writing)
	int64_t maxLength = INT64_MAX;
	int64_t length = -1;    // reading: the inflated length once known
	bool ended = false;     // reading: the end of the zlib stream was met
	// Reading: bytes inflated ahead (to learn the length), delivered first.
	std::vector<uint8_t> ahead;
	// Bytes of ahead before this index are delivered already; the rest come before anything z
	// makes next.
	size_t aheadPos = 0;

	// The direction decides which zlib call frees z, so it has to be set before z is initialised.
	~CState()
	{
		if( direction == D_Read ) {
			inflateEnd( &z );
		} else {
			deflateEnd( &z );
		}
	}

	[[noreturn]] void ThrowBad() const { Twk::GenerateBadArchive( stream->GetFileName() ); }

	// Inflates into out until it is full or the zlib data end; the bytes made.
	size_t Inflate( z_stream& zs, bool& atEnd, uint8_t* out, size_t count, std::vector<uint8_t>& input )
	{
		size_t made = 0;
		while( made < count && !atEnd ) {
			// zlib counts output room in an unsigned int, so a larger request is filled in several
			// rounds.
			const size_t room = std::min<size_t>( count - made, UINT_MAX );
			zs.next_out = out + made;
			zs.avail_out = static_cast<uInt>( room );
			// Called before any input is there: without input inflate answers Z_BUF_ERROR, and
			// that is what triggers the next read. A full output stops the loop before the end
			// mark may have been seen, so atEnd can stay false until a later call has room.
			const int result = inflate( &zs, Z_NO_FLUSH );
			made += room - zs.avail_out;
			if( result == Z_STREAM_END ) {
				atEnd = true;
			} else if( result == Z_BUF_ERROR && zs.avail_in == 0 ) {
				// No progress without more input.
				const size_t read = stream->Read( input.data(), input.size() );
				if( read == 0 ) {
					// The stream ends before the zlib data do.
					ThrowBad();
				}
				zs.next_in = input.data();
				zs.avail_in = static_cast<uInt>( read );
			} else if( result != Z_OK ) {
				ThrowBad();
			}
		}
		return made;
	}

	// Inflates ahead from the start, to the end or past limit bytes.
	void InflateAhead( size_t limit )
	{
		// One byte above the limit tells a stream that just fits from a longer one. The store
		// starts at 64 KiB and doubles while it fills up, so short streams do not pay for the full
		// limit.
		ahead.resize( std::min<size_t>( limit + 1, 64 * 1024 ) );
		size_t held = 0;
		for( ;; ) {
			held += Inflate( z, ended, ahead.data() + held, ahead.size() - held, buffer );
			if( ended || held > limit ) {
				break;
			}
			ahead.resize( std::min( ahead.size() * 2, limit + 1 ) );
		}
		ahead.resize( held );
		aheadPos = 0;
		if( static_cast<int64_t>( held ) > maxLength ) {
			ThrowBad();
		}
	}

	// Puts the reader back at the first zlib byte. The known length is kept, since the data are
	// the same.
	void Restart()
	{
		ahead.clear();
		aheadPos = 0;
		stream->Seek( start, SeekBegin );
		if( inflateReset( &z ) != Z_OK ) {
			TWK_INTERNAL_ERROR( "inflateReset" );
		}
		// inflateReset leaves the input fields alone; what remains in the buffer belongs to the
		// old place and must go.
		z.avail_in = 0;
		position = 0;
		ended = false;
	}

	// The inflated length, by a second inflater over the same bytes.
	int64_t FindLength()
	{
		// The main inflater may be partway, with unused input in its buffer. The count uses an
		// input buffer of its own and returns the stream to this position, so the next refill of
		// the main one goes on where it left off.
		const int64_t resume = stream->GetPosition();
		z_stream counter{};
		if( inflateInit( &counter ) != Z_OK ) {
			Twk::GenerateMemoryException();
		}
		std::vector<uint8_t> input( buffer.size() );
		std::vector<uint8_t> scratch( 64 * 1024 );
		int64_t total = 0;
		bool atEnd = false;
		try {
			stream->Seek( start, SeekBegin );
			while( !atEnd ) {
				total += static_cast<int64_t>( Inflate( counter, atEnd, scratch.data(), scratch.size(), input ) );
				// Checked in each round, so a stream that inflates far beyond maxLength is given
				// up early.
				if( total > maxLength ) {
					ThrowBad();
				}
			}
			stream->Seek( resume, SeekBegin );
		} catch( ... ) {
			inflateEnd( &counter );
			throw;
		}
		inflateEnd( &counter );
		return total;
	}
};

CZlibFile::CZlibFile() = default;

// Only a writer has anything to finish; a reader just frees its state. Exceptions must not leave a
// destructor.
CZlibFile::~CZlibFile()
{
	if( state != nullptr && state->direction == D_Write ) {
		try {
			Close();
		} catch( const std::exception& e ) {
			Twk::Trace( "zlib stream not finished: %s", e.what() );
		}
	}
}

void CZlibFile::Open( Twk::CBaseFile& stream, int direction, int mode, size_t bufferSize, int64_t maxLength )
{
	TWK_ASSERT( state == nullptr );
	TWK_ASSERT( direction == D_Read || direction == D_Write );
	TWK_ASSERT( mode == ZlibMode );
	TWK_ASSERT( bufferSize > 0 && bufferSize <= UINT_MAX && maxLength >= 0 );
	// Built aside, so a failed Open leaves the file closed.
	auto newState = std::make_unique<CState>();
	newState->stream = &stream;
	newState->direction = direction;
	newState->buffer.resize( bufferSize );
	newState->maxLength = maxLength;
	const int result = direction == D_Read ? inflateInit( &newState->z ) : deflateInit( &newState->z, Z_DEFAULT_COMPRESSION );
	if( result != Z_OK ) {
		Twk::GenerateMemoryException();
	}
	if( direction == D_Read ) {
		newState->start = stream.GetPosition();
	}
	state = std::move( newState );
}

void CZlibFile::Close()
{
	if( state == nullptr ) {
		return;
	}
	// The state is taken out first. If a write fails below, the file is closed already and the
	// destructor does not try to finish it again.
	std::unique_ptr<CState> closing = std::move( state );
	if( closing->direction == D_Read ) {
		return;
	}
	z_stream& z = closing->z;
	z.next_in = nullptr;
	z.avail_in = 0;
	// Z_FINISH is repeated with an emptied buffer until zlib reports the end. With a 4096-byte
	// buffer, 10000 pending bytes leave as 4096, 4096 and 1808.
	for( ;; ) {
		z.next_out = closing->buffer.data();
		z.avail_out = static_cast<uInt>( closing->buffer.size() );
		const int result = deflate( &z, Z_FINISH );
		closing->stream->Write( closing->buffer.data(), closing->buffer.size() - z.avail_out );
		if( result == Z_STREAM_END ) {
			break;
		}
		if( result != Z_OK && result != Z_BUF_ERROR ) {
			TWK_INTERNAL_ERROR( "deflate" );
		}
	}
}

size_t CZlibFile::Read( void* buffer, size_t count )
{
	TWK_ASSERT( state != nullptr && state->direction == D_Read );
	CState& s = *state;
	auto* out = static_cast<uint8_t*>( buffer );
	// Bytes inflated ahead go first, and the inflater supplies the rest: with 100 left ahead, a
	// read of 300 copies 100 and inflates 200.
	size_t made = std::min( count, s.ahead.size() - s.aheadPos );
	if( made > 0 ) {
		std::memcpy( out, s.ahead.data() + s.aheadPos, made );
		s.aheadPos += made;
	}
	if( s.aheadPos == s.ahead.size() && !s.ahead.empty() ) {
		// Assigning a new vector gives the memory back, which clear would not do.
		s.ahead = std::vector<uint8_t>();
		s.aheadPos = 0;
	}
	made += s.Inflate( s.z, s.ended, out + made, count - made, s.buffer );
	s.position += static_cast<int64_t>( made );
	if( s.position > s.maxLength ) {
		s.ThrowBad();
	}
	return made;
}

void CZlibFile::Write( const void* buffer, size_t count )
{
	TWK_ASSERT( state != nullptr && state->direction == D_Write );
	CState& s = *state;
	const auto* in = static_cast<const uint8_t*>( buffer );
	while( count > 0 ) {
		const size_t part = std::min<size_t>( count, UINT_MAX );
		s.z.next_in = const_cast<uint8_t*>( in );
		s.z.avail_in = static_cast<uInt>( part );
		// Ends when zlib has taken all the input; output it still holds back comes out with later
		// writes or in Close.
		while( s.z.avail_in > 0 ) {
			s.z.next_out = s.buffer.data();
			s.z.avail_out = static_cast<uInt>( s.buffer.size() );
			if( deflate( &s.z, Z_NO_FLUSH ) == Z_STREAM_ERROR ) {
				TWK_INTERNAL_ERROR( "deflate" );
			}
			s.stream->Write( s.buffer.data(), s.buffer.size() - s.z.avail_out );
		}
		in += part;
		count -= part;
		s.position += static_cast<int64_t>( part );
	}
}

int64_t CZlibFile::Seek( int64_t offset, TSeekOrigin origin )
{
	TWK_ASSERT( state != nullptr );
	CState& s = *state;
	int64_t target = offset;
	if( origin == SeekCurrent ) {
		target = s.position + offset;
	} else if( origin == SeekEnd ) {
		target = GetLength() + offset;
	}
	if( s.direction == D_Write ) {
		// A writer cannot move. SeekEnd with offset 0 passes too, as its length is its position.
		TWK_ASSERT( target == s.position );
		return s.position;
	}
	if( target < 0 ) {
		Twk::GenerateFileException( EINVAL, GetFileName() );
	}
	// Inflating runs forward only, so going back means starting over from the first byte.
	if( target < s.position ) {
		s.Restart();
	}
	std::vector<uint8_t> scratch( 16 * 1024 );
	while( s.position < target && !s.ended ) {
		Read( scratch.data(), static_cast<size_t>( std::min<int64_t>( target - s.position, static_cast<int64_t>( scratch.size() ) ) ) );
	}
	return s.position;
}

int64_t CZlibFile::GetPosition() const
{
	TWK_ASSERT( state != nullptr );
	return state->position;
}

int64_t CZlibFile::GetLength() const
{
	TWK_ASSERT( state != nullptr );
	if( state->direction == D_Write ) {
		return state->position;
	}
	// The method is const, but the state behind the pointer may change: this fills ahead and
	// stores the length.
	CState& s = *state;
	// Inflating ahead is for a reader still at the start. Elsewhere the length comes from what is
	// known or from a second pass.
	if( s.length < 0 && s.position == 0 && s.ahead.empty() && !s.ended ) {
		// Streams of up to AheadLimit bytes are inflated once, ahead of the reads.
		s.InflateAhead( AheadLimit );
	}
	if( s.length < 0 ) {
		// Once the end was met, the length is what was delivered plus what waits in ahead: 0 +
		// 5000 for a fresh stream of 5000 bytes. Otherwise the bytes are counted separately.
		s.length = s.ended ? s.position + static_cast<int64_t>( s.ahead.size() - s.aheadPos ) : s.FindLength();
	}
	return s.length;
}

void CZlibFile::SetLength( int64_t )
{
	TWK_INTERNAL_ERROR( "a zlib stream has no settable length" );
}

Twk::CUnicodeString CZlibFile::GetFileName() const
{
	return state == nullptr ? Twk::CUnicodeString() : state->stream->GetFileName();
}

} // namespace Zlib
