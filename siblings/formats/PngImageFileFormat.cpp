// The PNG format module. libpng reports errors by longjmp: every libpng call
// that can fail runs in a small step function that sets the jump target and
// holds no C++ object, and the callbacks leave their C++ work before they
// call png_error.
#include "siblings/formats/PngImageFileFormat.h"
#include "siblings/formats/JpegImageFileFormat.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>

namespace ImageFormats {

namespace {

// ReadHeader and IsSignature both compare a file's first bytes with this table, and its size is
// the byte count given to the format's constructor.
constexpr uint8_t PngSignature[8] = { 137, 80, 78, 71, 13, 10, 26, 10 };
// Ancillary chunks (text, profiles) may not expand beyond this.
constexpr size_t MaxChunkBytes = size_t{ 8 } << 20;
// Interlaced images wait whole in a temporary file, up to this.
constexpr uint64_t MaxInterlacedBytes = uint64_t{ 4 } << 30;

// The file and libpng's last message, shared with its callbacks.
struct CPngIo : CCallbackFile {
	using CCallbackFile::CCallbackFile;
	// Empty until PngError fills it; Fail passes it on with codec errors.
	char Message[256] = {};
};

// The error callback must not return to libpng. The text is copied first because it may lie in a
// stack frame that the jump discards; snprintf cuts it to 255 characters and a terminator.
void PngError( png_structp png, png_const_charp message )
{
	auto* io = static_cast<CPngIo*>( png_get_error_ptr( png ) );
	std::snprintf( io->Message, sizeof( io->Message ), "%s", message != nullptr ? message : "" );
	png_longjmp( png, 1 );
}

// Warnings are dropped here; without a callback libpng would print them to stderr.
void PngWarning( png_structp, png_const_charp )
{
}

void PngRead( png_structp png, png_bytep data, size_t length )
{
	auto* io = static_cast<CPngIo*>( png_get_io_ptr( png ) );
	// libpng expects exactly length bytes, so a short read has to become an error. FileError tells
	// a failing file from one that merely ends early, and Fail later raises it ahead of any libpng
	// error.
	if( io->Read( data, length ) != length ) {
		png_error( png, io->FileError != nullptr ? "the file cannot be read" : "unexpected end of file" );
	}
}

void PngWrite( png_structp png, png_bytep data, size_t length )
{
	auto* io = static_cast<CPngIo*>( png_get_io_ptr( png ) );
	if( !io->Write( data, length ) ) {
		png_error( png, "the file cannot be written" );
	}
}

void PngFlush( png_structp png )
{
	auto* io = static_cast<CPngIo*>( png_get_io_ptr( png ) );
	if( !io->Flush() ) {
		png_error( png, "the file cannot be flushed" );
	}
}

// Transformations asked of libpng before the rows.
enum TPngTransform : unsigned {
	// Separate bits: Transforms() joins them with OR and StepPrepare tests each one.
	PT_ExpandGray = 1,
	PT_TransparencyToAlpha = 2,
	PT_Scale16 = 4,
};

// The step functions: each sets the jump target for one libpng call.
bool StepReadInfo( png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* bitDepth, int* colorType )
{
	// setjmp gives 0 when called directly and nonzero when PngError jumps back here. The jump is
	// valid only while this frame is alive, so each step sets its own target instead of relying on
	// an earlier one.
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_read_info( png, info );
	png_get_IHDR( png, info, width, height, bitDepth, colorType, nullptr, nullptr, nullptr );
	return true;
}

// Runs once, after the header and before the first row. The number of passes is 1 for a plain
// image and 7 for an interlaced one, which decides the path Decode takes.
bool StepPrepare( png_structp png, png_infop info, unsigned transforms, int* passes )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	if( ( transforms & PT_ExpandGray ) != 0 ) {
		// Scales the samples to the full byte range: a 1-bit 1 becomes 255 and a 2-bit 2 becomes
		// 170.
		png_set_expand_gray_1_2_4_to_8( png );
	}
	if( ( transforms & PT_TransparencyToAlpha ) != 0 ) {
		png_set_tRNS_to_alpha( png );
	}
	if( ( transforms & PT_Scale16 ) != 0 ) {
		png_set_scale_16( png );
	}
	*passes = png_set_interlace_handling( png );
	// Makes the channel count, bit depth and row size that Decode asks for next describe the
	// transformed rows, not the stored ones.
	png_read_update_info( png, info );
	return true;
}

// For interlaced images the row is input as well as output: libpng changes just the pixels of the
// current pass, so the caller must supply what earlier passes left there.
bool StepReadRow( png_structp png, png_bytep row )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_read_row( png, row, nullptr );
	return true;
}

