// The connected areas of the colour-type detector: 8-connected areas of black
// runs with one run record per run, and the small flag.
#include "image/quality/ColorTypeAreas.h"

#include "tests/quality/QualityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace QualityTests;
using Image::CConnectedAreaForColorTypeDetector;
using Image::CConnectedAreaRun;
using Image::CConnectedAreasRoot;
using CArea = CConnectedAreaForColorTypeDetector;

// Builds connected areas from masks and checks them in two ways: against hand-computed boxes,
// counts and flags, and against OpenCV's labelling of random and text masks. Build fills one
// CBuilt per mask, and the tests then read the run records and the collected areas side by side.
// The run records follow the mask row by row, with a terminator closing each row, so a test can
// walk mask and records in step.
struct CBuilt {
	Twk::CArray<CConnectedAreaRun> Runs;
	CConnectedAreasRoot Root;
	// Plain pointers to what the walk over Root visits; they own nothing, so read them only while
	// this CBuilt lives.
	std::vector<CArea*> Areas;
};

void Build( const cv::Mat& mask, CBuilt& built )
{
	Image::BuildAreas( BlackWhiteImage( mask ).Ptr(), built.Runs, built.Root );
	Image::ForEachColorTypeArea( built.Root, [&]( CArea& area ) { built.Areas.push_back( &area ); } );
}

TEST( ColorTypeAreasTest, ShapesAndTheirAreas )
{
	struct CCase {
		const char* Name;
		std::vector<cv::Rect> Black;
		// left, top, right, bottom, pixels, runs, small
		std::vector<std::array<int, 7>> Areas;
	};
	// Right and bottom are exclusive: a 4 x 100 block at (1, 1) ends at 5, 101. The U has two runs
	// in each of its 6 upper rows and one in each of the 2 bar rows, so 14 runs and 36 + 18 = 54
	// pixels.
	const CCase cases[] = {
		{ "runs touching at a corner", { cv::Rect( 0, 0, 2, 1 ), cv::Rect( 2, 1, 2, 1 ) }, { { 0, 0, 4, 2, 4, 2, 1 } } },
		{ "runs a column apart", { cv::Rect( 0, 0, 2, 1 ), cv::Rect( 3, 1, 2, 1 ) }, { { 0, 0, 2, 1, 2, 1, 1 }, { 3, 1, 5, 2, 2, 1, 1 } } },
		// Two arms 3 wide and 6 high joined by a bar 9 wide and 2 high.
		{ "a U joined at its bar",
			{ cv::Rect( 0, 0, 3, 6 ), cv::Rect( 6, 0, 3, 6 ), cv::Rect( 0, 6, 9, 2 ) },
			{ { 0, 0, 9, 8, 3 * 6 * 2 + 18, 14, 0 } } },
		{ "4 x 100 is not small", { cv::Rect( 1, 1, 4, 100 ) }, { { 1, 1, 5, 101, 400, 100, 0 } } },
		{ "100 x 4 is not small", { cv::Rect( 1, 1, 100, 4 ) }, { { 1, 1, 101, 5, 400, 4, 0 } } },
		{ "4 x 4 is small", { cv::Rect( 1, 1, 4, 4 ) }, { { 1, 1, 5, 5, 16, 4, 1 } } },
		{ "5 x 4 is not small", { cv::Rect( 1, 1, 5, 4 ) }, { { 1, 1, 6, 5, 20, 4, 0 } } },
	};
	for( const CCase& c : cases ) {
		cv::Mat mask = cv::Mat::zeros( 110, 110, CV_8UC1 );
		for( const cv::Rect& r : c.Black ) {
			mask( r ).setTo( 255 );
		}
		CBuilt built;
		Build( mask, built );
		// Fatal, because the loop below indexes both lists by the same i.
		ASSERT_EQ( built.Areas.size(), c.Areas.size() ) << c.Name;
		for( size_t i = 0; i < c.Areas.size(); i++ ) {
			const CArea& a = *built.Areas[i];
			const std::array<int, 7> got = { a.left, a.top, a.right, a.bottom, a.PixelCount, a.StrokeCount, a.IsSmall() ? 1 : 0 };
			// Compared by position, so a case with several areas must list them in the order the
			// walk visits them.
			EXPECT_EQ( got, c.Areas[i] ) << c.Name << ", area " << i;
			// Masks out the small flag, checked above, and requires every other bit to be clear.
			EXPECT_EQ( a.Flags & ~uint32_t{ CArea::F_Small }, 0u ) << c.Name;
			EXPECT_EQ( a.MeanWeight, 0.0 );
		}
	}
}

