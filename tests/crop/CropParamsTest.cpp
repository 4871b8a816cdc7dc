// The crop parameters: defaults and their bytes, values that travel unchanged
// with their converter, the older record versions, and damaged records.
#include "image/crop/CropParams.h"

#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Image::ICoordinatesConverter;
using Image::ICropParams;
using TestSupport::CBytes;
using TestSupport::Hex;
using TestSupport::operator+;

// Puts the crop parameters through their setters, getters and archive form, comparing the fields
// as one value. A snapshot struct takes what the getters return, with the converter replaced by
// its serialised bytes, so two objects holding separate converters can still compare equal.
// Records come either from the object itself or from hex written by hand, which fixes the byte
// layout as well as the round trip. A load that fails must leave the snapshot taken before it
// intact.
Twk::CPtr<ICropParams> CreateParams()
{
	return Twk::CreateObject<ICropParams>( u"Image.CropParams" );
}

// The fields in record order, the converter by its object record.
struct CFields {
	// The struct is filled by position, so a field added or moved here must move in Fields and in
	// the braced lists of the tests as well. Two neighbouring bools or integers swapped by mistake
	// would still compile.
	int32_t MaxHypothesesCount;
	CBytes Converter;
	bool FilterByContrastDirection;
	bool FilterByContrast;
	int32_t RectangleMode;
	int32_t CropMode;
	double AspectRatio;
	int32_t ImageSource;
	bool UseLaunchCriteria;
	int32_t CnnCropMode;

	// Compares member by member in declaration order, the double exactly. That suits values which
	// are stored bit for bit and not computed; a NaN would not equal itself.
	friend bool operator==( const CFields&, const CFields& ) = default;
};

// Serialising gives a comparison by content where the pointers differ. Null is accepted too and
// has a record of its own.
CBytes ObjectRecord( const Twk::IObject* object )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive.WriteObject( object ); } );
}

CFields Fields( const ICropParams& params )
{
	return { params.GetMaxHypothesesCount(), ObjectRecord( params.GetCoordinatesConverter().Ptr() ),
		params.GetFilterByContrastDirection(), params.GetFilterByContrast(), params.GetRectangleMode(), params.GetCropMode(),
		params.GetAspectRatio(), params.GetImageSource(), params.GetUseLaunchCriteria(), params.GetCnnCropMode() };
}

// Found by GoogleTest through argument lookup when a comparison fails. Only the size of the
// converter's record is printed, so two different converters of equal record length look the same
// in the message.
void PrintTo( const CFields& f, std::ostream* os )
{
	*os << "{" << f.MaxHypothesesCount << ", converter of " << f.Converter.size() << " bytes, " << f.FilterByContrastDirection << ", "
		<< f.FilterByContrast << ", " << f.RectangleMode << ", " << f.CropMode << ", " << f.AspectRatio << ", " << f.ImageSource << ", "
		<< f.UseLaunchCriteria << ", " << f.CnnCropMode << "}";
}

// Made by the same helper that Fields uses, so a params object without a converter compares equal
// to it. Inside a whole record it is the single byte 00.
const CBytes NullObject = ObjectRecord( nullptr );

// A scale, then a cut, in a chain from the creator.
Twk::CPtr<ICoordinatesConverter> Chain()
{
	const auto creator = Image::CreateCoordinatesConvertersCreator();
	const auto chain = creator->CreateCompoundConverter( Twk::CSize( 200, 100 ) );
	// Each step starts from the size the one before it ends with: 200x100 becomes 100x50, and the
	// cut takes 80x40 at (10, 5) from that, ending at (90, 45) inside it. Appending in the other
	// order would break this match.
	chain->Append( creator->CreateScaleConverter( Twk::CSize( 200, 100 ), Twk::CSize( 100, 50 ) ).Ptr() );
	chain->Append( creator->CreateCutConverter( Twk::CSize( 100, 50 ), Twk::CSize( 80, 40 ), Twk::CPoint( 10, 5 ) ).Ptr() );
	return chain;
}