bool StepReadEnd( png_structp png )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_read_end( png, nullptr );
	return true;
}

// Every png_set call has to precede png_write_info, which writes the chunks before the image data.
// With both resolutions 0 there is no pHYs chunk, and with a null exif no eXIf chunk.
bool StepWriteHeader( png_structp png, png_infop info, uint32_t width, uint32_t height, int bitDepth, int colorType,
	uint32_t xPixelsPerMetre, uint32_t yPixelsPerMetre, int level, std::vector<uint8_t>* exif )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_set_IHDR( png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT );
	if( xPixelsPerMetre > 0 || yPixelsPerMetre > 0 ) {
		png_set_pHYs( png, info, xPixelsPerMetre, yPixelsPerMetre, PNG_RESOLUTION_METER );
	}
	if( exif != nullptr ) {
		png_set_eXIf_1( png, info, static_cast<png_uint_32>( exif->size() ), exif->data() );
	}
	png_set_compression_level( png, level );
	png_write_info( png, info );
	return true;
}

bool StepWriteRow( png_structp png, png_const_bytep row )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_write_row( png, row );
	return true;
}

bool StepWriteEnd( png_structp png, png_infop info )
{
	if( setjmp( png_jmpbuf( png ) ) ) {
		return false;
	}
	png_write_end( png, info );
	return true;
}

// Raises what went wrong: the file's own error unchanged, else the codec
// error given or, without one, the invalid-file error.
[[noreturn]] void Fail( CPngIo& io, const Twk::CError* codecError )
{
	// Comes first because a failed read or write reaches libpng as an ordinary error; raising the
	// codec error would hide the real cause. It returns when the file holds no error.
	io.RaiseFileError();
	if( codecError != nullptr ) {
		RaiseCodecError( *codecError, io.Name, io.Message );
	}
	RaiseInvalidFile( io.Name );
}

// Owns the libpng read structures for one file. The CPngIo is registered for both errors and
// reads, so it must outlive this object.
class CPngReadStruct {
public:
	explicit CPngReadStruct( CPngIo& io )
	{
		png = png_create_read_struct( PNG_LIBPNG_VER_STRING, &io, PngError, PngWarning );
		info = png == nullptr ? nullptr : png_create_info_struct( png );
		// A null png leaves info null too, so one test covers both failures. The destructor does
		// not run when a constructor throws, hence the explicit release here.
		if( info == nullptr ) {
			png_destroy_read_struct( &png, nullptr, nullptr );
			Twk::GenerateMemoryException();
		}
		png_set_read_fn( png, &io, PngRead );
		// Set before the header is read, so png_read_info itself rejects an image with a side
		// above MaxPageSide.
		png_set_user_limits( png, MaxPageSide, MaxPageSide );
		png_set_chunk_malloc_max( png, MaxChunkBytes );
		png_set_chunk_cache_max( png, 1000 );
	}
	~CPngReadStruct() { png_destroy_read_struct( &png, &info, nullptr ); }
	// A copy would free the same libpng structures twice.
	CPngReadStruct( const CPngReadStruct& ) = delete;
	CPngReadStruct& operator=( const CPngReadStruct& ) = delete;

	png_structp png = nullptr;
	png_infop info = nullptr;
};

// Blends a sample over a white background, rounding to nearest. Both arguments must be 0 to 255.
// Alpha 255 returns the value itself and alpha 0 returns 255; value 100 at alpha 128 gives (12800
// + 32385 + 127) / 255 = 177.
uint8_t OverWhite( uint32_t value, uint32_t alpha )
{
	return static_cast<uint8_t>( ( value * alpha + 255 * ( 255 - alpha ) + 127 ) / 255 );
}

// Decodes one image from the file's current position. ReadHeader consumes the signature and
// header, so an object serves for one ReadHeader or one Decode call, not both. The sink may be
// null when just the layout is wanted.
class CPngDecoder {
public:
	CPngDecoder( Twk::CBaseFile& file, CPageSink* sink ) : io( file ), sink( sink ), read( io ) {}

	const CPageLayout& ReadHeader();
	void Decode();

private:
	// How EmitRow treats the rows: packed bits, gray samples, palette indices or RGB samples.
	enum TKind { K_Bits, K_Gray, K_Palette, K_Rgb };

