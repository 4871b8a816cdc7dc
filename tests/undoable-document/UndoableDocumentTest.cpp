// The undoable document's edits, its listeners and its undo manager link.
#include "tests/undoable-document/UndoableFixture.h"

#include "tests/support/TestSupport.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"


#include "framework/Archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace UndoableFixtures;
using DocumentFixtures::CGivenFolder;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;

// Drives an opened undoable document through its edits and checks what it then shows, records and
// reports. A test builds a home document in a given folder, opens it through COpened, edits it,
// and reads the outcome in three places: the document's getters, the manager's undo and redo
// counts, and the current state behind Impl, which holds the image or document, the coordinates
// chain and the skew angles. Notification tests add listeners that write to a shared log. The
// seeded test at the end takes a snapshot after each recorded edit and replays them backwards and
// forwards, so its snapshots must stay in step with the undo history.
const CSize Page( 96, 64 );

// Any kind other than black-white and gray gives an RGB page, so callers can pass a random number
// from 0 to 2 as well as a colour type. The same seed is handed on to whichever generator is
// chosen.
CPtr<IImage> PageOfKind( int kind, CSize size, unsigned seed, int resolution = 300 )
{
	switch( kind ) {
		case Image::ICT_BlackWhite:
			return RandomBlackWhitePage( size.cx, size.cy, seed, resolution );
		case Image::ICT_Gray:
			return RandomGrayPage( size.cx, size.cy, seed, resolution );
		default:
			return RandomRgbPage( size.cx, size.cy, seed, resolution );
	}
}

// Fill and paint colours are separate inputs because either one alone can decide the colour type
// of the result. The painted rectangle lies well inside a 96 x 64 page and there is no cut region,
// so the page keeps its size.
CPtr<Image::IImageModification> PaintModification( const Image::CBlankImageColor& color, const Image::CBlankImageColor& fill )
{
	const CPtr<Image::IImageModification> modification = Twk::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
	modification->SetFillColor( fill );
	modification->GetPaintRegions()->Add( Rect( CRect( 4, 4, 20, 12 ) ).Ptr(), color );
	return modification;
}

// Returned as int so that it compares directly with the int kinds kept in the case tables.
int ColorType( IImage* image )
{
	return image->GetColorType();
}

TEST( UndoableDocumentTest, ModifiedAfterEachEditUntilSaved )
{
	const std::vector<std::pair<const char*, std::function<void( IUndoableImageDocument& )>>> edits = {
		{ "SetImage", []( IUndoableImageDocument& d ) { d.SetImage( RandomGrayPage( Page.cx, Page.cy, 5 ).Ptr(), nullptr ); } },
		{ "SetDocument",
			[]( IUndoableImageDocument& d ) {
				d.SetDocument( HomeDocument( CUnicodeString(), RandomGrayPage( Page.cx, Page.cy, 6 ).Ptr() ).Ptr() );
			} },
		{ "ApplyModification",
			[]( IUndoableImageDocument& d ) {
				d.ApplyModification( PaintModification( Image::BlackBlankImageColor, Image::WhiteBlankImageColor ).Ptr() );
			} },
		{ "RotateOrMirror", []( IUndoableImageDocument& d ) { d.RotateOrMirror( 0 ); } },
		{ "ChangeResolution", []( IUndoableImageDocument& d ) { d.ChangeResolution( 200 ); } },
	};
	// Each edit gets its own folder and newly opened document, so the undo count of 1 at the end
	// belongs to that edit alone.
	for( const auto& [name, edit] : edits ) {
		SCOPED_TRACE( name );
		const CGivenFolder folder;
		const CUnicodeString home = folder / u"home";
		COpened opened( HomeDocument( home, RandomGrayPage( Page.cx, Page.cy, 4 ).Ptr() ).Ptr() );
		EXPECT_FALSE( opened.Document->IsModified() );
		EXPECT_EQ( opened.Document->GetPath(), home );
		edit( *opened.Document );
		EXPECT_TRUE( opened.Document->IsModified() );
		// Taken before saving, so that the pixels read back from the folder are compared with what
		// the document showed while it was still modified.
		const CPtr<IImage> edited = opened.Document->GetGrayImage();
		opened.Document->Save();
		EXPECT_FALSE( opened.Document->IsModified() );
		// SetDocument puts in a document made elsewhere, yet after a save the document held must
		// be the one in the home folder again.
		EXPECT_EQ( opened.Document->GetDocument()->GetFolderPath(), home );
		const CPtr<CreationFixtures::CCreationDocument> reopened = CreationFixtures::OpenDocument( home );
		ASSERT_NE( reopened, nullptr );
		EXPECT_TRUE( SamePixels( edited.Ptr(), reopened->GetGrayImage().Ptr() ) );
		// Saving neither clears the history nor adds to it: the one entry of the edit is still
		// there.
		EXPECT_EQ( opened.Manager->GetUndoCount(), 1 );
	}
}

