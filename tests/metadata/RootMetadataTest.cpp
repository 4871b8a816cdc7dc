// Root metadata: the abstract keys from every form a file may deliver, the
// conversions of photo properties, and the keys derived from the source
// classification (camera photo, scanner page, unknown source).
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/RootMetadata.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Image::CMetadataEntry;
using Image::CRootMetadata;
using Image::IMetadataEntry;
using Twk::CPtr;
using Twk::CUnicodeString;
using Twk::rational;

// The default type suits the small codes most cases use. Negative numbers and numbers beyond 16
// bits are passed with MET_SLong.
CPtr<IMetadataEntry> Integer( int64_t value, Image::TMetadataEntryType type = Image::MET_Short )
{
	CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetIntegerValue( value, type );
	return entry;
}

CPtr<IMetadataEntry> Text( const CUnicodeString& value )
{
	CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetStringValue( value, Image::MET_Ascii );
	return entry;
}

// Negative fractions need MET_SRational, as the default MET_Rational is unsigned.
CPtr<IMetadataEntry> Fraction( rational value, Image::TMetadataEntryType type = Image::MET_Rational )
{
	CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetRationalValue( value, type );
	return entry;
}

// A floating entry is the form in which the System.Photo properties deliver brightness, distance,
// focal length and resolution in these tests.
CPtr<IMetadataEntry> Floating( double value )
{
	CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetDoubleValue( value, Image::MET_Double );
	return entry;
}

rational RationalOf( const CPtr<IMetadataEntry>& entry )
{
	// For a missing entry -99 comes back, a value no caller expects, so the caller's own
	// comparison fails too. EXPECT is used because the ASSERT macros cannot return from a function
	// that has a result.
	rational value( -99 );
	EXPECT_NE( entry, nullptr );
	if( entry != nullptr ) {
		EXPECT_TRUE( entry->GetRationalValue( value ) );
	}
	return value;
}

// The flag of a computed derived key: a new SHORT entry.
int FlagOf( const CRootMetadata& root, const char16_t* key )
{
	const CPtr<IMetadataEntry> entry = root.GetEntry( key );
	EXPECT_NE( entry, nullptr );
	if( entry == nullptr ) {
		// Neither 0 nor 1, so a comparison with either flag value fails as well.
		return -1;
	}
	// The type check ties this helper to computed flags. A stored entry that answers for a key may
	// have another type and is compared by pointer instead.
	EXPECT_EQ( entry->GetType(), Image::MET_Short );
	int64_t value = -1;
	EXPECT_TRUE( entry->GetIntegerValue( value ) );
	return static_cast<int>( value );
}

