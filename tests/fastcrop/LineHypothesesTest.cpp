// The line hypotheses: lines of known edge images with their records, the
// side ranges and the bounded heaps against a brute force, patches and
// profiles, every profile read inside the padded image, the true sides of
// photo scenes among the lines, and bad input refused.
#include "image/fastcrop/LineHypothesesFinder.h"

#include "image/fastcrop/Preprocessor.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace FastCropTests;
using namespace Image::FastCrop;

// The defaults split the image into two halves and take patches of 3 by 3 cells; a test overrides
// only what it is about.
CLineFinderSettings LineSettings( int maxima, double fraction = 0.5, int radius = 1 )
{
	CLineFinderSettings settings;
	settings.MaximaPerSide = maxima;
	settings.PatchRadius = radius;
	settings.SideFraction = fraction;
	settings.SimilarLineDistance = 3;
	return settings;
}

struct CLines {
	Twk::CArray<CLineHypothesis> Left;
	Twk::CArray<CLineHypothesis> Right;
};

CLines Find( const CLineFinderSettings& settings, const cv::Mat& edges )
{
	// The finder refuses output arrays that already hold something, so every search gets new ones.
	CLines lines;
	FindLineHypotheses( settings, Wrapper( edges ).Ptr(), lines.Left, lines.Right );
	return lines;
}

// The top and bottom x of a record's line (at y = 0 and y = h).
std::pair<int, int> Ends( const CLineHypothesis& line, int h )
{
	// The accumulator column is the line's top x shifted by the padding, and the row is its drift
	// from top to bottom shifted by h - 1. For h = 64 the cell (42, 63) gives a top of 42 - 32 =
	// 10 and a bottom of 10 + 63 - 64 + 1 = 10, a vertical line.
	const int pad = h / 2;
	const int x0 = line.HoughPoint.x - pad;
	return { x0, x0 + line.HoughPoint.y - h + 1 };
}

bool Holds( const Twk::CArray<CLineHypothesis>& lines, int h, int top, int bottom, int tolerance )
{
	// Both ends must match on the same record; two lines that each match one end do not count.
	return std::any_of( lines.begin(), lines.end(), [&]( const CLineHypothesis& line ) {
		const auto [x0, x1] = Ends( line, h );
		return std::abs( x0 - top ) <= tolerance && std::abs( x1 - bottom ) <= tolerance;
	} );
}

TEST( LineHypothesesTest, AVerticalLineAtTen )
{
	const int h = 64;
	cv::Mat edges( h, h, CV_8UC1, cv::Scalar( 0 ) );
	edges.col( 10 ).setTo( 200 );
	const CLines lines = Find( LineSettings( 5 ), edges );
	ASSERT_FALSE( lines.Left.empty() );
	// Records come strongest first, so the only bright column must be entry 0.
	const CLineHypothesis& line = lines.Left[0];
	EXPECT_EQ( line.HoughPoint, Twk::CPoint( 10 + h / 2, h - 1 ) );
	// The accumulator holds the mean brightness along the line, not the sum: 64 pixels of 200
	// still give 200, while the total of 12800 appears at the end of BrightnessSums.
	EXPECT_EQ( line.HoughValue, 200 );
	EXPECT_EQ( line.Line.A(), -h );
	EXPECT_EQ( line.Line.B(), 0 );
	EXPECT_EQ( line.Line.C(), 10 * h );
	EXPECT_EQ( line.MiddleX, 10 );
	EXPECT_EQ( line.Slant, 0 );
	EXPECT_EQ( line.Score, 0 );
	// One entry more than there are rows: the sums start with 0, so a stretch is the difference of
	// two entries.
	ASSERT_EQ( line.BrightnessSums.size(), static_cast<size_t>( h + 1 ) );
	EXPECT_EQ( line.BrightnessSums.front(), 0 );
	EXPECT_EQ( line.BrightnessSums.back(), 200 * h );
	EXPECT_EQ( line.EdgeBalance.back(), h );
	EXPECT_EQ( line.HoughPatch.size(), 9u );
	// Index 4 is the middle of the 3 by 3 patch, the maximum itself, scaled from bytes to the
	// range 0 to 1.
	EXPECT_FLOAT_EQ( line.HoughPatch[4], 200 / 255.0f );
	for( size_t i = 1; i < lines.Left.size(); i++ ) {
		EXPECT_LE( lines.Left[i].HoughValue, lines.Left[i - 1].HoughValue );
	}
	// Nothing of it lies in the right half.
	EXPECT_FALSE( Holds( lines.Right, h, 10, 10, 3 ) );
}