	// Must stay declared before read, whose constructor hands this object's address to libpng;
	// members are built in order of declaration and destroyed in reverse.
	CPngIo io;
	CPageSink* sink;
	CPngReadStruct read;
	CPageLayout layout;
	uint32_t width = 0;
	uint32_t height = 0;
	int bitDepth = 0;
	int colorType = 0;
	// Whether a tRNS chunk is present. An alpha channel stored in the pixels does not set it.
	bool transparency = false;
	TKind kind = K_Rgb;
	// Palette pages: the colours over white, and ink per index.
	uint8_t paletteColor[256][3] = {};
	// Scratch row for EmitRow, sized by Decode to three bytes per pixel, the largest form it
	// emits.
	std::vector<uint8_t> converted;

	void AnalysePalette();
	unsigned Transforms() const;
	int Index( const uint8_t* row, uint32_t x ) const;
	void EmitRow( int y, const uint8_t* row, int channels );
};

const CPageLayout& CPngDecoder::ReadHeader()
{
	uint8_t signature[8];
	if( io.Read( signature, sizeof( signature ) ) != sizeof( signature ) || std::memcmp( signature, PngSignature, 8 ) != 0 ) {
		Fail( io, nullptr );
	}
	// The eight bytes are already consumed; without this call libpng would look for the signature
	// again and fail.
	png_set_sig_bytes( read.png, 8 );
	if( !StepReadInfo( read.png, read.info, &width, &height, &bitDepth, &colorType ) ) {
		Fail( io, nullptr );
	}
	transparency = png_get_valid( read.png, read.info, PNG_INFO_tRNS ) != 0;
	layout.Width = static_cast<int>( width );
	layout.Height = static_cast<int>( height );
	png_uint_32 xPixelsPerMetre = 0;
	png_uint_32 yPixelsPerMetre = 0;
	int unit = 0;
	// A pHYs chunk without a unit states only the pixel's aspect ratio, so the layout then keeps
	// its default resolutions.
	if( png_get_pHYs( read.png, read.info, &xPixelsPerMetre, &yPixelsPerMetre, &unit ) != 0 && unit == PNG_RESOLUTION_METER ) {
		layout.XResolution = DpiFromPixelsPerMetre( xPixelsPerMetre );
		layout.YResolution = DpiFromPixelsPerMetre( yPixelsPerMetre );
	}
	// The orientation of an eXIf chunk before the image data.
	png_bytep exif = nullptr;
	png_uint_32 exifSize = 0;
	// Eight bytes is the size of a TIFF header, the least an EXIF structure can have. The chunk
	// lacks the six-byte prefix of a JPEG EXIF block, so it is put back for ParseExif. A chunk
	// that does not parse leaves the default orientation.
	if( png_get_eXIf_1( read.png, read.info, &exifSize, &exif ) != 0 && exif != nullptr && exifSize >= 8 && exifSize < ( 1u << 20 ) ) {
		std::vector<uint8_t> block = { 'E', 'x', 'i', 'f', 0, 0 };
		block.insert( block.end(), exif, exif + exifSize );
		CExifValues values;
		if( ParseExif( block.data(), block.size(), values ) ) {
			layout.Orientation = values.Orientation;
		}
	}
	// 1-bit gray with a tRNS chunk goes to the gray case instead, because blending can change its
	// levels: a transparent black must come out as 255.
	if( colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 1 && !transparency ) {
		kind = K_Bits;
		layout.ColorType = Image::ICT_BlackWhite;
	} else if( colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA ) {
		kind = K_Gray;
		layout.ColorType = Image::ICT_Gray;
	} else if( colorType == PNG_COLOR_TYPE_PALETTE ) {
		kind = K_Palette;
		AnalysePalette();
	} else {
		kind = K_Rgb;
		layout.ColorType = Image::ICT_Color;
	}
	return layout;
}

