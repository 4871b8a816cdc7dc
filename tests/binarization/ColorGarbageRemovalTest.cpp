// Colour garbage removal: the band search on made row levels and colour maps,
// merging, filtering, the content start, the removed-pixels mask and the
// garbage removal by colour through the facade.
#include "image/binarization/BinarizationParams.h"
#include "image/binarization/GarbageRemovalColorTransformer.h"
#include "image/color/ColorFinder.h"
#include "image/module/ImageServices.h"
#include "image/transform/Algorithm.h"
#include "image/model/ImageInfo.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace Image::ColorGarbage;
using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RasterImage;

std::vector<CRowLevel> Levels( const std::vector<int>& levels )
{
	std::vector<CRowLevel> rows;
	for( const int level : levels ) {
		rows.push_back( CRowLevel{ level, 0 } );
	}
	return rows;
}

std::vector<CBandRows> Bands( std::initializer_list<std::pair<int, int>> list )
{
	std::vector<CBandRows> bands;
	for( const auto& [top, bottom] : list ) {
		bands.push_back( CBandRows{ static_cast<int16_t>( top ), static_cast<int16_t>( bottom ) } );
	}
	return bands;
}

TEST( ColorGarbageRemovalTest, MeansAndMedian )
{
	EXPECT_EQ( MeanOfTenSmallest( {} ), 0 );
	EXPECT_EQ( MeanOfTenSmallest( { 7 } ), 7 );
	EXPECT_EQ( MeanOfTenSmallest( { 3, 4 } ), 3 );
	EXPECT_EQ( MeanOfTenSmallest( { 90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99, 0 } ), 4 );
	EXPECT_EQ( MedianRowLevel( Levels( { 5, 1, 9, 7 } ) ), 7 );
	EXPECT_EQ( MedianRowLevel( Levels( { 5, 1, 9 } ) ), 5 );
}

TEST( ColorGarbageRemovalTest, NoBandBelowTwiceALowMedian )
{
	std::vector<int> levels( 100, 50 );
	levels[40] = 100;
	EXPECT_TRUE( FindBands( Levels( levels ), Twk::CSize( 10, 100 ) ).empty() );
	levels[40] = 101;
	EXPECT_EQ( FindBands( Levels( levels ), Twk::CSize( 10, 100 ) ), Bands( { { 39, 41 } } ) );
	// A median of 100 or more has no such floor.
	std::vector<int> high( 100, 120 );
	high[70] = 130;
	EXPECT_FALSE( FindBands( Levels( high ), Twk::CSize( 10, 100 ) ).empty() );
}

TEST( ColorGarbageRemovalTest, BandSumsCarryOverFromBandToBand )
{
	std::vector<int> levels( 100, 10 );
	for( int y = 20; y < 30; y++ ) {
		levels[y] = 200;
	}
	for( int y = 60; y < 65; y++ ) {
		levels[y] = 150;
	}
	std::vector<CBand> records;
	const std::vector<CBandRows> bands = FindBands( Levels( levels ), Twk::CSize( 10, 100 ), &records );
	ASSERT_EQ( records.size(), 2u );
	// The first band: its ten rows, the stop rows 19 and 30 widened by a margin of 1.
	EXPECT_EQ( records[0].Top, 18 );
	EXPECT_EQ( records[0].Bottom, 31 );
	EXPECT_EQ( records[0].RowCount, 10 );
	EXPECT_EQ( records[0].LevelSum, 2000 );
	// The second continues the first's sums: 10 + 5 rows, 2000 + 750.
	EXPECT_EQ( records[1].Top, 59 );
	EXPECT_EQ( records[1].Bottom, 65 );
	EXPECT_EQ( records[1].RowCount, 15 );
	EXPECT_EQ( records[1].LevelSum, 2750 );
	// Of two bands the one of 6 rows is dropped.
	EXPECT_EQ( bands, Bands( { { 18, 31 } } ) );
}

