// On a 300-dpi A4 colour page (text on cream paper, a red stamp, a blue
// signature): the plain and the downsampled components mergers beside
// cv::cvtColor from YCrCb (the planes merged first, the halved chroma
// upsampled by cv::resize); the page as CMYK through the colour-management
// helper (module transform and built-in table) beside cmsDoTransform; and
// FindComponentShifts beside cv::phaseCorrelate on the three channel pairs
// of the page with its channels moved apart. Outputs are checked first.
#include "image/color/ColorComponentsMerger.h"
#include "image/color/ColorManagementSystemHelper.h"
#include "image/color/ImageColorComponentsAligner.h"
#include "image/module/ImageServices.h"
#include "tests/colority/ColorityFixtures.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace ColorityTests;
using Twk::CPtr;

using BenchSupport::Require;

// Times colour conversion, CMYK transforms and channel-shift search on generated pages beside
// OpenCV and Little CMS. CPage holds the colour page split into planes and inks, and
// CMisregistered holds a gray page whose channels are shifted by known amounts; each is built on
// first use and shared by the checks and the benchmarks. The merge and transform helpers do the
// work for both, so what is timed is what was checked. The two pages stay in globals until main's
// last function releases them.
struct CPage {
	cv::Mat Bgr;
	cv::Mat Y;
	cv::Mat Cb;
	cv::Mat Cr;
	cv::Mat HalfCb;
	cv::Mat HalfCr;
	CPtr<Image::IImage> LumaPlane; // 255 - Y
	CPtr<Image::IImage> CbPlane;
	CPtr<Image::IImage> CrPlane;
	CPtr<Image::IImage> HalfCbPlane;
	CPtr<Image::IImage> HalfCrPlane;
	cv::Mat Cmyk;

	CPage() : Bgr( ColorPage( 1 ).Bgr )
	{
		cv::Mat ycrcb;
		cv::cvtColor( Bgr, ycrcb, cv::COLOR_BGR2YCrCb );
		std::vector<cv::Mat> channels;
		cv::split( ycrcb, channels );
		// OpenCV orders these channels Y, Cr, Cb, so Cr comes before Cb here and in the merges
		// below.
		Y = channels[0];
		Cr = channels[1];
		Cb = channels[2];
		// Rounded up, so an odd last column or row keeps its chroma: 2481 columns give 1241.
		const cv::Size half( ( Bgr.cols + 1 ) / 2, ( Bgr.rows + 1 ) / 2 );
		cv::resize( Cb, HalfCb, half, 0, 0, cv::INTER_AREA );
		cv::resize( Cr, HalfCr, half, 0, 0, cv::INTER_AREA );
		// The mergers take luma inverted, while the OpenCV side works from Y itself.
		LumaPlane = RasterImage( 255 - Y );
		CbPlane = RasterImage( Cb );
		CrPlane = RasterImage( Cr );
		HalfCbPlane = RasterImage( HalfCb );
		HalfCrPlane = RasterImage( HalfCr );
		// Naive inks: K = 255 - max, the others relative to the rest.
		Cmyk.create( Bgr.rows, Bgr.cols, CV_8UC4 );
		for( int y = 0; y < Bgr.rows; y++ ) {
			for( int x = 0; x < Bgr.cols; x++ ) {
				const cv::Vec3b p = Bgr.at<cv::Vec3b>( y, x );
				const int top = std::max( { p[0], p[1], p[2] } );
				const int k = 255 - top;
				// For blue 50, green 100, red 200 the top is 200 and K is 55; cyan is 0, magenta
				// 100 * 255 / 200 = 127 and yellow 150 * 255 / 200 = 191, rounded down. Pure black
				// would divide by zero, so it gets K alone.
				const auto ink = [&]( int c ) { return top == 0 ? 0 : ( top - c ) * 255 / top; };
				Cmyk.at<cv::Vec4b>( y, x ) = cv::Vec4b( static_cast<uint8_t>( ink( p[2] ) ), static_cast<uint8_t>( ink( p[1] ) ),
					static_cast<uint8_t>( ink( p[0] ) ), static_cast<uint8_t>( k ) );
			}
		}
	}
};

// A global pointer rather than a function's static, so that main can release the images before the
// program's static objects are destroyed.
std::unique_ptr<CPage> page;

const CPage& Page()
{
	if( page == nullptr ) {
		page = std::make_unique<CPage>();
	}
	return *page;
}

