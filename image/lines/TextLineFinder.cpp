/*
 * Finds text lines by running the straight-line finder over a small gray copy of the page.
 * FindTextLines makes that copy in three steps, gray, stretch and closing, and hands the chain
 * member to each so that the chain can undo them later. The segments lines become curves, the
 * curves are filtered by slope, and the ends of those that remain go back through the chain to
 * page coordinates. The chain therefore has to be new for each call and stay in place until the
 * last point is mapped.
 */
#include "image/lines/TextLineFinder.h"

#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNew.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CTextLineFinder, u"Image.Private.TextLineFinder" );
TWK_REGISTER_CLASS( CTextLine, u"Image.Private.TextLine" );

namespace {

// The gray closing of the reduced page: cv::MorphTypes' closing with a 2 x 2 square.
constexpr int ClosingOperation = 3;
constexpr int ClosingSide = 2;
constexpr int InterpolatingStretch = 0;

} // namespace

CTextLineFinder::CTextLineFinder() = default;
CTextLineFinder::~CTextLineFinder() = default;

void CTextLineFinder::ApplyTextLineSettings( ILineFinderNewParams& params )
{
	params.SetMaximaRadius( 4 );
	params.SetSeedStrengthThreshold( 1 );
	params.SetMinSeedSegmentWeight( 2.0 );
	params.SetMinExtensionWeight( 5.0 );
	params.SetExtensionWeightRatio( 0.1 );
	// Counted on the reduced image: at a factor of 0.1 these 10 points span about 100 pixels of
	// the page.
	params.SetMinLinePointCount( 10 );
	params.SetMinLineMeanWeight( 0.0 );
	// The histogram checker accepts only a positive even count; 30 gives bins of 360 / 30 = 12
	// degrees.
	params.SetDirectionBinCount( 30 );
	params.SetHistogramGradientThreshold( 1 );
	// With 20 points in a segment, its highest bin has to hold at least 7 of them.
	params.SetDominantBinPercent( 35 );
	params.SetStepLength( 27 );
	params.SetExtensionAngleTolerance( 12.0 );
	params.SetSurroundingWidth( 9 );
	params.SetCandidateWeightFactor( 1.25 );
	params.SetMaxEndSegmentsAngle( 40.0 );
	params.SetMaxSlope( 1.0 );
}

void CTextLineFinder::FindTextLines( IImage* image, Twk::CArray<Twk::CPtr<ITextLine>>& lines )
{
	TWK_ASSERT( image != nullptr );
	TWK_ASSERT( lines.empty() );
	const Twk::CCriticalSectionLock turn( callSection );

	// The prepared image: gray, reduced, closed; every step on the chain.
	chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, chain.Ptr() );
	const Twk::CPtr<IImageInfo> grayInfo = gray->GetImageInfo();
	// A page of 2480 x 3508 gives 600 / 5988, about 0.1, and so an image of about 248 x 351. When
	// width plus height is below 600 the factor exceeds 1: 200 x 100 gives 2.0.
	const double factor = ReducedSizeSum / ( static_cast<double>( grayInfo->GetWidth() ) + grayInfo->GetHeight() );
	const Twk::CPtr<IImage> reduced = StretchImageByFactor( gray.Ptr(), factor, InterpolatingStretch, chain.Ptr() );
	const Twk::CPtr<IGrayMorphologyParams> morphology = CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	morphology->SetOperation( ClosingOperation );
	morphology->SetSide( ClosingSide );
	const Twk::CPtr<IAlgorithm> closing = CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() );
	const Twk::CPtr<IImage> prepared = ApplyAlgorithm( reduced.Ptr(), closing.Ptr(), chain.Ptr() );

	// The raw lines of the prepared image.
	const Twk::CPtr<ILineFinderNewParams> params = CreateObject<ILineFinderNewParams>( u"Image.LineFinderNewParams" );
	ApplyTextLineSettings( *params );
	const Twk::CPtr<IImageInfo> preparedInfo = prepared->GetImageInfo();
	const Twk::CPtr<IRegion> region = CreateObject<IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 0, 0, preparedInfo->GetWidth(), preparedInfo->GetHeight() ) );
	CLineFinderNew finder;
	finder.SetParams( params.Ptr() );
	finder.Prepare( prepared.Ptr(), LO_Any, region.Ptr() );
	if( !finder.IsPrepared() ) {
		TWK_INTERNAL_ERROR( "the line finder is not prepared" );
	}
	Twk::CPointerArray<CSegmentsLine> segmentsLines;
	finder.FindSegmentsLines( segmentsLines );
	Twk::CArray<Twk::CPtr<IImageCurve>> curves;
	curves.reserve( segmentsLines.size() );
	for( const std::unique_ptr<CSegmentsLine>& line : segmentsLines ) {
		curves.push_back( finder.CreateCurve( *line ) );
	}
	// The array owns the lines, so this deletes them with their segments; from here on only the
	// curves are used.
	segmentsLines.clear();
	finder.FilterCurvesBySlope( curves );

	// The ends mapped back onto the image.
	Twk::CArray<Twk::CPtr<ITextLine>> found;
	// Collected aside and appended at the end, so that a failure while mapping leaves the caller's
	// array empty.
	found.reserve( curves.size() );
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		Twk::CPoint start;
		Twk::CPoint end;
		curve->GetEnds( start, end );
		found.push_back( new CTextLine( chain->BackwardPoint( start ), chain->BackwardPoint( end ) ) );
	}
	lines.insert( lines.end(), found.begin(), found.end() );
}

} // namespace Image
