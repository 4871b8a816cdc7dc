// The colour analyses on a 300-dpi A4 colour page (text set in a font on pale
// paper, black and dark-blue ink, a red stamp, a blue signature and a photo
// block), each beside the nearest OpenCV work, outputs checked to agree
// first: the colour-type detector beside an HLS conversion, a weight table,
// two thresholds, the connected components and the gray page's histogram;
// the detector's connected areas beside cv::connectedComponentsWithStats;
// the colour finder beside an HSV conversion and a hue table; and the blob
// colours of 200 regions beside a masked cv::calcHist per region. OpenCV's
// times are whole-process CPU beside the wall time.
#include "image/color/BlobColorsFinder.h"
#include "image/color/ColorFinder.h"
#include "image/model/RleLineVector.h"
#include "image/module/Image.h"
#include "image/quality/ColorTypeAreas.h"
#include "image/quality/ImageColorTypeDetector.h"
#include "image/toolkit/ColorityMap.h"
#include "tests/colority/ColorityFixtures.h"

#include "framework/Factory.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace ColorityTests;
using BenchSupport::Require;

constexpr int RegionCount = 200;
// Crimson-red: hue 250 within 10, up to 30.
const uint8_t Target[3] = { 250, 10, 30 };

// Both sides read the same pixels: the matrices feed OpenCV, and the library images are made from
// those matrices. Rects[i] and Regions[i] hold the same rectangle, so results per region can be
// compared by index.
struct CPage {
	cv::Mat Bgr;
	cv::Mat Gray;  // ink density
	cv::Mat Black; // 255 for black
	Twk::CPtr<Image::IImage> Image;
	Twk::CPtr<Image::IImage> GrayImage;
	Twk::CPtr<Image::IImage> BlackWhite;
	Twk::CArray<Twk::CPtr<Image::IRegion>> Regions;
	std::vector<cv::Rect> Rects;

	CPage()
	{
		// A deep copy is taken because the steps below paint into Bgr in place.
		const CColorPage colour = ColorPage( 1 );
		Bgr = colour.Bgr.clone();
		// The lower half's ink in dark blue.
		cv::Mat lower = Bgr( cv::Rect( 0, Bgr.rows / 2, Bgr.cols, Bgr.rows / 2 ) );
		cv::Mat ink;
		// Ink is any pixel whose three channels are all at most 120, so a pixel with one bright
		// channel, such as a strong red, keeps its colour.
		cv::inRange( lower, cv::Scalar( 0, 0, 0 ), cv::Scalar( 120, 120, 120 ), ink );
		// Blue, green, red order. lower is a view into Bgr, so this recolours the page itself. It
		// must come before the photo is pasted, or the photo's dark pixels would turn blue too.
		lower.setTo( cv::Scalar( 110, 40, 30 ), ink );
		// A photo block: smooth colour noise.
		cv::Mat photo( 700, 900, CV_8UC3 );
		cv::RNG( 3 ).fill( photo, cv::RNG::UNIFORM, 0, 256 );
		cv::GaussianBlur( photo, photo, cv::Size( 0, 0 ), 15 );
		// The wide blur pulls the noise towards its mean, leaving a narrow band of values;
		// stretching it to 10 to 245 brings back strong colours.
		cv::normalize( photo, photo, 10, 245, cv::NORM_MINMAX );
		// The target view already has the photo's size and type, so copyTo writes through into
		// Bgr. The page must be at least 1200 pixels wide and have 700 rows below six tenths of
		// its height.
		photo.copyTo( Bgr( cv::Rect( 300, Bgr.rows * 6 / 10, 900, 700 ) ) );
		cv::Mat luma;
		cv::cvtColor( Bgr, luma, cv::COLOR_BGR2GRAY );
		Gray = 255 - luma;
		// Black is a density above 127, that is a luma below 128: luma 127 gives 128 and counts,
		// luma 128 gives 127 and doesn't.
		Black = Gray > 127;
		// The library images are made only once the painting is finished, so they match the
		// matrices.
		Image = RasterImage( Bgr );
		GrayImage = RasterImage( Gray );
		BlackWhite = BlackWhiteImage( Black );
		std::mt19937 random( 7 );
		const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
		for( int i = 0; i < RegionCount; i++ ) {
			// The size is drawn before the position because it sets the position's upper limit,
			// which keeps the rectangle inside the page.
			const int w = uniform( 20, 300 );
			const int h = uniform( 20, 200 );
			const cv::Rect r( uniform( 0, Bgr.cols - w ), uniform( 0, Bgr.rows - h ), w, h );
			Rects.push_back( r );
			Regions.push_back( RegionOf( { Twk::CRect( r.x, r.y, r.x + r.width, r.y + r.height ) } ) );
		}
	}
};

// Built by the first Page() call and released by the closing callback in main, so the images don't
// wait for static destruction.
std::unique_ptr<CPage> page;

