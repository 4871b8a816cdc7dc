// Documents made from a region of another: the cut pages, the chroma halving
// and phase carried over, the auxiliary objects, the mode's own choices and
// what is refused.
#include "tests/document-creation/CreationFixture.h"

#include "image/document/DocumentParams.h"
#include "image/model/ImageInfo.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::CTestAuxiliaryData;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;
using namespace Image;

namespace {

// An object that is cut to the region's bounds (one of negative payload has
// no cut copy) and stays of its class through the creation's steps.
class CCutAuxiliaryData : public CTestAuxiliaryData {
public:
	CCutAuxiliaryData() = default;
	CCutAuxiliaryData( Twk::CSize size, int32_t payload ) : CTestAuxiliaryData( size, payload ) {}

	// The cut keeps the payload and takes the size of the region's bounds: a region from (10, 10)
	// to (40, 30) gives 30 by 20. A null result tells the creation to leave the object out.
	Twk::CPtr<IAuxiliaryData> CreateCut( IRegion* region ) const override
	{
		if( Payload < 0 ) {
			return nullptr;
		}
		const Twk::CRect bounds = region->GetBoundingRect();
		return new CCutAuxiliaryData( Twk::CSize( bounds.right - bounds.left, bounds.bottom - bounds.top ), Payload );
	}
	// This override and the two below return this class again, so that the cast in the auxiliary
	// object test succeeds whichever of these steps the creation applies.
	Twk::CPtr<IAuxiliaryData> CreateStretched( const Twk::CSize& size, int ) const override { return new CCutAuxiliaryData( size, Payload ); }
	// The size is kept whatever the angle, so the object does not follow a real quarter turn.
	Twk::CPtr<IAuxiliaryData> CreateRotated( const Twk::rational& ) const override { return new CCutAuxiliaryData( Size, Payload ); }
	Twk::CPtr<IAuxiliaryData> CreateMirrored( int ) const override { return new CCutAuxiliaryData( Size, Payload ); }
};
// The registered name lets an object read from its file come back as this class; the auxiliary
// object test depends on it when it reopens the document.
TWK_REGISTER_CLASS( CCutAuxiliaryData, u"Test.CutAuxiliaryData" );

// Right and bottom are exclusive: (11, 7, 61, 47) is 50 wide and 40 high.
CPtr<IRegion> RectRegion( int left, int top, int right, int bottom )
{
	const CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( left, top, right, bottom ) );
	return region;
}

// Returns the implementation class, because the tests call methods such as ReadParameters on it. A
// refused creation throws out of this helper, so the test of refusals calls CreateFromRect
// directly.
CPtr<CImageDocumentImpl> SubDocument( CCreationDocument& source, IRegion* region, const ICreateDocumentMode* mode, int flags,
	const Twk::CUnicodeString& folder = u"" )
{
	CPtr<IImageDocument> created;
	source.CreateFromRect( created, region, mode, flags, folder );
	return Twk::CheckedCast<CImageDocumentImpl>( created );
}

Twk::CSize SizeOf( const IImage& image )
{
	return Twk::CSize( image.GetImageInfo()->GetWidth(), image.GetImageInfo()->GetHeight() );
}

uint32_t Attributes( const CImageDocumentImpl& document, uint32_t bits )
{
	// The attributes are read into a new parameters object, so the result comes from what
	// ReadParameters delivers. The mask drops bits that a test does not ask about.
	const CPtr<CDocumentParams> params( new CDocumentParams );
	EXPECT_TRUE( document.ReadParameters( *params ) );
	return params->GetAttributes() & bits;
}

} // namespace

