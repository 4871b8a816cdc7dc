// The score of text lines found on a rendered page against its truth, for
// the text-line finder's tests and benchmarks.
#pragma once

#include "tests/support/RenderedPages.h"

#include "framework/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace LineTests {

struct CFoundLine {
	Twk::CPoint Start;
	Twk::CPoint End;
};

// A rendered line's centre line: from the middle of its left side to the
// middle of its right side.
struct CCentreLine {
	RenderedPages::CPointF From;
	RenderedPages::CPointF To;
};

inline CCentreLine CentreOf( const RenderedPages::CTextBox& box )
{
	const auto& c = box.Corners;
	return { { ( c[0].X + c[3].X ) / 2, ( c[0].Y + c[3].Y ) / 2 }, { ( c[1].X + c[2].X ) / 2, ( c[1].Y + c[2].Y ) / 2 } };
}

struct CPageScore {
	int Found = 0;
	int Along = 0;
	int RenderedLines = 0;
	int RenderedFound = 0;
	std::vector<double> AngleErrors;
};

// Each found line is along a rendered line when its middle lies within half
// a line pitch of that line's centre line and between its ends; a rendered
// line is found when some found line lies along it.
inline CPageScore ScorePage( const RenderedPages::CRenderedPage& page, const std::vector<CFoundLine>& lines )
{
	CPageScore score;
	const double a = page.Request.Angle * std::numbers::pi / 180;
	const double ux = std::cos( a );
	const double uy = std::sin( a );
	std::vector<CCentreLine> centres;
	for( const auto& line : page.Lines ) {
		if( !line.InTable ) {
			centres.push_back( CentreOf( line.Box ) );
		}
	}
	// The pitch: the median distance across the text between neighbouring lines.
	std::vector<double> across;
	for( const auto& c : centres ) {
		across.push_back( -( c.From.X ) * uy + c.From.Y * ux );
	}
	std::vector<double> gaps;
	for( size_t i = 0; i + 1 < centres.size(); i++ ) {
		const double gap = across[i + 1] - across[i];
		if( gap > 5 ) {
			gaps.push_back( gap );
		}
	}
	std::sort( gaps.begin(), gaps.end() );
	const double pitch = gaps.empty() ? 50 : gaps[gaps.size() / 2];
	std::vector<bool> found( centres.size(), false );
	for( const auto& line : lines ) {
		score.Found++;
		const Twk::CPoint s = line.Start;
		const Twk::CPoint e = line.End;
		const double mx = ( s.x + e.x ) / 2.0;
		const double my = ( s.y + e.y ) / 2.0;
		bool along = false;
		for( size_t i = 0; i < centres.size(); i++ ) {
			const auto& c = centres[i];
			const double dx = c.To.X - c.From.X;
			const double dy = c.To.Y - c.From.Y;
			const double length = std::hypot( dx, dy );
			const double t = ( ( mx - c.From.X ) * dx + ( my - c.From.Y ) * dy ) / ( length * length );
			const double distance = std::fabs( dx * ( my - c.From.Y ) - dy * ( mx - c.From.X ) ) / length;
			if( t >= 0 && t <= 1 && distance <= pitch / 2 ) {
				along = true;
				found[i] = true;
			}
		}
		if( along ) {
			score.Along++;
			double angle = std::atan2( e.y - s.y, e.x - s.x ) * 180 / std::numbers::pi;
			if( angle > 90 ) {
				angle -= 180;
			} else if( angle < -90 ) {
				angle += 180;
			}
			score.AngleErrors.push_back( std::fabs( angle - page.Request.Angle ) );
		}
	}
	score.RenderedLines = static_cast<int>( centres.size() );
	score.RenderedFound = static_cast<int>( std::count( found.begin(), found.end(), true ) );
	return score;
}

} // namespace LineTests
