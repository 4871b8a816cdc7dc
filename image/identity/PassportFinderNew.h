// The passport search object ("Image.PassportFinderNew"): its fixed settings,
// the fields of one call and its steps, which find a two-page spread (two
// page quadrangles on either side of a fold) in a color photo: the search
// itself, the page extraction and the network check (PassportSearch.cpp), the
// working image and its lines (PassportPreparation.cpp), the page hypotheses
// of one fold candidate (PassportPages.cpp), and the transposition,
// orientation and mapping of the hypotheses (PassportOrientation.cpp).
#pragma once

#include "image/identity/PassportHypoteses.h"

#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

using CPassportCurveArray = Twk::CArray<Twk::CPtr<IImageCurve>>;
using CPassportHypothesisArray = Twk::CArray<Twk::CPtr<IPassportHypotesis>>;
using CPassportPageArray = Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>;

// Orders by confidence, largest first, in place; equal confidences keep their
// order, so that results repeat.
void SortPassportHypoteses( CPassportHypothesisArray& hypotheses );

class IPassportFinderNew : public virtual Twk::IObject {
public:
	// At most 20 spreads in the image's coordinates, best first; maxCount
	// bounds those kept of each fold direction and those oriented; cnnCheck
	// lets the page networks choose the first. Internal errors: no image, a
	// non-empty array, maxCount below 1. An image other than 24-bit RGB
	// gives none.
	virtual void Find( const IImage* image, CPassportHypothesisArray& hypotheses, int maxCount, bool cnnCheck ) = 0;
};

// Not serializable.
class CPassportFinderNew : public IPassportFinderNew {
public:
	// Most hypotheses a search gives.
	static constexpr int MaxResultCount = 20;
	// The page networks' lowest score of a chosen page.
	static constexpr double MinPageScore = 0.4;

	// Central-line candidates kept, vertical and horizontal together.
	static constexpr int32_t MaxCentralLinesCount = 5;
	// The line finder's direction bin count in the central-line search.
	static constexpr int32_t CentralLineSearchParameter = 30;
	// Side candidates kept in each side list of a page.
	static constexpr int32_t MaxSideLinesCount = 50;
	// An image whose area's square root is above this is reduced to it.
	static constexpr int32_t WorkingImageSize = 500;
	// Bounds of the left and right side candidates.
	static constexpr double SideZoneRatio = 0.66;
	// Where the lines separating top from bottom candidates cross the fold.
	static constexpr double TopBottomZoneRatio = 0.33;
	// Margin of the central band in which the fold is searched.
	static constexpr double CentralBandMarginRatio = 0.3;
	// Tolerances of the page pairing, as a share of a length.
	static constexpr double ToleranceRatio = 0.1;
	// Aspect ratio of a rectified page.
	static constexpr double PageAspectRatio = 1.41;
	// The side of the high-pass filter's blur.
	static constexpr double HighPassSigma = 20.0;

	// The count asked of the search.
	int32_t HypothesesLimit = 0;
	// 24-bit RGB.
	Twk::CPtr<IImage> WorkingImage;
	// (0, 0, width, height) of the working image.
	Twk::CRect WorkingRect;

	void Find( const IImage* image, CPassportHypothesisArray& hypotheses, int maxCount, bool cnnCheck ) override;

	// Both pages rectified at PageAspectRatio, then turned for the
	// orientation code (0 none, 1 by 180 degrees, 2 by 90, 3 by 270; others
	// an internal error); codes 1 and 3 give the second sheet's image first.
	void ExtractPages( const IImage* image, const IPassportHypotesis* hypothesis, Twk::CPtr<IImage>& firstPage,
		Twk::CPtr<IImage>& secondPage ) const;
	// Scores every hypothesis's pages with the page networks; when the best
	// first and second pages both score at least MinPageScore and their
	// hypotheses share layout and orientation, element 0 becomes the spread
	// of the two scored sheets, with the best first page's layout and
	// orientation and element 0's confidence.
	static void CheckHypothesesWithCnn( IImage* workingImage, CPassportHypothesisArray& hypotheses );

	// The working image and its lines. Out lists must be empty (internal
	// error otherwise); the central-line searches need WorkingImage.

