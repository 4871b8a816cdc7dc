// The passport finder's search on a rendered 4000 x 3000 photo of an open
// passport (the shipped page networks loaded before timing) beside OpenCV's
// contour baseline on the same decoded photo; and the page check's batch of
// 20 page images through each of the two shipped page networks beside the
// same networks built in OpenCV's dnn. Both searches must find the spread
// and both networks' outputs must agree within 1e-5 relative before timing.
// Interleaved rounds, whole-process CPU time.
#include "image/identity/CnnPassportCropClassifier.h"
#include "image/identity/PassportFinder.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "platform/ml/DnnLayers.h"

#include "tests/identity/RenderedSpreads.h"
#include "tests/support/CropBaseline.h"

#include "bench/support/Rounds.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using PassportTests::CRenderedSpread;
using Twk::CPoint;

// The side of the square page images. CutPages warps to it and BuildPeer works out the pooled size
// from it, so it must fit the input the networks were made for.
constexpr int PageSide = 80;
constexpr int BatchSize = 20;

// One page network, its OpenCV peer and one batch held in both sides' forms. The same index in
// Images, Features and Bytes means the same page image, so the three must grow together.
struct CPageNetwork {
	Twk::CPtr<Image::ICnnPassportCropClassifier> Ours;
	cv::dnn::Net Peer;
	// The page images of the batch and, as the image filler reads them, their bytes.
	Twk::CArray<Twk::CPtr<Image::IImage>> Images;
	// One empty array for each image; Classify takes them beside the images.
	Twk::CArray<Twk::CArray<float>> Features;
	std::vector<cv::Mat> Bytes;
};

// Networks[i] works on images cut from Spread.Pages[i], so the order of the two pages must match
// the order in which the patterns manager returns its classifiers.
struct CState {
	CRenderedSpread Spread;
	Twk::CPtr<Image::IPassportFinder> Finder;
	Twk::CPtr<Image::IPassportFinderParams> Params;
	std::array<CPageNetwork, 2> Networks;
};

// Built at the first call and shared by the preparation and the benchmarks. The callback in main
// assigns an empty state, which drops the finder and the networks at that moment rather than at
// static destruction.
CState& State()
{
	static CState state;
	return state;
}

// The result list is new on each call, so the spreads of earlier searches cannot add to the count.
int OurFind( CState& state )
{
	const auto results = Image::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	state.Finder->Find( state.Spread.Image.Ptr(), state.Params.Ptr(), results.Ptr() );
	return results->GetCount();
}

