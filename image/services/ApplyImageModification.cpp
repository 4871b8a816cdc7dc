/*
 * Applies one set of page edits to an image: optional inversion and graying, cropping, painting,
 * region inversion, pixel replacement, garbage removal and scaling. The image passes from step to
 * step as the current one, and each step on it receives the same coordinates converter, which is
 * handed out with the result. Regions start in the coordinates of the uncropped page and are
 * shifted once, right after the crop, so whatever adds to them in page coordinates must run before
 * that shift. Black-white images take their own branch, where replacement becomes plain painting
 * and garbage is removed.
 */
#include "image/services/ApplyImageModification.h"

#include "image/document/ImageModification.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/module/RegionConversions.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/services/RegionColor.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

namespace Image {

namespace {

Twk::CRect ImageRect( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() );
}

Twk::CPtr<IImage> InvertWhole( IImage* image, ICompoundCoordinatesConverter* chain )
{
	return InvertImage( image, CreateRectRegion( ImageRect( image ) ).Ptr(), chain );
}

// The fill colour read from the image inside the cut region, on the white or
// the black of the black-white image when the flags ask; the modification's
// own where nothing is left to read.
CBlankImageColor SampledFillColor( IImage* image, IImage* blackWhiteImage, const IRegion* cut, int flags, const CBlankImageColor& given )
{
	const bool onWhite = ( flags & AIMF_SampleOnWhite ) != 0;
	const bool onBlack = ( flags & AIMF_SampleOnBlack ) != 0;
	TWK_ASSERT( !( onWhite && onBlack ) );
	// The work is done on a clone because Subtract and Intersect change the region in place, and
	// the caller still cuts with the original.
	Twk::CPtr<IRegion> sample = cut->Clone();
	if( onWhite || onBlack ) {
		TWK_ASSERT( blackWhiteImage != nullptr );
		Twk::CPtr<IRegion> ink;
		CreateRegionFromBWImage( ink, blackWhiteImage );
		if( onWhite ) {
			// The ink region is taken away to sample on white and intersected with to sample on
			// black.
			sample->Subtract( ink.Ptr() );
		} else {
			sample->Intersect( ink.Ptr() );
		}
	}
	return sample->IsEmpty() ? given : GetRegionColor( image, true, sample.Ptr() );
}

// Moves every item's region of a list by (dx, dy).
template<class TList>
void OffsetItems( TList* list, int dx, int dy )
{
	for( int i = 0; i < list->GetCount(); i++ ) {
		list->GetAt( i )->GetRegion()->Offset( dx, dy );
	}
}

// The items of the replace-paint list whose colour has the black-white value
// kept go to the paint list; the list is emptied.
void MoveToPaint( IReplacePaintRegions* list, uint32_t kept, IPaintRegions* paint )
{
	// Items of the other colour are dropped, not kept for later, since the list is emptied
	// whatever matched.
	for( int i = 0; i < list->GetCount(); i++ ) {
		const IReplacePaintRegion* item = list->GetAt( i );
		if( item->GetColor().BlackWhite == kept ) {
			paint->Add( item->GetRegion(), item->GetColor() );
		}
	}
	list->DeleteAll();
}

Twk::CPtr<IImage> RemoveIsolatedPoints( IImage* image, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IIsolatedPointsRemovalParams> params = CreateObject<IIsolatedPointsRemovalParams>( u"Image.IsolatedPointsRemovalParams" );
	params->SetRegion( CreateRectRegion( ImageRect( image ) ).Ptr() );
	return ApplyAlgorithm( image, CreateAlgorithm( u"Image.IsolatedPointsFilter", params.Ptr() ).Ptr(), chain );
}

// The caller runs this with mode 0 for the first replace-paint list and mode 1 for the second,
// both against the same reference image.
Twk::CPtr<IImage> ReplacePixels( IImage* image, int mode, IImage* reference, IReplacePaintRegions* list, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IBWPixelReplacementParams> params = CreateObject<IBWPixelReplacementParams>( u"Image.BWPixelReplacementParams" );
	params->SetMode( mode );
	params->SetReferenceImage( reference );
	params->SetReplacePaintRegions( list );
	return ApplyAlgorithm( image, CreateAlgorithm( u"Image.BWPixelReplacementTransformer", params.Ptr() ).Ptr(), chain );
}

} // namespace

