// The coordinate converters of the sibling module, their chain and their
// creator. Axis-aligned steps map exactly in 64-bit integers; free-angle
// rotations and homographies map in doubles and rasterise regions by pixel
// centres.
#include "siblings/transform/CoordinatesConverters.h"

#include "image/model/ImagesCreator.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/PerspectiveMatrix.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/Rational.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace ImageSiblings {

namespace {

using Drennix::Geometry::CFPoint;
using Image::ICompoundCoordinatesConverter;
using Image::ICoordinatesConverter;
using Image::IRegion;

// Bounds of the axis maps' integers, which keep every product within 64 bits
// for any 32-bit coordinate.
constexpr int64_t MaxAxisFactor = 1 << 17;
constexpr int64_t MaxAxisOffset = 1 << 24;

bool IsValidSize( const Twk::CSize& size )
{
	return size.cx >= 1 && size.cx <= Image::MaxImageSide && size.cy >= 1 && size.cy <= Image::MaxImageSide;
}

void SerializeSize( Twk::CArchive& archive, Twk::CSize& size, bool allowUnsized = false )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( size.cx ) << static_cast<int32_t>( size.cy );
		return;
	}
	int32_t cx = 0;
	int32_t cy = 0;
	archive >> cx >> cy;
	const Twk::CSize loaded( cx, cy );
	if( !IsValidSize( loaded ) && !( allowUnsized && loaded == Twk::CSize() ) ) {
		archive.ThrowBadArchive();
	}
	size = loaded;
}

int64_t FloorDiv( int64_t a, int64_t b )
{
	int64_t q = a / b;
	if( a % b != 0 && ( ( a < 0 ) != ( b < 0 ) ) ) {
		q--;
	}
	return q;
}

int64_t CeilDiv( int64_t a, int64_t b )
{
	return -FloorDiv( -a, b );
}

int Saturated( int64_t value )
{
	return static_cast<int>( std::clamp<int64_t>( value, INT_MIN, INT_MAX ) );
}

// Floor and ceiling of a floating coordinate within the 32-bit range; values
// within 1e-9 of an integer count as that integer, so that the rounding noise
// of a floating step does not grow a rectangle by a pixel.
double Snapped( double value )
{
	const double nearest = std::round( value );
	return std::fabs( value - nearest ) < 1e-9 ? nearest : value;
}

int FloorToInt( double value )
{
	const double f = std::floor( value );
	if( !( f > static_cast<double>( INT_MIN ) ) ) {
		return INT_MIN;
	}
	return f < static_cast<double>( INT_MAX ) ? static_cast<int>( f ) : INT_MAX;
}

int CeilToInt( double value )
{
	const double c = std::ceil( value );
	if( !( c > static_cast<double>( INT_MIN ) ) ) {
		return INT_MIN;
	}
	return c < static_cast<double>( INT_MAX ) ? static_cast<int>( c ) : INT_MAX;
}

Twk::CRect BoundingPixels( const CFPoint* corners, int count )
{
	double left = corners[0].x;
	double right = corners[0].x;
	double top = corners[0].y;
	double bottom = corners[0].y;
	for( int i = 1; i < count; i++ ) {
		left = std::min( left, corners[i].x );
		right = std::max( right, corners[i].x );
		top = std::min( top, corners[i].y );
		bottom = std::max( bottom, corners[i].y );
	}
	return Twk::CRect( FloorToInt( Snapped( left ) ), FloorToInt( Snapped( top ) ), CeilToInt( Snapped( right ) ),
		CeilToInt( Snapped( bottom ) ) );
}

void GetRegionRects( const IRegion* region, std::vector<Twk::CRect>& rects )
{
	TWK_ASSERT( region != nullptr );
	region->GetRects( rects );
}

///////////////////////////////////////////////////////////////////////////////
// Axis-aligned steps.

// Result coordinate r = (N s + M) / D of a source coordinate s; D > 0, N != 0.
struct CAxisMap {
	int64_t N = 1;
	int64_t M = 0;
	int64_t D = 1;

	static CAxisMap Reduced( int64_t n, int64_t m, int64_t d )
	{
		TWK_ASSERT( n != 0 && d != 0 );
		if( d < 0 ) {
			n = -n;
			m = -m;
			d = -d;
		}
		const int64_t g = std::gcd( std::gcd( n, m ), d );
		return CAxisMap{ n / g, m / g, d / g };
	}
	bool IsValid() const
	{
		return N != 0 && D > 0 && N >= -MaxAxisFactor && N <= MaxAxisFactor && D <= MaxAxisFactor && M >= -MaxAxisOffset
			&& M <= MaxAxisOffset;
	}
	// s = (D r - M) / N.
	CAxisMap Inverse() const { return Reduced( D, -M, N ); }

	double Position( double s ) const { return ( static_cast<double>( N ) * s + static_cast<double>( M ) ) / static_cast<double>( D ); }
	// The pixel holding the image of the centre of pixel s.
	int Pixel( int s ) const { return Saturated( FloorDiv( N * ( 2 * static_cast<int64_t>( s ) + 1 ) + 2 * M, 2 * D ) ); }
	// The pixels holding the image of [lo, hi), rounded outward.
	void Interval( int lo, int hi, int& outLo, int& outHi ) const
	{
		int64_t a = N * lo + M;
		int64_t b = N * hi + M;
		if( a > b ) {
			std::swap( a, b );
		}
		outLo = Saturated( FloorDiv( a, D ) );
		outHi = Saturated( CeilDiv( b, D ) );
	}

