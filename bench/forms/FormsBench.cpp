// Every frame (type 2) and underline (type 1) of the rendered A4 form, cut
// out of the black-white page and searched by the frame finder, beside
// OpenCV's morphological line extraction and probabilistic Hough lines on
// the same fields of the page as a mask. Then all forty fields through the
// line-marking processor (its image, the marking of the six types, the
// erased field) beside the morphological extraction with the lines
// subtracted plus the Hough lines. The true lines are checked found first;
// OpenCV runs on one thread.
#include "bench/support/BenchMain.h"
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/LineMarkingProcessorImpl.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"
#include "tests/forms/LinePeers.h"
#include "tests/forms/MarkingTruth.h"
#include "tests/transform/TransformFixtures.h"

#include "pages/FormFields.h"

#include "framework/Factory.h"

#include <cstdio>

namespace {

using RenderedPages::CFieldLine;
using RenderedPages::CPlacedField;
using RenderedPages::TFieldKind;
using RenderedPages::TFieldLineRole;

// Shared by the preparation and the five benchmarks: Prepare and CheckMarkings fill it, the timed
// functions only read it, and the callback in main deletes it. The field pointers point into the
// page that CachedFormPage returns, so they hold only as long as that page stays in place and its
// field list does not change.
struct CInputs {
	Twk::CPtr<Image::IImage> Page;
	// The same ink as Page, one byte a pixel; Page is built from this mask, so both sides search
	// identical pixels.
	cv::Mat Mask;
	// Only the frames and underlines, in page order. AllFields gets every kind and is filled
	// later, by CheckMarkings.
	std::vector<const CPlacedField*> Fields;
	std::vector<const CPlacedField*> AllFields;
};
CInputs* inputs = nullptr;

// Right and bottom are the origin plus the size, so a field at left 100 with width 50 spans 100 to
// 150, the same area that FieldMask takes as a cv::Rect.
Twk::CRect FieldRect( const CPlacedField& placed )
{
	return Twk::CRect( placed.Left, placed.Top, placed.Left + placed.Field.Width, placed.Top + placed.Field.Height );
}

// The frame finder on the field cut out of the page.
std::unique_ptr<Image::CFrameFieldMarkingFinder> SearchField( const CPlacedField& placed )
{
	// The cut is made on each call, so BM_FrameFinder's time includes it, while the OpenCV side
	// works on a view of the mask.
	const Twk::CPtr<Image::IImage> cut = Image::CutRect( inputs->Page.Ptr(), FieldRect( placed ), nullptr );
	const Twk::CPtr<Image::CFieldMarkingImageData> data( new Image::CFieldMarkingImageData( cut.Ptr() ) );
	Image::CFieldMarkingParams params;
	// The kind's numeric value serves as the marking type, so the enumeration's values must stay
	// equal to the finder's type numbers.
	params.Type = static_cast<int>( placed.Field.Request.Kind );
	params.Thickness1 = params.Thickness2 = 3;
	auto finder = std::make_unique<Image::CFrameFieldMarkingFinder>( data.Ptr(), params );
	finder->Find();
	return finder;
}

// Returns a header over Mask's own pixels without copying them, so a caller that wrote to it would
// change the page for all later fields. The rectangle must lie inside the page, or OpenCV throws.
cv::Mat FieldMask( const CPlacedField& placed )
{
	return inputs->Mask( cv::Rect( placed.Left, placed.Top, placed.Field.Width, placed.Field.Height ) );
}

// A role other than bottom, top or left falls through to the right line. The result can be null,
// which Prepare tests before it reads the bounds.
const Image::CMarkingLine* FoundLine( const Image::CFrameFieldMarkingFinder& finder, TFieldLineRole role )
{
	return role == TFieldLineRole::Bottom ? finder.BottomLine()
		 : role == TFieldLineRole::Top	  ? finder.TopLine()
		 : role == TFieldLineRole::Left	  ? finder.LeftLine()
										  : finder.RightLine();
}

constexpr int MarkingTypes[] = { 1, 2, 11, 12, 13, 14 };

// Creates a processor that already knows the six types before it gets an image.
// BM_LineMarkingProcessor calls this once per iteration and reuses the result for all the fields,
// so the creation is timed once per pass.
Twk::CPtr<Image::ILineMarkingProcessor> MarkingProcessor()
{
	const Twk::CPtr<Image::ILineMarkingProcessor> processor = Twk::CreateObject<Image::ILineMarkingProcessor>( u"Image.LineMarkingProcessor" );
	for( const int type : MarkingTypes ) {
		processor->AddMarkingType( type );
	}
	return processor;
}

// The field cut out of the page, its marking found and erased.
Twk::CPtr<Image::ILineMarkingInfo> MarkField( Image::ILineMarkingProcessor& processor, const CPlacedField& placed, Twk::CPtr<Image::IImage>& erased )
{
	// The order matters: the marking is searched in the image set here, and the erasing needs the
	// info found. The processor keeps this state until the next field's image, so the column
	// shifts must be read before MarkField is called again.
	processor.SetImage( Image::CutRect( inputs->Page.Ptr(), FieldRect( placed ), nullptr ).Ptr() );
	Twk::CPtr<Image::ILineMarkingInfo> info = processor.FindMarking();
	// Without a marking the caller's erased image is left as it was and null is returned;
	// CheckMarkings therefore requires both.
	if( info != nullptr ) {
		erased = processor.EraseSeparators( info.Ptr() );
	}
	return info;
}

// The peers on the field: the morphological lines subtracted, and the Hough
// segments.
cv::Mat PeerErased( const cv::Mat& field, std::vector<cv::Vec4i>& segments )
{
	// Where the line mask is 255 its complement is 0 and clears the pixel; elsewhere the field's
	// value stays. The result is a new matrix, so the shared mask keeps its lines.
	cv::Mat erased = field & ~FormTests::MorphologyLines( field );
	// Hough gets the field with its lines still in it, not the erased copy.
	segments = FormTests::HoughSegments( field );
	return erased;
}

// Every true line of every field covered within 2 pixels by the processor's
// marking's pieces of its role (a stroke across a line may widen it by that
// much), the peers' finds counted.
void CheckMarkings( const RenderedPages::CFormPage& page )
{
	const Twk::CPtr<Image::ILineMarkingProcessor> processor = MarkingProcessor();
	int lines = 0;
	int withinOne = 0;
	int ownKind = 0;
	int morphology = 0;
	int hough = 0;
	for( const CPlacedField& placed : page.Fields ) {
		inputs->AllFields.push_back( &placed );
		Twk::CPtr<Image::IImage> erased;
		const Twk::CPtr<Image::ILineMarkingInfo> info = MarkField( *processor, placed, erased );
		BenchSupport::Require( info != nullptr && erased != nullptr, "the processor finds every field's marking" );
		// A marking of another kind is only counted, not refused; what must hold is that the true
		// lines are covered.
		ownKind += info->GetMarkingType() == static_cast<int>( placed.Field.Request.Kind ) ? 1 : 0;
		Twk::CArray<int> shifts;
		processor->GetColumnShifts( shifts );
		// The cast is to a reference, so an info of another class throws instead of giving a null
		// description. The pieces are mapped with the shifts just read, and only then compared
		// with the true lines.
		const std::vector<Image::CMarkingLinePiece> mapped =
			FormTests::MappedPieces( *dynamic_cast<Image::CLineMarkingInfoImpl&>( *info ).Description, shifts );
		std::vector<cv::Vec4i> segments;
		// Only the segments are wanted here; the erased field is dropped.
		PeerErased( FieldMask( placed ), segments );
		const std::vector<Twk::CRect> boxes = FormTests::MorphologyBoxes( FieldMask( placed ) );
		for( const CFieldLine& truth : placed.Field.Lines ) {
			const Twk::CRect rect( truth.Left, truth.Top, truth.Right, truth.Bottom );
			BenchSupport::Require( FormTests::Covers( mapped, truth, 2 ), "the processor finds every true line" );
			lines++;
			// Counted with the default tolerance, which is tighter than the 2 pixels required
			// above, to show how many lines are met more closely.
			withinOne += FormTests::Covers( mapped, truth ) ? 1 : 0;
			morphology += FormTests::MorphologyFinds( boxes, rect ) ? 1 : 0;
			hough += FormTests::HoughFinds( segments, rect ) ? 1 : 0;
		}
	}
	// The processor's count is the line total itself, since a single missed line would have failed
	// the requirement in the loop.
	std::printf( "%zu fields, %d true lines: the processor %d (%d within a pixel; %d fields of the kind drawn), morphological extraction %d, "
				 "Hough lines %d\n",
		inputs->AllFields.size(), lines, lines, withinOne, ownKind, morphology, hough );
}

// Builds the mask first, then the page from it, then checks the frame finder, and last the
// processor, which needs both images. A failed check goes through Require, so the function itself
// returns only true.
bool Prepare()
{
	cv::setNumThreads( 1 );
	const RenderedPages::CFormPage& page = RenderedPages::CachedFormPage( 1 );
	inputs = new CInputs;
	inputs->Mask = cv::Mat( page.Height, page.Width, CV_8UC1 );
	// A matrix just allocated has no gaps between rows, so one running index fits the row by row
	// list: on a page 3 pixels wide, index 4 is row 1, column 1.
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
		// Kept for the whole loop below, because FoundLine hands out pointers obtained from it.
		const auto finder = SearchField( placed );
		const std::vector<Twk::CRect> boxes = FormTests::MorphologyBoxes( FieldMask( placed ) );
		const std::vector<cv::Vec4i> segments = FormTests::HoughSegments( FieldMask( placed ) );
		for( const CFieldLine& truth : placed.Field.Lines ) {
			const Twk::CRect rect( truth.Left, truth.Top, truth.Right, truth.Bottom );
			const Image::CMarkingLine* line = FoundLine( *finder, truth.Role );
			BenchSupport::Require( line != nullptr && FormTests::Near( line->Bounds, rect ), "the frame finder finds every true line" );
			BenchSupport::Require( FormTests::MorphologyFinds( boxes, rect ), "the morphological extraction finds every true line" );
			lines++;
			// Hough's misses are counted and printed but do not stop the run, unlike those of the
			// other two.
			hough += FormTests::HoughFinds( segments, rect ) ? 1 : 0;
		}
	}
	std::printf( "%zu fields, %d true lines: frame finder %d, morphological extraction %d, Hough lines %d\n", inputs->Fields.size(), lines, lines,
		lines, hough );
	CheckMarkings( page );
	// Names the best level the machine offers, testing the widest first: a machine with both
	// AVX-512 and AVX2 prints AVX-512.
	std::printf( "simd: scalar C++ (machine: %s); OpenCV dispatches its own, on one thread\n",
		__builtin_cpu_supports( "avx512f" ) ? "AVX-512" : __builtin_cpu_supports( "avx2" ) ? "AVX2" : "SSE" );
	return true;
}

