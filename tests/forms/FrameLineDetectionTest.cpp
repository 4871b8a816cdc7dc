#include "image/forms/FrameLineDetection.h"
#include "tests/forms/FormFixtures.h"

#include <cmath>

namespace FormTests {
namespace {

using Image::CLineDetectionRequest;
using Image::THorizontalSide;

CLineDetectionRequest Request( CFieldMarkingImageData* data, const Twk::CRect& rect, int minLength, bool outerEdge )
{
	CLineDetectionRequest request;
	request.Rect = rect;
	request.Data = data;
	request.MinLength = minLength;
	request.OuterEdge = outerEdge;
	return request;
}

TEST( FrameLineDetectionTest, StraightLineIsOnePieceOverAllRowsButTheLast )
{
	// Columns 10 to 12, rows 5 to 34: the peak is column 10 and the band 9
	// to 13; the median width is 3 + 1.
	const auto data = DataOf( PaintedMat( 30, 40, { { 10, 5, 13, 35 } } ) );
	for( const bool outer : { false, true } ) {
		CLineDetectionRequest request = Request( data.Ptr(), Twk::CRect( 0, 0, 30, 40 ), 20, outer );
		ASSERT_TRUE( Image::DetectVerticalLine( request ) );
		EXPECT_EQ( request.Thickness, 4 );
		// Placed from the right ends (13) back, or from the left ends (10) on.
		const Twk::CRect expected = outer ? Twk::CRect( 10, 5, 14, 34 ) : Twk::CRect( 9, 5, 13, 34 );
		EXPECT_EQ( request.Pieces, ( Twk::CArray<Twk::CRect>{ expected } ) );
	}
	// The thickness at most the rectangle's width; pieces clipped to it.
	CLineDetectionRequest narrow = Request( data.Ptr(), Twk::CRect( 10, 8, 12, 30 ), 20, true );
	ASSERT_TRUE( Image::DetectVerticalLine( narrow ) );
	EXPECT_EQ( narrow.Thickness, 2 );
	EXPECT_EQ( narrow.Pieces, ( Twk::CArray<Twk::CRect>{ Twk::CRect( 10, 8, 12, 29 ) } ) );
	// No line: a projection not above the minimum length, a rectangle
	// without columns or without black.
	for( const auto& [rect, minLength] : std::vector<std::pair<Twk::CRect, int>>{
			 { { 0, 0, 30, 40 }, 31 }, { { 15, 0, 15, 40 }, 0 }, { { 15, 0, 30, 40 }, 0 }, { { 0, 0, 30, 40 }, 30 } } ) {
		CLineDetectionRequest request = Request( data.Ptr(), rect, minLength, false );
		EXPECT_FALSE( Image::DetectVerticalLine( request ) ) << rect.left << " " << minLength;
		EXPECT_TRUE( request.Pieces.empty() );
		EXPECT_EQ( request.Thickness, 1 );
	}
}

TEST( FrameLineDetectionTest, DriftingLineIsCutIntoPiecesAtItsFittedPosition )
{
	// Right ends stepping from 13 to 17 over rows 0 to 50: the fit drifts by
	// 4.03 pixels, which cuts the 51 rows into pieces of 51 / 5.03.
	std::vector<Twk::CRect> rows;
	for( int y = 0; y <= 50; y++ ) {
		const int x = 10 + ( 4 * y + 20 ) / 51;
		rows.push_back( Twk::CRect( x, y, x + 3, y + 1 ) );
	}
	const auto data = DataOf( PaintedMat( 40, 60, rows ) );
	CLineDetectionRequest request = Request( data.Ptr(), Twk::CRect( 0, 0, 40, 60 ), 5, false );
	ASSERT_TRUE( Image::DetectVerticalLine( request ) );
	EXPECT_EQ( request.Thickness, 4 );
	// The least-squares fit of the right ends over the rows.
	double mx = 0;
	double my = 0;
	for( const Twk::CRect& row : rows ) {
		mx += row.right / 51.0;
		my += row.top / 51.0;
	}
	double sxy = 0;
	double syy = 0;
	for( const Twk::CRect& row : rows ) {
		sxy += ( row.right - mx ) * ( row.top - my );
		syy += ( row.top - my ) * ( row.top - my );
	}
	const auto fitted = [&]( int y ) { return mx + sxy / syy * ( y - my ); };
	ASSERT_EQ( request.Pieces.size(), 5u );
	for( size_t i = 0; i < request.Pieces.size(); i++ ) {
		const int y = static_cast<int>( i ) * 10;
		EXPECT_EQ( request.Pieces[i], Twk::CRect( static_cast<int>( std::floor( fitted( y ) - 4 ) ), y, static_cast<int>( std::ceil( fitted( y ) ) ), y + 10 ) ) << i;
	}
	EXPECT_NEAR( fitted( 50 ) - fitted( 0 ), 4, 0.05 );
}

TEST( FrameLineDetectionTest, BlackInOneRowGivesNoLine )
{
	const auto data = DataOf( PaintedMat( 40, 20, { { 5, 7, 30, 8 } } ) );
	CLineDetectionRequest request = Request( data.Ptr(), Twk::CRect( 0, 0, 40, 20 ), 0, false );
	EXPECT_FALSE( Image::DetectVerticalLine( request ) );
}

TEST( FrameLineDetectionTest, HorizontalLinesAreFoundOnTheTransposedFieldAndTurnedBack )
{
	const auto data = DataOf( PaintedMat( 100, 40, { { 5, 20, 95, 23 } } ) );
	const auto bottom = Image::DetectHorizontalLine( data.Ptr(), 10, 30, 45, THorizontalSide::Bottom );
	ASSERT_NE( bottom, nullptr );
	EXPECT_EQ( bottom->Thickness, 4 );
	EXPECT_EQ( bottom->Pieces, ( Twk::CArray<Twk::CRect>{ Twk::CRect( 5, 19, 94, 23 ) } ) );
	EXPECT_EQ( bottom->Bounds, Twk::CRect( 5, 19, 94, 23 ) );
	const auto top = Image::DetectHorizontalLine( data.Ptr(), 10, 30, 45, THorizontalSide::Top );
	ASSERT_NE( top, nullptr );
	EXPECT_EQ( top->Bounds, Twk::CRect( 5, 20, 94, 24 ) );
	// Rows without the line, a length it does not exceed.
	EXPECT_EQ( Image::DetectHorizontalLine( data.Ptr(), 24, 40, 0, THorizontalSide::Bottom ), nullptr );
	EXPECT_EQ( Image::DetectHorizontalLine( data.Ptr(), 0, 40, 91, THorizontalSide::Bottom ), nullptr );
	// An empty band or one outside the field.
	EXPECT_INTERNAL_ERROR( Image::DetectHorizontalLine( data.Ptr(), 20, 20, 0, THorizontalSide::Bottom ) );
	EXPECT_INTERNAL_ERROR( Image::DetectHorizontalLine( data.Ptr(), 21, 20, 0, THorizontalSide::Top ) );
	EXPECT_INTERNAL_ERROR( Image::DetectHorizontalLine( data.Ptr(), 30, 41, 0, THorizontalSide::Top ) );
	EXPECT_INTERNAL_ERROR( Image::DetectHorizontalLine( nullptr, 0, 1, 0, THorizontalSide::Top ) );

	const auto stroke = DataOf( PaintedMat( 30, 40, { { 10, 5, 13, 35 } } ) );
	const auto vertical = Image::DetectVerticalMarkingLine( stroke.Ptr(), Twk::CRect( 0, 0, 30, 40 ), 20, true );
	ASSERT_NE( vertical, nullptr );
	EXPECT_EQ( vertical->Thickness, 4 );
	EXPECT_EQ( vertical->Bounds, Twk::CRect( 10, 5, 14, 34 ) );
	EXPECT_EQ( Image::DetectVerticalMarkingLine( stroke.Ptr(), Twk::CRect( 0, 0, 30, 40 ), 30, true ), nullptr );
	CLineDetectionRequest outside = Request( data.Ptr(), Twk::CRect( 0, 0, 100, 41 ), 0, false );
	EXPECT_INTERNAL_ERROR( Image::DetectVerticalLine( outside ) );
}

TEST( LineQualityTest, PercentagesOfCleanAndDamagedLines )
{
	struct CCase {
		const char* Name;
		std::vector<Twk::CRect> Black;
		Twk::CRect Rect;
		int Quality;
	};
	const std::vector<CCase> cases = {
		// 100 (1 - 2 / 20).
		{ "one empty row of 20", { { 10, 0, 13, 7 }, { 10, 8, 13, 20 } }, { 9, 0, 14, 20 }, 90 },
		{ "straight and even", { { 10, 0, 13, 20 } }, { 9, 0, 14, 20 }, 100 },
		// Runs reaching far out of the rectangle are ignored, not empty.
		{ "crossed by a long bar", { { 10, 0, 13, 20 }, { 0, 9, 40, 10 } }, { 9, 0, 14, 20 }, 100 },
		// Centres 11 and 12 (spread 1, less one: 0); widths 3 and 4 (spread
		// 1: 0).
		{ "a one-pixel step", { { 10, 0, 13, 10 }, { 10, 10, 14, 20 } }, { 9, 0, 16, 20 }, 100 },
		// Centres 11 and 21: spread 10, c = 9, 100 (1 - 90 / 10) < 0.
		{ "two lines in turn", { { 10, 0, 13, 5 }, { 20, 5, 23, 10 } }, { 9, 0, 24, 10 }, 0 },
		// Centres 11 and 13 (c = 1), widths 3 and 7 (w = 3, p = 7 at index
		// 3 * 20 / 5): 100 (1 - 10 / 20 - 3 / 14) = 28.6.
		{ "uneven widths", { { 10, 0, 13, 8 }, { 10, 8, 17, 20 } }, { 9, 0, 18, 20 }, 29 },
		{ "no run at all", {}, { 9, 0, 14, 20 }, 0 },
	};
	for( const CCase& c : cases ) {
		const auto data = DataOf( PaintedMat( 40, 20, c.Black ) );
		EXPECT_EQ( Image::CalculateLineQuality( data.Ptr(), c.Rect ), c.Quality ) << c.Name;
	}
	const auto data = DataOf( PaintedMat( 40, 20, { { 10, 0, 13, 20 } } ) );
	Image::CLineStatistics statistics;
	ASSERT_TRUE( Image::CalculateLineStatistics( data.Ptr(), Twk::CRect( 9, 0, 14, 20 ), statistics ) );
	EXPECT_EQ( statistics.Width60, 3 );
	EXPECT_EQ( statistics.EmptyRows, 0 );
	EXPECT_FALSE( Image::CalculateLineStatistics( data.Ptr(), Twk::CRect( 20, 0, 25, 20 ), statistics ) );
	EXPECT_INTERNAL_ERROR( Image::CalculateLineQuality( data.Ptr(), Twk::CRect( 9, 0, 14, 21 ) ) );
}

TEST( LineQualityTest, ExactForTallRectanglesAroundWideLines )
{
	// p = 400 and H = 30000: 100 x 2pH passes 2^31. Every hundredth row
	// empty: 100 (1 - 2 x 300 / 30000) = 98.
	cv::Mat mask = PaintedMat( 420, 30000, { { 10, 0, 410, 30000 } } );
	for( int y = 0; y < mask.rows; y += 100 ) {
		mask.row( y ).setTo( 0 );
	}
	const auto data = DataOf( mask );
	EXPECT_EQ( Image::CalculateLineQuality( data.Ptr(), Twk::CRect( 0, 0, 420, 30000 ) ), 98 );
}

} // namespace
} // namespace FormTests
