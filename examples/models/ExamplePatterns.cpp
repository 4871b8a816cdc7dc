/*
 * The models are built from code alone, serialized to bytes by the model writers and put into
 * package writers under the fixed names. The folder package is the base; the zip package takes it
 * over and adds the network once more as a string blob. Fixed seeds make repeated calls give the
 * same weights. Nothing is written to disk here: the caller chooses the form by calling
 * WriteFolder or WriteZip on the result.
 */
#include "examples/models/ExamplePatterns.h"

#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/ClassicModels.h"
#include "platform/ml/DnnLayers.h"

#include <random>

namespace ExamplePatterns {

const char16_t* const CnnModelName = u"Image.Example.cnnmodel";
const char16_t* const CnnBlobModelName = u"Image.ExampleBlob.cnnmodel";
const char16_t* const ClassifierModelName = u"Image.ExampleClassifier.imodel";

namespace {

Twk::CArray<float> Seeded( size_t count, unsigned seed )
{
	std::mt19937 random( seed );
	std::uniform_real_distribution<float> value( -1.f, 1.f );
	Twk::CArray<float> values( count );
	// The standard fixes the generator's sequence but not the distribution's way to a float, so
	// the values repeat within one standard library and may differ in another.
	for( float& v : values ) {
		v = value( random );
	}
	return values;
}

} // namespace

Twk::CPtr<Orlix::CDnn> CreateNetwork()
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	const int inputSize = InputSide * InputSide * 3;
	// 4 * 4 * 3 = 48 inputs and 3 outputs need 144 weights; the second seed keeps the last three
	// values from repeating the first three weights.
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "dense", { "in" } )
		->SetWeights( OutputCount, inputSize, Seeded( static_cast<size_t>( OutputCount * inputSize ), 27 ), Seeded( OutputCount, 28 ) );
	Orlix::AddLayer<Orlix::CSoftmaxLayer>( *network, "softmax", { "dense" } );
	Orlix::AddLayer<Orlix::CSigmoidLayer>( *network, "sigmoid", { "dense" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ProbsOutput", { "softmax" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ConfOut", { "sigmoid" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "XyMeanOut", { "dense" } );
	return network;
}

std::vector<uint8_t> CnnModelFile()
{
	const Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> filler = Image::Cnn::CreateImageFiller( 3, 1.f / 255, 0.f );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *CreateNetwork(), filler.Ptr() ) );
}

Twk::CPtr<Orlix::IModel> CreateClassifier()
{
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	// These four values are exact in binary, so storing them as float or double rounds nothing.
	model->SetWeights( 2, 3, { 0.5, -1.0, 2.0, 0.25 } );
	return Twk::CPtr<Orlix::IModel>( model.Ptr() );
}

std::vector<uint8_t> ClassifierModelFile()
{
	return Image::SaveModelRecord( CreateClassifier().Ptr() );
}

Drennix::CModelPackageWriter FolderPackage()
{
	Drennix::CModelPackageWriter package;
	package.AddFile( CnnModelName, CnnModelFile() );
	package.AddFile( ClassifierModelName, ClassifierModelFile() );
	return package;
}

Drennix::CModelPackageWriter ZipPackage()
{
	Drennix::CModelPackageWriter package = FolderPackage();
	package.AddStringBlob( CnnBlobModelName, CnnModelFile() );
	return package;
}

} // namespace ExamplePatterns
