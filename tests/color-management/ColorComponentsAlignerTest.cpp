// The colour components aligner: construction checks, the fits and their
// reconciliation on worked tables, the mask's counts, shifted images, and
// known sub-pixel channel shifts of a rendered text page found within a
// quarter pixel, beside cv::phaseCorrelate.
#include "image/color/ImageColorComponentsAligner.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace TransformTests;
using Aligner = Image::CImageColorComponentsAligner;
using Image::CChannelShift;
using Twk::CPtr;

Aligner::CQuadraticFit FitOf( double ax, double ay, double x0, double y0 )
{
	return Aligner::CQuadraticFit{ ax, ay, x0, y0 };
}

cv::Mat Luma( const cv::Mat& bgr )
{
	cv::Mat luma( bgr.size(), CV_8UC1 );
	for( int y = 0; y < bgr.rows; y++ ) {
		for( int x = 0; x < bgr.cols; x++ ) {
			const cv::Vec3b p = bgr.at<cv::Vec3b>( y, x );
			luma.at<uint8_t>( y, x ) = static_cast<uint8_t>( ( 9798 * p[2] + 19235 * p[1] + 3735 * p[0] + 16384 ) >> 15 );
		}
	}
	return luma;
}

cv::Mat Gray3( const cv::Mat& gray )
{
	cv::Mat bgr;
	cv::cvtColor( gray, bgr, cv::COLOR_GRAY2BGR );
	return bgr;
}

cv::Mat Shifted( const Aligner& aligner, const CChannelShift& red, const CChannelShift& green, const CChannelShift& blue )
{
	return ImageMat( aligner.CreateShiftedImage( red, green, blue ).Ptr() );
}

