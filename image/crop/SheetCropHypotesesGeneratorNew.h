// The sheet-crop hypotheses generator, "Image.SheetCropHypotesesGeneratorNew",
// with its settings, "Image.SheetCropHypotesesGeneratorParamsNew": the
// candidate side lines of a document sheet, searched on a small working copy
// of the page and handed out per side. The crop engine runs it on every
// classic crop.
#pragma once

#include "image/crop/CurvesMerger.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IImageCurve;
class IRegion;

class ISheetCropHypotesesGeneratorParamsNew : public virtual Twk::IObject {
public:
	// The working image is the source stretched by WorkingImageSize / sqrt (width * height).
	virtual int32_t GetWorkingImageSize() const = 0;
	virtual void SetWorkingImageSize( int32_t value ) = 0;
	// Side of the gray morphology before each line search; 0 or less: none.
	virtual int32_t GetMorphologySize() const = 0;
	virtual void SetMorphologySize( int32_t value ) = 0;
	// From here to MaxSlope the line finder's settings (ReservedValue aside).
	virtual int32_t GetSuppressionWindow() const = 0;
	virtual void SetSuppressionWindow( int32_t value ) = 0;
	virtual uint8_t GetMinEdgeStrength() const = 0;
	virtual void SetMinEdgeStrength( uint8_t value ) = 0;
	virtual double GetMinSegmentLength() const = 0;
	virtual void SetMinSegmentLength( const double& value ) = 0;
	virtual double GetMinLinkDistance() const = 0;
	virtual void SetMinLinkDistance( double value ) = 0;
	virtual double GetLinkDistanceFactor() const = 0;
	virtual void SetLinkDistanceFactor( const double& value ) = 0;
	virtual int32_t GetMinLineLength() const = 0;
	virtual void SetMinLineLength( int32_t value ) = 0;
	virtual double GetMinLineWeightDensity() const = 0;
	virtual void SetMinLineWeightDensity( const double& value ) = 0;
	virtual int32_t GetDirectionBinCount() const = 0;
	virtual void SetDirectionBinCount( int32_t value ) = 0;
	virtual int32_t GetGradientDeadZone() const = 0;
	virtual void SetGradientDeadZone( int32_t value ) = 0;
	virtual int32_t GetMinDominantDirectionPercent() const = 0;
	virtual void SetMinDominantDirectionPercent( int32_t value ) = 0;
	virtual int32_t GetLevelCount() const = 0;
	virtual void SetLevelCount( int32_t value ) = 0;
	virtual double GetExtensionAngleTolerance() const = 0;
	virtual void SetExtensionAngleTolerance( const double& value ) = 0;
	virtual int32_t GetLineRegionWidth() const = 0;
	virtual void SetLineRegionWidth( int32_t value ) = 0;
	virtual double GetMaxLineBendAngle() const = 0;
	virtual void SetMaxLineBendAngle( const double& value ) = 0;
	virtual void SetMeanSegmentLengthWeight( const double& value ) = 0;
	virtual double GetMeanSegmentLengthWeight() const = 0;
	// A curve is kept when its minor extent is below MaxSlope times its major extent.
	virtual void SetMaxSlope( double value ) = 0;
	virtual double GetMaxSlope() const = 0;
	// Region of the source image to search; null for the whole image.
	virtual void SetSearchRegion( IRegion* region ) = 0;
	virtual Twk::CPtr<IRegion> GetSearchRegion() const = 0;
	// Whether every found curve gets the colours beside it.
	virtual bool GetComputeSideColors() const = 0;
	virtual void SetComputeSideColors( bool value ) = 0;
};

// Its record: version 0, then the values from WorkingImageSize to
// MaxLineBendAngle in field order with a reserved 32-bit value before
// MeanSegmentLengthWeight (97 bytes); MaxSlope, the search region and the
// side-colour flag are not stored.
class CSheetCropHypotesesGeneratorParamsNew : public ISheetCropHypotesesGeneratorParamsNew {
public:
	CSheetCropHypotesesGeneratorParamsNew();
	~CSheetCropHypotesesGeneratorParamsNew() override;

