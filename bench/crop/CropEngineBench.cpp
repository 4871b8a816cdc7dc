// The crop engine and the sheet finder beside OpenCV peers, on the photo
// scenes:
// - the engine's best crop of a 12-megapixel colour photo with the default
//   parameters (the launch classifier, then the CNN crop) and on the classic
//   road alone (CNN crop mode 0, photo source, no launch test), beside the
//   contour baseline (500 rows, blur, Canny, contours, the largest convex
//   quadrangle), each answer's Jaccard index with the truth a counter;
// - the sheet finder's Find on a 4000 x 3000 gray photo beside the engine's
//   FindCrop with the parameters the finder makes;
// - the scan crop of a 300-dpi A4 scan beside the same slides written with
//   OpenCV (Sobel sums, the non-zero mask, its integral image), outputs
//   checked equal first;
// - the first sheet of gray photos of text sheets on desks (turned by -30 to
//   30 degrees, in perspective) beside the contour scanner and a finder over
//   the crossings of OpenCV's line segments, their mean Jaccard index and
//   corner error over the diagonal as counters.
// The engine's answers rest on the models the build installs (the fitted
// models of the crop roads); a benchmark whose model is missing is skipped
// with the model's error.
#include "bench/crop/CropBenchPhotos.h"
#include "bench/support/BenchMain.h"
#include "tests/support/CropBaseline.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/transform/TransformFixtures.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/crop/ScanCrop.h"
#include "image/crop/SheetFinder.h"
#include "image/crop/SheetHypoteses.h"
#include "pages/PhotoScenes.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using CQuadrangle = std::array<cv::Point2d, 4>;

CQuadrangle CornersOf( const Image::ICropHypothesis& hypothesis )
{
	CQuadrangle corners;
	for( int k = 0; k < 4; k++ ) {
		const Twk::CPoint p = hypothesis.GetCorner( k );
		corners[static_cast<size_t>( k )] = cv::Point2d( p.x, p.y );
	}
	return corners;
}

// Top-left, top-right, bottom-right, bottom-left of a sheet.
CQuadrangle CornersOf( const Image::ISheetHypotesis& sheet )
{
	Twk::CPoint p[4];
	sheet.GetTopLeft( p[0] );
	sheet.GetTopRight( p[1] );
	sheet.GetBottomRight( p[2] );
	sheet.GetBottomLeft( p[3] );
	CQuadrangle corners;
	for( size_t k = 0; k < 4; k++ ) {
		corners[k] = cv::Point2d( p[k].x, p[k].y );
	}
	return corners;
}

// The largest distance of a found corner from the true one over the diagonal.
double CornerError( const CQuadrangle& found, const PhotoScenes::CPhotoScene& scene )
{
	double error = 0;
	for( size_t k = 0; k < 4; k++ ) {
		error = std::max( error, cv::norm( found[k] - scene.Corners[k] ) );
	}
	return error / std::hypot( scene.Width, scene.Height );
}

// The error text of work that raises, empty when it runs.
std::string Failure( const std::function<void()>& work )
{
	try {
		work();
	} catch( const std::exception& error ) {
		return error.what();
	}
	return {};
}

///////////////////////////////////////////////////////////////////////////////
// The engine on a 12-megapixel photo.

struct CPhoto {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Image;
};

CPhoto& ColourPhoto()
{
	static CPhoto photo = [] {
		PhotoScenes::CSceneRequest request;
		request.Width = 4000;
		request.Height = 3000;
		request.Seed = 12;
		CPhoto made;
		made.Scene = PhotoScenes::MakeScene( request );
		made.Image = TransformTests::RasterImage( made.Scene.Rgb );
		return made;
	}();
	return photo;
}

Twk::CPtr<Image::ICropParams> DefaultParams()
{
	return Twk::CreateObject<Image::ICropParams>( u"Image.CropParams" );
}

Twk::CPtr<Image::ICropParams> ClassicParams()
{
	const Twk::CPtr<Image::ICropParams> params = DefaultParams();
	params->SetCnnCropMode( 0 );
	params->SetImageSource( 0 );
	params->SetUseLaunchCriteria( false );
	return params;
}

