// Background and text colours of a noise-free page as an image and as
// documents with full and halved chroma (and a sub-document of odd phases),
// through the facade, beside planes that OpenCV makes of the same page.
#include "image/color/BackgroundColorFinder.h"
#include "image/color/TextColorFinder.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocument.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/regions/RegionImpl.h"

#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace RegionColorsTests;
using Image::CBlankImageColor;

CPtr<Image::IImageDocument> DocumentOf( Image::IImage* page, Image::IImage* black, uint32_t attributes )
{
	const CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	mode->SetAttributes( 0xFFFFFFFFu, attributes );
	mode->SetSkewSearchFlags( 0 );
	return Image::GetImageServices()->CreateImageDocument( page, black, mode.Ptr(), u"", nullptr );
}

// Pale yellow paper, dark blue text.
const cv::Vec3f Paper( 200, 245, 250 );
const cv::Vec3f Ink( 120, 40, 30 );

struct CColours {
	Twk::CArray<CBlankImageColor> Backgrounds;
	Twk::CArray<Image::CTextColor> Texts;
};

// Regions of the text block and the page, moved by offset.
struct CRegions {
	Twk::CArray<Image::CBackgroundRegion> Backgrounds;
	Twk::CArray<Image::CTextRegion> Texts;
};

// Blocks of one to three rectangles of 300 x 150 inside the text, and the
// page; in the coordinates of a page cut at offset.
CRegions RegionsOf( cv::Size size, cv::Point offset )
{
	CRegions regions;
	std::mt19937 random( 11 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	std::vector<std::vector<CRect>> all;
	for( int i = 0; i < 20; i++ ) {
		std::vector<CRect> rects;
		for( int k = uniform( 1, 3 ); k > 0; k-- ) {
			const int left = uniform( 350, size.width - 700 ) - offset.x;
			const int top = uniform( 80, size.height - 200 ) - offset.y;
			rects.emplace_back( left, top, left + 300, top + 150 );
		}
		all.push_back( rects );
	}
	all.push_back( { CRect( 0, 0, size.width - offset.x, size.height - offset.y ) } );
	for( const std::vector<CRect>& rects : all ) {
		const CPtr<Image::IRegion> region = RegionOf( rects );
		regions.Backgrounds.push_back( Image::CBackgroundRegion{ region, 0 } );
		regions.Texts.push_back( Image::CTextRegion{ region, -1, 0 } );
	}
	return regions;
}

CColours OfDocument( Image::IImageDocument* document, const CRegions& regions )
{
	CColours colours;
	Image::GetImageServices()->FindBackgroundColor( document, regions.Backgrounds, colours.Backgrounds, false );
	Image::GetImageServices()->FindTextColor( document, regions.Texts, colours.Texts );
	return colours;
}

CColours OfPage( Image::IImage* rgb, Image::IImage* black, const CRegions& regions )
{
	const cv::Mat gray = InkDensity( ImageMat( rgb ) );
	const CPtr<CCountingPage> page( new CCountingPage( 2, black, RasterImage( gray ).Ptr(), rgb, CRect( 0, 0, gray.cols, gray.rows ) ) );
	CColours colours;
	Image::GetImageServices()->FindBackgroundColor( page.Ptr(), regions.Backgrounds, colours.Backgrounds, false );
	Image::GetImageServices()->FindTextColor( page.Ptr(), regions.Texts, colours.Texts );
	return colours;
}

CColours OfPlanes( const Image::CDocumentPlanes& planes, const CRegions& regions )
{
	CColours colours;
	Image::CBackgroundColorFinder background( regions.Backgrounds, false );
	background.SetDocumentPlanes( planes );
	background.FindForDocument();
	background.GetResults( colours.Backgrounds );
	Image::CTextColorFinder text( planes, regions.Texts );
	text.FindForDocument();
	text.GetResults( colours.Texts );
	return colours;
}

void ExpectNear( const Image::CRGBColor& colour, const cv::Vec3f& bgr, int tolerance, const char* what )
{
	EXPECT_NEAR( colour.Blue, bgr[0], tolerance ) << what;
	EXPECT_NEAR( colour.Green, bgr[1], tolerance ) << what;
	EXPECT_NEAR( colour.Red, bgr[2], tolerance ) << what;
}

// The paper as the page's colour image holds it, the ink near, reliable.
void ExpectPaperAndInk( const CColours& colours, const cv::Vec3f& paper, int paperTolerance, int textTolerance, const char* what )
{
	ASSERT_EQ( colours.Backgrounds.size(), colours.Texts.size() );
	for( size_t i = 0; i < colours.Texts.size(); i++ ) {
		SCOPED_TRACE( i );
		ExpectNear( colours.Backgrounds[i].Rgb, paper, paperTolerance, what );
		ExpectNear( colours.Texts[i].Color.Rgb, Ink, textTolerance, what );
		EXPECT_EQ( colours.Texts[i].IsReliable, 1 ) << what;
	}
}

void ExpectSame( const CColours& a, const CColours& b, int tolerance, const char* what )
{
	ASSERT_EQ( a.Texts.size(), b.Texts.size() );
	for( size_t i = 0; i < a.Texts.size(); i++ ) {
		SCOPED_TRACE( i );
		const Image::CRGBColor bgr[] = { a.Backgrounds[i].Rgb, b.Backgrounds[i].Rgb, a.Texts[i].Color.Rgb, b.Texts[i].Color.Rgb };
		for( int k = 0; k < 4; k += 2 ) {
			EXPECT_NEAR( bgr[k].Blue, bgr[k + 1].Blue, tolerance ) << what;
			EXPECT_NEAR( bgr[k].Green, bgr[k + 1].Green, tolerance ) << what;
			EXPECT_NEAR( bgr[k].Red, bgr[k + 1].Red, tolerance ) << what;
		}
	}
}

TEST( DocumentColorsTest, PaperAndInkOfImagesAndDocuments )
{
	const CTextOnPaper text = TextOnPaper( 5, Paper, Ink, 300, 600, 0, true );
	const CPtr<Image::IImage> rgb = RasterImage( text.Bgr );
	const CPtr<Image::IImage> black = BlackWhiteImage( text.Black );
	const CRegions regions = RegionsOf( text.Bgr.size(), cv::Point() );

	// The document's paper is its colour page's, through its Y, Cb and Cr.
	const auto paperOf = []( Image::IImageDocument* document ) {
		return cv::Vec3f( ImageMat( document->GetColorImage().Ptr() ).at<cv::Vec3b>( 0, 0 ) );
	};
	ExpectPaperAndInk( OfPage( rgb.Ptr(), black.Ptr(), regions ), Paper, 0, 0, "image" );
	const CPtr<Image::IImageDocument> full = DocumentOf( rgb.Ptr(), black.Ptr(), 0 );
	ExpectPaperAndInk( OfDocument( full.Ptr(), regions ), paperOf( full.Ptr() ), 0, 1, "full chroma" );
	const CPtr<Image::IImageDocument> halved = DocumentOf( rgb.Ptr(), black.Ptr(), Image::CDMB_HalvedChroma );
	ExpectPaperAndInk( OfDocument( halved.Ptr(), regions ), paperOf( halved.Ptr() ), 0, 2, "halved chroma" );

	// A sub-document cut at an odd column and row: the chroma phases odd.
	const CPtr<Image::IRegion> cut = RegionOf( { CRect( 101, 51, text.Bgr.cols - 101, text.Bgr.rows ) } );
	const CPtr<Image::CCreateDocumentMode> mode( new Image::CCreateDocumentMode );
	const CPtr<Image::IImageDocument> part = Image::GetImageServices()->CreateImageDocumentForRect( halved.Ptr(), cut.Ptr(), mode.Ptr(), 0, u"" );
	Image::CDocumentPlanes planes;
	planes.BlackWhite = part->GetBlackWhiteImage();
	dynamic_cast<Image::CImageDocumentImpl&>( *part ).GetColorComponents( planes.Y, planes.Cb, planes.Cr, planes.Halved, planes.OddWidth,
		planes.OddHeight );
	EXPECT_TRUE( planes.Halved && planes.OddWidth && planes.OddHeight );
	const CRegions moved = RegionsOf( cv::Size( text.Bgr.cols - 101, text.Bgr.rows ), cv::Point( 101, 51 ) );
	ExpectPaperAndInk( OfDocument( part.Ptr(), moved ), paperOf( part.Ptr() ), 0, 2, "odd phases" );

	// Overlapping regions share their rows' ink: each alone answers alike.
	const CColours together = OfPlanes( planes, moved );
	for( size_t i = 0; i < moved.Texts.size(); i++ ) {
		CRegions alone;
		alone.Backgrounds.push_back( moved.Backgrounds[i] );
		alone.Texts.push_back( moved.Texts[i] );
		const CColours single = OfPlanes( planes, alone );
		EXPECT_EQ( single.Backgrounds[0], together.Backgrounds[i] ) << i;
		EXPECT_EQ( single.Texts[0].Color, together.Texts[i].Color ) << i;
		EXPECT_EQ( single.Texts[0].IsReliable, together.Texts[i].IsReliable ) << i;
	}

	// Planes made by OpenCV of the same page, at full size and halved by
	// 2 x 2 means: paper and ink within 1 of the drawn ones (the two
	// conversions round apart), and of the document's answers within 2.
	cv::Mat ycrcb;
	cv::cvtColor( text.Bgr, ycrcb, cv::COLOR_BGR2YCrCb );
	cv::Mat channels[3];
	cv::split( ycrcb, channels );
	Image::CDocumentPlanes own;
	own.Y = RasterImage( 255 - channels[0] );
	own.Cb = RasterImage( channels[2] );
	own.Cr = RasterImage( channels[1] );
	own.BlackWhite = black;
	const CColours fullOwn = OfPlanes( own, regions );
	ExpectPaperAndInk( fullOwn, Paper, 1, 1, "full planes of OpenCV" );
	ExpectSame( fullOwn, OfDocument( full.Ptr(), regions ), 2, "full planes beside the document's" );
	cv::Mat cb;
	cv::Mat cr;
	cv::resize( channels[2], cb, cv::Size( ( text.Bgr.cols + 1 ) / 2, ( text.Bgr.rows + 1 ) / 2 ), 0, 0, cv::INTER_AREA );
	cv::resize( channels[1], cr, cb.size(), 0, 0, cv::INTER_AREA );
	own.Cb = RasterImage( cb );
	own.Cr = RasterImage( cr );
	own.Halved = true;
	const CColours halvedOwn = OfPlanes( own, regions );
	ExpectPaperAndInk( halvedOwn, Paper, 1, 2, "halved planes of OpenCV" );
	ExpectSame( halvedOwn, OfDocument( halved.Ptr(), regions ), 2, "halved planes beside the document's" );
}

} // namespace
