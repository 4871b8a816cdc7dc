// Sheet hypotheses, their collection, the newer hypothesis with side curves,
// the crop engine's side lists, and their archive records.
#include "image/crop/SheetHypoteses.h"
#include "image/crop/SidesHypotheses.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace CropTests;
using Image::CSheetGeometryInfo;
using Image::ISheetHypotesis;
using TestSupport::CBytes;

// The values differ from each other within each array and from a default object, so a field that
// is swapped, skipped or not reset shows up in a comparison.
CSheetGeometryInfo Measures()
{
	CSheetGeometryInfo info;
	for( int i = 0; i < 4; i++ ) {
		info.CornerAngles[i] = 80 + i;
		info.SideRatios[i] = 0.5 + i / 10.0;
	}
	info.AreaRatio = 0.4;
	info.Reserved = 1;
	return info;
}

// Four distinct corners, one with a negative coordinate: x = 10 gives ( 10, 2 ), ( 110, -3 ), ( 9,
// 50 ) and ( 111, 52 ). A mix-up of corners or a lost sign cannot pass unnoticed.
Twk::CPtr<ISheetHypotesis> Hypothesis( int x, double confidence )
{
	const auto hypothesis = Image::CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" );
	hypothesis->SetTopLeft( CPoint( x, 2 ) );
	hypothesis->SetTopRight( CPoint( x + 100, -3 ) );
	hypothesis->SetBottomLeft( CPoint( x - 1, 50 ) );
	hypothesis->SetBottomRight( CPoint( x + 101, 52 ) );
	hypothesis->SetConfidence( confidence );
	return hypothesis;
}

// Overwrites four bytes in the machine's byte order. It uses memcpy because the offset may be
// unaligned, as with the count at byte 1 of a side-list record. There is no bounds check, so at +
// 4 must not exceed the size.
void Put32( CBytes& bytes, size_t at, int32_t value )
{
	std::memcpy( bytes.data() + at, &value, 4 );
}

TEST( SheetHypotesesTest, HypothesisRecordKeepsCornersAndConfidence )
{
	const auto fresh = Image::CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" );
	EXPECT_EQ( Corners( *fresh ), ( std::array<CPoint, 4>{} ) );
	EXPECT_EQ( fresh->GetConfidence(), 0.0 );
	EXPECT_EQ( fresh->GetBorderSideCount(), 0 );
	// Filled beforehand, so the getter has to overwrite it with the defaults to pass.
	CSheetGeometryInfo info = Measures();
	fresh->GetGeometryInfo( info );
	EXPECT_EQ( info, CSheetGeometryInfo() );

	const auto hypothesis = Hypothesis( 10, 0.75 );
	hypothesis->SetBorderSideCount( 3 );
	hypothesis->SetGeometryInfo( Measures() );
	hypothesis->GetGeometryInfo( info );
	EXPECT_EQ( info, Measures() );
	const CBytes record = TestSupport::StoreRecord( *hypothesis );
	// Forty bytes fit eight 32-bit coordinates and one 8-byte confidence, which leaves no room for
	// the border side count or the measures.
	ASSERT_EQ( record.size(), 40u );
	const auto loaded = Image::CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" );
	// The target gets a count and measures of its own first, because loading must reset what the
	// record does not carry instead of leaving old values behind.
	loaded->SetBorderSideCount( 2 );
	loaded->SetGeometryInfo( Measures() );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	EXPECT_EQ( Corners( *loaded ), Corners( *hypothesis ) );
	EXPECT_EQ( loaded->GetConfidence(), 0.75 );
	EXPECT_EQ( loaded->GetBorderSideCount(), 0 );
	loaded->GetGeometryInfo( info );
	EXPECT_EQ( info, CSheetGeometryInfo() );

	// Cut short anywhere: the bad-archive error, the target unchanged.
	for( size_t size = 0; size < record.size(); size++ ) {
		// Even with 39 of the 40 bytes present the target must keep its old corners, so a load may
		// not store fields in the object as it reads them.
		const auto target = Hypothesis( 500, 0.25 );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( Corners( *target ), Corners( *Hypothesis( 500, 0.25 ) ) );
		EXPECT_EQ( target->GetConfidence(), 0.25 );
	}
}

