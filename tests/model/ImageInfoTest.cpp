// Image info: construction rules, sharing and copying of metadata and
// properties, the version-4 record, the readers of versions 0 to 3 with their
// legacy records, and damaged records.
#include "image/model/ImageInfo.h"

#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"

#include "framework/Factory.h"
#include "tests/model/MetadataFixture.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Image::CImageInfo;
using Image::IMetadata;
using TestSupport::CBytes;
using TestSupport::IntegerAt;
using TestSupport::PropertiesWith;
using TestSupport::RootWith;
using Twk::CArchive;
using Twk::CPtr;
using Twk::CUnicodeString;

// Each axis is tried alone at -1 with the other at 0, so a check that covered just one of them
// would fail here. Zero is a legal resolution, as the 10 by 20 info shows.
TEST( ImageInfoTest, ResolutionsMustNotBeNegative )
{
	EXPECT_INTERNAL_ERROR( CImageInfo( 10, 10, -1, 0 ) );
	EXPECT_INTERNAL_ERROR( CImageInfo( 10, 10, 0, -1 ) );
	CImageInfo info( 10, 20, 0, 0 );
	EXPECT_EQ( info.GetMetadata(), nullptr );
	EXPECT_EQ( info.GetProperties(), nullptr );
	info.SetResolution( 300 );
	EXPECT_EQ( info.GetHorizontalResolution(), 300 );
	EXPECT_EQ( info.GetVerticalResolution(), 300 );
	// The one-argument setter is refused like the vertical one, and the read that follows still
	// finds 300 on the vertical axis. A setter that stored its value first and checked it
	// afterwards would leave -1 there.
	EXPECT_INTERNAL_ERROR( info.SetResolution( -1 ) );
	EXPECT_INTERNAL_ERROR( info.SetVerticalResolution( -1 ) );
	EXPECT_EQ( info.GetVerticalResolution(), 300 );
	// Creation by registered name goes through the default state, which has to be zero sizes and
	// resolutions rather than leftover memory.
	const auto created = Twk::CreateObject<Image::IImageInfo>( u"Image.ImageInfo" );
	EXPECT_EQ( created->GetWidth(), 0 );
	EXPECT_EQ( created->GetHorizontalResolution(), 0 );
	// A null source is refused even when no copy of the properties is asked for, so the copying
	// constructor has to test the pointer before it looks at the flag.
	EXPECT_INTERNAL_ERROR( CImageInfo( nullptr, false ) );
}

// The flag of the copying constructor concerns the property set alone. Metadata stays one object
// between source and copy in both modes, so a caller who wants to change it separately has to
// replace it first.
TEST( ImageInfoTest, CopySharesMetadataAndCopiesPropertiesOnRequest )
{
	CImageInfo source( 640, 480, 200, 300 );
	source.ShareMetadata( RootWith( u"img/a", 1 ).Ptr() );
	source.ShareProperties( PropertiesWith( u"p", 2 ).Ptr() );

	// With false both infos hold the same two objects, which the comparisons of addresses rather
	// than contents establish.
	const CImageInfo shared( &source, false );
	EXPECT_EQ( shared.GetWidth(), 640 );
	EXPECT_EQ( shared.GetVerticalResolution(), 300 );
	EXPECT_EQ( shared.GetMetadata(), source.GetMetadata() );
	EXPECT_EQ( shared.GetProperties(), source.GetProperties() );

	// With true the set is a new object holding the same names, while the metadata address is
	// still that of the source.
	const CImageInfo copied( &source, true );
	EXPECT_EQ( copied.GetMetadata(), source.GetMetadata() );
	ASSERT_NE( copied.GetProperties(), nullptr );
	EXPECT_NE( copied.GetProperties(), source.GetProperties() );
	EXPECT_NE( copied.GetProperties()->GetValue( u"p" ), nullptr );
	// A change to the shared metadata is seen through both infos.
	source.GetMetadata()->SetEntry( u"img/b", RootWith( u"x", 3 )->GetEntry( u"x" ).Ptr() );
	EXPECT_NE( shared.GetMetadata()->GetEntry( u"img/b" ), nullptr );

	// Only objects of registered classes can be shared.
	CPtr<IMetadata> plain( new Image::CMetadata );
	// The refusal comes from the class of the object, not from its contents: an empty CMetadata is
	// enough to raise it. SetMetadata takes the same class, because it copies.
	EXPECT_INTERNAL_ERROR( source.ShareMetadata( plain.Ptr() ) );
	CPtr<IPropertySet> unregisteredSet( new CPropertySetImpl );
	EXPECT_INTERNAL_ERROR( source.ShareProperties( unregisteredSet.Ptr() ) );
}

