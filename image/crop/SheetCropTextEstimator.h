// The optional text score of the sheet-crop estimator: a small, contrast-
// stretched, morphologically filtered and inverted image of the page's text,
// measured along each side of a candidate quadrangle; the more text a side's
// band holds, the lower its score.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class ICoordinatesConverter;
class ICompoundCoordinatesConverter;
class ISheetCropHypotesesEstimatorParamsNew;
class CCurveSurrounding;

class CSheetCropTextEstimator {
public:
	// Makes the converter chain, "Image.CompoundCoordinatesConverter".
	CSheetCropTextEstimator();
	~CSheetCropTextEstimator();
	CSheetCropTextEstimator( const CSheetCropTextEstimator& ) = delete;
	CSheetCropTextEstimator& operator=( const CSheetCropTextEstimator& ) = delete;

	// Copies TextSurroundingWidth, TextDensityThreshold, TextImageMaxSide and
	// TextMorphologySize.
	void Load( const ISheetCropHypotesesEstimatorParamsNew& params );
	bool IsReady() const { return ready; }

	// With given, the image is the caller's text image (black-white, converted
	// to gray, or gray) and the given converter leads to it from the page;
	// otherwise the text image is made from the page. Internal errors: before
	// Load, a null image, a given image of another colour type or without a
	// converter.
	void PrepareTextEvidence( IImage* image, bool given, ICoordinatesConverter* givenConverter );
	// The page in gray stretched so that its longer side is the max side (the
	// step appended to the converter), auto contrast, the inverted top-hat of
	// the morphology size, auto contrast again, inverted.
	Twk::CPtr<IImage> PrepareTextImage( IImage* image, ICompoundCoordinatesConverter* converter ) const;

	// 1 - mean / threshold of the band's values between a and b (mean 0 for an
	// empty band); with threshold 0, 1 for a band of zeros and 0 otherwise. A
	// side whose ends fall on one position of the text image scores as an
	// empty band.
	double ScoreTextSide( const CCurveSurrounding& surrounding, const Twk::CPoint& a, const Twk::CPoint& b ) const;

	IImage* GetTextImage() const { return textImage.Ptr(); }
	const Twk::CSize& GetTextImageSize() const { return textImageSize; }
	// Maps page points into the text image.
	ICompoundCoordinatesConverter* GetConverter() const { return converter.Ptr(); }
	int32_t GetSurroundingWidth() const { return surroundingWidth; }

private:
	bool ready = false;
	Twk::CPtr<IImage> textImage;
	Twk::CSize textImageSize;
	Twk::CPtr<ICompoundCoordinatesConverter> converter;
	int32_t surroundingWidth = 5;
	double densityThreshold = 255.0;
	int32_t maxSide = 256;
	int32_t morphologySize = 5;
};

} // namespace Image