	void Serialize( Twk::CArchive& archive )
	{
		archive.Serialize( N );
		archive.Serialize( M );
		archive.Serialize( D );
		if( archive.IsLoading() && !IsValid() ) {
			archive.ThrowBadArchive();
		}
	}
};

// Result axis k takes source axis k, or the other one when swapped.
class COrthogonalConverter : public ICoordinatesConverter {
public:
	COrthogonalConverter() = default;
	COrthogonalConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize, bool swap, const CAxisMap& x, const CAxisMap& y ) :
		sourceSize( sourceSize ),
		resultSize( resultSize ),
		swap( swap ),
		forward{ x, y }
	{
		TWK_ASSERT( IsValidSize( sourceSize ) && IsValidSize( resultSize ) );
		TWK_ASSERT( x.IsValid() && y.IsValid() );
		UpdateBackward();
	}

	Twk::CSize GetSourceSize() const override { return sourceSize; }
	Twk::CSize GetResultSize() const override { return resultSize; }
	CFPoint ForwardPosition( const CFPoint& position ) const override { return MapPosition( forward, position ); }
	CFPoint BackwardPosition( const CFPoint& position ) const override { return MapPosition( backward, position ); }
	Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const override { return MapPoint( forward, point ); }
	Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const override { return MapPoint( backward, point ); }
	Twk::CRect ForwardRect( const Twk::CRect& rect ) const override { return MapRect( forward, rect ); }
	Twk::CRect BackwardRect( const Twk::CRect& rect ) const override { return MapRect( backward, rect ); }
	void ForwardRegion( IRegion* region ) const override { MapRegion( forward, region ); }
	void BackwardRegion( IRegion* region ) const override { MapRegion( backward, region ); }

	Twk::CPtr<ICoordinatesConverter> Inverse() const
	{
		return Twk::CPtr<ICoordinatesConverter>( new COrthogonalConverter( resultSize, sourceSize, swap, backward[0], backward[1] ) );
	}

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		COrthogonalConverter loaded = *this;
		SerializeSize( archive, loaded.sourceSize );
		SerializeSize( archive, loaded.resultSize );
		archive.Serialize( loaded.swap );
		loaded.forward[0].Serialize( archive );
		loaded.forward[1].Serialize( archive );
		if( archive.IsLoading() ) {
			loaded.UpdateBackward();
			*this = loaded;
		}
	}

private:
	Twk::CSize sourceSize{ 1, 1 };
	Twk::CSize resultSize{ 1, 1 };
	bool swap = false;
	CAxisMap forward[2];
	CAxisMap backward[2];

	// The inverse keeps the swap: the source axis of result axis k is the
	// result axis of source axis k.
	void UpdateBackward()
	{
		backward[0] = forward[0].Inverse();
		backward[1] = forward[1].Inverse();
		if( swap ) {
			std::swap( backward[0], backward[1] );
		}
	}

	CFPoint MapPosition( const CAxisMap* axes, const CFPoint& p ) const
	{
		return CFPoint( axes[0].Position( swap ? p.y : p.x ), axes[1].Position( swap ? p.x : p.y ) );
	}
	Twk::CPoint MapPoint( const CAxisMap* axes, const Twk::CPoint& p ) const
	{
		return Twk::CPoint( axes[0].Pixel( swap ? p.y : p.x ), axes[1].Pixel( swap ? p.x : p.y ) );
	}
	Twk::CRect MapRect( const CAxisMap* axes, const Twk::CRect& rect ) const
	{
		if( rect.IsEmpty() ) {
			return Twk::CRect();
		}
		Twk::CRect result;
		axes[0].Interval( swap ? rect.top : rect.left, swap ? rect.bottom : rect.right, result.left, result.right );
		axes[1].Interval( swap ? rect.left : rect.top, swap ? rect.right : rect.bottom, result.top, result.bottom );
		return result;
	}
	void MapRegion( const CAxisMap* axes, IRegion* region ) const
	{
		std::vector<Twk::CRect> rects;
		GetRegionRects( region, rects );
		for( Twk::CRect& rect : rects ) {
			rect = MapRect( axes, rect );
		}
		region->AssignRects( rects );
	}
};

///////////////////////////////////////////////////////////////////////////////
// Free-angle rotations.

// (x, y) -> (X0 + Xx x + Xy y, Y0 + Yx x + Yy y).
struct CAffine {
	double X0 = 0;
	double Xx = 1;
	double Xy = 0;
	double Y0 = 0;
	double Yx = 0;
	double Yy = 1;

	CFPoint operator()( const CFPoint& p ) const { return CFPoint( X0 + Xx * p.x + Xy * p.y, Y0 + Yx * p.x + Yy * p.y ); }
	// The weight of a homogeneous image: an affine map sends nothing to infinity.
	double W( const CFPoint& ) const { return 1; }
};

