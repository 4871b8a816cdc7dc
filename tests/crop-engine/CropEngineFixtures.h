// Pages and models of the crop engine tests: images made from cv::Mat (gray
// bytes are ink, 0 white), a page of one shade drawn on a table of another
// with antialiased edges, and fixed-answer crop classifiers (boosted trees of
// one leaf or one split, in the Vtm form) installed under the three names
// the engine asks the model cache for, and crop-enough networks whose
// outputs are their biases.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"
#include "image/module/Image.h"

#include "platform/ml/ClassicModels.h"
#include "platform/ml/DnnLayers.h"

#include "framework/Geometry.h"

#include "tests/support/ModelInstall.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace CropEngineTests {

using CQuadrangle = std::array<Twk::CPoint, 4>;

// A gray (CV_8UC1, ink) or RGB (CV_8UC3, blue green red) heap image.
inline Twk::CPtr<Image::IImage> ImageOf( const cv::Mat& mat, int resolution = 300 )
{
	return TransformTests::RasterImage( mat, resolution, resolution );
}

// A page of pageInk on a table of tableInk (gray ink bytes), its corners
// positions; three channels of the brightness for RGB.
inline cv::Mat DrawnPage( cv::Size size, const CQuadrangle& corners, int tableInk = 170, int pageInk = 20, bool rgb = false )
{
	cv::Mat mat( size, CV_8UC1, cv::Scalar( tableInk ) );
	// Antialiased, corners to a sixteenth of a pixel, positions to pixel centres.
	std::vector<cv::Point> polygon;
	for( const Twk::CPoint& corner : corners ) {
		polygon.emplace_back( corner.x * 16 - 8, corner.y * 16 - 8 );
	}
	cv::fillConvexPoly( mat, polygon, cv::Scalar( pageInk ), cv::LINE_AA, 4 );
	if( !rgb ) {
		return mat;
	}
	cv::Mat bright = 255 - mat;
	cv::Mat colour;
	cv::cvtColor( bright, colour, cv::COLOR_GRAY2BGR );
	return colour;
}

// A two-class boosted model: one leaf of the value, or one split on the
// feature at the threshold (low at or below it, high above).
inline Twk::CPtr<Orlix::IModel> BoostModel( int feature, float threshold, double low, double high )
{
	using CNode = Orlix::CGradientBoostModel::CNode;
	const Twk::CPtr<Orlix::CGradientBoostModel> model = new Orlix::CGradientBoostModel;
	Orlix::CGradientBoostModel::CTree tree;
	if( feature < 0 ) {
		tree.push_back( CNode{ -1, 0, 0, 0, low } );
	} else {
		tree.push_back( CNode{ feature, threshold, 1, 2, 0 } );
		tree.push_back( CNode{ -1, 0, 0, 0, low } );
		tree.push_back( CNode{ -1, 0, 0, 0, high } );
	}
	model->SetEnsembles( 2, 1.0, { Orlix::CGradientBoostModel::CEnsemble{ tree } } );
	return Twk::CPtr<Orlix::IModel>( model.Ptr() );
}

inline Twk::CPtr<Orlix::IModel> ConstantModel( double value )
{
	return BoostModel( -1, 0, value, value );
}

// The feature "Area Part" of the crop features.
constexpr int AreaPartFeature = 4;

// Prefers quadrangles below 90 % of the image (class 1 probability 0.88
// against 0.12).
inline Twk::CPtr<Orlix::IModel> SmallerThanImageModel()
{
	return BoostModel( AreaPartFeature, 0.9f, 2.0, -2.0 );
}

inline const Twk::CUnicodeString CropClassifierNames[] = { u"CropClassifierPhoto.imodel", u"CropClassifierScan.imodel",
	u"CropClassifierGeneric.imodel" };

// The files (whole, or as given) under the three classifiers' names, in the
// package searched first until the object goes.
class CInstalledClassifiers {
public:
	explicit CInstalledClassifiers( const Twk::CPtr<Orlix::IModel>& model ) : CInstalledClassifiers( Image::SaveVtmModel( model.Ptr() ) ) {}
	explicit CInstalledClassifiers( const std::vector<uint8_t>& bytes )
	{
		ModelInstall::CNamedFiles files;
		for( const Twk::CUnicodeString& name : CropClassifierNames ) {
			files.emplace_back( name, bytes );
		}
		ModelInstall::InstallFiles( files );
	}
	CInstalledClassifiers( const CInstalledClassifiers& ) = delete;
	CInstalledClassifiers& operator=( const CInstalledClassifiers& ) = delete;
	~CInstalledClassifiers() { ModelInstall::Uninstall(); }
};

// A network over 224 x 224 brightness whose outputs are its biases.
inline std::vector<uint8_t> CropEnoughNetworkFile( const std::vector<float>& outputs )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	const int side = 224;
	const int outputCount = static_cast<int>( outputs.size() );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "dense", { "in" } )
		->SetWeights( outputCount, side * side, Twk::CArray<float>( static_cast<size_t>( outputCount * side * side ), 0.f ),
			Twk::CArray<float>( outputs.begin(), outputs.end() ) );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "scores", { "dense" } );
	const Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> filler = Image::Cnn::CreateImageFiller( 1, 1.f / 255, 0.f );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *network, filler.Ptr() ) );
}

class CInstalledCriterion {
public:
	explicit CInstalledCriterion( const std::vector<float>& outputs )
	{
		ModelInstall::InstallFiles( { { u"CropEnoughCriteria.cnnmodel", CropEnoughNetworkFile( outputs ) } } );
	}
	CInstalledCriterion( const CInstalledCriterion& ) = delete;
	CInstalledCriterion& operator=( const CInstalledCriterion& ) = delete;
	~CInstalledCriterion() { ModelInstall::Uninstall(); }
};

} // namespace CropEngineTests