	// Reduced to size (never enlarged; the chain gets the reduction or an
	// identity step), shadow and highlight corrected, high-pass filtered.
	void PrepareImage( Twk::CPtr<IImage>& result, IImage* image, int size, ICompoundCoordinatesConverter* chain ) const;
	// RGB: clamp((pixel - blurred) / 2 + 127) in every channel; sigma > 0.
	void ApplyHighPassFilter( Twk::CPtr<IImage>& result, IImage* image, double sigma ) const;
	// Gray map, high where a pixel is red rather than gray, then closed by a
	// 3 x 3 gray morphology.
	void CreateRedExcessMap( Twk::CPtr<IImage>& result, IImage* image ) const;
	// The longest maxCount central lines of both orientations.
	void FindCentralLineCandidates( CPassportCurveArray& vertical, CPassportCurveArray& horizontal, int maxCount ) const;
	// Cuts both lists, each sorted by point count, to the longest maxCount
	// curves of the two together; an equal count goes to the horizontal one.
	static void KeepLongestCentralLines( CPassportCurveArray& vertical, CPassportCurveArray& horizontal, int maxCount );
	// Lines of the map inside the middle band, directed downwards.
	void FindVerticalCentralLines( IImage* map, CPassportCurveArray& lines ) const;
	// Lines of the map inside the middle band, directed rightwards.
	void FindHorizontalCentralLines( IImage* map, CPassportCurveArray& lines ) const;
	// The merged straight lines of the whole working image.
	void FindSideLines( CPassportCurveArray& vertical, CPassportCurveArray& horizontal ) const;

	// The page hypotheses of one vertical central line.

	// The two lines across the fold, one third and two thirds down it.
	struct CSplitLines {
		Twk::CPoint P1;
		Twk::CPoint P2;
		Twk::CPoint P3;
		Twk::CPoint P4;
	};

	// Appends the spreads whose left and right pages share the central line.
	void GenerateHypotheses( IImageCurve* central, const CPassportCurveArray& vertical, const CPassportCurveArray& horizontal,
		CPassportHypothesisArray& hypotheses ) const;
	CSplitLines GetSplitLines( const Twk::CPoint& top, const Twk::CPoint& bottom ) const;
	// Both ends above the upper split line, or both below the lower one.
	void SplitHorizontalLines( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
		CPassportCurveArray& upper, CPassportCurveArray& lower ) const;
	// Curves crossing the fold are cut into a left and a right part.
	static void SplitByCentralLine( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
		CPassportCurveArray& left, CPassportCurveArray& right );
	// A part is made only from at least two nodes and two points with distinct
	// first and last nodes; the curve is not changed.
	static void CutCurveByLine( const Twk::CPoint& top, const Twk::CPoint& bottom, IImageCurve* curve, Twk::CPtr<IImageCurve>& left,
		Twk::CPtr<IImageCurve>& right );
	// Removes the curves that meet the fold far from every curve of the other list.
	void KeepPairedLines( const Twk::CPoint& top, const Twk::CPoint& bottom, CPassportCurveArray& left, CPassportCurveArray& right ) const;
	// Left and right side candidates in the outer zones, sorted and cut.
	void SplitVerticalLines( const Twk::CPoint& top, const Twk::CPoint& bottom, const CPassportCurveArray& lines,
		CPassportCurveArray& left, CPassportCurveArray& right ) const;
	// By the sign of the curve's summed gradient across it.
	static void SplitByEdgePolarity( const CPassportCurveArray& lines, CPassportCurveArray& nonPositive, CPassportCurveArray& positive );
	// Appends the pairs whose fold corners lie close, then sorts the list.
	void PairPages( IImageCurve* central, const CPassportPageArray& left, const CPassportPageArray& right,
		CPassportHypothesisArray& hypotheses ) const;
	// Layout 1, code 0, confidence a · b · score; the pages copied as plain sheets.
	static Twk::CPtr<IPassportHypotesis> CreatePassportHypotesis( const ISheetHypothesisNew* first, const ISheetHypothesisNew* second,
		double score );

	// Transposition, orientation and mapping; each makes new hypotheses.

	static void TransposeCurves( CPassportCurveArray& curves );
	static Twk::CPtr<IPassportHypotesis> TransposePassportHypothesis( const IPassportHypotesis* hypothesis );
	static Twk::CPtr<ISheetHypotesis> TransposeSheetHypothesis( const ISheetHypotesis* sheet );
	// Sorts, keeps HypothesesLimit, orients each and corrects its fold line
	// with the candidates of its direction.
	void OrientAndCorrectHypotheses( CPassportHypothesisArray& hypotheses, const CPassportCurveArray& horizontal,
		const CPassportCurveArray& vertical ) const;
	static Twk::CPtr<IPassportHypotesis> OrientHypothesis( const IPassportHypotesis* hypothesis, IImage* workingImage );
	static Twk::CPtr<ISheetHypotesis> RelabelPageCorners( const ISheetHypotesis* sheet, int32_t code );
	static Twk::CPtr<IPassportHypotesis> MapHypothesisToSource( const IPassportHypotesis* hypothesis, const ICompoundCoordinatesConverter* chain );
	static Twk::CPtr<ISheetHypotesis> MapPageToSource( const ISheetHypotesis* sheet, const ICompoundCoordinatesConverter* chain );
};

} // namespace Image
