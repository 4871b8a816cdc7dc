/*
 * Changes image infos in place and builds images that show existing pixels under a changed info.
 * The in-place setters go through EditableInfo, which demands a CImageInfo, and check their
 * numbers before storing them. The CreateImageWith methods begin with MakeWrapper and then change
 * only the wrapper's own info, so the source image keeps its info. Metadata and property sets may
 * be shared between infos, so an edit of a single entry never writes into the existing tree: it
 * works on a full copy or on an overlay. The editor has no state, and calls do not depend on one
 * another.
 */
#include "image/model/ImageInfoEditor.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/Module.h"
#include "image/module/SourceCheck.h"

#include "framework/Factory.h"

#define EDITOR_CHECK( condition ) IMAGE_SOURCE_CHECK( "ImageInfoEditor", condition )

namespace Image {

namespace {

const char16_t* const RootMetadataClass = u"Image.RootMetadata";

// Holds no data: every creation by name makes a new editor.
class CImageInfoEditor : public IImageInfoEditor {
public:
	Twk::CPtr<IImage> CreateImageWithInfo( IImage* image, const IImageInfo* info, bool copyProperties ) const override;
	void SetResolution( IImageInfo* info, int resolution ) const override;
	void SetResolution( IImageInfo* info, int xResolution, int yResolution ) const override;
	Twk::CPtr<IImage> CreateImageWithResolution( IImage* image, int xResolution, int yResolution ) const override;
	Twk::CPtr<IImage> CreateImageWithResolution( IImage* image, int resolution ) const override;
	void SetHorizontalResolution( IImageInfo* info, int xResolution ) const override;
	Twk::CPtr<IImage> CreateImageWithHorizontalResolution( IImage* image, int xResolution ) const override;
	void SetVerticalResolution( IImageInfo* info, int yResolution ) const override;
	Twk::CPtr<IImage> CreateImageWithVerticalResolution( IImage* image, int yResolution ) const override;
	void SetMetadata( IImageInfo* info, IMetadata* metadata, bool copy ) const override;
	Twk::CPtr<IImage> CreateImageWithMetadata( IImage* image, IMetadata* metadata, bool copy ) const override;
	void SetMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const override;
	Twk::CPtr<IImage> CreateImageWithMetadataEntry( IImage* image, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const override;
	void RemoveMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key ) const override;
	Twk::CPtr<IImage> CreateImageWithoutMetadataEntry( IImage* image, const Twk::CUnicodeString& key ) const override;
	void SetProperties( IImageInfo* info, IPropertySet* properties, bool copy ) const override;
	Twk::CPtr<IImage> CreateImageWithProperties( IImage* image, IPropertySet* properties, bool copy ) const override;
	Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int xResolution, int yResolution ) const override;
	Twk::CPtr<IImageInfo> CreateImageInfo( int width, int height, int resolution ) const override;
	Twk::CPtr<IImageInfo> CreateImageInfoCopy( const IImageInfo* source, bool copyProperties, bool copyMetadata ) const override;
	void SetWidth( IImageInfo* info, int width ) const override;
	void SetHeight( IImageInfo* info, int height ) const override;
	void SetSize( IImageInfo* info, const Twk::CSize& size ) const override;
	void SetSize( IImageInfo* info, int width, int height ) const override;
};

CImageInfo& EditableInfo( IImageInfo* info )
{
	// dynamic_cast gives null both for a null info and for another class, so the one check below
	// covers both cases.
	auto* editable = dynamic_cast<CImageInfo*>( info );
	EDITOR_CHECK( editable != nullptr );
	return *editable;
}

bool IsValidSide( int side )
{
	// For example 1 and -1 pass, while 0 and -2 are refused.
	return side >= 1 || side == -1;
}

// The wrapper of the common first steps: the image's pixels under a private
// copy of its info that shares the metadata and properties.
Twk::CPtr<CImageWithModifiedInfo> MakeWrapper( IImage* image )
{
	// The wrapper's constructor makes the same check, but under its own source name; here a null
	// image is reported as an error of the editor.
	EDITOR_CHECK( image != nullptr );
	return Twk::CPtr<CImageWithModifiedInfo>( new CImageWithModifiedInfo( image ) );
}

// A new root metadata with a copy of the info's metadata, changed by edit, in
// place of the info's (which stays as it was for every other holder).
template<class TEdit>
void ReplaceMetadataByEditedCopy( CImageInfo& info, TEdit&& edit )
{
	// Declared first so that it is in scope for the new root, for all that CopyFrom allocates and
	// for the edit itself.
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<IMetadata> copy = CreateObject<IMetadata>( RootMetadataClass );
	const Twk::CPtr<IMetadata> old = info.GetMetadata();
	// An info without metadata starts from an empty root, so edit can rely on getting a tree.
	if( old != nullptr ) {
		copy->CopyFrom( old.Ptr() );
	}
	edit( *copy );
	// The info is switched over only after the edit has succeeded; if a step above throws, it
	// still has its old metadata. The copy is new and held by nobody else, so sharing it is enough
	// and a second copy is avoided.
	info.ShareMetadata( copy.Ptr() );
}

// Null clears the info's metadata in both modes: SetMetadata releases it, and ShareMetadata stores
// the null pointer.
void ApplyMetadata( CImageInfo& info, IMetadata* metadata, bool copy )
{
	if( copy ) {
		info.SetMetadata( metadata );
	} else {
		info.ShareMetadata( metadata );
	}
}

void ApplyProperties( CImageInfo& info, IPropertySet* properties, bool copy )
{
	if( copy ) {
		info.SetProperties( properties );
	} else {
		info.ShareProperties( properties );
	}
}

Twk::CPtr<IImage> AsImage( const Twk::CPtr<CImageWithModifiedInfo>& wrapper )
{
	// The new pointer is built from the raw one and takes its own hold on the wrapper, which
	// therefore outlives the caller's local pointer.
	return Twk::CPtr<IImage>( wrapper.Ptr() );
}

} // namespace

