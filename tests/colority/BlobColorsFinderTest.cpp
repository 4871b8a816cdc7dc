// The blob colours finder: one colour per region from the black-white page
// and, when given, the gray page, in one sweep over the lines.
#include "image/color/BlobColorsFinder.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/model/StoredImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ColorityTests;
using Image::CBlankImageColor;
using Image::CBlobColorsFinder;
using Twk::CPtr;
using Twk::CRect;

using CColors = Twk::CArray<CBlankImageColor>;
using CRegions = Twk::CArray<CPtr<Image::IRegion>>;

// Checks the colour a region gets, either black or white by majority, or a gray level from the
// histogram of the majority's pixels. This helper builds one finder and takes the level path when
// a gray page is given, the majority path otherwise. The tests go from the histogram rule alone to
// painted pages with known answers, then to line reads and refused input, and end with random
// regions compared with a count pixel by pixel. Gray levels are inverted relative to the colour
// components: level 0 is white, 255.
CColors FindBlobs( Image::IImage* gray, Image::IImage* blackWhite, const CRegions& regions )
{
	CBlobColorsFinder finder( gray, blackWhite, regions );
	CColors colors;
	if( gray != nullptr ) {
		finder.FindBlobLevels( colors );
	} else {
		finder.FindBlobs( colors );
	}
	return colors;
}

TEST( BlobColorsFinderTest, LevelColorOfAHistogram )
{
	struct CCase {
		const char* Name;
		std::vector<std::pair<int, uint32_t>> Bins;
		CBlankImageColor Color;
	};
	// A peak in bin b gives level b * 255 / 64, rounded down, and components of 255 minus that:
	// bin 63 gives 251 and 4. The peak needs at least 12 pixels. Bins 30 and 32 may come close to
	// a peak in bin 31 without harm, but a bin further away may hold at most 90% of the peak: bin
	// 12 with 90 against 100 in bin 10 is accepted, 91 is not. Of equal neighbours the lower bin
	// wins.
	const CCase cases[] = {
		{ "peak bin 0", { { 0, 100 } }, { { 255, 255, 255 }, 0, 1, 0x00FFFFFF } },
		{ "peak bin 63", { { 63, 100 } }, { { 4, 4, 4 }, 251, 0, 0x00040404 } },
		{ "peak bin 31: level 123", { { 31, 100 }, { 30, 95 }, { 32, 99 } }, Image::BlankImageColorFromGray( 123 ) },
		{ "peak bin 32: level 127", { { 32, 100 } }, { { 128, 128, 128 }, 127, 0, 0x00808080 } },
		{ "a 12-pixel peak", { { 40, 12 } }, Image::BlankImageColorFromGray( 159 ) },
		{ "an 11-pixel peak", { { 40, 11 } }, CBlobColorsFinder::UndecidedColor },
		{ "a second bin at 90%", { { 10, 100 }, { 12, 90 } }, Image::BlankImageColorFromGray( 39 ) },
		{ "a second bin above 90%", { { 10, 100 }, { 12, 91 } }, CBlobColorsFinder::UndecidedColor },
		{ "the first of equal peaks", { { 20, 100 }, { 21, 100 } }, Image::BlankImageColorFromGray( 79 ) },
		{ "equal peaks apart", { { 20, 100 }, { 50, 100 } }, CBlobColorsFinder::UndecidedColor },
		{ "empty", {}, CBlobColorsFinder::UndecidedColor },
	};
	for( const CCase& c : cases ) {
		// Bins that a case does not list stay at 0.
		uint32_t histogram[CBlobColorsFinder::LevelBins] = {};
		for( const auto& [bin, count] : c.Bins ) {
			histogram[bin] = count;
		}
		EXPECT_EQ( CBlobColorsFinder::GetLevelColor( histogram ), c.Color ) << c.Name;
	}
}

