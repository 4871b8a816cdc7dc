// The text colour finder: the evidence rules, inverted and thresholded ink,
// the halved chroma of odd phases at both row ends, bad input, and the full
// resolution passes against a plain weighted mean over OpenCV's counts.
#include "image/color/ChromaGamutFit.h"
#include "image/color/TextColorFinder.h"
#include "image/regions/RegionImpl.h"

#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace RegionColorsTests;
using Image::CTextColorFinder;
using Image::CTextColorRegion;
using Image::CTextColorResult;

CTextColorRegion Item( const std::vector<CRect>& rects, int threshold = -1, uint32_t flags = 0 )
{
	return CTextColorRegion{ RegionOf( rects ), threshold, flags };
}

Twk::CArray<CTextColorResult> ImageColors( const Twk::CArray<CTextColorRegion>& regions, const cv::Mat& bgr, const cv::Mat& black,
	bool withRgb )
{
	const CPtr<Image::IImage> rgb = withRgb ? RasterImage( bgr ) : nullptr;
	CTextColorFinder finder( rgb.Ptr(), RasterImage( InkDensity( bgr ) ).Ptr(), BlackWhiteImage( black ).Ptr(), regions );
	finder.FindForGrayImage();
	Twk::CArray<CTextColorResult> colors;
	finder.GetResults( colors );
	return colors;
}

std::string Describe( const CTextColorResult& result )
{
	return RegionColorsTests::Describe( result.Color ) + ( result.IsReliable != 0 ? " reliable" : "" );
}

CTextColorResult Colour( int red, int green, int blue, bool reliable )
{
	return CTextColorResult{ Image::BlankImageColorFromRgb( static_cast<uint8_t>( red ), static_cast<uint8_t>( green ),
								 static_cast<uint8_t>( blue ) ),
		static_cast<uint8_t>( reliable ? 1 : 0 ) };
}

TEST( TextColorFinderTest, EvidenceOfStrokesBlocksAndInvertedInk )
{
	// White paper; a 1-pixel frame (thin strokes), a 3 x 3 and a 4 x 4 block
	// of dark blue; a gray ramp for the thresholds.
	cv::Mat bgr( 40, 80, CV_8UC3, cv::Scalar( 255, 255, 255 ) );
	cv::Mat black = cv::Mat::zeros( bgr.size(), CV_8UC1 );
	const cv::Scalar blue( 150, 40, 20 );
	cv::rectangle( bgr, cv::Rect( 2, 2, 16, 16 ), blue, 1 );
	cv::rectangle( black, cv::Rect( 2, 2, 16, 16 ), 255, 1 );
	bgr( cv::Rect( 22, 2, 3, 3 ) ).setTo( blue );
	black( cv::Rect( 22, 2, 3, 3 ) ).setTo( 255 );
	bgr( cv::Rect( 30, 2, 4, 4 ) ).setTo( blue );
	black( cv::Rect( 30, 2, 4, 4 ) ).setTo( 255 );
	for( int x = 0; x < 16; x++ ) {
		bgr( cv::Rect( 40 + x, 20, 1, 20 ) ).setTo( cv::Scalar::all( 255 - 16 * x ) );
	}
	ASSERT_EQ( InkDensity( bgr ).at<uint8_t>( 30, 47 ), 112 );
	ASSERT_EQ( InkDensity( bgr ).at<uint8_t>( 30, 48 ), 128 );
	struct CCase {
		const char* Name;
		CTextColorRegion Region;
		CTextColorResult Expected;
	};
	const CTextColorResult undetermined{ Image::UndeterminedBlankImageColor, 0 };
	const CCase cases[] = {
		{ "thin strokes", Item( { CRect( 0, 0, 20, 20 ) } ), undetermined },
		{ "thin strokes, edge pixels", Item( { CRect( 0, 0, 20, 20 ) }, -1, Image::TRF_UseEdgePixels ), Colour( 20, 40, 150, false ) },
		// The centre (8 neighbours) and four edges (5): five pixels, 40960.
		{ "five pixels", Item( { CRect( 21, 1, 26, 6 ) } ), Colour( 20, 40, 150, false ) },
		// Four centres and eight edges: 147456 over 12 pixels.
		{ "twelve pixels", Item( { CRect( 29, 1, 35, 7 ) } ), Colour( 20, 40, 150, true ) },
		// White ink: the paper around the 4 x 4 block, the block's pixels
		// not ink and the page's edge never ink.
		{ "inverted", Item( { CRect( 26, 0, 38, 10 ) }, -1, Image::TRF_Inverted ), Colour( 255, 255, 255, true ) },
		// Threshold 128 takes levels 128..255 of the ramp (columns 48..55,
		// brightness 127 down to 15, the two ends with 5 ink neighbours);
		// inverted, the levels below (columns 40..47, brightness 255 down to
		// 143, the paper left of it ink too).
		{ "threshold 128", Item( { CRect( 40, 21, 56, 39 ) }, 128 ), Colour( 71, 71, 71, true ) },
		{ "threshold 128, inverted", Item( { CRect( 40, 21, 56, 39 ) }, 128, Image::TRF_Inverted ), Colour( 206, 206, 206, true ) },
		{ "threshold 256", Item( { CRect( 40, 21, 56, 39 ) }, 256 ), undetermined },
	};
	Twk::CArray<CTextColorRegion> regions;
	for( const CCase& c : cases ) {
		regions.push_back( c.Region );
	}
	const Twk::CArray<CTextColorResult> colors = ImageColors( regions, bgr, black, true );
	ASSERT_EQ( colors.size(), regions.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		EXPECT_EQ( Describe( colors[i] ), Describe( cases[i].Expected ) ) << cases[i].Name;
	}
	// Without the RGB page the answers are gray.
	const Twk::CArray<CTextColorResult> grays = ImageColors( regions, bgr, black, false );
	EXPECT_EQ( grays[3].Color.Rgb.Red, grays[3].Color.Rgb.Blue );
	EXPECT_EQ( grays[3].Color.Gray, InkDensity( bgr ).at<uint8_t>( 3, 31 ) );
}

