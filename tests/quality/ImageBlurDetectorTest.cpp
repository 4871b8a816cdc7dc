// The blur detector: its moment records, the half-profile walk on hand-made
// profiles, the rows and columns it measures, the ordering of a block's
// halves, and the whole collection against a pixel-by-pixel brute force of
// the walk on seeded responses.
#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageSlice.h"

#include "tests/quality/QualityFixtures.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace QualityTests;
using Image::CBlurBlockGrid;
using Image::CBlurDirectionStatistics;
using Image::CMomentStatistics;

TEST( ImageBlurDetectorTest, MomentRecordsFlushAndKeepTheirThirdMoment )
{
	CMomentStatistics moments;
	for( const double v : { 1.0, 2.0, 3.0 } ) {
		moments.Add( v );
	}
	EXPECT_EQ( moments.Sum, 0.0 );
	EXPECT_EQ( moments.PendingSum, 6.0 );
	EXPECT_DOUBLE_EQ( moments.Mean(), 2.0 );
	EXPECT_DOUBLE_EQ( moments.StdDev(), std::sqrt( 3.0 ) );
	// (36 / 3 - 3 m s + 2 m^3) / s^3: the middle term is 3 m s.
	EXPECT_NEAR( moments.ThirdMoment(), 3.3886025124365076, 1e-12 );
	EXPECT_EQ( moments.Sum, 6.0 );
	EXPECT_EQ( moments.SumOfCubes, 36.0 );
	// Every 128th value moves the pending parts.
	CMomentStatistics many;
	for( int i = 1; i <= 129; i++ ) {
		many.Add( 1.0 );
	}
	EXPECT_EQ( many.Sum, 128.0 );
	EXPECT_EQ( many.PendingSum, 1.0 );
	EXPECT_EQ( many.SumOfCubes, 128.0 );
	EXPECT_EQ( many.Min, 0.0 );
	// Fewer than two values: no deviation and no third moment.
	CMomentStatistics one;
	one.Add( 5.0 );
	EXPECT_EQ( one.Mean(), 5.0 );
	EXPECT_EQ( one.StdDev(), 0.0 );
	EXPECT_EQ( one.ThirdMoment(), 0.0 );
	EXPECT_EQ( CMomentStatistics().Mean(), 0.0 );
	// Products flush every 256th value, whatever its sign.
	Image::CProductSum products;
	for( int i = 0; i < 257; i++ ) {
		products.Add( -1.0 );
	}
	EXPECT_EQ( products.Sum, -256.0 );
	EXPECT_EQ( products.Total(), -257.0 );
	// The halves' counts are checked by every reader.
	CBlurDirectionStatistics broken;
	broken.FirstDistance.Add( 1.0 );
	EXPECT_INTERNAL_ERROR( broken.SampleCount() );
	CBlurDirectionStatistics second;
	second.SecondAmplitude.Add( 1.0 );
	EXPECT_INTERNAL_ERROR( second.CheckCounts() );
}

// A window whose centre line holds the profile P(-10) ... P(10) at x = 10.
struct CProfileWindow {
	std::vector<uint8_t> Line = std::vector<uint8_t>( 21, 128 );
	Image::CSliceWindow Window{};

	explicit CProfileWindow( const std::vector<int>& fromMinus3 )
	{
		for( size_t i = 0; i < fromMinus3.size(); i++ ) {
			Line[7 + i] = static_cast<uint8_t>( fromMinus3[i] );
		}
		Window[Image::SliceCentreLine] = Line.data();
	}
};

