// The vanishing line finder on a 4000 x 3000 page photo beside the same
// preparation in OpenCV (gray conversion, area reduction, the two closings)
// with its line segment detector on the working image feeding the same
// reference points and fit; the crop text check of 2000 words beside a
// brute-force grouping of the same words over all pairs with OpenCV's hulls.
#include "bench/support/BenchMain.h"
#include "tests/crop-geometry/VanishingScenes.h"
#include "tests/skew/DetectedWords.h"
#include "tests/transform/TransformFixtures.h"

#include "pages/PhotoScenes.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <random>

namespace {

using namespace VanishingScenes;

struct CPhoto {
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Image;
};

CPhoto& Photo()
{
	static CPhoto photo = [] {
		PhotoScenes::CSceneRequest request;
		request.Width = 4000;
		request.Height = 3000;
		request.Seed = 4;
		CPhoto made;
		made.Scene = PhotoScenes::MakeScene( request );
		made.Image = TransformTests::RasterImage( made.Scene.Rgb );
		return made;
	}();
	return photo;
}

// Our finder: its kind and score.
std::pair<int, double> FindPencil( Image::IImage* image )
{
	Image::CVanishingLineFinder finder;
	Drennix::Geometry::CFloatLine line;
	int kind = 0;
	double score = 0;
	finder.Find( line, image, kind, score );
	return { kind, score };
}

// OpenCV's preparation and segments, the family of the kind through the
// same fit: its kind by length and the fit's score.
std::pair<int, double> OpenCvPencil( const cv::Mat& rgb, int family )
{
	cv::Mat gray;
	cv::cvtColor( rgb, gray, cv::COLOR_BGR2GRAY );
	double factor = 0;
	const cv::Mat working = WorkingImage( gray, factor );
	cv::Mat rows;
	cv::Mat columns;
	cv::morphologyEx( working, rows, cv::MORPH_CLOSE, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 3, 1 ) ), cv::Point( -1, -1 ), 1,
		cv::BORDER_REPLICATE );
	cv::morphologyEx( working, columns, cv::MORPH_CLOSE, cv::getStructuringElement( cv::MORPH_RECT, cv::Size( 1, 3 ) ), cv::Point( -1, -1 ), 1,
		cv::BORDER_REPLICATE );
	benchmark::DoNotOptimize( rows.data );
	benchmark::DoNotOptimize( columns.data );
	const std::vector<CSegment> segments = LsdSegments( working, factor );
	double horizontal = 0;
	double vertical = 0;
	for( const CSegment& s : segments ) {
		( s.IsHorizontal() ? horizontal : vertical ) += s.Length();
	}
	const int kind = horizontal > Image::CVanishingLineFinder::KindFactor * vertical ? Image::VLK_Horizontal
		: Image::CVanishingLineFinder::KindFactor * horizontal < vertical         ? Image::VLK_Vertical
																				  : Image::VLK_None;
	double score = 0;
	Drennix::Geometry::CFloatLine line;
	FitSegments( segments, family == Image::VLK_Horizontal, cv::Rect( 0, 0, rgb.cols, rgb.rows ), line, score );
	return { kind, score };
}

void BM_VanishingLineFinder( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( FindPencil( Photo().Image.Ptr() ) );
	}
}

// The family our finder chose on the photo.
int PhotoKind()
{
	static const int kind = FindPencil( Photo().Image.Ptr() ).first;
	return kind;
}

void BM_OpenCvPreparationAndSegments( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OpenCvPencil( Photo().Scene.Rgb, PhotoKind() ) );
	}
}

// 2000 horizontal words of 60 to 140 pixels, 30 high, in paragraphs of 8
// rows on an upright page of 5000 x 4000.
struct CWords {
	Twk::CPtr<SkewTests::CDetectedCollection> Collection;
	Image::CCropTextChecker::CTextObjects Objects;
	Twk::CDynamicBitSet Agreeing;
	std::array<Twk::CPoint, 4> Page = { Twk::CPoint( 0, 0 ), Twk::CPoint( 5000, 0 ), Twk::CPoint( 5000, 4000 ), Twk::CPoint( 0, 4000 ) };
};

