// The facade's own operations: scale-down resolution, recognition-line
// binarization, colour levels, the quality estimate (and the older fast
// quality detector behind it), perspective matrices, and the dynamic range.
#include "tests/transform/TransformFixtures.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationResult.h"
#include "image/binarization/RecLineBinarizer.h"
#include "image/filters/DynamicRangeCalculator.h"
#include "image/quality/FastQualityDetectorOld.h"
#include "image/toolkit/HistogramCalculator.h"
#include "image/toolkit/HistogramClusterizer.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"

#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace TransformTests;
using Drennix::Geometry::CFPoint;
using Image::CBlankImageColor;
using Twk::CPtr;
using Twk::CRect;

// Checks the image transformation facade and the functions behind it against references that do
// not share their code: a brute-force quality estimate, a long-double linear solve, OpenCV, and
// values worked out by hand. Tests that go through the facade fetch it from this accessor, while
// others call the detector, the matrix functions, the inversion or the histogram functions
// directly. Images come from the shared fixtures, and random input is seeded, so failures repeat.
// The tests hand no state to one another and can run in any order. Arguments that must be refused
// are passed through EXPECT_INTERNAL_ERROR.
CPtr<Image::IImageTransformationServices> Services()
{
	return Image::GetImageTransformationServices();
}

TEST( TransformationOperationsTest, ScaleDownTwiceResolution )
{
	// Halving drops the remainder, so 301 gives 150 and 1 gives 0; a resolution of 0 is accepted
	// and stays 0.
	for( const auto& [given, expected] : { std::pair{ 300, 150 }, std::pair{ 301, 150 }, std::pair{ 1, 0 }, std::pair{ 0, 0 } } ) {
		EXPECT_EQ( Services()->GetScaleDownTwiceResolution( given ), expected ) << given;
	}
}

TEST( TransformationOperationsTest, BinarizeRecLine )
{
	const CPtr<Image::IBinarizationParams> params = Twk::CreateObject<Image::IBinarizationParams>( u"Image.BinarizationParams" );
	// A black-white line comes back as all three variants.
	const CPtr<Image::IImage> bw = BlackWhiteImage( RandomMask( 120, 30, 5 ) );
	CPtr<Image::IBinarizationResult> result;
	Services()->BinarizeRecLine( result, bw.Ptr(), params.Ptr(), Twk::CUnicodeString() );
	ASSERT_NE( result, nullptr );
	// Compares pointers, not pixels: the medium variant has to be the source object itself, so an
	// equal copy would fail here.
	EXPECT_EQ( result->GetMediumImage().Ptr(), bw.Ptr() );
	// A gray line gives what the binarizer gives.
	cv::Mat line( 60, 400, CV_8UC1, cv::Scalar( 20 ) );
	// Gray rasters hold ink density in these tests, so strokes of 230 on a ground of 20 are dark
	// text on light paper.
	cv::putText( line, "Quick brown fox", cv::Point( 10, 45 ), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar( 230 ), 3 );
	const CPtr<Image::IImage> gray = RasterImage( line );
	Services()->BinarizeRecLine( result, gray.Ptr(), params.Ptr(), Twk::CUnicodeString() );
	CPtr<Image::IBinarizationResult> direct;
	// The binarizer is built from the same three arguments the facade received, so any difference
	// in the results comes from the facade.
	Image::CRecLineBinarizer( gray.Ptr(), params.Ptr(), Twk::CUnicodeString() ).Binarize( direct );
	// Only agreement is required: both may give no result. The check also guards the block below,
	// which dereferences direct after testing only result.
	ASSERT_EQ( result == nullptr, direct == nullptr );
	if( result != nullptr ) {
		EXPECT_EQ( result->GetMediumThresholds(), direct->GetMediumThresholds() );
		EXPECT_TRUE( SameMat( ImageMat( result->GetMediumImage().Ptr() ), ImageMat( direct->GetMediumImage().Ptr() ) ) );
	}
	EXPECT_INTERNAL_ERROR( Services()->BinarizeRecLine( result, gray.Ptr(), nullptr, Twk::CUnicodeString() ) );
}

// Builds a colour whose Gray (77) and BlackWhite (5) deliberately do not follow from its RGB. A
// result that still has 77 and 5 was passed through untouched; a recomputed one has other values,
// such as 170 and 0 for an adjusted level of 85.
CBlankImageColor Colour( uint8_t red, uint8_t green, uint8_t blue )
{
	CBlankImageColor colour;
	colour.Rgb = Image::CRGBColor{ blue, green, red };
	// Red goes in the lowest byte and blue in the third: Colour( 1, 2, 3 ) gives 0x030201. The
	// operands are widened before shifting so that the whole expression stays unsigned.
	colour.ColorRef = ( uint32_t{ blue } << 16 ) | ( uint32_t{ green } << 8 ) | red;
	colour.Gray = 77;
	colour.BlackWhite = 5;
	return colour;
}

// A level record of luma y (gray level 255 - y).
CBlankImageColor Level( int luma )
{
	CBlankImageColor level;
	// Only Gray is filled in, inverted because gray counts ink: Level( 50 ) has gray 205 and
	// Level( 255 ) has gray 0.
	level.Gray = static_cast<Image::CGrayColor>( 255 - luma );
	return level;
}

