// The JPEG 2000 format module ("Image.Format.Jpeg2kImageFileFormat", id 6)
// over OpenJPEG: JP2 files and raw codestreams of one to four components
// (gray, gray with alpha, RGB or sYCC, RGB with alpha), any precision scaled
// to 8 bits, subsampled components sampled at each pixel; the capture
// resolution box (else the display one) gives the resolution. It writes JP2
// files with a capture resolution box, or raw codestreams where the file's
// name asks for one (j2k, j2c, jpc): lossless by default, lossy for IC_Jpeg.
#include "siblings/formats/FormatCommon.h"

#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"

#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ImageFormats {

namespace {

constexpr uint8_t Jp2Signature[12] = { 0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10 };
constexpr uint8_t CodestreamSignature[4] = { 0xFF, 0x4F, 0xFF, 0x51 };
// OpenJPEG decodes a whole page into 32-bit samples: at most this much.
constexpr int64_t MaxSampleBytes = int64_t{ 1 } << 30;

bool IsJp2( const uint8_t* bytes, size_t count )
{
	return count >= sizeof( Jp2Signature ) && std::memcmp( bytes, Jp2Signature, sizeof( Jp2Signature ) ) == 0;
}

bool IsCodestream( const uint8_t* bytes, size_t count )
{
	return count >= sizeof( CodestreamSignature ) && std::memcmp( bytes, CodestreamSignature, sizeof( CodestreamSignature ) ) == 0;
}

uint32_t Get32Big( const uint8_t* p )
{
	return uint32_t{ p[0] } << 24 | uint32_t{ p[1] } << 16 | uint32_t{ p[2] } << 8 | p[3];
}

void Put32Big( uint8_t* p, uint32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		p[i] = static_cast<uint8_t>( value >> ( 24 - 8 * i ) );
	}
}

// The boxes in bytes[begin, end): type and content range of each.
struct CBox {
	// All positions are offsets into the byte vector and not pointers, so they stay usable after
	// the vector reallocates. Begin is where the box's header starts, and End is one past its last
	// byte.
	uint32_t Type = 0;
	size_t Begin = 0;
	size_t ContentBegin = 0;
	size_t End = 0;
};

// Walks sibling boxes without entering them; callers descend by calling again with a box's content
// range. It stops quietly at the first malformed or cut-off box and returns those before it. With
// a 12-byte box at 0 and a 20-byte box at 12, the second has content from 20 to 32.
std::vector<CBox> ReadBoxes( const std::vector<uint8_t>& bytes, size_t begin, size_t end, size_t maxBoxes )
{
	std::vector<CBox> boxes;
	for( size_t at = begin; at + 8 <= end && boxes.size() < maxBoxes; ) {
		uint64_t length = Get32Big( bytes.data() + at );
		size_t header = 8;
		// A length of 1 means that the real length follows the type as 64 bits, which makes the
		// header 16 bytes. A length of 0 means that the box runs to the end of the range.
		if( length == 1 ) {
			if( at + 16 > end ) {
				break;
			}
			length = uint64_t{ Get32Big( bytes.data() + at + 8 ) } << 32 | Get32Big( bytes.data() + at + 12 );
			header = 16;
		} else if( length == 0 ) {
			length = end - at;
		}
		// A length shorter than its own header would stall or misdirect the walk, and one past the
		// range would lead to reads outside the bytes. Comparing with end - at avoids overflow in
		// at + length.
		if( length < header || length > end - at ) {
			break;
		}
		boxes.push_back( { Get32Big( bytes.data() + at + 4 ), at, at + header, at + static_cast<size_t>( length ) } );
		at += static_cast<size_t>( length );
	}
	return boxes;
}

// Takes exactly four characters plus the terminator, so shorter names need their space, as in "res
// ". The value matches what Get32Big reads from a file: "jp2h" gives 0x6A703268.
constexpr uint32_t BoxType( const char ( &name )[5] )
{
	return uint32_t( uint8_t( name[0] ) ) << 24 | uint32_t( uint8_t( name[1] ) ) << 16 | uint32_t( uint8_t( name[2] ) ) << 8 | uint8_t( name[3] );
}

