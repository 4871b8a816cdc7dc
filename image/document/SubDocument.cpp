// A new image document made from a region of an open one: the page images
// cut to the region, the auxiliary objects, the chroma halving and the
// phase of the cut carried over, the mode's garbage regions moved into it.
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"


namespace Image {

void CImageDocumentImpl::CreateFromRect( Twk::CPtr<IImageDocument>& document, IRegion* region, const ICreateDocumentMode* mode, int flags,
	const Twk::CUnicodeString& folderName )
{
	CheckOpen();
	TWK_ASSERT( region != nullptr && !region->IsEmpty() );
	// A named target is locked with this folder in ascending key order (the
	// creation takes its lock again); a generated one is nobody else's.
	bool generated = false;
	CFolderPairLock locks( folderMutex, folderPath, folderName.IsEmpty() ? Twk::CUnicodeString() : MakeTemporaryPath( folderName, generated ) );
	Twk::CPtr<IImageDocument> created = CreateSubDocument( region, mode, flags, folderName );
	locks.Release();
	document = created;
}

Twk::CPtr<IImageDocument> CImageDocumentImpl::CreateSubDocument( IRegion* region, const ICreateDocumentMode* mode, int flags,
	const Twk::CUnicodeString& folderName )
{
	TWK_ASSERT( region != nullptr && mode != nullptr );
	const Twk::CPtr<ICreateDocumentMode> clone = mode->Clone();
	TWK_ASSERT( clone->GetIdentityDocumentSetting() == 0 );
	const uint32_t attributes = clone->GetAttributes();
	// 2-3. The source image and its black-white companion.
	Twk::CPtr<IImage> source;
	if( ( attributes & CDMB_BlackWhiteOnly ) != 0 ) {
		source = GetBlackWhitePageImage();
	} else if( ( attributes & CDMB_RgbAsGrayComponents ) != 0 ) {
		source = GetGrayPageImage();
	} else {
		source = GetColorPageImage();
	}
	TWK_ASSERT( source != nullptr );
	Twk::CPtr<IImage> companion;
	if( source->GetColorType() != ICT_BlackWhite && ( flags & 2 ) == 0 ) {
		companion = GetBlackWhitePageImage();
	}
	// 4. The region inside the source image.
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const Twk::CRect bounds = region->GetBoundingRect();
	TWK_ASSERT( bounds.left >= 0 && bounds.top >= 0 && bounds.right <= info->GetWidth() && bounds.bottom <= info->GetHeight() );
	// 5-6. The auxiliary objects, shared with the new document.
	LoadAllAuxObjects();
	const Twk::CPtr<CImageDocumentImpl> created( new CImageDocumentImpl );
	if( ( flags & 16 ) == 0 ) {
		for( const auto& [name, object] : auxiliaryCache ) {
			created->SetAuxObject( name, object.Ptr() );
		}
	}
	// 7-8. The cut, which the objects follow.
	const CBlankImageColor fill =
		ChooseRotationFill( source.Ptr(), ( attributes & CDMB_FillColorFromImage ) != 0, clone->GetFillColor(), region );
	Twk::CPtr<ICoordinatesConverter> cut;
	created->CutPageImages( cut, source, companion, region, fill );
	// 9-10. Chroma halving and the phase of the cut.
	if( ( flags & 4 ) == 0 ) {
		clone->SetAttributes( CDMB_HalvedChroma, params->Has( DPB_HalvedChroma ) ? uint32_t( CDMB_HalvedChroma ) : 0u );
	}
	bool oddColumn = false;
	bool oddRow = false;
	if( ( clone->GetAttributes() & CDMB_HalvedChroma ) != 0 ) {
		oddColumn = params->Has( DPB_OddChromaColumn ) == ( bounds.left % 2 == 0 );
		oddRow = params->Has( DPB_OddChromaRow ) == ( bounds.top % 2 == 0 );
	}
	// 11. Garbage regions into the cut.
	if( IRegionsWithGarbage* garbage = clone->GetRegionsWithGarbage(); garbage != nullptr ) {
		for( int i = 0; i < garbage->GetCount(); i++ ) {
			cut->ForwardRegion( garbage->GetAt( i )->GetRegion() );
		}
	}
	// 12-13. No doubled resolution; the new document from the cut.
	clone->SetAttributes( CDMB_DoubleLowResolutions, 0 );
	created->CreateFromImage( source.Ptr(), companion.Ptr(), clone.Ptr(), folderName, cut.Ptr(), ( flags & 8 ) != 0, oddColumn, oddRow );
	return Twk::CPtr<IImageDocument>( created.Ptr() );
}

} // namespace Image
