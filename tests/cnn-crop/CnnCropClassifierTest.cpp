// The CNN crop's classifier: the warp beside OpenCV's, the quadrangles it
// scores -1.0 without its network, the network's score as a double, and the
// metaparameters and outputs it refuses.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "image/crop/CnnCropClassifier.h"
#include "image/models/CnnStorage.h"
#include "image/models/PatternsManager.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using Drennix::Geometry::CFPoint;

// Checks the crop classifier from two sides: its warp is called directly and compared with
// OpenCV's, and its scores are read through ClassifyCrop. For the scores, a model that answers
// with a fixed number is installed under the classifier's name, its storage is fetched from the
// patterns manager by that name, and the storage goes to ClassifyCrop with a drawn image and a
// hypothesis. Installing has to come before fetching, and the installed models last until the base
// class removes them after the case. Known answers make it visible whether a result came from the
// network or from the checks around it.
class CnnCropClassifierTest : public CnnCropTest::ModelsTest {
public:
	// The corners are handed on in the order given, so a case can describe a crossed or
	// counter-clockwise outline.
	static Twk::CPtr<Image::ICropHypothesis> Hypothesis( const std::array<Twk::CPoint, 4>& corners )
	{
		const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
		hypothesis->SetCorners( corners );
		return hypothesis;
	}
	// Each call installs a new model under the same name before fetching it, so one case can go
	// through several scores or metaparameters in a loop.
	static Twk::CPtr<Image::Cnn::IStorage> Classifier( float score, const FixedCropModels::CMetaparams& metaparams = FixedCropModels::ClassifierMetaparams() )
	{
		Install( { { FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( score, metaparams ) } } );
		return Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( FixedCropModels::ClassifierName );
	}
};

// Clockwise from the top left, with y pointing down. The area is 17250 pixels, far above the 250
// needed in a 200 x 160 image, so this page reaches the network.
const std::array<Twk::CPoint, 4> Page = { Twk::CPoint( 20, 15 ), Twk::CPoint( 180, 25 ), Twk::CPoint( 170, 140 ), Twk::CPoint( 30, 130 ) };

TEST_F( CnnCropClassifierTest, TheWarpIsOpenCvsPerspectiveWarpOfTheSamePoints )
{
	// The steps differ along x and y, so a mirrored or transposed warp gives other values. At (20,
	// 15) it is 60 + 75 + 300 % 17 = 146.
	const auto brightness = []( int x, int y ) { return ( 3 * x + 5 * y + ( x * y ) % 17 ) % 256; };
	const std::array<CFPoint, 4> quadrangle = { CFPoint( 20.5, 15 ), CFPoint( 180, 25.25 ), CFPoint( 170, 140 ), CFPoint( 30, 130.5 ) };
	const Twk::CSize input( 64, 48 );
	const Twk::CSize fields( 6, 4 );
	const std::vector<cv::Point2f> from = { { 20.5f, 15 }, { 180, 25.25f }, { 170, 140 }, { 30, 130.5f } };
	// The input rectangle less its fields on both sides: 64 - 6 = 58 and 48 - 4 = 44.
	const std::vector<cv::Point2f> to = { { 6, 4 }, { 58, 4 }, { 58, 44 }, { 6, 44 } };
	const cv::Mat matrix = cv::getPerspectiveTransform( from, to, cv::DECOMP_LU );
	cv::Mat source( 160, 200, CV_8UC1 );
	for( int y = 0; y < source.rows; y++ ) {
		for( int x = 0; x < source.cols; x++ ) {
			source.at<uint8_t>( y, x ) = static_cast<uint8_t>( brightness( x, y ) );
		}
	}
	cv::Mat expected;
	// Where the warp reaches beyond the source, the expected value is white, 255.
	cv::warpPerspective( source, expected, matrix, cv::Size( input.cx, input.cy ), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar( 255 ) );
	for( const auto type : { Image::ICT_Gray, Image::ICT_Color } ) {
		SCOPED_TRACE( type );
		const Twk::CPtr<Image::IImage> image = CnnCropTest::DrawImage( type, 200, 160, brightness );
		const Twk::CPtr<Image::IImage> warped = Image::CnnCrop::WarpQuadrangleToRect( image.Ptr(), quadrangle, input, fields );
		const Twk::CPtr<Image::IImageInfo> info = warped->GetImageInfo();
		// The size is asserted first because the loops below read lines and pixels up to the
		// input's bounds.
		ASSERT_EQ( Twk::CSize( info->GetWidth(), info->GetHeight() ), input );
		ASSERT_EQ( warped->GetColorType(), type );
		int differing = 0;
		for( int y = 0; y < input.cy; y++ ) {
			for( int x = 0; x < input.cx; x++ ) {
				int value = 0;
				if( type == Image::ICT_Gray ) {
					const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( warped.Ptr() );
					// Gray images hold ink density, the inverse of brightness: a brightness of 200
					// is stored as 55 and turned back here.
					value = 255 - reader->GetLine( y )[x];
					reader->ReleaseLine( y );
				} else {
					const auto reader = Image::GetTypedImageReader<Image::CRGBColor>( warped.Ptr() );
					// The image is drawn with equal channels, so one of them is enough to compare
					// with the gray reference.
					value = reader->GetLine( y )[x].Green;
					reader->ReleaseLine( y );
				}
				// The matrices agree to rounding: a pixel may land one level apart.
				const int difference = std::abs( value - expected.at<uint8_t>( y, x ) );
				ASSERT_LE( difference, 1 ) << x << " " << y;
				differing += difference;
			}
		}
		// Each difference is 0 or 1 by now, so the sum counts pixels: at most 3072 / 50 = 61 may
		// differ.
		EXPECT_LE( differing, input.cx * input.cy / 50 );
	}
}

