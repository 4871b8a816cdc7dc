// The crop hypothesis: defaults and their bytes, the image-edge flag word,
// refused indices, the version-0 record and damaged records.
#include "image/crop/CropHypothesis.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Image::ICropHypothesis;
using TestSupport::CBytes;
using TestSupport::Hex;
using TestSupport::operator+;

// Checks a crop hypothesis through its accessors and through its stored record, byte for byte.
// Each test creates the object by its registered name, changes it through setters and condenses
// its state into a CFields value, so one comparison covers corners, sides, confidence, aspect
// ratio and flag together. Expected records are written out as hex and compared with what the
// object stores, or fed back to it. For refused indices and damaged records a snapshot taken
// before the call must equal one taken after it.
Twk::CPtr<ICropHypothesis> CreateHypothesis()
{
	return Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
}

struct CFields {
	std::array<Twk::CPoint, 4> Corners;
	uint32_t Sides;  // the image-edge bits of sides 0 to 31
	double Confidence;
	double AspectRatio;
	bool Flag;

	// Doubles are compared exactly, which holds because the tests use values such as 0.75 and 1.5
	// that binary represents without rounding.
	friend bool operator==( const CFields&, const CFields& ) = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows readable fields
// instead of raw bytes.
void PrintTo( const CFields& f, std::ostream* os )
{
	*os << "{";
	for( const Twk::CPoint& p : f.Corners ) {
		*os << "(" << p.x << ", " << p.y << ") ";
	}
	*os << std::hex << f.Sides << std::dec << ", " << f.Confidence << ", " << f.AspectRatio << ", " << f.Flag << "}";
}

CFields Fields( const ICropHypothesis& hypothesis )
{
	CFields fields{ {}, 0, hypothesis.GetConfidence(), hypothesis.GetAspectRatio(), hypothesis.GetFlag() };
	for( int k = 0; k < 4; k++ ) {
		fields.Corners[k] = hypothesis.GetCorner( k );
	}
	for( int side = 0; side < 32; side++ ) {
		// The word is rebuilt from single-side queries, so it also checks that side k is bit k.
		// The unsigned 1 keeps the shift by 31 well defined.
		fields.Sides |= hypothesis.IsImageEdgeSide( side ) ? uint32_t{ 1 } << side : 0;
	}
	return fields;
}

// The corners include negative values and the largest int, so the record must keep sign and full
// range: -5 is stored as FBFFFFFF and 300 (0x12C) as 2C010000, low byte first.
const std::array<Twk::CPoint, 4> Quadrangle = { Twk::CPoint( -5, 7 ), Twk::CPoint( 300, 2 ), Twk::CPoint( 310, 400 ), Twk::CPoint( 0, 2147483647 ) };
// Its corners' record: each x then y.
const CBytes QuadrangleBytes = Hex( "FBFFFFFF 07000000 2C010000 02000000 36010000 90010000 00000000 FFFFFF7F" );

TEST( CropHypothesisTest, AFreshObjectHasTheDefaultsAndTheirRecord )
{
	const auto hypothesis = CreateHypothesis();
	EXPECT_EQ( hypothesis->RefCount(), 1 );
	EXPECT_EQ( Fields( *hypothesis ), ( CFields{ {}, 0, 0.0, 0.0, false } ) );
	EXPECT_FALSE( hypothesis->HasImageEdgeSide() );
	// The parts are the version, four corners, confidence, side word, aspect ratio and flag: 1 +
	// 32 + 8 + 4 + 8 + 1 = 54 bytes.
	EXPECT_EQ( TestSupport::StoreRecord( *hypothesis ), Hex( "01" ) + CBytes( 32, 0 ) + CBytes( 8, 0 ) + CBytes( 4, 0 ) + CBytes( 8, 0 ) + Hex( "00" ) );
}

TEST( CropHypothesisTest, TheRecordPutsTheConfidenceBeforeTheFlagWordAndReadsBack )
{
	const auto hypothesis = CreateHypothesis();
	hypothesis->SetCorners( Quadrangle );
	hypothesis->SetConfidence( 0.75 );
	// 0x8000000A sets sides 1, 3 and 31, so the highest bit has to survive storing as well.
	hypothesis->SetImageEdgeSides( 0x8000000A );
	hypothesis->SetAspectRatio( 1.5 );
	hypothesis->SetFlag( true );
	const CFields expected{ Quadrangle, 0x8000000A, 0.75, 1.5, true };
	EXPECT_EQ( Fields( *hypothesis ), expected );
	const CBytes bytes = TestSupport::StoreRecord( *hypothesis );
	EXPECT_EQ( bytes, Hex( "01" ) + QuadrangleBytes + Hex( "000000000000E83F 0A000080 000000000000F83F 01" ) );

	const auto read = CreateHypothesis();
	EXPECT_EQ( TestSupport::LoadRecord( *read, bytes ), 0 );
	EXPECT_EQ( Fields( *read ), expected );
	const Twk::CPtr<ICropHypothesis> copy( dynamic_cast<ICropHypothesis*>( Twk::DuplicateObject( *hypothesis ).Ptr() ) );
	ASSERT_TRUE( copy != nullptr );
	EXPECT_EQ( Fields( *copy ), expected );

	// A version-0 record has no flag byte.
	const CBytes older = Hex( "00" ) + QuadrangleBytes + Hex( "000000000000E83F 0A000080 000000000000F83F" );
	// This object still has its flag set from the load above, so the expected false shows that an
	// older record resets the flag instead of leaving it.
	EXPECT_EQ( TestSupport::LoadRecord( *read, older ), 0 );
	EXPECT_EQ( Fields( *read ), ( CFields{ Quadrangle, 0x8000000A, 0.75, 1.5, false } ) );
}

TEST( CropHypothesisTest, SidesAreBitsOfOneFlagWordAndIndicesOutsideAreRefused )
{
	const auto hypothesis = CreateHypothesis();
	hypothesis->SetImageEdgeSide( 2, true );
	EXPECT_TRUE( hypothesis->IsImageEdgeSide( 2 ) );
	EXPECT_TRUE( hypothesis->HasImageEdgeSide() );
	hypothesis->SetImageEdgeSide( 2, false );
	EXPECT_EQ( Fields( *hypothesis ).Sides, 0u );
	EXPECT_FALSE( hypothesis->HasImageEdgeSide() );
	hypothesis->SetImageEdgeSides( 0xF );
	EXPECT_EQ( Fields( *hypothesis ).Sides, 0xFu );
	// Starting from 0xF, setting bit 31 and clearing bit 0 gives 0x8000000E; the other bits must
	// stay.
	hypothesis->SetImageEdgeSide( 31, true );
	hypothesis->SetImageEdgeSide( 0, false );
	EXPECT_EQ( Fields( *hypothesis ).Sides, 0x8000000Eu );
	hypothesis->SetCorner( 2, Twk::CPoint( 8, 9 ) );

	const CFields before = Fields( *hypothesis );
	// -1 is outside both ranges. 4 is the first bad corner but a valid side, and 32 is the first
	// bad side, hence the two conditions.
	for( const int index : { -1, 4, 32 } ) {
		if( index != 32 ) {
			EXPECT_INTERNAL_ERROR( hypothesis->GetCorner( index ) ) << index;
			EXPECT_INTERNAL_ERROR( hypothesis->SetCorner( index, Twk::CPoint( 1, 1 ) ) ) << index;
		}
		if( index != 4 ) {
			EXPECT_INTERNAL_ERROR( hypothesis->IsImageEdgeSide( index ) ) << index;
			EXPECT_INTERNAL_ERROR( hypothesis->SetImageEdgeSide( index, true ) ) << index;
		}
	}
	EXPECT_EQ( Fields( *hypothesis ), before );
}

TEST( CropHypothesisTest, DamagedRecordsAreBadArchivesAndChangeNothing )
{
	const CBytes good = Hex( "01" ) + QuadrangleBytes + Hex( "000000000000E83F 0A000080 000000000000F83F 01" );
	struct CCase {
		std::string What;
		CBytes Bytes;
		const Twk::CError* Error;
	};
	std::vector<CCase> cases = {
		{ "a later version", Hex( "02" ) + CBytes( good.begin() + 1, good.end() ), &Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "flag byte 2", TestSupport::Truncated( good, good.size() - 1 ) + Hex( "02" ), &Twk::ERR_BAD_ARCHIVE },
	};
	// Every proper prefix is tried, from no bytes at all to 53 of the 54. The last one lacks only
	// the flag byte, which a version-1 record must have.
	for( size_t length = 0; length < good.size(); length++ ) {
		cases.push_back( { "cut after " + std::to_string( length ) + " bytes", TestSupport::Truncated( good, length ), &Twk::ERR_BAD_ARCHIVE } );
	}
	for( const CCase& c : cases ) {
		const auto hypothesis = CreateHypothesis();
		// These values differ both from the defaults and from the record's, so a reset or a partly
		// applied load would show in the comparison.
		hypothesis->SetCorner( 1, Twk::CPoint( 4, 4 ) );
		hypothesis->SetConfidence( 0.25 );
		hypothesis->SetImageEdgeSides( 0x5 );
		const CFields before = Fields( *hypothesis );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *hypothesis, c.Bytes ), *c.Error ) << c.What;
		EXPECT_EQ( Fields( *hypothesis ), before ) << c.What;
	}
}

} // namespace
