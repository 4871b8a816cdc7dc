// The line finder on 1000 x 750 sheet photos beside OpenCV's line segment
// detector and HoughLinesP (sheet edges found, time), and the text-line
// finder on A4 pages beside Tesseract's layout analysis (rendered lines
// matched, time).
#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/TextLineFinder.h"

#include "tests/lines/SheetPhotos.h"
#include "tests/lines/TextLineScore.h"
#include "tests/skew/SkewPages.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <leptonica/allheaders.h>

#include <memory>

namespace {

using namespace LineTests;

using CSegments = std::vector<std::pair<cv::Point2d, cv::Point2d>>;

const std::vector<CSheetPhoto>& Photos()
{
	// Built on the first call and kept. The seed follows the index, 500 to 504, so each angle
	// yields the same photo on each run and every method sees identical input.
	static const std::vector<CSheetPhoto> photos = [] {
		std::vector<CSheetPhoto> result;
		const double angles[] = { 0, 4, -9, 15, -25 };
		for( size_t i = 0; i < std::size( angles ); i++ ) {
			result.push_back( MakeSheetPhoto( 1000, 750, angles[i], static_cast<unsigned>( 500 + i ) ) );
		}
		return result;
	}();
	return photos;
}

// Sides whose line the segments (both ends within 2 px) cover to 80 % at least.
int EdgesFound( const CSheetPhoto& photo, const CSegments& segments )
{
	int edges = 0;
	for( size_t side = 0; side < 4; side++ ) {
		const cv::Point2d a = photo.Corners[side];
		// The modulo closes the outline: side 3 joins corner 3 to corner 0.
		const cv::Point2d b = photo.Corners[( side + 1 ) % 4];
		std::vector<std::pair<double, double>> spans;
		for( const auto& [p, q] : segments ) {
			if( DistanceFromLine( p, a, b ) <= 2 && DistanceFromLine( q, a, b ) <= 2 ) {
				// Positions are fractions of the side. Clamping keeps a segment that overshoots a
				// corner from counting beyond it; one wholly outside shrinks to zero length.
				const double s = std::clamp( PositionAlong( p, a, b ), 0.0, 1.0 );
				const double t = std::clamp( PositionAlong( q, a, b ), 0.0, 1.0 );
				// A segment may run against the direction of the side, so its ends are put in
				// order first.
				spans.emplace_back( std::min( s, t ), std::max( s, t ) );
			}
		}
		// Overlapping spans count once: 0 to 0.5 with 0.3 to 0.9 covers 0.9 and passes, while two
		// copies of 0 to 0.5 cover 0.5 and fail.
		edges += UnionLength( spans ) >= 0.8 ? 1 : 0;
	}
	return edges;
}

// Prepare hands the image to the finder and must come before FindLines. A new finder is made on
// each call, so preparation is part of the measured time. Only the two ends of each curve are
// kept, which is all EdgesFound needs.
CSegments OurSegments( Image::IImage* image )
{
	Image::CLineFinderNew finder;
	finder.Prepare( image, Image::LO_Any, nullptr );
	Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves;
	finder.FindLines( curves );
	CSegments segments;
	for( const auto& curve : curves ) {
		Twk::CPoint a;
		Twk::CPoint b;
		curve->GetEnds( a, b );
		segments.emplace_back( cv::Point2d( a.x, a.y ), cv::Point2d( b.x, b.y ) );
	}
	return segments;
}

// The detector is created on each call, so its construction is timed along with the detection.
// Each result is x1, y1, x2, y2.
CSegments LsdSegments( const cv::Mat& gray )
{
	const cv::Ptr<cv::LineSegmentDetector> detector = cv::createLineSegmentDetector( cv::LSD_REFINE_STD );
	std::vector<cv::Vec4f> lines;
	detector->detect( gray, lines );
	CSegments segments;
	for( const cv::Vec4f& l : lines ) {
		segments.emplace_back( cv::Point2d( l[0], l[1] ), cv::Point2d( l[2], l[3] ) );
	}
	return segments;
}

CSegments HoughSegments( const cv::Mat& gray )
{
	cv::Mat edges;
	cv::Canny( gray, edges, 40, 120 );
	std::vector<cv::Vec4i> lines;
	// Works on the Canny edge map with steps of 1 pixel and half a degree. A line needs 80 votes
	// and a length of 60 pixels, and gaps of up to 6 pixels are bridged.
	cv::HoughLinesP( edges, lines, 1, CV_PI / 360, 80, 60, 6 );
	CSegments segments;
	for( const cv::Vec4i& l : lines ) {
		segments.emplace_back( cv::Point2d( l[0], l[1] ), cv::Point2d( l[2], l[3] ) );
	}
	return segments;
}

// The total is four sides for each photo, so five photos give 20.
void ReportEdges( benchmark::State& state, int found )
{
	state.counters["edges"] = found;
	state.counters["of"] = static_cast<double>( 4 * Photos().size() );
}

void BM_FindLines( benchmark::State& state )
{
	std::vector<Twk::CPtr<Image::IImage>> images;
	for( const CSheetPhoto& photo : Photos() ) {
		// Conversion to the library's image type is done ahead, so it stays out of the timing.
		images.push_back( TransformTests::RasterImage( photo.Gray ) );
	}
	int found = 0;
	// Edges are counted in one pass before the timed loop, which then measures the finder without
	// the scoring.
	for( size_t i = 0; i < images.size(); i++ ) {
		found += EdgesFound( Photos()[i], OurSegments( images[i].Ptr() ) );
	}
	for( auto _ : state ) {
		for( const auto& image : images ) {
			benchmark::DoNotOptimize( OurSegments( image.Ptr() ) );
		}
	}
	ReportEdges( state, found );
}

void BM_OpenCvLineSegmentDetector( benchmark::State& state )
{
	// Holds OpenCV to one thread. The setting is global to the process and stays in force for the
	// benchmarks that run afterwards.
	cv::setNumThreads( 1 );
	int found = 0;
	for( const CSheetPhoto& photo : Photos() ) {
		found += EdgesFound( photo, LsdSegments( photo.Gray ) );
	}
	for( auto _ : state ) {
		for( const CSheetPhoto& photo : Photos() ) {
			benchmark::DoNotOptimize( LsdSegments( photo.Gray ) );
		}
	}
	ReportEdges( state, found );
}

void BM_OpenCvHoughLinesP( benchmark::State& state )
{
	cv::setNumThreads( 1 );
	int found = 0;
	for( const CSheetPhoto& photo : Photos() ) {
		found += EdgesFound( photo, HoughSegments( photo.Gray ) );
	}
	for( auto _ : state ) {
		for( const CSheetPhoto& photo : Photos() ) {
			benchmark::DoNotOptimize( HoughSegments( photo.Gray ) );
		}
	}
	ReportEdges( state, found );
}

///////////////////////////////////////////////////////////////////////////////
// Text lines

const std::vector<RenderedPages::CRenderedPage>& Pages()
{
	static const std::vector<RenderedPages::CRenderedPage> pages = [] {
		std::vector<RenderedPages::CRenderedPage> result;
		const double angles[] = { 0, 2, -5 };
		const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
			RenderedPages::TLayout::ThreeColumns };
		// Angles and layouts are read by the same index, so the two arrays must keep equal length;
		// the second page, for example, has two columns, angle 2 and seed 71.
		for( size_t i = 0; i < std::size( angles ); i++ ) {
			RenderedPages::CPageRequest request;
			request.Layout = layouts[i];
			request.Angle = angles[i];
			request.Seed = static_cast<unsigned>( 70 + i );
			result.push_back( RenderedPages::RenderPage( request ) );
		}
		return result;
	}();
	return pages;
}