TEST_F( CnnCropClassifierTest, DegenerateQuadranglesScoreMinusOneWithoutTheNetwork )
{
	const Twk::CPtr<Image::IImage> image = CnnCropTest::DrawImage( Image::ICT_Color, 200, 160, CnnCropTest::DarkRect( { 20, 15, 180, 140 } ) );
	// A classifier without metaparameters fails as soon as it is read.
	Install( { { FixedCropModels::ClassifierName, FixedCropModels::ConstantClassifier( 0.5f, {} ) } } );
	const auto unread = Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( FixedCropModels::ClassifierName );
	// The first two rows are the corners of Page reordered, so their shape or direction is at
	// fault and not their size. In the third, (50, 50) lies on the line from (0, 0) to (100, 100);
	// the area is still 5000, well over the limit of 250.
	struct {
		const char* Name;
		std::array<Twk::CPoint, 4> Corners;
	} const cases[] = {
		{ "crossed", { Twk::CPoint( 20, 15 ), Twk::CPoint( 170, 140 ), Twk::CPoint( 180, 25 ), Twk::CPoint( 30, 130 ) } },
		{ "counter-clockwise", { Twk::CPoint( 20, 15 ), Twk::CPoint( 30, 130 ), Twk::CPoint( 170, 140 ), Twk::CPoint( 180, 25 ) } },
		{ "a corner on a diagonal", { Twk::CPoint( 0, 0 ), Twk::CPoint( 50, 50 ), Twk::CPoint( 100, 100 ), Twk::CPoint( 0, 100 ) } },
		{ "all at one point", { Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ), Twk::CPoint( 5, 5 ) } },
		// 200 * 160 / 128 = 250: a 15 x 16 square of 240 is too small.
		{ "below 1/128 of the image", { Twk::CPoint( 10, 10 ), Twk::CPoint( 25, 10 ), Twk::CPoint( 25, 26 ), Twk::CPoint( 10, 26 ) } },
	};
	for( const auto& test : cases ) {
		// The storage would raise an error if its metaparameters were read, so a plain -1.0 also
		// proves that the quadrangle was refused before that.
		EXPECT_EQ( Image::CnnCrop::ClassifyCrop( image.Ptr(), Hypothesis( test.Corners ).Ptr(), unread.Ptr() ), -1.0 ) << test.Name;
	}
	// 250 exactly is scored: the network is reached and its metaparameters missed.
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::ClassifyCrop( image.Ptr(),
		Hypothesis( { Twk::CPoint( 10, 10 ), Twk::CPoint( 35, 10 ), Twk::CPoint( 35, 20 ), Twk::CPoint( 10, 20 ) } ).Ptr(), unread.Ptr() ) );
}

