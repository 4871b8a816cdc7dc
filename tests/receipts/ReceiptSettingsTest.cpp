// The receipt finder's settings (defaults, accessors, the record byte by
// byte, a round trip, later versions and cut records) and the low-contrast
// receipt detector on its histogram cases beside a per-pixel skewness.
#include "image/receipts/LowContrastReceiptDetector.h"
#include "image/receipts/ReceiptFinderParams.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Image::IReceiptFinderParams;
using TestSupport::CBytes;

// One row of the settings table. Both accessors go through double, which holds any 32-bit integer
// exactly, so integer and floating settings share one loop. IsDouble picks the width in the stored
// record, 8 bytes or 4.
struct CSetting {
	const char* Name;
	std::function<double( const IReceiptFinderParams& )> Get;
	std::function<void( IReceiptFinderParams&, double )> Set;
	double Default;
	double Changed;
	bool IsDouble;
};

template<class T>
CSetting Setting( const char* name, T ( IReceiptFinderParams::*get )() const, void ( IReceiptFinderParams::*set )( T ), double value, double changed )
{
	// The cast back to T loses nothing only while the rows of integer settings give whole numbers
	// in T's range.
	return { name, [get]( const IReceiptFinderParams& p ) { return double( ( p.*get )() ); },
		[set]( IReceiptFinderParams& p, double v ) { ( p.*set )( static_cast<T>( v ) ); }, value, changed, std::is_same_v<T, double> };
}

using P = IReceiptFinderParams;
// The row order is the order of the stored record, because the test builds its expected bytes by
// walking this table. A new setting has to be placed where the record stores it. The changed
// values include zero, negatives, 101 and 1e300, so the setters have to keep what they are given
// without clamping.
const CSetting Settings[] = {
	Setting( "MorphologySize", &P::GetMorphologySize, &P::SetMorphologySize, 0, -3 ),
	Setting( "WorkingImageSize", &P::GetWorkingImageSize, &P::SetWorkingImageSize, 355, 0 ),
	Setting( "MinEdgeStrength", &P::GetMinEdgeStrength, &P::SetMinEdgeStrength, 1, 300 ),
	Setting( "MinSegmentLength", &P::GetMinSegmentLength, &P::SetMinSegmentLength, 4.47, -1.25 ),
	Setting( "MinLinkDistance", &P::GetMinLinkDistance, &P::SetMinLinkDistance, 0.9948, 2.5 ),
	Setting( "LinkDistanceFactor", &P::GetLinkDistanceFactor, &P::SetLinkDistanceFactor, 0.4, 0.75 ),
	Setting( "LevelCount", &P::GetLevelCount, &P::SetLevelCount, 23, 7 ),
	Setting( "GradientDeadZone", &P::GetGradientDeadZone, &P::SetGradientDeadZone, 0, 9 ),
	Setting( "MinDominantDirectionPercent", &P::GetMinDominantDirectionPercent, &P::SetMinDominantDirectionPercent, 43, 101 ),
	Setting( "LineRegionWidth", &P::GetLineRegionWidth, &P::SetLineRegionWidth, 1, 4 ),
	Setting( "DirectionBinCount", &P::GetDirectionBinCount, &P::SetDirectionBinCount, 26, 27 ),
	Setting( "SuppressionWindow", &P::GetSuppressionWindow, &P::SetSuppressionWindow, 10, -10 ),
	Setting( "MaxSidesAngle", &P::GetMaxSidesAngle, &P::SetMaxSidesAngle, 45.0, 1e300 ),
};

// A gray image of the brightness levels, one pixel each (stored inverted).
Twk::CPtr<Image::IImage> Levels( const std::vector<int>& levels )
{
	cv::Mat mat( 1, int( levels.size() ), CV_8UC1 );
	for( size_t i = 0; i < levels.size(); i++ ) {
		// Level 254 is stored as 1 and level 0 as 255.
		mat.at<uint8_t>( 0, int( i ) ) = uint8_t( 255 - levels[i] );
	}
	return TransformTests::RasterImage( mat );
}

// count pixels at level, and two each over [low, low + 99].
std::vector<int> Receipt( int bright, int low )
{
	// With the 200 ramp pixels this makes 1000, so one percent is ten pixels. For low 140 the
	// levels 140 to 144 hold exactly ten, and the expected dark level is the next one, 145.
	std::vector<int> levels( 800, bright );
	for( int level = low; level < low + 100; level++ ) {
		levels.push_back( level );
		levels.push_back( level );
	}
	return levels;
}

// Deviations are taken as mean minus level, so a tail on the dark side gives a positive skew. The
// variance must not be zero: a uniform list would divide zero by zero.
double PixelSkew( const std::vector<int>& levels )
{
	double mean = 0;
	for( const int l : levels ) {
		mean += l;
	}
	mean /= double( levels.size() );
	double m2 = 0;
	double m3 = 0;
	for( const int l : levels ) {
		m2 += ( mean - l ) * ( mean - l );
		m3 += ( mean - l ) * ( mean - l ) * ( mean - l );
	}
	m2 /= double( levels.size() );
	m3 /= double( levels.size() );
	return m3 / std::pow( m2, 1.5 );
}

} // namespace

