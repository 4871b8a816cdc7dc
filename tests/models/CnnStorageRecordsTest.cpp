// The CNN storage's key-value metaparameters and the image filler's target
// size: both through their records and back, the older records without them,
// the casts of the metaparameters, and images resampled to the target size.
#include "tests/models/ModelsFixture.h"
#include "tests/support/TestSupport.h"

#include "framework/Geometry.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using TestSupport::CBytes;

Twk::CPtr<Image::Cnn::IStorage> Reloaded( const Image::Cnn::IStorage& storage )
{
	Twk::CMemoryFile file( Image::SaveSerializedObject( storage ) );
	return Image::CastModelObject<Image::Cnn::IStorage>( Image::LoadSerializedObject( file ) );
}

std::string Value( const Image::Cnn::IStorage& storage, const char* key )
{
	Twk::CString value = "none";
	Image::Cnn::CastToKeyValueMetaparams( storage.GetMetaparams().Ptr() )->GetValue( key, value );
	return value;
}

// The filler's blob of one image.
std::vector<float> Filled( Image::Cnn::IImageSourceBlobFiller& filler, Image::IImage& image, Orlix::CBlobDesc* described = nullptr )
{
	const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
	Orlix::CBlobDesc desc;
	filler.DescribeBlob( desc, Twk::CSize( info->GetWidth(), info->GetHeight() ), 1 );
	const Twk::CPtr<Orlix::CDnnBlob> blob = Orlix::CDnnBlob::CreateBlob( *Orlix::GetDefaultMathEngine(), Orlix::CT_Float, desc );
	filler.FillObject( &image, 0, *blob );
	if( described != nullptr ) {
		*described = desc;
	}
	return ModelsTest::Values( blob );
}

TEST( CnnStorageRecordsTest, MetaparametersSurviveTheRecordAndAreReadByKey )
{
	const Image::Cnn::CKeyValuePairs pairs = { { "DetectorImageSize", "512,512" }, { "DetectorScale", "4" }, { "Empty", "" } };
	const Twk::CPtr<Image::Cnn::IStorage> storage = Reloaded( *Image::CreateCnnStorage( *ModelsTest::TwoInputNetwork(), nullptr, pairs ) );
	EXPECT_EQ( Value( *storage, "DetectorImageSize" ), "512,512" );
	EXPECT_EQ( Value( *storage, "DetectorScale" ), "4" );
	EXPECT_EQ( Value( *storage, "Empty" ), "" );
	// A missing key leaves the value as it was.
	EXPECT_EQ( Value( *storage, "DetectorCornerSize" ), "none" );
	EXPECT_EQ( Value( *storage, "detectorscale" ), "none" );

	// No pairs: no metaparameters, before and after the record.
	const Twk::CPtr<Image::Cnn::IStorage> plain = Image::CreateCnnStorage( *ModelsTest::TwoInputNetwork() );
	EXPECT_EQ( plain->GetMetaparams(), nullptr );
	EXPECT_EQ( Reloaded( *plain )->GetMetaparams(), nullptr );
	// None, or an object of another kind, is no key-value metaparameters.
	EXPECT_INTERNAL_ERROR( Image::Cnn::CastToKeyValueMetaparams( nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::Cnn::CastToKeyValueMetaparams( plain.Ptr() ) );
	// Keys are unique.
	EXPECT_INTERNAL_ERROR( Image::CreateCnnStorage( *ModelsTest::TwoInputNetwork(), nullptr, { { "a", "1" }, { "a", "2" } } ) );
}

TEST( CnnStorageRecordsTest, VersionZeroRecordsStillRead )
{
	// A storage and a filler as the first records held them: no metaparameters
	// after the fillers, no target size after the shift.
	const Twk::CPtr<Orlix::CDnn> network = ExamplePatterns::CreateNetwork();
	const CBytes record = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive << Image::Cnn::StorageClassName;
		archive.WriteCompact( 0 );
		network->Serialize( archive );
		archive << Twk::CString( "in" ) << Twk::CString( "ProbsOutput" );
		archive.WriteCompact( 1 );
		archive << Twk::CString( "in" ) << Image::Cnn::ImageFillerClassName;
		archive.WriteCompact( 0 );
		archive.WriteCompact( 3 );
		archive << 1.f / 255 << 0.f;
	} );
	Twk::CMemoryFile file( record );
	const auto storage = Image::CastModelObject<Image::Cnn::IStorage>( Image::LoadSerializedObject( file ) );
	EXPECT_EQ( storage->GetMetaparams(), nullptr );
	// The filler takes each image at its own size, as before.
	const Twk::CPtr<Image::IImage> image = ModelsTest::RgbImage( 4, 4, []( int x, int y ) { return ModelsTest::Pattern( x, y ); } );
	Image::Cnn::CImageRunner runner( storage.Ptr() );
	runner.SetImageInput( image.Ptr() );
	runner.Run( false );
	ModelsTest::ExpectNear( ModelsTest::Values( runner.GetOutput( "XyMeanOut" ) ), ModelsTest::ExpectedExampleOutputs( *image ).XyMean );
}

