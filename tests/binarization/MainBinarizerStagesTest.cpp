// The stages of the main binarizer one by one on a binarizer set up over a
// page: the edge-object search and its noise test, the two-sided tests and
// pairing, the isolated objects, the threshold map beside a plain model of
// its windows, the cell tables, the smooth background, the gap filling and
// the black-white result.
#include "image/binarization/MainBinarizer.h"

#include "image/toolkit/EdgeObjects.h"

#include "tests/binarization/BinarizationFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using namespace BinarizationTests;
using Image::CEdgeObject;
using Image::CEdgeObjectEntry;
using Image::CMainBinarizer;
using Image::CThresholdMap;
using TransformTests::SameMat;

// A binarizer set up over a gray page of the brightness (its work size).
struct CStages {
	explicit CStages( const cv::Mat& brightness ) : Work( RasterImage( brightness ) )
	{
		Binarizer.SetUp( Work.Ptr(), DefaultParams().Ptr() );
	}
	// Edge objects of a 255-on-0 mask of the page's size in place of the search.
	void ExtractMask( const cv::Mat& mask )
	{
		const Twk::CPtr<Image::IImage> edges = TransformTests::BlackWhiteImage( mask );
		Image::CEdgeObjectsExtractor( edges.Ptr() ).Extract( false, Binarizer.EdgeObjects() );
	}
	// The object that owns pixel (x, y); null when none does.
	CEdgeObject* ObjectAt( int x, int y )
	{
		for( const CEdgeObjectEntry* e = Binarizer.EdgeObjects().RowStarts[static_cast<size_t>( y )]; !Image::IsTerminator( e->Run ); e++ ) {
			if( e->Run.Start <= x && x < e->Run.End ) {
				return e->Owner;
			}
		}
		return nullptr;
	}
	int ObjectCount()
	{
		int count = 0;
		for( CEdgeObject* o = Binarizer.EdgeObjects().Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling() ) {
			count++;
		}
		return count;
	}

	Twk::CPtr<Image::IImage> Work;
	CMainBinarizer Binarizer;
};

CThresholdMap MapOf( const std::vector<std::vector<int>>& rows )
{
	CThresholdMap map( static_cast<int>( rows[0].size() ), static_cast<int>( rows.size() ), 0 );
	for( int y = 0; y < map.Height; y++ ) {
		for( int x = 0; x < map.Width; x++ ) {
			map.Row( y )[x] = static_cast<uint8_t>( rows[y][x] );
		}
	}
	return map;
}

std::vector<int> RowOf( const CThresholdMap& map, int y )
{
	return std::vector<int>( map.Row( y ), map.Row( y ) + map.Width );
}

// A row of the values, zeros from start to end.
std::vector<int> RowWithGap( int width, int start, int end, int before, int after )
{
	std::vector<int> row( static_cast<size_t>( width ) );
	for( int x = 0; x < width; x++ ) {
		row[x] = x < start ? before : x < end ? 0 : after;
	}
	return row;
}

TEST( MainBinarizerStagesTest, ShortGapsAreLinesLongOnesComeFromTheSeedRow )
{
	// 64 zeros between 100 and 164: the steps of a straight line.
	CThresholdMap line = MapOf( { RowWithGap( 80, 5, 69, 100, 164 ), std::vector<int>( 80, 90 ) } );
	ASSERT_TRUE( Image::FillMapGaps( line ) );
	const int64_t step = 64 * 32768 / 65;
	for( int k = 1; k <= 64; k++ ) {
		EXPECT_EQ( line.Row( 0 )[4 + k], ( 100 * 32768 + k * step + 16384 ) >> 15 ) << k;
	}
	EXPECT_EQ( line.Row( 0 )[5], 101 );
	EXPECT_EQ( line.Row( 0 )[68], 163 );

	// 65 zeros below the seed row: copied from it.
	std::vector<int> seed( 80 );
	for( int x = 0; x < 80; x++ ) {
		seed[x] = 20 + x;
	}
	CThresholdMap copied = MapOf( { seed, RowWithGap( 80, 5, 70, 100, 164 ) } );
	ASSERT_TRUE( Image::FillMapGaps( copied ) );
	std::vector<int> expected = RowWithGap( 80, 5, 70, 100, 164 );
	std::copy( seed.begin() + 5, seed.begin() + 70, expected.begin() + 5 );
	EXPECT_EQ( RowOf( copied, 1 ), expected );

	// A run from column 0 takes the first value of the row; an open end the
	// last one.
	CThresholdMap ends = MapOf( { RowWithGap( 80, 0, 10, 0, 50 ), RowWithGap( 80, 75, 80, 70, 0 ) } );
	ASSERT_TRUE( Image::FillMapGaps( ends ) );
	EXPECT_EQ( RowOf( ends, 0 ), std::vector<int>( 80, 50 ) );
	EXPECT_EQ( RowOf( ends, 1 ), std::vector<int>( 80, 70 ) );
}

