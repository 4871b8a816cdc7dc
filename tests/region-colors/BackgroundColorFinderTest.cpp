// The background colour finder: regions without background, gray pages,
// the inversion pre-pass, regions listed twice, the halved chroma sampling,
// strict refusals, bad input, and the image pass beside OpenCV masks,
// histograms and clusters on rendered pages.
#include "image/color/BackgroundColorFinder.h"
#include "image/color/ChromaGamutFit.h"
#include "image/regions/RegionImpl.h"

#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace RegionColorsTests;
using Image::CBackgroundColorFinder;
using Image::CBackgroundColorRegion;
using Image::CBlankImageColor;

// Runs the whole image pass in the order the finder needs: regions in the constructor, then
// images, search and results. The colours come back in the order of the regions. Without withRgb
// the finder gets a null colour page and answers from the gray one.
Twk::CArray<CBlankImageColor> ImageColors( const Twk::CArray<CBackgroundColorRegion>& regions, const cv::Mat& bgr, const cv::Mat& black,
	bool withRgb, bool strict = false )
{
	CBackgroundColorFinder finder( regions, strict );
	const CPtr<Image::IImage> gray = RasterImage( InkDensity( bgr ) );
	const CPtr<Image::IImage> rgb = withRgb ? RasterImage( bgr ) : nullptr;
	// The black-white image is a temporary that the caller drops at the end of this statement, so
	// the finder has to keep its own reference for the search.
	finder.SetImages( gray.Ptr(), BlackWhiteImage( black ).Ptr(), rgb.Ptr() );
	finder.FindForImage();
	Twk::CArray<CBlankImageColor> colors;
	finder.GetResults( colors );
	return colors;
}

// With no flags the background is the part of the region that is not black.
CBackgroundColorRegion Item( const std::vector<CRect>& rects, uint32_t flags = 0 )
{
	return CBackgroundColorRegion{ RegionOf( rects ), flags };
}