TEST( ImageBlurDetectorTest, HalfProfileWalks )
{
	const struct {
		const char* Name;
		std::vector<int> Profile; // P(-3) ... P(10)
		bool Rising;
		float Distance;
		int Amplitude;
		bool Regular;
	} cases[] = {
		// Rising to the last step: i = 10, the parabola through P(8), P(9),
		// P(10) gives -1/3, the crossing between P(0) and P(1) 0.5.
		{ "rising to the last step", { 114, 118, 122, 126, 130, 134, 138, 142, 146, 150, 154, 158, 160, 150 }, true, 10.0f - 1.0f / 3 + 0.5f, 32,
			true },
		// Turning at step 4 and above the start P(2) = 140 at step 5.
		{ "turning and rising past its start", { 100, 110, 120, 128, 135, 140, 150, 145, 141, 130, 128, 128, 128, 128 }, true, 5.0f, 17, false },
		// Turning at step 4 without passing the start: the parabola through
		// steps 2, 3 and 4 puts the peak a sixth past step 3.
		{ "a peak with its parabola", { 100, 110, 120, 128, 135, 140, 150, 145, 130, 128, 128, 128, 128, 128 }, true,
			4.0f + ( 140 - 145 ) * 0.5f / ( 145 - 300 + 140 ) + 0.0f, 22, true },
		{ "a peak of exactly 128", { 160, 150, 140, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128 }, true, 10.0f, 0, true },
		// Falling: towards the minimum of 90 at step 4, the crossing between
		// P(0) and P(1) at (128 - 131) / (125 - 131).
		{ "falling to a minimum", { 150, 140, 135, 131, 125, 110, 100, 90, 95, 120, 128, 128, 128, 128 }, false,
			5.0f + ( 100 - 95 ) * 0.5f / ( 95 - 180 + 100 ) + 0.5f, 38, true },
		// Falling, turning at step 3 and below the start P(2) = 110 at step 4.
		{ "falling, turning and passing its start", { 150, 140, 135, 131, 125, 110, 115, 105, 128, 128, 128, 128, 128, 128 }, false, 4.0f, 13,
			false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CProfileWindow window( c.Profile );
		const Image::CHalfProfile walk = Image::WalkHalfProfile( Image::CImageSlice( window.Window, 10, 0 ), c.Rising, 3, 10 );
		EXPECT_FLOAT_EQ( walk.Distance, c.Distance );
		EXPECT_EQ( walk.Amplitude, c.Amplitude );
		EXPECT_EQ( walk.Regular, c.Regular );
	}
	const CProfileWindow window( { 128 } );
	EXPECT_INTERNAL_ERROR( Image::CImageSlice( window.Window, 10, 8 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageSlice( window.Window, 10, -1 ) );
}

// A band-pass edge across the axis: the negative lobe before, the positive
// after, 128 at the crossing.
int EdgeProfile( int i )
{
	return 128 + static_cast<int>( std::lround( 50 * i * std::exp( -i * i / 8.0 ) ) );
}

// The response of a vertical edge at column x0 (direction 0) or of a
// horizontal one at row y0 rising upwards (direction 2), and edge pixels on
// the crossing.
struct CEdgePage {
	cv::Mat Response;
	cv::Mat Edges;
};

CEdgePage VerticalEdge( int width, int height, int x0 )
{
	CEdgePage page{ cv::Mat( height, width, CV_8UC1 ), cv::Mat::zeros( height, width, CV_8UC1 ) };
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			page.Response.at<uint8_t>( y, x ) = static_cast<uint8_t>( EdgeProfile( x - x0 ) );
		}
		page.Edges.at<uint8_t>( y, x0 ) = 255;
	}
	return page;
}

CEdgePage HorizontalEdge( int width, int height, int y0 )
{
	CEdgePage page{ cv::Mat( height, width, CV_8UC1 ), cv::Mat::zeros( height, width, CV_8UC1 ) };
	for( int y = 0; y < height; y++ ) {
		page.Response.row( y ).setTo( EdgeProfile( y0 - y ) );
	}
	page.Edges.row( y0 ).colRange( 20, 40 ).setTo( 255 );
	return page;
}

std::vector<int> DirectionCounts( const CEdgePage& page, double t = 2.0 )
{
	Image::CImageBlurDetector detector( RasterImage( page.Response ).Ptr(), BlackWhiteImage( page.Edges ).Ptr(), t );
	detector.CollectStatistics();
	std::vector<int> counts( 8, 0 );
	for( const Image::CBlurBlockStatistics& block : detector.GetBlocks().Records() ) {
		for( int d = 0; d < 8; d++ ) {
			counts[static_cast<size_t>( d )] += block.Directions[static_cast<size_t>( d )].SampleCount();
		}
	}
	return counts;
}

std::vector<int> Only( int direction, int count )
{
	std::vector<int> counts( 8, 0 );
	counts[static_cast<size_t>( direction )] = count;
	return counts;
}