// Whether the centre of pixel (x, y) maps, through back, into the rectangle.
bool CentreMapsInto( const CAffine& back, int x, int y, const Twk::CRect& rect )
{
	const CFPoint p = back( CFPoint( x + 0.5, y + 0.5 ) );
	const double u = Snapped( p.x );
	const double v = Snapped( p.y );
	return rect.left <= u && u < rect.right && rect.top <= v && v < rect.bottom;
}

// Bounds of the x with lo <= base + slope (x + 1/2) < hi, to a pixel or so;
// false when there is clearly none.
bool EstimateSpan( double base, double slope, double lo, double hi, double& first, double& last )
{
	const double at = base + slope * 0.5;
	if( slope == 0 ) {
		return lo - 1e-6 <= at && at < hi + 1e-6;
	}
	if( slope > 0 ) {
		first = std::max( first, std::ceil( ( lo - at ) / slope ) - 1 );
		last = std::min( last, std::ceil( ( hi - at ) / slope ) );
	} else {
		first = std::max( first, std::floor( ( hi - at ) / slope ) );
		last = std::min( last, std::floor( ( lo - at ) / slope ) + 1 );
	}
	return first <= last;
}

// The region becomes the pixels whose centres map, through back, into one of
// its pixels; there maps the region's rectangles forward to bound the rows.
// Along a row the pixels that map into a rectangle form one span, found from
// the line's equation and settled by the pixel test at its ends.
void RasterizeRegion( IRegion* region, const CAffine& there, const CAffine& back )
{
	// Coordinates are kept where 32-bit pixels can hold them, and only the
	// part of the region within a page side of the image is mapped (bounding
	// the work for any region).
	constexpr double Limit = 1 << 30;
	constexpr int Reach = Image::MaxImageSide;
	const Twk::CRect near( -Reach, -Reach, 2 * Reach, 2 * Reach );
	std::vector<Twk::CRect> rects;
	GetRegionRects( region, rects );
	std::vector<Twk::CRect> spans;
	for( Twk::CRect rect : rects ) {
		rect = Twk::CRect::Intersection( rect, near );
		if( rect.IsEmpty() ) {
			continue;
		}
		const CFPoint corners[4] = { there( CFPoint( rect.left, rect.top ) ), there( CFPoint( rect.right, rect.top ) ),
			there( CFPoint( rect.right, rect.bottom ) ), there( CFPoint( rect.left, rect.bottom ) ) };
		const Twk::CRect box = BoundingPixels( corners, 4 );
		const int top = std::max( box.top - 1, static_cast<int>( -Limit ) );
		const int bottom = std::min( box.bottom + 1, static_cast<int>( Limit ) );
		for( int y = top; y < bottom; y++ ) {
			double low = std::max<double>( box.left - 2, -Limit );
			double high = std::min<double>( box.right + 1, Limit );
			if( !EstimateSpan( back.X0 + back.Xy * ( y + 0.5 ), back.Xx, rect.left, rect.right, low, high )
				|| !EstimateSpan( back.Y0 + back.Yy * ( y + 0.5 ), back.Yx, rect.top, rect.bottom, low, high ) )
			{
				continue;
			}
			int first = static_cast<int>( low );
			int last = static_cast<int>( high );
			while( first <= last && !CentreMapsInto( back, first, y, rect ) ) {
				first++;
			}
			while( last >= first && !CentreMapsInto( back, last, y, rect ) ) {
				last--;
			}
			if( first > last ) {
				continue;
			}
			while( first > -Limit && CentreMapsInto( back, first - 1, y, rect ) ) {
				first--;
			}
			while( last < Limit && CentreMapsInto( back, last + 1, y, rect ) ) {
				last++;
			}
			spans.emplace_back( first, y, last + 1, y + 1 );
		}
	}
	region->AssignRects( spans );
}

// Cosine and sine of the angle in degrees, reduced into [0, 360) in 64 bits.
void AngleCosineSine( const Twk::rational& angle, double& cosine, double& sine )
{
	const int64_t den = angle.Denominator();
	int64_t num = angle.Numerator() % ( 360 * den );
	if( num < 0 ) {
		num += 360 * den;
	}
	// Multiples of 90 degrees are exact.
	if( num % ( 90 * den ) == 0 ) {
		static constexpr double Cosines[4] = { 1, 0, -1, 0 };
		static constexpr double Sines[4] = { 0, 1, 0, -1 };
		const int quarter = static_cast<int>( num / ( 90 * den ) );
		cosine = Cosines[quarter];
		sine = Sines[quarter];
	} else {
		const double radians = static_cast<double>( num ) / static_cast<double>( den ) * std::numbers::pi / 180.0;
		cosine = std::cos( radians );
		sine = std::sin( radians );
	}
}

// The pixel that holds the image of a pixel's centre.
template<class TMap>
Twk::CPoint MapPixel( const TMap& map, const Twk::CPoint& point )
{
	const CFPoint p = map( CFPoint( point.x + 0.5, point.y + 0.5 ) );
	return Twk::CPoint( FloorToInt( Snapped( p.x ) ), FloorToInt( Snapped( p.y ) ) );
}

