/*
 * Builds a small convolutional network with hand-set filters and runs it in two roles. The
 * constructor stores it cut at its pooling layer, and Features reads the numbers a linear fit is
 * made on. ModelFile builds the same layers again and appends the fitted head. Both roles share
 * one builder and one filler, so a change to either alters the features, and heads fitted earlier
 * no longer match.
 */
#include "tools/crop-models/CropCheckNetworks.h"

#include "tools/networks/FrontFeatures.h"

#include "image/models/ModelWriters.h"

#include "platform/ml/DnnLayers.h"
#include "platform/ml/MathEngine.h"

#include "framework/Errors.h"

#include <array>
#include <cmath>

namespace CropModels {

namespace {

// Darkness above these levels (the first is the darkness itself).
constexpr std::array<float, 3> Levels = { 0.f, 0.25f, 0.5f };
// Sobel kernels across the columns and across the rows.
constexpr float Edges[2][9] = {
	{ -1, 0, 1, -2, 0, 2, -1, 0, 1 },
	{ -1, -2, -1, 0, 0, 0, 1, 2, 1 },
};

Twk::CPtr<Orlix::CDnn> Front( int side, int grid )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	Twk::CArray<float> weights;
	Twk::CArray<float> free;
	// The kernel on the darkness d = -x of the input x.
	const auto filter = [&]( const float* kernel, float scale, float bias ) {
		// The input is -d, so negated weights give the kernel's response to d; the bias is added
		// unchanged.
		for( int i = 0; i < 9; i++ ) {
			weights.push_back( -kernel[i] * scale );
		}
		free.push_back( bias );
	};
	const float centre[9] = { 0, 0, 0, 0, 1, 0, 0, 0, 0 };
	// With the ReLU, a darkness of 0.6 gives 0.6, 0.35 and 0.1 on these three channels.
	for( const float level : Levels ) {
		filter( centre, 1, -level );
	}
	// The positive Sobel weights sum to 4, so a full white to black step gives 1 after the
	// division. The ReLU drops negative responses, hence a second filter of opposite sign.
	for( const auto& edge : Edges ) {
		filter( edge, 1.f / 4, 0 );
		filter( edge, -1.f / 4, 0 );
	}
	TWK_ASSERT( static_cast<int>( free.size() ) == CCheckNetwork::Channels );
	Orlix::CConvolutionParams conv;
	conv.FilterCount = CCheckNetwork::Channels;
	conv.FilterHeight = conv.FilterWidth = 3;
	// One pixel of padding keeps the convolution's output at side x side, so the pooling windows
	// tile it exactly: 128 over a grid of 16 gives 8 x 8 cells.
	conv.PaddingHeight = conv.PaddingWidth = 1;
	Orlix::AddLayer<Orlix::CConvLayer>( *network, "conv", { "in" } )->SetFilters( conv, 1, weights, free );
	Orlix::AddLayer<Orlix::CReLULayer>( *network, "relu", { "conv" } );
	Orlix::CPoolingParams pooling;
	pooling.FilterHeight = pooling.FilterWidth = pooling.StrideHeight = pooling.StrideWidth = side / grid;
	Orlix::AddLayer<Orlix::CMeanPoolingLayer>( *network, "pool", { "relu" } )->SetParams( pooling );
	return network;
}

Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> Filler( int side, bool targetSize )
{
	// Brightness / 255 - 1: white is 0, the zero padding's value.
	return Image::Cnn::CreateImageFiller( 1, 1.f / 255, -1.f, targetSize ? Twk::CSize( side, side ) : Twk::CSize() );
}

} // namespace

CCheckNetwork::CCheckNetwork( int side, int grid, bool targetSize ) : side( side ), grid( grid ), targetSize( targetSize )
{
	TWK_ASSERT( grid >= 1 && side % grid == 0 );
	front = FitNetworks::FeatureStorage( *Front( side, grid ), "pool", Filler( side, targetSize ).Ptr() );
}

std::vector<float> CCheckNetwork::Features( Image::IImage* image ) const
{
	return FitNetworks::FrontFeatures( *front, image, FeatureCount() );
}

std::vector<uint8_t> CCheckNetwork::ModelFile( const Fit::CLinearFit& head, int positiveClass, float threshold,
	const std::vector<std::pair<Twk::CString, Twk::CString>>& metaparams ) const
{
	TWK_ASSERT( head.Weights.size() == static_cast<size_t>( FeatureCount() ) + 1 );
	// Thresholds of 0 and 1 are excluded because their log-odds are infinite.
	TWK_ASSERT( ( positiveClass == 0 || positiveClass == 1 ) && threshold > 0 && threshold < 1 );
	const Twk::CPtr<Orlix::CDnn> network = Front( side, grid );
	// The other class scores 0; the positive one the fit's log-odds moved by
	// the log-odds of the threshold, so that the softmax passes the
	// threshold where the fit's probability passes one half.
	Twk::CArray<float> weights;
	Twk::CArray<float> free;
	for( int c = 0; c < 2; c++ ) {
		const bool positive = c == positiveClass;
		for( int i = 0; i < FeatureCount(); i++ ) {
			weights.push_back( positive ? static_cast<float>( head.Weights[static_cast<size_t>( i )] ) : 0.f );
		}
		// For a threshold of 0.8 the shift is ln 4, about 1.386: a fit score of 0 then yields a
		// softmax probability of exactly 0.8.
		const double shift = std::log( threshold / ( 1.0 - threshold ) );
		free.push_back( positive ? static_cast<float>( head.Weights.back() + shift ) : 0.f );
	}
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "head", { "pool" } )->SetWeights( 2, FeatureCount(), weights, free );
	Orlix::AddLayer<Orlix::CSoftmaxLayer>( *network, "softmax", { "head" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ProbsOutput", { "softmax" } );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network, Filler( side, targetSize ).Ptr(), metaparams ) );
}

} // namespace CropModels
