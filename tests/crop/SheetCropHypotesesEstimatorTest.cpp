// The sheet-crop hypotheses estimator: empty and parallel side lists, the
// image frame of border sides, the best first, repeated estimates, the text
// score choosing the side that leaves the text inside, far crossings, the
// broken preconditions, and every hypothesis beside a brute force over
// seeded side lists.
#include "image/crop/SheetCropHypotesesEstimatorNew.h"

#include "image/crop/ImageCurveSurrounding.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/crop/SheetScoreModel.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <random>
#include <tuple>

namespace {

using namespace CropTests;
using Image::CSheetCropHypotesesEstiamtorNew;
using Image::ISheetHypothesisNew;
using Curves = Twk::CArray<Twk::CPtr<IImageCurve>>;
using Hypotheses = Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>;
using TransformTests::RasterImage;

// Shared by the blank image, the border sides, the coordinate converters and the model scores, so
// changing it moves the expected corners and numbers in several tests at once.
const Twk::CSize PageSize( 640, 480 );

// A new object on each call, so a test can change its settings without touching those of another
// test.
Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> Params()
{
	return new Image::CSheetCropHypotesesEstimatorParamsNew;
}

// cv::Mat takes rows before columns, hence cy before cx.
Twk::CPtr<Image::IImage> Blank( const Twk::CSize& size = PageSize )
{
	return RasterImage( cv::Mat( size.cy, size.cx, CV_8UC1, cv::Scalar( 30 ) ) );
}

// The lists come in the order left, right, top, bottom, while side numbers run 0 left, 1 top, 2
// right, 3 bottom. Swapping right and top here would silently exchange sides 2 and 1. A null
// params or image means the defaults.
Twk::CPtr<CSheetCropHypotesesEstiamtorNew> Initialized( const Curves& left, const Curves& right, const Curves& top, const Curves& bottom,
	Image::ISheetCropHypotesesEstimatorParamsNew* params = nullptr, Image::IImage* image = nullptr )
{
	const Twk::CPtr<CSheetCropHypotesesEstiamtorNew> estimator = new CSheetCropHypotesesEstiamtorNew;
	// Named locals keep both default objects alive while Initialize works with their raw pointers.
	const auto blank = Blank();
	const auto defaults = Params();
	estimator->Initialize( image != nullptr ? image : blank.Ptr(), left, right, top, bottom, params != nullptr ? params : defaults.Ptr() );
	return estimator;
}

// The default limit is meant never to cut the list: the largest case here, five curves a side plus
// a top and a right border, gives at most 5 * 6 * 6 * 5 = 900 combinations. The array starts empty
// because Estimate refuses a filled one.
Hypotheses Estimated( CSheetCropHypotesesEstiamtorNew& estimator, int maxCount = 1000000 )
{
	Hypotheses result;
	estimator.Estimate( maxCount, result );
	return result;
}

// Maps a side number to its getter, with the same numbering as GetSideViews, so that loops can
// compare the two by index.
Twk::CPtr<IImageCurve> Side( const ISheetHypothesisNew& h, int side )
{
	Twk::CPtr<IImageCurve> curve;
	switch( side ) {
		case 0:
			h.GetLeftSide( curve );
			break;
		case 1:
			h.GetTopSide( curve );
			break;
		case 2:
			h.GetRightSide( curve );
			break;
		default:
			h.GetBottomSide( curve );
	}
	return curve;
}

// Adds the four borders one group at a time. With geometry 1 the confidence is just the sum of the
// side scores: 0.56 * 255 = 142.8, times 0.644 is 91.9632, and four of them make 367.8528.
TEST( SheetCropHypotesesEstimatorTest, ScoresTheFrameOfBorderSides )
{
	const auto estimator = Initialized( {}, {}, {}, {} );
	// Empty lists are valid input and give an empty result, not an error.
	EXPECT_TRUE( Estimated( *estimator ).empty() );
	const int w = PageSize.cx;
	const int h = PageSize.cy;
	estimator->AddSide( CPoint( 0, 0 ), CPoint( w, 0 ), 1 );
	estimator->AddSide( CPoint( 0, h ), CPoint( w, h ), 3 );
	estimator->AddSide( CPoint( 0, 0 ), CPoint( 0, h ), 0 );
	// Three sides are still not enough: a hypothesis takes one curve from each of the four lists.
	EXPECT_TRUE( Estimated( *estimator ).empty() );
	estimator->AddSide( CPoint( w, 0 ), CPoint( w, h ), 2 );
	const Hypotheses result = Estimated( *estimator );
	ASSERT_EQ( result.size(), 1u );
	// Corners come row by row: top left, top right, bottom left, bottom right.
	EXPECT_EQ( Corners( *result[0] ), ( std::array<CPoint, 4>{ CPoint( 0, 0 ), CPoint( w, 0 ), CPoint( 0, h ), CPoint( w, h ) } ) );
	// Geometry 1, four border scores, text 1.
	EXPECT_NEAR( result[0]->GetConfidence(), 4 * 0.644 * ( 0.56 * 255 ), 1e-12 );
	Image::CSheetGeometryInfo info;
	result[0]->GetGeometryInfo( info );
	// The frame is the whole 640 x 480 image, so its angles are right and its ratios are exactly
	// 1, which allows comparing without a tolerance.
	EXPECT_EQ( info.CornerAngles[0], 90 );
	EXPECT_EQ( info.SideRatios[1], 1 );
	EXPECT_EQ( info.AreaRatio, 1 );
	EXPECT_EQ( info.Reserved, 0 );
	for( int side = 0; side < 4; side++ ) {
		ASSERT_EQ( estimator->GetSideViews( side ).size(), 1u );
		EXPECT_EQ( Side( *result[0], side ), estimator->GetSideViews( side )[0]->Curve );
		EXPECT_TRUE( Side( *result[0], side )->IsStraight() );
	}
}

TEST( SheetCropHypotesesEstimatorTest, SkipsParallelNeighboursAndKeepsTheBestFirst )
{
	// The second "left" curve lies at y = 60, parallel to the top at y = 50. The third leans by
	// two pixels and has the low weight 90, so it does form hypotheses but ranks behind the first.
	const Curves left{ WeightedRun( CPoint( 100, 40 ), CPoint( 100, 440 ) ), WeightedRun( CPoint( 60, 60 ), CPoint( 620, 60 ) ), WeightedRun( CPoint( 130, 50 ), CPoint( 128, 430 ), 90 ) };
	const Curves right{ WeightedRun( CPoint( 540, 40 ), CPoint( 540, 440 ) ) };
	const Curves top{ WeightedRun( CPoint( 90, 50 ), CPoint( 550, 50 ) ) };
	const Curves bottom{ WeightedRun( CPoint( 90, 430 ), CPoint( 550, 430 ) ), WeightedRun( CPoint( 90, 400 ), CPoint( 550, 402 ), 60 ) };
	const auto estimator = Initialized( left, right, top, bottom );
	// The list order left, top, right, bottom in side views 0, 1, 2, 3.
	EXPECT_EQ( estimator->GetSideViews( 0 ).size(), 3u );
	EXPECT_EQ( estimator->GetSideViews( 1 )[0]->Curve, top[0] );
	EXPECT_EQ( estimator->GetSideViews( 2 )[0]->Curve, right[0] );
	EXPECT_EQ( estimator->GetSideViews( 3 ).size(), 2u );
	// Without the text score, which is off by default, a side view carries no surrounding.
	EXPECT_EQ( estimator->GetSideViews( 0 )[0]->Surrounding, nullptr );
	// The horizontal "left" curve meets the top never: two lefts times two bottoms.
	const Hypotheses all = Estimated( *estimator );
	ASSERT_EQ( all.size(), 4u );
	// Starts at 1 to compare neighbours; the left side of the first hypothesis is checked after
	// the loop. Equal confidences are allowed.
	for( size_t i = 1; i < all.size(); i++ ) {
		EXPECT_GE( all[i - 1]->GetConfidence(), all[i]->GetConfidence() );
		EXPECT_NE( Side( *all[i], 0 ), left[1] );
	}
	EXPECT_EQ( Side( *all[0], 0 ), left[0] );
	EXPECT_EQ( Side( *all[0], 3 ), bottom[0] );
	// Corners are crossings of the side lines, not curve ends: the left curve starts at y = 40 and
	// the top at x = 90, yet they meet at (100, 50).
	EXPECT_EQ( Corners( *all[0] ), ( std::array<CPoint, 4>{ CPoint( 100, 50 ), CPoint( 540, 50 ), CPoint( 100, 430 ), CPoint( 540, 430 ) } ) );
	// Only the best, and the same again: the lists stay.
	const Hypotheses best = Estimated( *estimator, 1 );
	ASSERT_EQ( best.size(), 1u );
	EXPECT_EQ( Corners( *best[0] ), Corners( *all[0] ) );
	EXPECT_EQ( best[0]->GetConfidence(), all[0]->GetConfidence() );
	EXPECT_EQ( Estimated( *estimator, 2 ).size(), 2u );
	// Estimate leaves the side views in place, which is why it can be called repeatedly with
	// different limits.
	EXPECT_EQ( estimator->GetSideViews( 0 ).size(), 3u );
	// Settings that nothing reads change nothing.
	const auto other = Params();
	other->SetAuxiliaryRatio( 0.9 );
	other->SetAuxiliaryFlag( true );
	// The pointer to this estimator is a temporary released at the end of the statement, so the
	// hypotheses are read after the test has let the estimator go.
	const Hypotheses same = Estimated( *Initialized( left, right, top, bottom, other.Ptr() ) );
	ASSERT_EQ( same.size(), all.size() );
	for( size_t i = 0; i < all.size(); i++ ) {
		EXPECT_EQ( same[i]->GetConfidence(), all[i]->GetConfidence() );
	}
}

// Near-parallel neighbouring sides whose crossing lies past the 32-bit range:
// the corner saturates, lies outside the allowed rectangle and gives no
// hypothesis; no arithmetic overflows on ends across the whole plane.
TEST( SheetCropHypotesesEstimatorTest, RejectsCrossingsFarOutside )
{
	const auto estimator = Initialized( {}, {}, {}, {} );
	// The left line is x = 100 + y / 2000000000 and the top one x = 110 + y / 1999999999. They
	// meet near y = -4 * 10^19, x = -2 * 10^10, both far past 32 bits.
	estimator->AddSide( CPoint( 100, 0 ), CPoint( 101, 2000000000 ), 0 );
	estimator->AddSide( CPoint( 110, 0 ), CPoint( 111, 1999999999 ), 1 );
	// The right and bottom sides are ordinary and meet at (500, 400). The top line reaches x = 500
	// only near y = 7.8 * 10^11, so the top right corner is out of range as well.
	estimator->AddSide( CPoint( 500, 0 ), CPoint( 500, 480 ), 2 );
	estimator->AddSide( CPoint( 0, 400 ), CPoint( 640, 400 ), 3 );
	EXPECT_TRUE( Estimated( *estimator ).empty() );
	const auto extreme = Initialized( {}, {}, {}, {} );
	// The ends differ by 2^32 - 1 in y, which does not fit an int, and a product of two such
	// differences does not fit a signed 64-bit integer.
	extreme->AddSide( CPoint( INT_MIN, INT_MIN ), CPoint( INT_MIN + 1, INT_MAX ), 0 );
	extreme->AddSide( CPoint( INT_MIN, INT_MIN ), CPoint( INT_MAX, INT_MIN + 1 ), 1 );
	extreme->AddSide( CPoint( INT_MAX, INT_MIN ), CPoint( INT_MAX - 1, INT_MAX ), 2 );
	extreme->AddSide( CPoint( INT_MIN, INT_MAX ), CPoint( INT_MAX, INT_MAX - 1 ), 3 );
	EXPECT_TRUE( Estimated( *extreme ).empty() );
	Twk::CPoint corner;
	// Both lines start at the same extreme point, so the crossing exists and is representable. The
	// empty estimate above therefore does not come from a failed intersection at this corner.
	EXPECT_TRUE( CSheetCropHypotesesEstiamtorNew::IntersectSideLines( *extreme->GetSideViews( 0 )[0], *extreme->GetSideViews( 1 )[0], corner ) );
	EXPECT_EQ( corner, CPoint( INT_MIN, INT_MIN ) );
}

// Covers the order of calls: an optional SetTextImage, one Initialize, then AddSide and Estimate.
// Each refused call is given otherwise valid arguments, so that only the condition under test can
// raise the error.
TEST( SheetCropHypotesesEstimatorTest, RefusesBrokenPreconditions )
{
	const auto blank = Blank();
	const auto params = Params();
	const Curves good{ WeightedRun( CPoint( 100, 40 ), CPoint( 100, 440 ) ) };
	Twk::CArray<CCurvePoint> loopPoints = RunPoints( CPoint( 10, 10 ), CPoint( 50, 30 ) );
	// Repeating the first point at the end closes the curve; an open curve is required of a side.
	loopPoints.push_back( loopPoints.front() );
	const Curves closed{ MakeCurve( loopPoints, { CPoint( 10, 10 ), CPoint( 50, 30 ) } ) };
	// The null stands after a good curve, so checking just the first element would miss it.
	const Curves withNull{ good[0], nullptr };
	// Initialize is accepted once per object, so each check needs a new estimator; on a used one
	// the error could come from the repeated call.
	const auto fresh = [] { return Twk::CPtr<CSheetCropHypotesesEstiamtorNew>( new CSheetCropHypotesesEstiamtorNew ); };
	EXPECT_INTERNAL_ERROR( fresh()->Initialize( nullptr, good, good, good, good, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fresh()->Initialize( blank.Ptr(), good, good, good, good, nullptr ) );
	EXPECT_INTERNAL_ERROR( fresh()->Initialize( blank.Ptr(), good, withNull, good, good, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fresh()->Initialize( blank.Ptr(), good, good, good, closed, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fresh()->AddSide( CPoint( 0, 0 ), CPoint( 0, 10 ), 0 ) );
	EXPECT_INTERNAL_ERROR( fresh()->CreateSideView( good[0].Ptr(), 0 ) );
	// A text image needs the text score.
	const auto withText = fresh();
	// Setting the text image before Initialize is accepted. The error comes from Initialize, whose
	// settings leave the text score off.
	withText->SetTextImage( blank.Ptr(), Image::CreateIdentityCoordinatesConverter( PageSize ).Ptr() );
	EXPECT_INTERNAL_ERROR( withText->Initialize( blank.Ptr(), good, good, good, good, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fresh()->SetTextImage( nullptr, Image::CreateIdentityCoordinatesConverter( PageSize ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( fresh()->SetTextImage( blank.Ptr(), nullptr ) );

	// The same curve may stand in all four lists.
	const auto estimator = Initialized( good, good, good, good );
	EXPECT_INTERNAL_ERROR( estimator->Initialize( blank.Ptr(), {}, {}, {}, {}, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( estimator->SetTextImage( blank.Ptr(), Image::CreateIdentityCoordinatesConverter( PageSize ).Ptr() ) );
	// The nearest values outside the valid side numbers 0 to 3.
	for( const int side : { -1, 4 } ) {
		EXPECT_INTERNAL_ERROR( estimator->AddSide( CPoint( 0, 0 ), CPoint( 0, 10 ), side ) );
	}
	// Two equal points give no direction, hence no line to intersect.
	EXPECT_INTERNAL_ERROR( estimator->AddSide( CPoint( 5, 5 ), CPoint( 5, 5 ), 0 ) );
	EXPECT_INTERNAL_ERROR( estimator->CreateSideView( nullptr, 0 ) );
	// The refused calls added nothing: side 0 still has the one view made by Initialize.
	EXPECT_EQ( estimator->GetSideViews( 0 ).size(), 1u );
	Hypotheses result;
	// The limit must be at least 1.
	EXPECT_INTERNAL_ERROR( estimator->Estimate( 0, result ) );
	// A single null element is enough to make the result array non-empty, and the limit of 1 below
	// is valid in itself.
	result.push_back( nullptr );
	EXPECT_INTERNAL_ERROR( estimator->Estimate( 1, result ) );
	// Even an empty first Initialize is the only one.
	const auto empty = Initialized( {}, {}, {}, {} );
	EXPECT_INTERNAL_ERROR( empty->Initialize( blank.Ptr(), good, good, good, good, params.Ptr() ) );
	// The text score switched on after Initialize finds no text image.
	const auto late = Params();
	// The estimator reads the settings object it was given, not a copy, so the switch below
	// reaches the next AddSide.
	const auto lateEstimator = Initialized( good, good, good, good, late.Ptr() );
	late->SetUseTextEstimation( true );
	EXPECT_INTERNAL_ERROR( lateEstimator->AddSide( CPoint( 0, 0 ), CPoint( 0, 10 ), 0 ) );
	// A weight lift out of range reaches the cumulative weights.
	const auto lifted = Params();
	lifted->SetWeightLift( 1.5 );
	EXPECT_INTERNAL_ERROR( Initialized( good, good, good, good, lifted.Ptr() ) );
}

// A page lit on a dark table with a column of text lines, and two candidate
// right sides: the page's edge and a stronger line through the text. Without
// the text score the line wins; with it the edge.
TEST( SheetCropHypotesesEstimatorTest, TextScoreKeepsTheTextInside )
{
	// Values are darkness here: the table is 200, the page 20 and the text 230.
	cv::Mat page( 480, 640, CV_8UC1, cv::Scalar( 200 ) );
	// The rectangle covers x from 100 to 539 and y from 50 to 429, which is where the left, right,
	// top and bottom candidates for the page's edges are placed.
	page( cv::Rect( 100, 50, 440, 380 ) ).setTo( 20 );
	// The baselines run from y = 90 to 90 + 34 * 9 = 396, all above the page's bottom edge.
	for( int line = 0; line < 10; line++ ) {
		cv::putText( page, "Lorem ipsum dolor sit amet", cv::Point( 130, 90 + 34 * line ), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar( 230 ), 2 );
	}
	const auto image = RasterImage( page );
	const Curves left{ WeightedRun( CPoint( 100, 40 ), CPoint( 100, 440 ) ) };
	// The weights 120 and 250 make the false side at x = 300 the stronger one, so that only the
	// text score can reverse the order.
	const Curves right{ WeightedRun( CPoint( 539, 55 ), CPoint( 539, 425 ), 120 ), WeightedRun( CPoint( 300, 52 ), CPoint( 300, 428 ), 250 ) };
	// Straight top and bottom sides score alike whatever the right side.
	const auto withBorders = []( const Twk::CPtr<CSheetCropHypotesesEstiamtorNew>& estimator ) {
		estimator->AddSide( CPoint( 90, 50 ), CPoint( 550, 50 ), 1 );
		estimator->AddSide( CPoint( 90, 429 ), CPoint( 550, 429 ), 3 );
		return estimator;
	};
	const auto plain = withBorders( Initialized( left, right, {}, {}, nullptr, image.Ptr() ) );
	const Hypotheses without = Estimated( *plain );
	ASSERT_EQ( without.size(), 2u );
	EXPECT_EQ( Side( *without[0], 2 ), right[1] );

	const auto params = Params();
	params->SetUseTextEstimation( true );
	// The score must be switched on before Initialize, as that is where the text image is
	// prepared; the borders added afterwards then get surroundings too.
	const auto textual = withBorders( Initialized( left, right, {}, {}, params.Ptr(), image.Ptr() ) );
	// A reference into the estimator, valid only while textual is alive.
	const Image::CSheetCropTextEstimator& text = textual->GetTextEstimator();
	// 640 x 480 scaled by 0.4, which keeps the proportions.
	EXPECT_EQ( text.GetTextImageSize(), Twk::CSize( 256, 192 ) );
	for( int side = 0; side < 4; side++ ) {
		for( const auto& view : textual->GetSideViews( side ) ) {
			// Asserted rather than expected, because the next line dereferences it.
			ASSERT_NE( view->Surrounding, nullptr );
			// The odd side numbers, 1 and 3, are the top and the bottom.
			EXPECT_EQ( view->Surrounding->Horizontal, side % 2 == 1 );
		}
	}
	const Hypotheses with = Estimated( *textual );
	ASSERT_EQ( with.size(), 2u );
	EXPECT_EQ( Side( *with[0], 2 ), right[0] );
	// Each confidence is its plain one times the four text scores.
	for( const auto& h : with ) {
		// Both estimators got the same right curves, so the curve itself identifies the matching
		// hypothesis. The top and bottom could not serve, being created separately in each
		// estimator by AddSide.
		const auto match = std::find_if( without.begin(), without.end(), [&]( const auto& o ) { return Side( *o, 2 ) == Side( *h, 2 ); } );
		ASSERT_NE( match, without.end() );
		const std::array<CPoint, 4> c = Corners( *h );
		double x = 1;
		// Only the right side has two views and must be looked up; the other lists hold one view
		// each, so index 0 is enough.
		const auto& views = textual->GetSideViews( 2 );
		const auto rightView = std::find_if( views.begin(), views.end(), [&]( const auto& v ) { return v->Curve == Side( *h, 2 ); } );
		// Ends follow the corner order: left is 0 to 2, right 1 to 3, top 0 to 1, bottom 2 to 3.
		x *= text.ScoreTextSide( *textual->GetSideViews( 0 )[0]->Surrounding, c[0], c[2] );
		x *= text.ScoreTextSide( *( *rightView )->Surrounding, c[1], c[3] );
		x *= text.ScoreTextSide( *textual->GetSideViews( 1 )[0]->Surrounding, c[0], c[1] );
		x *= text.ScoreTextSide( *textual->GetSideViews( 3 )[0]->Surrounding, c[2], c[3] );
		EXPECT_NEAR( h->GetConfidence(), ( *match )->GetConfidence() * x, 1e-9 * h->GetConfidence() );
	}

	// The same with a given text image: the estimator's own, handed back.
	const Twk::CPtr<CSheetCropHypotesesEstiamtorNew> given = new CSheetCropHypotesesEstiamtorNew;
	// Must come before Initialize. The converter maps page coordinates to the smaller text image,
	// here 640 x 480 to 256 x 192.
	given->SetTextImage( text.GetTextImage(), Image::CreateScaleCoordinatesConverter( PageSize, text.GetTextImageSize() ).Ptr() );
	given->Initialize( image.Ptr(), left, right, {}, {}, params.Ptr() );
	withBorders( given );
	EXPECT_EQ( given->GetTextEstimator().GetTextImage(), text.GetTextImage() );
	const Hypotheses again = Estimated( *given );
	ASSERT_EQ( again.size(), 2u );
	EXPECT_EQ( Side( *again[0], 2 ), right[0] );
	// Compared exactly: the same text image and curves must give the same arithmetic.
	EXPECT_EQ( again[0]->GetConfidence(), with[0]->GetConfidence() );
}

// Seeded side lists of up to five curves a side, some with border sides:
// the hypotheses and confidences of a brute force over every combination.
TEST( SheetCropHypotesesEstimatorTest, EqualsABruteForce )
{
	// The seed fixes the generator's raw numbers, but how uniform_int_distribution maps them is
	// left to the standard library, so the lists may differ between platforms.
	std::mt19937 random( 11 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	const cv::Size size( PageSize.cx, PageSize.cy );
	int compared = 0;
	for( int trial = 0; trial < 60; trial++ ) {
		SCOPED_TRACE( trial );
		// A bent run: two straight pieces with their own weights.
		const auto bent = [&]( const CPoint& a, const CPoint& b ) {
			// The middle moves by up to 4 pixels each way, enough to bend the side slightly
			// without changing its orientation.
			const CPoint middle( ( a.x + b.x ) / 2 + uniform( -4, 4 ), ( a.y + b.y ) / 2 + uniform( -4, 4 ) );
			Twk::CArray<CCurvePoint> points = RunPoints( a, middle );
			Twk::CArray<CCurvePoint> second = RunPoints( middle, b );
			// Skips the first point of the second run, the middle, which already ends the first
			// run.
			points.insert( points.end(), second.begin() + 1, second.end() );
			for( CCurvePoint& p : points ) {
				p.Weight = uint8_t( uniform( 20, 255 ) );
			}
			return MakeCurve( points, { a, middle, b } );
		};
		const auto list = [&]( auto make ) {
			Curves curves;
			for( int i = uniform( 1, 5 ); i > 0; i-- ) {
				curves.push_back( make() );
			}
			return curves;
		};
		// The ranges keep opposite sides apart: left ends at x = 250 and right starts at 390, top
		// ends at y = 200 and bottom starts at 280.
		const Curves left = list( [&] { return bent( CPoint( uniform( 10, 250 ), uniform( 0, 150 ) ), CPoint( uniform( 10, 250 ), uniform( 330, 479 ) ) ); } );
		const Curves right = list( [&] { return bent( CPoint( uniform( 390, 630 ), uniform( 0, 150 ) ), CPoint( uniform( 390, 630 ), uniform( 330, 479 ) ) ); } );
		const Curves top = list( [&] { return bent( CPoint( uniform( 0, 200 ), uniform( 10, 200 ) ), CPoint( uniform( 440, 639 ), uniform( 10, 200 ) ) ); } );
		const Curves bottom = list( [&] { return bent( CPoint( uniform( 0, 200 ), uniform( 280, 470 ) ), CPoint( uniform( 440, 639 ), uniform( 280, 470 ) ) ); } );
		const auto estimator = Initialized( left, right, top, bottom );
		// Every third trial, 20 of the 60, also has a top and a right border, so that border sides
		// compete with found curves.
		if( trial % 3 == 0 ) {
			estimator->AddSide( CPoint( 0, 0 ), CPoint( PageSize.cx, 0 ), 1 );
			estimator->AddSide( CPoint( PageSize.cx, 0 ), CPoint( PageSize.cx, PageSize.cy ), 2 );
		}
		const Hypotheses result = Estimated( *estimator );

		// The brute force.
		struct CExpected {
			double Confidence;
			std::array<CPoint, 4> Corners;
			std::array<IImageCurve*, 4> Sides;
		};
		std::vector<CExpected> expected;
		// Reads the curves from the side views, not from the lists above, so that the added
		// borders take part. The views also keep the raw pointers valid.
		const auto curves = [&]( int side ) {
			std::vector<IImageCurve*> result;
			for( const auto& view : estimator->GetSideViews( side ) ) {
				result.push_back( view->Curve.Ptr() );
			}
			return result;
		};
		for( IImageCurve* l : curves( 0 ) ) {
			for( IImageCurve* t : curves( 1 ) ) {
				for( IImageCurve* r : curves( 2 ) ) {
					for( IImageCurve* b : curves( 3 ) ) {
						// These corners go round the sheet: top left, top right, bottom right,
						// bottom left.
						const auto c0 = ModelCorner( *l, *t );
						const auto c1 = ModelCorner( *t, *r );
						const auto c2 = ModelCorner( *r, *b );
						const auto c3 = ModelCorner( *b, *l );
						if( !c0 || !c1 || !c2 || !c3 ) {
							continue;
						}
						// c3 stands before c2 to turn the round order into the row order of the
						// hypotheses' corners.
						const double g = ModelGeometryScore( { *c0, *c1, *c3, *c2 }, size );
						// Written as a negation so that a NaN is rejected as well.
						if( !( g > 0 ) ) {
							continue;
						}
						double s = 0;
						const std::tuple<IImageCurve*, cv::Point, cv::Point> sides[] = { { l, *c0, *c3 }, { r, *c1, *c2 }, { t, *c0, *c1 }, { b, *c3, *c2 } };
						for( const auto& [curve, from, to] : sides ) {
							const double score = ModelSideScore( *curve, from, to, size );
							if( !( score > 0 ) ) {
								// Replaces the sum instead of adding to it, so one side without a
								// positive score drops the whole combination: 90, 80 and then 0
								// give 0, not 170.
								s = score;
								break;
							}
							s += score;
						}
						if( !( s > 0 ) ) {
							continue;
						}
						const auto point = []( const cv::Point& p ) { return CPoint( p.x, p.y ); };
						// The confidence is the sum of the four side scores times the geometry
						// score; the sides are stored by side number, left, top, right, bottom.
						expected.push_back( { s * g, { point( *c0 ), point( *c1 ), point( *c3 ), point( *c2 ) }, { l, t, r, b } } );
					}
				}
			}
		}
		// Stops here on a mismatch, since the loops below index the result by positions in the
		// expected list.
		ASSERT_EQ( result.size(), expected.size() );
		std::sort( expected.begin(), expected.end(), []( const auto& a, const auto& b ) { return a.Confidence > b.Confidence; } );
		// Runs of equal confidences compare as sets.
		for( size_t first = 0; first < expected.size(); ) {
			const double level = expected[first].Confidence;
			size_t last = first;
			// The tolerance is measured from the first element of the run, so small steps cannot
			// chain into a long one. That first element always matches itself, so the outer loop
			// advances.
			while( last < expected.size() && std::fabs( expected[last].Confidence - level ) <= 1e-9 * std::fabs( level ) ) {
				last++;
			}
			for( size_t i = first; i < last; i++ ) {
				ASSERT_NEAR( result[i]->GetConfidence(), level, 1e-9 * std::fabs( level ) );
				const auto same = std::find_if( expected.begin() + long( first ), expected.begin() + long( last ), [&]( const CExpected& e ) {
					// Sides are compared as pointers, which works because the expected ones came
					// from the same estimator's views.
					return e.Corners == Corners( *result[i] ) && e.Sides[0] == Side( *result[i], 0 ).Ptr() && e.Sides[1] == Side( *result[i], 1 ).Ptr() &&
						e.Sides[2] == Side( *result[i], 2 ).Ptr() && e.Sides[3] == Side( *result[i], 3 ).Ptr();
				} );
				ASSERT_NE( same, expected.begin() + long( last ) ) << "hypothesis " << i;
			}
			first = last;
		}
		compared += int( expected.size() );
	}
	// Guards against passing on nothing: if the random sides rarely formed hypotheses, two empty
	// lists would agree in every trial.
	EXPECT_GT( compared, 500 );
}

} // namespace
