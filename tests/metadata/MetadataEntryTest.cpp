// Metadata entries: the setter rules per TIFF type, the family getters, copies,
// and the archive record with its damaged forms.
#include "image/metadata/MetadataEntry.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Image::CMetadataEntry;
using Image::TMetadataEntryType;
using TestSupport::CBytes;
using Twk::CArray;
using Twk::CUnicodeString;
using Twk::rational;

TEST( MetadataEntryTest, NewEntryIsEmptyAndRefusesEveryGetter )
{
	// Made through the factory and used through the interface, so the registration is covered too.
	const auto created = Twk::CreateObject<Image::IMetadataEntry>( u"Image.MetadataEntry" );
	EXPECT_EQ( created->GetType(), Image::MET_None );
	EXPECT_EQ( created->GetCount(), 0 );
	// The arguments start with recognisable values because a refused getter must leave them alone,
	// as the checks at the end show.
	double d = 7;
	rational r( 7 );
	CUnicodeString s( u"x" );
	int64_t i = 7;
	CArray<unsigned char> bytes{ 1 };
	EXPECT_FALSE( created->GetDoubleValue( d ) );
	EXPECT_FALSE( created->GetRationalValue( r ) );
	EXPECT_FALSE( created->GetStringValue( s ) );
	EXPECT_FALSE( created->GetIntegerValue( i ) );
	EXPECT_FALSE( created->GetBytes( bytes ) );
	EXPECT_EQ( d, 7 );
	EXPECT_EQ( i, 7 );
	EXPECT_EQ( s, u"x" );
	EXPECT_EQ( bytes.size(), 1u );
}

TEST( MetadataEntryTest, IntegerSetterAppliesTheSignRuleOfItsType )
{
	// Types 1, 3 and 4 are unsigned and refuse -1, while 6, 8 and 9 take it. The types are plain
	// ints so that codes such as 13, which no setter here takes, can be tried too.
	struct {
		int64_t value;
		int type;
		bool accepted;
	} const cases[] = {
		{ 300, 1, true },  // no width check: a BYTE may hold 300
		{ 70000, 3, true },
		{ -1, 1, false },
		{ -1, 3, false },
		{ -1, 4, false },
		{ -1, 6, true },
		{ -1, 8, true },
		{ INT64_MIN, 9, true },
		{ 1, 2, false },  // other families
		{ 1, 5, false },
		{ 1, 0, false },
		{ 1, 13, false },
	};
	for( const auto& c : cases ) {
		CMetadataEntry entry;
		// The string serves both branches: an accepted call must replace it with an integer, and a
		// refused call must leave it readable.
		entry.SetStringValue( u"before", Image::MET_Ascii );
		const auto type = static_cast<TMetadataEntryType>( c.type );
		if( c.accepted ) {
			entry.SetIntegerValue( c.value, type );
			int64_t read = 0;
			EXPECT_TRUE( entry.GetIntegerValue( read ) );
			EXPECT_EQ( read, c.value );
			EXPECT_EQ( entry.GetType(), type );
			EXPECT_EQ( entry.GetCount(), 1 );
		} else {
			EXPECT_INTERNAL_ERROR( entry.SetIntegerValue( c.value, type ) ) << c.value << " " << c.type;
			// A refused call leaves the entry as it was.
			CUnicodeString text;
			EXPECT_TRUE( entry.GetStringValue( text ) );
			EXPECT_EQ( text, u"before" );
		}
	}
}