TEST( MainBinarizerStagesTest, BandsWithoutASeedRowFillTheirColumns )
{
	// No row closes its gaps alone; column 0 is interpolated down the band,
	// column 1 is all zero, so the first row that is not all zero seeds.
	std::vector<int> top( 80, 0 );
	top[0] = 50;
	std::vector<int> bottom( 80, 0 );
	bottom[0] = 90;
	CThresholdMap map = MapOf( { top, std::vector<int>( 80, 0 ), bottom } );
	ASSERT_TRUE( Image::FillMapGaps( map ) );
	EXPECT_EQ( RowOf( map, 0 ), std::vector<int>( 80, 50 ) );
	std::vector<int> middle( 80, 50 );
	middle[0] = 70;
	EXPECT_EQ( RowOf( map, 1 ), middle );
	std::vector<int> last( 80, 50 );
	last[0] = 90;
	EXPECT_EQ( RowOf( map, 2 ), last );

	// A second band of 16 rows holds the seed.
	std::vector<std::vector<int>> rows( 20, std::vector<int>( 70, 0 ) );
	rows[17] = std::vector<int>( 70, 33 );
	CThresholdMap banded = MapOf( rows );
	ASSERT_TRUE( Image::FillMapGaps( banded ) );
	for( int y = 0; y < 20; y++ ) {
		EXPECT_EQ( RowOf( banded, y ), std::vector<int>( 70, 33 ) ) << y;
	}

	// Nothing to seed from: the map stays as it is.
	CThresholdMap empty( 30, 20, 0 );
	EXPECT_FALSE( Image::FillMapGaps( empty ) );
	const auto emptyPoints = empty.AllPoints();
	EXPECT_EQ( std::count( emptyPoints.begin(), emptyPoints.end(), 0 ), 600 );
}

TEST( MainBinarizerStagesTest, TwoSidedStrokesRaiseTheirMapRowAndOneBeside )
{
	CStages stages( cv::Mat( 12, 20, CV_8UC1, cv::Scalar( 200 ) ) );
	cv::Mat mask = cv::Mat::zeros( 12, 20, CV_8UC1 );
	mask( cv::Rect( 5, 4, 4, 1 ) ).setTo( 255 );
	mask( cv::Rect( 12, 5, 3, 1 ) ).setTo( 255 );
	mask( cv::Rect( 0, 10, 3, 1 ) ).setTo( 255 );
	stages.ExtractMask( mask );
	stages.ObjectAt( 5, 4 )->BinarizerDecision = 1;
	stages.ObjectAt( 5, 4 )->MeanLevel = 200 * 4096;
	stages.ObjectAt( 12, 5 )->BinarizerDecision = 1;
	stages.ObjectAt( 12, 5 )->MeanLevel = 180 * 4096 + 2047;
	// One-sided: nothing raised.
	stages.ObjectAt( 0, 10 )->BinarizerDecision = 0;
	stages.ObjectAt( 0, 10 )->MeanLevel = 250 * 4096;
	CThresholdMap map( 10, 6, 100 );
	map.Row( 1 )[3] = 250;
	stages.Binarizer.RaiseMapAtTwoSidedEdges( map );
	// Row 4: columns 4 to 9, points 2 to 4 of map rows 2 and 1. Row 5:
	// columns 11 to 15, points 5 to 7 of map rows 2 and 3.
	EXPECT_EQ( RowOf( map, 0 ), std::vector<int>( 10, 100 ) );
	EXPECT_EQ( RowOf( map, 1 ), ( std::vector<int>{ 100, 100, 200, 250, 200, 100, 100, 100, 100, 100 } ) );
	EXPECT_EQ( RowOf( map, 2 ), ( std::vector<int>{ 100, 100, 200, 200, 200, 180, 180, 180, 100, 100 } ) );
	EXPECT_EQ( RowOf( map, 3 ), ( std::vector<int>{ 100, 100, 100, 100, 100, 180, 180, 180, 100, 100 } ) );
	EXPECT_EQ( RowOf( map, 4 ), std::vector<int>( 10, 100 ) );
	EXPECT_EQ( RowOf( map, 5 ), std::vector<int>( 10, 100 ) );
}

