// Passport hypotheses and their collection: fresh values, the setters, the
// archive records and damaged records.
#include "image/identity/PassportHypoteses.h"

#include "image/lines/ImageCurve.h"
#include "image/module/Module.h"

#include "framework/Archive.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using Image::IPassportHypoteses;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;
using TestSupport::CBytes;
using Twk::CPoint;

Twk::CPtr<ISheetHypotesis> Sheet( int x, double confidence )
{
	const auto sheet = Image::CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" );
	sheet->SetTopLeft( CPoint( x, 2 ) );
	sheet->SetTopRight( CPoint( x + 100, -3 ) );
	sheet->SetBottomLeft( CPoint( x - 1, 50 ) );
	sheet->SetBottomRight( CPoint( x + 101, 52 ) );
	sheet->SetConfidence( confidence );
	return sheet;
}

std::array<CPoint, 4> Corners( const ISheetHypotesis& sheet )
{
	std::array<CPoint, 4> corners;
	sheet.GetTopLeft( corners[0] );
	sheet.GetTopRight( corners[1] );
	sheet.GetBottomLeft( corners[2] );
	sheet.GetBottomRight( corners[3] );
	return corners;
}

Twk::CPtr<IPassportHypotesis> Hypothesis( int32_t layout, int32_t orientation, double confidence, int x )
{
	const auto hypothesis = Image::CreateObject<IPassportHypotesis>( u"Image.PassportHypotesisClass" );
	hypothesis->SetLayout( layout );
	hypothesis->SetOrientation( orientation );
	hypothesis->SetConfidence( confidence );
	hypothesis->SetFirstSheet( Sheet( x, 0.5 ).Ptr() );
	hypothesis->SetSecondSheet( Sheet( x + 200, 0.75 ).Ptr() );
	return hypothesis;
}

void ExpectEqual( const IPassportHypotesis& actual, const IPassportHypotesis& expected )
{
	EXPECT_EQ( actual.GetLayout(), expected.GetLayout() );
	EXPECT_EQ( actual.GetOrientation(), expected.GetOrientation() );
	EXPECT_EQ( actual.GetConfidence(), expected.GetConfidence() );
	const auto sheets = { std::pair( actual.GetFirstSheet(), expected.GetFirstSheet() ),
		std::pair( actual.GetSecondSheet(), expected.GetSecondSheet() ) };
	for( const auto& [a, e] : sheets ) {
		ASSERT_EQ( a == nullptr, e == nullptr );
		if( a != nullptr ) {
			EXPECT_EQ( Corners( *a ), Corners( *e ) );
			EXPECT_EQ( a->GetConfidence(), e->GetConfidence() );
		}
	}
}

TEST( PassportHypotesesTest, NewHypothesisAndSetters )
{
	const auto hypothesis = Image::CreateObject<IPassportHypotesis>( u"Image.PassportHypotesisClass" );
	EXPECT_EQ( hypothesis->GetLayout(), 1 );
	EXPECT_EQ( hypothesis->GetConfidence(), 0.0 );
	EXPECT_EQ( hypothesis->GetOrientation(), 0 );
	const auto first = hypothesis->GetFirstSheet();
	const auto second = hypothesis->GetSecondSheet();
	ASSERT_NE( first, nullptr );
	ASSERT_NE( second, nullptr );
	EXPECT_NE( first, second );
	EXPECT_EQ( Corners( *first ), ( std::array<CPoint, 4>{} ) );
	EXPECT_EQ( first->GetConfidence(), 0.0 );

	// The setters take a reference and release the old sheet; any code is kept.
	const auto sheet = Sheet( 3, 0.5 );
	hypothesis->SetFirstSheet( sheet.Ptr() );
	EXPECT_EQ( sheet->RefCount(), 2 );
	EXPECT_EQ( first->RefCount(), 1 );
	EXPECT_EQ( hypothesis->GetFirstSheet(), sheet );
	hypothesis->SetSecondSheet( nullptr );
	EXPECT_EQ( hypothesis->GetSecondSheet(), nullptr );
	hypothesis->SetOrientation( 77 );
	EXPECT_EQ( hypothesis->GetOrientation(), 77 );
	hypothesis->SetLayout( -5 );
	EXPECT_EQ( hypothesis->GetLayout(), -5 );
}