// Reduces each line to its start and end points, the same form TesseractTextLines returns, so that
// ScorePage can judge both finders alike.
std::vector<CFoundLine> OurTextLines( Image::IImage* image )
{
	Image::CTextLineFinder finder;
	Twk::CArray<Twk::CPtr<Image::ITextLine>> lines;
	finder.FindTextLines( image, lines );
	std::vector<CFoundLine> result;
	for( const auto& line : lines ) {
		result.push_back( { line->GetStartPoint(), line->GetEndPoint() } );
	}
	return result;
}

// Tesseract's baselines of its text lines; the page as 8-bit paper-white gray.
std::vector<CFoundLine> TesseractTextLines( tesseract::TessBaseAPI& api, const cv::Mat& brightness )
{
	// One byte per pixel, with the matrix step as the row stride, so rows with padding are read
	// correctly.
	api.SetImage( brightness.data, brightness.cols, brightness.rows, 1, static_cast<int>( brightness.step ) );
	// Has to follow SetImage, as the resolution belongs to the image just set.
	api.SetSourceResolution( 300 );
	// The caller owns the returned iterator, and it is null when no layout was found; that page
	// then yields an empty list.
	std::unique_ptr<tesseract::PageIterator> iterator( api.AnalyseLayout() );
	std::vector<CFoundLine> result;
	if( iterator == nullptr ) {
		return result;
	}
	// The iterator already stands on the first line, so the body runs before the first Next. A
	// line without a baseline is skipped.
	do {
		int x1 = 0;
		int y1 = 0;
		int x2 = 0;
		int y2 = 0;
		if( iterator->Baseline( tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2 ) ) {
			result.push_back( { Twk::CPoint( x1, y1 ), Twk::CPoint( x2, y2 ) } );
		}
	} while( iterator->Next( tesseract::RIL_TEXTLINE ) );
	return result;
}

