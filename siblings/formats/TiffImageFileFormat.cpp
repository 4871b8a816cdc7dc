// The TIFF format module: libtiff over framework files with its complaints
// caught, the page decoder, the page encoder and the format class.
#include "siblings/formats/TiffImageFileFormat.h"
#include "siblings/formats/GrayPageSink.h"
#include "siblings/formats/TiffDocumentFile.h"

#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/module/ErrorIds.h"
#include "siblings/formats/CcittRunCoder.h"

#include "framework/Factory.h"

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

namespace ImageFormats {

// What libtiff's procedures and handlers of one TIFF handle share: the file
// from its position on, and whether libtiff complained, with its message.
struct CTiffIo : CCallbackFile {
	// The file's position at construction becomes offset 0 of the TIFF, so a TIFF embedded further
	// into a file still reads correctly.
	explicit CTiffIo( Twk::CBaseFile& file ) : CCallbackFile( file ), Base( file.GetPosition() ) {}

	// With Base 100, libtiff's offset 8 is byte 108 of the file. TiffSeek adds it on the way in
	// and takes it off its result.
	int64_t Base;
	// Set by the procedures and by TiffError, and cleared by CheckIo, which turns it into an
	// exception.
	bool Failed = false;
	// A longer message is cut to fit, with its terminating zero kept.
	char Message[512] = {};
};

namespace {

// Bytes a strip, tile band or RGBA band may take in memory.
constexpr uint64_t MaxBandBytes = uint64_t{ 256 } << 20;
// libtiff's largest single allocation.
constexpr tmsize_t MaxLibtiffAllocation = tmsize_t{ 512 } << 20;

// Nothing of libtiff goes to the process's standard error.
const bool silentGlobalHandlers = [] {
	// libtiff keeps the plain and the extended global handlers apart, so both kinds are cleared.
	// Handlers set per handle in OpenTiff still run.
	TIFFSetErrorHandler( nullptr );
	TIFFSetWarningHandler( nullptr );
	TIFFSetErrorHandlerExt( nullptr );
	TIFFSetWarningHandlerExt( nullptr );
	return true;
}();

// An exception must not cross libtiff's C frames, so a file error is kept in FileError and
// reported as -1. CheckIo raises it once libtiff has returned. A short read at the end of the file
// is no error here: its count goes back and libtiff judges it.
tmsize_t TiffRead( thandle_t handle, void* buffer, tmsize_t size ) noexcept
{
	auto* io = static_cast<CTiffIo*>( handle );
	const size_t read = io->Read( buffer, static_cast<size_t>( size ) );
	if( io->FileError != nullptr ) {
		io->Failed = true;
		return -1;
	}
	return static_cast<tmsize_t>( read );
}

tmsize_t TiffWrite( thandle_t handle, void* buffer, tmsize_t size ) noexcept
{
	auto* io = static_cast<CTiffIo*>( handle );
	if( !io->Write( buffer, static_cast<size_t>( size ) ) ) {
		io->Failed = true;
		return -1;
	}
	return size;
}

// Turns libtiff's offsets, counted from Base, into file positions and back. A refused move gives
// -1, the value libtiff takes for a failed seek.
toff_t TiffSeek( thandle_t handle, toff_t offset, int whence ) noexcept
{
	auto* io = static_cast<CTiffIo*>( handle );
	try {
		// toff_t is unsigned, so a move backwards arrives as a huge number. The cast restores its
		// sign for SEEK_CUR and SEEK_END.
		const int64_t signedOffset = static_cast<int64_t>( offset );
		int64_t origin = io->Base;
		if( whence == SEEK_CUR ) {
			origin = io->File->GetPosition();
		} else if( whence == SEEK_END ) {
			origin = io->File->GetLength();
		}
		// Both tests run before the addition, since signed overflow is undefined. With Base 100, a
		// SEEK_SET offset above INT64_MAX - 100 is refused.
		if( ( whence == SEEK_SET && offset > static_cast<toff_t>( INT64_MAX - io->Base ) )
			|| ( whence != SEEK_SET && signedOffset > 0 && origin > INT64_MAX - signedOffset ) )
		{
			return static_cast<toff_t>( -1 );
		}
		const int64_t target = whence == SEEK_SET ? io->Base + signedOffset : origin + signedOffset;
		// Bytes before Base are not part of the TIFF, so libtiff may not move there.
		if( target < io->Base ) {
			return static_cast<toff_t>( -1 );
		}
		try {
			return static_cast<toff_t>( io->File->Seek( target, Twk::CBaseFile::SeekBegin ) - io->Base );
		} catch( const Twk::CFileException& ) {
			// An offset the file cannot take is a damaged file, not a file error.
			io->Failed = true;
			// FileError stays empty here, so CheckIo raises a format or codec error and not a file
			// error.
			return static_cast<toff_t>( -1 );
		}
	} catch( ... ) {
		// Also reached when asking for the position or the length fails, as those calls stand
		// outside the inner try.
		io->FileError = std::current_exception();
		io->Failed = true;
		return static_cast<toff_t>( -1 );
	}
}

// The file is borrowed, so TIFFClose must leave it open for its owner.
int TiffClose( thandle_t ) noexcept
{
	return 0;
}

// Length counted from Base. A failure gives 0 and sets Failed, so direct callers need a later
// CheckIo to tell it from an empty file.
toff_t TiffSize( thandle_t handle ) noexcept
{
	auto* io = static_cast<CTiffIo*>( handle );
	try {
		return static_cast<toff_t>( io->File->GetLength() - io->Base );
	} catch( ... ) {
		io->FileError = std::current_exception();
		io->Failed = true;
		return 0;
	}
}

// Returning 0 means that no mapping is available, which makes libtiff read through TiffRead.
int TiffMap( thandle_t, void**, toff_t* ) noexcept
{
	return 0;
}

void TiffUnmap( thandle_t, void*, toff_t ) noexcept
{
}

// Keeps the text of the first complaint only: later ones are often its consequences, and Failed
// blocks them until CheckIo clears it. The result 1 tells libtiff that the message is dealt with,
// so it goes to no global handler.
int TiffError( TIFF*, void* user, const char*, const char* format, va_list arguments ) noexcept
{
	auto* io = static_cast<CTiffIo*>( user );
	if( !io->Failed ) {
		std::vsnprintf( io->Message, sizeof( io->Message ), format, arguments );
	}
	io->Failed = true;
	return 1;
}


// Warnings are dropped, except a directory entry that lies past the end of
// the file: a truncated file is an error.
int TiffWarning( TIFF* tif, void* user, const char* module, const char* format, va_list arguments ) noexcept
{
	// The comparison is with the unformatted text, so it does not depend on the tag names or
	// numbers that would be filled in.
	if( std::strncmp( format, "IO error", 8 ) == 0 ) {
		return TiffError( tif, user, module, format, arguments );
	}
	return 1;
}

// The address of io becomes both the client handle and the handlers' user data, so io must stay in
// place and outlive the TIFF. The result is null on failure, with the reason left in io for the
// caller's CheckIo.
TIFF* OpenTiff( CTiffIo& io, const char* mode )
{
	// Made before the options, which nothing frees once this raises.
	const std::string name = io.Name.ToUtf8();
	TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
	if( options == nullptr ) {
		Twk::GenerateMemoryException();
	}
	TIFFOpenOptionsSetMaxSingleMemAlloc( options, MaxLibtiffAllocation );
	TIFFOpenOptionsSetErrorHandlerExtR( options, TiffError, &io );
	TIFFOpenOptionsSetWarningHandlerExtR( options, TiffWarning, &io );
	TIFF* tif = TIFFClientOpenExt( name.c_str(), mode, &io, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
		TiffMap, TiffUnmap, options );
	// libtiff has copied the settings into the handle by now, so the options are freed whether or
	// not the open succeeded.
	TIFFOpenOptionsFree( options );
	return tif;
}

// Raises what libtiff or the file reported: the file's own error unchanged,
// else the codec error given or, without one, the invalid-file error.
void CheckIo( CTiffIo& io, const Twk::CError* codecError )
{
	// A successful return from libtiff is not enough to get past this point: a complaint made
	// along the way counts as a failure too.
	if( !io.Failed ) {
		return;
	}
	// Cleared before raising, so that the handle can serve another page without reporting this
	// failure again.
	io.Failed = false;
	// Comes before the message is looked at, because a file error usually makes libtiff complain
	// as well and its text would hide the cause.
	io.RaiseFileError();
	// libtiff's texts of data it could not reach are a damaged file.
	static const char* const missingData[] = { "Read error", "Seek error", "IO error", "Cannot read", "Not enough data" };
	bool missing = false;
	for( const char* text : missingData ) {
		missing = missing || std::strstr( io.Message, text ) != nullptr;
	}
	// With a Deflate page, a message containing "Read error" gives the invalid-file error, while a
	// complaint about the compressed data itself gives the ZIP codec error.
	if( codecError != nullptr && !missing ) {
		RaiseCodecError( *codecError, io.Name, io.Message );
	}
	RaiseInvalidFile( io.Name );
}

// Callers keep the address of the result, so it must refer to the lasting error constants and
// never to a temporary. Compressions without an error of their own, such as LZW and PackBits,
// share the general one.
const Twk::CError& CodecErrorOf( uint16_t compression )
{
	switch( compression ) {
		case COMPRESSION_CCITTRLE:
		case COMPRESSION_CCITTFAX3:
		case COMPRESSION_CCITTFAX4:
		case COMPRESSION_CCITTRLEW:
			return Image::ERR_IMAGE_CCITT_CODEC_ERROR;
		case COMPRESSION_ADOBE_DEFLATE:
		case COMPRESSION_DEFLATE:
			return Image::ERR_IMAGE_ZIP_CODEC_ERROR;
		case COMPRESSION_JPEG:
		case COMPRESSION_OJPEG:
			return Image::ERR_IMAGE_JPEG_CODEC_ERROR;
		default:
			return Image::ERR_IMAGE_FILE_CODEC_ERROR;
	}
}

// Decodes the current directory into a sink.
class CTiffPageDecoder {
public:
	// Only stores its arguments. Decode does the work, once per object, for the directory that is
	// current in tif at that time.
	CTiffPageDecoder( TIFF* tif, CTiffIo& io, CPageSink& sink, bool readAsGray ) : tif( tif ), io( io ), sink( sink ), readAsGray( readAsGray ) {}

