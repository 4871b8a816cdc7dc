// The area resampling: every pass equals a plain model of the 16.16 fixed-
// point arithmetic for source lengths from N to 4N + 3, stays near OpenCV's
// area resampling, copies N samples unchanged and halves by the truncated
// mean of two.
#include "image/fastcrop/Stretch.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

// Target t covers [a, b) of the source in 1/65536 samples: each source
// sample it overlaps adds its value, a part of one its value times the part,
// truncated; the sum times N / L in 16.16, its low byte.
std::vector<uint8_t> ModelResample( const uint8_t* s, int pitch, int length, int n )
{
	// Both factors are truncated. For 5 samples to 4, step is 327680 / 4 = 81920, or 1.25 samples,
	// and inverse is 262144 / 5 = 52428. Because step rounds down, the last target ends at or
	// before the end of the source. A flat 255 can lose a level: 255 + 63 = 318, and 318 x 52428
	// >> 16 = 254.
	const int64_t step = ( int64_t{ length } << 16 ) / n;
	const int64_t inverse = ( int64_t{ n } << 16 ) / length;
	std::vector<uint8_t> out( static_cast<size_t>( n ) );
	for( int t = 0; t < n; t++ ) {
		const int64_t a = step * t;
		const int64_t b = a + step;
		int64_t sum = 0;
		for( int k = 0; k < length; k++ ) {
			// A sample outside [a, b) gives zero or less here and is skipped. With step 81920,
			// target 1 takes 49152 of sample 1 and 32768 of sample 2.
			const int64_t overlap = std::min( b, int64_t{ k + 1 } << 16 ) - std::max( a, int64_t{ k } << 16 );
			if( overlap > 0 ) {
				const int64_t value = s[k * pitch];
				// Each part is truncated on its own before it joins the sum; adding first and
				// shifting once would give other results.
				sum += overlap == 65536 ? value : ( value * overlap ) >> 16;
			}
		}
		out[static_cast<size_t>( t )] = static_cast<uint8_t>( ( sum * inverse ) >> 16 );
	}
	return out;
}

cv::Mat ModelRows( const cv::Mat& mat, int n )
{
	cv::Mat out( mat.rows, n, mat.type() );
	for( int y = 0; y < mat.rows; y++ ) {
		for( int c = 0; c < mat.channels(); c++ ) {
			// Interleaved channels are resampled apart: the start moves by c and the pitch is the
			// channel count, so sample k of channel c is read at k * channels + c.
			const std::vector<uint8_t> row = ModelResample( mat.ptr( y ) + c, mat.channels(), mat.cols, n );
			for( int t = 0; t < n; t++ ) {
				out.ptr( y )[t * mat.channels() + c] = row[static_cast<size_t>( t )];
			}
		}
	}
	return out;
}

// The column pass is the row model run on the transposed page, so both directions share one
// arithmetic; the second transpose turns the result upright again.
cv::Mat ModelColumns( const cv::Mat& mat, int n )
{
	cv::Mat transposed;
	cv::transpose( mat, transposed );
	cv::Mat out;
	cv::transpose( ModelRows( transposed, n ), out );
	return out;
}

TEST( StretchTest, GrayPassesEqualTheFixedPointModel )
{
	for( const int n : { 4, 5, 16, 64 } ) {
		// For n = 64 the length grows by 7, so the last one tried is 253, not 259.
		for( int length = n; length <= 4 * n + 3; length += n == 64 ? 7 : 1 ) {
			const cv::Mat source = RandomMat( length, 3, CV_8UC1, static_cast<unsigned>( length ) );
			CImageBuffer rows;
			StretchGrayHorizontally( RasterImage( source ).Ptr(), n, rows );
			// Gray rows carry no padding: even for n = 5 the stride equals the width.
			ASSERT_EQ( rows.Stride, n );
			EXPECT_EQ( MaxDifference( BufferMat( rows ), ModelRows( source, n ) ), 0 ) << n << " from " << length;
			const cv::Mat tall = RandomMat( 5, length, CV_8UC1, static_cast<unsigned>( 7 * length ) );
			CImageBuffer columns;
			StretchGrayVertically( Buffer( tall ), n, columns );
			ASSERT_EQ( columns.Stride, 5 );
			EXPECT_EQ( MaxDifference( BufferMat( columns ), ModelColumns( tall, n ) ), 0 ) << n << " from " << length;
		}
	}
}

