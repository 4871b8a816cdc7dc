// The colour split of a text mask: one area, grouping distances (29/30
// across, 31/32 down, squared colour distance 650/651), a black-white page in
// one layer, halves up, earlier results kept, three colours repainting the
// mask, refused sizes; the gap split (L not above K, one group, two columns
// scoring 12000, 10000 made and 9999 not, one split for one more layer, -1
// not inserted); the dot product of dense and sparse vectors.
#include "image/text/TextMaskColorSplit.h"

#include "image/module/Image.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <random>
#include <set>
#include <tuple>

namespace {

using Image::CRGBColor;
using Image::CTextMaskArea;
using Twk::CRect;

// A page with one channel is passed as a black-white image and any other as a raster image; the
// mask is black-white in both cases. The result list starts empty, so its size is the number of
// layers made.
std::list<Twk::CPtr<Image::IColorTextMask>> Split( const cv::Mat& page, const cv::Mat& mask, int layers )
{
	const Twk::CPtr<Image::IImage> pageImage = page.channels() == 1 ? TransformTests::BlackWhiteImage( page ) : TransformTests::RasterImage( page );
	const Twk::CPtr<Image::IImage> maskImage = TransformTests::BlackWhiteImage( mask );
	std::list<Twk::CPtr<Image::IColorTextMask>> result;
	Image::GetImageTransformationServices()->SplitTextMaskByColor( pageImage.Ptr(), maskImage.Ptr(), layers, result );
	return result;
}

// The channel as it comes through the float features.
uint8_t Through( uint8_t channel )
{
	// Dividing by 255 and multiplying back in float can land just below the whole number, and
	// floor then gives one less. Expected colours take the same route, so that the tests do not
	// demand the exact input value.
	return static_cast<uint8_t>( std::floor( static_cast<float>( channel / 255.0f ) * 255.0f ) );
}

TEST( TextMaskColorSplitTest, OneAreaOneLayer )
{
	// CV_8UC3 in the image's byte order: blue, green, red.
	cv::Mat page( 50, 60, CV_8UC3, cv::Scalar( 250, 250, 250 ) );
	cv::Mat mask( 50, 60, CV_8UC1, cv::Scalar( 0 ) );
	mask( cv::Rect( 0, 10, 20, 5 ) ) = 255;
	// Paints the letter's colour on the masked pixels only; the rest of the page stays light, so
	// background leaking into the area's colour would show.
	page.setTo( cv::Scalar( 10, 200, 101 ), mask );
	const auto result = Split( page, mask, 1 );
	ASSERT_EQ( result.size(), 1u );
	const Twk::CPtr<Image::IColorTextMask> layer = result.front();
	// Widened by one pixel, not beyond the left border.
	EXPECT_EQ( layer->GetPosition(), Twk::CPoint( 0, 9 ) );
	const cv::Mat cut = TransformTests::ImageMat( layer->GetMask().Ptr() );
	// 20 columns and one more on the right make 21, as there is no room on the left; 5 rows and
	// one more on each side make 7.
	EXPECT_EQ( cut.cols, 21 );
	EXPECT_EQ( cut.rows, 7 );
	// The inequality yields a nonzero pixel wherever the two differ, so a count of 0 means that
	// the images are equal.
	EXPECT_EQ( cv::countNonZero( cut != mask( cv::Rect( 0, 9, 21, 7 ) ) ), 0 );
	EXPECT_EQ( layer->GetColor(), ( CRGBColor{ Through( 10 ), Through( 200 ), Through( 101 ) } ) );
	// An empty mask adds nothing; earlier entries stay.
	std::list<Twk::CPtr<Image::IColorTextMask>> kept = result;
	const Twk::CPtr<Image::IImage> pageImage = TransformTests::RasterImage( page );
	const Twk::CPtr<Image::IImage> blank = TransformTests::BlackWhiteImage( cv::Mat( 50, 60, CV_8UC1, cv::Scalar( 0 ) ) );
	Image::GetImageTransformationServices()->SplitTextMaskByColor( pageImage.Ptr(), blank.Ptr(), 3, kept );
	EXPECT_EQ( kept.size(), 1u );
	const Twk::CPtr<Image::IImage> maskImage = TransformTests::BlackWhiteImage( mask );
	Image::GetImageTransformationServices()->SplitTextMaskByColor( pageImage.Ptr(), maskImage.Ptr(), 1, kept );
	EXPECT_EQ( kept.size(), 2u );
	EXPECT_EQ( kept.front(), layer );
	// A mask of another size is refused.
	const Twk::CPtr<Image::IImage> other = TransformTests::BlackWhiteImage( cv::Mat( 50, 61, CV_8UC1, cv::Scalar( 255 ) ) );
	EXPECT_THROW( Image::GetImageTransformationServices()->SplitTextMaskByColor( pageImage.Ptr(), other.Ptr(), 1, kept ), Twk::CInternalError );
}

TEST( TextMaskColorSplitTest, AreaColorsHalvesUp )
{
	cv::Mat page( 4, 8, CV_8UC3, cv::Scalar( 0, 0, 0 ) );
	// This pixel and the next form one area. Their means are 10.5, 20.5 and 100.5, which round up
	// to 11, 21 and 101; cutting off the fraction would give 10, 20 and 100.
	page.at<cv::Vec3b>( 1, 1 ) = cv::Vec3b( 10, 20, 100 );
	page.at<cv::Vec3b>( 1, 2 ) = cv::Vec3b( 11, 21, 101 );
	page.at<cv::Vec3b>( 2, 5 ) = cv::Vec3b( 7, 7, 7 );
	cv::Mat mask( 4, 8, CV_8UC1, cv::Scalar( 0 ) );
	mask.at<uint8_t>( 1, 1 ) = mask.at<uint8_t>( 1, 2 ) = mask.at<uint8_t>( 2, 5 ) = 255;
	Image::CConnectedAreasRoot root;
	Twk::CArray<Image::CConnectedAreaRun> records;
	const Twk::CPtr<Image::IImage> maskImage = TransformTests::BlackWhiteImage( mask );
	Image::FillConnectedAreasTree( maskImage.Ptr(), root, records );
	std::unordered_map<const CConnectedArea*, int> indexes;
	const Twk::CPtr<Image::IImage> rgb = TransformTests::RasterImage( page );
	const Twk::CArray<CTextMaskArea> areas = Image::CollectAreaColors( rgb.Ptr(), records, indexes );
	ASSERT_EQ( areas.size(), 2u );
	EXPECT_EQ( areas[0].Color, ( CRGBColor{ 11, 21, 101 } ) );
	// Right and bottom are exclusive: columns 1 and 2 in row 1 give 1, 1, 3, 2.
	EXPECT_EQ( areas[0].Rect, CRect( 1, 1, 3, 2 ) );
	EXPECT_EQ( areas[1].Color, ( CRGBColor{ 7, 7, 7 } ) );
	EXPECT_EQ( areas[1].Index, 1 );
}

TEST( TextMaskColorSplitTest, GroupingDistances )
{
	struct CCase {
		CRect Second;
		CRGBColor SecondColor;
		size_t Groups;
	};
	const CRGBColor gray{ 100, 100, 100 };
	// The first area ends at 10 in both directions, so a left edge of 39 is a distance of 29 and a
	// top edge of 41 a distance of 31. The colour cases leave a gap of 2, so that colour alone
	// decides.
	const CCase cases[] = {
		{ CRect( 39, 0, 50, 10 ), gray, 1 },
		{ CRect( 40, 0, 50, 10 ), gray, 2 },
		{ CRect( 0, 41, 10, 50 ), gray, 1 },
		{ CRect( 0, 42, 10, 50 ), gray, 2 },
		// 25^2 + 5^2 = 650 and 25^2 + 5^2 + 1 = 651.
		{ CRect( 12, 0, 20, 10 ), CRGBColor{ 125, 105, 100 }, 1 },
		{ CRect( 12, 0, 20, 10 ), CRGBColor{ 125, 105, 101 }, 2 },
	};
	for( const CCase& c : cases ) {
		const Twk::CArray<CTextMaskArea> areas{ CTextMaskArea{ CRect( 0, 0, 10, 10 ), gray, 0 }, CTextMaskArea{ c.Second, c.SecondColor, 1 } };
		const auto groups = Image::GroupTextMaskAreas( areas );
		EXPECT_EQ( groups.size(), c.Groups ) << c.Second.left << "," << c.Second.top;
		if( groups.size() == 1 ) {
			// Both areas start at or after 0, so the joint rectangle begins at 0, 0 and only its
			// right and bottom edges depend on the second one.
			EXPECT_EQ( groups[0].Rect, CRect( 0, 0, std::max( 10, c.Second.right ), std::max( 10, c.Second.bottom ) ) );
			EXPECT_EQ( groups[0].Members.size(), 2u );
		}
	}
	// Three groups bridged by a fourth: merged into one at the end, colours
	// weighted by member counts.
	Twk::CArray<Image::CTextMaskAreaGroup> groups{ { CRect( 0, 0, 1, 1 ), CRGBColor{ 10, 10, 10 }, { 0, 1 } },
		{ CRect( 5, 5, 6, 6 ), CRGBColor{ 0, 0, 0 }, { 2 } }, { CRect( 9, 9, 10, 10 ), CRGBColor{ 100, 100, 100 }, { 3 } },
		{ CRect( 2, 2, 3, 3 ), CRGBColor{ 20, 20, 20 }, { 4 } } };
	// Group 1 is not listed and stays as it is. The listed groups are taken out and their union is
	// appended, so group 1 moves to index 0 and the merged one is found at index 1.
	Image::MergeAreaGroups( groups, { 0, 2, 3 } );
	ASSERT_EQ( groups.size(), 2u );
	EXPECT_EQ( groups[1].Rect, CRect( 0, 0, 10, 10 ) );
	// ( 10 x 2 + 100 ) / 3 = 40, then ( 40 x 3 + 20 ) / 4 = 35.
	EXPECT_EQ( groups[1].Color, ( CRGBColor{ 35, 35, 35 } ) );
	// Members follow the order of the listed groups: 0 and 1, then 3, then 4.
	EXPECT_EQ( std::vector<int>( groups[1].Members.begin(), groups[1].Members.end() ), ( std::vector<int>{ 0, 1, 3, 4 } ) );
}

TEST( TextMaskColorSplitTest, BlackWhitePageOneLayer )
{
	cv::Mat page( 100, 300, CV_8UC1, cv::Scalar( 0 ) );
	cv::Mat mask( 100, 300, CV_8UC1, cv::Scalar( 0 ) );
	mask( cv::Rect( 10, 10, 20, 20 ) ) = 255;
	mask( cv::Rect( 200, 60, 20, 20 ) ) = 255;
	// The second area lies on black and the first on white paper. They are far apart in place and
	// in colour, so it is the limit of one layer that brings them together.
	page( cv::Rect( 200, 60, 20, 20 ) ) = 255;
	const auto result = Split( page, mask, 1 );
	ASSERT_EQ( result.size(), 1u );
	// Coloured like area 0: white paper.
	EXPECT_EQ( result.front()->GetColor(), ( CRGBColor{ 255, 255, 255 } ) );
	EXPECT_EQ( result.front()->GetPosition(), Twk::CPoint( 9, 9 ) );
}

TEST( TextMaskColorSplitTest, ThreeColoursRepaintTheMask )
{
	std::mt19937 random( 118 );
	cv::Mat page( 600, 800, CV_8UC3, cv::Scalar( 245, 245, 245 ) );
	cv::Mat mask( 600, 800, CV_8UC1, cv::Scalar( 0 ) );
	const cv::Vec3b colours[] = { cv::Vec3b( 20, 20, 20 ), cv::Vec3b( 30, 30, 200 ), cv::Vec3b( 180, 60, 20 ) };
	for( int i = 0; i < 150; i++ ) {
		const int x = static_cast<int>( random() % 780 );
		const int y = static_cast<int>( random() % 585 );
		// The largest letter ends at 779 + 15 = 794 across and 584 + 14 = 598 down, so the
		// clipping below leaves every letter whole.
		const cv::Rect letter( x, y, 4 + static_cast<int>( random() % 12 ), 5 + static_cast<int>( random() % 10 ) );
		const cv::Rect inside = letter & cv::Rect( 0, 0, 800, 600 );
		cv::Mat m = mask( inside );
		// A letter that would overlap an earlier one is skipped; painting it would give one letter
		// pixels of two colours.
		if( cv::countNonZero( m ) > 0 ) {
			continue;
		}
		// m is a view into mask, so this assignment marks the letter in the mask itself.
		m = 255;
		page( inside ) = cv::Scalar( colours[i % 3][0], colours[i % 3][1], colours[i % 3][2] );
	}
	const auto result = Split( page, mask, 3 );
	ASSERT_EQ( result.size(), 3u );
	cv::Mat painted( 600, 800, CV_8UC1, cv::Scalar( 0 ) );
	std::set<std::tuple<int, int, int>> seen;
	for( const auto& layer : result ) {
		const cv::Mat cut = TransformTests::ImageMat( layer->GetMask().Ptr() );
		const cv::Rect place( layer->GetPosition().x, layer->GetPosition().y, cut.cols, cut.rows );
		// Checked before the layer is painted in: no pixel may belong to two layers. Together with
		// the comparison after the loop, this shows that the layers split the mask without loss or
		// overlap.
		EXPECT_EQ( cv::countNonZero( painted( place ) & cut ), 0 );
		painted( place ) |= cut;
		const CRGBColor c = layer->GetColor();
		seen.insert( { c.Blue, c.Green, c.Red } );
	}
	EXPECT_EQ( cv::countNonZero( painted != mask ), 0 );
	for( const cv::Vec3b& colour : colours ) {
		// Looked up in a set because the order of the layers is not part of the test. Three layers
		// and three different colours found mean one layer for each.
		EXPECT_EQ( seen.count( { Through( colour[0] ), Through( colour[1] ), Through( colour[2] ) } ), 1u );
	}
}

// Layer 0 of the areas' rectangles in one colour.
struct CLayers {
	// Rects, Areas and Clustering.Clusters run in parallel, one entry per layer, while
	// Clustering.Data has one entry per area, giving its layer. A split has to update them
	// together.
	Twk::CArray<CRect> Rects;
	Twk::CArray<Twk::CArray<CTextMaskArea>> Areas;
	Orlix::CClusteringResult Clustering;

