// The merger on rendered pages (one to three columns, -10 to 10 degrees,
// black-white) with the surrogate merge-direction model: every line is
// covered by records lying on it, no record spans two lines, each record is
// its line turned level and cut to its ink, and two runs agree.
#include "image/text/ConnectedAreaMerger.h"

#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/ConvexPolygonAlgorithms.h"
#include "core/drennix/geometry/FloatConvexPolygonAlgorithms.h"

#include "tests/support/MergeDirectionSurrogate.h"
#include "tests/support/RenderedPages.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFPolygon;
using RenderedPages::TLayout;

CFPolygon Hull( std::vector<CFPoint> points )
{
	CFPolygon polygon( points.data(), static_cast<int>( points.size() ) );
	Drennix::Geometry::MakeConvexHull( polygon.MakeUnique() );
	return polygon;
}

CFPolygon BoxHull( const RenderedPages::CTextBox& box )
{
	std::vector<CFPoint> points;
	for( const auto& c : box.Corners ) {
		points.emplace_back( c.X, c.Y );
	}
	return Hull( points );
}

std::vector<cv::Point> Points( const CFPolygon& polygon )
{
	std::vector<cv::Point> points;
	for( const CFPoint& p : polygon ) {
		points.emplace_back( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) );
	}
	return points;
}

double CommonArea( const CFPolygon& a, const CFPolygon& b )
{
	CFPolygon common;
	Drennix::Geometry::IntersectConvexPolygons( common, a, b );
	return common.GetArea();
}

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
	static void SetUpTestSuite() { MergeDirectionSurrogate::InstallMergeDirectionModel( MergeDirectionSurrogate::Trained().Model ); }
	static void TearDownTestSuite() { MergeDirectionSurrogate::UninstallMergeDirectionModel(); }
};

Twk::CArray<Image::CLineComponentImage> MergePage( const Twk::CPtr<Image::IImage>& image )
{
	const Twk::CPtr<Image::IImage> inverted = Image::InvertImage( image.Ptr(), nullptr, nullptr );
	inverted->PrepareForConcurrentReading();
	Twk::CArray<Image::CLetterArea> dark;
	Twk::CArray<Image::CLetterArea> light;
	MergeDirectionSurrogate::PageLetters( image.Ptr(), dark, light );
	Image::CConnectedAreaMerger merger( image, dark, inverted, light, false );
	return merger.Merge();
}

TEST( MergeDirectionSurrogateTest, TheSurrogateTellsLinesAlongFromLinesAcross )
{
	const auto& training = MergeDirectionSurrogate::Trained();
	EXPECT_GT( training.Samples, 1000 );
	EXPECT_GT( training.Accuracy, 0.95 );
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

	std::vector<CFPolygon> lines;
	for( const auto& line : page.Lines ) {
		lines.push_back( BoxHull( line.Box ) );
	}
	// For each line, the records lying on it.
	std::vector<std::vector<CFPolygon>> onLine( lines.size() );
	for( size_t r = 0; r < records.size(); r++ ) {
		const auto& record = records[r];
		ASSERT_TRUE( record.Quadrangle.has_value() );
		std::vector<CFPoint> corners;
		for( const Twk::CPoint& p : *record.Quadrangle ) {
			corners.emplace_back( p.x, p.y );
		}
		const CFPolygon quadrangle = Hull( corners );
		const double area = quadrangle.GetArea();
		ASSERT_GT( area, 0 );
		int best = -1;
		double bestShare = 0;
		int touched = 0;
		for( size_t l = 0; l < lines.size(); l++ ) {
			const double share = CommonArea( quadrangle, lines[l] ) / area;
			touched += share >= 0.15 ? 1 : 0;
			if( share > bestShare ) {
				bestShare = share;
				best = static_cast<int>( l );
			}
		}
		EXPECT_LE( touched, 1 ) << "record " << r << " spans two lines";
		ASSERT_GE( bestShare, 0.6 ) << "record " << r << " lies on no line";
		onLine[static_cast<size_t>( best )].push_back( quadrangle );
		// Level and cut to the ink: no taller than its line, ink in its first and last rows.
		const auto& box = page.Lines[static_cast<size_t>( best )].Box;
		const double lineHeight = Distance( box.Corners[0], box.Corners[3] );
		const cv::Mat pixels = TransformTests::ImageMat( record.Image.Ptr() );
		EXPECT_LE( pixels.rows, lineHeight * 1.15 + 4 ) << "record " << r;
		EXPECT_GE( pixels.cols, pixels.rows ) << "record " << r;
		EXPECT_GT( cv::countNonZero( pixels.row( 0 ) ), 0 );
		EXPECT_GT( cv::countNonZero( pixels.row( pixels.rows - 1 ) ), 0 );
	}
	// Every line's ink is covered by records lying on it (short words of
	// small letters beside tall ones may stay apart, and short components go).
	cv::Mat lineOf = cv::Mat::zeros( black.size(), CV_16UC1 );
	cv::Mat recordOf = cv::Mat::zeros( black.size(), CV_16UC1 );
	for( size_t l = 0; l < lines.size(); l++ ) {
		cv::fillConvexPoly( lineOf, Points( lines[l] ), cv::Scalar( static_cast<double>( l + 1 ) ) );
		for( const CFPolygon& quadrangle : onLine[l] ) {
			cv::fillConvexPoly( recordOf, Points( quadrangle ), cv::Scalar( static_cast<double>( l + 1 ) ) );
		}
	}
	std::vector<int64_t> ink( lines.size() + 1, 0 );
	std::vector<int64_t> covered( lines.size() + 1, 0 );
	for( int y = 0; y < black.rows; y++ ) {
		for( int x = 0; x < black.cols; x++ ) {
			const uint16_t l = lineOf.at<uint16_t>( y, x );
			if( black.at<uint8_t>( y, x ) != 0 && l != 0 ) {
				ink[l]++;
				covered[l] += recordOf.at<uint16_t>( y, x ) == l ? 1 : 0;
			}
		}
	}
	double least = 1;
	int64_t allInk = 0;
	int64_t allCovered = 0;
	for( size_t l = 1; l <= lines.size(); l++ ) {
		const double share = static_cast<double>( covered[l] ) / static_cast<double>( std::max<int64_t>( ink[l], 1 ) );
		least = std::min( least, share );
		allInk += ink[l];
		allCovered += covered[l];
		EXPECT_GE( share, 0.7 ) << "line " << l - 1 << " at " << page.Lines[l - 1].Box.Left << ", " << page.Lines[l - 1].Box.Top;
	}
	const double share = static_cast<double>( allCovered ) / static_cast<double>( allInk );
	EXPECT_GE( share, 0.96 );
	RecordProperty( "LeastLineInk", std::to_string( least ) );
	RecordProperty( "Ink", std::to_string( share ) );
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
