// The codec services behind the codec streams, against independent coders:
// libtiff's fax, LZW and deflate strips (with the horizontal predictor),
// zlib, and libjpeg-turbo's files at an offset inside a larger file.
#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/module/ErrorIds.h"
#include "siblings/codecs/CcittServices.h"
#include "siblings/formats/CcittRunCoder.h"
#include "siblings/formats/FormatCommon.h"
#include "tests/codecs/CodecFixtures.h"
#include "tests/codecs/JpegFixtures.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

using namespace Image;
using namespace CodecFixtures;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

namespace {

// The data go through the codec stream in pieces, so a test can choose where the writes are cut. A
// piece size that divides no stroke or row shows whether the codec carries an unfinished unit from
// one write to the next. Empty data make no Write at all, only Begin and End.
std::vector<uint8_t> Encode( ISimpleCodecCreator* creator, const std::vector<uint8_t>& data, size_t piece = 70000 )
{
	const Twk::CPtr<CBytesWriteStream> target( new CBytesWriteStream() );
	const Twk::CPtr<CWriteStreamWithSimpleCodec> stream( new CWriteStreamWithSimpleCodec( target.Ptr(), creator ) );
	stream->Begin();
	for( size_t at = 0; at < data.size(); at += piece ) {
		stream->Write( data.data() + at, static_cast<int>( std::min( piece, data.size() - at ) ) );
	}
	// The bytes are taken after End, since a codec may hold back output until it knows that no
	// more input comes.
	stream->End();
	return target.Ptr()->Bytes;
}

// Everything the read stream gives, read in pieces of the given size.
std::vector<uint8_t> ReadAll( CReadImageStream* stream, int piece = 50000 )
{
	std::vector<uint8_t> out;
	std::vector<uint8_t> buffer( static_cast<size_t>( piece ) );
	for( ;; ) {
		const int count = stream->Read( buffer.data(), piece );
		out.insert( out.end(), buffer.begin(), buffer.begin() + count );
		// A count below the request marks the end of the stream. If the length is an exact
		// multiple of the piece, one more read returns 0 and ends the loop.
		if( count < piece ) {
			return out;
		}
	}
}

std::vector<uint8_t> Decode( ISimpleCodecCreator* creator, const std::vector<uint8_t>& data, int piece = 50000 )
{
	// The name given to the source is the one expected later as the parameter of the codec error.
	const Twk::CPtr<CReadStreamWithSimpleCodec> stream( new CReadStreamWithSimpleCodec( new CBytesReadStream( data, u"strip.bin" ), creator ) );
	return ReadAll( stream.Ptr(), piece );
}

// The id is the error under which a codec reports damaged data, so each test passes the one of its
// own codec and checks for it.
Twk::CPtr<IProcessingCallback> Callback( const Twk::CError& id )
{
	return Twk::CPtr<IProcessingCallback>( new CProcessingCallback( id, u"strip.bin" ) );
}

// The services take lines as the plain memory of their strokes, terminators included and with
// nothing between lines. The bytes are therefore in the order of the machine the test runs on.
std::vector<uint8_t> StrokeBytes( const CStrokePage& page )
{
	std::vector<uint8_t> bytes;
	for( const auto& line : page ) {
		const auto* data = reinterpret_cast<const uint8_t*>( line.data() );
		bytes.insert( bytes.end(), data, data + line.size() * sizeof( CRleStroke ) );
	}
	return bytes;
}

// The object is created by its registered name, as all the parameter objects here are, except for
// LZW. In the calls below mode 0 is MH, 1 is T4 and 2 is T6; the first option is 1 for most
// significant bit first and 2 for the reverse, and the second holds the CcittFlag bits. A height
// of 0 sets no limit on the lines.
Twk::CPtr<ICcittParams> CcittParams( int mode, int width, int height, int first, int second )
{
	const Twk::CPtr<ICcittParams> params = Twk::CreateObject<ICcittParams>( u"Image.CcittParams" );
	params->SetMode( mode );
	params->SetWidth( width );
	params->SetHeight( height );
	params->SetOptions( first, second );
	return params;
}

// CCITT

struct CCcittCase {
	const char* Name;
	int Mode;
	int Flags;
	CTiffCcitt Tiff;
};

TEST( CcittServicesTest, StrokeBytesAgainstLibtiffInEveryMode )
{
	TIFFSetWarningHandler( nullptr );
	// Mode and Flags on our side and the tags on libtiff's side must name the same coding in each
	// row.
	const CCcittCase cases[] = {
		{ "MH", 0, 0, { COMPRESSION_CCITTRLE, 0 } },
		{ "T4", 1, 0, { COMPRESSION_CCITTFAX3, 0 } },
		{ "T4 2-D", 1, ImageCodecs::CcittFlagTwoDimensional, { COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING } },
		{ "T4 2-D fill", 1, ImageCodecs::CcittFlagTwoDimensional | ImageCodecs::CcittFlagByteAlignedEol,
			{ COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS } },
		{ "T6", 2, 0, { COMPRESSION_CCITTFAX4, 0 } },
	};
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_CCITT_CODEC_ERROR );
	for( const auto& row : cases ) {
		for( const int width : { 1, 77, 1728, 2480 } ) {
			SCOPED_TRACE( testing::Message() << row.Name << " width " << width );
			const int height = width == 2480 ? 400 : 50;
			// The width serves as the seed, so each width has its own page, and all modes code the
			// same four pages.
			const auto pixels = MakePixels( PK_TextLike, width, height, static_cast<unsigned>( width ) );
			const std::vector<uint8_t> strokes = StrokeBytes( PixelsToPage( pixels ) );
			const auto params = CcittParams( row.Mode, width, height, 1, row.Flags );

			// Strokes are made of 16-bit values, so an odd piece of 1001 bytes ends inside one.
			// The encoder has to put the halves together across writes.
			const std::vector<uint8_t> coded = Encode( new CCcittEncoderCreator( params.Ptr(), callback.Ptr() ), strokes, 1001 );
			const auto byLibtiff = TiffDecodeStrip( coded, width, height, row.Tiff );
			ASSERT_EQ( byLibtiff.size(), pixels.size() );
			for( int y = 0; y < height; y++ ) {
				ASSERT_EQ( byLibtiff[y], PackRow( pixels[y] ) ) << "row " << y;
			}
			const auto strip = TiffEncodeStrip( pixels, width, row.Tiff );
			// Reading 997 bytes at a time cuts the output inside strokes too, so the decoder has
			// to keep the rest of a line for the next read.
			EXPECT_EQ( Decode( new CCcittDecoderCreator( params.Ptr(), callback.Ptr() ), strip, 997 ), strokes );
		}
	}
}

