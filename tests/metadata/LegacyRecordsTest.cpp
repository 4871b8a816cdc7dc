// Legacy EXIF, scanner and document-parameter records: their archive forms,
// damaged records, and the metadata entries the EXIF and scanner records give.
#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using ImageLegacy::CDocumentParams;
using ImageLegacy::CExifInfo;
using ImageLegacy::CScannerInfo;
using TestSupport::CBytes;
using Twk::CPtr;
using Twk::CUnicodeString;
using Twk::rational;

// Holds the values ExifRecord writes, in the order of the record. The defaults alone make a valid
// record, so a test sets just the fields it cares about.
struct CExifFields {
	int32_t attributes = 0;
	int32_t brightness = 0;
	rational subjectDistance;
	// Wider than the other integers so that a test can write a value above 32 bits, such as (1 <<
	// 32) + 1, whose low 32 bits are just 1.
	uint64_t lightSource = 0;
	int32_t focalLength = 0;
	rational focalPlaneX;
	rational focalPlaneY;
	CUnicodeString make;
	CUnicodeString model;
};

// Writes the record by hand, without CExifInfo, so a load or store is compared with a layout that
// does not come from the class under test.
CBytes ExifRecord( const CExifFields& f )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
		// The version comes first. The damaged-record test sends a 2 here and expects the version
		// error.
		a.WriteCompact( 1 );
		a << f.attributes << f.brightness << f.subjectDistance;
		// The light source goes out in compact form, while the integers around it are written as
		// plain int32_t. The reader must make the same distinction or every later field shifts.
		a.WriteCompact( f.lightSource );
		a << f.focalLength << f.focalPlaneX << f.focalPlaneY << f.make << f.model;
	} );
}

TEST( LegacyRecordsTest, ExifRecordRoundTripsAndGivesItsEntries )
{
	CExifFields fields;
	fields.attributes = 1;
	fields.brightness = -3;
	fields.subjectDistance = rational( 5, 2 );
	fields.lightSource = 24;
	fields.focalLength = 35;
	fields.focalPlaneX = rational( 1000 );
	fields.focalPlaneY = rational( 2000, 3 );
	fields.make = u"Canon";
	fields.model = u"EOS";
	const CBytes stored = ExifRecord( fields );
	// Creating the object by its registered name makes the test cover the factory registration as
	// well as the class.
	const CPtr<CExifInfo> exif = Twk::CheckedCast<CExifInfo>( Twk::DoCreateObject( u"Image.ExifInfo" ) );
	EXPECT_EQ( TestSupport::LoadRecord( *exif, stored ), 0 );
	// Storing must give back the same bytes, so no field may be lost, reordered or normalised on
	// the way through the object.
	EXPECT_EQ( TestSupport::StoreRecord( *exif ), stored );
	EXPECT_EQ( exif->GetLightSource(), 24u );
	EXPECT_EQ( exif->GetModel(), u"EOS" );

	Image::CMetadata ifd;
	Image::CMetadata exifNode;
	// The entries go to two nodes: make and model to the first, the shooting values to the second.
	exif->ToMetadataEntries( &ifd, &exifNode );
	rational value;
	EXPECT_TRUE( exifNode.GetEntry( u"{id=37379}" )->GetRationalValue( value ) );
	// The integer brightness -3 comes back as a fraction. It can be negative, so its entry needs
	// the signed rational type checked next.
	EXPECT_EQ( value, rational( -3 ) );
	EXPECT_EQ( exifNode.GetEntry( u"{id=37379}" )->GetType(), Image::MET_SRational );
	int64_t flash = 0;
	EXPECT_TRUE( exifNode.GetEntry( u"{id=37385}" )->GetIntegerValue( flash ) );
	// The 1 follows the attribute word set to 1 above. With an untouched object the same entry
	// reads 0, as the next test shows.
	EXPECT_EQ( flash, 1 );
	EXPECT_TRUE( exifNode.GetEntry( u"{id=37386}" )->GetRationalValue( value ) );
	EXPECT_EQ( value, rational( 35 ) );
	EXPECT_TRUE( exifNode.GetEntry( u"{id=41487}" )->GetRationalValue( value ) );
	// 2000/3 has no whole value, so this would fail if the resolution were rounded on its way into
	// the entry.
	EXPECT_EQ( value, rational( 2000, 3 ) );
	CUnicodeString make;
	EXPECT_TRUE( ifd.GetEntry( u"{id=271}" )->GetStringValue( make ) );
	EXPECT_EQ( make, u"Canon" );
}

