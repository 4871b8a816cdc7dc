// The receipt finder's settings, "Image.ReceiptFinderParams": the working
// image, ten settings copied into the straight-line finder's parameters and
// the sheet-crop estimator's largest angle between the left and right
// sides. Setters store values unchanged; the finder checks them where it
// uses them. Its record: version 0, then 68 bytes in the settings' order.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

// Serialize is inherited from Twk::IObject and implemented in the concrete class. A new setting
// needs an accessor pair here, a field with a default below, and a place in both the writing and
// the reading chain of Serialize.
class IReceiptFinderParams : public virtual Twk::IObject {
public:
	// Gray morphology before line finding; 0 or less: none.
	virtual int32_t GetMorphologySize() const = 0;
	virtual void SetMorphologySize( int32_t value ) = 0;
	// The working image is reduced until sqrt( width height ) is about this.
	virtual int32_t GetWorkingImageSize() const = 0;
	virtual void SetWorkingImageSize( int32_t value ) = 0;
	// The ten settings from here to the suppression window go to the straight-line finder; the two
	// above shape the image and the last one limits the angle of a sheet's sides.
	virtual int32_t GetMinEdgeStrength() const = 0;
	virtual void SetMinEdgeStrength( int32_t value ) = 0;
	virtual double GetMinSegmentLength() const = 0;
	virtual void SetMinSegmentLength( double value ) = 0;
	virtual double GetMinLinkDistance() const = 0;
	virtual void SetMinLinkDistance( double value ) = 0;
	virtual double GetLinkDistanceFactor() const = 0;
	virtual void SetLinkDistanceFactor( double value ) = 0;
	virtual int32_t GetLevelCount() const = 0;
	virtual void SetLevelCount( int32_t value ) = 0;
	virtual int32_t GetGradientDeadZone() const = 0;
	virtual void SetGradientDeadZone( int32_t value ) = 0;
	virtual int32_t GetMinDominantDirectionPercent() const = 0;
	virtual void SetMinDominantDirectionPercent( int32_t value ) = 0;
	virtual int32_t GetLineRegionWidth() const = 0;
	virtual void SetLineRegionWidth( int32_t value ) = 0;
	virtual int32_t GetDirectionBinCount() const = 0;
	virtual void SetDirectionBinCount( int32_t value ) = 0;
	virtual int32_t GetSuppressionWindow() const = 0;
	virtual void SetSuppressionWindow( int32_t value ) = 0;
	virtual double GetMaxSidesAngle() const = 0;
	virtual void SetMaxSidesAngle( double value ) = 0;
};

// Holds the thirteen values and nothing else. Serialize replaces them all by plain assignment, so
// a field added here has to be copyable.
class CReceiptFinderParams : public IReceiptFinderParams {
public:
	int32_t GetMorphologySize() const override { return morphologySize; }
	// Each setter touches its own field only: no other setting is adjusted to match, so values
	// that belong together must be set together by the caller.
	void SetMorphologySize( int32_t value ) override { morphologySize = value; }
	int32_t GetWorkingImageSize() const override { return workingImageSize; }
	void SetWorkingImageSize( int32_t value ) override { workingImageSize = value; }
	int32_t GetMinEdgeStrength() const override { return minEdgeStrength; }
	void SetMinEdgeStrength( int32_t value ) override { minEdgeStrength = value; }
	double GetMinSegmentLength() const override { return minSegmentLength; }
	void SetMinSegmentLength( double value ) override { minSegmentLength = value; }
	double GetMinLinkDistance() const override { return minLinkDistance; }
	void SetMinLinkDistance( double value ) override { minLinkDistance = value; }
	double GetLinkDistanceFactor() const override { return linkDistanceFactor; }
	void SetLinkDistanceFactor( double value ) override { linkDistanceFactor = value; }
	int32_t GetLevelCount() const override { return levelCount; }
	void SetLevelCount( int32_t value ) override { levelCount = value; }
	int32_t GetGradientDeadZone() const override { return gradientDeadZone; }
	void SetGradientDeadZone( int32_t value ) override { gradientDeadZone = value; }
	int32_t GetMinDominantDirectionPercent() const override { return minDominantDirectionPercent; }
	void SetMinDominantDirectionPercent( int32_t value ) override { minDominantDirectionPercent = value; }
	int32_t GetLineRegionWidth() const override { return lineRegionWidth; }
	void SetLineRegionWidth( int32_t value ) override { lineRegionWidth = value; }
	int32_t GetDirectionBinCount() const override { return directionBinCount; }
	void SetDirectionBinCount( int32_t value ) override { directionBinCount = value; }
	int32_t GetSuppressionWindow() const override { return suppressionWindow; }
	void SetSuppressionWindow( int32_t value ) override { suppressionWindow = value; }
	double GetMaxSidesAngle() const override { return maxSidesAngle; }
	void SetMaxSidesAngle( double value ) override { maxSidesAngle = value; }

	// A failed load leaves the settings as they were.
	void Serialize( Twk::CArchive& archive ) override;

private:
	// These defaults also fill the temporary in Serialize before it reads. The 0 here means that a
	// new object asks for no morphology.
	int32_t morphologySize = 0;
	// This is a side length, not an area: for an image of 1420 by 1420, sqrt( 1420 * 1420 ) / 355
	// = 4, so each side shrinks about four times.
	int32_t workingImageSize = 355;
	int32_t minEdgeStrength = 1;
	// The field types fix the record's size: nine int32_t settings take 36 bytes and four doubles
	// 32, which makes the 68. Changing a type here changes the stored layout, so the version has
	// to change with it.
	double minSegmentLength = 4.47;
	double minLinkDistance = 0.9948;
	double linkDistanceFactor = 0.4;
	int32_t levelCount = 23;
	int32_t gradientDeadZone = 0;
	int32_t minDominantDirectionPercent = 43;
	int32_t lineRegionWidth = 1;
	int32_t directionBinCount = 26;
	int32_t suppressionWindow = 10;
	// Written and read last, after the line finder's settings.
	double maxSidesAngle = 45.0;
};

} // namespace Image