// Planes of one gray level over all the page (black in the black-white
// page) with a Cb sample per chroma column; colours inside the gamut.
Image::CDocumentPlanes InkPlanes( int width, int height, const std::vector<uint8_t>& cbColumns, bool oddWidth )
{
	Image::CDocumentPlanes planes;
	planes.Y = RasterImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 100 ) ) );
	const int chromaRows = ( height + 1 ) / 2;
	cv::Mat cb( chromaRows, static_cast<int>( cbColumns.size() ), CV_8UC1 );
	for( int x = 0; x < cb.cols; x++ ) {
		cb.col( x ).setTo( cbColumns[static_cast<size_t>( x )] );
	}
	planes.Cb = RasterImage( cb );
	planes.Cr = RasterImage( cv::Mat( chromaRows, cb.cols, CV_8UC1, cv::Scalar( 128 ) ) );
	planes.BlackWhite = BlackWhiteImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 255 ) ) );
	planes.Halved = true;
	planes.OddWidth = oddWidth;
	return planes;
}

CTextColorResult ChromaColour( uint8_t cb )
{
	uint8_t out[3];
	Image::ConvertYCbCrToRGB( 155, cb, 128, out );
	return Colour( out[2], out[1], out[0], false );
}

TEST( TextColorFinderTest, HalvedChromaAtBothEndsOfARow )
{
	const std::vector<uint8_t> cb = { 100, 150, 170 };
	Twk::CArray<CTextColorRegion> regions;
	for( int x = 0; x < 5; x++ ) {
		regions.push_back( Item( { CRect( x, 0, x + 1, 20 ) }, -1, Image::TRF_UseEdgePixels ) );
	}
	const auto colours = [&]( bool oddWidth ) {
		CTextColorFinder finder( InkPlanes( 5, 20, cb, oddWidth ), regions );
		finder.FindForDocument();
		Twk::CArray<CTextColorResult> results;
		finder.GetResults( results );
		for( CTextColorResult& result : results ) {
			result.IsReliable = 0;
		}
		return results;
	};
	// Odd width: chroma columns 0 | 1 2 | 3 4, pixel 0 alone.
	const Twk::CArray<CTextColorResult> odd = colours( true );
	const int oddColumns[] = { 0, 1, 1, 2, 2 };
	for( size_t i = 0; i < 5; i++ ) {
		EXPECT_EQ( Describe( odd[i] ), Describe( ChromaColour( cb[static_cast<size_t>( oddColumns[i] )] ) ) ) << i;
	}
	// Pixel 4 alone at the row's end takes its own sample column 2 (the
	// column x / 2 + 1 would be 3, beyond the plane).
	// Even: 0 1 | 2 3 | 4, pixel 4 alone at the row's end.
	const Twk::CArray<CTextColorResult> even = colours( false );
	const int evenColumns[] = { 0, 0, 1, 1, 2 };
	for( size_t i = 0; i < 5; i++ ) {
		EXPECT_EQ( Describe( even[i] ), Describe( ChromaColour( cb[static_cast<size_t>( evenColumns[i] )] ) ) ) << i;
	}

	// A part starting on the second pixel of a chroma pair keeps each pixel
	// on its own sample: [1, 3) weighs columns 0 and 1 alike.
	CTextColorFinder finder( InkPlanes( 5, 20, cb, false ), { Item( { CRect( 1, 0, 3, 20 ) }, -1, Image::TRF_UseEdgePixels ) } );
	finder.FindForDocument();
	Twk::CArray<CTextColorResult> straddling;
	finder.GetResults( straddling );
	const Image::CRGBColor first = ChromaColour( cb[0] ).Color.Rgb;
	const Image::CRGBColor second = ChromaColour( cb[1] ).Color.Rgb;
	EXPECT_EQ( Describe( straddling[0] ), Describe( Colour( ( first.Red + second.Red ) / 2, ( first.Green + second.Green ) / 2,
											  ( first.Blue + second.Blue ) / 2, true ) ) );
}

