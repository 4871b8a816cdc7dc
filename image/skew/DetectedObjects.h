// The host's detected page objects, which the skew search only reads: words
// and text blocks that a text detector found on the page, each with its
// pixels and outline, and for words the rectangle, two side segments along
// the top and the bottom of the letters and the direction segment along the
// word. The host implements them; the library declares what it calls.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <optional>

namespace Drennix::Geometry {
class CFPolygon;
}

namespace Image {

class IRegion;
class ICoordinatesConverter;

// A segment of a detected word, in page pixels.
struct CDetectedSegment {
	Twk::CPoint First;
	Twk::CPoint Second;
};

class IDetectedObject : public virtual Twk::IObject {
public:
	// The object's pixels.
	virtual Twk::CPtr<IRegion> GetRegion() const = 0;
	virtual Twk::CRect GetBoundingRect() const = 0;
	// The outline: four vertices for a word.
	virtual void GetOutline( Drennix::Geometry::CFPolygon& outline ) const = 0;
	// The detector's confidence, 0 to 1.
	virtual double GetScore() const = 0;
};

class IDetectedTextObject : public IDetectedObject {
public:
	// Along the top of the letters.
	virtual CDetectedSegment GetUpperSegment() const = 0;
	// Along the bottom of the letters.
	virtual CDetectedSegment GetLowerSegment() const = 0;
	virtual void GetRect( double& left, double& top, double& right, double& bottom ) const = 0;
	// Along the word, in the writing direction.
	virtual CDetectedSegment GetDirectionSegment() const = 0;
	// Written from top to bottom; none when the detector does not say.
	virtual std::optional<bool> IsVertical() const = 0;
};

class IDetectedObjectsCollection : public virtual Twk::IObject {
public:
	virtual int GetCount() const = 0;
	// Index 0 to GetCount() - 1.
	virtual Twk::CPtr<IDetectedObject> GetAt( int index ) const = 0;
	// Every object's geometry mapped through the converter (backward: from
	// its result to its source).
	virtual void ConvertCoordinates( const ICoordinatesConverter* converter, bool backward ) = 0;
	// A copy whose objects can be mapped apart from these.
	virtual Twk::CPtr<IDetectedObjectsCollection> Clone() const = 0;
};

// What the host hands to a skew search.
class IDetectedObjects : public virtual Twk::IObject {
public:
	// The collection, or null.
	virtual Twk::CPtr<IDetectedObjectsCollection> GetObjects() const = 0;
};

} // namespace Image
