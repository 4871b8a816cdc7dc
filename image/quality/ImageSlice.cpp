#include "image/quality/ImageSlice.h"

#include "framework/Errors.h"

#include <cmath>

namespace Image {

namespace {

constexpr int Zero = 128;

// The zero crossing between steps 0 and 1, else between -1 and 0, as a
// fraction of a step; -1 or 1 when the neighbour lies at zero.
float Crossing( const CImageSlice& p )
{
	const int p0 = p( 0 );
	const int p1 = p( 1 );
	const int pm = p( -1 );
	float c = 0;
	if( p0 == Zero ) {
		c = 0;
	} else if( ( p0 < Zero && p1 > Zero ) || ( p0 > Zero && p1 < Zero ) ) {
		c = static_cast<float>( Zero - p0 ) / static_cast<float>( p1 - p0 );
	} else if( ( p0 < Zero && pm > Zero ) || ( p0 > Zero && pm < Zero ) ) {
		c = static_cast<float>( Zero - p0 ) / static_cast<float>( p0 - pm );
	} else if( pm == Zero ) {
		c = -1;
	} else if( p1 == Zero ) {
		c = 1;
	}
	return std::fabs( c ) > 1 ? 0.0f : c;
}

// The peak's offset from step i - 1 on the parabola through steps i - 2, i - 1
// and i; 0 beyond half a step or for a flat top.
float ParabolaOffset( const CImageSlice& p, int i )
{
	const int q = p( i ) - 2 * p( i - 1 ) + p( i - 2 );
	if( std::abs( q ) < 1 ) {
		return 0;
	}
	const float o = static_cast<float>( p( i - 2 ) - p( i ) ) * 0.5f / static_cast<float>( q );
	return std::fabs( o ) > 0.5f ? 0.0f : o;
}

} // namespace

CDirectionStep DirectionStep( int direction )
{
	static constexpr CDirectionStep Steps[8] = { { 1, 0 }, { 1, -1 }, { 0, -1 }, { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };
	if( direction < 0 || direction >= 8 ) {
		TWK_INTERNAL_ERROR( "a slice direction outside 0 to 7" );
	}
	return Steps[direction];
}

CImageSlice::CImageSlice( const CSliceWindow& window, int x, int direction ) :
	window( window ),
	x( x ),
	direction( direction ),
	step( DirectionStep( direction ) )
{
}

CHalfProfile WalkHalfProfile( const CImageSlice& p, bool rising, int s0, int smax )
{
	CHalfProfile result;
	const int start = p( s0 - 1 );
	int i = s0;
	if( rising ) {
		while( i < smax && p( i - 1 ) <= p( i ) ) {
			i++;
		}
		if( i + 1 < smax && p( i + 1 ) > start ) {
			result.Regular = false;
			i++;
		}
		result.Amplitude = static_cast<uint8_t>( ( p( i - 1 ) + Zero ) & 0xFF );
	} else {
		while( i < smax && p( i - 1 ) >= p( i ) ) {
			i++;
		}
		if( i + 1 < smax && p( i + 1 ) < start ) {
			result.Regular = false;
			i++;
		}
		result.Amplitude = static_cast<uint8_t>( ( Zero - p( i - 1 ) ) & 0xFF );
	}
	result.Distance = result.Regular ? static_cast<float>( i ) + ParabolaOffset( p, i ) + Crossing( p ) : static_cast<float>( i );
	return result;
}

} // namespace Image