TEST( MainBinarizerStagesTest, PixelsAtTheirThresholdAreBlack )
{
	// Width 5: the last column is compared with the last map point.
	cv::Mat levels = ( cv::Mat_<uint8_t>( 3, 5 ) << 10, 11, 20, 21, 30, 12, 13, 19, 40, 31, 50, 60, 70, 80, 29 );
	CStages stages( levels );
	const CThresholdMap map = MapOf( { { 11, 20, 30 }, { 60, 0, 29 } } );
	const cv::Mat result = ImageMat( stages.Binarizer.MakeBlackWhiteImage( stages.Work.Ptr(), stages.Work.Ptr(), map ).Ptr() );
	const cv::Mat expected = ( cv::Mat_<uint8_t>( 3, 5 ) << 255, 255, 255, 0, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255 );
	EXPECT_TRUE( SameMat( result, expected ) ) << result;
}

// BuildThresholdMap from its definition: for every map point of an even
// row, the strokes counted directly in the rows around it.
struct CModelMap {
	CThresholdMap Map;
	Twk::CArray<Image::CLevelThresholdCell> Cells;
};

CModelMap ModelThresholdMap( CStages& stages, const cv::Mat& smoothed )
{
	const int width = smoothed.cols;
	const int height = smoothed.rows;
	const Image::CEdgeObjectTree& tree = stages.Binarizer.EdgeObjects();
	CModelMap model{ CThresholdMap( ( width + 1 ) / 2, ( height + 1 ) / 2, 255 ), {} };
	model.Cells.resize( stages.Binarizer.CellTables().size() );
	for( auto& cell : model.Cells ) {
		cell.Clear();
	}
	const auto window = [&]( int x, int y, int cls, int margin, int64_t* sum ) {
		int count = 0;
		for( int r = y - margin; r <= y + margin; r++ ) {
			const int row = std::clamp( r, 0, height - 1 );
			for( const CEdgeObjectEntry* e = tree.RowStarts[static_cast<size_t>( row )]; !Image::IsTerminator( e->Run ); e++ ) {
				if( e->Owner->Class == cls && e->Run.Start - margin <= x && x < e->Run.End + margin ) {
					count++;
					if( sum != nullptr ) {
						*sum += e->Owner->MeanLevel;
					}
				}
			}
		}
		return count;
	};
	for( int y = 0; y < height; y += 2 ) {
		uint8_t* points = model.Map.Row( y / 2 );
		for( int x = 0; x < width; x++ ) {
			int64_t sum = 0;
			const int count = window( x, y, 2, 8, &sum );
			if( count > 0 ) {
				points[x / 2] = static_cast<uint8_t>( std::min<int64_t>( ( ( sum + 2048 ) >> 12 ) / count, 255 ) );
			}
		}
		for( int x = 0; x < width; x++ ) {
			for( const CEdgeObjectEntry* e = tree.RowStarts[static_cast<size_t>( y )]; !Image::IsTerminator( e->Run ); e++ ) {
				if( e->Owner->Class == 0 && e->Run.Start <= x && x < e->Run.End ) {
					points[x / 2] = 0;
				}
			}
			if( window( x, y, 1, 8, nullptr ) > 0 ) {
				points[x / 2] = 0;
			}
		}
		for( int x = 0; x < width; x++ ) {
			const int v = points[x / 2];
			if( window( x, y, 2, 1, nullptr ) == 0 && v >= 1 && v <= 254 ) {
				const int p = smoothed.at<uint8_t>( y, x );
				auto& cell = model.Cells[static_cast<size_t>( y / 64 * stages.Binarizer.GetGridColumns() + x / 64 )];
				auto& table = p <= v ? cell.First : cell.Second;
				table.Values[p / 4] += v;
				table.Counts[p / 4]++;
			}
		}
	}
	return model;
}

