// Pages and ruled grids warped by known homographies, with the vanishing
// points of their two line families, and the reference searches the
// vanishing geometry is measured against: OpenCV's line segment detector on
// the same working image feeding the same reference points and line fit, the
// weighted least-squares point of the segments' lines, and a brute-force
// grouping of text objects over all pairs with OpenCV's hulls. The crop
// geometry tests and the crop benchmarks share them.
#pragma once

#include "image/crop/CropTextChecker.h"
#include "image/crop/RansacLineApproximator.h"
#include "image/crop/VanishingLineFinder.h"
#include "image/skew/DetectedObjects.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/support/RenderedPages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace VanishingScenes {

struct CWarpedScene {
	std::string Name;
	// Darkness (the library's gray byte).
	cv::Mat Gray;
	// From the page to the image.
	cv::Matx33d Homography;
	// The page's corners on the image: top-left, top-right, bottom-right, bottom-left.
	std::array<cv::Point2d, 4> Corners;
	// Where the images of the page's rows and of its columns meet.
	cv::Point3d RowsPoint;
	cv::Point3d ColumnsPoint;
};

inline cv::Point2d Apply( const cv::Matx33d& h, const cv::Point2d& p )
{
	const cv::Vec3d q = h * cv::Vec3d( p.x, p.y, 1 );
	return cv::Point2d( q[0] / q[2], q[1] / q[2] );
}

// The page warped onto a canvas of the size so that its corners land on the
// quadrangle; the rest of the canvas is a table of the given darkness.
inline CWarpedScene WarpPage( const std::string& name, const cv::Mat& page, const std::array<cv::Point2d, 4>& quadrangle, cv::Size canvas,
	int tableDarkness = 110 )
{
	CWarpedScene scene;
	scene.Name = name;
	const cv::Point2f from[4] = { { 0, 0 }, { float( page.cols ), 0 }, { float( page.cols ), float( page.rows ) }, { 0, float( page.rows ) } };
	cv::Point2f to[4];
	for( int i = 0; i < 4; i++ ) {
		to[i] = cv::Point2f( float( quadrangle[static_cast<size_t>( i )].x ), float( quadrangle[static_cast<size_t>( i )].y ) );
	}
	const cv::Mat h = cv::getPerspectiveTransform( from, to );
	scene.Homography = cv::Matx33d( h );
	cv::warpPerspective( page, scene.Gray, h, canvas, cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar( tableDarkness ) );
	for( int i = 0; i < 4; i++ ) {
		scene.Corners[static_cast<size_t>( i )] = Apply( scene.Homography, cv::Point2d( from[i].x, from[i].y ) );
	}
	const cv::Vec3d rows = scene.Homography * cv::Vec3d( 1, 0, 0 );
	const cv::Vec3d columns = scene.Homography * cv::Vec3d( 0, 1, 0 );
	scene.RowsPoint = cv::Point3d( rows[0], rows[1], rows[2] );
	scene.ColumnsPoint = cv::Point3d( columns[0], columns[1], columns[2] );
	return scene;
}

// Graph paper: ruled lines every 40 pixels both ways, darker every fifth.
inline cv::Mat RuledGrid( int width, int height )
{
	cv::Mat grid( height, width, CV_8UC1, cv::Scalar( 8 ) );
	for( int k = 1; 40 * k < std::max( width, height ); k++ ) {
		const int darkness = k % 5 == 0 ? 200 : 130;
		const int thickness = k % 5 == 0 ? 4 : 2;
		if( 40 * k < width ) {
			cv::line( grid, cv::Point( 40 * k, 0 ), cv::Point( 40 * k, height ), cv::Scalar( darkness ), thickness );
		}
		if( 40 * k < height ) {
			cv::line( grid, cv::Point( 0, 40 * k ), cv::Point( width, 40 * k ), cv::Scalar( darkness ), thickness );
		}
	}
	return grid;
}

// A rendered text page (one column with a ruled table) as darkness.
inline cv::Mat TextPage( unsigned seed )
{
	RenderedPages::CPageRequest request;
	request.Dpi = 150;
	request.Width = 1240;
	request.Height = 1754;
	request.PointSize = 12;
	request.Table = true;
	request.Seed = seed;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	return cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) ).clone();
}