// The Set functions are the counterpart of the Share ones. They take objects of classes that
// sharing refuses and put the contents into an object of a registered class, which the info can
// then store under a class name.
TEST( ImageInfoTest, SettersKeepCopiesInRegisteredClasses )
{
	CImageInfo info( 1, 1, 0, 0 );
	info.SetMetadata( nullptr );
	EXPECT_EQ( info.GetMetadata(), nullptr );
	// This object lives on the stack and, being declared after the info, is destroyed before it.
	// Keeping its address in the info would leave a dangling pointer, so the setter has to copy.
	Image::CMetadata plain;
	plain.SetEntry( u"img/sourceFileFormat", RootWith( u"x", 10 )->GetEntry( u"x" ).Ptr() );
	info.SetMetadata( &plain );
	ASSERT_NE( info.GetMetadata(), nullptr );
	EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *info.GetMetadata() ) ), u"Image.RootMetadata" );
	// The entry objects differ as well, so the copy goes deeper than the container: a later change
	// to an entry of the source does not reach the info. The value 10 still arrives.
	EXPECT_NE( info.GetMetadata()->GetEntry( u"img/sourceFileFormat" ), plain.GetEntry( u"img/sourceFileFormat" ) );
	EXPECT_EQ( IntegerAt( *info.GetMetadata(), u"img/sourceFileFormat" ), 10 );

	CPropertySetImpl set;
	set.SetValue( u"p", RootWith( u"x", 1 )->GetEntry( u"x" ).Ptr() );
	// The same rule holds for properties: the set given is a local object, and what the info holds
	// afterwards is of the standalone class.
	info.SetProperties( &set );
	EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *info.GetProperties() ) ), u"Properties.StandalonePropertySet" );
	// Null is a valid argument that drops the set held so far, here one that was really present.
	info.SetProperties( nullptr );
	EXPECT_EQ( info.GetProperties(), nullptr );
}

TEST( ImageInfoTest, Version4RecordRoundTripsByteForByte )
{
	const CImageInfo bare( 640, 480, 200, 300 );
	// StoreRecord takes a non-const info, so the cast is needed although storing is not meant to
	// change the object.
	const CBytes bareRecord = TestSupport::StoreRecord( const_cast<CImageInfo&>( bare ) );
	// The record is one version byte and five 32-bit values, low byte first. Bytes 0x80, 2 give
	// 0x280 = 640, then 0xE0, 1 give 480, 200 stands as it is, 0x2C, 1 give 300, and the last
	// value is the flags, 0 because nothing is attached.
	EXPECT_EQ( bareRecord, ( CBytes{ 4, 0x80, 2, 0, 0, 0xE0, 1, 0, 0, 200, 0, 0, 0, 0x2C, 1, 0, 0, 0, 0, 0, 0 } ) );
	// The target starts with different numbers and with metadata of its own, so the load has to
	// overwrite the values and also clear what the record does not contain. Starting from an empty
	// info would hide metadata left behind.
	CImageInfo loaded( 1, 1, 1, 1 );
	loaded.ShareMetadata( RootWith( u"a", 1 ).Ptr() );
	EXPECT_EQ( TestSupport::LoadRecord( loaded, bareRecord ), 0 );
	EXPECT_EQ( loaded.GetWidth(), 640 );
	EXPECT_EQ( loaded.GetHeight(), 480 );
	EXPECT_EQ( loaded.GetHorizontalResolution(), 200 );
	EXPECT_EQ( loaded.GetVerticalResolution(), 300 );
	EXPECT_EQ( loaded.GetMetadata(), nullptr );
	EXPECT_EQ( loaded.GetProperties(), nullptr );

	// The second half attaches both objects, metadata first in the record and properties after it.
	CImageInfo full( 10, 20, 72, 72 );
	full.ShareMetadata( RootWith( u"ifd/exif/{id=37385}", 1 ).Ptr() );
	full.ShareProperties( PropertiesWith( u"DocumentParams", 5 ).Ptr() );
	const CBytes fullRecord = TestSupport::StoreRecord( full );
	// Offset 17 is the version byte plus four values of four bytes, 1 + 16. The flags are 16 for
	// metadata and 8 for properties, together 24.
	EXPECT_EQ( fullRecord[17], 24 );  // both presence flags
	EXPECT_EQ( TestSupport::LoadRecord( loaded, fullRecord ), 0 );
	EXPECT_EQ( IntegerAt( *loaded.GetMetadata(), u"ifd/exif/{id=37385}" ), 1 );
	EXPECT_NE( loaded.GetProperties()->GetValue( u"DocumentParams" ), nullptr );
	// Storing what was loaded has to give the identical bytes, so neither entry order nor class
	// names may change on the way through.
	EXPECT_EQ( TestSupport::StoreRecord( loaded ), fullRecord );
}

