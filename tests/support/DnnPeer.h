// Chains of network layers built twice from one description and one set of
// seeded weights: as a network of the machine-learning layer (objects of
// height x width x channels, channels fastest) and as an OpenCV dnn network
// (NCHW), with the conversions of data between the two layouts. For the
// tests of the layers and the benchmark beside OpenCV.
#pragma once

#include "platform/ml/DnnLayers.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace DnnPeer {

// LK_Transpose exchanges the height and the width (a permute in OpenCV).
enum TLayerKind { LK_Conv, LK_Dense, LK_MaxPool, LK_MeanPool, LK_ReLU, LK_Sigmoid, LK_Tanh, LK_Softmax, LK_Transpose };

// One layer as both networks need it. Kind decides which other fields Build reads: Conv for
// convolutions, Pool for the two poolings, Elements for dense layers, and FreeTerms for
// convolutions and dense layers. The size of the input is not stored, because Build derives it
// from the layers before.
struct CLayerDescription {
	TLayerKind Kind = LK_ReLU;
	Orlix::CConvolutionParams Conv;
	Orlix::CPoolingParams Pool;
	int Elements = 1;
	bool FreeTerms = true;
};

// Square filters with the same stride, padding and dilation both ways; the values are given by
// position, height before width in each pair.
inline CLayerDescription Conv( int filters, int side, int stride = 1, int padding = 0, int dilation = 1 )
{
	CLayerDescription description;
	description.Kind = LK_Conv;
	description.Conv = Orlix::CConvolutionParams{ filters, side, side, stride, stride, padding, padding, dilation, dilation };
	return description;
}

// Filters of height x width, each side padded by half its size (rounded
// down), so that odd filters keep the input's size.
inline CLayerDescription RectConv( int filters, int height, int width, bool freeTerms = true )
{
	CLayerDescription description;
	description.Kind = LK_Conv;
	description.Conv = Orlix::CConvolutionParams{ filters, height, width, 1, 1, height / 2, width / 2, 1, 1 };
	description.FreeTerms = freeTerms;
	return description;
}

// Takes the whole object as its input, whatever its height, width and channels.
inline CLayerDescription Dense( int elements, bool freeTerms = true )
{
	CLayerDescription description;
	description.Kind = LK_Dense;
	description.Elements = elements;
	description.FreeTerms = freeTerms;
	return description;
}

// The kind must be LK_MaxPool or LK_MeanPool, since Build ignores Pool for the others. There is no
// padding.
inline CLayerDescription Pool( TLayerKind kind, int side, int stride )
{
	CLayerDescription description;
	description.Kind = kind;
	description.Pool = Orlix::CPoolingParams{ side, side, stride, stride };
	return description;
}

// For the kinds without settings, which include LK_Softmax and LK_Transpose.
inline CLayerDescription Activation( TLayerKind kind )
{
	CLayerDescription description;
	description.Kind = kind;
	return description;
}

// The size of one object; the number of objects is passed separately when a network runs.
struct CShape {
	int Height = 1;
	int Width = 1;
	int Channels = 1;
};

// The two networks: source "in", layers "l0", "l1", ..., sink "out".
struct CNetworks {
	Twk::CPtr<Orlix::CDnn> Ours;
	cv::dnn::Net Peer;
	CShape Input;
	// The shape after the last layer, which RunOurs needs to reorder the sink's data.
	CShape Output;
};

// Advances the caller's generator, so the values depend on what was drawn before; the order of the
// calls in Build fixes the weights for a seed.
inline std::vector<float> SeededValues( std::mt19937& random, size_t count, float scale )
{
	std::uniform_real_distribution<float> value( -scale, scale );
	std::vector<float> values( count );
	for( float& v : values ) {
		v = value( random );
	}
	return values;
}

