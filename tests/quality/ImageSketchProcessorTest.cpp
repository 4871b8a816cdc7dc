// The sketch processor: an empty sketch, its contours beside OpenCV's
// labelling, the classes of every contour of rendered pages against their
// sizes and eccentricities computed here, the size limits on hand-made
// clusters, synthetic contours at the limits and of both shapes, and the
// images it refuses.
#include "image/quality/ImageSketchProcessor.h"

#include "tests/quality/DefectFixtures.h"

#include "image/models/SimpleHistogramClustersFinder.h"
#include "image/module/Image.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using namespace QualityTests;
using Image::CHistogramCluster;
using Image::CImageSketchProcessor;
using CContour = CImageSketchProcessor::CConnectedContour;

std::vector<const CContour*> Contours( const CImageSketchProcessor& sketch )
{
	std::vector<const CContour*> contours;
	for( const CConnectedArea* area = sketch.GetContours().GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		contours.push_back( static_cast<const CContour*>( area ) );
	}
	return contours;
}

cv::Mat ClassImage( CImageSketchProcessor& sketch, int contourClass )
{
	Twk::CPtr<Image::IImage> image;
	switch( contourClass ) {
		case CImageSketchProcessor::CC_Unclassified:
			sketch.GetRemainingContoursImage( image );
			break;
		case CImageSketchProcessor::CC_Compact:
			sketch.GetCompactContoursImage( image );
			break;
		default:
			sketch.GetElongatedContoursImage( image );
			break;
	}
	EXPECT_EQ( image->GetColorType(), Image::ICT_BlackWhite );
	return ImageMat( image.Ptr() );
}

cv::Mat EdgeImage( CImageSketchProcessor& sketch )
{
	Twk::CPtr<Image::IImage> edges;
	sketch.GetEdgeImage( edges );
	Twk::CPtr<Image::IImage> all;
	sketch.GetAllContoursImage( all );
	EXPECT_EQ( edges, all );
	return ImageMat( edges.Ptr() );
}

const cv::Mat& PageResponse( unsigned seed )
{
	static std::map<unsigned, cv::Mat> responses;
	cv::Mat& response = responses[seed];
	if( response.empty() ) {
		const RenderedPages::CRenderedPage page = CleanPage( seed );
		response = DifferenceOfGaussians( Reduced( PageMat( page.Gray, page.Width, page.Height ), 2 ), 3.5, 1.9 );
	}
	return response;
}

// Every contour's class from its size, the limits the processor reports and
// its eccentricity computed from OpenCV's moments of its pixels; the class
// images hold the pixels of their contours.
void ExpectClassesFollowTheRules( CImageSketchProcessor& sketch )
{
	const cv::Mat edges = EdgeImage( sketch );
	cv::Mat labels;
	cv::Mat stats;
	cv::Mat centroids;
	const int count = cv::connectedComponentsWithStats( edges, labels, stats, centroids, 8, CV_32S );
	// Each contour's label, through its runs.
	ASSERT_EQ( static_cast<int>( Contours( sketch ).size() ), count - 1 );
	std::vector<const CContour*> contours( static_cast<size_t>( count - 1 ), nullptr );
	int y = 0;
	for( const Image::CConnectedAreaRun& record : sketch.GetRunMap() ) {
		if( Image::IsTerminator( record.Run ) ) {
			y++;
			continue;
		}
		const int label = labels.at<int>( y, record.Run.Start );
		const CContour*& contour = contours[static_cast<size_t>( label - 1 )];
		ASSERT_TRUE( contour == nullptr || contour == record.Owner );
		contour = static_cast<const CContour*>( record.Owner );
	}
	std::vector<cv::Mat> classes( 4 );
	for( const int c : { 0, 1, 3 } ) {
		classes[static_cast<size_t>( c )] = cv::Mat::zeros( edges.size(), CV_8UC1 );
	}
	for( int label = 1; label < count; label++ ) {
		const CContour& contour = *contours[static_cast<size_t>( label - 1 )];
		const int size = stats.at<int>( label, cv::CC_STAT_AREA );
		const cv::Rect box( stats.at<int>( label, cv::CC_STAT_LEFT ), stats.at<int>( label, cv::CC_STAT_TOP ),
			stats.at<int>( label, cv::CC_STAT_WIDTH ), stats.at<int>( label, cv::CC_STAT_HEIGHT ) );
		ASSERT_EQ( contour.PixelCount, size );
		int expected = CImageSketchProcessor::CC_Unclassified;
		if( sketch.GetUpperSize() > 0 && size > sketch.GetMinSize() && size < sketch.GetUpperSize() ) {
			if( size < sketch.GetMidSize() ) {
				expected = CImageSketchProcessor::CC_Compact;
			} else {
				// Central moments do not depend on where the box lies.
				const cv::Moments moments = cv::moments( labels( box ) == label, true );
				const double e = ( 4 * moments.mu11 * moments.mu11 + ( moments.mu20 - moments.mu02 ) * ( moments.mu20 - moments.mu02 ) ) /
					( ( moments.mu20 + moments.mu02 ) * ( moments.mu20 + moments.mu02 ) + 1e-8 );
				// Eccentricities this close to the bound are left to rounding.
				if( std::fabs( e - 0.98 ) < 1e-9 ) {
					continue;
				}
				expected = e > 0.98 ? CImageSketchProcessor::CC_Elongated : CImageSketchProcessor::CC_Compact;
			}
		}
		EXPECT_EQ( contour.Class, expected ) << "contour of " << size << " pixels";
		classes[static_cast<size_t>( contour.Class )]( box ).setTo( 255, labels( box ) == label );
	}
	for( const int c : { 0, 1, 3 } ) {
		EXPECT_TRUE( SameMat( ClassImage( sketch, c ), classes[static_cast<size_t>( c )] ) ) << "class " << c;
	}
}

