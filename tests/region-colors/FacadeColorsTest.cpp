// The facade's text, background and blob colours: requests answered without
// the page, black-white pages answered without pixels, bad input refused
// with an empty output, a failing row that leaves nothing held, and the
// blob colours as the blob finder gives them.
#include "image/color/BlobColorsFinder.h"
#include "image/document/CreateDocumentMode.h"
#include "image/regions/RegionImpl.h"

#include "tests/quality/QualityFixtures.h"
#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace RegionColorsTests;
using Image::CBlankImageColor;

// Puts colour requests to the image services and checks answers, refusals and clean-up on one
// small drawn page. CSmallPage draws that page as colour, gray and black-white images; Page hands
// them over behind a call counter, while DocumentOf builds a document from one image. TextRegions
// and BackgroundRegions turn rectangles into request lists, and the answers are read back by the
// same index. Many outputs start with stale entries, so an empty array afterwards shows that the
// call cleared it. The blob test takes the blob finder's own answers as its reference.
CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// A small colour page: paper with a dark blue block, black where the block is.
struct CSmallPage {
	cv::Mat Bgr = cv::Mat( 30, 40, CV_8UC3, cv::Scalar( 200, 245, 250 ) );
	cv::Mat Black = cv::Mat::zeros( 30, 40, CV_8UC1 );
	CPtr<Image::IImage> Rgb;
	CPtr<Image::IImage> Gray;
	CPtr<Image::IImage> BlackWhite;

	// The same rectangle, columns and rows 5 to 24, goes into the colour page and the mask, so the
	// three images agree on which 400 of the 1200 pixels are ink. Move one and the other must
	// follow.
	CSmallPage()
	{
		Bgr( cv::Rect( 5, 5, 20, 20 ) ).setTo( cv::Scalar( 120, 40, 30 ) );
		Black( cv::Rect( 5, 5, 20, 20 ) ).setTo( 255 );
		Rgb = RasterImage( Bgr );
		// Gray images hold ink density, 255 minus luma, so ink is high: the block's luma of about
		// 46 gives 209, the paper's 241 gives 14.
		Gray = RasterImage( InkDensity( Bgr ) );
		BlackWhite = BlackWhiteImage( Black );
	}
	// colorType is merely what the page reports; all three images are passed whatever it is, so
	// types 0 and 3 can be tried with images present. Every call makes a new page whose Calls
	// starts at 0.
	CPtr<CCountingPage> Page( int colorType ) const
	{
		return CPtr<CCountingPage>( new CCountingPage( colorType, BlackWhite.Ptr(), Gray.Ptr(), Rgb.Ptr(), CRect( 0, 0, 40, 30 ) ) );
	}
};

// Each rectangle becomes a region of its own, and flags goes to all of them; a test that needs
// mixed flags edits the entries afterwards.
Twk::CArray<Image::CTextRegion> TextRegions( std::initializer_list<CRect> rects, uint32_t flags = 0 )
{
	Twk::CArray<Image::CTextRegion> regions;
	for( const CRect& rect : rects ) {
		regions.push_back( Image::CTextRegion{ RegionOf( { rect } ), -1, flags } );
	}
	return regions;
}

Twk::CArray<Image::CBackgroundRegion> BackgroundRegions( std::initializer_list<CRect> rects, uint32_t flags = 0 )
{
	Twk::CArray<Image::CBackgroundRegion> regions;
	for( const CRect& rect : rects ) {
		regions.push_back( Image::CBackgroundRegion{ RegionOf( { rect } ), flags } );
	}
	return regions;
}

// The image passed decides what a test gets: Rgb for the colour cases, BlackWhite for the one
// answered without pixels.
CPtr<Image::IImageDocument> DocumentOf( Image::IImage* page )
{
	const CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, 0 );
	mode->SetSkewSearchFlags( 0 );
	return Services()->CreateImageDocument( page, mode.Ptr(), u"", nullptr );
}

TEST( FacadeColorsTest, RequestsWithoutRegionsLeaveThePageAlone )
{
	const CSmallPage small;
	const CPtr<CCountingPage> page = small.Page( 2 );
	Twk::CArray<Image::CTextColor> texts( 3 );
	Twk::CArray<CBlankImageColor> backgrounds( 3 );
	Services()->FindTextColor( page.Ptr(), {}, texts );
	Services()->FindBackgroundColor( page.Ptr(), {}, backgrounds, true );
	EXPECT_TRUE( texts.empty() && backgrounds.empty() );
	EXPECT_EQ( page->Calls, 0 );
	const CPtr<Image::IImageDocument> document = DocumentOf( small.Rgb.Ptr() );
	// The page calls have just emptied both arrays, so they are filled again to give the document
	// calls something to clear.
	texts.resize( 2 );
	backgrounds.resize( 2 );
	Services()->FindTextColor( document.Ptr(), {}, texts );
	Services()->FindBackgroundColor( document.Ptr(), {}, backgrounds, false );
	EXPECT_TRUE( texts.empty() && backgrounds.empty() );
}