// There is no locking, so the first call must come from a single thread. The benchmarks call it
// ahead of their loops, which keeps the building out of the timings.
const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

// A new detector is made for each call, so no detector state carries over between iterations and
// its construction is part of the time.
int DetectColorType( const CPage& p )
{
	Image::CImageColorTypeDetector detector( p.Image.Ptr(), p.BlackWhite.Ptr(), nullptr, -1, -1 );
	return detector.DetectColorType( false );
}

// The peer's colour test: chroma and lightness from HLS, the detector's
// weight table, strong and neutral masks, the strong mask's components and
// the gray page's histogram. True when a strong component is at least 72
// pixels across (a quarter inch at 300 dpi).
struct CPeerTables {
	cv::Mat Weight = cv::Mat( 256, 256, CV_8UC1 );
	CPeerTables()
	{
		// A matrix allocated in one piece is continuous, so the 65536 entries can be copied in one
		// run and later read flat as chroma * 256 + lightness.
		std::copy_n( Image::CImageColorTypeDetector::BuildWeightTable(), 65536, Weight.data );
	}
};

// All stages run before the answer is formed, so the early return skips nothing but the remaining
// component boxes.
bool OpenCVColorTest( const CPage& p, const CPeerTables& tables )
{
	cv::Mat hls;
	cv::cvtColor( p.Bgr, hls, cv::COLOR_BGR2HLS_FULL );
	cv::Mat weights( p.Bgr.size(), CV_8UC1 );
	const uint8_t* table = tables.Weight.data;
	for( int y = 0; y < hls.rows; y++ ) {
		const cv::Vec3b* in = hls.ptr<cv::Vec3b>( y );
		uint8_t* out = weights.ptr<uint8_t>( y );
		for( int x = 0; x < hls.cols; x++ ) {
			// HLS saturation back to chroma: S (1 - |2L - 1|), in bytes.
			const int l = in[x][1];
			// Saturation 200 at lightness 64 gives 200 * (255 - 127) / 255 = 100; at lightness 0
			// or 255 the chroma is 0. The result stays under 256, so the table index stays inside
			// its 65536 entries.
			const int chroma = in[x][2] * ( 255 - std::abs( 2 * l - 255 ) ) / 255;
			out[x] = table[chroma * 256 + l];
		}
	}
	const cv::Mat strong = weights > 127;
	const cv::Mat any = weights > 15;
	const cv::Mat colored = strong & ~( p.Black & ~any );
	cv::Mat labels, stats, centroids;
	const int count = cv::connectedComponentsWithStats( colored, labels, stats, centroids, 8, CV_32S );
	cv::Mat histogram;
	const int channels[] = { 0 };
	const int bins[] = { 256 };
	const float range[] = { 0, 256 };
	const float* ranges[] = { range };
	cv::calcHist( &p.Gray, 1, channels, cv::Mat(), histogram, 1, bins, ranges );
	// The answer doesn't depend on the histogram, so this keeps its cost in the measurement.
	benchmark::DoNotOptimize( histogram.data );
	// Label 0 is the background, so the components start at 1.
	for( int i = 1; i < count; i++ ) {
		const double w = stats.at<int>( i, cv::CC_STAT_WIDTH );
		const double h = stats.at<int>( i, cv::CC_STAT_HEIGHT );
		// The size is the diagonal of the bounding box: 43 by 58 gives about 72.2 and passes, 50
		// by 50 gives about 70.7 and doesn't.
		if( std::sqrt( w * w + h * h ) >= 72 ) {
			return true;
		}
	}
	return false;
}

cv::Mat FoundMask( const CPage& p )
{
	Image::ColorFinder::CColorRange range;
	Twk::CPtr<Image::IImage> found;
	Image::ColorFinder::FindColor( range, found, p.Image.Ptr(), Target, nullptr );
	return ImageMat( found.Ptr() );
}

// The peer's colour finder: the HSV hue through a table of the window's
// weight, times the saturation.
struct CHueTable {
	// Indexed by hue, then saturation, the first two HSV channels, so one lookup per pixel
	// replaces the window arithmetic.
	uint8_t Weight[256][256];
	CHueTable()
	{
		Image::ColorFinder::CColorRange range;
		Image::ColorFinder::MakeColorRange( Target[0], Target[1], Target[2], range );
		for( int hue = 0; hue < 256; hue++ ) {
			// OpenCV's 256 hue steps on the 255-step circle.
			const double weight = Image::ColorFinder::GetHueWeight( range, hue * 255 / 256 );
			for( int saturation = 0; saturation < 256; saturation++ ) {
				// The cast drops the fraction: weight 0.5 turns saturation 200 into 100. The
				// product fits a byte as long as the weight stays within 0 to 1.
				Weight[hue][saturation] = static_cast<uint8_t>( saturation * weight );
			}
		}
	}
};

