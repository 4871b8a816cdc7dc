// The colour-type detector's gray-level test: a gray page is black-white in
// effect when it splits into one narrow text level and one narrow background
// level far enough apart, with no sizeable group of pixels straying.
#include "image/quality/ImageColorTypeDetector.h"

#include "image/document/ImageDocument.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/quality/QualityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace QualityTests;
using Image::CImageColorTypeDetector;
using Image::CLevelHistograms;
using Image::CLevelPeak;
using Twk::CPtr;

// A gray page of the background brightness with black squares 30 x 30 of
// the text brightness (brightness is 255 - the gray level).
struct CGrayPage {
	cv::Mat Gray;
	cv::Mat Black;
};

CGrayPage SquaresPage( int textBrightness, int backgroundBrightness, int side = 300 )
{
	CGrayPage page{ cv::Mat( side, side, CV_8UC1, cv::Scalar( 255 - backgroundBrightness ) ), cv::Mat::zeros( side, side, CV_8UC1 ) };
	for( int y = 20; y + 30 <= side / 2; y += 50 ) {
		for( int x = 20; x + 30 <= side - 20; x += 50 ) {
			page.Gray( cv::Rect( x, y, 30, 30 ) ).setTo( 255 - textBrightness );
			page.Black( cv::Rect( x, y, 30, 30 ) ).setTo( 255 );
		}
	}
	return page;
}

int DetectGray( const CGrayPage& page, int maxText = -1, int minBackground = -1, int dpi = 300 )
{
	CImageColorTypeDetector detector( RasterImage( page.Gray, dpi, dpi ).Ptr(), BlackWhiteImage( page.Black, dpi, dpi ).Ptr(), nullptr, maxText,
		minBackground );
	return detector.DetectColorType( false );
}

TEST( ColorTypeGrayLevelsTest, LevelsOfTextAndBackgroundAgainstTheThresholds )
{
	struct CCase {
		const char* Name;
		int Text, Background, MaxText, MinBackground, Type;
	};
	const CCase cases[] = {
		{ "black on white", 0, 255, -1, -1, 0 },
		{ "text at 120", 120, 255, -1, -1, 0 },
		{ "text at 121", 121, 255, -1, -1, 1 },
		{ "background at 170", 0, 170, -1, -1, 0 },
		{ "background at 169", 0, 169, -1, -1, 1 },
		{ "text over a lower threshold", 60, 255, 59, -1, 1 },
		{ "background under a higher threshold", 0, 230, -1, 231, 1 },
		// Thresholds out of the way: the contrast decides.
		{ "contrast 79", 100, 179, 255, 0, 1 },
		{ "contrast 80", 100, 180, 255, 0, 0 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( DetectGray( SquaresPage( c.Text, c.Background ), c.MaxText, c.MinBackground ), c.Type ) << c.Name;
	}
}

TEST( ColorTypeGrayLevelsTest, PagesWithoutTwoClearLevels )
{
	// No black pixels: no text level, gray.
	CGrayPage blank{ cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 100 ) ), cv::Mat::zeros( 100, 100, CV_8UC1 ) };
	EXPECT_EQ( DetectGray( blank ), 1 );
	// Unless every pixel is pure black or pure white: a fifth of the
	// background black pixels, whose levels no single peak holds.
	CGrayPage salted = SquaresPage( 0, 255 );
	cv::Mat salt = RandomRaster( salted.Gray.cols, salted.Gray.rows, CV_8UC1, 4 ) < 51;
	salted.Gray.setTo( 255, salt & ( salted.Black == 0 ) );
	EXPECT_EQ( DetectGray( salted ), 0 );
	blank.Gray.setTo( 0 );
	EXPECT_EQ( DetectGray( blank ), 0 );
	// Salted with a level of its own it is gray.
	salted.Gray.setTo( 128, salt & ( salted.Black == 0 ) );
	EXPECT_EQ( DetectGray( salted ), 1 );

	// Text in two levels far apart inside one window of 130: two modes.
	CGrayPage twoLevels = SquaresPage( 10, 255 );
	twoLevels.Gray( cv::Rect( 0, 0, 150, 300 ) ).setTo( 255 - 100, twoLevels.Black( cv::Rect( 0, 0, 150, 300 ) ) );
	EXPECT_EQ( DetectGray( twoLevels ), 1 );
}

