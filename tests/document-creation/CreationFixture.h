// Fixtures of the creation tests: a document whose state is reachable, plain
// modes, pages with metadata, and the creation and opening of folders.
#pragma once

#include "tests/page-storage/StorageFixture.h"

#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"

#include <string>

namespace CreationFixtures {

using Twk::CPtr;
using Image::IImage;

class CCreationDocument : public StorageFixtures::CStorageDocument {
public:
	using CImageDocumentImpl::BuildFromImage;
	std::map<Twk::CUnicodeString, Twk::CPtr<Image::IAuxiliaryData>>& AuxiliaryCache() { return auxiliaryCache; }
};

// A mode with no attribute bit, no skew search, 300 dpi, A4.
CPtr<Image::CCreateDocumentMode> PlainMode( uint32_t attributes = 0 );

// A new document made from the image in the folder (empty: a temporary one).
CPtr<CCreationDocument> CreateDocument( IImage* image, const Image::ICreateDocumentMode* mode, const Twk::CUnicodeString& folder,
	IImage* bwImage = nullptr, bool chromaOddColumn = false, bool chromaOddRow = false );
// The folder's document, or null when OpenFolder refuses it.
CPtr<CCreationDocument> OpenDocument( const Twk::CUnicodeString& folder );

// The image under a root metadata holding integer entries (SLONG).
CPtr<IImage> WithMetadata( IImage* image, const std::vector<std::pair<std::u16string, int64_t>>& entries );

// An integer metadata entry of the document and its type; false without one.
bool MetadataInteger( CCreationDocument& document, const char16_t* name, int64_t& value, int& type );

} // namespace CreationFixtures
