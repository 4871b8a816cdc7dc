/*
 * Fits a line to weighted points by trying lines through sampled pairs and keeping the one with
 * the highest inlier share. ApproximateLineByRansac takes its number of rounds from
 * GetRansacIterationCount, draws two indexes per round through CIndexSampler and hands each usable
 * pair's line to ScoreRansacLine. The sampler advances the caller's random state in place, so a
 * second call with the same variable continues the sequence. AppendReferencePoints prepares points
 * for such a fit from weighted lines.
 */
#include "image/crop/RansacLineApproximator.h"

#include "framework/Errors.h"

#include <cmath>
#include <limits>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

// Without a usable inlier ratio.
constexpr int64_t DefaultIterationCount = 1000;
constexpr double EqualPointsTolerance = 1e-8;
constexpr double CrossingTolerance = 1e-8;

// Indexes drawn from the state: (x - 1) / D with D = floor((2^64 - 1) / n);
// an index of n or more is refused (the top end of the range).
class CIndexSampler {
public:
	// The state is not 0 after a step, so state - 1 runs from 0 to 2^64 - 2. With a count of 10
	// the divisor is 1844674407370955161, and the largest state gives index 10, which IsValid
	// refuses.
	CIndexSampler( uint64_t& state, size_t count ) : state( state ), count( count ), divisor( UINT64_MAX / count ) {}

	size_t Draw()
	{
		state = AdvanceRansacState( state );
		return static_cast<size_t>( ( state - 1 ) / divisor );
	}
	bool IsValid( size_t index ) const { return index < count; }

private:
	uint64_t& state;
	const size_t count;
	const uint64_t divisor;
};

int64_t RoundToInt64( double value )
{
	const double rounded = value > 0 ? std::floor( value + 0.5 ) : std::ceil( value - 0.5 );
	// The negated test also catches NaN, which becomes INT64_MAX. Casting a double outside the
	// 64-bit range is undefined, hence limits just inside it.
	if( !( rounded < 9.2e18 ) ) {
		return INT64_MAX;
	}
	return rounded > -9.2e18 ? static_cast<int64_t>( rounded ) : INT64_MIN;
}

// The crossing's coordinate along the reference line; false without a
// finite crossing.
bool GetCrossing( const CFloatLine& line, const CFloatLine& reference, bool takeX, double& coordinate )
{
	const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( line, reference );
	if( !( crossing.W > CrossingTolerance ) ) {
		return false;
	}
	coordinate = ( takeX ? crossing.X : crossing.Y ) / crossing.W;
	return std::isfinite( coordinate );
}

} // namespace

uint64_t AdvanceRansacState( uint64_t state )
{
	state ^= state << 13;
	state ^= state >> 7;
	state ^= state << 17;
	return state;
}

int64_t GetRansacIterationCount( int pointCount, const CRansacLineApproximatorParams& params )
{
	TWK_ASSERT( pointCount >= 2 );
	if( !( params.InlierRatio > 0 ) ) {
		return DefaultIterationCount;
	}
	TWK_ASSERT( params.InlierRatio < 1 );
	TWK_ASSERT( params.Probability > 0 && params.Probability < 1 );
	const double n = pointCount;
	// For 100 points, a ratio of 0.5 and a probability of 0.99, m is 50 and pairShare 2450 / 9900,
	// about 0.247; log( 0.01 ) / log( 0.753 ) is about 16.2, so 16 rounds.
	const int64_t m = RoundToInt64( n * params.InlierRatio );
	if( m < 2 ) {
		return DefaultIterationCount;
	}
	const double pairShare = static_cast<double>( m ) * static_cast<double>( m - 1 ) / ( n * ( n - 1 ) );
	const int64_t count = RoundToInt64( std::log( 1 - params.Probability ) / std::log( 1 - pairShare ) );
	// When m rounds up to all the points, pairShare is 1, log( 0 ) is minus infinity and the
	// quotient 0, so the default applies.
	return count < 1 ? DefaultIterationCount : count;
}

