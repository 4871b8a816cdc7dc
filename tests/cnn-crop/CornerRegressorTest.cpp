// The corner regressor over constant networks: the normalised corners to
// pixels (edges, centre, sorted into the corner order), the confidence, the
// whole-image preset, and the outputs it refuses or holds.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "image/crop/CnnCornerRegressor.h"

#include <cmath>
#include <limits>

namespace {

using CnnCropTest::Corners;
using TCorners = std::array<Twk::CPoint, 4>;

// Drives the regressor from a network whose eight coordinates and confidence are fixed in advance,
// so the expected pixels can be worked out by hand. A case installs a model, and Initialize then
// loads it and presets the hypothesis. Run replaces the preset with the decoded corners, which are
// compared exactly.
class CornerRegressorTest : public CnnCropTest::ModelsTest {
public:
	// Both sizes are odd, so the centre falls on half a pixel (48.5, 30.5) and shows whether a
	// corner is floored or rounded.
	static constexpr int Width = 97;
	static constexpr int Height = 61;
	const Twk::CPtr<Image::IImage> photo = CnnCropTest::DrawImage( Image::ICT_Color, Width, Height, CnnCropTest::DarkRect( { 20, 10, 70, 50 } ) );

	// Runs the full sequence on a fresh hypothesis. A null image stands for the member photo, so
	// the refusal of a null image has to be tested on the constructor directly.
	Twk::CPtr<Image::ICropHypothesis> Regress( const std::vector<float>& xy, float confidence, Image::IImage* image = nullptr )
	{
		// The model has to be in place before Initialize, which is the step that loads it.
		Install( { { FixedCropModels::RegressorName, FixedCropModels::ConstantRegressor( xy, confidence ) } } );
		Image::CnnCrop::CRegressor regressor( image == nullptr ? photo.Ptr() : image );
		const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
		regressor.Initialize( hypothesis.Ptr() );
		regressor.Run( hypothesis.Ptr() );
		return hypothesis;
	}
};

// The right and bottom corners lie on the image's outer edge, at 97 and 61, not on the last pixel
// at 96 and 60.
constexpr TCorners WholeImage = { Twk::CPoint( 0, 0 ), Twk::CPoint( CornerRegressorTest::Width, 0 ),
	Twk::CPoint( CornerRegressorTest::Width, CornerRegressorTest::Height ), Twk::CPoint( 0, CornerRegressorTest::Height ) };

// A normalised value v becomes floor( ( v + 1 ) / 2 * size ). For -0.5 that is 0.25 * 97 = 24.25,
// so 24, and 0.25 * 61 = 15.25, so 15. Values are held to -4 ... 4 first: -4 gives -1.5 * 97 =
// -145.5, floored to -146, and 4 gives 2.5 * 97 = 242.5, floored to 242.
TEST_F( CornerRegressorTest, NormalisedCornersBecomeSortedPixels )
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct {
		const char* Name;
		std::vector<float> Xy;
		float Confidence;
		TCorners Corners;
		// Float literals are widened here just as the network's float answer is, so 0.7f compares
		// equal without a tolerance.
		double ExpectedConfidence;
		// One value for all four sides: the edge flags are set together by the preset and cleared
		// together by a usable answer.
		bool Flags;
	} const cases[] = {
		{ "left and top edges", std::vector<float>( 8, -1.f ), 0.7f, { { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } }, 0.7f, false },
		{ "right and bottom edges", std::vector<float>( 8, 1.f ), 0.7f,
			{ { { Width, Height }, { Width, Height }, { Width, Height }, { Width, Height } } }, 0.7f, false },
		{ "the centre, floored", std::vector<float>( 8, 0.f ), 0.7f, { { { 48, 30 }, { 48, 30 }, { 48, 30 }, { 48, 30 } } }, 0.7f, false },
		// Answered bottom-left, top-right, top-left, bottom-right: sorted.
		{ "a shuffled order", { -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, 0.5f }, 0.7f,
			{ { { 24, 15 }, { 72, 15 }, { 72, 45 }, { 24, 45 } } }, 0.7f, false },
		// The caller decides on a confidence of 0 or less; the corners stay.
		{ "confidence 0", { -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f }, 0.f,
			{ { { 24, 15 }, { 72, 15 }, { 72, 45 }, { 24, 45 } } }, 0.0, false },
		{ "a negative confidence", std::vector<float>( 8, 0.f ), -0.25f, { { { 48, 30 }, { 48, 30 }, { 48, 30 }, { 48, 30 } } }, -0.25, false },
		// Far outside: held to four times the image on either side.
		{ "beyond the limit", { -1e9f, -1e9f, 1e9f, -1e9f, 1e9f, 1e9f, -1e9f, 1e9f }, 0.7f,
			{ { { -146, -92 }, { 242, -92 }, { 242, 152 }, { -146, 152 } } }, 0.7f, false },
		// Not finite: the whole-image preset at confidence 0.
		{ "a coordinate not a number", { nan, 0, 0, 0, 0, 0, 0, 0 }, 0.7f, WholeImage, 0.0, true },
		{ "an infinite confidence", std::vector<float>( 8, 0.f ), inf, WholeImage, 0.0, true },
	};
	for( const auto& test : cases ) {
		SCOPED_TRACE( test.Name );
		const Twk::CPtr<Image::ICropHypothesis> hypothesis = Regress( test.Xy, test.Confidence );
		EXPECT_EQ( Corners( *hypothesis ), test.Corners );
		EXPECT_EQ( hypothesis->GetConfidence(), test.ExpectedConfidence );
		for( int side = 0; side < 4; side++ ) {
			EXPECT_EQ( hypothesis->IsImageEdgeSide( side ), test.Flags ) << side;
		}
	}
}

