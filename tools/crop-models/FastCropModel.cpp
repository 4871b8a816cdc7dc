// "FastCrop.imodel": hand-chosen preprocessing, line and candidate settings
// (the side fraction picked by how many true sides the line stage keeps),
// then, each on the stages fitted before it, the logistic line classifier
// (a line within 2 working pixels of a true side at both image edges), the
// first-level classifier (a candidate of Jaccard 0.9 with the truth), the
// geometric limits of the good candidates widened, the second-level
// classifier (the same label) and the false-positive classifier (the final
// quadrangle of Jaccard 0.9), on documents and empty tables of the fitting
// seeds, gray and RGB alike. The corner network stays a constant.
#include "tools/crop-models/FastCropModel.h"

#include "image/crop/CropHypothesis.h"
#include "image/fastcrop/ClassifierFP.h"
#include "image/fastcrop/CornerPatchScorer.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/fastcrop/GeometryFeaturesCalculator.h"
#include "image/fastcrop/LinesFinder.h"
#include "image/fastcrop/NMS.h"
#include "image/fastcrop/Preprocessor.h"
#include "image/fastcrop/QuadrangleFinder.h"
#include "image/fastcrop/QuadranglesGenerator.h"
#include "image/models/FastCropModel.h"
#include "image/models/ModelWriters.h"
#include "platform/ml/Model.h"
#include "image/module/Module.h"

#include "tools/fit/BoostedTrees.h"
#include "tools/fit/Dataset.h"
#include "tools/fit/Evaluation.h"
#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"

#include "examples/pages/PhotoScenes.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/TruthFrameJaccard.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace CropModels {

namespace {

using namespace Image::FastCrop;
using PhotoScenes::TDocument;

const Twk::CUnicodeString ModelName = u"FastCrop.imodel";
// Scenes of about a megapixel.
constexpr int SceneWidth = 1152;
constexpr int SceneHeight = 864;
// The seed ranges of this family, after FirstFittingSeed and FirstJudgingSeed.
constexpr unsigned SeedRangeOffset = 20;
const TDocument Documents[] = { TDocument::Page, TDocument::Receipt, TDocument::IdCard, TDocument::None };
constexpr double GoodJaccard = 0.9;
constexpr double LineTolerance = 2.0;

struct CCounts {
	int PerDocument;
	int Empty;
};

CCounts FittingCounts( const CFamilyOptions& options )
{
	return options.Quick ? CCounts{ 10, 4 } : CCounts{ 48, 16 };
}

CCounts JudgingCounts( const CFamilyOptions& options )
{
	return options.Quick ? CCounts{ 8, 0 } : CCounts{ 24, 0 };
}

CPreprocessingSettings PreprocessingSettings()
{
	CPreprocessingSettings settings;
	settings.ChannelDeviationPercent = 120;
	settings.WorkingSizeLog2 = 8;
	settings.MedianPasses = 1;
	settings.EdgeMagnitudeThreshold = 4;
	settings.EdgeSupportThreshold = 8;
	settings.EdgeOutputOffset = 0;
	return settings;
}

CLineFinderSettings LineSettings( double sideFraction )
{
	CLineFinderSettings settings;
	settings.MaximaPerSide = 30;
	settings.PatchRadius = 2;
	settings.SideFraction = sideFraction;
	settings.SimilarLineDistance = 3;
	return settings;
}

void SetQuadrangleSettings( CQuadrangleFinderSettings& settings )
{
	settings.MaxQuadrangles = 300;
	settings.MinSeparationFactor = 0.05;
	settings.FirstLevelThreshold = 0.01;
	settings.FirstSuppressionDistance = 3;
	settings.FirstSuppressionCount = 30;
	settings.PatchInnerExtent = 10;
	settings.PatchOuterExtent = 5;
	settings.SecondLevelThreshold = 0.01;
	settings.SecondSuppressionDistance = 3;
}

// The scene's setup with the document held near a quarter turn, as a
// preview holds it: a side turned nearer 45 degrees crosses the middle row
// outside the image more often, where the line stage does not look.
PhotoScenes::CSceneSetup FastCropSetup( TDocument document, unsigned seed )
{
	return PhotoScenes::WithFastCropRoll(
		PhotoScenes::DrawSetup( PhotoScenes::CSceneRequest{ document, PhotoScenes::TCapture::Photo, SceneWidth, SceneHeight, seed } ) );
}

// One scene of the family, its picture and its truth.
struct CScene {
	PhotoScenes::CPhotoScene Photo;
	bool Gray = false;
	int Group = 0;

