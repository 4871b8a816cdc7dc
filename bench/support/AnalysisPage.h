// The page of the analysis benchmarks: a rendered 300-dpi A4 page of two
// text columns with a photo-like block and a ruled table, degraded as a scan
// (light falling by a third towards one corner, blur 0.8, noise 5), with its
// ink as the truth; its clean black-white form, and that form turned by 2.7
// degrees. The skew and binarization benchmarks share it.
#pragma once

#include "tests/support/RenderedPages.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace BenchSupport {

constexpr double AnalysisPageAngle = 2.7;

// The page at a resolution: A4 in its pixels.
inline RenderedPages::CPageRequest AnalysisPageRequest( double angle, int dpi = 300 )
{
	RenderedPages::CPageRequest request;
	request.Dpi = dpi;
	request.Width = ( 2480 * dpi + 150 ) / 300;
	request.Height = ( 3508 * dpi + 150 ) / 300;
	request.Layout = RenderedPages::TLayout::TwoColumns;
	request.Angle = angle;
	request.PointSize = 10;
	request.Photo = true;
	request.Table = true;
	request.Seed = 69;
	return request;
}

struct CAnalysisPage {
	int Width = 0;
	int Height = 0;
	// Brightness (0 dark) of the degraded page, CV_8UC1.
	cv::Mat Brightness;
	// 1 for ink (and the block where it is darker than half), row by row.
	std::vector<uint8_t> Truth;
	// 255 for black: the clean page and the clean page turned.
	cv::Mat Black;
	cv::Mat TurnedBlack;
};

// The rendered page degraded as a scan: brightness, CV_8UC1.
inline cv::Mat DegradedBrightness( const RenderedPages::CRenderedPage& page )
{
	const cv::Mat darkness( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
	cv::Mat light( page.Height, page.Width, CV_32FC1 );
	for( int y = 0; y < page.Height; y++ ) {
		float* row = light.ptr<float>( y );
		for( int x = 0; x < page.Width; x++ ) {
			row[x] = static_cast<float>( 0.97 - 0.2 * x / page.Width - 0.13 * y / page.Height );
		}
	}
	cv::Mat brightness;
	cv::Mat( 255 - darkness ).convertTo( brightness, CV_32FC1 );
	brightness = brightness.mul( light );
	cv::GaussianBlur( brightness, brightness, cv::Size( 0, 0 ), 0.8 );
	cv::Mat noise( page.Height, page.Width, CV_32FC1 );
	cv::RNG random( 69 );
	random.fill( noise, cv::RNG::NORMAL, 0.0, 5.0 );
	cv::Mat degraded;
	cv::Mat( brightness + noise ).convertTo( degraded, CV_8UC1 );
	return degraded;
}

inline CAnalysisPage MakeAnalysisPage()
{
	const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( AnalysisPageRequest( 0 ) );
	const RenderedPages::CRenderedPage turned = RenderedPages::RenderPage( AnalysisPageRequest( AnalysisPageAngle ) );
	CAnalysisPage made;
	made.Width = page.Width;
	made.Height = page.Height;
	made.Truth = page.Black;
	made.Brightness = DegradedBrightness( page );
	made.Black = cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ) * 255;
	made.TurnedBlack = cv::Mat( turned.Height, turned.Width, CV_8UC1, const_cast<uint8_t*>( turned.Black.data() ) ) * 255;
	return made;
}

} // namespace BenchSupport