TEST( MainBinarizerStagesTest, ThresholdMapFollowsItsWindows )
{
	// Seeds 4 and 5 give some objects unset (-1) or huge mean levels: sums
	// below 0 and past 31 bits.
	for( const unsigned seed : { 1u, 2u, 3u, 4u, 5u } ) {
		SCOPED_TRACE( seed );
		const int width = 150 + static_cast<int>( seed );
		const int height = 131;
		const cv::Mat smoothed = TransformTests::RandomRaster( width, height, CV_8UC1, seed );
		CStages stages( smoothed );
		cv::Mat mask = cv::Mat::zeros( height, width, CV_8UC1 );
		std::mt19937 random( seed );
		for( int i = 0; i < 120; i++ ) {
			const int x = static_cast<int>( random() % static_cast<unsigned>( width ) );
			const int y = static_cast<int>( random() % static_cast<unsigned>( height ) );
			const int w = 1 + static_cast<int>( random() % 12 );
			const int h = 1 + static_cast<int>( random() % 4 );
			mask( cv::Rect( x, y, w, h ) & cv::Rect( 0, 0, width, height ) ).setTo( 255 );
		}
		stages.ExtractMask( mask );
		int index = 0;
		for( CEdgeObject* o = stages.Binarizer.EdgeObjects().Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling(), index++ ) {
			// Mostly text edges, some doubtful, some rejected.
			o->Class = index % 7 == 0 ? 1 : index % 5 == 0 ? 0 : 2;
			o->MeanLevel = static_cast<int>( random() % ( 256 * 4096 ) );
			if( seed >= 4 && index % 3 == 0 ) {
				o->MeanLevel = index % 2 == 0 ? -1 - static_cast<int>( random() % 8192 ) : 1 << 30;
			}
		}
		const CThresholdMap map = stages.Binarizer.BuildThresholdMap( stages.Work.Ptr() );
		const CModelMap model = ModelThresholdMap( stages, smoothed );
		const auto points = map.AllPoints();
		EXPECT_EQ( points, model.Map.AllPoints() );
		for( size_t c = 0; c < model.Cells.size(); c++ ) {
			const auto& cell = stages.Binarizer.CellTables()[c];
			for( int b = 0; b < 64; b++ ) {
				EXPECT_EQ( cell.First.Counts[b], model.Cells[c].First.Counts[b] );
				EXPECT_EQ( cell.First.Values[b], model.Cells[c].First.Values[b] );
				EXPECT_EQ( cell.Second.Counts[b], model.Cells[c].Second.Counts[b] );
				EXPECT_EQ( cell.Second.Values[b], model.Cells[c].Second.Values[b] );
			}
		}
		// All three kinds of points are there.
		EXPECT_GT( std::count( points.begin(), points.end(), 255 ), 0 );
		EXPECT_GT( std::count( points.begin(), points.end(), 0 ), 0 );
	}
}

TEST( MainBinarizerStagesTest, CellsAdoptFromTheirRowNeighboursOnly )
{
	for( const int width : { 64, 128 } ) {
		CStages stages( cv::Mat( 64, width, CV_8UC1, cv::Scalar( 0 ) ) );
		auto& cells = stages.Binarizer.CellTables();
		cells.back().First.Values[20] = 40 * 100;
		cells.back().First.Counts[20] = 40;
		stages.Binarizer.CompleteCellTables();
		// Finalized: bins 18 to 22 hold the mean.
		EXPECT_EQ( cells.back().First.Values[18], 100 );
		EXPECT_EQ( cells.back().First.Counts[22], 40 );
		if( width == 128 ) {
			// The left cell adopts half the count of its right neighbour's bins.
			EXPECT_EQ( cells[0].First.Values[20], 100 );
			EXPECT_EQ( cells[0].First.Counts[20], 20 );
		}
	}
}

