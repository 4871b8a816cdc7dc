// The background decision from a region's histograms: the neighbours of a
// cell, the dominant cell and the colour inside it, the strict refusal, and
// the plain decision on seeded histograms.
#include "image/color/BackgroundColorStatistics.h"

#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace RegionColorsTests;
using Image::BackgroundColorFinder::CColorStatistics;
using Image::BackgroundColorFinder::GetBinNeighbours;

// The cell index as the histograms use it, from 0 to 4095 for coordinates of 0 to 15. A step in
// blue moves it by 1, in green by 16 and in red by 256.
int Bin( int r, int g, int b )
{
	return ( r * 16 + g ) * 16 + b;
}

// Copies the neighbours into a vector, so that order and number can be compared with one equality.
std::vector<int> Neighbours( int bin )
{
	const auto neighbours = GetBinNeighbours( bin );
	return std::vector<int>( neighbours.begin(), neighbours.end() );
}

TEST( BackgroundColorStatisticsTest, NeighboursInTheirOrderInsideTheGrid )
{
	// An inner cell has seven entries, itself and one step each way along every channel, in rising
	// index order.
	EXPECT_EQ( Neighbours( Bin( 5, 6, 7 ) ),
		( std::vector<int>{ Bin( 4, 6, 7 ), Bin( 5, 5, 7 ), Bin( 5, 6, 6 ), Bin( 5, 6, 7 ), Bin( 5, 6, 8 ), Bin( 5, 7, 7 ), Bin( 6, 6, 7 ) } ) );
	EXPECT_EQ( Neighbours( 0 ), ( std::vector<int>{ 0, 1, 16, 256 } ) );
	EXPECT_EQ( Neighbours( 4095 ), ( std::vector<int>{ Bin( 14, 15, 15 ), Bin( 15, 14, 15 ), Bin( 15, 15, 14 ), 4095 } ) );
	// Red 0 has no lower neighbour and blue 15 no higher one, which leaves five of the seven.
	EXPECT_EQ( Neighbours( Bin( 0, 8, 15 ) ).size(), 5u );
	for( int bin = 0; bin < 4096; bin++ ) {
		ASSERT_EQ( Neighbours( bin ), PlainNeighbours( bin ) ) << bin;
	}
}

// Each entry is red, green, blue and the number of such pixels.
CPlainHistograms Pixels( std::initializer_list<std::tuple<int, int, int, int>> colours )
{
	CPlainHistograms h;
	for( const auto& [red, green, blue, count] : colours ) {
		for( int i = 0; i < count; i++ ) {
			h.Add( red, green, blue );
		}
	}
	return h;
}

// The result is read only after Finish has made the decision from the filled histograms.
Image::CBlankImageColor Decided( const CPlainHistograms& h, bool strict = false )
{
	CColorStatistics statistics = StatisticsOf( h, strict );
	statistics.Finish();
	return statistics.Result;
}

TEST( BackgroundColorStatisticsTest, DecisionsOfTheEdgeCases )
{
	const Image::CBlankImageColor undetermined = Image::UndeterminedBlankImageColor;
	struct CCase {
		const char* Name;
		CPlainHistograms Histograms;
		bool Strict;
		Image::CBlankImageColor Expected;
	};
	// The strict limit is a tenth of the dominant cell, not of all pixels: 51 is less than a tenth
	// of 551 but more than a tenth of 500, and it is refused.
	const CCase cases[] = {
		{ "no pixels", CPlainHistograms(), false, undetermined },
		{ "nine pixels", Pixels( { { 200, 100, 50, 9 } } ), false, undetermined },
		{ "ten pixels", Pixels( { { 200, 100, 50, 10 } } ), false, Image::BlankImageColorFromRgb( 200, 100, 50 ) },
		{ "one exact colour", Pixels( { { 250, 240, 170, 500 } } ), false, Image::BlankImageColorFromRgb( 250, 240, 170 ) },
		{ "strict, a second cell at a tenth", Pixels( { { 250, 240, 170, 500 }, { 20, 20, 20, 50 } } ), true,
			Image::BlankImageColorFromRgb( 250, 240, 170 ) },
		{ "strict, a second cell just above a tenth", Pixels( { { 250, 240, 170, 500 }, { 20, 20, 20, 51 } } ), true, undetermined },
		{ "not strict, the same", Pixels( { { 250, 240, 170, 500 }, { 20, 20, 20, 51 } } ), false, Image::BlankImageColorFromRgb( 250, 240, 170 ) },
		// Equal neighbourhood averages: the peak found second (the lower
		// cell of equal counts is found first).
		{ "two equal peaks", Pixels( { { 40, 40, 40, 300 }, { 200, 200, 200, 300 } } ), false, Image::BlankImageColorFromRgb( 200, 200, 200 ) },
		// Offsets 3 and 9 of one cell equally often: the lower offset.
		{ "offset ties", Pixels( { { 163, 105, 57, 20 }, { 169, 105, 57, 20 } } ), false, Image::BlankImageColorFromRgb( 163, 105, 57 ) },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( Describe( Decided( c.Histograms, c.Strict ) ), Describe( c.Expected ) ) << c.Name;
	}
	// The record of a colour: its gray level and red in the packed low byte.
	const Image::CBlankImageColor yellow = Decided( Pixels( { { 250, 240, 170, 500 } } ) );
	// Blue 170 is AA, green 240 is F0 and red 250 is FA, from the high byte to the low one.
	EXPECT_EQ( yellow.ColorRef, 0x00AAF0FAu );
	// The weights add up to 32768, and 16384 rounds to the nearest. The luminance is 235, so the
	// gray level is 20.
	EXPECT_EQ( yellow.Gray, 255 - ( ( 9798 * 250 + 19235 * 240 + 3735 * 170 + 16384 ) >> 15 ) );
	EXPECT_EQ( yellow.BlackWhite, 1u );
	// The dark colour gives 0 where the light paper gives 1.
	EXPECT_EQ( Decided( Pixels( { { 30, 30, 80, 50 } } ) ).BlackWhite, 0u );
}

