// Line-wise union, intersection and difference of black-white images against
// a bitmap model, the difference's complement cases, word and pixel counts
// (also inside regions) and the mostly-white rule.
#include "tests/toolkit/BWToolkitFixtures.h"

#include "image/model/RleLine.h"
#include "image/toolkit/BWImageOperations.h"

#include "tests/support/TestSupport.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

namespace {

using namespace BWToolkitTests;
using Image::CRleStroke;
using Twk::CPtr;

TEST( BWImageOperationsTest, UnionIntersectionAndDifferenceMatchABitmapModel )
{
	const std::vector<cv::Mat> pages = PropertyPages();
	for( size_t i = 0; i < pages.size(); i++ ) {
		SCOPED_TRACE( i );
		const cv::Mat& a = pages[i];
		// The second page: another random page of the same size.
		const cv::Mat b = RandomMask( a.cols, a.rows, static_cast<unsigned>( 1000 + i ), 30 );
		const CPtr<Image::IImage> imageA = BlackWhiteImage( a, 200, 300 );
		const CPtr<Image::IImage> imageB = BlackWhiteImage( b );
		CPtr<Image::IImage> united;
		CPtr<Image::IImage> common;
		CPtr<Image::IImage> difference;
		Image::CombineBWImagesWith( united, imageA.Ptr(), imageB.Ptr(), Image::UniteRleLines );
		Image::CombineBWImagesWith( common, imageA.Ptr(), imageB.Ptr(), Image::IntersectRleLines );
		Image::CombineBWImages( difference, imageA.Ptr(), imageB.Ptr() );
		cv::Mat notB;
		cv::bitwise_not( b, notB );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( united.Ptr() ), a | b ) );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( common.Ptr() ), a & b ) );
		EXPECT_TRUE( TransformTests::SameMat( ImageMat( difference.Ptr() ), a & notB ) );
		// The result has a's info.
		EXPECT_EQ( difference->GetImageInfo()->GetHorizontalResolution(), 200 );
		EXPECT_EQ( difference->GetImageInfo()->GetVerticalResolution(), 300 );
	}
}

