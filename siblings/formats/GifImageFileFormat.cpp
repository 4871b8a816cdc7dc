// The GIF format module ("Image.Format.GifImageFileFormat", id 2) over giflib:
// every frame a page of its own size, interlaced or not, its transparent
// index white; pages whose colours are black and white or gray become
// run-length or gray images. It writes black-white, gray and colour pages
// (more than 256 colours reduced by giflib's quantizer), one frame each.
#include "siblings/formats/FormatCommon.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <gif_lib.h>

#include <cstring>
#include <map>

namespace ImageFormats {

namespace {

// The image separator, the extension introducer and the trailer.
constexpr uint8_t GifTrailer = 0x3B;

int GifRead( GifFileType* gif, GifByteType* buffer, int count )
{
	// giflib hands back the pointer given to DGifOpen or EGifOpen, so both must receive the
	// address of a CCallbackFile, or this cast is invalid.
	auto* io = static_cast<CCallbackFile*>( gif->UserData );
	return count <= 0 ? 0 : static_cast<int>( io->Read( buffer, static_cast<size_t>( count ) ) );
}

int GifWrite( GifFileType* gif, const GifByteType* buffer, int count )
{
	auto* io = static_cast<CCallbackFile*>( gif->UserData );
	// giflib takes a result different from count as a write error, so a failed Write answers 0 and
	// the giflib call then fails.
	return count <= 0 || io->Write( buffer, static_cast<size_t>( count ) ) ? count : 0;
}

// giflib's decoder, closed on every path.
class CGifInput {
public:
	explicit CGifInput( CCallbackFile& io ) : io( io )
	{
		int error = 0;
		// giflib reads the header, the screen descriptor and a global colour table here, so the
		// file must stand at the start of the GIF data. If this fails the constructor raises, and
		// the destructor does not run on the null handle.
		gif = DGifOpen( &io, GifRead, &error );
		if( gif == nullptr ) {
			Fail( nullptr );
		}
	}
	~CGifInput()
	{
		int error = 0;
		DGifCloseFile( gif, &error );
	}
	CGifInput( const CGifInput& ) = delete;
	CGifInput& operator=( const CGifInput& ) = delete;

	// The file's error, else the invalid-file error or the codec error.
	[[noreturn]] void Fail( const Twk::CError* codecError )
	{
		// A failed read also surfaces as a giflib error, so the file's own error is raised first;
		// otherwise an I/O failure would be reported as a damaged file.
		io.RaiseFileError();
		if( codecError != nullptr && gif != nullptr ) {
			RaiseCodecError( *codecError, io.Name, GifErrorString( gif->Error ) );
		}
		RaiseInvalidFile( io.Name );
	}
	void Check( int result, const Twk::CError* codecError = nullptr )
	{
		if( result != GIF_OK ) {
			Fail( codecError );
		}
	}
	// Skips the data blocks that follow an extension or an image descriptor.
	void SkipImageData()
	{
		int codeSize = 0;
		GifByteType* block = nullptr;
		Check( DGifGetCode( gif, &codeSize, &block ) );
		// giflib gives a null block at the end of the image data. Walking the blocks this way
		// passes over the compressed pixels without decoding them.
		while( block != nullptr ) {
			Check( DGifGetCodeNext( gif, &block ) );
		}
	}

	// giflib keeps the address of this object for its callbacks, so it must outlive the decoder;
	// callers declare it before the CGifInput.
	CCallbackFile& io;
	GifFileType* gif = nullptr;
};

struct CGifFrame {
	// The position just after the frame's image separator.
	int64_t Position = 0;
	// The transparent index, or -1.
	int Transparent = -1;
};

class CGifDecoder : public CPageDecoder {
public:
	explicit CGifDecoder( Twk::CBaseFile& file ) : file( file ), name( file.GetFileName() )
	{
		// The constructor scans the whole file once and notes where each frame starts, so that
		// DecodePage can go straight to one page. Damage in the record structure of a later frame
		// therefore raises here, before a page is decoded.
		CCallbackFile io( file );
		CGifInput input( io );
		int transparent = -1;
		for( ;; ) {
			GifRecordType type = UNDEFINED_RECORD_TYPE;
			input.Check( DGifGetRecordType( input.gif, &type ) );
			if( type == TERMINATE_RECORD_TYPE ) {
				break;
			}
			if( type == EXTENSION_RECORD_TYPE ) {
				int code = 0;
				GifByteType* data = nullptr;
				input.Check( DGifGetExtension( input.gif, &code, &data ) );
				// data[0] is the block's length, bit 0 of data[1] says whether there is a
				// transparent index, and data[4] is that index. The length test keeps a short
				// block from being read past its end.
				if( code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4 ) {
					transparent = ( data[1] & 1 ) != 0 ? data[4] : -1;
				}
				while( data != nullptr ) {
					input.Check( DGifGetExtensionNext( input.gif, &data ) );
				}
				continue;
			}
			if( type != IMAGE_DESC_RECORD_TYPE || frames.size() >= MaxPageCount ) {
				input.Fail( nullptr );
			}
			// The record type call has just consumed the separator byte, so the position is that
			// of the image descriptor, where DecodePage resumes.
			frames.push_back( { file.GetPosition(), transparent } );
			// A graphics control extension applies only to the next image; without this reset its
			// transparent index would leak into later frames.
			transparent = -1;
			input.Check( DGifGetImageDesc( input.gif ) );
			input.SkipImageData();
		}
		if( frames.empty() ) {
			RaiseInvalidFile( name );
		}
	}

