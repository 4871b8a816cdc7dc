// The single receipt finder: black-white photos, the working size, the text
// classification and the weak rectangles, refused input, a second search on
// one object, the polyline-rectangle test, the text tests of vertical and
// horizontal sides, a blank photo, and receipts on a table.
#include "image/receipts/ReceiptFinder.h"

#include "image/model/ImageInfo.h"
#include "image/module/Module.h"
#include "image/receipts/ReceiptsRectsGenerator.h"
#include "image/regions/RegionImpl.h"

#include "tests/crop/CurveFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

using Image::CReceiptFinder;
using Image::CReceiptTextRect;
using Twk::CPoint;
using Twk::CRect;
using Rects = Twk::CArray<CReceiptTextRect>;

// A gray table of brightness 60 with light paper (235) inside the polygon,
// as ink densities.
Twk::CPtr<Image::IImage> Photo( const cv::Size& size, const std::vector<cv::Point>& paper = {} )
{
	cv::Mat brightness( size, CV_8UC1, cv::Scalar( 60 ) );
	if( !paper.empty() ) {
		cv::fillConvexPoly( brightness, paper, cv::Scalar( 235 ) );
	}
	return TransformTests::RasterImage( 255 - brightness );
}

Twk::CPtr<CReceiptFinder> Found( Image::IImage* image, const Rects& rects = {} )
{
	const Twk::CPtr<CReceiptFinder> finder = new CReceiptFinder;
	finder->Find( image, rects, nullptr );
	return finder;
}

Twk::CSize SizeOf( Image::IImage* image )
{
	const auto info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

double PolygonIoU( const Twk::CArray<CPoint>& found, const std::vector<cv::Point>& truth )
{
	const Twk::CPtr<Image::IRegion> a = new Image::CRegionImpl;
	a->AssignPolygon( found.data(), int( found.size() ) );
	Twk::CArray<CPoint> points;
	for( const cv::Point& p : truth ) {
		points.emplace_back( p.x, p.y );
	}
	const Twk::CPtr<Image::IRegion> b = new Image::CRegionImpl;
	b->AssignPolygon( points.data(), int( points.size() ) );
	const double common = a->GetIntersectionArea( b.Ptr() );
	return common / ( double( a->GetArea() ) + b->GetArea() - common );
}

} // namespace