TEST( SheetHypotesesTest, CollectionTakesOverReferences )
{
	const auto collection = Image::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	EXPECT_EQ( collection->GetCount(), 0 );
	Twk::CPtr<ISheetHypotesis> hypothesis = Hypothesis( 1, 0.5 );
	// Add empties the caller's pointer, so the address is kept here for the comparisons below.
	ISheetHypotesis* const raw = hypothesis.Ptr();
	collection->Add( hypothesis );
	EXPECT_EQ( hypothesis, nullptr );
	Twk::CPtr<ISheetHypotesis> empty;
	// An empty pointer is accepted and takes a place of its own, so positions keep their meaning.
	collection->Add( empty );
	ASSERT_EQ( collection->GetCount(), 2 );
	// The collection keeps it alive and Get adds no reference.
	EXPECT_EQ( collection->Get( 0 ), raw );
	// The single reference is the collection's. The pointer from Get is borrowed, and raw must not
	// be used after RemoveAll gives that reference up.
	EXPECT_EQ( raw->RefCount(), 1 );
	EXPECT_EQ( collection->Get( 1 ), nullptr );
	EXPECT_EQ( raw->GetConfidence(), 0.5 );
	// Valid indices run from 0 to the count less one, here 0 and 1.
	EXPECT_INTERNAL_ERROR( collection->Get( 2 ) );
	EXPECT_INTERNAL_ERROR( collection->Get( -1 ) );
	collection->RemoveAll();
	EXPECT_EQ( collection->GetCount(), 0 );
}

TEST( SheetHypotesesTest, CollectionRecords )
{
	const auto collection = Image::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	for( int i = 0; i < 3; i++ ) {
		// The middle element is empty, so the record has to carry a gap; the confidences of the
		// other two are 0 and 0.5.
		Twk::CPtr<ISheetHypotesis> hypothesis = i == 1 ? nullptr : Hypothesis( 10 * i, i / 4.0 );
		collection->Add( hypothesis );
	}
	const CBytes record = TestSupport::StoreRecord( *collection );
	const auto loaded = Image::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	ASSERT_EQ( loaded->GetCount(), 3 );
	EXPECT_EQ( Corners( *loaded->Get( 0 ) ), Corners( *collection->Get( 0 ) ) );
	EXPECT_EQ( loaded->Get( 1 ), nullptr );
	EXPECT_EQ( loaded->Get( 2 )->GetConfidence(), 0.5 );

	// A record whose element is an image curve.
	const CBytes withCurve = TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
		// Written by hand in the collection's layout, a 32-bit count followed by the objects, so
		// the object's class is what makes the record bad.
		archive << int32_t{ 1 };
		archive.WriteObject( RunCurve( CPoint( 0, 0 ), CPoint( 9, 0 ) ).Ptr() );
	} );
	struct CCase {
		const char* Name;
		CBytes Bytes;
	};
	CBytes negative = record;
	Put32( negative, 0, -1 );
	CBytes huge = record;
	// The count promises far more elements than the bytes hold, and this must end in the archive
	// error as well.
	Put32( huge, 0, std::numeric_limits<int32_t>::max() );
	const CCase cases[] = { { "negative count", negative }, { "count 2^31 - 1", huge }, { "an image curve", withCurve } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto target = Image::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
		// The element held beforehand shows that a failed load leaves the collection as it was,
		// neither emptied nor partly filled.
		Twk::CPtr<ISheetHypotesis> kept = Hypothesis( 7, 0.125 );
		target->Add( kept );
		// The name in brackets is checked too, so the error must say which archive was bad.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( *target, c.Bytes ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
		ASSERT_EQ( target->GetCount(), 1 );
		EXPECT_EQ( target->Get( 0 )->GetConfidence(), 0.125 );
	}
	for( size_t size = 0; size < record.size(); size++ ) {
		const auto target = Image::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
		Twk::CPtr<ISheetHypotesis> kept = Hypothesis( 7, 0.125 );
		target->Add( kept );
		// Some cuts fall right after a complete element; they fail as well, because the count
		// still promises three.
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( target->GetCount(), 1 );
	}
}