TEST( CropParamsTest, AFreshObjectHasTheDefaultsAndTheirRecord )
{
	const auto params = CreateParams();
	EXPECT_EQ( params->RefCount(), 1 );
	EXPECT_EQ( Fields( *params ), ( CFields{ 1, NullObject, false, false, 1, 4, 0.0, 2, true, 1 } ) );
	// Version, count, null converter, filters, rectangle and crop modes,
	// aspect ratio, image source, launch criteria, CNN crop mode.
	EXPECT_EQ( TestSupport::StoreRecord( *params ), Hex( "05 01000000 00 00 00 01 04 0000000000000000 02 01 01000000" ) );
}

TEST( CropParamsTest, EveryValueTravelsUnchangedWithItsConverter )
{
	const auto creator = Image::CreateCoordinatesConvertersCreator();
	struct CCase {
		const char* What;
		Twk::CPtr<ICoordinatesConverter> Converter;
		CFields Values;
	};
	// The converter bytes in Values stay empty here and are filled in from the real converter
	// inside the loop.
	const CCase cases[] = {
		{ "no converter", nullptr, { 7, {}, true, false, 0, 0, 1.414, 0, false, 0 } },
		{ "identity", creator->CreateIdentityConverter( Twk::CSize( 640, 480 ) ), { 1, {}, false, true, 2, 300, -2.5, 1, true, 3 } },
		// Values the setters take unchecked: negative and large compact fields.
		{ "chain", Chain(), { -3, {}, true, true, -1, INT32_MIN, 0.75, INT32_MAX, false, -7 } },
	};
	// Two independent ways to copy, held to the same expectations: storing and loading a record,
	// and duplicating the object. The duplicate comes back under a general type, and a failed cast
	// gives null, which the loop checks before using it.
	const std::function<Twk::CPtr<ICropParams>( ICropParams& )> copiers[] = {
		[]( ICropParams& params ) {
			const auto read = CreateParams();
			// EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
			// stand in a lambda that returns one.
			EXPECT_EQ( TestSupport::LoadRecord( *read, TestSupport::StoreRecord( params ) ), 0 );
			return read;
		},
		[]( ICropParams& params ) { return Twk::CPtr<ICropParams>( dynamic_cast<ICropParams*>( Twk::DuplicateObject( params ).Ptr() ) ); },
	};
	for( const CCase& c : cases ) {
		const auto params = CreateParams();
		const CFields& v = c.Values;
		params->SetMaxHypothesesCount( v.MaxHypothesesCount );
		params->SetCoordinatesConverter( c.Converter.Ptr() );
		params->SetFilterByContrastDirection( v.FilterByContrastDirection );
		params->SetFilterByContrast( v.FilterByContrast );
		params->SetRectangleMode( v.RectangleMode );
		params->SetCropMode( v.CropMode );
		params->SetAspectRatio( v.AspectRatio );
		params->SetImageSource( v.ImageSource );
		params->SetUseLaunchCriteria( v.UseLaunchCriteria );
		params->SetCnnCropMode( v.CnnCropMode );
		CFields expected = v;
		expected.Converter = ObjectRecord( c.Converter.Ptr() );
		EXPECT_EQ( Fields( *params ), expected ) << c.What;
		// Compares pointers: the setter keeps the very object it was given, while a copy of the
		// parameters must come with a different one.
		EXPECT_EQ( params->GetCoordinatesConverter(), c.Converter ) << c.What;
		for( const auto& copy : copiers ) {
			const auto read = copy( *params );
			ASSERT_TRUE( read != nullptr ) << c.What;
			EXPECT_EQ( Fields( *read ), expected ) << c.What;
			if( c.Converter != nullptr ) {
				// A copy of its own that maps alike.
				const auto converter = read->GetCoordinatesConverter();
				ASSERT_TRUE( converter != nullptr ) << c.What;
				EXPECT_NE( converter, c.Converter ) << c.What;
				EXPECT_EQ( converter->ForwardPoint( Twk::CPoint( 60, 30 ) ), c.Converter->ForwardPoint( Twk::CPoint( 60, 30 ) ) ) << c.What;
			}
		}
	}
	// A compact value of 300 takes two bytes; -1 is stored as its 32-bit pattern.
	const auto params = CreateParams();
	// 300 is 2 * 128 + 44, so the low seven bits 44 go first with the continuation bit, AC, and
	// then 02. The pattern of -1 has 32 set bits: four groups of seven give FF each and the last
	// four bits give 0F.
	params->SetCropMode( 300 );
	params->SetImageSource( -1 );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), Hex( "05 01000000 00 00 00 01 AC02 0000000000000000 FFFFFFFF0F 01 01000000" ) );
}

