// The region store: a set of pixels of the integer plane kept as horizontal
// bands (maximal runs of rows with equal content) of sorted half-open
// intervals, with a band index from row -2147483648 to a sentinel. Region
// objects, the region set operations and the shape operations work on it.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "image/module/RleStroke.h"
#include "image/regions/RegionArray.h"

#include <climits>

namespace Twk {
class rational;
}

namespace Rgn {

// One horizontal run of a row: pixels Start to End - 1.
struct CInterval {
	int Start;
	int End;
	friend constexpr bool operator==( const CInterval&, const CInterval& ) = default;
};

// The interval that closes every row; no real interval starts at INT_MAX.
constexpr int TerminatorStart = INT_MAX;
constexpr int TerminatorEnd = INT_MIN;
constexpr CInterval TerminatorInterval{ TerminatorStart, TerminatorEnd };

// One band: its first row and the index of its row's first interval.
struct CBandEntry {
	int Y;
	int FirstInterval;
	friend constexpr bool operator==( const CBandEntry&, const CBandEntry& ) = default;
};

// The minimum-area enclosing rectangle of a region: its four corners and its
// rotation in degrees, in [0, 90).
struct CMinAreaRect {
	Twk::CPoint Corners[4];
	double Angle = 0;
};

// Y of the first band and of the sentinel entry.
constexpr int FirstBandY = INT_MIN;
constexpr int SentinelY = INT_MAX;

// A row operator combines rows a and b into out (terminator included) and
// answers the number of intervals written, terminator included. out has room
// for the intervals of a and b together plus one.
using TRowOperator = int ( * )( const CInterval* a, const CInterval* b, CInterval* out );

using CBandArray = CInlineArray<CBandEntry, 4>;
using CIntervalArray = CInlineArray<CInterval, 4>;

class CRegion {
public:
	CRegion();
	~CRegion() { FreeShapeCache(); }
	explicit CRegion( const Twk::CRect& rect );
	explicit CRegion( const Twk::CArray<Twk::CRect>& rects );
	// The black runs of lineCount consecutive run-length lines, line i at row
	// offset.y + i, every run moved by offset.x.
	CRegion( const Image::CRleStroke* lines, int lineCount, const Twk::CPoint& offset );
	// The set bits of the rows, bit x of row i at (offset.x + x, offset.y + i).
	CRegion( const Twk::CArray<Twk::CDynamicBitSet>& rows, const Twk::CPoint& offset );
	CRegion( const CRegion& other );
	CRegion( CRegion&& other ) noexcept;
	CRegion& operator=( const CRegion& other );
	CRegion& operator=( CRegion&& other ) noexcept;

	// Builders: each replaces the pixels as a whole.
	void AssignEmpty();
	void AssignRect( const Twk::CRect& rect );
	void AssignRects( const Twk::CArray<Twk::CRect>& rects );
	void AssignRLELines( const Image::CRleStroke* lines, int lineCount, const Twk::CPoint& offset );
	void AssignBitRows( const Twk::CArray<Twk::CDynamicBitSet>& rows, const Twk::CPoint& offset );

	// Queries. Those that cache write into the region (one thread at a time).
	bool IsEmpty() const;
	bool IsRectangle() const;
	bool IsEqual( const CRegion& other ) const;
	Twk::CRect GetBoundingRect() const;
	// Areas in pixels, saturated at INT_MAX.
	int GetArea() const;
	int GetAreaInRect( const Twk::CRect& rect ) const;
	int GetIntersectionArea( const CRegion& other ) const;
	bool IntersectsRect( const Twk::CRect& rect ) const;
	bool Intersects( const CRegion& other ) const;
	bool Contains( const CRegion& other ) const;
	bool ContainsRect( const Twk::CRect& rect ) const;
	bool ContainsPoint( const Twk::CPoint& point ) const;
	// One rectangle per interval per band, bands top-down; the array is
	// cleared first. Also the archive form of a region.
	void GetRects( Twk::CArray<Twk::CRect>& rects ) const;
	// One rectangle per non-empty band from its first to its last pixel.
	void GetRowSpans( Twk::CArray<Twk::CRect>& spans ) const;
	// Row y as a run-length line; valid until the region changes or another
	// band is asked for. Every run must lie within pixels 0 to 32765.
	const Image::CRleStroke* GetRLELine( int y ) const;

