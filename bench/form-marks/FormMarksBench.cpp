// The dialog elements detector on a rendered 1920 x 1080 dialog screenshot
// beside the nearest OpenCV work: the colour differences of the image and
// its copy shifted by a row and by a column (cv::absdiff, the largest of the
// channels), a threshold at the detector's colour tolerance, cv::findContours
// and cv::boundingRect. Checked first: nine in ten elements the detector
// finds are the bounding rectangles of the peer's contours within two pixels
// (the peer's differences lie between pixels, half a pixel off either edge
// of a line; touching cells and pictures merge or split its contours). OpenCV runs on one thread; both sides' times are
// whole-process CPU.
#include "image/forms/DialogElemsDetector.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"

#include "framework/Factory.h"

#include "pages/DialogScreens.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using BenchSupport::Require;

struct CInputs {
	cv::Mat Bgr;
	Twk::CPtr<Image::IImage> Screen;
	Twk::CPtr<Image::IDialogElemsDetector> Detector;
};
CInputs* inputs = nullptr;

// The largest channel difference of neighbours (a row apart or a column
// apart) above the tolerance, at the upper or left pixel of each pair.
cv::Mat DifferenceMask( const cv::Mat& bgr, int tolerance )
{
	cv::Mat mask = cv::Mat::zeros( bgr.size(), CV_8UC1 );
	const auto add = [&]( const cv::Rect& first, const cv::Rect& second ) {
		cv::Mat difference;
		cv::absdiff( bgr( first ), bgr( second ), difference );
		std::vector<cv::Mat> channels;
		cv::split( difference, channels );
		cv::Mat largest = cv::max( cv::max( channels[0], channels[1] ), channels[2] );
		cv::Mat above;
		cv::threshold( largest, above, tolerance, 255, cv::THRESH_BINARY );
		cv::Mat part = mask( first );
		cv::bitwise_or( part, above, part );
	};
	add( cv::Rect( 0, 0, bgr.cols, bgr.rows - 1 ), cv::Rect( 0, 1, bgr.cols, bgr.rows - 1 ) );
	add( cv::Rect( 0, 0, bgr.cols - 1, bgr.rows ), cv::Rect( 1, 0, bgr.cols - 1, bgr.rows ) );
	return mask;
}

std::vector<cv::Rect> OpenCVRectangles( const cv::Mat& bgr, int tolerance )
{
	const cv::Mat mask = DifferenceMask( bgr, tolerance );
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours( mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE );
	std::vector<cv::Rect> rects;
	rects.reserve( contours.size() );
	for( const auto& contour : contours ) {
		rects.push_back( cv::boundingRect( contour ) );
	}
	return rects;
}

Twk::CPtr<Image::IImage> RgbImage( const cv::Mat& bgr )
{
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( bgr.cols, bgr.rows, 96, Image::ICT_Color, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < bgr.rows; y++ ) {
		std::memcpy( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ), bgr.ptr( y ), 3 * static_cast<size_t>( bgr.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

Twk::CArray<Image::CDialogElement> Detect()
{
	Twk::CArray<Image::CDialogElement> elements;
	inputs->Detector->Detect( inputs->Screen.Ptr(), Twk::CRect( 0, 0, inputs->Bgr.cols, inputs->Bgr.rows ), elements );
	return elements;
}

bool Prepare()
{
	cv::setNumThreads( 1 );
	inputs = new CInputs;
	const RenderedPages::CDialogScreen screen = RenderedPages::RenderDialogScreen( 1920, 1080, 2 );
	inputs->Bgr = screen.Bgr;
	inputs->Screen = RgbImage( screen.Bgr );
	inputs->Detector = Twk::CreateObject<Image::IDialogElemsDetector>( u"Image.DialogElemsDetector" );
	const Twk::CArray<Image::CDialogElement> elements = Detect();
	const std::vector<cv::Rect> rects = OpenCVRectangles( inputs->Bgr, Image::CDialogElemsSettings().ColorTolerance );
	Require( elements.size() >= 20, "the detector finds the screen's elements" );
	const auto matched = std::count_if( elements.begin(), elements.end(), [&rects]( const Image::CDialogElement& e ) {
		return std::any_of( rects.begin(), rects.end(), [&e]( const cv::Rect& r ) {
			return std::abs( e.Rect.left - r.x ) <= 2 && std::abs( e.Rect.top - r.y ) <= 2 && std::abs( e.Rect.right - r.x - r.width ) <= 2 &&
				std::abs( e.Rect.bottom - r.y - r.height ) <= 2;
		} );
	} );
	Require( 10 * matched >= 9 * static_cast<long>( elements.size() ), "nine in ten elements are contours' bounding rectangles" );
	std::printf( "%zu frames drawn; %zu elements found, %ld of them among the %zu rectangles of OpenCV's contours\n", screen.Frames.size(),
		elements.size(), static_cast<long>( matched ), rects.size() );
	std::printf( "simd: scalar C++ (machine: %s); OpenCV dispatches its own, on one thread\n",
		__builtin_cpu_supports( "avx512f" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE" );
	return true;
}

void DialogElemsDetector( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Detect() );
	}
}

void OpenCVDifferencesAndContours( benchmark::State& state )
{
	const int tolerance = Image::CDialogElemsSettings().ColorTolerance;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVRectangles( inputs->Bgr, tolerance ) );
	}
}

BENCHMARK( DialogElemsDetector )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( OpenCVDifferencesAndContours )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
