// The translucent-text page classifier: its tile grid beside a brute force,
// small pages centred on white, the tiles beside OpenCV's area reduction, the
// page's verdict by the share of translucent tiles (a network whose first
// probability follows the tile's darkness), black-white and RGB pages, and
// the refused inputs and outputs.
#include "image/quality/TranslucentTextPageClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"

#include "tests/page-classifiers/ClassifierFixtures.h"
#include "tests/support/TestSupport.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace ClassifierTests;
using Image::CTranslucentTextPageClassifier;

const Twk::CUnicodeString ModelName( CTranslucentTextPageClassifier::ModelName );

// Dark tiles are translucent: the first probability is near 1 for a black
// tile and near 0 for a white one.
class TranslucentTest : public ModelTest {
public:
	void SetUp() override { Install( ModelName, TestModels::MeanLevelNetwork( 64, -40.f, 0.5f ) ); }

	static bool IsTranslucent( const Twk::CPtr<Image::IImage>& image )
	{
		return Twk::CreateObject<Image::ITranslucentTextPageClassifier>( u"Image.TranslucentTextPageClassifier" )->IsTranslucentTextPage( image.Ptr() );
	}
};

// The tiles of one direction found by walking the page: as many 256-pixel
// tiles 512 apart as fit, the room left split evenly.
std::vector<int> BruteTileStarts( int side )
{
	const int page = std::max( side, 256 );
	int count = 0;
	while( 512 * count + 256 <= page ) {
		count++;
	}
	const int span = 512 * ( count - 1 ) + 256;
	std::vector<int> starts;
	for( int i = 0; i < count; i++ ) {
		starts.push_back( ( page - span ) / 2 + 512 * i );
	}
	return starts;
}

TEST( TranslucentTextPageClassifierTest, TilesCoverThePageAsABruteForceFindsThem )
{
	for( int side = 1; side <= 3000; side++ ) {
		const std::vector<int> expected = BruteTileStarts( side );
		const int page = std::max( side, 256 );
		// Across, then down, against a narrow and a wide other side.
		for( const int other : { 300, 1400 } ) {
			const Twk::CArray<Twk::CRect> across = CTranslucentTextPageClassifier::TileRects( page, other );
			const std::vector<int> down = BruteTileStarts( other );
			ASSERT_EQ( across.size(), expected.size() * down.size() ) << side;
			for( size_t i = 0; i < across.size(); i++ ) {
				// Columns outer, rows inner.
				const Twk::CRect& tile = across[i];
				EXPECT_EQ( tile, Twk::CRect( expected[i / down.size()], down[i % down.size()], expected[i / down.size()] + 256, down[i % down.size()] + 256 ) );
			}
		}
	}
	// The cases named: 767 gives one tile a side at 255, 768 two at 0.
	EXPECT_EQ( CTranslucentTextPageClassifier::TileRects( 767, 767 ), Twk::CArray<Twk::CRect>{ Twk::CRect( 255, 255, 511, 511 ) } );
	const Twk::CArray<Twk::CRect> four = CTranslucentTextPageClassifier::TileRects( 768, 768 );
	ASSERT_EQ( four.size(), 4u );
	EXPECT_EQ( four[0], Twk::CRect( 0, 0, 256, 256 ) );
	EXPECT_EQ( four[1], Twk::CRect( 0, 512, 256, 768 ) );
	EXPECT_EQ( four[3], Twk::CRect( 512, 512, 768, 768 ) );
}

