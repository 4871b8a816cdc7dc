// The histogram test, the segments-line builder and the surroundings.
#include "image/lines/SegmentsLine.h"

#include "image/lines/ImageCurve.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/OrientedGradientCalculator.h"

#include "tests/lines/LineFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Image::CCurvePoint;
using Image::CImageSegment;
using Image::CSegmentHistogramChecker;
using Image::CSegmentsLine;
using Image::CSegmentsLineBuilder;
using Image::CSegmentsLineSurroundingCreator;
using Twk::CPoint;
using namespace LineTests;

// Exercises the chain that turns gradients into lines. A histogram checker decides whether a
// segment's gradient runs across it, the builder extends a seed point segment by segment under
// that check, and the surrounding creator turns segments, lines and curves into regions. The
// helpers make configured checkers, hand-made segments, derivative images from gray pages and
// grown lines. Settings go in before BuildTable or Init, because the bins depend on them, and a
// line is built only into an empty CSegmentsLine. Refused arguments are expected to raise internal
// errors.
CSegmentHistogramChecker Checker( int binCount, int threshold = 0, int percent = 31 )
{
	CSegmentHistogramChecker checker;
	checker.SetBinCount( binCount );
	checker.SetGradientThreshold( threshold );
	checker.SetDominantPercent( percent );
	checker.BuildTable();
	return checker;
}

// A segment of the points from a to b along the row or the column (or the two
// points alone), each with the gradient.
std::unique_ptr<CImageSegment> Segment( const CPoint& a, const CPoint& b, int gx = 0, int gy = 0, bool onlyEnds = false )
{
	Twk::CArray<CCurvePoint> points;
	// The longer axis sets the number of steps, so a row or column segment gets one point per
	// pixel, both ends included: 0 to 22 gives 23 points.
	const int steps = std::max( std::abs( b.x - a.x ), std::abs( b.y - a.y ) );
	for( int i = 0; i <= steps; i++ ) {
		// Slanted segments are given by their two ends alone, since the integer interpolation
		// below is meant for rows and columns.
		if( onlyEnds && i != 0 && i != steps ) {
			continue;
		}
		CCurvePoint point;
		// A segment from a point to itself has 0 steps; the divisor of at least 1 then yields that
		// single point instead of a division by zero.
		point.Point = CPoint( a.x + ( b.x - a.x ) * i / std::max( steps, 1 ), a.y + ( b.y - a.y ) * i / std::max( steps, 1 ) );
		point.GradientX = gx;
		point.GradientY = gy;
		point.Weight = 10;
		points.push_back( point );
	}
	auto segment = std::make_unique<CImageSegment>();
	segment->SetPoints( points );
	return segment;
}

// The second bin is the neighbour on the side nearer to the normal. With 54 bins, 270 degrees is
// 270 * 54 / 360 = 40.5, so bin 40 is joined by 41; 180 degrees is exactly 27, so it is joined by
// 26. The other two lie half a circle away: 40 + 27 - 54 = 13, and 14. In the third case the
// neighbour below bin 0 wraps round to 9. The order of the four is compared too.
TEST( SegmentHistogramCheckerTest, ExpectedBinsAreTheNormalsBinItsNeighbourAndTheOpposites )
{
	struct CCase {
		int BinCount;
		CPoint First;
		CPoint Last;
		std::array<int32_t, 4> Bins;
	};
	// Normal (l.y - f.y, f.x - l.x): (0, -22) at 270 degrees; (100, 71) at
	// 35.4; (100, 18) at 10.2; (-22, 0) at 180.
	const CCase cases[] = {
		{ 54, { 0, 0 }, { 22, 0 }, { 40, 41, 13, 14 } },
		{ 10, { 71, 0 }, { 0, 100 }, { 0, 1, 5, 6 } },
		{ 10, { 18, 0 }, { 0, 100 }, { 0, 9, 5, 4 } },
		{ 54, { 0, 22 }, { 0, 0 }, { 27, 26, 0, 53 } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.BinCount << " bins, " << c.First.x << "," << c.First.y << " to " << c.Last.x << "," << c.Last.y );
		EXPECT_EQ( Checker( c.BinCount ).GetExpectedBins( *Segment( c.First, c.Last, 0, 0, true ) ), c.Bins );
	}
}