// Quadrangles of a page seen in perspective on a 1600 x 1200 canvas.
inline std::vector<std::pair<std::string, std::array<cv::Point2d, 4>>> PerspectiveQuadrangles()
{
	return {
		{ "top narrower", { { { 520, 140 }, { 1080, 160 }, { 1300, 1100 }, { 300, 1080 } } } },
		{ "left shorter", { { { 320, 330 }, { 1300, 110 }, { 1280, 1090 }, { 330, 880 } } } },
		{ "both", { { { 430, 210 }, { 1180, 120 }, { 1360, 1080 }, { 260, 960 } } } },
		{ "mild", { { { 380, 120 }, { 1230, 170 }, { 1270, 1110 }, { 330, 1060 } } } },
		{ "turned", { { { 560, 90 }, { 1330, 330 }, { 1090, 1130 }, { 250, 840 } } } },
	};
}

inline std::vector<CWarpedScene> Scenes()
{
	std::vector<CWarpedScene> scenes;
	const cv::Mat grid = RuledGrid( 1000, 1300 );
	const cv::Mat text = TextPage( 3 );
	for( const auto& [name, quadrangle] : PerspectiveQuadrangles() ) {
		scenes.push_back( WarpPage( "grid, " + name, grid, quadrangle, cv::Size( 1600, 1200 ) ) );
		scenes.push_back( WarpPage( "text, " + name, text, quadrangle, cv::Size( 1600, 1200 ) ) );
	}
	return scenes;
}

// The distance of an estimate from the true point, as a share of the true
// point's distance from the image centre (1 for a point at infinity that
// was found finite, 0 when both are at infinity in the same direction).
inline double RelativeError( const cv::Point3d& truth, const cv::Point2d& estimate, bool finite, cv::Size size )
{
	const cv::Point2d centre( size.width / 2.0, size.height / 2.0 );
	if( std::abs( truth.z ) < 1e-12 ) {
		return finite ? 1.0 : 0.0;
	}
	if( !finite ) {
		return 1.0;
	}
	const cv::Point2d point( truth.x / truth.z, truth.y / truth.z );
	return cv::norm( estimate - point ) / cv::norm( point - centre );
}

// The family's true point: rows are the family more horizontal on the image.
inline cv::Point3d FamilyPoint( const CWarpedScene& scene, bool horizontal )
{
	const cv::Point2d top = scene.Corners[1] - scene.Corners[0];
	const bool rowsHorizontal = std::abs( top.x ) > std::abs( top.y );
	return horizontal == rowsHorizontal ? scene.RowsPoint : scene.ColumnsPoint;
}

// The point of a pencil given by its reference-plane line: with the
// reference lines x = left and x = right - 1 (horizontal family) or y = top
// and y = bottom - 1, a line v = s u + t of the plane is the pencil through
// the point at distance d / (1 - s) beyond the first reference line (d the
// distance of the two), t / (1 - s) along it. False for s = 1 (parallel).
inline bool PencilPoint( const Drennix::Geometry::CFloatLine& line, bool horizontal, const cv::Rect& rect, cv::Point2d& point )
{
	if( line.B() == 0 ) {
		return false;
	}
	const double s = -line.A() / line.B();
	const double t = -line.C() / line.B();
	if( std::abs( 1 - s ) < 1e-12 ) {
		return false;
	}
	if( horizontal ) {
		const double d = rect.width - 1.0;
		point = cv::Point2d( rect.x + d / ( 1 - s ), t / ( 1 - s ) );
	} else {
		const double d = rect.height - 1.0;
		point = cv::Point2d( t / ( 1 - s ), rect.y + d / ( 1 - s ) );
	}
	return true;
}

struct CSegment {
	cv::Point2d Start;
	cv::Point2d End;
	double Length() const { return cv::norm( End - Start ); }
	bool IsHorizontal() const { return std::abs( End.x - Start.x ) > std::abs( End.y - Start.y ); }
};

// The gray image reduced as the vanishing line finder reduces it (width
// plus height about 512, area means).
inline cv::Mat WorkingImage( const cv::Mat& gray, double& factor )
{
	factor = Image::CVanishingLineFinder::WorkingSizeSum / ( double( gray.cols ) + gray.rows );
	cv::Mat working;
	cv::resize( gray, working, cv::Size( std::max( 1, int( std::lround( gray.cols * factor ) ) ), std::max( 1, int( std::lround( gray.rows * factor ) ) ) ), 0,
		0, cv::INTER_AREA );
	return working;
}

