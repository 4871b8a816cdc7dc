// The JPEG format module. libjpeg reports errors by longjmp: every libjpeg
// call that can fail runs in a small step function that sets the jump target
// and holds no C++ object, and the source and destination managers leave
// their C++ work before they raise.
#include "siblings/formats/JpegImageFileFormat.h"
#include "siblings/formats/JpegDecompress.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>

namespace ImageFormats {

namespace {

// Builds the value from its lowest byte up, whatever the byte order: 12 01 read as little-endian
// and 01 12 read as big-endian both give 0x0112. At most 4 bytes fit, and the caller checks that
// they lie inside the block.
uint32_t ExifRead( const uint8_t* p, bool little, int bytes )
{
	uint32_t value = 0;
	for( int i = 0; i < bytes; i++ ) {
		value |= static_cast<uint32_t>( p[little ? i : bytes - 1 - i] ) << ( 8 * i );
	}
	return value;
}

// Decodes one file, once: ReadHeader fills layout and outputSpace, and Decode goes on from there
// to the sink. The state lives on the heap because libjpeg keeps pointers into it (error manager,
// source, progress), so it must not move; copying is disabled for the same reason.
class CJpegDecoder {
public:
	CJpegDecoder( Twk::CBaseFile& file, CPageSink* sink ) : io( file ), sink( sink ), state( std::make_unique<CJpegDecompress>() )
	{
		// A constructor that throws does not run its own destructor, so the half-made decompressor
		// is released by hand.
		if( !StepCreateDecompress( state.get(), &io ) ) {
			jpeg_destroy_decompress( &state->Info );
			Twk::GenerateMemoryException();
		}
	}
	~CJpegDecoder() { jpeg_destroy_decompress( &state->Info ); }
	CJpegDecoder( const CJpegDecoder& ) = delete;
	CJpegDecoder& operator=( const CJpegDecoder& ) = delete;

	const CPageLayout& ReadHeader();
	void Decode();
	void DecodeInPlace( JSAMPROW firstRow );

private:
	CJpegIo io;
	CPageSink* sink;
	const std::unique_ptr<CJpegDecompress> state;
	CPageLayout layout;
	J_COLOR_SPACE outputSpace = JCS_GRAYSCALE;

