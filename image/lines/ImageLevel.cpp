/*
 * Turns two derivative images into a field of gradients and scores straight walks over it by how
 * strongly the gradient points across the walk. Init builds the step directions, their pixel
 * offsets, the weight table and the gradients, and needs the step length, offset limit and slope
 * limit set beforehand. CImageSegment::Create and MeasureWalk follow the same offsets with the
 * same weights; the first keeps the points, the second just the sums. Excluding or restricting to
 * a region sets gradients to 0, so later walks still cross those pixels but gain no weight there.
 */
#include "image/lines/ImageLevel.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ImageRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// floor( numerator / denominator ) for a positive denominator.
int64_t FloorDivide( int64_t numerator, int64_t denominator )
{
	// Division in C++ cuts towards zero, so a negative quotient with a remainder is one too high:
	// -7 / 2 gives -3, and the floor is -4.
	int64_t quotient = numerator / denominator;
	if( numerator % denominator != 0 && numerator < 0 ) {
		quotient--;
	}
	return quotient;
}

// The value 127 of a derivative image stands for no change.
constexpr int32_t NoChangeLevel = 127;

///////////////////////////////////////////////////////////////////////////////
// Segments

// Visits the pixels of a walk from start along a direction's offsets (from
// offset 0 or 1) while they lie inside the bounds; answers whether the walk
// reached the last offset.
template<class TVisit>
bool WalkDirection( const CImageLevel& level, const Twk::CPoint& start, int direction, bool includeStart, TVisit&& visit )
{
	TWK_ASSERT( level.IsInitialised() && direction >= 0 && direction < level.DirectionCount() );
	const Twk::CArray<Twk::CPoint>& offsets = level.Offsets( direction );
	const Twk::CRect& bounds = level.Bounds();
	for( size_t i = includeStart ? 0 : 1; i < offsets.size(); i++ ) {
		const int64_t px = int64_t{ start.x } + offsets[i].x;
		const int64_t py = int64_t{ start.y } + offsets[i].y;
		// The walk ends at the first pixel outside, with right and bottom counting as outside;
		// later offsets are not tried.
		if( px < bounds.left || px >= bounds.right || py < bounds.top || py >= bounds.bottom ) {
			return false;
		}
		visit( static_cast<int>( px ), static_cast<int>( py ) );
	}
	return true;
}

} // namespace

std::unique_ptr<CImageSegment> CImageSegment::Create( const CImageLevel& level, const Twk::CPoint& start, int direction, bool includeStart )
{
	auto segment = std::make_unique<CImageSegment>();
	segment->points.reserve( level.Offsets( direction ).size() );
	segment->openAtEnd = WalkDirection( level, start, direction, includeStart, [&]( int x, int y ) {
		CCurvePoint point;
		point.Point = Twk::CPoint( x, y );
		point.Weight = level.Weight( x, y, direction );
		point.GradientX = level.HorizontalGradient( x, y );
		point.GradientY = level.VerticalGradient( x, y );
		segment->points.push_back( point );
	} );
	// The walk filled points directly, so the sums are still 0 until this call.
	segment->UpdateSums();
	return segment;
}

