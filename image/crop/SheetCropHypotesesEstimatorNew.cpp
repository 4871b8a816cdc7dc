/*
 * Combines candidate curves for the four sides of a sheet into quadrangles and returns the most
 * confident ones. SetTextImage is optional and must come before Initialize, which runs once, loads
 * the three estimators and prepares a view of each curve; AddSide can then add straight sides.
 * Estimate tries the combinations of one view per side, takes the corners from the crossings of
 * neighbouring side lines and passes them to CreateHypothesis. That method multiplies the
 * geometry, weight and text scores and drops a quadrangle as soon as one of them is not above 0.
 */
#include "image/crop/SheetCropHypotesesEstimatorNew.h"

#include "image/crop/CurveLines.h"
#include "image/crop/ImageCurveSurrounding.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <utility>

namespace Image {

TWK_REGISTER_CLASS( CSheetCropHypotesesEstiamtorNew, u"Image.SheetCropHypotesesEstiamtorNew" );

namespace {

// These values index sideViews and the views array given to CreateHypothesis, so both must keep
// this order.
enum TSide { Left = 0, Top = 1, Right = 2, Bottom = 3 };
// Clockwise from the top left, unlike the row by row order that the geometry estimator's
// SetCorners takes.
enum TCorner { TopLeftCorner = 0, TopRightCorner = 1, BottomRightCorner = 2, BottomLeftCorner = 3 };

void CheckCurves( const Twk::CArray<Twk::CPtr<IImageCurve>>& curves )
{
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		TWK_ASSERT( curve != nullptr );
		const Twk::CPoint first = curve->GetFirstPoint().Point;
		const Twk::CPoint last = curve->GetLastPoint().Point;
		// A curve whose two ends coincide gives no direction for a side line.
		TWK_ASSERT( first != last );
	}
}

} // namespace

CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView::CInnerNewHypotesisView() = default;
CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView::~CInnerNewHypotesisView() = default;

CSheetCropHypotesesEstiamtorNew::CSheetCropHypotesesEstiamtorNew() = default;
CSheetCropHypotesesEstiamtorNew::~CSheetCropHypotesesEstiamtorNew() = default;

void CSheetCropHypotesesEstiamtorNew::SetTextImage( IImage* textImage, ICoordinatesConverter* converter )
{
	TWK_ASSERT( textImage != nullptr && converter != nullptr );
	// Initialize reads the given image and converter while it prepares the text evidence, so a
	// later change would have no effect.
	TWK_ASSERT( !initialized );
	givenTextImage = textImage;
	givenTextConverter = converter;
}

void CSheetCropHypotesesEstiamtorNew::Initialize( IImage* newImage, const Twk::CArray<Twk::CPtr<IImageCurve>>& left,
	const Twk::CArray<Twk::CPtr<IImageCurve>>& right, const Twk::CArray<Twk::CPtr<IImageCurve>>& top,
	const Twk::CArray<Twk::CPtr<IImageCurve>>& bottom, ISheetCropHypotesesEstimatorParamsNew* newParams )
{
	TWK_ASSERT( !initialized );
	TWK_ASSERT( newImage != nullptr && newParams != nullptr );
	CheckCurves( left );
	CheckCurves( right );
	CheckCurves( top );
	CheckCurves( bottom );
	const bool useText = newParams->GetUseTextEstimation();
	// A text image only makes sense with the text score.
	TWK_ASSERT( useText || givenTextImage == nullptr );

	image = newImage;
	params = newParams;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	imageSize = Twk::CSize( info->GetWidth(), info->GetHeight() );
	// The estimators are loaded and the text evidence prepared before any view is made, because
	// CreateSideView reads params, imageSize and the text estimator's image, converter and
	// surrounding width.
	geometryEstimator.Load( *params, imageSize );
	weightsEstimator.Load( *params );
	textEstimator.Load( *params );
	if( useText ) {
		// Without a separate text image the page image itself serves, and the converter passed on
		// is then null.
		const bool given = givenTextImage != nullptr;
		textEstimator.PrepareTextEvidence( given ? givenTextImage.Ptr() : image.Ptr(), given, givenTextConverter.Ptr() );
	}

	// Filled left, right, top, bottom; kept only when every view is made.
	Twk::CArray<Twk::CPtr<CInnerNewHypotesisView>> views[SideCount];
	// Each list is paired with its side because this order differs from that of TSide.
	const std::pair<const Twk::CArray<Twk::CPtr<IImageCurve>>*, int> lists[] = { { &left, Left }, { &right, Right }, { &top, Top }, { &bottom, Bottom } };
	for( const auto& [curves, side] : lists ) {
		views[side].reserve( curves->size() );
		for( const Twk::CPtr<IImageCurve>& curve : *curves ) {
			views[side].push_back( CreateSideView( curve.Ptr(), side ) );
		}
	}
	for( int side = 0; side < SideCount; side++ ) {
		sideViews[side] = std::move( views[side] );
	}
	// Set last, so AddSide stays refused if an earlier step breaks off.
	initialized = true;
}