	int PageCount() const override { return static_cast<int>( frames.size() ); }
	void DecodePage( int index, CPageSink& sink ) override;

private:
	Twk::CBaseFile& file;
	const Twk::CUnicodeString name;
	std::vector<CGifFrame> frames;
};

void CGifDecoder::DecodePage( int index, CPageSink& sink )
{
	// Every page gets a fresh giflib decoder, which reads the header again for the global colour
	// table and then jumps to the frame. Pages can thus be decoded in any order, and nothing of an
	// earlier frame is drawn beneath them.
	file.SeekToBegin();
	CCallbackFile io( file );
	CGifInput input( io );
	const CGifFrame& frame = frames[static_cast<size_t>( index )];
	file.Seek( frame.Position, Twk::CBaseFile::SeekBegin );
	input.Check( DGifGetImageDesc( input.gif ) );
	const GifImageDesc& desc = input.gif->Image;
	// A frame's own colour table takes precedence over the global one; a frame with neither is an
	// invalid file.
	const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : input.gif->SColorMap;
	if( map == nullptr || map->Colors == nullptr ) {
		input.Fail( nullptr );
	}
	// Indices past the table read as black.
	uint8_t palette[256][3] = {};
	const int colors = std::min( map->ColorCount, 256 );
	for( int i = 0; i < colors; i++ ) {
		palette[i][0] = map->Colors[i].Red;
		palette[i][1] = map->Colors[i].Green;
		palette[i][2] = map->Colors[i].Blue;
	}
	if( frame.Transparent >= 0 ) {
		// This must follow the palette copy and precede the classification: a coloured entry that
		// serves only as the transparent index becomes white and no longer makes the page a colour
		// page. The index comes from one byte, so it fits the 256 entries.
		std::memset( palette[frame.Transparent], 255, 3 );
	}
	CPageLayout layout;
	layout.Width = desc.Width;
	layout.Height = desc.Height;
	// The palette is classified, not the pixels, so the type is known before a row is decoded. One
	// coloured entry gives a colour page even if no pixel uses it; the black filler entries
	// cannot.
	layout.ColorType = ClassifyRgbPixels( &palette[0][0], 256 );
	CheckPageLayout( layout, file.GetLength(), name );
	const size_t width = static_cast<size_t>( layout.Width );
	std::vector<GifPixelType> line( width );
	std::vector<uint8_t> out( width * 3 );
	sink.Begin( layout );
	// Interlaced rows come in four passes.
	static constexpr int Starts[] = { 0, 4, 2, 1 };
	static constexpr int Steps[] = { 8, 8, 4, 2 };
	// With a height of 10 the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
	// and 9. The sink gets each row once, but not from top to bottom.
	const int passes = desc.Interlace ? 4 : 1;
	for( int pass = 0; pass < passes; pass++ ) {
		const int step = desc.Interlace ? Steps[pass] : 1;
		for( int y = desc.Interlace ? Starts[pass] : 0; y < layout.Height; y += step ) {
			// The sink has already begun, so an error here can leave it with part of the page. Bad
			// pixel data is reported with giflib's own text instead of as an invalid file.
			input.Check( DGifGetLine( input.gif, line.data(), layout.Width ), &Image::ERR_IMAGE_FILE_CODEC_ERROR );
			if( layout.ColorType == Image::ICT_Color ) {
				for( size_t x = 0; x < width; x++ ) {
					std::memcpy( out.data() + 3 * x, palette[line[x]], 3 );
				}
				sink.PutRgbRow( y, out.data(), true );
			} else if( layout.ColorType == Image::ICT_Gray ) {
				for( size_t x = 0; x < width; x++ ) {
					out[x] = palette[line[x]][0];
				}
				sink.PutGrayRow( y, out.data(), true );
			} else {
				// The pixels are ORed in below, so the bits of the previous row must be cleared
				// first; a width of 10 needs 2 bytes.
				std::memset( out.data(), 0, ( width + 7 ) / 8 );
				for( size_t x = 0; x < width; x++ ) {
					// Black sets the bit, leftmost pixel highest: a black pixel at x = 10 sets
					// 0x80 >> 2 = 0x20 in byte 1.
					out[x / 8] |= static_cast<uint8_t>( ( palette[line[x]][0] == 0 ? 0x80 : 0 ) >> ( x % 8 ) );
				}
				sink.PutBitsRow( y, out.data(), true );
			}
		}
	}
}

class CGifEncoder : public CPageEncoder {
public:
	explicit CGifEncoder( Twk::CBaseFile& file ) : io( file ) {}
	~CGifEncoder() override
	{
		if( gif != nullptr ) {
			int error = 0;
			try {
				if( pages > 0 ) {
					// EGifCloseFile writes a trailer of its own, so it is placed over the one
					// WritePage left. With no finished page there is no trailer to step back over.
					io.File->Seek( -1, Twk::CBaseFile::SeekCurrent );
				}
			} catch( const std::exception& e ) {
				// An exception must not leave the destructor, so a failed seek is only reported
				// and giflib's handle is still closed.
				Twk::ReportFault( __FILE__, __LINE__, e.what() );
			}
			EGifCloseFile( gif, &error );
		}
	}
	CGifEncoder( const CGifEncoder& ) = delete;
	CGifEncoder& operator=( const CGifEncoder& ) = delete;

