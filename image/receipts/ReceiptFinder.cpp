/*
 * Finds the outline of a receipt in a gray or colour photo in two stages. Find does the image
 * work: it evens the light, shrinks a large photo, sets up two line finders and maps the host's
 * text rectangles to the working image. GetReceiptPolygon then turns lines into side curves,
 * filters them and has an estimator pick a quadrangle, keeping the answer for later calls. Find
 * has to run first, because its members carry everything into the second stage; one lock guards
 * both. Curves and text are compared in working-image pixels, while the final polygon is in photo
 * pixels.
 */
#include "image/receipts/ReceiptFinder.h"

#include "image/crop/CropLineExtrapolator.h"
#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesEstimatorNew.h"
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetHypoteses.h"
#include "image/crop/SheetToPolygonConverter.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/model/ImageInfo.h"
#include "image/regions/LinesGeometry.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Image {

TWK_REGISTER_CLASS( CReceiptFinder, u"Image.ReceiptFinder" );

namespace {

// These are the side codes given to IsRejectedByText, FilterSideCurves and AddSide. The sides
// arrays use another order (left, right, top, bottom), so an array index must not serve as a side
// code: sides[1] holds the right curves, while code 1 is the top.
enum TSide { LeftSide = 0, TopSide = 1, RightSide = 2, BottomSide = 3 };

constexpr double MinLengthRatio = 0.15;
constexpr double MinCurveLengthShare = 0.2;
constexpr double MinAverageWeight = 1.0;
constexpr double ExtrapolationTolerance = 2.0;
constexpr int WeakShrink = 2;
constexpr int MinWeakWidth = 6;

int Rounded( double value )
{
	return Drennix::Geometry::RoundToInt( value );
}

bool Inside( const Twk::CPoint& p, const Twk::CRect& rect )
{
	return rect.left <= p.x && p.x < rect.right && rect.top <= p.y && p.y < rect.bottom;
}

} // namespace

CReceiptFinder::CReceiptFinder() = default;
CReceiptFinder::~CReceiptFinder() = default;

void CReceiptFinder::Find( IImage* image, const Twk::CArray<CReceiptTextRect>& textRects, IReceiptFinderParams* params )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( image != nullptr );
	// Every search starts afresh: nothing of an earlier one stays.
	Found = false;
	GrayOrColor = false;
	Scale = 1;
	WorkingImage.Release();
	TextRects.clear();
	OtherRects.clear();
	Converter.Release();
	VerticalLineFinder.Release();
	HorizontalLineFinder.Release();
	Polygon.clear();
	PolygonMade = false;
	SourceImage = image;
	// The parameters are held beyond this call: makePolygon reads the largest sides angle from
	// them on the first GetReceiptPolygon.
	Params = params != nullptr ? Twk::CPtr<IReceiptFinderParams>( params ) : Twk::CPtr<IReceiptFinderParams>( new CReceiptFinderParams );

	const TImageColorType colorType = image->GetColorType();
	GrayOrColor = colorType == ICT_Gray || colorType == ICT_Color;
	// Another colour type ends the search here with Found still false, and GetReceiptPolygon then
	// leaves its output untouched.
	if( !GrayOrColor ) {
		return;
	}
	const auto shadowsParams = Twk::CreateObject<Twk::IObject>( u"Image.ShadowsHighlightsParams" );
	const Twk::CPtr<IImage> evened =
		ApplyAlgorithm( image, CreateAlgorithm( u"Image.ShadowsHighlightsTransformer", shadowsParams.Ptr() ).Ptr(), nullptr );
	// The order matters from here on: workingSize needs WorkingImage, and prepareTextRects needs
	// both Converter and the line finders. Found is set last, so a step that throws leaves it
	// false.
	prepareWorkingImage( evened.Ptr() );
	const Twk::CPtr<IImageInfo> sourceInfo = image->GetImageInfo();
	Converter = CreateCoordinatesConvertersCreator()->CreateScaleConverter( Twk::CSize( sourceInfo->GetWidth(), sourceInfo->GetHeight() ),
		workingSize() );
	prepareLineFinders();
	prepareTextRects( textRects );
	Found = true;
}

