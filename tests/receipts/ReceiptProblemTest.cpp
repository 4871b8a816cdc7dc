// The receipt selection: the measures and values of small selections, sums
// past 32 bits, the memo, the bit-set traits (draws, mutation, byte order
// comparison, text form), the population sizes, the refused inputs, and the
// search beside a brute force over every subset of seeded candidates.
#include "image/receipts/ReceiptProblem.h"

#include "image/regions/RegionImpl.h"

#include "platform/ml/Random.h"

#include "framework/TextStream.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using Image::CReceiptProblemDE;
using Image::CReceiptSelection;
using Image::CReceiptsProblem;
using Image::IRegion;
using CParam = CReceiptProblemDE::CTraits::CParam;
using Regions = Twk::CArray<Twk::CPtr<IRegion>>;

Twk::CPtr<IRegion> Rect( int left, int top, int right, int bottom )
{
	const Twk::CPtr<IRegion> region = new Image::CRegionImpl;
	region->AssignRect( Twk::CRect( left, top, right, bottom ) );
	return region;
}

Twk::CPtr<CReceiptsProblem> Problem( IRegion* reference, const Regions& candidates )
{
	return new CReceiptsProblem( 0.5, 2.0, 2.0, reference, candidates );
}

Twk::CPtr<CParam> Bits( int count, std::initializer_list<int> set )
{
	const Twk::CPtr<CParam> bits = new CParam( count );
	for( const int bit : set ) {
		bits->Set( bit );
	}
	return bits;
}

double Evaluated( CReceiptProblemDE& function, const Twk::CPtr<CParam>& bits )
{
	Orlix::CFunctionParamVector vector( 1 );
	vector[0] = bits.Ptr();
	return Orlix::CDoubleTraits::Unbox( function.Evaluate( vector ) );
}

} // namespace

TEST( ReceiptProblemTest, SmallSelections )
{
	const auto reference = Rect( 0, 0, 100, 50 );
	// Equal to the reference, twice; half inside; two thirds inside.
	const Regions candidates{ Rect( 0, 0, 100, 50 ), Rect( 0, 0, 100, 50 ), Rect( 50, 25, 150, 75 ), Rect( -30, 0, 60, 50 ) };
	const auto problem = Problem( reference.Ptr(), candidates );
	EXPECT_TRUE( problem->Initialized );
	EXPECT_EQ( problem->Count, 4 );
	EXPECT_EQ( problem->GetReferenceArea(), 5000 );
	EXPECT_EQ( problem->OutsideAreas, ( Twk::CArray<int32_t>{ 0, 0, 3750, 1500 } ) );
	EXPECT_EQ( problem->PairRegions[1][2], problem->PairRegions[2][1] );
	EXPECT_EQ( problem->PairRegions[3][3], candidates[3] );
	// The union within the reference: 1250 + 3000 - 250.
	EXPECT_EQ( problem->PairAreas[2][3], 5000 + 4500 - 4000 );

	const struct {
		CReceiptSelection Selection;
		int64_t Uncovered;
		int64_t Outside;
		int64_t Overlap;
		double Value;
	} cases[] = {
		// Nothing covered: 1 - 2.
		{ {}, 5000, 0, 0, -1.0 },
		{ { 0 }, 0, 0, 0, 1.0 },
		// The overlap is the whole reference: A / ( A + 0.5 A ).
		{ { 0, 1 }, 0, 0, 5000, 2.0 / 3 },
		{ { 2 }, 5000 - 1250, 3750, 0, ( 5000 - 2.0 * 3750 ) / ( 5000 + 2.0 * 3750 ) },
		// Overlap and value below.
		{ { 1, 2, 3 }, 0, 5250, 0, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::PrintToString( std::vector<int>( c.Selection.begin(), c.Selection.end() ) ) );
		EXPECT_EQ( problem->GetUncoveredArea( c.Selection ), c.Uncovered );
		EXPECT_EQ( problem->GetOutsideArea( c.Selection ), c.Outside );
		if( c.Selection.size() < 3 ) {
			EXPECT_EQ( problem->GetOverlapArea( c.Selection ), c.Overlap );
			EXPECT_DOUBLE_EQ( problem->GetSelectionValue( c.Selection ), c.Value );
		}
	}
	// Three: the overlaps of every pair; the covered part is the pair
	// region (1, 2) united with candidate 3's inside region.
	const CReceiptSelection three{ 1, 2, 3 };
	EXPECT_EQ( problem->GetOverlapArea( three ), int64_t{ problem->PairAreas[1][2] } + problem->PairAreas[1][3] + problem->PairAreas[2][3] );
	Image::CRegionImpl covered;
	covered.Unite( problem->PairRegions[1][2].Ptr() );
	covered.Unite( problem->InsideRegions[3].Ptr() );
	EXPECT_EQ( problem->GetUncoveredArea( three ), 5000 - covered.GetArea() );

	// Minus the values; the memo answers a repeated bit set.
	CReceiptProblemDE function( 4, problem.Ptr() );
	EXPECT_EQ( Evaluated( function, Bits( 4, {} ) ), 1.0 );
	EXPECT_EQ( Evaluated( function, Bits( 4, { 0 } ) ), -1.0 );
	EXPECT_DOUBLE_EQ( Evaluated( function, Bits( 4, { 0, 1 } ) ), -2.0 / 3 );
	EXPECT_EQ( function.GetComputedCount(), 3 );
	EXPECT_EQ( Evaluated( function, Bits( 4, { 0 } ) ), -1.0 );
	EXPECT_EQ( function.GetComputedCount(), 3 );
	EXPECT_EQ( function.GetDimensionCount(), 1 );
	const Orlix::CFunctionParam minValue = function.GetMinValue( 0 );
	const Orlix::CFunctionParam maxValue = function.GetMaxValue( 0 );
	const auto& min = CReceiptProblemDE::CTraits::Get( minValue );
	const auto& max = CReceiptProblemDE::CTraits::Get( maxValue );
	EXPECT_EQ( min.GetBitCount(), 4 );
	EXPECT_EQ( min.GetWord( 0 ), 0u );
	EXPECT_EQ( max.GetWord( 0 ), 0xFu );
}

