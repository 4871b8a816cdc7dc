// The level threshold tables of the binarization cells: each operation's
// rules on small tables.
#include "image/binarization/LevelThresholdTable.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Image::CLevelThresholdCell;
using Image::CLevelThresholdTable;

CLevelThresholdTable Empty()
{
	CLevelThresholdTable table;
	// Clear sets the starting state explicitly, so the helpers do not depend on what construction
	// leaves in the table.
	table.Clear();
	return table;
}

// A table with the given bins (value, count).
CLevelThresholdTable Table( const std::map<int, std::pair<int, int>>& bins )
{
	CLevelThresholdTable table = Empty();
	for( const auto& [bin, entry] : bins ) {
		// What the value means depends on the operation under test: TakeDominantSide reads it as a
		// sum over the pixels and leaves a mean, while the other operations carry it along
		// unchanged.
		table.Values[bin] = entry.first;
		table.Counts[bin] = entry.second;
	}
	return table;
}

std::map<int, std::pair<int, int>> Bins( const CLevelThresholdTable& table )
{
	std::map<int, std::pair<int, int>> bins;
	for( int i = 0; i < CLevelThresholdTable::BinCount; i++ ) {
		// A bin shows up if either number is set, so a value left behind under a count of 0 makes
		// a comparison fail.
		if( table.Counts[i] != 0 || table.Values[i] != 0 ) {
			bins[i] = { table.Values[i], table.Counts[i] };
		}
	}
	return bins;
}