// Every band of the fetcher written into a memory image.
template<class TMerger>
CPtr<Image::IImage> Merge( TMerger& merger )
{
	const CPtr<Image::IImage> result = Image::GetImageServices()->CreateRGBMemoryImage( merger.GetResultInfo(), 4 );
	const auto writer = Image::GetTypedImageWriter<Image::CRGBColor>( result.Ptr() );
	const int height = merger.GetResultInfo()->GetHeight();
	for( int y = 0; y < height; y++ ) {
		merger.Fetch( y, writer.Ptr() );
		// The band written holds y; go on after its last line.
		const int band = merger.GetBandHeight();
		// The loop's own increment adds the last step. With bands of 16 lines, y goes from 0 to 15
		// and then to 16; in an image of 20 lines the next jump gives 31 and ends the loop. The
		// band height must be above zero.
		y = std::max( y, ( y / band + 1 ) * band - 1 );
	}
	return result;
}

// A new merger and a new result image for each call, so the benchmark's time includes making both.
CPtr<Image::IImage> MergePlain()
{
	const CPage& p = Page();
	const CPtr<Image::CComponentsMerger> merger( new Image::CComponentsMerger( p.LumaPlane.Ptr(), p.CbPlane.Ptr(), p.CrPlane.Ptr() ) );
	return Merge( *merger );
}

CPtr<Image::IImage> MergeDownsampled()
{
	const CPage& p = Page();
	const CPtr<Image::CDownsampledComponentsMerger> merger(
		new Image::CDownsampledComponentsMerger( p.LumaPlane.Ptr(), p.HalfCbPlane.Ptr(), p.HalfCrPlane.Ptr(), false, false ) );
	return Merge( *merger );
}

cv::Mat OpenCVPlain( const CPage& p )
{
	cv::Mat ycrcb;
	cv::merge( std::vector<cv::Mat>{ p.Y, p.Cr, p.Cb }, ycrcb );
	cv::Mat bgr;
	cv::cvtColor( ycrcb, bgr, cv::COLOR_YCrCb2BGR );
	return bgr;
}

cv::Mat OpenCVDownsampled( const CPage& p )
{
	cv::Mat cb;
	cv::Mat cr;
	// Resized to the size of Y, not simply doubled: 1241 columns doubled would be 2482 for a page
	// of 2481, and cv::merge needs planes of equal size.
	cv::resize( p.HalfCb, cb, p.Y.size(), 0, 0, cv::INTER_LINEAR );
	cv::resize( p.HalfCr, cr, p.Y.size(), 0, 0, cv::INTER_LINEAR );
	cv::Mat ycrcb;
	cv::merge( std::vector<cv::Mat>{ p.Y, cr, cb }, ycrcb );
	cv::Mat bgr;
	cv::cvtColor( ycrcb, bgr, cv::COLOR_YCrCb2BGR );
	return bgr;
}

// The CMYK page as BGR rows through a transform of the helper.
void TransformPage( Image::IColorTransform& transform, cv::Mat& out )
{
	const CPage& p = Page();
	// Allocates only when the size or type differs, so repeated runs write into the same matrix.
	out.create( p.Bgr.rows, p.Bgr.cols, CV_8UC3 );
	for( int y = 0; y < p.Cmyk.rows; y++ ) {
		// The length is given in pixels, not bytes: a pixel is 4 bytes on the way in and 3 on the
		// way out.
		transform.Transform( p.Cmyk.ptr( y ), out.ptr( y ), p.Cmyk.cols );
	}
}

// Members are initialised in the order they are declared, so both profiles must stay above the
// transform made from them. The destructor closes the handles, so an object must not be copied, or
// they would be closed twice.
struct CPeerTransform {
	cmsHPROFILE Cmyk = cmsOpenProfileFromFile( IMAGE_CMYK_PROFILE, "r" );
	cmsHPROFILE Rgb = cmsCreate_sRGBProfile();
	cmsHTRANSFORM Transform = cmsCreateTransform( Cmyk, TYPE_CMYK_8, Rgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0 );
	~CPeerTransform()
	{
		cmsDeleteTransform( Transform );
		cmsCloseProfile( Rgb );
		cmsCloseProfile( Cmyk );
	}
	void Page( cv::Mat& out ) const
	{
		// The qualifier is needed because this method has the same name and would hide the
		// function that returns the page.
		const CPage& p = ::Page();
		out.create( p.Bgr.rows, p.Bgr.cols, CV_8UC3 );
		for( int y = 0; y < p.Cmyk.rows; y++ ) {
			cmsDoTransform( Transform, p.Cmyk.ptr( y ), out.ptr( y ), static_cast<cmsUInt32Number>( p.Cmyk.cols ) );
		}
	}
};

// A transform of the helper with its profiles, released together.
struct CHelperTransform {
	CPtr<Image::IColorManagementSystemHelper> Helper = Image::GetColorManagementSystemHelper();
	Image::ColorManagement::TProfile Cmyk = nullptr;
	Image::ColorManagement::TProfile Rgb = nullptr;
	Image::IColorTransform* Transform = nullptr;

