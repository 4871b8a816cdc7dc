// The median levels of regions of a gray image held row by row.
#include "image/quality/RegionColorCalculator.h"

#include "tests/quality/QualityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace QualityTests;
using Image::CRegionColorCalculator;
using Twk::CPtr;
using Twk::CRect;

// Pins down the median level the calculator gives for a region, first on levels placed by hand,
// then against a plain selection from random pixels. An image is set once and can then be queried
// region by region. The result is the level at index n / 2 among the n sorted pixels inside the
// image, or -1 when there are none. The remaining tests cover refused calls and the row locks,
// which last from a successful set until the calculator is destroyed.
TEST( RegionColorCalculatorTest, MedianOfTheRegionsPixelsInsideTheImage )
{
	cv::Mat gray( 20, 30, CV_8UC1, cv::Scalar( 0 ) );
	// Stored out of order, these four fill CRect( 5, 5, 7, 7 ), whose right and bottom edges are
	// exclusive. Index 4 / 2 = 2 of the sorted levels is 30.
	gray.at<uint8_t>( 5, 5 ) = 10;
	gray.at<uint8_t>( 5, 6 ) = 40;
	gray.at<uint8_t>( 6, 5 ) = 30;
	gray.at<uint8_t>( 6, 6 ) = 20;
	gray.at<uint8_t>( 0, 29 ) = 77;
	gray( cv::Rect( 20, 10, 10, 10 ) ).setTo( 200 );
	const CPtr<Image::IImage> image = RasterImage( gray );
	CRegionColorCalculator calculator;
	calculator.SetImage( image.Ptr() );
	struct CCase {
		const char* Name;
		std::vector<CRect> Rects;
		int Level;
	};
	const CCase cases[] = {
		{ "four levels 10, 20, 30, 40: the upper middle", { CRect( 5, 5, 7, 7 ) }, 30 },
		{ "one pixel", { CRect( 29, 0, 30, 1 ) }, 77 },
		{ "entirely outside", { CRect( 40, 0, 50, 10 ) }, -1 },
		{ "above the image", { CRect( 0, -10, 10, -2 ) }, -1 },
		// 100 pixels of 200 inside, the part outside not counted.
		{ "partly outside", { CRect( 20, 10, 45, 40 ) }, 200 },
		// 3 of 200 and 2 of 0 inside: the part outside would make it 0.
		{ "partly outside, the inside deciding", { CRect( 19, 17, 31, 18 ) }, 200 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( calculator.GetRegionColor( RegionOf( c.Rects ).Ptr() ), c.Level ) << c.Name;
	}
}

TEST( RegionColorCalculatorTest, EqualsTheMiddleElementOfTheSortedPixels )
{
	const cv::Mat gray = RandomRaster( 120, 90, CV_8UC1, 7 );
	const CPtr<Image::IImage> image = RasterImage( gray );
	CRegionColorCalculator calculator;
	calculator.SetImage( image.Ptr() );
	std::mt19937 random( 11 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	for( int i = 0; i < 200; i++ ) {
		std::vector<CRect> rects;
		for( int k = uniform( 1, 3 ); k > 0; k-- ) {
			// The ranges reach past the image on each side, so some rectangles hang over an edge
			// and others miss it entirely.
			const int left = uniform( -20, 130 );
			const int top = uniform( -20, 100 );
			rects.emplace_back( left, top, left + uniform( 1, 40 ), top + uniform( 1, 40 ) );
		}
		// A pixel under several rectangles is marked once, so overlaps carry no extra weight in
		// the median.
		const cv::Mat mask = RegionMask( rects, gray.size() );
		std::vector<uint8_t> levels;
		for( int y = 0; y < gray.rows; y++ ) {
			for( int x = 0; x < gray.cols; x++ ) {
				if( mask.at<uint8_t>( y, x ) != 0 ) {
					levels.push_back( gray.at<uint8_t>( y, x ) );
				}
			}
		}
		int expected = -1;
		if( !levels.empty() ) {
			// A partial sort is enough: it puts at index n / 2 the level a full sort would have
			// there, the upper of the two middle ones when n is even.
			std::nth_element( levels.begin(), levels.begin() + static_cast<ptrdiff_t>( levels.size() / 2 ), levels.end() );
			expected = levels[levels.size() / 2];
		}
		ASSERT_EQ( calculator.GetRegionColor( RegionOf( rects ).Ptr() ), expected ) << "region " << i;
	}
}

TEST( RegionColorCalculatorTest, RefusesWhatItCannotMeasure )
{
	const CPtr<Image::IImage> gray = RasterImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 5 ) ) );
	const CPtr<Image::IImage> colour = RasterImage( cv::Mat( 10, 10, CV_8UC3, cv::Scalar( 5, 5, 5 ) ) );
	const CPtr<Image::IImage> blackWhite = BlackWhiteImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 0 ) ) );
	const CPtr<Image::IRegion> region = RegionOf( { CRect( 0, 0, 3, 3 ) } );

	// One object takes all the refused sets in turn, so the closing IsSet check shows that none of
	// them left an image behind.
	CRegionColorCalculator unset;
	EXPECT_INTERNAL_ERROR( unset.GetRegionColor( region.Ptr() ) );
	EXPECT_INTERNAL_ERROR( unset.SetImage( nullptr ) );
	EXPECT_INTERNAL_ERROR( unset.SetImage( colour.Ptr() ) );
	EXPECT_INTERNAL_ERROR( unset.SetImage( blackWhite.Ptr() ) );
	EXPECT_FALSE( unset.IsSet() );

	CRegionColorCalculator set;
	set.SetImage( gray.Ptr() );
	// Even the same image cannot be set twice. The level 5 read at the end shows that the first
	// image survives both refusals.
	EXPECT_INTERNAL_ERROR( set.SetImage( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( set.GetRegionColor( nullptr ) );
	EXPECT_EQ( set.GetRegionColor( region.Ptr() ), 5 );
}

TEST( RegionColorCalculatorTest, HoldsEveryRowUntilDestroyedAndGivesBackAFailedSet )
{
	{
		// No row has the number -1, so the whole image is readable. The pointer outlives the
		// calculator's scope so that the locks can be checked after its destruction.
		const CPtr<CFailingGrayImage> image( new CFailingGrayImage( 8, 6, -1 ) );
		{
			CRegionColorCalculator calculator;
			calculator.SetImage( image.Ptr() );
			EXPECT_TRUE( image->HasLockedLines() );
			EXPECT_EQ( calculator.GetRegionColor( RegionOf( { CRect( 0, 0, 8, 6 ) } ).Ptr() ), 40 );
		}
		EXPECT_FALSE( image->HasLockedLines() );
	}
	const CPtr<CFailingGrayImage> failing( new CFailingGrayImage( 8, 6, 4 ) );
	CRegionColorCalculator calculator;
	// The exception of row 4 passes through unchanged, and locks already taken on other rows must
	// be given back.
	EXPECT_THROW( calculator.SetImage( failing.Ptr() ), std::runtime_error );
	EXPECT_FALSE( failing->HasLockedLines() );
	EXPECT_FALSE( calculator.IsSet() );
	// Rows 0 to 2 are readable in themselves; the query is refused because the failed set left no
	// image.
	EXPECT_INTERNAL_ERROR( calculator.GetRegionColor( RegionOf( { CRect( 0, 0, 3, 3 ) } ).Ptr() ) );
}

} // namespace