TEST( StretchTest, ColourPassesEqualTheModelAndCountTheResult )
{
	for( const int n : { 4, 7, 32 } ) {
		for( const int length : { n, n + 1, 2 * n + 1, 4 * n + 3 } ) {
			// The page is two rows higher than it is wide, so the two passes work at different
			// ratios: for n = 4 and length 4 the rows are copied while 6 rows shrink to 4.
			const cv::Mat source = RandomMat( length, length + 2, CV_8UC3, static_cast<unsigned>( length * n ) );
			CImageBuffer rows;
			StretchColorHorizontally( RasterImage( source ).Ptr(), n, rows );
			// Colour rows are padded to a multiple of 4 bytes: n = 7 needs 21 bytes and gets 24.
			ASSERT_EQ( rows.Stride, ( 3 * n + 3 ) / 4 * 4 );
			const cv::Mat expectedRows = ModelRows( source, n );
			EXPECT_EQ( MaxDifference( BufferMat( rows ), expectedRows ), 0 );
			CImageBuffer colour;
			CImageBuffer luma;
			THistogram red;
			THistogram green;
			THistogram blue;
			THistogram lumaCounts;
			// Starting from 9 in every bin shows that the call replaces the old counts; adding to
			// them would leave red 9 too high.
			red.fill( 9 );
			StretchColorVertically( rows, n, colour, luma, red, green, blue, lumaCounts );
			ASSERT_EQ( colour.Stride, rows.Stride );
			ASSERT_EQ( luma.Stride, n );
			// The column model starts from the 8-bit result of the row model, because the second
			// pass also sees values the first has already truncated.
			const cv::Mat expected = ModelColumns( expectedRows, n );
			EXPECT_EQ( MaxDifference( BufferMat( colour ), expected ), 0 );
			THistogram counts[4] = {};
			for( int y = 0; y < n; y++ ) {
				for( int x = 0; x < n; x++ ) {
					const cv::Vec3b p = expected.at<cv::Vec3b>( y, x );
					// Pixels are in blue, green, red order. The weights add up to 256, so white
					// stays 255, and pure green gives 150 * 255 >> 8 = 149.
					const int y8 = ( 150 * p[1] + 77 * p[2] + 29 * p[0] ) >> 8;
					EXPECT_EQ( luma.Row( y )[x], y8 );
					counts[0][p[2]]++;
					counts[1][p[1]]++;
					counts[2][p[0]]++;
					counts[3][static_cast<size_t>( y8 )]++;
				}
			}
			EXPECT_EQ( red, counts[0] );
			EXPECT_EQ( green, counts[1] );
			EXPECT_EQ( blue, counts[2] );
			EXPECT_EQ( lumaCounts, counts[3] );
		}
	}
}

TEST( StretchTest, BothPassesStayNearAreaResampling )
{
	for( const auto& [width, height, n] : { std::tuple( 1000, 700, 256 ), std::tuple( 515, 260, 128 ), std::tuple( 64, 64, 64 ) } ) {
		const cv::Mat source = ShapesMat( width, height, static_cast<unsigned>( width ) );
		CImageBuffer rows;
		CImageBuffer out;
		StretchGrayHorizontally( RasterImage( source ).Ptr(), n, rows );
		StretchGrayVertically( rows, n, out );
		cv::Mat reference;
		cv::resize( source, reference, cv::Size( n, n ), 0, 0, cv::INTER_AREA );
		// Two truncating passes drift from OpenCV's single resize, so up to 4 levels are allowed.
		// The size 515 to 128 sits right at the 4N + 3 limit.
		EXPECT_LE( MaxDifference( BufferMat( out ), reference ), 4 ) << width << " x " << height;
	}
}

TEST( StretchTest, EqualLengthsCopyAndHalvingTakesTheTruncatedMean )
{
	const cv::Mat square = RandomMat( 16, 16, CV_8UC1, 5 );
	CImageBuffer rows;
	CImageBuffer out;
	StretchGrayHorizontally( RasterImage( square ).Ptr(), 16, rows );
	StretchGrayVertically( rows, 16, out );
	EXPECT_EQ( MaxDifference( BufferMat( out ), square ), 0 );
	const cv::Mat wide = RandomMat( 32, 2, CV_8UC1, 6 );
	StretchGrayHorizontally( RasterImage( wide ).Ptr(), 16, rows );
	for( int y = 0; y < 2; y++ ) {
		for( int t = 0; t < 16; t++ ) {
			// From 32 to 16 the inverse is 32768, so the model's last step becomes a plain shift
			// by one: 3 and 4 give 3.
			EXPECT_EQ( rows.Row( y )[t], ( wide.at<uint8_t>( y, 2 * t ) + wide.at<uint8_t>( y, 2 * t + 1 ) ) >> 1 );
		}
	}
}

TEST( StretchTest, BadInputIsRefused )
{
	CImageBuffer out;
	const auto gray = RasterImage( RandomMat( 8, 8, CV_8UC1, 7 ) );
	const auto colour = RasterImage( RandomMat( 8, 8, CV_8UC3, 8 ) );
	// Enlarging is refused: 8 samples cannot become 9.
	EXPECT_INTERNAL_ERROR( StretchGrayHorizontally( gray.Ptr(), 9, out ) );
	EXPECT_INTERNAL_ERROR( StretchGrayHorizontally( colour.Ptr(), 4, out ) );
	EXPECT_INTERNAL_ERROR( StretchColorHorizontally( gray.Ptr(), 4, out ) );
	EXPECT_INTERNAL_ERROR( StretchGrayHorizontally( nullptr, 4, out ) );
	// The buffer is 4 wide but only 3 high, so the vertical pass would have to enlarge.
	EXPECT_INTERNAL_ERROR( StretchGrayVertically( Buffer( RandomMat( 4, 3, CV_8UC1, 9 ) ), 4, out ) );
}

} // namespace
