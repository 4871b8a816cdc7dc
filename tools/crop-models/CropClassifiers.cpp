// The crop classifiers: "CropClassifierPhoto.imodel", "CropClassifierScan.imodel"
// and "CropClassifierGeneric.imodel", boosted trees over the crop estimator's
// features. Each fitting scene runs the classic search's candidate
// collection and the estimator as the crop engine does; every combination
// the estimator would score gives a sample, class 1 when its quadrangle's
// Jaccard with the true one is at least PositiveJaccard. The photo
// classifier fits on photos, the scan classifier on flat scans, the generic
// one on both; each is judged through the crop engine's classic search on
// scenes held apart, half of them gray and half RGB.
#include "tools/crop-models/CropModelFamilies.h"
#include "tools/crop-models/CropScenes.h"

#include "tools/fit/BoostedTrees.h"
#include "tools/fit/ModelFiles.h"

#include "tests/support/QuadrangleJaccard.h"

#include "image/crop/Crop.h"
#include "image/crop/CropEstimator.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropParams.h"
#include "image/crop/SidesHypotheses.h"
#include "image/models/ModelWriters.h"
#include "image/module/Image.h"
#include "platform/ml/Model.h"

#include "framework/Factory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace CropModels {

namespace {

// Shared by the labels in Dataset and by the counts printed after fitting and judging. The
// comparisons use >=, so a combination at exactly 0.95 is positive.
constexpr double PositiveJaccard = 0.95;
constexpr int FeatureCount = Image::CropFeaturesCreator::FeatureCount;

// What the judged classifiers must hold on the held-apart scenes: the mean
// Jaccard of the best crop, and how far it may fall below the mean of the
// best combinations the estimator scored (what a perfect classifier would
// reach).
struct CFloors {
	double Mean;
	double BelowBest;
};
constexpr CFloors KeptFloors = { 0.7, 0.08 };
constexpr CFloors QuickFloors = { 0.6, 0.15 };

// One row drives both halves of the work: Photos and Scans choose the fitting samples in Dataset
// and the kinds of judging scenes in JudgeClassifiers, so a classifier is judged on the same kinds
// it was fitted on.
struct CClassifier {
	const char* File;
	// The crop parameters' image source that reads it.
	int ImageSource;
	bool Photos;
	bool Scans;
};
const CClassifier Classifiers[] = {
	{ "CropClassifierPhoto.imodel", 0, true, false },
	{ "CropClassifierScan.imodel", 1, false, true },
	{ "CropClassifierGeneric.imodel", 2, true, true },
};

struct CSceneCounts {
	int FittingPhotos;
	int FittingScans;
	int JudgedPhotos;
	int JudgedScans;
};
// The generic classifier takes both kinds: 180 + 90 = 270 fitting scenes and 60 + 30 = 90 judging
// ones, or 27 and 15 in the quick run.
constexpr CSceneCounts KeptCounts = { 180, 90, 60, 30 };
constexpr CSceneCounts QuickCounts = { 18, 9, 9, 6 };

const CSceneCounts& Counts( const CFamilyOptions& options )
{
	return options.Quick ? QuickCounts : KeptCounts;
}

// Keeps every vector the estimator asks about and answers one probability
// for all, so that the estimator hands back every combination it scored in
// the order it asked.
class CRecordingModel : public Orlix::IGradientBoostModel {
public:
	// One flat run of FeatureCount values per call, in call order. It is mutable because Classify
	// is const in the interface. Nothing locks it, so a recorder must not be shared between
	// threads; CollectSamples makes one for each scene.
	mutable std::vector<float> Vectors;

