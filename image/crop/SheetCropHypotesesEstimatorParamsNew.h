// The thresholds of the sheet-crop estimator's scores, "Image.SheetCropHypotesesEstimatorParamsNew":
// side weights, quadrangle geometry and the optional text score. The
// estimator, the receipt finder, the passport page generation and the crop
// engine's best-sheet generator read them. No archive form.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class ISheetCropHypotesesEstimatorParamsNew : public virtual Twk::IObject {
public:
	// Factor on a side curve's weight outside the span of its quadrangle side.
	virtual double GetOutsideWeightPenalty() const = 0;
	virtual void SetOutsideWeightPenalty( double value ) = 0;
	// Lift a of point weights, w (1 - a) + 255 a; also a factor of a border side's score.
	virtual double GetWeightLift() const = 0;
	virtual void SetWeightLift( double value ) = 0;
	// Corner angle in degrees from which the small-angle ramp gives 1.
	virtual double GetMinFullScoreAngle() const = 0;
	virtual void SetMinFullScoreAngle( double value ) = 0;
	// Corner angle at which the small-angle ramp reaches 0.
	virtual double GetMinZeroScoreAngle() const = 0;
	virtual void SetMinZeroScoreAngle( double value ) = 0;
	// Corner angle up to which the large-angle ramp gives 1.
	virtual double GetMaxFullScoreAngle() const = 0;
	virtual void SetMaxFullScoreAngle( double value ) = 0;
	// Corner angle at which the large-angle ramp reaches 0.
	virtual double GetMaxZeroScoreAngle() const = 0;
	virtual void SetMaxZeroScoreAngle( double value ) = 0;
	// Side over the image width (top, bottom) or height (left, right) from which the side ramp gives 1.
	virtual double GetFullScoreSideRatio() const = 0;
	virtual void SetFullScoreSideRatio( double value ) = 0;
	// Side ratio at which the side ramp reaches 0.
	virtual double GetZeroScoreSideRatio() const = 0;
	virtual void SetZeroScoreSideRatio( double value ) = 0;
	// Area over the image area from which the area ramp gives 1.
	virtual double GetFullScoreAreaRatio() const = 0;
	virtual void SetFullScoreAreaRatio( double value ) = 0;
	// Area ratio at which the area ramp reaches 0.
	virtual double GetZeroScoreAreaRatio() const = 0;
	virtual void SetZeroScoreAreaRatio( double value ) = 0;
	// Degrees between the left and right sides at which the parallelism ramp reaches 0; 0 or less: no test.
	virtual double GetMaxSidesAngle() const = 0;
	virtual void SetMaxSidesAngle( double value ) = 0;
	// Expected aspect ratio, 0 for no test; the setter refuses values below 1.0.
	virtual void SetAspectRatio( double value ) = 0;
	virtual double GetAspectRatio() const = 0;
	// 1 the ratio itself, 0 its inverse, any other value either.
	virtual void SetAspectRatioOrientation( int32_t value ) = 0;
	virtual int32_t GetAspectRatioOrientation() const = 0;
	// Kept and returned; nothing reads it.
	virtual double GetAuxiliaryRatio() const = 0;
	virtual void SetAuxiliaryRatio( double value ) = 0;
	// A side on a border curve scores BorderSideWeightFactor * WeightLift * 255.
	virtual double GetBorderSideWeightFactor() const = 0;
	virtual void SetBorderSideWeightFactor( double value ) = 0;
	// Kept and returned; nothing reads it.
	virtual bool GetAuxiliaryFlag() const = 0;
	virtual void SetAuxiliaryFlag( bool value ) = 0;
	// Whether the text score enters every hypothesis score.
	virtual bool GetUseTextEstimation() const = 0;
	virtual void SetUseTextEstimation( bool value ) = 0;
	// Longer side in pixels of the text-evidence image.
	virtual int32_t GetTextImageMaxSide() const = 0;
	virtual void SetTextImageMaxSide( int32_t value ) = 0;
	// Width of each side curve's surrounding in the text score.
	virtual int32_t GetTextSurroundingWidth() const = 0;
	virtual void SetTextSurroundingWidth( int32_t value ) = 0;
	// Size of the gray morphology of the text-evidence image.
	virtual int32_t GetTextMorphologySize() const = 0;
	virtual void SetTextMorphologySize( int32_t value ) = 0;
	// Divisor of the text side score; 0 makes it a yes-or-no test.
	virtual double GetTextDensityThreshold() const = 0;
	virtual void SetTextDensityThreshold( double value ) = 0;
};

