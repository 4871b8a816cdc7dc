// The edge picker: its parameters and cell records, the grid's transposition,
// the edge test's cases on small fixtures, and both passes against a
// per-pixel brute force that runs the row pass over the image and over its
// transposition, on seeded random response images.
#include "image/quality/ImageEdgePicker.h"

#include "tests/quality/QualityFixtures.h"

#include "image/module/Image.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace QualityTests;
using Image::CImageEdgePicker;
using Image::CImageEdgePickerParams;
using Image::CIntStatistics;
using Image::CMatrixContainer;

struct CPicked {
	cv::Mat Edges;
	CMatrixContainer<CIntStatistics> Cells;
};

// Runs a fresh picker and returns its edges and cells, checking on the way that the image handed
// out is the one the picker keeps. The checks are EXPECT rather than ASSERT because gtest's ASSERT
// macros need a function returning void.
CPicked Pick( const cv::Mat& response, const CImageEdgePickerParams& params )
{
	CPicked picked;
	CImageEdgePicker picker;
	Twk::CPtr<Image::IImage> edges;
	picker.PickEdges( edges, RasterImage( response ).Ptr(), params, picked.Cells );
	EXPECT_EQ( edges, picker.GetEdgeImage() );
	EXPECT_EQ( edges->GetColorType(), Image::ICT_BlackWhite );
	picked.Edges = ImageMat( edges.Ptr() );
	return picked;
}

// The constructor takes one cell size and uses it for both sides. Cells that are not square need
// the height set afterwards, which bypasses the constructor's checks, so callers must pass a
// height of at least 1.
CImageEdgePickerParams Params( int threshold, int step, int cellWidth, int cellHeight )
{
	CImageEdgePickerParams params( threshold, step, cellWidth );
	params.CellHeight = cellHeight;
	return params;
}

// A cell's values, summed exactly.
struct CReferenceCell {
	int Count = 0;
	// 64-bit integers hold the sums exactly without any moving of pending parts, so the reference
	// shares none of the bookkeeping it is compared with.
	int64_t Sum = 0;
	int64_t SumOfSquares = 0;
	// Starting from 0, as CIntStatistics does, and not from the first value: with distances, which
	// are never negative, Min stays 0.
	int Min = 0;
	int Max = 0;

	void Add( int value )
	{
		Count++;
		Sum += value;
		SumOfSquares += int64_t{ value } * value;
		Min = std::min( Min, value );
		Max = std::max( Max, value );
	}
};

struct CReference {
	cv::Mat Edges;
	int Rows = 0;
	int Columns = 0;
	std::vector<CReferenceCell> Cells;
};

// The row pass over a line of the given length read through at (i); each
// edge pixel i is reported with its two values.
template<class TAt, class TEdge>
void ReferenceRowPass( int length, int threshold, int step, TAt&& at, TEdge&& edge )
{
	for( int i = 0; i < length; i++ ) {
		// Skipping step pixels at both ends keeps i - step and i + step inside the line, and with
		// a step of at least 1 the direct neighbours as well. A line of 7 with step 3 leaves only
		// pixel 3; a line of 6 leaves none.
		if( i < step || i >= length - step ) {
			continue;
		}
		const int p = at( i );
		const int l = at( i - 1 );
		const int r = at( i + 1 );
		bool candidate = false;
		// A pixel below 128 needs a neighbour strictly above. If the neighbour is exactly 128,
		// that neighbour is the candidate instead, provided its other side lies above, so one
		// crossing is not marked twice. Pixels above 128 are never candidates.
		if( p < 128 ) {
			candidate = l > 128 || r > 128;
		} else if( p == 128 ) {
			candidate = ( l < 128 && r > 128 ) || ( l > 128 && r < 128 );
		}
		// Contrast is measured a full step away on both sides, not between the direct neighbours,
		// and must exceed the threshold; equality is not enough.
		if( candidate && std::abs( at( i + step ) - at( i - step ) ) > threshold ) {
			edge( i, std::abs( at( i - step ) - 128 ), std::abs( at( i + step ) - 128 ) );
		}
	}
}