TEST( ImageSketchProcessorTest, FlatResponseGivesAnEmptySketch )
{
	CImageSketchProcessor sketch( RasterImage( cv::Mat( 120, 160, CV_8UC1, cv::Scalar( 128 ) ) ).Ptr() );
	EXPECT_EQ( sketch.GetContourCount(), 0 );
	EXPECT_TRUE( Contours( sketch ).empty() );
	EXPECT_EQ( sketch.GetSizeHistogram().size(), 200u );
	EXPECT_EQ( std::count( sketch.GetSizeHistogram().begin(), sketch.GetSizeHistogram().end(), 0 ), 200 );
	EXPECT_EQ( sketch.GetUpperSize() + sketch.GetMidSize() + sketch.GetMinSize(), 0 );
	EXPECT_EQ( cv::countNonZero( EdgeImage( sketch ) ), 0 );
	for( const int c : { 0, 1, 3 } ) {
		const cv::Mat image = ClassImage( sketch, c );
		EXPECT_EQ( image.size(), cv::Size( 160, 120 ) );
		EXPECT_EQ( cv::countNonZero( image ), 0 );
	}
	// One terminator record a line.
	EXPECT_EQ( sketch.GetRunMap().size(), 120u );
	Image::CMatrixContainer<Image::CIntStatistics> cells;
	sketch.GetCellStatistics( cells );
	EXPECT_EQ( cells.Rows(), 4 );
	EXPECT_EQ( cells.Columns(), 5 );
}

TEST( ImageSketchProcessorTest, ContoursAreTheEightConnectedAreasOfTheEdges )
{
	for( const unsigned seed : { 1u, 2u } ) {
		SCOPED_TRACE( seed );
		const cv::Mat& response = PageResponse( seed );
		CImageSketchProcessor sketch( RasterImage( response ).Ptr() );
		const cv::Mat edges = EdgeImage( sketch );
		// The edge picker's edges and cells with the sketch's settings.
		Image::CImageEdgePicker picker;
		Twk::CPtr<Image::IImage> picked;
		Image::CMatrixContainer<Image::CIntStatistics> pickedCells;
		picker.PickEdges( picked, RasterImage( response ).Ptr(), Image::CImageEdgePickerParams( 1, 2, 32 ), pickedCells );
		EXPECT_TRUE( SameMat( edges, ImageMat( picked.Ptr() ) ) );
		Image::CMatrixContainer<Image::CIntStatistics> cells;
		sketch.GetCellStatistics( cells );
		ASSERT_EQ( cells.Records().size(), pickedCells.Records().size() );
		for( size_t i = 0; i < cells.Records().size(); i++ ) {
			EXPECT_EQ( cells.Records()[i].Count, pickedCells.Records()[i].Count );
			EXPECT_EQ( cells.Records()[i].TotalSum(), pickedCells.Records()[i].TotalSum() );
		}
		std::vector<CAreaBox> boxes;
		for( const CContour* contour : Contours( sketch ) ) {
			boxes.push_back( { contour->left, contour->top, contour->right, contour->bottom, contour->PixelCount } );
		}
		std::sort( boxes.begin(), boxes.end() );
		EXPECT_EQ( boxes, OpenCVAreaBoxes( edges, 8 ) );
		EXPECT_GT( boxes.size(), 300u );
		EXPECT_EQ( sketch.GetContourCount(), static_cast<int>( boxes.size() ) );
		// Every run record points at a live contour.
		for( const Image::CConnectedAreaRun& record : sketch.GetRunMap() ) {
			if( !Image::IsTerminator( record.Run ) ) {
				ASSERT_EQ( record.Owner->MergedInto, nullptr );
			}
		}
	}
}

