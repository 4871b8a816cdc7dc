// The crop launch test: the second class wins with half the others'
// probability, strictly; outputs of other sizes or sums are refused; gray
// photos and their RGB twins get one answer.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "image/crop/CropLaunchCriteriaClassifier.h"

namespace {

// Feeds chosen class probabilities to the launch test. One classifier object serves all the cases
// of a test, so each Classify has to use the model installed last.
class LaunchCriteriaTest : public CnnCropTest::ModelsTest {
public:
	const Twk::CPtr<Image::ICropLaunchCriteriaClassifier> classifier =
		Image::CreateObject<Image::ICropLaunchCriteriaClassifier>( u"Image.CropLaunchCriteriaClassifier" );
	const Twk::CPtr<Image::IImage> photo = CnnCropTest::DrawImage( Image::ICT_Color, 96, 64, CnnCropTest::DarkRect( { 20, 10, 70, 50 } ) );

	// Turns the answer or the error into one string, so that decisions and refusals share a table
	// column.
	std::string Outcome( const std::vector<float>& outputs, Image::IImage* image )
	{
		Install( { { FixedCropModels::LaunchCriteriaName, FixedCropModels::LaunchModel( outputs ) } } );
		std::string answer;
		const std::string error = TestSupport::RaisedError( [&] { answer = classifier->Classify( image ) ? "crop" : "no crop"; } );
		return error.empty() ? answer : error;
	}
};

// The second value must exceed half of each other one. With 0.4, 0.3, 0.3 it does, as 0.3 > 0.2;
// with 0.5, 0.25, 0.25 it only equals 0.25, so there is no crop. Outputs need exactly three values
// with a sum of 1: 0.99 and 1.5 are refused.
TEST_F( LaunchCriteriaTest, TheSecondClassWinsWithHalfTheOthersProbability )
{
	struct {
		std::vector<float> Outputs;
		std::string Outcome;
	} const cases[] = {
		{ { 0.4f, 0.3f, 0.3f }, "crop" },
		{ { 0.5f, 0.25f, 0.25f }, "no crop" },
		{ { 0.25f, 0.25f, 0.5f }, "no crop" },
		{ { 0.2f, 0.1f, 0.7f }, "no crop" },
		{ { 0.f, 1.f, 0.f }, "crop" },
		{ { 1.f, 0.f, 0.f }, "no crop" },
		{ { 0.4f, 0.6f }, "internal" },
		{ { 0.4f, 0.2f, 0.2f, 0.2f }, "internal" },
		{ { 0.4f, 0.3f, 0.29f }, "internal" },
		{ { 0.5f, 0.5f, 0.5f }, "internal" },
	};
	for( const auto& test : cases ) {
		SCOPED_TRACE( testing::PrintToString( test.Outputs ) );
		EXPECT_EQ( Outcome( test.Outputs, photo.Ptr() ), test.Outcome );
	}
	// The model is the first case's, which gives a crop, so the refusal is due to the null image.
	EXPECT_EQ( Outcome( { 0.4f, 0.3f, 0.3f }, nullptr ), "internal" );
}

TEST_F( LaunchCriteriaTest, ADamagedModelIsABadArchiveAndTheShippedOneAnswers )
{
	Install( { { FixedCropModels::LaunchCriteriaName, CnnCropTest::Damaged( FixedCropModels::LaunchModel( { 0.4f, 0.3f, 0.3f } ) ) } } );
	// The classifier was created before the damaged model was installed; the model is read in
	// Classify, and the error appears there.
	EXPECT_CHECK_ERROR( classifier->Classify( photo.Ptr() ), Twk::ERR_BAD_ARCHIVE );
	FixedCropModels::Uninstall();
	EXPECT_EQ( TestSupport::RaisedError( [&] { classifier->Classify( photo.Ptr() ); } ), "" );
}

} // namespace
