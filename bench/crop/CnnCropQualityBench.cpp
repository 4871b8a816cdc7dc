// The CNN crop's quality and speed with the fitted models of the shared
// packages, on photo scenes of seeds the models were not fitted on:
// - the crop engine with its default parameters (the launch test, then the
//   CNN road) and the CNN crop alone (mode 1) on RGB photos of pages and
//   receipts,
//   with how often the detector, the second pass and the fallback answered,
//   beside the classic road alone (CNN crop mode 0 on the gray copies) and
//   the OpenCV contour baseline: mean and worst Jaccard measure;
// - mode 3 (the corner regressor, then the detector with ID cards) on
//   ID-card photos;
// - the simple crop on flat scans of pages and ID cards beside an OpenCV
//   baseline (Otsu's threshold, the bounding rectangle of the largest
//   contour), against the document's bounding rectangle;
// - the launch classifier's table of its three kinds (a tight crop of a
//   document, a document on a background, no document);
// - the CNN road on a 12-megapixel RGB photo beside the contour baseline,
//   timed, with the second pass's share.
// Counters carry the figures; the quality benchmarks run once.
#include "tests/support/CropBaseline.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/transform/TransformFixtures.h"

#include "examples/pages/PhotoScenes.h"

#include "image/crop/CnnCornerRegressor.h"
#include "image/crop/CnnCrop.h"
#include "image/crop/CnnCropClassifier.h"
#include "image/crop/CnnCropDetector.h"
#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropLaunchCriteriaClassifier.h"
#include "image/crop/CropParams.h"
#include "image/crop/SimpleCnnCropAnalyzer.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

using PhotoScenes::TCapture;
using PhotoScenes::TDocument;
using CFPoint = Drennix::Geometry::CFPoint;
using CQuadrangle = std::array<CFPoint, 4>;

// Seeds the crop models were not fitted on (nor judged on).
constexpr unsigned FirstSeed = 3100;
// Scenes for each document kind. LaunchTable takes half as many indices but draws each in two
// captures, so it too gets 24 scenes a kind.
constexpr int ScenesPerKind = 24;

// The seed follows from kind, capture and index alone, so every run sees the same scenes. Within
// one capture the kinds lie 100 seeds apart, so an index must stay below 100 or two kinds would
// share seeds. The road benchmarks use 0 to 23 and LaunchTable 50 to 61, which keeps their seeds
// apart as well.
PhotoScenes::CPhotoScene Scene( TDocument document, TCapture capture, int index, int width = 1600, int height = 1200 )
{
	PhotoScenes::CSceneRequest request;
	request.Document = document;
	request.Capture = capture;
	request.Width = width;
	request.Height = height;
	request.Seed = FirstSeed + 100 * static_cast<unsigned>( document ) + 1000 * static_cast<unsigned>( capture ) + static_cast<unsigned>( index );
	return PhotoScenes::MakeScene( request );
}

// Brings OpenCV points of either precision to the corner type the Jaccard measure takes here. The
// order of the corners is kept, not sorted.
template <class TPoint>
CQuadrangle Quadrangle( const std::array<TPoint, 4>& points )
{
	CQuadrangle q;
	for( size_t i = 0; i < 4; i++ ) {
		q[i] = CFPoint( points[i].x, points[i].y );
	}
	return q;
}

CQuadrangle Corners( const Image::ICropHypothesis& hypothesis )
{
	CQuadrangle q;
	for( int i = 0; i < 4; i++ ) {
		q[static_cast<size_t>( i )] = CFPoint( hypothesis.GetCorner( i ) );
	}
	return q;
}

// Parameters that force one road: with the launch test off, a photo cannot be turned away before
// the crop, and one hypothesis is asked for. In this file mode 0 stands for the classic road, 1
// for the CNN crop and 3 for its ID-card variant. A new object is made on each call, so the timed
// loops pay for it too.
Twk::CPtr<Image::ICropParams> Params( int cnnMode )
{
	const Twk::CPtr<Image::ICropParams> params = Image::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	params->SetCnnCropMode( cnnMode );
	params->SetMaxHypothesesCount( 1 );
	params->SetUseLaunchCriteria( false );
	return params;
}

