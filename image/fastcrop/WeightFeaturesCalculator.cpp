/*
 * Averages the edge evidence along a candidate's four sides from running sums: the mean over a
 * stretch is a difference of two EdgeBalance entries, so no line is walked pixel by pixel.
 */
#include "image/fastcrop/WeightFeaturesCalculator.h"

#include "framework/Errors.h"

#include <algorithm>
#include <utility>

namespace Image::FastCrop {

void CWeightFeaturesCalculator::Calculate( CQuadrangleHypothesis& candidate, const Twk::CRect& rect )
{
	const CIntQuadrangle& q = candidate.Quadrangle;
	TWK_ASSERT( q.Size() == 4 );
	std::array<float, 4> side{};
	std::array<float, 4> trailing{};
	for( int i = 0; i < 4; i++ ) {
		const CLineHypothesis* line = candidate.Lines[i];
		TWK_ASSERT( line != nullptr );
		// Line i holds vertices i - 1 and i; left and right lines run along
		// the rows, top and bottom lines along the columns.
		const Twk::CPoint& a = q[( i + 3 ) % 4];
		const Twk::CPoint& b = q[i];
		const bool alongRows = i % 2 == 0;
		const int s = alongRows ? rect.top : rect.left;
		const int e = alongRows ? rect.bottom : rect.right;
		int lo = alongRows ? a.y : a.x;
		int hi = alongRows ? b.y : b.x;
		// Opposite sides of the quadrangle run in opposite directions, so the two vertices can
		// come in either order.
		if( lo > hi ) {
			std::swap( lo, hi );
		}
		lo = std::max( lo, s );
		hi = std::min( hi, e );
		if( lo >= hi ) {
			lo = 0;
			hi = 0;
		}
		const Twk::CArray<int32_t>& balance = line->EdgeBalance;
		TWK_ASSERT( 0 <= lo && s <= lo && lo <= hi && hi <= e && e < static_cast<int64_t>( balance.size() ) );
		side[i] = static_cast<float>( balance[hi] - balance[lo] ) / static_cast<float>( hi - lo + 1 );
		// As hi is at most e, the divisor is at least 1; a side that reaches e gives 0 / 1 = 0.
		trailing[i] = static_cast<float>( balance[e] - balance[hi] ) / static_cast<float>( e - hi + 1 );
	}
	// Stored after the loop, so a check failing on a later side leaves both features as they were.
	candidate.SideEdgeBalance = side;
	candidate.TrailingEdgeBalance = trailing;
}

} // namespace Image::FastCrop
