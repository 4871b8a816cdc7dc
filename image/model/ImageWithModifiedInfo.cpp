/*
 * Gives an image a changed info, and metadata a changed entry, without touching the originals.
 * CImageWithModifiedInfo holds the wrapped image and an info of its own, made in the constructor,
 * which its setters alter. CModifiedMetadata has two layers: writes go to the overlay, and lookups
 * try the overlay first and then the base. Both layers must be present before it is used, which
 * CheckLoaded enforces; the constructor or a completed load provides them.
 */
#include "image/model/ImageWithModifiedInfo.h"
#include "image/metadata/MetadataEntry.h"
#include "image/module/SourceCheck.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Geometry.h"

#include <unordered_set>

#define MODIFIED_CHECK( condition ) IMAGE_SOURCE_CHECK( "ImageWithModifiedInfo", condition )

namespace Image {

// Archives store objects by class name, so this string is part of the stored record and has to
// stay exactly as spelled.
TWK_REGISTER_CLASS( CModifiedMetadata, u"Image.ModifiedMetadataClsss" );

namespace {

constexpr int ModifiedMetadataVersion = 0;

using CNames = Twk::CArray<Twk::CUnicodeString>;

using TNameListing = void ( IMetadata::* )( CNames&, bool ) const;

// The base's listing in the caller's array, then the overlay's names that the
// base does not have, in the overlay's order; names compare exactly.
void MergeNames( CNames& names, bool recursive, const IMetadata& base, const IMetadata& overlay, TNameListing listing )
{
	names.clear();
	( base.*listing )( names, recursive );
	CNames overlayNames;
	( overlay.*listing )( overlayNames, recursive );
	const std::unordered_set<Twk::CUnicodeString> baseNames( names.begin(), names.end() );
	for( Twk::CUnicodeString& name : overlayNames ) {
		// Only names new to the base are added: base names a, b and overlay names b, c give a, b,
		// c. The set holds its own copies, so names can grow meanwhile.
		if( baseNames.count( name ) == 0 ) {
			names.push_back( std::move( name ) );
		}
	}
}

} // namespace

// CImageWithModifiedInfo

CImageWithModifiedInfo::CImageWithModifiedInfo( IImage* image ) :
	image( image )
{
	MODIFIED_CHECK( image != nullptr );
	const Twk::CPtr<IImageInfo> imageInfo = image->GetImageInfo();
	MODIFIED_CHECK( imageInfo != nullptr );
	// The false shares the properties instead of copying them. The info itself is new, so later
	// setters do not reach the wrapped image's info.
	info = new CImageInfo( imageInfo.Ptr(), false );
}

Twk::CPtr<IImageInfo> CImageWithModifiedInfo::GetImageInfo() const
{
	return info;
}

void CImageWithModifiedInfo::SetImageInfo( CImageInfo* newInfo )
{
	MODIFIED_CHECK( newInfo != nullptr );
	// The pixels still come from the wrapped image, so the info may not report another size.
	MODIFIED_CHECK( Twk::CSize( newInfo->GetWidth(), newInfo->GetHeight() ) == Twk::CSize( info->GetWidth(), info->GetHeight() ) );
	info = newInfo;
}

void CImageWithModifiedInfo::SetResolution( int xResolution, int yResolution )
{
	// Both values are tested before either is stored, so a refused pair leaves the info as it was.
	MODIFIED_CHECK( xResolution >= 0 && yResolution >= 0 );
	info->SetHorizontalResolution( xResolution );
	info->SetVerticalResolution( yResolution );
}

void CImageWithModifiedInfo::SetMetadata( IMetadata* metadata )
{
	info->ShareMetadata( metadata );
}

void CImageWithModifiedInfo::SetProperties( IPropertySet* properties )
{
	info->ShareProperties( properties );
}

// CModifiedMetadata

CModifiedMetadata::CModifiedMetadata( IMetadata* base ) :
	overlay( new CMetadata ),
	base( base )
{
	MODIFIED_CHECK( base != nullptr );
}

void CModifiedMetadata::CheckLoaded() const
{
	MODIFIED_CHECK( overlay != nullptr && base != nullptr );
}

Twk::CPtr<IMetadataEntry> CModifiedMetadata::GetEntry( const Twk::CUnicodeString& path ) const
{
	CheckLoaded();
	Twk::CPtr<IMetadataEntry> entry = overlay->GetEntry( path );
	return entry != nullptr ? entry : base->GetEntry( path );
}

Twk::CPtr<IMetadata> CModifiedMetadata::GetChild( const Twk::CUnicodeString& path ) const
{
	CheckLoaded();
	// The layers are not merged here: a child found in the overlay is returned as it is, without
	// the base's entries under that path.
	Twk::CPtr<IMetadata> child = overlay->GetChild( path );
	return child != nullptr ? child : base->GetChild( path );
}

void CModifiedMetadata::GetEntryNames( CNames& names, bool recursive ) const
{
	CheckLoaded();
	MergeNames( names, recursive, *base, *overlay, &IMetadata::GetEntryNames );
}

void CModifiedMetadata::GetChildNames( CNames& names, bool recursive ) const
{
	CheckLoaded();
	MergeNames( names, recursive, *base, *overlay, &IMetadata::GetChildNames );
}

void CModifiedMetadata::SetEntry( const Twk::CUnicodeString& path, IMetadataEntry* entry )
{
	CheckLoaded();
	// The base may be shared with other infos, so it is never written; the new entry hides a base
	// entry of the same path in GetEntry.
	overlay->SetEntry( path, entry );
}

void CModifiedMetadata::SetChild( const Twk::CUnicodeString& path, IMetadata* child )
{
	CheckLoaded();
	overlay->SetChild( path, child );
}

void CModifiedMetadata::RemoveEntry( const Twk::CUnicodeString& )
{
	// Nothing could hide a base entry; the editor copies the whole tree instead.
	Twk::GenerateInternalError( "ImageWithModifiedInfo", __LINE__, "a modified metadata cannot remove entries" );
}

void CModifiedMetadata::CopyFrom( const IMetadata* )
{
	Twk::GenerateInternalError( "ImageWithModifiedInfo", __LINE__, "a modified metadata cannot be copied into" );
}

void CModifiedMetadata::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( ModifiedMetadataVersion );
	if( archive.IsStoring() ) {
		CheckLoaded();
		// The overlay is a CMetadata in every case, so its bare record is enough. The base can be
		// of various classes and is written as an object with its class.
		overlay->Serialize( archive );
		archive.WriteObject( base.Ptr() );
		return;
	}
	Twk::CPtr<CMetadata> loadedOverlay( new CMetadata );
	loadedOverlay->Serialize( archive );
	// The base (perhaps another modified metadata) is one level deeper in the
	// load's nesting. A missing base, or one that is no metadata, is a damaged
	// record, refused before the base's record is read.
	const Twk::CArchive::CNesting nesting( archive );
	const Twk::CPtr<Twk::IObject> object = archive.BeginReadObject();
	Twk::CPtr<IMetadata> loadedBase( dynamic_cast<IMetadata*>( object.Ptr() ) );
	if( loadedBase == nullptr ) {
		archive.ThrowBadArchive();
	}
	object->Serialize( archive );
	// Both layers are replaced only now, after everything has been read, so a load that fails
	// leaves the old pair intact.
	overlay = loadedOverlay;
	base = loadedBase;
}

} // namespace Image