TEST( FacadeColorsTest, BlackWhitePagesAreAnsweredWithoutTheirPixels )
{
	const CSmallPage small;
	const CPtr<CCountingPage> page = small.Page( 0 );
	const CRect rect( 0, 0, 10, 10 );
	Twk::CArray<Image::CTextRegion> texts = TextRegions( { rect, rect } );
	// Entry 0 keeps flags 0 and entry 1 is inverted, so one request must yield both black and
	// white. The edge-pixel flag must not change the answer here.
	texts[1].Flags = Image::TRF_Inverted | Image::TRF_UseEdgePixels;
	Twk::CArray<Image::CBackgroundRegion> backgrounds = BackgroundRegions( { rect, rect } );
	backgrounds[1].Flags = Image::BRF_Inverted;
	// A failed ASSERT leaves just this lambda, which is enough to keep the indexing below it
	// within two entries.
	const auto check = [&]( const Twk::CArray<Image::CTextColor>& textColours, const Twk::CArray<CBlankImageColor>& backgroundColours ) {
		ASSERT_EQ( textColours.size(), 2u );
		ASSERT_EQ( backgroundColours.size(), 2u );
		EXPECT_EQ( textColours[0].Color, Image::BlackBlankImageColor );
		EXPECT_EQ( textColours[1].Color, Image::WhiteBlankImageColor );
		EXPECT_EQ( textColours[0].IsReliable + textColours[1].IsReliable, 2 );
		EXPECT_EQ( backgroundColours[0], Image::WhiteBlankImageColor );
		EXPECT_EQ( backgroundColours[1], Image::BlackBlankImageColor );
	};
	Twk::CArray<Image::CTextColor> textColours;
	Twk::CArray<CBlankImageColor> backgroundColours;
	Services()->FindTextColor( page.Ptr(), texts, textColours );
	Services()->FindBackgroundColor( page.Ptr(), backgrounds, backgroundColours, false );
	check( textColours, backgroundColours );
	// The page rectangle and the colour type, no image.
	EXPECT_EQ( page->Calls, 4 );

	const CPtr<Image::IImageDocument> document = DocumentOf( small.BlackWhite.Ptr() );
	// The outputs still hold the page's two answers; check demands two again, so the document form
	// must replace them, not append.
	Services()->FindTextColor( document.Ptr(), texts, textColours );
	Services()->FindBackgroundColor( document.Ptr(), backgrounds, backgroundColours, true );
	check( textColours, backgroundColours );
}