TEST( RootMetadataTest, EveryKeyAnswersFromEachStoredForm )
{
	// Each case stores a single path, so the answer can come from that one form only and no other
	// step can hide a broken one.
	struct {
		const char16_t* key;
		const char16_t* path;
		CPtr<IMetadataEntry> entry;
	} const cases[] = {
		{ u"orientation", u"/ifd/{id=274}", Integer( 6 ) },
		{ u"orientation", u"System.Photo.Orientation", Integer( 3 ) },
		{ u"exif.brightness", u"/ifd/exif/{id=37379}", Fraction( rational( -1, 3 ), Image::MET_SRational ) },
		{ u"exif.brightness", u"/ifd/xmp/Brightness", Fraction( rational( 2 ) ) },
		{ u"exif.brightness", u"/xmp/Brightness", Fraction( rational( 2 ) ) },
		{ u"exif.subjectDistance", u"/ifd/exif/{id=37382}", Fraction( rational( 5, 2 ) ) },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", Integer( 1 ) },
		{ u"exif.lightSource", u"System.Photo.LightSource", Integer( 4 ) },
		{ u"exif.lightSource", u"/ifd/xmp/LightSource", Integer( 9 ) },
		{ u"exif.lightSource", u"/xmp/LightSource", Integer( 24 ) },
		{ u"exif.flashPresence", u"/ifd/exif/{id=37385}", Integer( 1 ) },
		{ u"exif.flashPresence", u"System.Photo.Flash", Integer( 0, Image::MET_Long ) },
		{ u"exif.flashPresence", u"/ifd/xmp/Flash/Fired", Integer( 1 ) },
		{ u"exif.flashPresence", u"/xmp/Flash/Fired", Integer( 1 ) },
		{ u"exif.focalLength", u"/ifd/exif/{id=37386}", Fraction( rational( 47, 10 ) ) },
		{ u"exif.focalLength", u"/ifd/xmp/FocalLength", Fraction( rational( 4 ) ) },
		{ u"exif.focalLength", u"/xmp/FocalLength", Fraction( rational( 4 ) ) },
		{ u"manufacturerInformation", u"/ifd/{id=271}", Text( u"Canon" ) },
		{ u"manufacturerInformation", u"System.Photo.CameraManufacturer", Text( u"Canon" ) },
		{ u"manufacturerInformation", u"/ifd/xmp/Make", Text( u"Canon" ) },
		{ u"manufacturerInformation", u"/xmp/Make", Text( u"Canon" ) },
		{ u"modelInformation", u"/ifd/{id=272}", Text( u"EOS 5D" ) },
		{ u"modelInformation", u"System.Photo.CameraModel", Text( u"EOS 5D" ) },
		{ u"modelInformation", u"/ifd/xmp/Model", Text( u"EOS 5D" ) },
		{ u"modelInformation", u"/xmp/Model", Text( u"EOS 5D" ) },
	};
	for( const auto& c : cases ) {
		// A new tree per case keeps the entry of an earlier case from answering.
		CRootMetadata root;
		root.SetEntry( c.path, c.entry.Ptr() );
		// A found entry is the stored object itself.
		EXPECT_EQ( root.GetEntry( c.key ), c.entry ) << CUnicodeString( c.key ).ToUtf8() << " "
													 << CUnicodeString( c.path ).ToUtf8();
	}
}

TEST( RootMetadataTest, EarlierStepsWinAndWrongFamiliesArePassedOver )
{
	CRootMetadata root;
	const CPtr<IMetadataEntry> exif = Fraction( rational( 3 ) );
	const CPtr<IMetadataEntry> xmp = Fraction( rational( 4 ) );
	// The XMP value is stored first and the EXIF value second, yet EXIF wins: the fixed order of
	// the lookup steps decides, not the order of storing.
	root.SetEntry( u"/ifd/xmp/FocalLength", xmp.Ptr() );
	EXPECT_EQ( root.GetEntry( u"exif.focalLength" ), xmp );
	root.SetEntry( u"/ifd/exif/{id=37386}", exif.Ptr() );
	EXPECT_EQ( root.GetEntry( u"exif.focalLength" ), exif );
	// A string in the EXIF field counts as absent.
	root.SetEntry( u"/ifd/exif/{id=37386}", Text( u"4.7 mm" ).Ptr() );
	// An entry of the wrong family makes the lookup go on to the next step. This differs from a
	// number out of range, which ends the lookup.
	EXPECT_EQ( root.GetEntry( u"exif.focalLength" ), xmp );

	CRootMetadata orientation;
	// The text "6" is not parsed into a number, although 6 would be a valid orientation; the
	// System.Photo property answers with 3.
	orientation.SetEntry( u"/ifd/{id=274}", Text( u"6" ).Ptr() );
	const CPtr<IMetadataEntry> property = Integer( 3 );
	orientation.SetEntry( u"System.Photo.Orientation", property.Ptr() );
	EXPECT_EQ( orientation.GetEntry( u"orientation" ), property );
}

