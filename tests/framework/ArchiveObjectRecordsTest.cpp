// Archive records of rationals, object reads that refuse a foreign class before
// it loads, and object duplication through the archive record.
#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::CBytes;

class ICounter : public virtual Twk::IObject {
public:
	virtual int Value() const = 0;
};

class CCounter : public ICounter {
public:
	// Counts loading calls of Serialize over all objects of the class; storing does not count.
	static inline int loads = 0;
	int value = 0;
	int Value() const override { return value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		if( archive.IsLoading() ) {
			loads++;
		}
		archive.Serialize( value );
	}
};

// Has no ICounter base, so it is the foreign class for a read that asks for ICounter. Its
// Serialize stores no fields.
class COther : public Twk::IObject {
public:
	static inline int loads = 0;
	void Serialize( Twk::CArchive& archive ) override
	{
		if( archive.IsLoading() ) {
			loads++;
		}
	}
};

class CUnregistered : public Twk::IObject {};

TWK_REGISTER_CLASS( CCounter, u"Test.ArchiveCounter" );
TWK_REGISTER_CLASS( COther, u"Test.ArchiveOther" );

TEST( ArchiveObjectRecordsTest, RationalIsTwo32BitTermsAndDamageIsABadArchive )
{
	const CBytes stored = TestSupport::StoreBytes( []( Twk::CArchive& a ) { a << Twk::rational( -3, 4 ); } );
	// The numerator comes first, low byte first: -3 is 0xFFFFFFFD.
	EXPECT_EQ( stored, ( CBytes{ 0xFD, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0 } ) );
	Twk::rational loaded;
	TestSupport::LoadBytes( stored, [&]( Twk::CArchive& a ) { a >> loaded; } );
	EXPECT_EQ( loaded, Twk::rational( -3, 4 ) );
	// Stored terms are reduced with a positive denominator.
	TestSupport::LoadBytes( { 6, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF }, [&]( Twk::CArchive& a ) { a >> loaded; } );
	// The bytes hold 6 / -4; dividing by 2 and moving the sign up gives -3 / 2.
	EXPECT_EQ( loaded, Twk::rational( -3, 2 ) );

	// In the second record the sign cannot be moved up, since 2^31 does not fit in 32 signed bits.
	// The third has 6 of its 8 bytes.
	const CBytes damaged[] = {
		{ 1, 0, 0, 0, 0, 0, 0, 0 },              // zero denominator
		{ 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF },  // -2^31 / -1
		{ 1, 0, 0, 0, 1, 0 },                    // truncated
	};
	for( const CBytes& bytes : damaged ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& a ) { a >> loaded; } ), Twk::ERR_BAD_ARCHIVE );
	}
}

TEST( ArchiveObjectRecordsTest, ForeignClassIsRefusedBeforeItLoads )
{
	COther other;
	const CBytes stored = TestSupport::StoreBytes( [&]( Twk::CArchive& a ) { a.WriteObject( &other ); } );
	// The counter is static and outlives each test, so it is reset before the read under test.
	COther::loads = 0;
	EXPECT_CHECK_ERROR( TestSupport::LoadBytes( stored, []( Twk::CArchive& a ) { a.ReadObjectAs<ICounter>(); } ),
		Twk::ERR_BAD_ARCHIVE );
	EXPECT_EQ( COther::loads, 0 );

	Twk::CPtr<Twk::IObject> begun;
	// BeginReadObject creates the object named by the record but does not call its Serialize;
	// reading the fields is left to the caller.
	TestSupport::LoadBytes( stored, [&]( Twk::CArchive& a ) { begun = a.BeginReadObject(); } );
	EXPECT_NE( dynamic_cast<COther*>( begun.Ptr() ), nullptr );
	EXPECT_EQ( COther::loads, 0 );
	// A single 0 byte is the record of a null object.
	TestSupport::LoadBytes( { 0 }, [&]( Twk::CArchive& a ) { begun = a.BeginReadObject(); } );
	EXPECT_EQ( begun, nullptr );
}

TEST( ArchiveObjectRecordsTest, DuplicateIsADeepCopyThroughTheRecord )
{
	CCounter counter;
	counter.value = 41;
	const Twk::CPtr<Twk::IObject> copy = Twk::DuplicateObject( counter );
	ASSERT_NE( dynamic_cast<CCounter*>( copy.Ptr() ), nullptr );
	// Compared as IObject pointers, so that both addresses refer to the same base.
	EXPECT_NE( copy.Ptr(), static_cast<Twk::IObject*>( &counter ) );
	EXPECT_EQ( dynamic_cast<CCounter*>( copy.Ptr() )->value, 41 );
	CUnregistered unregistered;
	// The copy is created by its registered class name, which this class does not have.
	EXPECT_INTERNAL_ERROR( Twk::DuplicateObject( unregistered ) );
}

} // namespace
