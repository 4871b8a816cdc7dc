// The crop engine: the choice of road, the cannot-crop answer, the classic
// search, and the rectification of a found quadrangle.
#include "image/crop/Crop.h"
#include "image/model/ImageSize.h"

#include "image/crop/CnnCornerRegressor.h"
#include "image/crop/CnnCrop.h"
#include "image/crop/CropEstimator.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropLaunchCriteriaClassifier.h"
#include "image/crop/CropParams.h"
#include "image/crop/CurvesMerger.h"
#include "image/crop/SheetCropHypotesesGeneratorNew.h"
#include "image/crop/SidesHypotheses.h"
#include "image/crop/SimpleCnnCropAnalyzer.h"
#include "image/lines/ImageCurve.h"
#include "image/model/ImageInfo.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/PerspectiveRemoval.h"

#include "platform/ml/Model.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CCrop, u"Image.Crop" );

namespace {

// Side indices run in the same order as the rows of SideSelections, the arrays in CSidesHypotheses
// and the Sides of an estimator record, so renumbering them here means reordering all of those
// too.
constexpr int Left = 0;
constexpr int Top = 1;
constexpr int Right = 2;
constexpr int Bottom = 3;
constexpr int SideCount = CSidesHypotheses::SideCount;
constexpr uint32_t AllImageEdges = 0xF;

// Rectangle modes.
constexpr int RectanglesWithImageEdges = 1;
// This mode reaches beyond the final corners: it keeps a search off the CNN road, sets the
// generator's slope limit, and turns the cannot-crop outline into its bounding rectangle.
constexpr int AllRectangles = 2;

// The side curves of each side as the generator selects them.
struct CSideSelection {
	bool Horizontal;
	double StartFraction;
	double EndFraction;
	double MaxAngle;
};
// One row for each side, indexed by Left to Bottom. Left and top carry 0.4 as EndFraction, right
// and bottom carry it as StartFraction, so opposite sides use mirrored values.
constexpr CSideSelection SideSelections[SideCount] = {
	{ false, 0.0, 0.4, 45 },
	{ true, 0.0, 0.4, 45 },
	{ false, 0.4, 0.0, 45 },
	{ true, 0.4, 0.0, 45 },
};

// Whether the CNN road takes the search: an RGB image, a CNN crop mode, and
// the parameters left as the CNN crop expects them.
bool TakesCnnRoad( IImage* image, const ICropParams& params )
{
	// A single setting that differs sends the search to the classic road, for example CNN mode 3
	// together with a contrast filter. The aspect ratio is compared exactly because 0.0 is the
	// value for no requested ratio.
	return image->GetColorType() == ICT_Color && params.GetCnnCropMode() != 0 && params.GetCoordinatesConverter() == nullptr &&
		!params.GetFilterByContrastDirection() && !params.GetFilterByContrast() && params.GetRectangleMode() != AllRectangles &&
		params.GetCropMode() == 4 && params.GetAspectRatio() == 0.0 && params.GetImageSource() == 2;
}

} // namespace

CCrop::~CCrop()
{
	params.Release();
	image.Release();
}

void CCrop::FindCrop( IImage* newImage, ICropParams* newParams, CCropHypothesisArray& result )
{
	// FindBestCrop already holds this section when it calls here, and CropImage holds it around
	// both, so the lock has to allow re-entry by the same thread.
	const Twk::CCriticalSectionLock turn( callSection );
	if( newImage == nullptr || newParams == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop needs an image and its parameters" );
	}
	if( !result.empty() ) {
		TWK_INTERNAL_ERROR( "the crop's result is not empty" );
	}
	image = newImage;
	params = newParams;
	// Computed before a road is chosen, since both the cannot-crop answer and the classic search
	// read it.
	quadrangle = ImageCornerQuadrangle( image.Ptr(), params->GetCoordinatesConverter().Ptr() );

	// The answers gather in a local array and move to the caller's only at the end, so an error
	// raised on the way leaves result empty.
	CCropHypothesisArray found;
	if( !PassesLaunchTest( image.Ptr(), params->GetUseLaunchCriteria() ) ) {
		found.push_back( CannotCropHypothesis() );
	} else if( params->GetCnnCropMode() == 0 && params->GetImageSource() == 1 ) {
		// This branch wants CNN mode 0 and image source 1, while TakesCnnRoad wants a nonzero mode
		// and source 2, so no parameters fit both.
		found.push_back( AnalyzeCropWithSimpleCnn( image.Ptr() ) );
	} else if( TakesCnnRoad( image.Ptr(), *params ) ) {
		found.push_back( RunCnnRoad() );
	} else {
		RunClassicSearch( found );
		// An empty classic result becomes the zero-confidence answer. This keeps the promise of at
		// least one hypothesis, on which FindBestCrop relies when it takes the front element.
		if( found.empty() ) {
			found.push_back( CannotCropHypothesis() );
		}
	}
	result = std::move( found );
}