TEST( UndoableDocumentTest, SetImageRestartsOrExtendsTheChain )
{
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	CUndoableImageDocumentImpl& impl = Impl( opened.Document.Ptr() );
	// The length of the chain after opening is not assumed; only its growth is checked.
	const int before = impl.Chain()->GetCount();

	const CSize larger( 2 * Page.cx, 2 * Page.cy );
	// A converter from the current size to the new one ties the new image to the old coordinates,
	// so the chain is extended by one link instead of starting again.
	opened.Document->SetImage( RandomGrayPage( larger.cx, larger.cy, 2 ).Ptr(), Image::CreateScaleCoordinatesConverter( Page, larger ).Ptr() );
	EXPECT_EQ( impl.Chain()->GetCount(), before + 1 );
	EXPECT_EQ( impl.Chain()->GetResultSize(), larger );
	// The numbers fit a scaling of pixel centres: (10 + 0.5) * 2 = 21 and (20 + 0.5) * 2 = 41.
	// Scaling the corners instead would give (20, 40).
	EXPECT_EQ( impl.Chain()->ForwardPoint( Twk::CPoint( 10, 20 ) ), Twk::CPoint( 21, 41 ) );

	const CSize other( 50, 70 );
	// Without a converter nothing relates the new image to the old one, so the chain restarts with
	// a single link from the new size to itself, and a point such as (7, 9) maps to itself.
	opened.Document->SetImage( RandomGrayPage( other.cx, other.cy, 3 ).Ptr(), nullptr );
	EXPECT_EQ( impl.Chain()->GetCount(), 1 );
	EXPECT_EQ( impl.Chain()->GetSourceSize(), other );
	EXPECT_EQ( impl.Chain()->GetResultSize(), other );
	EXPECT_EQ( impl.Chain()->ForwardPoint( Twk::CPoint( 7, 9 ) ), Twk::CPoint( 7, 9 ) );
	EXPECT_EQ( CurrentSkew( opened.Document.Ptr() ), nullptr );
}

// An image with unequal resolutions gets the higher one on both axes. If they differ by enough,
// the pixels are stretched along the axis of the lower one; otherwise only the label changes. The
// stretched row count in the first case is 40 * 204 / 98 = 83.27, kept as 83; in the third the
// columns double, 60 * 200 / 100 = 120.
TEST( UndoableDocumentTest, FaxImagesAreEqualisedAtOnce )
{
	struct CCase {
		int X, Y;
		CSize Size;
		int Resolution;
		bool Stretched;
	};
	const CCase cases[] = {
		{ 204, 98, CSize( 60, 83 ), 204, true },    // 2.08 times the rows
		{ 204, 196, CSize( 60, 40 ), 204, false },  // within 1.1: relabelled
		{ 100, 200, CSize( 120, 40 ), 200, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( std::to_string( c.X ) + "x" + std::to_string( c.Y ) );
		const CGivenFolder folder;
		COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
		const CPtr<IImage> fax = RandomGrayPage( 60, 40, 9 );
		// The wrapper gives the same 60 x 40 pixels another resolution label, which is how unequal
		// axes get into SetImage here.
		const CPtr<Image::CImageWithModifiedInfo> labelled( new Image::CImageWithModifiedInfo( fax.Ptr() ) );
		labelled->SetResolution( c.X, c.Y );
		opened.Document->SetImage( labelled.Ptr(), nullptr );
		const CPtr<IImage> image = CurrentImage( opened.Document.Ptr() );
		EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), c.Resolution );
		EXPECT_EQ( image->GetImageInfo()->GetVerticalResolution(), c.Resolution );
		EXPECT_EQ( SizeOf( image.Ptr() ), c.Size );
		const Image::ICompoundCoordinatesConverter* chain = Impl( opened.Document.Ptr() ).Chain();
		// A stretch adds its own scaling link after the starting one, so points of the image as it
		// was given can still be mapped. A mere relabelling adds none.
		EXPECT_EQ( chain->GetCount(), c.Stretched ? 2 : 1 );
		// The source stays the size of the image as given, even when its pixels were stretched.
		EXPECT_EQ( chain->GetSourceSize(), CSize( 60, 40 ) );
		EXPECT_EQ( chain->GetResultSize(), c.Size );
		// The resolution change needs equal axes, which the state always has.
		opened.Document->ChangeResolution( 150 );
		EXPECT_EQ( CurrentImage( opened.Document.Ptr() )->GetImageInfo()->GetVerticalResolution(), 150 );
	}
}

// Kinds 0 to 2 keep the sign of every angle and kinds 3 and 4 negate it: 1/2 and -3/2 become -1/2
// and 3/2, in the same order. The attribute word goes from 0x51 to 0x22 for kinds 0 and 1 and
// stays as it was for the rest.
TEST( UndoableDocumentTest, SkewAnglesFollowTheTurnOrMirror )
{
	struct CCase {
		int Kind;
		uint32_t Word;
		Twk::rational Main;
		std::vector<Twk::rational> Angles;
	};
	const Twk::rational half( 1, 2 );
	const Twk::rational other( -3, 2 );
	const CCase cases[] = {
		{ 0, 0x22, half, { half, other } },
		{ 1, 0x22, half, { half, other } },
		{ 2, 0x51, half, { half, other } },
		{ 3, 0x51, -half, { -half, -other } },
		{ 4, 0x51, -half, { -half, -other } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Kind );
		const CGivenFolder folder;
		const CPtr<Image::CSkewAngles> given = SkewAngles( { half, other }, half, 0x51 );
		// Each case starts again from the given angles, so the turns do not add up from one case
		// to the next.
		COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), 0, given.Ptr() ).Ptr() );
		opened.Document->RotateOrMirror( c.Kind );
		const CPtr<Image::ISkewAngles> turned = CurrentSkew( opened.Document.Ptr() );
		ASSERT_NE( turned, nullptr );
		EXPECT_EQ( turned->GetAttributes(), c.Word );
		EXPECT_EQ( turned->GetAngle(), c.Main );
		Twk::CArray<Twk::rational> angles;
		turned->GetAngles( angles );
		// Compared as an array, so the order of the angles counts as well as their values.
		EXPECT_EQ( angles, Twk::CArray<Twk::rational>( c.Angles.begin(), c.Angles.end() ) );
		// The turned angles go with a materialised document.
		EXPECT_TRUE( Twk::AreObjectsEqual( *turned, *opened.Document->GetDocument()->GetSkewAngles() ) );
	}
	// An image state without skew angles stays without.
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	// Setting an image first replaces the opened document as the current state, so the turn and
	// the relabelling below work on an image that has no angles to carry along.
	opened.Document->SetImage( RandomGrayPage( Page.cx, Page.cy, 2 ).Ptr(), nullptr );
	opened.Document->RotateOrMirror( 0 );
	EXPECT_EQ( CurrentSkew( opened.Document.Ptr() ), nullptr );
	opened.Document->ChangeResolution( 100 );
	EXPECT_EQ( CurrentSkew( opened.Document.Ptr() ), nullptr );
}

