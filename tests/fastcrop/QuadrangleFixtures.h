// Fixtures of the fast crop's quadrangle tests: side-line records made by
// hand, the four side lists of a quadrangle, and quadrangle-finder settings
// with open limits and fixed-answer classifiers.
#pragma once

#include "image/fastcrop/QuadrangleHypothesis.h"
#include "image/models/FastCropModel.h"

#include "tests/fastcrop/FastCropFixtures.h"

#include <array>

namespace FastCropTests {

using Image::FastCrop::CLineHypothesis;
using Image::FastCrop::CQuadrangleHypothesis;
using CSideList = Twk::CArray<CLineHypothesis>;

// The line through two points with its score, MiddleX and an all-edge
// balance of length + 1 entries (+1 a position).
inline CLineHypothesis SideLine( const Twk::CPoint& a, const Twk::CPoint& b, double score = 0.5, float middle = 0, int length = 100 )
{
	CLineHypothesis line;
	line.Line = Drennix::Geometry::CLine( a, b );
	line.Score = score;
	line.MiddleX = middle;
	line.EdgeBalance.resize( static_cast<size_t>( length ) + 1 );
	for( int i = 0; i <= length; i++ ) {
		line.EdgeBalance[static_cast<size_t>( i )] = i;
	}
	return line;
}

// A left or right line from (x0, 0) to (x1, h), as the line finder makes it.
inline CLineHypothesis VerticalLine( int x0, int x1, int h, double score = 0.5 )
{
	CLineHypothesis line = SideLine( Twk::CPoint( x0, 0 ), Twk::CPoint( x1, h ), score, ( x0 + x1 ) / 2.f, h );
	line.Line = Drennix::Geometry::CLine( -h, x1 - x0, int64_t{ x0 } * h );
	return line;
}

// A top or bottom line from (0, y0) to (w, y1), as it comes transposed back.
inline CLineHypothesis HorizontalLine( int y0, int y1, int w, double score = 0.5 )
{
	CLineHypothesis line = SideLine( Twk::CPoint( 0, y0 ), Twk::CPoint( w, y1 ), score, ( y0 + y1 ) / 2.f, w );
	line.Line = Drennix::Geometry::CLine( y1 - y0, -w, int64_t{ y0 } * w );
	return line;
}

// Side lists left, top, right, bottom; candidates point into them, so they
// are filled before any candidate is made.
struct CSideLines {
	std::array<CSideList, 4> Lists;

	CSideList& Left() { return Lists[0]; }
	CSideList& Top() { return Lists[1]; }
	CSideList& Right() { return Lists[2]; }
	CSideList& Bottom() { return Lists[3]; }
};

// One line a side through the corners of the convex quadrangle p0 .. p3
// (top-left first, clockwise): left p3 p0, top p0 p1, right p1 p2, bottom p2 p3.
inline CSideLines QuadrangleLines( const std::array<Twk::CPoint, 4>& p, int length = 100 )
{
	CSideLines lines;
	for( int i = 0; i < 4; i++ ) {
		const Twk::CPoint& a = p[static_cast<size_t>( ( i + 3 ) % 4 )];
		const Twk::CPoint& b = p[static_cast<size_t>( i )];
		const float middle = i % 2 == 0 ? ( a.x + b.x ) / 2.f : ( a.y + b.y ) / 2.f;
		lines.Lists[static_cast<size_t>( i )].push_back( SideLine( a, b, 0.5, middle, length ) );
	}
	return lines;
}

// The candidate of the first line of each list.
inline CQuadrangleHypothesis CandidateOf( const CSideLines& lines )
{
	CQuadrangleHypothesis candidate;
	for( size_t i = 0; i < 4; i++ ) {
		candidate.Lines[i] = &lines.Lists[i].front();
	}
	return candidate;
}

inline Image::CIntQuadrangle Quadrangle( const std::array<Twk::CPoint, 4>& p )
{
	Image::CIntQuadrangle quadrangle;
	for( int i = 0; i < 4; i++ ) {
		quadrangle.SetAt( i, p[static_cast<size_t>( i )] );
	}
	return quadrangle;
}

// Open limits, up to 100 combinations at a separation of a tenth of the
// size, classifiers answering 0.5 with thresholds 0, suppression of exact
// repeats only, 10 + 1 + 5 pixel patches, a corner network answering 0.5.
inline Image::FastCrop::CQuadrangleFinderSettings OpenSettings()
{
	Image::FastCrop::CQuadrangleFinderSettings settings;
	settings.MaxQuadrangles = 100;
	settings.MinSeparationFactor = 0.1;
	settings.FirstLevelClassifier = LinearModel( 16, -1, 0, 0 );
	settings.FirstLevelThreshold = 0;
	settings.FirstSuppressionDistance = 0;
	settings.FirstSuppressionCount = 100;
	settings.PatchInnerExtent = 10;
	settings.PatchOuterExtent = 5;
	settings.SecondLevelClassifier = LinearModel( 34, -1, 0, 0 );
	settings.SecondLevelThreshold = 0;
	settings.SecondSuppressionDistance = 0;
	return settings;
}

} // namespace FastCropTests
