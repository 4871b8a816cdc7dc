/*
 * Checks the slant found for black and white images and the stroke width estimated from their
 * horizontal runs. The slant is one of 63 shears k / 1024, k from -31 to 31, and the best one
 * makes the row counts of black pixels most uneven. ReferenceMeasures computes that unevenness
 * pixel by pixel and BestShear picks the winner, giving an independent answer to compare with on
 * drawn lines and random fields. SlantK turns the returned fraction back into k.
 */
#include "image/forms/VerticalSlantCalculator.h"
#include "tests/forms/FormFixtures.h"

#include "framework/Rational.h"

#include <array>

namespace FormTests {
namespace {

using Image::CVerticalSlantCalculator;

// The fraction comes back reduced, so k is restored by scaling to 1024: 8 / 1024 arrives as 1 /
// 128 and gives 1 x (1024 / 128) = 8. The denominator must divide 1024, or the division would lose
// a remainder.
int SlantK( const Twk::rational& slant )
{
	EXPECT_EQ( 1024 % slant.Denominator(), 0 );
	return slant.Numerator() * ( 1024 / slant.Denominator() );
}

// A line one pixel thick from (0, y0) whose row moves by one every step
// columns, up (rising) or down.
cv::Mat SteppedLine( int width, int height, int y0, int step, bool rising, int thickness = 1 )
{
	cv::Mat mask = cv::Mat::zeros( height, width, CV_8UC1 );
	for( int x = 0; x < width; x++ ) {
		// The division is whole: with a step of 128, columns 0 to 127 stay at y0 and column 1023
		// is 7 rows away. The caller must choose y0 and the height so that the line stays inside
		// the mask.
		const int y = y0 + ( rising ? -1 : 1 ) * ( x / step );
		mask( cv::Rect( x, y, 1, thickness ) ).setTo( 255 );
	}
	return mask;
}

// The measures of the 63 shears pixel by pixel (index k + 31), in 64 bits
// or, wrapping, in 32 as the unmended rule takes them.
std::array<int64_t, 63> ReferenceMeasures( const cv::Mat& mask, bool thirtyTwoBits )
{
	const int rows = mask.rows;
	std::vector<std::array<int64_t, 63>> counters( static_cast<size_t>( rows ) );
	for( auto& row : counters ) {
		row.fill( 0 );
	}
	for( int y = 0; y < rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			if( mask.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			// Index 31 is the level case, which counts each black pixel in its own row.
			counters[static_cast<size_t>( y )][31]++;
			for( int k = 1; k <= 31; k++ ) {
				// Both divisions drop their remainders, in this order. For k = 5 a column block is
				// 1024 / 5 = 204 wide, so column 2200 moves by 10 rows; computing x * k / 1024
				// would give other steps.
				const int b = x / ( 1024 / k );
				if( y + b < rows ) {
					counters[static_cast<size_t>( y + b )][static_cast<size_t>( 31 + k )]++;
				}
				// Pixels pushed out of the image are not counted, and the limits differ: a
				// positive shear may fill the last row, but a negative one never counts row 0. The
				// totals s therefore differ between shears.
				if( y - b >= 1 ) {
					counters[static_cast<size_t>( y - b )][static_cast<size_t>( 31 - k )]++;
				}
			}
		}
	}
	std::array<int64_t, 63> measures{};
	for( int i = 0; i < 63; i++ ) {
		int64_t s = 0;
		int64_t q = 0;
		// The measure is the mean of the squared row counts less the square of their mean. For the
		// line rising a row every 128 columns, k = 8 puts 1024 pixels in one of 40 rows: 26214 -
		// 655 = 25559. Unsheared, eight rows hold 128 each: 3276 - 655 = 2621.
		for( int y = 0; y < rows; y++ ) {
			s += counters[static_cast<size_t>( y )][static_cast<size_t>( i )];
			q += counters[static_cast<size_t>( y )][static_cast<size_t>( i )] * counters[static_cast<size_t>( y )][static_cast<size_t>( i )];
		}
		if( thirtyTwoBits ) {
			// The product is taken unsigned, where wrapping is defined, and then read as signed. A
			// total of 46741 squares to 2184721081, which reads as -2110246215, so the subtraction
			// below adds 23447 instead of taking away 24274.
			const int32_t square = static_cast<int32_t>( static_cast<uint32_t>( s ) * static_cast<uint32_t>( s ) );
			measures[static_cast<size_t>( i )] = static_cast<int32_t>( static_cast<uint32_t>( q / rows ) - static_cast<uint32_t>( square / ( rows * rows ) ) );
		} else {
			measures[static_cast<size_t>( i )] = q / rows - s * s / ( int64_t{ rows } * rows );
		}
	}
	return measures;
}

// The candidates in their order (0, 1..31, -1..-31), strictly greater from
// -32768.
int BestShear( const std::array<int64_t, 63>& measures )
{
	// On equal measures the earlier candidate stays, so level wins over an equal shear and a
	// positive k over an equal negative one.
	int best = 0;
	int64_t value = -32768;
	const auto consider = [&]( int k ) {
		if( measures[static_cast<size_t>( k + 31 )] > value ) {
			value = measures[static_cast<size_t>( k + 31 )];
			best = k;
		}
	};
	consider( 0 );
	for( int k = 1; k <= 31; k++ ) {
		consider( k );
	}
	for( int k = 1; k <= 31; k++ ) {
		consider( -k );
	}
	return best;
}

TEST( VerticalSlantCalculatorTest, FindsTheShearThatLinesTheContentUp )
{
	struct CCase {
		const char* Name;
		cv::Mat Mask;
		int K;
	};
	const CCase cases[] = {
		// Every measure 0: k = 0 comes first.
		{ "no black", cv::Mat::zeros( 40, 300, CV_8UC1 ), 0 },
		{ "rising a row every 128 columns", SteppedLine( 1024, 40, 30, 128, true ), 8 },
		{ "falling a row every 128 columns", SteppedLine( 1024, 40, 5, 128, false ), -8 },
		{ "rising a row every 64 columns", SteppedLine( 1024, 60, 40, 64, true, 3 ), 16 },
		{ "level", SteppedLine( 700, 20, 10, 100000, true, 2 ), 0 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( c.Mask );
		const CVerticalSlantCalculator calculator( image.Ptr() );
		EXPECT_EQ( calculator.Resolution, 300 );
		const Twk::rational slant = calculator.CalculateSlant( image.Ptr() );
		EXPECT_EQ( SlantK( slant ), c.K );
		// The expected k is checked against the reference as well, which ties the hand-written
		// numbers to the measure.
		EXPECT_EQ( SlantK( slant ), BestShear( ReferenceMeasures( c.Mask, false ) ) );
	}
}

TEST( VerticalSlantCalculatorTest, MeasuresInSixtyFourBits )
{
	// 2400 x 300: one bar rising 5 rows per 1024 columns in seeded specks,
	// and a block in the bottom right corner that every positive shear
	// pushes out (but for a few rows at k = 1); 46,741 black pixels in all.
	// S x S passes 2^31 where the block stays: in 32 bits the wrap favours
	// those shears.
	cv::Mat mask = cv::Mat::zeros( 300, 2400, CV_8UC1 );
	// The block is 1000 pixels. With it the total is 46741, whose square passes 2^31; without it
	// 45741, whose square does not.
	mask( cv::Rect( 2200, 295, 200, 5 ) ).setTo( 255 );
	for( int x = 0; x < 2400; x++ ) {
		mask.at<uint8_t>( 150 - x * 5 / 1024, x ) = 255;
	}
	// The standard fixes the sequence of mt19937, so the seed gives the same specks everywhere.
	// They fall in rows 1 to 280, clear of the block in rows 295 to 299.
	std::mt19937 random( 7 );
	for( int count = cv::countNonZero( mask ); count < 46741; ) {
		uint8_t& pixel = mask.at<uint8_t>( 1 + static_cast<int>( random() % 280 ), static_cast<int>( random() % 2400 ) );
		// A speck that hits a black pixel adds nothing, so the loop stops at exactly 46741.
		count += pixel == 0 ? 1 : 0;
		pixel = 255;
	}
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
	const int k = SlantK( CVerticalSlantCalculator( image.Ptr() ).CalculateSlant( image.Ptr() ) );
	EXPECT_EQ( k, BestShear( ReferenceMeasures( mask, false ) ) );
	// The bar steps every 204.8 columns but the shear for 5 every 204, so a neighbouring k is
	// accepted too.
	EXPECT_NEAR( k, 5, 1 );
	EXPECT_LE( BestShear( ReferenceMeasures( mask, true ) ), 1 );
}

TEST( VerticalSlantCalculatorTest, RandomFieldsMatchThePixelReference )
{
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		// Sizes run from 397 x 41 to 882 x 96. Below 1024 columns k = 1 moves nothing and ties
		// with k = 0, so the order of the candidates matters here.
		const cv::Mat mask = RandomField( 300 + 97 * static_cast<int>( seed ), 30 + 11 * static_cast<int>( seed ), seed );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
		EXPECT_EQ( SlantK( CVerticalSlantCalculator( image.Ptr() ).CalculateSlant( image.Ptr() ) ), BestShear( ReferenceMeasures( mask, false ) ) ) << seed;
	}
}

TEST( VerticalSlantCalculatorTest, StrokeWidthIsTheLengthHoldingThirtyPercentLessOne )
{
	struct CCase {
		const char* Name;
		std::vector<Twk::CRect> Runs;
		int Resolution;
		int Width;
	};
	// Runs are weighed by their pixels, not their number: in the first case of two lengths the 10
	// short runs outnumber the 5 long ones and still hold too little. The floor of Resolution /
	// 100 turns 3 - 1 = 2 into 3 at 300 dpi, but does not apply without black, where the width is
	// 0.
	const CCase cases[] = {
		{ "no black", {}, 300, 0 },
		{ "runs of 7", { { 0, 0, 7, 5 }, { 20, 3, 27, 9 } }, 300, 6 },
		// Resolution / 100 when larger.
		{ "runs of 3", { { 0, 0, 3, 5 } }, 300, 3 },
		{ "runs of 3 at 200 dpi", { { 0, 0, 3, 5 } }, 200, 2 },
		// 10 rows of 2 (20 pixels) and 5 of 10 (50): 2 x 10 / 70 < 30 %,
		// so the length is 10.
		{ "two lengths", { { 0, 0, 2, 10 }, { 30, 0, 40, 5 } }, 100, 9 },
		// 20 rows of 2 (40) and 5 of 10 (50): 40 / 90 >= 30 %.
		{ "two lengths, short ones many", { { 0, 0, 2, 20 }, { 30, 0, 40, 5 } }, 100, 1 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IImage> image = BlackWhiteImage( PaintedMat( 60, 24, c.Runs ), c.Resolution, c.Resolution );
		EXPECT_EQ( CVerticalSlantCalculator( image.Ptr() ).EstimateStrokeWidth( image.Ptr() ), c.Width );
	}
}

TEST( VerticalSlantCalculatorTest, BadImagesAreInternalErrors )
{
	const cv::Mat mask = PaintedMat( 40, 20, { { 2, 2, 9, 5 } } );
	const Twk::CPtr<Image::IImage> good = BlackWhiteImage( mask );
	const Twk::CPtr<Image::IImage> fax = BlackWhiteImage( mask, 204, 196 );
	const Twk::CPtr<Image::IImage> gray = TransformTests::RasterImage( cv::Mat( 20, 40, CV_8UC1, cv::Scalar( 10 ) ) );
	const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( cv::Mat( 20, 40, CV_8UC3, cv::Scalar( 10, 20, 30 ) ) );
	// The cast gives the list one element type, as a bare nullptr would not match the image
	// pointers. The fax image has unequal resolutions, 204 by 196.
	for( Image::IImage* bad : { static_cast<Image::IImage*>( nullptr ), fax.Ptr(), gray.Ptr(), rgb.Ptr() } ) {
		EXPECT_INTERNAL_ERROR( CVerticalSlantCalculator calculator( bad ) );
	}
	const CVerticalSlantCalculator calculator( good.Ptr() );
	for( Image::IImage* bad : { static_cast<Image::IImage*>( nullptr ), fax.Ptr(), gray.Ptr(), rgb.Ptr() } ) {
		EXPECT_INTERNAL_ERROR( calculator.EstimateStrokeWidth( bad ) );
	}
	// The fax image is not in this list: unequal resolutions are tested for the constructor and
	// the stroke width.
	for( Image::IImage* bad : { static_cast<Image::IImage*>( nullptr ), gray.Ptr(), rgb.Ptr() } ) {
		EXPECT_INTERNAL_ERROR( calculator.CalculateSlant( bad ) );
	}
}

} // namespace
} // namespace FormTests
