// The measures of the text skew search: stripe profiles, the exact quality,
// the intensity-profile quality, the band analysis and the zone groups.
#include "image/skew/BandSkewAnalyzer.h"
#include "image/skew/HorzStripesProfiles.h"
#include "image/skew/IntensityProfile.h"
#include "image/skew/Quality.h"
#include "image/skew/TextSkewZones.h"
#include "tests/skew/SkewPages.h"

#include "framework/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

namespace {

using Image::CAngleGroup;
using Image::CBandSkewAnalyzer;
using Image::CHorzStripesProfiles;
using Image::CQuality;
using Image::CSkewSample;
using Image::CZoneRecord;
using SkewTests::BlackWhiteImage;
using TransformTests::RasterImage;

CQuality Q( double value )
{
	return CQuality::FromDouble( value );
}

// Stripe values by their definition, pixel by pixel: the darkness of row r
// of stripe j lands at x + e(r).
std::vector<float> BruteStripe( const cv::Mat& darkness, const CHorzStripesProfiles& p, int stripe )
{
	std::vector<float> values( static_cast<size_t>( p.GetProfileLength() ), 0.0f );
	for( int r = 0; r < CHorzStripesProfiles::StripeHeight; r++ ) {
		const uint8_t* row = darkness.ptr( p.GetStripeFirstRow( stripe ) + r );
		for( int x = 0; x < darkness.cols; x++ ) {
			values[static_cast<size_t>( x + p.GetShifts()[static_cast<size_t>( r )] )] += row[x];
		}
	}
	return values;
}

TEST( HorzStripesProfilesTest, StripesAreCentredInTheHeight )
{
	struct CCase {
		int Height;
		int Stripes;
		int FirstRow;
	};
	for( const CCase c : { CCase{ 100, 6, 5 }, CCase{ 14, 0, 7 }, CCase{ 15, 1, 0 }, CCase{ 44, 2, 7 } } ) {
		CHorzStripesProfiles p;
		p.Calculate( RasterImage( cv::Mat( c.Height, 40, CV_8UC1, cv::Scalar( 9 ) ) ).Ptr(), 0 );
		EXPECT_EQ( p.GetStripeCount(), c.Stripes ) << c.Height;
		if( c.Stripes > 0 ) {
			EXPECT_EQ( p.GetFirstRow(), c.FirstRow ) << c.Height;
			EXPECT_EQ( p.GetStripeFirstRow( c.Stripes - 1 ), c.FirstRow + 15 * ( c.Stripes - 1 ) );
		}
	}
}

TEST( HorzStripesProfilesTest, ShiftsOriginAndLengthFollowTheAngle )
{
	struct CCase {
		double Angle;
		int First;
		int Last;
		double Origin;
		int Extra;
	};
	for( const CCase c : { CCase{ 0, 0, 0, 0, 0 }, CCase{ 25, 0, 6, 3, 6 }, CCase{ -25, 6, 0, 3, 6 }, CCase{ 5, 0, 2, 1, 2 } } ) {
		CHorzStripesProfiles p;
		p.Calculate( RasterImage( cv::Mat( 30, 50, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), c.Angle );
		EXPECT_EQ( p.GetShifts().front(), c.First ) << c.Angle;
		EXPECT_EQ( p.GetShifts().back(), c.Last ) << c.Angle;
		EXPECT_EQ( p.GetShiftOrigin(), c.Origin ) << c.Angle;
		EXPECT_EQ( p.GetProfileLength(), 50 + c.Extra ) << c.Angle;
	}
	EXPECT_EQ( Image::StripeSearchAngles( false ), ( std::vector<double>{ -25, -20, -15, -10, -5, 0, 5, 10, 15, 20, 25 } ) );
	EXPECT_EQ( Image::StripeSearchAngles( true ), ( std::vector<double>{ -12, -8, -4, 0, 4, 8, 12 } ) );
}

TEST( HorzStripesProfilesTest, APixelLandsAtItsRowsShift )
{
	// At 25 degrees a black pixel in a stripe's first row stays at x, one in
	// its last row moves to x + 6.
	for( const bool blackWhite : { true, false } ) {
		for( const int row : { 0, 14 } ) {
			cv::Mat page = cv::Mat::zeros( 15, 40, CV_8UC1 );
			page.at<uint8_t>( row, 20 ) = 255;
			CHorzStripesProfiles p;
			p.Calculate( blackWhite ? BlackWhiteImage( page ).Ptr() : RasterImage( page ).Ptr(), 25 );
			const float* values = p.GetStripeValues( 0 );
			for( int i = 0; i < p.GetProfileLength(); i++ ) {
				EXPECT_EQ( values[i], i == ( row == 0 ? 20 : 26 ) ? 255.0f : 0.0f ) << blackWhite << ' ' << row << ' ' << i;
			}
		}
	}
}

TEST( HorzStripesProfilesTest, ProfilesEqualTheirDefinition )
{
	const cv::Mat gray = TransformTests::RandomRaster( 173, 97, CV_8UC1, 5 );
	const cv::Mat mask = TransformTests::RandomMask( 173, 97, 6 );
	for( const double angle : { -63.0, -25.0, -12.0, -3.3, 0.0, 4.0, 17.5, 25.0, 70.0 } ) {
		for( const bool blackWhite : { true, false } ) {
			CHorzStripesProfiles p;
			p.Calculate( blackWhite ? BlackWhiteImage( mask ).Ptr() : RasterImage( gray ).Ptr(), angle );
			ASSERT_TRUE( p.IsCalculated() );
			for( int j = 0; j < p.GetStripeCount(); j++ ) {
				const std::vector<float> expected = BruteStripe( blackWhite ? mask : gray, p, j );
				ASSERT_EQ( std::vector<float>( p.GetStripeValues( j ), p.GetStripeValues( j ) + p.GetProfileLength() ), expected )
					<< angle << ' ' << blackWhite << ' ' << j;
			}
		}
	}
}

TEST( HorzStripesProfilesTest, ASetIsItsAnglesProfiles )
{
	// Computed together from one pass over the rows, every angle's stripes
	// are those of its own definition; rows black across the whole width
	// and a width that is no multiple of a vector step included.
	cv::Mat mask = TransformTests::RandomMask( 251, 64, 11 );
	mask.row( 20 ).setTo( 255 );
	mask.rowRange( 33, 36 ).setTo( 255 );
	const cv::Mat gray = TransformTests::RandomRaster( 251, 64, CV_8UC1, 12 );
	for( const bool narrow : { false, true } ) {
		for( const bool blackWhite : { true, false } ) {
			Image::CHorzStripesProfileSet set;
			Image::CalculateHorzStripesProfiles( set, blackWhite ? BlackWhiteImage( mask ).Ptr() : RasterImage( gray ).Ptr(), narrow );
			const std::vector<double> angles = Image::StripeSearchAngles( narrow );
			ASSERT_EQ( set.size(), angles.size() );
			for( size_t k = 0; k < set.size(); k++ ) {
				const CHorzStripesProfiles& p = *set[k];
				ASSERT_TRUE( p.IsCalculated() );
				EXPECT_EQ( p.GetAngle(), angles[k] );
				ASSERT_EQ( p.GetStripeCount(), 4 );
				for( int j = 0; j < p.GetStripeCount(); j++ ) {
					ASSERT_EQ( std::vector<float>( p.GetStripeValues( j ), p.GetStripeValues( j ) + p.GetProfileLength() ),
						BruteStripe( blackWhite ? mask : gray, p, j ) )
						<< narrow << ' ' << blackWhite << ' ' << angles[k] << ' ' << j;
				}
			}
		}
	}
}

TEST( HorzStripesProfilesTest, RefusesASecondCalculationAndColour )
{
	CHorzStripesProfiles p;
	p.Calculate( RasterImage( cv::Mat( 30, 30, CV_8UC1, cv::Scalar( 1 ) ) ).Ptr(), 0 );
	EXPECT_THROW( p.Calculate( RasterImage( cv::Mat( 30, 30, CV_8UC1, cv::Scalar( 1 ) ) ).Ptr(), 0 ), Twk::CInternalError );
	CHorzStripesProfiles colour;
	EXPECT_THROW( colour.Calculate( RasterImage( cv::Mat( 30, 30, CV_8UC3, cv::Scalar( 1, 2, 3 ) ) ).Ptr(), 0 ), Twk::CInternalError );
}

TEST( QualityTest, ExactFractions )
{
	EXPECT_EQ( CQuality( Twk::rational( 1, 2 ) ) * CQuality( Twk::rational( 2, 3 ) ), CQuality( Twk::rational( 1, 3 ) ) );
	EXPECT_EQ( ( CQuality( Twk::rational( 1, 2 ) ) * CQuality( Twk::rational( 2, 3 ) ) ).Fraction(), Twk::rational( 1, 3 ) );
	EXPECT_FALSE( CQuality().IsSet() );
	EXPECT_THROW( CQuality().Value(), Twk::CInternalError );
	EXPECT_THROW( Q( 1.5 ), Twk::CInternalError );
	EXPECT_THROW( Q( -0.1 ), Twk::CInternalError );
	EXPECT_THROW( CQuality() * Q( 0.5 ), Twk::CInternalError );
	EXPECT_TRUE( CQuality() < Q( 0 ) );
	// Doubles within 1e-6, by small fractions.
	for( const double x : { 0.0, 1.0, 0.8409, 1.0 / 3, 0.17, 0.123456789, 0.999999, 1e-7 } ) {
		const CQuality q = Q( x );
		EXPECT_NEAR( q.Value(), x, 1e-6 ) << x;
		EXPECT_LE( q.Fraction().Denominator(), 1000000 ) << x;
	}
	EXPECT_EQ( Q( 0.17 ).Fraction(), Twk::rational( 17, 100 ) );
	// Products of many qualities keep a close 32-bit form.
	CQuality product = Q( 1 );
	double expected = 1;
	for( const double x : { 0.8409, 0.985, 0.9859, 0.6633, 0.77, 0.999, 0.3141 } ) {
		product = product * Q( x );
		expected *= Q( x ).Value();
	}
	EXPECT_NEAR( product.Value(), expected, 1e-12 );
	EXPECT_TRUE( Q( 0.5 ) > Q( 0.45 ) );
	EXPECT_TRUE( Q( 0.3 ) == CQuality( Twk::rational( 3, 10 ) ) );
}

TEST( IntensityProfileTest, ShapingFunction )
{
	struct CCase {
		double X;
		double S;
	};
	for( const CCase c : { CCase{ 0, 0 }, CCase{ -3, 0 }, CCase{ 1, std::pow( 0.5, 0.25 ) }, CCase{ 2, std::pow( 16.0 / 17, 0.25 ) },
			 CCase{ 2.0333333333333333, 0.9859 }, CCase{ 0.7, 0.6633 }, CCase{ 1e80, 1 } } ) {
		EXPECT_NEAR( Image::ShapingFunction( c.X ), c.S, 1e-4 ) << c.X;
	}
	EXPECT_NEAR( Image::ShapingFunction( 1 ), 0.8409, 1e-4 );
	EXPECT_NEAR( Image::ShapingFunction( 2 ), 0.9850, 1e-4 );
}

TEST( IntensityProfileTest, FlatProfilesHaveNoQualityInAnyMode )
{
	const std::vector<float> flat( 300, 42.0f );
	for( const int mode : { 0, 1, 2, 3 } ) {
		EXPECT_EQ( Image::CIntensityProfile( flat.data(), 300, 42, 100, 20 ).CalculateQuality( mode ), Q( 0 ) ) << mode;
	}
	// Energy with mode 3 is the internal error.
	std::vector<float> lines( 300 );
	for( size_t i = 0; i < lines.size(); i++ ) {
		lines[i] = i % 20 < 8 ? 200.0f : 10.0f;
	}
	EXPECT_THROW( Image::CIntensityProfile( lines.data(), 300, 80, 8000, 20 ).CalculateQuality( 3 ), Twk::CInternalError );
	// Without a zone mean or variance the quality is 0 before any measure.
	EXPECT_EQ( Image::CalculateProfileQuality( lines.data(), 300, 0, 8000, 20, 0 ), Q( 0 ) );
	EXPECT_EQ( Image::CalculateProfileQuality( lines.data(), 300, 80, 0, 20, 2 ), Q( 0 ) );
	EXPECT_THROW( Image::CIntensityProfile( lines.data(), 300, 80, 8000, 0 ), Twk::CInternalError );
	EXPECT_THROW( Image::CIntensityProfile( lines.data(), 0, 80, 8000, 20 ), Twk::CInternalError );
}

TEST( IntensityProfileTest, ShortProfilesHaveTheirMeanForBackground )
{
	// 6 w + 1 = 121 values are needed for a moving background.
	std::vector<float> values( 120 );
	for( size_t i = 0; i < values.size(); i++ ) {
		values[i] = static_cast<float>( i % 7 );
	}
	Image::CIntensityProfile shortProfile( values.data(), 120, 3, 4, 20 );
	shortProfile.CalculateQuality( 1 );
	const float mean = std::accumulate( values.begin(), values.end(), 0.0f ) / 120;
	for( const float b : shortProfile.Background() ) {
		EXPECT_FLOAT_EQ( b, mean );
	}
	values.push_back( 0 );
	Image::CIntensityProfile moving( values.data(), 121, 3, 4, 20 );
	moving.CalculateQuality( 1 );
	// Entry 0 is the mean of values 0 to 60, the middle one of all 121.
	EXPECT_FLOAT_EQ( moving.Background()[0], std::accumulate( values.begin(), values.begin() + 61, 0.0f ) / 61 );
	EXPECT_FLOAT_EQ( moving.Background()[60], std::accumulate( values.begin(), values.end(), 0.0f ) / 121 );
	EXPECT_FLOAT_EQ( moving.Background()[120], std::accumulate( values.begin() + 60, values.end(), 0.0f ) / 61 );
}

TEST( IntensityProfileTest, EvennessOfASineAndOfSpikes )
{
	// A short profile's detail is the profile less its mean: a sine over
	// whole periods has evenness 2/3, so mode 2 is mode 0 times
	// S(0.7 + 0.3 (2/3) / 0.15) = 0.9859; isolated spikes give near S(0.7).
	std::vector<float> sine( 120 );
	for( size_t i = 0; i < sine.size(); i++ ) {
		sine[i] = static_cast<float>( 100 + 50 * std::sin( 2 * std::numbers::pi * static_cast<double>( i ) / 12 ) );
	}
	Image::CIntensityProfile wave( sine.data(), 120, 100, 1250, 20 );
	const double ratio = wave.CalculateQuality( 2 ).Value() / wave.CalculateQuality( 0 ).Value();
	EXPECT_NEAR( ratio, Image::ShapingFunction( 0.7 + 0.3 * ( 2.0 / 3 ) / 0.15 ), 1e-5 );
	EXPECT_NEAR( ratio, 0.9859, 1e-4 );
	// Narrow spikes every 48 samples: evenness about 0.02, so the factor is
	// close to S(0.7) = 0.6633.
	std::vector<float> spikes( 480, 0.0f );
	for( size_t i = 16; i < spikes.size(); i += 48 ) {
		spikes[i] = 1000;
	}
	Image::CIntensityProfile peaks( spikes.data(), 480, 20.8, 20000, 100 );
	const double spikeRatio = peaks.CalculateQuality( 2 ).Value() / peaks.CalculateQuality( 0 ).Value();
	EXPECT_GT( spikeRatio, Image::ShapingFunction( 0.7 ) - 1e-5 );
	EXPECT_LT( spikeRatio, Image::ShapingFunction( 0.75 ) );
}

TEST( IntensityProfileTest, RegularLinesBeatNoise )
{
	// Lines of a period of 20 samples against noise of the same variance.
	std::vector<float> lines( 800 );
	std::vector<float> noise( 800 );
	std::mt19937 random( 3 );
	std::uniform_real_distribution<float> uniform( 0, 1 );
	for( size_t i = 0; i < lines.size(); i++ ) {
		lines[i] = i % 20 < 8 ? 90.0f : 10.0f;
		noise[i] = uniform( random ) < 0.4f ? 90.0f : 10.0f;
	}
	for( const int mode : { 0, 2 } ) {
		const CQuality regular = Image::CalculateProfileQuality( lines.data(), 800, 42, 1536, 20, mode );
		const CQuality random = Image::CalculateProfileQuality( noise.data(), 800, 42, 1536, 20, mode );
		EXPECT_GT( regular.Value(), 0.5 ) << mode;
		EXPECT_GT( regular.Value(), 2 * random.Value() ) << mode;
	}
}

TEST( BandSkewAnalyzerTest, FitParabola )
{
	double a = 0, b = 0, c = 0;
	const double squares[] = { 1, 4, 9 };
	Image::FitParabola( squares, 3, 1.0, a, b, c );
	EXPECT_DOUBLE_EQ( a, 1 );
	EXPECT_DOUBLE_EQ( b, 4 );
	EXPECT_DOUBLE_EQ( c, 4 );
	// 80 samples of an exact parabola: the normalising products pass 32 bits.
	for( const int n : { 5, 21, 74, 80, 201 } ) {
		std::vector<double> y( static_cast<size_t>( n ) );
		for( int i = 0; i < n; i++ ) {
			const double x = ( i - ( n - 1 ) / 2.0 ) * 0.2;
			y[static_cast<size_t>( i )] = -0.3 * x * x + 0.05 * x + 0.7;
		}
		Image::FitParabola( y.data(), n, 0.2, a, b, c );
		EXPECT_NEAR( a, -0.3, 1e-9 ) << n;
		EXPECT_NEAR( b, 0.05, 1e-9 ) << n;
		EXPECT_NEAR( c, 0.7, 1e-9 ) << n;
	}
	EXPECT_THROW( Image::FitParabola( squares, 2, 1.0, a, b, c ), Twk::CInternalError );
	EXPECT_THROW( Image::FitParabola( squares, 3, 0.0, a, b, c ), Twk::CInternalError );
}

std::vector<CSkewSample> Samples( const std::vector<double>& qualities, double first, double step )
{
	std::vector<CSkewSample> samples;
	for( size_t i = 0; i < qualities.size(); i++ ) {
		samples.push_back( CSkewSample{ first + step * static_cast<double>( i ), Q( qualities[i] ) } );
	}
	return samples;
}

TEST( BandSkewAnalyzerTest, BestSample )
{
	struct CCase {
		const char* Name;
		std::vector<double> Qualities;
		double Ratio;
		int Best;
	};
	const CCase cases[] = {
		{ "peak at -25", { 0.7, 0.5, 0.3, 0.2, 0.1 }, 0.5, -1 },
		{ "peak at +25", { 0.1, 0.2, 0.3, 0.5, 0.7 }, 0.5, -1 },
		{ "interior peak", { 0.1, 0.2, 0.6, 0.2, 0.1 }, 0.5, 2 },
		{ "first of equal bests", { 0.1, 0.6, 0.2, 0.6, 0.1 }, 0.5, -1 },
		// Best 0.6 at -5, a rival 0.4 at +10 standing 0.1 above both
		// neighbours: 0.4 > 0.36.
		{ "rival", { 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.3, 0.6, 0.3, 0.2, 0.1, 0.2, 0.1, 0.3, 0.4, 0.3, 0.1, 0.1, 0.1, 0.1 }, 0.5, -1 },
		// A low bump: rise 0.05 >= 0.012 but 0.25 <= 0.36 and 0.05 <= 0.18.
		{ "low bump", { 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.3, 0.6, 0.3, 0.2, 0.1, 0.2, 0.1, 0.2, 0.25, 0.2, 0.1, 0.1, 0.1, 0.1 }, 0.5, 8 },
		{ "ends at half", { 0.3, 0.4, 0.6, 0.4, 0.3 }, 0.5, 2 },
		{ "end above half", { 0.31, 0.4, 0.6, 0.4, 0.3 }, 0.5, -1 },
		{ "ends at 0.9 in the 1-degree search", { 0.54, 0.58, 0.6, 0.58, 0.54 }, 0.9, 2 },
		{ "end above 0.9", { 0.55, 0.58, 0.6, 0.58, 0.54 }, 0.9, -1 },
		{ "none", {}, 0.5, -1 },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( CBandSkewAnalyzer::FindBestSample( Samples( c.Qualities, -25, 2.5 ), c.Ratio ), c.Best ) << c.Name;
	}
}

// The stripe profiles of an image at the search angles (or the given ones).
Image::CHorzStripesProfileSet ProfilesOf( Image::IImage* image, const std::vector<double>& angles )
{
	Image::CHorzStripesProfileSet set;
	for( const double angle : angles ) {
		set.push_back( std::make_unique<CHorzStripesProfiles>() );
		set.back()->Calculate( image, angle );
	}
	return set;
}

TEST( BandSkewAnalyzerTest, ProfilesBetweenSearchAnglesAreBlended )
{
	// One black pixel in the first row of the only stripe: at 5 degrees its
	// shift is one column less than at 0 degrees, so a trial angle between
	// them splits it over two columns by the weights, and within 2 percent
	// of the step from a search angle it stays whole in that angle's column.
	cv::Mat page = cv::Mat::zeros( 15, 60, CV_8UC1 );
	page.at<uint8_t>( 0, 30 ) = 255;
	const Twk::CPtr<Image::IImage> image = RasterImage( page );
	const Image::CHorzStripesProfileSet set = ProfilesOf( image.Ptr(), { -25, 0, 5, 25 } );
	CBandSkewAnalyzer analyzer( set, 60, 15, 10, 20, 0 );
	const std::vector<Image::CStripeRange> ranges = analyzer.ToStripeRanges( { { 0, 15 } } );
	ASSERT_EQ( ranges.size(), 1u );
	const float full = 255.0f / 15;
	struct CCase {
		double Angle;
		std::vector<float> Share; // of the lower profile's column and the next
	};
	for( const CCase& c : { CCase{ 2.5, { 0.5f, 0.5f } }, CCase{ 0.09, { 1.0f, 0.0f } }, CCase{ 0.11, { 0.978f, 0.022f } },
			 CCase{ 4.91, { 0.0f, 1.0f } }, CCase{ 1.25, { 0.75f, 0.25f } } } ) {
		analyzer.CalculateProfile( ranges, c.Angle );
		const std::vector<float>& profile = analyzer.GetProfile();
		// The right-most highest column.
		const auto column = profile.rend() - 1 - std::max_element( profile.rbegin(), profile.rend() );
		float total = 0;
		for( const float v : profile ) {
			total += v;
		}
		EXPECT_NEAR( total, full, 1e-4 ) << c.Angle;
		// The lower profile's column is the one further right.
		const int right = c.Share[0] >= c.Share[1] ? static_cast<int>( column ) : static_cast<int>( column ) + 1;
		EXPECT_NEAR( profile[static_cast<size_t>( right )], c.Share[0] * full, 1e-3 ) << c.Angle;
		EXPECT_NEAR( profile[static_cast<size_t>( right - 1 )], c.Share[1] * full, 1e-3 ) << c.Angle;
	}
}

// An analyzer keeps its buffers from one profile to the next: every profile
// must equal the one a fresh analyzer makes, whatever came before it. Two
// ranges of more stripes than are added at once; on the narrow page the
// steep angles slant the zone by more than its width, so that fewer
// stripes reach the profile's ends.
TEST( BandSkewAnalyzerTest, AProfileDoesNotDependOnTheOnesBefore )
{
	std::mt19937 random( 7 );
	for( const int width : { 300, 40 } ) {
		cv::Mat page( 400, width, CV_8UC1 );
		for( int y = 0; y < page.rows; y++ ) {
			for( int x = 0; x < page.cols; x++ ) {
				page.at<uint8_t>( y, x ) = static_cast<uint8_t>( 1 + random() % 255 );
			}
		}
		const Twk::CPtr<Image::IImage> image = RasterImage( page );
		const Image::CHorzStripesProfileSet set = ProfilesOf( image.Ptr(), Image::StripeSearchAngles( false ) );
		const std::vector<Image::CRowRange> rows = { { 0, 170 }, { 230, 400 } };
		CBandSkewAnalyzer reused( set, width, 400, cv::mean( page )[0], 20, 0 );
		const std::vector<Image::CStripeRange> ranges = reused.ToStripeRanges( rows );
		ASSERT_EQ( ranges.size(), 2u );
		for( const double angle : { 0.0, 11.0, -0.3, -11.0, 7.7, 0.0, 2.5, -6.0 } ) {
			reused.CalculateProfile( ranges, angle );
			CBandSkewAnalyzer fresh( set, width, 400, cv::mean( page )[0], 20, 0 );
			fresh.CalculateProfile( ranges, angle );
			ASSERT_FALSE( fresh.GetProfile().empty() ) << width << " " << angle;
			EXPECT_EQ( reused.GetProfile(), fresh.GetProfile() ) << width << " " << angle;
		}
	}
}

TEST( BandSkewAnalyzerTest, RefusesSetsThatDoNotReachTheRange )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( cv::Mat( 60, 60, CV_8UC1, cv::Scalar( 3 ) ) );
	const Image::CHorzStripesProfileSet narrow = ProfilesOf( image.Ptr(), Image::StripeSearchAngles( true ) );
	EXPECT_THROW( CBandSkewAnalyzer( narrow, 60, 60, 10, 20, 0 ), Twk::CInternalError );
	EXPECT_NO_THROW( CBandSkewAnalyzer( narrow, 60, 60, 10, 20, CBandSkewAnalyzer::NarrowRange ) );
	EXPECT_THROW( CBandSkewAnalyzer( narrow, 61, 60, 10, 20, CBandSkewAnalyzer::NarrowRange ), Twk::CInternalError );
	const Image::CHorzStripesProfileSet decreasing = ProfilesOf( image.Ptr(), { 25, 0, -25 } );
	EXPECT_THROW( CBandSkewAnalyzer( decreasing, 60, 60, 10, 20, 0 ), Twk::CInternalError );
	EXPECT_THROW( CBandSkewAnalyzer( Image::CHorzStripesProfileSet(), 60, 60, 10, 20, 0 ), Twk::CInternalError );
	const Image::CHorzStripesProfileSet wide = ProfilesOf( image.Ptr(), Image::StripeSearchAngles( false ) );
	EXPECT_EQ( CBandSkewAnalyzer( wide, 60, 60, 10, 20, 0 ).GetZeroIndex(), 5 );
}

// Lines of a period along a slant: rows of black bars 4 rows thick every 12
// rows, each moving left by tan(angle) per row downward.
cv::Mat SlantedLines( int width, int height, double angle )
{
	cv::Mat page = cv::Mat::zeros( height, width, CV_8UC1 );
	const double t = std::tan( angle * std::numbers::pi / 180 );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			const double p = x + y * t + 1000;
			if( std::fmod( p, 12.0 ) < 4 ) {
				page.at<uint8_t>( y, x ) = 255;
			}
		}
	}
	return page;
}