TEST( SegmentHistogramCheckerTest, TableHoldsTheBinOfEveryDirection )
{
	const CSegmentHistogramChecker checker = Checker( 54 );
	// The zero vector has no direction, yet it needs an entry in the table; it shares bin 0 with 0
	// degrees. It is the threshold, not the bin, that keeps such points from voting.
	EXPECT_EQ( checker.Bin( 0, 0 ), 0 );
	EXPECT_EQ( checker.Bin( 10, 0 ), 0 );
	EXPECT_EQ( checker.Bin( 0, 60 ), 13 );   // 90 degrees
	EXPECT_EQ( checker.Bin( 0, -60 ), 40 );  // 270
	EXPECT_EQ( checker.Bin( -5, 0 ), 27 );   // 180
	EXPECT_EQ( checker.Bin( 127, 127 ), 6 ); // 45 / (20 / 3)
	EXPECT_EQ( checker.Bin( 127, -127 ), 47 ); // 315 * 3 / 20 = 47.25
	// Every entry against the definition.
	for( int gx = -127; gx <= 127; gx += 3 ) {
		// Steps of 3 and 5 from -127 pass from -1 to 2 and from -2 to 3, so neither component is 0
		// here; the axis directions rest on the single expectations above.
		for( int gy = -127; gy <= 127; gy += 5 ) {
			double theta = gx == 0 && gy == 0 ? 0 : std::acos( gx / std::hypot( gx, gy ) ) * 180 / std::numbers::pi;
			// acos gives 0 to 180 degrees only, so a negative gy mirrors the angle into the lower
			// half of the circle.
			if( gy < 0 ) {
				theta = 360 - theta;
			}
			// The direction is cut to whole degrees before it is binned, and the two cuts matter:
			// 6.8 degrees becomes 6, and 6 * 54 / 360 gives bin 0, although bins 6.67 degrees wide
			// would put 6.8 in bin 1. The small addend keeps an exact angle from falling to the
			// degree below through rounding in acos.
			const int a = static_cast<int>( std::floor( theta + 1e-9 ) ) % 360;
			EXPECT_EQ( checker.Bin( gx, gy ), a * 54 / 360 ) << gx << "," << gy;
		}
	}
}

TEST( SegmentHistogramCheckerTest, CleanEdgePassesAndFlatOrSidewaysGradientFails )
{
	// The horizontal segments below expect bins 40, 41, 13 and 14. A gradient of (0, 60) votes in
	// 13 and (0, -60) in 40, so both polarities of an edge pass, while (60, 0) votes in bin 0.
	const CSegmentHistogramChecker checker = Checker( 54 );
	// A horizontal segment with its gradient across it, either way.
	EXPECT_TRUE( checker.Check( *Segment( { 0, 5 }, { 22, 5 }, 0, 60 ) ) );
	EXPECT_TRUE( checker.Check( *Segment( { 0, 5 }, { 22, 5 }, 0, -60 ) ) );
	// Along it: the peak is in no expected bin.
	EXPECT_FALSE( checker.Check( *Segment( { 0, 5 }, { 22, 5 }, 60, 0 ) ) );
	// No point votes (an excluded area): the peak count 0 fails any percentage above 0.
	EXPECT_FALSE( checker.Check( *Segment( { 0, 5 }, { 22, 5 }, 0, 0 ) ) );
	// Even a required share of 0 % does not let an empty histogram through, though 0 votes would
	// satisfy the comparison of shares.
	EXPECT_TRUE( Checker( 54, 0, 0 ).Check( *Segment( { 0, 5 }, { 22, 5 }, 0, 0 ) ) == false );
	// Below the threshold nothing votes either.
	EXPECT_FALSE( Checker( 54, 60 ).Check( *Segment( { 0, 5 }, { 22, 5 }, 0, 60 ) ) );
	// The gradient must exceed the threshold: 60 votes over 59 but not over 60.
	EXPECT_TRUE( Checker( 54, 59 ).Check( *Segment( { 0, 5 }, { 22, 5 }, 0, 60 ) ) );
}

