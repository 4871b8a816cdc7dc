/*
 * Keeps a sampled curve and the straight line fitted to it, which is worked out when the ends are
 * first asked for. The ends are cached behind endsValid: Initialize clears the flag, SetEnds sets
 * it with given ends, and UpdateEnds fits and sets it while it is clear. Reversed, transposed and
 * scaled copies bring the source's ends up to date, then go through Initialize, SetEnds and
 * CopySidesTo, so a copy needs no fit of its own. SetStraight comes last when a curve is built,
 * since Initialize and SetEnds refuse a straight curve.
 */
#include "image/lines/ImageCurve.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "core/drennix/geometry/Point.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Image {

TWK_REGISTER_CLASS( CImageCurve, u"Image.ImageCurve" );

namespace {

constexpr int CurrentCurveVersion = 0;

// a and b in the order of their major axis (x when they differ more in x);
// on a tie of that coordinate b comes first.
void OrderEnds( const Twk::CPoint& a, const Twk::CPoint& b, Twk::CPoint& first, Twk::CPoint& second )
{
	// The differences are taken in 64 bits, as two 32-bit coordinates can lie further apart than
	// 32 bits hold. Equal differences count as along y, so (4, 0) comes before (0, 4).
	const bool alongX = std::abs( int64_t{ a.x } - b.x ) > std::abs( int64_t{ a.y } - b.y );
	const bool aFirst = alongX ? a.x < b.x : a.y < b.y;
	// first is written before the inputs are read again, so it must not refer to a or b.
	first = aFirst ? a : b;
	second = aFirst ? b : a;
}

int Round( double value )
{
	return Drennix::Geometry::RoundToInt( value );
}

} // namespace

void CImageCurve::Initialize( const Twk::CArray<CCurvePoint>& newPoints, const Twk::CArray<Twk::CPoint>& newNodes, double newLength )
{
	TWK_ASSERT( newPoints.size() >= 2 && newNodes.size() >= 2 && newLength > 0 && !straight );
	// A caller may hand back this curve's own arrays, which GetPoints and GetNodes return by
	// reference; those are already in place.
	if( &newPoints != &points ) {
		points = newPoints;
	}
	if( &newNodes != &nodes ) {
		nodes = newNodes;
	}
	// Summed in 64 bits and then capped: at weight 255 some 8.4 million points pass INT32_MAX.
	int64_t sum = 0;
	for( const CCurvePoint& point : points ) {
		sum += point.Weight;
	}
	totalWeight = static_cast<int32_t>( std::min<int64_t>( sum, INT32_MAX ) );
	length = newLength;
	endsValid = false;
}

// First in the order given to Initialize; GetEnds orders by position instead, so its first end may
// lie at the other side.
CCurvePoint CImageCurve::GetFirstPoint() const
{
	TWK_ASSERT( !points.empty() );
	return points.front();
}

CCurvePoint CImageCurve::GetLastPoint() const
{
	TWK_ASSERT( !points.empty() );
	return points.back();
}

int CImageCurve::GetTotalWeight() const
{
	TWK_ASSERT( !straight );
	return totalWeight;
}

double CImageCurve::GetAverageWeight() const
{
	TWK_ASSERT( !straight );
	return points.empty() ? 0.0 : static_cast<double>( totalWeight ) / static_cast<double>( points.size() );
}

// Not const, since it may have to run the fit. At exactly 45 degrees the answer is false.
bool CImageCurve::IsHorizontal()
{
	UpdateEnds();
	return std::abs( int64_t{ firstEnd.x } - secondEnd.x ) > std::abs( int64_t{ firstEnd.y } - secondEnd.y );
}

void CImageCurve::GetEnds( Twk::CPoint& first, Twk::CPoint& second )
{
	UpdateEnds();
	first = firstEnd;
	second = secondEnd;
}

// The given ends stand in for the fit until the next Initialize, and may come in either order.
void CImageCurve::SetEnds( const Twk::CPoint& a, const Twk::CPoint& b )
{
	TWK_ASSERT( !straight );
	OrderEnds( a, b, firstEnd, secondEnd );
	endsValid = true;
}