// Jaccard measures and their summary counters.
struct CMeasures {
	std::vector<double> Values;
	// Scenes where the crop threw. They add nothing to Values, so the mean speaks only of the
	// answered scenes and has to be read together with this count.
	int Errors = 0;

	// Values of 0.95 and 0.85 give a Mean of 0.9, a Worst of 0.85 and an At90 of 0.5, the share of
	// scenes at 0.9 or better. The Errors counter appears only when something threw.
	void Count( benchmark::State& state, const char* name ) const
	{
		double sum = 0;
		double worst = 1;
		int atLeast90 = 0;
		for( const double v : Values ) {
			sum += v;
			worst = std::min( worst, v );
			atLeast90 += v >= 0.9 ? 1 : 0;
		}
		// At least 1, so that an empty list gives zeros instead of a division by zero.
		const double n = std::max<double>( 1, static_cast<double>( Values.size() ) );
		state.counters[std::string( name ) + "Mean"] = sum / n;
		state.counters[std::string( name ) + "Worst"] = Values.empty() ? 0 : worst;
		state.counters[std::string( name ) + "At90"] = atLeast90 / n;
		if( Errors > 0 ) {
			state.counters[std::string( name ) + "Errors"] = Errors;
		}
	}
};

// Which answer the CNN crop gave: the detector's quadrangle (scored as the
// crop scores it) decides, the result tells the second pass from the fallback.
enum TAnswer { A_Detector, A_SecondPass, A_Fallback };

// The crop does not say which step answered, so this repeats its first step, detecting and scoring
// on the scaled photo, and compares the score with the result's confidence. The mode must be the
// one the result was found with, since it picks the detector's model.
TAnswer AnswerOf( Image::IImage* image, const Image::ICropHypothesis& result, int mode )
{
	// A confidence of exactly zero marks the fallback. It is tested first, which also spares the
	// networks a run.
	if( result.GetConfidence() == 0.0 ) {
		return A_Fallback;
	}
	const Twk::CPtr<Image::Cnn::IStorage> detector = Image::CTolvarenCorePatternsManager::Get()->GetCnnCropDetector( mode );
	const Twk::CPtr<Image::Cnn::IStorage> classifier =
		Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( Image::CnnCrop::ClassifierModelName );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	// Scales the photo to the area of 512 x 512 pixels and keeps its proportions: 1600 x 1200
	// gives a factor of about 0.37, so about 591 x 443.
	const double factor = std::sqrt( 512.0 * 512.0 / ( static_cast<double>( info->GetWidth() ) * info->GetHeight() ) );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain =
		Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	const Twk::CPtr<Image::IImage> scaled = Image::StretchImageByFactor( image, factor, 0, chain.Ptr() );
	const Image::CnnCrop::CCornerPoints points = Image::CnnCrop::DetectCorners( detector.Ptr(), scaled.Ptr() );
	const Twk::CPtr<Image::ICropHypothesis> detected = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
	for( int i = 0; i < 4; i++ ) {
		const CFPoint& p = points[static_cast<size_t>( i )];
		// A hypothesis is given whole-pixel corners here, so the detector's fractional ones are
		// rounded before scoring. Rounding in another way could shift the score and spoil the
		// comparison below.
		detected->SetCorner( i, Twk::CPoint( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) ) );
	}
	const double score = Image::CnnCrop::ClassifyCrop( scaled.Ptr(), detected.Ptr(), classifier.Ptr() );
	// The exact comparison of doubles is meant: the same steps on the same pixels repeat the same
	// score. If the scaling, rounding or models here drift from the crop's own, detector answers
	// are counted as second passes.
	return score == result.GetConfidence() ? A_Detector : A_SecondPass;
}

