// The pyramid fill: the reduction and expansion rules, the planes of the
// edge cases, the vector row kernel beside the scalar one, and the fill of
// seeded planes beside a plain model and within the range of the kept values.
#include "image/binarization/InpaintingPyramid.h"

#include "tests/inpainting/InpaintingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace InpaintingTests;

// Entries 1 and 2 are the pair under the reduced pixel and alone decide its flag; entries 0 and 3
// only shift the value. Rounding happens twice: 0, 0, 1, 0 gives (0 + 1 + 1) / 2 = 1 for the pair,
// 0 for the outer two, then (1 + 0 + 1) / 2 = 1.
TEST( InpaintingPyramidTest, ReducedPixels )
{
	// Pixels 2i - 1, 2i, 2i + 1, 2i + 2 (K known, - missing).
	const struct {
		const char* Flags;
		uint8_t Values[4];
		uint8_t Flag;
		uint8_t Value;
	} cases[] = {
		{ "KKKK", { 10, 20, 31, 40 }, 255, 26 }, // pair 26, outer 25 -> 26
		{ "-KK-", { 99, 20, 31, 99 }, 255, 26 }, // no outer pair: the pair alone
		{ "-K--", { 99, 20, 77, 99 }, 255, 20 }, // the known centre pixel
		{ "--K-", { 99, 20, 77, 99 }, 255, 77 },
		{ "K-K-", { 10, 20, 30, 99 }, 255, 20 }, // outer: the left one
		{ "-K-K", { 99, 20, 30, 41 }, 255, 31 }, // outer: the right one
		{ "K--K", { 10, 20, 30, 40 }, 0, 28 },   // centre missing: missing
		{ "----", { 10, 20, 30, 40 }, 0, 30 },   // v(2i + 1)
		{ "KKKK", { 0, 0, 1, 0 }, 255, 1 },      // means round half up
	};
	for( const auto& test : cases ) {
		uint8_t flags[4];
		for( int k = 0; k < 4; k++ ) {
			flags[k] = test.Flags[k] == 'K' ? 255 : 0;
		}
		// One is neither of the two flag values, so a call that leaves the flag unwritten fails.
		uint8_t flag = 1;
		uint8_t value = 1;
		Image::CalculateReducedPixel( flag, value, flags, test.Values );
		EXPECT_EQ( flag, test.Flag ) << test.Flags;
		// The value of a missing pixel is left free, so 28 and 30 are not compared: in
		// CPyramidModel the expansion overwrites such a value before it can reach the result.
		if( test.Flag != 0 ) {
			EXPECT_EQ( value, test.Value ) << test.Flags;
		}
	}
}

// The weights are 3 to 1 and the shift cuts off: (3 * 0 + 1) >> 2 and (0 + 3 * 1) >> 2 are both 0,
// where rounding to nearest would give 0 and 1.
TEST( InpaintingPyramidTest, HalfValuesZeroAndOneGiveZeroAndZero )
{
	const uint8_t half[] = { 0, 1 };
	for( const auto expand : { &Image::ExpandRow, &Image::ExpandRowScalar } ) {
		uint8_t full[3] = { 7, 7, 7 };
		const uint8_t flags[3] = { 255, 0, 0 };
		expand( full, half, flags, 1 );
		EXPECT_EQ( full[0], 7 );
		EXPECT_EQ( full[1], 0 );
		EXPECT_EQ( full[2], 0 );
	}
}

TEST( InpaintingPyramidTest, VectorAndScalarRowKernelsAgree )
{
	std::mt19937 random( 11 );
	for( int pairs = 0; pairs <= 80; pairs++ ) {
		// Pair i reads half values i and i + 1, hence one more than the pairs. The last pixel a
		// pair sets is 2 * pairs, so full ends with a spare byte where a stray write by one kernel
		// can show.
		std::vector<uint8_t> half( static_cast<size_t>( pairs ) + 1 );
		std::vector<uint8_t> full( 2 * static_cast<size_t>( pairs ) + 2 );
		std::vector<uint8_t> flags( full.size() );
		for( uint8_t& v : half ) {
			v = static_cast<uint8_t>( random() );
		}
		for( size_t i = 0; i < full.size(); i++ ) {
			full[i] = static_cast<uint8_t>( random() );
			flags[i] = random() % 3 == 0 ? 255 : 0;
		}
		// The kernels expand in place and leave known pixels, so the copy is taken before the
		// first call.
		std::vector<uint8_t> scalar = full;
		Image::ExpandRow( full.data(), half.data(), flags.data(), pairs );
		Image::ExpandRowScalar( scalar.data(), half.data(), flags.data(), pairs );
		EXPECT_EQ( full, scalar ) << pairs;
	}
}