// The pixels bounding the images of a rectangle's corners; a rectangle that
// reaches the line the map sends to infinity has no bounded image: the
// whole plane.
template<class TMap>
Twk::CRect MapRect( const TMap& map, const Twk::CRect& rect )
{
	if( rect.IsEmpty() ) {
		return Twk::CRect();
	}
	const CFPoint corners[4] = { CFPoint( rect.left, rect.top ), CFPoint( rect.right, rect.top ), CFPoint( rect.right, rect.bottom ),
		CFPoint( rect.left, rect.bottom ) };
	const bool ahead = std::all_of( corners, corners + 4, [&]( const CFPoint& p ) { return map.W( p ) > 0; } );
	const bool behind = std::all_of( corners, corners + 4, [&]( const CFPoint& p ) { return map.W( p ) < 0; } );
	if( !ahead && !behind ) {
		return Twk::CRect( INT_MIN, INT_MIN, INT_MAX, INT_MAX );
	}
	CFPoint mapped[4];
	for( int i = 0; i < 4; i++ ) {
		mapped[i] = map( corners[i] );
	}
	return BoundingPixels( mapped, 4 );
}

// A converter of a map of continuous positions and its inverse, points,
// rectangles and regions mapped through them.
template<class TMap>
class CMappingConverter : public ICoordinatesConverter {
public:
	Twk::CSize GetSourceSize() const override { return sourceSize; }
	Twk::CSize GetResultSize() const override { return resultSize; }
	CFPoint ForwardPosition( const CFPoint& position ) const override { return forward( position ); }
	CFPoint BackwardPosition( const CFPoint& position ) const override { return backward( position ); }
	Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const override { return MapPixel( forward, point ); }
	Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const override { return MapPixel( backward, point ); }
	Twk::CRect ForwardRect( const Twk::CRect& rect ) const override { return MapRect( forward, rect ); }
	Twk::CRect BackwardRect( const Twk::CRect& rect ) const override { return MapRect( backward, rect ); }
	void ForwardRegion( IRegion* region ) const override { RasterizeRegion( region, forward, backward ); }
	void BackwardRegion( IRegion* region ) const override { RasterizeRegion( region, backward, forward ); }

protected:
	Twk::CSize sourceSize{ 1, 1 };
	Twk::CSize resultSize{ 1, 1 };
	TMap forward;
	TMap backward;

	CMappingConverter() = default;
	CMappingConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize ) : sourceSize( sourceSize ), resultSize( resultSize )
	{
		TWK_ASSERT( IsValidSize( sourceSize ) && IsValidSize( resultSize ) );
	}
};

// Result = the source turned clockwise on the display (y down) about the
// centres of the two images.
class CRotationConverter : public CMappingConverter<CAffine> {
public:
	CRotationConverter() { Update(); }
	CRotationConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize, const Twk::rational& angle ) :
		CMappingConverter( sourceSize, resultSize ),
		angle( angle )
	{
		Update();
	}

	Twk::CPtr<ICoordinatesConverter> Inverse() const
	{
		return Twk::CPtr<ICoordinatesConverter>( new CRotationConverter( resultSize, sourceSize, -angle ) );
	}

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		CRotationConverter loaded = *this;
		SerializeSize( archive, loaded.sourceSize );
		SerializeSize( archive, loaded.resultSize );
		archive.Serialize( loaded.angle );
		if( archive.IsLoading() ) {
			loaded.Update();
			*this = loaded;
		}
	}

private:
	Twk::rational angle;

	void Update()
	{
		double c = 1;
		double s = 0;
		AngleCosineSine( angle, c, s );
		const double sx = sourceSize.cx / 2.0;
		const double sy = sourceSize.cy / 2.0;
		const double rx = resultSize.cx / 2.0;
		const double ry = resultSize.cy / 2.0;
		forward = CAffine{ rx - c * sx + s * sy, c, -s, ry - s * sx - c * sy, s, c };
		backward = CAffine{ sx - c * rx - s * ry, c, s, sy + s * rx - c * ry, -s, c };
	}
};

///////////////////////////////////////////////////////////////////////////////
// Homographies.

// (x, y) -> (X / W, Y / W) with (X, Y, W) = M (x, y, 1), M row-major.
struct CHomography {
	std::array<double, 9> M{ 1, 0, 0, 0, 1, 0, 0, 0, 1 };

	double W( const CFPoint& p ) const { return M[6] * p.x + M[7] * p.y + M[8]; }
	CFPoint operator()( const CFPoint& p ) const
	{
		const double w = W( p );
		return CFPoint( ( M[0] * p.x + M[1] * p.y + M[2] ) / w, ( M[3] * p.x + M[4] * p.y + M[5] ) / w );
	}
	bool IsFinite() const
	{
		return std::all_of( M.begin(), M.end(), []( double value ) { return std::isfinite( value ); } );
	}
};

// The inverse of a finite matrix; false for one that cannot be inverted.
bool InvertHomography( const CHomography& forward, CHomography& backward )
{
	std::array<double, 9> inverse{};
	if( !forward.IsFinite() || !Image::InvertByGivensQR( 3, forward.M.data(), inverse.data() ) ) {
		return false;
	}
	backward.M = inverse;
	return backward.IsFinite();
}

