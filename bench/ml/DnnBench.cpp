// A small convolutional network (three 3 x 3 convolutions of 16, 32 and 64
// filters with ReLU and max pooling, mean pooling, a dense layer and softmax)
// on a 128 x 128 RGB thumbnail of a page of set text: the machine-learning
// layer's network beside an OpenCV dnn network of the same seeded weights,
// on one thread and on all of OpenCV's threads (timed as the whole process's
// CPU). The outputs are checked equal (1e-5 relative) before timing.
#include "tests/support/DnnPeer.h"
#include "tests/support/TextPages.h"

#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace DnnPeer;

constexpr int Side = 128;

struct CBench {
	CNetworks Nets;
	std::vector<float> Input;
	cv::Mat PeerInput;

	CBench() :
		Nets( Build( { Side, Side, 3 },
			{ Conv( 16, 3, 1, 1 ), Activation( LK_ReLU ), Pool( LK_MaxPool, 2, 2 ), Conv( 32, 3, 1, 1 ), Activation( LK_ReLU ),
				Pool( LK_MaxPool, 2, 2 ), Conv( 64, 3, 1, 1 ), Activation( LK_ReLU ), Pool( LK_MaxPool, 2, 2 ), Pool( LK_MeanPool, 4, 4 ),
				Dense( 10 ), Activation( LK_Softmax ) },
			2024 ) )
	{
		// A page thumbnail: ink on slightly yellow paper, channels red, green, blue.
		TextPages::CTextPageStyle style;
		style.Width = Side;
		style.Height = Side;
		style.Dpi = 40;
		style.Margin = 8;
		const TextPages::CTextPage page = TextPages::RenderTextPage( 5, style );
		for( int y = 0; y < Side; y++ ) {
			for( int x = 0; x < Side; x++ ) {
				const float ink = page.Row( y )[x];
				for( const float paper : { 250.f, 246.f, 228.f } ) {
					Input.push_back( ( paper - ink * paper / 255 ) / 255 );
				}
			}
		}
		PeerInput = ToNchw( Input.data(), 1, Nets.Input );
	}
};

std::unique_ptr<CBench> bench;

bool CheckOutputs()
{
	const double difference = RelativeDifference( RunOurs( bench->Nets, 1, bench->Input ), RunPeer( bench->Nets, 1, bench->Input ) );
	std::printf( "outputs differ by %g relative\n", difference );
	return difference <= 1e-5;
}

void OurNetwork( benchmark::State& state )
{
	const Twk::CPtr<Orlix::CSourceLayer> source = Twk::CheckedCast<Orlix::CSourceLayer>( bench->Nets.Ours->GetLayer( "in" ) );
	source->SetBlob( InputBlob( bench->Nets.Ours->GetMathEngine(), 1, bench->Nets.Input, bench->Input ) );
	for( auto _ : state ) {
		bench->Nets.Ours->RunOnce();
		benchmark::DoNotOptimize( Twk::CheckedCast<Orlix::CSinkLayer>( bench->Nets.Ours->GetLayer( "out" ) )->GetBlob()->GetData()[0] );
	}
}

// The argument: OpenCV's thread count (-1 its default).
void OpenCVDnn( benchmark::State& state )
{
	const int threads = cv::getNumThreads();
	cv::setNumThreads( static_cast<int>( state.range( 0 ) ) );
	for( auto _ : state ) {
		bench->Nets.Peer.setInput( bench->PeerInput );
		const cv::Mat output = bench->Nets.Peer.forward();
		benchmark::DoNotOptimize( output.ptr<float>()[0] );
	}
	cv::setNumThreads( threads );
}

} // namespace

BENCHMARK( OurNetwork )->Unit( benchmark::kMillisecond );
BENCHMARK( OpenCVDnn )->Arg( 1 )->Arg( -1 )->MeasureProcessCPUTime()->UseRealTime()->Unit( benchmark::kMillisecond );

// The framework runs around the benchmarks, as in a host.
int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			bench = std::make_unique<CBench>();
			if( !CheckOutputs() ) {
				std::fprintf( stderr, "the networks disagree\n" );
				return false;
			}
			return true;
		},
		[] { bench.reset(); } );
}
