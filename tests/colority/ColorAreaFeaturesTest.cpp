// Colour-area records: hue bins and flags, the gray areas around an area, the
// pixels within reach of gray areas, the relations to sure stamp areas, and
// the feature vector.
#include "image/toolkit/ColorAreaFeatures.h"

#include "image/models/BinaryClassifier.h"

#include "tests/colority/ColorityFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ColorityTests;
using Image::CColorAreaRecord;
using Image::CColorAreaRecordMap;
using Image::CGrayComponent;
using Image::CGrayComponents;
using Image::CGrayComponentSet;
namespace Features = Image::ColorAreaFeatures;

// A page: its RGB pixels, its colority map (255 where coloured) and its
// grayness map, with their components.
struct CPage {
	cv::Mat Bgr;
	cv::Mat Colority;
	cv::Mat Grayness;

	CPage( int width, int height ) :
		Bgr( Uniform( width, height, Rgb( 255, 255, 255 ) ) ),
		Colority( cv::Mat::zeros( height, width, CV_8UC1 ) ),
		Grayness( cv::Mat::zeros( height, width, CV_8UC1 ) )
	{
	}
	void Paint( const cv::Rect& rect, const cv::Scalar& color )
	{
		Bgr( rect ).setTo( color );
		Colority( rect ).setTo( 255 );
	}
	void PaintGray( const cv::Rect& rect )
	{
		Bgr( rect ).setTo( Rgb( 0, 0, 0 ) );
		Grayness( rect ).setTo( 255 );
	}
};

// The records of every colour area, all gray areas interesting.
struct CRecords {
	CGrayComponents Color;
	CGrayComponents Gray;
	CColorAreaRecordMap Map;

	explicit CRecords( const CPage& page ) : Color( ColorityComponents( page.Colority ) ), Gray( GraynessComponents( page.Grayness ) )
	{
		CGrayComponentSet interesting( Gray );
		for( const CGrayComponent& area : Gray ) {
			interesting.Add( &area );
		}
		Features::CalculateColorAreaRecords( RasterImage( page.Bgr ).Ptr(), Color, Gray, interesting, BlackWhiteImage( page.Grayness ).Ptr(),
			Map );
	}
	const CColorAreaRecord& operator[]( int i ) const { return Map.at( &Color[i] ); }
};

TEST( ColorAreaFeaturesTest, HueDistancesAreCircularOnTwoHundredFiftyFiveSteps )
{
	const Features::CHueDistances& table = Features::HueDistanceTable();
	EXPECT_EQ( Features::HueDistanceTableFillCount(), 1 );
	using CRow = std::array<uint8_t, 5>;
	EXPECT_EQ( table[0], ( CRow{ 0, 40, 120, 95, 0 } ) );
	EXPECT_EQ( table[20], ( CRow{ 20, 20, 100, 115, 20 } ) );
	EXPECT_EQ( table[200], ( CRow{ 55, 95, 80, 40, 55 } ) );
	EXPECT_EQ( table[255], ( CRow{ 0, 40, 120, 95, 0 } ) );
	for( int hue = 0; hue < 256; hue++ ) {
		EXPECT_EQ( table[hue][0], table[hue][4] ) << hue;
	}
}

TEST( ColorAreaFeaturesTest, PixelsCountUnderTheirNearestKeyEarlierKeysWinningTies )
{
	CPage page( 12, 3 );
	const cv::Scalar colors[] = {
		Rgb( 255, 0, 0 ),   // hue 255: 0 from keys 0 and 255, counted under 0
		Rgb( 255, 0, 128 ), // hue 233: 22 from both red keys
		Rgb( 255, 240, 0 ), // hue 40
		Rgb( 30, 255, 0 ),  // hue 80: 40 from keys 40 and 120
		Rgb( 0, 255, 0 ),   // hue 85: nearer 120
		Rgb( 0, 0, 255 ),   // hue 170: nearer 160
	};
	for( int i = 0; i < 6; i++ ) {
		page.Paint( cv::Rect( 1 + i, 1, 1, 1 ), colors[i] );
	}
	const CRecords records( page );
	ASSERT_EQ( records.Color.Count(), 1 );
	const CColorAreaRecord& record = records[0];
	EXPECT_EQ( record.PixelCount, 6 );
	EXPECT_EQ( record.Size, Twk::CSize( 6, 1 ) );
	EXPECT_EQ( record.HueBins, ( std::array<int32_t, 5>{ 2, 2, 1, 1, 0 } ) );
	// Every bin holds more than a tenth.
	EXPECT_EQ( record.HueFlags, 0x0F );
	EXPECT_EQ( Features::CountSignificantHues( record ), 4 );
	EXPECT_INTERNAL_ERROR( Features::IsHueSignificant( record, 41 ) );
}

