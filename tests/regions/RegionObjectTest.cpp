// Region objects ("Image.Region"): creation, copies, foreign arguments, the
// archive record with its damaged forms, and the multi-region operator
// behind IntersectAll and UniteAll.
#include "image/regions/MultiRegionOperator.h"
#include "image/regions/RegionImpl.h"
#include "image/module/Module.h"
#include "tests/regions/ForeignRegion.h"
#include "tests/regions/RegionModel.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "framework/Rational.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Image::CRegionImpl;
using Image::IRegion;
using Twk::CPtr;
using Twk::CRect;

// The region comes from the registered name rather than from a constructor, so the tests work on
// it through the interface alone. An empty list gives an empty region.
CPtr<IRegion> MakeRegion( const Twk::CArray<CRect>& rects )
{
	CPtr<IRegion> region = Image::CreateObject<IRegion>( u"Image.Region" );
	region->AssignRects( rects );
	return region;
}

std::vector<uint8_t> Store( IRegion* region )
{
	// Takes only what Serialize writes. The object record made by WriteObject is tested apart from
	// it.
	Twk::CMemoryFile file;
	{
		// The inner block ends the archive before the bytes are detached, so nothing the archive
		// may still hold is missing from the result.
		Twk::CArchive archive( file, Twk::CArchive::store );
		region->Serialize( archive );
	}
	return file.DetachBytes();
}

// Loads over whatever the region already holds, and lets an archive error pass to the caller. The
// file gets a name because a bad archive error is expected to carry it as its first parameter.
void Load( IRegion* region, const std::vector<uint8_t>& bytes )
{
	Twk::CMemoryFile file( bytes );
	file.SetFileName( u"regions.bin" );
	Twk::CArchive archive( file, Twk::CArchive::load );
	region->Serialize( archive );
}

// Lays the numbers out as 32-bit little-endian words, whatever the byte order of the machine:
// 0x01020304 becomes 04 03 02 01, and -1 becomes four FF bytes. The cast to unsigned comes before
// the shift, so a negative word is shifted as a plain bit pattern.
std::vector<uint8_t> Words( std::initializer_list<int32_t> words )
{
	std::vector<uint8_t> bytes;
	for( const int32_t word : words ) {
		for( int k = 0; k < 4; k++ ) {
			bytes.push_back( static_cast<uint8_t>( static_cast<uint32_t>( word ) >> ( 8 * k ) ) );
		}
	}
	return bytes;
}

TEST( RegionObjectTest, CreatedByNameEmptyAndClonedDeeply )
{
	const CPtr<IRegion> region = Image::CreateObject<IRegion>( u"Image.Region" );
	EXPECT_TRUE( region->IsEmpty() );
	region->AssignRect( CRect( 0, 0, 4, 4 ) );
	const CPtr<IRegion> clone = region->Clone();
	EXPECT_NE( clone.Ptr(), region.Ptr() );
	EXPECT_TRUE( clone->IsEqual( region.Ptr() ) );
	// Cutting 4 pixels out of the clone leaves it 12 of its 16. The source must still have 16,
	// which shows that the two share no data that an operation changes.
	clone->Subtract( CRect( 0, 0, 2, 2 ) );
	EXPECT_EQ( region->GetArea(), 16 );
	EXPECT_EQ( clone->GetArea(), 12 );
	const CPtr<IRegion> copy( new CRegionImpl( clone.Ptr() ) );
	EXPECT_TRUE( copy->IsEqual( clone.Ptr() ) );
	// Assigning a region to itself must not clear it before it is read.
	copy->Assign( copy.Ptr() );
	EXPECT_EQ( copy->GetArea(), 12 );
}

