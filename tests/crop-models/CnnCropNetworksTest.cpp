// The CNN crop's model files answer what their fronts and heads give: each
// file's network (the heads folded into the fronts' last fixed layers, the
// regressor's confidence clipped to the positive half) against the front's
// features through the head computed here, on seeded heads and images.
#include "tools/crop-models/CnnCropNetworks.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/TestSupport.h"

#include "image/crop/SimpleCnnCropAnalyzer.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace CropModels;

// A colour image of seeded blocks and noise.
Twk::CPtr<Image::IImage> SeededImage( int width, int height, unsigned seed )
{
	// The image is written in place through the writer: each row's buffer is fetched, filled and
	// released before the next row is touched.
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( width, height, 300, Image::ICT_Color, 4 );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
	// The generator starts from the seed on every call, so the same size and seed give the same
	// pixels, and different seeds give the two images of a batch different noise.
	std::mt19937 random( seed );
	std::uniform_int_distribution<int> noise( -20, 20 );
	for( int y = 0; y < height; y++ ) {
		Image::CRGBColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			// Blocks are 13 pixels wide and 9 high, and every third one along a row or column is
			// 210: x = 0..12 in the top row gives 210, x = 13..38 gives 60, x = 39 gives 210
			// again. With noise up to 20 either way and the 10 added to the middle component,
			// values stay within 40..240, so the clamp does not flatten any of them.
			const int base = ( x / 13 + y / 9 ) % 3 == 0 ? 210 : 60;
			line[x] = Image::CRGBColor{ static_cast<uint8_t>( std::clamp( base + noise( random ), 0, 255 ) ),
				static_cast<uint8_t>( std::clamp( base + noise( random ) + 10, 0, 255 ) ), static_cast<uint8_t>( std::clamp( base + noise( random ), 0, 255 ) ) };
		}
		writer->ReleaseLine( y );
	}
	return image;
}

// Weights are stored output after output, each row holding one weight per input and then the bias,
// which is the layout HeadScore reads. A scale of 0 gives a head of zeros, whose bias a test can
// then set by hand.
CDenseHead SeededHead( int outputs, int inputs, unsigned seed, double scale )
{
	std::mt19937 random( seed );
	std::uniform_real_distribution<double> value( -scale, scale );
	CDenseHead head{ outputs, inputs, {} };
	for( int i = 0; i < outputs * ( inputs + 1 ); i++ ) {
		head.Weights.push_back( value( random ) );
	}
	return head;
}

// Flattens a blob in its own storage order; the tests index the result by cell, image or position
// times the feature count.
std::vector<float> Values( const Orlix::CDnnBlob& blob )
{
	std::vector<float> values( static_cast<size_t>( blob.GetDataSize() ) );
	blob.CopyTo( values.data(), blob.GetDataSize() );
	return values;
}

// Row o of the head over the features.
double HeadScore( const CDenseHead& head, int output, const float* features )
{
	// Rows are Inputs + 1 long: with 4 inputs, output 2 starts at 10 and has its bias at 14. The
	// sum starts from that bias.
	const size_t row = static_cast<size_t>( output ) * static_cast<size_t>( head.Inputs + 1 );
	double sum = head.Weights[row + static_cast<size_t>( head.Inputs )];
	for( size_t i = 0; i < static_cast<size_t>( head.Inputs ); i++ ) {
		sum += head.Weights[row + i] * features[i];
	}
	return sum;
}

double Sigmoid( double x )
{
	return 1 / ( 1 + std::exp( -x ) );
}

class CnnCropNetworksTest : public testing::Test {
public:
	// Removes the installed model after each test, also when an ASSERT has ended the test early.
	void TearDown() override { ModelInstall::Uninstall(); }

