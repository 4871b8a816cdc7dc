// The row-band processor: the ink of a segment's window over three rows in
// both modes and both senses, its neighbour and chroma-block counts, the page
// edges, against a per-pixel reference on random rows.
#include "image/color/NeighbouringLinesProcessor.h"

#include "tests/region-colors/RegionColorsFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace RegionColorsTests;
using Image::CNeighbouringLinesProcessor;

// Checks how the processor cuts three neighbouring rows to a window around a segment and counts
// ink there. For a segment [start, end) the window runs from start - 1 to end + 1, so window
// column j is page column start - 1 + j, while the extracted ink stays in page columns. Each test
// sets the width, then the rows, then processes. Line and Runs convert between run lists and pairs
// for the hand-made cases; CBand recounts the random ones pixel by pixel.
std::vector<CRleStroke> Line( std::initializer_list<std::pair<int, int>> runs )
{
	std::vector<CRleStroke> line;
	for( const auto& [start, end] : runs ) {
		line.push_back( CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) } );
	}
	line.push_back( Image::RleTerminator );
	return line;
}

// Walks up to the terminator, so the line must have one; an all-white row gives an empty list.
std::vector<std::pair<int, int>> Runs( const CRleStroke* line )
{
	std::vector<std::pair<int, int>> runs;
	for( ; !Image::IsTerminator( *line ); line++ ) {
		runs.emplace_back( line->Start, line->End );
	}
	return runs;
}

using CRuns = std::vector<std::pair<int, int>>;

TEST( NeighbouringLinesProcessorTest, EdgesOfThePageAndOfTheCounts )
{
	CNeighbouringLinesProcessor processor;
	Twk::CArray<CRleStroke> ink;
	Twk::CArray<CRleStroke> window;
	Twk::CArray<int32_t> counts;

	// A segment at the left edge: window column 0 lies outside the page.
	const std::vector<CRleStroke> black = Line( { { 0, 6 } } );
	processor.SetWidth( 6 );
	processor.SetRunLineRows( black.data(), black.data(), black.data() );
	processor.ProcessNeighbouringLines( ink, counts, false, 0, 3 );
	EXPECT_EQ( Runs( processor.BandRow( 1 ) ), ( CRuns{ { 1, 5 } } ) );
	EXPECT_EQ( Runs( ink.data() ), ( CRuns{ { 0, 3 } } ) );
	// Pixel 0 lacks the three neighbours left of the page, hence 5. Pixel 2 gets all 8 because
	// column 3, though outside the segment, is in the window.
	EXPECT_EQ( std::vector<int32_t>( counts.begin(), counts.begin() + 3 ), ( std::vector<int32_t>{ 5, 8, 8 } ) );

	// Inverted, an all-white row over [-1, 5) of a page 4 wide.
	const std::vector<CRleStroke> white = Line( {} );
	processor.SetWidth( 4 );
	processor.ExtractRleWindow( white.data(), -1, 5, window, true );
	// Inverting turns the page's white columns 0 to 3 into ink at window columns 1 to 4; columns 0
	// and 5 are off the page and stay empty.
	EXPECT_EQ( Runs( window.data() ), ( CRuns{ { 1, 5 } } ) );

	// The first and last rows: the rows beyond the page hold no ink, also inverted.
	processor.SetRunLineRows( nullptr, white.data(), nullptr );
	processor.ProcessNeighbouringLines( ink, counts, true, 0, 4 );
	EXPECT_TRUE( Runs( processor.BandRow( 0 ) ).empty() );
	EXPECT_TRUE( Runs( processor.BandRow( 2 ) ).empty() );
	EXPECT_EQ( Runs( ink.data() ), ( CRuns{ { 0, 4 } } ) );
	// With nothing above or below, only left and right neighbours count: one at each end, two
	// between. A pixel is not counted as its own neighbour.
	EXPECT_EQ( std::vector<int32_t>( counts.begin(), counts.begin() + 4 ), ( std::vector<int32_t>{ 1, 2, 2, 1 } ) );

	// All 8 neighbours ink, an isolated pixel, a white pixel inside a block.
	processor.SetWidth( 9 );
	const std::vector<CRleStroke> solid = Line( { { 0, 3 }, { 6, 9 } } );
	const std::vector<CRleStroke> middle = Line( { { 0, 3 }, { 4, 5 }, { 6, 7 }, { 8, 9 } } );
	const std::vector<CRleStroke> none = Line( {} );
	processor.SetRunLineRows( solid.data(), middle.data(), solid.data() );
	// Counts are indexed from the segment's start, 1 here, so entry 3 is page column 4 and entry 6
	// is column 7.
	processor.ProcessNeighbouringLines( ink, counts, false, 1, 8 );
	// Pixels 1 (ink in a block), 4 (isolated), 7 (white in a block).
	EXPECT_EQ( counts[0], 8 );
	EXPECT_EQ( counts[3], 0 );
	// Column 7 is white yet gets 8: three above, three below and columns 6 and 8 beside it. Counts
	// are made for white pixels too.
	EXPECT_EQ( counts[6], 8 );
	processor.SetRunLineRows( none.data(), middle.data(), none.data() );
	processor.ProcessNeighbouringLines( ink, counts, false, 4, 5 );
	EXPECT_EQ( counts[0], 0 );

	// A segment shorter than one pixel.
	EXPECT_INTERNAL_ERROR( processor.ProcessNeighbouringLines( ink, counts, false, 3, 3 ) );
	EXPECT_INTERNAL_ERROR( processor.ProcessCurrentLine( ink, false, 5, 4 ) );
}