TEST( RegionObjectTest, OperationsThroughTheInterface )
{
	const CPtr<IRegion> a = MakeRegion( { CRect( 0, 0, 10, 10 ) } );
	const CPtr<IRegion> b = MakeRegion( { CRect( 5, 5, 15, 15 ) } );
	// The squares of 100 pixels share 25, so the difference has 100 + 100 - 2 * 25 = 150. Of b, 75
	// pixels remain in it, which is why the regions intersect although a does not contain b.
	a->Xor( b.Ptr() );
	EXPECT_EQ( a->GetArea(), 150 );
	EXPECT_EQ( a->GetIntersectionArea( b.Ptr() ), 75 );
	EXPECT_TRUE( a->Intersects( b.Ptr() ) );
	EXPECT_FALSE( a->Contains( b.Ptr() ) );
	a->Unite( b.Ptr() );
	EXPECT_TRUE( a->Contains( b.Ptr() ) );
	// After the union a holds both squares, so taking b away leaves the first square without its
	// shared corner. The intersection then cuts a full 5 by 5 square out of that shape.
	a->Subtract( b.Ptr() );
	a->Intersect( CRect( 0, 0, 5, 5 ) );
	EXPECT_TRUE( a->IsRectangle() );
	EXPECT_EQ( a->GetBoundingRect(), CRect( 0, 0, 5, 5 ) );
	// The bounds scale separately on the two axes: 5 * 2 = 10 across and 5 / 5 = 1 down.
	a->Scale( Twk::rational( 2 ), Twk::rational( 1, 5 ) );
	EXPECT_EQ( a->GetBoundingRect(), CRect( 0, 0, 10, 1 ) );
	// The row asked as a run-length line is cached until the region changes.
	const Image::CRleStroke* line = a->GetRLELine( 0 );
	EXPECT_EQ( line[0].End, 10 );
	// The line has just been cached with its end at 10. A cache kept through the move would still
	// give 10 instead of 13.
	a->Offset( 3, 0 );
	EXPECT_EQ( a->GetRLELine( 0 )[0].End, 13 );
	// The array starts with a rectangle in it, to show that GetRects replaces the content and does
	// not append to it.
	Twk::CArray<CRect> rects{ CRect( 9, 9, 9, 9 ) };
	a->GetRects( rects );
	EXPECT_EQ( rects, Twk::CArray<CRect>{ CRect( 3, 0, 13, 1 ) } );
}

TEST( RegionObjectTest, ForeignAndNullRegionArgumentsAreInternalErrors )
{
	const CPtr<IRegion> region = MakeRegion( { CRect( 0, 0, 2, 2 ) } );
	const CPtr<IRegion> foreign( new RegionTest::CForeignRegion );
	// The calls are wrapped in functions so that an error raised by one does not keep the others
	// from running.
	const std::vector<std::function<void()>> calls = {
		[&] { region->Assign( foreign.Ptr() ); },
		[&] { region->IsEqual( foreign.Ptr() ); },
		[&] { region->Intersect( foreign.Ptr() ); },
		[&] { region->Unite( foreign.Ptr() ); },
		[&] { region->Xor( foreign.Ptr() ); },
		[&] { region->Subtract( foreign.Ptr() ); },
		[&] { region->Intersects( foreign.Ptr() ); },
		[&] { region->Contains( foreign.Ptr() ); },
		[&] { region->GetIntersectionArea( foreign.Ptr() ); },
		[&] { CRegionImpl copy( foreign.Ptr() ); },
		[&] { region->UniteAll( { region, foreign } ); },
		[&] { region->Unite( static_cast<const IRegion*>( nullptr ) ); },
	};
	for( const auto& call : calls ) {
		EXPECT_INTERNAL_ERROR( call() );
	}
	// Every call above failed, so the region must still have its 2 by 2 pixels.
	EXPECT_EQ( region->GetArea(), 4 );
}

TEST( RegionObjectTest, ArchiveRecordIsTheRectangleList )
{
	const CPtr<IRegion> region = MakeRegion( { CRect( 2, 3, 7, 5 ) } );
	// The record is the rectangle count followed by left, top, right and bottom. An empty region
	// is the count 0 alone.
	EXPECT_EQ( Store( region.Ptr() ), Words( { 1, 2, 3, 7, 5 } ) );
	const CPtr<IRegion> empty = MakeRegion( {} );
	EXPECT_EQ( Store( empty.Ptr() ), Words( { 0 } ) );

	// The first two rectangles share row 1 and the third lies below a gap, so the record has to
	// carry rows with one run, a row with two runs and empty rows.
	const CPtr<IRegion> shape = MakeRegion( { CRect( -4, 0, 3, 2 ), CRect( 5, 1, 9, 6 ), CRect( 0, 9, 1, 10 ) } );
	// The target is not empty at first, so the comparison also shows that loading replaces the old
	// pixels.
	const CPtr<IRegion> loaded = MakeRegion( { CRect( 0, 0, 1, 1 ) } );
	Load( loaded.Ptr(), Store( shape.Ptr() ) );
	EXPECT_TRUE( loaded->IsEqual( shape.Ptr() ) );
	EXPECT_TRUE( RegionTest::IsWellFormed( CRegionImpl::Of( loaded.Ptr() ).Region() ) );

	// Through the object record and the registered name.
	Twk::CMemoryFile file;
	{
		Twk::CArchive archive( file, Twk::CArchive::store );
		archive.WriteObject( shape.Ptr() );
	}
	Twk::CMemoryFile input( file.DetachBytes() );
	Twk::CArchive archive( input, Twk::CArchive::load );
	const CPtr<IRegion> read = archive.ReadObjectAs<IRegion>();
	// Stops the test here on null, since the next line dereferences the pointer.
	ASSERT_NE( read, nullptr );
	EXPECT_TRUE( read->IsEqual( shape.Ptr() ) );
}

