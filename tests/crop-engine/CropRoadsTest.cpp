// The crop engine's choice of road: the launch test through a spy launch
// classifier, the simple CNN crop of scans, the CNN road with its corner
// regressor and detector, and the classic search. Each case installs only
// the fixed-answer models of the road it expects, so another road fails on
// its missing model, and each road answers in its own way: the classic
// search the classifier's score, the simple CNN crop a rectangle of
// confidence 0, the CNN crop its classifier's score at the detector's dots,
// the regressor its own corners and confidence.
#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropLaunchCriteriaClassifier.h"
#include "image/crop/CropParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/cnn-crop/CnnCropFixtures.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/FixedCropModels.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace CropEngineTests;
using Image::ICropHypothesis;
using Image::ICropParams;
using Twk::CPoint;

// The launch classifier's scripted answer, and how it was used.
struct CLaunchCalls {
	bool Answer = true;
	int Created = 0;
	int Classified = 0;
};
CLaunchCalls launch;

class CSpyLaunchClassifier : public Image::ICropLaunchCriteriaClassifier {
public:
	CSpyLaunchClassifier() { launch.Created++; }
	bool Classify( Image::IImage* image ) override
	{
		EXPECT_NE( image, nullptr );
		launch.Classified++;
		return launch.Answer;
	}
};

void ScriptLaunch( bool answer )
{
	static const Twk::CPtr<Twk::IObject> original =
		TestSupport::ReplaceRegisteredClass<CSpyLaunchClassifier>( u"Image.CropLaunchCriteriaClassifier" );
	launch = CLaunchCalls{ answer, 0, 0 };
}

// A dark 1024 x 768 photo with white dots of 9 x 9 pixels at a page's
// corners, which the dot detector finds.
const CQuadrangle DotCorners{ CPoint( 82, 60 ), CPoint( 940, 114 ), CPoint( 910, 700 ), CPoint( 126, 666 ) };

Twk::CPtr<Image::IImage> DottedPhoto( Image::TImageColorType type = Image::ICT_Color )
{
	return CnnCropTest::DrawImage( type, 1024, 768, []( int x, int y ) {
		for( const CPoint& dot : DotCorners ) {
			if( std::abs( x - dot.x ) <= 4 && std::abs( y - dot.y ) <= 4 ) {
				return 255;
			}
		}
		return 30;
	} );
}

// The slanted page of the classic search, drawn on a 640 x 480 table.
const CQuadrangle Page{ CPoint( 130, 90 ), CPoint( 510, 110 ), CPoint( 490, 400 ), CPoint( 110, 380 ) };

Twk::CPtr<Image::IImage> PagePhoto( bool rgb )
{
	return ImageOf( DrawnPage( cv::Size( 640, 480 ), Page, 170, 20, rgb ) );
}

const double ClassicScore = 1 / ( 1 + std::exp( -2.0 ) );
constexpr float SureScore = 0.99f;

// The models of each road.
FixedCropModels::CNamedModels ClassicModels()
{
	FixedCropModels::CNamedModels models;
	for( const Twk::CUnicodeString& name : CropClassifierNames ) {
		models.emplace_back( name, Image::SaveVtmModel( SmallerThanImageModel().Ptr() ) );
	}
	return models;
}

// The classifiers cut short: the classic search, which reads them, fails on
// the archive, whatever the shared package holds.
FixedCropModels::CNamedModels DamagedClassicModels()
{
	FixedCropModels::CNamedModels models = ClassicModels();
	for( auto& model : models ) {
		model.second.resize( model.second.size() / 2 );
	}
	return models;
}

FixedCropModels::CNamedModels SimpleCropModels()
{
	// Nothing marked: the whole working image, grown by a pixel.
	return { { FixedCropModels::SimpleCropName, FixedCropModels::ThresholdProfileNetwork( 2.f ) } };
}

// A detector sure enough to be taken without the second pass.
FixedCropModels::CNamedModels DetectorModels( const Twk::CUnicodeString& detectorName )
{
	return { { detectorName, FixedCropModels::DotDetector( 4, FixedCropModels::DetectorMetaparams( "512,384", "160,120", "4" ) ) },
		{ FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( SureScore ) } };
}

// Normalised corners of the middle half of the image, shuffled.
FixedCropModels::CNamedModels RegressorModels( float confidence )
{
	return { { FixedCropModels::RegressorName,
		FixedCropModels::ConstantRegressor( { 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f }, confidence ) } };
}

void ExpectNear( const ICropHypothesis& hypothesis, const CQuadrangle& expected, int tolerance )
{
	for( int k = 0; k < 4; k++ ) {
		EXPECT_NEAR( hypothesis.GetCorner( k ).x, expected[static_cast<size_t>( k )].x, tolerance ) << k;
		EXPECT_NEAR( hypothesis.GetCorner( k ).y, expected[static_cast<size_t>( k )].y, tolerance ) << k;
	}
}

