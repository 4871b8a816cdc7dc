// The colour-management helper module over lcms2: ICC profiles from files,
// from memory and of three built-in kinds, and transforms between the sample
// formats of ColorManagementApi.h. Called by the library's colour-management
// helper through the six exports; nothing here raises or leaves a C++ error.
#include "helpers/Vessmar.CMS/ColorManagementApi.h"
#include "helpers/common/HelperModule.h"

#include <lcms2.h>

#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

using namespace Image::ColorManagement;

namespace {

// PT_ANY stands for "the colour space of the profile the format belongs to".
constexpr int ProfileColorSpace = PT_ANY;

struct CSampleFormat {
	uint32_t Code;
	int ColorSpace;
	int Channels;
	int BytesPerSample; // 0 means a double
	bool Floating;
	bool Swapped;
};

constexpr CSampleFormat sampleFormats[] = {
	{ SF_Rgb8, PT_RGB, 3, 1, false, false },
	{ SF_Bgr8, PT_RGB, 3, 1, false, true },
	{ SF_Cmyk8, PT_CMYK, 4, 1, false, false },
	{ SF_Gray8, ProfileColorSpace, 1, 1, false, false },
	{ SF_Bytes3, ProfileColorSpace, 3, 1, false, false },
	{ SF_CmykFloatPercent, PT_CMYK, 4, 4, true, false },
	{ SF_Double1, ProfileColorSpace, 1, 0, true, false },
	{ SF_Double3, ProfileColorSpace, 3, 0, true, false },
	{ SF_CmykDoublePercent, PT_CMYK, 4, 0, true, false },
	{ SF_XyzDouble, PT_XYZ, 3, 0, true, false },
};

const CSampleFormat* FindSampleFormat( uint32_t code )
{
	for( const CSampleFormat& format : sampleFormats ) {
		if( format.Code == code ) {
			return &format;
		}
	}
	return nullptr;
}

size_t PixelBytes( const CSampleFormat& format )
{
	return static_cast<size_t>( format.Channels ) * ( format.BytesPerSample == 0 ? sizeof( double ) : format.BytesPerSample );
}

// The lcms2 format word of a sample format on a profile; 0 when the two do not
// fit, so that no transform ever reads or writes more channels than a pixel has.
cmsUInt32Number LcmsFormat( const CSampleFormat& format, cmsHPROFILE profile )
{
	const cmsColorSpaceSignature space = cmsGetColorSpace( profile );
	int colorSpace = format.ColorSpace;
	if( colorSpace == ProfileColorSpace ) {
		colorSpace = _cmsLCMScolorSpace( space );
		if( colorSpace == PT_ANY || static_cast<int>( cmsChannelsOf( space ) ) != format.Channels ) {
			return 0;
		}
	}
	return COLORSPACE_SH( colorSpace ) | CHANNELS_SH( format.Channels ) | BYTES_SH( format.BytesPerSample ) |
		FLOAT_SH( format.Floating ? 1 : 0 ) | DOSWAP_SH( format.Swapped ? 1 : 0 );
}

// Device links and named-colour profiles do not join two colour spaces the
// way the callers expect; they make no transform.
bool IsJoinable( cmsHPROFILE profile )
{
	const cmsProfileClassSignature deviceClass = cmsGetDeviceClass( profile );
	return deviceClass != cmsSigLinkClass && deviceClass != cmsSigNamedColorClass;
}

class CLcmsTransform : public Image::IColorTransform {
public:
	CLcmsTransform( cmsHTRANSFORM transform, const CSampleFormat& source, const CSampleFormat& destination ) :
		transform( transform ), floatingSource( source.Floating ), destinationPixelBytes( PixelBytes( destination ) )
	{
	}
	~CLcmsTransform() override
	{
		if( transform != nullptr ) {
			cmsDeleteTransform( transform );
		}
	}
	CLcmsTransform( const CLcmsTransform& ) = delete;
	CLcmsTransform& operator=( const CLcmsTransform& ) = delete;

