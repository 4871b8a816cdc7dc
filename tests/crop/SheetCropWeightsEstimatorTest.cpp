// The side-weight score: cumulative weights of a curve (bins, the first and
// last bins, the lift), the score of a side over its span, border sides,
// the quadrangle sum and the broken preconditions.
#include "image/crop/SheetCropWeightsEstimator.h"

#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/lines/ImageCurve.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace CropTests;
using Image::CCurveCumulativeWeights;
using Image::CSheetCropWeightsEstimator;

// A horizontal curve along y = 40 from x = first to x = last, weight 10 + x % 50.
Twk::CPtr<IImageCurve> WeightedRun( int first, int last )
{
	Twk::CArray<CCurvePoint> points;
	// The loop ends one step past last, so both ends are included whichever way the run goes:
	// WeightedRun( 120, 20 ) steps by -1 and stops at 19. With first equal to last it yields a
	// single point.
	const int step = first < last ? 1 : -1;
	for( int x = first; x != last + step; x += step ) {
		// The second remainder keeps the weight within 10 to 59 for negative x as well: -7 % 50 is
		// -7, then 43 after the shift, which gives weight 53.
		points.push_back( MakePoint( CPoint( x, 40 ), uint8_t( 10 + ( ( x % 50 ) + 50 ) % 50 ) ) );
	}
	return MakeCurve( points, { points.front().Point, points.back().Point } );
}

Twk::CPtr<CCurveCumulativeWeights> Weights( IImageCurve* curve, double lift = 0, const Twk::CSize& size = Twk::CSize( 200, 100 ) )
{
	const Twk::CPtr<CCurveCumulativeWeights> weights = new CCurveCumulativeWeights;
	weights->SetLift( lift );
	weights->Build( curve, size );
	return weights;
}

// Loads the parameter object's own defaults, which the tests below pin as an outside penalty of
// 1.5 and a border score of 91.9632.
CSheetCropWeightsEstimator Defaults()
{
	CSheetCropWeightsEstimator estimator;
	const Twk::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	estimator.Load( *params );
	return estimator;
}

// The expected lifted weight moves w towards 255 by the share lift. With 0.56 a weight of 10
// becomes 4.4 + 142.8 = 147.2, and with 1 any weight becomes 255.
double Lifted( uint8_t w, double lift )
{
	return lift == 0 ? w : w * ( 1 - lift ) + lift * 255;
}

TEST( SheetCropWeightsEstimatorTest, CumulatesPointsAlongTheMainAxis )
{
	const auto curve = WeightedRun( 20, 120 );
	for( const double lift : { 0.0, 0.56, 1.0 } ) {
		SCOPED_TRACE( lift );
		const auto weights = Weights( curve.Ptr(), lift );
		EXPECT_TRUE( weights->IsHorizontal() );
		EXPECT_FALSE( weights->IsStraight() );
		EXPECT_EQ( weights->GetStart(), 20 );
		EXPECT_EQ( weights->GetEnd(), 120 );
		// The length is the image's width, not the curve's extent of 20 to 120.
		EXPECT_EQ( weights->GetLength(), 200 );
		// Bins 31 to 60: bin 30 is left out.
		double sum = 0;
		for( int x = 31; x <= 60; x++ ) {
			sum += Lifted( uint8_t( 10 + x % 50 ), lift );
		}
		EXPECT_EQ( weights->CountPoints( CPoint( 30, 0 ), CPoint( 60, 99 ) ), 30 );
		EXPECT_DOUBLE_EQ( weights->SumLiftedWeights( CPoint( 30, 0 ), CPoint( 60, 99 ) ), sum );
		// From bin 0 every bin counts, bin 0 included; beyond the image the bins clamp.
		EXPECT_EQ( weights->CountPoints( CPoint( 0, 0 ), CPoint( 30, 0 ) ), 11 );
		// The ends clamp to bins 0 and 199, so all 101 points from 20 to 120 count.
		EXPECT_EQ( weights->CountPoints( CPoint( -50, 0 ), CPoint( 500, 0 ) ), 101 );
	}
	// With the lift 0 the lifted weights are the raw weights, exactly.
	const auto raw = Weights( curve.Ptr() );
	int total = 0;
	for( const CCurvePoint& p : curve->GetPoints() ) {
		total += p.Weight;
	}
	// Sums of small whole numbers are exact in a double, so this compares without tolerance.
	EXPECT_EQ( raw->GetTotalLiftedWeight(), double( total ) );

	// Points before the first and after the last bin fall into those bins.
	Twk::CArray<CCurvePoint> points{ MakePoint( CPoint( -7, 10 ), 5 ), MakePoint( CPoint( -1, 11 ), 6 ), MakePoint( CPoint( 0, 11 ), 7 ),
		MakePoint( CPoint( 100, 12 ), 8 ), MakePoint( CPoint( 199, 12 ), 9 ), MakePoint( CPoint( 250, 13 ), 10 ) };
	const auto outside = Weights( MakeCurve( points, { CPoint( -7, 10 ), CPoint( 250, 13 ) } ).Ptr() );
	// Bins 0 and 1 receive the points at -7, -1 and 0, whose weights 5 + 6 + 7 make the 18 below.
	EXPECT_EQ( outside->CountPoints( CPoint( 0, 0 ), CPoint( 1, 0 ) ), 3 );
	EXPECT_DOUBLE_EQ( outside->SumLiftedWeights( CPoint( 0, 0 ), CPoint( 1, 0 ) ), 18 );
	EXPECT_EQ( outside->CountPoints( CPoint( 150, 0 ), CPoint( 199, 0 ) ), 2 );
	// Bin 198 is excluded and 999 clamps to 199, which leaves the points at 199 and 250: 9 + 10 =
	// 19.
	EXPECT_DOUBLE_EQ( outside->SumLiftedWeights( CPoint( 198, 0 ), CPoint( 999, 0 ) ), 19 );
	// A vertical curve bins by y over the image height.
	const auto vertical = Weights( RunCurve( CPoint( 50, 10 ), CPoint( 52, 90 ) ).Ptr() );
	EXPECT_FALSE( vertical->IsHorizontal() );
	EXPECT_EQ( vertical->GetLength(), 100 );
	// Bin 9 is left out, so rows 10 to 20 give 11 points; the x coordinates play no part for a
	// vertical curve.
	EXPECT_EQ( vertical->CountPoints( CPoint( 0, 9 ), CPoint( 0, 20 ) ), 11 );
}

