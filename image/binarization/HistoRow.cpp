// Row-band histograms: filling from the band's rows in one pass, smoothing,
// and the curve operations.
#include "image/binarization/HistoRow.h"

#include "framework/Errors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

constexpr int StripWidthUnit = 8;
constexpr int MinBandHeight = 8;
// Sides are never larger than an image's; this also keeps a strip's counts
// and area within 32 bits.
constexpr int MaxSide = 32512;
// Pairs whose levels differ by at most this are flat.
constexpr int FlatPairSpread = 4;

// ceil (value / divisor), at most MaxSide.
int SideOf( int64_t value, int64_t divisor )
{
	return static_cast<int>( std::min<int64_t>( CeilDiv( value, divisor ), MaxSide ) );
}

// Entry t becomes the sum of the difference entries below t; entry 0 is 0.
void RunningSum( const int64_t* diff, int64_t* block )
{
	block[0] = 0;
	for( int t = 1; t < PositionCount; t++ ) {
		block[t] = block[t - 1] + diff[t - 1];
	}
}

} // namespace

CStripGeometry CStripGeometry::Of( int width, int height, int xResolution, int yResolution )
{
	TWK_ASSERT( width >= 1 && height >= 1 );
	CStripGeometry g;
	g.Width = width;
	g.Height = height;
	g.StripWidth = xResolution > 0 ? std::max( StripWidthUnit, StripWidthUnit * SideOf( xResolution, 4 * StripWidthUnit ) ) : StripWidthUnit;
	g.BandHeight = yResolution > 0 ? std::max( MinBandHeight, SideOf( yResolution, 4 ) ) : MinBandHeight;
	g.StripWidth = std::min( g.StripWidth, MaxSide );
	g.StripArea = g.StripWidth * g.BandHeight;
	g.StripAreaRoot = static_cast<int>( std::sqrt( static_cast<double>( g.StripArea ) ) );
	g.StripCount = ( width + g.StripWidth - 1 ) / g.StripWidth;
	g.LastStripWidth = width % g.StripWidth == 0 ? g.StripWidth : width % g.StripWidth;
	return g;
}

int64_t SumRange( const int64_t* block, int from, int to )
{
	int64_t sum = 0;
	for( int i = from; i <= to; i++ ) {
		sum += block[i];
	}
	return sum;
}

int FirstMaximum( const int64_t* block, int from, int to )
{
	int best = from;
	for( int k = from + 1; k <= to; k++ ) {
		if( block[k] > block[best] ) {
			best = k;
		}
	}
	return best;
}

void Smooth121( int64_t* block, int n )
{
	int64_t before = block[0];
	for( int i = 1; i + 1 < n; i++ ) {
		const int64_t current = block[i];
		block[i] = ( before + 2 * current + block[i + 1] ) / 4;
		before = current;
	}
}

void BoxFilter5( int64_t* block, int n, int last )
{
	TWK_ASSERT( n <= PositionCount && last < n );
	int64_t sums[PositionCount + 1];
	sums[0] = 0;
	for( int i = 0; i < n; i++ ) {
		sums[i + 1] = sums[i] + block[i];
	}
	for( int i = 0; i < n; i++ ) {
		if( i < 1 || i > last ) {
			block[i] = 0;
			continue;
		}
		const int from = std::max( i - 2, 0 );
		const int to = std::min( i + 2, n - 1 );
		block[i] = ( sums[to + 1] - sums[from] ) / ( to - from + 1 );
	}
}

void BoxFilter5All( int64_t* block, int n )
{
	TWK_ASSERT( n <= PositionCount );
	int64_t sums[PositionCount + 1];
	sums[0] = 0;
	for( int i = 0; i < n; i++ ) {
		sums[i + 1] = sums[i] + block[i];
	}
	for( int i = 0; i < n; i++ ) {
		const int from = std::max( i - 2, 0 );
		const int to = std::min( i + 2, n - 1 );
		block[i] = ( sums[to + 1] - sums[from] ) / ( to - from + 1 );
	}
}

