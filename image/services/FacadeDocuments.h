// The facade's document operations: what a path is, opening, creation, the
// sub-document of a region, whole documents through archives, and the page
// and preview of a document folder or file. The facade's slots forward here.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

namespace Twk {
class CArchive;
}

namespace Image {

class ICoordinatesConverter;
class ICreateDocumentMode;
class IFileFormats;
class IImage;
class IImageDocument;
class IRegion;

// What a path holds, as GetDocumentFileType answers it.
enum TDocumentFileType {
	DFT_TiffDocument = 0,
	DFT_LegacyDocument = 1,
	DFT_DocumentFolder = 2,
	DFT_ImageFile = 3,
	DFT_None = 4
};

TDocumentFileType GetDocumentFileType( IFileFormats* formats, const Twk::CUnicodeString& path );
// A document folder opened in place, or a legacy file converted with the
// open flags; ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the path otherwise.
Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& path, int flags );
Twk::CPtr<IImageDocument> OpenImageDocumentFolder( const Twk::CUnicodeString& folder );
// A new document from a page image and, when given, its black-white
// companion of the same size and resolutions; a null mode is a default one.
Twk::CPtr<IImageDocument> CreateImageDocument( IImage* pageImage, IImage* blackWhiteImage, ICreateDocumentMode* mode,
	const Twk::CUnicodeString& folder, ICoordinatesConverter* converter );
Twk::CPtr<IImageDocument> CreateImageDocumentForRect( IImageDocument* source, IRegion* region, ICreateDocumentMode* mode, int flags,
	const Twk::CUnicodeString& folder );
// Storing writes the given document; loading replaces the caller's document
// by the one read.
void SerializeImageDocument( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document, bool shared );
Twk::CPtr<IImage> LoadDocumentImage( const Twk::CUnicodeString& path );
// Null for a file without a preview.
Twk::CPtr<IImage> LoadDocumentPreview( const Twk::CUnicodeString& path );

} // namespace Image