// The edge picker as first described: the row pass over the image, then
// over its transposition with the cells transposed, the edges of both united.
CReference BruteForce( const cv::Mat& response, const CImageEdgePickerParams& params )
{
	CReference reference;
	reference.Edges = cv::Mat::zeros( response.size(), CV_8UC1 );
	// Rounding up gives the remainder at the right and lower borders a cell of its own: 100 pixels
	// in cells of 32 make (100 + 31) / 32 = 4 columns, the last one 4 pixels wide.
	reference.Rows = ( response.rows + params.CellHeight - 1 ) / params.CellHeight;
	reference.Columns = ( response.cols + params.CellWidth - 1 ) / params.CellWidth;
	reference.Cells.resize( static_cast<size_t>( reference.Rows * reference.Columns ) );
	// Takes image coordinates in both passes, so the column pass needs no transposed cell grid
	// here. The records are row-major, as ExpectSameCells assumes when it computes its index.
	const auto cell = [&]( int x, int y ) -> CReferenceCell& {
		return reference.Cells[static_cast<size_t>( ( y / params.CellHeight ) * reference.Columns + x / params.CellWidth )];
	};
	for( int y = 0; y < response.rows; y++ ) {
		ReferenceRowPass( response.cols, params.Threshold, params.Step, [&]( int x ) { return int{ response.at<uint8_t>( y, x ) }; },
			[&]( int x, int a, int b ) {
				reference.Edges.at<uint8_t>( y, x ) = 255;
				cell( x, y ).Add( a );
				cell( x, y ).Add( b );
			} );
	}
	// Row x of the transposition is column x of the image, so the callbacks below swap the indices
	// back. A pixel found by both passes is marked once in the edge image but adds four values to
	// its cell, two from each pass.
	const cv::Mat transposed = response.t();
	for( int x = 0; x < transposed.rows; x++ ) {
		ReferenceRowPass( transposed.cols, params.Threshold, params.Step, [&]( int y ) { return int{ transposed.at<uint8_t>( x, y ) }; },
			[&]( int y, int a, int b ) {
				reference.Edges.at<uint8_t>( y, x ) = 255;
				cell( x, y ).Add( a );
				cell( x, y ).Add( b );
			} );
	}
	return reference;
}

void ExpectSameCells( const CMatrixContainer<CIntStatistics>& cells, const CReference& reference )
{
	// The sizes have to match before the loops index the reference with them. A failing ASSERT
	// leaves only this helper; the calling test goes on.
	ASSERT_EQ( cells.Rows(), reference.Rows );
	ASSERT_EQ( cells.Columns(), reference.Columns );
	for( int r = 0; r < cells.Rows(); r++ ) {
		for( int c = 0; c < cells.Columns(); c++ ) {
			const CIntStatistics& cell = cells( r, c );
			const CReferenceCell& expected = reference.Cells[static_cast<size_t>( r * reference.Columns + c )];
			EXPECT_EQ( cell.Count, expected.Count ) << r << ", " << c;
			// TotalSum includes the pending part, so the comparison does not depend on how many
			// values have been moved so far. The conversion to double is exact for integers of
			// this size.
			EXPECT_EQ( cell.TotalSum(), static_cast<double>( expected.Sum ) ) << r << ", " << c;
			EXPECT_EQ( cell.TotalSumOfSquares(), static_cast<double>( expected.SumOfSquares ) ) << r << ", " << c;
			EXPECT_EQ( cell.Min, expected.Min ) << r << ", " << c;
			EXPECT_EQ( cell.Max, expected.Max ) << r << ", " << c;
			EXPECT_EQ( cell.FlushMask, 255u );
		}
	}
}

// Levels around 128, a tenth of them exactly 128.
cv::Mat RandomResponse( int width, int height, unsigned seed, int spread )
{
	// A fixed seed makes each image repeatable, but the standard leaves the algorithm of
	// uniform_int_distribution to the library, so levels can differ between platforms. Tests
	// should compare with the reference and not rely on particular levels.
	std::mt19937 random( seed );
	// A spread of 127 gives levels 1 to 255. A larger one would leave the range of a byte and wrap
	// around in the conversion below.
	std::uniform_int_distribution<int> level( 128 - spread, 128 + spread );
	std::uniform_int_distribution<int> tenth( 0, 9 );
	cv::Mat response( height, width, CV_8UC1 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			// Forcing one pixel in ten to 128 makes the equality branch of the edge test common;
			// with a wide spread it would otherwise be rare.
			response.at<uint8_t>( y, x ) = static_cast<uint8_t>( tenth( random ) == 0 ? 128 : level( random ) );
		}
	}
	return response;
}

