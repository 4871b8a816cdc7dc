// Documents across processes: made from image files in one process and taken
// up in another, two creators of one folder, and creators killed at every
// fault point and at random times.
#include "tests/document-creation/CreationFixture.h"
#include "tests/support/ProcessSupport.h"

#include "image/document/DocumentParams.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ImageFileFormat.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <random>
#include <set>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::SamePixels;
using namespace Image;

namespace {

// The bytes of the parameters entry.
std::vector<uint8_t> ParameterBytes( const Twk::CUnicodeString& folder )
{
	return DocumentFixtures::ReadFileBytes( Twk::FileSystem::Merge( folder, ParametersEntryName ) );
}

// Opens the folder and reads every page whole: true for a whole document,
// false when OpenFolder refuses it.
bool OpensWhole( const Twk::CUnicodeString& folder )
{
	// The result says only whether the folder opened. A document that opens but is incomplete is
	// reported through the expectations below, and the function still returns true.
	const CPtr<CCreationDocument> document = OpenDocument( folder );
	if( document == nullptr ) {
		return false;
	}
	EXPECT_TRUE( document->IsConsistent() );
	document->LoadConverters();
	document->LoadMetadata();
	document->LoadProperties();
	EXPECT_NE( document->GetBlackWhitePageImage(), nullptr );
	return true;
}

// A 300-dpi A4 colour page written as a file by OpenCV.
Twk::CUnicodeString WritePageFile( const CGivenFolder& folder, const char* name )
{
	// cv::Mat takes rows first: A4 is 210 x 297 mm, which at 300 dpi is about 2480 columns and
	// 3508 rows. The fixed seed below repeats the same random numbers on each run.
	cv::Mat page( 3508, 2480, CV_8UC3, cv::Scalar( 235, 245, 250 ) );
	std::mt19937 random( 70 );
	for( int i = 0; i < 400; i++ ) {
		const cv::Point at( random() % 2300, 100 + random() % 3300 );
		cv::putText( page, "Creation 1234", at, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar( 120, 40, 20 ), 2 );
	}
	cv::rectangle( page, cv::Rect( 200, 200, 900, 120 ), cv::Scalar( 30, 30, 200 ), cv::FILLED );
	const Twk::CUnicodeString path = folder / Twk::CUnicodeString::FromUtf8( name );
	// Resolution unit 2 means inches in TIFF, which makes the two values of 300 dots per inch.
	EXPECT_TRUE( cv::imwrite( path.ToUtf8(), page, { cv::IMWRITE_TIFF_XDPI, 300, cv::IMWRITE_TIFF_YDPI, 300, cv::IMWRITE_TIFF_RESUNIT, 2 } ) );
	return path;
}

CPtr<IImage> OpenPage( const Twk::CUnicodeString& path )
{
	const CPtr<IImageFile> file = GetImageServices()->OpenImageFile( path, nullptr );
	CPtr<IImage> page = file->GetPageImage( 0 );
	// Resolutions of formats without them are taken as 300 dpi.
	if( page->GetImageInfo()->GetHorizontalResolution() <= 0 ) {
		page = WithMetadata( page.Ptr(), {} );
		static_cast<CImageWithModifiedInfo*>( page.Ptr() )->SetResolution( 300, 300 );
	}
	return page;
}

} // namespace

