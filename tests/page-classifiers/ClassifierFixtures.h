// Fixtures of the classifier tests: pages made in OpenCV (gray as ink
// density, RGB as BGR, black-white as 255 for black) as library images, and
// tests that install the models they need as the package searched first.
#pragma once

#include "tests/support/ModelInstall.h"
#include "tests/support/TestModels.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace ClassifierTests {

using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RasterImage;

// The gray page of ink density as its RGB twin (255 - level on each channel).
inline cv::Mat RgbTwin( const cv::Mat& gray )
{
	cv::Mat bright = 255 - gray;
	cv::Mat rgb;
	cv::merge( std::vector<cv::Mat>{ bright, bright, bright }, rgb );
	return rgb;
}

class ModelTest : public testing::Test {
public:
	void TearDown() override { ModelInstall::Uninstall(); }

	static void Install( const Twk::CUnicodeString& name, const std::vector<uint8_t>& bytes ) { ModelInstall::InstallFiles( { { name, bytes } } ); }
	static void Install( const Twk::CUnicodeString& name, Orlix::IModel* model )
	{
		ModelInstall::InstallModels( { { name, Twk::CPtr<Orlix::IModel>( model ) } } );
	}
};

} // namespace ClassifierTests