	int GetClassCount() const override { return 2; }
	bool Classify( const Orlix::CFloatVectorDesc& data, Orlix::CClassificationResult& result ) const override
	{
		for( int i = 0; i < FeatureCount; i++ ) {
			Vectors.push_back( data.GetValue( i ) );
		}
		// The same answer for each vector leaves no combination ahead of another, so the scores
		// give no reason to reorder the records.
		result.Probability = { 0.5, 0.5 };
		result.PreferredClass = 0;
		return true;
	}
	int GetTreeCount() const override { return 0; }
	double GetLearningRate() const override { return 1; }
	void GetRawPrediction( const Orlix::CFloatVectorDesc&, Twk::CArray<double>& values ) const override { values.assign( 1, 0.0 ); }
};

struct CScene {
	PhotoScenes::CSceneRequest Request;
	bool Gray = false;
};

// Photos come first, then scans, and a scene at an odd index of the whole list is gray. With 9
// photos and 9 scans, photos 1, 3, 5 and 7 are gray, and the first scan, at index 9, is gray too.
// A count of 0 leaves that kind out.
std::vector<CScene> Scenes( TSceneUse use, int photos, int scans )
{
	std::vector<CScene> scenes;
	for( const TSceneKind kind : { TSceneKind::Photo, TSceneKind::Scan } ) {
		const int count = kind == TSceneKind::Photo ? photos : scans;
		for( const PhotoScenes::CSceneRequest& request : SceneRequests( kind, use, count ) ) {
			scenes.push_back( CScene{ request, scenes.size() % 2 == 1 } );
		}
	}
	return scenes;
}

// The truth is in the pixels of the rendered scene, so the corners must be in full image
// coordinates, not in those of a reduced picture.
double JaccardWithTruth( const std::array<Twk::CPoint, 4>& corners, const PhotoScenes::CPhotoScene& scene )
{
	std::array<cv::Point2d, 4> found;
	for( size_t i = 0; i < 4; i++ ) {
		found[i] = cv::Point2d( corners[i].x, corners[i].y );
	}
	return TestSupport::QuadrangleJaccard( found, scene.Corners );
}

// Features and Jaccards run in parallel: the vector of combination i starts at i * FeatureCount
// and its Jaccard is Jaccards[i].
struct CSceneSamples {
	bool Scan = false;
	// FeatureCount values a combination.
	std::vector<float> Features;
	std::vector<double> Jaccards;
};

// Renders the scene, collects the side candidates and lets the estimator score their combinations
// through the recorder, then measures each returned quadrangle against the truth. It touches no
// shared state of this code, so ParallelFor can run it for several scenes at once.
// JudgeClassifiers uses it again for the best Jaccard within reach.
CSceneSamples CollectSamples( const CScene& scene )
{
	const PhotoScenes::CPhotoScene photo = PhotoScenes::MakeScene( scene.Request );
	const Twk::CPtr<Image::IImage> image = SceneImage( photo, scene.Gray );
	const Twk::CPtr<Image::ICropParams> params = Twk::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	const Twk::CPtr<Image::CSidesHypotheses> sides =
		Image::CCrop::CollectSideCandidates( image.Ptr(), params.Ptr(), Image::CCrop::ImageCornerQuadrangle( image.Ptr(), nullptr ) );
	Image::CCropEstimator estimator;
	estimator.Initialize( image.Ptr(), sides.Ptr() );
	const Twk::CPtr<CRecordingModel> model = new CRecordingModel;
	Twk::CArray<Image::CCropEstimator::CEstimatedHypothesis> records;
	estimator.Estimate( model.Ptr(), Image::CCropEstimator::MaxCombinations, records );
	// Dataset pairs vectors and records by index alone, so a differing count would put labels on
	// the wrong features. The check has to come before the vectors are moved out below.
	if( model->Vectors.size() != records.size() * FeatureCount ) {
		throw std::logic_error( "the estimator scored other combinations than it answered" );
	}
	CSceneSamples samples;
	samples.Scan = scene.Request.Capture == PhotoScenes::TCapture::Scan;
	samples.Features = std::move( model->Vectors );
	for( const auto& record : records ) {
		samples.Jaccards.push_back( JaccardWithTruth( record.Corners, photo ) );
	}
	return samples;
}

// Flattens the scenes a classifier may use into one labelled set. The scene's index goes along as
// the group, so the combinations of one scene, which resemble each other, stay recognisable as
// belonging together. Skipped scenes leave gaps in the group numbers.
Fit::CDataset Dataset( const std::vector<CSceneSamples>& scenes, const CClassifier& classifier )
{
	Fit::CDataset data( FeatureCount );
	for( size_t s = 0; s < scenes.size(); s++ ) {
		const CSceneSamples& scene = scenes[s];
		if( scene.Scan ? !classifier.Scans : !classifier.Photos ) {
			continue;
		}
		for( size_t i = 0; i < scene.Jaccards.size(); i++ ) {
			// A view into the scene's storage, not a copy: combination 2 covers the values from 2
			// * FeatureCount up to, but not including, 3 * FeatureCount.
			const std::span<const float> features( scene.Features.data() + i * FeatureCount, FeatureCount );
			data.Add( features, scene.Jaccards[i] >= PositiveJaccard ? 1.0 : 0.0, static_cast<int>( s ) );
		}
	}
	return data;
}

// The costly rendering and estimating is done once for all scenes; the classifiers then each pick
// their share of the same samples, so a photo serves both the photo and the generic one.
void FitClassifiers( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CSceneCounts& counts = Counts( options );
	const std::vector<CScene> scenes = Scenes( TSceneUse::Fitting, counts.FittingPhotos, counts.FittingScans );
	std::vector<CSceneSamples> samples( scenes.size() );
	const auto start = std::chrono::steady_clock::now();
	// The vector already has its full size and each call writes only its own element, so the
	// workers need no lock.
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) { samples[i] = CollectSamples( scenes[i] ); } );
	const double sampleSeconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
	size_t reachable = 0;
	for( const CSceneSamples& scene : samples ) {
		// A scene without such a combination gives the fit negatives only. Many of them would
		// point to the candidate collection rather than to the trees.
		const bool found = std::any_of( scene.Jaccards.begin(), scene.Jaccards.end(), []( double j ) { return j >= PositiveJaccard; } );
		reachable += found ? 1 : 0;
	}
	std::printf( "  %zu fitting scenes (%.1f s), %zu with a combination of Jaccard %.2f or more\n", samples.size(), sampleSeconds, reachable,
		PositiveJaccard );
	Fit::CBoostOptions boost;
	boost.TreeCount = 200;
	boost.Depth = 3;
	boost.LearningRate = 0.1;
	boost.MinLeafSamples = 10;
	for( const CClassifier& classifier : Classifiers ) {
		const Fit::CDataset data = Dataset( samples, classifier );
		const Twk::CPtr<Orlix::IGradientBoostModel> model = Fit::FitBoostedTrees( data, boost );
		Fit::WriteFile( folder, Twk::CUnicodeString::FromUtf8( classifier.File ), Image::SaveVtmModel( model.Ptr() ) );
		std::printf( "  %s: %zu combinations, %zu of them positive, %d trees of depth %d\n", classifier.File, data.Size(), data.CountLabel( 1 ),
			boost.TreeCount, boost.Depth );
	}
}