// Runs four contestants over the same 48 scenes. Each crop has a try block of its own, so a throw
// costs only that contestant the scene and the others still answer it. The loop also makes the
// scenes and runs AnswerOf, so its seconds are not the speed of any one crop.
void CnnRoadOnPhotos( benchmark::State& state )
{
	CMeasures engine;
	CMeasures cnn;
	CMeasures classic;
	CMeasures baseline;
	int answers[3] = {};
	for( auto _ : state ) {
		for( const TDocument document : { TDocument::Page, TDocument::Receipt } ) {
			for( int i = 0; i < ScenesPerKind; i++ ) {
				const PhotoScenes::CPhotoScene scene = Scene( document, TCapture::Photo, i );
				const CQuadrangle truth = Quadrangle( scene.Corners );
				const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( scene.Rgb );
				try {
					Twk::CPtr<Image::ICropHypothesis> found;
					// Default parameters on purpose, not Params(): here the launch test stays on
					// and may decide the road.
					Image::CreateObject<Image::ICrop>( u"Image.Crop" )
						->FindBestCrop( found, rgb.Ptr(), Image::CreateObject<Image::ICropParams>( u"Image.CropParams" ).Ptr() );
					engine.Values.push_back( TestSupport::QuadrangleJaccard( Corners( *found ), truth ) );
				} catch( const std::exception& ) {
					engine.Errors++;
				}
				try {
					Twk::CPtr<Image::ICropHypothesis> found;
					Image::CnnCrop::CCnnCrop().FindCrop( found, rgb.Ptr(), Params( 1 ).Ptr() );
					cnn.Values.push_back( TestSupport::QuadrangleJaccard( Corners( *found ), truth ) );
					answers[AnswerOf( rgb.Ptr(), *found, 1 )]++;
				} catch( const std::exception& ) {
					cnn.Errors++;
				}
				try {
					Twk::CPtr<Image::ICropHypothesis> found;
					Image::CreateObject<Image::ICrop>( u"Image.Crop" )
						->FindBestCrop( found, TransformTests::RasterImage( scene.Gray ).Ptr(), Params( 0 ).Ptr() );
					classic.Values.push_back( TestSupport::QuadrangleJaccard( Corners( *found ), truth ) );
				} catch( const std::exception& ) {
					classic.Errors++;
				}
				baseline.Values.push_back( TestSupport::QuadrangleJaccard( Quadrangle( TestSupport::FindContourQuadrangle( scene.Rgb ).Corners ), truth ) );
			}
		}
	}
	engine.Count( state, "Engine" );
	cnn.Count( state, "Cnn" );
	classic.Count( state, "Classic" );
	baseline.Count( state, "Contours" );
	// Plain counts of scenes, not shares: the three together come to at most 48.
	state.counters["Detector"] = answers[A_Detector];
	state.counters["SecondPass"] = answers[A_SecondPass];
	state.counters["Fallback"] = answers[A_Fallback];
}

// Spells out the two steps of mode 3, so that it can count how often the regressor answered by
// itself. The detector runs only on the photos the regressor gives up.
void Mode3OnIdCards( benchmark::State& state )
{
	CMeasures road;
	CMeasures baseline;
	int regressed = 0;
	for( auto _ : state ) {
		for( int i = 0; i < ScenesPerKind; i++ ) {
			const PhotoScenes::CPhotoScene scene = Scene( TDocument::IdCard, TCapture::Photo, i );
			const CQuadrangle truth = Quadrangle( scene.Corners );
			const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( scene.Rgb );
			try {
				Twk::CPtr<Image::ICropHypothesis> found = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
				Image::CnnCrop::CRegressor regressor( rgb.Ptr() );
				// The regressor works on the hypothesis in two steps, Initialize before Run, and a
				// confidence above zero afterwards means that it accepted its corners.
				regressor.Initialize( found.Ptr() );
				regressor.Run( found.Ptr() );
				if( found->GetConfidence() > 0.0 ) {
					regressed++;
				} else {
					// Drops the rejected hypothesis, so that FindCrop starts from an empty pointer
					// as in the other benchmarks.
					found = nullptr;
					Image::CnnCrop::CCnnCrop().FindCrop( found, rgb.Ptr(), Params( 3 ).Ptr() );
				}
				road.Values.push_back( TestSupport::QuadrangleJaccard( Corners( *found ), truth ) );
			} catch( const std::exception& ) {
				road.Errors++;
			}
			baseline.Values.push_back( TestSupport::QuadrangleJaccard( Quadrangle( TestSupport::FindContourQuadrangle( scene.Rgb ).Corners ), truth ) );
		}
	}
	road.Count( state, "Mode3" );
	baseline.Count( state, "Contours" );
	state.counters["Regressed"] = regressed;
}

