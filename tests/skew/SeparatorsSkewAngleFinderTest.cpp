// The separators skew finder: its lengths by resolution, the moment sums of
// its areas beside a sum over their pixels, rules at angles on white and on
// text pages, the rules it ignores, vertical rules after the quarter turn,
// and the direction-merge table.
#include "image/skew/SeparatorsSkewAngleFinder.h"
#include "image/skew/SkewDirections.h"

#include "image/module/Image.h"
#include "tests/skew/SkewPages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Image::CSeparatorsSkewAngleFinder;
using SkewTests::BlackWhiteImage;
using SkewTests::Rule;
using SkewTests::VerticalRule;

// The two flags are bits of one mask. They can be joined with | to search both directions, and a
// mask of 0 is refused.
constexpr uint32_t Horizontal = CSeparatorsSkewAngleFinder::HorizontalSeparators;
constexpr uint32_t Vertical = CSeparatorsSkewAngleFinder::VerticalSeparators;

// Status 0 means no angle was found, and the angle is then 0. Status 2 outranks 1 when directions
// are merged.
struct CResult {
	int Status;
	double Angle;
};

CResult Find( const cv::Mat& page, uint32_t mask )
{
	// The temporary handle of the image is gone after this statement, so the finder can't count on
	// the caller to keep the image for it.
	CSeparatorsSkewAngleFinder finder( BlackWhiteImage( page ).Ptr(), mask );
	// The search has to run before the status and angle are read; the constructor does not start
	// it for the caller.
	finder.FindSkewAngle();
	return { finder.GetStatus(), finder.GetAngle() };
}

cv::Mat WhitePage()
{
	// Zero pixels are white, and rules are drawn over them. The page is 2400 rows by 2000 columns,
	// so half its width is 1000 and half its height 1200.
	return cv::Mat::zeros( 2400, 2000, CV_8UC1 );
}

TEST( SeparatorsSkewAngleFinderTest, LengthsByResolution )
{
	// The lengths scale with the resolution: a tenth for the filter, 1.6 times for the minimum
	// length, a fifth for thickness and margin. Resolution 0 counts as 100. The results don't fall
	// below 1: at resolution 1 a filter of 0.1 still becomes 1.
	const struct {
		int Resolution;
		int Filter, Minimum, Thickness, Margin;
	} cases[] = {
		{ 0, 10, 160, 20, 20 },
		{ 300, 30, 480, 60, 60 },
		{ 5, 1, 8, 1, 1 },  // 0.5 rounds away from zero
		{ 1, 1, 2, 1, 1 },
	};
	for( const auto& c : cases ) {
		// No search is run here: the lengths are known once the finder is constructed.
		const CSeparatorsSkewAngleFinder finder( BlackWhiteImage( cv::Mat::zeros( 4, 4, CV_8UC1 ), c.Resolution, c.Resolution ).Ptr(), Horizontal );
		EXPECT_EQ( finder.GetFilterLength(), c.Filter ) << c.Resolution;
		EXPECT_EQ( finder.GetMinimumLength(), c.Minimum ) << c.Resolution;
		EXPECT_EQ( finder.GetMaximumThickness(), c.Thickness ) << c.Resolution;
		EXPECT_EQ( finder.GetMargin(), c.Margin ) << c.Resolution;
	}
}

// Each area's five sums and count equal those of its own pixels, areas
// united on the way included.
TEST( SeparatorsSkewAngleFinderTest, MomentSumsOfAreas )
{
	for( unsigned seed = 0; seed < 6; seed++ ) {
		const cv::Mat mask = TransformTests::RandomMask( 300, 200, seed, 30 );
		Image::CConnectedAreasRoot root;
		Twk::CArray<Image::CConnectedAreaRun> records;
		// Fills the tree and also records the runs row by row, with the area that owns each one.
		// The records serve as the independent source for the expected sums.
		Image::FillConnectedAreasTreeOf<Image::CSeparatorsConnectedArea>( BlackWhiteImage( mask ).Ptr(), root, &records );
		struct CSums {
			double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0;
			int N = 0;
		};
		std::map<const CConnectedArea*, CSums> expected;
		int y = 0;
		for( const Image::CConnectedAreaRun& record : records ) {
			if( Image::IsTerminator( record.Run ) ) {
				// A terminator closes a row, including an empty one, so counting terminators gives
				// the row of the runs that follow.
				y++;
				continue;
			}
			// The owner is read after the tree is complete, so runs of areas that were united
			// count towards the area that remained. The first access creates sums of zero.
			CSums& sums = expected[record.Owner];
			// Runs are half-open: End is the first column after the run.
			for( int x = record.Run.Start; x < record.Run.End; x++ ) {
				sums.Sx += x;
				sums.Sy += y;
				// The sums are whole numbers far below 2^53, which doubles hold exactly, so they
				// can be compared below without a tolerance.
				sums.Sxx += static_cast<double>( x ) * x;
				sums.Sxy += static_cast<double>( x ) * y;
				sums.Syy += static_cast<double>( y ) * y;
				sums.N++;
			}
		}
		size_t areas = 0;
		for( const CConnectedArea* node = root.GetFirstChild(); node != nullptr; node = node->GetNextSibling(), areas++ ) {
			// The cast is valid because the tree was filled with areas of this type.
			const auto& area = *static_cast<const Image::CSeparatorsConnectedArea*>( node );
			const CSums& sums = expected.at( node );
			EXPECT_EQ( area.Sx, sums.Sx );
			EXPECT_EQ( area.Sy, sums.Sy );
			EXPECT_EQ( area.Sxx, sums.Sxx );
			EXPECT_EQ( area.Sxy, sums.Sxy );
			EXPECT_EQ( area.Syy, sums.Syy );
			EXPECT_EQ( area.N, sums.N );
			EXPECT_EQ( area.N, area.PixelCount );
		}
		// The loop shows that each area in the tree owns runs; equal counts add that no run
		// belongs to an area outside the tree.
		EXPECT_EQ( areas, expected.size() );
	}
}

