// "Image.ColorManagementSystemHelper": the library's one front to the
// colour-management helper module Vessmar.CMS. It tells whether the module
// is there, opens and releases ICC profiles and creates and releases colour
// transforms; a CMYK transform asked for without a source profile comes from
// the built-in table "USWebCoatedSWOP.arc" and needs no module. Profiles are
// opaque handles of the module. The colour converters and the colour-space
// decoding streams use it.
#pragma once

#include "helpers/Vessmar.CMS/ColorManagementApi.h"

#include "framework/Object.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Twk {
class CDll;
}

namespace Image {

class IColorManagementSystemHelper : public virtual Twk::IObject {
public:
	using TProfile = ColorManagement::TProfile;

	// Whether the module was loaded when the helper was made; every
	// operation below that calls the module needs it (internal error otherwise).
	virtual bool IsAvailable() const = 0;
	// A profile of the ICC data (copied by the module), or null.
	virtual TProfile OpenEmbeddedProfile( const void* data, size_t size ) = 0;
	// A profile of the ICC file at the path (8-bit text, UTF-8), or null.
	virtual TProfile OpenProfile( const std::string& path ) = 0;
	// "USWebCoatedSWOP.icc" of the shared "Image.Patterns" folders opened
	// anew, or null when no folder holds a readable one.
	virtual TProfile GetDefaultCMYKProfile() = 0;
	// The module's predefined profiles: 0 sRGB, the destination of the
	// converters; 1 CIE XYZ, their source for XYZ samples (this slot keeps
	// the name it has in its callers); 2 gray, the one-component fallback.
	virtual TProfile CreateRGBProfile() = 0;
	virtual TProfile CreateLabProfile() = 0;
	virtual TProfile CreateGrayProfile() = 0;
	virtual void ReleaseProfile( TProfile profile ) = 0;
	// With a source profile the module's transform (null when it made none);
	// with none and a CMYK source code (2, 5, 9) a transform of the built-in
	// table; otherwise null.
	virtual IColorTransform* CreateColorTransform( TProfile source, uint32_t sourceFormat, TProfile destination,
		uint32_t destinationFormat ) = 0;
	// A module transform goes back to the module, any other is deleted.
	virtual void ReleaseColorTransform( IColorTransform* transform ) = 0;
};

// The process-wide helper, made by name.
Twk::CPtr<IColorManagementSystemHelper> GetColorManagementSystemHelper();
// Drops the process-wide helper (the library's shut-down, before the helper
// modules are unloaded).
void ReleaseColorManagementSystemHelper();

namespace ColorManagement::Testing {

// With true, helpers made from now on find no module; the current helper is
// dropped so that the next request makes one anew. False restores the search.
void SetModuleAbsent( bool absent );

} // namespace ColorManagement::Testing

} // namespace Image
