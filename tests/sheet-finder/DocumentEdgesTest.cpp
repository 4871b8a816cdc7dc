// The document-edges parameters, their presets and the result: values by
// preset table, the records (Parameter3 left out, damaged records refused
// without a change) and the corner index checks.
#include "image/crop/DetectDocumentEdgesParamsCreator.h"
#include "image/crop/DetectDocumentEdgesResult.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Image::IDetectDocumentEdgesParams;
using Image::IDetectDocumentEdgesResult;
using TestSupport::CBytes;
using TestSupport::Hex;
using TestSupport::operator+;
using Twk::CPoint;

// Checks the edge-detection parameters and the detection result through their interfaces: preset
// values, stored bytes, and how bad input is refused. CValues gathers one parameter object's six
// values, so a test compares them in a single step and a failure prints them together. The record
// tests store an object, compare the bytes with a hand-written record, load them into another
// object, then feed damaged variants to fresh targets. A refused load must leave its target
// exactly as it was, so the targets' values are checked after each error.
struct CValues {
	bool Flag;
	int32_t P1, P2, P3, P4, P5;
	friend bool operator==( const CValues&, const CValues& ) = default;
};

CValues ValuesOf( const IDetectDocumentEdgesParams& params )
{
	// The order must follow the fields of CValues: the five numbers share one type, so the
	// compiler would not notice two of them swapped.
	return { params.GetFlag(), params.GetParameter1(), params.GetParameter2(), params.GetParameter3(), params.GetParameter4(),
		params.GetParameter5() };
}

// GoogleTest finds this operator through the namespace of CValues, so it has to stay beside the
// struct; without it a failure would show raw bytes.
std::ostream& operator<<( std::ostream& out, const CValues& v )
{
	return out << v.Flag << ' ' << v.P1 << ' ' << v.P2 << ' ' << v.P3 << ' ' << v.P4 << ' ' << v.P5;
}

Twk::CPtr<Image::IDetectDocumentEdgesParamsCreator> Creator()
{
	return Twk::CreateObject<Image::IDetectDocumentEdgesParamsCreator>( u"Image.DetectDocumentEdgesParamsCreator" );
}

Twk::CPtr<IDetectDocumentEdgesResult> NewResult()
{
	return Twk::CreateObject<IDetectDocumentEdgesResult>( u"Image.DetectDocumentEdgesResult" );
}

TEST( DocumentEdgesParamsTest, PresetsByModeAndLevel )
{
	struct CCase {
		int Mode;
		int Level;
		CValues Expected;
	};
	// In these rows mode 0 goes with a false flag and 256 as the third parameter, mode 1 with true
	// and 300. As the level rises from -5 to 5, the fourth parameter grows from 30 to 65 and the
	// fifth falls from 60 to 25.
	const CCase cases[] = {
		{ 0, 0, { false, 37, 31, 256, 40, 50 } },
		{ 0, -5, { false, 52, 52, 256, 30, 60 } },
		{ 0, 3, { false, 31, 25, 256, 55, 35 } },
		{ 1, -5, { true, 52, 52, 300, 30, 60 } },
		{ 1, -1, { true, 34, 34, 300, 35, 53 } },
		{ 1, 5, { true, 20, 20, 300, 65, 25 } },
	};
	for( const CCase& c : cases ) {
		Twk::CPtr<IDetectDocumentEdgesParams> params;
		Creator()->CreateParams( params, c.Mode, c.Level );
		ASSERT_NE( params, nullptr );
		EXPECT_EQ( ValuesOf( *params ), c.Expected ) << c.Mode << ' ' << c.Level;
	}
	// Levels run from -5 to 5 and modes are 0 and 1, so each pair has one value just outside its
	// range. The output pointer must stay null after the error.
	for( const auto& [mode, level] : std::vector<std::pair<int, int>>{ { 0, 6 }, { 1, -6 }, { 2, 0 }, { -1, 0 } } ) {
		Twk::CPtr<IDetectDocumentEdgesParams> params;
		EXPECT_INTERNAL_ERROR( Creator()->CreateParams( params, mode, level ) ) << mode << ' ' << level;
		EXPECT_EQ( params, nullptr );
	}

	Twk::CPtr<IDetectDocumentEdgesParams> defaults;
	Creator()->CreateDefaultParams( defaults );
	EXPECT_EQ( ValuesOf( *defaults ), ( CValues{ true, 28, 28, 300, 100, 25 } ) );
	// An object made directly does not carry the creator's defaults: its first two parameters are
	// 30 instead of 28, and the last two are 40 and 50 instead of 100 and 25.
	const auto fresh = Twk::CreateObject<IDetectDocumentEdgesParams>( u"Image.DetectDocumentEdgesParams" );
	EXPECT_EQ( ValuesOf( *fresh ), ( CValues{ true, 30, 30, 300, 40, 50 } ) );
}