double ScoreRansacLine( const CFloatLine& line, const Twk::CArray<CRansacPoint>& points, double tolerance )
{
	double inlierWeight = 0;
	double otherWeight = 0;
	for( const CRansacPoint& point : points ) {
		if( std::abs( line.GetSignedDistance( CFPoint( point.X, point.Y ) ) ) < tolerance ) {
			inlierWeight += point.Weight;
		} else {
			otherWeight += point.Weight;
		}
	}
	const double totalWeight = inlierWeight + otherWeight;
	if( !( totalWeight > 0 ) ) {
		TWK_INTERNAL_ERROR( "the points' total weight is not above 0" );
	}
	return inlierWeight / totalWeight;
}

CFloatLine ApproximateLineByRansac( uint64_t& state, CFloatLine& line, const Twk::CArray<CRansacPoint>& points,
	const CRansacLineApproximatorParams& params, double& score )
{
	TWK_ASSERT( points.size() >= 2 && points.size() <= static_cast<size_t>( INT32_MAX ) );
	TWK_ASSERT( state != 0 );
	const int64_t iterationCount = GetRansacIterationCount( static_cast<int>( points.size() ), params );

	CFloatLine bestLine( 1, 0, 0 );
	double bestScore = std::numeric_limits<double>::lowest();
	CIndexSampler sampler( state, points.size() );
	for( int64_t iteration = 0; iteration < iterationCount; iteration++ ) {
		const size_t i = sampler.Draw();
		if( !sampler.IsValid( i ) ) {
			// A refused first index uses up the round, while a refused second one is drawn again
			// below. Changing either alters the sequence of states and so the result.
			continue;
		}
		size_t j = sampler.Draw();
		while( !sampler.IsValid( j ) ) {
			j = sampler.Draw();
		}
		const CRansacPoint& p = points[i];
		const CRansacPoint& q = points[j];
		// Equal points give no line, nor points whose difference is not a number.
		if( !( std::abs( q.X - p.X ) + std::abs( q.Y - p.Y ) > EqualPointsTolerance ) ) {
			continue;
		}
		const CFloatLine candidate( CFPoint( p.X, p.Y ), CFPoint( q.X, q.Y ) );
		// The zero tests come first, so that the slope -A / B is not computed with a B of 0.
		if( params.PositiveSlopeOnly && ( candidate.A() == 0 || candidate.B() == 0 || -candidate.A() / candidate.B() < 0 ) ) {
			continue;
		}
		const double candidateScore = ScoreRansacLine( candidate, points, params.Tolerance );
		// Strictly greater: among equal scores the earliest candidate stays.
		if( candidateScore > bestScore ) {
			bestScore = candidateScore;
			bestLine = candidate;
		}
	}
	line = bestLine;
	score = bestScore;
	return bestLine;
}

void AppendReferencePoints( const Twk::CRect& rect, bool verticalFamily, const Twk::CArray<CWeightedLine>& lines,
	Twk::CArray<CRansacPoint>& points )
{
	// The rows y = top and y = bottom - 1, or the columns x = left and x = right - 1.
	const CFloatLine first = verticalFamily ? CFloatLine( 0, 1, -static_cast<double>( rect.top ) ) : CFloatLine( 1, 0, -static_cast<double>( rect.left ) );
	const CFloatLine second = verticalFamily ? CFloatLine( 0, 1, -( static_cast<double>( rect.bottom ) - 1 ) )
											 : CFloatLine( 1, 0, -( static_cast<double>( rect.right ) - 1 ) );
	for( const CWeightedLine& line : lines ) {
		double u = 0;
		double v = 0;
		// With top 0 and bottom 100, the line x = 5 + y / 10 gives u = 5 and v = 14.9. Lines
		// through one common point land on one straight line in the (u, v) plane.
		if( GetCrossing( line.Line, first, verticalFamily, u ) && GetCrossing( line.Line, second, verticalFamily, v ) ) {
			points.push_back( CRansacPoint{ u, v, line.Weight } );
		}
	}
}

} // namespace Image