TEST( RootMetadataTest, ValueFiltersRejectWithoutTryingLaterSteps )
{
	// Orientation accepts the range 1 to 8. The light source accepts a set with gaps: 0 and 255
	// pass, while 5, 16, 25 and 256 do not. The value 2^32 + 6 would turn into a valid 6 if it
	// were cut to 32 bits before the check.
	struct {
		const char16_t* key;
		const char16_t* path;
		int64_t value;
		bool accepted;
	} const cases[] = {
		{ u"orientation", u"/ifd/{id=274}", 1, true },
		{ u"orientation", u"/ifd/{id=274}", 8, true },
		{ u"orientation", u"/ifd/{id=274}", 9, false },
		{ u"orientation", u"/ifd/{id=274}", 0, false },
		{ u"orientation", u"/ifd/{id=274}", ( int64_t{ 1 } << 32 ) + 6, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 255, true },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 16, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 5, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 25, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 256, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", -1, false },
		{ u"exif.lightSource", u"/ifd/exif/{id=37384}", 0, true },
	};
	for( const auto& c : cases ) {
		CRootMetadata root;
		// MET_SLong lets the same line carry -1 as well as the value beyond 32 bits.
		const CPtr<IMetadataEntry> entry = Integer( c.value, Image::MET_SLong );
		root.SetEntry( c.path, entry.Ptr() );
		// A valid later form does not rescue a rejected first one.
		root.SetEntry( u"System.Photo.Orientation", Integer( 3 ).Ptr() );
		root.SetEntry( u"System.Photo.LightSource", Integer( 1 ).Ptr() );
		// An accepted value is answered with the stored object itself. A rejected one gives null,
		// although the System.Photo entry set above would pass the filter.
		EXPECT_EQ( root.GetEntry( c.key ), c.accepted ? entry : nullptr ) << c.value;
	}
}

TEST( RootMetadataTest, FloatingPhotoPropertiesBecomeNewFractions )
{
	CRootMetadata root;
	// Brightness may be negative, so its converted entry is a signed fraction: -1.5 becomes -3/2.
	root.SetEntry( u"System.Photo.Brightness", Floating( -1.5 ).Ptr() );
	root.SetEntry( u"System.Photo.SubjectDistance", Floating( 0.3333333333 ).Ptr() );
	root.SetEntry( u"System.Photo.FocalLength", Floating( 4.7 ).Ptr() );
	// The property is tried before XMP, so brightness must come out as -3/2 and not as 9.
	root.SetEntry( u"/ifd/xmp/Brightness", Fraction( rational( 9 ) ).Ptr() );

	const CPtr<IMetadataEntry> brightness = root.GetEntry( u"exif.brightness" );
	ASSERT_NE( brightness, nullptr );
	EXPECT_EQ( brightness->GetType(), Image::MET_SRational );
	EXPECT_EQ( RationalOf( brightness ), rational( -3, 2 ) );
	// The converted entry is not stored in the tree.
	EXPECT_NE( root.GetEntry( u"System.Photo.Brightness" ), brightness );

	const CPtr<IMetadataEntry> distance = root.GetEntry( u"exif.subjectDistance" );
	ASSERT_NE( distance, nullptr );
	EXPECT_EQ( distance->GetType(), Image::MET_Rational );
	// The decimal is converted to a fraction near it, hence a tolerance here. 4.7, by contrast,
	// must become exactly 47/10.
	EXPECT_NEAR( RationalOf( distance ).ToDouble(), 0.3333333333, 1e-6 );
	EXPECT_EQ( RationalOf( root.GetEntry( u"exif.focalLength" ) ), rational( 47, 10 ) );
}