TEST( InpaintingPyramidTest, EdgeCasePlanes )
{
	const auto uniform = []( int w, int h, int v ) { return cv::Mat( h, w, CV_8UC1, cv::Scalar( v ) ); };
	const auto onePixel = []( int w, int h, int x, int y ) {
		cv::Mat flags = cv::Mat::zeros( h, w, CV_8UC1 );
		flags.at<uint8_t>( y, x ) = 255;
		return flags;
	};
	const struct {
		const char* Name;
		cv::Mat Values;
		cv::Mat Flags;
		cv::Mat Expected;
	} cases[] = {
		{ "1 x 1 known", uniform( 1, 1, 9 ), uniform( 1, 1, 255 ), uniform( 1, 1, 9 ) },
		{ "1 x 1 missing", uniform( 1, 1, 9 ), uniform( 1, 1, 0 ), uniform( 1, 1, 9 ) },
		{ "all known", RandomRaster( 37, 21, CV_8UC1, 1 ), uniform( 37, 21, 255 ), RandomRaster( 37, 21, CV_8UC1, 1 ) },
		{ "nothing known", RandomRaster( 37, 21, CV_8UC1, 2 ), uniform( 37, 21, 0 ), RandomRaster( 37, 21, CV_8UC1, 2 ) },
		{ "one known pixel", uniform( 37, 21, 3 ).setTo( 80, onePixel( 37, 21, 30, 4 ) ), onePixel( 37, 21, 30, 4 ), uniform( 37, 21, 80 ) },
		{ "one known corner", uniform( 64, 64, 3 ).setTo( 201, onePixel( 64, 64, 63, 63 ) ), onePixel( 64, 64, 63, 63 ), uniform( 64, 64, 201 ) },
		{ "width 1", uniform( 1, 9, 5 ).setTo( 60, onePixel( 1, 9, 0, 2 ) ), onePixel( 1, 9, 0, 2 ), uniform( 1, 9, 60 ) },
		{ "height 1", uniform( 9, 1, 5 ).setTo( 60, onePixel( 9, 1, 6, 0 ) ), onePixel( 9, 1, 6, 0 ), uniform( 9, 1, 60 ) },
	};
	for( const auto& test : cases ) {
		// A lone known pixel spreads unchanged: next to missing neighbours its value is taken
		// alone, and (3 * 80 + 80) >> 2 is 80 again.
		EXPECT_TRUE( SameMat( FillPlane( test.Values, test.Flags ), test.Expected ) ) << test.Name;
	}
	// Lines of one pixel between two known ends: the interpolation of a line.
	cv::Mat row = cv::Mat::zeros( 1, 5, CV_8UC1 );
	row.at<uint8_t>( 0, 4 ) = 100;
	cv::Mat ends = cv::Mat::zeros( 1, 5, CV_8UC1 );
	ends.at<uint8_t>( 0, 0 ) = 255;
	ends.at<uint8_t>( 0, 4 ) = 255;
	const cv::Mat filled = FillPlane( row, ends );
	EXPECT_EQ( filled.at<uint8_t>( 0, 0 ), 0 );
	EXPECT_EQ( filled.at<uint8_t>( 0, 4 ), 100 );
	for( int x = 1; x < 4; x++ ) {
		EXPECT_LE( filled.at<uint8_t>( 0, x - 1 ), filled.at<uint8_t>( 0, x ) ) << x;
	}
	EXPECT_TRUE( SameMat( filled, CPyramidModel::Fill( row, ends ) ) );
	// Transposing swaps width steps for height steps. The results agree here because steps along a
	// side of one pixel are skipped; on larger planes the order of the steps can change the
	// rounding.
	EXPECT_TRUE( SameMat( FillPlane( row.t(), ends.t() ), filled.t() ) );
}

TEST( InpaintingPyramidTest, SeededPlanesMatchTheModelAndStayWithinTheKeptRange )
{
	std::mt19937 random( 5 );
	for( int seed = 0; seed < 40; seed++ ) {
		const int width = 1 + static_cast<int>( random() % 90 );
		const int height = 1 + static_cast<int>( random() % 70 );
		const int kept = static_cast<int>( random() % 1000 );
		const cv::Mat values = RandomRaster( width, height, CV_8UC1, static_cast<unsigned>( seed ) );
		cv::Mat flags = RandomFlags( width, height, static_cast<unsigned>( seed ) + 100, kept );
		// The share may be as low as 0, and without a known pixel the fill changes nothing, so one
		// is forced.
		flags.at<uint8_t>( static_cast<int>( random() % height ), static_cast<int>( random() % width ) ) = 255;
		cv::Mat filled = FillPlane( values, flags );
		ASSERT_TRUE( SameMat( filled, CPyramidModel::Fill( values, flags ) ) ) << width << " x " << height << ", " << kept;
		double low = 0;
		double high = 0;
		cv::minMaxLoc( values, &low, &high, nullptr, nullptr, flags );
		const cv::Mat missing = flags == 0;
		EXPECT_TRUE( SameMat( filled.setTo( 0, missing ), values.clone().setTo( 0, missing ) ) ) << "kept pixels changed";
		// The setTo above zeroed the missing pixels of filled in place, so their values have to be
		// computed again for the range check.
		const cv::Mat refilled = FillPlane( values, flags );
		double filledLow = 0;
		double filledHigh = 0;
		cv::minMaxLoc( refilled, &filledLow, &filledHigh, nullptr, nullptr, missing );
		// With an empty mask minMaxLoc has no pixel to report, so a plane without missing pixels
		// skips the range check.
		if( cv::countNonZero( missing ) > 0 ) {
			EXPECT_GE( filledLow, low ) << width << " x " << height;
			EXPECT_LE( filledHigh, high ) << width << " x " << height;
		}
	}
}

TEST( InpaintingPyramidTest, ThePlanesWithLevelsOfOddAndEvenSides )
{
	// A column of known values beside missing ones, sides around 16 and 32
	// pixel vector steps.
	for( const int side : { 2, 3, 15, 16, 17, 31, 32, 33, 34, 65 } ) {
		// The plane is side wide and side + 1 high, so one side is odd and the other even. Halving
		// rounds up, as in 65, 33, 17, 9, 5, 3, 2, 1.
		const cv::Mat values = RandomRaster( side, side + 1, CV_8UC1, static_cast<unsigned>( side ) );
		cv::Mat flags = cv::Mat::zeros( side + 1, side, CV_8UC1 );
		flags.col( side / 2 ).setTo( 255 );
		flags.row( side / 3 ).setTo( 255 );
		EXPECT_TRUE( SameMat( FillPlane( values, flags ), CPyramidModel::Fill( values, flags ) ) ) << side;
	}
}

} // namespace