TEST( SegmentHistogramCheckerTest, PeakMustHoldTheDominantShare )
{
	// 23 points, 7 vote in bin 13, the rest do not vote: 700 < 23 x 31 = 713 fails, 30 % passes.
	const auto segment = Segment( { 0, 5 }, { 22, 5 }, 0, 0 );
	// The share is taken of all 23 points and not of the 7 that vote; of the voters alone, bin 13
	// would hold 100 %. At 30 % the limit is 23 x 30 = 690, which 700 reaches.
	Twk::CArray<CCurvePoint> points = segment->Points();
	for( int i = 0; i < 7; i++ ) {
		points[static_cast<size_t>( i )].GradientY = 60;
	}
	segment->SetPoints( points );
	EXPECT_FALSE( Checker( 54, 0, 31 ).Check( *segment ) );
	EXPECT_TRUE( Checker( 54, 0, 30 ).Check( *segment ) );
}

TEST( SegmentHistogramCheckerTest, BinCountMustBePositiveAndEven )
{
	// An even count is needed because the opposite of a bin lies exactly half the bins away, as 13
	// does from 40 with 54 bins.
	for( const int count : { 0, -2, 53, 1 } ) {
		CSegmentHistogramChecker checker;
		EXPECT_INTERNAL_ERROR( checker.SetBinCount( count ) ) << count;
	}
	// Through the builder at its Init.
	const auto flat = FlatDerivative( 8, 8, 0 );
	for( const int count : { 0, -4, 55 } ) {
		CSegmentsLineBuilder builder;
		// The field takes any value; the refusal comes at Init, which must leave the builder
		// uninitialised.
		builder.BinCount = count;
		EXPECT_INTERNAL_ERROR( builder.Init( flat.Ptr(), flat.Ptr(), Image::LO_Any ) ) << count;
		EXPECT_FALSE( builder.IsInitialised() );
	}
}

///////////////////////////////////////////////////////////////////////////////
// The builder

// Derivative images from a gray page through the oriented gradient calculator.
struct CGradients {
	Twk::CPtr<Image::IImage> H;
	Twk::CPtr<Image::IImage> V;
};

CGradients GradientsOf( const cv::Mat& page )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	// The calculator writes into images supplied by the caller, so all three are made in the
	// page's size first. The magnitude is only an output of the call and is dropped.
	CGradients result{ RasterImage( cv::Mat( page.size(), CV_8UC1 ) ), RasterImage( cv::Mat( page.size(), CV_8UC1 ) ) };
	const Twk::CPtr<Image::IImage> magnitude = RasterImage( cv::Mat( page.size(), CV_8UC1 ) );
	Image::COrientedGradientCalculator().Calculate( image.Ptr(), result.H.Ptr(), result.V.Ptr(), magnitude.Ptr() );
	return result;
}

std::unique_ptr<CSegmentsLine> Grow( const CSegmentsLineBuilder& builder, const CPoint& seed )
{
	// Each call starts from a fresh line because BuildLine refuses one that already has segments.
	auto line = std::make_unique<CSegmentsLine>();
	builder.BuildLine( seed, line.get() );
	return line;
}

TEST( SegmentsLineBuilderTest, LineAlongAnEdgeRunsToBothBorders )
{
	// The edge lies between rows 19 and 20, so the gradient falls on both and the line may take
	// either.
	const CGradients g = GradientsOf( HorizontalEdgePage( 150, 40, 20 ) );
	CSegmentsLineBuilder builder;
	builder.Init( g.H.Ptr(), g.V.Ptr(), Image::LO_Any );
	const auto line = Grow( builder, CPoint( 70, 20 ) );
	ASSERT_FALSE( line->IsEmpty() );
	EXPECT_EQ( line->Head()->FirstPoint().x, 0 );
	EXPECT_EQ( line->Tail()->LastPoint().x, 149 );
	EXPECT_FALSE( line->Tail()->IsOpenAtEnd() );
	EXPECT_FALSE( line->Head()->IsOpenAtStart() );
	// One point per column from 0 to 149: segments that overlapped or left a gap would change the
	// count even with both ends at the borders.
	EXPECT_EQ( line->PointCount(), 150 );
	for( const CImageSegment* segment = line->Head(); segment != nullptr; segment = CSegmentsLine::Next( segment ) ) {
		for( const CCurvePoint& point : segment->Points() ) {
			EXPECT_TRUE( point.Point.y == 19 || point.Point.y == 20 ) << point.Point.x << "," << point.Point.y;
		}
	}
	// Each segment starts one step after the previous one.
	for( const CImageSegment* segment = line->Head(); CSegmentsLine::Next( segment ) != nullptr; segment = CSegmentsLine::Next( segment ) ) {
		EXPECT_EQ( CSegmentsLine::Next( segment )->FirstPoint().x, segment->LastPoint().x + 1 );
	}
	EXPECT_EQ( CSegmentsLineBuilder::GetEndSegmentsAngle( *line ), 0.0 );
}