TEST_F( CornerRegressorTest, InitializePresetsTheWholeImageAndAGrayTwinAnswersAlike )
{
	Install( { { FixedCropModels::RegressorName, FixedCropModels::ConstantRegressor( std::vector<float>( 8, 0.5f ), 0.9f ) } } );
	const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
	// A value other than the preset's, so that the 0 expected below must have been written by
	// Initialize.
	hypothesis->SetConfidence( 0.5 );
	Image::CnnCrop::CRegressor( photo.Ptr() ).Initialize( hypothesis.Ptr() );
	EXPECT_EQ( Corners( *hypothesis ), WholeImage );
	EXPECT_EQ( hypothesis->GetConfidence(), 0.0 );
	for( int side = 0; side < 4; side++ ) {
		EXPECT_TRUE( hypothesis->IsImageEdgeSide( side ) );
	}
	const Twk::CPtr<Image::IImage> gray = CnnCropTest::DrawImage( Image::ICT_Gray, Width, Height, CnnCropTest::DarkRect( { 20, 10, 70, 50 } ) );
	// Each call installs its own copy of the same model before it runs, so the order in which the
	// two arguments are evaluated doesn't matter.
	EXPECT_EQ( Corners( *Regress( std::vector<float>( 8, 0.5f ), 0.9f, gray.Ptr() ) ),
		Corners( *Regress( std::vector<float>( 8, 0.5f ), 0.9f, photo.Ptr() ) ) );
}

TEST_F( CornerRegressorTest, RefusedImagesModelsAndOutputs )
{
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::CRegressor( nullptr ) );
	// A good model is installed first, so the refusals that follow come from the image or the call
	// order and not from the model.
	Install( { { FixedCropModels::RegressorName, FixedCropModels::ConstantRegressor( std::vector<float>( 8, 0.f ), 0.5f ) } } );
	const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
	const Twk::CPtr<Image::IImage> blackWhite = CnnCropTest::BlackWhiteImage( 64, 64 );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::CRegressor( blackWhite.Ptr() ).Initialize( hypothesis.Ptr() ) );
	// Run before Initialize has no model.
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::CRegressor( photo.Ptr() ).Run( hypothesis.Ptr() ) );
	// Six values make three corners instead of four. Such a model still loads, and its outputs are
	// checked when Run reads them.
	for( const auto& model : { FixedCropModels::ConstantRegressor( std::vector<float>( 6, 0.f ), 0.5f ),
			 FixedCropModels::ConstantRegressor( std::vector<float>( 8, 0.f ), 0.5f, false ) } ) {
		Install( { { FixedCropModels::RegressorName, model } } );
		Image::CnnCrop::CRegressor regressor( photo.Ptr() );
		regressor.Initialize( hypothesis.Ptr() );
		EXPECT_INTERNAL_ERROR( regressor.Run( hypothesis.Ptr() ) );
	}
	// Damage to the archive itself shows earlier, in Initialize, and as a bad archive instead of
	// an internal error.
	Install( { { FixedCropModels::RegressorName, CnnCropTest::Damaged( FixedCropModels::ConstantRegressor( std::vector<float>( 8, 0.f ), 0.5f ) ) } } );
	EXPECT_CHECK_ERROR( Image::CnnCrop::CRegressor( photo.Ptr() ).Initialize( hypothesis.Ptr() ), Twk::ERR_BAD_ARCHIVE );
	// The shipped model answers.
	FixedCropModels::Uninstall();
	Image::CnnCrop::CRegressor shipped( photo.Ptr() );
	shipped.Initialize( hypothesis.Ptr() );
	// The answer of a trained network isn't fixed here, so the check is that no error is raised.
	EXPECT_EQ( TestSupport::RaisedError( [&] { shipped.Run( hypothesis.Ptr() ); } ), "" );
}

} // namespace