TEST( CcittServicesTest, OptionsHeightAndDamagedData )
{
	const int width = 300;
	const int height = 40;
	const std::vector<uint8_t> strokes = StrokeBytes( PixelsToPage( MakePixels( PK_Random, width, height, 4 ) ) );
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_CCITT_CODEC_ERROR );
	// The archive records' setting: mode 2, options 1, 0; the toolkit leaves the options alone.
	const auto recordParams = CcittParams( 2, width, 0, 1, 0 );
	// Only the width is set. The equal coding below shows that the defaults mean the same as mode
	// 2 with the options 1 and 0.
	const Twk::CPtr<ICcittParams> defaults = Twk::CreateObject<ICcittParams>( u"Image.CcittParams" );
	defaults->SetWidth( width );
	const std::vector<uint8_t> t6 = Encode( new CCcittEncoderCreator( recordParams.Ptr(), callback.Ptr() ), strokes );
	EXPECT_EQ( Encode( new CCcittEncoderCreator( defaults.Ptr(), callback.Ptr() ), strokes ), t6 );
	// Here libtiff only has to find all 40 rows; the pixels themselves are compared in the test
	// above.
	EXPECT_EQ( TiffDecodeStrip( t6, width, height, { COMPRESSION_CCITTFAX4, 0 } ).size(), static_cast<size_t>( height ) );

	// Least significant bit first: every byte reversed.
	std::vector<uint8_t> reversed = t6;
	ImageCodecs::ReverseBitOrder( reversed.data(), reversed.size() );
	const auto lsbParams = CcittParams( 2, width, 0, 2, 0 );
	EXPECT_EQ( Encode( new CCcittEncoderCreator( lsbParams.Ptr(), callback.Ptr() ), strokes ), reversed );
	// The height is 0 in these parameters, so the decoder has to stop at the end that the coding
	// itself marks.
	EXPECT_EQ( Decode( new CCcittDecoderCreator( lsbParams.Ptr(), callback.Ptr() ), reversed ), strokes );

	// A height stops the decoder after that many lines.
	const auto tenLines = CcittParams( 2, width, 10, 1, 0 );
	const std::vector<uint8_t> firstTen = Decode( new CCcittDecoderCreator( tenLines.Ptr(), callback.Ptr() ), t6 );
	EXPECT_EQ( firstTen, StrokeBytes( PixelsToPage( [&] {
		// The same kind, size and seed give the same page again. It is built at the full height
		// and then cut, because the pixels must be those that were coded.
		auto pixels = MakePixels( PK_Random, width, height, 4 );
		pixels.resize( 10 );
		return pixels;
	}() ) ) );

	// Damaged data: the codec error with the stream's name.
	std::vector<uint8_t> damaged = t6;
	// Ten zero bytes are 80 zero bits in a row, more than any T.6 code word holds, so the decoder
	// cannot read over them wherever the codes begin.
	std::fill( damaged.begin() + 10, damaged.begin() + 20, 0 );
	try {
		Decode( new CCcittDecoderCreator( recordParams.Ptr(), callback.Ptr() ), damaged );
		// Reached only when the damage went unnoticed. The error is caught by hand here because
		// its parameter is checked as well as its id.
		FAIL();
	} catch( const Twk::CCheckError& error ) {
		EXPECT_TRUE( error.Is( ERR_IMAGE_CCITT_CODEC_ERROR ) );
		EXPECT_EQ( error.Param( 0 ), Twk::CUnicodeString( u"strip.bin" ) );
	}
	// Stroke bytes that are no lines of the width, or end inside one.
	std::vector<uint8_t> badLine = strokes;
	// The first two bytes are the start of the first stroke, low byte first: 0xFF and 0x01 make
	// 0x01FF = 511, which lies beyond the width of 300.
	badLine[0] = 0xFF;
	badLine[1] = 0x01; // a stroke starting at 511
	EXPECT_CHECK_ERROR( Encode( new CCcittEncoderCreator( recordParams.Ptr(), callback.Ptr() ), badLine ), ERR_IMAGE_CCITT_CODEC_ERROR );
	// Six bytes are one stroke of two 16-bit values and half of the next, so the input ends
	// without a terminator.
	const std::vector<uint8_t> cut( strokes.begin(), strokes.begin() + 6 );
	EXPECT_CHECK_ERROR( Encode( new CCcittEncoderCreator( recordParams.Ptr(), callback.Ptr() ), cut ), ERR_IMAGE_CCITT_CODEC_ERROR );
	// Without a width the parameters are unusable.
	const Twk::CPtr<ICcittParams> noWidth = Twk::CreateObject<ICcittParams>( u"Image.CcittParams" );
	// This is the internal error and not the codec error: the caller's setup is at fault, not the
	// data.
	EXPECT_INTERNAL_ERROR( Encode( new CCcittEncoderCreator( noWidth.Ptr(), callback.Ptr() ), strokes ) );
}