	Twk::CPtr<Image::IImage> Image() const
	{
		return TransformTests::RasterImage( Gray ? Photo.Gray : Photo.Rgb );
	}
};

std::vector<std::unique_ptr<CScene>> MakeScenes( unsigned firstSeed, const CCounts& counts, int threads )
{
	struct CRequest {
		TDocument Document;
		unsigned Seed;
	};
	std::vector<CRequest> requests;
	for( size_t d = 0; d < std::size( Documents ); d++ ) {
		const int count = Documents[d] == TDocument::None ? counts.Empty : counts.PerDocument;
		for( int i = 0; i < count; i++ ) {
			requests.push_back( CRequest{ Documents[d], firstSeed + static_cast<unsigned>( d ) * RangeOfSeeds + static_cast<unsigned>( i ) } );
		}
	}
	std::vector<std::unique_ptr<CScene>> scenes( requests.size() );
	ParallelFor( static_cast<int>( requests.size() ), threads, [&]( int i ) {
		const CRequest& request = requests[static_cast<size_t>( i )];
		auto scene = std::make_unique<CScene>();
		scene->Photo = PhotoScenes::RenderScene( FastCropSetup( request.Document, request.Seed ) );
		scene->Gray = request.Seed % 2 == 0;
		scene->Group = i;
		scenes[static_cast<size_t>( i )] = std::move( scene );
	} );
	return scenes;
}

// The truth in working coordinates.
std::array<cv::Point2d, 4> WorkingTruth( const CScene& scene, const CPreprocessedImage& images )
{
	std::array<cv::Point2d, 4> truth;
	for( size_t k = 0; k < 4; k++ ) {
		truth[k] = cv::Point2d( scene.Photo.Corners[k].x / images.ScaleX, scene.Photo.Corners[k].y / images.ScaleY );
	}
	return truth;
}

// x of the line at row y: the line is (A, B, C) with A = -h.
double LineX( const CLineHypothesis& line, double y )
{
	return -( line.Line.B() * y + static_cast<double>( line.Line.C() ) ) / line.Line.A();
}

// Whether the line of the (possibly transposed) edge image lies within the
// tolerance of the side from a to b at both of its edges.
bool IsNearSide( const CLineHypothesis& line, cv::Point2d a, cv::Point2d b, bool transposed, int n )
{
	if( transposed ) {
		std::swap( a.x, a.y );
		std::swap( b.x, b.y );
	}
	if( std::fabs( b.y - a.y ) < 1e-9 ) {
		return false;
	}
	const double top = a.x + ( b.x - a.x ) * ( 0 - a.y ) / ( b.y - a.y );
	const double bottom = a.x + ( b.x - a.x ) * ( n - a.y ) / ( b.y - a.y );
	return std::fabs( LineX( line, 0 ) - top ) <= LineTolerance && std::fabs( LineX( line, n ) - bottom ) <= LineTolerance;
}

bool IsTrueSide( const CLineHypothesis& line, const std::array<cv::Point2d, 4>& truth, bool transposed, int n )
{
	for( size_t k = 0; k < 4; k++ ) {
		if( IsNearSide( line, truth[k], truth[( k + 1 ) % 4], transposed, n ) ) {
			return true;
		}
	}
	return false;
}

bool IsNearVertical( const cv::Point2d& a, const cv::Point2d& b, bool transposed )
{
	const cv::Point2d d = b - a;
	return transposed ? std::fabs( d.x ) > std::fabs( d.y ) : std::fabs( d.y ) > std::fabs( d.x );
}

double CandidateJaccard( const Image::CIntQuadrangle& q, const std::array<cv::Point2d, 4>& truth )
{
	std::array<cv::Point2d, 4> found;
	for( int k = 0; k < 4; k++ ) {
		found[static_cast<size_t>( k )] = cv::Point2d( q[k].x, q[k].y );
	}
	return TestSupport::QuadrangleJaccard( found, truth );
}

// The stage data of one scene.
struct CStages {
	CPreprocessedImage Images;
	std::array<cv::Point2d, 4> Truth;
	// Left, top, right, bottom; top and bottom transposed back once scored.
	std::array<Twk::CArray<CLineHypothesis>, 4> Lines;
};

std::unique_ptr<CStages> FindRawLines( const CScene& scene, const CLineFinderSettings& lineSettings )
{
	auto stages = std::make_unique<CStages>();
	stages->Images = Preprocess( PreprocessingSettings(), scene.Image().Ptr() );
	stages->Truth = WorkingTruth( scene, stages->Images );
	FindLineHypotheses( lineSettings, stages->Images.EdgeImage.Ptr(), stages->Lines[0], stages->Lines[2] );
	FindLineHypotheses( lineSettings, stages->Images.TransposedEdgeImage.Ptr(), stages->Lines[1], stages->Lines[3] );
	return stages;
}

void ScoreAndTranspose( const CLineFinderSettings& settings, CStages& stages )
{
	for( auto& lines : stages.Lines ) {
		ScoreLines( settings, lines );
		SuppressSimilarLines( settings.SimilarLineDistance, lines, static_cast<int>( lines.size() ) );
	}
	TransposeLines( stages.Lines[1] );
	TransposeLines( stages.Lines[3] );
}

Twk::CArray<CQuadrangleHypothesis> Generate( const CQuadrangleFinderSettings& settings, const CStages& stages )
{
	const int n = 1 << PreprocessingSettings().WorkingSizeLog2;
	Twk::CArray<CQuadrangleHypothesis> candidates;
	CQuadranglesGenerator generator;
	generator.Generate( stages.Lines[0], stages.Lines[1], stages.Lines[2], stages.Lines[3], Twk::CSize( n, n ), settings.MaxQuadrangles,
		settings.MinSeparationFactor, candidates );
	CalculateGeometryFeaturesAndLimits( settings.GeometryLimits, stages.Images.EdgeImage.Ptr(), candidates );
	return candidates;
}

void AddVector( Fit::CDataset& data, const Orlix::CFloatVector& features, double label, int group, std::mutex& lock )
{
	std::vector<float> values( static_cast<size_t>( features.Size() ) );
	for( int i = 0; i < features.Size(); i++ ) {
		values[static_cast<size_t>( i )] = features[i];
	}
	const std::lock_guard<std::mutex> guard( lock );
	data.Add( std::span<const float>( values ), label, group );
}

void Report( const char* name, const Orlix::IModel& model, const Fit::CDataset& data )
{
	const Fit::CClassQuality quality = Fit::EvaluateClassifier( model, data );
	std::printf( "fast crop: %s on %zu samples (%zu good): %zu + %zu right, %zu + %zu wrong\n", name, data.Size(), data.CountLabel( 1 ),
		quality.TruePositives, quality.TrueNegatives, quality.FalsePositives, quality.FalseNegatives );
}

// Small boosted trees: the candidates' features interact (a strong line of
// the table beside a weak side of the page).
Twk::CPtr<Orlix::IModel> FitTrees( const char* name, const Fit::CDataset& data )
{
	Fit::CBoostOptions options;
	options.TreeCount = 80;
	options.Depth = 3;
	options.LearningRate = 0.2;
	const Twk::CPtr<Orlix::IGradientBoostModel> trees = Fit::FitBoostedTrees( data, options );
	const Twk::CPtr<Orlix::IModel> model( trees.Ptr() );
	Report( name, *model, data );
	return model;
}

Twk::CPtr<Orlix::IModel> FitClassifier( const char* name, const Fit::CDataset& data )
{
	const Twk::CPtr<Orlix::IModel> model = Fit::MakeLinearModel( Fit::FitLogistic( data ) );
	Report( name, *model, data );
	return model;
}

// The share of the near-vertical true sides that the lines of both edge
// images hold.
double SideRecall( const std::vector<std::unique_ptr<CScene>>& scenes, const CLineFinderSettings& settings, int threads )
{
	std::mutex lock;
	int sides = 0;
	int held = 0;
	const int n = 1 << PreprocessingSettings().WorkingSizeLog2;
	ParallelFor( static_cast<int>( scenes.size() ), threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		if( !scene.Photo.HasDocument ) {
			return;
		}
		const auto stages = FindRawLines( scene, settings );
		int sceneSides = 0;
		int sceneHeld = 0;
		for( const bool transposed : { false, true } ) {
			for( size_t k = 0; k < 4; k++ ) {
				const cv::Point2d& a = stages->Truth[k];
				const cv::Point2d& b = stages->Truth[( k + 1 ) % 4];
				if( !IsNearVertical( a, b, transposed ) ) {
					continue;
				}
				bool found = false;
				for( const auto* lines : { &stages->Lines[transposed ? 1 : 0], &stages->Lines[transposed ? 3 : 2] } ) {
					for( const CLineHypothesis& line : *lines ) {
						found = found || IsNearSide( line, a, b, transposed, n );
					}
				}
				sceneSides++;
				sceneHeld += found ? 1 : 0;
			}
		}
		const std::lock_guard<std::mutex> guard( lock );
		sides += sceneSides;
		held += sceneHeld;
	} );
	return sides == 0 ? 0.0 : static_cast<double>( held ) / sides;
}