// Walks the descriptions once, adding each layer to both networks and keeping in shape the size of
// an object at that point. Weights are drawn once in the channels-last order of our layers and
// rearranged for the peer, so both compute the same function. The layers form a plain chain, and
// each must fit the shape that the one before leaves.
inline CNetworks Build( const CShape& input, const std::vector<CLayerDescription>& layers, unsigned seed,
	Orlix::IMathEngine& engine = *Orlix::GetDefaultMathEngine() )
{
	std::mt19937 random( seed );
	CNetworks nets;
	nets.Ours = new Orlix::CDnn( engine );
	nets.Input = input;
	const Twk::CPtr<Orlix::CSourceLayer> source( new Orlix::CSourceLayer );
	source->SetName( "in" );
	nets.Ours->AddLayer( *source );
	Twk::CString previous = "in";
	CShape shape = input;
	for( size_t i = 0; i < layers.size(); i++ ) {
		const CLayerDescription& description = layers[i];
		const std::string name = "l" + std::to_string( i );
		cv::dnn::LayerParams params;
		Twk::CPtr<Orlix::CBaseLayer> layer;
		switch( description.Kind ) {
			case LK_Conv: {
				const Orlix::CConvolutionParams& p = description.Conv;
				const size_t filterSize = static_cast<size_t>( p.FilterHeight ) * p.FilterWidth * shape.Channels;
				// Dividing by the root of the number of inputs keeps the outputs at a similar size
				// for small and large filters: 3 x 3 x 4 has 36 inputs and a scale of 1/6.
				const float scale = 1.f / std::sqrt( static_cast<float>( filterSize ) );
				const std::vector<float> weights = SeededValues( random, filterSize * p.FilterCount, scale );
				// Drawn even when the layer has no free terms, so that switching them off leaves
				// the weights of the later layers unchanged.
				const std::vector<float> bias = SeededValues( random, static_cast<size_t>( p.FilterCount ), scale );
				const Twk::CPtr<Orlix::CConvLayer> conv( new Orlix::CConvLayer );
				conv->SetFilters( p, shape.Channels, weights, description.FreeTerms ? bias : std::vector<float>() );
				layer = conv.Ptr();
				// Filters of height x width x channels become channels x height x width.
				const int sizes[] = { p.FilterCount, shape.Channels, p.FilterHeight, p.FilterWidth };
				cv::Mat peerWeights( 4, sizes, CV_32F );
				for( int f = 0; f < p.FilterCount; f++ ) {
					for( int y = 0; y < p.FilterHeight; y++ ) {
						for( int x = 0; x < p.FilterWidth; x++ ) {
							for( int c = 0; c < shape.Channels; c++ ) {
								const int index[] = { f, c, y, x };
								// In our order the channel runs fastest: for 3 x 3 filters of 2
								// channels, f = 1, y = 0, x = 2, c = 1 is element 23.
								peerWeights.at<float>( index ) = weights[( ( static_cast<size_t>( f ) * p.FilterHeight + y ) * p.FilterWidth + x ) * shape.Channels + c];
							}
						}
					}
				}
				params.type = "Convolution";
				params.set( "kernel_h", p.FilterHeight );
				params.set( "kernel_w", p.FilterWidth );
				params.set( "stride_h", p.StrideHeight );
				params.set( "stride_w", p.StrideWidth );
				params.set( "pad_h", p.PaddingHeight );
				params.set( "pad_w", p.PaddingWidth );
				params.set( "dilation_h", p.DilationHeight );
				params.set( "dilation_w", p.DilationWidth );
				params.set( "num_output", p.FilterCount );
				params.set( "bias_term", description.FreeTerms );
				params.blobs.push_back( peerWeights );
				if( description.FreeTerms ) {
					// The inner cv::Mat only points at bias, which ends with this case; clone
					// gives the layer its own copy. The const_cast is there for the constructor,
					// and the values are only read.
					params.blobs.push_back( cv::Mat( 1, p.FilterCount, CV_32F, const_cast<float*>( bias.data() ) ).clone() );
				}
				// The span of a dilated filter: side 3 with dilation 2 covers 5 pixels.
				const int windowH = ( p.FilterHeight - 1 ) * p.DilationHeight + 1;
				const int windowW = ( p.FilterWidth - 1 ) * p.DilationWidth + 1;
				// The division rounds down, dropping a last partial step: height 32 with padding
				// 1, window 3 and stride 2 gives 16. The filters become the channels of the next
				// layer.
				shape = CShape{ ( shape.Height + 2 * p.PaddingHeight - windowH ) / p.StrideHeight + 1,
					( shape.Width + 2 * p.PaddingWidth - windowW ) / p.StrideWidth + 1, p.FilterCount };
				break;
			}
			case LK_Dense: {
				const int inputSize = shape.Height * shape.Width * shape.Channels;
				const float scale = 1.f / std::sqrt( static_cast<float>( inputSize ) );
				const std::vector<float> weights = SeededValues( random, static_cast<size_t>( inputSize ) * description.Elements, scale );
				const std::vector<float> bias = SeededValues( random, static_cast<size_t>( description.Elements ), scale );
				const Twk::CPtr<Orlix::CFullyConnectedLayer> dense( new Orlix::CFullyConnectedLayer );
				dense->SetWeights( description.Elements, inputSize, weights, description.FreeTerms ? bias : std::vector<float>() );
				layer = dense.Ptr();
				// Inputs of height, width, channels order become channels, height, width.
				cv::Mat peerWeights( description.Elements, inputSize, CV_32F );
				for( int o = 0; o < description.Elements; o++ ) {
					for( int y = 0; y < shape.Height; y++ ) {
						for( int x = 0; x < shape.Width; x++ ) {
							for( int c = 0; c < shape.Channels; c++ ) {
								// The peer flattens its input as channels, height, width, so the
								// columns must move. For an input of 2 x 3 x 4, the weight at y =
								// 0, x = 1, c = 2 goes from our column 6 to column 13.
								peerWeights.at<float>( o, ( c * shape.Height + y ) * shape.Width + x ) =
									weights[static_cast<size_t>( o ) * inputSize + ( y * shape.Width + x ) * shape.Channels + c];
							}
						}
					}
				}
				params.type = "InnerProduct";
				params.set( "num_output", description.Elements );
				params.set( "bias_term", description.FreeTerms );
				// Flattens everything after the batch axis into one vector for each object.
				params.set( "axis", 1 );
				params.blobs.push_back( peerWeights );
				if( description.FreeTerms ) {
					params.blobs.push_back( cv::Mat( 1, description.Elements, CV_32F, const_cast<float*>( bias.data() ) ).clone() );
				}
				// The outputs become channels of a single pixel, so a softmax after this layer
				// runs over them.
				shape = CShape{ 1, 1, description.Elements };
				break;
			}
			case LK_MaxPool:
			case LK_MeanPool: {
				// The two layer classes are different types, so one side is cast to their base to
				// give the conditional a common type.
				const Twk::CPtr<Orlix::CPoolingLayer> pool( description.Kind == LK_MaxPool ? static_cast<Orlix::CPoolingLayer*>( new Orlix::CMaxPoolingLayer )
																					: new Orlix::CMeanPoolingLayer );
				pool->SetParams( description.Pool );
				layer = pool.Ptr();
				params.type = "Pooling";
				params.set( "pool", description.Kind == LK_MaxPool ? "max" : "ave" );
				params.set( "kernel_h", description.Pool.FilterHeight );
				params.set( "kernel_w", description.Pool.FilterWidth );
				params.set( "stride_h", description.Pool.StrideHeight );
				params.set( "stride_w", description.Pool.StrideWidth );
				// Rounds the output size down, as the shape below does: height 7 with side 2 and
				// stride 2 gives 3, where rounding up would give 4.
				params.set( "ceil_mode", false );
				shape = CShape{ ( shape.Height - description.Pool.FilterHeight ) / description.Pool.StrideHeight + 1,
					( shape.Width - description.Pool.FilterWidth ) / description.Pool.StrideWidth + 1, shape.Channels };
				break;
			}
			case LK_ReLU:
				layer = new Orlix::CReLULayer;
				params.type = "ReLU";
				break;
			case LK_Sigmoid:
				layer = new Orlix::CSigmoidLayer;
				params.type = "Sigmoid";
				break;
			case LK_Tanh:
				layer = new Orlix::CTanhLayer;
				params.type = "TanH";
				break;
			case LK_Softmax:
				layer = new Orlix::CSoftmaxLayer;
				params.type = "Softmax";
				// Axis 1 is the channels in NCHW.
				params.set( "axis", 1 );
				break;
			case LK_Transpose: {
				const Twk::CPtr<Orlix::CTransposeLayer> transpose( new Orlix::CTransposeLayer );
				transpose->SetDimensions( Orlix::BD_Height, Orlix::BD_Width );
				layer = transpose.Ptr();
				params.type = "Permute";
				// Swaps the last two axes of NCHW, height and width, and leaves batch and channels
				// in place.
				const int order[] = { 0, 1, 3, 2 };
				params.set( "order", cv::dnn::DictValue::arrayInt( order, 4 ) );
				shape = CShape{ shape.Width, shape.Height, shape.Channels };
				break;
			}
		}
		layer->SetName( name );
		// Our layers are linked by name, while the peer links each to the one added last; both
		// stay the same chain only if they are added in this order.
		layer->Connect( previous );
		nets.Ours->AddLayer( *layer );
		previous = name;
		params.name = name;
		nets.Peer.addLayerToPrev( params.name, params.type, params );
	}
	const Twk::CPtr<Orlix::CSinkLayer> sink( new Orlix::CSinkLayer );
	sink->SetName( "out" );
	sink->Connect( previous );
	nets.Ours->AddLayer( *sink );
	// Pins the peer to OpenCV's own CPU code, so that results and timings do not depend on which
	// other backends are installed.
	nets.Peer.setPreferableBackend( cv::dnn::DNN_BACKEND_OPENCV );
	nets.Peer.setPreferableTarget( cv::dnn::DNN_TARGET_CPU );
	nets.Output = shape;
	return nets;
}

