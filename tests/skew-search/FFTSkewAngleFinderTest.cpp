// The FFT skew finder: the page sizes it refuses, works at and enlarges, the
// profile steps on made profiles (peaks, drops, interpolation, the choice of
// the answer), the spectrum's storage, and ruled pages turned both ways.
#include "image/skew/FFTSkewAngleFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Image::CFFTSkewAngleFinder;
using TransformTests::RasterImage;

Twk::CSize SizeOf( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

TEST( FFTSkewAngleFinderTest, RefusesSmallPagesAndReadsOnlyAfterASearch )
{
	CFFTSkewAngleFinder finder;
	EXPECT_INTERNAL_ERROR( finder.GetMainAngle() );
	EXPECT_INTERNAL_ERROR( finder.GetAngles() );
	for( const cv::Size size : { cv::Size( 127, 2000 ), cv::Size( 2000, 127 ) } ) {
		cv::Mat page = cv::Mat::zeros( size, CV_8UC1 );
		SkewTests::Rule( page, size.width / 2.0, size.height / 2.0, 100, 3, 0 );
		EXPECT_FALSE( finder.FindSkewAngles( RasterImage( page ).Ptr() ) );
		EXPECT_EQ( finder.GetMainAngle(), 0.0 );
		EXPECT_TRUE( finder.GetAngles().empty() );
	}
	EXPECT_INTERNAL_ERROR( finder.FindSkewAngles( nullptr ) );
	EXPECT_INTERNAL_ERROR( finder.FindSkewAngles( RasterImage( cv::Mat::zeros( 200, 200, CV_8UC1 ), 204, 196 ).Ptr() ) );
}

TEST( FFTSkewAngleFinderTest, WorkingSizesAndEnlargements )
{
	struct CCase {
		Twk::CSize Page;
		Twk::CSize Working;
		int Factor;
	};
	const CCase cases[] = {
		{ { 4000, 3000 }, { 1024, 768 }, 1 },
		{ { 300, 200 }, { 300, 200 }, 3 },
		{ { 2480, 3508 }, { 724, 1024 }, 1 },
		{ { 1024, 1024 }, { 1024, 1024 }, 1 },
		{ { 513, 128 }, { 513, 128 }, 1 },
		{ { 512, 128 }, { 512, 128 }, 2 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CFFTSkewAngleFinder::GetWorkingSize( c.Page ), c.Working ) << c.Page.cx << " x " << c.Page.cy;
		EXPECT_EQ( CFFTSkewAngleFinder::GetEnlargementFactor( c.Working ), c.Factor ) << c.Page.cx << " x " << c.Page.cy;
	}
	// The prepared images themselves.
	for( const auto& [page, prepared] : { std::pair( cv::Size( 4000, 3000 ), Twk::CSize( 1024, 768 ) ), std::pair( cv::Size( 300, 200 ), Twk::CSize( 900, 600 ) ) } ) {
		const Twk::CPtr<Image::IImage> image = RasterImage( cv::Mat( page, CV_8UC1, cv::Scalar( 20 ) ) );
		EXPECT_EQ( SizeOf( CFFTSkewAngleFinder::PrepareImage( image.Ptr() ).Ptr() ), prepared );
	}
	EXPECT_INTERNAL_ERROR( CFFTSkewAngleFinder::CalculateSpectrum( RasterImage( cv::Mat::zeros( 10, 1025, CV_8UC1 ) ).Ptr() ) );
}

TEST( FFTSkewAngleFinderTest, UniformPageHasAFlatProfile )
{
	CFFTSkewAngleFinder finder;
	EXPECT_FALSE( finder.FindSkewAngles( RasterImage( cv::Mat( 600, 800, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr() ) );
	EXPECT_TRUE( finder.GetAngles().empty() );
	std::vector<double> folded;
	EXPECT_FALSE( CFFTSkewAngleFinder::FoldProfile( std::vector<double>( 512, 7.5 ), folded ) );
}

TEST( FFTSkewAngleFinderTest, FoldsDirectionsAQuarterTurnApart )
{
	std::vector<double> profile( 512, 0.0 );
	profile[3] = 1;
	profile[259] = 2;
	profile[100] = 1.5;
	std::vector<double> folded;
	ASSERT_TRUE( CFFTSkewAngleFinder::FoldProfile( profile, folded ) );
	ASSERT_EQ( folded.size(), 256u );
	EXPECT_EQ( folded[3], 1.0 );
	EXPECT_EQ( folded[100], 0.5 );
	EXPECT_EQ( folded[0], 0.0 );
}

// A profile of 256 values: a low floor with the given peaks.
std::vector<double> Profile( const std::vector<std::pair<int, double>>& peaks, double floor = 0.1 )
{
	std::vector<double> folded( 256, floor );
	for( const auto& [index, value] : peaks ) {
		folded[static_cast<size_t>( index )] = value;
	}
	return folded;
}

TEST( FFTSkewAngleFinderTest, PeakCandidatesAndTheirDrops )
{
	// Peaks at 10 (1.0), 40 (0.9), 80 (0.8, on a shoulder), 120 (0.7 below the level), a plateau at 200.
	std::vector<double> folded = Profile( { { 10, 1.0 }, { 40, 0.9 }, { 80, 0.8 }, { 120, 0.7 }, { 200, 0.95 }, { 201, 0.95 } } );
	folded[79] = 0.77;
	folded[78] = 0.76;
	folded[77] = 0.78;
	folded[81] = 0.7;
	const std::vector<CFFTSkewAngleFinder::CPeak> candidates = CFFTSkewAngleFinder::FindPeakCandidates( folded );
	ASSERT_EQ( candidates.size(), 4u );
	EXPECT_EQ( candidates[0].Index, 10 );
	EXPECT_EQ( candidates[1].Index, 40 );
	EXPECT_EQ( candidates[2].Index, 80 );
	EXPECT_EQ( candidates[3].Index, 77 );
	// 80 drops 0.04 to the left and 77 0.02 to the right: not kept; 40
	// drops 0.8 both ways.
	const std::vector<CFFTSkewAngleFinder::CPeak> kept = CFFTSkewAngleFinder::SelectPeaks( folded, candidates );
	ASSERT_EQ( kept.size(), 2u );
	EXPECT_EQ( kept[0].Index, 10 );
	EXPECT_EQ( kept[1].Index, 40 );
	// The first candidate passes whatever its drops; circular neighbours at the ends.
	const std::vector<double> edge = Profile( { { 0, 1.0 }, { 255, 0.99 } } );
	const std::vector<CFFTSkewAngleFinder::CPeak> edgeCandidates = CFFTSkewAngleFinder::FindPeakCandidates( edge );
	ASSERT_EQ( edgeCandidates.size(), 1u );
	EXPECT_EQ( edgeCandidates[0].Index, 0 );
	EXPECT_EQ( CFFTSkewAngleFinder::SelectPeaks( edge, edgeCandidates ).size(), 1u );
}

TEST( FFTSkewAngleFinderTest, PeakAngles )
{
	// Equal neighbours: no interpolation; above 45 degrees a quarter turn back.
	EXPECT_DOUBLE_EQ( CFFTSkewAngleFinder::GetPeakAngle( Profile( { { 200, 1.0 } } ), 200 ), -19.6875 );
	EXPECT_DOUBLE_EQ( CFFTSkewAngleFinder::GetPeakAngle( Profile( { { 100, 1.0 } } ), 100 ), 35.15625 );
	EXPECT_DOUBLE_EQ( CFFTSkewAngleFinder::GetPeakAngle( Profile( { { 0, 1.0 } } ), 0 ), 0.0 );
	// A higher right neighbour moves the peak right: (0.6 - 0.1) / 2 / 0.9 of a step.
	std::vector<double> folded = Profile( { { 5, 1.0 }, { 6, 0.6 } } );
	EXPECT_NEAR( CFFTSkewAngleFinder::GetPeakAngle( folded, 5 ), ( 5 + 0.5 / 2 / 0.9 ) * 90.0 / 256, 1e-12 );
	folded = Profile( { { 255, 1.0 }, { 254, 0.6 } } );
	EXPECT_NEAR( CFFTSkewAngleFinder::GetPeakAngle( folded, 255 ), ( 255 - 0.5 / 2 / 0.9 ) * 90.0 / 256 - 90, 1e-12 );
}

TEST( FFTSkewAngleFinderTest, AnswerFromTheKeptPeaks )
{
	struct CCase {
		std::vector<double> Peaks;
		double Main;
		std::vector<double> Angles;
	};
	const CCase cases[] = {
		{ { 0.05 }, 0, { 0 } },
		{ { -0.1 }, 0, { 0 } },
		{ { 0.2 }, 0.2, { 0.2 } },
		{ { 1.0, 3.0 }, 2.0, { 1.0, 3.0 } },
		{ { 1.0, 5.5 }, 1.0, { 1.0, 5.5 } },
		{ { 0.05, -0.1 }, 0, { 0.05, -0.1 } },
		{ { 1.0, 3.0, 2.0 }, 2.0, { 1.0, 3.0 } },
	};
	for( const CCase& c : cases ) {
		double main = -99;
		Twk::CArray<double> angles;
		CFFTSkewAngleFinder::CombinePeakAngles( c.Peaks, main, angles );
		EXPECT_DOUBLE_EQ( main, c.Main ) << c.Peaks[0];
		EXPECT_EQ( angles, c.Angles ) << c.Peaks[0];
	}
}

TEST( FFTSkewAngleFinderTest, SpectrumStorage )
{
	Image::CSymmetricConjugateMatrix<Image::CComplex<float>> matrix( 8, 6 );
	EXPECT_EQ( matrix.GetStoredRowCount(), 4 );
	matrix.GetBuffer()[3 * 8 + 7] = Image::CComplex<float>( 1, 2 );
	EXPECT_EQ( matrix.At( -1, 3 ), Image::CComplex<float>( 1, 2 ) );
	EXPECT_EQ( &matrix.At( 7, 3 ), &matrix.At( -1, 3 ) );
	EXPECT_INTERNAL_ERROR( matrix.At( 0, -1 ) );
	EXPECT_INTERNAL_ERROR( matrix.At( 0, 4 ) );
	EXPECT_INTERNAL_ERROR( ( Image::CSymmetricConjugateMatrix<Image::CComplex<float>>( 0, 4 ) ) );
	// A row of 1s gives a spectrum whose row 0 holds its sum in column 0.
	cv::Mat line = cv::Mat::zeros( 4, 1024, CV_8UC1 );
	line.row( 0 ).setTo( 1 );
	const auto spectrum = CFFTSkewAngleFinder::CalculateSpectrum( RasterImage( line ).Ptr() );
	EXPECT_FLOAT_EQ( spectrum->At( 0, 0 ).real(), 1024.0f );
	EXPECT_FLOAT_EQ( spectrum->At( 0, 512 ).real(), 1024.0f );
	EXPECT_NEAR( std::abs( spectrum->At( 3, 0 ) ), 0.0f, 1e-3f );
}

// Rules and a grid turned both ways: the answer within a quarter degree,
// of the rules' sign.
TEST( FFTSkewAngleFinderTest, FindsTheSkewOfRuledPages )
{
	for( const double degrees : { -7.0, -2.0, 0.0, 1.5, 3.0, 12.0 } ) {
		cv::Mat page = cv::Mat::zeros( 2000, 1600, CV_8UC1 );
		// Centres along the turned page's columns: their ends line up across the rules.
		const double a = degrees * 3.14159265358979323846 / 180;
		for( int i = 0; i < 30; i++ ) {
			SkewTests::Rule( page, 800 - std::sin( a ) * ( 55 * i - 800 ), 1000 + std::cos( a ) * ( 55 * i - 800 ), 1200, 4, degrees );
		}
		CFFTSkewAngleFinder finder;
		ASSERT_TRUE( finder.FindSkewAngles( RasterImage( page ).Ptr() ) ) << degrees;
		EXPECT_NEAR( finder.GetMainAngle(), degrees, 0.25 ) << degrees;
		EXPECT_EQ( finder.GetAngles().front() == 0, finder.GetMainAngle() == 0 ) << degrees;
	}
}

} // namespace
