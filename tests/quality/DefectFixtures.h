// Pages and images of the defect-analysis tests: rendered pages as cv::Mat,
// reductions by two (cv::pyrDown, in place of the analyzer's reducer),
// differences of Gaussians through the integer smoothing as the analyzer
// makes them, and the analyzer's path to the noise level and the edge cells
// of a working image.
#pragma once

#include "tests/quality/QualityFixtures.h"

#include "image/quality/ImageEdgePicker.h"
#include "image/quality/ImageNoiseStatisticsCollectorImpl.h"
#include "image/quality/ImageSketchProcessor.h"
#include "image/transform/TransformerHelpers.h"

#include "examples/pages/PageDefects.h"
#include "examples/pages/RenderedPages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace QualityTests {

inline cv::Mat PageMat( const std::vector<uint8_t>& gray, int width, int height )
{
	return cv::Mat( height, width, CV_8UC1, const_cast<uint8_t*>( gray.data() ) ).clone();
}

// A rendered page without noise of its own, at the given size.
inline RenderedPages::CRenderedPage CleanPage( unsigned seed, int width = 2480, int height = 3508 )
{
	RenderedPages::CPageRequest request;
	request.Seed = seed;
	request.NoiseSigma = 0;
	request.Width = width;
	request.Height = height;
	request.Dpi = 300 * width / 2480;
	return RenderedPages::RenderPage( request );
}

// Reduced by two times times.
inline cv::Mat Reduced( const cv::Mat& image, int times )
{
	cv::Mat reduced = image;
	for( int i = 0; i < times; i++ ) {
		cv::Mat next;
		cv::pyrDown( reduced, next );
		reduced = next;
	}
	return reduced;
}

// The analyzer's difference of Gaussians: smoothed with s1 minus smoothed
// with s2, plus 128, held to bytes.
inline cv::Mat DifferenceOfGaussians( const cv::Mat& gray, double s1, double s2 )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	const cv::Mat g1 = ImageMat( Image::GaussSmoothingIntegerCalculations( image.Ptr(), s1 ).Ptr() );
	const cv::Mat g2 = ImageMat( Image::GaussSmoothingIntegerCalculations( image.Ptr(), s2 ).Ptr() );
	cv::Mat difference;
	cv::Mat( g1 ).convertTo( difference, CV_16S );
	cv::Mat second;
	g2.convertTo( second, CV_16S );
	difference = difference - second + 128;
	cv::Mat response;
	difference.convertTo( response, CV_8UC1 );
	return response;
}

// The sketch's edge image of a gray image reduced once more, as the analyzer
// makes it.
inline cv::Mat SketchEdges( const cv::Mat& quarter )
{
	Image::CImageSketchProcessor sketch( RasterImage( DifferenceOfGaussians( quarter, 3.5, 1.9 ) ).Ptr() );
	Twk::CPtr<Image::IImage> edges;
	sketch.GetEdgeImage( edges );
	return ImageMat( edges.Ptr() );
}

// The masked noise level of a quarter-size image through its sketch.
inline double MaskedNoiseLevel( const cv::Mat& quarter )
{
	int32_t dilation = 6;
	return Image::CalculateMaskedNoiseLevel( RasterImage( quarter ).Ptr(), BlackWhiteImage( SketchEdges( quarter ) ).Ptr(), dilation );
}

// What the analyzer hands the glare detector: the working image (the page
// reduced once), the noise level of the page reduced twice, and the edge
// cells of the working image's difference of Gaussians.
struct CWorkingImage {
	cv::Mat Working;
	double NoiseLevel = 0;
	Image::CMatrixContainer<Image::CIntStatistics> Cells;
};

inline CWorkingImage AnalyzerInputs( const cv::Mat& page )
{
	CWorkingImage inputs;
	inputs.Working = Reduced( page, 1 );
	inputs.NoiseLevel = MaskedNoiseLevel( Reduced( inputs.Working, 1 ) );
	const int threshold = std::max( 4, static_cast<int>( std::ceil( 3.7 * inputs.NoiseLevel ) ) );
	Image::CImageEdgePicker picker;
	Twk::CPtr<Image::IImage> edges;
	picker.PickEdges( edges, RasterImage( DifferenceOfGaussians( inputs.Working, 2.0, 1.0 ) ).Ptr(),
		Image::CImageEdgePickerParams( threshold, 1, 64 ), inputs.Cells );
	return inputs;
}

} // namespace QualityTests