	// Picks the exception after a failed step, most specific cause first: an error of the file
	// object, then the memory bound, then the codec error given by the caller. With null, as
	// during the header, the file is reported as invalid.
	[[noreturn]] void Fail( const Twk::CError* codecError )
	{
		io.RaiseFileError();
		if( state->Info.err->msg_code == JERR_OUT_OF_MEMORY || state->Info.err->msg_code == JERR_NO_BACKING_STORE ) {
			// A progressive page too large to decode within the memory bound.
			Twk::GenerateCheck( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Twk::CUnicodeString(),
				Twk::CUnicodeString::Format( "%ld MiB of decoder memory", MaxLibjpegMemory >> 20 ), io.Name );
		}
		if( codecError != nullptr ) {
			RaiseCodecError( *codecError, io.Name, state->Error.Message );
		}
		RaiseInvalidFile( io.Name );
	}
};

const CPageLayout& CJpegDecoder::ReadHeader()
{
	int result = 0;
	if( !StepReadHeader( state.get(), &result ) || result != JPEG_HEADER_OK ) {
		Fail( nullptr );
	}
	const jpeg_decompress_struct& info = state->Info;
	// Checked before the casts to int and before anything is sized from these values.
	if( info.image_width < 1 || info.image_width > MaxPageSide || info.image_height < 1 || info.image_height > MaxPageSide ) {
		Fail( nullptr );
	}
	layout.Width = static_cast<int>( info.image_width );
	layout.Height = static_cast<int>( info.image_height );
	// The component count alone decides the output. Three components come out as blue, green, red,
	// which is why the rows go to PutRgbRow with false; four come out as CMYK, which libjpeg does
	// not turn into RGB, so Decode converts them itself.
	switch( info.num_components ) {
		case 1:
			outputSpace = JCS_GRAYSCALE;
			layout.ColorType = Image::ICT_Gray;
			break;
		case 3:
			outputSpace = JCS_EXT_BGR;
			layout.ColorType = Image::ICT_Color;
			break;
		case 4:
			outputSpace = JCS_CMYK;
			layout.ColorType = Image::ICT_Color;
			break;
		default:
			Fail( nullptr );
	}
	CExifValues exif;
	// APP1 also carries other data, such as XMP, so the search goes on until a block parses as
	// EXIF.
	for( jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next ) {
		if( marker->marker == JPEG_APP0 + 1 && ParseExif( marker->data, marker->data_length, exif ) ) {
			break;
		}
	}
	// Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre gives 118 x 2.54
	// = 299.72 per inch. With other units the density is only an aspect ratio, so the EXIF values
	// are used, which are 0 when no block was found.
	if( info.saw_JFIF_marker && ( info.density_unit == 1 || info.density_unit == 2 ) ) {
		const double perInch = info.density_unit == 1 ? 1.0 : 2.54;
		layout.XResolution = ResolutionFromDpi( info.X_density * perInch );
		layout.YResolution = ResolutionFromDpi( info.Y_density * perInch );
	} else {
		layout.XResolution = exif.XResolution;
		layout.YResolution = exif.YResolution;
	}
	layout.Orientation = exif.Orientation;
	return layout;
}

void CJpegDecoder::Decode()
{
	ReadHeader();
	// The layout is checked against the file length before decompression starts and the sink is
	// given the page.
	CheckPageLayout( layout, io.File->GetLength(), io.Name );
	if( !StepStartDecompress( state.get(), outputSpace ) ) {
		Fail( &Image::ERR_IMAGE_JPEG_CODEC_ERROR );
	}
	const jpeg_decompress_struct& info = state->Info;
	if( info.output_width != info.image_width || info.output_height != info.image_height ) {
		Fail( nullptr );
	}
	const bool cmyk = outputSpace == JCS_CMYK;
	// Adobe's CMYK files store the inks inverted.
	const bool inverted = cmyk && info.saw_Adobe_marker;
	const size_t width = info.output_width;
	TWK_ASSERT( sink != nullptr );
	sink->Begin( layout );
	// When the sink offers its own memory for row 0, the rows are decoded straight into it. CMYK
	// rows need a conversion first, so they take the buffered path below, as do sinks that return
	// null.
	if( uint8_t* first = cmyk ? nullptr : sink->RowToFill( 0 ) ) {
		DecodeInPlace( first );
		return;
	}
	std::vector<JSAMPLE> row( width * static_cast<size_t>( info.output_components ) );
	std::vector<uint8_t> converted( cmyk ? width * 3 : 0 );
	for( int y = 0; y < layout.Height; y++ ) {
		if( !StepReadRow( state.get(), row.data() ) ) {
			Fail( &Image::ERR_IMAGE_JPEG_CODEC_ERROR );
		}
		if( layout.ColorType == Image::ICT_Gray ) {
			sink->PutGrayRow( y, row.data(), true );
		} else if( !cmyk ) {
			sink->PutRgbRow( y, row.data(), false );
		} else {
			// Light is the product of the ink's and black's remaining light, scaled back to 0..255
			// with rounding. Stored inverted values 200 and 128 give (200 x 128 + 127) / 255 =
			// 100; plain inks 55 and 127 give the same.
			for( size_t x = 0; x < width; x++ ) {
				const JSAMPLE* ink = row.data() + 4 * x;
				const auto light = [&]( int i ) {
					const uint32_t c = inverted ? ink[i] : 255 - ink[i];
					const uint32_t k = inverted ? ink[3] : 255 - ink[3];
					return static_cast<uint8_t>( ( c * k + 127 ) / 255 );
				};
				// The output order is blue, green, red, so yellow (ink 2) comes first and cyan
				// (ink 0) last.
				converted[3 * x] = light( 2 );
				converted[3 * x + 1] = light( 1 );
				converted[3 * x + 2] = light( 0 );
			}
			sink->PutRgbRow( y, converted.data(), false );
		}
	}
	// Finishing reads on to the end of the image, so a file cut off after its last row can still
	// fail here.
	if( !StepFinishDecompress( state.get() ) ) {
		Fail( &Image::ERR_IMAGE_JPEG_CODEC_ERROR );
	}
}

// Gray and blue, green, red rows straight into the sink's rows, a few a call;
// the sink handed out the first already.
void CJpegDecoder::DecodeInPlace( JSAMPROW firstRow )
{
	constexpr int RowsAtOnce = 8;
	const bool gray = layout.ColorType == Image::ICT_Gray;
	JSAMPROW rows[RowsAtOnce];
	// Rows go in groups of eight with a shorter last one: 20 rows make groups of 8, 8 and 4.
	for( int y = 0; y < layout.Height; ) {
		const int count = std::min( RowsAtOnce, layout.Height - y );
		for( int i = 0; i < count; i++ ) {
			// Row 0 was already requested by Decode, so its pointer is reused rather than asked
			// for again.
			rows[i] = y + i == 0 ? firstRow : sink->RowToFill( y + i );
		}
		// libjpeg may return fewer rows than asked, so the rest of the group is requested from
		// where it stopped. StepReadRows answers false when no row came, so the loop cannot spin.
		for( int done = 0; done < count; ) {
			int read = 0;
			if( !StepReadRows( state.get(), rows + done, count - done, &read ) ) {
				Fail( &Image::ERR_IMAGE_JPEG_CODEC_ERROR );
			}
			done += read;
		}
		// Rows are committed only once the whole group is decoded, in ascending order.
		for( int i = 0; i < count; i++ ) {
			sink->CommitRow( y + i, rows[i], gray );
		}
		y += count;
	}
	if( !StepFinishDecompress( state.get() ) ) {
		Fail( &Image::ERR_IMAGE_JPEG_CODEC_ERROR );
	}
}

// Collects compressed bytes and writes them to Io a buffer at a time. Public must stay the first
// member, because the callbacks cast info->dest back to this type.
struct CJpegDestination {
	jpeg_destination_mgr Public;
	CJpegIo* Io;
	JOCTET Buffer[BufferSize];
};

void JpegInitDestination( j_compress_ptr info )
{
	auto* destination = reinterpret_cast<CJpegDestination*>( info->dest );
	destination->Public.next_output_byte = destination->Buffer;
	destination->Public.free_in_buffer = BufferSize;
}

boolean JpegEmptyOutput( j_compress_ptr info )
{
	auto* destination = reinterpret_cast<CJpegDestination*>( info->dest );
	// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
	// free_in_buffer says at that moment.
	if( !destination->Io->Write( destination->Buffer, BufferSize ) ) {
		ERREXIT( info, JERR_FILE_WRITE );
	}
	destination->Public.next_output_byte = destination->Buffer;
	destination->Public.free_in_buffer = BufferSize;
	return TRUE;
}

void JpegTermDestination( j_compress_ptr info )
{
	auto* destination = reinterpret_cast<CJpegDestination*>( info->dest );
	// Only the filled part is left to write: with 65000 of 65536 bytes free, the last 536.
	if( !destination->Io->Write( destination->Buffer, BufferSize - destination->Public.free_in_buffer ) ) {
		ERREXIT( info, JERR_FILE_WRITE );
	}
}

struct CJpegCompress {
	jpeg_compress_struct Info;
	CJpegErrorManager Error;
	CJpegDestination Destination;
};

// What the compressor is set up with.
struct CJpegSettings {
	uint32_t Width;
	uint32_t Height;
	bool Color;
	int Quality;
	bool Subsampled;
	int XResolution;
	int YResolution;
	// An EXIF block to write after the JFIF header, or null.
	const std::vector<uint8_t>* Exif;
};

bool StepCreateCompress( CJpegCompress* state, CJpegIo* io )
{
	SetErrorManager( state->Error );
	// As in decompression, the error manager comes before creation, and the destination after it,
	// since creation clears the structure.
	state->Info.err = &state->Error.Public;
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	jpeg_create_compress( &state->Info );
	state->Destination.Io = io;
	state->Destination.Public.init_destination = JpegInitDestination;
	state->Destination.Public.empty_output_buffer = JpegEmptyOutput;
	state->Destination.Public.term_destination = JpegTermDestination;
	state->Info.dest = &state->Destination.Public;
	return true;
}

bool StepStartCompress( CJpegCompress* state, const CJpegSettings* settings )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	jpeg_compress_struct& info = state->Info;
	info.image_width = settings->Width;
	info.image_height = settings->Height;
	info.input_components = settings->Color ? 3 : 1;
	info.in_color_space = settings->Color ? JCS_EXT_BGR : JCS_GRAYSCALE;
	// The defaults depend on the input colour space set above and overwrite quality and sampling,
	// so those follow.
	jpeg_set_defaults( &info );
	jpeg_set_quality( &info, settings->Quality, TRUE );
	// The defaults give the first component, luma, factors of 2 x 2 against 1 x 1 for chroma.
	// Lowering luma to 1 x 1 keeps chroma at full resolution.
	if( settings->Color && !settings->Subsampled ) {
		info.comp_info[0].h_samp_factor = 1;
		info.comp_info[0].v_samp_factor = 1;
	}
	if( settings->XResolution > 0 || settings->YResolution > 0 ) {
		info.write_JFIF_header = TRUE;
		// Unit 1 is dots per inch. Without a resolution the JFIF defaults stay.
		info.density_unit = 1;
		info.X_density = static_cast<UINT16>( settings->XResolution );
		info.Y_density = static_cast<UINT16>( settings->YResolution );
	}
	jpeg_start_compress( &info, TRUE );
	// Extra markers are accepted only after the start and before the first row.
	if( settings->Exif != nullptr ) {
		jpeg_write_marker( &info, JPEG_APP0 + 1, settings->Exif->data(), static_cast<unsigned>( settings->Exif->size() ) );
	}
	return true;
}

bool StepWriteRow( CJpegCompress* state, JSAMPROW row )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	JSAMPROW rows[1] = { row };
	return jpeg_write_scanlines( &state->Info, rows, 1 ) == 1;
}

