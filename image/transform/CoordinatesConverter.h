// Coordinate converters: the mapping between the source and the result of one
// transformation step, and chains of them. Transformers append their step's
// converter to a chain handed to them; documents, crops and analyses map
// points, rectangles and regions between images with them. The converters and
// their creator are objects of a sibling module, made by registered name.
//
// One convention for every converter: Forward maps from the source to the
// result, Backward from the result to the source; no direction number.
// - Positions are continuous: pixel (x, y) covers [x, x + 1) x [y, y + 1).
// - A pixel maps by its centre: to the pixel that holds the image of its centre.
// - A rectangle (right and bottom exclusive) maps to the smallest pixel
//   rectangle that holds the images of its corners (rounded outward).
// - A region maps in place, run by run: axis-aligned steps map each run's
//   rectangle as above; free-angle rotations keep the pixels whose centres
//   map into the region the other way.
// Nothing is clipped to the images: what lies outside maps outside.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Twk {
class rational;
}

namespace Drennix::Geometry {
struct CFPoint;
}

namespace Image {

class IRegion;

class ICoordinatesConverter : public virtual Twk::IObject {
public:
	virtual Twk::CSize GetSourceSize() const = 0;
	virtual Twk::CSize GetResultSize() const = 0;

	virtual Drennix::Geometry::CFPoint ForwardPosition( const Drennix::Geometry::CFPoint& position ) const = 0;
	virtual Drennix::Geometry::CFPoint BackwardPosition( const Drennix::Geometry::CFPoint& position ) const = 0;
	virtual Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const = 0;
	virtual Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const = 0;
	virtual Twk::CRect ForwardRect( const Twk::CRect& rect ) const = 0;
	virtual Twk::CRect BackwardRect( const Twk::CRect& rect ) const = 0;
	// The region is replaced by its image; it must be a region object of this library.
	virtual void ForwardRegion( IRegion* region ) const = 0;
	virtual void BackwardRegion( IRegion* region ) const = 0;
};

// A chain of steps: Forward applies them in the order appended, Backward in
// the reverse order; an empty chain maps everything to itself. A chain made
// by name has no size until its first step; one made by the creator has the
// source size it was made for, and its result size is the last step's.
class ICompoundCoordinatesConverter : public ICoordinatesConverter {
public:
	// Appends a step (counted, not copied). Its source size must be the
	// chain's result size (internal error otherwise).
	virtual void Append( ICoordinatesConverter* converter ) = 0;
	virtual int GetCount() const = 0;
	// Index 0 to GetCount() - 1 (internal error otherwise).
	virtual Twk::CPtr<ICoordinatesConverter> GetAt( int index ) const = 0;
};

// The converters factory, "Image.CoordinatesConvertersCreator". Sizes are 1
// to 32512 on each side (internal error otherwise).
class ICoordinatesConvertersCreator : public virtual Twk::IObject {
public:
	virtual Twk::CPtr<ICoordinatesConverter> CreateIdentityConverter( const Twk::CSize& size ) const = 0;
	// An empty chain whose source and result size is size.
	virtual Twk::CPtr<ICompoundCoordinatesConverter> CreateCompoundConverter( const Twk::CSize& size ) const = 0;
	// The turn by angle degrees clockwise on the display (y down) about the
	// centres of the two images.
	virtual Twk::CPtr<ICoordinatesConverter> CreateRotationConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
		const Twk::rational& angle ) const = 0;
	// The cut whose result pixel (0, 0) is source pixel offset.
	virtual Twk::CPtr<ICoordinatesConverter> CreateCutConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
		const Twk::CPoint& offset ) const = 0;
	// The stretch of the source onto the result, each axis by its own factor.
	virtual Twk::CPtr<ICoordinatesConverter> CreateScaleConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize ) const = 0;
	// Mode 0: x becomes width - 1 - x; mode 1: y becomes height - 1 - y.
	virtual Twk::CPtr<ICoordinatesConverter> CreateMirrorConverter( const Twk::CSize& size, int mode ) const = 0;
	// Pixel (x, y) becomes (y, x).
	virtual Twk::CPtr<ICoordinatesConverter> CreateTranspositionConverter( const Twk::CSize& sourceSize ) const = 0;
	// Forward and Backward exchanged, the sizes too.
	virtual Twk::CPtr<ICoordinatesConverter> CreateInverseConverter( const ICoordinatesConverter* converter ) const = 0;
};

// The creator, made by name on every call.
Twk::CPtr<ICoordinatesConvertersCreator> CreateCoordinatesConvertersCreator();
Twk::CPtr<ICoordinatesConverter> CreateIdentityCoordinatesConverter( const Twk::CSize& size );
Twk::CPtr<ICoordinatesConverter> CreateScaleCoordinatesConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize );
Twk::CPtr<ICompoundCoordinatesConverter> CreateCompoundCoordinatesConverter( const Twk::CSize& size );

} // namespace Image