TEST( UndoableDocumentTest, ChangeResolutionRelabelsWithoutMovingPixels )
{
	const CGivenFolder folder;
	const CPtr<Image::CSkewAngles> given = SkewAngles( { Twk::rational( 1, 4 ) }, Twk::rational( 1, 4 ), 0x10 );
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr(), 0, given.Ptr() ).Ptr() );
	const CPtr<IImage> before = opened.Document->GetGrayImage();
	// Kept as a pointer because the check below wants the very same chain object: a relabelling
	// moves no point, so it has no link to add and no chain to rebuild.
	const Image::ICompoundCoordinatesConverter* chain = Impl( opened.Document.Ptr() ).Chain();
	opened.Document->ChangeResolution( 240 );
	const CPtr<IImage> after = opened.Document->GetGrayImage();
	EXPECT_EQ( after->GetImageInfo()->GetHorizontalResolution(), 240 );
	EXPECT_EQ( after->GetImageInfo()->GetVerticalResolution(), 240 );
	EXPECT_TRUE( SamePixels( before.Ptr(), after.Ptr() ) );
	EXPECT_EQ( Impl( opened.Document.Ptr() ).Chain(), chain );
	const CPtr<Image::ISkewAngles> skew = CurrentSkew( opened.Document.Ptr() );
	ASSERT_NE( skew, nullptr );
	// Angles do not depend on the resolution, so they must come through equal to the given ones.
	EXPECT_TRUE( Twk::AreObjectsEqual( *skew, *given ) );
}

// Refused edits change nothing and tell no listener.
TEST( UndoableDocumentTest, RefusedEditsLeaveStateAndHistory )
{
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	// One accepted edit puts a single entry into the history, so a refusal that added or dropped
	// an entry would show in the counts below.
	opened.Document->SetImage( RandomGrayPage( Page.cx, Page.cy, 2 ).Ptr(), nullptr );
	std::vector<std::string> log;
	CRecordingListener listener( log );
	// A cast to a reference throws if the document is no such source, so the test stops here and
	// not at a null pointer later.
	auto& source = dynamic_cast<Image::INotifySource<Image::IUndoableImageDocumentNotification>&>( *opened.Document );
	source.Advise( &listener, 0 );
	// A copy, not a reference, since it has to keep the image and chain of this moment for
	// comparison after each refusal.
	const Image::CUndoableDocumentState state = Impl( opened.Document.Ptr() ).CurrentState();

	// These all run in turn on the same opened document, so each also shows that the refusals
	// before it did no harm. A resolution of 300 is refused because the page already has it.
	const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
		{ "resolution 0", [&] { opened.Document->ChangeResolution( 0 ); } },
		{ "current resolution", [&] { opened.Document->ChangeResolution( 300 ); } },
		{ "kind 5", [&] { opened.Document->RotateOrMirror( 5 ); } },
		{ "kind -1", [&] { opened.Document->RotateOrMirror( -1 ); } },
		{ "null image", [&] { opened.Document->SetImage( nullptr, nullptr ); } },
		{ "null document", [&] { opened.Document->SetDocument( nullptr ); } },
		{ "null modification", [&] { opened.Document->ApplyModification( nullptr ); } },
		{ "converter of another size",
			[&] {
				// The converter ends at the new image's 10 x 10 but starts from 5 x 5, while the
				// current image is 96 x 64. A link like this would not join on to the chain.
				opened.Document->SetImage(
					RandomGrayPage( 10, 10, 3 ).Ptr(), Image::CreateScaleCoordinatesConverter( CSize( 5, 5 ), CSize( 10, 10 ) ).Ptr() );
			} },
		{ "second open", [&] { opened.Document->Open( opened.Home.Ptr(), CSize( 10, 10 ), false, CUnicodeString() ); } },
		{ "second manager",
			[&] {
				const CPtr<TestSupport::CPlainUndoManager> second( new TestSupport::CPlainUndoManager );
				// A manager is already attached, and the check after each refusal expects that one
				// to stay in place.
				opened.Document->SetUndoManager( second.Ptr() );
			} },
	};
	for( const auto& [name, refusal] : refusals ) {
		SCOPED_TRACE( name );
		EXPECT_INTERNAL_ERROR( refusal() );
		const Image::CUndoableDocumentState& now = Impl( opened.Document.Ptr() ).CurrentState();
		// Identity is compared, not pixels: a refused edit must not even put an equal image or
		// chain in place of the old one.
		EXPECT_EQ( now.Image, state.Image );
		EXPECT_EQ( now.Chain, state.Chain );
		EXPECT_EQ( opened.Manager->GetUndoCount(), 1 );
		EXPECT_EQ( opened.Manager->GetRedoCount(), 0 );
		EXPECT_EQ( opened.Document->GetUndoManager(), opened.Manager.Ptr() );
	}
	EXPECT_TRUE( log.empty() );
	// The listener is declared after the document and so destroyed before it; it has to be taken
	// off first.
	source.Unadvise( &listener );

	// Until a successful Open, edits and getters are refused. Open itself refuses a null document
	// and an empty size, and the last line shows that those failed attempts did not leave the
	// document half open.
	const CPtr<IUndoableImageDocument> unopened = NewUndoable();
	EXPECT_INTERNAL_ERROR( unopened->RotateOrMirror( 0 ) );
	EXPECT_INTERNAL_ERROR( unopened->GetColorImage() );
	EXPECT_INTERNAL_ERROR( unopened->Open( nullptr, CSize( 10, 10 ), false, CUnicodeString() ) );
	EXPECT_INTERNAL_ERROR( unopened->Open( opened.Home.Ptr(), CSize( 0, 10 ), false, CUnicodeString() ) );
	EXPECT_INTERNAL_ERROR( unopened->GetPath() );
}

