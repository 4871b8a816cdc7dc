// The differential evolution over doubles: quadratic minima of two to five
// dimensions, one seed one answer, the batch evaluation order, the double
// traits' bounds and the refused settings; the uniform draw of the random
// generator.
#include "platform/ml/DifferentialEvolution.h"

#include "platform/ml/Random.h"

#include "framework/TextStream.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Orlix::CDoubleTraits;
using Orlix::CFunctionParam;
using Orlix::CFunctionParamVector;

// sum ( x_d - c_d )^2 (1 + d) over [-10, 10] in every dimension.
class CQuadratic : public Orlix::IFunctionEvaluation {
public:
	explicit CQuadratic( std::vector<double> centre ) : Centre( std::move( centre ) ) {}

	// The dimension count follows the centre, so an empty centre makes a function of no
	// dimensions, which RefusesBadSettings relies on.
	int GetDimensionCount() const override { return static_cast<int>( Centre.size() ); }
	const Orlix::IParamTraits& GetParamTraits( int ) const override { return CDoubleTraits::GetInstance(); }
	const Orlix::IParamTraits& GetResultTraits() const override { return CDoubleTraits::GetInstance(); }
	// The bounds are the same in each dimension. A centre must lie inside them for the minimum to
	// be the centre itself with value 0.
	CFunctionParam GetMinValue( int ) const override { return CDoubleTraits::Box( -10 ); }
	CFunctionParam GetMaxValue( int ) const override { return CDoubleTraits::Box( 10 ); }
	CFunctionParam Evaluate( const CFunctionParamVector& params ) override
	{
		double sum = 0;
		for( int d = 0; d < params.Size(); d++ ) {
			const double x = CDoubleTraits::Unbox( params[d] ) - Centre[d];
			// The weight 1 + d makes the dimensions unequal, so coordinates put in the wrong
			// places change the sum. With centre { 1.5, -2.5, 3 } the origin gives 2.25 + 2 x 6.25
			// + 3 x 9 = 41.75.
			sum += x * x * ( 1 + d );
		}
		// Each call leaves its value here, in call order, which lets a test compare the whole
		// course of a run and not just its result.
		Order.push_back( sum );
		return CDoubleTraits::Box( sum );
	}

	std::vector<double> Centre;
	std::vector<double> Order;
};

// Plain doubles are compared by value in the expectations; boxed parameters are unwrapped here
// first, in the order of their dimensions.
std::vector<double> Unboxed( const CFunctionParamVector& vector )
{
	std::vector<double> values;
	for( int d = 0; d < vector.Size(); d++ ) {
		values.push_back( CDoubleTraits::Unbox( vector[d] ) );
	}
	return values;
}

} // namespace

TEST( DifferentialEvolutionTest, FindsQuadraticMinima )
{
	// One seeded generator serves all the dimension counts, so the centres differ from each other
	// but are the same on every run of the test.
	Orlix::CRandom random( 3 );
	for( int dimensions = 2; dimensions <= 5; dimensions++ ) {
		SCOPED_TRACE( dimensions );
		std::vector<double> centre;
		for( int d = 0; d < dimensions; d++ ) {
			// Centres stay two units clear of the bounds of -10 and 10, so the minimum is interior
			// and cannot be found merely by clamping to an edge.
			centre.push_back( random.Uniform( -8, 8 ) );
		}
		CQuadratic function( centre );
		// The population grows with the problem: 20 members for two dimensions, 50 for five.
		Orlix::CDifferentialEvolution optimizer( function, 0.6, 0.9, 10 * dimensions );
		optimizer.SetMaxGenerations( 3000 );
		// The stall limit is what should end the run: 200 generations without progress come well
		// before the 3000 allowed, and the generation count is checked for that below.
		optimizer.SetMaxStallGenerations( 200 );
		optimizer.RunOptimization();
		const std::vector<double> best = Unboxed( optimizer.GetOptimalVector() );
		for( int d = 0; d < dimensions; d++ ) {
			// An error of 1e-6 in a coordinate adds only about 1e-12 to the sum, so the search
			// must go on well after the value looks like zero.
			EXPECT_NEAR( best[d], centre[d], 1e-6 );
		}
		// The optimum is the member of the lowest value.
		const auto& values = optimizer.GetFunctionValues();
		// Values and population are parallel arrays, one value for each member.
		ASSERT_EQ( values.size(), optimizer.GetPopulation().size() );
		double lowest = INFINITY;
		for( const CFunctionParam& value : values ) {
			lowest = std::min( lowest, CDoubleTraits::Unbox( value ) );
		}
		// Exact equality is right here: the function is deterministic, so evaluating the optimal
		// vector again must give the very double stored for that member.
		EXPECT_EQ( CDoubleTraits::Unbox( function.Evaluate( optimizer.GetOptimalVector() ) ), lowest );
		EXPECT_LT( optimizer.GetGenerationCount(), 3000 );
	}
}