TEST( ImageEdgePickerTest, ParametersAreCheckedAtConstruction )
{
	const CImageEdgePickerParams params( 7, 3, 64 );
	EXPECT_EQ( params.Threshold, 7 );
	EXPECT_EQ( params.Step, 3 );
	EXPECT_EQ( params.CellWidth, 64 );
	EXPECT_EQ( params.CellHeight, 64 );
	EXPECT_NO_THROW( CImageEdgePickerParams( 1, 1, 1 ) );
	// Both upper limits are accepted here, 254 for the threshold and 49 for the step, while the
	// next value of each is refused below, as are the zeros.
	EXPECT_NO_THROW( CImageEdgePickerParams( 254, 49, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageEdgePickerParams( 0, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageEdgePickerParams( 255, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageEdgePickerParams( 4, 0, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageEdgePickerParams( 4, 50, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageEdgePickerParams( 4, 1, 0 ) );
}

TEST( ImageEdgePickerTest, CellRecordsFlushEvery256ValuesAndCompareFromZero )
{
	CIntStatistics cell;
	EXPECT_EQ( cell.FlushMask, 255u );
	EXPECT_EQ( cell.Count + cell.PendingSum + cell.PendingSumOfSquares + cell.Min + cell.Max, 0 );
	EXPECT_EQ( cell.Mean(), 0 );
	EXPECT_EQ( cell.StandardDeviation(), 0 );
	// The values run through 100 to 106 and are all still pending after 255 of them, so Sum is 0
	// although Count is not. Code that needs the full sum before the next move must use TotalSum.
	for( int i = 1; i <= 255; i++ ) {
		cell.Add( 100 + i % 7 );
	}
	EXPECT_EQ( cell.Sum, 0 );
	EXPECT_GT( cell.PendingSum, 0 );
	cell.Add( 100 );
	// The 256th value moves the pending parts.
	EXPECT_EQ( cell.PendingSum, 0 );
	EXPECT_EQ( cell.PendingSumOfSquares, 0 );
	int64_t sum = 0;
	int64_t squares = 0;
	for( int i = 1; i <= 255; i++ ) {
		sum += 100 + i % 7;
		squares += ( 100 + i % 7 ) * ( 100 + i % 7 );
	}
	EXPECT_EQ( cell.Sum, static_cast<double>( sum + 100 ) );
	EXPECT_EQ( cell.SumOfSquares, static_cast<double>( squares + 10000 ) );
	cell.Add( 3 );
	// The 257th value is pending again: TotalSum adds its 3 to the moved sum, which already
	// contains the 256th value of 100.
	EXPECT_EQ( cell.TotalSum(), static_cast<double>( sum + 103 ) );
	// Min starts from 0: non-negative values never lower it.
	EXPECT_EQ( cell.Min, 0 );
	EXPECT_EQ( cell.Max, 106 );
	EXPECT_EQ( cell.Count, 257 );
	// Values of 0 alone never move anything.
	CIntStatistics zeros;
	for( int i = 0; i < 512; i++ ) {
		zeros.Add( 0 );
	}
	EXPECT_EQ( zeros.Count, 512 );
	EXPECT_EQ( zeros.Sum, 0 );
	// One value: deviation 0; two: the sums' deviation.
	CIntStatistics two;
	two.Add( 2 );
	EXPECT_EQ( two.StandardDeviation(), 0 );
	two.Add( 4 );
	EXPECT_DOUBLE_EQ( two.Mean(), 3 );
	EXPECT_DOUBLE_EQ( two.StandardDeviation(), std::sqrt( 20.0 - 9.0 ) );
}

TEST( ImageEdgePickerTest, GridsAreTransposedAndRefuseNegativeCounts )
{
	CMatrixContainer<int> grid( 3, 2 );
	for( int r = 0; r < 3; r++ ) {
		for( int c = 0; c < 2; c++ ) {
			// Each value encodes its own position, so a record that lands in the wrong place shows
			// where it came from.
			grid( r, c ) = 10 * r + c;
		}
	}
	grid.Transpose();
	ASSERT_EQ( grid.Rows(), 2 );
	ASSERT_EQ( grid.Columns(), 3 );
	for( int r = 0; r < 3; r++ ) {
		for( int c = 0; c < 2; c++ ) {
			EXPECT_EQ( grid( c, r ), 10 * r + c );
		}
	}
	grid.Transpose();
	EXPECT_EQ( grid.Records(), ( std::vector<int>{ 0, 1, 10, 11, 20, 21 } ) );
	// One row: only the counts swap, and back.
	CMatrixContainer<int> row( 1, 4 );
	row.Records() = { 5, 6, 7, 8 };
	row.Transpose();
	EXPECT_EQ( row.Rows(), 4 );
	EXPECT_EQ( row.Columns(), 1 );
	EXPECT_EQ( row.Records(), ( std::vector<int>{ 5, 6, 7, 8 } ) );
	row.Transpose();
	EXPECT_EQ( row.Rows(), 1 );
	EXPECT_EQ( row.Records(), ( std::vector<int>{ 5, 6, 7, 8 } ) );
	EXPECT_INTERNAL_ERROR( CMatrixContainer<int>( -1, 2 ) );
	EXPECT_INTERNAL_ERROR( grid.SetSize( 2, -1 ) );
	// The refused SetSize must not have changed the grid, which still has the 3 rows restored by
	// the second transposition.
	EXPECT_EQ( grid.Rows(), 3 );
	CMatrixContainer<int> empty( 0, 5 );
	EXPECT_TRUE( empty.IsEmpty() );
}

TEST( ImageEdgePickerTest, FlatResponseHasNoEdges )
{
	const CPicked picked = Pick( cv::Mat( 70, 90, CV_8UC1, cv::Scalar( 128 ) ), CImageEdgePickerParams( 1, 1, 32 ) );
	EXPECT_EQ( cv::countNonZero( picked.Edges ), 0 );
	// 70 rows and 90 columns both round up to 3 cells of 32. The grid gets its full size even when
	// no edge adds a value.
	ASSERT_EQ( picked.Cells.Rows(), 3 );
	ASSERT_EQ( picked.Cells.Columns(), 3 );
	for( const CIntStatistics& cell : picked.Cells.Records() ) {
		EXPECT_EQ( cell.Count, 0 );
		EXPECT_EQ( cell.Min, 0 );
		EXPECT_EQ( cell.Max, 0 );
	}
}

// A step from 100 to 156 between columns 9 and 10: every row marks column 9,
// the negative side, with the values 28 and 28; turned, the column pass marks
// row 9.
TEST( ImageEdgePickerTest, StepEdgesMarkTheirNegativeSide )
{
	cv::Mat vertical( 40, 30, CV_8UC1, cv::Scalar( 100 ) );
	vertical.colRange( 10, 30 ).setTo( 156 );
	for( const bool turned : { false, true } ) {
		SCOPED_TRACE( turned ? "horizontal edge" : "vertical edge" );
		const cv::Mat response = turned ? cv::Mat( vertical.t() ) : vertical;
		// At column 9 the test compares column 6 with column 12: 156 - 100 = 56 is above 20, and
		// both levels lie 28 from 128. Column 10 holds 156, above 128, and so is no candidate.
		const CPicked picked = Pick( response, CImageEdgePickerParams( 20, 3, 16 ) );
		cv::Mat expected = cv::Mat::zeros( response.size(), CV_8UC1 );
		( turned ? expected.row( 9 ) : expected.col( 9 ) ).setTo( 255 );
		EXPECT_TRUE( SameMat( picked.Edges, expected ) );
		// Cells of 16: the edge in the first cell column (or row), 16, 16 and
		// 8 pixels of it in the others.
		const int counts[3] = { 32, 32, 16 };
		for( int i = 0; i < 3; i++ ) {
			const CIntStatistics& cell = turned ? picked.Cells( 0, i ) : picked.Cells( i, 0 );
			EXPECT_EQ( cell.Count, counts[i] );
			EXPECT_EQ( cell.TotalSum(), 28.0 * counts[i] );
			EXPECT_EQ( cell.Max, 28 );
			const CIntStatistics& beside = turned ? picked.Cells( 1, i ) : picked.Cells( i, 1 );
			EXPECT_EQ( beside.Count, 0 );
		}
		// Not above the threshold: nothing.
		EXPECT_EQ( cv::countNonZero( Pick( response, CImageEdgePickerParams( 56, 3, 16 ) ).Edges ), 0 );
		// One below the contrast of 56 brings back all 40 edge pixels, so together with the check
		// above the limit is fixed to the unit.
		EXPECT_EQ( cv::countNonZero( Pick( response, CImageEdgePickerParams( 55, 3, 16 ) ).Edges ), 40 );
	}
}

// Three rows of the same five levels between two of 128: which pixels the
// row pass takes (step 1, threshold 1; the column pass finds nothing across
// equal rows), and the column pass the same on the transposed fixture.
TEST( ImageEdgePickerTest, TheEdgeTestTakesTheLowerSideOfACrossing )
{
	struct CCase {
		const char* Name;
		std::vector<uint8_t> Levels;
		// Indices into Levels, not into the line: the line has an extra 128 in front, so the tests
		// below add 1. The outer 128s keep all five levels testable with step 1 and, being neither
		// below nor above 128, make no neighbour a candidate.
		std::vector<int> Edges;
	};
	const CCase cases[] = {
		{ "128 between lower and higher", { 90, 100, 128, 156, 160 }, { 2 } },
		{ "128 between higher and lower", { 160, 156, 128, 100, 90 }, { 2 } },
		{ "128 between two lower", { 100, 100, 128, 100, 100 }, {} },
		{ "below 128 beside a higher", { 100, 100, 120, 140, 140 }, { 2 } },
		{ "below 128 between two equal higher", { 140, 140, 120, 140, 140 }, {} },
		{ "below 128 between two higher", { 140, 140, 120, 160, 160 }, { 2 } },
		{ "above 128 beside a lower", { 140, 140, 130, 100, 100 }, { 3 } },
		{ "above 128 everywhere", { 200, 129, 250, 129, 200 }, {} },
		{ "no contrast across", { 129, 129, 127, 129, 129 }, {} },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		cv::Mat line( 1, 7, CV_8UC1, cv::Scalar( 128 ) );
		for( size_t i = 0; i < c.Levels.size(); i++ ) {
			line.at<uint8_t>( 0, static_cast<int>( i ) + 1 ) = c.Levels[i];
		}
		cv::Mat rows;
		// Three rows are the fewest that give the column pass a testable row with step 1, so its
		// silence across equal rows is really checked.
		cv::repeat( line, 3, 1, rows );
		for( const bool turned : { false, true } ) {
			const cv::Mat response = turned ? cv::Mat( rows.t() ) : rows;
			const CPicked picked = Pick( response, CImageEdgePickerParams( 1, 1, 4 ) );
			cv::Mat expected = cv::Mat::zeros( response.size(), CV_8UC1 );
			for( const int i : c.Edges ) {
				( turned ? expected.row( i + 1 ) : expected.col( i + 1 ) ).setTo( 255 );
			}
			EXPECT_TRUE( SameMat( picked.Edges, expected ) ) << ( turned ? "column pass" : "row pass" ) << "\n" << picked.Edges;
		}
	}
}

// An image no wider than twice the step has no row-pass edges, one no higher
// none of the column pass; tiny images pass without edges.
TEST( ImageEdgePickerTest, NarrowImagesHaveNoEdgesAlongTheirShortSide )
{
	// Column 3 is an edge of step 3 when the line has 7 pixels, none with 6.
	const cv::Mat line = ( cv::Mat_<uint8_t>( 1, 7 ) << 250, 240, 230, 100, 140, 130, 120 );
	for( const bool turned : { false, true } ) {
		SCOPED_TRACE( turned ? "column pass" : "row pass" );
		cv::Mat rows;
		cv::repeat( line, 10, 1, rows );
		const cv::Mat seven = turned ? cv::Mat( rows.t() ) : rows;
		const cv::Mat six = turned ? seven.rowRange( 0, 6 ) : seven.colRange( 0, 6 );
		const CPicked wide = Pick( seven, CImageEdgePickerParams( 1, 3, 8 ) );
		// Pixel 3 holds 100 beside 230, and the contrast across is 250 - 120 = 130, so each of the
		// 10 equal lines has exactly one edge.
		EXPECT_EQ( cv::countNonZero( wide.Edges ), 10 );
		EXPECT_EQ( cv::countNonZero( turned ? wide.Edges.row( 3 ) : wide.Edges.col( 3 ) ), 10 );
		EXPECT_EQ( cv::countNonZero( Pick( six, CImageEdgePickerParams( 1, 3, 8 ) ).Edges ), 0 );
	}
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 2, 2 ), cv::Size( 3, 1 ), cv::Size( 1, 4 ), cv::Size( 4, 4 ) } ) {
		// With step 2 a line needs at least 5 pixels to have a testable one; no side here is
		// longer than 4. The single cell must exist all the same.
		const CPicked tiny = Pick( RandomResponse( size.width, size.height, 3, 100 ), CImageEdgePickerParams( 1, 2, 32 ) );
		EXPECT_EQ( cv::countNonZero( tiny.Edges ), 0 );
		EXPECT_EQ( tiny.Cells.Rows() * tiny.Cells.Columns(), 1 );
	}
}

TEST( ImageEdgePickerTest, BothPassesEqualTheBruteForce )
{
	struct CCase {
		int Width;
		int Height;
		int Threshold;
		int Step;
		int CellWidth;
		int CellHeight;
		int Spread;
	};
	// Cells that are not square would reveal a pass that swaps width and height, and a cell height
	// of 300 exceeds its image. In the last case levels of 1 to 255 differ by at most 254, which
	// is not above the threshold, so both sides must find no edges.
	const CCase cases[] = {
		{ 100, 73, 1, 1, 32, 32, 60 },
		{ 100, 73, 4, 1, 64, 64, 20 },
		{ 250, 40, 20, 2, 32, 16, 100 },
		{ 61, 130, 10, 3, 7, 13, 127 },
		{ 37, 29, 40, 7, 5, 300, 127 },
		{ 120, 120, 1, 49, 17, 17, 127 },
		{ 17, 9, 1, 2, 1, 1, 60 },
		{ 99, 5, 2, 1, 10, 2, 60 },
		// The largest contrast short of the limit.
		{ 64, 64, 254, 1, 32, 32, 127 },
	};
	unsigned seed = 11;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height << " threshold " << c.Threshold << " step " << c.Step << " cells "
										 << c.CellWidth << " x " << c.CellHeight );
		const cv::Mat response = RandomResponse( c.Width, c.Height, seed++, c.Spread );
		const CImageEdgePickerParams params = Params( c.Threshold, c.Step, c.CellWidth, c.CellHeight );
		const CPicked picked = Pick( response, params );
		const CReference reference = BruteForce( response, params );
		EXPECT_TRUE( SameMat( picked.Edges, reference.Edges ) );
		ExpectSameCells( picked.Cells, reference );
	}
	// A smooth response: a difference of two blurs of a random page.
	const cv::Mat page = RandomRaster( 300, 200, CV_8UC1, 21 );
	cv::Mat fine;
	cv::Mat coarse;
	cv::GaussianBlur( page, fine, cv::Size(), 1.0 );
	cv::GaussianBlur( page, coarse, cv::Size(), 2.0 );
	cv::Mat response;
	// The offset of 128 puts a difference of 0 at the level the picker treats as the crossing, and
	// the 8-bit result saturates instead of wrapping.
	cv::addWeighted( fine, 1, coarse, -1, 128, response, CV_8UC1 );
	const CImageEdgePickerParams params( 4, 1, 64 );
	const CPicked picked = Pick( response, params );
	// Without a good number of edges, two empty results would also count as equal.
	EXPECT_GT( cv::countNonZero( picked.Edges ), 1000 );
	const CReference reference = BruteForce( response, params );
	EXPECT_TRUE( SameMat( picked.Edges, reference.Edges ) );
	ExpectSameCells( picked.Cells, reference );
}

