// The skew-angles record: its invariants, the attribute word, creation by name,
// its archive form pinned byte for byte, and damaged records.
#include "image/metadata/SkewAngles.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using Image::CSkewAngles;
using TestSupport::CBytes;
using Twk::CArray;
using Twk::rational;

// A numerator and denominator written as they stand. Unlike rational it is never reduced, so a
// record can hold 6/4, a negative denominator or a denominator of 0.
struct CFraction {
	int32_t numerator;
	int32_t denominator;
};

// A record forged field by field; no attribute field when attributes is empty.
CBytes ForgedRecord( uint64_t version, std::optional<int32_t> attributes, CFraction main, int32_t count,
	const CArray<CFraction>& angles )
{
	// Writes the fields in archive order. The version, the presence of attributes and the count
	// are independent of one another and of the angles, so a record can contradict itself.
	return TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
		a.WriteCompact( version );
		if( attributes.has_value() ) {
			a << *attributes;
		}
		a << main.numerator << main.denominator << count;
		for( const CFraction& f : angles ) {
			a << f.numerator << f.denominator;
		}
	} );
}

CBytes Record( std::optional<int32_t> attributes, CFraction main, const CArray<CFraction>& angles )
{
	// The consistent form: attributes exist from version 1 on, so leaving them out makes a version
	// 0 record, and the count is that of the angles given.
	return ForgedRecord( attributes.has_value() ? 1 : 0, attributes, main, static_cast<int32_t>( angles.size() ), angles );
}

CArray<rational> AnglesOf( const CSkewAngles& record )
{
	CArray<rational> angles{ rational( 7 ) };  // replaced, not appended to
	record.GetAngles( angles );
	return angles;
}

TEST( SkewAnglesTest, CreatedByNameEmpty )
{
	const auto created = Twk::CreateObject<Image::ISkewAngles>( u"Image.SkewAnglesClass" );
	EXPECT_EQ( created->RefCount(), 1 );
	EXPECT_EQ( created->GetAttributes(), 0u );
	EXPECT_EQ( created->GetAngle(), rational( 0 ) );
	CArray<rational> angles{ rational( 1 ) };
	created->GetAngles( angles );
	EXPECT_TRUE( angles.empty() );
	// No angles and a main angle of 0 count as a single angle. An empty list with any other main
	// angle is an error, as SetAnglesKeepsTheSingleAngleRule shows.
	EXPECT_TRUE( created->HasSingleAngle() );
	EXPECT_NE( dynamic_cast<CSkewAngles*>( created.Ptr() ), nullptr );
}

TEST( SkewAnglesTest, AttributeWord )
{
	CSkewAngles record;
	// The first argument holds the bits to clear, the second the bits to set; other bits stay.
	// 0x02 and 0x15 add up to 0x17, and clearing 0x03 leaves 0x14.
	record.SetAttributes( 0, 0x02 );
	record.SetAttributes( 0, 0x15 );
	EXPECT_EQ( record.GetAttributes(), 0x17u );
	record.SetAttributes( 0x03, 0 );
	EXPECT_EQ( record.GetAttributes(), 0x14u );
	record.SetAttributes( ~0u, 0 );
	EXPECT_EQ( record.GetAttributes(), 0u );
}

TEST( SkewAnglesTest, SetAnglesKeepsTheSingleAngleRule )
{
	CSkewAngles record;
	// Fractions are compared by value, so a main angle of 6/4 matches the listed 3/2.
	record.SetAngles( { rational( 3, 2 ) }, rational( 6, 4 ) );
	EXPECT_TRUE( record.HasSingleAngle() );
	EXPECT_EQ( AnglesOf( record ), CArray<rational>{ rational( 3, 2 ) } );

	record.SetAngles( { rational( 1 ), rational( 1 ) }, rational( 1 ) );
	EXPECT_FALSE( record.HasSingleAngle() );  // two equal angles are two angles

	// A lone angle has to equal the main angle. The refusal comes before anything is changed, so
	// the two angles set above are still there.
	EXPECT_INTERNAL_ERROR( record.SetAngles( { rational( 2 ) }, rational( 1 ) ) );
	EXPECT_EQ( AnglesOf( record ), ( CArray<rational>{ rational( 1 ), rational( 1 ) } ) );
	EXPECT_EQ( record.GetAngle(), rational( 1 ) );

	// An empty list with a main angle breaks the record's invariant.
	record.SetAngles( {}, rational( 1, 3 ) );
	EXPECT_INTERNAL_ERROR( record.HasSingleAngle() );
}

// Attributes 0x05, main angle 3/2, angles 3/2 and -1/4.
const CBytes StoredFixture = {
	0x01,  // version
	0x05, 0x00, 0x00, 0x00,  // attributes
	0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // main angle
	0x02, 0x00, 0x00, 0x00,  // count
	0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  //
	0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00,  //
};

