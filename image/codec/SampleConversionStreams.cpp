// The sample-conversion streams.
#include "image/codec/SampleConversionStreams.h"

#include "image/color/CMYKColorMap.h"
#include "image/color/RGBColorMap.h"
#include "image/module/ErrorIds.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Image {

namespace {

// Converts image samples on their way through chained streams: packed samples of 1 to 7 bits to
// bytes, swapped colour components, CMYK and palette indices to RGB or gray. A read stream works
// out how much input the requested output bytes need, pulls that from its source and converts it
// into the caller's buffer; the one write stream converts a copy and pushes it to its target. The
// bit unpacker alone carries state between calls, namely its place in the row and the bytes
// already loaded. A source that ends early gives a smaller count in some streams and the
// invalid-file error, under the source's name, in others.
[[noreturn]] void RaiseInvalidFile( CReadImageStream& stream )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName() );
}

// The pixel count of a byte count of whole 3-byte pixels.
int RgbPixels( int size )
{
	TWK_ASSERT( size >= 0 && size % 3 == 0 );
	return size / 3;
}

// Works in place; applying it twice restores the pixels, so one routine serves both the read and
// the write direction.
void SwapFirstAndThird( uint8_t* pixels, int count )
{
	for( int p = 0; p < count; p++ ) {
		std::swap( pixels[3 * p], pixels[3 * p + 2] );
	}
}

} // namespace

// Each ink dims its complementary colour and black scales all three, with integer division
// truncating. With C 0, M 128, Y 255, K 55, white is 200, so blue is 0, green is 127 x 200 / 255 =
// 99 and red is 200. Yellow comes first because CRGBColor starts with blue.
CRGBColor CMYKToRGB( uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t black )
{
	const int white = 255 - black;
	return CRGBColor{ static_cast<uint8_t>( ( 255 - yellow ) * white / 255 ), static_cast<uint8_t>( ( 255 - magenta ) * white / 255 ),
		static_cast<uint8_t>( ( 255 - cyan ) * white / 255 ) };
}

// CUnpackBitStream

CUnpackBitStream::CUnpackBitStream( CReadImageStream* source, int bitsPerSample, int samplesPerRow, bool rowsStartOnByte,
	bool scaleToByte ) :
	source( source ),
	bits( bitsPerSample ),
	samplesPerRow( samplesPerRow ),
	rowsStartOnByte( rowsStartOnByte ),
	scale( scaleToByte ),
	shift( 8 - bitsPerSample )
{
	TWK_ASSERT( source != nullptr );
	TWK_ASSERT( bitsPerSample >= 1 && bitsPerSample <= 7 );
	TWK_ASSERT( samplesPerRow >= 0 );
	// Tested before the row buffer is sized from this number, so an excessive row length ends as a
	// file error and not as a huge allocation.
	if( samplesPerRow > MaxSamplesPerRow ) {
		RaiseInvalidFile( *source );
	}
	// Byte 0 for the carried bits, the row's bytes after it, one more for the
	// two-byte window of the last sample.
	row.assign( static_cast<size_t>( ( int64_t{ samplesPerRow } * bits + 7 ) / 8 + 2 ), 0 );
}

void CUnpackBitStream::Reset()
{
	source->Reset();
	// Byte 0 counts as loaded but holds nothing: with firstBit at 8 the first sample starts in
	// row[1], so old buffer contents need no clearing.
	sampleIndex = 0;
	firstBit = 8;
	loadedBytes = 1;
}

// Called at the top of each loop pass in Read and Skip, before any position is computed, because
// it moves the bit origin of the row.
void CUnpackBitStream::startRowIfComplete()
{
	if( sampleIndex < samplesPerRow ) {
		return;
	}
	const int64_t end = bitOf( samplesPerRow );
	sampleIndex = 0;
	// When rows are packed without padding, the last byte of a row also holds the start of the
	// next. Three 3-bit samples starting at bit 8 end at bit 17, so row[2] moves to row[0] and the
	// next row starts at bit 1. This must use the end computed with the old firstBit.
	if( !rowsStartOnByte && end % 8 != 0 ) {
		row[0] = row[static_cast<size_t>( end / 8 )];
		firstBit = static_cast<int>( end % 8 );
	} else {
		firstBit = 8;
	}
	loadedBytes = 1;
}