void CCrop::ApplyCrop( Twk::CPtr<IImage>& result, IImage* source, ICropHypothesis* hypothesis, ICompoundCoordinatesConverter* chain )
{
	if( source == nullptr || hypothesis == nullptr ) {
		TWK_INTERNAL_ERROR( "the crop needs an image and a hypothesis to apply" );
	}
	const Twk::CPtr<IRemovePerspectiveDistortion> remover =
		Twk::CreateObject<IRemovePerspectiveDistortion>( u"Image.RemovePerspectiveDistortion" );
	remover->SetTopLeft( hypothesis->GetCorner( 0 ) );
	remover->SetTopRight( hypothesis->GetCorner( 1 ) );
	// Corners go round the quadrangle, so index 3 is bottom-left and 2 is bottom-right. Swapping
	// them would hand the remover a self-crossing shape.
	remover->SetBottomLeft( hypothesis->GetCorner( 3 ) );
	remover->SetBottomRight( hypothesis->GetCorner( 2 ) );
	if( !remover->IsValid() ) {
		TWK_INTERNAL_ERROR( "the crop's quadrangle cannot be rectified" );
	}
	// A ratio of 0.0 means none was asked for, and the remover is then left to its own setting.
	if( hypothesis->GetAspectRatio() != 0.0 ) {
		remover->SetAspectRatio( hypothesis->GetAspectRatio() );
	}
	result = remover->Transform( source, chain );
}

void CCrop::FindBestCrop( Twk::CPtr<ICropHypothesis>& result, IImage* source, ICropParams* searchParams )
{
	const Twk::CCriticalSectionLock turn( callSection );
	if( searchParams == nullptr || searchParams->GetMaxHypothesesCount() != 1 ) {
		TWK_INTERNAL_ERROR( "the best crop needs parameters that ask for one hypothesis" );
	}
	CCropHypothesisArray found;
	FindCrop( source, searchParams, found );
	result = found.front();
}

void CCrop::CropImage( Twk::CPtr<IImage>& result, IImage* source, ICropParams* searchParams, ICompoundCoordinatesConverter* chain )
{
	const Twk::CCriticalSectionLock turn( callSection );
	Twk::CPtr<ICropHypothesis> best;
	FindBestCrop( best, source, searchParams );
	ApplyCrop( result, source, best.Ptr(), chain );
}

bool CCrop::PassesSlopeFilter( IImageCurve& curve, int side, double slope )
{
	const Twk::CPoint first = curve.GetFirstPoint().Point;
	const Twk::CPoint last = curve.GetLastPoint().Point;
	if( first == last ) {
		return false;
	}
	Twk::CPoint a;
	Twk::CPoint b;
	curve.GetEnds( a, b );
	if( a == b ) {
		return false;
	}
	// The coordinates become double before the subtraction, so far-apart values cannot overflow
	// int.
	const double dx = std::abs( static_cast<double>( last.x ) - first.x );
	const double dy = std::abs( static_cast<double>( last.y ) - first.y );
	// With slope 1, a curve from (10, 0) to (30, 200) has dx 20 and dy 200: it stays as a left or
	// right side, since 200 >= 20, and is dropped as a top or bottom one. Equality passes.
	return side == Left || side == Right ? dy >= slope * dx : dx >= slope * dy;
}

