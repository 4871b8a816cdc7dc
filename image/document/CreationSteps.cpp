// The elementary steps of the document creation: each transforms the page
// and its black-white companion alike, gives the step's converter and makes
// the auxiliary objects follow the page.
#include "image/model/ImageSize.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageSizeReduction.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"

#include <vector>

namespace Image {

namespace {

// Made without a size, this chain is filled by the transform it is handed to. Where a step might
// append nothing, as in ApplyPreprocessingAlgorithm, a chain with a starting size is used instead.
Twk::CPtr<ICompoundCoordinatesConverter> NewStepChain()
{
	return Twk::CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
}

} // namespace

void CreateCompoundCoordinatesConverter( Twk::CPtr<ICompoundCoordinatesConverter>& converter, const Twk::CSize& size )
{
	converter = CreateCoordinatesConvertersCreator()->CreateCompoundConverter( size );
}

void CreateInverseCoordinatesConverter( Twk::CPtr<ICoordinatesConverter>& converter, const ICoordinatesConverter* source )
{
	TWK_ASSERT( source != nullptr );
	converter = CreateCoordinatesConvertersCreator()->CreateInverseConverter( source );
}

// Replaces each cached object by its transformed copy. A null copy means that the object cannot
// follow the step, and it is then removed from the cache. A copy that does exist must have the
// size of the new page.
void CImageDocumentImpl::TransformAuxObjects( const Twk::CSize& pageSize,
	const std::function<Twk::CPtr<IAuxiliaryData>( const IAuxiliaryData& )>& transform )
{
	// The names are collected and the objects removed after the loop, because removing an entry
	// while the cache is being walked could invalidate the iteration.
	std::vector<Twk::CUnicodeString> dropped;
	for( auto& [name, object] : auxiliaryCache ) {
		Twk::CPtr<IAuxiliaryData> copy = transform( *object );
		if( copy == nullptr ) {
			dropped.push_back( name );
			continue;
		}
		TWK_ASSERT( copy->HasSize( pageSize ) );
		object = copy;
	}
	for( const Twk::CUnicodeString& name : dropped ) {
		SetAuxObject( name, nullptr );
	}
}

void CImageDocumentImpl::StretchPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
	const Twk::CSize& size, int resolution )
{
	TWK_ASSERT( page != nullptr );
	// Taken before the page is replaced, since both the doubling test and the converter at the end
	// need the size before the stretch.
	const Twk::CSize oldSize = ImageSizeOf( *page );
	const bool raster = page->GetColorType() == ICT_Gray || page->GetColorType() == ICT_Color;
	// Exact doubling of a gray or colour page has a transformer of its own: 1000 by 1500 to 2000
	// by 3000 goes this way, 1000 by 1500 to 2000 by 2999 does not. The wrapper is needed because
	// that transformer is given no resolution. A black-white page takes the general stretch.
	if( raster && size == Twk::CSize( 2 * oldSize.cx, 2 * oldSize.cy ) ) {
		const Twk::CPtr<IImage> doubled = ApplyAlgorithm( page.Ptr(), CreateAlgorithm( u"Image.StretchTwiceTransformer", nullptr ).Ptr(), nullptr );
		const Twk::CPtr<CImageWithModifiedInfo> wrapped( new CImageWithModifiedInfo( doubled.Ptr() ) );
		wrapped->SetResolution( resolution, resolution );
		page = wrapped;
	} else {
		page = StretchImageToSize( page.Ptr(), size, resolution, resolution, SM_Interpolating, nullptr );
	}
	if( bwPage != nullptr ) {
		bwPage = StretchImageToSize( bwPage.Ptr(), size, resolution, resolution, SM_Interpolating, nullptr );
	}
	TWK_ASSERT( ImageSizeOf( *page ) == size );
	TransformAuxObjects( size, [&]( const IAuxiliaryData& object ) { return object.CreateStretched( size, resolution ); } );
	// An unchanged size gives an identity converter, whose equal source and result sizes tell
	// PreparePageImages to leave it out of the page chain.
	converter = size == oldSize ? CreateIdentityCoordinatesConverter( oldSize ) : CreateScaleCoordinatesConverter( oldSize, size );
}

