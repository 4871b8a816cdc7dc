// The dialog elements detector: drawn frames found, shaped and filtered by
// their interiors; the edge segments of a line (the minimum length, the
// look-ahead of columns); frames assembled from segments, merged and
// cleaned; the arranged elements; the colour measures' sampling; and the
// refused inputs.
#include "image/forms/DialogElemsDetector.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Factory.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>

namespace {

using Image::CDialogElement;
using Image::CDialogElemsDetector;
using Image::CEdgeSegment;
using TransformTests::RasterImage;

Twk::CArray<CDialogElement> Detect( const cv::Mat& bgr, Twk::CRect search = Twk::CRect() )
{
	if( search.IsNull() ) {
		search = Twk::CRect( 0, 0, bgr.cols, bgr.rows );
	}
	Twk::CArray<CDialogElement> elements = { CDialogElement{ Twk::CRect( 1, 2, 3, 4 ), 9 } };
	Twk::CreateObject<Image::IDialogElemsDetector>( u"Image.DialogElemsDetector" )->Detect( RasterImage( bgr ).Ptr(), search, elements );
	return elements;
}

cv::Mat Field( int width = 400, int height = 200, cv::Scalar colour = cv::Scalar::all( 255 ) )
{
	return cv::Mat( height, width, CV_8UC3, colour );
}

// A frame of one-pixel lines covering the rectangle, its interior filled when asked.
void Frame( cv::Mat& field, const cv::Rect& r, cv::Scalar line = cv::Scalar::all( 0 ), int thickness = 1 )
{
	cv::rectangle( field, r, line, thickness );
}

// Within a pixel of the rectangle; the inner edge of a drawn frame's lines
// (the frame of its interior) is the one found.
void ExpectNear( const Twk::CRect& found, const cv::Rect& drawn )
{
	EXPECT_NEAR( found.left, drawn.x, 1 );
	EXPECT_NEAR( found.top, drawn.y, 1 );
	EXPECT_NEAR( found.right, drawn.x + drawn.width, 1 );
	EXPECT_NEAR( found.bottom, drawn.y + drawn.height, 1 );
}

TEST( DialogElemsDetectorTest, AFrameOnWhiteIsOneElement )
{
	for( const int thickness : { 1, 2, 3 } ) {
		cv::Mat field = Field();
		Frame( field, cv::Rect( 50, 60, 100, 30 ), cv::Scalar::all( 0 ), thickness );
		const auto elements = Detect( field );
		ASSERT_EQ( elements.size(), 1u ) << thickness;
		EXPECT_EQ( elements[0].Kind, 1 );
		ExpectNear( elements[0].Rect, cv::Rect( 50 + thickness, 60 + thickness, 100 - 2 * thickness, 30 - 2 * thickness ) );
	}
	// Coloured lines on a coloured ground alike.
	cv::Mat coloured = Field( 400, 200, cv::Scalar( 240, 235, 230 ) );
	Frame( coloured, cv::Rect( 30, 20, 160, 24 ), cv::Scalar( 180, 120, 60 ) );
	const auto elements = Detect( coloured );
	ASSERT_EQ( elements.size(), 1u );
	ExpectNear( elements[0].Rect, cv::Rect( 31, 21, 158, 22 ) );
}

TEST( DialogElemsDetectorTest, InteriorsAndShapesThatAreNoElements )
{
	const struct {
		const char* Name;
		cv::Rect Frame;
		cv::Scalar Interior;
		size_t Found;
	} cases[] = {
		{ "light flat interior", cv::Rect( 50, 60, 100, 30 ), cv::Scalar::all( 230 ), 1 },
		{ "dark gray interior", cv::Rect( 50, 60, 100, 30 ), cv::Scalar::all( 80 ), 0 },
		{ "one light channel", cv::Rect( 50, 60, 100, 30 ), cv::Scalar( 40, 40, 220 ), 1 },
		{ "higher than wide", cv::Rect( 50, 60, 30, 60 ), cv::Scalar::all( 255 ), 0 },
		{ "an interior 51 high", cv::Rect( 50, 60, 200, 52 ), cv::Scalar::all( 255 ), 0 },
		{ "an interior 50 high", cv::Rect( 50, 60, 200, 51 ), cv::Scalar::all( 255 ), 1 },
		{ "square", cv::Rect( 50, 60, 40, 40 ), cv::Scalar::all( 255 ), 1 },
		{ "sides of 12", cv::Rect( 50, 60, 100, 12 ), cv::Scalar::all( 255 ), 0 },
		{ "sides of 13", cv::Rect( 50, 60, 100, 13 ), cv::Scalar::all( 255 ), 1 },
	};
	for( const auto& c : cases ) {
		cv::Mat field = Field();
		cv::rectangle( field, c.Frame, c.Interior, -1 );
		Frame( field, c.Frame );
		EXPECT_EQ( Detect( field ).size(), c.Found ) << c.Name;
	}
	// A textured dark interior is kept.
	cv::Mat field = Field();
	cv::Mat interior = field( cv::Rect( 51, 61, 98, 28 ) );
	cv::randu( interior, 0, 120 );
	Frame( field, cv::Rect( 50, 60, 100, 30 ) );
	EXPECT_EQ( Detect( field ).size(), 1u );
	// An element 10 high has no interior: both measures answer black.
	const Twk::CPtr<Image::IImage> white = RasterImage( Field() );
	using R = Twk::CArray<Twk::CRect>;
	EXPECT_EQ( CDialogElemsDetector::FilterByInteriorColor( white.Ptr(), { Twk::CRect( 10, 10, 100, 20 ), Twk::CRect( 10, 30, 100, 41 ) } ),
		( R{ Twk::CRect( 10, 30, 100, 41 ) } ) );
	EXPECT_EQ( CDialogElemsDetector::FilterByInteriorColor( white.Ptr(), { Twk::CRect( 10, 10, 20, 100 ), Twk::CRect( 10, 10, 21, 100 ) } ),
		( R{ Twk::CRect( 10, 10, 21, 100 ) } ) );
}

TEST( DialogElemsDetectorTest, TheSearchRectangleGivesImageCoordinates )
{
	cv::Mat field = Field( 500, 300 );
	Frame( field, cv::Rect( 150, 90, 120, 28 ) );
	Frame( field, cv::Rect( 10, 10, 60, 20 ) );  // outside the search
	const auto elements = Detect( field, Twk::CRect( 100, 40, 400, 200 ) );
	ASSERT_EQ( elements.size(), 1u );
	ExpectNear( elements[0].Rect, cv::Rect( 150, 90, 120, 28 ) );
	EXPECT_EQ( Detect( field ).size(), 2u );
	// The same frame seen from the whole image: the same rectangle.
	EXPECT_EQ( Detect( field )[1].Rect, elements[0].Rect );
}

TEST( DialogElemsDetectorTest, ARowOfElementsAndAGridOfTouchingCells )
{
	cv::Mat row = Field( 600, 200 );
	for( int i = 0; i < 3; i++ ) {
		Frame( row, cv::Rect( 40 + 150 * i, 50, 120, 30 ) );
	}
	const auto single = Detect( row );
	ASSERT_EQ( single.size(), 3u );
	for( const CDialogElement& e : single ) {
		EXPECT_EQ( e.Kind, 1 );
	}
	// Two rows of two cells apart by a few pixels.
	cv::Mat grid = Field( 600, 200 );
	for( int i = 0; i < 2; i++ ) {
		for( int j = 0; j < 2; j++ ) {
			Frame( grid, cv::Rect( 40 + 123 * i, 50 + 33 * j, 120, 30 ) );
		}
	}
	const auto arranged = Detect( grid );
	ASSERT_EQ( arranged.size(), 4u );
	for( const CDialogElement& e : arranged ) {
		EXPECT_EQ( e.Kind, 2 );
	}
}

TEST( DialogElemsDetectorTest, EmptySearchesAndRefusedInputs )
{
	const cv::Mat field = Field();
	EXPECT_TRUE( Detect( Field() ).empty() );
	EXPECT_TRUE( Detect( field, Twk::CRect( 30, 30, 30, 90 ) ).empty() );
	const auto detector = Twk::CreateObject<Image::IDialogElemsDetector>( u"Image.DialogElemsDetector" );
	Twk::CArray<CDialogElement> elements;
	const cv::Mat gray( 100, 100, CV_8UC1, cv::Scalar( 0 ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( RasterImage( gray ).Ptr(), Twk::CRect( 0, 0, 100, 100 ), elements ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( RasterImage( field, 300, 150 ).Ptr(), Twk::CRect( 0, 0, 100, 100 ), elements ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( RasterImage( field ).Ptr(), Twk::CRect( 0, 0, 401, 100 ), elements ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( RasterImage( field ).Ptr(), Twk::CRect( -1, 0, 100, 100 ), elements ) );
	EXPECT_INTERNAL_ERROR( detector->Detect( nullptr, Twk::CRect( 0, 0, 10, 10 ), elements ) );
	// The settings fixed at creation.
	const CDialogElemsDetector fixed;
	EXPECT_EQ( fixed.Settings().MinSegmentLength, 12 );
	EXPECT_EQ( fixed.Settings().ColorTolerance, 10 );
	EXPECT_EQ( fixed.Settings().NeutralTolerance, 5 );
	EXPECT_EQ( fixed.Settings().LookAhead, 15 );
}

TEST( DialogElemsDetectorTest, TheDifferenceImagesHoldHalfDifferences )
{
	cv::Mat field( 40, 50, CV_8UC3 );
	cv::randu( field, 0, 256 );
	const Twk::CPtr<Image::IImage> image = RasterImage( field );
	const Twk::CRect rect( 5, 7, 45, 33 );
	for( const bool vertical : { false, true } ) {
		const cv::Mat d = TransformTests::ImageMat( CDialogElemsDetector::BuildDifferenceImage( image.Ptr(), rect, vertical ).Ptr() );
		ASSERT_EQ( d.cols, 40 );
		ASSERT_EQ( d.rows, 26 );
		for( int y = 0; y < d.rows; y++ ) {
			for( int x = 0; x < d.cols; x++ ) {
				for( int c = 0; c < 3; c++ ) {
					const bool first = vertical ? y == 0 : x == 0;
					const int here = field.at<cv::Vec3b>( 7 + y, 5 + x )[c];
					const int before = vertical ? ( y > 0 ? field.at<cv::Vec3b>( 6 + y, 5 + x )[c] : 0 ) : ( x > 0 ? field.at<cv::Vec3b>( 7 + y, 4 + x )[c] : 0 );
					ASSERT_EQ( d.at<cv::Vec3b>( y, x )[c], first ? 127 : ( here - before + 255 ) / 2 ) << vertical << " " << x << "," << y;
				}
			}
		}
	}
}

// The segments of one line of differences: neutral, with runs of the colours
// at the given starts.
std::vector<std::pair<int, int>> Segments( const std::vector<Image::CRGBColor>& line, bool lookAhead )
{
	std::vector<std::pair<int, int>> found;
	CDialogElemsDetector().FindEdgeSegments( line.data(), static_cast<int>( line.size() ), lookAhead,
		[&]( int start, int end ) { found.emplace_back( start, end ); } );
	return found;
}

std::vector<Image::CRGBColor> Line( int length, const std::vector<std::tuple<int, int, Image::CRGBColor>>& runs )
{
	std::vector<Image::CRGBColor> line( size_t( length ), CDialogElemsDetector::Neutral );
	for( const auto& [start, count, colour] : runs ) {
		std::fill( line.begin() + start, line.begin() + start + count, colour );
	}
	return line;
}

TEST( DialogElemsDetectorTest, SegmentsLongerThanTwelveAreRecorded )
{
	const Image::CRGBColor dark{ 0, 0, 0 };
	using P = std::vector<std::pair<int, int>>;
	EXPECT_EQ( Segments( Line( 40, { { 5, 12, dark } } ), false ), P{} );
	EXPECT_EQ( Segments( Line( 40, { { 5, 13, dark } } ), false ), ( P{ { 5, 18 } } ) );
	// A slowly changing edge colour is one segment; a step of more than the
	// tolerance starts another.
	std::vector<Image::CRGBColor> drifting = Line( 60, {} );
	for( int i = 0; i < 30; i++ ) {
		drifting[size_t( 10 + i )] = Image::CRGBColor{ uint8_t( 20 + 2 * i ), uint8_t( 20 + 2 * i ), 30 };
	}
	EXPECT_EQ( Segments( drifting, false ), ( P{ { 10, 40 } } ) );
	drifting[25] = Image::CRGBColor{ 200, 200, 200 };
	EXPECT_EQ( Segments( drifting, false ), ( P{ { 10, 25 }, { 26, 40 } } ) );
	// Nearly neutral differences end a segment, and a run still open at the
	// line's end is not recorded.
	EXPECT_EQ( Segments( Line( 40, { { 5, 20, dark }, { 25, 15, Image::CRGBColor{ 130, 125, 129 } } } ), false ), ( P{ { 5, 25 } } ) );
	EXPECT_EQ( Segments( Line( 40, { { 20, 20, dark } } ), false ), P{} );
}

TEST( DialogElemsDetectorTest, AColumnsLookAheadBridgesAShortBreak )
{
	const Image::CRGBColor dark{ 0, 0, 0 };
	using P = std::vector<std::pair<int, int>>;
	// 20 dark, 4 neutral, 10 dark: the first run, and the bridged one that
	// ends one past the second run.
	const auto broken = Line( 60, { { 5, 20, dark }, { 29, 10, dark } } );
	EXPECT_EQ( Segments( broken, false ), ( P{ { 5, 25 } } ) );
	EXPECT_EQ( Segments( broken, true ), ( P{ { 5, 25 }, { 5, 40 } } ) );
	// Bridged segments must stay below 45.
	EXPECT_EQ( Segments( Line( 80, { { 5, 20, dark }, { 29, 30, dark } } ), true ), ( P{ { 5, 25 }, { 29, 59 } } ) );
	// The last similar position fewer than three past the end, a segment
	// before it shorter than nine, a weak edge colour, or nothing similar
	// ahead: no bridge.
	EXPECT_EQ( Segments( Line( 60, { { 5, 20, dark }, { 26, 2, dark } } ), true ), ( P{ { 5, 25 } } ) );
	EXPECT_EQ( Segments( Line( 60, { { 5, 20, dark }, { 26, 3, dark } } ), true ), ( P{ { 5, 25 }, { 5, 30 } } ) );
	EXPECT_EQ( Segments( Line( 60, { { 5, 8, dark }, { 17, 10, dark } } ), true ), P{} );
	EXPECT_EQ( Segments( Line( 60, { { 5, 9, dark }, { 18, 10, dark } } ), true ), ( P{ { 5, 29 } } ) );
	const Image::CRGBColor weak{ 125, 0, 0 };
	EXPECT_EQ( Segments( Line( 60, { { 5, 20, weak }, { 29, 10, weak } } ), true ), ( P{ { 5, 25 } } ) );
	EXPECT_EQ( Segments( Line( 60, { { 5, 20, dark } } ), true ), ( P{ { 5, 25 } } ) );
	// A run that reaches the line's end ends the bridge there.
	EXPECT_EQ( Segments( Line( 40, { { 5, 20, dark }, { 29, 11, dark } } ), true ), ( P{ { 5, 25 }, { 5, 40 } } ) );
}

CEdgeSegment H( int x0, int x1, int y )
{
	return CEdgeSegment{ Twk::CPoint( x0, y ), Twk::CPoint( x1, y ) };
}

CEdgeSegment V( int x, int y0, int y1 )
{
	return CEdgeSegment{ Twk::CPoint( x, y0 ), Twk::CPoint( x, y1 ) };
}

TEST( DialogElemsDetectorTest, FramesFromTheirSides )
{
	// Top, left, right and bottom of a frame: its rectangle.
	Twk::CArray<CEdgeSegment> vertical = { V( 10, 20, 50 ), V( 110, 20, 50 ) };
	EXPECT_EQ( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 10, 110, 50 ) }, vertical ),
		Twk::CArray<Twk::CRect>{ Twk::CRect( 10, 20, 110, 50 ) } );
	// Ends a pixel apart: the bottom right corner is their midpoint.
	vertical = { V( 10, 20, 50 ), V( 111, 21, 52 ) };
	EXPECT_EQ( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 11, 112, 51 ) }, vertical ),
		Twk::CArray<Twk::CRect>{ Twk::CRect( 10, 20, 112, 52 ) } );
	// No right side: the one the top and the bottom imply is added.
	vertical = { V( 10, 20, 50 ) };
	EXPECT_EQ( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 10, 110, 50 ) }, vertical ),
		Twk::CArray<Twk::CRect>{ Twk::CRect( 10, 20, 110, 50 ) } );
	EXPECT_EQ( vertical.size(), 2u );
	EXPECT_EQ( vertical[1], V( 110, 20, 50 ) );
	// No bottom side, or a bottom far from the right side's end: no frame.
	vertical = { V( 10, 20, 50 ), V( 110, 20, 50 ) };
	EXPECT_TRUE( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ) }, vertical ).empty() );
	vertical = { V( 10, 20, 50 ), V( 110, 20, 48 ) };
	EXPECT_TRUE( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 10, 110, 50 ) }, vertical ).empty() );
	// A bottom side of other ends is no side of this frame.
	vertical = { V( 10, 20, 50 ), V( 110, 20, 50 ) };
	EXPECT_TRUE( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 10, 140, 50 ) }, vertical ).empty() );
	// Of several candidate sides the last is taken.
	vertical = { V( 10, 20, 50 ), V( 110, 20, 50 ), V( 111, 21, 51 ) };
	EXPECT_EQ( CDialogElemsDetector::AssembleFrames( { H( 10, 110, 20 ), H( 10, 110, 50 ) }, vertical ),
		Twk::CArray<Twk::CRect>{ Twk::CRect( 10, 20, 111, 51 ) } );
}

