// The auto-contrast stand-in: the levels stretched between the clipped
// ends of the value histogram, gray and RGB alike, a flat image unchanged;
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

#include <algorithm>
#include <cmath>

namespace {

using namespace TransformTests;

// A negative percent, the default here, leaves the setter uncalled, so the tests run on the
// object's own default, which SettingsAndRecords pins at 0.5. An explicit 0 does reach the setter.
Twk::CPtr<Image::IAutoContrastParams> MakeParams( double percent = -1 )
{
	const auto params = Twk::CreateObject<Image::IAutoContrastParams>( u"Image.AutoContrastParams" );
	if( percent >= 0 ) {
		params->SetClipPercent( percent );
	}
	return params;
}

// The chain is optional: pixel checks pass none, and the identity check passes one to see what the
// algorithm appends.
cv::Mat Stretched( const cv::Mat& pixels, const Twk::CPtr<Image::IAutoContrastParams>& params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	const auto algorithm = Image::CreateAlgorithm( u"Image.AutoContrastTransformer", params.Ptr() );
	return ImageMat( Image::ApplyAlgorithm( RasterImage( pixels ).Ptr(), algorithm.Ptr(), chain ).Ptr() );
}

// The reference: the lowest and highest levels passing the clipped count
// from each end, mapped linearly to 0 and 255.
cv::Mat ExpectedStretch( const cv::Mat& pixels, double percent )
{
	// All bytes go into one list whatever their channel, so an RGB raster gets a single pair of
	// ends shared by its three channels. Reading from datastart to dataend needs a continuous
	// matrix; a cut-out of a larger one would bring in foreign bytes.
	std::vector<uint8_t> values( pixels.datastart, pixels.dataend );
	std::vector<uint8_t> sorted = values;
	std::sort( sorted.begin(), sorted.end() );
	// The share is taken of bytes, not pixels, and stays fractional: 53 x 37 RGB has 5883 bytes,
	// so 0.5 % is 29.4 and an end needs at least 30 bytes to pass.
	const double clipped = values.size() * percent / 100;
	int low = 0;
	// The upper bound gives the count of bytes at or below low. The comparison is strict, so with
	// nothing clipped the search stops at the first level that occurs at all.
	while( low < 255 && !( double( std::upper_bound( sorted.begin(), sorted.end(), uint8_t( low ) ) - sorted.begin() ) > clipped ) ) {
		low++;
	}
	int high = 255;
	while( high > 0 && !( double( sorted.end() - std::lower_bound( sorted.begin(), sorted.end(), uint8_t( high ) ) ) > clipped ) ) {
		high--;
	}
	cv::Mat expected = pixels.clone();
	// With one level left both ends coincide; skipping the mapping avoids a division by zero and
	// returns the pixels unchanged.
	if( high > low ) {
		// Adding 0.5 before the floor rounds to nearest, and the clamp takes in the clipped
		// levels, which map below 0 or above 255.
		for( uint8_t* p = expected.data; p != expected.data + expected.total() * expected.elemSize(); p++ ) {
			*p = uint8_t( std::clamp( int( std::floor( ( *p - low ) * 255.0 / ( high - low ) + 0.5 ) ), 0, 255 ) );
		}
	}
	return expected;
}

TEST( AutoContrastTest, StretchesBetweenTheClippedEnds )
{
	// A ramp from 60 to 160 over 1000 pixels: 0.5 % at each end is 5 pixels.
	cv::Mat ramp( 10, 100, CV_8UC1 );
	// Each level fills ten pixels. That is more than the 5 clipped, so 60 and 159 remain the ends
	// even at 0.5 %.
	for( int i = 0; i < 1000; i++ ) {
		ramp.at<uint8_t>( i / 100, i % 100 ) = uint8_t( 60 + i / 10 );
	}
	const cv::Mat stretched = Stretched( ramp, MakeParams() );
	EXPECT_TRUE( SameMat( stretched, ExpectedStretch( ramp, 0.5 ) ) );
	double minimum = 0;
	double maximum = 0;
	cv::minMaxLoc( stretched, &minimum, &maximum );
	EXPECT_EQ( minimum, 0 );
	EXPECT_EQ( maximum, 255 );
	// With nothing clipped the ends themselves land on 0 and 255.
	const cv::Mat whole = Stretched( ramp, MakeParams( 0 ) );
	EXPECT_EQ( whole.at<uint8_t>( 0, 0 ), 0 );
	EXPECT_EQ( whole.at<uint8_t>( 9, 99 ), 255 );
	EXPECT_EQ( whole.at<uint8_t>( 5, 0 ), 129 ); // level 110 of 60 to 159: 50 / 99 * 255 = 128.8

	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const double percent : { 0.0, 0.5, 3.0, 49.0 } ) {
			SCOPED_TRACE( testing::Message() << "channels " << CV_MAT_CN( type ) << ", " << percent << " %" );
			// Halving and shifting keeps the values between 40 and 168, so there is room to
			// stretch at both ends.
			const cv::Mat pixels = RandomRaster( 53, 37, type, 31 ) / 2 + cv::Scalar::all( 40 );
			EXPECT_TRUE( SameMat( Stretched( pixels, MakeParams( percent ) ), ExpectedStretch( pixels, percent ) ) );
		}
	}
}