TEST( NeighbouringLinesProcessorTest, GrayThresholdsAtTheEndsOfTheLevels )
{
	CNeighbouringLinesProcessor processor;
	processor.SetWidth( 5 );
	const std::vector<Image::CGrayColor> levels = { 0, 128, 255, 127, 255 };
	Twk::CArray<CRleStroke> window;
	// 256 is above every 8-bit level, so no pixel is ink; inverted, all five page columns are, but
	// not the window's two outer ones.
	processor.ExtractGrayWindow( levels.data(), -1, 6, 256, window, false );
	EXPECT_TRUE( Runs( window.data() ).empty() );
	processor.ExtractGrayWindow( levels.data(), -1, 6, 256, window, true );
	EXPECT_EQ( Runs( window.data() ), ( CRuns{ { 1, 6 } } ) );
	processor.ExtractGrayWindow( levels.data(), -1, 6, 128, window, false );
	// A level equal to the threshold is ink: 128 and 255 in columns 1 and 2 form one run, 127
	// breaks it, and column 4 starts another, all shifted by one.
	EXPECT_EQ( Runs( window.data() ), ( CRuns{ { 2, 4 }, { 5, 6 } } ) );
	processor.ExtractGrayWindow( levels.data(), 1, 4, 128, window, true );
	// The window starts at column 1, so the single level below 128, at column 3, lands in window
	// column 2.
	EXPECT_EQ( Runs( window.data() ), ( CRuns{ { 2, 3 } } ) );
	// No row: nothing, inverted or not.
	processor.ExtractGrayWindow( nullptr, -1, 6, 0, window, true );
	EXPECT_TRUE( Runs( window.data() ).empty() );
}

// The reference: one flag per page column and row, ink read pixel by pixel.
struct CBand {
	int Width = 0;
	// Rows y - 1, y, y + 1; empty outside the page.
	std::vector<uint8_t> Rows[3];
	bool IsOutside[3] = {};

	bool Ink( int row, int x, bool inverted ) const
	{
		// This test comes before the inversion, so pixels off the page are never ink in either
		// sense.
		if( IsOutside[row] || x < 0 || x >= Width ) {
			return false;
		}
		return ( Rows[row][static_cast<size_t>( x )] != 0 ) != inverted;
	}
};

