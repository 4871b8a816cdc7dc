// The degraded test pages themselves: each mark darkens the paper where it
// says, the truth is the clean text whatever the marks, a seed gives one
// page, and a colour page's brightness is the luminance of its colours.
#include "tests/support/DegradedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using TextPages::CDegradation;
using TextPages::CDegradedPage;

// A noiseless page whose margins hold no text.
CDegradation PlainPage()
{
	// Fields not set here keep their defaults, and the tests count on those adding no mark and no
	// colour.
	CDegradation d;
	d.Seed = 5;
	d.Width = 600;
	d.Height = 700;
	d.Margin = 200;
	d.Paper = 200;
	d.InkDepth = 150;
	return d;
}

// Each case puts a single mark on the plain page and reads one pixel in the margin, where no ink
// can disturb the level.
TEST( DegradedPagesTest, MarksDarkenThePaperWhereTheySay )
{
	struct CCase {
		const char* Name;
		void ( *Mark )( CDegradation& );
		int X;
		int Y;
		// The share of the paper's brightness left at the pixel; 1.0 means the mark doesn't reach
		// it.
		double Light;
	};
	// Overlapping marks multiply: two vignettes of 0.3 leave 0.09 in their shared corner, 18 of
	// 200. The band falls off as a Gaussian: 0.35 at row 150, and at row 10, 3.5 deviations away,
	// about 0.9986.
	const CCase cases[] = {
		{ "vignette edge", []( CDegradation& d ) { d.VignetteSides = TextPages::PS_Left; }, 0, 350, 0.3 },
		{ "vignette reach", []( CDegradation& d ) { d.VignetteSides = TextPages::PS_Left; }, 400, 100, 1.0 },
		{ "two vignettes", []( CDegradation& d ) { d.VignetteSides = TextPages::PS_Right | TextPages::PS_Bottom; }, 599, 699, 0.09 },
		{ "band middle", []( CDegradation& d ) { d.BandSide = TextPages::PS_Top; }, 300, 150, 0.35 },
		{ "beside the band", []( CDegradation& d ) { d.BandSide = TextPages::PS_Top; }, 300, 10, 1 - 0.65 * std::exp( -0.5 * 3.5 * 3.5 ) },
		{ "lid", []( CDegradation& d ) { d.LidSide = TextPages::PS_Bottom; }, 100, 690, 0.15 },
		{ "past the lid", []( CDegradation& d ) { d.LidSide = TextPages::PS_Bottom; }, 100, 600, 1.0 },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CDegradation d = PlainPage();
		c.Mark( d );
		const CDegradedPage page = TextPages::RenderDegradedPage( d );
		// The tolerance of one level absorbs rounding: 199.7 may be stored as 199 or 200.
		EXPECT_NEAR( page.Row( c.Y )[c.X], d.Paper * c.Light, 1.0 );
	}
}

TEST( DegradedPagesTest, TheTruthIsTheCleanTextAndASeedOnePage )
{
	CDegradation marked = PlainPage();
	marked.VignetteSides = TextPages::PS_Left | TextPages::PS_Top;
	marked.BandSide = TextPages::PS_Right;
	marked.LidSide = TextPages::PS_Bottom;
	marked.ShowThroughDepth = 30;
	marked.Stains = 4;
	marked.LightDepth = 30;
	marked.NoiseSigma = 6;
	marked.Color = true;
	const CDegradedPage page = TextPages::RenderDegradedPage( marked );
	const CDegradedPage plain = TextPages::RenderDegradedPage( PlainPage() );
	EXPECT_EQ( page.Truth, plain.Truth );
	// Two empty truths would be equal as well, so a good amount of ink is required.
	EXPECT_GT( std::count( page.Truth.begin(), page.Truth.end(), 1 ), 10000 );
	EXPECT_EQ( TextPages::RenderDegradedPage( marked ).Rgb, page.Rgb );
	CDegradation other = marked;
	other.Seed++;
	EXPECT_NE( TextPages::RenderDegradedPage( other ).Rgb, page.Rgb );

	// This must stop the test on failure, since the loop below indexes three colour bytes for each
	// brightness value.
	ASSERT_EQ( page.Rgb.size(), 3 * page.Brightness.size() );
	EXPECT_TRUE( plain.Rgb.empty() );
	// The step shares no factor with the width of 600, so the samples wander over all columns.
	for( size_t i = 0; i < page.Brightness.size(); i += 97 ) {
		// Fixed-point luminance: the weights add up to 32768, or 2^15, and 16384 rounds to
		// nearest. White gives 255, and pure red gives 76, from 76.2.
		const int y = ( 9798 * page.Rgb[3 * i] + 19235 * page.Rgb[3 * i + 1] + 3735 * page.Rgb[3 * i + 2] + 16384 ) >> 15;
		ASSERT_EQ( page.Brightness[i], y ) << i;
	}
}

} // namespace