// LZW

std::vector<std::vector<uint8_t>> GrayRows( int width, int height, unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<std::vector<uint8_t>> rows( height, std::vector<uint8_t>( width ) );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			// Smooth shades with noise and flat runs: long and short strings.
			rows[y][x] = static_cast<uint8_t>( ( x / 7 + y / 3 ) % 64 + ( random() % 4 == 0 ? random() % 5 : 0 ) );
		}
	}
	return rows;
}

// Rows are joined without padding, which matches 8-bit TIFF rows and lets a whole image be
// compared as one vector.
std::vector<uint8_t> Joined( const std::vector<std::vector<uint8_t>>& rows )
{
	std::vector<uint8_t> bytes;
	for( const auto& row : rows ) {
		bytes.insert( bytes.end(), row.begin(), row.end() );
	}
	return bytes;
}

// One-strip TIFF of 8-bit rows with the compression and predictor; raw strip out.
std::vector<uint8_t> TiffEncodeRows( const std::vector<std::vector<uint8_t>>& rows, int width, int channels, uint16_t compression,
	uint16_t predictor )
{
	// The predictor value only turns the horizontal predictor on or off, since TiffWriteSamples
	// takes a flag.
	return CodecFixtures::TiffRawStrip( CodecFixtures::TiffWriteSamples( rows, width, channels, compression, predictor != PREDICTOR_NONE ) );
}

