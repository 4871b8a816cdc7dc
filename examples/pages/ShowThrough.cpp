#include "pages/ShowThrough.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

namespace RenderedPages {

namespace {

// The renderer's paper darkness.
constexpr double Paper = 14;

// Darkness of the mat as a float page.
cv::Mat Darkness( const CRenderedPage& page )
{
	cv::Mat gray( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) );
	cv::Mat result;
	gray.convertTo( result, CV_32F );
	return result;
}

} // namespace

CShowThroughPage ComposeShowThrough( const CRenderedPage& front, const CRenderedPage& back, const CShowThroughRequest& request )
{
	if( front.Width != back.Width || front.Height != back.Height ) {
		throw std::runtime_error( "the two sides of a sheet differ in size" );
	}
	cv::Mat page = Darkness( front );
	// Paper reflects less where a tint or a darker paper lies; ink covers it.
	const auto cover = []( cv::Mat& under, double darkness ) { under = 255 - ( 255 - under ) * ( ( 255 - darkness ) / 255 ); };
	if( request.PaperShift > 0 ) {
		cover( page, request.PaperShift );
	}
	if( request.Tint > 0 ) {
		const cv::Rect box( cv::Point( static_cast<int>( request.TintLeft * page.cols ), static_cast<int>( request.TintTop * page.rows ) ),
			cv::Point( static_cast<int>( request.TintRight * page.cols ), static_cast<int>( request.TintBottom * page.rows ) ) );
		cv::Mat part = page( box & cv::Rect( 0, 0, page.cols, page.rows ) );
		cover( part, request.Tint );
	}
	CShowThroughPage result;
	result.ShowThrough = cv::Mat::zeros( page.size(), CV_32F );
	if( request.InkShare > 0 ) {
		// The back's ink above its paper, seen from the front: mirrored.
		cv::Mat ink = cv::max( Darkness( back ) - Paper, 0.0 ) * ( 255 / ( 255 - Paper ) );
		cv::flip( ink, ink, 1 );
		cv::GaussianBlur( ink * request.InkShare, result.ShowThrough, cv::Size( 0, 0 ), request.BlurSigma );
		page = 255 - ( 255 - page ).mul( 255 - result.ShowThrough ) / 255;
	}
	page.convertTo( result.Gray, CV_8UC1 );
	return result;
}

} // namespace RenderedPages
