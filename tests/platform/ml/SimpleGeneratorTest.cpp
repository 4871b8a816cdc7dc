// The best-first combination generator: order and bounds on small sets, the
// cut to the best variants, refused sets, every combination once against a
// brute force, and a failed allocation that leaves the enumeration intact.
#include "platform/ml/SimpleGenerator.h"

#include "platform/ml/Random.h"

#include "tests/support/AllocationFaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

namespace {

// A variant has the value it adds to a combination's sum and an Id that tells its place in the
// caller's set, so a test can still name it whatever order the generator works in.
struct CElement {
	double Value = 0.0;
	int Id = 0;
};

using CGenerator = Orlix::CSimpleGenerator<CElement, 64>;
using CIds = std::vector<int>;

// Copies each list into one variant set in the given order, with Ids counted from 0, so { 3, 5, 1
// } becomes (3, 0), (5, 1), (1, 2). An empty list gives an empty set and no lists give no sets;
// the test of refused sets relies on both.
CGenerator MakeGenerator( const std::vector<std::vector<double>>& values )
{
	CGenerator generator;
	for( const auto& set : values ) {
		Twk::CArray<CElement> variants;
		for( size_t i = 0; i < set.size(); i++ ) {
			variants.push_back( CElement{ set[i], static_cast<int>( i ) } );
		}
		generator.VariantSets.push_back( variants );
	}
	return generator;
}

TEST( SimpleGeneratorTest, CombinationsComeBestFirstAndTheBoundForetellsEach )
{
	struct CCombination {
		CIds Ids;  // the variants' places in the caller's sets
		double Value;
	};
	struct CCase {
		const char* What;
		std::vector<std::vector<double>> Values;
		std::vector<CCombination> Expected;
	};
	// Expected lists every combination, so its length is the product of the set sizes. In "two
	// sets" the best picks are 10 (Id 0) and 10 (Id 1), sum 20. Taking 9 in the first set costs 1
	// and gives 19, taking 6 in the second costs 4 and gives 16, and both changes give 15.
	const CCase cases[] = {
		{ "one set, given unsorted", { { 3, 5, 1 } }, { { { 1 }, 5 }, { { 0 }, 3 }, { { 2 }, 1 } } },
		{ "two sets", { { 10, 9 }, { 6, 10 } },
			{ { { 0, 1 }, 20 }, { { 1, 1 }, 19 }, { { 0, 0 }, 16 }, { { 1, 0 }, 15 } } },
		{ "a single variant stays", { { 7 }, { 2, 4, 1 } }, { { { 0, 1 }, 11 }, { { 0, 0 }, 9 }, { { 0, 2 }, 8 } } },
		{ "all single", { { 1 }, { -2 }, { 3 } }, { { { 0, 0, 0 }, 2 } } },
		{ "three sets, chains of changes", { { 0, -1, -5 }, { 0, -2 }, { 0, -3 } },
			{ { { 0, 0, 0 }, 0 }, { { 1, 0, 0 }, -1 }, { { 0, 1, 0 }, -2 }, { { 0, 0, 1 }, -3 }, { { 1, 1, 0 }, -3 },
				{ { 1, 0, 1 }, -4 }, { { 2, 0, 0 }, -5 }, { { 0, 1, 1 }, -5 }, { { 1, 1, 1 }, -6 }, { { 2, 1, 0 }, -7 },
				{ { 2, 0, 1 }, -8 }, { { 2, 1, 1 }, -10 } } },
	};
	for( const CCase& c : cases ) {
		CGenerator generator = MakeGenerator( c.Values );
		EXPECT_FALSE( generator.IsStarted() ) << c.What;
		// The stale element would add 99 to the first sum if GetNextSet appended to the array
		// instead of replacing its contents.
		Twk::CArray<CElement> out{ CElement{ 99, 99 } };
		// The bound is asked before the set is taken, because it must equal the value of the
		// combination that the next call returns. The first ask comes before any GetNextSet.
		for( size_t k = 0; k < c.Expected.size(); k++ ) {
			// Ties (-3, -5) may come in either order.
			EXPECT_EQ( generator.GetUpperBound(), c.Expected[k].Value ) << c.What << " " << k;
			ASSERT_TRUE( generator.GetNextSet( out ) ) << c.What << " " << k;
			CIds ids;
			double value = 0;
			for( const CElement& e : out ) {
				ids.push_back( e.Id );
				value += e.Value;
			}
			EXPECT_EQ( value, c.Expected[k].Value ) << c.What << " " << k;
			// Equal values stand next to each other in Expected, so looking at both neighbours
			// finds a tie. In the three-set case the entries 3 and 4 are both -3, and for them
			// only the sum is checked, not the Ids.
			const bool tie = ( k > 0 && c.Expected[k - 1].Value == value ) || ( k + 1 < c.Expected.size() && c.Expected[k + 1].Value == value );
			if( !tie ) {
				EXPECT_EQ( ids, c.Expected[k].Ids ) << c.What << " " << k;
			}
			EXPECT_TRUE( generator.IsStarted() );
			// The base value stays the sum of the best combination while the enumeration moves on
			// to worse ones.
			EXPECT_EQ( generator.GetBaseValue(), c.Expected[0].Value ) << c.What;
		}
		// Zero is also a possible sum, as the three-set case starts with it, so a zero bound alone
		// does not mark the end. Only the result of GetNextSet does.
		EXPECT_EQ( generator.GetUpperBound(), 0.0 ) << c.What;
		// HasMore turns false only after a GetNextSet call has found nothing. That call also
		// empties the array, and repeating it changes nothing.
		EXPECT_TRUE( generator.HasMore() ) << c.What;
		EXPECT_FALSE( generator.GetNextSet( out ) ) << c.What;
		EXPECT_TRUE( out.empty() ) << c.What;
		EXPECT_FALSE( generator.HasMore() ) << c.What;
		EXPECT_FALSE( generator.GetNextSet( out ) ) << c.What;
		EXPECT_EQ( generator.GetUpperBound(), 0.0 ) << c.What;
	}
}

// Counts the live copies of each variant.
struct CCountedElement {
	static inline std::map<int, int> Live;