TEST( ColorTypeGrayLevelsTest, StrayingPixelsMakeAPageGray )
{
	// At 50 dpi wide outlier areas need sides of round (15) pixels: one
	// speck 2 x 2, widened by 5, is 12 wide; a 3 x 3 cluster of specks 4
	// apart becomes one area 24 wide, though each speck is small.
	const auto speckled = []( int count ) {
		CGrayPage page = SquaresPage( 0, 255 );
		for( int i = 0; i < count; i++ ) {
			page.Gray( cv::Rect( 200 + 6 * ( i % 3 ), 200 + 6 * ( i / 3 ), 2, 2 ) ).setTo( 128 );
		}
		return page;
	};
	EXPECT_EQ( DetectGray( speckled( 0 ), -1, -1, 50 ), 0 );
	EXPECT_EQ( DetectGray( speckled( 1 ), -1, -1, 50 ), 0 );
	EXPECT_EQ( DetectGray( speckled( 9 ), -1, -1, 50 ), 1 );
	// One outlier area large enough by itself (diagonal 0.4 x 20 units).
	CGrayPage blot = SquaresPage( 0, 255 );
	blot.Gray( cv::Rect( 200, 200, 6, 6 ) ).setTo( 128 );
	EXPECT_EQ( DetectGray( blot, -1, -1, 30 ), 1 );
	// Pixels near the level (within a quarter of the peak's spread, at
	// least 20) do not stray.
	CGrayPage near = SquaresPage( 0, 255 );
	near.Gray( cv::Rect( 200, 200, 40, 40 ) ).setTo( 20 );
	EXPECT_EQ( DetectGray( near ), 0 );
	near.Gray( cv::Rect( 200, 200, 40, 40 ) ).setTo( 21 );
	EXPECT_EQ( DetectGray( near ), 1 );
}

// A detector over a small page, for its analysis steps.
CImageColorTypeDetector SmallDetector()
{
	const CGrayPage page = SquaresPage( 0, 255, 100 );
	return CImageColorTypeDetector( RasterImage( page.Gray ).Ptr(), BlackWhiteImage( page.Black ).Ptr(), nullptr, -1, -1 );
}

TEST( ColorTypeGrayLevelsTest, AnalysisOfTheLevelHistograms )
{
	const CImageColorTypeDetector detector = SmallDetector();
	struct CCase {
		const char* Name;
		int TextLast;    // text uniform over 0..TextLast, 100 each
		int BandPixels;  // at brightness 100
		bool Valid;
		int BandLow;
	};
	const CCase cases[] = {
		{ "a text spread of 69", 75, 500, true, 100 },
		{ "a text spread of 70", 76, 500, false, -1 },
		{ "49 band pixels", 75, 49, true, -1 },
		{ "50 band pixels", 75, 50, true, 100 },
	};
	for( const CCase& c : cases ) {
		CLevelHistograms histograms;
		for( int level = 0; level <= c.TextLast; level++ ) {
			histograms.Text[level] = 100;
		}
		histograms.Background[255] = 1000;
		histograms.Band[100] = static_cast<uint32_t>( c.BandPixels );
		detector.AnalyzeLevelHistograms( histograms );
		EXPECT_EQ( histograms.Valid, c.Valid ) << c.Name;
		EXPECT_EQ( histograms.BandLow, c.BandLow ) << c.Name;
		EXPECT_EQ( histograms.BandHigh, c.BandLow ) << c.Name;
		if( c.Valid ) {
			EXPECT_EQ( histograms.TextPeak.Hi - histograms.TextPeak.Lo, 69 ) << c.Name;
			EXPECT_EQ( histograms.BackgroundPeak.Mean, 255 ) << c.Name;
		}
	}
	// Two modes in the text: no peak, not valid.
	CLevelHistograms twoModes;
	twoModes.Text[10] = 500;
	twoModes.Text[100] = 500;
	twoModes.Background[255] = 1000;
	twoModes.Band[100] = 500;
	detector.AnalyzeLevelHistograms( twoModes );
	EXPECT_FALSE( twoModes.Valid );
	EXPECT_EQ( twoModes.TextPeak.Mean, -1 );
}

// The level peak as written: windows summed one by one, splits scored one by one.
bool ReferenceSingleMode( const uint32_t* h, int lo, int hi, double n, double s )
{
	if( n == 0 ) {
		return true;
	}
	double best = 0;
	for( int t = lo; t <= hi; t++ ) {
		double a = 0;
		double sa = 0;
		for( int k = lo; k <= t; k++ ) {
			a += h[k];
			sa += static_cast<double>( k ) * h[k];
		}
		const double b = n - a;
		best = std::max( best, std::pow( b * sa - ( s - sa ) * a, 2 ) / std::max( a * b, 1.0 ) );
	}
	double v = 0;
	for( int k = lo; k <= hi; k++ ) {
		v += std::pow( k - s / n, 2 ) * h[k];
	}
	return best / std::max( v * n, 1.0 ) < 0.95;
}

bool ReferencePeak( const uint32_t* h, CLevelPeak& peak )
{
	double total = 0;
	for( int k = 0; k < 256; k++ ) {
		total += h[k];
	}
	if( total < 50 ) {
		return true;
	}
	double best = -1;
	int s = 0;
	for( int first = 0; first <= 126; first++ ) {
		double sum = 0;
		for( int k = first; k < first + 130; k++ ) {
			sum += h[k];
		}
		if( sum > best ) {
			best = sum;
			s = first;
		}
	}
	if( 0.9 * total > best ) {
		return false;
	}
	const double q = std::floor( 0.05 * best );
	int lo = s;
	for( double sum = h[lo]; sum < q; sum += h[++lo] ) {
	}
	int hi = s + 129;
	for( double sum = h[hi]; sum < q; sum += h[--hi] ) {
	}
	double n = 0;
	double sum = 0;
	for( int k = lo; k <= hi; k++ ) {
		n += h[k];
		sum += static_cast<double>( k ) * h[k];
	}
	if( !ReferenceSingleMode( h, lo, hi, n, sum ) ) {
		return false;
	}
	peak = CLevelPeak{ lo, hi, static_cast<int>( std::floor( sum / n + 0.5 ) ) };
	return true;
}