TEST( DialogElemsDetectorTest, MergingFrames )
{
	using R = Twk::CArray<Twk::CRect>;
	const struct {
		const char* Name;
		R Frames;
		R Merged;
	} cases[] = {
		{ "one frame found twice", { Twk::CRect( 10, 10, 110, 40 ), Twk::CRect( 10, 10, 110, 40 ) }, { Twk::CRect( 10, 10, 110, 40 ) } },
		{ "overlapping by more than 0.8: their union", { Twk::CRect( 10, 10, 110, 40 ), Twk::CRect( 14, 12, 112, 41 ) },
			{ Twk::CRect( 10, 10, 112, 41 ) } },
		{ "the inner line of a frame replaces it", { Twk::CRect( 10, 10, 110, 40 ), Twk::CRect( 11, 11, 109, 39 ) },
			{ Twk::CRect( 11, 11, 109, 39 ) } },
		{ "nested, the larger first: the larger dropped", { Twk::CRect( 40, 20, 300, 70 ), Twk::CRect( 60, 35, 200, 60 ) },
			{ Twk::CRect( 60, 35, 200, 60 ) } },
		{ "corners a pixel apart: the smaller stays", { Twk::CRect( 50, 50, 150, 80 ), Twk::CRect( 51, 51, 200, 75 ) },
			{ Twk::CRect( 50, 50, 150, 80 ) } },
		{ "corners a pixel apart, the smaller later", { Twk::CRect( 51, 51, 200, 75 ), Twk::CRect( 50, 50, 150, 80 ) },
			{ Twk::CRect( 50, 50, 150, 80 ) } },
		{ "corners a pixel apart, equal areas: the earlier stays", { Twk::CRect( 50, 50, 150, 80 ), Twk::CRect( 51, 51, 201, 71 ) },
			{ Twk::CRect( 50, 50, 150, 80 ) } },
		{ "overlapping by 0.96: merged", { Twk::CRect( 50, 50, 150, 80 ), Twk::CRect( 51, 51, 151, 81 ) }, { Twk::CRect( 50, 50, 151, 81 ) } },
		{ "apart", { Twk::CRect( 50, 50, 150, 80 ), Twk::CRect( 160, 50, 250, 80 ) },
			{ Twk::CRect( 50, 50, 150, 80 ), Twk::CRect( 160, 50, 250, 80 ) } },
		{ "shapes of no element", { Twk::CRect( 0, 0, 30, 60 ), Twk::CRect( 0, 100, 200, 151 ), Twk::CRect( 0, 200, 200, 250 ) },
			{ Twk::CRect( 0, 200, 200, 250 ) } },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( CDialogElemsDetector::MergeFrames( c.Frames ), c.Merged ) << c.Name;
	}
	// A frame dropped in its own pass still drops a later larger one with a
	// near corner; one dropped earlier takes no part.
	EXPECT_EQ( CDialogElemsDetector::MergeFrames( { Twk::CRect( 0, 0, 200, 30 ), Twk::CRect( 1, 1, 60, 45 ), Twk::CRect( 1, 0, 400, 50 ) } ),
		( Twk::CArray<Twk::CRect>{ Twk::CRect( 1, 1, 60, 45 ) } ) );
}