// Blends each palette entry over white, then derives the page's colour type from the results. An
// entry that is coloured but fully transparent therefore counts as white.
void CPngDecoder::AnalysePalette()
{
	png_colorp palette = nullptr;
	int count = 0;
	if( png_get_PLTE( read.png, read.info, &palette, &count ) == 0 ) {
		count = 0;
	}
	png_bytep alphas = nullptr;
	int alphaCount = 0;
	if( !transparency || png_get_tRNS( read.png, read.info, &alphas, &alphaCount, nullptr ) == 0 ) {
		alphaCount = 0;
	}
	// Depths 1, 2, 4 and 8 give 2, 4, 16 and 256 entries, so every index a pixel can hold has a
	// slot in paletteColor.
	const int entries = 1 << bitDepth;
	bool gray = true;
	bool blackWhite = bitDepth == 1;
	// Indices past the table read as black.
	for( int i = 0; i < entries; i++ ) {
		uint8_t* color = paletteColor[i];
		if( i < count ) {
			// A tRNS chunk may be shorter than the palette; the entries it leaves out are opaque.
			const uint32_t alpha = i < alphaCount ? alphas[i] : 255;
			color[0] = OverWhite( palette[i].red, alpha );
			color[1] = OverWhite( palette[i].green, alpha );
			color[2] = OverWhite( palette[i].blue, alpha );
		}
		gray = gray && color[0] == color[1] && color[1] == color[2];
		// Testing red is enough, since the result counts only together with gray. Black-and-white
		// also needs depth 1, because the index bits go to the sink as they are; a 2-bit palette
		// of black and white becomes gray.
		blackWhite = blackWhite && ( color[0] == 0 || color[0] == 255 );
	}
	layout.ColorType = gray && blackWhite ? Image::ICT_BlackWhite : gray ? Image::ICT_Gray : Image::ICT_Color;
}

// Palette images get no expansion or alpha here: EmitRow needs the raw indices, and AnalysePalette
// has already applied their transparency.
unsigned CPngDecoder::Transforms() const
{
	unsigned transforms = 0;
	if( kind == K_Gray && bitDepth < 8 ) {
		transforms |= PT_ExpandGray;
	}
	if( ( kind == K_Gray || kind == K_Rgb ) && transparency ) {
		transforms |= PT_TransparencyToAlpha;
	}
	if( bitDepth == 16 ) {
		transforms |= PT_Scale16;
	}
	return transforms;
}

// Pixels are packed from the high bits down. At depth 2, pixel 5 lies in row[1], shifted right by
// 6 - 2 * 1 = 4 and masked with 3.
int CPngDecoder::Index( const uint8_t* row, uint32_t x ) const
{
	switch( bitDepth ) {
		case 1:
			return row[x / 8] >> ( 7 - x % 8 ) & 1;
		case 2:
			return row[x / 4] >> ( 6 - 2 * ( x % 4 ) ) & 3;
		case 4:
			return row[x / 2] >> ( x % 2 == 0 ? 4 : 0 ) & 15;
		default:
			return row[x];
	}
}

// Channels is the count after the transformations: 2 for gray or 4 for RGB means that an alpha
// byte follows each pixel and has to be blended away.
void CPngDecoder::EmitRow( int y, const uint8_t* row, int channels )
{
	switch( kind ) {
		case K_Bits:
			sink->PutBitsRow( y, row, false );
			return;
		case K_Gray:
			if( channels == 1 ) {
				sink->PutGrayRow( y, row, true );
				return;
			}
			for( uint32_t x = 0; x < width; x++ ) {
				converted[x] = OverWhite( row[2 * x], row[2 * x + 1] );
			}
			sink->PutGrayRow( y, converted.data(), true );
			return;
		case K_Palette:
			if( layout.ColorType == Image::ICT_BlackWhite ) {
				const bool black0 = paletteColor[0][0] == 0;
				const bool black1 = paletteColor[1][0] == 0;
				// With one black and one white entry the indices already form a bitmap, and black1
				// says whether a set bit is black. If both entries are equal the page is uniform,
				// so a constant row replaces the indices; a width of 10 fills (10 + 7) / 8 = 2
				// bytes.
				if( black0 != black1 ) {
					sink->PutBitsRow( y, row, black1 );
				} else {
					std::fill( converted.begin(), converted.begin() + ( width + 7 ) / 8, black0 ? 0xFF : 0x00 );
					sink->PutBitsRow( y, converted.data(), true );
				}
				return;
			}
			if( layout.ColorType == Image::ICT_Gray ) {
				for( uint32_t x = 0; x < width; x++ ) {
					converted[x] = paletteColor[Index( row, x )][0];
				}
				sink->PutGrayRow( y, converted.data(), true );
				return;
			}
			for( uint32_t x = 0; x < width; x++ ) {
				std::memcpy( converted.data() + 3 * x, paletteColor[Index( row, x )], 3 );
			}
			sink->PutRgbRow( y, converted.data(), true );
			return;
		case K_Rgb:
			if( channels == 3 ) {
				sink->PutRgbRow( y, row, true );
				return;
			}
			for( uint32_t x = 0; x < width; x++ ) {
				const uint8_t* pixel = row + 4 * x;
				converted[3 * x] = OverWhite( pixel[0], pixel[3] );
				converted[3 * x + 1] = OverWhite( pixel[1], pixel[3] );
				converted[3 * x + 2] = OverWhite( pixel[2], pixel[3] );
			}
			sink->PutRgbRow( y, converted.data(), true );
			return;
	}
}