// Dots per inch of a resolution box's vertical and horizontal grid.
void ReadResolution( const uint8_t* box, CPageLayout& layout )
{
	const auto dpi = []( int numerator, int denominator, int exponent ) {
		if( denominator == 0 ) {
			return 0;
		}
		return ResolutionFromDpi( numerator / static_cast<double>( denominator ) * std::pow( 10.0, exponent ) * 0.0254 );
	};
	layout.YResolution = dpi( box[0] << 8 | box[1], box[2] << 8 | box[3], static_cast<int8_t>( box[8] ) );
	layout.XResolution = dpi( box[4] << 8 | box[5], box[6] << 8 | box[7], static_cast<int8_t>( box[9] ) );
}

// The resolution of a JP2 file's header box, read from the file's start.
void ReadJp2Resolution( Twk::CBaseFile& file, CPageLayout& layout )
{
	// The header box comes before the codestream: its start is enough.
	std::vector<uint8_t> bytes( 1 << 16 );
	file.SeekToBegin();
	// Shrinks the buffer to what was read, so a short file does not leave zero bytes to be parsed
	// as boxes.
	bytes.resize( ReadAvailable( file, bytes.data(), bytes.size() ) );
	for( const CBox& top : ReadBoxes( bytes, 0, bytes.size(), 64 ) ) {
		if( top.Type != BoxType( "jp2h" ) ) {
			continue;
		}
		for( const CBox& inner : ReadBoxes( bytes, top.ContentBegin, top.End, 64 ) ) {
			if( inner.Type != BoxType( "res " ) ) {
				continue;
			}
			// The kind is the outer loop so that a capture box wins over a display box whatever
			// their order in the file.
			for( const uint32_t kind : { BoxType( "resc" ), BoxType( "resd" ) } ) {
				for( const CBox& res : ReadBoxes( bytes, inner.ContentBegin, inner.End, 8 ) ) {
					if( res.Type == kind && res.End - res.ContentBegin >= 10 ) {
						ReadResolution( bytes.data() + res.ContentBegin, layout );
						return;
					}
				}
			}
		}
	}
}

// OpenJPEG's messages: the last error is kept for the error text.
void IgnoreMessage( const char*, void* )
{
}

// Called from within OpenJPEG, which no exception may cross: a text that
// cannot be kept is dropped.
void KeepMessage( const char* message, void* data ) noexcept
{
	auto* text = static_cast<std::string*>( data );
	try {
		*text = message != nullptr ? message : "";
	} catch( const std::bad_alloc& ) {
		text->clear();
	}
	// The library ends its messages with a line break, which would spoil the error text. Each new
	// message replaces the one before.
	while( !text->empty() && text->back() == '\n' ) {
		text->pop_back();
	}
}

// The file as an OpenJPEG input stream.
OPJ_SIZE_T StreamRead( void* buffer, OPJ_SIZE_T count, void* data )
{
	const size_t got = static_cast<CCallbackFile*>( data )->Read( buffer, count );
	// OpenJPEG takes -1 as the end of the stream; 0 would not tell it to stop.
	return got == 0 ? static_cast<OPJ_SIZE_T>( -1 ) : got;
}

// Moves forward only and refuses to pass the end of the file, instead of stopping there. An
// exception is stored in io and turned into a failure code, since it must not cross the C library;
// Fail raises it later.
OPJ_OFF_T StreamSkip( OPJ_OFF_T count, void* data )
{
	auto* io = static_cast<CCallbackFile*>( data );
	try {
		const int64_t at = io->File->GetPosition();
		if( count < 0 || at + count > io->File->GetLength() ) {
			return -1;
		}
		io->File->Seek( count, Twk::CBaseFile::SeekCurrent );
		return count;
	} catch( ... ) {
		io->FileError = std::current_exception();
		return -1;
	}
}

