// The image curve: the ends of its weighted fit, straight curves, copies and
// the archive record.
#include "image/lines/ImageCurve.h"

#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Image::CCurvePoint;
using Image::CImageCurve;
using Image::IImageCurve;
using Twk::CPoint;

// The default weight is above zero so that plain points count in the fit; a test passes 0 to take
// a point out of it.
CCurvePoint Point( int x, int y, uint8_t weight = 100, int gx = 0, int gy = 0 )
{
	CCurvePoint point;
	point.Point = CPoint( x, y );
	point.Weight = weight;
	point.GradientX = gx;
	point.GradientY = gy;
	return point;
}

// Builds an initialised curve from at least one point; front() and back() need it. Without nodes
// the first and last points serve as nodes.
Twk::CPtr<CImageCurve> Curve( const Twk::CArray<CCurvePoint>& points, Twk::CArray<CPoint> nodes = {} )
{
	if( nodes.empty() ) {
		nodes = { points.front().Point, points.back().Point };
	}
	Twk::CPtr<CImageCurve> curve = new CImageCurve;
	const CPoint a = points.front().Point;
	const CPoint b = points.back().Point;
	// The length is the straight distance between the end points, raised to at least 1 because
	// Initialize refuses a length of 0.
	curve->Initialize( points, nodes, std::max( 1.0, std::hypot( b.x - a.x, b.y - a.y ) ) );
	return curve;
}

// Returns both ends as one value, so that a single EXPECT_EQ compares them and a failure concerns
// the pair.
std::pair<CPoint, CPoint> Ends( IImageCurve& curve )
{
	std::pair<CPoint, CPoint> ends;
	curve.GetEnds( ends.first, ends.second );
	return ends;
}

TEST( ImageCurveTest, TwoPointsAreTheirOwnOrderedEnds )
{
	// The x extent 8 exceeds the y extent 2, so the curve is horizontal and its ends go by rising
	// x. For the steep one 8 in y exceeds 2 in x, and the ends go by rising y, from 1 to 9.
	const auto curve = Curve( { Point( 10, 5 ), Point( 2, 7 ) } );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 2, 7 ), CPoint( 10, 5 ) ) );
	EXPECT_TRUE( curve->IsHorizontal() );
	const auto steep = Curve( { Point( 3, 9 ), Point( 5, 1 ) } );
	EXPECT_EQ( Ends( *steep ), std::make_pair( CPoint( 5, 1 ), CPoint( 3, 9 ) ) );
	EXPECT_FALSE( steep->IsHorizontal() );
}

TEST( ImageCurveTest, EndsComeFromTheWeightedFit )
{
	// Points on y = x / 2 + 3 with a heavy outlier of weight 0 that must not count.
	Twk::CArray<CCurvePoint> points;
	// x takes even values, so x / 2 is exact and the 21 points lie precisely on the line, from (0,
	// 3) to (40, 23).
	for( int x = 0; x <= 40; x += 2 ) {
		points.push_back( Point( x, x / 2 + 3 ) );
	}
	// Placed in the middle so that the first and last points, from which Curve takes the nodes and
	// the length, stay the same.
	points.insert( points.begin() + 5, Point( 11, 60, 0 ) );
	const auto curve = Curve( points );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 0, 3 ), CPoint( 40, 23 ) ) );
	// Equal extents: fitted as x = k y + c, and equal-extent ends are vertical.
	const auto diagonal = Curve( { Point( 0, 0 ), Point( 5, 5 ), Point( 10, 10 ) } );
	EXPECT_EQ( Ends( *diagonal ), std::make_pair( CPoint( 0, 0 ), CPoint( 10, 10 ) ) );
	EXPECT_FALSE( diagonal->IsHorizontal() );
	// A fit through weightless points is impossible.
	const auto weightless = Curve( { Point( 0, 0, 0 ), Point( 5, 1, 0 ), Point( 10, 0, 0 ) } );
	// Curve has already returned normally: Initialize accepts zero weights, and the error comes
	// when the orientation is asked for and the fit is needed.
	EXPECT_INTERNAL_ERROR( (void)weightless->IsHorizontal() );
	// Rounding is half away from zero: y = -0.5 at both ends rounds to -1.
	const auto negative = Curve( { Point( 0, 0 ), Point( 5, -1 ), Point( 10, 0 ), Point( 15, -1 ) } );
	// The equal-weight least-squares line through these points is y = -0.04 x - 0.2, so at x = 0
	// it gives -0.2, which rounds to 0.
	EXPECT_EQ( Ends( *negative ).first.y, 0 );
}