	static Twk::CPtr<Image::Cnn::IStorage> Load( const CBytes& bytes )
	{
		// Every model goes in under the same name, so a test compares the file it has just built
		// and not one picked by name.
		ModelInstall::InstallFiles( { { u"Network.cnnmodel", bytes } } );
		const Twk::CPtr<Image::Cnn::IStorage> storage = Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( u"Network.cnnmodel" );
		// ASSERT macros need a void function, so a failed load is recorded here and the null
		// storage is still returned.
		EXPECT_NE( storage, nullptr );
		return storage;
	}
	static std::vector<float> Run( Image::Cnn::IStorage* storage, const Twk::CArray<Twk::CPtr<Image::IImage>>& images, const char* output )
	{
		Image::Cnn::CImageRunner runner( storage );
		runner.SetImagesInput( images, "in" );
		runner.Run( false );
		const Twk::CPtr<Orlix::CDnnBlob> blob = runner.GetOutput( output );
		EXPECT_NE( blob, nullptr ) << output;
		// A missing output becomes an empty vector, so the size assertion in the calling test
		// stops it before any element is read.
		return blob == nullptr ? std::vector<float>() : Values( *blob );
	}
};

TEST_F( CnnCropNetworksTest, TheDetectorsMapsAreTheHeadOnEveryCell )
{
	const CFrontNetwork front( TFront::Detector );
	const CDenseHead head = SeededHead( 1, front.FeatureCount(), 3, 0.3 );
	const Twk::CArray<Twk::CPtr<Image::IImage>> images = { SeededImage( 96, 64, 1 ), SeededImage( 96, 64, 2 ) };
	const Twk::CPtr<Orlix::CDnnBlob> features = front.Run( images );
	// Both images' features lie in one run, cell after cell, so the maps can be compared with a
	// single index.
	const std::vector<float> values = Values( *features );
	const CMetaparams metaparams = { { "DetectorImageSize", "512,512" }, { "DetectorCornerSize", "256,256" }, { "DetectorScale", "4" } };
	const std::vector<float> maps = Run( Load( DetectorModelFile( head, metaparams ) ).Ptr(), images, "Maps" );
	const Orlix::CBlobDesc& desc = features->GetDesc();
	// The images are 96 x 64, not the 512,512 named in the metaparameters; the maps follow the
	// images fed in, a quarter of them each way: 64 / 4 = 16 and 96 / 4 = 24.
	EXPECT_EQ( desc.Height(), 16 );
	EXPECT_EQ( desc.Width(), 24 );
	ASSERT_EQ( maps.size(), static_cast<size_t>( 2 * desc.Height() * desc.Width() ) );
	for( size_t cell = 0; cell < maps.size(); cell++ ) {
		// With 16 * 24 = 384 cells per image, cell 384 is the first of the second image, so a
		// mix-up of images or of rows and columns shows here.
		EXPECT_NEAR( maps[cell], Sigmoid( HeadScore( head, 0, values.data() + cell * static_cast<size_t>( front.FeatureCount() ) ) ), 1e-5 ) << cell;
	}
}

TEST_F( CnnCropNetworksTest, TheClassifiersScoreIsTheHeadOnTheSideProfiles )
{
	const CFrontNetwork front( TFront::Classifier );
	const CDenseHead head = SeededHead( 1, front.FeatureCount(), 5, 2.0 );
	const Twk::CArray<Twk::CPtr<Image::IImage>> images = { SeededImage( 64, 64, 4 ), SeededImage( 64, 64, 5 ) };
	const std::vector<float> features = Values( *front.Run( images ) );
	const std::vector<float> scores =
		Run( Load( ClassifierModelFile( head, { { "ClassifierImageSize", "64,64" }, { "ClassifierFieldsSize", "6,6" } } ) ).Ptr(), images, "Score" );
	ASSERT_EQ( scores.size(), 2u );
	for( size_t i = 0; i < 2; i++ ) {
		// Each image has one feature vector, so image i starts at i times the feature count.
		EXPECT_NEAR( scores[i], Sigmoid( HeadScore( head, 0, features.data() + i * static_cast<size_t>( front.FeatureCount() ) ) ), 1e-5 ) << i;
	}
}

