/*
 * Decides which direction of straight lines dominates a page and fits their pencil. Find runs
 * three steps that pass their results through the members: PrepareImages leaves two small edge
 * images and the converter, FindLines fills the two line lists, and FitPencil compares the lists
 * and fits the stronger one. The order is fixed, since each later step reads what the earlier ones
 * stored. Lines are found in working pixels but fitted in input-image pixels.
 */
#include "image/crop/VanishingLineFinder.h"

#include "image/lines/LineFinderNew.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Errors.h"

#include <cmath>
#include <numbers>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;

namespace {

// Gray closing with a 3-pixel element along the rows (horizontal pass) or
// the columns (vertical pass).
constexpr int ClosingOperation = 3;
constexpr int ClosingSide = 3;
constexpr int RowsShape = 1;
constexpr int ColumnsShape = 2;

// Line-finder settings of both passes.
constexpr int32_t StepLength = 14;
constexpr double ExtensionAngleTolerance = 2.0;
constexpr uint8_t MinEdgeStrength = 10;
constexpr int32_t MinDominantDirectionPercent = 50;
// The line finder needs at least 3 x 3 pixels.
constexpr int MinWorkingSide = 3;

constexpr size_t MinFitPoints = 3;
constexpr double InlierRatio = 0.1;
constexpr double Probability = 0.99;

// A gray closing removes dark details narrower than its element. Along the rows, dark vertical
// strokes under 3 pixels wide vanish while long horizontal ones stay; along the columns it is the
// reverse.
Twk::CPtr<IImage> CloseImage( IImage* image, int shape )
{
	const Twk::CPtr<IGrayMorphologyParams> params = CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	params->SetSide( ClosingSide );
	params->SetOperation( ClosingOperation );
	params->SetShape( shape );
	const Twk::CPtr<IAlgorithm> closing = CreateAlgorithm( u"Image.GrayMorphologyTransformer", params.Ptr() );
	return ApplyAlgorithm( image, closing.Ptr(), nullptr );
}

int64_t CountPoints( const Twk::CPointerArray<CSegmentsLine>& lines )
{
	int64_t count = 0;
	for( const std::unique_ptr<CSegmentsLine>& line : lines ) {
		TWK_ASSERT( line != nullptr );
		count += line->PointCount();
	}
	return count;
}

} // namespace

CFloatLine CVanishingLineFinder::Find( CFloatLine& line, IImage* image, int& kind, double& score )
{
	PrepareImages( image );
	FindLines();
	FitPencil( line, kind, score );
	return line;
}

void CVanishingLineFinder::PrepareImages( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	ImageRect = Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() );
	Converter = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );

	// A gray working image whose width plus height is about 512 pixels.
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	// A 2480 x 3508 page gets 512 / 5988 = 0.0855 and shrinks to about 212 x 300; a 100 x 100
	// image is enlarged by 2.56.
	const double factor = WorkingSizeSum / ( static_cast<double>( info->GetWidth() ) + info->GetHeight() );
	// Only the stretch is recorded in Converter. Any further step that moved pixels would have to
	// join the chain, or GetChainLines would map points to the wrong place.
	const Twk::CPtr<IImage> working = StretchImageByFactor( gray.Ptr(), factor, SM_Interpolating, Converter.Ptr() );

	// Edges of the structures closed along the rows and along the columns.
	HorizontalImage = CalculateGradientMagnitude( CloseImage( working.Ptr(), RowsShape ).Ptr() );
	VerticalImage = CalculateGradientMagnitude( CloseImage( working.Ptr(), ColumnsShape ).Ptr() );
}

void CVanishingLineFinder::FindLines()
{
	TWK_ASSERT( HorizontalImage != nullptr && VerticalImage != nullptr );
	// A working image too thin for the line finder holds no lines.
	const Twk::CPtr<IImageInfo> info = HorizontalImage->GetImageInfo();
	// A 100 x 30000 strip, for example, shrinks to under 2 pixels in width. The lists are left as
	// they were, which is empty in a new finder.
	if( info->GetWidth() < MinWorkingSide || info->GetHeight() < MinWorkingSide ) {
		return;
	}
	const Twk::CPtr<ILineFinderNewParams> params = CreateObject<ILineFinderNewParams>( u"Image.LineFinderNewParams" );
	params->SetStepLength( StepLength );
	params->SetExtensionAngleTolerance( ExtensionAngleTolerance );
	params->SetSeedStrengthThreshold( MinEdgeStrength );
	params->SetDominantBinPercent( MinDominantDirectionPercent );

	CLineFinderNew finder;
	params->SetOrientationHint( LO_Horizontal );
	finder.SetParams( params.Ptr() );
	finder.Prepare( HorizontalImage.Ptr(), LO_Horizontal, nullptr );
	finder.FindSegmentsLines( HorizontalLines );

	// The second pass reuses the settings object with a new hint, so it is handed to the finder
	// again before Prepare. The hint and the orientation given to Prepare must agree.
	params->SetOrientationHint( LO_Vertical );
	finder.SetParams( params.Ptr() );
	finder.Prepare( VerticalImage.Ptr(), LO_Vertical, nullptr );
	finder.FindSegmentsLines( VerticalLines );
}

