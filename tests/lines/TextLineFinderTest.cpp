// The text-line finder: the reduction, refusals, creation by name, and text
// lines found on rendered pages.
#include "image/lines/TextLineFinder.h"

#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"

#include "tests/lines/LineFixtures.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/RenderedPages.h"
#include "tests/support/TestSupport.h"
#include "tests/lines/TextLineScore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Image::CTextLineFinder;
using Image::ITextLine;
using RenderedPages::TLayout;
using namespace LineTests;

using CTextLines = Twk::CArray<Twk::CPtr<ITextLine>>;

// Runs the text-line finder on blank and on rendered pages. Blank pages show the size to which a
// page is reduced, through the coordinate chain that the finder keeps after a search, and the
// refusals that must come before that chain exists. Rendered pages go through one shared check
// that searches pages of several angles and fonts, scores the line ends against the known layout,
// pools the scores and compares them with minimum rates. The output array must be empty on entry
// to a search.
TEST( TextLineFinderTest, ReducesThePageToAboutSixHundredPixelsAround )
{
	struct CCase {
		int Width;
		int Height;
	};
	// The third page has a sum of only 500, so its factor is 600 / 500 = 1.2 and it is enlarged,
	// to 360 x 240; small pages are not left as they are.
	for( const CCase c : { CCase{ 2480, 3508 }, CCase{ 250, 350 }, CCase{ 300, 200 } } ) {
		SCOPED_TRACE( testing::Message() << c.Width << " x " << c.Height );
		const auto page = RasterImage( cv::Mat( c.Height, c.Width, CV_8UC1, cv::Scalar( 0 ) ) );
		CTextLineFinder finder;
		CTextLines lines;
		finder.FindTextLines( page.Ptr(), lines );
		// A blank page has no lines.
		EXPECT_TRUE( lines.empty() );
		// ASSERT, because the expectations below go through this pointer.
		ASSERT_NE( finder.Chain(), nullptr );
		const double factor = 600.0 / ( c.Width + c.Height );
		EXPECT_EQ( finder.Chain()->GetResultSize(), Image::CalculateStretchedSize( Twk::CSize( c.Width, c.Height ), factor ) );
		EXPECT_EQ( finder.Chain()->GetSourceSize(), Twk::CSize( c.Width, c.Height ) );
	}
	// 600 / 5988: 248 x 352; and a sum of 600 keeps the size.
	EXPECT_EQ( Image::CalculateStretchedSize( Twk::CSize( 2480, 3508 ), 600.0 / 5988 ), Twk::CSize( 248, 352 ) );
	EXPECT_EQ( Image::CalculateStretchedSize( Twk::CSize( 250, 350 ), 600.0 / 600 ), Twk::CSize( 250, 350 ) );
}

TEST( TextLineFinderTest, RefusesBeforeAnyWork )
{
	const auto page = RasterImage( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	CTextLineFinder finder;
	// One line already in the output is enough for a refusal. The array must keep it, and the
	// chain must stay null, which shows that the check came before the reduction.
	CTextLines lines = { new Image::CTextLine };
	EXPECT_INTERNAL_ERROR( finder.FindTextLines( page.Ptr(), lines ) );
	EXPECT_EQ( lines.size(), 1u );
	EXPECT_EQ( finder.Chain(), nullptr );
	// With the array empty again, the null page is the only reason left for the second refusal.
	lines.clear();
	EXPECT_INTERNAL_ERROR( finder.FindTextLines( nullptr, lines ) );
	EXPECT_EQ( finder.Chain(), nullptr );
}

TEST( TextLineFinderTest, CreatedByName )
{
	const auto line = Image::CreateObject<ITextLine>( u"Image.Private.TextLine" );
	// A new text line starts with both ends at the origin.
	EXPECT_EQ( line->GetStartPoint(), Twk::CPoint( 0, 0 ) );
	EXPECT_EQ( line->GetEndPoint(), Twk::CPoint( 0, 0 ) );
	const auto finder = Image::CreateObject<Image::ITextLineFinder>( u"Image.Private.TextLineFinder" );
	const auto page = RasterImage( cv::Mat( 100, 100, CV_8UC1, cv::Scalar( 0 ) ) );
	CTextLines lines;
	finder->FindTextLines( page.Ptr(), lines );
	EXPECT_TRUE( lines.empty() );
}

// Scores are pooled over the six pages of one image kind, so a single weak page can be made up for
// by the others.
void CheckRenderedPages( TLayout layout )
{
	const double angles[] = { 0, 1.5, -3, 6, -10, 10 };
	for( const bool blackWhite : { false, true } ) {
		int found = 0;
		int along = 0;
		int rendered = 0;
		int renderedFound = 0;
		std::vector<double> errors;
		for( size_t i = 0; i < std::size( angles ); i++ ) {
			RenderedPages::CPageRequest request;
			request.Layout = layout;
			request.Angle = angles[i];
			// Sizes repeat every three pages and serifs every two, so the six pages cover each
			// pairing of 10, 12 and 14 points with both styles once.
			request.PointSize = 10 + 2 * static_cast<double>( i % 3 );
			request.Serif = i % 2 == 0;
			request.Seed = static_cast<unsigned>( 40 + i );
			// The request is the same in the gray and the black-white pass, so both kinds are
			// judged on the same pages.
			const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
			const auto image = blackWhite ? SkewTests::BlackWhiteImage( SkewTests::RenderedBlack( page ) ) : RasterImage( SkewTests::RenderedGray( page ) );
			CTextLineFinder finder;
			CTextLines lines;
			finder.FindTextLines( image.Ptr(), lines );
			std::vector<CFoundLine> ends;
			for( const auto& line : lines ) {
				ends.push_back( { line->GetStartPoint(), line->GetEndPoint() } );
			}
			const CPageScore score = ScorePage( page, ends );
			found += score.Found;
			along += score.Along;
			rendered += score.RenderedLines;
			renderedFound += score.RenderedFound;
			errors.insert( errors.end(), score.AngleErrors.begin(), score.AngleErrors.end() );
		}
		std::sort( errors.begin(), errors.end() );
		// With no line along the text the median is set to 90, which fails the limit below; a
		// finder that returned nothing would otherwise pass the first rate, as 0 >= 0. With an
		// even count the upper of the two middle errors is taken.
		const double median = errors.empty() ? 90 : errors[errors.size() / 2];
		std::printf( "%s %s: %d text lines, %.0f %% along rendered lines; %.0f %% of %d rendered lines found; median angle error %.2f degrees\n",
			RenderedPages::LayoutName( layout ), blackWhite ? "black-white" : "gray", found, 100.0 * along / std::max( found, 1 ),
			100.0 * renderedFound / std::max( rendered, 1 ), rendered, median );
		// Integer division rounds the limit down: of 57 found lines, 513 / 10 = 51 must lie along
		// rendered text. Finding a rendered line is asked for far less often, in one case of
		// three, so wrong lines weigh more here than missed ones.
		EXPECT_GE( along, found * 9 / 10 );
		EXPECT_GE( renderedFound, rendered / 3 );
		EXPECT_LT( median, 1.5 );
	}
}

TEST( TextLineFinderTest, LinesOfOneColumnPages )
{
	CheckRenderedPages( TLayout::OneColumn );
}

TEST( TextLineFinderTest, LinesOfTwoColumnPages )
{
	CheckRenderedPages( TLayout::TwoColumns );
}

TEST( TextLineFinderTest, LinesOfThreeColumnPages )
{
	CheckRenderedPages( TLayout::ThreeColumns );
}

} // namespace