// The result takes the richest kind among the page, the paint colour and the fill colour. Equal
// components such as (90, 90, 90) turn a black-white page gray, one unequal colour in either place
// makes it RGB, and a colour page painted gray remains RGB.
TEST( UndoableDocumentTest, ModificationColorsDecideTheImageKind )
{
	struct CCase {
		const char* Name;
		int StartKind;
		Image::CBlankImageColor Paint;
		Image::CBlankImageColor Fill;
		int ResultKind;
	};
	const CCase cases[] = {
		{ "gray on black-white", Image::ICT_BlackWhite, Color( 90, 90, 90 ), Image::WhiteBlankImageColor, Image::ICT_Gray },
		{ "coloured item on black-white", Image::ICT_BlackWhite, Color( 200, 10, 10 ), Image::WhiteBlankImageColor, Image::ICT_Color },
		{ "coloured fill on black-white", Image::ICT_BlackWhite, Image::BlackBlankImageColor, Color( 0, 0, 255 ), Image::ICT_Color },
		{ "coloured item on gray", Image::ICT_Gray, Color( 10, 200, 10 ), Image::WhiteBlankImageColor, Image::ICT_Color },
		{ "gray on colour", Image::ICT_Color, Color( 90, 90, 90 ), Image::WhiteBlankImageColor, Image::ICT_Color },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CGivenFolder folder;
		COpened opened( HomeDocument( folder / u"home", PageOfKind( c.StartKind, Page, 3 ).Ptr() ).Ptr() );
		// Checked before the edit, because a page that already had the expected kind would make
		// the result prove nothing.
		ASSERT_EQ( ColorType( CurrentImage( opened.Document.Ptr() ).Ptr() ), c.StartKind );
		opened.Document->ApplyModification( PaintModification( c.Paint, c.Fill ).Ptr() );
		const CPtr<IImage> result = CurrentImage( opened.Document.Ptr() );
		EXPECT_EQ( ColorType( result.Ptr() ), c.ResultKind );
		EXPECT_EQ( SizeOf( result.Ptr() ), Page );
	}
	// The second replace-paint list reads the black-white page.
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 3 ).Ptr() ).Ptr() );
	const CPtr<Image::IImageModification> modification = Twk::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
	// No other list is filled, so the gray kind expected below comes from a gray page and a gray
	// colour (40, 40, 40), even though the region is read from the black-white page.
	modification->GetSecondReplacePaintRegions()->Add( Rect( CRect( 0, 0, 30, 30 ) ).Ptr(), Color( 40, 40, 40 ), 0 );
	opened.Document->ApplyModification( modification.Ptr() );
	EXPECT_EQ( ColorType( CurrentImage( opened.Document.Ptr() ).Ptr() ), Image::ICT_Gray );
}