TEST( BandSkewAnalyzerTest, ZonesGetTheirLinesAngle )
{
	for( const double angle : { -7.3, -0.5, 0.0, 0.3, 2.2, 5.0, 11.0 } ) {
		const cv::Mat page = SlantedLines( 600, 400, angle );
		const Twk::CPtr<Image::IImage> image = RasterImage( page );
		const Image::CHorzStripesProfileSet set = ProfilesOf( image.Ptr(), Image::StripeSearchAngles( false ) );
		CBandSkewAnalyzer analyzer( set, 600, 400, cv::mean( page )[0], 20, 0 );
		double found = 0;
		CQuality quality;
		ASSERT_TRUE( analyzer.FindZoneAngle( { { 0, 300 } }, found, quality ) ) << angle;
		EXPECT_NEAR( found, angle, 0.1 ) << angle;
		EXPECT_GE( quality.Value(), 0.17 ) << angle;
	}
	// A blank zone below 1 percent of the darkness has no angle.
	cv::Mat half = SlantedLines( 600, 400, 3 );
	half( cv::Rect( 0, 200, 600, 200 ) ).setTo( 0 );
	const Twk::CPtr<Image::IImage> image = RasterImage( half );
	const Image::CHorzStripesProfileSet set = ProfilesOf( image.Ptr(), Image::StripeSearchAngles( false ) );
	CBandSkewAnalyzer analyzer( set, 600, 400, cv::mean( half )[0], 20, 0 );
	double found = 0;
	CQuality quality;
	EXPECT_FALSE( analyzer.FindZoneAngle( { { 250, 400 } }, found, quality ) );
	EXPECT_TRUE( analyzer.FindZoneAngle( { { 0, 180 } }, found, quality ) );
	EXPECT_NEAR( found, 3, 0.1 );
}