OPJ_BOOL StreamSeek( OPJ_OFF_T position, void* data )
{
	auto* io = static_cast<CCallbackFile*>( data );
	try {
		// The position just past the last byte is allowed.
		if( position < 0 || position > io->File->GetLength() ) {
			return OPJ_FALSE;
		}
		io->File->Seek( position, Twk::CBaseFile::SeekBegin );
		return OPJ_TRUE;
	} catch( ... ) {
		io->FileError = std::current_exception();
		return OPJ_FALSE;
	}
}

// OpenJPEG's objects of one decoding, freed on every path.
class CJ2kDecoding {
public:
	explicit CJ2kDecoding( Twk::CBaseFile& file ) : io( file )
	{
		uint8_t start[12] = {};
		const size_t got = ReadAvailable( file, start, sizeof( start ) );
		jp2 = IsJp2( start, got );
		if( !jp2 && !IsCodestream( start, got ) ) {
			RaiseInvalidFile( io.Name );
		}
		file.SeekToBegin();
		try {
			Open( file );
		} catch( ... ) {
			// A constructor that throws does not run its own destructor, so what Open had created
			// is freed here.
			Release();
			throw;
		}
	}
	~CJ2kDecoding() { Release(); }
	CJ2kDecoding( const CJ2kDecoding& ) = delete;
	CJ2kDecoding& operator=( const CJ2kDecoding& ) = delete;

	void Open( Twk::CBaseFile& file )
	{
		stream = opj_stream_create( 1 << 16, OPJ_TRUE );
		codec = opj_create_decompress( jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K );
		// Both objects are created before the test; if only one exists, the constructor's handler
		// frees it through Release.
		if( stream == nullptr || codec == nullptr ) {
			Twk::GenerateMemoryException();
		}
		// No free function is given, because io belongs to this object and not to the stream.
		opj_stream_set_user_data( stream, &io, nullptr );
		// Without the length, OpenJPEG cannot tell how much data remains in the stream.
		opj_stream_set_user_data_length( stream, static_cast<OPJ_UINT64>( file.GetLength() ) );
		opj_stream_set_read_function( stream, StreamRead );
		opj_stream_set_skip_function( stream, StreamSkip );
		opj_stream_set_seek_function( stream, StreamSeek );
		opj_set_info_handler( codec, IgnoreMessage, nullptr );
		opj_set_warning_handler( codec, IgnoreMessage, nullptr );
		opj_set_error_handler( codec, KeepMessage, &message );
		opj_dparameters_t parameters;
		opj_set_default_decoder_parameters( &parameters );
		if( !opj_setup_decoder( codec, &parameters ) || !opj_read_header( stream, codec, &image ) || image == nullptr ) {
			Fail( nullptr );
		}
	}
	// OpenJPEG's destroy functions accept null, so this works however far Open got. The pointers
	// are cleared so that a repeated call does nothing.
	void Release() noexcept
	{
		opj_image_destroy( image );
		opj_destroy_codec( codec );
		opj_stream_destroy( stream );
		image = nullptr;
		codec = nullptr;
		stream = nullptr;
	}

	[[noreturn]] void Fail( const Twk::CError* codecError )
	{
		// A stored file error comes first: a failed read also makes the codec fail, and the read
		// is the real cause. Otherwise the codec's message is used when an error kind is given,
		// and a plain invalid-file error when it is not.
		io.RaiseFileError();
		if( codecError != nullptr ) {
			RaiseCodecError( *codecError, io.Name, message.c_str() );
		}
		RaiseInvalidFile( io.Name );
	}

