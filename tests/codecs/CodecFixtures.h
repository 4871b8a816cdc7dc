// Shared by the codec tests: black-white test pages as stroke lines and as
// packed bits, and TIFF files in memory written and read through libtiff.
#pragma once

#include "image/model/RleLine.h"
#include "image/module/RleStroke.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace CodecFixtures {

// One line of strokes (terminator included) a row.
using CStrokePage = std::vector<std::vector<Image::CRleStroke>>;

// The values index the names in PageKindName, so a new kind needs its name at the same place
// there.
enum TPageKind { PK_Random, PK_TextLike, PK_White, PK_Black, PK_Alternating };

inline const char* PageKindName( TPageKind kind )
{
	static const char* const names[] = { "random", "text-like", "white", "black", "alternating" };
	return names[kind];
}

// Pixels one byte each (1 black), height rows of the width.
inline std::vector<std::vector<uint8_t>> MakePixels( TPageKind kind, int width, int height, unsigned seed )
{
	// Equal arguments give equal pixels, since everything random comes from this one generator and
	// plain remainders. Tests rely on it and build the same page twice instead of keeping it.
	// Adding, removing or reordering a draw changes all the pixels that follow.
	std::mt19937 random( seed );
	std::vector<std::vector<uint8_t>> rows( height, std::vector<uint8_t>( width, 0 ) );
	switch( kind ) {
		case PK_Random:
			// Runs of random lengths, short and long, some lines copied from the one above.
			for( int y = 0; y < height; y++ ) {
				// About a third of the lines repeat the line above with small changes, which gives
				// the two-dimensional schemes edges close to those of their reference line.
				if( y > 0 && random() % 3 == 0 ) {
					rows[y] = rows[y - 1];
					// The three draws may hit the same pixel twice and restore it, but an odd
					// number of flips always leaves one or three pixels changed.
					for( int k = 0; k < 3; k++ ) {
						const int x = static_cast<int>( random() % width );
						rows[y][x] ^= 1;
					}
					continue;
				}
				uint8_t color = random() % 2;
				for( int x = 0; x < width; ) {
					// One run in four is 1 to 3000 pixels long, the others 1 to 12, so a wide line
					// mixes short codes with long runs that need make-up codes.
					const int run = random() % 4 == 0 ? 1 + static_cast<int>( random() % 3000 ) : 1 + static_cast<int>( random() % 12 );
					// The end is clipped to the width: at x = 490 in a line of 500, a run of 3000
					// fills only the last 10 pixels. The loop then ends because x has passed the
					// width.
					std::fill( rows[y].begin() + x, rows[y].begin() + std::min( width, x + run ), color );
					x += run;
					color ^= 1;
				}
			}
			break;
		case PK_TextLike:
			// Text lines start 20 to 29 rows apart and glyphs are 5 to 14 rows tall, so at least 6
			// white rows lie between two text lines.
			for( int top = static_cast<int>( random() % 7 ); top < height; top += 20 + static_cast<int>( random() % 10 ) ) {
				for( int x = static_cast<int>( random() % 9 ); x < width; ) {
					const int glyph = 3 + static_cast<int>( random() % 9 );
					const int tall = 5 + static_cast<int>( random() % 10 );
					for( int y = top; y < std::min( height, top + tall ); y++ ) {
						for( int gx = x; gx < std::min( width, x + glyph ); gx++ ) {
							// A glyph has a solid top and solid sides, and about one in five of
							// its inner pixels is black. The random draw comes last and is made
							// only for inner pixels, so reordering the conditions would change the
							// page.
							if( gx == x || gx == x + glyph - 1 || y == top || random() % 5 == 0 ) {
								rows[y][gx] = 1;
							}
						}
					}
					x += glyph + 1 + static_cast<int>( random() % 6 );
				}
			}
			break;
		case PK_White:
			// The rows were created as zeros, which is white already.
			break;
		case PK_Black:
			for( auto& row : rows ) {
				std::fill( row.begin(), row.end(), 1 );
			}
			break;
		case PK_Alternating:
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					// Adding y shifts the pattern by one each row: row 0 begins white, row 1
					// begins black. Every pixel differs from its left neighbour and from the one
					// above.
					rows[y][x] = static_cast<uint8_t>( ( x + y ) & 1 );
				}
			}
			break;
	}
	return rows;
}

// Strokes are half-open and cover the black runs: the row 0 1 1 0 1 gives 1 to 3, 4 to 5 and the
// terminator. A white row gives the terminator alone. Positions are stored as int16_t, so the
// width must fit that type.
inline std::vector<Image::CRleStroke> PixelsToStrokes( const std::vector<uint8_t>& row )
{
	std::vector<Image::CRleStroke> line;
	const int width = static_cast<int>( row.size() );
	for( int x = 0; x < width; ) {
		if( row[x] == 0 ) {
			x++;
			continue;
		}
		const int start = x;
		while( x < width && row[x] != 0 ) {
			x++;
		}
		line.push_back( Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) } );
	}
	line.push_back( Image::RleTerminator );
	return line;
}