Twk::CSize CReceiptFinder::workingSize() const
{
	const Twk::CPtr<IImageInfo> info = WorkingImage->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

void CReceiptFinder::prepareWorkingImage( IImage* evened )
{
	const Twk::CPtr<IImageInfo> info = evened->GetImageInfo();
	const int n = Params->GetWorkingImageSize();
	const int w = info->GetWidth();
	const int h = info->GetHeight();
	TWK_ASSERT( n >= 1 && w >= 1 && h >= 1 );
	// Scale compares the geometric mean of the sides with the target size, so the pixel count
	// decides and not the shape. A 4000 by 3000 photo with n = 1000 gives sqrt( 12000000 ) / 1000,
	// about 3.46, and shrinks to roughly 1155 by 866.
	Scale = std::sqrt( double( w ) * h ) / n;
	if( Scale <= 1 ) {
		// A small photo is used at its own size, not enlarged. Scale must then be exactly 1,
		// because makePolygon hands it to the converter that leads back to photo coordinates.
		Scale = 1;
		WorkingImage = evened;
		return;
	}
	WorkingImage = StretchImageByFactor( evened, 1 / Scale, SM_Interpolating, nullptr );
}

void CReceiptFinder::prepareLineFinders()
{
	Twk::CPtr<IImage> forVertical = WorkingImage;
	Twk::CPtr<IImage> forHorizontal = WorkingImage;
	const int morphologySize = Params->GetMorphologySize();
	// With a size of zero or less both finders work on the plain working image. Otherwise each
	// direction gets its own filtered image; they share one parameter object, so the vertical
	// image is made before the shape is switched.
	if( morphologySize > 0 ) {
		const auto morphology = Twk::CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
		morphology->SetSide( morphologySize );
		morphology->SetOperation( 4 );
		morphology->SetShape( 2 );
		forVertical = ApplyAlgorithm( WorkingImage.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
		morphology->SetShape( 1 );
		forHorizontal = ApplyAlgorithm( WorkingImage.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
	}
	VerticalLineFinder = Twk::CreateObject<ILineFinderNew>( u"Image.LineFinderNew" );
	HorizontalLineFinder = Twk::CreateObject<ILineFinderNew>( u"Image.LineFinderNew" );
	const auto lineParams = Twk::CreateObject<ILineFinderNewParams>( u"Image.LineFinderNewParams" );
	// Without the clamp the cast would wrap, and a setting of 300 would become 44.
	lineParams->SetSeedStrengthThreshold( static_cast<uint8_t>( std::clamp( Params->GetMinEdgeStrength(), 0, 255 ) ) );
	lineParams->SetMinSeedSegmentWeight( Params->GetMinSegmentLength() );
	lineParams->SetMinExtensionWeight( Params->GetMinLinkDistance() );
	lineParams->SetExtensionWeightRatio( Params->GetLinkDistanceFactor() );
	lineParams->SetStepLength( Params->GetLevelCount() );
	lineParams->SetHistogramGradientThreshold( Params->GetGradientDeadZone() );
	lineParams->SetDominantBinPercent( Params->GetMinDominantDirectionPercent() );
	lineParams->SetSurroundingWidth( Params->GetLineRegionWidth() );
	lineParams->SetDirectionBinCount( Params->GetDirectionBinCount() );
	lineParams->SetMaximaRadius( Params->GetSuppressionWindow() );
	// Both finders share one parameter object, so the vertical one is set up and prepared before
	// the hint turns horizontal.
	lineParams->SetOrientationHint( LO_Vertical );
	VerticalLineFinder->SetParams( lineParams.Ptr() );
	VerticalLineFinder->Prepare( forVertical.Ptr(), LO_Vertical, nullptr );
	lineParams->SetOrientationHint( LO_Horizontal );
	HorizontalLineFinder->SetParams( lineParams.Ptr() );
	HorizontalLineFinder->Prepare( forHorizontal.Ptr(), LO_Horizontal, nullptr );
}

void CReceiptFinder::ClassifyTextRects( const Twk::CArray<CReceiptTextRect>& rects, Twk::CArray<Twk::CRect>& text, Twk::CArray<Twk::CRect>& other )
{
	TWK_ASSERT( text.empty() && other.empty() );
	Twk::CArray<int> heights;
	for( const CReceiptTextRect& rect : rects ) {
		if( rect.Kind == 0 ) {
			heights.push_back( rect.Rect.bottom - rect.Rect.top );
		}
	}
	// Without main text there is no typical height to compare with, so rectangles of kind 1 are
	// dropped as well.
	if( heights.empty() ) {
		return;
	}
	std::sort( heights.begin(), heights.end(), std::greater<int>() );
	// The heights run from tall to short, so an even count yields the lower of the two middle
	// ones: 40, 30, 20, 10 gives 20. The wide range is then 10 to 30 and the narrow one 16 to 24.
	const double typical = heights[heights.size() / 2];
	const int low = Rounded( 0.5 * typical );
	const int high = Rounded( 1.5 * typical );
	const int nearLow = Rounded( 0.8 * typical );
	const int nearHigh = Rounded( 1.2 * typical );
	for( const CReceiptTextRect& rect : rects ) {
		const int height = rect.Rect.bottom - rect.Rect.top;
		// With a typical height of 20, main text 35 high still goes to other, while a kind 1
		// rectangle 28 high is left out.
		if( rect.Kind == 0 ) {
			( low <= height && height <= high ? text : other ).push_back( rect.Rect );
		} else if( rect.Kind == 1 && nearLow <= height && height <= nearHigh ) {
			other.push_back( rect.Rect );
		}
	}
}

void CReceiptFinder::prepareTextRects( const Twk::CArray<CReceiptTextRect>& rects )
{
	ClassifyTextRects( rects, TextRects, OtherRects );
	for( Twk::CRect& rect : TextRects ) {
		rect = Converter->ForwardRect( rect );
	}
	// Walking backwards keeps an erase from shifting entries not yet visited. A mapped rectangle
	// 10 wide shrinks to 6 and stays; one 9 wide shrinks to 5 and goes.
	for( size_t i = OtherRects.size(); i-- > 0; ) {
		Twk::CRect rect = Converter->ForwardRect( OtherRects[i] );
		rect.left += WeakShrink;
		rect.right -= WeakShrink;
		if( rect.right - rect.left < MinWeakWidth ) {
			OtherRects.erase( OtherRects.begin() + static_cast<std::ptrdiff_t>( i ) );
		} else {
			OtherRects[i] = rect;
		}
	}
	// The region holds typical text alone. The weaker rectangles are not excluded from the line
	// search, but still count in IsRejectedByText.
	if( !TextRects.empty() ) {
		const auto region = Twk::CreateObject<IRegion>( u"Image.Region" );
		for( const Twk::CRect& rect : TextRects ) {
			region->Unite( rect );
		}
		VerticalLineFinder->ExcludeRegion( region.Ptr() );
		HorizontalLineFinder->ExcludeRegion( region.Ptr() );
	}
}

bool CReceiptFinder::PolylineMeetsRect( const Twk::CArray<Twk::CPoint>& polyline, const Twk::CRect& rect )
{
	const Twk::CPoint topLeft( rect.left, rect.top );
	const Twk::CPoint topRight( rect.right, rect.top );
	const Twk::CPoint bottomLeft( rect.left, rect.bottom );
	const Twk::CPoint bottomRight( rect.right, rect.bottom );
	// Writing i + 1 on the left keeps an empty polyline from wrapping the unsigned size. Fewer
	// than two points make no segment, so the answer is false.
	for( size_t i = 0; i + 1 < polyline.size(); i++ ) {
		const Twk::CPoint& a = polyline[i];
		const Twk::CPoint& b = polyline[i + 1];
		// The right edge needs no test of its own: a segment that passes through the rectangle
		// with both ends outside cuts its border twice, and at least one of those cuts lies on the
		// top, bottom or left edge.
		if( Inside( a, rect ) || Inside( b, rect ) || LinesGeometry::SegmentsIntersect( a, b, topLeft, topRight ) || LinesGeometry::SegmentsIntersect( a, b, bottomLeft, bottomRight ) ||
			LinesGeometry::SegmentsIntersect( a, b, topLeft, bottomLeft ) ) {
			return true;
		}
	}
	return false;
}

bool CReceiptFinder::IsRejectedByText( IImageCurve* curve, int side ) const
{
	TWK_ASSERT( curve != nullptr );
	TWK_ASSERT( side >= LeftSide && side <= BottomSide );
	const Twk::CSize size = workingSize();
	CCropLineExtrapolatorParams extrapolation;
	extrapolation.ImageRect = Twk::CRect( 0, 0, size.cx, size.cy );
	extrapolation.Tolerance = ExtrapolationTolerance;
	Twk::CArray<Twk::CPoint> polyline;
	ExtrapolateCropLine( extrapolation, curve->GetNodes(), polyline );
	TWK_ASSERT( !polyline.empty() );
	// The middle entry of the point list stands for the position of the whole line. It is not the
	// midpoint by length: with two points it is the second one.
	const Twk::CPoint middle = polyline[polyline.size() / 2];
	// Crossed and outside counts of the typical text, then of the rest.
	int counts[2][2] = {};
	const Twk::CArray<Twk::CRect>* lists[] = { &TextRects, &OtherRects };
	for( int list = 0; list < 2; list++ ) {
		for( const Twk::CRect& rect : *lists[list] ) {
			if( PolylineMeetsRect( polyline, rect ) ) {
				counts[list][0]++;
				// A crossed rectangle is not also counted as outside, so each one adds to a single
				// count.
				continue;
			}
			const Twk::CPoint centre( ( rect.left + rect.right ) / 2, ( rect.top + rect.bottom ) / 2 );
			const bool outside = side == LeftSide ? centre.x < middle.x
				: side == TopSide                 ? centre.y < middle.y
				: side == RightSide               ? centre.x > middle.x
												  : centre.y > middle.y;
			counts[list][1] += outside ? 1 : 0;
		}
	}
	// For left and right, one crossed typical rectangle rejects the curve and the other counts
	// have no say. For top and bottom they add up: two weak crossed and one weak outside make 8 +
	// 3 = 11 and pass, while a second weak outside makes 14 and rejects.
	if( side == LeftSide || side == RightSide ) {
		return counts[0][0] >= 1;
	}
	// crossed + outside + weak crossed / 3 + weak outside / 4 >= 1, in twelfths.
	return 12 * ( counts[0][0] + counts[0][1] ) + 4 * counts[1][0] + 3 * counts[1][1] >= 12;
}

void CReceiptFinder::findSideCurves( Twk::CArray<Twk::CPtr<IImageCurve>> sides[4] ) const
{
	CImageCurveArray vertical;
	CImageCurveArray horizontal;
	// The finders give their lines once, so a second run after the same Find could not rebuild the
	// curves.
	VerticalLineFinder->FindLines( vertical );
	HorizontalLineFinder->FindLines( horizontal );
	const auto merger = Twk::CreateObject<ICurvesMerger>( u"Image.CurvesMerger" );
	const auto mergerParams = Twk::CreateObject<ICurvesMergerParams>( u"Image.CurvesMergerParams" );
	mergerParams->SetMinLengthRatio( MinLengthRatio );
	const Twk::CSize size = workingSize();
	CImageCurveArray mergedVertical;
	CImageCurveArray mergedHorizontal;
	merger->Merge( vertical, mergerParams.Ptr(), size, mergedVertical );
	merger->Merge( horizontal, mergerParams.Ptr(), size, mergedHorizontal );
	// Split by the ends' sum against the size: left, right, top, bottom.
	const auto split = [&size]( const CImageCurveArray& curves, CImageCurveArray& first, CImageCurveArray& second ) {
		TWK_ASSERT( first.empty() && second.empty() );
		for( const Twk::CPtr<IImageCurve>& curve : curves ) {
			const CCurvePoint a = curve->GetFirstPoint();
			const CCurvePoint b = curve->GetLastPoint();
			// Comparing the sum of the ends with the full size is comparing their midpoint with
			// the centre, without a division. At width 1000, ends at x = 300 and 500 sum to 800
			// and go left; a sum of exactly 1000 goes right. The 64-bit sum cannot overflow.
			const bool near = curve->IsHorizontal() ? int64_t{ a.Point.y } + b.Point.y < size.cy : int64_t{ a.Point.x } + b.Point.x < size.cx;
			( near ? first : second ).push_back( curve );
		}
	};
	split( mergedVertical, sides[0], sides[1] );
	split( mergedHorizontal, sides[2], sides[3] );
}

void CReceiptFinder::FilterSideCurves( Twk::CArray<Twk::CPtr<IImageCurve>>& curves, int side ) const
{
	const Twk::CSize size = workingSize();
	// Side curves are measured against the dimension they run along. At a working size of 800 by
	// 600, a left curve needs a length of 120 and a top curve 160.
	const double length = side == LeftSide || side == RightSide ? size.cy : size.cx;
	for( size_t i = curves.size(); i-- > 0; ) {
		IImageCurve* curve = curves[i].Ptr();
		// The text test comes last because it extrapolates the curve and visits the text
		// rectangles; short or faint curves never get that far.
		if( curve->GetLength() < MinCurveLengthShare * length || curve->GetAverageWeight() < MinAverageWeight || IsRejectedByText( curve, side ) ) {
			curves.erase( curves.begin() + static_cast<std::ptrdiff_t>( i ) );
		}
	}
}

void CReceiptFinder::GetReceiptPolygon( Twk::CArray<Twk::CPoint>& polygon )
{
	const Twk::CCriticalSectionLock turn( callSection );
	if( !GrayOrColor ) {
		return;
	}
	// This also stops a request after a Find that recognised the colour type but threw before its
	// end.
	TWK_ASSERT( Found && polygon.empty() );
	if( !PolygonMade ) {
		makePolygon( Polygon );
		PolygonMade = true;
	}
	// The caller gets a copy, so changing it does not alter the kept polygon.
	polygon = Polygon;
}

void CReceiptFinder::makePolygon( Twk::CArray<Twk::CPoint>& polygon ) const
{
	// Left, right, top, bottom.
	Twk::CArray<Twk::CPtr<IImageCurve>> sides[4];
	findSideCurves( sides );
	FilterSideCurves( sides[0], LeftSide );
	FilterSideCurves( sides[1], RightSide );
	FilterSideCurves( sides[2], TopSide );
	FilterSideCurves( sides[3], BottomSide );

	const auto estimatorParams = Twk::CreateObject<ISheetCropHypotesesEstimatorParamsNew>( u"Image.SheetCropHypotesesEstimatorParamsNew" );
	estimatorParams->SetOutsideWeightPenalty( 3.0 );
	estimatorParams->SetWeightLift( 0.3 );
	estimatorParams->SetBorderSideWeightFactor( 0.5 );
	estimatorParams->SetMaxSidesAngle( Params->GetMaxSidesAngle() );
	const auto estimator = Twk::CreateObject<ISheetCropHypotesesEstiamtorNew>( u"Image.SheetCropHypotesesEstiamtorNew" );
	estimator->Initialize( WorkingImage.Ptr(), sides[0], sides[1], sides[2], sides[3], estimatorParams.Ptr() );
	const Twk::CSize size = workingSize();
	// The borders of the working image join the found curves as possible sides, so a receipt cut
	// off by the photo's edge can still be closed. They are added after Initialize and before
	// Estimate.
	estimator->AddSide( Twk::CPoint( 0, 0 ), Twk::CPoint( size.cx, 0 ), TopSide );
	estimator->AddSide( Twk::CPoint( 0, size.cy ), Twk::CPoint( size.cx, size.cy ), BottomSide );
	estimator->AddSide( Twk::CPoint( 0, 0 ), Twk::CPoint( 0, size.cy ), LeftSide );
	estimator->AddSide( Twk::CPoint( size.cx, 0 ), Twk::CPoint( size.cx, size.cy ), RightSide );
	Twk::CArray<Twk::CPtr<ISheetHypothesisNew>> hypotheses;
	estimator->Estimate( 1, hypotheses );

	// The size of the photo, not of the working image, since the polygon is given in photo
	// coordinates.
	const Twk::CPtr<IImageInfo> info = SourceImage->GetImageInfo();
	const int w = info->GetWidth();
	const int h = info->GetHeight();
	// One hypothesis was asked for, and the first is the one used below. With none, the whole
	// photo is the answer, clockwise from the top-left corner.
	if( hypotheses.empty() ) {
		polygon = { Twk::CPoint( 0, 0 ), Twk::CPoint( w, 0 ), Twk::CPoint( w, h ), Twk::CPoint( 0, h ) };
		return;
	}
	CSheetToPolygonConverter converter( SourceImage.Ptr(), Scale );
	converter.SetSides( hypotheses[0].Ptr() );
	// Each corner is sought from the two sides that meet there, with the photo's own corner as the
	// last argument. SetSides comes before this, because the points are read from the converter,
	// and GetPolygon comes after all four corners are set.
	converter.TopLeft = CSheetToPolygonConverter::FindCorner( converter.TopPoints, converter.LeftPoints, converter.AllowedRect, Twk::CPoint( 0, 0 ) );
	converter.TopRight = CSheetToPolygonConverter::FindCorner( converter.TopPoints, converter.RightPoints, converter.AllowedRect, Twk::CPoint( w, 0 ) );
	converter.BottomLeft =
		CSheetToPolygonConverter::FindCorner( converter.BottomPoints, converter.LeftPoints, converter.AllowedRect, Twk::CPoint( 0, h ) );
	converter.BottomRight =
		CSheetToPolygonConverter::FindCorner( converter.BottomPoints, converter.RightPoints, converter.AllowedRect, Twk::CPoint( w, h ) );
	converter.GetPolygon( polygon );
}

} // namespace Image