// Objects of height x width x channels as an NCHW blob.
inline cv::Mat ToNchw( const float* data, int objects, const CShape& shape )
{
	const int sizes[] = { objects, shape.Channels, shape.Height, shape.Width };
	cv::Mat blob( 4, sizes, CV_32F );
	float* out = blob.ptr<float>();
	for( int n = 0; n < objects; n++ ) {
		for( int y = 0; y < shape.Height; y++ ) {
			for( int x = 0; x < shape.Width; x++ ) {
				for( int c = 0; c < shape.Channels; c++ ) {
					// The input is read straight through, so data must hold objects x height x
					// width x channels values. For a 2 x 2 object of 3 channels, the second value
					// read (y = 0, x = 0, c = 1) lands at index 4.
					out[( ( static_cast<size_t>( n ) * shape.Channels + c ) * shape.Height + y ) * shape.Width + x] =
						*data++;
				}
			}
		}
	}
	return blob;
}

// A blob of our network's input of the shape, its objects filled with data.
inline Twk::CPtr<Orlix::CDnnBlob> InputBlob( Orlix::IMathEngine& engine, int objects, const CShape& shape, const std::vector<float>& data )
{
	Orlix::CBlobDesc desc;
	desc.SetDimSize( Orlix::BD_Batch, objects );
	desc.SetDimSize( Orlix::BD_Height, shape.Height );
	desc.SetDimSize( Orlix::BD_Width, shape.Width );
	desc.SetDimSize( Orlix::BD_Channels, shape.Channels );
	const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( engine, desc );
	// The count comes from the vector, which should match the dimensions set above.
	blob->CopyFrom( data.data(), static_cast<int64_t>( data.size() ) );
	return blob;
}