TEST( SegmentsLineBuilderTest, FlatSeedGivesNoLine )
{
	const CGradients g = GradientsOf( HorizontalEdgePage( 150, 60, 40 ) );
	CSegmentsLineBuilder builder;
	builder.Init( g.H.Ptr(), g.V.Ptr(), Image::LO_Any );
	// The seed is 30 rows above the edge, where the page is flat.
	EXPECT_TRUE( Grow( builder, CPoint( 70, 10 ) )->IsEmpty() );
	// Outside the image: no candidate has points.
	EXPECT_TRUE( Grow( builder, CPoint( -5, 40 ) )->IsEmpty() );
	// Extreme coordinates must give an empty line too, so the bounds have to hold even where
	// adding a step to the seed would leave the range of int.
	EXPECT_TRUE( Grow( builder, CPoint( INT_MAX, INT_MIN ) )->IsEmpty() );
}

TEST( SegmentsLineBuilderTest, BendingLineEndsAtTheEndSegmentsAngle )
{
	// A dark disc of radius 150: its rim turns gradually.
	cv::Mat page( 400, 400, CV_8UC1, cv::Scalar( 0 ) );
	cv::circle( page, cv::Point( 200, 200 ), 150, cv::Scalar( 200 ), cv::FILLED, cv::LINE_AA );
	cv::GaussianBlur( page, page, cv::Size( 5, 5 ), 1.0 );
	const CGradients g = GradientsOf( page );
	// Both runs share one gradient pair and one seed, the top of the rim at 200 - 150 = 50, so
	// only the angle limit can make them differ.
	const auto angleAndLength = [&]( double limit ) {
		CSegmentsLineBuilder builder;
		builder.EndSegmentsAngle = limit;
		builder.Init( g.H.Ptr(), g.V.Ptr(), Image::LO_Any );
		const auto line = Grow( builder, CPoint( 200, 50 ) );
		// EXPECT and not ASSERT, since a failing ASSERT returns without a value and this lambda
		// returns a pair.
		EXPECT_FALSE( line->IsEmpty() );
		return std::make_pair( CSegmentsLineBuilder::GetEndSegmentsAngle( *line ), line->PointCount() );
	};
	const auto [narrowAngle, narrowLength] = angleAndLength( 40 );
	const auto [wideAngle, wideLength] = angleAndLength( 80 );
	EXPECT_LE( narrowAngle, 40 );
	// The lower bound shows that the line followed the rim for a good part of the permitted turn
	// and did not stop after its first segments.
	EXPECT_GT( narrowAngle, 20 );
	EXPECT_LE( wideAngle, 80 );
	EXPECT_GT( wideLength, narrowLength );
}

TEST( SegmentsLineBuilderTest, ContinuationFailingTheHistogramIsAddedClosedAndEndsTheLine )
{
	// The edge along row 20 has its gradient across it up to column 59 and at
	// 45 degrees from column 60 on: as heavy along the row, but voting in bin 6.
	const int width = 150;
	cv::Mat h( 40, width, CV_8UC1, cv::Scalar( 127 ) );
	cv::Mat v( 40, width, CV_8UC1, cv::Scalar( 127 ) );
	v.rowRange( 19, 22 ).setTo( 127 + 60 );
	// Only the horizontal derivative is added, so from column 60 the gradient is (60, 60). At 45
	// degrees it votes in 45 * 54 / 360 = 6, which is none of a horizontal segment's bins 40, 41,
	// 13 and 14.
	h( cv::Rect( 60, 19, width - 60, 3 ) ).setTo( 127 + 60 );
	const auto hImage = RasterImage( h );
	const auto vImage = RasterImage( v );
	CSegmentsLineBuilder builder;
	builder.Init( hImage.Ptr(), vImage.Ptr(), Image::LO_Horizontal );
	const auto line = Grow( builder, CPoint( 10, 20 ) );
	ASSERT_FALSE( line->IsEmpty() );
	EXPECT_GT( line->Tail()->LastPoint().x, 60 );
	// The end is a range because a segment reaching a little past column 59 may still hold enough
	// votes across the edge to pass; the segment after it then fails and is the last.
	EXPECT_LE( line->Tail()->LastPoint().x, 60 + 46 );
	EXPECT_FALSE( line->Tail()->IsOpenAtEnd() );
	// The failing segment stays in the line as its tail, so code that walks a line cannot assume
	// that every segment passes the checker.
	EXPECT_FALSE( builder.Checker().Check( *line->Tail() ) );
	// Without the turned gradient it runs to the border.
	const auto clean = RasterImage( cv::Mat( 40, width, CV_8UC1, cv::Scalar( 127 ) ) );
	CSegmentsLineBuilder cleanBuilder;
	cleanBuilder.Init( clean.Ptr(), vImage.Ptr(), Image::LO_Horizontal );
	EXPECT_EQ( Grow( cleanBuilder, CPoint( 10, 20 ) )->Tail()->LastPoint().x, width - 1 );
}

