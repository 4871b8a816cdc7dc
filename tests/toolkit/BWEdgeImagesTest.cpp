// Edge images against a bitmap model of their definition (the pixels beside
// every change along a row; those beside every change down a column and
// their neighbours in the row), the row edges of single lines, sample cells
// (their sides, the choice of a cell against a brute-force count, ties and
// white quadrants) and the strokes helpers of both axes.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace BWToolkitTests;
using Image::CRleStroke;
using Twk::CPtr;

bool Black( const cv::Mat& page, int x, int y )
{
	return page.at<uint8_t>( y, x ) != 0;
}

// The edges of the definition: a pixel whose left or right neighbour differs
// from it, or that lies beside (or on) a pixel whose upper or lower
// neighbour differs from that pixel; outside the page is no change.
cv::Mat EdgeModel( const cv::Mat& page )
{
	const int w = page.cols;
	const int h = page.rows;
	cv::Mat vertical = cv::Mat::zeros( page.size(), CV_8UC1 );
	cv::Mat edges = cv::Mat::zeros( page.size(), CV_8UC1 );
	for( int y = 0; y < h; y++ ) {
		for( int x = 0; x < w; x++ ) {
			const bool b = Black( page, x, y );
			if( ( y > 0 && Black( page, x, y - 1 ) != b ) || ( y + 1 < h && Black( page, x, y + 1 ) != b ) ) {
				vertical.at<uint8_t>( y, x ) = 255;
			}
			if( ( x > 0 && Black( page, x - 1, y ) != b ) || ( x + 1 < w && Black( page, x + 1, y ) != b ) ) {
				edges.at<uint8_t>( y, x ) = 255;
			}
		}
	}
	for( int y = 0; y < h; y++ ) {
		for( int x = 0; x < w; x++ ) {
			for( int dx = -1; dx <= 1; dx++ ) {
				if( x + dx >= 0 && x + dx < w && Black( vertical, x + dx, y ) ) {
					edges.at<uint8_t>( y, x ) = 255;
				}
			}
		}
	}
	return edges;
}

CPtr<Image::IImage> EdgeImage( Image::IImage* image, bool sampleCells )
{
	Image::CBWImageHelper helper( image );
	CPtr<Image::IImage> edges;
	helper.CreateEdgeImage( edges, sampleCells );
	return edges;
}

TEST( BWEdgeImagesTest, RowEdgesOfALine )
{
	const struct {
		const char* Name;
		std::string Row;
		std::vector<CRleStroke> Edges;
	} cases[] = {
		{ "two strokes", "..###..###", Strokes( { { 1, 3 }, { 4, 8 } } ) },
		{ "at the left border", "###.......", Strokes( { { 2, 4 } } ) },
		{ "at the right border", ".......###", Strokes( { { 6, 8 } } ) },
		{ "one pixel", "....#.....", Strokes( { { 3, 6 } } ) },
		{ "one pixel at each border", "#........#", Strokes( { { 0, 2 }, { 8, 10 } } ) },
		{ "marks that touch merge", "..#.##....", Strokes( { { 1, 7 } } ) },
		{ "white", "..........", Strokes( {} ) },
		{ "black", "##########", Strokes( {} ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPtr<Image::IImage> edges;
		Image::CreateHorizontalEdgeImage( edges, Page( { c.Row } ).Ptr() );
		EXPECT_EQ( Lines( edges.Ptr() )[0], c.Edges );
	}
}

TEST( BWEdgeImagesTest, EdgeImageFollowsItsDefinition )
{
	for( const cv::Mat& page : PropertyPages() ) {
		SCOPED_TRACE( testing::Message() << page.cols << " x " << page.rows );
		const CPtr<Image::IImage> image = BlackWhiteImage( page, 300, 200 );
		const cv::Mat expected = EdgeModel( page );
		const CPtr<Image::IImage> edges = EdgeImage( image.Ptr(), false );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( edges.Ptr() ), expected ) );
		EXPECT_EQ( edges->GetImageInfo()->GetHorizontalResolution(), 300 );
		EXPECT_EQ( edges->GetImageInfo()->GetVerticalResolution(), 200 );
		// Pages below 2 x 2 cells of 180 pixels a quadrant keep all their
		// edges with sample cells, made through the transposed edges.
		if( page.cols < 720 || page.rows < 720 ) {
			EXPECT_TRUE( TransformTests::SameMat( ImageMat( EdgeImage( image.Ptr(), true ).Ptr() ), expected ) );
		}
	}
	// Uniform pages have no edges.
	for( const uint8_t value : { 0, 255 } ) {
		const cv::Mat page( 30, 40, CV_8UC1, cv::Scalar( value ) );
		EXPECT_EQ( cv::countNonZero( ImageMat( EdgeImage( BlackWhiteImage( page ).Ptr(), false ).Ptr() ) ), 0 );
	}
}

