// The crop line extrapolator: the examples of straight, bent, vertical and
// border ends, its errors, its simplification beside a textbook recursive
// Douglas-Peucker and cv::approxPolyDP, and a polyline deep enough to
// overflow a recursive one.
#include "image/crop/CropLineExtrapolator.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using Image::CCropLineExtrapolatorParams;
using Twk::CPoint;
using Polyline = Twk::CArray<CPoint>;

Polyline Extrapolated( const Polyline& points, const Twk::CRect& rect, double tolerance = 2.0 )
{
	CCropLineExtrapolatorParams params;
	params.ImageRect = rect;
	params.Tolerance = tolerance;
	Polyline result;
	Image::ExtrapolateCropLine( params, points, result );
	return result;
}

TEST( CropLineExtrapolatorTest, ExtendsEndsToTheBorder )
{
	const Twk::CRect rect( 0, 0, 100, 100 );
	const struct {
		const char* Name;
		Polyline Input;
		Polyline Expected;
	} cases[] = {
		// The middle point is 1.0 from the chord; both extensions lie on the end lines.
		{ "straight", { { 10, 50 }, { 50, 51 }, { 90, 50 } }, { { 0, 50 }, { 100, 50 } } },
		// The start's extension is 1 from its segment's line and replaces it;
		// the end's lies 3.05 from it and is added.
		{ "bent end", { { 10, 50 }, { 60, 50 }, { 90, 70 } }, { { 0, 49 }, { 60, 50 }, { 90, 70 }, { 100, 73 } } },
		{ "vertical, given upwards", { { 50, 90 }, { 50, 10 } }, { { 50, 0 }, { 50, 100 } } },
		{ "horizontal, given leftwards", { { 80, 30 }, { 20, 30 } }, { { 0, 30 }, { 100, 30 } } },
		// An end on x = width is outside: not extended; one on x = 0 is inside.
		{ "end on the right edge", { { 0, 50 }, { 100, 50 } }, { { 0, 50 }, { 100, 50 } } },
		{ "end on the bottom edge", { { 40, 10 }, { 40, 100 } }, { { 40, 0 }, { 40, 100 } } },
		{ "both ends outside", { { -10, 20 }, { 110, 25 } }, { { -10, 20 }, { 110, 25 } } },
		// A diagonal counts as vertical: it reaches the top and the bottom.
		{ "diagonal", { { 30, 30 }, { 60, 60 } }, { { 0, 0 }, { 100, 100 } } },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( Extrapolated( c.Input, rect ), c.Expected );
	}
	EXPECT_TRUE( Extrapolated( { { 5, 5 } }, rect ).empty() );
	EXPECT_TRUE( Extrapolated( {}, rect ).empty() );
}

TEST( CropLineExtrapolatorTest, RefusesBrokenPreconditions )
{
	const Twk::CRect rect( 0, 0, 100, 100 );
	CCropLineExtrapolatorParams params;
	params.ImageRect = rect;
	params.Tolerance = 2;
	Polyline filled{ { 1, 1 } };
	EXPECT_INTERNAL_ERROR( Image::ExtrapolateCropLine( params, { { 10, 10 }, { 20, 20 } }, filled ) );
	EXPECT_INTERNAL_ERROR( Extrapolated( { { 10, 10 }, { 20, 80 }, { 10, 10 } }, rect ) );
	EXPECT_INTERNAL_ERROR( Extrapolated( { { 10, 10 }, { 10, 10 } }, rect ) );
}

// The distance of point i from the chord of points s and e.
double ChordDistance( const Polyline& points, size_t s, size_t e, size_t i )
{
	const double dx = points[e].x - points[s].x;
	const double dy = points[e].y - points[s].y;
	return std::fabs( dx * ( points[i].y - points[s].y ) - dy * ( points[i].x - points[s].x ) ) / std::hypot( dx, dy );
}

// The first farthest point of (s, e) beyond the tolerance, 0 for none.
size_t Farthest( const Polyline& points, size_t s, size_t e, double tolerance )
{
	double farthest = tolerance;
	size_t split = 0;
	for( size_t i = s + 1; i < e; i++ ) {
		const double distance = ChordDistance( points, s, e, i );
		if( distance > farthest ) {
			farthest = distance;
			split = i;
		}
	}
	return split;
}

// The textbook recursion: keep the first farthest point beyond the
// tolerance, then both halves.
void Textbook( const Polyline& points, size_t s, size_t e, double tolerance, std::vector<bool>& keep )
{
	const size_t split = Farthest( points, s, e, tolerance );
	if( split != 0 ) {
		keep[split] = true;
		Textbook( points, s, split, tolerance, keep );
		Textbook( points, split, e, tolerance, keep );
	}
}

