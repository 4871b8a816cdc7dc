// Region objects: Image::IRegion, the interface through which the whole
// system handles a set of pixels, and Image::CRegionImpl ("Image.Region"),
// its implementation over one region store, with its archive record.
#pragma once

#include "framework/Object.h"
#include "image/regions/Region.h"

namespace Image {

using CMinAreaRect = Rgn::CMinAreaRect;

// Region arguments must be region objects of this library (CRegionImpl or a
// class derived from it); anything else is an internal error. Operations
// that change the region clear its caches. Queries that cache write into the
// object: one thread at a time.
class IRegion : public virtual Twk::IObject {
public:
	virtual void Assign( const IRegion* region ) = 0;
	virtual void AssignRLELines( const CRleStroke* lines, int lineCount, Twk::CPoint offset ) = 0;
	virtual void AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>& rows, Twk::CPoint offset ) = 0;
	virtual void AssignRects( const Twk::CArray<Twk::CRect>& rects ) = 0;
	virtual void AssignRect( const Twk::CRect& rect ) = 0;
	// Fills each row from the leftmost to the rightmost pixel the outline visits, end pixels
	// included, so the points (0,0) and (3,0) give the run [0,4). Fewer than two points is an
	// internal error.
	virtual void AssignConvexPolygon( const Twk::CPoint* points, int count ) = 0;
	// Fills by the even-odd rule and includes the pixels around each crossing: the triangle (0,0),
	// (4,0), (0,4) covers [0,3) on row 2.
	virtual void AssignPolygon( const Twk::CPoint* points, int count ) = 0;
	virtual Twk::CPtr<IRegion> Clone() const = 0;
	virtual bool IsEqual( const IRegion* region ) const = 0;
	virtual void GetRects( Twk::CArray<Twk::CRect>& rects ) const = 0;
	virtual void GetRowSpans( Twk::CArray<Twk::CRect>& spans ) const = 0;
	// Empty rows are bridged before neighbouring spans are connected, because connecting treats a
	// gap between rows as an internal error.
	virtual void GetConnectedRowSpans( Twk::CArray<Twk::CRect>& spans ) const = 0;
	// True when each rectangle starts on the row where the previous one ends and shares a column
	// with it: [0,3) above [2,5) passes, [0,3) above [3,5) does not. A single rectangle passes.
	virtual bool IsVerticalRunChain() const = 0;
	virtual void FillRowSpans() = 0;
	// Across empty rows the bridge takes the columns both spans share, or the gap between them:
	// [0,4) and [6,9) are bridged by [4,6). Spans that meet at x get the column left of x.
	virtual void FillRowSpansBridged() = 0;
	// Where consecutive spans share no column, the last row of the upper one is stretched to the
	// far edge of the lower: [0,3) above [5,8) ends in a row [0,8).
	virtual void FillRowSpansConnected() = 0;
	virtual void IntersectAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions ) = 0;
	virtual void Intersect( const Twk::CRect& rect ) = 0;
	virtual void Intersect( const IRegion* region ) = 0;
	virtual void UniteAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions ) = 0;
	// An empty rectangle changes nothing. One that starts at or below the region's bottom is
	// appended without a sweep, so adding rectangles from top to bottom is cheap.
	virtual void Unite( const Twk::CRect& rect ) = 0;
	virtual void Unite( const IRegion* region ) = 0;
	virtual void Xor( const Twk::CRect& rect ) = 0;
	virtual void Xor( const IRegion* region ) = 0;
	virtual void Subtract( const Twk::CRect& rect ) = 0;
	virtual void Subtract( const IRegion* region ) = 0;
	virtual void ScaleTwice() = 0;
	virtual void ScaleDownTwice() = 0;
	// A result pixel is set when at least one of its four source pixels is: the run [3,5) becomes
	// [1,3).
	virtual void ScaleDownTwiceByUnion() = 0;
	// A result pixel needs all four source pixels, so the run [3,5) vanishes while [2,6) becomes
	// [1,3).
	virtual void ScaleDownTwiceByIntersection() = 0;
	// Edges are rounded down. A rectangle that collapses keeps one pixel, unless that pixel falls
	// outside the scaled bounding rectangle.
	virtual void Scale( Twk::rational sx, Twk::rational sy ) = 0;
	virtual void Offset( int dx, int dy ) = 0;
	virtual void Inflate( int dx, int dy ) = 0;
	// A negative n shrinks each run at both ends: with -2, [2,7) becomes [4,5) and [2,6)
	// disappears.
	virtual void InflateHorizontally( int n ) = 0;
	// Shrinking goes through a transpose so that it works on whole vertical runs; shrinking band
	// rectangles one by one would also cut at the inner band borders.
	virtual void InflateVertically( int n ) = 0;
	virtual bool IsEmpty() const = 0;
	virtual bool IsRectangle() const = 0;
	virtual Twk::CRect GetBoundingRect() const = 0;
	virtual void GetConvexHull( Twk::CArray<Twk::CPoint>& points ) const = 0;
	virtual int GetArea() const = 0;
	virtual CMinAreaRect GetMinAreaRect() const = 0;
	virtual bool IntersectsRect( const Twk::CRect& rect ) const = 0;
	virtual bool Intersects( const IRegion* region ) const = 0;
	virtual bool Contains( const IRegion* region ) const = 0;
	virtual bool ContainsRect( const Twk::CRect& rect ) const = 0;
	virtual bool ContainsPoint( const Twk::CPoint& point ) const = 0;
	virtual int GetAreaInRect( const Twk::CRect& rect ) const = 0;
	virtual int GetIntersectionArea( const IRegion* region ) const = 0;
	// Row y as a run-length line, valid until the region changes or another
	// row is asked for.
	virtual const CRleStroke* GetRLELine( int y ) const = 0;
	virtual void Transpose() = 0;
	virtual void SplitIntoConnectedRegions( Twk::CArray<Twk::CPtr<IRegion>>& regions, int minArea ) const = 0;
	// Holes are background components that touch no side of the bounding rectangle and whose area
	// is strictly greater than minArea.
	virtual void GetHoles( Twk::CArray<Twk::CPtr<IRegion>>& holes, int minArea ) const = 0;
	virtual void FillHoles() = 0;
};