TEST( SkewAnglesTest, StoredRecordIsPinnedAndLoadsBack )
{
	CSkewAngles record;
	record.SetAngles( { rational( 3, 2 ), rational( -1, 4 ) }, rational( 3, 2 ) );
	record.SetAttributes( 0, 0x05 );
	// Comparing with fixed bytes catches a change of layout that storing and loading would make
	// together and so hide from a round trip. Numbers are little-endian, and -1 appears as four
	// bytes of 0xFF.
	EXPECT_EQ( TestSupport::StoreRecord( record ), StoredFixture );

	CSkewAngles loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, StoredFixture ), 0 );
	EXPECT_EQ( loaded.GetAttributes(), 0x05u );
	EXPECT_EQ( loaded.GetAngle(), rational( 3, 2 ) );
	EXPECT_EQ( AnglesOf( loaded ), ( CArray<rational>{ rational( 3, 2 ), rational( -1, 4 ) } ) );
	EXPECT_FALSE( loaded.HasSingleAngle() );
}

TEST( SkewAnglesTest, EveryTruncationOfTheStoredRecordIsABadArchive )
{
	// The sizes run from an empty archive to 32 of the 33 bytes, so the cut falls inside each
	// field and between them.
	for( size_t size = 0; size < StoredFixture.size(); size++ ) {
		CSkewAngles loaded;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( loaded, TestSupport::Truncated( StoredFixture, size ) ),
			Twk::ERR_BAD_ARCHIVE )
			<< size << " bytes";
	}
}

TEST( SkewAnglesTest, RecordsWithoutAnAngleStoreWithAnyAttributes )
{
	// Without angles no bit of the word is required or forbidden. 0xFFFFFFFF passes through the
	// signed field as -1 and has to come back unchanged.
	for( uint32_t attributes : { 0u, 0x80u, 0xFFFFFFFFu } ) {
		CSkewAngles record;
		record.SetAttributes( 0, attributes );
		const CBytes stored = TestSupport::StoreRecord( record );
		EXPECT_EQ( stored, Record( static_cast<int32_t>( attributes ), { 0, 1 }, {} ) );
		CSkewAngles loaded;
		EXPECT_EQ( TestSupport::LoadRecord( loaded, stored ), 0 );
		EXPECT_EQ( loaded.GetAttributes(), attributes );
	}
}

TEST( SkewAnglesTest, StoringAnAngleWithoutEvidenceIsRefusedBeforeWriting )
{
	// The three ways to hold an angle: a main angle alone, one angle equal to it, and several
	// angles beside a main angle of 0. The last shows that a nonempty list is enough to need
	// evidence.
	const std::pair<CArray<rational>, rational> cases[] = {
		{ {}, rational( 1, 2 ) },
		{ { rational( 1, 2 ) }, rational( 1, 2 ) },
		{ { rational( 1 ), rational( 2 ) }, rational( 0 ) },
	};
	for( const auto& [angles, main] : cases ) {
		CSkewAngles record;
		record.SetAngles( angles, main );
		// Bit 0x80 by itself does not count as evidence for an angle.
		record.SetAttributes( 0, 0x80 );
		Twk::CMemoryFile file;
		{
			// The inner block ends the archive before the file is inspected, so bytes still held
			// back by it would have arrived by then.
			Twk::CArchive archive( file, Twk::CArchive::store );
			EXPECT_INTERNAL_ERROR( record.Serialize( archive ) );
		}
		// Nothing was written, not even the version, so the check runs ahead of the first field.
		EXPECT_TRUE( file.Bytes().empty() );
		// Adds 0x40 to the 0x80 already set. The word 0xC0 is accepted, so 0x80 does no harm
		// beside another bit.
		record.SetAttributes( 0, 0x40 );
		EXPECT_FALSE( TestSupport::StoreRecord( record ).empty() );
	}
}

// One record and what loading it should give. The last three members matter just for records that
// load.
struct CLoadCase {
	const char* name;
	CBytes bytes;
	const char* error;  // "" when the record loads
	uint32_t attributes = 0;
	rational main;
	CArray<rational> angles;
};

