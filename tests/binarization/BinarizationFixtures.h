// Pages and reference binarizers of the binarization tests and benchmarks:
// degraded pages as gray and RGB images, the main, old and fast binarizers
// applied by name, and Otsu, cv::adaptiveThreshold and Sauvola on the same brightness,
// every result as a mask of 1 for black.
#pragma once

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/OldBinarizer.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/Algorithm.h"

#include "framework/Factory.h"

#include "tests/support/DegradedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace BinarizationTests {

using TransformTests::ImageMat;
using TransformTests::RasterImage;

// The page's brightness as CV_8UC1.
inline cv::Mat BrightnessMat( const TextPages::CDegradedPage& page )
{
	return cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Brightness.data() ) ).clone();
}

// A gray image of the page (ink density, 255 minus the brightness).
inline Twk::CPtr<Image::IImage> GrayPage( const cv::Mat& brightness, int xResolution = 300, int yResolution = 300 )
{
	cv::Mat gray;
	cv::subtract( cv::Scalar( 255 ), brightness, gray );
	return RasterImage( gray, xResolution, yResolution );
}

// An RGB image of the same page, equal components.
inline Twk::CPtr<Image::IImage> RgbPage( const cv::Mat& brightness )
{
	cv::Mat rgb;
	cv::cvtColor( brightness, rgb, cv::COLOR_GRAY2BGR );
	return RasterImage( rgb );
}

// The page as the binarizers take it: gray (ink density), or RGB for a
// colour page.
inline Twk::CPtr<Image::IImage> PageImage( const TextPages::CDegradedPage& page )
{
	if( page.Rgb.empty() ) {
		return GrayPage( BrightnessMat( page ) );
	}
	const cv::Mat rgb( page.Height, page.Width, CV_8UC3, const_cast<uint8_t*>( page.Rgb.data() ) );
	cv::Mat bgr;
	cv::cvtColor( rgb, bgr, cv::COLOR_RGB2BGR );
	return RasterImage( bgr );
}

// The benchmarks' page: the third standard degradation at A4 with a wide shadow.
inline TextPages::CDegradedPage DegradedA4Page()
{
	TextPages::CDegradation degradation = TextPages::StandardDegradations()[2];
	degradation.Width = TextPages::A4Width;
	degradation.Height = TextPages::A4Height;
	degradation.ShadowWidth = 300;
	return TextPages::RenderDegradedPage( degradation );
}

inline Twk::CPtr<Image::IBinarizationParams> DefaultParams()
{
	return Twk::CreateObject<Image::IBinarizationParams>( u"Image.BinarizationParams" );
}

inline Twk::CPtr<Image::IImage> Apply( const char16_t* transformer, Image::IImage* source, Twk::IObject* params,
	Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( transformer, params );
	return Image::ApplyAlgorithm( source, algorithm.Ptr(), chain );
}

inline Twk::CPtr<Image::IImage> MainBinarization( Image::IImage* source, Image::IBinarizationParams* params = nullptr )
{
	const Twk::CPtr<Image::IBinarizationParams> defaults = params == nullptr ? DefaultParams() : Twk::CPtr<Image::IBinarizationParams>();
	return Apply( u"Image.MainBinarizer", source, params == nullptr ? defaults.Ptr() : params );
}

inline Twk::CPtr<Image::IOldBinarizationParams> OldParams( bool searchSingleClusterStrips = false )
{
	const auto params = Twk::CreateObject<Image::IOldBinarizationParams>( u"Image.OldBinarizationParams" );
	params->SetSearchSingleClusterStrips( searchSingleClusterStrips );
	return params;
}

// A lazy result: its rows are made as they are read.
inline Twk::CPtr<Image::IImage> OldBinarization( Image::IImage* source, bool searchSingleClusterStrips = false,
	Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return Apply( u"Image.OldBinarizer", source, OldParams( searchSingleClusterStrips ).Ptr(), chain );
}

inline Twk::CPtr<Image::IImage> FastBinarization( Image::IImage* source )
{
	return Apply( u"Image.FastBinarizer", source, nullptr );
}

// 1 for black, 0 for white, of a black-white image or a 255-on-0 mask.
inline std::vector<uint8_t> MaskOf( const cv::Mat& mask )
{
	std::vector<uint8_t> black( mask.total() );
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; x++ ) {
			black[static_cast<size_t>( y ) * mask.cols + x] = mask.at<uint8_t>( y, x ) != 0 ? 1 : 0;
		}
	}
	return black;
}

inline std::vector<uint8_t> MaskOf( Image::IImage* blackWhite )
{
	return MaskOf( ImageMat( blackWhite ) );
}

// Black where the brightness is at most Otsu's threshold.
inline cv::Mat OtsuMask( const cv::Mat& brightness )
{
	cv::Mat mask;
	cv::threshold( brightness, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU );
	return mask;
}

// Black where the brightness is more than 10 below the mean of its 31 x 31 window.
inline cv::Mat AdaptiveMask( const cv::Mat& brightness )
{
	cv::Mat mask;
	cv::adaptiveThreshold( brightness, mask, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 31, 10 );
	return mask;
}

// Sauvola's threshold m (1 + k (s / R - 1)) over a 31 x 31 window cut to the
// page, k 0.34, R 128: black where the brightness is at most it.
inline cv::Mat SauvolaMask( const cv::Mat& brightness, int window = 31, double k = 0.34, double r = 128 )
{
	cv::Mat sum;
	cv::Mat squares;
	cv::integral( brightness, sum, squares, CV_64F, CV_64F );
	cv::Mat mask = cv::Mat::zeros( brightness.size(), CV_8UC1 );
	const int half = window / 2;
	for( int y = 0; y < brightness.rows; y++ ) {
		const int y0 = std::max( y - half, 0 );
		const int y1 = std::min( y + half + 1, brightness.rows );
		for( int x = 0; x < brightness.cols; x++ ) {
			const int x0 = std::max( x - half, 0 );
			const int x1 = std::min( x + half + 1, brightness.cols );
			const double n = static_cast<double>( x1 - x0 ) * ( y1 - y0 );
			const auto box = [&]( const cv::Mat& m ) { return m.at<double>( y1, x1 ) - m.at<double>( y0, x1 ) - m.at<double>( y1, x0 ) + m.at<double>( y0, x0 ); };
			const double mean = box( sum ) / n;
			const double deviation = std::sqrt( std::max( box( squares ) / n - mean * mean, 0.0 ) );
			if( brightness.at<uint8_t>( y, x ) <= mean * ( 1 + k * ( deviation / r - 1 ) ) ) {
				mask.at<uint8_t>( y, x ) = 255;
			}
		}
	}
	return mask;
}

} // namespace BinarizationTests
