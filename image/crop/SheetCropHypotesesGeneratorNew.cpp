/*
 * Looks for long straight edges that may be the sides of a sheet. A search shrinks the image to a
 * small working copy, runs the line finder over it once for near-vertical and once for
 * near-horizontal curves, optionally measures the colour beside each curve, and scales the curves
 * back to source coordinates. The two resulting lists stay in the generator, so one FindSideCurves
 * can serve several GetSideCurves calls, each picking the curves for one side by position and
 * angle. Both calls take the same lock, and a query is valid only after a search has finished.
 */
#include "image/crop/SheetCropHypotesesGeneratorNew.h"

#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/lines/SegmentsLine.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/quality/RegionColorCalculator.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace Image {

TWK_REGISTER_CLASS( CSheetCropHypotesesGeneratorParamsNew, u"Image.SheetCropHypotesesGeneratorParamsNew" );
TWK_REGISTER_CLASS( CSheetCropHypotesesGeneratorNew, u"Image.SheetCropHypotesesGeneratorNew" );

namespace {

constexpr int CurrentParamsVersion = 0;
constexpr int InterpolatingStretch = 0;
// The default search region keeps this far from the working image's edges,
// a given one that much more inside its mapped outline.
constexpr int DefaultRegionMargin = 1;
constexpr int GivenRegionMargin = 2;
// The side colours: medians of the bands 3 to 6 working pixels beside a
// curve, on the gray working image after an opening and a closing with a
// 5 x 5 square.
constexpr int SideBandNear = 3;
constexpr int SideBandFar = 6;
constexpr int SideColorMorphologySide = 5;
constexpr int SideColorMorphologyOperation = 4;

// The generator's settings under the line finder's names.
void ApplyLineFinderSettings( const ISheetCropHypotesesGeneratorParamsNew& from, ILineFinderNewParams& to )
{
	// Pairs settings whose names differ on the two sides, so a change of meaning in either
	// interface has to be matched here. Lengths and distances apply to the working image, since
	// that is what the finder reads: a change of WorkingImageSize also changes how much of the
	// page they cover.
	to.SetMaximaRadius( from.GetSuppressionWindow() );
	to.SetSeedStrengthThreshold( from.GetMinEdgeStrength() );
	to.SetMinSeedSegmentWeight( from.GetMinSegmentLength() );
	to.SetMinExtensionWeight( from.GetMinLinkDistance() );
	to.SetExtensionWeightRatio( from.GetLinkDistanceFactor() );
	to.SetMinLinePointCount( from.GetMinLineLength() );
	to.SetMinLineMeanWeight( from.GetMinLineWeightDensity() );
	to.SetDirectionBinCount( from.GetDirectionBinCount() );
	to.SetHistogramGradientThreshold( from.GetGradientDeadZone() );
	to.SetDominantBinPercent( from.GetMinDominantDirectionPercent() );
	to.SetStepLength( from.GetLevelCount() );
	to.SetExtensionAngleTolerance( from.GetExtensionAngleTolerance() );
	to.SetSurroundingWidth( from.GetLineRegionWidth() );
	to.SetCandidateWeightFactor( from.GetMeanSegmentLengthWeight() );
	to.SetMaxEndSegmentsAngle( from.GetMaxLineBendAngle() );
	to.SetMaxSlope( from.GetMaxSlope() );
}

// The curves of one pass of the line finder over a prepared line image.
CImageCurveArray FindCurves( CLineFinderNew& finder, ILineFinderNewParams* finderParams, IImage* lineImage, TLineOrientation orientation,
	IRegion* region )
{
	// The finder is shared by both passes, so each pass sets it up again with its own image,
	// orientation and region before asking for lines.
	finder.SetParams( finderParams );
	finder.Prepare( lineImage, orientation, region );
	if( !finder.IsPrepared() ) {
		TWK_INTERNAL_ERROR( "the line finder is not prepared" );
	}
	CImageCurveArray curves;
	{
		Twk::CPointerArray<CSegmentsLine> lines;
		finder.FindSegmentsLines( lines );
		curves.reserve( lines.size() );
		for( const std::unique_ptr<CSegmentsLine>& line : lines ) {
			curves.push_back( finder.CreateCurve( *line ) );
		}
	}
	// Applies the MaxSlope limit while the curves are still in working coordinates; it compares
	// two extents of the same curve, so the scale hardly matters.
	finder.FilterCurvesBySlope( curves );
	return curves;
}

// Sets the colours beside each curve: first to the right of a vertical curve
// or below a horizontal one, second on the other side.
void SetSideColors( IImage* working, const CImageCurveArray& vertical, const CImageCurveArray& horizontal )
{
	Twk::CPtr<IImage> gray = working;
	if( working->GetColorType() != ICT_Gray ) {
		// The line finder accepts RGB, but the side colours are single gray values, so a colour
		// working image is converted first.
		gray = ConvertColorityToGray( working, nullptr );
	}
	const Twk::CPtr<IImage> smoothed = GrayMorphology( gray.Ptr(), SideColorMorphologySide, SideColorMorphologyOperation );
	CRegionColorCalculator calculator;
	calculator.SetImage( smoothed.Ptr() );
	for( const CImageCurveArray* curves : { &vertical, &horizontal } ) {
		for( const Twk::CPtr<IImageCurve>& curve : *curves ) {
			// The offsets are signed: 3 to 6 lies on the first side and -6 to -3 on the second.
			// The gap of 3 pixels keeps the edge's own transition out of the measurement. At a
			// scale of 0.15 the bands cover about 20 to 40 source pixels from the curve.
			const Twk::CPtr<IRegion> first = CSegmentsLineSurroundingCreator::CreateForCurve( curve.Ptr(), SideBandNear, SideBandFar );
			const Twk::CPtr<IRegion> second = CSegmentsLineSurroundingCreator::CreateForCurve( curve.Ptr(), -SideBandFar, -SideBandNear );
			curve->SetFirstSideColor( calculator.GetRegionColor( first.Ptr() ) );
			curve->SetSecondSideColor( calculator.GetRegionColor( second.Ptr() ) );
		}
	}
}

// Appends the curves scaled back to the source that keep the orientation.
void AppendScaled( const CImageCurveArray& curves, double factor, bool horizontal, CImageCurveArray& to )
{
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		Twk::CPtr<IImageCurve> scaled;
		curve->CreateScaled( scaled, factor );
		// A curve whose orientation comes out different after scaling is dropped, not moved to the
		// other list, so each list holds one orientation only.
		if( scaled->IsHorizontal() == horizontal ) {
			to.push_back( std::move( scaled ) );
		}
	}
}

} // namespace

