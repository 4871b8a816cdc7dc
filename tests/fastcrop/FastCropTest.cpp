// "Image.FastCrop" over models built in code and installed as
// "FastCrop.imodel": the whole-image answer of small images, the searched
// rectangle and its shift, the found crop of a synthetic frame in gray and
// RGB, the false-positive check and its strict threshold, the context over
// a stream of calls, the aspect-ratio mark, the refused models and inputs,
// and the loader's errors.
#include "image/fastcrop/FastCrop.h"
#include "image/models/ModelReaders.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"

#include "tests/fastcrop/FastCropModelFixtures.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/TestSupport.h"

#include "core/drennix/models/ModelDataCache.h"
#include "framework/Errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Twk::CPoint;

// Both sides exceed the test model's working size of 128, so a crop of the full frame goes through
// the search and not the small-image answer.
const int W = 640;
const int H = 480;
// The corners run from the upper left through the upper right and lower right to the lower left,
// the order in which results number theirs.
const std::array<cv::Point2d, 4> Document = { cv::Point2d( 130, 90 ), cv::Point2d( 500, 110 ), cv::Point2d( 520, 400 ),
	cv::Point2d( 110, 380 ) };

// Each test starts with the standard model installed and ends with it removed. The model is read
// when a crop is created, so a test that needs another one must call Install before NewCrop; a
// crop made earlier keeps what it loaded.
class FastCropTest : public testing::Test {
protected:
	void SetUp() override { Install( *TestModel() ); }
	void TearDown() override { ModelInstall::Uninstall(); }