TEST( TextSkewZonesTest, ZonesOverlapByHalf )
{
	const std::vector<CZoneRecord> nine = Image::CreateZones( 900, 96 );
	ASSERT_EQ( nine.size(), 9u );
	const int starts[] = { 0, 91, 182, 273, 364, 454, 545, 636, 727 };
	for( size_t i = 0; i < nine.size(); i++ ) {
		ASSERT_EQ( nine[i].Rows.size(), 1u );
		EXPECT_EQ( nine[i].Rows[0].first, starts[i] );
		EXPECT_EQ( nine[i].Rows[0].second, starts[i] + 173 );
		EXPECT_FALSE( nine[i].Found );
		EXPECT_FALSE( nine[i].Quality.IsSet() );
	}
	const std::vector<CZoneRecord> one = Image::CreateZones( 150, 96 );
	ASSERT_EQ( one.size(), 1u );
	EXPECT_EQ( one[0].Rows[0], Image::CRowRange( 0, 150 ) );
	// At 0 dots per inch zones are 120 rows long.
	const std::vector<CZoneRecord> unknown = Image::CreateZones( 600, 0 );
	ASSERT_EQ( unknown.size(), 9u );
	EXPECT_EQ( unknown.back().Rows[0], Image::CRowRange( 480, 600 ) );
}

