/*
 * Makes a region from a rectangle and folds the unsized entries of a garbage list into one entry
 * per value of flag bit 0.
 */
#include "image/module/RegionConversions.h"

#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"

namespace Image {

namespace {

// Garbage entries without a speck size.
constexpr int32_t UnsizedGarbage = -1;
// Flag bit 0 of a garbage entry, which keeps unsized entries apart.
constexpr uint32_t GarbageFlagBit0 = 1;

} // namespace

Twk::CPtr<IRegion> CreateRectRegion( const Twk::CRect& rect )
{
	Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	return region;
}

void MergeUnsizedGarbageRegions( IImage* image, IRegionsWithGarbage* garbage )
{
	TWK_ASSERT( image != nullptr && garbage != nullptr );
	const Twk::CPtr<IRegion> clear = CreateObject<IRegion>( u"Image.Region" );
	const Twk::CPtr<IRegion> set = CreateObject<IRegion>( u"Image.Region" );
	// Walks backwards because DeleteAt moves only the entries behind the index, which have been
	// visited already.
	for( int index = garbage->GetCount() - 1; index >= 0; index-- ) {
		const IRegionWithGarbage* item = garbage->GetAt( index );
		if( item->GetGarbageSize() != UnsizedGarbage ) {
			continue;
		}
		( ( item->GetFlags() & GarbageFlagBit0 ) != 0 ? set : clear )->Unite( item->GetRegion() );
		garbage->DeleteAt( index );
	}
	// Added after the walk, since these entries are unsized too and would be merged again. Sizes
	// 5, -1 (bit clear), -1 (set), -1 (clear) become 5, -1 (clear), -1 (set).
	if( !clear->IsEmpty() ) {
		garbage->Add( clear.Ptr(), UnsizedGarbage, 0 );
	}
	if( !set->IsEmpty() ) {
		garbage->Add( set.Ptr(), UnsizedGarbage, GarbageFlagBit0 );
	}
}

} // namespace Image
