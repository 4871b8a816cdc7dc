// The fixed-answer crop networks answer as they are built to: exact
// constants for any image, dots as heat-map cells, thresholds along the
// width.
#include "tests/support/FixedCropModels.h"
#include "tests/support/TestSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"

#include "platform/ml/Dnn.h"

#include <gtest/gtest.h>

namespace {

class FixedCropModelsTest : public testing::Test {
public:
	// Installed models outlast the test body, so they are removed here, or the next test would
	// find them in place of the shipped ones.
	void TearDown() override { FixedCropModels::Uninstall(); }

	// Looks the model up by name at the time of the call, so Install has to come first.
	static Twk::CPtr<Image::Cnn::IStorage> Storage( const Twk::CUnicodeString& name )
	{
		return Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( name );
	}
	// Flattens a blob into a vector in its storage order; the data size counts floats, not bytes.
	static std::vector<float> Values( const Twk::CPtr<Orlix::CDnnBlob>& blob )
	{
		std::vector<float> values( static_cast<size_t>( blob->GetDataSize() ) );
		blob->CopyTo( values.data(), blob->GetDataSize() );
		return values;
	}
};

// An image of one brightness (0 black, 255 white).
Twk::CPtr<Image::IImage> Blank( int width, int height, Image::TImageColorType type, uint8_t brightness )
{
	Image::CBlankImageColor color;
	// Gray bytes run the other way from RGB, with 0 as white: a brightness of 10 is stored as 245
	// in gray but as 10 in each RGB channel.
	color.Gray = static_cast<Image::CGrayColor>( 255 - brightness );
	color.Rgb = Image::CRGBColor{ brightness, brightness, brightness };
	return Image::GetImagesCreator()->CreateFilledImage( width, height, 300, color, type, 1 );
}

TEST_F( FixedCropModelsTest, ConstantsComeOutExactlyForAnyImage )
{
	FixedCropModels::Install( { { FixedCropModels::LaunchCriteriaName, FixedCropModels::LaunchModel( { 0.4f, 0.3f, 0.3f } ) },
		{ FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( 0.98499995f ) },
		{ FixedCropModels::RegressorName, FixedCropModels::ConstantRegressor( { -1, 1, 0, 0.5f, 1, -1, 0, 0 }, 0.7f ) } } );
	// The two images differ in size, shape, colour type and brightness, so an answer that depended
	// on the input would fail for one of them.
	for( const auto& image : { Blank( 64, 64, Image::ICT_Gray, 10 ), Blank( 300, 17, Image::ICT_Color, 200 ) } ) {
		Image::Cnn::CImageRunner launch( Storage( FixedCropModels::LaunchCriteriaName ).Ptr() );
		launch.SetImageInput( image.Ptr() );
		launch.Run( false );
		EXPECT_EQ( Values( launch.GetOutput( "ProbsOutput" ) ), ( std::vector<float>{ 0.4f, 0.3f, 0.3f } ) );
		Image::Cnn::CImageRunner classifier( Storage( FixedCropModels::ClassifierName ).Ptr() );
		classifier.SetImageInput( image.Ptr() );
		classifier.Run( false );
		// Compared exactly, because the crop tests place scores right beside a limit: 0.98499995f
		// lies just below 0.985, and a small rounding error could move it across.
		EXPECT_EQ( Values( classifier.GetOutput( "Score" ) ), std::vector<float>{ 0.98499995f } );
		Image::Cnn::CImageRunner regressor( Storage( FixedCropModels::RegressorName ).Ptr() );
		regressor.SetImageInput( image.Ptr() );
		regressor.Run( false );
		EXPECT_EQ( Values( regressor.GetOutput( "XyMeanOut" ) ), ( std::vector<float>{ -1, 1, 0, 0.5f, 1, -1, 0, 0 } ) );
		EXPECT_EQ( Values( regressor.GetOutput( "ConfOut" ) ), std::vector<float>{ 0.7f } );
	}
}

TEST_F( FixedCropModelsTest, TheDotDetectorMarksWhiteCellsAndTheProfileNetworkItsThreshold )
{
	FixedCropModels::Install( { { FixedCropModels::GenericDetectorName, FixedCropModels::DotDetector( 4 ) },
		{ FixedCropModels::SimpleCropName, FixedCropModels::ThresholdProfileNetwork( 0.5f ) } } );
	// A dark crop with one white 4 x 4 cell at cell (2, 1).
	const Twk::CPtr<Image::IImage> crop = Blank( 16, 12, Image::ICT_Color, 20 );
	{
		// The inner block ends the writer's life before the network reads the image.
		const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( crop.Ptr() );
		// Cells are 4 pixels wide and high, so cell (2, 1) covers x from 8 to 11 and y from 4 to
		// 7.
		for( int y = 4; y < 8; y++ ) {
			Image::CRGBColor* line = writer->GetLineBuffer( y );
			std::fill( line + 8, line + 12, Image::CRGBColor{ 255, 255, 255 } );
			writer->ReleaseLine( y );
		}
	}
	const Twk::CPtr<Image::Cnn::IStorage> detector = Storage( FixedCropModels::GenericDetectorName );
	Image::Cnn::CImageRunner runner( detector.Ptr() );
	// The detector takes a batch of four images, here the same crop four times, and answers with
	// one map for each.
	runner.SetImagesInput( { crop, crop, crop, crop }, detector->GetMainSourceLayer()->GetName() );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> maps = runner.GetOutput( detector->GetMainSinkLayer()->GetName() );
	ASSERT_EQ( maps->GetObjectCount(), 4 );
	// One heat-map value for each cell: 16 / 4 = 4 across and 12 / 4 = 3 down.
	EXPECT_EQ( maps->GetDesc().Width(), 4 );
	EXPECT_EQ( maps->GetDesc().Height(), 3 );
	std::vector<float> one( 12, 0.f );
	// Row 1, column 2 of a map 4 wide is index 6.
	one[1 * 4 + 2] = 1.f;
	const std::vector<float> values = Values( maps );
	// The first 4 * 3 = 12 values are the first image's map.
	EXPECT_EQ( std::vector<float>( values.begin(), values.begin() + 12 ), one );

	const Twk::CPtr<Image::Cnn::IStorage> profile = Storage( FixedCropModels::SimpleCropName );
	// 512 positions with 4 values each, interleaved. Index 4 * i is the first value of position i,
	// and the other three stay 0.
	Twk::CArray<float> input( 2048, 0.f );
	for( int i = 100; i < 400; i++ ) {
		input[static_cast<size_t>( 4 * i )] = 0.9f;
	}
	Image::Cnn::CRunner profileRunner( profile.Ptr() );
	profileRunner.SetInput( profile->GetMainSourceLayer()->GetName(), { input }, Image::Cnn::CInputDims{ 1, 512, 1, 4 } );
	profileRunner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> extent = profileRunner.GetOutput( profile->GetMainSinkLayer()->GetName() );
	ASSERT_EQ( extent->GetDesc().Width(), 512 );
	const std::vector<float> inside = Values( extent );
	for( int i = 0; i < 512; i++ ) {
		// Both borders are covered: positions 100 and 399 are marked, 99 and 400 are not.
		ASSERT_EQ( inside[static_cast<size_t>( i )] > 0.5f, i >= 100 && i < 400 ) << i;
	}
}

} // namespace
