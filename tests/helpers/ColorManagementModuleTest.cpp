// The colour-management helper module through its six exports: profiles from
// files, memory and the built-in kinds, transforms between the sample formats,
// and refusal of damaged profiles and formats that do not fit a profile.
#include "helpers/Vessmar.CMS/ColorManagementApi.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Image::ColorManagement;

// The suite loads the helper module once, looks up its exports by name and calls them through
// static function pointers. Each test gets profiles and transforms through small wrappers that
// record what was opened, and TearDown releases it, so a test that stops early leaks nothing. The
// wrappers start their result at a non-null dummy, which shows that the module itself writes null
// on refusal. A format that does not fit its profile gives an invalid transform object, whereas an
// unknown format or a missing profile gives none.
class ColorManagementModuleTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// RTLD_NOW binds undefined functions at load, so a missing one fails here and not in the
		// middle of a test. RTLD_LOCAL keeps the module's symbols out of the global scope, so they
		// are looked up through the handle.
		module = dlopen( CMS_HELPER_PATH, RTLD_NOW | RTLD_LOCAL );
		ASSERT_NE( module, nullptr ) << dlerror();
		// Initialisation comes before the other exports are used, and TearDownTestSuite mirrors
		// it.
		Entry<void ( * )()>( "InitializeModule" )();
		openEmbeddedProfile = Entry<TOpenEmbeddedProfile>( OpenEmbeddedProfileName );
		openProfile = Entry<TOpenProfile>( OpenProfileName );
		createPredefinedProfile = Entry<TCreatePredefinedProfile>( CreatePredefinedProfileName );
		releaseProfile = Entry<TReleaseProfile>( ReleaseProfileName );
		createColorTransform = Entry<TCreateColorTransform>( CreateColorTransformName );
		releaseColorTransform = Entry<TReleaseColorTransform>( ReleaseColorTransformName );
	}
	static void TearDownTestSuite()
	{
		// The module must still be loaded for this call; after dlclose the stored function
		// pointers lead nowhere.
		Entry<void ( * )()>( "DeinitializeModule" )();
		dlclose( module );
	}

	template<class T>
	static T Entry( const char* name )
	{
		void* address = dlsym( module, name );
		// EXPECT is used because ASSERT returns without a value, which a function returning T
		// cannot do. The cast below checks nothing, so each caller must pair the name with its
		// right type.
		EXPECT_NE( address, nullptr ) << name;
		return reinterpret_cast<T>( address );
	}

	void TearDown() override
	{
		// Transforms go first, so that none outlives the profiles it was made from.
		for( Image::IColorTransform* transform : transforms ) {
			releaseColorTransform( transform );
		}
		for( TProfile profile : profiles ) {
			releaseProfile( profile );
		}
	}

	// Profiles and transforms are released when the test ends.
	TProfile Keep( TProfile profile )
	{
		// Null means that nothing was opened and there is nothing to release. The handle is passed
		// through either way, so a call can be wrapped in place.
		if( profile != nullptr ) {
			profiles.push_back( profile );
		}
		return profile;
	}
	TProfile Predefined( int32_t kind )
	{
		// If the export left its output alone, the caller would see 1 and a check for null would
		// fail.
		TProfile profile = reinterpret_cast<TProfile>( 1 );
		createPredefinedProfile( kind, &profile );
		return Keep( profile );
	}
	TProfile Embedded( const std::vector<uint8_t>& data )
	{
		TProfile profile = reinterpret_cast<TProfile>( 1 );
		openEmbeddedProfile( data.data(), data.size(), &profile );
		return Keep( profile );
	}
	Image::IColorTransform* Transform( TProfile source, uint32_t sourceFormat, TProfile destination, uint32_t destinationFormat )
	{
		Image::IColorTransform* transform = reinterpret_cast<Image::IColorTransform*>( 1 );
		createColorTransform( source, sourceFormat, destination, destinationFormat, 0, &transform );
		if( transform != nullptr ) {
			transforms.push_back( transform );
		}
		return transform;
	}
	// The bytes of an sRGB profile as lcms2 writes it: a real ICC file.
	static std::vector<uint8_t> SrgbProfileBytes()
	{
		cmsHPROFILE profile = cmsCreate_sRGBProfile();
		cmsUInt32Number size = 0;
		// With a null block lcms2 just reports the size needed; the second call fills a block of
		// that size.
		cmsSaveProfileToMem( profile, nullptr, &size );
		std::vector<uint8_t> bytes( size );
		cmsSaveProfileToMem( profile, bytes.data(), &size );
		cmsCloseProfile( profile );
		return bytes;
	}

	// Googletest makes a new fixture object for each test, so what must last for the whole suite
	// is static. The two vectors below are per test and start empty.
	static void* module;
	static TOpenEmbeddedProfile openEmbeddedProfile;
	static TOpenProfile openProfile;
	static TCreatePredefinedProfile createPredefinedProfile;
	static TReleaseProfile releaseProfile;
	static TCreateColorTransform createColorTransform;
	static TReleaseColorTransform releaseColorTransform;

	std::vector<TProfile> profiles;
	std::vector<Image::IColorTransform*> transforms;
};