TEST( BackgroundColorStatisticsTest, ChannelSumsBeyondThirtyTwoBits )
{
	// One cell whose own range is added five times: offset 3 holds a billion
	// pixels, offset 5 eight hundred million; five billion wraps 32 bits.
	CColorStatistics statistics;
	// The bins are filled by hand after Create, without going through StatisticsOf.
	statistics.Create();
	const int r = 5;
	const int g = 6;
	const int b = 7;
	// Each single count still fits 32 bits; only their sums go beyond.
	statistics.CoarseBins[static_cast<size_t>( Bin( r, g, b ) )] = 1'800'000'000u;
	statistics.BlueBins[static_cast<size_t>( 16 * b + 3 )] = 1'000'000'000u;
	statistics.BlueBins[static_cast<size_t>( 16 * b + 5 )] = 800'000'000u;
	statistics.GreenBins[static_cast<size_t>( 16 * g )] = 1'800'000'000u;
	statistics.RedBins[static_cast<size_t>( 16 * r )] = 1'800'000'000u;
	statistics.Finish();
	// Offset 3 sums to 5,000,000,000 and offset 5 to 4,000,000,000. In 32 bits the first would
	// wrap to 705,032,704 and lose, giving 117 where 115 is right.
	EXPECT_EQ( statistics.Result.Rgb.Blue, 16 * b + 3 );
	EXPECT_EQ( statistics.Result.Rgb.Green, 16 * g );
	EXPECT_EQ( statistics.Result.Rgb.Red, 16 * r );
}

TEST( BackgroundColorStatisticsTest, DecisionEqualsThePlainOneOnSeededHistograms )
{
	std::mt19937 random( 107 );
	// Both ends are included.
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	for( int trial = 0; trial < 300; trial++ ) {
		SCOPED_TRACE( trial );
		// A few blobs of colour, some of equal counts, plus scattered pixels.
		CPlainHistograms h;
		const int blobs = uniform( 0, 4 );
		for( int blob = 0; blob < blobs; blob++ ) {
			const int red = uniform( 0, 255 );
			const int green = uniform( 0, 255 );
			const int blue = uniform( 0, 255 );
			const int spread = uniform( 0, 24 );
			// Every third trial gives its blobs equal counts, which makes ties between peaks more
			// likely.
			const int count = trial % 3 == 0 ? 200 : uniform( 1, 400 );
			for( int i = 0; i < count; i++ ) {
				h.Add( std::clamp( red + uniform( -spread, spread ), 0, 255 ), std::clamp( green + uniform( -spread, spread ), 0, 255 ),
					std::clamp( blue + uniform( -spread, spread ), 0, 255 ) );
			}
		}
		// With no blobs and no scattered pixels the histogram stays empty, which the decision has
		// to handle too.
		for( int i = uniform( 0, 30 ); i > 0; i-- ) {
			h.Add( uniform( 0, 255 ), uniform( 0, 255 ), uniform( 0, 255 ) );
		}
		const bool strict = trial % 2 == 1;
		CColorStatistics statistics = StatisticsOf( h, strict );
		const int bin = PlainDominantBin( h.Coarse );
		// The dominant cell and its colour are compared before the whole decision, so a failure
		// shows which step differs. A negative cell means there is none, and then no colour is
		// asked for.
		ASSERT_EQ( statistics.FindDominantBin(), bin );
		if( bin >= 0 ) {
			ASSERT_EQ( Describe( statistics.GetBinColor( bin ) ), Describe( PlainBinColor( h, bin ) ) );
		}
		statistics.Finish();
		ASSERT_EQ( Describe( statistics.Result ), Describe( PlainBackgroundColor( h, strict ) ) );
	}
}

} // namespace