TEST( ColorComponentsAlignerTest, ConstructionChecks )
{
	const CPtr<Image::IImage> colour = RasterImage( RandomRaster( 20, 10, CV_8UC3, 1 ) );
	const CPtr<Image::IImage> gray = RasterImage( RandomRaster( 20, 10, CV_8UC1, 1 ) );
	const CPtr<Image::IImage> mask = BlackWhiteImage( RandomMask( 20, 10, 1 ) );
	const CPtr<Image::IImage> smallMask = BlackWhiteImage( RandomMask( 20, 9, 1 ) );
	const CPtr<Image::IImage> unequal = RasterImage( RandomRaster( 20, 10, CV_8UC3, 1 ), 300, 200 );
	const CPtr<Image::IImage> unequalMask = BlackWhiteImage( RandomMask( 20, 10, 1 ), 300, 200 );
	EXPECT_EQ( TestSupport::RaisedError( [&] { Aligner aligner( colour.Ptr(), mask.Ptr() ); } ), "" );
	EXPECT_INTERNAL_ERROR( Aligner aligner( nullptr, mask.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Aligner aligner( colour.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Aligner aligner( gray.Ptr(), mask.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Aligner aligner( colour.Ptr(), gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Aligner aligner( colour.Ptr(), smallMask.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Aligner aligner( unequal.Ptr(), unequalMask.Ptr() ) );
}

TEST( ColorComponentsAlignerTest, QuadraticFitOfExactSurfaces )
{
	for( const auto& [ax, ay, x0, y0] : { std::tuple{ 1.0, 1.0, 0.0, 0.0 }, std::tuple{ 3.0, 0.5, 0.4, -0.7 }, std::tuple{ 20.0, 40.0, -1.2, 1.9 } } ) {
		double table[Aligner::WindowCells];
		for( int dy = -2; dy <= 2; dy++ ) {
			for( int dx = -2; dx <= 2; dx++ ) {
				table[( dy + 2 ) * 5 + dx + 2] = ax * ( dx - x0 ) * ( dx - x0 ) + ay * ( dy - y0 ) * ( dy - y0 ) + 7;
			}
		}
		const Aligner::CQuadraticFit fit = Aligner::FitQuadratic( table );
		EXPECT_NEAR( fit.Ax, ax, 1e-9 );
		EXPECT_NEAR( fit.Ay, ay, 1e-9 );
		EXPECT_NEAR( fit.X0, x0, 1e-9 );
		EXPECT_NEAR( fit.Y0, y0, 1e-9 );
	}
	// A flat axis has no vertex.
	double flat[Aligner::WindowCells];
	for( int i = 0; i < Aligner::WindowCells; i++ ) {
		flat[i] = 5 + ( i % 5 );
	}
	EXPECT_EQ( Aligner::FitQuadratic( flat ).Ax, 0.0 );
	EXPECT_EQ( Aligner::FitQuadratic( flat ).X0, 0.0 );
}

TEST( ColorComponentsAlignerTest, ReconciliationAndSplit )
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct CCase {
		const char* What;
		Aligner::CQuadraticFit Fits[3]; // red-green, red-blue, green-blue
		bool Found;
		CChannelShift Red;
		CChannelShift Green;
		CChannelShift Blue;
	};
	const CCase cases[] = {
		{ "all zero", { FitOf( 1, 1, 0, 0 ), FitOf( 2, 3, 0, 0 ), FitOf( 5, 1, 0, 0 ) }, true, {}, {}, {} },
		// Green one pixel right of red and blue; the tie of |u| and |w| goes to red-green.
		{ "green right", { FitOf( 1, 1, 1, 0 ), FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, -1, 0 ) }, true, { -0.5, 0 }, { 0.5, 0 }, { -0.5, 0 } },
		// Blue half a pixel down of red and green: red-blue is the largest.
		{ "blue down", { FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, 0, 0.6 ), FitOf( 1, 1, 0, 0.6 ) }, true, { 0, -0.3 }, { 0, -0.3 }, { 0, 0.3 } },
		// Red left of the others: green-blue is not the largest; red-green wins the tie with red-blue.
		{ "red left", { FitOf( 2, 2, 0.8, 0 ), FitOf( 2, 2, 0.8, 0 ), FitOf( 2, 2, 0, 0 ) }, true, { -0.4, 0 }, { 0.4, 0 }, { 0.4, 0 } },
		{ "concave", { FitOf( -1, 1, 0, 0 ), FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, 0, 0 ) }, false, {}, {}, {} },
		{ "flat", { FitOf( 1, 1, 0, 0 ), FitOf( 1, 0, 0, 0 ), FitOf( 1, 1, 0, 0 ) }, false, {}, {}, {} },
		{ "curvature ratio 8", { FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, 0, 0 ), FitOf( 8, 1, 0, 0 ) }, false, {}, {}, {} },
		{ "curvature ratio 7.9", { FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, 0, 0 ), FitOf( 1, 7.9, 0, 0 ) }, true, {}, {}, {} },
		{ "inconsistent", { FitOf( 1, 1, 1, 0 ), FitOf( 1, 1, 1, 0 ), FitOf( 1, 1, 1, 0 ) }, false, {}, {}, {} },
		{ "too far", { FitOf( 1, 1, 1.6, 0 ), FitOf( 1, 1, 1.6, 0 ), FitOf( 1, 1, 0, 0 ) }, false, {}, {}, {} },
		{ "not a number", { FitOf( 1, 1, nan, 0 ), FitOf( 1, 1, 0, 0 ), FitOf( 1, 1, 0, 0 ) }, false, {}, {}, {} },
	};
	for( const CCase& c : cases ) {
		const CChannelShift untouched{ 9, 9 };
		CChannelShift red = untouched;
		CChannelShift green = untouched;
		CChannelShift blue = untouched;
		ASSERT_EQ( Aligner::ShiftsFromFits( c.Fits[0], c.Fits[1], c.Fits[2], red, green, blue ), c.Found ) << c.What;
		if( !c.Found ) {
			EXPECT_TRUE( red == untouched && green == untouched && blue == untouched ) << c.What;
			continue;
		}
		for( const auto& [found, expected] : { std::pair{ red, c.Red }, std::pair{ green, c.Green }, std::pair{ blue, c.Blue } } ) {
			EXPECT_NEAR( found.X, expected.X, 1e-12 ) << c.What;
			EXPECT_NEAR( found.Y, expected.Y, 1e-12 ) << c.What;
		}
	}
}