TEST( SeparatorsSkewAngleFinderTest, RulesAtAngles )
{
	// Cut to the size of WhitePage, so that a length means the same share of the page with and
	// without text.
	const cv::Mat text = TransformTests::TextMask( 1 )( cv::Rect( 0, 0, 2000, 2400 ) ).clone();
	// One rule is never enough here, however long. Of two that agree, one longer than 1000 raises
	// the status from 1 to 2. Rules 0.4 degrees apart give the plain mean, 2.2; weighting 1200 and
	// 700 by length would give 2.15, outside the tolerance. Rules 1.2 degrees apart give nothing.
	const struct {
		const char* Name;
		std::vector<double> Angles;
		std::vector<double> Lengths;
		bool OnText;
		int Status;
		double Angle;
	} cases[] = {
		{ "one rule", { 2.0 }, { 1200 }, false, 0, 0.0 },
		{ "2.0 and 2.4 degrees, one over half the page", { 2.0, 2.4 }, { 1200, 700 }, false, 2, 2.2 },
		{ "2.0 and 2.4 degrees, both shorter", { 2.0, 2.4 }, { 900, 700 }, false, 1, 2.2 },
		{ "2.0 and 2.4 degrees on a text page", { 2.0, 2.4 }, { 1200, 700 }, true, 2, 2.2 },
		{ "-1.5 degrees three times", { -1.5, -1.5, -1.5 }, { 800, 800, 800 }, false, 1, -1.5 },
		{ "2.0 and 3.2 degrees", { 2.0, 3.2 }, { 1200, 1200 }, false, 0, 0.0 },
		{ "steeper than 10 degrees", { 12, 12 }, { 900, 900 }, false, 0, 0.0 },
		{ "8 degrees", { 8, 8 }, { 900, 900 }, false, 1, 8.0 },
		{ "below the minimum length", { 1, 1 }, { 470, 470 }, false, 0, 0.0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The text page is cloned for each case, as drawing into the shared one would carry rules
		// over to later cases.
		cv::Mat page = c.OnText ? text.clone() : WhitePage();
		for( size_t i = 0; i < c.Angles.size(); i++ ) {
			Rule( page, 1000, 400 + 600.0 * static_cast<double>( i ), c.Lengths[i], 8, c.Angles[i] );
		}
		const CResult result = Find( page, Horizontal );
		EXPECT_EQ( result.Status, c.Status );
		EXPECT_NEAR( result.Angle, c.Angle, 0.02 );
	}
}

// Level rules 8 thick and 900 long beside one in the middle of the page: a
// rule counts when its rectangle keeps the margin (60 at 300 dpi) from the
// top and bottom edges, or, for rules along the columns (turned by a
// quarter), from the left and right edges.
TEST( SeparatorsSkewAngleFinderTest, RulesInTheMarginsAreIgnored )
{
	// The second margin starts at row 2340. A rule 8 thick placed at 2332 covers rows up to 2339
	// and just fits; at 2333 it reaches into the margin.
	const struct {
		const char* Name;
		int Position;  // the first row, or column, of the rule
		int Status;
	} cases[] = {
		{ "one pixel into the first margin", 59, 0 },
		{ "at the first margin", 60, 1 },
		{ "at the second margin", 2400 - 60 - 8, 1 },
		{ "one pixel into the second margin", 2400 - 60 - 7, 0 },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		cv::Mat page = WhitePage();
		// This rule lies clear of the margins. As one rule gives no angle, the status shows
		// whether the second one was counted.
		SkewTests::Square( page, 500, 1200, 900, 8 );
		SkewTests::Square( page, 500, c.Position, 900, 8 );
		EXPECT_EQ( Find( page, Horizontal ).Status, c.Status );
		// Columns: the page is 2000 wide.
		const int column = c.Position < 1000 ? c.Position : c.Position - 400;
		cv::Mat columns = WhitePage();
		SkewTests::Square( columns, 1000, 700, 8, 900 );
		SkewTests::Square( columns, column, 700, 8, 900 );
		EXPECT_EQ( Find( columns, Vertical ).Status, c.Status );
	}
}

TEST( SeparatorsSkewAngleFinderTest, BothDirections )
{
	cv::Mat page = WhitePage();
	Rule( page, 1000, 500, 1200, 8, 1.0 );
	Rule( page, 1000, 1900, 700, 8, 1.0 );
	VerticalRule( page, 400, 1200, 700, 8, 1.2 );
	VerticalRule( page, 1600, 1200, 700, 8, 1.2 );
	const CResult horizontal = Find( page, Horizontal );
	EXPECT_EQ( horizontal.Status, 2 );
	EXPECT_NEAR( horizontal.Angle, 1.0, 0.02 );
	const CResult vertical = Find( page, Vertical );
	EXPECT_EQ( vertical.Status, 1 );
	EXPECT_NEAR( vertical.Angle, 1.2, 0.02 );
	// The angles 1.0 and 1.2 are close enough to be averaged, but the horizontal rules have the
	// higher status, so their angle is taken unchanged instead of 1.1.
	const CResult both = Find( page, Horizontal | Vertical );
	EXPECT_EQ( both.Status, 2 );
	EXPECT_NEAR( both.Angle, 1.0, 0.02 );
}

// The merge of the two directions, angles within half a degree.
TEST( SeparatorsSkewAngleFinderTest, DirectionMergeTable )
{
	// With equal statuses the angles are averaged if they differ by at most the limit, and 0.3 and
	// 0.8 at exactly 0.5 still are; otherwise the result is 0. With unequal statuses the higher
	// one wins with its own angle, however far apart the two are.
	const struct {
		int HorizontalStatus;
		double H;
		int VerticalStatus;
		double V;
		int Status;
		double Value;
	} cases[] = {
		{ 0, 0.0, 0, 0.0, 0, 0.0 },
		{ 1, 0.3, 1, 0.9, 0, 0.0 },
		{ 1, 0.3, 1, 0.8, 1, 0.55 },
		{ 2, -1.0, 2, -0.5, 2, -0.75 },
		{ 0, 0.0, 1, 0.7, 1, 0.7 },
		{ 0, 0.0, 2, 0.7, 2, 0.7 },
		{ 1, 3.0, 2, 0.7, 2, 0.7 },
		{ 1, 3.0, 0, 0.0, 1, 3.0 },
		{ 2, 3.0, 0, 0.0, 2, 3.0 },
		{ 2, 3.0, 1, 0.7, 2, 3.0 },
	};
	for( const auto& c : cases ) {
		// Starts at 7 so that the rows expecting 0 prove that the value is written even when no
		// angle results.
		double value = 7;
		EXPECT_EQ( Image::MergeSkewDirections( c.HorizontalStatus, c.H, c.VerticalStatus, c.V, 0.5, value ), c.Status );
		EXPECT_DOUBLE_EQ( value, c.Value ) << c.HorizontalStatus << " " << c.VerticalStatus;
	}
}

TEST( SeparatorsSkewAngleFinderTest, RefusedArguments )
{
	const cv::Mat page = cv::Mat::zeros( 20, 20, CV_8UC1 );
	EXPECT_INTERNAL_ERROR( CSeparatorsSkewAngleFinder( nullptr, Horizontal ) );
	// The page is the same, but as a raster image instead of a black-and-white one.
	EXPECT_INTERNAL_ERROR( CSeparatorsSkewAngleFinder( TransformTests::RasterImage( page ).Ptr(), Horizontal ) );
	// Resolutions of 200 and 300 along the two axes are refused, as the finder's lengths rest on a
	// single resolution.
	EXPECT_INTERNAL_ERROR( CSeparatorsSkewAngleFinder( BlackWhiteImage( page, 200, 300 ).Ptr(), Horizontal ) );
	EXPECT_INTERNAL_ERROR( CSeparatorsSkewAngleFinder( BlackWhiteImage( page ).Ptr(), 0 ) );
}

} // namespace
