// The creation's steps and the ordinary road: stretches, rotations, skew,
// garbage regions, page resolution, auxiliary objects that follow the page.
#include "tests/document-creation/CreationFixture.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/RenderedPages.h"

#include "image/document/DocumentParams.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/module/StaticTables.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/skew/SkewAnglesFinder.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/Settings.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::CTestAuxiliaryData;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;
using namespace Image;

namespace {

// Creates documents from small generated pages in given folders and checks what each creation step
// leaves behind: page size and resolution, the converter chain, skew record, auxiliary objects and
// pixels. Two wrappers take the place of the registered stretch-twice transformer and skew finder,
// so that a test can count stretches or dictate the angle. They stay registered for the rest of
// the process and talk to the tests through the variables of this namespace. A test therefore
// installs its wrapper first, sets these variables next and creates the document last.
int stretchTwiceCalls = 0;
CPtr<IImageTransformer> originalStretchTwice;

// Counts the stretch-twice transformations and hands them on.
class CCountingStretchTwice : public IImageTransformer, public IImageTransformerResolution {
public:
	// Only this method counts. Size, converter and resolution queries are forwarded uncounted, so
	// the counter gives the number of images actually stretched and does not depend on how often
	// creation asks for sizes.
	CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override
	{
		stretchTwiceCalls++;
		return originalStretchTwice->Transform( source, params, chain );
	}
	CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize size, Twk::IObject* params ) override
	{
		return originalStretchTwice->CreateCoordinatesConverter( size, params );
	}
	bool GetResultSize( Twk::CSize size, Twk::IObject* params, Twk::CSize& result ) override
	{
		return originalStretchTwice->GetResultSize( size, params, result );
	}
	int GetResultResolution( int resolution ) const override
	{
		// The original is held through its IImageTransformer interface, so its resolution
		// interface has to be reached by a cast.
		return Twk::CheckedCast<IImageTransformerResolution>( originalStretchTwice.Ptr() )->GetResultResolution( resolution );
	}
};

// Replaces the class on the first call and resets the counter on every call. The null check
// matters: another replacement could store the wrapper itself as the original, and Transform would
// then call itself without end.
void CountStretchTwice()
{
	if( originalStretchTwice == nullptr ) {
		originalStretchTwice = Twk::CheckedCast<IImageTransformer>(
			TestSupport::ReplaceRegisteredClass<CCountingStretchTwice>( u"Image.StretchTwiceTransformer" ) );
	}
	stretchTwiceCalls = 0;
}

// An object that cannot follow a stretch.
class CUnstretchableData : public CTestAuxiliaryData {
public:
	using CTestAuxiliaryData::CTestAuxiliaryData;
	// Null is the answer for "cannot be stretched". Creation is expected to drop such an object
	// and carry on, not to fail.
	CPtr<IAuxiliaryData> CreateStretched( const Twk::CSize&, int ) const override { return nullptr; }
};

// Copies the rendered gray rows into a memory image that has the resolution the page was rendered
// at. The source rows must lie without padding, since row y is read from offset y * Width; each
// line buffer is released before the next is taken.
CPtr<IImage> GrayFromRendered( const RenderedPages::CRenderedPage& page )
{
	const CPtr<IImage> image = GetImageServices()->CreateGrayMemoryImage( page.Width, page.Height, page.Request.Dpi, 4 );
	const auto writer = GetTypedImageWriter<CGrayColor>( image.Ptr() );
	for( int y = 0; y < page.Height; y++ ) {
		std::copy_n( page.Gray.data() + size_t( y ) * page.Width, page.Width, writer->GetLineBuffer( y ) );
		writer->ReleaseLine( y );
	}
	return image;
}

double ToDouble( const Twk::rational& value )
{
	return value.ToDouble();
}

// A skew finder that answers one angle while active.
bool scriptedFinderActive = false;
// Zero stands for a record without any angle, not for a record that lists the angle 0.
Twk::rational scriptedAngle;
// Holds the flags of the latest search made while the script was active. Forwarded searches leave
// it alone, so a value read here belongs to a scripted creation.
uint32_t scriptedFlags = 0;
CPtr<ISkewAnglesFinder> originalFinder;

