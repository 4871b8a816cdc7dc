// Components of gray maps under the colority and grayness checkers, a
// checker that uses the columns, and the partition beside OpenCV's labelling.
#include "image/transform/GrayConnectedComponents.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ColorityTests;
using Image::CGrayComponent;
using Image::CGrayComponents;

// Checks how the pixels of one-channel maps are grouped into components and recorded with box,
// pixel count and index. Map turns literal rows into a source; it needs at least one row and takes
// the width from the first. The colority and grayness checkers are tried on small maps at their
// limits, while two checkers defined here ignore the size of the values and join always, or only
// on one side of a wall. With the first of these, the grouping must match OpenCV's 8-connected
// labelling.
cv::Mat Map( std::initializer_list<std::initializer_list<int>> rows )
{
	cv::Mat map( static_cast<int>( rows.size() ), static_cast<int>( rows.begin()->size() ), CV_8UC1 );
	int y = 0;
	for( const auto& row : rows ) {
		int x = 0;
		for( const int value : row ) {
			map.at<uint8_t>( y, x++ ) = static_cast<uint8_t>( value );
		}
		y++;
	}
	return map;
}

// Joins every pair of object pixels (values above 0), whatever their values.
class CAlwaysJoining : public Image::IGrayConnectivityChecker {
public:
	bool IsObjectPixel( uint8_t value ) const override { return value != 0; }
	bool AreConnected( int, int, uint8_t, uint8_t ) const override { return true; }
};

// Object pixels above 0 that join unless they lie on both sides of column 3.
class CWallAtColumn3 : public Image::IGrayConnectivityChecker {
public:
	bool IsObjectPixel( uint8_t value ) const override { return value != 0; }
	// Columns 2 and 3 are on different sides, so the pair is refused; 3 and 4 are both past the
	// wall and join.
	bool AreConnected( int x, int neighbourX, uint8_t, uint8_t ) const override { return ( x < 3 ) == ( neighbourX < 3 ); }
};

// Object pixels start at 40 for colority and at 100 for grayness; the value just below gives no
// component, and At returns null there.
TEST( GrayConnectedComponentsTest, ThresholdsOfTheTwoCheckers )
{
	CGrayComponents components = ColorityComponents( Map( { { 40 } } ) );
	ASSERT_EQ( components.Count(), 1 );
	EXPECT_EQ( components[0].Rect, Twk::CRect( 0, 0, 1, 1 ) );
	EXPECT_EQ( components[0].PixelCount, 1 );
	EXPECT_EQ( components.At( 0, 0 ), &components[0] );

	components = ColorityComponents( Map( { { 39 } } ) );
	EXPECT_EQ( components.Count(), 0 );
	EXPECT_EQ( components.At( 0, 0 ), nullptr );

	EXPECT_EQ( GraynessComponents( Map( { { 99, 100 } } ) ).Count(), 1 );
	EXPECT_EQ( GraynessComponents( Map( { { 99 } } ) ).Count(), 0 );
}