CQuadrangle BestCrop( Image::IImage* image, Image::ICropParams* params )
{
	Twk::CPtr<Image::ICropHypothesis> best;
	Twk::CreateObject<Image::ICrop>( u"Image.Crop" )->FindBestCrop( best, image, params );
	return CornersOf( *best );
}

// Why a road cannot run here (its model missing), empty when it can.
std::string defaultRoadFailure;
std::string classicRoadFailure;
double defaultJaccard = 0;
double classicJaccard = 0;
double baselineJaccard = 0;

void RunBestCrop( benchmark::State& state, const std::string& failure, Image::ICropParams* params, double jaccard )
{
	if( !failure.empty() ) {
		state.SkipWithError( failure.c_str() );
		return;
	}
	for( auto _ : state ) {
		benchmark::DoNotOptimize( BestCrop( ColourPhoto().Image.Ptr(), params ) );
	}
	state.counters["jaccard"] = jaccard;
}

void BM_CropEngineDefaults( benchmark::State& state )
{
	RunBestCrop( state, defaultRoadFailure, DefaultParams().Ptr(), defaultJaccard );
}

void BM_CropEngineClassicRoad( benchmark::State& state )
{
	RunBestCrop( state, classicRoadFailure, ClassicParams().Ptr(), classicJaccard );
}

void BM_OpenCvContourBaseline( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( TestSupport::FindContourQuadrangle( ColourPhoto().Scene.Rgb ) );
	}
	state.counters["jaccard"] = baselineJaccard;
}

///////////////////////////////////////////////////////////////////////////////
// The sheet finder beside the engine on a 4000 x 3000 gray photo.

CPhoto& GrayPhoto()
{
	static CPhoto photo = [] {
		CPhoto made;
		made.Scene = CropBench::SheetPhoto();
		made.Image = TransformTests::RasterImage( made.Scene.Gray );
		return made;
	}();
	return photo;
}

Twk::CPtr<Image::ISheetFinderParams> SheetParams()
{
	return Twk::CreateObject<Image::ISheetFinderParams>( u"Image.SheetFinderParams" );
}

size_t FindSheets( Image::IImage* image )
{
	const Twk::CPtr<Image::ISheetHypoteses> sheets = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" )->Find( image, SheetParams().Ptr(), sheets.Ptr() );
	return static_cast<size_t>( sheets->GetCount() );
}

size_t FindCrops( Image::IImage* image )
{
	Image::CCropHypothesisArray crops;
	Image::CCrop().FindCrop( image, Image::CreateCropParams( SheetParams().Ptr() ).Ptr(), crops );
	return crops.size();
}

std::string sheetFailure;

void BM_SheetFinderFind( benchmark::State& state )
{
	if( !sheetFailure.empty() ) {
		state.SkipWithError( sheetFailure.c_str() );
		return;
	}
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindSheets( GrayPhoto().Image.Ptr() ) );
	}
}

void BM_CropEngineFindCropOfTheFinder( benchmark::State& state )
{
	if( !sheetFailure.empty() ) {
		state.SkipWithError( sheetFailure.c_str() );
		return;
	}
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindCrops( GrayPhoto().Image.Ptr() ) );
	}
}

///////////////////////////////////////////////////////////////////////////////
// The scan crop of an A4 scan.

CPhoto& Scan()
{
	static CPhoto scan = [] {
		PhotoScenes::CSceneRequest request;
		request.Capture = PhotoScenes::TCapture::Scan;
		request.Width = 2480;
		request.Height = 3508;
		request.Seed = 7;
		CPhoto made;
		made.Scene = PhotoScenes::MakeScene( request );
		made.Image = TransformTests::RasterImage( made.Scene.Gray );
		return made;
	}();
	return scan;
}