TEST( LegacyRecordsTest, EmptyExifRecordStillGivesTenEntries )
{
	CExifInfo exif;
	Image::CMetadata ifd;
	Image::CMetadata exifNode;
	exif.ToMetadataEntries( &ifd, &exifNode );
	Twk::CArray<CUnicodeString> names;
	exifNode.GetEntryNames( names, false );
	// Eight names here and two in the other node make the ten. The checks below cover seven of the
	// eight; the last, 37379, is read in the round-trip test.
	EXPECT_EQ( names.size(), 8u );
	ifd.GetEntryNames( names, false );
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"{id=271}", u"{id=272}" } ) );
	// The values an untouched object gives. Entry 41488 reads 2 rather than 0, although nothing
	// was set.
	struct {
		const char16_t* name;
		Image::TMetadataEntryType type;
		int64_t value;
	} const integers[] = {
		{ u"{id=37384}", Image::MET_Short, 0 },
		{ u"{id=37385}", Image::MET_Short, 0 },
		{ u"{id=41488}", Image::MET_Short, 2 },
	};
	for( const auto& c : integers ) {
		const CPtr<Image::IMetadataEntry> entry = exifNode.GetEntry( c.name );
		ASSERT_NE( entry, nullptr );
		EXPECT_EQ( entry->GetType(), c.type );
		// Starting from -1, which no case expects, shows that the getter really wrote the value,
		// even where the expected result is 0.
		int64_t value = -1;
		EXPECT_TRUE( entry->GetIntegerValue( value ) );
		EXPECT_EQ( value, c.value );
	}
	for( const char16_t* name : { u"{id=37382}", u"{id=37386}", u"{id=41486}", u"{id=41487}" } ) {
		EXPECT_EQ( exifNode.GetEntry( name )->GetType(), Image::MET_Rational );
	}
	CUnicodeString model( u"x" );
	EXPECT_TRUE( ifd.GetEntry( u"{id=272}" )->GetStringValue( model ) );
	EXPECT_TRUE( model.IsEmpty() );
	// Both target nodes are required; leaving out either one is an internal error, even when the
	// other is given.
	EXPECT_INTERNAL_ERROR( exif.ToMetadataEntries( nullptr, &exifNode ) );
	EXPECT_INTERNAL_ERROR( exif.ToMetadataEntries( &ifd, nullptr ) );
}

