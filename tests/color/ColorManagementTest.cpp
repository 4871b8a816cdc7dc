// The colour-management helper over the helper module and the built-in
// table, with and without the module, and the seven colour converters.
#include "image/color/ColorConverters.h"
#include "image/color/ColorManagementSystemHelper.h"
#include "image/color/ImageColorTransformManager.h"

#include "framework/Factory.h"

#include "tests/support/TestSupport.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

using Image::IColorManagementSystemHelper;
using Image::IColorTransform;
using Twk::CPtr;
using TProfile = Image::ColorManagement::TProfile;

// Every test starts and ends with the module searched for.
class ColorManagementTest : public testing::Test {
protected:
	void SetUp() override { Image::ColorManagement::Testing::SetModuleAbsent( false ); }
	// TearDown runs even when a fatal assertion leaves WithoutTheModule early, before that test
	// clears the flag itself. Without it the setting would carry over into the tests that follow.
	void TearDown() override { Image::ColorManagement::Testing::SetModuleAbsent( false ); }

	// Asks for the helper on each call and stores nothing. The tests rely on this to see whether
	// two calls share one object, and whether a call after the module flag changes gets a
	// different one.
	static CPtr<IColorManagementSystemHelper> Helper() { return Image::GetColorManagementSystemHelper(); }
};

// A file that cannot be opened gives an empty vector and not an error, because the stream iterator
// is then at its end from the start. The caller has to check for that.
std::vector<uint8_t> ReadFile( const char* path )
{
	std::ifstream file( path, std::ios::binary );
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( file ), std::istreambuf_iterator<char>() );
}

TEST_F( ColorManagementTest, HelperIsOneObjectOverTheModule )
{
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	// The first pointer is still held here, so the second request must find the living object
	// instead of making another.
	EXPECT_EQ( helper.Ptr(), Helper().Ptr() );
	ASSERT_TRUE( helper->IsAvailable() );
	// Two default profiles are two handles, each released on its own.
	const TProfile first = helper->GetDefaultCMYKProfile();
	const TProfile second = helper->GetDefaultCMYKProfile();
	ASSERT_NE( first, nullptr );
	ASSERT_NE( second, nullptr );
	EXPECT_NE( first, second );
	helper->ReleaseProfile( first );
	// Reading the second profile after the first is released would fail if the two shared one
	// underlying handle. The handle goes straight to Little CMS, so a TProfile is usable as a
	// library profile handle.
	EXPECT_EQ( cmsGetColorSpace( second ), cmsSigCmykData );
	helper->ReleaseProfile( second );
	// The predefined profiles: sRGB, CIE XYZ, gray.
	const TProfile rgb = helper->CreateRGBProfile();
	// Whatever the method name suggests, the profile it returns has XYZ as its colour space, as
	// the check below shows.
	const TProfile xyz = helper->CreateLabProfile();
	const TProfile gray = helper->CreateGrayProfile();
	EXPECT_EQ( cmsGetColorSpace( rgb ), cmsSigRgbData );
	EXPECT_EQ( cmsGetColorSpace( xyz ), cmsSigXYZData );
	EXPECT_EQ( cmsGetColorSpace( gray ), cmsSigGrayData );
	for( const TProfile profile : { rgb, xyz, gray } ) {
		helper->ReleaseProfile( profile );
	}
	// With the module present, a profile that cannot be opened is reported as null. An internal
	// error is what the same call gives when the module is absent.
	EXPECT_EQ( helper->OpenProfile( "/nonexistent/profile.icc" ), nullptr );
	// Four bytes cannot even hold the ICC header, which is 128 bytes long.
	EXPECT_EQ( helper->OpenEmbeddedProfile( "junk", 4 ), nullptr );
}

