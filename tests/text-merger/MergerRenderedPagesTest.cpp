// The merger on rendered pages (one to three columns, -10 to 10 degrees,
// black-white, none of them among the pages the model was fitted on) with
// the shipped merge-direction model: every line is covered by records lying
// on it, no record spans two lines, each record is its line turned level
// and cut to its ink, and two runs agree.
#include "image/text/ConnectedAreaMerger.h"

#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "tools/text-models/LineCoverage.h"
#include "tools/text-models/TextPageSamples.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using RenderedPages::TLayout;

double Distance( const RenderedPages::CPointF& a, const RenderedPages::CPointF& b )
{
	return std::hypot( a.X - b.X, a.Y - b.Y );
}

struct CRecordFacts {
	cv::Mat Pixels;
	std::vector<Twk::CPoint> Corners;
};

std::vector<CRecordFacts> Facts( const Twk::CArray<Image::CLineComponentImage>& records )
{
	std::vector<CRecordFacts> facts;
	for( const auto& record : records ) {
		CRecordFacts f{ TransformTests::ImageMat( record.Image.Ptr() ), {} };
		for( const Twk::CPoint& p : *record.Quadrangle ) {
			f.Corners.push_back( p );
		}
		facts.push_back( std::move( f ) );
	}
	return facts;
}

class MergerRenderedPagesTest : public testing::TestWithParam<std::tuple<TLayout, double>> {
public:
	static void SetUpTestSuite() { ModelInstall::Uninstall(); }
};

Twk::CArray<Image::CLineComponentImage> MergePage( const Twk::CPtr<Image::IImage>& image )
{
	const Twk::CPtr<Image::IImage> inverted = Image::InvertImage( image.Ptr(), nullptr, nullptr );
	inverted->PrepareForConcurrentReading();
	Twk::CArray<Image::CLetterArea> dark;
	Twk::CArray<Image::CLetterArea> light;
	TextModels::PageLetters( image.Ptr(), dark, light );
	Image::CConnectedAreaMerger merger( image, dark, inverted, light, false );
	return merger.Merge();
}

TEST_P( MergerRenderedPagesTest, RecordsLieOnTheLinesCoverThemAndAreLevel )
{
	RenderedPages::CPageRequest request;
	request.Layout = std::get<0>( GetParam() );
	request.Angle = std::get<1>( GetParam() );
	request.Seed = 3;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	const cv::Mat black = cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) ) * 255;
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( black );
	image->PrepareForConcurrentReading();
	const auto records = MergePage( image );
	ASSERT_FALSE( records.empty() );

	const TextModels::CLineCoverage coverage = TextModels::MeasureLineCoverage( page, records );
	for( size_t r = 0; r < records.size(); r++ ) {
		EXPECT_LE( coverage.RecordLinesTouched[r], 1 ) << "record " << r << " spans two lines";
		ASSERT_GE( coverage.RecordLine[r], 0 ) << "record " << r << " lies on no line (" << coverage.RecordShare[r] << ")";
		// Level and cut to the ink: no taller than its line, ink in its first and last rows.
		const auto& box = page.Lines[static_cast<size_t>( coverage.RecordLine[r] )].Box;
		const double lineHeight = Distance( box.Corners[0], box.Corners[3] );
		const cv::Mat pixels = TransformTests::ImageMat( records[r].Image.Ptr() );
		EXPECT_LE( pixels.rows, lineHeight * 1.15 + 4 ) << "record " << r;
		EXPECT_GE( pixels.cols, pixels.rows ) << "record " << r;
		EXPECT_GT( cv::countNonZero( pixels.row( 0 ) ), 0 );
		EXPECT_GT( cv::countNonZero( pixels.row( pixels.rows - 1 ) ), 0 );
	}
	// Every line's ink is covered by records lying on it (short words of
	// small letters beside tall ones may stay apart, and short components go).
	for( size_t l = 0; l < page.Lines.size(); l++ ) {
		EXPECT_GE( coverage.LineShare( l ), 0.7 ) << "line " << l << " at " << page.Lines[l].Box.Left << ", " << page.Lines[l].Box.Top;
	}
	EXPECT_GE( coverage.InkShare(), 0.96 );
	RecordProperty( "LeastLineInk", std::to_string( coverage.LeastLineShare() ) );
	RecordProperty( "Ink", std::to_string( coverage.InkShare() ) );
	// A second run gives the same records.
	const auto again = Facts( MergePage( image ) );
	const auto first = Facts( records );
	ASSERT_EQ( again.size(), first.size() );
	for( size_t r = 0; r < first.size(); r++ ) {
		EXPECT_EQ( again[r].Corners, first[r].Corners );
		EXPECT_TRUE( TransformTests::SameMat( again[r].Pixels, first[r].Pixels ) );
	}
}

INSTANTIATE_TEST_SUITE_P( Pages, MergerRenderedPagesTest,
	testing::Combine( testing::Values( TLayout::OneColumn, TLayout::TwoColumns, TLayout::ThreeColumns ), testing::Values( -10.0, -4.0, 0.0, 3.0, 10.0 ) ),
	[]( const auto& info ) {
		const double angle = std::get<1>( info.param );
		return std::string( RenderedPages::LayoutName( std::get<0>( info.param ) ) ) + ( angle < 0 ? "Minus" : "" )
			+ std::to_string( static_cast<int>( std::fabs( angle ) ) );
	} );

} // namespace
