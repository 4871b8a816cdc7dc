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

// Synthetic contours in the blank margin of a page's response: vertical
// lines of 100 beside 156 on 128 give one-pixel lines of their length, a
// square of 100 inside 156 its ring. Their lengths follow the limits, which
// they do not move (found by a few rounds).
TEST( ImageSketchProcessorTest, ContoursAtTheLimitsAndOfBothShapes )
{
	const cv::Mat& base = PageResponse( 1 );
	struct CLine {
		int Length;
		int Expected;
	};
	const auto withContours = [&]( const std::vector<int>& lengths ) {
		cv::Mat response = base.clone();
		// The left margin is blank (128) from column 4 to 60.
		int x = 6;
		int y = 40;
		for( const int length : lengths ) {
			if( y + length > response.rows - 40 ) {
				x += 7;
				y = 40;
			}
			response( cv::Rect( x - 3, y, 3, length ) ).setTo( 100 );
			response( cv::Rect( x, y, 3, length ) ).setTo( 156 );
			y += length + 4;
		}
		// A square of side 32 (a ring of 124 pixels) beside them.
		response( cv::Rect( x + 10, 40, 36, 36 ) ).setTo( 156 );
		response( cv::Rect( x + 12, 42, 32, 32 ) ).setTo( 100 );
		return response;
	};
	CImageSketchProcessor::CSizeLimits limits;
	std::vector<int> lengths;
	cv::Mat response;
	for( int round = 0; round < 5; round++ ) {
		CImageSketchProcessor probe( RasterImage( response.empty() ? base : response ).Ptr() );
		if( probe.GetMinSize() == limits.MinSize && probe.GetMidSize() == limits.MidSize && probe.GetUpperSize() == limits.UpperSize ) {
			break;
		}
		limits = { probe.GetMinSize(), probe.GetMidSize(), probe.GetUpperSize() };
		lengths = { limits.MinSize, limits.MinSize + 1, limits.MidSize - 1, limits.MidSize, limits.UpperSize - 1, limits.UpperSize, 124 };
		response = withContours( lengths );
	}
	CImageSketchProcessor sketch( RasterImage( response ).Ptr() );
	ASSERT_EQ( sketch.GetMinSize(), limits.MinSize );
	ASSERT_EQ( sketch.GetMidSize(), limits.MidSize );
	ASSERT_EQ( sketch.GetUpperSize(), limits.UpperSize );
	ASSERT_GT( limits.MidSize - 1, limits.MinSize );
	ASSERT_LT( 124, limits.UpperSize );
	const std::vector<CLine> expected = {
		{ limits.MinSize, CImageSketchProcessor::CC_Unclassified },
		{ limits.MinSize + 1, CImageSketchProcessor::CC_Compact },
		// Without the shape test, although a line.
		{ limits.MidSize - 1, CImageSketchProcessor::CC_Compact },
		{ limits.MidSize, CImageSketchProcessor::CC_Elongated },
		{ limits.UpperSize - 1, CImageSketchProcessor::CC_Elongated },
		{ limits.UpperSize, CImageSketchProcessor::CC_Unclassified },
		{ 124, CImageSketchProcessor::CC_Elongated },
	};
	// The lines lie in the margin, left of every other contour.
	std::vector<const CContour*> lines;
	const CContour* square = nullptr;
	for( const CContour* contour : Contours( sketch ) ) {
		if( contour->right <= 60 ) {
			if( contour->right - contour->left == 1 ) {
				lines.push_back( contour );
			} else {
				square = contour;
			}
		}
	}
	ASSERT_EQ( lines.size(), expected.size() );
	std::sort( lines.begin(), lines.end(), []( const CContour* a, const CContour* b ) {
		return a->left != b->left ? a->left < b->left : a->top < b->top;
	} );
	for( size_t i = 0; i < expected.size(); i++ ) {
		EXPECT_EQ( lines[i]->PixelCount, expected[i].Length );
		EXPECT_EQ( lines[i]->Class, expected[i].Expected ) << "line of " << expected[i].Length;
	}
	ASSERT_NE( square, nullptr );
	EXPECT_EQ( square->PixelCount, 124 );
	EXPECT_EQ( square->Class, CImageSketchProcessor::CC_Compact );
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
