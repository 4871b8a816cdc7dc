/*
 * Brings a polyline to the scale of a larger or smaller image and refits its segments to the
 * gradients there. The constructor computes horizontal and vertical gradient images of the source
 * once, and the other methods only read them. A segment is refined by moving its ends across its
 * own direction to make candidates, then choosing the candidate whose pixels have the strongest
 * total gradient across it. Points are in the source image's pixels once they have been scaled,
 * and they may lie outside the image, where they add nothing.
 */
#include "image/crop/CropLineScaler.h"

#include "image/crop/RasterPath.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/toolkit/OrientedGradientCalculator.h"

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace Image {

namespace {

// Gray memory images with rows aligned to 4 bytes.
constexpr int GradientRowAlignment = 4;
// The gradient level of no gradient.
constexpr int ZeroGradient = 127;

Twk::CPoint Round( double x, double y )
{
	return Drennix::Geometry::CFPoint( x, y ).Round();
}

} // namespace

CCropLineScaler::CCropLineScaler( IImage* source, double scale )
{
	TWK_ASSERT( source != nullptr && scale > 0 );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	ImageRect = Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() );
	Scale = scale;
	// One pixel before scaling covers Scale pixels after it, so the search reaches that far to
	// each side of a segment.
	SearchRadius = scale;
	const Twk::CPtr<IImageServices> services = CreateObject<IImageServices>( u"Image.ImageServices" );
	const Twk::CPtr<IImage> horizontal = services->CreateGrayMemoryImage( info.Ptr(), GradientRowAlignment );
	const Twk::CPtr<IImage> vertical = services->CreateGrayMemoryImage( info.Ptr(), GradientRowAlignment );
	const Twk::CPtr<IImage> magnitude = services->CreateGrayMemoryImage( info.Ptr(), GradientRowAlignment );
	COrientedGradientCalculator calculator;
	// The calculator fills three images; the magnitude is dropped on return because scoring needs
	// signed components.
	calculator.Calculate( source, horizontal.Ptr(), vertical.Ptr(), magnitude.Ptr() );
	GradientX = horizontal;
	GradientY = vertical;
}

CCropLineScaler::~CCropLineScaler() = default;

// Scales in place. The write index never passes the read index, so no unread point is overwritten.
// Points that round to the same pixel as the last kept one are dropped, since two equal neighbours
// define no line: at scale 0.5, (4, 4), (4, 4), (8, 4) becomes (2, 2), (4, 2).
void CCropLineScaler::ScalePolyline( Twk::CArray<Twk::CPoint>& points ) const
{
	size_t kept = 0;
	for( size_t i = 0; i < points.size(); i++ ) {
		const Twk::CPoint scaled = Round( points[i].x * Scale, points[i].y * Scale );
		if( kept == 0 || scaled != points[kept - 1] ) {
			points[kept++] = scaled;
		}
	}
	points.resize( kept );
}

// Pairs each tried start with each tried end, so the count grows with the square of the radius
// when both move. With radius 2 a horizontal segment at y 20 has its ends tried from y 18 to 22.
// Without moveStart the start stays put, which keeps a segment joined to the one before it.
void CCropLineScaler::MakeCandidates( const Twk::CPoint& start, const Twk::CPoint& end, bool moveStart, Twk::CArray<CCandidate>& candidates ) const
{
	TWK_ASSERT( candidates.empty() );
	const Drennix::Geometry::CFloatLine line{ Drennix::Geometry::CFPoint( start ), Drennix::Geometry::CFPoint( end ) };
	const Drennix::Geometry::CFVector normal = line.GetNormal();
	const double ox = SearchRadius * normal.x;
	const double oy = SearchRadius * normal.y;
	Twk::CArray<Twk::CPoint> starts;
	if( moveStart ) {
		CRasterPath::Append( Round( start.x + ox, start.y + oy ), Round( start.x - ox, start.y - oy ), starts );
	} else {
		starts.push_back( start );
	}
	Twk::CArray<Twk::CPoint> ends;
	CRasterPath::Append( Round( end.x + ox, end.y + oy ), Round( end.x - ox, end.y - oy ), ends );
	candidates.reserve( starts.size() * ends.size() );
	for( const Twk::CPoint& a : starts ) {
		for( const Twk::CPoint& b : ends ) {
			candidates.emplace_back( a, b );
		}
	}
}

void CCropLineScaler::GetGradientSamples( const CCandidate& candidate, Twk::CArray<CGradientSample>& samples ) const
{
	TWK_ASSERT( samples.empty() );
	Twk::CArray<Twk::CPoint> path;
	CRasterPath::Append( candidate.first, candidate.second, path );
	// A raster path is monotone in y: upwards it only needs turning round.
	if( candidate.second.y < candidate.first.y ) {
		std::reverse( path.begin(), path.end() );
	}
	const Twk::CPtr<IGrayImageReader> readerX = GetTypedImageReader<CGrayColor>( GradientX.Ptr() );
	const Twk::CPtr<IGrayImageReader> readerY = GetTypedImageReader<CGrayColor>( GradientY.Ptr() );
	samples.reserve( path.size() );
	for( size_t i = 0; i < path.size(); ) {
		const int y = path[i].y;
		// Rows outside the image are passed over as a whole run, before any line is requested from
		// the readers.
		if( y < ImageRect.top || y >= ImageRect.bottom ) {
			for( ; i < path.size() && path[i].y == y; i++ ) {
			}
			continue;
		}
		const CGrayColor* lineX = readerX->GetLine( y );
		const CGrayColor* lineY = readerY->GetLine( y );
		for( ; i < path.size() && path[i].y == y; i++ ) {
			const int x = path[i].x;
			if( x >= ImageRect.left && x < ImageRect.right ) {
				// Levels are stored around 127, so 130 becomes 3 and 100 becomes -27; the
				// subtraction is done in signed integers to keep the sign.
				samples.emplace_back( int32_t{ lineX[x] } - ZeroGradient, int32_t{ lineY[x] } - ZeroGradient );
			}
		}
		// The path never returns to an earlier row, so the row can be released as soon as its run
		// ends.
		readerY->ReleaseLine( y );
		readerX->ReleaseLine( y );
	}
}