TEST( CreationProcessesTest, DocumentsFromImageFilesAreTakenUpByAnotherProcess )
{
	CGivenFolder files;
	const Twk::CUnicodeString tiff = WritePageFile( files, "page.tif" );
	{
		cv::Mat page = cv::imread( tiff.ToUtf8() );
		ASSERT_TRUE( cv::imwrite( ( files / u"page.jpg" ).ToUtf8(), page, { cv::IMWRITE_JPEG_QUALITY, 90 } ) );
	}
	for( const char16_t* name : { u"page.tif", u"page.jpg" } ) {
		SCOPED_TRACE( Twk::CUnicodeString( name ).ToUtf8() );
		CGivenFolder folder;
		const CPtr<IImage> page = OpenPage( files / name );
		const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), PlainMode( CDMB_MakePreview ).Ptr(), folder.Path() );
		// Asked for before the child starts, so that the black-white page is already made when the
		// child reads the folder and when the parameter bytes are recorded.
		created->GetBlackWhitePageImage();
		const CPtr<IImage> bwPage = created->BlackWhitePage();
		const CPtr<IImage> colorPage = created->ColorPage();
		ASSERT_NE( colorPage, nullptr );
		const std::vector<uint8_t> parameters = ParameterBytes( folder.Path() );
		const ICoordinatesConverter& chain = *created->Converters().PageChain;
		// An expectation that fails inside a child process would not reach the test in the parent.
		// Each check therefore has an exit code of its own, 1 to 5, and the code seen by the
		// parent tells which step failed.
		const int code = TestSupport::InChildProcess( [&] {
			const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
			if( opened == nullptr ) {
				return 1;
			}
			opened->LoadConverters();
			opened->LoadMetadata();
			const ICoordinatesConverter& reopened = *opened->Converters().PageChain;
			// The last point is the far corner of a 2480 x 3508 page; together with the origin and
			// an inner point it would show a shift or a scale lost in storage.
			for( const Twk::CPoint point : { Twk::CPoint( 0, 0 ), Twk::CPoint( 1000, 2000 ), Twk::CPoint( 2479, 3507 ) } ) {
				if( !( reopened.ForwardPoint( point ) == chain.ForwardPoint( point ) ) ) {
					return 2;
				}
			}
			if( !SamePixels( bwPage.Ptr(), opened->GetBlackWhitePageImage().Ptr() ) ) {
				return 3;
			}
			if( !SamePixels( colorPage.Ptr(), opened->GetColorPageImage().Ptr() ) ) {
				return 4;
			}
			// Opening and loading are reading only: the parameters entry must still have the same
			// bytes afterwards.
			return ParameterBytes( folder.Path() ) == parameters ? 0 : 5;
		} );
		EXPECT_EQ( code, 0 );
		EXPECT_EQ( ParameterBytes( folder.Path() ), parameters );
	}
}

TEST( CreationProcessesTest, TwoCreatorsOfOneFolderLeaveOneWholeDocument )
{
	CGivenFolder folder;
	// The sizes are swapped on purpose, so that the page size of the surviving document tells
	// which creator finished last.
	const CPtr<IImage> pages[] = { RandomGrayPage( 400, 300, 71 ), RandomGrayPage( 300, 400, 72 ) };
	// The first round starts in an empty folder, the later ones over the document that the round
	// before left.
	for( int round = 0; round < 4; round++ ) {
		pid_t children[2];
		for( int i = 0; i < 2; i++ ) {
			// The index is captured by value because the loop variable moves on, while the pages
			// and the folder outlive both children.
			children[i] = TestSupport::StartChildProcess( [&, i] {
				CreateDocument( pages[i].Ptr(), PlainMode( CDMB_MakePreview ).Ptr(), folder.Path() );
				return 0;
			} );
		}
		for( const pid_t child : children ) {
			const int status = TestSupport::WaitChildProcess( child );
			EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
		}
		const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
		ASSERT_NE( opened, nullptr );
		const bool first = opened->Params().PageSize == Twk::CSize( 400, 300 );
		// A mixture of the two, such as the parameters of one creator with the page of the other,
		// fails here. Which of them wins is left open.
		EXPECT_TRUE( SamePixels( pages[first ? 0 : 1].Ptr(), opened->GetGrayPageImage().Ptr() ) );
		EXPECT_TRUE( opened->IsConsistent() );
	}
}

