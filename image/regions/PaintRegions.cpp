// "Image.PaintRegion(s)", "Image.ReplacePaintRegion(s)" and
// "Image.RegionWithGarbage" / "Image.RegionsWithGarbage": items that own a
// copy of their region, the lists with their archive records, and the merge
// rule of the garbage list.
#include "image/regions/PaintRegions.h"

#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

// Keeps regions together with the settings of an edit, and saves, loads and copies them as lists.
// The Add methods end in an item constructor, where CopyRegion makes a new region object; the
// exception is a garbage merge, which unites the new region into one already stored. A list's
// Serialize handles the count and passes the archive on to each item, and an item passes it to its
// region before its own fields. The same item code runs for storing and loading, so the order of
// its calls is the record layout.
TWK_REGISTER_CLASS( Image::CPaintRegion, u"Image.PaintRegion" );
TWK_REGISTER_CLASS( Image::CPaintRegions, u"Image.PaintRegions" );
TWK_REGISTER_CLASS( Image::CReplacePaintRegion, u"Image.ReplacePaintRegion" );
TWK_REGISTER_CLASS( Image::CReplacePaintRegions, u"Image.ReplacePaintRegions" );
TWK_REGISTER_CLASS( Image::CRegionWithGarbage, u"Image.RegionWithGarbage" );
TWK_REGISTER_CLASS( Image::CRegionsWithGarbage, u"Image.RegionsWithGarbage" );

namespace Image {

namespace {

// A new region object with a copy of the region; internal error unless it is
// a region object of this library.
Twk::CPtr<IRegion> CopyRegion( const IRegion* region )
{
	// The item constructors that take a region come through here, so a null source stops before an
	// item exists.
	if( region == nullptr ) {
		TWK_INTERNAL_ERROR( "no region to add" );
	}
	return Twk::CPtr<IRegion>( new CRegionImpl( region ) );
}

// Turns a pointer into a reference once null is ruled out; serves the items given to Add as well
// as the source lists of the copying constructors.
template<class TItem>
const TItem& CheckedItem( const TItem* item )
{
	if( item == nullptr ) {
		TWK_INTERNAL_ERROR( "no item to add" );
	}
	return *item;
}

// The version goes ahead of the region's record. Loading fills the region object the item already
// has instead of making a new one.
void SerializeRegion( Twk::CArchive& archive, IRegion& region )
{
	archive.SerializeVersion( 0 );
	region.Serialize( archive );
}

} // namespace

///////////////////////////////////////////////////////////////////////////////
// Items

CPaintRegion::CPaintRegion() : region( new CRegionImpl ) {}

CPaintRegion::CPaintRegion( const IRegion* source, const CBlankImageColor& color ) : region( CopyRegion( source ) ), color( color ) {}

CPaintRegion::~CPaintRegion() = default;

void CPaintRegion::Serialize( Twk::CArchive& archive )
{
	SerializeRegion( archive, *region );
	SerializeColor( archive, color );
}

// The empty region is needed even for an item about to be loaded, because Serialize dereferences
// the pointer.
CReplacePaintRegion::CReplacePaintRegion() : region( new CRegionImpl ) {}

CReplacePaintRegion::CReplacePaintRegion( const IRegion* source, const CBlankImageColor& color, int32_t value ) :
	region( CopyRegion( source ) ), color( color ), value( value )
{
}

CReplacePaintRegion::~CReplacePaintRegion() = default;

void CReplacePaintRegion::Serialize( Twk::CArchive& archive )
{
	SerializeRegion( archive, *region );
	SerializeColor( archive, color );
	// A field added to or removed from this record changes its shortest length, so MinRecordSize
	// has to change with it.
	archive.Serialize( value );
}

CRegionWithGarbage::CRegionWithGarbage() : region( new CRegionImpl ) {}

CRegionWithGarbage::CRegionWithGarbage( const IRegion* source, int32_t garbageSize, uint32_t flags ) :
	region( CopyRegion( source ) ), garbageSize( garbageSize ), flags( flags )
{
}

CRegionWithGarbage::~CRegionWithGarbage() = default;

void CRegionWithGarbage::Serialize( Twk::CArchive& archive )
{
	SerializeRegion( archive, *region );
	archive.Serialize( garbageSize );
	archive.Serialize( flags );
}

///////////////////////////////////////////////////////////////////////////////
// Lists

template<class TInterface, class TItemInterface, class TItem>
void CRegionItemList<TInterface, TItemInterface, TItem>::CheckIndex( int index ) const
{
	// Checked while the index is still signed; GetAt casts it to size_t afterwards, where -1 would
	// turn into a huge position.
	if( index < 0 || index >= GetCount() ) {
		TWK_INTERNAL_ERROR( "a list index out of range" );
	}
}

template<class TInterface, class TItemInterface, class TItem>
TItemInterface* CRegionItemList<TInterface, TItemInterface, TItem>::GetAt( int index ) const
{
	CheckIndex( index );
	return items[static_cast<size_t>( index )].Ptr();
}

template<class TInterface, class TItemInterface, class TItem>
void CRegionItemList<TInterface, TItemInterface, TItem>::DeleteAt( int index )
{
	CheckIndex( index );
	// Items behind the deleted one move down by one index. The list drops its reference, so a
	// pointer from GetAt can be left dangling unless the caller holds a reference of its own.
	items.erase( items.begin() + index );
}

template<class TInterface, class TItemInterface, class TItem>
void CRegionItemList<TInterface, TItemInterface, TItem>::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( items.size() );
		for( const Twk::CPtr<TItem>& item : items ) {
			item->Serialize( archive );
		}
		return;
	}
	int32_t count = 0;
	archive >> count;
	// Cleared before the count is looked at, so a count of zero or below loads as an empty list.
	items.clear();
	if( count <= 0 ) {
		return;
	}
	// A count that the bytes left cannot hold is refused before anything is made.
	archive.CheckCount( static_cast<uint64_t>( count ), TItem::MinRecordSize );
	// Must stay behind CheckCount: the count comes from the archive and decides how much is
	// allocated here.
	items.reserve( static_cast<size_t>( count ) );
	for( int32_t i = 0; i < count; i++ ) {
		Twk::CPtr<TItem> item( new TItem );
		// The item joins the list only after its whole record is read; a failure in the third
		// record leaves two complete items. Nothing is merged here, so a garbage list keeps its
		// stored count.
		item->Serialize( archive );
		items.push_back( item );
	}
}