class CSheetCropHypotesesEstimatorParamsNew : public ISheetCropHypotesesEstimatorParamsNew {
public:
	double GetOutsideWeightPenalty() const override { return outsideWeightPenalty; }
	void SetOutsideWeightPenalty( double value ) override { outsideWeightPenalty = value; }
	double GetWeightLift() const override { return weightLift; }
	void SetWeightLift( double value ) override { weightLift = value; }
	double GetMinFullScoreAngle() const override { return minFullScoreAngle; }
	void SetMinFullScoreAngle( double value ) override { minFullScoreAngle = value; }
	double GetMinZeroScoreAngle() const override { return minZeroScoreAngle; }
	void SetMinZeroScoreAngle( double value ) override { minZeroScoreAngle = value; }
	double GetMaxFullScoreAngle() const override { return maxFullScoreAngle; }
	void SetMaxFullScoreAngle( double value ) override { maxFullScoreAngle = value; }
	double GetMaxZeroScoreAngle() const override { return maxZeroScoreAngle; }
	void SetMaxZeroScoreAngle( double value ) override { maxZeroScoreAngle = value; }
	double GetFullScoreSideRatio() const override { return fullScoreSideRatio; }
	void SetFullScoreSideRatio( double value ) override { fullScoreSideRatio = value; }
	double GetZeroScoreSideRatio() const override { return zeroScoreSideRatio; }
	void SetZeroScoreSideRatio( double value ) override { zeroScoreSideRatio = value; }
	double GetFullScoreAreaRatio() const override { return fullScoreAreaRatio; }
	void SetFullScoreAreaRatio( double value ) override { fullScoreAreaRatio = value; }
	double GetZeroScoreAreaRatio() const override { return zeroScoreAreaRatio; }
	void SetZeroScoreAreaRatio( double value ) override { zeroScoreAreaRatio = value; }
	double GetMaxSidesAngle() const override { return maxSidesAngle; }
	void SetMaxSidesAngle( double value ) override { maxSidesAngle = value; }
	void SetAspectRatio( double value ) override;
	double GetAspectRatio() const override { return aspectRatio; }
	void SetAspectRatioOrientation( int32_t value ) override { aspectRatioOrientation = value; }
	int32_t GetAspectRatioOrientation() const override { return aspectRatioOrientation; }
	double GetAuxiliaryRatio() const override { return auxiliaryRatio; }
	void SetAuxiliaryRatio( double value ) override { auxiliaryRatio = value; }
	double GetBorderSideWeightFactor() const override { return borderSideWeightFactor; }
	void SetBorderSideWeightFactor( double value ) override { borderSideWeightFactor = value; }
	bool GetAuxiliaryFlag() const override { return auxiliaryFlag; }
	void SetAuxiliaryFlag( bool value ) override { auxiliaryFlag = value; }
	bool GetUseTextEstimation() const override { return useTextEstimation; }
	void SetUseTextEstimation( bool value ) override { useTextEstimation = value; }
	int32_t GetTextImageMaxSide() const override { return textImageMaxSide; }
	void SetTextImageMaxSide( int32_t value ) override { textImageMaxSide = value; }
	int32_t GetTextSurroundingWidth() const override { return textSurroundingWidth; }
	void SetTextSurroundingWidth( int32_t value ) override { textSurroundingWidth = value; }
	int32_t GetTextMorphologySize() const override { return textMorphologySize; }
	void SetTextMorphologySize( int32_t value ) override { textMorphologySize = value; }
	double GetTextDensityThreshold() const override { return textDensityThreshold; }
	void SetTextDensityThreshold( double value ) override { textDensityThreshold = value; }

private:
	double outsideWeightPenalty = 1.5;
	double weightLift = 0.56;
	double minFullScoreAngle = 65.22;
	double minZeroScoreAngle = 0.0;
	double maxFullScoreAngle = 101.29;
	double maxZeroScoreAngle = 146.07;
	double fullScoreSideRatio = 0.15;
	double zeroScoreSideRatio = 0.1;
	double fullScoreAreaRatio = 0.07;
	double zeroScoreAreaRatio = 0.03;
	double maxSidesAngle = 0.0;
	double aspectRatio = 0.0;
	int32_t aspectRatioOrientation = 2;
	double auxiliaryRatio = 0.5;
	double borderSideWeightFactor = 0.644;
	bool auxiliaryFlag = false;
	bool useTextEstimation = false;
	int32_t textImageMaxSide = 256;
	int32_t textSurroundingWidth = 5;
	int32_t textMorphologySize = 5;
	double textDensityThreshold = 255.0;
};

} // namespace Image