TEST( TransformationOperationsTest, AdjustColorLevels )
{
	const auto services = Services();
	// Full-range levels: the colour itself, whatever it is.
	for( const CBlankImageColor& c : { Colour( 1, 2, 3 ), Colour( 200, 10, 90 ), CBlankImageColor{} } ) {
		// Whole records are compared, so the mismatched Gray and BlackWhite must survive too;
		// converting to luma and back would replace them.
		EXPECT_EQ( services->AdjustColorLevels( c, Level( 0 ), Level( 255 ) ), c );
	}
	// One input colour with every field expected after stretching luma 50..200 to 0..255. Gray is
	// 255 less the new luma, so 85 becomes 170.
	struct CCase {
		CBlankImageColor Colour;
		uint8_t Red, Green, Blue;
		Image::CGrayColor Gray;
		uint32_t BlackWhite;
	};
	// Luma below 50 clamps to 0 and above 200 to 255. In the last row the new luma is ( 102 - 50 )
	// x 255 / 150 = 88; red is then 88 + 1.402 x ( 198 - 128 ) = 186, and gray is 255 - 88 = 167.
	// BlackWhite is 1 only for the row that ends up white.
	const CCase cases[] = {
		// (100 - 50) x 255 / 150 = 85.
		{ Colour( 100, 100, 100 ), 85, 85, 85, 170, 0 },
		{ Colour( 40, 40, 40 ), 0, 0, 0, 255, 0 },
		{ Colour( 220, 220, 220 ), 255, 255, 255, 0, 1 },
		// Chroma kept: Y 102 -> 88, Cb 104, Cr 198.
		{ Colour( 200, 60, 60 ), 186, 46, 45, 167, 0 },
	};
	for( const CCase& c : cases ) {
		const CBlankImageColor adjusted = services->AdjustColorLevels( c.Colour, Level( 50 ), Level( 200 ) );
		// CRGBColor is initialized blue first, while the table lists red first, hence the reversed
		// order here.
		EXPECT_EQ( adjusted.Rgb, ( Image::CRGBColor{ c.Blue, c.Green, c.Red } ) ) << int( c.Colour.Rgb.Red );
		EXPECT_EQ( adjusted.ColorRef, ( uint32_t{ c.Blue } << 16 ) | ( uint32_t{ c.Green } << 8 ) | c.Red );
		EXPECT_EQ( adjusted.Gray, c.Gray );
		EXPECT_EQ( adjusted.BlackWhite, c.BlackWhite );
	}
	// Equal levels are refused, after the reserved words come back unchanged.
	EXPECT_INTERNAL_ERROR( services->AdjustColorLevels( Colour( 1, 2, 3 ), Level( 120 ), Level( 120 ) ) );
	// Levels in the wrong order are refused as well, even when they differ by a single step.
	EXPECT_INTERNAL_ERROR( services->AdjustColorLevels( Colour( 1, 2, 3 ), Level( 121 ), Level( 120 ) ) );
	for( const uint32_t reserved : { 0xFFFFFFFFu, 0xFEFFFFFFu } ) {
		CBlankImageColor c = Colour( 9, 9, 9 );
		// Only ColorRef is replaced, and RGB keeps its ordinary 9, 9, 9, so it must be this word
		// that returns the colour early. With the same equal levels an ordinary colour is refused.
		c.ColorRef = reserved;
		EXPECT_EQ( services->AdjustColorLevels( c, Level( 120 ), Level( 120 ) ), c );
	}
}

// The estimate read from its description, with the rows taken from the
// smaller to the larger bound and samples from column and row 1.
int BruteQuality( const cv::Mat& gray, int share, int step, int left, int right, int rowsFrom, int rowsTo )
{
	// One histogram for each direction of difference: horizontal, vertical and the two diagonals.
	// Differences run from -255 to 255, so each needs 511 bins, with zero in bin 255.
	std::vector<int> counts[4];
	for( auto& c : counts ) {
		c.assign( 511, 0 );
	}
	int64_t samples[2] = { 0, 0 };
	// Each sample reads the pixel to its left and the one above, so column 0 and row 0 cannot be
	// sampled. The clamp comes before the samples are counted, so an area of 0..70 counts as 69
	// columns.
	left = std::max( left, 1 );
	rowsFrom = std::max( rowsFrom, 1 );
	for( int y = rowsFrom; y < rowsTo; y += step ) {
		for( int x = left; x < right; x += step ) {
			const auto at = [&]( int px, int py ) { return int( gray.at<uint8_t>( py, px ) ); };
			counts[0][at( x, y ) - at( x - 1, y ) + 255]++;
			counts[1][at( x, y ) - at( x, y - 1 ) + 255]++;
			counts[2][at( x, y ) - at( x - 1, y - 1 ) + 255]++;
			counts[3][at( x - 1, y ) - at( x, y - 1 ) + 255]++;
		}
	}
	// The number of samples is a rounded-down quotient, not the number of loop passes: columns
	// 1..70 with step 2 visit 35 but count 34. It never exceeds what the histograms hold, so with
	// a share of at most 1000 the search below always reaches its quota.
	samples[0] = right > left ? ( right - left ) / step : 0;
	samples[1] = rowsTo > rowsFrom ? ( rowsTo - rowsFrom ) / step : 0;
	const int64_t n = samples[0] * samples[1] * share / 1000;
	int levels[4];
	for( int k = 0; k < 4; k++ ) {
		// When the share amounts to less than one sample there is nothing to search for, and the
		// level is 255. This covers empty areas and a share of 0.
		if( n < 1 ) {
			levels[k] = 255;
			continue;
		}
		int64_t sum = 0;
		int steps = 0;
		// Takes bins from both ends towards the middle, so the largest differences of either sign
		// are used up first, until the share is reached.
		while( sum < n ) {
			sum += counts[k][steps] + counts[k][510 - steps];
			steps++;
		}
		// The level is one less than the size of the difference that filled the quota. If that was
		// 40, the last bin taken was 215, steps is 216 and the level is 39.
		levels[k] = 255 - steps;
	}
	// The weaker direction of each pair counts, and the two pairs are averaged: levels 80, 60, 50
	// and 70 give ( 60 + 50 ) / 2 = 55.
	return ( std::min( levels[0], levels[1] ) + std::min( levels[2], levels[3] ) ) / 2;
}