// The weighted least-squares line through the points (weights Weight / 256),
// as y = k x + c when the first and last points differ more in x, else as
// x = k y + c, cut at the first and last points' independent coordinates.
void CImageCurve::UpdateEnds()
{
	if( endsValid ) {
		return;
	}
	TWK_ASSERT( points.size() >= 2 );
	const Twk::CPoint a = points.front().Point;
	const Twk::CPoint b = points.back().Point;
	// Two points are their own line. Returning here also lets weights of 0 through, which would
	// make det 0 below.
	if( points.size() == 2 ) {
		OrderEnds( a, b, firstEnd, secondEnd );
		endsValid = true;
		return;
	}
	const bool horizontalFit = std::abs( int64_t{ a.y } - b.y ) < std::abs( int64_t{ a.x } - b.x );
	double suu = 0;
	double su1 = 0;
	double s11 = 0;
	double suv = 0;
	double sv1 = 0;
	for( const CCurvePoint& point : points ) {
		// Each product below holds w twice, so a point counts with Weight / 256, and one of weight
		// 0 not at all.
		const double w = std::sqrt( point.Weight / 256.0 );
		const double u = horizontalFit ? point.Point.x : point.Point.y;
		const double v = horizontalFit ? point.Point.y : point.Point.x;
		suu += ( w * u ) * ( w * u );
		su1 += ( w * u ) * w;
		s11 += w * w;
		suv += ( w * v ) * ( w * u );
		sv1 += ( w * v ) * w;
	}
	// 0 when all weights are 0 or when the weighted points share one u, as no slope can be told
	// then.
	const double det = s11 * suu - su1 * su1;
	if( det == 0 ) {
		TWK_INTERNAL_ERROR( "the curve's points fit no line" );
	}
	// Example: (0, 0), (1, 3), (2, 0) of weight 64 each give s11, su1, suv and sv1 0.75 and suu
	// 1.25, so det is 0.375, k is 0, c is 1 and the ends are (0, 1) and (2, 1), neither of them a
	// point of the curve.
	const double k = ( suv * s11 - sv1 * su1 ) / det;
	const double c = ( sv1 * suu - suv * su1 ) / det;
	const int uA = horizontalFit ? a.x : a.y;
	const int uB = horizontalFit ? b.x : b.y;
	const int uMin = std::min( uA, uB );
	const int uMax = std::max( uA, uB );
	const int vMin = Round( k * uMin + c );
	const int vMax = Round( k * uMax + c );
	const Twk::CPoint p = horizontalFit ? Twk::CPoint( uMin, vMin ) : Twk::CPoint( vMin, uMin );
	const Twk::CPoint q = horizontalFit ? Twk::CPoint( uMax, vMax ) : Twk::CPoint( vMax, uMax );
	// Ordered afresh, because the fitted line can be steeper than the span from first to last
	// point that chose horizontalFit.
	OrderEnds( p, q, firstEnd, secondEnd );
	endsValid = true;
}

void CImageCurve::CopySidesTo( IImageCurve& curve ) const
{
	curve.SetFirstSideColor( firstSideColor );
	curve.SetSecondSideColor( secondSideColor );
}

// Turns round the points and nodes only: ends and side colours go by position, not by the order of
// the points, so they carry over as they are.
void CImageCurve::CreateReversed( Twk::CPtr<IImageCurve>& result )
{
	UpdateEnds();
	const bool horizontal = std::abs( int64_t{ firstEnd.x } - secondEnd.x ) > std::abs( int64_t{ firstEnd.y } - secondEnd.y );
	TWK_ASSERT( horizontal ? firstEnd.x <= secondEnd.x : firstEnd.y <= secondEnd.y );
	const Twk::CPtr<CImageCurve> curve = new CImageCurve;
	curve->Initialize( Twk::CArray<CCurvePoint>( points.rbegin(), points.rend() ), Twk::CArray<Twk::CPoint>( nodes.rbegin(), nodes.rend() ),
		length );
	curve->SetEnds( firstEnd, secondEnd );
	CopySidesTo( *curve );
	result = curve;
}

void CImageCurve::CreateTransposed( Twk::CPtr<IImageCurve>& result )
{
	UpdateEnds();
	Twk::CArray<CCurvePoint> newPoints = points;
	for( CCurvePoint& point : newPoints ) {
		std::swap( point.Point.x, point.Point.y );
		// The gradient components belong to the axes and have to change places with them.
		std::swap( point.GradientX, point.GradientY );
	}
	Twk::CArray<Twk::CPoint> newNodes = nodes;
	for( Twk::CPoint& node : newNodes ) {
		std::swap( node.x, node.y );
	}
	const Twk::CPtr<CImageCurve> curve = new CImageCurve;
	curve->Initialize( newPoints, newNodes, length );
	// SetEnds may swap these: on a diagonal, (4, 0) and (0, 4) become (0, 4) and (4, 0), and the
	// smaller y must come first again.
	curve->SetEnds( Twk::CPoint( firstEnd.y, firstEnd.x ), Twk::CPoint( secondEnd.y, secondEnd.x ) );
	// Right of a vertical curve becomes below a horizontal one, so the first side stays the first.
	CopySidesTo( *curve );
	result = curve;
}

