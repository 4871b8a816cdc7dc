// Two threads finding passports in different spreads at once, each through
// the page networks that the model cache hands its thread, give the answers
// of one thread alone.
#include "image/identity/PassportFinder.h"
#include "image/module/Module.h"

#include "tools/passport-models/PassportNetworks.h"

#include "tests/identity/RenderedSpreads.h"
#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using TSpread = std::vector<std::array<CropTests::CPoint, 4>>;

// OpenCV's drawing and warps of the scenes run on the calling thread.
const bool OpenCvSequential = ( cv::setNumThreads( 0 ), true );

TSpread Find( Image::IImage* photo )
{
	const auto finder = Image::CreateObject<Image::IPassportFinder>( u"Image.PassportFinder" );
	const auto params = Image::CreateObject<Image::IPassportFinderParams>( u"Image.PassportFinderParams" );
	params->SetMaxHypothesesCount( 3 );
	const auto results = Image::CreateObject<Image::IPassportHypoteses>( u"Image.PassportHypotesesClass" );
	finder->Find( photo, params.Ptr(), results.Ptr() );
	TSpread pages;
	for( int i = 0; i < results->GetCount(); i++ ) {
		pages.push_back( CropTests::Corners( *results->GetHypotesis( i )->GetFirstSheet() ) );
		pages.push_back( CropTests::Corners( *results->GetHypotesis( i )->GetSecondSheet() ) );
	}
	return pages;
}

TEST( PassportThreadsTest, TwoThreadsGetTheSerialAnswers )
{
	ASSERT_TRUE( OpenCvSequential );
	// Pages scored by their redness, so the check's choice follows the images.
	const auto red = PassportModels::MeanRedPageClassifier( -0.5f, 0.5f );
	ModelInstall::InstallFiles( { { u"CnnPassportPagesClassifier.cnnmodel", PassportModels::SavePagesModel( *red, *red ) } } );
	const Twk::CPtr<Image::IImage> photos[2] = { PassportTests::RenderSpread( 0, 7, 800, 600 ).Image,
		PassportTests::RenderSpread( 90, 101, 800, 600 ).Image };
	TSpread serial[2];
	for( int i = 0; i < 2; i++ ) {
		serial[i] = Find( photos[i].Ptr() );
		EXPECT_FALSE( serial[i].empty() );
	}
	TSpread parallel[2];
	std::string errors[2];
	std::thread threads[2];
	for( int i = 0; i < 2; i++ ) {
		threads[i] = std::thread( [&, i] { errors[i] = TestSupport::RaisedError( [&] { parallel[i] = Find( photos[i].Ptr() ); } ); } );
	}
	for( std::thread& thread : threads ) {
		thread.join();
	}
	for( int i = 0; i < 2; i++ ) {
		EXPECT_EQ( errors[i], "" );
		EXPECT_EQ( parallel[i], serial[i] );
	}
	ModelInstall::Uninstall();
}

} // namespace
