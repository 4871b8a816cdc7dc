// Pages of the gray-level toolkit tests and benchmarks: a page of text set in a
// font as gray ink density and as blue ink on paper, regions from masks, and
// OpenCV's histograms and gradient levels.
#pragma once

#include "image/regions/BWImageConversions.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/LevelCounts.h"
#include "tests/support/TextPages.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>

namespace GrayToolkitTests {

using namespace TransformTests;

// The ink of a text page, 0 paper to 255 ink, as CV_8UC1.
inline cv::Mat TextGray( unsigned seed )
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( seed );
	cv::Mat gray( page.Height, page.Width, CV_8UC1 );
	for( int y = 0; y < page.Height; y++ ) {
		std::memcpy( gray.ptr( y ), page.Row( y ), static_cast<size_t>( page.Width ) );
	}
	return gray;
}

// The same page as dark blue ink on slightly tinted paper, CV_8UC3.
inline cv::Mat TextRgb( unsigned seed )
{
	const cv::Mat gray = TextGray( seed );
	cv::Mat weight;
	cv::cvtColor( gray, weight, cv::COLOR_GRAY2BGR );
	weight.convertTo( weight, CV_32FC3, 1.0 / 255 );
	const cv::Mat paper( gray.size(), CV_32FC3, cv::Scalar( 235, 240, 245 ) );
	const cv::Mat ink( gray.size(), CV_32FC3, cv::Scalar( 120, 40, 30 ) );
	cv::Mat rgb;
	cv::Mat( paper.mul( cv::Scalar::all( 1.0 ) - weight ) + ink.mul( weight ) ).convertTo( rgb, CV_8UC3 );
	return rgb;
}

// A region of the mask's pixels that are not 0.
inline Twk::CPtr<Image::IRegion> RegionFromMask( const cv::Mat& mask )
{
	Twk::CPtr<Image::IRegion> region;
	Image::CreateRegionFromBWImage( region, BlackWhiteImage( mask ).Ptr() );
	return region;
}

using CCounts = std::array<int32_t, 256>;

inline CCounts Counts( const Image::THistogram& histogram )
{
	CCounts counts;
	std::copy( std::begin( histogram ), std::end( histogram ), counts.begin() );
	return counts;
}

// cv::calcHist of the levels under the mask (all when empty).
inline CCounts OpenCVHistogram( const cv::Mat& levels, const cv::Mat& mask = cv::Mat() )
{
	cv::Mat hist;
	const int channels[] = { 0 };
	const int sizes[] = { 256 };
	const float range[] = { 0, 256 };
	const float* ranges[] = { range };
	cv::calcHist( &levels, 1, channels, mask, hist, 1, sizes, ranges );
	CCounts counts;
	for( int i = 0; i < 256; i++ ) {
		counts[i] = static_cast<int32_t>( hist.at<float>( i ) );
	}
	return counts;
}

// (|Gx| + |Gy|) / 8 of cv::Sobel's responses (ksize 3, replicated borders): the
// sum is a whole number, so taking 7 / 16 off before OpenCV's rounding truncates.
inline cv::Mat OpenCVGradientLevels( const cv::Mat& gray )
{
	cv::Mat gx;
	cv::Mat gy;
	cv::Sobel( gray, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE );
	cv::Sobel( gray, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE );
	const cv::Mat sum = cv::abs( gx ) + cv::abs( gy );
	cv::Mat levels;
	sum.convertTo( levels, CV_8U, 1.0 / 8, -3.5 / 8 );
	return levels;
}

} // namespace GrayToolkitTests