TEST( PassportHypotesesTest, HypothesisRecordRoundTrip )
{
	struct CCase {
		const char* Name;
		int32_t Layout;
		int32_t Orientation;
		double Confidence;
		bool NullFirst;
		bool NullSecond;
	};
	const CCase cases[] = {
		{ "layout 0, code 3, 0.25", 0, 3, 0.25, false, false },
		{ "null first sheet", 1, 0, 0.5, true, false },
		{ "null second sheet", 1, 1, 1.0, false, true },
		{ "negative layout and the largest code", std::numeric_limits<int32_t>::min(), -1, -2.5, true, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto stored = Hypothesis( c.Layout, c.Orientation, c.Confidence, 10 );
		if( c.NullFirst ) {
			stored->SetFirstSheet( nullptr );
		}
		if( c.NullSecond ) {
			stored->SetSecondSheet( nullptr );
		}
		const CBytes record = TestSupport::StoreRecord( *stored );
		const auto loaded = Image::CreateObject<IPassportHypotesis>( u"Image.PassportHypotesisClass" );
		EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
		ExpectEqual( *loaded, *stored );

		// Cut short anywhere: the bad-archive error, the target unchanged.
		for( size_t size = 0; size < record.size(); size++ ) {
			const auto target = Hypothesis( 1, 1, 0.125, 500 );
			EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
			ExpectEqual( *target, *Hypothesis( 1, 1, 0.125, 500 ) );
		}
	}
}

TEST( PassportHypotesesTest, DamagedHypothesisRecords )
{
	const auto curve = Image::CreateObject<Image::IImageCurve>( u"Image.ImageCurve" );
	struct CCase {
		const char* Name;
		CBytes Bytes;
	};
	const CCase cases[] = {
		{ "a first sheet of another class",
			TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
				archive.WriteCompact( 1 );
				archive.WriteCompact( 0 );
				archive.WriteObject( curve.Ptr() );
				archive.WriteObject( Sheet( 0, 0 ).Ptr() );
				archive << 0.5;
			} ) },
		{ "a second sheet of another class",
			TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
				archive.WriteCompact( 1 );
				archive.WriteCompact( 0 );
				archive.WriteObject( Sheet( 0, 0 ).Ptr() );
				archive.WriteObject( Hypothesis( 1, 0, 0, 0 ).Ptr() );
				archive << 0.5;
			} ) },
		{ "a layout above 32 bits", TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
			 archive.WriteCompact( uint64_t{ 1 } << 32 );
			 archive.WriteCompact( 0 );
			 archive.WriteObject( nullptr );
			 archive.WriteObject( nullptr );
			 archive << 0.5;
		 } ) },
		{ "an orientation above 32 bits", TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
			 archive.WriteCompact( 0 );
			 archive.WriteCompact( uint64_t{ 1 } << 32 );
			 archive.WriteObject( nullptr );
			 archive.WriteObject( nullptr );
			 archive << 0.5;
		 } ) },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto target = Hypothesis( 0, 2, 0.125, 40 );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( *target, c.Bytes ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
		ExpectEqual( *target, *Hypothesis( 0, 2, 0.125, 40 ) );
	}
}

