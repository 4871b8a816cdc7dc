// "Image.StreamsToolkit": the factory through which format modules and hosts
// build the byte streams that turn the encoded data of an image file into
// image rows and back (file, codec, predictor, sample-conversion and PDF
// colour-space streams), and a few whole images read or written through
// such chains. Streams come back counted through the out-parameter; every
// stream counts what it wraps, so the caller may drop its own references.
//
// Three operations go through a private temporary file in the process's
// temporary root, made exclusively and removed on every path: opening an
// image file from a stream, the JBIG2 file and the JPEG decoder's copy
// (unlinked as soon as the decoder's handle is open). A copy longer than
// MaxCopyLength bytes is ERR_IMAGE_INVALID_IMAGE_FILE with the source's name.
#pragma once

#include "image/codec/Codecs.h"
#include "image/codec/ImageStreams.h"
#include "image/codec/PdfImageUnpackingStreams.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstddef>
#include <cstdint>

namespace Twk {
class CBaseFile;
}

namespace Image {

class IBaseFileOpener;
class ICMYKColorMap;
class IImage;
class IImageInfo;
class IRGBColorMap;

class IStreamsToolkit : public virtual Twk::IObject {
public:
	using TReadStream = Twk::CPtr<CReadImageStream>;
	using TWriteStream = Twk::CPtr<CWriteImageStream>;

