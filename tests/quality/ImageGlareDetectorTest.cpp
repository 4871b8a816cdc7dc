// The glare detector: the reduction, the threshold search's walks, the
// candidates, the spot's description, the contour walk, every rule of the
// contour check and of the edge-cell test on both sides of its constant, and
// whole detections: hand-made pages with one or two spots, rendered pages
// with a soft bright ellipse beside OpenCV's components and ellipse fit, and
// the same pages without it.
#include "image/quality/ImageGlareDetector.h"

#include "tests/quality/DefectFixtures.h"

#include "image/module/Image.h"
#include "image/toolkit/ConnectedAreas.h"
#include "image/transform/TransformerHelpers.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using namespace QualityTests;
using Image::CGlareEllipse;
using Image::CImageGlareDetector;
using Image::CIntStatistics;
using Image::CMatrixContainer;
using CContourStatistics = CImageGlareDetector::CContourStatistics;
using CReducedImage = CImageGlareDetector::CReducedImage;

CReducedImage Reduced( const cv::Mat& gray )
{
	CReducedImage reduced;
	reduced.Width = gray.cols;
	reduced.Height = gray.rows;
	reduced.Pixels.assign( gray.data, gray.data + gray.total() );
	return reduced;
}

// A detector of a blank image with the default settings.
CImageGlareDetector Detector( int32_t start = 235, int32_t limit = 10, double fraction = 0.01, double noise = 1.0 )
{
	return CImageGlareDetector( RasterImage( cv::Mat( 50, 50, CV_8UC1, cv::Scalar( 14 ) ) ).Ptr(), start, limit, fraction, noise );
}

// Levels rising with the distance from (x0, y0): a spot that brightens
// towards its centre.
cv::Mat RadialImage( int width, int height, double x0, double y0, double slope )
{
	cv::Mat image( height, width, CV_8UC1 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			image.at<uint8_t>( y, x ) = cv::saturate_cast<uint8_t>( slope * std::hypot( x - x0, y - y0 ) );
		}
	}
	return image;
}

// A cell record of n values of that mean and deviation.
CIntStatistics Cell( int32_t n, double mean, double deviation )
{
	CIntStatistics cell;
	cell.Count = n;
	cell.Sum = mean * n;
	cell.SumOfSquares = ( deviation * deviation + mean * mean ) * ( n - 1 );
	return cell;
}

CMatrixContainer<CIntStatistics> OneCell( const CIntStatistics& cell )
{
	CMatrixContainer<CIntStatistics> cells( 1, 1 );
	cells( 0, 0 ) = cell;
	return cells;
}

TEST( ImageGlareDetectorTest, PagesAreReducedToAbout100000Pixels )
{
	struct CCase {
		int Width;
		int Height;
		double Scale;
		double Sigma;
	};
	const CCase cases[] = {
		{ 400, 500, 1.0, 1.0 },
		{ 1000, 1000, std::sqrt( 0.1 ), std::sqrt( 0.6 / std::sqrt( 0.1 ) ) },
		// 100,000 / 0.49 pixels is the bound.
		{ 451, 452, 1.0, 1.0 },
		{ 452, 452, std::sqrt( 100000.0 / ( 452 * 452 ) ), 1.0 },
		{ 1240, 1754, std::sqrt( 100000.0 / ( 1240 * 1754 ) ), std::sqrt( 0.6 / std::sqrt( 100000.0 / ( 1240 * 1754 ) ) ) },
	};
	for( const CCase& c : cases ) {
		const CImageGlareDetector::CReduction reduction = CImageGlareDetector::GetReduction( c.Width, c.Height );
		EXPECT_DOUBLE_EQ( reduction.Scale, c.Scale ) << c.Width << " x " << c.Height;
		EXPECT_DOUBLE_EQ( reduction.Sigma, c.Sigma ) << c.Width << " x " << c.Height;
	}
	EXPECT_NEAR( CImageGlareDetector::GetReduction( 1000, 1000 ).Sigma, 1.377, 5e-4 );
	// The reduced page: smoothed with that sigma, then scaled.
	const cv::Mat page = RandomRaster( 1000, 1000, CV_8UC1, 3 );
	const CImageGlareDetector detector( RasterImage( page ).Ptr(), 235, 10, 0.01, 1.0 );
	const cv::Mat reduced = ImageMat( detector.Reduce().Ptr() );
	EXPECT_NEAR( reduced.cols, 316, 1 );
	EXPECT_NEAR( reduced.rows, 316, 1 );
	const CImageGlareDetector small( RasterImage( RandomRaster( 400, 500, CV_8UC1, 3 ) ).Ptr(), 235, 10, 0.01, 1.0 );
	EXPECT_EQ( ImageMat( small.Reduce().Ptr() ).size(), cv::Size( 400, 500 ) );
}

