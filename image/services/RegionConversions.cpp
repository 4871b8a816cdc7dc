/*
 * Prepares the regions that an image modification works on. One function gathers cut, inversion,
 * paint and garbage regions into a single structure and limits them to the cut area, and another
 * folds garbage entries without a speck size into two combined entries, by the white-specks flag.
 * The cut must be settled first, since the other regions are intersected with it.
 */
#include "image/module/RegionConversions.h"

#include "image/document/ImageModification.h"
#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"

namespace Image {

namespace {

// Garbage entries without a speck size.
constexpr int32_t UnsizedGarbage = -1;

} // namespace

Twk::CPtr<IRegion> CreateRectRegion( const Twk::CRect& rect )
{
	Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	return region;
}

namespace {

// A new list made by name with copies of the source's items, added in order.
template<class TList>
Twk::CPtr<TList> CopiedList( const TList* source, const Twk::CUnicodeString& name )
{
	Twk::CPtr<TList> copy = Image::CreateObject<TList>( name );
	for( int i = 0; i < source->GetCount(); i++ ) {
		copy->Add( source->GetAt( i ) );
	}
	return copy;
}

} // namespace

CImageModificationRegions PrepareImageModificationRegions( const IImageModification* modification, const Twk::CRect& imageRect )
{
	TWK_ASSERT( modification != nullptr );
	CImageModificationRegions regions;
	regions.Cut = CreateObject<IRegion>( u"Image.Region" );
	regions.Cut->Assign( modification->GetCutRegion() );
	// An empty cut region stands for the whole image. Without this the intersections below would
	// empty every other region.
	if( regions.Cut->IsEmpty() ) {
		regions.Cut->AssignRect( imageRect );
	}
	const IRegion* cut = regions.Cut.Ptr();
	regions.Inversion = CreateObject<IRegion>( u"Image.Region" );
	regions.Inversion->Assign( modification->GetInversionRegion() );
	regions.Inversion->Intersect( cut );
	regions.Paint = CopiedList<IPaintRegions>( modification->GetPaintRegions(), u"Image.PaintRegions" );
	for( int i = regions.Paint->GetCount() - 1; i >= 0; i-- ) {
		regions.Paint->GetAt( i )->GetRegion()->Intersect( cut );
	}
	regions.ReplacePaint = CopiedList<IReplacePaintRegions>( modification->GetReplacePaintRegions(), u"Image.ReplacePaintRegions" );
	regions.SecondReplacePaint =
		CopiedList<IReplacePaintRegions>( modification->GetSecondReplacePaintRegions(), u"Image.ReplacePaintRegions" );
	for( const IReplacePaintRegions* list : { regions.ReplacePaint.Ptr(), regions.SecondReplacePaint.Ptr() } ) {
		for( int i = 0; i < list->GetCount(); i++ ) {
			list->GetAt( i )->GetRegion()->Intersect( cut );
		}
	}
	regions.Garbage = CopiedList<IRegionsWithGarbage>( modification->GetRegionsWithGarbage(), u"Image.RegionsWithGarbage" );
	for( int i = 0; i < regions.Garbage->GetCount(); i++ ) {
		IRegionWithGarbage* item = regions.Garbage->GetAt( i );
		// Whole-image garbage ignores both its own region and the cut: it takes the full image
		// rectangle even when the cut is smaller.
		if( ( item->GetFlags() & GarbageFlagWholeImage ) != 0 ) {
			item->GetRegion()->AssignRect( imageRect );
		} else {
			item->GetRegion()->Intersect( cut );
		}
	}
	return regions;
}

// Entries with a real size keep their places. The unsized ones collapse into no more than two,
// appended at the end with the unflagged one first.
void MergeUnsizedGarbageRegions( IImage* image, IRegionsWithGarbage* garbage )
{
	TWK_ASSERT( image != nullptr && garbage != nullptr );
	const Twk::CPtr<IRegion> clear = CreateObject<IRegion>( u"Image.Region" );
	const Twk::CPtr<IRegion> set = CreateObject<IRegion>( u"Image.Region" );
	// Walking backwards keeps the indices still to visit valid after DeleteAt. The merged entries
	// are added only after the loop, because they are unsized too and would match the same test.
	for( int index = garbage->GetCount() - 1; index >= 0; index-- ) {
		const IRegionWithGarbage* item = garbage->GetAt( index );
		if( item->GetGarbageSize() != UnsizedGarbage ) {
			continue;
		}
		( ( item->GetFlags() & GarbageFlagWhiteSpecks ) != 0 ? set : clear )->Unite( item->GetRegion() );
		garbage->DeleteAt( index );
	}
	// An empty union adds nothing, so a list without unsized garbage comes out unchanged.
	if( !clear->IsEmpty() ) {
		garbage->Add( clear.Ptr(), UnsizedGarbage, 0 );
	}
	if( !set->IsEmpty() ) {
		garbage->Add( set.Ptr(), UnsizedGarbage, GarbageFlagWhiteSpecks );
	}
}

} // namespace Image