void* ColorManagementModuleTest::module = nullptr;
TOpenEmbeddedProfile ColorManagementModuleTest::openEmbeddedProfile = nullptr;
TOpenProfile ColorManagementModuleTest::openProfile = nullptr;
TCreatePredefinedProfile ColorManagementModuleTest::createPredefinedProfile = nullptr;
TReleaseProfile ColorManagementModuleTest::releaseProfile = nullptr;
TCreateColorTransform ColorManagementModuleTest::createColorTransform = nullptr;
TReleaseColorTransform ColorManagementModuleTest::releaseColorTransform = nullptr;

// The length checked is that of the expected list, so the caller must supply at least as many
// actual bytes.
void ExpectBytesNear( const uint8_t* actual, std::initializer_list<int> expected, int tolerance )
{
	int i = 0;
	for( const int value : expected ) {
		EXPECT_NEAR( actual[i], value, tolerance ) << "byte " << i;
		i++;
	}
}

TEST_F( ColorManagementModuleTest, ProfileFileTransformsRgbBytesToTheBuiltInRgb )
{
	const std::vector<uint8_t> bytes = SrgbProfileBytes();
	const std::string path = std::string( std::getenv( "TMPDIR" ) != nullptr ? std::getenv( "TMPDIR" ) : "/tmp" ) + "/cms-test-srgb.icc";
	FILE* file = std::fopen( path.c_str(), "wb" );
	ASSERT_NE( file, nullptr );
	ASSERT_EQ( std::fwrite( bytes.data(), 1, bytes.size(), file ), bytes.size() );
	// Closing flushes the buffered bytes, which the module could otherwise miss when it opens the
	// path.
	std::fclose( file );

	TProfile fromFile = nullptr;
	openProfile( path.c_str(), &fromFile );
	Keep( fromFile );
	// Removing the file before the assertion leaves nothing behind if opening failed. It also
	// means that the transform below has to work without the path.
	std::remove( path.c_str() );
	ASSERT_NE( fromFile, nullptr );

	Image::IColorTransform* transform = Transform( fromFile, SF_Rgb8, Predefined( PP_Rgb ), SF_Bgr8 );
	ASSERT_NE( transform, nullptr );
	EXPECT_TRUE( transform->IsValid() );
	EXPECT_TRUE( transform->IsOwnedByHelperModule() );
	EXPECT_FALSE( transform->HasFloatingPointSource() );
	const uint8_t rgb[] = { 10, 20, 200, 255, 255, 255 };
	uint8_t bgr[6] = {};
	// The count is in pixels, not bytes: 2 pixels read and write 6 bytes each. The output order is
	// reversed, so 10, 20, 200 comes out as 200, 20, 10.
	transform->Transform( rgb, bgr, 2 );
	ExpectBytesNear( bgr, { 200, 20, 10, 255, 255, 255 }, 1 );
}