TEST( ImageInfoTest, PropertyOfAnUnregisteredClassSurvivesLoadAndStore )
{
	// These bytes have no meaning to the reader. They have to be carried as they are, together
	// with their length.
	const CBytes raw{ 1, 2, 3, 4, 5, 6, 7 };
	const CBytes record = TestSupport::StoreBytes( [&]( CArchive& a ) {
		a.WriteCompact( 4 );
		// The last value is the flag 8, properties without metadata, so the class name of the set
		// follows directly.
		a << int32_t{ 8 } << int32_t{ 8 } << int32_t{ 96 } << int32_t{ 96 } << int32_t{ 8 };
		a << CUnicodeString( u"Properties.StandalonePropertySet" );
		a.WriteCompact( 1 );
		// The value's class name is written as a narrow string, while GetRawValue hands it back as
		// a Unicode one. The length written next lets the reader step over a value whose class it
		// cannot create.
		a << CUnicodeString( u"Foreign" ) << Twk::CString( "OtherModule.Settings" );
		a.WriteCompact( raw.size() );
		a.Write( raw.data(), raw.size() );
		a << CUnicodeString();
	} );
	CImageInfo info;
	EXPECT_EQ( TestSupport::LoadRecord( info, record ), 0 );
	CUnicodeString className;
	Twk::CArray<unsigned char> bytes;
	// The value is reachable only in raw form, as class name and bytes. The bytes are checked
	// through the stored record below, which has to equal the original.
	EXPECT_TRUE( info.GetProperties()->GetRawValue( u"Foreign", className, bytes ) );
	EXPECT_EQ( className, u"OtherModule.Settings" );
	EXPECT_EQ( TestSupport::StoreRecord( info ), record );
	// A copied info carries it over too.
	const CImageInfo copy( &info, true );
	// Copying the set must take raw values along with the ordinary ones; otherwise the copy would
	// store a shorter record and lose data silently.
	EXPECT_EQ( TestSupport::StoreRecord( const_cast<CImageInfo&>( copy ) ), record );
}

// An old record: version, the leading value (below 4), the four values, then tail.
CBytes OldRecord( int version, const std::function<void( CArchive& )>& tail )
{
	return TestSupport::StoreBytes( [&]( CArchive& a ) {
		a.WriteCompact( static_cast<uint64_t>( version ) );
		// The odd leading number makes a reader that fails to skip it visible: the width would
		// come out as -12345 and the other values one place late.
		a << int32_t{ -12345 } << int32_t{ 100 } << int32_t{ 50 } << int32_t{ 150 } << int32_t{ 150 };
		tail( a );
	} );
}

TEST( ImageInfoTest, Version3RecordSkipsItsLeadingValue )
{
	CImageInfo info;
	const CBytes record = OldRecord( 3, []( CArchive& a ) {
		// From here on the version 3 record has the form of the current one: the flag 16, the
		// class name, then the body. The body is written by a plain CMetadata under the root's
		// name, so both classes have to share one format.
		a << int32_t{ 16 } << CUnicodeString( u"Image.RootMetadata" );
		Image::CMetadata().Serialize( a );
	} );
	EXPECT_EQ( TestSupport::LoadRecord( info, record ), 0 );
	EXPECT_EQ( info.GetWidth(), 100 );
	EXPECT_EQ( info.GetHeight(), 50 );
	EXPECT_NE( info.GetMetadata(), nullptr );
	EXPECT_EQ( info.GetProperties(), nullptr );
}