	static void Install( const CFastCropModel& model ) { InstallFastCropModel( model ); }
	static Twk::CPtr<Image::IFastCrop> NewCrop() { return Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" ); }
	static Twk::CPtr<Image::IFastCropParams> NewParams()
	{
		return Image::CreateObject<Image::IFastCropParams>( u"Image.FastCropParams" );
	}
	static cv::Mat Frame() { return DocumentFrame( W, H, Document ); }
};

// Corners are kept in index order, so comparing two of these arrays also fails when the same
// quadrangle starts at another corner.
std::array<CPoint, 4> CornersOf( const Image::ICropHypothesis& hypothesis )
{
	std::array<CPoint, 4> corners;
	for( int i = 0; i < 4; i++ ) {
		corners[static_cast<size_t>( i )] = hypothesis.GetCorner( i );
	}
	return corners;
}

void ExpectWholeImage( const Image::ICropHypothesis& hypothesis, const Twk::CRect& rect )
{
	// A rectangle's right and bottom are exclusive while corners are pixels inside it, hence the -
	// 1: for (0, 0, 640, 480) the corners are (0, 0), (639, 0), (639, 479) and (0, 479).
	const std::array<CPoint, 4> expected = { CPoint( rect.left, rect.top ), CPoint( rect.right - 1, rect.top ),
		CPoint( rect.right - 1, rect.bottom - 1 ), CPoint( rect.left, rect.bottom - 1 ) };
	EXPECT_EQ( CornersOf( hypothesis ), expected );
	for( int side = 0; side < 4; side++ ) {
		EXPECT_TRUE( hypothesis.IsImageEdgeSide( side ) );
	}
	// Index 4 is past the last side and must answer false without raising an error.
	EXPECT_FALSE( hypothesis.IsImageEdgeSide( 4 ) );
	// Zero confidence belongs to the fallback; a found quadrangle must lie strictly between 0 and
	// 1.
	EXPECT_EQ( hypothesis.GetConfidence(), 0.0 );
}

double Jaccard( const Image::ICropHypothesis& hypothesis, const std::array<cv::Point2d, 4>& truth )
{
	std::array<cv::Point2d, 4> found;
	for( int i = 0; i < 4; i++ ) {
		found[static_cast<size_t>( i )] = cv::Point2d( hypothesis.GetCorner( i ).x, hypothesis.GetCorner( i ).y );
	}
	return TestSupport::QuadrangleJaccard( found, truth );
}

// The overlap bound leaves room for corners that are slightly off, since the search runs on a
// reduced image. It still rejects the fallback: the document covers 113100 of the frame's 307200
// pixels, so the whole image would score only about 0.37.
void ExpectFound( const Image::ICropHypothesis& hypothesis, const std::array<cv::Point2d, 4>& truth = Document )
{
	EXPECT_FALSE( hypothesis.HasImageEdgeSide() );
	EXPECT_GT( hypothesis.GetConfidence(), 0.0 );
	EXPECT_LT( hypothesis.GetConfidence(), 1.0 );
	EXPECT_GT( Jaccard( hypothesis, truth ), 0.9 );
}

TEST_F( FastCropTest, ImagesBelowTheWorkingSizeAnswerTheWholeImage )
{
	const auto crop = NewCrop();
	// The working size is 2^7 = 128, so 127 is the largest side that is too small. One short side
	// is enough, whichever it is, and 1 x 1 is the smallest image.
	for( const cv::Size size : { cv::Size( 127, 400 ), cv::Size( 400, 127 ), cv::Size( 1, 1 ) } ) {
		SCOPED_TRACE( testing::Message() << size.width << " x " << size.height );
		const auto result = crop->Crop( Wrapper( cv::Mat( size, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr(), nullptr );
		ExpectWholeImage( *result, Twk::CRect( 0, 0, size.width, size.height ) );
	}
}

TEST_F( FastCropTest, FindsTheDocumentOfAFrameInGrayAndRgb )
{
	const auto crop = NewCrop();
	const cv::Mat gray = Frame();
	cv::Mat rgb;
	cv::cvtColor( gray, rgb, cv::COLOR_GRAY2BGR );
	for( const auto& image : { Wrapper( gray ), RasterImage( rgb ) } ) {
		const auto result = crop->Crop( image.Ptr(), nullptr );
		ExpectFound( *result );
		// Without params there is no range to miss, so the flag stays clear.
		EXPECT_FALSE( result->GetFlag() );
	}
}

TEST_F( FastCropTest, TheSearchedRectangleShiftsEveryCorner )
{
	const auto crop = NewCrop();
	const auto image = Wrapper( Frame() );
	const auto params = NewParams();
	// All zero: the whole image.
	params->SetRect( Twk::CRect( 0, 0, 0, 0 ) );
	ExpectFound( *crop->Crop( image.Ptr(), params.Ptr() ) );
	// Around the document.
	params->SetRect( Twk::CRect( 60, 40, 600, 450 ) );
	ExpectFound( *crop->Crop( image.Ptr(), params.Ptr() ) );
	// Below the working size: the area's whole-image answer, shifted.
	params->SetRect( Twk::CRect( 300, 200, 400, 320 ) );
	// The area is 100 x 120, below 128 on both sides. Its corners are answered in the coordinates
	// of the full image, so the last one across is (399, 319) and not (99, 119).
	ExpectWholeImage( *crop->Crop( image.Ptr(), params.Ptr() ), Twk::CRect( 300, 200, 400, 320 ) );
	// The image's own rectangle.
	params->SetRect( Twk::CRect( 0, 0, W, H ) );
	ExpectFound( *crop->Crop( image.Ptr(), params.Ptr() ) );

	// Each rectangle breaks one rule: left below 0, right past the width, bottom past the height,
	// top below 0, and left beyond right. They are refused rather than clipped to the image.
	for( const Twk::CRect& outside : { Twk::CRect( -1, 0, 200, 200 ), Twk::CRect( 0, 0, W + 1, H ), Twk::CRect( 0, 0, W, H + 1 ),
			 Twk::CRect( 10, -5, 200, 200 ), Twk::CRect( 300, 10, 200, 200 ) } ) {
		params->SetRect( outside );
		EXPECT_INTERNAL_ERROR( crop->Crop( image.Ptr(), params.Ptr() ) );
	}
}

TEST_F( FastCropTest, RefusesMissingAndBlackWhiteImages )
{
	const auto crop = NewCrop();
	EXPECT_INTERNAL_ERROR( crop->Crop( nullptr, nullptr ) );
	// At 200 x 200 the image is large enough for the search, so its size cannot be the cause of
	// the refusal; its black-and-white kind is.
	EXPECT_INTERNAL_ERROR( crop->Crop( TransformTests::BlackWhiteImage( cv::Mat::zeros( 200, 200, CV_8UC1 ) ).Ptr(), nullptr ) );
}

TEST_F( FastCropTest, TheFalsePositiveCheckNeedsAProbabilityAboveItsThreshold )
{
	// The comparison is strict: a probability of 0.5 fails against a threshold of 0.5 and passes
	// against 0.4999. The free terms -10 and 10 put the probability far to either side of the
	// threshold.
	struct CCase {
		double Bias;
		float Threshold;
		bool Found;
	};
	// A zero-weight classifier of free term 0 answers exactly 0.5.
	const CCase cases[] = { { 0, 0.5f, false }, { 0, 0.4999f, true }, { -10, 0.5f, false }, { 10, 0.5f, true } };
	const auto image = Wrapper( Frame() );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Bias << " / " << c.Threshold );
		// The install has to come before NewCrop, or the crop would still run on the model of the
		// previous case.
		Install( *TestModel( c.Bias, c.Threshold ) );
		const auto crop = NewCrop();
		// Without params the check runs.
		const auto checked = crop->Crop( image.Ptr(), nullptr );
		// A rejected quadrangle is replaced by the whole image, whose sides are all image edges,
		// so the absence of such sides tells that the quadrangle was kept.
		EXPECT_EQ( !checked->HasImageEdgeSide(), c.Found );
		if( !c.Found ) {
			ExpectWholeImage( *checked, Twk::CRect( 0, 0, W, H ) );
		}
		// Switched off, the quadrangle is answered whatever the classifier says.
		const auto params = NewParams();
		params->SetUseClassifierFP( false );
		ExpectFound( *crop->Crop( image.Ptr(), params.Ptr() ) );
	}
}

TEST_F( FastCropTest, TheCheckWithoutAFalsePositiveModelIsAnInternalError )
{
	const Twk::CPtr<CFastCropModel> model = TestModel();
	// A model without this classifier can still be saved, loaded and used to create a crop. The
	// error comes only from a call that needs the check, so the same crop works once the params
	// switch it off.
	model->FalsePositive.Classifier = nullptr;
	Install( *model );
	const auto crop = NewCrop();
	const auto image = Wrapper( Frame() );
	EXPECT_INTERNAL_ERROR( crop->Crop( image.Ptr(), nullptr ) );
	const auto params = NewParams();
	params->SetUseClassifierFP( false );
	ExpectFound( *crop->Crop( image.Ptr(), params.Ptr() ) );
}

TEST_F( FastCropTest, AContextAnswersTheWholeImageUntilItsHistoryIsFull )
{
	const auto crop = NewCrop();
	const auto image = Wrapper( Frame() );
	const auto params = NewParams();
	// The history holds three results. The first two calls only add to it and answer the whole
	// image; the third fills it and gives the first quadrangle.
	params->EnableContext( true );
	ExpectWholeImage( *crop->Crop( image.Ptr(), params.Ptr() ), Twk::CRect( 0, 0, W, H ) );
	ExpectWholeImage( *crop->Crop( image.Ptr(), params.Ptr() ), Twk::CRect( 0, 0, W, H ) );
	const auto third = crop->Crop( image.Ptr(), params.Ptr() );
	ExpectFound( *third );
	// The same frames again answer the same quadrangle; a change of the
	// rectangle starts the history anew.
	EXPECT_EQ( CornersOf( *crop->Crop( image.Ptr(), params.Ptr() ) ), CornersOf( *third ) );
	// This rectangle covers the same area as the default one, yet setting it empties the history:
	// the setter does not look at whether the search would change.
	params->SetRect( Twk::CRect( 0, 0, W, H ) );
	ExpectWholeImage( *crop->Crop( image.Ptr(), params.Ptr() ), Twk::CRect( 0, 0, W, H ) );
	// Without params no history is kept: found at once.
	ExpectFound( *crop->Crop( image.Ptr(), nullptr ) );
}

TEST_F( FastCropTest, TheFlagMarksAnAspectRatioOutsideTheRange )
{
	const auto crop = NewCrop();
	const auto image = Wrapper( Frame() );
	const auto params = NewParams();
	// The document is about 390 x 290 pixels in a mild perspective.
	params->SetAspectRatioRange( 1.2, 1.5 );
	const auto matched = crop->Crop( image.Ptr(), params.Ptr() );
	ExpectFound( *matched );
	EXPECT_FALSE( matched->GetFlag() );
	params->SetAspectRatioRange( 3, 4 );
	params->SetFocalLength( -1 );
	const auto missed = crop->Crop( image.Ptr(), params.Ptr() );
	ExpectFound( *missed );
	EXPECT_TRUE( missed->GetFlag() );
	// A mismatch only marks the result. With one candidate document the range and the focal length
	// must not move the corners or cause a fallback to the whole image.
	EXPECT_EQ( CornersOf( *missed ), CornersOf( *matched ) );
}

TEST_F( FastCropTest, ResultsAreMadeOfTheImageOrTheFoundQuadrangle )
{
	Twk::CPtr<Image::ICropHypothesis> result;
	// cv::Mat takes rows first, so this image is 50 wide and 30 high, as the expected rectangle
	// says.
	CreateWholeImageHypothesis( result, Wrapper( cv::Mat::zeros( 30, 50, CV_8UC1 ) ).Ptr() );
	ExpectWholeImage( *result, Twk::CRect( 0, 0, 50, 30 ) );

	CFastCropHypothesis found;
	// The values probe rounding to the nearest integer with halves away from zero: 2.5 gives 3,
	// -2.5 gives -3 and -0.5 gives -1, while 10.49 gives 10 and 8.51 gives 9. Truncation, or
	// adding 0.5 and taking the floor, would fail on the negative ones.
	const double corners[4][2] = { { 2.5, -2.5 }, { 10.49, 3.5 }, { 9.5, 8.51 }, { -0.5, 7.2 } };
	for( int k = 0; k < 4; k++ ) {
		found.Quadrangle.SetAt( k, Drennix::Geometry::CFPoint( corners[k][0], corners[k][1] ) );
	}
	found.Score = 0.625;
	found.IsDefault = false;
	found.IsAspectRatioMismatch = true;
	CreateCropHypothesis( result, found );
	const std::array<CPoint, 4> rounded = { CPoint( 3, -3 ), CPoint( 10, 4 ), CPoint( 10, 9 ), CPoint( -1, 7 ) };
	EXPECT_EQ( CornersOf( *result ), rounded );
	EXPECT_EQ( result->GetConfidence(), 0.625 );
	EXPECT_TRUE( result->GetFlag() );
	EXPECT_FALSE( result->HasImageEdgeSide() );
	EXPECT_EQ( result->GetAspectRatio(), 0.0 );
	// Only a found quadrangle may be turned into a result this way; the default one has to go
	// through CreateWholeImageHypothesis.
	found.IsDefault = true;
	EXPECT_INTERNAL_ERROR( CreateCropHypothesis( result, found ) );
}

// Each way to break a model: setModel names it and keeps the model it had.
TEST_F( FastCropTest, RefusesModelsTheStagesCannotRunOn )
{
	using TBreak = std::function<void( CFastCropModel& )>;
	// Each entry damages a model that otherwise works, so the refusal can come only from that
	// change. NaN and infinity have entries of their own because comparisons with NaN are false,
	// and a check written as "below the minimum or above the maximum" would let it through.
	const std::pair<const char*, TBreak> cases[] = {
		{ "size 1", []( CFastCropModel& m ) { m.Preprocessing.WorkingSizeLog2 = 1; } },
		{ "size 14", []( CFastCropModel& m ) { m.Preprocessing.WorkingSizeLog2 = 14; } },
		{ "median passes", []( CFastCropModel& m ) { m.Preprocessing.MedianPasses = -1; } },
		{ "many median passes", []( CFastCropModel& m ) { m.Preprocessing.MedianPasses = 65; } },
		{ "maxima", []( CFastCropModel& m ) { m.Lines.MaximaPerSide = -1; } },
		{ "many maxima", []( CFastCropModel& m ) { m.Lines.MaximaPerSide = 4097; } },
		{ "patch radius", []( CFastCropModel& m ) { m.Lines.PatchRadius = 33; } },
		{ "side fraction 0", []( CFastCropModel& m ) { m.Lines.SideFraction = 0; } },
		{ "side fraction 1", []( CFastCropModel& m ) { m.Lines.SideFraction = 1; } },
		{ "line distance", []( CFastCropModel& m ) { m.Lines.SimilarLineDistance = std::numeric_limits<double>::infinity(); } },
		{ "line classifier", []( CFastCropModel& m ) { m.Lines.LineClassifier = nullptr; } },
		{ "quadrangles", []( CFastCropModel& m ) { m.Quadrangles.MaxQuadrangles = 65537; } },
		{ "suppression count", []( CFastCropModel& m ) { m.Quadrangles.FirstSuppressionCount = -2; } },
		{ "patch extents", []( CFastCropModel& m ) { m.Quadrangles.PatchOuterExtent = 6; } },
		{ "negative extent", []( CFastCropModel& m ) { m.Quadrangles.PatchInnerExtent = -1, m.Quadrangles.PatchOuterExtent = 16; } },
		{ "separation", []( CFastCropModel& m ) { m.Quadrangles.MinSeparationFactor = std::nan( "" ); } },
		{ "first threshold", []( CFastCropModel& m ) { m.Quadrangles.FirstLevelThreshold = std::nan( "" ); } },
		{ "second distance", []( CFastCropModel& m ) { m.Quadrangles.SecondSuppressionDistance = -std::numeric_limits<double>::infinity(); } },
		{ "first classifier", []( CFastCropModel& m ) { m.Quadrangles.FirstLevelClassifier = nullptr; } },
		{ "second classifier", []( CFastCropModel& m ) { m.Quadrangles.SecondLevelClassifier = nullptr; } },
		{ "false-positive threshold", []( CFastCropModel& m ) { m.FalsePositive.Threshold = std::nanf( "" ); } },
	};
	// The class is created directly because setModel is not part of the interface the factory
	// returns. It can crop before any setModel call, so it already holds the installed model.
	const Twk::CPtr<CFastCrop> crop( new CFastCrop );
	const auto image = Wrapper( Frame() );
	// The answer of the working model is kept, to be compared after all the refusals.
	const auto before = CornersOf( *crop->Crop( image.Ptr(), nullptr ) );
	for( const auto& [name, change] : cases ) {
		SCOPED_TRACE( name );
		const Twk::CPtr<CFastCropModel> model = TestModel();
		change( *model );
		EXPECT_INTERNAL_ERROR( crop->setModel( model ) );
		// The check must refuse the model by itself too, not only when it is reached through
		// setModel.
		EXPECT_INTERNAL_ERROR( CheckFastCropModel( *model ) );
	}
	EXPECT_INTERNAL_ERROR( crop->setModel( nullptr ) );
	// An equal answer shows that none of the refused models, nor the null one, took the place of
	// the first.
	EXPECT_EQ( CornersOf( *crop->Crop( image.Ptr(), nullptr ) ), before );
	// The same damage in a file: nothing is made.
	const Twk::CPtr<CFastCropModel> model = TestModel();
	// The writer accepts the bad fraction, so the damage reaches the file and is caught when the
	// crop is created.
	model->Lines.SideFraction = 2;
	Install( *model );
	EXPECT_INTERNAL_ERROR( NewCrop() );
}

TEST_F( FastCropTest, DamagedOrMissingModelFilesAreTheLoadersErrors )
{
	std::vector<uint8_t> bytes = Image::SaveFastCropModel( *TestModel() );
	// Half of the bytes makes an archive that starts correctly and ends too early, which must be
	// reported as a bad archive and not as a missing file.
	bytes.resize( bytes.size() / 2 );
	ModelInstall::InstallFiles( { { u"FastCrop.imodel", bytes } } );
	EXPECT_EQ( TestSupport::RaisedError( [] { NewCrop(); } ), Twk::ERR_BAD_ARCHIVE.Name() );

	// No package of the search holds the model: the cache's file error.
	ModelInstall::InstallFiles( {} );
	// Packages other than the temporary one may also hold a model of this name. The creation is
	// expected to fail only when the search finds none.
	if( Image::CTolvarenCorePatternsManager::Get()->OpenFile( u"FastCrop.imodel" ) == nullptr ) {
		EXPECT_EQ( TestSupport::RaisedError( [] { NewCrop(); } ), Twk::ERR_FILE_ERROR.Name() );
	}
	// A separate cache repeats the check outside the condition above, so the file error is tested
	// even where another package supplies the model. The failed load must leave the output pointer
	// null.
	Drennix::CModelDataCache empty;
	Twk::CPtr<const Twk::IObject> object;
	EXPECT_EQ( TestSupport::RaisedError( [&] {
		empty.GetOrLoad( object, u"FastCrop.imodel", Image::CreateFileReaderLoader( &Image::LoadFastCropModel ), 0.0 );
	} ),
		Twk::ERR_FILE_ERROR.Name() );
	EXPECT_EQ( object, nullptr );
}

} // namespace
