/*
 * Gives image code one interface for bytes that come from a file, an archive or another stream,
 * and for bytes that go to a file or an archive. A read that answers less than was asked means the
 * data have ended, and the loops here stop on that. The file reader keeps its logical position
 * apart from the file's own, which stands at the end of the buffered chunk; the archive reader has
 * no position but the archive's. The read-ahead stream takes whole pieces from its source, so the
 * two must not be read in turns.
 */
#include "image/codec/ImageStreams.h"

#include "image/model/SeekFile.h"
#include "image/module/ImageFileFormat.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/File.h"

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

constexpr int SkipChunk = 0x10000;

void CheckBuffer( const void* buffer, int size )
{
	TWK_ASSERT( size >= 0 );
	TWK_ASSERT( buffer != nullptr || size == 0 );
}

} // namespace

CReadAheadStream::CReadAheadStream( CReadImageStream* source ) : source( source ), buffer( PieceSize )
{
	TWK_ASSERT( source != nullptr );
}

void CReadAheadStream::Reset()
{
	source->Reset();
	// Bytes buffered before the reset belong to the old position; equal start and end make the
	// next Read refill.
	start = end = 0;
}

int CReadAheadStream::Read( void* target, int size )
{
	auto* out = static_cast<uint8_t*>( target );
	int done = 0;
	while( done < size ) {
		if( start == end && !refill() ) {
			break;
		}
		const int count = std::min( size - done, end - start );
		std::memcpy( out + done, buffer.data() + start, static_cast<size_t>( count ) );
		start += count;
		done += count;
	}
	return done;
}

int CReadAheadStream::Skip( int size )
{
	return SkipByReading( *this, size );
}

bool CReadAheadStream::refill()
{
	start = 0;
	end = source->Read( buffer.data(), PieceSize );
	return end > 0;
}

int SkipByReading( CReadImageStream& stream, int size, int granule )
{
	TWK_ASSERT( size >= 0 && granule >= 1 );
	if( size == 0 ) {
		return 0;
	}
	// Rounded down to a multiple of granule, so that a full piece holds whole units: 65535 for a
	// granule of 3. A granule above SkipChunk would round to 0, so one granule is taken instead.
	const int piece = std::max( granule, SkipChunk / granule * granule );
	std::vector<uint8_t> scratch( static_cast<size_t>( std::min( size, piece ) ) );
	int skipped = 0;
	while( skipped < size ) {
		const int wanted = std::min( size - skipped, piece );
		const int got = stream.Read( scratch.data(), wanted );
		skipped += got;
		if( got < wanted ) {
			break;
		}
	}
	return skipped;
}

// CFileReadStream

CFileReadStream::CFileReadStream( IBaseFileOpener* opener )
{
	TWK_ASSERT( opener != nullptr );
	name = opener->GetFileName();
	file = opener->OpenBaseFile();
	TWK_ASSERT( file != nullptr );
	length = file->GetLength() - startOffset;
	TWK_ASSERT( startOffset >= 0 && length >= 0 );
	SeekFile( *file, startOffset, Twk::CBaseFile::SeekBegin );
}

void CFileReadStream::Reset()
{
	SeekFile( *file, startOffset, Twk::CBaseFile::SeekBegin );
	position = 0;
	chunkOffset = 0;
	chunkCount = 0;
	// Swapping with an empty vector gives the chunk's memory back, which clear would not promise.
	std::vector<uint8_t>().swap( chunk );
}

void CFileReadStream::Refill()
{
	chunk.resize( static_cast<size_t>( std::min( ChunkSize, length - position ) ) );
	chunkOffset = 0;
	chunkCount = file->Read( chunk.data(), chunk.size() );
	if( chunkCount == 0 && !chunk.empty() ) {
		// The file shrank since it was opened: its data end here.
		length = position;
	}
}

int CFileReadStream::Read( void* buffer, int size )
{
	CheckBuffer( buffer, size );
	auto* out = static_cast<uint8_t*>( buffer );
	int copied = 0;
	for( ;; ) {
		const int n = static_cast<int>( std::min<int64_t>( size - copied, length - position ) );
		if( n == 0 ) {
			break;
		}
		const size_t unread = chunkCount - chunkOffset;
		const size_t taken = std::min( unread, static_cast<size_t>( n ) );
		if( taken > 0 ) {
			std::memcpy( out + copied, chunk.data() + chunkOffset, taken );
		}
		chunkOffset += taken;
		position += static_cast<int64_t>( taken );
		copied += static_cast<int>( taken );
		// Refill either brings bytes or cuts length down to position, so the loop cannot spin on a
		// file that has run out.
		if( taken < static_cast<size_t>( n ) ) {
			Refill();
		}
	}
	return copied;
}

int CFileReadStream::Skip( int size )
{
	TWK_ASSERT( size >= 0 );
	const int n = static_cast<int>( std::min<int64_t>( size, length - position ) );
	position += n;
	const size_t unread = chunkCount - chunkOffset;
	if( static_cast<size_t>( n ) <= unread ) {
		chunkOffset += static_cast<size_t>( n );
	} else if( position == length ) {
		// Nothing is left to read: the file need not move to its end.
		chunkOffset = chunkCount = 0;
	} else {
		// The file already stands unread bytes beyond the old position, so only the difference is
		// sought: with 100 bytes unread, a skip of 1000 moves it by 900.
		SeekFile( *file, static_cast<int64_t>( static_cast<size_t>( n ) - unread ), Twk::CBaseFile::SeekCurrent );
		Refill();
	}
	return n;
}

// CFileWriteStream

CFileWriteStream::CFileWriteStream( Twk::CBaseFile* file ) : file( file )
{
	TWK_ASSERT( file != nullptr );
}

void CFileWriteStream::Write( const void* data, int size )
{
	CheckBuffer( data, size );
	file->Write( data, static_cast<size_t>( size ) );
}

// CArchiveReadStream

CArchiveReadStream::CArchiveReadStream( Twk::CArchive& archive, int64_t length ) :
	archive( archive ), endPosition( archive.GetPosition() + length )
{
	TWK_ASSERT( archive.IsLoading() && length > 0 );
}

int CArchiveReadStream::Available( int size ) const
{
	// Computed in 64 bits and held at 0 or above, since the archive may stand past endPosition if
	// something else has read from it.
	return static_cast<int>( std::max<int64_t>( 0, std::min<int64_t>( size, endPosition - archive.GetPosition() ) ) );
}

void CArchiveReadStream::Reset()
{
	TWK_INTERNAL_ERROR( "an archive stream cannot be reset" );
}

int CArchiveReadStream::Read( void* buffer, int size )
{
	CheckBuffer( buffer, size );
	const int n = Available( size );
	if( n >= 1 ) {
		archive.Read( buffer, static_cast<size_t>( n ) );
	}
	return n;
}

int CArchiveReadStream::Skip( int size )
{
	TWK_ASSERT( size >= 0 );
	return SkipByReading( *this, Available( size ) );
}

Twk::CUnicodeString CArchiveReadStream::GetName()
{
	return archive.Name();
}

// CArchiveWriteStream

CArchiveWriteStream::CArchiveWriteStream( Twk::CArchive& archive ) : archive( archive )
{
	TWK_ASSERT( archive.IsStoring() );
}

void CArchiveWriteStream::Write( const void* data, int size )
{
	CheckBuffer( data, size );
	archive.Write( data, static_cast<size_t>( size ) );
}

} // namespace Image