Twk::CPtr<CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView> CSheetCropHypotesesEstiamtorNew::CreateSideView( IImageCurve* curve, int side ) const
{
	TWK_ASSERT( curve != nullptr );
	TWK_ASSERT( params != nullptr );
	TWK_ASSERT( side >= 0 && side < SideCount );
	const Twk::CPtr<CInnerNewHypotesisView> view = new CInnerNewHypotesisView;
	view->Curve = curve;
	view->Weights = new CCurveCumulativeWeights;
	view->Weights->SetLift( params->GetWeightLift() );
	view->Weights->Build( curve, imageSize );
	if( params->GetUseTextEstimation() ) {
		// Both come from PrepareTextEvidence, which Initialize calls only when text estimation is
		// on.
		TWK_ASSERT( textEstimator.GetTextImage() != nullptr && textEstimator.GetConverter() != nullptr );
		// Surrounding is filled only with text estimation on; CreateHypothesis reads it under the
		// same condition.
		view->Surrounding = new CCurveSurrounding;
		view->Surrounding->Build( curve, textEstimator.GetTextImage(), 0, textEstimator.GetSurroundingWidth(), side, textEstimator.GetConverter() );
	}
	return view;
}

void CSheetCropHypotesesEstiamtorNew::AddSide( const Twk::CPoint& from, const Twk::CPoint& to, int side )
{
	TWK_ASSERT( initialized );
	TWK_ASSERT( side >= 0 && side < SideCount );
	Twk::CPtr<IImageCurve> curve;
	CreateStraightCurve( curve, from, to );
	// The same preparation as for the curves given to Initialize, so added sides compete on equal
	// terms. The view is complete before it joins the list.
	Twk::CPtr<CInnerNewHypotesisView> view = CreateSideView( curve.Ptr(), side );
	sideViews[side].push_back( std::move( view ) );
}

const Twk::CArray<Twk::CPtr<CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView>>& CSheetCropHypotesesEstiamtorNew::GetSideViews( int side ) const
{
	TWK_ASSERT( side >= 0 && side < SideCount );
	return sideViews[side];
}

bool CSheetCropHypotesesEstiamtorNew::IntersectSideLines( const CInnerNewHypotesisView& a, const CInnerNewHypotesisView& b, Twk::CPoint& corner )
{
	double x = 0;
	double y = 0;
	if( !IntersectCurveLines( *a.Curve, *b.Curve, x, y ) ) {
		return false;
	}
	// Corners are whole pixels from here on; every later score works with the rounded point. When
	// there is no crossing, corner is left as it was.
	corner = Twk::CPoint( Drennix::Geometry::RoundToInt( x ), Drennix::Geometry::RoundToInt( y ) );
	return true;
}

// The work grows with the product of the four list sizes: 10 curves per side make up to 10000
// quadrangles. If one side has no curves, the result stays empty.
void CSheetCropHypotesesEstiamtorNew::Estimate( int maxCount, Twk::CArray<Twk::CPtr<ISheetHypothesisNew>>& result )
{
	TWK_ASSERT( maxCount >= 1 && result.empty() );
	Twk::CArray<std::pair<double, Twk::CPtr<ISheetHypothesisNew>>> found;
	Twk::CPoint corners[4];
	for( const auto& left : sideViews[Left] ) {
		for( const auto& top : sideViews[Top] ) {
			// Each corner is computed in the outermost loop that knows both its sides, so a pair
			// without a crossing skips all the combinations below it. The corners array is shared
			// by the loops, and the inner ones overwrite only their own entries.
			if( !IntersectSideLines( *left, *top, corners[TopLeftCorner] ) ) {
				continue;
			}
			for( const auto& right : sideViews[Right] ) {
				if( !IntersectSideLines( *top, *right, corners[TopRightCorner] ) ) {
					continue;
				}
				for( const auto& bottom : sideViews[Bottom] ) {
					// The bottom side closes the quadrangle, so it needs a crossing with both the
					// right and the left side.
					if( !IntersectSideLines( *right, *bottom, corners[BottomRightCorner] ) ||
						!IntersectSideLines( *bottom, *left, corners[BottomLeftCorner] ) ) {
						continue;
					}
					const CInnerNewHypotesisView* const views[SideCount] = { left.Ptr(), top.Ptr(), right.Ptr(), bottom.Ptr() };
					Twk::CPtr<ISheetHypothesisNew> hypothesis = CreateHypothesis( views, corners );
					if( hypothesis != nullptr ) {
						const double confidence = hypothesis->GetConfidence();
						// The confidence is kept beside the hypothesis, so that sorting need not
						// ask the object again.
						found.emplace_back( confidence, std::move( hypothesis ) );
					}
				}
			}
		}
	}
	// Best first; the order of equal confidences is not fixed.
	std::sort( found.begin(), found.end(), []( const auto& a, const auto& b ) { return a.first > b.first; } );
	// Fewer than maxCount come back when fewer quadrangles passed. The cast is sound because
	// maxCount is at least 1.
	const size_t count = std::min( found.size(), static_cast<size_t>( maxCount ) );
	result.reserve( count );
	for( size_t i = 0; i < count; i++ ) {
		result.push_back( std::move( found[i].second ) );
	}
}

