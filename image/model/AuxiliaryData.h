// Auxiliary data: a named layer that an image document carries beside its
// page (an auxiliary image, for one), of the page's size and transformed the
// way the page is. Each operation but the first two returns a transformed copy
// and leaves the object as it was. Objects are stored by registered class name.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Twk {
class rational;
}

namespace Image {

class IRegion;

class IAuxiliaryData : public virtual Twk::IObject {
public:
	// True when the object is to be stored with the document (in a file of
	// its folder); false keeps it in the document object only.
	virtual bool QueryFlag() const = 0;
	// True when the object fits a page of exactly that size.
	virtual bool HasSize( const Twk::CSize& size ) const = 0;
	// Stretched to the size, with the resolution on both axes.
	virtual Twk::CPtr<IAuxiliaryData> CreateStretched( const Twk::CSize& size, int resolution ) const = 0;
	// Rotated by the angle in degrees.
	virtual Twk::CPtr<IAuxiliaryData> CreateRotated( const Twk::rational& angle ) const = 0;
	// Mirrored by the kind of the page's mirror transformer.
	virtual Twk::CPtr<IAuxiliaryData> CreateMirrored( int mirrorKind ) const = 0;
	virtual Twk::CPtr<IAuxiliaryData> CreateInverted() const = 0;
	// Cut to the region, as the page is cut.
	virtual Twk::CPtr<IAuxiliaryData> CreateCut( IRegion* region ) const = 0;
};

} // namespace Image