TEST( RootMetadataTest, UnusablePhotoPropertiesAnswerNone )
{
	// A negative property cannot be an unsigned RATIONAL; values no fraction
	// of 32-bit terms holds cannot be converted at all.
	for( const double value : { -2.0, 1e12, std::nan( "" ), double( INFINITY ) } ) {
		// The largest 32-bit number is about 4.29e9, so 1e12 is out of reach, and NaN and infinity
		// have no fraction at all. The answer is null, not an entry with a clamped value.
		CRootMetadata root;
		root.SetEntry( u"System.Photo.SubjectDistance", Floating( value ).Ptr() );
		root.SetEntry( u"System.Photo.FocalLength", Floating( value ).Ptr() );
		EXPECT_EQ( root.GetEntry( u"exif.subjectDistance" ), nullptr ) << value;
		EXPECT_EQ( root.GetEntry( u"exif.focalLength" ), nullptr ) << value;
	}
	CRootMetadata signedKey;
	// A negative number would be valid for this signed key, as -1.5 is in the test before, so only
	// the size is tried here.
	signedKey.SetEntry( u"System.Photo.Brightness", Floating( 1e12 ).Ptr() );
	EXPECT_EQ( signedKey.GetEntry( u"exif.brightness" ), nullptr );
}

TEST( RootMetadataTest, FocalPlaneResolutionIsGivenPerInch )
{
	// Unit 3 multiplies the value by 2.54: 1000 becomes 2540, and 100.5 becomes 255.27, that is
	// 25527/100. With unit 2, no unit or a unit given as text the value stays as it is. Negative
	// resolutions turn into 0 instead of a missing entry.
	struct {
		CPtr<IMetadataEntry> value;
		CPtr<IMetadataEntry> unit;
		rational expected;
	} const cases[] = {
		{ Fraction( rational( 1000 ) ), Integer( 3 ), rational( 2540 ) },
		{ Fraction( rational( 1000 ) ), Integer( 2 ), rational( 1000 ) },
		{ Fraction( rational( 1000 ) ), nullptr, rational( 1000 ) },
		{ Fraction( rational( 1000 ) ), Text( u"3" ), rational( 1000 ) },
		{ Fraction( rational( -5 ), Image::MET_SRational ), Integer( 3 ), rational( 0 ) },
		{ Floating( 100.5 ), Integer( 3 ), rational( 25527, 100 ) },
		{ Floating( -1.0 ), nullptr, rational( 0 ) },
	};
	for( const auto& c : cases ) {
		for( const bool x : { true, false } ) {
			CRootMetadata root;
			// The type of the value picks the source: floating values go under the System.Photo
			// names, fractions under the EXIF fields. The unit stays in its EXIF field for both.
			const bool floating = Image::IsFloatingEntryType( c.value->GetType() );
			const char16_t* path = floating ? ( x ? u"System.Photo.FocalPlaneXResolution" : u"System.Photo.FocalPlaneYResolution" )
											: ( x ? u"/ifd/exif/{id=41486}" : u"/ifd/exif/{id=41487}" );
			root.SetEntry( path, c.value.Ptr() );
			// A null unit stands for a tree without the unit field, so nothing is stored for it.
			if( c.unit != nullptr ) {
				root.SetEntry( u"/ifd/exif/{id=41488}", c.unit.Ptr() );
			}
			const CPtr<IMetadataEntry> result = root.GetEntry( x ? u"exif.focalPlaneXResolution" : u"exif.focalPlaneYResolution" );
			ASSERT_NE( result, nullptr );
			// The result is a new entry even where the number does not change, as with unit 2.
			// Callers must not expect the stored object from these two keys.
			EXPECT_NE( result, c.value );
			EXPECT_EQ( result->GetType(), Image::MET_Rational );
			EXPECT_EQ( RationalOf( result ), c.expected );
		}
	}
	CRootMetadata none;
	EXPECT_EQ( none.GetEntry( u"exif.focalPlaneXResolution" ), nullptr );
	// A value that overflows on the unit conversion answers none.
	CRootMetadata huge;
	// 2000000000 fits on its own, but times 2.54 it is 5080000000, more than a 32-bit term can
	// hold.
	huge.SetEntry( u"/ifd/exif/{id=41486}", Fraction( rational( 2000000000 ) ).Ptr() );
	huge.SetEntry( u"/ifd/exif/{id=41488}", Integer( 3 ).Ptr() );
	EXPECT_EQ( huge.GetEntry( u"exif.focalPlaneXResolution" ), nullptr );
}

