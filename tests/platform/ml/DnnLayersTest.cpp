// The network layers on seeded random weights beside OpenCV's dnn with the
// same weights, one layer at a time and in chains, for one and several
// objects; and the network's own run rules.
#include "tests/support/DnnPeer.h"
#include "tests/support/TestSupport.h"

#include "platform/ml/DnnLayers.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using namespace DnnPeer;

// One comparison with OpenCV: a chain of layers and the shape of a single object fed to it. The
// number of objects is chosen by the test.
struct CLayerCase {
	const char* Name;
	CShape Input;
	std::vector<CLayerDescription> Layers;
};

// Layers with weights and poolings come alone first, in several geometries. The activations follow
// a convolution or a dense layer, so they work on computed values, and the last case chains the
// kinds together.
std::vector<CLayerCase> LayerCases()
{
	return {
		{ "dense", { 1, 1, 20 }, { Dense( 7 ) } },
		{ "dense over an image", { 5, 4, 3 }, { Dense( 6 ) } },
		{ "dense without free terms", { 2, 3, 2 }, { Dense( 5, false ) } },
		{ "conv 3x3", { 9, 11, 3 }, { Conv( 4, 3 ) } },
		{ "conv padded", { 8, 8, 2 }, { Conv( 5, 3, 1, 1 ) } },
		{ "conv strided", { 13, 10, 3 }, { Conv( 3, 3, 2, 1 ) } },
		{ "conv dilated", { 12, 12, 2 }, { Conv( 2, 3, 1, 2, 2 ) } },
		{ "conv 1x1", { 6, 7, 8 }, { Conv( 4, 1 ) } },
		{ "conv 5x5 wide", { 20, 20, 16 }, { Conv( 32, 5, 1, 2 ) } },
		{ "max pooling", { 9, 8, 3 }, { Pool( LK_MaxPool, 2, 2 ) } },
		{ "max pooling overlapping", { 9, 9, 2 }, { Pool( LK_MaxPool, 3, 2 ) } },
		{ "mean pooling", { 10, 7, 4 }, { Pool( LK_MeanPool, 2, 2 ) } },
		{ "mean pooling 3x3", { 9, 9, 2 }, { Pool( LK_MeanPool, 3, 3 ) } },
		{ "relu", { 4, 5, 3 }, { Conv( 3, 3 ), Activation( LK_ReLU ) } },
		{ "sigmoid", { 4, 5, 3 }, { Conv( 3, 3 ), Activation( LK_Sigmoid ) } },
		{ "tanh", { 4, 5, 3 }, { Conv( 3, 3 ), Activation( LK_Tanh ) } },
		{ "softmax", { 1, 1, 30 }, { Dense( 10 ), Activation( LK_Softmax ) } },
		{ "softmax per position", { 5, 6, 3 }, { Conv( 4, 3 ), Activation( LK_Softmax ) } },
		{ "small convolutional net", { 32, 32, 3 },
			{ Conv( 8, 3, 1, 1 ), Activation( LK_ReLU ), Pool( LK_MaxPool, 2, 2 ), Conv( 16, 3, 1, 1 ), Activation( LK_Tanh ),
				Pool( LK_MeanPool, 2, 2 ), Dense( 10 ), Activation( LK_Sigmoid ), Dense( 4 ), Activation( LK_Softmax ) } },
	};
}

TEST( DnnLayersTest, LayersAgreeWithOpenCvDnn )
{
	// The seed goes up twice a round, once for the weights and once for the input: the first case
	// uses 1 and 2 for one object, 3 and 4 for three. A case inserted in the table therefore
	// changes the data of all that follow it.
	unsigned seed = 1;
	for( const CLayerCase& test : LayerCases() ) {
		// Three objects check that the batch is walked correctly; an error in the step from one
		// object to the next cannot show with one.
		for( const int objects : { 1, 3 } ) {
			SCOPED_TRACE( std::string( test.Name ) + ", objects " + std::to_string( objects ) );
			CNetworks nets = Build( test.Input, test.Layers, seed++ );
			std::mt19937 random( seed++ );
			// The values for all objects lie in one array: three objects of 9 x 11 x 3 take 891
			// floats. The cast comes first so that the whole product is computed in size_t.
			const std::vector<float> input =
				SeededValues( random, static_cast<size_t>( objects ) * test.Input.Height * test.Input.Width * test.Input.Channels, 2.f );
			const cv::Mat ours = RunOurs( nets, objects, input );
			const cv::Mat reference = RunPeer( nets, objects, input );
			// Differing totals end the test here, before the element-wise comparison that needs
			// equal sizes.
			ASSERT_EQ( ours.total(), reference.total() );
			// The two libraries sum in their own order and so round differently; the bound is
			// relative and allows for that without hiding a wrong weight.
			EXPECT_LE( RelativeDifference( ours, reference ), 1e-5 );
		}
	}
}

