// What the format modules share: the page layout a decoder finds, the limits
// that keep hostile files within bounded memory and time, the errors they
// raise, row sinks that decoders fill and the row source that encoders read,
// openers over memory, and the base of every format class and its files.
#pragma once

#include "image/model/ImagesCreator.h"
#include "image/module/ImageFileFormat.h"

#include "framework/Errors.h"
#include "framework/File.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Image {
template<class T>
class IWholeLineWriter;
} // namespace Image

namespace ImageFormats {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::TImageColorType;

// The largest side of an image of this system.
constexpr int MaxPageSide = Image::MaxImageSide;
// Resolutions a file may state; others read as unknown (0).
constexpr int MaxResolution = 65535;

// What a decoder knows of a page before its first row.
struct CPageLayout {
	int Width = 0;
	int Height = 0;
	TImageColorType ColorType = Image::ICT_BlackWhite;
	int XResolution = 0;
	int YResolution = 0;
	// The EXIF or TIFF orientation (1 to 8); 0 when the file records none.
	int Orientation = 0;
};

// Bytes that a page of the layout takes decoded: a bit, a byte or three bytes
// a pixel.
int64_t DecodedPageBytes( const CPageLayout& layout );

// The decoded size that a file of encodedBytes bytes may claim: the slack plus
// ratio times its size. Anything beyond is a decompression bomb.
struct CDecodeLimits {
	int64_t SlackBytes = int64_t{ 64 } << 20;
	int64_t ExpansionRatio = 4096;
};
CDecodeLimits GetDecodeLimits();
// For the fuzzer and the tests; returns the limits it replaces.
CDecodeLimits SetDecodeLimits( const CDecodeLimits& limits );

// ERR_IMAGE_INVALID_IMAGE_FILE with the file name.
[[noreturn]] void RaiseInvalidFile( const Twk::CUnicodeString& fileName );
// A codec error (ERR_IMAGE_*_CODEC_ERROR) whose text names the file and what
// the codec said.
[[noreturn]] void RaiseCodecError( const Twk::CError& id, const Twk::CUnicodeString& fileName, const char* detail );

// Raises the invalid-file error for a side outside 1 to MaxPageSide or a
// decoded size beyond the limits for a file of encodedBytes bytes.
void CheckPageLayout( const CPageLayout& layout, int64_t encodedBytes, const Twk::CUnicodeString& fileName );

// Dots per inch, rounded; 0 for a value that is not a resolution (below 0.5,
// above MaxResolution, not a number).
int ResolutionFromDpi( double dpi );
// Pixels per metre to dots per inch, rounded; 0 for values out of range.
int DpiFromPixelsPerMetre( int64_t pixelsPerMetre );
// Dots per inch to pixels per metre, taken up: ceil (dpi x 3937 / 100).
int64_t PixelsPerMetreFromDpi( int dpi );

// Receives the decoded rows of one page: Begin once, then every row once, in
// any order. Bits rows hold a pixel a bit, the first in the most significant
// bit; gray rows hold ink (0 white) or, with brightness, light (0 black); RGB
// rows hold blue, green, red or, with rgbOrder, red, green, blue.
class CPageSink {
public:
	virtual ~CPageSink() = default;
	virtual void Begin( const CPageLayout& layout ) = 0;
	virtual void PutBitsRow( int y, const uint8_t* bits, bool blackIsOne ) = 0;
	virtual void PutGrayRow( int y, const uint8_t* row, bool brightness ) = 0;
	virtual void PutRgbRow( int y, const uint8_t* row, bool rgbOrder ) = 0;
	// A black-white row as its run line (strokes, then the terminator); by
	// default put as bits.
	virtual void PutRunsRow( int y, const Image::CRleStroke* line );
	// A gray or RGB row of the page for the decoder to write whole in place,
	// in the form of the rows that PutGrayRow or PutRgbRow takes (RGB as blue,
	// green, red), then to hand over with CommitRow instead of putting it;
	// null (the default) for a sink that takes rows only as copies.
	virtual uint8_t* RowToFill( int y );
	// Row y of RowToFill written; brightness as PutGrayRow's.
	virtual void CommitRow( int y, uint8_t* row, bool brightness );
};

// Writes the rows into a new memory image made through "Image.ImagesCreator"
// with the layout's size and resolutions; a black-white page becomes a
// run-length image. The metadata records the source format and orientation.
class CImagePageSink : public CPageSink {
public:
	explicit CImagePageSink( Image::TImageFileFormat sourceFormat );
	~CImagePageSink() override;