// The order is fixed: header, layout check, transformations, buffers, sink, rows. The check comes
// before any allocation that depends on the image's size.
void CPngDecoder::Decode()
{
	ReadHeader();
	CheckPageLayout( layout, io.File->GetLength(), io.Name );
	int passes = 1;
	if( !StepPrepare( read.png, read.info, Transforms(), &passes ) ) {
		Fail( io, nullptr );
	}
	const int channels = png_get_channels( read.png, read.info );
	const size_t rowBytes = png_get_rowbytes( read.png, read.info );
	// The bytes EmitRow will read from a row, computed in 64 bits so that the product cannot wrap.
	// Ten 1-bit gray pixels need (10 + 7) / 8 = 2. A smaller libpng row would let EmitRow read
	// past the buffer.
	const uint64_t needed = ( uint64_t{ width } * static_cast<uint64_t>( png_get_bit_depth( read.png, read.info ) ) * channels + 7 ) / 8;
	if( rowBytes < needed ) {
		Fail( io, nullptr );
	}
	converted.resize( size_t{ width } * 3 );
	TWK_ASSERT( sink != nullptr );
	sink->Begin( layout );
	if( passes == 1 ) {
		std::vector<uint8_t> row( rowBytes );
		for( uint32_t y = 0; y < height; y++ ) {
			if( !StepReadRow( read.png, row.data() ) ) {
				Fail( io, &Image::ERR_IMAGE_ZIP_CODEC_ERROR );
			}
			EmitRow( static_cast<int>( y ), row.data(), channels );
		}
	} else {
		// Each pass adds pixels to rows that hold the earlier passes. The rows
		// wait in a temporary file, which the page cache holds or gives back,
		// not in the process's memory.
		if( uint64_t{ rowBytes } * height > MaxInterlacedBytes ) {
			Fail( io, nullptr );
		}
		const Twk::CTemporaryFileName rowsName( u"png" );
		Twk::CFile rows;
		rows.Open( rowsName.Name(), Twk::CFile::modeReadWrite | Twk::CFile::modeCreate );
		std::vector<uint8_t> row( rowBytes );
		for( int pass = 0; pass < passes; pass++ ) {
			for( uint32_t y = 0; y < height; y++ ) {
				// libpng leaves rows outside the pass as they are.
				const bool inPass = PNG_ROW_IN_INTERLACE_PASS( y, pass ) != 0;
				const int64_t at = static_cast<int64_t>( rowBytes ) * y;
				if( inPass ) {
					// The file grows as rows are written, so a row not stored yet reads short or
					// as a gap. Clearing the buffer first makes its missing bytes zero, which is
					// why the count read is not checked here.
					std::fill( row.begin(), row.end(), 0 );
					rows.Seek( at, Twk::CBaseFile::SeekBegin );
					ReadAvailable( rows, row.data(), rowBytes );
				}
				// Called for rows outside the pass as well, because libpng counts every row of
				// every pass. The buffer then holds some other row and is not written back.
				if( !StepReadRow( read.png, row.data() ) ) {
					Fail( io, &Image::ERR_IMAGE_ZIP_CODEC_ERROR );
				}
				if( inPass ) {
					rows.Seek( at, Twk::CBaseFile::SeekBegin );
					rows.Write( row.data(), rowBytes );
				}
			}
		}
		rows.SeekToBegin();
		for( uint32_t y = 0; y < height; y++ ) {
			// By now every row has been in some pass and was stored whole, so a short read is a
			// failure.
			if( ReadAvailable( rows, row.data(), rowBytes ) != rowBytes ) {
				Fail( io, nullptr );
			}
			EmitRow( static_cast<int>( y ), row.data(), channels );
		}
	}
	// Every row is whole: what follows the image data (a missing or damaged
	// IEND chunk) does not matter.
	StepReadEnd( read.png );
	// The result of the last step is ignored, but an error of the file object itself is still
	// raised.
	io.RaiseFileError();
}