	void Decode();

private:
	// How stored rows become sink rows. PutRow handles each path except P_Rgba, the fallback where
	// libtiff itself converts the page to RGBA in DecodeRgba.
	enum TPath { P_Bits, P_Gray, P_Palette, P_Rgb, P_Lab, P_Rgba };

	TIFF* tif;
	CTiffIo& io;
	CPageSink& sink;
	const bool readAsGray;
	// Null until ReadLayout knows the compression. CodecFailed dereferences it, so it may be
	// called only after that.
	const Twk::CError* codecError = nullptr;
	uint32_t width = 0;
	uint32_t height = 0;
	uint16_t bitsPerSample = 1;
	uint16_t samplesPerPixel = 1;
	uint16_t photometric = PHOTOMETRIC_MINISWHITE;
	uint16_t sampleFormat = SAMPLEFORMAT_UINT;
	uint16_t compression = COMPRESSION_NONE;
	// An alpha sample after the colour samples: premultiplied or not.
	bool alpha = false;
	// Premultiplied colours only need the missing share of white added, the others must be
	// blended. WithAlpha makes the choice.
	bool associatedAlpha = false;
	TPath path = P_Rgba;
	// Lab pages: libtiff's samples to CIE L*a*b*, then to sRGB through lcms2.
	cmsHTRANSFORM labTransform = nullptr;
	// Three doubles for each pixel of one row, sized by Decode on the P_Lab path only.
	std::vector<double> lab;
	CPageLayout layout;
	// Palette pages: light per index (gray), colour per index (RGB).
	uint8_t paletteRed[256] = {};
	uint8_t paletteGreen[256] = {};
	uint8_t paletteBlue[256] = {};
	// One row of output at up to three bytes per pixel, reused for each row. A sink gets a pointer
	// into it that holds good only until the next row.
	std::vector<uint8_t> converted;
	// One packed row at 1 bit per pixel, used for a two-entry palette whose entries are the same.
	std::vector<uint8_t> indices;

