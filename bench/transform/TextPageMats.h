// The pixels of the transformation benchmarks: a 300-dpi A4 page of text set
// in a font as gray ink density, as dark blue ink on slightly tinted paper
// (RGB, OpenCV's BGR byte order) and binarized (255 for black); and the check
// that stops a benchmark whose outputs differ from its peer's.
#pragma once

#include "tests/support/TextPages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TransformBench {

struct CTextPageMats {
	cv::Mat Gray;
	cv::Mat Rgb;
	cv::Mat Mask;
};

inline CTextPageMats TextPageMats( unsigned seed )
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( seed );
	CTextPageMats mats;
	mats.Gray = cv::Mat( page.Height, page.Width, CV_8UC1 );
	for( int y = 0; y < page.Height; y++ ) {
		std::memcpy( mats.Gray.ptr( y ), page.Row( y ), static_cast<size_t>( page.Width ) );
	}
	mats.Mask = mats.Gray >= 128;
	// paper (1 - ink) + blue ink, channel by channel.
	cv::Mat weight;
	cv::cvtColor( mats.Gray, weight, cv::COLOR_GRAY2BGR );
	weight.convertTo( weight, CV_32FC3, 1.0 / 255 );
	const cv::Mat paper( mats.Gray.size(), CV_32FC3, cv::Scalar( 235, 240, 245 ) );
	const cv::Mat ink( mats.Gray.size(), CV_32FC3, cv::Scalar( 120, 40, 30 ) );
	const cv::Mat mixed = paper.mul( cv::Scalar::all( 1.0 ) - weight ) + ink.mul( weight );
	mixed.convertTo( mats.Rgb, CV_8UC3 );
	return mats;
}

inline void Require( bool condition, const char* what )
{
	if( !condition ) {
		std::fprintf( stderr, "outputs differ: %s\n", what );
		std::abort();
	}
}

} // namespace TransformBench