TEST_F( ColorManagementModuleTest, EmbeddedProfileOpensFromACopyOfTheData )
{
	std::vector<uint8_t> bytes = SrgbProfileBytes();
	const TProfile profile = Embedded( bytes );
	ASSERT_NE( profile, nullptr );
	bytes.assign( bytes.size(), 0 ); // the caller's block may go once the profile is open
	// Double samples run from 0 to 1, so 1.0 corresponds to the byte 255.
	const double red[] = { 1.0, 0.0, 0.0 };
	uint8_t out[3] = {};
	Image::IColorTransform* transform = Transform( profile, SF_Double3, Predefined( PP_Rgb ), SF_Rgb8 );
	ASSERT_NE( transform, nullptr );
	EXPECT_TRUE( transform->IsValid() );
	EXPECT_TRUE( transform->HasFloatingPointSource() );
	transform->Transform( red, out, 1 );
	ExpectBytesNear( out, { 255, 0, 0 }, 1 );
}

TEST_F( ColorManagementModuleTest, XyzProfileTakesXyzDoubles )
{
	Image::IColorTransform* transform = Transform( Predefined( PP_Xyz ), SF_XyzDouble, Predefined( PP_Rgb ), SF_Bgr8 );
	ASSERT_NE( transform, nullptr );
	ASSERT_TRUE( transform->IsValid() );
	const double xyz[] = { 0.9642, 1.0, 0.8249, 0.0, 0.0, 0.0 }; // the D50 white, then black
	uint8_t bgr[6] = {};
	transform->Transform( xyz, bgr, 2 );
	// D50 is the white point of the ICC connection space, so it must land on full white, and zero
	// on black.
	ExpectBytesNear( bgr, { 255, 255, 255, 0, 0, 0 }, 1 );
}

TEST_F( ColorManagementModuleTest, GrayProfileTakesBytesAndDoubles )
{
	const TProfile gray = Predefined( PP_Gray );
	const TProfile rgb = Predefined( PP_Rgb );
	Image::IColorTransform* bytes = Transform( gray, SF_Gray8, rgb, SF_Rgb8 );
	ASSERT_NE( bytes, nullptr );
	ASSERT_TRUE( bytes->IsValid() );
	const uint8_t levels[] = { 0, 128, 255 };
	uint8_t out[9] = {};
	bytes->Transform( levels, out, 3 );
	// Each gray level spreads to three equal bytes, so 3 pixels fill 9. Level 128 staying within 2
	// of 128 means that the gray and RGB tone curves nearly agree.
	ExpectBytesNear( out, { 0, 0, 0, 128, 128, 128, 255, 255, 255 }, 2 );

	Image::IColorTransform* doubles = Transform( gray, SF_Double1, rgb, SF_Bgr8 );
	ASSERT_NE( doubles, nullptr );
	ASSERT_TRUE( doubles->IsValid() );
	const double half = 0.5;
	doubles->Transform( &half, out, 1 );
	// The block is reused, and just its first three bytes belong to this pixel; 0.5 * 255 = 127.5
	// lies within the tolerance.
	ExpectBytesNear( out, { 128, 128, 128 }, 2 );
}

