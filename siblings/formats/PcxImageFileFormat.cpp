// The PCX and DCX format modules ("Image.Format.PcxImageFileFormat", id 11;
// "Image.Format.DcxImageFileFormat", id 7), written here: PCX pages of 1 bit
// in 1 to 4 planes, 2, 4 and 8 bits with a palette, 24-bit and 32-bit colour,
// run-length coded or raw; DCX files as a table of up to 1023 PCX pages.
// They write 1-bit black-white, 8-bit gray and 24-bit colour pages,
// run-length coded.
#include "siblings/formats/FormatCommon.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cstring>

namespace ImageFormats {

namespace {

constexpr size_t PcxHeaderSize = 128;
constexpr uint8_t PcxManufacturer = 0x0A;
constexpr uint8_t PaletteMarker = 0x0C;
// A marker byte and 256 RGB triples, 769 bytes in all, which an 8-bit palette page carries as its
// very last bytes.
constexpr size_t VgaPaletteSize = 1 + 256 * 3;
constexpr uint32_t DcxMagic = 987654321;
constexpr int MaxDcxPages = 1023;
// The magic and 1024 offsets, 4100 bytes: one slot more than MaxDcxPages, so that even a full
// table still ends in a zero entry.
constexpr size_t DcxHeaderSize = 4 + 4 * ( MaxDcxPages + 1 );

// The header fields that decoding needs. Once ReadPcxHeader has returned one, Bits and Planes are
// a supported pair and BytesPerLine covers Layout.Width pixels of one plane.
struct CPcxHeader {
	int Version = 0;
	bool Encoded = true;
	int Bits = 0;
	int Planes = 0;
	int BytesPerLine = 0;
	CPageLayout Layout;
	uint8_t Palette[16][3] = {};
};

// The count is tested first, so shorter input is refused without touching the bytes. The number of
// planes lies beyond these four bytes, so ReadPcxHeader still has to check the pair of bits and
// planes.
bool IsPcxSignature( const uint8_t* bytes, size_t count )
{
	return count >= 4 && bytes[0] == PcxManufacturer && bytes[1] <= 5 && bytes[2] <= 1
		&& ( bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 4 || bytes[3] == 8 );
}

// Reads and checks the header of the page that starts at start.
CPcxHeader ReadPcxHeader( Twk::CBaseFile& file, int64_t start, int64_t end )
{
	const Twk::CUnicodeString name = file.GetFileName();
	uint8_t bytes[PcxHeaderSize];
	file.Seek( start, Twk::CBaseFile::SeekBegin );
	if( end - start < static_cast<int64_t>( PcxHeaderSize ) || ReadAvailable( file, bytes, sizeof( bytes ) ) != sizeof( bytes )
		|| !IsPcxSignature( bytes, sizeof( bytes ) ) )
	{
		RaiseInvalidFile( name );
	}
	CPcxHeader header;
	header.Version = bytes[1];
	header.Encoded = bytes[2] == 1;
	header.Bits = bytes[3];
	header.Planes = bytes[65];
	header.BytesPerLine = Le16( bytes + 66 );
	const int xMin = Le16( bytes + 4 );
	const int yMin = Le16( bytes + 6 );
	const int xMax = Le16( bytes + 8 );
	const int yMax = Le16( bytes + 10 );
	// Both corners are inclusive, so equal minimum and maximum give a side of 1, and 0 to 639
	// gives 640.
	if( xMax < xMin || yMax < yMin ) {
		RaiseInvalidFile( name );
	}
	header.Layout.Width = xMax - xMin + 1;
	header.Layout.Height = yMax - yMin + 1;
	header.Layout.XResolution = Le16( bytes + 12 );
	header.Layout.YResolution = Le16( bytes + 14 );
	// One missing resolution makes the other useless, so both become 0 together.
	if( header.Layout.XResolution == 0 || header.Layout.YResolution == 0 ) {
		header.Layout.XResolution = header.Layout.YResolution = 0;
	}
	std::memcpy( header.Palette, bytes + 16, 48 );
	const int bits = header.Bits;
	const int planes = header.Planes;
	// One-bit pages with up to 4 planes and single-plane pages of 2 or 4 bits need at most 16
	// colours, which is what the header's palette holds. Eight bits with 2 planes is refused.
	const bool known = ( bits == 1 && planes >= 1 && planes <= 4 ) || ( ( bits == 2 || bits == 4 ) && planes == 1 )
		|| ( bits == 8 && ( planes == 1 || planes == 3 || planes == 4 ) );
	// A line may be longer than its pixels need, never shorter: 10 pixels of 1 bit need 2 bytes.
	// The unpacking in DecodePcxPage indexes by x without further checks and relies on this.
	if( !known || header.BytesPerLine < ( int64_t{ header.Layout.Width } * bits + 7 ) / 8 ) {
		RaiseInvalidFile( name );
	}
	return header;
}

// The run-length (or raw) bytes of the page's scan lines.
class CPcxRows {
public:
	CPcxRows( Twk::CBaseFile& file, bool encoded ) : reader( file ), encoded( encoded ), name( file.GetFileName() ) {}

