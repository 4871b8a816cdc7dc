// The oriented gradients beside negated cv::Sobel responses (ksize 3,
// replicated borders) on columns 1 to width - 2, the edge columns as copies,
// the worked steps, and the refused arguments, which leave the outputs as
// they were.
#include "image/toolkit/OrientedGradientCalculator.h"

#include "image/module/Image.h"
#include "tests/support/TestSupport.h"
#include "tests/toolkit/GrayToolkitFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using namespace GrayToolkitTests;
using Image::COrientedGradientCalculator;

// Three gray planes of the source's size, passed around in one order: Calculate fills them from
// the class under test, Expected works them out with OpenCV, and ExpectSame compares the two sets
// plane by plane.
struct COutputs {
	cv::Mat Horizontal;
	cv::Mat Vertical;
	cv::Mat Magnitude;
};

Twk::CPtr<Image::IImage> Filled( int width, int height, int value )
{
	return RasterImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( value ) ) );
}

// Runs a fresh calculator into three separate output images. They start at 77 rather than 0, so
// that a pixel left unwritten shows up as a mismatch instead of passing for a zero magnitude.
COutputs Calculate( const cv::Mat& source )
{
	const Twk::CPtr<Image::IImage> h = Filled( source.cols, source.rows, 77 );
	const Twk::CPtr<Image::IImage> v = Filled( source.cols, source.rows, 77 );
	const Twk::CPtr<Image::IImage> m = Filled( source.cols, source.rows, 77 );
	COrientedGradientCalculator calculator;
	calculator.Calculate( RasterImage( source ).Ptr(), h.Ptr(), v.Ptr(), m.Ptr() );
	EXPECT_EQ( calculator.Size(), Twk::CSize( source.cols, source.rows ) );
	return { ImageMat( h.Ptr() ), ImageMat( v.Ptr() ), ImageMat( m.Ptr() ) };
}

// 127 + 127 g / 1020, rounded half away from zero.
int SignedLevel( int g )
{
	// The range -1020 to 1020 maps to 0 to 254 with 127 for no gradient; 255 does not occur. For
	// example, g = -800 gives 127 - round( 99.6 ) = 27 and g = 800 gives 227.
	return 127 + static_cast<int>( std::lround( 127.0 * g / 1020.0 ) );
}

// Left minus right and top minus bottom: OpenCV's responses negated.
void Responses( const cv::Mat& channel, cv::Mat& gx, cv::Mat& gy )
{
	// The scale of -1 does the negation. Only the top and bottom rows depend on the replicated
	// border, since Expected reads no response from the first or last column.
	cv::Sobel( channel, gx, CV_16S, 1, 0, 3, -1, 0, cv::BORDER_REPLICATE );
	cv::Sobel( channel, gy, CV_16S, 0, 1, 3, -1, 0, cv::BORDER_REPLICATE );
	// Expected reads the responses with at<int> and squares them; 1020 squared does not fit in 16
	// bits.
	gx.convertTo( gx, CV_32S );
	gy.convertTo( gy, CV_32S );
}

// Reference result for gray and colour sources. Inner pixels take both gradients from the one
// channel with the largest gx * gx + gy * gy, so the two always belong together. The source must
// be at least 3 columns wide: a narrower one has no inner column to copy to the edges.
COutputs Expected( const cv::Mat& source )
{
	std::vector<cv::Mat> channels;
	cv::split( source, channels );
	std::vector<cv::Mat> gx( channels.size() );
	std::vector<cv::Mat> gy( channels.size() );
	for( size_t i = 0; i < channels.size(); i++ ) {
		Responses( channels[i], gx[i], gy[i] );
	}
	COutputs out{ cv::Mat( source.size(), CV_8UC1 ), cv::Mat( source.size(), CV_8UC1 ), cv::Mat( source.size(), CV_8UC1 ) };
	for( int y = 0; y < source.rows; y++ ) {
		for( int x = 1; x < source.cols - 1; x++ ) {
			size_t best = 0;
			const auto energy = [&]( size_t i ) { return gx[i].at<int>( y, x ) * gx[i].at<int>( y, x ) + gy[i].at<int>( y, x ) * gy[i].at<int>( y, x ); };
			for( size_t i = 1; i < channels.size(); i++ ) {
				// Strictly greater, so that on equal energy the earlier channel stays chosen; the
				// ties below depend on it.
				if( energy( i ) > energy( best ) ) {
					best = i;
				}
			}
			const int h = gx[best].at<int>( y, x );
			const int v = gy[best].at<int>( y, x );
			out.Horizontal.at<uint8_t>( y, x ) = static_cast<uint8_t>( SignedLevel( h ) );
			out.Vertical.at<uint8_t>( y, x ) = static_cast<uint8_t>( SignedLevel( v ) );
			// Gray and colour use different magnitudes. Gray averages the two absolute responses,
			// each divided by 4 first, in integers: h = 1020, v = 0 gives ( 255 + 0 ) / 2 = 127.
			// Colour takes the Euclidean length over 8, rounded: the same gradient gives 127.5, so
			// 128.
			const long magnitude = channels.size() == 1 ? ( std::min( std::abs( h / 4 ), 255 ) + std::min( std::abs( v / 4 ), 255 ) ) / 2
														: std::min( 255L, std::lround( std::sqrt( static_cast<double>( energy( best ) ) ) / 8 ) );
			out.Magnitude.at<uint8_t>( y, x ) = static_cast<uint8_t>( magnitude );
		}
		// Comes after the inner loop because the edge columns copy finished neighbours. At width 3
		// both edges copy column 1.
		for( cv::Mat* plane : { &out.Horizontal, &out.Vertical, &out.Magnitude } ) {
			plane->at<uint8_t>( y, 0 ) = plane->at<uint8_t>( y, 1 );
			plane->at<uint8_t>( y, source.cols - 1 ) = plane->at<uint8_t>( y, source.cols - 2 );
		}
	}
	return out;
}

