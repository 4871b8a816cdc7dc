// The whole fast crop ("Image.FastCrop", the fitted "FastCrop.imodel"
// loaded before timing, the false-positive check on) on a 12-megapixel RGB
// photo scene in a memory image and on its gray copy, beside the OpenCV
// contour baseline on the same pixels as a cv::Mat; both answers must lie
// above Jaccard 0.9 with the truth first. Whole-process CPU time (OpenCV
// may thread). Then the quality on photo scenes of seeds held apart from
// the fitting (pages, receipts and cards on every table, tilted, turned at
// most 30 degrees off a quarter turn, every degradation, RGB and gray
// alternately): the Jaccard in the truth's frame, mean and smallest per
// document kind and per degradation, ours beside the baseline, as counters.
#include "image/crop/CropHypothesis.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/module/Module.h"

#include "examples/pages/PhotoScenes.h"
#include "tests/support/CropBaseline.h"
#include "tests/support/TruthFrameJaccard.h"
#include "tests/transform/TransformFixtures.h"

#include "bench/support/Rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using PhotoScenes::TDocument;

constexpr int BigWidth = 4000;
constexpr int BigHeight = 3000;
constexpr int QualityWidth = 1152;
constexpr int QualityHeight = 864;
constexpr int ScenesPerKind = 24;
// Seeds of this benchmark, apart from the fitting tool's and the tests'.
constexpr unsigned FirstSeed = 130000;

PhotoScenes::CSceneSetup Setup( TDocument document, int width, int height, unsigned seed )
{
	return PhotoScenes::WithFastCropRoll(
		PhotoScenes::DrawSetup( PhotoScenes::CSceneRequest{ document, PhotoScenes::TCapture::Photo, width, height, seed } ) );
}

double Jaccard( const std::array<cv::Point2d, 4>& found, const PhotoScenes::CPhotoScene& scene )
{
	return TestSupport::TruthFrameJaccard( found, scene.DocumentCorners, scene.Setup.DocumentWidthMm, scene.Setup.DocumentHeightMm );
}

std::array<cv::Point2d, 4> CornersOf( const Image::ICropHypothesis& hypothesis )
{
	std::array<cv::Point2d, 4> corners;
	for( int k = 0; k < 4; k++ ) {
		corners[static_cast<size_t>( k )] = cv::Point2d( hypothesis.GetCorner( k ).x, hypothesis.GetCorner( k ).y );
	}
	return corners;
}

struct CState {
	Twk::CPtr<Image::IFastCrop> Crop;
	PhotoScenes::CPhotoScene Scene;
	Twk::CPtr<Image::IImage> Rgb;
	Twk::CPtr<Image::IImage> Gray;
	// Jaccard sums and minima by row name, ours and the baseline's.
	struct CFigure {
		double Sum = 0;
		double Smallest = 1;
		int Count = 0;
		void Add( double value )
		{
			Sum += value;
			Smallest = std::min( Smallest, value );
			Count++;
		}
	};
	std::map<std::string, std::pair<CFigure, CFigure>> Quality;
};

std::unique_ptr<CState> state;

// The degradation a scene is counted under: the strongest of its kinds.
std::string DegradationOf( const PhotoScenes::CSceneSetup& setup )
{
	const PhotoScenes::CDegradations& d = setup.Degradations;
	if( d.Occlusion != PhotoScenes::TOcclusion::None ) {
		return d.Occlusion == PhotoScenes::TOcclusion::Shadow ? "shadow" : "finger";
	}
	if( d.DefocusSigma >= 1 || d.MotionLength >= 3 ) {
		return "blur";
	}
	if( d.NoiseSigma >= 4 ) {
		return "noise";
	}
	if( d.LightGradient >= 0.2 || d.Vignette >= 0.2 ) {
		return "light";
	}
	return "mild";
}