TEST( ImageInfoTest, Version2RecordTurnsLegacyRecordsIntoMetadata )
{
	CImageInfo bare;
	TestSupport::LoadRecord( bare, OldRecord( 2, []( CArchive& a ) {
		// A legacy tail begins with the source file format as a compact number, followed by the
		// flags. Zero flags mean that no legacy record comes after them.
		a.WriteCompact( 3 );
		a << int32_t{ 0 };
	} ) );
	ASSERT_NE( bare.GetMetadata(), nullptr );
	Twk::CArray<CUnicodeString> names;
	bare.GetMetadata()->GetEntryNames( names, true );
	// With no legacy records the format is the one entry made. Metadata exists all the same,
	// unlike in a bare record of version 4.
	EXPECT_EQ( names, Twk::CArray<CUnicodeString>{ u"img/sourceFileFormat" } );
	EXPECT_EQ( IntegerAt( *bare.GetMetadata(), u"img/sourceFileFormat" ), 3 );
	EXPECT_EQ( bare.GetMetadata()->GetEntry( u"img/sourceFileFormat" )->GetType(), Image::MET_SLong );

	ImageLegacy::CScannerInfo scanner;
	scanner.SetScannerName( u"Flatbed" );
	scanner.SetThreshold( 128 );
	ImageLegacy::CExifInfo exif;
	exif.SetMake( u"NIKON" );
	exif.SetLightSource( 4 );
	CPropertySetImpl properties;
	properties.SetValue( u"p", RootWith( u"x", 1 )->GetEntry( u"x" ).Ptr() );
	// Versions 0, 1 and 2 get the same tail, so the conversion has to treat them alike.
	for( const int version : { 0, 1, 2 } ) {
		CImageInfo info;
		const CBytes record = OldRecord( version, [&]( CArchive& a ) {
			a.WriteCompact( 10 );
			// The flags name the records that follow, in this order: 2 for the scanner, 4 for the
			// Exif data, 8 for the properties. Writing them in another order would make the reader
			// parse one record as another.
			a << int32_t{ 2 | 4 | 8 };
			scanner.Serialize( a );
			exif.Serialize( a );
			// No class name precedes the set here, in contrast to version 4. The reader has to
			// choose the standalone class itself, as checked further down.
			properties.Serialize( a );
		} );
		EXPECT_EQ( TestSupport::LoadRecord( info, record ), 0 ) << version;
		const CPtr<IMetadata> metadata = info.GetMetadata();
		ASSERT_NE( metadata, nullptr );
		EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *metadata ) ), u"Image.RootMetadata" );
		EXPECT_EQ( IntegerAt( *metadata, u"img/sourceFileFormat" ), 10 );
		EXPECT_EQ( IntegerAt( *metadata, u"img/scanThreshold" ), 128 );
		EXPECT_EQ( IntegerAt( *metadata, u"ifd/exif/{id=37384}" ), 4 );
		// The test sets no such value on the legacy record, so this 2 has to come from a default
		// and not from the data given above.
		EXPECT_EQ( IntegerAt( *metadata, u"ifd/exif/{id=41488}" ), 2 );
		// The root's keys see the legacy entries where they look for them.
		CUnicodeString make;
		EXPECT_TRUE( metadata->GetEntry( u"manufacturerInformation" )->GetStringValue( make ) );
		EXPECT_EQ( make, u"NIKON" );
		ASSERT_NE( info.GetProperties(), nullptr );
		EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *info.GetProperties() ) ), u"Properties.StandalonePropertySet" );
		EXPECT_NE( info.GetProperties()->GetValue( u"p" ), nullptr );
		// It is stored again in the current form.
		CImageInfo reloaded;
		TestSupport::LoadRecord( reloaded, TestSupport::StoreRecord( info ) );
		EXPECT_EQ( IntegerAt( *reloaded.GetMetadata(), u"img/scanThreshold" ), 128 );
	}
}