// The name must stay equal to the one GetImageInfoEditor passes to CreateObject.
TWK_REGISTER_CLASS( CImageInfoEditor, u"Image.ImageInfoEditor" );

Twk::CPtr<IImageInfoEditor> GetImageInfoEditor()
{
	return CreateObject<IImageInfoEditor>( u"Image.ImageInfoEditor" );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithInfo( IImage* image, const IImageInfo* info, bool copyProperties ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	EDITOR_CHECK( info != nullptr );
	// SetImageInfo keeps the very object it is given, so a fresh CImageInfo is made here and the
	// caller's info is never tied to the new image. It also compares sizes: an image of 640 x 480
	// accepts an info of 640 x 480 and refuses one of 640 x 481.
	wrapper->SetImageInfo( Twk::CPtr<CImageInfo>( new CImageInfo( info, copyProperties ) ).Ptr() );
	return AsImage( wrapper );
}

void CImageInfoEditor::SetResolution( IImageInfo* info, int resolution ) const
{
	CImageInfo& editable = EditableInfo( info );
	EDITOR_CHECK( resolution >= 0 );
	editable.SetResolution( resolution );
}

void CImageInfoEditor::SetResolution( IImageInfo* info, int xResolution, int yResolution ) const
{
	// Both values go through the single setters, so each one passes the range check, and info is
	// checked there as well.
	SetHorizontalResolution( info, xResolution );
	SetVerticalResolution( info, yResolution );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithResolution( IImage* image, int xResolution, int yResolution ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	// No range check is needed here, because the wrapper tests both values itself before it stores
	// either.
	wrapper->SetResolution( xResolution, yResolution );
	return AsImage( wrapper );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithResolution( IImage* image, int resolution ) const
{
	return CreateImageWithResolution( image, resolution, resolution );
}

void CImageInfoEditor::SetHorizontalResolution( IImageInfo* info, int xResolution ) const
{
	CImageInfo& editable = EditableInfo( info );
	EDITOR_CHECK( xResolution >= 0 );
	editable.SetHorizontalResolution( xResolution );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithHorizontalResolution( IImage* image, int xResolution ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	// The other resolution is read from the wrapper's copy of the info. An image of 300 x 600 with
	// xResolution 150 gives 150 x 600.
	wrapper->SetResolution( xResolution, wrapper->Info().GetVerticalResolution() );
	return AsImage( wrapper );
}

void CImageInfoEditor::SetVerticalResolution( IImageInfo* info, int yResolution ) const
{
	CImageInfo& editable = EditableInfo( info );
	EDITOR_CHECK( yResolution >= 0 );
	editable.SetVerticalResolution( yResolution );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithVerticalResolution( IImage* image, int yResolution ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	wrapper->SetResolution( wrapper->Info().GetHorizontalResolution(), yResolution );
	return AsImage( wrapper );
}

void CImageInfoEditor::SetMetadata( IImageInfo* info, IMetadata* metadata, bool copy ) const
{
	ApplyMetadata( EditableInfo( info ), metadata, copy );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithMetadata( IImage* image, IMetadata* metadata, bool copy ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	// Null is refused here, although SetMetadata takes it as a request to clear.
	EDITOR_CHECK( metadata != nullptr );
	ApplyMetadata( wrapper->Info(), metadata, copy );
	return AsImage( wrapper );
}

void CImageInfoEditor::SetMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const
{
	// Other infos may share the present tree, so the entry goes into a copy. Capturing key by
	// reference is fine, as the lambda runs before this call returns.
	ReplaceMetadataByEditedCopy( EditableInfo( info ), [&key, entry]( IMetadata& copy ) { copy.SetEntry( key, entry ); } );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithMetadataEntry( IImage* image, const Twk::CUnicodeString& key, IMetadataEntry* entry ) const
{
	EDITOR_CHECK( image != nullptr && entry != nullptr );
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	Twk::CMemoryManagerSwitcher defaultManager;
	const Twk::CPtr<IMetadata> current = wrapper->Info().GetMetadata();
	// CModifiedMetadata refuses a null base, so an image without metadata gets a plain root
	// instead. Otherwise the old tree is not copied but becomes the base under a new overlay.
	// Repeated calls stack up: after two of them the image's metadata is an overlay whose base is
	// an overlay, and a lookup may pass through both.
	Twk::CPtr<IMetadata> shown = current == nullptr ? CreateObject<IMetadata>( RootMetadataClass )
													: Twk::CPtr<IMetadata>( new CModifiedMetadata( current.Ptr() ) );
	shown->SetEntry( key, entry );
	// The wrapper shares this object, so its class must be registered; CModifiedMetadata is, for
	// this reason among others.
	wrapper->SetMetadata( shown.Ptr() );
	return AsImage( wrapper );
}

void CImageInfoEditor::RemoveMetadataEntry( IImageInfo* info, const Twk::CUnicodeString& key ) const
{
	ReplaceMetadataByEditedCopy( EditableInfo( info ), [&key]( IMetadata& copy ) { copy.RemoveEntry( key ); } );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithoutMetadataEntry( IImage* image, const Twk::CUnicodeString& key ) const
{
	EDITOR_CHECK( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	EDITOR_CHECK( info != nullptr );
	const Twk::CPtr<IMetadata> metadata = info->GetMetadata();
	// Tested on the image's own info before any wrapper is made, so a key that is not there costs
	// neither a wrapper nor a copy of the tree.
	if( metadata == nullptr || metadata->GetEntry( key ) == nullptr ) {
		return Twk::CPtr<IImage>( image );
	}
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	// An overlay would not do here, since CModifiedMetadata raises an error on RemoveEntry.
	// CopyFrom fills a plain root metadata, from which the entry can be removed even if the
	// image's metadata was an overlay.
	ReplaceMetadataByEditedCopy( wrapper->Info(), [&key]( IMetadata& copy ) { copy.RemoveEntry( key ); } );
	return AsImage( wrapper );
}

void CImageInfoEditor::SetProperties( IImageInfo* info, IPropertySet* properties, bool copy ) const
{
	ApplyProperties( EditableInfo( info ), properties, copy );
}

Twk::CPtr<IImage> CImageInfoEditor::CreateImageWithProperties( IImage* image, IPropertySet* properties, bool copy ) const
{
	Twk::CPtr<CImageWithModifiedInfo> wrapper = MakeWrapper( image );
	// Unlike metadata in CreateImageWithMetadata, null is accepted and gives an image without
	// properties.
	ApplyProperties( wrapper->Info(), properties, copy );
	return AsImage( wrapper );
}

Twk::CPtr<IImageInfo> CImageInfoEditor::CreateImageInfo( int width, int height, int xResolution, int yResolution ) const
{
	// The values go straight to the constructor, not through the setters, so IsValidSide is not
	// applied to this size.
	return Twk::CPtr<IImageInfo>( new CImageInfo( width, height, xResolution, yResolution ) );
}

Twk::CPtr<IImageInfo> CImageInfoEditor::CreateImageInfo( int width, int height, int resolution ) const
{
	return CreateImageInfo( width, height, resolution, resolution );
}

Twk::CPtr<IImageInfo> CImageInfoEditor::CreateImageInfoCopy( const IImageInfo* source, bool copyProperties, bool copyMetadata ) const
{
	// The 0 x 0 start is returned only for a null source. A source that is itself 0 x 0 is refused
	// by SetWidth below.
	Twk::CPtr<CImageInfo> copy( new CImageInfo( 0, 0, 0, 0 ) );
	if( source == nullptr ) {
		return Twk::CPtr<IImageInfo>( copy.Ptr() );
	}
	// The setters are used instead of the copying constructor so that the source's values pass the
	// editor's checks, and so that metadata can be copied too, where that constructor only shares
	// it.
	SetWidth( copy.Ptr(), source->GetWidth() );
	SetHeight( copy.Ptr(), source->GetHeight() );
	SetHorizontalResolution( copy.Ptr(), source->GetHorizontalResolution() );
	SetVerticalResolution( copy.Ptr(), source->GetVerticalResolution() );
	ApplyMetadata( *copy, source->GetMetadata().Ptr(), copyMetadata );
	ApplyProperties( *copy, source->GetProperties().Ptr(), copyProperties );
	return Twk::CPtr<IImageInfo>( copy.Ptr() );
}

void CImageInfoEditor::SetWidth( IImageInfo* info, int width ) const
{
	CImageInfo& editable = EditableInfo( info );
	EDITOR_CHECK( IsValidSide( width ) );
	editable.SetWidth( width );
}

void CImageInfoEditor::SetHeight( IImageInfo* info, int height ) const
{
	CImageInfo& editable = EditableInfo( info );
	EDITOR_CHECK( IsValidSide( height ) );
	editable.SetHeight( height );
}

void CImageInfoEditor::SetSize( IImageInfo* info, const Twk::CSize& size ) const
{
	SetSize( info, size.cx, size.cy );
}

void CImageInfoEditor::SetSize( IImageInfo* info, int width, int height ) const
{
	SetWidth( info, width );
	SetHeight( info, height );
}

} // namespace Image