CWords& Words()
{
	static CWords words = [] {
		CWords made;
		made.Collection = Twk::CPtr<SkewTests::CDetectedCollection>( new SkewTests::CDetectedCollection );
		std::mt19937 random( 11 );
		std::uniform_int_distribution<int> length( 60, 140 );
		double y = 120;
		for( int row = 0; made.Collection->Words.size() < 2000; row++ ) {
			for( double x = 100; x < 4800 && made.Collection->Words.size() < 2000; ) {
				const int w = length( random );
				made.Collection->Words.push_back( SkewTests::CDetectedWord::Horizontal( x, y, w, 30 ) );
				x += w + 22;
			}
			y += row % 8 == 7 ? 130 : 50;
		}
		for( const Twk::CPtr<SkewTests::CDetectedWord>& word : made.Collection->Words ) {
			made.Objects.push_back( Twk::CPtr<Image::IDetectedTextObject>( word.Ptr() ) );
		}
		Image::CTextDirectionRecord a;
		Image::CTextDirectionRecord b;
		Image::CCropTextChecker::MakeSideRecords( made.Page, a, b );
		made.Agreeing = Image::CCropTextChecker::GetAgreeingObjects( made.Objects, a, b );
		return made;
	}();
	return words;
}

void BM_CheckCrop( benchmark::State& state )
{
	Image::CCropTextChecker checker;
	for( auto _ : state ) {
		benchmark::DoNotOptimize( checker.CheckCrop( Words().Page, Words().Collection.Ptr() ) );
	}
}

void BM_BruteForceGrouping( benchmark::State& state )
{
	const int height = Image::CCropTextChecker::GetMedianTextHeight( Words().Objects );
	for( auto _ : state ) {
		benchmark::DoNotOptimize( BruteForceGroups( Words().Objects, Words().Agreeing, height ) );
	}
}

BENCHMARK( BM_VanishingLineFinder )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_OpenCvPreparationAndSegments )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_CheckCrop )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime();
BENCHMARK( BM_BruteForceGrouping )->Unit( benchmark::kMillisecond )->MeasureProcessCPUTime()->Iterations( 2 );

bool Prepare()
{
	// Scalar code; the level says what the machine offers.
	benchmark::AddCustomContext( "simd", __builtin_cpu_supports( "avx512f" ) ? "scalar (machine: AVX-512)"
		: __builtin_cpu_supports( "avx2" )                                   ? "scalar (machine: AVX2)"
																			 : "scalar" );
	// Both sides fit a pencil of the family our finder chose (the
	// detectors differ, so the lines do).
	const auto [kind, score] = FindPencil( Photo().Image.Ptr() );
	const auto [peerKind, peerScore] = OpenCvPencil( Photo().Scene.Rgb, kind );
	std::printf( "photo: our kind %d score %.3f; OpenCV's segments: kind by length %d, score %.3f in our kind's family\n", kind, score, peerKind,
		peerScore );
	std::fflush( stdout );
	BenchSupport::Require( kind == PhotoKind() && kind != Image::VLK_None && score > 0 && peerScore > 0, "a pencil on the photo" );
	// The checker's groups are the brute force's, and the page fits.
	const Image::CCropTextChecker::CGroups groups = Image::CCropTextChecker::GroupTextObjects( Words().Objects, Words().Agreeing );
	BenchSupport::Require( SortedGroups( groups )
			== BruteForceGroups( Words().Objects, Words().Agreeing, Image::CCropTextChecker::GetMedianTextHeight( Words().Objects ) ),
		"the groups of the words" );
	BenchSupport::Require( Image::CCropTextChecker().CheckCrop( Words().Page, Words().Collection.Ptr() ) == Image::CTC_Fits, "the page's answer" );
	std::printf( "words: %zu in %zu groups\n", Words().Objects.size(), groups.size() );
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] {
		Photo().Image.Release();
		Words().Collection.Release();
		Words().Objects.clear();
	} );
}