	void Offset( int dx, int dy );
	void Transpose();

	// Shape. The hull and the rectangle are cached until the region changes.
	// The convex hull of the pixel positions in hull order; the array is
	// cleared first.
	void GetConvexHull( Twk::CArray<Twk::CPoint>& points ) const;
	// The enclosing rectangle of least area; a zeroed record when empty.
	CMinAreaRect GetMinAreaRect() const;
	// The enclosing rectangle of the points rotated by angle (radians) and its area.
	static CMinAreaRect GetRectAtAngle( const Twk::CPoint* points, int count, double angle, double& area );
	// The 4-connected components whose area is above minArea, in the order
	// in which their surviving roots were met; the array is cleared first.
	void FindComponents( Twk::CArray<CRegion>& components, int minArea ) const;
	// The 4-connected components of the bounding rectangle less the region
	// that touch none of its sides and whose area is above minArea.
	void FindHoles( Twk::CArray<CRegion>& holes, int minArea ) const;
	// Unites the region with all its holes.
	void FillHoles();

	// Set operations and reshaping.
	void CombineBands( const CRegion& other, TRowOperator rowOperator );
	static CRegion CombineBands( const CRegion& a, const CRegion& b, TRowOperator rowOperator );
	void Intersect( const CRegion& other );
	void Intersect( const Twk::CRect& rect );
	void Unite( const CRegion& other );
	void Unite( const Twk::CRect& rect );
	void Xor( const CRegion& other );
	void Xor( const Twk::CRect& rect );
	void Subtract( const CRegion& other );
	void Subtract( const Twk::CRect& rect );
	void ScaleTwice();
	void ScaleDownTwice();
	void Scale( const Twk::rational& sx, const Twk::rational& sy );
	void ScaleDownTwiceByUnion();
	void ScaleDownTwiceByIntersection();
	void Inflate( int dx, int dy );
	void InflateHorizontally( int n );
	void InflateVertically( int n );
	void FillRowSpans();
	void FillRowSpansBridged();
	void FillRowSpansConnected();
	void GetConnectedRowSpans( Twk::CArray<Twk::CRect>& spans ) const;
	bool IsVerticalRunChain() const;
	// Inserts a rectangle over the empty rows between consecutive spans.
	static void BridgeRowGaps( Twk::CArray<Twk::CRect>& spans );
	// Widens the last row of each span to reach a following span that lies
	// wholly to one side; consecutive spans must touch.
	static void ConnectRowSpans( Twk::CArray<Twk::CRect>& spans );

	// The canonical arrays: band entries (sentinel included) and intervals.
	const CBandArray& Bands() const { return bands; }
	const CIntervalArray& Intervals() const { return intervals; }
	int BandCount() const { return bands.Size() - 1; }
	const CInterval* Row( int band ) const { return intervals.Ptr() + bands[band].FirstInterval; }
	bool IsRowEmpty( int band ) const { return bands[band + 1].FirstInterval - bands[band].FirstInterval == 1; }
	// The band holding row y.
	int FindBand( int y ) const;

private:
	friend class CRegionBuilder;

	// Cache flags: bounding rectangle, area, minimum-area rectangle and convex
	// hull valid.
	mutable bool isBoundingRectValid = false;
	mutable bool isAreaValid = false;
	mutable bool isMinAreaRectValid = false;
	mutable bool isConvexHullValid = false;
	mutable Twk::CRect boundingRect;
	mutable int area = 0;
	CBandArray bands;
	CIntervalArray intervals;
	mutable int cachedLineBand = 0;
	mutable CInlineArray<Image::CRleStroke, 4> cachedLine;
	// The convex hull and the minimum-area rectangle, made on first use.
	struct CShapeCache;
	mutable CShapeCache* shapeCache = nullptr;

	void OnChanged();
	void FreeShapeCache() noexcept;
	CShapeCache& ShapeCache() const;
	void MoveArraysIn( CBandArray& newBands, CIntervalArray& newIntervals );
};

// Fills target + 1 entries of table with the source position of each target
// position (table[0] = 0; with phase 0, table[target] = source).
void CalculateStretchTable( int sourceSize, int targetSize, int* table, int phase );

} // namespace Rgn