TEST( BlobColorsFinderTest, MajoritiesOfRegionsOnABlackWhitePage )
{
	// Left half black, right half white; a gray page of level 200 on the
	// black and 8 on the white, with a speckled stripe of spread levels.
	cv::Mat black = cv::Mat::zeros( 60, 80, CV_8UC1 );
	black( cv::Rect( 0, 0, 40, 60 ) ).setTo( 255 );
	cv::Mat gray( 60, 80, CV_8UC1, cv::Scalar( 8 ) );
	// Level 200 falls in bin 50 and level 8 in bin 2. The expected colours are computed back from
	// the bin, so they are 199 and 7, not the painted levels.
	gray( cv::Rect( 0, 0, 40, 60 ) ).setTo( 200 );
	// The stripe has 300 pixels. Spread evenly over 64 bins they make fewer than five a bin, well
	// short of the 12 a peak needs.
	RandomRaster( 30, 10, CV_8UC1, 3 ).copyTo( gray( cv::Rect( 50, 50, 30, 10 ) ) );
	const CPtr<Image::IImage> page = BlackWhiteImage( black );
	const CPtr<Image::IImage> levels = RasterImage( gray );
	struct CCase {
		const char* Name;
		std::vector<CRect> Rects;
		CBlankImageColor Blobs;
		CBlankImageColor Levels;
	};
	const CBlankImageColor undecided = CBlobColorsFinder::UndecidedColor;
	// Right and bottom edges are exclusive, so the tie has 10 columns on either side of column 40,
	// and black wins it. Regions without a pixel on the page are a tie of 0 to 0: black by
	// majority, undecided by level. The small peak is 3 x 3, 9 pixels. The first straddling region
	// keeps rows 0 to 9, with 400 black pixels against 200 white.
	const CCase cases[] = {
		{ "white", { CRect( 45, 5, 75, 45 ) }, Image::WhiteBlankImageColor, Image::BlankImageColorFromGray( 2 * 255 / 64 ) },
		{ "black", { CRect( 5, 5, 35, 45 ) }, Image::BlackBlankImageColor, Image::BlankImageColorFromGray( 50 * 255 / 64 ) },
		{ "a tie is black", { CRect( 30, 10, 50, 20 ) }, Image::BlackBlankImageColor, Image::BlankImageColorFromGray( 50 * 255 / 64 ) },
		{ "spread levels of the white majority", { CRect( 50, 50, 80, 60 ) }, Image::WhiteBlankImageColor, undecided },
		{ "a small peak", { CRect( 60, 10, 63, 13 ) }, Image::WhiteBlankImageColor, undecided },
		// The part on the page is counted: mostly black.
		{ "straddling line 0", { CRect( 0, -20, 60, 10 ) }, Image::BlackBlankImageColor, Image::BlankImageColorFromGray( 50 * 255 / 64 ) },
		{ "straddling line 0, white", { CRect( 40, -20, 80, 10 ) }, Image::WhiteBlankImageColor, Image::BlankImageColorFromGray( 2 * 255 / 64 ) },
		{ "entirely above", { CRect( 40, -20, 80, 0 ) }, Image::BlackBlankImageColor, undecided },
		{ "below the last line", { CRect( 40, 60, 80, 70 ) }, Image::BlackBlankImageColor, undecided },
		{ "empty", {}, Image::BlackBlankImageColor, undecided },
	};
	CRegions regions;
	for( const CCase& c : cases ) {
		// Regions are added in case order, because the results are matched to the cases by index.
		regions.push_back( RegionOf( c.Rects ) );
	}
	// The same regions run without and then with the gray page, so one table covers both paths.
	const CColors blobs = FindBlobs( nullptr, page.Ptr(), regions );
	const CColors levelColors = FindBlobs( levels.Ptr(), page.Ptr(), regions );
	ASSERT_EQ( blobs.size(), regions.size() );
	ASSERT_EQ( levelColors.size(), regions.size() );
	for( size_t i = 0; i < regions.size(); i++ ) {
		EXPECT_EQ( blobs[i], cases[i].Blobs ) << cases[i].Name;
		EXPECT_EQ( levelColors[i], cases[i].Levels ) << cases[i].Name;
	}
}

