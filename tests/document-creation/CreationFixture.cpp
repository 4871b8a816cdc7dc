/*
 * Prepares what the creation tests feed in and read back. PlainMode and WithMetadata build the
 * mode and the page that CreateDocument hands to a new document. OpenDocument takes the same
 * folder up again and makes only the OpenFolder call, so a test that looks at converters loads
 * them itself. MetadataInteger reads single entries back from either kind of document. The
 * functions share no state.
 */
#include "tests/document-creation/CreationFixture.h"

#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageWithModifiedInfo.h"

#include "framework/Factory.h"

namespace CreationFixtures {

CPtr<Image::CCreateDocumentMode> PlainMode( uint32_t attributes )
{
	CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, attributes );
	mode->SetSkewSearchFlags( 0 );
	return mode;
}

CPtr<CCreationDocument> CreateDocument( IImage* image, const Image::ICreateDocumentMode* mode, const Twk::CUnicodeString& folder,
	IImage* bwImage, bool chromaOddColumn, bool chromaOddRow )
{
	CPtr<CCreationDocument> document( new CCreationDocument );
	document->CreateFromImage( image, bwImage, mode, folder, nullptr, false, chromaOddColumn, chromaOddRow );
	return document;
}

CPtr<CCreationDocument> OpenDocument( const Twk::CUnicodeString& folder )
{
	CPtr<CCreationDocument> document( new CCreationDocument );
	return document->OpenFolder( folder, false ) ? document : nullptr;
}

CPtr<IImage> WithMetadata( IImage* image, const std::vector<std::pair<std::u16string, int64_t>>& entries )
{
	const CPtr<Image::IMetadata> root = Twk::CreateObject<Image::IMetadata>( u"Image.RootMetadata" );
	for( const auto& [name, value] : entries ) {
		const CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
		entry->SetIntegerValue( value, Image::MET_SLong );
		root->SetEntry( name.c_str(), entry.Ptr() );
	}
	// The wrapper is the outermost object returned, and callers rely on that: they cast the result
	// back to CImageWithModifiedInfo to change its resolution, even with an empty entry list.
	const CPtr<Image::CImageWithModifiedInfo> wrapped( new Image::CImageWithModifiedInfo( image ) );
	wrapped->SetMetadata( root.Ptr() );
	return CPtr<IImage>( wrapped.Ptr() );
}

bool MetadataInteger( CCreationDocument& document, const char16_t* name, int64_t& value, int& type )
{
	const CPtr<Image::IMetadataEntry> entry = document.Metadata()->GetEntry( name );
	// A missing entry and one that is not an integer both give false, and type is then left as the
	// caller set it.
	if( entry == nullptr || !entry->GetIntegerValue( value ) ) {
		return false;
	}
	type = static_cast<int>( entry->GetType() );
	return true;
}

} // namespace CreationFixtures