TEST_F( ColorManagementTest, ModuleTransformsEqualTheLibraryCalledDirectly )
{
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	const std::vector<uint8_t> profileBytes = ReadFile( IMAGE_CMYK_PROFILE );
	ASSERT_FALSE( profileBytes.empty() );
	const TProfile cmyk = helper->OpenEmbeddedProfile( profileBytes.data(), profileBytes.size() );
	const TProfile rgb = helper->CreateRGBProfile();
	// Code 9 stands for CMYK doubles in percent and code 0 for 8-bit RGB with red first. The peer
	// transform below names the same two layouts with the library's own constants.
	IColorTransform* transform = helper->CreateColorTransform( cmyk, 9, rgb, 0 );
	ASSERT_NE( transform, nullptr );
	EXPECT_TRUE( transform->IsValid() );
	EXPECT_TRUE( transform->IsOwnedByHelperModule() );

	cmsHPROFILE peerCmyk = cmsOpenProfileFromMem( profileBytes.data(), static_cast<cmsUInt32Number>( profileBytes.size() ) );
	cmsHPROFILE peerRgb = cmsCreate_sRGBProfile();
	// The peer uses perceptual intent and no flags. The byte-for-byte comparison holds only while
	// the module's transform gives the same results as these settings.
	cmsHTRANSFORM peer = cmsCreateTransform( peerCmyk, TYPE_CMYK_DBL, peerRgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0 );
	ASSERT_NE( peer, nullptr );
	// A fixed seed makes the generator yield the same samples on each run, so a mismatch can be
	// reproduced.
	std::mt19937 random( 5 );
	std::vector<double> samples( 4 * 500 );
	for( double& value : samples ) {
		// The remainder runs from 0 to 10000, so inks run from 0 to 100 percent in steps of 0.01;
		// a remainder of 2550 becomes 25.5.
		value = static_cast<double>( random() % 10001 ) / 100;
	}
	std::vector<uint8_t> ours( 3 * 500 );
	std::vector<uint8_t> theirs( 3 * 500 );
	transform->Transform( samples.data(), ours.data(), 500 );
	cmsDoTransform( peer, samples.data(), theirs.data(), 500 );
	// No tolerance is allowed: both sides must give the same 1500 bytes.
	EXPECT_EQ( ours, theirs );
	cmsDeleteTransform( peer );
	cmsCloseProfile( peerRgb );
	cmsCloseProfile( peerCmyk );

	helper->ReleaseColorTransform( transform );
	helper->ReleaseProfile( rgb );
	helper->ReleaseProfile( cmyk );
}

TEST_F( ColorManagementTest, WithoutSourceProfileTheBuiltInTableAnswersCMYK )
{
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	IColorTransform* transform = helper->CreateColorTransform( nullptr, 9, nullptr, 0 );
	ASSERT_NE( transform, nullptr );
	// Tells the two sources of transforms apart: false here means the built-in table answered,
	// while a transform made from real profiles reports true.
	EXPECT_FALSE( transform->IsOwnedByHelperModule() );
	EXPECT_TRUE( transform->HasFloatingPointSource() );
	// White paper and full black through the table made from the default profile.
	const double inks[8] = { 0, 0, 0, 0, 100, 100, 100, 100 };
	uint8_t rgb[6] = {};
	transform->Transform( inks, rgb, 2 );
	EXPECT_GE( rgb[0], 235 );
	EXPECT_GE( rgb[1], 235 );
	EXPECT_GE( rgb[2], 235 );
	// The sum bounds the three channels together, an average of 30 each, so a slightly tinted
	// black still passes.
	EXPECT_LE( rgb[3] + rgb[4] + rgb[5], 90 );
	helper->ReleaseColorTransform( transform );
	// Other source formats without a profile get nothing.
	for( const uint32_t format : { 0u, 1u, 3u, 7u, 8u, 10u } ) {
		EXPECT_EQ( helper->CreateColorTransform( nullptr, format, nullptr, 0 ), nullptr ) << format;
	}
}