	void WritePage( CPageSource& source, const Image::IImageWriteParams& params ) override;

private:
	CCallbackFile io;
	GifFileType* gif = nullptr;
	int pages = 0;

	void Check( int result )
	{
		io.RaiseFileError();
		if( result != GIF_OK ) {
			RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, io.Name, GifErrorString( gif->Error ) );
		}
	}
};

// The page's pixels as palette indices, and the palette.
struct CIndexedPage {
	std::vector<GifPixelType> Indices;
	std::vector<GifColorType> Colors;
};

CIndexedPage IndexPage( CPageSource& source )
{
	const CPageLayout& layout = source.Layout();
	const size_t width = static_cast<size_t>( layout.Width );
	const size_t count = width * static_cast<size_t>( layout.Height );
	CIndexedPage page;
	page.Indices.resize( count );
	if( layout.ColorType == Image::ICT_BlackWhite ) {
		// The order matters: a pixel's bit is used directly as its index, 0 for black and 1 for
		// white.
		page.Colors = { { 0, 0, 0 }, { 255, 255, 255 } };
		for( int y = 0; y < layout.Height; y++ ) {
			const uint8_t* bits = source.BitsRow( y, false );
			for( size_t x = 0; x < width; x++ ) {
				page.Indices[y * width + x] = bits[x / 8] >> ( 7 - x % 8 ) & 1;
			}
		}
		return page;
	}
	if( layout.ColorType == Image::ICT_Gray ) {
		// Entry i is gray level i, so brightness rows can be copied as indices without a lookup.
		for( int i = 0; i < 256; i++ ) {
			const auto level = static_cast<GifByteType>( i );
			page.Colors.push_back( { level, level, level } );
		}
		for( int y = 0; y < layout.Height; y++ ) {
			std::memcpy( page.Indices.data() + y * width, source.GrayRow( y, true ), width );
		}
		return page;
	}
	// Colour: exact while there are at most 256 colours, else quantized.
	std::vector<GifByteType> planes( count * 3 );
	std::map<uint32_t, GifPixelType> seen;
	bool exact = true;
	for( int y = 0; y < layout.Height; y++ ) {
		const uint8_t* rgb = source.RgbRow( y, true );
		for( size_t x = 0; x < width; x++ ) {
			const size_t at = y * width + x;
			planes[at] = rgb[3 * x];
			planes[count + at] = rgb[3 * x + 1];
			planes[2 * count + at] = rgb[3 * x + 2];
			if( exact ) {
				const uint32_t key = uint32_t{ rgb[3 * x] } << 16 | uint32_t{ rgb[3 * x + 1] } << 8 | rgb[3 * x + 2];
				auto found = seen.find( key );
				if( found == seen.end() ) {
					if( seen.size() == 256 ) {
						exact = false;
						continue;
					}
					// The new index is the number of colours seen before, which is also the
					// position its colour takes in Colors; the two must grow together. The limit
					// of 256 keeps the index within a byte.
					found = seen.emplace( key, static_cast<GifPixelType>( seen.size() ) ).first;
					page.Colors.push_back( { rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2] } );
				}
				page.Indices[at] = found->second;
			}
		}
	}
	if( !exact ) {
		// The colours gathered so far are dropped, and the quantizer rewrites the index of every
		// pixel along with the palette.
		page.Colors.assign( 256, GifColorType{} );
		int size = 256;
		if( GifQuantizeBuffer( static_cast<unsigned>( width ), static_cast<unsigned>( layout.Height ), &size, planes.data(),
				planes.data() + count, planes.data() + 2 * count, page.Indices.data(), page.Colors.data() ) != GIF_OK )
		{
			Twk::GenerateMemoryException();
		}
	}
	// giflib's tables hold a power of two of colours.
	size_t entries = 2;
	// Five colours give 8 entries and a single colour gives 2, the rest filled with black.
	// GifMakeMapObject returns null for other sizes, which WritePage would report as lack of
	// memory.
	while( entries < page.Colors.size() ) {
		entries *= 2;
	}
	page.Colors.resize( entries, GifColorType{} );
	return page;
}