TEST( RootMetadataTest, KeysAreNeverStoredNames )
{
	CRootMetadata root;
	// An entry stored under the key's own name is listed by GetEntryNames, yet the lookup of the
	// key passes it by.
	root.SetEntry( u"orientation", Integer( 6 ).Ptr() );
	EXPECT_EQ( root.GetEntry( u"orientation" ), nullptr );
	Twk::CArray<CUnicodeString> names;
	root.GetEntryNames( names, false );
	EXPECT_EQ( names, Twk::CArray<CUnicodeString>{ u"orientation" } );
	// A key spelled otherwise is a plain name.
	const CPtr<IMetadataEntry> capital = Integer( 1 );
	// Keys are matched with their exact case, so this spelling is stored and found like an
	// ordinary name.
	root.SetEntry( u"ORIENTATION", capital.Ptr() );
	EXPECT_EQ( root.GetEntry( u"ORIENTATION" ), capital );
	// Stored certain-photo and certain-scan entries are never returned.
	root.SetEntry( u"isCertainPhoto", Integer( 1 ).Ptr() );
	root.SetEntry( u"isCertainScan", Integer( 1 ).Ptr() );
	// The tree has no sign of a photo or a scan, so both flags are computed as 0 despite the
	// stored 1.
	EXPECT_EQ( FlagOf( root, u"isCertainPhoto" ), 0 );
	EXPECT_EQ( FlagOf( root, u"isCertainScan" ), 0 );
	// A copy of a root takes what its key lookups give.
	Image::CMetadata copy;
	// The copy is a plain CMetadata and computes nothing. It receives the 0 that the root answered
	// for isCertainPhoto, not the 1 stored there.
	copy.CopyFrom( &root );
	int64_t value = -1;
	EXPECT_TRUE( copy.GetEntry( u"isCertainPhoto" )->GetIntegerValue( value ) );
	EXPECT_EQ( value, 0 );
	// A stored name whose key finds nothing is left out.
	EXPECT_EQ( copy.GetEntry( u"orientation" ), nullptr );
	EXPECT_NE( copy.GetEntry( u"ORIENTATION" ), nullptr );
}

// A tree as a camera, a scanner or an unknown source writes it.
struct CSource {
	// The defaults describe a tree without entries. Null, 0 and, for the format, -1 mean that
	// MakeTree writes nothing for the field.
	const char16_t* maker = nullptr;
	const char16_t* model = nullptr;
	bool exifChild = false;
	int exifTag = 0;
	int gpsTags = 0;
	int64_t sourceFormat = -1;
	const char16_t* photoProperty = nullptr;
};

CPtr<CRootMetadata> MakeTree( const CSource& source )
{
	// The root is made by its registered name, so these tests also cover the factory's entry for
	// the class.
	CPtr<CRootMetadata> root = Twk::CheckedCast<CRootMetadata>( Twk::DoCreateObject( u"Image.RootMetadata" ) );
	if( source.maker != nullptr ) {
		root->SetEntry( u"/ifd/{id=271}", Text( source.maker ).Ptr() );
	}
	if( source.model != nullptr ) {
		root->SetEntry( u"/ifd/{id=272}", Text( source.model ).Ptr() );
	}
	if( source.exifChild ) {
		// The child is set explicitly because its mere presence counts: the same camera is a photo
		// with it and not a photo without it.
		root->SetChild( u"/ifd/exif", CPtr<Image::IMetadata>( new Image::CMetadata ).Ptr() );
		root->SetEntry( u"/ifd/exif/{id=40961}", Integer( 1 ).Ptr() );  // colour space: no photo evidence
	}
	if( source.exifTag != 0 ) {
		// The value is a dummy text. For the listed exposure tags it is the presence of the field
		// that counts, not what it holds.
		root->SetEntry( CUnicodeString::Format( "/ifd/exif/{id=%d}", source.exifTag ), Text( u"x" ).Ptr() );
	}
	// Writes the GPS tags from 1 up to the given number. Four tags make a full position; with
	// three, tag 4 is missing and the position does not count.
	for( int tag = 1; tag <= source.gpsTags; tag++ ) {
		root->SetEntry( CUnicodeString::Format( "/ifd/gps/{id=%d}", tag ), Integer( 1 ).Ptr() );
	}
	// The test is for -1 and not for 0, so a format of 0 could be written too.
	if( source.sourceFormat >= 0 ) {
		root->SetEntry( u"img/sourceFileFormat", Integer( source.sourceFormat, Image::MET_SLong ).Ptr() );
	}
	if( source.photoProperty != nullptr ) {
		root->SetEntry( source.photoProperty, Integer( 1 ).Ptr() );
	}
	return root;
}

