// The crop estimator's hard limitations and geometric features of a side
// selection (four candidate indexes in TCropSide order): limitations that a
// quadrangle must pass before it is scored, in the order the feature set
// runs them, and features that describe its shape. All read the geometry
// helper's clockwise segments and corners; the feature set makes them.
#pragma once

#include "image/crop/CropEstimatorGeometry.h"

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

enum TCropSide : int32_t {
	CS_Left = 0,
	CS_Top = 1,
	CS_Right = 2,
	CS_Bottom = 3
};

// Corner i joins side i and side i + 1.
enum TCropCorner : int32_t {
	CC_TopLeft = 0,
	CC_TopRight = 1,
	CC_BottomRight = 2,
	CC_BottomLeft = 3
};

class ISheetHypothesisLimitation : public virtual Twk::IObject {
public:
	// True when the selection passes.
	virtual bool Check( const int* selection ) const = 0;
};

class ISheetHypothesisFeature : public virtual Twk::IObject {
public:
	virtual double Calculate( const int* selection ) const = 0;
};

// The base of the limitations and geometric features: the geometry helper,
// non-null (internal error otherwise).
class CGeometryFeature {
protected:
	explicit CGeometryFeature( CCropEstimatorGeometryHelper* helper );

	Twk::CPtr<CCropEstimatorGeometryHelper> Helper;
};

// Every corner finite and within the bounds, bounds included.
class CQuadrangleExistence : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	CQuadrangleExistence( CCropEstimatorGeometryHelper* helper, double minX, double minY, double maxX, double maxY );
	bool Check( const int* selection ) const override;

	const double MinX;
	const double MinY;
	const double MaxX;
	const double MaxY;
};

// The four rounded corners pairwise different.
class CCornersMismatch : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	explicit CCornersMismatch( CCropEstimatorGeometryHelper* helper );
	bool Check( const int* selection ) const override;
};

// The rounded corners strictly convex and clockwise on screen, by the exact
// sides of the two diagonals.
class CQuadrangleConvexity : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	explicit CQuadrangleConvexity( CCropEstimatorGeometryHelper* helper );
	bool Check( const int* selection ) const override;
};

// The signed (clockwise positive) area above the minimum.
class CAreaLimitation : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	CAreaLimitation( CCropEstimatorGeometryHelper* helper, double minArea );
	bool Check( const int* selection ) const override;

	const double MinArea;
};

// The selected segments (not the corner-to-corner sides) longer than the
// minimums: Left and Right the vertical one, Top and Bottom the horizontal.
class CSideLengthLimitation : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	CSideLengthLimitation( CCropEstimatorGeometryHelper* helper, double minVerticalSideLength, double minHorizontalSideLength );
	bool Check( const int* selection ) const override;

	const double MinVerticalSideLength;
	const double MinHorizontalSideLength;
};

// Every corner angle within the bounds (radians), bounds included.
class CAngleLimitation : public ISheetHypothesisLimitation, private CGeometryFeature {
public:
	CAngleLimitation( CCropEstimatorGeometryHelper* helper, double minAngle, double maxAngle );
	bool Check( const int* selection ) const override;

	const double MinAngle;
	const double MaxAngle;
};

// The distance between the side's corners over the image height (Left,
// Right) or width (Top, Bottom); internal error for a size below 1.
class CSidePartFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CSidePartFeature( CCropEstimatorGeometryHelper* helper, int side, const Twk::CSize& imageSize );
	double Calculate( const int* selection ) const override;

	const int Side;
	const int Divisor;
};

// The quadrangle's area over the image's.
class CAreaPartFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CAreaPartFeature( CCropEstimatorGeometryHelper* helper, int imageArea );
	double Calculate( const int* selection ) const override;

	const int ImageArea;
};

// The corner angle, radians.
class CAngleFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CAngleFeature( CCropEstimatorGeometryHelper* helper, int corner );
	double Calculate( const int* selection ) const override;

	const int Corner;
};

// The signed angle from one side's direction to the reversed direction of
// the opposite side: 0 for parallel sides. Left and Right, or with
// horizontal set Top and Bottom.
class CConvergenceAngleFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CConvergenceAngleFeature( CCropEstimatorGeometryHelper* helper, bool horizontal );
	double Calculate( const int* selection ) const override;

	const int FirstSide;
	const int SecondSide;
};

// The share of the side between its corners that its segment covers, along
// the segment's line; -1.0 on the side's image-edge candidate.
class CCoveredPartRatioFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CCoveredPartRatioFeature( CCropEstimatorGeometryHelper* helper, CCropEstimatorDefaultSidesHelper* defaultSides, int side );
	double Calculate( const int* selection ) const override;

	const Twk::CPtr<CCropEstimatorDefaultSidesHelper> DefaultSides;
	const int Side;
};

// The corner's x over the image width, or its y over the height; internal
// error for a corner at infinity.
class CCornerPositionFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CCornerPositionFeature( CCropEstimatorGeometryHelper* helper, const Twk::CRect& imageRect, int corner, bool horizontal );
	double Calculate( const int* selection ) const override;

	const Twk::CRect ImageRect;
	const int Corner;
	const bool Horizontal;
};

// The aspect ratio of the rounded quadrangle, estimated without a focal
// length.
class CAspectRatioFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CAspectRatioFeature( CCropEstimatorGeometryHelper* helper, const Twk::CRect& imageRect );
	double Calculate( const int* selection ) const override;

	const Twk::CRect ImageRect;
};

// The cosine of the angle between the side's segment and a vertical line.
class CSideAngleFeature : public ISheetHypothesisFeature, private CGeometryFeature {
public:
	CSideAngleFeature( CCropEstimatorGeometryHelper* helper, int side );
	double Calculate( const int* selection ) const override;

	const int Side;
};

} // namespace Image