// Whether the centre of pixel (x, y) maps, through back, into the rectangle.
bool CentreMapsInto( const CHomography& back, int x, int y, const Twk::CRect& rect )
{
	const CFPoint p = back( CFPoint( x + 0.5, y + 0.5 ) );
	const double u = Snapped( p.x );
	const double v = Snapped( p.y );
	return rect.left <= u && u < rect.right && rect.top <= v && v < rect.bottom;
}

// Narrows [lo, hi] to the u with p u + q >= 0; false when none is left.
bool KeepNonNegative( double p, double q, double& lo, double& hi )
{
	if( p > 0 ) {
		lo = std::max( lo, -q / p );
	} else if( p < 0 ) {
		hi = std::min( hi, -q / p );
	} else if( q < 0 ) {
		return false;
	}
	return lo <= hi;
}

// The pixels first to last of row y whose centres map, through back, into
// the rectangle. X, Y and W of a centre are linear along the row; on each
// side of the point where W changes sign the test is four linear
// inequalities, so each side holds one span, found from them and settled by
// the pixel test at its ends.
void AddRowSpans( const CHomography& back, const Twk::CRect& rect, int y, int first, int last, std::vector<Twk::CRect>& spans )
{
	const double v = y + 0.5;
	const double xa = back.M[0];
	const double xb = back.M[1] * v + back.M[2];
	const double ya = back.M[3];
	const double yb = back.M[4] * v + back.M[5];
	const double wa = back.M[6];
	const double wb = back.M[7] * v + back.M[8];
	for( const double sign : { 1.0, -1.0 } ) {
		double lo = first + 0.5;
		double hi = last + 0.5;
		if( !KeepNonNegative( sign * wa, sign * wb, lo, hi ) || !KeepNonNegative( sign * ( xa - rect.left * wa ), sign * ( xb - rect.left * wb ), lo, hi )
			|| !KeepNonNegative( sign * ( rect.right * wa - xa ), sign * ( rect.right * wb - xb ), lo, hi )
			|| !KeepNonNegative( sign * ( ya - rect.top * wa ), sign * ( yb - rect.top * wb ), lo, hi )
			|| !KeepNonNegative( sign * ( rect.bottom * wa - ya ), sign * ( rect.bottom * wb - yb ), lo, hi ) )
		{
			continue;
		}
		int from = static_cast<int>( std::max<double>( first, std::ceil( lo - 0.5 ) - 1 ) );
		int to = static_cast<int>( std::min<double>( last, std::floor( hi - 0.5 ) + 1 ) );
		while( from <= to && !CentreMapsInto( back, from, y, rect ) ) {
			from++;
		}
		while( to >= from && !CentreMapsInto( back, to, y, rect ) ) {
			to--;
		}
		if( from > to ) {
			continue;
		}
		while( from > first && CentreMapsInto( back, from - 1, y, rect ) ) {
			from--;
		}
		while( to < last && CentreMapsInto( back, to + 1, y, rect ) ) {
			to++;
		}
		spans.emplace_back( from, y, to + 1, y + 1 );
	}
}

// The region becomes the pixels whose centres map, through back, into one of
// its pixels, within a page side of the image: there bounds the rows of each
// rectangle's image, unless the rectangle reaches the line that there sends
// to infinity.
void RasterizeRegion( IRegion* region, const CHomography& there, const CHomography& back )
{
	constexpr int Reach = Image::MaxImageSide;
	const Twk::CRect near( -Reach, -Reach, 2 * Reach, 2 * Reach );
	std::vector<Twk::CRect> rects;
	GetRegionRects( region, rects );
	std::vector<Twk::CRect> spans;
	for( Twk::CRect rect : rects ) {
		rect = Twk::CRect::Intersection( rect, near );
		if( rect.IsEmpty() ) {
			continue;
		}
		const CFPoint corners[4] = { CFPoint( rect.left, rect.top ), CFPoint( rect.right, rect.top ), CFPoint( rect.right, rect.bottom ),
			CFPoint( rect.left, rect.bottom ) };
		Twk::CRect box = near;
		if( std::all_of( corners, corners + 4, [&]( const CFPoint& p ) { return there.W( p ) > 0; } )
			|| std::all_of( corners, corners + 4, [&]( const CFPoint& p ) { return there.W( p ) < 0; } ) )
		{
			CFPoint mapped[4];
			for( int i = 0; i < 4; i++ ) {
				mapped[i] = there( corners[i] );
			}
			const Twk::CRect bound = BoundingPixels( mapped, 4 );
			box = Twk::CRect::Intersection(
				Twk::CRect( Saturated( int64_t{ bound.left } - 1 ), Saturated( int64_t{ bound.top } - 1 ), Saturated( int64_t{ bound.right } + 1 ),
					Saturated( int64_t{ bound.bottom } + 1 ) ),
				near );
		}
		for( int y = box.top; y < box.bottom; y++ ) {
			AddRowSpans( back, rect, y, box.left, box.right - 1, spans );
		}
	}
	region->AssignRects( spans );
}