TEST( FacadeColorsTest, BadRequestsRaiseWithAnEmptyOutput )
{
	const CSmallPage small;
	const CPtr<Image::IImageDocument> document = DocumentOf( small.Rgb.Ptr() );
	const CPtr<Image::IImageDocument> stranger( new QualityTests::CPagesDocument( small.Rgb.Ptr(), small.Gray.Ptr(), small.BlackWhite.Ptr() ) );
	const CPtr<CCountingPage> page = small.Page( 2 );
	const CPtr<CCountingPage> grayless( new CCountingPage( 1, small.BlackWhite.Ptr(), nullptr, nullptr, CRect( 0, 0, 40, 30 ) ) );
	const CPtr<CCountingPage> unknown = small.Page( 3 );
	// The images are 40 wide but the page rectangle says 39: a region of 40 columns fits the
	// pixels and must still be refused.
	const CPtr<CCountingPage> narrow( new CCountingPage( 2, small.BlackWhite.Ptr(), small.Gray.Ptr(), small.Rgb.Ptr(), CRect( 0, 0, 39, 30 ) ) );
	const auto inside = TextRegions( { CRect( 0, 0, 40, 30 ) } );
	const auto beyond = TextRegions( { CRect( 0, 0, 41, 30 ) } );
	Twk::CArray<Image::CTextRegion> missing = inside;
	missing[0].Region.Release();
	// Columns 5 to 5 make it zero wide while it lies inside the page, so its emptiness is the sole
	// ground for refusal.
	const auto empty = TextRegions( { CRect( 5, 5, 5, 9 ) } );
	// Both forms of both operations, on the page or the document given.
	const auto both = [&]( Image::IPageImages* pageImages, Image::IImageDocument* documentImages, const Twk::CArray<Image::CTextRegion>& regions,
						  int operation ) {
		// The background list shares the text list's region pointers, a null one included, so both
		// operations meet the same bad input.
		Twk::CArray<Image::CBackgroundRegion> backgrounds;
		for( const Image::CTextRegion& region : regions ) {
			backgrounds.push_back( Image::CBackgroundRegion{ region.Region, 0 } );
		}
		Twk::CArray<Image::CTextColor> texts( 1 );
		Twk::CArray<CBlankImageColor> colours( 1 );
		// Operations 0 and 1 use the page, 2 and 3 the document; even ones find text, odd ones
		// background.
		try {
			switch( operation ) {
				case 0:
					Services()->FindTextColor( pageImages, regions, texts );
					break;
				case 1:
					Services()->FindBackgroundColor( pageImages, backgrounds, colours, false );
					break;
				case 2:
					Services()->FindTextColor( documentImages, regions, texts );
					break;
				default:
					Services()->FindBackgroundColor( documentImages, backgrounds, colours, false );
					break;
			}
		} catch( ... ) {
			// Just the output passed to the call is checked, as the other array keeps its stale
			// entry. The rethrow lets the caller's EXPECT_INTERNAL_ERROR see the error.
			EXPECT_TRUE( operation % 2 == 0 ? texts.empty() : colours.empty() );
			throw;
		}
	};
	// The pointers are not owned: the locals above must outlive the table. Operations names the
	// forms a case applies to, so a null Page or Document is passed on purpose in the "no page"
	// case alone.
	struct CCase {
		const char* Name;
		Image::IPageImages* Page;
		Image::IImageDocument* Document;
		const Twk::CArray<Image::CTextRegion>* Regions;
		std::vector<int> Operations;
	};
	const CCase cases[] = {
		{ "a region a pixel beyond the page", page.Ptr(), document.Ptr(), &beyond, { 0, 1, 2, 3 } },
		{ "a region beyond the page rectangle", narrow.Ptr(), nullptr, &inside, { 0, 1 } },
		{ "a missing region", page.Ptr(), document.Ptr(), &missing, { 0, 1, 2, 3 } },
		{ "an empty region", page.Ptr(), document.Ptr(), &empty, { 0, 1, 2, 3 } },
		{ "no page", nullptr, nullptr, &inside, { 0, 1, 2, 3 } },
		{ "a gray page without its gray image", grayless.Ptr(), nullptr, &inside, { 0, 1 } },
		{ "a page of colour type 3", unknown.Ptr(), nullptr, &inside, { 0, 1 } },
		{ "a document of another implementation", nullptr, stranger.Ptr(), &inside, { 2, 3 } },
	};
	for( const CCase& c : cases ) {
		for( const int operation : c.Operations ) {
			EXPECT_INTERNAL_ERROR( both( c.Page, c.Document, *c.Regions, operation ) ) << c.Name << ", operation " << operation;
		}
	}

	// The blob colours: a null black-white page also for no blobs, a gray
	// image of another kind or size.
	Twk::CArray<CBlankImageColor> colours( 1 );
	EXPECT_INTERNAL_ERROR( Services()->FindBlobColor( nullptr, nullptr, {}, colours ) );
	EXPECT_TRUE( colours.empty() );
	const Twk::CArray<CPtr<Image::IRegion>> blobs = { RegionOf( { CRect( 0, 0, 5, 5 ) } ) };
	EXPECT_INTERNAL_ERROR( Services()->FindBlobColor( small.Rgb.Ptr(), small.BlackWhite.Ptr(), blobs, colours ) );
	// cv::Mat takes rows first, so this gray image is 41 wide and 30 high against the black-white
	// page's 40 by 30.
	EXPECT_INTERNAL_ERROR(
		Services()->FindBlobColor( RasterImage( cv::Mat::zeros( 30, 41, CV_8UC1 ) ).Ptr(), small.BlackWhite.Ptr(), blobs, colours ) );
	EXPECT_TRUE( colours.empty() );
}