TEST( MetadataEntryTest, SettersRefuseOtherFamiliesAndEmptyValues )
{
	CMetadataEntry entry;
	// The same fraction is refused as an unsigned rational and accepted as a signed one on the
	// next line.
	EXPECT_INTERNAL_ERROR( entry.SetRationalValue( rational( -1, 2 ), Image::MET_Rational ) );
	// This value has to outlive all the refused calls below; it is read back near the end of the
	// test.
	entry.SetRationalValue( rational( -1, 2 ), Image::MET_SRational );
	EXPECT_EQ( entry.GetType(), Image::MET_SRational );
	EXPECT_INTERNAL_ERROR( entry.SetDoubleValue( 1.0, Image::MET_Rational ) );
	EXPECT_INTERNAL_ERROR( entry.SetStringValue( u"a", Image::MET_Undefined ) );
	EXPECT_INTERNAL_ERROR( entry.SetRationalValue( rational( 1 ), Image::MET_Double ) );
	// A list setter needs at least one value, whatever its family.
	EXPECT_INTERNAL_ERROR( entry.SetIntegerValues( {}, Image::MET_Long ) );
	EXPECT_INTERNAL_ERROR( entry.SetStringValues( {}, Image::MET_Ascii ) );
	EXPECT_INTERNAL_ERROR( entry.SetDoubleValues( {}, Image::MET_Float ) );
	EXPECT_INTERNAL_ERROR( entry.SetRationalValues( {}, Image::MET_SRational ) );
	// One negative element refuses the whole list; the 1 before it is not stored.
	EXPECT_INTERNAL_ERROR( entry.SetIntegerValues( { 1, -2 }, Image::MET_Short ) );
	const unsigned char byte = 1;
	EXPECT_INTERNAL_ERROR( entry.SetBytes( &byte, 0, Image::MET_Undefined ) );
	// BYTE belongs to the integer family, so raw bytes are refused under it even with a valid
	// length.
	EXPECT_INTERNAL_ERROR( entry.SetBytes( &byte, 1, Image::MET_Byte ) );
	rational value;
	EXPECT_TRUE( entry.GetRationalValue( value ) );
	EXPECT_EQ( value, rational( -1, 2 ) );
	// An empty string is a value.
	entry.SetStringValue( u"", Image::MET_Ascii );
	// An empty string still counts as one value, unlike the empty list refused above.
	EXPECT_EQ( entry.GetCount(), 1 );
}

TEST( MetadataEntryTest, GettersAnswerOnlyForTheirFamily )
{
	CMetadataEntry entry;
	entry.SetIntegerValues( { 5, 6, 7 }, Image::MET_Long );
	EXPECT_EQ( entry.GetCount(), 3 );
	int64_t first = 0;
	EXPECT_TRUE( entry.GetIntegerValue( first ) );
	EXPECT_EQ( first, 5 );
	// Four old elements against three stored ones: the getter must replace the array, not append
	// to it or overwrite just its front.
	CArray<int64_t> all{ 99, 98, 97, 96 };
	EXPECT_TRUE( entry.GetIntegerValues( all ) );
	EXPECT_EQ( all, ( CArray<int64_t>{ 5, 6, 7 } ) );
	double d = 0;
	rational r;
	EXPECT_FALSE( entry.GetDoubleValue( d ) );
	EXPECT_FALSE( entry.GetRationalValue( r ) );

	entry.SetRationalValue( rational( 3, 4 ), Image::MET_Rational );
	// No conversion takes place between families: 3/4 has an exact double value, and the double
	// getter still refuses it.
	EXPECT_FALSE( entry.GetDoubleValue( d ) );
	EXPECT_FALSE( entry.GetIntegerValue( first ) );
	CArray<rational> rationals;
	EXPECT_TRUE( entry.GetRationalValues( rationals ) );
	// The list getter also serves an entry filled by the single-value setter, giving a list of
	// one.
	EXPECT_EQ( rationals, CArray<rational>{ rational( 3, 4 ) } );

	// Every code of the integer family reads alike.
	for( const int type : { 1, 3, 4, 6, 8, 9 } ) {
		entry.SetIntegerValue( 42, static_cast<TMetadataEntryType>( type ) );
		EXPECT_TRUE( entry.GetIntegerValue( first ) );
		EXPECT_EQ( first, 42 );
	}
	// A FLOAT entry holds doubles.
	entry.SetDoubleValues( { 0.1, -2.5 }, Image::MET_Float );
	CArray<double> doubles;
	EXPECT_TRUE( entry.GetDoubleValues( doubles ) );
	// 0.1 would change if it were narrowed to 32 bits, so the exact comparison proves that a FLOAT
	// entry keeps full doubles.
	EXPECT_EQ( doubles, ( CArray<double>{ 0.1, -2.5 } ) );
}

