// What a bitmap conversion hands out while it runs: every finished band of
// 16 rows as a bitmap of its own. The facade's bitmap export passes the
// host's callback through the wrapper, which neither counts nor owns it.
#pragma once

#include "platform/windows/Gdi.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IBitmapConstructionCallback : public virtual Twk::IObject {
public:
	// band: (0, first row, width, last row + 1) in image rows. The bitmap is a
	// new DIB section of the band's rows in the conversion's format, owned by
	// the callback from now on.
	virtual void OnBandReady( const Twk::CRect& band, Win::HBITMAP bitmap ) = 0;
};

// Forwards every band to a callback that the caller keeps alive (on its
// stack, say); a null target is an internal error when a band arrives.
class CBitmapConstructionCallbackWrapper : public IBitmapConstructionCallback {
public:
	explicit CBitmapConstructionCallbackWrapper( IBitmapConstructionCallback* target ) : target( target ) {}

	void OnBandReady( const Twk::CRect& band, Win::HBITMAP bitmap ) override;

private:
	IBitmapConstructionCallback* target;
};

} // namespace Image