void FitFastCrop( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const auto scenes = MakeScenes( FirstFittingSeed + SeedRangeOffset * RangeOfSeeds, FittingCounts( options ), options.Threads );
	std::printf( "fast crop: %zu fitting scenes of %d x %d\n", scenes.size(), SceneWidth, SceneHeight );

	// The line settings of the grid whose lines hold the most true sides: a
	// side fraction of one half keeps the sides of small documents off the
	// centre out of one of the lists, too few maxima the weak sides of small
	// documents before the lines of the table.
	CLineFinderSettings lineSettings = LineSettings( 0.5 );
	double bestRecall = -1;
	for( const int maxima : { 30, 60, 120 } ) {
		for( const double fraction : { 0.5, 0.7 } ) {
			CLineFinderSettings candidate = LineSettings( fraction );
			candidate.MaximaPerSide = maxima;
			const double recall = SideRecall( scenes, candidate, options.Threads );
			std::printf( "fast crop: %d maxima a side, side fraction %.2f: the lines hold %s of the true sides\n", maxima, fraction,
				Percent( recall ).c_str() );
			// More maxima cost time: taken for a clear gain only.
			if( recall > bestRecall + 0.01 ) {
				bestRecall = recall;
				lineSettings = candidate;
			}
		}
	}

	const Twk::CPtr<CFastCropModel> model( new CFastCropModel );
	model->Preprocessing = PreprocessingSettings();
	model->Lines = lineSettings;
	SetQuadrangleSettings( model->Quadrangles );
	const int n = 1 << model->Preprocessing.WorkingSizeLog2;
	std::mutex lock;

	// The line classifier.
	std::vector<std::unique_ptr<CStages>> stages( scenes.size() );
	const int lineFeatures = ( 2 * model->Lines.PatchRadius + 1 ) * ( 2 * model->Lines.PatchRadius + 1 ) + 5;
	Fit::CDataset lineData( lineFeatures );
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		auto found = FindRawLines( scene, model->Lines );
		for( size_t list = 0; list < 4; list++ ) {
			for( const CLineHypothesis& line : found->Lines[list] ) {
				const bool good = scene.Photo.HasDocument && IsTrueSide( line, found->Truth, list % 2 == 1, n );
				AddVector( lineData, CreateLineFeatures( model->Lines, line ), good ? 1 : 0, scene.Group, lock );
			}
		}
		stages[static_cast<size_t>( i )] = std::move( found );
	} );
	model->Lines.LineClassifier = FitClassifier( "line classifier", lineData );

	// The first-level classifier over open limits, and the limits of the
	// good candidates.
	Fit::CDataset firstData( 16 );
	std::array<double, 12> limits;
	for( size_t i = 0; i < limits.size(); i += 2 ) {
		limits[i] = std::numeric_limits<double>::max();
		limits[i + 1] = -std::numeric_limits<double>::max();
	}
	const auto widen = [&]( size_t pair, double value ) {
		limits[2 * pair] = std::min( limits[2 * pair], value );
		limits[2 * pair + 1] = std::max( limits[2 * pair + 1], value );
	};
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		CStages& found = *stages[static_cast<size_t>( i )];
		ScoreAndTranspose( model->Lines, found );
		CQuadrangleFinderSettings open;
		SetQuadrangleSettings( open );
		for( const CQuadrangleHypothesis& candidate : Generate( open, found ) ) {
			const bool good = scene.Photo.HasDocument && CandidateJaccard( candidate.Quadrangle, found.Truth ) >= GoodJaccard;
			AddVector( firstData, CreateFirstLevelFeatures( candidate ), good ? 1 : 0, scene.Group, lock );
			if( good ) {
				const std::lock_guard<std::mutex> guard( lock );
				widen( 0, candidate.Area );
				for( int k = 0; k < 4; k++ ) {
					widen( 1, candidate.SideLengths[static_cast<size_t>( k )] );
					widen( 2, candidate.CornerAngles[static_cast<size_t>( k )] );
				}
				widen( 3, candidate.AspectRatio );
				widen( 4, candidate.OppositeSidesRatio02 );
				widen( 4, candidate.OppositeSidesRatio13 );
				widen( 5, candidate.MidlineAngle02 );
				widen( 5, candidate.MidlineAngle13 );
			}
		}
	} );
	model->Quadrangles.FirstLevelClassifier = FitTrees( "first-level classifier", firstData );
	// Each range widened by a quarter of its length (open when nothing was good).
	for( size_t i = 0; i < limits.size(); i += 2 ) {
		if( limits[i] > limits[i + 1] ) {
			continue;
		}
		const double margin = ( limits[i + 1] - limits[i] ) / 4 + 1e-6;
		model->Quadrangles.GeometryLimits[i] = limits[i] - margin;
		model->Quadrangles.GeometryLimits[i + 1] = limits[i + 1] + margin;
	}

	// The second-level classifier after the first level, its cut and the
	// suppression.
	Fit::CDataset secondData( 34 );
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		const CStages& found = *stages[static_cast<size_t>( i )];
		const CQuadrangleFinderSettings& settings = model->Quadrangles;
		Twk::CArray<CQuadrangleHypothesis> candidates = Generate( settings, found );
		ClassifyFirstLevel( settings, candidates );
		SuppressSimilarQuadrangles( settings.FirstSuppressionDistance, candidates, settings.FirstSuppressionCount );
		CalculateCornerPatches( settings.PatchInnerExtent, settings.PatchOuterExtent, found.Images.WorkingImage.Ptr(), candidates );
		CalculateCornerScores( settings.CornerNetwork, candidates );
		for( const CQuadrangleHypothesis& candidate : candidates ) {
			const bool good = scene.Photo.HasDocument && CandidateJaccard( candidate.Quadrangle, found.Truth ) >= GoodJaccard;
			AddVector( secondData, CreateSecondLevelFeatures( candidate ), good ? 1 : 0, scene.Group, lock );
		}
	} );
	model->Quadrangles.SecondLevelClassifier = FitTrees( "second-level classifier", secondData );

	// The false-positive classifier on the whole crop without it.
	model->FalsePositive.Classifier = Fit::MakeLinearModel( Fit::CLinearFit{ std::vector<double>( CClassifierFP::FeatureCount + 1, 0.0 ), 0 } );
	model->FalsePositive.Threshold = 0.5f;
	const Twk::CUnicodeString draft = Twk::FileSystem::CreateTemporaryDirectory();
	Fit::WriteFile( draft, ModelName, Image::SaveFastCropModel( *model ) );
	Fit::SearchPatternsFirst( draft );
	Fit::CDataset fpData( CClassifierFP::FeatureCount );
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		const CStages& found = *stages[static_cast<size_t>( i )];
		const auto crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
		const auto params = Image::CreateObject<Image::IFastCropParams>( u"Image.FastCropParams" );
		params->SetUseClassifierFP( false );
		const auto answer = crop->Crop( scene.Image().Ptr(), params.Ptr() );
		if( answer->HasImageEdgeSide() ) {
			return;
		}
		Image::CIntQuadrangle working;
		std::array<cv::Point2d, 4> corners;
		for( int k = 0; k < 4; k++ ) {
			const Twk::CPoint p = answer->GetCorner( k );
			corners[static_cast<size_t>( k )] = cv::Point2d( p.x, p.y );
			working.SetAt( k, Twk::CPoint( Drennix::Geometry::RoundToInt( p.x / found.Images.ScaleX ),
								  Drennix::Geometry::RoundToInt( p.y / found.Images.ScaleY ) ) );
		}
		const bool good = scene.Photo.HasDocument && TestSupport::QuadrangleJaccard( corners, scene.Photo.Corners ) >= GoodJaccard;
		const CClassifierFP::CFeatures values = CClassifierFP::Features( found.Images.WorkingImage.Ptr(), working );
		const std::lock_guard<std::mutex> guard( lock );
		fpData.Add( std::span<const float>( values ), good ? 1 : 0, scene.Group );
	} );
	Fit::SearchSharedPatternsOnly();
	Twk::FileSystem::RemoveDirectoryTree( draft );
	if( fpData.CountLabel( 0 ) > 0 && fpData.CountLabel( 1 ) > 0 ) {
		model->FalsePositive.Classifier = FitClassifier( "false-positive classifier", fpData );
		// Reject only the likely false positives: few of the fitting scenes'
		// answers are bad, and a rejected good crop costs its whole Jaccard.
		model->FalsePositive.Threshold = 0.1f;
	} else {
		// Nothing to tell apart: the constant 0.5 passes every quadrangle.
		model->FalsePositive.Threshold = 0.0f;
		std::printf( "fast crop: no false-positive classifier fitted (%zu good, %zu bad answers)\n", fpData.CountLabel( 1 ), fpData.CountLabel( 0 ) );
	}
	Fit::WriteFile( folder, ModelName, Image::SaveFastCropModel( *model ) );
}