TEST( ReceiptSettingsTest, FinderParams )
{
	// This object keeps its defaults to the end and is the target of the failing loads.
	const auto byName = Image::CreateObject<IReceiptFinderParams>( u"Image.ReceiptFinderParams" );
	const Twk::CPtr<IReceiptFinderParams> changed = new Image::CReceiptFinderParams;
	for( const CSetting& s : Settings ) {
		SCOPED_TRACE( s.Name );
		EXPECT_EQ( s.Get( *byName ), s.Default );
		s.Set( *changed, s.Changed );
		EXPECT_EQ( s.Get( *changed ), s.Changed );
	}
	// The version, then the settings in order: 4-byte integers and doubles.
	const CBytes defaults = TestSupport::StoreRecord( *byName );
	// The leading byte is the version, 0.
	CBytes expected{ 0 };
	for( const CSetting& s : Settings ) {
		const size_t at = expected.size();
		expected.resize( at + ( s.IsDouble ? 8 : 4 ) );
		if( s.IsDouble ) {
			std::memcpy( expected.data() + at, &s.Default, 8 );
		} else {
			const int32_t value = int32_t( s.Default );
			std::memcpy( expected.data() + at, &value, 4 );
		}
	}
	// One version byte, nine integers of 4 bytes and four doubles of 8: 1 + 36 + 32 = 69.
	ASSERT_EQ( expected.size(), 69u );
	EXPECT_EQ( defaults, expected );

	const CBytes record = TestSupport::StoreRecord( *changed );
	const Twk::CPtr<IReceiptFinderParams> loaded = new Image::CReceiptFinderParams;
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	for( const CSetting& s : Settings ) {
		EXPECT_EQ( s.Get( *loaded ), s.Changed ) << s.Name;
	}
	// A later version, and cut short anywhere: the settings stay.
	CBytes later = record;
	later[0] = 1;
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *byName, later ), Twk::ERR_BAD_ARCHIVE_VERSION );
	// The lengths run from an empty record to one byte short of the whole.
	for( size_t size = 0; size < record.size(); size++ ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *byName, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
	}
	// The refused records carried the changed values, so a load that assigned settings before it
	// failed would show up in these bytes.
	EXPECT_EQ( TestSupport::StoreRecord( *byName ), defaults );
}

TEST( ReceiptSettingsTest, LowContrastDetector )
{
	const auto detector = Image::CreateObject<Image::ILowContrastReceiptDetector>( u"Image.LowContrastReceiptDetector" );
	const struct {
		const char* Name;
		std::vector<int> Levels;
		int Dark;
		int Bright;
		bool Detected;
	} cases[] = {
		{ "receipt", Receipt( 254, 140 ), 145, 254, true },
		{ "dark text far below", Receipt( 254, 40 ), 45, 254, false },
		{ "paper not white", Receipt( 240, 140 ), 145, 240, false },
		// Two levels: the 1 % and 19 % bounds meet.
		{ "bright bound raised", [] {
			 // Ten pixels at 0 are exactly one percent of 1000, so the dark level moves on to 253.
			 // The bright level would land there too and is expected one higher, at 254.
			 std::vector<int> l( 990, 253 );
			 l.insert( l.end(), 10, 0 );
			 return l;
		 }(),
			253, 254, true },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Indexed by brightness, not by the inverted value that the image of the same case stores.
		uint32_t histogram[256] = {};
		for( const int l : c.Levels ) {
			histogram[l]++;
		}
		const auto measures = Image::CLowContrastReceiptDetector::Measure( histogram );
		EXPECT_EQ( measures.Dark, c.Dark );
		EXPECT_EQ( measures.Bright, c.Bright );
		EXPECT_NEAR( measures.Skew, PixelSkew( c.Levels ), 1e-9 );
		EXPECT_EQ( measures.Detected, c.Detected );
		EXPECT_EQ( detector->Detect( Levels( c.Levels ).Ptr() ), c.Detected );
	}
	uint32_t receipt[256] = {};
	for( const int l : Receipt( 254, 140 ) ) {
		receipt[l]++;
	}
	const auto measures = Image::CLowContrastReceiptDetector::Measure( receipt );
	// The mean is 0.8 * 254 + 0.2 * 189.5 = 241.1. The bright pixels add 0.8 * 12.9² = 133.13 and
	// the ramp 0.2 * ( 51.6² + 833.25 ) = 699.16, together 832.29.
	EXPECT_NEAR( measures.Variance, 832.29, 0.005 );
	EXPECT_NEAR( measures.Skew, 2.15, 0.005 );

	// An RGB receipt of the same luminance answers alike.
	cv::Mat rgb( 1, 1000, CV_8UC3 );
	const std::vector<int> levels = Receipt( 254, 140 );
	for( int i = 0; i < 1000; i++ ) {
		// Colour samples hold the brightness itself, without the inversion of the gray images.
		rgb.at<cv::Vec3b>( 0, i ) = cv::Vec3b( uint8_t( levels[size_t( i )] ), uint8_t( levels[size_t( i )] ), uint8_t( levels[size_t( i )] ) );
	}
	EXPECT_TRUE( detector->Detect( TransformTests::RasterImage( rgb ).Ptr() ) );
	// Uniform and black-white images are no receipts; null is refused.
	EXPECT_FALSE( detector->Detect( Levels( std::vector<int>( 500, 254 ) ).Ptr() ) );
	EXPECT_FALSE( detector->Detect( TransformTests::BlackWhiteImage( cv::Mat( 10, 10, CV_8UC1, cv::Scalar( 1 ) ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( nullptr ) );
}