	void Transform( const void* source, void* destination, int count ) override
	{
		if( count <= 0 || source == nullptr || destination == nullptr ) {
			return;
		}
		if( transform == nullptr ) {
			std::memset( destination, 0, destinationPixelBytes * static_cast<size_t>( count ) );
			return;
		}
		cmsDoTransform( transform, source, destination, static_cast<cmsUInt32Number>( count ) );
	}
	bool IsValid() const override { return transform != nullptr; }
	bool HasFloatingPointSource() const override { return floatingSource; }
	bool IsOwnedByHelperModule() const override { return true; }

private:
	cmsHTRANSFORM transform;
	bool floatingSource;
	size_t destinationPixelBytes;
};

cmsHPROFILE CreateGrayProfile()
{
	// The sRGB tone curve over the D50 white point.
	const cmsFloat64Number srgbCurve[] = { 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045 };
	cmsToneCurve* curve = cmsBuildParametricToneCurve( nullptr, 4, srgbCurve );
	if( curve == nullptr ) {
		return nullptr;
	}
	cmsHPROFILE profile = cmsCreateGrayProfile( cmsD50_xyY(), curve );
	cmsFreeToneCurve( curve );
	return profile;
}

} // namespace

HELPER_MODULE_EXPORT void OpenEmbeddedProfile( const void* data, size_t size, TProfile* profile )
{
	if( profile == nullptr ) {
		return;
	}
	*profile = nullptr;
	if( data == nullptr || size == 0 || size > std::numeric_limits<cmsUInt32Number>::max() ) {
		return;
	}
	// lcms2 copies the data: the caller's block may go after the call.
	*profile = cmsOpenProfileFromMem( data, static_cast<cmsUInt32Number>( size ) );
}

HELPER_MODULE_EXPORT void OpenProfile( const char* path, TProfile* profile )
{
	if( profile == nullptr ) {
		return;
	}
	*profile = nullptr;
	if( path == nullptr || *path == '\0' ) {
		return;
	}
	*profile = cmsOpenProfileFromFile( path, "r" );
}

HELPER_MODULE_EXPORT void CreatePredefinedProfile( int32_t kind, TProfile* profile )
{
	if( profile == nullptr ) {
		return;
	}
	switch( kind ) {
		case PP_Rgb:
			*profile = cmsCreate_sRGBProfile();
			break;
		case PP_Xyz:
			*profile = cmsCreateXYZProfile();
			break;
		case PP_Gray:
			*profile = CreateGrayProfile();
			break;
		default:
			*profile = nullptr;
			break;
	}
}

HELPER_MODULE_EXPORT void ReleaseProfile( TProfile profile )
{
	if( profile != nullptr ) {
		cmsCloseProfile( profile );
	}
}

HELPER_MODULE_EXPORT void CreateColorTransform( TProfile source, uint32_t sourceFormat, TProfile destination, uint32_t destinationFormat,
	uint32_t /*flags*/, Image::IColorTransform** transform )
{
	if( transform == nullptr ) {
		return;
	}
	*transform = nullptr;
	const CSampleFormat* sourceSamples = FindSampleFormat( sourceFormat );
	const CSampleFormat* destinationSamples = FindSampleFormat( destinationFormat );
	if( source == nullptr || destination == nullptr || sourceSamples == nullptr || destinationSamples == nullptr ) {
		return;
	}
	// Profiles and formats that cannot be joined still give a transform, one
	// that answers IsValid false, so that callers can fall back.
	cmsHTRANSFORM lcmsTransform = nullptr;
	if( IsJoinable( source ) && IsJoinable( destination ) ) {
		const cmsUInt32Number input = LcmsFormat( *sourceSamples, source );
		const cmsUInt32Number output = LcmsFormat( *destinationSamples, destination );
		if( input != 0 && output != 0 ) {
			lcmsTransform = cmsCreateTransform( source, input, destination, output, INTENT_PERCEPTUAL, 0 );
		}
	}
	*transform = new( std::nothrow ) CLcmsTransform( lcmsTransform, *sourceSamples, *destinationSamples );
	if( *transform == nullptr && lcmsTransform != nullptr ) {
		cmsDeleteTransform( lcmsTransform );
	}
}

HELPER_MODULE_EXPORT void ReleaseColorTransform( Image::IColorTransform* transform )
{
	delete transform;
}

// The exports have the types the library calls them through.
static_assert( std::is_same_v<decltype( &OpenEmbeddedProfile ), TOpenEmbeddedProfile> );
static_assert( std::is_same_v<decltype( &OpenProfile ), TOpenProfile> );
static_assert( std::is_same_v<decltype( &CreatePredefinedProfile ), TCreatePredefinedProfile> );
static_assert( std::is_same_v<decltype( &ReleaseProfile ), TReleaseProfile> );
static_assert( std::is_same_v<decltype( &CreateColorTransform ), TCreateColorTransform> );
static_assert( std::is_same_v<decltype( &ReleaseColorTransform ), TReleaseColorTransform> );