TEST( ImageGlareDetectorTest, ThresholdSearchWalks )
{
	// Brightness, as the inverted page holds it: a 400 x 500 page, 2000 to
	// 5000 bright pixels wanted at the default fraction.
	const cv::Mat dull( 500, 400, CV_8UC1, cv::Scalar( 100 ) );
	cv::Mat spot = dull.clone();
	cv::circle( spot, cv::Point( 200, 250 ), 45, cv::Scalar( 250 ), cv::FILLED );
	const cv::Mat glaring( 500, 400, CV_8UC1, cv::Scalar( 250 ) );
	cv::Mat speckled = dull.clone();
	cv::RNG random( 4 );
	for( int i = 0; i < 6000; i++ ) {
		speckled.at<uint8_t>( random.uniform( 0, 500 ), random.uniform( 0, 400 ) ) = 250;
	}
	struct CCase {
		const char* Name;
		cv::Mat Image;
		int32_t Start;
		int32_t Limit;
		std::vector<int32_t> Searched;
		int BlackPixels;
	};
	const int spotPixels = cv::countNonZero( spot > 235 );
	const CCase cases[] = {
		// Too few bright pixels: down towards 191.
		{ "no bright pixel", dull, 235, 10, { 235, 213, 202, 196, 193, 192 }, 0 },
		// 3.2 % bright and compact at 235: accepted at once.
		{ "a spot", spot, 235, 10, { 235 }, spotPixels },
		// The limit reached: the last image and its own threshold.
		{ "limit 1", dull, 235, 1, { 235 }, 0 },
		{ "limit 3", dull, 235, 3, { 235, 213, 202 }, 0 },
		{ "no limit", dull, 235, 0, { 235 }, 0 },
		// Too many: up towards 255.
		{ "all bright", glaring, 235, 10, { 235, 245, 250, 247, 248, 249 }, 400 * 500 },
		// Enough bright pixels but not compact: up as well.
		{ "specks", speckled, 235, 10, { 235, 245, 250, 247, 248, 249 }, cv::countNonZero( speckled > 249 ) },
		// The start held to a byte: 300 is 255, not its low byte 44.
		{ "start 300", dull, 300, 10, { 255, 223, 207, 199, 195, 193, 192 }, 0 },
		{ "start 0", spot, 0, 2, { 1, 128 }, cv::countNonZero( spot > 128 ) },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CImageGlareDetector detector = Detector( c.Start, c.Limit );
		int32_t threshold = -1;
		const Twk::CPtr<Image::IImage> bright = detector.FindGlareThreshold( RasterImage( c.Image ).Ptr(), threshold );
		EXPECT_EQ( detector.GetSearchedThresholds(), c.Searched );
		EXPECT_EQ( threshold, c.Searched.back() );
		EXPECT_EQ( cv::countNonZero( ImageMat( bright.Ptr() ) ), c.BlackPixels );
	}
	// A fraction that is no number bounds nothing: the search goes up.
	CImageGlareDetector undefined = Detector( 235, 10, std::numeric_limits<double>::quiet_NaN() );
	int32_t threshold = 0;
	undefined.FindGlareThreshold( RasterImage( spot ).Ptr(), threshold );
	EXPECT_EQ( threshold, 254 );
}

TEST( ImageGlareDetectorTest, CandidatesAreLargeCompactAreasLargestFirst )
{
	// A 200 x 100 image: minArea = floor (200 x 0.01 x 100) = 200.
	cv::Mat mask = cv::Mat::zeros( 100, 200, CV_8UC1 );
	// A 15 x 14 box (210 > 200) filled: candidate.
	mask( cv::Rect( 5, 5, 15, 14 ) ).setTo( 255 );
	// A 10 x 20 box (200, not above): none.
	mask( cv::Rect( 30, 5, 10, 20 ) ).setTo( 255 );
	// A ring of a 20 x 20 box: 76 pixels of 400 (below 0.3): none.
	cv::rectangle( mask, cv::Rect( 50, 5, 20, 20 ), cv::Scalar( 255 ), 1 );
	// Two of 21 x 10 (210 pixels, the same count as the first), and one of 300.
	mask( cv::Rect( 80, 5, 21, 10 ) ).setTo( 255 );
	mask( cv::Rect( 110, 5, 10, 30 ) ).setTo( 255 );
	mask( cv::Rect( 130, 5, 10, 21 ) ).setTo( 255 );
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( mask );
	Image::CConnectedAreasRoot areas;
	Twk::CArray<Image::CConnectedAreaRun> runs;
	Image::FillConnectedAreasTree( image.Ptr(), areas, runs );
	const std::vector<const CConnectedArea*> candidates = Detector().FindCandidates( areas, Twk::CSize( 200, 100 ) );
	ASSERT_EQ( candidates.size(), 4u );
	EXPECT_EQ( candidates[0]->left, 110 );
	// Equal counts in the order of creation.
	EXPECT_EQ( candidates[1]->left, 5 );
	EXPECT_EQ( candidates[2]->left, 80 );
	EXPECT_EQ( candidates[3]->left, 130 );
	for( const double fraction : { 0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() } ) {
		EXPECT_TRUE( Detector( 235, 10, fraction ).FindCandidates( areas, Twk::CSize( 200, 100 ) ).empty() ) << fraction;
	}
	EXPECT_TRUE( CImageGlareDetector::CompareByPixelCountDescending( candidates[0], candidates[1] ) );
	EXPECT_FALSE( CImageGlareDetector::CompareByPixelCountDescending( candidates[1], candidates[2] ) );
}