class CropRoadsTest : public testing::Test {
protected:
	void SetUp() override { ScriptLaunch( true ); }
	void TearDown() override { FixedCropModels::Uninstall(); }

	static Image::CCropHypothesisArray Find( Image::IImage* image, ICropParams* params )
	{
		Image::CCropHypothesisArray result;
		Twk::CreateObject<Image::ICrop>( u"Image.Crop" )->FindCrop( image, params, result );
		return result;
	}
	static Twk::CPtr<ICropParams> Defaults() { return Twk::CreateObject<ICropParams>( u"Image.CropParams" ); }
};

TEST_F( CropRoadsTest, TheLaunchTestAsksItsClassifierOnlyWhenTheImageIsFitAndItIsOn )
{
	FixedCropModels::Install( ClassicModels() );
	const Twk::CPtr<Image::IImage> gray = PagePhoto( false );
	const CQuadrangle whole{ CPoint( 0, 0 ), CPoint( 640, 0 ), CPoint( 640, 480 ), CPoint( 0, 480 ) };
	// A refusing classifier: the cannot-crop answer, whatever the road.
	for( const bool rgb : { false, true } ) {
		SCOPED_TRACE( rgb ? "RGB" : "gray" );
		ScriptLaunch( false );
		const auto params = Defaults();
		params->SetAspectRatio( 1.5 );
		const Image::CCropHypothesisArray refused = Find( PagePhoto( rgb ).Ptr(), params.Ptr() );
		ASSERT_EQ( refused.size(), 1u );
		EXPECT_EQ( CnnCropTest::Corners( *refused[0] ), whole );
		EXPECT_EQ( refused[0]->GetConfidence(), 0.0 );
		EXPECT_EQ( refused[0]->GetAspectRatio(), 1.5 );
		for( int side = 0; side < 4; side++ ) {
			EXPECT_TRUE( refused[0]->IsImageEdgeSide( side ) );
		}
		EXPECT_EQ( launch.Created, 1 );
		EXPECT_EQ( launch.Classified, 1 );
	}
	// Off: the classifier is not made, and the search runs.
	ScriptLaunch( false );
	const auto params = Defaults();
	params->SetUseLaunchCriteria( false );
	const Image::CCropHypothesisArray searched = Find( gray.Ptr(), params.Ptr() );
	ASSERT_EQ( searched.size(), 1u );
	EXPECT_NEAR( searched[0]->GetConfidence(), ClassicScore, 1e-12 );
	EXPECT_EQ( launch.Created, 0 );
	// Black-white and 63 pixels on a side fail before the classifier.
	const Twk::CPtr<Image::IImage> blackWhite = CnnCropTest::BlackWhiteImage( 300, 200 );
	const Twk::CPtr<Image::IImage> narrow = ImageOf( cv::Mat( 200, 63, CV_8UC1, cv::Scalar( 0 ) ) );
	for( Image::IImage* image : { blackWhite.Ptr(), narrow.Ptr() } ) {
		ScriptLaunch( true );
		const Image::CCropHypothesisArray result = Find( image, Defaults().Ptr() );
		ASSERT_EQ( result.size(), 1u );
		EXPECT_EQ( result[0]->GetConfidence(), 0.0 );
		EXPECT_EQ( launch.Created, 0 );
	}
}

TEST_F( CropRoadsTest, DefaultsSendColourToTheCnnCropAndGrayToTheClassicSearch )
{
	FixedCropModels::CNamedModels models = DetectorModels( FixedCropModels::GenericDetectorName );
	for( auto& model : DamagedClassicModels() ) {
		models.push_back( std::move( model ) );
	}
	FixedCropModels::Install( models );
	const Image::CCropHypothesisArray cnn = Find( DottedPhoto().Ptr(), Defaults().Ptr() );
	ASSERT_EQ( cnn.size(), 1u );
	EXPECT_EQ( cnn[0]->GetConfidence(), static_cast<double>( SureScore ) );
	ExpectNear( *cnn[0], DotCorners, 8 );
	EXPECT_EQ( launch.Classified, 1 );
	// The same photo in gray: the classic search, which reads the damaged classifier.
	EXPECT_EQ( TestSupport::RaisedError( [&] { Find( DottedPhoto( Image::ICT_Gray ).Ptr(), Defaults().Ptr() ); } ), "ERR_BAD_ARCHIVE" );

	FixedCropModels::Install( ClassicModels() );
	ScriptLaunch( true );
	const Image::CCropHypothesisArray classic = Find( PagePhoto( false ).Ptr(), Defaults().Ptr() );
	ASSERT_EQ( classic.size(), 1u );
	EXPECT_NEAR( classic[0]->GetConfidence(), ClassicScore, 1e-12 );
	ExpectNear( *classic[0], Page, 3 );
	EXPECT_EQ( launch.Classified, 1 );
}

