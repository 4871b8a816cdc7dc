// The shadows-and-highlights stand-in: flat images unchanged, a shadow
// evened out by the amount, colours scaled alike, gray rows of every width
// as the colour rows, the gain held to 4, the identity step, refused images;
// its settings and records.
#include "tests/transform/TransformFixtures.h"

#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace TransformTests;

Twk::CPtr<Image::IShadowsHighlightsParams> MakeParams( double amount = 0.5, double radius = 0.1 )
{
	const auto params = Twk::CreateObject<Image::IShadowsHighlightsParams>( u"Image.ShadowsHighlightsParams" );
	params->SetAmount( amount );
	params->SetRadius( radius );
	return params;
}

cv::Mat Evened( const cv::Mat& pixels, const Twk::CPtr<Image::IShadowsHighlightsParams>& params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	const auto algorithm = Image::CreateAlgorithm( u"Image.ShadowsHighlightsTransformer", params.Ptr() );
	return ImageMat( Image::ApplyAlgorithm( RasterImage( pixels ).Ptr(), algorithm.Ptr(), chain ).Ptr() );
}

// Paper of brightness 220 under a shadow that darkens it to 0.4 towards the
// left, as ink densities.
cv::Mat ShadowedPage()
{
	cv::Mat density( 300, 400, CV_8UC1 );
	for( int x = 0; x < 400; x++ ) {
		const double light = 0.4 + 0.6 * x / 399.0;
		density.col( x ).setTo( 255 - int( std::lround( 220 * light ) ) );
	}
	return density;
}

} // namespace

TEST( ShadowsHighlightsTest, EvensOutTheLight )
{
	// Flat images come back as they were.
	const cv::Mat flatGray( 40, 60, CV_8UC1, cv::Scalar( 80 ) );
	EXPECT_TRUE( SameMat( Evened( flatGray, MakeParams() ), flatGray ) );
	const cv::Mat flatColour( 40, 60, CV_8UC3, cv::Scalar( 30, 120, 200 ) );
	EXPECT_TRUE( SameMat( Evened( flatColour, MakeParams() ), flatColour ) );

	// The shadow's contrast of 2.5 shrinks to about its square root with
	// amount 0.5; amount 0 changes nothing.
	const cv::Mat page = ShadowedPage();
	EXPECT_TRUE( SameMat( Evened( page, MakeParams( 0 ) ), page ) );
	const cv::Mat evened = Evened( page, MakeParams( 0.5, 0.05 ) );
	const auto brightnessAt = []( const cv::Mat& m, int x ) { return 255.0 - m.at<uint8_t>( 150, x ); };
	const double before = brightnessAt( page, 390 ) / brightnessAt( page, 10 );
	const double after = brightnessAt( evened, 390 ) / brightnessAt( evened, 10 );
	EXPECT_GT( before, 2.3 );
	EXPECT_NEAR( after, std::sqrt( before ), 0.25 );
	const double fully = brightnessAt( Evened( page, MakeParams( 1.0, 0.05 ) ), 390 ) / brightnessAt( Evened( page, MakeParams( 1.0, 0.05 ) ), 10 );
	EXPECT_NEAR( fully, 1.0, 0.25 );

	// Colours: every channel by the same gain.
	cv::Mat colour( 300, 400, CV_8UC3 );
	for( int x = 0; x < 400; x++ ) {
		const double light = 0.4 + 0.6 * x / 399.0;
		colour.col( x ).setTo( cv::Scalar( std::lround( 50 * light ), std::lround( 100 * light ), std::lround( 200 * light ) ) );
	}
	const cv::Mat colourEvened = Evened( colour, MakeParams() );
	for( const int x : { 20, 200, 380 } ) {
		const cv::Vec3b p = colourEvened.at<cv::Vec3b>( 150, x );
		EXPECT_NEAR( double( p[2] ) / p[1], 2.0, 0.05 );
		EXPECT_NEAR( double( p[1] ) / p[0], 2.0, 0.1 );
	}
	EXPECT_GT( colourEvened.at<cv::Vec3b>( 150, 20 )[2], colour.at<cv::Vec3b>( 150, 20 )[2] );

	// A dark block in bright paper, a small radius: its gain stops at 4.
	cv::Mat spot( 200, 200, CV_8UC1, cv::Scalar( 255 - 240 ) );
	spot( cv::Rect( 80, 80, 40, 40 ) ).setTo( 255 - 5 );
	const cv::Mat lifted = Evened( spot, MakeParams( 1.0, 0.01 ) );
	EXPECT_EQ( 255 - lifted.at<uint8_t>( 100, 100 ), 20 );
}