TEST( ImageSketchProcessorTest, PagesAreClassedBySizeAndShape )
{
	for( const unsigned seed : { 1u, 2u, 3u } ) {
		SCOPED_TRACE( seed );
		CImageSketchProcessor sketch( RasterImage( PageResponse( seed ) ).Ptr() );
		EXPECT_GE( sketch.GetMinSize(), 5 );
		EXPECT_LE( sketch.GetMinSize(), 20 );
		EXPECT_GT( sketch.GetUpperSize(), sketch.GetMidSize() );
		ExpectClassesFollowTheRules( sketch );
	}
}

// Synthetic responses on 128: a rectangle of 100 inside 156 gives the ring
// of its inner border (2 (w + h) - 4 pixels), a strip of 100 beside one of
// 156 the one-pixel line of its length.
void AddRing( cv::Mat& response, int x, int y, int width, int height )
{
	response( cv::Rect( x, y, width + 4, height + 4 ) ).setTo( 156 );
	response( cv::Rect( x + 2, y + 2, width, height ) ).setTo( 100 );
}

void AddLine( cv::Mat& response, int x, int y, int length )
{
	response( cv::Rect( x - 3, y, 3, length ) ).setTo( 100 );
	response( cv::Rect( x, y, 3, length ) ).setTo( 156 );
}

