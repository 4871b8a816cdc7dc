/*
 * A desktop is filled with windows in columns, and a painter draws each window's parts straight
 * into the screenshot. Frames are painted and recorded in the same step, so the list of truth
 * follows the painting order; the group box alone is drawn and recorded by hand. Window outlines
 * and title bars are painted but not recorded. Sizes, colours and choices come from the painter's
 * single generator, so an added draw changes everything drawn after it.
 */
#include "pages/DialogScreens.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace RenderedPages {

namespace {

class CDialogPainter {
public:
	CDialogPainter( CDialogScreen& screen, unsigned seed ) : screen( screen ), random( seed * 747796405u + 11u ) {}

	// Both ends are included, and low must not exceed high.
	int Uniform( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); }
	bool Chance( double p ) { return std::uniform_real_distribution<double>( 0, 1 )( random ) < p; }

	// The channels are in BGR order, so { 180, 120, 40 } is a blue among grays and black.
	cv::Scalar LineColour()
	{
		static const cv::Scalar colours[] = { { 100, 100, 100 }, { 60, 60, 60 }, { 0, 0, 0 }, { 180, 120, 40 }, { 150, 150, 150 } };
		return colours[Uniform( 0, 4 )];
	}

	void Text( const cv::Point& at, const char* text, double scale = 0.45, cv::Scalar colour = cv::Scalar( 20, 20, 20 ) )
	{
		cv::putText( screen.Bgr, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA );
	}

	// A frame whose lines of the thickness lie inside the rectangle, around
	// the interior it paints.
	void Frame( const cv::Rect& rect, int thickness, TInterior interior, const cv::Scalar& fill, const cv::Scalar& line )
	{
		// The whole rectangle takes the line colour and the interior is painted over it, which
		// leaves lines of exactly the thickness. The rectangle must lie within the screen and be
		// larger than twice the thickness.
		screen.Bgr( rect ).setTo( line );
		// This is a view of the screen's pixels, not a copy, so painting it paints the screen.
		cv::Mat inside = screen.Bgr( cv::Rect( rect.x + thickness, rect.y + thickness, rect.width - 2 * thickness, rect.height - 2 * thickness ) );
		bool light = true;
		switch( interior ) {
			case TInterior::Flat:
				inside.setTo( fill );
				light = fill[0] > 210 || fill[1] > 210 || fill[2] > 210;
				break;
			case TInterior::Shaded:
				for( int y = 0; y < inside.rows; y++ ) {
					// The factor falls from 1 in the top row to 0.88 in the bottom one, taking 236
					// to about 208; the maximum avoids a division by zero for a single row.
					const double k = 1.0 - 0.12 * y / std::max( 1, inside.rows - 1 );
					inside.row( y ).setTo( cv::Scalar( fill[0] * k, fill[1] * k, fill[2] * k ) );
				}
				break;
			case TInterior::Textured: {
				// A picture: coloured blobs and fine grain.
				cv::Mat grain( inside.size(), CV_8UC3 );
				// Seeding from the painter's generator makes the grain depend on the screen's seed
				// too.
				cv::RNG noise( static_cast<uint64_t>( random() ) );
				noise.fill( grain, cv::RNG::UNIFORM, cv::Scalar::all( 20 ), cv::Scalar::all( 236 ) );
				cv::GaussianBlur( grain, grain, cv::Size( 0, 0 ), 0.7 );
				grain.copyTo( inside );
				break;
			}
		}
		screen.Frames.push_back( CDialogFrame{ rect, thickness, interior, light } );
	}

	// A control's frame: buttons mostly shaded or flat, some pictures.
	void Button( const cv::Rect& rect, const char* label )
	{
		const int thickness = Chance( 0.3 ) ? 2 : 1;
		// One draw divides the buttons into 45% flat, 40% shaded and 15% textured.
		const double p = std::uniform_real_distribution<double>( 0, 1 )( random );
		const TInterior interior = p < 0.45 ? TInterior::Flat : ( p < 0.85 ? TInterior::Shaded : TInterior::Textured );
		const cv::Scalar fill = Chance( 0.8 ) ? cv::Scalar( 236, 236, 236 ) : cv::Scalar( 250, 225, 200 );
		Frame( rect, thickness, interior, fill, LineColour() );
		if( interior != TInterior::Textured && rect.height >= 18 ) {
			// The label starts 25 pixels left of the middle, but at least 6 from the edge: a
			// button 60 wide gives 5, raised to 6.
			Text( cv::Point( rect.x + std::max( 6, rect.width / 2 - 25 ), rect.y + rect.height / 2 + 5 ), label );
		}
	}