// Removing garbage changes the black-white page and the gray page together, so the new state must
// hold a whole document and not just an image. The loop covers both homes for it: a virtual
// folder, or a real one inside the given temporary folder.
TEST( UndoableDocumentTest, GarbageIsInpaintedIntoANewDocument )
{
	for( const bool temporaryFiles : { false, true } ) {
		SCOPED_TRACE( temporaryFiles );
		const CGivenFolder folder;
		const CGivenFolder temporary;
		const CPtr<IImage> page = StorageFixtures::TextGrayPage();
		const CPtr<Image::CImageWithModifiedInfo> small( new Image::CImageWithModifiedInfo( page.Ptr() ) );
		COpened opened( HomeDocument( folder / u"home", page.Ptr() ).Ptr(), temporaryFiles, temporary.Path() );
		const CPtr<IImage> before = opened.Document->GetGrayImage();
		// Fetched before the edit, as the count of black pixels can only be compared with the page
		// as it was.
		const CPtr<IImage> bwBefore = opened.Document->GetBlackWhiteImage();
		const CPtr<Image::IImageModification> modification = Twk::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
		const CSize size = SizeOf( before.Ptr() );
		modification->GetRegionsWithGarbage()->Add( Rect( CRect( 0, 0, size.cx, size.cy ) ).Ptr(), 30, 0 );
		opened.Document->ApplyModification( modification.Ptr() );
		const Image::CUndoableDocumentState& state = Impl( opened.Document.Ptr() ).CurrentState();
		ASSERT_NE( state.Document, nullptr );
		// The path is copied out now because it is needed after the document that owns it has been
		// released.
		const CUnicodeString made = state.Document->GetFolderPath();
		// Virtual exactly when temporary files are switched off.
		EXPECT_EQ( Twk::FileSystem::IsVirtualObject( made ), !temporaryFiles );
		if( temporaryFiles ) {
			EXPECT_EQ( Twk::FileSystem::GetFolder( made ), temporary.Path() );
		}
		// Fewer black pixels, the page changed only where they went.
		const CPtr<IImage> bwAfter = opened.Document->GetBlackWhiteImage();
		// The area of a region made from a black-white image serves as its count of black pixels.
		const CPtr<Image::IRegion> blackBefore = Image::GetImageServices()->CreateRegionFromImage( bwBefore.Ptr() );
		const CPtr<Image::IRegion> blackAfter = Image::GetImageServices()->CreateRegionFromImage( bwAfter.Ptr() );
		EXPECT_LT( blackAfter->GetArea(), blackBefore->GetArea() );
		EXPECT_FALSE( SamePixels( before.Ptr(), opened.Document->GetGrayImage().Ptr() ) );
		opened.Manager->Undo();
		// Undo has to bring back the gray page exactly, and redo the cleaned black-white page, so
		// neither may be worked out anew with another outcome.
		EXPECT_TRUE( SamePixels( before.Ptr(), opened.Document->GetGrayImage().Ptr() ) );
		opened.Manager->Redo();
		EXPECT_TRUE( SamePixels( bwAfter.Ptr(), opened.Document->GetBlackWhiteImage().Ptr() ) );
		// The made document's folder goes with the last holder.
		opened.Manager->Clear();
		// Both holders must let go: the manager's history was cleared just above, and this drops
		// the document whose current state is the made one after the redo.
		opened.Document = nullptr;
		EXPECT_FALSE( Twk::FileSystem::DirectoryExists( made ) );
		EXPECT_TRUE( DocumentFixtures::FolderNames( temporary.Path() ).empty() );
	}
}

// Listeners by priority, highest first, equal priorities in advise order.
TEST( UndoableDocumentTest, ListenersAreCalledByPriorityThenAdviseOrder )
{
	// The priorities 5, 5, 10, -1 and 5 for a to e give the order c, a, b, e, d. The walks before
	// and after the change both use it.
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	auto& source = dynamic_cast<Image::INotifySource<Image::IUndoableImageDocumentNotification>&>( *opened.Document );
	std::vector<std::string> log;
	CRecordingListener a( log, "a" ), b( log, "b" ), c( log, "c" ), d( log, "d" ), e( log, "e" );
	source.Advise( &a, 5 );
	source.Advise( &b, 5 );
	source.Advise( &c, 10 );
	source.Advise( &d, -1 );
	source.Advise( &e, 5 );
	// A listener can be advised only once, whether with a new priority or with the same one.
	EXPECT_INTERNAL_ERROR( source.Advise( &a, 7 ) );
	EXPECT_INTERNAL_ERROR( source.Advise( &c, 10 ) );
	CRecordingListener stranger( log, "x" );
	// Taking off a listener that was never advised is no error and leaves the others alone.
	source.Unadvise( &stranger );
	opened.Document->RotateOrMirror( 2 );
	EXPECT_EQ( log, ( std::vector<std::string>{ "c:BeforeRotateOrMirror 2", "a:BeforeRotateOrMirror 2", "b:BeforeRotateOrMirror 2",
						"e:BeforeRotateOrMirror 2", "d:BeforeRotateOrMirror 2", "c:AfterRotateOrMirror 2", "a:AfterRotateOrMirror 2",
						"b:AfterRotateOrMirror 2", "e:AfterRotateOrMirror 2", "d:AfterRotateOrMirror 2" } ) );

	// A listener that removes itself and the next one: the walk goes on, the
	// removed ones are not called again; one advised meanwhile waits.
	log.clear();
	// Advised with priority 100 in the middle of the walk before the turn, it would come ahead of
	// everyone. It is heard first in the walk after the turn, and not at all in the one under way.
	CRecordingListener late( log, "late" );
	a.OnNotify = [&]( IUndoableImageDocument* ) {
		source.Unadvise( &a );
		source.Unadvise( &b );
		source.Advise( &late, 100 );
		a.OnNotify = nullptr;
	};
	opened.Document->RotateOrMirror( 2 );
	// In the first walk c and a are called, b is skipped since a has just removed it, and e and d
	// follow. The second walk has late in front and neither a nor b.
	EXPECT_EQ( log, ( std::vector<std::string>{ "c:BeforeRotateOrMirror 2", "a:BeforeRotateOrMirror 2", "e:BeforeRotateOrMirror 2",
						"d:BeforeRotateOrMirror 2", "late:AfterRotateOrMirror 2", "c:AfterRotateOrMirror 2", "e:AfterRotateOrMirror 2",
						"d:AfterRotateOrMirror 2" } ) );
	// The listeners a and b are already off, so only the remaining four have to be removed before
	// they go out of scope.
	source.Unadvise( &c );
	source.Unadvise( &d );
	source.Unadvise( &e );
	source.Unadvise( &late );
}

