// The BMP format module: header parsing, the pixel decoders, the encoder and
// the format class.
#include "siblings/formats/BmpImageFileFormat.h"

#include "framework/Factory.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ImageFormats {

namespace {

// Turns bitmaps into rows for a page sink and rows from a page source into bitmaps. For reading,
// CBmpDecoder::ReadHeader must run before Decode, since it fills the header fields, palette, masks
// and absolute pixel offset that the later steps share. Decode then picks bits, gray or colour
// output from the palette, announces the layout to the sink and sends rows through the Emit
// methods. When the bitmap wraps a JPEG or PNG file, Decode copies out its bytes and returns
// false, and PutEmbedded hands them to that format's module. Writing goes through EncodeBmpFile,
// and BmpCodec ties the reading and writing functions to the format class.
constexpr uint32_t BiRgb = 0;
constexpr uint32_t BiRle8 = 1;
constexpr uint32_t BiRle4 = 2;
constexpr uint32_t BiBitfields = 3;
constexpr uint32_t BiJpeg = 4;
constexpr uint32_t BiPng = 5;
constexpr uint32_t BiAlphaBitfields = 6;

constexpr int FileHeaderSize = 14;
constexpr int CoreHeaderSize = 12;
constexpr int InfoHeaderSize = 40;
// Bounds the buffer ReadHeader fills. It must stay at least as large as the largest size
// IsHeaderSize accepts.
constexpr int MaxHeaderSize = 124;

// A size accepted by IsHeaderSize but not here, other than 12, is treated by ReadHeader as an OS/2
// header, which rules out bit fields and embedded files.
bool IsWindowsHeaderSize( uint32_t size )
{
	return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Also the guard for ReadHeader's fixed buffer: a size refused here is never used as a read count.
// The range 16 to 64 takes in shortened OS/2 headers, whose missing fields then read as zero.
bool IsHeaderSize( uint32_t size )
{
	return size == CoreHeaderSize || IsWindowsHeaderSize( size ) || ( size >= 16 && size <= 64 );
}

// Members stand in the byte order of the file's table, so three bytes of an entry initialise it
// directly. The default entry is black, which colour output relies on for indices past the table.
struct CPaletteEntry {
	uint8_t Blue = 0;
	uint8_t Green = 0;
	uint8_t Red = 0;
};

// What the headers say, with every offset absolute in the file.
struct CBmpHeader {
	int Width = 0;
	int Height = 0;
	bool TopDown = false;
	int BitCount = 0;
	uint32_t Compression = BiRgb;
	uint32_t ImageSize = 0;
	int XResolution = 0;
	int YResolution = 0;
	// Red, green, blue, alpha. A zero mask means the channel is absent; for alpha that means
	// opaque pixels.
	uint32_t Masks[4] = {};
	std::vector<CPaletteEntry> Palette;
	int64_t PixelOffset = 0;
};

// Channel of a bit-field pixel: value = (pixel & mask) >> shift, scaled from
// 0..maximum to 0..255.
struct CChannel {
	uint32_t Mask = 0;
	int Shift = 0;
	uint32_t Maximum = 0;

	explicit CChannel( uint32_t mask ) : Mask( mask )
	{
		if( mask != 0 ) {
			// The lowest set bit gives the shift: 0x03E0 has its lowest bit at 5, so Shift is 5
			// and Maximum is 0x3E0 >> 5 = 31.
			Shift = std::countr_zero( mask );
			Maximum = mask >> Shift;
		}
	}
	uint8_t Value( uint32_t pixel ) const
	{
		if( Maximum == 0 ) {
			return 0;
		}
		// 64 bits, because a mask may cover all 32 bits and the product with 255 would overflow.
		// Adding half of Maximum rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The
		// masked value cannot exceed Maximum, so the result stays within 255.
		const uint64_t value = ( pixel & Mask ) >> Shift;
		return static_cast<uint8_t>( ( value * 255 + Maximum / 2 ) / Maximum );
	}
};

class CBmpDecoder {
public:
	// The sink may be null for a decoder that only reads the headers.
	CBmpDecoder( Twk::CBaseFile& file, CPageSink* sink ) : file( file ), sink( sink ), name( file.GetFileName() ) {}

	// Reads the headers from the file's position; hasFileHeader false for a
	// packed bitmap.
	void ReadHeader( bool hasFileHeader );
	CBmpHeader& Header() { return header; }
	bool Decode( CBmpEmbeddedImage& embedded );

private:
	// Chosen once per page by ChooseOutput. O_Bits needs one-bit pixels, so run-length pages,
	// which have 4 or 8 bits, never get it.
	enum TOutput { O_Bits, O_Gray, O_Rgb };

	Twk::CBaseFile& file;
	CPageSink* sink;
	const Twk::CUnicodeString name;
	CBmpHeader header;
	TOutput output = O_Rgb;
	// Per palette index: ink for gray pages, black for black-white pages.
	uint8_t inkOfIndex[256] = {};
	// Scratch rows sized in Decode before any row is emitted: one index per pixel here, and three
	// bytes per pixel in converted, enough for each kind of output.
	std::vector<uint8_t> indices;
	std::vector<uint8_t> converted;

	[[noreturn]] void Invalid() const { RaiseInvalidFile( name ); }
	void ReadExactly( void* buffer, size_t count );
	void ChooseOutput();
	void EmitIndexRow( int y, const uint8_t* rowIndices );
	void EmitPackedRow( int y, const uint8_t* data );
	void EmitBitfieldRow( int y, const uint8_t* data );
	void DecodeUncompressed();
	void DecodeRunLength();
	// Maps the order of rows in the file to page rows. In a bottom-up bitmap of height 10, file
	// row 0 is page row 9.
	int RowOf( int fileRow ) const { return header.TopDown ? fileRow : header.Height - 1 - fileRow; }
};

void CBmpDecoder::ReadExactly( void* buffer, size_t count )
{
	if( ReadAvailable( file, buffer, count ) != count ) {
		Invalid();
	}
}

// Reads strictly forward: file header, info header, masks, then colour table. Each part is checked
// before its values size the next read, and a failed check raises the invalid file error. On
// return every field of header that Decode needs is set, but the file position is not at the
// pixels, so the decoding methods seek to PixelOffset themselves.
void CBmpDecoder::ReadHeader( bool hasFileHeader )
{
	// The pixel offset in the file header counts from here, not from the start of the file, so a
	// bitmap may begin at a later position.
	const int64_t base = file.GetPosition();
	const int64_t length = file.GetLength();
	uint32_t pixelOffset = 0;
	if( hasFileHeader ) {
		uint8_t fileHeader[FileHeaderSize];
		ReadExactly( fileHeader, sizeof( fileHeader ) );
		if( fileHeader[0] != 'B' || fileHeader[1] != 'M' ) {
			Invalid();
		}
		pixelOffset = Le32( fileHeader + 10 );
	}
	// Zeroed so that fields beyond a short header read as 0: a 16-byte header gets compression 0,
	// no resolution and no stated colour count.
	uint8_t info[MaxHeaderSize] = {};
	ReadExactly( info, 4 );
	const uint32_t headerSize = Le32( info );
	if( !IsHeaderSize( headerSize ) ) {
		Invalid();
	}
	ReadExactly( info + 4, headerSize - 4 );
	const bool core = headerSize == CoreHeaderSize;
	const bool os2 = !core && !IsWindowsHeaderSize( headerSize );
	int64_t width = 0;
	int64_t height = 0;
	if( core ) {
		// The 12-byte header holds unsigned 16-bit sides, so such a bitmap is never top-down, and
		// it keeps the default compression and zero resolutions.
		width = Le16( info + 4 );
		height = Le16( info + 6 );
		header.BitCount = Le16( info + 10 );
	} else {
		// The sides are signed 32-bit values held in 64 bits, so that negating the lowest possible
		// height below cannot overflow.
		width = static_cast<int32_t>( Le32( info + 4 ) );
		height = static_cast<int32_t>( Le32( info + 8 ) );
		header.BitCount = Le16( info + 14 );
		header.Compression = Le32( info + 16 );
		header.ImageSize = Le32( info + 20 );
		header.XResolution = DpiFromPixelsPerMetre( static_cast<int32_t>( Le32( info + 24 ) ) );
		header.YResolution = DpiFromPixelsPerMetre( static_cast<int32_t>( Le32( info + 28 ) ) );
	}
	header.TopDown = height < 0;
	height = height < 0 ? -height : height;
	if( width < 1 || width > MaxPageSide || height < 1 || height > MaxPageSide ) {
		Invalid();
	}
	header.Width = static_cast<int>( width );
	header.Height = static_cast<int>( height );
	const uint32_t colorsUsed = core ? 0 : Le32( info + 32 );

	// Compression 3 and 4 of OS/2 bitmaps (Huffman, RLE24) are not read.
	const int bits = header.BitCount;
	int maskBytes = 0;
	switch( header.Compression ) {
		case BiRgb:
			if( bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 ) {
				Invalid();
			}
			break;
		case BiRle8:
		case BiRle4:
			if( bits != ( header.Compression == BiRle8 ? 8 : 4 ) || header.TopDown ) {
				Invalid();
			}
			break;
		case BiBitfields:
		case BiAlphaBitfields:
			if( os2 || ( bits != 16 && bits != 32 ) ) {
				Invalid();
			}
			// Only the 40-byte header has its masks after it. Longer Windows headers hold them
			// inside, at the same offset 40, so reading the extra bytes to info + 40 lets the loop
			// below serve both. A fourth mask that was not read stays zero.
			if( headerSize == InfoHeaderSize ) {
				maskBytes = header.Compression == BiBitfields ? 12 : 16;
			}
			break;
		case BiJpeg:
		case BiPng:
			if( os2 || header.TopDown ) {
				Invalid();
			}
			break;
		default:
			Invalid();
	}
	if( maskBytes > 0 ) {
		ReadExactly( info + InfoHeaderSize, static_cast<size_t>( maskBytes ) );
	}
	if( header.Compression == BiBitfields || header.Compression == BiAlphaBitfields ) {
		for( int i = 0; i < 4; i++ ) {
			header.Masks[i] = Le32( info + InfoHeaderSize + 4 * i );
		}
	} else if( bits == 16 ) {
		// Default layouts without masks in the file: 5 bits per channel for 16-bit pixels, 8 bits
		// per channel for 32-bit ones. The fourth mask stays zero, so the spare bits are not taken
		// as alpha.
		header.Masks[0] = 0x7C00;
		header.Masks[1] = 0x03E0;
		header.Masks[2] = 0x001F;
	} else if( bits == 32 ) {
		header.Masks[0] = 0xFF0000;
		header.Masks[1] = 0x00FF00;
		header.Masks[2] = 0x0000FF;
	}

	// The colour table: the palette of paletted pixels; an optional table
	// of other bitmaps is skipped.
	const int entrySize = core ? 3 : 4;
	const int64_t paletteStart = file.GetPosition();
	int64_t entries = 0;
	// An embedded JPEG or PNG may state 0 bits, which gives no entries. Otherwise the count is
	// capped at 2 to the power of bits, at most 256, which is what the table buffer holds.
	if( bits <= 8 && bits >= 1 ) {
		const int64_t full = int64_t{ 1 } << bits;
		entries = colorsUsed == 0 ? full : std::min<int64_t>( colorsUsed, full );
	}
	if( hasFileHeader && pixelOffset != 0 ) {
		header.PixelOffset = base + pixelOffset;
		if( header.PixelOffset < paletteStart ) {
			Invalid();
		}
		// The table ends where the pixels start, whatever count the header states. With an 8-bit
		// bitmap, a 40-byte header and pixel offset 118, (118 - 54) / 4 leaves 16 entries rather
		// than 256.
		entries = std::min( entries, ( header.PixelOffset - paletteStart ) / entrySize );
	} else {
		// Without a stated offset the pixels follow the table at once, so the optional table of a
		// deeper bitmap must be counted here to be skipped, though it is not loaded.
		const int64_t tableEntries = bits <= 8 ? entries : std::min<int64_t>( colorsUsed, 256 );
		header.PixelOffset = paletteStart + tableEntries * entrySize;
	}
	if( header.PixelOffset > length ) {
		Invalid();
	}
	uint8_t table[256 * 4];
	ReadExactly( table, static_cast<size_t>( entries * entrySize ) );
	header.Palette.resize( static_cast<size_t>( entries ) );
	for( int64_t i = 0; i < entries; i++ ) {
		const uint8_t* entry = table + i * entrySize;
		header.Palette[static_cast<size_t>( i )] = CPaletteEntry{ entry[0], entry[1], entry[2] };
	}
	if( bits <= 8 && header.Palette.empty() && header.Compression != BiJpeg && header.Compression != BiPng ) {
		// A paletted bitmap without its table reads as a gray ramp.
		const int full = 1 << bits;
		for( int i = 0; i < full; i++ ) {
			// Spreads the indices evenly over 0 to 255: with 4 bits the step is 17, so index 15 is
			// 255. The bit count is at least 1 here, so the divisor is not zero.
			const uint8_t level = static_cast<uint8_t>( i * 255 / ( full - 1 ) );
			header.Palette.push_back( CPaletteEntry{ level, level, level } );
		}
	}
}

// Must run before any index row is emitted, as it sets both output and inkOfIndex. One coloured
// entry in the palette makes the whole page colour, even if no pixel uses it.
void CBmpDecoder::ChooseOutput()
{
	if( header.BitCount > 8 ) {
		output = O_Rgb;
		return;
	}
	bool gray = true;
	bool blackWhite = header.BitCount == 1;
	for( const CPaletteEntry& entry : header.Palette ) {
		gray = gray && entry.Red == entry.Green && entry.Green == entry.Blue;
		// Testing red is enough, because the result counts only when gray also holds and all three
		// channels are equal.
		blackWhite = blackWhite && ( entry.Red == 0 || entry.Red == 255 );
	}
	// Indices past the table read as black.
	for( int i = 0; i < 256; i++ ) {
		const size_t index = static_cast<size_t>( i );
		// Ink is the inverse of brightness: white 255 becomes 0 and black 0 becomes 255.
		inkOfIndex[i] = index < header.Palette.size() ? static_cast<uint8_t>( 255 - header.Palette[index].Red ) : 255;
	}
	output = gray && blackWhite ? O_Bits : gray ? O_Gray : O_Rgb;
}

// Takes one byte per pixel. Run-length rows come here directly, packed rows through EmitPackedRow.
void CBmpDecoder::EmitIndexRow( int y, const uint8_t* rowIndices )
{
	const size_t width = static_cast<size_t>( header.Width );
	if( output == O_Gray ) {
		for( size_t x = 0; x < width; x++ ) {
			converted[x] = inkOfIndex[rowIndices[x]];
		}
		sink->PutGrayRow( y, converted.data(), false );
		return;
	}
	TWK_ASSERT( output == O_Rgb );
	uint8_t* out = converted.data();
	for( size_t x = 0; x < width; x++, out += 3 ) {
		const size_t index = rowIndices[x];
		const CPaletteEntry entry = index < header.Palette.size() ? header.Palette[index] : CPaletteEntry();
		out[0] = entry.Blue;
		out[1] = entry.Green;
		out[2] = entry.Red;
	}
	sink->PutRgbRow( y, converted.data(), false );
}

void CBmpDecoder::EmitPackedRow( int y, const uint8_t* data )
{
	const int bits = header.BitCount;
	const size_t width = static_cast<size_t>( header.Width );
	if( output == O_Bits ) {
		const bool black0 = inkOfIndex[0] == 255;
		const bool black1 = inkOfIndex[1] == 255;
		// With two different colours the file's bits go to the sink as they are, and the flag says
		// whether a set bit is black. If both indices have the same colour, the bits carry no
		// picture and a constant row is sent instead.
		if( black0 != black1 ) {
			sink->PutBitsRow( y, data, black1 );
		} else {
			std::fill( converted.begin(), converted.begin() + static_cast<ptrdiff_t>( ( width + 7 ) / 8 ), black0 ? 0xFF : 0x00 );
			sink->PutBitsRow( y, converted.data(), true );
		}
		return;
	}
	if( bits == 8 ) {
		EmitIndexRow( y, data );
		return;
	}
	const int perByte = 8 / bits;
	const int mask = ( 1 << bits ) - 1;
	for( size_t x = 0; x < width; x++ ) {
		// The leftmost pixel is in the highest bits. With 2 bits per pixel, x = 5 is the second
		// pixel of byte 1, so the shift is 8 - 2 * 2 = 4.
		const int shift = 8 - bits * ( 1 + static_cast<int>( x % static_cast<size_t>( perByte ) ) );
		indices[x] = static_cast<uint8_t>( data[x / static_cast<size_t>( perByte )] >> shift & mask );
	}
	EmitIndexRow( y, indices.data() );
}

void CBmpDecoder::EmitBitfieldRow( int y, const uint8_t* data )
{
	const size_t width = static_cast<size_t>( header.Width );
	const bool wide = header.BitCount == 32;
	uint8_t* out = converted.data();
	// A header's alpha mask: the pixels over white, as PNG and TIFF alpha is.
	const bool alpha = header.Masks[3] != 0 && ( header.Compression == BiBitfields || header.Compression == BiAlphaBitfields );
	// In this layout the bytes already lie as blue, green, red and a spare one, so they are copied
	// without the per-channel division.
	if( wide && !alpha && header.Masks[0] == 0xFF0000 && header.Masks[1] == 0xFF00 && header.Masks[2] == 0xFF ) {
		for( size_t x = 0; x < width; x++, out += 3, data += 4 ) {
			out[0] = data[0];
			out[1] = data[1];
			out[2] = data[2];
		}
	} else {
		const CChannel red( header.Masks[0] );
		const CChannel green( header.Masks[1] );
		const CChannel blue( header.Masks[2] );
		const CChannel opacity( alpha ? header.Masks[3] : 0 );
		for( size_t x = 0; x < width; x++, out += 3 ) {
			const uint32_t pixel = wide ? Le32( data + 4 * x ) : Le16( data + 2 * x );
			// Without an alpha mask the channel would yield 0, fully transparent, so opacity is
			// set to 255 here.
			const uint32_t a = alpha ? opacity.Value( pixel ) : 255;
			out[0] = OverWhite( blue.Value( pixel ), a );
			out[1] = OverWhite( green.Value( pixel ), a );
			out[2] = OverWhite( red.Value( pixel ), a );
		}
	}
	sink->PutRgbRow( y, converted.data(), false );
}

void CBmpDecoder::DecodeUncompressed()
{
	// Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16. The 64-bit
	// arithmetic keeps the product from overflowing.
	const int64_t stride = ( int64_t{ header.Width } * header.BitCount + 31 ) / 32 * 4;
	// The whole pixel area must be in the file, so a truncated bitmap is refused before its first
	// row is emitted.
	if( header.PixelOffset + stride * header.Height > file.GetLength() ) {
		Invalid();
	}
	file.Seek( header.PixelOffset, Twk::CBaseFile::SeekBegin );
	std::vector<uint8_t> row( static_cast<size_t>( stride ) );
	for( int fileRow = 0; fileRow < header.Height; fileRow++ ) {
		ReadExactly( row.data(), row.size() );
		const int y = RowOf( fileRow );
		if( header.BitCount <= 8 ) {
			EmitPackedRow( y, row.data() );
		} else if( header.BitCount == 24 ) {
			sink->PutRgbRow( y, row.data(), false );
		} else {
			EmitBitfieldRow( y, row.data() );
		}
	}
}

// Follows the code stream with a position x in the current row. Pixels past the right edge are
// dropped, while their bytes are still read to keep the stream in step. It stops as soon as the
// last row is emitted, so a missing end-of-bitmap code does no harm once every row has been
// closed; data that end sooner are an error.
void CBmpDecoder::DecodeRunLength()
{
	file.Seek( header.PixelOffset, Twk::CBaseFile::SeekBegin );
	CBufferedReader reader( file );
	const bool fourBits = header.Compression == BiRle4;
	const int width = header.Width;
	std::vector<uint8_t> row( static_cast<size_t>( width ), 0 );
	int x = 0;
	int fileRow = 0;
	// Data ending anywhere inside a code are an error, so callers need not test for the end.
	const auto next = [&]() {
		const int value = reader.ReadByte();
		if( value < 0 ) {
			Invalid();
		}
		return value;
	};
	const auto put = [&]( int index ) {
		if( x < width ) {
			row[static_cast<size_t>( x )] = static_cast<uint8_t>( index );
			x++;
		}
	};
	// Emits the current row; skipped pixels keep index 0.
	const auto endRow = [&]() {
		EmitIndexRow( RowOf( fileRow ), row.data() );
		std::fill( row.begin(), row.end(), 0 );
		fileRow++;
	};
	while( fileRow < header.Height ) {
		const int count = next();
		const int code = next();
		if( count > 0 ) {
			for( int i = 0; i < count && x < width; i++ ) {
				// A 4-bit run alternates the two halves of the code byte, high half first: count 3
				// with code 0x12 gives 1, 2, 1.
				put( fourBits ? ( i % 2 == 0 ? code >> 4 : code & 15 ) : code );
			}
			continue;
		}
		if( code == 0 ) {
			endRow();
			x = 0;
		} else if( code == 1 ) {
			// Ends the bitmap: the current row goes out with what it holds and the remaining rows
			// as index 0, so the sink still gets every row.
			while( fileRow < header.Height ) {
				endRow();
			}
		} else if( code == 2 ) {
			const int dx = next();
			const int dy = next();
			// A delta moves right by dx and down by dy. Each row it leaves is emitted on the way,
			// the first with the pixels already placed in it.
			x = std::min( width, x + dx );
			for( int i = 0; i < dy && fileRow < header.Height; i++ ) {
				endRow();
			}
		} else {
			// Absolute run of code pixels, padded to a 16-bit boundary.
			const int bytes = fourBits ? ( code + 1 ) / 2 : code;
			for( int i = 0; i < bytes; i++ ) {
				const int value = next();
				if( fourBits ) {
					put( value >> 4 );
					// Drops the unused half byte of an odd run. Five 4-bit pixels take 3 bytes; at
					// i = 2, 5 < 5 fails and the last half is skipped. Three bytes being odd, one
					// padding byte follows.
					if( 2 * i + 1 < code ) {
						put( value & 15 );
					}
				} else {
					put( value );
				}
			}
			if( bytes % 2 != 0 ) {
				next();
			}
		}
	}
}

// Returns true when the page went to the sink. For an embedded JPEG or PNG it fills embedded,
// leaves the sink untouched and returns false, and the caller must decode those bytes.
bool CBmpDecoder::Decode( CBmpEmbeddedImage& embedded )
{
	if( header.Compression == BiJpeg || header.Compression == BiPng ) {
		const int64_t length = file.GetLength() - header.PixelOffset;
		// A stated size is cut to what the file holds, and zero means everything to the end.
		// ReadHeader has made sure that the offset is not past the end, so length is not negative.
		const int64_t size = header.ImageSize != 0 ? std::min<int64_t>( header.ImageSize, length ) : length;
		embedded.Compression = header.Compression;
		embedded.XResolution = header.XResolution;
		embedded.YResolution = header.YResolution;
		embedded.Bytes.resize( static_cast<size_t>( size ) );
		file.Seek( header.PixelOffset, Twk::CBaseFile::SeekBegin );
		ReadExactly( embedded.Bytes.data(), embedded.Bytes.size() );
		return false;
	}
	ChooseOutput();
	CPageLayout layout;
	layout.Width = header.Width;
	layout.Height = header.Height;
	layout.ColorType = output == O_Bits ? Image::ICT_BlackWhite : output == O_Gray ? Image::ICT_Gray : Image::ICT_Color;
	layout.XResolution = header.XResolution;
	layout.YResolution = header.YResolution;
	CheckPageLayout( layout, file.GetLength(), name );
	// The Emit methods write to these buffers without checking their size, so they are sized
	// before the first row is decoded.
	indices.resize( static_cast<size_t>( header.Width ) );
	converted.resize( static_cast<size_t>( header.Width ) * 3 );
	TWK_ASSERT( sink != nullptr );
	sink->Begin( layout );
	if( header.Compression == BiRle8 || header.Compression == BiRle4 ) {
		DecodeRunLength();
	} else {
		DecodeUncompressed();
	}
	return true;
}

// Run-length codes of one row of 8-bit indices: runs of two or more, and
// absolute runs of three or more pixels that start no run.
void EncodeRle8Row( const uint8_t* p, int width, std::vector<uint8_t>& out )
{
	int i = 0;
	while( i < width ) {
		int run = 1;
		while( i + run < width && run < 255 && p[i + run] == p[i] ) {
			run++;
		}
		if( run >= 2 ) {
			out.push_back( static_cast<uint8_t>( run ) );
			out.push_back( p[i] );
			i += run;
			continue;
		}
		int j = i;
		// Stops in front of the next equal pair, so that the pair starts a run. The pixel at i is
		// known to differ from its neighbour or to be the last, so j moves at least once and the
		// outer loop ends.
		while( j < width && j - i < 255 && !( j + 1 < width && p[j] == p[j + 1] ) ) {
			j++;
		}
		const int literal = j - i;
		// After a zero byte the values 0, 1 and 2 mean end of line, end of bitmap and delta, so
		// one or two single pixels must be written as runs of length 1.
		if( literal >= 3 ) {
			out.push_back( 0 );
			out.push_back( static_cast<uint8_t>( literal ) );
			out.insert( out.end(), p + i, p + j );
			if( literal % 2 != 0 ) {
				out.push_back( 0 );
			}
		} else {
			for( int k = i; k < j; k++ ) {
				out.push_back( 1 );
				out.push_back( p[k] );
			}
		}
		i = j;
	}
	out.push_back( 0 );
	out.push_back( 0 );
}

} // namespace

bool DecodeBmpFile( Twk::CBaseFile& file, CPageSink& sink, CBmpEmbeddedImage& embedded )
{
	CBmpDecoder decoder( file, &sink );
	decoder.ReadHeader( true );
	return decoder.Decode( embedded );
}

bool DecodePackedDib( Twk::CBaseFile& view, int xResolution, int yResolution, CPageSink& sink, CBmpEmbeddedImage& embedded )
{
	CBmpDecoder decoder( view, &sink );
	decoder.ReadHeader( false );
	// The replacement has to come between the two calls, because Decode copies the resolutions
	// into the layout or the embedded image. A negative argument keeps the header's value.
	if( xResolution >= 0 ) {
		decoder.Header().XResolution = std::min( xResolution, MaxResolution );
	}
	if( yResolution >= 0 ) {
		decoder.Header().YResolution = std::min( yResolution, MaxResolution );
	}
	return decoder.Decode( embedded );
}

// Writes the headers with both size fields zero, then the rows, and finally seeks back to fill in
// the sizes, so the file must be seekable. All offsets count from the position at entry, and the
// file is left positioned after the bitmap.
void EncodeBmpFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params )
{
	const CPageLayout& layout = source.Layout();
	const bool runLength = params.GetCompression() == Image::IC_Rle;
	// Run-length coding here works on 8-bit rows and needs bottom-up order, which ReadHeader also
	// demands of such bitmaps.
	TWK_ASSERT( !runLength || ( layout.ColorType == Image::ICT_Gray && !params.GetTopDown() ) );
	const int bits = layout.ColorType == Image::ICT_BlackWhite ? 1 : layout.ColorType == Image::ICT_Gray ? 8 : 24;
	const int paletteEntries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
	// 14 + 40 plus the palette: 62 for black-white, 1078 for gray and 54 for colour.
	const uint32_t pixelOffset = static_cast<uint32_t>( FileHeaderSize + InfoHeaderSize + 4 * paletteEntries );
	const int64_t stride = ( int64_t{ layout.Width } * bits + 31 ) / 32 * 4;
	const bool topDown = params.GetTopDown();

	const int64_t base = file.GetPosition();
	std::vector<uint8_t> head( pixelOffset, 0 );
	head[0] = 'B';
	head[1] = 'M';
	Put32( head.data() + 10, pixelOffset );
	uint8_t* info = head.data() + FileHeaderSize;
	Put32( info, InfoHeaderSize );
	Put32( info + 4, static_cast<uint32_t>( layout.Width ) );
	Put32( info + 8, static_cast<uint32_t>( topDown ? -layout.Height : layout.Height ) );
	Put16( info + 12, 1 );
	Put16( info + 14, static_cast<uint32_t>( bits ) );
	Put32( info + 16, runLength ? BiRle8 : BiRgb );
	Put32( info + 24, static_cast<uint32_t>( PixelsPerMetreFromDpi( layout.XResolution ) ) );
	Put32( info + 28, static_cast<uint32_t>( PixelsPerMetreFromDpi( layout.YResolution ) ) );
	Put32( info + 32, static_cast<uint32_t>( paletteEntries ) );
	uint8_t* palette = info + InfoHeaderSize;
	for( int i = 0; i < paletteEntries; i++ ) {
		// Index equals brightness in the gray palette, and the two-colour one is black then white,
		// so pixel values can be written without remapping.
		const uint8_t level = static_cast<uint8_t>( bits == 1 ? i * 255 : i );
		palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
	}
	file.Write( head.data(), head.size() );

	std::vector<uint8_t> row( static_cast<size_t>( stride ), 0 );
	std::vector<uint8_t> codes;
	for( int fileRow = 0; fileRow < layout.Height; fileRow++ ) {
		const int y = topDown ? fileRow : layout.Height - 1 - fileRow;
		// Bytes that carry pixels. The rest of the stride is never written to, so the padding
		// keeps the zeros the row was created with.
		const size_t used = static_cast<size_t>( ( int64_t{ layout.Width } * bits + 7 ) / 8 );
		if( bits == 1 ) {
			// Index 1 is white.
			std::memcpy( row.data(), source.BitsRow( y, false ), used );
		} else if( bits == 8 ) {
			std::memcpy( row.data(), source.GrayRow( y, true ), used );
		} else {
			std::memcpy( row.data(), source.RgbRow( y, false ), used );
		}
		if( runLength ) {
			codes.clear();
			EncodeRle8Row( row.data(), layout.Width, codes );
			file.Write( codes.data(), codes.size() );
		} else {
			file.Write( row.data(), row.size() );
		}
	}
	if( runLength ) {
		const uint8_t endOfBitmap[2] = { 0, 1 };
		file.Write( endOfBitmap, sizeof( endOfBitmap ) );
	}
	// Sizes, once the pixels are written.
	const int64_t end = file.GetPosition();
	const int64_t fileSize = end - base;
	TWK_ASSERT( fileSize <= UINT32_MAX );
	uint8_t size[4];
	Put32( size, static_cast<uint32_t>( fileSize ) );
	file.Seek( base + 2, Twk::CBaseFile::SeekBegin );
	file.Write( size, sizeof( size ) );
	// The image size field covers the pixel data alone, without headers and palette.
	Put32( size, static_cast<uint32_t>( fileSize - pixelOffset ) );
	file.Seek( base + FileHeaderSize + 20, Twk::CBaseFile::SeekBegin );
	file.Write( size, sizeof( size ) );
	file.Seek( end, Twk::CBaseFile::SeekBegin );
}

