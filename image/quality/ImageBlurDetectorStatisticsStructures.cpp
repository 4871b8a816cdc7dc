/*
 * Folds the pending sums and turns them into a mean, a deviation and a normalised third moment,
 * and checks that a half's distances and amplitudes stay paired.
 */
#include "image/quality/ImageBlurDetectorStatisticsStructures.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

constexpr double Epsilon = 2.220446049250313e-16;

} // namespace

double CMomentStatistics::Mean()
{
	Fold();
	return Count < 1 ? 0.0 : Sum / Count;
}

double CMomentStatistics::StdDev()
{
	Fold();
	if( Count < 2 ) {
		return 0.0;
	}
	const double mean = Sum / Count;
	// The clamp keeps a negative difference out of the root.
	return std::sqrt( std::max( 0.0, SumOfSquares / ( Count - 1 ) - mean * mean ) );
}

double CMomentStatistics::ThirdMoment()
{
	// Fold leaves the cubes alone, so their pending part is moved here.
	if( PendingSumOfCubes > 0 ) {
		SumOfCubes += PendingSumOfCubes;
		PendingSumOfCubes = 0;
	}
	if( Count < 2 ) {
		return 0.0;
	}
	// StdDev folds the pending sum, so it has to run before Sum is read for the mean.
	const double s = StdDev();
	const double m = Sum / Count;
	return ( SumOfCubes / Count - 3 * m * s + 2 * m * m * m ) / ( s * s * s + Epsilon );
}

void CBlurDirectionStatistics::CheckCounts() const
{
	if( FirstDistance.Count != FirstAmplitude.Count ) {
		TWK_INTERNAL_ERROR( "the first half's distance and amplitude counts differ" );
	}
	if( SecondDistance.Count != SecondAmplitude.Count ) {
		TWK_INTERNAL_ERROR( "the second half's distance and amplitude counts differ" );
	}
}

int32_t CBlurDirectionStatistics::SampleCount() const
{
	CheckCounts();
	return std::max( FirstDistance.Count, SecondDistance.Count );
}

} // namespace Image