TEST( LineHypothesesTest, CountsAndSideFractions )
{
	const int h = 64;
	// On a black image each cell equals its neighbours, and a maximum must be strictly larger than
	// some of them, so nothing is found.
	EXPECT_TRUE( Find( LineSettings( 10 ), cv::Mat( h, h, CV_8UC1, cv::Scalar( 0 ) ) ).Left.empty() );
	cv::Mat edges( h, h, CV_8UC1, cv::Scalar( 0 ) );
	// Two columns lie in each half, the brighter one nearer the right: 105 and 112, then 140 and
	// 155. With room for one line per side, columns 12 and 55 must win.
	for( const int x : { 5, 12, 40, 55 } ) {
		edges.col( x ).setTo( 100 + x );
	}
	const CLines one = Find( LineSettings( 1 ), edges );
	ASSERT_EQ( one.Left.size(), 1u );
	ASSERT_EQ( one.Right.size(), 1u );
	EXPECT_EQ( Ends( one.Left[0], h ), std::pair( 12, 12 ) );
	EXPECT_EQ( Ends( one.Right[0], h ), std::pair( 55, 55 ) );
	const CLines none = Find( LineSettings( 0 ), edges );
	EXPECT_TRUE( none.Left.empty() && none.Right.empty() );
	// A line in the middle half: on neither side with a quarter, on both
	// with three quarters.
	cv::Mat middle( h, h, CV_8UC1, cv::Scalar( 0 ) );
	// The line runs from x = 28 to 34 with its middle at 31. A quarter covers about 16 columns
	// from either end and misses it; three quarters cover about 47 from either end, so the sides
	// overlap and both report it.
	cv::line( middle, cv::Point( 28, 0 ), cv::Point( 34, h - 1 ), cv::Scalar( 180 ) );
	const CLines quarter = Find( LineSettings( 20, 0.25 ), middle );
	EXPECT_FALSE( Holds( quarter.Left, h, 28, 34, 1 ) || Holds( quarter.Right, h, 28, 34, 1 ) );
	const CLines threeQuarters = Find( LineSettings( 20, 0.75 ), middle );
	EXPECT_TRUE( Holds( threeQuarters.Left, h, 28, 34, 1 ) && Holds( threeQuarters.Right, h, 28, 34, 1 ) );
}

