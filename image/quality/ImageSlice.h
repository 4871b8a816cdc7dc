// A view of the blur detector's line window along one of eight directions,
// and the walk along half of an edge's profile that measures the distance to
// its peak.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Image {

// Direction d stands for d x 45 degrees with y up; its step in image
// coordinates (y down).
struct CDirectionStep {
	int Dx;
	int Dy;
};
CDirectionStep DirectionStep( int direction );

// The window: rows y - 10 ... y + 10 of the response around the centre line
// (null for rows outside the image).
constexpr int SliceCentreLine = 10;
constexpr int SliceWindowLines = 2 * SliceCentreLine + 1;
using CSliceWindow = std::array<const uint8_t*, SliceWindowLines>;

class CImageSlice {
public:
	// Internal error for a direction outside 0 to 7.
	CImageSlice( const CSliceWindow& window, int x, int direction );

	// The response at step i: column x + i dx of window line 10 + i dy.
	int operator()( int i ) const { return window[static_cast<size_t>( SliceCentreLine + i * step.Dy )][x + i * step.Dx]; }

	int Direction() const { return direction; }

private:
	const CSliceWindow& window;
	int x;
	int direction;
	CDirectionStep step;
};

struct CHalfProfile {
	float Distance = 0;
	uint8_t Amplitude = 0;
	bool Regular = true;
};

// The walk from step s0 out to the peak, before smax: rising towards a
// maximum or falling towards a minimum. An irregular walk (the profile turns
// and passes its start a step later) has the index of that step as its
// distance; a regular one the index plus the peak's parabola offset and the
// zero crossing's position near step 0.
CHalfProfile WalkHalfProfile( const CImageSlice& slice, bool rising, int s0, int smax );

// The same walk over any profile: p (i) for i from -1 to smax.
template<class TProfile>
CHalfProfile WalkProfile( const TProfile& p, bool rising, int s0, int smax );

namespace SliceDetail {

constexpr int Zero = 128;

// The zero crossing between steps 0 and 1, else between -1 and 0, as a
// fraction of a step; -1 or 1 when the neighbour lies at zero.
template<class TProfile>
float Crossing( const TProfile& p )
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
	return c > 1 || c < -1 ? 0.0f : c;
}

// The peak's offset from step i - 1 on the parabola through steps i - 2,
// i - 1 and i; 0 beyond half a step or for a flat top.
template<class TProfile>
float ParabolaOffset( const TProfile& p, int i )
{
	const int q = p( i ) - 2 * p( i - 1 ) + p( i - 2 );
	if( q == 0 ) {
		return 0;
	}
	const float o = static_cast<float>( p( i - 2 ) - p( i ) ) * 0.5f / static_cast<float>( q );
	return o > 0.5f || o < -0.5f ? 0.0f : o;
}

} // namespace SliceDetail

template<class TProfile>
inline CHalfProfile WalkProfile( const TProfile& p, bool rising, int s0, int smax )
{
	using SliceDetail::Zero;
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
	result.Distance = result.Regular ? static_cast<float>( i ) + SliceDetail::ParabolaOffset( p, i ) + SliceDetail::Crossing( p ) : static_cast<float>( i );
	return result;
}

} // namespace Image