TEST( BlobColorsFinderTest, AnEmptyListReadsNothing )
{
	TestSupport::CBitmap bitmap( 20, 10 );
	bitmap.Set( 3, 3, true );
	const CPtr<TestSupport::CStoredBWImage> page = TestSupport::StoredBWImage( bitmap );
	const CPtr<TestSupport::CStoredGrayImage> gray = TestSupport::StoredGrayImage( 20, 10 );
	// The array starts with a stale colour, so an empty result shows that the call clears it even
	// when there are no regions.
	CColors colors = { Image::WhiteBlankImageColor };
	CBlobColorsFinder finder( gray.Ptr(), page.Ptr(), {} );
	finder.FindBlobs( colors );
	EXPECT_TRUE( colors.empty() );
	// A stale entry is put back, as the second method has to clear the array by itself.
	colors.push_back( Image::WhiteBlankImageColor );
	finder.FindBlobLevels( colors );
	EXPECT_TRUE( colors.empty() );
	for( int y = 0; y < 10; y++ ) {
		EXPECT_EQ( page->Reads( y ), 0 );
		EXPECT_EQ( gray->Reads( y ), 0 );
	}
	// Lines read once, only where a region lies, and all given back.
	// The finder borrows the regions: the list outlives it.
	const CRegions two = { RegionOf( { CRect( 0, 2, 5, 5 ) } ), RegionOf( { CRect( 2, 3, 9, 6 ) } ) };
	CBlobColorsFinder one( gray.Ptr(), page.Ptr(), two );
	one.FindBlobLevels( colors );
	for( int y = 0; y < 10; y++ ) {
		// The regions cover rows 2 to 4 and 3 to 5. Rows 3 and 4 belong to both and are still read
		// once, which a separate sweep for each region would not achieve.
		EXPECT_EQ( page->Reads( y ), y >= 2 && y < 6 ? 1 : 0 ) << y;
		EXPECT_EQ( gray->Reads( y ), y >= 2 && y < 6 ? 1 : 0 ) << y;
	}
	EXPECT_FALSE( page->HasLockedLines() || gray->HasLockedLines() );
}

TEST( BlobColorsFinderTest, BadInputIsRefusedBeforeAnythingIsRead )
{
	const CPtr<Image::IImage> page = BlackWhiteImage( RandomMask( 30, 20, 1 ) );
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 30, 20, CV_8UC1, 1 ) );
	// One column narrower than the page, so that the size is the only thing wrong with it.
	const CPtr<Image::IImage> narrowGray = RasterImage( RandomRaster( 29, 20, CV_8UC1, 1 ) );
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 30, 20, CV_8UC3, 1 ) );
	const CRegions regions = { RegionOf( { CRect( 0, 0, 5, 5 ) } ) };
	// The null comes second, so looking at the first region alone would not find it.
	const CRegions withNull = { RegionOf( { CRect( 0, 0, 5, 5 ) } ), nullptr };
	// The constructor refuses, in turn, a missing black-white page, a gray page in its place, a
	// colour and then a black-white image as the gray page, differing widths and a null region.
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( nullptr, nullptr, regions ) );
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( nullptr, gray.Ptr(), regions ) );
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( colour.Ptr(), page.Ptr(), regions ) );
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( page.Ptr(), page.Ptr(), regions ) );
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( narrowGray.Ptr(), page.Ptr(), regions ) );
	EXPECT_INTERNAL_ERROR( CBlobColorsFinder( gray.Ptr(), page.Ptr(), withNull ) );
	// A finder without a gray page is valid for majorities. The refusal comes when levels are
	// asked of it.
	CBlobColorsFinder withoutGray( nullptr, page.Ptr(), regions );
	CColors colors;
	EXPECT_INTERNAL_ERROR( withoutGray.FindBlobLevels( colors ) );
}