// A brute force of the maxima: every cell of a side's columns in rows 1 to
// H - 2 that passes the eight-neighbour test, the largest values kept.
TEST( LineHypothesesTest, TheHeapsKeepTheLargestMaxima )
{
	for( const int h : { 8, 16, 32 } ) {
		const int pad = h / 2;
		for( unsigned seed = 1; seed <= 4; seed++ ) {
			cv::Mat accumulator( 2 * h - 1, h + 2 * pad, CV_8UC1 );
			// The first seed draws only values 0 to 3, which fills the accumulator with ties and
			// so tests how equal neighbours are handled; the other seeds use the full byte range.
			cv::RNG( seed * 31 + static_cast<unsigned>( h ) ).fill( accumulator, cv::RNG::UNIFORM, 0, seed == 1 ? 4 : 256 );
			const auto image = Wrapper( accumulator );
			for( const double fraction : { 0.25, 0.5, 0.8 } ) {
				for( const int capacity : { 1, 3, 12 } ) {
					CHoughMaximaFinder finder;
					finder.Initialize( capacity, fraction, image.Ptr(), pad );
					std::vector<int> expected[2];
					const int length = accumulator.rows - 2 * pad;
					// The side width is the fraction of the h - 1 columns rounded to the nearest
					// integer. For h = 8 the length is 15 - 8 = 7, and a fraction of 0.25 gives
					// floor(1.75 + 0.5) = 2.
					const int q = static_cast<int>( std::floor( length * fraction + 0.5 ) );
					// The first and last rows are skipped, since the neighbour test looks one row
					// up and one row down.
					for( int r = 1; r <= accumulator.rows - 2; r++ ) {
						finder.ProcessRow( r );
						const int s = finder.RowStart( r );
						const int e = finder.RowEnd( r );
						for( int c = s; c < e; c++ ) {
							const auto v = [&]( int dc, int dr ) { return accumulator.at<uint8_t>( r + dr, c + dc ); };
							const uint8_t value = v( 0, 0 );
							// Of each opposite pair of neighbours one may be equal and the other
							// must be smaller, so two equal cells side by side cannot both pass:
							// with 7, 7 in a row the left one fails against its right neighbour.
							const bool maximum = value >= v( -1, -1 ) && value >= v( 0, -1 ) && value >= v( -1, 0 ) && value >= v( -1, 1 ) &&
								value > v( 1, -1 ) && value > v( 1, 0 ) && value > v( 0, 1 ) && value > v( 1, 1 );
							if( maximum && c < s + q ) {
								expected[0].push_back( value );
							}
							// This is tested apart from the left side, not as an alternative to
							// it, because with large fractions the sides overlap and one maximum
							// belongs to both.
							if( maximum && c >= e - q ) {
								expected[1].push_back( value );
							}
						}
					}
					Twk::CArray<CHoughMaximum> found[2];
					finder.TakeMaxima( found[0], found[1] );
					for( int side = 0; side < 2; side++ ) {
						std::sort( expected[side].rbegin(), expected[side].rend() );
						expected[side].resize( std::min( expected[side].size(), static_cast<size_t>( capacity ) ) );
						// Only values are compared, since with ties at the capacity limit it is
						// open which of the equal cells is kept. They are not sorted first, so the
						// finder must deliver them in descending order.
						std::vector<int> values;
						for( const CHoughMaximum& m : found[side] ) {
							values.push_back( m.Value );
							EXPECT_EQ( accumulator.at<uint8_t>( m.Row, m.Column ), m.Value );
						}
						EXPECT_EQ( values, expected[side] ) << h << ", seed " << seed << ", fraction " << fraction << ", capacity " << capacity;
					}
				}
			}
		}
	}
}

TEST( LineHypothesesTest, PatchesRepeatTheBorderCells )
{
	cv::Mat accumulator( 5, 6, CV_8UC1 );
	for( int i = 0; i < 30; i++ ) {
		// The cell in row r and column c holds 5 * (6r + c), so each value names its position and
		// the largest, 145, still fits a byte.
		accumulator.data[i] = static_cast<uint8_t>( 5 * i );
	}
	Twk::CArray<CLineHypothesis> lines;
	ConvertHoughLines( 3, 1, { CHoughMaximum{ 0, 0, 0 }, CHoughMaximum{ 5, 4, 145 } }, lines );
	CalculateHoughPatches( 1, Wrapper( accumulator ).Ptr(), lines );
	// Patches are stored row by row, and a neighbour outside the accumulator takes the nearest
	// cell inside. At (0, 0) the row above repeats row 0 and the column before repeats column 0:
	// 0, 0, 5 twice, then 30, 30, 35.
	const std::vector<float> corner = { 0, 0, 5, 0, 0, 5, 30, 30, 35 };
	const std::vector<float> farCorner = { 110, 115, 115, 140, 145, 145, 140, 145, 145 };
	for( size_t i = 0; i < 9; i++ ) {
		EXPECT_FLOAT_EQ( lines[0].HoughPatch[i], corner[i] / 255 );
		EXPECT_FLOAT_EQ( lines[1].HoughPatch[i], farCorner[i] / 255 );
	}
}

TEST( LineHypothesesTest, AProfileBrightInItsFirstQuarter )
{
	const int h = 64;
	const int pad = h / 2;
	cv::Mat padded( h, h + 2 * pad, CV_8UC1, cv::Scalar( 0 ) );
	// Image columns are shifted by the padding, so x = 10 is stored at column 42. Only its first
	// 16 of 64 rows are bright.
	padded( cv::Rect( 10 + pad, 0, 1, h / 4 ) ).setTo( 255 );
	Twk::CArray<CLineHypothesis> lines;
	ConvertHoughLines( h, pad, { CHoughMaximum{ 10 + pad, h - 1, 9 } }, lines );
	CalculateProfileFeatures( Wrapper( padded ).Ptr(), pad, lines );
	const CLineHypothesis& line = lines[0];
	EXPECT_NEAR( line.HeadShare, 1, 0.001 );
	EXPECT_EQ( line.MiddleShare, 0 );
	EXPECT_EQ( line.TailShare, 0 );
	// Bright positions count +1 and dark ones -1: 16 - 48 = -32.
	EXPECT_EQ( line.EdgeBalance.back(), h / 4 - 3 * h / 4 );
	EXPECT_EQ( line.BrightnessSums.back(), 255 * h / 4 );
}