TEST( BackgroundColorFinderTest, RegionsOfAPlainPage )
{
	// Pale yellow paper, a dark red block, a block half black.
	cv::Mat bgr( 40, 60, CV_8UC3, cv::Scalar( 170, 240, 250 ) );
	// OpenCV scalars run blue, green, red while BlankImageColorFromRgb takes red first, so the
	// paper is ( 170, 240, 250 ) above and ( 250, 240, 170 ) below.
	cv::Mat black = cv::Mat::zeros( bgr.size(), CV_8UC1 );
	bgr( cv::Rect( 0, 0, 20, 20 ) ).setTo( cv::Scalar( 20, 20, 140 ) );
	black( cv::Rect( 0, 0, 20, 20 ) ).setTo( 255 );
	black( cv::Rect( 40, 0, 10, 20 ) ).setTo( 255 );
	bgr( cv::Rect( 40, 0, 10, 20 ) ).setTo( cv::Scalar( 200, 60, 30 ) );
	const CBlankImageColor paper = Image::BlankImageColorFromRgb( 250, 240, 170 );
	const CBlankImageColor red = Image::BlankImageColorFromRgb( 140, 20, 20 );
	const CBlankImageColor blue = Image::BlankImageColorFromRgb( 30, 60, 200 );
	// Two entries below share this one region object, not two equal copies.
	const CPtr<Image::IRegion> twice = RegionOf( { CRect( 20, 20, 60, 40 ) } );
	const Twk::CArray<CBackgroundColorRegion> regions = {
		Item( { CRect( 0, 0, 20, 20 ) } ),                                            // all ink
		Item( { CRect( 0, 0, 20, 20 ) }, Image::BRF_Inverted ),                       // inverted: its black pixels
		Item( { CRect( 0, 0, 25, 20 ) }, Image::BRF_DetectInversion ),                // mostly black
		Item( { CRect( 0, 0, 20, 20 ), CRect( 20, 20, 40, 40 ) }, Image::BRF_DetectInversion ), // exactly half black
		Item( { CRect( 40, 0, 50, 20 ), CRect( 50, 0, 51, 21 ) }, Image::BRF_DetectInversion | Image::BRF_Inverted ), // 200 of 221 black
		Item( { CRect( 30, 0, 60, 20 ) }, Image::BRF_Inverted ),                      // inverted: the blue block
		CBackgroundColorRegion{ twice, 0 },
		CBackgroundColorRegion{ twice, 0 },
	};
	const Twk::CArray<CBlankImageColor> colors = ImageColors( regions, bgr, black, true );
	ASSERT_EQ( colors.size(), regions.size() );
	// Entry 0 has no pixel left that is not black. Entry 2 has 400 black of 500, more than half,
	// and is read inverted. Entry 3 has 400 of 800, which is not more than half, so its paper is
	// read. Entry 4 has 200 of 221 and carries both flags, giving the blue block. Entry 5 reads
	// only the 200 black pixels of its 600.
	const CBlankImageColor expected[] = { Image::UndeterminedBlankImageColor, red, red, paper, blue, blue, paper, paper };
	for( size_t i = 0; i < regions.size(); i++ ) {
		EXPECT_EQ( Describe( colors[i] ), Describe( expected[i] ) ) << i;
	}

	// Without the RGB page the answers are gray.
	const Twk::CArray<CBlankImageColor> grays = ImageColors( regions, bgr, black, false );
	// Entry 0 is left out because it has no background and so no colour to compare.
	for( size_t i = 1; i < regions.size(); i++ ) {
		EXPECT_EQ( grays[i].Rgb.Red, grays[i].Rgb.Green ) << i;
		EXPECT_EQ( grays[i].Rgb.Red, grays[i].Rgb.Blue ) << i;
	}
	// The pixel ( 30, 30 ) is paper inside region 6. Gray is kept as ink density, so it equals the
	// gray page's sample without inversion.
	EXPECT_EQ( grays[6].Gray, InkDensity( bgr ).at<uint8_t>( 30, 30 ) );

	// Strict: a background spread over two cells, each above a tenth.
	cv::Mat spread = bgr.clone();
	// This turns 400 of the region's 800 pixels green, so either colour is far above the strict
	// limit.
	spread( cv::Rect( 20, 20, 20, 20 ) ).setTo( cv::Scalar( 90, 200, 90 ) );
	const Twk::CArray<CBackgroundColorRegion> one = { Item( { CRect( 20, 20, 60, 40 ) } ) };
	EXPECT_EQ( ImageColors( one, spread, black, true, true )[0], Image::UndeterminedBlankImageColor );
	// The two colours tie at 400 pixels, and the paper lies in the higher cell, red 15 against red
	// 5, which is the one answered among equal peaks.
	EXPECT_EQ( Describe( ImageColors( one, spread, black, true, false )[0] ), Describe( paper ) );
}

TEST( BackgroundColorFinderTest, TheRegionListedTwiceIsReadInOneWalk )
{
	const cv::Mat bgr( 30, 20, CV_8UC3, cv::Scalar( 200, 210, 220 ) );
	const cv::Mat black = cv::Mat::zeros( bgr.size(), CV_8UC1 );
	const CPtr<Image::IRegion> region = RegionOf( { CRect( 2, 3, 18, 25 ) } );
	// The watches are declared before the images that report to them, so they outlive them.
	CWatch grayWatch;
	CWatch rgbWatch;
	CPtr<Image::IImage> gray = Watched( RasterImage( InkDensity( bgr ) ).Ptr(), grayWatch );
	CPtr<Image::IImage> rgb = Watched( RasterImage( bgr ).Ptr(), rgbWatch );
	// Nothing in the region is black, so detecting the inversion leaves the second entry with the
	// same background as the first.
	CBackgroundColorFinder finder( { { region, 0 }, { region, Image::BRF_DetectInversion } }, false );
	finder.SetImages( gray.Ptr(), BlackWhiteImage( black ).Ptr(), rgb.Ptr() );
	finder.FindForImage();
	// The pass let go of its images.
	gray.Release();
	// With the test's own references gone, the images are destroyed only if the finder holds none.
	// The finder itself is still alive here, so its destructor cannot be what frees them.
	rgb.Release();
	EXPECT_TRUE( grayWatch.Destroyed && rgbWatch.Destroyed );
	Twk::CArray<CBlankImageColor> colors;
	finder.GetResults( colors );
	ASSERT_EQ( colors.size(), 2u );
	EXPECT_EQ( colors[0], colors[1] );
	EXPECT_EQ( Describe( colors[0] ), Describe( Image::BlankImageColorFromRgb( 220, 210, 200 ) ) );
	// Rows 3 to 24 with the window's rows 2 and 25; RGB rows 3 to 24.
	EXPECT_EQ( grayWatch.LinesRead, 24 );
	// The region has 22 rows. A walk for each of the two entries would read 44 here and 48 on the
	// gray page.
	EXPECT_EQ( rgbWatch.LinesRead, 22 );
	EXPECT_FALSE( grayWatch.HoldsLines() || rgbWatch.HoldsLines() );
}

