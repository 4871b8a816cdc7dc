// The rendered test pages: their truth agrees with their pixels.
#include "tests/support/RenderedPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using RenderedPages::CPageRequest;
using RenderedPages::CRenderedPage;
using RenderedPages::TLayout;

// Whether the pixel centre lies inside the box's turned corners.
bool Inside( const RenderedPages::CTextBox& box, int x, int y )
{
	for( int k = 0; k < 4; k++ ) {
		const RenderedPages::CPointF& a = box.Corners[k];
		const RenderedPages::CPointF& b = box.Corners[( k + 1 ) % 4];
		if( ( b.X - a.X ) * ( y + 0.5 - a.Y ) - ( b.Y - a.Y ) * ( x + 0.5 - a.X ) < 0 ) {
			return false;
		}
	}
	return true;
}

// The direction, in degrees from the rows (positive descending to the
// right), of the principal axis of the black pixels inside the box.
double PrincipalAngle( const CRenderedPage& page, const RenderedPages::CTextBox& box )
{
	double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
	for( int y = box.Top; y < box.Bottom; y++ ) {
		const uint8_t* row = page.BlackRow( y );
		for( int x = box.Left; x < box.Right; x++ ) {
			if( row[x] != 0 && Inside( box, x, y ) ) {
				n++;
				sx += x;
				sy += y;
				sxx += static_cast<double>( x ) * x;
				sxy += static_cast<double>( x ) * y;
				syy += static_cast<double>( y ) * y;
			}
		}
	}
	const double cxx = sxx / n - sx / n * sx / n;
	const double cxy = sxy / n - sx / n * sy / n;
	const double cyy = syy / n - sy / n * sy / n;
	return 0.5 * std::atan2( 2 * cxy, cxx - cyy ) * 180 / std::numbers::pi;
}

TEST( RenderedPagesTest, LinesRunAtTheAngleAndHoldTheInk )
{
	struct CCase {
		TLayout Layout;
		double Angle;
	};
	for( const CCase c : { CCase{ TLayout::OneColumn, 0 }, CCase{ TLayout::OneColumn, 4.5 }, CCase{ TLayout::TwoColumns, -7 },
			 CCase{ TLayout::ThreeColumns, 10 }, CCase{ TLayout::Vertical, 3 } } ) {
		CPageRequest request;
		request.Layout = c.Layout;
		request.Angle = c.Angle;
		request.PointSize = 10;
		const CRenderedPage& page = RenderedPages::CachedPage( request );
		SCOPED_TRACE( request.Name() );
		ASSERT_GT( page.Lines.size(), 20u );
		// Each long line's ink runs along the angle (vertical lines along it
		// turned by a quarter).
		double error = 0;
		int measured = 0;
		for( const RenderedPages::CTextLine& line : page.Lines ) {
			const double dx = line.Box.Corners[1].X - line.Box.Corners[0].X;
			const double dy = line.Box.Corners[1].Y - line.Box.Corners[0].Y;
			if( std::hypot( dx, dy ) < 600 || line.InTable ) {
				continue;
			}
			double angle = PrincipalAngle( page, line.Box );
			if( c.Layout == TLayout::Vertical ) {
				angle += angle < 0 ? 90 : -90;
			}
			error = std::max( error, std::fabs( angle - c.Angle ) );
			measured++;
		}
		EXPECT_GT( measured, 10 );
		EXPECT_LT( error, 0.6 );
		// Without a block or a table, all the ink lies in the lines' boxes.
		std::vector<uint8_t> covered( page.Black.size(), 0 );
		for( const RenderedPages::CTextLine& line : page.Lines ) {
			for( int y = line.Box.Top; y < line.Box.Bottom; y++ ) {
				std::fill( covered.begin() + y * page.Width + line.Box.Left, covered.begin() + y * page.Width + line.Box.Right, 1 );
			}
		}
		size_t black = 0;
		size_t outside = 0;
		for( size_t i = 0; i < page.Black.size(); i++ ) {
			black += page.Black[i];
			outside += page.Black[i] != 0 && covered[i] == 0 ? 1 : 0;
		}
		EXPECT_GT( black, 100000u );
		EXPECT_LT( outside, black / 1000 );
		EXPECT_GT( page.XHeight, 15 );
		EXPECT_LT( page.XHeight, 30 );
	}
}

TEST( RenderedPagesTest, GrayPagesAreLightPaperWithDarkInk )
{
	CPageRequest request;
	request.Photo = true;
	request.Table = true;
	request.PointSize = 14;
	request.Serif = false;
	const CRenderedPage& page = RenderedPages::CachedPage( request );
	ASSERT_EQ( page.Gray.size(), static_cast<size_t>( page.Width ) * page.Height );
	double paper = 0;
	double ink = 0;
	size_t papers = 0;
	size_t inks = 0;
	for( size_t i = 0; i < page.Gray.size(); i++ ) {
		if( page.Black[i] != 0 ) {
			ink += page.Gray[i];
			inks++;
		} else {
			paper += page.Gray[i];
			papers++;
		}
	}
	EXPECT_LT( paper / papers, 40 );
	EXPECT_GT( ink / inks, 150 );
	// Six table rows follow the heading and the body lines.
	int tableRows = 0;
	for( const RenderedPages::CTextLine& line : page.Lines ) {
		tableRows += line.InTable ? 1 : 0;
	}
	EXPECT_EQ( tableRows, 6 );
	EXPECT_FALSE( page.Lines.front().InTable );
	EXPECT_DOUBLE_EQ( page.Lines.front().PointSize, 14 * 1.6 );
}

TEST( RenderedPagesTest, FontconfigFindsBothFaces )
{
	EXPECT_NE( RenderedPages::FindDejaVuFont( true, false ).find( "DejaVuSerif" ), std::string::npos );
	EXPECT_NE( RenderedPages::FindDejaVuFont( false, true ).find( "DejaVuSans-Bold" ), std::string::npos );
}

} // namespace