TEST( MetadataEntryTest, BytesKeepTheirLengthOutsideTheCount )
{
	CMetadataEntry entry;
	const unsigned char data[] = { 1, 2, 3, 4, 5 };
	entry.SetBytes( data, 5, Image::MET_Undefined );
	EXPECT_EQ( entry.GetType(), Image::MET_Undefined );
	// Five bytes are held and the count is still 0. Code that needs the length must take it from
	// the array GetBytes fills, not from GetCount.
	EXPECT_EQ( entry.GetCount(), 0 );
	CArray<unsigned char> bytes;
	EXPECT_TRUE( entry.GetBytes( bytes ) );
	EXPECT_EQ( bytes, ( CArray<unsigned char>{ 1, 2, 3, 4, 5 } ) );
}

TEST( MetadataEntryTest, SetterOfAnotherFamilyRetypesTheEntry )
{
	CMetadataEntry entry;
	entry.SetStringValues( { u"a", u"b" }, Image::MET_Ascii );
	// The two strings are dropped as a whole, so the count falls from 2 to 1 and the string getter
	// refuses from then on.
	entry.SetDoubleValue( 2.5, Image::MET_Double );
	EXPECT_EQ( entry.GetType(), Image::MET_Double );
	EXPECT_EQ( entry.GetCount(), 1 );
	CUnicodeString text;
	EXPECT_FALSE( entry.GetStringValue( text ) );
	entry.Clear();
	EXPECT_EQ( entry.GetType(), Image::MET_None );
	EXPECT_EQ( entry.GetCount(), 0 );
}

TEST( MetadataEntryTest, CopyOwnsItsValues )
{
	CMetadataEntry source;
	source.SetStringValues( { u"one", u"two" }, Image::MET_Ascii );
	CMetadataEntry copy;
	// The target starts with a value of another family, so CopyFrom has to change its type as well
	// as its values.
	copy.SetIntegerValue( 1, Image::MET_Short );
	copy.CopyFrom( source );
	// Changing the source after the copy would alter the copy too if both shared their strings.
	source.SetStringValue( u"changed", Image::MET_Ascii );
	CArray<CUnicodeString> values;
	EXPECT_TRUE( copy.GetStringValues( values ) );
	EXPECT_EQ( values, ( CArray<CUnicodeString>{ u"one", u"two" } ) );

	const unsigned char data[] = { 9, 8 };
	source.SetBytes( data, 2, Image::MET_Undefined );
	copy.CopyFrom( source );
	// Comparing the stored records checks type, length and bytes at once.
	EXPECT_EQ( TestSupport::StoreRecord( copy ), TestSupport::StoreRecord( source ) );
	CMetadataEntry empty;
	copy.CopyFrom( empty );
	// Copying an empty entry clears the target and does not leave its old bytes in place.
	EXPECT_EQ( copy.GetType(), Image::MET_None );
}

// One entry of each family with its expected record after the version byte.
struct CRecordCase {
	const char* name;
	// Applied to a new entry, so a case describes the entry's whole content.
	std::function<void( CMetadataEntry& )> fill;
	CBytes body;
};