// A sketch of known limits: sizes 1 to 7 rising to a peak of 120 rings of 8
// and a tail to 40 (one cluster from bin 1: MinSize 9, MidSize min (40 / 2,
// 18)), eight rings of 100, and five lines of 400 whose histogram scan gives
// UpperSize 399 (the four clusters are many for the contours). Lines at the
// limits and a line and a square ring of 124 pixels.
TEST( ImageSketchProcessorTest, ContoursAtTheLimitsAndOfBothShapes )
{
	cv::Mat response( 900, 700, CV_8UC1, cv::Scalar( 128 ) );
	for( int i = 0; i < 120; i++ ) {
		AddRing( response, 4 + ( i % 20 ) * 10, 4 + ( i / 20 ) * 10, 3, 3 );
	}
	int x = 4;
	int y = 70;
	for( int width = 4; width <= 19; width++ ) {
		for( int k = 0; k < 5; k++ ) {
			if( x + width + 6 > 500 ) {
				x = 4;
				y += 10;
			}
			AddRing( response, x, y, width, 3 );
			x += width + 6;
		}
	}
	for( int i = 0; i < 8; i++ ) {
		AddRing( response, 4 + ( i % 4 ) * 34, 300 + ( i / 4 ) * 34, 26, 26 );
	}
	for( int length = 1; length <= 7; length++ ) {
		for( int k = 0; k < 10; k++ ) {
			AddLine( response, 10 + k * 10, 400 + length * 12, length );
		}
	}
	// The square ring of 124 pixels.
	AddRing( response, 200, 300, 32, 32 );
	struct CLine {
		int Length;
		int Expected;
	};
	const std::vector<CLine> lines = {
		{ 400, CImageSketchProcessor::CC_Unclassified },
		{ 400, CImageSketchProcessor::CC_Unclassified },
		{ 400, CImageSketchProcessor::CC_Unclassified },
		{ 400, CImageSketchProcessor::CC_Unclassified },
		{ 400, CImageSketchProcessor::CC_Unclassified },
		{ 124, CImageSketchProcessor::CC_Elongated },
		// MinSize and the size above it.
		{ 9, CImageSketchProcessor::CC_Unclassified },
		{ 10, CImageSketchProcessor::CC_Compact },
		// Without the shape test, although a line.
		{ 17, CImageSketchProcessor::CC_Compact },
		{ 18, CImageSketchProcessor::CC_Elongated },
		// UpperSize and the size below it.
		{ 398, CImageSketchProcessor::CC_Elongated },
		{ 399, CImageSketchProcessor::CC_Unclassified },
	};
	x = 520;
	y = 10;
	std::vector<cv::Point> starts;
	for( const CLine& line : lines ) {
		if( y + line.Length > 890 ) {
			x += 10;
			y = 10;
		}
		AddLine( response, x, y, line.Length );
		starts.emplace_back( x - 1, y );
		y += line.Length + 4;
	}
	CImageSketchProcessor sketch( RasterImage( response ).Ptr() );
	EXPECT_EQ( sketch.GetMinSize(), 9 );
	EXPECT_EQ( sketch.GetMidSize(), 18 );
	EXPECT_EQ( sketch.GetUpperSize(), 399 );
	std::map<std::pair<int, int>, const CContour*> byStart;
	const CContour* square = nullptr;
	for( const CContour* contour : Contours( sketch ) ) {
		byStart[{ contour->left, contour->top }] = contour;
		if( contour->left == 202 && contour->top == 302 ) {
			square = contour;
		}
	}
	for( size_t i = 0; i < lines.size(); i++ ) {
		const auto found = byStart.find( { starts[i].x, starts[i].y } );
		ASSERT_NE( found, byStart.end() ) << "line of " << lines[i].Length;
		EXPECT_EQ( found->second->PixelCount, lines[i].Length );
		EXPECT_EQ( found->second->right - found->second->left, 1 );
		EXPECT_EQ( found->second->Class, lines[i].Expected ) << "line of " << lines[i].Length;
	}
	ASSERT_NE( square, nullptr );
	EXPECT_EQ( square->PixelCount, 124 );
	EXPECT_EQ( square->Class, CImageSketchProcessor::CC_Compact );
	EXPECT_EQ( sketch.GetContourCount(), 120 + 80 + 8 + 70 + 1 + static_cast<int>( lines.size() ) );
	ExpectClassesFollowTheRules( sketch );
}

TEST( ImageSketchProcessorTest, EccentricityOfLinesAndRings )
{
	// A square ring: e = 0; a line: e about 1.
	EXPECT_NEAR( CImageSketchProcessor::Eccentricity( 100, 0, 100 ), 0, 1e-12 );
	EXPECT_NEAR( CImageSketchProcessor::Eccentricity( 1000, 0, 0 ), 1, 1e-9 );
	EXPECT_NEAR( CImageSketchProcessor::Eccentricity( 500, 500, 500 ), 1, 1e-9 );
	EXPECT_EQ( CImageSketchProcessor::Eccentricity( 0, 0, 0 ), 0 );
}

CHistogramCluster Cluster( int start, int end, int peak, int peakValue, int64_t count )
{
	CHistogramCluster cluster;
	cluster.Start = start;
	cluster.End = end;
	cluster.PeakPosition = peak;
	cluster.PeakValue = peakValue;
	cluster.Count = count;
	return cluster;
}

