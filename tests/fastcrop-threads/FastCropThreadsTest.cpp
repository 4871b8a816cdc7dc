// Two threads cropping frames with their own params (one with a context)
// give the answers of the same calls made one after the other.
#include "image/crop/CropHypothesis.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/module/Module.h"

#include "tests/fastcrop/FastCropModelFixtures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace FastCropTests;

using CAnswers = std::vector<std::array<Twk::CPoint, 4>>;

// Corners, in pixels, of the document drawn in a frame. One coordinate of each corner moves 3
// pixels per frame, so frame 2 (t = 6) gives (136, 90), (500, 116), (514, 400) and (110, 374).
// Since no two frames share a quadrilateral, answers mixed up between frames can show in the
// comparison.
std::array<cv::Point2d, 4> Corners( int frame )
{
	const double t = frame * 3.0;
	return { cv::Point2d( 130 + t, 90 ), cv::Point2d( 500, 110 + t ), cv::Point2d( 520 - t, 400 ), cv::Point2d( 110, 380 - t ) };
}

// Each frame cropped without params and with params of a context.
CAnswers CropFrames( int first, int count )
{
	// Created inside the function, so each call, and thus each thread, has its own crop object and
	// params; one params object serves all frames of the call.
	const auto crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
	const auto params = Image::CreateObject<Image::IFastCropParams>( u"Image.FastCropParams" );
	params->EnableContext( true );
	CAnswers answers;
	for( int frame = first; frame < first + count; frame++ ) {
		const auto image = Wrapper( DocumentFrame( 640, 480, Corners( frame ), static_cast<unsigned>( frame ) ) );
		// Null goes first, so frame f leaves its plain answer at index 2 * (f - first) and its
		// params answer right after.
		for( Image::IFastCropParams* p : { static_cast<Image::IFastCropParams*>( nullptr ), params.Ptr() } ) {
			const auto result = crop->Crop( image.Ptr(), p );
			std::array<Twk::CPoint, 4> corners;
			for( int i = 0; i < 4; i++ ) {
				corners[static_cast<size_t>( i )] = result->GetCorner( i );
			}
			answers.push_back( corners );
		}
	}
	return answers;
}

TEST( FastCropThreadsTest, TwoThreadsWithTheirOwnParamsGiveTheSerialAnswers )
{
	// The model must be in place before the first crop and stay until both threads have been
	// joined.
	InstallFastCropModel( *TestModel() );
	const int count = 4;
	// The serial runs cover frames 0 to 3 and 1 to 4, so frames 1 to 3 are cropped by both
	// callers.
	const CAnswers first = CropFrames( 0, count );
	const CAnswers second = CropFrames( 1, count );
	CAnswers parallelFirst;
	CAnswers parallelSecond;
	std::thread a( [&] { parallelFirst = CropFrames( 0, count ); } );
	std::thread b( [&] { parallelSecond = CropFrames( 1, count ); } );
	// Each thread writes its own vector, which may be read only after the join.
	a.join();
	b.join();
	EXPECT_EQ( parallelFirst, first );
	EXPECT_EQ( parallelSecond, second );
	ModelInstall::Uninstall();
}

} // namespace