double WeightedMeanIndex( const int64_t* block, int from, int to )
{
	int64_t moments = 0;
	int64_t sum = 0;
	for( int i = from; i <= to; i++ ) {
		moments += i * block[i];
		sum += block[i];
	}
	if( sum == 0 ) {
		return ( from + to ) / 2;
	}
	return static_cast<double>( moments ) / static_cast<double>( sum );
}

CHistoRow::CHistoRow( const CStripGeometry& geometry ) : geometry( geometry )
{
	TWK_ASSERT( geometry.StripWidth >= StripWidthUnit && geometry.StripWidth % StripWidthUnit == 0 );
	TWK_ASSERT( geometry.StripCount >= 1 );
	const size_t strips = static_cast<size_t>( geometry.StripCount );
	levelCounts.resize( strips * LevelCount );
	flatPairCounts.resize( strips * LevelCount );
	crossingCounts.resize( strips * PositionCount );
	contrastSums.resize( strips * PositionCount );
	eulerCounts.resize( strips * PositionCount );
	this->strips.resize( strips );
}

void CHistoRow::Reset()
{
	for( Twk::CArray<int64_t>* block : { &levelCounts, &flatPairCounts, &crossingCounts, &contrastSums, &eulerCounts } ) {
		std::fill( block->begin(), block->end(), 0 );
	}
	std::fill( strips.begin(), strips.end(), EmptyStripDesc() );
	RowCount = 0;
	Analysed = false;
	ThresholdsDone = false;
}

CStripHistograms CHistoRow::Histograms( int strip ) const
{
	TWK_ASSERT( strip >= 0 && strip < geometry.StripCount );
	const size_t levels = static_cast<size_t>( strip ) * LevelCount;
	const size_t positions = static_cast<size_t>( strip ) * PositionCount;
	return CStripHistograms{ levelCounts.data() + levels, flatPairCounts.data() + levels, crossingCounts.data() + positions,
		contrastSums.data() + positions, eulerCounts.data() + positions };
}

const CStripDesc& CHistoRow::Neighbour( int strip ) const
{
	if( RowCount == 0 || strip < 0 || strip >= geometry.StripCount ) {
		return EmptyStripDesc();
	}
	return strips[static_cast<size_t>( strip )];
}

void CHistoRow::Fill( const uint8_t* const* rows, int rowCount )
{
	TWK_ASSERT( rows != nullptr && rowCount >= 1 );
	CPairTable pairs{};
	for( int strip = 0; strip < geometry.StripCount; strip++ ) {
		const int width = strip + 1 == geometry.StripCount ? geometry.LastStripWidth : geometry.StripWidth;
		if( width >= 2 && rowCount >= 2 ) {
			FillStrip( strip, rows, rowCount, strip * geometry.StripWidth, width, pairs );
		}
	}
}