// Vertical edges (direction 0) are measured on every row but the first and
// last, in images of a few rows too; others only 10 rows from the top and
// bottom; columns within 10 of the sides are passed over.
TEST( ImageBlurDetectorTest, RowsAndColumnsMeasured )
{
	EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 40, 25 ) ), Only( 0, 38 ) );
	EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 5, 25 ) ), Only( 0, 3 ) );
	EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 2, 25 ) ), Only( 0, 0 ) );
	// The mirrored edge falls along x: direction 4.
	CEdgePage mirrored = VerticalEdge( 60, 12, 25 );
	cv::flip( mirrored.Response, mirrored.Response, 1 );
	cv::flip( mirrored.Edges, mirrored.Edges, 1 );
	EXPECT_EQ( DirectionCounts( mirrored ), Only( 4, 10 ) );
	for( const auto& [x0, measured] : { std::pair{ 9, false }, { 10, true }, { 49, true }, { 50, false } } ) {
		SCOPED_TRACE( x0 );
		EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 12, x0 ) ), Only( 0, measured ? 10 : 0 ) );
	}
	for( const auto& [y0, measured] : { std::pair{ 5, false }, { 9, false }, { 10, true }, { 29, true }, { 30, false } } ) {
		SCOPED_TRACE( y0 );
		EXPECT_EQ( DirectionCounts( HorizontalEdge( 60, 40, y0 ) ), Only( 2, measured ? 20 : 0 ) );
	}
	EXPECT_EQ( DirectionCounts( HorizontalEdge( 60, 5, 2 ) ), Only( 2, 0 ) );
	// The contrast |P(3) - P(-3)| = 98 must exceed floor (1.5 t).
	EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 12, 25 ), 65.0 ), Only( 0, 10 ) );
	EXPECT_EQ( DirectionCounts( VerticalEdge( 60, 12, 25 ), 65.4 ), Only( 0, 0 ) );
	// No edge pixel: every block empty.
	CEdgePage blank = VerticalEdge( 600, 300, 25 );
	blank.Edges.setTo( 0 );
	EXPECT_EQ( DirectionCounts( blank ), Only( 0, 0 ) );
	// A peak of exactly 128 on one side drops the sample.
	CEdgePage oneSided = VerticalEdge( 60, 12, 25 );
	oneSided.Response.colRange( 0, 26 ).setTo( 128 );
	EXPECT_EQ( DirectionCounts( oneSided ), Only( 0, 0 ) );
}

