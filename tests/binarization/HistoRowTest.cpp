// Row-band histograms of the gray-level threshold analysis: the geometry of
// strips and bands, the curve operations, and the filled histograms beside a
// direct count of pixels, pairs and 2 x 2 blocks.
#include "image/binarization/HistoRow.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Image::CHistoRow;
using Image::CStripGeometry;
using Image::CStripHistograms;
using Image::LevelCount;
using Image::PositionCount;

// A band of rows of gray values, width x rows.
struct CBand {
	int Width = 0;
	std::vector<std::vector<uint8_t>> Rows;

	CBand( int width, int rows, uint8_t value = 0 ) : Width( width ), Rows( static_cast<size_t>( rows ), std::vector<uint8_t>( width, value ) ) {}
	uint8_t& At( int x, int y ) { return Rows[static_cast<size_t>( y )][static_cast<size_t>( x )]; }
	// The pointers lead into Rows, so they hold only while the band lives and its rows are not
	// resized.
	std::vector<const uint8_t*> Pointers() const
	{
		std::vector<const uint8_t*> pointers;
		for( const auto& row : Rows ) {
			pointers.push_back( row.data() );
		}
		return pointers;
	}
};

// A filled (not smoothed) band of the band's width, strips of stripWidth.
CHistoRow Filled( const CBand& band, int stripWidth = 8 )
{
	// Zero resolutions give strips of 8, and the three fields that describe the strips are then
	// replaced together, since they must agree. Width 17 in strips of 8 makes 3 strips, the last 1
	// wide. stripWidth has to be a multiple of 8, or the CHistoRow constructor rejects the
	// geometry.
	CStripGeometry geometry = CStripGeometry::Of( band.Width, static_cast<int>( band.Rows.size() ), 0, 0 );
	geometry.StripWidth = stripWidth;
	geometry.StripCount = ( band.Width + stripWidth - 1 ) / stripWidth;
	geometry.LastStripWidth = band.Width % stripWidth == 0 ? stripWidth : band.Width % stripWidth;
	CHistoRow row( geometry );
	// The temporary vector of pointers lives until the end of this statement, so Fill has to
	// finish its reading within the call.
	row.Fill( band.Pointers().data(), static_cast<int>( band.Rows.size() ) );
	return row;
}

// Copies the entries, which lets whole histograms be compared and keeps their values when the row
// is smoothed later.
std::vector<int64_t> Block( const int64_t* block, int n )
{
	return std::vector<int64_t>( block, block + n );
}