	[[noreturn]] void Invalid() { RaiseInvalidFile( io.Name ); }
	// For work on the directory, where any complaint means an invalid file. CheckCodec is for
	// pixel data, where the compression's own error fits.
	void Check() { CheckIo( io, nullptr ); }
	void CheckCodec() { CheckIo( io, codecError ); }
	[[noreturn]] void CodecFailed()
	{
		// Raises the recorded complaint if there is one. The line after it covers a failed call
		// that left no complaint, so this method never returns.
		CheckCodec();
		RaiseCodecError( *codecError, io.Name, "the data cannot be decoded" );
	}
	// Counts extra samples too: four samples of 8 bits make 32.
	int BitsPerPixel() const { return bitsPerSample * samplesPerPixel; }
	void ReadLayout();
	void ReadPalette();
	// Calls rowFunction( y, row ) from the top row down. The row is laid out as a contiguous one,
	// with the samples of a pixel side by side, even when the file stores separate planes.
	template<class TRowFunction>
	void ForEachRow( TRowFunction&& rowFunction );
	template<class TRowFunction>
	void ForEachStrippedRow( TRowFunction&& rowFunction );
	template<class TRowFunction>
	void ForEachTiledRow( TRowFunction&& rowFunction );
	void PutRow( int y, const uint8_t* row );
	void PutBitsRow( int y, const uint8_t* bits, bool blackIsOne );
	// G3 and G4 strips straight into run lines; false for the codings that
	// are left to libtiff.
	bool DecodeCcittStrips();
	void DecodeRgba();
	int Sample( const uint8_t* row, size_t index ) const;
	uint64_t RawSample( const uint8_t* row, size_t index ) const;
	int Level( const uint8_t* row, size_t index ) const;
	uint8_t WithAlpha( int light, const uint8_t* row, size_t pixel ) const;
	void PutLabRow( int y, const uint8_t* row );

public:
	// The sink and the error checks can raise in the middle of a page, so the transform is
	// released here and not at the end of Decode.
	~CTiffPageDecoder()
	{
		if( labTransform != nullptr ) {
			cmsDeleteTransform( labTransform );
		}
	}
	// A copy would delete the same transform twice.
	CTiffPageDecoder( const CTiffPageDecoder& ) = delete;
	CTiffPageDecoder& operator=( const CTiffPageDecoder& ) = delete;
};

// Reads and checks the directory, picks the decoding path and fills the layout, without touching
// pixel data. The steps build on each other: the compression gives codecError, and the photometric
// value may be rewritten before the path is chosen from it.
void CTiffPageDecoder::ReadLayout()
{
	// The TIFF format has no defaults for the two sizes, so a page without them cannot be read.
	if( TIFFGetField( tif, TIFFTAG_IMAGEWIDTH, &width ) != 1 || TIFFGetField( tif, TIFFTAG_IMAGELENGTH, &height ) != 1 ) {
		Invalid();
	}
	if( width < 1 || height < 1 ) {
		Invalid();
	}
	// Stops oversized pages before the casts to int below and before any buffer is sized from
	// these values.
	if( width > MaxPageSide || height > MaxPageSide ) {
		Image::RaiseImageTooBig();
	}
	uint16_t planar = PLANARCONFIG_CONTIG;
	uint16_t extraCount = 0;
	uint16_t* extraTypes = nullptr;
	// The defaulted calls supply the TIFF defaults for absent tags, for instance 1 bit per sample
	// and 1 sample per pixel.
	TIFFGetFieldDefaulted( tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample );
	TIFFGetFieldDefaulted( tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel );
	TIFFGetFieldDefaulted( tif, TIFFTAG_PLANARCONFIG, &planar );
	TIFFGetFieldDefaulted( tif, TIFFTAG_COMPRESSION, &compression );
	TIFFGetFieldDefaulted( tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat );
	// The array of types stays libtiff's own and is only looked at within this method.
	TIFFGetFieldDefaulted( tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes );
	if( TIFFGetField( tif, TIFFTAG_PHOTOMETRIC, &photometric ) != 1 ) {
		Invalid();
	}
	codecError = &CodecErrorOf( compression );
	if( !TIFFIsCODECConfigured( compression ) ) {
		RaiseCodecError( *codecError, io.Name, "a valid file whose compression is not supported" );
	}
	if( samplesPerPixel < 1 || bitsPerSample < 1 ) {
		Invalid();
	}
	// JPEG data over YCbCr is read as RGB by libjpeg.
	if( photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG ) {
		// This must come before any scanline, strip or tile size is asked for, because libtiff
		// then counts full RGB pixels instead of subsampled chroma. The changed photometric value
		// lets the page take the P_Rgb path.
		TIFFSetField( tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB );
		photometric = PHOTOMETRIC_RGB;
	}
	const bool plain = sampleFormat == SAMPLEFORMAT_UINT && extraCount == 0;
	const bool grayKind = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
	const uint16_t bits = bitsPerSample;
	const bool separate = planar == PLANARCONFIG_SEPARATE && samplesPerPixel > 1;
	// Integer samples of 2 to 32 bits, or 32- and 64-bit floats.
	const bool integers = ( sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT ) && bits >= 2 && bits <= 32;
	const bool numeric = integers || ( sampleFormat == SAMPLEFORMAT_IEEEFP && ( bits == 32 || bits == 64 ) );
	// Four samples with one extra leave 3 colour samples. A count of extras that uses up all
	// samples gives 0, which matches none of the direct paths.
	const int colourSamples = extraCount < samplesPerPixel ? samplesPerPixel - extraCount : 0;
	// Only the first extra sample can be alpha. WithAlpha expects it right behind the colour
	// samples; further extras are skipped by the pixel stride.
	if( extraCount >= 1 && extraTypes != nullptr && colourSamples >= 1 ) {
		alpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
		associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
	}
	// This local flag hides the member buffer of the same name within the method.
	const bool lab = photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB;
	// The first match wins and each direct path states fully what it can read. A 16-bit gray page
	// with alpha has 2 samples and 1 extra, so colourSamples is 1 and it takes P_Gray. A 1-bit
	// gray page with an extra sample is neither plain nor numeric and falls to P_Rgba, as CMYK
	// pages do.
	if( plain && samplesPerPixel == 1 && grayKind && bits == 1 ) {
		path = P_Bits;
	} else if( numeric && grayKind && colourSamples == 1 ) {
		path = P_Gray;
	} else if( plain && samplesPerPixel == 1 && photometric == PHOTOMETRIC_PALETTE && ( bits == 1 || bits == 2 || bits == 4 || bits == 8 ) ) {
		path = P_Palette;
	} else if( numeric && photometric == PHOTOMETRIC_RGB && colourSamples == 3 ) {
		path = P_Rgb;
	} else if( lab && sampleFormat == SAMPLEFORMAT_UINT && ( bits == 8 || bits == 16 ) && colourSamples == 3 ) {
		path = P_Lab;
	} else {
		path = P_Rgba;
	}
	// Separate planes are woven together by copying whole bytes, so 12-bit RGB in planes is
	// refused. P_Rgba is exempt because libtiff combines the planes there.
	if( separate && ( path == P_Bits || path == P_Palette || bits % 8 != 0 ) && path != P_Rgba ) {
		Invalid();
	}

	layout.Width = static_cast<int>( width );
	layout.Height = static_cast<int>( height );
	// Holds for P_Rgb, P_Lab and P_Rgba; the branches below replace it for the other paths.
	layout.ColorType = Image::ICT_Color;
	if( path == P_Bits ) {
		layout.ColorType = readAsGray ? Image::ICT_Gray : Image::ICT_BlackWhite;
	} else if( path == P_Gray ) {
		layout.ColorType = Image::ICT_Gray;
	} else if( path == P_Palette ) {
		ReadPalette();
	}
	float xResolution = 0;
	float yResolution = 0;
	uint16_t unit = RESUNIT_INCH;
	TIFFGetFieldDefaulted( tif, TIFFTAG_RESOLUTIONUNIT, &unit );
	// 100 pixels per centimetre become 254 dpi. A page without an absolute unit gets the factor 0,
	// as its numbers give only an aspect ratio.
	const double perInch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
	if( TIFFGetField( tif, TIFFTAG_XRESOLUTION, &xResolution ) == 1 ) {
		layout.XResolution = ResolutionFromDpi( xResolution * perInch );
	}
	if( TIFFGetField( tif, TIFFTAG_YRESOLUTION, &yResolution ) == 1 ) {
		layout.YResolution = ResolutionFromDpi( yResolution * perInch );
	}
	uint16_t orientation = 0;
	// Values outside 1 to 8 are ignored and the layout keeps its initial orientation.
	if( TIFFGetField( tif, TIFFTAG_ORIENTATION, &orientation ) == 1 && orientation >= 1 && orientation <= 8 ) {
		layout.Orientation = orientation;
	}
	// Field reads above may succeed and still have drawn a complaint; it surfaces here, before
	// anything is allocated for the page.
	Check();
}

// Reduces the colour map to 8 bits per channel and derives the page's colour type from the
// entries, whether or not the pixels use them.
void CTiffPageDecoder::ReadPalette()
{
	uint16_t* red = nullptr;
	uint16_t* green = nullptr;
	uint16_t* blue = nullptr;
	if( TIFFGetField( tif, TIFFTAG_COLORMAP, &red, &green, &blue ) != 1 || red == nullptr || green == nullptr || blue == nullptr ) {
		Invalid();
	}
	// At most 256, since ReadLayout lets only 1, 2, 4 and 8 bits come here. That keeps the loops
	// inside the three tables.
	const int entries = 1 << bitsPerSample;
	// Some writers store 8-bit values in the 16-bit table.
	bool eightBit = true;
	// One value of 256 or more anywhere makes the whole table count as 16-bit, so all entries are
	// scaled alike.
	for( int i = 0; i < entries; i++ ) {
		eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
	}
	// A 16-bit white of 65535 becomes 255 by the shift, while an 8-bit white of 255 must stay as
	// it is or it would turn into 0.
	const int shift = eightBit ? 0 : 8;
	bool gray = true;
	bool blackWhite = bitsPerSample == 1;
	for( int i = 0; i < entries; i++ ) {
		paletteRed[i] = static_cast<uint8_t>( red[i] >> shift );
		paletteGreen[i] = static_cast<uint8_t>( green[i] >> shift );
		paletteBlue[i] = static_cast<uint8_t>( blue[i] >> shift );
		gray = gray && paletteRed[i] == paletteGreen[i] && paletteGreen[i] == paletteBlue[i];
		// Testing red is enough, because the result counts only together with gray, which demands
		// equal channels.
		blackWhite = blackWhite && ( paletteRed[i] == 0 || paletteRed[i] == 255 );
	}
	// For 1 bit, entries 0 and 255 give a black-and-white page, or a gray one under readAsGray.
	// Entries 0 and 128 give gray, and any entry with unequal channels gives colour.
	layout.ColorType = gray && blackWhite && !readAsGray ? Image::ICT_BlackWhite : gray ? Image::ICT_Gray : Image::ICT_Color;
}

template<class TRowFunction>
void CTiffPageDecoder::ForEachRow( TRowFunction&& rowFunction )
{
	if( TIFFIsTiled( tif ) ) {
		ForEachTiledRow( rowFunction );
	} else {
		ForEachStrippedRow( rowFunction );
	}
}

template<class TRowFunction>
void CTiffPageDecoder::ForEachStrippedRow( TRowFunction&& rowFunction )
{
	// Read again because ReadLayout keeps this value only in a local.
	uint16_t planar = PLANARCONFIG_CONTIG;
	TIFFGetFieldDefaulted( tif, TIFFTAG_PLANARCONFIG, &planar );
	const uint64_t scanline = TIFFScanlineSize64( tif );
	Check();
	if( scanline == 0 || scanline > MaxBandBytes ) {
		Invalid();
	}
	if( planar != PLANARCONFIG_SEPARATE || samplesPerPixel == 1 ) {
		// PutRow reads width pixels without further checks, so a scanline must hold them all. For
		// 10 pixels of 1 bit that is ( 10 + 7 ) / 8 = 2 bytes, for 10 RGB pixels of 8 bits it is
		// 30.
		if( scanline < ( uint64_t{ width } * static_cast<uint64_t>( BitsPerPixel() ) + 7 ) / 8 ) {
			Invalid();
		}
		if( compression == COMPRESSION_JBIG ) {
			// libtiff decodes JBIG data a whole strip at a time.
			uint32_t rowsPerStrip = height;
			// The default for an absent tag is the largest 32-bit number, meaning a single strip.
			// The clamp turns it into height and a stored 0 into 1, so the divisions and loops
			// below work.
			TIFFGetFieldDefaulted( tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip );
			rowsPerStrip = std::clamp<uint32_t>( rowsPerStrip, 1, height );
			// The product cannot wrap: scanline is at most 2^28 and the row count fits 32 bits.
			if( scanline * rowsPerStrip > MaxBandBytes ) {
				Invalid();
			}
			std::vector<uint8_t> strip( static_cast<size_t>( scanline * rowsPerStrip ) );
			for( uint32_t top = 0; top < height; top += rowsPerStrip ) {
				// The last strip may be shorter: 100 rows in strips of 64 leave 36.
				const uint32_t rows = std::min( rowsPerStrip, height - top );
				if( TIFFReadEncodedStrip( tif, top / rowsPerStrip, strip.data(), static_cast<tmsize_t>( scanline * rows ) ) < 0 ) {
					CodecFailed();
				}
				// libtiff may complain about damaged data and still return success, so the flag is
				// checked even after a good result.
				CheckCodec();
				for( uint32_t r = 0; r < rows; r++ ) {
					rowFunction( static_cast<int>( top + r ), strip.data() + r * scanline );
				}
			}
			return;
		}
		std::vector<uint8_t> row( static_cast<size_t>( scanline ) );
		// Rows are asked for in rising order, because compressed strips can be decoded only
		// forwards.
		for( uint32_t y = 0; y < height; y++ ) {
			if( TIFFReadScanline( tif, row.data(), y, 0 ) < 0 ) {
				CodecFailed();
			}
			CheckCodec();
			rowFunction( static_cast<int>( y ), row.data() );
		}
		return;
	}
	// Separate planes: one strip of every sample per band of rows.
	uint32_t rowsPerStrip = height;
	TIFFGetFieldDefaulted( tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip );
	rowsPerStrip = std::clamp<uint32_t>( rowsPerStrip, 1, height );
	const uint64_t stripSize = TIFFStripSize64( tif );
	// Rounded up: 100 rows in strips of 64 give ( 100 + 63 ) / 64 = 2 bands.
	const uint32_t bands = ( height + rowsPerStrip - 1 ) / rowsPerStrip;
	const size_t sampleBytes = bitsPerSample / 8;
	// Ensures that one strip of each plane fits the memory bound together, that the file has a
	// strip for each plane and band, and that a strip is long enough for the copies below.
	if( stripSize == 0 || stripSize * samplesPerPixel > MaxBandBytes || TIFFNumberOfStrips( tif ) < bands * samplesPerPixel
		|| sampleBytes == 0 || stripSize < uint64_t{ rowsPerStrip } * width * sampleBytes )
	{
		Invalid();
	}
	std::vector<std::vector<uint8_t>> planes( samplesPerPixel, std::vector<uint8_t>( static_cast<size_t>( stripSize ) ) );
	std::vector<uint8_t> row( static_cast<size_t>( width ) * samplesPerPixel * sampleBytes );
	for( uint32_t band = 0; band < bands; band++ ) {
		for( uint16_t s = 0; s < samplesPerPixel; s++ ) {
			// Strips are numbered plane after plane. With 2 bands, band 1 of sample 2 is strip 2 *
			// 2 + 1 = 5.
			if( TIFFReadEncodedStrip( tif, s * bands + band, planes[s].data(), static_cast<tmsize_t>( stripSize ) ) < 0 ) {
				CodecFailed();
			}
			CheckCodec();
		}
		const uint32_t first = band * rowsPerStrip;
		const uint32_t rows = std::min( rowsPerStrip, height - first );
		for( uint32_t r = 0; r < rows; r++ ) {
			for( uint32_t x = 0; x < width; x++ ) {
				for( uint16_t s = 0; s < samplesPerPixel; s++ ) {
					// In 8-bit RGB, sample 2 of pixel 5 goes to byte ( 5 * 3 + 2 ) = 17 of the row
					// and comes from byte r * width + 5 of plane 2.
					std::memcpy( row.data() + ( x * samplesPerPixel + s ) * sampleBytes,
						planes[s].data() + ( size_t{ r } * width + x ) * sampleBytes, sampleBytes );
				}
			}
			rowFunction( static_cast<int>( first + r ), row.data() );
		}
	}
}

template<class TRowFunction>
void CTiffPageDecoder::ForEachTiledRow( TRowFunction&& rowFunction )
{
	uint32_t tileWidth = 0;
	uint32_t tileLength = 0;
	uint16_t planar = PLANARCONFIG_CONTIG;
	TIFFGetFieldDefaulted( tif, TIFFTAG_PLANARCONFIG, &planar );
	// Besides refusing absent or zero sizes, the upper bound keeps the size products below within
	// 64 bits.
	if( TIFFGetField( tif, TIFFTAG_TILEWIDTH, &tileWidth ) != 1 || TIFFGetField( tif, TIFFTAG_TILELENGTH, &tileLength ) != 1
		|| tileWidth == 0 || tileLength == 0 || tileWidth > 65536 || tileLength > 65536 )
	{
		Invalid();
	}
	const bool separate = planar == PLANARCONFIG_SEPARATE && samplesPerPixel > 1;
	// A tile of separate planes holds one sample per pixel, a contiguous tile holds them all.
	const uint64_t pixelBits = separate ? bitsPerSample : static_cast<uint64_t>( BitsPerPixel() );
	if( separate && bitsPerSample % 8 != 0 ) {
		Invalid();
	}
	// Tiles sit at whole bytes of the band's rows.
	if( tileWidth * pixelBits % 8 != 0 ) {
		// A tile of 16 one-bit pixels takes 2 whole bytes and is accepted; one of 10 would start
		// its right neighbour in the middle of a byte.
		Invalid();
	}
	const uint64_t tileRowBytes = tileWidth * pixelBits / 8;
	const uint64_t tileSize = TIFFTileSize64( tif );
	const uint32_t across = ( width + tileWidth - 1 ) / tileWidth;
	// The band is as wide as its tiles: a page of 100 pixels with tiles of 64 gets rows for 128.
	// Row functions read only the first width pixels.
	const uint64_t bandRowBytes = across * tileRowBytes * ( separate ? samplesPerPixel : 1 );
	// The first test keeps the copies inside the tile buffer, the others bound the two
	// allocations.
	if( tileSize < tileRowBytes * tileLength || tileSize > MaxBandBytes || bandRowBytes * tileLength > MaxBandBytes ) {
		Invalid();
	}
	std::vector<uint8_t> tile( static_cast<size_t>( tileSize ) );
	std::vector<uint8_t> band( static_cast<size_t>( bandRowBytes * tileLength ) );
	const size_t sampleBytes = bitsPerSample / 8;
	for( uint32_t top = 0; top < height; top += tileLength ) {
		for( uint32_t tx = 0; tx < across; tx++ ) {
			for( uint16_t s = 0; s < ( separate ? samplesPerPixel : 1 ); s++ ) {
				// libtiff takes the pixel position of the tile's corner, not its number, and the
				// plane as the last argument.
				if( TIFFReadTile( tif, tile.data(), tx * tileWidth, top, 0, s ) < 0 ) {
					CodecFailed();
				}
				CheckCodec();
				// All rows of the tile are copied, even those below the page in the last band,
				// since the band buffer has room for them. The final loop leaves them out.
				for( uint32_t r = 0; r < tileLength; r++ ) {
					uint8_t* bandRow = band.data() + r * bandRowBytes;
					const uint8_t* tileRow = tile.data() + r * tileRowBytes;
					if( !separate ) {
						std::memcpy( bandRow + tx * tileRowBytes, tileRow, static_cast<size_t>( tileRowBytes ) );
						continue;
					}
					for( uint32_t x = 0; x < tileWidth; x++ ) {
						// Column within the whole band: pixel 3 of the second 64-pixel tile is
						// column 67, and its sample 1 of 3 is sample 67 * 3 + 1 = 202 of the row.
						const size_t column = size_t{ tx } * tileWidth + x;
						std::memcpy( bandRow + ( column * samplesPerPixel + s ) * sampleBytes, tileRow + x * sampleBytes, sampleBytes );
					}
				}
			}
		}
		const uint32_t rows = std::min( tileLength, height - top );
		for( uint32_t r = 0; r < rows; r++ ) {
			rowFunction( static_cast<int>( top + r ), band.data() + r * bandRowBytes );
		}
	}
}

// Gives a sample as stored, without scaling, which is what a palette index needs. Samples under 8
// bits are packed from the high end: at 4 bits, index 3 is the low half of byte 1.
int CTiffPageDecoder::Sample( const uint8_t* row, size_t index ) const
{
	switch( bitsPerSample ) {
		case 1:
			return row[index / 8] >> ( 7 - index % 8 ) & 1;
		case 2:
			return row[index / 4] >> ( 6 - 2 * ( index % 4 ) ) & 3;
		case 4:
			return row[index / 2] >> ( index % 2 == 0 ? 4 : 0 ) & 15;
		case 8:
			return row[index];
		default: {
			uint16_t value;
			std::memcpy( &value, row + 2 * index, sizeof( value ) );
			return value >> 8;
		}
	}
}

// Gives the full stored value of a sample of any integer depth, for Level and PutLabRow to scale.
// The caller keeps index within the row.
uint64_t CTiffPageDecoder::RawSample( const uint8_t* row, size_t index ) const
{
	const unsigned bits = bitsPerSample;
	uint64_t value = 0;
	if( bits % 8 == 0 ) {
		// libtiff hands over whole-byte samples in the machine's order.
		const uint8_t* at = row + index * ( bits / 8 );
		// Goes from the last byte to the first, so byte 0 ends up lowest: the bytes 0x34 0x12 give
		// 0x1234.
		for( unsigned b = bits / 8; b-- > 0; ) {
			value = value << 8 | at[b];
		}
		return value;
	}
	// Other depths are packed from the most significant bit.
	const uint64_t first = uint64_t{ index } * bits;
	// Collects one bit at a time, so a sample may cross byte borders. At 12 bits, sample 1 starts
	// at bit 12, which is bit 3 of byte 1 for a shift of 7 - 4 = 3.
	for( unsigned i = 0; i < bits; i++ ) {
		const uint64_t bit = first + i;
		value = value << 1 | ( row[bit / 8] >> ( 7 - bit % 8 ) & 1 );
	}
	return value;
}

// Brings a sample of any supported depth and format to 0 to 255. It knows nothing of whether 0
// means black; PutRow inverts where needed.
int CTiffPageDecoder::Level( const uint8_t* row, size_t index ) const
{
	const unsigned bits = bitsPerSample;
	if( sampleFormat == SAMPLEFORMAT_IEEEFP ) {
		// Floats are taken to run from 0 to 1, with values outside cut off: 0.5 gives 0.5 * 255 +
		// 0.5 = 128.
		double value = 0;
		if( bits == 32 ) {
			float single = 0;
			std::memcpy( &single, row + 4 * index, sizeof( single ) );
			value = single;
		} else {
			std::memcpy( &value, row + 8 * index, sizeof( value ) );
		}
		// Written so that NaN gives 0.
		return !( value > 0 ) ? 0 : value >= 1 ? 255 : static_cast<int>( value * 255 + 0.5 );
	}
	uint64_t value = RawSample( row, index );
	// Flipping the top bit keeps signed samples in order: at 8 bits -128 becomes 0, 0 becomes 128
	// and 127 becomes 255.
	if( sampleFormat == SAMPLEFORMAT_INT ) {
		// Two's complement to offset binary.
		value ^= uint64_t{ 1 } << ( bits - 1 );
	}
	// Keeps the top 8 bits: the 12-bit maximum 4095 shifted by 4 is 255.
	if( bits >= 8 ) {
		return static_cast<int>( value >> ( bits - 8 ) );
	}
	// A shift would leave the shallow depths short of full white, so they are scaled by their
	// maximum: the 2-bit values 0 to 3 give 0, 85, 170 and 255.
	return static_cast<int>( value * 255 / ( ( uint64_t{ 1 } << bits ) - 1 ) );
}

// A light level of a pixel over white by its alpha sample, when it has one.
uint8_t CTiffPageDecoder::WithAlpha( int light, const uint8_t* row, size_t pixel ) const
{
	if( !alpha ) {
		return static_cast<uint8_t>( light );
	}
	// The alpha sample follows one colour sample on gray pages and three on RGB and Lab pages.
	const int a = Level( row, pixel * samplesPerPixel + ( path == P_Gray ? 1 : 3 ) );
	// A premultiplied light of 100 with alpha 128 becomes 100 + 127 = 227. The minimum guards
	// against files whose colour exceeds their alpha, which would wrap in the cast.
	if( associatedAlpha ) {
		return static_cast<uint8_t>( std::min( 255, light + 255 - a ) );
	}
	return OverWhite( static_cast<uint32_t>( light ), static_cast<uint32_t>( a ) );
}

// Converts a row to CIE L*a*b* numbers, lets lcms2 turn the whole row into sRGB, then lays it over
// white. The TIFF encodings differ only in a* and b*: ICCLab stores them with an offset, CIELab as
// signed numbers.
void CTiffPageDecoder::PutLabRow( int y, const uint8_t* row )
{
	const bool icc = photometric == PHOTOMETRIC_ICCLAB;
	const double full = bitsPerSample == 8 ? 255.0 : 65535.0;
	// 16-bit a* and b* carry 256 steps per unit, so both depths end on the same scale.
	const double step = bitsPerSample == 8 ? 1.0 : 256.0;
	for( uint32_t x = 0; x < width; x++ ) {
		const size_t at = size_t{ x } * samplesPerPixel;
		// L* covers the full sample range, so the largest sample gives 100 at either depth.
		const double l = static_cast<double>( RawSample( row, at ) ) * 100.0 / full;
		double a = static_cast<double>( RawSample( row, at + 1 ) );
		double b = static_cast<double>( RawSample( row, at + 2 ) );
		if( icc ) {
			// The offset puts neutral in the middle: 128 at 8 bits and 32768 / 256 = 128 at 16
			// bits both give 0.
			a = a / step - 128.0;
			b = b / step - 128.0;
		} else {
			// CIELab's a* and b* are signed whatever the sample format says.
			const double half = bitsPerSample == 8 ? 128.0 : 32768.0;
			// The upper half of the range stands for negative numbers: an 8-bit 200 is 200 - 256 =
			// -56.
			a = ( a >= half ? a - 2 * half : a ) / step;
			b = ( b >= half ? b - 2 * half : b ) / step;
		}
		lab[3 * x] = l;
		lab[3 * x + 1] = a;
		lab[3 * x + 2] = b;
	}
	cmsDoTransform( labTransform, lab.data(), converted.data(), width );
	// Alpha is applied to the finished sRGB bytes, in place, because WithAlpha works on light
	// levels and not on L*a*b* values.
	if( alpha ) {
		for( uint32_t x = 0; x < width; x++ ) {
			for( int c = 0; c < 3; c++ ) {
				converted[3 * x + c] = WithAlpha( converted[3 * x + c], row, x );
			}
		}
	}
	sink.PutRgbRow( y, converted.data(), true );
}

void CTiffPageDecoder::PutBitsRow( int y, const uint8_t* bits, bool blackIsOne )
{
	// Black-and-white pages pass through packed. What remains is a 1-bit page that readAsGray
	// asked for as gray, which needs a byte per pixel.
	if( layout.ColorType == Image::ICT_BlackWhite ) {
		sink.PutBitsRow( y, bits, blackIsOne );
		return;
	}
	for( uint32_t x = 0; x < width; x++ ) {
		const bool one = ( bits[x / 8] >> ( 7 - x % 8 ) & 1 ) != 0;
		// Here 255 stands for black, so the row is handed on with false, the same sense as a
		// MinIsWhite gray row.
		converted[x] = one == blackIsOne ? 255 : 0;
	}
	sink.PutGrayRow( y, converted.data(), false );
}

// Decodes the strips with the module's own run decoder, without building a bitmap in between. Each
// return of false comes before the first row reaches the sink, so Decode can still start the page
// over through libtiff.
bool CTiffPageDecoder::DecodeCcittStrips()
{
	uint16_t compression = COMPRESSION_NONE;
	uint16_t fillOrder = FILLORDER_MSB2LSB;
	uint32_t options = 0;
	TIFFGetFieldDefaulted( tif, TIFFTAG_COMPRESSION, &compression );
	TIFFGetFieldDefaulted( tif, TIFFTAG_FILLORDER, &fillOrder );
	ImageCodecs::CCcittCoding coding;
	coding.Width = static_cast<int>( width );
	// The coding's black runs are 1 bits: black for MinIsWhite pages.
	coding.WhiteStrokes = photometric == PHOTOMETRIC_MINISBLACK;
	if( compression == COMPRESSION_CCITTFAX4 ) {
		TIFFGetFieldDefaulted( tif, TIFFTAG_GROUP4OPTIONS, &options );
		coding.Scheme = ImageCodecs::CS_T6;
		// Uncompressed mode is left to libtiff.
		if( ( options & GROUP4OPT_UNCOMPRESSED ) != 0 ) {
			return false;
		}
	} else if( compression == COMPRESSION_CCITTFAX3 ) {
		TIFFGetFieldDefaulted( tif, TIFFTAG_GROUP3OPTIONS, &options );
		coding.Scheme = ImageCodecs::CS_T4;
		coding.TwoDimensional = ( options & GROUP3OPT_2DENCODING ) != 0;
		coding.ByteAlignedEol = ( options & GROUP3OPT_FILLBITS ) != 0;
		if( ( options & GROUP3OPT_UNCOMPRESSED ) != 0 ) {
			return false;
		}
	} else if( compression == COMPRESSION_CCITTRLE ) {
		coding.Scheme = ImageCodecs::CS_ModifiedHuffman;
	} else {
		return false;
	}
	// Tiles cover only part of a row, which does not fit a decoder of whole lines.
	if( TIFFIsTiled( tif ) ) {
		return false;
	}
	uint32_t rowsPerStrip = height;
	TIFFGetFieldDefaulted( tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip );
	rowsPerStrip = std::clamp<uint32_t>( rowsPerStrip, 1, height );
	const uint32_t strips = ( height + rowsPerStrip - 1 ) / rowsPerStrip;
	if( TIFFNumberOfStrips( tif ) < strips ) {
		Invalid();
	}
	// If the length cannot be had, this is 0 with Failed set, and the Check in the loop raises the
	// error before the size is compared.
	const uint64_t fileSize = static_cast<uint64_t>( TiffSize( &io ) );
	ImageCodecs::CCcittRunDecoder decoder( coding );
	std::vector<uint8_t> data;
	std::vector<Image::CRleStroke> line( static_cast<size_t>( Image::MaxRleLineWords( coding.Width ) ) );
	for( uint32_t strip = 0; strip < strips; strip++ ) {
		// A strip cannot hold more bytes than the file.
		const uint64_t size = TIFFGetStrileByteCount( tif, strip );
		// Must come before the buffer is resized, so that a damaged byte count cannot ask for more
		// memory than the file has bytes.
		Check();
		if( size > fileSize ) {
			Invalid();
		}
		data.resize( static_cast<size_t>( size ) );
		// An empty strip is not read at all. A strip that gives fewer bytes than its count is a
		// failure, since the rest of the buffer would hold leftovers.
		if( size > 0 && TIFFReadRawStrip( tif, strip, data.data(), static_cast<tmsize_t>( size ) ) != static_cast<tmsize_t>( size ) ) {
			CodecFailed();
		}
		CheckCodec();
		// A raw strip comes with the bits in the file's order, so the reversal that libtiff does
		// when decoding has to be done here.
		if( fillOrder == FILLORDER_LSB2MSB ) {
			ImageCodecs::ReverseBitOrder( data.data(), data.size() );
		}
		// Strips are coded independently, so the decoder starts afresh on each one.
		decoder.Start( data.data(), data.size() );
		const uint32_t first = strip * rowsPerStrip;
		const uint32_t rows = std::min( rowsPerStrip, height - first );
		for( uint32_t r = 0; r < rows; r++ ) {
			const ImageCodecs::TCcittLineResult result = decoder.DecodeLine( line.data() );
			// Data that run out early are an error too: missing rows are not filled with white.
			if( result != ImageCodecs::CLR_Line ) {
				RaiseCodecError( *codecError, io.Name, result == ImageCodecs::CLR_Error ? decoder.ErrorText() : "the data end before the last row" );
			}
			sink.PutRunsRow( static_cast<int>( first + r ), line.data() );
		}
	}
	return true;
}

// Converts one stored row along the path chosen in ReadLayout and hands it to the sink. The
// ready-made cases pass libtiff's bytes on directly, the others go through converted.
void CTiffPageDecoder::PutRow( int y, const uint8_t* row )
{
	switch( path ) {
		case P_Bits:
			PutBitsRow( y, row, photometric == PHOTOMETRIC_MINISWHITE );
			return;
		case P_Gray: {
			const bool light = photometric == PHOTOMETRIC_MINISBLACK;
			// These bytes already are gray levels, so the row is passed uncopied and the sink is
			// told which end is white.
			if( bitsPerSample == 8 && samplesPerPixel == 1 && sampleFormat == SAMPLEFORMAT_UINT ) {
				sink.PutGrayRow( y, row, light );
				return;
			}
			for( uint32_t x = 0; x < width; x++ ) {
				// The level is turned into light before alpha is applied, since white must be 255
				// for the blend. That is why the row goes out with true whatever the photometric
				// value was.
				const int level = Level( row, size_t{ x } * samplesPerPixel );
				converted[x] = WithAlpha( light ? level : 255 - level, row, x );
			}
			sink.PutGrayRow( y, converted.data(), true );
			return;
		}
		case P_Palette: {
			if( layout.ColorType == Image::ICT_BlackWhite ) {
				// A two-entry table of black and white.
				if( paletteRed[0] != paletteRed[1] ) {
					// With unequal entries one is 0 and the other 255, so index 1 is black exactly
					// when its entry is 0.
					PutBitsRow( y, row, paletteRed[1] == 0 );
				} else {
					// Both indexes mean the same colour, so the stored bits do not matter: the row
					// becomes all ones for black or all zeros for white.
					std::fill( indices.begin(), indices.end(), paletteRed[0] == 0 ? 0xFF : 0x00 );
					PutBitsRow( y, indices.data(), true );
				}
				return;
			}
			if( layout.ColorType == Image::ICT_Gray ) {
				for( uint32_t x = 0; x < width; x++ ) {
					// On a gray page the three tables are equal, so red serves as the light.
					converted[x] = paletteRed[Sample( row, x )];
				}
				sink.PutGrayRow( y, converted.data(), true );
				return;
			}
			uint8_t* out = converted.data();
			for( uint32_t x = 0; x < width; x++, out += 3 ) {
				const int index = Sample( row, x );
				out[0] = paletteRed[index];
				out[1] = paletteGreen[index];
				out[2] = paletteBlue[index];
			}
			sink.PutRgbRow( y, converted.data(), true );
			return;
		}
		case P_Rgb: {
			if( bitsPerSample == 8 && samplesPerPixel == 3 && sampleFormat == SAMPLEFORMAT_UINT ) {
				sink.PutRgbRow( y, row, true );
				return;
			}
			for( uint32_t x = 0; x < width; x++ ) {
				for( int c = 0; c < 3; c++ ) {
					converted[3 * x + c] = WithAlpha( Level( row, size_t{ x } * samplesPerPixel + c ), row, x );
				}
			}
			sink.PutRgbRow( y, converted.data(), true );
			return;
		}
		case P_Lab:
			PutLabRow( y, row );
			return;
		case P_Rgba:
			// Decode sends P_Rgba pages to DecodeRgba, so coming here is a programming error.
			break;
	}
	TWK_INTERNAL_ERROR( "decoding path" );
}

// Frees libtiff's RGBA reader state however the decoding ends.
class CRgbaImage {
public:
	// Opens libtiff's RGBA reader, told to stop at the first error. The text it puts into message
	// is not used: a complaint recorded in io or the plain invalid-file error is raised.
	CRgbaImage( TIFF* tif, CTiffIo& io )
	{
		char message[1024] = {};
		if( !TIFFRGBAImageOK( tif, message ) || !TIFFRGBAImageBegin( &image, tif, 1, message ) ) {
			CheckIo( io, nullptr );
			RaiseInvalidFile( io.Name );
		}
		begun = true;
	}
	~CRgbaImage()
	{
		if( begun ) {
			TIFFRGBAImageEnd( &image );
		}
	}
	TIFFRGBAImage& Image() { return image; }

private:
	TIFFRGBAImage image{};
	bool begun = false;
};

// Lets libtiff turn bands of the page into 32-bit RGBA pixels. This covers the layouts that have
// no direct path, at the price of its own 8-bit conversion.
void CTiffPageDecoder::DecodeRgba()
{
	CRgbaImage rgba( tif, io );
	TIFFRGBAImage& image = rgba.Image();
	// Rows as stored, top first: the stored orientation is only recorded.
	image.req_orientation = image.orientation;
	uint32_t bandRows = 0;
	if( TIFFIsTiled( tif ) ) {
		// Bands follow the tile or strip height, so that no tile or strip has to be decoded twice.
		TIFFGetField( tif, TIFFTAG_TILELENGTH, &bandRows );
	} else {
		bandRows = height;
		TIFFGetFieldDefaulted( tif, TIFFTAG_ROWSPERSTRIP, &bandRows );
	}
	bandRows = std::clamp<uint32_t>( bandRows, 1, height );
	// A pixel of the raster takes 4 bytes.
	if( uint64_t{ bandRows } * width * 4 > MaxBandBytes ) {
		Invalid();
	}
	std::vector<uint32_t> raster( size_t{ bandRows } * width );
	for( uint32_t top = 0; top < height; top += bandRows ) {
		const uint32_t rows = std::min( bandRows, height - top );
		// Tells libtiff at which row of the page the next band starts; without it each band would
		// show the top of the page.
		image.row_offset = static_cast<int>( top );
		image.col_offset = 0;
		if( TIFFRGBAImageGet( &image, raster.data(), width, rows ) != 1 ) {
			CodecFailed();
		}
		CheckCodec();
		for( uint32_t r = 0; r < rows; r++ ) {
			const uint32_t* pixels = raster.data() + size_t{ r } * width;
			uint8_t* out = converted.data();
			// Premultiplied colours over white.
			for( uint32_t x = 0; x < width; x++, out += 3 ) {
				const uint32_t pixel = pixels[x];
				// The colours are already multiplied by alpha, so adding 255 - alpha lays them
				// over white: red 100 at alpha 128 gives 227, and an opaque pixel stays unchanged.
				const uint32_t transparency = 255 - TIFFGetA( pixel );
				out[0] = static_cast<uint8_t>( std::min<uint32_t>( 255, TIFFGetR( pixel ) + transparency ) );
				out[1] = static_cast<uint8_t>( std::min<uint32_t>( 255, TIFFGetG( pixel ) + transparency ) );
				out[2] = static_cast<uint8_t>( std::min<uint32_t>( 255, TIFFGetB( pixel ) + transparency ) );
			}
			sink.PutRgbRow( static_cast<int>( top + r ), converted.data(), true );
		}
	}
}

// Checks the layout first, then sizes the row buffers, announces the page with Begin and only then
// delivers rows. Errors in the directory are thus raised before the sink hears of the page.
void CTiffPageDecoder::Decode()
{
	ReadLayout();
	CheckPageLayout( layout, TiffSize( &io ), io.Name );
	// Three bytes per pixel is the widest output row; gray rows use the first third.
	converted.resize( size_t{ width } * 3 );
	indices.resize( ( size_t{ width } + 7 ) / 8 );
	if( path == P_Lab ) {
		cmsHPROFILE labProfile = cmsCreateLab4Profile( nullptr );
		cmsHPROFILE srgb = cmsCreate_sRGBProfile();
		if( labProfile != nullptr && srgb != nullptr ) {
			// The input is doubles in real L*a*b* units, as PutLabRow prepares them, and the
			// output is 8-bit RGB.
			labTransform = cmsCreateTransform( labProfile, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0 );
		}
		// A finished transform no longer needs its profiles, so they are closed whether or not it
		// could be made.
		if( labProfile != nullptr ) {
			cmsCloseProfile( labProfile );
		}
		if( srgb != nullptr ) {
			cmsCloseProfile( srgb );
		}
		if( labTransform == nullptr ) {
			Twk::GenerateMemoryException();
		}
		lab.resize( size_t{ width } * 3 );
	}
	sink.Begin( layout );
	if( path == P_Rgba ) {
		DecodeRgba();
		return;
	}
	// The run decoder serves black-and-white layouts only; under readAsGray the same page goes
	// through ForEachRow and is widened to bytes.
	if( path == P_Bits && layout.ColorType == Image::ICT_BlackWhite && DecodeCcittStrips() ) {
		return;
	}
	ForEachRow( [this]( int y, const uint8_t* row ) { PutRow( y, row ); } );
}

} // namespace

// Opens the TIFF and walks the whole chain of directories once, so pageCount is known from the
// start and a broken chain fails here rather than at a later page.
CTiffReader::CTiffReader( Twk::CBaseFile& file ) : io( std::make_unique<CTiffIo>( file ) )
{
	static_cast<void>( silentGlobalHandlers );
	// Done before the open, because libtiff already reads the first directory during it.
	RegisterTiffDocumentTags();
	// The m turns off memory mapping.
	tif = OpenTiff( *io, "rm" );
	if( tif == nullptr ) {
		CheckIo( *io, nullptr );
		RaiseInvalidFile( io->Name );
	}
	// The destructor does not run when a constructor raises, so the handle is closed by the
	// handler below.
	try {
		CheckIo( *io, nullptr );
		// One step from each directory to the next; their offsets kept, so
		// that each page is reached in one step too.
		offsets.push_back( TIFFCurrentDirOffset( tif ) );
		while( TIFFReadDirectory( tif ) == 1 ) {
			// Bounds the walk, and with it the offsets kept: at most MaxPageCount - 1 pages are
			// accepted.
			if( offsets.size() >= MaxPageCount - 1 ) {
				RaiseInvalidFile( io->Name );
			}
			offsets.push_back( TIFFCurrentDirOffset( tif ) );
		}
		// TIFFReadDirectory gives the same result at the end of the chain and on a damaged
		// directory. Only the recorded complaint tells them apart.
		CheckIo( *io, nullptr );
		pageCount = static_cast<int>( offsets.size() );
		// The walk leaves libtiff on the last directory, so asking for that page next needs no
		// move.
		current = pageCount - 1;
	} catch( ... ) {
		TIFFClose( tif );
		throw;
	}
}

CTiffReader::~CTiffReader()
{
	// io is a member and so still alive here, which libtiff needs for its procedures while
	// closing.
	TIFFClose( tif );
}

// Makes a page's directory the current one in libtiff; both DecodePage and ReadPrivateTag start
// with it, so they may be called in any order.
void CTiffReader::MoveToPage( int index )
{
	TWK_ASSERT( index >= 0 && index < pageCount );
	if( index != current ) {
		// Forgotten before the move, so that after a failure the next call loads its directory
		// anew instead of trusting a half-read one.
		current = -1;
		if( TIFFSetSubDirectory( tif, offsets[static_cast<size_t>( index )] ) != 1 ) {
			CheckIo( *io, nullptr );
			RaiseInvalidFile( io->Name );
		}
		current = index;
	}
	CheckIo( *io, nullptr );
}

void CTiffReader::DecodePage( int index, CPageSink& sink, bool readAsGray )
{
	MoveToPage( index );
	CTiffPageDecoder( tif, *io, sink, readAsGray ).Decode();
}

// Returns false when the tag is unknown, of another type or absent from the page, with bytes left
// empty. A tag that is present without data gives true and empty bytes.
bool CTiffReader::ReadPrivateTag( int index, uint32_t tag, std::vector<uint8_t>& bytes )
{
	MoveToPage( index );
	bytes.clear();
	const TIFFField* field = TIFFFindField( tif, tag, TIFF_ANY );
	// Only fields that pass a count are accepted, because TIFFGetField is variadic and writes
	// through whatever pointers it expects.
	if( field == nullptr || TIFFFieldDataType( field ) != TIFF_UNDEFINED || TIFFFieldPassCount( field ) == 0 ) {
		return false;
	}
	uint32_t count = 0;
	const void* data = nullptr;
	// The count's width depends on how the field was declared: 32 bits for TIFF_VARIABLE2, else
	// 16. Passing the wrong pointer would leave part of count unset or write past a short.
	const int found = TIFFFieldReadCount( field ) == TIFF_VARIABLE2 ? TIFFGetField( tif, tag, &count, &data ) : [&] {
		uint16_t shortCount = 0;
		const int result = TIFFGetField( tif, tag, &shortCount, &data );
		count = shortCount;
		return result;
	}();
	CheckIo( *io, nullptr );
	if( found != 1 ) {
		return false;
	}
	if( count > 0 && data != nullptr ) {
		const auto* first = static_cast<const uint8_t*>( data );
		// Copied, since the data belong to libtiff's current directory and go with it when another
		// page is loaded.
		bytes.assign( first, first + count );
	}
	return true;
}

// Starts a new TIFF at the file's current position. The file is borrowed and must outlive the
// writer, because closing the handle may still write to it.
CTiffWriter::CTiffWriter( Twk::CBaseFile& file ) : io( std::make_unique<CTiffIo>( file ) )
{
	static_cast<void>( silentGlobalHandlers );
	RegisterTiffDocumentTags();
	tif = OpenTiff( *io, "w" );
	if( tif == nullptr ) {
		CheckIo( *io, &Image::ERR_IMAGE_FILE_CODEC_ERROR );
		RaiseCodecError( Image::ERR_IMAGE_FILE_CODEC_ERROR, io->Name, "the file cannot be written" );
	}
}

CTiffWriter::~CTiffWriter()
{
	TIFFClose( tif );
}

namespace {

// The default is G4 for black-and-white pages and LZW for the rest. The two JPEG choices share one
// codec and differ in the photometric value that WritePage sets.
uint16_t TiffCompressionOf( Image::TImageCompression compression, TImageColorType colorType )
{
	switch( compression ) {
		case Image::IC_Default:
			return colorType == Image::ICT_BlackWhite ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
		case Image::IC_None:
			return COMPRESSION_NONE;
		case Image::IC_CcittRle:
			return COMPRESSION_CCITTRLE;
		case Image::IC_CcittG3:
			return COMPRESSION_CCITTFAX3;
		case Image::IC_CcittG4:
			return COMPRESSION_CCITTFAX4;
		case Image::IC_Lzw:
			return COMPRESSION_LZW;
		case Image::IC_PackBits:
			return COMPRESSION_PACKBITS;
		case Image::IC_Zip:
			return COMPRESSION_ADOBE_DEFLATE;
		case Image::IC_Jpeg:
		case Image::IC_JpegYCbCr:
			return COMPRESSION_JPEG;
		case Image::IC_Rle:
			break;
	}
	TWK_INTERNAL_ERROR( "compression" );
}

} // namespace

void CTiffWriter::WritePage( CPageSource& source, const Image::IImageWriteParams& params )
{
	WritePage( source, params, {} );
}

// Sets the page's tags, writes its rows from the top and closes the directory, so each call adds
// one page. The compression must be set before the predictor, quality and fax option tags, as
// libtiff knows those only once their codec is chosen.
void CTiffWriter::WritePage( CPageSource& source, const Image::IImageWriteParams& params, const std::vector<CTiffPrivateTag>& tags )
{
	const CPageLayout& layout = source.Layout();
	const Image::TImageCompression requested = params.GetCompression();
	const uint16_t compression = TiffCompressionOf( requested, layout.ColorType );
	const bool blackWhite = layout.ColorType == Image::ICT_BlackWhite;
	const bool color = layout.ColorType == Image::ICT_Color;
	// YCbCr needs three channels, so a gray page ignores the request and is stored as plain gray
	// JPEG.
	const bool ycbcr = color && requested == Image::IC_JpegYCbCr;
	TIFFSetField( tif, TIFFTAG_SUBFILETYPE, 0 );
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>( layout.Width ) );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>( layout.Height ) );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, blackWhite ? 1 : 8 );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, color ? 3 : 1 );
	TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG );
	TIFFSetField( tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT );
	TIFFSetField( tif, TIFFTAG_COMPRESSION, compression );
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC,
		blackWhite ? PHOTOMETRIC_MINISWHITE : !color ? PHOTOMETRIC_MINISBLACK : ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB );
	// Written as a pair as soon as one of them is known; with neither, the page carries no
	// resolution tags.
	if( layout.XResolution > 0 || layout.YResolution > 0 ) {
		TIFFSetField( tif, TIFFTAG_XRESOLUTION, static_cast<float>( layout.XResolution ) );
		TIFFSetField( tif, TIFFTAG_YRESOLUTION, static_cast<float>( layout.YResolution ) );
		TIFFSetField( tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH );
	}
	if( layout.Orientation >= 1 && layout.Orientation <= 8 ) {
		// Replaces the top-left value set above when the layout brings an orientation of its own.
		TIFFSetField( tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>( layout.Orientation ) );
	}
	// The predictor stores differences between neighbouring samples, which helps 8-bit gray and
	// colour but means nothing for packed bits.
	if( ( compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ) && !blackWhite && params.GetPredictor() ) {
		TIFFSetField( tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL );
	}
	if( compression == COMPRESSION_ADOBE_DEFLATE ) {
		TIFFSetField( tif, TIFFTAG_ZIPQUALITY, params.GetCompressionLevel() );
	}
	if( compression == COMPRESSION_JPEG ) {
		TIFFSetField( tif, TIFFTAG_JPEGQUALITY, params.GetQuality() );
		if( ycbcr ) {
			// Rows are supplied as RGB and converted to YCbCr inside the codec. It must be set
			// before the strip size is computed and before the first row.
			TIFFSetField( tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB );
		}
	}
	if( compression == COMPRESSION_CCITTFAX3 ) {
		// No options means one-dimensional coding without fill bits before the line ends.
		TIFFSetField( tif, TIFFTAG_GROUP3OPTIONS, 0 );
	}
	const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
	// Fax pages become a single strip, so that G4's reference to the line above is never
	// interrupted. For the others libtiff derives the size from the scanline, so width, depth and
	// samples must be set by now.
	TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, ccitt ? static_cast<uint32_t>( layout.Height ) : TIFFDefaultStripSize( tif, 0 ) );
	SetPrivateTags( tif, tags );
	// The results of the single TIFFSetField calls are not looked at; a complaint from any of them
	// is raised here, before pixel data are written.
	CheckIo( *io, &Image::ERR_IMAGE_FILE_CODEC_ERROR );

	const Twk::CError& codecError = CodecErrorOf( compression );
	std::vector<uint8_t> row( static_cast<size_t>( layout.Width ) * 3 + 2 );
	// For 10 pixels this is 2 bytes in black and white, 10 in gray and 30 in colour.
	const size_t rowBytes = blackWhite ? ( static_cast<size_t>( layout.Width ) + 7 ) / 8 : static_cast<size_t>( layout.Width ) * ( color ? 3 : 1 );
	for( int y = 0; y < layout.Height; y++ ) {
		const uint8_t* pixels = blackWhite ? source.BitsRow( y, true ) : color ? source.RgbRow( y, true ) : source.GrayRow( y, true );
		// libtiff may change the row it is given.
		std::memcpy( row.data(), pixels, rowBytes );
		if( TIFFWriteScanline( tif, row.data(), static_cast<uint32_t>( y ), 0 ) != 1 ) {
			CheckIo( *io, &codecError );
			RaiseCodecError( codecError, io->Name, "the row cannot be encoded" );
		}
	}
	// Ends the page and leaves libtiff with a fresh directory, so the next WritePage starts from
	// clean tags.
	if( TIFFWriteDirectory( tif ) != 1 ) {
		CheckIo( *io, &codecError );
		RaiseCodecError( codecError, io->Name, "the page cannot be written" );
	}
	CheckIo( *io, &codecError );
	io->File->Flush();
}