// Y, Cb and Cr planes of a page: one gray level, a Cb sample per chroma
// column of the given values, a neutral Cr.
Image::CDocumentPlanes Planes( int width, int height, const std::vector<uint8_t>& cbColumns, int chromaRows, bool halved, bool oddWidth,
	bool oddHeight )
{
	Image::CDocumentPlanes planes;
	planes.Y = RasterImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 100 ) ) );
	// The chroma size comes from the arguments and is not derived from width and height, so
	// callers can also build planes that do not fit the page.
	cv::Mat cb( chromaRows, static_cast<int>( cbColumns.size() ), CV_8UC1 );
	for( int x = 0; x < cb.cols; x++ ) {
		cb.col( x ).setTo( cbColumns[static_cast<size_t>( x )] );
	}
	planes.Cb = RasterImage( cb );
	planes.Cr = RasterImage( cv::Mat( chromaRows, cb.cols, CV_8UC1, cv::Scalar( 128 ) ) );
	// No pixel is black, so a region without flags has all its pixels as background.
	planes.BlackWhite = BlackWhiteImage( cv::Mat::zeros( height, width, CV_8UC1 ) );
	planes.Halved = halved;
	planes.OddWidth = oddWidth;
	planes.OddHeight = oddHeight;
	return planes;
}

// The colour expected for a Cb sample on the pages made by Planes.
CBlankImageColor ChromaColor( uint8_t cb )
{
	// The gray level 100 is ink density, so the luminance is 255 - 100 = 155. Cr is the neutral
	// 128 of those pages.
	const uint8_t in[3] = { 155, cb, 128 };
	uint8_t out[3];
	double scale = 1;
	Image::GetChromaScaleToFitGamut( in, out, scale );
	// The fitted colour comes out as blue, green, red, hence the reversed indexes.
	return Image::BlankImageColorFromRgb( out[2], out[1], out[0] );
}

TEST( BackgroundColorFinderTest, HalvedChromaOfAnOddColumnPhase )
{
	// Width 5 with the odd column offset: chroma columns 0 | 1 2 | 3 4.
	const std::vector<uint8_t> cb = { 60, 200, 140 };
	Twk::CArray<CBackgroundColorRegion> regions;
	// One region per page column shows which chroma column it reads. Each has 20 pixels, above the
	// ten that a decision needs.
	for( int x = 0; x < 5; x++ ) {
		regions.push_back( Item( { CRect( x, 0, x + 1, 20 ) } ) );
	}
	CBackgroundColorFinder finder( regions, false );
	finder.SetDocumentPlanes( Planes( 5, 20, cb, 10, true, true, false ) );
	finder.FindForDocument();
	Twk::CArray<CBlankImageColor> colors;
	finder.GetResults( colors );
	// With the odd offset, page column x reads chroma column ( x + 1 ) / 2, so column 3 reads 2.
	const int chromaColumn[] = { 0, 1, 1, 2, 2 };
	for( int x = 0; x < 5; x++ ) {
		EXPECT_EQ( Describe( colors[static_cast<size_t>( x )] ), Describe( ChromaColor( cb[static_cast<size_t>( chromaColumn[x] )] ) ) ) << x;
	}
	// Without the offset: 0 1 | 2 3 | 4.
	CBackgroundColorFinder even( regions, false );
	// Now column x reads x / 2. Columns 1 and 3 change their sample against the first pass,
	// columns 0, 2 and 4 keep it.
	even.SetDocumentPlanes( Planes( 5, 20, cb, 10, true, false, false ) );
	even.FindForDocument();
	// The array still holds the first pass's five colours, so the results have to replace them.
	// Appended ones would leave the old colour at index 1.
	even.GetResults( colors );
	EXPECT_EQ( Describe( colors[1] ), Describe( ChromaColor( cb[0] ) ) );
	EXPECT_EQ( Describe( colors[2] ), Describe( ChromaColor( cb[1] ) ) );
	EXPECT_EQ( Describe( colors[4] ), Describe( ChromaColor( cb[2] ) ) );
	// Without chroma planes the answers are the gray level's.
	Image::CDocumentPlanes gray = Planes( 5, 20, cb, 10, false, false, false );
	// Both planes go together and Halved is false, since one plane alone, or halving without
	// chroma, is refused.
	gray.Cb.Release();
	gray.Cr.Release();
	CBackgroundColorFinder plain( regions, false );
	plain.SetDocumentPlanes( gray );
	plain.FindForDocument();
	plain.GetResults( colors );
	EXPECT_EQ( Describe( colors[3] ), Describe( Image::BlankImageColorFromGray( 100 ) ) );
}

