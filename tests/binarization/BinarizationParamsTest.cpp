// "Image.BinarizationParams": defaults, accessors, the archive record and a
// table of damaged records; the rectangle array's own form.
#include "image/binarization/BinarizationParams.h"
#include "image/binarization/RectArrayArchive.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::CBytes;
using Twk::CRect;

Twk::CPtr<Image::IBinarizationParams> NewParams()
{
	return Twk::CreateObject<Image::IBinarizationParams>( u"Image.BinarizationParams" );
}

// The record of a default object, as the flags and count bytes say.
CBytes DefaultRecord()
{
	// Byte 0 is the version, 1 to 4 the resolution of -1, 5 the texture flag and 6 the brightness
	// flag. The rectangle fills bytes 7 to 22. The fourth, elongated-edges and fifth flags are at
	// 23, 24 and 25, and the count ends the 30 bytes. The damaged records below rely on these
	// offsets.
	CBytes bytes{ 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0 };
	bytes.insert( bytes.end(), 16, 0 );
	bytes.insert( bytes.end(), { 0, 0, 0, 0, 0, 0, 0 } );
	return bytes;
}

// Writes the low byte first, whatever the machine's own order: 300 becomes 2C 01 00 00 and -5
// becomes FB FF FF FF. The unsigned cast keeps the shift of a negative value well defined.
void AppendInt( CBytes& bytes, int32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes.push_back( static_cast<uint8_t>( static_cast<uint32_t>( value ) >> ( 8 * i ) ) );
	}
}

TEST( BinarizationParamsTest, DefaultsAndTheirRecord )
{
	const Twk::CPtr<Image::IBinarizationParams> params = NewParams();
	EXPECT_EQ( params->GetResolution(), -1 );
	EXPECT_TRUE( params->GetTextureFiltering() );
	EXPECT_FALSE( params->GetBrightnessAdjustment() );
	EXPECT_FALSE( params->GetElongatedEdgesAsLines() );
	EXPECT_EQ( params->GetRectangle(), CRect() );
	EXPECT_FALSE( params->GetFourthFlag() );
	EXPECT_FALSE( params->GetFifthFlag() );
	// Starts with a rectangle in it, so an empty array afterwards shows that the getter replaces
	// the contents rather than appending to them.
	Twk::CArray<CRect> rects{ CRect( 1, 2, 3, 4 ) };
	params->GetRectangles( rects );
	EXPECT_TRUE( rects.empty() );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), DefaultRecord() );
}

TEST( BinarizationParamsTest, RecordKeepsDeclarationOrderAndRoundTrips )
{
	const Twk::CPtr<Image::IBinarizationParams> params = NewParams();
	params->SetResolution( 300 );
	// This flag and the next are both set against their defaults, so the record must hold 0, 1
	// where a default one holds 1, 0.
	params->SetTextureFiltering( false );
	params->SetBrightnessAdjustment( true );
	params->SetRectangle( CRect( 10, 20, 30, 40 ) );
	params->SetFourthFlag( true );
	// False between two true flags, so a record that put this flag in another place among the
	// three would not read 1, 0, 1.
	params->SetElongatedEdgesAsLines( false );
	params->SetFifthFlag( true );
	params->SetRectangles( { CRect( 1, 2, 3, 4 ), CRect( -5, -6, 7, 8 ) } );

	CBytes expected{ 0 };
	AppendInt( expected, 300 );
	expected.insert( expected.end(), { 0, 1 } );
	for( const int32_t side : { 10, 20, 30, 40 } ) {
		AppendInt( expected, side );
	}
	// The elongated-edges flag follows the fourth flag.
	expected.insert( expected.end(), { 1, 0, 1 } );
	AppendInt( expected, 2 );
	for( const int32_t side : { 1, 2, 3, 4, -5, -6, 7, 8 } ) {
		AppendInt( expected, side );
	}
	const CBytes bytes = TestSupport::StoreRecord( *params );
	EXPECT_EQ( bytes, expected );

	const Twk::CPtr<Image::IBinarizationParams> loaded = NewParams();
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	// Storing the loaded object again compares all the recorded fields at once, including the
	// flags that are not read back one by one here.
	EXPECT_EQ( TestSupport::StoreRecord( *loaded ), bytes );
	EXPECT_EQ( loaded->GetRectangle(), CRect( 10, 20, 30, 40 ) );

	// A record without rectangles empties a loaded array.
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, DefaultRecord() ), 0 );
	Twk::CArray<CRect> rects;
	loaded->GetRectangles( rects );
	EXPECT_TRUE( rects.empty() );
}

