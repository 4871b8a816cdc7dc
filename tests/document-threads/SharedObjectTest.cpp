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
constexpr int Rounds = 400;

CUnicodeString ObjectName( int k )
{
	return CUnicodeString::FromUtf8( "object" + std::to_string( k ) );
}

TEST( SharedObjectTest, FourThreadsShareOneDocumentObject )
{
	const DocumentFixtures::CGivenFolder folder = DocumentFixtures::CGivenFolder::InMemory();
	const CPtr<CCreationDocument> document = CreationFixtures::CreateDocument(
		StorageFixtures::RandomGrayPage( Page.cx, Page.cy, 5 ).Ptr(), CreationFixtures::PlainMode( Image::CDMB_MakePreview ).Ptr(), folder.Path() );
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
				document->SetAuxObject( ObjectName( k ), new CTestAuxiliaryData( Page, k ) );
				document->SetAuxObject( u"replaced", new CTestAuxiliaryData( Page, k ) );
				if( k >= 2 ) {
					document->SetAuxObject( ObjectName( k - 2 ), nullptr );
				}
			}
		} ) ),
		std::thread( guarded( [&] {
			for( int k = 0; k < Rounds; k++ ) {
				Twk::CArray<CUnicodeString> names;
				document->GetAuxObjectNames( names );
				for( const CUnicodeString& name : names ) {
					// Gone meanwhile: null.
					document->GetAuxObject( name );
				}
			}
		} ) ),
		std::thread( guarded( [&] {
			for( int k = 0; k < Rounds; k++ ) {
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
			for( int k = 0; k < Rounds; k++ ) {
				document->SetValue( u"p", new CTestAuxiliaryData( Page, k ) );
				EXPECT_NE( document->GetValue( u"p" ), nullptr );
				EXPECT_NE( document->GetBlackWhiteImage(), nullptr );
				EXPECT_NE( document->GetGrayImage(), nullptr );
				if( k % 50 == 0 ) {
					document->Commit();
				}
			}
		} ) ),
	};
	for( std::thread& thread : threads ) {
		thread.join();
	}
	ASSERT_FALSE( failed );
	Twk::CArray<CUnicodeString> names;
	document->GetAuxObjectNames( names );
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ ObjectName( Rounds - 2 ), ObjectName( Rounds - 1 ), u"replaced" } ) );
	const CPtr<CCreationDocument> reader = CreationFixtures::OpenDocument( folder.Path() );
	ASSERT_NE( reader, nullptr );
	EXPECT_EQ( Twk::CheckedCast<CTestAuxiliaryData>( reader->GetAuxObject( u"replaced" ) )->Payload, Rounds - 1 );
	EXPECT_EQ( Twk::CheckedCast<CTestAuxiliaryData>( reader->GetAuxObject( ObjectName( Rounds - 1 ) ) )->Payload, Rounds - 1 );
	EXPECT_EQ( dynamic_cast<CTestAuxiliaryData*>( reader->GetValue( u"p" ) )->Payload, Rounds - 1 );
}

} // namespace