bool StepFinishCompress( CJpegCompress* state )
{
	if( setjmp( state->Error.Jump ) ) {
		return false;
	}
	jpeg_finish_compress( &state->Info );
	return true;
}

} // namespace

// Walks the first directory of the TIFF structure behind the 6-byte identifier. All offsets count
// from the TIFF header, and each is checked against length before it is read. A directory cut
// short still yields the entries before the cut, and the result is true.
bool ParseExif( const uint8_t* data, size_t size, CExifValues& values )
{
	static const uint8_t header[6] = { 'E', 'x', 'i', 'f', 0, 0 };
	// 14 bytes are the identifier and the 8-byte TIFF header, the least that the reads below need.
	if( data == nullptr || size < 14 || std::memcmp( data, header, 6 ) != 0 ) {
		return false;
	}
	const uint8_t* tiff = data + 6;
	const size_t length = size - 6;
	const bool little = tiff[0] == 'I' && tiff[1] == 'I';
	if( !little && !( tiff[0] == 'M' && tiff[1] == 'M' ) ) {
		return false;
	}
	if( ExifRead( tiff + 2, little, 2 ) != 42 ) {
		return false;
	}
	// Kept in 64 bits so that an offset near 4 GiB cannot wrap around and pass the check.
	const uint64_t directory = ExifRead( tiff + 4, little, 4 );
	if( directory + 2 > length ) {
		return false;
	}
	const uint32_t count = ExifRead( tiff + directory, little, 2 );
	double xResolution = 0;
	double yResolution = 0;
	uint32_t unit = 2;
	for( uint32_t i = 0; i < count; i++ ) {
		// Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 1 starts at 8
		// + 2 + 12 = 22.
		const uint64_t at = directory + 2 + uint64_t{ i } * 12;
		if( at + 12 > length ) {
			break;
		}
		const uint8_t* entry = tiff + at;
		const uint32_t tag = ExifRead( entry, little, 2 );
		const uint32_t type = ExifRead( entry + 2, little, 2 );
		const uint32_t valueCount = ExifRead( entry + 4, little, 4 );
		if( valueCount < 1 ) {
			continue;
		}
		// Type 3 is a 16-bit value held in the entry itself. 0x0112 is the orientation, where
		// values outside 1..8 become 0, and 0x0128 the resolution unit.
		if( type == 3 && ( tag == 0x0112 || tag == 0x0128 ) ) {
			const uint32_t value = ExifRead( entry + 8, little, 2 );
			if( tag == 0x0112 ) {
				values.Orientation = value >= 1 && value <= 8 ? static_cast<int>( value ) : 0;
			} else {
				unit = value;
			}
		} else if( type == 5 && ( tag == 0x011A || tag == 0x011B ) ) {
			// Type 5 is a fraction of two 32-bit numbers, too large for the entry, which holds its
			// offset instead. A zero denominator counts as no resolution.
			const uint64_t offset = ExifRead( entry + 8, little, 4 );
			if( offset + 8 > length ) {
				continue;
			}
			const uint32_t numerator = ExifRead( tiff + offset, little, 4 );
			const uint32_t denominator = ExifRead( tiff + offset + 4, little, 4 );
			const double value = denominator == 0 ? 0 : static_cast<double>( numerator ) / denominator;
			( tag == 0x011A ? xResolution : yResolution ) = value;
		}
	}
	// Applied after the loop because the unit's entry usually follows the resolutions. Unit 2,
	// also the default, is the inch and 3 the centimetre; with others the resolution becomes 0.
	const double perInch = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
	values.XResolution = ResolutionFromDpi( xResolution * perInch );
	values.YResolution = ResolutionFromDpi( yResolution * perInch );
	return true;
}