// The walk check reads the bins that the builder keeps per pixel of the
// level; it must answer as the check of the walked segment's own points does,
// for every start and direction, also after a region of the level is zeroed.
TEST( SegmentsLineBuilderTest, WalkChecksAgreeWithTheirSegments )
{
	cv::Mat page( 70, 90, CV_8UC1 );
	// Blurred noise gives gradients in many directions, and the solid rectangle adds clear edges,
	// so that both answers of the check turn up.
	cv::randu( page, cv::Scalar( 0 ), cv::Scalar( 255 ) );
	cv::GaussianBlur( page, page, cv::Size( 0, 0 ), 2.0 );
	cv::rectangle( page, cv::Rect( 20, 15, 45, 30 ), cv::Scalar( 230 ), cv::FILLED );
	const CGradients g = GradientsOf( page );
	struct CSettings {
		int32_t Bins;
		int32_t Threshold;
		int32_t Percent;
	};
	for( const CSettings& settings : { CSettings{ 30, 1, 35 }, CSettings{ 54, 0, 31 }, CSettings{ 8, -1, 20 } } ) {
		SCOPED_TRACE( testing::Message() << settings.Bins << " bins, threshold " << settings.Threshold );
		CSegmentsLineBuilder builder;
		builder.StepLength = 9;
		builder.BinCount = settings.Bins;
		builder.HistogramThreshold = settings.Threshold;
		builder.DominantPercent = settings.Percent;
		builder.Init( g.H.Ptr(), g.V.Ptr(), Image::LO_Any );
		const Image::CImageLevel& level = builder.Level();
		// The untouched level must come first, because the exclusion changes the builder's own
		// level and is not undone.
		for( const bool zeroed : { false, true } ) {
			if( zeroed ) {
				Image::CRegionImpl region;
				// The region covers the top left corner of the drawn rectangle, so walks lie
				// inside it, outside it and across its border. Bins left stale by the exclusion
				// would show as a disagreement below.
				region.AssignRect( Twk::CRect( 10, 10, 50, 30 ) );
				builder.Level().ExcludeRegion( &region );
			}
			int checked = 0;
			int passed = 0;
			// The starts run from 2 pixels outside the image to just beyond its far borders, which
			// includes walks that are cut off by the border.
			for( int y = -2; y < 72; y += 3 ) {
				for( int x = -2; x < 92; x += 3 ) {
					for( int k = 0; k < level.DirectionCount(); k++ ) {
						for( const bool includeStart : { false, true } ) {
							const Image::CImageLevel::CWalkSums walk = level.MeasureWalk( CPoint( x, y ), k, includeStart );
							// A walk without points has no segment to compare with.
							if( walk.Count == 0 ) {
								continue;
							}
							const auto segment = Image::CImageSegment::Create( level, CPoint( x, y ), k, includeStart );
							const bool byWalk = builder.Checker().CheckWalk( level, walk, CPoint( x, y ), includeStart );
							ASSERT_EQ( byWalk, builder.Checker().Check( *segment ) ) << x << "," << y << " direction " << k << ( zeroed ? ", zeroed" : "" );
							checked++;
							passed += byWalk;
						}
					}
				}
			}
			// Both answers must occur, otherwise a check that gave a constant result would agree
			// everywhere and prove nothing.
			EXPECT_GT( passed, 0 );
			EXPECT_LT( passed, checked );
		}
	}
}