TEST( BlobColorsFinderTest, RecordsEqualABruteForceOverRegionMasks )
{
	for( unsigned seed = 1; seed <= 3; seed++ ) {
		const int width = 300;
		const int height = 240;
		const cv::Mat black = RandomMask( width, height, seed, 80 );
		// Levels near 200 on black, near 20 on white, with noise.
		cv::Mat gray = RandomRaster( width, height, CV_8UC1, seed ) / 6;
		// Moving the lowest values to 20 piles extra pixels on one level, which gives the
		// histograms a peak. After the additions below it lies at 30 on white and at 200 on black.
		gray.setTo( 20, gray < 3 );
		gray += 10;
		// The mask limits the addition to black pixels. The noise is at most 43 before the two
		// additions, so the sum stays near 223 and does not saturate.
		cv::add( gray, cv::Scalar( 170 ), gray, black );
		const CPtr<Image::IImage> page = BlackWhiteImage( black );
		const CPtr<Image::IImage> levels = RasterImage( gray );
		std::mt19937 random( seed );
		const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
		CRegions regions;
		std::vector<cv::Mat> masks;
		for( int i = 0; i < 200; i++ ) {
			std::vector<CRect> rects;
			// One to three rectangles that may overlap, so regions can have several spans in a
			// line.
			for( int k = uniform( 1, 3 ); k > 0; k-- ) {
				const int left = uniform( 0, width );
				// Tops from -30 to 245 on a page of 240 lines, together with lefts up to the width
				// itself, give regions partly or wholly off the page.
				const int top = uniform( -30, height + 5 );
				rects.emplace_back( left, top, left + uniform( 1, 60 ), top + uniform( 1, 60 ) );
			}
			regions.push_back( RegionOf( rects ) );
			// The mask is cut to the page and marks a pixel once, however many rectangles cover
			// it, so the count below neither leaves the page nor counts overlaps twice.
			masks.push_back( RegionMask( rects, black.size() ) );
		}
		CBlobColorsFinder finder( levels.Ptr(), page.Ptr(), regions );
		CColors colors;
		finder.FindBlobLevels( colors );
		CBlobColorsFinder plain( nullptr, page.Ptr(), regions );
		CColors blobs;
		plain.FindBlobs( blobs );
		const Twk::CArray<CBlobColorsFinder::CBlobRecord>& records = finder.GetRecords();
		ASSERT_EQ( records.size(), regions.size() );
		ASSERT_EQ( colors.size(), regions.size() );
		for( size_t i = 0; i < regions.size(); i++ ) {
			// Counting up in a new record relies on its counts and bins starting at 0.
			CBlobColorsFinder::CBlobRecord expected;
			for( int y = 0; y < height; y++ ) {
				for( int x = 0; x < width; x++ ) {
					if( masks[i].at<uint8_t>( y, x ) == 0 ) {
						continue;
					}
					// Dropping two bits maps 256 levels to 64 bins of four levels: 200 to 203
					// share bin 50.
					const int bin = gray.at<uint8_t>( y, x ) >> 2;
					if( black.at<uint8_t>( y, x ) != 0 ) {
						expected.BlackCount++;
						expected.BlackHistogram[bin]++;
					} else {
						expected.WhiteCount++;
						expected.WhiteHistogram[bin]++;
					}
				}
			}
			const CBlobColorsFinder::CBlobRecord& got = records[i];
			// Records keep the order of the region list and point to the caller's regions.
			ASSERT_EQ( got.Region, regions[i].Ptr() );
			ASSERT_EQ( got.BlackCount, expected.BlackCount ) << "seed " << seed << ", region " << i;
			ASSERT_EQ( got.WhiteCount, expected.WhiteCount ) << "seed " << seed << ", region " << i;
			ASSERT_TRUE( std::equal( got.BlackHistogram, got.BlackHistogram + 64, expected.BlackHistogram ) ) << "region " << i;
			ASSERT_TRUE( std::equal( got.WhiteHistogram, got.WhiteHistogram + 64, expected.WhiteHistogram ) ) << "region " << i;
			// The comparison is strict, so a tie, or a region with no pixels on the page, counts
			// as black.
			const bool white = expected.WhiteCount > expected.BlackCount;
			// The level comes from the majority's histogram alone. Mixing in the minority's pixels
			// could add a distant second peak and make the colour undecided.
			EXPECT_EQ( colors[i], CBlobColorsFinder::GetLevelColor( white ? expected.WhiteHistogram : expected.BlackHistogram ) );
			EXPECT_EQ( blobs[i], white ? Image::WhiteBlankImageColor : Image::BlackBlankImageColor );
		}
	}
}

} // namespace