TEST( MainBinarizerStagesTest, UndecidedPointsBorrowFromTheNearestCellThatKnowsTheirLevel )
{
	for( const int columns : { 3, 4 } ) {
		SCOPED_TRACE( columns );
		// Level 200 that the first cell knows, and in the lower half of the
		// second cell level 120 that no cell knows.
		cv::Mat smoothed( 64, 64 * columns, CV_8UC1, cv::Scalar( 200 ) );
		smoothed( cv::Rect( 64, 32, 64, 32 ) ).setTo( 120 );
		CStages stages( smoothed );
		auto& cells = stages.Binarizer.CellTables();
		cells[0].First.Values[50] = 150;
		cells[0].First.Counts[50] = 30;
		CThresholdMap map( 32 * columns, 32, 255 );
		map.Row( 0 )[0] = 77;
		stages.Binarizer.FillMapFromCells( stages.Work.Ptr(), false, map );
		EXPECT_EQ( map.Row( 0 )[0], 77 );
		const auto points = map.AllPoints();
		EXPECT_EQ( std::count( points.begin(), points.end(), 150 ), static_cast<long>( points.size() - 1 ) );
		// A lender at least 143 pixels away gives its level to the cell's own table too.
		EXPECT_EQ( cells[1].First.IsEmpty(), true );
		EXPECT_EQ( cells[columns - 1].First.IsEmpty(), columns == 3 );
	}
}

// Three cells of levels falling smoothly from 200 by a level every eight
// columns, the map's first column decided; each case puts one obstacle in
// the way of the background.
TEST( MainBinarizerStagesTest, SmoothBackgroundBesideTextEdgesTakesTheirRatio )
{
	enum TCase { Open, SteepStep, Picture, InkSideThresholds };
	for( const TCase c : { Open, SteepStep, Picture, InkSideThresholds } ) {
		SCOPED_TRACE( c );
		cv::Mat levels( 64, 192, CV_8UC1 );
		for( int x = 0; x < levels.cols; x++ ) {
			levels.col( x ).setTo( c == SteepStep && x >= 80 ? 30 : 200 - x / 8 );
		}
		CStages stages( levels );
		// A rejected object of 100 pixels in the last cell.
		cv::Mat mask = cv::Mat::zeros( 64, 192, CV_8UC1 );
		mask( cv::Rect( 150, 20, 10, 10 ) ).setTo( 255 );
		stages.ExtractMask( mask );
		stages.ObjectAt( 150, 20 )->Class = c == Picture ? 0 : 1;
		CThresholdMap map( 96, 32, CThresholdMap::Undecided );
		const int threshold = c == InkSideThresholds ? 250 : 150;
		for( int j = 0; j < map.Height; j++ ) {
			map.Row( j )[0] = static_cast<uint8_t>( threshold );
		}
		stages.Binarizer.FillBackgroundPoints( stages.Work.Ptr(), map );
		// The seeds' ratio 150 / 200 of 256, as the levels' share.
		const int ratio = 150 * 256 / 200;
		const int reached = c == SteepStep ? 40 : c == Picture ? 64 : c == InkSideThresholds ? 1 : 96;
		for( int j = 0; j < map.Height; j++ ) {
			EXPECT_EQ( map.Row( j )[0], threshold );
			for( int i = 1; i < map.Width; i++ ) {
				const int expected = i < reached ? levels.at<uint8_t>( 2 * j, 2 * i ) * ratio / 256 : 255;
				ASSERT_EQ( map.Row( j )[i], expected ) << i << " " << j;
			}
		}
	}
}

TEST( MainBinarizerStagesTest, FewGrayLevelsAreFewerThanSixteen )
{
	for( const int levels : { 1, 15, 16 } ) {
		cv::Mat gray( 40, 40, CV_8UC1 );
		for( int i = 0; i < 1600; i++ ) {
			gray.at<uint8_t>( i / 40, i % 40 ) = static_cast<uint8_t>( ( i % levels ) * 13 );
		}
		EXPECT_EQ( CMainBinarizer::HasFewGrayLevels( RasterImage( gray ).Ptr() ), levels < 16 ) << levels;
	}
}