struct CAreas {
	Twk::CPtr<Image::IImage> Image;
	Image::CConnectedAreasRoot Root;
	Twk::CArray<Image::CConnectedAreaRun> Runs;

	explicit CAreas( const cv::Mat& mask ) : Image( BlackWhiteImage( mask ) ) { Image::FillConnectedAreasTree( Image.Ptr(), Root, Runs ); }
	const CConnectedArea& First() const { return *Root.GetFirstChild(); }
};

TEST( ImageGlareDetectorTest, SpotsAreDescribedByTheirPixels )
{
	// A spot of 5 x 4 pixels brightening towards its centre (12, 11.5):
	// described from 20 pixels on.
	const CReducedImage reduced = Reduced( RadialImage( 40, 30, 12, 11.5, 6 ) );
	cv::Mat exact = cv::Mat::zeros( 30, 40, CV_8UC1 );
	exact( cv::Rect( 10, 10, 5, 4 ) ).setTo( 255 );
	const CAreas box( exact );
	ASSERT_EQ( box.First().PixelCount, 20 );
	CGlareEllipse spot;
	ASSERT_TRUE( CImageGlareDetector::DescribeGlareSpot( box.First(), box.Runs, reduced, spot ) );
	// The record is the ellipse of twice the squared Mahalanobis distance
	// under the pixels' covariance around their mean.
	// 5 x 4 pixels: variances 2 and 1.25 about (12, 11.5).
	EXPECT_DOUBLE_EQ( spot.X0, 12 );
	EXPECT_DOUBLE_EQ( spot.Y0, 11.5 );
	EXPECT_DOUBLE_EQ( spot.A, 0.5 / 2 );
	EXPECT_NEAR( spot.B, 0, 1e-12 );
	EXPECT_DOUBLE_EQ( spot.C, 0.5 / 1.25 );
	cv::Mat nineteenBox = exact.clone();
	nineteenBox.at<uint8_t>( 13, 14 ) = 0;
	const CAreas nineteen( nineteenBox );
	EXPECT_FALSE( CImageGlareDetector::DescribeGlareSpot( nineteen.First(), nineteen.Runs, reduced, spot ) );
	// All pixels on one line: a singular covariance.
	cv::Mat line = cv::Mat::zeros( 30, 40, CV_8UC1 );
	line( cv::Rect( 2, 12, 30, 1 ) ).setTo( 255 );
	const CAreas lineAreas( line );
	EXPECT_FALSE( CImageGlareDetector::DescribeGlareSpot( lineAreas.First(), lineAreas.Runs, reduced, spot ) );
	// A spot darkening towards its centre fails the contour check.
	cv::Mat inverse;
	cv::subtract( cv::Scalar( 255 ), RadialImage( 40, 30, 12, 11.5, 6 ), inverse );
	EXPECT_FALSE( CImageGlareDetector::DescribeGlareSpot( box.First(), box.Runs, Reduced( inverse ), spot ) );
	// An area that has no run records.
	const CAreas elsewhere( exact );
	EXPECT_INTERNAL_ERROR( CImageGlareDetector::DescribeGlareSpot( elsewhere.First(), box.Runs, reduced, spot ) );
}

// Distance 1 of the quadratic form of the ellipse at (x, y).
double FormOf( const CGlareEllipse& e, double x, double y )
{
	const double dx = x - e.X0;
	const double dy = y - e.Y0;
	return e.A * dx * dx - 2 * e.B * dx * dy + e.C * dy * dy;
}