TEST( ColorTypeGrayLevelsTest, LevelPeakEqualsTheWrittenSumsOnRandomHistograms )
{
	std::mt19937 random( 5 );
	const auto uniform = [&random]( double low, double high ) { return std::uniform_real_distribution<double>( low, high )( random ); };
	int found = 0;
	int refused = 0;
	int tooFew = 0;
	for( int i = 0; i < 400; i++ ) {
		uint32_t histogram[256] = {};
		const int bumps = 1 + i % 3;
		const double scale = i % 17 == 0 ? 0.002 : 1.0;
		for( int b = 0; b < bumps; b++ ) {
			const double centre = uniform( 0, 255 );
			const double spread = uniform( 0.5, 40 );
			const double height = uniform( 1, 3000 ) * scale;
			for( int k = 0; k < 256; k++ ) {
				histogram[k] += static_cast<uint32_t>( height * std::exp( -std::pow( ( k - centre ) / spread, 2 ) / 2 ) );
			}
		}
		if( i % 5 == 0 ) {
			histogram[static_cast<int>( uniform( 0, 255 ) )] += static_cast<uint32_t>( uniform( 0, 5000 ) );
		}
		CLevelPeak expected;
		CLevelPeak got;
		const bool expectedFound = ReferencePeak( histogram, expected );
		ASSERT_EQ( CImageColorTypeDetector::FindLevelPeak( histogram, got ), expectedFound ) << "histogram " << i;
		ASSERT_EQ( got.Lo, expected.Lo ) << "histogram " << i;
		ASSERT_EQ( got.Hi, expected.Hi ) << "histogram " << i;
		ASSERT_EQ( got.Mean, expected.Mean ) << "histogram " << i;
		if( !expectedFound ) {
			refused++;
		} else if( expected.Mean == -1 ) {
			tooFew++;
		} else {
			found++;
			// The split test over other ranges too.
			const int lo = std::max( 0, expected.Lo - 10 );
			const int hi = std::min( 255, expected.Hi + 10 );
			double n = 0;
			double s = 0;
			for( int k = lo; k <= hi; k++ ) {
				n += histogram[k];
				s += static_cast<double>( k ) * histogram[k];
			}
			ASSERT_EQ( CImageColorTypeDetector::IsSingleMode( histogram, lo, hi, n, s ), ReferenceSingleMode( histogram, lo, hi, n, s ) );
		}
	}
	EXPECT_GT( found, 50 );
	EXPECT_GT( refused, 50 );
	EXPECT_GT( tooFew, 5 );
}

TEST( ColorTypeGrayLevelsTest, DocumentPagesMustFitTogether )
{
	const CGrayPage page = SquaresPage( 0, 255, 100 );
	const CPtr<Image::IImage> black = BlackWhiteImage( page.Black );
	const CPtr<Image::IImage> gray = RasterImage( page.Gray );
	cv::Mat bgr;
	cv::cvtColor( page.Gray, bgr, cv::COLOR_GRAY2BGR );
	const CPtr<Image::IImage> colour = RasterImage( bgr );
	const auto detect = [&]( Image::IImage* c, Image::IImage* g, Image::IImage* b ) {
		const CPtr<Image::IImageDocument> document( new CPagesDocument( c, g, b ) );
		CImageColorTypeDetector detector( document.Ptr(), nullptr, -1, -1 );
		return detector.DetectColorType( false );
	};
	// Neutral colour pages of black squares on white: black-white.
	EXPECT_EQ( detect( colour.Ptr(), gray.Ptr(), black.Ptr() ), 0 );
	EXPECT_EQ( detect( gray.Ptr(), gray.Ptr(), black.Ptr() ), 0 );
	// A gray page that falls back to the black-white page beside a colour page.
	EXPECT_INTERNAL_ERROR( detect( colour.Ptr(), black.Ptr(), black.Ptr() ) );
	// Pages of different sizes, a missing page, a black-white page that is not.
	const CPtr<Image::IImage> smallGray = RasterImage( page.Gray( cv::Rect( 0, 0, 99, 100 ) ).clone() );
	EXPECT_INTERNAL_ERROR( detect( colour.Ptr(), smallGray.Ptr(), black.Ptr() ) );
	EXPECT_INTERNAL_ERROR( detect( colour.Ptr(), gray.Ptr(), BlackWhiteImage( page.Black( cv::Rect( 0, 0, 100, 99 ) ).clone() ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( detect( colour.Ptr(), nullptr, black.Ptr() ) );
	EXPECT_INTERNAL_ERROR( detect( colour.Ptr(), gray.Ptr(), gray.Ptr() ) );
}

} // namespace
