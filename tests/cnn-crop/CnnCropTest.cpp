// The CNN crop's whole call: the choice between the detector, the second
// pass and the fallback; a page's corners marked by bright dots found by the
// dot detector and mapped back to the photo; the modes' models; refused
// images, modes and models.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "tests/crop-engine/CropEngineFixtures.h"

#include "image/crop/CnnCrop.h"
#include "image/crop/CropParams.h"
#include "image/models/ModelWriters.h"

#include <cmath>

namespace {

using Image::CnnCrop::ChooseCnnCropAnswer;
using TCorners = std::array<Twk::CPoint, 4>;

// A dark photo of 1024 x 768 with white dots of 9 x 9 pixels at the corners of a page.
const TCorners PageCorners = { Twk::CPoint( 82, 60 ), Twk::CPoint( 940, 114 ), Twk::CPoint( 910, 700 ), Twk::CPoint( 126, 666 ) };

Twk::CPtr<Image::IImage> DottedPhoto( Image::TImageColorType type, const TCorners& dots = PageCorners )
{
	return CnnCropTest::DrawImage( type, 1024, 768, [&]( int x, int y ) {
		for( const Twk::CPoint& dot : dots ) {
			if( std::abs( x - dot.x ) <= 4 && std::abs( y - dot.y ) <= 4 ) {
				return 255;
			}
		}
		return 30;
	} );
}

// The detector scales the photo by one half: its corner regions of 160 x 120
// hold the dots.
FixedCropModels::CNamedModels Models( float classifierScore, const Twk::CUnicodeString& detectorName = FixedCropModels::GenericDetectorName,
	const FixedCropModels::CMetaparams& detector = FixedCropModels::DetectorMetaparams( "512,384", "160,120", "4" ) )
{
	return { { detectorName, FixedCropModels::DotDetector( 4, detector ) },
		{ FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( classifierScore ) } };
}

Twk::CPtr<Image::ICropParams> Params( int cnnMode, int count = 1 )
{
	const Twk::CPtr<Image::ICropParams> params = Image::CreateObject<Image::ICropParams>( u"Image.CropParams" );
	params->SetCnnCropMode( cnnMode );
	params->SetMaxHypothesesCount( count );
	// The second pass's engine goes straight to its classic search.
	params->SetUseLaunchCriteria( false );
	return params;
}

class FindCropTest : public CnnCropTest::ModelsTest {
public:
	static Twk::CPtr<Image::ICropHypothesis> Crop( Image::IImage* image, Image::ICropParams* params )
	{
		Twk::CPtr<Image::ICropHypothesis> result;
		Image::CnnCrop::CCnnCrop().FindCrop( result, image, params );
		return result;
	}
	static void ExpectNear( const Image::ICropHypothesis& crop, const TCorners& expected, int tolerance )
	{
		for( int i = 0; i < 4; i++ ) {
			EXPECT_NEAR( crop.GetCorner( i ).x, expected[static_cast<size_t>( i )].x, tolerance ) << i;
			EXPECT_NEAR( crop.GetCorner( i ).y, expected[static_cast<size_t>( i )].y, tolerance ) << i;
		}
	}
};

TEST( CnnCropChoiceTest, TheDetectorAboveItsScoreTheBetterOfTwoOrTheFallback )
{
	using enum Image::CnnCrop::TCnnCropAnswer;
	struct {
		double Detector;
		double Second;
		Image::CnnCrop::TCnnCropAnswer Answer;
	} const cases[] = {
		{ 0.99, 0.999, CCA_Detector },
		{ 0.98500001, -1.0, CCA_Detector },
		// 0.985 exactly is no sure answer: the second pass decides.
		{ 0.985, 0.5, CCA_Detector },
		{ 0.985, 0.99, CCA_SecondPass },
		// A tie takes the second pass.
		{ 0.5, 0.5, CCA_SecondPass },
		{ 0.6, 0.5, CCA_Detector },
		{ 0.0011, -1.0, CCA_Detector },
		{ -1.0, 0.0011, CCA_SecondPass },
		{ 0.00109, 0.0005, CCA_Fallback },
		{ -1.0, 0.00109, CCA_Fallback },
		{ -1.0, -1.0, CCA_Fallback },
	};
	for( const auto& test : cases ) {
		EXPECT_EQ( ChooseCnnCropAnswer( test.Detector, test.Second ), test.Answer ) << test.Detector << " " << test.Second;
	}
	EXPECT_TRUE( Image::CnnCrop::IsDetectorTakenAtOnce( 0.98500001 ) );
	EXPECT_FALSE( Image::CnnCrop::IsDetectorTakenAtOnce( 0.985 ) );
}

TEST_F( FindCropTest, ASureDetectorAnswersInThePhotosCoordinates )
{
	for( const auto type : { Image::ICT_Gray, Image::ICT_Color } ) {
		SCOPED_TRACE( type );
		Install( Models( 0.985f ) );
		const Twk::CPtr<Image::IImage> photo = DottedPhoto( type );
		const Twk::CPtr<Image::ICropHypothesis> crop = Crop( photo.Ptr(), Params( 1 ).Ptr() );
		// Within the detector's scale of 4 scaled pixels, 8 of the photo.
		ExpectNear( *crop, PageCorners, 8 );
		EXPECT_EQ( crop->GetConfidence(), static_cast<double>( 0.985f ) );
		EXPECT_FALSE( crop->HasImageEdgeSide() );
	}
	// Mode 3 loads mode 2's detector, which is the only one here.
	Install( Models( 0.99f, FixedCropModels::DetectorWithIdName ) );
	const Twk::CPtr<Image::IImage> photo = DottedPhoto( Image::ICT_Color );
	for( const int mode : { 2, 3 } ) {
		ExpectNear( *Crop( photo.Ptr(), Params( mode ).Ptr() ), PageCorners, 8 );
	}
	// Mode 1 reads the generic detector, damaged here.
	FixedCropModels::CNamedModels damaged = Models( 0.99f, FixedCropModels::DetectorWithIdName );
	damaged.emplace_back( FixedCropModels::GenericDetectorName, CnnCropTest::Damaged( FixedCropModels::DotDetector( 4 ) ) );
	Install( damaged );
	EXPECT_CHECK_ERROR( Crop( photo.Ptr(), Params( 1 ).Ptr() ), Twk::ERR_BAD_ARCHIVE );
}

TEST_F( FindCropTest, RefusedImagesModesAndModels )
{
	const Twk::CPtr<Image::IImage> photo = DottedPhoto( Image::ICT_Color );
	Install( { { FixedCropModels::GenericDetectorName, FixedCropModels::DotDetector( 4 ) },
		{ FixedCropModels::ClassifierName, CnnCropTest::Damaged( FixedCropModels::ConstantClassifier( 0.99f ) ) } } );
	EXPECT_CHECK_ERROR( Crop( photo.Ptr(), Params( 1 ).Ptr() ), Twk::ERR_BAD_ARCHIVE );
	Install( Models( 0.99f ) );
	const Twk::CPtr<Image::IImage> blackWhite = CnnCropTest::BlackWhiteImage( 256, 256 );
	EXPECT_INTERNAL_ERROR( Crop( blackWhite.Ptr(), Params( 1 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Crop( nullptr, Params( 1 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Crop( photo.Ptr(), nullptr ) );
	for( const int mode : { 0, 4, -1 } ) {
		EXPECT_INTERNAL_ERROR( Crop( photo.Ptr(), Params( mode ).Ptr() ) ) << mode;
	}
	const FixedCropModels::CMetaparams bad[] = {
		FixedCropModels::DetectorMetaparams( "512x512", "160,120", "4" ),
		FixedCropModels::DetectorMetaparams( "abc", "160,120", "4" ),
		FixedCropModels::DetectorMetaparams( "0,384", "160,120", "4" ),
		FixedCropModels::DetectorMetaparams( "512,384", "160,120", "0" ),
		{ { "DetectorImageSize", "512,384" }, { "DetectorScale", "4" } },
		{},
	};
	for( const auto& metaparams : bad ) {
		SCOPED_TRACE( testing::PrintToString( metaparams ) );
		Install( Models( 0.99f, FixedCropModels::GenericDetectorName, metaparams ) );
		EXPECT_INTERNAL_ERROR( Crop( photo.Ptr(), Params( 1 ).Ptr() ) );
	}
}

// A bright page on a darker table, slightly turned, as an RGB photo.
const TCorners TurnedPage = { Twk::CPoint( 180, 110 ), Twk::CPoint( 850, 140 ), Twk::CPoint( 830, 660 ), Twk::CPoint( 200, 630 ) };

Twk::CPtr<Image::IImage> PagePhoto()
{
	return CropEngineTests::ImageOf( CropEngineTests::DrawnPage( cv::Size( 1024, 768 ), TurnedPage, 170, 20, true ) );
}

// The CNN models with the classifier's score, and the crop engine's
// classifiers, preferring quadrangles below 90 % of the image.
void InstallWithEngine( float classifierScore, const Twk::CUnicodeString& detectorName = FixedCropModels::GenericDetectorName )
{
	FixedCropModels::CNamedModels models = Models( classifierScore, detectorName );
	for( const Twk::CUnicodeString& name : CropEngineTests::CropClassifierNames ) {
		models.emplace_back( name, Image::SaveVtmModel( CropEngineTests::SmallerThanImageModel().Ptr() ) );
	}
	FixedCropModels::Install( models );
}

TEST_F( FindCropTest, BelowASureDetectorTheEnginesQuadrangleOrTheWholeImage )
{
	const Twk::CPtr<Image::IImage> photo = PagePhoto();
	// Scores as floats widened: 0.98499995f is no sure detector; equal
	// scores take the engine's quadrangle; 0.0011000001f is enough.
	for( const float score : { 0.98499995f, 0.5f, 0.0011000001f } ) {
		SCOPED_TRACE( score );
		InstallWithEngine( score );
		const Twk::CPtr<Image::ICropHypothesis> crop = Crop( photo.Ptr(), Params( 1 ).Ptr() );
		EXPECT_EQ( crop->GetConfidence(), static_cast<double>( score ) );
		ExpectNear( *crop, TurnedPage, 12 );
	}
	// 0.0011f is below 0.0011 as a double: the whole photo, every side an
	// image edge, confidence 0.
	InstallWithEngine( 0.0011f );
	const Twk::CPtr<Image::ICropHypothesis> fallback = Crop( photo.Ptr(), Params( 1 ).Ptr() );
	EXPECT_EQ( CnnCropTest::Corners( *fallback ), ( TCorners{ Twk::CPoint( 0, 0 ), Twk::CPoint( 1024, 0 ), Twk::CPoint( 1024, 768 ), Twk::CPoint( 0, 768 ) } ) );
	EXPECT_EQ( fallback->GetConfidence(), 0.0 );
	for( int side = 0; side < 4; side++ ) {
		EXPECT_TRUE( fallback->IsImageEdgeSide( side ) ) << side;
	}
}

TEST_F( FindCropTest, TheSecondPassAsksTheEngineForOneHypothesisWhateverTheCallersCount )
{
	InstallWithEngine( 0.5f, FixedCropModels::DetectorWithIdName );
	const Twk::CPtr<Image::IImage> photo = PagePhoto();
	const Twk::CPtr<Image::ICropParams> params = Params( 2, 3 );
	const Twk::CPtr<Image::ICropHypothesis> crop = Crop( photo.Ptr(), params.Ptr() );
	ExpectNear( *crop, TurnedPage, 12 );
	// The caller's params are left as they were.
	EXPECT_EQ( params->GetMaxHypothesesCount(), 3 );
	EXPECT_EQ( params->GetCnnCropMode(), 2 );
}

} // namespace