TEST_F( ColorManagementTest, TableAgreesWithTheProfileItWasMadeFrom )
{
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	const TProfile cmyk = helper->GetDefaultCMYKProfile();
	const TProfile rgb = helper->CreateRGBProfile();
	// The deleter is a captureless lambda so that it converts to a plain function pointer, and it
	// therefore has to fetch the helper again. The local helper is declared earlier and destroyed
	// later, so the transform is released through the same object.
	std::unique_ptr<IColorTransform, void ( * )( IColorTransform* )> table( helper->CreateColorTransform( nullptr, 2, nullptr, 1 ),
		[]( IColorTransform* t ) { Image::GetColorManagementSystemHelper()->ReleaseColorTransform( t ); } );
	// Same codes as the table transform, but with an explicit source profile, which sends the
	// request to the module.
	IColorTransform* module = helper->CreateColorTransform( cmyk, 2, rgb, 1 );
	std::mt19937 random( 9 );
	int worst = 0;
	for( int i = 0; i < 2000; i++ ) {
		uint8_t inks[4];
		for( uint8_t& ink : inks ) {
			// Inks stop at 240, the last grid position that is itself an ink byte: 240 >> 4 is
			// node 15 with fraction 0. Inks from 241 to 255 would also blend in node 16, which
			// stands for ink 256 and lies outside the range of a byte.
			ink = static_cast<uint8_t>( random() % 241 );
		}
		uint8_t a[3];
		uint8_t b[3];
		table->Transform( inks, a, 1 );
		module->Transform( inks, b, 1 );
		for( int k = 0; k < 3; k++ ) {
			// The bytes are promoted to int before the subtraction, so a negative difference
			// survives until std::abs.
			worst = std::max( worst, std::abs( a[k] - b[k] ) );
		}
	}
	// A grid of 16 levels between nodes: the profile's curvature shows a little.
	EXPECT_LE( worst, 12 );
	helper->ReleaseColorTransform( module );
	helper->ReleaseProfile( rgb );
	helper->ReleaseProfile( cmyk );
}