TEST( BackgroundColorFinderTest, BadPagesAreRefusedBeforeAnythingIsRead )
{
	const Twk::CArray<CBackgroundColorRegion> regions = { Item( { CRect( 0, 0, 5, 20 ) } ) };
	const std::vector<uint8_t> cb = { 60, 200, 140 };
	// A finder needs at least one region; an empty list is refused in the constructor.
	EXPECT_INTERNAL_ERROR( CBackgroundColorFinder( {}, false ) );
	// Takes the planes by value, so wrapping Y does not touch the caller's copy. The refusal may
	// come from either call, and the watch shows whether a gray line was read before it.
	const auto documentPass = [&]( Image::CDocumentPlanes planes, CWatch& watch ) {
		planes.Y = Watched( planes.Y.Ptr(), watch );
		CBackgroundColorFinder finder( regions, false );
		finder.SetDocumentPlanes( planes );
		finder.FindForDocument();
	};
	struct CCase {
		const char* Name;
		std::function<Image::CDocumentPlanes()> Make;
	};
	// The 5 by 20 page with 3 by 10 chroma and the odd column offset is accepted by the test
	// above, so the cases that start from it fail for their one change. Width 5 needs 3 columns,
	// not 2. Height 21 needs ( 21 + 1 ) / 2 = 11 rows, and height 20 with the odd row offset needs
	// 1 + 20 / 2 = 11, not 10. Planes that are not halved would have to be 5 by 20.
	const CCase cases[] = {
		// 1 + 5 / 2 columns with the odd offset, (5 + 1) / 2 without; rows alike.
		{ "halved planes a column short", [&] { return Planes( 5, 20, { 60, 200 }, 10, true, true, false ); } },
		{ "halved planes a row short", [&] { return Planes( 5, 21, cb, 10, true, false, false ); } },
		{ "halved planes a row short of the odd row phase", [&] { return Planes( 5, 20, cb, 10, true, false, true ); } },
		{ "full-size planes of halved ones", [&] { return Planes( 5, 20, cb, 10, false, false, false ); } },
		{ "Cb without Cr",
			[&] {
				Image::CDocumentPlanes planes = Planes( 5, 20, cb, 10, true, true, false );
				planes.Cr.Release();
				return planes;
			} },
		{ "halved without chroma",
			[&] {
				Image::CDocumentPlanes planes = Planes( 5, 20, cb, 10, true, true, false );
				planes.Cb.Release();
				planes.Cr.Release();
				return planes;
			} },
		{ "no black-white page",
			[&] {
				Image::CDocumentPlanes planes = Planes( 5, 20, cb, 10, true, true, false );
				planes.BlackWhite.Release();
				return planes;
			} },
		{ "a black-white page of another size",
			[&] {
				Image::CDocumentPlanes planes = Planes( 5, 20, cb, 10, true, true, false );
				// The matrix takes rows first: 20 rows of 6 columns against the page's 5.
				planes.BlackWhite = BlackWhiteImage( cv::Mat::zeros( 20, 6, CV_8UC1 ) );
				return planes;
			} },
	};
	for( const CCase& c : cases ) {
		CWatch watch;
		EXPECT_INTERNAL_ERROR( documentPass( c.Make(), watch ) ) << c.Name;
		// The sizes have to be checked before the walk begins, so no line of the gray plane may
		// have been touched.
		EXPECT_EQ( watch.LinesRead, 0 ) << c.Name;
	}
	// A missing gray plane stays out of the table because documentPass wraps Y in a watch. It is
	// refused when the planes are set, before any search.
	Image::CDocumentPlanes noY = Planes( 5, 20, cb, 10, true, true, false );
	noY.Y.Release();
	CBackgroundColorFinder finder( regions, false );
	EXPECT_INTERNAL_ERROR( finder.SetDocumentPlanes( noY ) );

	// An RGB page smaller than the gray one.
	const cv::Mat bgr( 20, 5, CV_8UC3, cv::Scalar( 1, 2, 3 ) );
	CWatch watch;
	const CPtr<Image::IImage> gray = Watched( RasterImage( InkDensity( bgr ) ).Ptr(), watch );
	CBackgroundColorFinder image( regions, false );
	// The colour page has 4 columns against 5. Setting it passes, and the mismatch is refused when
	// the search starts.
	image.SetImages( gray.Ptr(), BlackWhiteImage( cv::Mat::zeros( 20, 5, CV_8UC1 ) ).Ptr(), RasterImage( bgr( cv::Rect( 0, 0, 4, 20 ) ) ).Ptr() );
	EXPECT_INTERNAL_ERROR( image.FindForImage() );
	EXPECT_EQ( watch.LinesRead, 0 );
	EXPECT_INTERNAL_ERROR( image.SetImages( nullptr, nullptr, nullptr ) );
	Twk::CArray<CBlankImageColor> colors;
	// No search of this finder has succeeded, so there are no results to give.
	EXPECT_INTERNAL_ERROR( image.GetResults( colors ) );
	// A region beyond the page, refused by the walk.
	CBackgroundColorFinder outside( { Item( { CRect( 0, 0, 6, 20 ) } ) }, false );
	// The right edge 6 lies one column past the page. The colour page may be null, so the region
	// alone causes the refusal.
	outside.SetImages( RasterImage( InkDensity( bgr ) ).Ptr(), BlackWhiteImage( cv::Mat::zeros( 20, 5, CV_8UC1 ) ).Ptr(), nullptr );
	EXPECT_INTERNAL_ERROR( outside.FindForImage() );
}

