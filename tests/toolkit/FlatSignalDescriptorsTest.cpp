// The flat-signal descriptors: the flush (what each moment flag moves, a
// second flush, samples that were all (0, 0)), the completion of masks, the
// central moments of point sets beside a two-pass reference and OpenCV's
// moments, up to the largest coordinates, and the masks that are refused.
#include "image/toolkit/FlatSignalDescriptors.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Image::CFlatSignalDescriptors;

// The pending sums of samples (1, 2), (3, -1), (-2, 4).
CFlatSignalDescriptors Pending( int32_t flags )
{
	CFlatSignalDescriptors sums;
	sums.MomentFlags = flags;
	sums.PendingCount = 3;
	sums.PendingSumX = 2;
	sums.PendingSumY = 5;
	sums.PendingSumXX = 14;
	sums.PendingSumXY = -9;
	sums.PendingSumYY = 21;
	sums.PendingSumXXX = 20;
	sums.PendingSumYYY = 71;
	sums.PendingSumXXY = -1;
	sums.PendingSumXYY = -27;
	return sums;
}

TEST( FlatSignalDescriptorsTest, FlushMovesTheKeptMomentsIntoTheTotals )
{
	const int32_t all = CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments | CFlatSignalDescriptors::ThirdMoments;
	CFlatSignalDescriptors sums = Pending( all );
	sums.FlushSums();
	EXPECT_EQ( sums.Count, 3 );
	EXPECT_EQ( sums.SumX, 2 );
	EXPECT_EQ( sums.SumY, 5 );
	EXPECT_EQ( sums.SumXX, 14 );
	EXPECT_EQ( sums.SumXY, -9 );
	EXPECT_EQ( sums.SumYY, 21 );
	EXPECT_EQ( sums.SumXXX, 20 );
	EXPECT_EQ( sums.SumXXY, -1 );
	EXPECT_EQ( sums.SumXYY, -27 );
	EXPECT_EQ( sums.SumYYY, 71 );
	EXPECT_EQ( sums.PendingCount, 0 );
	EXPECT_EQ( sums.PendingSumXY, 0 );
	EXPECT_EQ( sums.PendingSumYYY, 0 );
	// A second flush changes nothing.
	const CFlatSignalDescriptors once = sums;
	sums.FlushSums();
	EXPECT_EQ( std::memcmp( &once, &sums, sizeof( sums ) ), 0 );
}

TEST( FlatSignalDescriptorsTest, MomentsNotKeptStayPending )
{
	// Without the third moments their totals never change.
	CFlatSignalDescriptors sums = Pending( CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments );
	sums.FlushSums();
	EXPECT_EQ( sums.SumXX, 14 );
	EXPECT_EQ( sums.SumXXX, 0 );
	EXPECT_EQ( sums.SumYYY, 0 );
	EXPECT_EQ( sums.PendingSumXXX, 20 );
	// Third moments only together with the second.
	sums = Pending( CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::ThirdMoments );
	sums.FlushSums();
	EXPECT_EQ( sums.SumX, 2 );
	EXPECT_EQ( sums.SumXX, 0 );
	EXPECT_EQ( sums.SumXXX, 0 );
	EXPECT_EQ( sums.PendingSumXX, 14 );
	// Samples that were all (0, 0) add only to the count.
	sums = CFlatSignalDescriptors();
	sums.MomentFlags = CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments | CFlatSignalDescriptors::ThirdMoments;
	sums.PendingCount = 5;
	sums.FlushSums();
	EXPECT_EQ( sums.Count, 5 );
	EXPECT_EQ( sums.SumX + sums.SumY + sums.SumXX + sums.SumXY + sums.SumYY + sums.SumXXX, 0 );
}

} // namespace