TEST( RegionObjectTest, DamagedRecordsRaiseBadArchiveAndKeepTheRegion )
{
	// In order: a negative count, right before left, bottom above top, two rectangles announced
	// but one present, a huge count with one rectangle, a rectangle without its last coordinate,
	// and a count cut off after two bytes.
	const std::vector<uint8_t> damaged[] = {
		Words( { -1 } ),
		Words( { 1, 5, 0, 3, 2 } ),
		Words( { 1, 0, 4, 3, 2 } ),
		Words( { 2, 0, 0, 3, 2 } ),
		Words( { 0x7FFFFFFF, 0, 0, 1, 1 } ),
		Words( { 1, 0, 0, 3 } ),
		{ 1, 0 },
	};
	for( const auto& bytes : damaged ) {
		const CPtr<IRegion> region = MakeRegion( { CRect( 0, 0, 2, 2 ) } );
		EXPECT_CHECK_ERROR( Load( region.Ptr(), bytes ), Twk::ERR_BAD_ARCHIVE );
		// A failed load must leave the old region whole, so nothing may be changed before the
		// complete record has been read and checked.
		EXPECT_EQ( region->GetArea(), 4 );
	}
	// A rectangle of zero width is well formed and adds nothing.
	const CPtr<IRegion> region = MakeRegion( { CRect( 0, 0, 2, 2 ) } );
	// Of the two rectangles the first spans [5, 5) and has no pixels. Only the single pixel of the
	// second remains, and the former 2 by 2 square is gone.
	Load( region.Ptr(), Words( { 2, 5, 0, 5, 2, 0, 0, 1, 1 } ) );
	EXPECT_TRUE( region->IsEqual( MakeRegion( { CRect( 0, 0, 1, 1 ) } ).Ptr() ) );
}

TEST( RegionObjectTest, BadArchiveNamesTheArchive )
{
	const CPtr<IRegion> region = MakeRegion( {} );
	try {
		Load( region.Ptr(), Words( { -1 } ) );
		// Reached only if the load raises nothing; without it the test would pass in silence.
		FAIL() << "no error";
	} catch( const Twk::CCheckError& error ) {
		EXPECT_TRUE( error.Is( Twk::ERR_BAD_ARCHIVE ) );
		EXPECT_EQ( error.Param( 0 ), Twk::CUnicodeString( u"regions.bin" ) );
	}
}

///////////////////////////////////////////////////////////////////////////////
// Multi-region operator

struct CRecordedCall {
	// The area is noted at the time of the call, because the operation may change the first
	// operand afterwards.
	int FirstArea;
	// Kept only to compare addresses; the record does not own the region.
	const IRegion* Second;
};
// Outlives a single test, so a test has to clear it before it starts combining.
std::vector<CRecordedCall> recordedCalls;

void RecordingUnite( CPtr<IRegion>& result, CPtr<IRegion>& first, const IRegion* second )
{
	// Records before it unites, so that the area is the one the operand had on entry.
	recordedCalls.push_back( CRecordedCall{ first->GetArea(), second } );
	Image::UniteRegionsCallback( result, first, second );
}

TEST( RegionObjectTest, SmallestOperandsAreCombinedFirst )
{
	// Weights 5, 1 and 3: runs over the rows.
	const CPtr<IRegion> five = MakeRegion( { CRect( 0, 0, 1, 1 ), CRect( 2, 0, 3, 1 ), CRect( 4, 0, 5, 1 ), CRect( 6, 0, 7, 1 ), CRect( 8, 0, 9, 1 ) } );
	const CPtr<IRegion> one = MakeRegion( { CRect( 0, 10, 1, 11 ) } );
	const CPtr<IRegion> three = MakeRegion( { CRect( 0, 20, 1, 21 ), CRect( 2, 20, 3, 21 ), CRect( 4, 20, 5, 21 ) } );
	EXPECT_EQ( Image::CMultiRegionsOperator::Weight( five.Ptr() ), 5 );
	// The weight counts runs row by row: one run on each of the rows from -3 to 0 makes 4,
	// although the region is a single rectangle.
	EXPECT_EQ( Image::CMultiRegionsOperator::Weight( MakeRegion( { CRect( -7, -3, 9, 1 ) } ).Ptr() ), 4 );

	recordedCalls.clear();
	CPtr<IRegion> result;
	Image::CMultiRegionsOperator().Combine( result, { five, one, three }, RecordingUnite );
	ASSERT_EQ( recordedCalls.size(), 2u );
	// The regions of weights 1 and 3 first (a clone of the second popped as
	// the first operand), then their result with the region of weight 5.
	EXPECT_EQ( recordedCalls[0].FirstArea, 3 );
	EXPECT_EQ( recordedCalls[0].Second, one.Ptr() );
	EXPECT_EQ( recordedCalls[1].FirstArea, 4 );
	EXPECT_EQ( recordedCalls[1].Second, five.Ptr() );
	EXPECT_EQ( result->GetArea(), 9 );
	// The union was written into a clone, so the caller's region keeps its 3 pixels.
	EXPECT_EQ( three->GetArea(), 3 );
}

