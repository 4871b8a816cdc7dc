// The word lines of the fast deskew: lines grown from a word through the
// neighbours that sit in line with it, refitted after every word taken.
#include "image/skew/FastDeskew.h"

#include "image/text/KDTree.h"
#include "image/toolkit/OrthogonalRegression.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace Image::FastDeskew {

namespace {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;
using Drennix::Geometry::RoundToInt;

// Half the size of the search rectangle, in mean word extents.
constexpr double SearchReach = 2.0;
constexpr double AheadStep = 2.0;
constexpr double DirectionTolerance = std::numbers::pi / 6;
constexpr double HeightRatio = 1.5;
constexpr double DistanceShare = 0.3;
// From this many words on, a line also limits the gap to its next word.
constexpr size_t GapCheckWords = 3;
constexpr double LongLineRatio = 12.0;
constexpr double VerticalLineB = 1e-8;

double PointDistance( const CFPoint& a, const CFPoint& b )
{
	return std::hypot( a.x - b.x, a.y - b.y );
}

CFPoint Midpoint( const CWordSegment& segment )
{
	return CFPoint( ( segment.First.x + segment.Second.x ) / 2, ( segment.First.y + segment.Second.y ) / 2 );
}

// The angle of the line from a to b; 0 when they coincide.
double BridgeAngle( const CFPoint& a, const CFPoint& b )
{
	if( std::fabs( a.x - b.x ) + std::fabs( a.y - b.y ) <= Drennix::Geometry::PointTolerance ) {
		return 0;
	}
	return LineAngle( CFloatLine( a, b ) );
}

// The difference of two line directions, modulo a half turn.
double DirectionDifference( double a, double b )
{
	// Line angles near +90 and -90 degrees are almost the same direction: 80 and -80 differ by
	// 160, and the smaller of 160 and 20 is the answer. This holds while the angles differ by at
	// most a half turn, as LineAngle's results do.
	const double d = std::fabs( a - b );
	return std::min( d, std::numbers::pi - d );
}

bool IsVerticalLine( const CFloatLine& line )
{
	// A column that leans by a few degrees does not pass, so this cannot stand in for the writing
	// direction in CWordLine::Vertical.
	return std::fabs( line.B() ) <= VerticalLineB;
}

// One growth of a line: the word index, the visited words and the line.
class CLineGrowth {
public:
	CLineGrowth( CFastDeskewState& state, const Twk::CArray<CWordDescriptor>& words );

	void Run( Twk::CArray<double>& angles );

private:
	// Both references must outlive the object; growth updates the longest line in the caller's
	// state.
	CFastDeskewState& state;
	const Twk::CArray<CWordDescriptor>& words;
	CKDTree tree;
	// By position in the word array. A word is marked when a line takes it and never released, so
	// it belongs to one line at most, even if that line is later dropped as too short.
	std::vector<bool> visited;
	size_t visitedCount = 0;