namespace {

// The page of an embedded JPEG or PNG file, decoded by the module of its
// format, put into the sink with the bitmap's resolutions.
void PutEmbedded( CBmpEmbeddedImage& embedded, CPageSink& sink, const Twk::CUnicodeString& fileName )
{
	const char16_t* className = embedded.Compression == BiJpeg ? u"Image.Format.JpegImageFileFormat" : u"Image.Format.PngImageFileFormat";
	if( !Twk::IsRegisteredClassName( className ) ) {
		RaiseInvalidFile( fileName );
	}
	const Twk::CPtr<Image::IImageFileFormat> format = Twk::CreateObject<Image::IImageFileFormat>( className );
	auto bytes = std::make_shared<const std::vector<uint8_t>>( std::move( embedded.Bytes ) );
	const Twk::CPtr<Image::IBaseFileOpener> opener( new CMemoryFileOpener( bytes, fileName ) );
	if( !format->TestSignature( opener.Ptr() ) ) {
		RaiseInvalidFile( fileName );
	}
	PutImage( format->OpenFile( opener.Ptr() )->GetPageImage( 0 ).Ptr(), sink, embedded.XResolution, embedded.YResolution );
}

// Gives the sides and resolutions without decoding pixels, which is why the decoder can do without
// a sink. The colour type is left at the layout's default.
CPageLayout ReadBmpLayout( Twk::CBaseFile& file )
{
	CBmpDecoder decoder( file, nullptr );
	decoder.ReadHeader( true );
	CPageLayout layout;
	layout.Width = decoder.Header().Width;
	layout.Height = decoder.Header().Height;
	layout.XResolution = decoder.Header().XResolution;
	layout.YResolution = decoder.Header().YResolution;
	return layout;
}

void DecodeBmpPage( Twk::CBaseFile& file, CPageSink& sink )
{
	CBmpEmbeddedImage embedded;
	if( !DecodeBmpFile( file, sink, embedded ) ) {
		PutEmbedded( embedded, sink, file.GetFileName() );
	}
}

// Must agree with the assertion in EncodeBmpFile, which accepts run-length coding for gray pages
// alone.
std::vector<Image::TImageCompression> BmpCompressions( TImageColorType colorType )
{
	if( colorType == Image::ICT_Gray ) {
		return { Image::IC_None, Image::IC_Rle };
	}
	return { Image::IC_None };
}

constexpr CSinglePageCodec BmpCodec{ ReadBmpLayout, DecodeBmpPage, EncodeBmpFile, BmpCompressions };

class CBmpImageFileFormat : public CSinglePageFormat, public Image::IBmpImageFileFormat {
public:
	CBmpImageFileFormat() : CSinglePageFormat( Image::IFF_Bmp, u"BMP", u"image/bmp", { u"bmp", u"dib", u"rle" }, 18, BmpCodec ) {}

