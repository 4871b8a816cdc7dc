// The crop's quality on photo scenes held apart from the crop models'
// fitting (30 photos of pages, receipts and ID cards, about a megapixel,
// in colour): the crop engine's classic search alone (CNN crop mode 0, the
// photo source, no launch test) with the shipped classifiers, beside the
// OpenCV contour baseline on the same photos. Counters: the mean and the
// least Jaccard of the answer with the true quadrangle, and the share of
// photos where the road answered (a quadrangle other than the whole image).
// One pass a benchmark; the time is the whole pass.
#include "bench/support/BenchMain.h"
#include "tests/support/CropBaseline.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tools/crop-models/CropScenes.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/module/Image.h"

#include "framework/Factory.h"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct CScene {
	PhotoScenes::CPhotoScene Photo;
	Twk::CPtr<Image::IImage> Image;
};

std::vector<CScene>& Scenes()
{
	static std::vector<CScene> scenes;
	return scenes;
}

struct CAnswer {
	std::array<cv::Point2d, 4> Corners;
	bool Answered = false;
};

CAnswer ClassicRoad( const CScene& scene )
{
	const Twk::CPtr<Image::ICropParams> params = Twk::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	params->SetCnnCropMode( 0 );
	params->SetImageSource( 0 );
	params->SetUseLaunchCriteria( false );
	Twk::CPtr<Image::ICropHypothesis> best;
	Twk::CreateObject<Image::ICrop>( u"Image.Crop" )->FindBestCrop( best, scene.Image.Ptr(), params.Ptr() );
	CAnswer answer;
	bool allEdges = true;
	for( int i = 0; i < 4; i++ ) {
		const Twk::CPoint corner = best->GetCorner( i );
		answer.Corners[static_cast<size_t>( i )] = cv::Point2d( corner.x, corner.y );
		allEdges = allEdges && best->IsImageEdgeSide( i );
	}
	answer.Answered = !allEdges;
	return answer;
}

CAnswer ContourBaseline( const CScene& scene )
{
	const TestSupport::CContourBaselineAnswer found = TestSupport::FindContourQuadrangle( scene.Photo.Rgb );
	return CAnswer{ found.Corners, found.Found };
}

template<class TRoad>
void Quality( benchmark::State& state, TRoad road )
{
	std::vector<CAnswer> answers;
	for( auto _ : state ) {
		answers.clear();
		for( const CScene& scene : Scenes() ) {
			answers.push_back( road( scene ) );
		}
	}
	double sum = 0;
	double least = 1;
	int answered = 0;
	for( size_t i = 0; i < answers.size(); i++ ) {
		const double jaccard = TestSupport::QuadrangleJaccard( answers[i].Corners, Scenes()[i].Photo.Corners );
		sum += jaccard;
		least = std::min( least, jaccard );
		answered += answers[i].Answered ? 1 : 0;
	}
	const double count = static_cast<double>( answers.size() );
	state.counters["mean_jaccard"] = sum / count;
	state.counters["least_jaccard"] = least;
	state.counters["answered"] = answered / count;
	state.counters["photos"] = count;
}

void BM_ClassicRoadQuality( benchmark::State& state )
{
	Quality( state, ClassicRoad );
}

void BM_ContourBaselineQuality( benchmark::State& state )
{
	Quality( state, ContourBaseline );
}

BENCHMARK( BM_ClassicRoadQuality )->Iterations( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( BM_ContourBaselineQuality )->Iterations( 1 )->Unit( benchmark::kMillisecond );

bool Prepare()
{
	cv::setNumThreads( 1 );
	BenchSupport::PrintSimdLevel( "the library's default" );
	for( const PhotoScenes::CSceneRequest& request : CropModels::SceneRequests( CropModels::TSceneKind::Photo, CropModels::TSceneUse::Judging, 30, 2 ) ) {
		CScene scene;
		scene.Photo = PhotoScenes::MakeScene( request );
		scene.Image = CropModels::SceneImage( scene.Photo, false );
		Scenes().push_back( std::move( scene ) );
	}
	return true;
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks( argc, argv, Prepare, [] { Scenes().clear(); } );
}
