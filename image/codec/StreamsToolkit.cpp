// The streams toolkit: each operation builds one stream, a short chain or one
// image; only the facade is kept.
#include "image/codec/StreamsToolkit.h"

#include "image/codec/CodecStreams.h"
#include "image/codec/DiffPredictor.h"
#include "image/codec/ImageRows.h"
#include "image/codec/SampleConversionStreams.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/ImageFileFormat.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace Image {

namespace {

// Shared by the whole process and read anew for each piece copied, so a change made by
// SetCopyLimit on one thread also reaches a copy already running on another. It is atomic for that
// reason.
std::atomic<int64_t> copyLimit{ StreamsToolkit::MaxCopyLength };

// Memory images come aligned on 4 bytes, as the facade's copies.
constexpr int RowAlignment = 4;

// Opens the file that OpenJbig2Image puts together. It is written straight to the file and not
// through Append, so its 13 bytes do not count towards the copy limit.
const uint8_t Jbig2Header[13] = { 0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01 };

// A private file in the temporary root, made exclusively (never an existing
// file or a link) and removed when the copy goes, whatever happened.
class CTemporaryCopy {
public:
	// Members are built in the order of their declaration, not of this list, so the name exists
	// before the file is opened under it. If opening throws, the name, being already built, is
	// still destroyed.
	CTemporaryCopy() :
		file( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modePrivate | Twk::CFile::modeNoFollow
				| Twk::CFile::modeReadWrite )
	{
	}

	// Lets the image services open the same file a second time by name while this object's own
	// handle is still open.
	const Twk::CUnicodeString& Name() const { return name.Name(); }
	// The handle stays where the last write ended. Direct writes and Append therefore follow one
	// another without a seek, and a caller that mixes them gets the bytes in call order.
	Twk::CFile& File() { return file; }

	// Copies the source to its end in pieces of CopyChunk bytes.
	void Append( CReadImageStream& source )
	{
		// One piece is 1 MiB, so the buffer lives on the heap. It is made for each call and reused
		// for all pieces of that call.
		std::vector<uint8_t> buffer( StreamsToolkit::CopyChunk, 0 );
		for( ;; ) {
			const int delivered = source.Read( buffer.data(), StreamsToolkit::CopyChunk );
			// Checked before the count is used: the cast to size_t below would turn a negative
			// count into a huge one, and a count above the piece size would read past the buffer.
			TWK_ASSERT( delivered >= 0 && delivered <= StreamsToolkit::CopyChunk );
			length += delivered;
			// The total is tested before the piece is written, so Append never brings the file
			// past the limit. Exactly the limit is allowed: with a limit of 10, a source of 10
			// bytes is copied, while one of 11 fails with nothing of that piece written.
			if( length > copyLimit.load() ) {
				Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, source.GetName() );
			}
			file.Write( buffer.data(), static_cast<size_t>( delivered ) );
			// A piece that is not full is taken as the end of the source, so a source has to fill
			// each request until its data run out. A source of exactly 1048576 bytes needs a
			// second round, which delivers 0 bytes, writes nothing and returns.
			if( delivered < StreamsToolkit::CopyChunk ) {
				return;
			}
		}
	}

private:
	// The name goes last: the file is closed before it is removed.
	Twk::CTemporaryFileName name;
	Twk::CFile file;
	// Runs on over several Append calls, so sources joined in one copy share a single limit. With
	// 64 bits, adding one more piece above the 2 GiB default cannot overflow it.
	int64_t length = 0;
};

// Callers here use the result as a temporary and hand over its raw pointer. This reference lasts
// only to the end of the statement, so whoever reports errors later must hold one of its own.
Twk::CPtr<IProcessingCallback> Callback( const Twk::CError& id, const Twk::CUnicodeString& name )
{
	return Twk::CPtr<IProcessingCallback>( new CProcessingCallback( id, name ) );
}

// Hands its argument back so that the check can stand inside an expression, ahead of the first use
// of the pointer, as in Required( source )->GetName(). The overload below does the same for write
// streams.
CReadImageStream* Required( CReadImageStream* source )
{
	TWK_ASSERT( source != nullptr );
	return source;
}

CWriteImageStream* Required( CWriteImageStream* target )
{
	TWK_ASSERT( target != nullptr );
	return target;
}

