/*
 * Turns a page and the candidate curves of its four sides into pass-or-fail checks and a fixed
 * list of named numeric features. Construction first builds shared helpers from the page and the
 * candidates' end points, then the checks and features that keep references to them. A caller
 * passes a selection, one candidate index per side in side order, and a check or feature works out
 * its answer from it through the helpers. The product and ratio features come last because they
 * look up their operands by name among those already added. List position is classifier input
 * position, so the order of the Add calls is fixed.
 */
#include "image/crop/CropFeatures.h"

#include "image/crop/CropVanishingPointFeature.h"
#include "image/crop/SidesHypotheses.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/StaticTables.h"

#include <cmath>
#include <utility>

namespace Image {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

// Positions of the base names in the crop feature names.
enum TCropFeatureName {
	// The values follow the name table, not the feature list: the area name is 0 here, while its
	// feature comes after the four side parts.
	CFN_AreaPart = 0,
	CFN_SidePart,
	CFN_Angle,
	CFN_VerticalConvergence,
	CFN_HorizontalConvergence,
	CFN_TracedPart,
	CFN_AverageWeight,
	CFN_OutToInWeight,
	CFN_HorizontalCornerPosition,
	CFN_VerticalCornerPosition,
	CFN_AspectRatio,
	CFN_SideAngle,
	CFN_FirstVanishingLine,
	CFN_SecondVanishingLine,
	CFN_VanishingPointConfidence,
	CFN_VerticalSidesRatio,
	CFN_HorizontalSidesRatio,
	CFN_WeightXLength,
	CFN_WeightXTracedPart,
	CFN_OutToInWeightXTracedPart,
	CFN_InsideColor,
	CFN_OutsideColor,
	CFN_ColorDiffFeature
};

const char16_t* const SideNames[CropSideCount] = { u"Left", u"Top", u"Right", u"Bottom" };
// Corner i is where side i meets the next side, so entry 0, between Left and Top, is the top left
// one.
const char16_t* const CornerNames[CropSideCount] = { u"TopLeft", u"TopRight", u"BottomRight", u"BottomLeft" };
const char16_t* const ChannelNames[CCropEstimatorColorsHelper::ChannelCount] = { u"Blue", u"Green", u"Red" };

const Twk::CUnicodeString& BaseName( TCropFeatureName name )
{
	return CropFeatureNames[static_cast<size_t>( name )];
}

// The base name, then each part after one blank.
Twk::CUnicodeString Name( TCropFeatureName name, const char16_t* part = nullptr, const char16_t* secondPart = nullptr )
{
	Twk::CUnicodeString result = BaseName( name );
	// A null part adds no blank either. With Blue and Left the result is the base name followed by
	// " Blue Left", and FindFeature needs exactly that spelling.
	for( const char16_t* p : { part, secondPart } ) {
		if( p != nullptr ) {
			result += u' ';
			result += Twk::CUnicodeString( p );
		}
	}
	return result;
}

template<class T, class... TArgs>
Twk::CPtr<ISheetHypothesisFeature> Make( TArgs&&... args )
{
	// The object gets a counted owner, typed as the interface, before it reaches the list.
	return Twk::CPtr<ISheetHypothesisFeature>( new T( std::forward<TArgs>( args )... ) );
}

template<class T, class... TArgs>
Twk::CPtr<ISheetHypothesisLimitation> MakeLimitation( TArgs&&... args )
{
	return Twk::CPtr<ISheetHypothesisLimitation>( new T( std::forward<TArgs>( args )... ) );
}

} // namespace

CColorFeature::CColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel ) : ColorsHelper( helper ), Side( side ), Channel( channel )
{
	TWK_ASSERT( helper != nullptr );
	TWK_ASSERT( side >= 0 && side < CropSideCount && channel >= 0 && channel < CCropEstimatorColorsHelper::ChannelCount );
}

// The band belongs to the chosen candidate of this side; the candidates chosen for the two
// neighbouring sides decide where the stretch begins and ends. The same band therefore gives
// different means as the neighbours change.
double CColorFeature::Mean( const CFeaturePointProjections& band, const int* selection ) const
{
	const int previous = selection[PreviousCropSide( Side )];
	const int next = selection[NextCropSide( Side )];
	const int count = band.GetInsideCount( previous, next );
	// Three samples 100, 120 and 140 give 360 / 3 = 120. Samples are byte values, so -1.0 cannot
	// be mistaken for a mean, and the test also keeps the division from a zero count.
	return count == 0 ? -1.0 : band.GetInsideWeight( previous, next ) / count;
}