	void Begin( const CPageLayout& layout ) override;
	void PutBitsRow( int y, const uint8_t* bits, bool blackIsOne ) override;
	void PutGrayRow( int y, const uint8_t* row, bool brightness ) override;
	void PutRgbRow( int y, const uint8_t* row, bool rgbOrder ) override;
	void PutRunsRow( int y, const Image::CRleStroke* line ) override;
	uint8_t* RowToFill( int y ) override;
	void CommitRow( int y, uint8_t* row, bool brightness ) override;

	// The image once every row was put; internal error before.
	Twk::CPtr<Image::IImage> TakeImage();

private:
	const Image::TImageFileFormat sourceFormat;
	CPageLayout layout;
	Twk::CPtr<Image::IImage> image;
	Twk::CPtr<Image::IImageWriter> writer;
	// The writer as the page's kind of writer, cast once.
	Image::IGrayImageWriter* grayWriter = nullptr;
	Image::IRGBImageWriter* rgbWriter = nullptr;
	Image::IWholeLineWriter<CGrayColor>* wholeGrayWriter = nullptr;
	Image::IWholeLineWriter<CRGBColor>* wholeRgbWriter = nullptr;
	int rowsPut = 0;

	CGrayColor* GrayLineToOverwrite( int y );
	CRGBColor* RgbLineToOverwrite( int y );
};

// Reads the rows of an image for an encoder, converted on the way. One row at
// a time; the returned row lives until the next call.
class CPageSource {
public:
	explicit CPageSource( Image::IImage* image );
	~CPageSource();

	const CPageLayout& Layout() const { return layout; }
	// A black-white image's row as (width + 7) / 8 bytes, padding bits white.
	const uint8_t* BitsRow( int y, bool blackIsOne );
	// A gray image's row as ink or as light.
	const uint8_t* GrayRow( int y, bool brightness );
	// An RGB image's row as blue, green, red or as red, green, blue.
	const uint8_t* RgbRow( int y, bool rgbOrder );

private:
	CPageLayout layout;
	Twk::CPtr<Image::IImageReader> reader;
	std::vector<uint8_t> row;
};

// A read-only file over bytes that the caller keeps alive, or that it shares.
class CMemoryViewFile : public Twk::CBaseFile {
public:
	CMemoryViewFile( const void* data, size_t size, const Twk::CUnicodeString& name );
	CMemoryViewFile( std::shared_ptr<const std::vector<uint8_t>> bytes, const Twk::CUnicodeString& name );

	size_t Read( void* buffer, size_t count ) override;
	// Internal error: the view is read-only.
	void Write( const void* buffer, size_t count ) override;
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override;
	int64_t GetPosition() const override { return position; }
	int64_t GetLength() const override { return static_cast<int64_t>( size ); }
	void SetLength( int64_t length ) override;
	Twk::CUnicodeString GetFileName() const override { return name; }
	const uint8_t* Data() const { return data; }

private:
	const uint8_t* data;
	size_t size;
	int64_t position = 0;
	Twk::CUnicodeString name;
	std::shared_ptr<const std::vector<uint8_t>> kept;
};

// Reads a file byte by byte through a buffer, from its current position.
class CBufferedReader {
public:
	explicit CBufferedReader( Twk::CBaseFile& file ) : file( file ) {}
	// The next byte, or -1 at the end of the file.
	int ReadByte()
	{
		if( next == end && !Fill() ) {
			return -1;
		}
		return *next++;
	}
	// The position in the file of the next byte.
	int64_t Position() const { return file.GetPosition() - ( end - next ); }

private:
	Twk::CBaseFile& file;
	uint8_t buffer[1 << 16];
	const uint8_t* next = buffer;
	const uint8_t* end = buffer;

	bool Fill();
};

// Reads up to count bytes; fewer only at the end of the file.
size_t ReadAvailable( Twk::CBaseFile& file, void* buffer, size_t count );

// A file for the callbacks of C libraries, which must not see exceptions: an
// error of the file is kept, and raised again once the library has returned.
struct CCallbackFile {
	Twk::CBaseFile* File = nullptr;
	Twk::CUnicodeString Name;
	std::exception_ptr FileError;

