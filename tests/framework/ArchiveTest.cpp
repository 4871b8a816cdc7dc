// Archive records: every primitive and object records round-trip; damaged or
// forged archives raise the bad-archive errors before anything large is
// allocated.
#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A small registered class with a versioned record.
class CPoint3 : public Twk::IObject {
public:
	int x = 0, y = 0, z = 0;
	Twk::CUnicodeString label;
	void Serialize( Twk::CArchive& archive ) override
	{
		// The version is stored ahead of the fields, so a record newer than 2 is refused before
		// they are read. The calls below serve both storing and loading, and their order is the
		// layout of the record.
		archive.SerializeVersion( 2 );
		archive.Serialize( x );
		archive.Serialize( y );
		archive.Serialize( z );
		archive.Serialize( label );
	}
};

class CUnregistered : public Twk::IObject {
public:
	void Serialize( Twk::CArchive& ) override {}
};

// The name is written into each record. DamagedArchivesRaiseTheirErrors relies on its length to
// find the version byte.
TWK_REGISTER_CLASS( CPoint3, u"Test.Point3" );

std::vector<uint8_t> Store( const std::function<void( Twk::CArchive& )>& write )
{
	Twk::CMemoryFile file;
	{
		// The archive is destroyed at the end of this block, before the bytes are taken, so
		// nothing it might still hold back is missed.
		Twk::CArchive archive( file, Twk::CArchive::store );
		write( archive );
	}
	return file.DetachBytes();
}

// File and archive live just for this call, so a reader must copy out what it wants to keep.
template<class Read>
void Load( const std::vector<uint8_t>& bytes, Read read )
{
	Twk::CMemoryFile file( bytes );
	Twk::CArchive archive( file, Twk::CArchive::load );
	read( archive );
}

TEST( ArchiveTest, PrimitivesRoundTripInTheirFixedLayout )
{
	const auto bytes = Store( []( Twk::CArchive& a ) {
		// The casts choose the stored width: a plain -2 would be written as a 32-bit int, not as
		// one byte.
		a << true << static_cast<int8_t>( -2 ) << static_cast<uint16_t>( 0xBEEF ) << -123456789 << static_cast<int64_t>( INT64_MIN )
		  << 1.5f << -0.0 << std::numeric_limits<double>::infinity();
		a << Twk::CUnicodeString( u"\u00E9\U0001F600" ) << Twk::CString( "bytes" );
		a.WriteCompact( 0 );
		a.WriteCompact( 127 );
		a.WriteCompact( 128 );
		a.WriteCompact( UINT64_MAX );
		a.WriteBytes( { 1, 2, 3 } );
	} );
	// Little-endian in their own widths; compact values as LEB128; strings as
	// a compact count and UTF-16LE units.
	const std::vector<uint8_t> head = { 1, 0xFE, 0xEF, 0xBE, 0xEB, 0x32, 0xA4, 0xF8 };
	// Must stop the test on failure, as the next line reads 8 bytes from the start.
	ASSERT_GE( bytes.size(), head.size() );
	EXPECT_EQ( std::vector<uint8_t>( bytes.begin(), bytes.begin() + 8 ), head );
	Load( bytes, []( Twk::CArchive& a ) {
		bool b = false;
		int8_t i8 = 0;
		uint16_t u16 = 0;
		int i32 = 0;
		int64_t i64 = 0;
		float f = 0;
		// The starting values differ from what is expected, so a value that was never read shows
		// up below.
		double d1 = 1, d2 = 0;
		Twk::CUnicodeString text;
		Twk::CString raw;
		a >> b >> i8 >> u16 >> i32 >> i64 >> f >> d1 >> d2 >> text >> raw;
		EXPECT_TRUE( b );
		EXPECT_EQ( i8, -2 );
		EXPECT_EQ( u16, 0xBEEF );
		EXPECT_EQ( i32, -123456789 );
		EXPECT_EQ( i64, INT64_MIN );
		EXPECT_EQ( f, 1.5f );
		// Tested by its sign bit because -0.0 compares equal to 0.0.
		EXPECT_TRUE( std::signbit( d1 ) );
		EXPECT_TRUE( std::isinf( d2 ) );
		EXPECT_EQ( text, Twk::CUnicodeString( u"\u00E9\U0001F600" ) );
		EXPECT_EQ( raw, "bytes" );
		EXPECT_EQ( a.ReadCompact(), 0u );
		EXPECT_EQ( a.ReadCompact(), 127u );
		EXPECT_EQ( a.ReadCompact(), 128u );
		EXPECT_EQ( a.ReadCompact(), UINT64_MAX );
		EXPECT_EQ( a.ReadBytes(), ( std::vector<uint8_t>{ 1, 2, 3 } ) );
		// Nothing may remain: each read must take exactly what its write produced.
		EXPECT_EQ( a.BytesLeft(), 0 );
	} );
	// 300 is split into groups of 7 bits, lowest first: 44 with the continuation bit is 0xAC, then
	// 300 / 128 = 2.
	const auto compact = Store( []( Twk::CArchive& a ) { a.WriteCompact( 300 ); } );
	EXPECT_EQ( compact, ( std::vector<uint8_t>{ 0xAC, 0x02 } ) );
}

