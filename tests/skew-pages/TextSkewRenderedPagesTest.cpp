// The text skew finder on rendered pages turned by known angles, in a
// program of its own (no threads: it stays out of the thread-sanitized runs).
#include "image/skew/TextSkewAngleFinder.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/RenderedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Image::CTextSkewAngleFinder;
using RenderedPages::TLayout;
using SkewTests::BlackWhiteImage;
using TransformTests::RasterImage;

constexpr uint32_t BothDirections = CTextSkewAngleFinder::HorizontalText | CTextSkewAngleFinder::VerticalText;

// Rendered pages of one layout at angles from -10 to 10 degrees, black-white
// and gray, searched in both directions: every page gets an angle; the
// median and the largest error are reported, and the angles are not pulled
// towards 0 on the whole.
void CheckRenderedPages( TLayout layout )
{
	const double angles[] = { 0, 0.2, -0.2, 0.5, -0.5, 1.3, -2.1, 3.7, -5.4, 7.9, -10, 10 };
	const double points[] = { 8, 10, 11, 12, 14, 18, 24 };
	for( const bool blackWhite : { true, false } ) {
		std::vector<double> errors;
		double outwards = 0;
		int turned = 0;
		for( size_t i = 0; i < std::size( angles ); i++ ) {
			RenderedPages::CPageRequest request;
			request.Layout = layout;
			request.Angle = angles[i];
			request.PointSize = points[i % std::size( points )];
			request.Serif = i % 2 == 0;
			request.Photo = i % 3 == 1;
			request.Table = i % 3 == 2;
			request.Seed = static_cast<unsigned>( 10 + i );
			const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
			const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( SkewTests::RenderedBlack( page ) ) : RasterImage( SkewTests::RenderedGray( page ) );
			CTextSkewAngleFinder finder;
			finder.FindSkewAngles( image.Ptr(), BothDirections, true );
			ASSERT_FALSE( finder.GetAngles().empty() ) << request.Name() << ( blackWhite ? " black-white" : " gray" );
			EXPECT_EQ( finder.IsHorizontalChosen(), layout != TLayout::Vertical ) << request.Name();
			errors.push_back( std::fabs( finder.GetMainAngle() - request.Angle ) );
			if( std::fabs( request.Angle ) >= 0.2 ) {
				outwards += std::fabs( finder.GetMainAngle() ) - std::fabs( request.Angle );
				turned++;
			}
		}
		std::sort( errors.begin(), errors.end() );
		const double median = ( errors[errors.size() / 2] + errors[( errors.size() - 1 ) / 2] ) / 2;
		std::printf( "%s %s: %zu pages, median error %.3f, largest %.3f degrees, mean %+.3f away from 0\n", RenderedPages::LayoutName( layout ),
			blackWhite ? "black-white" : "gray", errors.size(), median, errors.back(), outwards / turned );
		EXPECT_LT( median, 0.07 );
		EXPECT_LT( errors.back(), 0.25 );
		EXPECT_GT( outwards / turned, -0.04 );
	}
}

TEST( TextSkewRenderedPagesTest, InOneColumn )
{
	CheckRenderedPages( TLayout::OneColumn );
}

TEST( TextSkewRenderedPagesTest, InTwoColumns )
{
	CheckRenderedPages( TLayout::TwoColumns );
}

TEST( TextSkewRenderedPagesTest, InThreeColumns )
{
	CheckRenderedPages( TLayout::ThreeColumns );
}

TEST( TextSkewRenderedPagesTest, OfVerticalText )
{
	CheckRenderedPages( TLayout::Vertical );
}

} // namespace
