// "Image.JpegServices" and "Image.JpegParams" over libjpeg-turbo: the decoder
// reads JPEG data from a framework file at an offset and gives its rows one
// after the other, components interleaved. The parameters' component count
// chooses what comes out: 1 gray, 3 red, green and blue, 4 CMYK (from CMYK or
// YCCK data only; the inverted inks of Adobe's files are turned back, so 0 is
// no ink), 0 the data's own (gray, RGB or CMYK). A width or height set in the
// parameters must be the data's. Failures of the data go to the callback;
// errors of the file pass unchanged. No JPEG encoder is offered.
#include "siblings/codecs/CodecSupport.h"
#include "siblings/formats/JpegDecompress.h"

#include "image/model/SeekFile.h"
#include "image/module/ErrorIds.h"

#include "framework/Factory.h"
#include "framework/File.h"

#include <memory>

namespace ImageCodecs {

namespace {

// Zero means not set: the decoder then takes the size or component count from the data.
class CJpegParams : public Image::IJpegParams {
public:
	void SetOptions( int32_t value ) override { options = value; }
	int32_t GetOptions() const override { return options; }
	void SetWidth( int32_t value ) override { width = value; }
	int32_t GetWidth() const override { return width; }
	void SetHeight( int32_t value ) override { height = value; }
	int32_t GetHeight() const override { return height; }
	void SetComponents( int32_t value ) override { components = value; }
	int32_t GetComponents() const override { return components; }

private:
	int32_t options = 0;
	int32_t width = 0;
	int32_t height = 0;
	int32_t components = 0;
};

TWK_REGISTER_CLASS( CJpegParams, u"Image.JpegParams" );

// Start must come before Decode, which is then called until it gives an empty buffer. Start may be
// called again for other data, as it closes the previous state first.
class CJpegRowDecoder : public Image::IJpegDecoder {
public:
	CJpegRowDecoder( Image::IJpegParams& params, Image::IProcessingCallback* callback ) :
		width( params.GetWidth() ), height( params.GetHeight() ), components( params.GetComponents() ), callback( callback )
	{
		TWK_ASSERT( components == 0 || components == 1 || components == 3 || components == 4 );
	}
	~CJpegRowDecoder() override { Close(); }
	CJpegRowDecoder( const CJpegRowDecoder& ) = delete;
	CJpegRowDecoder& operator=( const CJpegRowDecoder& ) = delete;

	void Start( Twk::CBaseFile* file, int64_t offset ) override;
	void Decode( Image::ICodecBuffer* output ) override;

private:
	const int width;
	const int height;
	const int components;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	// The decompressor is created over this object, so Start replaces it only after Close has
	// destroyed the old decompressor.
	std::unique_ptr<ImageFormats::CJpegIo> io;
	std::unique_ptr<ImageFormats::CJpegDecompress> state;
	std::vector<uint8_t> row;
	// Bytes of row already given out; equal to the row's size when the next row has to be read.
	size_t rowOffset = 0;
	uint32_t rowsLeft = 0;
	bool invertInks = false;
	bool ended = false;