TEST( TransformationOperationsTest, FastQualityDetectorOld )
{
	namespace Q = Image::FastQualityDetectorOld;
	const CPtr<Image::IImage> uniform = RasterImage( cv::Mat( 40, 50, CV_8UC1, cv::Scalar( 90 ) ) );
	// With no differences at all the quota is filled only at bin 255, after 256 steps, so every
	// level is 255 - 256 = -1. That is the lowest answer, not an error code.
	EXPECT_EQ( Q::Estimate( uniform.Ptr(), 100, 1, 10 ), -1 );
	// A share of 0 asks for no samples, so even a flat image answers 255.
	EXPECT_EQ( Q::Analyze( uniform.Ptr(), 0, 1, CRect( 1, 1, 40, 30 ) ), 255 );
	// Top and bottom are both 5, so the area has no rows; this is answered with 255 and not
	// refused.
	EXPECT_EQ( Q::Analyze( uniform.Ptr(), 100, 1, CRect( 1, 5, 40, 5 ) ), 255 );
	cv::Mat sharp = cv::Mat::zeros( 40, 50, CV_8UC1 );
	sharp( cv::Rect( 0, 0, 25, 40 ) ).setTo( 200 );
	cv::Mat soft;
	cv::GaussianBlur( sharp, soft, cv::Size( 9, 9 ), 3 );
	const CPtr<Image::IImage> sharpImage = RasterImage( sharp );
	const CPtr<Image::IImage> softImage = RasterImage( soft );
	// The margin leaves 46 x 36 samples, and a share of 20 needs 33 of them. The sharp edge
	// supplies 36 with the full step of 200, one for each row, while the blur spreads that step
	// over several columns of small differences.
	EXPECT_GT( Q::Estimate( sharpImage.Ptr(), 20, 1, 5 ), Q::Estimate( softImage.Ptr(), 20, 1, 5 ) );
	// Rows from the smaller bound to the larger, whichever is the top; an
	// area from 0 samples from column and row 1.
	for( unsigned seed = 1; seed <= 6; seed++ ) {
		// The widths run from 71 to 76 with the seed, so each area below, reaching at most column
		// 70, fits in every raster.
		cv::Mat random = RandomRaster( 70 + static_cast<int>( seed ), 50, CV_8UC1, seed );
		cv::GaussianBlur( random, random, cv::Size( 3, 3 ), seed * 0.4 );
		const CPtr<Image::IImage> image = RasterImage( random );
		// The six seeds give shares of 150 to 900 in steps of 150, and the steps below go through
		// 2, 3, 1 twice.
		const int share = static_cast<int>( seed * 150 % 1001 );
		const int step = static_cast<int>( 1 + seed % 3 );
		// From and To are the rows in ascending order as the reference needs them, while Rect
		// keeps the order handed to the detector. The area ( 5, 40, 60, 3 ) has its top below its
		// bottom and still means rows 3..40.
		struct CArea {
			CRect Rect;
			int From, To;
		};
		for( const CArea& a : { CArea{ CRect( 0, 0, 70, 50 ), 0, 50 }, CArea{ CRect( 5, 40, 60, 3 ), 3, 40 },
				 CArea{ CRect( 5, 3, 60, 40 ), 3, 40 }, CArea{ CRect( 20, 10, 21, 30 ), 10, 30 } } ) {
			// The last area is one column wide. With step 2 or 3 its sample count rounds to 0 and
			// the answer is 255; with step 1 it has 20 samples.
			EXPECT_EQ( Q::Analyze( image.Ptr(), share, step, a.Rect ),
				BruteQuality( random, share, step, a.Rect.left, a.Rect.right, a.From, a.To ) )
				<< seed;
		}
		// The margin form: max(1, side x margin / 100) on each side; 0 keeps one pixel.
		for( const int margin : { 0, 10, 33 } ) {
			// Integer arithmetic: a width of 71 with a margin of 33 leaves out 23 columns on each
			// side, and a margin of 0 still leaves out one.
			const int mx = std::max( 1, random.cols * margin / 100 );
			const int my = std::max( 1, random.rows * margin / 100 );
			EXPECT_EQ( Q::Estimate( image.Ptr(), share, step, margin ),
				BruteQuality( random, share, step, mx, random.cols - mx, my, random.rows - my ) );
		}
		// A margin of 60 from each side makes the bounds cross: for a width of 71 the columns
		// would run from 42 to 29. No samples remain, which gives 255 and no error.
		EXPECT_EQ( Q::Estimate( image.Ptr(), share, step, 60 ), 255 );
	}
	// Refusals: step below 1, share outside 0..1000, areas outside, other kinds.
	const CPtr<Image::IImage> colour = RasterImage( cv::Mat( 40, 50, CV_8UC3, cv::Scalar( 1, 2, 3 ) ) );
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), 100, 0, CRect( 1, 1, 40, 30 ) ) );
	EXPECT_INTERNAL_ERROR( Q::Estimate( uniform.Ptr(), 100, -2, 10 ) );
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), 1001, 1, CRect( 1, 1, 40, 30 ) ) );
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), -1, 1, CRect( 1, 1, 40, 30 ) ) );
	// The right bound is exclusive, so 50 would be the last accepted value for this raster; 51 is
	// one too far.
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), 100, 1, CRect( 1, 1, 51, 30 ) ) );
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), 100, 1, CRect( -1, 1, 40, 30 ) ) );
	// The top bound is checked against the height of 40 as well, because top may be the larger of
	// the two row bounds.
	EXPECT_INTERNAL_ERROR( Q::Analyze( uniform.Ptr(), 100, 1, CRect( 1, 41, 40, 30 ) ) );
	// The detector itself takes no colour raster; colour is accepted only through the facade's
	// DetectQuality, tested below.
	EXPECT_INTERNAL_ERROR( Q::Analyze( colour.Ptr(), 100, 1, CRect( 1, 1, 40, 30 ) ) );
}