TEST( NeighbouringLinesProcessorTest, EveryCountEqualsAPixelByPixelCount )
{
	std::mt19937 random( 84 );
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	CNeighbouringLinesProcessor processor;
	Twk::CArray<CRleStroke> ink;
	Twk::CArray<CRleStroke> current;
	Twk::CArray<int32_t> counts;
	Twk::CArray<int32_t> blocks;
	for( int trial = 0; trial < 3000; trial++ ) {
		SCOPED_TRACE( trial );
		const int width = uniform( 1, 40 );
		// Four trials in a row cover both modes in both senses: runs, gray, runs inverted, gray
		// inverted.
		const bool gray = trial % 2 == 1;
		const bool inverted = trial % 4 >= 2;
		// Both ends are drawn on purpose: 0 makes every level ink, 256 none.
		const int threshold = uniform( 0, 256 );
		CBand band;
		band.Width = width;
		std::vector<Image::CGrayColor> levels[3];
		std::vector<CRleStroke> lines[3];
		for( int row = 0; row < 3; row++ ) {
			// The middle row must exist; the other two are left out about once in six.
			band.IsOutside[row] = row != 1 && uniform( 0, 5 ) == 0;
			levels[row].resize( static_cast<size_t>( width ) );
			band.Rows[row].resize( static_cast<size_t>( width ) );
			// Density 0 gives an all-white row and 10 an all-black one, as the draw compared with
			// it runs from 0 to 9.
			const int density = uniform( 0, 10 );
			for( int x = 0; x < width; x++ ) {
				levels[row][static_cast<size_t>( x )] = static_cast<Image::CGrayColor>( uniform( 0, 255 ) );
				band.Rows[row][static_cast<size_t>( x )] =
					gray ? ( levels[row][static_cast<size_t>( x )] >= threshold ? 1 : 0 ) : ( uniform( 0, 9 ) < density ? 1 : 0 );
			}
			lines[row] = RunsOf( band.Rows[row] );
		}
		processor.SetWidth( width );
		if( gray ) {
			processor.SetGrayRows( threshold, band.IsOutside[0] ? nullptr : levels[0].data(), levels[1].data(),
				band.IsOutside[2] ? nullptr : levels[2].data() );
		} else {
			processor.SetRunLineRows( band.IsOutside[0] ? nullptr : lines[0].data(), lines[1].data(), band.IsOutside[2] ? nullptr : lines[2].data() );
		}
		// Segments touching either edge, or both, half of the time.
		const int start = uniform( 0, 1 ) == 0 ? 0 : uniform( 0, width - 1 );
		// start is at most width - 1, so the segment has at least one pixel; an empty one would
		// raise.
		const int end = uniform( 0, 1 ) == 0 ? width : uniform( start + 1, width );
		const int length = end - start;
		processor.ProcessNeighbouringLines( ink, counts, inverted, start, end );

		for( int row = 0; row < 3; row++ ) {
			// Two columns more than the segment, one on each side; a run reaching past them makes
			// FlagsOf throw.
			const std::vector<uint8_t> flags = FlagsOf( processor.BandRow( row ), length + 2 );
			for( int j = 0; j < length + 2; j++ ) {
				ASSERT_EQ( flags[static_cast<size_t>( j )] != 0, band.Ink( row, start - 1 + j, inverted ) ) << "row " << row << " column " << j;
			}
		}
		const std::vector<uint8_t> inkFlags = FlagsOf( ink.data(), width );
		for( int x = 0; x < width; x++ ) {
			// The ink is clipped to the segment: the window's side columns serve the counts and
			// must not appear here.
			ASSERT_EQ( inkFlags[static_cast<size_t>( x )] != 0, x >= start && x < end && band.Ink( 1, x, inverted ) ) << x;
		}
		for( int i = 0; i < length; i++ ) {
			const int x = start + i;
			int expected = 0;
			for( int row = 0; row < 3; row++ ) {
				for( int dx = -1; dx <= 1; dx++ ) {
					expected += ( row != 1 || dx != 0 ) && band.Ink( row, x + dx, inverted ) ? 1 : 0;
				}
			}
			ASSERT_EQ( counts[static_cast<size_t>( i )], expected ) << x;
		}
		// ox is the phase of the two-column blocks, and the partner row above or below completes a
		// block of four pixels.
		for( const int ox : { 0, 1 } ) {
			for( const int partner : { 0, 2 } ) {
				processor.CountBlockPixels( processor.BandRow( 1 ), processor.BandRow( partner ), ox, blocks );
				for( int i = 0; i < length; i++ ) {
					const int x = start + i;
					// For x = 5, phase 0 gives columns 4 and 5, phase 1 gives 5 and 6. The first
					// column is never left of start - 1 nor the second right of end, so the window
					// holds both.
					const int first = x - ( ( ( x - ox ) & 1 ) != 0 ? 1 : 0 );
					int expected = 0;
					for( const int row : { 1, partner } ) {
						expected += ( band.Ink( row, first, inverted ) ? 1 : 0 ) + ( band.Ink( row, first + 1, inverted ) ? 1 : 0 );
					}
					ASSERT_EQ( blocks[static_cast<size_t>( i )], expected ) << "ox " << ox << " x " << x;
				}
			}
		}
		processor.ProcessCurrentLine( current, inverted, start, end );
		// Comparing runs, not flags, also demands that both methods split the ink alike.
		ASSERT_EQ( Runs( current.data() ), Runs( ink.data() ) );
	}
}

} // namespace
