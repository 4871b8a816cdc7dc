// Fixtures of the line-finding tests: derivative images made directly (127
// plus the gradient), levels and builders over them, and gray pages with
// straight edges drawn by OpenCV.
#pragma once

#include "image/lines/SegmentsLine.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace LineTests {

using TransformTests::RasterImage;

// A derivative image of one gradient value everywhere.
inline Twk::CPtr<Image::IImage> FlatDerivative( int width, int height, int gradient )
{
	return RasterImage( cv::Mat( height, width, CV_8UC1, cv::Scalar( 127 + gradient ) ) );
}

inline void InitLevel( Image::CImageLevel& level, int radius, double slopeLimit, Image::TLineOrientation orientation, Image::IImage* h,
	Image::IImage* v )
{
	level.SetStepLength( radius );
	level.SetOffsetLimit( radius + 1 );
	level.SetSlopeLimit( slopeLimit );
	level.Init( h, v, orientation );
}

// A gray page (darkness) of paper 0 with a dark block from row top down:
// one horizontal edge along row top.
inline cv::Mat HorizontalEdgePage( int width, int height, int top, int darkness = 200 )
{
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 0 ) );
	page.rowRange( top, height ).setTo( darkness );
	return page;
}

} // namespace LineTests
