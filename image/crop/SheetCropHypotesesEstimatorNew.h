// The sheet-crop hypotheses estimator, "Image.SheetCropHypotesesEstiamtorNew":
// every combination of one left, top, right and bottom side candidate is
// intersected into a quadrangle and scored as side weight times geometry
// times, optionally, text; the best come back as sheet hypotheses. The
// receipt finder drives it with its side curves and the image borders.
#pragma once

#include "image/crop/SheetCropGeometryEstimator.h"
#include "image/crop/SheetCropTextEstimator.h"
#include "image/crop/SheetCropWeightsEstimator.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;
class IImageCurve;
class ICoordinatesConverter;
class ISheetHypothesisNew;
class ISheetCropHypotesesEstimatorParamsNew;
class CCurveSurrounding;

class ISheetCropHypotesesEstiamtorNew : public virtual Twk::IObject {
public:
	// Once per object; note the order left, right, top, bottom.
	virtual void Initialize( IImage* image, const Twk::CArray<Twk::CPtr<IImageCurve>>& left, const Twk::CArray<Twk::CPtr<IImageCurve>>& right,
		const Twk::CArray<Twk::CPtr<IImageCurve>>& top, const Twk::CArray<Twk::CPtr<IImageCurve>>& bottom,
		ISheetCropHypotesesEstimatorParamsNew* params ) = 0;
	// At most maxCount (at least 1) hypotheses, best first, into an empty result.
	virtual void Estimate( int maxCount, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result ) = 0;
	// A ready text-evidence image and the converter from the image to it;
	// before Initialize, with UseTextEstimation on.
	virtual void SetTextImage( IImage* textImage, ICoordinatesConverter* converter ) = 0;
	// A straight side candidate from one point to the other in list side
	// (0 left, 1 top, 2 right, 3 bottom); after Initialize.
	virtual void AddSide( const Twk::CPoint& from, const Twk::CPoint& to, int side ) = 0;
};

class CSheetCropHypotesesEstiamtorNew : public ISheetCropHypotesesEstiamtorNew {
public:
	static constexpr int SideCount = 4;

	// A side candidate: its curve, cumulative weights and, with text
	// estimation, its surrounding in the text image.
	class CInnerNewHypotesisView : public virtual Twk::IObject {
	public:
		Twk::CPtr<IImageCurve> Curve;
		Twk::CPtr<CCurveCumulativeWeights> Weights;
		Twk::CPtr<CCurveSurrounding> Surrounding;

		CInnerNewHypotesisView();
		~CInnerNewHypotesisView() override;
	};

	CSheetCropHypotesesEstiamtorNew();
	~CSheetCropHypotesesEstiamtorNew() override;

	void Initialize( IImage* image, const Twk::CArray<Twk::CPtr<IImageCurve>>& left, const Twk::CArray<Twk::CPtr<IImageCurve>>& right,
		const Twk::CArray<Twk::CPtr<IImageCurve>>& top, const Twk::CArray<Twk::CPtr<IImageCurve>>& bottom,
		ISheetCropHypotesesEstimatorParamsNew* params ) override;
	void Estimate( int maxCount, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result ) override;
	void SetTextImage( IImage* textImage, ICoordinatesConverter* converter ) override;
	void AddSide( const Twk::CPoint& from, const Twk::CPoint& to, int side ) override;

	// The view of a curve for list side: weights with the lift WeightLift
	// over the image size, a surrounding of width TextSurroundingWidth with
	// text estimation. Internal errors: a null curve, before Initialize.
	Twk::CPtr<CInnerNewHypotesisView> CreateSideView( IImageCurve* curve, int side ) const;
	// The crossing of the lines through the ends of the two views' curves,
	// rounded half away from zero (saturated at the 32-bit limits); false
	// for parallel lines.
	static bool IntersectSideLines( const CInnerNewHypotesisView& a, const CInnerNewHypotesisView& b, Twk::CPoint& corner );
	// The hypothesis of the views (left, top, right, bottom) and the corners
	// (top-left, top-right, bottom-right, bottom-left), null when a score is
	// not above 0.
	Twk::CPtr<ISheetHypothesisNew> CreateHypothesis( const CInnerNewHypotesisView* const views[SideCount], const Twk::CPoint corners[4] );

	const Twk::CArray<Twk::CPtr<CInnerNewHypotesisView>>& GetSideViews( int side ) const;
	const CSheetCropTextEstimator& GetTextEstimator() const { return textEstimator; }

private:
	Twk::CPtr<ISheetCropHypotesesEstimatorParamsNew> params;
	CSheetCropGeometryEstimator geometryEstimator;
	CSheetCropWeightsEstimator weightsEstimator;
	CSheetCropTextEstimator textEstimator;
	Twk::CPtr<IImage> image;
	Twk::CPtr<IImage> givenTextImage;
	Twk::CPtr<ICoordinatesConverter> givenTextConverter;
	Twk::CSize imageSize;
	Twk::CArray<Twk::CPtr<CInnerNewHypotesisView>> sideViews[SideCount];
	bool initialized = false;
};

} // namespace Image
