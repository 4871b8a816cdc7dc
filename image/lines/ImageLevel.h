// The straight-line finder's model of an image's gradient field: per pixel
// the two gradient components, a ring of step directions of one length with
// the pixel offsets of each direction's digital line, and a table of point
// weights. Segments are walked on it: each pixel along a direction becomes a
// curve point weighed by the gradient component across that direction.
#pragma once

#include "image/lines/ImageCurve.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/List.h"

#include <cstdint>
#include <memory>

namespace Image {

class IImage;
class IRegion;
class CImageLevel;

// The kind of line a search wants.
enum TLineOrientation : int32_t {
	// The row difference between the end points exceeds the column difference.
	LO_Vertical = 0,
	// The column difference exceeds the row difference.
	LO_Horizontal = 1,
	LO_Any = 2
};

// One straight run of points walked on a level, a node of a segments line.
class CImageSegment : public Twk::CListNode {
public:
	CImageSegment() = default;

	// The walk from start along direction's offsets, from offset 0 when
	// includeStart is set, else from offset 1; it stops at the level's bounds
	// (then not open at end). The segment is open at start.
	static std::unique_ptr<CImageSegment> Create( const CImageLevel& level, const Twk::CPoint& start, int direction, bool includeStart );

	const Twk::CArray<CCurvePoint>& Points() const { return points; }
	int PointCount() const { return static_cast<int>( points.size() ); }
	bool IsEmpty() const { return points.empty(); }
	// Replaces the points and recomputes the sums.
	void SetPoints( Twk::CArray<CCurvePoint> newPoints );
	int32_t WeightSum() const { return weightSum; }
	// Weight sum / point count; 0 without points.
	double MeanWeight() const { return meanWeight; }
	bool IsOpenAtStart() const { return openAtStart; }
	void SetOpenAtStart( bool open ) { openAtStart = open; }
	bool IsOpenAtEnd() const { return openAtEnd; }
	void SetOpenAtEnd( bool open ) { openAtEnd = open; }
	// The first and last point's position; internal errors without points.
	const Twk::CPoint& FirstPoint() const;
	const Twk::CPoint& LastPoint() const;

private:
	Twk::CArray<CCurvePoint> points;
	int32_t weightSum = 0;
	double meanWeight = 0;
	bool openAtStart = true;
	bool openAtEnd = false;

	void UpdateSums();
};

class CImageLevel {
public:
	// Set by the builder before Init: the ring radius R, the limit no offset
	// may reach (R + 1) and the slope limit (below 1 it drops steep directions).
	void SetStepLength( int32_t length ) { stepLength = length; }
	void SetOffsetLimit( int32_t limit ) { offsetLimit = limit; }
	void SetSlopeLimit( double limit ) { slopeLimit = limit; }
	int32_t StepLength() const { return stepLength; }

	// Builds the ring, the tables and the gradient rows from scratch from the
	// two derivative images (gray, 127 for no change, of one size).
	void Init( IImage* horizontal, IImage* vertical, TLineOrientation orientation );
	bool IsInitialised() const { return initialised; }

	// Zero the gradient of the region's pixels, or of those outside it.
	void ExcludeRegion( const IRegion* region );
	void RestrictToRegion( const IRegion* region );

	// The point count and weight sum of a segment's walk, without its points.
	struct CWalkSums {
		int32_t Direction = 0;
		int32_t Count = 0;
		int32_t WeightSum = 0;
		double MeanWeight = 0;
	};
	CWalkSums MeasureWalk( const Twk::CPoint& start, int direction, bool includeStart ) const;
	// The directions within maxAngle radians of vector, in order.
	void FindDirectionsNear( const Twk::CPoint& vector, double maxAngle, Twk::CArray<int>& found ) const;

	// One segment, without the start, along every direction within maxAngle
	// radians of vector; segments without points are left out.
	void CreateSegmentsNearDirection( const Twk::CPoint& start, const Twk::CPoint& vector, double maxAngle,
		Twk::CPointerArray<CImageSegment>& segments ) const;

	const Twk::CRect& Bounds() const { return bounds; }
	int DirectionCount() const { return static_cast<int>( directions.size() ); }
	// Offsets of a direction from (0, 0) to its vector.
	const Twk::CArray<Twk::CPoint>& Offsets( int direction ) const { return directions[static_cast<size_t>( direction )]; }
	Twk::CPoint Direction( int direction ) const
	{
		return Twk::CPoint( directionX[static_cast<size_t>( direction )], directionY[static_cast<size_t>( direction )] );
	}
	// The gradient components at a pixel inside the bounds.
	int32_t HorizontalGradient( int x, int y ) const { return horizontalGradient[Index( x, y )]; }
	int32_t VerticalGradient( int x, int y ) const { return verticalGradient[Index( x, y )]; }
	// The weight of a pixel for a direction: the table entry of the absolute
	// cross product of its gradient with the direction vector.
	uint8_t Weight( int x, int y, int direction ) const
	{
		const size_t index = Index( x, y );
		return WeightOfCross( int64_t{ horizontalGradient[index] } * directionY[static_cast<size_t>( direction )] -
							  int64_t{ verticalGradient[index] } * directionX[static_cast<size_t>( direction )] );
	}

	// A byte per pixel made by classify from its two gradient components (the
	// histogram checker's bins), kept in step when a region is zeroed; Init
	// drops it.
	template<class TClassify>
	void ClassifyGradients( TClassify&& classify )
	{
		TWK_ASSERT( initialised );
		gradientClasses.resize( horizontalGradient.size() );
		for( size_t i = 0; i < gradientClasses.size(); i++ ) {
			gradientClasses[i] = classify( horizontalGradient[i], verticalGradient[i] );
		}
		zeroClass = classify( 0, 0 );
	}
	bool HasGradientClasses() const { return !gradientClasses.empty(); }
	// The class of a pixel inside the bounds.
	uint8_t GradientClass( int x, int y ) const { return gradientClasses[Index( x, y )]; }

	// The ring of radius R before the orientation's choice, in ring order.
	static Twk::CArray<Twk::CPoint> BuildRing( int32_t radius );

private:
	int32_t stepLength = 0;
	int32_t offsetLimit = 0;
	double slopeLimit = 1.0;
	bool initialised = false;
	Twk::CRect bounds;
	Twk::CArray<Twk::CArray<Twk::CPoint>> directions;
	Twk::CArray<int32_t> directionX;
	Twk::CArray<int32_t> directionY;
	Twk::CArray<uint8_t> weightTable;
	// Row by row, one value per pixel.
	Twk::CArray<int32_t> horizontalGradient;
	Twk::CArray<int32_t> verticalGradient;
	Twk::CArray<uint8_t> gradientClasses;
	uint8_t zeroClass = 0;

	uint8_t WeightOfCross( int64_t cross ) const
	{
		const size_t entry = static_cast<size_t>( cross < 0 ? -cross : cross );
		return weightTable[entry < weightTable.size() ? entry : weightTable.size() - 1];
	}
	size_t Index( int x, int y ) const
	{
		return static_cast<size_t>( y - bounds.top ) * static_cast<size_t>( bounds.Width() ) + static_cast<size_t>( x - bounds.left );
	}
	void ZeroRegion( const IRegion& region );
};

} // namespace Image