	double Value = 0.0;
	int Id = 0;

	CCountedElement( double value, int id ) : Value( value ), Id( id ) { Live[Id]++; }
	// Declaring the copy operations keeps the compiler from adding move operations, so a move of
	// an element is counted as a copy plus a later destruction and the counts stay exact.
	CCountedElement( const CCountedElement& other ) : Value( other.Value ), Id( other.Id ) { Live[Id]++; }
	CCountedElement& operator=( const CCountedElement& other )
	{
		// The count moves from the old Id to the new one, so the decrement has to come before Id
		// is overwritten. Assigning an element to itself leaves the count as it was.
		Live[Id]--;
		Value = other.Value;
		Id = other.Id;
		Live[Id]++;
		return *this;
	}
	~CCountedElement() { Live[Id]--; }
};

TEST( SimpleGeneratorTest, ALargeSetTakesPartWithItsBestVariantsAndTheOthersAreDestroyed )
{
	CCountedElement::Live.clear();
	{
		Orlix::CSimpleGenerator<CCountedElement, 64> generator;
		generator.VariantSets.resize( 2 );
		// Values 0 to 69 in a shuffled order; the Id is the value.
		for( int i = 0; i < 70; i++ ) {
			// 37 and 70 have no common factor, so each value from 0 to 69 comes exactly once: 0,
			// 37, 4, 41 and so on.
			const int value = ( i * 37 ) % 70;
			generator.VariantSets[0].emplace_back( value, value );
		}
		generator.VariantSets[1].emplace_back( 1000, 1000 );
		EXPECT_EQ( generator.GetUpperBound(), 1069.0 );
		Twk::CArray<CCountedElement> out;
		std::vector<int> values;
		while( generator.GetNextSet( out ) ) {
			ASSERT_EQ( out.size(), 2u );
			EXPECT_EQ( out[1].Id, 1000 );
			values.push_back( out[0].Id );
			if( values.size() == 1 ) {
				// The first call has cut the set of 70 to the 64 of the template argument. The Ids
				// 0 to 5 are gone, 6 to 68 live once in the set, and 69 lives twice, in the set
				// and in the returned combination. This holds only on the first pass, as later
				// ones have another variant in the array.
				ASSERT_EQ( generator.VariantSets[0].size(), 64u );
				for( int id = 0; id < 70; id++ ) {
					EXPECT_EQ( CCountedElement::Live[id], id < 6 ? 0 : ( id == 69 ? 2 : 1 ) ) << id;
				}
			}
		}
		// The second set has a single variant, so the combinations follow the first set alone,
		// from 69 down to 6.
		std::vector<int> best;
		for( int value = 69; value >= 6; value-- ) {
			best.push_back( value );
		}
		EXPECT_EQ( values, best );
	}
	// The generator and the output array ended with the block above, so a count other than zero
	// means a copy that was leaked or destroyed twice.
	for( const auto& [id, live] : CCountedElement::Live ) {
		EXPECT_EQ( live, 0 ) << id;
	}
}

TEST( SimpleGeneratorTest, UnusableSetsAreRefusedAtTheFirstCall )
{
	struct CCase {
		const char* What;
		std::vector<std::vector<double>> Values;
	};
	const CCase cases[] = {
		{ "no set", {} },
		{ "an empty set", { { 1, 2 }, {}, { 3 } } },
		{ "more sets than step numbers", std::vector<std::vector<double>>( CGenerator::MaxSetCount + 1, { 1, 0 } ) },
	};
	for( const CCase& c : cases ) {
		CGenerator generator = MakeGenerator( c.Values );
		Twk::CArray<CElement> out;
		// Both calls must refuse the sets, so the second one shows that a refusal does not leave
		// the generator usable or started.
		EXPECT_INTERNAL_ERROR( generator.GetNextSet( out ) ) << c.What;
		EXPECT_INTERNAL_ERROR( generator.GetUpperBound() ) << c.What;
		EXPECT_FALSE( generator.IsStarted() ) << c.What;
	}
	// As many sets as step numbers go.
	CGenerator generator = MakeGenerator( std::vector<std::vector<double>>( CGenerator::MaxSetCount, { 1, 0 } ) );
	Twk::CArray<CElement> out;
	// The best combination takes Id 0 in every set. The next ones each change one set to its
	// variant of value 0, so exactly one element has Id 1 and the sum is one less. Two of these
	// are taken here, and the bound below still shows a third.
	for( int k = 0; k < 3; k++ ) {
		ASSERT_TRUE( generator.GetNextSet( out ) );
		EXPECT_EQ( out.size(), CGenerator::MaxSetCount );
		EXPECT_EQ( std::count_if( out.begin(), out.end(), []( const CElement& e ) { return e.Id == 1; } ), k == 0 ? 0 : 1 );
	}
	EXPECT_EQ( generator.GetUpperBound(), static_cast<double>( CGenerator::MaxSetCount ) - 1 );
}

// An element that owns memory: its place in the caller's sets.
struct COwningElement {
	double Value = 0.0;
	std::vector<int> Place;
};

TEST( SimpleGeneratorTest, EveryCombinationComesOnceInDecreasingValueLikeABruteForce )
{
	// The seeds are fixed and stand in the messages, so a failing case can be repeated alone.
	for( uint64_t seed = 1; seed <= 300; seed++ ) {
		Orlix::CRandom random( seed );
		Orlix::CSimpleGenerator<COwningElement, 64> generator;
		const int setCount = random.UniformInt( 1, 5 );
		// Few distinct values make ties in the values and in the sums.
		const int spread = random.UniformInt( 1, 6 );
		for( int set = 0; set < setCount; set++ ) {
			Twk::CArray<COwningElement> variants;
			// At most 9 variants keep every set below the limit of 64. Nothing is cut, and the
			// brute force has to match in full.
			const int count = random.UniformInt( 1, 9 );
			for( int i = 0; i < count; i++ ) {
				variants.push_back( COwningElement{ static_cast<double>( random.UniformInt( -spread, spread ) ), { set, i } } );
			}
			generator.VariantSets.push_back( variants );
		}
		// The brute force: every combination's value by its places.
		std::map<std::vector<int>, double> all{ { {}, 0.0 } };
		// Starts from one empty prefix of value 0 and extends each prefix by each variant of the
		// next set. Sets with the values { 1, 2 } and { 5 } give first {0}: 1 and {1}: 2, then
		// {0,0}: 6 and {1,0}: 7.
		for( const auto& variants : generator.VariantSets ) {
			std::map<std::vector<int>, double> longer;
			for( const auto& [places, value] : all ) {
				for( const COwningElement& e : variants ) {
					std::vector<int> next = places;
					next.push_back( e.Place[1] );
					longer[next] = value + e.Value;
				}
			}
			all.swap( longer );
		}

		std::set<std::vector<int>> seen;
		// Above every possible sum, which is at most 5 * 6 = 30.
		double last = 1e9;
		Twk::CArray<COwningElement> out;
		for( ;; ) {
			const double bound = generator.GetUpperBound();
			if( !generator.GetNextSet( out ) ) {
				EXPECT_EQ( bound, 0.0 ) << seed;
				break;
			}
			ASSERT_EQ( out.size(), static_cast<size_t>( setCount ) ) << seed;
			std::vector<int> places;
			for( int set = 0; set < setCount; set++ ) {
				// The element at an index must come from the caller's set of that index, so the
				// order of the sets is kept.
				ASSERT_EQ( out[set].Place[0], set ) << seed;
				places.push_back( out[set].Place[1] );
			}
			ASSERT_TRUE( all.count( places ) ) << seed;
			const double value = all[places];
			// No combination may come twice. Together with the equal sizes checked after the loop,
			// this proves that each one comes exactly once.
			EXPECT_TRUE( seen.insert( places ).second ) << seed;
			EXPECT_EQ( bound, value ) << seed;
			EXPECT_LE( value, last ) << seed;
			last = value;
		}
		EXPECT_EQ( seen.size(), all.size() ) << seed;
	}
}

TEST( SimpleGeneratorTest, AFailedAllocationLeavesTheEnumerationAsItWas )
{
	// Enough open steps to take the queue past its inline room.
	const std::vector<std::vector<double>> values = { { 0, -1, -2, -4, -7, -8 }, { 0, -1, -3, -4, -6 }, { 0, -2, -3, -5, -9 } };
	using CThree = std::array<int, 3>;
	// The order of an undisturbed run, 6 * 5 * 5 = 150 combinations. The runs with failures must
	// repeat it exactly, ties included.
	std::vector<CThree> expected;
	{
		CGenerator generator = MakeGenerator( values );
		Twk::CArray<CElement> out;
		while( generator.GetNextSet( out ) ) {
			expected.push_back( { out[0].Id, out[1].Id, out[2].Id } );
		}
	}
	ASSERT_EQ( expected.size(), 150u );
	const int allocations = TestSupport::RunWithEachAllocationFailing( [&] {
		CGenerator generator = MakeGenerator( values );
		std::vector<CThree> got;
		// With the room taken here, push_back does not allocate in the loop. A failure there would
		// come after a combination was taken and outside the try block.
		got.reserve( expected.size() );
		Twk::CArray<CElement> out;
		out.reserve( 3 );
		for( ;; ) {
			bool more = false;
			try {
				more = generator.GetNextSet( out );
			} catch( const Twk::CMemoryException& ) {
				// The failed call must leave the array empty and the enumeration where it was. The
				// same call is then made again and has to return the combination that the failed
				// one would have given.
				EXPECT_TRUE( out.empty() );
				continue;
			}
			if( !more ) {
				break;
			}
			got.push_back( { out[0].Id, out[1].Id, out[2].Id } );
		}
		EXPECT_EQ( got, expected );
	} );
	EXPECT_GT( allocations, 3 );
}

} // namespace
