// Pages of the gray-level toolkit tests: a page of text set in a font as gray
// ink density and as blue ink on paper, and regions from masks.
#pragma once

#include "image/regions/RegionImpl.h"
#include "image/toolkit/BWImageConversions.h"
#include "tests/support/TextPages.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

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

} // namespace GrayToolkitTests
