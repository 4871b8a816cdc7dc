// Fast-crop models built in code for the pipeline's tests: hand-set
// settings over a 128 x 128 working image, linear classifiers that rank
// lines and candidates by the lines' strength, a corner network of zeros
// with its last free term set, and a false-positive classifier of a
// constant probability; written by our model writer and installed as
// "FastCrop.imodel" in a temporary package searched first.
#pragma once

#include "image/models/FastCropModel.h"
#include "image/models/ModelWriters.h"

#include "tests/fastcrop/QuadrangleFixtures.h"
#include "tests/support/ModelInstall.h"

namespace FastCropTests {

constexpr int ModelWorkingSizeLog2 = 7;

// The line's class-1 log-odds rise with its accumulator value (the patch of
// radius 0); candidates rank by the sum of their lines' scores.
inline Twk::CPtr<Image::FastCrop::CFastCropModel> TestModel( double falsePositiveBias = 10, float threshold = 0.5f )
{
	const Twk::CPtr<Image::FastCrop::CFastCropModel> model( new Image::FastCrop::CFastCropModel );
	model->Preprocessing = Settings( ModelWorkingSizeLog2, 1, 4, 8, 0, 120 );
	Image::FastCrop::CLineFinderSettings& lines = model->Lines;
	lines.MaximaPerSide = 10;
	lines.PatchRadius = 0;
	lines.SideFraction = 0.5;
	lines.SimilarLineDistance = 3;
	lines.LineClassifier = LinearModel( 6, 0, 40.0, -5.0 );
	model->Quadrangles = OpenSettings();
	model->Quadrangles.MaxQuadrangles = 200;
	model->Quadrangles.FirstSuppressionDistance = 3;
	model->Quadrangles.SecondSuppressionDistance = 3;
	model->Quadrangles.FirstLevelClassifier = LinearModel( 16, { { 0, 2.0 }, { 4, 2.0 }, { 8, 2.0 }, { 12, 2.0 } }, -4.0 );
	model->Quadrangles.SecondLevelClassifier = LinearModel( 34, { { 0, 2.0 }, { 5, 2.0 }, { 10, 2.0 }, { 15, 2.0 } }, -4.0 );
	model->Quadrangles.CornerNetwork.back() = 1.0f;
	model->FalsePositive.Classifier = LinearModel( 10, -1, 0, falsePositiveBias );
	model->FalsePositive.Threshold = threshold;
	return model;
}

inline Twk::CUnicodeString InstallFastCropModel( const Image::FastCrop::CFastCropModel& model )
{
	return ModelInstall::InstallFiles( { { u"FastCrop.imodel", Image::SaveFastCropModel( model ) } } );
}

// A dark table (180) with a light document (20) of the corners, antialiased,
// and a little noise: clean edges for the lines finder.
inline cv::Mat DocumentFrame( int width, int height, const std::array<cv::Point2d, 4>& corners, unsigned seed = 1 )
{
	constexpr int Shift = 4;
	cv::Mat mat( height, width, CV_8UC1, cv::Scalar( 180 ) );
	std::vector<cv::Point> points;
	for( const cv::Point2d& p : corners ) {
		points.emplace_back( static_cast<int>( std::lround( p.x * ( 1 << Shift ) ) ), static_cast<int>( std::lround( p.y * ( 1 << Shift ) ) ) );
	}
	cv::fillConvexPoly( mat, points, cv::Scalar( 20 ), cv::LINE_AA, Shift );
	cv::Mat noise( height, width, CV_8UC1 );
	cv::RNG( seed ).fill( noise, cv::RNG::NORMAL, 0, 2 );
	return mat + noise;
}

} // namespace FastCropTests