	// With true, the transform is made from the default CMYK profile and a new RGB one. With
	// false, both profiles stay null and the helper answers with its built-in table. The ownership
	// check below confirms that the intended kind was returned, so a benchmark cannot time the
	// other one under its label.
	explicit CHelperTransform( bool module )
	{
		if( module ) {
			Cmyk = Helper->GetDefaultCMYKProfile();
			Rgb = Helper->CreateRGBProfile();
			Require( Cmyk != nullptr, "the default CMYK profile is found" );
		}
		Transform = Helper->CreateColorTransform( Cmyk, Image::ColorManagement::SF_Cmyk8, Rgb, Image::ColorManagement::SF_Bgr8 );
		Require( Transform != nullptr && Transform->IsOwnedByHelperModule() == module, "transform" );
	}
	~CHelperTransform()
	{
		// Released in the reverse order of creation, the transform before its profiles. The two
		// profiles are made together, so testing one is enough.
		Helper->ReleaseColorTransform( Transform );
		if( Cmyk != nullptr ) {
			Helper->ReleaseProfile( Cmyk );
			Helper->ReleaseProfile( Rgb );
		}
	}
};

// The page's gray rendering with its channels moved apart by sub-pixel
// shifts, and a mask of its text and the text's edges.
struct CMisregistered {
	cv::Mat Bgr;
	cv::Mat Mask;
	CPtr<Image::IImage> Image;
	CPtr<Image::IImage> MaskImage;
	std::vector<cv::Mat> Floats;
	cv::Mat Window;

	CMisregistered()
	{
		const TextPages::CTextPage& text = TextPages::CachedTextPage( 1 );
		// Wraps the cached page's ink without copying it. The cast is there because cv::Mat takes
		// a non-const pointer; the ink is only read, and paper below is a matrix of its own.
		const cv::Mat ink( text.Height, text.Width, CV_8UC1, const_cast<uint8_t*>( text.Ink.data() ) );
		cv::Mat paper = 255 - ink;
		// An empty kernel size makes OpenCV derive it from the sigma of 1.2. The softened edges
		// give the sub-pixel moves gray slopes to act on.
		cv::GaussianBlur( paper, paper, cv::Size( 0, 0 ), 1.2 );
		const double shifts[3][2] = { { 0.1, 0.35 }, { -0.25, 0.1 }, { 0.3, -0.2 } }; // blue, green, red
		std::vector<cv::Mat> channels( 3 );
		Floats.resize( 3 );
		for( int i = 0; i < 3; i++ ) {
			// A pure translation by x and y. warpAffine reads the matrix as source to destination,
			// so positive values move the content right and down.
			const cv::Mat move = ( cv::Mat_<double>( 2, 3 ) << 1, 0, shifts[i][0], 0, 1, shifts[i][1] );
			cv::warpAffine( paper, channels[i], move, paper.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE );
			// cv::phaseCorrelate works on floating-point input, and the window made below must
			// have the same type and size.
			channels[i].convertTo( Floats[i], CV_64F );
		}
		cv::merge( channels, Bgr );
		// The comparison gives 255 where ink is above 40, and the 5 x 5 square widens that by two
		// pixels on each side.
		cv::dilate( ink > 40, Mask, cv::Mat::ones( 5, 5, CV_8UC1 ) );
		Image = RasterImage( Bgr );
		MaskImage = BlackWhiteImage( Mask );
		// Fades the picture out towards its borders, which the Fourier transform would otherwise
		// see as sharp jumps.
		cv::createHanningWindow( Window, paper.size(), CV_64F );
	}
};

std::unique_ptr<CMisregistered> misregistered;

const CMisregistered& Misregistered()
{
	if( misregistered == nullptr ) {
		misregistered = std::make_unique<CMisregistered>();
	}
	return *misregistered;
}