inline CStrokePage PixelsToPage( const std::vector<std::vector<uint8_t>>& rows )
{
	CStrokePage page;
	for( const auto& row : rows ) {
		page.push_back( PixelsToStrokes( row ) );
	}
	return page;
}

// Packed rows, 1 bits black, most significant bit first.
inline std::vector<uint8_t> PackRow( const std::vector<uint8_t>& row )
{
	// Rounded up to whole bytes: 10 pixels take 2 bytes, and the 6 unused bits stay zero. Pixel 9
	// is the bit 0x40 of byte 1.
	std::vector<uint8_t> bits( ( row.size() + 7 ) / 8, 0 );
	for( size_t x = 0; x < row.size(); x++ ) {
		if( row[x] != 0 ) {
			bits[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
		}
	}
	return bits;
}

// A TIFF file in memory for libtiff's client I/O.
class CMemoryTiff {
public:
	CMemoryTiff() = default;
	explicit CMemoryTiff( std::vector<uint8_t> bytes ) : bytes( std::move( bytes ) ) {}
	// libtiff keeps the address of this object as its client handle, so the object is not copied
	// and must outlive the TIFF it opened.
	CMemoryTiff( const CMemoryTiff& ) = delete;
	CMemoryTiff& operator=( const CMemoryTiff& ) = delete;

	TIFF* Open( const char* mode )
	{
		// Each opening starts at the first byte, wherever an earlier one left the position. The
		// bytes already held are not cleared, also not for writing.
		position = 0;
		return TIFFClientOpen( "memory.tif", mode, this, &ReadProc, &WriteProc, &SeekProc, &CloseProc, &SizeProc, &MapProc,
			&UnmapProc );
	}
	// After writing, the file is complete only once TIFFClose has run, because closing writes out
	// the directory.
	const std::vector<uint8_t>& Bytes() const { return bytes; }

private:
	std::vector<uint8_t> bytes;
	uint64_t position = 0;

	static CMemoryTiff* Self( thandle_t handle ) { return static_cast<CMemoryTiff*>( handle ); }
	static tmsize_t ReadProc( thandle_t handle, void* buffer, tmsize_t size )
	{
		CMemoryTiff* self = Self( handle );
		// The position may lie past the end after a seek. The test keeps the unsigned difference
		// from wrapping to a huge count, and such a read gives 0 bytes.
		const uint64_t available = self->position < self->bytes.size() ? self->bytes.size() - self->position : 0;
		const size_t count = static_cast<size_t>( std::min<uint64_t>( available, static_cast<uint64_t>( size ) ) );
		std::memcpy( buffer, self->bytes.data() + self->position, count );
		self->position += count;
		return static_cast<tmsize_t>( count );
	}
	static tmsize_t WriteProc( thandle_t handle, void* buffer, tmsize_t size )
	{
		CMemoryTiff* self = Self( handle );
		const size_t end = static_cast<size_t>( self->position ) + static_cast<size_t>( size );
		// The file grows only when the write passes its end. Writing over earlier bytes, as
		// libtiff does with header offsets, keeps the size, and a gap left by a seek is filled
		// with zeros.
		if( end > self->bytes.size() ) {
			self->bytes.resize( end );
		}
		std::memcpy( self->bytes.data() + self->position, buffer, static_cast<size_t>( size ) );
		self->position = end;
		return size;
	}
	static toff_t SeekProc( thandle_t handle, toff_t offset, int whence )
	{
		CMemoryTiff* self = Self( handle );
		if( whence == SEEK_CUR ) {
			// The offset is unsigned; a negative step arrives as a huge value, and the wrapping
			// addition still gives the right position.
			offset += self->position;
		} else if( whence == SEEK_END ) {
			offset += self->bytes.size();
		}
		self->position = offset;
		return offset;
	}
	// Closing frees nothing: the bytes belong to the object and are read through Bytes afterwards.
	static int CloseProc( thandle_t ) { return 0; }
	static toff_t SizeProc( thandle_t handle ) { return Self( handle )->bytes.size(); }
	// Zero says that the file cannot be mapped, so libtiff goes through ReadProc.
	static int MapProc( thandle_t, void**, toff_t* ) { return 0; }
	static void UnmapProc( thandle_t, void*, toff_t ) {}
};

// The CCITT schemes of TIFF: compression tag and T4Options.
struct CTiffCcitt {
	uint16_t Compression;
	uint32_t T4Options;
};

inline void SetBilevelTags( TIFF* tif, int width, int height, const CTiffCcitt& ccitt )
{
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( width ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( height ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 1 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 1 );
	// With this photometric a 1 bit is black, which matches PackRow, so rows pass to and from
	// libtiff without inversion.
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE );
	// A strip as tall as the page puts everything into strip 0, the only one the helpers read or
	// write.
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>( height ) );
	TIFFSetField( tif, TIFFTAG_COMPRESSION, ccitt.Compression );
	// The options belong to the Group 3 codec, and libtiff knows their tag only once that
	// compression is set, so the order of the two calls matters.
	if( ccitt.Compression == COMPRESSION_CCITTFAX3 ) {
		TIFFSetField( tif, TIFFTAG_GROUP3OPTIONS, ccitt.T4Options );
	}
}

