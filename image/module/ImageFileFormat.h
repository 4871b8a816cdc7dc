// The file-format interface: what a format module ("Image.Format." classes of
// other modules) offers and what the library asks of it. The extensions
// manager lists the modules, the facade opens files through them, and the
// format modules implement these interfaces.
#pragma once

#include "image/module/Image.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <memory>

namespace Twk {
class CBaseFile;
}

class IPropertySet;

namespace Image {

struct CTiffSkewInfo;
struct CTiffDocumentInfo;

// The id a format module reports; 0 is no format (and, given to the facade's
// open through an opener, a format to be chosen by content).
using TImageFileFormat = int32_t;
constexpr TImageFileFormat IFF_None = 0;
constexpr TImageFileFormat IFF_Bmp = 1;
constexpr TImageFileFormat IFF_Jpeg = 5;
constexpr TImageFileFormat IFF_Png = 9;
constexpr TImageFileFormat IFF_Tiff = 10;
// The ids of the other format modules. PDF (opened by name only) is among the
// ids never opened through an opener, NV21 among those never chosen by
// content.
constexpr TImageFileFormat IFF_Gif = 2;
constexpr TImageFileFormat IFF_Jbig = 4;
constexpr TImageFileFormat IFF_Jpeg2k = 6;
constexpr TImageFileFormat IFF_Dcx = 7;
constexpr TImageFileFormat IFF_Pdf = 8;
constexpr TImageFileFormat IFF_Pcx = 11;
// Documents whose pages carry a text layer; no module of this library reads them.
constexpr TImageFileFormat IFF_TextLayerDocument = 13;
constexpr TImageFileFormat IFF_Nv21 = 15;
constexpr TImageFileFormat IFF_Heif = 16;
constexpr TImageFileFormat IFF_WebP = 17;

// Modes of SupportsMode: reading (the only one the library asks) and writing.
enum TImageFileMode : int32_t { IFM_Read = 0, IFM_Write = 1 };

// A source of one file that a format module may open several times.
class IBaseFileOpener : public virtual Twk::IObject {
public:
	// A new file object positioned at the start of the file; the caller owns it.
	virtual std::unique_ptr<Twk::CBaseFile> OpenBaseFile() = 0;
	virtual Twk::CUnicodeString GetFileName() const = 0;
};

// A file opened by a format module. One thread uses it at a time; each page
// image is decoded anew and owned by the caller.
class IImageFile : public virtual Twk::IObject {
public:
	virtual int GetPageCount() = 0;
	// The image of page index, 0 <= index < GetPageCount().
	virtual Twk::CPtr<IImage> GetPageImage( int index ) = 0;
	// The id of the module that opened the file.
	virtual TImageFileFormat GetFormatId() const = 0;
	virtual Twk::CUnicodeString GetFileName() const = 0;
};

// Compression codes of the write parameters; each format takes the codes it
// can write for the image's colour type.
enum TImageCompression : int32_t {
	IC_Default = 0,    // the format's choice for the colour type
	IC_None = 1,
	IC_CcittRle = 2,   // modified Huffman, black-white only
	IC_CcittG3 = 3,    // black-white only
	IC_CcittG4 = 4,    // black-white only
	IC_Lzw = 5,
	IC_PackBits = 6,
	IC_Rle = 7,        // run-length codes of 4- and 8-bit bitmaps
	IC_Jpeg = 10,      // gray or RGB, lossy
	IC_Zip = 12,       // deflate
	IC_JpegYCbCr = 16  // RGB as subsampled YCbCr, lossy
};

// Settings of a writer. A format ignores what it has no use for and refuses,
// when it writes, a compression it cannot write for the colour type.
class IImageWriteParams : public virtual Twk::IObject {
public:
	virtual void SetCompression( TImageCompression compression ) = 0;
	virtual TImageCompression GetCompression() const = 0;
	// Quality of lossy codecs, 1 to 100.
	virtual void SetQuality( int quality ) = 0;
	virtual int GetQuality() const = 0;
	// Deflate level, 1 to 9.
	virtual void SetCompressionLevel( int level ) = 0;
	virtual int GetCompressionLevel() const = 0;
	// Horizontal differencing before LZW and deflate (TIFF).
	virtual void SetPredictor( bool predictor ) = 0;
	virtual bool GetPredictor() const = 0;
	// Rows stored from the top (BMP); bottom-up by default.
	virtual void SetTopDown( bool topDown ) = 0;
	virtual bool GetTopDown() const = 0;
};

class CImageWriteParams : public IImageWriteParams {
public:
	void SetCompression( TImageCompression value ) override { compression = value; }
	TImageCompression GetCompression() const override { return compression; }
	// Internal error outside 1 to 100.
	void SetQuality( int value ) override;
	int GetQuality() const override { return quality; }
	// Internal error outside 1 to 9.
	void SetCompressionLevel( int value ) override;
	int GetCompressionLevel() const override { return compressionLevel; }
	void SetPredictor( bool value ) override { predictor = value; }
	bool GetPredictor() const override { return predictor; }
	void SetTopDown( bool value ) override { topDown = value; }
	bool GetTopDown() const override { return topDown; }

private:
	TImageCompression compression = IC_Default;
	int quality = 90;
	int compressionLevel = 6;
	bool predictor = true;
	bool topDown = false;
};

// Writes images as the pages of one file. After each WriteImage the file is
// complete; a format of one page refuses a second image.
class IImageFileWriter : public virtual Twk::IObject {
public:
	// params: the format's write parameters, or null for its defaults.
	virtual void WriteImage( IImage* image, IImageWriteParams* params ) = 0;
};

class IImageFileFormat : public virtual Twk::IObject {
public:
	virtual TImageFileFormat GetFormatId() const = 0;
	// A short name such as "TIFF".
	virtual Twk::CUnicodeString GetFormatName() const = 0;
	// Appends the format's file extensions (each may carry leading dots).
	virtual void GetExtensions( Twk::CArray<Twk::CUnicodeString>& extensions ) const = 0;
	virtual Twk::CUnicodeString GetMimeType() const = 0;
	// False: the module is not listed.
	virtual bool IsAvailable() const = 0;
	// TImageFileMode values.
	virtual bool SupportsMode( int mode ) const = 0;
	// Whether its writers take images of the colour type.
	virtual bool CanWriteColorType( TImageColorType colorType ) const = 0;
	// Whether the content of the opener's file is of this format.
	virtual bool TestSignature( IBaseFileOpener* opener ) = 0;
	// Whether the format takes the named file.
	virtual bool CanOpenFileName( const Twk::CUnicodeString& fileName ) = 0;
	virtual Twk::CPtr<IImageFile> OpenFile( IBaseFileOpener* opener ) = 0;
	virtual Twk::CPtr<IImageFile> OpenFileByName( const Twk::CUnicodeString& fileName ) = 0;
	// A writer of a new file of that name, which appears whole after each page.
	virtual Twk::CPtr<IImageFileWriter> CreateWriter( const Twk::CUnicodeString& fileName ) = 0;
	// A writer into the caller's file from its current position on; the file
	// must outlive the writer.
	virtual Twk::CPtr<IImageFileWriter> CreateWriter( Twk::CBaseFile* file ) = 0;
	// Write parameters with the format's defaults.
	virtual Twk::CPtr<IImageWriteParams> CreateWriteParams() const = 0;
	// The format list is ordered by it, largest first.
	virtual int32_t GetPriority() const = 0;
};

// The BMP module (id 1) also makes images from packed device-independent
// bitmaps: a BITMAPINFOHEADER (or a later header), the colour table or masks,
// then the pixels, in size bytes.
class IBmpImageFileFormat : public virtual IImageFileFormat {
public:
	virtual Twk::CPtr<IImage> CreateImageFromDIB( const void* dib, size_t size, int xResolution, int yResolution ) = 0;
	virtual Twk::CPtr<IImage> CreateImageFromDIB( const void* dib, size_t size, int resolution ) = 0;
};

// The TIFF module (id 10).
class ITiffImageFileFormat : public virtual IImageFileFormat {
public:
	// Whether the named file is a document TIFF (TiffDocumentRecords.h); a
	// file that does not open raises the module's errors.
	virtual bool IsDocumentFile( const Twk::CUnicodeString& path ) = 0;
};

class ITiffImageFile : public virtual IImageFile {
public:
	// Document TIFFs (TiffDocumentRecords.h): true when the file is one, with
	// its colour and preview page indexes (-1: none) and whether it carries
	// stored processing information. A private tag of another shape makes
	// the file no document TIFF.
	virtual bool GetDocumentPages( int& colorPage, int& previewPage, bool& hasStoredInfo ) = 0;
	// The skew record; meaningful when the file carries stored information.
	virtual const CTiffSkewInfo& GetSkewInfo() = 0;
	// The document-info record; meaningful only when present is set.
	virtual const CTiffDocumentInfo& GetDocumentInfo( bool& present ) = 0;
	// Puts the stored properties into the set (nothing when there are none);
	// a damaged record raises the framework's archive errors.
	virtual void ReadStoredProperties( IPropertySet* properties ) = 0;
	// With true, black-white pages are read as gray images, and colour pages as
	// gray images of their ink density, 255 - Y (Y = (9798 R + 19235 G + 3735 B
	// + 16384) >> 15).
	virtual void SetReadAsGray( bool readAsGray ) = 0;
	// The gray or colour page of a document TIFF at index, or null when that
	// page cannot be the colour page of blackWhitePage (another size or
	// resolution).
	virtual Twk::CPtr<IImage> GetColorPageImage( int index, IImage* blackWhitePage ) = 0;
};

// The options of a PDF module's OpenPdfFileByName; null asks for the defaults.
struct CPdfOpenOptions {
	// Dots per inch of the rendered pages, 1 to 2400.
	int Resolution = 300;
};

// A PDF module is opened only by name, with options that only it reads.
class IPdfImageFileFormat : public virtual IImageFileFormat {
public:
	virtual Twk::CPtr<IImageFile> OpenPdfFileByName( const Twk::CUnicodeString& fileName, const void* options ) = 0;
};

} // namespace Image
