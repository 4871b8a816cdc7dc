// Fixtures of the merger tests: letters made of filled rectangles, pages of
// them, a model with a fixed class-0 probability, and the installation of a
// merge-direction model in a fresh model folder for the next mergers.
#pragma once

#include "image/text/ConnectedAreaMerger.h"

#include "platform/ml/Model.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/TestModels.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

namespace MergerTests {

using TestModels::CFixedAnswerModel;

// A fixed-answer model becomes the merge-direction model of the mergers made next.
void InstallFixedAnswerModel( double class0 );

// A letter that fills the rectangle.
Image::CLetterArea FilledLetter( const Twk::CRect& rect );
std::vector<Image::CLetterArea> FilledLetters( const std::vector<Twk::CRect>& rects );

// A white page of the size with the rectangles black.
cv::Mat PageOf( int width, int height, const std::vector<Twk::CRect>& rects );

// The rectangles of count bars of the size, apart by step, the first at (left, top).
std::vector<Twk::CRect> Bars( int left, int top, int width, int height, int step, int count );

// Tests that make mergers: a fixed-answer model (parallel lines) by default.
class MergerTest : public testing::Test {
public:
	void SetUp() override { InstallFixedAnswerModel( 0.0 ); }
	void TearDown() override { ModelInstall::Uninstall(); }

	// A merger over the page's black-white image, the letters dark.
	static std::unique_ptr<Image::CConnectedAreaMerger> DarkMerger( const cv::Mat& page, const Twk::CArray<Image::CLetterArea>& letters )
	{
		const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( page );
		return std::make_unique<Image::CConnectedAreaMerger>( image, letters, image, Twk::CArray<Image::CLetterArea>(), false );
	}
};

} // namespace MergerTests