TEST_F( CnnCropClassifierTest, ScoresAreTheNetworksFloatWidenedAndNonFiniteOnesAreRejected )
{
	const Twk::CPtr<Image::IImage> image = CnnCropTest::DrawImage( Image::ICT_Gray, 200, 160, CnnCropTest::DarkRect( { 20, 15, 180, 140 } ) );
	const Twk::CPtr<Image::ICropHypothesis> page = Hypothesis( Page );
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Two close floats around 0.985, two around 0.0011, and a negative score that must come back
	// unclamped, although it is below the -1.0 of a refusal.
	for( const float score : { 0.98499995f, 0.985f, 0.0011f, 0.0011000001f, -3.f } ) {
		EXPECT_EQ( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), Classifier( score ).Ptr() ), static_cast<double>( score ) );
	}
	// NaN is unequal to everything, itself included, so this passes only if the score was really
	// replaced by -1.0.
	EXPECT_EQ( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), Classifier( nan ).Ptr() ), -1.0 );
	EXPECT_EQ( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), Classifier( std::numeric_limits<float>::infinity() ).Ptr() ), -1.0 );
	// The floats as doubles sit on the far sides of the thresholds.
	EXPECT_GT( static_cast<double>( 0.985f ), 0.985 );
	// Compared as floats, this score and the threshold would be equal; as doubles, the score falls
	// below it.
	EXPECT_LT( static_cast<double>( 0.0011f ), 0.0011 );
	EXPECT_GT( static_cast<double>( 0.0011000001f ), 0.0011 );
}

TEST_F( CnnCropClassifierTest, BadMetaparametersAndArgumentsAreInternalErrors )
{
	const Twk::CPtr<Image::IImage> image = CnnCropTest::DrawImage( Image::ICT_Color, 200, 160, CnnCropTest::DarkRect( { 20, 15, 180, 140 } ) );
	const Twk::CPtr<Image::ICropHypothesis> page = Hypothesis( Page );
	// After the malformed and out-of-range sizes come fields that use up the image: 64 - 2 * 32
	// leaves 0 pixels and 64 - 2 * 40 is negative. The last two rows lack one key each.
	const FixedCropModels::CMetaparams bad[] = {
		FixedCropModels::ClassifierMetaparams( "64x64", "6,6" ),
		FixedCropModels::ClassifierMetaparams( "abc", "6,6" ),
		FixedCropModels::ClassifierMetaparams( "0,64", "6,6" ),
		FixedCropModels::ClassifierMetaparams( "64,64", "-1,6" ),
		FixedCropModels::ClassifierMetaparams( "64,64", "32,6" ),
		FixedCropModels::ClassifierMetaparams( "64,64", "6,40" ),
		{ { "ClassifierImageSize", "64,64" } },
		{ { "ClassifierFieldsSize", "6,6" } },
	};
	for( const auto& metaparams : bad ) {
		SCOPED_TRACE( testing::PrintToString( metaparams ) );
		EXPECT_INTERNAL_ERROR( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), Classifier( 0.5f, metaparams ).Ptr() ) );
	}
	// No fields at all is a margin of none.
	EXPECT_EQ( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), Classifier( 0.5f, FixedCropModels::ClassifierMetaparams( "8,8", "0,0" ) ).Ptr() ), 0.5 );
	// A valid classifier again, so that in each call below the null argument is the only thing
	// wrong.
	const auto classifier = Classifier( 0.5f );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::ClassifyCrop( nullptr, page.Ptr(), classifier.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::ClassifyCrop( image.Ptr(), nullptr, classifier.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::ClassifyCrop( image.Ptr(), page.Ptr(), nullptr ) );
}

} // namespace