// Result = the source under a homography of continuous positions.
class CPerspectiveConverter : public CMappingConverter<CHomography> {
public:
	CPerspectiveConverter() = default;
	CPerspectiveConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize, const CHomography& there, const CHomography& back ) :
		CMappingConverter( sourceSize, resultSize )
	{
		forward = there;
		backward = back;
	}

	Twk::CPtr<ICoordinatesConverter> Inverse() const
	{
		return Twk::CPtr<ICoordinatesConverter>( new CPerspectiveConverter( resultSize, sourceSize, backward, forward ) );
	}

	// Version 0, the two sizes, the nine entries of the forward matrix.
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		CPerspectiveConverter loaded = *this;
		SerializeSize( archive, loaded.sourceSize );
		SerializeSize( archive, loaded.resultSize );
		for( double& value : loaded.forward.M ) {
			archive.Serialize( value );
		}
		if( archive.IsLoading() ) {
			if( !InvertHomography( loaded.forward, loaded.backward ) ) {
				archive.ThrowBadArchive();
			}
			*this = loaded;
		}
	}
};

///////////////////////////////////////////////////////////////////////////////
// Inverse of a converter of another module.

class CInverseConverter : public ICoordinatesConverter {
public:
	CInverseConverter() = default;
	explicit CInverseConverter( const ICoordinatesConverter* inner ) : inner( inner ) { TWK_ASSERT( inner != nullptr ); }

	// The converter inverted (a new reference to it).
	Twk::CPtr<ICoordinatesConverter> Inner() const
	{
		return Twk::CPtr<ICoordinatesConverter>( const_cast<ICoordinatesConverter*>( &Step() ) );
	}

	Twk::CSize GetSourceSize() const override { return Step().GetResultSize(); }
	Twk::CSize GetResultSize() const override { return Step().GetSourceSize(); }
	CFPoint ForwardPosition( const CFPoint& position ) const override { return Step().BackwardPosition( position ); }
	CFPoint BackwardPosition( const CFPoint& position ) const override { return Step().ForwardPosition( position ); }
	Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const override { return Step().BackwardPoint( point ); }
	Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const override { return Step().ForwardPoint( point ); }
	Twk::CRect ForwardRect( const Twk::CRect& rect ) const override { return Step().BackwardRect( rect ); }
	Twk::CRect BackwardRect( const Twk::CRect& rect ) const override { return Step().ForwardRect( rect ); }
	void ForwardRegion( IRegion* region ) const override { Step().BackwardRegion( region ); }
	void BackwardRegion( IRegion* region ) const override { Step().ForwardRegion( region ); }

	// Version 0, then the inner converter by class name.
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		if( archive.IsStoring() ) {
			archive.WriteObject( inner.Ptr() );
			return;
		}
		Twk::CPtr<ICoordinatesConverter> loaded = archive.ReadObjectAs<ICoordinatesConverter>();
		if( loaded == nullptr || !IsValidSize( loaded->GetSourceSize() ) || !IsValidSize( loaded->GetResultSize() ) ) {
			archive.ThrowBadArchive();
		}
		inner = loaded;
	}

private:
	Twk::CPtr<const ICoordinatesConverter> inner;

	const ICoordinatesConverter& Step() const
	{
		TWK_ASSERT( inner != nullptr );
		return *inner;
	}
};

///////////////////////////////////////////////////////////////////////////////
// The chain.

class CCompoundConverter : public ICompoundCoordinatesConverter {
public:
	CCompoundConverter() = default;
	explicit CCompoundConverter( const Twk::CSize& size ) : size( size ) { TWK_ASSERT( IsValidSize( size ) ); }

	Twk::CSize GetSourceSize() const override { return steps.empty() ? size : steps.front()->GetSourceSize(); }
	Twk::CSize GetResultSize() const override { return steps.empty() ? size : steps.back()->GetResultSize(); }

	CFPoint ForwardPosition( const CFPoint& position ) const override
	{
		CFPoint p = position;
		for( const auto& step : steps ) {
			p = step->ForwardPosition( p );
		}
		return p;
	}
	CFPoint BackwardPosition( const CFPoint& position ) const override
	{
		CFPoint p = position;
		for( auto step = steps.rbegin(); step != steps.rend(); ++step ) {
			p = ( *step )->BackwardPosition( p );
		}
		return p;
	}
	Twk::CPoint ForwardPoint( const Twk::CPoint& point ) const override
	{
		Twk::CPoint p = point;
		for( const auto& step : steps ) {
			p = step->ForwardPoint( p );
		}
		return p;
	}
	Twk::CPoint BackwardPoint( const Twk::CPoint& point ) const override
	{
		Twk::CPoint p = point;
		for( auto step = steps.rbegin(); step != steps.rend(); ++step ) {
			p = ( *step )->BackwardPoint( p );
		}
		return p;
	}
	Twk::CRect ForwardRect( const Twk::CRect& rect ) const override
	{
		Twk::CRect r = rect;
		for( const auto& step : steps ) {
			r = step->ForwardRect( r );
		}
		return r;
	}
	Twk::CRect BackwardRect( const Twk::CRect& rect ) const override
	{
		Twk::CRect r = rect;
		for( auto step = steps.rbegin(); step != steps.rend(); ++step ) {
			r = ( *step )->BackwardRect( r );
		}
		return r;
	}
	void ForwardRegion( IRegion* region ) const override
	{
		TWK_ASSERT( region != nullptr );
		for( const auto& step : steps ) {
			step->ForwardRegion( region );
		}
	}
	void BackwardRegion( IRegion* region ) const override
	{
		TWK_ASSERT( region != nullptr );
		for( auto step = steps.rbegin(); step != steps.rend(); ++step ) {
			( *step )->BackwardRegion( region );
		}
	}