TEST( TransformationOperationsTest, DetectQuality )
{
	const auto services = Services();
	cv::Mat page = RandomRaster( 120, 90, CV_8UC3, 4 );
	cv::GaussianBlur( page, page, cv::Size( 5, 5 ), 1.5 );
	const CPtr<Image::IImage> colour = RasterImage( page );
	// Converted once here, so that the loop can demand the same answer for a colour page and for
	// its gray version, in the margin form and in the area form.
	const CPtr<Image::IImage> gray = Image::ConvertColorityToGray( colour.Ptr(), nullptr );
	for( const int share : { 10, 300 } ) {
		EXPECT_EQ( services->DetectQuality( colour.Ptr(), share, 2, 10 ), services->DetectQuality( gray.Ptr(), share, 2, 10 ) );
		EXPECT_EQ( services->DetectQuality( colour.Ptr(), share, 1, CRect( 3, 4, 100, 80 ) ),
			services->DetectQuality( gray.Ptr(), share, 1, CRect( 3, 4, 100, 80 ) ) );
		// For a gray page the facade must add nothing of its own to the detector's answer.
		EXPECT_EQ( services->DetectQuality( gray.Ptr(), share, 1, CRect( 3, 4, 100, 80 ) ),
			Image::FastQualityDetectorOld::Analyze( gray.Ptr(), share, 1, CRect( 3, 4, 100, 80 ) ) );
	}
	const CPtr<Image::IImage> bw = BlackWhiteImage( RandomMask( 50, 40, 2 ) );
	// Black-white pages are refused in both forms, although colour ones are converted.
	EXPECT_INTERNAL_ERROR( services->DetectQuality( bw.Ptr(), 100, 1, 10 ) );
	EXPECT_INTERNAL_ERROR( services->DetectQuality( bw.Ptr(), 100, 1, CRect( 1, 1, 20, 20 ) ) );
	EXPECT_INTERNAL_ERROR( services->DetectQuality( nullptr, 100, 1, 10 ) );
}

Twk::CArray<CFPoint> Points( std::initializer_list<CFPoint> points )
{
	return Twk::CArray<CFPoint>( points );
}

// Applies a matrix stored row by row to a point: the last row gives w, and both coordinates are
// divided by it. A point with w = 0 has no finite image.
void Map( const double h[9], const CFPoint& p, double& u, double& v )
{
	const double w = h[6] * p.x + h[7] * p.y + h[8];
	u = ( h[0] * p.x + h[1] * p.y + h[2] ) / w;
	v = ( h[3] * p.x + h[4] * p.y + h[5] ) / w;
}