// Whether every distance met by the textbook recursion keeps 0.01 clear of
// the tolerance and of the farthest one, so that no rounding decides a point.
bool ClearOfTolerance( const Polyline& points, size_t s, size_t e, double tolerance )
{
	const size_t split = Farthest( points, s, e, tolerance );
	for( size_t i = s + 1; i < e; i++ ) {
		const double distance = ChordDistance( points, s, e, i );
		if( std::fabs( distance - tolerance ) < 0.01 || ( split != 0 && i != split && std::fabs( distance - ChordDistance( points, s, e, split ) ) < 0.01 ) ) {
			return false;
		}
	}
	return split == 0 || ( ClearOfTolerance( points, s, split, tolerance ) && ClearOfTolerance( points, split, e, tolerance ) );
}

TEST( CropLineExtrapolatorTest, SimplifiesAsTheTextbook )
{
	std::mt19937 random( 23 );
	int compared = 0;
	int differentFromOpenCV = 0;
	for( int trial = 0; trial < 400; trial++ ) {
		// A wandering line left to right, its ends outside an empty rectangle,
		// so that the output is the simplification itself.
		const int count = 2 + int( random() % 60 );
		std::normal_distribution<double> step( 0, 1 + trial % 7 );
		Polyline points;
		double y = 0;
		for( int i = 0; i < count; i++ ) {
			y += step( random );
			points.push_back( CPoint( 10 * i + int( random() % 9 ), int( std::lround( y ) ) ) );
		}
		const double tolerance = 0.5 + ( trial % 9 ) * 0.75;
		if( !ClearOfTolerance( points, 0, points.size() - 1, tolerance ) ) {
			continue;
		}
		SCOPED_TRACE( testing::Message() << "trial " << trial );
		std::vector<bool> keep( points.size(), false );
		keep.front() = keep.back() = true;
		Textbook( points, 0, points.size() - 1, tolerance, keep );
		Polyline expected;
		for( size_t i = 0; i < points.size(); i++ ) {
			if( keep[i] ) {
				expected.push_back( points[i] );
			}
		}
		ASSERT_EQ( Extrapolated( points, Twk::CRect(), tolerance ), expected );
		compared++;

		std::vector<cv::Point> curve;
		for( const CPoint& p : points ) {
			curve.emplace_back( p.x, p.y );
		}
		std::vector<cv::Point> approximated;
		cv::approxPolyDP( curve, approximated, tolerance, false );
		Polyline opencv;
		for( const cv::Point& p : approximated ) {
			opencv.push_back( CPoint( p.x, p.y ) );
		}
		if( opencv != expected ) {
			differentFromOpenCV++;
			std::printf( "trial %d: %zu points kept, cv::approxPolyDP keeps %zu\n", trial, expected.size(), opencv.size() );
		}
	}
	EXPECT_GT( compared, 200 );
	std::printf( "of %d polylines cv::approxPolyDP keeps other points on %d\n", compared, differentFromOpenCV );
}

// Runs work on a thread of a small stack (512 KiB), which a recursion
// thousands of levels deep would overflow.
void RunOnSmallStack( const std::function<void()>& work )
{
	pthread_attr_t attributes;
	ASSERT_EQ( pthread_attr_init( &attributes ), 0 );
	ASSERT_EQ( pthread_attr_setstacksize( &attributes, 512 * 1024 ), 0 );
	pthread_t thread;
	const auto run = []( void* argument ) -> void* {
		( *static_cast<const std::function<void()>*>( argument ) )();
		return nullptr;
	};
	ASSERT_EQ( pthread_create( &thread, &attributes, run, const_cast<std::function<void()>*>( &work ) ), 0 );
	pthread_join( thread, nullptr );
	pthread_attr_destroy( &attributes );
}

// 100 000 points: a zigzag whose amplitude grows towards point 20 000, so
// that every range of it splits next to its end and a recursive
// simplification would nest 20 000 deep, then a flat stretch within the
// tolerance. Every zigzag point is kept, in order.
TEST( CropLineExtrapolatorTest, SimplifiesDeepZigzags )
{
	const int count = 100000;
	const int deep = 20000;
	Polyline zigzag;
	for( int i = 0; i <= deep; i++ ) {
		zigzag.push_back( CPoint( 4 * i, ( i % 2 == 0 ? 1 : -1 ) * ( 10 + i ) ) );
	}
	const int top = zigzag.back().y;
	for( int i = deep + 1; i < count; i++ ) {
		zigzag.push_back( CPoint( 4 * i, top - i % 2 ) );
	}
	Polyline result;
	RunOnSmallStack( [&] {
		CCropLineExtrapolatorParams params;
		params.ImageRect = Twk::CRect( -10, -200000, 4 * count + 10, 200000 );
		params.Tolerance = 2;
		Image::ExtrapolateCropLine( params, zigzag, result );
	} );
	// The start extended to the left edge before the kept points, the last
	// point moved onto the right edge.
	ASSERT_EQ( result.size(), size_t( deep ) + 3 );
	EXPECT_EQ( result.front().x, -10 );
	EXPECT_EQ( Polyline( result.begin() + 1, result.end() - 1 ), Polyline( zigzag.begin(), zigzag.begin() + deep + 1 ) );
	EXPECT_EQ( result.back().x, 4 * count + 10 );
}

} // namespace