TEST( ColorTypeAreasTest, WhiteImageGivesLineEndsOnly )
{
	CBuilt built;
	Build( cv::Mat::zeros( 7, 30, CV_8UC1 ), built );
	EXPECT_TRUE( built.Areas.empty() );
	ASSERT_EQ( built.Runs.size(), 7u );
	for( const CConnectedAreaRun& run : built.Runs ) {
		EXPECT_TRUE( Image::IsTerminator( run.Run ) );
		EXPECT_EQ( run.Owner, nullptr );
	}
	Twk::CArray<CConnectedAreaRun> runs;
	CConnectedAreasRoot root;
	// The pixels are all zero here too; it is the raster image in place of a black-white one that
	// must be refused.
	EXPECT_INTERNAL_ERROR( Image::BuildAreas( RasterImage( cv::Mat::zeros( 5, 5, CV_8UC1 ) ).Ptr(), runs, root ) );
}

// Areas equal OpenCV's 8-connected components, and every run record names
// the area of the label under its run.
void ExpectOpenCVAreas( const cv::Mat& mask, const std::string& name )
{
	CBuilt built;
	Build( mask, built );
	cv::Mat labels;
	const std::vector<CAreaBox> expected = OpenCVAreaBoxes( mask, 8, &labels );
	std::vector<CAreaBox> got;
	for( const CArea* a : built.Areas ) {
		got.push_back( { a->left, a->top, a->right, a->bottom, a->PixelCount } );
	}
	// Order is not under test here, so the boxes are sorted before the comparison.
	std::sort( got.begin(), got.end() );
	ASSERT_EQ( got, expected ) << name;

	// Two maps make the check one-to-one: labelOf catches an area spanning two labels, areaOf a
	// label split between two areas.
	std::map<const CConnectedArea*, int> labelOf;
	std::map<int, const CConnectedArea*> areaOf;
	size_t record = 0;
	for( int y = 0; y < mask.rows; y++ ) {
		for( int x = 0; x < mask.cols; ) {
			if( mask.at<uint8_t>( y, x ) == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			while( x < mask.cols && mask.at<uint8_t>( y, x ) != 0 ) {
				x++;
			}
			ASSERT_LT( record, built.Runs.size() );
			const CConnectedAreaRun& run = built.Runs[record++];
			ASSERT_EQ( run.Run.Start, start ) << name << " row " << y;
			ASSERT_EQ( run.Run.End, x ) << name << " row " << y;
			// One pixel is enough, as a run's pixels all touch and share a label.
			const int label = labels.at<int>( y, start );
			// emplace keeps an existing entry, so later runs are compared with the first pairing
			// seen.
			const auto [at, added] = labelOf.emplace( run.Owner, label );
			ASSERT_EQ( at->second, label ) << name << " row " << y;
			const auto [back, addedBack] = areaOf.emplace( label, run.Owner );
			ASSERT_EQ( back->second, run.Owner ) << name << " row " << y;
		}
		ASSERT_TRUE( Image::IsTerminator( built.Runs[record++].Run ) ) << name << " row " << y;
	}
	// No record may be left over after the last row's terminator.
	EXPECT_EQ( record, built.Runs.size() ) << name;
	EXPECT_EQ( labelOf.size(), built.Areas.size() ) << name;
}

TEST( ColorTypeAreasTest, AreasEqualOpenCVsComponentsOnRandomAndTextPages )
{
	for( unsigned seed = 1; seed <= 12; seed++ ) {
		ExpectOpenCVAreas( RandomMask( 97 + 13 * static_cast<int>( seed ), 80, seed, 40 ), "random mask " + std::to_string( seed ) );
	}
	ExpectOpenCVAreas( TextMask( 3 ), "text page" );
}

} // namespace
