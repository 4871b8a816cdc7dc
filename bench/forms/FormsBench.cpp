// Every frame (type 2) and underline (type 1) of the rendered A4 form, cut
// out of the black-white page and searched by the frame finder, beside
// OpenCV's morphological line extraction and probabilistic Hough lines on
// the same fields of the page as a mask. Both sides are checked to find
// every true line first; OpenCV runs on one thread.
#include "bench/support/BenchMain.h"
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/forms/LinePeers.h"
#include "tests/transform/TransformFixtures.h"

#include "pages/FormFields.h"

#include <cstdio>

namespace {

using RenderedPages::CFieldLine;
using RenderedPages::CPlacedField;
using RenderedPages::TFieldKind;
using RenderedPages::TFieldLineRole;

struct CInputs {
	Twk::CPtr<Image::IImage> Page;
	cv::Mat Mask;
	std::vector<const CPlacedField*> Fields;
};
CInputs* inputs = nullptr;

Twk::CRect FieldRect( const CPlacedField& placed )
{
	return Twk::CRect( placed.Left, placed.Top, placed.Left + placed.Field.Width, placed.Top + placed.Field.Height );
}

// The frame finder on the field cut out of the page.
std::unique_ptr<Image::CFrameFieldMarkingFinder> SearchField( const CPlacedField& placed )
{
	const Twk::CPtr<Image::IImage> cut = Image::CutRect( inputs->Page.Ptr(), FieldRect( placed ), nullptr );
	const Twk::CPtr<Image::CFieldMarkingImageData> data( new Image::CFieldMarkingImageData( cut.Ptr() ) );
	Image::CFieldMarkingParams params;
	params.Type = static_cast<int>( placed.Field.Request.Kind );
	params.Thickness1 = params.Thickness2 = 3;
	auto finder = std::make_unique<Image::CFrameFieldMarkingFinder>( data.Ptr(), params );
	finder->Find();
	return finder;
}

cv::Mat FieldMask( const CPlacedField& placed )
{
	return inputs->Mask( cv::Rect( placed.Left, placed.Top, placed.Field.Width, placed.Field.Height ) );
}

const Image::CMarkingLine* FoundLine( const Image::CFrameFieldMarkingFinder& finder, TFieldLineRole role )
{
	return role == TFieldLineRole::Bottom ? finder.BottomLine()
		 : role == TFieldLineRole::Top	  ? finder.TopLine()
		 : role == TFieldLineRole::Left	  ? finder.LeftLine()
										  : finder.RightLine();
}

bool Prepare()
{
	cv::setNumThreads( 1 );
	const RenderedPages::CFormPage& page = RenderedPages::CachedFormPage( 1 );
	inputs = new CInputs;
	inputs->Mask = cv::Mat( page.Height, page.Width, CV_8UC1 );
	for( size_t i = 0; i < page.Black.size(); i++ ) {
		inputs->Mask.data[i] = page.Black[i] != 0 ? 255 : 0;
	}
	inputs->Page = TransformTests::BlackWhiteImage( inputs->Mask );
	int lines = 0;
	int hough = 0;
	for( const CPlacedField& placed : page.Fields ) {
		if( placed.Field.Request.Kind != TFieldKind::Frame && placed.Field.Request.Kind != TFieldKind::Underline ) {
			continue;
		}
		inputs->Fields.push_back( &placed );
		const auto finder = SearchField( placed );
		const std::vector<Twk::CRect> boxes = FormTests::MorphologyBoxes( FieldMask( placed ) );
		const std::vector<cv::Vec4i> segments = FormTests::HoughSegments( FieldMask( placed ) );
		for( const CFieldLine& truth : placed.Field.Lines ) {
			const Twk::CRect rect( truth.Left, truth.Top, truth.Right, truth.Bottom );
			const Image::CMarkingLine* line = FoundLine( *finder, truth.Role );
			BenchSupport::Require( line != nullptr && FormTests::Near( line->Bounds, rect ), "the frame finder finds every true line" );
			BenchSupport::Require( FormTests::MorphologyFinds( boxes, rect ), "the morphological extraction finds every true line" );
			lines++;
			hough += FormTests::HoughFinds( segments, rect ) ? 1 : 0;
		}
	}
	std::printf( "%zu fields, %d true lines: frame finder %d, morphological extraction %d, Hough lines %d\n", inputs->Fields.size(), lines, lines,
		lines, hough );
	std::printf( "simd: scalar C++ (machine: %s); OpenCV dispatches its own, on one thread\n",
		__builtin_cpu_supports( "avx512f" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE" );
	return true;
}

void BM_FrameFinder( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const CPlacedField* placed : inputs->Fields ) {
			benchmark::DoNotOptimize( SearchField( *placed ) );
		}
	}
}

void BM_OpenCvMorphologicalLines( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const CPlacedField* placed : inputs->Fields ) {
			benchmark::DoNotOptimize( FormTests::MorphologyBoxes( FieldMask( *placed ) ) );
		}
	}
}

void BM_OpenCvHoughLines( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const CPlacedField* placed : inputs->Fields ) {
			benchmark::DoNotOptimize( FormTests::HoughSegments( FieldMask( *placed ) ) );
		}
	}
}

BENCHMARK( BM_FrameFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvMorphologicalLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvHoughLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