// The writing counterpart of CPngReadStruct, with the same ownership and the same need for a
// CPngIo that outlives it.
class CPngWriteStruct {
public:
	explicit CPngWriteStruct( CPngIo& io )
	{
		png = png_create_write_struct( PNG_LIBPNG_VER_STRING, &io, PngError, PngWarning );
		info = png == nullptr ? nullptr : png_create_info_struct( png );
		if( info == nullptr ) {
			png_destroy_write_struct( &png, nullptr );
			Twk::GenerateMemoryException();
		}
		png_set_write_fn( png, &io, PngWrite, PngFlush );
	}
	~CPngWriteStruct() { png_destroy_write_struct( &png, &info ); }
	CPngWriteStruct( const CPngWriteStruct& ) = delete;
	CPngWriteStruct& operator=( const CPngWriteStruct& ) = delete;

	png_structp png = nullptr;
	png_infop info = nullptr;
};

} // namespace

void DecodePngFile( Twk::CBaseFile& file, CPageSink& sink )
{
	CPngDecoder( file, &sink ).Decode();
}

CPageLayout ReadPngLayout( Twk::CBaseFile& file )
{
	// ReadHeader returns a reference into the temporary decoder; returning by value copies the
	// layout before the decoder is destroyed.
	return CPngDecoder( file, nullptr ).ReadHeader();
}

void EncodePngFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params )
{
	const CPageLayout& layout = source.Layout();
	CPngIo io( file );
	CPngWriteStruct write( io );
	// The orientation in an eXIf chunk: the TIFF structure of an EXIF block.
	std::vector<uint8_t> exif = MakeExif( 0, 0, layout.Orientation );
	// Drops the six-byte prefix that ReadHeader adds back when it parses the chunk.
	exif.erase( exif.begin(), exif.begin() + 6 );
	const bool blackWhite = layout.ColorType == Image::ICT_BlackWhite;
	const bool color = layout.ColorType == Image::ICT_Color;
	// An orientation outside 1 to 8 has no EXIF meaning, so the chunk is then left out.
	if( !StepWriteHeader( write.png, write.info, static_cast<uint32_t>( layout.Width ), static_cast<uint32_t>( layout.Height ),
			blackWhite ? 1 : 8, color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
			static_cast<uint32_t>( PixelsPerMetreFromDpi( layout.XResolution ) ),
			static_cast<uint32_t>( PixelsPerMetreFromDpi( layout.YResolution ) ), params.GetCompressionLevel(),
			layout.Orientation >= 1 && layout.Orientation <= 8 ? &exif : nullptr ) )
	{
		Fail( io, &Image::ERR_IMAGE_ZIP_CODEC_ERROR );
	}
	// The file is not interlaced, so each row is written once, from top to bottom.
	for( int y = 0; y < layout.Height; y++ ) {
		// A 1-bit gray row holds light: 1 is white.
		const uint8_t* row = blackWhite ? source.BitsRow( y, false ) : color ? source.RgbRow( y, true ) : source.GrayRow( y, true );
		if( !StepWriteRow( write.png, row ) ) {
			Fail( io, &Image::ERR_IMAGE_ZIP_CODEC_ERROR );
		}
	}
	if( !StepWriteEnd( write.png, write.info ) ) {
		Fail( io, &Image::ERR_IMAGE_ZIP_CODEC_ERROR );
	}
}

namespace {

// Deflate is PNG's one compression method, whatever the colour type.
std::vector<Image::TImageCompression> PngCompressions( TImageColorType )
{
	return { Image::IC_Zip };
}

constexpr CSinglePageCodec PngCodec{ ReadPngLayout, DecodePngFile, EncodePngFile, PngCompressions };

class CPngImageFileFormat : public CSinglePageFormat {
public:
	CPngImageFileFormat() : CSinglePageFormat( Image::IFF_Png, u"PNG", u"image/png", { u"png" }, sizeof( PngSignature ), PngCodec ) {}

	bool IsSignature( const uint8_t* bytes, size_t count ) const override
	{
		// The count is tested first, so that memcmp does not read past a shorter buffer.
		return count >= sizeof( PngSignature ) && std::memcmp( bytes, PngSignature, sizeof( PngSignature ) ) == 0;
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CPngImageFileFormat, u"Image.Format.PngImageFileFormat" );