Twk::CPtr<ISheetHypothesisNew> CSheetCropHypotesesEstiamtorNew::CreateHypothesis( const CInnerNewHypotesisView* const views[SideCount],
	const Twk::CPoint corners[4] )
{
	for( int side = 0; side < SideCount; side++ ) {
		TWK_ASSERT( views[side] != nullptr );
	}
	const CInnerNewHypotesisView& left = *views[Left];
	const CInnerNewHypotesisView& top = *views[Top];
	const CInnerNewHypotesisView& right = *views[Right];
	const CInnerNewHypotesisView& bottom = *views[Bottom];
	const Twk::CPoint& topLeft = corners[TopLeftCorner];
	const Twk::CPoint& topRight = corners[TopRightCorner];
	const Twk::CPoint& bottomRight = corners[BottomRightCorner];
	const Twk::CPoint& bottomLeft = corners[BottomLeftCorner];

	// This replaces the corners held by geometryEstimator, so the method changes shared state even
	// when it returns null. Bottom left goes before bottom right here.
	geometryEstimator.SetCorners( topLeft, topRight, bottomLeft, bottomRight );
	const double geometry = geometryEstimator.GetScore();
	// A rejected quadrangle has a score of -1; the negated test also turns away NaN.
	if( !( geometry > 0 ) ) {
		return nullptr;
	}
	const double weights =
		weightsEstimator.ScoreQuadrangle( *left.Weights, *right.Weights, *top.Weights, *bottom.Weights, topLeft, topRight, bottomLeft, bottomRight );
	if( !( weights > 0 ) ) {
		return nullptr;
	}
	// The neutral factor, so without text estimation the confidence is just weights times
	// geometry.
	double text = 1;
	if( params->GetUseTextEstimation() ) {
		// Every side runs from its upper or left corner to its lower or right one. The struct
		// holds references to the views and corners, so it must not outlive this call.
		const struct {
			const CInnerNewHypotesisView& View;
			const Twk::CPoint& From;
			const Twk::CPoint& To;
		} sides[] = { { left, topLeft, bottomLeft }, { right, topRight, bottomRight }, { top, topLeft, topRight }, { bottom, bottomLeft, bottomRight } };
		for( const auto& side : sides ) {
			TWK_ASSERT( side.View.Surrounding != nullptr );
			const double score = textEstimator.ScoreTextSide( *side.View.Surrounding, side.From, side.To );
			// One side without a positive score rejects the whole sheet; multiplied on, two
			// negative scores would cancel out.
			if( !( score > 0 ) ) {
				return nullptr;
			}
			text *= score;
		}
	}

	const Twk::CPtr<CSheetHypotesisNew> hypothesis = new CSheetHypotesisNew;
	// Scores of 0.8 for weights, 0.5 for geometry and 0.9 for text give 0.36, the value that
	// Estimate sorts by.
	hypothesis->SetConfidence( weights * geometry * text );
	hypothesis->SetTopLeft( topLeft );
	hypothesis->SetTopRight( topRight );
	hypothesis->SetBottomLeft( bottomLeft );
	hypothesis->SetBottomRight( bottomRight );
	hypothesis->SetTopSide( top.Curve.Ptr() );
	hypothesis->SetBottomSide( bottom.Curve.Ptr() );
	hypothesis->SetLeftSide( left.Curve.Ptr() );
	hypothesis->SetRightSide( right.Curve.Ptr() );
	CSheetGeometryInfo info;
	// The measures still belong to these corners, since SetCorners has not been called again since
	// the score was read.
	geometryEstimator.GetGeometryInfo( info );
	hypothesis->SetGeometryInfo( info );
	return hypothesis.Ptr();
}

} // namespace Image