TEST( TextColorFinderTest, BadInputIsRefusedBeforeAnythingIsRead )
{
	const cv::Mat bgr( 20, 6, CV_8UC3, cv::Scalar( 10, 20, 30 ) );
	const CPtr<Image::IImage> gray = RasterImage( InkDensity( bgr ) );
	const CPtr<Image::IImage> black = BlackWhiteImage( cv::Mat::zeros( 20, 6, CV_8UC1 ) );
	const Twk::CArray<CTextColorRegion> regions = { Item( { CRect( 0, 0, 6, 20 ) } ) };
	const Twk::CArray<CTextColorRegion> thresholded = { Item( { CRect( 0, 0, 6, 20 ) }, 100 ) };
	const std::vector<uint8_t> cb = { 100, 150, 170 };
	EXPECT_INTERNAL_ERROR( CTextColorFinder( nullptr, gray.Ptr(), black.Ptr(), {} ) );
	EXPECT_INTERNAL_ERROR( CTextColorFinder( nullptr, nullptr, black.Ptr(), regions ) );
	EXPECT_INTERNAL_ERROR( CTextColorFinder( nullptr, gray.Ptr(), nullptr, regions ) );
	EXPECT_INTERNAL_ERROR( CTextColorFinder( static_cast<Image::CImageDocumentImpl*>( nullptr ), regions ) );
	// Thresholded regions need no black-white page, and do not keep one.
	CTextColorFinder thresholdedOnly( nullptr, gray.Ptr(), nullptr, thresholded );
	thresholdedOnly.FindForGrayImage();
	Twk::CArray<CTextColorResult> colors;
	thresholdedOnly.GetResults( colors );
	EXPECT_EQ( colors.size(), 1u );

	struct CCase {
		const char* Name;
		std::function<void( CWatch& )> Pass;
	};
	const CCase cases[] = {
		{ "an RGB page a column short",
			[&]( CWatch& watch ) {
				CTextColorFinder finder( RasterImage( bgr( cv::Rect( 0, 0, 5, 20 ) ) ).Ptr(), Watched( gray.Ptr(), watch ).Ptr(), black.Ptr(), regions );
				finder.FindForGrayImage();
			} },
		{ "halved planes a column short",
			[&]( CWatch& watch ) {
				Image::CDocumentPlanes planes = InkPlanes( 6, 20, { 100, 150, 170 }, true );
				planes.Y = Watched( planes.Y.Ptr(), watch );
				CTextColorFinder finder( planes, regions );
				finder.FindForDocument();
			} },
		{ "Cr without Cb",
			[&]( CWatch& watch ) {
				Image::CDocumentPlanes planes = InkPlanes( 6, 20, { 100, 150, 170 }, false );
				planes.Y = Watched( planes.Y.Ptr(), watch );
				planes.Cb.Release();
				CTextColorFinder finder( planes, regions );
				finder.FindForDocument();
			} },
		{ "halved without chroma",
			[&]( CWatch& watch ) {
				Image::CDocumentPlanes planes = InkPlanes( 6, 20, { 100, 150, 170 }, false );
				planes.Y = Watched( planes.Y.Ptr(), watch );
				planes.Cb.Release();
				planes.Cr.Release();
				CTextColorFinder finder( planes, regions );
				finder.FindForDocument();
			} },
		{ "a region beyond the page",
			[&]( CWatch& watch ) {
				CTextColorFinder finder( nullptr, Watched( gray.Ptr(), watch ).Ptr(), black.Ptr(), { Item( { CRect( 0, 0, 7, 20 ) } ) } );
				finder.FindForGrayImage();
			} },
	};
	for( const CCase& c : cases ) {
		CWatch watch;
		EXPECT_INTERNAL_ERROR( c.Pass( watch ) ) << c.Name;
		EXPECT_EQ( watch.LinesRead, 0 ) << c.Name;
	}
	CTextColorFinder unfinished( nullptr, gray.Ptr(), black.Ptr(), regions );
	EXPECT_INTERNAL_ERROR( unfinished.GetResults( colors ) );
	EXPECT_INTERNAL_ERROR( unfinished.FindForDocument() );
}

