// Fixtures of the older-form tests: pages of a pattern, document TIFFs and
// legacy parameters made to order, files in a given folder, and a document
// that converts older forms with its page entries captured.
#pragma once

#include "tests/document/DocumentFixture.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/LegacyDocumentWriters.h"

#include "image/document/LegacyDocuments.h"
#include "image/metadata/LegacyRecords.h"
#include "image/module/TiffDocumentRecords.h"
#include "siblings/formats/TiffDocumentFile.h"

#include "framework/File.h"

#include <string>
#include <vector>

namespace LegacyFixtures {

using DocumentFixtures::WriteFileBytes;
using FormatFixtures::CPixels;

inline CPixels TextPixels( int width, int height, unsigned seed, int xResolution = 300, int yResolution = 300 )
{
	CPixels page = FormatFixtures::TextPage( width, height, seed, xResolution );
	page.YResolution = yResolution;
	return page;
}

inline CPixels TonePixels( int width, int height, Image::TImageColorType type, unsigned seed, int resolution = 300 )
{
	CPixels page = FormatFixtures::TonePage( width, height, type, seed, resolution );
	page.YResolution = resolution;
	return page;
}

inline std::vector<uint8_t> TiffDocumentBytes( const ImageFormats::CTiffDocumentContent& content )
{
	Twk::CMemoryFile file;
	ImageFormats::WriteTiffDocument( file, content );
	return file.DetachBytes();
}

inline std::vector<uint8_t> TiffPagesBytes( const std::vector<Image::IImage*>& pages, const std::vector<ImageFormats::CTiffPrivateTag>& tags )
{
	Twk::CMemoryFile file;
	ImageFormats::WriteTiffPages( file, pages, tags );
	return file.DetachBytes();
}

// Legacy parameters of a page that went through no step.
inline Twk::CPtr<ImageLegacy::CDocumentParams> PlainLegacyParams( Twk::CSize page, uint32_t bits )
{
	Twk::CPtr<ImageLegacy::CDocumentParams> params( new ImageLegacy::CDocumentParams );
	params->SetAttributes( ~0u, bits );
	params->SourceSize = page;
	params->PageSize = page;
	params->SkewAttributes = 16;
	return params;
}

// Thrown where the creation pipeline would run.
struct CPipelineRoad {
	Twk::CPtr<Image::IImage> Page;
};

// A document that converts older forms; where the page entries would be
// written it keeps the pages (and what the folder held then), and the
// pipeline's road throws CPipelineRoad.
class CConvertingDocument : public Image::CImageDocumentImpl {
public:
	Twk::CPtr<Image::IImage> StoredColor;
	Twk::CPtr<Image::IImage> StoredBlackWhite;
	Twk::CPtr<Image::IImage> StoredPreview;
	std::vector<std::string> NamesAtPages;

	Image::CDocumentParams& Params() { return *params; }
	Image::CDocumentCoordinateConverters& Converters() { return *converters; }
	Twk::CPtr<IPropertySet>& Properties() { return properties; }
	Twk::CPtr<Image::IMetadata>& Metadata() { return metadata; }
	const Twk::CUnicodeString& FolderPath() const { return folderPath; }

	// Binds a folder as the opening operations do, before a conversion.
	void Bind( const Twk::CUnicodeString& folder ) { BindFolder( folder, false ); }

protected:
	void StoreConvertedPages( Image::IImage* color, Image::IImage* blackWhite, Image::IImage* previewPage ) override
	{
		NamesAtPages = DocumentFixtures::FolderNames( folderPath );
		StoredColor = color;
		StoredBlackWhite = blackWhite;
		StoredPreview = previewPage;
		hasBlackWhiteEntry = true;
		preview = previewPage;
	}
	void BuildFromTiffPage( Image::IImage* page ) override { throw CPipelineRoad{ Twk::CPtr<Image::IImage>( page ) }; }
};

} // namespace LegacyFixtures