TEST( ImageGlareDetectorTest, ContourWalkSamplesTheOutlineInsideTheImage )
{
	// A turned ellipse inside a 60 x 50 image: every sample near the outline,
	// all around it, none at the centre.
	const cv::Mat levels = RadialImage( 60, 50, 30.3, 24.6, 2 );
	CGlareEllipse ellipse;
	ellipse.A = 1 / 150.0;
	ellipse.B = 1 / 600.0;
	ellipse.C = 1 / 80.0;
	ellipse.X0 = 30.3;
	ellipse.Y0 = 24.6;
	CContourStatistics statistics;
	std::vector<Twk::CPoint> samples;
	CImageGlareDetector::CollectContourStatistics( ellipse, Reduced( levels ), statistics, &samples );
	ASSERT_GT( samples.size(), 40u );
	EXPECT_EQ( statistics.Gray.Count, static_cast<int32_t>( samples.size() ) );
	EXPECT_EQ( statistics.Positive + statistics.Negative, samples.size() );
	// Levels rise away from the centre: every gradient positive.
	EXPECT_EQ( statistics.Negative, 0u );
	EXPECT_EQ( statistics.Gradient.Min, 0 );
	EXPECT_GT( statistics.Gradient.Mean(), 1 );
	std::vector<bool> octants( 8 );
	for( const Twk::CPoint& p : samples ) {
		EXPECT_NEAR( std::sqrt( FormOf( ellipse, p.x + 0.5, p.y ) ), 1, 0.2 ) << p.x << ", " << p.y;
		const double angle = std::atan2( p.y - ellipse.Y0, p.x - ellipse.X0 );
		octants[static_cast<size_t>( std::clamp( static_cast<int>( ( angle + std::numbers::pi ) / ( std::numbers::pi / 4 ) ), 0, 7 ) )] = true;
	}
	EXPECT_EQ( std::count( octants.begin(), octants.end(), true ), 8 );
	// Levels falling away from the centre: the gradients negative, but where
	// rounding leaves two levels equal (counted positive). Max starts at 0.
	cv::Mat falling;
	cv::subtract( cv::Scalar( 255 ), levels, falling );
	CImageGlareDetector::CollectContourStatistics( ellipse, Reduced( falling ), statistics );
	EXPECT_GT( statistics.Negative, 9 * statistics.Positive );
	EXPECT_LT( statistics.Gradient.Mean(), -1 );
	EXPECT_EQ( statistics.Gradient.Max, 0 );
	// An ellipse past the top left corner: samples only in columns 1 to 59
	// and rows 1 to 49, never at the centre (2, 3).
	ellipse.X0 = 2.5;
	ellipse.Y0 = 3.5;
	samples.clear();
	CImageGlareDetector::CollectContourStatistics( ellipse, Reduced( levels ), statistics, &samples );
	ASSERT_FALSE( samples.empty() );
	for( const Twk::CPoint& p : samples ) {
		EXPECT_TRUE( p.x >= 1 && p.x <= 59 && p.y >= 1 && p.y <= 49 ) << p.x << ", " << p.y;
		EXPECT_FALSE( p.x == 2 && p.y == 3 );
	}
	// Past the bottom right corner.
	ellipse.X0 = 58.2;
	ellipse.Y0 = 49.9;
	samples.clear();
	CImageGlareDetector::CollectContourStatistics( ellipse, Reduced( levels ), statistics, &samples );
	ASSERT_FALSE( samples.empty() );
	for( const Twk::CPoint& p : samples ) {
		EXPECT_TRUE( p.x >= 1 && p.x <= 59 && p.y >= 1 && p.y <= 49 ) << p.x << ", " << p.y;
	}
	// No ellipse at all: nothing.
	CGlareEllipse flat;
	flat.X0 = 30;
	flat.Y0 = 20;
	CImageGlareDetector::CollectContourStatistics( flat, Reduced( levels ), statistics );
	EXPECT_EQ( statistics.Gray.Count, 0 );
}

// Contour statistics of count gray samples of that mean and deviation.
CContourStatistics Contour( double mean, double deviation, int32_t count, uint32_t positive, uint32_t negative, double gradientMin,
	int32_t grayMax = 200 )
{
	CContourStatistics statistics;
	statistics.Gray = Cell( count, mean, deviation );
	statistics.Gray.Max = grayMax;
	statistics.Positive = positive;
	statistics.Negative = negative;
	statistics.Gradient.Count = count;
	statistics.Gradient.Min = gradientMin;
	return statistics;
}