struct CJudgement {
	double Sum = 0;
	double Smallest = 1;
	int Count = 0;
	// Answers of the whole image.
	int Whole = 0;
};

bool JudgeFastCrop( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const auto scenes = MakeScenes( FirstJudgingSeed + SeedRangeOffset * RangeOfSeeds, JudgingCounts( options ), options.Threads );
	Fit::SearchPatternsFirst( folder );
	std::mutex lock;
	std::map<std::string, CJudgement> kinds;
	ParallelFor( static_cast<int>( scenes.size() ), options.Threads, [&]( int i ) {
		const CScene& scene = *scenes[static_cast<size_t>( i )];
		const auto crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
		const auto answer = crop->Crop( scene.Image().Ptr(), nullptr );
		std::array<cv::Point2d, 4> found;
		for( int k = 0; k < 4; k++ ) {
			found[static_cast<size_t>( k )] = cv::Point2d( answer->GetCorner( k ).x, answer->GetCorner( k ).y );
		}
		const double jaccard = TestSupport::TruthFrameJaccard( found, scene.Photo.DocumentCorners, scene.Photo.Setup.DocumentWidthMm,
			scene.Photo.Setup.DocumentHeightMm );
		const std::lock_guard<std::mutex> guard( lock );
		for( const std::string& kind : { std::string( PhotoScenes::DocumentName( scene.Photo.Setup.Request.Document ) ), std::string( "all" ) } ) {
			CJudgement& j = kinds[kind];
			j.Sum += jaccard;
			j.Smallest = std::min( j.Smallest, jaccard );
			j.Count++;
			j.Whole += answer->HasImageEdgeSide() ? 1 : 0;
		}
	} );
	Fit::SearchSharedPatternsOnly();
	for( const auto& [kind, j] : kinds ) {
		std::printf( "fast crop: %s: mean Jaccard %.3f, smallest %.3f on %d scenes, %d answered the whole image\n", kind.c_str(), j.Sum / j.Count,
			j.Smallest, j.Count, j.Whole );
	}
	const CJudgement& all = kinds["all"];
	const double floor = options.Quick ? 0.6 : 0.75;
	return all.Count > 0 && all.Sum / all.Count >= floor;
}

} // namespace

CModelFamily FastCropFamily()
{
	return CModelFamily{ "fast-crop", { "FastCrop.imodel" }, &FitFastCrop, &JudgeFastCrop };
}

} // namespace CropModels