// libtiff's coding of the page into one strip: the strip's raw bytes.
inline std::vector<uint8_t> TiffEncodeStrip( const std::vector<std::vector<uint8_t>>& rows, int width, const CTiffCcitt& ccitt )
{
	CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	SetBilevelTags( tif, width, static_cast<int>( rows.size() ), ccitt );
	for( size_t y = 0; y < rows.size(); y++ ) {
		std::vector<uint8_t> packed = PackRow( rows[y] );
		TIFFWriteScanline( tif, packed.data(), static_cast<uint32_t>( y ), 0 );
	}
	TIFFClose( tif );
	// The raw strip is read from the finished file through a second handle, after closing has
	// flushed the coder and written the directory.
	CMemoryTiff reopened( file.Bytes() );
	tif = reopened.Open( "r" );
	std::vector<uint8_t> strip( static_cast<size_t>( TIFFRawStripSize( tif, 0 ) ) );
	TIFFReadRawStrip( tif, 0, strip.data(), static_cast<tmsize_t>( strip.size() ) );
	TIFFClose( tif );
	return strip;
}

// libtiff's decoding of one strip of coded bytes: packed rows, 1 bits black.
inline std::vector<std::vector<uint8_t>> TiffDecodeStrip( const std::vector<uint8_t>& strip, int width, int height,
	const CTiffCcitt& ccitt )
{
	CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	SetBilevelTags( tif, width, height, ccitt );
	TIFFWriteRawStrip( tif, 0, const_cast<uint8_t*>( strip.data() ), static_cast<tmsize_t>( strip.size() ) );
	TIFFClose( tif );
	CMemoryTiff reopened( file.Bytes() );
	tif = reopened.Open( "r" );
	std::vector<std::vector<uint8_t>> rows( height, std::vector<uint8_t>( ( width + 7 ) / 8 ) );
	for( int y = 0; y < height; y++ ) {
		if( TIFFReadScanline( tif, rows[y].data(), static_cast<uint32_t>( y ), 0 ) != 1 ) {
			// Only the rows before the first failure are returned. There is no other sign of an
			// error, so callers must compare the number of rows with the height.
			rows.resize( y );
			break;
		}
	}
	TIFFClose( tif );
	return rows;
}

// A TIFF file of 8-bit rows of the channels in one strip, coded by libtiff.
inline std::vector<uint8_t> TiffWriteSamples( const std::vector<std::vector<uint8_t>>& rows, int width, int channels, uint16_t compression,
	bool predictor )
{
	CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( width ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( rows.size() ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 8 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, channels );
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK );
	TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG );
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>( rows.size() ) );
	TIFFSetField( tif, TIFFTAG_COMPRESSION, compression );
	// As with the fax options, the predictor tag is known to libtiff only after a compression that
	// supports it has been set.
	if( predictor ) {
		TIFFSetField( tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL );
	}
	for( size_t y = 0; y < rows.size(); y++ ) {
		// libtiff takes a buffer that is not const, and the predictor replaces samples by
		// differences in place; the copy keeps the caller's rows as they were.
		std::vector<uint8_t> row = rows[y];
		TIFFWriteScanline( tif, row.data(), static_cast<uint32_t>( y ), 0 );
	}
	TIFFClose( tif );
	return file.Bytes();
}

// The raw bytes of strip 0 of a TIFF file.
inline std::vector<uint8_t> TiffRawStrip( const std::vector<uint8_t>& fileBytes )
{
	CMemoryTiff file( fileBytes );
	TIFF* tif = file.Open( "r" );
	std::vector<uint8_t> strip( static_cast<size_t>( TIFFRawStripSize( tif, 0 ) ) );
	TIFFReadRawStrip( tif, 0, strip.data(), static_cast<tmsize_t>( strip.size() ) );
	TIFFClose( tif );
	return strip;
}

} // namespace CodecFixtures