TEST( ImageGlareDetectorTest, ContourRules )
{
	struct CCase {
		const char* Name;
		CContourStatistics Outer;
		CContourStatistics Inner;
		bool Pass;
	};
	const CCase cases[] = {
		// The inner contour clearly brighter (0.87 m1 > m2).
		{ "brighter inside", Contour( 10, 2, 100, 50, 50, -38.51 ), Contour( 8.69, 2, 100, 50, 50, -1 ), true },
		{ "a strong fall outside", Contour( 10, 2, 100, 50, 50, -38.52 ), Contour( 8.69, 2, 100, 50, 50, -1 ), false },
		// Dim spots: m2 of 31.49 and more.
		{ "dim, rising on both", Contour( 40, 2, 100, 20, 12, -50 ), Contour( 31.49, 2, 100, 30, 39, -1 ), false },
		{ "dim, 0.65 pos1 not above neg1", Contour( 40, 2, 100, 20, 13, -50 ), Contour( 31.49, 2, 100, 30, 39, -1 ), true },
		{ "dim, 1.333 pos2 not above neg2", Contour( 40, 2, 100, 20, 12, -50 ), Contour( 31.49, 2, 100, 30, 40, -1 ), true },
		{ "below 31.49: the fall outside decides", Contour( 40, 2, 100, 20, 12, -38.51 ), Contour( 31.48, 2, 100, 30, 39, -1 ), true },
		{ "inner without samples", Contour( 40, 2, 100, 20, 12, -38.51 ), Contour( 0, 0, 0, 0, 0, 0 ), true },
		// Not brighter inside: 0.87 m1 below m2.
		{ "even, rising inside", Contour( 10, 5, 100, 10, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -4.02 ), false },
		{ "even, falling inside", Contour( 10, 5, 100, 10, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -4.03 ), true },
		{ "66 rising outside", Contour( 10, 5, 100, 66, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -5 ), false },
		{ "65 rising outside", Contour( 10, 5, 100, 65, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -5 ), true },
		{ "uneven outside", Contour( 10, 18.72, 100, 10, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -5 ), false },
		{ "nearly uneven outside", Contour( 10, 18.70, 100, 10, 6, -1 ), Contour( 8.71, 1, 100, 30, 40, -5 ), true },
		// 1.17 sd1 below sd2: the next rules.
		{ "bright inside", Contour( 10, 5, 100, 10, 7, -1 ), Contour( 8.71, 5.9, 100, 30, 39, -5, 87 ), true },
		{ "0.609 pos1 above neg1", Contour( 10, 5, 100, 10, 6, -1 ), Contour( 8.71, 5.9, 100, 30, 39, -5, 88 ), true },
		{ "1.333 pos2 not above neg2", Contour( 10, 5, 100, 10, 7, -1 ), Contour( 8.71, 5.9, 100, 30, 40, -5, 88 ), true },
		{ "20 falling inside", Contour( 10, 5, 100, 10, 7, -1 ), Contour( 8.71, 5.9, 100, 16, 20, -5, 88 ), false },
		{ "19 falling inside", Contour( 10, 5, 100, 10, 7, -1 ), Contour( 8.71, 5.9, 100, 15, 19, -5, 88 ), true },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CImageGlareDetector::CheckGlareContours( c.Outer, c.Inner ), c.Pass ) << c.Name;
	}
}

TEST( ImageGlareDetectorTest, EdgeCellRules )
{
	struct CCase {
		const char* Name;
		CIntStatistics Cell;
		double Noise;
		bool Pass;
	};
	const CCase cases[] = {
		{ "no samples", CIntStatistics(), 1, false },
		{ "mean below 2.5", Cell( 100, 2.49, 3.1 ), 1, false },
		{ "mean of 2.5", Cell( 100, 2.5, 3.1 ), 1, true },
		// Ratio below 15.448.
		{ "19 samples", Cell( 19, 3.0, 1 ), 1, false },
		{ "20 samples, deviation 3.07", Cell( 20, 3.0, 3.07 ), 1, true },
		{ "1019 samples", Cell( 1019, 3.0, 3.06 ), 1, true },
		{ "1020 samples", Cell( 1020, 3.0, 3.06 ), 1, false },
		{ "ratio 13.75", Cell( 1020, 3.0, 3.06 ), 3.0 / 13.75, true },
		{ "ratio 13.74", Cell( 1020, 3.0, 3.06 ), 3.0 / 13.74, false },
		{ "mean 3.79", Cell( 1020, 3.79, 3.06 ), 1, true },
		{ "mean 3.78", Cell( 1020, 3.78, 3.06 ), 1, false },
		// Either side of 15.448, where a mean of 5.7 fails only above.
		{ "ratio 15.44", Cell( 100, 5.7, 1 ), 5.7 / 15.44, true },
		{ "ratio 15.46", Cell( 100, 5.7, 1 ), 5.7 / 15.46, false },
		// Ratio 20.
		{ "mean 5.65", Cell( 600, 5.65, 1 ), 5.65 / 20, true },
		{ "mean 5.66", Cell( 600, 5.66, 1 ), 5.66 / 20, false },
		{ "deviation 4.01", Cell( 700, 5.0, 4.01 ), 5.0 / 20, true },
		{ "deviation 4.0", Cell( 700, 5.0, 4.0 ), 5.0 / 20, false },
		{ "mean 4.06", Cell( 700, 4.06, 1 ), 4.06 / 20, true },
		{ "mean 4.07", Cell( 700, 4.07, 1 ), 4.07 / 20, false },
		{ "649 samples", Cell( 649, 5.0, 1 ), 5.0 / 20, true },
		{ "650 samples", Cell( 650, 5.0, 1 ), 5.0 / 20, false },
		{ "deviation 2.87", Cell( 700, 5.0, 2.87 ), 5.0 / 16, true },
		{ "deviation 2.86", Cell( 700, 5.0, 2.86 ), 5.0 / 16, false },
		{ "ratio 16.9", Cell( 700, 5.0, 3.0 ), 5.0 / 16.9, true },
		{ "ratio 16.91", Cell( 700, 5.0, 3.0 ), 5.0 / 16.91, false },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CImageGlareDetector::TestEdgeCells( OneCell( c.Cell ), Twk::CSize( 100, 100 ), 50, 50, c.Noise ), c.Pass ) << c.Name;
	}
}

