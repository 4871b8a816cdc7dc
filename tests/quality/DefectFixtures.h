// Pages and images of the defect-analysis tests: rendered pages as cv::Mat,
// reductions by two (cv::pyrDown, in place of the analyzer's reducer),
// differences of Gaussians through the integer smoothing as the analyzer
// makes them, the analyzer's path to the noise level and the edge cells of a
// working image, and the edge width that the blur measures are set beside.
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

// The mean width of the page's edges: from each Canny edge pixel along the
// gradient's direction (rounded to a step of a pixel) to where the
// intensity stops changing monotonically, on both sides.
inline double MeanEdgeWidth( const cv::Mat& gray )
{
	cv::Mat edges;
	cv::Canny( gray, edges, 40, 100 );
	cv::Mat gx;
	cv::Mat gy;
	cv::Sobel( gray, gx, CV_32F, 1, 0 );
	cv::Sobel( gray, gy, CV_32F, 0, 1 );
	double total = 0;
	long count = 0;
	const auto at = [&gray]( int x, int y ) { return int{ gray.at<uint8_t>( y, x ) }; };
	for( int y = 20; y < gray.rows - 20; y++ ) {
		for( int x = 20; x < gray.cols - 20; x++ ) {
			if( edges.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			const float dx = gx.at<float>( y, x );
			const float dy = gy.at<float>( y, x );
			const float norm = std::hypot( dx, dy );
			if( norm < 1e-3f ) {
				continue;
			}
			const int sx = static_cast<int>( std::lround( dx / norm ) );
			const int sy = static_cast<int>( std::lround( dy / norm ) );
			const double step = std::hypot( sx, sy );
			int width = 0;
			for( const int sign : { 1, -1 } ) {
				// Along the gradient the intensity rises; against it, it falls.
				int i = 0;
				while( i < 18 && sign * ( at( x + ( i + 1 ) * sign * sx, y + ( i + 1 ) * sign * sy ) - at( x + i * sign * sx, y + i * sign * sy ) ) > 0 ) {
					i++;
				}
				width += i;
			}
			total += width * step;
			count++;
		}
	}
	return count > 0 ? total / count : 0.0;
}

} // namespace QualityTests