// The transposed edges are computed once and are the row edges of the
// transposed source; the sample-cell edges of a large page are part of the
// whole edges and lie near the chosen cells.
TEST( BWEdgeImagesTest, HelperCachesAndSampleCells )
{
	const cv::Mat page = TextMask( 2 );
	const CPtr<Image::IImage> image = BlackWhiteImage( page );
	Image::CBWImageHelper helper( image.Ptr() );
	CPtr<Image::IImage> first;
	CPtr<Image::IImage> second;
	helper.GetTransposedEdgeImage( first );
	helper.GetTransposedEdgeImage( second );
	EXPECT_EQ( first, second );
	CPtr<Image::IImage> rowEdgesOfTransposed;
	Image::CreateHorizontalEdgeImage( rowEdgesOfTransposed, BlackWhiteImage( page.t() ).Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( first.Ptr() ), ImageMat( rowEdgesOfTransposed.Ptr() ) ) );

	CPtr<Image::IImage> whole;
	CPtr<Image::IImage> sampled;
	helper.CreateEdgeImage( whole, false );
	helper.CreateEdgeImage( sampled, true );
	const cv::Mat wholeMat = ImageMat( whole.Ptr() );
	const cv::Mat sampledMat = ImageMat( sampled.Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( wholeMat, EdgeModel( page ) ) );
	EXPECT_EQ( cv::countNonZero( sampledMat & ~wholeMat ), 0 );
	EXPECT_GT( cv::countNonZero( sampledMat ), 0 );
	// Cells of side 180 at 300 dpi: four on the row edges, four on the
	// transposed edges, those widened by a pixel along the rows.
	cv::Mat near = cv::Mat::zeros( page.size(), CV_8UC1 );
	CPtr<Image::IImage> rowEdges;
	Image::CreateHorizontalEdgeImage( rowEdges, image.Ptr() );
	CPtr<Image::IImage> keptRows;
	CPtr<Image::IImage> keptColumns;
	helper.KeepSampleCells( keptRows, rowEdges.Ptr() );
	helper.KeepSampleCells( keptColumns, first.Ptr() );
	cv::Mat keptColumnsMat = ImageMat( keptColumns.Ptr() ).t();
	cv::dilate( keptColumnsMat, keptColumnsMat, cv::Mat::ones( 1, 3, CV_8UC1 ) );
	near = ImageMat( keptRows.Ptr() ) | keptColumnsMat;
	EXPECT_TRUE( TransformTests::SameMat( sampledMat, near ) );
	const int rowCells = cv::countNonZero( ImageMat( rowEdges.Ptr() ) != ImageMat( keptRows.Ptr() ) );
	EXPECT_GT( rowCells, 0 );
}