// Its one member is fixed at construction, so calls leave nothing behind for one another. In the
// methods with an out-parameter the assignment is the last step: if a check or a constructor
// throws, the caller's result keeps what it held before.
class CStreamsToolkit : public IStreamsToolkit {
public:
	// The services are looked up once, here, and serve every later call that makes an image, opens
	// an image file or makes a file opener.
	CStreamsToolkit() : services( CreateObject<IImageServices>( u"Image.ImageServices" ) ) {}

	void CreateFileReadStream( IBaseFileOpener* opener, TReadStream& result ) override
	{
		TWK_ASSERT( opener != nullptr );
		result = new CFileReadStream( opener );
	}
	void CreateFileWriteStream( Twk::CBaseFile* file, TWriteStream& result ) override
	{
		TWK_ASSERT( file != nullptr );
		result = new CFileWriteStream( file );
	}
	Twk::CPtr<IImage> ReadGrayImage( CReadImageStream* source, IImageInfo* info ) override
	{
		TWK_ASSERT( info != nullptr );
		// The info fixes the size before any data are read. The image reaches the caller only once
		// it is filled; when reading throws, this local reference goes and the partly filled image
		// with it.
		const Twk::CPtr<IImage> image = services->CreateGrayMemoryImage( info, RowAlignment );
		ReadGrayImageFromStream( image.Ptr(), Required( source ) );
		return image;
	}
	Twk::CPtr<IImage> ReadRGBImage( CReadImageStream* source, IImageInfo* info ) override
	{
		TWK_ASSERT( info != nullptr );
		const Twk::CPtr<IImage> image = services->CreateRGBMemoryImage( info, RowAlignment );
		ReadRGBImageFromStream( image.Ptr(), Required( source ) );
		return image;
	}
	Twk::CPtr<IImage> OpenImageFileFromStream( CReadImageStream* source ) override
	{
		// Must live until openFirstPage has returned, because the image file is opened by the
		// copy's name. The returned image is made before this local is destroyed.
		CTemporaryCopy copy;
		copy.Append( *Required( source ) );
		copy.File().SeekToBegin();
		return openFirstPage( copy );
	}
	void WriteGrayImage( CWriteImageStream* target, IImage* image ) override { WriteGrayImageToStream( image, Required( target ) ); }
	void WriteRGBImage( CWriteImageStream* target, IImage* image ) override { WriteRGBImageToStream( image, Required( target ) ); }
	void CreateDiffPredictorWriteStream( CWriteImageStream* target, int rowLength, int channels, TWriteStream& result ) override
	{
		result = new CDiffPredictorWriteStream( target, rowLength, channels );
	}
	void CreateDiffPredictorReadStream( CReadImageStream* source, int rowLength, int channels, TReadStream& result ) override
	{
		result = new CDiffPredictor( source, rowLength, channels );
	}
	void CreateZipCompressingReadStream( CReadImageStream* source, int32_t level, TReadStream& result ) override
	{
		// The parameters and the creator are made inside this statement and nothing here keeps
		// them, so the stream depends on no state of the facade and each stream gets a creator of
		// its own.
		result = new CReadStreamWithSimpleCodec( source, new CZipEncoderCreator( zipParams( level ).Ptr() ) );
	}
	void CreateZipCompressingReadStream( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CReadStreamWithSimpleCodec( source, new CZipEncoderCreator() );
	}
	void CreateZipCompressingWriteStream( CWriteImageStream* target, int32_t level, TWriteStream& result ) override
	{
		result = new CWriteStreamWithSimpleCodec( target, new CZipEncoderCreator( zipParams( level ).Ptr() ) );
	}
	void CreateZipCompressingWriteStream( CWriteImageStream* target, TWriteStream& result ) override
	{
		result = new CWriteStreamWithSimpleCodec( target, new CZipEncoderCreator() );
	}
	void CreateZipDecompressingReadStream( CReadImageStream* source, TReadStream& result ) override
	{
		// The source's name is fetched while the callback is being built, before the stream's
		// constructor sees the source. That is why the null check sits in this argument.
		result = new CReadStreamWithSimpleCodec(
			source, new CZipDecoderCreator( Callback( ERR_IMAGE_ZIP_CODEC_ERROR, Required( source )->GetName() ).Ptr() ) );
	}
	void WriteCcittImage( CWriteImageStream* target, int32_t option, IImage* image ) override
	{
		// Needed before the image is asked for its width below.
		TWK_ASSERT( image != nullptr );
		const Twk::CPtr<ICcittParams> params = CreateObject<ICcittParams>( u"Image.CcittParams" );
		params->SetMode( option );
		// The encoder's line width comes from the image itself, so the two cannot disagree. Unlike
		// in ReadCcittImage, no height is set.
		params->SetWidth( image->GetImageInfo()->GetWidth() );
		// The callback gets no name to report, as there is no source stream here to ask for one.
		// The encoder stream lives only for this call.
		const Twk::CPtr<CWriteImageStream> stream(
			new CWriteStreamWithSimpleCodec( target, new CCcittEncoderCreator( params.Ptr(), Callback( ERR_IMAGE_CCITT_CODEC_ERROR, {} ).Ptr() ) ) );
		WriteRLEImageToStream( image, stream.Ptr() );
	}
	Twk::CPtr<IImage> ReadCcittImage( CReadImageStream* source, int32_t option, IImageInfo* info ) override
	{
		TWK_ASSERT( info != nullptr );
		const Twk::CPtr<ICcittParams> params = CreateObject<ICcittParams>( u"Image.CcittParams" );
		params->SetMode( option );
		params->SetWidth( info->GetWidth() );
		// Tells the decoder how many lines to expect. The read-ahead below relies on the decoder
		// stopping after the last of them, so the height must not be left out.
		params->SetHeight( info->GetHeight() );
		// The decoder ends after the last line, so reading it ahead is safe.
		const Twk::CPtr<CReadImageStream> stream( new CReadAheadStream( new CReadStreamWithSimpleCodec( source,
			new CCcittDecoderCreator( params.Ptr(), Callback( ERR_IMAGE_CCITT_CODEC_ERROR, Required( source )->GetName() ).Ptr() ) ) ) );
		// Made from the same info as the decoder's parameters, so the lines decoded and the lines
		// of the image agree in width and number.
		const Twk::CPtr<IImage> image = services->CreateBWMemoryImage( info );
		ReadRLEImageFromStream( image.Ptr(), stream.Ptr() );
		return image;
	}
	void CreateLzwCompressingReadStream( CReadImageStream* source, Twk::IObject* params, TReadStream& result ) override
	{
		result = new CReadStreamWithSimpleCodec( source, new CLzwEncoderCreator( params ) );
	}
	void CreateLzwCompressingWriteStream( CWriteImageStream* target, Twk::IObject* params, TWriteStream& result ) override
	{
		result = new CWriteStreamWithSimpleCodec( target, new CLzwEncoderCreator( params ) );
	}
	void CreateLzwDecompressingReadStream( CReadImageStream* source, Twk::IObject* params, TReadStream& result ) override
	{
		// LZW data errors go under the general file codec id, whereas zip, CCITT and JPEG each
		// have an id of their own.
		result = new CReadStreamWithSimpleCodec(
			source, new CLzwDecoderCreator( params, Callback( ERR_IMAGE_FILE_CODEC_ERROR, Required( source )->GetName() ).Ptr() ) );
	}
	Twk::CPtr<IImage> OpenJbig2Image( CReadImageStream* page, CReadImageStream* globals ) override
	{
		// Checked first, so that a null page fails before a temporary file is made.
		Required( page );
		CTemporaryCopy copy;
		// The order of the writes is the layout of the file: header, globals, page. The globals
		// must come before the page, whose segments may refer to them. With 100 bytes of globals
		// and 5000 of page data the file has 5113 bytes, of which 5100 count towards the limit.
		copy.File().Write( Jbig2Header, sizeof( Jbig2Header ) );
		if( globals != nullptr ) {
			copy.Append( *globals );
		}
		copy.Append( *page );
		return openFirstPage( copy );
	}
	void CreateJpegDecompressingReadStream( CReadImageStream* source, IJpegParams* params, TReadStream& result ) override
	{
		// Both conditions are tested before the source is touched, so wrong parameters consume
		// none of its data.
		TWK_ASSERT( params != nullptr && params->GetOptions() == 0 );
		Required( source );
		CTemporaryCopy copy;
		// The decoding stream takes a file opener and not a stream, so the source has to become a
		// file first. The source is read to its end here, not while the result is being read.
		copy.Append( *source );
		copy.File().SeekToBegin();
		// The callback carries the name of the source, so that a decoding error does not name the
		// temporary file.
		const Twk::CPtr<IJpegDecoderCreator> creator(
			new CJpegDecoderCreator( params, Callback( ERR_IMAGE_JPEG_CODEC_ERROR, source->GetName() ).Ptr() ) );
		// The opener goes by name, so the stream has to be built while the copy still exists.
		// Moving that step past the end of this scope would leave it no file to open.
		const Twk::CPtr<IBaseFileOpener> opener = services->CreateFileOpener( copy.Name() );
		TWK_ASSERT( opener != nullptr );
		// The stream opens its own handle now; the copy's name and this
		// handle go when the operation ends, the data stay readable through it.
		result = new CReadStreamWithJpegCodec( opener.Ptr(), 0, creator.Ptr() );
	}
	void CreateCMYKColorMapToRGBStream( CReadImageStream* source, ICMYKColorMap* map, TReadStream& result ) override
	{
		result = new CCMYKColorMapToRGB( source, map );
	}
	void CreateColorMapToRGBStream( CReadImageStream* source, IRGBColorMap* map, TReadStream& result ) override
	{
		result = new CColorMapToRGB( source, map );
	}
	void CreateColorMapToGrayStream( CReadImageStream* source, IRGBColorMap* map, TReadStream& result ) override
	{
		// Keeps no reference to the map, unlike the two RGB streams above: the gray table is made
		// in the constructor, and later changes to the map do not reach the stream.
		result = new CColorMapToGray( source, map );
	}
	void CreateSwapColorComponentsReadStream( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CSwapColorComponentsReadStream( source );
	}
	void CreateSwapColorComponentsWriteStream( CWriteImageStream* target, TWriteStream& result ) override
	{
		result = new CSwapColorComponentsWriteStream( target );
	}
	Twk::CPtr<IImage> ReadJpegCMYKImage( CReadImageStream* source, IImageInfo* info ) override
	{
		TWK_ASSERT( info != nullptr );
		const Twk::CPtr<IJpegParams> params = CreateObject<IJpegParams>( u"Image.JpegParams" );
		// CreateJpegDecompressingReadStream asserts that the options are 0.
		params->SetOptions( 0 );
		params->SetWidth( info->GetWidth() );
		params->SetHeight( info->GetHeight() );
		// Must stay 4, since the conversion stream below takes four bytes for each pixel it
		// delivers.
		params->SetComponents( 4 );
		TReadStream jpeg;
		// Also checks the source for null. When it returns, all the JPEG data have been copied and
		// the temporary name is gone, so the chain below no longer reads from the source.
		CreateJpegDecompressingReadStream( source, params.Ptr(), jpeg );
		// Turns each four ink bytes into three colour bytes, so for a width of 10 it takes 40
		// bytes a row and delivers 30. For example, C = 100 with K = 55 gives red = 155 x 200 /
		// 255 = 121, rounded down.
		const Twk::CPtr<CReadImageStream> rgb( new CCMYKToRGBStream( jpeg.Ptr() ) );
		const Twk::CPtr<IImage> cached = CreateCachedRGBImageFromStream( info, rgb.Ptr() );
		// The caller gets this copy with rows aligned on 4 bytes. The cached image and the streams
		// behind it are local references and go when the method returns.
		return services->CreateMemoryImage( cached.Ptr(), RowAlignment );
	}
	void CreateUnpackBitStream( CReadImageStream* source, int bitsPerSample, int samplesPerRow, uint8_t rowsStartOnByte,
		uint8_t scaleToByte, TReadStream& result ) override
	{
		// The flags come as bytes, and any value but 0 counts as set. With 10 samples of 1 bit a
		// row, rows that start on a byte take 2 bytes each, the last 6 bits being passed over;
		// otherwise the second row begins at the third bit of the second byte.
		result = new CUnpackBitStream( source, bitsPerSample, samplesPerRow, rowsStartOnByte != 0, scaleToByte != 0 );
	}