TEST( ReceiptProblemTest, SumsPast32Bits )
{
	// Three candidates of 1.6e9 pixels each on a reference of 1.
	const auto reference = Rect( 0, 0, 1, 1 );
	const Regions candidates{ Rect( 0, 0, 40000, 40000 ), Rect( 0, 0, 40000, 40000 ), Rect( 0, 0, 40000, 40000 ) };
	const auto problem = Problem( reference.Ptr(), candidates );
	const CReceiptSelection all{ 0, 1, 2 };
	EXPECT_EQ( problem->GetOutsideArea( all ), 3 * ( 1600000000LL - 1 ) );
	EXPECT_EQ( problem->GetOverlapArea( all ), 3 * ( 1600000000LL + 1600000000LL - 1 ) );
	EXPECT_EQ( problem->GetUncoveredArea( all ), 0 );
	EXPECT_LT( problem->GetSelectionValue( all ), 1e-9 );
}

TEST( ReceiptProblemTest, BitSetTraits )
{
	const CReceiptProblemDE::CTraits traits;
	Orlix::CRandom random( 1 );
	// Equal bounds: the minimum; left equal to right: the base.
	const auto some = Bits( 40, { 1, 7, 33 } );
	const auto drawn = CReceiptProblemDE::CTraits::Get( traits.GenerateRandom( random, some, some ) ).GetWords();
	EXPECT_EQ( drawn, some->GetWords() );
	const auto other = Bits( 40, { 2, 39 } );
	EXPECT_EQ( CReceiptProblemDE::CTraits::Get( traits.Mutate( random, other, some, some, 0.0, other, other ) ).GetWords(), other->GetWords() );
	// Fluctuation 1 never flips; 0 flips every differing bit (draws below 1).
	EXPECT_EQ( CReceiptProblemDE::CTraits::Get( traits.Mutate( random, other, some, Bits( 40, {} ), 1.0, other, other ) ).GetWords(),
		other->GetWords() );
	EXPECT_EQ( CReceiptProblemDE::CTraits::Get( traits.Mutate( random, other, some, Bits( 40, { 7 } ), -1.0, other, other ) ).GetWords(),
		Bits( 40, { 1, 2, 33, 39 } )->GetWords() );
	// Random values keep the minimum's bits and take only the maximum's.
	int seen = 0;
	for( int i = 0; i < 200; i++ ) {
		const Orlix::CFunctionParam held = traits.GenerateRandom( random, Bits( 40, { 3 } ), Bits( 40, { 3, 5, 38 } ) );
		const auto& value = CReceiptProblemDE::CTraits::Get( held );
		EXPECT_TRUE( value.Has( 3 ) );
		for( int bit = 0; bit < 40; bit++ ) {
			if( bit != 3 && bit != 5 && bit != 38 ) {
				ASSERT_FALSE( value.Has( bit ) );
			}
		}
		seen |= ( value.Has( 5 ) ? 1 : 0 ) | ( value.Has( 38 ) ? 2 : 0 );
	}
	EXPECT_EQ( seen, 3 );
	// Bytes, lowest first: bit 8 (byte 1) comes before bit 0 (byte 0).
	const struct {
		Twk::CPtr<CParam> A;
		Twk::CPtr<CParam> B;
		bool Less;
	} comparisons[] = {
		{ Bits( 32, { 8 } ), Bits( 32, { 0 } ), true },
		{ Bits( 32, { 0 } ), Bits( 32, { 8 } ), false },
		{ Bits( 32, { 0 } ), Bits( 32, { 0 } ), false },
		{ Bits( 32, { 1 } ), Bits( 64, { 1 } ), false },
		{ Bits( 32, { 1 } ), Bits( 64, { 1, 40 } ), true },
		{ Bits( 64, { 1, 40 } ), Bits( 32, { 1 } ), false },
		{ Bits( 0, {} ), Bits( 32, {} ), false },
	};
	for( const auto& c : comparisons ) {
		EXPECT_EQ( traits.Less( c.A, c.B ), c.Less );
	}
	Twk::CTextStream text;
	traits.Print( text, Bits( 32, { 0, 2, 31 } ) );
	EXPECT_EQ( text.Text(), "10000000000000000000000000000101" );
	Twk::CTextStream none;
	traits.Print( none, Bits( 0, {} ) );
	EXPECT_EQ( none.Text(), "" );
	EXPECT_EQ( Bits( 33, { 32 } )->GetWordCount(), 2 );
	EXPECT_INTERNAL_ERROR( CReceiptProblemDE::CTraits::Get( Orlix::CDoubleTraits::Box( 1 ) ) );
}

