// Paint, replace-paint and garbage region lists: creation by name with the
// defaults, copies on add, the garbage merge rule, list copies, index and
// argument checks, and the archive records with their damaged forms.
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/module/Module.h"
#include "tests/regions/ForeignRegion.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Image;
using Twk::CPtr;
using Twk::CRect;

// Builds paint, replace-paint and garbage lists through the object factory and checks what they
// store, merge, refuse and write. Rect makes the library regions the lists are filled with, while
// the foreign region serves as input they must refuse. Store and Load carry an object to bytes and
// back, so the archive tests can compare a round trip or change single bytes in between. The lists
// keep their own copies of added regions but hand out the stored objects, and many checks rest on
// that difference.
CPtr<IRegion> Rect( int left, int top, int right, int bottom )
{
	CPtr<IRegion> region = Image::CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( CRect( left, top, right, bottom ) );
	return region;
}

std::vector<uint8_t> Store( Twk::IObject* object )
{
	Twk::CMemoryFile file;
	{
		// The archive's scope ends before the bytes are taken from the file, so whatever it writes
		// on closing is included.
		Twk::CArchive archive( file, Twk::CArchive::store );
		object->Serialize( archive );
	}
	return file.DetachBytes();
}

// Reads into an existing object, so tests can see what happens to content it already had. Errors
// from Serialize pass through to the caller.
void Load( Twk::IObject* object, const std::vector<uint8_t>& bytes )
{
	Twk::CMemoryFile file( bytes );
	Twk::CArchive archive( file, Twk::CArchive::load );
	object->Serialize( archive );
}

// The lowest byte of the packed word is the red part.
const CBlankImageColor Red = BlankImageColorFromColorRef( 0x0000FF );