	explicit CCallbackFile( Twk::CBaseFile& file ) : File( &file ), Name( file.GetFileName() ) {}
	// 0 once the file has failed.
	size_t Read( void* buffer, size_t count ) noexcept;
	// Of a view over bytes in memory, the *count bytes from the position to
	// the end without a copy, the position moved past them; null (and 0)
	// for other files, at the end and after a failure, where Read serves.
	const uint8_t* ReadInPlace( size_t* count ) noexcept;
	bool Write( const void* buffer, size_t count ) noexcept;
	bool Flush() noexcept;
	// Raises the kept error, if there is one.
	void RaiseFileError();
};

// Copies the image's rows into the sink: its size and colour type, the given
// resolutions (or, where one is 0, the image's).
void PutImage( Image::IImage* image, CPageSink& sink, int xResolution, int yResolution );

// An opener over bytes in memory, under a name; each file it opens is a
// read-only view that shares the bytes.
class CMemoryFileOpener : public Image::IBaseFileOpener {
public:
	CMemoryFileOpener( std::shared_ptr<const std::vector<uint8_t>> bytes, const Twk::CUnicodeString& name );

	std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override;
	Twk::CUnicodeString GetFileName() const override { return name; }

private:
	const std::shared_ptr<const std::vector<uint8_t>> bytes;
	const Twk::CUnicodeString name;
};

// Reads the first count bytes of the opener's file (fewer when it is shorter).
std::vector<uint8_t> ReadFileStart( Image::IBaseFileOpener* opener, size_t count );

// The common part of the format modules: identity, extensions, the test of a
// name, opening by name and writers of named files (a temporary file beside
// the target, renamed over it after each page).
class CImageFileFormatBase : public virtual Image::IImageFileFormat {
public:
	CImageFileFormatBase( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensions, size_t signatureSize );

	Image::TImageFileFormat GetFormatId() const override { return id; }
	Twk::CUnicodeString GetFormatName() const override { return name; }
	void GetExtensions( Twk::CArray<Twk::CUnicodeString>& result ) const override;
	Twk::CUnicodeString GetMimeType() const override { return mimeType; }
	bool IsAvailable() const override { return true; }
	bool SupportsMode( int mode ) const override { return mode == Image::IFM_Read || mode == Image::IFM_Write; }
	bool TestSignature( Image::IBaseFileOpener* opener ) override;
	// A file that cannot be opened is taken when its extension is the
	// format's, so that opening it reports why; otherwise by its content.
	bool CanOpenFileName( const Twk::CUnicodeString& fileName ) override;
	Twk::CPtr<Image::IImageFile> OpenFileByName( const Twk::CUnicodeString& fileName ) override;
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( const Twk::CUnicodeString& fileName ) override;
	using Image::IImageFileFormat::CreateWriter;
	Twk::CPtr<Image::IImageWriteParams> CreateWriteParams() const override;
	int32_t GetPriority() const override { return 100; }

	// Whether the first bytes of a file (as many as the signature size, fewer
	// for a short file) are this format's.
	virtual bool IsSignature( const uint8_t* bytes, size_t count ) const = 0;

protected:
	bool HasOwnExtension( const Twk::CUnicodeString& fileName ) const;

private:
	const Image::TImageFileFormat id;
	const Twk::CUnicodeString name;
	const Twk::CUnicodeString mimeType;
	Twk::CArray<Twk::CUnicodeString> extensions;
	const size_t signatureSize;
};

// Internal error unless the writer takes the image: not null, and the
// compression one of those allowed for its colour type (IC_Default always is).
void CheckWritable( Image::IImage* image, Image::TImageCompression compression, const std::vector<Image::TImageCompression>& allowed );

// The parameters given, or the defaults.
const Image::IImageWriteParams& UsedParams( const Image::IImageWriteParams* params );

// The row codec of a format of one page a file.
struct CSinglePageCodec {
	// Reads and checks the headers from the file's position.
	CPageLayout ( *ReadHeader )( Twk::CBaseFile& file );
	// Decodes the page from the file's position.
	void ( *Decode )( Twk::CBaseFile& file, CPageSink& sink );
	// Writes the page from the file's position.
	void ( *Encode )( CPageSource& source, Twk::CBaseFile& file, const Image::IImageWriteParams& params );
	// The compressions its writer takes for the colour type, beside IC_Default.
	std::vector<Image::TImageCompression> ( *Compressions )( TImageColorType colorType );
};

// A format of one page a file: files checked when opened and decoded anew
// at each GetPageImage, writers that take one image.
class CSinglePageFormat : public CImageFileFormatBase {
public:
	CSinglePageFormat( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensions, size_t signatureSize, const CSinglePageCodec& codec );