TEST( LegacyRecordsTest, DamagedExifRecordsRaiseTheBadArchiveError )
{
	// Each case starts from a fresh default record and changes one field, so the error can come
	// from that change alone.
	auto with = []( auto change ) {
		CExifFields fields;
		change( fields );
		return ExifRecord( fields );
	};
	const CBytes valid = with( []( CExifFields& ) {} );
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "light source 16", with( []( CExifFields& f ) { f.lightSource = 16; } ), Twk::ERR_BAD_ARCHIVE },
		{ "light source 255", with( []( CExifFields& f ) { f.lightSource = 255; } ), Twk::ERR_BAD_ARCHIVE },
		{ "light source beyond 32 bits", with( []( CExifFields& f ) { f.lightSource = ( uint64_t{ 1 } << 32 ) + 1; } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "negative subject distance", with( []( CExifFields& f ) { f.subjectDistance = rational( -1 ); } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "negative focal length", with( []( CExifFields& f ) { f.focalLength = -35; } ), Twk::ERR_BAD_ARCHIVE },
		{ "negative focal plane", with( []( CExifFields& f ) { f.focalPlaneY = rational( -1, 2 ); } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "truncated", TestSupport::Truncated( valid, valid.size() - 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer version", { 2 }, Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& c : cases ) {
		CExifInfo exif;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( exif, c.bytes ), c.error ) << c.name;
	}
	// 15 and 17 load although 16 is refused above, so the check has to know the gaps between the
	// codes and not just an upper limit.
	for( const uint64_t accepted : { 0, 4, 9, 15, 17, 24 } ) {
		CExifInfo exif;
		TestSupport::LoadRecord( exif, with( [accepted]( CExifFields& f ) { f.lightSource = accepted; } ) );
		EXPECT_EQ( exif.GetLightSource(), accepted );
	}
}

TEST( LegacyRecordsTest, ScannerRecordRoundTripsAndGivesItsEntries )
{
	// Version, attribute word, scanner name and threshold, in that order. The negative threshold
	// shows that the sign survives and explains the signed entry type expected below.
	const CBytes stored = TestSupport::StoreBytes( []( Twk::CArchive& a ) {
		a.WriteCompact( 1 );
		a << int32_t{ 0x40 } << CUnicodeString( u"Flatbed 3000" ) << int32_t{ -7 };
	} );
	CScannerInfo scanner;
	EXPECT_EQ( TestSupport::LoadRecord( scanner, stored ), 0 );
	EXPECT_EQ( scanner.GetAttributes(), 0x40u );
	EXPECT_EQ( TestSupport::StoreRecord( scanner ), stored );
	Image::CMetadata node;
	scanner.ToMetadataEntries( &node );
	CUnicodeString name;
	EXPECT_TRUE( node.GetEntry( u"scannerInfo" )->GetStringValue( name ) );
	EXPECT_EQ( name, u"Flatbed 3000" );
	EXPECT_EQ( node.GetEntry( u"scanThreshold" )->GetType(), Image::MET_SLong );
	int64_t threshold = 0;
	EXPECT_TRUE( node.GetEntry( u"scanThreshold" )->GetIntegerValue( threshold ) );
	EXPECT_EQ( threshold, -7 );
	EXPECT_INTERNAL_ERROR( scanner.ToMetadataEntries( nullptr ) );
	// Six bytes hold the version, the four bytes of the attribute word and the very start of the
	// name, so reading stops inside the string.
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( scanner, TestSupport::Truncated( stored, 6 ) ), Twk::ERR_BAD_ARCHIVE );
}

TEST( LegacyRecordsTest, AttributeWordTakesMaskThenValue )
{
	CScannerInfo record;
	// The bits of the first argument are cleared and those of the second are set: 0x08 and then
	// 0x20 give 0x28, clearing 0x08 leaves 0x20, and a full mask with 7 gives exactly 7.
	record.SetAttributes( 0, 1u << 3 );
	record.SetAttributes( 0, 1u << 5 );
	EXPECT_EQ( record.GetAttributes(), 0x28u );
	record.SetAttributes( 1u << 3, 0 );
	EXPECT_EQ( record.GetAttributes(), 0x20u );
	record.SetAttributes( 0xFFFFFFFF, 7 );
	EXPECT_EQ( record.GetAttributes(), 7u );
}

// A document-parameters record beginning with first, sizes (i, i + 1) and the
// given skew angle count.
CBytes DocumentParamsRecord( uint32_t first, bool marked, int32_t angleCount, int32_t anglesWritten )
{
	// The angle count and the number of angles written are separate arguments, so a record can
	// claim more angles than it holds.
	return TestSupport::StoreBytes( [=]( Twk::CArchive& a ) {
		a << first;
		// In the marked form the first word is the marker and the attributes follow it. In the
		// unmarked form the first word is itself the attribute word.
		if( marked ) {
			a << int32_t{ 0x1101 };
		}
		// Five sizes stand before the rotation angle and three after it. Each pair is different,
		// so two swapped fields would show up.
		for( int i = 0; i < 5; i++ ) {
			a << int32_t{ i } << int32_t{ i + 1 };
		}
		a << rational( 1, 3 );
		for( int i = 5; i < 8; i++ ) {
			a << int32_t{ i } << int32_t{ i + 1 };
		}
		a << rational( -1, 2 );
		// The skew attributes exist just in the marked form.
		if( marked ) {
			a << int32_t{ 20 };
		}
		a << angleCount;
		for( int i = 0; i < anglesWritten; i++ ) {
			a << rational( i );
		}
	} );
}

TEST( LegacyRecordsTest, DocumentParamsReadBothForms )
{
	CDocumentParams unmarked;
	EXPECT_EQ( TestSupport::LoadRecord( unmarked, DocumentParamsRecord( 3, false, 2, 2 ) ), 0 );
	EXPECT_EQ( unmarked.GetAttributes(), 3u );
	// The unmarked record carries no skew attributes, so 48 is the value the reader supplies for
	// that form.
	EXPECT_EQ( unmarked.SkewAttributes, 48u );
	// (7, 8) is the last of the eight sizes written, while SourceSize below is the first, (0, 1).
	EXPECT_EQ( unmarked.PageSize, Twk::CSize( 7, 8 ) );
	EXPECT_EQ( unmarked.RotationAngle, rational( 1, 3 ) );
	EXPECT_EQ( unmarked.SkewAngles, ( Twk::CArray<rational>{ rational( 0 ), rational( 1 ) } ) );

	const CBytes marked = DocumentParamsRecord( 16, true, 3, 3 );
	const CPtr<CDocumentParams> params = Twk::CheckedCast<CDocumentParams>( Twk::DoCreateObject( u"Image.DocumentParams" ) );
	EXPECT_EQ( TestSupport::LoadRecord( *params, marked ), 0 );
	EXPECT_EQ( params->GetAttributes(), 0x1101u );
	EXPECT_EQ( params->SkewAttributes, 20u );
	EXPECT_EQ( params->SourceSize, Twk::CSize( 0, 1 ) );
	EXPECT_EQ( params->SkewAngle, rational( -1, 2 ) );
	EXPECT_EQ( TestSupport::StoreRecord( *params ), marked );
	// The older form is stored in the marked form.
	CDocumentParams reloaded;
	// Attributes 3 and the supplied 48 must survive, because the marked form has a place for both.
	TestSupport::LoadRecord( reloaded, TestSupport::StoreRecord( unmarked ) );
	EXPECT_EQ( reloaded.GetAttributes(), 3u );
	EXPECT_EQ( reloaded.SkewAttributes, 48u );
}

TEST( LegacyRecordsTest, DamagedDocumentParamsRaiseTheirErrors )
{
	// The record ends with one eight-byte fraction, so dropping three bytes below cuts into its
	// denominator.
	const CBytes valid = DocumentParamsRecord( 16, true, 1, 1 );
	// The two bad markers are refused as unknown versions and not taken for attribute words. The
	// forged count claims 0x7FFFFFFF angles where one follows, so it must end in an archive error.
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "marker 32", DocumentParamsRecord( 32, true, 0, 0 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "marker with high bits", DocumentParamsRecord( 0xFFFFFFF0, true, 0, 0 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "negative angle count", DocumentParamsRecord( 16, true, -1, 0 ), Twk::ERR_BAD_ARCHIVE },
		{ "forged angle count", DocumentParamsRecord( 16, true, 0x7FFFFFFF, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated", TestSupport::Truncated( valid, valid.size() - 3 ), Twk::ERR_BAD_ARCHIVE },
		{ "zero denominator", [] {
			CBytes bytes = DocumentParamsRecord( 3, false, 0, 0 );
			// The offset is 4 bytes for the first word, 40 for five sizes and 4 for the numerator.
			// The denominator is 3, stored low byte first, so clearing this one byte makes it 0.
			bytes[4 + 40 + 4] = 0;  // the rotation angle's denominator
			return bytes;
		}(), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		CDocumentParams params;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( params, c.bytes ), c.error ) << c.name;
	}
}

} // namespace