// The peer built from our network's layers: mean pooling, one dense layer
// (inputs reordered from height, width, channels to channels, height,
// width) and the sigmoid when there is one.
bool BuildPeer( CPageNetwork& network )
{
	Orlix::CDnn& dnn = *network.Ours->GetDnnWrapper().GetDnn();
	Twk::CArray<Twk::CString> names;
	dnn.GetLayerList( names );
	const Orlix::CPoolingLayer* pool = nullptr;
	const Orlix::CFullyConnectedLayer* dense = nullptr;
	bool sigmoid = false;
	int others = 0;
	// Layers are told apart by their class, not by name or position. Source and sink carry no
	// arithmetic and are passed over; any other unknown class is counted, since a peer built
	// without it would compute something else.
	for( const Twk::CString& name : names ) {
		const Twk::CPtr<Orlix::CBaseLayer> layer = dnn.GetLayer( name );
		if( const auto* p = dynamic_cast<const Orlix::CMeanPoolingLayer*>( layer.Ptr() ) ) {
			pool = p;
		} else if( const auto* d = dynamic_cast<const Orlix::CFullyConnectedLayer*>( layer.Ptr() ) ) {
			dense = d;
		} else if( dynamic_cast<const Orlix::CSigmoidLayer*>( layer.Ptr() ) != nullptr ) {
			sigmoid = true;
		} else if( dynamic_cast<const Orlix::CSourceLayer*>( layer.Ptr() ) == nullptr && dynamic_cast<const Orlix::CSinkLayer*>( layer.Ptr() ) == nullptr ) {
			others++;
		}
	}
	// Returns false instead of failing a requirement; Prepare passes it on and nothing is
	// compared.
	if( pool == nullptr || dense == nullptr || others != 0 ) {
		std::printf( "the page network is not mean pooling, dense and sigmoid\n" );
		return false;
	}
	const Orlix::CPoolingParams& p = pool->GetParams();
	// The number of filter positions without padding, rounded down. A filter of 4 with stride 4
	// gives ( 80 - 4 ) / 4 + 1 = 20; a filter of 7 with stride 3 gives 73 / 3 + 1 = 25.
	const int height = ( PageSide - p.FilterHeight ) / p.StrideHeight + 1;
	const int width = ( PageSide - p.FilterWidth ) / p.StrideWidth + 1;
	const int elements = dense->GetNumberOfElements();
	// Guards the copying of the weights below, which takes three channels for each pooled cell: 20
	// x 20 cells need 1200 inputs. Another size would put weights on the wrong inputs or read past
	// them.
	if( dense->GetInputSize() != height * width * 3 ) {
		std::printf( "the dense layer's input is not the pooled page\n" );
		return false;
	}
	cv::dnn::LayerParams poolParams;
	poolParams.type = "Pooling";
	poolParams.name = "pool";
	poolParams.set( "pool", "ave" );
	poolParams.set( "kernel_h", p.FilterHeight );
	poolParams.set( "kernel_w", p.FilterWidth );
	poolParams.set( "stride_h", p.StrideHeight );
	poolParams.set( "stride_w", p.StrideWidth );
	// OpenCV rounds the pooled size up unless told otherwise. For the filter of 7 with stride 3
	// that would make 26 positions instead of 25, and the dense layer would no longer fit.
	poolParams.set( "ceil_mode", false );
	network.Peer.addLayerToPrev( poolParams.name, poolParams.type, poolParams );

	const Twk::CArray<float>& weights = dense->GetWeights();
	// One row for each output and one column for each input, the layout an InnerProduct layer
	// expects of its first blob.
	cv::Mat peerWeights( elements, height * width * 3, CV_32F );
	for( int o = 0; o < elements; o++ ) {
		for( int y = 0; y < height; y++ ) {
			for( int x = 0; x < width; x++ ) {
				for( int c = 0; c < 3; c++ ) {
					// The same weight under two input orders. With 20 x 20 cells, y = 1, x = 2 and
					// c = 1 it is column ( 1 * 20 + 1 ) * 20 + 2 = 422 for the peer and ( 1 * 20 +
					// 2 ) * 3 + 1 = 67 in our layer.
					peerWeights.at<float>( o, ( c * height + y ) * width + x ) =
						weights[static_cast<size_t>( o ) * dense->GetInputSize() + static_cast<size_t>( ( y * width + x ) * 3 + c )];
				}
			}
		}
	}
	const Twk::CArray<float>& freeTerms = dense->GetFreeTerms();
	cv::dnn::LayerParams denseParams;
	denseParams.type = "InnerProduct";
	denseParams.name = "dense";
	denseParams.set( "num_output", elements );
	// Must agree with the number of blobs: the second one is added below only when there are free
	// terms.
	denseParams.set( "bias_term", !freeTerms.empty() );
	// Flattens everything after the batch axis, so each image keeps its own row of outputs.
	denseParams.set( "axis", 1 );
	denseParams.blobs.push_back( peerWeights );
	if( !freeTerms.empty() ) {
		// The matrix first wraps the layer's own memory, and the clone gives the peer its own
		// copy. The const_cast only satisfies the constructor; nothing is written through it.
		denseParams.blobs.push_back( cv::Mat( 1, elements, CV_32F, const_cast<float*>( freeTerms.data() ) ).clone() );
	}
	network.Peer.addLayerToPrev( denseParams.name, denseParams.type, denseParams );
	if( sigmoid ) {
		cv::dnn::LayerParams sigmoidParams;
		sigmoidParams.type = "Sigmoid";
		sigmoidParams.name = "sigmoid";
		network.Peer.addLayerToPrev( sigmoidParams.name, sigmoidParams.type, sigmoidParams );
	}
	// Fixes the engine and the device, so that an OpenCV build with another default backend still
	// runs its own CPU code here.
	network.Peer.setPreferableBackend( cv::dnn::DNN_BACKEND_OPENCV );
	network.Peer.setPreferableTarget( cv::dnn::DNN_TARGET_CPU );
	return true;
}