	explicit CLayers( const std::vector<CRect>& rects )
	{
		Twk::CArray<CTextMaskArea> areas;
		// The box grows from the first rectangle, so the list must not be empty.
		CRect all = rects[0];
		for( size_t i = 0; i < rects.size(); i++ ) {
			// The index is the area's position in Clustering.Data, so it must follow the order of
			// the rectangles.
			areas.push_back( CTextMaskArea{ rects[i], CRGBColor{ 1, 2, 3 }, static_cast<int>( i ) } );
			all = CRect( std::min( all.left, rects[i].left ), std::min( all.top, rects[i].top ), std::max( all.right, rects[i].right ),
				std::max( all.bottom, rects[i].bottom ) );
		}
		Rects.push_back( all );
		Areas.push_back( areas );
		Clustering.ClusterCount = 1;
		Clustering.Data.assign( rects.size(), 0 );
		Orlix::CFloatVector mean( 3 );
		// A recognizable value, to show later that the new layer's cluster takes over the mean of
		// the layer it was cut from.
		mean[0] = 0.25f;
		Clustering.Clusters.push_back( Orlix::CClusterCenter( mean ) );
	}
};

TEST( TextLayerGapSplitTest, ColumnsAndLimits )
{
	const std::vector<CRect> columns{ CRect( 0, 0, 200, 300 ), CRect( 240, 0, 440, 300 ) };
	{
		CLayers layers( columns );
		// There is one layer already and one is the limit, so nothing is cut even though the gap
		// would score high enough.
		Image::SplitLayersByGaps( 1, layers.Rects, layers.Areas, layers.Clustering );
		EXPECT_EQ( layers.Rects.size(), 1u );
	}
	CLayers layers( columns );
	Image::CTextLayerSplit split;
	Image::FindLayerSplit( layers.Areas[0], layers.Rects[0], split );
	// The gap from 200 to 240 is 40 wide and runs over 300 rows: 40 x 300 = 12000.
	EXPECT_EQ( split.Score, 12000 );
	Image::SplitLayersByGaps( 2, layers.Rects, layers.Areas, layers.Clustering );
	ASSERT_EQ( layers.Rects.size(), 2u );
	EXPECT_EQ( layers.Rects[0], columns[0] );
	EXPECT_EQ( layers.Rects[1], columns[1] );
	// The left column stays in layer 0 and the right one moves to the new layer 1.
	EXPECT_EQ( std::vector<int>( layers.Clustering.Data.begin(), layers.Clustering.Data.end() ), ( std::vector<int>{ 0, 1 } ) );
	ASSERT_EQ( layers.Clustering.Clusters.size(), 2u );
	EXPECT_EQ( layers.Clustering.Clusters[1].Mean[0], 0.25f );
	// The square of the mean's 0.25.
	EXPECT_DOUBLE_EQ( layers.Clustering.Clusters[1].Norm, 0.0625 );
	EXPECT_EQ( layers.Clustering.Clusters[1].Disp[2], 1.f );

	// Within 29 across and 31 down: one group, never split.
	CLayers near( { CRect( 0, 0, 10, 10 ), CRect( 39, 0, 50, 10 ), CRect( 39, 41, 50, 50 ) } );
	Image::SplitLayersByGaps( 5, near.Rects, near.Areas, near.Clustering );
	EXPECT_EQ( near.Rects.size(), 1u );

	// A gap of 100 over 100 rows scores 10000 and is cut; 101 over 99 is 9999.
	CLayers exact( { CRect( 0, 0, 50, 100 ), CRect( 150, 0, 200, 100 ) } );
	Image::SplitLayersByGaps( 2, exact.Rects, exact.Areas, exact.Clustering );
	EXPECT_EQ( exact.Rects.size(), 2u );
	// The gap runs from 50 to 151, one wider than above, and the areas are one row shorter.
	CLayers below( { CRect( 0, 0, 50, 99 ), CRect( 151, 0, 200, 99 ) } );
	Image::SplitLayersByGaps( 2, below.Rects, below.Areas, below.Clustering );
	EXPECT_EQ( below.Rects.size(), 1u );

	// Four columns and one more layer allowed: one split, at the widest gap.
	CLayers four( { CRect( 0, 0, 100, 300 ), CRect( 140, 0, 240, 300 ), CRect( 400, 0, 500, 300 ), CRect( 540, 0, 640, 300 ) } );
	// The gaps are 40, 160 and 40 wide over 300 rows and score 12000, 48000 and 12000. All are
	// above the limit, but with room for one more layer just the middle one is cut, which leaves
	// two columns on each side.
	Image::SplitLayersByGaps( 2, four.Rects, four.Areas, four.Clustering );
	ASSERT_EQ( four.Rects.size(), 2u );
	EXPECT_EQ( four.Rects[0], CRect( 0, 0, 240, 300 ) );
	EXPECT_EQ( four.Rects[1], CRect( 400, 0, 640, 300 ) );
	// Rows: the lower part becomes the new layer.
	CLayers rows( { CRect( 0, 0, 300, 100 ), CRect( 0, 200, 300, 300 ) } );
	// The gap of 100 rows across a width of 300 scores 30000. A third layer would be allowed, but
	// each part then holds a single area and cannot be cut again.
	Image::SplitLayersByGaps( 3, rows.Rects, rows.Areas, rows.Clustering );
	ASSERT_EQ( rows.Rects.size(), 2u );
	EXPECT_EQ( rows.Rects[1], CRect( 0, 200, 300, 300 ) );
}

TEST( TextLayerGapSplitTest, InsertingCandidates )
{
	// Sets just the score and the layer, the two values read back for comparison; the layer tells
	// candidates with equal scores apart.
	const auto candidate = []( int score, int layer ) {
		Image::CTextLayerSplit split;
		split.Score = score;
		split.Layer = layer;
		return split;
	};
	const auto scores = []( const Twk::CArray<Image::CTextLayerSplit>& list ) {
		std::vector<std::pair<int, int>> values;
		for( const auto& s : list ) {
			values.emplace_back( s.Score, s.Layer );
		}
		return values;
	};
	struct CCase {
		std::vector<std::pair<int, int>> Before;
		std::pair<int, int> A;
		std::pair<int, int> B;
		// The position where the search for a place begins. Entries before it are not compared,
		// which is why 20000 ends up behind 500 and 100 when the start is 2.
		int Start;
		std::vector<std::pair<int, int>> After;
	};
	// In the first case the walk starts at 1: 30000 goes in before 20000, and 15000 between 20000
	// and 12000. From the start on, the list stays in descending order.
	const CCase cases[] = {
		{ { { 50000, 0 }, { 20000, 1 }, { 12000, 2 } }, { 30000, 3 }, { 15000, 4 }, 1, { { 50000, 0 }, { 30000, 3 }, { 20000, 1 }, { 15000, 4 }, { 12000, 2 } } },
		// Equal scores: the new layer's first; the walk starts at start.
		{ { { 50000, 0 }, { 1000, 1 } }, { 20000, 3 }, { 20000, 4 }, 1, { { 50000, 0 }, { 20000, 4 }, { 20000, 3 }, { 1000, 1 } } },
		{ { { 500, 0 }, { 100, 1 } }, { 20000, 3 }, { 300, 4 }, 2, { { 500, 0 }, { 100, 1 }, { 20000, 3 }, { 300, 4 } } },
		// -1 is not inserted, neither in the walk nor at the end.
		{ { { 50000, 0 }, { 100, 1 } }, { -1, 3 }, { 200, 4 }, 1, { { 50000, 0 }, { 200, 4 }, { 100, 1 } } },
		{ {}, { -1, 3 }, { -1, 4 }, 0, {} },
	};
	for( const CCase& c : cases ) {
		Twk::CArray<Image::CTextLayerSplit> list;
		for( const auto& [score, layer] : c.Before ) {
			list.push_back( candidate( score, layer ) );
		}
		// The second candidate is the new layer's, the one that comes first when scores are equal.
		Image::InsertLayerSplits( candidate( c.A.first, c.A.second ), candidate( c.B.first, c.B.second ), list, c.Start );
		EXPECT_EQ( scores( list ), c.After );
	}
}

TEST( ClusterCenterDotProductTest, DenseAndSparsePairs )
{
	std::mt19937 random( 9 );
	std::uniform_real_distribution<float> value( -2, 2 );
	for( int trial = 0; trial < 50; trial++ ) {
		// The lengths are drawn separately, so most pairs differ in length; a missing tail counts
		// as zeros.
		const int n1 = 1 + static_cast<int>( random() % 12 );
		const int n2 = 1 + static_cast<int>( random() % 12 );
		std::vector<float> a( static_cast<size_t>( n1 ) );
		std::vector<float> b( static_cast<size_t>( n2 ) );
		for( float& v : a ) {
			// About a third of the values are 0, which gives the sparse vectors gaps. A short
			// vector can be all zeros, and its sparse form then has no entries.
			v = random() % 3 == 0 ? 0.f : value( random );
		}
		for( float& v : b ) {
			v = random() % 3 == 0 ? 0.f : value( random );
		}
		double plain = 0;
		for( size_t i = 0; i < std::min( a.size(), b.size() ); i++ ) {
			// Widened before multiplying, so that the product is not rounded to float. The
			// expected value is summed in index order, since another order could round
			// differently.
			plain += static_cast<double>( a[i] ) * b[i];
		}
		Orlix::CSparseFloatVector sa;
		Orlix::CSparseFloatVector sb;
		for( size_t i = 0; i < a.size(); i++ ) {
			// Zeros are left out, so positions in the sparse form differ from those in the dense
			// one and have to be matched by index.
			if( a[i] != 0 ) {
				sa.SetAt( static_cast<int>( i ), a[i] );
			}
		}
		for( size_t i = 0; i < b.size(); i++ ) {
			if( b[i] != 0 ) {
				sb.SetAt( static_cast<int>( i ), b[i] );
			}
		}
		// A null second member marks the vector as dense: values are then addressed by position.
		// The descriptors point into a and b, which have to outlive them.
		const Orlix::CFloatVectorDesc da{ n1, nullptr, a.data() };
		const Orlix::CFloatVectorDesc db{ n2, nullptr, b.data() };
		// The four calls cover both forms on either side, so that each way of walking the two
		// vectors is compared with the same plain sum.
		EXPECT_DOUBLE_EQ( Image::ClusterCenterDotProduct( da, db ), plain );
		EXPECT_DOUBLE_EQ( Image::ClusterCenterDotProduct( sa.GetDesc(), db ), plain );
		EXPECT_DOUBLE_EQ( Image::ClusterCenterDotProduct( da, sb.GetDesc() ), plain );
		EXPECT_DOUBLE_EQ( Image::ClusterCenterDotProduct( sa.GetDesc(), sb.GetDesc() ), plain );
	}
}

} // namespace
