// "Image.FastCrop": one document page's quadrangle in a gray or RGB image,
// found on an N x N working copy. Edge lines near each side are combined into
// scored candidates, the context of the params (if any) steadies the choice,
// the chosen quadrangle is refitted on the edge images, checked by the
// false-positive classifier and answered in the image's coordinates; when
// nothing is taken, the whole image at confidence 0.
#pragma once

#include "image/crop/CropHypothesis.h"
#include "image/fastcrop/ClassifierFP.h"
#include "image/fastcrop/ContextAnalysis.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/fastcrop/LinesFinder.h"
#include "image/fastcrop/Preprocessor.h"
#include "image/fastcrop/QuadrangleFinder.h"
#include "image/models/FastCropModel.h"

#include <memory>

namespace Image::FastCrop {

// Bounds of the model's settings, far above any useful value: a damaged file
// must not make a call hang or overflow.
constexpr int MinWorkingSizeLog2 = 2;
constexpr int MaxWorkingSizeLog2 = 13;
constexpr int MaxMedianPasses = 64;
constexpr int MaxMaximaPerSide = 4096;
constexpr int MaxQuadranglesBound = 65536;
constexpr int MaxPatchRadius = 32;
// PatchInnerExtent + PatchOuterExtent + 1: the corner network's patch side.
constexpr int PatchExtentSum = 15;

// Internal error, naming the setting, for a model the stages cannot run on.
void CheckFastCropModel( const CFastCropModel& model );

class CFastCrop : public IFastCrop {
public:
	// The model "FastCrop.imodel" of the patterns manager.
	CFastCrop();
	~CFastCrop() override;

	Twk::CPtr<ICropHypothesis> Crop( IImage* image, IFastCropParams* params ) override;

	// Internal error for a null or unusable model; the stages made anew.
	void setModel( const Twk::CPtr<CFastCropModel>& newModel );
	// The crop of the area in its own coordinates.
	void findCrop( Twk::CPtr<ICropHypothesis>& result, IImage* image, IFastCropParams* params ) const;

private:
	Twk::CPtr<CFastCropModel> model;
	std::unique_ptr<CPreprocessor> preprocessor;
	std::unique_ptr<CLinesFinder> linesFinder;
	std::unique_ptr<CQuadrangleFinder> quadrangleFinder;
	std::unique_ptr<CClassifierFP> classifierFP;
};

// The image and (0, 0) for an all-zero rectangle; else the image cut to the
// rectangle and its (left, top). Internal error for a rectangle not inside
// the image.
void CutCropArea( IImage* image, IFastCropParams* params, Twk::CPtr<IImage>& area, Twk::CPoint& offset );
// Corners (0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1), every image-edge
// side, confidence 0.
void CreateWholeImageHypothesis( Twk::CPtr<ICropHypothesis>& result, IImage* image );
// The rounded corners, the score as confidence, the aspect-ratio mark as the
// flag. Internal error for a default.
void CreateCropHypothesis( Twk::CPtr<ICropHypothesis>& result, const CFastCropHypothesis& hypothesis );

} // namespace Image::FastCrop