// The side ranges of every row keep each profile read inside the padded
// image of an even side.
TEST( LineHypothesesTest, EveryProfileReadLiesInsideThePaddedImage )
{
	std::vector<int> sizes;
	for( int n = 4; n <= 40; n += 2 ) {
		sizes.push_back( n );
	}
	sizes.insert( sizes.end(), { 64, 100, 128, 256 } );
	for( const int n : sizes ) {
		const int pad = n / 2;
		const cv::Mat accumulator( 2 * n - 1, n + 2 * pad, CV_8UC1, cv::Scalar( 1 ) );
		CHoughMaximaFinder finder;
		finder.Initialize( 1, 0.5, Wrapper( accumulator ).Ptr(), pad );
		Twk::CArray<CHoughMaximum> cells;
		// Every cell of the ranges is turned into a line, not just the maxima, so the steepest
		// slants and outermost columns that a search could report are all covered.
		for( int r = 1; r <= accumulator.rows - 2; r++ ) {
			for( int c = finder.RowStart( r ); c < finder.RowEnd( r ); c++ ) {
				cells.push_back( CHoughMaximum{ c, r, 1 } );
			}
		}
		Twk::CArray<CLineHypothesis> lines;
		ConvertHoughLines( n, pad, cells, lines );
		EXPECT_NO_THROW( CalculateProfileFeatures( Wrapper( cv::Mat( n, n + 2 * pad, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), pad, lines ) ) << n;
	}
}

TEST( LineHypothesesTest, MovingARecordTakesItsArrays )
{
	Twk::CArray<CLineHypothesis> lines;
	ConvertHoughLines( 4, 2, { CHoughMaximum{ 3, 2, 7 } }, lines );
	lines[0].BrightnessSums = { 1, 2 };
	lines[0].EdgeBalance = { 3 };
	lines[0].HoughPatch = { 0.5f };
	lines[0].Score = 0.25;
	CLineHypothesis moved( std::move( lines[0] ) );
	// The arrays must leave the source empty, so that a large record is handed over and not
	// duplicated; plain values such as HoughValue and Score simply arrive in the target.
	EXPECT_TRUE( lines[0].BrightnessSums.empty() && lines[0].EdgeBalance.empty() && lines[0].HoughPatch.empty() );
	EXPECT_EQ( moved.BrightnessSums.size(), 2u );
	EXPECT_EQ( moved.HoughValue, 7 );
	EXPECT_EQ( moved.Score, 0.25 );
	CLineHypothesis assigned;
	assigned = std::move( moved );
	EXPECT_TRUE( moved.HoughPatch.empty() );
	EXPECT_EQ( assigned.HoughPatch.size(), 1u );
	const CLineHypothesis fresh;
	EXPECT_EQ( fresh.Line.A(), 0 );
	EXPECT_EQ( fresh.HoughValue, 0 );
	EXPECT_EQ( fresh.MiddleX, 0 );
}

TEST( LineHypothesesTest, BadInputIsRefused )
{
	// A valid image of even side serves as the base, and each call below breaks a single
	// condition.
	const cv::Mat edges( 16, 16, CV_8UC1, cv::Scalar( 0 ) );
	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> right;
	const auto image = Wrapper( edges );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3 ), nullptr, left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3 ), Wrapper( cv::Mat( 16, 15, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3 ), Wrapper( cv::Mat( 15, 15, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), left, right ) );
	// The side fraction must lie strictly between 0 and 1, so both ends are refused. For the
	// number of maxima, 0 is legal and only negative values are errors.
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3, 0 ), image.Ptr(), left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3, 1 ), image.Ptr(), left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( -1 ), image.Ptr(), left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3, 0.5, -1 ), image.Ptr(), left, right ) );
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3 ), RasterImage( RandomMat( 16, 16, CV_8UC3, 1 ) ).Ptr(), left, right ) );
	// This comes after the other finder calls, because a filled output array is an error in itself
	// and would hide what they test.
	right.emplace_back();
	EXPECT_INTERNAL_ERROR( FindLineHypotheses( LineSettings( 3 ), image.Ptr(), left, right ) );
	EXPECT_TRUE( left.empty() );
	CHoughMaximaFinder finder;
	EXPECT_INTERNAL_ERROR( finder.Initialize( 3, 0.5, nullptr, 8 ) );
	// 31 rows and 32 columns fit a side of 16 with padding 8. Rows 0 and 30 are its borders, where
	// the neighbour test would leave the accumulator.
	finder.Initialize( 3, 0.5, Wrapper( cv::Mat( 31, 32, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), 8 );
	EXPECT_INTERNAL_ERROR( finder.ProcessRow( 0 ) );
	EXPECT_INTERNAL_ERROR( finder.ProcessRow( 30 ) );
	Twk::CArray<CLineHypothesis> lines;
	EXPECT_INTERNAL_ERROR( ConvertHoughLines( 0, 0, { CHoughMaximum{ 3, -1, 7 } }, lines ) );
}

