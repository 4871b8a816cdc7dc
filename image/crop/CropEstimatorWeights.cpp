/*
 * Gathers the evidence along the candidates' lines: curve points with their weights, and pixel
 * colours from a strip on either side. Both helpers project these samples on the candidate's line,
 * together with its crossings with the candidates of the two neighbouring sides. The indexes of
 * the previous, own and next side then pick the stretch between two corners without touching the
 * image again. The weights helper works in page coordinates; the colours helper works on a resized
 * copy and carries lines and corners over to it. Both need a geometry helper built from the same
 * candidates in the same order.
 */
#include "image/crop/CropEstimatorWeights.h"

#include "image/crop/SidesHypotheses.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFSegment;
using Drennix::Geometry::CHomogeneousPoint;

namespace {

// A page pixel's position p lands on the copy reduced by the scale at
// p * scale + offset: the copy's pixel centres sample the page's
// ((x + 0.5) / scale - 0.5).
double CentreOffset( double scale )
{
	// Comes from x = (p + 0.5) * scale - 0.5. At scale 0.5 the offset is -0.25, so page pixels 0
	// and 1 land on -0.25 and 0.25, evenly round copy pixel 0; at scale 1 it is 0.
	return 0.5 * scale - 0.5;
}

// The corners of candidate i of the side with every candidate of the
// previous side (start) and of the next side (end), on the copy reduced by
// the scale (the page itself for 1).
void GetCandidateCorners( const CCropEstimatorGeometryHelper& geometry, int side, int i, double scale,
	Twk::CArray<CHomogeneousPoint>& start, Twk::CArray<CHomogeneousPoint>& end )
{
	const int previous = PreviousCropSide( side );
	const int next = NextCropSide( side );
	const double offset = CentreOffset( scale );
	const auto scaled = [scale, offset]( const CHomogeneousPoint& p ) {
		// Dividing W instead of multiplying X and Y keeps a corner at infinity (W = 0) there, with
		// its direction. At scale 0.5, (100, 40, 1) gives (99.5, 39.5, 2), the point (49.75,
		// 19.75).
		return CHomogeneousPoint( p.X + offset * p.W / scale, p.Y + offset * p.W / scale, p.W / scale );
	};
	for( int j = 0; j < geometry.GetCandidateCount( previous ); j++ ) {
		// This candidate is the column in the previous side's corner table and the row in its own
		// side's, read below. List positions equal the neighbour's candidate index.
		start.push_back( scaled( geometry.GetCorner( previous, j, i ) ) );
	}
	for( int j = 0; j < geometry.GetCandidateCount( next ); j++ ) {
		end.push_back( scaled( geometry.GetCorner( side, i, j ) ) );
	}
}

CFloatLine SegmentLine( const CFSegment& segment )
{
	return CFloatLine( segment.Start(), segment.End() );
}

} // namespace

CCropEstimatorWeightsHelper::CCropEstimatorWeightsHelper( CCropEstimatorGeometryHelper* geometryHelper, CSidesHypotheses* sidesHypotheses ) :
	geometry( geometryHelper ), sides( sidesHypotheses )
{
	TWK_ASSERT( geometry != nullptr && sides != nullptr );
	for( int side = 0; side < CropSideCount; side++ ) {
		const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates = sides->Sides[side];
		// Just the counts are compared; a geometry helper built from reordered candidates would
		// pass and pair curves with other candidates' segments.
		TWK_ASSERT( static_cast<int>( candidates.size() ) == geometry->GetCandidateCount( side ) );
		for( size_t i = 0; i < candidates.size(); i++ ) {
			IImageCurve* curve = candidates[i].Ptr();
			TWK_ASSERT( curve != nullptr );
			if( curve->IsStraight() ) {
				// The image-edge candidate gets projections built without points or corners, which
				// keeps list positions equal to candidate indexes.
				projections[static_cast<size_t>( side )].push_back( Twk::CPtr<CFeaturePointProjections>( new CFeaturePointProjections() ) );
				continue;
			}
			Twk::CArray<CHomogeneousPoint> start;
			Twk::CArray<CHomogeneousPoint> end;
			GetCandidateCorners( *geometry, side, static_cast<int>( i ), 1.0, start, end );
			const Twk::CArray<CCurvePoint>& curvePoints = curve->GetPoints();
			Twk::CArray<CFeaturePoint> points;
			points.reserve( curvePoints.size() );
			for( const CCurvePoint& p : curvePoints ) {
				points.push_back( CFeaturePoint{ p.Point.x, p.Point.y, static_cast<double>( p.Weight ) } );
			}
			const CFloatLine line = SegmentLine( geometry->GetSegment( side, static_cast<int>( i ) ) );
			projections[static_cast<size_t>( side )].push_back(
				Twk::CPtr<CFeaturePointProjections>( new CFeaturePointProjections( line, points, start, end ) ) );
		}
	}
}