void MeasureQuality()
{
	const TDocument kinds[] = { TDocument::Page, TDocument::Receipt, TDocument::IdCard };
	std::vector<std::pair<TDocument, unsigned>> requests;
	for( size_t k = 0; k < std::size( kinds ); k++ ) {
		for( int i = 0; i < ScenesPerKind; i++ ) {
			requests.emplace_back( kinds[k], FirstSeed + 1000 * static_cast<unsigned>( k + 1 ) + static_cast<unsigned>( i ) );
		}
	}
	std::vector<std::pair<double, double>> results( requests.size() );
	std::vector<PhotoScenes::CSceneSetup> setups( requests.size() );
	std::vector<std::thread> workers;
	const unsigned threads = std::clamp( std::thread::hardware_concurrency(), 1u, 8u );
	for( unsigned t = 0; t < threads; t++ ) {
		workers.emplace_back( [&, t] {
			const auto crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
			for( size_t i = t; i < requests.size(); i += threads ) {
				setups[i] = Setup( requests[i].first, QualityWidth, QualityHeight, requests[i].second );
				const PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( setups[i] );
				const cv::Mat& pixels = i % 2 == 0 ? scene.Rgb : scene.Gray;
				const auto answer = crop->Crop( TransformTests::RasterImage( pixels ).Ptr(), nullptr );
				results[i].first = Jaccard( CornersOf( *answer ), scene );
				results[i].second = Jaccard( TestSupport::FindContourQuadrangle( pixels ).Corners, scene );
			}
		} );
	}
	for( std::thread& worker : workers ) {
		worker.join();
	}
	for( size_t i = 0; i < requests.size(); i++ ) {
		for( const std::string& row : { std::string( "all" ), std::string( PhotoScenes::DocumentName( requests[i].first ) ),
				 "degradation " + DegradationOf( setups[i] ), std::string( i % 2 == 0 ? "rgb" : "gray" ) } ) {
			state->Quality[row].first.Add( results[i].first );
			state->Quality[row].second.Add( results[i].second );
		}
	}
	for( const auto& [row, figures] : state->Quality ) {
		std::printf( "quality %-20s %3d scenes: fast crop mean %.3f smallest %.3f; contour baseline mean %.3f smallest %.3f\n", row.c_str(),
			figures.first.Count, figures.first.Sum / figures.first.Count, figures.first.Smallest, figures.second.Sum / figures.second.Count,
			figures.second.Smallest );
	}
}

bool Prepare()
{
	state = std::make_unique<CState>();
	state->Crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
	// The first big page scene that both sides crop well.
	for( unsigned seed = FirstSeed; seed < FirstSeed + 20; seed++ ) {
		PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( Setup( TDocument::Page, BigWidth, BigHeight, seed ) );
		const auto rgb = TransformTests::RasterImage( scene.Rgb );
		const auto gray = TransformTests::RasterImage( scene.Gray );
		const double oursRgb = Jaccard( CornersOf( *state->Crop->Crop( rgb.Ptr(), nullptr ) ), scene );
		const double oursGray = Jaccard( CornersOf( *state->Crop->Crop( gray.Ptr(), nullptr ) ), scene );
		const double peerRgb = Jaccard( TestSupport::FindContourQuadrangle( scene.Rgb ).Corners, scene );
		const double peerGray = Jaccard( TestSupport::FindContourQuadrangle( scene.Gray ).Corners, scene );
		std::printf( "scene %u: Jaccard fast crop %.3f (RGB) %.3f (gray), contour baseline %.3f / %.3f\n", seed, oursRgb, oursGray, peerRgb, peerGray );
		if( std::min( { oursRgb, oursGray, peerRgb, peerGray } ) > 0.9 ) {
			state->Scene = std::move( scene );
			state->Rgb = rgb;
			state->Gray = gray;
			break;
		}
	}
	BenchSupport::Require( state->Rgb != nullptr, "no 12-megapixel scene that both crop above Jaccard 0.9" );
	MeasureQuality();
	return true;
}

void BM_FastCrop( benchmark::State& s )
{
	Image::IImage* image = s.range( 0 ) == 0 ? state->Rgb.Ptr() : state->Gray.Ptr();
	for( auto _ : s ) {
		benchmark::DoNotOptimize( state->Crop->Crop( image, nullptr ) );
	}
}

void BM_ContourBaseline( benchmark::State& s )
{
	const cv::Mat& pixels = s.range( 0 ) == 0 ? state->Scene.Rgb : state->Scene.Gray;
	for( auto _ : s ) {
		benchmark::DoNotOptimize( TestSupport::FindContourQuadrangle( pixels ) );
	}
}

// The quality figures as counters of one run.
void BM_Quality( benchmark::State& s )
{
	for( auto _ : s ) {
	}
	for( const auto& [row, figures] : state->Quality ) {
		s.counters["ours mean " + row] = figures.first.Sum / figures.first.Count;
		s.counters["ours min " + row] = figures.first.Smallest;
		s.counters["baseline mean " + row] = figures.second.Sum / figures.second.Count;
		s.counters["baseline min " + row] = figures.second.Smallest;
	}
}

BENCHMARK( BM_FastCrop )->Arg( 0 )->Arg( 1 )->Apply( []( benchmark::internal::Benchmark* b ) { BenchSupport::Rounds( b ); } );
BENCHMARK( BM_ContourBaseline )->Arg( 0 )->Arg( 1 )->Apply( []( benchmark::internal::Benchmark* b ) { BenchSupport::Rounds( b ); } );
BENCHMARK( BM_Quality )->Iterations( 1 );

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunInRounds( argc, argv,
		{ { "fast crop / contour baseline, 12 MP RGB", "BM_FastCrop/0", "BM_ContourBaseline/0" },
			{ "fast crop / contour baseline, 12 MP gray", "BM_FastCrop/1", "BM_ContourBaseline/1" } },
		Prepare, [] { state.reset(); } );
}