	void Visit( size_t position );
	// The positions of the words centred in the search rectangle around q.
	std::vector<size_t> Query( const CFPoint& q, const CWordLine& line ) const;
	// Takes the candidates in line with u, nearest first; true when the line took one.
	bool Process( const std::vector<size_t>& found, CWordDescriptor& u, CWordLine& line );
	void Grow( size_t start, Twk::CArray<double>& angles );
};

CLineGrowth::CLineGrowth( CFastDeskewState& state, const Twk::CArray<CWordDescriptor>& words ) : state( state ), words( words )
{
	TWK_ASSERT( !words.empty() );
	Twk::CArray<CKDPoint> points;
	points.reserve( words.size() );
	for( size_t i = 0; i < words.size(); i++ ) {
		// The point carries the word's position in the array, not its Index, which no longer
		// matches after sorting.
		points.push_back( CKDPoint{ words[i].Center.x, words[i].Center.y, static_cast<int>( i ) } );
	}
	tree.Build( points, 0 );
	visited.assign( words.size(), false );
}

void CLineGrowth::Visit( size_t position )
{
	// Taking a word twice would also break the count that tells Grow when no words are left.
	TWK_ASSERT( position < words.size() && !visited[position] );
	visited[position] = true;
	visitedCount++;
}

std::vector<size_t> CLineGrowth::Query( const CFPoint& q, const CWordLine& line ) const
{
	double sx = std::max( state.MeanXExtent, line.MeanXExtent );
	double sy = std::max( state.MeanYExtent, line.MeanYExtent );
	// Widens the rectangle across a tilted line so that the next word stays inside it. With
	// extents of 100 by 20 and a tilt of 10 degrees, t is about 17.4, and the search reaches 200
	// in x and about 75 in y.
	const double t = std::fabs( std::sin( line.Angle ) * std::max( sx, sy ) );
	if( !IsVerticalLine( line.Line ) ) {
		sy += t;
	} else {
		sx += t;
	}
	// Exclusive bounds at the page's width and height: a word centred on the
	// last column or row is found too.
	const double width = state.Width;
	const double height = state.Height;
	const Twk::CRect rect( RoundToInt( std::clamp( q.x - SearchReach * sx, 0.0, width ) ),
		RoundToInt( std::clamp( q.y - SearchReach * sy, 0.0, height ) ), RoundToInt( std::clamp( q.x + SearchReach * sx, 0.0, width ) ),
		RoundToInt( std::clamp( q.y + SearchReach * sy, 0.0, height ) ) );
	std::vector<size_t> found;
	// Nothing is left after clamping when the centre lies too far off the page or the reach rounds
	// away.
	if( rect.left >= rect.right || rect.top >= rect.bottom ) {
		return found;
	}
	for( const CKDPoint& point : tree.FindInRect( rect ) ) {
		found.push_back( static_cast<size_t>( point.index ) );
	}
	return found;
}

bool CLineGrowth::Process( const std::vector<size_t>& found, CWordDescriptor& u, CWordLine& line )
{
	std::vector<CWordDescriptor> candidates;
	candidates.reserve( found.size() );
	for( const size_t position : found ) {
		CWordDescriptor c = words[position];
		double best = -1;
		// The distance is the smallest of the four between the ends of the two words, so a long
		// neighbour is judged by its near end and not its centre.
		for( const CFPoint& a : { u.Main.First, u.Main.Second } ) {
			for( const CFPoint& b : { c.Main.First, c.Main.Second } ) {
				const double squared = Drennix::Geometry::SquaredDistance( a, b ).GetValue();
				best = best < 0 ? squared : std::min( best, squared );
			}
		}
		c.Distance = std::sqrt( best );
		// The scratch index is the word's position in the array.
		c.Index = static_cast<int>( position );
		candidates.push_back( c );
	}
	for( const CWordDescriptor& c : candidates ) {
		TWK_ASSERT( c.Distance != -1.0 );
	}
	// Nearest first matters because each word taken refits the line that the next one is tested
	// against. Distances keep referring to the word current on entry, even if u moves on during
	// the loop.
	std::stable_sort( candidates.begin(), candidates.end(), []( const CWordDescriptor& a, const CWordDescriptor& b ) { return a.Distance < b.Distance; } );
	bool took = false;
	for( CWordDescriptor& c : candidates ) {
		const size_t position = static_cast<size_t>( c.Index );
		// The search also returns words already taken, including u itself. A word refused here
		// stays free and may be tried again once the line has changed.
		if( visited[position] || !CanAddToLine( u, c, line ) ) {
			continue;
		}
		Visit( position );
		// Restores the word's own number before the line stores a copy.
		c.Index = words[position].Index;
		line.AddWord( c );
		took = true;
		// AddWord has just updated the line's ends, so growth moves on only when the new word is
		// one of them; a word filling a gap in the middle leaves u in place.
		if( c.Center == line.FirstWord.Center || c.Center == line.LastWord.Center ) {
			u = c;
		}
	}
	return took;
}

void CLineGrowth::Grow( size_t start, Twk::CArray<double>& angles )
{
	Visit( start );
	CWordDescriptor u = words[start];
	CWordLine line( u );
	// Each further round has taken at least one word, so the loop ends at the latest when none are
	// left.
	while( visitedCount < words.size() ) {
		const std::vector<size_t> near = Query( CFPoint( u.Center ), line );
		if( !near.empty() && Process( near, u, line ) ) {
			continue;
		}
		bool took = false;
		// Nothing near u fits, so the search centre shifts back and then ahead. With a mean extent
		// of 100, a word centred at x = 500 is searched from 300 and 700. Candidates are still
		// tested against u, not the shifted point.
		for( const double d : { -1.0, 1.0 } ) {
			CFPoint p( u.Center );
			if( u.Vertical ) {
				p.y += AheadStep * d * line.MeanYExtent;
			} else {
				p.x += AheadStep * d * line.MeanXExtent;
			}
			p.x = std::clamp( p.x, 0.0, static_cast<double>( state.Width - 1 ) );
			p.y = std::clamp( p.y, 0.0, static_cast<double>( state.Height - 1 ) );
			// Puts the shifted point back on the fitted line, so the search follows the tilt
			// instead of drifting off.
			p = line.Line.ProjectPoint( p );
			if( Process( Query( p, line ), u, line ) ) {
				took = true;
				break;
			}
		}
		if( !took ) {
			break;
		}
	}
	// One or two words count only if long for their thickness: a single word 240 long and 20 high
	// reaches the ratio of 12. The longest line is updated only with an angle, so it is set
	// whenever angles exist.
	if( line.Words.size() > 2 || line.Length / std::min( line.MeanXExtent, line.MeanYExtent ) >= LongLineRatio ) {
		angles.push_back( line.Angle );
		state.LongestLine = std::max( state.LongestLine, line.Length );
	}
}

void CLineGrowth::Run( Twk::CArray<double>& angles )
{
	for( size_t i = 0; i < words.size(); i++ ) {
		if( !visited[i] ) {
			Grow( i, angles );
		}
	}
}

} // namespace