TEST( ImageSketchProcessorTest, SizeLimitsFromClusters )
{
	Twk::CArray<int> histogram( 300, 0 );
	struct CCase {
		const char* Name;
		Twk::CArray<CHistogramCluster> Clusters;
		int32_t Contours;
		CImageSketchProcessor::CSizeLimits Expected;
	};
	// A histogram whose last five contours lie at 250 and beyond.
	Twk::CArray<int> tail( 300, 0 );
	tail[250] = 1;
	tail[260] = 2;
	tail[299] = 2;
	const CCase cases[] = {
		// P starts at 0: MinSize is its peak + 1; MidSize the smaller of
		// M.End / 2 and 2 MinSize; k = max (6, 0.05 x 400) = 20: the last
		// cluster above it is the second.
		{ "peaks", { Cluster( 0, 30, 8, 90, 400 ), Cluster( 31, 80, 50, 40, 100 ), Cluster( 81, 120, 90, 3, 15 ) }, 10000, { 9, 15, 81 } },
		// P not starting below 2: MinSize 5.
		{ "late peak", { Cluster( 2, 30, 8, 90, 400 ), Cluster( 31, 80, 50, 40, 100 ) }, 10000, { 5, 10, 81 } },
		// MinSize held to 5 ... 20.
		{ "early peak", { Cluster( 0, 30, 1, 90, 400 ) }, 10000, { 5, 10, 31 } },
		{ "high peak", { Cluster( 0, 90, 40, 90, 400 ) }, 10000, { 20, 40, 91 } },
		// Equal peaks: the first is P; equal counts: the first is M.
		{ "equal peaks", { Cluster( 0, 30, 6, 50, 100 ), Cluster( 31, 60, 40, 50, 300 ) }, 10000, { 7, 14, 61 } },
		{ "equal counts", { Cluster( 0, 21, 9, 80, 300 ), Cluster( 22, 60, 30, 50, 300 ) }, 10000, { 10, 10, 61 } },
		// No cluster above k = 6: M's end.
		{ "small clusters", { Cluster( 0, 30, 9, 5, 6 ), Cluster( 31, 40, 35, 2, 3 ) }, 10000, { 10, 15, 31 } },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CImageSketchProcessor::CSizeLimits limits = CImageSketchProcessor::FindSizeLimits( c.Clusters, histogram, c.Contours );
		EXPECT_EQ( limits.MinSize, c.Expected.MinSize );
		EXPECT_EQ( limits.MidSize, c.Expected.MidSize );
		EXPECT_EQ( limits.UpperSize, c.Expected.UpperSize );
	}
	// Many contours (the clusters at most 1 % of them): the clusters alone;
	// few: the scan from the top raises UpperSize to 250 - 1, where the
	// running total (2, 4, 5) first exceeds 4.
	const Twk::CArray<CHistogramCluster> clusters = { Cluster( 0, 30, 8, 90, 400 ), Cluster( 31, 80, 50, 40, 100 ) };
	EXPECT_EQ( CImageSketchProcessor::FindSizeLimits( clusters, tail, 200 ).UpperSize, 81 );
	EXPECT_EQ( CImageSketchProcessor::FindSizeLimits( clusters, tail, 199 ).UpperSize, 249 );
	// The scan never lowers it.
	const Twk::CArray<CHistogramCluster> wide = { Cluster( 0, 290, 8, 90, 400 ) };
	EXPECT_EQ( CImageSketchProcessor::FindSizeLimits( wide, tail, 10 ).UpperSize, 291 );
	EXPECT_INTERNAL_ERROR( CImageSketchProcessor::FindSizeLimits( {}, histogram, 10 ) );
	EXPECT_INTERNAL_ERROR( CImageSketchProcessor::FindSizeLimits( { Cluster( 0, 10, 3, 0, 0 ) }, histogram, 10 ) );
}

TEST( ImageSketchProcessorTest, OnlyGrayImagesAreSketched )
{
	EXPECT_INTERNAL_ERROR( CImageSketchProcessor( BlackWhiteImage( RandomMask( 30, 30, 1 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( CImageSketchProcessor( RasterImage( RandomRaster( 30, 30, CV_8UC3, 1 ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( CImageSketchProcessor( nullptr ) );
	for( const cv::Size size : { cv::Size( 1, 1 ), cv::Size( 4, 3 ), cv::Size( 2, 4 ) } ) {
		CImageSketchProcessor tiny( RasterImage( RandomRaster( size.width, size.height, CV_8UC1, 2 ) ).Ptr() );
		EXPECT_EQ( tiny.GetContourCount(), 0 );
	}
	// Random responses: contours of every size, classed by the rules.
	for( const unsigned seed : { 4u, 5u } ) {
		CImageSketchProcessor sketch( RasterImage( RandomRaster( 120, 90, CV_8UC1, seed ) ).Ptr() );
		EXPECT_GT( sketch.GetContourCount(), 0 );
		ExpectClassesFollowTheRules( sketch );
	}
}

} // namespace