// The plain answer of one region: its background pixels by OpenCV masks,
// their histograms by calcHist, the plain decision.
CBlankImageColor PlainAnswer( const cv::Mat& wholeBgr, const cv::Mat& wholeBlack, const std::vector<CRect>& rects, uint32_t flags, bool strict,
	bool withRgb )
{
	// Inside the region's bounding rectangle.
	cv::Rect bounds;
	// The union starts from an empty rectangle, which adds nothing to the first one joined to it.
	for( const CRect& r : rects ) {
		bounds |= cv::Rect( r.left, r.top, r.Width(), r.Height() );
	}
	std::vector<CRect> moved;
	for( const CRect& r : rects ) {
		// The rectangles move with the crop: one from column 40 within bounds that start at 30 now
		// starts at 10.
		moved.emplace_back( r.left - bounds.x, r.top - bounds.y, r.right - bounds.x, r.bottom - bounds.y );
	}
	const cv::Mat bgr = wholeBgr( bounds );
	const cv::Mat black = wholeBlack( bounds );
	const cv::Mat region = RegionMask( moved, bgr.size() );
	bool inverted = ( flags & Image::BRF_Inverted ) != 0;
	if( ( flags & Image::BRF_DetectInversion ) != 0 ) {
		// The detected answer replaces the one given by BRF_Inverted. The integer half still means
		// strictly more than half: of 221 pixels, 110 leave the region as it is and 111 invert it.
		inverted = cv::countNonZero( region & black ) > cv::countNonZero( region ) / 2;
	}
	const cv::Mat background = region & ( inverted ? black : ~black );
	cv::Mat pixels = bgr.clone();
	if( !withRgb ) {
		const cv::Mat brightness = 255 - InkDensity( bgr );
		// Gray repeated in three channels lets the same histograms serve both kinds of page.
		cv::cvtColor( brightness, pixels, cv::COLOR_GRAY2BGR );
	}
	CPlainHistograms h;
	// Sixteen cells over 0 to 256 make each cell 16 levels wide.
	const int sizes[] = { 16, 16, 16 };
	const float range[] = { 0, 256 };
	const float* ranges[] = { range, range, range };
	const int channels[] = { 0, 1, 2 };
	cv::Mat cells;
	cv::calcHist( &pixels, 1, channels, background, cells, 3, sizes, ranges );
	for( int b = 0; b < 16; b++ ) {
		for( int g = 0; g < 16; g++ ) {
			for( int r = 0; r < 16; r++ ) {
				// OpenCV's axes follow the channel order blue, green, red, while the index has red
				// as its highest digit: the paper cell with red 15, green 15, blue 10 is 4090. The
				// counts are floats, which hold whole numbers exactly up to 2^24.
				h.Coarse[static_cast<size_t>( ( r * 16 + g ) * 16 + b )] = static_cast<uint64_t>( cells.at<float>( b, g, r ) );
			}
		}
	}
	std::vector<uint64_t>* levels[] = { &h.Blue, &h.Green, &h.Red };
	for( int c = 0; c < 3; c++ ) {
		const int levelSize[] = { 256 };
		cv::Mat channel;
		// The same background mask selects the pixels here, so the level counts and the cell
		// counts describe the same pixels.
		cv::calcHist( &pixels, 1, &c, background, channel, 1, levelSize, ranges );
		for( int v = 0; v < 256; v++ ) {
			( *levels[c] )[static_cast<size_t>( v )] = static_cast<uint64_t>( channel.at<float>( v ) );
		}
	}
	return PlainBackgroundColor( h, strict );
}