double LineAngle( const CFloatLine& line )
{
	if( std::fabs( line.B() ) < VerticalLineB ) {
		return std::numbers::pi / 2;
	}
	// The slope is -A / B: y = 0.1x gives atan(0.1), about 5.7 degrees. The test above avoids
	// dividing by almost zero, where the sign of B would flip the result between +90 and -90
	// degrees.
	return std::atan( -line.A() / line.B() );
}

CWordLine::CWordLine( const CWordDescriptor& word )
	: Line( word.Main.First, word.Main.Second ), MeanXExtent( word.XExtent ), MeanYExtent( word.YExtent ), Length( word.Length ),
	  Words{ word }, FirstWord( word ), LastWord( word ), XExtentSum( word.XExtent ), YExtentSum( word.YExtent ), Vertical( word.Vertical )
{
	Angle = LineAngle( Line );
}

void CWordLine::AddWord( const CWordDescriptor& word )
{
	TWK_ASSERT( word.Vertical == Vertical );
	Words.push_back( word );
	XExtentSum += word.XExtent;
	YExtentSum += word.YExtent;
	const double n = static_cast<double>( Words.size() );
	MeanXExtent = XExtentSum / n;
	MeanYExtent = YExtentSum / n;
	const auto along = [this]( const CWordDescriptor& w ) { return Vertical ? w.Center.y : w.Center.x; };
	// A one-word line has the same word at both ends, and a tie leaves the ends unchanged.
	if( along( word ) < along( FirstWord ) ) {
		FirstWord = word;
	} else if( along( word ) > along( LastWord ) ) {
		LastWord = word;
	}
	std::vector<CFPoint> points;
	points.reserve( Words.size() * 3 );
	// The line is refitted from scratch with three points per word, its centre and the middles of
	// both long sides, so early errors do not accumulate.
	for( const CWordDescriptor& w : Words ) {
		points.push_back( CFPoint( w.Center ) );
		points.push_back( Midpoint( w.SideC ) );
		points.push_back( Midpoint( w.SideB ) );
	}
	CFPoint center;
	OrthogonalRegression::FitLine( points, Line, center );
	Angle = LineAngle( Line );
	// Relies on the ends being ordered along the writing direction; it spans from the start of the
	// first word to the end of the last.
	Length = PointDistance( FirstWord.Main.First, LastWord.Main.Second );
}

bool CanAddToLine( const CWordDescriptor& u, const CWordDescriptor& c, const CWordLine& line )
{
	if( u.Vertical != c.Vertical ) {
		return false;
	}
	// For words in a row both bridges run along the line. For stacked words they cross: with u
	// from (0, 0) to (100, 0) and c from (0, 30) to (100, 30) they lie at about -16.7 and +16.7
	// degrees, and the difference of 33.4 exceeds 30.
	const double theta1 = BridgeAngle( u.Main.Second, c.Main.First );
	const double theta2 = BridgeAngle( u.Main.First, c.Main.Second );
	if( DirectionDifference( theta1, theta2 ) > DirectionTolerance ) {
		return false;
	}
	// The line's thickness across its writing direction (a column's words
	// are as thick as they are high along x, also when it leans).
	const double r = line.Vertical || IsVerticalLine( line.Line ) ? line.MeanXExtent : line.MeanYExtent;
	const double big = std::max( c.Height, r );
	const double small = std::min( c.Height, r );
	// Thicknesses of 20 and 30 still match; 20 and 31 do not.
	if( big / small > HeightRatio ) {
		return false;
	}
	const double d = std::fabs( line.Line.GetSignedDistance( CFPoint( c.Center ) ) );
	// Rounding favours the candidate: with a thickness of 25 the limit is 7.5, raised to 8, so a
	// centre less than 9 from the line passes.
	if( std::floor( d ) > std::ceil( DistanceShare * big ) ) {
		return false;
	}
	// A line of one or two words may bridge whatever gap the search rectangle spans.
	if( line.Words.size() < GapCheckWords ) {
		return true;
	}
	// The smaller of the two bridges is the gap between facing ends, whichever word comes first.
	// It may not exceed the larger mean extent, usually one word length.
	const double gap = std::min( PointDistance( u.Main.First, c.Main.Second ), PointDistance( u.Main.Second, c.Main.First ) );
	return !( gap > std::max( line.MeanYExtent, line.MeanXExtent ) );
}

void BuildWordLines( CFastDeskewState& state, Twk::CArray<double>& angles, const Twk::CArray<CWordDescriptor>& words )
{
	TWK_ASSERT( !words.empty() );
	angles.clear();
	CLineGrowth( state, words ).Run( angles );
}

} // namespace Image::FastDeskew
