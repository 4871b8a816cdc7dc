#include "TextSize.h"

#include "image/text/TextSizeFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ImageHost {

namespace {

// Candidates of text lines are as thick as this many letter heights (lower
// letters alone to headings), and at least this many thicknesses long.
constexpr double LeastThickness = 0.9;
constexpr double MostThickness = 3.5;
constexpr double LeastLength = 1.5;
// Pieces of one line lie within this many letter heights across the line,
// apart by at most this many along it (more is a column gap).
constexpr double LineTolerance = 0.5;
constexpr double LargestGap = 1.5;

struct CPiece {
	// Along the text's direction, and across it at the middle.
	double Start = 0;
	double End = 0;
	double Across = 0;
	double Length = 0;
};

struct CLine {
	double Start = 0;
	double End = 0;
	// The last piece's middle, and the length-weighted sum of the pieces' middles.
	double LastAcross = 0;
	double AcrossSum = 0;
	double Length = 0;

	double Middle() const { return AcrossSum / Length; }
};

double Distance( const Drennix::Geometry::CFPoint& a, const Drennix::Geometry::CFPoint& b )
{
	return std::hypot( b.x - a.x, b.y - a.y );
}

// The candidates' corners on the page.
std::vector<std::vector<Drennix::Geometry::CFPoint>> CandidateCorners( const Image::CTextSizeFinderDetails& details )
{
	std::vector<std::vector<Drennix::Geometry::CFPoint>> candidates;
	for( const Image::CLineComponentImage& record : details.LineCandidates ) {
		if( !record.Quadrangle.has_value() || record.Quadrangle->Size() != 4 ) {
			continue;
		}
		std::vector<Drennix::Geometry::CFPoint> corners;
		for( const Twk::CPoint& p : *record.Quadrangle ) {
			corners.push_back( details.Converter->BackwardPosition( Drennix::Geometry::CFPoint( p.x, p.y ) ) );
		}
		candidates.push_back( std::move( corners ) );
	}
	return candidates;
}

// The lines of the pieces: each piece, taken along the text, joins the line
// nearest across whose last piece lies close enough, or starts a line.
std::vector<CLine> JoinLines( std::vector<CPiece> pieces, double letterHeight )
{
	std::sort( pieces.begin(), pieces.end(), []( const CPiece& a, const CPiece& b ) { return a.Start < b.Start; } );
	std::vector<CLine> lines;
	for( const CPiece& piece : pieces ) {
		CLine* nearest = nullptr;
		for( CLine& line : lines ) {
			const double across = std::fabs( piece.Across - line.LastAcross );
			if( across <= LineTolerance * letterHeight && piece.Start - line.End <= LargestGap * letterHeight &&
				( nearest == nullptr || across < std::fabs( piece.Across - nearest->LastAcross ) ) ) {
				nearest = &line;
			}
		}
		if( nearest == nullptr ) {
			lines.push_back( CLine{ piece.Start, piece.End, piece.Across, piece.Across * piece.Length, piece.Length } );
			continue;
		}
		nearest->End = std::max( nearest->End, piece.End );
		nearest->LastAcross = piece.Across;
		nearest->AcrossSum += piece.Across * piece.Length;
		nearest->Length += piece.Length;
	}
	return lines;
}

// The median distance from a line to the nearest line beyond it across the
// text that shares some of its extent along the text.
int MedianSpacing( const std::vector<CLine>& lines, double letterHeight )
{
	std::vector<double> spacings;
	for( const CLine& line : lines ) {
		double nearest = -1;
		for( const CLine& other : lines ) {
			const double spacing = other.Middle() - line.Middle();
			if( spacing > LineTolerance * letterHeight && std::min( line.End, other.End ) > std::max( line.Start, other.Start ) &&
				( nearest < 0 || spacing < nearest ) ) {
				nearest = spacing;
			}
		}
		if( nearest > 0 ) {
			spacings.push_back( nearest );
		}
	}
	if( spacings.empty() ) {
		return -1;
	}
	std::nth_element( spacings.begin(), spacings.begin() + static_cast<std::ptrdiff_t>( spacings.size() / 2 ), spacings.end() );
	return static_cast<int>( std::lround( spacings[spacings.size() / 2] ) );
}

} // namespace

CPageTextSize FindPageTextSize( Image::IImage& page )
{
	const Twk::CPtr<Image::ITextSizeFinder> finder = Twk::CreateObject<Image::ITextSizeFinder>( u"Image.TextSizeFinder" );
	CPageTextSize size;
	size.LetterHeight = finder->FindTextSize( &page );
	if( size.LetterHeight <= 0 ) {
		size.LetterHeight = -1;
		return size;
	}
	const double height = size.LetterHeight;
	Image::CTextSizeFinderDetails details;
	Twk::CheckedCast<Image::IPrivateTextSizeFinder>( finder )->FindTextSizeDetails( &page, details );

	// The candidates of text lines of this letter height, and the text's
	// direction: their long sides' mean direction (of doubled angles, so that
	// opposite sides agree), weighted by length.
	struct CCandidate {
		std::vector<Drennix::Geometry::CFPoint> Corners;
		double Length;
	};
	std::vector<CCandidate> kept;
	double cosines = 0;
	double sines = 0;
	for( auto& corners : CandidateCorners( details ) ) {
		const bool firstLonger = Distance( corners[0], corners[1] ) >= Distance( corners[1], corners[2] );
		const Drennix::Geometry::CFPoint& a = corners[firstLonger ? 0 : 1];
		const Drennix::Geometry::CFPoint& b = corners[firstLonger ? 1 : 2];
		const double length = Distance( a, b );
		const double thickness = std::min( Distance( corners[0], corners[1] ), Distance( corners[1], corners[2] ) );
		if( thickness < LeastThickness * height || thickness > MostThickness * height || length < LeastLength * thickness ) {
			continue;
		}
		const double angle = 2 * std::atan2( b.y - a.y, b.x - a.x );
		cosines += length * std::cos( angle );
		sines += length * std::sin( angle );
		kept.push_back( CCandidate{ std::move( corners ), length } );
	}
	const double direction = std::atan2( sines, cosines ) / 2;
	const double ux = std::cos( direction );
	const double uy = std::sin( direction );
	std::vector<CPiece> pieces;
	for( const CCandidate& candidate : kept ) {
		CPiece piece{ 1e300, -1e300, 0, candidate.Length };
		for( const Drennix::Geometry::CFPoint& p : candidate.Corners ) {
			const double along = p.x * ux + p.y * uy;
			piece.Start = std::min( piece.Start, along );
			piece.End = std::max( piece.End, along );
			piece.Across += ( p.y * ux - p.x * uy ) / 4;
		}
		pieces.push_back( piece );
	}
	const std::vector<CLine> lines = JoinLines( std::move( pieces ), height );
	size.TextLines = static_cast<int>( lines.size() );
	size.LineSpacing = MedianSpacing( lines, height );
	return size;
}

} // namespace ImageHost