int CVanishingLineFinder::GetKind( int64_t horizontalPoints, int64_t verticalPoints )
{
	const double horizontal = static_cast<double>( horizontalPoints );
	const double vertical = static_cast<double>( verticalPoints );
	// One direction must have over 1.2 times the points of the other. Against 500 vertical points,
	// 650 horizontal ones win (650 > 600), 550 decide nothing, and 400 lose (480 < 500). Two empty
	// lists also give VLK_None.
	if( horizontal > KindFactor * vertical ) {
		return VLK_Horizontal;
	}
	if( KindFactor * horizontal < vertical ) {
		return VLK_Vertical;
	}
	return VLK_None;
}

void CVanishingLineFinder::FitPencil( CFloatLine& line, int& kind, double& score ) const
{
	// The kind is set before the points are counted, so a caller can get a dominant direction
	// together with the placeholder line and a score of 0.
	kind = GetKind( CountPoints( HorizontalLines ), CountPoints( VerticalLines ) );
	line = CFloatLine( 1, 0, 0 );
	score = 0;
	if( kind == VLK_None ) {
		return;
	}
	Twk::CArray<CRansacPoint> points;
	BuildPoints( kind, points );
	// Two points fit some line exactly whatever they are; a third is the first that can confirm or
	// contradict it.
	if( points.size() < MinFitPoints ) {
		return;
	}
	uint64_t state = RandomState;
	CRansacLineApproximatorParams params;
	// One degree of tilt over the input image's width, as a distance from a reference line of
	// slope 1: about 12.3 pixels for a width of 1000.
	params.Tolerance = std::tan( std::numbers::pi / 180 ) * ImageRect.Width() / std::numbers::sqrt2;
	params.InlierRatio = InlierRatio;
	params.Probability = Probability;
	params.PositiveSlopeOnly = false;
	ApproximateLineByRansac( state, line, points, params, score );
}

void CVanishingLineFinder::GetChainLines( const Twk::CPointerArray<CSegmentsLine>& lines, Twk::CArray<CWeightedLine>& result ) const
{
	TWK_ASSERT( result.empty() );
	TWK_ASSERT( Converter != nullptr );
	for( const std::unique_ptr<CSegmentsLine>& line : lines ) {
		TWK_ASSERT( line != nullptr );
		const CImageSegment* segment = line->Head();
		while( segment != nullptr ) {
			// One chain: up to 3 segments from P, the first point of the first,
			// to Q, the last point of the last.
			TWK_ASSERT( !segment->IsEmpty() );
			const Twk::CPoint first = segment->FirstPoint();
			Twk::CPoint last;
			double weight = 0;
			// The inner loop advances the outer one's segment, so chains do not overlap: 7
			// segments give chains of 3, 3 and 1. Only the end points shape the line, which
			// bridges any gaps, while the weights of all its segments add up.
			for( int i = 0; i < ChainLength && segment != nullptr; i++ ) {
				TWK_ASSERT( !segment->IsEmpty() );
				last = segment->LastPoint();
				weight += segment->WeightSum();
				segment = CSegmentsLine::Next( segment );
			}
			const Twk::CPoint p = Converter->BackwardPoint( first );
			const Twk::CPoint q = Converter->BackwardPoint( last );
			// A chain of one point, or one whose ends map to the same input pixel, defines no line
			// and is dropped with its weight.
			if( p != q ) {
				result.push_back( CWeightedLine{ CFloatLine( CFPoint( p ), CFPoint( q ) ), weight } );
			}
		}
	}
}

void CVanishingLineFinder::BuildPoints( int kind, Twk::CArray<CRansacPoint>& points ) const
{
	TWK_ASSERT( points.empty() );
	TWK_ASSERT( kind == VLK_Horizontal || kind == VLK_Vertical );
	Twk::CArray<CWeightedLine> lines;
	GetChainLines( kind == VLK_Horizontal ? HorizontalLines : VerticalLines, lines );
	// ImageRect and the chain lines are both in input-image coordinates here; the flag selects the
	// top and bottom edges for vertical lines, left and right for horizontal ones.
	AppendReferencePoints( ImageRect, kind == VLK_Vertical, lines, points );
}

} // namespace Image