TEST( ColorAreaFeaturesTest, AHueIsSignificantAboveATenthOfTheArea )
{
	for( const int yellowPixels : { 0, 10, 11 } ) {
		CPage page( 12, 12 );
		page.Paint( cv::Rect( 1, 1, 10, 10 ), Rgb( 255, 0, 0 ) );
		for( int i = 0; i < yellowPixels; i++ ) {
			page.Bgr.at<cv::Vec3b>( 1 + i / 10, 1 + i % 10 ) = cv::Vec3b( 0, 240, 255 );
		}
		const CRecords records( page );
		const CColorAreaRecord& record = records[0];
		EXPECT_EQ( record.HueBins[0], 100 - yellowPixels );
		EXPECT_EQ( record.HueBins[1], yellowPixels );
		EXPECT_EQ( record.HueFlags, yellowPixels > 10 ? 0x03 : 0x01 ) << yellowPixels;
		EXPECT_EQ( Features::CountSignificantHues( record ), yellowPixels > 10 ? 2 : 1 ) << yellowPixels;
		EXPECT_EQ( Features::IsHueSignificant( record, 255 ), true );
	}
}

TEST( ColorAreaFeaturesTest, GrayAreasAroundAnAreaAreFoundInTheirBands )
{
	CPage page( 40, 30 );
	page.Paint( cv::Rect( 10, 10, 10, 5 ), Rgb( 255, 0, 0 ) );
	page.PaintGray( cv::Rect( 12, 8, 3, 1 ) );  // above, and near
	page.PaintGray( cv::Rect( 21, 12, 1, 1 ) ); // near on the right
	page.PaintGray( cv::Rect( 14, 17, 2, 1 ) ); // below (rows 15 to 17), not near
	page.PaintGray( cv::Rect( 30, 25, 2, 2 ) ); // far
	page.Paint( cv::Rect( 30, 0, 4, 2 ), Rgb( 0, 0, 255 ) ); // touching the top row
	const CRecords records( page );
	ASSERT_EQ( records.Gray.Count(), 4 );
	ASSERT_EQ( records.Color.Count(), 2 );
	const CColorAreaRecord& top = records[0];
	EXPECT_TRUE( top.GrayAreasAbove.empty() );
	EXPECT_TRUE( top.NearGrayAreas.empty() );
	const CColorAreaRecord& area = records[1];
	const auto sorted = []( Twk::CArray<const CGrayComponent*> areas ) {
		std::sort( areas.begin(), areas.end() );
		return areas;
	};
	EXPECT_EQ( sorted( area.NearGrayAreas ), ( Twk::CArray<const CGrayComponent*>{ &records.Gray[0], &records.Gray[1] } ) );
	EXPECT_EQ( area.GrayAreasAbove, ( Twk::CArray<const CGrayComponent*>{ &records.Gray[0] } ) );
	EXPECT_EQ( area.GrayAreasBelow, ( Twk::CArray<const CGrayComponent*>{ &records.Gray[2] } ) );
}

TEST( ColorAreaFeaturesTest, NearGrayPixelsLieWithinTwoPixelsBothWays )
{
	// A 6 x 6 colour block with a gray column two to its left and a gray row
	// two above it: its left column and top row are within reach.
	CPage page( 30, 30 );
	page.Paint( cv::Rect( 10, 10, 6, 6 ), Rgb( 255, 0, 0 ) );
	page.PaintGray( cv::Rect( 8, 10, 1, 6 ) );
	page.PaintGray( cv::Rect( 10, 8, 6, 1 ) );
	page.PaintGray( cv::Rect( 22, 10, 1, 6 ) ); // out of reach
	const CRecords records( page );
	EXPECT_EQ( records[0].NearGrayPixelCount, 11 );

	// A gray area that is not interesting leaves the count at 0.
	CRecords none( page );
	CGrayComponentSet empty( none.Gray );
	Features::CalculateColorAreaRecords( RasterImage( page.Bgr ).Ptr(), none.Color, none.Gray, empty,
		BlackWhiteImage( cv::Mat::zeros( 30, 30, CV_8UC1 ) ).Ptr(), none.Map );
	EXPECT_EQ( none[0].NearGrayPixelCount, 0 );
	EXPECT_TRUE( none[0].NearGrayAreas.empty() );
}

// Records filled by hand for the second pass: red bins for flags 1, a yellow
// bin too for flags 3.
CColorAreaRecord HandRecord( const CGrayComponent& component, uint8_t flags )
{
	CColorAreaRecord record;
	record.PixelCount = component.PixelCount;
	record.Size = Twk::CSize( component.Rect.Width(), component.Rect.Height() );
	record.HueFlags = flags;
	record.HueBins[0] = flags == 2 ? 0 : component.PixelCount / ( flags == 3 ? 2 : 1 );
	record.HueBins[1] = component.PixelCount - record.HueBins[0];
	return record;
}