TEST( RootMetadataTest, DerivedKeysFollowTheSourceTables )
{
	// The flags do not follow from one another. A scanner with an exposure tag is a certain photo
	// and a certain scan, yet isPhoto is 0; a photo property with format 14 gives isPhoto without
	// certainty. Makers are matched by case and as part of the name: "NIKON CORPORATION" counts,
	// "canon" does not.
	struct {
		const char* name;
		CSource source;
		int isPhoto;
		int isCertainPhoto;
		int isCertainScan;
	} const cases[] = {
		{ "camera photo", { u"Canon", u"Canon EOS 5D", true }, 1, 1, 0 },
		{ "camera without EXIF", { u"Canon", u"Canon EOS 5D", false }, 0, 0, 0 },
		{ "phone", { u"Apple", u"iPhone 12", true }, 1, 1, 0 },
		{ "camera maker as substring", { u"NIKON CORPORATION", u"NIKON D750", true }, 1, 1, 0 },
		{ "scanner with exposure", { u"Canon", u"CanoScan LiDE", true, 33434 }, 0, 1, 1 },
		{ "scanner page", { u"HP", u"HP Scanjet 5590" }, 0, 0, 1 },
		{ "scanner other spelling", { u"HP", u"ScanJet Pro" }, 0, 0, 1 },
		{ "lower-case maker", { u"canon", u"EOS 5D", true }, 0, 0, 0 },
		{ "unknown source", {}, 0, 0, 0 },
		{ "exposure tag alone", { nullptr, nullptr, true, 33434 }, 1, 1, 0 },
		{ "last listed tag", { nullptr, nullptr, true, 34869 }, 1, 1, 0 },
		{ "GPS position", { nullptr, nullptr, true, 0, 4 }, 1, 1, 0 },
		{ "GPS without longitude", { nullptr, nullptr, true, 0, 3 }, 0, 0, 0 },
		{ "GPS without EXIF", { nullptr, nullptr, false, 0, 4 }, 0, 0, 0 },
		{ "photo property of format 14", { nullptr, nullptr, false, 0, 0, 14, u"System.Photo.Flash" }, 1, 0, 0 },
		{ "photo property of format 2", { nullptr, nullptr, false, 0, 0, 2, u"System.Photo.Flash" }, 0, 0, 0 },
		{ "XMP property of format 14", { nullptr, nullptr, false, 0, 0, 14, u"/xmp/WhiteBalance" }, 1, 0, 0 },
		{ "format beyond 32 bits", { nullptr, nullptr, false, 0, 0, ( int64_t{ 1 } << 32 ) + 14, u"System.Photo.Flash" },
			0, 0, 0 },
		{ "scanner with photo property", { u"HP", u"ScanJet", false, 0, 0, 14, u"System.Photo.Flash" }, 0, 0, 1 },
	};
	for( const auto& c : cases ) {
		const CPtr<CRootMetadata> root = MakeTree( c.source );
		EXPECT_EQ( FlagOf( *root, u"isPhoto" ), c.isPhoto ) << c.name;
		EXPECT_EQ( FlagOf( *root, u"isCertainPhoto" ), c.isCertainPhoto ) << c.name;
		EXPECT_EQ( FlagOf( *root, u"isCertainScan" ), c.isCertainScan ) << c.name;
		const Image::CSourceClassification classification = root->ClassifySource();
		// No isPhoto entry is stored in these trees, so the key and the classification must agree.
		// A stored entry would outweigh the computed flag.
		EXPECT_EQ( classification.IsPhoto, c.isPhoto == 1 ) << c.name;
	}
}