// Gives the count, sum and mean that Create would find for the same walk, without storing points.
// When both ends lie inside the bounds it reads the gradient arrays directly, else it falls back
// on the tested walk.
CImageLevel::CWalkSums CImageLevel::MeasureWalk( const Twk::CPoint& start, int direction, bool includeStart ) const
{
	TWK_ASSERT( initialised && direction >= 0 && direction < DirectionCount() );
	CWalkSums sums;
	sums.Direction = direction;
	const Twk::CArray<Twk::CPoint>& offsets = directions[static_cast<size_t>( direction )];
	const int64_t dx = directionX[static_cast<size_t>( direction )];
	const int64_t dy = directionY[static_cast<size_t>( direction )];
	const size_t first = includeStart ? 0 : 1;
	// The direction vector equals the last offset, so this is the walk's last pixel.
	const int64_t endX = int64_t{ start.x } + dx;
	const int64_t endY = int64_t{ start.y } + dy;
	const bool inside = start.x >= bounds.left && start.x < bounds.right && start.y >= bounds.top && start.y < bounds.bottom &&
						endX >= bounds.left && endX < bounds.right && endY >= bounds.top && endY < bounds.bottom;
	if( inside ) {
		// The walk lies between its two ends: no pixel needs a bounds test.
		const int32_t* h = horizontalGradient.data() + Index( start.x, start.y );
		const int32_t* v = verticalGradient.data() + Index( start.x, start.y );
		const ptrdiff_t stride = bounds.Width();
		// 32 bits are enough: BuildRing allows a radius up to 32767, so a walk has at most 32768
		// pixels of weight 255 at most.
		int32_t sum = 0;
		for( size_t i = first; i < offsets.size(); i++ ) {
			// Relative to the start pixel, and negative for walks going up or left, hence the
			// signed type.
			const ptrdiff_t at = offsets[i].y * stride + offsets[i].x;
			// The cross product is 0 where the gradient runs along the direction and largest where
			// it stands at right angles to it.
			sum += WeightOfCross( int64_t{ h[at] } * dy - int64_t{ v[at] } * dx );
		}
		sums.Count = static_cast<int32_t>( offsets.size() - first );
		sums.WeightSum = sum;
	} else {
		// A walk cut off by the edge counts the pixels before it, so Count can be short or 0.
		WalkDirection( *this, start, direction, includeStart, [&]( int x, int y ) {
			sums.Count++;
			sums.WeightSum += Weight( x, y, direction );
		} );
	}
	sums.MeanWeight = sums.Count == 0 ? 0.0 : static_cast<double>( sums.WeightSum ) / sums.Count;
	return sums;
}

void CImageSegment::SetPoints( Twk::CArray<CCurvePoint> newPoints )
{
	points = std::move( newPoints );
	UpdateSums();
}

// Has to follow every change of points, as the sums are stored and not worked out when asked for.
void CImageSegment::UpdateSums()
{
	int64_t sum = 0;
	for( const CCurvePoint& point : points ) {
		sum += point.Weight;
	}
	weightSum = static_cast<int32_t>( std::min<int64_t>( sum, INT32_MAX ) );
	meanWeight = points.empty() ? 0.0 : static_cast<double>( weightSum ) / static_cast<double>( points.size() );
}

const Twk::CPoint& CImageSegment::FirstPoint() const
{
	TWK_ASSERT( !points.empty() );
	return points.front().Point;
}

const Twk::CPoint& CImageSegment::LastPoint() const
{
	TWK_ASSERT( !points.empty() );
	return points.back().Point;
}

///////////////////////////////////////////////////////////////////////////////
// The level

// All (x, y) with (R - 1/2)^2 <= x^2 + y^2 <= (R + 1/2)^2, by |y| = k from 0
// to R and x upwards, each as (x, k), (-x, k), (x, -k), (-x, -k) without
// repeats; the bounds are taken exactly as 4 (x^2 + k^2) against (2R -+ 1)^2.
Twk::CArray<Twk::CPoint> CImageLevel::BuildRing( int32_t radius )
{
	TWK_ASSERT( radius >= 1 && radius <= 32767 );
	// Radius 1 gives inner 1 and outer 9: (0, 0) with 0 is left out, (1, 0) and (0, 1) with 4 and
	// (1, 1) with 8 are in, which makes 8 vectors with their mirror images.
	const int64_t inner = ( 2 * int64_t{ radius } - 1 ) * ( 2 * int64_t{ radius } - 1 );
	const int64_t outer = ( 2 * int64_t{ radius } + 1 ) * ( 2 * int64_t{ radius } + 1 );
	Twk::CArray<Twk::CPoint> ring;
	for( int k = 0; k <= radius; k++ ) {
		for( int x = 0; x <= radius; x++ ) {
			const int64_t squared = 4 * ( int64_t{ x } * x + int64_t{ k } * k );
			if( squared < inner ) {
				continue;
			}
			// squared grows with x, so the rest of this row lies outside too.
			if( squared > outer ) {
				break;
			}
			ring.emplace_back( x, k );
			// A zero coordinate is its own mirror image; without these tests such vectors would be
			// entered twice.
			if( x != 0 ) {
				ring.emplace_back( -x, k );
			}
			if( k != 0 ) {
				ring.emplace_back( x, -k );
			}
			if( x != 0 && k != 0 ) {
				ring.emplace_back( -x, -k );
			}
		}
	}
	return ring;
}