TEST( ArchiveTest, ObjectRecordsGoByRegisteredClassName )
{
	Twk::CPtr<CPoint3> point( new CPoint3 );
	point->x = 1;
	point->y = -2;
	point->z = 3;
	point->label = u"corner";
	const auto bytes = Store( [&]( Twk::CArchive& a ) {
		a.WriteObject( point.Ptr() );
		a.WriteObject( nullptr );
	} );
	Load( bytes, []( Twk::CArchive& a ) {
		auto loaded = a.ReadObjectAs<CPoint3>();
		ASSERT_NE( loaded, nullptr );
		EXPECT_EQ( loaded->x, 1 );
		EXPECT_EQ( loaded->y, -2 );
		EXPECT_EQ( loaded->z, 3 );
		EXPECT_EQ( loaded->label, Twk::CUnicodeString( u"corner" ) );
		// The null object takes a record of its own, so reading it needs no flag beside it.
		EXPECT_EQ( a.ReadObject(), nullptr );
	} );
	Twk::CPtr<CUnregistered> stranger( new CUnregistered );
	// Refused while storing, so no record is made that could not be loaded by name.
	EXPECT_INTERNAL_ERROR( Store( [&]( Twk::CArchive& a ) { a.WriteObject( stranger.Ptr() ); } ) );
}

TEST( ArchiveTest, DamagedArchivesRaiseTheirErrors )
{
	Twk::CPtr<CPoint3> point( new CPoint3 );
	const auto good = Store( [&]( Twk::CArchive& a ) { a.WriteObject( point.Ptr() ); } );
	auto readObject = []( Twk::CArchive& a ) { a.ReadObject(); };
	auto readString = []( Twk::CArchive& a ) {
		Twk::CUnicodeString s;
		a >> s;
	};
	auto readCompact = []( Twk::CArchive& a ) { a.ReadCompact(); };
	struct CCase {
		const char* what;
		std::vector<uint8_t> bytes;
		std::function<void( Twk::CArchive& )> read;
		const Twk::CError& error;
	};
	auto truncated = good;
	// The label is empty, so the byte cut off is its count.
	truncated.resize( good.size() - 1 );
	auto newer = good;
	// The record version follows the 11-unit class name "Test.Point3" (1 + 22 bytes).
	newer[23] = 3;
	// The string count decodes to 4294967295 units with no bytes behind it. Nine compact bytes
	// carry 63 bits, so a tenth may add just one more; 0x7F adds seven. The class name XYZ is well
	// formed but not registered.
	const CCase cases[] = {
		{ "truncated record", truncated, readObject, Twk::ERR_BAD_ARCHIVE },
		{ "newer record version", newer, readObject, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "unknown class name", { 3, 'X', 0, 'Y', 0, 'Z', 0 }, readObject, Twk::ERR_BAD_ARCHIVE },
		{ "empty stream", {}, readObject, Twk::ERR_BAD_ARCHIVE },
		{ "string count beyond the stream", { 0xFF, 0xFF, 0xFF, 0xFF, 0x0F }, readString, Twk::ERR_BAD_ARCHIVE },
		{ "compact value beyond 64 bits", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F }, readCompact, Twk::ERR_BAD_ARCHIVE },
		{ "boolean byte other than 0 or 1", { 2 }, []( Twk::CArchive& a ) { bool b; a >> b; }, Twk::ERR_BAD_ARCHIVE },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.what );
		EXPECT_CHECK_ERROR( Load( c.bytes, c.read ), c.error );
	}
	// A count is checked against what the stream can still hold.
	const auto counted = Store( []( Twk::CArchive& a ) { a.WriteCompact( 1000000 ); } );
	// A million elements of 4 bytes are claimed when no bytes are left after the count.
	EXPECT_CHECK_ERROR( Load( counted, []( Twk::CArchive& a ) { a.CheckCount( a.ReadCompact(), 4 ); } ), Twk::ERR_BAD_ARCHIVE );
}

TEST( ArchiveTest, FileArchivesNameTheirFileInErrors )
{
	Twk::CTemporaryFileName name( u"arc" );
	{
		Twk::CFile file( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeReadWrite | Twk::CFile::modePrivate );
		// Declared after the file and so destroyed before it; both are gone when the file is
		// opened again for reading.
		Twk::CArchive archive( file, Twk::CArchive::store );
		archive << 7;
	}
	Twk::CFile file( name.Name(), Twk::CFile::modeRead );
	Twk::CArchive archive( file, Twk::CArchive::load );
	int value = 0;
	archive >> value;
	EXPECT_EQ( value, 7 );
	try {
		// The one stored int has been read, so this second read runs into the end of the file.
		archive >> value;
		FAIL();
	} catch( const Twk::CCheckError& e ) {
		EXPECT_TRUE( e.Is( Twk::ERR_BAD_ARCHIVE ) );
		// The first parameter of the error is the file name, which tells a user which file is
		// damaged.
		EXPECT_EQ( e.Param( 0 ), name.Name() );
	}
}

} // namespace