TEST( DnnLayersTest, SecondRunOfEqualShapeReusesTheBlobsAndOtherShapesMakeNew )
{
	CNetworks nets = Build( { 6, 6, 2 }, { Conv( 3, 3 ), Activation( LK_ReLU ), Pool( LK_MaxPool, 2, 2 ) }, 5 );
	std::mt19937 random( 9 );
	// 72 floats are one object of 6 x 6 x 2; the 144 used further down are two.
	const std::vector<float> first = SeededValues( random, 72, 1.f );
	const std::vector<float> second = SeededValues( random, 72, 1.f );
	RunOurs( nets, 1, first );
	// The blob is asked of the sink anew at each call, so the pointer seen is the one the latest
	// run left there.
	const auto output = [&] { return Twk::CheckedCast<Orlix::CSinkLayer>( nets.Ours->GetLayer( "out" ) )->GetBlob(); };
	// The address is kept for comparison and is not dereferenced.
	const Orlix::CDnnBlob* kept = output().Ptr();
	const cv::Mat ours = RunOurs( nets, 1, second );
	EXPECT_EQ( output().Ptr(), kept );
	// The reused blob must hold the results of the second input, not what the first run left in
	// it.
	EXPECT_LE( RelativeDifference( ours, RunPeer( nets, 1, second ) ), 1e-5 );
	RunOurs( nets, 2, SeededValues( random, 144, 1.f ) );
	// Two objects do not fit the blob made for one, so the sink must now show another blob with
	// the new object count.
	EXPECT_NE( output().Ptr(), kept );
	EXPECT_EQ( output()->GetObjectCount(), 2 );
}

TEST( DnnLayersTest, CleanUpLetsGoOfWorkBlobsAndTheNextRunMakesThemAgain )
{
	// The network gets an engine of its own, so the memory counters below count nothing from other
	// tests.
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	CNetworks nets = Build( { 8, 8, 3 }, { Conv( 4, 3 ), Activation( LK_Sigmoid ) }, 7, *engine );
	std::mt19937 random( 3 );
	const std::vector<float> input = SeededValues( random, 192, 1.f );
	const cv::Mat before = RunOurs( nets, 1, input );
	// Taken after a run, when the work blobs exist; the partial clean-up has to bring the figure
	// below this.
	const int64_t inUse = engine->GetMemoryInUse();
	nets.Ours->CleanUp( false );
	EXPECT_LT( engine->GetMemoryInUse(), inUse );
	// The source keeps its blob: the network runs again as it is.
	nets.Ours->RunOnce();
	{
		// The pointer shares ownership of the sink's blob. The inner block ends its life before
		// the total clean-up, otherwise the blob would still be counted and the check for zero
		// would fail.
		const auto output = Twk::CheckedCast<Orlix::CSinkLayer>( nets.Ours->GetLayer( "out" ) )->GetBlob();
		// Same engine, weights and input: the result must be identical, so the difference is
		// exactly zero and not just small.
		EXPECT_EQ( RelativeDifference( ToNchw( output->GetData(), 1, nets.Output ), before ), 0 );
	}
	// A total clean-up lets go of the source blob and the pools too.
	nets.Ours->CleanUp( true );
	EXPECT_EQ( engine->GetMemoryInUse(), 0 );
	EXPECT_EQ( engine->GetMemoryInPools(), 0 );
	// With the source blob gone the network has no input, and running it is an error until a blob
	// is set again.
	EXPECT_INTERNAL_ERROR( nets.Ours->RunOnce() );
}

using Orlix::AddLayer;