TEST( PassportHypotesesTest, CollectionHoldsReferences )
{
	const auto collection = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	EXPECT_EQ( collection->GetCount(), 0 );
	for( const int index : { -1, 0, 1 } ) {
		EXPECT_INTERNAL_ERROR( collection->GetHypotesis( index ) );
	}
	const auto hypothesis = Hypothesis( 1, 0, 0.5, 0 );
	collection->AddHypotesis( hypothesis.Ptr() );
	collection->AddHypotesis( nullptr );
	ASSERT_EQ( collection->GetCount(), 2 );
	EXPECT_EQ( hypothesis->RefCount(), 2 );
	EXPECT_EQ( collection->GetHypotesis( 0 ), hypothesis.Ptr() );
	EXPECT_EQ( hypothesis->RefCount(), 2 );
	EXPECT_EQ( collection->GetHypotesis( 1 ), nullptr );
	EXPECT_INTERNAL_ERROR( collection->GetHypotesis( -1 ) );
	EXPECT_INTERNAL_ERROR( collection->GetHypotesis( 2 ) );
}

void Put32( CBytes& bytes, size_t at, int32_t value )
{
	std::memcpy( bytes.data() + at, &value, 4 );
}

TEST( PassportHypotesesTest, CollectionRecords )
{
	const auto stored = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	stored->AddHypotesis( Hypothesis( 0, 3, 0.25, 10 ).Ptr() );
	stored->AddHypotesis( Hypothesis( 1, 1, 0.75, 20 ).Ptr() );
	const CBytes record = TestSupport::StoreRecord( *stored );

	// Loaded over three entries: exactly the two stored.
	const auto loaded = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	for( int i = 0; i < 3; i++ ) {
		loaded->AddHypotesis( Hypothesis( 1, 0, 0.1, 300 ).Ptr() );
	}
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	ASSERT_EQ( loaded->GetCount(), 2 );
	for( int i = 0; i < 2; i++ ) {
		ExpectEqual( *loaded->GetHypotesis( i ), *stored->GetHypotesis( i ) );
	}

	// Null entries and an empty collection.
	const auto withNull = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	withNull->AddHypotesis( nullptr );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, TestSupport::StoreRecord( *withNull ) ), 0 );
	ASSERT_EQ( loaded->GetCount(), 1 );
	EXPECT_EQ( loaded->GetHypotesis( 0 ), nullptr );
	const CBytes zero = TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive << int32_t{ 0 }; } );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, zero ), 0 );
	EXPECT_EQ( loaded->GetCount(), 0 );
}

TEST( PassportHypotesesTest, DamagedCollectionRecords )
{
	const auto stored = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	stored->AddHypotesis( Hypothesis( 0, 3, 0.25, 10 ).Ptr() );
	stored->AddHypotesis( Hypothesis( 1, 1, 0.75, 20 ).Ptr() );
	const CBytes record = TestSupport::StoreRecord( *stored );
	CBytes negative = record;
	Put32( negative, 0, -1 );
	CBytes huge = TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
		archive << std::numeric_limits<int32_t>::max();
		archive << int32_t{ 0 };
	} );
	const CBytes sheetEntry = TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
		archive << int32_t{ 1 };
		archive.WriteObject( Sheet( 0, 0 ).Ptr() );
	} );
	struct CCase {
		const char* Name;
		CBytes Bytes;
	};
	const CCase cases[] = { { "count -1", negative }, { "count 2^31 - 1 with 4 bytes left", huge }, { "an entry of another class", sheetEntry } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto target = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
		target->AddHypotesis( Hypothesis( 1, 0, 0.1, 300 ).Ptr() );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( *target, c.Bytes ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
		EXPECT_EQ( target->GetCount(), 0 );
	}
	// Cut inside the second entry: the first entry read stays.
	for( size_t size = 0; size < record.size(); size++ ) {
		const auto target = Image::CreateObject<IPassportHypoteses>( u"Image.PassportHypotesesClass" );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
		ASSERT_LE( target->GetCount(), 1 );
		if( target->GetCount() == 1 ) {
			ExpectEqual( *target->GetHypotesis( 0 ), *stored->GetHypotesis( 0 ) );
		}
	}
}

} // namespace