CInsideColorFeature::CInsideColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel ) : CColorFeature( helper, side, channel ) {}

double CInsideColorFeature::Calculate( const int* selection ) const
{
	// Checked here because selection[Side] is read before Mean is entered.
	TWK_ASSERT( selection != nullptr );
	return Mean( ColorsHelper->GetInside( Side, selection[Side], Channel ), selection );
}

COutsideColorFeature::COutsideColorFeature( CCropEstimatorColorsHelper* helper, int side, int channel ) : CColorFeature( helper, side, channel ) {}

double COutsideColorFeature::Calculate( const int* selection ) const
{
	TWK_ASSERT( selection != nullptr );
	return Mean( ColorsHelper->GetOutside( Side, selection[Side], Channel ), selection );
}

// The counted references keep both operands alive as long as this feature, independently of their
// own list entries.
CCombinedFeature::CCombinedFeature( ISheetHypothesisFeature* first, ISheetHypothesisFeature* second ) : First( first ), Second( second )
{
	TWK_ASSERT( first != nullptr && second != nullptr );
}

double CSubFeature::Calculate( const int* selection ) const
{
	// An empty band's -1.0 takes part like any number: 120 inside and no samples outside give 121,
	// and two empty bands give 0.
	const double first = First->Calculate( selection );
	return first - Second->Calculate( selection );
}

double CMultiplyFeature::Calculate( const int* selection ) const
{
	// A traced part of -1.0, the mark of a default side, turns the product into the negated
	// weight.
	const double first = First->Calculate( selection );
	return first * Second->Calculate( selection );
}

double CDivideFeature::Calculate( const int* selection ) const
{
	const double first = First->Calculate( selection );
	const double second = Second->Calculate( selection );
	// Side parts of 0.9 and 0.75 give 1.2. Side parts are never negative, so for them -1.0 can
	// only mean that the divisor was too small.
	return std::abs( second ) < MinDivisor ? -1.0 : first / second;
}