TEST( ColorComponentsAlignerTest, EveryDisplacementNeedsFiftyMaskPixels )
{
	// Equal channels of waves symmetric about the mask's centre, so that the
	// measured displacements are zero: wherever the mask has enough pixels
	// for every displacement, the shifts are zero.
	const cv::Size size( 40, 80 );
	struct CCase {
		const char* What;
		cv::Rect Black;
		bool Found;
	};
	const CCase cases[] = {
		{ "60 pixels of column 2", cv::Rect( 2, 10, 1, 60 ), true },
		{ "60 pixels of column 1: none for dx = -2", cv::Rect( 1, 10, 1, 60 ), false },
		{ "60 pixels of the last column", cv::Rect( 39, 10, 1, 60 ), false },
		{ "49 pixels", cv::Rect( 10, 10, 7, 7 ), false },
		{ "50 pixels", cv::Rect( 10, 10, 10, 5 ), true },
		{ "50 pixels on the top row: none for dy = -1", cv::Rect( 5, 0, 30, 1 ), false },
		{ "no pixels", cv::Rect(), false },
	};
	for( const CCase& c : cases ) {
		cv::Mat mask = cv::Mat::zeros( size, CV_8UC1 );
		mask( c.Black ).setTo( 255 );
		const double cx = c.Black.x + ( c.Black.width - 1 ) / 2.0;
		const double cy = c.Black.y + ( c.Black.height - 1 ) / 2.0;
		cv::Mat waves( size, CV_8UC1 );
		for( int y = 0; y < size.height; y++ ) {
			for( int x = 0; x < size.width; x++ ) {
				waves.at<uint8_t>( y, x ) = cv::saturate_cast<uint8_t>( 128 + 50 * std::cos( 0.9 * ( x - cx ) ) + 50 * std::cos( 0.7 * ( y - cy ) ) );
			}
		}
		const CPtr<Image::IImage> image = RasterImage( Gray3( waves ) );
		const CPtr<Image::IImage> maskImage = BlackWhiteImage( mask );
		const Aligner aligner( image.Ptr(), maskImage.Ptr() );
		CChannelShift red{ 9, 9 };
		CChannelShift green{ 9, 9 };
		CChannelShift blue{ 9, 9 };
		ASSERT_EQ( aligner.FindComponentShifts( red, green, blue ), c.Found ) << c.What;
		if( c.Found ) {
			for( const CChannelShift& s : { red, green, blue } ) {
				EXPECT_LT( std::hypot( s.X, s.Y ), 1e-9 ) << c.What;
			}
		} else {
			EXPECT_EQ( red, ( CChannelShift{ 9, 9 } ) ) << c.What;
		}
	}
}

