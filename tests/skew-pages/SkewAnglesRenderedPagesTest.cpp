// The skew-angles finder on rendered pages turned by known angles, with the
// flag words of a host: text and FFT on the page alone, and with the page's
// words as detected objects (fast deskew first, or the text-area
// preparation). Every page is answered; the median and largest error of each
// kind are reported.
#include "image/module/ImageServices.h"
#include "image/metadata/SkewAngles.h"
#include "image/module/Module.h"
#include "image/skew/SkewAnglesFinder.h"
#include "tests/skew/DetectedWords.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/RenderedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using RenderedPages::TLayout;
using SkewTests::BlackWhiteImage;
using TransformTests::RasterImage;

// Searches pages drawn at known angles and compares the main angle in each returned record with
// the angle drawn. Each test hands one layout to CheckRenderedPages, which runs every row of
// Searches on the same eight page requests, first in black-white and then in gray. Errors gather
// in one list per row and are judged after the last page. The last test takes the facade's route
// instead and also checks the attributes.
struct CSearch {
	const char* Name;
	uint32_t Flags;
	bool WithWords;
};

// Rows one and three share their flags and differ only in the words; rows two and three differ
// only in the fast deskew flag, so a gap between two results points to one cause.
const CSearch Searches[] = {
	{ "text and FFT", Image::SSF_HorizontalText | Image::SSF_VerticalText | Image::SSF_FFT, false },
	{ "fast deskew", Image::SSF_FastDeskew | Image::SSF_HorizontalText | Image::SSF_VerticalText | Image::SSF_FFT, true },
	{ "prepared text and FFT", Image::SSF_HorizontalText | Image::SSF_VerticalText | Image::SSF_FFT, true },
};

// Takes a copy, so sorting leaves the caller's order alone. For 8 values it averages indexes 4 and
// 3, for 7 it takes index 3 twice. The list must not be empty.
double Median( std::vector<double> values )
{
	std::sort( values.begin(), values.end() );
	return ( values[values.size() / 2] + values[( values.size() - 1 ) / 2] ) / 2;
}

void CheckRenderedPages( TLayout layout )
{
	const double angles[] = { -10, -5.4, -0.5, 0, 1.3, 3.7, 7.9, 10 };
	const double points[] = { 9, 11, 14, 10, 18, 12, 8, 24 };
	const Twk::CPtr<Image::ISkewAnglesFinder> finder = Image::CreateObject<Image::ISkewAnglesFinder>( u"Image.SkewAnglesFinder" );
	for( const bool blackWhite : { true, false } ) {
		std::vector<std::vector<double>> errors( std::size( Searches ) );
		for( size_t i = 0; i < std::size( angles ); i++ ) {
			RenderedPages::CPageRequest request;
			request.Layout = layout;
			request.Angle = angles[i];
			request.PointSize = points[i];
			// The remainders mix the page features: i = 5 gives 3.7 degrees, 12 points, serif and
			// a table, while i = 1, 4 and 7 have neither photo nor table.
			request.Serif = i % 2 == 1;
			request.Photo = i % 3 == 0;
			request.Table = i % 3 == 2;
			request.Seed = static_cast<unsigned>( 40 + i );
			const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
			const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( SkewTests::RenderedBlack( page ) ) : RasterImage( SkewTests::RenderedGray( page ) );
			const Twk::CPtr<SkewTests::CDetectedObjectsSource> words = SkewTests::SourceOf( SkewTests::PageWords( page ) );
			for( size_t s = 0; s < std::size( Searches ); s++ ) {
				Twk::CPtr<Image::ISkewAngles> record;
				finder->FindSkewAngles( record, image.Ptr(), nullptr, Searches[s].Flags, Searches[s].WithWords ? words.Ptr() : nullptr, -1 );
				Twk::CArray<Twk::rational> found;
				record->GetAngles( found );
				// A search that finds nothing reports a main angle of 0, which would pass as a
				// perfect answer on the level page. A failure here leaves the function, so the
				// lists below are never empty.
				ASSERT_FALSE( found.empty() ) << request.Name() << ( blackWhite ? " black-white, " : " gray, " ) << Searches[s].Name;
				errors[s].push_back( std::fabs( record->GetAngle().ToDouble() - request.Angle ) );
			}
		}
		for( size_t s = 0; s < std::size( Searches ); s++ ) {
			const double largest = *std::max_element( errors[s].begin(), errors[s].end() );
			std::printf( "%s %s, %s: %zu pages, median error %.3f, largest %.3f degrees\n", RenderedPages::LayoutName( layout ),
				blackWhite ? "black-white" : "gray", Searches[s].Name, errors[s].size(), Median( errors[s] ), largest );
			// The bound is strict: answering 0 for the page at -0.5 degrees is an error of exactly
			// 0.5 and fails.
			EXPECT_LT( largest, 0.5 ) << Searches[s].Name;
		}
	}
}

TEST( SkewAnglesRenderedPagesTest, InOneColumn )
{
	CheckRenderedPages( TLayout::OneColumn );
}

TEST( SkewAnglesRenderedPagesTest, InTwoColumns )
{
	CheckRenderedPages( TLayout::TwoColumns );
}

TEST( SkewAnglesRenderedPagesTest, InThreeColumns )
{
	CheckRenderedPages( TLayout::ThreeColumns );
}

TEST( SkewAnglesRenderedPagesTest, OfVerticalText )
{
	// The flags still ask for both text directions, so the finder has to settle on the vertical
	// one itself.
	CheckRenderedPages( TLayout::Vertical );
}

// Through the facade: text in both directions on a page turned by 2 degrees.
TEST( SkewAnglesRenderedPagesTest, FacadeOnATurnedPage )
{
	RenderedPages::CPageRequest request;
	request.Angle = 2;
	request.Layout = TLayout::TwoColumns;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	for( const Twk::CPtr<Image::IImage>& image : { BlackWhiteImage( SkewTests::RenderedBlack( page ) ), RasterImage( SkewTests::RenderedGray( page ) ) } ) {
		const Twk::CPtr<Image::ISkewAngles> record = Image::GetImageServices()->FindSkewAngles( image.Ptr(), nullptr, 0x30, nullptr );
		EXPECT_NEAR( record->GetAngle().ToDouble(), 2.0, 0.1 );
		EXPECT_EQ( record->GetAttributes(), 0x30u );
	}
}

} // namespace
