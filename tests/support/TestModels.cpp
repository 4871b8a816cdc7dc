/*
 * Supplies models whose answers are known beforehand. The two classic models ignore the vector
 * they are given. The network functions differ in the weights and free terms they choose: both
 * hand them to DenseNetwork, which wires source, dense layer, optional softmax and sink, and
 * returns the serialized storage with its image filler.
 */
#include "tests/support/TestModels.h"

#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/DnnLayers.h"
#include "platform/ml/MathEngine.h"

#include "framework/Archive.h"

#include <cmath>

namespace TestModels {

ORLIX_REGISTER_MODEL( CFixedAnswerModel, "Tests.FixedAnswerModel" );
ORLIX_REGISTER_MODEL( CDecliningModel, "Tests.DecliningModel" );

bool CFixedAnswerModel::Classify( const Orlix::CFloatVectorDesc&, Orlix::CClassificationResult& result ) const
{
	result.Probability = { class0, 1 - class0 };
	// A tie goes to class 0: 0.5 prefers class 0, 0.49 class 1.
	result.PreferredClass = class0 >= 0.5 ? 0 : 1;
	result.ExceptionProbability = 0;
	return true;
}

void CFixedAnswerModel::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive.Write( &class0, sizeof( class0 ) );
	} else {
		archive.Read( &class0, sizeof( class0 ) );
	}
}

bool CDecliningModel::Classify( const Orlix::CFloatVectorDesc&, Orlix::CClassificationResult& ) const
{
	return false;
}

void CDecliningModel::Serialize( Twk::CArchive& )
{
}

namespace {

// The network of one image source and one dense layer over it.
std::vector<uint8_t> DenseNetwork( int side, const Twk::CArray<float>& weights, const Twk::CArray<float>& freeTerms, bool softmax,
	const std::string& outputName )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	// One output per free term, so weights must hold side x side values for each of them, output
	// after output.
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "dense", { "in" } )
		->SetWeights( static_cast<int>( freeTerms.size() ), side * side, weights, freeTerms );
	const char* last = "dense";
	if( softmax ) {
		Orlix::AddLayer<Orlix::CSoftmaxLayer>( *network, "softmax", { "dense" } );
		last = "softmax";
	}
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, outputName.c_str(), { last } );
	const Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> filler = Image::Cnn::CreateImageFiller( 1, 1.f / 255, 0.f );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network, filler.Ptr() ) );
}

} // namespace

std::vector<uint8_t> FixedOutputNetwork( int side, const std::vector<float>& values, bool softmax, const std::string& outputName )
{
	Twk::CArray<float> freeTerms;
	for( const float value : values ) {
		// Softmax divides by the sum, so only positive values that sum to 1 come out unchanged:
		// 0.2 and 0.8 do, 1 and 3 give 0.25 and 0.75.
		freeTerms.push_back( softmax ? std::log( value ) : value );
	}
	return DenseNetwork( side, Twk::CArray<float>( values.size() * static_cast<size_t>( side * side ), 0.f ), freeTerms, softmax, outputName );
}

std::vector<uint8_t> MeanLevelNetwork( int side, float slope, float middle )
{
	const size_t inputs = static_cast<size_t>( side ) * static_cast<size_t>( side );
	// Class 0 scores slope x (mean - middle), class 1 scores 0.
	Twk::CArray<float> weights( 2 * inputs, 0.f );
	// Sharing the slope among the pixels makes the weighted sum slope x mean. With side 2, slope 8
	// and middle 0.5 each weight is 2 and the free term -4, so a white image scores 4.
	std::fill( weights.begin(), weights.begin() + static_cast<ptrdiff_t>( inputs ), slope / static_cast<float>( inputs ) );
	return DenseNetwork( side, weights, { -slope * middle, 0.f }, true, "ProbsOutput" );
}

} // namespace TestModels