void ReportMatches( benchmark::State& state, int matched, int rendered, int along, int found )
{
	state.counters["matched"] = matched;
	state.counters["rendered"] = rendered;
	// The percentage of found lines that were scored as along rendered ones: 45 of 50 gives 90.
	// With nothing found it reports 0 instead of dividing by zero.
	state.counters["along%"] = found == 0 ? 0 : 100.0 * along / found;
}

void BM_FindTextLines( benchmark::State& state )
{
	std::vector<Twk::CPtr<Image::IImage>> images;
	for( const auto& page : Pages() ) {
		images.push_back( TransformTests::RasterImage( SkewTests::RenderedGray( page ) ) );
	}
	int matched = 0;
	int rendered = 0;
	int along = 0;
	int found = 0;
	// Scores are summed over all pages before timing, so the counters describe the whole set
	// rather than one page.
	for( size_t i = 0; i < images.size(); i++ ) {
		const CPageScore score = ScorePage( Pages()[i], OurTextLines( images[i].Ptr() ) );
		matched += score.RenderedFound;
		rendered += score.RenderedLines;
		along += score.Along;
		found += score.Found;
	}
	for( auto _ : state ) {
		for( const auto& image : images ) {
			benchmark::DoNotOptimize( OurTextLines( image.Ptr() ) );
		}
	}
	ReportMatches( state, matched, rendered, along, found );
}

void BM_TesseractLayoutAnalysis( benchmark::State& state )
{
	tesseract::TessBaseAPI api;
	// Sets the engine up for layout analysis alone, without recognition. The same engine then
	// serves all pages, so its set-up is not timed.
	api.InitForAnalysePage();
	api.SetPageSegMode( tesseract::PSM_AUTO_ONLY );
	std::vector<cv::Mat> brightness;
	for( const auto& page : Pages() ) {
		// The rendered gray has high values for ink; subtracting from 255 gives the dark text on
		// light paper that Tesseract is passed.
		brightness.push_back( 255 - SkewTests::RenderedGray( page ) );
	}
	int matched = 0;
	int rendered = 0;
	int along = 0;
	int found = 0;
	for( size_t i = 0; i < brightness.size(); i++ ) {
		const CPageScore score = ScorePage( Pages()[i], TesseractTextLines( api, brightness[i] ) );
		matched += score.RenderedFound;
		rendered += score.RenderedLines;
		along += score.Along;
		found += score.Found;
	}
	for( auto _ : state ) {
		for( const cv::Mat& page : brightness ) {
			benchmark::DoNotOptimize( TesseractTextLines( api, page ) );
		}
	}
	ReportMatches( state, matched, rendered, along, found );
}

// Process CPU time adds up the work of all threads, so a method that uses several does not look
// cheaper for it.
BENCHMARK( BM_FindLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvLineSegmentDetector )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvHoughLinesP )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_FindTextLines )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_TesseractLayoutAnalysis )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			// Filling both caches here keeps the drawing of photos and pages out of the
			// benchmarks.
			Photos();
			Pages();
			return true;
		},
		[] {} );
}
