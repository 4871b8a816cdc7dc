// The OpenCV contour baseline beside which the crop tests and benchmarks
// measure the crop roads: the image reduced to 500 rows, a 5 x 5 Gaussian
// blur, Canny edges (75, 200), the external contours, each approximated by
// cv::approxPolyDP at 2 % of its perimeter, and the largest convex
// quadrangle among them; the whole image when there is none.
#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace TestSupport {

struct CContourBaselineSettings {
	// The image is reduced to this many rows (never enlarged).
	int Rows = 500;
	int BlurSize = 5;
	double CannyLow = 75;
	double CannyHigh = 200;
	// The approximation's tolerance as a share of the contour's perimeter.
	double Tolerance = 0.02;
};

struct CContourBaselineAnswer {
	// In the image's pixels (pixel (x, y) covers [x, x + 1) x [y, y + 1)),
	// clockwise from the corner of the smallest x + y: top-left, top-right,
	// bottom-right, bottom-left as a crop answers them.
	std::array<cv::Point2d, 4> Corners;
	// False: no convex quadrangle, the corners are the image's.
	bool Found = false;
};

// A gray (CV_8UC1) or blue-green-red (CV_8UC3) image, at least 2 x 2;
// std::invalid_argument otherwise.
CContourBaselineAnswer FindContourQuadrangle( const cv::Mat& image, const CContourBaselineSettings& settings = {} );

} // namespace TestSupport