TEST( FacadeColorsTest, AFailingRowLeavesNothingHeld )
{
	const CSmallPage small;
	for( const int operation : { 0, 1 } ) {
		for( const int failingImage : { 0, 1, 2 } ) {
			SCOPED_TRACE( operation * 10 + failingImage );
			// Declared before the images because a watched image writes to its watch when
			// destroyed; the watches must live longer.
			CWatch watches[3];
			// Row 17 lies inside the requested rows 10 to 29, with seven rows before it. The other
			// two watches keep -1 and do not fail.
			watches[failingImage].FailingRow = 17;
			CPtr<Image::IImage> images[3] = { Watched( small.BlackWhite.Ptr(), watches[0] ), Watched( small.Gray.Ptr(), watches[1] ),
				Watched( small.Rgb.Ptr(), watches[2] ) };
			CPtr<CCountingPage> page( new CCountingPage( 2, images[0].Ptr(), images[1].Ptr(), images[2].Ptr(), CRect( 0, 0, 40, 30 ) ) );
			Twk::CArray<Image::CTextColor> texts( 1 );
			Twk::CArray<CBlankImageColor> backgrounds( 1 );
			if( operation == 0 ) {
				EXPECT_THROW( Services()->FindTextColor( page.Ptr(), TextRegions( { CRect( 0, 10, 40, 30 ) } ), texts ), std::runtime_error );
			} else {
				auto regions = BackgroundRegions( { CRect( 0, 10, 40, 30 ) } );
				// Inversion detection is asked for when the black-white image is the one to fail,
				// since the check below demands that lines of the failing image were read.
				regions[0].Flags = failingImage == 0 ? Image::BRF_DetectInversion : 0;
				EXPECT_THROW( Services()->FindBackgroundColor( page.Ptr(), regions, backgrounds, false ), std::runtime_error );
			}
			EXPECT_TRUE( operation == 0 ? texts.empty() : backgrounds.empty() );
			// A line is counted after it was fetched, so a count above 0 means the failure came
			// with lines already taken, which then had to be given back.
			EXPECT_GT( watches[failingImage].LinesRead, 0 );
			// The page holds references to the three images, so it goes first; an image is
			// destroyed on its own release below just if nothing else kept it.
			page.Release();
			for( int k = 0; k < 3; k++ ) {
				images[k].Release();
				// Any row with a non-zero balance counts as held, so a line released twice fails
				// here as well.
				EXPECT_FALSE( watches[k].HoldsLines() ) << k;
				EXPECT_TRUE( watches[k].Destroyed ) << k;
			}
		}
	}
}

// A list that only the call's argument holds.
Twk::CArray<CPtr<Image::IRegion>> Blobs()
{
	// The order matters to the checks on entries 0 and 1: the block itself, all 400 pixels ink;
	// the whole page, 400 of 1200; and a square over the block's corner, 25 of 100.
	return { RegionOf( { CRect( 5, 5, 25, 25 ) } ), RegionOf( { CRect( 0, 0, 40, 30 ) } ), RegionOf( { CRect( 20, 20, 30, 30 ) } ) };
}

TEST( FacadeColorsTest, BlobColoursAreTheBlobFindersAnswers )
{
	const CSmallPage small;
	const Twk::CArray<CPtr<Image::IRegion>> blobs = Blobs();
	// Without a gray image the reference comes from FindBlobs, with one from FindBlobLevels; the
	// facade must match in both cases.
	for( Image::IImage* gray : { static_cast<Image::IImage*>( nullptr ), small.Gray.Ptr() } ) {
		Image::CBlobColorsFinder finder( gray, small.BlackWhite.Ptr(), blobs );
		Twk::CArray<CBlankImageColor> expected;
		if( gray != nullptr ) {
			finder.FindBlobLevels( expected );
		} else {
			finder.FindBlobs( expected );
		}
		Twk::CArray<CBlankImageColor> colours( 1 );
		Services()->FindBlobColor( gray, small.BlackWhite.Ptr(), Blobs(), colours );
		ASSERT_EQ( colours.size(), 3u );
		EXPECT_EQ( colours, expected );
		// No blobs with a valid black-white page is a plain empty answer, unlike the null page,
		// which raises even then.
		Services()->FindBlobColor( gray, small.BlackWhite.Ptr(), {}, colours );
		EXPECT_TRUE( colours.empty() );
	}
	Twk::CArray<CBlankImageColor> colours;
	Services()->FindBlobColor( nullptr, small.BlackWhite.Ptr(), blobs, colours );
	// With no gray image the answer is black or white: the fully inked blob gives black, the page
	// with a third of its pixels inked gives white.
	EXPECT_EQ( colours[0], Image::BlackBlankImageColor );
	EXPECT_EQ( colours[1], Image::WhiteBlankImageColor );
}

} // namespace