const CFeaturePointProjections& CCropEstimatorWeightsHelper::GetProjections( int side, int candidate ) const
{
	TWK_ASSERT( side >= 0 && side < CropSideCount );
	const Twk::CArray<Twk::CPtr<CFeaturePointProjections>>& list = projections[static_cast<size_t>( side )];
	TWK_ASSERT( candidate >= 0 && static_cast<size_t>( candidate ) < list.size() );
	return *list[static_cast<size_t>( candidate )];
}

const CFeaturePointProjections& CCropEstimatorWeightsHelper::Chosen( const int* combination, int side ) const
{
	TWK_ASSERT( combination != nullptr );
	return GetProjections( side, combination[side] );
}

double CCropEstimatorWeightsHelper::GetInsideWeight( const int* combination, int side ) const
{
	// The arguments follow the start and end lists given at construction: previous side first,
	// then next. For {2, 0, 1, 3} and side 0 this is Left candidate 2 between Bottom candidate 3
	// and Top candidate 0.
	return Chosen( combination, side ).GetInsideWeight( combination[PreviousCropSide( side )], combination[NextCropSide( side )] );
}

int CCropEstimatorWeightsHelper::GetInsidePointCount( const int* combination, int side ) const
{
	return Chosen( combination, side ).GetInsideCount( combination[PreviousCropSide( side )], combination[NextCropSide( side )] );
}

double CCropEstimatorWeightsHelper::GetOutsideWeight( const int* combination, int side ) const
{
	// Weight beyond either corner counts as outside, both ends together: a total of 10 with 7
	// inside leaves 3.
	return Chosen( combination, side ).TotalWeight() - GetInsideWeight( combination, side );
}