std::vector<CZoneRecord> FoundZones( const std::vector<double>& angles, double quality = 0.5, int length = 100 )
{
	std::vector<CZoneRecord> zones;
	for( size_t i = 0; i < angles.size(); i++ ) {
		CZoneRecord zone;
		const int start = static_cast<int>( i ) * length / 2;
		zone.Rows.emplace_back( static_cast<int16_t>( start ), static_cast<int16_t>( start + length ) );
		if( !std::isnan( angles[i] ) ) {
			zone.Found = true;
			zone.Angle = angles[i];
			zone.Quality = Q( quality );
		}
		zones.push_back( zone );
	}
	return zones;
}

TEST( TextSkewZonesTest, TheSplitFallsWhereTheAngleChanges )
{
	std::vector<CZoneRecord> zones = FoundZones( { -1.0, -1.1, -0.9, 0.5, 0.6 } );
	const int split = Image::FindSplitZone( zones );
	EXPECT_EQ( split, 3 );
	const CAngleGroup before = Image::CalculateGroupAngle( zones, 0, split, 100 );
	const CAngleGroup after = Image::CalculateGroupAngle( zones, split, 5, 100 );
	EXPECT_NEAR( before.Angle, -1.0, 1e-12 );
	EXPECT_NEAR( after.Angle, 0.55, 1e-12 );
	EXPECT_EQ( before.ZonesUsed, 3 );
	EXPECT_EQ( before.RowsCovered, 200 );
	EXPECT_EQ( after.RowsCovered, 150 );
	// Below 0.8 degrees apart, or with a single found zone, no split.
	std::vector<CZoneRecord> close = FoundZones( { -0.2, -0.1, -0.2, 0.5, 0.4 } );
	EXPECT_EQ( Image::FindSplitZone( close ), -1 );
	std::vector<CZoneRecord> single = FoundZones( { NAN, 3.0, NAN } );
	EXPECT_EQ( Image::FindSplitZone( single ), -1 );
}