// Returns the outputs of the whole batch in one flat array, which Prepare compares value by value
// with the peer's.
Twk::CArray<float> OurBatch( CPageNetwork& network )
{
	Twk::CArray<float> values;
	network.Ours->Classify( network.Images, network.Features, values );
	return values;
}

// The image filler's values, 2v / 255 - 1, as OpenCV's blob.
cv::Mat PeerBatch( CPageNetwork& network )
{
	// The mean is subtracted before scaling: 0 becomes -127.5 * 2 / 255 = -1 and 255 becomes 1.
	// The empty size keeps the images at 80 x 80 and the channels are not swapped. The blob is
	// ordered batch, channels, height, width, which is why BuildPeer reorders the weights.
	network.Peer.setInput( cv::dnn::blobFromImages( network.Bytes, 2.0 / 255, cv::Size(), cv::Scalar( 127.5, 127.5, 127.5 ), false, false ) );
	// The returned matrix may share the network's own buffer, which the next forward pass
	// overwrites; the clone keeps this result.
	return network.Peer.forward().clone();
}

// Page images as the check gives them: each true page of the spread with its
// corners moved by up to 3 % of the page's diagonal, warped to 80 x 80.
void CutPages( CState& state )
{
	// A fixed seed gives the same shifts on each run. Both pages draw from this one generator, so
	// another batch size would also change the second page's images.
	std::mt19937 random( 83 );
	for( size_t page = 0; page < 2; page++ ) {
		const std::array<CPoint, 4>& truth = state.Spread.Pages[page];
		// Each coordinate moves on its own within this reach: a page with a diagonal of 2000
		// pixels gives shifts of -60 to 60.
		const double reach = 0.03 * PassportTests::Diagonal( truth );
		std::uniform_real_distribution<double> shift( -reach, reach );
		CPageNetwork& network = state.Networks[page];
		for( int i = 0; i < BatchSize; i++ ) {
			// Row by row: top-left, top-right, bottom-left, bottom-right.
			cv::Point2f from[4];
			for( size_t c = 0; c < 4; c++ ) {
				from[c] = cv::Point2f( static_cast<float>( truth[c].x + shift( random ) ), static_cast<float>( truth[c].y + shift( random ) ) );
			}
			// Must follow the corner order of the source points; a swapped pair would mirror or
			// twist the page.
			const cv::Point2f to[4] = { { 0, 0 }, { PageSide, 0 }, { 0, PageSide }, { PageSide, PageSide } };
			cv::Mat warped;
			cv::warpPerspective( state.Spread.Scene.Rgb, warped, cv::getPerspectiveTransform( from, to ), cv::Size( PageSide, PageSide ), cv::INTER_AREA );
			const Twk::CPtr<Image::IImage> image = PassportTests::FromMat( warped );
			network.Images.push_back( image );
			network.Features.push_back( Twk::CArray<float>() );
			// Read back from the finished image instead of taken from the warped matrix, so the
			// peer gets the pixels our network is given.
			network.Bytes.push_back( PassportTests::ToMat( image.Ptr() ) );
		}
	}
}

void OurPassportFinder( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurFind( State() ) );
	}
}

void OpenCvContourBaseline( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( TestSupport::FindContourQuadrangle( State().Spread.Scene.Rgb ) );
	}
}

// The argument set in Register, 0 or 1, chooses the network. It is looked up before the loop and
// is not timed.
void OurPageBatch( benchmark::State& state )
{
	CPageNetwork& network = State().Networks[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( OurBatch( network ) );
	}
}

