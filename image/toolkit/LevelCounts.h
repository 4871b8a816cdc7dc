// Histograms of 8-bit levels as the gray-level toolkit keeps them: 256 signed
// 32-bit counts, and the counter that fills them from rows of levels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace Image {

// Counts by level 0 to 255.
using THistogram = int32_t[256];

inline void ClearHistogram( THistogram& histogram )
{
	std::fill( std::begin( histogram ), std::end( histogram ), 0 );
}

// Four partial histograms, so that runs of equal levels do not wait on one
// counter, and 16 equal levels at once counted in one step (pages are mostly
// paper); pages of up to 2^31 - 1 pixels.
class CLevelCounts {
public:
	void Add( const uint8_t* levels, int count );
	// Adds the counts to the histogram.
	void AddTo( THistogram& histogram ) const
	{
		for( int level = 0; level < 256; level++ ) {
			histogram[level] += static_cast<int32_t>( counts[0][level] + counts[1][level] + counts[2][level] + counts[3][level] );
		}
	}

private:
	uint32_t counts[4][256] = {};
};

} // namespace Image