TEST( TextSkewZonesTest, OutliersLeaveTheGroup )
{
	// A zone at 3 degrees among zones at 0: the spread stays small, so the
	// threshold is 0.04 and the zone is excluded.
	std::vector<CZoneRecord> zones = FoundZones( { 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0 } );
	const CAngleGroup group = Image::CalculateGroupAngle( zones, 0, 7, 100 );
	EXPECT_TRUE( zones[2].Excluded );
	EXPECT_EQ( group.ZonesUsed, 6 );
	EXPECT_EQ( group.Angle, 0.0 );
	EXPECT_EQ( group.Spread, 0.0 );
	// Rows of the used zones: 0 to 150 and 150 to 400 touch, so 400.
	EXPECT_EQ( group.RowsCovered, 400 );
	// Mean quality 0.5, no spread, coverage p = 4: 0.5 x (0.7 + 0.3 x 4 / 5).
	EXPECT_NEAR( group.FinalQuality.Value(), 0.5 * ( 0.7 + 0.3 * 4 / 5 ), 1e-6 );
	// Statistics weigh the angles by quality and length.
	std::vector<CZoneRecord> weighted = FoundZones( { 1.0, 2.0 } );
	weighted[1].Quality = Q( 0.25 );
	const CAngleGroup mean = Image::CalculateGroupStatistics( weighted, 0, 2 );
	EXPECT_NEAR( mean.Angle, ( 0.5 * 1 + 0.25 * 2 ) / 0.75, 1e-12 );
	EXPECT_NEAR( mean.MeanQuality.Value(), 0.375, 1e-6 );
	EXPECT_FALSE( Image::CalculateGroupStatistics( weighted, 0, 0 ).MeanQuality.IsSet() );
}

