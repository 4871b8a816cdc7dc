/*
 * A check box is drawn as a mask of ink on zero, the frame first, then the mark and the label, and
 * the finished mask is mapped to densities over the paper's tone, grained and rounded. The true
 * rectangle is fixed before anything is drawn, and the host's rectangle is derived from it at the
 * end. One generator feeds all the geometry in sequence, so a draw added or moved changes the
 * values of every draw after it.
 */
#include "pages/CheckBoxes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace RenderedPages {

namespace {

constexpr double Paper = 14;
// Stroke ends in sixteenths of a pixel.
constexpr int Shift = 4;

cv::Point2d Jittered( std::mt19937& random, double x, double y, double amount )
{
	std::uniform_real_distribution<double> jitter( -amount, amount );
	return cv::Point2d( x + jitter( random ), y + jitter( random ) );
}

// An anti-aliased stroke over what is drawn (the darker of the two).
void Stroke( cv::Mat& ink, const cv::Point2d& a, const cv::Point2d& b, double width, double value )
{
	// The ends go to cv::line as whole sixteenths: 10.5 becomes 168.
	const auto p = []( const cv::Point2d& q ) { return cv::Point( cvRound( q.x * ( 1 << Shift ) ), cvRound( q.y * ( 1 << Shift ) ) ); };
	// The stroke gets a layer of its own because cv::line blends its soft edges with what lies
	// below; the maximum keeps darker ink as it is, and crossing strokes do not add up.
	cv::Mat stroke = cv::Mat::zeros( ink.size(), CV_8UC1 );
	cv::line( stroke, p( a ), p( b ), cv::Scalar( value ), std::max( 1, cvRound( width ) ), cv::LINE_AA, Shift );
	ink = cv::max( ink, stroke );
}

} // namespace