TEST( SegmentsLineBuilderTest, RefusesBrokenPreconditions )
{
	const auto flat = FlatDerivative( 8, 8, 0 );
	CSegmentsLineBuilder builder;
	CSegmentsLine line;
	EXPECT_INTERNAL_ERROR( builder.BuildLine( CPoint( 1, 1 ), &line ) );
	builder.StepLength = 0;
	EXPECT_INTERNAL_ERROR( builder.Init( flat.Ptr(), flat.Ptr(), Image::LO_Any ) );
	// A valid step length is put back before the slope limit is broken, so each refusal has a
	// single cause.
	builder.StepLength = 22;
	builder.SlopeLimit = 0;
	EXPECT_INTERNAL_ERROR( builder.Init( flat.Ptr(), flat.Ptr(), Image::LO_Any ) );
	builder.SlopeLimit = 1;
	EXPECT_INTERNAL_ERROR( builder.Init( nullptr, flat.Ptr(), Image::LO_Any ) );
	builder.Init( flat.Ptr(), flat.Ptr(), Image::LO_Any );
	EXPECT_INTERNAL_ERROR( builder.BuildLine( CPoint( 1, 1 ), nullptr ) );
	// The angle is in radians and its range is open at 0 and closed at pi / 2: a hair above is
	// refused, while the calls below pass pi / 2 itself.
	for( const double angle : { 0.0, -0.1, std::numbers::pi / 2 + 1e-9 } ) {
		EXPECT_INTERNAL_ERROR( (void)builder.FindNextSegment( CPoint( 1, 1 ), CPoint( 1, 0 ), angle, 0 ) ) << angle;
	}
	// Weightless candidates all reach a minimal weight of 0; none passes the
	// histogram test, so the heaviest comes back closed.
	const auto closed = builder.FindNextSegment( CPoint( 1, 1 ), CPoint( 1, 0 ), std::numbers::pi / 2, 0 );
	ASSERT_NE( closed, nullptr );
	EXPECT_FALSE( closed->IsOpenAtEnd() );
	// No weight in a flat image reaches 0.5, so there is no candidate to fall back on and the
	// result is null, unlike the closed segment above.
	EXPECT_EQ( builder.FindNextSegment( CPoint( 1, 1 ), CPoint( 1, 0 ), std::numbers::pi / 2, 0.5 ), nullptr );
	// A segment without points is enough to make the line count as filled.
	line.AddLast( new CImageSegment );
	EXPECT_INTERNAL_ERROR( builder.BuildLine( CPoint( 1, 1 ), &line ) );
}

///////////////////////////////////////////////////////////////////////////////
// Surroundings

TEST( SegmentsLineSurroundingCreatorTest, AxisSegmentGivesItsRectangleGrown )
{
	// The direction of the segment must not matter. Growing columns 10 to 30 and row 5 by 1 covers
	// 9 to 31 and 4 to 6; right and bottom are exclusive, hence 32 and 7.
	for( const auto& [a, b] : { std::pair{ CPoint( 10, 5 ), CPoint( 30, 5 ) }, std::pair{ CPoint( 30, 5 ), CPoint( 10, 5 ) } } ) {
		const auto region = CSegmentsLineSurroundingCreator::CreateForSegment( a, b, 1 );
		EXPECT_TRUE( region->IsRectangle() );
		EXPECT_EQ( region->GetBoundingRect(), Twk::CRect( 9, 4, 32, 7 ) );
	}
	EXPECT_EQ( CSegmentsLineSurroundingCreator::CreateForSegment( CPoint( 4, 2 ), CPoint( 4, 9 ), 2 )->GetBoundingRect(), Twk::CRect( 2, 0, 7, 12 ) );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForSegment( CPoint( 0, 0 ), CPoint( 5, 0 ), 0 ) );
}

TEST( SegmentsLineSurroundingCreatorTest, SlantedSegmentGivesItsDigitalLineGrown )
{
	const auto region = CSegmentsLineSurroundingCreator::CreateForSegment( CPoint( 0, 0 ), CPoint( 20, 10 ), 2 );
	for( int x = 0; x <= 20; x++ ) {
		// The line falls one row for every two columns with halves rounded up: x = 5 gives y = 3.
		// Offsets of 3 and 4 rows are left unchecked, since growing a slanted line by 2 may reach
		// further than 2 rows in a column.
		const int y = ( x + 1 ) / 2;
		EXPECT_TRUE( region->ContainsPoint( CPoint( x, y ) ) ) << x;
		EXPECT_TRUE( region->ContainsPoint( CPoint( x, y + 2 ) ) ) << x;
		EXPECT_TRUE( region->ContainsPoint( CPoint( x, y - 2 ) ) ) << x;
		EXPECT_FALSE( region->ContainsPoint( CPoint( x, y + 5 ) ) ) << x;
		EXPECT_FALSE( region->ContainsPoint( CPoint( x, y - 5 ) ) ) << x;
	}
	EXPECT_EQ( region->GetBoundingRect(), Twk::CRect( -2, -2, 23, 13 ) );
}

