// Older document forms read by the library: document TIFFs (a TIFF whose page
// 0 is the black-white page, with private tags giving the colour page, the
// preview and stored processing information), the old single-file document (a
// top-down BMP of the page followed by a trailer that locates a header of
// properties, a preview and the black-white rows) and the older inline record
// of a whole document in an archive. Each converts into a folder document
// (CImageDocumentImpl::OpenLegacyFile, LoadFromInlineArchive); the files'
// page and preview images are read without a document.
//
// Offsets of the single-file form are checked against the file's length
// before any seek or mapping, in 64 bits; its pages are mapped read-only and
// only where the file holds all their rows.
#pragma once

#include "image/document/ComponentFiles.h"

#include "platform/windows/Gdi.h"

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>

class IPropertySet;

namespace Twk {
class CArchive;
class CBaseFile;
}

namespace ImageLegacy {
class CDocumentParams;
}

namespace Image {

class IImage;
class IImageInfo;
class ITiffImageFile;

// Document TIFFs.

// The file as a document TIFF: false (file null) when it is not a regular
// file, the image services cannot open it or it is not a TIFF (check errors of the opening are
// dropped); else the module's answer with the page indexes and the flag.
bool OpenTiffDocumentFile( const Twk::CUnicodeString& path, Twk::CPtr<ITiffImageFile>& file, int& colorPage, int& previewPage,
	bool& hasStoredInfo );
// The page image (the colour page when there is one, else the black-white
// page) with its metadata and properties; null when the file is not a
// document TIFF.
void ReadTiffDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path );
// The preview (a black-white one made gray); null without one.
void ReadTiffDocumentPreview( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path );
// The image file format id of a legacy source-format code (0: none).
int32_t ConvertLegacySourceFormat( int32_t legacyCode );

// The old single-file document.

// The BMP headers the form begins with; the file header's size is the
// trailer's offset, which as signed 32 bits must not be negative.
struct CSingleFileBmpHeaders {
	CBmpFileHeader File;
	Win::BITMAPINFOHEADER Info{};
};

// What follows the signature "ZP4MM" at the trailer offset: seven int32
// values.
class CLegacyDocumentTrailer {
public:
	static constexpr int32_t CurrentVersion = 1;
	static constexpr const char* Signature = "ZP4MM";
	static constexpr int SignatureSize = 5;

	int32_t Version = CurrentVersion;
	int32_t PageOffset = 0;
	int32_t HeaderOffset = 0;
	int32_t PreviewOffset = 0;
	int32_t RowsOffset = 0;
	int32_t Field5 = 0;
	int32_t Field6 = 0;

	// Storing writes the current version; loading refuses a newer one with
	// the bad-archive-version error.
	void Serialize( Twk::CArchive& archive );
};

// What the header gives: the legacy parameters, the black-white page info,
// the colour page info and the preview info (null when absent).
struct CLegacyDocumentRecords {
	Twk::CPtr<ImageLegacy::CDocumentParams> Params;
	Twk::CPtr<IImageInfo> BlackWhiteInfo;
	Twk::CPtr<IImageInfo> ColorInfo;
	Twk::CPtr<IImageInfo> PreviewInfo;
};

// Whether the signature and a readable trailer of a known version lie at the
// offset, which must lie inside the file (0 in an empty one).
bool IsLegacyDocumentFile( CLegacyDocumentTrailer& trailer, Twk::CBaseFile* file, int64_t offset );
// Recognition of the form: both BMP headers, the trailer at the size field
// and its page offset equal to OffBits. False for any other file.
bool RecognizeSingleFileDocument( Twk::CBaseFile& file, CSingleFileBmpHeaders& headers, CLegacyDocumentTrailer& trailer );
// Reads and checks the header: false for a header that does not describe the
// file. On true the destination holds the header's other properties.
bool ReadSingleFileDocumentHeader( Twk::CBaseFile* file, const CSingleFileBmpHeaders& headers, const CLegacyDocumentTrailer& trailer,
	IPropertySet* destination, CLegacyDocumentRecords& records );
// The page image (the mapped page, or the black-white page when the file has
// no page pixels) with its metadata and properties; null for another file.
void ReadLegacyDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path );
// The mapped preview; null for another file or one without a preview.
void ReadLegacyDocumentPreview( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path );

// Document-parameter bits 2, 3, 4 and 15 from the storage switches of the
// conversions.
uint32_t LegacyStorageBits( bool compressedComponents, bool tiffBlackWhitePage, bool halvedChroma, bool wholeColorComponent );

// Whether the path names a regular file (through links), told without
// waiting: the older forms are read from nothing else, never from a FIFO or
// a device.
bool IsRegularDocumentFile( const Twk::CUnicodeString& path );

// The page image of a document stored in one file: a single-file document,
// else a document TIFF; null otherwise.
void LoadDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path );

} // namespace Image