// Every operation and every undo and redo: what the listener hears, and what
// it sees of the state when it hears it.
TEST( UndoableDocumentTest, NotificationsOfEveryOperation )
{
	const CGivenFolder folder;
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
	auto& source = dynamic_cast<Image::INotifySource<Image::IUndoableImageDocumentNotification>&>( *opened.Document );
	std::vector<std::string> log;
	CRecordingListener listener( log );
	listener.OnNotify = [&]( IUndoableImageDocument* document ) {
		EXPECT_EQ( document, opened.Document.Ptr() );
		// The counts go into the log ahead of the notification's own text, so each notification
		// yields a pair such as "0/0" and "BeforeDocumentChange".
		log.push_back( std::to_string( opened.Manager->GetUndoCount() ) + "/" + std::to_string( opened.Manager->GetRedoCount() ) );
	};
	source.Advise( &listener, 0 );
	// An edit is recorded between its two notifications: 0/0 before, 1/0 after. Undo takes its
	// entry off the undo side before the first notification and puts it on the redo side before
	// the second, so from 5/0 the listener sees 4/0 and then 4/1. Redo mirrors this, from 3/2 to
	// 3/1 and then 4/1. Undo and redo report a plain document change, whatever edit they reverse
	// or repeat.
	const std::vector<std::pair<std::function<void()>, std::vector<std::string>>> steps = {
		{ [&] { opened.Document->SetImage( RandomRgbPage( Page.cx, Page.cy, 2 ).Ptr(), nullptr ); },
			{ "0/0", "BeforeDocumentChange", "1/0", "AfterDocumentChange" } },
		{ [&] { opened.Document->SetDocument( HomeDocument( CUnicodeString(), RandomGrayPage( Page.cx, Page.cy, 3 ).Ptr() ).Ptr() ); },
			{ "1/0", "BeforeDocumentChange", "2/0", "AfterDocumentChange" } },
		{ [&] { opened.Document->ApplyModification( PaintModification( Image::BlackBlankImageColor, Image::WhiteBlankImageColor ).Ptr() ); },
			{ "2/0", "BeforeModification", "3/0", "AfterModification" } },
		{ [&] { opened.Document->RotateOrMirror( 4 ); }, { "3/0", "BeforeRotateOrMirror 4", "4/0", "AfterRotateOrMirror 4" } },
		{ [&] { opened.Document->ChangeResolution( 150 ); }, { "4/0", "BeforeResolutionChange 150", "5/0", "AfterResolutionChange 150" } },
		{ [&] { opened.Manager->Undo(); }, { "4/0", "BeforeDocumentChange", "4/1", "AfterDocumentChange" } },
		{ [&] { opened.Manager->Undo(); }, { "3/1", "BeforeDocumentChange", "3/2", "AfterDocumentChange" } },
		{ [&] { opened.Manager->Redo(); }, { "3/1", "BeforeDocumentChange", "4/1", "AfterDocumentChange" } },
		// Materialising and saving tell nobody.
		{ [&] { opened.Document->GetDocument(); }, {} },
		{ [&] { opened.Document->Save(); }, {} },
		{ [&] { opened.Document->SetFlag( true ); }, {} },
	};
	// The steps must run in this order, since each one's counts start from those the step before
	// it left.
	for( size_t i = 0; i < steps.size(); i++ ) {
		SCOPED_TRACE( i );
		log.clear();
		steps[i].first();
		EXPECT_EQ( log, steps[i].second );
	}
	source.Unadvise( &listener );
}

TEST( UndoableDocumentTest, WithoutAManagerEditsWorkAndRecordNothing )
{
	const CGivenFolder folder;
	// The last argument leaves the document without an undo manager.
	COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr(), false, CUnicodeString(), false );
	EXPECT_EQ( opened.Document->GetUndoManager(), nullptr );
	opened.Document->RotateOrMirror( 0 );
	opened.Document->ApplyModification( PaintModification( Image::BlackBlankImageColor, Image::WhiteBlankImageColor ).Ptr() );
	opened.Document->ChangeResolution( 200 );
	// Kind 0 swaps the sides, 96 x 64 to 64 x 96; painting and relabelling keep the size.
	EXPECT_EQ( SizeOf( CurrentImage( opened.Document.Ptr() ).Ptr() ), CSize( Page.cy, Page.cx ) );
	const CPtr<TestSupport::CPlainUndoManager> manager( new TestSupport::CPlainUndoManager );
	opened.Document->SetUndoManager( manager.Ptr() );
	EXPECT_EQ( opened.Document->GetUndoManager(), manager.Ptr() );
	// A manager attached late starts empty: the three edits made before it cannot be undone.
	EXPECT_EQ( manager->GetUndoCount(), 0 );
	opened.Document->RotateOrMirror( 1 );
	EXPECT_EQ( manager->GetUndoCount(), 1 );
	// Detaching materialises the image state and tells the manager.
	opened.Document->DetachUndoManager();
	// The manager is told once, and its history goes along with the link.
	EXPECT_EQ( manager->Detaches, 1 );
	EXPECT_EQ( manager->GetUndoCount(), 0 );
	EXPECT_EQ( opened.Document->GetUndoManager(), nullptr );
	EXPECT_NE( Impl( opened.Document.Ptr() ).CurrentState().Document, nullptr );
}

// A snapshot of what the document shows: the getters asked (all three, or
// only the image state's own kind, which materialises nothing), seeded
// points through the chain and the skew angles.
struct CSnapshot {
	// An image left null was not asked for, and ExpectShows then leaves that kind alone.
	CPtr<IImage> BlackWhite;
	CPtr<IImage> Gray;
	CPtr<IImage> Color;
	std::vector<Twk::CPoint> Points;
	// Null when the state has no skew angles, which is itself something undo and redo must
	// restore.
	CPtr<Image::ISkewAngles> Skew;
};

// Points inside the 96 x 64 page, with both its first pixel and its last, (95, 63), where an error
// of one in a turn or mirror would show.
const Twk::CPoint SeededPoints[] = { { 0, 0 }, { 5, 7 }, { 40, 13 }, { 70, 50 }, { 95, 63 }, { 17, 60 } };

