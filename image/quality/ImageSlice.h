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

} // namespace Image