TEST( HistoRowTest, GeometryFollowsTheResolutions )
{
	// The sides agree with a quarter of the resolution rounded up, at least 8, and the width then
	// goes up to a multiple of 8. For 33 the quarter is 8.25, so the band is 9 high and the strip
	// 16 wide; for 300 it is 75 and 80.
	const struct {
		int XResolution;
		int YResolution;
		int StripWidth;
		int BandHeight;
	} cases[] = {
		{ 300, 300, 80, 75 },
		{ 0, 0, 8, 8 },
		{ 204, 196, 56, 49 },
		{ 72, 72, 24, 18 },
		{ 10, 10, 8, 8 },
		{ 33, 33, 16, 9 },
		{ 600, 600, 152, 150 },
		// Hostile resolutions: sides of at most an image's.
		{ 2000000000, 2000000000, 32512, 32512 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( std::to_string( c.XResolution ) + " x " + std::to_string( c.YResolution ) );
		const CStripGeometry g = CStripGeometry::Of( 1000, 700, c.XResolution, c.YResolution );
		EXPECT_EQ( g.StripWidth, c.StripWidth );
		EXPECT_EQ( g.BandHeight, c.BandHeight );
		// The cap on the sides matters here: 32512 x 32512 is 1057030144, which still fits a
		// 32-bit int.
		EXPECT_EQ( g.StripArea, c.StripWidth * c.BandHeight );
		EXPECT_EQ( g.StripAreaRoot, static_cast<int>( std::sqrt( static_cast<double>( g.StripArea ) ) ) );
	}
	// 80 x 75 is 6000, whose root 77.46 is cut to 77.
	EXPECT_EQ( CStripGeometry::Of( 10, 10, 300, 300 ).StripAreaRoot, 77 );

	// The count rounds up and the last strip takes the remainder: 1000 is 12 x 80 + 40. An exact
	// multiple such as 800 keeps a full last strip of 80, not one of width 0.
	const struct {
		int Width;
		int StripCount;
		int LastStripWidth;
	} strips[] = { { 1000, 13, 40 }, { 800, 10, 80 }, { 801, 11, 1 }, { 79, 1, 79 }, { 1, 1, 1 } };
	for( const auto& s : strips ) {
		const CStripGeometry g = CStripGeometry::Of( s.Width, 100, 300, 300 );
		EXPECT_EQ( g.StripCount, s.StripCount ) << s.Width;
		EXPECT_EQ( g.LastStripWidth, s.LastStripWidth ) << s.Width;
	}
	EXPECT_INTERNAL_ERROR( CStripGeometry::Of( 0, 10, 300, 300 ) );
	CStripGeometry odd = CStripGeometry::Of( 100, 100, 0, 0 );
	odd.StripWidth = 12;
	// A strip width of 12 is not a multiple of 8. The braces matter, since CHistoRow( odd ) as a
	// statement would declare a variable named odd.
	EXPECT_INTERNAL_ERROR( CHistoRow{ odd } );
}

TEST( HistoRowTest, CurveOperations )
{
	int64_t block[] = { 0, 4, 0, 8, 8 };
	// Inner entries become ( left + 2 x own + right ) / 4 from the values before smoothing, and
	// the ends stay. Entry 2 is ( 4 + 0 + 8 ) / 4 = 3; with the already smoothed 2 on its left it
	// would be 2.
	Image::Smooth121( block, 5 );
	EXPECT_EQ( Block( block, 5 ), ( std::vector<int64_t>{ 0, 2, 3, 6, 8 } ) );
	// Truncation towards zero for negative sums.
	int64_t negative[] = { -1, -1, -1 };
	Image::Smooth121( negative, 3 );
	EXPECT_EQ( negative[1], -1 );
	int64_t rounding[] = { 0, 0, 3 };
	Image::Smooth121( rounding, 3 );
	EXPECT_EQ( rounding[1], 0 );

	// The box filter of 65 positions keeps entries 1 to last; 0 and 64 become 0.
	std::vector<int64_t> ones( PositionCount, 5 );
	// The divisor is the number of entries the window really covers, so a flat curve stays flat
	// near the ends: entry 1 averages entries 0 to 3, 20 / 4 = 5.
	Image::BoxFilter5( ones.data(), PositionCount, PositionCount - 2 );
	EXPECT_EQ( ones[0], 0 );
	EXPECT_EQ( ones[64], 0 );
	EXPECT_EQ( ones[1], 5 );
	EXPECT_EQ( ones[63], 5 );
	std::vector<int64_t> spike( PositionCount, 0 );
	spike[10] = 5;
	spike[1] = 8;
	Image::BoxFilter5( spike.data(), PositionCount, 62 );
	EXPECT_EQ( spike[1], 2 ); // ( 0 + 8 + 0 + 0 ) / 4 entries
	EXPECT_EQ( spike[3], 1 ); // ( 8 + 0 + 0 + 0 + 0 ) / 5
	for( int i = 8; i <= 12; i++ ) {
		EXPECT_EQ( spike[static_cast<size_t>( i )], 1 ) << i;
	}
	EXPECT_EQ( spike[13], 0 );
	EXPECT_EQ( spike[63], 0 );
	// The whole-block form computes entry 0 too.
	std::vector<int64_t> levels( LevelCount, 0 );
	levels[0] = 9;
	levels[63] = 6;
	// At the ends the window shrinks to three entries: 9 / 3 = 3 at entry 0 and 6 / 3 = 2 at entry
	// 63. Entries 2 and 61 have the full five and give 9 / 5 and 6 / 5, both cut to 1.
	Image::BoxFilter5All( levels.data(), LevelCount );
	EXPECT_EQ( levels[0], 3 );
	EXPECT_EQ( levels[2], 1 );
	EXPECT_EQ( levels[63], 2 );
	EXPECT_EQ( levels[61], 1 );

	int64_t weights[] = { 0, 0, 0, 1, 0, 3, 0 };
	// ( 3 x 1 + 5 x 3 ) / 4 = 4.5.
	EXPECT_DOUBLE_EQ( Image::WeightedMeanIndex( weights, 0, 6 ), 4.5 );
	// A range without weight gives its middle instead of dividing by zero: 1 for 0 to 2, and 6 for
	// the single index 6.
	EXPECT_DOUBLE_EQ( Image::WeightedMeanIndex( weights, 0, 2 ), 1.0 );
	EXPECT_DOUBLE_EQ( Image::WeightedMeanIndex( weights, 3, 6 ), 4.5 );
	EXPECT_DOUBLE_EQ( Image::WeightedMeanIndex( weights, 6, 6 ), 6.0 );
	EXPECT_EQ( Image::SumRange( weights, 3, 5 ), 4 );
	// A range whose end lies before its start is empty and sums to 0.
	EXPECT_EQ( Image::SumRange( weights, 4, 3 ), 0 );
}

TEST( HistoRowTest, UniformStripCountsOneLevel )
{
	const CBand band( 8, 6, 101 ); // level 25
	const CHistoRow row = Filled( band );
	const CStripHistograms h = row.Histograms( 0 );
	for( int l = 0; l < LevelCount; l++ ) {
		// Only pixels with a left and an upper neighbour inside the strip are counted as centres,
		// so 8 x 6 pixels give 7 x 5.
		EXPECT_EQ( h.A[l], l == 25 ? 7 * 5 : 0 ) << l;
		// Two pairs per centre pixel, two counts per pair.
		EXPECT_EQ( h.B[l], l == 25 ? 4 * 7 * 5 : 0 ) << l;
	}
	for( int t = 0; t < PositionCount; t++ ) {
		EXPECT_EQ( h.C[t], 0 );
		EXPECT_EQ( h.D[t], 0 );
		EXPECT_EQ( h.E[t], 0 );
	}
}

TEST( HistoRowTest, TwoLevelStripsCountTheirEdgePairs )
{
	// Levels 10 and 50 (gray 40 and 200) on either side of a straight edge.
	CBand straight( 16, 10, 40 );
	for( int y = 0; y < 10; y++ ) {
		for( int x = 0; x < 16; x++ ) {
			// 43 and 40 both fall in level 10, and 200 and 203 both in level 50, so the exact gray
			// inside a level must not change the counts.
			straight.At( x, y ) = x >= 6 ? 200 : 43;
		}
	}
	// A dark 4 x 3 rectangle inside a light strip.
	CBand square( 16, 10, 40 );
	for( int y = 4; y < 7; y++ ) {
		for( int x = 5; x < 9; x++ ) {
			square.At( x, y ) = 203;
		}
	}
	// The straight edge crosses rows 1 to 9, one pair each; row 0 holds no centre pixels. The
	// rectangle has 4 pairs along its top and bottom and 3 along each side. Its four corners each
	// make a block with one dark pixel, hence 4, while blocks on a straight edge have two dark
	// pixels side by side and add 0.
	const struct {
		const char* Name;
		const CBand& Band;
		int64_t EdgePairs;
		int64_t Euler;
	} cases[] = { { "straight edge", straight, 9, 0 }, { "rectangle", square, 2 * 4 + 2 * 3, 4 } };
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CHistoRow row = Filled( c.Band, 16 );
		const CStripHistograms h = row.Histograms( 0 );
		for( int t = 0; t < PositionCount; t++ ) {
			// A pair of levels 10 and 50 is split by the positions above the lower level up to and
			// including the higher one, 11 to 50.
			const bool split = t >= 11 && t <= 50;
			EXPECT_EQ( h.C[t], split ? c.EdgePairs : 0 ) << t;
			EXPECT_EQ( h.D[t], 40 * h.C[t] ) << t;
			EXPECT_EQ( h.E[t], split ? c.Euler : 0 ) << t;
		}
		// Levels 40 apart never make a flat pair: 270 pairs, each other one counted twice.
		EXPECT_EQ( Image::SumRange( h.B, 0, 63 ), 2 * ( 270 - c.EdgePairs ) );
	}
}