// Counts samples from sampleIndex on whose bits are all loaded. With 4-bit samples, firstBit 8 and
// loadedBytes 3, four samples are present; at sampleIndex 1 that leaves 3. The upper clamp keeps
// padding bits at the row's end from counting as samples.
int CUnpackBitStream::wholeSamplesLoaded() const
{
	return static_cast<int>( std::clamp<int64_t>( ( loadedBytes * 8 - firstBit ) / bits, sampleIndex, samplesPerRow ) - sampleIndex );
}

int CUnpackBitStream::Read( void* buffer, int size )
{
	TWK_ASSERT( buffer != nullptr || size == 0 );
	TWK_ASSERT( size >= 0 );
	uint8_t* const output = static_cast<uint8_t*>( buffer );
	const uint32_t mask = ( 1u << bits ) - 1;
	int delivered = 0;
	while( delivered < size ) {
		startRowIfComplete();
		int count = std::min( samplesPerRow - sampleIndex, size - delivered );
		// Reached for rows of zero samples, which would otherwise loop forever.
		if( count == 0 ) {
			break;
		}
		// Only bytes up to the last requested sample are fetched, so the source is never read past
		// what this call needs.
		const int64_t endByte = ( bitOf( int64_t{ sampleIndex } + count ) + 7 ) / 8;
		if( endByte > loadedBytes ) {
			const int wanted = static_cast<int>( endByte - loadedBytes );
			const int got = source->Read( row.data() + loadedBytes, wanted );
			TWK_ASSERT( got >= 0 && got <= wanted );
			loadedBytes += got;
			if( got < wanted ) {
				count = std::min( count, wholeSamplesLoaded() );
			}
		}
		for( int k = 0; k < count; k++ ) {
			const int64_t bit = bitOf( int64_t{ sampleIndex } + k );
			const size_t byte = static_cast<size_t>( bit / 8 );
			// A sample of at most 7 bits spans at most two bytes, so a 16-bit window always holds
			// it. A 3-bit sample at bit 6 of its byte is shifted down by 16 - 6 - 3 = 7; the mask
			// then drops the earlier samples' bits.
			const uint32_t window = static_cast<uint32_t>( row[byte] ) << 8 | row[byte + 1];
			const uint32_t value = window >> ( 16 - bit % 8 - bits ) & mask;
			// Scaling moves the sample to the top bits and leaves the low ones zero: a 4-bit 15
			// becomes 240.
			output[delivered + k] = static_cast<uint8_t>( scale ? value << shift : value );
		}
		sampleIndex += count;
		delivered += count;
		// The source came up short. Bytes already received stay in row with loadedBytes, so a
		// later call goes on from the same sample.
		if( count == 0 || loadedBytes < endByte ) {
			break;
		}
	}
	return delivered;
}

int CUnpackBitStream::Skip( int size )
{
	TWK_ASSERT( size >= 0 );
	int skipped = 0;
	while( skipped < size ) {
		startRowIfComplete();
		const int count = std::min( samplesPerRow - sampleIndex, size - skipped );
		if( count == 0 ) {
			break;
		}
		// Skipping five 4-bit samples from a fresh row gives target 8 + 20 = 28: two source bytes
		// are skipped, then row[3] is read because the sixth sample starts in its middle.
		const int64_t target = bitOf( int64_t{ sampleIndex } + count );
		// The bytes wholly before the new position pass by unread.
		if( target / 8 > loadedBytes ) {
			const int wanted = static_cast<int>( target / 8 - loadedBytes );
			const int got = source->Skip( wanted );
			TWK_ASSERT( got >= 0 && got <= wanted );
			loadedBytes += got;
			if( got < wanted ) {
				const int passed = wholeSamplesLoaded();
				sampleIndex += passed;
				return skipped + passed;
			}
		}
		// The byte the new position lies in is needed by the next sample.
		if( target % 8 != 0 && target / 8 >= loadedBytes ) {
			if( source->Read( row.data() + target / 8, 1 ) != 1 ) {
				RaiseInvalidFile( *source );
			}
			loadedBytes = target / 8 + 1;
		}
		sampleIndex += count;
		skipped += count;
	}
	return skipped;
}