TEST( DocumentEdgesParamsTest, TheRecordLeavesTheThirdParameterOut )
{
	const auto params = Twk::CreateObject<IDetectDocumentEdgesParams>( u"Image.DetectDocumentEdgesParams" );
	params->SetFlag( false );
	params->SetParameter1( -1 );
	params->SetParameter3( 500 );
	params->SetParameter5( 70000 );
	const CBytes stored = TestSupport::StoreRecord( *params );
	// A version byte, a flag byte, then parameters 1, 2, 4 and 5 as little-endian 32-bit numbers:
	// 1 + 1 + 4 * 4 = 18 bytes. 70110100 reads as 0x00011170, which is 70000. The 500 set above
	// appears nowhere.
	EXPECT_EQ( stored, Hex( "00 00 ffffffff 1e000000 28000000 70110100" ) );
	EXPECT_EQ( stored.size(), 1u + 17u );

	const auto loaded = Twk::CreateObject<IDetectDocumentEdgesParams>( u"Image.DetectDocumentEdgesParams" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, stored ), 0 );
	// The third parameter is 300, the value a new object has, since the record cannot carry the
	// 500.
	EXPECT_EQ( ValuesOf( *loaded ), ( CValues{ false, -1, 30, 300, 40, 70000 } ) );

	// The first record has a flag byte of 2, which is neither false nor true. The second has full
	// length but version 1, so only its first byte can cause the refusal. The loop adds each
	// shorter length, from 0 to 17 bytes.
	std::vector<CBytes> damaged = { Hex( "00 02 1e000000 1e000000 28000000 32000000" ), Hex( "01" ) + CBytes( 17, 0 ) };
	for( size_t length = 0; length < stored.size(); length++ ) {
		damaged.push_back( TestSupport::Truncated( stored, length ) );
	}
	for( const CBytes& bytes : damaged ) {
		const auto target = Twk::CreateObject<IDetectDocumentEdgesParams>( u"Image.DetectDocumentEdgesParams" );
		const std::string error = TestSupport::RaisedError( [&] { TestSupport::LoadRecord( *target, bytes ); } );
		EXPECT_TRUE( error == Twk::ERR_BAD_ARCHIVE.Name() || error == Twk::ERR_BAD_ARCHIVE_VERSION.Name() ) << bytes.size();
		// With the record cut after 17 bytes, only the last number is incomplete. Had the earlier
		// fields been stored as they were read, the flag would now be false and the first
		// parameter -1, so loading must read everything before it changes the object.
		EXPECT_EQ( ValuesOf( *target ), ( CValues{ true, 30, 30, 300, 40, 50 } ) ) << bytes.size();
	}
}

TEST( DocumentEdgesResultTest, CornersFlagsAndIndexes )
{
	const auto result = NewResult();
	EXPECT_FALSE( result->AreAllCornersFound() );
	EXPECT_EQ( result->GetValue(), 4 );
	EXPECT_EQ( result->GetRect(), Twk::CRect() );
	EXPECT_TRUE( result->GetPolygon().empty() );
	// The check inside the loop runs before each corner is marked, so one, two or three found
	// corners must not count as all.
	for( int k = 0; k < 4; k++ ) {
		EXPECT_EQ( result->GetCorner( k ), CPoint() );
		EXPECT_FALSE( result->AreAllCornersFound() );
		result->SetCornerFound( k, true );
	}
	EXPECT_TRUE( result->AreAllCornersFound() );
	result->SetCornerFound( 2, false );
	EXPECT_FALSE( result->AreAllCornersFound() );
	EXPECT_FALSE( result->IsCornerFound( 2 ) );

	// -1 and 4 lie just outside the valid indexes 0 to 3, and INT32_MIN is the lowest possible
	// index.
	for( const int index : { -1, 4, INT32_MIN } ) {
		EXPECT_INTERNAL_ERROR( result->IsCornerFound( index ) ) << index;
		EXPECT_INTERNAL_ERROR( result->GetCorner( index ) ) << index;
		EXPECT_INTERNAL_ERROR( result->SetCornerFound( index, true ) ) << index;
		EXPECT_INTERNAL_ERROR( result->SetCorner( index, CPoint( 1, 1 ) ) ) << index;
	}

	result->SetPolygon( { CPoint( 1, 2 ), CPoint( 3, 4 ), CPoint( 5, 6 ) } );
	// Sets the polygon from the object's own getter; the points must survive even if the setter is
	// handed the very array it is about to replace.
	result->SetPolygon( result->GetPolygon() );
	EXPECT_EQ( result->GetPolygon(), ( Twk::CArray<CPoint>{ CPoint( 1, 2 ), CPoint( 3, 4 ), CPoint( 5, 6 ) } ) );
}