TEST( SheetCropWeightsEstimatorTest, ScoresSidesOverTheirSpans )
{
	const CSheetCropWeightsEstimator estimator = Defaults();
	EXPECT_DOUBLE_EQ( estimator.GetOutsidePenalty(), 1.5 );
	// 0.56 * 255 = 142.8 is what a point of weight 0 lifts to under the lift 0.56, so the border
	// score is 0.644 of that, 91.9632.
	EXPECT_DOUBLE_EQ( estimator.GetBorderSideScore(), 0.644 * ( 0.56 * 255 ) );
	const double k = 1.5;
	const auto curve = WeightedRun( 20, 120 );
	const auto weights = Weights( curve.Ptr(), 0.56 );
	const double total = weights->GetTotalLiftedWeight();
	// Exactly the curve's extent: coverage 1.
	{
		const double inside = weights->SumLiftedWeights( CPoint( 20, 40 ), CPoint( 120, 40 ) );
		const int n = weights->CountPoints( CPoint( 20, 40 ), CPoint( 120, 40 ) );
		// The start bin is excluded, so the point at 20 counts as outside even here. Its weight 30
		// lifts to 156, and the score is ( 15798 - 156 * 1.5 ) / 100 = 155.64.
		EXPECT_EQ( n, 100 );
		EXPECT_DOUBLE_EQ( estimator.ScoreSide( *weights, CPoint( 20, 40 ), CPoint( 120, 40 ) ), ( inside - ( total - inside ) * k ) / n );
	}
	// A side twice the curve's extent: coverage one half.
	{
		// The far end clamps to bin 199, so the same 100 points are inside; the factor 0.5 comes
		// from the curve's extent of 100 over the side's length of 200.
		const double inside = weights->SumLiftedWeights( CPoint( 20, 0 ), CPoint( 220, 0 ) );
		const int n = weights->CountPoints( CPoint( 20, 0 ), CPoint( 220, 0 ) );
		EXPECT_DOUBLE_EQ( estimator.ScoreSide( *weights, CPoint( 20, 0 ), CPoint( 220, 0 ) ), ( inside - ( total - inside ) * k ) * 0.5 / n );
	}
	// Half the curve: the outside half weighs against it.
	{
		const double inside = weights->SumLiftedWeights( CPoint( 70, 0 ), CPoint( 120, 0 ) );
		// Bins 71 to 120 hold a lifted weight of 7899 and the 51 points from 20 to 70 hold 8055,
		// so the score is ( 7899 - 12082.5 ) / 50, about -83.67. Coverage stays 1, since the curve
		// spans the whole side.
		EXPECT_DOUBLE_EQ( estimator.ScoreSide( *weights, CPoint( 70, 0 ), CPoint( 120, 0 ) ), ( inside - ( total - inside ) * k ) / 50 );
		EXPECT_LT( estimator.ScoreSide( *weights, CPoint( 70, 0 ), CPoint( 120, 0 ) ), 0 );
	}
	// No overlap, touching ends, a span between points of a sparse curve: 0.
	EXPECT_EQ( estimator.ScoreSide( *weights, CPoint( 130, 0 ), CPoint( 190, 0 ) ), 0 );
	// Bin 20 lies inside this side's range and holds a point, yet the shared extent has length 0,
	// and that decides the score.
	EXPECT_EQ( estimator.ScoreSide( *weights, CPoint( 0, 0 ), CPoint( 20, 0 ) ), 0 );
	const Twk::CArray<CCurvePoint> sparse{ MakePoint( CPoint( 10, 5 ) ), MakePoint( CPoint( 90, 5 ) ) };
	const auto gap = Weights( MakeCurve( sparse, { CPoint( 10, 5 ), CPoint( 90, 5 ) } ).Ptr() );
	// Here the extents do overlap, by 30, but no point falls in bins 31 to 60; the score must be 0
	// and not a division by a zero count.
	EXPECT_EQ( estimator.ScoreSide( *gap, CPoint( 30, 0 ), CPoint( 60, 0 ) ), 0 );
	// A curve running against its axis covers no side.
	const auto reversed = Weights( WeightedRun( 120, 20 ).Ptr() );
	// The start is the first point's position, not the smaller one, so start 120 and end 20 leave
	// no positive overlap with a side.
	EXPECT_EQ( reversed->GetStart(), 120 );
	for( const auto& [a, b] : { std::pair{ 20, 120 }, std::pair{ 0, 199 }, std::pair{ 60, 80 } } ) {
		EXPECT_EQ( estimator.ScoreSide( *reversed, CPoint( a, 0 ), CPoint( b, 0 ) ), 0 );
	}
	// A border side scores the border score whatever its extent.
	Twk::CPtr<IImageCurve> border;
	Image::CreateStraightCurve( border, CPoint( 0, 0 ), CPoint( 199, 0 ) );
	const auto straight = Weights( border.Ptr() );
	EXPECT_TRUE( straight->IsStraight() );
	for( const auto& [a, b] : { std::pair{ 0, 199 }, std::pair{ -500, 3 }, std::pair{ 90, 80 } } ) {
		// The pairs include a start far outside the image and a start beyond the end, neither of
		// which matters to a straight curve.
		EXPECT_NEAR( estimator.ScoreSide( *straight, CPoint( a, 0 ), CPoint( b, 0 ) ), 91.9632, 1e-12 );
	}
	CSheetCropWeightsEstimator given;
	given.Initialize( 2.0, 7.5 );
	// The second value given to Initialize comes back unchanged as the border score.
	EXPECT_EQ( given.ScoreSide( *straight, CPoint( 0, 0 ), CPoint( 1, 0 ) ), 7.5 );
}