	int32_t GetWorkingImageSize() const override { return values.WorkingImageSize; }
	void SetWorkingImageSize( int32_t value ) override { values.WorkingImageSize = value; }
	int32_t GetMorphologySize() const override { return values.MorphologySize; }
	void SetMorphologySize( int32_t value ) override { values.MorphologySize = value; }
	int32_t GetSuppressionWindow() const override { return values.SuppressionWindow; }
	void SetSuppressionWindow( int32_t value ) override { values.SuppressionWindow = value; }
	uint8_t GetMinEdgeStrength() const override { return values.MinEdgeStrength; }
	void SetMinEdgeStrength( uint8_t value ) override { values.MinEdgeStrength = value; }
	double GetMinSegmentLength() const override { return values.MinSegmentLength; }
	void SetMinSegmentLength( const double& value ) override { values.MinSegmentLength = value; }
	double GetMinLinkDistance() const override { return values.MinLinkDistance; }
	void SetMinLinkDistance( double value ) override { values.MinLinkDistance = value; }
	double GetLinkDistanceFactor() const override { return values.LinkDistanceFactor; }
	void SetLinkDistanceFactor( const double& value ) override { values.LinkDistanceFactor = value; }
	int32_t GetMinLineLength() const override { return values.MinLineLength; }
	void SetMinLineLength( int32_t value ) override { values.MinLineLength = value; }
	double GetMinLineWeightDensity() const override { return values.MinLineWeightDensity; }
	void SetMinLineWeightDensity( const double& value ) override { values.MinLineWeightDensity = value; }
	int32_t GetDirectionBinCount() const override { return values.DirectionBinCount; }
	void SetDirectionBinCount( int32_t value ) override { values.DirectionBinCount = value; }
	int32_t GetGradientDeadZone() const override { return values.GradientDeadZone; }
	void SetGradientDeadZone( int32_t value ) override { values.GradientDeadZone = value; }
	int32_t GetMinDominantDirectionPercent() const override { return values.MinDominantDirectionPercent; }
	void SetMinDominantDirectionPercent( int32_t value ) override { values.MinDominantDirectionPercent = value; }
	int32_t GetLevelCount() const override { return values.LevelCount; }
	void SetLevelCount( int32_t value ) override { values.LevelCount = value; }
	double GetExtensionAngleTolerance() const override { return values.ExtensionAngleTolerance; }
	void SetExtensionAngleTolerance( const double& value ) override { values.ExtensionAngleTolerance = value; }
	int32_t GetLineRegionWidth() const override { return values.LineRegionWidth; }
	void SetLineRegionWidth( int32_t value ) override { values.LineRegionWidth = value; }
	double GetMaxLineBendAngle() const override { return values.MaxLineBendAngle; }
	void SetMaxLineBendAngle( const double& value ) override { values.MaxLineBendAngle = value; }
	void SetMeanSegmentLengthWeight( const double& value ) override { values.MeanSegmentLengthWeight = value; }
	double GetMeanSegmentLengthWeight() const override { return values.MeanSegmentLengthWeight; }
	void SetMaxSlope( double value ) override { maxSlope = value; }
	double GetMaxSlope() const override { return maxSlope; }
	void SetSearchRegion( IRegion* region ) override;
	Twk::CPtr<IRegion> GetSearchRegion() const override;
	bool GetComputeSideColors() const override { return computeSideColors; }
	void SetComputeSideColors( bool value ) override { computeSideColors = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	// The stored values, in record order.
	struct CStoredValues {
		int32_t WorkingImageSize = 300;
		int32_t MorphologySize = 0;
		int32_t SuppressionWindow = 4;
		uint8_t MinEdgeStrength = 1;
		double MinSegmentLength = 2.0;
		double MinLinkDistance = 5.0;
		double LinkDistanceFactor = 0.1;
		int32_t MinLineLength = 10;
		double MinLineWeightDensity = 0.0;
		int32_t DirectionBinCount = 30;
		int32_t GradientDeadZone = 1;
		int32_t MinDominantDirectionPercent = 35;
		int32_t LevelCount = 27;
		double ExtensionAngleTolerance = 12.0;
		int32_t LineRegionWidth = 9;
		int32_t ReservedValue = 1;
		double MeanSegmentLengthWeight = 1.25;
		double MaxLineBendAngle = 40.0;
	};

	CStoredValues values;
	double maxSlope = 1.0;
	Twk::CPtr<IRegion> searchRegion;
	bool computeSideColors = false;
};

class ISheetCropHypotesesGeneratorNew : public virtual Twk::IObject {
public:
	// Searches the side curves of a gray or RGB image; a new search replaces
	// the curves of the last one. Keeps references to both arguments. With
	// ComputeSideColors every curve gets the median darkness of the bands 3
	// to 6 working pixels beside it.
	virtual void FindSideCurves( IImage* image, ISheetCropHypotesesGeneratorParamsNew* params ) = 0;
	// Fills an empty result with the curves of one orientation whose middle
	// across the side lies between round (size * startFraction) and
	// round (size * (1 - endFraction)) and whose angle to the side's axis is
	// at most maxAngle degrees, most points first.
	virtual void GetSideCurves( bool horizontal, double startFraction, double endFraction, double maxAngle, CImageCurveArray& result ) const = 0;
};

class CSheetCropHypotesesGeneratorNew : public ISheetCropHypotesesGeneratorNew {
public:
	// The gray morphology before the line searches: an opening then a
	// closing along the searched lines.
	static constexpr int LineMorphologyOperation = 4;
	// Shapes of its element: one column (vertical pass), one row (horizontal).
	static constexpr int ColumnElement = 2;
	static constexpr int RowElement = 1;

	CSheetCropHypotesesGeneratorNew();
	~CSheetCropHypotesesGeneratorNew() override;

	void FindSideCurves( IImage* image, ISheetCropHypotesesGeneratorParamsNew* params ) override;
	void GetSideCurves( bool horizontal, double startFraction, double endFraction, double maxAngle, CImageCurveArray& result ) const override;

protected:
	// Near-vertical and near-horizontal curves in source coordinates, in the
	// line finder's order.
	CImageCurveArray verticalCurves;
	CImageCurveArray horizontalCurves;
	Twk::CPtr<ISheetCropHypotesesGeneratorParamsNew> params;
	Twk::CSize imageSize;
	Twk::CPtr<IImage> image;
	bool found = false;
	// One call at a time: the fields hold the last search's curves.
	mutable Twk::CCriticalSection callSection;
};

} // namespace Image