namespace {

// An open TIFF: page images are decoded anew on each request, while the document tags are read
// once and kept.
class CTiffImageFile : public Image::ITiffImageFile {
public:
	// The parameter is empty after the move, so the reader must be given the member, hence
	// this->file.
	explicit CTiffImageFile( std::unique_ptr<Twk::CBaseFile> file ) : file( std::move( file ) ), reader( *this->file ) {}

	int GetPageCount() override { return reader.PageCount(); }
	Twk::CPtr<Image::IImage> GetPageImage( int index ) override
	{
		TWK_ASSERT( index >= 0 && index < reader.PageCount() );
		CImagePageSink sink( Image::IFF_Tiff );
		CGrayPageSink gray( sink );
		// The gray sink stands in front of the image sink when gray is wanted, so the image is
		// taken from sink in both cases. The decoder is told as well, so that it delivers 1-bit
		// pages as gray.
		reader.DecodePage( index, readAsGray ? static_cast<CPageSink&>( gray ) : sink, readAsGray );
		return sink.TakeImage();
	}
	Image::TImageFileFormat GetFormatId() const override { return Image::IFF_Tiff; }
	Twk::CUnicodeString GetFileName() const override { return file->GetFileName(); }
	bool GetDocumentPages( int& colorPage, int& previewPage, bool& hasStoredInfo ) override
	{
		return DocumentTags().GetDocumentPages( colorPage, previewPage, hasStoredInfo );
	}
	const Image::CTiffSkewInfo& GetSkewInfo() override { return DocumentTags().Skew(); }
	const Image::CTiffDocumentInfo& GetDocumentInfo( bool& present ) override { return DocumentTags().DocumentInfo( present ); }
	void ReadStoredProperties( IPropertySet* properties ) override { DocumentTags().ReadStoredProperties( properties, GetFileName() ); }
	// Takes effect for pages fetched afterwards; images already handed out stay as they are.
	void SetReadAsGray( bool value ) override { readAsGray = value; }
	Twk::CPtr<Image::IImage> GetColorPageImage( int index, Image::IImage* blackWhitePage ) override
	{
		return MatchingColorPage( GetPageImage( index ), blackWhitePage );
	}

private:
	// Declared before reader on purpose: members are built in this order and destroyed in reverse,
	// so the file is there for as long as the reader uses it.
	const std::unique_ptr<Twk::CBaseFile> file;
	CTiffReader reader;
	bool readAsGray = false;
	std::unique_ptr<CTiffDocumentTags> documentTags;

