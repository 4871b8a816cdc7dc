// Line components: text-line candidates that the connected-area merger grows
// one letter area at a time and joins with each other. After every change a
// component recomputes its regression line, the extent of its pixels along
// it, its thickness across it, its oriented quadrangle, the union rectangle
// and the union of its members' strokes.
#pragma once

#include "image/module/RleStroke.h"

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Polygon.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>
#include <optional>

namespace Image {

class CLetterArea;

class CLineComponent : public Twk::CFastObject {
public:
	using CAreas = Twk::CArray<Twk::CPtr<CLetterArea>>;

	// No members yet; the areas are not owned and must outlive the component.
	CLineComponent( const CAreas* areas, const Drennix::Geometry::CFloatLine& startingLine );

	// Bit i set when area i of Areas belongs to the component.
	Twk::CDynamicBitSet Members;
	// The orthogonal regression line of the centres (the starting line below
	// two members).
	Drennix::Geometry::CFloatLine Line;
	// The points of Line at the smallest and the largest projection of the
	// members' pixels.
	Drennix::Geometry::CFSegment Extent;
	// Through Center along the normal of Line.
	Drennix::Geometry::CFloatLine CrossLine;
	// The centre of each member's rectangle, in the order of addition.
	Twk::CArray<Drennix::Geometry::CFPoint> Centers;
	// The extent of the pixels across Line.
	double Thickness = 0;
	// The mean of Centers projected onto Line.
	Drennix::Geometry::CFPoint Center;
	// Extent widened by Thickness / 2 on both sides of Line, corners in the
	// quadrangle convention; four (0, 0) vertices when it degenerates.
	Drennix::Geometry::CFPolygon Quadrangle;
	// The union of the members' rectangles.
	Twk::CRect Rect;
	// The largest width or height of a member.
	double MaxSide = 0;
	const CAreas* Areas;
	double CenterSumX = 0;
	double CenterSumY = 0;

	int MemberCount() const { return static_cast<int>( Centers.size() ); }
	// The members' strokes for every row of Rect, each row closed by the
	// terminator; in a row the strokes come member by member in the order in
	// which they joined. United on the first request after a change.
	const Twk::CArray<CRleStroke>& Runs() const;

	// Adds area index of Areas; internal error when it is there already or
	// outside Areas (the component is then unchanged).
	void AddMember( int32_t index );
	// Takes over every member of other; internal error for components of
	// different areas.
	void Merge( const CLineComponent& other );
	// The convex hull of Quadrangle, computed on the first call.
	const Drennix::Geometry::CFPolygon& GetConvexHull();

	// The strokes of both lists over the union of the two rectangles: in each
	// row the strokes of a, then those of b, then the terminator.
	static Twk::CArray<CRleStroke> UniteRuns( const Twk::CRect& rectA, const Twk::CArray<CRleStroke>& runsA, const Twk::CRect& rectB,
		const Twk::CArray<CRleStroke>& runsB );

private:
	std::optional<Drennix::Geometry::CFPolygon> convexHull;
	// The hull vertices of each member's stroke starts (s, y) and stroke ends
	// (e, y): a linear measure takes its extremes over the strokes there.
	Twk::CArray<Drennix::Geometry::CFPoint> startHulls;
	Twk::CArray<Drennix::Geometry::CFPoint> endHulls;
	// Member indices in the order in which they joined.
	Twk::CArray<int32_t> joinOrder;
	mutable std::optional<Twk::CArray<CRleStroke>> runs;

	void AddStrokeHulls( const CLetterArea& area );

	void RecomputeCenter();
	void RecomputeCrossLine();
	void RecomputeThickness();
	void RecomputeExtent();
	void RecomputeQuadrangle();
};

} // namespace Image
