// Document TIFFs in the TIFF module: the private tags of page 0 that make a
// TIFF a document (layouts in image/module/TiffDocumentRecords.h), read and
// checked for the file object, and the writer of such files.
#pragma once

#include "image/module/TiffDocumentRecords.h"
#include "siblings/formats/TiffImageFileFormat.h"

#include <vector>

class IPropertySet;

namespace ImageFormats {

// Makes the document tags known to libtiff (once per process).
void RegisterTiffDocumentTags();
// Puts the tags into the directory being written.
void SetPrivateTags( tiff* tif, const std::vector<CTiffPrivateTag>& tags );

// The document tags of a file's page 0, read and checked once.
class CTiffDocumentTags {
public:
	explicit CTiffDocumentTags( CTiffReader& reader );

	// False unless the pages tag and, with stored information, the skew tag
	// are there and every document tag has its shape; then the indexes lie
	// in the file, differ, and are not page 0.
	bool GetDocumentPages( int& colorPage, int& previewPage, bool& hasStoredInfo ) const;
	const Image::CTiffSkewInfo& Skew() const { return skew; }
	const Image::CTiffDocumentInfo& DocumentInfo( bool& present ) const
	{
		present = hasInfo;
		return info;
	}
	// The stored property set loaded into properties (named by the file).
	void ReadStoredProperties( IPropertySet* properties, const Twk::CUnicodeString& fileName ) const;

private:
	bool isDocument = false;
	int colorPage = -1;
	int previewPage = -1;
	bool hasStoredInfo = false;
	Image::CTiffSkewInfo skew;
	bool hasInfo = false;
	Image::CTiffDocumentInfo info;
	std::vector<uint8_t> properties;
};

// The colour page as a document TIFF gives it: null unless it has the
// black-white page's size and resolutions.
Twk::CPtr<Image::IImage> MatchingColorPage( Twk::CPtr<Image::IImage> page, Image::IImage* blackWhitePage );

// The contents of the document tags.
std::vector<uint8_t> EncodeDocumentPages( int colorPage, int previewPage, bool hasStoredInfo );
std::vector<uint8_t> EncodeSkewInfo( const Image::CTiffSkewInfo& skew );
// The records' length fields are computed, not taken from info.
std::vector<uint8_t> EncodeDocumentInfo( const Image::CTiffDocumentInfo& info );
std::vector<uint8_t> EncodeStoredProperties( const IPropertySet& properties );

// What a document TIFF holds. Pages: 0 the black-white page, then the
// colour page and then the preview, each when given.
struct CTiffDocumentContent {
	Image::IImage* BlackWhitePage = nullptr;
	Image::IImage* ColorPage = nullptr;
	Image::IImage* Preview = nullptr;
	bool HasStoredInfo = false;
	Image::CTiffSkewInfo Skew;
	// With stored information, each optional.
	const Image::CTiffDocumentInfo* DocumentInfo = nullptr;
	const IPropertySet* Properties = nullptr;
	// Of the colour page and the preview (the black-white page is G4).
	Image::TImageCompression Compression = Image::IC_Lzw;
};

// Writes a document TIFF into the file from its position on.
void WriteTiffDocument( Twk::CBaseFile& file, const CTiffDocumentContent& content );
// Writes the pages, page 0 with the tags given (for files of any shape).
void WriteTiffPages( Twk::CBaseFile& file, const std::vector<Image::IImage*>& pages, const std::vector<CTiffPrivateTag>& firstPageTags,
	Image::TImageCompression compression = Image::IC_Lzw );

} // namespace ImageFormats