TEST( TextSkewZonesTest, GroupsOfTooFewZonesHaveNoQuality )
{
	CAngleGroup group;
	group.ZonesUsed = 1;
	group.RowsCovered = 100;
	group.MeanQuality = Q( 0.8 );
	// 1 zone of 5 considered is below floor(0.4 x 5) = 2; of 4, floor 1.6 = 1 is enough.
	EXPECT_EQ( Image::CalculateGroupQuality( group, 5, 100 ), Q( 0 ) );
	EXPECT_GT( Image::CalculateGroupQuality( group, 4, 100 ).Value(), 0 );
	// Spread 0.64 / 3 halves the quality; full coverage of zone 0 gives 0.85.
	group.Spread = 0.64 / 3;
	EXPECT_NEAR( Image::CalculateGroupQuality( group, 1, 100 ).Value(), 0.8 * 0.5 * 0.85, 1e-6 );
}

TEST( TextSkewZonesTest, GroupFiltering )
{
	const auto group = []( double quality ) {
		CAngleGroup g;
		g.FinalQuality = Q( quality );
		return g;
	};
	struct CCase {
		const char* Name;
		std::vector<double> Qualities;
		double Coverage;
		uint32_t Flags;
		size_t Kept;
	};
	const CCase cases[] = {
		{ "exactly the threshold stays", { 0.17 }, 1.0, 0, 1 },
		{ "below it goes", { 0.169999 }, 1.0, 0, 0 },
		{ "the coverage weight counts", { 0.2 }, 0.8, 0, 0 },
		{ "relaxed", { 0.06 }, 1.0, CBandSkewAnalyzer::RelaxedThresholds, 1 },
		{ "a quarter of the better goes", { 0.8, 0.2 }, 1.0, 0, 1 },
		{ "above a quarter stays", { 0.8, 0.21 }, 1.0, 0, 2 },
	};
	for( const CCase& c : cases ) {
		std::vector<CAngleGroup> groups;
		for( const double q : c.Qualities ) {
			groups.push_back( group( q ) );
		}
		Image::FilterGroups( groups, c.Coverage, c.Flags );
		EXPECT_EQ( groups.size(), c.Kept ) << c.Name;
	}
}

} // namespace

