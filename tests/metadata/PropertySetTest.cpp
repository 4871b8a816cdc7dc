// Property sets: order and replacement rules, values of unregistered classes
// kept byte for byte, copies, the record of both versions and its damaged forms.
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/PropertySet.h"

#include "framework/Factory.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::CBytes;
using Twk::CArray;
using Twk::CPtr;
using Twk::CUnicodeString;

// Makes an entry of the signed type MET_SLong, so negative test values such as -5 fit. Each call
// gives a new object whose one reference is the returned pointer, which the reference counts
// checked below rely on.
CPtr<Image::CMetadataEntry> Value( int64_t value )
{
	CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( value, Image::MET_SLong );
	return entry;
}

CArray<CUnicodeString> Names( const IPropertySet& set )
{
	// The list starts with a name no set holds, so a GetPropertyNames that appended instead of
	// replacing would fail each comparison made through this helper.
	CArray<CUnicodeString> names{ u"stale" };
	set.GetPropertyNames( names );
	return names;
}

// A record of one property: its name, class name (version 1) and bytes.
CBytes OneProperty( const CUnicodeString& name, const Twk::CString& className, const CBytes& bytes )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
		// Layout of version 1: the version, then per property the name, the class name, the byte
		// count and the bytes. An empty name ends the list, which is why an empty set is stored as
		// just { 1, 0 }.
		a.WriteCompact( 1 );
		a << name << className;
		a.WriteCompact( bytes.size() );
		a.Write( bytes.data(), bytes.size() );
		a << CUnicodeString();
	} );
}

TEST( PropertySetTest, ValuesKeepTheOrderOfFirstInsertion )
{
	CPropertySetImpl set;
	EXPECT_FALSE( set.HasValues() );
	const CPtr<Image::CMetadataEntry> x = Value( 1 );
	const CPtr<Image::CMetadataEntry> y = Value( 2 );
	const CPtr<Image::CMetadataEntry> z = Value( 3 );
	set.SetValue( u"A", x.Ptr() );
	set.SetValue( u"B", y.Ptr() );
	// Replacing A keeps its first place and drops the set's reference to x, whose count falls back
	// to 1.
	set.SetValue( u"A", z.Ptr() );
	EXPECT_EQ( Names( set ), ( CArray<CUnicodeString>{ u"A", u"B" } ) );
	EXPECT_EQ( set.GetValue( u"A" ), static_cast<Twk::IObject*>( z.Ptr() ) );
	EXPECT_EQ( x->RefCount(), 1 );
	// Names are told apart by case: "a" becomes a third property and leaves "A" alone.
	set.SetValue( u"a", x.Ptr() );
	EXPECT_EQ( set.GetValue( u"a" ), static_cast<Twk::IObject*>( x.Ptr() ) );
	// Setting null removes the property. For a name the set does not hold it changes nothing.
	set.SetValue( u"A", nullptr );
	EXPECT_EQ( Names( set ), ( CArray<CUnicodeString>{ u"B", u"a" } ) );
	set.SetValue( u"missing", nullptr );
	EXPECT_EQ( Names( set ), ( CArray<CUnicodeString>{ u"B", u"a" } ) );
	EXPECT_EQ( set.GetValue( u"missing" ), nullptr );
	// An empty name is refused; in the record it would read as the end of the list.
	EXPECT_INTERNAL_ERROR( set.SetValue( u"", x.Ptr() ) );
	const IPropertySet& constSet = set;
	EXPECT_EQ( constSet.GetValue( u"B" ), static_cast<const Twk::IObject*>( y.Ptr() ) );
	set.RemoveAll();
	EXPECT_FALSE( set.HasValues() );
	EXPECT_EQ( y->RefCount(), 1 );
}