TEST( DialogElemsDetectorTest, ArrangedElements )
{
	const auto kinds = []( std::vector<Twk::CRect> rects ) {
		Twk::CArray<CDialogElement> elements;
		for( const Twk::CRect& r : rects ) {
			elements.push_back( CDialogElement{ r, 1 } );
		}
		CDialogElemsDetector::MarkArrangedElements( elements );
		std::vector<int> result;
		for( const CDialogElement& e : elements ) {
			result.push_back( e.Kind );
		}
		return result;
	};
	using K = std::vector<int>;
	// A 2 x 2 grid of touching cells.
	EXPECT_EQ( kinds( { Twk::CRect( 0, 0, 100, 30 ), Twk::CRect( 100, 0, 200, 30 ), Twk::CRect( 0, 30, 100, 60 ), Twk::CRect( 100, 30, 200, 60 ) } ),
		( K{ 2, 2, 2, 2 } ) );
	// Three in a row, nothing below.
	EXPECT_EQ( kinds( { Twk::CRect( 0, 0, 100, 30 ), Twk::CRect( 100, 0, 200, 30 ), Twk::CRect( 200, 0, 300, 30 ) } ), ( K{ 1, 1, 1 } ) );
	// A column of two: below, but nothing to the left.
	EXPECT_EQ( kinds( { Twk::CRect( 0, 0, 100, 30 ), Twk::CRect( 0, 30, 100, 60 ) } ), ( K{ 1, 1 } ) );
	// An element below and one below to the left (corners within 4).
	EXPECT_EQ( kinds( { Twk::CRect( 100, 0, 200, 30 ), Twk::CRect( 104, 34, 200, 60 ), Twk::CRect( 0, 33, 96, 60 ), Twk::CRect( 300, 300, 400, 330 ) } ),
		( K{ 2, 2, 2, 1 } ) );
	// Five apart is not near.
	EXPECT_EQ( kinds( { Twk::CRect( 100, 0, 200, 30 ), Twk::CRect( 105, 30, 200, 60 ), Twk::CRect( 0, 30, 100, 60 ) } ), ( K{ 1, 1, 1 } ) );
}