// The page's bounding rectangle shrunk by a tenth: the slides cross the
// page's margins and the cover.
Twk::CRect ScanStart()
{
	const CQuadrangle& corners = Scan().Scene.Corners;
	double left = corners[0].x;
	double right = corners[0].x;
	double top = corners[0].y;
	double bottom = corners[0].y;
	for( const cv::Point2d& p : corners ) {
		left = std::min( left, p.x );
		right = std::max( right, p.x );
		top = std::min( top, p.y );
		bottom = std::max( bottom, p.y );
	}
	const double dx = ( right - left ) / 10;
	const double dy = ( bottom - top ) / 10;
	return Twk::CRect( static_cast<int>( left + dx ), static_cast<int>( top + dy ), static_cast<int>( right - dx ), static_cast<int>( bottom - dy ) );
}

Twk::CRect ScanCropRect()
{
	Twk::CRect result;
	Twk::CreateObject<Image::IScanCrop>( u"Image.ScanCrop" )->FindCropRect( result, Scan().Image.Ptr(), ScanStart() );
	return result;
}

// The same slides over OpenCV's edge mask: (|Gx| + |Gy|) / 8 of the Sobel
// sums (edges replicated) is non-zero from a sum of 8 up; the counts of a
// strip come from the mask's integral image.
Twk::CRect OpenCvScanCropRect( const cv::Mat& gray, const Twk::CRect& rect )
{
	cv::Mat gx;
	cv::Mat gy;
	cv::Sobel( gray, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE );
	cv::Sobel( gray, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE );
	cv::Mat magnitude;
	cv::add( cv::abs( gx ), cv::abs( gy ), magnitude, cv::noArray(), CV_32S );
	const cv::Mat marked = magnitude >= 8;
	cv::Mat counts;
	cv::integral( marked / 255, counts, CV_32S );
	const int64_t width = gray.cols;
	const int64_t height = gray.rows;
	struct CBox {
		int64_t l, t, r, b;
	};
	const auto inside = [&]( const CBox& s ) { return s.l < s.r && s.t < s.b && s.l >= 0 && s.t >= 0 && s.r <= width && s.b <= height; };
	const auto dense = [&]( const CBox& s ) {
		const auto at = [&]( int64_t x, int64_t y ) { return static_cast<int64_t>( counts.at<int>( static_cast<int>( y ), static_cast<int>( x ) ) ); };
		const int64_t count = at( s.r, s.b ) - at( s.l, s.b ) - at( s.r, s.t ) + at( s.l, s.t );
		return static_cast<float>( 255.0 * static_cast<double>( count ) / static_cast<double>( ( s.r - s.l ) * ( s.b - s.t ) ) ) >
			Image::CScanCrop::MaxStripDensity;
	};
	const auto clip = [&]( CBox b ) {
		b = { std::max<int64_t>( b.l, 0 ), std::max<int64_t>( b.t, 0 ), std::min( b.r, width ), std::min( b.b, height ) };
		return b.l < b.r && b.t < b.b ? b : CBox{ 0, 0, 0, 0 };
	};
	const auto slide = [&]( CBox strip, int64_t dx, int64_t dy ) {
		for( CBox next{ strip.l + dx, strip.t + dy, strip.r + dx, strip.b + dy }; inside( next ) && !dense( next );
			next = { next.l + dx, next.t + dy, next.r + dx, next.b + dy } ) {
			strip = next;
		}
		return strip;
	};
	const int64_t grow = Image::CScanCrop::Inflation;
	const int64_t side = Image::CScanCrop::StripSide;
	CBox r = clip( { int64_t( rect.left ) - grow, int64_t( rect.top ) - grow, int64_t( rect.right ) + grow, int64_t( rect.bottom ) + grow } );
	if( const CBox s{ r.l - side, r.t, r.l, r.b }; inside( s ) ) {
		r.l = slide( s, -side, 0 ).l;
	}
	r = clip( r );
	if( const CBox s{ r.l, r.t - side, r.r, r.t }; inside( s ) ) {
		r.t = slide( s, 0, -side ).t;
	}
	r = clip( r );
	if( const CBox s{ r.r, r.t, r.r + side, r.b }; inside( s ) ) {
		r.r = slide( s, side, 0 ).r;
	}
	r = clip( r );
	if( const CBox s{ r.l, r.b, r.r, r.b + side }; inside( s ) ) {
		r.b = slide( s, 0, side ).b;
	}
	r = clip( r );
	return Twk::CRect( static_cast<int>( r.l ), static_cast<int>( r.t ), static_cast<int>( r.r ), static_cast<int>( r.b ) );
}

