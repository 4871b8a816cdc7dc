/*
 * Settles a region's background colour from histograms filled pixel by pixel. Create must come
 * before the first Add, and Finish before Free. Finish picks a dominant cell with FindDominantBin,
 * may refuse it in strict mode, and lets GetBinColor refine it to one level per channel. Both
 * steps look at a cell together with its face neighbours, so a colour that straddles a cell border
 * is not judged by one cell alone.
 */
#include "image/color/BackgroundColorStatistics.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstdlib>

namespace Image {

namespace BackgroundColorFinder {

namespace {

constexpr int CellSide = 16;
constexpr uint64_t MinPixels = 10;

struct CCell {
	int Red;
	int Green;
	int Blue;
};

// Undoes CoarseBinOf: bin 935 is 3 x 256 + 10 x 16 + 7 and gives red 3, green 10, blue 7.
CCell CellOf( int bin )
{
	return CCell{ bin >> 8 & 15, bin >> 4 & 15, bin & 15 };
}

template<class T>
void Zeroed( Twk::CArray<T>& bins, int count )
{
	bins.assign( static_cast<size_t>( count ), T{ 0 } );
}

template<class T>
void Freed( Twk::CArray<T>& bins )
{
	// Swapping with an empty temporary releases the storage, which clear() would not do.
	Twk::CArray<T>().swap( bins );
}

// The first offset of the largest sum.
int PeakOffset( const uint64_t sums[CellSide] )
{
	return static_cast<int>( std::max_element( sums, sums + CellSide ) - sums );
}

} // namespace

// Of the 27 offsets, those that move at most one step along one axis stay. Bin 0 sits in a corner
// and keeps 0, 1, 16 and 256.
CBinNeighbours GetBinNeighbours( int bin )
{
	TWK_ASSERT( bin >= 0 && bin < CoarseBinCount );
	const CCell cell = CellOf( bin );
	CBinNeighbours neighbours;
	for( int dr = -1; dr <= 1; dr++ ) {
		for( int dg = -1; dg <= 1; dg++ ) {
			for( int db = -1; db <= 1; db++ ) {
				const int red = cell.Red + dr;
				const int green = cell.Green + dg;
				const int blue = cell.Blue + db;
				if( std::abs( dr ) + std::abs( dg ) + std::abs( db ) <= 1 && red >= 0 && red < CellSide && green >= 0 && green < CellSide &&
					blue >= 0 && blue < CellSide ) {
					neighbours.Bins[neighbours.Count++] = ( red * CellSide + green ) * CellSide + blue;
				}
			}
		}
	}
	return neighbours;
}

void CColorStatistics::Create()
{
	Zeroed( CoarseBins, CoarseBinCount );
	Zeroed( BlueBins, LevelCount );
	Zeroed( GreenBins, LevelCount );
	Zeroed( RedBins, LevelCount );
}

void CColorStatistics::Free()
{
	Freed( CoarseBins );
	Freed( BlueBins );
	Freed( GreenBins );
	Freed( RedBins );
}

void CColorStatistics::Finish()
{
	TWK_ASSERT( CoarseBins.size() == CoarseBinCount );
	const int dominant = FindDominantBin();
	// Set before any test, so that each early return leaves the colour undetermined.
	Result = UndeterminedBlankImageColor;
	if( dominant < 0 ) {
		return;
	}
	if( IsStrict ) {
		// A second cell above a tenth of the dominant one's count refuses.
		const uint64_t peak = CoarseBins[static_cast<size_t>( dominant )];
		for( int bin = 0; bin < CoarseBinCount; bin++ ) {
			// With a peak of 1000, another cell may hold 100 pixels but not 101. Cells next to the
			// dominant one are tested too.
			if( bin != dominant && 100 * CoarseBins[static_cast<size_t>( bin )] > 10 * peak ) {
				return;
			}
		}
	}
	Result = GetBinColor( dominant );
}

// Takes the first two local peaks in descending count and prefers the one with the higher average
// over its neighbourhood. With no pixels, cells 0 and 1 are the candidates and the tie gives 1,
// which GetBinColor then finds undetermined.
int CColorStatistics::FindDominantBin() const
{
	TWK_ASSERT( CoarseBins.size() == CoarseBinCount );
	const auto count = [this]( int bin ) { return CoarseBins[static_cast<size_t>( bin )]; };
	// Largest counts first, lower bins first among equal counts; the empty
	// cells follow in bin order without being sorted.
	Twk::CArray<int32_t> order;
	order.reserve( CoarseBinCount );
	for( int bin = 0; bin < CoarseBinCount; bin++ ) {
		if( count( bin ) != 0 ) {
			order.push_back( bin );
		}
	}
	std::sort( order.begin(), order.end(), [&count]( int a, int b ) { return count( a ) != count( b ) ? count( a ) > count( b ) : a < b; } );
	for( int bin = 0; bin < CoarseBinCount; bin++ ) {
		if( count( bin ) == 0 ) {
			order.push_back( bin );
		}
	}

	int candidates[2] = { -1, -1 };
	int found = 0;
	for( size_t i = 0; i < order.size() && found < 2; i++ ) {
		const int bin = order[i];
		bool isPeak = true;
		for( const int neighbour : GetBinNeighbours( bin ) ) {
			// An equal neighbour does not disqualify a cell, so both cells of a level pair can
			// become candidates.
			if( neighbour != bin && count( neighbour ) > count( bin ) ) {
				isPeak = false;
				break;
			}
		}
		if( isPeak ) {
			candidates[found++] = bin;
		}
	}

	// The denser neighbourhood wins; the second candidate on a tie.
	int64_t bestAverage = 0;
	int best = -1;
	for( int k = 0; k < found; k++ ) {
		const CBinNeighbours neighbours = GetBinNeighbours( candidates[k] );
		uint64_t sum = 0;
		for( const int neighbour : neighbours ) {
			sum += count( neighbour );
		}
		// Dividing by the number of cells keeps border cells comparable: a sum of 440 over 4 cells
		// gives 110 and beats 700 over 7, which gives 100.
		const int64_t average = static_cast<int64_t>( sum ) / neighbours.Count;
		if( average >= bestAverage ) {
			bestAverage = average;
			best = candidates[k];
		}
	}
	return best;
}

CBlankImageColor CColorStatistics::GetBinColor( int bin ) const
{
	TWK_ASSERT( bin >= 0 && bin < CoarseBinCount && CoarseBins.size() == CoarseBinCount && BlueBins.size() == LevelCount &&
		GreenBins.size() == LevelCount && RedBins.size() == LevelCount );
	// Each channel's levels folded onto the 16 offsets of a cell over the
	// cell and its neighbours; 64-bit, as one cell may hold billions.
	uint64_t blue[CellSide] = {};
	uint64_t green[CellSide] = {};
	uint64_t red[CellSide] = {};
	uint64_t total = 0;
	for( const int neighbour : GetBinNeighbours( bin ) ) {
		const CCell cell = CellOf( neighbour );
		for( int k = 0; k < CellSide; k++ ) {
			// The channel histograms cover the whole region, not just this cell. Levels 200 and
			// 216 both fold onto offset 8. The cell's own block is added again for each neighbour
			// that differs in another channel, so it outweighs the adjacent blocks.
			blue[k] += BlueBins[static_cast<size_t>( CellSide * cell.Blue + k )];
			green[k] += GreenBins[static_cast<size_t>( CellSide * cell.Green + k )];
			red[k] += RedBins[static_cast<size_t>( CellSide * cell.Red + k )];
		}
		total += CoarseBins[static_cast<size_t>( neighbour )];
	}
	if( total < MinPixels ) {
		return UndeterminedBlankImageColor;
	}
	const CCell cell = CellOf( bin );
	// The cell gives the upper four bits and the peak offset the lower four: red cell 12 with
	// offset 8 becomes 200.
	return BlankImageColorFromRgb( static_cast<uint8_t>( cell.Red * CellSide + PeakOffset( red ) ),
		static_cast<uint8_t>( cell.Green * CellSide + PeakOffset( green ) ), static_cast<uint8_t>( cell.Blue * CellSide + PeakOffset( blue ) ) );
}

} // namespace BackgroundColorFinder

} // namespace Image