void ExpectSame( const COutputs& actual, const COutputs& expected )
{
	EXPECT_TRUE( SameMat( actual.Horizontal, expected.Horizontal ) );
	EXPECT_TRUE( SameMat( actual.Vertical, expected.Vertical ) );
	EXPECT_TRUE( SameMat( actual.Magnitude, expected.Magnitude ) );
}

TEST( OrientedGradientCalculatorTest, OutputsEqualNegatedOpenCVSobel )
{
	// Gray rows of 16-pixel blocks with and without a rest, and columns of 0
	// and 255 for the largest responses of both signs.
	cv::Mat stripes( 9, 70, CV_8UC1, cv::Scalar( 0 ) );
	// With every third column white, a column just right of a white one has white on its left and
	// black on its right, which gives +1020, and the next column gives -1020. The white row 4 adds
	// vertical gradients, and the transposed page swaps the two directions.
	for( int x = 0; x < stripes.cols; x += 3 ) {
		stripes.col( x ).setTo( 255 );
	}
	stripes.row( 4 ).setTo( 255 );
	// Gray widths 18 and 34 leave 16 and 32 inner columns, whole blocks; 17 leaves 15, less than
	// one block, and 41 leaves 39, two blocks and 7 more.
	const std::vector<cv::Mat> sources = { RandomRaster( 3, 3, CV_8UC1, 1 ), RandomRaster( 41, 17, CV_8UC1, 2 ), RandomRaster( 3, 8, CV_8UC3, 3 ),
		RandomRaster( 37, 23, CV_8UC3, 4 ), RandomRaster( 17, 4, CV_8UC1, 6 ), RandomRaster( 18, 4, CV_8UC1, 7 ), RandomRaster( 34, 5, CV_8UC1, 8 ),
		RandomRaster( 257, 6, CV_8UC1, 9 ), RandomRaster( 301, 80, CV_8UC3, 10 ), stripes, stripes.t(), TextGray( 5 ), TextRgb( 5 ) };
	for( const cv::Mat& source : sources ) {
		SCOPED_TRACE( std::to_string( source.cols ) + " x " + std::to_string( source.rows ) + ( source.channels() == 3 ? " RGB" : " gray" ) );
		ExpectSame( Calculate( source ), Expected( source ) );
	}
	// Channels of equal strength and opposite directions: blue before green,
	// and red only when strictly stronger.
	cv::Mat ties( 5, 6, CV_8UC3, cv::Scalar( 0, 200, 0 ) );
	// At column 2 blue and red rise by 200 to the right (-800 each) while green falls by 200
	// (+800). All three energies are equal, so the sign of the output tells which channel was
	// taken: blue gives 27.
	ties( cv::Rect( 3, 0, 3, 5 ) ).setTo( cv::Scalar( 200, 0, 200 ) );
	const COutputs out = Calculate( ties );
	ExpectSame( out, Expected( ties ) );
	EXPECT_EQ( out.Horizontal.at<uint8_t>( 2, 2 ), SignedLevel( -800 ) );
	// The subtraction saturates at 0, so blue becomes 0 everywhere and drops out. Green and red
	// still tie, and green, the earlier, gives +800, level 227.
	ties( cv::Rect( 0, 0, 6, 5 ) ) -= cv::Scalar( 200, 0, 0 );
	EXPECT_EQ( Calculate( ties ).Horizontal.at<uint8_t>( 2, 2 ), SignedLevel( 800 ) );
}