TEST( TransformationOperationsTest, PerspectiveMatrixCases )
{
	const auto services = Services();
	const Twk::CArray<CFPoint> quad = Points( { { 10, 20 }, { 300, 25 }, { 310, 400 }, { 5, 390 } } );
	double h[9];
	services->CalculatePerspectiveMatrix( quad, quad, h );
	const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	for( int i = 0; i < 9; i++ ) {
		EXPECT_NEAR( h[i], identity[i], 1e-12 ) << i;
	}
	Twk::CArray<CFPoint> shifted = quad;
	for( CFPoint& p : shifted ) {
		// A pure translation by ( 17.5, -4 ) must appear only in h[2] and h[5], with the
		// perspective terms h[6] and h[7] at zero.
		p = CFPoint( p.x + 17.5, p.y - 4 );
	}
	services->CalculatePerspectiveMatrix( quad, shifted, h );
	const double shift[9] = { 1, 0, 17.5, 0, 1, -4, 0, 0, 1 };
	for( int i = 0; i < 9; i++ ) {
		EXPECT_NEAR( h[i], shift[i], 1e-10 ) << i;
	}
	// Compared exactly, without a tolerance: the matrix is normalized by its last entry, so that
	// entry must be 1 and not merely close to it.
	EXPECT_EQ( h[8], 1.0 );
	// Scale does not decide: a quad of millionths maps as well as one of pixels.
	const Twk::CArray<CFPoint> tiny = Points( { { 1e-6, 2e-6 }, { 3e-6, 2.2e-6 }, { 3.1e-6, 4e-6 }, { 0.9e-6, 3.9e-6 } } );
	const Twk::CArray<CFPoint> tinyTarget = Points( { { 0, 0 }, { 2e-6, 0 }, { 2e-6, 2e-6 }, { 0, 2e-6 } } );
	services->CalculatePerspectiveMatrix( tiny, tinyTarget, h );
	for( size_t i = 0; i < 4; i++ ) {
		double u = 0;
		double v = 0;
		Map( h, tiny[i], u, v );
		// For targets of 2e-6 this tolerance is about 5e-10 of the size, so a mapping that
		// collapsed the points would not pass.
		EXPECT_NEAR( u, tinyTarget[i].x, 1e-15 );
		EXPECT_NEAR( v, tinyTarget[i].y, 1e-15 );
	}
	// Refusals: three points on a line (exactly or nearly, at any scale, in
	// either quad), coincident points, counts other than 4.
	const Twk::CArray<CFPoint> collinear = Points( { { 0, 0 }, { 100, 100 }, { 200, 200 }, { 0, 300 } } );
	// The third point is off the line by 1e-7 over a length of 2000, a ratio of 5e-11. In the next
	// quad the ratio is 5e-17. The tiny quad accepted above shows that the limit cannot be an
	// absolute distance.
	const Twk::CArray<CFPoint> nearly = Points( { { 0, 0 }, { 1000, 0 }, { 2000, 1e-7 }, { 0, 300 } } );
	const Twk::CArray<CFPoint> nearlyTiny = Points( { { 0, 0 }, { 1e-6, 0 }, { 2e-6, 1e-22 }, { 0, 3e-7 } } );
	const Twk::CArray<CFPoint> same = Points( { { 5, 5 }, { 5, 5 }, { 5, 5 }, { 5, 5 } } );
	for( const Twk::CArray<CFPoint>* bad : { &collinear, &nearly, &nearlyTiny, &same } ) {
		EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( *bad, quad, h ) );
		// Every degenerate quad is tried as the target too, since a sound source does not make the
		// mapping invertible.
		EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( quad, *bad, h ) );
	}
	const Twk::CArray<CFPoint> three = Points( { { 0, 0 }, { 1, 0 }, { 0, 1 } } );
	const Twk::CArray<CFPoint> five = Points( { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 2, 2 } } );
	EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( three, quad, h ) );
	EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( quad, five, h ) );
	const Twk::CArray<CFPoint> notFinite = Points( { { 0, 0 }, { 1, 0 }, { 0, NAN }, { 1, 1 } } );
	EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( quad, notFinite, h ) );
	// A mapping that sends the source origin to infinity, (x, y) -> (1 / x,
	// y / x), has no matrix with h8 = 1.
	const Twk::CArray<CFPoint> from = Points( { { 1, -1 }, { 2, -1 }, { 2, 1 }, { 1, 1 } } );
	// Both quads are sound by themselves; only the pairing fails. The mapping has the rows ( 0, 0,
	// 1 ), ( 0, 1, 0 ) and ( 1, 0, 0 ), so its last entry is 0 and cannot be scaled to 1.
	const Twk::CArray<CFPoint> to = Points( { { 1, -1 }, { 0.5, -0.5 }, { 0.5, 0.5 }, { 1, 1 } } );
	EXPECT_INTERNAL_ERROR( services->CalculatePerspectiveMatrix( from, to, h ) );
}

// The test beside the matrix answers false exactly where the matrix is
// refused, for every kind of refusal and for quads that map.
TEST( TransformationOperationsTest, PerspectiveMatrixTestAnswersWhatIsRefused )
{
	const Twk::CArray<CFPoint> quad = Points( { { 10, 20 }, { 300, 25 }, { 310, 400 }, { 5, 390 } } );
	const Twk::CArray<CFPoint> square = Points( { { 0, 0 }, { 15, 0 }, { 15, 15 }, { 0, 15 } } );
	struct CCase {
		const char* Name;
		Twk::CArray<CFPoint> Source;
		Twk::CArray<CFPoint> Target;
		bool Maps;
	};
	// The thin parallelogram is one unit high and 15 wide yet maps, so a small area alone is no
	// ground for refusal. The flat corner has all four points on y = 100, two of them equal.
	const CCase cases[] = {
		{ "general", quad, square, true },
		{ "thin parallelogram", Points( { { 90, 100 }, { 105, 100 }, { 120, 101 }, { 105, 101 } } ), square, true },
		{ "patch of a flat corner", Points( { { 110, 100 }, { 95, 100 }, { 80, 100 }, { 95, 100 } } ), square, false },
		{ "collinear", Points( { { 0, 0 }, { 100, 100 }, { 200, 200 }, { 0, 300 } } ), square, false },
		{ "nearly collinear", Points( { { 0, 0 }, { 1000, 0 }, { 2000, 1e-7 }, { 0, 300 } } ), square, false },
		{ "coincident", Points( { { 5, 5 }, { 5, 5 }, { 5, 5 }, { 5, 5 } } ), square, false },
		{ "target collinear", quad, Points( { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 0, 3 } } ), false },
		{ "not finite", quad, Points( { { 0, 0 }, { 1, 0 }, { 0, NAN }, { 1, 1 } } ), false },
		{ "origin to infinity", Points( { { 1, -1 }, { 2, -1 }, { 2, 1 }, { 1, 1 } } ),
			Points( { { 1, -1 }, { 0.5, -0.5 }, { 0.5, 0.5 }, { 1, 1 } } ), false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Each case goes to both functions, so changing the criterion in one of them alone fails
		// here.
		EXPECT_EQ( Image::CanCalculatePerspectiveMatrix( c.Source, c.Target ), c.Maps );
		double h[9];
		if( c.Maps ) {
			EXPECT_NO_THROW( Image::CalculatePerspectiveMatrix( c.Source, c.Target, h ) );
		} else {
			EXPECT_INTERNAL_ERROR( Image::CalculatePerspectiveMatrix( c.Source, c.Target, h ) );
		}
	}
	// A wrong number of points is an error in the predicate as well; false is kept for quads of
	// four points that do not map.
	EXPECT_INTERNAL_ERROR( Image::CanCalculatePerspectiveMatrix( Points( { { 0, 0 }, { 1, 0 }, { 0, 1 } } ), quad ) );
}