TEST( SegmentsLineSurroundingCreatorTest, LineSurroundingIsTheUnionOfItsSegments )
{
	CSegmentsLine line;
	// release() gives up the test's hold on the segments; from AddLast on they belong to the line.
	auto first = Segment( { 0, 0 }, { 10, 0 } ).release();
	auto second = Segment( { 11, 0 }, { 11, 10 } ).release();
	line.AddLast( first );
	line.AddLast( second );
	const auto region = CSegmentsLineSurroundingCreator::CreateForLine( &line, 1 );
	Twk::CPtr<Image::CRegionImpl> expected = new Image::CRegionImpl;
	expected->AssignRect( Twk::CRect( -1, -1, 12, 2 ) );
	// The two grown rectangles overlap in columns 10 and 11, and the union must not depend on how
	// the region was put together, only on the area covered.
	expected->Unite( Twk::CRect( 10, -1, 13, 12 ) );
	EXPECT_TRUE( region->IsEqual( expected.Ptr() ) );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForLine( nullptr, 1 ) );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForLine( &line, 0 ) );
	// One segment without points makes the whole line unacceptable, even though the others have a
	// surrounding.
	line.AddLast( new CImageSegment );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForLine( &line, 1 ) );
}

TEST( SegmentsLineSurroundingCreatorTest, CurveBandLiesBetweenTheShiftedCurves )
{
	Twk::CPtr<Image::IImageCurve> vertical;
	Image::CreateStraightCurve( vertical, CPoint( 10, 0 ), CPoint( 10, 40 ) );
	const auto columns = CSegmentsLineSurroundingCreator::CreateForCurve( vertical.Ptr(), -3, 3 );
	EXPECT_TRUE( columns->ContainsPoint( CPoint( 7, 20 ) ) );
	EXPECT_TRUE( columns->ContainsPoint( CPoint( 12, 20 ) ) );
	EXPECT_FALSE( columns->ContainsPoint( CPoint( 5, 20 ) ) );
	EXPECT_FALSE( columns->ContainsPoint( CPoint( 14, 20 ) ) );
	const Twk::CRect box = columns->GetBoundingRect();
	// The left side is fixed at 10 - 3 = 7, but the right may be 13 or 14, so column 13 itself may
	// lie in or out of the band.
	EXPECT_TRUE( box.left == 7 && box.right >= 13 && box.right <= 14 ) << box.left << " " << box.right;
	Twk::CPtr<Image::IImageCurve> horizontal;
	Image::CreateStraightCurve( horizontal, CPoint( 0, 10 ), CPoint( 40, 10 ) );
	const auto rows = CSegmentsLineSurroundingCreator::CreateForCurve( horizontal.Ptr(), -3, 3 );
	EXPECT_TRUE( rows->ContainsPoint( CPoint( 20, 7 ) ) );
	EXPECT_TRUE( rows->ContainsPoint( CPoint( 20, 12 ) ) );
	EXPECT_FALSE( rows->ContainsPoint( CPoint( 20, 5 ) ) );
	EXPECT_FALSE( rows->ContainsPoint( CPoint( 20, 14 ) ) );
	// A band on one side only.
	const auto beside = CSegmentsLineSurroundingCreator::CreateForCurve( horizontal.Ptr(), 2, 6 );
	EXPECT_FALSE( beside->ContainsPoint( CPoint( 20, 10 ) ) );
	EXPECT_TRUE( beside->ContainsPoint( CPoint( 20, 14 ) ) );
	// The first shift must be strictly less than the second, so a band of zero width is refused
	// like a reversed one.
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForCurve( horizontal.Ptr(), 3, 3 ) );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForCurve( horizontal.Ptr(), 4, 3 ) );
	EXPECT_INTERNAL_ERROR( (void)CSegmentsLineSurroundingCreator::CreateForCurve( nullptr, -3, 3 ) );
}

} // namespace