TEST( ImageInfoTest, DamagedRecordsRaiseTheirErrors )
{
	// The tail begins at the flags, after a version 4 header that is sound by default. The
	// resolution parameter replaces the horizontal value alone, which is enough to make the header
	// bad.
	auto current = []( const std::function<void( CArchive& )>& tail, int32_t resolution = 96 ) {
		return TestSupport::StoreBytes( [&]( CArchive& a ) {
			a.WriteCompact( 4 );
			a << int32_t{ 8 } << int32_t{ 8 } << resolution << int32_t{ 96 };
			tail( a );
		} );
	};
	// Here the tail also begins at the flags, since the format 3 is already written. A case that
	// needs a bad format therefore calls OldRecord directly.
	auto legacy = []( const std::function<void( CArchive& )>& tail ) {
		return OldRecord( 2, [&]( CArchive& a ) {
			a.WriteCompact( 3 );
			tail( a );
		} );
	};
	CImageInfo full( 10, 20, 72, 72 );
	full.ShareMetadata( RootWith( u"a", 1 ).Ptr() );
	const CBytes valid = TestSupport::StoreRecord( full );
	// Two errors are kept apart. A version too new, a known class of the wrong kind, or an absent
	// object behind a set flag gives the version error; cut data, values out of range and unknown
	// class names give the plain archive error.
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "newer version", { 5 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "negative resolution", current( []( CArchive& a ) { a << int32_t{ 0 }; }, -1 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated values", TestSupport::Truncated( valid, 10 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated metadata", TestSupport::Truncated( valid, valid.size() - 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "metadata flagged but absent", current( []( CArchive& a ) { a << int32_t{ 16 } << CUnicodeString(); } ),
			Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "metadata of another class", current( []( CArchive& a ) {
			// The entry class is registered and its body is sound, so creation succeeds and the
			// refusal has to come from checking the kind of object.
			a << int32_t{ 16 } << CUnicodeString( u"Image.MetadataEntry" );
			Image::CMetadataEntry().Serialize( a );
		} ), Twk::ERR_BAD_ARCHIVE_VERSION },
		// A foreign class is refused before it reads anything.
		{ "metadata that is an info", current( []( CArchive& a ) {
			a << int32_t{ 16 } << CUnicodeString( u"Image.ImageInfo" );
		} ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "properties of another class", current( []( CArchive& a ) {
			a << int32_t{ 8 } << CUnicodeString( u"Image.RootMetadata" );
			Image::CMetadata().Serialize( a );
		} ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "unknown class", current( []( CArchive& a ) { a << int32_t{ 16 } << CUnicodeString( u"Vendor.Tree" ); } ),
			Twk::ERR_BAD_ARCHIVE },
		{ "forged class name length", current( []( CArchive& a ) {
			a << int32_t{ 16 };
			// The length claims 2^40 characters with nothing behind it. The reader has to report a
			// bad archive, not fail while trying to reserve that much memory.
			a.WriteCompact( uint64_t{ 1 } << 40 );
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "legacy format beyond 32 bits", OldRecord( 2, []( CArchive& a ) {
			// Cut to 32 bits this number would be 0, and with the zero flags after it the record
			// would look perfectly valid. The range therefore has to be checked before narrowing.
			a.WriteCompact( uint64_t{ 1 } << 32 );
			a << int32_t{ 0 };
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "legacy light source 16", legacy( []( CArchive& a ) {
			a << int32_t{ 4 };
			ImageLegacy::CExifInfo exif;
			// The legacy object accepts 16 and writes it, so the refusal belongs to the reader and
			// its conversion to metadata.
			exif.SetLightSource( 16 );
			exif.Serialize( a );
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "legacy negative subject distance", legacy( []( CArchive& a ) {
			a << int32_t{ 4 };
			ImageLegacy::CExifInfo exif;
			exif.SetSubjectDistance( Twk::rational( -1 ) );
			exif.Serialize( a );
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "legacy scanner truncated", legacy( []( CArchive& a ) {
			a << int32_t{ 2 };
			// The flag announces a scanner record, but the data stops after one compact number.
			a.WriteCompact( 1 );
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "legacy forged property length", legacy( []( CArchive& a ) {
			a << int32_t{ 8 };
			a.WriteCompact( 1 );
			a << CUnicodeString( u"p" ) << Twk::CString( "Vendor.X" );
			a.WriteCompact( uint64_t{ 1 } << 50 );
		} ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		// A new info for each case keeps a half-loaded one from influencing the next.
		CImageInfo info;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( info, c.bytes ), c.error ) << c.name;
	}
}

} // namespace