TEST( AutoContrastTest, KeepsFlatImagesAndAppendsTheIdentity )
{
	const cv::Mat flat( 20, 30, CV_8UC3, cv::Scalar( 90, 90, 90 ) );
	EXPECT_TRUE( SameMat( Stretched( flat, MakeParams() ), flat ) );
	// Two levels only, each beyond the clipped share: 0 and 255.
	cv::Mat two( 20, 30, CV_8UC1, cv::Scalar( 70 ) );
	// Half of the 600 pixels become 71. Each level has 300 pixels against 3 clipped, so the ends
	// are 70 and 71.
	two( cv::Rect( 0, 0, 15, 20 ) ).setTo( 71 );
	const cv::Mat expected = ( two - 70 ) * 255;
	EXPECT_TRUE( SameMat( Stretched( two, MakeParams() ), expected ) );

	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 30, 20 ) );
	Stretched( two, MakeParams(), chain.Ptr() );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->ForwardPoint( Twk::CPoint( 7, 9 ) ), Twk::CPoint( 7, 9 ) );

	const cv::Mat mask( 10, 10, CV_8UC1, cv::Scalar( 255 ) );
	const auto algorithm = Image::CreateAlgorithm( u"Image.AutoContrastTransformer", MakeParams().Ptr() );
	EXPECT_INTERNAL_ERROR( Image::ApplyAlgorithm( BlackWhiteImage( mask ).Ptr(), algorithm.Ptr(), nullptr ) );
}

TEST( AutoContrastTest, SettingsAndRecords )
{
	EXPECT_EQ( MakeParams()->GetClipPercent(), 0.5 );
	// The range is half open: 0 is accepted, 50 is not. NaN needs its own case because it fails
	// every ordered comparison and slips past a test for values out of range.
	for( const double refused : { -0.1, 50.0, std::nan( "" ) } ) {
		EXPECT_INTERNAL_ERROR( MakeParams()->SetClipPercent( refused ) );
	}
	// 2.5 differs from the default, so a copy that lost the setting would show.
	const Twk::CPtr<Image::IAutoContrastParams> params = MakeParams( 2.5 );
	const auto loaded = Twk::CheckedCast<Image::IAutoContrastParams>( Twk::DuplicateObject( *params ) );
	EXPECT_EQ( loaded->GetClipPercent(), 2.5 );
	for( const double stored : { -1.0, 50.0 } ) {
		const TestSupport::CBytes bytes = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive << stored;
		} );
		const Twk::CPtr<Twk::IObject> object = Twk::CreateObject<Twk::IObject>( u"Image.AutoContrastParams" );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *object, bytes ), Twk::ERR_BAD_ARCHIVE );
		// A refused record must leave the earlier value in place, here the default.
		EXPECT_EQ( Twk::CheckedCast<Image::IAutoContrastParams>( object )->GetClipPercent(), 0.5 );
	}
}

} // namespace