	void CreateFourComponentsScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) override
	{
		// In this family the method's suffix and the element type go together: 8 with uint8_t, 16
		// with uint16_t. A mismatch would compile, yet read the source's samples at the wrong
		// width.
		result = new CFourComponentsScaledDecodeArrayStream<uint8_t>( source, decode );
	}
	void CreateThreeComponentsScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[3], TReadStream& result ) override
	{
		result = new CThreeComponentsScaledDecodeArrayStream<uint8_t>( source, decode );
	}
	void CreateOneComponentScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) override
	{
		// The constructor takes a pointer, as for several components, so the single pair is passed
		// as an array of one.
		result = new COneComponentScaledDecodeArrayStream<uint8_t>( source, &decode );
	}
	void CreateFourComponentsScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) override
	{
		result = new CFourComponentsScaledDecodeArrayStream<uint16_t>( source, decode );
	}
	void CreateThreeComponentsScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[3], TReadStream& result ) override
	{
		result = new CThreeComponentsScaledDecodeArrayStream<uint16_t>( source, decode );
	}
	void CreateOneComponentScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) override
	{
		result = new COneComponentScaledDecodeArrayStream<uint16_t>( source, &decode );
	}
	void CreateFourComponentsNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) override
	{
		// The non-scaled methods take the same arguments as the scaled ones, so the compiler does
		// not notice when one class is put in place of the other.
		result = new CFourComponentsNonScaledDecodeArrayStream<uint8_t>( source, decode );
	}
	void CreateThreeComponentsNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[3], TReadStream& result ) override
	{
		result = new CThreeComponentsNonScaledDecodeArrayStream<uint8_t>( source, decode );
	}
	void CreateOneComponentNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) override
	{
		result = new COneComponentNonScaledDecodeArrayStream<uint8_t>( source, &decode );
	}
	void CreateFourComponentsNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) override
	{
		result = new CFourComponentsNonScaledDecodeArrayStream<uint16_t>( source, decode );
	}
	void CreateThreeComponentsNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[3],
		TReadStream& result ) override
	{
		result = new CThreeComponentsNonScaledDecodeArrayStream<uint16_t>( source, decode );
	}
	void CreateOneComponentNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) override
	{
		result = new COneComponentNonScaledDecodeArrayStream<uint16_t>( source, &decode );
	}

	void CreateDeviceGrayDecodingStream8( CReadImageStream* source, TReadStream& result ) override
	{
		// The device streams need nothing but the source. The calibrated ones further down also
		// take the parameters of their colour space.
		result = new CDeviceGrayImageDecodingStream<uint8_t>( source );
	}
	void CreateDeviceGrayDecodingStream16( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CDeviceGrayImageDecodingStream<uint16_t>( source );
	}
	void CreateDeviceRGBDecodingStream8( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CDeviceRGBImageDecodingStream<uint8_t>( source );
	}
	void CreateDeviceRGBDecodingStream16( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CDeviceRGBImageDecodingStream<uint16_t>( source );
	}
	void CreateDeviceCMYKDecodingStream8( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CDeviceCMYKImageDecodingStream<uint8_t>( source );
	}
	void CreateDeviceCMYKDecodingStream16( CReadImageStream* source, TReadStream& result ) override
	{
		result = new CDeviceCMYKImageDecodingStream<uint16_t>( source );
	}
	void CreateCalGrayDecodingStream8( CReadImageStream* source, const double whitePoint[3], double gamma, TReadStream& result ) override
	{
		result = new CCalGrayImageDecodingStream<uint8_t>( source, whitePoint, gamma );
	}
	void CreateCalGrayDecodingStream16( CReadImageStream* source, const double whitePoint[3], double gamma, TReadStream& result ) override
	{
		result = new CCalGrayImageDecodingStream<uint16_t>( source, whitePoint, gamma );
	}
	void CreateCalRGBDecodingStream8( CReadImageStream* source, const double gamma[3], const double matrix[9], const double whitePoint[3],
		TReadStream& result ) override
	{
		// The three arrays travel as one value, which also checks them for null. The gray variants
		// above pass theirs on directly.
		result = new CCalRGBImageDecodingStream<uint8_t>( source, Calibration( gamma, matrix, whitePoint ) );
	}
	void CreateCalRGBDecodingStream16( CReadImageStream* source, const double gamma[3], const double matrix[9], const double whitePoint[3],
		TReadStream& result ) override
	{
		result = new CCalRGBImageDecodingStream<uint16_t>( source, Calibration( gamma, matrix, whitePoint ) );
	}
	void CreateLabDecodingStream( CReadImageStream* source, const double whitePoint[3], TReadStream& result ) override
	{
		result = new CLabImageDecodingStream( source, whitePoint );
	}
	void CreateICCBasedDecodingStream( CReadImageStream* source, uint32_t components, const void* profile, size_t profileSize,
		TReadStream& result ) override
	{
		result = new CICCBasedImageDecodingStream( source, components, profile, profileSize );
	}
	void CreateIndexedDeviceGrayDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette, TReadStream& result ) override
	{
		result = new CIndexedDeviceGrayImageDecodingStream( source, palette );
	}
	void CreateIndexedDeviceRGBDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette, TReadStream& result ) override
	{
		result = new CIndexedDeviceRGBImageDecodingStream( source, palette );
	}
	void CreateIndexedDeviceCMYKDecodingStream( CReadImageStream* source, const Twk::CArray<uint32_t>& palette, TReadStream& result ) override
	{
		result = new CIndexedDeviceCMYKImageDecodingStream( source, palette );
	}
	void CreateIndexedCalGrayDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette, const double whitePoint[3],
		double gamma, TReadStream& result ) override
	{
		result = new CIndexedCalGrayImageDecodingStream( source, palette, whitePoint, gamma );
	}
	void CreateIndexedCalRGBDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette, const double gamma[3],
		const double matrix[9], const double whitePoint[3], TReadStream& result ) override
	{
		// The same calibration as for the direct RGB streams; only the palette is added, so a
		// change to Calibration affects both kinds.
		result = new CIndexedCalRGBImageDecodingStream( source, palette, Calibration( gamma, matrix, whitePoint ) );
	}
	void CreateIndexedLabDecodingStream( CReadImageStream* source, const Twk::CArray<CLabPaletteEntry>& palette, const CDecodePair decode[3],
		const double whitePoint[3], TReadStream& result ) override
	{
		result = new CIndexedLabImageDecodingStream( source, palette, decode, whitePoint );
	}

