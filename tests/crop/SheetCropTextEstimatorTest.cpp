// The text score: the text-evidence image of a page (its size, its steps,
// text light and paper dark), a given text image, the side score over a
// band and the broken preconditions.
#include "image/crop/SheetCropTextEstimator.h"

#include "image/crop/ImageCurveSurrounding.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using Image::CCurveSurrounding;
using Image::CSheetCropTextEstimator;
using Twk::CPoint;
using TransformTests::ImageMat;
using TransformTests::RasterImage;

// A light page with dark lines of text in its left half (gray bytes are ink density).
cv::Mat TextPage( int width, int height )
{
	cv::Mat page( height, width, CV_8UC1, cv::Scalar( 20 ) );
	const double scale = width / 640.0;
	for( int line = 0; line < 12; line++ ) {
		cv::putText( page, "Lorem ipsum dolor sit", cv::Point( int( 20 * scale ), int( ( 40 + 30 * line ) * scale ) ), cv::FONT_HERSHEY_SIMPLEX,
			0.6 * scale, cv::Scalar( 230 ), std::max( 1, int( 1.5 * scale ) ) );
	}
	return page;
}

Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> Params( double threshold = 255 )
{
	const Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	params->SetTextDensityThreshold( threshold );
	return params;
}

TEST( SheetCropTextEstimatorTest, MakesTheTextImageOfAPage )
{
	const cv::Mat page = TextPage( 2560, 1920 );
	const auto image = RasterImage( page );
	CSheetCropTextEstimator estimator;
	estimator.Load( *Params() );
	estimator.PrepareTextEvidence( image.Ptr(), false, nullptr );
	EXPECT_EQ( estimator.GetTextImageSize(), Twk::CSize( 256, 192 ) );
	ASSERT_NE( estimator.GetTextImage(), nullptr );
	EXPECT_EQ( estimator.GetTextImage()->GetColorType(), Image::ICT_Gray );
	EXPECT_EQ( estimator.GetConverter()->GetCount(), 1 );
	EXPECT_EQ( estimator.GetConverter()->ForwardPoint( CPoint( 2559, 1919 ) ), CPoint( 255, 191 ) );
	EXPECT_EQ( estimator.GetSurroundingWidth(), 5 );

	// The same steps by hand.
	Twk::CPtr<Image::IImage> expected = Image::StretchImageByFactor( Image::ConvertColorityToGray( image.Ptr(), nullptr ).Ptr(), 0.1, 0, nullptr );
	const auto contrast = Twk::CreateObject<Image::IAutoContrastParams>( u"Image.AutoContrastParams" );
	const auto autoContrast = Image::CreateAlgorithm( u"Image.AutoContrastTransformer", contrast.Ptr() );
	expected = Image::ApplyAlgorithm( expected.Ptr(), autoContrast.Ptr(), nullptr );
	const auto morphology = Twk::CreateObject<Image::IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	morphology->SetOperation( 8 );
	morphology->SetSide( 5 );
	expected = Image::ApplyAlgorithm( expected.Ptr(), Image::CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
	expected = Image::InvertImage( Image::ApplyAlgorithm( expected.Ptr(), autoContrast.Ptr(), nullptr ).Ptr(), nullptr, nullptr );
	const cv::Mat text = ImageMat( estimator.GetTextImage() );
	EXPECT_TRUE( TransformTests::SameMat( text, ImageMat( expected.Ptr() ) ) );

	// The text is light, the paper around it dark.
	EXPECT_GT( cv::mean( text( cv::Rect( 2, 4, 96, 150 ) ) )[0], 20 );
	EXPECT_LT( cv::mean( text( cv::Rect( 150, 20, 100, 150 ) ) )[0], 5 );

	// A colour page of another shape: the longer side becomes the max side.
	CSheetCropTextEstimator colour;
	const auto params = Params();
	params->SetTextImageMaxSide( 100 );
	colour.Load( *params );
	cv::Mat rgb;
	cv::cvtColor( TextPage( 300, 900 ), rgb, cv::COLOR_GRAY2BGR );
	colour.PrepareTextEvidence( RasterImage( rgb ).Ptr(), false, nullptr );
	EXPECT_EQ( colour.GetTextImageSize(), Twk::CSize( 33, 100 ) );
}

TEST( SheetCropTextEstimatorTest, AdoptsAGivenTextImage )
{
	const auto scale = Image::CreateScaleCoordinatesConverter( Twk::CSize( 400, 300 ), Twk::CSize( 40, 30 ) );
	const auto gray = RasterImage( cv::Mat( 30, 40, CV_8UC1, cv::Scalar( 7 ) ) );
	CSheetCropTextEstimator estimator;
	estimator.Load( *Params() );
	estimator.PrepareTextEvidence( gray.Ptr(), true, scale.Ptr() );
	EXPECT_EQ( estimator.GetTextImage(), gray.Ptr() );
	EXPECT_EQ( estimator.GetTextImageSize(), Twk::CSize( 40, 30 ) );
	ASSERT_EQ( estimator.GetConverter()->GetCount(), 1 );
	EXPECT_EQ( estimator.GetConverter()->ForwardPoint( CPoint( 399, 0 ) ), CPoint( 39, 0 ) );
	// A black-white one becomes gray, black 255.
	cv::Mat mask( 30, 40, CV_8UC1, cv::Scalar( 0 ) );
	mask( cv::Rect( 5, 5, 10, 10 ) ).setTo( 255 );
	CSheetCropTextEstimator fromMask;
	fromMask.Load( *Params() );
	fromMask.PrepareTextEvidence( TransformTests::BlackWhiteImage( mask ).Ptr(), true, scale.Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( fromMask.GetTextImage() ), mask ) );
	// An RGB one is refused and nothing is kept.
	CSheetCropTextEstimator fromRgb;
	fromRgb.Load( *Params() );
	EXPECT_INTERNAL_ERROR( fromRgb.PrepareTextEvidence( RasterImage( cv::Mat( 30, 40, CV_8UC3 ) ).Ptr(), true, scale.Ptr() ) );
	EXPECT_EQ( fromRgb.GetTextImage(), nullptr );
	EXPECT_EQ( fromRgb.GetConverter()->GetCount(), 0 );
	EXPECT_INTERNAL_ERROR( fromRgb.PrepareTextEvidence( gray.Ptr(), true, nullptr ) );
}