TEST( SheetHypotesesTest, LoadSheetHypotesis )
{
	const CBytes empty = TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive.WriteObject( nullptr ); } );
	// Starts out filled, so a stored null has to clear it.
	Twk::CPtr<ISheetHypotesis> target = Hypothesis( 1, 1 );
	TestSupport::LoadBytes( empty, [&]( Twk::CArchive& archive ) { Image::LoadSheetHypotesis( archive, target ); } );
	EXPECT_EQ( target, nullptr );

	const CBytes one = TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive.WriteObject( Hypothesis( 3, 0.5 ).Ptr() ); } );
	TestSupport::LoadBytes( one, [&]( Twk::CArchive& archive ) { Image::LoadSheetHypotesis( archive, target ); } );
	ASSERT_NE( target, nullptr );
	EXPECT_EQ( Corners( *target ), Corners( *Hypothesis( 3, 0.5 ) ) );

	// Another class leaves the target empty.
	const CBytes curve = TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive.WriteObject( RunCurve( CPoint( 0, 0 ), CPoint( 9, 0 ) ).Ptr() ); } );
	EXPECT_EQ( TestSupport::RaisedErrorWithName(
				   [&] { TestSupport::LoadBytes( curve, [&]( Twk::CArchive& archive ) { Image::LoadSheetHypotesis( archive, target ); } ); } ),
		"ERR_BAD_ARCHIVE(test.archive)" );
	// The target held the hypothesis loaded before. Unlike the collection, which keeps its
	// elements when a load fails, this function gives up the old object even on an error.
	EXPECT_EQ( target, nullptr );
}

TEST( SheetHypotesesTest, NewerHypothesisHoldsItsSides )
{
	const auto hypothesis = Image::CreateObject<Image::ISheetHypothesisNew>( u"Image.SheetHypothesisNewClass" );
	hypothesis->SetTopLeft( CPoint( 1, 2 ) );
	hypothesis->SetBottomRight( CPoint( 9, 8 ) );
	hypothesis->SetConfidence( 0.3 );
	CPoint point;
	hypothesis->GetTopLeft( point );
	EXPECT_EQ( point, CPoint( 1, 2 ) );
	hypothesis->GetBottomRight( point );
	EXPECT_EQ( point, CPoint( 9, 8 ) );
	// The variable still holds ( 9, 8 ), so a corner that was never set must be written out as the
	// default point.
	hypothesis->GetTopRight( point );
	EXPECT_EQ( point, CPoint() );
	EXPECT_EQ( hypothesis->GetConfidence(), 0.3 );

	const auto top = RunCurve( CPoint( 0, 0 ), CPoint( 99, 0 ) );
	const auto left = RunCurve( CPoint( 0, 0 ), CPoint( 0, 99 ) );
	// Set to a curve first, so that the getter must clear it for a side that was never set.
	Twk::CPtr<IImageCurve> side = top;
	hypothesis->GetTopSide( side );
	EXPECT_EQ( side, nullptr );
	hypothesis->SetTopSide( top.Ptr() );
	hypothesis->SetLeftSide( left.Ptr() );
	// One reference is the local one and one the hypothesis's; the copy in side was released when
	// the getter cleared it.
	EXPECT_EQ( top->RefCount(), 2 );
	hypothesis->GetTopSide( side );
	EXPECT_EQ( side, top );
	hypothesis->GetLeftSide( side );
	EXPECT_EQ( side, left );
	hypothesis->GetRightSide( side );
	EXPECT_EQ( side, nullptr );
	hypothesis->GetBottomSide( side );
	EXPECT_EQ( side, nullptr );
	hypothesis->SetTopSide( nullptr );
	// Setting a side to null releases the curve. By now side is empty again, so the local
	// reference is the last one.
	EXPECT_EQ( top->RefCount(), 1 );
	hypothesis->SetGeometryInfo( Measures() );
	CSheetGeometryInfo info;
	hypothesis->GetGeometryInfo( info );
	EXPECT_EQ( info, Measures() );
	// This class does not support records: asking for one raises the internal error.
	EXPECT_EQ( TestSupport::RaisedError( [&] { Twk::GetObjectRecord( *hypothesis ); } ), "internal" );
}

// Covers the shapes a list can take: a curve followed by an empty entry, no entries at all in list
// 1, a lone empty entry, and a curve followed by a straight edge.
Twk::CPtr<Image::CSidesHypotheses> FilledSides()
{
	const Twk::CPtr<Image::CSidesHypotheses> sides = new Image::CSidesHypotheses;
	sides->Sides[0] = { RunCurve( CPoint( 5, 10 ), CPoint( 6, 90 ) ), nullptr };
	sides->Sides[2] = { nullptr };
	Twk::CPtr<IImageCurve> edge;
	Image::CreateStraightCurve( edge, CPoint( 0, 99 ), CPoint( 99, 99 ) );
	sides->Sides[3] = { RunCurve( CPoint( 1, 95 ), CPoint( 97, 93 ) ), edge };
	return sides;
}