// The upright rectangle around a possibly tilted document, its corners clockwise from the top
// left. Corners (100, 120), (1100, 100), (1120, 1600) and (90, 1610) give left 90, top 100, right
// 1120 and bottom 1610.
CQuadrangle BoundingRectangle( const std::array<cv::Point2d, 4>& corners )
{
	double left = 1e9;
	double right = -1e9;
	double top = 1e9;
	double bottom = -1e9;
	for( const cv::Point2d& p : corners ) {
		left = std::min( left, p.x );
		right = std::max( right, p.x );
		top = std::min( top, p.y );
		bottom = std::max( bottom, p.y );
	}
	return { CFPoint( left, top ), CFPoint( right, top ), CFPoint( right, bottom ), CFPoint( left, bottom ) };
}

// Otsu's threshold of the brightness, the largest contour's bounding rectangle.
CQuadrangle OtsuRectangle( const cv::Mat& darkness )
{
	cv::Mat binary;
	// The scene's gray copy holds darkness, so it is inverted first: findContours traces nonzero
	// regions, and these must be the bright ones. The threshold of 0 is a placeholder, as
	// THRESH_OTSU picks its own.
	cv::threshold( 255 - darkness, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU );
	std::vector<std::vector<cv::Point>> contours;
	// Outer contours only, so holes that print leaves inside a bright page do not become contours.
	cv::findContours( binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE );
	// Without a contour the answer stays the whole scan. The largest area starts below zero so
	// that even a contour of zero area, such as a single pixel, replaces it.
	cv::Rect rect( 0, 0, darkness.cols, darkness.rows );
	double largest = -1;
	for( const auto& contour : contours ) {
		const double area = cv::contourArea( contour );
		if( area > largest ) {
			largest = area;
			rect = cv::boundingRect( contour );
		}
	}
	return { CFPoint( rect.x, rect.y ), CFPoint( rect.x + rect.width, rect.y ), CFPoint( rect.x + rect.width, rect.y + rect.height ),
		CFPoint( rect.x, rect.y + rect.height ) };
}

// Scores against the bounding rectangle, not the true corners, because an upright rectangle could
// not reach 1 on a slightly turned document however well it was placed.
void SimpleCropOnScans( benchmark::State& state )
{
	CMeasures simple;
	CMeasures otsu;
	for( auto _ : state ) {
		for( const TDocument document : { TDocument::Page, TDocument::IdCard } ) {
			for( int i = 0; i < ScenesPerKind; i++ ) {
				const PhotoScenes::CPhotoScene scene = Scene( document, TCapture::Scan, i, 1240, 1754 );
				const CQuadrangle truth = BoundingRectangle( scene.Corners );
				try {
					const Twk::CPtr<Image::ICropHypothesis> found = Image::AnalyzeCropWithSimpleCnn( TransformTests::RasterImage( scene.Gray ).Ptr() );
					simple.Values.push_back( TestSupport::QuadrangleJaccard( Corners( *found ), truth ) );
				} catch( const std::exception& ) {
					simple.Errors++;
				}
				otsu.Values.push_back( TestSupport::QuadrangleJaccard( OtsuRectangle( scene.Gray ), truth ) );
			}
		}
	}
	simple.Count( state, "Simple" );
	otsu.Count( state, "Otsu" );
}