void CImageLevel::Init( IImage* horizontal, IImage* vertical, TLineOrientation orientation )
{
	TWK_ASSERT( horizontal != nullptr && vertical != nullptr );
	TWK_ASSERT( horizontal->GetColorType() == ICT_Gray && vertical->GetColorType() == ICT_Gray );
	const Twk::CPtr<IImageInfo> infoA = horizontal->GetImageInfo();
	const Twk::CPtr<IImageInfo> infoB = vertical->GetImageInfo();
	const int width = infoA->GetWidth();
	const int height = infoA->GetHeight();
	TWK_ASSERT( width == infoB->GetWidth() && height == infoB->GetHeight() );
	if( orientation < LO_Vertical || orientation > LO_Any ) {
		TWK_INTERNAL_ERROR( "an unknown line orientation" );
	}
	// Stays false until the end, so after an error on the way the methods that assert it refuse
	// the half-built level.
	initialised = false;
	// The classes belong to the former gradients and may not even match the new image size.
	gradientClasses.clear();
	const Twk::CArray<Twk::CPoint> ring = BuildRing( stepLength );
	directions.clear();
	directionX.clear();
	directionY.clear();
	for( const Twk::CPoint& vector : ring ) {
		const int64_t ax = std::abs( vector.x );
		const int64_t ay = std::abs( vector.y );
		// Exact diagonals are neither vertical nor horizontal here; they remain for LO_Any alone.
		if( ( orientation == LO_Vertical && ay <= ax ) || ( orientation == LO_Horizontal && ax <= ay ) ) {
			continue;
		}
		// Drops a vector whose smaller part exceeds slopeLimit times the larger. With limit 0.5,
		// (10, 4) stays as 5 is not below 4, and (9, 6) goes as 4.5 is below 6.
		if( slopeLimit < 1.0 && static_cast<double>( std::max( ax, ay ) ) * slopeLimit < static_cast<double>( std::min( ax, ay ) ) ) {
			continue;
		}
		// With m steps each offset moves one pixel along the longer axis and at most one along the
		// other, so the digital line has no gaps or repeats.
		const int64_t m = std::max( ax, ay );
		if( m >= offsetLimit ) {
			TWK_INTERNAL_ERROR( "a step direction reaches the offset limit" );
		}
		// Offset i rounds (x i / m, y i / m) half up, exactly.
		Twk::CArray<Twk::CPoint> offsets;
		offsets.reserve( static_cast<size_t>( m + 1 ) );
		for( int64_t i = 0; i <= m; i++ ) {
			// Vector (3, 1) has m = 3 and gives (0, 0), (1, 0), (2, 1), (3, 1). Halves go up for
			// both signs: (2, 1) has 1 as its middle y, (-2, -1) has 0, so opposite directions
			// need not mirror each other.
			offsets.emplace_back( static_cast<int>( FloorDivide( 2 * vector.x * i + m, 2 * m ) ),
				static_cast<int>( FloorDivide( 2 * vector.y * i + m, 2 * m ) ) );
		}
		if( offsets.back() == Twk::CPoint( 0, 0 ) ) {
			TWK_INTERNAL_ERROR( "a zero step direction" );
		}
		directionX.push_back( offsets.back().x );
		directionY.push_back( offsets.back().y );
		directions.push_back( std::move( offsets ) );
	}
	// Dividing the cross product by the step length, about the length of each direction vector,
	// leaves the gradient's part across the direction. With step length 10, gradient (50, 0) and
	// direction (0, 10) the cross product is 500 and the weight 50. The last entry is 255, so
	// WeightOfCross can use it for larger products. BuildRing has already refused a step length of
	// 0.
	weightTable.resize( static_cast<size_t>( stepLength + 1 ) * 255 );
	for( size_t i = 0; i < weightTable.size(); i++ ) {
		weightTable[i] = static_cast<uint8_t>( std::min<size_t>( i / static_cast<size_t>( stepLength ), 255 ) );
	}
	bounds = Twk::CRect( 0, 0, width, height );
	const size_t area = static_cast<size_t>( width ) * static_cast<size_t>( height );
	horizontalGradient.assign( area, 0 );
	verticalGradient.assign( area, 0 );
	const auto fill = [&]( IImage* image, Twk::CArray<int32_t>& gradient ) {
		const auto reader = GetTypedImageReader<CGrayColor>( image );
		for( int y = 0; y < height; y++ ) {
			UseRow( *reader, y, [&]( const CGrayColor* row ) {
				int32_t* out = gradient.data() + static_cast<size_t>( y ) * static_cast<size_t>( width );
				for( int x = 0; x < width; x++ ) {
					// Moves no change to 0 and keeps the sign: gray 100 becomes -27.
					out[x] = static_cast<int32_t>( row[x] ) - NoChangeLevel;
				}
			} );
		}
	};
	fill( horizontal, horizontalGradient );
	fill( vertical, verticalGradient );
	initialised = true;
}