void BM_ScanCropFindCropRect( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ScanCropRect() );
	}
}

void BM_OpenCvScanCropSlides( benchmark::State& state )
{
	const Twk::CRect start = ScanStart();
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCvScanCropRect( Scan().Scene.Gray, start ) );
	}
}

///////////////////////////////////////////////////////////////////////////////
// Sheets on desks: our first sheet beside the contour scanner and the line
// segment crossings.

std::vector<PhotoScenes::CPhotoScene>& SheetScenes()
{
	static std::vector<PhotoScenes::CPhotoScene> scenes = [] {
		const PhotoScenes::TSurface surfaces[] = { PhotoScenes::TSurface::Wood, PhotoScenes::TSurface::Stone, PhotoScenes::TSurface::Cloth,
			PhotoScenes::TSurface::Plain };
		std::vector<PhotoScenes::CPhotoScene> made;
		for( int i = 0; i < 13; i++ ) {
			CropTests::CSideSceneRequest request;
			request.Seed = 300 + static_cast<unsigned>( i );
			request.RollDegrees = -30 + 5 * i;
			request.Surface = surfaces[i % 4];
			request.Shadow = i % 3 == 1;
			made.push_back( CropTests::MakeSideScene( request ) );
		}
		return made;
	}();
	return scenes;
}