TEST( ImageCurveTest, SetEndsOrdersAndKeepsThem )
{
	const auto curve = Curve( { Point( 0, 0 ), Point( 5, 1 ), Point( 10, 0 ) } );
	// The given pair decides both orientation and order: 8 in x against 2 in y is horizontal, so x
	// = 1 comes first. For the next pair 7 in y against 2 in x is vertical, so y = 2 comes first.
	curve->SetEnds( CPoint( 9, 4 ), CPoint( 1, 2 ) );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 1, 2 ), CPoint( 9, 4 ) ) );
	curve->SetEnds( CPoint( 1, 9 ), CPoint( 3, 2 ) );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 3, 2 ), CPoint( 1, 9 ) ) );
	// Equal x along a horizontal pair cannot be; equal y on a vertical one puts b first.
	curve->SetEnds( CPoint( 1, 5 ), CPoint( 2, 5 + 0 ) );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 1, 5 ), CPoint( 2, 5 ) ) );
	curve->SetEnds( CPoint( 4, 4 ), CPoint( 4, 4 ) );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 4, 4 ), CPoint( 4, 4 ) ) );
	// Initialize invalidates them again.
	curve->Initialize( curve->GetPoints(), curve->GetNodes(), 10 );
	// The ends come from the fit again and no longer from SetEnds: the least-squares line through
	// (0, 0), (5, 1) and (10, 0) is y = 1/3, which rounds to 0.
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 0, 0 ), CPoint( 10, 0 ) ) );
}

TEST( ImageCurveTest, StraightCurveOfTwoPoints )
{
	Twk::CPtr<IImageCurve> curve;
	Image::CreateStraightCurve( curve, CPoint( 10, 5 ), CPoint( 2, 5 ) );
	ASSERT_EQ( curve->GetPointCount(), 2 );
	// The points keep the order in which they were given, while GetEnds returns them ordered by x.
	EXPECT_EQ( curve->GetFirstPoint().Point, CPoint( 10, 5 ) );
	EXPECT_EQ( curve->GetLastPoint().Point, CPoint( 2, 5 ) );
	EXPECT_EQ( Ends( *curve ), std::make_pair( CPoint( 2, 5 ), CPoint( 10, 5 ) ) );
	EXPECT_EQ( curve->GetLength(), 8.0 );
	EXPECT_TRUE( curve->IsHorizontal() );
	EXPECT_TRUE( curve->IsStraight() );
	// A straight curve has no weights to sum and cannot be changed after creation, so these four
	// calls are refused although they work on a fitted curve.
	EXPECT_INTERNAL_ERROR( (void)curve->GetTotalWeight() );
	EXPECT_INTERNAL_ERROR( (void)curve->GetAverageWeight() );
	EXPECT_INTERNAL_ERROR( curve->SetEnds( CPoint( 0, 0 ), CPoint( 1, 1 ) ) );
	EXPECT_INTERNAL_ERROR( curve->Initialize( curve->GetPoints(), curve->GetNodes(), 8 ) );
	Twk::CPtr<IImageCurve> same;
	// Two equal points give no direction and a length of 0.
	EXPECT_INTERNAL_ERROR( Image::CreateStraightCurve( same, CPoint( 1, 1 ), CPoint( 1, 1 ) ) );
}

TEST( ImageCurveTest, InitializeRefusesTooLittle )
{
	CImageCurve curve;
	// Each of the three calls breaks one rule alone: at least two points, at least two nodes, a
	// length above 0.
	EXPECT_INTERNAL_ERROR( curve.Initialize( { Point( 0, 0 ) }, { CPoint( 0, 0 ), CPoint( 1, 0 ) }, 1 ) );
	EXPECT_INTERNAL_ERROR( curve.Initialize( { Point( 0, 0 ), Point( 1, 0 ) }, { CPoint( 0, 0 ) }, 1 ) );
	EXPECT_INTERNAL_ERROR( curve.Initialize( { Point( 0, 0 ), Point( 1, 0 ) }, { CPoint( 0, 0 ), CPoint( 1, 0 ) }, 0 ) );
	// The refused calls left nothing behind. On an empty curve asking for a point is an error, but
	// the average weight is 0 and not a division by zero.
	EXPECT_EQ( curve.GetPointCount(), 0 );
	EXPECT_INTERNAL_ERROR( (void)curve.GetFirstPoint() );
	EXPECT_EQ( curve.GetAverageWeight(), 0.0 );
	curve.Initialize( { Point( 0, 0, 3 ), Point( 1, 0, 4 ) }, { CPoint( 0, 0 ), CPoint( 1, 0 ) }, 1 );
	EXPECT_EQ( curve.GetTotalWeight(), 7 );
	// (3 + 4) / 2 = 3.5, so the average is not cut to a whole number. The side colours are -1
	// until they are set.
	EXPECT_EQ( curve.GetAverageWeight(), 3.5 );
	EXPECT_EQ( curve.GetFirstSideColor(), -1 );
	EXPECT_EQ( curve.GetSecondSideColor(), -1 );
}