TEST( BackgroundColorFinderTest, TheImagePassEqualsOpenCVMasksAndHistograms )
{
	// The paper values 168, 232 and 248 each lie 8 levels into their 16-level cell, so the small
	// noise stays within one cell.
	for( const unsigned seed : { 1u, 2u } ) {
		// Paper inside one colour cell, so that strict answers stand too.
		const CTextOnPaper page = TextOnPaper( seed, cv::Vec3f( 168, 232, 248 ), cv::Vec3f( 120, 40, 30 ), 250, 700, 2 );
		// A red block, where inverted regions find their background.
		cv::Mat bgr = page.Bgr.clone();
		cv::Mat black = page.Black.clone();
		bgr( cv::Rect( 1500, 300, 500, 200 ) ).setTo( cv::Scalar( 40, 30, 190 ) );
		// The block is marked black as well, so it is background only to regions read inverted.
		black( cv::Rect( 1500, 300, 500, 200 ) ).setTo( 255 );
		std::mt19937 random( seed );
		Twk::CArray<CBackgroundColorRegion> regions;
		std::vector<std::vector<CRect>> rects;
		for( int i = 0; i < 200; i++ ) {
			rects.push_back( RandomRects( random, bgr.size(), 300 ) );
			regions.push_back( Item( rects.back(), static_cast<uint32_t>( random() % 4 ) ) );
			// Entries 7, 57, 107 and 157 are repeated, which makes 204 regions. The copy refers to
			// the same region object, so the handling of a region listed twice is covered too. The
			// rectangles are repeated along with it, because both arrays are read with one index
			// below.
			if( i % 50 == 7 ) {
				regions.push_back( regions.back() );
				rects.push_back( rects.back() );
			}
		}
		for( const bool withRgb : { true, false } ) {
			// The first seed runs without strict and the second with it, both with and without the
			// colour page.
			const bool strict = seed == 2;
			const Twk::CArray<CBlankImageColor> colors = ImageColors( regions, bgr, black, withRgb, strict );
			ASSERT_EQ( colors.size(), regions.size() );
			int determined = 0;
			for( size_t i = 0; i < regions.size(); i++ ) {
				const CBlankImageColor expected = PlainAnswer( bgr, black, rects[i], regions[i].Flags, strict, withRgb );
				ASSERT_EQ( Describe( colors[i] ), Describe( expected ) ) << "seed " << seed << " rgb " << withRgb << " region " << i;
				determined += expected == Image::UndeterminedBlankImageColor ? 0 : 1;
			}
			// Equal answers would prove little if nearly all were undetermined, so more than 100
			// regions must have a colour.
			EXPECT_GT( determined, 100 );
		}
	}
}