// A tight crop: the document warped onto its own rectangle.
cv::Mat TightCrop( const PhotoScenes::CPhotoScene& scene )
{
	// The size comes from the top and left sides alone, corners 0 to 1 and 0 to 3. At least 32
	// pixels each way keeps a tiny document from giving an empty or sliver-like crop.
	const double w = std::hypot( scene.Corners[1].x - scene.Corners[0].x, scene.Corners[1].y - scene.Corners[0].y );
	const double h = std::hypot( scene.Corners[3].x - scene.Corners[0].x, scene.Corners[3].y - scene.Corners[0].y );
	const float width = static_cast<float>( std::max( 32.0, w ) );
	const float height = static_cast<float>( std::max( 32.0, h ) );
	std::vector<cv::Point2f> from;
	for( const cv::Point2d& p : scene.Corners ) {
		from.emplace_back( static_cast<float>( p.x ), static_cast<float>( p.y ) );
	}
	// Must list the corners in the scene's order, clockwise from the top left, or the crop would
	// come out turned or mirrored.
	const std::vector<cv::Point2f> to = { { 0, 0 }, { width, 0 }, { width, height }, { 0, height } };
	cv::Mat crop;
	// Where a document's corner lies outside the photo, the replicated border repeats the edge
	// pixels instead of adding black wedges, which the classifier could take for background.
	cv::warpPerspective( scene.Rgb, crop, cv::getPerspectiveTransform( from, to ), cv::Size( static_cast<int>( width ), static_cast<int>( height ) ),
		cv::INTER_AREA, cv::BORDER_REPLICATE );
	return crop;
}

// Rows are the true kind and columns the network's choice, both in the order tight, background,
// none. A scene with a document counts twice, once as it is and once cropped tight, so the rows
// have different totals and the counters are numbers of images, not shares.
void LaunchTable( benchmark::State& state )
{
	int table[3][3] = {};
	int launched[3] = {};
	// Asks twice about one image: the bare network for its three probabilities, then the
	// classifier for its yes or no. The verdict is tallied separately, as it need not follow from
	// the largest probability.
	const auto count = [&]( const cv::Mat& mat, int truth ) {
		const Twk::CPtr<Image::IImage> image = TransformTests::RasterImage( mat );
		const Twk::CPtr<Image::Cnn::IStorage> storage =
			Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( Image::CropLaunchCriteriaModelName );
		Image::Cnn::CImageRunner runner( storage.Ptr() );
		runner.SetImageInput( image.Ptr() );
		runner.Run( false );
		const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "ProbsOutput" );
		float p[3] = {};
		output->CopyTo( p, 3 );
		// The distance from p to its largest element is the column: probabilities 0.1, 0.7 and 0.2
		// give column 1, Background. On a tie the first one wins.
		table[truth][std::max_element( p, p + 3 ) - p]++;
		launched[truth] += Image::CCropLaunchCriteriaClassifier().Classify( image.Ptr() ) ? 1 : 0;
	};
	for( auto _ : state ) {
		for( const TDocument document : { TDocument::Page, TDocument::Receipt, TDocument::IdCard, TDocument::None } ) {
			for( int i = 0; i < ScenesPerKind / 2; i++ ) {
				for( const TCapture capture : { TCapture::Photo, TCapture::Scan } ) {
					const PhotoScenes::CPhotoScene scene = Scene( document, capture, 50 + i, 800, 600 );
					// Has to come before TightCrop, which needs the document's corners.
					if( !scene.HasDocument ) {
						count( scene.Rgb, 2 );
						continue;
					}
					count( scene.Rgb, 1 );
					count( TightCrop( scene ), 0 );
				}
			}
		}
	}
	static const char* const names[] = { "Tight", "Background", "None" };
	for( int t = 0; t < 3; t++ ) {
		for( int a = 0; a < 3; a++ ) {
			// TightAsBackground, for example, counts the tight crops that the network took for
			// documents on a background.
			state.counters[std::string( names[t] ) + "As" + names[a]] = table[t][a];
		}
		state.counters[std::string( names[t] ) + "Launched"] = launched[t];
	}
}