cv::Mat OpenCVFindColor( const CPage& p, const CHueTable& table )
{
	cv::Mat hsv;
	cv::cvtColor( p.Bgr, hsv, cv::COLOR_BGR2HSV_FULL );
	cv::Mat mask( p.Bgr.size(), CV_8UC1 );
	for( int y = 0; y < hsv.rows; y++ ) {
		const cv::Vec3b* in = hsv.ptr<cv::Vec3b>( y );
		uint8_t* out = mask.ptr<uint8_t>( y );
		for( int x = 0; x < hsv.cols; x++ ) {
			out[x] = table.Weight[in[x][0]][in[x][1]];
		}
	}
	return mask;
}

// Black and White add up to the region's area. The histograms are calcHist's float columns, one
// for each side of the mask.
struct CRegionCounts {
	int Black = 0;
	int White = 0;
	cv::Mat BlackHistogram;
	cv::Mat WhiteHistogram;
};

std::vector<CRegionCounts> OpenCVBlobCounts( const CPage& p )
{
	std::vector<CRegionCounts> counts( p.Rects.size() );
	const int channels[] = { 0 };
	// 64 bins over 0 to 256 hold four densities each, so density 130 falls into bin 32.
	const int bins[] = { 64 };
	const float range[] = { 0, 256 };
	const float* ranges[] = { range };
	for( size_t i = 0; i < p.Rects.size(); i++ ) {
		const cv::Mat gray = p.Gray( p.Rects[i] );
		const cv::Mat black = p.Black( p.Rects[i] );
		// The complement of the black mask, so each pixel of the region lands in exactly one of
		// the two histograms.
		const cv::Mat white = black == 0;
		cv::calcHist( &gray, 1, channels, black, counts[i].BlackHistogram, 1, bins, ranges );
		cv::calcHist( &gray, 1, channels, white, counts[i].WhiteHistogram, 1, bins, ranges );
		counts[i].Black = cv::countNonZero( black );
		counts[i].White = p.Rects[i].area() - counts[i].Black;
	}
	return counts;
}

void CheckOutputs()
{
	const CPage& p = Page();
	const CPeerTables tables;
	// The two answers differ in form, a number and a yes or no, so each is held against the result
	// expected for this page.
	Require( DetectColorType( p ) == 2 && OpenCVColorTest( p, tables ), "colour page" );

	Twk::CArray<Image::CConnectedAreaRun> runs;
	Image::CConnectedAreasRoot root;
	Image::BuildAreas( p.BlackWhite.Ptr(), runs, root );
	std::vector<CAreaBox> ours;
	Image::ForEachColorTypeArea( root, [&]( Image::CConnectedAreaForColorTypeDetector& a ) {
		ours.push_back( { a.left, a.top, a.right, a.bottom, a.PixelCount } );
	} );
	// Vector equality compares by position, so both lists must be in the same order; this relies
	// on OpenCVAreaBoxes returning its boxes sorted likewise.
	std::sort( ours.begin(), ours.end() );
	Require( ours == OpenCVAreaBoxes( p.Black, 8 ), "connected areas" );

	// Nonzero alike wherever the two hues agree to within 2 steps of the window.
	const cv::Mat found = FoundMask( p );
	const CHueTable table;
	const cv::Mat peer = OpenCVFindColor( p, table );
	cv::Mat hsv;
	cv::cvtColor( p.Bgr, hsv, cv::COLOR_BGR2HSV_FULL );
	int64_t agreeing = 0;
	int64_t differing = 0;
	for( int y = 0; y < hsv.rows; y++ ) {
		for( int x = 0; x < hsv.cols; x++ ) {
			const double hue = hsv.at<cv::Vec3b>( y, x )[0] * 255.0 / 256.0;
			double distance = std::fabs( hue - Target[0] );
			// Hue is a circle, so the shorter way round counts: hue 2 is 248 from 250 directly but
			// 7 across the wrap, inside the window of 10.
			distance = std::min( distance, 255 - distance );
			// Skipped are weakly saturated pixels, whose hue is unstable and whose product can
			// round to 0, and distances 8 to 12, where rounding may put the two hues on different
			// sides of the edge.
			if( hsv.at<cv::Vec3b>( y, x )[1] < 60 || std::fabs( distance - Target[2] ) <= 2 ) {
				continue;
			}
			( ( found.at<uint8_t>( y, x ) != 0 ) == ( peer.at<uint8_t>( y, x ) != 0 ) ? agreeing : differing )++;
		}
	}
	// The first condition stops the check from passing with hardly any pixels compared. With 50000
	// agreeing, 49 differing pass and 50 fail.
	Require( agreeing > 10000 && differing * 1000 < agreeing, "colours near the hue" );

	Image::CBlobColorsFinder finder( p.GrayImage.Ptr(), p.BlackWhite.Ptr(), p.Regions );
	Twk::CArray<Image::CBlankImageColor> colors;
	finder.FindBlobLevels( colors );
	const std::vector<CRegionCounts> counts = OpenCVBlobCounts( p );
	for( size_t i = 0; i < counts.size(); i++ ) {
		const Image::CBlobColorsFinder::CBlobRecord& record = finder.GetRecords()[i];
		Require( record.BlackCount == counts[i].Black && record.WhiteCount == counts[i].White, "blob counts" );
		for( int bin = 0; bin < 64; bin++ ) {
			// calcHist counts in floats, which are exact for whole numbers up to 2^24. A region
			// has at most 300 * 200 = 60000 pixels, so the cast loses nothing.
			Require( record.BlackHistogram[bin] == static_cast<uint32_t>( counts[i].BlackHistogram.at<float>( bin ) ) &&
					record.WhiteHistogram[bin] == static_cast<uint32_t>( counts[i].WhiteHistogram.at<float>( bin ) ),
				"blob histograms" );
		}
	}
}