	const CTiffDocumentTags& DocumentTags()
	{
		// Made on first use, so a caller that wants only images does not pay for reading the tags.
		if( documentTags == nullptr ) {
			documentTags = std::make_unique<CTiffDocumentTags>( reader );
		}
		return *documentTags;
	}
};

class CTiffFileWriter : public Image::IImageFileWriter {
public:
	explicit CTiffFileWriter( Twk::CBaseFile* file ) : writer( *file ) {}

	// Each call appends a page to the same TIFF. The colour type of the image decides which
	// compressions are allowed: the fax codings only for black and white, JPEG only for gray and
	// colour, and its YCbCr form for colour alone.
	void WriteImage( Image::IImage* image, Image::IImageWriteParams* params ) override
	{
		const Image::IImageWriteParams& used = UsedParams( params );
		TWK_ASSERT( image != nullptr );
		if( image->GetColorType() == Image::ICT_BlackWhite ) {
			CheckWritable( image, used.GetCompression(),
				{ Image::IC_None, Image::IC_CcittRle, Image::IC_CcittG3, Image::IC_CcittG4, Image::IC_Lzw, Image::IC_PackBits, Image::IC_Zip } );
		} else if( image->GetColorType() == Image::ICT_Gray ) {
			CheckWritable( image, used.GetCompression(), { Image::IC_None, Image::IC_Lzw, Image::IC_PackBits, Image::IC_Zip, Image::IC_Jpeg } );
		} else {
			CheckWritable( image, used.GetCompression(),
				{ Image::IC_None, Image::IC_Lzw, Image::IC_PackBits, Image::IC_Zip, Image::IC_Jpeg, Image::IC_JpegYCbCr } );
		}
		CPageSource source( image );
		writer.WritePage( source, used );
	}

private:
	CTiffWriter writer;
};

class CTiffImageFileFormat : public CImageFileFormatBase, public Image::ITiffImageFileFormat {
public:
	CTiffImageFileFormat() : CImageFileFormatBase( Image::IFF_Tiff, u"TIFF", u"image/tiff", { u"tif", u"tiff" }, 4 ) {}

