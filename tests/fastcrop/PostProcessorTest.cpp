// The fast crop's post-processing: a default passing untouched, the refit
// and scaling of a found quadrangle, the aspect-ratio mark with its
// reciprocal range, and the refusals.
#include "image/fastcrop/FastCropParams.h"
#include "image/fastcrop/PostProcessor.h"
#include "image/module/Module.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;
using Drennix::Geometry::CFPoint;

constexpr int N = 64;

// Clean edges of the rectangle (10, 12) to (50, 40) and scales 2 and 3 to a
// 128 x 192 source.
CPreprocessedImage Images()
{
	cv::Mat edges = cv::Mat::zeros( N, N, CV_8UC1 );
	cv::Mat transposed = cv::Mat::zeros( N, N, CV_8UC1 );
	edges( cv::Rect( 10, 0, 1, N ) ).setTo( 255 );
	edges( cv::Rect( 50, 0, 1, N ) ).setTo( 255 );
	transposed( cv::Rect( 12, 0, 1, N ) ).setTo( 255 );
	transposed( cv::Rect( 40, 0, 1, N ) ).setTo( 255 );
	CPreprocessedImage images;
	images.SourceImage = Wrapper( cv::Mat::zeros( 3 * N, 2 * N, CV_8UC1 ) );
	images.WorkingImage = Wrapper( cv::Mat::zeros( N, N, CV_8UC1 ) );
	images.EdgeImage = Wrapper( edges );
	images.TransposedEdgeImage = Wrapper( transposed );
	images.ScaleX = 2;
	images.ScaleY = 3;
	return images;
}

CFastCropHypothesis Found( const std::array<CFPoint, 4>& corners )
{
	CFastCropHypothesis hypothesis;
	for( int k = 0; k < 4; k++ ) {
		hypothesis.Quadrangle.SetAt( k, corners[static_cast<size_t>( k )] );
	}
	hypothesis.Score = 0.75;
	hypothesis.IsDefault = false;
	hypothesis.IsAspectRatioMismatch = true;
	return hypothesis;
}

Twk::CPtr<Image::IFastCropParams> NewParams()
{
	return Image::CreateObject<Image::IFastCropParams>( u"Image.FastCropParams" );
}

TEST( PostProcessorTest, ADefaultResultPassesUntouched )
{
	const auto params = NewParams();
	const CFastCropHypothesis result = PostProcess( Images(), {}, params.Ptr() );
	EXPECT_TRUE( result.IsDefault );
	EXPECT_TRUE( result.IsAspectRatioMismatch );
	EXPECT_EQ( result.Quadrangle[2], CFPoint( N, N ) );
	// A context still filling answers the default too.
	params->EnableContext( true );
	const CFastCropHypothesis filling = PostProcess( Images(), { Found( { CFPoint( 10, 12 ), CFPoint( 50, 12 ), CFPoint( 50, 40 ), CFPoint( 10, 40 ) } ) }, params.Ptr() );
	EXPECT_TRUE( filling.IsDefault );
	EXPECT_EQ( filling.Quadrangle[1], CFPoint( N, 0 ) );
}

TEST( PostProcessorTest, AFoundQuadrangleIsRefittedScaledAndMarked )
{
	const auto params = NewParams();
	// Rounded, refitted onto the edges 1 pixel off, then scaled.
	const CFastCropHypothesis result = PostProcess(
		Images(), { Found( { CFPoint( 9.4, 12.6 ), CFPoint( 51.2, 11.5 ), CFPoint( 49.5, 40.4 ), CFPoint( 11, 41 ) } ) }, params.Ptr() );
	EXPECT_FALSE( result.IsDefault );
	EXPECT_EQ( result.Score, 0.75 );
	const std::array<CFPoint, 4> expected = { CFPoint( 20, 36 ), CFPoint( 100, 36 ), CFPoint( 100, 120 ), CFPoint( 20, 120 ) };
	for( int k = 0; k < 4; k++ ) {
		EXPECT_NEAR( result.Quadrangle[k].x, expected[static_cast<size_t>( k )].x, 1e-9 );
		EXPECT_NEAR( result.Quadrangle[k].y, expected[static_cast<size_t>( k )].y, 1e-9 );
	}
	// No range: no mismatch.
	EXPECT_FALSE( result.IsAspectRatioMismatch );
}