TEST( CropParamsTest, TheConverterIsReleasedWhenReplacedAndWithTheObject )
{
	const auto converter = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 10, 10 ) );
	// Taken as the baseline, so the test does not depend on how many references the factory's
	// result starts with.
	const long alone = converter->RefCount();
	{
		const auto params = CreateParams();
		params->SetCoordinatesConverter( converter.Ptr() );
		EXPECT_EQ( converter->RefCount(), alone + 1 );
		params->SetCoordinatesConverter( nullptr );
		EXPECT_EQ( converter->RefCount(), alone );
		EXPECT_TRUE( params->GetCoordinatesConverter() == nullptr );
		// Set once more so that the end of the scope, and not another setter call, has to give the
		// reference back.
		params->SetCoordinatesConverter( converter.Ptr() );
	}
	EXPECT_EQ( converter->RefCount(), alone );
}

// A record of the given version with count 3, no converter, filters true
// and false, crop mode 2, aspect ratio 1.5 and image source 1; rectangle
// and tail as given.
CBytes OlderRecord( int version, const CBytes& rectangle, const CBytes& tail )
{
	// Only the part that the versions share is written through the archive. The rectangle field is
	// left to the caller, since version 0 has a plain byte there and later ones a compact number.
	CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.WriteCompact( static_cast<uint64_t>( version ) );
		archive << int32_t{ 3 };
		archive.WriteObject( nullptr );
		archive << true << false;
	} );
	// 000000000000F83F is the double 1.5, low byte first, between crop mode 02 and image source
	// 01. What follows differs by version: nothing, the obsolete byte, the launch criteria or the
	// CNN crop mode.
	return bytes + rectangle + Hex( "02 000000000000F83F 01" ) + tail;
}

TEST( CropParamsTest, OlderRecordsReadWithTheirOwnFields )
{
	struct CCase {
		const char* What;
		CBytes Bytes;
		int32_t RectangleMode;
		bool UseLaunchCriteria;
		int32_t CnnCropMode;
	};
	const CCase cases[] = {
		{ "version 0, rectangles on", OlderRecord( 0, Hex( "01" ), {} ), 2, false, 1 },
		{ "version 0, any other byte", OlderRecord( 0, Hex( "07" ), {} ), 2, false, 1 },
		{ "version 0, rectangles off", OlderRecord( 0, Hex( "00" ), {} ), 0, false, 1 },
		{ "version 1, compact mode", OlderRecord( 1, Hex( "01" ), {} ), 1, false, 1 },
		{ "version 2, obsolete byte", OlderRecord( 2, Hex( "00" ), Hex( "01" ) ), 0, false, 1 },
		{ "version 3, obsolete byte, criteria", OlderRecord( 3, Hex( "02" ), Hex( "00 01" ) ), 2, true, 1 },
		{ "version 4, criteria", OlderRecord( 4, Hex( "01" ), Hex( "01" ) ), 1, true, 1 },
		{ "version 5, CNN crop mode", OlderRecord( 5, Hex( "00" ), Hex( "00 02000000" ) ), 0, false, 2 },
	};
	for( const CCase& c : cases ) {
		const auto params = CreateParams();
		EXPECT_EQ( TestSupport::LoadRecord( *params, c.Bytes ), 0 ) << c.What;
		// A fresh object has its launch criteria on, yet records before version 3 must read as
		// off, so the loader has to set the field even when the record lacks it. The CNN crop mode
		// reads as 1 before version 5.
		EXPECT_EQ( Fields( *params ), ( CFields{ 3, NullObject, true, false, c.RectangleMode, 2, 1.5, 1, c.UseLaunchCriteria, c.CnnCropMode } ) )
			<< c.What;
	}
}

