// The dominant pencil of an image's lines: the kind, the chains and their
// reference-plane points, the fit, and whole images.
#include "image/crop/VanishingLineFinder.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using Drennix::Geometry::CFloatLine;
using Image::CCurvePoint;
using Image::CImageSegment;
using Image::CRansacPoint;
using Image::CSegmentsLine;
using Image::CVanishingLineFinder;
using Image::CWeightedLine;

// A segment of points from a to b (both included) with one weight each.
std::unique_ptr<CImageSegment> Segment( const Twk::CPoint& a, const Twk::CPoint& b, uint8_t weight = 10 )
{
	const int steps = std::max( std::abs( b.x - a.x ), std::abs( b.y - a.y ) );
	Twk::CArray<CCurvePoint> points;
	for( int i = 0; i <= steps; i++ ) {
		CCurvePoint point;
		point.Point = steps == 0 ? a
								 : Twk::CPoint( a.x + static_cast<int>( std::lround( double( b.x - a.x ) * i / steps ) ),
									   a.y + static_cast<int>( std::lround( double( b.y - a.y ) * i / steps ) ) );
		point.Weight = weight;
		points.push_back( point );
	}
	auto segment = std::make_unique<CImageSegment>();
	segment->SetPoints( std::move( points ) );
	return segment;
}

// A segments line through the vertices, one segment per pair of neighbours.
std::unique_ptr<CSegmentsLine> Polyline( const std::vector<Twk::CPoint>& vertices, uint8_t weight = 10 )
{
	auto line = std::make_unique<CSegmentsLine>();
	for( size_t i = 0; i + 1 < vertices.size(); i++ ) {
		line->AddLast( Segment( vertices[i], vertices[i + 1], weight ).release() );
	}
	return line;
}

// A finder over an image of the size whose working image is the image itself.
CVanishingLineFinder FinderFor( int width, int height )
{
	CVanishingLineFinder finder;
	finder.ImageRect = Twk::CRect( 0, 0, width, height );
	finder.Converter = Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	return finder;
}

Twk::CPtr<Image::IImage> GrayImage( int width, int height, const std::function<uint8_t( int, int )>& pixel )
{
	const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300, 300 );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, Image::ICT_Gray, info.Ptr(), true );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	auto* gray = Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() );
	for( int y = 0; y < height; y++ ) {
		uint8_t* row = gray->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			row[x] = pixel( x, y );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

TEST( VanishingLineFinderTest, KindByTheFactorOfThePointCounts )
{
	struct CCase {
		int64_t Horizontal;
		int64_t Vertical;
		int Kind;
	};
	const CCase cases[] = {
		{ 120, 100, Image::VLK_None }, { 121, 100, Image::VLK_Horizontal }, { 100, 120, Image::VLK_None }, { 100, 121, Image::VLK_Vertical },
		{ 0, 0, Image::VLK_None }, { 57, 57, Image::VLK_None }, { 1, 0, Image::VLK_Horizontal }, { 0, 1, Image::VLK_Vertical },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Horizontal << " / " << c.Vertical );
		EXPECT_EQ( CVanishingLineFinder::GetKind( c.Horizontal, c.Vertical ), c.Kind );
	}
}

TEST( VanishingLineFinderTest, ChainsOfUpToThreeSegmentsMappedBack )
{
	CVanishingLineFinder finder = FinderFor( 400, 400 );
	// The working image at half the size: pixel p maps back to 2 p + 1.
	finder.Converter->Append(
		Image::CreateCoordinatesConvertersCreator()->CreateScaleConverter( Twk::CSize( 400, 400 ), Twk::CSize( 200, 200 ) ).Ptr() );
	Twk::CPointerArray<CSegmentsLine> lines;
	// Seven segments: chains of 3, 3 and 1.
	lines.push_back( Polyline( { { 0, 0 }, { 10, 1 }, { 20, 2 }, { 30, 3 }, { 40, 4 }, { 50, 5 }, { 60, 6 }, { 70, 7 } }, 2 ) );
	// A closed chain (its ends coincide) gives nothing.
	lines.push_back( Polyline( { { 100, 100 }, { 110, 100 }, { 110, 110 }, { 100, 100 } } ) );
	Twk::CArray<CWeightedLine> chains;
	finder.GetChainLines( lines, chains );
	ASSERT_EQ( chains.size(), 3u );
	// Chain 1: (0, 0) to (30, 3), 33 points of weight 2 (each segment 11 points).
	EXPECT_DOUBLE_EQ( chains[0].Weight, 66 );
	EXPECT_DOUBLE_EQ( chains[2].Weight, 22 );
	const auto passes = []( const CFloatLine& line, double x, double y ) { return std::abs( line.GetSignedDistance( { x, y } ) ) < 1e-9; };
	EXPECT_TRUE( passes( chains[0].Line, 1, 1 ) && passes( chains[0].Line, 61, 7 ) );
	EXPECT_TRUE( passes( chains[1].Line, 61, 7 ) && passes( chains[1].Line, 121, 13 ) );
	EXPECT_TRUE( passes( chains[2].Line, 121, 13 ) && passes( chains[2].Line, 141, 15 ) );
	// The normal is (P.y - Q.y, Q.x - P.x).
	EXPECT_LT( chains[0].Line.A(), 0 );
	EXPECT_GT( chains[0].Line.B(), 0 );
}