CCropEstimatorColorsHelper::CCropEstimatorColorsHelper( IImage* image, CCropEstimatorGeometryHelper* geometryHelper, CSidesHypotheses* sides ) :
	geometry( geometryHelper )
{
	TWK_ASSERT( image != nullptr && geometry != nullptr && sides != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// Brings width plus height to about ReducedSizeSum, so the bands, whose offsets are fixed in
	// copy pixels, keep their proportion to the page whatever its resolution.
	scale = ReducedSizeSum / ( static_cast<double>( info->GetWidth() ) + info->GetHeight() );
	reducedImage = StretchImageByFactor( image, scale, 0, nullptr );
	if( reducedImage->GetColorType() != ICT_Color ) {
		reducedImage = ColorityConversionToRGB( reducedImage.Ptr() );
	}
	const Twk::CPtr<IImageInfo> reducedInfo = reducedImage->GetImageInfo();
	// Taken from the copy itself, since its whole-pixel size need not equal the page's size times
	// the scale.
	const Twk::CSize reducedSize( reducedInfo->GetWidth(), reducedInfo->GetHeight() );
	for( int side = 0; side < CropSideCount; side++ ) {
		const Twk::CArray<Twk::CPtr<IImageCurve>>& candidates = sides->Sides[side];
		TWK_ASSERT( static_cast<int>( candidates.size() ) == geometry->GetCandidateCount( side ) );
		inside[static_cast<size_t>( side )].resize( candidates.size() );
		outside[static_cast<size_t>( side )].resize( candidates.size() );
		for( size_t i = 0; i < candidates.size(); i++ ) {
			TWK_ASSERT( candidates[i] != nullptr );
			BuildBands( side, static_cast<int>( i ), reducedSize );
		}
	}
}

Twk::CPtr<IRegion> CCropEstimatorColorsHelper::MakeBand( const CFloatLine& line, double near, double far, const Twk::CSize& size )
{
	const CFloatLine first( line.A(), line.B(), line.C() + near );
	const CFloatLine second( line.A(), line.B(), line.C() + far );
	const CFPoint topLeft( 0, 0 );
	const CFPoint topRight( size.cx, 0 );
	const CFPoint bottomLeft( 0, size.cy );
	const CFPoint bottomRight( size.cx, size.cy );
	// The rectangle's edges across the line's dominant direction.
	const bool nearHorizontal = std::abs( line.A() ) <= std::abs( line.B() );
	// A mostly horizontal line is cut by the left and right edges, a mostly vertical one by the
	// top and bottom, which avoids near-parallel crossings; at exactly 45 degrees left and right
	// are used.
	const CFloatLine edge1 = nearHorizontal ? CFloatLine( topLeft, bottomLeft ) : CFloatLine( topLeft, topRight );
	const CFloatLine edge2 = nearHorizontal ? CFloatLine( topRight, bottomRight ) : CFloatLine( bottomLeft, bottomRight );
	const auto crossing = []( const CFloatLine& a, const CFloatLine& b ) {
		const CHomogeneousPoint p = Drennix::Geometry::GetIntersection( a, b );
		if( !( p.W > Drennix::Geometry::InfinityTolerance ) ) {
			TWK_INTERNAL_ERROR( "a band line parallel to the edges that cut it" );
		}
		return CFPoint( p.X / p.W, p.Y / p.W ).Round();
	};
	// The corners go out along the first line and back along the second, so the outline does not
	// cross itself.
	const Twk::CPoint polygon[4] = { crossing( first, edge1 ), crossing( first, edge2 ), crossing( second, edge2 ), crossing( second, edge1 ) };
	const Twk::CPtr<IRegion> band = CreateObject<IRegion>( u"Image.Region" );
	band->AssignConvexPolygon( polygon, 4 );
	// The edges cut as endless lines, so a slanted band can leave the image: at 45 degrees in an
	// image 200 wide and 100 high it spans 200 rows. Without this step the sampling would read
	// rows that do not exist.
	band->Intersect( Twk::CRect( 0, 0, size.cx, size.cy ) );
	return band;
}

void CCropEstimatorColorsHelper::BuildBands( int side, int candidate, const Twk::CSize& reducedSize )
{
	const CFloatLine line = SegmentLine( geometry->GetSegment( side, candidate ) );
	// Puts x = (x' - offset) / scale into the line and multiplies by scale, which leaves A and B,
	// and so the normal, unchanged. The line (0, 1, -100), y = 100, at scale 0.5 gets C = -50 +
	// 0.25 = -49.75, which is y = 49.75.
	const CFloatLine reduced( line.A(), line.B(), line.C() * scale - CentreOffset( scale ) * ( line.A() + line.B() ) );
	Twk::CArray<CHomogeneousPoint> start;
	Twk::CArray<CHomogeneousPoint> end;
	GetCandidateCorners( *geometry, side, candidate, scale, start, end );

	const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( reducedImage.Ptr() );
	// Moving c by -d moves the line by d along its normal, into the page.
	const auto build = [&]( double near, double far, CChannels& channels ) {
		const Twk::CPtr<IRegion> band = MakeBand( reduced, near, far, reducedSize );
		std::array<Twk::CArray<CFeaturePoint>, ChannelCount> samples;
		for( Twk::CArray<CFeaturePoint>& list : samples ) {
			list.reserve( static_cast<size_t>( band->GetArea() ) );
		}
		const Twk::CRect bounds = band->GetBoundingRect();
		for( int y = bounds.top; y < bounds.bottom; y++ ) {
			const CRGBColor* row = reader->GetLine( y );
			// Strokes cover Start up to but not including End, and a terminator closes the row's
			// list.
			for( const CRleStroke* run = band->GetRLELine( y ); !IsTerminator( *run ); run++ ) {
				for( int x = run->Start; x < run->End; x++ ) {
					// The channel value stands where curve points have their weight, so the
					// projections sum colour instead. Blue, green, red is the channel numbering of
					// GetInside and GetOutside.
					samples[0].push_back( CFeaturePoint{ x, y, static_cast<double>( row[x].Blue ) } );
					samples[1].push_back( CFeaturePoint{ x, y, static_cast<double>( row[x].Green ) } );
					samples[2].push_back( CFeaturePoint{ x, y, static_cast<double>( row[x].Red ) } );
				}
			}
			reader->ReleaseLine( y );
		}
		for( int c = 0; c < ChannelCount; c++ ) {
			// Created even when no pixel was sampled, so Get has an object to return.
			channels[static_cast<size_t>( c )] =
				Twk::CPtr<CFeaturePointProjections>( new CFeaturePointProjections( reduced, samples[static_cast<size_t>( c )], start, end ) );
		}
	};
	// The same signs serve the four sides because the geometry helper's segments run clockwise,
	// which keeps the page on one side of the line.
	build( -BandNear, -BandFar, inside[static_cast<size_t>( side )][static_cast<size_t>( candidate )] );
	build( BandNear, BandFar, outside[static_cast<size_t>( side )][static_cast<size_t>( candidate )] );
}

const CFeaturePointProjections& CCropEstimatorColorsHelper::Get( const std::array<Twk::CArray<CChannels>, CropSideCount>& bands, int side,
	int candidate, int channel )
{
	TWK_ASSERT( side >= 0 && side < CropSideCount && channel >= 0 && channel < ChannelCount );
	const Twk::CArray<CChannels>& list = bands[static_cast<size_t>( side )];
	TWK_ASSERT( candidate >= 0 && static_cast<size_t>( candidate ) < list.size() );
	// The reference points into the helper's own lists, so it must not be used after the helper is
	// gone.
	return *list[static_cast<size_t>( candidate )][static_cast<size_t>( channel )];
}

const CFeaturePointProjections& CCropEstimatorColorsHelper::GetInside( int side, int candidate, int channel ) const
{
	return Get( inside, side, candidate, channel );
}

const CFeaturePointProjections& CCropEstimatorColorsHelper::GetOutside( int side, int candidate, int channel ) const
{
	return Get( outside, side, candidate, channel );
}

} // namespace Image