TEST( DifferentialEvolutionTest, OneSeedOneAnswer )
{
	// Each call builds a new function and a new optimizer, so nothing but the seed and the
	// generation count can make two runs differ. It returns the optimum and the log of evaluated
	// values.
	const auto run = []( uint64_t seed, int generations ) {
		CQuadratic function( { 1.5, -2.5, 3.0 } );
		Orlix::CDifferentialEvolution optimizer( function, 0.5, 0.5, 12 );
		optimizer.SetSeed( seed );
		optimizer.SetMaxGenerations( generations );
		optimizer.RunOptimization();
		return std::pair{ Unboxed( optimizer.GetOptimalVector() ), function.Order };
	};
	// The pair compares the log as well as the optimum, so a changed order of evaluation fails
	// even where the same optimum is reached.
	EXPECT_EQ( run( 1, 40 ), run( 1, 40 ) );
	// Forty generations are far too few to bring two seeds to the same doubles, so a seed that had
	// no effect would show here.
	EXPECT_NE( run( 1, 40 ).first, run( 2, 40 ).first );
	// No generation: the best of the first population, evaluated in order.
	const auto [best, order] = run( 9, 0 );
	// With no generation run, the log holds one value for each of the 12 members of the first
	// population and nothing more.
	ASSERT_EQ( order.size(), 12u );
	// A second function with the same centre evaluates the optimum, so its value is computed apart
	// from the optimizer's own records.
	CQuadratic check( { 1.5, -2.5, 3.0 } );
	CFunctionParamVector vector( 3 );
	for( int d = 0; d < 3; d++ ) {
		vector[d] = CDoubleTraits::Box( best[d] );
	}
	const double value = CDoubleTraits::Unbox( check.Evaluate( vector ) );
	EXPECT_EQ( value, *std::min_element( order.begin(), order.end() ) );
	// The first of equal lowest values.
	EXPECT_EQ( std::find( order.begin(), order.end(), value ) - order.begin(),
		std::min_element( order.begin(), order.end() ) - order.begin() );
}

TEST( DifferentialEvolutionTest, DoubleTraits )
{
	const CDoubleTraits& traits = CDoubleTraits::GetInstance();
	Orlix::CRandom random( 5 );
	const CFunctionParam two = CDoubleTraits::Box( 2 );
	const CFunctionParam five = CDoubleTraits::Box( 5 );
	// Equal bounds are a legal range of one point: the draw gives that point although the
	// half-open range checked below would be empty.
	EXPECT_EQ( CDoubleTraits::Unbox( traits.GenerateRandom( random, two, two ) ), 2.0 );
	for( int i = 0; i < 100; i++ ) {
		// Draws lie in [2, 5): the lower bound may come up, the upper may not.
		const double x = CDoubleTraits::Unbox( traits.GenerateRandom( random, two, five ) );
		EXPECT_GE( x, 2.0 );
		EXPECT_LT( x, 5.0 );
	}
	// base + F ( left - right ), held to the bounds.
	const auto mutate = [&]( double base, double left, double right ) {
		return CDoubleTraits::Unbox(
			traits.Mutate( random, CDoubleTraits::Box( base ), CDoubleTraits::Box( left ), CDoubleTraits::Box( right ), 0.5, two, five ) );
	};
	// 3 + 0.5 x ( 4 - 2 ) = 4, inside the bounds of 2 and 5 and so left as it is.
	EXPECT_EQ( mutate( 3, 4, 2 ), 4.0 );
	// 3 + 0.5 x ( 2 - 4 ) = 2, exactly on the lower bound, which is itself an allowed value.
	EXPECT_EQ( mutate( 3, 2, 4 ), 2.0 );
	// 4 + 0.5 x ( 10 - 0 ) = 9 lies above the upper bound and is brought back to 5.
	EXPECT_EQ( mutate( 4, 10, 0 ), 5.0 );
	// Equal left and right give no step, so the base comes back unchanged.
	EXPECT_EQ( mutate( 3, 1, 1 ), 3.0 );
	EXPECT_EQ( CDoubleTraits::Unbox( traits.GetDefaultMin() ), -1e9 );
	EXPECT_EQ( CDoubleTraits::Unbox( traits.GetDefaultMax() ), 1e9 );
	EXPECT_TRUE( traits.Less( two, five ) );
	EXPECT_FALSE( traits.Less( five, two ) );
	// The order is strict: a value is not less than itself, so equal results do not count as
	// better.
	EXPECT_FALSE( traits.Less( two, two ) );
	Twk::CTextStream text;
	traits.Print( text, CDoubleTraits::Box( 0.25 ) );
	EXPECT_EQ( text.Text(), "0.25" );
	EXPECT_INTERNAL_ERROR( CDoubleTraits::Unbox( nullptr ) );
}