// While scriptedFinderActive is false every search goes to the original finder, so tests that need
// real detection still work after the replacement. While it is true the images are ignored and the
// answer comes from scriptedAngle.
class CScriptedSkewFinder : public ISkewAnglesFinder {
public:
	void FindSkewAngles( CPtr<ISkewAngles>& result, IImage* image, IImage* blackWhiteImage, TSkewSearchFlags flags,
		IDetectedObjects* detectedObjects, int length ) override
	{
		if( !scriptedFinderActive ) {
			originalFinder->FindSkewAngles( result, image, blackWhiteImage, flags, detectedObjects, length );
			return;
		}
		scriptedFlags = flags;
		const CPtr<CSkewAngles> angles( new CSkewAngles );
		// For angle 0 the record stays as constructed, with an empty angle list.
		// ScriptedSkewAngles relies on this when it expects zero listed angles for that case.
		if( scriptedAngle != Twk::rational( 0 ) ) {
			angles->SetAttributes( 0, 16 );
			angles->SetAngles( { scriptedAngle }, scriptedAngle );
		}
		result = angles;
	}
};

// Keeps the first replaced finder, as CountStretchTwice does with its transformer. Installing
// alone changes no result, because the wrapper forwards until a test activates it.
void InstallScriptedSkewFinder()
{
	if( originalFinder == nullptr ) {
		originalFinder = Twk::CheckedCast<ISkewAnglesFinder>( TestSupport::ReplaceRegisteredClass<CScriptedSkewFinder>( u"Image.SkewAnglesFinder" ) );
	}
}

} // namespace