CCrop::CQuadrangle CCrop::ImageCornerQuadrangle( IImage* source, const ICoordinatesConverter* converter )
{
	if( converter == nullptr ) {
		const Twk::CSize size = ImageSizeOf( source );
		// Right and bottom are exclusive here but inclusive in the converter branch below: a 100 x
		// 50 image gives (100, 50) as its third corner, while a converter with that source size
		// maps (99, 49).
		return { Twk::CPoint( 0, 0 ), Twk::CPoint( size.cx, 0 ), Twk::CPoint( size.cx, size.cy ), Twk::CPoint( 0, size.cy ) };
	}
	const Twk::CSize size = converter->GetSourceSize();
	const CQuadrangle corners{ Twk::CPoint( 0, 0 ), Twk::CPoint( size.cx - 1, 0 ), Twk::CPoint( size.cx - 1, size.cy - 1 ),
		Twk::CPoint( 0, size.cy - 1 ) };
	CQuadrangle mapped;
	for( size_t k = 0; k < corners.size(); k++ ) {
		mapped[k] = converter->ForwardPoint( corners[k] );
	}
	// The mapping may turn or mirror the area, so the first mapped point need not be the top-left
	// one. For example (50, 0), (50, 100), (0, 100), (0, 0) comes back as (0, 0), (50, 0), (50,
	// 100), (0, 100).
	return CanonicalOrder( mapped );
}

CCrop::CQuadrangle CCrop::CanonicalOrder( const CQuadrangle& p )
{
	size_t first = 0;
	for( size_t k = 1; k < p.size(); k++ ) {
		// The sum is taken in 64 bits because two large int coordinates could overflow 32.
		if( static_cast<int64_t>( p[k].x ) + p[k].y < static_cast<int64_t>( p[first].x ) + p[first].y ) {
			first = k;
		}
	}
	// Differences of 32-bit coordinates fit 33 bits, their products 66.
	using Int128 = __int128;
	const auto difference = []( int a, int b ) { return static_cast<Int128>( static_cast<int64_t>( a ) - b ); };
	// Cross product of the first two edges. With y growing downwards a clockwise turn is positive:
	// (0, 0), (10, 0), (10, 10) gives 10 * 10 - 0 * 0 = 100. The reverse order (0, 0), (0, 10),
	// (10, 10) gives -100.
	const Int128 turn = difference( p[2].y, p[1].y ) * difference( p[1].x, p[0].x ) - difference( p[1].y, p[0].y ) * difference( p[2].x, p[1].x );
	// A step of 3 modulo 4 walks backwards, so from first = 0 the points are taken as 0, 3, 2, 1,
	// which makes a counterclockwise input clockwise. Three points on one line give 0 and keep the
	// given direction.
	const size_t step = turn < 0 ? 3 : 1;
	CQuadrangle ordered;
	for( size_t k = 0; k < ordered.size(); k++ ) {
		ordered[k] = p[( first + k * step ) % 4];
	}
	return ordered;
}

CCrop::CQuadrangle CCrop::BoundingRectangle( const CQuadrangle& corners )
{
	Twk::CPoint low = corners[0];
	Twk::CPoint high = corners[0];
	for( const Twk::CPoint& corner : corners ) {
		low = Twk::CPoint( std::min( low.x, corner.x ), std::min( low.y, corner.y ) );
		high = Twk::CPoint( std::max( high.x, corner.x ), std::max( high.y, corner.y ) );
	}
	// Listed in corner order from the top-left, so the result can stand wherever a quadrangle is
	// expected. Corners (2, 1), (9, 0), (10, 8), (0, 7) give a rectangle from (0, 0) to (10, 8).
	return { low, Twk::CPoint( high.x, low.y ), high, Twk::CPoint( low.x, high.y ) };
}

bool CCrop::PassesLaunchSizeTest( IImage* source )
{
	const TImageColorType kind = source->GetColorType();
	if( kind != ICT_Gray && kind != ICT_Color ) {
		return false;
	}
	const Twk::CSize size = ImageSizeOf( source );
	return size.cx >= MinLaunchSide && size.cy >= MinLaunchSide;
}

bool CCrop::PassesLaunchTest( IImage* source, bool useClassifier )
{
	if( !PassesLaunchSizeTest( source ) ) {
		return false;
	}
	// The classifier object is made only when it is asked for and the image has already passed the
	// cheaper size and colour test.
	return !useClassifier ||
		Twk::CreateObject<ICropLaunchCriteriaClassifier>( u"Image.CropLaunchCriteriaClassifier" )->Classify( source );
}