class CRegionImpl : public IRegion {
public:
	CRegionImpl() = default;
	// A copy of a region object of this library.
	explicit CRegionImpl( const IRegion* region );
	explicit CRegionImpl( const Rgn::CRegion& region ) : region( region ) {}
	// Takes the store over instead of copying it, which is how found components and holes become
	// region objects.
	explicit CRegionImpl( Rgn::CRegion&& region ) : region( std::move( region ) ) {}

	// The region object behind an argument; an internal error unless it is
	// one of this library.
	static const CRegionImpl& Of( const IRegion* region );

	const Rgn::CRegion& Region() const { return region; }
	Rgn::CRegion& Region() { return region; }
	void AssignRegion( const Rgn::CRegion& other ) { region = other; }
	void AssignRegion( Rgn::CRegion&& other ) { region = std::move( other ); }

	void Serialize( Twk::CArchive& archive ) override;

	void Assign( const IRegion* other ) override;
	void AssignRLELines( const CRleStroke* lines, int lineCount, Twk::CPoint offset ) override;
	void AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>& rows, Twk::CPoint offset ) override;
	void AssignRects( const Twk::CArray<Twk::CRect>& rects ) override;
	void AssignRect( const Twk::CRect& rect ) override;
	// The rectangles are complete before the store is assigned, so a rejected polygon has not
	// altered the region.
	void AssignConvexPolygon( const Twk::CPoint* points, int count ) override;
	void AssignPolygon( const Twk::CPoint* points, int count ) override;
	Twk::CPtr<IRegion> Clone() const override;
	bool IsEqual( const IRegion* other ) const override;
	void GetRects( Twk::CArray<Twk::CRect>& rects ) const override;
	void GetRowSpans( Twk::CArray<Twk::CRect>& spans ) const override;
	void GetConnectedRowSpans( Twk::CArray<Twk::CRect>& spans ) const override;
	bool IsVerticalRunChain() const override;
	void FillRowSpans() override;
	void FillRowSpansBridged() override;
	void FillRowSpansConnected() override;
	void IntersectAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions ) override;
	void Intersect( const Twk::CRect& rect ) override;
	void Intersect( const IRegion* other ) override;
	void UniteAll( const Twk::CArray<Twk::CPtr<IRegion>>& regions ) override;
	void Unite( const Twk::CRect& rect ) override;
	void Unite( const IRegion* other ) override;
	void Xor( const Twk::CRect& rect ) override;
	void Xor( const IRegion* other ) override;
	void Subtract( const Twk::CRect& rect ) override;
	void Subtract( const IRegion* other ) override;
	void ScaleTwice() override;
	void ScaleDownTwice() override;
	void ScaleDownTwiceByUnion() override;
	void ScaleDownTwiceByIntersection() override;
	void Scale( Twk::rational sx, Twk::rational sy ) override;
	void Offset( int dx, int dy ) override;
	void Inflate( int dx, int dy ) override;
	void InflateHorizontally( int n ) override;
	void InflateVertically( int n ) override;
	bool IsEmpty() const override;
	bool IsRectangle() const override;
	Twk::CRect GetBoundingRect() const override;
	void GetConvexHull( Twk::CArray<Twk::CPoint>& points ) const override;
	int GetArea() const override;
	// Tries the hull's edge directions modulo a right angle, so edges at 30 and 120 degrees both
	// count as 30. On equal areas the smaller angle wins, as angles are tried in ascending order.
	CMinAreaRect GetMinAreaRect() const override;
	bool IntersectsRect( const Twk::CRect& rect ) const override;
	bool Intersects( const IRegion* other ) const override;
	bool Contains( const IRegion* other ) const override;
	bool ContainsRect( const Twk::CRect& rect ) const override;
	bool ContainsPoint( const Twk::CPoint& point ) const override;
	int GetAreaInRect( const Twk::CRect& rect ) const override;
	int GetIntersectionArea( const IRegion* other ) const override;
	const CRleStroke* GetRLELine( int y ) const override;
	void Transpose() override;
	void SplitIntoConnectedRegions( Twk::CArray<Twk::CPtr<IRegion>>& regions, int minArea ) const override;
	void GetHoles( Twk::CArray<Twk::CPtr<IRegion>>& holes, int minArea ) const override;
	// Unlike GetHoles it has no area limit. All holes are gathered into one store and united in a
	// single pass; with none, the region is left as it is.
	void FillHoles() override;

private:
	// Holds the cached hull and rectangle too, which const queries fill on first use. Combining
	// sweeps build their output apart and move it in last, so a store may be its own operand.
	Rgn::CRegion region;
};

} // namespace Image