TEST( ColorComponentsAlignerTest, ShiftedImages )
{
	const cv::Mat source = RandomRaster( 23, 17, CV_8UC3, 3 );
	const CPtr<Image::IImage> image = RasterImage( source, 200, 200 );
	const CPtr<Image::IImage> mask = BlackWhiteImage( cv::Mat::zeros( source.size(), CV_8UC1 ), 200, 200 );
	const Aligner aligner( image.Ptr(), mask.Ptr() );
	const cv::Mat gray = Gray3( Luma( source ) );

	// Zero shifts: the source inside columns 0..w-2 and rows 0..h-2, the
	// last column and row gray. Size and resolution kept.
	const CPtr<Image::IImage> still = aligner.CreateShiftedImage( {}, {}, {} );
	EXPECT_EQ( still->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_EQ( still->GetImageInfo()->GetVerticalResolution(), 200 );
	const cv::Mat zero = ImageMat( still.Ptr() );
	ASSERT_EQ( zero.size(), source.size() );
	const cv::Rect common( 0, 0, 22, 16 );
	EXPECT_TRUE( SameMat( zero( common ), source( common ) ) );
	EXPECT_TRUE( SameMat( zero.col( 22 ), gray.col( 22 ) ) );
	EXPECT_TRUE( SameMat( zero.row( 16 ), gray.row( 16 ) ) );

	// Whole-pixel shifts read each channel from its own place.
	const cv::Mat moved = Shifted( aligner, { 1, 0 }, { 0, 2 }, { -1, -1 } );
	for( int y = 0; y < 17; y++ ) {
		for( int x = 0; x < 23; x++ ) {
			const cv::Vec3b got = moved.at<cv::Vec3b>( y, x );
			// Columns 1..20, rows 1..13.
			if( x >= 1 && x <= 20 && y >= 1 && y <= 13 ) {
				ASSERT_EQ( got[2], source.at<cv::Vec3b>( y, x + 1 )[2] ) << x << " " << y;
				ASSERT_EQ( got[1], source.at<cv::Vec3b>( y + 2, x )[1] ) << x << " " << y;
				ASSERT_EQ( got[0], source.at<cv::Vec3b>( y - 1, x - 1 )[0] ) << x << " " << y;
			} else {
				ASSERT_EQ( got, gray.at<cv::Vec3b>( y, x ) ) << x << " " << y;
			}
		}
	}
	// A fraction that rounds to 32768 moves to the next whole pixel.
	EXPECT_TRUE( SameMat( Shifted( aligner, { 0.99999, 0 }, { 0.99999, 0 }, { 0.99999, 0 } ), Shifted( aligner, { 1, 0 }, { 1, 0 }, { 1, 0 } ) ) );
	// Half a pixel: the rounded mean of neighbours.
	const cv::Mat half = Shifted( aligner, { 0.5, 0 }, { 0.5, 0 }, { 0.5, 0 } );
	const cv::Vec3b a = source.at<cv::Vec3b>( 5, 7 );
	const cv::Vec3b b = source.at<cv::Vec3b>( 5, 8 );
	for( int c = 0; c < 3; c++ ) {
		EXPECT_EQ( half.at<cv::Vec3b>( 5, 7 )[c], ( 16384 * a[c] + 16384 * b[c] + 16384 ) >> 15 ) << c;
	}

	// Shifts beyond the image, however far, leave it all gray.
	const double huge = 1e300;
	for( const CChannelShift& far :
		{ CChannelShift{ 23, 0 }, CChannelShift{ 0, -17 }, CChannelShift{ 40.5, 3 }, CChannelShift{ huge, -huge }, CChannelShift{ -huge, 0 } } ) {
		EXPECT_TRUE( SameMat( Shifted( aligner, far, {}, {} ), gray ) ) << far.X << " " << far.Y;
	}
	EXPECT_TRUE( SameMat( Shifted( aligner, { 11, 0 }, { -11, 0 }, {} ), gray ) );
	for( const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() } ) {
		EXPECT_INTERNAL_ERROR( aligner.CreateShiftedImage( {}, { 0, bad }, {} ) );
		EXPECT_INTERNAL_ERROR( aligner.CreateShiftedImage( { -bad, 0 }, {}, {} ) );
	}
}

// The mean squared difference of two channels (BGR indexes) inside the mask.
double Mismatch( const cv::Mat& bgr, const cv::Mat& mask, int a, int b )
{
	double sum = 0;
	int count = 0;
	for( int y = 0; y < bgr.rows; y++ ) {
		for( int x = 0; x < bgr.cols; x++ ) {
			if( mask.at<uint8_t>( y, x ) != 0 ) {
				const double d = bgr.at<cv::Vec3b>( y, x )[a] - bgr.at<cv::Vec3b>( y, x )[b];
				sum += d * d;
				count++;
			}
		}
	}
	return sum / count;
}

cv::Point2d Difference( const CChannelShift& a, const CChannelShift& b )
{
	return cv::Point2d( a.X - b.X, a.Y - b.Y );
}