// Times the making of the blob and the copying of the result along with the forward pass, as our
// side also starts from images.
void OpenCvDnnPageBatch( benchmark::State& state )
{
	CPageNetwork& network = State().Networks[static_cast<size_t>( state.range( 0 ) )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( PeerBatch( network ) );
	}
}

// The largest distance of a corner from the nearest of the spread's outline.
double WorstCorner( const std::array<cv::Point2d, 4>& found, const CRenderedSpread& spread )
{
	double worst = 0;
	for( const cv::Point2d& corner : found ) {
		// Larger than any distance in the photo, so the first corner compared replaces it. Taking
		// the nearest corner makes the order of the found corners irrelevant.
		double nearest = 1e300;
		for( const cv::Point2d& real : spread.Scene.DocumentCorners ) {
			nearest = std::min( nearest, std::hypot( corner.x - real.x, corner.y - real.y ) );
		}
		worst = std::max( worst, nearest );
	}
	return worst;
}

// Renders the spread, checks both searches on it, then cuts the batches and compares each network
// with its peer. The benchmarks rely on the state left here. Failed checks go through Require;
// only an unsuitable network gives false.
bool Prepare()
{
	cv::setNumThreads( 1 );
	std::printf( "SIMD: %s; OpenCV dispatches to %s\n", BenchSupport::SimdLevel(), cv::getCPUFeaturesLine().c_str() );
	CState& state = State();
	state.Spread = PassportTests::RenderSpread( 0, 7, 4000, 3000, 15 );
	state.Finder = Image::CreateObject<Image::IPassportFinder>( u"Image.PassportFinder" );
	state.Params = Image::CreateObject<Image::IPassportFinderParams>( u"Image.PassportFinderParams" );

	// The first search loads the page networks.
	const auto results = Image::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	state.Finder->Find( state.Spread.Image.Ptr(), state.Params.Ptr(), results.Ptr() );
	BenchSupport::Require( results->GetCount() > 0, "our finder finds no spread" );
	// Only the first hypothesis is measured, and the requirement above makes sure that there is
	// one.
	const Image::IPassportHypotesis& first = *results->GetHypotesis( 0 );
	const auto a = PassportTests::Corners( *first.GetFirstSheet() );
	const auto b = PassportTests::Corners( *first.GetSecondSheet() );
	double ours = 0;
	// The first sheet is held against the first true page and the second against the second, so
	// sheets returned in swapped order fail. Each distance is divided by its own page's diagonal:
	// at 2000 pixels the limit of 0.02 allows 40.
	for( const auto& [found, truth] : { std::pair{ a, state.Spread.Pages[0] }, std::pair{ b, state.Spread.Pages[1] } } ) {
		for( const CPoint& corner : found ) {
			double nearest = 1e300;
			for( const CPoint& real : truth ) {
				nearest = std::min( nearest, std::hypot( double( corner.x - real.x ), double( corner.y - real.y ) ) );
			}
			ours = std::max( ours, nearest / PassportTests::Diagonal( truth ) );
		}
	}
	std::printf( "ours: %d spreads, the first's worst page corner %.2f %% of its page's diagonal, fold %s (true %s)\n", results->GetCount(),
		100 * ours, first.GetLayout() == 1 ? "vertical" : "horizontal", state.Spread.VerticalFold ? "vertical" : "horizontal" );
	BenchSupport::Require( ours <= 0.02, "our first spread's pages are off" );
	const TestSupport::CContourBaselineAnswer baseline = TestSupport::FindContourQuadrangle( state.Spread.Scene.Rgb );
	// Corners 0 and 2 are opposite ones, so this is the diagonal of the whole spread, longer than
	// the page diagonals used for our finder.
	const double spreadDiagonal = std::hypot( double( state.Spread.Scene.DocumentCorners[2].x - state.Spread.Scene.DocumentCorners[0].x ),
		double( state.Spread.Scene.DocumentCorners[2].y - state.Spread.Scene.DocumentCorners[0].y ) );
	const double theirs = WorstCorner( baseline.Corners, state.Spread ) / spreadDiagonal;
	std::printf( "contour baseline: found %d, worst corner %.2f %% of the spread's diagonal\n", baseline.Found ? 1 : 0, 100 * theirs );
	BenchSupport::Require( baseline.Found && theirs <= 0.02, "the contour baseline misses the spread" );

	Twk::CPtr<Twk::IObject> firstNetwork;
	Twk::CPtr<Twk::IObject> secondNetwork;
	Image::CTolvarenCorePatternsManager::Get()->GetPassportPagesClassifier( firstNetwork, secondNetwork );
	// The cast gives null for an object of another class; the loop below requires a classifier
	// before it is used.
	state.Networks[0].Ours = dynamic_cast<Image::ICnnPassportCropClassifier*>( firstNetwork.Ptr() );
	state.Networks[1].Ours = dynamic_cast<Image::ICnnPassportCropClassifier*>( secondNetwork.Ptr() );
	CutPages( state );
	for( size_t i = 0; i < 2; i++ ) {
		CPageNetwork& network = state.Networks[i];
		BenchSupport::Require( network.Ours != nullptr, "the pages model holds no page classifier" );
		if( !BuildPeer( network ) ) {
			return false;
		}
		const Twk::CArray<float> values = OurBatch( network );
		// Lays the outputs out as one row with one channel, so that column k stands for the same
		// output as values[k].
		const cv::Mat reference = PeerBatch( network ).reshape( 1, 1 );
		BenchSupport::Require( values.size() == reference.total(), "the outputs' counts differ" );
		double difference = 0;
		// Starts just above zero, so outputs that are all zero do not lead to a division by zero
		// in the printed ratio.
		double magnitude = 1e-30;
		for( size_t k = 0; k < values.size(); k++ ) {
			difference = std::max( difference, std::abs( double( values[k] ) - reference.at<float>( 0, static_cast<int>( k ) ) ) );
			magnitude = std::max( magnitude, std::abs( double( reference.at<float>( 0, static_cast<int>( k ) ) ) ) );
		}
		std::printf( "page network %zu: %zu outputs differ by %g relative\n", i + 1, values.size(), difference / magnitude );
		// Relative to the largest output of the batch, not to each value: with a largest output of
		// 0.9, a difference of up to 0.000009 passes.
		BenchSupport::Require( difference <= 1e-5 * magnitude, "the page networks' outputs differ" );
	}
	return true;
}

