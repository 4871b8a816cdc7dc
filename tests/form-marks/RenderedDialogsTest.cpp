// The dialog elements detector on rendered dialog screenshots: every drawn
// frame that can be an element (wider than high, at least 13 pixels a side,
// at most 50 high, its interior light and flat or textured, its top left
// corner apart from the others') is found within a pixel of the
// bounding rectangle of its lines or of its interior by OpenCV's contours
// (the inner edge of a frame's lines is found, unless the interior is a
// picture); grids of buttons are arranged. Shaded interiors and pictures
// touching other frames are not checked (see CanBeAnElement).
#include "image/forms/DialogElemsDetector.h"

#include "framework/Factory.h"

#include "pages/DialogScreens.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using RenderedPages::CDialogFrame;

// The bounding rectangles of the frame's lines and of its interior, as
// OpenCV's contours of its mask find them.
std::vector<cv::Rect> RectanglesByContours( const CDialogFrame& frame, const cv::Size& size )
{
	cv::Mat mask = cv::Mat::zeros( size, CV_8UC1 );
	mask( frame.Rect ).setTo( 255 );
	const int t = frame.Thickness;
	mask( cv::Rect( frame.Rect.x + t, frame.Rect.y + t, frame.Rect.width - 2 * t, frame.Rect.height - 2 * t ) ).setTo( 0 );
	std::vector<std::vector<cv::Point>> contours;
	std::vector<cv::Vec4i> hierarchy;
	cv::findContours( mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE );
	std::vector<cv::Rect> rects;
	for( const auto& contour : contours ) {
		rects.push_back( cv::boundingRect( contour ) );
	}
	return rects;
}

bool CanBeAnElement( const CDialogFrame& frame, const std::vector<CDialogFrame>& all )
{
	const cv::Rect& r = frame.Rect;
	if( r.width <= r.height || r.height < 13 || r.height > 50 ) {
		return false;
	}
	// Shaded interiors are not checked: their rows' small differences make
	// segments of their own inside.
	if( frame.Interior == RenderedPages::TInterior::Shaded || ( frame.Interior == RenderedPages::TInterior::Flat && !frame.Light ) ) {
		return false;
	}
	// A picture inside leaves only the lines' outer edges, which a touching
	// neighbour's inner edges outbid as sides: pictures count apart from others.
	const auto touches = [&r]( const CDialogFrame& other ) {
		cv::Rect around = other.Rect;
		around -= cv::Point( 1, 1 );
		around += cv::Size( 2, 2 );
		return ( around & r ).area() > 0;
	};
	return std::all_of( all.begin(), all.end(), [&]( const CDialogFrame& other ) {
		return &other == &frame || ( std::max( std::abs( other.Rect.x - r.x ), std::abs( other.Rect.y - r.y ) ) >= 2 &&
										   ( frame.Interior != RenderedPages::TInterior::Textured || other.Rect.height > 50 || !touches( other ) ) );
	} );
}

TEST( RenderedDialogsTest, EveryFrameOfAnElementIsFoundWithinAPixel )
{
	const auto detector = Twk::CreateObject<Image::IDialogElemsDetector>( u"Image.DialogElemsDetector" );
	size_t checked = 0;
	size_t arranged = 0;
	for( const unsigned seed : { 1u, 2u, 3u, 4u } ) {
		SCOPED_TRACE( seed );
		const RenderedPages::CDialogScreen screen = RenderedPages::RenderDialogScreen( seed % 2 == 0 ? 1920 : 1280, seed % 2 == 0 ? 1080 : 800, seed );
		Twk::CArray<Image::CDialogElement> elements;
		detector->Detect( TransformTests::RasterImage( screen.Bgr ).Ptr(), Twk::CRect( 0, 0, screen.Bgr.cols, screen.Bgr.rows ), elements );
		for( const CDialogFrame& frame : screen.Frames ) {
			if( !CanBeAnElement( frame, screen.Frames ) ) {
				continue;
			}
			const std::vector<cv::Rect> truth = RectanglesByContours( frame, screen.Bgr.size() );
			ASSERT_EQ( truth.size(), 2u );
			const auto found = std::find_if( elements.begin(), elements.end(), [&]( const Image::CDialogElement& e ) {
				return std::any_of( truth.begin(), truth.end(), [&e]( const cv::Rect& r ) {
					return std::abs( e.Rect.left - r.x ) <= 1 && std::abs( e.Rect.top - r.y ) <= 1 && std::abs( e.Rect.right - r.x - r.width ) <= 1 &&
						std::abs( e.Rect.bottom - r.y - r.height ) <= 1;
				} );
			} );
			EXPECT_NE( found, elements.end() ) << "frame " << frame.Rect << ", thickness " << frame.Thickness << ", interior " << int( frame.Interior );
			checked++;
			arranged += found != elements.end() && found->Kind == 2 ? 1 : 0;
		}
	}
	EXPECT_GT( checked, 100u );
	EXPECT_GT( arranged, 10u );
	std::printf( "%zu frames checked, %zu of them arranged\n", checked, arranged );
}

} // namespace