TEST( CropParamsTest, DamagedRecordsAreBadArchivesAndChangeNothing )
{
	// The chain and the two-byte crop mode make the record long and nested, so the cuts below also
	// fall inside the converter's own record and in the middle of a compact number.
	const auto full = CreateParams();
	full->SetCoordinatesConverter( Chain().Ptr() );
	full->SetCropMode( 300 );
	const CBytes good = TestSupport::StoreRecord( *full );
	const CBytes curve = ObjectRecord( Twk::CreateObject<Twk::IObject>( u"Image.ImageCurve" ).Ptr() );

	struct CCase {
		std::string What;
		CBytes Bytes;
		const Twk::CError* Error;
	};
	// Apart from the later version, which has its own error, the cases give the general archive
	// error. Bytes for bools must be 0 or 1. In 8080808010 the last group is 16 shifted by 28
	// bits, which is 2^32, one more than 32 bits can hold.
	std::vector<CCase> cases = {
		{ "a later version", Hex( "06" ) + CBytes( 30, 0 ), &Twk::ERR_BAD_ARCHIVE_VERSION },
		// The curve's record where the converter's belongs.
		{ "an image curve for the converter", Hex( "05 03000000" ) + curve + Hex( "00 00 01 04 0000000000000000 02 01 01000000" ),
			&Twk::ERR_BAD_ARCHIVE },
		{ "directed filter byte 2", Hex( "05 01000000 00 02 00 01 04 0000000000000000 02 01 01000000" ), &Twk::ERR_BAD_ARCHIVE },
		{ "filter byte 2", Hex( "05 01000000 00 00 02 01 04 0000000000000000 02 01 01000000" ), &Twk::ERR_BAD_ARCHIVE },
		{ "criteria byte 2", Hex( "05 01000000 00 00 00 01 04 0000000000000000 02 02 01000000" ), &Twk::ERR_BAD_ARCHIVE },
		{ "obsolete byte 2", OlderRecord( 3, Hex( "01" ), Hex( "02 01" ) ), &Twk::ERR_BAD_ARCHIVE },
		{ "rectangle mode of 2^32", Hex( "05 01000000 00 00 00 8080808010 04 0000000000000000 02 01 01000000" ), &Twk::ERR_BAD_ARCHIVE },
		{ "crop mode of 2^32", Hex( "05 01000000 00 00 00 01 8080808010 0000000000000000 02 01 01000000" ), &Twk::ERR_BAD_ARCHIVE },
		{ "image source of 2^35", Hex( "05 01000000 00 00 00 01 04 0000000000000000 8080808080 01 01 01000000" ), &Twk::ERR_BAD_ARCHIVE },
	};
	// Starts at the empty record and stops one byte short of the full one, which would load.
	for( size_t length = 0; length < good.size(); length++ ) {
		cases.push_back( { "cut after " + std::to_string( length ) + " bytes", TestSupport::Truncated( good, length ), &Twk::ERR_BAD_ARCHIVE } );
	}
	for( const CCase& c : cases ) {
		const auto params = CreateParams();
		// Values unlike the defaults, so that a load which resets the object before failing is
		// noticed as well as one that stores part of the record.
		params->SetCoordinatesConverter( Image::CreateIdentityCoordinatesConverter( Twk::CSize( 3, 4 ) ).Ptr() );
		params->SetAspectRatio( 0.5 );
		params->SetCnnCropMode( 2 );
		const CFields before = Fields( *params );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *params, c.Bytes ), *c.Error ) << c.What;
		EXPECT_EQ( Fields( *params ), before ) << c.What;
	}
}

} // namespace