// One pass over the strip counts, per centre pixel, its two pairs in a table
// of (level, neighbour level) and its block's lowest level; the histograms
// follow from these counts and from the strip's border rows and columns.
//
// E: a block with v pixels, e 4-adjacent pairs and f full blocks of level at
// least t adds v - 2e + 4f (1 for one such pixel, -1 for three, 2 for a
// diagonal pair, else 0). A pixel, pair or block of level, lowest level or
// lowest level m is at least t for t in 1..m: -1 at m in difference entries
// (entry 0 sums to 0 over every block), weighted by the blocks holding it.
void CHistoRow::FillStrip( int strip, const uint8_t* const* rows, int rowCount, int x0, int width, CPairTable& pairs )
{
	const size_t levels = static_cast<size_t>( strip ) * LevelCount;
	const size_t positions = static_cast<size_t>( strip ) * PositionCount;
	int64_t* a = levelCounts.data() + levels;
	int64_t* b = flatPairCounts.data() + levels;
	// Two copies, by column parity, so that neighbouring blocks of one level
	// do not wait on each other.
	int64_t lowest[2 * LevelCount] = {};
	uint64_t used = 0;
	for( int y = 1; y < rowCount; y++ ) {
		const uint8_t* above = rows[y - 1] + x0;
		const uint8_t* row = rows[y] + x0;
		int l = row[0] >> 2;
		int d = above[0] >> 2;
		for( int x = 1; x < width; x++ ) {
			const int p = row[x] >> 2;
			const int u = above[x] >> 2;
			used |= uint64_t{ 1 } << p;
			uint32_t* own = pairs.data() + p * LevelCount;
			own[l]++;
			own[LevelCount * LevelCount + u]++;
			lowest[( x & 1 ) * LevelCount + std::min( std::min( p, l ), std::min( d, u ) )]++;
			l = p;
			d = u;
		}
	}

	// Difference entries: a pair adds at the ends of its level interval, and
	// one running sum makes the counts.
	int64_t cDiff[LevelCount] = {};
	int64_t dDiff[LevelCount] = {};
	int64_t eDiff[LevelCount] = {};
	for( uint64_t rest = used; rest != 0; rest &= rest - 1 ) {
		const int p = std::countr_zero( rest );
		uint32_t* own = pairs.data() + p * LevelCount;
		for( int q = 0; q < LevelCount; q++ ) {
			const int64_t n = own[q] + own[LevelCount * LevelCount + q];
			if( n == 0 ) {
				continue;
			}
			own[q] = 0;
			own[LevelCount * LevelCount + q] = 0;
			a[p] += n;
			const int lo = std::min( p, q );
			const int hi = std::max( p, q );
			cDiff[lo] += n;
			cDiff[hi] -= n;
			dDiff[lo] += n * ( hi - lo );
			dDiff[hi] -= n * ( hi - lo );
			if( hi - lo <= FlatPairSpread ) {
				b[p] += n;
				b[q] += n;
			}
			// Inside the strip two blocks hold each pair.
			eDiff[lo] += 2 * 2 * n;
		}
	}
	// Every centre pixel has two pairs and lies in four blocks.
	for( int l = 0; l < LevelCount; l++ ) {
		a[l] /= 2;
		eDiff[l] -= 4 * a[l] + 4 * ( lowest[l] + lowest[LevelCount + l] );
	}
	// The border: pixels in fewer blocks, pairs of the last row and column
	// in one block, those of the first row and column not in the table.
	const auto level = [&]( int x, int y ) { return rows[y][x0 + x] >> 2; };
	const auto pixel = [&]( int x, int y, int64_t blocks ) { eDiff[level( x, y )] -= blocks; };
	const auto pair = [&]( int x, int y, int xx, int yy, int64_t blocks ) { eDiff[std::min( level( x, y ), level( xx, yy ) )] += 2 * blocks; };
	const int last = rowCount - 1;
	for( int x = 1; x < width; x++ ) {
		pixel( x, 0, 2 );
		pixel( x, last, -2 );
		pair( x - 1, 0, x, 0, 1 );
		pair( x - 1, last, x, last, -1 );
	}
	for( int y = 1; y < rowCount; y++ ) {
		pixel( 0, y, 2 );
		pixel( width - 1, y, -2 );
		pair( 0, y - 1, 0, y, 1 );
		pair( width - 1, y - 1, width - 1, y, -1 );
	}
	pixel( 0, 0, 1 );
	pixel( width - 1, 0, -1 );
	pixel( 0, last, -1 );
	pixel( width - 1, last, 1 );
	RunningSum( cDiff, crossingCounts.data() + positions );
	RunningSum( dDiff, contrastSums.data() + positions );
	RunningSum( eDiff, eulerCounts.data() + positions );
}

void CHistoRow::Smooth()
{
	for( int strip = 0; strip < geometry.StripCount; strip++ ) {
		const size_t levels = static_cast<size_t>( strip ) * LevelCount;
		const size_t positions = static_cast<size_t>( strip ) * PositionCount;
		int64_t* b = flatPairCounts.data() + levels;
		Smooth121( b, LevelCount );
		BoxFilter5All( b, LevelCount );
		int64_t* e = eulerCounts.data() + positions;
		for( int t = 0; t < PositionCount; t++ ) {
			e[t] = std::abs( e[t] );
		}
		for( int64_t* block : { contrastSums.data() + positions, crossingCounts.data() + positions, e } ) {
			Smooth121( block, PositionCount );
			BoxFilter5( block, PositionCount, PositionCount - 2 );
		}
	}
}

} // namespace Image
