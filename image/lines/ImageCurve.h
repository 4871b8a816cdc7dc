// Image curves: the polylines in which edge and line finders return what they
// found. A curve keeps every sampled point with its weight and gradient, a few
// polyline nodes, a length, the two ends of the weighted straight fit of its
// points (computed on first use) and two side colours. "Image.ImageCurve".
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

// One sampled point of a curve (20 bytes).
struct CCurvePoint {
	Twk::CPoint Point;
	uint8_t Weight = 0;
	int32_t GradientX = 0;
	int32_t GradientY = 0;
	friend bool operator==( const CCurvePoint&, const CCurvePoint& ) = default;
};

class IImageCurve : public virtual Twk::IObject {
public:
	// At least 2 points and 2 nodes, a length above 0, a curve that is not
	// straight (internal errors otherwise); the ends are recomputed on use,
	// the side colours kept.
	virtual void Initialize( const Twk::CArray<CCurvePoint>& points, const Twk::CArray<Twk::CPoint>& nodes, double length ) = 0;
	virtual int GetPointCount() const = 0;
	virtual const Twk::CArray<CCurvePoint>& GetPoints() const = 0;
	virtual CCurvePoint GetFirstPoint() const = 0;
	virtual CCurvePoint GetLastPoint() const = 0;
	// Internal errors on a straight curve.
	virtual int GetTotalWeight() const = 0;
	virtual double GetAverageWeight() const = 0;
	virtual double GetLength() const = 0;
	// Whether the ends differ more in x than in y.
	virtual bool IsHorizontal() = 0;
	virtual bool IsStraight() const = 0;
	// The ends of the weighted fit, the earlier along their major axis first.
	virtual void GetEnds( Twk::CPoint& first, Twk::CPoint& second ) = 0;
	virtual void SetEnds( const Twk::CPoint& a, const Twk::CPoint& b ) = 0;
	virtual const Twk::CArray<Twk::CPoint>& GetNodes() const = 0;
	virtual void CreateReversed( Twk::CPtr<IImageCurve>& result ) = 0;
	virtual void CreateTransposed( Twk::CPtr<IImageCurve>& result ) = 0;
	// Every coordinate c becomes round( ( c + 0.5 ) * factor ); factor above 0.
	virtual void CreateScaled( Twk::CPtr<IImageCurve>& result, double factor ) = 0;
	// The colour beside the curve on its right (vertical) or below it
	// (horizontal), and on the other side; -1 when not measured.
	virtual int GetFirstSideColor() const = 0;
	virtual void SetFirstSideColor( int color ) = 0;
	virtual int GetSecondSideColor() const = 0;
	virtual void SetSecondSideColor( int color ) = 0;
};

class CImageCurve : public IImageCurve {
public:
	void Initialize( const Twk::CArray<CCurvePoint>& points, const Twk::CArray<Twk::CPoint>& nodes, double length ) override;
	int GetPointCount() const override { return static_cast<int>( points.size() ); }
	const Twk::CArray<CCurvePoint>& GetPoints() const override { return points; }
	CCurvePoint GetFirstPoint() const override;
	CCurvePoint GetLastPoint() const override;
	int GetTotalWeight() const override;
	double GetAverageWeight() const override;
	double GetLength() const override { return length; }
	bool IsHorizontal() override;
	bool IsStraight() const override { return straight; }
	void GetEnds( Twk::CPoint& first, Twk::CPoint& second ) override;
	void SetEnds( const Twk::CPoint& a, const Twk::CPoint& b ) override;
	const Twk::CArray<Twk::CPoint>& GetNodes() const override { return nodes; }
	void CreateReversed( Twk::CPtr<IImageCurve>& result ) override;
	void CreateTransposed( Twk::CPtr<IImageCurve>& result ) override;
	void CreateScaled( Twk::CPtr<IImageCurve>& result, double factor ) override;
	int GetFirstSideColor() const override { return firstSideColor; }
	void SetFirstSideColor( int color ) override { firstSideColor = color; }
	int GetSecondSideColor() const override { return secondSideColor; }
	void SetSecondSideColor( int color ) override { secondSideColor = color; }
	virtual void SetStraight( bool isStraight ) { straight = isStraight; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t totalWeight = 0;
	bool straight = false;
	Twk::CArray<CCurvePoint> points;
	double length = 0;
	Twk::CPoint firstEnd;
	Twk::CPoint secondEnd;
	bool endsValid = false;
	Twk::CArray<Twk::CPoint> nodes;
	int32_t firstSideColor = -1;
	int32_t secondSideColor = -1;

	void UpdateEnds();
	void CopySidesTo( IImageCurve& curve ) const;
};

// The two-point curve from a to b (a != b) with weights 0, its ends set.
void CreateStraightCurve( Twk::CPtr<IImageCurve>& result, const Twk::CPoint& a, const Twk::CPoint& b );

} // namespace Image
