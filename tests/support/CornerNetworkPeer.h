// The fast crop's corner network built as an OpenCV dnn network from the same
// 19905 floats (W1, b1, W2, b2, W3, b3, W4, b4, W5, b5), whose blocks are
// already in OpenCV's NCHW order: two 3 x 3 stride-2 convolutions with ReLU,
// two inner products of 32 with ReLU, one of 1 and the logistic. Seeded
// weights for both. For the scorer's test and its benchmark.
#pragma once

#include <opencv2/dnn.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace CornerNetworkPeer {

constexpr size_t WeightCount = 19905;

// Weights drawn uniformly within 1 / sqrt (inputs) a layer, the first
// layer's also divided by 255 for byte inputs, so that the last sum stays
// in the logistic's lively range.
inline std::vector<float> SeededWeights( unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<float> weights;
	weights.reserve( WeightCount );
	const auto add = [&]( size_t count, float scale ) {
		std::uniform_real_distribution<float> value( -scale, scale );
		for( size_t i = 0; i < count; i++ ) {
			weights.push_back( value( random ) );
		}
	};
	const float inputScale = 3.f / ( 3.f * 255.f );
	add( 288, inputScale );
	add( 32, 0.5f );
	add( 9216, 2.f / std::sqrt( 288.f ) );
	add( 32, 0.1f );
	add( 9216, 2.f / std::sqrt( 288.f ) );
	add( 32, 0.1f );
	add( 1024, 2.f / std::sqrt( 32.f ) );
	add( 32, 0.1f );
	add( 32, 4.f / std::sqrt( 32.f ) );
	add( 1, 0.5f );
	return weights;
}

inline cv::dnn::Net Build( const std::vector<float>& weights )
{
	cv::dnn::Net net;
	size_t offset = 0;
	const auto take = [&]( std::vector<int> sizes ) {
		cv::Mat blob( static_cast<int>( sizes.size() ), sizes.data(), CV_32F );
		std::copy( weights.begin() + static_cast<std::ptrdiff_t>( offset ), weights.begin() + static_cast<std::ptrdiff_t>( offset + blob.total() ),
			blob.ptr<float>() );
		offset += blob.total();
		return blob;
	};
	int index = 0;
	const auto add = [&]( cv::dnn::LayerParams params, const std::string& type ) {
		params.name = "l" + std::to_string( index++ );
		params.type = type;
		net.addLayerToPrev( params.name, params.type, params );
	};
	const auto relu = [&]() { add( cv::dnn::LayerParams(), "ReLU" ); };
	for( const int channels : { 1, 32 } ) {
		cv::dnn::LayerParams conv;
		conv.set( "kernel_h", 3 );
		conv.set( "kernel_w", 3 );
		conv.set( "stride_h", 2 );
		conv.set( "stride_w", 2 );
		conv.set( "num_output", 32 );
		conv.set( "bias_term", true );
		conv.blobs.push_back( take( { 32, channels, 3, 3 } ) );
		conv.blobs.push_back( take( { 1, 32 } ) );
		add( conv, "Convolution" );
		relu();
	}
	for( const auto& [outputs, inputs] : { std::pair{ 32, 288 }, std::pair{ 32, 32 }, std::pair{ 1, 32 } } ) {
		cv::dnn::LayerParams dense;
		dense.set( "num_output", outputs );
		dense.set( "bias_term", true );
		dense.set( "axis", 1 );
		dense.blobs.push_back( take( { outputs, inputs } ) );
		dense.blobs.push_back( take( { 1, outputs } ) );
		add( dense, "InnerProduct" );
		if( outputs == 32 ) {
			relu();
		}
	}
	add( cv::dnn::LayerParams(), "Sigmoid" );
	net.setPreferableBackend( cv::dnn::DNN_BACKEND_OPENCV );
	net.setPreferableTarget( cv::dnn::DNN_TARGET_CPU );
	return net;
}

// The network's answer on one 16 x 16 patch, row-major.
inline float Run( cv::dnn::Net& net, const float* patch )
{
	const int sizes[] = { 1, 1, 16, 16 };
	cv::Mat input( 4, sizes, CV_32F, const_cast<float*>( patch ) );
	net.setInput( input );
	return net.forward().ptr<float>()[0];
}

} // namespace CornerNetworkPeer