void CheckOutputs()
{
	const CPage& p = Page();
	// The largest difference in any channel of any pixel may be one level, which leaves room for
	// rounding only.
	Require( cv::norm( ImageMat( MergePlain().Ptr() ), OpenCVPlain( p ), cv::NORM_INF ) <= 1, "plain merger beside cv::cvtColor" );
	// Other upsampling and the chroma hand-on: near, not equal.
	cv::Mat difference;
	cv::absdiff( ImageMat( MergeDownsampled().Ptr() ), OpenCVDownsampled( p ), difference );
	Require( cv::mean( difference )[0] < 2, "downsampled merger beside cv::resize and cv::cvtColor" );

	const CPeerTransform peer;
	cv::Mat theirs;
	peer.Page( theirs );
	CHelperTransform module( true );
	cv::Mat ours;
	TransformPage( *module.Transform, ours );
	// No tolerance here: the helper's transform has to give the same bytes as Little CMS called
	// directly.
	Require( cv::norm( ours, theirs, cv::NORM_INF ) == 0, "module transform beside cmsDoTransform" );
	CHelperTransform table( false );
	TransformPage( *table.Transform, ours );
	cv::absdiff( ours, theirs, difference );
	Require( cv::mean( difference )[0] < 3, "built-in table beside cmsDoTransform" );

	const CMisregistered& m = Misregistered();
	Image::CChannelShift red;
	Image::CChannelShift green;
	Image::CChannelShift blue;
	const Image::CImageColorComponentsAligner aligner( m.Image.Ptr(), m.MaskImage.Ptr() );
	Require( aligner.FindComponentShifts( red, green, blue ), "shifts found" );
	const cv::Point2d greenToRed( green.X - red.X, green.Y - red.Y );
	// The expected value follows from the shifts in CMisregistered, green minus red: -0.25 - 0.3 =
	// -0.55 across and 0.1 - (-0.2) = 0.3 down. The distance from it must stay below a quarter of
	// a pixel.
	Require( cv::norm( greenToRed - cv::Point2d( -0.55, 0.3 ) ) < 0.25, "red to green shift" );
	// Red goes first and green second, so the result has the sign of green minus red and can be
	// held against the same expected value.
	const cv::Point2d correlated = cv::phaseCorrelate( m.Floats[2], m.Floats[1], m.Window );
	Require( cv::norm( correlated - cv::Point2d( -0.55, 0.3 ) ) < 0.35, "phase correlation of red and green" );
}

void PlainMerger( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( MergePlain().Ptr() );
	}
}

void DownsampledMerger( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( MergeDownsampled().Ptr() );
	}
}

void OpenCVMergeAndCvtColor( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVPlain( p ).data );
	}
}

void OpenCVResizeMergeAndCvtColor( benchmark::State& state )
{
	const CPage& p = Page();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCVDownsampled( p ).data );
	}
}

// 1: the module's transform of the default profile; 0: the built-in table.
void HelperCMYKPage( benchmark::State& state )
{
	// Made before the loop, so opening profiles and building the transform are not timed.
	CHelperTransform transform( state.range( 0 ) == 1 );
	cv::Mat out;
	for( auto _ : state ) {
		TransformPage( *transform.Transform, out );
		benchmark::DoNotOptimize( out.data );
	}
	state.SetLabel( state.range( 0 ) == 1 ? "module transform" : "built-in table" );
}

void LcmsCMYKPage( benchmark::State& state )
{
	const CPeerTransform peer;
	cv::Mat out;
	// Makes sure the page exists before timing starts, since peer.Page would otherwise build it
	// inside the first iteration.
	Page();
	for( auto _ : state ) {
		peer.Page( out );
		benchmark::DoNotOptimize( out.data );
	}
}

void FindComponentShifts( benchmark::State& state )
{
	const CMisregistered& m = Misregistered();
	const Image::CImageColorComponentsAligner aligner( m.Image.Ptr(), m.MaskImage.Ptr() );
	for( auto _ : state ) {
		Image::CChannelShift red;
		Image::CChannelShift green;
		Image::CChannelShift blue;
		benchmark::DoNotOptimize( aligner.FindComponentShifts( red, green, blue ) );
	}
}

void OpenCVPhaseCorrelateThreePairs( benchmark::State& state )
{
	const CMisregistered& m = Misregistered();
	for( auto _ : state ) {
		// Red with green, red with blue, green with blue. One correlation covers a single pair,
		// while one call of FindComponentShifts answers for all three channels.
		for( const auto& [a, b] : { std::pair{ 2, 1 }, std::pair{ 2, 0 }, std::pair{ 1, 0 } } ) {
			benchmark::DoNotOptimize( cv::phaseCorrelate( m.Floats[a], m.Floats[b], m.Window ) );
		}
	}
}

} // namespace

BENCHMARK( PlainMerger )->Unit( benchmark::kMillisecond );
// OpenCV may spread its work over several threads. Process CPU time counts them all, and wall time
// decides how many iterations run.
BENCHMARK( OpenCVMergeAndCvtColor )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( DownsampledMerger )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVResizeMergeAndCvtColor )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );
// The argument picks the kind of transform: 1 is run first, then 0.
BENCHMARK( HelperCMYKPage )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond );
BENCHMARK( LcmsCMYKPage )->Unit( benchmark::kMillisecond );
BENCHMARK( FindComponentShifts )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVPhaseCorrelateThreePairs )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	// Both pages hold framework images, so they are released here explicitly. A call of Page() or
	// Misregistered() after that would build its page anew.
	return BenchSupport::RunBenchmarks(
		argc, argv, [] { CheckOutputs(); return true; }, [] { page.reset(); misregistered.reset(); } );
}