// One iteration is a pass over all the frames and underlines, so the printed time is for the set
// and not for one field. The next two benchmarks walk the same list.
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

void BM_LineMarkingProcessor( benchmark::State& state )
{
	for( auto _ : state ) {
		const Twk::CPtr<Image::ILineMarkingProcessor> processor = MarkingProcessor();
		for( const CPlacedField* placed : inputs->AllFields ) {
			Twk::CPtr<Image::IImage> erased;
			benchmark::DoNotOptimize( MarkField( *processor, *placed, erased ) );
			benchmark::DoNotOptimize( erased );
		}
	}
}

// The segments are a new vector for each field, as the erased image is on the processor's side;
// both results are kept from being optimised away.
void BM_OpenCvMorphologySubtractedAndHough( benchmark::State& state )
{
	for( auto _ : state ) {
		for( const CPlacedField* placed : inputs->AllFields ) {
			std::vector<cv::Vec4i> segments;
			benchmark::DoNotOptimize( PeerErased( FieldMask( *placed ), segments ) );
			benchmark::DoNotOptimize( segments );
		}
	}
}

// Process CPU time adds up the work of all threads, so work handed to other threads would still
// count.
BENCHMARK( BM_FrameFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvMorphologicalLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvHoughLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_LineMarkingProcessor )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvMorphologySubtractedAndHough )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		delete inputs;
		inputs = nullptr;
	} );
}