TEST_F( CnnCropNetworksTest, WholeImageModelsResampleAnyImage )
{
	const Twk::CPtr<Image::IImage> image = SeededImage( 300, 200, 6 );
	{
		const CFrontNetwork front( TFront::Launch );
		const CDenseHead head = SeededHead( 3, front.FeatureCount(), 7, 0.5 );
		const std::vector<float> features = Values( *front.Run( { image } ) );
		const std::vector<float> p = Run( Load( LaunchModelFile( head ) ).Ptr(), { image }, "ProbsOutput" );
		ASSERT_EQ( p.size(), 3u );
		// The expected probabilities are a softmax: each score's exponential over the sum of all
		// three, which must therefore be complete before the comparison.
		double total = 0;
		for( int c = 0; c < 3; c++ ) {
			total += std::exp( HeadScore( head, c, features.data() ) );
		}
		for( int c = 0; c < 3; c++ ) {
			EXPECT_NEAR( p[static_cast<size_t>( c )], std::exp( HeadScore( head, c, features.data() ) ) / total, 1e-5 ) << c;
		}
	}
	const CFrontNetwork front( TFront::Regressor );
	const std::vector<float> features = Values( *front.Run( { image } ) );
	const CDenseHead corners = SeededHead( 8, front.FeatureCount(), 8, 0.05 );
	for( const double bias : { -3.0, 3.0 } ) {
		// With zero weights the score is the bias alone, whatever the image, so both signs of the
		// confidence can be forced.
		CDenseHead confidence = SeededHead( 1, front.FeatureCount(), 9, 0.0 );
		confidence.Weights.back() = bias;
		const Twk::CPtr<Image::Cnn::IStorage> storage = Load( RegressorModelFile( corners, confidence ) );
		const std::vector<float> xy = Run( storage.Ptr(), { image }, "XyMeanOut" );
		ASSERT_EQ( xy.size(), 8u );
		for( int k = 0; k < 8; k++ ) {
			EXPECT_NEAR( xy[static_cast<size_t>( k )], std::tanh( HeadScore( corners, k, features.data() ) ), 1e-5 ) << k;
		}
		// A negative answer is 0 exactly, a positive one 2 * sigmoid - 1.
		const std::vector<float> sure = Run( storage.Ptr(), { image }, "ConfOut" );
		ASSERT_EQ( sure.size(), 1u );
		if( bias < 0 ) {
			EXPECT_EQ( sure[0], 0.f );
		} else {
			// For the bias 3 the sigmoid is about 0.9526, so the expected answer is about 0.905;
			// for -3 the same formula would give -0.905, which the network clips.
			EXPECT_NEAR( sure[0], 2 * Sigmoid( bias ) - 1, 1e-5 );
		}
		// Drops this round's model before the next round installs its own under the same name.
		ModelInstall::Uninstall();
	}
}

TEST_F( CnnCropNetworksTest, TheProfileNetworkAnswersEachPositionAlongTheWidth )
{
	const CFrontNetwork front( TFront::Profile );
	const CDenseHead head = SeededHead( 1, front.FeatureCount(), 10, 1.0 );
	std::mt19937 random( 11 );
	std::uniform_real_distribution<float> value( 0.f, 1.f );
	Twk::CArray<float> input( static_cast<size_t>( Image::SimpleCnnCropPositions * Image::SimpleCnnCropChannels ) );
	for( float& v : input ) {
		v = value( random );
	}
	// The reference features and the model file are given the very same input values.
	const std::vector<float> features = Values( *front.RunProfile( input ) );
	const Twk::CPtr<Image::Cnn::IStorage> storage = Load( ProfileModelFile( head ) );
	Image::Cnn::CRunner runner( storage.Ptr() );
	// The profile goes in as plain numbers rather than images, so the Run helper does not fit and
	// the runner is driven directly.
	runner.SetInput( "in", { input }, Image::Cnn::CInputDims{ 1, Image::SimpleCnnCropPositions, 1, Image::SimpleCnnCropChannels } );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> extent = runner.GetOutput( "Extent" );
	ASSERT_NE( extent, nullptr );
	EXPECT_EQ( extent->GetDesc().Width(), Image::SimpleCnnCropPositions );
	const std::vector<float> inside = Values( *extent );
	ASSERT_EQ( inside.size(), static_cast<size_t>( Image::SimpleCnnCropPositions ) );
	for( size_t p = 0; p < inside.size(); p++ ) {
		// Position p has its own feature vector, starting at p times the feature count, and the
		// one head is applied to each.
		EXPECT_NEAR( inside[p], Sigmoid( HeadScore( head, 0, features.data() + p * static_cast<size_t>( front.FeatureCount() ) ) ), 1e-5 ) << p;
	}
}

} // namespace
