// The quality of inpainting: text set in a font removed from rendered
// backgrounds (a linear gradient, a smooth shading, a textured paper) with
// the dilated text as the mask, the PSNR against the clean background for
// the three mask preparations beside cv::inpaint (Telea and Navier-Stokes,
// radius 3). All figures are printed; the gradient must come back at 30 dB.
#include "image/binarization/Inpainting.h"

#include "tests/inpainting/InpaintingFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextPages.h"

#include <gtest/gtest.h>

#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdio>

namespace {

using namespace InpaintingTests;

const cv::Rect Crop( 300, 640, 800, 480 );

// Ink of a page of text, 0 to 255.
cv::Mat TextInk()
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 3 );
	const cv::Mat ink( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Ink.data() ) );
	return ink( Crop ).clone();
}

// Brightness backgrounds as doubles.
cv::Mat Background( const char* kind, cv::Size size )
{
	cv::Mat background( size, CV_64FC1 );
	cv::Mat texture = cv::Mat::zeros( size, CV_64FC1 );
	if( std::string( kind ) == "textured" ) {
		cv::Mat noise( size, CV_64FC1 );
		cv::RNG( 7 ).fill( noise, cv::RNG::NORMAL, 0, 14 );
		cv::GaussianBlur( noise, texture, cv::Size( 0, 0 ), 1.2 );
		cv::Mat grain( size, CV_64FC1 );
		cv::RNG( 8 ).fill( grain, cv::RNG::NORMAL, 0, 3 );
		texture += grain;
	}
	for( int y = 0; y < size.height; y++ ) {
		for( int x = 0; x < size.width; x++ ) {
			const double u = static_cast<double>( x ) / size.width;
			const double v = static_cast<double>( y ) / size.height;
			double value = 60 + 150 * u + 30 * v;
			if( std::string( kind ) != "linear gradient" ) {
				value = 170 + 40 * std::sin( 5.0 * u + 1.0 ) * std::cos( 3.5 * v ) + 25 * std::sin( 9.0 * v + 2.0 * u );
			}
			background.at<double>( y, x ) = value + texture.at<double>( y, x );
		}
	}
	return background;
}

cv::Mat ToBytes( const cv::Mat& values )
{
	cv::Mat bytes;
	values.convertTo( bytes, CV_8UC1 );
	return bytes;
}

double Psnr( const cv::Mat& a, const cv::Mat& b )
{
	return cv::PSNR( a, b );
}

struct CFigures {
	double Ours[3];
	double Telea;
	double NavierStokes;
};

// PSNR of the page with its text removed, in brightness.
CFigures Measure( const char* kind, bool colour )
{
	const cv::Mat ink = TextInk();
	const cv::Mat clean = Background( kind, ink.size() );
	cv::Mat inkShare;
	ink.convertTo( inkShare, CV_64FC1, 1.0 / 255 );
	const cv::Mat pageBrightness = ToBytes( clean.mul( 1 - inkShare ) + 20 * inkShare );
	const cv::Mat cleanBytes = ToBytes( clean );
	cv::Mat mask;
	cv::dilate( ink > 0, mask, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 5, 5 ) ) );

	// Colour pages: the brightness on all channels, tinted.
	const auto toImage = [&]( const cv::Mat& brightness ) {
		if( !colour ) {
			cv::Mat density;
			cv::subtract( cv::Scalar( 255 ), brightness, density );
			return density;
		}
		std::vector<cv::Mat> channels{ brightness * 0.8, brightness, brightness * 0.9 + 20 };
		cv::Mat bgr;
		cv::merge( channels, bgr );
		return bgr;
	};
	const cv::Mat page = toImage( pageBrightness );
	const cv::Mat expected = toImage( cleanBytes );

	CFigures figures{};
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	const Twk::CPtr<Image::IImage> bwMask = BlackWhiteImage( mask );
	for( int mode = 0; mode < 3; mode++ ) {
		const Twk::CPtr<Image::IImage> result = Image::Inpaint( Services().Ptr(), image.Ptr(), bwMask.Ptr(), false, mode, 3 );
		figures.Ours[mode] = Psnr( ImageMat( result.Ptr() ), expected );
	}
	cv::Mat telea;
	cv::inpaint( page, mask, telea, 3, cv::INPAINT_TELEA );
	figures.Telea = Psnr( telea, expected );
	cv::Mat navierStokes;
	cv::inpaint( page, mask, navierStokes, 3, cv::INPAINT_NS );
	figures.NavierStokes = Psnr( navierStokes, expected );
	std::printf( "%-16s %-6s PSNR dB: mode 0 %.2f, mode 1 %.2f, mode 2 %.2f; cv::inpaint Telea %.2f, NS %.2f\n", kind, colour ? "RGB" : "gray",
		figures.Ours[0], figures.Ours[1], figures.Ours[2], figures.Telea, figures.NavierStokes );
	return figures;
}

TEST( InpaintingQualityTest, TextRemovedFromRenderedBackgrounds )
{
	const struct {
		const char* Kind;
		bool Colour;
		double Least;
	} cases[] = {
		{ "linear gradient", false, 30 },
		{ "linear gradient", true, 30 },
		{ "smooth", false, 38 },
		{ "textured", false, 33 },
	};
	for( const auto& test : cases ) {
		const CFigures figures = Measure( test.Kind, test.Colour );
		for( int mode = 0; mode < 3; mode++ ) {
			EXPECT_GE( figures.Ours[mode], test.Least ) << test.Kind << " mode " << mode;
		}
	}
}

} // namespace