// The system solved by Gaussian elimination with partial pivoting in long
// double (64-bit mantissa): the reference for pixel-scale quads.
void LongDoubleMatrix( const Twk::CArray<CFPoint>& source, const Twk::CArray<CFPoint>& target, long double h[8] )
{
	// Eight unknowns, with h8 fixed at 1, and the right-hand side in column 8. Each pair of points
	// fills two rows.
	long double a[8][9] = {};
	for( size_t i = 0; i < 4; i++ ) {
		const long double x = source[i].x, y = source[i].y, u = target[i].x, v = target[i].y;
		long double* r0 = a[2 * i];
		long double* r1 = a[2 * i + 1];
		// From u = ( h0 x + h1 y + h2 ) / ( h6 x + h7 y + 1 ), multiplied out so that the unknowns
		// are linear: h0 x + h1 y + h2 - h6 x u - h7 y u = u. The next row does the same for v
		// with h3, h4 and h5.
		r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u, r0[8] = u;
		r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v, r1[8] = v;
	}
	for( int k = 0; k < 8; k++ ) {
		// The exchange is required, not just more accurate: the second row starts with three
		// zeros, so without it the elimination would divide by zero.
		int pivot = k;
		for( int i = k + 1; i < 8; i++ ) {
			if( std::fabs( a[i][k] ) > std::fabs( a[pivot][k] ) ) {
				pivot = i;
			}
		}
		std::swap( a[k], a[pivot] );
		for( int i = k + 1; i < 8; i++ ) {
			const long double f = a[i][k] / a[k][k];
			for( int j = k; j < 9; j++ ) {
				a[i][j] -= f * a[k][j];
			}
		}
	}
	// Back substitution from the last row up; each row uses only the unknowns already found below
	// it.
	for( int k = 7; k >= 0; k-- ) {
		long double sum = a[k][8];
		for( int j = k + 1; j < 8; j++ ) {
			sum -= a[k][j] * h[j];
		}
		h[k] = sum / a[k][k];
	}
}

// Random quads around a rectangle of the scale: source jittered by 4
// jitters, target the rectangle times 0.4 jittered by one.
void RandomQuads( std::mt19937& random, double width, double height, double jitter, Twk::CArray<CFPoint>& source,
	Twk::CArray<CFPoint>& target, cv::Point2f cvSource[4], cv::Point2f cvTarget[4] )
{
	std::uniform_real_distribution<double> shift( -jitter, jitter );
	const double corners[4][2] = { { 0, 0 }, { width, 0 }, { width, height }, { 0, height } };
	// The caller reuses the same arrays for every trial, so the points of the previous one have to
	// go first.
	source.clear();
	target.clear();
	for( int i = 0; i < 4; i++ ) {
		// Float coordinates, so that OpenCV solves the same system.
		cvSource[i] = cv::Point2f( static_cast<float>( corners[i][0] + 4 * shift( random ) ), static_cast<float>( corners[i][1] + 4 * shift( random ) ) );
		cvTarget[i] = cv::Point2f( static_cast<float>( corners[i][0] * 0.4 + shift( random ) ), static_cast<float>( corners[i][1] * 0.4 + shift( random ) ) );
		source.push_back( CFPoint( cvSource[i].x, cvSource[i].y ) );
		target.push_back( CFPoint( cvTarget[i].x, cvTarget[i].y ) );
	}
}

// On random quads of unit and of pixel scale (an A4 page at 300 dpi):
// within 1e-12 (relative to the largest entry) of a long-double solve, and
// within 1e-6 of cv::getPerspectiveTransform, whose own answer is about
// 1.5e-7 off at either scale; the points are mapped.
TEST( TransformationOperationsTest, PerspectiveMatrixBesideOpenCV )
{
	std::mt19937 random( 11 );
	Twk::CArray<CFPoint> source;
	Twk::CArray<CFPoint> target;
	cv::Point2f cvSource[4];
	cv::Point2f cvTarget[4];
	double h[9];
	for( const double scale : { 1.0, 2480.0 } ) {
		for( int trial = 0; trial < 300; trial++ ) {
			// With a jitter of 0.06 of the scale the source corners move by at most 0.24 of the
			// width along either axis. Neighbouring corners stay well apart, so none of the quads
			// comes near to being refused.
			RandomQuads( random, scale, 1.4145 * scale, 0.06 * scale, source, target, cvSource, cvTarget );
			Services()->CalculatePerspectiveMatrix( source, target, h );
			long double exact[8];
			LongDoubleMatrix( source, target, exact );
			const cv::Mat openCV = cv::getPerspectiveTransform( cvSource, cvTarget );
			// The tolerances are relative to the largest entry, because the entries differ widely
			// in size: h6 and h7 are divided by a coordinate, while h2 and h5 are offsets in
			// target units.
			long double largest = 0;
			for( const long double e : exact ) {
				largest = std::max( largest, std::fabs( e ) );
			}
			// Only eight entries are compared; the ninth is 1 by definition and the reference does
			// not compute it.
			for( int i = 0; i < 8; i++ ) {
				ASSERT_LE( std::fabs( h[i] - exact[i] ), 1e-12 * largest ) << scale << " " << trial << " " << i;
				ASSERT_NEAR( h[i], openCV.at<double>( i / 3, i % 3 ), 1e-6 * static_cast<double>( largest ) ) << scale << " " << trial;
			}
			for( size_t i = 0; i < 4; i++ ) {
				double u = 0;
				double v = 0;
				Map( h, source[i], u, v );
				// Checks the mapping itself apart from its coefficients. At a scale of 2480 the
				// points may miss their targets by about 2.5e-9 of a pixel.
				EXPECT_NEAR( u, target[i].x, 1e-12 * scale );
				EXPECT_NEAR( v, target[i].y, 1e-12 * scale );
			}
		}
	}
}

