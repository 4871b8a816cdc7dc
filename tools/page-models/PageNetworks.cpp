#include "tools/page-models/PageNetworks.h"

#include "tools/networks/FrontFeatures.h"

#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/DnnLayers.h"
#include "platform/ml/MathEngine.h"

#include "framework/Errors.h"

#include <array>

namespace PageModels {

namespace {

// The first layer's 3 x 3 filters, on the darkness d = -x of the input x.
// Darkness bands: relu( d - t ).
constexpr std::array<float, 6> Bands = { 0.02f, 0.05f, 0.1f, 0.2f, 0.4f, 0.65f };
// Edges in four directions (across the columns, the rows and the two
// diagonals), each sign a filter of its own.
constexpr float Edges[4][9] = {
	{ -1, 0, 1, -2, 0, 2, -1, 0, 1 },
	{ -1, -2, -1, 0, 0, 0, 1, 2, 1 },
	{ -2, -1, 0, -1, 0, 1, 0, 1, 2 },
	{ 0, -1, -2, 1, 0, -1, 2, 1, 0 },
};
// Dark lines along the rows, the columns, rising and falling.
constexpr float Lines[4][9] = {
	{ -1, -1, -1, 2, 2, 2, -1, -1, -1 },
	{ -1, 2, -1, -1, 2, -1, -1, 2, -1 },
	{ -1, -1, 2, -1, 2, -1, 2, -1, -1 },
	{ 2, -1, -1, -1, 2, -1, -1, -1, 2 },
};
// Over 5 x 5: the mean darkness above two levels (ink nearby), and the
// darkness above and below that mean (fine texture of either sign).
constexpr std::array<float, 2> NearbyInk = { 0.04f, 0.12f };
constexpr int FirstChannels = 6 + 8 + 4 + 2 + 2;
constexpr int Side = 5;
// The second layer: edge strengths above these levels, dark lines above this.
constexpr std::array<float, 4> EdgeLevels = { 0.f, 0.02f, 0.06f, 0.15f };
constexpr float LineLevel = 0.08f;
// Faint ink (between the bands of 0.02 and 0.2) less this times the edges.
constexpr std::array<float, 2> FaintEdgeWeights = { 0.5f, 2.f };
// Fine texture stronger than these levels; faint ink and weak texture less
// this times the ink nearby.
constexpr std::array<float, 4> TextureLevels = { 0.004f, 0.01f, 0.025f, 0.06f };
constexpr float AwayFromInk = 3.f;

Twk::CPtr<Orlix::CDnn> Front( int grid )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	Twk::CArray<float> weights;
	Twk::CArray<float> free;
	// A 3 x 3 kernel on the darkness in the middle of a 5 x 5 filter.
	const auto filter = [&]( const float* kernel, float scale, float bias ) {
		for( int y = 0; y < Side; y++ ) {
			for( int x = 0; x < Side; x++ ) {
				const bool inner = x >= 1 && x <= 3 && y >= 1 && y <= 3;
				weights.push_back( inner ? -kernel[( y - 1 ) * 3 + x - 1] * scale : 0.f );
			}
		}
		free.push_back( bias );
	};
	const auto wide = [&]( float centre, float around, float bias ) {
		for( int i = 0; i < Side * Side; i++ ) {
			weights.push_back( -( around + ( i == Side * Side / 2 ? centre : 0.f ) ) );
		}
		free.push_back( bias );
	};
	const float centre[9] = { 0, 0, 0, 0, 1, 0, 0, 0, 0 };
	for( const float t : Bands ) {
		filter( centre, 1, -t );
	}
	for( const auto& edge : Edges ) {
		filter( edge, 1.f / 8, 0 );
		filter( edge, -1.f / 8, 0 );
	}
	for( const auto& line : Lines ) {
		filter( line, 1.f / 6, 0 );
	}
	const float mean = 1.f / ( Side * Side );
	for( const float t : NearbyInk ) {
		wide( 0, mean, -t );
	}
	wide( 1, -mean, 0 );
	wide( -1, mean, 0 );
	TWK_ASSERT( static_cast<int>( free.size() ) == FirstChannels );
	Orlix::CConvolutionParams first;
	first.FilterCount = FirstChannels;
	first.FilterHeight = first.FilterWidth = Side;
	first.PaddingHeight = first.PaddingWidth = Side / 2;
	Orlix::AddLayer<Orlix::CConvLayer>( *network, "conv1", { "in" } )->SetFilters( first, 1, weights, free );
	Orlix::AddLayer<Orlix::CReLULayer>( *network, "relu1", { "conv1" } );
	// The second layer, 1 x 1: bands, edge strengths, lines, faint ink.
	weights.clear();
	free.clear();
	const auto combination = [&]( const std::vector<std::pair<int, float>>& terms, float bias ) {
		std::array<float, FirstChannels> row{};
		for( const auto& [channel, weight] : terms ) {
			row[static_cast<size_t>( channel )] += weight;
		}
		weights.insert( weights.end(), row.begin(), row.end() );
		free.push_back( bias );
	};
	for( int b = 0; b < 6; b++ ) {
		combination( { { b, 1.f } }, 0 );
	}
	for( int o = 0; o < 4; o++ ) {
		for( const float level : EdgeLevels ) {
			combination( { { 6 + 2 * o, 1.f }, { 7 + 2 * o, 1.f } }, -level );
		}
	}
	for( int l = 0; l < 4; l++ ) {
		combination( { { 14 + l, 1.f } }, 0 );
	}
	for( int l = 0; l < 4; l++ ) {
		combination( { { 14 + l, 1.f } }, -LineLevel );
	}
	for( const float a : FaintEdgeWeights ) {
		std::vector<std::pair<int, float>> terms = { { 0, 1.f }, { 3, -1.f } };
		for( int e = 6; e < 14; e++ ) {
			terms.emplace_back( e, -a );
		}
		combination( terms, 0 );
	}
	for( int n = 0; n < 2; n++ ) {
		combination( { { 0, 1.f }, { 3, -1.f }, { 18 + n, -AwayFromInk } }, 0 );
	}
	for( const float level : TextureLevels ) {
		combination( { { 20, 1.f }, { 21, 1.f } }, -level );
	}
	for( int n = 0; n < 2; n++ ) {
		combination( { { 20, 1.f }, { 21, 1.f }, { 18 + n, -AwayFromInk } }, -TextureLevels[0] );
	}
	TWK_ASSERT( static_cast<int>( free.size() ) == FrontChannels );
	Orlix::CConvolutionParams second;
	second.FilterCount = FrontChannels;
	Orlix::AddLayer<Orlix::CConvLayer>( *network, "conv2", { "relu1" } )->SetFilters( second, FirstChannels, weights, free );
	Orlix::AddLayer<Orlix::CReLULayer>( *network, "relu2", { "conv2" } );
	Orlix::CPoolingParams pooling;
	pooling.FilterHeight = pooling.FilterWidth = pooling.StrideHeight = pooling.StrideWidth = InputSide / grid;
	Orlix::AddLayer<Orlix::CMeanPoolingLayer>( *network, "pool", { "relu2" } )->SetParams( pooling );
	return network;
}

Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> Filler()
{
	// Brightness / 255 - 1: white is 0, the zero padding's value.
	return Image::Cnn::CreateImageFiller( 1, 1.f / 255, -1.f );
}

} // namespace