// A halved chroma sample covers two columns and two rows, so a cut that starts in the middle of
// such a pair needs a phase bit to stay aligned. Each row of the table builds a source, cuts it
// and compares the three chroma attributes.
TEST( SubDocumentTest, ChromaHalvingAndPhaseFollowTheSourceUnlessAsked )
{
	struct CCase {
		const char* Name;
		bool SourceHalved;
		// Has an effect only together with SourceHalved, as the assertion in the loop states.
		bool SourceOddColumn;
		uint32_t Mode;
		// With 0 the new document follows the source's halving; with 4 the mode decides.
		int Flags;
		int Left, Top;
		// The exact set among the three chroma bits, so a bit too many fails as well as a missing
		// one.
		uint32_t Expected;
	};
	constexpr uint32_t H = DPB_HalvedChroma, C = DPB_OddChromaColumn, R = DPB_OddChromaRow;
	// The new column phase is the parity of the left edge plus the source's phase. Left 5 over an
	// even phase is odd and sets C; left 5 over an odd phase makes 6 and clears it; left 6 over an
	// odd phase makes 7 and sets it. The row phase follows the top edge in the same way, and top 3
	// sets R. Without halving in the result neither phase bit is set, even at the odd corner (5,
	// 3).
	const CCase cases[] = {
		{ "odd column over even phase", true, false, 0, 0, 5, 2, H | C },
		{ "even column over even phase", true, false, 0, 0, 4, 2, H },
		{ "odd row", true, false, 0, 0, 4, 3, H | R },
		{ "odd column over odd phase", true, true, 0, 0, 5, 2, H },
		{ "even column over odd phase", true, true, 0, 0, 6, 2, H | C },
		{ "source not halved", false, false, CDMB_HalvedChroma, 0, 5, 3, 0 },
		{ "flag 4 keeps the mode's halving", false, false, CDMB_HalvedChroma, 4, 5, 3, H | C | R },
		{ "flag 4 keeps the mode's none", true, false, 0, 4, 5, 3, 0 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder folder;
		const CPtr<CCreationDocument> source = CreateDocument( RandomRgbPage( 64, 48, 1 ).Ptr(),
			PlainMode( c.SourceHalved ? uint32_t( CDMB_HalvedChroma ) : 0u ).Ptr(), folder.Path(), nullptr, c.SourceOddColumn );
		// Confirms that the source has the phase the row describes; otherwise the expected bits
		// would be compared for the wrong starting point.
		ASSERT_EQ( source->Params().Has( DPB_OddChromaColumn ), c.SourceHalved && c.SourceOddColumn );
		// The largest corner used, (6, 3), ends at (36, 23) at most, well inside the 64 by 48
		// page.
		const CPtr<IRegion> region = RectRegion( c.Left, c.Top, c.Left + 30, c.Top + 20 );
		const CPtr<CImageDocumentImpl> created = SubDocument( *source, region.Ptr(), PlainMode( c.Mode ).Ptr(), c.Flags );
		EXPECT_EQ( Attributes( *created, H | C | R ), c.Expected );
	}
}

TEST( SubDocumentTest, TheNewPageIsTheCutOfTheSourcePage )
{
	CGivenFolder folder;
	const CPtr<CCreationDocument> source = CreateDocument( RandomGrayPage( 90, 70, 2 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const CPtr<IRegion> region = RectRegion( 11, 7, 61, 47 );
	CGivenFolder target;
	const CPtr<CImageDocumentImpl> created = SubDocument( *source, region.Ptr(), PlainMode().Ptr(), 0, target.Path() );
	EXPECT_EQ( created->GetFolderPath(), target.Path() );
	// The reference is made by calling Cut directly on the source page, so the comparison shows
	// that the creation changes no pixel beyond the cut.
	const CPtr<IImage> expected = Cut( source->GetGrayImage().Ptr(), region.Ptr(), CBlankImageColor(), nullptr );
	EXPECT_TRUE( SamePixels( expected.Ptr(), created->GetGrayImage().Ptr() ) );
	// The companion, cut alike, is the new black-white page.
	const CPtr<IImage> expectedBlackWhite = Cut( source->GetBlackWhiteImage().Ptr(), region.Ptr(), CBlankImageColor(), nullptr );
	// Binarizing the cut gray page could give other pixels than cutting the source's black-white
	// page, which is why this page is compared separately.
	EXPECT_TRUE( SamePixels( expectedBlackWhite.Ptr(), created->GetBlackWhiteImage().Ptr() ) );
	// Level 0 of the new document is the source page.
	Twk::CSize size;
	created->GetImageSize( size, 0 );
	EXPECT_EQ( size, Twk::CSize( 90, 70 ) );
	created->GetImageSize( size, 1 );
	// Level 1 is the region itself: 61 - 11 by 47 - 7.
	EXPECT_EQ( size, Twk::CSize( 50, 40 ) );
	CPtr<ICoordinatesConverter> converter;
	created->GetCoordinatesConverter( converter, 0, 2 );
	// Going from the source page to level 2 subtracts the region's corner: (21, 17) less (11, 7)
	// is (10, 10). Any further shift or scaling on the way would change the result.
	EXPECT_EQ( converter->ForwardPoint( Twk::CPoint( 21, 17 ) ), Twk::CPoint( 10, 10 ) );
	// The document can also be opened from its folder alone, while the created object still
	// exists.
	EXPECT_TRUE( CreationFixtures::OpenDocument( target.Path() ) != nullptr );
}

TEST( SubDocumentTest, BlackWhiteModeTakesTheBlackWhitePageWhateverFlagTwo )
{
	CGivenFolder folder;
	const CPtr<CCreationDocument> source = CreateDocument( RandomRgbPage( 80, 60, 3 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const CPtr<IRegion> region = RectRegion( 3, 5, 43, 35 );
	// The same result is expected with and without flag 2, because in this mode the black-white
	// page is the main page.
	for( const int flags : { 0, 2 } ) {
		SCOPED_TRACE( flags );
		const CPtr<CImageDocumentImpl> created = SubDocument( *source, region.Ptr(), PlainMode( CDMB_BlackWhiteOnly ).Ptr(), flags );
		// The source is in colour, yet the main page of the new document is black-white, though it
		// is still asked for by GetColorImage.
		EXPECT_EQ( created->GetColorImage()->GetColorType(), ICT_BlackWhite );
		const CPtr<IImage> expected = Cut( source->GetBlackWhiteImage().Ptr(), region.Ptr(), CBlankImageColor(), nullptr );
		EXPECT_TRUE( SamePixels( expected.Ptr(), created->GetBlackWhiteImage().Ptr() ) );
	}
	// Without the companion the new black-white page is binarized from the cut.
	const CPtr<CImageDocumentImpl> gray = SubDocument( *source, region.Ptr(), PlainMode( CDMB_RgbAsGrayComponents ).Ptr(), 2 );
	// The mode turns the RGB source into a gray main page.
	EXPECT_EQ( gray->GetColorImage()->GetColorType(), ICT_Gray );
}

TEST( SubDocumentTest, AuxiliaryObjectsAreCutUnlessFlagSixteen )
{
	CGivenFolder folder;
	const Twk::CSize page( 70, 50 );
	const CPtr<CCreationDocument> source = CreateDocument( RandomGrayPage( page.cx, page.cy, 4 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	source->SetAuxObject( u"kept", new CCutAuxiliaryData( page, 1 ) );
	// The negative payload makes CreateCut return null, which stands for an object that cannot be
	// cut.
	source->SetAuxObject( u"dropped", new CCutAuxiliaryData( page, -1 ) );
	// Read from their files, not from the cache.
	const CPtr<CCreationDocument> reopened = CreationFixtures::OpenDocument( folder.Path() );
	const CPtr<IRegion> region = RectRegion( 10, 10, 40, 30 );
	{
		const CPtr<CImageDocumentImpl> created = SubDocument( *reopened, region.Ptr(), PlainMode().Ptr(), 0 );
		Twk::CArray<Twk::CUnicodeString> names;
		created->GetAuxObjectNames( names );
		// Comparing the whole list shows both that "kept" came over and that "dropped" left no
		// name behind.
		EXPECT_EQ( names, ( Twk::CArray<Twk::CUnicodeString> { u"kept" } ) );
		const CPtr<IAuxiliaryData> object = created->GetAuxObject( u"kept" );
		ASSERT_NE( object, nullptr );
		const auto* kept = dynamic_cast<CCutAuxiliaryData*>( object.Ptr() );
		// Fails if some step of the creation replaced the object by one of the base class; the
		// message then names the class found.
		ASSERT_NE( kept, nullptr ) << typeid( *object ).name();
		EXPECT_EQ( kept->Size, Twk::CSize( 30, 20 ) );
	}
	{
		// Flag 16 leaves out even the object that could be cut, so the list is empty.
		const CPtr<CImageDocumentImpl> created = SubDocument( *reopened, region.Ptr(), PlainMode().Ptr(), 16 );
		Twk::CArray<Twk::CUnicodeString> names;
		created->GetAuxObjectNames( names );
		EXPECT_TRUE( names.empty() );
	}
	// The source keeps its own.
	EXPECT_NE( CreationFixtures::OpenDocument( folder.Path() )->GetAuxObject( u"dropped" ), nullptr );
}

TEST( SubDocumentTest, NeverDoublesALowResolution )
{
	CGivenFolder folder;
	const CPtr<CCreationDocument> source =
		CreateDocument( RandomGrayPage( 80, 60, 5, 100 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	// The case needs a source of low resolution, so this is checked before the mode's doubling is
	// tried.
	ASSERT_EQ( source->GetResolution(), 100 );
	const CPtr<IRegion> region = RectRegion( 0, 0, 40, 30 );
	const CPtr<CImageDocumentImpl> created = SubDocument( *source, region.Ptr(), PlainMode( CDMB_DoubleLowResolutions ).Ptr(), 0 );
	EXPECT_EQ( created->GetResolution(), 100 );
	// The mode asks for doubling, which would give 200 and an 80 by 60 page. The cut keeps its own
	// size and resolution.
	EXPECT_EQ( SizeOf( *created->GetGrayImage() ), Twk::CSize( 40, 30 ) );
}

// Each case spoils one argument and leaves the others valid, so the refusal can be put down to
// that argument.
TEST( SubDocumentTest, RefusedArguments )
{
	CGivenFolder folder;
	const CPtr<CCreationDocument> source = CreateDocument( RandomGrayPage( 60, 40, 6 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const CPtr<Image::CCreateDocumentMode> identity = PlainMode();
	identity->SetIdentityDocumentSetting( 1 );
	struct CCase {
		const char* Name;
		CPtr<IRegion> Region;
		// A plain pointer that owns nothing: plain and identity are held by the test itself and
		// outlive the table.
		const ICreateDocumentMode* Mode;
		Twk::CUnicodeString Folder;
	};
	const CPtr<Image::CCreateDocumentMode> plain = PlainMode();
	// The empty region has neither width nor height. The region outside passes the 60 pixel width
	// by a single column, with 61 as its right edge. The own folder is written with "/./" added,
	// so it names the same folder by a different string and a plain comparison of the texts would
	// miss it.
	const CCase cases[] = {
		{ "no region", nullptr, plain.Ptr(), u"" },
		{ "empty region", RectRegion( 5, 5, 5, 5 ), plain.Ptr(), u"" },
		{ "outside the page", RectRegion( 30, 20, 61, 30 ), plain.Ptr(), u"" },
		{ "no mode", RectRegion( 0, 0, 10, 10 ), nullptr, u"" },
		{ "identity document", RectRegion( 0, 0, 10, 10 ), identity.Ptr(), u"" },
		{ "own folder", RectRegion( 0, 0, 10, 10 ), plain.Ptr(), folder.Path() + u"/./" },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPtr<IImageDocument> created;
		EXPECT_THROW( source->CreateFromRect( created, c.Region.Ptr(), c.Mode, 0, c.Folder ), Twk::CInternalError );
		// The output pointer must stay null after the exception, so a caller never holds a
		// half-made document.
		EXPECT_EQ( created, nullptr );
	}
	// The source must survive the refusals, above all the one where its own folder was the target.
	EXPECT_NE( CreationFixtures::OpenDocument( folder.Path() ), nullptr );
}