// The 12-megapixel photo: a page on a table.
const PhotoScenes::CPhotoScene& LargePhoto()
{
	// The three large-photo benchmarks share this scene. SecondPassLargePhoto writes its 4000 x
	// 3000 out again, so the two must change together.
	PhotoScenes::CSceneRequest request;
	request.Width = 4000;
	request.Height = 3000;
	request.Seed = FirstSeed + 7;
	return PhotoScenes::CachedScene( request );
}

// The raster image is made before the loop and stays out of the time. The Jaccard measure is taken
// inside it, from the last iteration's answer, and adds its small cost.
void CnnRoadLargePhoto( benchmark::State& state )
{
	const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( LargePhoto().Rgb );
	double jaccard = 0;
	for( auto _ : state ) {
		Twk::CPtr<Image::ICropHypothesis> found;
		Image::CnnCrop::CCnnCrop().FindCrop( found, rgb.Ptr(), Params( 1 ).Ptr() );
		jaccard = TestSupport::QuadrangleJaccard( Corners( *found ), Quadrangle( LargePhoto().Corners ) );
		benchmark::DoNotOptimize( found.Ptr() );
	}
	state.counters["Jaccard"] = jaccard;
}

// The second pass alone: the classic road on the CNN crop's scaled gray copy.
void SecondPassLargePhoto( benchmark::State& state )
{
	const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( LargePhoto().Rgb );
	// About 0.148, which brings 4000 x 3000 to about 591 x 443, the same rule as in AnswerOf.
	// Scaling and the gray conversion stay outside the loop, so the time is that of the classic
	// road alone and can be set against the whole CNN road's.
	const double factor = std::sqrt( 512.0 * 512.0 / ( 4000.0 * 3000.0 ) );
	const Twk::CPtr<Image::IImage> scaled = Image::StretchImageByFactor( rgb.Ptr(), factor, 0, nullptr );
	const Twk::CPtr<Image::IImage> gray = Image::ConvertColorityToGray( scaled.Ptr(), nullptr );
	for( auto _ : state ) {
		Twk::CPtr<Image::ICropHypothesis> found;
		Image::CreateObject<Image::ICrop>( u"Image.Crop" )->FindBestCrop( found, gray.Ptr(), Params( 0 ).Ptr() );
		benchmark::DoNotOptimize( found.Ptr() );
	}
}

void ContoursLargePhoto( benchmark::State& state )
{
	double jaccard = 0;
	for( auto _ : state ) {
		const TestSupport::CContourBaselineAnswer answer = TestSupport::FindContourQuadrangle( LargePhoto().Rgb );
		jaccard = TestSupport::QuadrangleJaccard( Quadrangle( answer.Corners ), Quadrangle( LargePhoto().Corners ) );
	}
	state.counters["Jaccard"] = jaccard;
}

} // namespace

// One iteration, because the tallies live outside the loop: a second one would go over the same
// scenes and double the counts.
BENCHMARK( CnnRoadOnPhotos )->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( Mode3OnIdCards )->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( SimpleCropOnScans )->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( LaunchTable )->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( CnnRoadLargePhoto )->Unit( benchmark::kMillisecond );
BENCHMARK( SecondPassLargePhoto )->Unit( benchmark::kMillisecond );
BENCHMARK( ContoursLargePhoto )->Unit( benchmark::kMillisecond );

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			// One thread for OpenCV, so that the contour baseline does not gain from extra cores.
			cv::setNumThreads( 1 );
			BenchSupport::PrintSimdLevel( BenchSupport::MachineLevel() );
			return true;
		},
		[] {} );
}