TEST( PropertySetTest, RecordRoundTripsByteForByte )
{
	CPropertySetImpl empty;
	EXPECT_EQ( TestSupport::StoreRecord( empty ), ( CBytes{ 1, 0 } ) );
	CPropertySetImpl loaded;
	// The old value must be gone after the load, even though the loaded record is empty.
	loaded.SetValue( u"old", Value( 1 ).Ptr() );
	TestSupport::LoadRecord( loaded, { 1, 0 } );
	EXPECT_FALSE( loaded.HasValues() );

	CPropertySetImpl set;
	// The temporary pointer ends with the statement, so the set's own reference has to keep the
	// entry alive until it is stored. "second" goes in before "first" to tell insertion order from
	// sorted order.
	set.SetValue( u"second", Value( -5 ).Ptr() );
	set.SetValue( u"first", Value( 7 ).Ptr() );
	const CBytes stored = TestSupport::StoreRecord( set );
	// The class name is a narrow string, the value framed by its length.
	const CBytes entryRecord = TestSupport::StoreRecord( *Value( -5 ) );
	const CBytes head = OneProperty( u"second", "Image.MetadataEntry", entryRecord );
	// The last byte of head is its terminator, the empty name. In the stored set the property
	// "first" begins at that place, so only the bytes before it are compared.
	EXPECT_TRUE( std::equal( head.begin(), head.end() - 1, stored.begin() ) );

	EXPECT_EQ( TestSupport::LoadRecord( loaded, stored ), 0 );
	EXPECT_EQ( Names( loaded ), ( CArray<CUnicodeString>{ u"second", u"first" } ) );
	const auto* value = dynamic_cast<const Image::IMetadataEntry*>( loaded.GetValue( u"first" ) );
	ASSERT_NE( value, nullptr );
	int64_t number = 0;
	EXPECT_TRUE( value->GetIntegerValue( number ) );
	EXPECT_EQ( number, 7 );
	EXPECT_EQ( TestSupport::StoreRecord( loaded ), stored );
}

TEST( PropertySetTest, ValueOfAnUnregisteredClassIsKeptByteForByte )
{
	const CBytes raw{ 0xDE, 0xAD, 0xBE, 0xEF, 0x00 };
	const CBytes stored = OneProperty( u"Vendor", "Vendor.PrivateRecord", raw );
	CPropertySetImpl set;
	TestSupport::LoadRecord( set, stored );
	// Null from GetValue does not mean that the property is absent: the name is still listed and
	// HasValues is true. GetRawValue is the call that reaches such a value.
	EXPECT_EQ( set.GetValue( u"Vendor" ), nullptr );
	EXPECT_TRUE( set.HasValues() );
	EXPECT_EQ( Names( set ), CArray<CUnicodeString>{ u"Vendor" } );
	CUnicodeString className;
	CArray<unsigned char> bytes;
	EXPECT_TRUE( set.GetRawValue( u"Vendor", className, bytes ) );
	EXPECT_EQ( className, u"Vendor.PrivateRecord" );
	EXPECT_EQ( bytes, raw );
	EXPECT_EQ( TestSupport::StoreRecord( set ), stored );

	// A registered value has no raw form.
	set.SetValue( u"Known", Value( 1 ).Ptr() );
	// A lookup that returns false must leave the caller's class name as it was, for a registered
	// value as well as for a missing name.
	className = u"untouched";
	EXPECT_FALSE( set.GetRawValue( u"Known", className, bytes ) );
	EXPECT_FALSE( set.GetRawValue( u"missing", className, bytes ) );
	EXPECT_EQ( className, u"untouched" );
}