///////////////////////////////////////////////////////////////////////////////

CSheetCropHypotesesGeneratorParamsNew::CSheetCropHypotesesGeneratorParamsNew() = default;
CSheetCropHypotesesGeneratorParamsNew::~CSheetCropHypotesesGeneratorParamsNew() = default;

void CSheetCropHypotesesGeneratorParamsNew::SetSearchRegion( IRegion* region )
{
	// Keeps a reference, not a copy, so a later change to the region's contents affects the next
	// search that uses these settings.
	searchRegion = region;
}

Twk::CPtr<IRegion> CSheetCropHypotesesGeneratorParamsNew::GetSearchRegion() const
{
	return searchRegion;
}

void CSheetCropHypotesesGeneratorParamsNew::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentParamsVersion );
	// Read whole before anything changes.
	CStoredValues stored = values;
	// The order of these calls is the record layout: inserting, removing or swapping one shifts
	// every value after it, and records already written would be misread.
	archive.Serialize( stored.WorkingImageSize );
	archive.Serialize( stored.MorphologySize );
	archive.Serialize( stored.SuppressionWindow );
	archive.Serialize( stored.MinEdgeStrength );
	archive.Serialize( stored.MinSegmentLength );
	archive.Serialize( stored.MinLinkDistance );
	archive.Serialize( stored.LinkDistanceFactor );
	archive.Serialize( stored.MinLineLength );
	archive.Serialize( stored.MinLineWeightDensity );
	archive.Serialize( stored.DirectionBinCount );
	archive.Serialize( stored.GradientDeadZone );
	archive.Serialize( stored.MinDominantDirectionPercent );
	archive.Serialize( stored.LevelCount );
	archive.Serialize( stored.ExtensionAngleTolerance );
	archive.Serialize( stored.LineRegionWidth );
	archive.Serialize( stored.ReservedValue );
	archive.Serialize( stored.MeanSegmentLengthWeight );
	archive.Serialize( stored.MaxLineBendAngle );
	// Reached only when every call above has returned, so an exception part way leaves the old
	// settings intact.
	values = stored;
}