TEST( TranslucentTextPageClassifierTest, ASmallPageIsCentredOnWhite )
{
	cv::Mat small( 80, 100, CV_8UC1, cv::Scalar( 200 ) );
	small.at<uint8_t>( 0, 0 ) = 90;
	for( const bool rgb : { false, true } ) {
		const cv::Mat source = rgb ? RgbTwin( small ) : small;
		const Twk::CPtr<Image::IImage> page = CTranslucentTextPageClassifier::TilePage( RasterImage( source ).Ptr() );
		EXPECT_EQ( page->GetColorType(), rgb ? Image::ICT_Color : Image::ICT_Gray );
		cv::Mat expected( 256, 256, source.type(), rgb ? cv::Scalar::all( 255 ) : cv::Scalar( 0 ) );
		source.copyTo( expected( cv::Rect( 78, 88, 100, 80 ) ) );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( page.Ptr() ), expected ) );
		EXPECT_EQ( page->GetImageInfo()->GetHorizontalResolution(), 0 );
	}
	// A page of tile size or more is the image itself.
	const Twk::CPtr<Image::IImage> large = RasterImage( cv::Mat( 256, 300, CV_8UC1, cv::Scalar( 0 ) ) );
	EXPECT_EQ( CTranslucentTextPageClassifier::TilePage( large.Ptr() ), large );
	// One side short: only that one grows.
	const Twk::CPtr<Image::IImage> wide = CTranslucentTextPageClassifier::TilePage( RasterImage( cv::Mat( 10, 600, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr() );
	EXPECT_EQ( wide->GetImageInfo()->GetWidth(), 600 );
	EXPECT_EQ( wide->GetImageInfo()->GetHeight(), 256 );
}

TEST( TranslucentTextPageClassifierTest, TilesAreReducedByAreaMeansAsOpenCVDoes )
{
	std::mt19937 random( 5 );
	cv::Mat page( 1100, 900, CV_8UC1 );
	cv::randu( page, 0, 256 );
	cv::GaussianBlur( page, page, cv::Size( 0, 0 ), 1.5 );
	for( const bool rgb : { false, true } ) {
		const cv::Mat source = rgb ? RgbTwin( page ) : page;
		const Twk::CPtr<Image::IImage> image = RasterImage( source );
		for( const Twk::CRect& tile : CTranslucentTextPageClassifier::TileRects( 900, 1100 ) ) {
			const Twk::CPtr<Image::IImage> reduced = CTranslucentTextPageClassifier::NetworkTile( image.Ptr(), tile );
			EXPECT_EQ( reduced->GetColorType(), rgb ? Image::ICT_Color : Image::ICT_Gray );
			cv::Mat expected;
			cv::resize( source( cv::Rect( tile.left, tile.top, 256, 256 ) ), expected, cv::Size( 64, 64 ), 0, 0, cv::INTER_AREA );
			cv::Mat difference;
			cv::absdiff( ImageMat( reduced.Ptr() ), expected, difference );
			double largest = 0;
			cv::minMaxLoc( difference.reshape( 1 ), nullptr, &largest );
			EXPECT_LE( largest, 1 ) << tile.left << "," << tile.top;
		}
	}
}

// A white page of the tiles, count across and down, with the listed ones black.
cv::Mat TiledPage( int columns, int rows, const std::vector<int>& dark )
{
	cv::Mat page( 512 * ( rows - 1 ) + 256, 512 * ( columns - 1 ) + 256, CV_8UC1, cv::Scalar( 0 ) );
	const Twk::CArray<Twk::CRect> tiles = CTranslucentTextPageClassifier::TileRects( page.cols, page.rows );
	for( const int k : dark ) {
		const Twk::CRect& t = tiles[static_cast<size_t>( k )];
		page( cv::Rect( t.left, t.top, t.Width(), t.Height() ) ).setTo( 255 );
	}
	return page;
}

TEST_F( TranslucentTest, ATenthOfTheTilesMakesThePageTranslucent )
{
	struct CCase {
		int Columns;
		int Rows;
		std::vector<int> Dark;
		bool Translucent;
	};
	const CCase cases[] = {
		{ 5, 2, {}, false },
		{ 5, 2, { 7 }, true },        // one of ten
		{ 11, 1, { 3 }, false },      // one of eleven
		{ 11, 1, { 3, 10 }, true },   // two of eleven
		{ 1, 1, { 0 }, true },
		{ 3, 7, { 0, 20 }, false },   // two of 21
		{ 3, 7, { 0, 10, 20 }, true } // three of 21
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Columns << " x " << c.Rows << ", " << c.Dark.size() << " dark" );
		const cv::Mat page = TiledPage( c.Columns, c.Rows, c.Dark );
		EXPECT_EQ( IsTranslucent( RasterImage( page ) ), c.Translucent );
		// Its RGB twin alike.
		EXPECT_EQ( IsTranslucent( RasterImage( RgbTwin( page ) ) ), c.Translucent );
	}
	// Pixels outside every tile are not looked at.
	cv::Mat between = TiledPage( 2, 2, {} );
	between( cv::Rect( 256, 0, 256, between.rows ) ).setTo( 255 );
	EXPECT_FALSE( IsTranslucent( RasterImage( between ) ) );
}

TEST_F( TranslucentTest, ASmallPageIsOneTileOfItsOwnVerdict )
{
	// Black 100 x 80 on a white page: the tile's mean is 12 % dark, below the middle.
	EXPECT_FALSE( IsTranslucent( RasterImage( cv::Mat( 80, 100, CV_8UC1, cv::Scalar( 255 ) ) ) ) );
	// The network's middle moved: the same tile is translucent.
	Install( ModelName, TestModels::MeanLevelNetwork( 64, -40.f, 0.95f ) );
	EXPECT_TRUE( IsTranslucent( RasterImage( cv::Mat( 80, 100, CV_8UC1, cv::Scalar( 255 ) ) ) ) );
	EXPECT_FALSE( IsTranslucent( RasterImage( cv::Mat( 80, 100, CV_8UC1, cv::Scalar( 0 ) ) ) ) );
}