CropFeaturesCreator::CropFeaturesCreator( IImage* pageImage, CSidesHypotheses* sideCandidates, const CVanishingLineSearch& search ) :
	image( pageImage ), sides( sideCandidates )
{
	TWK_ASSERT( image != nullptr && sides != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// The helpers must exist first, since the limitations and features below take pointers to them
	// in their constructors.
	BuildHelpers( search );
	BuildLimitations( info->GetWidth(), info->GetHeight() );
	BuildFeatures( info->GetWidth(), info->GetHeight() );
}

CropFeaturesCreator::~CropFeaturesCreator()
{
	// The features last first; the other fields in reverse order.
	while( !features.empty() ) {
		// A combined feature stands after its operands, so it drops its references to them before
		// their own entries go.
		features.pop_back();
	}
}

// The order matters: the segments feed the geometry helper, and the weights and colours helpers
// take that geometry helper. All of them must number the candidates alike, because one selection
// indexes them all.
void CropFeaturesCreator::BuildHelpers( const CVanishingLineSearch& search )
{
	CSideSegments segments;
	for( int side = 0; side < CropSideCount; side++ ) {
		for( const Twk::CPtr<IImageCurve>& candidate : sides->Sides[side] ) {
			TWK_ASSERT( candidate != nullptr );
			Twk::CPoint first;
			Twk::CPoint second;
			// The direction from first to second carries over into the segment, and the
			// convergence and traced-part features depend on it.
			candidate->GetEnds( first, second );
			segments[static_cast<size_t>( side )].push_back( CFSegment( CFPoint( first ), CFPoint( second ) ) );
		}
	}
	defaultSidesHelper = new CCropEstimatorDefaultSidesHelper( sides.Ptr() );
	geometryHelper = new CCropEstimatorGeometryHelper( segments );
	weightsHelper = new CCropEstimatorWeightsHelper( geometryHelper.Ptr(), sides.Ptr() );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	vanishingPointHelper = new CCropEstimatorVanishingPointHelper( Twk::CSize( info->GetWidth(), info->GetHeight() ) );
	// An empty function selects the helper's own search. Either way the lines are in the helper
	// before its angle tables are built.
	if( search ) {
		search( *vanishingPointHelper, image.Ptr() );
	} else {
		vanishingPointHelper->FindVanishingLines( image.Ptr() );
	}
	vanishingPointHelper->BuildAngleTables( segments );
	colorsHelper = new CCropEstimatorColorsHelper( image.Ptr(), geometryHelper.Ptr(), sides.Ptr() );
}

void CropFeaturesCreator::BuildLimitations( int width, int height )
{
	const double w = width;
	const double h = height;
	CCropEstimatorGeometryHelper* geometry = geometryHelper.Ptr();
	// Corners may lie off the page by a fifth of its size: a 1000 x 800 page allows x from -200 to
	// 1199 and y from -160 to 959. This check comes first because it rejects corners at infinity,
	// before the later checks ask for them as plain points.
	limitations.push_back( MakeLimitation<CQuadrangleExistence>( geometry, -0.2 * w, -0.2 * h, ( w - 1 ) + 0.2 * w, ( h - 1 ) + 0.2 * h ) );
	limitations.push_back( MakeLimitation<CCornersMismatch>( geometry ) );
	limitations.push_back( MakeLimitation<CQuadrangleConvexity>( geometry ) );
	// On a 1000 x 800 page the area must exceed 40000 square pixels.
	limitations.push_back( MakeLimitation<CAreaLimitation>( geometry, 0.05 * w * h ) );
	// Vertical sides are measured against the height and horizontal ones against the width, here
	// 80 and 100 pixels for a 1000 x 800 page.
	limitations.push_back( MakeLimitation<CSideLengthLimitation>( geometry, 0.1 * h, 0.1 * w ) );
	limitations.push_back( MakeLimitation<CAngleLimitation>( geometry, MinCornerAngle, MaxCornerAngle ) );
}

void CropFeaturesCreator::Add( const Twk::CPtr<ISheetHypothesisFeature>& feature, const Twk::CUnicodeString& name )
{
	features.push_back( CNamedFeature{ feature, name } );
}

// Adds the features in the classifiers' input order. Inserting, removing or swapping a call shifts
// the inputs after it, and the closing assertion notices only a changed count, not a changed
// order.
void CropFeaturesCreator::BuildFeatures( int width, int height )
{
	CCropEstimatorGeometryHelper* geometry = geometryHelper.Ptr();
	const Twk::CSize size( width, height );
	const Twk::CRect rect( 0, 0, width, height );
	for( int s = 0; s < CropSideCount; s++ ) {
		Add( Make<CSidePartFeature>( geometry, s, size ), Name( CFN_SidePart, SideNames[s] ) );
	}
	Add( Make<CAreaPartFeature>( geometry, width * height ), Name( CFN_AreaPart ) );
	for( int c = 0; c < CropSideCount; c++ ) {
		Add( Make<CAngleFeature>( geometry, c ), Name( CFN_Angle, CornerNames[c] ) );
	}
	// False compares the left and right sides, true the top and bottom ones.
	Add( Make<CConvergenceAngleFeature>( geometry, false ), Name( CFN_VerticalConvergence ) );
	Add( Make<CConvergenceAngleFeature>( geometry, true ), Name( CFN_HorizontalConvergence ) );
	for( int s = 0; s < CropSideCount; s++ ) {
		Add( Make<CCoveredPartRatioFeature>( geometry, defaultSidesHelper.Ptr(), s ), Name( CFN_TracedPart, SideNames[s] ) );
	}
	for( int c = 0; c < CropSideCount; c++ ) {
		Add( Make<CCornerPositionFeature>( geometry, rect, c, true ), Name( CFN_HorizontalCornerPosition, CornerNames[c] ) );
		Add( Make<CCornerPositionFeature>( geometry, rect, c, false ), Name( CFN_VerticalCornerPosition, CornerNames[c] ) );
	}
	Add( Make<CAspectRatioFeature>( geometry, rect ), Name( CFN_AspectRatio ) );
	for( int s = 0; s < CropSideCount; s++ ) {
		Add( Make<CSideAngleFeature>( geometry, s ), Name( CFN_SideAngle, SideNames[s] ) );
	}
	Add( Make<CSideVanishingPointFeature>( vanishingPointHelper.Ptr(), true ), Name( CFN_FirstVanishingLine ) );
	Add( Make<CSideVanishingPointFeature>( vanishingPointHelper.Ptr(), false ), Name( CFN_SecondVanishingLine ) );
	Add( Make<CVanishingPointConfidenceFeature>( vanishingPointHelper.Ptr() ), Name( CFN_VanishingPointConfidence ) );
	for( int s = 0; s < CropSideCount; s++ ) {
		Add( Make<CInsidePointsAverageWeightFeature>( weightsHelper.Ptr(), defaultSidesHelper.Ptr(), s ), Name( CFN_AverageWeight, SideNames[s] ) );
		Add( Make<COutToInPointWeightFeature>( weightsHelper.Ptr(), defaultSidesHelper.Ptr(), s ), Name( CFN_OutToInWeight, SideNames[s] ) );
	}
	for( int s = 0; s < CropSideCount; s++ ) {
		for( int ch = 0; ch < CCropEstimatorColorsHelper::ChannelCount; ch++ ) {
			// The two objects are shared with the difference feature rather than built twice. The
			// colours start at position 39 and take nine places per side and three per channel, so
			// the inside red of the top side is at 39 + 9 + 6 = 54.
			const Twk::CPtr<ISheetHypothesisFeature> inside = new CInsideColorFeature( colorsHelper.Ptr(), s, ch );
			const Twk::CPtr<ISheetHypothesisFeature> outside = new COutsideColorFeature( colorsHelper.Ptr(), s, ch );
			Add( inside, Name( CFN_InsideColor, ChannelNames[ch], SideNames[s] ) );
			Add( outside, Name( CFN_OutsideColor, ChannelNames[ch], SideNames[s] ) );
			Add( Make<CSubFeature>( inside.Ptr(), outside.Ptr() ), Name( CFN_ColorDiffFeature, ChannelNames[ch], SideNames[s] ) );
		}
	}
	// The combined features take their operands by name.
	for( int s = 0; s < CropSideCount; s++ ) {
		// These pointers refer to the feature objects, not to list entries, so they stay valid
		// while the Add calls below grow the list. The operands must already have been added, or
		// the lookup ends in an internal error.
		ISheetHypothesisFeature* average = FindFeature( Name( CFN_AverageWeight, SideNames[s] ) );
		ISheetHypothesisFeature* outToIn = FindFeature( Name( CFN_OutToInWeight, SideNames[s] ) );
		ISheetHypothesisFeature* traced = FindFeature( Name( CFN_TracedPart, SideNames[s] ) );
		Add( Make<CMultiplyFeature>( average, FindFeature( Name( CFN_SidePart, SideNames[s] ) ) ), Name( CFN_WeightXLength, SideNames[s] ) );
		Add( Make<CMultiplyFeature>( average, traced ), Name( CFN_WeightXTracedPart, SideNames[s] ) );
		Add( Make<CMultiplyFeature>( outToIn, traced ), Name( CFN_OutToInWeightXTracedPart, SideNames[s] ) );
	}
	// Both parts are divided by the same page height, so it cancels out and the ratio is that of
	// the side lengths.
	Add( Make<CDivideFeature>( FindFeature( Name( CFN_SidePart, SideNames[CS_Left] ) ), FindFeature( Name( CFN_SidePart, SideNames[CS_Right] ) ) ),
		Name( CFN_VerticalSidesRatio ) );
	Add( Make<CDivideFeature>( FindFeature( Name( CFN_SidePart, SideNames[CS_Top] ) ), FindFeature( Name( CFN_SidePart, SideNames[CS_Bottom] ) ) ),
		Name( CFN_HorizontalSidesRatio ) );
	// The groups in order: 4 + 1 + 4 + 2 + 4 + 8 + 1 + 4 + 3 + 8 + 36 + 12 + 2 = 89.
	TWK_ASSERT( features.size() == static_cast<size_t>( FeatureCount ) );
}

ISheetHypothesisFeature* CropFeaturesCreator::FindFeature( const Twk::CUnicodeString& name ) const
{
	// A linear scan that returns the first match, so names have to be unique for later features to
	// be reachable. During construction it sees only what has been added so far.
	for( const CNamedFeature& feature : features ) {
		if( feature.Name == name ) {
			return feature.Feature.Ptr();
		}
	}
	TWK_INTERNAL_ERROR( "no crop feature of that name" );
}

bool CropFeaturesCreator::GetCorners( const int* selection, std::array<Twk::CPoint, CropSideCount>& corners ) const
{
	std::array<CHomogeneousPoint, CropSideCount> points;
	points.fill( CHomogeneousPoint( 0, 0, 1 ) );
	geometryHelper->GetCorners( selection, points );
	for( const CHomogeneousPoint& p : points ) {
		// Written as a negation so that a NaN is refused along with zero and negative values.
		if( !( p.W > Drennix::Geometry::InfinityTolerance ) ) {
			return false;
		}
	}
	// Rounding waits until all four corners have passed, so on false the caller's array is left as
	// it was. Unlike CQuadrangleExistence, this sets no limits around the page.
	geometryHelper->GetCornersI( selection, corners );
	return true;
}

} // namespace Image