void ApplyImageModification( IImage* image, IImage* blackWhiteImage, const IImageModification* modification, int flags,
	Twk::CPtr<IImage>& result, Twk::CPtr<ICompoundCoordinatesConverter>& chain )
{
	const Twk::CPtr<ICompoundCoordinatesConverter> steps = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	TWK_ASSERT( image != nullptr );
	Twk::CPtr<IImage> current = image;
	if( ( flags & AIMF_InvertImage ) != 0 ) {
		current = InvertWhole( current.Ptr(), steps.Ptr() );
	}
	if( ( flags & AIMF_ToGray ) != 0 && current->GetColorType() == ICT_Color ) {
		current = ConvertColorityToGray( current.Ptr(), steps.Ptr() );
	}
	// Without a modification only the inversion and graying above apply, and their converter is
	// still returned.
	if( modification == nullptr ) {
		result = current;
		chain = steps;
		return;
	}
	const Twk::CRect whole = ImageRect( current.Ptr() );
	const CImageModificationRegions regions = PrepareImageModificationRegions( modification, whole );
	IRegion* cut = regions.Cut.Ptr();
	// Read after the gray conversion and before the crop; this one value steers all the later
	// black-white branches.
	const bool blackWhite = current->GetColorType() == ICT_BlackWhite;
	CBlankImageColor fill = modification->GetFillColor();
	// The left band asks for a sampled colour whatever the shape of the cut, while the shapes flag
	// does so only for a cut that is not a rectangle.
	const bool sample = ( flags & AIMF_FillLeftBand ) != 0 || ( ( flags & AIMF_SampleFillForShapes ) != 0 && !cut->IsRectangle() );
	if( sample && !blackWhite ) {
		fill = SampledFillColor( current.Ptr(), blackWhiteImage, cut, flags, fill );
	}
	if( ( flags & AIMF_FillLeftBand ) != 0 ) {
		// The band spans from the page's left edge to the cut, over the cut's height: bounds with
		// left 40, top 10 and bottom 200 give (0, 10, 40, 200). The colour has to be sampled
		// before Unite, or the band's own pixels would be sampled too. A cut already starting at 0
		// gives an empty band.
		const Twk::CRect bounds = cut->GetBoundingRect();
		const Twk::CRect band( 0, bounds.top, bounds.left, bounds.bottom );
		if( !band.IsEmpty() ) {
			cut->Unite( band );
			regions.Paint->Add( CreateRectRegion( band ).Ptr(), fill );
		}
	}
	const bool replaces = regions.ReplacePaint->GetCount() > 0 || regions.SecondReplacePaint->GetCount() > 0;
	Twk::CPtr<IImage> reference( blackWhiteImage );
	// A rectangular cut equal to the whole page needs no crop, and the offsets below then come out
	// as 0.
	if( !cut->IsRectangle() || cut->GetBoundingRect() != whole ) {
		current = Cut( current.Ptr(), cut, fill, steps.Ptr() );
		// The reference of the replacement follows the page into the cut's coordinates.
		if( reference != nullptr && replaces && !blackWhite ) {
			// No converter is passed, so the crop of the reference is not recorded a second time
			// among the page's steps.
			reference = Cut( reference.Ptr(), cut, WhiteBlankImageColor, nullptr );
		}
	}
	// The cut keeps the part of the region inside the image; its corner goes to (0, 0).
	const Twk::CRect kept = Twk::CRect::Intersection( cut->GetBoundingRect(), whole );
	// A cut starting at (100, 50) gives offsets -100 and -50, so a paint region at x = 130 moves
	// to 30. A cut starting at x = -20 is clipped to 0 first and shifts nothing sideways.
	const int dx = -kept.left;
	const int dy = -kept.top;
	OffsetItems( regions.Paint.Ptr(), dx, dy );
	regions.Inversion->Offset( dx, dy );
	OffsetItems( regions.ReplacePaint.Ptr(), dx, dy );
	OffsetItems( regions.SecondReplacePaint.Ptr(), dx, dy );
	OffsetItems( regions.Garbage.Ptr(), dx, dy );
	if( blackWhite ) {
		MergeUnsizedGarbageRegions( current.Ptr(), regions.Garbage.Ptr() );
		// Runs before painting, so the filter sees the page's own pixels and not the painted
		// regions.
		if( ( flags & AIMF_RemoveIsolatedPoints ) != 0 ) {
			current = RemoveIsolatedPoints( current.Ptr(), steps.Ptr() );
		}
		// Painting white where the page is black, or black where it is white,
		// is painting the region; the other colour changes nothing.
		MoveToPaint( regions.ReplacePaint.Ptr(), WhiteBlankImageColor.BlackWhite, regions.Paint.Ptr() );
		MoveToPaint( regions.SecondReplacePaint.Ptr(), BlackBlankImageColor.BlackWhite, regions.Paint.Ptr() );
	}
	// Painting precedes the inversion, so painted pixels inside the inversion region are inverted
	// as well.
	current = PaintImage( current.Ptr(), regions.Paint.Ptr(), steps.Ptr() );
	if( !regions.Inversion->IsEmpty() ) {
		current = InvertImage( current.Ptr(), regions.Inversion.Ptr(), steps.Ptr() );
	}
	// For a black-white image both lists were emptied above, so these two calls have no items to
	// replace.
	current = ReplacePixels( current.Ptr(), 0, reference.Ptr(), regions.ReplacePaint.Ptr(), steps.Ptr() );
	current = ReplacePixels( current.Ptr(), 1, reference.Ptr(), regions.SecondReplacePaint.Ptr(), steps.Ptr() );
	if( blackWhite ) {
		for( int i = 0; i < regions.Garbage->GetCount(); i++ ) {
			const IRegionWithGarbage* item = regions.Garbage->GetAt( i );
			const bool white = ( item->GetFlags() & GarbageFlagWhiteSpecks ) != 0;
			if( white ) {
				// White specks are removed by the same routine as black ones: the page is
				// inverted, cleaned and inverted back before the next item.
				current = InvertWhole( current.Ptr(), steps.Ptr() );
			}
			current = RemoveGarbage( current.Ptr(), item->GetRegion(), item->GetGarbageSize(), steps.Ptr() );
			if( white ) {
				current = InvertWhole( current.Ptr(), steps.Ptr() );
			}
		}
	}
	const Twk::rational scale = modification->GetScale();
	// Comparing the two parts detects a scale of one without division. Below, the numerator is
	// cast first so that 1/2 gives 0.5 and not 0. Scaling comes last because the regions are in
	// unscaled coordinates.
	if( scale.Numerator() != scale.Denominator() ) {
		current = StretchImageByFactor( current.Ptr(), static_cast<double>( scale.Numerator() ) / scale.Denominator(),
			modification->GetStretchMethod(), steps.Ptr() );
	}
	result = current;
	chain = steps;
}

} // namespace Image