	// The bytes of the opener's file.
	virtual void CreateFileReadStream( IBaseFileOpener* opener, TReadStream& result ) = 0;
	// Writes into the caller's file, which must outlive the stream.
	virtual void CreateFileWriteStream( Twk::CBaseFile* file, TWriteStream& result ) = 0;
	// Memory images of the info filled row by row from the source; short data
	// is ERR_IMAGE_INVALID_IMAGE_FILE with its name.
	virtual Twk::CPtr<IImage> ReadGrayImage( CReadImageStream* source, IImageInfo* info ) = 0;
	virtual Twk::CPtr<IImage> ReadRGBImage( CReadImageStream* source, IImageInfo* info ) = 0;
	// A memory copy of the first page of the image file the source delivers;
	// no format taking it is ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT.
	virtual Twk::CPtr<IImage> OpenImageFileFromStream( CReadImageStream* source ) = 0;
	virtual void WriteGrayImage( CWriteImageStream* target, IImage* image ) = 0;
	virtual void WriteRGBImage( CWriteImageStream* target, IImage* image ) = 0;
	virtual void CreateDiffPredictorWriteStream( CWriteImageStream* target, int rowLength, int channels, TWriteStream& result ) = 0;
	virtual void CreateDiffPredictorReadStream( CReadImageStream* source, int rowLength, int channels, TReadStream& result ) = 0;
	// Reading yields the zip-compressed bytes of the source.
	virtual void CreateZipCompressingReadStream( CReadImageStream* source, int32_t level, TReadStream& result ) = 0;
	// The encoder's default level.
	virtual void CreateZipCompressingReadStream( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateZipCompressingWriteStream( CWriteImageStream* target, int32_t level, TWriteStream& result ) = 0;
	virtual void CreateZipCompressingWriteStream( CWriteImageStream* target, TWriteStream& result ) = 0;
	virtual void CreateZipDecompressingReadStream( CReadImageStream* source, TReadStream& result ) = 0;
	// The option value is the CCITT scheme ("Image.CcittParams"' mode).
	virtual void WriteCcittImage( CWriteImageStream* target, int32_t option, IImage* image ) = 0;
	virtual Twk::CPtr<IImage> ReadCcittImage( CReadImageStream* source, int32_t option, IImageInfo* info ) = 0;
	virtual void CreateLzwCompressingReadStream( CReadImageStream* source, Twk::IObject* params, TReadStream& result ) = 0;
	virtual void CreateLzwCompressingWriteStream( CWriteImageStream* target, Twk::IObject* params, TWriteStream& result ) = 0;
	virtual void CreateLzwDecompressingReadStream( CReadImageStream* source, Twk::IObject* params, TReadStream& result ) = 0;
	// A memory copy of the first page of the JBIG2 file made of the file
	// header, the globals' bytes (globals may be null) and the page's bytes.
	virtual Twk::CPtr<IImage> OpenJbig2Image( CReadImageStream* page, CReadImageStream* globals ) = 0;
	// The parameters' option value must be 0 (internal error otherwise).
	virtual void CreateJpegDecompressingReadStream( CReadImageStream* source, IJpegParams* params, TReadStream& result ) = 0;
	virtual void CreateCMYKColorMapToRGBStream( CReadImageStream* source, ICMYKColorMap* map, TReadStream& result ) = 0;
	virtual void CreateColorMapToRGBStream( CReadImageStream* source, IRGBColorMap* map, TReadStream& result ) = 0;
	virtual void CreateColorMapToGrayStream( CReadImageStream* source, IRGBColorMap* map, TReadStream& result ) = 0;
	virtual void CreateSwapColorComponentsReadStream( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateSwapColorComponentsWriteStream( CWriteImageStream* target, TWriteStream& result ) = 0;
	// An RGB memory image of the info from four-ink JPEG data.
	virtual Twk::CPtr<IImage> ReadJpegCMYKImage( CReadImageStream* source, IImageInfo* info ) = 0;
	virtual void CreateUnpackBitStream( CReadImageStream* source, int bitsPerSample, int samplesPerRow, uint8_t rowsStartOnByte,
		uint8_t scaleToByte, TReadStream& result ) = 0;

	// Decode arrays: one pair a component.
	virtual void CreateFourComponentsScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) = 0;
	virtual void CreateThreeComponentsScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[3], TReadStream& result ) = 0;
	virtual void CreateOneComponentScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) = 0;
	virtual void CreateFourComponentsScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) = 0;
	virtual void CreateThreeComponentsScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[3], TReadStream& result ) = 0;
	virtual void CreateOneComponentScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) = 0;
	virtual void CreateFourComponentsNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[4], TReadStream& result ) = 0;
	virtual void CreateThreeComponentsNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair decode[3],
		TReadStream& result ) = 0;
	virtual void CreateOneComponentNonScaledDecodeArrayStream8( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) = 0;
	virtual void CreateFourComponentsNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[4],
		TReadStream& result ) = 0;
	virtual void CreateThreeComponentsNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair decode[3],
		TReadStream& result ) = 0;
	virtual void CreateOneComponentNonScaledDecodeArrayStream16( CReadImageStream* source, const CDecodePair& decode, TReadStream& result ) = 0;

	virtual void CreateDeviceGrayDecodingStream8( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateDeviceGrayDecodingStream16( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateDeviceRGBDecodingStream8( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateDeviceRGBDecodingStream16( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateDeviceCMYKDecodingStream8( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateDeviceCMYKDecodingStream16( CReadImageStream* source, TReadStream& result ) = 0;
	virtual void CreateCalGrayDecodingStream8( CReadImageStream* source, const double whitePoint[3], double gamma, TReadStream& result ) = 0;
	virtual void CreateCalGrayDecodingStream16( CReadImageStream* source, const double whitePoint[3], double gamma, TReadStream& result ) = 0;
	virtual void CreateCalRGBDecodingStream8( CReadImageStream* source, const double gamma[3], const double matrix[9], const double whitePoint[3],
		TReadStream& result ) = 0;
	virtual void CreateCalRGBDecodingStream16( CReadImageStream* source, const double gamma[3], const double matrix[9],
		const double whitePoint[3], TReadStream& result ) = 0;
	virtual void CreateLabDecodingStream( CReadImageStream* source, const double whitePoint[3], TReadStream& result ) = 0;
	virtual void CreateICCBasedDecodingStream( CReadImageStream* source, uint32_t components, const void* profile, size_t profileSize,
		TReadStream& result ) = 0;
	virtual void CreateIndexedDeviceGrayDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette, TReadStream& result ) = 0;
	virtual void CreateIndexedDeviceRGBDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette, TReadStream& result ) = 0;
	virtual void CreateIndexedDeviceCMYKDecodingStream( CReadImageStream* source, const Twk::CArray<uint32_t>& palette, TReadStream& result ) = 0;
	virtual void CreateIndexedCalGrayDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette, const double whitePoint[3],
		double gamma, TReadStream& result ) = 0;
	virtual void CreateIndexedCalRGBDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette, const double gamma[3],
		const double matrix[9], const double whitePoint[3], TReadStream& result ) = 0;
	virtual void CreateIndexedLabDecodingStream( CReadImageStream* source, const Twk::CArray<CLabPaletteEntry>& palette,
		const CDecodePair decode[3], const double whitePoint[3], TReadStream& result ) = 0;
};

namespace StreamsToolkit {

// The longest temporary copy of a stream.
constexpr int64_t MaxCopyLength = int64_t{ 1 } << 31;
// The piece in which a stream is copied.
constexpr int CopyChunk = 1 << 20;

namespace Testing {

// A lower copy limit for tests (0 restores MaxCopyLength).
void SetCopyLimit( int64_t bytes );

} // namespace Testing

} // namespace StreamsToolkit

} // namespace Image