TEST( DnnLayersTest, BrokenGraphsAndShapesAreInternalErrorsOfTheRun )
{
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	// Each case starts from a new network holding just a source named "in" with four ones in the
	// shape 2 x 2 x 1, so one broken graph cannot affect the next.
	const auto withSource = [&] {
		Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *engine ) );
		AddLayer<Orlix::CSourceLayer>( *network, "in", {} )->SetBlob( InputBlob( *engine, 1, { 2, 2, 1 }, std::vector<float>( 4, 1.f ) ) );
		return network;
	};
	struct CCase {
		const char* Name;
		// Adds the faulty layers to the prepared network. It runs outside the expected error, so
		// adding them must succeed and the fault must come up in RunOnce.
		std::function<void( Orlix::CDnn& )> Build;
	};
	const CCase cases[] = {
		{ "input of no layer", []( Orlix::CDnn& n ) { AddLayer<Orlix::CReLULayer>( n, "a", { "missing" } ); } },
		{ "two inputs to one-input layer", []( Orlix::CDnn& n ) { AddLayer<Orlix::CReLULayer>( n, "a", { "in", "in" } ); } },
		{ "no input", []( Orlix::CDnn& n ) { AddLayer<Orlix::CReLULayer>( n, "a", {} ); } },
		{ "reads a sink", []( Orlix::CDnn& n ) {
			 // A sink has no output to offer, so a layer that names it as input cannot be
			 // connected.
			 AddLayer<Orlix::CSinkLayer>( n, "s", { "in" } );
			 AddLayer<Orlix::CReLULayer>( n, "a", { "s" } );
		 } },
		{ "cycle", []( Orlix::CDnn& n ) {
			 // Layer a names b before b exists. Inputs are names resolved later, which is what
			 // makes a cycle possible to build at all.
			 AddLayer<Orlix::CReLULayer>( n, "a", { "b" } );
			 AddLayer<Orlix::CReLULayer>( n, "b", { "a" } );
		 } },
		{ "dense of another input size", []( Orlix::CDnn& n ) {
			 // The weights are for 5 inputs while the source gives 2 x 2 x 1 = 4.
			 AddLayer<Orlix::CFullyConnectedLayer>( n, "a", { "in" } )->SetWeights( 1, 5, std::vector<float>( 5 ), {} );
		 } },
		{ "conv of other channels", []( Orlix::CDnn& n ) {
			 // The filter expects 2 channels and the source has 1.
			 AddLayer<Orlix::CConvLayer>( n, "a", { "in" } )->SetFilters( Orlix::CConvolutionParams{}, 2, std::vector<float>( 2 ), {} );
		 } },
		{ "window larger than the input", []( Orlix::CDnn& n ) {
			 // A 3 x 3 window has no position on a 2 x 2 input.
			 AddLayer<Orlix::CMaxPoolingLayer>( n, "a", { "in" } )->SetParams( Orlix::CPoolingParams{ 3, 3, 1, 1 } );
		 } },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		const Twk::CPtr<Orlix::CDnn> network = withSource();
		test.Build( *network );
		EXPECT_INTERNAL_ERROR( network->RunOnce() );
	}
	// A source without a blob, and a repeated layer name.
	Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *engine ) );
	AddLayer<Orlix::CSourceLayer>( *network, "in", {} );
	// The source exists but has nothing to give, so the run fails even though the graph is sound.
	EXPECT_INTERNAL_ERROR( network->RunOnce() );
	// Unlike the faults above, a repeated name is refused at once by AddLayer, for a layer of
	// another class too.
	const Twk::CPtr<Orlix::CReLULayer> twin( new Orlix::CReLULayer );
	twin->SetName( "in" );
	EXPECT_INTERNAL_ERROR( network->AddLayer( *twin ) );
}