Twk::CPtr<ICropHypothesis> CCrop::RunCnnRoad() const
{
	// The regressor fills the hypothesis in place, Initialize before Run. A confidence of 0.0
	// discards it, and the search falls through to the detector below, which also serves the other
	// nonzero modes.
	if( params->GetCnnCropMode() == 3 ) {
		const Twk::CPtr<ICropHypothesis> corners = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
		CnnCrop::CRegressor regressor( image.Ptr() );
		regressor.Initialize( corners.Ptr() );
		regressor.Run( corners.Ptr() );
		if( corners->GetConfidence() > 0.0 ) {
			return corners;
		}
	}
	Twk::CPtr<ICropHypothesis> detected;
	CnnCrop::CCnnCrop().FindCrop( detected, image.Ptr(), params.Ptr() );
	return detected;
}

Twk::CPtr<ICropHypothesis> CCrop::CannotCropHypothesis() const
{
	const Twk::CPtr<ICropHypothesis> hypothesis = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	hypothesis->SetAspectRatio( params->GetAspectRatio() );
	hypothesis->SetImageEdgeSides( AllImageEdges );
	hypothesis->SetConfidence( 0.0 );
	// The outline can be slanted when a converter mapped it, so the all-rectangles mode still
	// needs its bounding rectangle here.
	hypothesis->SetCorners( params->GetRectangleMode() == AllRectangles ? BoundingRectangle( quadrangle ) : quadrangle );
	return hypothesis;
}

Twk::CPtr<ISheetCropHypotesesGeneratorParamsNew> CCrop::CreateGeneratorParams( ICropParams* params )
{
	const Twk::CPtr<ISheetCropHypotesesGeneratorParamsNew> generatorParams = new CSheetCropHypotesesGeneratorParamsNew;
	const Twk::CPtr<ICoordinatesConverter> converter = params->GetCoordinatesConverter();
	if( converter != nullptr ) {
		const Twk::CSize size = converter->GetSourceSize();
		const Twk::CPtr<CRegionImpl> region = new CRegionImpl;
		// The same inclusive bounds as the converter branch of ImageCornerQuadrangle.
		// ForwardRegion then maps the region in place, so curves are sought within the area that
		// the quadrangle outlines.
		region->AssignRect( Twk::CRect( 0, 0, size.cx - 1, size.cy - 1 ) );
		converter->ForwardRegion( region.Ptr() );
		generatorParams->SetSearchRegion( region.Ptr() );
	}
	if( params->GetRectangleMode() == AllRectangles ) {
		// An angle of pi / 60 is 3 degrees, a slope of about 0.052. In the other modes the
		// generator parameters keep their default limit.
		generatorParams->SetMaxSlope( std::tan( std::numbers::pi / 60 ) );
	}
	// FilterByContrast reads these side colours, so they are requested under the same condition
	// that later turns that filter on.
	if( params->GetFilterByContrastDirection() || params->GetFilterByContrast() ) {
		generatorParams->SetComputeSideColors( true );
	}
	return generatorParams;
}

void CCrop::FilterByContrast( ICropParams* params, Twk::CArray<Twk::CPtr<IImageCurve>>& curves, int side )
{
	const bool plain = params->GetFilterByContrast();
	const bool directed = params->GetFilterByContrastDirection();
	const bool darkerOutside = side == Left || side == Top;
	std::erase_if( curves, [&]( const Twk::CPtr<IImageCurve>& curve ) {
		const int first = curve->GetFirstSideColor();
		const int second = curve->GetSecondSideColor();
		// A colour of -1 on either side leaves nothing to compare, and such a curve is kept.
		if( first == -1 || second == -1 ) {
			return false;
		}
		const int difference = second - first;
		// Either enabled filter is enough to keep a curve. Colours 40 and 60 differ by 20: the
		// plain filter keeps the curve on each side, the directed one only on the left and top,
		// since right and bottom need less than -10. A difference of exactly 10 fails both.
		const bool kept = ( plain && std::abs( difference ) > MinSideContrast ) ||
			( directed && ( darkerOutside ? difference > MinSideContrast : difference < -MinSideContrast ) );
		return !kept;
	} );
}