void ColorTypeDetector( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( DetectColorType( p ) );
	}
}

void OpenCVColorTypeWork( benchmark::State& state )
{
	const CPage& p = Page();
	const CPeerTables tables;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVColorTest( p, tables ) );
	}
}

void BuildAreas( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		// The containers are new in each pass, so their allocation and release are timed, as
		// OpenCV's output matrices are below.
		Twk::CArray<Image::CConnectedAreaRun> runs;
		Image::CConnectedAreasRoot root;
		Image::BuildAreas( p.BlackWhite.Ptr(), runs, root );
		benchmark::DoNotOptimize( runs.data() );
	}
}

void OpenCVConnectedComponents( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		cv::Mat labels, stats, centroids;
		benchmark::DoNotOptimize( cv::connectedComponentsWithStats( p.Black, labels, stats, centroids, 8, CV_32S ) );
	}
}

void FindColor( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		Image::ColorFinder::CColorRange range;
		Twk::CPtr<Image::IImage> found;
		Image::ColorFinder::FindColor( range, found, p.Image.Ptr(), Target, nullptr );
		benchmark::DoNotOptimize( found.Ptr() );
	}
}

// The mask step alone, over a colority map built beforehand.
void BuildColorMask( benchmark::State& state )
{
	const CPage& p = Page();
	Image::ColorityMap builder;
	Twk::CPtr<Image::IImage> grayness, colority, level;
	// The colority map is made once outside the loop, so its cost stays out of this benchmark,
	// while FindColor above times the whole call.
	Image::ColorityMap::Build( builder, p.Image.Ptr(), grayness, colority, level );
	Image::ColorFinder::CColorRange range;
	Image::ColorFinder::MakeColorRange( Target[0], Target[1], Target[2], range );
	for( auto _ : state ) {
		Twk::CPtr<Image::IImage> found;
		Image::ColorFinder::BuildColorMask( range, found, p.Image.Ptr(), colority.Ptr() );
		benchmark::DoNotOptimize( found.Ptr() );
	}
}

void OpenCVHsvAndTable( benchmark::State& state )
{
	const CPage& p = Page();
	// The table takes 64 KB, so it is kept on the heap, and it is filled before the timing starts.
	const auto table = std::make_unique<CHueTable>();
	for( auto _ : state ) {
		// The temporary matrix lives to the end of the full expression, so the pointer is still
		// valid when it is consumed.
		benchmark::DoNotOptimize( OpenCVFindColor( p, *table ).data );
	}
}

void BlobColors( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		Image::CBlobColorsFinder finder( p.GrayImage.Ptr(), p.BlackWhite.Ptr(), p.Regions );
		Twk::CArray<Image::CBlankImageColor> colors;
		finder.FindBlobLevels( colors );
		benchmark::DoNotOptimize( colors.data() );
	}
}

void OpenCVMaskedHistograms( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVBlobCounts( p ).data() );
	}
}

} // namespace

BENCHMARK( ColorTypeDetector )->Unit( benchmark::kMillisecond );
// OpenCV may spread its work over threads: process CPU time counts all of them, and the wall time
// then drives the iteration count.
BENCHMARK( OpenCVColorTypeWork )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BuildAreas )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVConnectedComponents )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( FindColor )->Unit( benchmark::kMillisecond );
BENCHMARK( BuildColorMask )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVHsvAndTable )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BlobColors )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVMaskedHistograms )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	// Indexed directly by ActiveLevel(), so the names must keep the order of its values, and a
	// further level needs a further entry.
	const char* const levels[] = { "scalar", "AVX2", "AVX-512" };
	benchmark::AddCustomContext( "run-line SIMD level", levels[Image::RleVector::ActiveLevel()] );
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { page.reset(); } );
}