TEST_F( CropRoadsTest, ScansWithoutACnnModeTakeTheSimpleCnnCropInGrayAndColour )
{
	FixedCropModels::Install( SimpleCropModels() );
	for( const bool rgb : { false, true } ) {
		SCOPED_TRACE( rgb ? "RGB" : "gray" );
		const auto params = Defaults();
		params->SetImageSource( 1 );
		params->SetCnnCropMode( 0 );
		const Image::CCropHypothesisArray result = Find( PagePhoto( rgb ).Ptr(), params.Ptr() );
		ASSERT_EQ( result.size(), 1u );
		// The whole page grown by a working pixel, as a new hypothesis otherwise.
		ExpectNear( *result[0], { CPoint( -1, -1 ), CPoint( 641, -1 ), CPoint( 641, 481 ), CPoint( -1, 481 ) }, 1 );
		EXPECT_EQ( result[0]->GetConfidence(), 0.0 );
		EXPECT_FALSE( result[0]->HasImageEdgeSide() );
	}
	// A CNN crop mode keeps a scan off it: colour goes to the classic search.
	FixedCropModels::Install( DamagedClassicModels() );
	const auto params = Defaults();
	params->SetImageSource( 1 );
	EXPECT_EQ( TestSupport::RaisedError( [&] { Find( PagePhoto( true ).Ptr(), params.Ptr() ); } ), "ERR_BAD_ARCHIVE" );
}

TEST_F( CropRoadsTest, ASureRegressorIsTheOnlyAnswerOtherwiseTheDetectorAnswers )
{
	const auto params = Defaults();
	params->SetCnnCropMode( 3 );
	// No detector installed: it must not run.
	FixedCropModels::Install( RegressorModels( 0.7f ) );
	const Image::CCropHypothesisArray regressed = Find( DottedPhoto().Ptr(), params.Ptr() );
	ASSERT_EQ( regressed.size(), 1u );
	EXPECT_EQ( CnnCropTest::Corners( *regressed[0] ), ( CQuadrangle{ CPoint( 256, 192 ), CPoint( 768, 192 ), CPoint( 768, 576 ), CPoint( 256, 576 ) } ) );
	EXPECT_EQ( regressed[0]->GetConfidence(), static_cast<double>( 0.7f ) );
	EXPECT_FALSE( regressed[0]->HasImageEdgeSide() );

	// Confidence 0: the detector of mode 2 answers.
	FixedCropModels::CNamedModels models = RegressorModels( 0.f );
	for( auto& model : DetectorModels( FixedCropModels::DetectorWithIdName ) ) {
		models.push_back( std::move( model ) );
	}
	FixedCropModels::Install( models );
	const Image::CCropHypothesisArray detected = Find( DottedPhoto().Ptr(), params.Ptr() );
	ASSERT_EQ( detected.size(), 1u );
	EXPECT_EQ( detected[0]->GetConfidence(), static_cast<double>( SureScore ) );
	ExpectNear( *detected[0], DotCorners, 8 );
	// Without a regressor model mode 3 fails on it.
	FixedCropModels::Install( DetectorModels( FixedCropModels::DetectorWithIdName ) );
	EXPECT_CHECK_ERROR( Find( DottedPhoto().Ptr(), params.Ptr() ), Twk::ERR_FILE_ERROR );
}

TEST_F( CropRoadsTest, TheCnnCropsSecondPassEngineTakesTheClassicSearchOnGray )
{
	FixedCropModels::Install( ClassicModels() );
	// As the CNN crop asks: the defaults duplicated, CNN crop mode 0.
	const Twk::CPtr<ICropParams> copy = Twk::CheckedCast<ICropParams>( Twk::DuplicateObject( *Defaults() ) );
	copy->SetCnnCropMode( 0 );
	Twk::CPtr<ICropHypothesis> best;
	Twk::CreateObject<Image::ICrop>( u"Image.Crop" )->FindBestCrop( best, PagePhoto( false ).Ptr(), copy.Ptr() );
	ASSERT_NE( best, nullptr );
	EXPECT_NEAR( best->GetConfidence(), ClassicScore, 1e-12 );
	ExpectNear( *best, Page, 3 );
	EXPECT_EQ( launch.Classified, 1 );
}

TEST_F( CropRoadsTest, CnnModesOutsideOneToThreeAreRefusedOnTheCnnRoad )
{
	FixedCropModels::Install( DetectorModels( FixedCropModels::GenericDetectorName ) );
	for( const int mode : { 7, -1 } ) {
		const auto params = Defaults();
		params->SetCnnCropMode( mode );
		Image::CCropHypothesisArray result;
		EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::ICrop>( u"Image.Crop" )->FindCrop( DottedPhoto().Ptr(), params.Ptr(), result ) ) << mode;
		EXPECT_TRUE( result.empty() );
	}
}

} // namespace