TEST( ColorGarbageRemovalTest, AtMostFiftyBands )
{
	std::vector<int> levels( 1200, 10 );
	for( int y = 10; y < 1200; y += 20 ) {
		levels[static_cast<size_t>( y )] = 255;
	}
	std::vector<CBand> records;
	FindBands( Levels( levels ), Twk::CSize( 10, 1200 ), &records );
	ASSERT_EQ( records.size(), 50u );
	EXPECT_EQ( records.front().Top, 9 );
	EXPECT_EQ( records.front().Bottom, 11 );
	EXPECT_EQ( records.back().Top, 989 );
}

TEST( ColorGarbageRemovalTest, BlackCountsEndAWalk )
{
	// Once ten rows are in, a row of too few black pixels is no longer
	// added, and a look-ahead without enough black stops the walk.
	std::vector<CRowLevel> rows( 100, CRowLevel{ 10, 0 } );
	for( int y = 20; y < 50; y++ ) {
		rows[static_cast<size_t>( y )] = CRowLevel{ 200, y < 32 ? 100 : 5 };
	}
	std::vector<CBand> records;
	FindBands( rows, Twk::CSize( 10, 100 ), &records );
	ASSERT_FALSE( records.empty() );
	EXPECT_EQ( records[0].RowCount, 12 );
	EXPECT_EQ( records[0].Bottom, 32 + 1 );
}

TEST( ColorGarbageRemovalTest, MergingAndFiltering )
{
	const struct {
		std::vector<CBandRows> Given, Merged;
	} merges[] = {
		{ Bands( { { 20, 40 }, { 49, 60 } } ), Bands( { { 20, 60 } } ) },
		{ Bands( { { 20, 40 }, { 50, 60 } } ), Bands( { { 20, 40 }, { 50, 60 } } ) },
		{ Bands( { { 50, 60 }, { 20, 40 }, { 35, 45 } } ), Bands( { { 20, 60 } } ) },
		{ Bands( { { 20, 60 }, { 30, 40 } } ), Bands( { { 20, 60 } } ) },
		{ Bands( { { 30, 40 } } ), Bands( { { 30, 40 } } ) },
	};
	for( const auto& c : merges ) {
		std::vector<CBandRows> bands = c.Given;
		MergeBands( bands );
		EXPECT_EQ( bands, c.Merged );
	}
	const struct {
		std::vector<CBandRows> Given, Kept;
	} filters[] = {
		{ Bands( { { 0, 30 }, { 40, 60 }, { 70, 100 } } ), Bands( { { 40, 60 } } ) },
		{ Bands( { { 0, 100 } } ), Bands( { { 0, 100 } } ) },
		{ Bands( { { 40, 50 }, { 60, 71 } } ), Bands( { { 60, 71 } } ) },
		{ Bands( { { 0, 30 }, { 70, 100 } } ), Bands( {} ) },
	};
	for( const auto& c : filters ) {
		std::vector<CBandRows> bands = c.Given;
		FilterBands( Twk::CSize( 10, 100 ), bands );
		EXPECT_EQ( bands, c.Kept );
	}
}

TEST( ColorGarbageRemovalTest, ContentStart )
{
	const auto levels = []( std::initializer_list<std::pair<int, int>> runs ) {
		std::vector<CRowLevel> columns;
		for( const auto& [count, level] : runs ) {
			columns.insert( columns.end(), static_cast<size_t>( count ), CRowLevel{ level, 0 } );
		}
		return columns;
	};
	const struct {
		std::vector<CRowLevel> Columns;
		int Expected;
	} cases[] = {
		{ levels( { { 5, 0 }, { 15, 50 } } ), 4 },
		{ levels( { { 20, 10 } } ), 0 },
		{ levels( { { 30, 0 } } ), 29 },
		{ levels( { { 3, 0 }, { 1, 1 }, { 16, 100 } } ), 2 },
		{ levels( { { 5, 0 }, { 5, 100 }, { 90, 200 } } ), 4 },
		{ levels( { { 1, 40 } } ), 0 },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( FindContentStart( c.Columns ), c.Expected );
	}
}