namespace {

// The rows first to last of the two gradient images, each fetched once and
// released at the end.
class CGradientRows {
public:
	// The caller clips first and last to the image. When first is above last no row is fetched and
	// neither accessor may be called.
	CGradientRows( IImage* horizontal, IImage* vertical, int first, int last ) :
		readerX( GetTypedImageReader<CGrayColor>( horizontal ) ), readerY( GetTypedImageReader<CGrayColor>( vertical ) ), first( first )
	{
		for( int y = first; y <= last; y++ ) {
			rowsX.push_back( readerX->GetLine( y ) );
			rowsY.push_back( readerY->GetLine( y ) );
		}
	}
	~CGradientRows()
	{
		for( size_t i = 0; i < rowsX.size(); i++ ) {
			readerX->ReleaseLine( first + static_cast<int>( i ) );
		}
		for( size_t i = 0; i < rowsY.size(); i++ ) {
			readerY->ReleaseLine( first + static_cast<int>( i ) );
		}
	}
	CGradientRows( const CGradientRows& ) = delete;
	CGradientRows& operator=( const CGradientRows& ) = delete;

	// Valid only for y from first to last, as the index is not checked, and only while this object
	// holds the rows.
	const CGrayColor* X( int y ) const { return rowsX[static_cast<size_t>( y - first )]; }
	const CGrayColor* Y( int y ) const { return rowsY[static_cast<size_t>( y - first )]; }

private:
	const Twk::CPtr<IGrayImageReader> readerX;
	const Twk::CPtr<IGrayImageReader> readerY;
	const int first;
	Twk::CArray<const CGrayColor*> rowsX;
	Twk::CArray<const CGrayColor*> rowsY;
};

} // namespace

// The score is the absolute sum of the gradients projected on the candidate's normal. A vertical
// candidate has the normal (1, 0) or (-1, 0), so only horizontal gradients count. Light-to-dark
// and dark-to-light edges score alike, but opposite gradients along one candidate cancel: 40 and
// -40 give 0. The sum is not divided by the length, so longer candidates can gather more.
CCropLineScaler::CCandidate CCropLineScaler::SelectBestCandidate( const Twk::CArray<CCandidate>& candidates ) const
{
	TWK_ASSERT( !candidates.empty() );
	// Every row a candidate's path may cross, read once for all of them.
	int top = INT_MAX;
	int bottom = INT_MIN;
	for( const CCandidate& candidate : candidates ) {
		top = std::min( { top, candidate.first.y, candidate.second.y } );
		bottom = std::max( { bottom, candidate.first.y, candidate.second.y } );
	}
	// Clipped to the same rows that the containment test below lets through. With 100 rows and
	// candidates from y 105 to 110 this gives 105 and 99: no rows are held, and no point asks for
	// one.
	top = std::max( top, ImageRect.top );
	bottom = std::min( bottom, ImageRect.bottom - 1 );
	const CGradientRows rows( GradientX.Ptr(), GradientY.Ptr(), top, bottom );

	double bestScore = -DBL_MAX;
	const CCandidate* best = nullptr;
	Twk::CArray<Twk::CPoint> path;
	for( const CCandidate& candidate : candidates ) {
		const double dx = static_cast<double>( int64_t{ candidate.second.x } - candidate.first.x );
		const double dy = static_cast<double>( int64_t{ candidate.second.y } - candidate.first.y );
		const double length = std::sqrt( dx * dx + dy * dy );
		// Equal points have no normal.
		double score = std::numeric_limits<double>::quiet_NaN();
		if( length > 0 ) {
			const double nx = dy / length;
			const double ny = -dx / length;
			// The samples of GetGradientSamples, in its order.
			path.clear();
			CRasterPath::Append( candidate.first, candidate.second, path );
			if( candidate.second.y < candidate.first.y ) {
				std::reverse( path.begin(), path.end() );
			}
			double sum = 0;
			for( const Twk::CPoint& p : path ) {
				if( ImageRect.Contains( p ) ) {
					const int gx = int32_t{ rows.X( p.y )[p.x] } - ZeroGradient;
					const int gy = int32_t{ rows.Y( p.y )[p.x] } - ZeroGradient;
					sum += nx * gx + ny * gy;
				}
			}
			score = std::fabs( sum );
		}
		// False for NaN, so a candidate with equal points is never chosen. Being strict, it keeps
		// the first of equal scores, and a candidate wholly outside the image, with score 0, can
		// still win when nothing beats it.
		if( score > bestScore ) {
			bestScore = score;
			best = &candidate;
		}
	}
	if( best == nullptr ) {
		TWK_INTERNAL_ERROR( "no candidate has a score" );
	}
	return *best;
}

} // namespace Image