	void Append( ICoordinatesConverter* converter ) override
	{
		TWK_ASSERT( converter != nullptr );
		TWK_ASSERT( !Reaches( converter, this ) );
		if( !steps.empty() || size != Twk::CSize() ) {
			TWK_ASSERT( converter->GetSourceSize() == GetResultSize() );
		}
		steps.emplace_back( converter );
	}
	int GetCount() const override { return static_cast<int>( steps.size() ); }
	Twk::CPtr<ICoordinatesConverter> GetAt( int index ) const override
	{
		TWK_ASSERT( index >= 0 && index < GetCount() );
		return steps[index];
	}

	// Version 0, the source size (0 x 0 for an empty chain without a size),
	// the step count as a 32-bit integer, each step by class name.
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		if( archive.IsStoring() ) {
			Twk::CSize source = GetSourceSize();
			SerializeSize( archive, source, true );
			archive << static_cast<int32_t>( steps.size() );
			for( const auto& step : steps ) {
				archive.WriteObject( step.Ptr() );
			}
			return;
		}
		Twk::CSize source;
		SerializeSize( archive, source, true );
		int32_t count = 0;
		archive >> count;
		if( count < 0 || ( count > 0 && source == Twk::CSize() ) ) {
			archive.ThrowBadArchive();
		}
		archive.CheckCount( static_cast<uint64_t>( count ), 1 );
		std::vector<Twk::CPtr<ICoordinatesConverter>> loaded;
		loaded.reserve( static_cast<size_t>( count ) );
		Twk::CSize running = source;
		for( int32_t i = 0; i < count; i++ ) {
			Twk::CPtr<ICoordinatesConverter> step = archive.ReadObjectAs<ICoordinatesConverter>();
			if( step == nullptr || step->GetSourceSize() != running || !IsValidSize( step->GetResultSize() ) ) {
				archive.ThrowBadArchive();
			}
			running = step->GetResultSize();
			loaded.push_back( std::move( step ) );
		}
		size = source;
		steps.swap( loaded );
	}

	// Whether target is converter or one of the chains nested in it.
	static bool Reaches( const ICoordinatesConverter* converter, const ICoordinatesConverter* target )
	{
		if( converter == target ) {
			return true;
		}
		const auto* chain = dynamic_cast<const CCompoundConverter*>( converter );
		if( chain == nullptr ) {
			return false;
		}
		for( const auto& step : chain->steps ) {
			if( Reaches( step.Ptr(), target ) ) {
				return true;
			}
		}
		return false;
	}

private:
	// The source size of the chain while it is empty; 0 x 0 until the first
	// step when made by name.
	Twk::CSize size;
	std::vector<Twk::CPtr<ICoordinatesConverter>> steps;
};

///////////////////////////////////////////////////////////////////////////////
// The creator.

Twk::CPtr<ICoordinatesConverter> MakeOrthogonal( const Twk::CSize& sourceSize, const Twk::CSize& resultSize, bool swap, const CAxisMap& x,
	const CAxisMap& y )
{
	return Twk::CPtr<ICoordinatesConverter>( new COrthogonalConverter( sourceSize, resultSize, swap, x, y ) );
}

void CheckSize( const Twk::CSize& size )
{
	TWK_ASSERT( IsValidSize( size ) );
}