	bool CanWriteColorType( TImageColorType ) const override { return true; }
	Twk::CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override;
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* file ) override;
	using CImageFileFormatBase::CreateWriter;

private:
	const CSinglePageCodec codec;
};

// The most pages a file of a multi-page format may hold.
constexpr int MaxPageCount = 1 << 16;

// A colour over white at the alpha (0 transparent, 255 opaque).
inline uint8_t OverWhite( uint32_t value, uint32_t alpha )
{
	return static_cast<uint8_t>( ( value * alpha + 255 * ( 255 - alpha ) + 127 ) / 255 );
}

// The colour type that shows red-green-blue pixels exactly: black-white when
// each is black or white, gray when each has three equal channels, else
// colour.
TImageColorType ClassifyRgbPixels( const uint8_t* rgb, size_t pixelCount );

// Puts rows of red-green-blue pixels into a sink as rows of a colour type
// that shows them exactly (ClassifyRgbPixels): bits black where a pixel is
// black, gray rows of light, or RGB rows.
class CRgbRowPutter {
public:
	CRgbRowPutter( CPageSink& sink, TImageColorType colorType, int width );
	void Put( int y, const uint8_t* rgb );

private:
	CPageSink& sink;
	const TImageColorType colorType;
	const int width;
	std::vector<uint8_t> row;
};

// The pages of an open file of a multi-page format.
class CPageDecoder {
public:
	virtual ~CPageDecoder() = default;
	virtual int PageCount() const = 0;
	// Decodes page index, 0 <= index < PageCount().
	virtual void DecodePage( int index, CPageSink& sink ) = 0;
};

// Writes pages one after another; the file is whole after each page.
class CPageEncoder {
public:
	virtual ~CPageEncoder() = default;
	virtual void WritePage( CPageSource& source, const Image::IImageWriteParams& params ) = 0;
};

// The codec of a format of several pages a file.
struct CMultiPageCodec {
	// Reads the file's structure from its start; the file outlives the decoder.
	std::unique_ptr<CPageDecoder> ( *OpenDecoder )( Twk::CBaseFile& file );
	// Null for a format that is only read.
	std::unique_ptr<CPageEncoder> ( *OpenEncoder )( Twk::CBaseFile& file );
	// The compressions its writer takes for the colour type, beside IC_Default.
	std::vector<Image::TImageCompression> ( *Compressions )( TImageColorType colorType );
};

// A format of several pages a file over its codec; pages are decoded anew at
// each GetPageImage.
class CMultiPageFormat : public CImageFileFormatBase {
public:
	CMultiPageFormat( Image::TImageFileFormat id, const char16_t* name, const char16_t* mimeType,
		std::initializer_list<const char16_t*> extensions, size_t signatureSize, const CMultiPageCodec& codec );

	bool SupportsMode( int mode ) const override;
	bool CanWriteColorType( TImageColorType ) const override { return codec.OpenEncoder != nullptr; }
	Twk::CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override;
	// Internal error for a format that is only read.
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* file ) override;
	using CImageFileFormatBase::CreateWriter;

private:
	const CMultiPageCodec codec;
};

// The whole file from its position on, at most maxBytes (more raises the
// invalid-file error).
std::vector<uint8_t> ReadWholeFile( Twk::CBaseFile& file, int64_t maxBytes );

// An EXIF block: "Exif", two zero bytes and a little-endian TIFF structure
// that records the resolutions in inches (where above 0) and the orientation
// (where 1 to 8).
std::vector<uint8_t> MakeExif( int xResolution, int yResolution, int orientation );

// Little-endian fields of file headers.
inline uint16_t Le16( const uint8_t* p )
{
	return static_cast<uint16_t>( p[0] | p[1] << 8 );
}

inline uint32_t Le32( const uint8_t* p )
{
	return static_cast<uint32_t>( p[0] ) | static_cast<uint32_t>( p[1] ) << 8 | static_cast<uint32_t>( p[2] ) << 16
		| static_cast<uint32_t>( p[3] ) << 24;
}

inline void Put16( uint8_t* p, uint32_t value )
{
	p[0] = static_cast<uint8_t>( value );
	p[1] = static_cast<uint8_t>( value >> 8 );
}

inline void Put32( uint8_t* p, uint32_t value )
{
	Put16( p, value );
	Put16( p + 2, value >> 16 );
}

} // namespace ImageFormats
