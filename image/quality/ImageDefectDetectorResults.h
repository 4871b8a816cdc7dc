// The results of the defect analysis that the host holds: the high-noise
// result (whether the page is too noisy, and its ratio of mean edge amplitude
// to noise level), and the ellipse of a glare spot. The results are plain
// serializable value objects, made by the analyses and not registered by
// name.
#pragma once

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

} // namespace Image
