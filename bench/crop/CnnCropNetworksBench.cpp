// The CNN crop's five networks as the crop models' program builds them (the
// same layers and shapes: the detector on its batch of four corner crops of
// a 4:3 photo scaled to 512 x 512 pixels' area, the quadrangle classifier,
// the corner regressor's corner branch, the launch classifier and the
// profile network with its transpose, a permute in OpenCV), each the
// machine-learning layer's network beside an OpenCV dnn network of the same
// seeded weights on one thread. The outputs are checked equal (1e-5
// relative) before timing.
#include "tests/support/DnnPeer.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <memory>
#include <random>

namespace {

using namespace DnnPeer;

struct CNetworkCase {
	const char* Name;
	CShape Input;
	int Objects;
	std::vector<CLayerDescription> Layers;
};

std::vector<CNetworkCase> Cases()
{
	// The first two layers of the whole-image fronts.
	const std::vector<CLayerDescription> wholeImage = { Conv( 17, 3, 1, 1 ), Activation( LK_ReLU ), Conv( 18, 1 ), Activation( LK_ReLU ) };
	std::vector<CNetworkCase> cases;
	{
		std::vector<CLayerDescription> layers = wholeImage;
		layers.insert( layers.end(), { Pool( LK_MeanPool, 16, 16 ), Dense( 3 ), Activation( LK_Softmax ) } );
		cases.push_back( { "launch", { 64, 64, 3 }, 1, layers } );
	}
	{
		std::vector<CLayerDescription> layers = wholeImage;
		layers.insert( layers.end(), { Pool( LK_MeanPool, 16, 16 ), Dense( 8 ), Activation( LK_Tanh ) } );
		cases.push_back( { "regressor", { 128, 128, 3 }, 1, layers } );
	}
	// A 1600 x 1200 photo scales to 591 x 443, whose corner crops are 292 x 220.
	cases.push_back( { "detector",
		{ 220, 292, 3 },
		4,
		{ Conv( 17, 3, 2, 1 ), Activation( LK_ReLU ), Conv( 9, 3, 2, 1 ), Activation( LK_ReLU ), Conv( 1, 5, 1, 4, 2 ), Activation( LK_Sigmoid ) } } );
	cases.push_back( { "classifier",
		{ 64, 64, 3 },
		1,
		{ Conv( 17, 3, 1, 1 ), Activation( LK_ReLU ), Conv( 4, 1 ), Activation( LK_ReLU ), Pool( LK_MeanPool, 2, 2 ), Dense( 1 ), Activation( LK_Sigmoid ) } } );
	cases.push_back( { "profile",
		{ 512, 1, 4 },
		1,
		{ RectConv( 1, 257, 1 ), Activation( LK_Sigmoid ), CLayerDescription{ LK_Transpose } } } );
	return cases;
}

struct CBench {
	CNetworks Nets;
	CNetworkCase Case;
	std::vector<float> Input;
	cv::Mat PeerInput;
};

std::vector<std::unique_ptr<CBench>> benches;

bool Prepare()
{
	unsigned seed = 7100;
	for( CNetworkCase& networkCase : Cases() ) {
		auto bench = std::make_unique<CBench>( CBench{ Build( networkCase.Input, networkCase.Layers, seed++ ), networkCase, {}, {} } );
		std::mt19937 random( seed );
		bench->Input = SeededValues( random,
			static_cast<size_t>( networkCase.Objects ) * networkCase.Input.Height * networkCase.Input.Width * networkCase.Input.Channels, 1.f );
		bench->PeerInput = ToNchw( bench->Input.data(), networkCase.Objects, networkCase.Input );
		const double difference = RelativeDifference( RunOurs( bench->Nets, networkCase.Objects, bench->Input ),
			RunPeer( bench->Nets, networkCase.Objects, bench->Input ) );
		std::printf( "%s: outputs differ by %g relative\n", networkCase.Name, difference );
		if( !( difference <= 1e-5 ) ) {
			return false;
		}
		benches.push_back( std::move( bench ) );
	}
	std::printf( "SIMD: %s; OpenCV dispatches to %s\n", BenchSupport::MachineLevel(), cv::getCPUFeaturesLine().c_str() );
	cv::setNumThreads( 1 );
	return true;
}

void OurNetwork( benchmark::State& state )
{
	CBench& bench = *benches[static_cast<size_t>( state.range( 0 ) )];
	state.SetLabel( bench.Case.Name );
	const Twk::CPtr<Orlix::CSourceLayer> source = Twk::CheckedCast<Orlix::CSourceLayer>( bench.Nets.Ours->GetLayer( "in" ) );
	source->SetBlob( InputBlob( bench.Nets.Ours->GetMathEngine(), bench.Case.Objects, bench.Nets.Input, bench.Input ) );
	for( auto _ : state ) {
		bench.Nets.Ours->RunOnce();
		benchmark::DoNotOptimize( Twk::CheckedCast<Orlix::CSinkLayer>( bench.Nets.Ours->GetLayer( "out" ) )->GetBlob()->GetData()[0] );
	}
}

void OpenCVDnn( benchmark::State& state )
{
	CBench& bench = *benches[static_cast<size_t>( state.range( 0 ) )];
	state.SetLabel( bench.Case.Name );
	for( auto _ : state ) {
		bench.Nets.Peer.setInput( bench.PeerInput );
		const cv::Mat output = bench.Nets.Peer.forward();
		benchmark::DoNotOptimize( output.ptr<float>()[0] );
	}
}

// Ours and OpenCV's in turn, network by network.
void Register()
{
	for( int i = 0; i < 5; i++ ) {
		benchmark::RegisterBenchmark( "OurNetwork", OurNetwork )->Arg( i )->Unit( benchmark::kMicrosecond );
		benchmark::RegisterBenchmark( "OpenCVDnn", OpenCVDnn )->Arg( i )->Unit( benchmark::kMicrosecond );
	}
}

} // namespace

int main( int argc, char** argv )
{
	Register();
	return BenchSupport::RunBenchmarks( argc, argv, [] { return Prepare(); }, [] { benches.clear(); } );
}