TEST( CreationProcessesTest, CreatorsKilledAtAnyFaultPointLeaveTheLastWholeDocumentOrNone )
{
	const CGivenFolder base = CGivenFolder::InMemory();
	const Twk::CUnicodeString folder = base / u"doc";
	const CPtr<IImage> page = RandomGrayPage( 200, 150, 73 );
	const CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_MakePreview | CDMB_BlackWhitePageAsFile );
	const auto create = [&] {
		// Built by hand and not through CreateDocument, because the auxiliary object has to be
		// attached before the creation that writes it.
		CPtr<CCreationDocument> document( new CCreationDocument );
		document->SetAuxObject( u"layer", new DocumentFixtures::CTestAuxiliaryData( Twk::CSize( 200, 150 ), 3 ) );
		document->CreateFromImage( page.Ptr(), RandomBlackWhitePage( 200, 150, 74 ).Ptr(), mode.Ptr(), folder, nullptr, false, false, false );
	};
	// A first run without kills collects the names of the points passed on the way; the loops
	// below then go through that list.
	Twk::Testing::RecordFaultPoints();
	create();
	const std::vector<std::string> points = Twk::Testing::RecordedFaultPoints();
	Twk::Testing::DisarmFaultPoints();
	// Without this check, a point that was renamed or no longer passed would simply drop out of
	// the list, and the test would go on passing with less covered.
	for( const char* point : { "DocumentCreation.FolderPrepared", "DocumentCreation.RecordsWritten", "DocumentCreation.PagesWritten",
			 "DocumentCreation.ConvertersWritten", "DocumentCreation.AuxObjectsWritten", "AuxiliaryObjects.FileWritten" } ) {
		EXPECT_NE( std::find( points.begin(), points.end(), point ), points.end() ) << point;
	}
	int kills = 0;
	for( const bool overDocument : { false, true } ) {
		for( const std::string& point : points ) {
			// The loop has no limit of its own: it ends when the child survives, which means that
			// the point was passed fewer than hit times. For a point passed twice, hits 1 and 2
			// kill the child, and hit 3 lets it finish and breaks the loop.
			for( int hit = 1;; hit++ ) {
				SCOPED_TRACE( point + " #" + std::to_string( hit ) + ( overDocument ? " over a document" : " fresh" ) );
				CImageDocumentImpl::PrepareFolder( folder );
				if( overDocument ) {
					create();
				}
				const int status = TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [&] {
					// Armed in the child only, so the create call of the parent above is never
					// killed.
					Twk::Testing::ArmFaultPoint( point, Twk::Testing::TFaultAction::Kill, hit );
					create();
					return 0;
				} ) );
				if( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) {
					EXPECT_TRUE( OpensWhole( folder ) );
					break;
				}
				// An end other than by SIGKILL is a failure of the creation itself. It has to stop
				// the test, as the loop would otherwise go on with further hits.
				ASSERT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL ) << status;
				kills++;
				// Killed before its parameters went in: no document in a fresh
				// folder; over a document, the old one or the new one whole.
				const bool whole = OpensWhole( folder );
				// In a fresh folder the parameters entry is the mark of a document: if it is
				// there, the rest must be whole, and if it is not, the opening must be refused.
				EXPECT_EQ( whole, overDocument || Twk::FileSystem::AccessFile( Twk::FileSystem::Merge( folder, ParametersEntryName ) ) );
			}
		}
	}
	// Guards against a run in which the faults hardly ever struck and the checks above were not
	// reached.
	EXPECT_GE( kills, 20 );
}

TEST( CreationProcessesTest, CreatorsKilledAtRandomTimesLeaveAWholeDocumentOrNone )
{
	const CGivenFolder base = CGivenFolder::InMemory();
	const Twk::CUnicodeString folder = base / u"doc";
	const CPtr<IImage> page = RandomGrayPage( 300, 200, 75 );
	std::mt19937 random( 76 );
	int whole = 0;
	// Most kills land inside a creation and leave none; on a loaded machine
	// more are needed before one lands between two creations.
	for( int kill = 0; kill < 300 && ( kill < 30 || whole == 0 ); kill++ ) {
		SCOPED_TRACE( kill );
		const pid_t child = TestSupport::StartChildProcess( [&] {
			for( int round = 0; round < 1000; round++ ) {
				// The two modes store different sets of entries, so each creation after the first
				// has to deal with what another kind of document left behind.
				CreateDocument( page.Ptr(), PlainMode( round % 2 == 0 ? CDMB_MakePreview : CDMB_BlackWhiteOnly ).Ptr(), folder );
			}
			return 0;
		} );
		::usleep( std::uniform_int_distribution<useconds_t>( 0, 30000 )( random ) );
		::kill( child, SIGKILL );
		// The child has to be gone before the folder is opened, or it could still be writing while
		// its state is judged.
		TestSupport::WaitChildProcess( child );
		// Either answer is accepted for a single kill; a folder that does open is checked for
		// wholeness inside OpensWhole.
		whole += OpensWhole( folder ) ? 1 : 0;
	}
	EXPECT_GT( whole, 0 );
}