// Swaps

CSwapColorComponentsReadStream::CSwapColorComponentsReadStream( CReadImageStream* source ) : source( source )
{
	TWK_ASSERT( source != nullptr );
}

int CSwapColorComponentsReadStream::Read( void* buffer, int size )
{
	RgbPixels( size );
	// Rounds down to whole pixels, so bytes of an incomplete last pixel are neither swapped nor
	// counted.
	const int pixels = source->Read( buffer, size ) / 3;
	SwapFirstAndThird( static_cast<uint8_t*>( buffer ), pixels );
	return 3 * pixels;
}

int CSwapColorComponentsReadStream::Skip( int size )
{
	RgbPixels( size );
	// Unlike Read, a short skip is an error here, so the result is always the full size.
	if( source->Skip( size ) < size ) {
		RaiseInvalidFile( *source );
	}
	return size;
}

CSwapColorComponentsWriteStream::CSwapColorComponentsWriteStream( CWriteImageStream* target ) : target( target ), pixels( 3000 )
{
	TWK_ASSERT( target != nullptr );
}

void CSwapColorComponentsWriteStream::Write( const void* data, int size )
{
	TWK_ASSERT( data != nullptr && size >= 1 );
	const int count = RgbPixels( size );
	if( pixels.size() < static_cast<size_t>( size ) ) {
		pixels.resize( static_cast<size_t>( size ) );
	}
	// The caller's data is const, so the swap is done on an own copy; the buffer grows to the
	// largest write and is kept.
	std::memcpy( pixels.data(), data, static_cast<size_t>( size ) );
	SwapFirstAndThird( pixels.data(), count );
	target->Write( pixels.data(), size );
}

// CMYK

CCMYKToRGBStream::CCMYKToRGBStream( CReadImageStream* source ) : source( source ), inks( 4000 )
{
	TWK_ASSERT( source != nullptr );
}

int CCMYKToRGBStream::Read( void* buffer, int size )
{
	const int pixels = RgbPixels( size );
	if( pixels == 0 ) {
		return 0;
	}
	// Four ink bytes are read for three output bytes, so the pixel limit keeps 4 * pixels within
	// int.
	TWK_ASSERT( buffer != nullptr && pixels <= std::numeric_limits<int>::max() / 4 );
	if( inks.size() < static_cast<size_t>( pixels ) * 4 ) {
		inks.resize( static_cast<size_t>( pixels ) * 4 );
	}
	if( source->Read( inks.data(), 4 * pixels ) < 4 * pixels ) {
		RaiseInvalidFile( *source );
	}
	CRGBColor* const output = static_cast<CRGBColor*>( buffer );
	for( int p = 0; p < pixels; p++ ) {
		const uint8_t* ink = inks.data() + 4 * p;
		output[p] = CMYKToRGB( ink[0], ink[1], ink[2], ink[3] );
	}
	return size;
}

int CCMYKToRGBStream::Skip( int size )
{
	const int pixels = RgbPixels( size );
	TWK_ASSERT( pixels <= std::numeric_limits<int>::max() / 4 );
	if( source->Skip( 4 * pixels ) < 4 * pixels ) {
		RaiseInvalidFile( *source );
	}
	return size;
}

// Palettes

CPaletteReadStream::CPaletteReadStream( CReadImageStream* source ) : source( source ), indices( 1000 )
{
	TWK_ASSERT( source != nullptr );
}

// Guards the clamping to the last entry: a map without entries would make that index -1.
int CPaletteReadStream::checkedSize( int size )
{
	if( size <= 0 ) {
		RaiseInvalidFile( *source );
	}
	return size;
}