TEST( VanishingLineFinderTest, BrokenChainInputRaises )
{
	const CVanishingLineFinder finder = FinderFor( 100, 100 );
	{
		Twk::CPointerArray<CSegmentsLine> lines;
		lines.push_back( Polyline( { { 0, 0 }, { 10, 1 } } ) );
		Twk::CArray<CWeightedLine> chains( 1 );
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.GetChainLines( lines, chains ); } ), "internal" );
	}
	{
		Twk::CPointerArray<CSegmentsLine> lines;
		lines.push_back( nullptr );
		Twk::CArray<CWeightedLine> chains;
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.GetChainLines( lines, chains ); } ), "internal" );
	}
	{
		Twk::CPointerArray<CSegmentsLine> lines;
		lines.push_back( Polyline( { { 0, 0 }, { 10, 1 } } ) );
		lines.back()->AddLast( new CImageSegment );
		Twk::CArray<CWeightedLine> chains;
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.GetChainLines( lines, chains ); } ), "internal" );
	}
	{
		Twk::CArray<CRansacPoint> points( 1 );
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.BuildPoints( Image::VLK_Horizontal, points ); } ), "internal" );
	}
}

TEST( VanishingLineFinderTest, ReferencePointsAreTheCrossingsWithTheEdgesTheLinesRunBetween )
{
	CVanishingLineFinder finder = FinderFor( 200, 100 );
	finder.HorizontalLines.push_back( Polyline( { { 0, 10 }, { 100, 20 } } ) );
	// Parallel to the reference columns: no crossing, no point.
	finder.HorizontalLines.push_back( Polyline( { { 70, 0 }, { 70, 90 } } ) );
	finder.VerticalLines.push_back( Polyline( { { 10, 0 }, { 20, 100 } } ) );
	finder.VerticalLines.push_back( Polyline( { { 0, 50 }, { 150, 50 } } ) );

	Twk::CArray<CRansacPoint> horizontal;
	finder.BuildPoints( Image::VLK_Horizontal, horizontal );
	ASSERT_EQ( horizontal.size(), 1u );
	// y at x = 0 and at x = 199.
	EXPECT_NEAR( horizontal[0].X, 10, 1e-9 );
	EXPECT_NEAR( horizontal[0].Y, 29.9, 1e-9 );
	EXPECT_DOUBLE_EQ( horizontal[0].Weight, 101 * 10 );

	Twk::CArray<CRansacPoint> vertical;
	finder.BuildPoints( Image::VLK_Vertical, vertical );
	ASSERT_EQ( vertical.size(), 1u );
	// x at y = 0 and at y = 99.
	EXPECT_NEAR( vertical[0].X, 10, 1e-9 );
	EXPECT_NEAR( vertical[0].Y, 19.9, 1e-9 );
}

