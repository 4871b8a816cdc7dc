// The JBIG format module ("Image.Format.JBIGImageFileFormat", id 4) over
// libjbig: black-white bi-level image entities (one bit plane) read as
// run-length pages and written with the library's default options. The
// format records no resolution: pages read at 0 dpi.
#include "siblings/formats/FormatCommon.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

extern "C" {
#include <jbig.h>
}

#include <cstring>

namespace ImageFormats {

namespace {

// Length of the fixed header at the start of a JBIG entity. It is also the number of bytes needed
// to recognise the format.
constexpr size_t JbigHeaderSize = 20;

// Most significant byte first: 00 00 06 C0 gives 1728. The first byte is widened to unsigned
// before the shift, so a value of 0x80 or more does not reach a sign bit.
uint32_t Get32Big( const uint8_t* p )
{
	return uint32_t{ p[0] } << 24 | uint32_t{ p[1] } << 16 | uint32_t{ p[2] } << 8 | p[3];
}

// The format has no magic number, so the ranges of the header fields serve as its signature. The
// length is tested first, which keeps the later reads inside the buffer. Only files of one plane
// that start from layer 0 and have non-zero dimensions and stripe height pass.
bool IsJbigHeader( const uint8_t* h, size_t count )
{
	// DL, D, P, 0, XD, YD, L0, MX, MY, order, options.
	return count >= JbigHeaderSize && h[0] == 0 && h[1] < 32 && h[2] == 1 && h[3] == 0 && Get32Big( h + 4 ) != 0
		&& Get32Big( h + 8 ) != 0 && Get32Big( h + 12 ) != 0 && h[16] <= 127 && h[17] == 0 && ( h[18] & 0xF0 ) == 0
		&& ( h[19] & 0x80 ) == 0;
}

// Frees libjbig's buffers when decoding leaves by an exception as well as on return. Copying is
// deleted because two copies would free the same buffers.
class CJbigDecoderState {
public:
	CJbigDecoderState() { jbg_dec_init( &state ); }
	~CJbigDecoderState() { jbg_dec_free( &state ); }
	CJbigDecoderState( const CJbigDecoderState& ) = delete;
	CJbigDecoderState& operator=( const CJbigDecoderState& ) = delete;
	jbg_dec_state state;
};

CPageLayout ReadJbigHeader( Twk::CBaseFile& file )
{
	uint8_t header[JbigHeaderSize];
	if( ReadAvailable( file, header, sizeof( header ) ) != sizeof( header ) || !IsJbigHeader( header, sizeof( header ) ) ) {
		RaiseInvalidFile( file.GetFileName() );
	}
	CPageLayout layout;
	const uint32_t width = Get32Big( header + 4 );
	const uint32_t height = Get32Big( header + 8 );
	// A file of variable length states a height it may lower later.
	const bool variable = ( header[19] & JBG_VLENGTH ) != 0;
	// Sizes are compared while still unsigned, before the cast to int. A side that is too large
	// becomes 0 and is left to CheckPageLayout; only a variable-length file has its height lowered
	// to MaxPageSide instead, as its real height is known only after decoding.
	layout.Width = width > MaxPageSide ? 0 : static_cast<int>( width );
	layout.Height = height > MaxPageSide ? ( variable ? MaxPageSide : 0 ) : static_cast<int>( height );
	layout.ColorType = Image::ICT_BlackWhite;
	CheckPageLayout( layout, file.GetLength(), file.GetFileName() );
	return layout;
}

void DecodeJbigFile( Twk::CBaseFile& file, CPageSink& sink )
{
	const Twk::CUnicodeString name = file.GetFileName();
	CPageLayout layout = ReadJbigHeader( file );
	// Reading the header moved the file on by 20 bytes, and libjbig has to see those bytes too.
	file.SeekToBegin();
	CJbigDecoderState decoder;
	jbg_dec_maxsize( &decoder.state, static_cast<unsigned long>( layout.Width ), static_cast<unsigned long>( layout.Height ) );
	std::vector<uint8_t> chunk( size_t{ 1 } << 16 );
	int result = JBG_EAGAIN;
	bool first = true;
	// JBG_EAGAIN means that the library has used up the chunk and wants more. The loop ends on any
	// other result or at the end of the file.
	while( result == JBG_EAGAIN ) {
		const size_t got = file.Read( chunk.data(), chunk.size() );
		if( got == 0 ) {
			// The result is still JBG_EAGAIN here, which is how a truncated file is told from a
			// codec error below.
			break;
		}
		// A file of variable length may state any height; libjbig allocates
		// the stated one, so it is told the largest that can follow.
		if( first && got >= JbigHeaderSize && Get32Big( chunk.data() + 8 ) > static_cast<uint32_t>( layout.Height ) ) {
			// Stores the height back in big-endian order with shifts of 24, 16, 8 and 0. Only the
			// first chunk holds the header, hence the flag.
			for( int i = 0; i < 4; i++ ) {
				chunk[8 + i] = static_cast<uint8_t>( static_cast<uint32_t>( layout.Height ) >> ( 24 - 8 * i ) );
			}
		}
		first = false;
		size_t used = 0;
		result = jbg_dec_in( &decoder.state, chunk.data(), got, &used );
	}
	if( result != JBG_EOK ) {
		if( result == JBG_EAGAIN ) {
			RaiseInvalidFile( name );
		}
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, name, jbg_strerror( result ) );
	}
	const unsigned long width = jbg_dec_getwidth( &decoder.state );
	const unsigned long height = jbg_dec_getheight( &decoder.state );
	const uint8_t* bits = jbg_dec_getimage( &decoder.state, 0 );
	// The width has to match the header exactly, while the height may have shrunk during decoding
	// but not grown or vanished.
	if( bits == nullptr || width != static_cast<unsigned long>( layout.Width ) || height < 1
		|| height > static_cast<unsigned long>( layout.Height ) )
	{
		RaiseInvalidFile( name );
	}
	// The decoded height replaces the stated one before Begin, so that the sink creates an image
	// of the real size and gets exactly that many rows.
	layout.Height = static_cast<int>( height );
	sink.Begin( layout );
	// Rows are padded to whole bytes: a width of 10 takes 2 bytes. The bits belong to the decoder
	// state, which lives until the function ends.
	const size_t rowBytes = ( width + 7 ) / 8;
	for( int y = 0; y < layout.Height; y++ ) {
		sink.PutBitsRow( y, bits + rowBytes * static_cast<size_t>( y ), true );
	}
}

CPageLayout ReadJbigLayout( Twk::CBaseFile& file )
{
	return ReadJbigHeader( file );
}

void JbigWrite( unsigned char* start, size_t length, void* file )
{
	static_cast<CCallbackFile*>( file )->Write( start, length );
}

// libjbig encodes from a complete bit plane, so the whole page is gathered in memory first. The
// write parameters are not used.
void EncodeJbigFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& )
{
	const CPageLayout& layout = source.Layout();
	const size_t rowBytes = ( static_cast<size_t>( layout.Width ) + 7 ) / 8;
	std::vector<uint8_t> bits( rowBytes * static_cast<size_t>( layout.Height ) );
	for( int y = 0; y < layout.Height; y++ ) {
		std::memcpy( bits.data() + rowBytes * static_cast<size_t>( y ), source.BitsRow( y, true ), rowBytes );
	}
	CCallbackFile io( file );
	// The encoder keeps pointers to the planes and to io, so both must stay alive until
	// jbg_enc_out has returned.
	unsigned char* planes[1] = { bits.data() };
	jbg_enc_state encoder;
	jbg_enc_init( &encoder, static_cast<unsigned long>( layout.Width ), static_cast<unsigned long>( layout.Height ), 1, planes,
		JbigWrite, &io );
	jbg_enc_out( &encoder );
	jbg_enc_free( &encoder );
	// A write error noted during the callbacks is raised only now, after the encoder's memory has
	// been freed.
	io.RaiseFileError();
}

// An empty list for any colour type: there is no compression to choose, in line with
// EncodeJbigFile ignoring its parameters.
std::vector<Image::TImageCompression> JbigCompressions( TImageColorType )
{
	return {};
}

constexpr CSinglePageCodec JbigCodec{ ReadJbigLayout, DecodeJbigFile, EncodeJbigFile, JbigCompressions };

class CJbigImageFileFormat : public CSinglePageFormat {
public:
	CJbigImageFileFormat() : CSinglePageFormat( Image::IFF_Jbig, u"JBIG", u"image/x-jbig", { u"jbg", u"jbig", u"bie" }, JbigHeaderSize, JbigCodec ) {}
	// The encoder asks its source for bit rows only, so gray and colour pages are refused here.
	bool CanWriteColorType( TImageColorType colorType ) const override { return colorType == Image::ICT_BlackWhite; }
	bool IsSignature( const uint8_t* bytes, size_t count ) const override { return IsJbigHeader( bytes, count ); }
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CJbigImageFileFormat, u"Image.Format.JBIGImageFileFormat" );
