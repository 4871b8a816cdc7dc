/*
 * Picks the likeliest page quadrangles out of four lists of side candidates. Initialize turns the
 * lists into sorted variant sets for the generator; Estimate draws combinations from it, scores
 * them with the feature set and the model, and returns the best with their corners. The two calls
 * share the generator, the feature set and isFresh, so Initialize comes first, and a drawn
 * combination uses the generator up. A combination is four candidate indexes in side order, the
 * layout that limitations, features and corner lookup all take.
 */
#include "image/crop/CropEstimator.h"

#include "image/crop/SidesHypotheses.h"
#include "image/lines/ImageCurve.h"
#include "image/module/Image.h"

#include "platform/ml/FloatVector.h"
#include "platform/ml/Model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Image {

namespace {

void SortByValue( Twk::CArray<CCropEstimator::CGeneratorElement>& variants )
{
	// The stable sort keeps equal values in their incoming order, so ties do not reorder the
	// ranking.
	std::stable_sort( variants.begin(), variants.end(),
		[]( const CCropEstimator::CGeneratorElement& a, const CCropEstimator::CGeneratorElement& b ) { return a.Value > b.Value; } );
}

} // namespace

CCropEstimator::CCropEstimator() = default;

CCropEstimator::~CCropEstimator() = default;

int CCropEstimator::GetBorderRank( int maxCombinationCount )
{
	// With four sides, about this many variants a side use up the budget: for 1000 the root is
	// 5.62, so the rank is 5; 5^4 = 625 combinations fit, 6^4 = 1296 do not.
	return static_cast<int>( std::floor( std::pow( static_cast<double>( maxCombinationCount ), 0.25 ) ) );
}

void CCropEstimator::BuildSideVariants( const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates, int borderRank, Twk::CArray<CGeneratorElement>& variants )
{
	TWK_ASSERT( variants.empty() && borderRank >= 0 );
	int border = -1;
	for( size_t i = 0; i < candidates.size(); i++ ) {
		const Twk::CPtr<IImageCurve>& candidate = candidates[i];
		TWK_ASSERT( candidate != nullptr );
		if( candidate->IsStraight() ) {
			if( border >= 0 ) {
				TWK_INTERNAL_ERROR( "two image-edge candidates in one side" );
			}
			border = static_cast<int>( i );
			continue;
		}
		// Index is the position in the candidate list, so it still finds the curve after the
		// variants are sorted.
		variants.push_back( CGeneratorElement{ static_cast<int32_t>( i ), static_cast<double>( candidate->GetTotalWeight() ) } );
	}
	SortByValue( variants );
	if( border >= 0 ) {
		const size_t rank = static_cast<size_t>( borderRank );
		// The image edge's own weight is not read; it borrows one. With rank 5, weights 9, 8, 7,
		// 6, 5, 4, 3 give it 4; just 9 and 8 give it the last, 8; alone in its side it gets 1.0.
		const double value = variants.size() > rank ? variants[rank].Value : !variants.empty() ? variants.back().Value : 1.0;
		variants.push_back( CGeneratorElement{ border, value } );
	}
}

std::unique_ptr<CropFeaturesCreator> CCropEstimator::CreateFeatures( IImage* page, CSidesHypotheses* candidates )
{
	return std::make_unique<CropFeaturesCreator>( page, candidates );
}

void CCropEstimator::Initialize( IImage* page, CSidesHypotheses* candidates )
{
	TWK_ASSERT( page != nullptr && candidates != nullptr );
	image = page;
	sides = candidates;
	features.reset();
	features = CreateFeatures( page, candidates );
	const int borderRank = GetBorderRank( maxCombinations );
	std::array<Twk::CArray<CGeneratorElement>, CropSideCount> variants;
	for( int side = 0; side < CropSideCount; side++ ) {
		BuildSideVariants( sides->Sides[side], borderRank, variants[static_cast<size_t>( side )] );
	}
	SetVariants( variants );
	initialized = true;
}