TEST_F( ColorManagementTest, WithoutTheModule )
{
	Image::ColorManagement::Testing::SetModuleAbsent( true );
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	EXPECT_FALSE( helper->IsAvailable() );
	EXPECT_INTERNAL_ERROR( helper->GetDefaultCMYKProfile() );
	EXPECT_INTERNAL_ERROR( helper->CreateRGBProfile() );
	EXPECT_INTERNAL_ERROR( helper->CreateLabProfile() );
	EXPECT_INTERNAL_ERROR( helper->CreateGrayProfile() );
	EXPECT_INTERNAL_ERROR( helper->OpenProfile( "x.icc" ) );
	// The value 1 is no real handle, so the refusal must come before anything reads through the
	// pointer.
	EXPECT_INTERNAL_ERROR( helper->ReleaseProfile( reinterpret_cast<TProfile>( 1 ) ) );
	// The CMYK table needs no module, so this request still succeeds while the profile calls above
	// raise errors. Code 7 below has no table to fall back on and gets null.
	IColorTransform* transform = helper->CreateColorTransform( nullptr, 9, nullptr, 0 );
	ASSERT_NE( transform, nullptr );
	helper->ReleaseColorTransform( transform );
	EXPECT_EQ( helper->CreateColorTransform( nullptr, 7, nullptr, 0 ), nullptr );
	// Every converter refuses to start, the calibrated RGB one included.
	const double matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::IDeviceCMYKToRGBConverter>( u"Image.DeviceCMYKToRGBConverter" )->Initialize() );
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::ICalRGBToRGBConverter>( u"Image.CalRGBToRGBConverter" )->Initialize( 1, 1, 1, matrix, 1, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::ILabToRGBConverter>( u"Image.LabToRGBConverter" )->Initialize( 1, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::ICalGrayToGrayConverter>( u"Image.CalGrayToGrayConverter" )->Initialize( 1, 1, 1, 1 ) );
	// Even this converter, which falls back when a profile does not match, raises an error when
	// the module is missing.
	EXPECT_INTERNAL_ERROR( Twk::CreateObject<Image::IColorConverterFromThreeComponentsICCBasedColorSpace>(
		u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace" )->Initialize( nullptr ) );
	// A helper made without the module stays so; the next one looks again.
	Image::ColorManagement::Testing::SetModuleAbsent( false );
	EXPECT_FALSE( helper->IsAvailable() );
	EXPECT_TRUE( Helper()->IsAvailable() );
}

TEST( ColorConversionTest, CalRGBAndLabMaths )
{
	// The members are the gammas, the white point and the matrix, in that order. With gamma 1 and
	// an identity matrix, full input must come out as the white point itself.
	const Image::CCalRGBCalibration calibration{ { 1, 1, 1 }, { 0.9505, 1, 1.089 }, { 1, 0, 0, 0, 1, 0, 0, 0, 1 } };
	double x = 0;
	double y = 0;
	double z = 0;
	Image::ColorConversion::CalRGBToXYZ( calibration, 1, 1, 1, x, y, z );
	EXPECT_DOUBLE_EQ( x, 0.9505 );
	EXPECT_DOUBLE_EQ( y, 1 );
	EXPECT_DOUBLE_EQ( z, 1.089 );
	// Each matrix row belongs to one of X, Y and Z, and its result is divided by the row's sum and
	// multiplied by the white point. The inputs 0.5, 0.5 and 0.25 become 0.25, 0.5 and 0.5 after
	// gamma. Row 2, 2, 0 then gives 1.5 / 4 x 1 = 0.375 for x, and the other rows give 1 and 1.75.
	const Image::CCalRGBCalibration gamma{ { 2, 1, 0.5 }, { 1, 2, 4 }, { 2, 2, 0, 0, 1, 1, 1, 0, 3 } };
	Image::ColorConversion::CalRGBToXYZ( gamma, 0.5, 0.5, 0.25, x, y, z );
	EXPECT_DOUBLE_EQ( x, ( 0.25 * 2 + 0.5 * 2 ) * 1 / 4 );
	EXPECT_DOUBLE_EQ( y, ( 0.5 + 0.5 ) * 2 / 2 );
	EXPECT_DOUBLE_EQ( z, ( 0.25 + 0.5 * 3 ) * 4 / 4 );

	const double white[3] = { 0.9505, 1, 1.089 };
	// (100 + 16) / 116 is 1 and its cube is 1, so L* 100 with no a* or b* returns the white point.
	Image::ColorConversion::LabToXYZ( white, 100, 0, 0, x, y, z );
	EXPECT_NEAR( x, 0.9505, 1e-15 );
	EXPECT_NEAR( y, 1, 1e-15 );
	EXPECT_NEAR( z, 1.089, 1e-15 );
	Image::ColorConversion::LabToXYZ( white, 0, 0, 0, x, y, z );
	EXPECT_NEAR( y, 0, 1e-15 );
	// Just below 6/29 the linear segment.
	Image::ColorConversion::LabToXYZ( white, 8, 0, 0, x, y, z );
	// (8 + 16) / 116 equals 6/29, the point where the linear and cubic segments meet, so y is
	// about 0.008856 on either of them.
	EXPECT_NEAR( y, ( 24.0 / 116 - 4.0 / 29 ) * 0.12841854934601665, 1e-15 );
}

TEST_F( ColorManagementTest, CalibratedRGBConverter )
{
	const auto converter = Twk::CreateObject<Image::ICalRGBToRGBConverter>( u"Image.CalRGBToRGBConverter" );
	Image::CRGBColor out{};
	// Convert before Initialize is an error and does not yield a default colour.
	EXPECT_INTERNAL_ERROR( converter->Convert( out, 0, 0, 0 ) );
	const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	converter->Initialize( 1, 1, 1, identity, 0.9505, 1, 1.089 );
	converter->Convert( out, 1, 1, 1 );
	EXPECT_GE( out.Red, 254 );
	EXPECT_GE( out.Green, 254 );
	EXPECT_GE( out.Blue, 254 );
	EXPECT_EQ( converter->Convert( out, 0, 0, 0 ), ( Image::CRGBColor{ 0, 0, 0 } ) );
	// Linear light 0.003, below 0.0031308, on the 12.92 slope: 0.03876 x 255 = 9.9 on green, red and blue below 0.
	converter->Initialize( 1, 1, 1, identity, 1, 0.003 / 1.8760108, 1 );
	EXPECT_EQ( converter->Convert( out, 0, 1, 0 ), ( Image::CRGBColor{ 0, 10, 0 } ) );
	// Out of range and NaN inputs are clamped; a second Initialize replaces the calibration.
	converter->Initialize( 1, 1, 1, identity, 0.9505, 1, 1.089 );
	// NaN is treated as 0, like the negative inputs, since the result is black.
	EXPECT_EQ( converter->Convert( out, NAN, -5, -1e300 ), ( Image::CRGBColor{ 0, 0, 0 } ) );
	Image::CRGBColor high{};
	converter->Convert( high, 7, 1e300, 1 );
	// Separate output variables keep the two results apart, so neither conversion can overwrite
	// the other before they are compared.
	EXPECT_EQ( high, converter->Convert( out, 1, 1, 1 ) );
}

TEST_F( ColorManagementTest, ProfileConverters )
{
	// Device CMYK: no ink is paper white, full ink near black, through the default profile.
	const auto cmyk = Twk::CreateObject<Image::IDeviceCMYKToRGBConverter>( u"Image.DeviceCMYKToRGBConverter" );
	Image::CRGBColor rgb{};
	EXPECT_INTERNAL_ERROR( cmyk->Convert( rgb, 0, 0, 0, 0 ) );
	cmyk->Initialize();
	// A second Initialize is refused here, unlike in the calibrated RGB converter, which accepts
	// new values.
	EXPECT_INTERNAL_ERROR( cmyk->Initialize() );
	cmyk->Convert( rgb, 0, 0, 0, 0 );
	EXPECT_GE( std::min( { rgb.Red, rgb.Green, rgb.Blue } ), 235 );
	// The converter takes inks from 0 to 1, whereas the floating-point transforms take percent.
	cmyk->Convert( rgb, 1, 1, 1, 1 );
	EXPECT_LE( rgb.Red + rgb.Green + rgb.Blue, 90 );
	Image::CRGBColor clamped{};
	// Clamping turns 5, NaN, -1 and 2 into 1, 0, 0 and 1.
	EXPECT_EQ( cmyk->Convert( clamped, 5, NAN, -1, 2 ), cmyk->Convert( rgb, 1, 0, 0, 1 ) );

	// Lab: the white point is white, L* 0 black.
	const auto lab = Twk::CreateObject<Image::ILabToRGBConverter>( u"Image.LabToRGBConverter" );
	lab->Initialize( 0.9642, 1, 0.8249 );
	lab->Convert( rgb, 100, 0, 0 );
	EXPECT_GE( std::min( { rgb.Red, rgb.Green, rgb.Blue } ), 250 );
	EXPECT_EQ( lab->Convert( rgb, 0, 0, 0 ), ( Image::CRGBColor{ 0, 0, 0 } ) );
	EXPECT_INTERNAL_ERROR( lab->Initialize( 1, 1, 1 ) );

	// Calibrated gray: inverted levels, 0 for white.
	const auto gray = Twk::CreateObject<Image::ICalGrayToGrayConverter>( u"Image.CalGrayToGrayConverter" );
	gray->Initialize( 0.9642, 1, 0.8249, 1 );
	Image::CGrayColor level = 7;
	EXPECT_LE( gray->Convert( level, 1 ), 3 );
	EXPECT_EQ( gray->Convert( level, 0 ), 255 );
	// Mid gray is only bounded loosely, away from both ends. The next check reads the level that
	// this call stored, so the order of the two matters.
	EXPECT_GT( gray->Convert( level, 0.5 ), 40 );
	EXPECT_LT( level, 215 );
}

TEST_F( ColorManagementTest, ICCBasedConvertersFallBack )
{
	const CPtr<IColorManagementSystemHelper> helper = Helper();
	const TProfile cmykProfile = helper->GetDefaultCMYKProfile();
	const TProfile grayProfile = helper->CreateGrayProfile();
	const TProfile rgbProfile = helper->CreateRGBProfile();

	// A matching profile is used; one of another channel count falls back.
	const auto three = Twk::CreateObject<Image::IColorConverterFromThreeComponentsICCBasedColorSpace>(
		u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace" );
	// True means that the given profile is in use; false means that the converter works through
	// its fallback.
	EXPECT_TRUE( three->Initialize( rgbProfile ) );
	Image::CRGBColor rgb{};
	// Pure red comes out as 0, 0, 255 because the colour lists blue first and red last.
	EXPECT_EQ( three->Convert( rgb, 1, 0, 0 ), ( Image::CRGBColor{ 0, 0, 255 } ) );
	EXPECT_INTERNAL_ERROR( three->Initialize( rgbProfile ) );
	const auto fallenThree = Twk::CreateObject<Image::IColorConverterFromThreeComponentsICCBasedColorSpace>(
		u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace" );
	EXPECT_FALSE( fallenThree->Initialize( cmykProfile ) );
	// In the fallback the three components are taken as RGB directly, so pure green stays exact.
	EXPECT_EQ( fallenThree->Convert( rgb, 0, 1, 0 ), ( Image::CRGBColor{ 0, 255, 0 } ) );

	const auto one = Twk::CreateObject<Image::IColorConverterFromOneComponentICCBasedColorSpace>(
		u"Image.ColorConverterFromOneComponentICCBasedColorSpace" );
	EXPECT_FALSE( one->Initialize( rgbProfile ) );
	Image::CGrayColor level = 0;
	// Gray levels are inverted in the fallback too: component 1 is white and gives 0.
	EXPECT_EQ( one->Convert( level, 1 ), 0 );
	EXPECT_EQ( one->Convert( level, 0 ), 255 );
	const auto oneGray = Twk::CreateObject<Image::IColorConverterFromOneComponentICCBasedColorSpace>(
		u"Image.ColorConverterFromOneComponentICCBasedColorSpace" );
	EXPECT_TRUE( oneGray->Initialize( grayProfile ) );
	EXPECT_EQ( oneGray->Convert( level, NAN ), 255 );

	const auto four = Twk::CreateObject<Image::IColorConverterFromFourComponentsICCBasedColorSpace>(
		u"Image.ColorConverterFromFourComponentsICCBasedColorSpace" );
	EXPECT_TRUE( four->Initialize( cmykProfile ) );
	const auto cmyk = Twk::CreateObject<Image::IDeviceCMYKToRGBConverter>( u"Image.DeviceCMYKToRGBConverter" );
	cmyk->Initialize();
	Image::CRGBColor viaDevice{};
	// Both sides go through the default CMYK profile, so they must agree exactly. This line also
	// fills viaDevice, which the fallback check below reuses.
	EXPECT_EQ( four->Convert( rgb, 0.2, 0.4, 0.1, 0.3 ), cmyk->Convert( viaDevice, 0.2, 0.4, 0.1, 0.3 ) );
	const auto fallenFour = Twk::CreateObject<Image::IColorConverterFromFourComponentsICCBasedColorSpace>(
		u"Image.ColorConverterFromFourComponentsICCBasedColorSpace" );
	EXPECT_FALSE( fallenFour->Initialize( grayProfile ) );
	EXPECT_EQ( fallenFour->Convert( rgb, 0.2, 0.4, 0.1, 0.3 ), viaDevice );

	// The caller's profiles stay the caller's.
	for( const TProfile profile : { cmykProfile, grayProfile, rgbProfile } ) {
		// The converters are still alive here and are destroyed after this loop, so their
		// destructors must not touch these handles.
		helper->ReleaseProfile( profile );
	}
}

} // namespace