TEST( CnnStorageRecordsTest, TargetSizeResamplesEveryImageBeforeTheScale )
{
	const auto pattern = []( int x, int y ) { return ModelsTest::Pattern( x, y ); };
	const Twk::CPtr<Image::IImage> large = ModelsTest::RgbImage( 37, 23, pattern );
	const Twk::CPtr<Image::IImage> small = ModelsTest::RgbImage( 5, 3, pattern );
	constexpr float scale = 2.f / 255;
	constexpr float shift = -1.f;
	const Twk::CSize target( 12, 9 );
	// The reference: the image's bytes resampled by OpenCV, area averaging to
	// shrink, bilinear to grow, then scaled and shifted.
	const auto expected = [&]( Image::IImage& image, int interpolation ) {
		const Twk::CPtr<Image::IImageInfo> info = image.GetImageInfo();
		cv::Mat bytes( info->GetHeight(), info->GetWidth(), CV_8UC3 );
		for( int y = 0; y < bytes.rows; y++ ) {
			for( int x = 0; x < bytes.cols; x++ ) {
				const Image::CRGBColor pixel = pattern( x, y );
				bytes.at<cv::Vec3b>( y, x ) = cv::Vec3b( pixel.Red, pixel.Green, pixel.Blue );
			}
		}
		cv::Mat resampled;
		cv::resize( bytes, resampled, cv::Size( target.cx, target.cy ), 0, 0, interpolation );
		std::vector<float> values;
		for( int y = 0; y < resampled.rows; y++ ) {
			for( int x = 0; x < resampled.cols * 3; x++ ) {
				values.push_back( resampled.ptr<uint8_t>( y )[x] * scale + shift );
			}
		}
		return values;
	};
	// The record keeps the size.
	Twk::CMemoryFile file( Image::SaveSerializedObject( *Image::Cnn::CreateImageFiller( 3, scale, shift, target ) ) );
	const auto filler = Image::CastModelObject<Image::Cnn::IImageSourceBlobFiller>( Image::LoadSerializedObject( file ) );
	Orlix::CBlobDesc desc;
	EXPECT_EQ( Filled( *filler, *large, &desc ), expected( *large, cv::INTER_AREA ) );
	EXPECT_EQ( desc.Width(), target.cx );
	EXPECT_EQ( desc.Height(), target.cy );
	EXPECT_EQ( Filled( *filler, *small, &desc ), expected( *small, cv::INTER_LINEAR ) );
	EXPECT_EQ( desc.Width(), target.cx );

	// A gray image and its RGB twin fill alike; one channel takes the gray too.
	const auto level = []( int x, int y ) { return static_cast<uint8_t>( ( 13 * x + 7 * y ) % 256 ); };
	const Twk::CPtr<Image::IImage> twin = ModelsTest::RgbImage( 37, 23, [&]( int x, int y ) {
		const uint8_t brightness = static_cast<uint8_t>( 255 - level( x, y ) );
		return Image::CRGBColor{ brightness, brightness, brightness };
	} );
	const Twk::CPtr<Image::IImage> gray = Image::GetImagesCreator()->CreateMemoryImage( 37, 23, 300, Image::ICT_Gray, 1 );
	{
		const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( gray.Ptr() );
		for( int y = 0; y < 23; y++ ) {
			Image::CGrayColor* line = writer->GetLineBuffer( y );
			for( int x = 0; x < 37; x++ ) {
				line[x] = level( x, y );
			}
			writer->ReleaseLine( y );
		}
	}
	for( const int channels : { 1, 3 } ) {
		const auto twinFiller = Image::Cnn::CreateImageFiller( channels, scale, shift, target );
		EXPECT_EQ( Filled( *twinFiller, *gray ), Filled( *twinFiller, *twin ) ) << channels;
	}

	// A size of one side only, or beyond the largest image, is no target.
	for( const Twk::CSize bad : { Twk::CSize( 0, 4 ), Twk::CSize( 4, 0 ), Twk::CSize( -1, -1 ), Twk::CSize( Image::MaxImageSide + 1, 1 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::Cnn::CreateImageFiller( 3, scale, shift, bad ) );
	}
}

} // namespace