TEST( OrientedGradientCalculatorTest, WorkedSteps )
{
	// Uniform: both gradients 127, no magnitude.
	COutputs out = Calculate( cv::Mat( 6, 7, CV_8UC1, cv::Scalar( 40 ) ) );
	// The comparison yields a mask that is non-zero where a pixel differs, so a count of 0 means
	// that the whole plane is 127.
	EXPECT_EQ( cv::countNonZero( out.Horizontal != 127 ), 0 );
	EXPECT_EQ( cv::countNonZero( out.Vertical != 127 ), 0 );
	EXPECT_EQ( cv::countNonZero( out.Magnitude ), 0 );
	// A vertical step from 0 to 255: Gx = -1020 beside it.
	cv::Mat step = cv::Mat::zeros( 4, 10, CV_8UC1 );
	step( cv::Rect( 5, 0, 5, 4 ) ).setTo( 255 );
	out = Calculate( step );
	// Columns 4 and 5 are the two whose left and right neighbours lie on different sides of the
	// step.
	for( const int x : { 4, 5 } ) {
		EXPECT_EQ( out.Horizontal.at<uint8_t>( 2, x ), 0 );
		EXPECT_EQ( out.Vertical.at<uint8_t>( 2, x ), 127 );
		EXPECT_EQ( out.Magnitude.at<uint8_t>( 2, x ), 127 );
	}
	// The same step in green alone: round( 1020 / 8 ).
	cv::Mat green( 4, 10, CV_8UC3, cv::Scalar( 30, 0, 90 ) );
	green( cv::Rect( 5, 0, 5, 4 ) ).setTo( cv::Scalar( 30, 255, 90 ) );
	out = Calculate( green );
	EXPECT_EQ( out.Magnitude.at<uint8_t>( 1, 5 ), 128 );
	EXPECT_EQ( out.Horizontal.at<uint8_t>( 1, 5 ), 0 );
	// The opposite step: +1020 gives 254.
	out = Calculate( 255 - step );
	// Row 0 also checks the replicated border: the repeated row keeps the full weight of 4 x 255 =
	// 1020, where a border of zeros would leave 765 and level 222.
	EXPECT_EQ( out.Horizontal.at<uint8_t>( 0, 4 ), 254 );
	// 3 x 3: every column is the centre column.
	out = Calculate( RandomRaster( 3, 3, CV_8UC1, 9 ) );
	for( const cv::Mat* plane : { &out.Horizontal, &out.Vertical, &out.Magnitude } ) {
		for( int y = 0; y < 3; y++ ) {
			EXPECT_EQ( plane->at<uint8_t>( y, 0 ), plane->at<uint8_t>( y, 1 ) );
			EXPECT_EQ( plane->at<uint8_t>( y, 2 ), plane->at<uint8_t>( y, 1 ) );
		}
	}
}

// One calculator serves all the cases, so the empty size at the end shows that no refused call
// stored a size. The table holds raw pointers; the images declared above it keep them alive.
TEST( OrientedGradientCalculatorTest, RefusedArgumentsWriteNothing )
{
	const Twk::CPtr<Image::IImage> source = RasterImage( RandomRaster( 8, 6, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::IImage> h = Filled( 8, 6, 77 );
	const Twk::CPtr<Image::IImage> v = Filled( 8, 6, 77 );
	const Twk::CPtr<Image::IImage> m = Filled( 8, 6, 77 );
	const Twk::CPtr<Image::IImage> other = Filled( 8, 5, 77 );
	const Twk::CPtr<Image::IImage> rgb = RasterImage( RandomRaster( 8, 6, CV_8UC3, 1 ) );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( RandomMask( 8, 6, 1 ) );
	const Twk::CPtr<Image::IImage> narrow = RasterImage( RandomRaster( 2, 5, CV_8UC1, 1 ) );
	const Twk::CPtr<Image::IImage> low = RasterImage( RandomRaster( 5, 2, CV_8UC1, 1 ) );
	COrientedGradientCalculator calculator;
	// Each row replaces one argument of an otherwise valid call. The RGB output has the right size
	// and the other output the right type, so each differs in one property only.
	const struct {
		const char* Name;
		Image::IImage* Source;
		Image::IImage* H;
		Image::IImage* V;
		Image::IImage* M;
	} cases[] = {
		{ "no source", nullptr, h.Ptr(), v.Ptr(), m.Ptr() },
		{ "black-white source", blackWhite.Ptr(), h.Ptr(), v.Ptr(), m.Ptr() },
		{ "2 x 5 source", narrow.Ptr(), h.Ptr(), v.Ptr(), m.Ptr() },
		{ "5 x 2 source", low.Ptr(), h.Ptr(), v.Ptr(), m.Ptr() },
		{ "no horizontal", source.Ptr(), nullptr, v.Ptr(), m.Ptr() },
		{ "no vertical", source.Ptr(), h.Ptr(), nullptr, m.Ptr() },
		{ "no magnitude", source.Ptr(), h.Ptr(), v.Ptr(), nullptr },
		{ "RGB output", source.Ptr(), h.Ptr(), v.Ptr(), rgb.Ptr() },
		{ "output of another size", source.Ptr(), h.Ptr(), other.Ptr(), m.Ptr() },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_INTERNAL_ERROR( calculator.Calculate( c.Source, c.H, c.V, c.M ) );
		for( Image::IImage* output : { h.Ptr(), v.Ptr(), m.Ptr() } ) {
			EXPECT_EQ( cv::countNonZero( ImageMat( output ) != 77 ), 0 );
		}
	}
	EXPECT_EQ( calculator.Size(), Twk::CSize() );
}

} // namespace