TEST( ImageCurveTest, ScaledReversedAndTransposedCopies )
{
	const auto curve = Curve( { Point( 0, 1, 10, 3, -4 ), Point( 1, 3, 20, 5, 6 ), Point( 3, -3, 30, 7, 8 ) } );
	curve->SetFirstSideColor( 12 );
	curve->SetSecondSideColor( 34 );
	Twk::CPtr<IImageCurve> doubled;
	curve->CreateScaled( doubled, 2 );
	// The expected points follow (p + 0.5) * scale, rounded: 0 becomes 1, 1 becomes 3 and 3
	// becomes 7. Halving takes (3, -3) to 1.75 and -1.25, hence (2, -1).
	EXPECT_EQ( doubled->GetPoints()[0].Point, CPoint( 1, 3 ) );
	EXPECT_EQ( doubled->GetPoints()[1].Point, CPoint( 3, 7 ) );
	EXPECT_EQ( doubled->GetLength(), 2 * curve->GetLength() );
	EXPECT_EQ( doubled->GetFirstSideColor(), 12 );
	Twk::CPtr<IImageCurve> halved;
	curve->CreateScaled( halved, 0.5 );
	EXPECT_EQ( halved->GetPoints()[2].Point, CPoint( 2, -1 ) );
	EXPECT_INTERNAL_ERROR( curve->CreateScaled( halved, 0 ) );
	Twk::CPtr<IImageCurve> transposed;
	curve->CreateTransposed( transposed );
	Twk::CPtr<IImageCurve> back;
	transposed->CreateTransposed( back );
	// Transposing twice must restore points and nodes exactly. The gradients swap along with the
	// coordinates, so the first point's GradientX becomes its former GradientY, -4.
	EXPECT_EQ( back->GetPoints(), curve->GetPoints() );
	EXPECT_EQ( back->GetNodes(), curve->GetNodes() );
	EXPECT_EQ( Ends( *back ), Ends( *curve ) );
	EXPECT_EQ( transposed->GetPoints()[0].GradientX, -4 );
	Twk::CPtr<IImageCurve> reversed;
	curve->CreateReversed( reversed );
	EXPECT_EQ( reversed->GetPoints().front(), curve->GetPoints().back() );
	EXPECT_EQ( reversed->GetNodes().front(), curve->GetNodes().back() );
	// The ends are ordered by coordinates and not by the direction of travel, so reversing leaves
	// them alone. The side colours keep their places too.
	EXPECT_EQ( Ends( *reversed ), Ends( *curve ) );
	EXPECT_EQ( reversed->GetSecondSideColor(), 34 );
}