TEST( ReceiptFinderTest, WorkingImageAndText )
{
	// Black-white: nothing searched, nothing found.
	{
		const auto finder = Found( TransformTests::BlackWhiteImage( cv::Mat( 40, 30, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr() );
		EXPECT_FALSE( finder->GrayOrColor );
		EXPECT_FALSE( finder->Found );
		EXPECT_EQ( finder->WorkingImage, nullptr );
		Twk::CArray<CPoint> polygon;
		finder->GetReceiptPolygon( polygon );
		EXPECT_TRUE( polygon.empty() );
	}
	// Below the working size: scale 1, the evened photo itself.
	{
		const auto finder = Found( Photo( cv::Size( 300, 400 ) ).Ptr() );
		EXPECT_TRUE( finder->Found );
		EXPECT_EQ( finder->Scale, 1.0 );
		EXPECT_EQ( SizeOf( finder->WorkingImage.Ptr() ), Twk::CSize( 300, 400 ) );
		EXPECT_NE( finder->WorkingImage, finder->SourceImage );
		EXPECT_NE( finder->Params, nullptr );
		EXPECT_EQ( finder->Params->GetWorkingImageSize(), 355 );
	}
	{
		const auto finder = Found( Photo( cv::Size( 2000, 3000 ) ).Ptr() );
		EXPECT_NEAR( finder->Scale, std::sqrt( 6e6 ) / 355, 1e-12 );
		const Twk::CSize size = SizeOf( finder->WorkingImage.Ptr() );
		EXPECT_NEAR( size.cx, 290, 1 );
		EXPECT_NEAR( size.cy, 435, 1 );
		EXPECT_EQ( finder->Converter->GetResultSize(), size );
	}

	// Heights 10, 12, 30 and 31: H = 12, bounds 6 to 18 and 10 to 14.
	const Rects rects{ { CRect( 0, 0, 50, 10 ), 0 }, { CRect( 0, 20, 50, 32 ), 0 }, { CRect( 0, 40, 50, 70 ), 0 }, { CRect( 0, 80, 50, 111 ), 0 },
		{ CRect( 60, 0, 100, 9 ), 1 }, { CRect( 60, 20, 100, 34 ), 1 }, { CRect( 60, 40, 100, 55 ), 1 }, { CRect( 60, 60, 100, 70 ), 2 } };
	Twk::CArray<CRect> text;
	Twk::CArray<CRect> other;
	CReceiptFinder::ClassifyTextRects( rects, text, other );
	EXPECT_EQ( text, ( Twk::CArray<CRect>{ CRect( 0, 0, 50, 10 ), CRect( 0, 20, 50, 32 ) } ) );
	EXPECT_EQ( other, ( Twk::CArray<CRect>{ CRect( 0, 40, 50, 70 ), CRect( 0, 80, 50, 111 ), CRect( 60, 20, 100, 34 ) } ) );
	EXPECT_INTERNAL_ERROR( CReceiptFinder::ClassifyTextRects( rects, text, other ) );
	// No main text: nothing, even with text-like objects.
	Twk::CArray<CRect> none;
	Twk::CArray<CRect> noneOther;
	CReceiptFinder::ClassifyTextRects( { { CRect( 0, 0, 50, 12 ), 1 } }, none, noneOther );
	EXPECT_TRUE( none.empty() );
	EXPECT_TRUE( noneOther.empty() );

	// Weak rectangles shrink by 2 on each side: 9 wide goes, 10 stays as 6.
	const auto finder = Found( Photo( cv::Size( 300, 400 ) ).Ptr(),
		{ { CRect( 100, 100, 160, 112 ), 0 }, { CRect( 10, 10, 19, 22 ), 1 }, { CRect( 30, 10, 40, 22 ), 1 } } );
	EXPECT_EQ( finder->TextRects, ( Twk::CArray<CRect>{ CRect( 100, 100, 160, 112 ) } ) );
	EXPECT_EQ( finder->OtherRects, ( Twk::CArray<CRect>{ CRect( 32, 10, 38, 22 ) } ) );
	// A second search on the same object starts afresh; a black-white photo
	// after a gray one is not searched.
	finder->Find( Photo( cv::Size( 300, 400 ) ).Ptr(), { { CRect( 100, 100, 160, 112 ), 0 } }, nullptr );
	EXPECT_EQ( finder->TextRects.size(), 1u );
	EXPECT_TRUE( finder->OtherRects.empty() );
	finder->Find( TransformTests::BlackWhiteImage( cv::Mat( 40, 30, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), {}, nullptr );
	EXPECT_FALSE( finder->GrayOrColor );
	EXPECT_TRUE( finder->TextRects.empty() );
	Twk::CArray<CPoint> polygon;
	finder->GetReceiptPolygon( polygon );
	EXPECT_TRUE( polygon.empty() );
}

TEST( ReceiptFinderTest, RefusesBadInput )
{
	const Twk::CPtr<CReceiptFinder> finder = new CReceiptFinder;
	EXPECT_INTERNAL_ERROR( finder->Find( nullptr, {}, nullptr ) );
	const auto params = Image::CreateObject<Image::IReceiptFinderParams>( u"Image.ReceiptFinderParams" );
	params->SetWorkingImageSize( 0 );
	EXPECT_INTERNAL_ERROR( finder->Find( Photo( cv::Size( 30, 40 ) ).Ptr(), {}, params.Ptr() ) );
	// Before a completed search, and into a filled polygon.
	Twk::CArray<CPoint> polygon;
	const Twk::CPtr<CReceiptFinder> fresh = new CReceiptFinder;
	fresh->GrayOrColor = true;
	EXPECT_INTERNAL_ERROR( fresh->GetReceiptPolygon( polygon ) );
	const auto found = Found( Photo( cv::Size( 300, 400 ) ).Ptr() );
	Twk::CArray<CPoint> filled{ CPoint( 1, 1 ) };
	EXPECT_INTERNAL_ERROR( found->GetReceiptPolygon( filled ) );
	// A 2 x 2 photo is the line finder's error; the next search works.
	EXPECT_INTERNAL_ERROR( finder->Find( Photo( cv::Size( 2, 2 ) ).Ptr(), {}, nullptr ) );
	finder->Find( Photo( cv::Size( 300, 400 ) ).Ptr(), {}, nullptr );
	EXPECT_TRUE( finder->Found );
}

TEST( ReceiptFinderTest, TextTests )
{
	const struct {
		Twk::CArray<CPoint> Polyline;
		CRect Rect;
		bool Meets;
	} cases[] = {
		{ { CPoint( 0, 0 ), CPoint( 5, 5 ) }, CRect( 5, 5, 10, 10 ), true },     // an end inside
		{ { CPoint( 0, 0 ), CPoint( 10, 10 ) }, CRect( 10, 10, 20, 20 ), true }, // corner point, inside
		{ { CPoint( 0, 0 ), CPoint( 20, 0 ) }, CRect( 5, 5, 10, 10 ), false },
		{ { CPoint( 7, 0 ), CPoint( 7, 30 ) }, CRect( 5, 5, 10, 10 ), true },   // across, both ends outside
		{ { CPoint( 0, 7 ), CPoint( 30, 7 ) }, CRect( 5, 5, 10, 10 ), true },   // across the left edge
		{ { CPoint( 7, 7 ) }, CRect( 5, 5, 10, 10 ), false },                   // one point meets nothing
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( CReceiptFinder::PolylineMeetsRect( c.Polyline, c.Rect ), c.Meets ) << testing::PrintToString( c.Polyline[0] );
	}

	const cv::Size size( 300, 400 );
	const auto vertical = CropTests::RunCurve( CPoint( 100, 20 ), CPoint( 100, 380 ) );
	// A vertical side through a line of typical text goes; with the text
	// only outside it stays.
	EXPECT_TRUE( Found( Photo( size ).Ptr(), { { CRect( 80, 190, 160, 202 ), 0 } } )->IsRejectedByText( vertical.Ptr(), 0 ) );
	EXPECT_FALSE( Found( Photo( size ).Ptr(), { { CRect( 20, 190, 60, 202 ), 0 } } )->IsRejectedByText( vertical.Ptr(), 0 ) );
	EXPECT_FALSE( Found( Photo( size ).Ptr(), { { CRect( 20, 190, 60, 202 ), 0 } } )->IsRejectedByText( vertical.Ptr(), 2 ) );

	const auto top = CropTests::RunCurve( CPoint( 20, 100 ), CPoint( 280, 100 ) );
	const CReceiptTextRect below{ CRect( 100, 200, 180, 212 ), 0 };
	// Typical text above a top side: 1.
	EXPECT_TRUE( Found( Photo( size ).Ptr(), { below, { CRect( 100, 40, 180, 52 ), 0 } } )->IsRejectedByText( top.Ptr(), 1 ) );
	// Two weak crossed and one weak above: 2/3 + 1/4 = 11/12 stays; a second
	// weak above: 2/3 + 2/4 = 7/6 goes.
	const Rects weak{ below, { CRect( 40, 94, 80, 106 ), 1 }, { CRect( 120, 94, 160, 106 ), 1 }, { CRect( 200, 40, 240, 52 ), 1 } };
	EXPECT_FALSE( Found( Photo( size ).Ptr(), weak )->IsRejectedByText( top.Ptr(), 1 ) );
	Rects more = weak;
	more.push_back( { CRect( 200, 60, 240, 72 ), 1 } );
	EXPECT_TRUE( Found( Photo( size ).Ptr(), more )->IsRejectedByText( top.Ptr(), 1 ) );
	// As a bottom side the same line leaves the typical text below outside.
	EXPECT_TRUE( Found( Photo( size ).Ptr(), weak )->IsRejectedByText( top.Ptr(), 3 ) );
	EXPECT_INTERNAL_ERROR( Found( Photo( size ).Ptr(), weak )->IsRejectedByText( top.Ptr(), 4 ) );
	EXPECT_INTERNAL_ERROR( Found( Photo( size ).Ptr(), weak )->IsRejectedByText( nullptr, 1 ) );

	// On the left of a 400-high image: 76 px (0.19 H) goes, 84 px stays, and
	// a long curve of weight 0 goes.
	const auto finder = Found( Photo( size ).Ptr() );
	Twk::CArray<Twk::CPtr<Image::IImageCurve>> curves{ CropTests::RunCurve( CPoint( 50, 100 ), CPoint( 50, 176 ) ),
		CropTests::RunCurve( CPoint( 60, 100 ), CPoint( 60, 184 ) ), CropTests::WeightedRun( CPoint( 70, 20 ), CPoint( 70, 380 ), 0 ) };
	const auto kept = curves[1];
	finder->FilterSideCurves( curves, 0 );
	ASSERT_EQ( curves.size(), 1u );
	EXPECT_EQ( curves[0], kept );
}

TEST( ReceiptFinderTest, FindsTheReceipt )
{
	// A blank photo: the image borders make the only sheet.
	{
		const auto finder = Found( Photo( cv::Size( 300, 400 ) ).Ptr() );
		Twk::CArray<CPoint> polygon;
		finder->GetReceiptPolygon( polygon );
		ASSERT_GE( polygon.size(), 4u );
		EXPECT_GT( PolygonIoU( polygon, { { 0, 0 }, { 300, 0 }, { 300, 400 }, { 0, 400 } } ), 0.97 );
	}
	// Receipts on a table, upright and turned, small and large photos.
	const struct {
		cv::Size Size;
		std::vector<cv::Point> Paper;
	} scenes[] = {
		{ cv::Size( 400, 500 ), { { 140, 60 }, { 270, 60 }, { 270, 450 }, { 140, 450 } } },
		{ cv::Size( 1200, 1600 ), { { 420, 200 }, { 820, 240 }, { 760, 1420 }, { 360, 1380 } } },
	};
	for( const auto& scene : scenes ) {
		SCOPED_TRACE( scene.Size.width );
		const auto finder = Found( Photo( scene.Size, scene.Paper ).Ptr() );
		Twk::CArray<CPoint> polygon;
		finder->GetReceiptPolygon( polygon );
		ASSERT_GE( polygon.size(), 4u );
		EXPECT_GT( PolygonIoU( polygon, scene.Paper ), 0.9 );
		// Asked again, the same.
		Twk::CArray<CPoint> again;
		finder->GetReceiptPolygon( again );
		EXPECT_EQ( again, polygon );
	}
}
