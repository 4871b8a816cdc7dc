// One document object shared by four threads: one replaces and removes
// auxiliary objects, one lists and reads them, one asks the members kept in
// memory (parameters, converters, levels, page region), one writes and reads
// properties and pages. Run under the sanitizers, nothing is read while
// another thread changes it, and the object ends as its last writes left it.
#include "tests/document-creation/CreationFixture.h"

#include "image/metadata/SkewAngles.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using CreationFixtures::CCreationDocument;
using DocumentFixtures::CTestAuxiliaryData;
using Twk::CPtr;
using Twk::CSize;
using Twk::CUnicodeString;

const CSize Page( 48, 40 );
constexpr int Rounds = 300;
// Objects the writer keeps at a time: the listed map is long.
constexpr int Kept = 40;

CUnicodeString ObjectName( int k )
{
	return CUnicodeString::FromUtf8( "object" + std::to_string( 1000 + k ) );
}

CPtr<CTestAuxiliaryData> Layer( int payload )
{
	return CPtr<CTestAuxiliaryData>( new CTestAuxiliaryData( Page, payload ) );
}

int Payload( Twk::IObject* object )
{
	auto* data = dynamic_cast<CTestAuxiliaryData*>( object );
	return data != nullptr ? data->Payload : -1;
}

TEST( SharedObjectTest, FourThreadsShareOneDocumentObject )
{
	const DocumentFixtures::CGivenFolder folder = DocumentFixtures::CGivenFolder::InMemory();
	const CPtr<CCreationDocument> document = CreationFixtures::CreateDocument(
		StorageFixtures::RandomGrayPage( Page.cx, Page.cy, 5 ).Ptr(), CreationFixtures::PlainMode( Image::CDMB_MakePreview ).Ptr(), folder.Path() );
	std::atomic<bool> writing{ true };
	std::atomic<bool> failed{ false };
	const auto guarded = [&]( const std::function<void()>& work ) {
		return [&failed, work] {
			try {
				work();
			} catch( const std::exception& error ) {
				ADD_FAILURE() << error.what();
				failed = true;
			}
		};
	};
	std::thread threads[] = {
		std::thread( guarded( [&] {
			for( int k = 0; k < Rounds; k++ ) {
				document->SetAuxObject( ObjectName( k ), Layer( k ).Ptr() );
				document->SetAuxObject( u"replaced", Layer( k ).Ptr() );
				if( k >= Kept ) {
					document->SetAuxObject( ObjectName( k - Kept ), nullptr );
				}
			}
			writing = false;
		} ) ),
		// Lists the objects as long as the writer writes, reading some.
		std::thread( guarded( [&] {
			for( int k = 0; writing; k++ ) {
				Twk::CArray<CUnicodeString> names;
				document->GetAuxObjectNames( names );
				if( k % 16 == 0 && !names.empty() ) {
					// Gone meanwhile: null.
					document->GetAuxObject( names.front() );
				}
			}
		} ) ),
		std::thread( guarded( [&] {
			while( writing ) {
				EXPECT_FALSE( document->IsPhoto() );
				EXPECT_EQ( document->GetResolution(), 300 );
				EXPECT_NE( document->GetSkewAngles(), nullptr );
				CPtr<Image::ICoordinatesConverter> converter;
				document->GetCoordinatesConverter( converter, 0, 3 );
				Twk::CSize size;
				document->GetImageSize( size, 1 );
				EXPECT_EQ( size, Page );
				EXPECT_FALSE( document->GetPageRegion()->IsEmpty() );
				CPtr<Image::IImage> y, cb, cr;
				bool halved = false, oddColumn = false, oddRow = false;
				document->GetColorComponents( y, cb, cr, halved, oddColumn, oddRow );
				EXPECT_NE( y, nullptr );
			}
		} ) ),
		std::thread( guarded( [&] {
			for( int k = 0; writing; k++ ) {
				document->SetValue( u"p", Layer( k ).Ptr() );
				EXPECT_NE( document->GetValue( u"p" ), nullptr );
				EXPECT_NE( document->GetBlackWhiteImage(), nullptr );
				EXPECT_NE( document->GetGrayImage(), nullptr );
				if( k % 50 == 0 ) {
					document->Commit();
				}
			}
			document->SetValue( u"p", Layer( -1 ).Ptr() );
		} ) ),
	};
	for( std::thread& thread : threads ) {
		thread.join();
	}
	ASSERT_FALSE( failed );
	Twk::CArray<CUnicodeString> names;
	document->GetAuxObjectNames( names );
	Twk::CArray<CUnicodeString> expected;
	for( int k = Rounds - Kept; k < Rounds; k++ ) {
		expected.push_back( ObjectName( k ) );
	}
	expected.push_back( u"replaced" );
	EXPECT_EQ( names, expected );
	const CPtr<CCreationDocument> reader = CreationFixtures::OpenDocument( folder.Path() );
	ASSERT_NE( reader, nullptr );
	EXPECT_EQ( Payload( reader->GetAuxObject( u"replaced" ).Ptr() ), Rounds - 1 );
	EXPECT_EQ( Payload( reader->GetAuxObject( ObjectName( Rounds - 1 ) ).Ptr() ), Rounds - 1 );
	EXPECT_EQ( Payload( reader->GetValue( u"p" ) ), -1 );
}

} // namespace