TEST_F( ColorManagementModuleTest, FormatThatDoesNotFitItsProfileGivesAnInvalidTransform )
{
	const TProfile rgb = Predefined( PP_Rgb );
	const TProfile gray = Predefined( PP_Gray );
	// A device link ties an input to an output instead of describing one colour space, so it is
	// refused even though CMYK samples match its CMYK side. The test makes this handle with lcms2
	// itself and the module releases it, so both must mean the same thing by a profile handle.
	const TProfile deviceLink = Keep( cmsCreateInkLimitingDeviceLink( cmsSigCmykData, 300.0 ) );
	struct CRow {
		TProfile Source;
		uint32_t SourceFormat;
		uint32_t DestinationFormat;
	} rows[] = {
		{ gray, SF_Double3, SF_Rgb8 },           // three channels on a one-channel space
		{ gray, SF_Bytes3, SF_Rgb8 },
		{ rgb, SF_Double1, SF_Rgb8 },            // one channel on a three-channel space
		{ rgb, SF_Gray8, SF_Rgb8 },
		{ rgb, SF_CmykDoublePercent, SF_Rgb8 },  // CMYK samples on an RGB profile
		{ rgb, SF_Cmyk8, SF_Bgr8 },
		{ rgb, SF_Rgb8, SF_Gray8 },              // gray bytes out of an RGB profile
		{ deviceLink, SF_CmykFloatPercent, SF_Rgb8 },
	};
	for( const CRow& row : rows ) {
		// The destination profile is the RGB one in each row, so the gray output row fails on its
		// destination side and the others on their source.
		Image::IColorTransform* transform = Transform( row.Source, row.SourceFormat, rgb, row.DestinationFormat );
		// A misfit still yields an object, so callers have to ask IsValid and cannot rely on a
		// null check.
		ASSERT_NE( transform, nullptr ) << row.SourceFormat;
		EXPECT_FALSE( transform->IsValid() ) << row.SourceFormat << " to " << row.DestinationFormat;
		// An invalid transform writes zero bytes and reads nothing.
		std::array<uint8_t, 6> out;
		// The fill value marks bytes that were not written, telling them from the zeros that are
		// expected.
		out.fill( 0xAB );
		// A null source would crash any transform that read from it, which shows that the input is
		// ignored.
		transform->Transform( nullptr, out.data(), 2 );
		// With readable input the result must be the same. The text is 78 bytes long, more than
		// the 64 that two pixels of four doubles would take.
		transform->Transform( "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", out.data(), 2 );
		// Two pixels take 2 bytes in gray and 2 * 3 = 6 in the three-channel formats. In the gray
		// row the last four bytes must keep 0xAB.
		const size_t written = row.DestinationFormat == SF_Gray8 ? 2 : 6;
		for( size_t i = 0; i < out.size(); i++ ) {
			EXPECT_EQ( out[i], i < written ? 0 : 0xAB ) << i;
		}
	}
}

TEST_F( ColorManagementModuleTest, UnknownFormatsAndMissingProfilesMakeNoTransform )
{
	const TProfile rgb = Predefined( PP_Rgb );
	// None of these codes names a format. Each is tried on the source side and on the destination
	// side, since either one alone must prevent the transform.
	for( const uint32_t code : { 6u, 11u, 0xFFFFFFFFu } ) {
		EXPECT_EQ( Transform( rgb, code, rgb, SF_Rgb8 ), nullptr ) << code;
		EXPECT_EQ( Transform( rgb, SF_Rgb8, rgb, code ), nullptr ) << code;
	}
	EXPECT_EQ( Transform( nullptr, SF_Rgb8, rgb, SF_Rgb8 ), nullptr );
	EXPECT_EQ( Transform( rgb, SF_Rgb8, nullptr, SF_Rgb8 ), nullptr );
	// There is nowhere to put a result, so the one requirement is that the call returns.
	createColorTransform( rgb, SF_Rgb8, rgb, SF_Rgb8, 0, nullptr );
}

TEST_F( ColorManagementModuleTest, UnknownPredefinedKindsAndMissingFilesOpenNothing )
{
	for( const int32_t kind : { -1, 3, 100 } ) {
		EXPECT_EQ( Predefined( kind ), nullptr ) << kind;
	}
	TProfile profile = reinterpret_cast<TProfile>( 1 );
	openProfile( "/no/such/folder/profile.icc", &profile );
	EXPECT_EQ( profile, nullptr );
	// The pointer is set back before each call, because the null left by the previous one would
	// hide a call that wrote nothing.
	profile = reinterpret_cast<TProfile>( 1 );
	openProfile( "", &profile );
	EXPECT_EQ( profile, nullptr );
	profile = reinterpret_cast<TProfile>( 1 );
	openProfile( nullptr, &profile );
	EXPECT_EQ( profile, nullptr );
	// Releasing null must do nothing, so callers need no check of their own.
	releaseProfile( nullptr );
	releaseColorTransform( nullptr );
}