TEST( MainBinarizerStagesTest, IsolatedSmallObjectsBecomeDoubtful )
{
	CStages stages( cv::Mat( 150, 200, CV_8UC1, cv::Scalar( 200 ) ) );
	cv::Mat mask = cv::Mat::zeros( 150, 200, CV_8UC1 );
	mask( cv::Rect( 100, 100, 40, 1 ) ).setTo( 255 ); // a text edge
	mask( cv::Rect( 150, 20, 10, 1 ) ).setTo( 255 );  // a text edge near the top
	mask( cv::Rect( 60, 100, 2, 2 ) ).setTo( 255 );   // 38 columns from the text edge
	mask( cv::Rect( 70, 100, 2, 2 ) ).setTo( 255 );   // 28 columns from it
	mask( cv::Rect( 150, 5, 2, 2 ) ).setTo( 255 );    // near the top, 13 rows above a text edge
	mask( cv::Rect( 10, 5, 2, 2 ) ).setTo( 255 );     // near the top, far from text
	mask( cv::Rect( 10, 60, 40, 10 ) ).setTo( 255 );  // too large to be demoted
	stages.ExtractMask( mask );
	for( CEdgeObject* o = stages.Binarizer.EdgeObjects().Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling() ) {
		o->Class = o->Rect.Height() == 1 ? 2 : 0;
	}
	stages.Binarizer.MarkIsolatedSmallObjects();
	EXPECT_EQ( stages.ObjectAt( 60, 100 )->Class, 1 );
	EXPECT_EQ( stages.ObjectAt( 70, 100 )->Class, 0 );
	EXPECT_EQ( stages.ObjectAt( 150, 5 )->Class, 0 );
	EXPECT_EQ( stages.ObjectAt( 10, 5 )->Class, 1 );
	EXPECT_EQ( stages.ObjectAt( 10, 60 )->Class, 0 );
	EXPECT_EQ( stages.ObjectAt( 100, 100 )->Class, 2 );
}

// The edge objects of a dark band on light paper, with their two-sided tests.
std::unique_ptr<CStages> BandEdges( const cv::Rect& band )
{
	cv::Mat page( 200, 400, CV_8UC1, cv::Scalar( 220 ) );
	page( band ).setTo( 60 );
	auto stages = std::make_unique<CStages>( page );
	stages->Binarizer.FindEdgeObjects( stages->Work.Ptr() );
	stages->Binarizer.MarkTwoSidedEdges( stages->Work.Ptr() );
	return stages;
}

TEST( MainBinarizerStagesTest, AThinRuleHasEdgesOnBothSides )
{
	const std::unique_ptr<CStages> band = BandEdges( cv::Rect( 50, 100, 300, 3 ) );
	CStages& stages = *band;
	CEdgeObject* rule = stages.ObjectAt( 200, 100 );
	ASSERT_NE( rule, nullptr );
	EXPECT_NE( rule->LineLike, 0 );
	EXPECT_EQ( rule->BinarizerDecision, 1 );
	EXPECT_GT( rule->BinarizerCounters[2], 100 );
	EXPECT_GT( rule->BinarizerCounters[3], 100 );
}

TEST( MainBinarizerStagesTest, OneSidedEdgesWithin32RowsArePaired )
{
	// A dark band across the page: its top and bottom edges, 30 rows apart.
	const std::unique_ptr<CStages> band = BandEdges( cv::Rect( 0, 80, 400, 30 ) );
	CStages& stages = *band;
	CEdgeObject* top = stages.ObjectAt( 200, 80 );
	CEdgeObject* bottom = stages.ObjectAt( 200, 109 );
	ASSERT_NE( top, nullptr );
	ASSERT_NE( bottom, nullptr );
	ASSERT_NE( top, bottom );
	EXPECT_EQ( top->BinarizerDecision, 0 );
	EXPECT_EQ( bottom->BinarizerDecision, 0 );
	const int before = stages.ObjectCount();
	const Twk::CRect bottomRect = bottom->Rect;
	stages.Binarizer.PairOneSidedEdges();
	EXPECT_EQ( stages.ObjectCount(), before - 1 );
	EXPECT_EQ( stages.ObjectAt( 200, 109 ), top );
	EXPECT_EQ( top->BinarizerDecision, 1 );
	EXPECT_EQ( top->Rect.bottom, bottomRect.bottom );
}

