// Two threads cropping RGB photos at once, each through the detector, the
// classifier and the crop engine's second pass over the shared cached
// models, give the answers of one thread alone.
#include "tests/crop-engine/CropEngineFixtures.h"
#include "tests/support/FixedCropModels.h"
#include "tests/support/TestSupport.h"

#include "image/crop/CnnCrop.h"
#include "image/crop/CropParams.h"
#include "image/module/Module.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using TCorners = std::array<Twk::CPoint, 4>;

// OpenCV's resampling and warps run on the calling thread, so that the
// threads here are the test's own (its pool is not instrumented).
const bool OpenCvSequential = ( cv::setNumThreads( 0 ), true );

TCorners Crop( Image::IImage* photo )
{
	const Twk::CPtr<Image::ICropParams> params = Image::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	params->SetCnnCropMode( 1 );
	params->SetUseLaunchCriteria( false );
	Twk::CPtr<Image::ICropHypothesis> result;
	Image::CnnCrop::CCnnCrop().FindCrop( result, photo, params.Ptr() );
	return { result->GetCorner( 0 ), result->GetCorner( 1 ), result->GetCorner( 2 ), result->GetCorner( 3 ) };
}

TEST( CnnCropThreadsTest, TwoThreadsGetTheSerialAnswers )
{
	// A classifier score below a sure detector: every crop runs the second pass.
	FixedCropModels::CNamedModels models = {
		{ FixedCropModels::GenericDetectorName, FixedCropModels::DotDetector( 4, FixedCropModels::DetectorMetaparams( "512,384", "160,120", "4" ) ) },
		{ FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( 0.5f ) } };
	for( const Twk::CUnicodeString& name : CropEngineTests::CropClassifierNames ) {
		models.emplace_back( name, Image::SaveVtmModel( CropEngineTests::SmallerThanImageModel().Ptr() ) );
	}
	FixedCropModels::Install( models );
	const TCorners pages[] = {
		{ Twk::CPoint( 180, 110 ), Twk::CPoint( 850, 140 ), Twk::CPoint( 830, 660 ), Twk::CPoint( 200, 630 ) },
		{ Twk::CPoint( 120, 90 ), Twk::CPoint( 900, 70 ), Twk::CPoint( 940, 700 ), Twk::CPoint( 90, 680 ) },
	};
	Twk::CPtr<Image::IImage> photos[2];
	TCorners serial[2];
	for( int i = 0; i < 2; i++ ) {
		photos[i] = CropEngineTests::ImageOf( CropEngineTests::DrawnPage( cv::Size( 1024, 768 ), pages[i], 170, 20, true ) );
		serial[i] = Crop( photos[i].Ptr() );
	}
	TCorners parallel[2];
	std::string errors[2];
	std::thread threads[2];
	for( int i = 0; i < 2; i++ ) {
		threads[i] = std::thread( [&, i] { errors[i] = TestSupport::RaisedError( [&] { parallel[i] = Crop( photos[i].Ptr() ); } ); } );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	for( int i = 0; i < 2; i++ ) {
		EXPECT_EQ( errors[i], "" ) << i;
		EXPECT_EQ( parallel[i], serial[i] ) << i;
	}
	FixedCropModels::Uninstall();
}

} // namespace