	// The page the header describes; raises for what cannot be a page.
	CPageLayout Layout()
	{
		CPageLayout layout;
		// The corners are unsigned, so they are subtracted in 64 bits: x0 = 100 with x1 = 40 gives
		// -60 and is rejected, where 32 bits would wrap to a huge width.
		const int64_t width = int64_t{ image->x1 } - image->x0;
		const int64_t height = int64_t{ image->y1 } - image->y0;
		const uint32_t count = image->numcomps;
		if( width < 1 || width > MaxPageSide || height < 1 || height > MaxPageSide || count < 1 || count > 4 ) {
			RaiseInvalidFile( io.Name );
		}
		for( uint32_t c = 0; c < count; c++ ) {
			const opj_image_comp_t& comp = image->comps[c];
			// CComponent divides by dx and dy and shifts by prec, so these bounds have to hold
			// before one is built.
			if( comp.prec < 1 || comp.prec > 31 || comp.dx < 1 || comp.dy < 1 || comp.dx > 255 || comp.dy > 255 ) {
				RaiseInvalidFile( io.Name );
			}
		}
		layout.Width = static_cast<int>( width );
		layout.Height = static_cast<int>( height );
		// Only a single 1-bit component makes a black-white page. With a second component the page
		// is gray with alpha, and three or four make it colour.
		const bool bitmap = count == 1 && image->comps[0].prec == 1;
		layout.ColorType = bitmap ? Image::ICT_BlackWhite : count <= 2 ? Image::ICT_Gray : Image::ICT_Color;
		if( jp2 ) {
			// The stream goes on from where it is.
			const int64_t position = io.File->GetPosition();
			ReadJp2Resolution( *io.File, layout );
			io.File->Seek( position, Twk::CBaseFile::SeekBegin );
		}
		return layout;
	}

	CCallbackFile io;
	bool jp2 = false;
	std::string message;
	opj_stream_t* stream = nullptr;
	opj_codec_t* codec = nullptr;
	opj_image_t* image = nullptr;
};

// Reads the header only; no pixels are decoded to learn the size and resolution.
CPageLayout ReadJ2kLayout( Twk::CBaseFile& file )
{
	CJ2kDecoding decoding( file );
	const CPageLayout layout = decoding.Layout();
	CheckPageLayout( layout, file.GetLength(), decoding.io.Name );
	return layout;
}

// A component's sample at a page pixel, scaled to 0..255.
class CComponent {
public:
	CComponent( const opj_image_comp_t& comp, const opj_image_t& image ) :
		comp( comp ),
		x0( ( image.x0 + comp.dx - 1 ) / comp.dx ),
		y0( ( image.y0 + comp.dy - 1 ) / comp.dy ),
		offset( comp.sgnd ? int64_t{ 1 } << ( comp.prec - 1 ) : 0 ),
		maximum( ( int64_t{ 1 } << comp.prec ) - 1 )
	{
	}
	// Has to be checked after decoding and before At, which reads the data and clamps to w - 1 and
	// h - 1.
	bool Valid() const { return comp.data != nullptr && comp.w >= 1 && comp.h >= 1; }
	uint8_t At( int64_t x, int64_t y ) const
	{
		// Page pixel to the component's grid, held within its samples.
		const int64_t cx = std::clamp<int64_t>( x / comp.dx - x0, 0, comp.w - 1 );
		const int64_t cy = std::clamp<int64_t>( y / comp.dy - y0, 0, comp.h - 1 );
		const int64_t value = std::clamp<int64_t>( int64_t{ comp.data[cy * comp.w + cx] } + offset, 0, maximum );
		// Adding half the maximum rounds to the nearest value: a 4-bit sample of 8 gives (8 x 255
		// + 7) / 15 = 136. A 1-bit sample gives 0 or 255.
		return static_cast<uint8_t>( ( value * 255 + maximum / 2 ) / maximum );
	}

private:
	const opj_image_comp_t& comp;
	const int64_t x0;
	const int64_t y0;
	const int64_t offset;
	const int64_t maximum;
};

uint8_t ClampByte( double value )
{
	// The value is limited before the cast, because converting a double outside the byte range is
	// undefined. 127.6 becomes 128, and -3 becomes 0.
	return static_cast<uint8_t>( std::clamp( value + 0.5, 0.0, 255.0 ) );
}