TEST( ColorGarbageRemovalTest, RectanglesOfAColourMap )
{
	cv::Mat map( 120, 100, CV_8UC1, cv::Scalar( 20 ) );
	map( cv::Rect( 0, 50, 5, 20 ) ) = 0;
	map( cv::Rect( 5, 50, 5, 20 ) ) = 100;
	map( cv::Rect( 10, 50, 90, 20 ) ) = 200;
	const Twk::CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( 120, 100, CV_8UC1 ) );
	const std::vector<CRowLevel> rows = MeasureRows( RasterImage( map ).Ptr(), white.Ptr() );
	EXPECT_EQ( rows[50].Level, 50 );
	EXPECT_EQ( rows[10].Level, 20 );
	Twk::CArray<Twk::CRect> rects{ Twk::CRect( 1, 2, 3, 4 ) };
	AppendBandRectangles( RasterImage( map ).Ptr(), white.Ptr(), rects );
	EXPECT_EQ( rects, ( Twk::CArray<Twk::CRect>{ Twk::CRect( 1, 2, 3, 4 ), Twk::CRect( 0, 47, 4, 72 ) } ) );
	EXPECT_INTERNAL_ERROR( MeasureRows( RasterImage( map ).Ptr(), BlackWhiteImage( cv::Mat::zeros( 121, 100, CV_8UC1 ) ).Ptr() ) );

	cv::Mat counted = cv::Mat::zeros( 3, 40, CV_8UC1 );
	counted( cv::Rect( 2, 1, 5, 1 ) ) = 255;
	counted( cv::Rect( 20, 1, 7, 1 ) ) = 255;
	EXPECT_EQ( MeasureRows( RasterImage( cv::Mat::zeros( 3, 40, CV_8UC1 ) ).Ptr(), BlackWhiteImage( counted ).Ptr() )[1].BlackCount, 12 );
}

TEST( ColorGarbageRemovalTest, OtherThanColourComesBackItself )
{
	const auto services = Image::GetImageTransformationServices();
	Twk::CArray<Twk::CRect> rects{ Twk::CRect( 1, 2, 3, 4 ) };
	for( const Twk::CPtr<Image::IImage>& image :
		{ RasterImage( cv::Mat( 30, 30, CV_8UC1, cv::Scalar( 9 ) ) ), BlackWhiteImage( cv::Mat::zeros( 30, 30, CV_8UC1 ) ) } ) {
		EXPECT_EQ( services->RemoveColorGarbage( image.Ptr(), rects ).Ptr(), image.Ptr() );
	}
	EXPECT_EQ( rects.size(), 1u );
}

Twk::CPtr<Image::IGarbageRemovalParams> GarbageParams( int size )
{
	const auto params = Twk::CreateObject<Image::IGarbageRemovalParams>( u"Image.GarbageRemovalParams" );
	params->SetGarbageSize( size );
	return params;
}

// Specks of 1 and 4 pixels and a bar of 40.
cv::Mat Specks()
{
	cv::Mat mask = cv::Mat::zeros( 40, 60, CV_8UC1 );
	mask.at<uint8_t>( 5, 5 ) = 255;
	mask( cv::Rect( 30, 20, 2, 2 ) ) = 255;
	mask( cv::Rect( 10, 30, 40, 1 ) ) = 255;
	return mask;
}

TEST( ColorGarbageRemovalTest, RemovedPixelsMask )
{
	const cv::Mat specks = Specks();
	cv::Mat bar = cv::Mat::zeros( 40, 60, CV_8UC1 );
	bar( cv::Rect( 10, 30, 40, 1 ) ) = 255;
	// Unequal resolutions take the horizontal one.
	const Twk::CPtr<Image::IImage> mask = BuildRemovedPixelsMask( BlackWhiteImage( specks, 200, 100 ).Ptr(), BlackWhiteImage( bar, 200, 100 ).Ptr() );
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( mask.Ptr() ), specks - bar ) );
	EXPECT_EQ( mask->GetImageInfo()->GetHorizontalResolution(), 200 );
	EXPECT_EQ( mask->GetImageInfo()->GetVerticalResolution(), 200 );
	EXPECT_INTERNAL_ERROR( BuildRemovedPixelsMask( BlackWhiteImage( specks ).Ptr(), BlackWhiteImage( cv::Mat::zeros( 40, 61, CV_8UC1 ) ).Ptr() ) );
}