TEST( DnnLayersTest, TransposeExchangesTwoDimensionsAsPlainReIndexing )
{
	// The sizes multiply to 720 elements. They include a dimension of 1 and pairs of equal size,
	// where the shape stays the same after the exchange and just the order of the values tells
	// whether it was done.
	const std::array<int, Orlix::BD_Count> dims = { 2, 3, 1, 4, 5, 2, 3 };
	Orlix::CBlobDesc desc;
	for( int dim = 0; dim < Orlix::BD_Count; dim++ ) {
		desc.SetDimSize( dim, dims[static_cast<size_t>( dim )] );
	}
	std::mt19937 random( 5 );
	const std::vector<float> input = SeededValues( random, static_cast<size_t>( desc.BlobSize() ), 1.f );
	// The flat index of a 7-index position in a blob of the dimensions.
	const auto flat = []( const std::array<int, Orlix::BD_Count>& index, const std::array<int, Orlix::BD_Count>& sizes ) {
		// Row-major order, built from the slowest dimension to the fastest: for sizes 2 and 3 the
		// position ( 1, 2 ) gives 1, then 1 x 3 + 2 = 5.
		int64_t value = 0;
		for( int dim = 0; dim < Orlix::BD_Count; dim++ ) {
			value = value * sizes[static_cast<size_t>( dim )] + index[static_cast<size_t>( dim )];
		}
		return value;
	};
	// All ordered pairs are tried, so the dimensions also come in falling order and as a dimension
	// exchanged with itself, which must copy the input.
	for( int first = 0; first < Orlix::BD_Count; first++ ) {
		for( int second = 0; second < Orlix::BD_Count; second++ ) {
			SCOPED_TRACE( testing::Message() << first << " " << second );
			Orlix::CDnn network( *Orlix::GetDefaultMathEngine() );
			const auto source = Orlix::AddLayer<Orlix::CSourceLayer>( network, "in" );
			Orlix::AddLayer<Orlix::CTransposeLayer>( network, "t", { "in" } )->SetDimensions( first, second );
			const auto sink = Orlix::AddLayer<Orlix::CSinkLayer>( network, "out", { "t" } );
			const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( network.GetMathEngine(), desc );
			blob->CopyFrom( input.data(), desc.BlobSize() );
			source->SetBlob( blob );
			network.RunOnce();
			// The expected shape: the input's sizes with the two chosen ones exchanged.
			std::array<int, Orlix::BD_Count> swapped = dims;
			std::swap( swapped[static_cast<size_t>( first )], swapped[static_cast<size_t>( second )] );
			const Orlix::CBlobDesc& result = sink->GetBlob()->GetDesc();
			for( int dim = 0; dim < Orlix::BD_Count; dim++ ) {
				// The shape is settled first, since the flat indexes below are computed from the
				// expected sizes.
				ASSERT_EQ( result.DimSize( dim ), swapped[static_cast<size_t>( dim )] );
			}
			std::vector<float> output( input.size() );
			sink->GetBlob()->CopyTo( output.data(), desc.BlobSize() );
			std::array<int, Orlix::BD_Count> index{};
			for( int64_t i = 0; i < desc.BlobSize(); i++ ) {
				// index counts through the input's positions, the last dimension fastest.
				std::array<int, Orlix::BD_Count> moved = index;
				std::swap( moved[static_cast<size_t>( first )], moved[static_cast<size_t>( second )] );
				// The value at a position of the input must stand in the output at the position
				// with the two indexes exchanged, counted in the exchanged sizes. Values are moved
				// and not computed, so they must be equal exactly.
				ASSERT_EQ( output[static_cast<size_t>( flat( moved, swapped ) )], input[static_cast<size_t>( flat( index, dims ) )] ) << i;
				// Counts like an odometer: the last index goes up, and one that reaches its size
				// returns to 0 and carries to the dimension before. With last sizes 2 and 3, ( 0,
				// 2 ) becomes ( 1, 0 ). The loop stops at the first index that does not wrap.
				for( int dim = Orlix::BD_Count - 1; dim >= 0 && ++index[static_cast<size_t>( dim )] == dims[static_cast<size_t>( dim )]; dim-- ) {
					index[static_cast<size_t>( dim )] = 0;
				}
			}
		}
	}
	Orlix::CTransposeLayer layer;
	// Valid dimensions run from 0 to BD_Count - 1, and the fault is raised by the setter before a
	// network is involved.
	EXPECT_INTERNAL_ERROR( layer.SetDimensions( 0, Orlix::BD_Count ) );
	EXPECT_INTERNAL_ERROR( layer.SetDimensions( -1, 2 ) );
}

TEST( DnnLayersTest, OutputsTooLargeForABlobAreRefusedBeforeAllocation )
{
	// A separate engine keeps the peak figure below free of what other tests allocated.
	const Twk::CPtr<Orlix::IMathEngine> engine = Orlix::CreateCpuMathEngine();
	Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *engine ) );
	AddLayer<Orlix::CSourceLayer>( *network, "in", {} )->SetBlob( InputBlob( *engine, 1, { 2, 2, 1 }, std::vector<float>( 4, 1.f ) ) );
	// 1 + 2 x 20000 positions a side: 1.6e9 outputs, above the blob limit.
	AddLayer<Orlix::CConvLayer>( *network, "a", { "in" } )
		->SetFilters( Orlix::CConvolutionParams{ 1, 1, 1, 1, 1, 20000, 20000, 1, 1 }, 1, std::vector<float>( 1 ), {} );
	AddLayer<Orlix::CSinkLayer>( *network, "out", { "a" } );
	// The error is told apart by name: the size is reported as a memory error, not as an internal
	// one like the broken graphs.
	EXPECT_EQ( TestSupport::RaisedError( [&] { network->RunOnce(); } ), "memory" );
	// The output would take over 6 GB as floats. A peak below 1 MiB shows that the size was
	// checked before memory was asked for.
	EXPECT_LT( engine->GetPeakMemoryUsage(), 1 << 20 );
}

} // namespace
