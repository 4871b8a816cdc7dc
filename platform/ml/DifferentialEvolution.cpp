/*
 * Minimises a function over vectors of boxed parameters by evolving a population from a seed. The
 * optimiser handles values only through their traits, which generate, mutate and compare them,
 * while the function supplies bounds and results. Each generation builds its trials from an
 * unchanged population, evaluates them as one batch and only then replaces members. The
 * population, its values and the best index move together: an entry of values belongs to the
 * member at the same position.
 */
#include "platform/ml/DifferentialEvolution.h"

#include "framework/Errors.h"
#include "framework/TextStream.h"

#include <algorithm>
#include <utility>

namespace Orlix {

namespace {

// The value is const because boxes are shared: an uncrossed dimension of a trial points to the
// same object as its target.
class CDoubleParam : public IParam {
public:
	explicit CDoubleParam( double value ) : Value( value ) {}
	const double Value;
};

} // namespace

const CFunctionParam& CFunctionParamVector::operator[]( int index ) const
{
	TWK_ASSERT( index >= 0 && index < Size() );
	return params[static_cast<size_t>( index )];
}

CFunctionParam& CFunctionParamVector::operator[]( int index )
{
	TWK_ASSERT( index >= 0 && index < Size() );
	return params[static_cast<size_t>( index )];
}

const CDoubleTraits& CDoubleTraits::GetInstance()
{
	static const CDoubleTraits instance;
	return instance;
}

CFunctionParam CDoubleTraits::Box( double value )
{
	return CFunctionParam( new CDoubleParam( value ) );
}

double CDoubleTraits::Unbox( const CFunctionParam& value )
{
	// The cast gives null both for a null pointer and for a parameter of another kind, so one
	// assertion covers the two.
	const CDoubleParam* param = dynamic_cast<const CDoubleParam*>( value.Ptr() );
	TWK_ASSERT( param != nullptr );
	return param->Value;
}

CFunctionParam CDoubleTraits::GenerateRandom( CRandom& random, const CFunctionParam& min, const CFunctionParam& max ) const
{
	return Box( random.Uniform( Unbox( min ), Unbox( max ) ) );
}

CFunctionParam CDoubleTraits::Mutate( CRandom& /*random*/, const CFunctionParam& base, const CFunctionParam& left, const CFunctionParam& right,
	double fluctuation, const CFunctionParam& min, const CFunctionParam& max ) const
{
	// Base 5, left 8, right 2 and fluctuation 0.5 give 5 + 0.5 x 6 = 8; with bounds 0 and 7 the
	// clamp makes it 7.
	const double value = Unbox( base ) + fluctuation * ( Unbox( left ) - Unbox( right ) );
	return Box( std::clamp( value, Unbox( min ), Unbox( max ) ) );
}

CFunctionParam CDoubleTraits::GetDefaultMin() const
{
	return Box( -1e9 );
}

CFunctionParam CDoubleTraits::GetDefaultMax() const
{
	return Box( 1e9 );
}

bool CDoubleTraits::Less( const CFunctionParam& a, const CFunctionParam& b ) const
{
	return Unbox( a ) < Unbox( b );
}

void CDoubleTraits::Print( Twk::CTextStream& stream, const CFunctionParam& value ) const
{
	stream << Unbox( value );
}

// A function may override this to evaluate a whole batch in its own way, but must return one
// result per vector in the same order, since RunOptimization matches them by position.
void IFunctionEvaluation::Evaluate( const Twk::CArray<CFunctionParamVector>& params, Twk::CArray<CFunctionParam>& results )
{
	results.clear();
	results.reserve( params.size() );
	for( const CFunctionParamVector& vector : params ) {
		results.push_back( Evaluate( vector ) );
	}
}

CDifferentialEvolution::CDifferentialEvolution( IFunctionEvaluation& function, double fluctuation, double crossProbability, int populationSize ) :
	function( function ),
	fluctuation( fluctuation ),
	crossProbability( crossProbability ),
	populationSize( populationSize )
{
	TWK_ASSERT( fluctuation >= 0 && fluctuation <= 2 );
	TWK_ASSERT( crossProbability >= 0 && crossProbability <= 1 );
	// A target needs three distinct other members; with fewer than 4 the search for them in
	// RunOptimization would never end.
	TWK_ASSERT( populationSize >= 4 );
}

void CDifferentialEvolution::SetMaxGenerations( int count )
{
	TWK_ASSERT( count >= 0 );
	maxGenerations = count;
}

void CDifferentialEvolution::SetMaxStallGenerations( int count )
{
	TWK_ASSERT( count >= 1 );
	maxStallGenerations = count;
}

void CDifferentialEvolution::SetSeed( uint64_t newSeed )
{
	seed = newSeed;
}

int CDifferentialEvolution::findBest() const
{
	const IParamTraits& traits = function.GetResultTraits();
	int found = 0;
	for( int i = 1; i < populationSize; i++ ) {
		// The strict comparison keeps the earliest member on ties.
		if( traits.Less( values[i], values[found] ) ) {
			found = i;
		}
	}
	return found;
}

void CDifferentialEvolution::RunOptimization()
{
	const int dimensions = function.GetDimensionCount();
	TWK_ASSERT( dimensions >= 1 );
	Twk::CArray<const IParamTraits*> traits;
	Twk::CArray<CFunctionParam> mins;
	Twk::CArray<CFunctionParam> maxs;
	for( int d = 0; d < dimensions; d++ ) {
		traits.push_back( &function.GetParamTraits( d ) );
		mins.push_back( function.GetMinValue( d ) );
		maxs.push_back( function.GetMaxValue( d ) );
		TWK_ASSERT( mins.back() != nullptr && maxs.back() != nullptr );
	}
	const IParamTraits& resultTraits = function.GetResultTraits();
	// Made anew from the seed in each run, so the draws do not continue from an earlier run.
	CRandom random( seed );

	// Built apart and kept only when the run ends.
	Twk::CArray<CFunctionParamVector> members( static_cast<size_t>( populationSize ), CFunctionParamVector( dimensions ) );
	for( CFunctionParamVector& member : members ) {
		for( int d = 0; d < dimensions; d++ ) {
			member[d] = traits[d]->GenerateRandom( random, mins[d], maxs[d] );
			TWK_ASSERT( member[d] != nullptr );
		}
	}
	Twk::CArray<CFunctionParam> memberValues;
	function.Evaluate( members, memberValues );
	TWK_ASSERT( memberValues.size() == members.size() );
	for( const CFunctionParam& value : memberValues ) {
		TWK_ASSERT( value != nullptr );
	}
	// Until this point a failure leaves the results of an earlier run in place. From here on the
	// generations update the stored population directly.
	std::swap( population, members );
	std::swap( values, memberValues );
	best = findBest();
	generations = 0;

	Twk::CArray<CFunctionParamVector> trials( static_cast<size_t>( populationSize ), CFunctionParamVector( dimensions ) );
	Twk::CArray<CFunctionParam> trialValues;
	int stall = 0;
	// With a maximum of 0 generations the loop is skipped, and the best member of the random
	// population is the answer.
	while( generations < maxGenerations && stall < maxStallGenerations ) {
		for( int target = 0; target < populationSize; target++ ) {
			int others[3];
			for( int k = 0; k < 3; k++ ) {
				int pick = 0;
				// Draws again until the pick differs from the target and from the picks before it.
				do {
					pick = random.UniformInt( 0, populationSize - 1 );
				} while( pick == target || std::find( others, others + k, pick ) != others + k );
				others[k] = pick;
			}
			// One dimension is always mutated, so even a cross probability of 0 does not make a
			// trial a mere copy of its target.
			const int forced = random.UniformInt( 0, dimensions - 1 );
			CFunctionParamVector& trial = trials[target];
			for( int d = 0; d < dimensions; d++ ) {
				// The draw stands first so that it is made for the forced dimension too. With the
				// operands swapped, the short circuit would skip it and shift the later draws,
				// changing the run a seed gives.
				const bool crossed = random.Uniform( 0, 1 ) < crossProbability || d == forced;
				trial[d] = crossed ? traits[d]->Mutate( random, population[others[0]][d], population[others[1]][d], population[others[2]][d],
										 fluctuation, mins[d], maxs[d] )
								   : population[target][d];
				TWK_ASSERT( trial[d] != nullptr );
			}
		}
		function.Evaluate( trials, trialValues );
		TWK_ASSERT( trialValues.size() == trials.size() );
		// Holds the old best value itself, because the replacement below may overwrite its slot.
		const CFunctionParam previousBest = values[best];
		for( int target = 0; target < populationSize; target++ ) {
			TWK_ASSERT( trialValues[target] != nullptr );
			// A trial of equal value also replaces its target, which lets the population move
			// across flat stretches of the function.
			if( !resultTraits.Less( values[target], trialValues[target] ) ) {
				population[target] = trials[target];
				values[target] = trialValues[target];
			}
		}
		best = findBest();
		generations++;
		// Only a strictly lower best resets the count. Best values 5, 5, 4, 4 after an initial 5
		// give stalls of 1, 2, 0, 1.
		stall = resultTraits.Less( values[best], previousBest ) ? 0 : stall + 1;
	}
}

const CFunctionParamVector& CDifferentialEvolution::GetOptimalVector() const
{
	// The index is -1 until a first population has been evaluated.
	TWK_ASSERT( best >= 0 );
	return population[best];
}

} // namespace Orlix
