// The geometric score of sheet quadrangles: corners near the image, convex,
// sides not too short, area not too small, corner angles near a right angle,
// optionally the expected aspect ratio and nearly parallel left and right
// sides. Each test is a linear ramp; the score is their product, or -1 when a
// quadrangle fails outright. The sheet-crop estimator and the crop engine's
// best-sheet generator hold one each.
#pragma once

#include "framework/Geometry.h"

#include <cstdint>

namespace Image {

class ISheetCropHypotesesEstimatorParamsNew;
struct CSheetGeometryInfo;

// The nine thresholds, in the estimator's order.
struct CSheetCropGeometrySettings {
	double FullAreaRatio = 0.07;
	double ZeroAreaRatio = 0.03;
	double FullSideRatio = 0.15;
	double ZeroSideRatio = 0.1;
	double MinFullAngle = 65.22;
	double MinZeroAngle = 0.0;
	double MaxFullAngle = 101.29;
	double MaxZeroAngle = 146.07;
	// 0 or less: no parallelism test.
	double MaxSidesAngle = 0.0;
};

class CSheetCropGeometryEstimator {
public:
	// The nine thresholds, the image size and the allowed rectangle; with an
	// AspectRatio other than 0 also the aspect test.
	void Load( const ISheetCropHypotesesEstimatorParamsNew& params, const Twk::CSize& imageSize );
	// The thresholds as given; no aspect test until SetAspectRatio.
	void Load( const CSheetCropGeometrySettings& settings, const Twk::CSize& imageSize );
	// Turns the aspect test on: orientation 1 the ratio itself, 0 its
	// inverse, any other value either.
	void SetAspectRatio( double ratio, int32_t orientation );

	// Corners row by row; then Compute. Internal errors: before Load, an
	// empty allowed rectangle.
	void SetCorners( const Twk::CPoint& topLeft, const Twk::CPoint& topRight, const Twk::CPoint& bottomLeft, const Twk::CPoint& bottomRight );
	// Every score of the corners set. Internal error before SetCorners.
	void Compute();
	double GetScore() const;

	// 1 at or beyond full, 0 at zero, linear and unclamped between and past
	// it. Internal error when full equals zero.
	static double Ramp( double full, double zero, double x );
	// 1 when the aspect ratio range of the quadrangle admits the ratio, else 0.
	// Internal errors: before SetCorners, without the aspect test.
	double AspectScore() const;

	// The four angles, the four relative sides and the relative area of the
	// last quadrangle computed; Reserved 0.
	void GetGeometryInfo( CSheetGeometryInfo& info ) const;

	bool IsReady() const { return ready; }
	const Twk::CRect& GetAllowedRect() const { return allowedRect; }
	double GetAngleScore() const { return angleScore; }
	double GetSideScore() const { return sideScore; }
	double GetAreaScore() const { return areaScore; }
	double GetAspectScore() const { return aspectScore; }

private:
	CSheetCropGeometrySettings settings;
	Twk::CSize imageSize;
	Twk::CRect allowedRect;
	Twk::CPoint corners[4];
	double angles[4] = {};
	double relativeSides[4] = {};
	double relativeArea = 0;
	bool cornersSet = false;
	bool ready = false;
	bool aspectTest = false;
	double aspectRatio = 0;
	int32_t orientation = 0;
	double score = 0;
	double angleScore = 0;
	double sideScore = 0;
	double areaScore = 0;
	double aspectScore = 0;

	void Reject();
};

} // namespace Image