TEST( BackgroundColorFinderTest, PaperColoursBesideTheirLargestCluster )
{
	// The papers are in blue, green, red order. Several values lie at the edge of a cell, such as
	// 175 in the cell 160 to 175, so noise spreads the paper over neighbouring cells and the
	// colour still has to come out right.
	const cv::Vec3f papers[] = { cv::Vec3f( 175, 238, 250 ), cv::Vec3f( 245, 225, 205 ), cv::Vec3f( 200, 200, 200 ) };
	std::mt19937 random( 3 );
	for( const cv::Vec3f& paper : papers ) {
		const CTextOnPaper page = TextOnPaper( 3, paper, cv::Vec3f( 30, 30, 35 ), 300, 600, 3 );
		Twk::CArray<CBackgroundColorRegion> regions;
		std::vector<std::vector<CRect>> rects;
		for( int i = 0; i < 12; i++ ) {
			rects.push_back( RandomRects( random, page.Bgr.size(), 400 ) );
			regions.push_back( Item( rects.back() ) );
		}
		const Twk::CArray<CBlankImageColor> colors = ImageColors( regions, page.Bgr, page.Black, true );
		for( size_t i = 0; i < regions.size(); i++ ) {
			SCOPED_TRACE( i );
			EXPECT_EQ( Describe( colors[i] ), Describe( PlainAnswer( page.Bgr, page.Black, rects[i], 0, false, true ) ) );
			// The entries have no flags, so the background is the region without its black pixels.
			const cv::Mat background = RegionMask( rects[i], page.Bgr.size() ) & ~page.Black;
			std::vector<cv::Vec3f> pixels;
			for( int y = 0; y < page.Bgr.rows; y++ ) {
				for( int x = 0; x < page.Bgr.cols; x++ ) {
					if( background.at<uint8_t>( y, x ) != 0 ) {
						pixels.push_back( cv::Vec3f( page.Bgr.at<cv::Vec3b>( y, x ) ) );
					}
				}
			}
			// Regions with fewer background pixels are compared with the plain answer only, not
			// with clusters.
			if( pixels.size() < 1000 ) {
				continue;
			}
			// One row of three floats per pixel, as kmeans expects. The matrix uses the vector's
			// memory, so the vector must stay unchanged while the samples are in use.
			const cv::Mat samples = cv::Mat( pixels ).reshape( 1 );
			cv::Mat labels;
			cv::Mat centres;
			// Three clusters, at most 50 rounds or until the centres move less than 0.1, and the
			// most compact of three attempts.
			cv::kmeans( samples, 3, labels, cv::TermCriteria( cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.1 ), 3, cv::KMEANS_PP_CENTERS,
				centres );
			int counts[3] = {};
			for( int k = 0; k < labels.rows; k++ ) {
				counts[labels.at<int>( k )]++;
			}
			// The largest cluster with those that split the same paper (centres
			// within four times the noise of it).
			const int largest = static_cast<int>( std::max_element( counts, counts + 3 ) - counts );
			cv::Vec3d sum( 0, 0, 0 );
			int members = 0;
			for( int k = 0; k < 3; k++ ) {
				const cv::Vec3f c( centres.at<float>( k, 0 ), centres.at<float>( k, 1 ), centres.at<float>( k, 2 ) );
				const cv::Vec3f l( centres.at<float>( largest, 0 ), centres.at<float>( largest, 1 ), centres.at<float>( largest, 2 ) );
				// The noise is 3, so the limit is 4 * 3 = 12. The largest cluster is at distance 0
				// from itself, so members is above zero when the sum is divided.
				if( cv::norm( c - l ) < 12 ) {
					// Weighting by the count makes the result the mean of all pixels in the joined
					// clusters, not the mean of their centres.
					sum += cv::Vec3d( c ) * counts[k];
					members += counts[k];
				}
			}
			const cv::Vec3d centre = sum / members;
			// The answer is held to two references, the colour the page was painted with and the
			// centre found from the pixels.
			EXPECT_NEAR( colors[i].Rgb.Blue, paper[0], 2 );
			EXPECT_NEAR( colors[i].Rgb.Green, paper[1], 2 );
			EXPECT_NEAR( colors[i].Rgb.Red, paper[2], 2 );
			EXPECT_NEAR( colors[i].Rgb.Blue, centre[0], 2 );
			EXPECT_NEAR( colors[i].Rgb.Green, centre[1], 2 );
			EXPECT_NEAR( colors[i].Rgb.Red, centre[2], 2 );
		}
	}
}

} // namespace