TEST( GrayConnectedComponentsTest, NeighboursJoinWhenTheirValuesDifferByAtMost100 )
{
	struct CCase {
		cv::Mat Map;
		int Colority;
		int Grayness;
	};
	// 40 and 141 differ by 101 and stay apart, 40 and 140 join. Grayness counts 1 in both rows
	// because 40 is no object pixel for it; 100 and 201 are two components for both checkers.
	const CCase cases[] = {
		{ Map( { { 40, 141 } } ), 2, 1 },
		{ Map( { { 40, 140 } } ), 1, 1 },
		{ Map( { { 141, 0 }, { 0, 40 } } ), 2, 1 }, // corners
		{ Map( { { 140, 0 }, { 0, 40 } } ), 1, 1 },
		{ Map( { { 0, 40 }, { 140, 0 } } ), 1, 1 },
		{ Map( { { 100, 201 } } ), 2, 2 },
		{ Map( { { 255, 155, 255 } } ), 1, 1 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( ColorityComponents( c.Map ).Count(), c.Colority ) << c.Map;
		EXPECT_EQ( GraynessComponents( c.Map ).Count(), c.Grayness ) << c.Map;
	}
}

TEST( GrayConnectedComponentsTest, RecordsComeInTheRasterOrderOfTheirFirstPixels )
{
	// A component whose top row starts at (5, 0) before one starting at (0, 1),
	// the latter reaching above the former's rows later on.
	cv::Mat map = cv::Mat::zeros( 4, 8, CV_8UC1 );
	// OpenCV's at takes the row first, so this is the pixel at x 5, y 0; components.At below takes
	// x first.
	map.at<uint8_t>( 0, 5 ) = 200;
	map.at<uint8_t>( 1, 5 ) = 200;
	map( cv::Rect( 0, 1, 3, 3 ) ).setTo( 90 );
	map.at<uint8_t>( 3, 7 ) = 50;
	const CGrayComponents components = ColorityComponents( map );
	ASSERT_EQ( components.Count(), 3 );
	// Right and bottom are exclusive: pixels (5, 0) and (5, 1) give the box 5, 0, 6, 2.
	EXPECT_EQ( components[0].Rect, Twk::CRect( 5, 0, 6, 2 ) );
	EXPECT_EQ( components[0].PixelCount, 2 );
	EXPECT_EQ( components[1].Rect, Twk::CRect( 0, 1, 3, 4 ) );
	EXPECT_EQ( components[1].PixelCount, 9 );
	EXPECT_EQ( components[2].Rect, Twk::CRect( 7, 3, 8, 4 ) );
	for( int i = 0; i < 3; i++ ) {
		EXPECT_EQ( components[i].Index, i );
	}
	EXPECT_EQ( components.At( 2, 3 ), &components[1] );
	EXPECT_EQ( components.At( 4, 0 ), nullptr );
}

TEST( GrayConnectedComponentsTest, SingleRowsAndColumnsJoinOnlyAlongThemselves )
{
	// A U shape whose arms join at the bottom: one component, found from two roots.
	const CGrayComponents u = ColorityComponents( Map( { { 90, 0, 90 }, { 90, 0, 90 }, { 90, 90, 90 } } ) );
	ASSERT_EQ( u.Count(), 1 );
	// Nine cells less the two zeros: after the arms merge, each pixel is still counted once.
	EXPECT_EQ( u[0].PixelCount, 7 );
	EXPECT_EQ( ColorityComponents( Map( { { 90, 90, 0, 90 } } ) ).Count(), 2 );
	EXPECT_EQ( ColorityComponents( Map( { { 90 }, { 90 }, { 0 }, { 90 } } ) ).Count(), 2 );
	EXPECT_EQ( ColorityComponents( Map( { { 90 }, { 90 }, { 90 } } ) )[0].Rect, Twk::CRect( 0, 0, 1, 3 ) );
}

TEST( GrayConnectedComponentsTest, ACheckerThatUsesTheColumnsIsAskedForEveryPair )
{
	// All values are equal, so only the columns can split the map. A single pair let through
	// between columns 2 and 3, straight or diagonal, would leave one component.
	const cv::Mat map( 3, 6, CV_8UC1, cv::Scalar( 1 ) );
	const CGrayComponents components = Components( map, CWallAtColumn3() );
	ASSERT_EQ( components.Count(), 2 );
	EXPECT_EQ( components[0].Rect, Twk::CRect( 0, 0, 3, 3 ) );
	EXPECT_EQ( components[1].Rect, Twk::CRect( 3, 0, 6, 3 ) );
}

TEST( GrayConnectedComponentsTest, JoiningAlwaysGivesOpenCVsEightConnectedPartition )
{
	std::vector<cv::Mat> masks;
	for( unsigned seed = 1; seed <= 12; seed++ ) {
		masks.push_back( RandomMask( 20 + static_cast<int>( seed ) * 13, 10 + static_cast<int>( seed ) * 7, seed, 40 ) );
	}
	masks.push_back( TextMask( 3 )( cv::Rect( 200, 250, 900, 700 ) ).clone() );
	for( const cv::Mat& mask : masks ) {
		const CGrayComponents components = Components( mask, CAlwaysJoining() );
		cv::Mat labels;
		cv::Mat stats;
		cv::Mat centroids;
		// OpenCV counts the background as label 0, the records do not.
		const int count = cv::connectedComponentsWithStats( mask, labels, stats, centroids, 8, CV_32S ) - 1;
		ASSERT_EQ( components.Count(), count );
		// The two labellings name the same sets, and the records their boxes.
		std::map<int, const CGrayComponent*> byOpenCV;
		for( int y = 0; y < mask.rows; y++ ) {
			for( int x = 0; x < mask.cols; x++ ) {
				const int label = labels.at<int>( y, x );
				const CGrayComponent* record = components.At( x, y );
				// Both labellings must agree on the background; the continue below then keeps a
				// null record from being read.
				ASSERT_EQ( label == 0, record == nullptr );
				if( label == 0 ) {
					continue;
				}
				// emplace keeps an entry already there, so each pixel of a label must lead to the
				// record its first pixel gave.
				const auto [entry, added] = byOpenCV.emplace( label, record );
				ASSERT_EQ( entry->second, record );
				if( added ) {
					const int* s = stats.ptr<int>( label );
					EXPECT_EQ( record->Rect, Twk::CRect( s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP], s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH],
												 s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT] ) );
					EXPECT_EQ( record->PixelCount, s[cv::CC_STAT_AREA] );
				}
			}
		}
		// Raster order of first pixels.
		for( int i = 1; i < components.Count(); i++ ) {
			// The box's top row holds a pixel of the component, and the leftmost such pixel is its
			// first in raster order. Pairs compare y before x, so (0, 5) comes before (1, 0).
			const auto firstPixel = [&]( const CGrayComponent& c ) {
				for( int x = c.Rect.left; x < c.Rect.right; x++ ) {
					if( components.At( x, c.Rect.top ) == &c ) {
						return std::make_pair( c.Rect.top, x );
					}
				}
				return std::make_pair( -1, -1 );
			};
			EXPECT_LT( firstPixel( components[i - 1] ), firstPixel( components[i] ) );
		}
	}
}

TEST( GrayConnectedComponentsTest, AFailedSearchKeepsTheEarlierResult )
{
	CGrayComponents components = ColorityComponents( Map( { { 90, 0, 90 } } ) );
	EXPECT_INTERNAL_ERROR( Image::FindConnectedComponents( RasterImage( Uniform( 2, 2, Rgb( 1, 2, 3 ) ) ).Ptr(),
		Twk::CPtr<Image::IGrayConnectivityChecker>( new Image::CColorityConnectivityChecker ).Ptr(), components ) );
	// The map is a fit source, so only the null checker can be refused; the count of 2 from the
	// first search must remain.
	EXPECT_INTERNAL_ERROR( Image::FindConnectedComponents( RasterImage( Map( { { 1 } } ) ).Ptr(), nullptr, components ) );
	EXPECT_EQ( components.Count(), 2 );
}

} // namespace
