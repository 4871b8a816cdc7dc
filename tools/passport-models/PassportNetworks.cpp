/*
 * Assembles small page networks layer by layer and wraps them as crop classifiers.
 * BuildPageClassifier does the work from a description: sources come first, then pooling if the
 * image is read, a dense layer, an optional sigmoid and one or two sinks. The constant and
 * mean-red builders only fill in a description, and SavePagesModel turns two finished classifiers
 * into the bytes of one model.
 */
#include "tools/passport-models/PassportNetworks.h"

#include "image/models/ModelWriters.h"
#include "image/models/SourceBlobFillers.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnLayers.h"

#include "framework/Errors.h"

#include <string>

namespace PassportModels {

namespace {

// Dimensions other than these three keep the descriptor's defaults.
Orlix::CBlobDesc SourceDesc( int height, int width, int channels )
{
	Orlix::CBlobDesc desc;
	desc.SetDimSize( Orlix::BD_Height, height );
	desc.SetDimSize( Orlix::BD_Width, width );
	desc.SetDimSize( Orlix::BD_Channels, channels );
	return desc;
}

} // namespace

// The pooling side must divide 80, and there must be at least one bias, since the number of biases
// sets the number of outputs. The network is created on the math engine of the classifier's own
// wrapper, which receives it at the end.
Twk::CPtr<Image::CCnnPassportCropClassifier> BuildPageClassifier( const CPageNetwork& description )
{
	TWK_ASSERT( PageSide % description.PoolSide == 0 && !description.Biases.empty() );
	const Twk::CPtr<Image::CCnnPassportCropClassifier> classifier = new Image::CCnnPassportCropClassifier;
	Orlix::CDnnWrapper& wrapper = classifier->Network;
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( wrapper.GetMathEngine() ) );
	Twk::CArray<Twk::CPtr<Orlix::IDnnSourceBlobFiller>> fillers;
	Twk::CArray<Orlix::CBlobDesc> descs;
	for( int i = 0; i < description.ImageSources; i++ ) {
		Orlix::AddLayer<Orlix::CSourceLayer>( *network, ( "Image" + std::to_string( i ) ).c_str() );
		// Fillers and descriptors are appended in step with the source layers, images before
		// geometry, so that the same index means the same source in all three.
		fillers.push_back( Twk::CPtr<Orlix::IDnnSourceBlobFiller>( new Image::CImageSourceBlobFiller ) );
		descs.push_back( SourceDesc( PageSide, PageSide, 3 ) );
	}
	for( int i = 0; i < description.GeometrySources; i++ ) {
		Orlix::AddLayer<Orlix::CSourceLayer>( *network, ( "Geometry" + std::to_string( i ) ).c_str() );
		fillers.push_back( Twk::CPtr<Orlix::IDnnSourceBlobFiller>( new Image::CGeometryFeaturesSourceBlobFiller ) );
		descs.push_back( SourceDesc( 1, 1, description.GeometryFeatures ) );
	}
	const int outputs = static_cast<int>( description.Biases.size() );
	int inputSize = 0;
	const char* denseInput = nullptr;
	// A geometry source takes precedence: the image sources then stay unread and no pooling layer
	// is added.
	if( description.GeometrySources > 0 ) {
		denseInput = "Geometry0";
		inputSize = description.GeometryFeatures;
	} else {
		TWK_ASSERT( description.ImageSources > 0 );
		const auto pooling = Orlix::AddLayer<Orlix::CMeanPoolingLayer>( *network, "Pooling", { "Image0" } );
		// Window and stride are equal, so the cells tile the page without overlap. A side of 80
		// leaves 3 inputs, a side of 10 leaves 8 * 8 * 3 = 192.
		pooling->SetParams( Orlix::CPoolingParams{ description.PoolSide, description.PoolSide, description.PoolSide, description.PoolSide } );
		denseInput = "Pooling";
		const int cells = PageSide / description.PoolSide;
		inputSize = cells * cells * 3;
	}
	const auto dense = Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "Dense", { denseInput } );
	Twk::CArray<float> weights( description.Weights.begin(), description.Weights.end() );
	// Without weights the dense layer ignores its input and answers the biases alone;
	// ConstantPageClassifier rests on this. Weights that are given must number outputs *
	// inputSize.
	if( weights.empty() ) {
		weights.assign( static_cast<size_t>( outputs * inputSize ), 0.f );
	}
	TWK_ASSERT( weights.size() == static_cast<size_t>( outputs * inputSize ) );
	dense->SetWeights( outputs, inputSize, weights, Twk::CArray<float>( description.Biases.begin(), description.Biases.end() ) );
	const char* last = "Dense";
	if( description.Sigmoid ) {
		Orlix::AddLayer<Orlix::CSigmoidLayer>( *network, "Sigmoid", { "Dense" } );
		last = "Sigmoid";
	}
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "Output", { last } );
	// Both sinks read the same last layer, so with a sigmoid the second one also gets its answer.
	if( description.TwoSinks ) {
		Orlix::AddLayer<Orlix::CSinkLayer>( *network, "SecondOutput", { last } );
	}
	wrapper.SetDnn( *network, fillers, descs );
	return classifier;
}

// No sigmoid is set, so p comes out as given.
Twk::CPtr<Image::CCnnPassportCropClassifier> ConstantPageClassifier( float p )
{
	CPageNetwork description;
	description.Biases = { p };
	return BuildPageClassifier( description );
}

// Pooling over the whole page leaves three means, with red last. With scale = 0.5 and shift = 0.5,
// a page of red 255 gives 1 and a page of red 0 gives 0.
Twk::CPtr<Image::CCnnPassportCropClassifier> MeanRedPageClassifier( float scale, float shift )
{
	CPageNetwork description;
	description.Weights = { 0.f, 0.f, scale };
	description.Biases = { shift };
	return BuildPageClassifier( description );
}

// The order counts: the first argument is the network for first pages.
std::vector<uint8_t> SavePagesModel( const Image::CCnnPassportCropClassifier& first, const Image::CCnnPassportCropClassifier& second )
{
	return Image::SavePassportPagesClassifier( first, second );
}

} // namespace PassportModels
