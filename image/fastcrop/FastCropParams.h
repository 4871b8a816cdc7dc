// "Image.FastCropParams": the settings of the fast crop's calls and the
// history that steadies a stream of them. Not serializable.
#pragma once

#include "image/fastcrop/ContextAnalysis.h"
#include "image/fastcrop/FastCropInterfaces.h"

namespace Image::FastCrop {

// A fresh object searches the whole image, expects no aspect ratio, has an unknown focal length,
// keeps no history and uses the false-positive check.
class CFastCropParams : public IFastCropParams {
public:
	void SetRect( const Twk::CRect& newRect ) override;
	Twk::CRect GetRect() const override { return rect; }
	void SetAspectRatioRange( double minRatio, double maxRatio ) override;
	double GetMinAspectRatio() const override { return minAspectRatio; }
	double GetMaxAspectRatio() const override { return maxAspectRatio; }
	void SetFocalLength( double newFocalLength ) override;
	double GetFocalLength() const override { return focalLength; }
	void EnableContext( bool enable ) override;
	// A plain pointer: EnableContext( false ) drops the reference held here, so a caller that
	// keeps the history longer needs its own.
	Twk::IObject* GetContext() const override { return context.Ptr(); }
	void ResetContext() override;
	// Leaves the history alone, unlike the setters of area, ratio and lens.
	void SetUseClassifierFP( bool use ) override { useClassifierFP = use; }
	bool GetUseClassifierFP() const override { return useClassifierFP; }

private:
	Twk::CRect rect;
	double minAspectRatio = 0.0;
	double maxAspectRatio = 0.0;
	double focalLength = 0.0;
	// Null until EnableContext( true ); ResetContext then does nothing.
	Twk::CPtr<CFastCropContext> context;
	bool useClassifierFP = true;
};

} // namespace Image::FastCrop
