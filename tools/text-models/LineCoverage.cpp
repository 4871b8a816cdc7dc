/*
 * Measures how well found text records cover the lines of a rendered page. MeasureLineCoverage
 * first assigns records to lines by shared area, then paints lines and assigned records into two
 * label maps and counts the black pixels where the maps agree. The CLineCoverage methods only
 * summarise the vectors it fills: one entry per line for ink, one per record for placement.
 */
#include "tools/text-models/LineCoverage.h"

#include "image/text/ConnectedAreaMerger.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/FloatConvexPolygonAlgorithms.h"

#include "framework/Errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace TextModels {

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;

// A record lies on a line holding this share of it; one touches a line holding the other.
constexpr double LyingShare = 0.6;
// Lower than LyingShare, so the line a record lies on is also counted as touched. A record with
// 0.7 of its area on one line and 0.2 on the next lies on the first and touches two.
constexpr double TouchingShare = 0.15;

// The corners may come in any order. The intersection and the polygon filling further down both
// need convex shapes.
CFPolygon Hull( std::vector<CFPoint> points )
{
	CFPolygon polygon( points.data(), static_cast<int>( points.size() ) );
	Drennix::Geometry::MakeConvexHull( polygon.MakeUnique() );
	return polygon;
}

CFPolygon BoxHull( const RenderedPages::CTextBox& box )
{
	std::vector<CFPoint> points;
	for( const auto& c : box.Corners ) {
		points.emplace_back( c.X, c.Y );
	}
	return Hull( points );
}

std::vector<cv::Point> Points( const CFPolygon& polygon )
{
	std::vector<cv::Point> points;
	for( const CFPoint& p : polygon ) {
		points.emplace_back( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) );
	}
	return points;
}

// Both polygons must be convex, which Hull ensures for the callers here.
double CommonArea( const CFPolygon& a, const CFPolygon& b )
{
	CFPolygon common;
	Drennix::Geometry::IntersectConvexPolygons( common, a, b );
	return common.GetArea();
}

double Share( int64_t part, int64_t whole )
{
	// Nothing to cover counts as fully covered, so a line without ink does not lower
	// LeastLineShare and is included by LinesCovered.
	return whole == 0 ? 1.0 : static_cast<double>( part ) / static_cast<double>( whole );
}

} // namespace

// Pools pixels over the lines, so long lines weigh more: 900 of 1000 and 0 of 100 give 900 / 1100
// = 0.82, although the least line share is 0.
double CLineCoverage::InkShare() const
{
	int64_t ink = 0;
	int64_t covered = 0;
	for( size_t l = 0; l < LineInk.size(); l++ ) {
		ink += LineInk[l];
		covered += LineCovered[l];
	}
	return Share( covered, ink );
}

// The index is not checked and must be below the number of lines.
double CLineCoverage::LineShare( size_t line ) const
{
	return Share( LineCovered[line], LineInk[line] );
}

// Gives 1 for a page without lines.
double CLineCoverage::LeastLineShare() const
{
	double least = 1;
	for( size_t l = 0; l < LineInk.size(); l++ ) {
		least = std::min( least, LineShare( l ) );
	}
	return least;
}

// A line exactly at the share counts.
size_t CLineCoverage::LinesCovered( double share ) const
{
	size_t count = 0;
	for( size_t l = 0; l < LineInk.size(); l++ ) {
		count += LineShare( l ) >= share ? 1 : 0;
	}
	return count;
}

// Counts the -1 that MeasureLineCoverage stores for records with less than LyingShare on their
// best line.
size_t CLineCoverage::RecordsOffLines() const
{
	return static_cast<size_t>( std::count( RecordLine.begin(), RecordLine.end(), -1 ) );
}

// Independent of RecordLine: a record may lie on one line and still reach into another.
size_t CLineCoverage::RecordsAcrossLines() const
{
	return static_cast<size_t>( std::count_if( RecordLinesTouched.begin(), RecordLinesTouched.end(), []( int touched ) { return touched > 1; } ) );
}

CLineCoverage MeasureLineCoverage( const RenderedPages::CRenderedPage& page, const Twk::CArray<Image::CLineComponentImage>& records )
{
	std::vector<CFPolygon> lines;
	for( const auto& line : page.Lines ) {
		lines.push_back( BoxHull( line.Box ) );
	}
	CLineCoverage coverage;
	std::vector<std::vector<CFPolygon>> onLine( lines.size() );
	for( const Image::CLineComponentImage& record : records ) {
		// A record without a quadrangle cannot be placed, so callers must pass only records that
		// have one.
		TWK_ASSERT( record.Quadrangle.has_value() );
		std::vector<CFPoint> corners;
		for( const Twk::CPoint& p : *record.Quadrangle ) {
			corners.emplace_back( p.x, p.y );
		}
		const CFPolygon quadrangle = Hull( corners );
		const double area = quadrangle.GetArea();
		int best = -1;
		double bestShare = 0;
		int touched = 0;
		// A record of zero area skips the loop, which avoids dividing by zero, and ends up off the
		// lines with share 0 and no line touched.
		for( size_t l = 0; l < lines.size() && area > 0; l++ ) {
			const double share = CommonArea( quadrangle, lines[l] ) / area;
			touched += share >= TouchingShare ? 1 : 0;
			// On a tie the earlier line stays.
			if( share > bestShare ) {
				bestShare = share;
				best = static_cast<int>( l );
			}
		}
		// Only the line number is dropped; the best share is still stored, so it shows how near
		// the record came.
		if( bestShare < LyingShare ) {
			best = -1;
		} else {
			onLine[static_cast<size_t>( best )].push_back( quadrangle );
		}
		coverage.RecordLine.push_back( best );
		coverage.RecordShare.push_back( bestShare );
		coverage.RecordLinesTouched.push_back( touched );
	}
	// Each ink pixel belongs to the line box drawn last over it.
	cv::Mat lineOf = cv::Mat::zeros( page.Height, page.Width, CV_16UC1 );
	cv::Mat recordOf = cv::Mat::zeros( page.Height, page.Width, CV_16UC1 );
	for( size_t l = 0; l < lines.size(); l++ ) {
		// Labels are the line index plus one, because 0 marks pixels outside the lines.
		cv::fillConvexPoly( lineOf, Points( lines[l] ), cv::Scalar( static_cast<double>( l + 1 ) ) );
		for( const CFPolygon& quadrangle : onLine[l] ) {
			cv::fillConvexPoly( recordOf, Points( quadrangle ), cv::Scalar( static_cast<double>( l + 1 ) ) );
		}
	}
	std::vector<int64_t> ink( lines.size() + 1, 0 );
	std::vector<int64_t> covered( lines.size() + 1, 0 );
	for( int y = 0; y < page.Height; y++ ) {
		const uint8_t* black = page.BlackRow( y );
		for( int x = 0; x < page.Width; x++ ) {
			const uint16_t l = lineOf.at<uint16_t>( y, x );
			if( black[x] != 0 && l != 0 ) {
				ink[l]++;
				// A record covers ink only of the line it lies on; ink of a neighbouring line
				// under it does not count.
				covered[l] += recordOf.at<uint16_t>( y, x ) == l ? 1 : 0;
			}
		}
	}
	// Slot 0 stands for no line and is dropped, which brings the indices back to those of
	// page.Lines.
	coverage.LineInk.assign( ink.begin() + 1, ink.end() );
	coverage.LineCovered.assign( covered.begin() + 1, covered.end() );
	return coverage;
}

} // namespace TextModels