TEST_F( TranslucentTest, ABlackWhitePageIsJudgedAsItsGrayConversion )
{
	// Fine stripes: the tiles' area means are mid-gray, which a black-white
	// reduction would not keep.
	cv::Mat stripes( 768, 768, CV_8UC1, cv::Scalar( 0 ) );
	for( int x = 0; x < stripes.cols; x += 3 ) {
		stripes.col( x ).setTo( 255 );
	}
	stripes( cv::Rect( 0, 0, 256, 256 ) ).setTo( 255 );
	const Twk::CPtr<Image::IImage> blackWhite = BlackWhiteImage( stripes );
	const Twk::CPtr<Image::IImage> gray = Image::ConvertColorityToGray( blackWhite.Ptr(), nullptr );
	for( const Twk::CRect& tile : CTranslucentTextPageClassifier::TileRects( 768, 768 ) ) {
		const Twk::CPtr<Image::IImage> fromBlackWhite = CTranslucentTextPageClassifier::NetworkTile( blackWhite.Ptr(), tile );
		EXPECT_EQ( fromBlackWhite->GetColorType(), Image::ICT_Gray );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( fromBlackWhite.Ptr() ),
			ImageMat( CTranslucentTextPageClassifier::NetworkTile( gray.Ptr(), tile ).Ptr() ) ) );
		EXPECT_EQ( CTranslucentTextPageClassifier::TileProbability( fromBlackWhite.Ptr() ),
			CTranslucentTextPageClassifier::TileProbability( CTranslucentTextPageClassifier::NetworkTile( gray.Ptr(), tile ).Ptr() ) );
	}
	// One tile of four black: translucent; the striped tiles (a third dark) are not.
	EXPECT_TRUE( IsTranslucent( blackWhite ) );
	EXPECT_EQ( IsTranslucent( blackWhite ), IsTranslucent( gray ) );
	stripes( cv::Rect( 0, 0, 256, 256 ) ).setTo( 0 );
	EXPECT_FALSE( IsTranslucent( BlackWhiteImage( stripes ) ) );
}

TEST_F( TranslucentTest, AProbabilityOfExactlyTheThresholdCounts )
{
	const cv::Mat page( 256, 256, CV_8UC1, cv::Scalar( 0 ) );
	Install( ModelName, TestModels::FixedOutputNetwork( 64, { 0.75f, 0.25f }, false ) );
	EXPECT_TRUE( IsTranslucent( RasterImage( page ) ) );
	Install( ModelName, TestModels::FixedOutputNetwork( 64, { 0.7499f, 0.2501f }, false ) );
	EXPECT_FALSE( IsTranslucent( RasterImage( page ) ) );
}

TEST_F( TranslucentTest, RefusedInputsAndOutputs )
{
	EXPECT_INTERNAL_ERROR( IsTranslucent( Twk::CPtr<Image::IImage>() ) );
	// A tile of another size.
	EXPECT_INTERNAL_ERROR( CTranslucentTextPageClassifier::TileProbability( RasterImage( cv::Mat( 64, 65, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr() ) );
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct {
		const char* Name;
		std::vector<uint8_t> Model;
	} broken[] = {
		{ "no ProbsOutput", TestModels::FixedOutputNetwork( 64, { 0.5f, 0.5f }, true, "Other" ) },
		{ "three values", TestModels::FixedOutputNetwork( 64, { 0.5f, 0.25f, 0.25f }, true ) },
		{ "one value", TestModels::FixedOutputNetwork( 64, { 1.f }, false ) },
		{ "a sum of 1.002", TestModels::FixedOutputNetwork( 64, { 0.5f, 0.502f }, false ) },
		{ "a sum of 0.998", TestModels::FixedOutputNetwork( 64, { 0.5f, 0.498f }, false ) },
		{ "a NaN", TestModels::FixedOutputNetwork( 64, { nan, 1.f }, false ) },
		{ "an infinity", TestModels::FixedOutputNetwork( 64, { std::numeric_limits<float>::infinity(), 0.f }, false ) },
	};
	const cv::Mat page( 300, 300, CV_8UC1, cv::Scalar( 0 ) );
	for( const auto& model : broken ) {
		SCOPED_TRACE( model.Name );
		Install( ModelName, model.Model );
		EXPECT_INTERNAL_ERROR( IsTranslucent( RasterImage( page ) ) );
	}
	// A sum within 0.001 passes.
	Install( ModelName, TestModels::FixedOutputNetwork( 64, { 0.8f, 0.2009f }, false ) );
	EXPECT_TRUE( IsTranslucent( RasterImage( page ) ) );
}

} // namespace
