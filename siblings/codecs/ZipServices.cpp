// "Image.ZipServices" and "Image.ZipParams" over zlib: data in the zlib
// format (RFC 1950), as TIFF's deflate and PDF's flate filters hold it. The
// level runs from 0 to 9; -1, the default, is zlib's default level, and other
// values are taken as the nearest of 0 and 9. A decoding failure goes to the
// callback; the encoder, made without one, raises ERR_IMAGE_ZIP_CODEC_ERROR
// with an empty name. The encoder keeps up to 32 MiB of input and codes it
// whole with libdeflate at the end, about three times as fast as zlib at the
// same level; more input goes on through zlib as a stream.
#include "siblings/codecs/CodecSupport.h"

#include "image/module/ErrorIds.h"

#include "framework/Factory.h"

#include <libdeflate.h>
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

// Input the encoder codes whole, at most.
constexpr size_t WholeInputLimit = size_t{ 32 } << 20;

// One zlib stream, fed from the queue of copied input; or, for an encoder
// whose whole input stays within the limit, one libdeflate call.
class CZipCodec : public Image::ISimpleCodec {
public:
	CZipCodec( bool encoding, int level, Image::IProcessingCallback* callback ) :
		encoding( encoding ), level( level ), callback( callback ), whole( encoding && level != 0 )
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
	const int level;
	const Twk::CPtr<Image::IProcessingCallback> callback;
	z_stream stream{};
	CByteQueue input;
	bool inputFinished = false;
	bool finished = false;
	// Input is kept for one libdeflate call while this holds.
	bool whole;
	bool wholeCoded = false;
	CByteQueue coded;

	// The kept input, coded at once when it is complete.
	uint32_t ProcessWhole( Image::ICodecBuffer* output );
	void CodeWhole();

	[[noreturn]] void Fail( const char* message )
	{
		RaiseCodecError( callback.Ptr(), Image::ERR_IMAGE_ZIP_CODEC_ERROR, stream.msg != nullptr ? stream.msg : message );
	}
};

void CZipCodec::CodeWhole()
{
	const int wholeLevel = level == Z_DEFAULT_COMPRESSION ? 6 : level;
	libdeflate_compressor* compressor = libdeflate_alloc_compressor( wholeLevel );
	if( compressor == nullptr ) {
		Twk::GenerateMemoryException();
	}
	std::vector<uint8_t> bytes( libdeflate_zlib_compress_bound( compressor, input.Size() ) );
	const size_t size = libdeflate_zlib_compress( compressor, input.Data(), input.Size(), bytes.data(), bytes.size() );
	libdeflate_free_compressor( compressor );
	if( size == 0 ) {
		Fail( "libdeflate could not code the data" );
	}
	input.Consume( input.Size() );
	coded.Append( bytes.data(), size );
	wholeCoded = true;
}

uint32_t CZipCodec::ProcessWhole( Image::ICodecBuffer* output )
{
	if( !inputFinished ) {
		return Image::CS_NeedInput;
	}
	if( !wholeCoded ) {
		CodeWhole();
	}
	if( !coded.MoveTo( output ) ) {
		return Image::CS_OutputFull;
	}
	finished = true;
	return Image::CS_Finished;
}

uint32_t CZipCodec::Process( Image::ICodecBuffer* output )
{
	if( whole && !wholeCoded && input.Size() > WholeInputLimit ) {
		// Too much to keep: the kept input goes through zlib.
		whole = false;
	}
	if( whole ) {
		return ProcessWhole( output );
	}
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