TEST( ImageCurveTest, ArchiveRecordKeepsEveryField )
{
	const auto curve = Curve( { Point( 1, 2, 200, -5, 6 ), Point( 30, 4, 7, 8, -9 ), Point( 60, 3, 255, 0, 1 ) },
		{ CPoint( 1, 2 ), CPoint( 30, 4 ), CPoint( 60, 3 ) } );
	curve->SetFirstSideColor( 5 );
	// Stale ends stay stale.
	const Twk::CPtr<Twk::IObject> copy = Twk::DuplicateObject( *curve );
	const auto read = Twk::CheckedCast<CImageCurve>( copy.Ptr() );
	ASSERT_NE( read, nullptr );
	EXPECT_EQ( read->GetPoints(), curve->GetPoints() );
	EXPECT_EQ( read->GetNodes(), curve->GetNodes() );
	EXPECT_EQ( read->GetLength(), curve->GetLength() );
	// 200 + 7 + 255 = 462, a sum that would not fit the single byte in which each weight is
	// stored.
	EXPECT_EQ( read->GetTotalWeight(), 462 );
	EXPECT_EQ( read->GetFirstSideColor(), 5 );
	EXPECT_EQ( read->GetSecondSideColor(), -1 );
	EXPECT_EQ( Ends( *read ), Ends( *curve ) );
	// Version 1 + 4 + 1 + 4 + 3 x 17 + 8 + 16 + 1 + 4 + 3 x 8 + 8.
	const TestSupport::CBytes bytes = TestSupport::StoreRecord( *curve );
	ASSERT_EQ( bytes.size(), 122u );
	// The offsets follow from the sum above: the straight flag is at 5, the point count at 6 and
	// the first point at 10. Its x and y take 8 bytes, which puts the weight at 18.
	EXPECT_EQ( bytes[5], 0 );
	EXPECT_EQ( bytes[10], 1 );   // the first point's x
	EXPECT_EQ( bytes[18], 200 ); // its weight
	// An object created by its registered name starts as an empty curve, ready to be filled from
	// an archive.
	const auto created = Image::CreateObject<IImageCurve>( u"Image.ImageCurve" );
	EXPECT_EQ( created->GetPointCount(), 0 );
	EXPECT_FALSE( created->IsStraight() );
}

// Each row breaks the record one way; the curve keeps what it held.
TEST( ImageCurveTest, DamagedRecordsAreRefused )
{
	const auto curve = Curve( { Point( 1, 2 ), Point( 30, 4 ), Point( 60, 3 ) } );
	const TestSupport::CBytes good = TestSupport::StoreRecord( *curve );
	// memcpy because the offsets, such as 6, need not be aligned for an int32_t.
	const auto put32 = []( TestSupport::CBytes& bytes, size_t at, int32_t value ) { std::memcpy( bytes.data() + at, &value, 4 ); };
	// Damage edits a copy of the good record in place; Error is the error that loading the result
	// must raise.
	struct CCase {
		const char* Name;
		std::function<void( TestSupport::CBytes& )> Damage;
		const Twk::CError& Error;
	};
	// With three points the ends flag is at 85 and the node count at 86, as in the record above.
	// Two nodes instead of three make this record 114 bytes long, so cutting it to 100 ends inside
	// the second node.
	const CCase cases[] = {
		{ "later version", []( TestSupport::CBytes& b ) { b[0] = 1; }, Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "straight flag 2", []( TestSupport::CBytes& b ) { b[5] = 2; }, Twk::ERR_BAD_ARCHIVE },
		{ "negative point count", [&]( TestSupport::CBytes& b ) { put32( b, 6, -1 ); }, Twk::ERR_BAD_ARCHIVE },
		{ "point count beyond the bytes", [&]( TestSupport::CBytes& b ) { put32( b, 6, 1000000 ); }, Twk::ERR_BAD_ARCHIVE },
		{ "ends flag 2", []( TestSupport::CBytes& b ) { b[85] = 2; }, Twk::ERR_BAD_ARCHIVE },
		{ "negative node count", [&]( TestSupport::CBytes& b ) { put32( b, 86, -1 ); }, Twk::ERR_BAD_ARCHIVE },
		{ "cut short", []( TestSupport::CBytes& b ) { b.resize( 100 ); }, Twk::ERR_BAD_ARCHIVE },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		TestSupport::CBytes bytes = good;
		c.Damage( bytes );
		// The target starts with two points unlike those in the record, so the checks after the
		// refusal would show a partly loaded curve.
		const auto target = Curve( { Point( 7, 7 ), Point( 9, 9 ) } );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, bytes ), c.Error );
		EXPECT_EQ( target->GetPointCount(), 2 );
		EXPECT_EQ( target->GetFirstPoint().Point, CPoint( 7, 7 ) );
	}
	// Tries each proper prefix, from no bytes up to one byte short, so that a record ending in the
	// middle of a field is refused wherever the cut falls.
	for( size_t size = 0; size < good.size(); size++ ) {
		const auto target = Curve( { Point( 7, 7 ), Point( 9, 9 ) } );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, TestSupport::CBytes( good.begin(), good.begin() + static_cast<ptrdiff_t>( size ) ) ),
			Twk::ERR_BAD_ARCHIVE );
	}
}

} // namespace