TEST( ColorComponentsAlignerTest, FindsKnownShiftsOfARenderedPage )
{
	// A crop of a 300-dpi text page, lightly blurred as optics do, each
	// channel moved by its own sub-pixel shift; the mask: text and its edges.
	const TextPages::CTextPage& text = TextPages::CachedTextPage( 3 );
	const cv::Rect crop( 300, 300, 900, 700 );
	cv::Mat ink( text.Height, text.Width, CV_8UC1, const_cast<uint8_t*>( text.Ink.data() ) );
	cv::Mat paper = 255 - ink( crop );
	cv::GaussianBlur( paper, paper, cv::Size( 0, 0 ), 1.2 );
	cv::Mat mask;
	cv::dilate( ink( crop ) > 40, mask, cv::Mat::ones( 5, 5, CV_8UC1 ) );

	struct CCase {
		CChannelShift Red;
		CChannelShift Green;
		CChannelShift Blue;
	};
	const CCase cases[] = {
		{ { 0.3, -0.2 }, { -0.25, 0.1 }, { 0.1, 0.35 } },
		{ { 0, 0 }, { 0.6, 0 }, { 0, 0 } },
		{ { -0.4, 0.3 }, { 0.2, -0.3 }, { 0.45, 0.2 } },
	};
	for( const CCase& c : cases ) {
		std::vector<cv::Mat> channels( 3 );
		const CChannelShift* shifts[3] = { &c.Blue, &c.Green, &c.Red };
		for( int i = 0; i < 3; i++ ) {
			// The channel shows what lies at p at p + shift.
			const cv::Mat move = ( cv::Mat_<double>( 2, 3 ) << 1, 0, shifts[i]->X, 0, 1, shifts[i]->Y );
			cv::warpAffine( paper, channels[i], move, paper.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE );
		}
		cv::Mat bgr;
		cv::merge( channels, bgr );
		const CPtr<Image::IImage> image = RasterImage( bgr );
		const CPtr<Image::IImage> maskImage = BlackWhiteImage( mask );
		const Aligner aligner( image.Ptr(), maskImage.Ptr() );
		CChannelShift red;
		CChannelShift green;
		CChannelShift blue;
		ASSERT_TRUE( aligner.FindComponentShifts( red, green, blue ) );

		// Only the channels' offsets against each other are measured.
		cv::Mat window;
		cv::createHanningWindow( window, paper.size(), CV_64F );
		cv::Mat floats[3];
		for( int i = 0; i < 3; i++ ) {
			channels[i].convertTo( floats[i], CV_64F );
		}
		const std::tuple<CChannelShift, CChannelShift, CChannelShift, CChannelShift, int, int> pairs[] = {
			{ green, red, c.Green, c.Red, 2, 1 }, { blue, red, c.Blue, c.Red, 2, 0 }, { blue, green, c.Blue, c.Green, 1, 0 } };
		for( const auto& [foundA, foundB, trueA, trueB, from, to] : pairs ) {
			const cv::Point2d found = Difference( foundA, foundB );
			const cv::Point2d expected = Difference( trueA, trueB );
			EXPECT_LT( cv::norm( found - expected ), 0.25 ) << found << " " << expected;
			// OpenCV's peak centroid confirms the rendering, more coarsely
			// (it overshoots shifts beyond half a pixel).
			const cv::Point2d correlated = cv::phaseCorrelate( floats[from], floats[to], window );
			EXPECT_LT( cv::norm( correlated - expected ), 0.35 ) << correlated << " " << expected;
		}

		// Moved back, the channels match better on the mask (channels that
		// were in register stay nearly so).
		const cv::Mat aligned = Shifted( aligner, red, green, blue );
		for( const auto& [a, b] : { std::pair{ 2, 1 }, std::pair{ 2, 0 }, std::pair{ 1, 0 } } ) {
			const double before = Mismatch( bgr, mask, a, b );
			EXPECT_LT( Mismatch( aligned, mask, a, b ), std::max( 0.6 * before, 1.0 ) ) << a << b << " " << before;
		}
	}
}

} // namespace
