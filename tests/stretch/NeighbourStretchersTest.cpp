// The nearest-neighbour stretchers and the black-white to gray reduction:
// their tables, worked cases, brute forces of their index and cell
// formulas, the rows they lock, cells too large for 32 bits, and refused
// arguments.
#include "tests/stretch/StretchFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/NeighbourStretchers.h"

#include "tests/support/TestSupport.h"

namespace {

using namespace StretchTests;
using Image::CRleByNeighbourStretcher;
using Image::CRleGrayscaleStretcher;
using Image::CStretchByNeighbourImplBase;

// floor((k a + phase) / b) for k = 0 .. b.
std::vector<int32_t> TableOf( int a, int b, int phase )
{
	// The table has b + 1 entries, so consecutive entries bound b ranges. With 0 <= phase < b the
	// first entry is 0 and the last is a, so the ranges cover [0, a) without gaps or overlaps. The
	// tests use phase b / 2 for rounded boundaries and 0 for floored ones.
	std::vector<int32_t> table;
	// k is 64 bits wide so that k * a + phase is computed in 64 bits; only the quotient is
	// narrowed.
	for( int64_t k = 0; k <= b; k++ ) {
		table.push_back( static_cast<int32_t>( ( k * a + phase ) / b ) );
	}
	return table;
}

TEST( StretchByNeighbourTest, IndexTables )
{
	struct CCase {
		int S;
		int D;
		std::vector<int32_t> Indexes;
	};
	// Entry i is i (S - 1) / (D - 1) rounded, so both end pixels are kept: 10 -> 4 has step 9 / 3
	// = 3 and gives 0, 3, 6, 9. A single result pixel has no step and takes (S - 1) / 2 rounded
	// down: 1 of 4, 2 of 5.
	const CCase cases[] = {
		{ 3, 5, { 0, 1, 1, 2, 2 } }, // 0.5 and 1.5 round up
		{ 5, 2, { 0, 4 } },
		{ 4, 1, { 1 } },
		{ 5, 1, { 2 } },
		{ 1, 4, { 0, 0, 0, 0 } },
		{ 4, 4, { 0, 1, 2, 3 } },
		{ 10, 4, { 0, 3, 6, 9 } },
	};
	for( const CCase& test : cases ) {
		EXPECT_EQ( CStretchByNeighbourImplBase::CalculateNeighbourTable( test.S, test.D ), test.Indexes ) << test.S << " -> " << test.D;
	}
	// The step is truncated in 15 bits; the largest sides stay inside the source.
	const auto table = CStretchByNeighbourImplBase::CalculateNeighbourTable( 32512, 32512 );
	// 32511 is the last valid index of 32512 pixels: one more would read past the row, one less
	// would lose the last pixel.
	EXPECT_EQ( table.back(), 32511 );
	EXPECT_EQ( CStretchByNeighbourImplBase::CalculateNeighbourTable( 32512, 3 ).back(), 32511 );
	EXPECT_INTERNAL_ERROR( CStretchByNeighbourImplBase::CalculateNeighbourTable( 0, 3 ) );
	EXPECT_INTERNAL_ERROR( CStretchByNeighbourImplBase::CalculateNeighbourTable( 3, 0 ) );
}

// Every result pixel is the source pixel of its two indexes, and a source
// row shown by consecutive result rows is locked once.
TEST( StretchByNeighbourTest, EqualsTheIndexFormula )
{
	// Upper case is the source size, lower case the result size.
	struct CCase {
		int W;
		int H;
		int w;
		int h;
	};
	const CCase cases[] = { { 37, 23, 100, 61 }, { 100, 61, 37, 23 }, { 1, 1, 5, 3 }, { 40, 30, 40, 1 }, { 64, 9, 17, 9 } };
	unsigned seed = 40;
	for( const CCase& test : cases ) {
		for( const int type : { CV_8UC1, CV_8UC3 } ) {
			const cv::Mat page = RandomRaster( test.W, test.H, type, seed++ );
			const CPtr<IImage> image = RasterImage( page );
			cv::Mat result;
			if( type == CV_8UC1 ) {
				// The counter wraps the source only for gray; the colour branch checks pixel
				// values alone.
				const CPtr<CCountingImage<CGrayColor>> counted( new CCountingImage<CGrayColor>( image.Ptr() ) );
				result = ImageMat( CachedImage( test.w, test.h, new Image::CStretchByNeighbourImpl<CGrayColor>( counted.Ptr(), test.w, test.h ) ).Ptr() );
				// Reads has entries only for rows that were locked, so source rows skipped when
				// reducing are not expected here. When enlarging, 23 rows serve 61 result rows and
				// must still show one read each.
				for( const auto& [row, reads] : counted->Reads ) {
					EXPECT_EQ( reads, 1 ) << "row " << row;
				}
				EXPECT_EQ( counted->Locked, 0 );
			} else {
				result = ImageMat( CachedImage( test.w, test.h, new Image::CStretchByNeighbourImpl<CRGBColor>( image.Ptr(), test.w, test.h ) ).Ptr() );
			}
			const auto columns = CStretchByNeighbourImplBase::CalculateNeighbourTable( test.W, test.w );
			const auto rows = CStretchByNeighbourImplBase::CalculateNeighbourTable( test.H, test.h );
			const int channels = page.channels();
			for( int y = 0; y < test.h; y++ ) {
				for( int x = 0; x < test.w; x++ ) {
					for( int k = 0; k < channels; k++ ) {
						// Indexes count pixels, not bytes, so both sides multiply by the channel
						// count before adding the channel k.
						ASSERT_EQ( result.ptr( y )[channels * x + k], page.ptr( rows[y] )[channels * columns[x] + k] )
							<< test.W << " x " << test.H << " -> " << test.w << " x " << test.h << " at " << x << ", " << y;
					}
				}
			}
		}
	}
	const CPtr<IImage> gray = RasterImage( RandomRaster( 8, 8, CV_8UC1, 41 ) );
	// Band height depends on the bytes in a result row: three channels instead of one cut 260 rows
	// to 86, a third rounded down. It is not limited by the result height of 5.
	EXPECT_EQ( Image::CStretchByNeighbourImpl<CGrayColor>( gray.Ptr(), 1000, 5 ).GetBandHeight(), 260 );
	EXPECT_EQ( Image::CStretchByNeighbourImpl<CRGBColor>( RasterImage( RandomRaster( 8, 8, CV_8UC3, 41 ) ).Ptr(), 1000, 5 ).GetBandHeight(), 86 );
	EXPECT_INTERNAL_ERROR( Image::CStretchByNeighbourImpl<CGrayColor>( nullptr, 5, 5 ) );
	EXPECT_INTERNAL_ERROR( Image::CStretchByNeighbourImpl<CGrayColor>( gray.Ptr(), 5, 0 ) );
	// An oversized side is reported by its own error id, unlike the null source and zero side
	// above, which are internal errors.
	EXPECT_CHECK_ERROR( Image::CStretchByNeighbourImpl<CGrayColor>( gray.Ptr(), 32513, 5 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// A gray fetcher over a colour source fails on its first read.
	const CPtr<IImage> color = RasterImage( RandomRaster( 8, 8, CV_8UC3, 42 ) );
	EXPECT_INTERNAL_ERROR( ImageMat( CachedImage( 4, 4, new Image::CStretchByNeighbourImpl<CGrayColor>( color.Ptr(), 4, 4 ) ).Ptr() ) );
}

TEST( RleByNeighbourStretcherTest, WorkedCases )
{
	// Checks the helper itself before other tests rely on it: (2k + 2) / 4 for k = 0 .. 4 is 0, 1,
	// 1, 2, 2.
	EXPECT_EQ( TableOf( 2, 4, 2 ), ( std::vector<int32_t>{ 0, 1, 1, 2, 2 } ) );
	struct CCase {
		const char* Name;
		std::vector<std::string> Source;
		std::vector<std::string> Result;
	};
	// By the table above, 4 -> 2 sends run [0, 1) to [0, 1) and [2, 3) to [1, 2), which touch. For
	// 5 -> 2 the boundaries (2k + 2) / 5 start 0, 0, so run [0, 1) becomes the empty [0, 0). Rows
	// 3 -> 5 are floor(3r / 5) = 0, 0, 1, 1, 2.
	const CCase cases[] = {
		{ "runs [0,1) and [2,3) halved touch and merge", { "#.#." }, { "##" } },
		{ "a run mapped to an empty range vanishes", { "#...." }, { ".." } },
		{ "doubling", { "#.#", "..#" }, { "##..##", "##..##", "....##", "....##" } },
		{ "rows by floor(r H / H')", { "#..", ".#.", "..#" }, { "#..", "#..", ".#.", ".#.", "..#" } },
		{ "white stays white", { "...", "..." }, { "." } },
	};
	for( const CCase& test : cases ) {
		const cv::Mat expected = MaskOf( test.Result );
		const CPtr<IImage> source = BlackWhiteImage( MaskOf( test.Source ) );
		const cv::Mat result =
			ImageMat( CachedImage( expected.cols, expected.rows, new CRleByNeighbourStretcher( source.Ptr(), expected.cols, expected.rows ) ).Ptr() );
		EXPECT_TRUE( SameMat( result, expected ) ) << test.Name;
	}
}

// Result pixel X of row Y is source pixel x of row floor(Y H / H'), x the
// source pixel whose mapped boundaries [t[x], t[x + 1]) hold X.
TEST( RleByNeighbourStretcherTest, EqualsTheBoundaryFormula )
{
	struct CCase {
		int W;
		int H;
		int w;
		int h;
	};
	const CCase cases[] = { { 53, 29, 131, 70 }, { 131, 70, 53, 29 }, { 90, 40, 31, 40 }, { 7, 7, 1, 1 }, { 300, 20, 299, 21 } };
	unsigned seed = 50;
	for( const CCase& test : cases ) {
		const cv::Mat mask = RandomMask( test.W, test.H, seed++, 25 );
		const CPtr<IImage> source = BlackWhiteImage( mask );
		const CPtr<CRleByNeighbourStretcher> fetcher( new CRleByNeighbourStretcher( source.Ptr(), test.w, test.h ) );
		// The two tables run in opposite directions. Columns map each source boundary to a rounded
		// result boundary, W + 1 entries; rows map each result row to a floored source row. The
		// last row entry equals H, which is no source row, so only the first h entries may be used
		// as indexes.
		const std::vector<int32_t> columns = TableOf( test.w, test.W, test.W / 2 );
		const std::vector<int32_t> rows = TableOf( test.H, test.h, 0 );
		EXPECT_EQ( fetcher->ColumnTable(), columns );
		EXPECT_EQ( fetcher->RowTable(), rows );
		const cv::Mat result = ImageMat( CachedImage( test.w, test.h, fetcher.Ptr() ).Ptr() );
		for( int y = 0; y < test.h; y++ ) {
			for( int x = 0, X = 0; X < test.w; X++ ) {
				// Skips source pixels whose range ends at or before X, including empty ones. For 7
				// -> 1 the boundaries are 0, 0, 0, 0, 1, 1, 1, 1, so x stops at 3, the middle
				// pixel. The loop ends inside the table because its last entry is w, above every
				// X.
				while( columns[x + 1] <= X ) {
					x++;
				}
				ASSERT_EQ( result.at<uint8_t>( y, X ), mask.at<uint8_t>( rows[y], x ) )
					<< test.W << " x " << test.H << " -> " << test.w << " x " << test.h << " at " << X << ", " << y;
			}
		}
	}
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 8, 8, 51 ) );
	// A row of 100 pixels holds at most 50 separate runs, as each needs a white gap before the
	// next; with the terminator that makes the 51 strokes used here.
	EXPECT_EQ( CRleByNeighbourStretcher( mask.Ptr(), 100, 5 ).GetBandHeight(), 262144 / ( 4 * 51 ) );
	EXPECT_INTERNAL_ERROR( CRleByNeighbourStretcher( nullptr, 5, 5 ) );
	EXPECT_INTERNAL_ERROR( CRleByNeighbourStretcher( mask.Ptr(), 0, 5 ) );
	EXPECT_CHECK_ERROR( CRleByNeighbourStretcher( mask.Ptr(), 5, 32513 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	const CPtr<CRleByNeighbourStretcher> fetcher( new CRleByNeighbourStretcher( mask.Ptr(), 5, 5 ) );
	CRecordingRleWriter writer( 5 );
	// Rows are numbered from 0, so 5 is the first one past a result of 5 rows.
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 5, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
}

cv::Mat Reduced( IImage* source, int width, int height )
{
	return ImageMat( CachedImage( width, height, new CRleGrayscaleStretcher( source, width, height ) ).Ptr() );
}

TEST( RleGrayscaleStretcherTest, WorkedCases )
{
	struct CCase {
		const char* Name;
		std::vector<std::string> Source;
		int W;
		int H;
		std::vector<int> Levels;
	};
	// Levels grow with black: 255 is a wholly black cell, 0 a white one. Half the area is added
	// before dividing, so one black pixel of two gives (1 + 255) / 2 = 128.
	const CCase cases[] = {
		{ "one black pixel a 2 x 2 cell: (2 + 255) / 4", { "#..#", "....", "....", ".#.#" }, 2, 2, { 64, 64, 64, 64 } },
		{ "all black and all white", { "##..", "##.." }, 2, 1, { 255, 0 } },
		{ "half of a 2-pixel cell", { "#.", ".." }, 1, 2, { 128, 0 } },
		{ "cells of 2 and 1 columns: boundaries 0, 2, 3", { "#.#" }, 2, 1, { 128, 255 } },
		{ "one pixel unchanged", { "#" }, 1, 1, { 255 } },
	};
	for( const CCase& test : cases ) {
		const CPtr<IImage> source = BlackWhiteImage( MaskOf( test.Source ) );
		const cv::Mat result = Reduced( source.Ptr(), test.W, test.H );
		std::vector<int> levels;
		for( int y = 0; y < test.H; y++ ) {
			for( int x = 0; x < test.W; x++ ) {
				levels.push_back( result.at<uint8_t>( y, x ) );
			}
		}
		EXPECT_EQ( levels, test.Levels ) << test.Name;
	}
}

// Each pixel is the rounded share of black in its cell of the boundary tables.
TEST( RleGrayscaleStretcherTest, EqualsTheCellFormula )
{
	struct CCase {
		int W;
		int H;
		int w;
		int h;
	};
	// 200 -> 199 leaves every column cell one pixel wide except cell 99, which covers [99, 101).
	// Equal sides give one-pixel cells, and 50 x 50 -> 1 x 1 a single cell over the whole mask.
	const CCase cases[] = { { 120, 90, 60, 45 }, { 120, 90, 37, 11 }, { 77, 33, 77, 33 }, { 50, 50, 1, 1 }, { 200, 30, 199, 7 } };
	unsigned seed = 60;
	for( const CCase& test : cases ) {
		const cv::Mat mask = RandomMask( test.W, test.H, seed++, 40 );
		const CPtr<IImage> source = BlackWhiteImage( mask );
		const CPtr<CRleGrayscaleStretcher> fetcher( new CRleGrayscaleStretcher( source.Ptr(), test.w, test.h ) );
		const std::vector<int32_t> columns = TableOf( test.W, test.w, test.w / 2 );
		const std::vector<int32_t> rows = TableOf( test.H, test.h, test.h / 2 );
		EXPECT_EQ( fetcher->ColumnBoundaries(), columns );
		EXPECT_EQ( fetcher->RowBoundaries(), rows );
		const cv::Mat result = ImageMat( CachedImage( test.w, test.h, fetcher.Ptr() ).Ptr() );
		for( int r = 0; r < test.h; r++ ) {
			for( int c = 0; c < test.w; c++ ) {
				const cv::Rect cell( columns[c], rows[r], columns[c + 1] - columns[c], rows[r + 1] - rows[r] );
				// The area is never zero: the result is no larger than the source on either axis,
				// so neighbouring boundaries differ by at least 1 and the division below is
				// defined.
				const int64_t area = cell.area();
				const int64_t black = cv::countNonZero( mask( cell ) );
				ASSERT_EQ( result.at<uint8_t>( r, c ), ( area / 2 + 255 * black ) / area ) << c << ", " << r;
			}
		}
	}
}

// A proxy image of one line repeated: sizes whose reads cost little.
class CRepeatedLine : public Image::IImageLineSource {
public:
	explicit CRepeatedLine( std::vector<CRleStroke> line ) : line( std::move( line ) ) {}
	// Every row number gets the same pointer. It stays valid as long as this object lives, since
	// the vector is not changed after construction.
	const void* GetLine( int ) override { return line.data(); }

private:
	std::vector<CRleStroke> line;
};

// One cell of 32512 x 300 pixels, 30000 x 300 of them black: 255 x black
// passes 31 bits, the level is still that of the formula.
TEST( RleGrayscaleStretcherTest, CellsOverEightMillionPixels )
{
	const CPtr<CRepeatedLine> line( new CRepeatedLine( { CRleStroke{ 0, 30000 }, Image::RleTerminator } ) );
	const CPtr<IImage> source = Image::GetImagesCreator()->CreateProxyRLEImage( 32512, 300, 300, line.Ptr() );
	const int64_t area = 32512 * 300;
	const int64_t black = 30000 * 300;
	// Makes sure the case still does its job if the sizes are edited: 255 x 9000000 = 2295000000,
	// above 2147483647.
	ASSERT_GT( 255 * black, int64_t{ INT32_MAX } );
	const cv::Mat result = Reduced( source.Ptr(), 1, 1 );
	EXPECT_EQ( result.at<uint8_t>( 0, 0 ), ( area / 2 + 255 * black ) / area );
	// (4876800 + 2295000000) / 9753600 is 235.8, truncated to 235. The literal pins the value
	// independently of the expression above.
	EXPECT_EQ( result.at<uint8_t>( 0, 0 ), 235 );
}

TEST( RleGrayscaleStretcherTest, RefusedArguments )
{
	const CPtr<IImage> mask = BlackWhiteImage( RandomMask( 10, 8, 61 ) );
	EXPECT_INTERNAL_ERROR( CRleGrayscaleStretcher( nullptr, 5, 5 ) );
	EXPECT_INTERNAL_ERROR( CRleGrayscaleStretcher( mask.Ptr(), 11, 5 ) ); // only reduces
	EXPECT_INTERNAL_ERROR( CRleGrayscaleStretcher( mask.Ptr(), 5, 9 ) );
	EXPECT_INTERNAL_ERROR( CRleGrayscaleStretcher( mask.Ptr(), 0, 5 ) );
	// 32513 is also wider than the 10-pixel source, so this expects the size limit to be reported
	// ahead of the refusal to enlarge.
	EXPECT_CHECK_ERROR( CRleGrayscaleStretcher( mask.Ptr(), 32513, 5 ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// A result of the source's own size is accepted; only a larger side is refused.
	EXPECT_EQ( CRleGrayscaleStretcher( mask.Ptr(), 10, 8 ).GetBandHeight(), 26214 );
	const CPtr<CRleGrayscaleStretcher> fetcher( new CRleGrayscaleStretcher( mask.Ptr(), 5, 4 ) );
	CRecordingWriter<CGrayColor> writer( 5 );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 4, &writer ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
	// A gray source fails on its first read.
	const CPtr<IImage> gray = RasterImage( RandomRaster( 10, 8, CV_8UC1, 62 ) );
	// 10 x 8 -> 5 x 4 is a valid reduction, so the colour type is the only thing left to refuse.
	EXPECT_INTERNAL_ERROR( Reduced( gray.Ptr(), 5, 4 ) );
}

} // namespace