TEST( SkewAnglesTest, LoadedRecords )
{
	const char* const loads = "";
	const char* const badArchive = Twk::ERR_BAD_ARCHIVE.Name();
	const char* const badVersion = Twk::ERR_BAD_ARCHIVE_VERSION.Name();
	// Records whose count can't fit the bytes raise the bad archive error; a newer version,
	// impossible fractions and contradictions between fields raise the version error. 0x7FFFFFFF
	// angles of 8 bytes would need about 17 GB where 8 bytes follow. INT32_MIN / -1 is 2147483648,
	// one more than 32 bits hold. Reducing moves the sign to the numerator: 6/-4 becomes -3/2.
	const CLoadCase cases[] = {
		{ "one angle equal to the main angle", Record( 1, { 3, 2 }, { { 3, 2 } } ), loads, 1, rational( 3, 2 ), { rational( 3, 2 ) } },
		{ "an equal fraction as main angle", Record( 1, { 6, 4 }, { { 3, 2 } } ), loads, 1, rational( 3, 2 ), { rational( 3, 2 ) } },
		{ "fractions reduced", Record( 8, { 6, -4 }, { { -3, 2 }, { 5, -10 } } ), loads, 8, rational( -3, 2 ),
			{ rational( -3, 2 ), rational( -1, 2 ) } },
		{ "one angle unequal to the main angle", Record( 1, { 1, 1 }, { { 3, 2 } } ), badVersion, 0, {}, {} },
		{ "angles and only bit 7", Record( 0x80, { 0, 1 }, { { 1, 1 }, { 2, 1 } } ), badVersion, 0, {}, {} },
		{ "a main angle and no attributes", Record( 0, { 1, 2 }, {} ), badVersion, 0, {}, {} },
		{ "version 0 holds angles without evidence", Record( std::nullopt, { 1, 2 }, { { 1, 2 } } ), loads, 0, rational( 1, 2 ),
			{ rational( 1, 2 ) } },
		{ "version 0 one angle unequal", Record( std::nullopt, { 1, 2 }, { { 1, 3 } } ), badVersion, 0, {}, {} },
		{ "a newer version", ForgedRecord( 2, 1, { 0, 1 }, 0, {} ), badVersion, 0, {}, {} },
		{ "a negative count", ForgedRecord( 1, 1, { 0, 1 }, -1, {} ), badArchive, 0, {}, {} },
		{ "a count beyond the bytes left", ForgedRecord( 1, 1, { 1, 1 }, 0x7FFFFFFF, { { 1, 1 } } ), badArchive, 0, {}, {} },
		{ "a main denominator 0", Record( 1, { 1, 0 }, {} ), badVersion, 0, {}, {} },
		{ "an angle's denominator 0", Record( 1, { 0, 1 }, { { 1, 2 }, { 1, 0 } } ), badVersion, 0, {}, {} },
		{ "a fraction beyond 32 bits", Record( 1, { INT32_MIN, -1 }, {} ), badVersion, 0, {}, {} },
	};
	for( const CLoadCase& c : cases ) {
		CSkewAngles loaded;
		loaded.SetAttributes( 0, 0xFF );  // a version-0 record clears the whole word
		// Yields the name of the error, or an empty string when the load succeeds, so one
		// comparison covers both kinds of case.
		const std::string raised = TestSupport::RaisedError( [&] { TestSupport::LoadRecord( loaded, c.bytes ); } );
		EXPECT_EQ( raised, c.error ) << c.name;
		if( raised.empty() ) {
			EXPECT_EQ( loaded.GetAttributes(), c.attributes ) << c.name;
			EXPECT_EQ( loaded.GetAngle(), c.main ) << c.name;
			EXPECT_EQ( AnglesOf( loaded ), c.angles ) << c.name;
		}
	}
}

TEST( SkewAnglesTest, AFailedLoadKeepsWhatItRead )
{
	CSkewAngles loaded;
	// The second angle has a denominator of 0, so the load fails after the attributes, the main
	// angle and the first angle were read. They are not rolled back: after an error the record
	// holds a mixture and can't be taken for its former self.
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( loaded, Record( 0x21, { 1, 4 }, { { 1, 4 }, { 1, 0 } } ) ),
		Twk::ERR_BAD_ARCHIVE_VERSION );
	EXPECT_EQ( loaded.GetAttributes(), 0x21u );
	EXPECT_EQ( loaded.GetAngle(), rational( 1, 4 ) );
	// Just the first angle is checked; what the list holds after it is left open.
	EXPECT_EQ( AnglesOf( loaded ).front(), rational( 1, 4 ) );
}

TEST( SkewAnglesTest, ErrorsNameTheArchive )
{
	CSkewAngles loaded;
	// Both kinds of error carry the archive's name: the first record contradicts itself, with a
	// lone angle unlike the main one, and the second has a negative count.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( loaded, Record( 1, { 1, 1 }, { { 3, 2 } } ) ); } ),
		std::string( Twk::ERR_BAD_ARCHIVE_VERSION.Name() ) + "(test.archive)" );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { TestSupport::LoadRecord( loaded, ForgedRecord( 1, 1, { 0, 1 }, -5, {} ) ); } ),
		std::string( Twk::ERR_BAD_ARCHIVE.Name() ) + "(test.archive)" );
}

} // namespace