TEST( SheetCropWeightsEstimatorTest, ScoresQuadranglesSideBySide )
{
	const CSheetCropWeightsEstimator estimator = Defaults();
	const Twk::CSize size( 200, 100 );
	const auto left = Weights( RunCurve( CPoint( 20, 10 ), CPoint( 20, 90 ) ).Ptr(), 0.56, size );
	const auto right = Weights( RunCurve( CPoint( 180, 10 ), CPoint( 180, 90 ) ).Ptr(), 0.56, size );
	const auto top = Weights( RunCurve( CPoint( 20, 10 ), CPoint( 180, 10 ) ).Ptr(), 0.56, size );
	const auto bottom = Weights( RunCurve( CPoint( 20, 90 ), CPoint( 180, 90 ) ).Ptr(), 0.56, size );
	const CPoint tl( 20, 10 ), tr( 180, 10 ), bl( 20, 90 ), br( 180, 90 );
	// Corners are passed from top to bottom and from left to right, because the start must lie
	// before the end on the side's axis.
	const double sum = estimator.ScoreSide( *left, tl, bl ) + estimator.ScoreSide( *right, tr, br ) + estimator.ScoreSide( *top, tl, tr ) +
		estimator.ScoreSide( *bottom, bl, br );
	EXPECT_GT( sum, 0 );
	EXPECT_DOUBLE_EQ( estimator.ScoreQuadrangle( *left, *right, *top, *bottom, tl, tr, bl, br ), sum );
	// The first side that does not score ends the sum with its score.
	const auto elsewhere = Weights( RunCurve( CPoint( 100, 95 ), CPoint( 100, 99 ) ).Ptr(), 0.56, size );
	// The right curve covers rows 95 to 99 and its side rows 10 to 90, so it scores 0. The
	// positive score of the left side is dropped, and the result is 0 rather than a partial sum.
	EXPECT_EQ( estimator.ScoreQuadrangle( *left, *elsewhere, *top, *bottom, tl, tr, bl, br ), 0 );
	// A top curve mostly outside its short side.
	const auto longTop = Weights( RunCurve( CPoint( 0, 10 ), CPoint( 199, 10 ) ).Ptr(), 0.0, size );
	const CPoint shortLeft( 80, 10 ), shortRight( 120, 10 );
	const double negative = estimator.ScoreSide( *longTop, shortLeft, shortRight );
	EXPECT_LT( negative, 0 );
	// The left side still scores when its top corner moves to x = 80, since it is binned by y. The
	// negative result below therefore comes from the top, with the scores gathered before it
	// discarded.
	EXPECT_GT( estimator.ScoreSide( *left, shortLeft, bl ), 0 );
	EXPECT_EQ( estimator.ScoreQuadrangle( *left, *right, *longTop, *bottom, shortLeft, shortRight, bl, br ), negative );
	// Four border sides: four border scores.
	Twk::CPtr<IImageCurve> border;
	Image::CreateStraightCurve( border, CPoint( 0, 0 ), CPoint( 0, 100 ) );
	const auto b = Weights( border.Ptr() );
	// The corners do not lie on the border curve; straight sides ignore them.
	EXPECT_DOUBLE_EQ( estimator.ScoreQuadrangle( *b, *b, *b, *b, tl, tr, bl, br ), 4 * estimator.GetBorderSideScore() );
}