int CPaletteReadStream::readIndices( int pixels )
{
	if( indices.size() < static_cast<size_t>( pixels ) ) {
		indices.resize( static_cast<size_t>( pixels ) );
	}
	return pixels == 0 ? 0 : source->Read( indices.data(), pixels );
}

CColorMapToRGB::CColorMapToRGB( CReadImageStream* source, IRGBColorMap* map ) : CPaletteReadStream( source ), map( map )
{
	TWK_ASSERT( map != nullptr );
	checkedSize( map->GetSize() );
}

int CColorMapToRGB::Read( void* buffer, int size )
{
	const int m = readIndices( RgbPixels( size ) );
	if( m == 0 ) {
		return 0;
	}
	// The size is asked again on each Read, so the clamp fits the map as it is now. In a map of 16
	// entries, index 200 takes entry 15.
	const int last = std::min( checkedSize( map->GetSize() ), 256 ) - 1;
	const CRGBColor* const entries = map->GetColors( 0 );
	CRGBColor* const output = static_cast<CRGBColor*>( buffer );
	for( int k = 0; k < m; k++ ) {
		output[k] = entries[std::min<int>( indices[k], last )];
	}
	return 3 * m;
}

int CColorMapToRGB::Skip( int size )
{
	return 3 * source->Skip( RgbPixels( size ) );
}

CCMYKColorMapToRGB::CCMYKColorMapToRGB( CReadImageStream* source, ICMYKColorMap* map ) : CPaletteReadStream( source ), map( map )
{
	TWK_ASSERT( map != nullptr );
	checkedSize( map->GetSize() );
}

int CCMYKColorMapToRGB::Read( void* buffer, int size )
{
	const int pixels = RgbPixels( size );
	const int m = readIndices( pixels );
	if( m == 0 ) {
		return 0;
	}
	// The entries an index byte reaches, converted once a call.
	const int entries = std::min( checkedSize( map->GetSize() ), 256 );
	CRGBColor table[256];
	// Filling all 256 slots, with the last entry repeated past the map's end, lets the pixel loop
	// index by any byte without a check.
	for( int i = 0; i < 256; i++ ) {
		const CCMYKColor& ink = map->GetColor( std::min( i, entries - 1 ) );
		table[i] = CMYKToRGB( ink.Cyan, ink.Magenta, ink.Yellow, ink.Black );
	}
	CRGBColor* const output = static_cast<CRGBColor*>( buffer );
	for( int k = 0; k < m; k++ ) {
		output[k] = table[indices[k]];
	}
	return 3 * m;
}

int CCMYKColorMapToRGB::Skip( int size )
{
	return 3 * source->Skip( RgbPixels( size ) );
}

// The table is built once here and the map is not consulted again by Read. Red alone is enough
// because the map is gray; subtracting from 255 gives output where 0 is white.
CColorMapToGray::CColorMapToGray( CReadImageStream* source, IRGBColorMap* map ) : CPaletteReadStream( source )
{
	TWK_ASSERT( map != nullptr && map->IsGray() );
	const int entries = std::min( checkedSize( map->GetSize() ), 256 );
	const CRGBColor* const colors = map->GetColors( 0 );
	for( int i = 0; i < 256; i++ ) {
		table[i] = static_cast<uint8_t>( 255 - colors[std::min( i, entries - 1 )].Red );
	}
}

int CColorMapToGray::Read( void* buffer, int size )
{
	TWK_ASSERT( size >= 0 && ( buffer != nullptr || size == 0 ) );
	uint8_t* const bytes = static_cast<uint8_t*>( buffer );
	// Index and gray level are one byte each, so the indices are read straight into the caller's
	// buffer and replaced there.
	const int n = size == 0 ? 0 : source->Read( bytes, size );
	for( int k = 0; k < n; k++ ) {
		bytes[k] = table[bytes[k]];
	}
	return n;
}

} // namespace Image