// The three pages have the same size and resolution and differ only in colour type, so a
// difference in the count can come only from the type. The black-white page is doubled too, but
// without the registered transformer.
TEST( CreationStepsTest, DoublingUsesStretchTwiceForGrayOnly )
{
	CountStretchTwice();
	struct CCase {
		const char* Name;
		CPtr<IImage> Page;
		int Calls;
	};
	const CCase cases[] = {
		{ "gray", RandomGrayPage( 60, 40, 50, 150 ), 1 },
		{ "colour", RandomRgbPage( 60, 40, 51, 150 ), 1 },
		{ "black-white", RandomBlackWhitePage( 60, 40, 52, 150 ), 0 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The counter is shared by the cases, so it has to start from 0 in each; otherwise the
		// colour case would see the gray one's stretch as well.
		stretchTwiceCalls = 0;
		CGivenFolder folder;
		const CPtr<CCreationDocument> created = CreateDocument( c.Page.Ptr(), PlainMode( CDMB_DoubleLowResolutions ).Ptr(), folder.Path() );
		EXPECT_EQ( stretchTwiceCalls, c.Calls );
		// Both sides and the resolution double together: 60 x 40 at 150 becomes 120 x 80 at 300,
		// so the page's physical size stays the same.
		EXPECT_EQ( created->Params().PageSize, Twk::CSize( 120, 80 ) );
		EXPECT_EQ( created->Params().PageResolution, 300 );
		EXPECT_TRUE( created->IsStretchedTwice() );
		const CPtr<ICompoundCoordinatesConverter> chain = Twk::CheckedCast<ICompoundCoordinatesConverter>( created->Converters().PageChain );
		// One step is recorded for black-white pages too, although the counter stays at 0 for
		// them. The chain starts from the size before doubling.
		EXPECT_EQ( chain->GetCount(), 1 );
		EXPECT_EQ( chain->GetSourceSize(), Twk::CSize( 60, 40 ) );
	}
	// A page kept at its size has an empty chain.
	CGivenFolder folder;
	const CPtr<CCreationDocument> created = CreateDocument( RandomGrayPage( 60, 40, 53 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	EXPECT_EQ( Twk::CheckedCast<ICompoundCoordinatesConverter>( created->Converters().PageChain )->GetCount(), 0 );
	EXPECT_EQ( created->Converters().SourceConverter->GetResultSize(), Twk::CSize( 60, 40 ) );
}

// The objects are set before creation and have the size of the source, 60 x 40. Doubling then asks
// each for a stretched copy: the first gives one and is stored, the second gives null and must
// vanish from both the cache and the file list.
TEST( CreationStepsTest, AuxiliaryObjectsFollowThePageOrLeave )
{
	CGivenFolder folder;
	CPtr<CCreationDocument> document( new CCreationDocument );
	const Twk::CSize source( 60, 40 );
	document->SetAuxObject( u"kept", new CTestAuxiliaryData( source, 5 ) );
	document->SetAuxObject( u"lost", new CUnstretchableData( source, 6 ) );
	document->CreateFromImage( RandomGrayPage( 60, 40, 54, 150 ).Ptr(), nullptr, PlainMode( CDMB_DoubleLowResolutions ).Ptr(), folder.Path(),
		nullptr, false, false, false );
	EXPECT_FALSE( document->IsCached( u"lost" ) );
	EXPECT_EQ( document->Params().AuxiliaryFiles.count( u"lost" ), 0u );
	ASSERT_EQ( document->Params().AuxiliaryFiles.count( u"kept" ), 1u );
	// Drops the creating object before the folder is opened again, so that the checks below read
	// what was stored and not what that object held in memory.
	document.Release();
	const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
	ASSERT_NE( opened, nullptr );
	const CPtr<CTestAuxiliaryData> kept = Twk::CheckedCast<CTestAuxiliaryData>( opened->GetAuxObject( u"kept" ) );
	// The size follows the page from 60 x 40 to 120 x 80, while the payload goes through the
	// stretch unchanged.
	EXPECT_EQ( kept->Size, Twk::CSize( 120, 80 ) );
	EXPECT_EQ( kept->Payload, 5 );
	EXPECT_EQ( opened->GetAuxObject( u"lost" ), nullptr );

	// An object that does not fit the source is refused before anything is written.
	CGivenFolder other;
	CPtr<CCreationDocument> refused( new CCreationDocument );
	refused->SetAuxObject( u"other", new CTestAuxiliaryData( Twk::CSize( 10, 10 ), 1 ) );
	EXPECT_THROW( refused->CreateFromImage( RandomGrayPage( 60, 40, 55 ).Ptr(), nullptr, PlainMode().Ptr(), other.Path(), nullptr, false,
					  false, false ),
		Twk::CInternalError );
	// The refusal has to come before the first write: a folder with some entries already in it
	// would be left as half a document.
	EXPECT_TRUE( DocumentFixtures::FolderNames( other.Path() ).empty() );
}

TEST( CreationStepsTest, PreprocessingAlgorithm )
{
	CPtr<CCreateDocumentMode> mode = PlainMode();
	mode->SetPreprocessingAlgorithm(
		CreateAlgorithm( u"Image.InversionTransformer", Twk::CreateObject<Twk::IObject>( u"Image.InversionParams" ).Ptr() ).Ptr() );
	const CPtr<IImage> page = RandomGrayPage( 60, 40, 56 );
	{
		CGivenFolder folder;
		const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
		EXPECT_TRUE( created->IsPreprocessed() );
		// The expected page is made by running the mode's own algorithm directly on the source, so
		// the test does not depend on how inversion computes a pixel.
		const CPtr<IImage> inverted = ApplyAlgorithm( page.Ptr(), mode->GetPreprocessingAlgorithm().Ptr(), nullptr );
		EXPECT_TRUE( SamePixels( inverted.Ptr(), created->GrayPage().Ptr() ) );
		// The algorithm takes one place in the chain even though inversion leaves every pixel
		// where it was.
		EXPECT_EQ( Twk::CheckedCast<ICompoundCoordinatesConverter>( created->Converters().PageChain )->GetCount(), 1 );
	}
	// Beside an auxiliary object it is refused.
	CGivenFolder folder;
	CPtr<CCreationDocument> document( new CCreationDocument );
	// The object has exactly the page's size, 60 x 40, so the exception below cannot come from the
	// size check of the previous test; it comes from the pairing with the algorithm.
	document->SetAuxObject( u"layer", new CTestAuxiliaryData( Twk::CSize( 60, 40 ), 1 ) );
	EXPECT_THROW( document->CreateFromImage( page.Ptr(), nullptr, mode.Ptr(), folder.Path(), nullptr, false, false, false ), Twk::CInternalError );
	EXPECT_TRUE( DocumentFixtures::FolderNames( folder.Path() ).empty() );
}

TEST( CreationStepsTest, SkewSettingsAndGivenAngles )
{
	// Given angles with search flags are refused; alone they are taken as they are.
	CPtr<CSkewAngles> given( new CSkewAngles );
	given->SetAttributes( 0, 16 );
	given->SetAngles( { Twk::rational( 3, 2 ) }, Twk::rational( 3, 2 ) );
	CPtr<CCreateDocumentMode> mode = PlainMode();
	mode->SetSkewAngles( given.Ptr() );
	// Now the mode both gives an angle and asks for a search. The two contradict each other, and
	// creation has to throw instead of choosing one.
	mode->SetSkewSearchFlags( 16 );
	const CPtr<IImage> page = RandomGrayPage( 60, 40, 57 );
	CGivenFolder folder;
	EXPECT_THROW( CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() ), Twk::CInternalError );
	mode->SetSkewSearchFlags( 0 );
	const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
	EXPECT_EQ( created->GetSkewAngles()->GetAngle(), Twk::rational( 3, 2 ) );
	// The given 3/2 is recorded as the page's angle, yet the pixels stay equal to the source: a
	// given angle describes the page and does not turn it.
	EXPECT_TRUE( SamePixels( page.Ptr(), created->GrayPage().Ptr() ) );
	// Flags 0 with no given angles: no angle, no rotation.
	const CPtr<CCreationDocument> level = CreateDocument( page.Ptr(), PlainMode().Ptr(), folder.Path() );
	EXPECT_EQ( level->GetSkewAngles()->GetAngle(), Twk::rational( 0 ) );
	EXPECT_EQ( Twk::CheckedCast<ICompoundCoordinatesConverter>( level->Converters().PageChain )->GetCount(), 0 );
}

// The mode asks for the skew search on a binarized page while the source is black-white already.
// Making that copy must not alter the page that is stored.
TEST( CreationStepsTest, BlackWhiteSourceIsBinarizedAgainForTheSkewSearchOnBinarizedPages )
{
	const CPtr<IImage> page = RandomBlackWhitePage( 60, 40, 58 );
	CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_SkewOnBinarizedPage );
	mode->SetBinarizationThreshold( 128 );
	CGivenFolder folder;
	const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
	// The binarized copy equals the page at any threshold; the page itself stays.
	EXPECT_TRUE( SamePixels( page.Ptr(), created->BlackWhitePage().Ptr() ) );
}

// Follows one square through mirroring and cleaning. The gray page has to keep it at its mirrored
// place, while the black-white page made from it has to come out empty.
TEST( CreationStepsTest, GarbageRegionsGoToTheBlackWhiteCompanion )
{
	// A gray page with a black square, listed as garbage of up to 1000 pixels.
	const CPtr<IImage> page = RandomGrayPage( 80, 60, 59 );
	{
		const auto writer = GetTypedImageWriter<CGrayColor>( page.Ptr() );
		for( int y = 0; y < 60; y++ ) {
			CGrayColor* row = writer->GetLineBuffer( y );
			// In these gray images 0 is white and 255 is black. Each row is overwritten
			// completely, so nothing random is left and the square is the only thing that can turn
			// black.
			std::fill_n( row, 80, CGrayColor( 0 ) );
			if( y >= 10 && y < 20 ) {
				std::fill_n( row + 10, 10, CGrayColor( 255 ) );
			}
			// A gray pixel, below the threshold: the page stays gray.
			row[70] = y == 50 ? 100 : 0;
			writer->ReleaseLine( y );
		}
	}
	CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_Mirror );
	mode->SetBinarizationThreshold( 128 );
	const CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 5, 5, 25, 25 ) );
	// The square covers columns and rows 10 to 19, which is 100 pixels and so under the limit of
	// 1000. The region is given in source coordinates: mirrored, the square lies in columns 60 to
	// 69, where the region as given does not reach.
	mode->GetRegionsWithGarbage()->Add( region.Ptr(), 1000, 0 );
	CGivenFolder folder;
	const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
	// The gray page keeps the square (mirrored), the black-white page loses it.
	ASSERT_NE( created->BlackWhitePage(), nullptr );
	const auto grayReader = GetTypedImageReader<CGrayColor>( created->GrayPage().Ptr() );
	// Mirroring moves column x to 80 - 1 - x, so column 15 inside the square is found at column
	// 64. Row 15 is unaffected.
	EXPECT_EQ( grayReader->GetLine( 15 )[80 - 1 - 15], 255 );
	grayReader->ReleaseLine( 15 );
	const auto bwReader = GetTypedImageReader<CRleStroke>( created->BlackWhitePage().Ptr() );
	for( int y = 0; y < 60; y++ ) {
		// A row whose first stroke is the terminator has no black strokes. The pixel of value 100
		// is below the threshold of 128 and must be white here as well.
		EXPECT_TRUE( IsTerminator( bwReader->GetLine( y )[0] ) ) << y;
		bwReader->ReleaseLine( y );
	}
}