	void Field( const cv::Rect& rect, bool dropDown )
	{
		Frame( rect, Chance( 0.2 ) ? 2 : 1, TInterior::Flat, cv::Scalar::all( 255 ), LineColour() );
		if( rect.height >= 18 && Chance( 0.6 ) ) {
			Text( cv::Point( rect.x + 6, rect.y + rect.height / 2 + 5 ), "Value 42" );
		}
		if( dropDown ) {
			// For a height of 24, a is 6: the triangle is 12 wide and 6 high, centred on the
			// field's middle row, with its right corner 12 pixels from the field's edge.
			const int a = rect.height / 4;
			const cv::Point tip( rect.x + rect.width - 3 * a, rect.y + rect.height / 2 + a / 2 );
			const cv::Point triangle[] = { tip, tip + cv::Point( -a, -a ), tip + cv::Point( a, -a ) };
			cv::fillConvexPoly( screen.Bgr, triangle, 3, cv::Scalar( 40, 40, 40 ), cv::LINE_AA );
		}
	}

	void CheckBox( const cv::Point& at, const char* label )
	{
		Frame( cv::Rect( at.x, at.y, 13, 13 ), 1, TInterior::Flat, cv::Scalar::all( 255 ), cv::Scalar( 90, 90, 90 ) );
		if( Chance( 0.5 ) ) {
			cv::line( screen.Bgr, at + cv::Point( 3, 6 ), at + cv::Point( 5, 9 ), cv::Scalar( 30, 30, 30 ), 2, cv::LINE_AA );
			cv::line( screen.Bgr, at + cv::Point( 5, 9 ), at + cv::Point( 10, 3 ), cv::Scalar( 30, 30, 30 ), 2, cv::LINE_AA );
		}
		Text( at + cv::Point( 20, 11 ), label );
	}