class CCoordinatesConvertersCreator : public Image::ICoordinatesConvertersCreator {
public:
	Twk::CPtr<ICoordinatesConverter> CreateIdentityConverter( const Twk::CSize& size ) const override
	{
		CheckSize( size );
		return MakeOrthogonal( size, size, false, CAxisMap(), CAxisMap() );
	}
	Twk::CPtr<ICompoundCoordinatesConverter> CreateCompoundConverter( const Twk::CSize& size ) const override
	{
		CheckSize( size );
		return Twk::CPtr<ICompoundCoordinatesConverter>( new CCompoundConverter( size ) );
	}
	Twk::CPtr<ICoordinatesConverter> CreateRotationConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
		const Twk::rational& angle ) const override
	{
		CheckSize( sourceSize );
		CheckSize( resultSize );
		double c = 1;
		double s = 0;
		AngleCosineSine( angle, c, s );
		if( c != 0 && s != 0 ) {
			return Twk::CPtr<ICoordinatesConverter>( new CRotationConverter( sourceSize, resultSize, angle ) );
		}
		// Quarter turns exactly: r = R / 2 + c (u - S / 2) - s (v - S / 2)
		// and its twin, over 2.
		const int64_t ci = static_cast<int64_t>( c );
		const int64_t si = static_cast<int64_t>( s );
		const int64_t sw = sourceSize.cx;
		const int64_t sh = sourceSize.cy;
		const int64_t rw = resultSize.cx;
		const int64_t rh = resultSize.cy;
		if( si == 0 ) {
			return MakeOrthogonal( sourceSize, resultSize, false, CAxisMap::Reduced( 2 * ci, rw - ci * sw, 2 ),
				CAxisMap::Reduced( 2 * ci, rh - ci * sh, 2 ) );
		}
		return MakeOrthogonal( sourceSize, resultSize, true, CAxisMap::Reduced( -2 * si, rw + si * sh, 2 ),
			CAxisMap::Reduced( 2 * si, rh - si * sw, 2 ) );
	}
	Twk::CPtr<ICoordinatesConverter> CreateCutConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
		const Twk::CPoint& offset ) const override
	{
		CheckSize( sourceSize );
		CheckSize( resultSize );
		TWK_ASSERT( std::abs( static_cast<int64_t>( offset.x ) ) <= MaxAxisOffset && std::abs( static_cast<int64_t>( offset.y ) ) <= MaxAxisOffset );
		return MakeOrthogonal( sourceSize, resultSize, false, CAxisMap{ 1, -offset.x, 1 }, CAxisMap{ 1, -offset.y, 1 } );
	}
	Twk::CPtr<ICoordinatesConverter> CreateScaleConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize ) const override
	{
		CheckSize( sourceSize );
		CheckSize( resultSize );
		return MakeOrthogonal( sourceSize, resultSize, false, CAxisMap::Reduced( resultSize.cx, 0, sourceSize.cx ),
			CAxisMap::Reduced( resultSize.cy, 0, sourceSize.cy ) );
	}
	Twk::CPtr<ICoordinatesConverter> CreateMirrorConverter( const Twk::CSize& size, int mode ) const override
	{
		CheckSize( size );
		TWK_ASSERT( mode == 0 || mode == 1 );
		const CAxisMap x = mode == 0 ? CAxisMap{ -1, size.cx, 1 } : CAxisMap();
		const CAxisMap y = mode == 1 ? CAxisMap{ -1, size.cy, 1 } : CAxisMap();
		return MakeOrthogonal( size, size, false, x, y );
	}
	Twk::CPtr<ICoordinatesConverter> CreateTranspositionConverter( const Twk::CSize& sourceSize ) const override
	{
		CheckSize( sourceSize );
		return MakeOrthogonal( sourceSize, Twk::CSize( sourceSize.cy, sourceSize.cx ), true, CAxisMap(), CAxisMap() );
	}
	Twk::CPtr<ICoordinatesConverter> CreateInverseConverter( const ICoordinatesConverter* converter ) const override
	{
		return InvertConverter( converter );
	}
};

TWK_REGISTER_CLASS( COrthogonalConverter, u"Image.OrthogonalCoordinatesConverter" );
TWK_REGISTER_CLASS( CRotationConverter, u"Image.RotationCoordinatesConverter" );
TWK_REGISTER_CLASS( CPerspectiveConverter, u"Image.PerspectiveCoordinatesConverter" );
TWK_REGISTER_CLASS( CInverseConverter, u"Image.InverseCoordinatesConverter" );
TWK_REGISTER_CLASS( CCompoundConverter, u"Image.CompoundCoordinatesConverter" );
TWK_REGISTER_CLASS( CCoordinatesConvertersCreator, u"Image.CoordinatesConvertersCreator" );

} // namespace

Twk::CPtr<ICoordinatesConverter> InvertConverter( const ICoordinatesConverter* converter )
{
	TWK_ASSERT( converter != nullptr );
	if( const auto* orthogonal = dynamic_cast<const COrthogonalConverter*>( converter ) ) {
		return orthogonal->Inverse();
	}
	if( const auto* rotation = dynamic_cast<const CRotationConverter*>( converter ) ) {
		return rotation->Inverse();
	}
	if( const auto* perspective = dynamic_cast<const CPerspectiveConverter*>( converter ) ) {
		return perspective->Inverse();
	}
	if( const auto* chain = dynamic_cast<const ICompoundCoordinatesConverter*>( converter ) ) {
		// The steps inverted in reverse order; an unsized empty chain stays one.
		const Twk::CPtr<ICompoundCoordinatesConverter> inverse( chain->GetCount() == 0 && chain->GetResultSize() == Twk::CSize()
				? new CCompoundConverter()
				: new CCompoundConverter( chain->GetResultSize() ) );
		for( int i = chain->GetCount() - 1; i >= 0; i-- ) {
			const Twk::CPtr<ICoordinatesConverter> step = chain->GetAt( i );
			inverse->Append( InvertConverter( step.Ptr() ).Ptr() );
		}
		return inverse;
	}
	if( const auto* inverse = dynamic_cast<const CInverseConverter*>( converter ) ) {
		return inverse->Inner();
	}
	return Twk::CPtr<ICoordinatesConverter>( new CInverseConverter( converter ) );
}

Twk::CPtr<ICoordinatesConverter> CreatePerspectiveConverter( const Twk::CSize& sourceSize, const Twk::CSize& resultSize,
	const std::array<double, 9>& forward )
{
	TWK_ASSERT( IsValidSize( sourceSize ) && IsValidSize( resultSize ) );
	CHomography there;
	there.M = forward;
	CHomography back;
	if( !InvertHomography( there, back ) ) {
		TWK_INTERNAL_ERROR( "the homography cannot be inverted" );
	}
	return Twk::CPtr<ICoordinatesConverter>( new CPerspectiveConverter( sourceSize, resultSize, there, back ) );
}

} // namespace ImageSiblings