CCheckBox RenderCheckBox( const CCheckBoxRequest& r )
{
	// The last test leaves an interior wider than a line: side 12 takes thickness 3 (6 pixels
	// inside), while 4 is refused since 3 * 4 >= 12.
	if( r.Side < 12 || r.Thickness < 1 || 3 * r.Thickness >= r.Side ) {
		throw std::runtime_error( "no check box of that size" );
	}
	std::mt19937 random( r.Seed * 2246822519u + 3u );
	std::uniform_real_distribution<double> unit( 0, 1 );
	const int side = r.Side;
	// The box's right edge is at most 3 sides from the left, so half of the page stays free for
	// the label, and at least one side of paper surrounds the box.
	const int width = 6 * side;
	const int height = 4 * side;
	CCheckBox box;
	std::uniform_int_distribution<int> left( side, 2 * side );
	std::uniform_int_distribution<int> top( side, height - 2 * side );
	box.Box = cv::Rect( left( random ), top( random ), side, side );
	// The ink: the frame, the mark, the label.
	cv::Mat ink = cv::Mat::zeros( height, width, CV_8UC1 );
	const double frameInk = 200 + 40 * unit( random );
	ink( box.Box ).setTo( frameInk );
	const int t = r.Thickness;
	ink( cv::Rect( box.Box.x + t, box.Box.y + t, side - 2 * t, side - 2 * t ) ).setTo( 0 );
	const double x = box.Box.x;
	const double y = box.Box.y;
	const double s = side;
	// For a side of 40 the pen is 2 to 4 pixels wide; the limits act only below side 30 and above
	// side 60.
	const double pen = std::clamp( s * ( 0.05 + 0.05 * unit( random ) ), 1.5, 6.0 );
	const double markInk = 170 + 80 * unit( random );
	// Marks by hand: the points wander, and one in three reaches past the frame.
	const double reach = unit( random ) < 0.33 ? 0.15 : 0.0;
	switch( r.Mark ) {
		case TCheckMark::Tick: {
			const cv::Point2d a = Jittered( random, x + 0.2 * s, y + 0.5 * s, 0.08 * s );
			const cv::Point2d b = Jittered( random, x + 0.42 * s, y + 0.78 * s, 0.07 * s );
			// With the reach of 0.15 the tip aims at the frame's upper right corner, and the
			// jitter may carry it outside.
			const cv::Point2d c = Jittered( random, x + ( 0.85 + reach ) * s, y + ( 0.15 - reach ) * s, 0.08 * s );
			Stroke( ink, a, b, pen, markInk );
			Stroke( ink, b, c, pen, markInk );
			break;
		}
		case TCheckMark::Cross: {
			const double m = 0.18 - reach;
			Stroke( ink, Jittered( random, x + m * s, y + m * s, 0.06 * s ), Jittered( random, x + ( 1 - m ) * s, y + ( 1 - m ) * s, 0.06 * s ), pen, markInk );
			Stroke( ink, Jittered( random, x + m * s, y + ( 1 - m ) * s, 0.06 * s ), Jittered( random, x + ( 1 - m ) * s, y + m * s, 0.06 * s ), pen, markInk );
			break;
		}
		case TCheckMark::Filled: {
			// A square of ink, or a scribble of close strokes.
			if( unit( random ) < 0.5 ) {
				const double m = 0.12 + 0.1 * unit( random );
				const cv::Rect fill( cvRound( x + m * s ), cvRound( y + m * s ), cvRound( ( 1 - 2 * m ) * s ), cvRound( ( 1 - 2 * m ) * s ) );
				ink( fill ).setTo( markInk );
			} else {
				// Eight slanted strokes, v from 0.2 to 0.76: they lie 0.08 of the side apart but
				// are at least 0.1 wide, so they close up except where the jitter parts them.
				for( double v = 0.2; v <= 0.8; v += 0.08 ) {
					Stroke( ink, Jittered( random, x + 0.15 * s, y + v * s, 0.04 * s ), Jittered( random, x + 0.85 * s, y + ( v + 0.05 ) * s, 0.04 * s ),
						std::max( pen, 0.1 * s ), markInk );
				}
			}
			break;
		}
		case TCheckMark::Empty:
			break;
	}
	if( r.Label ) {
		const double scale = 0.022 * s;
		const int baseline = cvRound( y + 0.8 * s );
		const int start = cvRound( x + ( 1.4 + unit( random ) ) * s );
		const char* const words[] = { "Yes", "No", "Married", "Other", "Agree", "Paid" };
		cv::Mat label = cv::Mat::zeros( ink.size(), CV_8UC1 );
		cv::putText( label, words[random() % 6], cv::Point( start, baseline ), cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar( 230 ),
			std::max( 1, cvRound( 0.04 * s ) ), cv::LINE_AA );
		ink = cv::max( ink, label );
	}
	cv::Mat page;
	// Ink 0 becomes 14 and ink 255 stays 255.
	ink.convertTo( page, CV_32F, ( 255 - Paper ) / 255, Paper );
	if( r.NoiseSigma > 0 ) {
		cv::Mat grain( page.size(), CV_32F );
		// The grain has its own generator, so another NoiseSigma leaves the geometry and the
		// host's rectangle unchanged.
		cv::RNG noise( r.Seed * 2654435761u + 5 );
		noise.fill( grain, cv::RNG::NORMAL, 0, r.NoiseSigma );
		page += grain;
	}
	page.convertTo( box.Gray, CV_8UC1 );
	// The host's rectangle: a few pixels off and larger.
	std::uniform_int_distribution<int> shift( -3, 3 );
	std::uniform_int_distribution<int> grow( 0, std::max( 2, side / 8 ) );
	const int dx = shift( random );
	const int dy = shift( random );
	// The shift moves both edges, and each edge then grows outwards by its own amount. With the
	// box at x 50, side 40, dx 2 and growths 3 and 4, the left edge is 49 and the right one 96, so
	// the width is 47. The left and top must be set first, as the sizes are measured from them.
	box.Given = cv::Rect( box.Box.x + dx - grow( random ), box.Box.y + dy - grow( random ), 0, 0 );
	box.Given.width = box.Box.x + side + dx + grow( random ) - box.Given.x;
	box.Given.height = box.Box.y + side + dy + grow( random ) - box.Given.y;
	box.Given &= cv::Rect( 0, 0, width, height );
	return box;
}

} // namespace RenderedPages
