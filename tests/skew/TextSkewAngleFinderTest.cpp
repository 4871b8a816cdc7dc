// The text skew finder: its sizes and passes, its refusals, its working
// images and the choice of angles.
#include "image/skew/TextSkewAngleFinder.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/RenderedPages.h"
#include "tests/support/TestSupport.h"

#include "image/module/Settings.h"

#include "framework/Errors.h"
#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Image::CAngleGroup;
using Image::CQuality;
using Image::CTextSkewAngleFinder;
using SkewTests::BlackWhiteImage;
using TransformTests::RasterImage;

// At least one direction bit must be set: the Refusals test shows that a range flag alone is
// refused.
constexpr uint32_t BothDirections = CTextSkewAngleFinder::HorizontalText | CTextSkewAngleFinder::VerticalText;

TEST( TextSkewAngleFinderTest, SizesAndPasses )
{
	// cv::Mat takes rows before columns, so this page is 2480 wide and 3508 high. The expected
	// size fits 96 dots per inch at 300: 2480 x 96 / 300 = 793.6 rounds to 794, and 3508 gives
	// 1122.56, so 1123.
	const Twk::CPtr<Image::IImage> a4 = RasterImage( cv::Mat( 3508, 2480, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_EQ( CTextSkewAngleFinder::GetReducedImageSize( a4.Ptr() ), Twk::CSize( 794, 1123 ) );
	// An unknown resolution gives an empty size and no exception, while unequal horizontal and
	// vertical resolutions throw.
	EXPECT_EQ( CTextSkewAngleFinder::GetReducedImageSize( RasterImage( cv::Mat( 50, 60, CV_8UC1 ), 0, 0 ).Ptr() ), Twk::CSize( 0, 0 ) );
	EXPECT_THROW( CTextSkewAngleFinder::GetReducedImageSize( RasterImage( cv::Mat( 50, 60, CV_8UC1 ), 200, 100 ).Ptr() ), Twk::CInternalError );
	struct CPass {
		int Resolution;
		int Pass;
		int Factor;
	};
	// The factors fit the resolution over 96 times the pass, rounded and at least 1: 300 / 96 =
	// 3.1 gives 3, and pass 2 halves that to 1.56, which gives 2. The pair 144 and 143 straddles
	// the rounding point of 1.5, and resolution 0 leaves the image unreduced.
	for( const CPass c : { CPass{ 300, 1, 3 }, CPass{ 300, 2, 2 }, CPass{ 300, 4, 1 }, CPass{ 100, 1, 1 }, CPass{ 600, 1, 6 }, CPass{ 0, 1, 1 },
			 CPass{ 144, 1, 2 }, CPass{ 143, 1, 1 } } ) {
		EXPECT_EQ( CTextSkewAngleFinder::GetReductionFactor( c.Resolution, c.Pass ), c.Factor ) << c.Resolution << ' ' << c.Pass;
	}
	struct CSize {
		int Width;
		int Height;
		int Resolution;
		bool Big;
	};
	// Two limits meet here. The shorter side must exceed 30 pixels whatever the resolution, so 31
	// is enough even at 300. The longer side must reach 120 pixels at 100 or at an unknown
	// resolution and 360 at 300, so 359 x 359 fails.
	for( const CSize c : { CSize{ 30, 200, 100, false }, CSize{ 31, 120, 100, true }, CSize{ 31, 119, 0, false }, CSize{ 360, 31, 300, true },
			 CSize{ 359, 359, 300, false }, CSize{ 200, 30, 0, false } } ) {
		EXPECT_EQ( CTextSkewAngleFinder::IsImageBigEnough( RasterImage( cv::Mat( c.Height, c.Width, CV_8UC1 ), c.Resolution, c.Resolution ).Ptr() ),
			c.Big )
			<< c.Width << 'x' << c.Height << ' ' << c.Resolution;
	}
}

TEST( TextSkewAngleFinderTest, PagesWithoutMeasurableTextGiveNoAngle )
{
	cv::Mat noise( 1200, 1000, CV_8UC1 );
	// The upper bound is exclusive, so the pixels are 0 or 1, about half of each, and the fixed
	// seed repeats the same page in every run.
	cv::RNG( 4 ).fill( noise, cv::RNG::UNIFORM, 0, 2 );
	struct CCase {
		const char* Name;
		Twk::CPtr<Image::IImage> Image;
	};
	// The order matters: the last check of this test takes the dark page as cases[4].
	const CCase cases[] = {
		{ "30 x 200", RasterImage( cv::Mat( 200, 30, CV_8UC1, cv::Scalar( 0 ) ), 100, 100 ) },
		{ "white gray page", RasterImage( cv::Mat( 1200, 1000, CV_8UC1, cv::Scalar( 0 ) ) ) },
		{ "white black-white page", BlackWhiteImage( cv::Mat::zeros( 1200, 1000, CV_8UC1 ) ) },
		{ "black page", BlackWhiteImage( cv::Mat( 1200, 1000, CV_8UC1, cv::Scalar( 255 ) ) ) },
		// Edges everywhere, at every reduction.
		{ "too dark", BlackWhiteImage( noise * 255, 100, 100 ) },
	};
	for( const CCase& c : cases ) {
		CTextSkewAngleFinder finder;
		finder.FindSkewAngles( c.Image.Ptr(), BothDirections );
		// A search that finds nothing still counts as done, so an empty angle list and a main
		// angle of 0 are a result and not an error.
		EXPECT_TRUE( finder.IsCalculated() ) << c.Name;
		EXPECT_TRUE( finder.GetAngles().empty() ) << c.Name;
		EXPECT_EQ( finder.GetMainAngle(), 0.0 ) << c.Name;
	}
	CTextSkewAngleFinder finder;
	EXPECT_FALSE( finder.PrepareWorkingImages( cases[4].Image.Ptr() ) );
}

TEST( TextSkewAngleFinderTest, Refusals )
{
	CTextSkewAngleFinder finder;
	EXPECT_THROW( finder.FindSkewAngles( nullptr, BothDirections ), Twk::CInternalError );
	EXPECT_THROW( finder.FindSkewAngles( RasterImage( cv::Mat( 300, 300, CV_8UC1 ), 200, 300 ).Ptr(), BothDirections ), Twk::CInternalError );
	EXPECT_THROW( finder.FindSkewAngles( RasterImage( cv::Mat( 300, 300, CV_8UC1 ) ).Ptr(), CTextSkewAngleFinder::NarrowRange ),
		Twk::CInternalError );
}

// A 300-dpi A4 text page turned by 1.5 degrees.
const RenderedPages::CRenderedPage& TurnedPage()
{
	RenderedPages::CPageRequest request;
	request.Angle = 1.5;
	// Tests share this page and must not write to it. RenderedGray clones the pixels and
	// RenderedBlack multiplies them into a new matrix, so neither passes on the page's own memory.
	return RenderedPages::CachedPage( request );
}

TEST( TextSkewAngleFinderTest, WorkingImagesAreReducedEdgesCroppedToTheText )
{
	const RenderedPages::CRenderedPage& page = TurnedPage();
	for( const bool blackWhite : { true, false } ) {
		const Twk::CPtr<Image::IImage> image = blackWhite ? BlackWhiteImage( SkewTests::RenderedBlack( page ) ) : RasterImage( SkewTests::RenderedGray( page ) );
		CTextSkewAngleFinder finder;
		// The checks below dereference the working images, so a refusal has to end the test here.
		ASSERT_TRUE( finder.PrepareWorkingImages( image.Ptr() ) );
		// 300 dpi reduced by 3; the text block of about 2030 x 3000 pixels
		// within a few 30-pixel cells.
		EXPECT_EQ( finder.GetResolution(), 100 );
		const Twk::CPtr<Image::IImageInfo> info = finder.GetWorkingImage()->GetImageInfo();
		EXPECT_EQ( finder.GetWorkingImage()->GetColorType(), blackWhite ? Image::ICT_BlackWhite : Image::ICT_Gray );
		// The crop follows cell borders and not the text itself, so the tolerances allow one to
		// two cells of 30 pixels.
		EXPECT_NEAR( info->GetWidth(), 2030 / 3, 40 );
		EXPECT_NEAR( info->GetHeight(), 3000 / 3, 60 );
		const Twk::CPtr<Image::IImageInfo> turned = finder.GetRotatedWorkingImage()->GetImageInfo();
		EXPECT_EQ( turned->GetWidth(), info->GetHeight() );
		EXPECT_EQ( turned->GetHeight(), info->GetWidth() );
		// Darkness is a mean on the scale of 0 to 255, so 102 corresponds to 40 percent black.
		EXPECT_GT( finder.GetDarkness(), 5 );
		EXPECT_LE( finder.GetDarkness(), 102 );
	}
}

TEST( TextSkewAngleFinderTest, ContentIsTheCellsDarkerThanTheLimit )
{
	// Width 100: three cells from 0, 35 and 65 (offset 5); a cell of 30 x
	// 30 pixels is content above 8.5 x 900 / 255 = 30 black pixels.
	cv::Mat page = cv::Mat::zeros( 95, 100, CV_8UC1 );
	// 6 x 5 = 30 pixels only equal the limit, which has to be exceeded. The result is then an
	// inverted rectangle, with left and top at the page's size and right and bottom at 0.
	page( cv::Rect( 40, 40, 6, 5 ) ).setTo( 255 );
	EXPECT_EQ( CTextSkewAngleFinder::FindContentRect( BlackWhiteImage( page ).Ptr() ), Twk::CRect( 100, 95, 0, 0 ) );
	// The 31st black pixel falls in the same cell and makes it content. Rows have offset 2, so the
	// middle cell spans rows 32 to 62.
	page( cv::Rect( 40, 50, 1, 1 ) ).setTo( 255 );
	EXPECT_EQ( CTextSkewAngleFinder::FindContentRect( BlackWhiteImage( page ).Ptr() ), Twk::CRect( 35, 32, 65, 62 ) );
	cv::Mat gray = cv::Mat::zeros( 95, 100, CV_8UC1 );
	// In gray pages the darkness sum counts: 300 pixels of 60 give 18000, well above 8.5 x 35 x 33
	// = 9817.5 for this corner cell, which also takes in the margins.
	gray( cv::Rect( 0, 80, 20, 15 ) ).setTo( 60 );
	EXPECT_EQ( CTextSkewAngleFinder::FindContentRect( RasterImage( gray ).Ptr() ), Twk::CRect( 0, 62, 35, 95 ) );
	EXPECT_DOUBLE_EQ( CTextSkewAngleFinder::CalculateDarkness( RasterImage( gray ).Ptr() ), 60.0 * 300 / 9500 );
}

// FromDouble stores small exact fractions, so equal arguments make true ties in the cases below.
// It throws outside 0 to 1.
CAngleGroup Group( double angle, double quality, int zones )
{
	CAngleGroup group;
	group.Angle = angle;
	group.FinalQuality = CQuality::FromDouble( quality );
	group.ZonesUsed = zones;
	return group;
}

TEST( TextSkewAngleFinderTest, ChoiceOfAngles )
{
	struct CCase {
		const char* Name;
		std::vector<CAngleGroup> Horizontal;
		std::vector<CAngleGroup> Vertical;
		std::vector<double> Angles;
		double Main;
		bool HorizontalChosen;
	};
	// Angles are listed by quality, and equal qualities keep their order even when the main angle
	// comes from the second group. In the last case the mean (0.7 - 0.6) / 2 = 0.05 becomes 0,
	// while the two listed angles stay as they were.
	const CCase cases[] = {
		{ "nothing", {}, {}, {}, 0, false },
		{ "vertical only when strictly better", { Group( 1.0, 0.6, 5 ) }, { Group( 2.0, 0.6, 5 ) }, { 1.0 }, 1.0, true },
		{ "better vertical", { Group( 1.0, 0.6, 5 ) }, { Group( 2.0, 0.61, 5 ) }, { 2.0 }, 2.0, false },
		{ "vertical alone", {}, { Group( -2.0, 0.3, 5 ) }, { -2.0 }, -2.0, false },
		// 1.3 x 0.45 > 0.5 and 3 zones >= k = 1: the mean.
		{ "close qualities", { Group( 1.0, 0.5, 4 ), Group( 2.0, 0.45, 3 ) }, {}, { 1.0, 2.0 }, 1.5, true },
		{ "distant qualities", { Group( 1.0, 0.5, 4 ), Group( 2.0, 0.3, 3 ) }, {}, { 1.0, 2.0 }, 1.0, true },
		// The better group comes first.
		{ "better second", { Group( 1.0, 0.3, 4 ), Group( 2.0, 0.5, 3 ) }, {}, { 2.0, 1.0 }, 2.0, true },
		{ "a tie takes the second", { Group( 1.0, 0.5, 10 ), Group( 2.0, 0.5, 1 ) }, {}, { 1.0, 2.0 }, 2.0, true },
		// k = min(max(round(0.3 x 10), 1), 3) = 3 zones needed by the smaller group.
		{ "too few zones for the mean", { Group( 1.0, 0.5, 10 ), Group( 2.0, 0.45, 2 ) }, {}, { 1.0, 2.0 }, 1.0, true },
		// Width 2000: below min(0.2, 4 / 2000 rad) = 0.1146 degrees is 0.
		{ "near zero", { Group( 0.1, 0.5, 4 ) }, {}, { 0.0 }, 0.0, true },
		{ "just above zero", { Group( 0.12, 0.5, 4 ) }, {}, { 0.12 }, 0.12, true },
		{ "a mean near zero", { Group( 0.7, 0.5, 4 ), Group( -0.6, 0.45, 4 ) }, {}, { 0.7, -0.6 }, 0.0, true },
	};
	for( const CCase& c : cases ) {
		CTextSkewAngleFinder finder;
		finder.ChooseAngles( c.Horizontal, c.Vertical, Twk::CSize( 2000, 3000 ) );
		EXPECT_EQ( finder.GetAngles(), c.Angles ) << c.Name;
		EXPECT_NEAR( finder.GetMainAngle(), c.Main, 1e-12 ) << c.Name;
		EXPECT_EQ( finder.IsHorizontalChosen(), c.HorizontalChosen ) << c.Name;
	}
	CTextSkewAngleFinder finder;
	// Each angle is within 0.1146 degrees of zero, which a lone group may be but two together may
	// not. The next call shows that a direction may bring at most two groups.
	EXPECT_THROW( finder.ChooseAngles( { Group( 0.01, 0.5, 4 ), Group( -0.02, 0.45, 4 ) }, {}, Twk::CSize( 2000, 3000 ) ), Twk::CInternalError );
	EXPECT_THROW( finder.ChooseAngles( { Group( 1, 0.5, 4 ), Group( 2, 0.45, 4 ), Group( 3, 0.4, 4 ) }, {}, Twk::CSize( 2000, 3000 ) ),
		Twk::CInternalError );
}

TEST( TextSkewAngleFinderTest, VerticalTextSettingOff )
{
	const RenderedPages::CRenderedPage& page = TurnedPage();
	const Twk::CPtr<Image::IImage> image = BlackWhiteImage( SkewTests::RenderedBlack( page ) );
	// Vertical text alone: no angle, the search done.
	CTextSkewAngleFinder vertical;
	vertical.FindSkewAngles( image.Ptr(), CTextSkewAngleFinder::VerticalText, false );
	EXPECT_TRUE( vertical.IsCalculated() );
	EXPECT_TRUE( vertical.GetAngles().empty() );
	// No working image exists, so the search ended before preparing one.
	EXPECT_EQ( vertical.GetWorkingImage(), nullptr );
	// Both: horizontal text only.
	CTextSkewAngleFinder both;
	both.FindSkewAngles( image.Ptr(), BothDirections, false );
	ASSERT_FALSE( both.GetAngles().empty() );
	EXPECT_TRUE( both.IsHorizontalChosen() );
	EXPECT_NEAR( both.GetMainAngle(), 1.5, 0.2 );
}

// The setting is read once per process: it is set in a process of its own.
TEST( TextSkewAngleFinderTest, TheSettingIsRead )
{
	TestSupport::InFreshProcess( [] {
		Twk::SetSetting( Image::Setup::Section, u"EnableSearchSkewAnglesByVerticalText", u"false" );
		// This first read must follow SetSetting, since a value read earlier would stay in force.
		ASSERT_FALSE( Image::Setup::EnableSearchSkewAnglesByVerticalText.Get() );
		CTextSkewAngleFinder finder;
		// The third argument is left out so that the setting decides.
		finder.FindSkewAngles( BlackWhiteImage( SkewTests::RenderedBlack( TurnedPage() ) ).Ptr(), CTextSkewAngleFinder::VerticalText );
		EXPECT_TRUE( finder.IsCalculated() );
		EXPECT_TRUE( finder.GetAngles().empty() );
	} );
}

} // namespace