TEST( ColorGarbageRemovalTest, GarbageRemovalByColour )
{
	const auto services = Image::GetImageTransformationServices();
	const Twk::CPtr<Image::IImage> specks = BlackWhiteImage( Specks() );
	const auto params = GarbageParams( 4 );
	cv::Mat bar = cv::Mat::zeros( 40, 60, CV_8UC1 );
	bar( cv::Rect( 10, 30, 40, 1 ) ) = 255;
	EXPECT_TRUE( TransformTests::SameMat( ImageMat( services->RemoveGarbageByColor( specks.Ptr(), nullptr, params.Ptr() ).Ptr() ), bar ) );

	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		cv::Mat page( 40, 60, type, cv::Scalar::all( 30 ) );
		page.setTo( cv::Scalar::all( 220 ), Specks() );
		const Twk::CPtr<Image::IImage> image = RasterImage( page );
		const cv::Mat result = ImageMat( services->RemoveGarbageByColor( image.Ptr(), specks.Ptr(), params.Ptr() ).Ptr() );
		const cv::Mat removed = Specks() - bar;
		const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( removed );
		EXPECT_TRUE( TransformTests::SameMat( result, ImageMat( services->InpaintImage( image.Ptr(), mask.Ptr(), false, 1, 1 ).Ptr() ) ) );
		// The specks are painted over from their flat surroundings; the bar stays.
		cv::Mat expected( 40, 60, type, cv::Scalar::all( 30 ) );
		expected.setTo( cv::Scalar::all( 220 ), bar );
		cv::Mat difference;
		cv::absdiff( result, expected, difference );
		EXPECT_LE( cv::norm( difference, cv::NORM_INF ), 2 );
	}
	const Twk::CPtr<Image::IImage> gray = RasterImage( cv::Mat( 40, 60, CV_8UC1, cv::Scalar( 1 ) ) );
	EXPECT_INTERNAL_ERROR( services->RemoveGarbageByColor( gray.Ptr(), nullptr, params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( services->RemoveGarbageByColor( nullptr, specks.Ptr(), params.Ptr() ) );
	EXPECT_INTERNAL_ERROR( services->RemoveGarbageByColor( gray.Ptr(), specks.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::RemoveGarbageByColor( gray.Ptr(), specks.Ptr(), Twk::CreateObject<Twk::IObject>( u"Image.BinarizationParams" ).Ptr() ) );
}

// A photographed colour text page (cream paper, dark ink, a little noise)
// with crimson bands (hue 245) over the given rows: strong for 320 pixels
// from the left edge and pale over the rest of the row, as ink that ran in
// from the edge. Turned by the angle (degrees, counter-clockwise) about its
// centre, the photograph is taken inside a larger sheet, so that the bands
// cross its whole frame.
cv::Mat CrimsonBandsPage( const std::vector<std::pair<int, int>>& bands, double angle )
{
	const TextPages::CTextPage& text = TextPages::CachedTextPage( 11 );
	const int rows = 2000;
	const int margin = angle == 0 ? 0 : 100;
	cv::Mat page( rows + 2 * margin, text.Width + 2 * margin, CV_8UC3 );
	const cv::Vec3f paper( 226, 240, 246 );
	const cv::Vec3f ink( 40, 34, 30 );
	for( int y = 0; y < page.rows; y++ ) {
		const uint8_t* coverage = text.Row( y + 300 - margin );
		for( int x = 0; x < page.cols; x++ ) {
			const int column = std::clamp( x - margin, 0, text.Width - 1 );
			const float t = coverage[column] / 255.0f;
			page.at<cv::Vec3b>( y, x ) = cv::Vec3b( paper * ( 1 - t ) + ink * t );
		}
	}
	for( const auto& [top, bottom] : bands ) {
		page( cv::Rect( 0, top + margin, page.cols, bottom - top ) ).setTo( cv::Scalar( 190, 170, 235 ) );
		page( cv::Rect( 0, top + margin, 320 + margin, bottom - top ) ).setTo( cv::Scalar( 60, 20, 200 ) );
	}
	cv::Mat noise( page.size(), CV_8UC3 );
	cv::randn( noise, cv::Scalar::all( 0 ), cv::Scalar::all( 3 ) );
	page += noise;
	if( angle == 0 ) {
		return page;
	}
	const cv::Mat turn = cv::getRotationMatrix2D( cv::Point2f( page.cols / 2.0f, page.rows / 2.0f ), angle, 1.0 );
	cv::Mat turned;
	cv::warpAffine( page, turned, turn, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar( 226, 240, 246 ) );
	return turned( cv::Rect( margin, margin, text.Width, rows ) ).clone();
}

// The band steps on the colour finder's map of the straightened page and its
// binarization, as the facade's garbage removal takes them.
Twk::CArray<Twk::CRect> BandRectanglesOf( Image::IImage* straightened )
{
	const Twk::CPtr<Image::IImageInfo> info = straightened->GetImageInfo();
	const int resolution = Image::GetImageServices()->GetProcessingImageParams( info.Ptr(), 13, 0, 0, Twk::CSize( 148, 210 ) ).ProcessingResolution;
	const auto params = Twk::CreateObject<Image::IBinarizationParams>( u"Image.BinarizationParams" );
	params->SetResolution( resolution );
	params->SetBrightnessAdjustment( true );
	const Twk::CPtr<Image::IImage> blackWhite =
		Image::ApplyAlgorithm( straightened, Image::CreateAlgorithm( u"Image.MainBinarizer", params.Ptr() ).Ptr(), nullptr );
	Image::ColorFinder::CColorRange range;
	Twk::CPtr<Image::IImage> map;
	const uint8_t target[3] = { 250, 10, 30 };
	Image::ColorFinder::FindColor( range, map, straightened, target, nullptr );
	Twk::CArray<Twk::CRect> rects;
	AppendBandRectangles( map.Ptr(), blackWhite.Ptr(), rects );
	return rects;
}

// The first and last rows of the crimson pixels in a column of the page.
std::pair<int, int> CrimsonRows( const cv::Mat& page, int x, int fromRow, int toRow )
{
	int first = -1;
	int last = -1;
	for( int y = fromRow; y < toRow; y++ ) {
		const cv::Vec3b p = page.at<cv::Vec3b>( y, x );
		if( p[2] > 150 && p[1] < 80 ) {
			first = first < 0 ? y : first;
			last = y;
		}
	}
	return { first, last + 1 };
}

TEST( ColorGarbageRemovalTest, CrimsonBandsOfAPhotographedPage )
{
	const auto services = Image::GetImageTransformationServices();
	const std::vector<std::pair<int, int>> bands = { { 500, 560 }, { 1300, 1340 } };
	for( const double angle : { 0.0, 2.0 } ) {
		SCOPED_TRACE( angle );
		const Twk::CPtr<Image::IImage> image = RasterImage( CrimsonBandsPage( bands, angle ) );
		Twk::CArray<Twk::CRect> rects;
		const Twk::CPtr<Image::IImage> straightened = services->RemoveColorGarbage( image.Ptr(), rects );
		ASSERT_NE( straightened, nullptr );
		EXPECT_EQ( straightened->GetColorType(), Image::ICT_Color );
		// The straightened bands run level: their rows agree along the strong part.
		const cv::Mat page = ImageMat( straightened.Ptr() );
		const int offsetX = ( page.cols - 2480 ) / 2;
		const int offsetY = ( page.rows - 2000 ) / 2;
		const std::pair<int, int> near = CrimsonRows( page, offsetX + 60, 0, page.rows / 2 );
		const std::pair<int, int> far = CrimsonRows( page, offsetX + 300, 0, page.rows / 2 );
		EXPECT_LE( std::abs( near.first - far.first ), 2 );
		EXPECT_LE( std::abs( near.second - far.second ), 2 );
		if( angle == 0 ) {
			// A page that needs no turn keeps its size, and the rectangles
			// are the band steps on its whole rows.
			EXPECT_EQ( offsetX, 0 );
			EXPECT_EQ( rects, BandRectanglesOf( straightened.Ptr() ) );
		} else {
			// The turn's white corners reach every row: measured with them,
			// every row's level would be 0 and no band found.
			EXPECT_TRUE( BandRectanglesOf( straightened.Ptr() ).empty() );
		}
		// Every row of a band holds the hue across the page: each band's
		// rows are covered, with the few rows the band walk takes beyond them.
		ASSERT_EQ( rects.size(), 2u );
		for( size_t i = 0; i < 2; i++ ) {
			EXPECT_LE( rects[i].top, bands[i].first + offsetY );
			EXPECT_GE( rects[i].top, bands[i].first + offsetY - 8 );
			EXPECT_GE( rects[i].bottom, bands[i].second + offsetY );
			EXPECT_LE( rects[i].bottom, bands[i].second + offsetY + 8 );
			EXPECT_EQ( rects[i].left, 0 );
		}
	}
	// Without the hue nothing is found.
	Twk::CArray<Twk::CRect> none;
	services->RemoveColorGarbage( RasterImage( CrimsonBandsPage( {}, 2.0 ) ).Ptr(), none );
	EXPECT_TRUE( none.empty() );
}

TEST( ColorGarbageRemovalTest, OnlyThePagesOwnPixelsAreMeasured )
{
	// A map whose page is a slanted band of rows: 0 outside, 200 inside,
	// 40 at each run's ends inside the map (pixels blended with the fill).
	const int width = 60;
	const int height = 12;
	cv::Mat map = cv::Mat::zeros( height, width, CV_8UC1 );
	std::vector<Twk::CRect> runs;
	for( int y = 0; y < height; y++ ) {
		const int left = y;
		const int right = width - 12 + y;
		map( cv::Rect( left, y, right - left, 1 ) ) = 200;
		map.at<uint8_t>( y, left ) = left > 0 ? 40 : 200;
		map.at<uint8_t>( y, right - 1 ) = right < width ? 40 : 200;
		runs.emplace_back( left, y, right, y + 1 );
	}
	const Twk::CPtr<Image::IRegion> page = TransformTests::RegionOf( runs );
	const Twk::CPtr<Image::IImage> white = BlackWhiteImage( cv::Mat::zeros( height, width, CV_8UC1 ) );
	const Twk::CPtr<Image::IImage> image = RasterImage( map );
	const std::vector<CRowLevel> whole = MeasureRows( image.Ptr(), white.Ptr() );
	const std::vector<CRowLevel> own = MeasureRows( image.Ptr(), white.Ptr(), page.Ptr() );
	for( int y = 0; y < height; y++ ) {
		EXPECT_EQ( whole[static_cast<size_t>( y )].Level, 0 ) << y;
		EXPECT_EQ( own[static_cast<size_t>( y )].Level, 200 ) << y;
	}
	// Columns of the rows 4 to 8: column 3 lies beyond the page in all of
	// them; column 6 is on it in rows 4 and 5, its run's end in row 6.
	const Twk::CPtr<Image::IImage> cut = RasterImage( map( cv::Rect( 0, 4, width, 5 ) ).clone() );
	const std::vector<CRowLevel> columns = MeasureColumns( cut.Ptr(), page.Ptr(), 4 );
	EXPECT_EQ( columns[3].Level, 0 );
	EXPECT_EQ( columns[6].Level, 200 );
	EXPECT_EQ( MeasureColumns( cut.Ptr() )[6].Level, ( 200 + 200 + 40 ) / 5 );
}

} // namespace