// The counterpart of TiffDecodeStrip for gray samples. The coded bytes go unchanged into strip 0
// of a new file, and libtiff reads that file back row by row into one flat buffer.
std::vector<uint8_t> TiffDecodeGrayStrip( const std::vector<uint8_t>& strip, int width, int height, uint16_t compression )
{
	CMemoryTiff file;
	TIFF* tif = file.Open( "w" );
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( width ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( height ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, 8 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, 1 );
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK );
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>( height ) );
	TIFFSetField( tif, TIFFTAG_COMPRESSION, compression );
	TIFFWriteRawStrip( tif, 0, const_cast<uint8_t*>( strip.data() ), static_cast<tmsize_t>( strip.size() ) );
	TIFFClose( tif );
	CMemoryTiff reopened( file.Bytes() );
	tif = reopened.Open( "r" );
	std::vector<uint8_t> rows( static_cast<size_t>( width ) * static_cast<size_t>( height ) );
	for( int y = 0; y < height; y++ ) {
		if( TIFFReadScanline( tif, rows.data() + static_cast<size_t>( y ) * static_cast<size_t>( width ), static_cast<uint32_t>( y ), 0 ) != 1 ) {
			// A row that fails empties the whole result, so the comparison with the expected data
			// fails and no half-filled buffer is taken for an image.
			rows.clear();
			break;
		}
	}
	TIFFClose( tif );
	return rows;
}

TEST( LzwServicesTest, BothWaysAgainstLibtiff )
{
	// The value 1 chooses the early change of the code width, which is what TIFF uses; with 0 the
	// strips would not match libtiff's.
	const Twk::CPtr<Twk::IObject> params( new CLzwParams( 1 ) );
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_FILE_CODEC_ERROR );
	for( const int width : { 1, 3, 640, 2000 } ) {
		SCOPED_TRACE( width );
		// Tall enough for several table clears.
		const int height = std::max( 3, 600000 / width );
		const auto rows = GrayRows( width, height, static_cast<unsigned>( width ) );
		const std::vector<uint8_t> data = Joined( rows );
		const std::vector<uint8_t> strip = TiffEncodeRows( rows, width, 1, COMPRESSION_LZW, PREDICTOR_NONE );
		// The strip is decoded in pieces of 4097 bytes, which no width here but 1 divides, so
		// reads end inside rows and inside LZW strings.
		EXPECT_EQ( Decode( new CLzwDecoderCreator( params.Ptr(), callback.Ptr() ), strip, 4097 ), data );
		const std::vector<uint8_t> ours = Encode( new CLzwEncoderCreator( params.Ptr() ), data );
		EXPECT_EQ( TiffDecodeGrayStrip( ours, width, height, COMPRESSION_LZW ), data );
	}
}