private:
	const Twk::CPtr<IImageServices> services;

	// Makes a new object for each call, so a level set for one stream cannot reach another. The
	// level is handed on without a range check here.
	static Twk::CPtr<IZipParams> zipParams( int32_t level )
	{
		const Twk::CPtr<IZipParams> params = CreateObject<IZipParams>( u"Image.ZipParams" );
		params->SetLevel( level );
		return params;
	}
	// All three parameters decay to const double*, so the compiler catches neither swapped
	// arguments nor arrays that are too short. Callers must keep the order gamma, matrix, white
	// point and provide 3, 9 and 3 values.
	static CCalRGBCalibration Calibration( const double gamma[3], const double matrix[9], const double whitePoint[3] )
	{
		TWK_ASSERT( gamma != nullptr && matrix != nullptr && whitePoint != nullptr );
		CCalRGBCalibration calibration;
		// Copied by value, so the caller's arrays need not outlive the call that builds the
		// stream.
		std::copy( gamma, gamma + 3, calibration.Gamma );
		std::copy( whitePoint, whitePoint + 3, calibration.WhitePoint );
		std::copy( matrix, matrix + 9, calibration.Matrix );
		return calibration;
	}
	// A memory copy of page 0 of the copy's file opened by name; the file
	// and the opened image file are let go before the copy goes.
	Twk::CPtr<IImage> openFirstPage( CTemporaryCopy& copy )
	{
		const Twk::CPtr<IImageFile> file = services->OpenImageFile( copy.Name(), nullptr );
		TWK_ASSERT( file != nullptr );
		// Tested before page 0 is asked for, as a file can be opened and still have no pages.
		if( file->GetPageCount() < 1 ) {
			Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, copy.Name() );
		}
		const Twk::CPtr<IImage> page = file->GetPageImage( 0 );
		// The copy is made while the file is still open. On return the page is let go before the
		// file, in reverse order of declaration, and both before the caller's temporary copy.
		return services->CreateMemoryImage( page.Ptr(), RowAlignment );
	}
};

// The class is local to this file, so others get it by this name through the object factory and
// use it through IStreamsToolkit.
TWK_REGISTER_CLASS( CStreamsToolkit, u"Image.StreamsToolkit" );

} // namespace

namespace StreamsToolkit::Testing {

// Acts on the whole process and lasts until the next call, so a test that lowers the limit has to
// restore it. Negative values restore the default just as 0 does, and values above the default are
// accepted. After SetCopyLimit( 100 ) a copy of 100 bytes passes and one of 101 fails.
void SetCopyLimit( int64_t bytes )
{
	copyLimit = bytes > 0 ? bytes : MaxCopyLength;
}

} // namespace StreamsToolkit::Testing

} // namespace Image