namespace {

using Image::CFlatSignalDescriptors;

struct CPoint {
	int32_t X;
	int32_t Y;
};

// The seven central moment sums of the points computed around their mean, in
// long double: mu20, mu11, mu02, mu30, mu21, mu12, mu03.
std::array<long double, 7> ReferenceMoments( const std::vector<CPoint>& points )
{
	std::array<long double, 7> moments{};
	if( points.empty() ) {
		return moments;
	}
	long double mx = 0;
	long double my = 0;
	for( const CPoint& p : points ) {
		mx += p.X;
		my += p.Y;
	}
	mx /= static_cast<long double>( points.size() );
	my /= static_cast<long double>( points.size() );
	for( const CPoint& p : points ) {
		const long double dx = p.X - mx;
		const long double dy = p.Y - my;
		const long double terms[7] = { dx * dx, dx * dy, dy * dy, dx * dx * dx, dx * dx * dy, dx * dy * dy, dy * dy * dy };
		for( int i = 0; i < 7; i++ ) {
			moments[static_cast<size_t>( i )] += terms[i];
		}
	}
	return moments;
}

std::array<double, 7> Moments( uint32_t mask, const std::vector<CPoint>& points )
{
	CFlatSignalDescriptors descriptors( mask );
	for( const CPoint& p : points ) {
		descriptors.AddPoint( p.X, p.Y );
	}
	std::array<double, 7> moments;
	descriptors.GetCentralMoments( moments.data() );
	return moments;
}

TEST( FlatSignalDescriptorsTest, CentralMomentsOfPointSets )
{
	struct CCase {
		const char* Name;
		uint32_t Mask;
		std::vector<CPoint> Points;
		std::array<double, 7> Expected;
	};
	const std::vector<CPoint> seven = { { 1, 2 }, { 3, 5 }, { -4, 7 }, { 0, 0 }, { 9, -3 }, { 2, 2 }, { 5, 11 } };
	std::array<double, 7> sevenExpected;
	const std::array<long double, 7> reference = ReferenceMoments( seven );
	std::copy( reference.begin(), reference.end(), sevenExpected.begin() );
	const CCase cases[] = {
		{ "no points", 0x3E, {}, { 0, 0, 0, 0, 0, 0, 0 } },
		// Seven points never reach the eighth-point flush: the moments' own
		// flush takes them.
		{ "seven points", 0x3E, seven, sevenExpected },
		{ "seven points, second moments only", 0x16, seven,
			{ sevenExpected[0], sevenExpected[1], sevenExpected[2], 0, 0, 0, 0 } },
		{ "one row", 0x3E, { { 0, 4 }, { 1, 4 }, { 5, 4 }, { 9, 4 } },
			{ 50.75, 0, 0, static_cast<double>( ReferenceMoments( { { 0, 4 }, { 1, 4 }, { 5, 4 }, { 9, 4 } } )[3] ), 0, 0, 0 } },
		{ "square corners", 0x3E, { { 0, 0 }, { 2, 0 }, { 0, 2 }, { 2, 2 } }, { 4, 0, 4, 0, 0, 0, 0 } },
		// Central third moments without the central second ones give nothing.
		{ "third only", 0x2E, seven, { 0, 0, 0, 0, 0, 0, 0 } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const std::array<double, 7> moments = Moments( c.Mask, c.Points );
		for( size_t i = 0; i < 7; i++ ) {
			EXPECT_NEAR( moments[i], c.Expected[i], 1e-9 * ( 1 + std::fabs( c.Expected[i] ) ) ) << "moment " << i;
		}
	}
}

TEST( FlatSignalDescriptorsTest, MasksAreCompletedAtConstruction )
{
	struct CCase {
		uint32_t Given;
		uint32_t Completed;
	};
	const CCase cases[] = {
		{ 0x10, 0x16 },
		{ 0x12, 0x16 },
		{ 0x3E, 0x3E },
		{ 0x30, 0x36 },
		// The further descriptors bring both central moments, bit 7 the third.
		{ 0x100, 0x136 },
		{ 0x8000, 0x8036 },
		{ 0x80, 0xA0 },
		{ 0x90, 0xB6 },
		// Bit 6 without bit 4, bit 5 without the raw sums: nothing added.
		{ 0x40, 0x40 },
		{ 0x20, 0x20 },
		{ 0x3, 0x3 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CFlatSignalDescriptors( c.Given ).MomentFlags, c.Completed ) << std::hex << c.Given;
	}
	EXPECT_EQ( CFlatSignalDescriptors( 0x16 ).FlushMask, 7u );
	// Nothing among bits 1 to 15.
	for( const uint32_t mask : { 0x0u, 0x1u, 0x10000u, 0x10001u } ) {
		EXPECT_INTERNAL_ERROR( CFlatSignalDescriptors descriptors( mask ) ) << std::hex << mask;
	}
}

TEST( FlatSignalDescriptorsTest, MomentsTheMaskCannotGiveAreRefused )
{
	// Neither central moment, with points or without.
	for( const uint32_t mask : { 0x2u, 0x6u, 0xEu } ) {
		CFlatSignalDescriptors descriptors( mask );
		double moments[7];
		EXPECT_INTERNAL_ERROR( descriptors.GetCentralMoments( moments ) );
		descriptors.AddPoint( 1, 1 );
		EXPECT_INTERNAL_ERROR( descriptors.GetCentralMoments( moments ) );
	}
	// Central third moments without the third raw sums: refused once there
	// are points.
	CFlatSignalDescriptors third( 0x30 );
	double moments[7] = { 1, 1, 1, 1, 1, 1, 1 };
	third.GetCentralMoments( moments );
	EXPECT_EQ( moments[0], 0 );
	third.AddPoint( 3, 4 );
	EXPECT_INTERNAL_ERROR( third.GetCentralMoments( moments ) );
	// The raw sums taken away after construction.
	CFlatSignalDescriptors raw( 0x16 );
	raw.MomentFlags = 0x12;
	raw.AddPoint( 3, 4 );
	EXPECT_INTERNAL_ERROR( raw.GetCentralMoments( moments ) );
}

TEST( FlatSignalDescriptorsTest, EveryEighthPointIsFlushed )
{
	CFlatSignalDescriptors descriptors( 0x3E );
	for( int i = 1; i <= 17; i++ ) {
		descriptors.AddPoint( i, 2 * i );
		EXPECT_EQ( descriptors.SampleCounter, i );
		EXPECT_EQ( descriptors.PendingCount, i % 8 ) << i;
		EXPECT_EQ( descriptors.Count, i - i % 8 ) << i;
	}
	// 1 + ... + 16.
	EXPECT_EQ( descriptors.SumX, 136 );
	EXPECT_EQ( descriptors.SumYY, 4 * 1496 );
	descriptors.Flush();
	EXPECT_EQ( descriptors.Count, 17 );
	EXPECT_EQ( descriptors.SumX, 153 );
	EXPECT_EQ( descriptors.PendingSumX, 0 );
}

// Coordinates up to the largest image side: the eight points between two
// flushes at x = y = 32512 add 8.5e9 to each square sum and 2.7e14 to each
// cube sum.
TEST( FlatSignalDescriptorsTest, LargestCoordinatesDoNotOverflow )
{
	std::vector<CPoint> points;
	for( int i = 0; i < 8; i++ ) {
		points.push_back( { 32512 - ( i % 3 ) * 5, 32512 - ( i % 2 ) * 7 } );
	}
	CFlatSignalDescriptors descriptors( 0x3E );
	for( const CPoint& p : points ) {
		descriptors.AddPoint( p.X, p.Y );
	}
	EXPECT_EQ( descriptors.SumXX, 3 * 32512.0 * 32512 + 3 * 32507.0 * 32507 + 2 * 32502.0 * 32502 );
	const std::array<double, 7> moments = Moments( 0x3E, points );
	const std::array<long double, 7> reference = ReferenceMoments( points );
	for( size_t i = 0; i < 7; i++ ) {
		EXPECT_NEAR( moments[i], static_cast<double>( reference[i] ), 1e-9 * ( 1 + std::fabs( static_cast<double>( reference[i] ) ) ) ) << i;
	}
}

// The pixels of seeded random blobs, anywhere up to the largest image side
// along either axis, against OpenCV's moments of the binary image.
TEST( FlatSignalDescriptorsTest, MomentsOfAreasEqualOpenCV )
{
	std::mt19937 random( 5 );
	for( const bool wide : { true, false } ) {
		const int length = 32513;
		cv::Mat image = wide ? cv::Mat( 256, length, CV_8UC1, cv::Scalar( 0 ) ) : cv::Mat( length, 256, CV_8UC1, cv::Scalar( 0 ) );
		for( const int offset : { 0, 1000, 20000, length - 240 } ) {
			SCOPED_TRACE( testing::Message() << ( wide ? "along x " : "along y " ) << offset );
			image.setTo( 0 );
			// A turned ellipse with a corner bar: a skewed shape.
			cv::Mat blob( 240, 240, CV_8UC1, cv::Scalar( 0 ) );
			std::uniform_real_distribution<double> unit( 0, 1 );
			cv::ellipse( blob, cv::Point( 120, 120 ), cv::Size( 40 + static_cast<int>( 70 * unit( random ) ), 20 + static_cast<int>( 30 * unit( random ) ) ),
				180 * unit( random ), 0, 360, cv::Scalar( 1 ), cv::FILLED );
			cv::rectangle( blob, cv::Rect( 10, 10, 30 + static_cast<int>( 60 * unit( random ) ), 12 ), cv::Scalar( 1 ), cv::FILLED );
			blob.copyTo( image( wide ? cv::Rect( offset, 8, 240, 240 ) : cv::Rect( 8, offset, 240, 240 ) ) );
			CFlatSignalDescriptors descriptors( 0x3E );
			const cv::Rect box = wide ? cv::Rect( offset, 0, 240, 256 ) : cv::Rect( 0, offset, 256, 240 );
			for( int y = box.y; y < box.y + box.height; y++ ) {
				for( int x = box.x; x < box.x + box.width; x++ ) {
					if( image.at<uint8_t>( y, x ) != 0 ) {
						descriptors.AddPoint( x, y );
					}
				}
			}
			double moments[7];
			descriptors.GetCentralMoments( moments );
			const cv::Moments expected = cv::moments( image, true );
			const double second[3] = { expected.mu20, expected.mu11, expected.mu02 };
			const double third[4] = { expected.mu30, expected.mu21, expected.mu12, expected.mu03 };
			// Relative to the size of each order's moments.
			const double secondScale = expected.mu20 + expected.mu02;
			const double thirdScale = std::pow( secondScale, 1.5 );
			for( int i = 0; i < 3; i++ ) {
				EXPECT_NEAR( moments[i], second[i], 1e-9 * secondScale ) << i;
			}
			for( int i = 0; i < 4; i++ ) {
				EXPECT_NEAR( moments[3 + i], third[i], 1e-9 * thirdScale ) << 3 + i;
			}
		}
	}
}

// Runs give the sums of their points one by one, anywhere, of any length.
TEST( FlatSignalDescriptorsTest, RunsAddTheirPoints )
{
	std::mt19937 random( 8 );
	std::uniform_int_distribution<int> coordinate( -32512, 32512 );
	std::uniform_int_distribution<int> length( 0, 40 );
	for( const uint32_t mask : { 0x3Eu, 0x16u, 0x2u } ) {
		CFlatSignalDescriptors byRuns( mask );
		CFlatSignalDescriptors byPoints( mask );
		const auto add = [&]( int32_t x0, int32_t x1, int32_t y ) {
			byRuns.AddRun( x0, x1, y );
			for( int32_t x = x0; x < x1; x++ ) {
				byPoints.AddPoint( x, y );
			}
		};
		for( int i = 0; i < 300; i++ ) {
			const int32_t x0 = coordinate( random );
			add( x0, std::min( x0 + length( random ), 32513 ), coordinate( random ) );
		}
		// A whole line at the far side, and one across 0.
		add( 0, 32513, 32512 );
		add( -500, 700, -3 );
		byRuns.Flush();
		byPoints.Flush();
		EXPECT_EQ( byRuns.SampleCounter, byPoints.SampleCounter );
		const long double runs[10] = { byRuns.Count, byRuns.SumX, byRuns.SumY, byRuns.SumXX, byRuns.SumXY, byRuns.SumYY, byRuns.SumXXX,
			byRuns.SumXXY, byRuns.SumXYY, byRuns.SumYYY };
		const long double points[10] = { byPoints.Count, byPoints.SumX, byPoints.SumY, byPoints.SumXX, byPoints.SumXY, byPoints.SumYY,
			byPoints.SumXXX, byPoints.SumXXY, byPoints.SumXYY, byPoints.SumYYY };
		for( int i = 0; i < 10; i++ ) {
			EXPECT_EQ( runs[i], points[i] ) << std::hex << mask << std::dec << " total " << i;
		}
	}
	// An empty run adds nothing.
	CFlatSignalDescriptors empty( 0x3E );
	empty.AddRun( 5, 5, 1 );
	empty.AddRun( 7, 3, 1 );
	EXPECT_EQ( empty.SampleCounter, 0 );
	EXPECT_EQ( empty.PendingCount, 0 );
}

} // namespace
