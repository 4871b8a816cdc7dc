/*
 * Answers one crop call: cuts out the area named by the params, searches it, and moves the found
 * corners back into the whole image's coordinates. The search chains the stages that setModel
 * builds from one checked model: preprocessing, line finding on the edge image and its transposed
 * twin, quadrangle finding, post-processing, and the optional false-positive check. A stage that
 * yields nothing usable leads to the whole-image answer at confidence 0 rather than to an error.
 * The constructor loads a model, so the stages exist before the first call; findCrop itself
 * changes none of them.
 */
#include "image/fastcrop/FastCrop.h"

#include "image/fastcrop/PostProcessor.h"
#include "image/model/ImageSize.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <cmath>
#include <string>

namespace Image::FastCrop {

TWK_REGISTER_CLASS( CFastCrop, u"Image.FastCrop" );

namespace {

// One bit for each of the four sides, all set.
constexpr uint32_t AllImageEdgeSides = 0xF;

// Joins the parts into one message, such as "the fast-crop model's WorkingSizeLog2 lies outside 2
// to 13".
void Refuse( const char* setting, const char* rule )
{
	const std::string text = std::string( "the fast-crop model's " ) + setting + " " + rule;
	TWK_INTERNAL_ERROR( text.c_str() );
}

// Both bounds are allowed values.
void CheckRange( int64_t value, int64_t lo, int64_t hi, const char* setting )
{
	if( value < lo || value > hi ) {
		Refuse( setting, ( "lies outside " + std::to_string( lo ) + " to " + std::to_string( hi ) ).c_str() );
	}
}

void CheckFinite( double value, const char* setting )
{
	if( !std::isfinite( value ) ) {
		Refuse( setting, "is not a finite number" );
	}
}

void CheckClassifier( const Twk::CPtr<Orlix::IModel>& classifier, const char* setting )
{
	if( classifier == nullptr ) {
		Refuse( setting, "is missing" );
	}
}

} // namespace

// Runs before a stage is built, so that settings used as shift counts, array sizes and loop bounds
// are already limited when the stages read them.
void CheckFastCropModel( const CFastCropModel& model )
{
	const CPreprocessingSettings& pre = model.Preprocessing;
	CheckRange( pre.WorkingSizeLog2, MinWorkingSizeLog2, MaxWorkingSizeLog2, "WorkingSizeLog2" );
	CheckRange( pre.MedianPasses, 0, MaxMedianPasses, "MedianPasses" );

	const CLineFinderSettings& lines = model.Lines;
	CheckRange( lines.MaximaPerSide, 0, MaxMaximaPerSide, "MaximaPerSide" );
	CheckRange( lines.PatchRadius, 0, MaxPatchRadius, "PatchRadius" );
	// Written as a negated conjunction so that a NaN, which fails both comparisons, is refused
	// too. CHoughMaximaFinder asserts the same open interval.
	if( !( lines.SideFraction > 0 && lines.SideFraction < 1 ) ) {
		Refuse( "SideFraction", "lies outside (0, 1)" );
	}
	CheckFinite( lines.SimilarLineDistance, "SimilarLineDistance" );
	CheckClassifier( lines.LineClassifier, "LineClassifier" );

	const CQuadrangleFinderSettings& quadrangles = model.Quadrangles;
	CheckRange( quadrangles.MaxQuadrangles, 0, MaxQuadranglesBound, "MaxQuadrangles" );
	CheckRange( quadrangles.FirstSuppressionCount, 0, MaxQuadranglesBound, "FirstSuppressionCount" );
	CheckRange( quadrangles.PatchInnerExtent, 0, PatchExtentSum, "PatchInnerExtent" );
	CheckRange( quadrangles.PatchOuterExtent, 0, PatchExtentSum, "PatchOuterExtent" );
	// Both extents have passed their range checks, so the sum is at most 30 and cannot overflow.
	// Extents of 10 and 5 pass; 10 and 6 are each in range but refused here.
	if( quadrangles.PatchInnerExtent + quadrangles.PatchOuterExtent != PatchExtentSum ) {
		Refuse( "PatchInnerExtent + PatchOuterExtent", "is not 15" );
	}
	CheckFinite( quadrangles.MinSeparationFactor, "MinSeparationFactor" );
	CheckFinite( quadrangles.FirstLevelThreshold, "FirstLevelThreshold" );
	CheckFinite( quadrangles.FirstSuppressionDistance, "FirstSuppressionDistance" );
	CheckFinite( quadrangles.SecondLevelThreshold, "SecondLevelThreshold" );
	CheckFinite( quadrangles.SecondSuppressionDistance, "SecondSuppressionDistance" );
	// Infinite limits are allowed, unlike in the thresholds above, and leave a feature unbounded
	// on that side. A NaN would fail its comparison in WithinLimits and so reject every candidate.
	for( const double limit : quadrangles.GeometryLimits ) {
		if( std::isnan( limit ) ) {
			Refuse( "GeometryLimits", "hold a value that is not a number" );
		}
	}
	CheckClassifier( quadrangles.FirstLevelClassifier, "FirstLevelClassifier" );
	CheckClassifier( quadrangles.SecondLevelClassifier, "SecondLevelClassifier" );
	CheckFinite( model.FalsePositive.Threshold, "false-positive threshold" );
}

CFastCrop::CFastCrop()
{
	setModel( CTolvarenCorePatternsManager::Get()->GetFastCropModel() );
}

CFastCrop::~CFastCrop() = default;

// Both refusals come before the first assignment, so a model turned down here leaves the previous
// model and its stages in use.
void CFastCrop::setModel( const Twk::CPtr<CFastCropModel>& newModel )
{
	if( newModel == nullptr ) {
		TWK_INTERNAL_ERROR( "the fast crop needs a model" );
	}
	CheckFastCropModel( *newModel );
	preprocessor = std::make_unique<CPreprocessor>( newModel->Preprocessing );
	linesFinder = std::make_unique<CLinesFinder>( newModel->Lines );
	quadrangleFinder = std::make_unique<CQuadrangleFinder>( newModel->Quadrangles );
	classifierFP = std::make_unique<CClassifierFP>( newModel->FalsePositive );
	model = newModel;
}

Twk::CPtr<ICropHypothesis> CFastCrop::Crop( IImage* image, IFastCropParams* params )
{
	if( image == nullptr || ( image->GetColorType() != ICT_Gray && image->GetColorType() != ICT_Color ) ) {
		TWK_INTERNAL_ERROR( "the fast crop needs a gray or RGB image" );
	}
	// Holds the reference to the default params for the whole call, since params itself is a plain
	// pointer.
	Twk::CPtr<IFastCropParams> ownParams;
	if( params == nullptr ) {
		ownParams = CreateObject<IFastCropParams>( u"Image.FastCropParams" );
		params = ownParams.Ptr();
	}
	Twk::CPtr<IImage> area;
	Twk::CPoint offset;
	CutCropArea( image, params, area, offset );
	Twk::CPtr<ICropHypothesis> result;
	findCrop( result, area.Ptr(), params );
	// The shift also applies to a whole-image answer, which then means the whole area: for a 400 x
	// 300 area at (100, 50) the corners (0, 0) and (399, 299) become (100, 50) and (499, 349).
	for( int i = 0; i < ICropHypothesis::CornerCount; i++ ) {
		const Twk::CPoint corner = result->GetCorner( i );
		result->SetCorner( i, Twk::CPoint( corner.x + offset.x, corner.y + offset.y ) );
	}
	return result;
}

// Works in the coordinates of the image it is given, knowing nothing of the params rectangle; Crop
// adds the offset. On each normal return result holds a new hypothesis.
void CFastCrop::findCrop( Twk::CPtr<ICropHypothesis>& result, IImage* image, IFastCropParams* params ) const
{
	TWK_ASSERT( image != nullptr && params != nullptr && model != nullptr );
	// The working copy's side: a WorkingSizeLog2 of 8 gives 256. An image smaller than that in
	// either direction is not searched, and the call returns before PostProcess sees the params.
	const int n = 1 << preprocessor->Settings().WorkingSizeLog2;
	const Twk::CSize size = ImageSizeOf( image );
	if( size.cx < n || size.cy < n ) {
		CreateWholeImageHypothesis( result, image );
		return;
	}
	const CPreprocessedImage images = preprocessor->Preprocess( image );

	Twk::CArray<CLineHypothesis> left;
	Twk::CArray<CLineHypothesis> top;
	Twk::CArray<CLineHypothesis> right;
	Twk::CArray<CLineHypothesis> bottom;
	// The line finder handles only lines that run from top to bottom, near the left and right
	// sides. Top and bottom lines are therefore sought as left and right ones in the transposed
	// image, and must be transposed back before they are combined with the others.
	linesFinder->FindLines( images.EdgeImage.Ptr(), left, right );
	linesFinder->FindLines( images.TransposedEdgeImage.Ptr(), top, bottom );
	TransposeLines( top );
	TransposeLines( bottom );

	Twk::CArray<CQuadrangleHypothesis> candidates;
	quadrangleFinder->FindQuadrangles( images, left, top, right, bottom, candidates );
	Twk::CArray<CFastCropHypothesis> hypotheses;
	hypotheses.reserve( candidates.size() );
	for( const CQuadrangleHypothesis& candidate : candidates ) {
		CFastCropHypothesis hypothesis;
		hypothesis.Quadrangle = Drennix::Geometry::CFPolygon( candidate.Quadrangle );
		hypothesis.Score = candidate.SecondLevelScore;
		hypothesis.IsDefault = false;
		hypothesis.IsAspectRatioMismatch = false;
		hypotheses.push_back( hypothesis );
	}

	// Called even when there are no candidates, because the choice may also depend on the params.
	// A default among its answers has no found quadrangle to check or convert, so it is handled
	// first.
	const CFastCropHypothesis chosen = PostProcess( images, hypotheses, params );
	if( chosen.IsDefault ) {
		CreateWholeImageHypothesis( result, images.SourceImage.Ptr() );
		return;
	}
	if( params->GetUseClassifierFP() ) {
		if( images.ScaleX == 0 || images.ScaleY == 0 ) {
			TWK_INTERNAL_ERROR( "the fast crop's scales are zero" );
		}
		// The chosen corners are in source pixels while the classifier looks at the working image,
		// so they are divided by the scales: with ScaleX 4, x = 1000 becomes 250. The zero check
		// above guards these divisions.
		CIntQuadrangle working;
		for( int i = 0; i < 4; i++ ) {
			const Drennix::Geometry::CFPoint& p = chosen.Quadrangle[i];
			working.SetAt( i, Twk::CPoint( Drennix::Geometry::RoundToInt( p.x / images.ScaleX ),
								  Drennix::Geometry::RoundToInt( p.y / images.ScaleY ) ) );
		}
		// PostProcess has already run by now; a rejection changes this call's answer, and nothing
		// here reports it back to the history.
		if( !classifierFP->IsAccepted( images.WorkingImage.Ptr(), working ) ) {
			CreateWholeImageHypothesis( result, images.SourceImage.Ptr() );
			return;
		}
	}
	CreateCropHypothesis( result, chosen );
}

void CutCropArea( IImage* image, IFastCropParams* params, Twk::CPtr<IImage>& area, Twk::CPoint& offset )
{
	TWK_ASSERT( image != nullptr && params != nullptr );
	const Twk::CRect rect = params->GetRect();
	if( rect == Twk::CRect() ) {
		area = image;
		offset = Twk::CPoint( 0, 0 );
		return;
	}
	const Twk::CSize size = ImageSizeOf( image );
	// The right and bottom edges are exclusive, so a rectangle may end at size.cx: in an image 640
	// wide, right = 640 passes and 641 is refused.
	if( rect.left < 0 || rect.top < 0 || rect.right > size.cx || rect.bottom > size.cy || rect.left > rect.right || rect.top > rect.bottom ) {
		TWK_INTERNAL_ERROR( "the fast crop's rectangle does not lie inside the image" );
	}
	area = CutRect( image, rect, nullptr );
	offset = Twk::CPoint( rect.left, rect.top );
}

void CreateWholeImageHypothesis( Twk::CPtr<ICropHypothesis>& result, IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CSize size = ImageSizeOf( image );
	result = CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	// Corners are pixel positions, hence the - 1: a 640 x 480 image ends at (639, 479). They run
	// clockwise from the top left.
	result->SetCorners( { Twk::CPoint( 0, 0 ), Twk::CPoint( size.cx - 1, 0 ), Twk::CPoint( size.cx - 1, size.cy - 1 ),
		Twk::CPoint( 0, size.cy - 1 ) } );
	result->SetImageEdgeSides( AllImageEdgeSides );
	result->SetConfidence( 0.0 );
}

// The corners are rounded only here, after post-processing. The image-edge sides are not set,
// unlike in the whole-image answer.
void CreateCropHypothesis( Twk::CPtr<ICropHypothesis>& result, const CFastCropHypothesis& hypothesis )
{
	if( hypothesis.IsDefault ) {
		TWK_INTERNAL_ERROR( "a crop hypothesis is made of a found quadrangle" );
	}
	TWK_ASSERT( hypothesis.Quadrangle.Size() == 4 );
	result = CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	result->SetConfidence( hypothesis.Score );
	for( int i = 0; i < 4; i++ ) {
		result->SetCorner( i, hypothesis.Quadrangle[i].Round() );
	}
	result->SetFlag( hypothesis.IsAspectRatioMismatch );
}

} // namespace Image::FastCrop