TEST( RootMetadataTest, StoredDecisionsOutweighComputedOnes )
{
	const CPtr<CRootMetadata> root = MakeTree( { u"Canon", u"EOS", true } );
	// For this tree the computed flag would be 1 of type SHORT. A stored 0 of type BYTE differs in
	// both, so the answer cannot be mistaken for a computed one.
	const CPtr<IMetadataEntry> stored = Integer( 0, Image::MET_Byte );
	root->SetEntry( u"isPhoto", stored.Ptr() );
	EXPECT_EQ( root->GetEntry( u"isPhoto" ), stored );
	// The stored isPhoto decision has no influence on isCertainPhoto, which is still computed from
	// the tree.
	EXPECT_EQ( FlagOf( *root, u"isCertainPhoto" ), 1 );

	// A stored decision is returned whatever its type, even a text that is no flag.
	const CPtr<IMetadataEntry> textLayer = Text( u"yes" );
	root->SetEntry( u"isPDFWithTextLayer", textLayer.Ptr() );
	EXPECT_EQ( root->GetEntry( u"isPDFWithTextLayer" ), textLayer );
}

TEST( RootMetadataTest, TextLayerNeedsFormat8AndTheLayerEntry )
{
	// Both conditions are needed: format 8 and a layer entry that counts as set. The text "1" does
	// not count, nor does 2^32, though it is not zero. A format of 2^32 + 8 must not pass for 8.
	struct {
		int64_t format;
		CPtr<IMetadataEntry> hasTextLayer;
		int expected;
	} const cases[] = {
		{ 8, Integer( 1 ), 1 },
		{ 8, Integer( 0 ), 0 },
		{ 8, nullptr, 0 },
		{ 8, Text( u"1" ), 0 },
		{ 8, Integer( int64_t{ 1 } << 32, Image::MET_SLong ), 0 },
		{ 2, Integer( 1 ), 0 },
		{ ( int64_t{ 1 } << 32 ) + 8, Integer( 1 ), 0 },
	};
	for( const auto& c : cases ) {
		CRootMetadata root;
		root.SetEntry( u"img/sourceFileFormat", Integer( c.format, Image::MET_SLong ).Ptr() );
		if( c.hasTextLayer != nullptr ) {
			root.SetEntry( u"img/hasTextLayer", c.hasTextLayer.Ptr() );
		}
		// Where a condition fails the key still answers, with an entry of 0; FlagOf would report a
		// missing entry.
		EXPECT_EQ( FlagOf( root, u"isPDFWithTextLayer" ), c.expected ) << c.format;
	}
}

TEST( RootMetadataTest, RootStoresAsAPlainNode )
{
	// Fills every field of CSource, so the record covers text, numbers and the nested EXIF and GPS
	// nodes.
	const CPtr<CRootMetadata> root = MakeTree( { u"Canon", u"EOS", true, 33434, 4, 14, u"System.Photo.Flash" } );
	const TestSupport::CBytes stored = TestSupport::StoreRecord( *root );
	CRootMetadata loaded;
	TestSupport::LoadRecord( loaded, stored );
	EXPECT_EQ( TestSupport::StoreRecord( loaded ), stored );
	// The tree never had an isPhoto entry, so the loaded root computes the flag anew from the
	// entries it read.
	EXPECT_EQ( FlagOf( loaded, u"isPhoto" ), 1 );
}

} // namespace
