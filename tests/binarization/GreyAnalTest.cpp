// The gray-level threshold analysis over whole images: its anchors and grid
// rows, the settings of section "Binarization", and the row thresholds
// beside a bilinear interpolation of the grid computed here.
#include "image/binarization/GreyAnal.h"

#include "image/module/Image.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

using namespace BinarizationTests;
using Image::CGreyAnal;
using Image::CStripGeometry;

// The analysis of a gray raster (darkness) at that resolution.
std::unique_ptr<CGreyAnal> Analysed( const cv::Mat& gray, int xResolution = 300, int yResolution = 300, bool search = false )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( gray, xResolution, yResolution );
	// The geometry takes the same size and resolutions as the image, so its strips and bands cover
	// exactly this raster.
	auto analysis = std::make_unique<CGreyAnal>( CStripGeometry::Of( gray.cols, gray.rows, xResolution, yResolution ), search );
	const Twk::CPtr<Image::IGrayImageReader> reader = Image::GetTypedImageReader<Image::CGrayColor>( image.Ptr() );
	// Analyze has to run before the grid or a row is asked for. The reader and the image pointer
	// are locals, so later queries rest on what the analysis keeps from this call.
	analysis->Analyze( *reader );
	return analysis;
}

std::vector<uint8_t> RowThresholds( CGreyAnal& analysis, int y )
{
	analysis.CalculateRowThresholds( y );
	// The row is copied, so it stays as it is when CalculateRowThresholds runs again for another
	// y.
	const uint8_t* row = analysis.GetRowThresholds();
	return std::vector<uint8_t>( row, row + analysis.Geometry().Width );
}

// A crop of a degraded page as darkness.
cv::Mat PageDarkness( int width, int height, int x = 100, int y = 150 )
{
	// The rectangle must lie inside the page. The random test below reaches as far as 499 + 400
	// across and 799 + 300 down.
	const cv::Mat brightness = BrightnessMat( TextPages::StandardDegradedPage( 1 ) )( cv::Rect( x, y, width, height ) );
	cv::Mat gray;
	cv::subtract( cv::Scalar( 255 ), brightness, gray );
	return gray;
}

// The row's thresholds from the grid, interpolated in real numbers.
std::vector<double> Bilinear( const CGreyAnal& analysis, int y )
{
	const auto& rows = analysis.RowAnchors();
	const auto& columns = analysis.ColumnAnchors();
	const auto& values = analysis.ThresholdRows();
	size_t k = 0;
	// Stops at the last anchor row not greater than y. With anchors 0, 49, 100, 124, 150 and y =
	// 57, k is 1 and the next row weighs ( 57 - 49 ) / 51, about 0.16.
	while( k + 1 < rows.size() && rows[k + 1] <= y ) {
		k++;
	}
	std::vector<double> atAnchors( columns.size() );
	for( size_t j = 0; j < columns.size(); j++ ) {
		if( k + 1 < rows.size() ) {
			const double f = static_cast<double>( y - rows[k] ) / ( rows[k + 1] - rows[k] );
			atAnchors[j] = ( 1 - f ) * values[k][j] + f * values[k + 1][j];
		} else {
			// On the last anchor there is no next row to blend with. An image of one row, with its
			// single anchor 0, ends here too.
			atAnchors[j] = values[k][j];
		}
	}
	// The prefill serves an image one column wide: its single anchor gives the loop below no
	// interval to fill.
	std::vector<double> row( static_cast<size_t>( analysis.Geometry().Width ), atAnchors[0] );
	for( size_t j = 0; j + 1 < columns.size(); j++ ) {
		// Both ends are included. An inner anchor is written by two intervals, first with f = 1
		// and then with f = 0, which give the same value.
		for( int x = columns[j]; x <= columns[j + 1]; x++ ) {
			const double f = static_cast<double>( x - columns[j] ) / ( columns[j + 1] - columns[j] );
			row[static_cast<size_t>( x )] = ( 1 - f ) * atAnchors[j] + f * atAnchors[j + 1];
		}
	}
	return row;
}

class GreyAnalTest : public testing::Test {
protected:
	void TearDown() override
	{
		// A setting left behind would reach the analyses of the next test. TearDown runs even when
		// a failed assertion ends the test body early.
		for( const char16_t* key : { u"UsePredefinedThreshold", u"PredefinedThreshold", u"ShouldCorrectThreshold", u"ThresholdDelta", u"FitToSingleCluster" } ) {
			Twk::RemoveSetting( u"Binarization", key );
		}
	}
};