TEST( PostProcessorTest, AspectRatioRangesMatchDirectlyOrThroughTheirReciprocal )
{
	struct CCase {
		double Lo;
		double Hi;
		double Min;
		double Max;
		bool Matched;
	};
	const CCase cases[] = {
		{ 0.69, 0.72, 1.4, 1.45, true },  // through [0.690, 0.714]
		{ 1.0, 1.1, 1.4, 1.45, false },
		{ 1.3, 1.4, 1.4, 1.45, true },    // touching ends
		{ 1.46, 1.5, 1.4, 1.45, false },
		{ 0.6, 0.68, 1.4, 1.45, false },
		{ 1.2, 1.1, 1.0, 2.0, false },    // an empty measured range
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Lo << " " << c.Hi );
		EXPECT_EQ( IsAspectRatioInRange( c.Lo, c.Hi, c.Min, c.Max ), c.Matched );
	}
}

TEST( PostProcessorTest, TheAspectRatioFinderMeasuresOnlyWithARange )
{
	const CPreprocessedImage images = Images();
	const auto params = NewParams();
	// A degenerate quadrangle, which the finder refuses: without a range it
	// is never measured.
	CFastCropHypothesis line = Found( { CFPoint( 0, 0 ), CFPoint( 50, 0 ), CFPoint( 100, 0 ), CFPoint( 150, 0 ) } );
	CheckAspectRatio( images, params.Ptr(), line );
	EXPECT_FALSE( line.IsAspectRatioMismatch );
	params->SetAspectRatioRange( 1.4, 1.45 );
	EXPECT_INTERNAL_ERROR( CheckAspectRatio( images, params.Ptr(), line ) );

	// A frontal rectangle of 80 x 84 source pixels against the ratio of A4.
	CFastCropHypothesis square = Found( { CFPoint( 20, 36 ), CFPoint( 100, 36 ), CFPoint( 100, 120 ), CFPoint( 20, 120 ) } );
	CheckAspectRatio( images, params.Ptr(), square );
	EXPECT_TRUE( square.IsAspectRatioMismatch );
	params->SetAspectRatioRange( 1, 1.2 );
	CheckAspectRatio( images, params.Ptr(), square );
	EXPECT_FALSE( square.IsAspectRatioMismatch );
}

// Params whose range breaks the invariant, and a context of another class.
class CBrokenParams : public CFastCropParams {
public:
	double GetMinAspectRatio() const override { return 0; }
	double GetMaxAspectRatio() const override { return 2; }
	Twk::IObject* GetContext() const override { return foreign.Ptr(); }

	Twk::CPtr<Twk::IObject> foreign;
};

TEST( PostProcessorTest, RefusesMissingParamsForeignContextsAndBrokenRanges )
{
	const CPreprocessedImage images = Images();
	const std::array<CFPoint, 4> corners = { CFPoint( 10, 12 ), CFPoint( 50, 12 ), CFPoint( 50, 40 ), CFPoint( 10, 40 ) };
	EXPECT_INTERNAL_ERROR( PostProcess( images, { Found( corners ) }, nullptr ) );
	const Twk::CPtr<CBrokenParams> broken( new CBrokenParams );
	CFastCropHypothesis result = Found( corners );
	EXPECT_INTERNAL_ERROR( CheckAspectRatio( images, broken.Ptr(), result ) );
	broken->foreign = Image::CreateObject<Twk::IObject>( u"Image.FastCropParams" );
	EXPECT_INTERNAL_ERROR( PostProcess( images, { Found( corners ) }, broken.Ptr() ) );
}

} // namespace