TEST( SheetCropTextEstimatorTest, ScoresTheMeanOfTheBand )
{
	// Columns of the text image: 0 to 9 at 0, 10 to 19 at 100, 20 to 29 at 255.
	cv::Mat levels( 30, 30, CV_8UC1, cv::Scalar( 0 ) );
	levels( cv::Rect( 10, 0, 10, 30 ) ).setTo( 100 );
	levels( cv::Rect( 20, 0, 10, 30 ) ).setTo( 255 );
	const auto image = RasterImage( levels );
	const auto identity = Image::CreateIdentityCoordinatesConverter( Twk::CSize( 30, 30 ) );
	const auto band = [&]( int x, int from, int to ) {
		Twk::CPtr<Image::IImageCurve> curve;
		Image::CreateStraightCurve( curve, CPoint( x, 0 ), CPoint( x, 29 ) );
		const Twk::CPtr<CCurveSurrounding> surrounding = new CCurveSurrounding;
		surrounding->Build( curve.Ptr(), image.Ptr(), from, to, 0, identity.Ptr() );
		return surrounding;
	};
	const struct {
		const char* Name;
		int X;
		int To;
		double Threshold;
		double Expected;
	} cases[] = {
		{ "paper", 2, 5, 255, 1 },
		{ "full text", 22, 5, 255, 0 },
		{ "half way", 12, 5, 200, 0.5 },
		{ "text and paper", 5, 10, 255, 1 - 50 / 255.0 },
		{ "yes-or-no: paper", 2, 5, 0, 1 },
		{ "yes-or-no: text", 12, 5, 0, 0 },
		{ "empty band, 255", 12, 0, 255, 1 },
		{ "empty band, 0", 12, 0, 0, 1 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CSheetCropTextEstimator estimator;
		estimator.Load( *Params( c.Threshold ) );
		EXPECT_NEAR( estimator.ScoreTextSide( *band( c.X, 0, c.To ), CPoint( 0, 3 ), CPoint( 0, 20 ) ), c.Expected, 1e-12 );
	}
	// Two ends on one position of the text image: an empty band, not an error.
	const auto coarse = Image::CreateScaleCoordinatesConverter( Twk::CSize( 3000, 3000 ), Twk::CSize( 30, 30 ) );
	Twk::CPtr<Image::IImageCurve> curve;
	Image::CreateStraightCurve( curve, CPoint( 2250, 0 ), CPoint( 2250, 2999 ) );
	const Twk::CPtr<CCurveSurrounding> mapped = new CCurveSurrounding;
	mapped->Build( curve.Ptr(), image.Ptr(), 0, 3, 0, coarse.Ptr() );
	CSheetCropTextEstimator estimator;
	estimator.Load( *Params() );
	EXPECT_EQ( estimator.ScoreTextSide( *mapped, CPoint( 0, 1210 ), CPoint( 0, 1290 ) ), 1 );
	EXPECT_EQ( estimator.ScoreTextSide( *mapped, CPoint( 0, 1210 ), CPoint( 0, 1310 ) ), 0 );
	EXPECT_INTERNAL_ERROR( estimator.ScoreTextSide( *mapped, CPoint( 0, 1310 ), CPoint( 0, 1210 ) ) );
}

TEST( SheetCropTextEstimatorTest, RefusesBrokenPreconditions )
{
	const auto image = RasterImage( TextPage( 64, 48 ) );
	CSheetCropTextEstimator estimator;
	EXPECT_FALSE( estimator.IsReady() );
	EXPECT_INTERNAL_ERROR( estimator.PrepareTextEvidence( image.Ptr(), false, nullptr ) );
	EXPECT_INTERNAL_ERROR( estimator.PrepareTextImage( image.Ptr(), estimator.GetConverter() ) );
	const Twk::CPtr<CCurveSurrounding> surrounding = new CCurveSurrounding;
	EXPECT_INTERNAL_ERROR( estimator.ScoreTextSide( *surrounding, CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
	estimator.Load( *Params() );
	EXPECT_TRUE( estimator.IsReady() );
	EXPECT_INTERNAL_ERROR( estimator.PrepareTextEvidence( nullptr, false, nullptr ) );
	EXPECT_INTERNAL_ERROR( estimator.PrepareTextImage( nullptr, estimator.GetConverter() ) );
	EXPECT_INTERNAL_ERROR( estimator.PrepareTextImage( image.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( estimator.ScoreTextSide( *surrounding, CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
}

} // namespace