TEST( LzwServicesTest, LateChangeRoundTripsAndDamagedCodesAreRefused )
{
	const auto data = Joined( GrayRows( 999, 400, 5 ) );
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_FILE_CODEC_ERROR );
	const Twk::CPtr<Twk::IObject> late( new CLzwParams( 0 ) );
	const Twk::CPtr<Twk::IObject> early( new CLzwParams( 1 ) );
	// The late change is checked only against our own decoder, since libtiff's TIFF strips use the
	// early one.
	const std::vector<uint8_t> coded = Encode( new CLzwEncoderCreator( late.Ptr() ), data );
	EXPECT_EQ( Decode( new CLzwDecoderCreator( late.Ptr(), callback.Ptr() ), coded ), data );
	// Empty input is no error: it gives empty output.
	EXPECT_TRUE( Decode( new CLzwDecoderCreator( early.Ptr(), callback.Ptr() ), {} ).empty() );
	// Clear, then a code far beyond the table.
	EXPECT_CHECK_ERROR( Decode( new CLzwDecoderCreator( early.Ptr(), callback.Ptr() ), { 0x80, 0x00, 0x20, 0xFF, 0xC0 } ),
		ERR_IMAGE_FILE_CODEC_ERROR );
	// A parameters object of another kind is refused.
	const Twk::CPtr<Twk::IObject> foreign = Twk::DoCreateObject( u"Image.ZipParams" );
	// The constructor takes any object, so the type is checked at run time, and the mismatch is an
	// internal error and not one of the data.
	EXPECT_INTERNAL_ERROR( Encode( new CLzwEncoderCreator( foreign.Ptr() ), data ) );
}

// Zip

TEST( ZipServicesTest, DeflateStripsWithThePredictorDecodeAsLibtiffWroteThem )
{
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_ZIP_CODEC_ERROR );
	for( const int channels : { 1, 3 } ) {
		const int width = 517;
		const int height = 300;
		// A row holds width times channels samples, 1551 for three channels, with the channels of
		// a pixel side by side.
		auto rows = GrayRows( width * channels, height, 11 );
		// With the horizontal predictor the strip holds differences from the pixel to the left, so
		// inflating alone would not give the rows back.
		const std::vector<uint8_t> strip = TiffEncodeRows( rows, width, channels, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL );
		const Twk::CPtr<CReadStreamWithSimpleCodec> inflating(
			new CReadStreamWithSimpleCodec( new CBytesReadStream( strip, u"strip.bin" ), new CZipDecoderCreator( callback.Ptr() ) ) );
		// Two streams are chained: the inner one inflates and the outer one adds the differences
		// up again, channel by channel. It needs the width to know where a row begins, since the
		// first pixel of a row is stored as it is.
		const Twk::CPtr<CDiffPredictor> predictor( new CDiffPredictor( inflating.Ptr(), width, channels ) );
		for( int y = 0; y < height; y++ ) {
			std::vector<uint8_t> row( static_cast<size_t>( width * channels ) );
			// Each read asks for exactly one row and must get all of it, although the inflated
			// data may come in pieces of other sizes.
			ASSERT_EQ( predictor->Read( row.data(), width * channels ), width * channels );
			ASSERT_EQ( row, rows[y] ) << channels << " channels, row " << y;
		}
	}
}