// Runs our network on the input and gives the output as NCHW.
inline cv::Mat RunOurs( CNetworks& nets, int objects, const std::vector<float>& input )
{
	// Finds the ends by the names that Build gave them, so the networks must come from Build.
	const Twk::CPtr<Orlix::CSourceLayer> source = Twk::CheckedCast<Orlix::CSourceLayer>( nets.Ours->GetLayer( "in" ) );
	source->SetBlob( InputBlob( nets.Ours->GetMathEngine(), objects, nets.Input, input ) );
	nets.Ours->RunOnce();
	const Twk::CPtr<Orlix::CDnnBlob> output = Twk::CheckedCast<Orlix::CSinkLayer>( nets.Ours->GetLayer( "out" ) )->GetBlob();
	return ToNchw( output->GetData(), objects, nets.Output );
}

inline cv::Mat RunPeer( CNetworks& nets, int objects, const std::vector<float>& input )
{
	nets.Peer.setInput( ToNchw( input.data(), objects, nets.Input ) );
	// The copy keeps the result apart from the network's own memory, which a later run may
	// overwrite.
	return nets.Peer.forward().clone();
}

// The largest difference over the largest magnitude of the reference.
inline double RelativeDifference( const cv::Mat& ours, const cv::Mat& reference )
{
	// Both are flattened to one row, so a 4-dimensional blob can be compared with the
	// 2-dimensional one of a dense layer; only the number of values has to agree.
	const cv::Mat flatOurs = ours.reshape( 1, 1 );
	const cv::Mat flatReference = reference.reshape( 1, 1 );
	if( flatOurs.total() != flatReference.total() ) {
		// Exceeds any finite tolerance, so results of different sizes fail a comparison.
		return INFINITY;
	}
	const double difference = cv::norm( flatOurs, flatReference, cv::NORM_INF );
	// The floor avoids a division by zero for an all-zero reference. For {1, 2.1} against {1, 2}
	// the result is 0.1 / 2 = 0.05.
	const double magnitude = std::max( cv::norm( flatReference, cv::NORM_INF ), 1e-30 );
	return difference / magnitude;
}

} // namespace DnnPeer
