// "Image.ZipServices" and "Image.ZipParams" over zlib: data in the zlib
// format (RFC 1950), as TIFF's deflate and PDF's flate filters hold it. The
// level runs from 0 to 9; -1, the default, is zlib's default level, and other
// values are taken as the nearest of 0 and 9. A decoding failure goes to the
// callback; the encoder, made without one, raises ERR_IMAGE_ZIP_CODEC_ERROR
// with an empty name.
#include "siblings/codecs/CodecSupport.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <zlib.h>

namespace ImageCodecs {

namespace {

class CZipParams : public Image::IZipParams {
public:
	void SetLevel( int32_t value ) override { level = value; }
	int32_t GetLevel() const override { return level; }

private:
	int32_t level = Z_DEFAULT_COMPRESSION;
};

TWK_REGISTER_CLASS( CZipParams, u"Image.ZipParams" );

// One zlib stream, fed from the queue of copied input.
class CZipCodec : public Image::ISimpleCodec {
public:
	CZipCodec( bool encoding, int level, Image::IProcessingCallback* callback ) : encoding( encoding ), callback( callback )
	{
		const int result = encoding ? deflateInit( &stream, level ) : inflateInit( &stream );
		if( result == Z_MEM_ERROR ) {
			Twk::GenerateMemoryException();
		}
		if( result != Z_OK ) {
			Fail( "zlib could not start" );
		}
	}
	~CZipCodec() override
	{
		if( encoding ) {
			deflateEnd( &stream );
		} else {
			inflateEnd( &stream );
		}
	}
	CZipCodec( const CZipCodec& ) = delete;
	CZipCodec& operator=( const CZipCodec& ) = delete;

	void PutInput( Image::ICodecBuffer* buffer ) override { input.Append( buffer ); }
	void FinishInput() override { inputFinished = true; }
	uint32_t Process( Image::ICodecBuffer* output ) override;

private:
	const bool encoding;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	z_stream stream{};
	CByteQueue input;
	bool inputFinished = false;
	bool finished = false;

	[[noreturn]] void Fail( const char* message )
	{
		RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_ZIP_CODEC_ERROR, stream.msg != nullptr ? stream.msg : message );
	}
};

uint32_t CZipCodec::Process( Image::ICodecBuffer* output )
{
	for( ;; ) {
		if( finished ) {
			return Image::CS_Finished;
		}
		if( IsFull( output ) ) {
			return Image::CS_OutputFull;
		}
		if( input.Empty() && !inputFinished ) {
			return Image::CS_NeedInput;
		}
		const uInt room = static_cast<uInt>( output->GetCapacity() - output->GetSize() );
		const uInt given = static_cast<uInt>( std::min<size_t>( input.Size(), 1u << 30 ) );
		stream.next_in = input.Data();
		stream.avail_in = given;
		stream.next_out = output->GetData() + output->GetSize();
		stream.avail_out = room;
		const int result = encoding ? deflate( &stream, inputFinished ? Z_FINISH : Z_NO_FLUSH ) : inflate( &stream, Z_NO_FLUSH );
		const bool moved = stream.avail_in != given || stream.avail_out != room;
		input.Consume( given - stream.avail_in );
		output->SetSize( output->GetSize() + static_cast<int>( room - stream.avail_out ) );
		stream.next_in = nullptr;
		if( result == Z_STREAM_END ) {
			finished = true;
			continue;
		}
		if( result == Z_MEM_ERROR ) {
			Twk::GenerateMemoryException();
		}
		if( result != Z_OK && result != Z_BUF_ERROR ) {
			Fail( result == Z_NEED_DICT ? "the data need a preset dictionary" : "damaged zip data" );
		}
		if( !moved && stream.avail_out > 0 ) {
			// zlib can go no further with what it has.
			if( !inputFinished ) {
				return Image::CS_NeedInput;
			}
			Fail( "the zip data end early" );
		}
	}
}

class CZipServices : public Image::IZipServices {
public:
	Twk::CPtr<Image::ISimpleCodec> CreateEncoder( Image::IZipParams* params ) override
	{
		int level = params != nullptr ? params->GetLevel() : Z_DEFAULT_COMPRESSION;
		if( level != Z_DEFAULT_COMPRESSION ) {
			level = std::clamp( level, 0, 9 );
		}
		return Twk::CPtr<Image::ISimpleCodec>( new CZipCodec( true, level, nullptr ) );
	}
	Twk::CPtr<Image::ISimpleCodec> CreateDecoder( Image::IProcessingCallback* callback ) override
	{
		return Twk::CPtr<Image::ISimpleCodec>( new CZipCodec( false, 0, callback ) );
	}
};

TWK_REGISTER_CLASS( CZipServices, u"Image.ZipServices" );

} // namespace

} // namespace ImageCodecs