TEST( ImageBlurDetectorTest, ConstructionChecksItsImages )
{
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 30, 40, CV_8UC1, cv::Scalar( 128 ) ) );
	const Twk::CPtr<Image::IImage> edges = BlackWhiteImage( cv::Mat::zeros( 30, 40, CV_8UC1 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector( nullptr, edges.Ptr(), 1.0 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector( edges.Ptr(), edges.Ptr(), 1.0 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector( gray.Ptr(), nullptr, 1.0 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector( gray.Ptr(), gray.Ptr(), 1.0 ) );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector( gray.Ptr(), BlackWhiteImage( cv::Mat::zeros( 30, 41, CV_8UC1 ) ).Ptr(), 1.0 ) );
	for( const auto& [t, threshold] : { std::pair{ 0.0, 0 }, { -3.0, 0 }, { 2.9, 4 }, { 170.0, 255 }, { 1e300, 255 } } ) {
		EXPECT_EQ( Image::CImageBlurDetector( gray.Ptr(), edges.Ptr(), t ).GetContrastThreshold(), threshold );
	}
	// Blocks of 256, counts rounded up.
	Image::CImageBlurDetector detector( RasterImage( cv::Mat( 257, 513, CV_8UC1, cv::Scalar( 128 ) ) ).Ptr(),
		BlackWhiteImage( cv::Mat::zeros( 257, 513, CV_8UC1 ) ).Ptr(), 1.0 );
	EXPECT_EQ( detector.GetBlocks().Rows(), 2 );
	EXPECT_EQ( detector.GetBlocks().Columns(), 3 );
}

// count samples of the given amplitudes in direction d of the block.
void Fill( CBlurDirectionStatistics& direction, int count, double first, double second )
{
	for( int i = 0; i < count; i++ ) {
		direction.FirstAmplitude.Add( first );
		direction.FirstDistance.Add( 1.0 );
		direction.SecondAmplitude.Add( second );
		direction.SecondDistance.Add( 2.0 );
	}
	direction.FirstIrregularCount = 1;
}

TEST( ImageBlurDetectorTest, HalvesAreOrderedByTheirPeaks )
{
	const struct {
		const char* Name;
		int Count0; // the first half higher
		int Count1; // the second half higher
		int Count2; // the second half higher
		bool Exchanged;
	} cases[] = {
		{ "a tie of 102 samples", 51, 51, 0, true },
		{ "a tie of 101 samples", 51, 50, 0, false },
		{ "the second half higher in more directions", 51, 51, 38, false },
		{ "a direction of 37 passed over", 60, 42, 37, true },
		{ "the first half higher alone", 102, 0, 0, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		CBlurBlockGrid blocks( 1, 2 );
		auto& directions = blocks( 0, 1 ).Directions;
		Fill( directions[0], c.Count0, 30, 20 );
		Fill( directions[1], c.Count1, 20, 30 );
		Fill( directions[2], c.Count2, 20, 30 );
		Image::CImageBlurDetector::OrderHalves( blocks );
		EXPECT_EQ( directions[0].FirstAmplitude.Mean(), c.Exchanged ? 20 : 30 );
		EXPECT_EQ( directions[0].FirstDistance.Mean(), c.Exchanged ? 2 : 1 );
		EXPECT_EQ( directions[0].SecondIrregularCount, c.Exchanged ? 1 : 0 );
		EXPECT_EQ( blocks( 0, 0 ).Directions[0].SampleCount(), 0 );
	}
	CBlurBlockGrid broken( 1, 1 );
	broken( 0, 0 ).Directions[3].SecondDistance.Add( 1.0 );
	EXPECT_INTERNAL_ERROR( Image::CImageBlurDetector::OrderHalves( broken ) );
}

// The collection written plainly: each edge pixel's direction, walks and
// record from the image, without the window.
CBlurBlockGrid BruteForce( const cv::Mat& response, const cv::Mat& edges, double t )
{
	const int width = response.cols;
	const int height = response.rows;
	CBlurBlockGrid blocks( ( height + 255 ) / 256, ( width + 255 ) / 256 );
	const int threshold = static_cast<int>( std::min( 255.0, std::max( 0.0, std::floor( 1.5 * t ) ) ) );
	const int steps[8][2] = { { 1, 0 }, { 1, -1 }, { 0, -1 }, { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };
	for( int y = 1; y < height - 1; y++ ) {
		for( int x = 10; x < width - 10; x++ ) {
			if( edges.at<uint8_t>( y, x ) == 0 ) {
				continue;
			}
			const int gx = response.at<uint8_t>( y, x + 1 ) - response.at<uint8_t>( y, x - 1 );
			const int gy = response.at<uint8_t>( y - 1, x ) - response.at<uint8_t>( y + 1, x );
			const double k = std::atan2( static_cast<float>( gy ), static_cast<float>( gx ) ) / ( std::numbers::pi / 4 );
			int d = static_cast<int>( std::trunc( k + ( k < 0 ? -0.5 : 0.5 ) ) );
			d = d == -4 ? 4 : ( d < 0 ? d + 8 : d );
			if( d != 0 && d != 4 && ( y < 10 || y >= height - 10 ) ) {
				continue;
			}
			const auto at = [&]( int direction ) {
				return [&response, x, y, s = steps[direction]]( int i ) { return int{ response.at<uint8_t>( y + i * s[1], x + i * s[0] ) }; };
			};
			const std::function<int( int )> p = at( d );
			if( std::abs( p( 3 ) - p( -3 ) ) <= threshold ) {
				continue;
			}
			const int s0 = d % 2 == 0 ? 3 : 2;
			const int smax = d % 2 == 0 ? 10 : 7;
			const auto walk = [&]( const std::function<int( int )>& q, bool rising ) {
				const int sign = rising ? 1 : -1;
				const int start = q( s0 - 1 );
				int i = s0;
				while( i < smax && sign * ( q( i ) - q( i - 1 ) ) >= 0 ) {
					i++;
				}
				bool regular = true;
				if( i + 1 < smax && sign * ( q( i + 1 ) - start ) > 0 ) {
					regular = false;
					i++;
				}
				const int amplitude = ( ( rising ? q( i - 1 ) + 128 : 128 - q( i - 1 ) ) % 256 + 256 ) % 256;
				if( !regular ) {
					return std::tuple{ static_cast<float>( i ), amplitude, false };
				}
				const int curve = q( i ) - 2 * q( i - 1 ) + q( i - 2 );
				float o = std::abs( curve ) >= 1 ? static_cast<float>( q( i - 2 ) - q( i ) ) * 0.5f / static_cast<float>( curve ) : 0.0f;
				o = std::fabs( o ) > 0.5f ? 0.0f : o;
				const int p0 = q( 0 );
				const int p1 = q( 1 );
				const int pm = q( -1 );
				float c = 0;
				if( p0 != 128 ) {
					if( ( p0 - 128 ) * ( p1 - 128 ) < 0 ) {
						c = static_cast<float>( 128 - p0 ) / static_cast<float>( p1 - p0 );
					} else if( ( p0 - 128 ) * ( pm - 128 ) < 0 ) {
						c = static_cast<float>( 128 - p0 ) / static_cast<float>( p0 - pm );
					} else {
						c = pm == 128 ? -1.0f : ( p1 == 128 ? 1.0f : 0.0f );
					}
				}
				c = std::fabs( c ) > 1 ? 0.0f : c;
				return std::tuple{ static_cast<float>( i ) + o + c, amplitude, true };
			};
			const auto [firstDistance, firstAmplitude, firstRegular] = walk( p, true );
			const auto [secondDistance, secondAmplitude, secondRegular] = walk( at( ( d + 4 ) % 8 ), false );
			if( firstAmplitude == 0 || secondAmplitude == 0 ) {
				continue;
			}
			CBlurDirectionStatistics& record = blocks( y / 256, x / 256 ).Directions[static_cast<size_t>( d )];
			record.FirstAmplitude.Add( firstAmplitude );
			record.FirstDistance.Add( firstDistance );
			record.SecondAmplitude.Add( secondAmplitude );
			record.SecondDistance.Add( secondDistance );
			record.DistanceProducts.Add( static_cast<double>( firstDistance ) * static_cast<double>( secondDistance ) );
			record.AmplitudeProducts.Add( firstAmplitude * secondAmplitude );
			record.FirstIrregularCount += firstRegular ? 0 : 1;
			record.SecondIrregularCount += secondRegular ? 0 : 1;
		}
	}
	return blocks;
}

void ExpectSameMoments( const CMomentStatistics& a, const CMomentStatistics& b )
{
	EXPECT_EQ( a.Count, b.Count );
	EXPECT_EQ( a.Sum + a.PendingSum, b.Sum + b.PendingSum );
	EXPECT_EQ( a.SumOfSquares + a.PendingSumOfSquares, b.SumOfSquares + b.PendingSumOfSquares );
	EXPECT_EQ( a.SumOfCubes + a.PendingSumOfCubes, b.SumOfCubes + b.PendingSumOfCubes );
	EXPECT_EQ( a.Max, b.Max );
}

// Random responses (raw and smoothed, so that profiles have peaks) with
// random edge pixels, of sizes over several blocks and of a few rows.
TEST( ImageBlurDetectorTest, CollectionEqualsTheBruteForce )
{
	const struct {
		int Width;
		int Height;
		double Sigma;
		double T;
	} cases[] = { { 300, 280, 0, 1.0 }, { 530, 300, 2.0, 1.0 }, { 530, 300, 1.2, 6.0 }, { 64, 7, 1.5, 0.0 }, { 21, 30, 1.0, 0.5 } };
	unsigned seed = 80;
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height << ", sigma " << c.Sigma );
		cv::Mat response = RandomRaster( c.Width, c.Height, CV_8UC1, seed++ );
		if( c.Sigma > 0 ) {
			cv::GaussianBlur( response, response, cv::Size(), c.Sigma );
			response.convertTo( response, CV_8UC1, 6, 128 - 6 * 128 );
		}
		cv::Mat edges = RandomRaster( c.Width, c.Height, CV_8UC1, seed++ ) > 150;
		Image::CImageBlurDetector detector( RasterImage( response ).Ptr(), BlackWhiteImage( edges ).Ptr(), c.T );
		detector.CollectStatistics();
		const CBlurBlockGrid expected = BruteForce( response, edges, c.T );
		CBlurBlockGrid& blocks = detector.GetBlocks();
		ASSERT_EQ( blocks.Rows(), expected.Rows() );
		ASSERT_EQ( blocks.Columns(), expected.Columns() );
		int samples = 0;
		for( size_t b = 0; b < blocks.Records().size(); b++ ) {
			for( size_t d = 0; d < 8; d++ ) {
				const CBlurDirectionStatistics& ours = blocks.Records()[b].Directions[d];
				const CBlurDirectionStatistics& theirs = expected.Records()[b].Directions[d];
				ExpectSameMoments( ours.FirstDistance, theirs.FirstDistance );
				ExpectSameMoments( ours.SecondDistance, theirs.SecondDistance );
				ExpectSameMoments( ours.FirstAmplitude, theirs.FirstAmplitude );
				ExpectSameMoments( ours.SecondAmplitude, theirs.SecondAmplitude );
				EXPECT_EQ( ours.DistanceProducts.Total(), theirs.DistanceProducts.Total() );
				EXPECT_EQ( ours.AmplitudeProducts.Total(), theirs.AmplitudeProducts.Total() );
				EXPECT_EQ( ours.FirstIrregularCount, theirs.FirstIrregularCount );
				EXPECT_EQ( ours.SecondIrregularCount, theirs.SecondIrregularCount );
				samples += ours.SampleCount();
			}
		}
		if( c.Width > 100 ) {
			EXPECT_GT( samples, 1000 );
		}
	}
}

} // namespace