void CImageDocumentImpl::RotatePageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
	const Twk::rational& angle, const CBlankImageColor& fill, bool neighbourhoodFill )
{
	TWK_ASSERT( page != nullptr );
	const Twk::CPtr<IImageRotationParams> rotation = Twk::CreateObject<IImageRotationParams>( u"Image.RotationParams" );
	rotation->SetFillBorders( true );
	rotation->SetPreserveFillAreas( neighbourhoodFill );
	rotation->SetFillParams( fill );
	rotation->SetAngle( angle );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewStepChain();
	const Twk::CPtr<IImageTransformer> transformer = Twk::CreateObject<IImageTransformer>( u"Image.RotationalImageTransformer" );
	page = transformer->Transform( page.Ptr(), rotation.Ptr(), chain.Ptr() );
	if( bwPage != nullptr ) {
		// The companion gets the same parameters but no chain: the step is already recorded from
		// the page, and passing the chain again would record it twice.
		bwPage = transformer->Transform( bwPage.Ptr(), rotation.Ptr(), nullptr );
	}
	// The size is read after the rotation, which may enlarge the page, so the objects are checked
	// against the new size and not the old one.
	TransformAuxObjects( ImageSizeOf( *page ), [&]( const IAuxiliaryData& object ) { return object.CreateRotated( angle ); } );
	converter = chain;
}

void CImageDocumentImpl::MirrorPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage )
{
	TWK_ASSERT( page != nullptr );
	const Twk::CSize size = ImageSizeOf( *page );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewStepChain();
	page = MirrorImage( page.Ptr(), 0, chain.Ptr() );
	if( bwPage != nullptr ) {
		bwPage = MirrorImage( bwPage.Ptr(), 0, nullptr );
	}
	TWK_ASSERT( ImageSizeOf( *page ) == size );
	TransformAuxObjects( size, []( const IAuxiliaryData& object ) { return object.CreateMirrored( 0 ); } );
	converter = chain;
}

// Gives no converter, unlike the other steps, because inversion leaves every coordinate where it
// was. The auxiliary objects still have to follow, as their content may depend on the colours.
void CImageDocumentImpl::InvertPageImages( Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage )
{
	TWK_ASSERT( page != nullptr );
	const Twk::CSize size = ImageSizeOf( *page );
	page = InvertImage( page.Ptr(), nullptr, nullptr );
	if( bwPage != nullptr ) {
		bwPage = InvertImage( bwPage.Ptr(), nullptr, nullptr );
	}
	TWK_ASSERT( ImageSizeOf( *page ) == size );
	TransformAuxObjects( size, []( const IAuxiliaryData& object ) { return object.CreateInverted(); } );
}

// The region is in the coordinates of the page before the cut. The same region is applied to the
// companion and to the auxiliary objects, so it must not be shifted between these calls.
void CImageDocumentImpl::CutPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
	IRegion* region, const CBlankImageColor& fill )
{
	TWK_ASSERT( page != nullptr );
	TWK_ASSERT( region != nullptr );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewStepChain();
	page = Cut( page.Ptr(), region, fill, chain.Ptr() );
	if( bwPage != nullptr ) {
		bwPage = Cut( bwPage.Ptr(), region, fill, nullptr );
	}
	TransformAuxObjects( ImageSizeOf( *page ), [region]( const IAuxiliaryData& object ) { return object.CreateCut( region ); } );
	converter = chain;
}

void CImageDocumentImpl::ApplyPreprocessingAlgorithm( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page,
	Twk::CPtr<IImage>& bwPage, const IAlgorithm* algorithm )
{
	TWK_ASSERT( page != nullptr );
	TWK_ASSERT( algorithm != nullptr );
	// The objects could not follow this step.
	TWK_ASSERT( auxiliaryCache.empty() );
	Twk::CPtr<ICompoundCoordinatesConverter> chain;
	// The chain starts with the size of the page before the algorithm runs, so it has valid sizes
	// even if the algorithm appends nothing. NewPageChain later reads the source size from it.
	CreateCompoundCoordinatesConverter( chain, ImageSizeOf( *page ) );
	page = ApplyAlgorithm( page.Ptr(), algorithm, chain.Ptr() );
	if( bwPage != nullptr ) {
		bwPage = ApplyAlgorithm( bwPage.Ptr(), algorithm, nullptr );
	}
	converter = chain;
}

void CImageDocumentImpl::CreatePreviewImage( Twk::CPtr<IImage>& result, IImage* image, const Twk::CSize& previewSize )
{
	TWK_ASSERT( image != nullptr );
	result = ReduceImageSize( image, previewSize, nullptr );
	// The converter is built from the size the reduction really gave, not from the requested one,
	// as the two may differ. It maps from the given image, not from the document's source.
	converters->PreviewConverter = CreateScaleCoordinatesConverter( ImageSizeOf( *image ), ImageSizeOf( *result ) );
}

} // namespace Image