void CGifEncoder::WritePage( CPageSource& source, const Image::IImageWriteParams& )
{
	const CPageLayout& layout = source.Layout();
	// GIF stores widths and heights in 16 bits.
	if( layout.Width > 65535 || layout.Height > 65535 ) {
		TWK_INTERNAL_ERROR( "a GIF page larger than 65535" );
	}
	CIndexedPage page = IndexPage( source );
	ColorMapObject* map = GifMakeMapObject( static_cast<int>( page.Colors.size() ), page.Colors.data() );
	if( map == nullptr ) {
		Twk::GenerateMemoryException();
	}
	// Frees the map on every way out, including the exceptions of the checks below.
	struct CMapHolder {
		ColorMapObject* Map;
		~CMapHolder() { GifFreeMapObject( Map ); }
	} holder{ map };
	// giflib is opened with the first page because the screen descriptor needs a size, and it
	// takes that page's. There is no global colour table; each page brings its own.
	if( gif == nullptr ) {
		int error = 0;
		gif = EGifOpen( &io, GifWrite, &error );
		if( gif == nullptr ) {
			io.RaiseFileError();
			RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, io.Name, GifErrorString( error ) );
		}
		// The version must be set before the screen descriptor, since that call writes the file
		// header.
		EGifSetGifVersion( gif, true );
		Check( EGifPutScreenDesc( gif, layout.Width, layout.Height, 8, 0, nullptr ) );
	} else {
		// Over the trailer of the last page.
		io.File->Seek( -1, Twk::CBaseFile::SeekCurrent );
	}
	Check( EGifPutImageDesc( gif, 0, 0, layout.Width, layout.Height, false, map ) );
	const size_t width = static_cast<size_t>( layout.Width );
	for( int y = 0; y < layout.Height; y++ ) {
		// giflib ends the compressed data itself once the last row is in, so the trailer can then
		// go straight to the file.
		Check( EGifPutLine( gif, page.Indices.data() + y * width, layout.Width ) );
	}
	// The file is whole after each page: the trailer, written over by the next.
	io.File->Write( &GifTrailer, 1 );
	io.File->Flush();
	// Counted only once the trailer is written, because the destructor relies on it to know that
	// there is one to step back over.
	pages++;
}

std::vector<Image::TImageCompression> GifCompressions( TImageColorType )
{
	return { Image::IC_Lzw };
}

constexpr CMultiPageCodec GifCodec{
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageDecoder> { return std::make_unique<CGifDecoder>( file ); },
	[]( Twk::CBaseFile& file ) -> std::unique_ptr<CPageEncoder> { return std::make_unique<CGifEncoder>( file ); },
	GifCompressions };

class CGifImageFileFormat : public CMultiPageFormat {
public:
	CGifImageFileFormat() : CMultiPageFormat( Image::IFF_Gif, u"GIF", u"image/gif", { u"gif" }, 6, GifCodec ) {}
	bool IsSignature( const uint8_t* bytes, size_t count ) const override
	{
		// The length is tested first so that a shorter buffer is not read past its end.
		return count >= 6 && ( std::memcmp( bytes, "GIF87a", 6 ) == 0 || std::memcmp( bytes, "GIF89a", 6 ) == 0 );
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CGifImageFileFormat, u"Image.Format.GifImageFileFormat" );