// Gray rows are evened eight pixels at a time where the processor allows,
// colour rows one by one: a shadowed gray page and its colour copy of equal
// channels come out alike (within the rounding of their luminances) at every
// width, and a flat page of any width unchanged.
TEST( ShadowsHighlightsTest, GrayRowsOfEveryWidthAsColourRows )
{
	for( int width = 1; width <= 40; width++ ) {
		SCOPED_TRACE( width );
		cv::Mat density( 7, width, CV_8UC1 );
		for( int x = 0; x < width; x++ ) {
			density.col( x ).setTo( 255 - int( std::lround( 220 * ( 0.4 + 0.6 * x / 40.0 ) ) ) );
		}
		cv::Mat colour;
		cv::cvtColor( 255 - density, colour, cv::COLOR_GRAY2BGR );
		const cv::Mat gray = Evened( density, MakeParams( 0.5, 0.05 ) );
		std::vector<cv::Mat> channels;
		cv::split( Evened( colour, MakeParams( 0.5, 0.05 ) ), channels );
		EXPECT_LE( cv::norm( 255 - gray, channels[1], cv::NORM_INF ), 1 );
		const cv::Mat flat( 5, width, CV_8UC1, cv::Scalar( 80 ) );
		EXPECT_TRUE( SameMat( Evened( flat, MakeParams() ), flat ) );
	}
}

TEST( ShadowsHighlightsTest, AppendsTheIdentityAndRefusesBlackWhite )
{
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 400, 300 ) );
	Evened( ShadowedPage(), MakeParams(), chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->ForwardPoint( Twk::CPoint( 17, 29 ) ), Twk::CPoint( 17, 29 ) );
	const auto algorithm = Image::CreateAlgorithm( u"Image.ShadowsHighlightsTransformer", MakeParams().Ptr() );
	EXPECT_INTERNAL_ERROR( Image::ApplyAlgorithm( BlackWhiteImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 255 ) ) ).Ptr(), algorithm.Ptr(), nullptr ) );
}

TEST( ShadowsHighlightsTest, SettingsAndRecords )
{
	const auto defaults = Twk::CreateObject<Image::IShadowsHighlightsParams>( u"Image.ShadowsHighlightsParams" );
	EXPECT_EQ( defaults->GetAmount(), 0.5 );
	EXPECT_EQ( defaults->GetRadius(), 0.1 );
	for( const double refused : { -0.1, 1.1, std::nan( "" ) } ) {
		EXPECT_INTERNAL_ERROR( defaults->SetAmount( refused ) );
	}
	for( const double refused : { 0.0, 1.5, std::nan( "" ) } ) {
		EXPECT_INTERNAL_ERROR( defaults->SetRadius( refused ) );
	}
	const auto loaded = Twk::CheckedCast<Image::IShadowsHighlightsParams>( Twk::DuplicateObject( *MakeParams( 0.25, 0.5 ) ) );
	EXPECT_EQ( loaded->GetAmount(), 0.25 );
	EXPECT_EQ( loaded->GetRadius(), 0.5 );
	for( const std::pair<double, double>& bad : { std::pair{ 2.0, 0.1 }, std::pair{ 0.5, 0.0 } } ) {
		const TestSupport::CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive << bad.first << bad.second;
		} );
		const Twk::CPtr<Twk::IObject> object = Twk::CreateObject<Twk::IObject>( u"Image.ShadowsHighlightsParams" );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, bytes ), Twk::ERR_BAD_ARCHIVE );
		EXPECT_EQ( Twk::CheckedCast<Image::IShadowsHighlightsParams>( object )->GetAmount(), 0.5 );
	}
}