// With all set, kinds other than the state's own are read too, which can materialise a document;
// without it the state is left as it is. A run that mixes both thus tests histories of images and
// of documents.
CSnapshot Take( IUndoableImageDocument& document, bool all )
{
	CSnapshot snapshot;
	const Image::CUndoableDocumentState& state = Impl( &document ).CurrentState();
	// Read before the getters are called, since they may change the state. With no image in the
	// state the kind is -1, which matches none, so only points and angles are taken.
	const int kind = state.Image != nullptr ? state.Image->GetColorType() : -1;
	if( all || kind == Image::ICT_BlackWhite ) {
		snapshot.BlackWhite = document.GetBlackWhiteImage();
	}
	if( all || kind == Image::ICT_Gray ) {
		snapshot.Gray = document.GetGrayImage();
	}
	if( all || kind == Image::ICT_Color ) {
		snapshot.Color = document.GetColorImage();
	}
	for( const Twk::CPoint& point : SeededPoints ) {
		snapshot.Points.push_back( Impl( &document ).Chain()->ForwardPoint( point ) );
	}
	snapshot.Skew = CurrentSkew( &document );
	return snapshot;
}

// Only the kinds the snapshot holds are asked for, so that checking a snapshot taken without
// materialising does not materialise anything either.
void ExpectShows( IUndoableImageDocument& document, const CSnapshot& expected )
{
	if( expected.BlackWhite != nullptr ) {
		EXPECT_TRUE( SamePixels( expected.BlackWhite.Ptr(), document.GetBlackWhiteImage().Ptr() ) );
	}
	if( expected.Gray != nullptr ) {
		EXPECT_TRUE( SamePixels( expected.Gray.Ptr(), document.GetGrayImage().Ptr() ) );
	}
	if( expected.Color != nullptr ) {
		EXPECT_TRUE( SamePixels( expected.Color.Ptr(), document.GetColorImage().Ptr() ) );
	}
	std::vector<Twk::CPoint> points;
	for( const Twk::CPoint& point : SeededPoints ) {
		points.push_back( Impl( &document ).Chain()->ForwardPoint( point ) );
	}
	EXPECT_EQ( points, expected.Points );
	const CPtr<Image::ISkewAngles> skew = CurrentSkew( &document );
	// Stops this function when just one side has angles, since the comparison below reads through
	// both pointers.
	ASSERT_EQ( skew == nullptr, expected.Skew == nullptr );
	if( skew != nullptr ) {
		EXPECT_TRUE( Twk::AreObjectsEqual( *skew, *expected.Skew ) );
	}
}

int CurrentResolution( IUndoableImageDocument& document )
{
	return CurrentImage( &document )->GetImageInfo()->GetHorizontalResolution();
}

// One random edit that fits the current state.
std::string RandomEdit( IUndoableImageDocument& document, std::mt19937& random )
{
	// Read anew for each edit, because turns, cuts and converters change the size as the sequence
	// goes on.
	const CSize size = SizeOf( CurrentImage( &document ).Ptr() );
	// Gives a number from 0 to n - 1, with both ends included.
	const auto pick = [&]( int n ) { return std::uniform_int_distribution<int>( 0, n - 1 )( random ); };
	const unsigned seed = static_cast<unsigned>( random() );
	// Modifications and turns have two of the eight numbers each, so they come up twice as often
	// as any other edit.
	switch( pick( 8 ) ) {
		case 0: {
			const int kind = pick( 3 );
			if( pick( 2 ) == 0 ) {
				document.SetImage( PageOfKind( kind, Page, seed ).Ptr(), nullptr );
				return "SetImage " + std::to_string( kind );
			}
			// The converter has to start at the current size or SetImage refuses it. From 96 x 64
			// the next image is 104 x 68.
			const CSize next( size.cx + 8, size.cy + 4 );
			document.SetImage( PageOfKind( kind, next, seed ).Ptr(), Image::CreateScaleCoordinatesConverter( size, next ).Ptr() );
			return "SetImage with a converter " + std::to_string( kind );
		}
		case 1:
			document.SetDocument( HomeDocument( CUnicodeString(), PageOfKind( pick( 3 ), Page, seed ).Ptr() ).Ptr() );
			return "SetDocument";
		case 2:
		case 3: {
			const CPtr<Image::IImageModification> modification = Twk::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
			const int what = pick( 3 );
			// The cut leaves the page 6 columns and 5 rows smaller, 90 x 59 from 96 x 64. Repeated
			// cuts could use a page up, so below 40 on either side this draw goes to the garbage
			// branch at the end instead.
			if( what == 0 && size.cx >= 40 && size.cy >= 40 ) {
				modification->GetCutRegion()->AssignRect( CRect( 2, 3, size.cx - 4, size.cy - 2 ) );
				modification->SetFillColor( pick( 2 ) == 0 ? Image::WhiteBlankImageColor : Color( 250, 240, 200 ) );
			} else if( what == 1 ) {
				// Left and top are at most 19, right and bottom at least 30, so the rectangle is
				// never empty.
				modification->GetPaintRegions()->Add(
					Rect( CRect( pick( 20 ), pick( 20 ), 30 + pick( 20 ), 30 + pick( 10 ) ) ).Ptr(), pick( 2 ) == 0 ? Color( 30, 30, 30 ) : Color( 200, 30, 90 ) );
			} else {
				modification->GetRegionsWithGarbage()->Add( Rect( CRect( 0, 0, size.cx / 2, size.cy ) ).Ptr(), 4, 0 );
			}
			document.ApplyModification( modification.Ptr() );
			return "ApplyModification " + std::to_string( what );
		}
		case 4:
		case 5: {
			const int kind = pick( 5 );
			document.RotateOrMirror( kind );
			return "RotateOrMirror " + std::to_string( kind );
		}
		case 6: {
			// Switches between 200 and 300, because asking for the current resolution is refused.
			const int resolution = CurrentResolution( document ) == 300 ? 200 : 300;
			document.ChangeResolution( resolution );
			return "ChangeResolution " + std::to_string( resolution );
		}
		default:
			// Materialising between edits puts documents into the history.
			document.GetDocument();
			// The caller compares with this very text to tell that no undo entry was made, so the
			// two must be changed together.
			return "GetDocument";
	}
}