TEST( SheetHypotesesTest, SideListsKeepEmptyEntries )
{
	const auto sides = FilledSides();
	const CBytes record = TestSupport::StoreRecord( *sides );
	const Twk::CPtr<Image::CSidesHypotheses> loaded = new Image::CSidesHypotheses;
	// The record has nothing in list 1, so this curve must be gone after loading: a load replaces
	// the lists and does not append to them.
	loaded->Sides[1] = { RunCurve( CPoint( 0, 0 ), CPoint( 9, 0 ) ) };
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	for( int side = 0; side < Image::CSidesHypotheses::SideCount; side++ ) {
		SCOPED_TRACE( side );
		ASSERT_EQ( loaded->Sides[side].size(), sides->Sides[side].size() );
		for( size_t i = 0; i < sides->Sides[side].size(); i++ ) {
			const auto& expected = sides->Sides[side][i];
			const auto& actual = loaded->Sides[side][i];
			// Emptiness is compared first, as two empty entries are a match but cannot be
			// dereferenced for the comparison below.
			ASSERT_EQ( actual == nullptr, expected == nullptr );
			if( expected != nullptr ) {
				EXPECT_TRUE( Twk::AreObjectsEqual( *actual, *expected ) );
			}
		}
	}
	// The straight edge must come back as a straight curve, not as an ordinary one with the same
	// ends.
	EXPECT_TRUE( loaded->Sides[3][1]->IsStraight() );
}

// Each row breaks the record one way; the lists keep what they held.
TEST( SheetHypotesesTest, DamagedSideListsAreRefused )
{
	const CBytes good = TestSupport::StoreRecord( *FilledSides() );
	// The version, then the first list's count at byte 1.
	struct CCase {
		const char* Name;
		std::function<CBytes()> Make;
		const Twk::CError& Error;
	};
	// Returns a maker that patches a copy, so the good record stays intact for the other rows and
	// the truncation loop. It refers to good by reference, which is sound because good outlives
	// the table.
	const auto damaged = [&good]( size_t at, int32_t value ) {
		return [&good, at, value] {
			CBytes bytes = good;
			Put32( bytes, at, value );
			return bytes;
		};
	};
	const CCase cases[] = {
		{ "later version",
			[&good] {
				CBytes bytes = good;
				// The record starts with a one-byte version, 0 in a good record, so 1 stands for a
				// later one and has its own error.
				bytes[0] = 1;
				return bytes;
			},
			Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "count -1", damaged( 1, -1 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31 - 1", damaged( 1, std::numeric_limits<int32_t>::max() ), Twk::ERR_BAD_ARCHIVE },
		{ "a sheet hypothesis in a list",
			[] {
				return TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
					archive.SerializeVersion( 0 );
					archive << int32_t{ 1 };
					archive.WriteObject( Hypothesis( 0, 0 ).Ptr() );
					// The other three lists are written as empty, so that the record is complete
					// and the wrong class in the first list is its one defect.
					archive << int32_t{ 0 } << int32_t{ 0 } << int32_t{ 0 };
				} );
			},
			Twk::ERR_BAD_ARCHIVE },
	};
	// List 1 holds a curve while the good record has none there, so a list taken over from a
	// record that fails later would show.
	const auto target = [] {
		const Twk::CPtr<Image::CSidesHypotheses> sides = new Image::CSidesHypotheses;
		sides->Sides[1] = { RunCurve( CPoint( 0, 0 ), CPoint( 9, 0 ) ) };
		return sides;
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto sides = target();
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *sides, c.Make() ), c.Error );
		EXPECT_EQ( sides->Sides[0].size(), 0u );
		EXPECT_EQ( sides->Sides[1].size(), 1u );
	}
	for( size_t size = 0; size < good.size(); size++ ) {
		const auto sides = target();
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *sides, TestSupport::Truncated( good, size ) ), Twk::ERR_BAD_ARCHIVE );
		// A late cut leaves the first three lists readable, yet list 1 must still hold its curve.
		// The lists may therefore be replaced only once all four have been read.
		EXPECT_EQ( sides->Sides[1].size(), 1u );
	}
}

} // namespace
