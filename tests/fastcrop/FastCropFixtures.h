// Fixtures of the fast crop's tests: buffers and wrappers from cv::Mat and
// back, settings, working images of photo scenes, and fixed-answer
// classifiers.
#pragma once

#include "image/fastcrop/BufferImage.h"
#include "image/fastcrop/Preprocessor.h"

#include "platform/ml/ClassicModels.h"

#include "examples/pages/PhotoScenes.h"
#include "tests/transform/TransformFixtures.h"

#include <opencv2/core.hpp>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace FastCropTests {

using Image::FastCrop::CBufferImageWrapper;
using Image::FastCrop::CImageBuffer;
using TransformTests::ImageMat;
using TransformTests::RasterImage;

// An 8-bit or 24-bit buffer of the pixels, rows a stride apart (at least
// the row's bytes).
inline CImageBuffer Buffer( const cv::Mat& mat, int stride = 0 )
{
	const int bits = mat.type() == CV_8UC3 ? 24 : 8;
	const int rowBytes = mat.cols * bits / 8;
	CImageBuffer buffer;
	buffer.Create( mat.cols, mat.rows, bits, stride > 0 ? stride : rowBytes );
	for( int y = 0; y < mat.rows; y++ ) {
		std::memcpy( buffer.Row( y ), mat.ptr( y ), static_cast<size_t>( rowBytes ) );
	}
	return buffer;
}

inline cv::Mat BufferMat( const CImageBuffer& buffer )
{
	const int type = buffer.BitsPerPixel == 24 ? CV_8UC3 : CV_8UC1;
	cv::Mat mat( buffer.Height, buffer.Width, type );
	for( int y = 0; y < buffer.Height; y++ ) {
		std::memcpy( mat.ptr( y ), buffer.Row( y ), mat.elemSize() * static_cast<size_t>( buffer.Width ) );
	}
	return mat;
}

inline Twk::CPtr<Image::IImage> Wrapper( const cv::Mat& gray )
{
	CImageBuffer buffer = Buffer( gray );
	return Twk::CPtr<Image::IImage>( new CBufferImageWrapper( buffer ) );
}

inline double MaxDifference( const cv::Mat& a, const cv::Mat& b )
{
	return cv::norm( a, b, cv::NORM_INF );
}

inline Image::FastCrop::CPreprocessingSettings Settings( int log2, int medianPasses = 1, int magnitude = 4, int support = 8, int offset = 0,
	int percent = 100 )
{
	Image::FastCrop::CPreprocessingSettings settings;
	settings.ChannelDeviationPercent = percent;
	settings.WorkingSizeLog2 = log2;
	settings.MedianPasses = medianPasses;
	settings.EdgeMagnitudeThreshold = magnitude;
	settings.EdgeSupportThreshold = support;
	settings.EdgeOutputOffset = offset;
	return settings;
}

inline cv::Mat RandomMat( int width, int height, int type, unsigned seed )
{
	cv::Mat mat( height, width, type );
	cv::RNG random( seed );
	random.fill( mat, cv::RNG::UNIFORM, 0, 256 );
	return mat;
}

// Smooth shapes with noise: a picture with edges of every direction.
inline cv::Mat ShapesMat( int width, int height, unsigned seed )
{
	cv::RNG random( seed );
	cv::Mat mat( height, width, CV_8UC1, cv::Scalar( random.uniform( 0, 256 ) ) );
	for( int i = 0; i < 12; i++ ) {
		const cv::Point centre( random.uniform( 0, width ), random.uniform( 0, height ) );
		const cv::Size axes( random.uniform( 2, std::max( 3, width / 2 ) ), random.uniform( 2, std::max( 3, height / 2 ) ) );
		cv::ellipse( mat, centre, axes, random.uniform( 0, 180 ), 0, 360, cv::Scalar( random.uniform( 0, 256 ) ), cv::FILLED, cv::LINE_AA );
	}
	cv::Mat noise( height, width, CV_8UC1 );
	random.fill( noise, cv::RNG::NORMAL, 0, 3 );
	return mat + noise;
}

// A linear model of two classes: weights of some features and a free term.
inline Twk::CPtr<Orlix::IModel> LinearModel( int featureCount, std::initializer_list<std::pair<int, double>> featureWeights, double bias )
{
	Twk::CArray<double> weights( static_cast<size_t>( featureCount ) + 1, 0.0 );
	for( const auto& [feature, weight] : featureWeights ) {
		weights[static_cast<size_t>( feature )] = weight;
	}
	weights.back() = bias;
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	model->SetWeights( 2, featureCount, weights );
	return Twk::CPtr<Orlix::IModel>( model.Ptr() );
}

// The same with the weight of one feature (none for a negative index).
inline Twk::CPtr<Orlix::IModel> LinearModel( int featureCount, int feature, double weight, double bias )
{
	if( feature < 0 ) {
		return LinearModel( featureCount, {}, bias );
	}
	return LinearModel( featureCount, { { feature, weight } }, bias );
}

// Answers a fixed probability list, or fails.
class CFixedModel : public Orlix::IModel {
public:
	CFixedModel( bool succeeds, Twk::CArray<double> probabilities ) : succeeds( succeeds ), probabilities( std::move( probabilities ) ) {}
	int GetClassCount() const override { return static_cast<int>( probabilities.size() ); }
	bool Classify( const Orlix::CFloatVectorDesc&, Orlix::CClassificationResult& result ) const override
	{
		result.Probability = probabilities;
		return succeeds;
	}

private:
	bool succeeds;
	Twk::CArray<double> probabilities;
};

} // namespace FastCropTests