// The lines of the longest segments of each side's group, the image's
// brightness gradient along the four sides of each quadruple scored (points
// on an edge count, points off one count against), the best quadrangle.
CQuadrangle LineSegmentQuadrangle( const cv::Mat& rgb )
{
	cv::Mat gray;
	cv::cvtColor( rgb, gray, cv::COLOR_BGR2GRAY );
	cv::Mat edges;
	cv::Canny( gray, edges, 50, 150 );
	cv::dilate( edges, edges, cv::Mat() );
	const double w = gray.cols;
	const double h = gray.rows;
	std::vector<cv::Vec4f> segments;
	cv::createLineSegmentDetector()->detect( gray, segments );
	// Groups 0 left, 1 top, 2 right, 3 bottom by slant and place.
	std::vector<cv::Vec4f> groups[4];
	for( const cv::Vec4f& s : segments ) {
		const double dx = s[2] - s[0];
		const double dy = s[3] - s[1];
		if( std::hypot( dx, dy ) < 0.05 * std::hypot( w, h ) ) {
			continue;
		}
		const double mx = ( s[0] + s[2] ) / 2;
		const double my = ( s[1] + s[3] ) / 2;
		const int group = std::abs( dx ) >= std::abs( dy ) ? ( my < h / 2 ? 1 : 3 ) : ( mx < w / 2 ? 0 : 2 );
		groups[group].push_back( s );
	}
	constexpr size_t kept = 8;
	for( std::vector<cv::Vec4f>& group : groups ) {
		std::sort( group.begin(), group.end(), []( const cv::Vec4f& a, const cv::Vec4f& b ) {
			return std::hypot( a[2] - a[0], a[3] - a[1] ) > std::hypot( b[2] - b[0], b[3] - b[1] );
		} );
		if( group.size() > kept ) {
			group.resize( kept );
		}
		// Without a segment the image edge stands in.
	}
	const cv::Vec4f borders[4] = { { 0, 0, 0, float( h ) }, { 0, 0, float( w ), 0 }, { float( w ), 0, float( w ), float( h ) },
		{ 0, float( h ), float( w ), float( h ) } };
	for( int k = 0; k < 4; k++ ) {
		groups[k].push_back( borders[k] );
	}
	const auto crossing = []( const cv::Vec4f& a, const cv::Vec4f& b ) -> std::optional<cv::Point2d> {
		const cv::Point2d p( a[0], a[1] );
		const cv::Point2d r( a[2] - a[0], a[3] - a[1] );
		const cv::Point2d q( b[0], b[1] );
		const cv::Point2d s( b[2] - b[0], b[3] - b[1] );
		const double denominator = r.x * s.y - r.y * s.x;
		if( std::abs( denominator ) < 1e-9 ) {
			return std::nullopt;
		}
		const double t = ( ( q.x - p.x ) * s.y - ( q.y - p.y ) * s.x ) / denominator;
		return p + r * t;
	};
	const auto support = [&]( const cv::Point2d& a, const cv::Point2d& b ) {
		const int steps = std::max( 1, static_cast<int>( cv::norm( b - a ) ) );
		double score = 0;
		for( int i = 0; i <= steps; i++ ) {
			const cv::Point2d p = a + ( b - a ) * ( static_cast<double>( i ) / steps );
			const int x = std::clamp( static_cast<int>( p.x ), 0, gray.cols - 1 );
			const int y = std::clamp( static_cast<int>( p.y ), 0, gray.rows - 1 );
			score += edges.at<uint8_t>( y, x ) != 0 ? 1.0 : -0.5;
		}
		return score;
	};
	CQuadrangle best{ cv::Point2d( 0, 0 ), cv::Point2d( w, 0 ), cv::Point2d( w, h ), cv::Point2d( 0, h ) };
	double bestScore = -1e300;
	for( const cv::Vec4f& left : groups[0] ) {
		for( const cv::Vec4f& top : groups[1] ) {
			for( const cv::Vec4f& right : groups[2] ) {
				for( const cv::Vec4f& bottom : groups[3] ) {
					const std::optional<cv::Point2d> corners[4] = { crossing( left, top ), crossing( top, right ), crossing( right, bottom ),
						crossing( bottom, left ) };
					CQuadrangle q;
					bool valid = true;
					for( size_t k = 0; k < 4 && valid; k++ ) {
						valid = corners[k].has_value() && corners[k]->x >= -0.05 * w && corners[k]->x <= 1.05 * w && corners[k]->y >= -0.05 * h &&
							corners[k]->y <= 1.05 * h;
						if( valid ) {
							q[k] = *corners[k];
						}
					}
					std::vector<cv::Point2f> polygon( q.begin(), q.end() );
					if( !valid || !cv::isContourConvex( polygon ) || std::abs( cv::contourArea( polygon ) ) < 0.05 * w * h ) {
						continue;
					}
					double score = 0;
					for( size_t k = 0; k < 4; k++ ) {
						score += support( q[k], q[( k + 1 ) % 4] );
					}
					if( score > bestScore ) {
						bestScore = score;
						best = q;
					}
				}
			}
		}
	}
	return best;
}

struct CMeasures {
	double Jaccard = 0;
	double CornerError = 0;
};

template<class TFind>
CMeasures Measure( TFind find )
{
	CMeasures sum;
	for( const PhotoScenes::CPhotoScene& scene : SheetScenes() ) {
		const CQuadrangle found = find( scene );
		sum.Jaccard += TestSupport::QuadrangleJaccard( found, scene.Corners );
		sum.CornerError += CornerError( found, scene );
	}
	const double count = static_cast<double>( SheetScenes().size() );
	return { sum.Jaccard / count, sum.CornerError / count };
}

// Our first sheet: the gray photo through the finder with its defaults.
CQuadrangle FirstSheet( const PhotoScenes::CPhotoScene& scene )
{
	const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( scene.Gray );
	const Twk::CPtr<Image::ISheetHypoteses> sheets = Twk::CreateObject<Image::ISheetHypoteses>( u"Image.SheetHypotesesClass" );
	Twk::CreateObject<Image::ISheetFinder>( u"Image.SheetFinder" )->Find( image.Ptr(), SheetParams().Ptr(), sheets.Ptr() );
	return CornersOf( *sheets->Get( 0 ) );
}

CQuadrangle ContourSheet( const PhotoScenes::CPhotoScene& scene )
{
	const TestSupport::CContourBaselineAnswer answer = TestSupport::FindContourQuadrangle( scene.Rgb );
	return answer.Corners;
}