Twk::CPtr<CSidesHypotheses> CCrop::CollectSideCandidates( IImage* image, ICropParams* params, const CQuadrangle& quadrangle )
{
	const Twk::CPtr<ISheetCropHypotesesGeneratorParamsNew> generatorParams = CreateGeneratorParams( params );
	const double slope = generatorParams->GetMaxSlope();
	// Written as a negated comparison so that a NaN limit is refused along with negative ones.
	if( !( slope >= 0 ) ) {
		TWK_INTERNAL_ERROR( "a negative slope limit of the side curves" );
	}
	CSheetCropHypotesesGeneratorNew generator;
	generator.FindSideCurves( image, generatorParams.Ptr() );

	const Twk::CPtr<CSidesHypotheses> sides = new CSidesHypotheses;
	const bool filtered = params->GetFilterByContrastDirection() || params->GetFilterByContrast();
	const Twk::CPtr<ICurvesMergerParams> mergerParams = new CCurvesMergerParams;
	const Twk::CSize size = ImageSizeOf( image );
	for( int side = 0; side < SideCount; side++ ) {
		Twk::CArray<Twk::CPtr<IImageCurve>>& curves = sides->Sides[side];
		const CSideSelection& selection = SideSelections[side];
		generator.GetSideCurves( selection.Horizontal, selection.StartFraction, selection.EndFraction, selection.MaxAngle, curves );
		// The call must be skipped when neither filter is on: with both flags false nothing would
		// count as kept, and each curve with known colours would be erased.
		if( filtered ) {
			FilterByContrast( params, curves, side );
		}
		if( !curves.empty() ) {
			CCurvesMerger merger;
			Twk::CArray<Twk::CPtr<IImageCurve>> merged;
			merger.Merge( curves, mergerParams.Ptr(), size, merged );
			curves = std::move( merged );
		}
		// Runs after merging, because a merged curve may have other first and last points than the
		// pieces it came from.
		std::erase_if( curves, [&]( const Twk::CPtr<IImageCurve>& curve ) { return !PassesSlopeFilter( *curve, side, slope ); } );
		Twk::CPtr<IImageCurve> edge;
		// Side k runs from corner k - 1 to corner k, and adding 3 modulo 4 avoids a negative
		// index: left goes from corner 3 to 0, bottom from 2 to 3. The edge is added after the
		// filters, so each side has at least one candidate even when no curve survives.
		CreateStraightCurve( edge, quadrangle[static_cast<size_t>( ( side + 3 ) % 4 )], quadrangle[static_cast<size_t>( side )] );
		curves.push_back( edge );
	}
	return sides;
}

void CCrop::RunClassicSearch( CCropHypothesisArray& result ) const
{
	// The records refer to candidates by index into these arrays, so the arrays must stay
	// unchanged until the loop below has read them.
	const Twk::CPtr<CSidesHypotheses> sides = CollectSideCandidates( image.Ptr(), params.Ptr(), quadrangle );
	const Twk::CPtr<Orlix::IGradientBoostModel> classifier = CTolvarenCorePatternsManager::Get()->GetCropClassifier( params->GetImageSource() );
	CCropEstimator estimator;
	estimator.Initialize( image.Ptr(), sides.Ptr() );
	Twk::CArray<CCropEstimator::CEstimatedHypothesis> records;
	estimator.Estimate( classifier.Ptr(), params->GetMaxHypothesesCount(), records );

	const int rectangleMode = params->GetRectangleMode();
	for( const CCropEstimator::CEstimatedHypothesis& record : records ) {
		const Twk::CPtr<ICropHypothesis> hypothesis = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
		hypothesis->SetConfidence( record.Score );
		hypothesis->SetAspectRatio( params->GetAspectRatio() );
		for( int side = 0; side < SideCount; side++ ) {
			const Twk::CPtr<IImageCurve>& candidate = sides->Sides[side][static_cast<size_t>( record.Sides[static_cast<size_t>( side )] )];
			// A straight curve counts as an image edge, the form in which CollectSideCandidates
			// appends the edges.
			hypothesis->SetImageEdgeSide( side, candidate->IsStraight() );
		}
		const CQuadrangle corners = record.Corners;
		// Mode 1 squares the corners only if some side is an image edge, so this must follow the
		// loop that sets the edge flags. Mode 2 does it regardless.
		const bool rectangle = rectangleMode == AllRectangles || ( rectangleMode == RectanglesWithImageEdges && hypothesis->HasImageEdgeSide() );
		hypothesis->SetCorners( rectangle ? BoundingRectangle( corners ) : corners );
		// The estimator's order is kept as it stands, and the best-first order of the result
		// depends on it.
		result.push_back( hypothesis );
	}
}

} // namespace Image