TEST( ZipServicesTest, LevelsRoundTripThroughZlibAndDamageIsTheZipError )
{
	const std::vector<uint8_t> data = Joined( GrayRows( 1000, 700, 2 ) );
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_ZIP_CODEC_ERROR );
	// Besides zlib's range of -1 to 9, where -1 is zlib's own default, the list holds 42, which
	// zlib does not accept. The encoder still has to produce valid data for it.
	for( const int level : { -1, 0, 1, 6, 9, 42 } ) {
		const Twk::CPtr<IZipParams> params = Twk::CreateObject<IZipParams>( u"Image.ZipParams" );
		params->SetLevel( level );
		const std::vector<uint8_t> coded = Encode( new CZipEncoderCreator( params.Ptr() ), data );
		// uncompress reads the room from this variable and writes back the real length, so it is
		// set anew for each level.
		uLongf size = static_cast<uLongf>( data.size() );
		std::vector<uint8_t> plain( data.size() );
		ASSERT_EQ( uncompress( plain.data(), &size, coded.data(), static_cast<uLong>( coded.size() ) ), Z_OK ) << level;
		EXPECT_EQ( plain, data );
		EXPECT_EQ( Decode( new CZipDecoderCreator( callback.Ptr() ), coded ), data );
	}
	// The compressing read stream gives what zlib inflates back.
	const Twk::CPtr<CReadStreamWithSimpleCodec> compressing( new CReadStreamWithSimpleCodec( new CBytesReadStream( data, u"strip.bin" ), new CZipEncoderCreator() ) );
	// The same encoder works here behind a read stream: plain bytes are pulled from the source and
	// compressed ones come out. ReadAll collects them for the decoder.
	EXPECT_EQ( Decode( new CZipDecoderCreator( callback.Ptr() ), ReadAll( compressing.Ptr() ) ), data );

	std::vector<uint8_t> coded = Encode( new CZipEncoderCreator(), data );
	// The first half is copied before the byte below is damaged, so the two cases stay
	// independent. The cut data are valid as far as they go, but the end of the zlib stream is
	// absent, and that has to be an error instead of a short result.
	const std::vector<uint8_t> truncated( coded.begin(), coded.begin() + static_cast<ptrdiff_t>( coded.size() / 2 ) );
	EXPECT_CHECK_ERROR( Decode( new CZipDecoderCreator( callback.Ptr() ), truncated ), ERR_IMAGE_ZIP_CODEC_ERROR );
	// Byte 2 is the first one behind the two-byte zlib header, so the header stays valid and the
	// fault lies in the compressed data.
	coded[2] ^= 0xFF;
	EXPECT_CHECK_ERROR( Decode( new CZipDecoderCreator( callback.Ptr() ), coded ), ERR_IMAGE_ZIP_CODEC_ERROR );
}

// Up to 32 MiB the encoder codes its input whole; beyond that it goes on as
// a zlib stream. Both are zlib data, and empty input too.
TEST( ZipServicesTest, InputsOnBothSidesOfTheWholeLimitAreZlibData )
{
	// The sizes are empty input, exactly the limit and 70001 bytes above it. They go in pieces of
	// 1 MiB, so in the last case the limit is passed by a final short write.
	for( const size_t size : { size_t{ 0 }, size_t{ 32 } << 20, ( size_t{ 32 } << 20 ) + 70001 } ) {
		std::vector<uint8_t> data( size );
		for( size_t i = 0; i < size; i++ ) {
			// The pattern is cheap to compute for so many bytes and repeats enough to compress,
			// while the shifted index keeps it from being the same throughout.
			data[i] = static_cast<uint8_t>( ( i * 7 ) ^ ( i >> 11 ) ^ ( i % 251 == 0 ? 0x5A : 0 ) );
		}
		const std::vector<uint8_t> coded = Encode( new CZipEncoderCreator(), data, 1 << 20 );
		// One byte of extra room lets output that is one byte too long show up as a wrong size. It
		// also keeps the buffer from being empty when the input is.
		uLongf plainSize = static_cast<uLongf>( size + 1 );
		std::vector<uint8_t> plain( size + 1 );
		ASSERT_EQ( uncompress( plain.data(), &plainSize, coded.data(), static_cast<uLong>( coded.size() ) ), Z_OK ) << size;
		plain.resize( plainSize );
		// The vectors are compared inside EXPECT_TRUE, so a failure prints the size and not the
		// contents of two large buffers.
		EXPECT_TRUE( plain == data ) << size;
	}
}