void DecodeJ2kFile( Twk::CBaseFile& file, CPageSink& sink )
{
	CJ2kDecoding decoding( file );
	const CPageLayout layout = decoding.Layout();
	CheckPageLayout( layout, file.GetLength(), decoding.io.Name );
	const opj_image_t& image = *decoding.image;
	int64_t samples = 0;
	for( uint32_t c = 0; c < image.numcomps; c++ ) {
		const opj_image_comp_t& comp = image.comps[c];
		// Estimates each component's size after subsampling, with one extra column and row for
		// rounding. The test comes before opj_decode, which allocates these samples at 4 bytes
		// each: three full-size components of 10000 x 10000 come to about 1.2 billion bytes and
		// are refused.
		samples += ( int64_t{ layout.Width } / comp.dx + 1 ) * ( int64_t{ layout.Height } / comp.dy + 1 );
	}
	if( samples * 4 > MaxSampleBytes ) {
		RaiseInvalidFile( decoding.io.Name );
	}
	if( !opj_decode( decoding.codec, decoding.stream, decoding.image ) || !opj_end_decompress( decoding.codec, decoding.stream ) ) {
		decoding.Fail( &Image::ERR_IMAGE_FILE_CODEC_ERROR );
	}
	std::vector<CComponent> components;
	for( uint32_t c = 0; c < image.numcomps; c++ ) {
		components.emplace_back( image.comps[c], image );
		// The data pointers are filled only by decoding, so this cannot be checked along with the
		// header.
		if( !components.back().Valid() ) {
			RaiseInvalidFile( decoding.io.Name );
		}
	}
	const bool ycc = image.color_space == OPJ_CLRSPC_SYCC && image.numcomps >= 3;
	// With two or four components the last one is taken as alpha.
	const bool alpha = image.numcomps == 2 || image.numcomps == 4;
	const int64_t x0 = image.x0;
	const int64_t y0 = image.y0;
	const size_t width = static_cast<size_t>( layout.Width );
	// Three bytes a pixel is enough for each page type; gray and black-white pages use only the
	// first third.
	std::vector<uint8_t> row( width * 3 );
	// Full-size unsigned 8-bit components without alpha, the common case, are
	// copied directly.
	bool direct = !ycc && !alpha && layout.ColorType != Image::ICT_BlackWhite;
	for( uint32_t c = 0; c < image.numcomps; c++ ) {
		const opj_image_comp_t& comp = image.comps[c];
		// Each component must sit on the page's own grid, because the direct loop indexes all of
		// them with the same offset and skips At.
		direct = direct && comp.prec == 8 && comp.sgnd == 0 && comp.dx == 1 && comp.dy == 1 && comp.x0 == image.x0
			&& comp.y0 == image.y0 && comp.w == width && comp.h == static_cast<OPJ_UINT32>( layout.Height );
	}
	sink.Begin( layout );
	// The flag is part of both loop conditions, so exactly one of the two loops puts the rows.
	for( int y = 0; direct && y < layout.Height; y++ ) {
		const size_t at = width * static_cast<size_t>( y );
		const int channels = layout.ColorType == Image::ICT_Color ? 3 : 1;
		for( size_t x = 0; x < width; x++ ) {
			for( int c = 0; c < channels; c++ ) {
				row[channels * x + c] = static_cast<uint8_t>( std::clamp( image.comps[c].data[at + x], 0, 255 ) );
			}
		}
		if( channels == 3 ) {
			sink.PutRgbRow( y, row.data(), true );
		} else {
			sink.PutGrayRow( y, row.data(), true );
		}
	}
	for( int y = 0; !direct && y < layout.Height; y++ ) {
		// At expects coordinates on the image's reference grid, which need not start at 0, so the
		// origin is added to the page's row and column.
		const int64_t py = y0 + y;
		for( size_t x = 0; x < width; x++ ) {
			const int64_t px = x0 + static_cast<int64_t>( x );
			// Without an alpha component each pixel counts as fully opaque, 255.
			const uint32_t a = alpha ? components.back().At( px, py ) : 255;
			if( layout.ColorType != Image::ICT_Color ) {
				row[x] = OverWhite( components[0].At( px, py ), a );
				continue;
			}
			uint8_t rgb[3] = { components[0].At( px, py ), components[1].At( px, py ), components[2].At( px, py ) };
			if( ycc ) {
				// Both chroma values are centred on 128. Luma 100 with cb 128 and cr 178 gives red
				// 170, green 64 and blue 100. The conversion comes before the alpha step, which
				// works on RGB.
				const double luma = rgb[0];
				const double cb = rgb[1] - 128.0;
				const double cr = rgb[2] - 128.0;
				rgb[0] = ClampByte( luma + 1.402 * cr );
				rgb[1] = ClampByte( luma - 0.344136 * cb - 0.714136 * cr );
				rgb[2] = ClampByte( luma + 1.772 * cb );
			}
			for( int c = 0; c < 3; c++ ) {
				row[3 * x + c] = OverWhite( rgb[c], a );
			}
		}
		if( layout.ColorType == Image::ICT_BlackWhite ) {
			// Starts at zero for each row, since the loop only sets bits. A pixel darker than 128
			// becomes a 1, highest bit first: pixel 10 sets 0x20 in byte 1.
			std::vector<uint8_t> bits( ( width + 7 ) / 8, 0 );
			for( size_t x = 0; x < width; x++ ) {
				if( row[x] < 128 ) {
					bits[x / 8] |= static_cast<uint8_t>( 0x80 >> ( x % 8 ) );
				}
			}
			sink.PutBitsRow( y, bits.data(), true );
		} else if( layout.ColorType == Image::ICT_Gray ) {
			sink.PutGrayRow( y, row.data(), true );
		} else {
			sink.PutRgbRow( y, row.data(), true );
		}
	}
}