TEST( ImageGlareDetectorTest, TheCellOfTheSmallestMeanAroundTheCentreDecides )
{
	// 4 x 5 cells of 20 x 10 over a 100 x 40 page.
	CMatrixContainer<CIntStatistics> cells( 4, 5 );
	for( CIntStatistics& cell : cells.Records() ) {
		cell = Cell( 100, 4.0, 3.1 );
	}
	const Twk::CSize size( 100, 40 );
	EXPECT_EQ( CImageGlareDetector::GetCellOfPoint( cells, size, 45, 25 ), Twk::CPoint( 2, 2 ) );
	EXPECT_EQ( CImageGlareDetector::GetCellOfPoint( cells, size, 100, 40 ), Twk::CPoint( 4, 3 ) );
	EXPECT_EQ( CImageGlareDetector::GetCellOfPoint( cells, size, -3, 0 ), Twk::CPoint( 0, 0 ) );
	EXPECT_TRUE( CImageGlareDetector::TestEdgeCells( cells, size, 45, 25, 1 ) );
	// A failing cell beyond the neighbours changes nothing; one beside the
	// centre cell has the smallest mean and decides.
	cells( 0, 0 ) = Cell( 100, 2.0, 3.1 );
	EXPECT_TRUE( CImageGlareDetector::TestEdgeCells( cells, size, 45, 25, 1 ) );
	cells( 1, 1 ) = Cell( 100, 2.0, 3.1 );
	EXPECT_FALSE( CImageGlareDetector::TestEdgeCells( cells, size, 45, 25, 1 ) );
	// The centre cell first: a neighbour of an equal mean does not replace it.
	cells( 1, 1 ) = Cell( 10, 4.0, 3.1 );
	EXPECT_TRUE( CImageGlareDetector::TestEdgeCells( cells, size, 45, 25, 1 ) );
	cells( 2, 2 ) = Cell( 10, 4.0, 3.1 );
	EXPECT_FALSE( CImageGlareDetector::TestEdgeCells( cells, size, 45, 25, 1 ) );
	// A corner: only the cells that exist.
	EXPECT_TRUE( CImageGlareDetector::TestEdgeCells( cells, size, 99, 39, 1 ) );
}

// A 400 x 500 sheet of paper (darkness 14) with light noise.
std::vector<uint8_t> Paper( unsigned seed )
{
	return PageDefects::WithNoise( std::vector<uint8_t>( 400 * 500, 14 ), 400, 500, 2, seed );
}

