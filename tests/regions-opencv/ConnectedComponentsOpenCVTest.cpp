// The connected components of black-white images agree exactly with OpenCV's
// 8-connected labelling (count, bounding boxes, pixel counts, and the pixels
// of every component) on seeded random pages and on text-like A4 pages.
#include "bench/model/TextPage.h"
#include "image/regions/ConnectedComponents.h"
#include "image/regions/RegionImpl.h"
#include "tests/model/StoredImages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

using TestSupport::CBitmap;
using Twk::CPtr;

// Left, top, width, height and pixel count of a component.
using CStats = std::tuple<int, int, int, int, int>;

// OpenCV labels the non-zero pixels and leaves zero as background, so black becomes 255 and white
// becomes 0.
cv::Mat MatOf( const CBitmap& bitmap )
{
	cv::Mat mat( bitmap.Height, bitmap.Width, CV_8U );
	for( int y = 0; y < bitmap.Height; y++ ) {
		for( int x = 0; x < bitmap.Width; x++ ) {
			mat.at<uint8_t>( y, x ) = bitmap.Black( x, y ) ? 255 : 0;
		}
	}
	return mat;
}

// Compares the two labellings from both sides: each region's rectangles are checked pixel by pixel
// against OpenCV's label image, then the sorted boxes and areas must be equal. A failed ASSERT
// leaves only this function, so the caller's loop still goes on to its next page.
void ExpectAgreement( const CBitmap& bitmap )
{
	const CPtr<Image::IImage> image = TestSupport::MemoryBWImage( bitmap );
	Twk::CArray<CPtr<Image::IRegion>> regions;
	Image::FindConnectedComponents( image.Ptr(), regions );

	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int labelCount = cv::connectedComponentsWithStats( MatOf( bitmap ), labels, stats, centroids, 8, CV_32S );
	// Label 0 is the background and is counted too, so an all-white page gives labelCount 1 and
	// must give no regions.
	ASSERT_EQ( static_cast<int>( regions.size() ), labelCount - 1 );

	std::vector<CStats> expected;
	for( int label = 1; label < labelCount; label++ ) {
		expected.emplace_back( stats.at<int>( label, cv::CC_STAT_LEFT ), stats.at<int>( label, cv::CC_STAT_TOP ),
			stats.at<int>( label, cv::CC_STAT_WIDTH ), stats.at<int>( label, cv::CC_STAT_HEIGHT ), stats.at<int>( label, cv::CC_STAT_AREA ) );
	}
	std::vector<CStats> found;
	std::set<int> seenLabels;
	for( const CPtr<Image::IRegion>& region : regions ) {
		const Twk::CRect bounds = region->GetBoundingRect();
		found.emplace_back( bounds.left, bounds.top, bounds.Width(), bounds.Height(), region->GetArea() );
		// Every pixel of a component carries the component's one label.
		Twk::CArray<Twk::CRect> rects;
		region->GetRects( rects );
		const int label = labels.at<int>( rects.front().top, rects.front().left );
		// A second region with a label already seen would mean that one component was split in
		// two, so the insertion must be new each time.
		ASSERT_TRUE( seenLabels.insert( label ).second );
		for( const Twk::CRect& rect : rects ) {
			for( int y = rect.top; y < rect.bottom; y++ ) {
				for( int x = rect.left; x < rect.right; x++ ) {
					ASSERT_EQ( labels.at<int>( y, x ), label );
				}
			}
		}
	}
	// The two sides may number their components differently; sorting makes the comparison
	// independent of order, while duplicates still count.
	std::sort( expected.begin(), expected.end() );
	std::sort( found.begin(), found.end() );
	EXPECT_EQ( found, expected );
}

TEST( ConnectedComponentsOpenCVTest, SeededRandomPages )
{
	std::mt19937 random( 2024 );
	for( int round = 0; round < 40; round++ ) {
		SCOPED_TRACE( round );
		// Sizes run from 1 x 1 to 400 x 300, so pages a single pixel wide or high are possible.
		CBitmap bitmap( 1 + static_cast<int>( random() % 400 ), 1 + static_cast<int>( random() % 300 ) );
		// Uniform noise, or random runs of every length.
		const bool noise = round % 2 == 0;
		const int density = static_cast<int>( random() % 80 );
		for( int y = 0; y < bitmap.Height; y++ ) {
			// Drawn in the noise rounds as well, where the bits go unused but still advance the
			// generator.
			const RleReference::CBits bits = RleReference::RandomBits( random, bitmap.Width );
			for( int x = 0; x < bitmap.Width; x++ ) {
				// A density of 30 blackens the draws 0 to 29, about 30 pixels in 100; a density of
				// 0 leaves a noise page white.
				bitmap.Set( x, y, noise ? static_cast<int>( random() % 100 ) < density : bits[x] != 0 );
			}
		}
		ExpectAgreement( bitmap );
	}
}

TEST( ConnectedComponentsOpenCVTest, TextLikePages )
{
	for( const unsigned seed : { 1u, 2u } ) {
		SCOPED_TRACE( seed );
		const std::vector<std::vector<uint8_t>> rows = BenchModel::TextPage( seed );
		CBitmap bitmap( BenchModel::PageWidth, BenchModel::PageHeight );
		// The generator is consulted only where the text is white, since the test for dust comes
		// after the ||. About one such pixel in 2000 turns black, and a speck touching a letter
		// joins its component.
		std::mt19937 random( seed );
		for( int y = 0; y < bitmap.Height; y++ ) {
			for( int x = 0; x < bitmap.Width; x++ ) {
				// Specks of dust over the text.
				bitmap.Set( x, y, rows[y][x] != 0 || random() % 2000 == 0 );
			}
		}
		ExpectAgreement( bitmap );
	}
}

} // namespace