// The Jaccard of the classic search's best crop.
double JudgeScene( const CScene& scene, int imageSource )
{
	const PhotoScenes::CPhotoScene photo = PhotoScenes::MakeScene( scene.Request );
	const Twk::CPtr<Image::IImage> image = SceneImage( photo, scene.Gray );
	const Twk::CPtr<Image::ICropParams> params = Twk::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	params->SetUseLaunchCriteria( false );
	// This number is all that tells the engine which classifier to read. Source 1 goes with CNN
	// crop mode 1, sources 0 and 2 with mode 0; the pairing keeps each of them on the classic
	// search.
	params->SetImageSource( imageSource );
	// The simple CNN crop takes scans in CNN crop mode 0, the CNN road takes
	// the generic source in the others.
	params->SetCnnCropMode( imageSource == 1 ? 1 : 0 );
	const Twk::CPtr<Image::ICrop> crop = Twk::CreateObject<Image::ICrop>( u"Image.Crop" );
	Twk::CPtr<Image::ICropHypothesis> best;
	crop->FindBestCrop( best, image.Ptr(), params.Ptr() );
	std::array<Twk::CPoint, 4> corners;
	for( int i = 0; i < 4; i++ ) {
		corners[static_cast<size_t>( i )] = best->GetCorner( i );
	}
	return JaccardWithTruth( corners, photo );
}