// The cell side is max (100, 0.6 x the horizontal resolution): four cells
// are kept when each quadrant holds 2 x 2 of them, else nothing changes. A
// black page ties every cell, so each quadrant keeps its last cell.
TEST( BWEdgeImagesTest, SampleCellSidesFollowTheResolution )
{
	const struct {
		int Side;
		int Resolution;
		int VerticalResolution;
		bool Kept;
		int Page;
	} cases[] = {
		{ 100, 150, 150, true, 400 },
		{ 100, 150, 150, false, 399 },
		{ 180, 300, 300, true, 720 },
		{ 180, 300, 300, false, 719 },
		{ 100, 0, 0, true, 400 },
		// A fax page: the side from the horizontal resolution, 0.6 x 204 = 122.4.
		{ 122, 204, 196, true, 488 },
		{ 122, 204, 196, false, 487 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Resolution << " dpi, " << c.Page );
		const cv::Mat black( c.Page, c.Page, CV_8UC1, cv::Scalar( 255 ) );
		const CPtr<Image::IImage> image = BlackWhiteImage( black, c.Resolution, c.VerticalResolution );
		const Image::CBWImageHelper helper( image.Ptr() );
		CPtr<Image::IImage> kept;
		helper.KeepSampleCells( kept, image.Ptr() );
		if( !c.Kept ) {
			EXPECT_EQ( kept, image );
			EXPECT_TRUE( TransformTests::SameMat( ImageMat( EdgeImage( image.Ptr(), true ).Ptr() ), ImageMat( EdgeImage( image.Ptr(), false ).Ptr() ) ) );
			continue;
		}
		const int s = c.Side;
		const int m = c.Page / 2;
		cv::Mat expected = cv::Mat::zeros( black.size(), CV_8UC1 );
		for( const cv::Point corner : { cv::Point( m - s, m - s ), cv::Point( m + s, m - s ), cv::Point( m - s, m + s ), cv::Point( m + s, m + s ) } ) {
			expected( cv::Rect( corner.x, corner.y, s, s ) ).setTo( 255 );
		}
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( kept.Ptr() ), expected ) );
	}
}

// The counts of a cell by pixels: black pixels, and the pieces of runs in
// the cell's columns on each of its rows.
struct CCell {
	int64_t Pixels = 0;
	int64_t Runs = 0;
};

Twk::CRect BruteForceCell( const cv::Mat& page, const Twk::CRect& quadrant, int side )
{
	const int nx = quadrant.Width() / side;
	const int ny = quadrant.Height() / side;
	int chosen = -1;
	double best = 0;
	for( int i = 0; i < nx * ny; i++ ) {
		const int left = quadrant.left + i % nx * side;
		const int top = quadrant.top + i / nx * side;
		CCell cell;
		for( int y = top; y < top + side; y++ ) {
			for( int x = left; x < left + side; x++ ) {
				if( Black( page, x, y ) ) {
					cell.Pixels++;
					if( x == left || !Black( page, x - 1, y ) ) {
						cell.Runs++;
					}
				}
			}
		}
		if( cell.Runs == 0 ) {
			continue;
		}
		const double d = static_cast<double>( cell.Pixels ) / ( side * side );
		const double meanRun = static_cast<double>( cell.Pixels ) / static_cast<double>( cell.Runs );
		const double score = d * std::exp( -16 * d * d ) / ( 1 + std::pow( 0.2 * meanRun, 4 ) );
		if( score >= best ) {
			best = score;
			chosen = i;
		}
	}
	const int column = chosen < 0 ? nx / 2 : chosen % nx;
	const int row = chosen < 0 ? ny / 2 : chosen / nx;
	return Twk::CRect( quadrant.left + column * side, quadrant.top + row * side, quadrant.left + ( column + 1 ) * side, quadrant.top + ( row + 1 ) * side );
}

TEST( BWEdgeImagesTest, SampleCellAgainstABruteForceCount )
{
	for( unsigned seed = 0; seed < 30; seed++ ) {
		cv::Mat page = RandomMask( 260, 200, seed, 10 + static_cast<int>( seed ) * 3 );
		// Long horizontal bars cross several cells.
		page.row( static_cast<int>( seed ) % 200 ).colRange( 5, 250 ).setTo( 255 );
		const int side = 20 + static_cast<int>( seed ) % 4 * 10;
		const Twk::CRect quadrant( 3, 7, 3 + side * ( 240 / side ), 7 + side * ( 180 / side ) );
		Twk::CRect cell;
		Image::FindSampleCell( cell, BlackWhiteImage( page ).Ptr(), quadrant, side );
		EXPECT_EQ( cell, BruteForceCell( page, quadrant, side ) ) << seed;
	}
}