TEST( TransformationOperationsTest, GivensInversion )
{
	std::mt19937 random( 3 );
	std::uniform_real_distribution<double> value( -10, 10 );
	for( const int n : { 1, 2, 5, 8 } ) {
		std::vector<double> a( static_cast<size_t>( n * n ) );
		for( double& x : a ) {
			x = value( random );
		}
		std::vector<double> inverse( a.size() );
		ASSERT_TRUE( Image::InvertByGivensQR( n, a.data(), inverse.data() ) );
		// Multiplies the matrix by its inverse, both stored row by row, and compares the product
		// with the identity.
		for( int i = 0; i < n; i++ ) {
			for( int j = 0; j < n; j++ ) {
				double sum = 0;
				for( int k = 0; k < n; k++ ) {
					sum += a[static_cast<size_t>( i * n + k )] * inverse[static_cast<size_t>( k * n + j )];
				}
				EXPECT_NEAR( sum, i == j ? 1.0 : 0.0, 1e-12 ) << n;
			}
		}
		// A repeated row makes it singular, at any scale; the output stays.
		for( const double scale : { 1e-12, 1.0, 1e12 } ) {
			std::vector<double> singular = a;
			for( double& x : singular ) {
				x *= scale;
			}
			// A 1 x 1 matrix has no second row to repeat, so it takes the other branch: even 1e-12
			// times the value must still count as invertible, because the test for singularity is
			// relative.
			if( n > 1 ) {
				std::copy( singular.begin(), singular.begin() + n, singular.begin() + n );
				// Filled with a marker value, so that writing a partial result before noticing the
				// singular matrix would show.
				std::vector<double> kept( a.size(), 7.0 );
				EXPECT_FALSE( Image::InvertByGivensQR( n, singular.data(), kept.data() ) );
				EXPECT_EQ( kept, std::vector<double>( a.size(), 7.0 ) );
			} else {
				EXPECT_TRUE( Image::InvertByGivensQR( n, singular.data(), inverse.data() ) );
				EXPECT_NEAR( inverse[0] * singular[0], 1.0, 1e-15 );
			}
		}
	}
	double one = 1;
	// An order of 0 is a wrong argument and raises an error; false is the answer for singular
	// matrices.
	EXPECT_INTERNAL_ERROR( Image::InvertByGivensQR( 0, &one, &one ) );
}

// Dynamic range: the worked histograms, the facade's answers and clamps.
Image::CDynamicRangeRecord GrayRecord( Image::IImage* image, const Image::CHistogramCalculator& histograms )
{
	// The record takes the address of the calculator, so the caller has to keep the calculator
	// alive as long as the record is used.
	return Image::CDynamicRangeRecord{ image, nullptr, nullptr, &histograms };
}

// Counts shaped as a broad hump over [from, to].
void Hump( Image::THistogram& histogram, int from, int to, int height )
{
	for( int level = from; level <= to; level++ ) {
		const double t = ( level - from + 0.5 ) / ( to - from + 1 );
		// Counts go from about half the height at the ends to one and a half times in the middle,
		// so the hump has definite ends. They are added to what is there, so that several humps
		// can share one histogram.
		histogram[level] += static_cast<int32_t>( height * ( 0.5 + std::sin( 3.14159265 * t ) ) );
	}
}

TEST( TransformationOperationsTest, DynamicRangeFromHistograms )
{
	const CPtr<Image::IImage> gray = RasterImage( cv::Mat( 20, 20, CV_8UC1, cv::Scalar( 0 ) ) );
	const Image::CHistogramCalculator histograms( gray.Ptr() );
	const Image::CDynamicRangeRecord record = GrayRecord( gray.Ptr(), histograms );
	Image::THistogram empty{};
	struct CCase {
		const char* Name;
		int From, To;
		int Low, High;
	};
	// An end that is accepted lies five levels outside the hump: 40 gives 35 and 230 gives 235.
	// Ends too far inside, such as 80 and 200, fall back to 0 and 255, and 3 gives 0 because 3 - 5
	// is negative.
	for( const CCase& c : { CCase{ "40..200", 40, 200, 35, 255 }, CCase{ "80..200", 80, 200, 0, 255 }, CCase{ "3..230", 3, 230, 0, 235 },
			 CCase{ "100..255", 100, 255, 0, 255 } } ) {
		Image::THistogram mask{};
		Hump( mask, c.From, c.To, 1000 );
		// A value that is no level, so a bound that was not written is told from one written as 0.
		int low = -7;
		int high = -7;
		Image::CalculateDynamicRangeFromHistogram( record, mask, empty, low, high );
		EXPECT_EQ( low, c.Low ) << c.Name;
		EXPECT_EQ( high, c.High ) << c.Name;
	}
	// A last level of 255 with a last cluster ending at 240: treated as 240.
	Image::THistogram mask{};
	Hump( mask, 150, 237, 10000 );
	mask[255] = 6;
	Twk::CArray<Image::HistogramClusterizer::CCluster> clusters;
	Image::HistogramClusterizer::Clusterize( Image::CHistogram( mask ), 0, 256, clusters );
	ASSERT_EQ( clusters.size(), 1u );
	// Secures the premise of this case first: if the clusterizer ended the cluster elsewhere, the
	// check of 245 below would say nothing about the 240 rule.
	ASSERT_EQ( clusters[0].End, 240 );
	int low = -7;
	int high = -7;
	Image::CalculateDynamicRangeFromHistogram( record, mask, empty, low, high );
	// The five levels of margin are added to 240 and not to the stray 255, where six pixels lie.
	EXPECT_EQ( high, 245 );
	// No clusters: nothing written.
	low = -7;
	high = -7;
	Image::CalculateDynamicRangeFromHistogram( record, empty, empty, low, high );
	EXPECT_EQ( low, -7 );
	EXPECT_EQ( high, -7 );
	// The area histogram's clusters give both ends: a dark peak at 30 and a light one at 220.
	Image::THistogram area{};
	Hump( area, 20, 40, 3000 );
	Hump( area, 200, 240, 8000 );
	Image::THistogram wide{};
	Hump( wide, 10, 250, 1000 );
	Image::CalculateDynamicRangeFromHistogram( record, wide, area, low, high );
	// A tolerance of 0 makes this an exact comparison, while the light end below may vary within a
	// range.
	EXPECT_NEAR( low, 10, 0 );
	EXPECT_GE( high, 215 );
	EXPECT_LE( high, 250 );
}

