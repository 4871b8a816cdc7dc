// The side-curve generator (its search, the four side selections of the crop
// engine and their merges) on a 4000 x 3000 photo of a page on a stone table
// beside the same reduction by OpenCV (cv::resize, INTER_AREA, to the
// working size) followed by its line segment detector, or by Canny and
// HoughLinesP. Each side must first be found by our lists and by the
// detector.
#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesGeneratorNew.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/StretchTransformer.h"

#include "tests/crop/SideScenes.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/crop/CropBenchPhotos.h"
#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace CropTests;
using Image::CImageCurveArray;

struct CPhoto {
	PhotoScenes::CPhotoScene Scene;
	cv::Mat Pixels;
	Twk::CPtr<Image::IImage> Image;
	cv::Size WorkingSize;
	double Scale = 0;
};

std::vector<CPhoto>& Photos()
{
	static std::vector<CPhoto> photos;
	return photos;
}

// The crop engine's selections: orientation, start and end fraction.
constexpr struct {
	bool Horizontal;
	double Start;
	double End;
} Sides[4] = { { false, 0.0, 0.4 }, { true, 0.0, 0.4 }, { false, 0.4, 0.0 }, { true, 0.4, 0.0 } };

// What the crop engine takes from the generator: four merged side lists.
std::array<CImageCurveArray, 4> OurSideLists( Image::IImage* image )
{
	const Twk::CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params = new Image::CSheetCropHypotesesGeneratorParamsNew;
	Image::CSheetCropHypotesesGeneratorNew generator;
	generator.FindSideCurves( image, params.Ptr() );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const Twk::CPtr<Image::CCurvesMergerParams> mergerParams = new Image::CCurvesMergerParams;
	std::array<CImageCurveArray, 4> lists;
	for( int k = 0; k < 4; k++ ) {
		CImageCurveArray curves;
		generator.GetSideCurves( Sides[k].Horizontal, Sides[k].Start, Sides[k].End, 45, curves );
		Image::CCurvesMerger merger;
		merger.Merge( curves, mergerParams.Ptr(), Twk::CSize( info->GetWidth(), info->GetHeight() ), lists[static_cast<size_t>( k )] );
	}
	return lists;
}

cv::Mat Reduced( const cv::Mat& image, const cv::Size& size )
{
	cv::Mat reduced;
	cv::resize( image, reduced, size, 0, 0, cv::INTER_AREA );
	if( reduced.channels() == 3 ) {
		cv::cvtColor( reduced, reduced, cv::COLOR_BGR2GRAY );
	}
	return reduced;
}

std::vector<cv::Vec4f> HoughSegments( const cv::Mat& image, const cv::Size& size )
{
	cv::Mat edges;
	cv::Canny( Reduced( image, size ), edges, 40, 120 );
	std::vector<cv::Vec4i> lines;
	cv::HoughLinesP( edges, lines, 1, CV_PI / 360, 40, 30, 4 );
	std::vector<cv::Vec4f> segments;
	for( const cv::Vec4i& l : lines ) {
		segments.emplace_back( float( l[0] ), float( l[1] ), float( l[2] ), float( l[3] ) );
	}
	return segments;
}

// Sides with a candidate among the first three of their list whose ends lie
// within 1.5 working pixels of the side.
int OurSidesFound( const CPhoto& photo, const std::array<CImageCurveArray, 4>& lists )
{
	int found = 0;
	for( int k = 0; k < 4; k++ ) {
		found += HasSideCandidate( lists[static_cast<size_t>( k )], SceneSide( photo.Scene, k ), 1.5 / photo.Scale );
	}
	return found;
}

// Sides with a segment of a fifth of their length at least whose ends lie
// within 1.5 working pixels.
int SegmentSidesFound( const CPhoto& photo, const std::vector<cv::Vec4f>& segments )
{
	int found = 0;
	for( int k = 0; k < 4; k++ ) {
		found += HasSideSegment( segments, photo.Scale, SceneSide( photo.Scene, k ), 1.5 );
	}
	return found;
}

std::vector<cv::Vec4f> ReducedLsdSegments( const cv::Mat& image, const cv::Size& size )
{
	return LsdSegments( Reduced( image, size ) );
}

void BM_SideCurves( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurSideLists( photo.Image.Ptr() ) );
	}
	state.counters["sides"] = OurSidesFound( photo, OurSideLists( photo.Image.Ptr() ) );
}

void BM_ResizeAndLsd( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ReducedLsdSegments( photo.Pixels, photo.WorkingSize ) );
	}
	state.counters["sides"] = SegmentSidesFound( photo, ReducedLsdSegments( photo.Pixels, photo.WorkingSize ) );
}

void BM_ResizeCannyAndHough( benchmark::State& state )
{
	const CPhoto& photo = Photos()[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( HoughSegments( photo.Pixels, photo.WorkingSize ) );
	}
	state.counters["sides"] = SegmentSidesFound( photo, HoughSegments( photo.Pixels, photo.WorkingSize ) );
}

// Argument: 0 the RGB photo, 1 the gray one.
BENCHMARK( BM_SideCurves )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ResizeAndLsd )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ResizeCannyAndHough )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

bool Prepare()
{
	CropBench::StartSingleThreaded();
	const PhotoScenes::CPhotoScene scene = CropBench::SheetPhoto();
	for( const bool rgb : { true, false } ) {
		CPhoto photo;
		photo.Scene = scene;
		photo.Pixels = rgb ? scene.Rgb : scene.Gray;
		photo.Image = TransformTests::RasterImage( photo.Pixels );
		// The generator's working size: 300 / sqrt (W H) of each side.
		const Twk::CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params = new Image::CSheetCropHypotesesGeneratorParamsNew;
		photo.Scale = params->GetWorkingImageSize() / std::sqrt( 4000.0 * 3000.0 );
		const Twk::CPtr<Image::IImage> working = Image::StretchImageByFactor( photo.Image.Ptr(), photo.Scale, 0, nullptr );
		const Twk::CPtr<Image::IImageInfo> info = working->GetImageInfo();
		photo.WorkingSize = cv::Size( info->GetWidth(), info->GetHeight() );
		Photos().push_back( photo );
	}
	for( const CPhoto& photo : Photos() ) {
		BenchSupport::Require( OurSidesFound( photo, OurSideLists( photo.Image.Ptr() ) ) == 4, "the side lists miss a side" );
		BenchSupport::Require( SegmentSidesFound( photo, ReducedLsdSegments( photo.Pixels, photo.WorkingSize ) ) == 4, "LSD misses a side" );
	}
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { Photos().clear(); } );
}