TEST( RegionObjectTest, HeapTakesEqualWeightsInHeapOrder )
{
	Image::CMultiRegionsOperator heap;
	const int64_t weights[] = { 4, 2, 2, 7, 1, 2 };
	for( int i = 0; i < 6; i++ ) {
		heap.PushItem( { true, i, weights[i] } );
	}
	std::vector<int> order;
	while( heap.ItemCount() > 0 ) {
		order.push_back( heap.PopItem().Index );
	}
	// The order is that of a binary heap. Once item 4 has left, the last item, 5, moves to the
	// root and stays there because its children also weigh 2, so it comes out before 1 and 2.
	EXPECT_EQ( order, ( std::vector<int>{ 4, 5, 1, 2, 0, 3 } ) );
	EXPECT_INTERNAL_ERROR( heap.PopItem() );
}

TEST( RegionObjectTest, IntersectAllAndUniteAll )
{
	const CPtr<IRegion> a = MakeRegion( { CRect( 0, 0, 10, 10 ) } );
	const CPtr<IRegion> b = MakeRegion( { CRect( 5, 0, 15, 10 ) } );
	const CPtr<IRegion> c = MakeRegion( { CRect( 0, 5, 20, 7 ) } );
	const CPtr<IRegion> target = MakeRegion( { CRect( -5, -5, 30, 30 ) } );
	// An empty list leaves the target as it was, rather than clearing it.
	target->IntersectAll( {} );
	EXPECT_EQ( target->GetArea(), 35 * 35 );
	target->IntersectAll( { a, b, c } );
	EXPECT_TRUE( target->IsEqual( MakeRegion( { CRect( 5, 5, 10, 7 ) } ).Ptr() ) );
	target->UniteAll( { a } );
	EXPECT_TRUE( target->IsEqual( a.Ptr() ) );
	// The target takes part in the union. It holds a, which makes 150 pixels with b, and c adds
	// columns 15 to 19 on two rows. The list by itself would give only 120.
	target->UniteAll( { b, c, b } );
	EXPECT_EQ( target->GetArea(), 150 + 10 );
	target->UniteAll( {} );
	EXPECT_EQ( target->GetArea(), 160 );
	EXPECT_EQ( a->GetArea(), 100 );
	EXPECT_EQ( b->GetArea(), 100 );
}

TEST( RegionObjectTest, CombiningOneRegionOrTheSameRegionTwice )
{
	const CPtr<IRegion> region = MakeRegion( { CRect( -3, 0, 4, 2 ), CRect( 6, 1, 8, 9 ) } );
	for( const Image::TRegionOperation operation : { Image::IntersectRegionsCallback, Image::UniteRegionsCallback } ) {
		CPtr<IRegion> single;
		Image::CMultiRegionsOperator().Combine( single, { region }, operation );
		// Even a single operand must come back as a new object, so that changing the result cannot
		// change the caller's region.
		EXPECT_NE( single.Ptr(), region.Ptr() );
		EXPECT_TRUE( single->IsEqual( region.Ptr() ) );
		CPtr<IRegion> twice;
		Image::CMultiRegionsOperator().Combine( twice, { region, region }, operation );
		EXPECT_NE( twice.Ptr(), region.Ptr() );
		EXPECT_TRUE( twice->IsEqual( region.Ptr() ) );
	}
	EXPECT_EQ( region->GetArea(), 14 + 16 );
	CPtr<IRegion> result;
	EXPECT_INTERNAL_ERROR( Image::CMultiRegionsOperator().Combine( result, {}, Image::UniteRegionsCallback ) );
	// The missing operation is an error even though one region leaves nothing to combine.
	EXPECT_INTERNAL_ERROR( Image::CMultiRegionsOperator().Combine( result, { region }, nullptr ) );
	CPtr<IRegion> none;
	EXPECT_INTERNAL_ERROR( Image::UniteRegionsCallback( result, none, region.Ptr() ) );
}

} // namespace
