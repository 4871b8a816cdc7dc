/*
 * Turns rows of 8-bit samples into differences on the way to a target stream and sums them back
 * after reading from a source stream. Both directions cut a call's data into pieces that end at a
 * row end, treat a piece's first pixel apart and leave the rest to a loop within the piece. The
 * pixel kept in previous and the place in the row carry over between calls, so a row may be split
 * at any pixel.
 */
#include "image/codec/DiffPredictor.h"

#include "image/module/ErrorIds.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>

namespace Image {

namespace {

// out[j] = in[j] - in[j - c] for j from c on, within one row piece of
// pixels; the first pixel is done by the caller.
template<int Channels>
void Difference( const uint8_t* in, uint8_t* out, int pixels, int channels )
{
	const int c = Channels > 0 ? Channels : channels;
	const int bytes = pixels * c;
	for( int j = c; j < bytes; j++ ) {
		// The cast wraps modulo 256: 5 after 10 gives 251, and the reader gets 10 + 251 = 261,
		// which wraps back to 5.
		out[j] = static_cast<uint8_t>( in[j] - in[j - c] );
	}
}

// out[j] += out[j - c] in increasing j from c on.
template<int Channels>
void Accumulate( uint8_t* out, int pixels, int channels )
{
	const int c = Channels > 0 ? Channels : channels;
	const int bytes = pixels * c;
	if constexpr( Channels == 1 ) {
		// The piece must hold at least one pixel, since out[0] is read before the loop.
		uint8_t last = out[0];
		for( int j = 1; j < bytes; j++ ) {
			last = static_cast<uint8_t>( last + out[j] );
			out[j] = last;
		}
	} else if constexpr( Channels == 3 ) {
		uint8_t b = out[0], g = out[1], r = out[2];
		for( int j = 3; j < bytes; j += 3 ) {
			b = static_cast<uint8_t>( b + out[j] );
			g = static_cast<uint8_t>( g + out[j + 1] );
			r = static_cast<uint8_t>( r + out[j + 2] );
			out[j] = b;
			out[j + 1] = g;
			out[j + 2] = r;
		}
	} else {
		for( int j = c; j < bytes; j++ ) {
			// out[j - c] is already a restored sample here, which is why j has to increase.
			out[j] = static_cast<uint8_t>( out[j] + out[j - c] );
		}
	}
}

void DifferenceRun( const uint8_t* in, uint8_t* out, int pixels, int channels )
{
	switch( channels ) {
		case 1:
			Difference<1>( in, out, pixels, channels );
			break;
		case 3:
			Difference<3>( in, out, pixels, channels );
			break;
		default:
			Difference<0>( in, out, pixels, channels );
	}
}

void AccumulateRun( uint8_t* out, int pixels, int channels )
{
	switch( channels ) {
		case 1:
			Accumulate<1>( out, pixels, channels );
			break;
		case 3:
			Accumulate<3>( out, pixels, channels );
			break;
		default:
			Accumulate<0>( out, pixels, channels );
	}
}

} // namespace

// CDiffPredictorWriteStream

CDiffPredictorWriteStream::CDiffPredictorWriteStream( CWriteImageStream* target, int rowLength, int channels ) :
	target( target ), channels( channels ), rowLength( rowLength )
{
	TWK_ASSERT( target != nullptr && rowLength >= 1 && channels >= 1 );
	previous.assign( static_cast<size_t>( channels ), 0 );
}

void CDiffPredictorWriteStream::Write( const void* data, int size )
{
	TWK_ASSERT( data != nullptr && size >= 1 && size % channels == 0 );
	// The caller's data are const, so the differences go to a buffer of this object; the heap one
	// is kept between calls and only grows.
	uint8_t* out = inlineBuffer;
	if( size > InlineSize ) {
		if( heapBuffer.size() < static_cast<size_t>( size ) ) {
			heapBuffer.resize( static_cast<size_t>( size ) );
		}
		out = heapBuffer.data();
	}
	const auto* in = static_cast<const uint8_t*>( data );
	int pixelsLeft = size / channels;
	uint8_t* const outStart = out;
	while( pixelsLeft > 0 ) {
		// With rows of 5 pixels, position 3 and 4 pixels left, the pieces are 2 and 2, and the
		// position ends at 2.
		const int k = std::min( pixelsLeft, rowLength - positionInRow );
		for( int c = 0; c < channels; c++ ) {
			out[c] = positionInRow == 0 ? in[c] : static_cast<uint8_t>( in[c] - previous[c] );
		}
		DifferenceRun( in, out, k, channels );
		const size_t pieceBytes = static_cast<size_t>( k ) * static_cast<size_t>( channels );
		// The samples kept are the original ones from in, not the differences, as the next piece
		// subtracts them.
		std::memcpy( previous.data(), in + pieceBytes - static_cast<size_t>( channels ), static_cast<size_t>( channels ) );
		positionInRow += k;
		if( positionInRow == rowLength ) {
			positionInRow = 0;
		}
		in += pieceBytes;
		out += pieceBytes;
		pixelsLeft -= k;
	}
	target->Write( outStart, size );
}

// CDiffPredictor

CDiffPredictor::CDiffPredictor( CReadImageStream* source, int rowLength, int channels ) :
	source( source ), rowLength( rowLength ), channels( channels ), remainingInRow( rowLength )
{
	TWK_ASSERT( source != nullptr && rowLength >= 1 && channels >= 1 );
	previous.assign( static_cast<size_t>( channels ), 0 );
}

void CDiffPredictor::Reset()
{
	source->Reset();
	// A full remainingInRow marks a row start, where previous is not used, so its old content can
	// stay.
	remainingInRow = rowLength;
}

int CDiffPredictor::Read( void* buffer, int size )
{
	TWK_ASSERT( size >= 0 && size % channels == 0 && ( buffer != nullptr || size == 0 ) );
	if( size == 0 ) {
		return 0;
	}
	auto* out = static_cast<uint8_t*>( buffer );
	int got = 0;
	// The source may deliver less than asked, so the whole request is gathered before anything is
	// summed in place.
	while( got < size ) {
		const int count = source->Read( out + got, size - got );
		if( count <= 0 ) {
			Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, source->GetName() );
		}
		got += count;
	}
	int pixelsLeft = size / channels;
	while( pixelsLeft > 0 ) {
		const int k = std::min( pixelsLeft, remainingInRow );
		// Inside a row the left neighbour of the first pixel was restored by an earlier call.
		if( remainingInRow != rowLength ) {
			for( int c = 0; c < channels; c++ ) {
				out[c] = static_cast<uint8_t>( out[c] + previous[c] );
			}
		}
		AccumulateRun( out, k, channels );
		const size_t pieceBytes = static_cast<size_t>( k ) * static_cast<size_t>( channels );
		remainingInRow -= k;
		if( remainingInRow == 0 ) {
			remainingInRow = rowLength;
		} else {
			std::memcpy( previous.data(), out + pieceBytes - static_cast<size_t>( channels ), static_cast<size_t>( channels ) );
		}
		out += pieceBytes;
		pixelsLeft -= k;
	}
	return size;
}

int CDiffPredictor::Skip( int size )
{
	TWK_ASSERT( size >= 0 && size % channels == 0 );
	// Skipped differences still count towards the later samples of their row, so the skip goes
	// through this object and not straight to the source.
	return SkipByReading( *this, size, channels );
}

} // namespace Image