TEST( HistoRowTest, BorderPixelsAreOnlyNeighbours )
{
	// Row 0 and column 0 of each strip at level 60, the rest at level 0.
	CBand band( 16, 5, 0 );
	for( int x = 0; x < 16; x++ ) {
		band.At( x, 0 ) = 240;
	}
	for( int y = 0; y < 5; y++ ) {
		band.At( 0, y ) = 240;
		band.At( 8, y ) = 240;
	}
	const CHistoRow row = Filled( band, 8 );
	for( int strip = 0; strip < 2; strip++ ) {
		const CStripHistograms h = row.Histograms( strip );
		EXPECT_EQ( h.A[60], 0 );
		// The centres are columns 1 to 7 of rows 1 to 4, all at level 0; the border's level 60
		// never enters A.
		EXPECT_EQ( h.A[0], 7 * 4 );
		// Each border pixel next to a centre pixel splits every position 1..60.
		EXPECT_EQ( h.C[1], 7 + 4 );
		EXPECT_EQ( h.C[60], 7 + 4 );
		EXPECT_EQ( h.C[61], 0 );
	}
	// The second strip's column 0 (x = 8) is never paired with x = 7.
	CBand inside( 16, 5, 0 );
	for( int y = 0; y < 5; y++ ) {
		inside.At( 7, y ) = 240;
	}
	const CHistoRow split = Filled( inside, 8 );
	EXPECT_EQ( split.Histograms( 1 ).C[30], 0 );
	// In the first strip x = 7 is an ordinary centre column, so its pairs with x = 6 count in rows
	// 1 to 4.
	EXPECT_EQ( split.Histograms( 0 ).C[30], 4 );
}