// An OpenJPEG output stream into memory, with the seeks its JP2 writer makes.
struct CMemoryOutput {
	std::vector<uint8_t> Bytes;
	size_t Position = 0;
};

OPJ_SIZE_T OutputWrite( void* buffer, OPJ_SIZE_T count, void* data )
{
	auto* out = static_cast<CMemoryOutput*>( data );
	try {
		// Grows the buffer only when the write passes its end: 8 bytes written at 40 into 100
		// bytes overwrite in place and leave the size at 100. After a seek past the end, the gap
		// is filled with zeros.
		if( out->Bytes.size() < out->Position + count ) {
			out->Bytes.resize( out->Position + count );
		}
		std::memcpy( out->Bytes.data() + out->Position, buffer, count );
		out->Position += count;
		return count;
	} catch( ... ) {
		// Running out of memory becomes the library's failure value, as no exception may pass
		// through it.
		return static_cast<OPJ_SIZE_T>( -1 );
	}
}

OPJ_OFF_T OutputSkip( OPJ_OFF_T count, void* data )
{
	auto* out = static_cast<CMemoryOutput*>( data );
	// Going back is allowed as far as the start of the buffer, not before it.
	if( count < 0 && static_cast<size_t>( -count ) > out->Position ) {
		return -1;
	}
	out->Position = static_cast<size_t>( static_cast<OPJ_OFF_T>( out->Position ) + count );
	return count;
}

OPJ_BOOL OutputSeek( OPJ_OFF_T position, void* data )
{
	if( position < 0 ) {
		return OPJ_FALSE;
	}
	static_cast<CMemoryOutput*>( data )->Position = static_cast<size_t>( position );
	return OPJ_TRUE;
}

