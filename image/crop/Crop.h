// The crop engine, "Image.Crop": finds where a document lies in a gray or
// colour image and cuts it out. Its answers are crop hypotheses, best first;
// its settings travel in the crop parameters. The host and the CNN crop make
// it by name, the sheet finders directly.
//
// A search takes the first road that applies: the launch test (the cannot-crop
// answer, the whole image, when it fails), the simple CNN crop of scans, the
// CNN crop of colour images, or the classic search: side curves of the four
// sides, merged, filtered and completed by the image edges, combined and
// scored by the crop estimator. The launch classifier and the two CNN roads
// are the CNN crop's networks.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <array>

namespace Image {

class IImage;
class ICropHypothesis;
class ICropParams;
class ICoordinatesConverter;
class ICompoundCoordinatesConverter;
class IImageCurve;
class ISheetCropHypotesesGeneratorParamsNew;
class CSidesHypotheses;

using CCropHypothesisArray = Twk::CArray<Twk::CPtr<ICropHypothesis>>;

class ICrop : public virtual Twk::IObject {
public:
	// Appends the hypotheses, best first, at least one, to the empty result.
	// Internal errors: a null image or params, a result that is not empty.
	virtual void FindCrop( IImage* image, ICropParams* params, CCropHypothesisArray& result ) = 0;
	// The image warped by "Image.RemovePerspectiveDistortion" so that the
	// hypothesis's quadrangle becomes an upright rectangle (of the
	// hypothesis's aspect ratio unless 0.0); the chain, may be null, gets its
	// step. Internal errors: a null image or hypothesis, a quadrangle the
	// remover declares invalid.
	virtual void ApplyCrop( Twk::CPtr<IImage>& result, IImage* image, ICropHypothesis* hypothesis, ICompoundCoordinatesConverter* chain ) = 0;
	// The first hypothesis of FindCrop; params must ask for exactly one
	// (internal error otherwise).
	virtual void FindBestCrop( Twk::CPtr<ICropHypothesis>& result, IImage* image, ICropParams* params ) = 0;
	// FindBestCrop, then ApplyCrop of its answer.
	virtual void CropImage( Twk::CPtr<IImage>& result, IImage* image, ICropParams* params, ICompoundCoordinatesConverter* chain ) = 0;
};

class CCrop : public ICrop {
public:
	// Corners in corner order: top-left, top-right, bottom-right, bottom-left.
	using CQuadrangle = std::array<Twk::CPoint, 4>;

	// The launch test's smallest side.
	static constexpr int MinLaunchSide = 64;
	// Side colours that differ by more than this pass the contrast filters.
	static constexpr int MinSideContrast = 10;

	CCrop() = default;
	~CCrop() override;

	void FindCrop( IImage* image, ICropParams* params, CCropHypothesisArray& result ) override;
	void ApplyCrop( Twk::CPtr<IImage>& result, IImage* image, ICropHypothesis* hypothesis, ICompoundCoordinatesConverter* chain ) override;
	void FindBestCrop( Twk::CPtr<ICropHypothesis>& result, IImage* image, ICropParams* params ) override;
	void CropImage( Twk::CPtr<IImage>& result, IImage* image, ICropParams* params, ICompoundCoordinatesConverter* chain ) override;

	// The steps of a search, public for tests and for the sheet finders.
	// The outline of the whole image: its corners, exclusive right and bottom;
	// with a converter (it maps the host's area into the image) the corners
	// of its source size mapped Forward and put in the canonical order.
	static CQuadrangle ImageCornerQuadrangle( IImage* image, const ICoordinatesConverter* converter );
	// From the point of the smallest x + y (the first on ties), in the sense
	// of the first three points' turn.
	static CQuadrangle CanonicalOrder( const CQuadrangle& points );
	static CQuadrangle BoundingRectangle( const CQuadrangle& corners );
	// Gray or RGB, both sides at least MinLaunchSide.
	static bool PassesLaunchSizeTest( IImage* image );
	// The size test, then, when asked for, "Image.CropLaunchCriteriaClassifier".
	static bool PassesLaunchTest( IImage* image, bool useClassifier );
	// Whether a merged curve of the side (0 left to 3 bottom) stays a
	// candidate: steep enough (dy >= slope dx on the left and right, dx >=
	// slope dy on the top and bottom between its first and last points), and
	// with distinct first and last points and distinct ends, without which
	// the estimator cannot draw its line.
	static bool PassesSlopeFilter( IImageCurve& curve, int side, double slope );
	// The classic search's candidates of each side: the generator's curves
	// of the side, filtered by contrast, merged, filtered by slope, then the
	// image edge from corner k - 1 to corner k of the quadrangle. The model
	// fitting tools score them as the search does.
	static Twk::CPtr<CSidesHypotheses> CollectSideCandidates( IImage* image, ICropParams* params, const CQuadrangle& quadrangle );

private:
	// The image and params of the last FindCrop, and its image-corner quadrangle.
	Twk::CPtr<IImage> image;
	Twk::CPtr<ICropParams> params;
	CQuadrangle quadrangle{};
	// One call at a time: the fields hold the running search.
	Twk::CCriticalSection callSection;

	Twk::CPtr<ICropHypothesis> CannotCropHypothesis() const;
	// Mode 3's corner regressor when it is sure at all, else the CNN crop.
	Twk::CPtr<ICropHypothesis> RunCnnRoad() const;
	// Appends the classic search's hypotheses; none when nothing is found.
	void RunClassicSearch( CCropHypothesisArray& result ) const;
	static Twk::CPtr<ISheetCropHypotesesGeneratorParamsNew> CreateGeneratorParams( ICropParams* params );
	static void FilterByContrast( ICropParams* params, Twk::CArray<Twk::CPtr<IImageCurve>>& curves, int side );
};

} // namespace Image