CFrontNetwork::CFrontNetwork( int grid ) : grid( grid )
{
	TWK_ASSERT( grid >= 1 && InputSide % grid == 0 );
	front = FitNetworks::FeatureStorage( *Front( grid ), "pool", Filler().Ptr() );
}

std::vector<float> CFrontNetwork::Features( Image::IImage* image ) const
{
	return FitNetworks::FrontFeatures( *front, image, FeatureCount() );
}

std::vector<uint8_t> CFrontNetwork::ModelFile( const Fit::CSoftmaxFit& head ) const
{
	TWK_ASSERT( head.Features == FeatureCount() );
	const Twk::CPtr<Orlix::CDnn> network = Front( grid );
	Twk::CArray<float> weights;
	Twk::CArray<float> free;
	const size_t row = static_cast<size_t>( head.Features ) + 1;
	for( size_t c = 0; c < static_cast<size_t>( head.Classes ); c++ ) {
		for( size_t i = 0; i < row - 1; i++ ) {
			weights.push_back( static_cast<float>( head.Weights[c * row + i] ) );
		}
		free.push_back( static_cast<float>( head.Weights[c * row + row - 1] ) );
	}
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "head", { "pool" } )->SetWeights( head.Classes, head.Features, weights, free );
	Orlix::AddLayer<Orlix::CSoftmaxLayer>( *network, "softmax", { "head" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ProbsOutput", { "softmax" } );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network, Filler().Ptr() ) );
}

} // namespace PageModels