	// One window: title bar, a group box of fields and check boxes, a grid
	// of buttons, a row of buttons at the bottom.
	void Window( const cv::Rect& window )
	{
		screen.Bgr( window ).setTo( Chance( 0.5 ) ? cv::Scalar( 240, 240, 240 ) : cv::Scalar( 245, 238, 232 ) );
		cv::rectangle( screen.Bgr, window, cv::Scalar( 90, 70, 60 ), 1 );
		screen.Bgr( cv::Rect( window.x + 1, window.y + 1, window.width - 2, 26 ) ).setTo( cv::Scalar( 150, 90, 30 ) );
		Text( cv::Point( window.x + 10, window.y + 19 ), "Settings", 0.5, cv::Scalar( 255, 255, 255 ) );
		int y = window.y + 44;
		const int left = window.x + 16;
		const int right = window.x + window.width - 16;
		// A group box (higher than an element) of labelled fields.
		const int rows = Uniform( 2, 4 );
		// Rows are 34 apart from 26 below the top and a field is at most 26 high, so with 3 rows
		// the last field ends by 120 in a box of 132.
		const int groupHeight = 30 + rows * 34;
		// The group is left out unless more than 120 pixels remain below it: in a window 280 high,
		// 2 rows need 44 + 98 + 120 = 262 and fit, 3 rows need 296 and do not.
		if( y + groupHeight + 120 < window.y + window.height ) {
			cv::rectangle( screen.Bgr, cv::Rect( left, y, right - left, groupHeight ), cv::Scalar( 160, 160, 160 ), 1 );
			Text( cv::Point( left + 8, y + 16 ), "Options" );
			// Recorded by hand because Frame would paint an interior, while the group box lets the
			// window's colour show through.
			screen.Frames.push_back( CDialogFrame{ cv::Rect( left, y, right - left, groupHeight ), 1, TInterior::Flat, true } );
			for( int r = 0; r < rows; r++ ) {
				const int rowTop = y + 26 + r * 34;
				Text( cv::Point( left + 12, rowTop + 17 ), r % 2 == 0 ? "Name:" : "Folder:" );
				const int fieldLeft = left + 90;
				// The 120 pixels kept free on the right hold the check box and its label. In the
				// narrowest window, 380 wide, the limit is 348 - 90 - 120 = 138.
				const int fieldWidth = std::min( right - fieldLeft - 120, Uniform( 120, 320 ) );
				if( fieldWidth > 30 ) {
					Field( cv::Rect( fieldLeft, rowTop, fieldWidth, Uniform( 20, 26 ) ), Chance( 0.3 ) );
				}
				if( fieldLeft + fieldWidth + 110 < right ) {
					CheckBox( cv::Point( fieldLeft + fieldWidth + 14, rowTop + 5 ), "Keep" );
				}
			}
			y += groupHeight + 14;
		}
		// A grid of touching buttons (a tool palette), or a toolbar row apart.
		const int columns = Uniform( 2, 4 );
		const int cellWidth = Uniform( 60, 90 );
		const int cellHeight = Uniform( 24, 32 );
		// Without a gap the buttons touch but do not overlap, so two neighbours' lines lie side by
		// side.
		const int gap = Chance( 0.5 ) ? 0 : Uniform( 2, 4 );
		const int gridRows = Chance( 0.6 ) ? 2 : 1;
		if( left + columns * ( cellWidth + gap ) < right && y + gridRows * ( cellHeight + gap ) + 60 < window.y + window.height ) {
			for( int r = 0; r < gridRows; r++ ) {
				for( int c = 0; c < columns; c++ ) {
					Button( cv::Rect( left + c * ( cellWidth + gap ), y + r * ( cellHeight + gap ), cellWidth, cellHeight ), "Tool" );
				}
			}
			y += gridRows * ( cellHeight + gap ) + 16;
		}
		// Buttons along the bottom, apart.
		const int bottom = window.y + window.height - 16;
		const int buttonHeight = Uniform( 22, 30 );
		int x = right;
		const char* const labels[] = { "Cancel", "OK", "Apply", "Help" };
		// The limit is drawn anew on each pass: the first two buttons always pass this test, a
		// third in 2 of 3 cases, a fourth in 1 of 3 after that. No draw exceeds 4, which keeps the
		// index within the labels.
		for( int i = 0; i < Uniform( 2, 4 ); i++ ) {
			const int w = Uniform( 70, 100 );
			// The grid may end so low that y comes within 45 pixels of the window's bottom, while
			// a button 30 high needs 46.
			if( x - w < left || bottom - buttonHeight < y ) {
				break;
			}
			Button( cv::Rect( x - w, bottom - buttonHeight, w, buttonHeight ), labels[i] );
			x -= w + Uniform( 8, 16 );
		}
	}

private:
	// Held by reference, so the screen must outlive the painter.
	CDialogScreen& screen;
	std::mt19937 random;
};

} // namespace

CDialogScreen RenderDialogScreen( int width, int height, unsigned seed )
{
	// With its margins a window needs 420 x 320 pixels; an accepted screen below that in either
	// direction is bare desktop without frames.
	if( width < 400 || height < 300 ) {
		throw std::runtime_error( "a screen of at least 400 x 300 pixels" );
	}
	CDialogScreen screen;
	screen.Bgr = cv::Mat( height, width, CV_8UC3, cv::Scalar( 120, 90, 60 ) );
	CDialogPainter painter( screen, seed );
	// Windows side by side in columns, none over another.
	int x = 20;
	while( x + 380 <= width - 20 ) {
		// The loop's test leaves at least 380 pixels here, so cutting the width to the space left
		// never goes below the smallest window.
		const int w = std::min( width - 20 - x, painter.Uniform( 380, 620 ) );
		int y = 20;
		while( y + 280 <= height - 20 ) {
			const int h = std::min( height - 20 - y, painter.Uniform( 280, 520 ) );
			painter.Window( cv::Rect( x, y, w, h ) );
			y += h + 24;
		}
		x += w + 24;
	}
	return screen;
}

} // namespace RenderedPages