TEST( HistoRowTest, NarrowStripsAndSingleRowsStayZero )
{
	// Width 17 in strips of 8 leaves a last strip one pixel wide, which has no centre pixel
	// whatever its values are.
	CBand band( 17, 4, 0 );
	for( int y = 0; y < 4; y++ ) {
		for( int x = 0; x < 17; x++ ) {
			band.At( x, y ) = static_cast<uint8_t>( ( x * 37 + y * 91 ) % 256 );
		}
	}
	const CHistoRow row = Filled( band, 8 );
	const CStripHistograms last = row.Histograms( 2 );
	EXPECT_EQ( Image::SumRange( last.A, 0, 63 ) + Image::SumRange( last.B, 0, 63 ), 0 );
	EXPECT_EQ( Image::SumRange( last.C, 0, 64 ) + Image::SumRange( last.D, 0, 64 ) + Image::SumRange( last.E, 0, 64 ), 0 );
	// The full strip beside it must have counts, so the zeros above do not come from a band that
	// was never filled.
	EXPECT_GT( Image::SumRange( row.Histograms( 1 ).C, 0, 64 ), 0 );

	CBand one( 16, 1, 0 );
	// The strongest possible jump lies in row 0, but a single row has no row of centre pixels to
	// pair it from.
	one.At( 3, 0 ) = 255;
	const CHistoRow oneRow = Filled( one, 8 );
	EXPECT_EQ( Image::SumRange( oneRow.Histograms( 0 ).B, 0, 63 ), 0 );
	EXPECT_EQ( Image::SumRange( oneRow.Histograms( 0 ).C, 0, 64 ), 0 );
}

// The histograms of random strips beside their definitions, counted directly.
TEST( HistoRowTest, FilledHistogramsMatchADirectCount )
{
	std::mt19937 random( 12 );
	for( int trial = 0; trial < 12; trial++ ) {
		const int width = 2 + static_cast<int>( random() % 30 );
		const int rows = 2 + static_cast<int>( random() % 12 );
		CBand band( width, rows );
		// Few levels make ties, saddles and flat pairs frequent.
		const int spread = trial % 2 == 0 ? 24 : 256;
		for( int y = 0; y < rows; y++ ) {
			for( int x = 0; x < width; x++ ) {
				// A spread of 24 gives grays 88 to 111, levels 22 to 27, so differences lie around
				// the flat limit of 4. With 256 the offsets cancel out and the gray runs over 0 to
				// 255.
				band.At( x, y ) = static_cast<uint8_t>( 100 + static_cast<int>( random() % spread ) - spread / 2 + ( spread == 256 ? 28 : 0 ) );
			}
		}
		const CHistoRow row = Filled( band, 8 * ( 1 + static_cast<int>( random() % 3 ) ) );
		const CStripGeometry& g = row.Geometry();
		for( int strip = 0; strip < g.StripCount; strip++ ) {
			const int x0 = strip * g.StripWidth;
			const int w = strip + 1 == g.StripCount ? g.LastStripWidth : g.StripWidth;
			std::vector<int64_t> a( LevelCount );
			std::vector<int64_t> b( LevelCount );
			std::vector<int64_t> c( PositionCount );
			std::vector<int64_t> d( PositionCount );
			std::vector<int64_t> e( PositionCount );
			// Coordinates are relative to the strip, and the loops start at 1, so x - 1 and y - 1
			// never leave it.
			const auto level = [&]( int x, int y ) { return band.At( x0 + x, y ) / 4; };
			for( int y = 1; y < rows && w >= 2; y++ ) {
				for( int x = 1; x < w; x++ ) {
					const int p = level( x, y );
					a[static_cast<size_t>( p )]++;
					for( const int q : { level( x - 1, y ), level( x, y - 1 ) } ) {
						// The flat and the split count do not exclude each other. Levels 22 and 25
						// add one to B at both levels and also split positions 23, 24 and 25.
						if( std::abs( p - q ) <= 4 ) {
							b[static_cast<size_t>( p )]++;
							b[static_cast<size_t>( q )]++;
						}
						for( int t = 1; t < PositionCount; t++ ) {
							if( std::min( p, q ) < t && t <= std::max( p, q ) ) {
								c[static_cast<size_t>( t )]++;
								// The whole difference is added at each split position: levels 10
								// and 13 add 3 at 11, 12 and 13.
								d[static_cast<size_t>( t )] += std::abs( p - q );
							}
						}
					}
					// The block's quad pattern at every position: one dark pixel
					// +1, three -1, a dark diagonal pair +2.
					for( int t = 1; t < PositionCount; t++ ) {
						const bool pd = p >= t;
						const bool ld = level( x - 1, y ) >= t;
						const bool ud = level( x, y - 1 ) >= t;
						const bool dd = level( x - 1, y - 1 ) >= t;
						const int dark = pd + ld + ud + dd;
						// With two dark pixels, pd == dd means that they lie on one diagonal:
						// either this pixel and its opposite, or the other two. Two dark pixels
						// side by side add nothing.
						const bool diagonal = dark == 2 && pd == dd;
						e[static_cast<size_t>( t )] += dark == 1 ? 1 : dark == 3 ? -1 : diagonal ? 2 : 0;
					}
				}
			}
			const CStripHistograms h = row.Histograms( strip );
			SCOPED_TRACE( "trial " + std::to_string( trial ) + " strip " + std::to_string( strip ) );
			EXPECT_EQ( Block( h.A, LevelCount ), a );
			EXPECT_EQ( Block( h.B, LevelCount ), b );
			EXPECT_EQ( Block( h.C, PositionCount ), c );
			EXPECT_EQ( Block( h.D, PositionCount ), d );
			EXPECT_EQ( Block( h.E, PositionCount ), e );
		}
	}
}