TEST( ImageGlareDetectorTest, HandMadeGlareSpots )
{
	const CMatrixContainer<CIntStatistics> passing = OneCell( Cell( 100, 3.0, 3.1 ) );
	const CMatrixContainer<CIntStatistics> failing = OneCell( Cell( 100, 2.0, 3.1 ) );
	PageDefects::CGlareSpot soft;
	soft.CentreX = 120;
	soft.CentreY = 300;
	soft.SemiAxisA = 30;
	soft.SemiAxisB = 20;
	soft.AngleDegrees = 25;
	soft.Strength = 1.0;
	std::vector<uint8_t> page = Paper( 1 );
	PageDefects::AddGlare( page, 400, 500, soft );
	CGlareEllipse spot;
	int32_t threshold = 0;
	CImageGlareDetector detector( RasterImage( PageMat( page, 400, 500 ) ).Ptr(), 235, 10, 0.01, 1.0 );
	ASSERT_TRUE( detector.Detect( passing, spot, threshold ) );
	EXPECT_GT( threshold, 235 );
	EXPECT_EQ( threshold, detector.GetSearchedThresholds().back() );
	EXPECT_NEAR( spot.X0, 120, 1.5 );
	EXPECT_NEAR( spot.Y0, 300, 1.5 );
	EXPECT_GT( spot.A, 0 );
	EXPECT_GT( spot.C, spot.A );
	CGlareEllipse untouched;
	untouched.A = 7;
	EXPECT_FALSE( detector.Detect( failing, untouched, threshold ) );
	EXPECT_EQ( untouched.A, 7 );
	EXPECT_EQ( threshold, detector.GetSearchedThresholds().back() );
	// A larger spot of even light beside it is examined first, fails its
	// contours, and the smaller one is never looked at.
	std::vector<uint8_t> two = page;
	cv::Mat twoMat = PageMat( two, 400, 500 );
	cv::circle( twoMat, cv::Point( 280, 150 ), 40, cv::Scalar( 0 ), cv::FILLED );
	CImageGlareDetector both( RasterImage( twoMat ).Ptr(), 235, 10, 0.01, 1.0 );
	EXPECT_FALSE( both.Detect( passing, spot, threshold ) );
	// The page without spots.
	CImageGlareDetector none( RasterImage( PageMat( Paper( 1 ), 400, 500 ) ).Ptr(), 235, 10, 0.01, 1.0 );
	EXPECT_FALSE( none.Detect( passing, spot, threshold ) );
	// Iteration limit 1 from 235 on the blank paper: all of it is bright at
	// 235, the image of 235 is kept and 235 reported.
	CImageGlareDetector once( RasterImage( PageMat( Paper( 1 ), 400, 500 ) ).Ptr(), 235, 1, 0.01, 1.0 );
	EXPECT_FALSE( once.Detect( passing, spot, threshold ) );
	EXPECT_EQ( threshold, 235 );
}