TEST( PaintRegionsTest, CreatedByNameWithTheDefaults )
{
	const CPtr<IPaintRegion> paint = Image::CreateObject<IPaintRegion>( u"Image.PaintRegion" );
	EXPECT_TRUE( paint->GetRegion()->IsEmpty() );
	EXPECT_EQ( paint->GetColor(), BlackBlankImageColor );
	// The gray value grows with darkness: black is 255 and white is 0.
	EXPECT_EQ( paint->GetColor().Gray, 255 );
	const CPtr<IReplacePaintRegion> replace = Image::CreateObject<IReplacePaintRegion>( u"Image.ReplacePaintRegion" );
	EXPECT_TRUE( replace->GetRegion()->IsEmpty() );
	EXPECT_EQ( replace->GetColor(), BlackBlankImageColor );
	EXPECT_EQ( replace->GetValue(), 0 );
	const CPtr<IRegionWithGarbage> garbage = Image::CreateObject<IRegionWithGarbage>( u"Image.RegionWithGarbage" );
	EXPECT_TRUE( garbage->GetRegion()->IsEmpty() );
	// -1 marks an item without a size. It is also the one value below 1 that Add takes.
	EXPECT_EQ( garbage->GetGarbageSize(), -1 );
	EXPECT_EQ( garbage->GetFlags(), 0u );
	EXPECT_EQ( Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" )->GetCount(), 0 );
	EXPECT_EQ( Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" )->GetCount(), 0 );
	EXPECT_EQ( Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" )->GetCount(), 0 );
}

TEST( PaintRegionsTest, AddedRegionsAreCopiesAndStoredOnesAreShared )
{
	const CPtr<IPaintRegions> list = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	const CPtr<IRegion> region = Rect( 0, 0, 4, 4 );
	list->Add( region.Ptr(), Red );
	// The same region and colour again: paint lists do not merge, so this makes a second item.
	list->Add( region.Ptr(), Red );
	ASSERT_EQ( list->GetCount(), 2 );
	EXPECT_NE( list->GetAt( 0 )->GetRegion(), region.Ptr() );
	EXPECT_NE( list->GetAt( 0 )->GetRegion(), list->GetAt( 1 )->GetRegion() );
	// Changes the caller's region after it was added. The stored copy keeps its area of 4 * 4 =
	// 16.
	region->Unite( CRect( 10, 10, 12, 12 ) );
	EXPECT_EQ( list->GetAt( 0 )->GetRegion()->GetArea(), 16 );
	// GetAt gives access to the stored region itself, so the shift is seen on the next GetAt:
	// columns 0-4 become 5-9.
	list->GetAt( 1 )->GetRegion()->Offset( 5, 0 );
	EXPECT_EQ( list->GetAt( 1 )->GetRegion()->GetBoundingRect(), CRect( 5, 0, 9, 4 ) );
	EXPECT_EQ( list->GetAt( 1 )->GetColor(), Red );

	// Adding an item stores a copy of it too.
	const CPtr<IPaintRegion> item = Image::CreateObject<IPaintRegion>( u"Image.PaintRegion" );
	item->GetRegion()->AssignRect( CRect( 1, 1, 2, 2 ) );
	list->Add( item.Ptr() );
	EXPECT_NE( list->GetAt( 2 )->GetRegion(), item->GetRegion() );
	EXPECT_EQ( list->GetAt( 2 )->GetColor(), BlackBlankImageColor );

	const CPtr<IReplacePaintRegions> replace = Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	replace->Add( region.Ptr(), Red, -7 );
	// Adds the list's own item to the same list, so the source is an object the list already holds
	// while it grows.
	replace->Add( replace->GetAt( 0 ) );
	ASSERT_EQ( replace->GetCount(), 2 );
	EXPECT_EQ( replace->GetAt( 1 )->GetValue(), -7 );
	EXPECT_TRUE( replace->GetAt( 1 )->GetRegion()->IsEqual( region.Ptr() ) );
}

TEST( PaintRegionsTest, GarbageItemsMergeBySizeAndFlagsApartFromBitOne )
{
	const struct {
		const char* Name;
		int32_t FirstSize;
		uint32_t FirstFlags;
		int32_t SecondSize;
		uint32_t SecondFlags;
		int Count;
		// The flags expected on the first item. Merging joins the flags with a bitwise or, and
		// without a merge the first item keeps its own.
		uint32_t MergedFlags;
	} cases[] = {
		{ "same size and flags", 5, 0, 5, 0, 1, 0 },
		{ "bit 1 added", 5, 0, 5, 2, 1, 2 },
		{ "bit 1 kept", 5, 2, 5, 0, 1, 2 },
		{ "bit 0 differs", 5, 1, 5, 0, 2, 1 },
		{ "bit 0 with bit 1", 5, 1, 5, 3, 1, 3 },
		{ "sizes differ", 5, 0, 6, 0, 2, 0 },
		{ "unsized", -1, 0, -1, 2, 1, 2 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPtr<IRegionsWithGarbage> list = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
		list->Add( Rect( 0, 0, 2, 2 ).Ptr(), c.FirstSize, c.FirstFlags );
		// Items merge when their sizes are equal and their flags differ in no bit other than value
		// 2. Flags 1 and 3 differ by 2, so they merge to 3; flags 1 and 0 differ by 1, so they
		// stay apart.
		list->Add( Rect( 5, 0, 7, 2 ).Ptr(), c.SecondSize, c.SecondFlags );
		ASSERT_EQ( list->GetCount(), c.Count );
		EXPECT_EQ( list->GetAt( 0 )->GetFlags(), c.MergedFlags );
		// The two squares are disjoint with area 4 each, so the union has 8. Without a merge the
		// first item still has 4.
		EXPECT_EQ( list->GetAt( 0 )->GetRegion()->GetArea(), c.Count == 1 ? 8 : 4 );
	}
	// The same region twice: one item, the union of both.
	const CPtr<IRegionsWithGarbage> list = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	const CPtr<IRegion> region = Rect( 0, 0, 3, 3 );
	list->Add( region.Ptr(), 4, 1 );
	list->Add( region.Ptr(), 4, 1 );
	EXPECT_EQ( list->GetCount(), 1 );
	EXPECT_TRUE( list->GetAt( 0 )->GetRegion()->IsEqual( region.Ptr() ) );
	// Items merge too; their setters take any value.
	const CPtr<IRegionWithGarbage> item = Image::CreateObject<IRegionWithGarbage>( u"Image.RegionWithGarbage" );
	item->SetGarbageSize( 4 );
	item->SetFlags( 3 );
	// One pixel outside the stored 3 x 3 square. Flags 3 match the stored 1 apart from bit 1, so
	// the merge gives flags 3 and area 9 + 1 = 10.
	item->GetRegion()->AssignRect( CRect( 10, 0, 11, 1 ) );
	list->Add( item.Ptr() );
	EXPECT_EQ( list->GetCount(), 1 );
	EXPECT_EQ( list->GetAt( 0 )->GetFlags(), 3u );
	EXPECT_EQ( list->GetAt( 0 )->GetRegion()->GetArea(), 10 );
	// The setter accepts 0, a size that Add refuses.
	list->GetAt( 0 )->SetGarbageSize( 0 );
	EXPECT_EQ( list->GetAt( 0 )->GetGarbageSize(), 0 );
}

TEST( PaintRegionsTest, RefusedArgumentsLeaveTheListUnchanged )
{
	const CPtr<IRegionsWithGarbage> garbage = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	const CPtr<IPaintRegions> paint = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	const CPtr<IReplacePaintRegions> replace = Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	// Size 3 and flags 0 are chosen so that the foreign region added below with size 3 and flags 2
	// meets the merge rule.
	garbage->Add( Rect( 0, 0, 2, 2 ).Ptr(), 3, 0 );
	paint->Add( Rect( 0, 0, 2, 2 ).Ptr(), Red );
	const CPtr<IRegion> foreign( new RegionTest::CForeignRegion );
	EXPECT_INTERNAL_ERROR( garbage->Add( Rect( 0, 0, 1, 1 ).Ptr(), 0, 0 ) );
	EXPECT_INTERNAL_ERROR( garbage->Add( Rect( 0, 0, 1, 1 ).Ptr(), -2, 0 ) );
	EXPECT_INTERNAL_ERROR( garbage->Add( nullptr, 3, 0 ) );
	// The cast picks the overload that takes an item instead of a region.
	EXPECT_INTERNAL_ERROR( garbage->Add( static_cast<const IRegionWithGarbage*>( nullptr ) ) );
	// A foreign region that would merge into the stored item.
	EXPECT_INTERNAL_ERROR( garbage->Add( foreign.Ptr(), 3, 2 ) );
	EXPECT_EQ( garbage->GetCount(), 1 );
	// Flags still 0 show that the foreign region was refused before its flags were joined into the
	// stored item. Changing the flags first would leave the item half merged.
	EXPECT_EQ( garbage->GetAt( 0 )->GetFlags(), 0u );
	EXPECT_INTERNAL_ERROR( paint->Add( foreign.Ptr(), Red ) );
	EXPECT_INTERNAL_ERROR( paint->Add( nullptr, Red ) );
	EXPECT_INTERNAL_ERROR( paint->Add( static_cast<const IPaintRegion*>( nullptr ) ) );
	EXPECT_INTERNAL_ERROR( replace->Add( foreign.Ptr(), Red, 1 ) );
	EXPECT_EQ( paint->GetCount(), 1 );
	EXPECT_EQ( replace->GetCount(), 0 );
	// An unsized item is valid and does not match the stored size 3, so the count goes to 2.
	garbage->Add( Rect( 0, 0, 1, 1 ).Ptr(), -1, 0 );
	EXPECT_EQ( garbage->GetCount(), 2 );
	// Indices outside the list.
	for( const int index : { -1, 2 } ) {
		EXPECT_INTERNAL_ERROR( garbage->GetAt( index ) );
		EXPECT_INTERNAL_ERROR( garbage->DeleteAt( index ) );
	}
	// The paint list has one item, so the index equal to its count is refused. The replace list is
	// empty, where even 0 is out of range.
	EXPECT_INTERNAL_ERROR( paint->GetAt( 1 ) );
	EXPECT_INTERNAL_ERROR( replace->DeleteAt( 0 ) );
	EXPECT_EQ( garbage->GetCount(), 2 );
}

TEST( PaintRegionsTest, DeletingMovesLaterItemsDown )
{
	const CPtr<IPaintRegions> list = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	for( int i = 0; i < 4; i++ ) {
		// Item i has both its left side and its colour equal to i, so either one tells which item
		// is at an index. After deleting 1 the list holds 0, 2 and 3.
		list->Add( Rect( i, 0, i + 1, 1 ).Ptr(), BlankImageColorFromColorRef( static_cast<uint32_t>( i ) ) );
	}
	list->DeleteAt( 1 );
	ASSERT_EQ( list->GetCount(), 3 );
	EXPECT_EQ( list->GetAt( 1 )->GetColor().ColorRef, 2u );
	EXPECT_EQ( list->GetAt( 2 )->GetRegion()->GetBoundingRect().left, 3 );
	list->DeleteAll();
	EXPECT_EQ( list->GetCount(), 0 );
}

TEST( PaintRegionsTest, ListCopiesHoldTheirOwnRegions )
{
	const CPtr<IRegionsWithGarbage> garbage = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	garbage->Add( Rect( 0, 0, 2, 2 ).Ptr(), 3, 0 );
	garbage->Add( Rect( 5, 5, 6, 6 ).Ptr(), 4, 0 );
	// Made equal afterwards: a copy keeps them apart.
	garbage->GetAt( 1 )->SetGarbageSize( 3 );
	const CPtr<CRegionsWithGarbage> copy( new CRegionsWithGarbage( garbage.Ptr() ) );
	ASSERT_EQ( copy->GetCount(), 2 );
	EXPECT_EQ( copy->GetAt( 1 )->GetRegion()->GetBoundingRect(), CRect( 5, 5, 6, 6 ) );
	// Moves the region in the copy. The original must stay where it is, since the two lists share
	// no region.
	copy->GetAt( 0 )->GetRegion()->Offset( 1, 1 );
	EXPECT_EQ( garbage->GetAt( 0 )->GetRegion()->GetBoundingRect(), CRect( 0, 0, 2, 2 ) );

	const CPtr<IPaintRegions> paint = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	paint->Add( Rect( 0, 0, 2, 2 ).Ptr(), Red );
	paint->Add( Rect( 3, 0, 4, 2 ).Ptr(), BlackBlankImageColor );
	const CPtr<CPaintRegions> paintCopy( new CPaintRegions( paint.Ptr() ) );
	ASSERT_EQ( paintCopy->GetCount(), 2 );
	EXPECT_EQ( paintCopy->GetAt( 0 )->GetColor(), Red );
	EXPECT_NE( paintCopy->GetAt( 1 )->GetRegion(), paint->GetAt( 1 )->GetRegion() );
	const CPtr<IReplacePaintRegions> replace = Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	replace->Add( Rect( 0, 0, 1, 1 ).Ptr(), Red, 9 );
	// The temporary pointer keeps the list alive until the whole check has been evaluated.
	EXPECT_EQ( CPtr<CReplacePaintRegions>( new CReplacePaintRegions( replace.Ptr() ) )->GetAt( 0 )->GetValue(), 9 );

	// A null source is refused by the constructor itself and does not give an empty list.
	EXPECT_INTERNAL_ERROR( CPaintRegions( static_cast<const IPaintRegions*>( nullptr ) ) );
	EXPECT_INTERNAL_ERROR( CRegionsWithGarbage( static_cast<const IRegionsWithGarbage*>( nullptr ) ) );
}

TEST( PaintRegionsTest, ArchivesRoundTripAndRebuildColours )
{
	// An empty list: version 0, count 0.
	const CPtr<IPaintRegions> paint = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	// One byte of version followed by a four-byte count. The first item's record therefore starts
	// at byte 5, which the test of damaged archives relies on.
	EXPECT_EQ( Store( paint.Ptr() ), ( std::vector<uint8_t>{ 0, 0, 0, 0, 0 } ) );

	// A colour whose gray byte disagrees with its packed word.
	CBlankImageColor odd = Red;
	// These two values are expected to be lost: loading works them out again from the packed
	// colour, so the loaded colour equals plain Red.
	odd.Gray = 3;
	odd.BlackWhite = 1;
	paint->Add( Rect( 0, 0, 3, 2 ).Ptr(), odd );
	// Negative coordinates have to survive the round trip too.
	paint->Add( Rect( -5, 7, -1, 9 ).Ptr(), BlackBlankImageColor );
	const std::vector<uint8_t> bytes = Store( paint.Ptr() );
	const CPtr<IPaintRegions> loaded = Image::CreateObject<IPaintRegions>( u"Image.PaintRegions" );
	// An item that loading must replace. If it were kept, the count below would be 3.
	loaded->Add( Rect( 9, 9, 10, 10 ).Ptr(), Red );
	Load( loaded.Ptr(), bytes );
	ASSERT_EQ( loaded->GetCount(), 2 );
	EXPECT_EQ( loaded->GetAt( 0 )->GetColor(), Red );
	// Full red has a brightness of about 0.299 * 255 = 76, and the gray value runs the other way,
	// so 255 - 76 = 179.
	EXPECT_EQ( loaded->GetAt( 0 )->GetColor().Gray, 179 );
	EXPECT_EQ( loaded->GetAt( 0 )->GetColor().BlackWhite, 0u );
	EXPECT_TRUE( loaded->GetAt( 1 )->GetRegion()->IsEqual( paint->GetAt( 1 )->GetRegion() ) );
	EXPECT_EQ( loaded->GetAt( 1 )->GetColor(), BlackBlankImageColor );
	EXPECT_EQ( BlankImageColorFromColorRef( 0xFFFFFF ).Gray, 0 );
	EXPECT_EQ( BlankImageColorFromColorRef( 0xFFFFFF ).BlackWhite, 1u );

	const CPtr<IReplacePaintRegions> replace = Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	// A negative value checks that the sign is kept in the record.
	replace->Add( Rect( 1, 1, 4, 4 ).Ptr(), Red, -3 );
	const CPtr<IReplacePaintRegions> replaceLoaded = Image::CreateObject<IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
	Load( replaceLoaded.Ptr(), Store( replace.Ptr() ) );
	ASSERT_EQ( replaceLoaded->GetCount(), 1 );
	EXPECT_EQ( replaceLoaded->GetAt( 0 )->GetValue(), -3 );
	EXPECT_EQ( replaceLoaded->GetAt( 0 )->GetColor(), Red );

	// Garbage items load as stored, without merging.
	const CPtr<IRegionsWithGarbage> garbage = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	garbage->Add( Rect( 0, 0, 2, 2 ).Ptr(), 3, 1 );
	// Added with another size so that Add keeps the two apart; the setters below then make size
	// and flags equal. Loading through the merge rule would return one item instead of two.
	garbage->Add( Rect( 4, 0, 6, 2 ).Ptr(), 7, 2 );
	garbage->GetAt( 1 )->SetGarbageSize( 3 );
	garbage->GetAt( 1 )->SetFlags( 1 );
	const CPtr<IRegionsWithGarbage> garbageLoaded = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	Load( garbageLoaded.Ptr(), Store( garbage.Ptr() ) );
	ASSERT_EQ( garbageLoaded->GetCount(), 2 );
	EXPECT_EQ( garbageLoaded->GetAt( 1 )->GetGarbageSize(), 3 );
	EXPECT_EQ( garbageLoaded->GetAt( 1 )->GetFlags(), 1u );
	EXPECT_EQ( garbageLoaded->GetAt( 1 )->GetRegion()->GetBoundingRect(), CRect( 4, 0, 6, 2 ) );

	// A count of 0 or less loads an empty list.
	Load( garbageLoaded.Ptr(), { 0, 0xFF, 0xFF, 0xFF, 0xFF } );
	EXPECT_EQ( garbageLoaded->GetCount(), 0 );
}

TEST( PaintRegionsTest, DamagedArchivesRaiseTheArchiveErrors )
{
	const CPtr<IRegionsWithGarbage> garbage = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
	garbage->Add( Rect( 0, 0, 2, 2 ).Ptr(), 3, 0 );
	garbage->Add( Rect( 4, 0, 6, 2 ).Ptr(), 4, 0 );
	const std::vector<uint8_t> bytes = Store( garbage.Ptr() );

	std::vector<uint8_t> newerList = bytes;
	// Byte 0 is the version of the list.
	newerList[0] = 1;
	std::vector<uint8_t> newerItem = bytes;
	// Byte 5 is the version of the first item, just behind the list's version and count.
	newerItem[5] = 1;
	// A count far above what the bytes can hold.
	std::vector<uint8_t> hugeCount = bytes;
	// Low byte first, the four bytes make 0x7FFFFFFF, the largest positive count.
	hugeCount[1] = 0xFF;
	hugeCount[2] = 0xFF;
	hugeCount[3] = 0xFF;
	hugeCount[4] = 0x7F;
	// Cutting three bytes damages the second item and leaves the first one whole.
	const std::vector<uint8_t> truncated( bytes.begin(), bytes.end() - 3 );
	const struct {
		const char* Name;
		std::vector<uint8_t> Bytes;
		Twk::CError Error;
		// A newer list is refused before the old content is dropped, so the target's own item
		// remains. A newer first item fails after the drop, which leaves none. The huge count also
		// leaves none although two good records follow, so it is refused before items are read.
		int CountAfter;
	} cases[] = {
		{ "a newer list", newerList, Twk::ERR_BAD_ARCHIVE_VERSION, 1 },
		{ "a newer item", newerItem, Twk::ERR_BAD_ARCHIVE_VERSION, 0 },
		{ "a huge count", hugeCount, Twk::ERR_BAD_ARCHIVE, 0 },
		{ "a cut record", truncated, Twk::ERR_BAD_ARCHIVE, 1 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPtr<IRegionsWithGarbage> target = Image::CreateObject<IRegionsWithGarbage>( u"Image.RegionsWithGarbage" );
		// This item tells whether the old content was dropped. The single item left after the cut
		// record is a loaded one, not this one.
		target->Add( Rect( 9, 9, 10, 10 ).Ptr(), 5, 0 );
		EXPECT_CHECK_ERROR( Load( target.Ptr(), c.Bytes ), c.Error );
		// The items read before the fault stay.
		EXPECT_EQ( target->GetCount(), c.CountAfter );
	}
}

} // namespace