// Puts a capture resolution box into the JP2 header box of a written file.
void AddResolutionBox( std::vector<uint8_t>& bytes, const CPageLayout& layout )
{
	if( layout.XResolution <= 0 || layout.YResolution <= 0 ) {
		return;
	}
	for( const CBox& box : ReadBoxes( bytes, 0, bytes.size(), 16 ) ) {
		// A header box with a 64-bit length is passed over, because only the 32-bit length field
		// is rewritten below.
		if( box.Type != BoxType( "jp2h" ) || box.ContentBegin != box.Begin + 8 ) {
			continue;
		}
		// Grid points per metre as dots per inch x 5000 / 127, exactly.
		uint8_t res[8 + 8 + 10];
		Put32Big( res, sizeof( res ) );
		Put32Big( res + 4, BoxType( "res " ) );
		Put32Big( res + 8, 18 );
		Put32Big( res + 12, BoxType( "resc" ) );
		const auto put = []( uint8_t* at, int dpi ) {
			// dpi x 5000 / 127 as a fraction of 16-bit parts: (dpi x 50) / 127 x 10^2.
			const int numerator = dpi * 50;
			at[0] = static_cast<uint8_t>( numerator >> 8 );
			at[1] = static_cast<uint8_t>( numerator );
			at[2] = 0;
			at[3] = 127;
		};
		// The numerator has to fit in 16 bits, so the highest resolution that can be stored is
		// 1310 dpi. Above that the file is left without the box.
		if( layout.XResolution * 50 > 65535 || layout.YResolution * 50 > 65535 ) {
			return;
		}
		// Vertical comes before horizontal, the order in which ReadResolution takes them back.
		put( res + 16, layout.YResolution );
		put( res + 20, layout.XResolution );
		res[24] = 2;
		res[25] = 2;
		bytes.insert( bytes.begin() + static_cast<std::ptrdiff_t>( box.End ), res, res + sizeof( res ) );
		// The enclosing length must grow by the inserted 26 bytes, or readers would miss the new
		// box: a 45-byte header box becomes 71. The data pointer is taken again because the
		// insertion may have moved the buffer.
		Put32Big( bytes.data() + box.Begin, static_cast<uint32_t>( box.End - box.Begin + sizeof( res ) ) );
		return;
	}
}

// Only the file name decides. Any other extension, "jpf" among them, gets a JP2 file.
bool WantsCodestream( const Twk::CUnicodeString& fileName )
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( fileName );
	for( const char16_t* raw : { u"j2k", u"j2c", u"jpc" } ) {
		if( Image::ExtensionsMatch( extension, raw ) ) {
			return true;
		}
	}
	return false;
}