TEST( ImageGlareDetectorTest, WrongImagesAndGridsAreRefused )
{
	EXPECT_INTERNAL_ERROR( CImageGlareDetector( BlackWhiteImage( RandomMask( 30, 30, 1 ) ).Ptr(), 235, 10, 0.01, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageGlareDetector( RasterImage( RandomRaster( 30, 30, CV_8UC3, 1 ) ).Ptr(), 235, 10, 0.01, 1 ) );
	EXPECT_INTERNAL_ERROR( CImageGlareDetector( nullptr, 235, 10, 0.01, 1 ) );
	CImageGlareDetector detector = Detector();
	CGlareEllipse spot;
	int32_t threshold = 0;
	EXPECT_INTERNAL_ERROR( detector.Detect( CMatrixContainer<CIntStatistics>(), spot, threshold ) );
	// A fraction that is no number: no candidate, no glare.
	std::vector<uint8_t> page = Paper( 2 );
	PageDefects::CGlareSpot soft;
	soft.CentreX = 200;
	soft.CentreY = 250;
	soft.SemiAxisA = 30;
	soft.SemiAxisB = 30;
	soft.Strength = 1.0;
	PageDefects::AddGlare( page, 400, 500, soft );
	CImageGlareDetector undefined( RasterImage( PageMat( page, 400, 500 ) ).Ptr(), 235, 10, std::numeric_limits<double>::quiet_NaN(), 1 );
	EXPECT_FALSE( undefined.Detect( OneCell( Cell( 100, 3.0, 3.1 ) ), spot, threshold ) );
}

// The record's semi-axes and the direction of its major axis in degrees
// (0 to 180, clockwise with y down).
struct CAxes {
	double Major = 0;
	double Minor = 0;
	double Angle = 0;
};

CAxes AxesOf( const CGlareEllipse& e )
{
	// The form [A, -B; -B, C].
	const double trace = e.A + e.C;
	const double root = std::sqrt( ( e.A - e.C ) * ( e.A - e.C ) + 4 * e.B * e.B );
	const double small = ( trace - root ) / 2;
	const double large = ( trace + root ) / 2;
	CAxes axes;
	axes.Major = 1 / std::sqrt( small );
	axes.Minor = 1 / std::sqrt( large );
	// The eigenvector of the smaller eigenvalue: (-B, small - A) or (small - C, -B).
	const double angle = std::fabs( e.B ) > 1e-15 ? std::atan2( small - e.A, -e.B ) : ( e.A <= e.C ? 0.0 : std::numbers::pi / 2 );
	axes.Angle = std::fmod( angle * 180 / std::numbers::pi + 360, 180 );
	return axes;
}

double AngleDifference( double a, double b )
{
	const double d = std::fmod( std::fabs( a - b ), 180 );
	return std::min( d, 180 - d );
}

// Rendered pages with a soft bright ellipse: found; the record's centre is
// the centroid of the spot's component of the same thresholded and grown
// image, its axes times sqrt (2) are those of OpenCV's ellipse fit of the
// component's outline; the page without the ellipse shows no glare.
TEST( ImageGlareDetectorTest, GlareOnRenderedPages )
{
	struct CCase {
		unsigned Seed;
		double A;
		double B;
		double Angle;
	};
	// Cores (the half-light ellipses) of 2 to 5 % of the page.
	const double page = 2480.0 * 3508;
	const auto axes = [&]( double share, double ratio ) {
		const double b = std::sqrt( share * page / ( std::numbers::pi * ratio ) );
		return std::pair<double, double>( b * ratio, b );
	};
	std::vector<CCase> cases;
	const double shares[] = { 0.02, 0.03, 0.05, 0.03 };
	const double ratios[] = { 1.0, 1.5, 2.0, 3.0 };
	const double angles[] = { 0, 30, -50, 100 };
	for( int i = 0; i < 4; i++ ) {
		const auto [a, b] = axes( shares[i], ratios[i] );
		cases.push_back( { static_cast<unsigned>( 11 + i ), a, b, angles[i] } );
	}
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << "seed " << c.Seed << ", axes " << c.A << " x " << c.B << ", angle " << c.Angle );
		const RenderedPages::CRenderedPage rendered = CleanPage( c.Seed );
		std::vector<uint8_t> glaring = rendered.Gray;
		PageDefects::CGlareSpot glare;
		glare.CentreX = rendered.Width * 0.5;
		glare.CentreY = rendered.Height * 0.45;
		glare.SemiAxisA = c.A;
		glare.SemiAxisB = c.B;
		glare.AngleDegrees = c.Angle;
		PageDefects::AddGlare( glaring, rendered.Width, rendered.Height, glare );
		const CWorkingImage inputs = AnalyzerInputs( PageMat( PageDefects::WithNoise( glaring, rendered.Width, rendered.Height, 4, c.Seed ),
			rendered.Width, rendered.Height ) );
		CImageGlareDetector detector( RasterImage( inputs.Working ).Ptr(), 235, 10, 0.01, inputs.NoiseLevel );
		CGlareEllipse spot;
		int32_t threshold = 0;
		ASSERT_TRUE( detector.Detect( inputs.Cells, spot, threshold ) );
		// The same bright image, made with OpenCV from the reduced page.
		const cv::Mat reduced = ImageMat( detector.Reduce().Ptr() );
		const cv::Mat bright = ( 255 - reduced ) > threshold;
		cv::Mat grown;
		cv::dilate( bright, grown, cv::Mat::ones( 5, 5, CV_8UC1 ) );
		cv::Mat labels;
		cv::Mat stats;
		cv::Mat centroids;
		cv::connectedComponentsWithStats( grown, labels, stats, centroids, 8, CV_32S );
		const int label = labels.at<int>( static_cast<int>( spot.Y0 ), static_cast<int>( spot.X0 ) );
		ASSERT_GT( label, 0 );
		EXPECT_NEAR( spot.X0, centroids.at<double>( label, 0 ), 1e-9 );
		EXPECT_NEAR( spot.Y0, centroids.at<double>( label, 1 ), 1e-9 );
		std::vector<std::vector<cv::Point>> outlines;
		cv::findContours( labels == label, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE );
		ASSERT_EQ( outlines.size(), 1u );
		const cv::RotatedRect fitted = cv::fitEllipse( outlines[0] );
		const CAxes record = AxesOf( spot );
		const double fittedMajor = std::max( fitted.size.width, fitted.size.height ) / 2;
		const double fittedMinor = std::min( fitted.size.width, fitted.size.height ) / 2;
		EXPECT_NEAR( record.Major * std::sqrt( 2.0 ), fittedMajor, 0.05 * fittedMajor );
		EXPECT_NEAR( record.Minor * std::sqrt( 2.0 ), fittedMinor, 0.05 * fittedMinor );
		if( c.A >= 1.5 * c.B ) {
			const double fittedAngle = fitted.size.width >= fitted.size.height ? fitted.angle : fitted.angle + 90;
			EXPECT_LT( AngleDifference( record.Angle, fittedAngle ), 3 );
			EXPECT_LT( AngleDifference( record.Angle, c.Angle ), 3 );
		}
		// The spot lies where the light was put, in the reduced page.
		const double scale = static_cast<double>( reduced.cols ) / rendered.Width;
		EXPECT_NEAR( spot.X0, glare.CentreX * scale, 3 );
		EXPECT_NEAR( spot.Y0, glare.CentreY * scale, 3 );
		// Without the ellipse.
		const CWorkingImage plain = AnalyzerInputs(
			PageMat( PageDefects::WithNoise( rendered.Gray, rendered.Width, rendered.Height, 4, c.Seed ), rendered.Width, rendered.Height ) );
		CImageGlareDetector withoutGlare( RasterImage( plain.Working ).Ptr(), 235, 10, 0.01, plain.NoiseLevel );
		EXPECT_FALSE( withoutGlare.Detect( plain.Cells, spot, threshold ) );
	}
}

} // namespace