TEST( SheetCropWeightsEstimatorTest, RefusesBrokenPreconditions )
{
	const Twk::CPtr<CCurveCumulativeWeights> weights = new CCurveCumulativeWeights;
	// NaN needs its own case because it compares false with both bounds, so a check for values
	// below 0 or above 1 would let it through.
	for( const double lift : { -0.01, 1.5, std::nan( "" ) } ) {
		EXPECT_INTERNAL_ERROR( weights->SetLift( lift ) );
	}
	EXPECT_EQ( weights->GetLift(), 0 );
	// The upper bound itself is a valid lift; the refused values above have left the lift at 0.
	weights->SetLift( 1.0 );
	// No curve has been built yet, so there are no bins to count.
	EXPECT_INTERNAL_ERROR( weights->CountPoints( CPoint( 0, 0 ), CPoint( 5, 0 ) ) );
	EXPECT_INTERNAL_ERROR( weights->Build( nullptr, Twk::CSize( 10, 10 ) ) );
	const auto curve = WeightedRun( 20, 120 );
	EXPECT_INTERNAL_ERROR( weights->Build( curve.Ptr(), Twk::CSize( 0, 10 ) ) );
	EXPECT_FALSE( weights->IsReady() );
	// The two refused builds do not spoil the object, which can still be built with valid
	// arguments.
	weights->Build( curve.Ptr(), Twk::CSize( 200, 100 ) );
	// The start must be strictly less than the end: an equal pair is refused just like the
	// reversed one below.
	EXPECT_INTERNAL_ERROR( weights->CountPoints( CPoint( 50, 0 ), CPoint( 50, 0 ) ) );
	EXPECT_INTERNAL_ERROR( weights->SumLiftedWeights( CPoint( 60, 0 ), CPoint( 50, 0 ) ) );
	Twk::CPtr<IImageCurve> border;
	Image::CreateStraightCurve( border, CPoint( 0, 0 ), CPoint( 0, 100 ) );
	const auto straight = Weights( border.Ptr() );
	// A straight curve has no bins to query, so counts and sums are refused although ScoreSide
	// accepts the same object.
	EXPECT_INTERNAL_ERROR( straight->CountPoints( CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
	EXPECT_INTERNAL_ERROR( straight->SumLiftedWeights( CPoint( 0, 0 ), CPoint( 0, 5 ) ) );
	EXPECT_INTERNAL_ERROR( straight->GetTotalLiftedWeight() );
	// A straight curve needs no bins.
	EXPECT_TRUE( Weights( border.Ptr(), 0, Twk::CSize( 0, 0 ) )->IsReady() );

	const CSheetCropWeightsEstimator notLoaded;
	// The weights were built successfully above, so the refusal comes from the estimator, which
	// has no parameters yet. Border sides are refused too, as they need the border score.
	EXPECT_INTERNAL_ERROR( notLoaded.ScoreSide( *weights, CPoint( 20, 0 ), CPoint( 60, 0 ) ) );
	EXPECT_INTERNAL_ERROR( notLoaded.ScoreSide( *straight, CPoint( 20, 0 ), CPoint( 60, 0 ) ) );
	EXPECT_INTERNAL_ERROR( notLoaded.ScoreQuadrangle( *straight, *straight, *straight, *straight, CPoint(), CPoint(), CPoint(), CPoint() ) );
	const Twk::CPtr<CCurveCumulativeWeights> empty = new CCurveCumulativeWeights;
	// The reverse case: the estimator is loaded but the weights were never built.
	EXPECT_INTERNAL_ERROR( Defaults().ScoreSide( *empty, CPoint( 20, 0 ), CPoint( 60, 0 ) ) );
}

} // namespace