TEST( VanishingLineFinderTest, FitOfTheDominantLines )
{
	CFloatLine line;
	int kind = -1;
	double score = -1;
	// Nothing found, or equal counts: kind 2.
	{
		const CVanishingLineFinder finder = FinderFor( 200, 100 );
		finder.FitPencil( line, kind, score );
		EXPECT_EQ( kind, Image::VLK_None );
		EXPECT_EQ( line.A(), 1 );
		EXPECT_EQ( line.C(), 0 );
		EXPECT_EQ( score, 0 );
	}
	{
		CVanishingLineFinder finder = FinderFor( 200, 100 );
		finder.HorizontalLines.push_back( Polyline( { { 0, 10 }, { 100, 20 } } ) );
		finder.VerticalLines.push_back( Polyline( { { 10, 0 }, { 20, 100 } } ) );
		finder.FitPencil( line, kind, score );
		EXPECT_EQ( kind, Image::VLK_None );
		EXPECT_EQ( score, 0 );
	}
	// Two points of the dominant kind are too few.
	{
		CVanishingLineFinder finder = FinderFor( 200, 100 );
		finder.HorizontalLines.push_back( Polyline( { { 0, 10 }, { 100, 20 } } ) );
		finder.HorizontalLines.push_back( Polyline( { { 0, 30 }, { 100, 45 } } ) );
		finder.FitPencil( line, kind, score );
		EXPECT_EQ( kind, Image::VLK_Horizontal );
		EXPECT_EQ( line.A(), 1 );
		EXPECT_EQ( score, 0 );
	}
	// Lines through (-400, 40) and an odd one: the pencil holds 4 of 5 weights.
	{
		CVanishingLineFinder finder = FinderFor( 200, 100 );
		for( const int y : { 0, 20, 60, 90 } ) {
			finder.HorizontalLines.push_back( Polyline( { { 0, y }, { 200, y + ( y - 40 ) / 2 } } ) );
		}
		finder.HorizontalLines.push_back( Polyline( { { 0, 80 }, { 199, 10 } } ) );
		finder.FitPencil( line, kind, score );
		EXPECT_EQ( kind, Image::VLK_Horizontal );
		EXPECT_GT( score, 0.7 );
		EXPECT_LT( score, 0.9 );
		Twk::CArray<CRansacPoint> points;
		finder.BuildPoints( kind, points );
		int onLine = 0;
		for( const CRansacPoint& p : points ) {
			onLine += std::abs( line.GetSignedDistance( { p.X, p.Y } ) ) < std::tan( 3.14159265358979323846 / 180 ) * 200 / std::sqrt( 2.0 );
		}
		EXPECT_EQ( onLine, 4 );
	}
}

TEST( VanishingLineFinderTest, WholeImages )
{
	CFloatLine line;
	int kind = -1;
	double score = -1;
	{
		CVanishingLineFinder finder;
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.Find( line, nullptr, kind, score ); } ), "internal" );
	}
	{
		CVanishingLineFinder finder;
		EXPECT_EQ( TestSupport::RaisedError( [&] { finder.FindLines(); } ), "internal" );
	}
	// A blank page has no lines; a thin one is too thin to hold any.
	for( const Twk::CSize size : { Twk::CSize( 300, 200 ), Twk::CSize( 4000, 2 ), Twk::CSize( 1, 3000 ) } ) {
		SCOPED_TRACE( testing::Message() << size.cx << " x " << size.cy );
		CVanishingLineFinder finder;
		finder.Find( line, GrayImage( size.cx, size.cy, []( int, int ) { return uint8_t( 255 ); } ).Ptr(), kind, score );
		EXPECT_EQ( kind, Image::VLK_None );
		EXPECT_EQ( score, 0 );
		EXPECT_EQ( finder.ImageRect, Twk::CRect( 0, 0, size.cx, size.cy ) );
	}
	// Dark bars, more horizontal than vertical, converging above the right
	// of an 800 x 600 page; the working image is 512 / 1400 of it.
	const double vanishingX = 1400;
	const double vanishingY = -700;
	std::vector<CFloatLine> bars;
	for( const double y : { 150.0, 250.0, 350.0, 450.0, 550.0 } ) {
		bars.emplace_back( Drennix::Geometry::CFPoint( 0, y ), Drennix::Geometry::CFPoint( vanishingX, vanishingY ) );
	}
	const Twk::CPtr<Image::IImage> page = GrayImage( 800, 600, [&]( int x, int y ) {
		for( const CFloatLine& bar : bars ) {
			if( x > 60 && x < 740 && std::abs( bar.GetSignedDistance( { double( x ), double( y ) } ) ) < 4 ) {
				return uint8_t( 30 );
			}
		}
		return uint8_t( 230 );
	} );
	CVanishingLineFinder finder;
	finder.Find( line, page.Ptr(), kind, score );
	EXPECT_EQ( kind, Image::VLK_Horizontal );
	EXPECT_FALSE( finder.HorizontalLines.empty() );
	EXPECT_GT( score, 0.3 );
	// The pencil's point, where its members through (0, u) and (799, v) meet:
	// v = s u + t gives x = 799 / (1 - s) and y = t / (1 - s). The chains of
	// three short segments on the reduced image leave it well off the bars'
	// own point, but above the page to the right.
	const double slope = -line.A() / line.B();
	const double x = 799 / ( 1 - slope );
	const double y = -line.C() / line.B() / ( 1 - slope );
	EXPECT_GT( x, 1000 );
	EXPECT_LT( x, 2500 );
	EXPECT_LT( y, -400 );
	EXPECT_GT( y, -1500 );
}

} // namespace