TEST( CreationStepsTest, DeclaredResolutionEndsAsThePageResolution )
{
	// The mode's resolution pair replaces the image's own.
	CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_UseModeResolution );
	mode->SetResolution( 200, 200 );
	CGivenFolder folder;
	const CPtr<IImage> gray = RandomGrayPage( 60, 40, 60, 300 );
	// The companion also declares 300, so the test shows that the mode's 200 reaches both images.
	// Only the declaration changes: size and pixels of the companion stay as given.
	const CPtr<IImage> companion = RandomBlackWhitePage( 60, 40, 61, 300 );
	const CPtr<CCreationDocument> created = CreateDocument( gray.Ptr(), mode.Ptr(), folder.Path(), companion.Ptr() );
	EXPECT_EQ( created->Params().PageResolution, 200 );
	EXPECT_EQ( created->GrayPage()->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_EQ( created->BlackWhitePage()->GetImageInfo()->GetVerticalResolution(), 200 );
	EXPECT_TRUE( SamePixels( companion.Ptr(), created->BlackWhitePage().Ptr() ) );
}

TEST( CreationStepsTest, RenderedPageSkewedByTwoDegreesComesOutLevel )
{
	RenderedPages::CPageRequest request;
	request.Angle = 2;
	const RenderedPages::CRenderedPage& rendered = RenderedPages::CachedPage( request );
	const CPtr<IImage> page = GrayFromRendered( rendered );
	CPtr<CCreateDocumentMode> mode = PlainMode();
	mode->SetSkewSearchFlags( 16 );
	CGivenFolder folder;
	const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
	const double found = ToDouble( created->GetSkewAngles()->GetAngle() );
	// Only the size of the angle is checked here. The signed value is used for the matrix below,
	// so a turn in the wrong direction would show up in the mapped points.
	EXPECT_NEAR( std::fabs( found ), 2.0, 0.1 );
	// The page is level now.
	const CPtr<ISkewAngles> after = GetImageServices()->FindSkewAngles( created->GrayPage().Ptr(), nullptr, 16, nullptr );
	EXPECT_NEAR( ToDouble( after->GetAngle() ), 0.0, 0.1 );

	// The chain maps like OpenCV's turn about the two centres.
	const ICoordinatesConverter& chain = *created->Converters().PageChain;
	const Twk::CSize from = chain.GetSourceSize();
	const Twk::CSize to = chain.GetResultSize();
	EXPECT_EQ( to, created->Params().PageSize );
	// The centre is (size - 1) / 2 because coordinates refer to pixel centres: a page 2480 wide
	// has its middle at 1239.5.
	cv::Mat matrix = cv::getRotationMatrix2D( cv::Point2f( ( from.cx - 1 ) / 2.0f, ( from.cy - 1 ) / 2.0f ), found, 1.0 );
	// The matrix keeps the source centre in place, but the turned page is larger. Moving by half
	// the growth puts that point on the centre of the result.
	matrix.at<double>( 0, 2 ) += ( to.cx - from.cx ) / 2.0;
	matrix.at<double>( 1, 2 ) += ( to.cy - from.cy ) / 2.0;
	// The last column and row, 2479 and 3507, belong to a page of 2480 x 3508, so the points must
	// change if the default request renders another size.
	const Twk::CPoint points[] = { { 0, 0 }, { 2479, 0 }, { 1240, 1754 }, { 100, 3400 }, { 2479, 3507 } };
	for( const Twk::CPoint& point : points ) {
		const Twk::CPoint mapped = chain.ForwardPoint( point );
		const double x = matrix.at<double>( 0, 0 ) * point.x + matrix.at<double>( 0, 1 ) * point.y + matrix.at<double>( 0, 2 );
		const double y = matrix.at<double>( 1, 0 ) * point.x + matrix.at<double>( 1, 1 ) * point.y + matrix.at<double>( 1, 2 );
		EXPECT_NEAR( mapped.x, x, 1.0 ) << point.x << ", " << point.y;
		EXPECT_NEAR( mapped.y, y, 1.0 ) << point.x << ", " << point.y;
	}
}