// OpenCV's line segments of the working image, in the image's coordinates.
inline std::vector<CSegment> LsdSegments( const cv::Mat& working, double factor )
{
	const cv::Ptr<cv::LineSegmentDetector> detector = cv::createLineSegmentDetector( cv::LSD_REFINE_STD );
	std::vector<cv::Vec4f> found;
	detector->detect( working, found );
	std::vector<CSegment> segments;
	for( const cv::Vec4f& s : found ) {
		// Working pixel centres back onto the image.
		const auto back = [factor]( double x, double y ) { return cv::Point2d( ( x + 0.5 ) / factor - 0.5, ( y + 0.5 ) / factor - 0.5 ); };
		segments.push_back( CSegment{ back( s[0], s[1] ), back( s[2], s[3] ) } );
	}
	return segments;
}

// The finder's line fit over segments of one family (weights their lengths).
inline bool FitSegments( const std::vector<CSegment>& segments, bool horizontal, const cv::Rect& rect, Drennix::Geometry::CFloatLine& line, double& score )
{
	Twk::CArray<Image::CWeightedLine> lines;
	for( const CSegment& s : segments ) {
		if( s.IsHorizontal() == horizontal && s.Length() > 1e-6 ) {
			lines.push_back( Image::CWeightedLine{ Drennix::Geometry::CFloatLine( { s.Start.x, s.Start.y }, { s.End.x, s.End.y } ), s.Length() } );
		}
	}
	Twk::CArray<Image::CRansacPoint> points;
	Image::AppendReferencePoints( Twk::CRect( rect.x, rect.y, rect.x + rect.width, rect.y + rect.height ), !horizontal, lines, points );
	if( points.size() < 3 ) {
		return false;
	}
	uint64_t state = Image::CVanishingLineFinder::RandomState;
	Image::CRansacLineApproximatorParams params;
	params.Tolerance = std::tan( std::numbers::pi / 180 ) * rect.width / std::numbers::sqrt2;
	params.InlierRatio = 0.1;
	params.Probability = 0.99;
	Image::ApproximateLineByRansac( state, line, points, params, score );
	return score > 0;
}

// The point nearest (weighted least squares) to the lines of the family's
// segments.
inline bool LeastSquaresPoint( const std::vector<CSegment>& segments, bool horizontal, cv::Point2d& point )
{
	cv::Matx22d normal = cv::Matx22d::zeros();
	cv::Vec2d right( 0, 0 );
	int count = 0;
	for( const CSegment& s : segments ) {
		const double length = s.Length();
		if( s.IsHorizontal() != horizontal || length < 1e-6 ) {
			continue;
		}
		const double a = ( s.Start.y - s.End.y ) / length;
		const double b = ( s.End.x - s.Start.x ) / length;
		const double c = -( a * s.Start.x + b * s.Start.y );
		normal += length * cv::Matx22d( a * a, a * b, a * b, b * b );
		right += length * cv::Vec2d( -a * c, -b * c );
		count++;
	}
	cv::Mat solution;
	if( count < 2 || !cv::solve( cv::Mat( normal ), cv::Mat( right ), solution, cv::DECOMP_SVD ) ) {
		return false;
	}
	point = cv::Point2d( solution.at<double>( 0 ), solution.at<double>( 1 ) );
	return true;
}

// The chains of up to three segments of the finder's lines of a family, as
// segments on the input image.
inline std::vector<CSegment> ChainSegments( const Image::CVanishingLineFinder& finder, bool horizontal )
{
	std::vector<CSegment> segments;
	for( const std::unique_ptr<Image::CSegmentsLine>& line : horizontal ? finder.HorizontalLines : finder.VerticalLines ) {
		for( const Image::CImageSegment* segment = line->Head(); segment != nullptr; ) {
			const Twk::CPoint first = segment->FirstPoint();
			Twk::CPoint last = first;
			for( int i = 0; i < Image::CVanishingLineFinder::ChainLength && segment != nullptr; i++ ) {
				last = segment->LastPoint();
				segment = Image::CSegmentsLine::Next( segment );
			}
			const Twk::CPoint p = finder.Converter->BackwardPoint( first );
			const Twk::CPoint q = finder.Converter->BackwardPoint( last );
			segments.push_back( CSegment{ cv::Point2d( p.x, p.y ), cv::Point2d( q.x, q.y ) } );
		}
	}
	return segments;
}

