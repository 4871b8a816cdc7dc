/*
 * Draws quadrangle candidates in two rounds of the same best-first generator: first over single
 * lines to form left-right and top-bottom pairs, then over the two pair lists to form quadrangles.
 * The separation computed from the image size must be set before the pairs are built, because
 * BuildLinePairs reads it from the object. Pairs and candidates hold pointers into the caller's
 * line lists, so those lists must stay alive and unmoved while the results are in use.
 */
#include "image/fastcrop/QuadranglesGenerator.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image::FastCrop {

namespace {

// The combinations a generator over sets of these sizes can give at most
// (each set cut to its 64 best).
int64_t CombinationCount( size_t first, size_t second )
{
	// A set over 64 counts as 64, so the product is at most 4096.
	const auto cut = []( size_t size ) { return static_cast<int64_t>( std::min<size_t>( size, 64 ) ); };
	return cut( first ) * cut( second );
}

// Room for the draws that can be made, however large the model's count.
size_t Room( int draws, size_t first, size_t second )
{
	// The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. A
	// million draws over 3 and 5 variants reserve 15 places.
	return static_cast<size_t>( std::clamp<int64_t>( CombinationCount( first, second ), 0, std::max( draws, 0 ) ) );
}

bool IsFresh( const Orlix::CSimpleGenerator<CQuadrangleGeneratorElement, 64>& generator )
{
	return !generator.IsStarted() && generator.VariantSets.empty();
}

} // namespace

void CQuadranglesGenerator::Generate( const Twk::CArray<CLineHypothesis>& left, const Twk::CArray<CLineHypothesis>& top,
	const Twk::CArray<CLineHypothesis>& right, const Twk::CArray<CLineHypothesis>& bottom, const Twk::CSize& size, int n,
	double minSeparationFactor, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	TWK_ASSERT( candidates.empty() );
	TWK_ASSERT( IsFresh( generator ) && leftRightPairs.empty() && topBottomPairs.empty() );
	// An image of 300 by 200 with a factor of 0.5 gives a separation of 125.
	separation = ( static_cast<double>( size.cx ) + size.cy ) * minSeparationFactor * 0.5;
	count = n;
	// Tested before the square root, which a negative count would make NaN.
	if( n < 1 ) {
		return;
	}
	// For n = 100 each direction gets 20 draws, so up to 400 combinations stand behind the 100
	// candidates; pairs rejected for their separation lower that number.
	BuildLinePairs( left, top, right, bottom, Drennix::Geometry::RoundToInt( 2 * std::sqrt( static_cast<double>( n ) ) ) );
	if( leftRightPairs.empty() || topBottomPairs.empty() ) {
		return;
	}
	Twk::CArray<CQuadrangleHypothesis> generated;
	generated.reserve( Room( n, leftRightPairs.size(), topBottomPairs.size() ) );
	generator.VariantSets = { leftRightPairs, topBottomPairs };
	Twk::CArray<CQuadrangleGeneratorElement> combination;
	// The count is tested first, so nothing is drawn beyond the n-th candidate; the loop ends
	// sooner when the combinations run out.
	for( int i = 0; i < n && generator.GetNextSet( combination ); i++ ) {
		TWK_ASSERT( combination.size() == 2 );
		CQuadrangleHypothesis& candidate = generated.emplace_back();
		// Set 0 holds the left-right pairs and set 1 the top-bottom ones, so the members are
		// interleaved to give left, top, right, bottom.
		candidate.Lines = { combination[0].First, combination[1].First, combination[0].Second, combination[1].Second };
	}
	candidates = std::move( generated );
}

void CQuadranglesGenerator::BuildLinePairs( const Twk::CArray<CLineHypothesis>& left, const Twk::CArray<CLineHypothesis>& top,
	const Twk::CArray<CLineHypothesis>& right, const Twk::CArray<CLineHypothesis>& bottom, int k )
{
	// Both lists are built aside, so an error in the second leaves the members as they were.
	Twk::CArray<CQuadrangleGeneratorElement> leftRight;
	Twk::CArray<CQuadrangleGeneratorElement> topBottom;
	GenerateLinePairs( left, right, k, separation, leftRight );
	GenerateLinePairs( top, bottom, k, separation, topBottom );
	leftRightPairs = std::move( leftRight );
	topBottomPairs = std::move( topBottom );
}

void GenerateLinePairs( const Twk::CArray<CLineHypothesis>& first, const Twk::CArray<CLineHypothesis>& second, int k, double separation,
	Twk::CArray<CQuadrangleGeneratorElement>& pairs )
{
	CLinePairGenerator generator;
	GenerateLinePairs( generator, first, second, k, separation, pairs );
}

void GenerateLinePairs( CLinePairGenerator& generator, const Twk::CArray<CLineHypothesis>& first, const Twk::CArray<CLineHypothesis>& second,
	int k, double separation, Twk::CArray<CQuadrangleGeneratorElement>& pairs )
{
	TWK_ASSERT( pairs.empty() );
	TWK_ASSERT( !generator.IsStarted() && generator.VariantSets.empty() );
	if( first.empty() || second.empty() ) {
		return;
	}
	generator.VariantSets.resize( 2 );
	for( size_t set = 0; set < 2; set++ ) {
		const Twk::CArray<CLineHypothesis>& lines = set == 0 ? first : second;
		Twk::CArray<CLineGeneratorElement>& variants = generator.VariantSets[set];
		variants.reserve( lines.size() );
		for( const CLineHypothesis& line : lines ) {
			// The address is that of the caller's element, not of a copy, and it travels through
			// the pairs into the candidates' Lines.
			variants.push_back( CLineGeneratorElement{ &line, line.Score } );
		}
	}
	Twk::CArray<CQuadrangleGeneratorElement> kept;
	kept.reserve( Room( k, first.size(), second.size() ) );
	Twk::CArray<CLineGeneratorElement> combination;
	for( int i = 0; i < k && generator.GetNextSet( combination ); i++ ) {
		TWK_ASSERT( combination.size() == 2 );
		const CLineHypothesis* f = combination[0].Line;
		const CLineHypothesis* s = combination[1].Line;
		const float difference = s->MiddleX - f->MiddleX;
		// The difference is signed, so a second line lying before the first is rejected for any
		// separation of 0 or more. With a separation of 125, middles 40 and 165 are rejected and
		// 40 and 166 kept.
		if( difference > separation ) {
			kept.push_back( CQuadrangleGeneratorElement{ f, s, f->Score + s->Score } );
		}
	}
	pairs = std::move( kept );
}

} // namespace Image::FastCrop