TEST( ColorAreaFeaturesTest, AreasAreRelatedToTheSureStampsOfASharedHue )
{
	// A red sure stamp ring with a red and a yellow block inside; small areas
	// 29 and 30 columns beyond the ring's right end.
	cv::Mat map = cv::Mat::zeros( 60, 120, CV_8UC1 );
	map( cv::Rect( 10, 10, 30, 30 ) ).setTo( 255 );
	map( cv::Rect( 13, 13, 24, 24 ) ).setTo( 0 );
	map( cv::Rect( 20, 20, 6, 6 ) ).setTo( 255 );   // red inside
	map( cv::Rect( 30, 30, 4, 4 ) ).setTo( 255 );   // yellow inside
	map( cv::Rect( 69, 10, 2, 2 ) ).setTo( 255 );   // red and yellow, 29 beyond
	map( cv::Rect( 70, 50, 2, 2 ) ).setTo( 255 );   // red, 30 beyond
	const CGrayComponents color = ColorityComponents( map );
	ASSERT_EQ( color.Count(), 5 );
	// Raster order: ring, the one 29 beyond, red inside, yellow inside, the one 30 beyond.
	const uint8_t flags[] = { 1, 3, 1, 2, 1 };
	CColorAreaRecordMap records;
	for( int i = 0; i < 5; i++ ) {
		records[&color[i]] = HandRecord( color[i], flags[i] );
	}
	CGrayComponentSet sure( color );
	sure.Add( &color[0] );
	Features::MarkColorAreaRecords( color, 120, 60, sure, 1, records );
	struct CExpected {
		uint8_t Sure, Inside, Near;
		int Shared;
	};
	const CExpected expected[] = { { 1, 0, 0, 0 }, { 0, 0, 1, 50 }, { 0, 1, 1, 100 }, { 0, 0, 0, 0 }, { 0, 0, 0, 100 } };
	for( int i = 0; i < 5; i++ ) {
		const CColorAreaRecord& record = records.at( &color[i] );
		EXPECT_EQ( record.Sure, expected[i].Sure ) << i;
		EXPECT_EQ( record.InsideSureStamp, expected[i].Inside ) << i;
		EXPECT_EQ( record.NearSureStamp, expected[i].Near ) << i;
		EXPECT_EQ( record.SharedHuePercent, expected[i].Shared ) << i;
	}

	// Without sure stamps nothing is related.
	for( int i = 0; i < 5; i++ ) {
		records[&color[i]] = HandRecord( color[i], flags[i] );
	}
	Features::MarkColorAreaRecords( color, 120, 60, CGrayComponentSet( color ), 0, records );
	for( int i = 0; i < 5; i++ ) {
		const CColorAreaRecord& record = records.at( &color[i] );
		EXPECT_EQ( record.Sure + record.InsideSureStamp + record.NearSureStamp + record.SharedHuePercent, 0 ) << i;
	}

	// Every area needs its record.
	records.erase( &color[3] );
	EXPECT_INTERNAL_ERROR( Features::MarkColorAreaRecords( color, 120, 60, sure, 1, records ) );
}

TEST( ColorAreaFeaturesTest, FeaturesComeInTheirIdOrder )
{
	CColorAreaRecord record;
	record.PixelCount = 5;
	record.Size = Twk::CSize( 3, 3 );
	record.NearGrayPixelCount = 2;
	record.HueBins = { 3, 2, 0, 0, 0 };
	record.GrayAreasAbove = { nullptr, nullptr };
	record.GrayAreasBelow = { nullptr };
	record.NearGrayAreas = { nullptr, nullptr, nullptr };
	record.SharedHuePercent = 50;
	record.NearSureStamp = 1;
	Twk::CArray<Image::CClassifierFeature> features = { { 1, 7.0 } };
	Features::Calculate( record, features );
	const double expected[] = { 3, 3, 55, 40, 2, 1, 3, 2, 50, 0, 1 };
	ASSERT_EQ( features.size(), 12u );
	EXPECT_EQ( features[0].Id, 1 );
	for( int i = 0; i < 11; i++ ) {
		EXPECT_EQ( features[i + 1].Id, 3001 + i );
		EXPECT_EQ( features[i + 1].Value, expected[i] ) << 3001 + i;
	}

	// The fill of a full 3 x 1 box.
	record.PixelCount = 3;
	record.Size = Twk::CSize( 3, 1 );
	features.clear();
	Features::Calculate( record, features );
	EXPECT_EQ( features[2].Value, 100 );
}

} // namespace
