// The settings of the straight-line finder, "Image.LineFinderNewParams": how
// seeds are picked, how far a step reaches, which segments count as edges,
// how a line may bend and which finished lines survive. The setters store
// values unchanged; the finder checks them where it uses them. The object
// has no archive form.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class ILineFinderNewParams : public virtual Twk::IObject {
public:
	// Kept for callers; the finder takes the orientation from Prepare.
	virtual int32_t GetOrientationHint() const = 0;
	virtual void SetOrientationHint( int32_t value ) = 0;
	// Radius of the ring of step directions, in pixels.
	virtual int32_t GetStepLength() const = 0;
	virtual void SetStepLength( int32_t value ) = 0;
	// Degrees a continuing segment may turn from the one it continues.
	virtual double GetExtensionAngleTolerance() const = 0;
	virtual void SetExtensionAngleTolerance( double value ) = 0;
	// Window half-width of the gradient maxima that become seeds.
	virtual int32_t GetMaximaRadius() const = 0;
	virtual void SetMaximaRadius( int32_t value ) = 0;
	// A seed's gradient strength must be above this.
	virtual uint8_t GetSeedStrengthThreshold() const = 0;
	virtual void SetSeedStrengthThreshold( uint8_t value ) = 0;
	// Least mean weight of a line's first segment.
	virtual double GetMinSeedSegmentWeight() const = 0;
	virtual void SetMinSeedSegmentWeight( double value ) = 0;
	// Least share of the continued segment's mean weight a continuation needs.
	virtual double GetExtensionWeightRatio() const = 0;
	virtual void SetExtensionWeightRatio( double value ) = 0;
	// Least mean weight of a continuation.
	virtual double GetMinExtensionWeight() const = 0;
	virtual void SetMinExtensionWeight( double value ) = 0;
	// Half width of the band kept around an accepted line.
	virtual int32_t GetSurroundingWidth() const = 0;
	virtual void SetSurroundingWidth( int32_t value ) = 0;
	// Least point count of a trimmed line.
	virtual int32_t GetMinLinePointCount() const = 0;
	virtual void SetMinLinePointCount( int32_t value ) = 0;
	// Least mean point weight of a trimmed line.
	virtual double GetMinLineMeanWeight() const = 0;
	virtual void SetMinLineMeanWeight( double value ) = 0;
	// Points whose two gradient components lie within +- this do not vote.
	virtual int32_t GetHistogramGradientThreshold() const = 0;
	virtual void SetHistogramGradientThreshold( int32_t value ) = 0;
	// Bins of the direction histogram over 360 degrees; positive and even.
	virtual int32_t GetDirectionBinCount() const = 0;
	virtual void SetDirectionBinCount( int32_t value ) = 0;
	// Percentage of a segment's points its highest bin must hold.
	virtual int32_t GetDominantBinPercent() const = 0;
	virtual void SetDominantBinPercent( int32_t value ) = 0;
	// Degrees by which a line's first and last segments may differ.
	virtual double GetMaxEndSegmentsAngle() const = 0;
	virtual void SetMaxEndSegmentsAngle( const double& value ) = 0;
	// Factor of the averaged candidate weight a continuation must reach.
	virtual void SetCandidateWeightFactor( const double& value ) = 0;
	virtual double GetCandidateWeightFactor() const = 0;
	// Greatest ratio of a line's smaller to its larger extent; below 1 it also
	// limits the step directions.
	virtual double GetMaxSlope() const = 0;
	virtual void SetMaxSlope( double value ) = 0;
	// Whether an accepted line's surrounding is withdrawn from later lines.
	virtual void SetExcludeFoundLines( bool value ) = 0;
	virtual bool GetExcludeFoundLines() const = 0;
};

class CLineFinderNewParams : public ILineFinderNewParams {
public:
	int32_t GetOrientationHint() const override { return orientationHint; }
	void SetOrientationHint( int32_t value ) override { orientationHint = value; }
	int32_t GetStepLength() const override { return stepLength; }
	void SetStepLength( int32_t value ) override { stepLength = value; }
	double GetExtensionAngleTolerance() const override { return extensionAngleTolerance; }
	void SetExtensionAngleTolerance( double value ) override { extensionAngleTolerance = value; }
	int32_t GetMaximaRadius() const override { return maximaRadius; }
	void SetMaximaRadius( int32_t value ) override { maximaRadius = value; }
	uint8_t GetSeedStrengthThreshold() const override { return seedStrengthThreshold; }
	void SetSeedStrengthThreshold( uint8_t value ) override { seedStrengthThreshold = value; }
	double GetMinSeedSegmentWeight() const override { return minSeedSegmentWeight; }
	void SetMinSeedSegmentWeight( double value ) override { minSeedSegmentWeight = value; }
	double GetExtensionWeightRatio() const override { return extensionWeightRatio; }
	void SetExtensionWeightRatio( double value ) override { extensionWeightRatio = value; }
	double GetMinExtensionWeight() const override { return minExtensionWeight; }
	void SetMinExtensionWeight( double value ) override { minExtensionWeight = value; }
	int32_t GetSurroundingWidth() const override { return surroundingWidth; }
	void SetSurroundingWidth( int32_t value ) override { surroundingWidth = value; }
	int32_t GetMinLinePointCount() const override { return minLinePointCount; }
	void SetMinLinePointCount( int32_t value ) override { minLinePointCount = value; }
	double GetMinLineMeanWeight() const override { return minLineMeanWeight; }
	void SetMinLineMeanWeight( double value ) override { minLineMeanWeight = value; }
	int32_t GetHistogramGradientThreshold() const override { return histogramGradientThreshold; }
	void SetHistogramGradientThreshold( int32_t value ) override { histogramGradientThreshold = value; }
	int32_t GetDirectionBinCount() const override { return directionBinCount; }
	void SetDirectionBinCount( int32_t value ) override { directionBinCount = value; }
	int32_t GetDominantBinPercent() const override { return dominantBinPercent; }
	void SetDominantBinPercent( int32_t value ) override { dominantBinPercent = value; }
	double GetMaxEndSegmentsAngle() const override { return maxEndSegmentsAngle; }
	void SetMaxEndSegmentsAngle( const double& value ) override { maxEndSegmentsAngle = value; }
	void SetCandidateWeightFactor( const double& value ) override { candidateWeightFactor = value; }
	double GetCandidateWeightFactor() const override { return candidateWeightFactor; }
	double GetMaxSlope() const override { return maxSlope; }
	void SetMaxSlope( double value ) override { maxSlope = value; }
	void SetExcludeFoundLines( bool value ) override { excludeFoundLines = value; }
	bool GetExcludeFoundLines() const override { return excludeFoundLines; }

private:
	int32_t orientationHint = 2;
	int32_t stepLength = 22;
	double extensionAngleTolerance = 15.0;
	int32_t maximaRadius = 1;
	uint8_t seedStrengthThreshold = 2;
	double minSeedSegmentWeight = 4.52;
	double extensionWeightRatio = 0.4;
	double minExtensionWeight = 2.0;
	int32_t surroundingWidth = 1;
	int32_t minLinePointCount = 20;
	double minLineMeanWeight = 0.5;
	int32_t histogramGradientThreshold = 0;
	int32_t directionBinCount = 54;
	int32_t dominantBinPercent = 31;
	double maxEndSegmentsAngle = 40.0;
	double candidateWeightFactor = 1.0;
	double maxSlope = 1.0;
	bool excludeFoundLines = false;
};

} // namespace Image