TEST_F( ColorManagementModuleTest, DamagedProfileDataOpensNothingOrNothingUsable )
{
	const std::vector<uint8_t> good = SrgbProfileBytes();
	TProfile none = reinterpret_cast<TProfile>( 1 );
	// A null block is refused even when the stated size is not zero.
	openEmbeddedProfile( nullptr, 100, &none );
	EXPECT_EQ( none, nullptr );
	EXPECT_EQ( Embedded( {} ), nullptr );
	EXPECT_EQ( Embedded( std::vector<uint8_t>( 10, 0x5A ) ), nullptr );
	// An ICC header takes 128 bytes, so this piece ends inside it.
	EXPECT_EQ( Embedded( std::vector<uint8_t>( good.begin(), good.begin() + 100 ) ), nullptr );
	// The tag count fills bytes 128 to 131 and each tag entry takes 12, so 140 bytes end 8 bytes
	// into the first entry.
	EXPECT_EQ( Embedded( std::vector<uint8_t>( good.begin(), good.begin() + 140 ) ), nullptr );

	// Each damaged copy either fails to open or, opened, gives a transform that
	// is invalid or converts without reading or writing out of bounds.
	const TProfile rgb = Predefined( PP_Rgb );
	std::vector<std::vector<uint8_t>> damaged;
	// The header still states the full size, which is now 40 bytes more than the block holds.
	damaged.emplace_back( good.begin(), good.end() - 40 );             // last tag cut short
	// Offset 0 is the size field, 36 the file signature and 128 the tag count. The first tag entry
	// has its signature, offset and size at 132, 136 and 140, and the second entry begins at 144.
	for( const size_t offset : { 0u, 36u, 128u, 132u, 136u, 140u, 144u, 148u } ) {
		std::vector<uint8_t> copy = good;
		for( size_t i = offset; i < offset + 4 && i < copy.size(); i++ ) {
			copy[i] = 0xFF;                                             // size, signature, tag count, tag entries
		}
		damaged.push_back( copy );
	}
	for( size_t row = 0; row < damaged.size(); row++ ) {
		const TProfile profile = Embedded( damaged[row] );
		// Refusing the data is a correct outcome, and there is no handle to go on with.
		if( profile == nullptr ) {
			continue;
		}
		Image::IColorTransform* transform = Transform( profile, SF_Rgb8, rgb, SF_Rgb8 );
		// Once a profile has opened, known formats must give an object, even if that object is
		// invalid.
		ASSERT_NE( transform, nullptr ) << row;
		const uint8_t in[3] = { 1, 2, 3 };
		uint8_t out[3] = {};
		// The output is not compared, since a damaged profile may give any colour; what counts is
		// that the call stays within its 3-byte blocks.
		transform->Transform( in, out, 1 );
	}
}

TEST_F( ColorManagementModuleTest, NoPixelsMeansNothingWritten )
{
	Image::IColorTransform* transform = Transform( Predefined( PP_Rgb ), SF_Rgb8, Predefined( PP_Rgb ), SF_Bgr8 );
	ASSERT_NE( transform, nullptr );
	uint8_t out[3] = { 7, 7, 7 };
	const uint8_t in[3] = { 1, 2, 3 };
	transform->Transform( in, out, 0 );
	// A negative count must act like zero and not turn into a huge unsigned one.
	transform->Transform( in, out, -4 );
	// With a tolerance of 0 the three bytes must be exactly as they were.
	ExpectBytesNear( out, { 7, 7, 7 }, 0 );
}

} // namespace