// Dark dots on light paper, each an edge object of 8 pixels, in the inner
// cell of a 70 x 70 page.
cv::Mat DottedPage( int dots )
{
	cv::Mat page( 70, 70, CV_8UC1, cv::Scalar( 230 ) );
	for( int i = 0; i < dots; i++ ) {
		page.at<uint8_t>( 12 + 10 * ( i / 5 ), 12 + 10 * ( i % 5 ) ) = 0;
	}
	return page;
}

TEST( MainBinarizerStagesTest, TenSpecksInACellAreNoise )
{
	CStages clean( DottedPage( 9 ) );
	clean.Binarizer.FindEdgeObjects( clean.Work.Ptr() );
	EXPECT_EQ( clean.Binarizer.GetExtractionThresholds().size(), 1u );
	EXPECT_EQ( clean.ObjectCount(), 9 );

	// Noisy before and after smoothing: the threshold of the second pass is raised.
	CStages noisy( DottedPage( 10 ) );
	noisy.Binarizer.FindEdgeObjects( noisy.Work.Ptr() );
	const Twk::CArray<int>& thresholds = noisy.Binarizer.GetExtractionThresholds();
	ASSERT_GT( thresholds.size(), 2u );
	for( size_t i = 2; i < thresholds.size(); i++ ) {
		EXPECT_EQ( thresholds[i], thresholds[i - 1] + 10 );
	}
	EXPECT_LE( thresholds.back(), 255 );
	for( CEdgeObject* o = noisy.Binarizer.EdgeObjects().Root.GetFirstChild(); o != nullptr; o = o->GetNextSibling() ) {
		EXPECT_GE( o->Class, 0 );
		EXPECT_LE( o->Class, 2 );
	}
}

TEST( MainBinarizerStagesTest, ThinTextRowsTakeRawValuesUnderTheirStrokes )
{
	const cv::Mat crop = BrightnessMat( TextPages::StandardDegradedPage( 0 ) )( cv::Rect( 100, 100, 400, 300 ) ).clone();
	const Twk::CPtr<Image::IImage> gray = GrayPage( crop );
	for( const bool texture : { false, true } ) {
		const Twk::CPtr<Image::IBinarizationParams> params = DefaultParams();
		params->SetTextureFiltering( texture );
		CMainBinarizer binarizer;
		binarizer.Transform( gray.Ptr(), params.Ptr(), nullptr );
		EXPECT_EQ( binarizer.HasThinTextRows(), texture );
		if( !texture ) {
			continue;
		}
		// Raw values 0, smoothed ones 1 show which the line takes.
		const Twk::CPtr<Image::IImage> raw = RasterImage( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 0 ) ) );
		const Twk::CPtr<Image::IGrayImageReader> reader = Image::GetTypedImageReader<Image::CGrayColor>( raw.Ptr() );
		const std::vector<uint8_t> smoothed( 400, 1 );
		int composed = 0;
		for( int y = 0; y < 300; y++ ) {
			std::vector<uint8_t> expected( 400, 1 );
			bool thin = false;
			for( const CEdgeObjectEntry* e = binarizer.EdgeObjects().RowStarts[static_cast<size_t>( y )]; !Image::IsTerminator( e->Run ); e++ ) {
				thin = thin || ( e->Owner->Class == 2 && e->Owner->Thin != 0 );
				if( thin ) {
					std::fill( expected.begin() + e->Run.Start, expected.begin() + e->Run.End, 0 );
				}
			}
			composed += thin ? 1 : 0;
			const uint8_t* line = binarizer.GetWorkingLine( *reader, smoothed.data(), y );
			EXPECT_EQ( std::vector<uint8_t>( line, line + 400 ), expected ) << y;
			EXPECT_EQ( line == smoothed.data(), !thin );
		}
		EXPECT_GT( composed, 50 );
	}
}

} // namespace
