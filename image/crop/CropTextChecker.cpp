/*
 * Decides whether four page corners suit the detected text and returns a code with the united
 * region of the chosen text. Check first measures the text directions against the quadrangle's two
 * pairs of opposite sides; when fewer than half of the objects agree, it tries again with the
 * direction that dominates a length-weighted histogram. The agreeing objects are then grouped by
 * nearness, and the area of the largest groups that falls outside the quadrangle is compared with
 * the quadrangle's own area. The steps are static and pass their state as direction records, a bit
 * set over object indexes and lists of those indexes.
 */
#include "image/crop/CropTextChecker.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"
#include "image/skew/DetectedObjects.h"
#include "image/toolkit/Quadrangle.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <numeric>

namespace Image {

TWK_REGISTER_CLASS( CCropTextChecker, u"Image.CropTextChecker" );

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using Drennix::Geometry::CFVector;
using Drennix::Geometry::CHomogeneousPoint;
using Drennix::Geometry::CPolygon;

namespace {

constexpr double InfinityTolerance = 1e-8;
constexpr double SquaredLengthTolerance = 1e-16;

constexpr double Radians( double degrees )
{
	return degrees * std::numbers::pi / 180;
}

CFPoint PointOf( const Twk::CPoint& point )
{
	return CFPoint( point );
}

CFPoint Middle( const CDetectedSegment& segment )
{
	// The first coordinate is widened before the sum, so two values near the 32-bit limit cannot
	// overflow; x of 3 and 4 gives 3.5.
	return CFPoint( ( static_cast<double>( segment.First.x ) + segment.Second.x ) / 2, ( static_cast<double>( segment.First.y ) + segment.Second.y ) / 2 );
}

// The crossing of the record's two lines as its point, or its direction
// when they do not cross within the 32-bit plane.
void SetRecordPoint( CTextDirectionRecord& record )
{
	const CHomogeneousPoint crossing = Drennix::Geometry::GetIntersection( record.Line1, record.Line2 );
	if( crossing.W > InfinityTolerance ) {
		const double x = crossing.X / crossing.W;
		const double y = crossing.Y / crossing.W;
		// The range is tested before rounding because Point holds integer coordinates. Nearly
		// parallel sides can cross farther away than that, and then Line1 stands for the direction
		// instead.
		if( x >= INT_MIN && x <= INT_MAX && y >= INT_MIN && y <= INT_MAX ) {
			record.Kind = TDK_VanishingPoint;
			record.Point = CFPoint( x, y ).Round();
			return;
		}
	}
	record.Kind = TDK_Direction;
}

CFloatLine SideLine( const CPolygon& quadrangle, int side )
{
	const Drennix::Geometry::CSegment segment = quadrangle.GetSide( side );
	return CFloatLine( PointOf( segment.first ), PointOf( segment.second ) );
}

size_t CountBits( const Twk::CDynamicBitSet& bits )
{
	size_t count = 0;
	for( size_t i = bits.FindNextSet( 0 ); i < bits.Size(); i = bits.FindNextSet( i + 1 ) ) {
		count++;
	}
	return count;
}

// Fills the direction histogram with the objects inside the region (null:
// all); the number of objects entered.
int FillDirectionHistogram( const CCropTextChecker::CTextObjects& objects, const IRegion* region,
	std::array<double, CCropTextChecker::HistogramBinCount>& histogram )
{
	// Cleared on every call, so a second call over a wider set of objects starts afresh instead of
	// adding to the first.
	histogram.fill( 0 );
	int entered = 0;
	for( const Twk::CPtr<IDetectedTextObject>& object : objects ) {
		if( region != nullptr && !region->ContainsRect( object->GetBoundingRect() ) ) {
			continue;
		}
		const CDetectedSegment segment = object->GetDirectionSegment();
		double dx = static_cast<double>( segment.Second.x ) - segment.First.x;
		double dy = static_cast<double>( segment.Second.y ) - segment.First.y;
		// Segments drawn in opposite senses are folded together, so right-to-left and
		// left-to-right text share a bin. Vertical ones (dx of 0) are not folded: downward gives
		// -90 degrees and bin 0, upward gives 90 and the last bin.
		if( dx < 0 ) {
			dx = -dx;
			dy = -dy;
		}
		const double squaredLength = dx * dx + dy * dy;
		// A segment without length has no direction and would divide by zero below; it is not
		// counted as entered either.
		if( squaredLength < SquaredLengthTolerance ) {
			continue;
		}
		const double length = std::sqrt( squaredLength );
		// Rising text (y grows downwards) has a positive angle.
		const double degrees = std::asin( std::clamp( -dy / length, -1.0, 1.0 ) ) * 180 / std::numbers::pi;
		// Level text has 0 degrees and falls into bin 90 / 9 = 10. Exactly 90 degrees would give
		// bin 20, one past the end, hence the clamp to 19.
		const int bin = std::clamp( static_cast<int>( std::floor( ( degrees + 90 ) / CCropTextChecker::HistogramBinDegrees ) ), 0,
			CCropTextChecker::HistogramBinCount - 1 );
		// Weighted by length, so one long line outweighs several short fragments; the returned
		// count ignores length.
		histogram[static_cast<size_t>( bin )] += length;
		entered++;
	}
	return entered;
}

// An object's hull with its bounding box, for the neighbour test.
struct CObjectHull {
	bool Built = false;
	CPolygon Hull;
	Twk::CRect Box; // smallest and largest vertex coordinates
};

void BuildHull( const IDetectedTextObject& object, CObjectHull& hull )
{
	CFPolygon outline;
	object.GetOutline( outline );
	Twk::CArray<Twk::CPoint> vertices;
	vertices.reserve( static_cast<size_t>( outline.Size() ) );
	for( const CFPoint& vertex : outline ) {
		vertices.push_back( vertex.Round() );
	}
	hull.Hull = Drennix::Geometry::CreateConvexHull( vertices.data(), static_cast<int>( vertices.size() ) );
	hull.Hull.GetBoundingRect( hull.Box );
	hull.Built = true;
}

using UInt128 = unsigned __int128;

uint64_t Gap( int64_t firstMin, int64_t firstMax, int64_t secondMin, int64_t secondMax )
{
	// The distance between two intervals, 0 when they overlap: [0, 10] and [25, 30] give 15. The
	// 64-bit arguments keep differences of 32-bit coordinates from overflowing.
	return static_cast<uint64_t>( std::max<int64_t>( { 0, secondMin - firstMax, firstMin - secondMax } ) );
}

// Whether the hulls lie closer than the limit (its square given); hulls
// without vertices are nobody's neighbours.
bool AreNeighbours( const CObjectHull& first, const CObjectHull& second, uint64_t squaredLimit )
{
	if( first.Hull.IsEmpty() || second.Hull.IsEmpty() ) {
		return false;
	}
	// The boxes hold the hulls: boxes that far apart decide without the hulls.
	const UInt128 dx = Gap( first.Box.left, first.Box.right, second.Box.left, second.Box.right );
	// Each gap can take 32 bits, so the sum of two squares may need more than 64; hence the
	// 128-bit type.
	const UInt128 dy = Gap( first.Box.top, first.Box.bottom, second.Box.top, second.Box.bottom );
	if( dx * dx + dy * dy >= squaredLimit ) {
		return false;
	}
	// Hulls that touch or cross are at distance 0, which is below every limit except 0 itself.
	if( Drennix::Geometry::HasIntersection( first.Hull, second.Hull ) ) {
		return squaredLimit > 0;
	}
	return Drennix::Geometry::SquaredDistance( first.Hull, second.Hull ) < Drennix::Geometry::CSquaredDistance( squaredLimit, 1 );
}

} // namespace

int CCropTextChecker::CheckCrop( const std::array<Twk::CPoint, 4>& corners, const IDetectedObjectsCollection* objects )
{
	return Check( objects, corners ).Code;
}

CCropTextCheckResult CCropTextChecker::CheckCropWithRegion( CCropTextCheckResult& result, const IDetectedObjectsCollection* objects,
	const std::array<Twk::CPoint, 4>& corners )
{
	result = Check( objects, corners );
	return result;
}

CCropTextCheckResult CCropTextChecker::Check( const IDetectedObjectsCollection* collection, const std::array<Twk::CPoint, 4>& corners ) const
{
	TWK_ASSERT( collection != nullptr );
	const int count = collection->GetCount();
	// Without objects the default result is returned, CTC_Fits with a null region, before the
	// corners are looked at.
	if( count <= 0 ) {
		return CCropTextCheckResult();
	}
	CTextObjects objects;
	objects.reserve( static_cast<size_t>( count ) );
	for( int i = 0; i < count; i++ ) {
		const Twk::CPtr<IDetectedObject> object = collection->GetAt( i );
		TWK_ASSERT( object != nullptr );
		objects.push_back( Twk::CheckedCast<IDetectedTextObject>( object ) );
	}
	const Twk::CPtr<IRegion> quadrangle = CreateObject<IRegion>( u"Image.Region" );
	quadrangle->AssignPolygon( corners.data(), static_cast<int>( corners.size() ) );

	// The text directions, explained by the quadrangle or by the dominant one.
	CTextDirectionRecord a;
	CTextDirectionRecord b;
	MakeSideRecords( corners, a, b );
	Twk::CDynamicBitSet agreeing = GetAgreeingObjects( objects, a, b );
	const size_t total = objects.size();
	int code = CTC_Fits;
	// Doubling the count avoids a fraction: 5 agreeing of 10 are enough, 5 of 11 are not (10 <
	// 11).
	if( 2 * CountBits( agreeing ) < total ) {
		code = CTC_DominantDirection;
		GetDominantDirectionRecords( objects, quadrangle.Ptr(), a, b );
		// Must come before the second agreement test, since AgreesWithRecord asserts on records of
		// unknown kind.
		if( a.Kind == TDK_Unknown || b.Kind == TDK_Unknown ) {
			return CCropTextCheckResult{ nullptr, CTC_Rejected };
		}
		agreeing = GetAgreeingObjects( objects, a, b );
		if( 2 * CountBits( agreeing ) < total ) {
			return CCropTextCheckResult{ nullptr, CTC_Rejected };
		}
	}

	// The large groups of agreeing text must lie inside the quadrangle.
	const Twk::CPtr<IRegion> text = CreateObject<IRegion>( u"Image.Region" );
	// When no group is large enough, nothing is united and the outside area cannot reject the
	// crop.
	for( const int index : SelectLargestGroups( GroupTextObjects( objects, agreeing ) ) ) {
		const Twk::CPtr<IRegion> region = objects[static_cast<size_t>( index )]->GetRegion();
		TWK_ASSERT( region != nullptr );
		text->Unite( region.Ptr() );
	}
	// Subtracting from a clone keeps the returned region whole, with the part that sticks out.
	const Twk::CPtr<IRegion> outside = text->Clone();
	outside->Subtract( quadrangle.Ptr() );
	const double quadrangleArea = quadrangle->GetArea();
	// The limit is relative to the quadrangle: with an area of 1000000, text outside must cover
	// less than 1000.
	const double outsideArea = outside->GetArea();
	// An empty quadrangle holds nothing (the ratio would not be a number).
	if( !( quadrangleArea > 0 ) || !( outsideArea / quadrangleArea < MaxOutsideRatio ) ) {
		code = CTC_Rejected;
	}
	// A rejection at this stage still carries the text region, unlike the two direction rejections
	// above, which return null.
	return CCropTextCheckResult{ text, code };
}

void CCropTextChecker::MakeSideRecords( const std::array<Twk::CPoint, 4>& corners, CTextDirectionRecord& a, CTextDirectionRecord& b )
{
	CPolygon quadrangle( corners.data(), static_cast<int>( corners.size() ) );
	TWK_ASSERT( quadrangle.Size() == 4 );
	if( !SortQuadrangleCorners( quadrangle ) ) {
		TWK_INTERNAL_ERROR( "the corners do not form a convex quadrangle" );
	}
	a = CTextDirectionRecord();
	b = CTextDirectionRecord();
	a.Line1 = SideLine( quadrangle, 3 );
	a.Line2 = SideLine( quadrangle, 1 );
	b.Line1 = SideLine( quadrangle, 0 );
	b.Line2 = SideLine( quadrangle, 2 );
	// An upright rectangle has no crossing for either pair, so both records become directions: a
	// vertical from the left side, b horizontal from the top.
	SetRecordPoint( a );
	SetRecordPoint( b );
}

bool CCropTextChecker::AgreesWithRecord( const IDetectedTextObject& object, const CTextDirectionRecord& record )
{
	TWK_ASSERT( record.Kind == TDK_VanishingPoint || record.Kind == TDK_Direction );
	const CDetectedSegment segment = object.GetDirectionSegment();
	const CFPoint start = PointOf( segment.First );
	const CFPoint end = PointOf( segment.Second );
	if( Drennix::Geometry::IsEqual( start, end ) ) {
		return false;
	}
	const CFloatLine direction( start, end );
	// Serves a direction record as it is; for a vanishing point it is replaced by a line that
	// depends on where the object lies.
	CFloatLine reference = record.Line1;
	if( record.Kind == TDK_VanishingPoint ) {
		const CFPoint middle = Middle( segment );
		const CFPoint point = PointOf( record.Point );
		if( Drennix::Geometry::IsEqual( middle, point ) ) {
			return false;
		}
		reference = CFloatLine( middle, point );
	}
	return std::acos( Drennix::Geometry::CosAngle( direction, reference ) ) * 180 / std::numbers::pi < MaxAgreementDegrees;
}

Twk::CDynamicBitSet CCropTextChecker::GetAgreeingObjects( const CTextObjects& objects, const CTextDirectionRecord& a, const CTextDirectionRecord& b )
{
	Twk::CDynamicBitSet agreeing( objects.size() );
	// Returns before AgreesWithRecord, which asserts on such a record.
	if( a.Kind == TDK_NotSet || b.Kind == TDK_NotSet ) {
		return agreeing;
	}
	for( size_t i = 0; i < objects.size(); i++ ) {
		// Either record is enough, so text running along the page and text running across it both
		// count.
		if( AgreesWithRecord( *objects[i], a ) || AgreesWithRecord( *objects[i], b ) ) {
			agreeing.Set( i );
		}
	}
	return agreeing;
}

void CCropTextChecker::GetDominantDirectionRecords( const CTextObjects& objects, const IRegion* region, CTextDirectionRecord& a,
	CTextDirectionRecord& b )
{
	a = CTextDirectionRecord();
	b = CTextDirectionRecord();
	std::array<double, HistogramBinCount> histogram;
	// The histogram used below is that of the last call made. With 9 usable objects inside the
	// region and 12 overall, all 12 decide; with 10 inside, those alone do. A null region already
	// means all objects, so a second pass is skipped.
	if( FillDirectionHistogram( objects, region, histogram ) < MinDirectionObjects &&
		( region == nullptr || FillDirectionHistogram( objects, nullptr, histogram ) < MinDirectionObjects ) ) {
		a.Kind = TDK_Unknown;
		b.Kind = TDK_Unknown;
		return;
	}
	// The best pair of neighbouring bins (bin 0 pairs with the last); θb is
	// the edge between them.
	int best = 0;
	double bestSum = -1;
	for( int bin = 0; bin < HistogramBinCount; bin++ ) {
		const double sum = histogram[static_cast<size_t>( ( bin + HistogramBinCount - 1 ) % HistogramBinCount )] + histogram[static_cast<size_t>( bin )];
		// Strict, so the lowest bin wins a tie. Perfectly level text fills bin 10 alone, the pairs
		// ending in 10 and 11 tie, and 10 gives the exact angle 10 * 9 - 90 = 0.
		if( sum > bestSum ) {
			bestSum = sum;
			best = bin;
		}
	}
	const double angle = Radians( best * HistogramBinDegrees - 90 );
	const CFPoint origin( 0, 0 );
	b.Kind = TDK_Direction;
	// The sine is negated because y grows downwards while rising text has a positive angle. Only
	// the angle of the line is compared later, so it may pass through the origin.
	b.Line1 = CFloatLine::CreateByDirection( CFVector( std::cos( angle ), -std::sin( angle ) ), origin );
	a.Kind = TDK_Direction;
	// Perpendicular to b: at 0 degrees b runs along (1, 0) and a along (0, 1).
	a.Line1 = CFloatLine::CreateByDirection( CFVector( std::sin( angle ), std::cos( angle ) ), origin );
}

int CCropTextChecker::GetMedianTextHeight( const CTextObjects& objects )
{
	TWK_ASSERT( !objects.empty() );
	Twk::CArray<int> heights;
	heights.reserve( objects.size() );
	for( const Twk::CPtr<IDetectedTextObject>& object : objects ) {
		// Measured between the midpoints of the upper and lower segments, so tilted text does not
		// gain height as its bounding box would.
		const CFPoint upper = Middle( object->GetUpperSegment() );
		const CFPoint lower = Middle( object->GetLowerSegment() );
		heights.push_back( Drennix::Geometry::RoundToInt( std::hypot( lower.x - upper.x, lower.y - upper.y ) ) );
	}
	std::sort( heights.begin(), heights.end() );
	// The upper middle for an even count: 10, 12, 14, 30 give 14.
	return heights[heights.size() / 2];
}

CCropTextChecker::CGroups CCropTextChecker::GroupTextObjects( const CTextObjects& objects, const Twk::CDynamicBitSet& marked )
{
	TWK_ASSERT( marked.Size() == objects.size() );
	CGroups groups;
	if( marked.IsEmpty() ) {
		return groups;
	}
	// Twice the height, squared: below 2^64 for every 32-bit height.
	const uint64_t limit = 2 * static_cast<uint64_t>( GetMedianTextHeight( objects ) );
	// The height is the median of all objects, marked or not. A height of 20 gives a limit of 40
	// and a squared limit of 1600.
	const uint64_t squaredLimit = limit * limit;
	Twk::CArray<CObjectHull> hulls( objects.size() );
	// Hulls are built on first use and kept, so unmarked objects cost nothing and marked ones are
	// built once.
	const auto hullOf = [&]( size_t i ) -> const CObjectHull& {
		if( !hulls[i].Built ) {
			BuildHull( *objects[i], hulls[i] );
		}
		return hulls[i];
	};

	// Depth-first over the objects still marked, lowest index first.
	Twk::CDynamicBitSet left = marked;
	Twk::CArray<size_t> stack;
	// Going on from start + 1 is enough: every lower index has been cleared by then.
	for( size_t start = left.FindNextSet( 0 ); start < left.Size(); start = left.FindNextSet( start + 1 ) ) {
		Twk::CArray<int>& group = groups.emplace_back();
		left.Reset( start );
		stack.push_back( start );
		while( !stack.empty() ) {
			const size_t i = stack.back();
			stack.pop_back();
			group.push_back( static_cast<int>( i ) );
			for( size_t j = left.FindNextSet( 0 ); j < left.Size(); j = left.FindNextSet( j + 1 ) ) {
				if( AreNeighbours( hullOf( i ), hullOf( j ), squaredLimit ) ) {
					// Cleared when stacked, not when popped, so an object near several members
					// enters one group once.
					left.Reset( j );
					stack.push_back( j );
				}
			}
		}
	}
	return groups;
}

Twk::CArray<int> CCropTextChecker::SelectLargestGroups( const CGroups& groups )
{
	// Largest first; groups of equal size in the order found.
	Twk::CArray<size_t> order( groups.size() );
	std::iota( order.begin(), order.end(), size_t{ 0 } );
	std::stable_sort( order.begin(), order.end(), [&groups]( size_t x, size_t y ) { return groups[x].size() > groups[y].size(); } );
	Twk::CArray<int> selected;
	for( size_t k = 0; k < order.size() && k < static_cast<size_t>( MaxSelectedGroups ); k++ ) {
		const Twk::CArray<int>& group = groups[order[k]];
		// Groups of 12, 9 and 8 yield the 21 indexes of the first two.
		if( group.size() >= MinGroupSize ) {
			selected.insert( selected.end(), group.begin(), group.end() );
		}
	}
	return selected;
}

} // namespace Image
