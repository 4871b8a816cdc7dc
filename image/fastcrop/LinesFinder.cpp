/*
 * Turns the raw line hypotheses of an edge image into two ranked lists without near repeats.
 * FindLines fetches the left and right lines and sends each list through ScoreLines, then
 * SuppressSimilarLines. That order matters: the suppression keeps the first line of a group, so
 * the best score has to stand first. TransposeLines is a separate step for lines found in a
 * transposed image.
 */
#include "image/fastcrop/LinesFinder.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image::FastCrop {

void FindLines( const CLineFinderSettings& settings, IImage* edgeImage, Twk::CArray<CLineHypothesis>& firstLines,
	Twk::CArray<CLineHypothesis>& secondLines )
{
	TWK_ASSERT( firstLines.empty() && secondLines.empty() );
	TWK_ASSERT( settings.LineClassifier != nullptr );
	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> right;
	FindLineHypotheses( settings, edgeImage, left, right );
	for( Twk::CArray<CLineHypothesis>* lines : { &left, &right } ) {
		ScoreLines( settings, *lines );
		// The count limit is the list's own size, so only the distance can drop a line here.
		SuppressSimilarLines( settings.SimilarLineDistance, *lines, static_cast<int>( lines->size() ) );
	}
	firstLines = std::move( left );
	secondLines = std::move( right );
}

void ScoreLines( const CLineFinderSettings& settings, Twk::CArray<CLineHypothesis>& lines )
{
	TWK_ASSERT( settings.LineClassifier != nullptr );
	for( CLineHypothesis& line : lines ) {
		const Orlix::CFloatVector features = CreateLineFeatures( settings, line );
		Orlix::CClassificationResult result;
		const bool classified = settings.LineClassifier->Classify( features.GetDesc(), result );
		// The sort needs a strict order: no probability scores 0.
		const double probability = classified && result.Probability.size() >= 2 ? result.Probability[1] : 0.0;
		line.Score = std::isnan( probability ) ? 0.0 : probability;
	}
	// Stable, so lines of equal score keep their incoming order, which from FindLines is by
	// decreasing HoughValue.
	std::stable_sort( lines.begin(), lines.end(), []( const CLineHypothesis& a, const CLineHypothesis& b ) { return a.Score > b.Score; } );
}

Orlix::CFloatVector CreateLineFeatures( const CLineFinderSettings& settings, const CLineHypothesis& line )
{
	// A radius of 2 gives 5 x 5 = 25 patch values and so 30 features. The classifier sees bare
	// positions, so their order must stay the one its model expects.
	const int64_t side = 2 * int64_t{ settings.PatchRadius } + 1;
	TWK_ASSERT( settings.PatchRadius >= 0 && static_cast<int64_t>( line.HoughPatch.size() ) == side * side );
	const int count = static_cast<int>( line.HoughPatch.size() );
	Orlix::CFloatVector features( count + 5 );
	for( int i = 0; i < count; i++ ) {
		features[i] = line.HoughPatch[static_cast<size_t>( i )];
	}
	features[count] = line.MiddleX;
	features[count + 1] = line.Slant;
	features[count + 2] = line.HeadShare;
	features[count + 3] = line.MiddleShare;
	features[count + 4] = line.TailShare;
	return features;
}

void SuppressSimilarLines( double distance, Twk::CArray<CLineHypothesis>& lines, int maxCount )
{
	TWK_ASSERT( maxCount >= 0 );
	Twk::CArray<CLineHypothesis> kept;
	for( CLineHypothesis& line : lines ) {
		if( static_cast<int>( kept.size() ) >= maxCount ) {
			break;
		}
		// d0 the difference of the top x, d1 of the bottom x, their sum
		// twice that at mid-height.
		const bool similar = std::any_of( kept.begin(), kept.end(), [&]( const CLineHypothesis& k ) {
			const int64_t d0 = int64_t{ k.HoughPoint.x } - line.HoughPoint.x;
			const int64_t d1 = d0 + ( int64_t{ k.HoughPoint.y } - line.HoughPoint.y );
			return std::abs( d0 ) < distance && std::abs( d1 ) < distance && std::abs( d0 + d1 ) < distance;
		} );
		if( !similar ) {
			kept.push_back( std::move( line ) );
		}
	}
	lines = std::move( kept );
}

void TransposeLines( Twk::CArray<CLineHypothesis>& lines )
{
	for( CLineHypothesis& line : lines ) {
		// At height 100 the line x = 5 is (-100, 0, 500) and becomes (0, -100, 500), the line y =
		// 5. HoughPoint, MiddleX and Slant keep the axes of the transposed image.
		line.Line = Drennix::Geometry::CLine( line.Line.B(), line.Line.A(), line.Line.C() );
	}
}

} // namespace Image::FastCrop