// The member templates are defined only in this source, so another list type needs a line here and
// an extern one in the header.
template class CRegionItemList<IPaintRegions, IPaintRegion, CPaintRegion>;
template class CRegionItemList<IReplacePaintRegions, IReplacePaintRegion, CReplacePaintRegion>;
template class CRegionItemList<IRegionsWithGarbage, IRegionWithGarbage, CRegionWithGarbage>;

CPaintRegions::CPaintRegions( const IPaintRegions* source )
{
	const IPaintRegions& list = CheckedItem( source );
	for( int i = 0; i < list.GetCount(); i++ ) {
		Add( list.GetAt( i ) );
	}
}

void CPaintRegions::Add( const IRegion* region, const CBlankImageColor& color )
{
	items.push_back( Twk::CPtr<CPaintRegion>( new CPaintRegion( region, color ) ) );
}

void CPaintRegions::Add( const IPaintRegion* item )
{
	const IPaintRegion& source = CheckedItem( item );
	Add( source.GetRegion(), source.GetColor() );
}

CReplacePaintRegions::CReplacePaintRegions( const IReplacePaintRegions* source )
{
	const IReplacePaintRegions& list = CheckedItem( source );
	for( int i = 0; i < list.GetCount(); i++ ) {
		Add( list.GetAt( i ) );
	}
}

void CReplacePaintRegions::Add( const IRegion* region, const CBlankImageColor& color, int32_t value )
{
	items.push_back( Twk::CPtr<CReplacePaintRegion>( new CReplacePaintRegion( region, color, value ) ) );
}

void CReplacePaintRegions::Add( const IReplacePaintRegion* item )
{
	const IReplacePaintRegion& source = CheckedItem( item );
	Add( source.GetRegion(), source.GetColor(), source.GetValue() );
}

CRegionsWithGarbage::CRegionsWithGarbage( const IRegionsWithGarbage* source )
{
	const IRegionsWithGarbage& list = CheckedItem( source );
	for( int i = 0; i < list.GetCount(); i++ ) {
		const IRegionWithGarbage* item = list.GetAt( i );
		// Pushed directly because Add could fold items together: two items of size 5 with flags 0
		// and 2 stay two here and keep their indices, while Add would make them one.
		items.push_back( Twk::CPtr<CRegionWithGarbage>( new CRegionWithGarbage( item->GetRegion(), item->GetGarbageSize(), item->GetFlags() ) ) );
	}
}

void CRegionsWithGarbage::Add( const IRegion* region, int32_t garbageSize, uint32_t flags )
{
	if( region == nullptr ) {
		TWK_INTERNAL_ERROR( "no region to add" );
	}
	// Accepts -1, 1, 2 and so on; 0 and -2 end in the internal error.
	if( garbageSize != -1 && garbageSize < 1 ) {
		TWK_INTERNAL_ERROR( "a garbage size neither -1 nor at least 1" );
	}
	AddMerged( region, garbageSize, flags );
}

void CRegionsWithGarbage::Add( const IRegionWithGarbage* item )
{
	const IRegionWithGarbage& source = CheckedItem( item );
	AddMerged( source.GetRegion(), source.GetGarbageSize(), source.GetFlags() );
}

void CRegionsWithGarbage::AddMerged( const IRegion* region, int32_t garbageSize, uint32_t flags )
{
	// Refused before the list changes.
	CRegionImpl::Of( region );
	for( const Twk::CPtr<CRegionWithGarbage>& stored : items ) {
		// The whole-image bit is masked out on both sides. With equal sizes, stored flags 1 and
		// new flags 3 both compare as 1 and merge; stored 2 and new 1 compare as 0 and 1 and stay
		// apart.
		if( stored->GetGarbageSize() == garbageSize && ( stored->GetFlags() & ~GarbageFlagWholeImage ) == ( flags & ~GarbageFlagWholeImage ) ) {
			stored->GetRegion()->Unite( region );
			// The other bits are equal after the test above, so only the whole-image bit can be
			// added: 1 and 3 give 3. Setting it after Unite leaves the flags as they were if Unite
			// fails.
			stored->SetFlags( stored->GetFlags() | ( flags & GarbageFlagWholeImage ) );
			return;
		}
	}
	items.push_back( Twk::CPtr<CRegionWithGarbage>( new CRegionWithGarbage( region, garbageSize, flags ) ) );
}

} // namespace Image