// The plain weighted mean: ink over the page, its 8-neighbour counts by a
// filter, each ink pixel of the region weighed by its count.
struct CPlainPage {
	cv::Mat Bgr;
	cv::Mat Black;
	cv::Mat Gray;
	// Document planes: chroma bytes at full size, or none.
	cv::Mat Cb;
	cv::Mat Cr;
};

CTextColorResult PlainTextColor( const CPlainPage& page, const std::vector<CRect>& rects, const CTextColorRegion& item, bool withColor )
{
	const bool inverted = ( item.Flags & Image::TRF_Inverted ) != 0;
	const bool edges = ( item.Flags & Image::TRF_UseEdgePixels ) != 0;
	const cv::Mat ink =
		item.Threshold == -1 ? ( inverted ? ~page.Black : page.Black ) : ( inverted ? page.Gray < item.Threshold : page.Gray >= item.Threshold );
	cv::Mat ones;
	ink.convertTo( ones, CV_32F, 1.0 / 255 );
	cv::Mat kernel = cv::Mat::ones( 3, 3, CV_32F );
	kernel.at<float>( 1, 1 ) = 0;
	cv::Mat counts;
	cv::filter2D( ones, counts, CV_32F, kernel, cv::Point( -1, -1 ), 0, cv::BORDER_CONSTANT );
	const uint32_t* weights = edges ? Image::TextColorFinder::EdgeNeighbourWeights : Image::TextColorFinder::DefaultNeighbourWeights;
	const cv::Mat region = RegionMask( rects, page.Gray.size() );
	Image::TextColorFinder::CColorSums sums;
	sums.UseEdgePixels = edges ? 1 : 0;
	for( int y = 0; y < region.rows; y++ ) {
		for( int x = 0; x < region.cols; x++ ) {
			if( region.at<uint8_t>( y, x ) == 0 || ink.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			const auto weight = static_cast<int32_t>( weights[static_cast<int>( counts.at<float>( y, x ) )] );
			if( weight == 0 ) {
				continue;
			}
			Image::CRGBColor colour;
			if( !page.Cb.empty() ) {
				const uint8_t in[3] = { static_cast<uint8_t>( 255 - page.Gray.at<uint8_t>( y, x ) ), page.Cb.at<uint8_t>( y, x ),
					page.Cr.at<uint8_t>( y, x ) };
				uint8_t out[3];
				double scale = 1;
				Image::GetChromaScaleToFitGamut( in, out, scale );
				colour = Image::CRGBColor{ out[0], out[1], out[2] };
			} else if( withColor ) {
				const cv::Vec3b pixel = page.Bgr.at<cv::Vec3b>( y, x );
				colour = Image::CRGBColor{ pixel[0], pixel[1], pixel[2] };
			} else {
				const auto brightness = static_cast<uint8_t>( 255 - page.Gray.at<uint8_t>( y, x ) );
				colour = Image::CRGBColor{ brightness, brightness, brightness };
			}
			sums.Add( colour, weight );
		}
	}
	CTextColorResult result;
	sums.GetResult( result );
	return result;
}

TEST( TextColorFinderTest, FullResolutionEqualsThePlainWeightedMean )
{
	const CTextOnPaper text = TextOnPaper( 4, cv::Vec3f( 175, 238, 250 ), cv::Vec3f( 120, 40, 30 ), 300, 400, 3 );
	CPlainPage page;
	page.Bgr = text.Bgr;
	page.Black = text.Black;
	page.Gray = InkDensity( text.Bgr );
	// A dark plate with light text, for the inverted regions.
	const cv::Rect plate( 1700, 100, 400, 150 );
	cv::Mat platePixels = page.Bgr( plate );
	cv::bitwise_not( platePixels, platePixels );
	cv::Mat plateBlack = page.Black( plate );
	cv::bitwise_not( plateBlack, plateBlack );
	page.Gray = InkDensity( page.Bgr );
	std::mt19937 random( 103 );
	Twk::CArray<CTextColorRegion> regions;
	std::vector<std::vector<CRect>> rects;
	for( int i = 0; i < 120; i++ ) {
		rects.push_back( RandomRects( random, page.Gray.size(), 250 ) );
		const int threshold = i % 3 == 0 ? static_cast<int>( random() % 257 ) : -1;
		regions.push_back( Item( rects.back(), threshold, static_cast<uint32_t>( random() % 4 ) ) );
	}
	// Regions touching each page edge.
	const int width = page.Gray.cols;
	const int height = page.Gray.rows;
	for( const CRect& edge : { CRect( 0, 0, 200, height ), CRect( width - 200, 0, width, height ), CRect( 0, 0, width, 30 ),
			 CRect( 0, height - 30, width, height ) } ) {
		for( const uint32_t flags : { 0u, 1u, 3u } ) {
			rects.push_back( { edge } );
			regions.push_back( Item( { edge }, -1, flags ) );
		}
	}
	const auto check = [&]( const Twk::CArray<CTextColorResult>& colors, bool withColor ) {
		ASSERT_EQ( colors.size(), regions.size() );
		int determined = 0;
		for( size_t i = 0; i < regions.size(); i++ ) {
			const CTextColorResult expected = PlainTextColor( page, rects[i], regions[i], withColor );
			ASSERT_EQ( Describe( colors[i] ), Describe( expected ) ) << i;
			determined += expected.Color == Image::UndeterminedBlankImageColor ? 0 : 1;
		}
		EXPECT_GT( determined, 60 );
	};
	check( ImageColors( regions, page.Bgr, page.Black, true ), true );
	check( ImageColors( regions, page.Bgr, page.Black, false ), false );

	// The document pass over full-size planes of the same page.
	cv::Mat ycrcb;
	cv::cvtColor( page.Bgr, ycrcb, cv::COLOR_BGR2YCrCb );
	cv::Mat channels[3];
	cv::split( ycrcb, channels );
	page.Gray = 255 - channels[0];
	page.Cr = channels[1];
	page.Cb = channels[2];
	Image::CDocumentPlanes planes;
	planes.Y = RasterImage( page.Gray );
	planes.Cb = RasterImage( page.Cb );
	planes.Cr = RasterImage( page.Cr );
	planes.BlackWhite = BlackWhiteImage( page.Black );
	CTextColorFinder finder( planes, regions );
	finder.FindForDocument();
	Twk::CArray<CTextColorResult> colors;
	finder.GetResults( colors );
	check( colors, true );
}

} // namespace