TEST( DocumentEdgesResultTest, TheRecordRoundTripsAndDamageChangesNothing )
{
	const auto result = NewResult();
	result->SetCorner( 0, CPoint( 1, 2 ) );
	result->SetCorner( 3, CPoint( -7, 8 ) );
	result->SetCornerFound( 1, true );
	result->SetValue( -1 );
	result->SetPolygon( { CPoint( 9, 10 ) } );
	result->SetRect( Twk::CRect( 1, 2, 3, 4 ) );
	const CBytes stored = TestSupport::StoreRecord( *result );
	// A count of 4, then x and y of each corner as little-endian 32-bit numbers; f9ffffff is -7.
	const CBytes corners = Hex( "04000000 01000000 02000000 0000000000000000 0000000000000000 f9ffffff 08000000" );
	const CBytes flags = Hex( "04000000 00 01 00 00" );
	const CBytes tail = Hex( "01000000 09000000 0a000000 01000000 02000000 03000000 04000000" );
	// The value is written seven bits per byte, lowest first, with the high bit set on all but the
	// last byte. -1 has 32 one bits: four ff bytes carry 28 of them and 0f the last four. A small
	// value such as 4 takes the single byte 04.
	EXPECT_EQ( stored, Hex( "00" ) + corners + flags + Hex( "ffffffff0f" ) + tail );

	const auto loaded = NewResult();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, stored ), 0 );
	EXPECT_EQ( TestSupport::StoreRecord( *loaded ), stored );
	EXPECT_EQ( loaded->GetValue(), -1 );
	EXPECT_EQ( loaded->GetCorner( 3 ), CPoint( -7, 8 ) );

	const CBytes threeCorners = Hex( "03000000 0100000002000000 0000000000000000 0000000000000000" );
	struct CCase {
		std::string What;
		CBytes Bytes;
	};
	// Each record spoils one part and keeps valid bytes before it, so the error comes from that
	// part. The polygon count of 2^31 - 1 is followed by only 16 bytes and must end in the archive
	// error. In 8080808010 the last byte adds 16 * 2^28 = 2^32, one more than 32 bits can hold.
	std::vector<CCase> cases = {
		{ "three corners", Hex( "00" ) + threeCorners + flags + Hex( "04" ) + tail },
		{ "three flags", Hex( "00" ) + corners + Hex( "03000000 00 01 00" ) + Hex( "04" ) + tail },
		{ "flag byte 2", Hex( "00" ) + corners + Hex( "04000000 00 02 00 00" ) + Hex( "04" ) + tail },
		{ "corner count -1", Hex( "00 ffffffff" ) + CBytes( 40, 0 ) },
		{ "polygon count -1", Hex( "00" ) + corners + flags + Hex( "04 ffffffff" ) + CBytes( 16, 0 ) },
		{ "polygon count 2^31 - 1", Hex( "00" ) + corners + flags + Hex( "04 ffffff7f" ) + CBytes( 16, 0 ) },
		{ "value of 2^32", Hex( "00" ) + corners + flags + Hex( "8080808010" ) + tail },
	};
	for( size_t length = 0; length < stored.size(); length++ ) {
		cases.push_back( { "cut after " + std::to_string( length ), TestSupport::Truncated( stored, length ) } );
	}
	for( const CCase& c : cases ) {
		const auto target = NewResult();
		// 11 differs from both the default 4 and the stored -1, so a load that resets the target
		// or applies part of the record shows up. Corner 1 is the one marked found in the stored
		// record, which makes it the flag to check below.
		target->SetValue( 11 );
		target->SetPolygon( { CPoint( 5, 5 ) } );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, c.Bytes ), Twk::ERR_BAD_ARCHIVE ) << c.What;
		EXPECT_EQ( target->GetValue(), 11 ) << c.What;
		EXPECT_EQ( target->GetPolygon(), Twk::CArray<CPoint>{ CPoint( 5, 5 ) } ) << c.What;
		EXPECT_FALSE( target->IsCornerFound( 1 ) ) << c.What;
	}
}

} // namespace
