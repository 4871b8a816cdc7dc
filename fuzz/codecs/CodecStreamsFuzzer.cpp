// libFuzzer target: bytes decoded by every codec behind a read stream (zip
// with the predictor, CCITT in each scheme at a width taken from the input,
// LZW with either code-width rule, JPEG from a file). Only the codec error
// ids and the invalid-file error are expected; any other error, a crash, a
// leak or a hang is a finding.
#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/module/ErrorIds.h"
#include "siblings/formats/FormatCommon.h"

#include "fuzz/FuzzSupport.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using FuzzSupport::CBytesReadStream;

// Reads the stream to its end in pieces, at most a bounded amount.
void Drain( Image::CReadImageStream* stream, int piece )
{
	std::vector<uint8_t> buffer( static_cast<size_t>( piece ) );
	for( size_t total = 0; total < ( size_t{ 64 } << 20 ); total += static_cast<size_t>( piece ) ) {
		if( stream->Read( buffer.data(), piece ) < piece ) {
			return;
		}
	}
}

bool Expected( const Twk::CCheckError& error )
{
	return error.Is( Image::ERR_IMAGE_ZIP_CODEC_ERROR ) || error.Is( Image::ERR_IMAGE_CCITT_CODEC_ERROR )
		|| error.Is( Image::ERR_IMAGE_FILE_CODEC_ERROR ) || error.Is( Image::ERR_IMAGE_JPEG_CODEC_ERROR )
		|| error.Is( Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

void Try( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& error ) {
		if( !Expected( error ) ) {
			std::fprintf( stderr, "unexpected check error: %s\n", error.what() );
			std::abort();
		}
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
}

Twk::CPtr<Image::IProcessingCallback> Callback( const Twk::CError& id )
{
	return Twk::CPtr<Image::IProcessingCallback>( new Image::CProcessingCallback( id, u"fuzz" ) );
}

} // namespace

extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
	Twk::StartUp();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
	if( size < 3 ) {
		return 0;
	}
	// The first bytes choose the settings; the rest is the coded data.
	const uint8_t choice = data[0];
	const int width = 1 + ( data[1] | ( data[2] & 0x1F ) << 8 );
	const uint8_t* coded = data + 3;
	const size_t codedSize = size - 3;
	const int piece = 1 + ( choice >> 4 ) * 997;

	Try( [&] {
		const Twk::CPtr<Image::CReadStreamWithSimpleCodec> zip( new Image::CReadStreamWithSimpleCodec(
			new CBytesReadStream( coded, codedSize ), new Image::CZipDecoderCreator( Callback( Image::ERR_IMAGE_ZIP_CODEC_ERROR ).Ptr() ) ) );
		const int channels = 1 + ( choice & 3 );
		const Twk::CPtr<Image::CDiffPredictor> predictor( new Image::CDiffPredictor( zip.Ptr(), width, channels ) );
		Drain( predictor.Ptr(), ( piece / channels + 1 ) * channels );
	} );
	Try( [&] {
		const Twk::CPtr<Image::ICcittParams> params = Twk::CreateObject<Image::ICcittParams>( u"Image.CcittParams" );
		params->SetMode( choice % 3 );
		params->SetWidth( width );
		params->SetHeight( ( choice & 8 ) != 0 ? 50 : 0 );
		params->SetOptions( 1 + ( ( choice >> 2 ) & 1 ), ( choice >> 3 ) & 5 );
		const Twk::CPtr<Image::CReadStreamWithSimpleCodec> ccitt( new Image::CReadStreamWithSimpleCodec( new CBytesReadStream( coded, codedSize ),
			new Image::CCcittDecoderCreator( params.Ptr(), Callback( Image::ERR_IMAGE_CCITT_CODEC_ERROR ).Ptr() ) ) );
		Drain( ccitt.Ptr(), piece );
	} );
	Try( [&] {
		const Twk::CPtr<Twk::IObject> params( new Image::CLzwParams( choice & 1 ) );
		const Twk::CPtr<Image::CReadStreamWithSimpleCodec> lzw( new Image::CReadStreamWithSimpleCodec( new CBytesReadStream( coded, codedSize ),
			new Image::CLzwDecoderCreator( params.Ptr(), Callback( Image::ERR_IMAGE_FILE_CODEC_ERROR ).Ptr() ) ) );
		Drain( lzw.Ptr(), piece );
	} );
	Try( [&] {
		const Twk::CPtr<Image::IJpegParams> params = Twk::CreateObject<Image::IJpegParams>( u"Image.JpegParams" );
		params->SetComponents( ( choice & 3 ) == 2 ? 0 : ( choice & 3 ) + ( ( choice & 3 ) == 3 ? 1 : 0 ) );
		const auto bytes = std::make_shared<const std::vector<uint8_t>>( coded, coded + codedSize );
		const Twk::CPtr<Image::IBaseFileOpener> opener( new ImageFormats::CMemoryFileOpener( bytes, u"fuzz" ) );
		const Twk::CPtr<Image::CReadStreamWithJpegCodec> jpeg( new Image::CReadStreamWithJpegCodec(
			opener.Ptr(), 0, new Image::CJpegDecoderCreator( params.Ptr(), Callback( Image::ERR_IMAGE_JPEG_CODEC_ERROR ).Ptr() ) ) );
		Drain( jpeg.Ptr(), piece );
	} );
	return 0;
}