TEST( DifferentialEvolutionTest, RefusesBadSettings )
{
	CQuadratic function( { 0.0, 0.0 } );
	// The first setting must lie in [0, 2], the second in [0, 1], and the population needs at
	// least four members; each line breaks one rule and keeps the others.
	EXPECT_INTERNAL_ERROR( Orlix::CDifferentialEvolution( function, -0.1, 0.5, 10 ) );
	EXPECT_INTERNAL_ERROR( Orlix::CDifferentialEvolution( function, 2.1, 0.5, 10 ) );
	EXPECT_INTERNAL_ERROR( Orlix::CDifferentialEvolution( function, 0.5, 1.1, 10 ) );
	EXPECT_INTERNAL_ERROR( Orlix::CDifferentialEvolution( function, 0.5, -0.1, 10 ) );
	EXPECT_INTERNAL_ERROR( Orlix::CDifferentialEvolution( function, 0.5, 0.5, 3 ) );
	// The limits themselves are accepted: 2.0, 1.0 and a population of 4 construct without an
	// error.
	Orlix::CDifferentialEvolution optimizer( function, 2.0, 1.0, 4 );
	// There is no optimum to give before the first run, and asking for one is an error and not an
	// empty vector.
	EXPECT_INTERNAL_ERROR( optimizer.GetOptimalVector() );
	// A negative count is refused while zero is legal, as OneSeedOneAnswer uses it; the stall
	// limit must be at least one.
	EXPECT_INTERNAL_ERROR( optimizer.SetMaxGenerations( -1 ) );
	EXPECT_INTERNAL_ERROR( optimizer.SetMaxStallGenerations( 0 ) );
	// A function of no dimensions passes the constructor and is refused when the run starts.
	CQuadratic none( {} );
	Orlix::CDifferentialEvolution empty( none, 0.5, 0.5, 4 );
	EXPECT_INTERNAL_ERROR( empty.RunOptimization() );
	CFunctionParamVector vector( 2 );
	// A vector of size 2 has the indexes 0 and 1; both neighbours of that range are checked.
	EXPECT_INTERNAL_ERROR( vector[2] );
	EXPECT_INTERNAL_ERROR( vector[-1] );
}

TEST( RandomTest, UniformDoubles )
{
	Orlix::CRandom random( 11 );
	// Equal bounds give the bound itself, and reversed bounds, at the end of this test, are
	// refused.
	EXPECT_EQ( random.Uniform( 1.5, 1.5 ), 1.5 );
	// The two start the wrong way round, so the first draw replaces both.
	double low = 1;
	double high = 0;
	for( int i = 0; i < 10000; i++ ) {
		const double x = random.Uniform( 0, 1 );
		ASSERT_GE( x, 0.0 );
		ASSERT_LT( x, 1.0 );
		low = std::min( low, x );
		high = std::max( high, x );
	}
	// The draws must reach close to both ends. The chance that 10000 uniform draws all miss a
	// strip of 0.001 is about e^-10, and the fixed seed makes the outcome repeatable.
	EXPECT_LT( low, 0.001 );
	EXPECT_GT( high, 0.999 );
	// A range so wide that rounding would reach its end stays below it.
	for( int i = 0; i < 1000; i++ ) {
		// The width of this range, 2e308, is above the largest double of about 1.8e308, so a plain
		// high - low would be infinite.
		ASSERT_LT( random.Uniform( -1e308, 1e308 ), 1e308 );
	}
	Orlix::CRandom same( 11 );
	// Two fresh generators are compared, since the one above has already moved on by thousands of
	// draws.
	EXPECT_EQ( same.Uniform( 0, 1 ), Orlix::CRandom( 11 ).Uniform( 0, 1 ) );
	EXPECT_INTERNAL_ERROR( random.Uniform( 2, 1 ) );
}