void CImageCurve::CreateScaled( Twk::CPtr<IImageCurve>& result, double factor )
{
	TWK_ASSERT( factor > 0 );
	UpdateEnds();
	const auto scale = [factor]( const Twk::CPoint& point ) {
		// At factor 2 coordinate 3 becomes 7; at factor 0.5 coordinate 6 gives 3.25 and becomes 3.
		return Twk::CPoint( Round( ( point.x + 0.5 ) * factor ), Round( ( point.y + 0.5 ) * factor ) );
	};
	Twk::CArray<CCurvePoint> newPoints = points;
	for( CCurvePoint& point : newPoints ) {
		// Points that fall on one pixel are all kept, with weights and gradients unscaled, so
		// count and total weight stay the same.
		point.Point = scale( point.Point );
	}
	Twk::CArray<Twk::CPoint> newNodes = nodes;
	for( Twk::CPoint& node : newNodes ) {
		node = scale( node );
	}
	const Twk::CPtr<CImageCurve> curve = new CImageCurve;
	curve->Initialize( newPoints, newNodes, length * factor );
	// Scaled rather than fitted again: a small factor can bring all points onto one coordinate,
	// where the fit fails.
	curve->SetEnds( scale( firstEnd ), scale( secondEnd ) );
	CopySidesTo( *curve );
	result = curve;
}

// The order of the fields is the format, so both halves must change together. Ends not yet
// computed are stored with endsValid false and are fitted after loading.
void CImageCurve::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentCurveVersion );
	if( archive.IsStoring() ) {
		archive << totalWeight << straight << static_cast<int32_t>( points.size() );
		for( const CCurvePoint& point : points ) {
			archive << point.Point.x << point.Point.y << point.Weight << point.GradientX << point.GradientY;
		}
		archive << length << firstEnd.x << firstEnd.y << secondEnd.x << secondEnd.y << endsValid << static_cast<int32_t>( nodes.size() );
		for( const Twk::CPoint& node : nodes ) {
			archive << node.x << node.y;
		}
		archive << firstSideColor << secondSideColor;
		return;
	}
	// Read whole before anything changes.
	CImageCurve loaded;
	int32_t count = 0;
	archive >> loaded.totalWeight >> loaded.straight >> count;
	// Tested before the cast below, which would turn -1 into a huge unsigned count.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// A stored point takes 4 + 4 + 1 + 4 + 4 = 17 bytes; the padding of the struct is not written.
	// The check comes before the resize that relies on the count.
	archive.CheckCount( static_cast<uint64_t>( count ), 17 );
	loaded.points.resize( static_cast<size_t>( count ) );
	for( CCurvePoint& point : loaded.points ) {
		archive >> point.Point.x >> point.Point.y >> point.Weight >> point.GradientX >> point.GradientY;
	}
	archive >> loaded.length >> loaded.firstEnd.x >> loaded.firstEnd.y >> loaded.secondEnd.x >> loaded.secondEnd.y >> loaded.endsValid >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( count ), 8 );
	loaded.nodes.resize( static_cast<size_t>( count ) );
	for( Twk::CPoint& node : loaded.nodes ) {
		archive >> node.x >> node.y;
	}
	archive >> loaded.firstSideColor >> loaded.secondSideColor;
	totalWeight = loaded.totalWeight;
	straight = loaded.straight;
	points = std::move( loaded.points );
	length = loaded.length;
	firstEnd = loaded.firstEnd;
	secondEnd = loaded.secondEnd;
	endsValid = loaded.endsValid;
	nodes = std::move( loaded.nodes );
	firstSideColor = loaded.firstSideColor;
	secondSideColor = loaded.secondSideColor;
}

void CreateStraightCurve( Twk::CPtr<IImageCurve>& result, const Twk::CPoint& a, const Twk::CPoint& b )
{
	TWK_ASSERT( a != b );
	const Twk::CPtr<CImageCurve> curve = new CImageCurve;
	CCurvePoint first;
	first.Point = a;
	CCurvePoint second;
	second.Point = b;
	// The length must be above 0, hence a != b; (0, 0) to (3, 4) gives 5. The coordinates become
	// doubles before subtracting, so the difference cannot overflow.
	curve->Initialize( { first, second }, { a, b }, std::hypot( double( b.x ) - a.x, double( b.y ) - a.y ) );
	curve->SetEnds( a, b );
	curve->SetStraight( true );
	result = curve;
}

} // namespace Image