TEST( ReceiptProblemTest, PopulationSizes )
{
	EXPECT_EQ( Image::ReceiptPopulationSize( 1 ), 5 );
	EXPECT_EQ( Image::ReceiptPopulationSize( 5 ), 25 );
	EXPECT_EQ( Image::ReceiptPopulationSize( 20 ), 100 );
	EXPECT_EQ( Image::ReceiptPopulationSize( 30 ), 100 );
}

TEST( ReceiptProblemTest, RefusesBadInput )
{
	const auto reference = Rect( 0, 0, 10, 10 );
	const Regions one{ Rect( 0, 0, 5, 5 ) };
	EXPECT_INTERNAL_ERROR( Problem( nullptr, one ) );
	EXPECT_INTERNAL_ERROR( Problem( reference.Ptr(), {} ) );
	EXPECT_INTERNAL_ERROR( Problem( reference.Ptr(), Regions{ nullptr } ) );
	const auto problem = Problem( reference.Ptr(), one );
	EXPECT_INTERNAL_ERROR( problem->GetOutsideArea( { 1 } ) );
	EXPECT_INTERNAL_ERROR( problem->GetOverlapArea( { 0, 0 } ) );
	CReceiptSelection filled{ 0 };
	EXPECT_INTERNAL_ERROR( Image::SelectReceipts( *problem, filled ) );
	CReceiptProblemDE function( 1, problem.Ptr() );
	Orlix::CFunctionParamVector two( 2 );
	two[0] = Bits( 1, {} ).Ptr();
	two[1] = Bits( 1, {} ).Ptr();
	EXPECT_INTERNAL_ERROR( function.Evaluate( two ) );
	// An empty reference and nothing chosen: a denominator of 0.
	const auto empty = Problem( Twk::CPtr<IRegion>( new Image::CRegionImpl ).Ptr(), one );
	EXPECT_INTERNAL_ERROR( empty->GetSelectionValue( {} ) );
}

TEST( ReceiptProblemTest, SelectsAsABruteForce )
{
	Orlix::CRandom random( 205 );
	int misses = 0;
	for( int seed = 0; seed < 480; seed++ ) {
		SCOPED_TRACE( seed );
		const int n = 1 + seed % 12;
		// A reference of two or three overlapping strips and candidates near
		// them: the strips themselves, shifted and cut ones, strays.
		const auto reference = Twk::CPtr<IRegion>( new Image::CRegionImpl );
		Twk::CArray<Twk::CRect> strips;
		for( int s = random.UniformInt( 2, 3 ); s > 0; s-- ) {
			const int x = random.UniformInt( 0, 200 );
			const int y = random.UniformInt( 0, 100 );
			strips.push_back( Twk::CRect( x, y, x + random.UniformInt( 40, 80 ), y + random.UniformInt( 120, 200 ) ) );
			reference->Unite( strips.back() );
		}
		Regions candidates;
		for( int i = 0; i < n; i++ ) {
			const Twk::CRect& strip = strips[static_cast<size_t>( random.UniformInt( 0, int( strips.size() ) - 1 ) )];
			const int dx = random.UniformInt( -10, 10 );
			const int dy = random.UniformInt( -20, 20 );
			const int cut = random.UniformInt( 0, 3 ) == 0 ? random.UniformInt( 20, 80 ) : 0;
			candidates.push_back( Rect( strip.left + dx, strip.top + dy + cut, strip.right + dx, strip.bottom + dy ) );
		}
		const auto problem = Problem( reference.Ptr(), candidates );
		double best = -INFINITY;
		for( uint32_t mask = 0; mask < ( 1u << n ); mask++ ) {
			CReceiptSelection selection;
			for( int i = 0; i < n; i++ ) {
				if( ( mask >> i & 1 ) != 0 ) {
					selection.push_back( i );
				}
			}
			best = std::max( best, problem->GetSelectionValue( selection ) );
		}
		CReceiptSelection chosen;
		Image::SelectReceipts( *problem, chosen );
		const double value = problem->GetSelectionValue( chosen );
		EXPECT_LE( value, best );
		// The search may settle on a near-best subset.
		EXPECT_GT( value, best - 0.05 );
		if( value < best ) {
			misses++;
			std::printf( "seed %d (%d candidates): %.6f below the best %.6f\n", seed, n, best - value, best );
		}
		// One seed, one answer.
		CReceiptSelection again;
		Image::SelectReceipts( *problem, again );
		EXPECT_EQ( again, chosen );
	}
	// Printed above; at most 1 % of the seeds.
	EXPECT_LE( misses, 4 );
}
