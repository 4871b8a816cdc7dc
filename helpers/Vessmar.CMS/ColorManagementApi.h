// The interface of the colour-management helper module "Vessmar.CMS": the
// transform objects it hands out and the six functions it exports, as the
// library's colour-management helper looks them up by name and calls them.
// Profiles travel as opaque handles; every result comes back through an out
// argument, which the module leaves null when it makes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Image {

// A colour transform, made by the module or by the library's built-in CMYK
// table; not reference counted. A module transform goes back through
// "ReleaseColorTransform", any other is deleted by its owner.
class IColorTransform {
public:
	virtual ~IColorTransform() = default;
	// Converts count pixels from the source sample format to the destination one.
	virtual void Transform( const void* source, void* destination, int count ) = 0;
	// False when the profiles and formats could not be joined; such a
	// transform writes zero bytes.
	virtual bool IsValid() const = 0;
	virtual bool HasFloatingPointSource() const = 0;
	virtual bool IsOwnedByHelperModule() const = 0;
};

namespace ColorManagement {

using TProfile = void*;

// Sample formats of a transform's pixels (codes 6 and above 10 are none).
enum TSampleFormat : uint32_t {
	SF_Rgb8 = 0,               // three bytes red, green, blue
	SF_Bgr8 = 1,               // three bytes blue, green, red
	SF_Cmyk8 = 2,              // four bytes cyan, magenta, yellow, black, 0 to 255
	SF_Gray8 = 3,              // one byte of the profile's one-component space
	SF_Bytes3 = 4,             // three bytes of the profile's space, in sample order
	SF_CmykFloatPercent = 5,   // four 32-bit floats C, M, Y, K, 0 to 100
	SF_Double1 = 7,            // one double of the profile's one-component space
	SF_Double3 = 8,            // three doubles of the profile's space
	SF_CmykDoublePercent = 9,  // four doubles C, M, Y, K, 0 to 100
	SF_XyzDouble = 10          // three doubles CIE X, Y, Z
};

// Built-in profiles of "CreatePredefinedProfile".
enum TPredefinedProfile : int32_t {
	PP_Rgb = 0,  // sRGB: the destination of every transform to RGB bytes
	PP_Xyz = 1,  // CIE XYZ: the source of transforms fed with X, Y, Z
	PP_Gray = 2  // gray with the sRGB tone curve: the one-component fallback
};

extern "C" {
using TOpenEmbeddedProfile = void ( * )( const void* data, size_t size, TProfile* profile );
using TOpenProfile = void ( * )( const char* path, TProfile* profile );
using TCreatePredefinedProfile = void ( * )( int32_t kind, TProfile* profile );
using TReleaseProfile = void ( * )( TProfile profile );
// flags: reserved, 0.
using TCreateColorTransform = void ( * )( TProfile source, uint32_t sourceFormat, TProfile destination, uint32_t destinationFormat,
	uint32_t flags, IColorTransform** transform );
using TReleaseColorTransform = void ( * )( IColorTransform* transform );
}

// The exported names.
constexpr const char* OpenEmbeddedProfileName = "OpenEmbeddedProfile";
constexpr const char* OpenProfileName = "OpenProfile";
constexpr const char* CreatePredefinedProfileName = "CreatePredefinedProfile";
constexpr const char* ReleaseProfileName = "ReleaseProfile";
constexpr const char* CreateColorTransformName = "CreateColorTransform";
constexpr const char* ReleaseColorTransformName = "ReleaseColorTransform";

} // namespace ColorManagement

} // namespace Image