// One line of width 10 minus another: the complement of b's line taken
// within the width, intersected with a's.
TEST( BWImageOperationsTest, DifferenceComplementsTheSubtrahendWithinTheWidth )
{
	const struct {
		const char* Name;
		std::vector<CRleStroke> A;
		std::vector<CRleStroke> B;
		std::vector<CRleStroke> Expected;
	} cases[] = {
		{ "b white keeps a", Strokes( { { 1, 4 }, { 6, 9 } } ), Strokes( {} ), Strokes( { { 1, 4 }, { 6, 9 } } ) },
		{ "b all black leaves nothing", Strokes( { { 0, 10 } } ), Strokes( { { 0, 10 } } ), Strokes( {} ) },
		{ "b at both borders leaves the gap", Strokes( { { 0, 10 } } ), Strokes( { { 0, 3 }, { 5, 10 } } ), Strokes( { { 3, 5 } } ) },
		{ "b inside leaves both ends", Strokes( { { 0, 10 } } ), Strokes( { { 4, 6 } } ), Strokes( { { 0, 4 }, { 6, 10 } } ) },
		{ "a white stays white", Strokes( {} ), Strokes( { { 2, 3 } } ), Strokes( {} ) },
		{ "a minus a", Strokes( { { 1, 2 }, { 5, 8 } } ), Strokes( { { 1, 2 }, { 5, 8 } } ), Strokes( {} ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		cv::Mat a = cv::Mat::zeros( 1, 10, CV_8UC1 );
		cv::Mat b = a.clone();
		for( const CRleStroke& s : c.A ) {
			if( !Image::IsTerminator( s ) ) {
				a.colRange( s.Start, s.End ).setTo( 255 );
			}
		}
		for( const CRleStroke& s : c.B ) {
			if( !Image::IsTerminator( s ) ) {
				b.colRange( s.Start, s.End ).setTo( 255 );
			}
		}
		CPtr<Image::IImage> result;
		Image::CombineBWImages( result, BlackWhiteImage( a ).Ptr(), BlackWhiteImage( b ).Ptr() );
		EXPECT_EQ( Lines( result.Ptr() )[0], c.Expected );
	}
}

TEST( BWImageOperationsTest, WordAndPixelCounts )
{
	EXPECT_EQ( Image::GetRLEWordCount( BlackWhiteImage( cv::Mat::zeros( 7, 5, CV_8UC1 ) ).Ptr() ), 7 );
	EXPECT_EQ( Image::GetBlackPixelCount( BlackWhiteImage( cv::Mat::zeros( 7, 5, CV_8UC1 ) ).Ptr() ), 0 );
	const CPtr<Image::IImage> line = Page( { "##.#..###." } );
	EXPECT_EQ( Image::GetRLEWordCount( line.Ptr() ), 4 );
	EXPECT_EQ( Image::GetBlackPixelCount( line.Ptr() ), 6 );
	for( const cv::Mat& page : PropertyPages( 6 ) ) {
		const CPtr<Image::IImage> image = BlackWhiteImage( page );
		int words = 0;
		for( const auto& l : Lines( image.Ptr() ) ) {
			words += static_cast<int>( l.size() );
		}
		EXPECT_EQ( Image::GetRLEWordCount( image.Ptr() ), words );
		EXPECT_EQ( Image::GetBlackPixelCount( image.Ptr() ), cv::countNonZero( page ) );
	}
}

TEST( BWImageOperationsTest, BlackPixelsInARegion )
{
	const cv::Mat page = RandomMask( 120, 90, 7 );
	const CPtr<Image::IImage> image = BlackWhiteImage( page );
	const std::vector<std::vector<Twk::CRect>> regions = {
		{}, { Twk::CRect( 0, 0, 120, 90 ) }, { Twk::CRect( 3, 4, 40, 50 ), Twk::CRect( 30, 45, 119, 89 ) }, { Twk::CRect( 119, 89, 120, 90 ) } };
	for( const auto& rects : regions ) {
		const cv::Mat inside = TransformTests::RegionMask( rects, page.size() );
		EXPECT_EQ( Image::GetBlackPixelCountInRegion( image.Ptr(), TransformTests::RegionOf( rects ).Ptr() ), cv::countNonZero( page & inside ) );
	}
	// A region one pixel beyond the right or the bottom border, or left of the image.
	for( const Twk::CRect& outside : { Twk::CRect( 100, 0, 121, 10 ), Twk::CRect( 0, 80, 10, 91 ), Twk::CRect( -1, 0, 5, 5 ) } ) {
		EXPECT_INTERNAL_ERROR( Image::GetBlackPixelCountInRegion( image.Ptr(), TransformTests::RegionOf( { outside } ).Ptr() ) );
	}
}

TEST( BWImageOperationsTest, MostlyWhiteUpToHalfTheAreaRoundedUp )
{
	// Area 10: 5 black pixels are mostly white, 6 not.
	EXPECT_TRUE( Image::HasMostlyWhitePixels( Page( { "#####.....", } ).Ptr() ) );
	EXPECT_FALSE( Image::HasMostlyWhitePixels( Page( { "######....", } ).Ptr() ) );
	// Odd area 9: (9 + 1) / 2 = 5 black pixels still count as mostly white.
	EXPECT_TRUE( Image::HasMostlyWhitePixels( Page( { "###", "##.", "..." } ).Ptr() ) );
	EXPECT_FALSE( Image::HasMostlyWhitePixels( Page( { "###", "###", "..." } ).Ptr() ) );
}

TEST( BWImageOperationsTest, BadInputIsAnInternalError )
{
	const CPtr<Image::IImage> bw = BlackWhiteImage( cv::Mat::zeros( 4, 6, CV_8UC1 ) );
	const CPtr<Image::IImage> other = BlackWhiteImage( cv::Mat::zeros( 4, 7, CV_8UC1 ) );
	const CPtr<Image::IImage> gray = GrayPage( 6, 4 );
	CPtr<Image::IImage> result;
	EXPECT_INTERNAL_ERROR( Image::CombineBWImagesWith( result, bw.Ptr(), other.Ptr(), Image::UniteRleLines ) );
	EXPECT_INTERNAL_ERROR( Image::CombineBWImagesWith( result, bw.Ptr(), gray.Ptr(), Image::UniteRleLines ) );
	EXPECT_INTERNAL_ERROR( Image::CombineBWImagesWith( result, bw.Ptr(), bw.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CombineBWImages( result, gray.Ptr(), bw.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CombineBWImages( result, nullptr, bw.Ptr() ) );
	EXPECT_EQ( result, nullptr );
	EXPECT_INTERNAL_ERROR( Image::GetRLEWordCount( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::GetBlackPixelCount( gray.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::GetBlackPixelCountInRegion( gray.Ptr(), TransformTests::RegionOf( {} ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::HasMostlyWhitePixels( gray.Ptr() ) );
}

} // namespace