///////////////////////////////////////////////////////////////////////////////

CSheetCropHypotesesGeneratorNew::CSheetCropHypotesesGeneratorNew() = default;
CSheetCropHypotesesGeneratorNew::~CSheetCropHypotesesGeneratorNew() = default;

void CSheetCropHypotesesGeneratorNew::FindSideCurves( IImage* newImage, ISheetCropHypotesesGeneratorParamsNew* newParams )
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( newImage != nullptr && newParams != nullptr );
	// The line finder reads gray and RGB images only.
	TWK_ASSERT( newImage->GetColorType() == ICT_Gray || newImage->GetColorType() == ICT_Color );
	// A new search replaces what the last one found.
	found = false;
	verticalCurves.clear();
	horizontalCurves.clear();
	image = newImage;
	params = newParams;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	imageSize = Twk::CSize( info->GetWidth(), info->GetHeight() );

	// The working image of about WorkingImageSize squared pixels.
	const int64_t area = int64_t{ imageSize.cx } * imageSize.cy;
	// The area is 64-bit because the product of two 32-bit sides can overflow. For a 4000 x 1000
	// source and the default size 300, the square root is 2000 and the scale 0.15, giving a
	// working image of about 600 x 150. The proportions are kept, and 600 * 150 = 300 * 300.
	const double scale = params->GetWorkingImageSize() / std::sqrt( static_cast<double>( area ) );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The stretch receives the converter chain, which is used below to carry a given search region
	// from source to working coordinates.
	const Twk::CPtr<IImage> working = StretchImageByFactor( image.Ptr(), scale, InterpolatingStretch, chain.Ptr() );
	const Twk::CPtr<IImageInfo> workingInfo = working->GetImageInfo();
	const Twk::CRect workingRect( 0, 0, workingInfo->GetWidth(), workingInfo->GetHeight() );

	// The search region in working coordinates.
	Twk::CPtr<IRegion> region;
	const Twk::CPtr<IRegion> searchRegion = params->GetSearchRegion();
	if( searchRegion == nullptr ) {
		region = CreateObject<IRegion>( u"Image.Region" );
		region->AssignRect( Twk::CRect( workingRect.left + DefaultRegionMargin, workingRect.top + DefaultRegionMargin,
			workingRect.right - DefaultRegionMargin, workingRect.bottom - DefaultRegionMargin ) );
	} else {
		// Mapping, shrinking and clipping all change the region in place, so they work on a clone
		// and the region held by the settings stays in source coordinates for the next search. The
		// margin is applied after the mapping and so counts working pixels.
		region = searchRegion->Clone();
		chain->ForwardRegion( region.Ptr() );
		region->Inflate( -GivenRegionMargin, -GivenRegionMargin );
		region->Intersect( workingRect );
	}

	// The line images: with a morphology, one that keeps the edges along the
	// columns for the vertical pass and one along the rows for the other.
	Twk::CPtr<IImage> verticalImage = working;
	Twk::CPtr<IImage> horizontalImage = working;
	if( params->GetMorphologySize() > 0 ) {
		const Twk::CPtr<IGrayMorphologyParams> morphology = CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
		morphology->SetSide( params->GetMorphologySize() );
		morphology->SetOperation( LineMorphologyOperation );
		morphology->SetShape( ColumnElement );
		verticalImage = ApplyAlgorithm( working.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
		// The settings object can be reused with another shape because the vertical image has
		// already been computed above.
		morphology->SetShape( RowElement );
		horizontalImage = ApplyAlgorithm( working.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), nullptr );
	}

	const Twk::CPtr<CLineFinderNewParams> finderParams = new CLineFinderNewParams;
	ApplyLineFinderSettings( *params, *finderParams );
	CImageCurveArray vertical;
	CImageCurveArray horizontal;
	{
		CLineFinderNew finder;
		vertical = FindCurves( finder, finderParams.Ptr(), verticalImage.Ptr(), LO_Vertical, region.Ptr() );
		horizontal = FindCurves( finder, finderParams.Ptr(), horizontalImage.Ptr(), LO_Horizontal, region.Ptr() );
	}

	if( params->GetComputeSideColors() ) {
		// Has to run before the curves are scaled back, because the bands are measured in pixels
		// of the working image.
		SetSideColors( working.Ptr(), vertical, horizontal );
	}

	// Back to source coordinates; the copies keep the side colours.
	CImageCurveArray verticalFound;
	CImageCurveArray horizontalFound;
	// Undoes the stretch: with a scale of 0.15 the coordinates grow by about 6.67.
	AppendScaled( vertical, 1 / scale, false, verticalFound );
	AppendScaled( horizontal, 1 / scale, true, horizontalFound );
	verticalCurves = std::move( verticalFound );
	horizontalCurves = std::move( horizontalFound );
	// Set last, so after a search that throws, found is still false and GetSideCurves does not
	// accept the empty lists as a result.
	found = true;
}