TEST( UndoableDocumentTest, SeededEditSequencesUndoAndRedoExactly )
{
	// The seed also picks the setup: the page kind by its remainder of 3, temporary files for even
	// seeds, and a full first snapshot for 1, 4, 5 and 8.
	for( unsigned seed = 1; seed <= 8; seed++ ) {
		SCOPED_TRACE( seed );
		// One generator per seed drives all choices of the sequence, so the traced seed is enough
		// to run a failing sequence again.
		std::mt19937 random( seed );
		const CGivenFolder folder;
		const CGivenFolder temporary;
		const CPtr<Image::CSkewAngles> given = SkewAngles( { Twk::rational( 1, 3 ) }, Twk::rational( 1, 3 ), 0x15 );
		COpened opened( HomeDocument( folder / u"home", PageOfKind( seed % 3, Page, seed ).Ptr(), 0, given.Ptr() ).Ptr(), seed % 2 == 0,
			temporary.Path() );
		IUndoableImageDocument& document = *opened.Document;
		std::vector<CSnapshot> snapshots = { Take( document, seed % 4 < 2 ) };
		std::vector<std::string> edits;
		const int count = 12 + static_cast<int>( seed );
		for( int i = 0; i < count; i++ ) {
			edits.push_back( RandomEdit( document, random ) );
			// Materialising adds no history entry, so the last snapshot is replaced, not followed
			// by another, and the name is dropped. That keeps one more snapshot than edits, the
			// first being the page as opened.
			if( edits.back() == "GetDocument" ) {
				snapshots.back() = Take( document, true );
				edits.pop_back();
				continue;
			}
			snapshots.push_back( Take( document, random() % 2 == 0 ) );
		}
		const int steps = static_cast<int>( edits.size() );
		// Each remaining edit must have made exactly one entry; otherwise the indexes of the two
		// loops below would point at the wrong snapshots.
		ASSERT_EQ( opened.Manager->GetUndoCount(), steps );
		for( int i = steps; i > 0; i-- ) {
			SCOPED_TRACE( "undo of " + edits[i - 1] );
			opened.Manager->Undo();
			// Edit i - 1 led from snapshot i - 1 to snapshot i. With three edits the first undo
			// must show snapshot 2 and the last one snapshot 0.
			ExpectShows( document, snapshots[i - 1] );
		}
		EXPECT_FALSE( opened.Manager->CanUndo() );
		for( int i = 1; i <= steps; i++ ) {
			SCOPED_TRACE( "redo of " + edits[i - 1] );
			opened.Manager->Redo();
			// The redo of edit i - 1 leads to the snapshot taken after it.
			ExpectShows( document, snapshots[i] );
		}
		EXPECT_FALSE( opened.Manager->CanRedo() );
		EXPECT_EQ( opened.Manager->GetUndoCount(), steps );
	}
}

TEST( UndoableDocumentTest, TurnsAndMirrorsComeBackToTheFirstPixels )
{
	struct CCase {
		int Kind;
		int Times;
	};
	// Kinds 0 and 1 need four steps to come full circle, the other three only two.
	const CCase cases[] = { { 0, 4 }, { 1, 4 }, { 2, 2 }, { 3, 2 }, { 4, 2 } };
	for( int imageKind = 0; imageKind < 3; imageKind++ ) {
		for( const CCase& c : cases ) {
			SCOPED_TRACE( std::to_string( imageKind ) + ": " + std::to_string( c.Times ) + " x " + std::to_string( c.Kind ) );
			const CGivenFolder folder;
			COpened opened( HomeDocument( folder / u"home", RandomGrayPage( Page.cx, Page.cy, 1 ).Ptr() ).Ptr() );
			const CPtr<IImage> first = PageOfKind( imageKind, Page, 7 );
			// Without a converter the chain starts afresh at this image, so after the steps its
			// points can be compared with themselves.
			opened.Document->SetImage( first.Ptr(), nullptr );
			for( int i = 0; i < c.Times; i++ ) {
				opened.Document->RotateOrMirror( c.Kind );
			}
			EXPECT_TRUE( SamePixels( first.Ptr(), CurrentImage( opened.Document.Ptr() ).Ptr() ) );
			const Image::ICompoundCoordinatesConverter* chain = Impl( opened.Document.Ptr() ).Chain();
			EXPECT_EQ( chain->GetResultSize(), Page );
			for( const Twk::CPoint& point : SeededPoints ) {
				// Every step adds to the mapping, so a rounding error of one pixel in any of them
				// would move a point here, in one direction or the other.
				EXPECT_EQ( chain->ForwardPoint( point ), point );
				EXPECT_EQ( chain->BackwardPoint( point ), point );
			}
		}
	}
}

} // namespace
