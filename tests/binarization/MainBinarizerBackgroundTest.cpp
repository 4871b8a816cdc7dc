// The main binarizer on pages whose background is not lit evenly: blank and
// ramped pages, margins in a vignette's shadow beside lit text (gray and
// colour), text on dark paper, and solid dark areas and pictures that must
// stay black.
#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/RenderedPages.h"

#include <gtest/gtest.h>

namespace {

using namespace BinarizationTests;

// Text of 10 points on even paper.
TextPages::CDegradation EvenPage( unsigned seed, int width, int height, int paper, int inkDepth, double noise )
{
	TextPages::CDegradation d;
	d.Seed = seed;
	d.Width = width;
	d.Height = height;
	d.Paper = paper;
	d.InkDepth = inkDepth;
	d.NoiseSigma = noise;
	return d;
}

// A page's brightness as the binarizers take it (gray: 255 minus it).
cv::Mat Binarized( const cv::Mat& brightness )
{
	return ImageMat( MainBinarization( GrayPage( brightness ).Ptr() ).Ptr() );
}

TEST( MainBinarizerBackgroundTest, BlankAndRampedPagesComeOutWhite )
{
	std::vector<cv::Mat> pages;
	for( const int level : { 20, 21, 60, 128, 200, 254, 255 } ) {
		pages.emplace_back( 400, 300, CV_8UC1, cv::Scalar( level ) );
	}
	cv::Mat across( 400, 300, CV_8UC1 );
	cv::Mat down( 400, 300, CV_8UC1 );
	for( int x = 0; x < 300; x++ ) {
		across.col( x ).setTo( 30 + 200 * x / 299 );
	}
	for( int y = 0; y < 400; y++ ) {
		down.row( y ).setTo( 30 + 200 * y / 399 );
	}
	pages.push_back( across );
	pages.push_back( down );
	for( size_t i = 0; i < pages.size(); i++ ) {
		EXPECT_EQ( cv::countNonZero( Binarized( pages[i] ) ), 0 ) << i;
	}
}

// Text on paper lit at 220, its wide left margin in a vignette that falls
// smoothly to 30 % of the light at the page's edge.
TextPages::CDegradation ShadowedMarginPage( bool color )
{
	TextPages::CDegradation d = EvenPage( 41, 1100, 1300, 220, 150, 4 );
	d.Margin = 320;
	d.VignetteSides = TextPages::PS_Left;
	d.VignetteLevel = 0.3;
	d.VignetteReach = 360;
	d.Color = color;
	return d;
}

TEST( MainBinarizerBackgroundTest, ShadowedMarginsStayWhiteAndLettersWhole )
{
	for( const bool color : { false, true } ) {
		SCOPED_TRACE( color );
		const TextPages::CDegradation d = ShadowedMarginPage( color );
		const TextPages::CDegradedPage page = TextPages::RenderDegradedPage( d );
		const std::vector<uint8_t> black = MaskOf( MainBinarization( PageImage( page ).Ptr() ).Ptr() );
		// The margin, from the page's edge to just before the text.
		int64_t margin = 0;
		for( int y = 0; y < page.Height; y++ ) {
			for( int x = 0; x < d.Margin - 20; x++ ) {
				margin += black[static_cast<size_t>( y ) * page.Width + x];
			}
		}
		EXPECT_EQ( margin, 0 );
		const TextPages::CBinarizationQuality quality = TextPages::MeasureBinarization( black, page.Truth );
		EXPECT_GT( quality.Recall, 0.97 );
		EXPECT_GT( quality.Precision, 0.85 );
	}
}

TEST( MainBinarizerBackgroundTest, TextOnDarkPaperKeepsAllItsLetters )
{
	const TextPages::CDegradedPage page = TextPages::RenderDegradedPage( EvenPage( 42, 900, 700, 90, 70, 3 ) );
	const TextPages::CBinarizationQuality quality = TextPages::MeasureBinarization( MaskOf( Binarized( BrightnessMat( page ) ) ), page.Truth );
	EXPECT_GT( quality.Recall, 0.97 );
	EXPECT_GT( quality.Precision, 0.85 );
}

// Dark areas ringed by steep edges are ink, however wide: a block, bars of
// 24 and 40 pixels and a gray bar of 80, painted over a page of text.
TEST( MainBinarizerBackgroundTest, SolidDarkAreasStayBlack )
{
	const TextPages::CDegradedPage page = TextPages::RenderDegradedPage( EvenPage( 43, 1200, 1400, 228, 150, 4 ) );
	cv::Mat brightness = BrightnessMat( page );
	struct CArea {
		cv::Rect Rect;
		int Level;
	};
	const CArea areas[] = { { { 150, 300, 400, 300 }, 25 }, { { 650, 300, 24, 600 }, 25 }, { { 750, 300, 40, 600 }, 25 }, { { 900, 300, 80, 600 }, 60 } };
	for( const CArea& area : areas ) {
		brightness( area.Rect ).setTo( area.Level );
	}
	const cv::Mat result = Binarized( brightness );
	for( const CArea& area : areas ) {
		EXPECT_GE( cv::countNonZero( result( area.Rect ) ), area.Rect.area() * 99 / 100 ) << area.Rect;
	}
}

// A page of one column with a photo-like block of smooth light and shade
// and a ruled table: the dark parts of the block, away from every text
// line, keep the treatment of pictures and stay black.
TEST( MainBinarizerBackgroundTest, PicturesKeepTheirDarkAreas )
{
	RenderedPages::CPageRequest request;
	request.Layout = RenderedPages::TLayout::OneColumn;
	request.Angle = 1.5;
	request.Photo = true;
	request.Table = true;
	request.Seed = 8;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	const cv::Mat gray( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
	const std::vector<uint8_t> black = MaskOf( MainBinarization( RasterImage( gray.clone() ).Ptr() ).Ptr() );
	cv::Mat text = cv::Mat::zeros( page.Height, page.Width, CV_8UC1 );
	for( const RenderedPages::CTextLine& line : page.Lines ) {
		text( cv::Rect( line.Box.Left, line.Box.Top, line.Box.Right - line.Box.Left, line.Box.Bottom - line.Box.Top ) & cv::Rect( 0, 0, page.Width, page.Height ) ).setTo( 1 );
	}
	int64_t dark = 0;
	int64_t kept = 0;
	for( int y = 0; y < page.Height; y++ ) {
		for( int x = 0; x < page.Width; x++ ) {
			const size_t i = static_cast<size_t>( y ) * page.Width + x;
			if( page.Black[i] != 0 && text.at<uint8_t>( y, x ) == 0 ) {
				dark++;
				kept += black[i];
			}
		}
	}
	EXPECT_GT( dark, 100000 );
	EXPECT_GT( kept, dark * 9 / 10 );
}

} // namespace
