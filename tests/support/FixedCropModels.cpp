/*
 * Builds small networks whose answers are known in advance and serializes them into the bytes of
 * model files. Each network starts at the source layer "in" and ends in sink layers, whose names
 * are the output names. The constant ones share one form of dense layer and are stored with a
 * filler of fixed size, while the detector and the profile network have no dense layer and so no
 * fixed input size. Install writes such bytes to disk under their names and adds the folder to the
 * search, until Uninstall.
 */
#include "tests/support/FixedCropModels.h"
#include "tests/support/ModelInstall.h"

#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"

#include "platform/ml/DnnLayers.h"

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Geometry.h"

namespace FixedCropModels {

const Twk::CUnicodeString LaunchCriteriaName( u"CropLaunchCriteria.cnnmodel" );
const Twk::CUnicodeString GenericDetectorName( u"CnnCrop.Detector.Generic.cnnmodel" );
const Twk::CUnicodeString DetectorWithIdName( u"CnnCrop.Detector.GenericWithID.cnnmodel" );
const Twk::CUnicodeString ClassifierName( u"CnnCrop.Classifier.cnnmodel" );
const Twk::CUnicodeString RegressorName( u"Image.CnnCrop.Regressor.OnlyID.cnnmodel" );
const Twk::CUnicodeString SimpleCropName( u"Image.CnnCrop.SimpleID.cnnmodel" );
const Twk::CUnicodeString PageCheckName( u"Image.PageCrop.PostClassifier.cnnmodel" );

namespace {

// 8 * 8 * 3 = 192 values, the input length the dense layers are built for; it has to follow the
// filler's size and channel count.
constexpr int WholeImageInputs = WholeImageSide * WholeImageSide * 3;

Twk::CPtr<Orlix::CDnn> NewNetwork()
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	return network;
}

Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> Filler( const Twk::CSize& targetSize = Twk::CSize() )
{
	return Image::Cnn::CreateImageFiller( 3, 2.f / 255, -1.f, targetSize );
}

// A dense layer of the name over "in" (whole images at WholeImageSide)
// whose outputs are the values.
void AddConstant( Orlix::CDnn& network, const char* name, const std::vector<float>& values )
{
	// The weights are a full matrix of zeros, 192 for each value, so two values take 384. Each
	// output is then 0 times the image plus its free term.
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( network, name, { "in" } )
		->SetWeights( static_cast<int>( values.size() ), WholeImageInputs,
			Twk::CArray<float>( values.size() * static_cast<size_t>( WholeImageInputs ), 0.f ), values );
}

CBytes WholeImageModel( Orlix::CDnn& network, const CMetaparams& metaparams = {} )
{
	// The size is a must here: the zero-weight layers take 192 inputs and no other count.
	const auto filler = Filler( Twk::CSize( WholeImageSide, WholeImageSide ) );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( network, filler.Ptr(), metaparams ) );
}

} // namespace

CBytes LaunchModel( const std::vector<float>& outputs )
{
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	AddConstant( *network, "probs", outputs );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ProbsOutput", { "probs" } );
	return WholeImageModel( *network );
}

CBytes PageCheckModel( const std::vector<float>& scores, const CMetaparams& metaparams )
{
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	AddConstant( *network, "scores", scores );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "PageScores", { "scores" } );
	return WholeImageModel( *network, metaparams );
}

CMetaparams ClassifierMetaparams( const char* imageSize, const char* fieldsSize )
{
	return { { "ClassifierImageSize", imageSize }, { "ClassifierFieldsSize", fieldsSize } };
}

CBytes ConstantClassifier( float score, const CMetaparams& metaparams )
{
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	AddConstant( *network, "score", { score } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "Score", { "score" } );
	return WholeImageModel( *network, metaparams );
}

CMetaparams DetectorMetaparams( const char* imageSize, const char* cornerSize, const char* scale )
{
	return { { "DetectorImageSize", imageSize }, { "DetectorCornerSize", cornerSize }, { "DetectorScale", scale } };
}

// scale sets only the pooling; the DetectorScale text comes separately in metaparams, so a caller
// who changes one has to change the other to keep them in step.
CBytes DotDetector( int scale, const CMetaparams& metaparams )
{
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	Orlix::AddLayer<Orlix::CConvLayer>( *network, "first", { "in" } )->SetFilters( Orlix::CConvolutionParams{}, 3, { 1.f, 0.f, 0.f }, {} );
	Orlix::AddLayer<Orlix::CMeanPoolingLayer>( *network, "pool", { "first" } )->SetParams( Orlix::CPoolingParams{ scale, scale, scale, scale } );
	// Negative means become 0, so a cell needs more white than black to show. At scale 4, 12 white
	// and 4 black pixels give (12 - 4) / 16 = 0.5; 4 white and 12 black give -0.5, hence 0.
	Orlix::AddLayer<Orlix::CReLULayer>( *network, "relu", { "pool" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "Maps", { "relu" } );
	const auto filler = Filler();
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network, filler.Ptr(), metaparams ) );
}

CBytes ConstantRegressor( const std::vector<float>& xy, float confidence, bool withConfidence )
{
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	AddConstant( *network, "xy", xy );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "XyMeanOut", { "xy" } );
	if( withConfidence ) {
		AddConstant( *network, "conf", { confidence } );
		Orlix::AddLayer<Orlix::CSinkLayer>( *network, "ConfOut", { "conf" } );
	}
	return WholeImageModel( *network );
}

CBytes ThresholdProfileNetwork( float threshold )
{
	// At threshold 0.5 a gradient of 0.51 gives 1000 * 0.51 - 500 = 10 and a sigmoid of about
	// 0.99995, while 0.49 gives -10 and about 0.00005. A gradient equal to the threshold gives
	// 0.5.
	constexpr float steepness = 1000.f;
	const Twk::CPtr<Orlix::CDnn> network = NewNetwork();
	Orlix::AddLayer<Orlix::CConvLayer>( *network, "threshold", { "in" } )
		->SetFilters( Orlix::CConvolutionParams{}, 4, { steepness, 0.f, 0.f, 0.f }, { -steepness * threshold } );
	Orlix::AddLayer<Orlix::CSigmoidLayer>( *network, "inside", { "threshold" } );
	Orlix::AddLayer<Orlix::CTransposeLayer>( *network, "along", { "inside" } )->SetDimensions( Orlix::BD_Height, Orlix::BD_Width );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "Extent", { "along" } );
	// No filler goes in, since the input is a ready profile of 4 channels and not an image.
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network ) );
}

Twk::CUnicodeString Install( const CNamedModels& models )
{
	const Twk::CUnicodeString folder = Twk::FileSystem::CreateTemporaryDirectory();
	for( const auto& [name, bytes] : models ) {
		Twk::CFile file( Twk::FileSystem::Merge( folder, name ), Twk::CFile::modeCreate | Twk::CFile::modeExclusive | Twk::CFile::modeWrite );
		file.Write( bytes.data(), bytes.size() );
		// Closed before the package is installed, so that the models are complete on disk when
		// first searched.
		file.Close();
	}
	ModelInstall::InstallPackage( folder );
	return folder;
}

void Uninstall()
{
	ModelInstall::Uninstall();
}

} // namespace FixedCropModels