// Without the zip services registered, the first codec is refused.
TEST( ZipServicesTest, MissingServicesAreTheComponentError )
{
	// The lambda registered below captures nothing and returns this object whenever it is called,
	// also after the test has ended, so the object has to be static.
	static Twk::CPtr<Twk::IObject> services;
	// The object is made before the class is unregistered, because afterwards the name can no
	// longer create it.
	services = Twk::DoCreateObject( u"Image.ZipServices" );
	// The registration is keyed by the dynamic type, which the test learns from the object itself,
	// so it does not need the class declared.
	const std::type_info& type = typeid( *services.Ptr() );
	Twk::UnregisterCreateObjectFunction( type );
	EXPECT_FALSE( Twk::IsRegisteredClassName( u"Image.ZipServices" ) );
	const Twk::CPtr<IProcessingCallback> callback = Callback( ERR_IMAGE_ZIP_CODEC_ERROR );
	EXPECT_CHECK_ERROR( Decode( new CZipDecoderCreator( callback.Ptr() ), { 1, 2, 3 } ), ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	EXPECT_CHECK_ERROR( Encode( new CZipEncoderCreator(), { 1, 2, 3 } ), ERR_IMAGE_COMPONENT_NOT_AVAILABLE );
	// The registry belongs to the whole process, so the services are put back for tests that run
	// later. From here on the name gives this one object each time instead of a new one.
	Twk::RegisterCreateObjectFunction( [] { return services; }, type, u"Image.ZipServices" );
	// A full round trip shows that the registration works again.
	EXPECT_EQ( Decode( new CZipDecoderCreator( callback.Ptr() ), Encode( new CZipEncoderCreator(), { 1, 2, 3 } ) ),
		std::vector<uint8_t>( { 1, 2, 3 } ) );
}

// JPEG

std::vector<uint8_t> JpegFile( int width, int height, int components, unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<uint8_t> samples;
	for( int y = 0; y < height; y++ ) {
		for( size_t i = 0; i < static_cast<size_t>( width * components ); i++ ) {
			// Sums above 255 wrap in the cast, which adds sharp edges to the gradient. JPEG
			// changes the samples, so tests compare with another decoding of the same file and
			// never with these values.
			samples.push_back( static_cast<uint8_t>( i / 3 + y * 2 + random() % 16 ) );
		}
	}
	return CodecFixtures::EncodeJpeg( samples, width, height, components, 80 );
}

std::vector<uint8_t> JpegDecodeDirectly( const std::vector<uint8_t>& file, J_COLOR_SPACE space )
{
	return CodecFixtures::DecodeJpeg( file, space );
}

// The container is copied into memory shared with the opener, so the stream does not depend on the
// caller's vector. A width, height or number of components of 0 states no expectation, and the
// file's own value holds. Other values have to match the file, except that a colour file can be
// read as one gray component.
Twk::CPtr<CReadStreamWithJpegCodec> JpegStream( const std::vector<uint8_t>& container, int64_t offset, int width, int height, int components )
{
	const Twk::CPtr<IJpegParams> params = Twk::CreateObject<IJpegParams>( u"Image.JpegParams" );
	params->SetWidth( width );
	params->SetHeight( height );
	params->SetComponents( components );
	const Twk::CPtr<IBaseFileOpener> opener(
		new ImageFormats::CMemoryFileOpener( std::make_shared<const std::vector<uint8_t>>( container ), u"container.bin" ) );
	return Twk::CPtr<CReadStreamWithJpegCodec>(
		new CReadStreamWithJpegCodec( opener.Ptr(), offset, new CJpegDecoderCreator( params.Ptr(), Callback( ERR_IMAGE_JPEG_CODEC_ERROR ).Ptr() ) ) );
}

TEST( JpegServicesTest, FilesAtAnOffsetDecodeAsLibjpegDoes )
{
	// The field wanted is the number of components asked of our decoder, and space is the libjpeg
	// output that must equal it. With 0 wanted, a file of three components still comes out as RGB.
	const struct {
		int components;
		int wanted;
		J_COLOR_SPACE space;
		bool inverted;
	} cases[] = {
		{ 1, 1, JCS_GRAYSCALE, false },
		{ 3, 3, JCS_RGB, false },
		{ 3, 0, JCS_RGB, false },
		{ 3, 1, JCS_GRAYSCALE, false },
		{ 4, 4, JCS_CMYK, true }, // libjpeg-turbo writes CMYK with Adobe's marker
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( testing::Message() << row.components << " components as " << row.wanted );
		const int width = 211;
		const int height = 97;
		const std::vector<uint8_t> jpeg = JpegFile( width, height, row.components, 3 );
		// The filler before and behind the JPEG shows that decoding begins at the offset and is
		// not disturbed by bytes after the image. The expected samples come from the JPEG alone.
		std::vector<uint8_t> container( 1234, 0x5A );
		container.insert( container.end(), jpeg.begin(), jpeg.end() );
		container.insert( container.end(), 500, 0xA5 );
		std::vector<uint8_t> expected = JpegDecodeDirectly( jpeg, row.space );
		// Files with Adobe's marker hold CMYK inverted, and libjpeg hands the values out as
		// stored. Our stream turns them round, so a stored 255 is expected as 0.
		if( row.inverted ) {
			for( auto& value : expected ) {
				value = static_cast<uint8_t>( 255 - value );
			}
		}
		const auto stream = JpegStream( container, 1234, width, height, row.wanted );
		// A row of 211 RGB pixels has 633 bytes, so reads of 1000 end in the middle of rows.
		EXPECT_EQ( ReadAll( stream.Ptr(), 1000 ), expected );
		EXPECT_EQ( stream->GetName(), Twk::CUnicodeString( u"container.bin" ) );
		// ReadAll left the stream at its end. Reset has to start the decoding again, or Skip and
		// Read would find nothing.
		stream->Reset();
		std::vector<uint8_t> first( 7 );
		// Skipping counts decoded bytes, not bytes of the file, so the next 7 are compared with
		// the expected samples from 100 on.
		EXPECT_EQ( stream->Skip( 100 ), 100 );
		EXPECT_EQ( stream->Read( first.data(), 7 ), 7 );
		EXPECT_TRUE( std::equal( first.begin(), first.end(), expected.begin() + 100 ) );
	}
}

TEST( JpegServicesTest, DamagedOrMismatchedDataAreTheJpegError )
{
	const std::vector<uint8_t> jpeg = JpegFile( 64, 64, 3, 1 );
	uint8_t buffer[100];
	// The file is 64 pixels wide. Stated sizes are checked against it, so a width of 65 is an
	// error although the data are sound; the next line does the same with four components.
	EXPECT_CHECK_ERROR( JpegStream( jpeg, 0, 65, 64, 3 )->Read( buffer, 100 ), ERR_IMAGE_JPEG_CODEC_ERROR );
	EXPECT_CHECK_ERROR( JpegStream( jpeg, 0, 64, 64, 4 )->Read( buffer, 100 ), ERR_IMAGE_JPEG_CODEC_ERROR );
	EXPECT_CHECK_ERROR( JpegStream( std::vector<uint8_t>( 100, 7 ), 0, 0, 0, 0 )->Read( buffer, 100 ), ERR_IMAGE_JPEG_CODEC_ERROR );
	const std::vector<uint8_t> cut( jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>( jpeg.size() / 2 ) );
	// Room for the whole image, 64 x 64 x 3 = 12288 bytes: the rows before the cut may still
	// decode, so the read has to go on to the end to meet the damage.
	std::vector<uint8_t> all( 64 * 64 * 3 );
	EXPECT_CHECK_ERROR( JpegStream( cut, 0, 0, 0, 0 )->Read( all.data(), static_cast<int>( all.size() ) ), ERR_IMAGE_JPEG_CODEC_ERROR );
	// The offset equals the file's length, so not one byte of an image is there. This is reported
	// as an invalid image file and not as an error of the codec.
	EXPECT_CHECK_ERROR( JpegStream( jpeg, static_cast<int64_t>( jpeg.size() ), 0, 0, 0 )->Read( buffer, 100 ), ERR_IMAGE_INVALID_IMAGE_FILE );
}

} // namespace