void DecodeJpegFile( Twk::CBaseFile& file, CPageSink& sink )
{
	CJpegDecoder( file, &sink ).Decode();
}

CPageLayout ReadJpegLayout( Twk::CBaseFile& file )
{
	// ReadHeader returns a reference into the temporary decoder; returning by value copies the
	// layout before the decoder is destroyed. The sink may be null because only Decode uses it.
	return CJpegDecoder( file, nullptr ).ReadHeader();
}

void EncodeJpegFile( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params )
{
	const CPageLayout& layout = source.Layout();
	CJpegIo io( file );
	const auto state = std::make_unique<CJpegCompress>();
	// Releases the compressor on return and on exceptions alike. Declared after state, it runs
	// before that memory is freed.
	struct CDestroy {
		CJpegCompress* State;
		~CDestroy() { jpeg_destroy_compress( &State->Info ); }
	} destroy{ state.get() };
	const auto fail = [&]() {
		io.RaiseFileError();
		RaiseCodecError( Image::ERR_IMAGE_JPEG_CODEC_ERROR, io.Name, state->Error.Message );
	};
	if( !StepCreateCompress( state.get(), &io ) ) {
		Twk::GenerateMemoryException();
	}
	const bool color = layout.ColorType == Image::ICT_Color;
	// The orientation travels in an EXIF block.
	const std::vector<uint8_t> exif = MakeExif( 0, 0, layout.Orientation );
	// The same range as in MakeExif; outside it the block would be empty, so none is written.
	const bool oriented = layout.Orientation >= 1 && layout.Orientation <= 8;
	const CJpegSettings settings{ static_cast<uint32_t>( layout.Width ), static_cast<uint32_t>( layout.Height ), color,
		params.GetQuality(), params.GetCompression() != Image::IC_Jpeg, layout.XResolution, layout.YResolution, oriented ? &exif : nullptr };
	if( !StepStartCompress( state.get(), &settings ) ) {
		fail();
	}
	std::vector<JSAMPLE> row( static_cast<size_t>( layout.Width ) * 3 );
	for( int y = 0; y < layout.Height; y++ ) {
		if( layout.ColorType == Image::ICT_BlackWhite ) {
			// Black-white pages are written as gray: 1 bits are black.
			const uint8_t* bits = source.BitsRow( y, true );
			for( int x = 0; x < layout.Width; x++ ) {
				// The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. A
				// set bit becomes 0, a clear one 255.
				row[static_cast<size_t>( x )] = ( bits[x / 8] >> ( 7 - x % 8 ) & 1 ) != 0 ? 0 : 255;
			}
		} else {
			const uint8_t* pixels = color ? source.RgbRow( y, false ) : source.GrayRow( y, true );
			// Copied because libjpeg takes rows through a pointer to non-const samples, while the
			// source hands out const ones.
			std::memcpy( row.data(), pixels, static_cast<size_t>( layout.Width ) * ( color ? 3 : 1 ) );
		}
		if( !StepWriteRow( state.get(), row.data() ) ) {
			fail();
		}
	}
	if( !StepFinishCompress( state.get() ) ) {
		fail();
	}
}

namespace {

std::vector<Image::TImageCompression> JpegCompressions( TImageColorType colorType )
{
	if( colorType == Image::ICT_Color ) {
		return { Image::IC_Jpeg, Image::IC_JpegYCbCr };
	}
	return { Image::IC_Jpeg };
}

constexpr CSinglePageCodec JpegCodec{ ReadJpegLayout, DecodeJpegFile, EncodeJpegFile, JpegCompressions };

class CJpegImageFileFormat : public CSinglePageFormat {
public:
	CJpegImageFileFormat() :
		CSinglePageFormat( Image::IFF_Jpeg, u"JPEG", u"image/jpeg", { u"jpg", u"jpeg", u"jpe", u"jfif" }, 3, JpegCodec )
	{
	}

	bool IsSignature( const uint8_t* bytes, size_t count ) const override
	{
		// The start-of-image marker FF D8 and the FF that opens the next marker; the count is
		// tested first, so short input is never read past its end.
		return count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
	}
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CJpegImageFileFormat, u"Image.Format.JpegImageFileFormat" );