TEST( CreationStepsTest, ScriptedSkewAngles )
{
	InstallScriptedSkewFinder();
	struct CCase {
		const char* Name;
		int Width;
		int Height;
		Twk::rational Angle;
		// Tells whether the page is rotated, which shows as one chain step.
		bool Turned;
		// Tells whether the found angle is thrown away, so that the record reads as if no skew had
		// been found.
		bool EmptyRecord;
	};
	// The last page is refused for its width: turned by 5 degrees it would need about 32512 * cos
	// 5 + 1600 * sin 5 = 32388 + 139 = 32527 pixels, more than 32512. It then stays as it is and
	// its angle is not recorded.
	const CCase cases[] = {
		{ "angle 0", 300, 200, 0, false, false },
		{ "small turn", 300, 200, Twk::rational( 1, 2 ), true, false },
		{ "turn past 32512", 32512, 1600, 5, false, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		scriptedAngle = c.Angle;
		scriptedFinderActive = true;
		CPtr<CCreateDocumentMode> mode = PlainMode();
		mode->SetSkewSearchFlags( 16 );
		CGivenFolder folder;
		// The wide case needs only its size, so a blank page serves; the small cases use random
		// pixels.
		const CPtr<IImage> page = c.Width > 1000 ? GetImageServices()->CreateBlankBWImage( c.Width, c.Height, 300, 1 )
												 : RandomBlackWhitePage( c.Width, c.Height, 63 );
		const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), mode.Ptr(), folder.Path() );
		scriptedFinderActive = false;
		const CPtr<ICompoundCoordinatesConverter> chain = Twk::CheckedCast<ICompoundCoordinatesConverter>( created->Converters().PageChain );
		EXPECT_EQ( chain->GetCount(), c.Turned ? 1 : 0 );
		EXPECT_EQ( created->GetSkewAngles()->GetAngle(), c.EmptyRecord ? Twk::rational( 0 ) : c.Angle );
		Twk::CArray<Twk::rational> angles;
		created->GetSkewAngles()->GetAngles( angles );
		EXPECT_EQ( angles.size(), c.EmptyRecord || c.Angle == Twk::rational( 0 ) ? 0u : 1u );
		if( !c.Turned ) {
			// Pages that were not turned must come back pixel for pixel. A turned page has other
			// pixels and another size, so it is left out.
			EXPECT_TRUE( SamePixels( page.Ptr(), created->BlackWhitePage().Ptr() ) );
		}
	}
	// Flags 0 reach the finder as they are.
	scriptedFinderActive = true;
	scriptedAngle = 0;
	CGivenFolder folder;
	CreateDocument( RandomBlackWhitePage( 30, 20, 64 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	scriptedFinderActive = false;
	// The loop above left 16 here, so reading 0 shows that the finder was called, and with the
	// mode's flags unaltered.
	EXPECT_EQ( scriptedFlags, 0u );
}

// The settings are read once per process: they are set in a process of its
// own (the test program run again for this test alone) before anything reads them.
TEST( CreationStepsTest, OverwrittenSkewSearchFlagsComeFromTheSettings )
{
	// The threadsafe style starts the test program anew for the statement below, so no earlier
	// test can have caused the settings to be read already.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The statement runs in the child process, which reports through its exit code: 3 when both
	// flags are as expected, 4 otherwise. A search asked for with 48 must reach the finder as 4,
	// the value for horizontal lines alone, while 0 must stay 0, since the settings do not switch
	// on a search that was not requested.
	EXPECT_EXIT(
		{
			Twk::SetSetting( u"Image", u"OwerwriteDeskewFlags", u"true" );
			for( const char16_t* name : { u"HorizontalBlackSquares", u"VerticalBlackSquares", u"VerticalLines", u"HorizontalText", u"VerticalText" } ) {
				Twk::SetSetting( u"Image", name, u"false" );
			}
			Twk::SetSetting( u"Image", u"HorizontalLines", u"true" );
			InstallScriptedSkewFinder();
			scriptedFinderActive = true;
			scriptedAngle = 0;
			uint32_t seen[2] = {};
			for( const int flags : { 48, 0 } ) {
				CPtr<CCreateDocumentMode> mode = PlainMode();
				mode->SetSkewSearchFlags( flags );
				CGivenFolder folder;
				CreateDocument( RandomGrayPage( 40, 30, 65 ).Ptr(), mode.Ptr(), folder.Path() );
				// Index 0 keeps what the finder got for 48, index 1 what it got for 0.
				seen[flags == 0 ? 1 : 0] = scriptedFlags;
			}
			std::_Exit( seen[0] == 4 && seen[1] == 0 ? 3 : 4 );
		},
		testing::ExitedWithCode( 3 ), "" );
	// This runs in the parent, which the child's settings do not reach, so the flags still read 0.
	EXPECT_EQ( GetDeskewFlagsFromSettings(), 0 );
}