// An object's hull with OpenCV, from its outline rounded half away from zero.
inline std::vector<cv::Point> OpenCvHull( const Image::IDetectedTextObject& object )
{
	Drennix::Geometry::CFPolygon outline;
	object.GetOutline( outline );
	std::vector<cv::Point> points;
	for( const Drennix::Geometry::CFPoint& p : outline ) {
		const Twk::CPoint rounded = p.Round();
		points.emplace_back( rounded.x, rounded.y );
	}
	std::vector<cv::Point> hull;
	if( !points.empty() ) {
		cv::convexHull( points, hull );
	}
	return hull;
}

inline double PointToSegment( const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b )
{
	const cv::Point2d ab = b - a;
	const double squared = ab.dot( ab );
	const double t = squared > 0 ? std::clamp( ( p - a ).dot( ab ) / squared, 0.0, 1.0 ) : 0.0;
	return cv::norm( p - ( a + t * ab ) );
}

// 0 when the hulls overlap or one holds the other, else the least distance
// of a vertex of one from an edge of the other.
inline double HullDistance( const std::vector<cv::Point>& p, const std::vector<cv::Point>& q )
{
	if( p.size() >= 3 && q.size() >= 3 ) {
		std::vector<cv::Point> overlap;
		if( cv::intersectConvexConvex( p, q, overlap, true ) > 0 ) {
			return 0;
		}
	}
	if( ( q.size() >= 3 && cv::pointPolygonTest( q, p[0], false ) >= 0 ) || ( p.size() >= 3 && cv::pointPolygonTest( p, q[0], false ) >= 0 ) ) {
		return 0;
	}
	double best = 1e300;
	const auto edges = [&best]( const std::vector<cv::Point>& from, const std::vector<cv::Point>& to ) {
		for( const cv::Point& v : from ) {
			for( size_t i = 0; i < to.size(); i++ ) {
				best = std::min( best, PointToSegment( v, to[i], to[( i + 1 ) % to.size()] ) );
			}
		}
	};
	edges( p, q );
	edges( q, p );
	return best;
}

// The groups of the marked objects over all pairs (union of the pairs closer
// than twice the height), each sorted, in the order of their least members.
inline std::vector<std::vector<int>> BruteForceGroups( const Image::CCropTextChecker::CTextObjects& objects, const Twk::CDynamicBitSet& marked, int height )
{
	std::vector<int> members;
	for( size_t i = marked.FindNextSet( 0 ); i < marked.Size(); i = marked.FindNextSet( i + 1 ) ) {
		members.push_back( static_cast<int>( i ) );
	}
	std::vector<std::vector<cv::Point>> hulls;
	for( const int i : members ) {
		hulls.push_back( OpenCvHull( *objects[static_cast<size_t>( i )] ) );
	}
	std::vector<int> parent( members.size() );
	std::iota( parent.begin(), parent.end(), 0 );
	const auto root = [&parent]( int i ) {
		while( parent[static_cast<size_t>( i )] != i ) {
			i = parent[static_cast<size_t>( i )] = parent[static_cast<size_t>( parent[static_cast<size_t>( i )] )];
		}
		return i;
	};
	for( size_t i = 0; i < members.size(); i++ ) {
		for( size_t j = i + 1; j < members.size(); j++ ) {
			if( !hulls[i].empty() && !hulls[j].empty() && HullDistance( hulls[i], hulls[j] ) < 2.0 * height ) {
				parent[static_cast<size_t>( root( int( i ) ) )] = root( int( j ) );
			}
		}
	}
	std::vector<std::vector<int>> groups;
	std::vector<int> groupOf( members.size(), -1 );
	for( size_t i = 0; i < members.size(); i++ ) {
		const int r = root( int( i ) );
		if( groupOf[static_cast<size_t>( r )] < 0 ) {
			groupOf[static_cast<size_t>( r )] = int( groups.size() );
			groups.emplace_back();
		}
		groups[static_cast<size_t>( groupOf[static_cast<size_t>( r )] )].push_back( members[i] );
	}
	return groups;
}

// The checker's groups in the same form.
inline std::vector<std::vector<int>> SortedGroups( const Image::CCropTextChecker::CGroups& groups )
{
	std::vector<std::vector<int>> sorted;
	for( const Twk::CArray<int>& group : groups ) {
		sorted.emplace_back( group.begin(), group.end() );
		std::sort( sorted.back().begin(), sorted.back().end() );
	}
	std::sort( sorted.begin(), sorted.end() );
	return sorted;
}

} // namespace VanishingScenes