TEST( BWEdgeImagesTest, SampleCellTiesAndWhiteQuadrants )
{
	// A white quadrant of 3 x 2 cells: the middle one (1, 1).
	const CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( 40, 60, CV_8UC1 ) );
	Twk::CRect cell;
	Image::FindSampleCell( cell, white.Ptr(), Twk::CRect( 0, 0, 30, 20 ), 10 );
	EXPECT_EQ( cell, Twk::CRect( 10, 10, 20, 20 ) );
	// The same speck in two cells: the later one in row-major order.
	cv::Mat specks = cv::Mat::zeros( 40, 60, CV_8UC1 );
	specks.at<uint8_t>( 2, 3 ) = 255;
	specks.at<uint8_t>( 12, 23 ) = 255;
	Image::FindSampleCell( cell, BlackWhiteImage( specks ).Ptr(), Twk::CRect( 0, 0, 30, 20 ), 10 );
	EXPECT_EQ( cell, Twk::CRect( 20, 10, 30, 20 ) );
	// A run across three cells credits 10 pixels to the middle one, which
	// makes it lose to the short ends (4 pixels each, the later end wins).
	cv::Mat bar = cv::Mat::zeros( 40, 60, CV_8UC1 );
	bar.row( 5 ).colRange( 6, 24 ).setTo( 255 );
	Image::FindSampleCell( cell, BlackWhiteImage( bar ).Ptr(), Twk::CRect( 0, 0, 30, 20 ), 10 );
	EXPECT_EQ( cell, Twk::CRect( 20, 0, 30, 10 ) );
	// Quadrants that are not whole cells, hold fewer than 2 x 2, or leave the image.
	for( const Twk::CRect& bad : { Twk::CRect( 0, 0, 25, 20 ), Twk::CRect( 0, 0, 30, 10 ), Twk::CRect( 40, 0, 70, 20 ), Twk::CRect( -10, 0, 20, 20 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::FindSampleCell( cell, white.Ptr(), bad, 10 ) );
	}
}

// A run filter along the rows, then along the columns; a dilation along the
// rows, then along the columns (nothing enters from outside the page).
TEST( BWEdgeImagesTest, StrokesHelpersWorkAlongBothAxes )
{
	const auto filterRows = []( const cv::Mat& page, int length ) {
		cv::Mat out = page.clone();
		for( int y = 0; y < page.rows; y++ ) {
			for( int x = 0; x < page.cols; ) {
				if( !Black( page, x, y ) ) {
					x++;
					continue;
				}
				const int start = x;
				while( x < page.cols && Black( page, x, y ) ) {
					x++;
				}
				if( x - start <= length ) {
					out.row( y ).colRange( start, x ).setTo( 0 );
				}
			}
		}
		return out;
	};
	for( const cv::Mat& page : PropertyPages( 10 ) ) {
		for( const int value : { 1, 2, 5 } ) {
			const CPtr<Image::IImage> image = BlackWhiteImage( page );
			CPtr<Image::IImage> filtered;
			CPtr<Image::IImage> expanded;
			Image::FilterStrokesBothDirections( filtered, image.Ptr(), value );
			Image::ExpandStrokesBothDirections( expanded, image.Ptr(), value );
			const cv::Mat byRows = filterRows( page, value );
			EXPECT_TRUE( TransformTests::SameMat( ImageMat( filtered.Ptr() ), filterRows( byRows.t(), value ).t() ) );
			cv::Mat dilated;
			cv::dilate( page, dilated, cv::Mat::ones( 2 * value + 1, 2 * value + 1, CV_8UC1 ) );
			EXPECT_TRUE( TransformTests::SameMat( ImageMat( expanded.Ptr() ), dilated ) );
		}
	}
}

TEST( BWEdgeImagesTest, BadInputIsAnInternalError )
{
	const CPtr<Image::IImage> gray = GrayPage( 500, 500 );
	const CPtr<Image::IImage> bw = BlackWhiteImage( cv::Mat::zeros( 500, 500, CV_8UC1 ) );
	CPtr<Image::IImage> result;
	Twk::CRect cell;
	EXPECT_INTERNAL_ERROR( Image::CBWImageHelper helper( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CBWImageHelper helper( nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CreateHorizontalEdgeImage( result, gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CBWImageHelper( bw.Ptr() ).KeepSampleCells( result, gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::FindSampleCell( cell, gray.Ptr(), Twk::CRect( 0, 0, 200, 200 ), 100 ) );
	EXPECT_INTERNAL_ERROR( Image::FilterStrokesBothDirections( result, gray.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( Image::FilterStrokesBothDirections( result, bw.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( Image::ExpandStrokesBothDirections( result, gray.Ptr(), 1 ) );
	EXPECT_INTERNAL_ERROR( Image::ExpandStrokesBothDirections( result, bw.Ptr(), 0 ) );
	EXPECT_EQ( result, nullptr );
}

} // namespace
