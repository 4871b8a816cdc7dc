// The TIFF format module ("Image.Format.TiffImageFileFormat", id 10) over
// libtiff: multi-page files, stripped or tiled, every codec libtiff has (CCITT
// G3/G4, LZW, deflate, JPEG, packbits ...); 1-bit pages become run-length
// images, gray, palette and RGB pages gray or colour ones, other photometric
// kinds colour through libtiff's RGBA reader. The reader and writer are public
// for the module's tests.
#pragma once

#include "siblings/formats/FormatCommon.h"

#include <memory>

struct tiff;

namespace ImageFormats {

struct CTiffIo;

// A private tag of a page: its number and its bytes (type UNDEFINED). The
// tags of document TIFFs (Image/module/TiffDocumentRecords.h) are known to
// libtiff by name; others are written and read as libtiff's anonymous fields.
struct CTiffPrivateTag {
	uint32_t Tag = 0;
	std::vector<uint8_t> Bytes;
};

// The pages of a TIFF file that the caller keeps open, read from the file's
// position on. libtiff's complaints become ERR_IMAGE_INVALID_IMAGE_FILE (the
// file's structure) or the codec error of the page's compression (its data);
// errors of the file object pass unchanged.
class CTiffReader {
public:
	explicit CTiffReader( Twk::CBaseFile& file );
	~CTiffReader();
	CTiffReader( const CTiffReader& ) = delete;
	CTiffReader& operator=( const CTiffReader& ) = delete;

	int PageCount() const { return pageCount; }
	// readAsGray: black-white pages become gray pages.
	void DecodePage( int index, CPageSink& sink, bool readAsGray );
	// The bytes of a private tag of the page; false when it has none.
	bool ReadPrivateTag( int index, uint32_t tag, std::vector<uint8_t>& bytes );

private:
	std::unique_ptr<CTiffIo> io;
	tiff* tif = nullptr;
	int pageCount = 0;

	void MoveToPage( int index );
	// The offset of each page's directory, and the page libtiff is at.
	std::vector<uint64_t> offsets;
	int current = -1;
};

// Writes pages into the caller's file from its position on; after each page
// the file is a complete TIFF file.
class CTiffWriter {
public:
	explicit CTiffWriter( Twk::CBaseFile& file );
	~CTiffWriter();
	CTiffWriter( const CTiffWriter& ) = delete;
	CTiffWriter& operator=( const CTiffWriter& ) = delete;

	// Black-white pages: G4 by default, or none, modified Huffman, G3, LZW,
	// packbits, deflate. Gray and RGB pages: LZW by default, or none,
	// packbits, deflate, JPEG (and JPEG over YCbCr for RGB).
	void WritePage( CPageSource& source, const Image::IImageWriteParams& params );
	// The same, with private tags in the page's directory.
	void WritePage( CPageSource& source, const Image::IImageWriteParams& params, const std::vector<CTiffPrivateTag>& tags );

private:
	std::unique_ptr<CTiffIo> io;
	tiff* tif = nullptr;
};

} // namespace ImageFormats