void CSheetCropHypotesesGeneratorNew::GetSideCurves( bool horizontal, double startFraction, double endFraction, double maxAngle,
	CImageCurveArray& result ) const
{
	const Twk::CCriticalSectionLock turn( callSection );
	TWK_ASSERT( result.empty() && found );
	const CImageCurveArray& curves = horizontal ? horizontalCurves : verticalCurves;
	const int size = horizontal ? imageSize.cy : imageSize.cx;
	const int low = Drennix::Geometry::RoundToInt( size * startFraction );
	// endFraction is measured from the far edge. For a width of 1000, fractions 0 and 0.5 give the
	// range 0 to 500, the left half; 0.5 and 0 give 500 to 1000.
	const int high = Drennix::Geometry::RoundToInt( size * ( 1 - endFraction ) );
	CImageCurveArray selected;
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		Twk::CPoint p;
		Twk::CPoint q;
		curve->GetEnds( p, q );
		// Along the side's axis and across it.
		const int64_t along = horizontal ? int64_t{ p.x } - q.x : int64_t{ p.y } - q.y;
		const int64_t across = horizontal ? int64_t{ p.y } - q.y : int64_t{ p.x } - q.x;
		// The absolute value makes the order of the ends and the direction of the tilt irrelevant.
		// Ends (100, 0) and (110, 100) of a vertical curve give 10 across and 100 along, about 5.7
		// degrees. The division is in floating point, so a zero length along the axis gives 90
		// degrees; if both lengths are zero the angle is NaN and the test below rejects the curve.
		const double angle = std::atan( std::fabs( static_cast<double>( across ) / static_cast<double>( along ) ) ) * 180 / std::numbers::pi;
		const int64_t middle = horizontal ? ( int64_t{ p.y } + q.y ) / 2 : ( int64_t{ p.x } + q.x ) / 2;
		// All limits are inclusive, so a curve centred exactly between two adjoining ranges is
		// returned for both sides.
		if( angle <= maxAngle && low <= middle && middle <= high ) {
			// The result shares the curve objects with the generator, so a caller that changes one
			// changes it for later queries too.
			selected.push_back( curve );
		}
	}
	SortCurvesByPointCount( selected.data(), static_cast<int>( selected.size() ) );
	result = std::move( selected );
}

} // namespace Image