void EncodeJ2kFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params )
{
	const CPageLayout& layout = source.Layout();
	const bool blackWhite = layout.ColorType == Image::ICT_BlackWhite;
	const bool color = layout.ColorType == Image::ICT_Color;
	const int count = color ? 3 : 1;
	opj_image_cmptparm_t parts[3] = {};
	for( int c = 0; c < count; c++ ) {
		parts[c].dx = parts[c].dy = 1;
		parts[c].w = static_cast<OPJ_UINT32>( layout.Width );
		parts[c].h = static_cast<OPJ_UINT32>( layout.Height );
		parts[c].prec = blackWhite ? 1 : 8;
		parts[c].sgnd = 0;
	}
	// Frees the image if reading a source row or the encoding raises.
	struct CImageHolder {
		opj_image_t* Image;
		~CImageHolder() { opj_image_destroy( Image ); }
	} image{ opj_image_create( static_cast<OPJ_UINT32>( count ), parts, color ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY ) };
	if( image.Image == nullptr ) {
		Twk::GenerateMemoryException();
	}
	// opj_image_create sizes the components but not the image's area, which the encoder needs as
	// well.
	image.Image->x0 = image.Image->y0 = 0;
	image.Image->x1 = static_cast<OPJ_UINT32>( layout.Width );
	image.Image->y1 = static_cast<OPJ_UINT32>( layout.Height );
	const size_t width = static_cast<size_t>( layout.Width );
	for( int y = 0; y < layout.Height; y++ ) {
		const size_t at = width * static_cast<size_t>( y );
		if( blackWhite ) {
			// Asked for with black as 0, so a 1 sample is white. That agrees with DecodeJ2kFile,
			// where a 0 sample turns into a black bit.
			const uint8_t* bits = source.BitsRow( y, false );
			for( size_t x = 0; x < width; x++ ) {
				// The shift binds tighter than the mask: pixel 10 is read as bits[1] >> 5 and then
				// cut to its lowest bit.
				image.Image->comps[0].data[at + x] = bits[x / 8] >> ( 7 - x % 8 ) & 1;
			}
		} else if( !color ) {
			const uint8_t* gray = source.GrayRow( y, true );
			for( size_t x = 0; x < width; x++ ) {
				image.Image->comps[0].data[at + x] = gray[x];
			}
		} else {
			const uint8_t* rgb = source.RgbRow( y, true );
			for( size_t x = 0; x < width; x++ ) {
				for( int c = 0; c < 3; c++ ) {
					image.Image->comps[c].data[at + x] = rgb[3 * x + c];
				}
			}
		}
	}
	opj_cparameters_t parameters;
	opj_set_default_encoder_parameters( &parameters );
	int resolutions = 1;
	// Adds a resolution level for as long as the shorter side still has a pixel after halving, up
	// to 6. A shorter side of 20 gives 5 levels, and a side of 1 gives 1.
	while( resolutions < 6 && ( std::min( layout.Width, layout.Height ) >> resolutions ) > 0 ) {
		resolutions++;
	}
	parameters.numresolution = resolutions;
	parameters.tcp_numlayers = 1;
	parameters.cp_disto_alloc = 1;
	// A rate of 0 puts no limit on the size, which together with the default reversible transform
	// keeps the page lossless.
	parameters.tcp_rates[0] = 0;
	if( params.GetCompression() == Image::IC_Jpeg && !blackWhite ) {
		parameters.irreversible = 1;
		// The rate is a compression ratio: quality 75 gives 13 and quality 1 gives 50. Quality 100
		// would give 0.5 and is raised to 1. Black-white pages stay lossless whatever is asked
		// for.
		parameters.tcp_rates[0] = static_cast<float>( std::max( 1.0, ( 101 - params.GetQuality() ) / 2.0 ) );
	}
	// The colour transform needs three components, so it is off for gray and black-white pages.
	parameters.tcp_mct = color ? 1 : 0;
	const bool codestream = WantsCodestream( file.GetFileName() );
	const Twk::CUnicodeString name = file.GetFileName();
	std::string message;
	opj_codec_t* codec = opj_create_compress( codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2 );
	opj_stream_t* stream = opj_stream_create( 1 << 16, OPJ_FALSE );
	CMemoryOutput output;
	bool done = false;
	if( codec != nullptr && stream != nullptr ) {
		opj_set_info_handler( codec, IgnoreMessage, nullptr );
		opj_set_warning_handler( codec, IgnoreMessage, nullptr );
		opj_set_error_handler( codec, KeepMessage, &message );
		opj_stream_set_user_data( stream, &output, nullptr );
		opj_stream_set_write_function( stream, OutputWrite );
		opj_stream_set_skip_function( stream, OutputSkip );
		opj_stream_set_seek_function( stream, OutputSeek );
		// The calls depend on one another in this order, and the first failure skips the rest.
		done = opj_setup_encoder( codec, &parameters, image.Image ) && opj_start_compress( codec, image.Image, stream )
			&& opj_encode( codec, stream ) && opj_end_compress( codec, stream );
	}
	// Both are freed before the error is raised, since nothing else owns them. Either may be null
	// if its creation failed, and the message is then empty.
	opj_stream_destroy( stream );
	opj_destroy_codec( codec );
	if( !done ) {
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, message.c_str() );
	}
	if( !codestream ) {
		AddResolutionBox( output.Bytes, layout );
	}
	// The file is touched only once the encoding has succeeded, so a codec failure writes nothing
	// to it.
	file.Write( output.Bytes.data(), output.Bytes.size() );
}

std::vector<Image::TImageCompression> J2kCompressions( TImageColorType colorType )
{
	// Matches EncodeJ2kFile, which ignores a lossy request for black-white pages.
	if( colorType == Image::ICT_BlackWhite ) {
		return { Image::IC_None };
	}
	return { Image::IC_None, Image::IC_Jpeg };
}

constexpr CSinglePageCodec J2kCodec{ ReadJ2kLayout, DecodeJ2kFile, EncodeJ2kFile, J2kCompressions };

class CJpeg2kImageFileFormat : public CSinglePageFormat {
public:
	CJpeg2kImageFileFormat() :
		CSinglePageFormat( Image::IFF_Jpeg2k, u"JPEG 2000", u"image/jp2", { u"jp2", u"j2k", u"j2c", u"jpc", u"jpf" }, sizeof( Jp2Signature ), J2kCodec )
	{
	}
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsJp2( bytes, count ) || IsCodestream( bytes, count ); }
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CJpeg2kImageFileFormat, u"Image.Format.Jpeg2kImageFileFormat" );