TEST( LevelThresholdTableTest, DominantSideNeedsTenTimesTheOtherSide )
{
	const struct {
		int First;
		int Second;
		int Value;
		int Count;
	} cases[] = {
		{ 5, 50, 0, 0 },         // 5 x 10 >= 50: neither side
		{ 4, 50, 120, 50 },      // the second side, sum / count
		{ 50, 4, 100, 50 },      // the first side
		{ 0, 1, 120, 1 },        // a single pixel wins
		{ 0, 0, 0, 0 },
		{ 1000, 100, 0, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( std::to_string( c.First ) + " / " + std::to_string( c.Second ) );
		// The sums are built so that the first side averages 100 and the second 120, which shows
		// in the result which side won. A side wins only if ten times the other count is still
		// smaller: 4 x 10 < 50 passes, 100 x 10 < 1000 does not.
		const CLevelThresholdTable first = Table( { { 7, { 100 * c.First, c.First } } } );
		const CLevelThresholdTable second = Table( { { 7, { 120 * c.Second, c.Second } } } );
		CLevelThresholdTable target = first;
		// The target is also the first source, so the operation must read a bin's inputs before it
		// overwrites them.
		target.TakeDominantSide( target, second );
		EXPECT_EQ( target.Values[7], c.Value );
		EXPECT_EQ( target.Counts[7], c.Count );
	}
	// Division toward zero.
	CLevelThresholdTable target = Empty();
	target.TakeDominantSide( Table( { { 3, { 999, 11 } } } ), Empty() );
	// 999 / 11 is 90.8 and is cut to 90.
	EXPECT_EQ( target.Values[3], 90 );
}

TEST( LevelThresholdTableTest, RareLevelsAreDropped )
{
	// 20 is the smallest count that stays. A dropped bin loses its value as well as its count.
	CLevelThresholdTable table = Table( { { 1, { 50, 19 } }, { 2, { 60, 20 } }, { 3, { 70, 1 } } } );
	table.DropRareLevels();
	EXPECT_EQ( Bins( table ), ( std::map<int, std::pair<int, int>>{ { 2, { 60, 20 } } } ) );
}

TEST( LevelThresholdTableTest, SpreadingLendsToTwoBinsAndHalfTheGap )
{
	using TBins = std::map<int, std::pair<int, int>>;
	// A filled bin lends its value and count to at most two empty bins on each side, and lent bins
	// do not lend further. In a short gap the upper bin gets the odd one: between 10 and 14, bin
	// 11 follows 10 while 12 and 13 follow 14. Nothing is written outside bins 0 to 63.
	const struct {
		const char* Name;
		TBins Before;
		TBins After;
	} cases[] = {
		{ "bins 10 and 12", { { 10, { 1, 30 } }, { 12, { 2, 40 } } },
			{ { 8, { 1, 30 } }, { 9, { 1, 30 } }, { 10, { 1, 30 } }, { 11, { 2, 40 } }, { 12, { 2, 40 } }, { 13, { 2, 40 } }, { 14, { 2, 40 } } } },
		{ "bins 10 and 14", { { 10, { 1, 30 } }, { 14, { 2, 40 } } },
			{ { 8, { 1, 30 } }, { 9, { 1, 30 } }, { 10, { 1, 30 } }, { 11, { 1, 30 } }, { 12, { 2, 40 } }, { 13, { 2, 40 } }, { 14, { 2, 40 } },
				{ 15, { 2, 40 } }, { 16, { 2, 40 } } } },
		{ "bin 63 alone", { { 63, { 5, 25 } } }, { { 61, { 5, 25 } }, { 62, { 5, 25 } }, { 63, { 5, 25 } } } },
		{ "bin 1", { { 1, { 5, 25 } } }, { { 0, { 5, 25 } }, { 1, { 5, 25 } }, { 2, { 5, 25 } }, { 3, { 5, 25 } } } },
		{ "a gap of six keeps its middle", { { 20, { 1, 30 } }, { 27, { 2, 40 } } },
			{ { 18, { 1, 30 } }, { 19, { 1, 30 } }, { 20, { 1, 30 } }, { 21, { 1, 30 } }, { 22, { 1, 30 } }, { 25, { 2, 40 } }, { 26, { 2, 40 } },
				{ 27, { 2, 40 } }, { 28, { 2, 40 } }, { 29, { 2, 40 } } } },
		{ "empty", {}, {} },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CLevelThresholdTable table = Table( c.Before );
		table.SpreadLevels();
		EXPECT_EQ( Bins( table ), c.After );
	}
}

TEST( LevelThresholdTableTest, AdoptionTakesStrongerBins )
{
	CLevelThresholdTable table = Table( { { 2, { 80, 30 } }, { 3, { 80, 30 } }, { 4, { 80, 1 } } } );
	const CLevelThresholdTable neighbour =
		Table( { { 0, { 90, 41 } }, { 1, { 91, 1 } }, { 2, { 92, 30 } }, { 3, { 93, 29 } }, { 4, { 94, 50 } } } );
	// Only a strictly larger count replaces a filled bin, and it comes over whole, as the 50 of
	// bin 4 does. Halving applies to empty bins alone and never goes below 1.
	table.AdoptStrongerLevels( neighbour );
	EXPECT_EQ( Bins( table ), ( std::map<int, std::pair<int, int>>{
								  { 0, { 90, 20 } },   // an empty bin: half of 41
								  { 1, { 91, 1 } },    // of 1, the whole count
								  { 2, { 80, 30 } },   // equal counts stay
								  { 3, { 80, 30 } },   // a weaker neighbour
								  { 4, { 94, 50 } } } ) );
}

TEST( LevelThresholdTableTest, FinalizingTakesTheDominantSideDropsAndSpreads )
{
	CLevelThresholdCell cell;
	cell.Clear();
	// Bin 10: 25 pixels at or below a threshold of 90 on average, 2 above.
	cell.First.Values[10] = 25 * 90;
	cell.First.Counts[10] = 25;
	cell.Second.Values[10] = 2 * 200;
	cell.Second.Counts[10] = 2;
	// Bin 30: too few; bin 40: balanced.
	cell.First.Values[30] = 19 * 50;
	cell.First.Counts[30] = 19;
	// Equal counts leave neither side ten times ahead, so bin 40 ends empty.
	cell.First.Counts[40] = 30;
	cell.Second.Counts[40] = 30;
	// Bin 10 passes with 2 x 10 < 25 and the mean 2250 / 25 = 90. Bin 30 has no rival, but its 19
	// pixels are too few. It must be dropped before the spreading, or it would fill bins 28 to 32.
	cell.FinalizeCell();
	EXPECT_EQ( Bins( cell.First ), ( std::map<int, std::pair<int, int>>{
									   { 8, { 90, 25 } }, { 9, { 90, 25 } }, { 10, { 90, 25 } }, { 11, { 90, 25 } }, { 12, { 90, 25 } } } ) );
	EXPECT_FALSE( cell.First.IsEmpty() );
}

} // namespace
