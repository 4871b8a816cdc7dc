// The results of the defect analysis that the host holds: the high-noise
// result (whether the page is too noisy, and its ratio of mean edge amplitude
// to noise level), the glare result with the ellipse of its spot, and the
// blur result (the shares of the page's blocks in each blur class and the
// rectangles of two classes). The results are plain serializable value
// objects, made by the analyses and not registered by name.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

// A glare spot: the ellipse A dx^2 - 2 B dx dy + C dy^2 = 1 around (X0, Y0),
// dx = x - X0 and dy = y - Y0, in pixels of the image the glare detector
// measured.
struct CGlareEllipse {
	double A = 0;
	double B = 0;
	double C = 0;
	double X0 = 0;
	double Y0 = 0;
};

class IImageHighNoiseLevelDetectorResult : public virtual Twk::IObject {
public:
	virtual bool IsHighNoiseLevel() const = 0;
	virtual double GetSignalToNoiseRatio() const = 0;
	virtual void SetHighNoiseLevel( bool highNoise ) = 0;
	// A negative ratio (or not a number) is an internal error.
	virtual void SetSignalToNoiseRatio( double ratio ) = 0;
};

// Record: version 0, the flag as a byte 0 or 1, the ratio as a double; any
// other byte, or a ratio the setter refuses, is a damaged record.
class CImageHighNoiseLevelDetectorResult : public IImageHighNoiseLevelDetectorResult {
public:
	bool IsHighNoiseLevel() const override { return highNoiseLevel; }
	double GetSignalToNoiseRatio() const override { return signalToNoiseRatio; }
	void SetHighNoiseLevel( bool value ) override { highNoiseLevel = value; }
	void SetSignalToNoiseRatio( double value ) override;

	void Serialize( Twk::CArchive& archive ) override;

private:
	bool highNoiseLevel = false;
	double signalToNoiseRatio = 0;
};

class IImageGlareDetectorResult : public virtual Twk::IObject {
public:
	virtual bool IsGlareDetected() const = 0;
	virtual const CGlareEllipse& GetGlareEllipse() const = 0;
	// The brightness threshold at which the spot was found.
	virtual int32_t GetBrightnessThreshold() const = 0;
	virtual void SetGlareDetected( bool detected ) = 0;
	virtual void SetGlareEllipse( const CGlareEllipse& ellipse ) = 0;
	// A negative threshold is an internal error.
	virtual void SetBrightnessThreshold( int32_t threshold ) = 0;
};

// Record: version 0, the flag as a byte 0 or 1, the five doubles of the
// ellipse, the threshold as an int32; another byte or a negative threshold
// is a damaged record.
class CImageGlareDetectorResult : public IImageGlareDetectorResult {
public:
	bool IsGlareDetected() const override { return detected; }
	const CGlareEllipse& GetGlareEllipse() const override { return ellipse; }
	int32_t GetBrightnessThreshold() const override { return brightnessThreshold; }
	void SetGlareDetected( bool value ) override { detected = value; }
	void SetGlareEllipse( const CGlareEllipse& value ) override { ellipse = value; }
	void SetBrightnessThreshold( int32_t value ) override;

	void Serialize( Twk::CArchive& archive ) override;

private:
	bool detected = false;
	CGlareEllipse ellipse;
	int32_t brightnessThreshold = 0;
};

// Blocks are classed 0 (no blur), 1 (undecided, too few edges; not counted)
// or 2 to 4 (blur classes); the ratios are shares of the counted blocks, the
// analysed ratio the counted blocks' share of all.
class IImageBlurDetectorResult : public virtual Twk::IObject {
public:
	virtual double GetClass4Ratio() const = 0;
	virtual double GetAnalyzedRatio() const = 0;
	virtual double GetClass2Ratio() const = 0;
	virtual double GetClass3Ratio() const = 0;
	// The 256 x 256 rectangles of the blocks of the class, not cut at the
	// image's border.
	virtual const Twk::CArray<Twk::CRect>& GetClass2Blocks() const = 0;
	virtual const Twk::CArray<Twk::CRect>& GetClass3Blocks() const = 0;
};

// Record: version 0, the four ratios as doubles in the order class 4,
// analysed, class 2, class 3, then the class-2 and the class-3 rectangles
// as rectangle arrays.
class CImageBlurDetectorResult : public IImageBlurDetectorResult {
public:
	double GetClass4Ratio() const override { return class4Ratio; }
	double GetAnalyzedRatio() const override { return analyzedRatio; }
	double GetClass2Ratio() const override { return class2Ratio; }
	double GetClass3Ratio() const override { return class3Ratio; }
	const Twk::CArray<Twk::CRect>& GetClass2Blocks() const override { return class2Blocks; }
	const Twk::CArray<Twk::CRect>& GetClass3Blocks() const override { return class3Blocks; }

	virtual void SetClass4Ratio( double value ) { class4Ratio = value; }
	virtual void SetAnalyzedRatio( double value ) { analyzedRatio = value; }
	virtual void SetClass2Ratio( double value ) { class2Ratio = value; }
	virtual void SetClass3Ratio( double value ) { class3Ratio = value; }
	virtual void SetClass2Blocks( const Twk::CArray<Twk::CRect>& blocks ) { class2Blocks = blocks; }
	virtual void SetClass3Blocks( const Twk::CArray<Twk::CRect>& blocks ) { class3Blocks = blocks; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	double class4Ratio = 0;
	double analyzedRatio = 0;
	double class2Ratio = 0;
	double class3Ratio = 0;
	Twk::CArray<Twk::CRect> class2Blocks;
	Twk::CArray<Twk::CRect> class3Blocks;
};

} // namespace Image