TEST( BinarizationParamsTest, RectanglesAreCopiedBothWays )
{
	const Twk::CPtr<Image::IBinarizationParams> params = NewParams();
	Twk::CArray<CRect> given{ CRect( 0, 0, 5, 5 ), CRect( 5, 5, 9, 9 ) };
	params->SetRectangles( given );
	// Changes the caller's array after it was handed over; the object must still return two
	// rectangles.
	given.push_back( CRect( 1, 1, 2, 2 ) );
	// Longer than the stored array, so a getter that overwrote elements without shrinking the
	// array would leave a third one behind.
	Twk::CArray<CRect> out{ CRect( 7, 7, 8, 8 ), CRect( 7, 7, 8, 8 ), CRect( 7, 7, 8, 8 ) };
	params->GetRectangles( out );
	EXPECT_EQ( out, ( Twk::CArray<CRect>{ CRect( 0, 0, 5, 5 ), CRect( 5, 5, 9, 9 ) } ) );
}

// Each row breaks a record; the object keeps what it held.
TEST( BinarizationParamsTest, DamagedRecordsAreRefused )
{
	const auto withCount = []( int32_t count, int rects ) {
		CBytes bytes = DefaultRecord();
		// Drops the four count bytes that end the default record, so that another count and its
		// rectangles can follow.
		bytes.resize( bytes.size() - 4 );
		AppendInt( bytes, count );
		// Four integers make a rectangle. A count of 3 with two rectangles therefore has 32 bytes
		// behind it where 48 are needed.
		for( int i = 0; i < 4 * rects; i++ ) {
			AppendInt( bytes, i );
		}
		return bytes;
	};
	const auto withByte = []( size_t index, uint8_t value ) {
		CBytes bytes = DefaultRecord();
		// Overwrites one byte and keeps the length, so a refusal comes from the value alone.
		bytes[index] = value;
		return bytes;
	};
	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "texture flag 2", withByte( 5, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "brightness flag 255", withByte( 6, 255 ), Twk::ERR_BAD_ARCHIVE },
		{ "fourth flag 2", withByte( 23, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "elongated flag 2", withByte( 24, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "fifth flag 2", withByte( 25, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "count -1", withCount( -1, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31", withCount( INT32_MIN, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31 - 1", withCount( INT32_MAX, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "count above the rectangles", withCount( 3, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated rectangle", TestSupport::Truncated( DefaultRecord(), 12 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer version", withByte( 0, 1 ), Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IBinarizationParams> params = NewParams();
		// Neither value is a default. The damaged records hold a resolution of -1 ahead of their
		// broken flag or count, so finding 150 afterwards shows that a failed load does not leave
		// the fields it had already read in the object.
		params->SetResolution( 150 );
		params->SetRectangles( { CRect( 1, 1, 2, 2 ) } );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *params, c.Bytes ), c.Error );
		EXPECT_EQ( params->GetResolution(), 150 );
		Twk::CArray<CRect> rects;
		params->GetRectangles( rects );
		EXPECT_EQ( rects.size(), 1u );
	}
}

// The count raw, 16 bytes a rectangle; loading replaces what the array held,
// and a count the bytes cannot hold is refused before the array is sized.
TEST( BinarizationParamsTest, RectangleArraysRoundTrip )
{
	// The last value has four different bytes, which must be stored as 04 03 02 01; a wrong byte
	// order could not go unnoticed.
	Twk::CArray<CRect> rects{ CRect( 1, 2, 3, 4 ), CRect( -5, 6, 7, 0x01020304 ) };
	// The same function stores and loads; the archive it is given decides the direction.
	const CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { Image::SerializeRectArray( rects, archive ); } );
	CBytes expected;
	AppendInt( expected, 2 );
	for( const CRect& rect : rects ) {
		for( const int32_t value : { rect.left, rect.top, rect.right, rect.bottom } ) {
			AppendInt( expected, value );
		}
	}
	EXPECT_EQ( bytes, expected );
	Twk::CArray<CRect> loaded{ CRect( 9, 9, 9, 9 ) };
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { Image::SerializeRectArray( loaded, archive ); } ), 0 );
	EXPECT_EQ( loaded, rects );
	CBytes empty;
	AppendInt( empty, 0 );
	TestSupport::LoadBytes( empty, [&]( Twk::CArchive& archive ) { Image::SerializeRectArray( loaded, archive ); } );
	EXPECT_TRUE( loaded.empty() );
	for( const int32_t count : { -1, INT32_MAX } ) {
		CBytes damaged;
		AppendInt( damaged, count );
		// Ten bytes are fewer than one rectangle's 16, so no positive count could be met.
		damaged.insert( damaged.end(), 10, 0 );
		// Refilled for each count, since the refused load before it left the array empty.
		loaded = rects;
		EXPECT_CHECK_ERROR(
			TestSupport::LoadBytes( damaged, [&]( Twk::CArchive& archive ) { Image::SerializeRectArray( loaded, archive ); } ), Twk::ERR_BAD_ARCHIVE );
		// The bare array ends up empty after a refusal, whereas the parameter object in the test
		// above keeps its earlier rectangles. Code that calls the array function directly cannot
		// count on the old contents after an error.
		EXPECT_TRUE( loaded.empty() );
	}
}

} // namespace