	// Fills exactly count bytes. A run longer than the space left stays in run and value for the
	// next call: with C3 05 and a count of 2, two bytes of 05 are written now and the third opens
	// the next line. One object must therefore read all lines of a page, in order.
	void Read( uint8_t* line, size_t count )
	{
		for( size_t i = 0; i < count; ) {
			if( run > 0 ) {
				const size_t n = std::min<size_t>( run, count - i );
				std::memset( line + i, value, n );
				run -= static_cast<int>( n );
				i += n;
				continue;
			}
			const int byte = Next();
			// Two high bits set mark a count in the low six bits, followed by the value: C5 07 is
			// five bytes of 07. A count of 0 consumes its value and writes nothing. In raw pages
			// such bytes are plain data.
			if( encoded && ( byte & 0xC0 ) == 0xC0 ) {
				run = byte & 0x3F;
				value = static_cast<uint8_t>( Next() );
			} else {
				line[i++] = static_cast<uint8_t>( byte );
			}
		}
	}
	int64_t Position() const { return reader.Position(); }

private:
	CBufferedReader reader;
	const bool encoded;
	const Twk::CUnicodeString name;
	int run = 0;
	uint8_t value = 0;

	int Next()
	{
		const int byte = reader.ReadByte();
		// Data that ends early fails the page; missing bytes are not filled in.
		if( byte < 0 ) {
			RaiseInvalidFile( name );
		}
		return byte;
	}
};

// Decodes the PCX page held in the file's bytes from start to end.
void DecodePcxPage( Twk::CBaseFile& file, int64_t start, int64_t end, CPageSink& sink )
{
	CPcxHeader header = ReadPcxHeader( file, start, end );
	const Twk::CUnicodeString name = file.GetFileName();
	CPageLayout& layout = header.Layout;
	const int width = layout.Width;
	const int bits = header.Bits;
	const int planes = header.Planes;
	// The supported pairs split four ways here: bitmap, true colour, 8-bit indices with the
	// palette at the page's end, and small indices with the header's palette. The colours stay 0
	// for the first two, which skip the palette classification below.
	const bool trueColor = bits == 8 && planes >= 3;
	const bool bitmap = bits == 1 && planes == 1;
	// Palette pages: the colours of the indices.
	uint8_t palette[256][3] = {};
	int colors = 0;
	if( bitmap ) {
		layout.ColorType = Image::ICT_BlackWhite;
	} else if( trueColor ) {
		layout.ColorType = Image::ICT_Color;
	} else if( bits == 8 ) {
		colors = 256;
		uint8_t table[VgaPaletteSize];
		bool found = false;
		// The size test keeps the palette from overlapping the header. Without the marker in its
		// place, the indices are taken as gray levels, entry i being (i, i, i).
		if( end - start >= static_cast<int64_t>( PcxHeaderSize + VgaPaletteSize ) ) {
			file.Seek( end - static_cast<int64_t>( VgaPaletteSize ), Twk::CBaseFile::SeekBegin );
			found = ReadAvailable( file, table, sizeof( table ) ) == sizeof( table ) && table[0] == PaletteMarker;
		}
		for( int i = 0; i < 256; i++ ) {
			for( int c = 0; c < 3; c++ ) {
				palette[i][c] = found ? table[1 + 3 * i + c] : static_cast<uint8_t>( i );
			}
		}
	} else {
		colors = 1 << ( bits * planes );
		for( int i = 0; i < colors; i++ ) {
			std::memcpy( palette[i], header.Palette[i], 3 );
		}
	}
	if( colors > 0 ) {
		// The whole palette decides the colour type, not the indices in use: one coloured entry
		// that no pixel refers to can still make the page a colour one.
		layout.ColorType = ClassifyRgbPixels( &palette[0][0], static_cast<size_t>( colors ) );
	}
	// Runs before the buffers below are sized from the header's numbers.
	CheckPageLayout( layout, end - start, name );

	// Looking for the palette may have moved the file position, so it is set back to the first
	// byte after the header before the row reader is made.
	file.Seek( start + static_cast<int64_t>( PcxHeaderSize ), Twk::CBaseFile::SeekBegin );
	CPcxRows rows( file, header.Encoded );
	const size_t lineBytes = static_cast<size_t>( header.BytesPerLine );
	// Holds one scan line of every plane, one after another: byte b of plane p is at p * lineBytes
	// + b.
	std::vector<uint8_t> line( lineBytes * static_cast<size_t>( planes ) );
	std::vector<uint8_t> rgb( static_cast<size_t>( width ) * 3 );
	sink.Begin( layout );
	CRgbRowPutter putter( sink, layout.ColorType, width );
	for( int y = 0; y < layout.Height; y++ ) {
		rows.Read( line.data(), line.size() );
		if( bitmap ) {
			sink.PutBitsRow( y, line.data(), false );
			continue;
		}
		for( int x = 0; x < width; x++ ) {
			uint8_t* pixel = rgb.data() + 3 * x;
			if( trueColor ) {
				// The fourth plane is used as alpha; with three planes the pixel counts as opaque.
				const uint32_t alpha = planes == 4 ? line[3 * lineBytes + x] : 255;
				for( int c = 0; c < 3; c++ ) {
					pixel[c] = OverWhite( line[c * lineBytes + x], alpha );
				}
				continue;
			}
			int index = 0;
			if( bits == 8 ) {
				index = line[x];
			} else if( bits == 1 ) {
				for( int p = 0; p < planes; p++ ) {
					// Each plane gives one bit of the index, plane 0 the lowest, leftmost pixel in
					// the top bit. For x = 10 that is byte 1 of the plane, shifted right by 5.
					index |= ( line[p * lineBytes + x / 8] >> ( 7 - x % 8 ) & 1 ) << p;
				}
			} else {
				const int perByte = 8 / bits;
				// Pixels are packed from the high bits down. With 2 bits and x = 5, perByte is 4,
				// so byte 1 is shifted right by 4 and masked with 3.
				index = line[x / perByte] >> ( ( perByte - 1 - x % perByte ) * bits ) & ( ( 1 << bits ) - 1 );
			}
			std::memcpy( pixel, palette[index], 3 );
		}
		if( trueColor && layout.ColorType == Image::ICT_Color ) {
			sink.PutRgbRow( y, rgb.data(), true );
		} else {
			putter.Put( y, rgb.data() );
		}
	}
}

// Appends the run-length code of bytes to out.
void EncodeRuns( const uint8_t* bytes, size_t count, std::vector<uint8_t>& out )
{
	// The inverse of CPcxRows::Read. Counts stop at 63, the most that six bits hold: 100 equal
	// bytes become a run of 63 and one of 37. A single byte from C0 up is written as a run of 1,
	// or it would be read back as a count: 07 07 07 C1 becomes C3 07 C1 C1.
	for( size_t i = 0; i < count; ) {
		size_t run = 1;
		while( i + run < count && run < 63 && bytes[i + run] == bytes[i] ) {
			run++;
		}
		if( run > 1 || ( bytes[i] & 0xC0 ) == 0xC0 ) {
			out.push_back( static_cast<uint8_t>( 0xC0 | run ) );
		}
		out.push_back( bytes[i] );
		i += run;
	}
}

// Writes the page as a PCX file at the file's position.
void EncodePcxPage( CPageSource& source, Twk::CBaseFile& file )
{
	const CPageLayout& layout = source.Layout();
	const bool blackWhite = layout.ColorType == Image::ICT_BlackWhite;
	const bool color = layout.ColorType == Image::ICT_Color;
	const int bits = blackWhite ? 1 : 8;
	const int planes = color ? 3 : 1;
	// The line size is rounded up to an even number of bytes: 17 pixels of 1 bit take 3 bytes,
	// stored as 4.
	const size_t lineBytes = ( ( static_cast<size_t>( layout.Width ) * bits + 7 ) / 8 + 1 ) & ~size_t{ 1 };
	uint8_t header[PcxHeaderSize] = {};
	header[0] = PcxManufacturer;
	header[1] = 5;
	header[2] = 1;
	header[3] = static_cast<uint8_t>( bits );
	// The minimum corner stays 0 from the zeroed header, so the inclusive maximum is the size less
	// one, as ReadPcxHeader expects.
	Put16( header + 8, static_cast<uint32_t>( layout.Width - 1 ) );
	Put16( header + 10, static_cast<uint32_t>( layout.Height - 1 ) );
	Put16( header + 12, static_cast<uint32_t>( layout.XResolution ) );
	Put16( header + 14, static_cast<uint32_t>( layout.YResolution ) );
	// Black and white as the first two colours of the header's palette.
	std::memset( header + 19, 255, 3 );
	header[65] = static_cast<uint8_t>( planes );
	Put16( header + 66, static_cast<uint32_t>( lineBytes ) );
	// The kind of palette: 1 for colour or black-white, 2 for gray. ReadPcxHeader does not look at
	// it.
	header[68] = color || blackWhite ? 1 : 2;
	file.Write( header, sizeof( header ) );

	std::vector<uint8_t> line( lineBytes );
	std::vector<uint8_t> out;
	for( int y = 0; y < layout.Height; y++ ) {
		out.clear();
		if( blackWhite ) {
			// Makes the padding byte white, since a set bit means white here. In gray and colour
			// lines the padding keeps the 0 it was created with.
			std::fill( line.begin(), line.end(), 0xFF );
			std::memcpy( line.data(), source.BitsRow( y, false ), ( static_cast<size_t>( layout.Width ) + 7 ) / 8 );
			EncodeRuns( line.data(), lineBytes, out );
		} else if( !color ) {
			std::memcpy( line.data(), source.GrayRow( y, true ), static_cast<size_t>( layout.Width ) );
			EncodeRuns( line.data(), lineBytes, out );
		} else {
			const uint8_t* rgb = source.RgbRow( y, true );
			// Splits the interleaved pixels into one line each of red, green and blue, the plane
			// order DecodePcxPage reads. Each is encoded by its own call, so no run crosses a
			// plane or a line.
			for( int c = 0; c < 3; c++ ) {
				for( int x = 0; x < layout.Width; x++ ) {
					line[x] = rgb[3 * x + c];
				}
				EncodeRuns( line.data(), lineBytes, out );
			}
		}
		file.Write( out.data(), out.size() );
	}
	// Must be the last thing written for the page, because the decoder looks for it by counting
	// back from the page's end.
	if( !blackWhite && !color ) {
		uint8_t palette[VgaPaletteSize];
		palette[0] = PaletteMarker;
		for( int i = 0; i < 256; i++ ) {
			std::memset( palette + 1 + 3 * i, i, 3 );
		}
		file.Write( palette, sizeof( palette ) );
	}
}

std::vector<Image::TImageCompression> PcxCompressions( TImageColorType )
{
	return { Image::IC_Rle };
}

class CPcxDecoder : public CPageDecoder {
public:
	explicit CPcxDecoder( Twk::CBaseFile& file ) : file( file ), length( file.GetLength() )
	{
		// The result is dropped: this call only makes a bad file fail on opening. DecodePcxPage
		// reads the header again for itself.
		ReadPcxHeader( file, 0, length );
	}
	int PageCount() const override { return 1; }
	void DecodePage( int, CPageSink& sink ) override { DecodePcxPage( file, 0, length, sink ); }

private:
	Twk::CBaseFile& file;
	const int64_t length;
};

class CPcxEncoder : public CPageEncoder {
public:
	explicit CPcxEncoder( Twk::CBaseFile& file ) : file( file ) {}
	void WritePage( CPageSource& source, const Image::IImageWriteParams& ) override
	{
		// A PCX file holds a single page, so an encoder takes one call. The flag is set only after
		// the page has been written without an exception.
		TWK_ASSERT( !written );
		EncodePcxPage( source, file );
		written = true;
	}

private:
	Twk::CBaseFile& file;
	bool written = false;
};

constexpr CMultiPageCodec PcxCodec{
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageDecoder> { return std::make_unique<CPcxDecoder>( file ); },
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageEncoder> { return std::make_unique<CPcxEncoder>( file ); },
	PcxCompressions };

class CPcxImageFileFormat : public CMultiPageFormat {
public:
	// The 4 matches the number of bytes IsPcxSignature needs.
	CPcxImageFileFormat() : CMultiPageFormat( Image::IFF_Pcx, u"PCX", u"image/x-pcx", { u"pcx" }, 4, PcxCodec ) {}
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsPcxSignature( bytes, count ); }
};

// DCX: a table of page offsets closed by 0, each page a PCX file that runs to
// the next page or the end of the file.
class CDcxDecoder : public CPageDecoder {
public:
	explicit CDcxDecoder( Twk::CBaseFile& file ) : file( file )
	{
		const int64_t length = file.GetLength();
		uint8_t table[DcxHeaderSize];
		const size_t got = ReadAvailable( file, table, sizeof( table ) );
		// The least that can hold a page is the magic and one offset. A file shorter than the full
		// table is accepted, and only the entries actually read are looked at.
		if( got < 8 || Le32( table ) != DcxMagic ) {
			RaiseInvalidFile( file.GetFileName() );
		}
		std::vector<int64_t> starts;
		for( size_t at = 4; at + 4 <= got && starts.size() < MaxDcxPages; at += 4 ) {
			const uint32_t offset = Le32( table + at );
			if( offset == 0 ) {
				break;
			}
			// An offset must lie past the magic and the first entry and inside the file. The
			// strict upper limit also guarantees that the search for a page's end below finds
			// something.
			if( offset < 8 || offset >= length ) {
				RaiseInvalidFile( file.GetFileName() );
			}
			starts.push_back( offset );
		}
		if( starts.empty() ) {
			RaiseInvalidFile( file.GetFileName() );
		}
		// Offsets may come in any order, so ends are found in a sorted copy while pages keeps the
		// table's order. With starts 5000 and 4100 in a file of 9000 bytes, the pages are 5000 to
		// 9000 and 4100 to 5000. Equal offsets get the same range, as upper_bound skips equal
		// values.
		std::vector<int64_t> sorted = starts;
		sorted.push_back( length );
		std::sort( sorted.begin(), sorted.end() );
		for( const int64_t start : starts ) {
			pages.push_back( { start, *std::upper_bound( sorted.begin(), sorted.end(), start ) } );
		}
		// Only the first page is checked on opening; a bad header in a later one shows when that
		// page is decoded.
		ReadPcxHeader( file, pages[0].first, pages[0].second );
	}
	int PageCount() const override { return static_cast<int>( pages.size() ); }
	void DecodePage( int index, CPageSink& sink ) override
	{
		DecodePcxPage( file, pages[index].first, pages[index].second, sink );
	}

private:
	Twk::CBaseFile& file;
	// Start and end of each page.
	std::vector<std::pair<int64_t, int64_t>> pages;
};

class CDcxEncoder : public CPageEncoder {
public:
	// Offsets in the table are counted from base, the file's position at this moment, not from the
	// start of the file.
	explicit CDcxEncoder( Twk::CBaseFile& file ) : file( file ), base( file.GetPosition() ) {}
	void WritePage( CPageSource& source, const Image::IImageWriteParams& ) override
	{
		if( count == MaxDcxPages ) {
			TWK_INTERNAL_ERROR( "a DCX file holds at most 1023 pages" );
		}
		// The table is written with the first page, all zero after the magic. This reserves its
		// 4100 bytes and keeps the list closed after every page, since unused entries are already
		// the final 0.
		if( count == 0 ) {
			uint8_t table[DcxHeaderSize] = {};
			Put32( table, DcxMagic );
			file.Seek( base, Twk::CBaseFile::SeekBegin );
			file.Write( table, sizeof( table ) );
		}
		// Pages are appended at the end of the file, so the first one in an otherwise empty file
		// starts at 4100.
		const int64_t start = file.Seek( 0, Twk::CBaseFile::SeekEnd );
		if( start - base > INT32_MAX ) {
			TWK_INTERNAL_ERROR( "a DCX file beyond 2 GiB" );
		}
		EncodePcxPage( source, file );
		// Taken before the jump back to the table, so that the position can be restored behind the
		// page afterwards.
		const int64_t end = file.GetPosition();
		uint8_t offset[4];
		Put32( offset, static_cast<uint32_t>( start - base ) );
		// The entry is filled in only after the page is complete; if encoding throws, the slot
		// stays 0 and the table still ends there. For the third page count is 2, so the entry is
		// at base + 12.
		file.Seek( base + 4 + 4 * count, Twk::CBaseFile::SeekBegin );
		file.Write( offset, sizeof( offset ) );
		file.Seek( end, Twk::CBaseFile::SeekBegin );
		count++;
	}

private:
	Twk::CBaseFile& file;
	const int64_t base;
	int count = 0;
};

constexpr CMultiPageCodec DcxCodec{
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageDecoder> { return std::make_unique<CDcxDecoder>( file ); },
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageEncoder> { return std::make_unique<CDcxEncoder>( file ); },
	PcxCompressions };

class CDcxImageFileFormat : public CMultiPageFormat {
public:
	CDcxImageFileFormat() : CMultiPageFormat( Image::IFF_Dcx, u"DCX", u"image/x-dcx", { u"dcx" }, 4, DcxCodec ) {}
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return count >= 4 && Le32( bytes ) == DcxMagic; }
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CPcxImageFileFormat, u"Image.Format.PcxImageFileFormat" );
TWK_REGISTER_CLASS( ImageFormats::CDcxImageFileFormat, u"Image.Format.DcxImageFileFormat" );