	bool CanWriteColorType( TImageColorType ) const override { return true; }
	bool IsSignature( const uint8_t* bytes, size_t count ) const override
	{
		if( count < 4 ) {
			return false;
		}
		// The letters give the byte order and the number follows in that order: 42 for classic
		// TIFF, 43 for BigTIFF. "II" is therefore followed by 42 0, and "MM" by 0 42.
		const bool little = bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 && ( bytes[2] == 42 || bytes[2] == 43 );
		const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && ( bytes[3] == 42 || bytes[3] == 43 );
		return little || big;
	}
	Twk::CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override
	{
		TWK_ASSERT( opener != nullptr );
		return Twk::CPtr<Image::IImageFile>( new CTiffImageFile( opener->OpenBaseFile() ) );
	}
	bool IsDocumentFile( const Twk::CUnicodeString& path ) override
	{
		// Opens the file in full, including the walk through its directories, so an unreadable
		// file raises an error here instead of giving false.
		const Twk::CPtr<Image::ITiffImageFile> file = Twk::CheckedCast<Image::ITiffImageFile>( OpenFileByName( path ) );
		int colorPage = -1;
		int previewPage = -1;
		bool hasStoredInfo = false;
		return file->GetDocumentPages( colorPage, previewPage, hasStoredInfo );
	}
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* file ) override
	{
		// The writer borrows the file, so the caller must keep it open until the writer is gone.
		TWK_ASSERT( file != nullptr );
		return Twk::CPtr<Image::IImageFileWriter>( new CTiffFileWriter( file ) );
	}
	using CImageFileFormatBase::CreateWriter;
};

} // namespace

} // namespace ImageFormats

TWK_REGISTER_CLASS( ImageFormats::CTiffImageFileFormat, u"Image.Format.TiffImageFileFormat" );