// Runs each classifier through the real search and sets its result beside the best combination of
// the same scene, so that a loss by the classifier can be told from a loss by the candidates.
bool JudgeClassifiers( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CSceneCounts& counts = Counts( options );
	const CFloors& floors = options.Quick ? QuickFloors : KeptFloors;
	// JudgeScene passes no folder to the engine, so the folder must join the pattern search before
	// the first scene is cropped. The call after the loop ends this again, so that later work does
	// not pick up these models.
	Fit::SearchPatternsFirst( folder );
	bool good = true;
	for( const CClassifier& classifier : Classifiers ) {
		const std::vector<CScene> scenes =
			Scenes( TSceneUse::Judging, classifier.Photos ? counts.JudgedPhotos : 0, classifier.Scans ? counts.JudgedScans : 0 );
		std::vector<double> jaccards( scenes.size() );
		std::vector<double> ceilings( scenes.size() );
		ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
			jaccards[i] = JudgeScene( scenes[i], classifier.ImageSource );
			const std::vector<double> all = CollectSamples( scenes[i] ).Jaccards;
			// max_element of an empty list has nothing to point to. A scene without combinations
			// counts as 0 and lowers the mean of the best ones.
			ceilings[i] = all.empty() ? 0.0 : *std::max_element( all.begin(), all.end() );
		} );
		double sum = 0;
		double ceiling = 0;
		// No Jaccard exceeds 1, so the first scene can only lower or keep it.
		double least = 1;
		size_t close = 0;
		std::string low;
		for( size_t i = 0; i < scenes.size(); i++ ) {
			sum += jaccards[i];
			ceiling += ceilings[i];
			least = std::min( least, jaccards[i] );
			close += jaccards[i] >= PositiveJaccard ? 1 : 0;
			// The figure in brackets tells the cause: "0.600 (0.980)" means a good combination was
			// there and another won, "0.600 (0.620)" that the candidates held nothing better.
			if( jaccards[i] < 0.9 ) {
				char text[96];
				std::snprintf( text, sizeof( text ), " %s%s %.3f (%.3f)", scenes[i].Request.Name().c_str(), scenes[i].Gray ? " gray" : "", jaccards[i],
					ceilings[i] );
				low += text;
			}
		}
		// Without scenes both means are 0 instead of a division by zero, and the classifier then
		// fails the floor on the mean.
		const double mean = scenes.empty() ? 0 : sum / static_cast<double>( scenes.size() );
		const double best = scenes.empty() ? 0 : ceiling / static_cast<double>( scenes.size() );
		const size_t reachable = static_cast<size_t>( std::count_if( ceilings.begin(), ceilings.end(), []( double j ) { return j >= PositiveJaccard; } ) );
		std::printf( "  %s: mean Jaccard %.3f, least %.3f, %zu of %zu at %.2f or more on the classic search; its best combinations: mean %.3f, "
					 "%zu at %.2f or more\n",
			classifier.File, mean, least, close, scenes.size(), PositiveJaccard, best, reachable, PositiveJaccard );
		if( !low.empty() ) {
			std::printf( "    below 0.9 (the best combination's):%s\n", low.c_str() );
		}
		// Both conditions must hold. With the kept floors and a best mean of 0.85, a mean of 0.75
		// passes 0.7 but fails 0.85 - 0.08 = 0.77.
		if( mean < floors.Mean || mean < best - floors.BelowBest ) {
			std::printf( "  BELOW THE FLOORS: mean %.2f, and at most %.2f below the best combinations' mean\n", floors.Mean, floors.BelowBest );
			// The loop goes on, so the figures of the remaining classifiers are still printed.
			good = false;
		}
	}
	Fit::SearchSharedPatternsOnly();
	return good;
}

} // namespace

// The file names come from the table the fit writes by, so the two lists cannot drift apart.
CModelFamily CropClassifierFamily()
{
	std::vector<std::string> files;
	for( const CClassifier& classifier : Classifiers ) {
		files.emplace_back( classifier.File );
	}
	return CModelFamily{ "crop-classifiers", files, FitClassifiers, JudgeClassifiers };
}

} // namespace CropModels