// The working image's true sides among the lines: each side within 45
// degrees of vertical (of the transposed image for the others) whose middle
// lies in its half, found within 2 pixels at its top and bottom.
TEST( LineHypothesesTest, TheTrueSidesOfPhotoScenesAreAmongTheLines )
{
	const int log2 = 8;
	const int n = 1 << log2;
	const CPreprocessingSettings preprocessing = Settings( log2, 1, 4, 8, 0, 120 );
	const CLineFinderSettings settings = LineSettings( 30, 0.5, 2 );
	int sides = 0;
	int found = 0;
	for( unsigned seed = 1; seed <= 16; seed++ ) {
		const PhotoScenes::TDocument documents[] = { PhotoScenes::TDocument::Page, PhotoScenes::TDocument::Receipt, PhotoScenes::TDocument::IdCard };
		const PhotoScenes::CPhotoScene& scene =
			PhotoScenes::CachedScene( PhotoScenes::CSceneRequest{ documents[seed % 3], PhotoScenes::TCapture::Photo, 1600, 1200, seed } );
		const CPreprocessedImage images = Preprocess( preprocessing, RasterImage( scene.Rgb ).Ptr() );
		for( const bool transposed : { false, true } ) {
			CLines lines;
			// The finder handles only lines nearer to vertical, so the transposed edge image
			// supplies the other two directions as if they were vertical.
			FindLineHypotheses( settings, transposed ? images.TransposedEdgeImage.Ptr() : images.EdgeImage.Ptr(), lines.Left, lines.Right );
			for( size_t i = 0; i < 4; i++ ) {
				cv::Point2d a = scene.Corners[i];
				cv::Point2d b = scene.Corners[( i + 1 ) % 4];
				// Corners are given in scene pixels; dividing by the scales brings them to the
				// working image of 256 by 256, where the lines are measured.
				a = cv::Point2d( a.x / images.ScaleX, a.y / images.ScaleY );
				b = cv::Point2d( b.x / images.ScaleX, b.y / images.ScaleY );
				if( transposed ) {
					std::swap( a.x, a.y );
					std::swap( b.x, b.y );
				}
				// A side nearer to horizontal is left to the other pass, so no side is counted
				// twice. The test also keeps b.y - a.y from being 0 in the divisions below.
				if( std::fabs( b.y - a.y ) <= std::fabs( b.x - a.x ) ) {
					continue;
				}
				// The side is extended to y = 0 and y = n, because a line record describes its
				// whole line and not where the document's side starts and ends.
				const double top = a.x + ( b.x - a.x ) * ( 0 - a.y ) / ( b.y - a.y );
				const double bottom = a.x + ( b.x - a.x ) * ( n - a.y ) / ( b.y - a.y );
				const bool left = ( top + bottom ) / 2 < n / 2.0;
				sides++;
				const bool held = Holds( left ? lines.Left : lines.Right, n, static_cast<int>( std::lround( top ) ),
					static_cast<int>( std::lround( bottom ) ), 2 );
				found += held ? 1 : 0;
			}
		}
	}
	std::printf( "true sides among the lines within 2 pixels: %d of %d\n", found, sides );
	// A tenth of the sides may be missed. With all 64 sides of 16 scenes counted, the integer
	// division asks for at least 57.
	EXPECT_GE( found, sides * 9 / 10 );
}

} // namespace
