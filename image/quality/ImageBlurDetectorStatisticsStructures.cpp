#include "image/quality/ImageBlurDetectorStatisticsStructures.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

namespace {

constexpr double Epsilon = 2.220446049250313e-16;

} // namespace

void CMomentStatistics::Add( double value )
{
	Count++;
	PendingSum += value;
	PendingSumOfSquares += value * value;
	if( ( static_cast<uint32_t>( Count ) & FlushMask ) == 0 && PendingSumOfSquares > 0 ) {
		Fold();
	}
	// Count is at least 1 here: the first value too is compared with 0.
	Min = std::min( Min, value );
	Max = std::max( Max, value );
	PendingSumOfCubes += value * value * value;
	if( ( static_cast<uint32_t>( Count ) & CubeFlushMask ) == 0 && PendingSumOfCubes > 0 ) {
		SumOfCubes += PendingSumOfCubes;
		PendingSumOfCubes = 0;
	}
}

void CMomentStatistics::Fold()
{
	if( PendingSumOfSquares > 0 ) {
		Sum += PendingSum;
		SumOfSquares += PendingSumOfSquares;
		PendingSum = 0;
		PendingSumOfSquares = 0;
	}
}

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
	return std::sqrt( std::max( 0.0, SumOfSquares / ( Count - 1 ) - mean * mean ) );
}

double CMomentStatistics::ThirdMoment()
{
	if( PendingSumOfCubes > 0 ) {
		SumOfCubes += PendingSumOfCubes;
		PendingSumOfCubes = 0;
	}
	if( Count < 2 ) {
		return 0.0;
	}
	const double s = StdDev();
	const double m = Sum / Count;
	return ( SumOfCubes / Count - 3 * m * s + 2 * m * m * m ) / ( s * s * s + Epsilon );
}

void CProductSum::Add( double value )
{
	Count++;
	PendingSum += value;
	if( ( static_cast<uint32_t>( Count ) & FlushMask ) == 0 ) {
		Sum += PendingSum;
		PendingSum = 0;
	}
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
