/*
 * Scores how well four side curves support the sides of a candidate quadrangle. Build turns a
 * curve's points into running totals along its main axis, and ScoreSide gets the values of a span
 * by subtracting two bins. ScoreQuadrangle adds the side scores but stops at the first side
 * without support. SetLift must precede Build, and Load or Initialize must precede scoring.
 */
#include "image/crop/SheetCropWeightsEstimator.h"

#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/lines/ImageCurve.h"

#include "framework/Errors.h"

#include <algorithm>
#include <numeric>

namespace Image {

namespace {

constexpr double MaxWeight = 255;

int Along( const Twk::CPoint& point, bool horizontal )
{
	return horizontal ? point.x : point.y;
}

// Replaces each value by the sum up to and including it: 2, 0, 3 becomes 2, 2, 5.
template<class T>
void AccumulateInPlace( Twk::CArray<T>& values )
{
	std::partial_sum( values.begin(), values.end(), values.begin() );
}

} // namespace

// Build works the lift into the bins, so a change made afterwards does not reach totals already
// built.
void CCurveCumulativeWeights::SetLift( double value )
{
	TWK_ASSERT( value >= 0 && value <= 1 );
	lift = value;
}

void CCurveCumulativeWeights::Build( IImageCurve* curve, const Twk::CSize& imageSize )
{
	TWK_ASSERT( curve != nullptr );
	const bool isHorizontal = curve->IsHorizontal();
	const int32_t first = Along( curve->GetFirstPoint().Point, isHorizontal );
	const int32_t last = Along( curve->GetLastPoint().Point, isHorizontal );
	const bool isStraight = curve->IsStraight();
	// The new totals grow in locals and are moved in at the end, so an exception on the way leaves
	// the former state whole.
	Twk::CArray<int> newCounts;
	Twk::CArray<int64_t> newWeights;
	Twk::CArray<double> newLifted;
	int32_t newLength = 0;
	if( !isStraight ) {
		newLength = isHorizontal ? imageSize.cx : imageSize.cy;
		TWK_ASSERT( newLength >= 1 );
		const Twk::CArray<CCurvePoint>& points = curve->GetPoints();
		newCounts.assign( static_cast<size_t>( newLength ), 0 );
		newWeights.assign( static_cast<size_t>( newLength ), 0 );
		newLifted.assign( static_cast<size_t>( newLength ), 0.0 );
		for( const CCurvePoint& point : points ) {
			// With 100 bins, coordinate -3 goes to bin 0 and 104 to bin 99, so no point is lost
			// from the total. The clamp needs the length of at least 1 asserted above.
			const size_t bin = static_cast<size_t>( std::clamp( Along( point.Point, isHorizontal ), 0, newLength - 1 ) );
			newCounts[bin]++;
			newWeights[bin] += point.Weight;
			// With lift 0.2 a weight of 100 becomes 80 + 51 = 131, and a weight of 0 becomes 51.
			newLifted[bin] += lift == 0 ? point.Weight : point.Weight * ( 1 - lift ) + lift * MaxWeight;
		}
		AccumulateInPlace( newCounts );
		AccumulateInPlace( newWeights );
		AccumulateInPlace( newLifted );
	}
	horizontal = isHorizontal;
	straight = isStraight;
	start = first;
	end = last;
	length = newLength;
	counts = std::move( newCounts );
	weights = std::move( newWeights );
	liftedWeights = std::move( newLifted );
	ready = true;
}

void CCurveCumulativeWeights::Range( const Twk::CPoint& a, const Twk::CPoint& b, int& i0, int& i1 ) const
{
	TWK_ASSERT( ready && !straight );
	i0 = Along( a, horizontal );
	i1 = Along( b, horizontal );
	// The order is checked before the clamp, so the bins may still coincide afterwards: with 100
	// bins, 120 and 140 both become 99.
	TWK_ASSERT( i0 < i1 );
	i0 = std::clamp( i0, 0, length - 1 );
	i1 = std::clamp( i1, 0, length - 1 );
}

int CCurveCumulativeWeights::CountPoints( const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	int i0 = 0;
	int i1 = 0;
	Range( a, b, i0, i1 );
	const size_t high = static_cast<size_t>( i1 );
	// Points per bin of 2, 1, 0, 4 are stored as 2, 3, 3, 7. From 1 to 3 gives 7 - 3 = 4, the
	// points of bins 2 and 3; from 0 to 3 gives all 7.
	return i0 == 0 ? counts[high] : counts[high] - counts[static_cast<size_t>( i0 )];
}

double CCurveCumulativeWeights::SumLiftedWeights( const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	int i0 = 0;
	int i1 = 0;
	Range( a, b, i0, i1 );
	const size_t high = static_cast<size_t>( i1 );
	// Must leave out the same bins as CountPoints, since ScoreSide divides this sum by that count.
	return i0 == 0 ? liftedWeights[high] : liftedWeights[high] - liftedWeights[static_cast<size_t>( i0 )];
}

double CCurveCumulativeWeights::GetTotalLiftedWeight() const
{
	TWK_ASSERT( ready && !straight );
	return liftedWeights.back();
}

void CSheetCropWeightsEstimator::Load( const ISheetCropHypotesesEstimatorParamsNew& params )
{
	// A border side has no point weights to measure. With a factor of 1 it scores like a fully
	// covered side whose points all have weight 0 and lie inside the span.
	Initialize( params.GetOutsideWeightPenalty(), params.GetBorderSideWeightFactor() * ( params.GetWeightLift() * MaxWeight ) );
}

void CSheetCropWeightsEstimator::Initialize( double penalty, double borderScore )
{
	outsidePenalty = penalty;
	borderSideScore = borderScore;
	ready = true;
}

double CSheetCropWeightsEstimator::ScoreSide( const CCurveCumulativeWeights& weights, const Twk::CPoint& a, const Twk::CPoint& b ) const
{
	TWK_ASSERT( weights.IsReady() && ready );
	// Has to come first: a straight curve has no bins, and the lookups below assert on it.
	if( weights.IsStraight() ) {
		return borderSideScore;
	}
	const int64_t from = Along( a, weights.IsHorizontal() );
	const int64_t to = Along( b, weights.IsHorizontal() );
	const int64_t low = std::max<int64_t>( from, weights.GetStart() );
	const int64_t high = std::min<int64_t>( to, weights.GetEnd() );
	// Also catches a side whose end is not after its start, so below this line the divisor of the
	// coverage is positive and the order asserted in Range holds.
	if( low >= high ) {
		return 0;
	}
	// A side from 100 to 300 and a curve from 150 to 400 share 150 of 200, a coverage of 0.75.
	const double coverage = static_cast<double>( high - low ) / static_cast<double>( to - from );
	const int count = weights.CountPoints( a, b );
	if( count == 0 ) {
		return 0;
	}
	const double inside = weights.SumLiftedWeights( a, b );
	const double total = weights.GetTotalLiftedWeight();
	// With 1000 inside, 1200 in total, penalty 0.5, coverage 0.75 and 10 points: (1000 - 100) *
	// 0.75 / 10 = 67.5. Dividing by the count keeps a side from winning by its number of points
	// alone. Much weight outside can make the score negative.
	return ( inside - ( total - inside ) * outsidePenalty ) * coverage / count;
}

double CSheetCropWeightsEstimator::ScoreQuadrangle( const CCurveCumulativeWeights& left, const CCurveCumulativeWeights& right,
	const CCurveCumulativeWeights& top, const CCurveCumulativeWeights& bottom, const Twk::CPoint& topLeft, const Twk::CPoint& topRight,
	const Twk::CPoint& bottomLeft, const Twk::CPoint& bottomRight ) const
{
	TWK_ASSERT( ready );
	const struct {
		const CCurveCumulativeWeights& Weights;
		const Twk::CPoint& From;
		const Twk::CPoint& To;
	} sides[] = { { left, topLeft, bottomLeft }, { right, topRight, bottomRight }, { top, topLeft, topRight }, { bottom, bottomLeft, bottomRight } };
	double sum = 0;
	for( const auto& side : sides ) {
		const double score = ScoreSide( side.Weights, side.From, side.To );
		// One unsupported side decides the result, however strong the others are: 60 followed by
		// -4 returns -4, not 56. The negated test also stops on a NaN.
		if( !( score > 0 ) ) {
			return score;
		}
		sum += score;
	}
	return sum;
}

} // namespace Image
