// The side-weight score of sheet quadrangles: how much of a quadrangle's side
// a side curve covers, how strong its points are along the side and how much
// of its strength lies outside. Cumulative weights along each curve's main
// axis make every span two lookups. The sheet-crop estimator and the crop
// engine's best-sheet generator score with it.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImageCurve;
class ISheetCropHypotesesEstimatorParamsNew;

// Built once per side curve, then only read. Not registered.
class CCurveCumulativeWeights : public virtual Twk::IObject {
public:
	// The lift a of the point weights, w (1 - a) + 255 a; in [0, 1]
	// (internal error otherwise). Before Build.
	void SetLift( double lift );
	double GetLift() const { return lift; }

	// The main axis is x for a horizontal curve, y otherwise; a straight curve
	// (a border side) keeps only its ends. Otherwise one bin per coordinate of
	// the image's width or height, points before the first or after the last
	// in those bins. Internal errors: a null curve, no bins.
	void Build( IImageCurve* curve, const Twk::CSize& imageSize );

	bool IsReady() const { return ready; }
	bool IsHorizontal() const { return horizontal; }
	bool IsStraight() const { return straight; }
	// Main-axis coordinates of the curve's first and last point.
	int GetStart() const { return start; }
	int GetEnd() const { return end; }
	int GetLength() const { return length; }

	// The points, and their lifted weights, in the bins of a's main-axis
	// coordinate to b's (clamped to the bins): bin i0 is left out unless it is
	// bin 0. Internal errors: not ready, a straight curve, a not before b.
	int CountPoints( const Twk::CPoint& a, const Twk::CPoint& b ) const;
	double SumLiftedWeights( const Twk::CPoint& a, const Twk::CPoint& b ) const;
	// The lifted weight of the whole curve.
	double GetTotalLiftedWeight() const;

private:
	bool ready = false;
	bool horizontal = false;
	bool straight = false;
	int32_t start = 0;
	int32_t end = 0;
	int32_t length = 0;
	Twk::CArray<int> counts;
	Twk::CArray<int64_t> weights;
	Twk::CArray<double> liftedWeights;
	double lift = 0;

	// The clamped bins of a and b.
	void Range( const Twk::CPoint& a, const Twk::CPoint& b, int& i0, int& i1 ) const;
};

class CSheetCropWeightsEstimator {
public:
	// k = OutsideWeightPenalty, the border side score BorderSideWeightFactor *
	// (WeightLift * 255).
	void Load( const ISheetCropHypotesesEstimatorParamsNew& params );
	// The two values as the caller computed them.
	void Initialize( double outsidePenalty, double borderSideScore );

	bool IsReady() const { return ready; }
	double GetOutsidePenalty() const { return outsidePenalty; }
	double GetBorderSideScore() const { return borderSideScore; }

	// The border side score for a straight curve; otherwise
	// (inside - (total - inside) k) coverage / n over the span from a to b, 0
	// when the span misses the curve's extent or holds no point. Internal
	// errors: not ready, weights not built.
	double ScoreSide( const CCurveCumulativeWeights& weights, const Twk::CPoint& a, const Twk::CPoint& b ) const;
	// Left from top-left to bottom-left, right from top-right to bottom-right,
	// top from top-left to top-right, bottom from bottom-left to bottom-right:
	// the first score not above 0, else their sum.
	double ScoreQuadrangle( const CCurveCumulativeWeights& left, const CCurveCumulativeWeights& right, const CCurveCumulativeWeights& top,
		const CCurveCumulativeWeights& bottom, const Twk::CPoint& topLeft, const Twk::CPoint& topRight, const Twk::CPoint& bottomLeft,
		const Twk::CPoint& bottomRight ) const;

private:
	bool ready = false;
	double outsidePenalty = 0;
	double borderSideScore = 0;
};

} // namespace Image