TEST_F( GreyAnalTest, AnchorsOfStripsAndBands )
{
	// A strip or band has an anchor one third in from each side, except that the image's own edges
	// replace the outermost ones. For width 161 the first strip gives 0 and 79 - 26 = 53, the
	// second 80 + 26 = 106 and 159 - 26 = 133, and the last, one pixel wide, has both anchors
	// merged at 160. Shorter last strips use their own third: 10 pixels from 80 give 83 and 89.
	const struct {
		const char* Name;
		int Width;
		int Height;
		std::vector<int> Columns;
		std::vector<int> Rows;
	} cases[] = {
		// Strips 80 wide (thirds of 26), bands 75 high (thirds of 25).
		{ "narrower than a strip", 50, 75, { 0, 49 }, { 0, 74 } },
		{ "last strip one pixel wide", 161, 75, { 0, 53, 106, 133, 160 }, { 0, 74 } },
		{ "last strip two pixels wide", 162, 75, { 0, 53, 106, 133, 160, 161 }, { 0, 74 } },
		{ "last band of one row", 80, 151, { 0, 79 }, { 0, 49, 100, 124, 150 } },
		{ "last band of two rows", 80, 152, { 0, 79 }, { 0, 49, 100, 124, 150, 151 } },
		{ "one band of one row", 90, 1, { 0, 53, 83, 89 }, { 0 } },
		{ "one column", 1, 160, { 0 }, { 0, 49, 100, 124, 153, 159 } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto analysis = Analysed( TransformTests::RandomRaster( c.Width, c.Height, CV_8UC1, 7 ) );
		EXPECT_EQ( analysis->ColumnAnchors(), c.Columns );
		EXPECT_EQ( analysis->RowAnchors(), c.Rows );
		ASSERT_EQ( analysis->ThresholdRows().size(), c.Rows.size() );
		for( const auto& values : analysis->ThresholdRows() ) {
			ASSERT_EQ( values.size(), c.Columns.size() );
			for( const int value : values ) {
				// Grid values are level numbers from 0 to 63 times 4, hence multiples of 4 up to
				// 252.
				EXPECT_TRUE( value >= 0 && value <= 252 && value % 4 == 0 ) << value;
			}
		}
	}
	// Resolution 0: strips and bands of 8.
	const auto small = Analysed( TransformTests::RandomRaster( 20, 20, CV_8UC1, 3 ), 0, 0 );
	// The third of 8 is 2, so the full strips give 0, 5 and 10, 13. The last strip covers 16 to 19
	// with a third of 1, which gives 17 and 19.
	EXPECT_EQ( small->ColumnAnchors(), ( std::vector<int>{ 0, 5, 10, 13, 17, 19 } ) );
	EXPECT_EQ( small->RowAnchors(), ( std::vector<int>{ 0, 5, 10, 13, 17, 19 } ) );
}

TEST_F( GreyAnalTest, OneStripHoldsOneThresholdPerBand )
{
	const auto analysis = Analysed( PageDarkness( 60, 400 ) );
	for( const auto& values : analysis->ThresholdRows() ) {
		EXPECT_EQ( values[0], values[1] );
	}
	// Rows between anchors lie between the values of the two bands around them.
	const auto& anchors = analysis->RowAnchors();
	for( int y = 0; y < 400; y++ ) {
		// The first anchor is 0, so k is at least 1 and k - 1 is the last anchor not after y. On
		// the final anchor k equals the anchor count, and the std::min below keeps the index
		// inside the grid.
		const size_t k = static_cast<size_t>( std::upper_bound( anchors.begin(), anchors.end(), y ) - anchors.begin() );
		const int a = analysis->ThresholdRows()[k - 1][0];
		const int b = analysis->ThresholdRows()[std::min( k, anchors.size() - 1 )][0];
		for( const uint8_t t : RowThresholds( *analysis, y ) ) {
			// One unit of slack below allows for rounding down in the row thresholds; above the
			// larger value none is allowed. The sum is an int, so t = 255 does not wrap.
			EXPECT_GE( t + 1, std::min( a, b ) ) << y;
			EXPECT_LE( t, std::max( a, b ) ) << y;
		}
	}
}

// Random images, resolutions and sizes; every row in a random order.
TEST_F( GreyAnalTest, RowThresholdsAreTheBilinearGrid )
{
	std::mt19937 random( 21 );
	const int resolutions[] = { 0, 72, 150, 200, 300 };
	for( int trial = 0; trial < 10; trial++ ) {
		const int width = 1 + static_cast<int>( random() % 400 );
		const int height = 1 + static_cast<int>( random() % 300 );
		const int xResolution = resolutions[random() % 5];
		const int yResolution = resolutions[random() % 5];
		const cv::Mat gray = trial % 2 == 0 ? PageDarkness( width, height, static_cast<int>( random() % 500 ), static_cast<int>( random() % 800 ) )
											: TransformTests::RandomRaster( width, height, CV_8UC1, static_cast<unsigned>( trial ) );
		const auto analysis = Analysed( gray, xResolution, yResolution );
		std::vector<int> rows( static_cast<size_t>( height ) );
		std::iota( rows.begin(), rows.end(), 0 );
		// A shuffled order checks that a row's result does not depend on which row was calculated
		// before it.
		std::shuffle( rows.begin(), rows.end(), random );
		for( const int y : rows ) {
			const std::vector<uint8_t> actual = RowThresholds( *analysis, y );
			const std::vector<double> expected = Bilinear( *analysis, y );
			for( int x = 0; x < width; x++ ) {
				ASSERT_NEAR( actual[static_cast<size_t>( x )], expected[static_cast<size_t>( x )], 1.0 )
					<< "trial " << trial << " " << width << " x " << height << " at " << x << ", " << y;
			}
		}
		// The valid rows are 0 to height - 1, so these are the nearest ones outside on either
		// side.
		EXPECT_INTERNAL_ERROR( analysis->CalculateRowThresholds( height ) );
		EXPECT_INTERNAL_ERROR( analysis->CalculateRowThresholds( -1 ) );
	}
	EXPECT_INTERNAL_ERROR( CGreyAnal( CStripGeometry(), false ) );
}

TEST_F( GreyAnalTest, PredefinedThresholdAndDelta )
{
	const cv::Mat gray = PageDarkness( 300, 200 );
	// The result is held to 0..255, and the delta counts only when correction is on: 100 - 12
	// gives 88, 200 + 100 stops at 255, and 20 with a delta of -50 stays 20 while correction is
	// off. The last two rows take the delta to the limits of a 32-bit int.
	const struct {
		const char16_t* Predefined;
		const char16_t* Correct;
		const char16_t* Delta;
		int Expected;
	} cases[] = {
		{ u"128", u"false", u"0", 128 },
		{ u"300", u"false", u"0", 255 },
		{ u"-5", u"false", u"0", 0 },
		{ u"100", u"true", u"-12", 88 },
		{ u"200", u"true", u"100", 255 },
		{ u"20", u"true", u"-50", 0 },
		{ u"20", u"false", u"-50", 20 },
		{ u"0", u"true", u"2147483647", 255 },
		{ u"255", u"true", u"-2147483648", 0 },
	};
	Twk::SetSetting( u"Binarization", u"UsePredefinedThreshold", u"true" );
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Expected );
		Twk::SetSetting( u"Binarization", u"PredefinedThreshold", c.Predefined );
		Twk::SetSetting( u"Binarization", u"ShouldCorrectThreshold", c.Correct );
		Twk::SetSetting( u"Binarization", u"ThresholdDelta", c.Delta );
		const auto analysis = Analysed( gray );
		for( const int y : { 0, 57, 199 } ) {
			const std::vector<uint8_t> row = RowThresholds( *analysis, y );
			EXPECT_TRUE( std::all_of( row.begin(), row.end(), [&]( uint8_t t ) { return t == c.Expected; } ) ) << y;
		}
	}
	// The delta moves the thresholds of the strips too.
	Twk::SetSetting( u"Binarization", u"UsePredefinedThreshold", u"false" );
	// The last case above left ThresholdDelta at the smallest int, so the plain analysis depends
	// on correction being off.
	Twk::SetSetting( u"Binarization", u"ShouldCorrectThreshold", u"false" );
	const auto plain = Analysed( gray );
	Twk::SetSetting( u"Binarization", u"ShouldCorrectThreshold", u"true" );
	Twk::SetSetting( u"Binarization", u"ThresholdDelta", u"7" );
	const auto shifted = Analysed( gray );
	for( const int y : { 0, 100, 199 } ) {
		const std::vector<uint8_t> a = RowThresholds( *plain, y );
		const std::vector<uint8_t> b = RowThresholds( *shifted, y );
		for( size_t x = 0; x < a.size(); x++ ) {
			// The shift must be exact at each pixel, between anchors as well, and stops at 255: a
			// plain 250 would become 255, not 257.
			EXPECT_EQ( b[x], std::min( a[x] + 7, 255 ) );
		}
	}
}

} // namespace