	// Frees libjpeg's own memory before the structure that refers to it. The null test allows
	// repeated calls, as from Start and then the destructor.
	void Close()
	{
		if( state != nullptr ) {
			jpeg_destroy_decompress( &state->Info );
			state.reset();
		}
	}
	// A file error also surfaces as a failed decoding step, so it is raised first and is not
	// reported as damaged data. Needs io, hence only usable once Start has made it.
	[[noreturn]] void Fail( const char* message )
	{
		io->RaiseFileError();
		RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_JPEG_CODEC_ERROR, message );
	}
};

void CJpegRowDecoder::Start( Twk::CBaseFile* file, int64_t offset )
{
	TWK_ASSERT( file != nullptr && offset >= 0 );
	Close();
	ended = false;
	Image::SeekFile( *file, offset, Twk::CBaseFile::SeekBegin );
	io = std::make_unique<ImageFormats::CJpegIo>( *file );
	state = std::make_unique<ImageFormats::CJpegDecompress>();
	// The state is reset here so that Close does not destroy it a second time.
	if( !ImageFormats::StepCreateDecompress( state.get(), io.get() ) ) {
		jpeg_destroy_decompress( &state->Info );
		state.reset();
		Twk::GenerateMemoryException();
	}
	int result = 0;
	if( !ImageFormats::StepReadHeader( state.get(), &result ) || result != JPEG_HEADER_OK ) {
		// The message is empty when libjpeg raised no error but still found no usable header,
		// hence the fallback text.
		Fail( state->Error.Message[0] != '\0' ? state->Error.Message : "no JPEG header" );
	}
	// A reference, not a copy: the output sizes read further down are filled in by
	// StepStartDecompress.
	const jpeg_decompress_struct& info = state->Info;
	const bool fourInks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
	// With 0 asked for, three-component data become RGB and four-ink data CMYK, while
	// two-component data are refused. Asking for 4 from three-component data fails, as does asking
	// for 3 from four-ink data.
	int wanted = components != 0 ? components : info.num_components;
	J_COLOR_SPACE space = JCS_RGB;
	if( wanted == 1 ) {
		space = JCS_GRAYSCALE;
	} else if( wanted == 4 ) {
		if( !fourInks ) {
			Fail( "the JPEG data have no four inks" );
		}
		space = JCS_CMYK;
	} else if( wanted != 3 ) {
		Fail( "the JPEG data have an unusual number of components" );
	} else if( fourInks ) {
		Fail( "four-ink JPEG data cannot be given as RGB" );
	}
	if( ( width > 0 && static_cast<uint32_t>( width ) != info.image_width )
		|| ( height > 0 && static_cast<uint32_t>( height ) != info.image_height ) ) {
		Fail( "the JPEG data are not of the size given" );
	}
	if( !ImageFormats::StepStartDecompress( state.get(), space ) ) {
		Fail( state->Error.Message );
	}
	invertInks = space == JCS_CMYK && info.saw_Adobe_marker;
	row.resize( static_cast<size_t>( info.output_width ) * static_cast<size_t>( info.output_components ) );
	// Marks the row as used up, so the first Decode reads a row instead of giving out the unfilled
	// buffer.
	rowOffset = row.size();
	rowsLeft = info.output_height;
}

// Rows run on across buffers without padding. With rows of 300 bytes and room for 200, the first
// call gives 200 bytes and the second the remaining 100 and 100 of the next row.
void CJpegRowDecoder::Decode( Image::ICodecBuffer* output )
{
	TWK_ASSERT( output != nullptr && state != nullptr );
	output->SetSize( 0 );
	while( !IsFull( output ) && !ended ) {
		if( rowOffset < row.size() ) {
			const size_t count = std::min( row.size() - rowOffset, static_cast<size_t>( output->GetCapacity() - output->GetSize() ) );
			std::memcpy( output->GetData() + output->GetSize(), row.data() + rowOffset, count );
			output->SetSize( output->GetSize() + static_cast<int>( count ) );
			rowOffset += count;
		} else if( rowsLeft > 0 ) {
			if( !ImageFormats::StepReadRow( state.get(), row.data() ) ) {
				Fail( state->Error.Message[0] != '\0' ? state->Error.Message : "the JPEG data end early" );
			}
			// Done once as the row arrives, not while copying, so a row split over several calls
			// is not turned twice. An ink of 255 becomes 0.
			if( invertInks ) {
				for( uint8_t& ink : row ) {
					ink = static_cast<uint8_t>( 255 - ink );
				}
			}
			rowOffset = 0;
			rowsLeft--;
		} else {
			// Reached only with room left in the output. If the last row fills the buffer exactly,
			// the next call finishes and gives an empty one; ended keeps further calls from
			// finishing again.
			if( !ImageFormats::StepFinishDecompress( state.get() ) ) {
				Fail( state->Error.Message );
			}
			ended = true;
		}
	}
}

class CJpegServices : public Image::IJpegServices {
public:
	Twk::CPtr<Image::ISimpleCodec> CreateEncoder( Image::IJpegParams*, Image::IProcessingCallback* ) override
	{
		TWK_INTERNAL_ERROR( "no JPEG encoder is offered" );
	}
	Twk::CPtr<Image::IJpegDecoder> CreateDecoder( Image::IJpegParams* params, Image::IProcessingCallback* callback ) override
	{
		TWK_ASSERT( params != nullptr );
		return Twk::CPtr<Image::IJpegDecoder>( new CJpegRowDecoder( *params, callback ) );
	}
};

TWK_REGISTER_CLASS( CJpegServices, u"Image.JpegServices" );

} // namespace

} // namespace ImageCodecs