TEST( HistoRowTest, SmoothingAndReset )
{
	CBand band( 16, 9, 0 );
	std::mt19937 random( 3 );
	for( auto& line : band.Rows ) {
		for( uint8_t& value : line ) {
			value = static_cast<uint8_t>( random() );
		}
	}
	CHistoRow row = Filled( band, 16 );
	// B, E and A are copied before Smooth, as the expected curves below must start from the
	// unsmoothed counts.
	const std::vector<int64_t> b = Block( row.Histograms( 0 ).B, LevelCount );
	std::vector<int64_t> e = Block( row.Histograms( 0 ).E, PositionCount );
	const std::vector<int64_t> a = Block( row.Histograms( 0 ).A, LevelCount );
	row.Smooth();
	const CStripHistograms h = row.Histograms( 0 );
	for( const int64_t* block : { h.C, h.D, h.E } ) {
		EXPECT_EQ( block[0], 0 );
		EXPECT_EQ( block[64], 0 );
	}
	EXPECT_EQ( Block( h.A, LevelCount ), a );
	std::vector<int64_t> expectedB = b;
	Image::Smooth121( expectedB.data(), LevelCount );
	Image::BoxFilter5All( expectedB.data(), LevelCount );
	EXPECT_EQ( Block( h.B, LevelCount ), expectedB );
	// The absolute value has to come before the smoothing. E takes both signs, and neighbours such
	// as 4 and -4 would otherwise cancel out in the averages.
	for( int64_t& value : e ) {
		value = std::abs( value );
	}
	Image::Smooth121( e.data(), PositionCount );
	Image::BoxFilter5( e.data(), PositionCount, 63 );
	EXPECT_EQ( Block( h.E, PositionCount ), e );

	// Gives the strip and the row a state that Reset has to clear; the threshold level makes the
	// strip count as not empty.
	row.Strip( 0 ).ThresholdLevel = 12;
	row.RowCount = 9;
	row.Analysed = true;
	EXPECT_FALSE( row.Neighbour( 0 ).IsEmpty() );
	// Strips of 16 on a band of width 16 leave strip 0 alone, so both sides of it are outside.
	// Neighbour answers with an empty strip there instead of failing.
	EXPECT_TRUE( row.Neighbour( -1 ).IsEmpty() );
	EXPECT_TRUE( row.Neighbour( 1 ).IsEmpty() );
	row.Reset();
	EXPECT_EQ( row.RowCount, 0 );
	EXPECT_FALSE( row.Analysed );
	EXPECT_TRUE( row.Strip( 0 ).IsEmpty() );
	// Reset clears the histograms along with the state, so counts from an earlier band cannot add
	// to the next.
	EXPECT_EQ( Image::SumRange( row.Histograms( 0 ).B, 0, 63 ), 0 );
	EXPECT_EQ( Image::SumRange( row.Histograms( 0 ).A, 0, 63 ), 0 );
}

} // namespace