std::vector<CRecordCase> RecordCases()
{
	// After the type byte comes a four-byte count, low byte first, then the values: eight bytes
	// for an integer, two four-byte halves for a fraction, a length and two-byte characters for a
	// string. So -3/2 is FD FF FF FF, 02 00 00 00. Raw bytes put their length where the count
	// stands, and the empty entry ends after its type.
	return {
		{ "empty", []( CMetadataEntry& ) {}, { 0 } },
		{ "slong", []( CMetadataEntry& e ) { e.SetIntegerValues( { -1, 2 }, Image::MET_SLong ); },
			{ 9, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0 } },
		{ "ascii", []( CMetadataEntry& e ) { e.SetStringValue( u"Ab", Image::MET_Ascii ); },
			{ 2, 1, 0, 0, 0, 2, 'A', 0, 'b', 0 } },
		{ "srational", []( CMetadataEntry& e ) { e.SetRationalValue( rational( -3, 2 ), Image::MET_SRational ); },
			{ 10, 1, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0 } },
		{ "undefined", []( CMetadataEntry& e ) { const unsigned char b[] = { 7, 8, 9 }; e.SetBytes( b, 3, Image::MET_Undefined ); },
			{ 7, 3, 0, 0, 0, 7, 8, 9 } },
		// A FLOAT value is stored as an 8-byte double.
		{ "float", []( CMetadataEntry& e ) { e.SetDoubleValue( 1.0, Image::MET_Float ); },
			{ 11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F } },
	};
}

TEST( MetadataEntryTest, RecordHasTheFamilyLayoutAndRoundTripsByteForByte )
{
	for( const CRecordCase& c : RecordCases() ) {
		CMetadataEntry entry;
		c.fill( entry );
		const CBytes stored = TestSupport::StoreRecord( entry );
		// The leading 0 is the version, which the case bodies leave out.
		CBytes expected{ 0 };
		expected.insert( expected.end(), c.body.begin(), c.body.end() );
		// The bytes are compared with a hand-written layout because a round trip alone would still
		// pass if reader and writer changed in the same way.
		EXPECT_EQ( stored, expected ) << c.name;

		CMetadataEntry loaded;
		// Loading must replace what the entry held. This matters most for the empty case, whose
		// record brings no values that could overwrite the 5.
		loaded.SetIntegerValue( 5, Image::MET_Short );
		EXPECT_EQ( TestSupport::LoadRecord( loaded, stored ), 0 ) << c.name;
		EXPECT_EQ( loaded.GetType(), entry.GetType() ) << c.name;
		EXPECT_EQ( TestSupport::StoreRecord( loaded ), stored ) << c.name;
	}
}

TEST( MetadataEntryTest, DamagedRecordsRaiseTheBadArchiveErrors )
{
	// The forged counts claim 0x7FFFFFFF values with hardly any data behind them. The truncated
	// LONG record needs sixteen bytes for its two values and has eight. The fraction out of range
	// is -2147483648 over -1, whose value 2147483648 does not fit a signed 32-bit numerator.
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "newer version", { 1, 0 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "type 13", { 0, 13 }, Twk::ERR_BAD_ARCHIVE },
		{ "count 0", { 0, 9, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "negative count", { 0, 9, 0xFF, 0xFF, 0xFF, 0xFF }, Twk::ERR_BAD_ARCHIVE },
		{ "forged count", { 0, 12, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "forged string count", { 0, 2, 0xFF, 0xFF, 0xFF, 0x7F, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "truncated values", { 0, 4, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "truncated count", { 0, 4, 1, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "no type", { 0 }, Twk::ERR_BAD_ARCHIVE },
		// Stored values must meet the setter rules.
		{ "negative SHORT", { 0, 3, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, Twk::ERR_BAD_ARCHIVE },
		{ "negative RATIONAL", { 0, 5, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "zero denominator", { 0, 10, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
		{ "fraction out of range", { 0, 10, 1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF }, Twk::ERR_BAD_ARCHIVE },
		{ "bytes with count 0", { 0, 7, 0, 0, 0, 0 }, Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		CMetadataEntry entry;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( entry, c.bytes ), c.error ) << c.name;
	}
}

TEST( MetadataEntryTest, StoredFractionIsReadInReducedForm )
{
	CMetadataEntry entry;
	// The record holds 2 over -4. Reading it reduces the fraction and moves the sign to the
	// numerator, which gives -1/2.
	TestSupport::LoadRecord( entry, { 0, 10, 1, 0, 0, 0, 2, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF } );
	rational value;
	EXPECT_TRUE( entry.GetRationalValue( value ) );
	EXPECT_EQ( value, rational( -1, 2 ) );
}

} // namespace