TEST( IntensityProfileTest, ProfilesSideBySideHaveTheirOwnQualities )
{
	// Lines of varied periods and noise, of lengths that differ by more than
	// the background window, a flat one and two too short for a moving
	// background, in groups of every size (up to eight lanes filled).
	std::mt19937 random( 11 );
	std::uniform_real_distribution<float> uniform( 0, 1 );
	std::vector<std::vector<float>> profiles;
	for( const int length : { 800, 731, 1200, 121, 960, 90, 803, 1500, 640, 1033, 700, 950, 1210, 860 } ) {
		std::vector<float> values( static_cast<size_t>( length ) );
		const int period = 14 + length % 11;
		for( size_t i = 0; i < values.size(); i++ ) {
			values[i] = ( static_cast<int>( i ) % period < 6 ? 120.0f : 15.0f ) + 30 * uniform( random );
		}
		profiles.push_back( std::move( values ) );
	}
	profiles.emplace_back( 500, 42.0f );
	std::vector<const float*> pointers;
	std::vector<int> lengths;
	for( const std::vector<float>& p : profiles ) {
		pointers.push_back( p.data() );
		lengths.push_back( static_cast<int>( p.size() ) );
	}
	// The four lanes of processors without AVX2 too.
	for( const bool narrow : { false, true } ) {
		Image::CProfileQualities lanes( narrow );
		for( const int mode : { 0, 1, 2 } ) {
			for( size_t first = 0; first < profiles.size(); first++ ) {
				for( size_t count = 1; first + count <= profiles.size(); count += 2 ) {
					std::vector<CQuality> found( count );
					lanes.Calculate( pointers.data() + first, lengths.data() + first, static_cast<int>( count ), 42, 1536, 20, mode, found.data() );
					for( size_t k = 0; k < count; k++ ) {
						const size_t i = first + k;
						EXPECT_EQ( found[k], Image::CalculateProfileQuality( pointers[i], lengths[i], 42, 1536, 20, mode ) )
							<< "narrow " << narrow << " mode " << mode << " profile " << i << " of " << first << " + " << count;
					}
				}
			}
		}
	}
	Image::CProfileQualities qualities;
	// Without a zone mean every quality is 0; a bad mode is the internal error.
	std::vector<CQuality> found( 4 );
	qualities.Calculate( pointers.data(), lengths.data(), 4, 0, 1536, 20, 0, found.data() );
	for( const CQuality& q : found ) {
		EXPECT_EQ( q, Q( 0 ) );
	}
	EXPECT_THROW( qualities.Calculate( pointers.data(), lengths.data(), 4, 42, 1536, 20, 3, found.data() ), Twk::CInternalError );
}