TEST( PropertySetTest, VersionZeroNamesClassesByCode )
{
	CBytes guid{ 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
	const CBytes stored = TestSupport::StoreBytes( [&]( Twk::CArchive& a ) {
		// In version 0 a one-byte code follows the name in place of a class name. Code 0x05 yields
		// a class name ending in 05, while 0xFF announces 16 GUID bytes.
		a.WriteCompact( 0 );
		a << CUnicodeString( u"coded" ) << uint8_t{ 0x05 };
		a.WriteCompact( 1 );
		a << uint8_t{ 9 };
		a << CUnicodeString( u"guid" ) << uint8_t{ 0xFF };
		a.Write( guid.data(), guid.size() );
		a.WriteCompact( 0 );
		a << CUnicodeString();
	} );
	CPropertySetImpl set;
	EXPECT_EQ( TestSupport::LoadRecord( set, stored ), 0 );
	CUnicodeString className;
	CArray<unsigned char> bytes;
	EXPECT_TRUE( set.GetRawValue( u"coded", className, bytes ) );
	EXPECT_EQ( className, u"Vell5StdPropertyClass05" );
	EXPECT_EQ( bytes, CArray<unsigned char>{ 9 } );
	EXPECT_TRUE( set.GetRawValue( u"guid", className, bytes ) );
	// The first three GUID fields are read little-endian (78 56 34 12 gives 12345678), the last
	// eight bytes in the order they stand.
	EXPECT_EQ( className, u"{12345678-9ABC-DEF0-0123-456789ABCDEF}" );
	EXPECT_TRUE( bytes.empty() );
}

TEST( PropertySetTest, CopyDuplicatesKeepsRawValuesAndSkipsUnregisteredClasses )
{
	class CUnregistered : public Twk::IObject {};
	CPropertySetImpl source;
	TestSupport::LoadRecord( source, OneProperty( u"raw", "Vendor.PrivateRecord", { 1, 2, 3 } ) );
	const CPtr<Image::CMetadataEntry> entry = Value( 4 );
	source.SetValue( u"entry", entry.Ptr() );
	// The factory does not know this class, so a copy leaves the property out, whereas the raw
	// bytes of "raw" are carried over.
	source.SetValue( u"local", CPtr<Twk::IObject>( new CUnregistered ).Ptr() );

	const CPtr<IPropertySet> copy = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
	copy->SetValue( u"old", Value( 1 ).Ptr() );
	copy->CopyFrom( &source );
	EXPECT_EQ( Names( *copy ), ( CArray<CUnicodeString>{ u"raw", u"entry" } ) );
	const Twk::IObject* duplicate = copy->GetValue( u"entry" );
	ASSERT_NE( duplicate, nullptr );
	// The copy holds an object of its own, equal to the source's entry by its record and not by
	// its address.
	EXPECT_NE( duplicate, static_cast<Twk::IObject*>( entry.Ptr() ) );
	EXPECT_EQ( TestSupport::StoreRecord( *const_cast<Twk::IObject*>( duplicate ) ), TestSupport::StoreRecord( *entry ) );
	CUnicodeString className;
	CArray<unsigned char> bytes;
	EXPECT_TRUE( copy->GetRawValue( u"raw", className, bytes ) );
	EXPECT_EQ( bytes, ( CArray<unsigned char>{ 1, 2, 3 } ) );

	// Copying a set onto itself must change nothing: "local" survives, though a copy into another
	// set would have skipped it.
	source.CopyFrom( &source );
	EXPECT_EQ( Names( source ), ( CArray<CUnicodeString>{ u"raw", u"entry", u"local" } ) );
	EXPECT_INTERNAL_ERROR( source.CopyFrom( nullptr ) );
}

// Property sets nested depth levels deep, each the value "inner" of the next.
CBytes NestedSets( int depth )
{
	// The innermost record is an empty set, so the result holds depth + 1 sets, the outermost
	// included.
	CBytes record{ 1, 0 };
	for( int i = 0; i < depth; i++ ) {
		record = OneProperty( u"inner", "Properties.StandalonePropertySet", record );
	}
	return record;
}

TEST( PropertySetTest, DamagedRecordsRaiseTheBadArchiveErrors )
{
	const CBytes valid = OneProperty( u"p", "Image.MetadataEntry", TestSupport::StoreRecord( *Value( 3 ) ) );
	struct {
		const char* name;
		CBytes bytes;
		const Twk::CError& error;
	} const cases[] = {
		{ "newer version", { 2, 0 }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "no terminator", TestSupport::Truncated( valid, valid.size() - 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated value", TestSupport::Truncated( valid, valid.size() - 4 ), Twk::ERR_BAD_ARCHIVE },
		{ "forged length", TestSupport::StoreBytes( []( Twk::CArchive& a ) {
			a.WriteCompact( 1 );
			a << CUnicodeString( u"p" ) << Twk::CString( "Vendor.X" );
			// The length claims 2^40 bytes and none follow. The load has to end with the archive
			// error, not with an attempt to provide that much memory.
			a.WriteCompact( uint64_t{ 1 } << 40 );
		} ), Twk::ERR_BAD_ARCHIVE },
		{ "forged class name", { 1, 1, 'p', 0, 0xFF, 0xFF, 0xFF, 0x0F }, Twk::ERR_BAD_ARCHIVE },
		{ "damaged registered value", OneProperty( u"p", "Image.MetadataEntry", { 0, 13 } ), Twk::ERR_BAD_ARCHIVE },
		{ "newer registered value", OneProperty( u"p", "Image.MetadataEntry", { 1, 0 } ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "class without a record", OneProperty( u"p", "Image.ImageProcessingInterrupt", {} ), Twk::ERR_BAD_ARCHIVE },
		{ "nested too deep", NestedSets( CPropertySetImpl::MaxLoadedNesting ), Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		CPropertySetImpl set;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( set, c.bytes ), c.error ) << c.name;
	}
	// Errors inside a framed value name the outer archive.
	try {
		CPropertySetImpl set;
		TestSupport::LoadRecord( set, OneProperty( u"p", "Image.MetadataEntry", { 0, 13 } ) );
		// Reached only when the load raises nothing; without it the test would then pass
		// unnoticed.
		ADD_FAILURE();
	} catch( const Twk::CCheckError& e ) {
		EXPECT_EQ( e.Param( 0 ), u"test.archive" );
	}
	CPropertySetImpl nested;
	// With MaxLoadedNesting - 1 wrappings the record holds exactly MaxLoadedNesting sets and still
	// loads; one more wrapping is the "nested too deep" case above.
	EXPECT_EQ( TestSupport::LoadRecord( nested, NestedSets( CPropertySetImpl::MaxLoadedNesting - 1 ) ), 0 );
}

} // namespace
