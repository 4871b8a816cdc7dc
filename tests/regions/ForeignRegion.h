// A region object that is not one of this library, for the tests of the
// operations that must refuse foreign regions.
#pragma once

#include "image/regions/RegionImpl.h"

#include "framework/Rational.h"

namespace RegionTest {

using Image::IRegion;

// An IRegion that is not a region object of this library.
class CForeignRegion : public IRegion {
public:
	// Calls that would change a region drop their arguments here and keep nothing, so the object
	// answers its queries the same way before and after them.
	void Assign( const IRegion* ) override {}
	void AssignRLELines( const Image::CRleStroke*, int, Twk::CPoint ) override {}
	void AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>&, Twk::CPoint ) override {}
	void AssignRects( const Twk::CArray<Twk::CRect>& ) override {}
	void AssignRect( const Twk::CRect& ) override {}
	void AssignConvexPolygon( const Twk::CPoint*, int ) override {}
	void AssignPolygon( const Twk::CPoint*, int ) override {}
	// The clone is a fresh object of this same class, so copying a foreign region gives another
	// foreign region and not a library one.
	Twk::CPtr<IRegion> Clone() const override { return Twk::CPtr<IRegion>( new CForeignRegion ); }
	// The answer is false even when the object is compared with itself, so a test that needs to
	// recognise it must compare pointers.
	bool IsEqual( const IRegion* ) const override { return false; }
	// The output array is left as it came in, not cleared, so rectangles the caller already had in
	// it stay there.
	void GetRects( Twk::CArray<Twk::CRect>& ) const override {}
	void GetRowSpans( Twk::CArray<Twk::CRect>& ) const override {}
	void GetConnectedRowSpans( Twk::CArray<Twk::CRect>& ) const override {}
	bool IsVerticalRunChain() const override { return false; }
	void FillRowSpans() override {}
	void FillRowSpansBridged() override {}
	void FillRowSpansConnected() override {}
	void IntersectAll( const Twk::CArray<Twk::CPtr<IRegion>>& ) override {}
	void Intersect( const Twk::CRect& ) override {}
	void Intersect( const IRegion* ) override {}
	void UniteAll( const Twk::CArray<Twk::CPtr<IRegion>>& ) override {}
	void Unite( const Twk::CRect& ) override {}
	void Unite( const IRegion* ) override {}
	void Xor( const Twk::CRect& ) override {}
	void Xor( const IRegion* ) override {}
	void Subtract( const Twk::CRect& ) override {}
	void Subtract( const IRegion* ) override {}
	void ScaleTwice() override {}
	void ScaleDownTwice() override {}
	void ScaleDownTwiceByUnion() override {}
	void ScaleDownTwiceByIntersection() override {}
	void Scale( Twk::rational, Twk::rational ) override {}
	void Offset( int, int ) override {}
	void Inflate( int, int ) override {}
	void InflateHorizontally( int ) override {}
	void InflateVertically( int ) override {}
	// Together with the zero area and the default bounding rectangle, this makes the object look
	// like an empty region. Code that judged it by its queries would take it for valid empty
	// input, so a refusal has to rest on what kind of object it is.
	bool IsEmpty() const override { return true; }
	bool IsRectangle() const override { return true; }
	Twk::CRect GetBoundingRect() const override { return Twk::CRect(); }
	void GetConvexHull( Twk::CArray<Twk::CPoint>& ) const override {}
	int GetArea() const override { return 0; }
	Image::CMinAreaRect GetMinAreaRect() const override { return Image::CMinAreaRect(); }
	bool IntersectsRect( const Twk::CRect& ) const override { return false; }
	bool Intersects( const IRegion* ) const override { return false; }
	bool Contains( const IRegion* ) const override { return false; }
	bool ContainsRect( const Twk::CRect& ) const override { return false; }
	bool ContainsPoint( const Twk::CPoint& ) const override { return false; }
	int GetAreaInRect( const Twk::CRect& ) const override { return 0; }
	int GetIntersectionArea( const IRegion* ) const override { return 0; }
	// There is no stroke line at all here, not even one holding just a terminator, so reading the
	// first stroke of the result would dereference null.
	const Image::CRleStroke* GetRLELine( int ) const override { return nullptr; }
	void Transpose() override {}
	void SplitIntoConnectedRegions( Twk::CArray<Twk::CPtr<IRegion>>&, int ) const override {}
	void GetHoles( Twk::CArray<Twk::CPtr<IRegion>>&, int ) const override {}
	void FillHoles() override {}
};

} // namespace RegionTest