TEST( DialogElemsDetectorTest, ColourMeasuresSampleLargeRectangles )
{
	cv::Mat field( 120, 100, CV_8UC3 );
	cv::randu( field, 0, 256 );
	const Twk::CPtr<Image::IImage> image = RasterImage( field );
	const auto brute = [&]( const cv::Rect& r, int step ) {
		cv::Vec3d sum( 0, 0, 0 );
		int n = 0;
		for( int y = r.y; y < r.y + r.height; y += step ) {
			for( int x = r.x; x < r.x + r.width; x += step ) {
				const cv::Vec3b p = field.at<cv::Vec3b>( y, x );
				sum += cv::Vec3d( p[0], p[1], p[2] );
				n++;
			}
		}
		return std::make_pair( sum, n );
	};
	// The image's eighth is 1500 pixels: a larger rectangle is sampled every
	// max(4, area / 1500) pixels.
	const struct {
		cv::Rect Rect;
		int Step;
	} cases[] = { { cv::Rect( 0, 0, 30, 50 ), 1 }, { cv::Rect( 3, 2, 31, 50 ), 4 }, { cv::Rect( 0, 0, 100, 120 ), 8 }, { cv::Rect( 7, 5, 80, 100 ), 5 } };
	for( const auto& c : cases ) {
		const auto [sum, n] = brute( c.Rect, c.Step );
		const Twk::CRect r( c.Rect.x, c.Rect.y, c.Rect.x + c.Rect.width, c.Rect.y + c.Rect.height );
		const Image::CBlankImageColor mean = Image::GetMeanColor( image.Ptr(), r, Image::BlackBlankImageColor );
		EXPECT_EQ( mean.Rgb.Blue, int( sum[0] ) / n ) << c.Step;
		EXPECT_EQ( mean.Rgb.Green, int( sum[1] ) / n ) << c.Step;
		EXPECT_EQ( mean.Rgb.Red, int( sum[2] ) / n ) << c.Step;
		EXPECT_EQ( mean, Image::BlankImageColorFromRgb( mean.Rgb.Red, mean.Rgb.Green, mean.Rgb.Blue ) );
		// The deviation of the blue channel over the same samples.
		int64_t squares = 0;
		for( int y = c.Rect.y; y < c.Rect.y + c.Rect.height; y += c.Step ) {
			for( int x = c.Rect.x; x < c.Rect.x + c.Rect.width; x += c.Step ) {
				const int d = field.at<cv::Vec3b>( y, x )[0] - mean.Rgb.Blue;
				squares += d * d;
			}
		}
		EXPECT_EQ( Image::GetColorDeviation( image.Ptr(), r, mean, Image::BlackBlankImageColor ).Rgb.Blue, int( std::sqrt( double( squares / n ) ) ) );
	}
	// Empty: the default; no image or a gray one: internal errors.
	const Image::CBlankImageColor grey = Image::BlankImageColorFromRgb( 9, 9, 9 );
	EXPECT_EQ( Image::GetMeanColor( image.Ptr(), Twk::CRect(), grey ), grey );
	EXPECT_EQ( Image::GetColorDeviation( image.Ptr(), Twk::CRect( 5, 5, 5, 9 ), grey, grey ), grey );
	EXPECT_INTERNAL_ERROR( Image::GetMeanColor( nullptr, Twk::CRect( 0, 0, 2, 2 ), grey ) );
	EXPECT_INTERNAL_ERROR( Image::GetMeanColor( RasterImage( cv::Mat( 4, 4, CV_8UC1, cv::Scalar( 0 ) ) ).Ptr(), Twk::CRect( 0, 0, 2, 2 ), grey ) );
	// A tiny image: every pixel a sample.
	const cv::Mat tiny( 2, 2, CV_8UC3, cv::Scalar( 10, 20, 30 ) );
	EXPECT_EQ( Image::GetMeanColor( RasterImage( tiny ).Ptr(), Twk::CRect( 0, 0, 2, 2 ), grey ), Image::BlankImageColorFromRgb( 30, 20, 10 ) );
}

} // namespace