	bool IsSignature( const uint8_t* bytes, size_t count ) const override
	{
		// 18 bytes are the 14-byte file header and the 4-byte size field after it. The count is
		// tested first, so shorter data are not read past their end.
		return count >= 18 && bytes[0] == 'B' && bytes[1] == 'M' && IsHeaderSize( Le32( bytes + 14 ) );
	}

	Twk::CPtr<Image::IImage> CreateImageFromDIB( const void* dib, size_t size, int xResolution, int yResolution ) override
	{
		// Neither resolution may be negative here, so the caller's values always replace those in
		// the bitmap's header.
		TWK_ASSERT( dib != nullptr && xResolution >= 0 && yResolution >= 0 );
		CMemoryViewFile view( dib, size, u"<packed bitmap>" );
		CImagePageSink sink( Image::IFF_Bmp );
		CBmpEmbeddedImage embedded;
		if( !DecodePackedDib( view, xResolution, yResolution, sink, embedded ) ) {
			PutEmbedded( embedded, sink, view.GetFileName() );
		}
		return sink.TakeImage();
	}
	Twk::CPtr<Image::IImage> CreateImageFromDIB( const void* dib, size_t size, int resolution ) override
	{
		return CreateImageFromDIB( dib, size, resolution, resolution );
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CBmpImageFileFormat, u"Image.Format.BmpImageFileFormat" );