// The rectangles must lie inside the bounds, since Index checks nothing; both callers cut their
// region to the bounds first.
void CImageLevel::ZeroRegion( const IRegion& region )
{
	Twk::CArray<Twk::CRect> rects;
	region.GetRects( rects );
	for( const Twk::CRect& rect : rects ) {
		for( int y = rect.top; y < rect.bottom; y++ ) {
			const size_t start = Index( rect.left, y );
			const size_t count = static_cast<size_t>( rect.Width() );
			std::fill_n( horizontalGradient.begin() + static_cast<ptrdiff_t>( start ), count, 0 );
			std::fill_n( verticalGradient.begin() + static_cast<ptrdiff_t>( start ), count, 0 );
			// zeroClass is what classify gave for a gradient of (0, 0), so the classes read as if
			// made after the zeroing.
			if( !gradientClasses.empty() ) {
				std::fill_n( gradientClasses.begin() + static_cast<ptrdiff_t>( start ), count, zeroClass );
			}
		}
	}
}

void CImageLevel::ExcludeRegion( const IRegion* region )
{
	TWK_ASSERT( region != nullptr && initialised );
	// Works on a region of its own, so the caller's stays as it was and may reach beyond the
	// image.
	CRegionImpl inside( region );
	inside.Intersect( bounds );
	ZeroRegion( inside );
}

void CImageLevel::RestrictToRegion( const IRegion* region )
{
	TWK_ASSERT( region != nullptr && initialised );
	// Zeroes the bounds less the region; a region that misses the image clears it all. Repeated
	// calls add up, as zeroed gradients come back only through Init.
	CRegionImpl outside;
	outside.AssignRect( bounds );
	outside.Subtract( region );
	ZeroRegion( outside );
}

void CImageLevel::FindDirectionsNear( const Twk::CPoint& vector, double maxAngle, Twk::CArray<int>& found ) const
{
	TWK_ASSERT( initialised );
	found.clear();
	const double vx = vector.x;
	const double vy = vector.y;
	const double vectorLength = std::hypot( vx, vy );
	for( int k = 0; k < DirectionCount(); k++ ) {
		const double dx = directionX[static_cast<size_t>( k )];
		const double dy = directionY[static_cast<size_t>( k )];
		const double product = vectorLength * std::hypot( dx, dy );
		// Rounding can push the quotient just past 1, where acos has no value, hence the clamp. A
		// zero vector counts as angle 0 to every direction. Directions are signed: for vector (5,
		// 0), direction (3, 1) is 0.32 radians away and (-3, 1) is 2.82.
		const double angle = product == 0 ? 0.0 : std::fabs( std::acos( std::clamp( ( dx * vx + dy * vy ) / product, -1.0, 1.0 ) ) );
		if( angle < maxAngle ) {
			found.push_back( k );
		}
	}
}

// Adds to segments without clearing it, whereas FindDirectionsNear clears its own result.
void CImageLevel::CreateSegmentsNearDirection( const Twk::CPoint& start, const Twk::CPoint& vector, double maxAngle,
	Twk::CPointerArray<CImageSegment>& segments ) const
{
	Twk::CArray<int> near;
	FindDirectionsNear( vector, maxAngle, near );
	for( const int k : near ) {
		std::unique_ptr<CImageSegment> segment = CImageSegment::Create( *this, start, k, false );
		// Empty when the first step from start already leaves the bounds. A walk cut off later is
		// kept, marked as not open at its end.
		if( !segment->IsEmpty() ) {
			segments.push_back( std::move( segment ) );
		}
	}
}

} // namespace Image