void CCropEstimator::SetVariants( const std::array<Twk::CArray<CGeneratorElement>, CropSideCount>& variants )
{
	generator = Orlix::CSimpleGenerator<CGeneratorElement, 64>();
	generator.VariantSets.resize( CropSideCount );
	hasEmptySet = false;
	for( int side = 0; side < CropSideCount; side++ ) {
		Twk::CArray<CGeneratorElement>& set = generator.VariantSets[static_cast<size_t>( side )];
		set = variants[static_cast<size_t>( side )];
		// The image edge was appended after the first sort, so the set is sorted again before the
		// cut; the edge lands behind detected candidates of equal value.
		SortByValue( set );
		if( set.size() > static_cast<size_t>( maxVariantsPerSide ) ) {
			set.erase( set.begin() + maxVariantsPerSide, set.end() );
		}
		// One side without variants leaves no complete combination, so Estimate then skips the
		// generator and returns nothing.
		hasEmptySet = hasEmptySet || set.empty();
	}
	isFresh = true;
}

double CCropEstimator::Score( const Orlix::IGradientBoostModel& model, const int* combination ) const
{
	// Limitations run first, so a rejected combination costs no feature calculation. The -1.0 lies
	// below the range of probabilities and so marks a refusal.
	for( const Twk::CPtr<ISheetHypothesisLimitation>& limitation : features->GetLimitations() ) {
		if( !limitation->Check( combination ) ) {
			return -1.0;
		}
	}
	const Twk::CArray<CNamedFeature>& list = features->GetFeatures();
	Orlix::CFloatVector vector( static_cast<int>( list.size() ) );
	for( size_t i = 0; i < list.size(); i++ ) {
		// The model sees positions, not names, so the order of the feature list is part of its
		// input format.
		vector[static_cast<int>( i )] = static_cast<float>( list[i].Feature->Calculate( combination ) );
	}
	Orlix::CClassificationResult result;
	if( !model.Classify( vector.GetDesc(), result ) || result.Probability.size() < 2 ) {
		return -1.0;
	}
	// A probability that is not a number in [0, 1] (a damaged model) is a
	// refusal: it would break the ranking's order.
	const double probability = result.Probability[1];
	return probability >= 0 && probability <= 1 ? probability : -1.0;
}

void CCropEstimator::Estimate( const Orlix::IGradientBoostModel* model, int maxResults, Twk::CArray<CEstimatedHypothesis>& result )
{
	TWK_ASSERT( model != nullptr );
	TWK_ASSERT( result.empty() );
	TWK_ASSERT( initialized && isFresh );
	// Clamped before the cast, as -1 would turn into a huge unsigned limit.
	const size_t resultLimit = static_cast<size_t>( std::max( 0, maxResults ) );

	// The combinations in the generator's order, at most maxCombinations.
	Twk::CArray<std::array<int32_t, CropSideCount>> combinations;
	Twk::CArray<CGeneratorElement> set;
	while( !hasEmptySet && generator.GetNextSet( set ) ) {
		TWK_ASSERT( set.size() == static_cast<size_t>( CropSideCount ) );
		isFresh = false;
		if( combinations.size() >= static_cast<size_t>( maxCombinations ) ) {
			break;
		}
		std::array<int32_t, CropSideCount> combination;
		for( int side = 0; side < CropSideCount; side++ ) {
			combination[static_cast<size_t>( side )] = set[static_cast<size_t>( side )].Index;
		}
		combinations.push_back( combination );
	}

	Twk::CArray<double> scores( combinations.size() );
	for( size_t i = 0; i < combinations.size(); i++ ) {
		scores[i] = Score( *model, combinations[i].data() );
	}
	// Best first; equal scores keep the generator's order.
	Twk::CArray<size_t> order( combinations.size() );
	std::iota( order.begin(), order.end(), size_t{ 0 } );
	std::stable_sort( order.begin(), order.end(), [&scores]( size_t a, size_t b ) { return scores[a] > scores[b]; } );

	Twk::CArray<CEstimatedHypothesis> found;
	for( const size_t i : order ) {
		// Scores descend, so the first negative one means that the rest are refusals too.
		if( found.size() >= resultLimit || scores[i] < 0 ) {
			break;
		}
		CEstimatedHypothesis hypothesis;
		hypothesis.Sides = combinations[i];
		if( !features->GetCorners( combinations[i].data(), hypothesis.Corners ) ) {
			TWK_INTERNAL_ERROR( "a kept hypothesis with a corner at infinity" );
		}
		hypothesis.Score = scores[i];
		found.push_back( hypothesis );
	}
	// Assigned at the end, so an internal error on the way leaves the caller's result empty.
	result = std::move( found );
}

} // namespace Image