// The names here and the pairs in main must match letter for letter. The argument is appended to
// the name, so OurPageBatch with 1 becomes OurPageBatch/1.
void Register()
{
	BenchSupport::Rounds( benchmark::RegisterBenchmark( "OurPassportFinder", OurPassportFinder ) );
	BenchSupport::Rounds( benchmark::RegisterBenchmark( "OpenCvContourBaseline", OpenCvContourBaseline ) );
	for( int i = 0; i < 2; i++ ) {
		BenchSupport::Rounds( benchmark::RegisterBenchmark( "OurPageBatch", OurPageBatch )->Arg( i ) );
		BenchSupport::Rounds( benchmark::RegisterBenchmark( "OpenCvDnnPageBatch", OpenCvDnnPageBatch )->Arg( i ) );
	}
}

} // namespace

// Registration comes first, because the rounds refer to the benchmarks by name.
int main( int argc, char** argv )
{
	Register();
	return BenchSupport::RunInRounds( argc, argv,
		{ { "passport finder / contour baseline (12 MP)", "OurPassportFinder", "OpenCvContourBaseline" },
			{ "first page network, 20 pages / OpenCV dnn", "OurPageBatch/0", "OpenCvDnnPageBatch/0" },
			{ "second page network, 20 pages / OpenCV dnn", "OurPageBatch/1", "OpenCvDnnPageBatch/1" } },
		Prepare, [] { State() = CState(); } );
}