TEST( TransformationOperationsTest, DynamicRangeOfPages )
{
	const auto services = Services();
	Image::CBlankImageColor low;
	Image::CBlankImageColor high;
	const CPtr<Image::IRegion> whole = RegionOf( { CRect( 0, 0, 200, 100 ) } );
	// The text region lies inside the mask and encloses the strokes drawn below, which span
	// columns 15..187 and rows 20..79.
	Twk::CArray<CPtr<Image::IRegion>> regions = { RegionOf( { CRect( 10, 10, 190, 90 ) } ) };
	// Black-white pages and empty arrays: 0 and 255.
	const CPtr<Image::IImage> bw = BlackWhiteImage( RandomMask( 200, 100, 3 ) );
	services->CalculateDynamicRange( bw.Ptr(), whole.Ptr(), regions, low, high );
	EXPECT_EQ( low, Image::LevelColor( 0 ) );
	EXPECT_EQ( high, Image::LevelColor( 255 ) );
	// Gray text (ink density 180) on paper (density 40): brightness 75 and 215.
	cv::Mat page( 100, 200, CV_8UC1, cv::Scalar( 40 ) );
	for( int x = 15; x < 185; x += 12 ) {
		cv::rectangle( page, cv::Rect( x, 20, 5, 60 ), cv::Scalar( 180 ), cv::FILLED );
	}
	cv::Mat noise( page.size(), CV_8UC1 );
	// The raster is unsigned, so negative draws are stored as 0 and the noise can only raise the
	// density.
	cv::RNG( 5 ).fill( noise, cv::RNG::NORMAL, 0, 3 );
	page += noise;
	const CPtr<Image::IImage> gray = RasterImage( page );
	services->CalculateDynamicRange( gray.Ptr(), whole.Ptr(), Twk::CArray<CPtr<Image::IRegion>>(), low, high );
	EXPECT_EQ( low, Image::LevelColor( 0 ) );
	EXPECT_EQ( high, Image::LevelColor( 255 ) );
	services->CalculateDynamicRange( gray.Ptr(), whole.Ptr(), regions, low, high );
	// The dark end at most 70, the light end at least 210.
	EXPECT_LE( low.Rgb.Red, 70 );
	EXPECT_GE( high.Rgb.Red, 210 );
	EXPECT_LE( high.Rgb.Red, 225 );
	// The answer must be a complete level record: every field has to match the one built from its
	// red component.
	EXPECT_EQ( low, Image::LevelColor( low.Rgb.Red ) );
	// A mask reaching outside the page is clipped to it.
	services->CalculateDynamicRange( gray.Ptr(), RegionOf( { CRect( -50, -50, 400, 400 ) } ).Ptr(), regions, low, high );
	EXPECT_GE( high.Rgb.Red, 210 );
	// RGB: the same page in gray colours answers like the gray page; on
	// coloured paper the light end is not taken from the paper.
	cv::Mat rgb;
	// Gray rasters hold density and RGB ones hold brightness, so the page is inverted first: paper
	// of 40 becomes 215 and ink of 180 becomes 75.
	cv::cvtColor( 255 - page, rgb, cv::COLOR_GRAY2BGR );
	Image::CBlankImageColor grayLow;
	Image::CBlankImageColor grayHigh;
	// Computed afresh with the plain mask, since low and high now hold the answer for the
	// oversized one.
	services->CalculateDynamicRange( gray.Ptr(), whole.Ptr(), regions, grayLow, grayHigh );
	services->CalculateDynamicRange( RasterImage( rgb ).Ptr(), whole.Ptr(), regions, low, high );
	EXPECT_NEAR( low.Rgb.Red, grayLow.Rgb.Red, 2 );
	EXPECT_NEAR( high.Rgb.Red, grayHigh.Rgb.Red, 2 );
	// A missing page mask is refused, whereas an empty array of regions was accepted above.
	EXPECT_INTERNAL_ERROR( services->CalculateDynamicRange( gray.Ptr(), nullptr, regions, low, high ) );
}

} // namespace
