// The greedy suppression of near-identical quadrangle candidates that the
// fast crop's quadrangle finder runs over its ranked candidates.
#pragma once

#include "framework/Containers.h"
#include "framework/Errors.h"

#include <cmath>
#include <cstdint>

namespace Image::FastCrop {

// Keeps a copy of each candidate in order unless every vertex of its integer
// Quadrangle (indexes 0 to 3, points with x and y) lies at most distance from
// the same vertex of a kept one, until maxCount are kept: the first of a
// group of similar candidates survives, the others and those never visited
// are dropped. Internal error for a negative count.
template<class TCandidate>
void SuppressSimilarQuadrangles( double distance, Twk::CArray<TCandidate>& candidates, int maxCount )
{
	TWK_ASSERT( maxCount >= 0 );
	const auto similar = [distance]( const TCandidate& kept, const TCandidate& candidate ) {
		for( int i = 0; i < 4; i++ ) {
			const int64_t dx = int64_t{ kept.Quadrangle[i].x } - candidate.Quadrangle[i].x;
			const int64_t dy = int64_t{ kept.Quadrangle[i].y } - candidate.Quadrangle[i].y;
			if( std::sqrt( static_cast<double>( dx * dx + dy * dy ) ) > distance ) {
				return false;
			}
		}
		return true;
	};
	Twk::CArray<TCandidate> kept;
	for( const TCandidate& candidate : candidates ) {
		if( static_cast<int>( kept.size() ) >= maxCount ) {
			break;
		}
		bool repeats = false;
		for( const TCandidate& k : kept ) {
			if( similar( k, candidate ) ) {
				repeats = true;
				break;
			}
		}
		if( !repeats ) {
			kept.push_back( candidate );
		}
	}
	candidates = std::move( kept );
}

} // namespace Image::FastCrop