TEST( ImageEdgePickerTest, WrongImagesAndParametersLeaveNoResult )
{
	CImageEdgePicker picker;
	// The size differs from what a successful call would set: 20 pixels in cells of 8 make 3 rows.
	// Still finding 2 at the end shows that no refused call resized the grid.
	CMatrixContainer<CIntStatistics> cells( 2, 2 );
	Twk::CPtr<Image::IImage> result;
	const CImageEdgePickerParams params( 4, 1, 8 );
	EXPECT_INTERNAL_ERROR( picker.PickEdges( result, BlackWhiteImage( RandomMask( 20, 20, 1 ) ).Ptr(), params, cells ) );
	EXPECT_INTERNAL_ERROR( picker.PickEdges( result, RasterImage( RandomRaster( 20, 20, CV_8UC3, 1 ) ).Ptr(), params, cells ) );
	EXPECT_INTERNAL_ERROR( picker.PickEdges( result, nullptr, params, cells ) );
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomResponse( 20, 20, 1, 50 ) );
	for( const int threshold : { 0, 255 } ) {
		// The fields can be changed after construction, so PickEdges has to check the ranges again
		// and cannot rely on the constructor. The image is valid here, which leaves the parameter
		// as the only cause of the refusal.
		CImageEdgePickerParams wrong = params;
		wrong.Threshold = threshold;
		EXPECT_INTERNAL_ERROR( picker.PickEdges( result, gray.Ptr(), wrong, cells ) );
	}
	CImageEdgePickerParams noStep = params;
	noStep.Step = 0;
	EXPECT_INTERNAL_ERROR( picker.PickEdges( result, gray.Ptr(), noStep, cells ) );
	EXPECT_EQ( result, nullptr );
	EXPECT_EQ( picker.GetEdgeImage(), nullptr );
	EXPECT_EQ( cells.Rows(), 2 );
}

} // namespace