CQuadrangle SegmentSheet( const PhotoScenes::CPhotoScene& scene )
{
	return LineSegmentQuadrangle( scene.Rgb );
}

template<class TFind>
void RunSheets( benchmark::State& state, TFind find, bool ours )
{
	if( ours && !sheetFailure.empty() ) {
		state.SkipWithError( sheetFailure.c_str() );
		return;
	}
	CMeasures measures;
	for( auto _ : state ) {
		measures = Measure( find );
	}
	state.counters["photos"] = static_cast<double>( SheetScenes().size() );
	state.counters["jaccard"] = measures.Jaccard;
	state.counters["corner_error"] = measures.CornerError;
}

void BM_SheetPhotosOurFirstSheet( benchmark::State& state )
{
	RunSheets( state, FirstSheet, true );
}

void BM_SheetPhotosOpenCvContours( benchmark::State& state )
{
	RunSheets( state, ContourSheet, false );
}

void BM_SheetPhotosLineSegmentCrossings( benchmark::State& state )
{
	RunSheets( state, SegmentSheet, false );
}

BENCHMARK( BM_CropEngineDefaults )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_CropEngineClassicRoad )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvContourBaseline )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_SheetFinderFind )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_CropEngineFindCropOfTheFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_ScanCropFindCropRect )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvScanCropSlides )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_SheetPhotosOurFirstSheet )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->Iterations( 1 );
BENCHMARK( BM_SheetPhotosOpenCvContours )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->Iterations( 1 );
BENCHMARK( BM_SheetPhotosLineSegmentCrossings )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->Iterations( 1 );

bool Prepare()
{
	CropBench::StartSingleThreaded();
	benchmark::AddCustomContext( "simd", std::string( "scalar and OpenCV's dispatch (machine: " ) + BenchSupport::MachineLevel() + ")" );
	SheetScenes();
	const CPhoto& photo = ColourPhoto();
	BenchSupport::Require( photo.Scene.HasDocument, "a page on the photo" );
	defaultRoadFailure = Failure( [&] { defaultJaccard = TestSupport::QuadrangleJaccard( BestCrop( photo.Image.Ptr(), DefaultParams().Ptr() ), photo.Scene.Corners ); } );
	classicRoadFailure = Failure( [&] { classicJaccard = TestSupport::QuadrangleJaccard( BestCrop( photo.Image.Ptr(), ClassicParams().Ptr() ), photo.Scene.Corners ); } );
	baselineJaccard = TestSupport::QuadrangleJaccard( TestSupport::FindContourQuadrangle( photo.Scene.Rgb ).Corners, photo.Scene.Corners );
	std::printf( "12 MP photo: Jaccard of the default road %.4f%s, the classic road %.4f%s, the contour baseline %.4f\n", defaultJaccard,
		defaultRoadFailure.empty() ? "" : " (not run)", classicJaccard, classicRoadFailure.empty() ? "" : " (not run)", baselineJaccard );

	sheetFailure = Failure( [] {
		BenchSupport::Require( FindSheets( GrayPhoto().Image.Ptr() ) == FindCrops( GrayPhoto().Image.Ptr() ), "the finder's sheets and the engine's crops" );
	} );
	// The scan crop's rectangle equals the OpenCV slides' one.
	const Twk::CRect ours = ScanCropRect();
	const Twk::CRect peer = OpenCvScanCropRect( Scan().Scene.Gray, ScanStart() );
	std::printf( "scan crop: %d,%d,%d,%d from %d,%d,%d,%d; OpenCV %d,%d,%d,%d\n", ours.left, ours.top, ours.right, ours.bottom, ScanStart().left,
		ScanStart().top, ScanStart().right, ScanStart().bottom, peer.left, peer.top, peer.right, peer.bottom );
	BenchSupport::Require( ours == peer, "the scan crop's rectangle" );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		ColourPhoto().Image = nullptr;
		GrayPhoto().Image = nullptr;
		Scan().Image = nullptr;
	} );
}
